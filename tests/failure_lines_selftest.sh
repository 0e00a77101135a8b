#!/usr/bin/env bash
# failure_lines_selftest.sh
# What the test command's summary says of a failed shard (scripts/test.sh
# --failure-lines), against a made-up ctest log: every failed case of the
# shard, however many lines their failures take, and the case its process
# ended in when it crashed.
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dir=$(mktemp -d /tmp/ombrix-failure-lines.XXXXXX)
trap 'rm -rf "$dir"' EXIT

{
  echo "1/2 Testing: ombrix_wire_tests/1of2"
  echo "Output:"
  echo "----------------------------------------------------------"
  for n in 1 2 3 4 5 6; do
    echo "[ RUN      ] Suite.Case$n"
    for line in 1 2 3; do
      echo "/src/a.cpp:$n$line: Failure"
      printf 'Expected equality of these values:\n  got\n    Which is: 1\n  2\n'
    done
    echo "[  FAILED  ] Suite.Case$n ($n ms)"
  done
  echo "[ RUN      ] Pre/P.Fails/v1"
  echo "[  FAILED  ] Pre/P.Fails/v1, where GetParam() = 1 (0 ms)"
  echo "[ RUN      ] Suite.Passes"
  echo "[       OK ] Suite.Passes (0 ms)"
  echo "[ RUN      ] Suite.Crashes"
  echo "ombrix_wire_tests: /src/b.cpp:5: void f(): Assertion \`p' failed."
  echo "<end of output>"
  echo "Test Failed."
  echo "2/2 Testing: ombrix_wire_tests/2of2"
  echo "[ RUN      ] Other.Case"
} >"$dir/LastTest.log"

out=$(bash "$root/scripts/test.sh" --failure-lines "$dir/LastTest.log" ombrix_wire_tests/1of2)
failed=0
expect() {
  if ! grep -qxF -- "$1" <<<"$out"; then
    echo "missing: $1"
    failed=1
  fi
}
for n in 1 2 3 4 5 6; do expect "[  FAILED  ] Suite.Case$n ($n ms)"; done
expect "[  FAILED  ] Pre/P.Fails/v1, where GetParam() = 1 (0 ms)"
expect "[ RUN      ] Suite.Crashes (did not finish)"
if grep -q "Passes\|Other" <<<"$out"; then
  echo "names a case that passed or belongs to another shard"
  failed=1
fi
((failed)) && printf '%s\n' "--- what it said:" "$out"
exit $failed
