#!/usr/bin/env bash
# exports_check.sh LIBRARY PREFIX LIST
# Fails unless every function LIBRARY defines for export begins with PREFIX
# and every name in LIST (one a line, # comments) is among them.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 3 ]] || { echo "usage: $0 LIBRARY PREFIX LIST" >&2; exit 2; }
lib=$1 prefix=$2 list=$3
nm=${NM:-nm}

symbols=$("$nm" -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" { sub(/@.*/, "", $3); print $3 }' | sort -u)
status=0

foreign=$(grep -v "^$prefix" <<<"$symbols" || true)
if [[ -n $foreign ]]; then
  echo "$lib exports functions without the $prefix prefix:" >&2
  sed 's/^/  /' <<<"$foreign" >&2
  status=1
fi

missing=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list" | sort -u | comm -23 - <(echo "$symbols"))
if [[ -n $missing ]]; then
  echo "$lib lacks functions listed in $list:" >&2
  sed 's/^/  /' <<<"$missing" >&2
  status=1
fi

if ((status == 0)); then
  echo "$lib: $(wc -l <<<"$symbols") functions, all $prefix*, none of $list missing"
fi
exit $status
