#!/usr/bin/env bash
# Two builds of quorrel-api beside nginx, in one run: GET /health on all three and the cheap
# authenticated GET /api/v1/counters/:id on both builds, at 64 and 256 connections. wrk drives
# each in turn, ROUNDS times (default 3), so that a change of the shared machine's load hits
# all alike; medians are printed.
#
#   bench/http/compare.sh BASELINE_BINARY [seconds per run, default 8]
#
# The second build is the release quorrel-api of this tree (BINARY=path for another).
# WRK_THREADS sets wrk's threads (default half the cores).
#
# Per run: requests/s and p99 from wrk; the server's CPU per request, from the clock ticks of
# its processes (nginx: its workers) over the run, divided by the requests wrk counted; and the
# cores wrk itself used (perf's task-clock over the run), beside its threads, so that a load
# generator at its limit shows. CPU per request moves far less with the machine's load than
# throughput does.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/postgres.sh
source bench/lib/common.sh
source bench/http/setup.sh

baseline=$(realpath "$1")
duration="${2:-8}"
rounds="${ROUNDS:-3}"
bench_install nginx=nginx wrk=wrk perf=linux-perf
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

# One user and one counter, made through this tree's build; both builds share the database and
# the token secret, so the token serves on both.
api="http://127.0.0.1:$api_port/api/v1"
post() {
  local auth=()
  [ -n "${3:-}" ] && auth=(-H "Authorization: Bearer $3")
  curl -sS -f -X POST -H 'Content-Type: application/json' "${auth[@]}" -d "$2" "$api$1"
}
post /auth/register '{"username":"compare","email":"compare@example.com","password":"compare-password"}' \
  >/dev/null
token=$(post /auth/login '{"username":"compare","password":"compare-password"}' |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
counter=$(post /counters '{"name":"compared","description":"bench"}' "$token" |
  sed -n 's/.*"id":\([0-9]*\).*/\1/p')
[ -n "$token" ] && [ -n "$counter" ] || { echo "compare: no token or counter" >&2; exit 1; }
printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$token" >"$work/token.lua"

threads=${WRK_THREADS:-$(($(nproc) / 2))}
[ "$threads" -lt 2 ] && threads=2
tick=$(getconf CLK_TCK)
declare -A ports=([baseline]=$baseline_port [current]=$api_port [nginx]=$nginx_port)
declare -A pids=([baseline]=$baseline_pid [current]=$current_pid
  [nginx]="$(pgrep -P "$nginx_pid" | paste -sd' ' -)")
for name in baseline current nginx; do
  wrk -t2 -c16 -d2s "http://127.0.0.1:${ports[$name]}/health" >/dev/null
done
for name in baseline current; do
  wrk -t2 -c16 -d2s -s "$work/token.lua" \
    "http://127.0.0.1:${ports[$name]}/api/v1/counters/$counter" >/dev/null
done

# run ROUTE NAME CONNECTIONS ROUND: one wrk run; its output and the server's ticks over it are
# kept in $work/ROUTE-NAME-CONNECTIONS-ROUND.{out,ticks,wrk}.
run() {
  local route=$1 name=$2 connections=$3 round=$4
  local base="$work/$route-$name-$connections-$round" path=/health script=()
  if [ "$route" = counter ]; then
    path=/api/v1/counters/$counter
    script=(-s "$work/token.lua")
  fi
  local before after
  # shellcheck disable=SC2086
  before=$(bench_cpu_ticks ${pids[$name]})
  perf stat -x, -e task-clock -o "$base.wrk" -- wrk -t"$threads" -c"$connections" \
    -d"${duration}s" --latency "${script[@]}" "http://127.0.0.1:${ports[$name]}$path" >"$base.out"
  # shellcheck disable=SC2086
  after=$(bench_cpu_ticks ${pids[$name]})
  echo $((after - before)) >"$base.ticks"
}

echo "load before: $(cat /proc/loadavg)"
for connections in 64 256; do
  for round in $(seq 1 "$rounds"); do
    for name in baseline current nginx; do
      run health "$name" "$connections" "$round"
    done
    for name in baseline current; do
      run counter "$name" "$connections" "$round"
    done
  done
done
echo "load after:  $(cat /proc/loadavg)"

# figure FILE-BASE FIELD: one run's requests/s, p99 (ms), server CPU µs per request, wrk cores.
figure() {
  local base=$1
  case $2 in
    rps) awk '/^Requests\/sec:/ {print $2}' "$base.out" ;;
    p99)
      awk '$1 == "99%" { t = $2; if (t ~ /us$/) v = t / 1000; else if (t ~ /ms$/) v = t + 0;
                         else v = t * 1000; print v }' "$base.out"
      ;;
    cpu)
      awk -v ticks="$(cat "$base.ticks")" -v hz="$tick" \
        '/ requests in / { printf "%.3f\n", ticks / hz * 1e6 / $1 }' "$base.out"
      ;;
    wrk) awk -F, -v d="$duration" '/task-clock/ { printf "%.2f\n", $1 / 1000 / d }' "$base.wrk" ;;
  esac
}
median_of() { # ROUTE NAME CONNECTIONS FIELD
  local file values=""
  for file in "$work/$1-$2-$3-"*.out; do
    values+=" $(figure "${file%.out}" "$4")"
  done
  echo "$values" | bench_median
}
non_2xx() { # ROUTE NAME CONNECTIONS: answers other than 2xx, over all rounds
  cat "$work/$1-$2-$3-"*.out | awk '/Non-2xx/ { n += $5 } END { print n + 0 }'
}

echo "wrk: $threads threads; medians of $rounds rounds of ${duration}s"
printf '%-8s %-6s %-9s %10s %8s %11s %10s %7s\n' route conns build "req/s" "p99 ms" \
  "cpu us/req" "wrk cores" "non-2xx"
for route in health counter; do
  for connections in 64 256; do
    names=(baseline current)
    [ "$route" = health ] && names+=(nginx)
    for name in "${names[@]}"; do
      printf '%-8s %-6s %-9s %10.0f %8.2f %11.2f %10.2f %7s\n' "$route" "$connections" "$name" \
        "$(median_of "$route" "$name" "$connections" rps)" \
        "$(median_of "$route" "$name" "$connections" p99)" \
        "$(median_of "$route" "$name" "$connections" cpu)" \
        "$(median_of "$route" "$name" "$connections" wrk)" \
        "$(non_2xx "$route" "$name" "$connections")"
    done
  done
done
echo
for connections in 64 256; do
  awk -v c="$connections" -v q="$(median_of health current "$connections" cpu)" \
    -v n="$(median_of health nginx "$connections" cpu)" \
    -v p="$(median_of health current "$connections" p99)" \
    -v g="$(median_of counter current "$connections" cpu)" \
    -v b="$(median_of counter baseline "$connections" cpu)" 'BEGIN {
      printf "%s connections: /health cpu current/nginx %.2f (target <= 1), p99 %.2f ms (target <= 1);", c, q / n, p
      printf " /counters/:id cpu current/baseline %.2f (target <= 0.75)\n", g / b
    }'
done
# Answers other than 2xx, from each build's own count (its metrics): a failing run shows its cause.
declare -A metrics=([baseline]=$baseline_metrics [current]=$metrics_port)
for name in baseline current; do
  other=$(curl -sS "http://127.0.0.1:${metrics[$name]}/metrics" |
    awk '/^http_requests_total\{/ && !/status="2/ { printf " %s", $0 }')
  [ -z "$other" ] || echo "$name answered other than 2xx:$other"
done
# The cause each 5xx's log entry gives, counted, once both builds have stopped and so written
# their logs out. wrk closing its connections at the end of a run (the warm-ups' too) cancels
# the requests still running on them: each is logged and counted as a 500 with the cause
# "request canceled", though no client is left to receive it (wrk's own non-2xx count shows
# none).
kill "$baseline_pid" "$current_pid" 2>/dev/null || true
wait "$baseline_pid" "$current_pid" 2>/dev/null || true
API_PID=""
baseline_pid=""
declare -A logs=([baseline]=$work/baseline/logs/app.log [current]=$work/api/logs/app.log)
for name in baseline current; do
  [ -f "${logs[$name]}" ] || continue
  sed -n 's/.*"error":"\(\([^"\\]\|\\.\)*\)".*"status":\(5[0-9][0-9]\)[,}].*/\3 \1/p' \
    "${logs[$name]}" | sort | uniq -c | sed "s/^ */$name logged: /"
done
