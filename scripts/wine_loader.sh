#!/usr/bin/env bash
# Which Wine command runs one target's Windows programs on this machine:
#   wine_loader.sh i686|x86_64
# prints the command (an absolute path) and exits 0, or says on stderr why
# no Wine runs them here and exits 1.
#
# Wine being installed is not enough: a kernel without 32-bit support
# refuses Wine's 32-bit loader ("Exec format error"), and Debian's wine
# command starts that loader first, even for a 64-bit program. So each
# loader is asked for its version before it is chosen:
#   i686    needs the 32-bit loader; wine when it answers too (the usual
#           road), else the 32-bit loader itself;
#   x86_64  wine when it answers and so does the 64-bit loader; else the
#           64-bit loader itself, which runs 64-bit programs without the
#           32-bit one.
# OMBRIX_WINE_LOADER32 and OMBRIX_WINE_LOADER64 name the loaders (Debian's
# /usr/lib/wine/wine and /usr/lib/wine/wine64 by default). OMBRIX_WINE, when
# set, is the command for every target, taken as it is.
set -uo pipefail

(($# == 1)) || { echo "usage: $0 i686|x86_64" >&2; exit 2; }
arch=$1
case $arch in i686|x86_64) ;; *) echo "wine_loader: unknown arch '$arch'" >&2; exit 2 ;; esac

if [[ -n ${OMBRIX_WINE:-} ]]; then
  echo "$OMBRIX_WINE"
  exit 0
fi
loader32=${OMBRIX_WINE_LOADER32:-/usr/lib/wine/wine}
loader64=${OMBRIX_WINE_LOADER64:-/usr/lib/wine/wine64}

# answers COMMAND: COMMAND --version succeeds; else `why` holds its first
# line of complaint.
why=
answers() {
  local out rc
  if [[ $1 == */* && ! -e $1 ]]; then
    why="$1 is not installed"
    return 1
  fi
  # Through bash's exec: timeout's own exec would hand a binary the kernel
  # refuses to sh as a script.
  out=$(timeout 120 bash -c 'exec "$0" --version' "$1" </dev/null 2>&1)
  rc=$?
  ((rc == 0)) && return 0
  out=$(grep -m1 . <<<"$out")
  why="$1 --version fails (exit $rc${out:+: ${out##*: }})"
  return 1
}

wine=$(command -v wine || true)
if [[ $arch == i686 ]]; then
  if ! answers "$loader32"; then
    echo "no 32-bit Windows programs run here: $why" >&2
    exit 1
  fi
  if [[ -n $wine ]] && answers "$wine"; then
    echo "$wine"
  else
    echo "$loader32"
  fi
  exit 0
fi

if ! answers "$loader64"; then
  echo "no 64-bit Windows programs run here: $why" >&2
  exit 1
fi
if [[ -n $wine ]] && answers "$wine"; then
  echo "$wine"
else
  echo "$loader64"
fi
