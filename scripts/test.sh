#!/usr/bin/env bash
# The project's test command. On a fresh Debian 12 machine (as root) it
# installs what is missing, then builds and tests in these build folders:
#   build/        RelWithDebInfo: the libraries and sample programs, the
#                 install and export checks and the quick test folders
#                 (OMBRIX_QUICK_TEST_DIRS of tests/CMakeLists.txt)
#   build-asan/   Debug with AddressSanitizer and UndefinedBehaviorSanitizer:
#                 the whole test suite
#   build-tsan/   Debug with ThreadSanitizer: the test sources that drive the
#                 library from several threads at once, running the tests
#                 whose names hold "Thread" and those of handles that
#                 outlive their environment
#   build-fuzz/   the message readers under libFuzzer for a set time
# The server tests start and stop a PostgreSQL cluster of their own per build
# folder (tests/server/pgserver.sh). After the Linux builds come the Windows
# ones, cross-compiled with mingw-w64, and their DLLs' export lists checked:
#   build-win32/  i686 (xalodb.dll)      build-win64/  x86_64 (ociodb.dll)
# on OpenSSL, mbed TLS and GoogleTest built for Windows from Debian's sources
# by scripts/windows_deps.sh into build-windeps/ (kept between runs;
# OMBRIX_WIN_DEPS names another folder). Under Wine they run the Windows
# suite of tests/windows and the sample programs (a road through each
# flavour), as far as this machine runs Wine (scripts/wine_loader.sh): a
# target whose programs cannot run here is built and its exports checked,
# and the summary says why its tests did not run.
# Variables:
#   OMBRIX_FULL=1          also the whole suite in build/ and the whole
#                          Windows suites (implies OMBRIX_WINDOWS_FULL=1)
#   OMBRIX_WINDOWS_FULL=1  the whole test suite in both Windows builds
#   OMBRIX_WINDOWS=0       leaves the Windows builds out
#   OMBRIX_FUZZ_SECONDS    how long the fuzzer runs (default 60)
#   OMBRIX_JOBS            parallel jobs (default: nproc)
# `bash scripts/test.sh --wine-plan` prints what the Windows steps would run
# under Wine here, and does nothing else.
# Exits non-zero when any step fails.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${OMBRIX_JOBS:-$(nproc)}
# Twice as many test processes as jobs: the server's tests wait on the server
# for part of their time.
TEST_JOBS=$((JOBS * 2))
FULL=${OMBRIX_FULL:-0}
WINDOWS_FULL=${OMBRIX_WINDOWS_FULL:-$FULL}
PACKAGES=(cmake g++ make libgtest-dev postgresql python3 libmbedtls-dev libssl-dev
          binutils pkg-config locales clang libclang-rt-14-dev
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32 wine64 dpkg-dev)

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
  # wine32 is an i386 package: the 32-bit Windows tests need it.
  if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || return 1
  fi
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# Every build here compiles line tables rather than full debug information,
# and the test sources without optimisation: a third to a half less compile
# time for the test sources, while the sanitizers', the watchdog's and Wine's
# stack traces keep their files and lines. The library keeps -O2 in the
# optimised builds. Each Linux test program precompiles GoogleTest's header.
COMPILE_FLAGS=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
               "-DOMBRIX_TEST_COMPILE_OPTIONS=-O0;-g1" -DOMBRIX_TEST_PCH=ON)

declare -a SUMMARY=()
declare -a CTEST=(ctest)
declare -a FAILED_TESTS=()
FAILED=0

# step NAME COMMAND...: runs a step, records its outcome and duration.
step() {
  local name=$1 start=$SECONDS rc
  shift
  echo
  echo "==> $name"
  "$@"
  rc=$?
  local took=$((SECONDS - start))
  if ((rc == 0)); then
    SUMMARY+=("ok      $name (${took}s)")
  else
    SUMMARY+=("FAILED  $name (${took}s, exit $rc)")
    FAILED=1
  fi
  return $rc
}

# build_and_test DIR CMAKE_ARGS... : configure, build, ctest; later steps are
# skipped when an earlier one fails.
build_and_test() {
  local dir=$1
  shift
  step "configure $dir" cmake -S "$ROOT" -B "$ROOT/$dir" "$@" &&
    step "build $dir" cmake --build "$ROOT/$dir" -j"$JOBS" &&
    step "test $dir" run_tests "$dir"
}

# failure_lines LOG TEST: the first lines of TEST's failures in ctest's log
# (the failed cases of a shard, the assertion and what it saw, a sanitizer's
# report, or the stacks of a hung case that the watchdog printed), so the
# summary says why as well as what. A case that never finished (a crash, an
# abort, the watchdog) is named last: its shard's output ends inside it.
failure_lines() {
  awk -v name="$2" '
    function finish() { if (!done++ && running != "") print running " (did not finish)"; exit }
    index($0, " Testing: " name) && substr($0, index($0, " Testing: ") + 10) == name { inside = 1; next }
    !inside { next }
    / Testing: / { finish() }
    /^\[ RUN      \] / { running = $0 }
    /^\[       OK \] |^\[  SKIPPED \] / { running = "" }
    /^\[  FAILED  \] .*\([0-9]+ ms\)$/ { running = ""; if (++failed <= 40) print; next }
    shown >= 80 { next }
    /: Failure$/ || /(ERROR|WARNING): [A-Za-z]*Sanitizer/ || /SUMMARY: [A-Za-z]*Sanitizer/ || /runtime error:/ || /Timeout/ { left = 10 }
    /^watchdog: the test is still running/ { print; stacks = 1; next }
    stacks && (/^Thread / || /^#[0-9]+ /) { print; ++shown; next }
    left > 0 && details < 30 { print; left--; ++details; ++shown }
    END { if (inside) finish() }
  ' "$1" 2>/dev/null
}

# run_tests DIR [CTEST_ARGS...]: ctest in DIR (a filter that selects no test
# fails the step); the names of failed tests go
# into the summary, which is the part of a long log most likely to be seen.
run_tests() {
  local dir=$1 rc
  shift
  rm -f "$ROOT/$dir/Testing/Temporary/LastTestsFailed.log"
  "${CTEST[@]}" --test-dir "$ROOT/$dir" --output-on-failure --no-tests=error -j"$TEST_JOBS" "$@"
  rc=$?
  if ((rc != 0)) && [[ -f "$ROOT/$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
    while IFS= read -r line; do
      FAILED_TESTS+=("$dir: ${line#*:}")
      while IFS= read -r why; do
        FAILED_TESTS+=("    $why")
      done < <(failure_lines "$ROOT/$dir/Testing/Temporary/LastTest.log" "${line#*:}")
    done <"$ROOT/$dir/Testing/Temporary/LastTestsFailed.log"
  fi
  return $rc
}

# wine_plan: which Wine runs each Windows target's programs here
# (scripts/wine_loader.sh), in WINE[arch], or why none does, in NO_WINE[arch].
declare -A WINE=() NO_WINE=()
wine_plan() {
  local arch out
  for arch in i686 x86_64; do
    if out=$(bash "$ROOT/scripts/wine_loader.sh" "$arch" 2>&1); then
      WINE[$arch]=$out
    else
      NO_WINE[$arch]=$out
    fi
  done
}

if [[ ${1:-} == --wine-plan ]]; then
  wine_plan
  for arch in i686 x86_64; do
    if [[ -n ${WINE[$arch]:-} ]]; then
      echo "$arch: tests run with ${WINE[$arch]}"
    else
      echo "$arch: tests not run: ${NO_WINE[$arch]}"
    fi
  done
  exit 0
fi

# test.sh --failure-lines LOG TEST: what the summary would say of TEST's
# failure in the ctest log LOG.
if [[ ${1:-} == --failure-lines ]]; then
  failure_lines "$2" "$3"
  exit 0
fi

started=$SECONDS
step "install packages" install_missing || { printf '%s\n' "${SUMMARY[@]}"; exit 1; }

# The optimised build: what is installed and shipped, the sample programs,
# and the quick test folders (all of them with OMBRIX_FULL=1).
if [[ $FULL == 1 ]]; then
  build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMPILE_FLAGS[@]}" -DOMBRIX_TEST_SET=all
else
  build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMPILE_FLAGS[@]}" -DOMBRIX_TEST_SET=quick
fi

# The whole suite, once, where memory errors and undefined behaviour are
# caught.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug "${COMPILE_FLAGS[@]}" -DOMBRIX_SANITIZE=ON \
    -DOMBRIX_TEST_SET=all

# The tests that run the library on several threads at once, under
# ThreadSanitizer: any data race report fails them. A test that drives the
# library from a second thread carries "Thread" in its name; only the source
# files holding such tests are compiled.
tsan_threads() {
  step "configure build-tsan" cmake -S "$ROOT" -B "$ROOT/build-tsan" \
      -DCMAKE_BUILD_TYPE=Debug "${COMPILE_FLAGS[@]}" -DOMBRIX_TSAN=ON -DOMBRIX_TESTS=ON -DOMBRIX_TEST_SET=threads \
      -DOMBRIX_EXAMPLES=OFF &&
    step "build build-tsan" cmake --build "$ROOT/build-tsan" -j"$JOBS" &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      step "test build-tsan (thread tests)" \
      run_tests build-tsan -L cases
}
tsan_threads

# The message readers under libFuzzer (clang), from a seed corpus of real
# server messages, with a fixed seed, for a set time. The fuzzer keeps one
# core busy: it runs beside the Windows builds, its output in
# build-fuzz/fuzz.log (shown when it fails).
build_fuzzer() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DOMBRIX_FUZZ=ON \
      -DOMBRIX_TESTS=OFF -DOMBRIX_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMPILE_FLAGS[@]}" &&
    cmake --build "$ROOT/build-fuzz" -j"$JOBS" --target message_fuzzer
}
run_fuzzer() {
  local corpus rc
  corpus=$(mktemp -d)
  cp "$ROOT"/tests/fuzz/corpus/* "$corpus"/
  # Undefined behaviour stops the fuzzer as a crash would.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$ROOT/build-fuzz/message_fuzzer" -seed=1 -max_total_time="${OMBRIX_FUZZ_SECONDS:-60}" "$corpus"
  rc=$?
  rm -rf "$corpus"
  return $rc
}
FUZZ_PID=
if step "build fuzzer" build_fuzzer; then
  echo
  echo "==> fuzz message readers (beside the Windows builds; build-fuzz/fuzz.log)"
  rm -f "$ROOT/build-fuzz/fuzz.took"
  (
    started=$SECONDS
    run_fuzzer
    rc=$?
    echo $((SECONDS - started)) >"$ROOT/build-fuzz/fuzz.took"
    exit $rc
  ) >"$ROOT/build-fuzz/fuzz.log" 2>&1 &
  FUZZ_PID=$!
fi

# The Windows builds. Their dependencies first (built once, then kept).
# wine_tests DIR WINE: DIR's tests under Wine, in DIR/wineprefix, with the
# wine server and its services started beforehand, their output away from
# ctest's (a service holding ctest's pipe keeps ctest waiting; a server
# started per test program costs seconds each). A stray Windows process
# cannot hold the run past the time limit.
wine_tests() {
  local dir=$1 wine=$2 rc
  local -x WINEPREFIX=$ROOT/$dir/wineprefix WINEDEBUG=-all
  local -a CTEST=(timeout -k 30 "${OMBRIX_WINE_TEST_LIMIT:-2400}" ctest --timeout 600)
  (wineserver -p && "$wine" cmd /c exit) </dev/null >/dev/null 2>&1
  run_tests "$dir"
  rc=$?
  wineserver -k </dev/null >/dev/null 2>&1
  return $rc
}

# windows_build_and_test DIR ARCH: the build; under Wine when this machine
# runs ARCH's programs, else the DLLs alone and their export checks.
windows_build_and_test() {
  local dir=$1 arch=$2 set=quick
  [[ $WINDOWS_FULL == 1 ]] && set=all
  local wine=${WINE[$arch]:-}
  [[ -z $wine ]] && set=exports
  local -a args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMPILE_FLAGS[@]}"
                 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake"
                 -DOMBRIX_WIN_DEPS="$WIN_DEPS" -DOMBRIX_TEST_SET=$set)
  [[ -n $wine ]] && args+=(-DOMBRIX_WINE="$wine")
  step "configure $dir" cmake -S "$ROOT" -B "$ROOT/$dir" "${args[@]}" || return 1
  if [[ -z $wine ]]; then
    step "build $dir (DLLs)" cmake --build "$ROOT/$dir" -j"$JOBS" --target xalodb ociodb &&
      step "exports $dir" run_tests "$dir" -R '^exports_'
    SUMMARY+=("skipped test $dir (wine): ${NO_WINE[$arch]}")
    return 0
  fi
  step "build $dir" cmake --build "$ROOT/$dir" -j"$JOBS" &&
    step "wine prefix $dir" env OMBRIX_WINE="$wine" "$ROOT/scripts/wine_prefix.sh" "$ROOT/$dir/wineprefix" "$arch" &&
    step "test $dir (wine, $set)" wine_tests "$dir" "$wine"
}

windows_builds() {
  if [[ ${OMBRIX_WINDOWS:-1} == 0 ]]; then
    SUMMARY+=("skipped windows builds (OMBRIX_WINDOWS=0)")
    return 0
  fi
  WIN_DEPS=${OMBRIX_WIN_DEPS:-$ROOT/build-windeps}
  # GoogleTest only for a target whose tests run here.
  wine_plan
  local -a targets=() arch
  for arch in i686 x86_64; do
    if [[ -n ${WINE[$arch]:-} ]]; then targets+=("$arch"); else targets+=("$arch:libs"); fi
  done
  OMBRIX_WIN_DEPS=$WIN_DEPS OMBRIX_WIN_DEPS_JOBS=$JOBS \
    step "windows deps" "$ROOT/scripts/windows_deps.sh" "${targets[@]}" || return 1
  windows_build_and_test build-win32 i686
  windows_build_and_test build-win64 x86_64
}
windows_builds

if [[ -n $FUZZ_PID ]]; then
  wait "$FUZZ_PID"
  rc=$?
  took=$(cat "$ROOT/build-fuzz/fuzz.took" 2>/dev/null || echo '?')
  if ((rc == 0)); then
    SUMMARY+=("ok      fuzz message readers (${took}s, beside the Windows builds)")
  else
    echo
    echo "==> fuzz message readers failed (exit $rc); the end of build-fuzz/fuzz.log:"
    tail -n 150 "$ROOT/build-fuzz/fuzz.log"
    SUMMARY+=("FAILED  fuzz message readers (${took}s, exit $rc; build-fuzz/fuzz.log)")
    FAILED=1
  fi
fi

echo
echo "==================== summary ($((SECONDS - started))s, $(nproc) cores, load at end: $(cut -d' ' -f1-3 /proc/loadavg)) ===================="
printf '%s\n' "${SUMMARY[@]}"
if ((${#FAILED_TESTS[@]})); then
  echo "failed tests:"
  printf '  %s\n' "${FAILED_TESTS[@]}"
fi
if ((FAILED)); then
  echo "RESULT: FAILED"
  exit 1
fi
echo "RESULT: all passed"
