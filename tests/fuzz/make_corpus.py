#!/usr/bin/env python3
"""Captures real server messages as the seed corpus of message_fuzzer.

Connects to the test cluster named by a server.env file (tests/server/
pgserver.sh), runs a few queries and writes every RowDescription, DataRow,
ErrorResponse and NoticeResponse body it receives as one seed file in the
fuzzer's input format: a selector byte, a parameter byte, then the body.
"""
import hashlib
import os
import socket
import struct
import sys

QUERIES = [
    "select 1::int4 as a, 'x'::text as b, null::int8 as c",
    "select g::bigint, g::int, (g/3.0)::numeric(12,2), g*1.5::float8, 'r'||g,"
    " ('v'||g)::varchar(20), date '2020-01-01' + g, timestamp '2020-01-01' + g * interval '1 s',"
    " g % 2 = 0 from generate_series(1, 3) g",
    "select ''::text as empty, E'\\\\x00ff'::bytea as b, interval '1 day 2:03:04' as i",
    "select * from no_such_table",
    "do $$ begin raise notice 'a notice with detail'; end $$",
    "select repeat('y', 300) as long_text",
]


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                env[k] = v.strip("'\"")
    return env


def recv_exact(s, n):
    buf = b""
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return buf


def read_message(s):
    head = recv_exact(s, 5)
    kind, length = head[:1], struct.unpack("!I", head[1:])[0]
    return kind, recv_exact(s, length - 4)


def main():
    env = read_env(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    user, password = env["OMBRIX_TEST_USER_MD5"], env["OMBRIX_TEST_PASSWORD_MD5"]
    s = socket.create_connection(("127.0.0.1", int(env["OMBRIX_TEST_PORT"])))
    params = b"user\0" + user.encode() + b"\0database\0" + env["OMBRIX_TEST_DB"].encode() + b"\0\0"
    body = struct.pack("!I", 196608) + params
    s.sendall(struct.pack("!I", len(body) + 4) + body)
    seeds = 0
    while True:
        kind, body = read_message(s)
        if kind == b"R" and struct.unpack("!I", body[:4])[0] == 5:
            inner = hashlib.md5(password.encode() + user.encode()).hexdigest()
            answer = b"md5" + hashlib.md5(inner.encode() + body[4:8]).hexdigest().encode() + b"\0"
            s.sendall(b"p" + struct.pack("!I", len(answer) + 4) + answer)
        elif kind == b"E":
            raise SystemExit("login failed: %r" % body)
        elif kind == b"Z":
            break
    for sql in QUERIES:
        q = sql.encode() + b"\0"
        s.sendall(b"Q" + struct.pack("!I", len(q) + 4) + q)
        ncols = 0
        while True:
            kind, body = read_message(s)
            if kind == b"T":
                ncols = struct.unpack("!H", body[:2])[0]
                seed = bytes([0, 4]) + body
            elif kind == b"D":
                seed = bytes([1, ncols]) + body
            elif kind in (b"E", b"N"):
                seed = bytes([2, 6 if kind == b"E" else 5]) + body
            elif kind == b"Z":
                break
            else:
                continue
            name = hashlib.sha1(seed).hexdigest()[:16]
            with open(os.path.join(out, name), "wb") as f:
                f.write(seed)
            seeds += 1
    s.sendall(b"X\0\0\0\4")
    s.close()
    print("%d seeds written to %s" % (seeds, out))


if __name__ == "__main__":
    main()
