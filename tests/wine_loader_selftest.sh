#!/usr/bin/env bash
# wine_loader_selftest.sh
# The choice of Wine for each Windows target (scripts/wine_loader.sh) and the
# test command's plan from it (scripts/test.sh --wine-plan), against made-up
# loaders: one that answers, one the kernel refuses as a 32-bit loader is
# refused where the kernel runs no 32-bit programs, a launcher that starts
# the 32-bit loader first as Debian's wine does, and loaders not installed.
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dir=$(mktemp -d /tmp/ombrix-wine-loader.XXXXXX)
trap 'rm -rf "$dir"' EXIT

# A loader that starts.
cat >"$dir/answers" <<'SH'
#!/bin/sh
echo "wine-8.0 (made up)"
SH
# A program the kernel will not run: an executable file of an unknown
# binary format ("Exec format error", as a 32-bit loader where no 32-bit
# program runs).
printf '\177ELF\002\001\001\000\000\000\000\000\000\000\000\000\003\000\377\377' >"$dir/refused"
# Debian's wine: the 32-bit loader when it is installed, else the 64-bit one.
mkdir -p "$dir/bin"
cat >"$dir/bin/wine" <<'SH'
#!/bin/sh
if test -e "$OMBRIX_WINE_LOADER32"; then exec "$OMBRIX_WINE_LOADER32" "$@"; fi
exec "$OMBRIX_WINE_LOADER64" "$@"
SH
# A loader that starts a loader which is not there.
cat >"$dir/gone" <<SH
#!/bin/sh
exec "$dir/no-such-loader" "\$@"
SH
# A wine launcher that itself starts a loader which is not there.
mkdir -p "$dir/broken"
cp "$dir/gone" "$dir/broken/wine"
chmod +x "$dir/answers" "$dir/refused" "$dir/bin/wine" "$dir/gone" "$dir/broken/wine"

# The same tools, without any wine: a machine where the launcher is missing.
mkdir -p "$dir/bare"
for tool in bash sh timeout grep dirname nproc cat; do
  ln -s "$(command -v "$tool")" "$dir/bare/$tool"
done

status=0
fail() {
  echo "wine_loader_selftest: $*" >&2
  status=1
}

# case NAME PATH LOADER32 LOADER64 WANT_I686 WANT_X86_64: wine_loader.sh's
# answer for each target (a command, or "none: TEXT" where it must refuse with
# TEXT in its reason), and the plan's line for each.
case_() {
  local name=$1 path=$2 l32=$3 l64=$4
  shift 4
  local -A want=([i686]=$1 [x86_64]=$2)
  local arch out rc plan
  plan=$(env -u OMBRIX_WINE PATH="$path" OMBRIX_JOBS=1 OMBRIX_WINE_LOADER32="$l32" \
    OMBRIX_WINE_LOADER64="$l64" bash "$root/scripts/test.sh" --wine-plan 2>&1)
  for arch in i686 x86_64; do
    out=$(env -u OMBRIX_WINE PATH="$path" OMBRIX_WINE_LOADER32="$l32" OMBRIX_WINE_LOADER64="$l64" \
      bash "$root/scripts/wine_loader.sh" "$arch" 2>&1)
    rc=$?
    case ${want[$arch]} in
      none:*)
        local why=${want[$arch]#none: }
        if ((rc == 0)); then
          fail "$name: $arch: expected no Wine ($why), got '$out'"
        elif [[ $out != *"$why"* ]]; then
          fail "$name: $arch: expected a reason with '$why', got '$out'"
        elif ! grep -qxF "$arch: tests not run: $out" <<<"$plan"; then
          fail "$name: $arch: the plan does not say '$arch: tests not run: $out': $plan"
        fi
        ;;
      *)
        if ((rc != 0)) || [[ $out != "${want[$arch]}" ]]; then
          fail "$name: $arch: expected '${want[$arch]}', got '$out' (exit $rc)"
        elif ! grep -qxF "$arch: tests run with ${want[$arch]}" <<<"$plan"; then
          fail "$name: $arch: the plan does not run the tests with ${want[$arch]}: $plan"
        fi
        ;;
    esac
  done
}

with_wine=$dir/bin:$PATH
case_ "both loaders start" "$with_wine" "$dir/answers" "$dir/answers" \
  "$dir/bin/wine" "$dir/bin/wine"
case_ "the kernel refuses the 32-bit loader" "$with_wine" "$dir/refused" "$dir/answers" \
  "none: Exec format error" "$dir/answers"
case_ "the 32-bit loader starts a missing loader" "$with_wine" "$dir/gone" "$dir/answers" \
  "none: $dir/gone --version fails" "$dir/answers"
case_ "no 32-bit loader installed" "$with_wine" "$dir/not-installed" "$dir/answers" \
  "none: $dir/not-installed is not installed" "$dir/bin/wine"
case_ "no loader starts" "$with_wine" "$dir/refused" "$dir/gone" \
  "none: Exec format error" "none: $dir/gone --version fails"
case_ "nothing installed" "$dir/bare" "$dir/not-installed" "$dir/not-installed" \
  "none: not installed" "none: not installed"
case_ "no wine launcher" "$dir/bare" "$dir/answers" "$dir/answers" \
  "$dir/answers" "$dir/answers"
case_ "a broken wine launcher, both loaders start" "$dir/broken:$PATH" "$dir/answers" "$dir/answers" \
  "$dir/answers" "$dir/answers"
case_ "a broken wine launcher, the kernel refuses the 32-bit loader" "$dir/broken:$PATH" \
  "$dir/refused" "$dir/answers" "none: Exec format error" "$dir/answers"

# A command named by hand is taken as it is, for both targets.
for arch in i686 x86_64; do
  out=$(OMBRIX_WINE=/opt/wine/bin/wine OMBRIX_WINE_LOADER32="$dir/refused" \
    bash "$root/scripts/wine_loader.sh" "$arch" 2>&1)
  [[ $out == /opt/wine/bin/wine ]] || fail "OMBRIX_WINE: $arch: got '$out'"
done

((status == 0)) && echo "wine_loader_selftest: all cases pass"
exit $status
