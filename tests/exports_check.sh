#!/usr/bin/env bash
# exports_check.sh LIBRARY LIST
# Fails unless the symbols LIBRARY defines for export are exactly the names in
# LIST (one a line, # comments): none missing, none extra, of any kind.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 2 ]] || { echo "usage: $0 LIBRARY LIST" >&2; exit 2; }
lib=$1 list=$2
nm=${NM:-nm}

symbols=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' | sort -u)
expected=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list" | sort)
status=0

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
