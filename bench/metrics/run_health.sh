#!/usr/bin/env bash
# /health throughput with and without the metrics middleware, measured with wrk on loopback.
# Runs each variant ROUNDS times, alternating, and prints requests per second and the ratio.
# Usage: bench/metrics/run_health.sh [connections] [seconds] [rounds]
# QUORREL_BENCH_CMAKE_ARGS adds arguments to the configure step (for example a build directory
# of its own with -B).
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

build_dir=build/bench
read -r -a extra <<<"${QUORREL_BENCH_CMAKE_ARGS:-}"
for ((i = 0; i < ${#extra[@]}; i++)); do
  [ "${extra[$i]}" = -B ] && build_dir=${extra[$((i + 1))]}
done
cmake --preset bench "${extra[@]}" >/dev/null
cmake --build "$build_dir" --target metrics_health_server >/dev/null
server=$build_dir/bench/metrics/metrics_health_server

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport, "\n"'
}

# One wrk run against a fresh server; prints requests per second.
measure() {
  local variant=$1 port pid rate
  port=$(free_port)
  "$server" "$variant" "$port" &
  pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 0.05
  done
  wrk -t4 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$port/health" >/tmp/metrics-wrk.$$ 2>&1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rate=$(awk '/Requests\/sec/ {print $2}' /tmp/metrics-wrk.$$)
  rm -f /tmp/metrics-wrk.$$
  echo "$rate"
}

with_total=0
without_total=0
for round in $(seq "$rounds"); do
  without=$(measure without)
  with=$(measure with)
  echo "round $round: without $without req/s, with $with req/s"
  without_total=$(echo "$without_total + $without" | bc -l)
  with_total=$(echo "$with_total + $with" | bc -l)
done
printf 'mean without: %.0f req/s\nmean with:    %.0f req/s\nwith/without: %.3f\n' \
  "$(echo "$without_total / $rounds" | bc -l)" "$(echo "$with_total / $rounds" | bc -l)" \
  "$(echo "$with_total / $without_total" | bc -l)"
