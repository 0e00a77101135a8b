#!/usr/bin/env bash
# exports_check.sh LIBRARY LIST [COUNT]
# Fails unless the symbols LIBRARY defines for export are exactly the names in
# LIST (one a line, # comments): none missing, none extra, of any kind. A
# shared object's exports are its defined dynamic symbols (nm, or $NM); a
# Windows DLL's are the names of its export table (objdump -p, or $OBJDUMP,
# of the mingw-w64 binutils). LIST
# holds its names to the counts it states: a heading comment ending in "(N)"
# is followed by exactly N names, and with COUNT the list names COUNT in all,
# so a name dropped from both the list and the library does not go unseen.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 2 || $# -eq 3 ]] || { echo "usage: $0 LIBRARY LIST [COUNT]" >&2; exit 2; }
lib=$1 list=$2 count=${3:-}
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}

if [[ ${lib,,} == *.dll ]]; then
  # The name table follows its heading, one "[ordinal] name" line an export,
  # up to the first line of another shape.
  table=$("$objdump" -p "$lib")
  grep -q '^\[Ordinal/Name Pointer\] Table' <<<"$table" || { echo "$lib: no export table" >&2; exit 1; }
  symbols=$(awk '
    /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+[^[:space:]]+[[:space:]]*$/ { print $NF; next }
    inside { inside = 0 }' <<<"$table" | sort -u)
else
  symbols=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' | sort -u)
fi
expected=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list" | sort)
status=0

if [[ -n $count ]] && (($(grep -c . <<<"$expected") != count)); then
  echo "$list names $(grep -c . <<<"$expected") functions, not $count" >&2
  status=1
fi

# Every "(N)" heading against the names that follow it, up to the next comment.
short=$(awk '
  function close_group() { if (heading != "" && n != want) printf "  %s: %d names\n", heading, n }
  /^#/ { close_group(); heading = ""; if (match($0, /\(([0-9]+)\)[[:space:]]*$/)) {
           heading = $0; want = substr($0, RSTART + 1, RLENGTH - 2) + 0; n = 0 }
         next }
  { sub(/#.*/, ""); gsub(/[[:space:]]/, ""); if ($0 != "") n++ }
  END { close_group() }' "$list")
if [[ -n $short ]]; then
  echo "$list does not hold its groups to the counts their headings state:" >&2
  echo "$short" >&2
  status=1
fi

duplicates=$(uniq -d <<<"$expected")
if [[ -n $duplicates ]]; then
  echo "$list names some functions twice:" >&2
  sed 's/^/  /' <<<"$duplicates" >&2
  status=1
fi

extra=$(comm -13 <(uniq <<<"$expected") <(echo "$symbols"))
if [[ -n $extra ]]; then
  echo "$lib exports symbols not listed in $list:" >&2
  sed 's/^/  /' <<<"$extra" >&2
  status=1
fi

missing=$(comm -23 <(uniq <<<"$expected") <(echo "$symbols"))
if [[ -n $missing ]]; then
  echo "$lib lacks functions listed in $list:" >&2
  sed 's/^/  /' <<<"$missing" >&2
  status=1
fi

if ((status == 0)); then
  echo "$lib: exports exactly the $(wc -l <<<"$symbols") names of $list"
fi
exit $status
