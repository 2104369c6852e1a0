#!/usr/bin/env bash
# GET /health of two builds of quorrel-api beside nginx, in one run: wrk drives each of the
# three in turn, ROUNDS times (default 3) at 64 and 256 connections, and the medians of
# requests/s and p99 are printed with each build's ratio to nginx. On a shared machine the
# rounds interleave, so that a change of load hits all three alike.
#
#   bench/http/compare.sh BASELINE_BINARY [seconds per run, default 8]
#
# The second build is the release quorrel-api of this tree (BINARY=path for another).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/postgres.sh
source bench/lib/common.sh
source bench/http/setup.sh

baseline=$(realpath "$1")
duration="${2:-8}"
rounds="${ROUNDS:-3}"
bench_install nginx=nginx wrk=wrk
binary="${BINARY:-$(bench_build_release)}"

http_bench_start compare "$binary"
current_pid=$API_PID
baseline_port=$(pg_free_port)
baseline_metrics=$(pg_free_port)
bench_start_api "$baseline" "$work/baseline" "$db_url" "$baseline_port" "$baseline_metrics"
baseline_pid=$API_PID
API_PID=$current_pid
trap 'kill "$baseline_pid" 2>/dev/null || true; cleanup' EXIT
bench_wait_port "$baseline_port" "$work/baseline/stderr"

threads=$(($(nproc) / 4))
[ "$threads" -lt 2 ] && threads=2
declare -A ports=([baseline]=$baseline_port [current]=$api_port [nginx]=$nginx_port)
for name in baseline current nginx; do
  wrk -t2 -c16 -d2s "http://127.0.0.1:${ports[$name]}/health" >/dev/null
done

echo "load before: $(uptime)"
for connections in 64 256; do
  for round in $(seq 1 "$rounds"); do
    for name in baseline current nginx; do
      wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
        "http://127.0.0.1:${ports[$name]}/health" >"$work/$name-$connections-$round.out"
    done
  done
done
echo "load after:  $(uptime)"

median_of() { # NAME CONNECTIONS FIELD(rps|p99)
  local file values=""
  for file in "$work/$1-$2-"*.out; do
    if [ "$3" = rps ]; then
      values+=" $(awk '/^Requests\/sec:/ {print $2}' "$file")"
    else
      values+=" $(awk '$1 == "99%" { t = $2; if (t ~ /us$/) v = t / 1000; else if (t ~ /ms$/) v = t + 0; else v = t * 1000; print v }' "$file")"
    fi
  done
  echo "$values" | bench_median
}
printf '%-6s %-9s %12s %10s %14s\n' conns build "req/s" "p99 ms" "ratio to nginx"
for connections in 64 256; do
  n_rps=$(median_of nginx "$connections" rps)
  for name in baseline current nginx; do
    rps=$(median_of "$name" "$connections" rps)
    p99=$(median_of "$name" "$connections" p99)
    awk -v c="$connections" -v b="$name" -v r="$rps" -v p="$p99" -v n="$n_rps" \
      'BEGIN { printf "%-6s %-9s %12.0f %10.2f %14.2f\n", c, b, r, p, r / n }'
  done
done
