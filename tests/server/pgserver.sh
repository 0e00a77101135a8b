#!/usr/bin/env bash
# Throw-away PostgreSQL 15 cluster dressed as an OmbrixDB server, for the tests.
#
#   pgserver.sh start DIR   start a fresh cluster whose state lives in DIR and
#                           write DIR/server.env (shell-sourceable settings)
#   pgserver.sh stop DIR    stop that cluster and remove it
#
# A replication pair for the multi-host tests (see "The replication pair"):
#   pgserver.sh pair-start DIR           primary and synchronous hot standby,
#                                        DIR/pair.env written
#   pgserver.sh pair-kill-primary DIR    stop the primary at once (by pid)
#   pgserver.sh pair-promote DIR         promote the standby
#   pgserver.sh pair-stop-standby DIR    stop the standby (writes go on)
#   pgserver.sh pair-stop DIR            stop both and remove them
#
# The server runs as the OS user postgres on a free loopback port of its own,
# listening on 127.0.0.1 (password checks: md5, clear text for BOB) and
# 127.0.0.2 (trusted, kept for a front that logs in by itself). Its Unix socket
# is also reachable as /tmp/.s.OBSQL.<port>, where the library looks for it.
set -euo pipefail
[[ -n ${PGSERVER_TRACE:-} ]] && { PS4='+ $EPOCHREALTIME '; set -x; }

PGBIN=${OMBRIX_TEST_PGBIN:-/usr/lib/postgresql/15/bin}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FIXTURE=$HERE/fixture.sql
PORT_FIRST=55400
PORT_LAST=55799
LOCK_FILE=/tmp/.ombrix-pgserver.lock
CACHE_DIR=/tmp/.ombrix-pgserver-cache
INITDB_OPTS="-N --locale=C -E UTF8 -U postgres"
# Every cluster starts with its transaction counter past 2^31, so a
# transaction id read or written as a signed 32-bit number shows at once.
XID_START=3000000000

DB=TESTDB
# Logs in over TLS with a client certificate only (pg_hba's cert method).
USER_CERT=CAROL
USER_MD5=ALICE
PASSWORD_MD5=Alice.Pw1
USER_CLEAR=BOB
PASSWORD_CLEAR=Bob.Pw1
SUPERUSER_PASSWORD=Postgres.Pw1

die() {
  echo "pgserver: $*" >&2
  exit 1
}

as_postgres() {
  (cd / && runuser -u postgres -- "$@")
}

show_log_tail() {
  local log=$1
  if [[ -s $log ]]; then
    echo "---- last lines of $log ----" >&2
    tail -n 40 "$log" >&2
    echo "----" >&2
  fi
}

ensure_postgresql() {
  [[ -x $PGBIN/initdb ]] && return 0
  [[ $(id -u) -eq 0 ]] || die "$PGBIN/initdb is missing and installing PostgreSQL needs root"
  echo "pgserver: installing PostgreSQL 15" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq postgresql-15 >&2
  [[ -x $PGBIN/initdb ]] || die "PostgreSQL 15 did not install into $PGBIN"
}

# True when something listens on TCP port $1 (any address, IPv4 or IPv6).
port_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

port_candidate() {
  local port=$1 link=/tmp/.s.OBSQL.$1
  # A dangling link is left by a cluster that is gone.
  if [[ -L $link && ! -e $link ]]; then
    rm -f "$link"
  fi
  [[ -e $link || -L $link || -e /tmp/.s.PGSQL.$port ]] && return 1
  port_listening "$port" && return 1
  return 0
}

# True while process $1 runs (a zombie does not count: a container's first
# process may be slow to reap the daemonised postmaster).
pid_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

cmd_stop() {
  local dir=$1 state=$1/state
  [[ -f $state ]] || { rm -f "$dir/server.env"; return 0; }
  local ROOT="" PORT=""
  # shellcheck disable=SC1090
  source "$state"
  local data=$ROOT/data
  if [[ -f $data/postmaster.pid ]]; then
    local pid
    pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
    if ! as_postgres "$PGBIN/pg_ctl" -D "$data" -m immediate -w -t 20 -s stop </dev/null >/dev/null 2>&1; then
      if [[ $pid =~ ^[0-9]+$ ]] && pid_running "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
      fi
    fi
    # The postmaster leaves after its children; wait until it has.
    if [[ $pid =~ ^[0-9]+$ ]]; then
      for _ in $(seq 1 200); do
        pid_running "$pid" || break
        sleep 0.05
      done
    fi
  fi
  if [[ -n $PORT && -L /tmp/.s.OBSQL.$PORT ]]; then
    local target
    target=$(readlink "/tmp/.s.OBSQL.$PORT")
    [[ $target == "$ROOT"/* ]] && rm -f "/tmp/.s.OBSQL.$PORT"
  fi
  if [[ -n $ROOT && -d $ROOT ]]; then
    rm -rf "$ROOT"
  fi
  rm -f "$dir/pg" "$state" "$dir/server.env"
}

# Prints the path of a pristine initdb output for this PostgreSQL build, made
# once and then copied by every start (a copy takes a tenth of an initdb).
# Called with the lock held.
initdb_template() {
  local key cache=$CACHE_DIR
  key=$( { "$PGBIN/postgres" --version; echo "$INITDB_OPTS $SUPERUSER_PASSWORD xid $XID_START"; } | md5sum)
  key=${key%% *}
  if [[ ! -d $cache/$key/data ]]; then
    mkdir -p "$cache"
    chown postgres: "$cache"
    chmod 700 "$cache"
    local tmp
    tmp=$(as_postgres mktemp -d "$cache/new.XXXXXX")
    # Connections from 127.0.0.1 and the socket all need a password, the
    # superuser's too (a client reaches 127.0.0.2 from 127.0.0.1 unless it
    # binds its own address first).
    as_postgres sh -c 'umask 077 && cat >"$1"' sh "$tmp/pwfile" <<<"$SUPERUSER_PASSWORD"
    # shellcheck disable=SC2086
    if ! as_postgres "$PGBIN/initdb" -D "$tmp/data" $INITDB_OPTS --pwfile="$tmp/pwfile" \
        </dev/null >"$tmp/initdb.log" 2>&1; then
      cat "$tmp/initdb.log" >&2
      rm -rf "$tmp"
      die "initdb failed"
    fi
    rm -f "$tmp/pwfile"
    if ! advance_xid "$tmp" >>"$tmp/initdb.log" 2>&1; then
      cat "$tmp/initdb.log" >&2
      as_postgres "$PGBIN/pg_ctl" -D "$tmp/data" -m immediate -w -s stop </dev/null >/dev/null 2>&1 9>&- || true
      rm -rf "$tmp"
      die "could not move the transaction counter to $XID_START"
    fi
    rm -rf "${cache:?}/$key"
    mv "$tmp" "$cache/$key"
  fi
  echo "$cache/$key/data"
}

# Moves the stopped cluster in $1/data to transaction id XID_START. Every
# row is frozen first (initdb leaves the rows of CREATE DATABASE postgres
# unfrozen, and their old ids would look like future ones after the jump);
# then the counter is set and the commit-log segment holding the new id is
# created (zeroed); every database is frozen again at the new counter (which
# also replaces the old frozen-id marks, now ahead of the counter), so that
# the oldest transaction id follows and no anti-wraparound vacuum is ever
# due. The server runs meanwhile on a Unix socket in $1 only.
advance_xid() {
  local dir=$1 segment
  template_start "$dir" &&
    template_psql "$dir" "update pg_database set datallowconn = true where datname = 'template0'" &&
    template_freeze "$dir" &&
    template_stop "$dir" || return 1
  as_postgres "$PGBIN/pg_resetwal" -x "$XID_START" -D "$dir/data" </dev/null || return 1
  # A segment holds 32 pages of 32768 transactions.
  segment=$(printf '%04X' $((XID_START / 1048576)))
  as_postgres dd if=/dev/zero of="$dir/data/pg_xact/$segment" bs=262144 count=1 status=none || return 1
  template_start "$dir" &&
    template_freeze "$dir" &&
    template_psql "$dir" "update pg_database set datallowconn = false where datname = 'template0'" &&
    template_psql "$dir" checkpoint &&
    template_stop "$dir"
}

# The cluster in $1/data, served on a Unix socket in $1 only.
template_start() {
  as_postgres "$PGBIN/pg_ctl" -D "$1/data" -l "$1/template.log" -w -t 60 -s \
    -o "-c listen_addresses='' -c unix_socket_directories='$1' -c port=5432 -c autovacuum=off -c fsync=off" \
    start </dev/null 9>&- || { cat "$1/template.log"; return 1; }
}

template_psql() {
  as_postgres "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$1" -p 5432 -U postgres -d postgres \
    -c "$2" </dev/null || { cat "$1/template.log"; return 1; }
}

# Freezes every database that takes connections.
template_freeze() {
  as_postgres "$PGBIN/vacuumdb" -q --all --freeze -h "$1" -p 5432 -U postgres </dev/null ||
    { cat "$1/template.log"; return 1; }
}

template_stop() {
  as_postgres "$PGBIN/pg_ctl" -D "$1/data" -m fast -w -t 60 -s stop </dev/null 9>&- || return 1
  rm -f "$1/template.log"
}

# The openssl steps of make_tls: keys and requests side by side, then the
# signatures one after the other (they share the authority's records).
make_tls_files() {
  local tls=$1 ca=$2 pid failed=0
  local newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc)
  local ca_cmd=(openssl ca -batch -notext -config "$ca/ca.cnf" -cert "$tls/ca.crt" -keyfile "$ca/ca.key")
  local pids=()
  openssl req -x509 "${newkey[@]}" -keyout "$ca/ca.key" -subj "/CN=Ombrix Test CA" -days 3650 \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$tls/ca.crt" &
  pids+=($!)
  openssl req -new "${newkey[@]}" -keyout "$tls/server.key" \
    -subj "/O=Ombrix test cluster/CN=ombrix-test-server.localhost.localdomain" -out "$ca/server.csr" &
  pids+=($!)
  openssl req -new "${newkey[@]}" -keyout "$tls/client.key" -subj "/CN=$USER_CERT" -out "$ca/client.csr" &
  pids+=($!)
  openssl req -x509 "${newkey[@]}" -keyout "$ca/other.key" -subj "/CN=Ombrix Other CA" -days 3650 \
    -out "$tls/other-ca.crt" &
  pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) &&
    openssl req -new -key "$ca/ca.key" -subj "/CN=Ombrix Test CA" -out "$ca/ca.csr" &&
    "${ca_cmd[@]}" -selfsign -in "$ca/ca.csr" -startdate 20200101000000Z -enddate 20200201000000Z \
      -extensions ca_ext -out "$tls/ca-expired.crt" &&
    "${ca_cmd[@]}" -in "$ca/server.csr" -extensions server_ext -out "$tls/server.crt" &&
    "${ca_cmd[@]}" -in "$ca/client.csr" -extensions client_ext -out "$tls/client.crt" &&
    "${ca_cmd[@]}" -gencrl -out "$tls/root.crl" &&
    "${ca_cmd[@]}" -revoke "$tls/server.crt" &&
    "${ca_cmd[@]}" -gencrl -out "$tls/revoked.crl"
}

# A throw-away certificate authority and what the TLS tests need, in $1
# (made by the openssl command, EC P-256 keys): ca.crt; server.crt/.key for
# localhost and 127.0.0.1 only (not 127.0.0.2), its common name longer than
# 32 characters; client.crt/.key for USER_CERT; ca-expired.crt, the same
# authority (name and key) with a validity that ended in 2020; other-ca.crt,
# an authority that issued nothing here; root.crl, the authority's empty
# revocation list, and revoked.crl, one that revokes server.crt. The
# authority's key is removed once everything is signed.
make_tls() {
  local tls=$1 ca=$1/ca
  # The server's certificate also names this host of 111 characters, which
  # the TLS tests map to 127.0.0.1: a name checked whole, never cut.
  local long_host
  long_host=$(printf 'a%.0s' {1..50}).$(printf 'b%.0s' {1..50}).localhost
  mkdir -p "$ca"
  cat >"$ca/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = $ca
database = $ca/index.txt
serial = $ca/serial
crlnumber = $ca/crlnumber
new_certs_dir = $ca
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = any_name
unique_subject = no
[any_name]
organizationName = optional
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1, DNS:$long_host
extendedKeyUsage = serverAuth
[client_ext]
basicConstraints = CA:false
extendedKeyUsage = clientAuth
EOF
  : >"$ca/index.txt"
  echo 1000 >"$ca/serial"
  echo 1000 >"$ca/crlnumber"
  make_tls_files "$tls" "$ca" >"$tls/make.log" 2>&1 || { cat "$tls/make.log" >&2; return 1; }
  rm -rf "$ca" "$tls/make.log"
  chmod 755 "$tls"
  chmod 644 "$tls"/*.crt "$tls"/*.crl
  chmod 600 "$tls"/*.key
  chown postgres: "$tls/server.key"
}

# Starts the server and waits until it accepts connections (polling finer than
# pg_ctl -w does); fails when the server logged a fatal error or was not ready
# within 30 s. The server must not inherit the lock (fd 9).
server_start() {
  local data=$1 log=$2 i status
  as_postgres "$PGBIN/pg_ctl" -D "$data" -W -s start </dev/null >>"$log" 2>&1 9>&- || return 1
  for ((i = 0; i < 1500; i++)); do
    status=$(sed -n 8p "$data/postmaster.pid" 2>/dev/null || true)
    [[ $status == ready* ]] && return 0
    grep -q ' \(FATAL\|PANIC\): ' "$log" && return 1
    sleep 0.02
  done
  return 1
}

# Installs the fixture (into template1, so that every database made later has
# it too) and the test roles on the server at $1:$2, keeping its log and the
# large-object type ids it reports in folder $3. Dies when either fails.
apply_fixture() {
  local host=$1 port=$2 work=$3
  if ! PGPASSWORD=$SUPERUSER_PASSWORD \
      "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$host" -p "$port" -U postgres -d template1 \
        -v db="$DB" -v user_md5="$USER_MD5" -v password_md5="$PASSWORD_MD5" \
        -v user_clear="$USER_CLEAR" -v password_clear="$PASSWORD_CLEAR" \
        -v type_oids_file="$work/type-oids" \
        -f "$FIXTURE" </dev/null >"$work/fixture.log" 2>&1; then
    cat "$work/fixture.log" >&2
    die "the fixture did not apply"
  fi
  if ! PGPASSWORD=$SUPERUSER_PASSWORD \
      "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$host" -p "$port" -U postgres -d "$DB" \
        -c "CREATE ROLE \"$USER_CERT\" LOGIN" \
        -c "ALTER ROLE \"$USER_CERT\" SET search_path = \"\$user\", \"PUBLIC\"" \
        </dev/null >>"$work/fixture.log" 2>&1; then
    cat "$work/fixture.log" >&2
    die "the role $USER_CERT was not made"
  fi
}

cmd_start() {
  local dir=$1
  ensure_postgresql
  id postgres >/dev/null 2>&1 || die "the OS user postgres does not exist"
  [[ $(id -u) -eq 0 ]] || die "start must run as root (the server runs as postgres through runuser)"

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ $dir != *"'"* ]] || die "state folder path must not contain a single quote: $dir"
  [[ -f $dir/state ]] && cmd_stop "$dir"
  chmod 755 "$dir"

  # The cluster lives under DIR when postgres can reach it and the socket path
  # fits (a Unix socket path holds at most 107 bytes); otherwise under /tmp,
  # with DIR/pg pointing at it.
  local root
  if as_postgres test -x "$dir" && ((${#dir} <= 70)); then
    root=$(mktemp -d "$dir/pg.XXXXXX")
  else
    root=$(mktemp -d /tmp/ombrix-pg.XXXXXX)
    ln -sfn "$root" "$dir/pg"
  fi
  chmod 755 "$root"
  chown postgres: "$root"
  echo "ROOT='$root'" >"$dir/state"
  START_DIR=$dir
  trap start_failed EXIT

  local data=$root/data sock=$root/sock log=$dir/server.log tls=$root/tls
  as_postgres mkdir -m 755 "$sock"
  mkdir -m 755 "$tls"
  make_tls "$tls" || die "could not make the TLS certificates"
  : >"$log"
  chown postgres: "$log"

  exec 9>"$LOCK_FILE"
  flock -w 120 9 || die "could not lock $LOCK_FILE"
  local template
  template=$(initdb_template)
  as_postgres cp -a "$template" "$data"

  cat >>"$data/postgresql.conf" <<EOF

# Test server settings
listen_addresses = '127.0.0.1,127.0.0.2'
unix_socket_directories = '$sock'
fsync = off
synchronous_commit = off
full_page_writes = off
logging_collector = off
log_statement = 'all'
log_line_prefix = '%m [%p] '
password_encryption = md5
max_connections = 200
ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'
ssl_ca_file = '$tls/ca.crt'
EOF
  # TLS is offered on every TCP line; only USER_CERT needs it (and its
  # client certificate), every other role logs in as it did without TLS.
  cat >"$data/pg_hba.conf" <<EOF
# TYPE  DATABASE USER  ADDRESS       METHOD
hostssl all      $USER_CERT 127.0.0.1/32 cert
local   all      BOB                 password
local   all      all                 md5
host    all      BOB   127.0.0.1/32  password
host    all      all   127.0.0.1/32  md5
host    all      all   127.0.0.2/32  trust
EOF

  # Pick a port and start; another cluster may take a port between the probe
  # and the bind, so a bind failure moves on to the next port.
  local port="" started=0
  for ((port = PORT_FIRST; port <= PORT_LAST; port++)); do
    port_candidate "$port" || continue
    echo "port = $port" >>"$data/postgresql.conf"
    echo "PORT='$port'" >>"$dir/state"
    if server_start "$data" "$log"; then
      # A server that bound one of its two addresses only runs all the same.
      if ! grep -q "could not create listen socket" "$log"; then
        started=1
        break
      fi
      as_postgres "$PGBIN/pg_ctl" -D "$data" -m immediate -w -s stop </dev/null >/dev/null 2>&1 9>&- || true
    fi
    grep -q "could not bind" "$log" || break
    : >"$log"
  done
  if ((started == 0)); then
    die "the server did not start (last port tried: $port)"
  fi
  ln -sfn "$sock/.s.PGSQL.$port" "/tmp/.s.OBSQL.$port"
  flock -u 9
  exec 9>&-

  apply_fixture 127.0.0.1 "$port" "$root"
  local blob_oid="" clob_oid=""
  IFS='|' read -r blob_oid clob_oid <"$root/type-oids" || true
  [[ $blob_oid =~ ^[0-9]+$ && $clob_oid =~ ^[0-9]+$ ]] ||
    die "the fixture did not report its large-object type ids"

  cat >"$dir/server.env.tmp" <<EOF
OMBRIX_TEST_PORT='$port'
OMBRIX_TEST_HOST='127.0.0.1'
OMBRIX_TEST_TRUST_HOST='127.0.0.2'
OMBRIX_TEST_SOCKDIR='$sock'
OMBRIX_TEST_DATADIR='$data'
OMBRIX_TEST_LOG='$log'
OMBRIX_TEST_DB='$DB'
OMBRIX_TEST_USER_MD5='$USER_MD5'
OMBRIX_TEST_PASSWORD_MD5='$PASSWORD_MD5'
OMBRIX_TEST_USER_CLEAR='$USER_CLEAR'
OMBRIX_TEST_PASSWORD_CLEAR='$PASSWORD_CLEAR'
OMBRIX_TEST_USER_CERT='$USER_CERT'
OMBRIX_TEST_TLS_DIR='$tls'
OMBRIX_TEST_SUPERUSER='postgres'
OMBRIX_TEST_SUPERUSER_PASSWORD='$SUPERUSER_PASSWORD'
OMBRIX_TEST_PGBIN='$PGBIN'
OMBRIX_TEST_BLOB_TYPE_OID='$blob_oid'
OMBRIX_TEST_CLOB_TYPE_OID='$clob_oid'
EOF
  mv "$dir/server.env.tmp" "$dir/server.env"
  trap - EXIT
}

# Any failure after the cluster folder exists: show why, then leave nothing
# behind.
start_failed() {
  local rc=$?
  show_log_tail "$START_DIR/server.log"
  cmd_stop "$START_DIR" || true
  echo "pgserver: start failed" >&2
  exit $((rc == 0 ? 1 : rc))
}

# ---- The replication pair ----------------------------------------------
#
# The primary listens on 127.0.0.1 and the standby on 127.0.0.2, on the same
# port (free on both, taken from the range and under the lock of the main
# cluster), each with its own socket folder. Both live in a folder under
# /tmp named in DIR/pair.state; their logs are DIR/primary.log and
# DIR/standby.log. The standby is made by pg_basebackup from the primary
# after the fixture is in, so it has the same roles and databases; the
# primary then waits for it at every commit until it has applied it
# (remote_apply), so that a read on the standby sees what was committed.

PAIR_PRIMARY_HOST=127.0.0.1
PAIR_STANDBY_HOST=127.0.0.2

# The settings of DIR/pair.state (ROOT, PORT) into the caller's variables.
pair_load_state() {
  local state=$1/pair.state
  ROOT="" PORT=""
  [[ -f $state ]] || return 1
  # shellcheck disable=SC1090
  source "$state"
}

# Runs $3 through psql as the superuser on $1:$2, printing the unaligned rows.
pair_psql() {
  PGPASSWORD=$SUPERUSER_PASSWORD PGCONNECT_TIMEOUT=10 \
    "$PGBIN/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$1" -p "$2" -U postgres -d postgres \
      -c "$3" </dev/null
}

# The postmaster pid of the cluster in $1, when one runs; else fails.
postmaster_pid() {
  local pid
  pid=$(head -n 1 "$1/postmaster.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && pid_running "$pid" && echo "$pid"
}

# Waits up to 30 s until process $1 is gone (0), else fails.
wait_gone() {
  local i
  for ((i = 0; i < 600; i++)); do
    pid_running "$1" || return 0
    sleep 0.05
  done
  return 1
}

# Stops the cluster in $1 (pg_ctl mode $2), killing the postmaster when that
# fails, and waits until it is gone.
stop_cluster() {
  local data=$1 mode=$2 pid
  pid=$(postmaster_pid "$data") || return 0
  if ! as_postgres "$PGBIN/pg_ctl" -D "$data" -m "$mode" -w -t 30 -s stop </dev/null >/dev/null 2>&1 9>&-; then
    if pid_running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait_gone "$pid"
}

cmd_pair_stop() {
  local dir=$1 ROOT PORT
  if pair_load_state "$dir" && [[ -n $ROOT ]]; then
    stop_cluster "$ROOT/standby/data" immediate || true
    stop_cluster "$ROOT/primary/data" immediate || true
    if [[ -d $ROOT ]]; then
      rm -rf "$ROOT"
    fi
  fi
  rm -f "$dir/pair.state" "$dir/pair.env"
}

# Any failure after the pair's folder exists: show why, leave nothing behind.
pair_start_failed() {
  local rc=$?
  show_log_tail "$START_DIR/primary.log"
  show_log_tail "$START_DIR/standby.log"
  cmd_pair_stop "$START_DIR" || true
  echo "pgserver: pair-start failed" >&2
  exit $((rc == 0 ? 1 : rc))
}

# Settings both clusters share (the standby gets them by its base backup).
pair_conf() {
  cat <<EOF

# Test pair settings
fsync = off
logging_collector = off
log_statement = 'all'
log_line_prefix = '%m [%p] '
password_encryption = md5
max_connections = 200
synchronous_commit = remote_apply
EOF
}

cmd_pair_start() {
  local dir=$1
  ensure_postgresql
  id postgres >/dev/null 2>&1 || die "the OS user postgres does not exist"
  [[ $(id -u) -eq 0 ]] || die "pair-start must run as root (the servers run as postgres through runuser)"

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ -f $dir/pair.state ]] && cmd_pair_stop "$dir"

  local root
  root=$(mktemp -d /tmp/ombrix-pair.XXXXXX)
  chmod 755 "$root"
  chown postgres: "$root"
  echo "ROOT='$root'" >"$dir/pair.state"
  START_DIR=$dir
  trap pair_start_failed EXIT

  local pdata=$root/primary/data psock=$root/primary/sock plog=$dir/primary.log
  local sdata=$root/standby/data ssock=$root/standby/sock slog=$dir/standby.log
  as_postgres mkdir -m 755 "$root/primary" "$root/standby" "$psock" "$ssock"
  : >"$plog"
  : >"$slog"

  exec 9>"$LOCK_FILE"
  flock -w 120 9 || die "could not lock $LOCK_FILE"
  local template
  template=$(initdb_template)
  as_postgres cp -a "$template" "$pdata"
  {
    pair_conf
    echo "listen_addresses = '$PAIR_PRIMARY_HOST'"
    echo "unix_socket_directories = '$psock'"
  } >>"$pdata/postgresql.conf"
  # The standby takes its base backup and its stream over the primary's
  # socket. Clients reach 127.0.0.2 from 127.0.0.1; one that binds its own
  # address first needs a password all the same.
  cat >"$pdata/pg_hba.conf" <<EOF
# TYPE  DATABASE    USER     ADDRESS          METHOD
local   replication postgres                  md5
local   all         $USER_CLEAR               password
local   all         all                       md5
host    all         $USER_CLEAR   127.0.0.1/32  password
host    all         $USER_CLEAR   127.0.0.2/32  password
host    all         all      127.0.0.1/32     md5
host    all         all      127.0.0.2/32     md5
EOF

  # The port must be free on both addresses: a candidate has nothing
  # listening on it anywhere, and once the primary runs, every start under
  # the lock passes it by.
  local port="" started=0
  for ((port = PORT_FIRST; port <= PORT_LAST; port++)); do
    port_candidate "$port" || continue
    echo "port = $port" >>"$pdata/postgresql.conf"
    echo "PORT='$port'" >>"$dir/pair.state"
    if server_start "$pdata" "$plog"; then
      started=1
      break
    fi
    as_postgres "$PGBIN/pg_ctl" -D "$pdata" -m immediate -w -s stop </dev/null >/dev/null 2>&1 9>&- || true
    grep -q "could not bind" "$plog" || break
    sed -i '$d' "$pdata/postgresql.conf"
    : >"$plog"
  done
  ((started == 1)) || die "the primary did not start (last port tried: $port)"
  flock -u 9
  exec 9>&-

  apply_fixture "$PAIR_PRIMARY_HOST" "$port" "$root"

  as_postgres env PGPASSWORD="$SUPERUSER_PASSWORD" "$PGBIN/pg_basebackup" -h "$psock" -p "$port" \
    -U postgres -D "$sdata" -R -X stream -c fast </dev/null >"$root/basebackup.log" 2>&1 ||
    { cat "$root/basebackup.log" >&2; die "the base backup of the primary failed"; }
  # Once promoted, the standby must not wait for a standby of its own at
  # every commit: its synchronous_standby_names stays empty.
  cat >>"$sdata/postgresql.conf" <<EOF

# Standby settings
listen_addresses = '$PAIR_STANDBY_HOST'
unix_socket_directories = '$ssock'
synchronous_standby_names = ''
EOF
  server_start "$sdata" "$slog" || die "the standby did not start"
  [[ -z $(pair_psql "$PAIR_STANDBY_HOST" "$port" "show synchronous_standby_names") ]] ||
    die "the standby would wait for a synchronous standby of its own"

  # From now on the primary waits for the standby at every commit.
  echo "synchronous_standby_names = '*'" >>"$pdata/postgresql.conf"
  pair_psql "$PAIR_PRIMARY_HOST" "$port" "select pg_reload_conf()" >/dev/null ||
    die "the primary did not reload its settings"
  local i streaming=""
  for ((i = 0; i < 1200; i++)); do
    streaming=$(pair_psql "$PAIR_PRIMARY_HOST" "$port" \
      "select count(*) from pg_stat_replication where state = 'streaming' and sync_state = 'sync'") || true
    [[ $streaming == 1 ]] && break
    sleep 0.05
  done
  [[ $streaming == 1 ]] || die "the standby does not stream synchronously"
  [[ $(pair_psql "$PAIR_STANDBY_HOST" "$port" "select pg_is_in_recovery()") == t ]] ||
    die "the standby is not in recovery"

  local ppid spid
  ppid=$(postmaster_pid "$pdata") || die "the primary is gone"
  spid=$(postmaster_pid "$sdata") || die "the standby is gone"
  cat >"$dir/pair.env.tmp" <<EOF
OMBRIX_PAIR_PORT='$port'
OMBRIX_PAIR_PRIMARY_HOST='$PAIR_PRIMARY_HOST'
OMBRIX_PAIR_STANDBY_HOST='$PAIR_STANDBY_HOST'
OMBRIX_PAIR_PRIMARY_DATADIR='$pdata'
OMBRIX_PAIR_STANDBY_DATADIR='$sdata'
OMBRIX_PAIR_PRIMARY_SOCKDIR='$psock'
OMBRIX_PAIR_STANDBY_SOCKDIR='$ssock'
OMBRIX_PAIR_PRIMARY_LOG='$plog'
OMBRIX_PAIR_STANDBY_LOG='$slog'
OMBRIX_PAIR_PRIMARY_PID='$ppid'
OMBRIX_PAIR_STANDBY_PID='$spid'
OMBRIX_PAIR_PGBIN='$PGBIN'
OMBRIX_PAIR_SUPERUSER='postgres'
OMBRIX_PAIR_SUPERUSER_PASSWORD='$SUPERUSER_PASSWORD'
OMBRIX_PAIR_DB='$DB'
OMBRIX_PAIR_USER='$USER_MD5'
OMBRIX_PAIR_PASSWORD='$PASSWORD_MD5'
EOF
  mv "$dir/pair.env.tmp" "$dir/pair.env"
  trap - EXIT
}

# Stops the primary at once by its postmaster's pid (SIGQUIT: the backends
# drop their clients without a word) and waits until it is gone.
cmd_pair_kill_primary() {
  local dir=$1 ROOT PORT pid
  pair_load_state "$dir" || die "no pair in $dir"
  pid=$(postmaster_pid "$ROOT/primary/data") || die "the primary does not run"
  kill -QUIT "$pid"
  if ! wait_gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" || die "the primary (pid $pid) does not stop"
  fi
}

# Promotes the standby and waits until it has left recovery.
cmd_pair_promote() {
  local dir=$1 ROOT PORT out
  pair_load_state "$dir" || die "no pair in $dir"
  out=$(pair_psql "$PAIR_STANDBY_HOST" "$PORT" "select pg_promote(true, 60)") ||
    die "pg_promote failed on the standby"
  [[ $out == t ]] || die "the standby was not promoted within 60 s"
  [[ $(pair_psql "$PAIR_STANDBY_HOST" "$PORT" "select pg_is_in_recovery()") == f ]] ||
    die "the promoted standby is still in recovery"
}

# Stops the standby. A running primary first stops waiting for it, so that
# its commits go on; every session it starts afterwards reads the empty
# setting.
cmd_pair_stop_standby() {
  local dir=$1 ROOT PORT i names=x
  pair_load_state "$dir" || die "no pair in $dir"
  if postmaster_pid "$ROOT/primary/data" >/dev/null; then
    pair_psql "$PAIR_PRIMARY_HOST" "$PORT" "alter system set synchronous_standby_names = ''" >/dev/null &&
      pair_psql "$PAIR_PRIMARY_HOST" "$PORT" "select pg_reload_conf()" >/dev/null ||
      die "could not clear synchronous_standby_names on the primary"
    for ((i = 0; i < 600; i++)); do
      names=$(pair_psql "$PAIR_PRIMARY_HOST" "$PORT" "show synchronous_standby_names") || true
      [[ -z $names ]] && break
      sleep 0.05
    done
    [[ -z $names ]] || die "the primary still waits for a synchronous standby"
  fi
  stop_cluster "$ROOT/standby/data" fast || die "the standby does not stop"
}

usage() {
  echo "usage: $0 start|stop|pair-start|pair-stop|pair-kill-primary|pair-promote|pair-stop-standby DIR" >&2
  exit 2
}

[[ $# -eq 2 ]] || usage
case $1 in
  start) cmd_start "$2" ;;
  stop) cmd_stop "$2" ;;
  pair-start) cmd_pair_start "$2" ;;
  pair-stop) cmd_pair_stop "$2" ;;
  pair-kill-primary) cmd_pair_kill_primary "$2" ;;
  pair-promote) cmd_pair_promote "$2" ;;
  pair-stop-standby) cmd_pair_stop_standby "$2" ;;
  *) usage ;;
esac
