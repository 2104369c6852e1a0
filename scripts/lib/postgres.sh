# Shell functions that create, start and stop a PostgreSQL 15 cluster in a directory of our own.
# Sourced by scripts/test and scripts/run. As root the server runs as the "postgres" user.

pg_bindir() {
  local dir
  dir=$(pg_config --bindir 2>/dev/null || true)
  if [ -n "$dir" ] && [ -x "$dir/initdb" ]; then echo "$dir"; return 0; fi
  echo /usr/lib/postgresql/15/bin
}

# Runs a command as the cluster's owner.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Prints a TCP port on 127.0.0.1 that nothing listens on right now.
pg_free_port() {
  # perl-base is part of every Debian system; binding port 0 lets the kernel choose.
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport, "\n"'
}

# pg_init DIR: creates a cluster in DIR/data unless one is there. DIR must exist.
pg_init() {
  local dir=$1 bin
  bin=$(pg_bindir)
  [ -f "$dir/data/PG_VERSION" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir"; fi
  pg_as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust --no-sync -E UTF8 \
    --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
}

# pg_start DIR PORT [extra server options]: starts the cluster of DIR on 127.0.0.1:PORT.
# It listens on TCP only: a Unix-domain socket in DIR would fail the start once DIR is deeper
# than about 90 bytes (PostgreSQL's limit for a socket path is 107).
pg_start() {
  local dir=$1 port=$2 bin
  shift 2
  bin=$(pg_bindir)
  # A cluster left running by an earlier run is used as it is.
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 && return 0
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -k '' $*" start >/dev/null \
    || { cat "$dir/server.log" >&2; return 1; }
}

# pg_stop DIR [MODE]: stops the cluster of DIR if it runs. MODE is pg_ctl's shutdown mode:
# immediate (the default) for throw-away clusters, fast for one that is kept, so that its next
# start needs no recovery.
pg_stop() {
  local dir=$1 mode=${2:-immediate} bin
  bin=$(pg_bindir)
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m "$mode" -w -t 60 stop >/dev/null 2>&1 || true
}

# pg_createdb PORT NAME: creates database NAME in the cluster on 127.0.0.1:PORT unless it exists.
pg_createdb() {
  local port=$1 name=$2 bin
  bin=$(pg_bindir)
  if ! pg_as_owner "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres -tAc \
      "SELECT 1 FROM pg_database WHERE datname = '$name'" | grep -q 1; then
    pg_as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres "$name"
  fi
}
