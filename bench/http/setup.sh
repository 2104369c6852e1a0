# Set-up shared by the /health benchmarks: a private PostgreSQL (the service needs one to
# start), the service and nginx answering the same body, each on a free port, all stopped again
# when the calling script exits. Sourced after scripts/lib/postgres.sh and bench/lib/common.sh.
#
#   http_bench_start NAME BINARY    sets work, pg_port, db_url, api_port, metrics_port and nginx_port

http_bench_start() {
  local name=$1 binary=$2 nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  work=$(mktemp -d /tmp/quorrel-bench-$name.XXXXXX)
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

  # Room for the database connections of two builds at once (compare.sh), each with its own.
  bench_start_cluster "$work/pg" -c fsync=off -c max_connections=300

  api_port=$(pg_free_port)
  metrics_port=$(pg_free_port)
  nginx_port=$(pg_free_port)

  bench_start_api "$binary" "$work/api" "$db_url" "$api_port" "$metrics_port"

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
}
