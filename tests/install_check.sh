#!/usr/bin/env bash
# install_check.sh BUILD_DIR CC [CFLAGS...]
# Installs the build into a temporary prefix with cmake --install, checks the
# shared libraries' SONAME and links there, then builds a small C program
# against each flavour the way an application would, with
# `pkg-config --cflags --libs` on the installed .pc file, and runs it.
# CFLAGS are added to the compile (the sanitizer flags of the build, whose
# runtime must come first in a program that loads the libraries).
set -euo pipefail

BUILD=$1
CC=$2
shift 2
EXTRA=("$@")
PKG_CONFIG=${PKG_CONFIG:-pkg-config}
CMAKE=${CMAKE:-cmake}

PREFIX=$(mktemp -d /tmp/ombrix-install.XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT

fail() {
  echo "install_check: $*" >&2
  exit 1
}

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >/dev/null

PCDIR=$(dirname "$(find "$PREFIX" -name xalodb.pc -print -quit)")
[[ -f $PCDIR/xalodb.pc && -f $PCDIR/ociodb.pc ]] || fail "no xalodb.pc / ociodb.pc under $PREFIX"
export PKG_CONFIG_PATH=$PCDIR
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

for flavour in xalodb ociodb; do
  libdir=$("$PKG_CONFIG" --variable=libdir "$flavour")
  includedir=$("$PKG_CONFIG" --variable=includedir "$flavour")
  # The .pc file names the installed tree, not the build's configured prefix.
  [[ $(realpath "$libdir") == "$PREFIX"/* ]] || fail "$flavour.pc: libdir $libdir is outside $PREFIX"
  [[ $(realpath "$includedir") == "$PREFIX"/* ]] || fail "$flavour.pc: includedir outside $PREFIX"
  version=$("$PKG_CONFIG" --modversion "$flavour")
  major=${version%%.*}
  # lib.so -> lib.so.MAJOR -> lib.so.VERSION, the SONAME the major one.
  real=$libdir/lib$flavour.so.$version
  [[ -f $real && ! -L $real ]] || fail "missing $real"
  [[ $(readlink "$libdir/lib$flavour.so.$major") == "lib$flavour.so.$version" ]] ||
    fail "lib$flavour.so.$major does not link to lib$flavour.so.$version"
  [[ $(readlink "$libdir/lib$flavour.so") == "lib$flavour.so.$major" ]] ||
    fail "lib$flavour.so does not link to lib$flavour.so.$major"
  soname=$(LC_ALL=C readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [[ $soname == "lib$flavour.so.$major" ]] || fail "lib$flavour SONAME is '$soname'"
done
for h in xal.h ociodb.h; do
  [[ -f $("$PKG_CONFIG" --variable=includedir ociodb)/$h ]] || fail "$h not installed"
done

cat >"$PREFIX/xal_check.c" <<'C'
#include <stdio.h>
#include <xal.h>

int main(void)
{
    XALEnv *envhp = NULL;
    XALError *errhp = NULL;
    if (XALEnvCreate(&envhp, XAL_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL) != XAL_SUCCESS) return 1;
    if (XALHandleAlloc(envhp, (void **)&errhp, XAL_HTYPE_ERROR, 0, NULL) != XAL_SUCCESS) return 2;
    if (XALHandleFree(errhp, XAL_HTYPE_ERROR) != XAL_SUCCESS) return 3;
    if (XALHandleFree(envhp, XAL_HTYPE_ENV) != XAL_SUCCESS) return 4;
    puts("xalodb: environment and error handle made and freed");
    return 0;
}
C
cat >"$PREFIX/oci_check.c" <<'C'
#include <stdio.h>
#include <ociodb.h>

int main(void)
{
    OCIEnv *envhp = NULL;
    OCIError *errhp = NULL;
    if (OCIEnvCreate(&envhp, OCI_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL) != OCI_SUCCESS) return 1;
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) return 2;
    sword v[5] = {-1, -1, -1, -1, -1};
    Lda_Def lda;
    OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
    if (v[0] != 8 || v[1] != 0 || v[2] != 0 || v[3] != 0 || v[4] != 0) return 5;
    /* Unsupported calls, through their declarations: they fail and change nothing. */
    if (OCIPing(NULL, errhp, OCI_DEFAULT) != -1) return 6;
    lda.rc = 7;
    if (ocon(&lda) != -1 || lda.rc != 7) return 7;
    if (OCIHandleFree(errhp, OCI_HTYPE_ERROR) != OCI_SUCCESS) return 3;
    if (OCIHandleFree(envhp, OCI_HTYPE_ENV) != OCI_SUCCESS) return 4;
    puts("ociodb: environment and error handle made and freed, version 8.0.0.0.0");
    return 0;
}
C

for pair in xalodb:xal_check ociodb:oci_check; do
  flavour=${pair%%:*}
  prog=${pair#*:}
  # The installed headers compile cleanly, pedantic, in C99, C11 and C++.
  # shellcheck disable=SC2046
  for std in c99 c11; do
    "$CC" -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only "$PREFIX/$prog.c" \
      $("$PKG_CONFIG" --cflags "$flavour") || fail "$prog.c is not clean in $std against $flavour"
  done
  if [[ -n ${CXX:-} ]]; then
    # shellcheck disable=SC2046
    "$CXX" -x c++ -std=c++17 -Wall -Wextra -pedantic -Werror -fsyntax-only "$PREFIX/$prog.c" \
      $("$PKG_CONFIG" --cflags "$flavour") || fail "$prog.c is not clean as C++ against $flavour"
  fi
  # shellcheck disable=SC2046
  "$CC" -std=c99 -Wall -Wextra -Werror "${EXTRA[@]}" -o "$PREFIX/$prog" "$PREFIX/$prog.c" \
    $("$PKG_CONFIG" --cflags --libs "$flavour") || fail "$prog does not build against the installed $flavour"
  # The program loads the installed copy (found by its SONAME), not the build's.
  libdir=$("$PKG_CONFIG" --variable=libdir "$flavour")
  major=$("$PKG_CONFIG" --modversion "$flavour")
  major=${major%%.*}
  loaded=$(LD_LIBRARY_PATH=$libdir ldd "$PREFIX/$prog" | awk -v n="lib$flavour.so.$major" '$1 == n { print $3 }')
  [[ $(realpath "$loaded") == "$(realpath "$libdir")"/* ]] || fail "$prog loads '$loaded', not the installed copy"
  LD_LIBRARY_PATH=$libdir "$PREFIX/$prog" || fail "$prog failed (exit $?)"
done
echo "install_check: both flavours install, build with pkg-config and run"
