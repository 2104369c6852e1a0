# Shell functions that install the front end's npm packages and build it into frontend/build,
# each only when its inputs changed. Sourced by scripts/test and scripts/run.

# Prints one hash of the named files and of every file below the named directories.
frontend_hash() {
  (cd frontend && find "$@" -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64)
}

# npm ci with the committed lock file, when node_modules does not match it.
frontend_install() {
  local stamp=frontend/node_modules/.quorrel-lock-hash want
  want=$(frontend_hash package-lock.json)
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && return 0
  echo "frontend: installing npm packages (npm ci)" >&2
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error) || return 1
  echo "$want" >"$stamp"
}

# Type-checks and builds the front end when its sources changed since the last build.
frontend_build() {
  local stamp=frontend/build/.source-hash want
  frontend_install || return 1
  # The API document too: the build checks that the types generated from it are current.
  want=$(frontend_hash index.html package.json package-lock.json tsconfig.json vite.config.ts src public \
    ../docs/openapi.yaml)
  # The page itself is checked too: a checkout of an older commit can overwrite the build.
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f frontend/build/index.html ] && return 0
  echo "frontend: building frontend/build" >&2
  (cd frontend && npm run --silent build) || return 1
  echo "$want" >"$stamp"
}
