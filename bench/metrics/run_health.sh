#!/usr/bin/env bash
# /health throughput with and without the metrics middleware, measured with wrk on loopback.
# Runs each variant ROUNDS times, alternating, and prints requests per second, the server's CPU
# time per request (steadier than throughput on a shared machine), and the ratios.
# Usage: bench/metrics/run_health.sh [connections] [seconds] [rounds]
# HTTP_THREADS is passed on to the server (default: one I/O thread per core).
set -euo pipefail
cd "$(dirname "$0")/../.."
connections=${1:-64}
seconds=${2:-10}
rounds=${3:-3}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk >/dev/null
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target metrics_health_server >/dev/null
server=build/bench/bench/metrics/metrics_health_server

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport, "\n"'
}

# The server's user plus system CPU time so far, in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# One wrk run against a fresh server; prints requests per second and CPU microseconds per request.
measure() {
  local variant=$1 port pid before after requests rate
  port=$(free_port)
  "$server" "$variant" "$port" &
  pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 0.05
  done
  before=$(cpu_ticks "$pid")
  wrk -t4 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$port/health" >/tmp/metrics-wrk.$$ 2>&1
  after=$(cpu_ticks "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rate=$(awk '/Requests\/sec/ {print $2}' /tmp/metrics-wrk.$$)
  requests=$(awk '/requests in/ {print $1}' /tmp/metrics-wrk.$$)
  rm -f /tmp/metrics-wrk.$$
  echo "$rate $(echo "($after - $before) * 1000000 / $(getconf CLK_TCK) / $requests" | bc -l)"
}

sum() { echo "$1 + $2" | bc -l; }
with_rate=0 without_rate=0 with_cpu=0 without_cpu=0
for round in $(seq "$rounds"); do
  read -r rate cpu < <(measure without)
  without_rate=$(sum "$without_rate" "$rate") without_cpu=$(sum "$without_cpu" "$cpu")
  printf 'round %d: without %.0f req/s %.2f us CPU/req; ' "$round" "$rate" "$cpu"
  read -r rate cpu < <(measure with)
  with_rate=$(sum "$with_rate" "$rate") with_cpu=$(sum "$with_cpu" "$cpu")
  printf 'with %.0f req/s %.2f us CPU/req\n' "$rate" "$cpu"
done
printf 'mean without: %.0f req/s, %.3f us CPU/req\n' "$(echo "$without_rate / $rounds" | bc -l)" \
  "$(echo "$without_cpu / $rounds" | bc -l)"
printf 'mean with:    %.0f req/s, %.3f us CPU/req\n' "$(echo "$with_rate / $rounds" | bc -l)" \
  "$(echo "$with_cpu / $rounds" | bc -l)"
printf 'throughput with/without: %.3f; CPU per request with/without: %.3f\n' \
  "$(echo "$with_rate / $without_rate" | bc -l)" "$(echo "$with_cpu / $without_cpu" | bc -l)"
