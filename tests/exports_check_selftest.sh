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

# The stand-in tool prints the file it is given: one symbol a line where it
# stands in for nm, the export part of "objdump -p" where for objdump.
cat >"$dir/dump" <<'SH'
#!/usr/bin/env bash
for a; do case $a in -*) ;; *) cat "$a" ;; esac; done
SH
chmod +x "$dir/dump"

status=0
# expect TOOL FILE NAME WANT(pass|fail) CONTENTS LIST [COUNT]: the stand-in
# serves as TOOL (NM or OBJDUMP) for the made-up library FILE holding CONTENTS.
expect() {
  local tool=$1 file=$2 name=$3 want=$4 contents=$5 list=$6
  shift 6
  printf '%b' "$contents" >"$dir/$file"
  printf '%b' "$list" >"$dir/list.txt"
  local got=pass
  env "$tool=$dir/dump" bash "$here/exports_check.sh" "$dir/$file" "$dir/list.txt" "$@" >/dev/null 2>&1 || got=fail
  if [[ $got != "$want" ]]; then
    echo "exports_check_selftest: $file: $name: expected $want, got $got" >&2
    status=1
  fi
}
# check NAME WANT(pass|fail) NM-OUTPUT LIST [COUNT]
check() { expect NM lib.so "$@"; }
# checkdll NAME WANT(pass|fail) OBJDUMP-OUTPUT LIST [COUNT]
checkdll() { expect OBJDUMP lib.dll "$@"; }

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

head='The Export Tables (interpreted .edata section contents)\n\nExport Flags\t\t\t0\n'
addr='Export Address Table -- Ordinal Base 1\n\t[   0] +base[   1] 1010 Export RVA\n\n'
names='[Ordinal/Name Pointer] Table\n\t[   0] OCIA\n\t[   1] OCIB\n\t[   2] ocon\n'
tail='\nThe Function Table (interpreted .pdata section contents)\n'
checkdll "exact match" pass "$head$addr$names$tail" "$list" 3
checkdll "a name not listed" fail "$head$addr$names\t[   3] XALA\n$tail" "$list" 3
checkdll "a listed name not exported" fail \
  "$head$addr[Ordinal/Name Pointer] Table\n\t[   0] OCIA\n\t[   1] ocon\n$tail" "$list" 3
checkdll "no export table at all" fail "$head$tail" "$list" 3
checkdll "lines after the table are not exports" pass "$head$addr$names\n\t[   9] stray\n" "$list" 3

((status == 0)) && echo "exports_check_selftest: every case answered as expected"
exit $status
