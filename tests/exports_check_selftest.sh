#!/usr/bin/env bash
# exports_check_selftest.sh
# exports_check.sh against made-up libraries (a stand-in nm prints their
# dynamic symbols): it passes an exact match only, whichever way the library
# and the list differ, and holds the list to the counts it states.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/ombrix-exports.XXXXXX)
trap 'rm -rf "$dir"' EXIT

# The stand-in nm prints the file it is given, one symbol a line.
cat >"$dir/nm" <<'SH'
#!/usr/bin/env bash
for a; do case $a in -*) ;; *) cat "$a" ;; esac; done
SH
chmod +x "$dir/nm"

status=0
# check NAME WANT(pass|fail) SYMBOLS LIST [COUNT]
check() {
  local name=$1 want=$2 symbols=$3 list=$4
  shift 4
  printf '%b' "$symbols" >"$dir/lib.so"
  printf '%b' "$list" >"$dir/list.txt"
  local got=pass
  NM=$dir/nm bash "$here/exports_check.sh" "$dir/lib.so" "$dir/list.txt" "$@" >/dev/null 2>&1 || got=fail
  if [[ $got != "$want" ]]; then
    echo "exports_check_selftest: $name: expected $want, got $got" >&2
    status=1
  fi
}

lib='0000000000001000 T OCIA\n0000000000001010 T OCIB\n0000000000001020 T ocon\n'
list='# Forwarders (2)\nOCIA\nOCIB\n# Legacy (1)\nocon\n'
check "exact match" pass "$lib" "$list" 3
check "exact match, versioned names" pass \
  '0000000000001000 T OCIA@@V1\n0000000000001010 T OCIB@@V1\n0000000000001020 T ocon@@V1\n' "$list" 3
check "a symbol not listed" fail "${lib}0000000000002000 T XALA\n" "$list" 3
check "a data symbol not listed" fail "${lib}0000000000003000 B counter\n" "$list" 3
check "a listed name not exported" fail '0000000000001000 T OCIA\n0000000000001020 T ocon\n' "$list" 3
check "a name listed twice" fail "$lib" '# Forwarders (2)\nOCIA\nOCIB\nOCIB\n# Legacy (1)\nocon\n' 3
check "undefined symbols are not exports" pass "$lib"'                 U malloc\n' "$list" 3
# The list and the library lacking the same name still match each other, but
# not the counts the list states or the total asked for.
check "list short of its total" fail '0000000000001000 T OCIA\n0000000000001020 T ocon\n' \
  '# Forwarders\nOCIA\n# Legacy\nocon\n' 3
check "group short of its heading" fail '0000000000001000 T OCIA\n0000000000001020 T ocon\n' \
  '# Forwarders (2)\nOCIA\n# Legacy (1)\nocon\n'

((status == 0)) && echo "exports_check_selftest: every case answered as expected"
exit $status
