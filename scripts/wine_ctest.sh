#!/usr/bin/env bash
# Runs a Windows build folder's tests under Wine:
#   wine_ctest.sh BUILD_DIR i686|x86_64 [CTEST_ARGS...]
# With the Wine command scripts/wine_loader.sh picks for the target (the
# build's test programs run with the same, its toolchain file's choice).
# Makes the folder's Wine prefix (BUILD_DIR/wineprefix, scripts/wine_prefix.sh)
# when missing, starts its wine server and services before ctest, with their
# output away from ctest's (a service holding ctest's pipe would keep ctest
# waiting, and a server started per test costs seconds a test), runs ctest,
# and stops the server and everything in the prefix afterwards.
set -uo pipefail

(($# >= 2)) || { echo "usage: $0 BUILD_DIR i686|x86_64 [CTEST_ARGS...]" >&2; exit 2; }
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
arch=$2
shift 2

export WINEPREFIX=$build/wineprefix WINEDEBUG=${WINEDEBUG:--all}
wine=$(bash "$ROOT/scripts/wine_loader.sh" "$arch") || exit 1
"$ROOT/scripts/wine_prefix.sh" "$WINEPREFIX" "$arch" || exit 1
(wineserver -p && "$wine" cmd /c exit) </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1' EXIT
ctest --test-dir "$build" "$@"
