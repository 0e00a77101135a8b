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
# The stand-in objdump prints the file it is given as the export part of
# "objdump -p" does.
cat >"$dir/objdump" <<'SH'
#!/usr/bin/env bash
for a; do case $a in -*) ;; *) cat "$a" ;; esac; done
SH
chmod +x "$dir/objdump"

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

# checkdll NAME WANT(pass|fail) OBJDUMP-OUTPUT LIST [COUNT]
checkdll() {
  local name=$1 want=$2 table=$3 list=$4
  shift 4
  printf '%b' "$table" >"$dir/lib.dll"
  printf '%b' "$list" >"$dir/list.txt"
  local got=pass
  OBJDUMP=$dir/objdump bash "$here/exports_check.sh" "$dir/lib.dll" "$dir/list.txt" "$@" >/dev/null 2>&1 || got=fail
  if [[ $got != "$want" ]]; then
    echo "exports_check_selftest: DLL $name: expected $want, got $got" >&2
    status=1
  fi
}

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
