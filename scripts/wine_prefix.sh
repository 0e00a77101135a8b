#!/usr/bin/env bash
# Creates the Wine prefix the Windows test programs run in:
#   wine_prefix.sh DIR ARCH      ARCH: i686 or x86_64 (the programs' target)
# The prefix is a 64-bit one for both targets: Debian's wine (wine32 and
# wine64 installed, i386 architecture added) runs 32-bit programs in it
# through WoW64, which is where a 32-bit DLL lives on today's Windows. It is
# made with the Wine command scripts/wine_loader.sh picks for ARCH (the
# 64-bit loader itself where the machine runs no 32-bit programs).
# WINEARCH=win32 in the environment makes a 32-bit prefix instead (i686 only).
# Idempotent: an existing prefix made by the same Wine version is left as it
# is (DIR/.ombrix-wine holds its kind and version); a newer Wine updates it.
# Nothing is downloaded: Mono and Gecko are not installed (no test needs
# .NET or HTML), and menu entries are not written.
set -euo pipefail

(($# == 2)) || { echo "usage: $0 DIR i686|x86_64" >&2; exit 2; }
dir=$1 arch=$2
case $arch in i686|x86_64) ;; *) echo "wine_prefix: unknown arch '$arch'" >&2; exit 2 ;; esac

winearch=${WINEARCH:-win64}
if [[ $arch == x86_64 && $winearch == win32 ]]; then
  echo "wine_prefix: a win32 prefix cannot run x86_64 programs" >&2
  exit 2
fi
# The Wine that runs this target's programs here (scripts/wine_loader.sh);
# the prefix is made by the same one.
wine=$(bash "$(dirname "${BASH_SOURCE[0]}")/wine_loader.sh" "$arch") || {
  echo "wine_prefix: cannot make a prefix for $arch programs (apt-get install wine wine32 wine64)" >&2
  exit 1
}

version=$("$wine" --version 2>/dev/null || echo unknown)
stamp=$dir/.ombrix-wine
mkdir -p "$(dirname "$dir")"
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")

export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [[ -f $dir/system.reg && -f $stamp ]]; then
  { read -r arch_made; read -r made; } <"$stamp" || true
  if [[ $made == "$version" && $arch_made == "$winearch" ]]; then
    exit 0
  fi
  if [[ $arch_made != "$winearch" ]]; then
    echo "wine_prefix: $dir is a $arch_made prefix, $winearch wanted: remove it first" >&2
    exit 1
  fi
  echo "wine_prefix: updating $dir for $version"
  WINEARCH=$winearch "$wine" wineboot -u </dev/null >/dev/null 2>&1
else
  [[ -e $dir && ! -f $dir/system.reg ]] && rm -rf "$dir"   # a half-made prefix
  echo "wine_prefix: creating $dir ($winearch, $version)"
  WINEARCH=$winearch "$wine" wineboot -i </dev/null >/dev/null 2>&1
fi
# wineboot returns before the server has written the registry out.
wineserver -w
[[ -f $dir/system.reg ]] || { echo "wine_prefix: wineboot made no prefix in $dir" >&2; exit 1; }
printf '%s\n%s\n' "$winearch" "$version" >"$stamp"
