#!/usr/bin/env bash
# Builds the direct-path load benchmark, starts a throw-away server and the
# server front, makes the empty table, runs the benchmark once and stops
# both. Run by hand, as root (the server runs as postgres). Arguments go to
# load_bench (--rows N --small-rows N --reps N --buffers KiB,KiB
# --via-front --per-buffer --only K).
#
#   bench/load.sh [load_bench arguments]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-bench

# shellcheck source=bench/server.sh
source "$ROOT/bench/server.sh"
bench_build load.sh load_bench
bench_start_server ombrix-load

bench_psql "$OMBRIX_TEST_USER_MD5" "$OMBRIX_TEST_PASSWORD_MD5" <<'SQL'
CREATE TABLE bench_load (
  id bigint, n int, amount numeric(12,2), ratio float8, label text,
  code varchar(32), day date, at timestamp, flag bool);
SQL
# Every attempt starts after a CHECKPOINT, so that no road pays for the
# previous one's dirty pages.
bench_psql "$OMBRIX_TEST_SUPERUSER" "$OMBRIX_TEST_SUPERUSER_PASSWORD" \
  -c "GRANT pg_checkpoint TO \"$OMBRIX_TEST_USER_MD5\""

# The front serves the roads only with --via-front (by default the benchmark
# puts PostgreSQL's binary signature into the library's stream itself). It
# records no message here: its record of every CopyData would cost more than
# the relaying.
bench_start_front '{"record": false}'

echo "load_bench, $(date -u '+%Y-%m-%d %H:%M UTC'), PostgreSQL on 127.0.0.1:$OMBRIX_TEST_PORT (loopback TCP)," \
  "front on $OMBRIX_FRONT_PORT, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/load_bench" "$@"
