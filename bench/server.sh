# Sourced by the benchmark scripts (run.sh, load.sh): builds one benchmark,
# starts a throw-away server and the server front, runs psql on it, and stops
# both when the script exits. Expects ROOT (the project) and BUILD (the build
# folder).

# bench_build NAME TARGET: installs libpq-dev when missing (needs root) and
# builds TARGET in Release with ${JOBS:-2} jobs (the machine may be shared).
bench_build() {
  if ! pkg-config --exists libpq; then
    [[ $(id -u) -eq 0 ]] || { echo "$1: libpq-dev is missing and installing it needs root" >&2; exit 1; }
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libpq-dev pkg-config
  fi
  cmake -S "$ROOT" -B "$BUILD" -DOMBRIX_BENCH=ON -DOMBRIX_TESTS=OFF -DOMBRIX_EXAMPLES=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target "$2" -j"${JOBS:-2}" >/dev/null
}

bench_stop() {
  [[ -d $STATE/front ]] && python3 "$ROOT/tests/server/front/front.py" stop --state "$STATE/front" || true
  "$ROOT/tests/server/pgserver.sh" stop "$STATE" || true
  rm -rf "$STATE"
}

# bench_start_server PREFIX: the server in a new folder /tmp/PREFIX.XXXXXX
# (STATE), its settings exported.
bench_start_server() {
  STATE=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_stop EXIT
  "$ROOT/tests/server/pgserver.sh" start "$STATE"
  set -a
  # shellcheck disable=SC1091
  source "$STATE/server.env"
  set +a
}

# bench_start_front [CONFIG]: the server front, CONFIG (JSON)
# written as its configuration when given, its settings exported.
bench_start_front() {
  mkdir -p "$STATE/front"
  [[ $# -gt 0 ]] && echo "$1" >"$STATE/front/config.json"
  python3 "$ROOT/tests/server/front/front.py" start --state "$STATE/front" --server-env "$STATE/server.env"
  set -a
  # shellcheck disable=SC1091
  source "$STATE/front/front.env"
  set +a
}

# bench_psql USER PASSWORD [psql arguments]: psql on the test database as
# USER, stopping at the first error.
bench_psql() {
  PGPASSWORD=$2 "$OMBRIX_TEST_PGBIN/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$OMBRIX_TEST_HOST" -p "$OMBRIX_TEST_PORT" -U "$1" -d "$OMBRIX_TEST_DB" "${@:3}"
}
