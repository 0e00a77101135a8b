#!/usr/bin/env python3
"""Self-test of the server front.

Starts a throw-away cluster with tests/server/pgserver.sh (or uses the one
named by --server-env), starts the front in front of it, and talks to it
with a small hand-written client. Exits 0 when every check passed. Run as
root (pgserver.sh needs it):

  python3 tests/server/front/selftest.py [--server-env DIR/server.env] [--keep]
"""

import argparse
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import codec  # noqa: E402
import lzg  # noqa: E402
import rewrite  # noqa: E402

PGSERVER = os.path.join(os.path.dirname(HERE), 'pgserver.sh')
FRONT = os.path.join(HERE, 'front.py')


# ---------------------------------------------------------------- a small client

class Client:
    """Just enough of a client to drive the front: start-up with clear-text,
    MD5 (user upper-cased, as the library salts) and SHA-512 answers, simple
    and extended queries."""

    def __init__(self, port=None, unix=None, host='127.0.0.1', timeout=10):
        if unix:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(timeout)
            self.sock.connect(unix)
        else:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = codec.MessageBuffer()
        self.params = {}
        self.pid = self.key = None
        self.auth_codes = []
        self.framing = None  # an lzg.Framing once compression is on

    def close(self):
        try:
            self.sock.sendall(codec.build('X'))
        except OSError:
            pass
        self.sock.close()

    def send(self, data):
        self.sock.sendall(self.framing.encode(data) if self.framing else data)

    def recv_message(self):
        while True:
            msg = self.buf.next()
            if msg is not None:
                return msg
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError('closed by the front')
            self.buf.feed(self.framing.decode(data) if self.framing else data)

    def until_ready(self):
        out = []
        while True:
            msg = self.recv_message()
            out.append(msg)
            if msg.type == 'Z':
                return out

    def ssl_request(self):
        self.send(struct.pack('!ii', 8, codec.SSL_REQUEST_CODE))
        return self.sock.recv(1)

    def login(self, user, password, database='TESTDB', **params):
        st = codec.Startup(codec.PROTOCOL_3_0, [])
        st.set('database', database)
        st.set('user', user)
        for k, v in params.items():
            st.set(k, v)
        self.send(codec.build_startup(st))
        while True:
            msg = self.recv_message()
            if msg.type == 'R':
                code, extra = codec.parse_auth_request(msg.body)
                self.auth_codes.append(code)
                if code == 0:
                    continue
                pw = password.encode()
                u = user.encode().upper()
                if code == 3:
                    answer = pw
                elif code == 5:
                    inner = hashlib.md5(pw + u).hexdigest().encode()
                    answer = b'md5' + hashlib.md5(inner + extra).hexdigest().encode()
                elif code == 11:
                    inner = hashlib.sha512(pw + u).hexdigest().encode()
                    answer = b'sha512' + hashlib.sha512(inner + extra).hexdigest().encode()
                else:
                    raise AssertionError('unexpected auth code %d' % code)
                self.send(codec.build('p', answer + b'\0'))
            elif msg.type == 'S':
                name, value = codec.parse_parameter_status(msg.body)
                self.params[name.decode()] = value.decode()
            elif msg.type == 'K':
                self.pid, self.key = codec.parse_backend_key(msg.body)
            elif msg.type == 'E':
                return dict((c, v.decode()) for c, v in codec.parse_fields(msg.body))
            elif msg.type == 'Z':
                return None

    def query(self, sql):
        self.send(codec.build_query(sql))
        return self.until_ready()

    def extended(self, sql):
        self.send(codec.build_parse('', sql) + codec.build('D', b'S\0') + codec.build('S'))
        first = self.until_ready()
        self.send(codec.build('B', b'\0\0' + struct.pack('!hhh', 0, 0, 0))
                  + codec.build('D', b'P\0') + codec.build('E', b'\0' + struct.pack('!i', 0))
                  + codec.build('C', b'P\0') + codec.build('S'))
        return first + self.until_ready()

    def prepared(self, sql, types, values):
        """Parse with these parameter types, describe the statement, bind the
        values in binary (bytes, or None for NULL), execute; one Sync."""
        bind = b'\0\0' + struct.pack('!hh', 1, 1) + struct.pack('!h', len(values))
        for v in values:
            bind += struct.pack('!i', -1) if v is None else struct.pack('!i', len(v)) + v
        bind += struct.pack('!h', 0)
        self.send(codec.build_parse('', sql, types) + codec.build('D', b'S\0')
                  + codec.build('B', bind) + codec.build('E', b'\0' + struct.pack('!i', 0))
                  + codec.build('S'))
        return self.until_ready()


def function_call(client, function, args, oid_bytes=4):
    """A FunctionCall with binary arguments and result: (result bytes or
    None, error fields or None)."""
    import fastpath
    call = fastpath.FunctionCall(function, [1], args, 1)
    client.send(codec.build('F', fastpath.function_call_body(call, oid_bytes)))
    reply = client.until_ready()
    value = None
    for m in reply:
        if m.type == 'V':
            value = fastpath.parse_function_result(m.body)
    return value, error_of(reply)


def type_ids(messages, mtype='T'):
    """The type ids of the first RowDescription ('T') or ParameterDescription ('t')."""
    for m in messages:
        if m.type == mtype:
            if mtype == 't':
                return codec.parse_parameter_description(m.body)
            return [c.type_oid for c in codec.parse_row_description(m.body)]
    return None


def rows(messages):
    out = []
    for m in messages:
        if m.type == 'D':
            n = struct.unpack_from('!h', m.body)[0]
            pos, row = 2, []
            for _ in range(n):
                ln = struct.unpack_from('!i', m.body, pos)[0]
                pos += 4
                row.append(None if ln < 0 else m.body[pos:pos + ln].decode())
                pos += max(ln, 0)
            out.append(row)
    return out


def error_of(messages):
    for m in messages:
        if m.type == 'E':
            return dict((c, v.decode()) for c, v in codec.parse_fields(m.body))
    return None


def column_names(messages):
    for m in messages:
        if m.type == 'T':
            return [c.name.decode() for c in codec.parse_row_description(m.body)]
    return None


# ---------------------------------------------------------------- checks

class Checks:
    def __init__(self):
        self.failed = []
        self.count = 0

    def run(self, name, fn, *args):
        self.count += 1
        start = time.monotonic()
        try:
            fn(*args)
            print('ok   %-40s %.3f s' % (name, time.monotonic() - start))
        except Exception:
            self.failed.append(name)
            print('FAIL %s' % name)
            traceback.print_exc()


def eq(actual, expected, what=''):
    if actual != expected:
        raise AssertionError('%s: expected %r, got %r' % (what, expected, actual))


class FakeSession:
    def __init__(self, config, in_startup=True):
        self.config = config
        self.in_startup = in_startup
        import collections
        self.replies = collections.deque()
        self.batch = rewrite.Reply('S')
        self.finished = []
        self.rewritten_sql = None


def check_codec():
    buf = codec.MessageBuffer(max_length=100)
    data = codec.build_query('select 1') + codec.build('S')
    buf.feed(data[:3])
    eq(buf.next(), None, 'partial')
    buf.feed(data[3:])
    m = buf.next()
    eq((m.type, codec.parse_query(m.body)), ('Q', b'select 1'), 'query')
    eq(m.encode(), data[:len(m.raw)], 'raw kept')
    eq(buf.next().type, 'S', 'sync')
    buf.feed(b'D\xff\xff\xff\xff')
    try:
        buf.next()
        raise AssertionError('negative length accepted')
    except codec.ProtocolError:
        pass
    buf = codec.MessageBuffer(max_length=100)
    buf.feed(b'D\x00\x01\x00\x00')
    try:
        buf.next()
        raise AssertionError('length above the limit accepted')
    except codec.ProtocolError:
        pass
    fields = codec.parse_fields(b'SFATAL\0C57P03\0Mx\0\0')
    eq(codec.field(fields, 'C'), b'57P03', 'field')
    try:
        codec.parse_fields(b'SFATAL\0Mx')
        raise AssertionError('unterminated fields accepted')
    except codec.ProtocolError:
        pass
    cols = codec.parse_row_description(codec.row_description_body([codec.Column(b'a', type_oid=23)]))
    eq((cols[0].name, cols[0].type_oid), (b'a', 23), 'row description')


def check_rewrite_units():
    from config import DEFAULTS
    s = FakeSession(dict(DEFAULTS))
    hooks = rewrite.make_hooks(s)
    front_p = rewrite.Pipeline(hooks, 'frontend')
    back_p = rewrite.Pipeline(hooks, 'backend')
    # standby refusal during start-up
    err = codec.Message('E', codec.build_fields([('S', b'FATAL'), ('C', b'57P03'),
                        ('M', b'the database system is not accepting connections'),
                        ('D', b'Hot standby mode is disabled.')]))
    out = back_p.run(err)
    fields = codec.parse_fields(out[0].body)
    eq(codec.field(fields, 'M'), b'the database system is in standby mode', 'standby text')
    eq(codec.field(fields, 'C'), b'57P03', 'standby sqlstate kept')
    starting = codec.Message('E', codec.build_fields([('S', b'FATAL'), ('C', b'57P03'),
                             ('M', b'the database system is starting up')]))
    eq(back_p.run(starting)[0].body, starting.body, 'starting up untouched')
    # vendor SET/SHOW, case-insensitive, in Query and Parse
    cases = [
        (b'set ora_date_style = on', b'set ombrix.ora_date_style = on'),
        (b'SET ENABLE_OUT_REFCURSOR_HOLDABLE TO on', b'SET ombrix.ENABLE_OUT_REFCURSOR_HOLDABLE TO on'),
        (b'show char_default_type', b'show ombrix.char_default_type'),
        (b'set enable_column_executor = off', b'set ombrix.enable_column_executor = off'),
        (b'set comm_compress_encrypt=15', None),
        (b'set DateStyle to \'ISO\'', None),
        (b'set case_sensitive_x = 1', None),
        (b'select version()', b"select 'OmbrixDB 8.6.0 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit'::text as version"),
        (b'SELECT VERSION ( ) ;', b"select 'OmbrixDB 8.6.0 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit'::text as version"),
        (b'select version() from x', None),
        # a call with a return value reaches a function; plain calls stay
        (b'CALL f(1)', b'SELECT * FROM f(1)'),
        (b'  CALL\tf()', b'  SELECT * FROM\tf()'),
        (b'call p(1)', None),
        (b'select 1; CALL f(1)', None),
    ]
    s.in_startup = False
    for sql, expected in cases:
        out = front_p.run(codec.Message('Q', codec.cstring(sql)))
        eq(codec.parse_query(out[0].body), expected or sql, sql.decode())
        s.replies.clear()
        out = front_p.run(codec.Message('P', codec.parse_body(b'X', sql, [23])))
        eq(codec.parse_parse(out[0].body), (b'X', expected or sql, [23]), 'Parse ' + sql.decode())
    # parameter status: replace, drop, add before BackendKeyData
    cfg = dict(DEFAULTS)
    cfg['parameters'] = {'server_version': 'V6R1', 'TimeZone': None, 'oid_bits': '64'}
    s = FakeSession(cfg)
    back_p = rewrite.Pipeline(rewrite.make_hooks(s), 'backend')
    got = []
    for m in [codec.Message('S', b'server_version\x0015.1\0'), codec.Message('S', b'TimeZone\0UTC\0'),
              codec.Message('K', b'\0\0\0\1\0\0\0\2'), codec.Message('Z', b'I')]:
        got += back_p.run(m)
    eq([(m.type, m.body) for m in got],
       [('S', b'server_version\0V6R1\0'), ('S', b'oid_bits\x0064\0'), ('K', b'\0\0\0\1\0\0\0\2'), ('Z', b'I')],
       'parameter status')


def check_subquery_alias_units():
    """A derived table without an alias gets one; others pass unchanged."""
    from config import DEFAULTS
    s = FakeSession(dict(DEFAULTS))
    s.in_startup = False
    front_p = rewrite.Pipeline(rewrite.make_hooks(s), 'frontend')
    cases = [
        (b"SELECT * FROM ( SELECT a FROM t WHERE x = 'a)''b' UNION SELECT b FROM u ) ORDER BY a",
         b"SELECT * FROM ( SELECT a FROM t WHERE x = 'a)''b' UNION SELECT b FROM u ) AS ombrix_sub ORDER BY a"),
        (b"SELECT * FROM ( select E'\\')' ) ORDER BY 1", b"SELECT * FROM ( select E'\\')' ) AS ombrix_sub ORDER BY 1"),
        (b"SELECT * FROM ( select 'a\\' ) ORDER BY 1", b"SELECT * FROM ( select 'a\\' ) AS ombrix_sub ORDER BY 1"),
        (b'select * from (select 1 as oid)', b'select * from (select 1 as oid) AS ombrix_sub'),
        (b'select oid from (select 1 as oid)', None),
        (b'SELECT * FROM (select 1) x ORDER BY 1', None),
        (b'SELECT count(*) FROM (select 1) ORDER BY 1', None),
        (b'SELECT * FROM (select 1', None),
    ]
    for sql, expected in cases:
        out = front_p.run(codec.Message('Q', codec.cstring(sql)))
        eq(codec.parse_query(out[0].body), expected or sql, sql.decode())
        s.replies.clear()
        out = front_p.run(codec.Message('P', codec.parse_body(b'X', sql, [])))
        eq(codec.parse_parse(out[0].body), (b'X', expected or sql, []), 'Parse ' + sql.decode())
        s.replies.clear()


def check_copy_signature_units():
    """The binary COPY signature: only the first CopyData after a CopyInResponse."""
    from config import DEFAULTS
    ob = b'OBCOPY\n\xff\r\n\x00' + b'\0\0\0\0\0\0\0\0\xff\xff'
    pg = b'PGCOPY\n\xff\r\n\x00' + b'\0\0\0\0\0\0\0\0\xff\xff'
    g = codec.Message('G', b'\x01\x00\x00')
    # (server's message before it or None, client message, body passed on)
    cases = [
        ('first CopyData after G', g, codec.Message('d', ob), pg),
        ('CopyData without G', None, codec.Message('d', ob), ob),
        ('text data starting like the signature is not after G', None, codec.Message('d', b'OBCOPY\n'), b'OBCOPY\n'),
        ('text stream after G', g, codec.Message('d', b'1\tx'), b'1\tx'),
        ('a short first CopyData', g, codec.Message('d', b'OBCOPY'), b'OBCOPY'),
        ('Query after G', g, codec.Message('Q', codec.cstring(b'select 1')), codec.cstring(b'select 1')),
    ]
    for name, before, msg, expected in cases:
        s = FakeSession(dict(DEFAULTS))
        s.in_startup = False
        hooks = rewrite.make_hooks(s)
        front_p = rewrite.Pipeline(hooks, 'frontend')
        back_p = rewrite.Pipeline(hooks, 'backend')
        if before is not None:
            back_p.run(before)
        eq(front_p.run(msg)[0].body, expected, name)
    # the second CopyData of the same COPY is data, whatever its bytes
    s = FakeSession(dict(DEFAULTS))
    s.in_startup = False
    hooks = rewrite.make_hooks(s)
    front_p = rewrite.Pipeline(hooks, 'frontend')
    rewrite.Pipeline(hooks, 'backend').run(g)
    front_p.run(codec.Message('d', b'1\t2'))
    eq(front_p.run(codec.Message('d', ob))[0].body, ob, 'second CopyData untouched')


FIXTURE_LOB_OIDS = {'blob': 16529, 'clob': 16539}
CATALOGUE_IDS = {'blob': 11659, 'clob': 11658}


def check_lob_type_units():
    """Type ids of the large-object column types, per profile and message."""
    from config import DEFAULTS
    blob, clob = FIXTURE_LOB_OIDS['blob'], FIXTURE_LOB_OIDS['clob']
    v61 = {'lob_type_ids': CATALOGUE_IDS}
    cases = [
        # name, profile, message type, ids in, ids out
        ('V8R6 row description', {}, 'T', [blob, clob, 23, 26], [90, 91, 23, 26]),
        ('6.1 row description', v61, 'T', [clob, 25, blob], [11658, 25, 11659]),
        ('V8R6 parameter description', {}, 't', [23, clob, blob], [23, 91, 90]),
        ('6.1 parameter description', v61, 't', [blob, clob], [11659, 11658]),
        ('parameter description without parameters', {}, 't', [], []),
        ('V8R6 parse with its own ids', {}, 'P', [90, 91, 23], [blob, clob, 23]),
        ('V8R6 parse with catalogue ids', {}, 'P', [11659, 11658, 0], [blob, clob, 0]),
        ('6.1 parse with either set', v61, 'P', [91, 11659, 90, 11658], [clob, blob, blob, clob]),
        ('parse of other types untouched', {}, 'P', [26, 17, 25], [26, 17, 25]),
        ('fixture ids unknown', {'fixture_lob_oids': None}, 'T', [blob, 90], [blob, 90]),
        ('fixture ids unknown, parse', {'fixture_lob_oids': None}, 'P', [91], [91]),
    ]
    for name, profile, mtype, ids, expected in cases:
        cfg = dict(DEFAULTS)
        cfg['fixture_lob_oids'] = FIXTURE_LOB_OIDS
        cfg.update(profile)
        s = FakeSession(cfg, in_startup=False)
        hooks = rewrite.make_hooks(s)
        if mtype == 'P':
            out = rewrite.Pipeline(hooks, 'frontend').run(codec.Message('P', codec.parse_body(b's1', b'select $1', ids)))
            got = codec.parse_parse(out[0].body)
            eq(got[:2], (b's1', b'select $1'), name)
            got = got[2]
        elif mtype == 't':
            out = rewrite.Pipeline(hooks, 'backend').run(codec.Message('t', codec.parameter_description_body(ids)))
            got = codec.parse_parameter_description(out[0].body)
        else:
            cols = [codec.Column(b'c%d' % i, table_oid=77, attnum=i + 1, type_oid=t, type_size=4, typmod=-1)
                    for i, t in enumerate(ids)]
            out = rewrite.Pipeline(hooks, 'backend').run(codec.Message('T', codec.row_description_body(cols)))
            back = codec.parse_row_description(out[0].body)
            eq([(c.name, c.table_oid, c.attnum, c.type_size) for c in back],
               [(c.name, c.table_oid, c.attnum, c.type_size) for c in cols], name + ': other fields')
            got = [c.type_oid for c in back]
        eq((len(out), got), (1, expected), name)
    for bad in (b'', b'\0\1', b'\0\2\0\0\0\1', b'\xff\xff'):
        try:
            codec.parse_parameter_description(bad)
            raise AssertionError('ParameterDescription %r accepted' % bad)
        except codec.ProtocolError:
            pass


def check_fastpath_units():
    """FunctionCall rewriting, per function and identifier width."""
    import fastpath
    from config import DEFAULTS
    i4 = lambda v: struct.pack('!i', v)  # noqa: E731
    o8 = lambda v: struct.pack('!Q', v)  # noqa: E731
    cases = [
        # name, oid_bits, (function, formats, args), expected (function, formats, args) or SQL
        ('open passes', 32, (952, [1], [i4(7), i4(0x40000)]), None),
        ('remote open', 32, (8820, [1], [i4(7), i4(0x40000)]), (952, [1], [i4(7), i4(0x40000)])),
        ('remote read clob', 32, (8821, [1], [i4(0), i4(5)]), (954, [1], [i4(0), i4(5)])),
        ('remote read blob', 32, (8822, [1], [i4(0), i4(5)]), (954, [1], [i4(0), i4(5)])),
        ('remote close', 32, (8823, [1], [i4(0)]), (953, [1], [i4(0)])),
        ('remote lseek blob', 32, (8824, [1], [i4(0), i4(3), i4(0)]), (956, [1], [i4(0), i4(3), i4(0)])),
        ('remote lseek clob', 32, (8828, [1], [i4(0), i4(3), i4(0)]), (956, [1], [i4(0), i4(3), i4(0)])),
        ('remote tell blob', 32, (8825, [1], [i4(0)]), (958, [1], [i4(0)])),
        ('remote tell clob', 32, (8829, [1], [i4(0)]), (958, [1], [i4(0)])),
        ('direct read', 32, (8750, [1], [i4(7), i4(10)]), (3459, [1], [i4(7), bytes(8), i4(10)])),
        ('remote direct read', 32, (8826, [1], [i4(7), i4(10)]), (3459, [1], [i4(7), bytes(8), i4(10)])),
        ('direct read, text arguments', 32, (8750, [], [b'7', b'10']),
         (3459, [0, 1, 0], [b'7', bytes(8), b'10'])),
        ('direct read, a code each', 32, (8750, [1, 0], [i4(7), b'10']),
         (3459, [1, 1, 0], [i4(7), bytes(8), b'10'])),
        ('blob from id', 32, (8726, [1], [i4(7)]), (1965, [1], [i4(7), i4(7)])),
        ('clob from id', 32, (8727, [1], [i4(7)]), (1965, [1], [i4(7), i4(7)])),
        ('two-argument lo_creat', 32, (957, [1], [i4(0), b'c']), (715, [1], [i4(0)])),
        ('two-argument lo_creat, a code each', 32, (957, [1, 1], [i4(0), b'b']), (715, [1], [i4(0)])),
        ('length', 32, (8763, [1], [i4(7)]), b'select octet_length(lo_get(7))'),
        ('octet length with mode', 32, (9103, [1], [i4(7), i4(6)]), b'select octet_length(lo_get(7))'),
        ('remote length', 32, (8827, [1], [i4(7)]), b'select octet_length(lo_get(7))'),
        ('remote octet length', 32, (8830, [1], [i4(7), i4(6)]), b'select octet_length(lo_get(7))'),
        ('wide open', 64, (952, [1], [o8(7), i4(0x40000)]), (952, [1], [i4(7), i4(0x40000)])),
        ('wide remote open', 64, (8820, [1], [o8(7), i4(0x60000)]), (952, [1], [i4(7), i4(0x60000)])),
        ('wide direct read', 64, (8750, [1], [o8(7), i4(10)]), (3459, [1], [i4(7), bytes(8), i4(10)])),
        ('wide remote direct read', 64, (8826, [1], [o8(7), i4(10)]), (3459, [1], [i4(7), bytes(8), i4(10)])),
        ('wide clob from id', 64, (8727, [1], [o8(7)]), (1965, [1], [i4(7), i4(7)])),
        ('wide octet length', 64, (9103, [1], [o8(3000000000), i4(6)]),
         b'select octet_length(lo_get(3000000000))'),
        ('wide id too large stays', 64, (964, [1], [o8(1 << 40)]), (964, [1], [o8(1 << 40)])),
        ('wide read passes narrowed', 64, (954, [1], [i4(0), i4(5)]), (954, [1], [i4(0), i4(5)])),
    ]
    for name, bits, (function, formats, args), expected in cases:
        cfg = dict(DEFAULTS)
        cfg['parameters'] = dict(DEFAULTS['parameters'], oid_bits=str(bits))
        s = FakeSession(cfg, in_startup=False)
        front_p = rewrite.Pipeline(rewrite.make_hooks(s), 'frontend')
        width = bits // 8
        msg = codec.Message('F', fastpath.function_call_body(fastpath.FunctionCall(function, formats, args, 1), width))
        out = front_p.run(msg)
        eq(len(out), 1, name)
        if expected is None:
            eq(out[0].body, msg.body, name)
        elif isinstance(expected, bytes):
            eq((out[0].type, codec.parse_query(out[0].body)), ('Q', expected), name)
        else:
            got = fastpath.parse_function_call(out[0].body, 4)
            eq((out[0].type, got.function, got.formats, got.args, got.result_format),
               ('F',) + expected + (1,), name)
        widen = s.replies[-1].notes.get('fastpath') == 'widen'
        eq(widen, bits == 64 and function in (8726, 8727, 957), name + ': result widened')


# Markers of the hand-made blocks: values none of their literals use.
M1, M2, M3, M4 = 0xF1, 0xF2, 0xF3, 0xF4


def lzg1_block(symbols, size):
    """A method-1 block of the markers above and these symbol bytes."""
    payload = bytes((M1, M2, M3, M4)) + symbols
    return lzg.header(size, payload, lzg.METHOD_LZG1) + payload


def check_lzg_units():
    eq(lzg.checksum(b'abc'), 589 * 65536 + 295, 'checksum of abc')
    eq(lzg.session_key(0x1234abcd), b'dcba4321', 'key: hex digits, least significant first')
    eq(lzg.session_key(77), b'd4000000', 'key of a small pid')

    # Each reference form, decoded from hand-made bytes: (name, symbols, expected).
    text = bytes(range(100)) * 3
    long_text = b'abcdefghij' * 210
    cases = [
        ('literals only', b'hello', b'hello'),
        ('marker as literal', bytes((M1, 0, M2, 0, M3, 0, M4, 0)), bytes((M1, M2, M3, M4))),
        ('M4 overlapping, offset 2 length 4', b'ab' + bytes((M4, 2 | 1 << 5)), b'ababab'),
        ('M4 offset 8 length 128', b'01234567' + bytes((M4, 31 | 7 << 5)), b'01234567' * 17),
        ('M3 offset 10 length 4', b'0123456789' + bytes((M3, 1 << 6 | 2)), b'01234567890123'),
        ('M3 offset 71 length 6', text[:71] + bytes((M3, 3 << 6 | 63)), text[:71] + text[:6]),
        ('M2 offset 300 length 5', text + bytes((M2, 3 | 1 << 5, 0x24)), text + text[:5]),
        ('M2 offset 2055 length 35', (text * 7)[:2055] + bytes((M2, 28 | 7 << 5, 0xFF)),
         (text * 7)[:2055] + text[:35]),
        ('M1 offset 2100 length 35', long_text + bytes((M1, 28, 0, 44)), long_text + long_text[:35]),
        ('M1 offset past 64 KiB, length 72', bytes(70000) + b'xyz' + bytes((M1, 30 | 1 << 5, 0x09, 0x6B)),
         bytes(70000) + b'xyz' + bytes(72)),
    ]
    for name, symbols, expected in cases:
        eq(lzg.decode(lzg1_block(symbols, len(expected))), expected, name)
    eq(lzg.decode(lzg.stored_block(b'stored bytes')), b'stored bytes', 'stored block')
    eq(lzg.decode(lzg1_block(b'', 0)), b'', 'empty method-1 block')

    # Blocks the decoder refuses: (name, block).
    good = lzg1_block(b'abc', 3)
    bad = [
        ('reference before the start', lzg1_block(b'ab' + bytes((M4, 1 | 2 << 5)), 4)),
        ('M2 cut short', lzg1_block(b'ab' + bytes((M2, 1)), 5)),
        ('M1 cut short', lzg1_block(b'ab' + bytes((M1, 1, 0)), 5)),
        ('marker at the end', lzg1_block(b'ab' + bytes((M3,)), 3)),
        ('decodes to more than stated', lzg1_block(b'abcd', 3)),
        ('decodes to less than stated', lzg1_block(b'ab', 3)),
        ('reference past the stated size', lzg1_block(b'ab' + bytes((M4, 2 | 1 << 5)), 5)),
        ('checksum', good[:11] + bytes((good[11] ^ 1,)) + good[12:]),
        ('encoded size', good[:10] + bytes((good[10] + 1,)) + good[11:]),
        ('magic', b'LZH' + good[3:]),
        ('method 2', good[:15] + b'\x02' + good[16:]),
        ('stored size differs', lzg.header(5, b'abc', lzg.METHOD_STORED) + b'abc'),
        ('decoded size over the limit', lzg.header(lzg.MAX_DECODED_SIZE + 1, b'', lzg.METHOD_STORED)),
        ('shorter than a header', good[:15]),
    ]
    for name, block in bad:
        try:
            lzg.decode(block)
            raise AssertionError('%s: accepted' % name)
        except lzg.LzgError:
            pass

    # Round trips at the lowest and highest level: (name, data).
    rng = __import__('random').Random(7)
    samples = [
        ('empty', b''),
        ('one byte', b'x'),
        ('every byte value', bytes(range(256)) * 40),
        ('random', bytes(rng.getrandbits(8) for _ in range(5000))),
        ('runs', b'a' * 3000 + b'b' * 3000),
        ('rows', b''.join(b'D\0\0\0\x12\0\x01\0\0\0\x08row %04d' % i for i in range(600))),
        ('far repeats', bytes(rng.getrandbits(8) for _ in range(3000)) * 3),
    ]
    for name, data in samples:
        for level in (1, 9):
            block = lzg.encode(data, level)
            eq(lzg.decode(block), data, '%s at level %d' % (name, level))
            assert len(block) <= len(data) + lzg.HEADER_SIZE, name
    eq(lzg.encode(samples[3][1])[15], lzg.METHOD_STORED, 'random data is stored')
    eq(lzg.encode(samples[4][1])[15], lzg.METHOD_LZG1, 'runs are compressed')

    # Frames: split across reads, scrambled block, length in clear.
    key = lzg.session_key(4711)
    data = samples[5][1] * 3
    frames = lzg.Framing(1, key).encode(data)
    n = int.from_bytes(frames[:4], 'big')
    eq(lzg.xor(frames[4:7], key), b'LZG', 'scrambled magic')
    assert frames[4:7] != b'LZG', 'block not scrambled'
    reader = lzg.Framing(1, key)
    got = b''.join(reader.decode(frames[i:i + 1000]) for i in range(0, len(frames), 1000))
    eq(got, data, 'frames across reads')
    eq(n + 4 < len(frames), True, 'more than one frame')
    try:
        lzg.Framing(1).decode(b'\xff\xff\xff\xf0')
        raise AssertionError('negative frame length accepted')
    except lzg.LzgError:
        pass


def check_compress_live(env, fenv):
    """Through a profile with "compress": the SET is answered, both ways go
    in frames from the next message on, and the record shows the decoded
    messages and the frames."""
    write_profile(fenv, 'selftest-lzg', {'compress': True})
    port = int(fenv['OMBRIX_FRONT_PORT'])
    for value in (1, 19):
        c = Client(port)
        eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'],
                   application_name='selftest-lzg'), None, 'login')
        reply = c.query('set comm_compress_encrypt=%d' % value)
        eq([(m.type, m.body) for m in reply], [('C', b'SET\0'), ('Z', b'I')], 'answer to the SET')
        c.framing = lzg.Framing(value % 10, lzg.session_key(c.pid) if value >= 10 else None)
        eq(rows(c.query("select 'compressed'")), [['compressed']], 'query after the switch')
        # A frame in two pieces, and an empty block before it.
        frame = c.framing.encode(codec.build_query("select 'in pieces'"))
        empty = lzg.stored_block(b'')
        empty = struct.pack('!I', len(empty)) + (lzg.xor(empty, c.framing.key) if c.framing.key else empty)
        c.sock.sendall(empty + frame[:7])
        time.sleep(0.05)
        c.sock.sendall(frame[7:])
        eq(rows(c.until_ready()), [['in pieces']], 'frame in two pieces')
        r = rows(c.query('select repeat(md5(g::text), 4) from generate_series(1, 2000) g'))
        eq(len(r), 2000, 'rows across many frames')
        eq(rows(c.extended("select 'extended'")), [['extended']], 'extended protocol')
        pid = c.pid
        c.close()
        entries = closed_session_record(fenv, pid)
        sw = [e for e in entries if e.get('event') == 'compress']
        eq([(e['level'], e['scrambled']) for e in sw], [(value % 10, value >= 10)], 'compress event')
        q = [e for e in entries if e.get('type') == 'Q']
        eq([e['text'] for e in q][-2:],
           ["select 'in pieces'", 'select repeat(md5(g::text), 4) from generate_series(1, 2000) g'],
           'decoded queries recorded')
        eq([e['sql'] for e in q if 'comm_compress' in e['text']], [''], 'PostgreSQL got no SET')
        frames = [e for e in entries if e.get('event') == 'frame']
        assert any(f['from'] == 'client' for f in frames), 'no client frame recorded'
        eq(len([f for f in frames if f['from'] == 'server' and f['size'] == lzg.FRAME_DATA_SIZE]) > 1,
           True, 'full frames to the client')

    # Without the profile the server refuses it and nothing is framed.
    c = Client(port)
    eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
    eq(error_of(c.query('set comm_compress_encrypt=11'))['C'], '42704', 'refused without the profile')
    eq(rows(c.query('select 1')), [['1']], 'plain after the refusal')
    c.close()
    # A value the server would refuse is not taken up.
    c = Client(port)
    eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'],
               application_name='selftest-lzg'), None, 'login')
    eq(error_of(c.query('set comm_compress_encrypt=20'))['C'], '42704', 'value 20 refused')
    eq(rows(c.query('select 1')), [['1']], 'plain after a refused value')
    c.close()


def check_relay_md5(env, fenv):
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    err = c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'], application_name='selftest-md5')
    eq(err, None, 'login')
    eq(c.auth_codes, [5, 0], 'auth codes')
    eq(c.params.get('server_version'), 'V8R6', 'server_version')
    eq((c.params.get('varhdrsz'), c.params.get('oid_bits'), c.params.get('xid_bits')), ('4', '32', '32'), 'extras')
    eq(c.params.get('application_name'), 'selftest-md5', 'application_name')
    assert c.pid, 'no BackendKeyData'
    eq(rows(c.query('select version()')), [['OmbrixDB 8.6.0 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit']], 'version')
    eq(rows(c.query(' ')), [], 'empty query')
    for sql in ('set DateStyle to \'ISO\'', 'set intervalstyle to sql_standard', 'set ora_date_style = on',
                'set enable_column_executor = on',
                'SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED'):
        eq(error_of(c.query(sql)), None, sql)
    r = c.query('show case_sensitive')
    eq((column_names(r), rows(r)), (['case_sensitive'], [['on']]), 'show case_sensitive')
    eq(rows(c.query('show char_default_type')), [['CHAR']], 'show char_default_type')
    eq(rows(c.query("select setting from SYS_SETTINGS where name = 'ora_date_style'")), [['on']], 'sys_settings')
    eq(error_of(c.query('set comm_compress_encrypt=5'))['C'], '42704', 'compression refused')
    r = c.extended('show enable_column_executor')
    eq(rows(r), [['on']], 'extended show')
    eq(rows(c.extended('select version()')), [['OmbrixDB 8.6.0 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit']], 'extended version')
    pid = c.pid
    c.close()
    # the record of this session, found by its pid
    entries = closed_session_record(fenv, pid)
    types = [e['type'] for e in entries if 'type' in e]
    eq(types[0], 'startup', 'first recorded')
    assert entries[0].get('event') == 'accept'
    startup = [e for e in entries if e.get('type') == 'startup'][0]
    eq(startup['text']['application_name'], 'selftest-md5', 'recorded start-up')
    tail = types[types.index('p') + 1:]
    ext = [t for t in tail if t in 'PBDECS']
    eq(ext, ['P', 'D', 'S', 'B', 'D', 'E', 'C', 'S'] * 2, 'extended sequence')
    eq(types[-1], 'X', 'terminate recorded')
    q = [e for e in entries if e.get('type') == 'Q' and e['text'] == 'set ora_date_style = on'][0]
    eq(q['sql'], 'set ombrix.ora_date_style = on', 'recorded rewrite')
    eq(q['pid'], pid, 'pid on lines')


def check_lob_types_live(env, fenv):
    """Through the front, the fixture's large-object columns show the
    profile's type ids, and an id announced with either set is stored."""
    blob, clob = int(env['OMBRIX_TEST_BLOB_TYPE_OID']), int(env['OMBRIX_TEST_CLOB_TYPE_OID'])
    write_profile(fenv, 'selftest-v61', {'parameters': {'server_version': 'V6R1'},
                                         'lob_type_ids': CATALOGUE_IDS})
    port = int(fenv['OMBRIX_FRONT_PORT'])
    direct = Client(int(env['OMBRIX_TEST_PORT']))
    eq(direct.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'direct login')
    eq(type_ids(direct.query('select b, c from lob_fixture where id = 1')), [blob, clob], 'straight to the server')
    direct.close()
    for profile, shown in ((None, {'blob': 90, 'clob': 91}), ('selftest-v61', CATALOGUE_IDS)):
        what = profile or 'V8R6'
        c = Client(port)
        params = {'application_name': profile} if profile else {}
        eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'], **params), None, 'login')
        r = c.query('select id, c, b, c::oid, b::oid from lob_fixture where id = 1')
        eq(type_ids(r), [23, shown['clob'], shown['blob'], 26, 26], what + ': simple query')
        eq(rows(r)[0][1:3], rows(r)[0][3:5], what + ': ids as text')
        eq(error_of(c.query('create temp table lob_live (id int, c clob, b blob)')), None, what + ': table')
        oid = int(rows(c.query("select lo_from_bytea(0, 'x')"))[0][0])
        for i, (announced_c, announced_b) in enumerate(((91, 90), (11658, 11659))):
            r = c.prepared('insert into lob_live values ($1, $2, $3)', [23, announced_c, announced_b],
                           [struct.pack('!i', i), struct.pack('!I', oid), struct.pack('!I', oid)])
            eq(error_of(r), None, '%s: insert announced as %d' % (what, announced_c))
            eq(type_ids(r, 't'), [23, shown['clob'], shown['blob']], '%s: parameters of %d' % (what, announced_c))
        r = c.extended('select c, b from lob_live order by id')
        eq(type_ids(r), [shown['clob'], shown['blob']], what + ': extended query')
        eq(rows(r), [[str(oid), str(oid)]] * 2, what + ': stored ids')
        c.close()


def check_fastpath_live(env, fenv):
    """The server's large-object function ids through the front, with 32- and
    64-bit identifiers: every call answers, and the transaction stays usable."""
    write_profile(fenv, 'selftest-oid64', {'parameters': {'oid_bits': '64'}})
    i4 = lambda v: struct.pack('!i', v)  # noqa: E731
    for profile, width in ((None, 4), ('selftest-oid64', 8)):
        what = profile or '32-bit ids'
        c = Client(int(fenv['OMBRIX_FRONT_PORT']))
        params = {'application_name': profile} if profile else {}
        eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'], **params), None, 'login')
        eq(error_of(c.query('begin')), None, 'begin')
        oid = int(rows(c.query("select lo_from_bytea(0, 'hello large world')"))[0][0])
        lo = oid.to_bytes(width, 'big')

        def call(function, *args):
            value, err = function_call(c, function, list(args), width)
            eq(err, None, '%s: function %d' % (what, function))
            return value

        for f in (8763, 8827):
            eq(call(f, lo), i4(17), '%s: length %d' % (what, f))
        for f in (9103, 8830):
            eq(call(f, lo, i4(6)), i4(17), '%s: octet length %d' % (what, f))
        for f in (8750, 8826):
            eq(call(f, lo, i4(5)), b'hello', '%s: direct read %d' % (what, f))
            eq(call(f, lo, i4(100)), b'hello large world', '%s: direct read %d past the end' % (what, f))
            eq(call(f, lo, i4(0)), b'', '%s: direct read %d of nothing' % (what, f))
        for f in (8726, 8727):
            eq(call(f, lo), lo, '%s: id to lob %d' % (what, f))
        for mode in (0x40000, 0x140000, 0xc0000):
            fd = call(8820, lo, i4(mode))
            eq(call(8821, fd, i4(5)), b'hello', '%s: remote read, mode 0x%x' % (what, mode))
            eq(call(8824, fd, i4(6), i4(0)), i4(6), what + ': remote lseek')
            eq(call(8825, fd), i4(6), what + ': remote tell')
            eq(call(8822, fd, i4(5)), b'large', what + ': remote read blob')
            eq(call(8828, fd, i4(0), i4(2)), i4(17), what + ': remote lseek clob')
            eq(call(8829, fd), i4(17), what + ': remote tell clob')
            eq(call(8823, fd), i4(0), what + ': remote close')
        fd = call(8820, lo, i4(0x60000))
        eq(call(955, fd, b'HELLO'), i4(5), what + ': write after a remote open')
        eq(call(8823, fd), i4(0), what + ': remote close')
        eq(call(8750, lo, i4(7)), b'HELLO l', what + ': direct read sees the write')
        eq(rows(c.query('select 1')), [['1']], what + ': transaction still usable')
        eq(error_of(c.query('rollback')), None, 'rollback')
        c.close()


def check_lo_open_modes(env, fenv):
    """PostgreSQL's lo_open takes the library's mode words: read and write
    bits with the other bits the library may add."""
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
    eq(error_of(c.query('begin')), None, 'begin')
    oid = int(rows(c.query("select lo_from_bytea(0, 'abc')"))[0][0])
    for mode, writes in ((0x40000, False), (0x60000, True), (0x20000, True), (0x140000, False),
                         (0xc0000, False), (0x160000, True), (0x70000, True)):
        r = c.query('select loread(fd, 3), lo_close(fd) from (select lo_open(%d, %d) as fd) s' % (oid, mode))
        eq((error_of(r), rows(r)), (None, [['\\x616263', '0']]), 'mode 0x%x reads' % mode)
        c.query('savepoint w')
        r = c.query('select lowrite(lo_open(%d, %d), \'\\x61\')' % (oid, mode))
        eq(error_of(r) is None, writes, 'mode 0x%x writes' % mode)
        c.query('rollback to savepoint w')
    c.query('rollback')
    c.close()


def read_record(path, pid):
    sys.path.insert(0, HERE)
    import record
    return record.read_record(path, pid=pid)


def closed_session_record(fenv, pid):
    """The record of session pid once its close is in it (5 s at most)."""
    deadline = time.monotonic() + 5
    while True:
        entries = read_record(fenv['OMBRIX_FRONT_RECORD'], pid)
        if any(e.get('event') == 'close' for e in entries) or time.monotonic() > deadline:
            return entries
        time.sleep(0.02)


def check_relay_clear(env, fenv):
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    eq(c.login(env['OMBRIX_TEST_USER_CLEAR'], env['OMBRIX_TEST_PASSWORD_CLEAR']), None, 'login')
    eq(c.auth_codes, [3, 0], 'auth codes')
    c.close()
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    err = c.login(env['OMBRIX_TEST_USER_MD5'], 'wrong')
    eq(err['C'], '28P01', 'wrong password')
    c.sock.close()


def check_ssl_and_unix(env, fenv):
    c = Client(unix=fenv['OMBRIX_FRONT_UNIX'])
    eq(c.ssl_request(), b'N', 'ssl answer')
    eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login after N')
    eq(rows(c.query('select 1')), [['1']], 'query')
    c.close()


def check_tls_live(env, fenv):
    """The TLS port answers 'S', presents the cluster's certificate (checked
    against the test authority and the name localhost), and then serves the
    session as in clear, compressed framing included; the record shows the
    handshake and the decoded messages. Clear bytes after the request end
    the session. The plain port keeps answering 'N'."""
    import ssl
    port = int(fenv['OMBRIX_FRONT_TLS_PORT'])
    ctx = ssl.create_default_context(cafile=os.path.join(env['OMBRIX_TEST_TLS_DIR'], 'ca.crt'))
    write_profile(fenv, 'selftest-tls-lzg', {'compress': True, 'auth': 'sha512'})
    for app, level in (('selftest-tls', 0), ('selftest-tls-lzg', 3)):
        c = Client(port)
        eq(c.ssl_request(), b'S', 'ssl answer on the TLS port')
        c.sock = ctx.wrap_socket(c.sock, server_hostname='localhost')
        eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'], application_name=app),
           None, 'login over TLS')
        if level:
            eq(rows(c.query('set comm_compress_encrypt=%d' % level)), [], 'SET answered')
            c.framing = lzg.Framing(level, None)
        r = rows(c.query('select repeat(md5(g::text), 4) from generate_series(1, 2000) g'))
        eq(len(r), 2000, 'rows over TLS')
        pid = c.pid
        c.close()
        entries = closed_session_record(fenv, pid)
        tls = [e for e in entries if e.get('event') == 'tls']
        eq([e['result'] for e in tls], ['ok'], 'tls event')
        eq([e.get('type') for e in entries if e.get('from') == 'client'][:2], ['ssl', 'startup'],
           'request, then the start-up read from TLS')
        eq([e['text'] for e in entries if e.get('type') == 'Q'][-1],
           'select repeat(md5(g::text), 4) from generate_series(1, 2000) g', 'query recorded decoded')
        eq(bool([e for e in entries if e.get('event') == 'frame']), bool(level), 'frames over TLS')
    # Bytes in clear right behind the request: no answer, the session ends.
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    st = codec.Startup(codec.PROTOCOL_3_0, [(b'user', b'ALICE'), (b'database', b'TESTDB')])
    s.sendall(struct.pack('!ii', 8, codec.SSL_REQUEST_CODE) + codec.build_startup(st))
    eq(s.recv(1), b'', 'clear bytes after the request refused')
    s.close()
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    eq(c.ssl_request(), b'N', 'ssl answer on the plain port')
    c.sock.close()


def write_profile(fenv, name, profile):
    path = os.path.join(fenv['OMBRIX_FRONT_PROFILES'], name + '.json')
    with open(path + '.tmp', 'w') as f:
        json.dump(profile, f)
    os.replace(path + '.tmp', path)


def check_sha512(env, fenv):
    write_profile(fenv, 'selftest-sha', {'auth': 'sha512', 'sha512_salt': '0a0b0c0d',
                                         'parameters': {'server_version': 'V6R1'}})
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    err = c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'], application_name='selftest-sha')
    eq(err, None, 'login')
    eq(c.auth_codes, [11, 0], 'auth codes')
    eq(c.params['server_version'], 'V6R1', 'profile applied')
    eq(rows(c.query('select current_user')), [[env['OMBRIX_TEST_USER_MD5']]], 'logged in as the user')
    c.close()
    # the exact bytes of the request and of a known answer
    s = socket.create_connection(('127.0.0.1', int(fenv['OMBRIX_FRONT_PORT'])), timeout=10)
    st = codec.Startup(codec.PROTOCOL_3_0, [(b'user', b'ALICE'), (b'database', b'TESTDB'),
                                            (b'application_name', b'selftest-sha')])
    s.sendall(codec.build_startup(st))
    eq(s.recv(13), bytes.fromhex('52 0000000c 0000000b 0a0b0c0d'), 'request bytes')
    s.close()
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    err = c.login(env['OMBRIX_TEST_USER_MD5'], 'not-the-password', application_name='selftest-sha')
    eq((err['S'], err['C'], err['M']), ('FATAL', '28P01', 'password authentication failed for user "%s"'
                                        % env['OMBRIX_TEST_USER_MD5']), 'wrong password')
    c.sock.close()


def check_config_reload(env, fenv):
    path = fenv['OMBRIX_FRONT_CONFIG']
    with open(path + '.tmp', 'w') as f:
        json.dump({'parameters': {'server_version': None}, 'version_text': 'OmbrixDB 6.1.3 on x86_64'}, f)
    os.replace(path + '.tmp', path)
    try:
        c = Client(int(fenv['OMBRIX_FRONT_PORT']))
        eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
        eq('server_version' in c.params, False, 'server_version dropped')
        eq(rows(c.query('select version()')), [['OmbrixDB 6.1.3 on x86_64']], 'version text')
        c.close()
    finally:
        os.unlink(path)
    c = Client(int(fenv['OMBRIX_FRONT_PORT']))
    eq(c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
    eq(c.params.get('server_version'), 'V8R6', 'defaults back')
    c.close()


def check_cancel(env, fenv):
    port = int(fenv['OMBRIX_FRONT_PORT'])
    a = Client(port)
    eq(a.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
    b = Client(port)
    eq(b.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5']), None, 'login')
    a.send(codec.build_query('select pg_sleep(20)'))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        r = rows(b.query("select state from pg_stat_activity where pid = %d" % a.pid))
        if r == [['active']]:
            break
        time.sleep(0.02)
    start = time.monotonic()
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(struct.pack('!iiii', 16, codec.CANCEL_REQUEST_CODE, a.pid, a.key))
    eq(s.recv(1), b'', 'cancel connection closed')
    s.close()
    err = error_of(a.until_ready())
    eq(err['C'], '57014', 'cancelled')
    assert time.monotonic() - start < 5, 'cancel took too long'
    a.close()
    b.close()


def check_v2_refused(env, fenv):
    s = socket.create_connection(('127.0.0.1', int(fenv['OMBRIX_FRONT_PORT'])), timeout=10)
    s.sendall(struct.pack('!ii', 296, 0x20000) + b'TESTDB'.ljust(64, b'\0') + b'ALICE'.ljust(32, b'\0') + bytes(192))
    data = b''
    while True:
        d = s.recv(4096)
        if not d:
            break
        data += d
    s.close()
    assert data.startswith(b'E') and b'unsupported frontend protocol 2.0' in data, data


def check_concurrency(env, fenv):
    port = int(fenv['OMBRIX_FRONT_PORT'])
    errors = []

    def worker(i):
        try:
            c = Client(port)
            err = c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'])
            assert err is None, err
            for j in range(20):
                eq(rows(c.query('select %d + %d' % (i, j))), [[str(i + j)]], 'sum')
            c.close()
        except Exception as e:
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    eq(errors, [], 'workers')


def check_overhead(env, fenv):
    """Round trips through the front against the same ones straight to the
    server, as a rough cost figure (not a pass/fail bound)."""
    sql_seq = ["set DateStyle to 'ISO'", 'set intervalstyle to sql_standard', 'set ora_date_style = on',
               'show server_encoding',
               "select setting from SYS_SETTINGS where name = 'enable_out_refcursor_holdable'",
               "select setting from SYS_SETTINGS where name = 'server_features'",
               'SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED', ' ']
    sql_seq += ['select 1'] * 20

    def timed(port):
        best = None
        for _ in range(5):
            c = Client(port)
            c.login(env['OMBRIX_TEST_USER_MD5'], env['OMBRIX_TEST_PASSWORD_MD5'])
            start = time.perf_counter()
            for sql in sql_seq:
                c.query(sql.replace('ora_date_style', 'DateStyle') if port == direct else sql)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
            c.close()
        return best

    direct = int(env['OMBRIX_TEST_PORT'])
    d = timed(direct)
    f = timed(int(fenv['OMBRIX_FRONT_PORT']))
    print('     %d queries (post-connect-like sequence and select 1): direct %.2f ms, through the front %.2f ms'
          % (len(sql_seq), d * 1000, f * 1000))


def read_env(path):
    import config
    return config.read_server_env(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--server-env', help='use this running cluster instead of starting one')
    parser.add_argument('--keep', action='store_true', help='leave the state folder behind')
    args = parser.parse_args()

    checks = Checks()
    checks.run('codec', check_codec)
    checks.run('rewrite hooks', check_rewrite_units)
    checks.run('derived table alias', check_subquery_alias_units)
    checks.run('binary COPY signature', check_copy_signature_units)
    checks.run('large-object type ids', check_lob_type_units)
    checks.run('fast-path rewriting', check_fastpath_units)
    checks.run('LZG blocks and frames', check_lzg_units)

    work = tempfile.mkdtemp(prefix='front-selftest.')
    cluster_dir = os.path.join(work, 'cluster')
    state = os.path.join(work, 'front')
    started_cluster = False
    try:
        if args.server_env:
            server_env = args.server_env
        else:
            subprocess.run(['bash', PGSERVER, 'start', cluster_dir], check=True, stdout=subprocess.DEVNULL)
            started_cluster = True
            server_env = os.path.join(cluster_dir, 'server.env')
        env = read_env(server_env)
        subprocess.run([sys.executable, FRONT, 'start', '--state', state, '--server-env', server_env,
                        '--lifetime', '600'], check=True, stdout=subprocess.DEVNULL)
        fenv = read_env(os.path.join(state, 'front.env'))
        try:
            checks.run('relay md5, rewrites, record', check_relay_md5, env, fenv)
            checks.run('large-object type ids through the front', check_lob_types_live, env, fenv)
            checks.run('lo_open mode words', check_lo_open_modes, env, fenv)
            checks.run('large-object functions through the front', check_fastpath_live, env, fenv)
            checks.run('relay clear text, wrong password', check_relay_clear, env, fenv)
            checks.run('SSLRequest over the Unix socket', check_ssl_and_unix, env, fenv)
            checks.run('sha512 by profile', check_sha512, env, fenv)
            checks.run('config file reload', check_config_reload, env, fenv)
            checks.run('cancel request', check_cancel, env, fenv)
            checks.run('compressed framing by profile', check_compress_live, env, fenv)
            checks.run('TLS port', check_tls_live, env, fenv)
            checks.run('protocol 2.0 passed through', check_v2_refused, env, fenv)
            checks.run('40 concurrent sessions', check_concurrency, env, fenv)
            checks.run('overhead', check_overhead, env, fenv)
        finally:
            subprocess.run([sys.executable, FRONT, 'stop', '--state', state], check=False)
        unix = fenv.get('OMBRIX_FRONT_UNIX')
        checks.run('clean stop', lambda: (
            eq(os.path.exists(unix), False, 'unix socket removed'),
            eq(os.path.exists(os.path.join(state, 'front.env')), False, 'front.env removed')))
    finally:
        if started_cluster:
            subprocess.run(['bash', PGSERVER, 'stop', cluster_dir], check=False)
        if args.keep or checks.failed:
            print('state kept in', work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print('%d checks, %d failed%s' % (checks.count, len(checks.failed),
                                      ': ' + ', '.join(checks.failed) if checks.failed else ''))
    return 1 if checks.failed else 0


if __name__ == '__main__':
    sys.exit(main())
