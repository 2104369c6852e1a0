#!/usr/bin/env bash
# Load benchmark of GET /health: the release quorrel-api (request logging on) against nginx
# answering the same body, both on loopback, driven by wrk with keep-alive connections.
#
#   bench/http/run.sh [seconds per run, default 10]
#
# LOGIN_FLOOD=0 leaves out the login flood (and the build of the hashing benchmark it needs).
#
# Installs nginx and wrk when missing, builds the release binary, starts a private PostgreSQL
# (the service needs one to start), prints requests/s, p50 and p99 for both servers at 64 and
# 256 connections, the ratio, and the service's peak resident memory; then a login flood beside
# /health.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/postgres.sh
source bench/lib/common.sh
source bench/http/setup.sh

duration="${1:-10}"
bench_install nginx=nginx wrk=wrk
binary=$(bench_build_release)

http_bench_start http "$binary"

threads=$(( $(nproc) / 4 ))
[ "$threads" -lt 2 ] && threads=2

# Prints "requests/s p50 p99" for one wrk run.
measure() {
  local url=$1 connections=$2
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$url")
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p50 $p99"
}

# Warm both up.
wrk -t2 -c16 -d2s "http://127.0.0.1:$api_port/health" >/dev/null
wrk -t2 -c16 -d2s "http://127.0.0.1:$nginx_port/health" >/dev/null

printf '%-6s %-8s %12s %10s %10s\n' conns server "req/s" p50 p99
for connections in 64 256; do
  read -r q_rps q_p50 q_p99 < <(measure "http://127.0.0.1:$api_port/health" "$connections")
  read -r n_rps n_p50 n_p99 < <(measure "http://127.0.0.1:$nginx_port/health" "$connections")
  printf '%-6s %-8s %12s %10s %10s\n' "$connections" quorrel "$q_rps" "$q_p50" "$q_p99"
  printf '%-6s %-8s %12s %10s %10s\n' "$connections" nginx "$n_rps" "$n_p50" "$n_p99"
  awk -v q="$q_rps" -v n="$n_rps" -v c="$connections" 'BEGIN { printf "%-6s ratio    %12.2f\n", c, q / n }'
done
# Login flood: 16 connections logging in as one user (one bcrypt check each, on the service's
# hashing pool) while GET /health runs at 64 connections. A login takes about a second, longer
# on shared cores, so wrk waits up to a minute for one instead of its 2 s default. Compared with /health at 64 alone, and
# with what the hashing pool can do: cores / seconds per hash.
flood_user="flood$$"
flood_body="{\"username\":\"$flood_user\",\"password\":\"flood-password\"}"
register_status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "{\"username\":\"$flood_user\",\"email\":\"$flood_user@example.com\",\"password\":\"flood-password\"}" \
  "http://127.0.0.1:$api_port/api/v1/auth/register")
if [ "${LOGIN_FLOOD:-1}" = 0 ]; then
  echo "login flood left out (LOGIN_FLOOD=0)"
elif [ "$register_status" = 201 ]; then
  cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$flood_body'
LUA
  wrk -t4 -c16 -d"${duration}s" --timeout 60s --latency -s "$work/login.lua" \
    "http://127.0.0.1:$api_port/api/v1/auth/login" >"$work/login-alone.out"
  alone_logins=$(awk '/^Requests\/sec:/ {print $2}' "$work/login-alone.out")
  alone_login_p99=$(awk '$1 == "99%" {print $2}' "$work/login-alone.out")
  read -r base_rps base_p50 base_p99 < <(measure "http://127.0.0.1:$api_port/health" 64)
  wrk -t4 -c16 -d"${duration}s" --timeout 60s --latency -s "$work/login.lua" \
    "http://127.0.0.1:$api_port/api/v1/auth/login" >"$work/login.out" &
  login_wrk=$!
  read -r flood_rps flood_p50 flood_p99 < <(measure "http://127.0.0.1:$api_port/health" 64)
  wait "$login_wrk"
  logins=$(awk '/^Requests\/sec:/ {print $2}' "$work/login.out")
  login_p99=$(awk '$1 == "99%" {print $2}' "$work/login.out")
  login_errors=$(awk '/Non-2xx/ {print $5}' "$work/login.out")
  login_socket_errors=$(awk '/Socket errors/ {print $0}' "$work/login-alone.out" "$work/login.out")
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target credentials_bench >/dev/null
  hash_ms=$(build/bench/bench/credentials/credentials_bench --benchmark_filter=BcryptHash \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_BcryptHash/ {print $3}')
  echo
  printf '%-30s %12s %10s %10s\n' "" "req/s" p50 p99
  printf '%-30s %12s %10s %10s\n' "/health at 64, alone" "$base_rps" "$base_p50" "$base_p99"
  printf '%-30s %12s %10s %10s\n' "/health at 64, beside logins" "$flood_rps" "$flood_p50" "$flood_p99"
  printf '%-30s %12s %10s %10s\n' "logins at 16, alone" "$alone_logins" "" "$alone_login_p99"
  printf '%-30s %12s %10s %10s\n' "logins at 16, beside /health" "$logins" "" "$login_p99"
  echo "non-2xx login answers beside /health: ${login_errors:-0}"
  [ -n "$login_socket_errors" ] && echo "login $login_socket_errors"
  awk -v b="$base_p99" -v f="$flood_p99" -v l="$logins" -v a="$alone_logins" -v h="$hash_ms" \
    -v c="$(nproc)" '
    function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0; return t * 1000 }
    BEGIN {
      printf "health p99 under the flood / alone: %.2f (target <= 2)\n", ms(f) / ms(b)
      cap = c / (h / 1000)
      printf "one hash: %.0f ms, so %d cores can do %.1f logins/s\n", h, c, cap
      printf "logins/s alone %.1f: %.2f of that; beside /health %.1f: %.2f (target >= 0.9)\n",
             a, a / cap, l, l / cap
    }'
else
  echo "login flood skipped: registration answered $register_status"
fi

peak=$(awk '/^VmHWM:/ {print $2, $3}' "/proc/$API_PID/status")
echo "quorrel peak RSS: $peak"
lines=$(wc -l <"$work/api/logs/app.log")
echo "request log entries written to app.log: $lines"
