# Shell functions shared by the load benchmarks under bench/. Source after scripts/lib/postgres.sh,
# from the repository root.

# bench_install COMMAND=PACKAGE...: installs, in one apt-get call, the Debian package of each
# command that is not on the PATH (nor in /usr/sbin).
bench_install() {
  local need=() pair
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null || [ -x "/usr/sbin/${pair%%=*}" ] || need+=("${pair#*=}")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "bench: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
}

# bench_build_release: builds the release quorrel-api, on QUORREL_JOBS cores (default all),
# and prints its path.
bench_build_release() {
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorrel-api -j "${QUORREL_JOBS:-$(nproc)}" >/dev/null
  echo "$PWD/build/release/cmd/api/quorrel-api"
}

# bench_start_cluster DIR [SERVER OPTION...]: creates a throw-away PostgreSQL cluster in DIR
# and starts it on a free port of 127.0.0.1 with the options (such as -c fsync=off); sets
# pg_port and db_url (its postgres database, without TLS). Stop it with pg_stop DIR.
bench_start_cluster() {
  local dir=$1
  shift
  mkdir -p "$dir" && chmod 755 "$dir"
  pg_port=$(pg_free_port)
  pg_init "$dir"
  pg_start "$dir" "$pg_port" "$@"
  db_url="postgres://postgres@127.0.0.1:$pg_port/postgres?sslmode=disable"
}

# bench_start_api BINARY DIR DATABASE_URL PORT METRICS_PORT: starts the service in release mode
# for production, with request logging into DIR/logs, in the background; sets API_PID. Its
# standard output (one line per request) is discarded, its standard error kept in DIR/stderr.
# Further settings (HTTP_THREADS, DB_CONNECTIONS_PER_THREAD, BCRYPT_THREADS, DB_PREPARED_STATEMENTS)
# are passed on when set.
bench_start_api() {
  local binary=$1 dir=$2 url=$3 port=$4 metrics_port=$5
  local passed=()
  [ -n "${HTTP_THREADS:-}" ] && passed+=("HTTP_THREADS=$HTTP_THREADS")
  [ -n "${DB_CONNECTIONS_PER_THREAD:-}" ] && passed+=("DB_CONNECTIONS_PER_THREAD=$DB_CONNECTIONS_PER_THREAD")
  [ -n "${BCRYPT_THREADS:-}" ] && passed+=("BCRYPT_THREADS=$BCRYPT_THREADS")
  [ -n "${DB_PREPARED_STATEMENTS:-}" ] && passed+=("DB_PREPARED_STATEMENTS=$DB_PREPARED_STATEMENTS")
  mkdir -p "$dir"
  (cd "$dir" && exec env -i PATH=/usr/bin:/bin JWT_SECRET=bench-secret-not-for-use SERVER_MODE=release \
    ENVIRONMENT=production DATABASE_URL="$url" PORT="$port" METRICS_PORT="$metrics_port" \
    LOG_DIR="$dir/logs" "${passed[@]}" "$binary" >/dev/null 2>"$dir/stderr") &
  API_PID=$!
}

# bench_wait_port PORT [LOG]: waits up to ten seconds for a listener on 127.0.0.1:PORT; on
# failure prints LOG and fails.
bench_wait_port() {
  local _
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on port $1" >&2
  [ -n "${2:-}" ] && cat "$2" >&2
  return 1
}

# bench_cpu_ticks PID...: user plus system CPU time of the processes so far, in clock ticks.
bench_cpu_ticks() {
  local pid total=0 ticks
  for pid in "$@"; do
    ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  echo "$total"
}

# bench_median: the median of the numbers on standard input (separated by spaces or lines).
bench_median() {
  tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# bench_pg_cpu_ticks DIR: CPU time, in clock ticks, of the PostgreSQL cluster of DIR: the
# postmaster with its reaped children (backends of finished sessions) plus its live children.
bench_pg_cpu_ticks() {
  local postmaster
  postmaster=$(head -1 "$1/data/postmaster.pid")
  local own
  own=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$postmaster/stat")
  # shellcheck disable=SC2046
  echo $((own + $(bench_cpu_ticks $(ps -o pid= --ppid "$postmaster"))))
}
