#!/usr/bin/env bash
# Builds the static Windows dependencies for the mingw-w64 cross builds:
#   windows_deps.sh [ARCH[:libs]...]   ARCH: i686, x86_64 (default: both)
# ARCH:libs builds only what the library links (OpenSSL, mbed TLS), for an
# arch whose test programs cannot run here; a later run without ":libs"
# adds GoogleTest.
# From Debian's own source packages (apt-get source; a deb-src entry for the
# archive already in use is added when missing, which needs root):
#   OpenSSL   libssl.a libcrypto.a
#   mbed TLS  libmbedcrypto.a (the library uses none of its TLS or X.509)
# and from /usr/src/googletest (libgtest-dev):
#   GoogleTest libgtest.a libgtest_main.a (no test uses GoogleMock)
# installed into <deps root>/<arch>/{include,lib}, each package's licence in
# <deps root>/<arch>/licenses/. Nothing prebuilt is downloaded.
#
# The deps root is $OMBRIX_WIN_DEPS, or build-windeps/ in the source tree.
# A package is built again only when its source version differs from the one
# in <deps root>/<arch>/stamps/<package>, so a second run costs seconds.
# Parallel jobs: $OMBRIX_WIN_DEPS_JOBS (default: nproc).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS=${OMBRIX_WIN_DEPS:-$ROOT/build-windeps}
JOBS=${OMBRIX_WIN_DEPS_JOBS:-$(nproc)}
SRC_CACHE=$DEPS/src
GTEST_SRC=/usr/src/googletest
SRC_LIST=/etc/apt/sources.list.d/ombrix-deb-src.sources

log() { echo "windows_deps: $*" >&2; }
die() { log "$*"; exit 1; }

# Is there any deb-src entry apt reads?
have_deb_src() {
  grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  grep -Eqs '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources && return 0
  return 1
}

# Adds deb-src twins of the deb entries (same URIs, suites, components and
# keys), so the sources match the binaries installed here.
enable_deb_src() {
  have_deb_src && return 0
  [[ $(id -u) -eq 0 ]] || die "no deb-src entry in apt's sources: run once as root, or add one"
  local tmp
  tmp=$(mktemp)
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    # deb822 stanzas: copy those whose Types holds "deb", as deb-src.
    awk '
      function flush() {
        if (n && is_deb) { for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; is_deb = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) is_deb = 1; lines[++n] = "Types: deb-src"; next }
      { lines[++n] = $0 }
      END { flush() }
    ' /etc/apt/sources.list.d/*.sources >"$tmp"
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list |
      sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' >"$tmp.list" || true
    [[ -s $tmp.list ]] && install -m 644 "$tmp.list" /etc/apt/sources.list.d/ombrix-deb-src.list
    rm -f "$tmp.list"
  fi
  [[ -s $tmp ]] && install -m 644 "$tmp" "$SRC_LIST"
  rm -f "$tmp"
  have_deb_src || die "found no deb entry to copy as deb-src"
  log "added deb-src entries; apt-get update"
  apt-get update -q >/dev/null
}

# The source indexes may not have been fetched yet (deb-src entry added by
# hand, or lists cleaned): update once when apt knows no openssl source.
ensure_source_index() {
  [[ -n $(source_versions openssl) ]] && return 0
  [[ $(id -u) -eq 0 ]] || die "apt has no source index: run 'apt-get update' as root"
  log "no source index yet; apt-get update"
  apt-get update -q >/dev/null
}

# source_versions PKG: the versions of source package PKG apt knows, newest
# first.
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u |
    sort -r -V
}

# fetch_source PKG VERSION: unpacks the source into the cache (once); prints
# the tree's path. Fails when the archive does not have that version.
fetch_source() {
  local pkg=$1 version=$2 dir=$SRC_CACHE/$1_$2 tree
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -q "$pkg=$version" >"$dir/fetch.log" 2>&1); then
      log "$pkg $version: apt-get source failed: $(grep -m1 '^E:' "$dir/fetch.log")"
      rm -rf "$dir"
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  [[ -n $tree ]] || { log "no source tree in $dir"; return 1; }
  printf '%s\n' "$tree"
}

# resolve_source PKG: sets SRC_VERSION, and SRC_TREE unless the built
# version is already that one (then SRC_TREE is empty). The newest version
# whose source the archive serves wins (a mirror may lack the newest one).
declare -A UNSERVED=()   # PKG=VERSION pairs the archive did not serve in this run
resolve_source() {
  local v
  SRC_VERSION='' SRC_TREE=''
  for v in $(source_versions "$1"); do
    [[ -n ${UNSERVED[$1=$v]:-} ]] && continue
    if stamp_ok "$1" "$v"; then SRC_VERSION=$v; return 0; fi
    if SRC_TREE=$(fetch_source "$1" "$v"); then SRC_VERSION=$v; return 0; fi
    UNSERVED[$1=$v]=1
    log "$1 $v: not served by the archive, trying the next older source"
  done
  die "$1: no source package to fetch (deb-src entry? apt-get update?)"
}

# A stamp holds the source version and the package's build options, so a
# change of either builds the package again.
stamp_text() { printf '%s' "$2${RECIPE[$1]:+ ${RECIPE[$1]}}"; }
stamp_ok() { [[ -f $PREFIX/stamps/$1 && $(cat "$PREFIX/stamps/$1") == "$(stamp_text "$1" "$2")" ]]; }
stamp() { mkdir -p "$PREFIX/stamps"; stamp_text "$1" "$2" >"$PREFIX/stamps/$1"; }

# licence PKG TREE FILE: the package's licence and Debian's copyright file.
licence() {
  mkdir -p "$PREFIX/licenses/$1"
  cp "$2/$3" "$PREFIX/licenses/$1/"
  [[ -f $2/debian/copyright ]] && cp "$2/debian/copyright" "$PREFIX/licenses/$1/debian-copyright"
  return 0
}

# OpenSSL's options. The configuration file is never read on its own and no
# engine can be loaded: its folder (/etc/ssl) means a folder on the current
# drive on Windows, where any local user may put a file naming a DLL to load.
#
# The rest leaves out what a TLS 1.2/1.3 client reading PEM certificates,
# CRLs and keys never reaches, so that less is compiled: protocols other than
# TLS (DTLS, SRTP, SRP, PSK key exchange, compression), certificate services
# (OCSP, CT, CMS, CMP with its CRMF, time stamps, RFC 3779), ciphers and digests no
# TLS cipher suite uses, binary-field curves, the legacy provider, the
# deprecated API (the library is built without it), console prompts (the
# library passes its own passphrase callback) and shared-object loading.
# DES stays: an encrypted PEM key commonly names DES-EDE3 in its header, and
# such a key is to be refused for want of a passphrase, not for an unknown
# cipher.
declare -A RECIPE=([openssl]="no-shared no-tests no-module no-engine no-autoload-config \
no-legacy no-deprecated no-dso no-ui-console no-dtls no-srtp no-srp no-psk no-comp no-ssl-trace \
no-ocsp no-ct no-cms no-cmp no-ts no-rfc3779 no-ec2m no-sm2 no-sm3 no-sm4 no-gost \
no-idea no-mdc2 no-md4 no-rc2 no-rc4 no-seed no-camellia no-aria no-bf no-cast no-whirlpool \
no-siphash no-scrypt")

build_openssl() {
  local version tree work target
  resolve_source openssl
  version=$SRC_VERSION tree=$SRC_TREE
  if [[ -z $tree ]]; then log "$ARCH openssl $version: up to date"; return 0; fi
  case $ARCH in
    i686) target=mingw ;;
    x86_64) target=mingw64 ;;
  esac
  # Debian's pic.patch makes the 32-bit x86 assembler reach its data through
  # the ELF GOT, which PE/COFF has not: take it out of this (Windows-only)
  # copy of the source. The 64-bit assembler is not touched by it.
  if [[ -f $tree/debian/patches/pic.patch && ! -f $tree/.windows-no-pic ]]; then
    (cd "$tree" && patch -s -R -p1 <debian/patches/pic.patch) ||
      die "openssl: could not take Debian's pic.patch out of $tree"
    touch "$tree/.windows-no-pic"
  fi
  work=$DEPS/work/$ARCH/openssl
  rm -rf "$work"; mkdir -p "$work"
  log "$ARCH openssl $version: building"
  local opts=(${RECIPE[openssl]} --prefix="$PREFIX" --libdir=lib --openssldir=/etc/ssl
              --cross-compile-prefix="$TRIPLE-")
  # Only the libraries are built (build_libs) and installed (install_dev):
  # no programs, no manuals (OpenSSL 3.0 has no "no-docs" option yet).
  (cd "$work" && CC=gcc-posix CXX=g++-posix AR=ar RANLIB=ranlib RC=windres \
      perl "$tree/Configure" "$target" "${opts[@]}" >configure.log &&
    make -j"$JOBS" build_libs >build.log 2>&1 &&
    make install_dev >install.log 2>&1) ||
    die "$ARCH openssl: build failed, see $work/*.log"
  licence openssl "$tree" LICENSE.txt
  rm -rf "$work"
  stamp openssl "$version"
}

# cmake_package PKG VERSION SOURCE OPTION...: configures SOURCE with this
# arch's toolchain and the options given, builds it, installs it into PREFIX.
# With PACKAGE_TARGET set, builds that target alone and leaves the install to
# the caller (the work folder is then $WORK, removed by the caller). On
# failure its logs stay in the work folder.
cmake_package() {
  local pkg=$1 version=$2 source=$3
  WORK=$DEPS/work/$ARCH/$1
  shift 3
  rm -rf "$WORK"; mkdir -p "$WORK"
  log "$ARCH $pkg $version: building"
  local build=(cmake --build "$WORK" -j"$JOBS")
  [[ -n ${PACKAGE_TARGET:-} ]] && build+=(--target "$PACKAGE_TARGET")
  (cmake -S "$source" -B "$WORK" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DOMBRIX_WIN_DEPS="$DEPS" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
      "$@" >"$WORK/configure.log" 2>&1 &&
    "${build[@]}" >"$WORK/build.log" 2>&1) ||
    die "$ARCH $pkg: build failed, see $WORK/*.log"
  [[ -n ${PACKAGE_TARGET:-} ]] && return 0
  cmake --install "$WORK" >"$WORK/install.log" 2>&1 || die "$ARCH $pkg: install failed, see $WORK/install.log"
  rm -rf "$WORK"
}

build_mbedtls() {
  local version tree
  resolve_source mbedtls
  version=$SRC_VERSION tree=$SRC_TREE
  if [[ -z $tree ]]; then log "$ARCH mbedtls $version: up to date"; return 0; fi
  # The library links mbedcrypto alone: its X.509 and TLS libraries are not
  # built, and the install (which wants all three) is done here: the
  # library and the headers, as mbed TLS installs them.
  PACKAGE_TARGET=mbedcrypto cmake_package mbedtls "$version" "$tree" \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DGEN_FILES=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
  local inc
  for inc in mbedtls psa; do
    [[ -d $tree/include/$inc ]] || continue
    mkdir -p "$PREFIX/include/$inc"
    install -m 644 "$tree/include/$inc"/*.h "$PREFIX/include/$inc/" ||
      die "$ARCH mbedtls: could not install the $inc headers"
  done
  install -m 644 "$WORK/library/libmbedcrypto.a" "$PREFIX/lib/" ||
    die "$ARCH mbedtls: no $WORK/library/libmbedcrypto.a"
  rm -rf "$WORK"
  licence mbedtls "$tree" LICENSE
  stamp mbedtls "$version"
}

build_googletest() {
  local version
  [[ -f $GTEST_SRC/CMakeLists.txt ]] || die "no $GTEST_SRC: install libgtest-dev"
  version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || dpkg-query -W -f='${Version}' libgtest-dev)
  if stamp_ok googletest "$version"; then log "$ARCH googletest $version: up to date"; return 0; fi
  cmake_package googletest "$version" "$GTEST_SRC" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  # The Debian package ships no LICENSE file; its copyright file holds the
  # BSD-3-Clause text.
  mkdir -p "$PREFIX/licenses/googletest"
  cp /usr/share/doc/googletest/copyright "$PREFIX/licenses/googletest/debian-copyright"
  stamp googletest "$version"
}

ARCHES=("$@")
((${#ARCHES[@]})) || ARCHES=(i686 x86_64)
for spec in "${ARCHES[@]}"; do
  case $spec in i686|x86_64|i686:libs|x86_64:libs) ;; *) die "unknown arch '$spec' (i686 or x86_64, optionally with :libs)" ;; esac
  ARCH=${spec%:libs}
  command -v "$ARCH-w64-mingw32-g++-posix" >/dev/null || die "no $ARCH-w64-mingw32-g++-posix (g++-mingw-w64-${ARCH/_/-}-posix)"
done
command -v dpkg-source >/dev/null || die "no dpkg-source (dpkg-dev)"
mkdir -p "$DEPS" "$SRC_CACHE"
enable_deb_src
ensure_source_index

for spec in "${ARCHES[@]}"; do
  ARCH=${spec%:libs}
  packages=(openssl mbedtls)
  [[ $spec == *:libs ]] || packages+=(googletest)
  TRIPLE=$ARCH-w64-mingw32
  PREFIX=$DEPS/$ARCH
  TOOLCHAIN=$ROOT/cmake/mingw-$ARCH.cmake
  mkdir -p "$PREFIX/include" "$PREFIX/lib" "$PREFIX/licenses"
  for pkg in "${packages[@]}"; do
    started=$SECONDS
    "build_$pkg"
    log "$ARCH $pkg: $((SECONDS - started))s"
  done
done
rmdir "$DEPS/work"/* "$DEPS/work" 2>/dev/null || true
