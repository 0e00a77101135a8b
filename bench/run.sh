#!/usr/bin/env bash
# Builds the fetch benchmark, starts a throw-away server, loads the 1M-row
# table, runs the benchmark once and stops the server. Run by hand, as root
# (the server runs as postgres). Extra arguments go to fetch_bench
# (--rows N --reps N --fetch N --rowset N --executes N --lob-rows N
# --lob-mib N --logons N --groups LIST --peer front|relay); `--groups tls,compress`
# gives the transport figures (TLS against libpq's, compressed framing
# through the front). With `--peer relay` the compress roads go instead
# through the native compressing relay (compress_relay), which runs in front
# of the server itself and is stopped with it.
#
#   bench/run.sh [fetch_bench arguments]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-bench
ROWS=1000000
PEER=front
for ((i = 1; i <= $#; i++)); do
  j=$((i + 1))
  if [[ ${!i} == --rows ]]; then ROWS=${!j}; fi
  if [[ ${!i} == --peer ]]; then PEER=${!j}; fi
done
[[ $ROWS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --rows takes a positive number" >&2; exit 2; }

# shellcheck source=bench/server.sh
source "$ROOT/bench/server.sh"
bench_build run.sh fetch_bench
if [[ $PEER == relay ]]; then bench_build run.sh compress_relay; fi
bench_start_server ombrix-bench

# The table, loaded, vacuumed (hint bits set, so no road pays for them) and
# read once so that it sits in the server's cache for every road alike.
bench_psql "$OMBRIX_TEST_USER_MD5" "$OMBRIX_TEST_PASSWORD_MD5" -v rows="$ROWS" <<'SQL'
CREATE TABLE bench_rows (
  id bigint, n int, amount numeric(12,2), ratio float8, label text,
  code varchar(32), day date, at timestamp, flag bool);
INSERT INTO bench_rows
SELECT g, ((g::bigint * 7919) % 1000003)::int, ((g * 31) % 100000000) / 100.0, g / 7.0,
       'label number ' || g, 'C-' || (g % 9973),
       date '2000-01-01' + (g % 10000),
       timestamp '2000-01-01 00:00:00' + g * interval '1 second' + (g % 1000) * interval '1 millisecond',
       g % 3 = 0
FROM generate_series(1, :rows) g;
CREATE UNIQUE INDEX bench_rows_id ON bench_rows (id);
VACUUM (FREEZE, ANALYZE) bench_rows;
SELECT count(*) FROM bench_rows \g /dev/null
SQL

# The large-object roads go through the server front: the library announces
# the server's own BLOB type id for their parameter, which the front maps to
# the fixture's type. Both peers of that group use it.
bench_psql "$OMBRIX_TEST_USER_MD5" "$OMBRIX_TEST_PASSWORD_MD5" \
  -c 'CREATE TABLE bench_lobs (id int, b blob)' -c 'CREATE TABLE bench_big (id int, "B" blob, "C" clob)'
bench_start_front

# The compressed roads and their uncompressed peer connect with the
# application name bench-compress: its profile lets the front answer the
# compression request, and records nothing (a record of every row would cost
# the front more than relaying it).
echo '{"compress": true, "record": false}' >"$OMBRIX_FRONT_PROFILES/bench-compress.json.tmp"
mv "$OMBRIX_FRONT_PROFILES/bench-compress.json.tmp" "$OMBRIX_FRONT_PROFILES/bench-compress.json"

# The relay straight in front of the server: it announces the server's
# version as the front does (PostgreSQL's own would keep the library from
# asking for compression) and answers the compression request itself.
if [[ $PEER == relay ]]; then
  OMBRIX_RELAY_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$BUILD/bench/compress_relay" --listen "$OMBRIX_RELAY_PORT" --server "127.0.0.1:$OMBRIX_TEST_PORT" \
    --server-version V8R6 >"$STATE/relay.out" 2>"$STATE/relay.log" &
  OMBRIX_RELAY_PID=$!
  export OMBRIX_RELAY_PORT OMBRIX_RELAY_PID
  trap 'kill "$OMBRIX_RELAY_PID" 2>/dev/null || true; bench_stop' EXIT
  for _ in $(seq 50); do grep -q listening "$STATE/relay.out" && break; sleep 0.1; done
  grep -q listening "$STATE/relay.out" || { echo "run.sh: the relay did not start" >&2; cat "$STATE/relay.log" >&2; exit 1; }
fi

echo "fetch_bench, $(date -u '+%Y-%m-%d %H:%M UTC'), PostgreSQL on 127.0.0.1:$OMBRIX_TEST_PORT (loopback TCP)"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/fetch_bench" "$@"
