#!/usr/bin/env bash
# Runs the sample programs against a throw-away local server. On a Debian 12
# machine (as root) it installs what is missing, builds the library and
# examples/ in build-sample/, starts a PostgreSQL 15 cluster with the test
# fixture (tests/server/pgserver.sh) behind the server front, which answers
# as an OmbrixDB V8R6 server with SHA-512 login (tests/server/front/), runs
# build-sample/examples/xal_sample (the XAL calls) and then
# build-sample/examples/oci_sample (the same library through the OCI names)
# through the front, and stops and removes both again, also when a step fails.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-sample
PACKAGES=(cmake g++ make libmbedtls-dev libssl-dev postgresql python3)

installed() {
  dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed'
}

install_missing() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "==> installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages (${missing[*]}): run as root or install them" >&2
    return 1
  fi
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

install_missing

echo "==> building $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TESTS=OFF \
  -DOMBRIX_EXAMPLES=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target xal_sample oci_sample

PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=$(command -v python3)
STATE=$(mktemp -d /tmp/ombrix-sample.XXXXXX)
chmod 755 "$STATE"

cleanup() {
  "$PYTHON" "$ROOT/tests/server/front/front.py" stop --state "$STATE/front" >/dev/null 2>&1 || true
  bash "$ROOT/tests/server/pgserver.sh" stop "$STATE" >/dev/null 2>&1 || true
  rm -rf "$STATE"
}
trap cleanup EXIT

echo "==> starting the server in $STATE"
bash "$ROOT/tests/server/pgserver.sh" start "$STATE" >/dev/null
"$PYTHON" "$ROOT/tests/server/front/front.py" start --state "$STATE/front" \
  --server-env "$STATE/server.env" >/dev/null
# Every connection through the front logs in with SHA-512.
echo '{"auth": "sha512"}' >"$STATE/front/config.json.tmp"
mv "$STATE/front/config.json.tmp" "$STATE/front/config.json"

# shellcheck disable=SC1091
. "$STATE/server.env"
# shellcheck disable=SC1091
. "$STATE/front/front.env"

for program in xal_sample oci_sample; do
  echo "==> running $program"
  "$BUILD/examples/$program" "127.0.0.1:$OMBRIX_FRONT_PORT/$OMBRIX_TEST_DB" \
    "$OMBRIX_TEST_USER_MD5" "$OMBRIX_TEST_PASSWORD_MD5"
done
