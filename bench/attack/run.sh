#!/usr/bin/env bash
# Hostile clients against the release quorrel-api, with its default limits:
#
#   bench/attack/run.sh [seconds per attack, default 40]
#
# 1. Idle and slow clients: 20,000 connections that send nothing (two client processes, each
#    within the descriptor limit) and 2,000 that send a header byte every 3 s, all reconnecting
#    when closed, while wrk, connected beforehand, measures GET /health on 8 connections. The
#    metrics port is asked for /metrics in the middle of it.
# 2. 300 connections that each pipeline 50 requests for a list of about 725 KB and never read.
#
# Prints /health's p99 alone and under attack, the service's resident memory before, at its
# peak during and after each attack, what the attacking clients saw (refused with 503, 408,
# closed silently), and the connections the service reports as refused in its log.
# BINARY=path runs another build of the service instead of building the release one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/postgres.sh
source bench/lib/common.sh

seconds="${1:-40}"
bench_install wrk=wrk curl=curl
binary="${BINARY:-$(bench_build_release)}"
clients="$PWD/bench/attack/clients.py"

work=$(mktemp -d /tmp/quorrel-bench-attack.XXXXXX)
chmod 755 "$work"
API_PID=""
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  [ -n "$API_PID" ] && kill "$API_PID" 2>/dev/null || true
  pg_stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bench_start_cluster "$work/pg" -c fsync=off
api_port=$(pg_free_port)
metrics_port=$(pg_free_port)
bench_start_api "$binary" "$work/api" "$db_url" "$api_port" "$metrics_port"
bench_wait_port "$api_port" "$work/api/stderr"
api="http://127.0.0.1:$api_port"

# --- A user whose counter list is about 725 KB. ------------------------------------------------
curl -sS -f -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"attack","email":"attack@example.com","password":"attack-password"}' \
  "$api/api/v1/auth/register"
token=$(curl -sS -f -H 'Content-Type: application/json' \
  -d '{"username":"attack","password":"attack-password"}' "$api/api/v1/auth/login" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
"$(pg_bindir)/psql" -X -q -v ON_ERROR_STOP=1 "$db_url" -c "
  INSERT INTO counters (user_id, name, description)
  SELECT (SELECT id FROM users WHERE username = 'attack'), 'counter ' || i,
         'a counter seeded for the attack benchmark, number ' || i
  FROM generate_series(1, 2600) AS i"
list_bytes=$(curl -sS -f -H "Authorization: Bearer $token" "$api/api/v1/counters" | wc -c)

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$API_PID/status"; }
# Samples the resident memory every 0.2 s into FILE until FILE.stop exists; prints the peak.
sample_peak() {
  local file=$1 peak=0 now
  while [ ! -e "$file.stop" ]; do
    now=$(rss_kb)
    [ "$now" -gt "$peak" ] && peak=$now
    echo "$peak" >"$file"
    sleep 0.2
  done
}
p99_of() { awk '$1 == "99%" {print $2}' "$1"; }
refused_in_log() {
  grep -h '"refused"' "$work/api/logs/"*.log 2>/dev/null |
    sed -n 's/.*"refused":\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }'
}
# Waits until the service holds no more client connections than before an attack.
settle() {
  local _
  for _ in $(seq 1 60); do
    [ "$(ss -Htn state established "( sport = :$api_port )" | wc -l)" -le 1 ] && break
    sleep 0.5
  done
  sleep 2
}

# Warm up, then the figures alone.
wrk -t2 -c8 -d3s "$api/health" >/dev/null
wrk -t2 -c8 -d10s --latency "$api/health" >"$work/alone.out"
settle
base_rss=$(rss_kb)

# --- 1. Idle and slow clients. ------------------------------------------------------------------
wrk -t2 -c8 -d"$((seconds - 2))s" --latency "$api/health" >"$work/attacked.out" &
wrk_pid=$!
sleep 1
sample_peak "$work/peak1" &
"$clients" idle --port "$api_port" --count 10000 --seconds "$seconds" --first-source 2 \
  >"$work/idle1.out" &
idle1=$!
"$clients" idle --port "$api_port" --count 10000 --seconds "$seconds" --first-source 10 \
  >"$work/idle2.out" &
idle2=$!
"$clients" slowloris --port "$api_port" --count 2000 --seconds "$seconds" --first-source 18 \
  --interval 3 >"$work/slow.out" &
slow=$!
sleep $((seconds / 2))
metrics_status=$(curl -s -o /dev/null -m 10 -w '%{http_code}' "http://127.0.0.1:$metrics_port/metrics")
wait "$wrk_pid" "$idle1" "$idle2" "$slow"
settle
touch "$work/peak1.stop"
after1_rss=$(rss_kb)
peak1_rss=$(cat "$work/peak1")

# --- 2. Pipelining clients that never read. -----------------------------------------------------
rm -f "$work/peak1.stop"
sample_peak "$work/peak2" &
"$clients" pipeline --port "$api_port" --count 300 --seconds "$seconds" --pipeline 50 \
  --token "$token" >"$work/pipeline.out"
settle
touch "$work/peak2.stop"
after2_rss=$(rss_kb)
peak2_rss=$(cat "$work/peak2")

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "load: $(uptime)"
echo "list body: $list_bytes bytes"
printf '%-34s %s\n' "/health p99 alone" "$(p99_of "$work/alone.out")"
printf '%-34s %s\n' "/health p99 under idle+slowloris" "$(p99_of "$work/attacked.out")"
printf '%-34s %s\n' "/health errors under attack" \
  "$(grep -E 'Socket errors|Non-2xx' "$work/attacked.out" | tr -s ' ' | paste -sd ';' || true)"
printf '%-34s %s\n' "/metrics during attack" "$metrics_status"
cat "$work/idle1.out" "$work/idle2.out" "$work/slow.out" "$work/pipeline.out"
printf '%-34s %s\n' "refused (service log)" "$(refused_in_log)"
printf '%-34s %s MB\n' "RSS base" "$(mb "$base_rss")"
printf '%-34s %s MB, after %s MB\n' "RSS idle+slowloris: peak" "$(mb "$peak1_rss")" "$(mb "$after1_rss")"
printf '%-34s %s MB, after %s MB\n' "RSS pipelining: peak" "$(mb "$peak2_rss")" "$(mb "$after2_rss")"
