#!/bin/sh
# Generates the locales under which Wine reports the ANSI code pages that the
# code-page tests need, into the folder $1 (used as LOCPATH). Nothing is
# installed system-wide.
set -u
out=$1
mkdir -p "$out"
status=0
for spec in zh_CN:GBK:zh_CN.GBK en_US:CP1252:en_US.CP1252 ru_RU:CP1251:ru_RU.CP1251 ja_JP:SHIFT_JIS:ja_JP.SJIS; do
    input=${spec%%:*}
    rest=${spec#*:}
    charmap=${rest%%:*}
    name=${rest#*:}
    [ -f "$out/$name/LC_CTYPE" ] && continue
    # -c: a charmap that is not ASCII compatible only warns.
    localedef -c -i "$input" -f "$charmap" "$out/$name" 2>/dev/null
    if [ ! -f "$out/$name/LC_CTYPE" ]; then
        echo "cannot generate locale $name (are the locale sources in /usr/share/i18n installed?)" >&2
        status=1
    fi
done
exit $status
