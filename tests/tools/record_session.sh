#!/usr/bin/env bash
# Records what a scripted session with the service shows: the responses (status, headers, body)
# of a fixed series of requests, the service's standard output, standard error and app.log, a
# metrics scrape, and the output of a few failed starts. Times, dates, tokens, latencies and
# process figures are replaced by placeholders, so that two recordings of the same behaviour
# compare equal byte for byte:
#   tests/tools/record_session.sh BINARY OUTDIR   (then: diff -r OUTDIR1 OUTDIR2)
set -euo pipefail
binary=$(realpath "$1")
out=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/postgres.sh"
mkdir -p "$out"
rm -f "$out"/*

work=$(mktemp -d /tmp/quorrel-session.XXXXXX)
chmod 755 "$work"
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  pg_stop "$work/pg"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/pg" "$work/run/frontend/build/static" "$work/run/logs"
echo '<!doctype html><title>q</title>' >"$work/run/frontend/build/index.html"
echo 'body{}' >"$work/run/frontend/build/static/app.css"
gzip -9 -n -k "$work/run/frontend/build/static/app.css"

pgport=$(pg_free_port)
pg_init "$work/pg"
pg_start "$work/pg" "$pgport"
port=$(pg_free_port)
mport=$(pg_free_port)

# Everything that varies from run to run, replaced by a placeholder.
normalize() {
  sed -E \
    -e "s/127\.0\.0\.1:$pgport/127.0.0.1:PGPORT/g; s/:$mport\b/:MPORT/g; s/:$port\b/:PORT/g" \
    -e "s/\b$mport\b/MPORT/g; s/\b$port\b/PORT/g; s/\b$pgport\b/PGPORT/g; s#$work#WORK#g" \
    -e 's/[0-9]{4}[-/][0-9]{2}[-/][0-9]{2}([T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:?[0-9]{2})?)?/TIME/g' \
    -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/CLOCK/g' \
    -e 's/eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*/TOKEN/g' \
    -e 's/^Date: .*/Date: DATE/; s/^Content-Length: [0-9]+$/Content-Length: N/' \
    -e 's/"(latency|duration)[a-z_]*":[^,}]*/"\1":LAT/g' \
    -e 's/\| *[0-9.]+[µmn]?s *\|/| LAT |/g' \
    -e 's/\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} TIME GMT/HTTPDATE/g' \
    -e 's/, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} CLOCK GMT/, HTTPDATE/g'
}

run_env=(env -i PATH="$PATH" JWT_SECRET=session-secret
  DATABASE_URL="postgres://postgres@127.0.0.1:$pgport/postgres?sslmode=disable"
  PORT="$port" METRICS_PORT="$mport" LOG_DIR="$work/run/logs" HTTP_THREADS=2 BCRYPT_THREADS=2)

cd "$work/run"
"${run_env[@]}" "$binary" >"$work/stdout" 2>"$work/stderr" &
server=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$mport/metrics" && break
  sleep 0.1
done

n=0
# request METHOD PATH [BODY] [extra curl arguments...]: one numbered response file.
request() {
  local method=$1 path=$2 body=${3:-}
  shift 3 || shift $#
  n=$((n + 1))
  local args=(-s -i -X "$method" "http://127.0.0.1:$port$path" "$@")
  [ -n "$body" ] && args+=(-H 'Content-Type: application/json' --data-binary "$body")
  {
    echo "== $method $path $body"
    curl "${args[@]}" | tr -d '\r'
    echo
  } | normalize >>"$out/responses.txt"
  sleep 0.05
}

request GET /health
request GET /health/
request GET /nowhere
request GET /static/app.css
request OPTIONS /api/v1/counters '' -H 'Origin: http://localhost:5173' \
  -H 'Access-Control-Request-Method: POST'
request GET /health '' -H 'Origin: http://evil.example'
request POST /api/v1/auth/register '{"username":"alice","email":"alice@example.com","password":"secret123"}'
request POST /api/v1/auth/register '{"username":"alice","email":"alice@example.com","password":"secret123"}'
request POST /api/v1/auth/register '{"username":"al","email":"nope","password":"x"}'
request POST /api/v1/auth/register '{not json'
request POST /api/v1/auth/login '{"username":"alice","password":"wrong-password"}'
token=$(curl -s -X POST "http://127.0.0.1:$port/api/v1/auth/login" -H 'Content-Type: application/json' \
  --data-binary '{"username":"alice","password":"secret123"}' | jq -r .token)
request POST /api/v1/auth/login '{"username":"alice","password":"secret123"}'
auth=(-H "Authorization: Bearer $token")
request GET /api/v1/auth/me '' "${auth[@]}"
request GET /api/v1/auth/me '' -H 'Authorization: Bearer nonsense'
request GET /api/v1/counters ''
request POST /api/v1/counters '{"name":"Coffee","description":"cups"}' "${auth[@]}"
request POST /api/v1/counters '{"name":"Steps"}' "${auth[@]}"
request POST /api/v1/counters '{"description":"no name"}' "${auth[@]}"
request POST /api/v1/counters/1/increment '{"value":5}' "${auth[@]}"
request POST /api/v1/counters/1/increment '{"value":-2}' "${auth[@]}"
request POST /api/v1/counters/2/increment '{"value":1000}' "${auth[@]}"
request POST /api/v1/counters/99/increment '{"value":1}' "${auth[@]}"
request POST /api/v1/counters/abc/increment '{"value":1}' "${auth[@]}"
request GET /api/v1/counters '' "${auth[@]}"
request GET '/api/v1/counters?search=cof' '' "${auth[@]}"
request GET /api/v1/counters/1 '' "${auth[@]}"
request PUT /api/v1/counters/1 '{"name":"Tea","description":"mugs"}' "${auth[@]}"
request GET /api/v1/counters/1/entries '' "${auth[@]}"
request GET '/api/v1/counters/1/entries?start_date=2000-01-01&end_date=2999-01-01' '' "${auth[@]}"
request GET '/api/v1/counters/1/entries?start_date=bad' '' "${auth[@]}"
request GET /api/v1/counters/1/stats '' "${auth[@]}"
request GET '/api/v1/counters/1/stats?days=3' '' "${auth[@]}"
request GET '/api/v1/counters/1/stats?days=-1' '' "${auth[@]}"
request DELETE /api/v1/counters/2 '' "${auth[@]}"
request DELETE /api/v1/counters/2 '' "${auth[@]}"
request GET /api/v1/counters '' "${auth[@]}"

# Settings, history corrections, imports, retried writes and accounts.
request GET /api/v1/auth/me/settings '' "${auth[@]}"
request PUT /api/v1/auth/me/settings '{"time_zone":"Asia/Tokyo"}' "${auth[@]}"
request PUT /api/v1/auth/me/settings '{"time_zone":"Mars/Base"}' "${auth[@]}"
request PUT /api/v1/auth/me/settings '{"time_zone":"UTC"}' "${auth[@]}"
request POST /api/v1/counters/1/entries '{"value":3,"date":"2020-02-29"}' "${auth[@]}"
request POST /api/v1/counters/1/entries '{"value":3,"date":"2999-01-01"}' "${auth[@]}"
request POST /api/v1/counters/1/entries '{"value":0}' "${auth[@]}"
request POST /api/v1/counters/1/entries '{"value":1,"date":"2020-02-30"}' "${auth[@]}"
request PUT /api/v1/counters/1/entries/1 '{"value":7}' "${auth[@]}"
request PUT /api/v1/counters/1/entries/999 '{"value":7}' "${auth[@]}"
request POST /api/v1/counters/1/entries/import \
  '{"entries":[{"value":1,"date":"2021-01-01"},{"value":2,"date":"2021-01-02"}]}' "${auth[@]}"
request POST /api/v1/counters/1/entries/import \
  '{"entries":[{"value":1,"date":"2021-01-01"},{"value":0,"date":"2021-01-02"}]}' "${auth[@]}"
request POST /api/v1/counters/1/increment '{"value":1}' "${auth[@]}" -H 'Idempotency-Key: key-1'
request POST /api/v1/counters/1/increment '{"value":1}' "${auth[@]}" -H 'Idempotency-Key: key-1'
request POST /api/v1/counters/1/increment '{"value":2}' "${auth[@]}" -H 'Idempotency-Key: key-1'
request GET /api/v1/counters/1/entries '' "${auth[@]}"
request GET /api/v1/counters/1 '' "${auth[@]}"
request POST /api/v1/counters '{"name":"a\u0000b"}' "${auth[@]}"
request GET /static/app.css '' -H 'Accept-Encoding: gzip, br'
request POST /api/v1/auth/register \
  '{"username":"bob","email":"bob@example.com","password":"secret123","time_zone":"Europe/Paris"}'
request POST /api/v1/auth/register \
  '{"username":"carol","email":"carol@example.com","password":"secret123","time_zone":"Nowhere"}'
bob=(-H "Authorization: Bearer $(curl -s -X POST "http://127.0.0.1:$port/api/v1/auth/login" \
  -H 'Content-Type: application/json' --data-binary '{"username":"bob","password":"secret123"}' |
  jq -r .token)")
request PUT /api/v1/auth/me/password '{"current_password":"wrong-one","new_password":"secret456"}' \
  "${bob[@]}"
request PUT /api/v1/auth/me/password '{"current_password":"secret123","new_password":"secret456"}' \
  "${bob[@]}"
request DELETE /api/v1/auth/me '{"password":"secret456"}' "${auth[@]}"
request DELETE /api/v1/auth/me '{"password":"secret123"}' "${auth[@]}"

# Metrics: the request counts exactly; latencies and process figures only by name.
curl -s -i "http://127.0.0.1:$mport/metrics" | tr -d '\r' | normalize |
  sed -E '/^http_requests_total|^#|^[A-Z]|^HTTP|^$/!s/ [^ ]+$/ N/; s/^Content-Length: .*/Content-Length: N/' \
    >"$out/metrics.txt"
curl -s -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$mport/debug/vars" >>"$out/metrics.txt"

sleep 0.3
kill "$server"
wait "$server" 2>/dev/null || true
server=
normalize <"$work/stdout" >"$out/stdout.txt"
normalize <"$work/stderr" >"$out/stderr.txt"
normalize <"$work/run/logs/app.log" >"$out/app.log"

# Failed starts: each one's output and exit status.
failed_start() {
  local name=$1
  shift
  {
    "$@" "$binary" >"$work/fail.out" 2>"$work/fail.err" && echo "status 0" || echo "status $?"
    echo "-- stdout"
    cat "$work/fail.out"
    echo "-- stderr"
    cat "$work/fail.err"
  } 2>&1 | normalize >"$out/start-$name.txt"
}
failed_start no-secret env -i PATH="$PATH"
failed_start bad-mode env -i PATH="$PATH" SERVER_MODE=fast
failed_start log-dir env -i PATH="$PATH" JWT_SECRET=s LOG_DIR=/proc/nope
failed_start no-database env -i PATH="$PATH" JWT_SECRET=s LOG_DIR="$work/run/logs2" \
  DATABASE_URL="postgres://postgres@127.0.0.1:1/postgres?sslmode=disable"
failed_start port-taken "${run_env[@]}" PORT="$pgport" LOG_DIR="$work/run/logs3"
echo "recorded in $out"
