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

duration="${1:-8}"
bench_install nginx=nginx wrk=wrk perf=linux-perf
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
if [ -n "${2:-}" ]; then binary=$(realpath "$2"); else binary=$(bench_build_release); fi

work=$(mktemp -d /tmp/quorrel-bench-cost.XXXXXX)
chmod 755 "$work"
API_PID=""
nginx_pid=""
cleanup() {
  [ -n "$API_PID" ] && kill "$API_PID" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  pg_stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/pg" && chmod 755 "$work/pg"
pg_port=$(pg_free_port)
pg_init "$work/pg" >/dev/null
pg_start "$work/pg" "$pg_port" -c fsync=off >/dev/null
api_port=$(pg_free_port)
nginx_port=$(pg_free_port)
bench_start_api "$binary" "$work/api" \
  "postgres://postgres@127.0.0.1:$pg_port/postgres?sslmode=disable" "$api_port" "$(pg_free_port)"

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{"status":"ok"}';
    }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
bench_wait_port "$api_port" "$work/api/stderr"
bench_wait_port "$nginx_port" "$work/nginx/error.log"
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
