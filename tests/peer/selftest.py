#!/usr/bin/env python3
"""Self-test of the scripted peer: runs peer.py with small scripts and plays
the client by hand. Needs no database server.

  python3 tests/peer/selftest.py
"""

import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wire  # noqa: E402

PEER = os.path.join(HERE, 'peer.py')


class PeerRun:
    """peer.py in a child process; connect() once it listens."""

    def __init__(self, work, script, name, extra=()):
        self.work = work
        suffix = '.py' if isinstance(script, str) else '.json'
        self.script_path = os.path.join(work, name + suffix)
        with open(self.script_path, 'w') as f:
            if isinstance(script, str):
                f.write(script)
            else:
                json.dump(script, f)
        self.port_file = os.path.join(work, name + '.port')
        self.record_path = os.path.join(work, name + '.jsonl')
        self.proc = subprocess.Popen([sys.executable, PEER, '--script', self.script_path,
                                      '--port-file', self.port_file, '--record', self.record_path]
                                     + list(extra), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith('PORT '), line
        self.port = int(line.split()[1])
        with open(self.port_file) as f:
            assert int(f.read()) == self.port

    def connect(self):
        s = socket.create_connection(('127.0.0.1', self.port), timeout=10)
        return s

    def finish(self, timeout=20):
        out, _ = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out

    def record(self):
        with open(self.record_path) as f:
            return [json.loads(line) for line in f if line.strip()]


def recv_exact(s, n):
    data = b''
    while len(data) < n:
        d = s.recv(n - len(data))
        if not d:
            raise ConnectionError('closed after %d of %d bytes' % (len(data), n))
        data += d
    return data


def recv_message(s):
    head = recv_exact(s, 5)
    length = struct.unpack('!i', head[1:])[0]
    return chr(head[0]), recv_exact(s, length - 4)


def startup(params):
    body = struct.pack('!i', wire.PROTOCOL_3_0)
    body += b''.join(k.encode() + b'\0' + v.encode() + b'\0' for k, v in params.items()) + b'\0'
    return struct.pack('!i', len(body) + 4) + body


def eq(actual, expected, what=''):
    if actual != expected:
        raise AssertionError('%s: expected %r, got %r' % (what, expected, actual))


# ---------------------------------------------------------------- checks

def check_builders(work):
    # A RowDescription as PostgreSQL 15 sent it for a text column of a table.
    pg = bytes.fromhex('5400000020000173657474696e67000000408300020000001 9ffffffffffff0000'.replace(' ', ''))
    ours = wire.row_description([wire.column('setting', 25, table_oid=16515, attnum=2)])
    eq(ours, pg, '3.0 layout')
    wide = wire.row_description([wire.column('a', 23, type_size=4, column_name='A', table_name='T',
                                              schema_name='S', key=1)], layout='3.4', oid_bytes=8)
    eq(wide[5:], bytes.fromhex('0001' '6100' '0000000000000000' '0000' '0000000000000017' '0004'
                               'ffffffff' '0000' '4100' '5400' '5300' '00' '00' '01'), '3.4 layout, 8-byte ids')
    eq(wire.row_description([wire.column('a', 23, type_size=4)], layout='2.0'),
       b'T\x00\x01a\x00\x00\x00\x00\x17\x00\x04\xff\xff\xff\xff', '2.0 layout')
    eq(wire.data_row_v2(['ab', None, 'c']), b'D\xa0\x00\x00\x00\x06ab\x00\x00\x00\x05c', '2.0 text row')
    eq(wire.data_row_v2(['ab'], binary=True), b'B\x80\x00\x00\x00\x02ab', '2.0 binary row')
    eq(wire.data_row([None, '1']), b'D\x00\x00\x00\x0f\x00\x02\xff\xff\xff\xff\x00\x00\x00\x011', 'data row')
    eq(wire.parameter_description([23, 1043], oid_bytes=8),
       b't\x00\x00\x00\x16\x00\x02' + (23).to_bytes(8, 'big') + (1043).to_bytes(8, 'big'), '8-byte ids')
    eq(wire.auth_sha512(b'\x0a\x0b\x0c\x0d'), bytes.fromhex('520000000c0000000b0a0b0c0d'), 'sha512 request')
    ans = wire.sha512_answer('Alice.Pw1', 'alice', b'\x0a\x0b\x0c\x0d')
    inner = hashlib.sha512(b'Alice.Pw1ALICE').hexdigest().encode()
    eq(ans, b'sha512' + hashlib.sha512(inner + b'\x0a\x0b\x0c\x0d').hexdigest().encode(), 'sha512 answer')
    eq(len(ans), 134, 'sha512 answer length')
    eq(len(wire.md5_answer('x', 'alice', b'1234')), 35, 'md5 answer length')
    eq(wire.message('D', b'', length=99999), b'D\x00\x01\x86\x9f', 'length lie')


def check_v3_session(work):
    script = {
        'timeout': 15,
        'connections': [[
            {'expect': 'ssl'},
            {'send': {'ssl_answer': 'N'}},
            {'expect': 'startup', 'params': {'database': 'TESTDB', 'user': 'alice'}, 'version': 196608},
            {'send': {'auth': 'sha512', 'salt': '0a0b0c0d'}},
            {'expect': 'p', 'sha512': {'password': 'Alice.Pw1'}, 'length': 139},
            {'send': [{'auth': 'ok'}, {'parameters': {'server_version': 'V8R6', 'oid_bits': '64'}},
                      {'key': [4242, 77]}, {'ready': 'I'}]},
            {'expect': 'Q', 'text': ' '},
            {'send': [{'empty_query': True}, {'ready': 'I'}]},
            {'expect': 'P', 'statement': '_PLAN0X1', 'param_types': [23]},
            {'expect': 'D'},
            {'expect': 'S'},
            {'send': [{'parse_complete': True}, {'parameter_description': [23], 'oid_bytes': 8},
                      {'row_description': [{'name': 'A', 'type_oid': 23, 'type_size': 4,
                                            'column_name': 'A', 'table_name': 'T', 'schema_name': 'S'}],
                       'layout': '3.4', 'oid_bytes': 8},
                      {'ready': 'I'}]},
            {'skip_until': 'S'},
            {'send': [{'bind_complete': True}, {'data_row': ['1'], 'repeat': 3},
                      {'complete': 'SELECT 3'}, {'close_complete': True}, {'ready': 'I'}]},
            {'wait_close': True},
        ]],
    }
    run = PeerRun(work, script, 'v3')
    s = run.connect()
    s.sendall(struct.pack('!ii', 8, wire.SSL_REQUEST_CODE))
    eq(recv_exact(s, 1), b'N', 'ssl answer')
    s.sendall(startup({'database': 'TESTDB', 'user': 'alice', 'application_name': 'selftest'}))
    t, body = recv_message(s)
    eq((t, body), ('R', bytes.fromhex('0000000b0a0b0c0d')), 'sha512 request')
    ans = wire.sha512_answer('Alice.Pw1', 'alice', bytes.fromhex('0a0b0c0d'))
    s.sendall(b'p' + struct.pack('!i', len(ans) + 5) + ans + b'\0')
    got = [recv_message(s) for _ in range(5)]
    eq([g[0] for g in got], ['R', 'S', 'S', 'K', 'Z'], 'start-up replies')
    eq(struct.unpack('!ii', got[3][1]), (4242, 77), 'key')
    s.sendall(b'Q\x00\x00\x00\x06 \x00')
    eq([recv_message(s)[0] for _ in range(2)], ['I', 'Z'], 'empty query')
    s.sendall(b'P' + struct.pack('!i', 4 + 9 + 9 + 2 + 4) + b'_PLAN0X1\0select 1\0' + struct.pack('!hI', 1, 23)
              + b'D\x00\x00\x00\x0eS_PLAN0X1\x00' + b'S\x00\x00\x00\x04')
    got = [recv_message(s) for _ in range(4)]
    eq([g[0] for g in got], ['1', 't', 'T', 'Z'], 'describe replies')
    eq(got[1][1], b'\x00\x01' + (23).to_bytes(8, 'big'), 'parameter description')
    s.sendall(b'B' + struct.pack('!i', 4 + 1 + 9 + 6) + b'\0_PLAN0X1\0' + struct.pack('!hhh', 0, 0, 0)
              + b'E\x00\x00\x00\x09\x00\x00\x00\x00\x00' + b'S\x00\x00\x00\x04')
    got = [recv_message(s)[0] for _ in range(7)]
    eq(got, ['2', 'D', 'D', 'D', 'C', '3', 'Z'], 'execute replies')
    s.sendall(b'X\x00\x00\x00\x04')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip().splitlines()[-1]), (0, 'OK'), 'peer result')
    rec = run.record()
    client = [e for e in rec if e.get('from') == 'client']
    eq([e['type'] for e in client], ['ssl', 'startup', 'p', 'Q', 'P', 'D', 'S', 'B', 'E', 'S', 'X'], 'recorded')
    eq(client[1]['info']['params']['application_name'], 'selftest', 'recorded start-up')
    eq(rec[-1]['event'], 'done', 'last line')


def check_mismatch(work):
    script = {'timeout': 10, 'connections': [[
        {'expect': 'startup'},
        {'send': [{'auth': 'ok'}, {'ready': 'I'}]},
        {'expect': 'Q', 'text': 'select 1'},
        {'send': [{'complete': 'SELECT 0'}, {'ready': 'I'}]},
    ]]}
    run = PeerRun(work, script, 'mismatch')
    s = run.connect()
    s.sendall(startup({'user': 'u', 'database': 'd'}))
    recv_message(s)
    recv_message(s)
    s.sendall(b'Q\x00\x00\x00\x0dselect 2\x00')
    eq(s.recv(10), b'', 'closed on mismatch')
    s.close()
    rc, out = run.finish()
    eq(rc, 1, 'exit code')
    assert "'select 2', expected 'select 1'" in out, out


def check_v2(work):
    script = {'timeout': 10, 'oid_bytes': 4, 'connections': [[
        {'expect': 'startup2', 'database': 'MYDB', 'user': 'alice'},
        {'send': {'auth': 'cleartext'}},
        {'expect': 'password2', 'text': 'secret12', 'length': 13},
        {'send': [{'auth': 'ok'}, {'key': [1, 2]}, {'ready': True}]},
        {'expect': 'Q', 'text': 'select a, b'},
        {'send': [{'row_description': [{'name': 'a', 'type_oid': 23, 'type_size': 4}, {'name': 'b'}]},
                  {'data_row': ['1', None]}, {'data_row': ['2', 'x'], 'binary': True},
                  {'complete': 'SELECT'}, {'ready': True}]},
        {'expect': 'F', 'function': 954, 'args': ['00000001', None]},
        {'send': [{'function_result': '6869'}, {'ready': True}]},
        {'expect': 'X'},
    ]]}
    run = PeerRun(work, script, 'v2')
    s = run.connect()
    s.sendall(struct.pack('!ii', 296, 0x20000) + b'MYDB'.ljust(64, b'\0') + b'alice'.ljust(32, b'\0') + bytes(192))
    eq(recv_exact(s, 5), b'R\x00\x00\x00\x03', 'cleartext request')
    s.sendall(struct.pack('!i', 13) + b'secret12\0')
    eq(recv_exact(s, 5 + 9 + 1), b'R\x00\x00\x00\x00K\x00\x00\x00\x01\x00\x00\x00\x02Z', 'ok, key, ready')
    s.sendall(b'Qselect a, b\0')
    expected = (b'T\x00\x02a\x00\x00\x00\x00\x17\x00\x04\xff\xff\xff\xff'
                b'b\x00\x00\x00\x00\x19\xff\xff\xff\xff\xff\xff'
                b'D\x80\x00\x00\x00\x051'
                b'B\xc0\x00\x00\x00\x012\x00\x00\x00\x01x'
                b'CSELECT\x00Z')
    eq(recv_exact(s, len(expected)), expected, '2.0 result')
    s.sendall(b'F \0' + struct.pack('!Ii', 954, 2) + struct.pack('!i', 4) + b'\0\0\0\1' + struct.pack('!i', -1))
    eq(recv_exact(s, 10), b'VG\x00\x00\x00\x02hi0Z', 'function result')
    s.sendall(b'X')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip()), (0, 'OK'), 'peer result')


def check_retries_and_cancel(work):
    script = {'timeout': 15, 'connections': [
        [{'expect': 'startup'}, {'send': {'starting_up': True}}, {'close': True}],
        [{'expect': 'startup'}, {'send': {'downgrade': 'server supports: 3.0 to 3.2'}}, {'close': True}],
        [{'expect': 'startup'},
         {'send': [{'auth': 'ok'}, {'key': [99, 1234]}, {'ready': 'I'}]},
         {'expect': 'Q', 'text': 'select pg_sleep(10)'},
         {'wait_for': 'cancelled', 'timeout': 5},
         {'send': [{'error': {'S': 'ERROR', 'C': '57014', 'M': 'canceling statement due to user request'}},
                   {'ready': 'I'}]},
         {'wait_close': True}],
        [{'expect': 'cancel', 'pid': 99, 'key': 1234}, {'signal': 'cancelled'}, {'close': True}],
    ]}
    run = PeerRun(work, script, 'retry')
    for expected_code in ('57P03', '08K99'):
        s = run.connect()
        s.sendall(startup({'user': 'u', 'database': 'd'}))
        t, body = recv_message(s)
        eq((t, b'C' + expected_code.encode() in body), ('E', True), 'refusal')
        eq(s.recv(10), b'', 'closed')
        s.close()
    s = run.connect()
    s.sendall(startup({'user': 'u', 'database': 'd'}))
    for _ in range(3):
        recv_message(s)
    s.sendall(b'Q\x00\x00\x00\x18select pg_sleep(10)\x00')
    c = run.connect()
    c.sendall(struct.pack('!iiii', 16, wire.CANCEL_REQUEST_CODE, 99, 1234))
    eq(c.recv(1), b'', 'cancel connection closed')
    c.close()
    t, body = recv_message(s)
    eq((t, b'C57014' in body), ('E', True), 'cancelled')
    recv_message(s)
    s.sendall(b'X\x00\x00\x00\x04')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip()), (0, 'OK'), 'peer result')


def check_ssl_answer_and_v2_fallback(work):
    script = {'timeout': 10, 'ssl_answer': 'N', 'connections': [
        [{'expect': 'startup'}, {'send': {'error': 'FATAL:  unsupported frontend protocol'}}, {'close': True}],
        [{'expect': 'startup2', 'database': 'TESTDB'}, {'send': [{'auth': 'ok'}, {'ready': True}]},
         {'wait_close': True}],
    ]}
    run = PeerRun(work, script, 'fallback')
    s = run.connect()
    s.sendall(struct.pack('!ii', 8, wire.SSL_REQUEST_CODE))
    eq(recv_exact(s, 1), b'N', 'ssl answered by the peer')
    s.sendall(startup({'user': 'u', 'database': 'TESTDB'}))
    data = recv_exact(s, 39)
    eq(data, b'EFATAL:  unsupported frontend protocol\0', '2.0 error on a 3.0 start-up')
    # read as a 3.x length word this is far above 30000
    assert struct.unpack('!i', data[1:5])[0] - 8 > 30000
    s.close()
    s = run.connect()
    s.sendall(struct.pack('!ii', 296, 0x20000) + b'TESTDB'.ljust(64, b'\0') + b'u'.ljust(32, b'\0') + bytes(192))
    eq(recv_exact(s, 6), b'R\0\0\0\0Z', '2.0 ok and ready')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip()), (0, 'OK'), 'peer result')


HOSTILE = '''
SCRIPT = {
    'timeout': 10,
    'connections': [[
        {'expect': 'startup'},
        {'send': [wire.auth_ok(), wire.ready()]},
        {'expect': 'Q'},
        # a column count far above what follows, a length word that lies,
        # and a string without its terminator
        {'send': [{'message': 'T', 'body_hex': '7fff'},
                  wire.data_row(['abc'], length=1 << 30),
                  {'message': 'C', 'body_text': 'SELECT'},
                  {'raw': b'Z'}]},
        {'wait_close': True},
    ]],
}
'''


def check_hostile_python_script(work):
    run = PeerRun(work, HOSTILE, 'hostile', extra=['--unix', 'auto'])
    path = '/tmp/.s.OBSQL.%d' % run.port
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    s.sendall(startup({'user': 'u', 'database': 'd'}))
    recv_message(s)
    recv_message(s)
    s.sendall(b'Q\x00\x00\x00\x05\x00')
    expected = b'T\x00\x00\x00\x06\x7f\xff' + b'D\x40\x00\x00\x00\x00\x01\x00\x00\x00\x03abc' + b'C\x00\x00\x00\x0aSELECT' + b'Z'
    eq(recv_exact(s, len(expected)), expected, 'hostile bytes')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip()), (0, 'OK'), 'peer result')
    eq(os.path.exists(path), False, 'unix socket removed')


def check_timeout(work):
    script = {'connections': [[{'expect': 'startup'}], [{'expect': 'startup'}]]}
    run = PeerRun(work, script, 'timeout', extra=['--timeout', '1'])
    start = time.monotonic()
    rc, out = run.finish()
    eq(rc, 2, 'exit code')
    assert time.monotonic() - start < 5, 'time-out not kept'
    assert 'time-out: 0 of 2' in out, out


def check_windows_tokens(work):
    # Request 7, then token frames both ways (no type byte), then the answer.
    pattern = bytes(i % 251 for i in range(1000))
    script = {'timeout': 10, 'connections': [[
        {'expect': 'startup', 'params': {'user': '\\'}},
        {'send': {'auth': 'windows'}},
        {'expect': 'token', 'text': 'tok1', 'length': 8},
        {'send': {'token_text': 'srv1'}},
        {'expect': 'token', 'token_size': 1000, 'length': 1004},
        {'send': [{'token_size': 3}, {'token': '', 'length': 3}]},
        {'expect': 'token', 'hex': ''},
        {'send': {'auth': 'ok'}},
        {'wait_close': True},
    ]]}
    run = PeerRun(work, script, 'windows')
    s = run.connect()
    s.sendall(startup({'user': '\\', 'database': 'd'}))
    eq(recv_message(s), ('R', b'\x00\x00\x00\x07'), 'request 7')
    s.sendall(b'\x00\x00\x00\x08tok1')
    eq(recv_exact(s, 8), b'\x00\x00\x00\x08srv1', 'server token')
    s.sendall(struct.pack('!i', 1004) + pattern)
    eq(recv_exact(s, 11), b'\x00\x00\x00\x07' + pattern[:3] + b'\x00\x00\x00\x03', 'sized token, length lie')
    s.sendall(b'\x00\x00\x00\x04')
    eq(recv_message(s), ('R', b'\x00\x00\x00\x00'), 'authentication ok')
    s.close()
    rc, out = run.finish()
    eq((rc, out.strip().splitlines()[-1]), (0, 'OK'), 'peer result')
    tokens = [e for e in run.record() if e.get('type') == 'token']
    eq([(e['len'], e['hex'][:8]) for e in tokens], [(8, '746f6b31'), (1004, '00010203'), (4, '')], 'recorded')

    # A token frame whose length word cannot be one fails the connection.
    bad = {'timeout': 10, 'connections': [[{'expect': 'startup'}, {'send': {'auth': 7}},
                                            {'expect': 'token'}]]}
    run = PeerRun(work, bad, 'windows-bad')
    s = run.connect()
    s.sendall(startup({'user': 'u', 'database': 'd'}))
    recv_message(s)
    s.sendall(b'\x00\x00\x00\x03')
    eq(s.recv(10), b'', 'closed on a bad frame')
    s.close()
    rc, out = run.finish()
    eq(rc, 1, 'exit code')
    assert 'token frame with length 3' in out, out


def main():
    work = tempfile.mkdtemp(prefix='peer-selftest.')
    failed = []
    checks = [check_builders, check_v3_session, check_mismatch, check_v2, check_retries_and_cancel,
              check_ssl_answer_and_v2_fallback, check_hostile_python_script, check_timeout,
              check_windows_tokens]
    for check in checks:
        start = time.monotonic()
        try:
            check(work)
            print('ok   %-32s %.3f s' % (check.__name__, time.monotonic() - start))
        except Exception:
            failed.append(check.__name__)
            print('FAIL %s' % check.__name__)
            traceback.print_exc()
    if failed:
        print('state kept in', work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print('%d checks, %d failed%s' % (len(checks), len(failed), ': ' + ', '.join(failed) if failed else ''))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
