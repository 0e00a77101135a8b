#!/usr/bin/env bash
# Runs a Windows program under Wine: wine_run.sh WINE PROGRAM [ARGS...]
# On a loaded machine Wine now and then fails to start a program at all
# (its start-up prints "ShellExecuteEx" and the program never runs): the
# program is then started again, up to three times in all. A program that did
# start is never run twice; its output and exit status are passed on as they
# are.
set -u

wine=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX") || exec "$wine" "$@"
trap 'rm -f "$log"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # Started: anything but Wine's own start-up failure, alone.
  if ((rc == 0)) || ! grep -aq 'ShellExecuteEx' "$log" || (($(wc -l <"$log") > 2)); then
    exit "$rc"
  fi
  echo "wine_run: Wine did not start $1 (attempt $attempt), starting it again" >&2
  sleep "$attempt"
done
exit "$rc"
