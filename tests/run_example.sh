#!/usr/bin/env bash
# run_example.sh SERVER_ENV FRONT_ENV [EMULATOR...] PROGRAM
# Runs a sample program of examples/ against the test server through the
# server front, as the README runs it by hand:
#   PROGRAM 127.0.0.1:PORT/DATABASE USER PASSWORD
# with the front's port and the MD5 user of the test server's settings. A
# Windows program runs under the emulator words given before it (wine).
set -euo pipefail

SERVER_ENV=$1
FRONT_ENV=$2
shift 2

# shellcheck disable=SC1090
. "$SERVER_ENV"
# shellcheck disable=SC1090
. "$FRONT_ENV"

exec "$@" "$OMBRIX_FRONT_HOST:$OMBRIX_FRONT_PORT/$OMBRIX_TEST_DB" \
  "$OMBRIX_TEST_USER_MD5" "$OMBRIX_TEST_PASSWORD_MD5"
