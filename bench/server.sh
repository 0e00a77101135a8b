# Sourced by the benchmark scripts (run.sh, load.sh): builds one benchmark,
# starts a throw-away server and the server front, and stops both when the
# script exits. Expects ROOT (the project) and BUILD (the build folder).

# bench_build NAME TARGET JOBS: installs libpq-dev when missing (needs root)
# and builds TARGET in Release.
bench_build() {
  if ! pkg-config --exists libpq; then
    [[ $(id -u) -eq 0 ]] || { echo "$1: libpq-dev is missing and installing it needs root" >&2; exit 1; }
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libpq-dev pkg-config
  fi
  cmake -S "$ROOT" -B "$BUILD" -DOMBRIX_BENCH=ON -DOMBRIX_TESTS=OFF -DOMBRIX_EXAMPLES=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target "$2" -j"$3" >/dev/null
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
