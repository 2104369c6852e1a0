#!/usr/bin/env bash
# What one GET /health costs the server, beside nginx answering the same body: system calls,
# CPU time and context switches per request, counted by perf over each wrk run. Throughput
# swings with the load of a shared machine; these per-request figures move much less.
#
#   bench/http/cost.sh [seconds per run, default 8] [binary, default the release quorrel-api]
#
# Needs perf (Debian: linux-perf) with access to tracepoints (root, or a low
# perf_event_paranoid).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/postgres.sh
source bench/lib/common.sh
source bench/http/setup.sh

duration="${1:-8}"
bench_install nginx=nginx wrk=wrk perf=linux-perf
if [ -n "${2:-}" ]; then binary=$(realpath "$2"); else binary=$(bench_build_release); fi

http_bench_start cost "$binary"
wrk -t2 -c16 -d2s "http://127.0.0.1:$api_port/health" >/dev/null
wrk -t2 -c16 -d2s "http://127.0.0.1:$nginx_port/health" >/dev/null

threads=$(($(nproc) / 4))
[ "$threads" -lt 2 ] && threads=2

# cost NAME PORT PIDS CONNECTIONS: one wrk run with perf counting in the processes PIDS
# (comma-separated) for all but its first and last half second.
cost() {
  local name=$1 port=$2 pids=$3 connections=$4
  local window
  window=$(awk -v d="$duration" 'BEGIN { print d - 1 }')
  (sleep 0.5 && exec perf stat -x, -e raw_syscalls:sys_enter,task-clock,context-switches \
    -p "$pids" -o "$work/perf" -- sleep "$window") &
  local perf_pid=$!
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$port/health")
  wait "$perf_pid" || true
  awk -F, -v name="$name" -v c="$connections" -v w="$window" \
    -v rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" '
    /raw_syscalls/ { calls = $1 } /task-clock/ { msec = $1 } /context-switches/ { switches = $1 }
    END {
      n = rps * w
      printf "%-6s %-8s %10.0f %10.2f %10.2f %10.3f\n", c, name, rps, calls / n, msec * 1000 / n,
             switches / n
    }' "$work/perf"
}

nginx_workers=$(pgrep -P "$nginx_pid" | paste -sd, -)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-8s %10s %10s %10s %10s\n' conns server "req/s" "calls/req" "cpu us/req" "csw/req"
for connections in 64 256; do
  cost quorrel "$api_port" "$API_PID" "$connections"
  cost nginx "$nginx_port" "$nginx_workers" "$connections"
done
