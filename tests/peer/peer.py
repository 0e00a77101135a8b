#!/usr/bin/env python3
"""Scripted peer: a loopback server that plays a script of server messages on
each connection it accepts and records what the client sent.

  peer.py --script FILE [--port-file F] [--record F] [--port N] [--unix PATH|auto]
          [--timeout S]

It prints "PORT <n>" once listening (and writes the port to --port-file),
serves the scripted connections, and exits when every one of them has run
to its end (0), when a client message did not match the script (1), or when
the time-out came first (2); it then prints "OK" or "FAILED: ...". The
script format is described in README.md; wire.py builds the messages.
"""

import argparse
import json
import os
import re
import runpy
import select
import socket
import stat
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wire  # noqa: E402

DEFAULT_TIMEOUT = 30.0
DEFAULT_STEP_TIMEOUT = 10.0
RECORD_MAX_BYTES = 65536


class Mismatch(Exception):
    """The client did something the script did not expect."""


class ClientClosed(Exception):
    """The client closed the connection."""


# ---------------------------------------------------------------- record

class Record:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, 'w', encoding='utf-8', buffering=1) if path else None

    def write(self, entry):
        if self._file is None:
            return
        entry = dict(entry, t=round(time.time(), 6))
        line = json.dumps(entry, separators=(',', ':'), ensure_ascii=True)
        with self._lock:
            self._file.write(line + '\n')

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None


# ---------------------------------------------------------------- message items

def _salt(item, default):
    salt = item.get('salt')
    if salt is None:
        return default
    return salt if isinstance(salt, bytes) else bytes.fromhex(salt)


AUTH_NAMES = {'ok': 0, 'kerberos4': 1, 'kerberos5': 2, 'cleartext': 3, 'crypt': 4, 'md5': 5,
              'scm': 6, 'gss': 7, 'windows': 7, 'gss_continue': 8, 'sspi': 9, 'sasl': 10, 'sha512': 11}


def pattern_bytes(n):
    """n bytes where byte i is i % 251: a token of a given size whose bytes show
    where they came from."""
    return bytes(i % 251 for i in range(n))


def encode(item, conn, script):
    """The bytes of one message item of a send step (see README.md)."""
    if isinstance(item, (bytes, bytearray)):
        return bytes(item)
    if isinstance(item, str):
        return bytes.fromhex(item)
    oid_bytes = item.get('oid_bytes', script.get('oid_bytes', 4))
    v2 = item.get('v2', conn.protocol == 2)
    length = item.get('length')
    data = None
    if 'raw' in item:
        raw = item['raw']
        data = raw if isinstance(raw, bytes) else bytes.fromhex(raw)
    elif 'auth' in item:
        code = item['auth']
        code = AUTH_NAMES[code] if isinstance(code, str) else int(code)
        extra = b''
        if code in (5, 11):
            extra = _salt(item, b'\x01\x02\x03\x04')
            conn.last_salt = extra
        elif code == 4:
            extra = _salt(item, b'ab')
        elif 'extra' in item:
            extra = bytes.fromhex(item['extra'])
        data = wire.auth(code, extra, v2=v2, length=length)
    elif 'token' in item or 'token_text' in item or 'token_size' in item:
        if 'token' in item:
            token = item['token'] if isinstance(item['token'], bytes) else bytes.fromhex(item['token'])
        elif 'token_text' in item:
            token = wire.to_bytes(item['token_text'])
        else:
            token = pattern_bytes(int(item['token_size']))
        data = wire.token_frame(token, length)
    elif 'parameter' in item:
        name, value = item['parameter']
        data = wire.parameter_status(name, value, length)
    elif 'parameters' in item:
        data = b''.join(wire.parameter_status(n, v) for n, v in item['parameters'].items())
    elif 'key' in item:
        pid, key = item['key']
        data = wire.backend_key(pid, key, v2=v2, length=length)
    elif 'ready' in item:
        data = wire.ready(item['ready'] if isinstance(item['ready'], str) else 'I', v2=v2, length=length)
    elif 'row_description' in item:
        layout = item.get('layout', '2.0' if v2 else script.get('layout', '3.0'))
        data = wire.row_description(item['row_description'], layout, oid_bytes, item.get('count'), length)
    elif 'data_row' in item:
        if v2:
            data = wire.data_row_v2(item['data_row'], item.get('binary', False))
        else:
            data = wire.data_row(item['data_row'], item.get('count'), length)
    elif 'complete' in item:
        data = wire.complete(item['complete'], v2=v2, length=length)
    elif 'empty_query' in item:
        data = wire.empty_query(v2=v2)
    elif 'error' in item or 'notice' in item:
        key = 'error' if 'error' in item else 'notice'
        value = item[key]
        if v2 or isinstance(value, str):
            text = value if isinstance(value, str) else value.get('M', '')
            data = (wire.error_v2 if key == 'error' else wire.notice_v2)(text)
        else:
            data = wire.message('E' if key == 'error' else 'N', wire.fields(value), length)
    elif 'downgrade' in item:
        data = wire.downgrade(item['downgrade'] if isinstance(item['downgrade'], str)
                              else 'server supports: 3.0 to 3.2')
    elif 'starting_up' in item:
        data = wire.error_v2('FATAL:  the database system is starting up\n') if v2 else wire.starting_up()
    elif 'shutting_down' in item:
        data = wire.error_v2('FATAL:  the database system is shutting down\n') if v2 else wire.shutting_down()
    elif 'standby' in item:
        data = wire.error_v2('FATAL:  the database system is in standby mode\n') if v2 else wire.standby()
    elif 'parameter_description' in item:
        data = wire.parameter_description(item['parameter_description'], oid_bytes, item.get('count'), length)
    elif 'function_result' in item:
        value = item['function_result']
        value = {'hex': value} if isinstance(value, str) else value
        data = wire.function_result_v2(value) if v2 else wire.function_result(value, length)
    elif 'message' in item:
        if 'body' in item:
            body = wire.to_bytes(item['body'])
        elif 'body_text' in item:
            body = wire.to_bytes(item['body_text'])
        else:
            body = bytes.fromhex(item.get('body_hex', '').replace(' ', ''))
        data = wire.message(item['message'], body, length)
    else:
        simple = {'parse_complete': wire.parse_complete, 'bind_complete': wire.bind_complete,
                  'close_complete': wire.close_complete, 'no_data': wire.no_data,
                  'portal_suspended': wire.portal_suspended, 'copy_done': wire.copy_done}
        for name, fn in simple.items():
            if name in item:
                data = fn()
                break
        else:
            if 'copy_in' in item:
                data = wire.copy_in_response(item['copy_in'].get('formats', []), item['copy_in'].get('format', 0))
            elif 'copy_out' in item:
                data = wire.copy_out_response(item['copy_out'].get('formats', []), item['copy_out'].get('format', 0))
            elif 'copy_data' in item:
                data = wire.copy_data(bytes.fromhex(item['copy_data']))
            elif 'notification' in item:
                data = wire.notification(*item['notification'])
            elif 'ssl_answer' in item:
                data = wire.to_bytes(item['ssl_answer'])[:1]
            else:
                raise ValueError('unknown message item %r' % (item,))
    if 'truncate' in item:
        data = data[:item['truncate']]
    return data * int(item.get('repeat', 1))


# ---------------------------------------------------------------- one connection

STARTUP_KINDS = ('startup', 'startup2', 'ssl', 'gssenc', 'cancel')
# Windows authentication token frames: Int32 length counting itself, then the
# token, no type byte.
TOKEN_KIND = 'token'


class Connection:
    def __init__(self, peer, sock, index, steps):
        self.peer = peer
        self.sock = sock
        self.index = index
        self.steps = steps
        self.buf = bytearray()
        self.protocol = None
        self.last_salt = b'\x01\x02\x03\x04'
        self.user = ''
        self.pushed = None
        self.closed = False
        self.ok = True

    # ------------------------------------------------------------ reading

    def _fill(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError()
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError()
            except (ConnectionResetError, BrokenPipeError):
                data = b''
            if not data:
                raise ClientClosed()
            self.buf += data

    def _take(self, n):
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def _cstring(self, deadline):
        while True:
            end = self.buf.find(b'\0')
            if end >= 0:
                return self._take(end + 1)[:-1]
            if len(self.buf) > wire.MAX_MESSAGE_LENGTH:
                raise wire.WireError('string too long')
            self._fill(len(self.buf) + 1, deadline)

    def read_startup(self, deadline):
        self._fill(4, deadline)
        length = struct.unpack_from('!i', self.buf)[0]
        if length < 8 or length > wire.MAX_STARTUP_LENGTH:
            raise wire.WireError('start-up packet with length %d' % length)
        self._fill(length, deadline)
        raw = self._take(length)
        packet = wire.decode_startup(length, raw[4:])
        if packet.kind == 'startup':
            self.protocol = 3
            self.user = packet.info['params'].get('user', '')
        elif packet.kind == 'startup2':
            self.protocol = 2
            self.user = packet.info.get('user', '')
        return packet

    def read_v3(self, deadline):
        self._fill(5, deadline)
        mtype = chr(self.buf[0])
        length = struct.unpack_from('!i', self.buf, 1)[0]
        if length < 4 or length > wire.MAX_MESSAGE_LENGTH:
            raise wire.WireError('message %r with length %d' % (mtype, length))
        self._fill(1 + length, deadline)
        body = self._take(1 + length)[5:]
        oid_bytes = self.peer.script.get('oid_bytes', 4)
        return wire.Packet(mtype, length, body, wire.decode_message(mtype, length, body, oid_bytes))

    def read_v2(self, deadline, password=False):
        if password:
            self._fill(4, deadline)
            length = struct.unpack_from('!i', self.buf)[0]
            if length < 5 or length > wire.MAX_STARTUP_LENGTH:
                raise wire.WireError('2.0 password packet with length %d' % length)
            self._fill(length, deadline)
            body = self._take(length)[4:]
            return wire.Packet('p', length, body, {'text': body.split(b'\0', 1)[0].decode('utf-8', 'replace')})
        self._fill(1, deadline)
        mtype = chr(self.buf[0])
        del self.buf[:1]
        if mtype == 'Q':
            text = self._cstring(deadline)
            return wire.Packet('Q', None, text + b'\0', {'text': text.decode('utf-8', 'replace')})
        if mtype == 'X':
            return wire.Packet('X', None, b'')
        if mtype == 'F':
            oid_bytes = self.peer.script.get('oid_bytes', 4)
            head = self._cstring(deadline)
            self._fill(oid_bytes + 4, deadline)
            fn = int.from_bytes(self._take(oid_bytes), 'big')
            nargs = struct.unpack('!i', self._take(4))[0]
            if nargs < 0 or nargs > 1000:
                raise wire.WireError('2.0 function call with %d arguments' % nargs)
            args = []
            body = head + b'\0' + fn.to_bytes(oid_bytes, 'big') + struct.pack('!i', nargs)
            for _ in range(nargs):
                self._fill(4, deadline)
                n = struct.unpack('!i', self._take(4))[0]
                body += struct.pack('!i', n)
                if n < 0:
                    args.append(None)
                    continue
                if n > wire.MAX_MESSAGE_LENGTH:
                    raise wire.WireError('2.0 function argument of %d bytes' % n)
                self._fill(n, deadline)
                value = self._take(n)
                body += value
                args.append(value.hex())
            return wire.Packet('F', None, body, {'function': fn, 'args': args})
        # Not a message the peer can frame: hand over what has arrived.
        rest = bytes(self.buf)
        self.buf.clear()
        return wire.Packet(mtype, None, rest, {'unframed': True})

    def read_token(self, deadline):
        self._fill(4, deadline)
        length = struct.unpack_from('!i', self.buf)[0]
        if length < 4 or length > wire.MAX_MESSAGE_LENGTH:
            raise wire.WireError('token frame with length %d' % length)
        self._fill(length, deadline)
        token = self._take(length)[4:]
        return wire.Packet(TOKEN_KIND, length, token, {'text': token.decode('utf-8', 'replace')})

    def read(self, want, deadline):
        if self.pushed is not None:
            packet, self.pushed = self.pushed, None
            return packet
        kinds = want if isinstance(want, list) else [want]
        if TOKEN_KIND in kinds:
            packet = self.read_token(deadline)
        elif self.protocol is None or any(k in STARTUP_KINDS for k in kinds):
            packet = self.read_startup(deadline)
            answer = self.peer.script.get('ssl_answer')
            while packet.kind == 'ssl' and answer and 'ssl' not in kinds:
                # Answered for the script, which then sees the start-up.
                self.peer.record_packet(self.index, packet)
                self.send(wire.to_bytes(answer)[:1])
                packet = self.read_startup(deadline)
        elif self.protocol == 2:
            packet = self.read_v2(deadline, password=('p' in kinds or 'password2' in kinds))
        else:
            packet = self.read_v3(deadline)
        self.peer.record_packet(self.index, packet)
        return packet

    # ------------------------------------------------------------ checking

    def check(self, step, packet):
        """A list of what does not match the step's predicates."""
        problems = []
        want = step.get('expect', step.get('skip_until'))
        kinds = want if isinstance(want, list) else [want]
        if 'any' not in kinds and packet.kind not in kinds and not (packet.kind == 'p' and 'password2' in kinds):
            return ['expected %s, got %r' % ('/'.join(kinds), packet.kind)]
        info = packet.info
        text = info.get('text')

        def need(cond, what):
            if not cond:
                problems.append(what)

        if 'text' in step:
            need(text == step['text'], 'text %r, expected %r' % (text, step['text']))
        if 'contains' in step:
            need(text is not None and step['contains'] in text, 'text %r lacks %r' % (text, step['contains']))
        if 'matches' in step:
            need(text is not None and re.search(step['matches'], text) is not None,
                 'text %r does not match %r' % (text, step['matches']))
        if 'token_size' in step:
            need(packet.body == pattern_bytes(int(step['token_size'])),
                 'token %s, expected the %s-byte pattern' % (packet.body.hex()[:80], step['token_size']))
        if 'hex' in step:
            need(packet.body.hex() == step['hex'].lower().replace(' ', ''),
                 'body %s, expected %s' % (packet.body.hex(), step['hex']))
        if 'hex_prefix' in step:
            need(packet.body.hex().startswith(step['hex_prefix'].lower().replace(' ', '')),
                 'body %s does not begin with %s' % (packet.body.hex()[:80], step['hex_prefix']))
        if 'length' in step:
            need(packet.length == step['length'], 'length word %r, expected %r' % (packet.length, step['length']))
        if 'params' in step:
            params = info.get('params', {})
            for k, v in step['params'].items():
                need(params.get(k) == v, 'start-up %s=%r, expected %r' % (k, params.get(k), v))
            for k in step.get('absent', []):
                need(k not in params, 'start-up parameter %s present' % k)
        for key in ('version', 'pid', 'key', 'statement', 'param_types', 'portal', 'function', 'args',
                    'database', 'user'):
            if key in step:
                need(info.get(key) == step[key], '%s %r, expected %r' % (key, info.get(key), step[key]))
        for method, fn in (('md5', wire.md5_answer), ('sha512', wire.sha512_answer)):
            if method in step:
                item = step[method]
                user = item.get('user', self.user)
                salt = bytes.fromhex(item['salt']) if 'salt' in item else self.last_salt
                expected = fn(item['password'], user, salt).decode()
                need(text == expected, '%s answer %r, expected %r' % (method, text, expected))
        return problems

    # ------------------------------------------------------------ steps

    def send(self, data):
        self.peer.record.write({'conn': self.index, 'from': 'peer', 'len': len(data),
                                'hex': data[:RECORD_MAX_BYTES].hex()})
        try:
            self.sock.sendall(data)
        except OSError as e:
            self.peer.record.write({'conn': self.index, 'event': 'send_failed', 'error': str(e)})

    def run(self):
        peer = self.peer
        peer.record.write({'conn': self.index, 'event': 'accept', 'steps': len(self.steps)})
        number = 0
        try:
            for number, step in enumerate(self.steps):
                self.step(number, step)
        except Mismatch as e:
            self.fail(str(e))
        except TimeoutError:
            self.fail('step %d: time-out waiting for the client' % number)
        except ClientClosed:
            self.fail('step %d: the client closed the connection' % number)
        except wire.WireError as e:
            self.fail('step %d: malformed client message: %s' % (number, e))
        except Exception as e:  # a broken script
            self.fail('step %d: %s: %s' % (number, type(e).__name__, e))
        finally:
            self.close()
            peer.record.write({'conn': self.index, 'event': 'end', 'ok': self.ok})

    def fail(self, what):
        self.ok = False
        self.peer.failure('connection %d: %s' % (self.index, what))

    def close(self, reset=False):
        if self.closed:
            return
        self.closed = True
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def step(self, number, step):
        peer = self.peer
        if isinstance(step, (bytes, bytearray)):
            self.send(bytes(step))
            return
        timeout = float(step.get('timeout', peer.script.get('step_timeout', DEFAULT_STEP_TIMEOUT)))
        deadline = min(time.monotonic() + timeout, peer.deadline)
        if 'expect' in step:
            packet = self.read(step['expect'], deadline)
            problems = self.check(step, packet)
            if problems and step.get('optional'):
                self.pushed = packet
            elif problems:
                raise Mismatch('step %d (%s): %s' % (number, step.get('name', 'expect'), '; '.join(problems)))
        elif 'skip_until' in step:
            for _ in range(100000):
                packet = self.read(step['skip_until'], deadline)
                want = step['skip_until']
                kinds = want if isinstance(want, list) else [want]
                if packet.kind in kinds:
                    problems = self.check(step, packet)
                    if problems:
                        raise Mismatch('step %d: %s' % (number, '; '.join(problems)))
                    break
        elif 'send' in step:
            items = step['send'] if isinstance(step['send'], list) else [step['send']]
            self.send(b''.join(encode(s, self, peer.script) for s in items))
        elif 'send_raw' in step:
            raw = step['send_raw']
            self.send(raw if isinstance(raw, bytes) else bytes.fromhex(raw.replace(' ', '')))
        elif 'sleep' in step:
            time.sleep(min(float(step['sleep']), max(0.0, peer.deadline - time.monotonic())))
        elif 'close' in step:
            self.close(reset=step.get('reset', False))
        elif 'wait_close' in step:
            self.wait_close(deadline)
        elif 'signal' in step:
            peer.signal(step['signal'])
        elif 'wait_for' in step:
            if not peer.wait_for(step['wait_for'], deadline):
                raise Mismatch('step %d: signal %r did not come' % (number, step['wait_for']))
        else:
            raise ValueError('unknown step %r' % (step,))

    def wait_close(self, deadline):
        """Read (and record) until the client closes."""
        try:
            while True:
                if self.protocol == 3:
                    self.peer.record_packet(self.index, self.read_v3(deadline))
                else:
                    self._fill(len(self.buf) + 1, deadline)
                    self.peer.record.write({'conn': self.index, 'from': 'client', 'type': 'bytes',
                                            'hex': bytes(self.buf).hex()})
                    self.buf.clear()
        except ClientClosed:
            return


# ---------------------------------------------------------------- the server

class Peer:
    def __init__(self, script, record, timeout):
        self.script = script
        self.record = record
        self.deadline = time.monotonic() + timeout
        self.connections = script.get('connections')
        self.default = script.get('default')
        if self.connections is None:
            self.connections = []
            if self.default is None:
                raise ValueError('the script has neither "connections" nor "default"')
        self.expected = int(script.get('accept', len(self.connections) or 1))
        self.failures = []
        self._lock = threading.Lock()
        self._signals = {}
        self._signal_cv = threading.Condition(self._lock)

    def failure(self, what):
        with self._lock:
            self.failures.append(what)
        self.record.write({'event': 'failure', 'what': what})

    def signal(self, name):
        with self._signal_cv:
            self._signals[name] = True
            self._signal_cv.notify_all()

    def wait_for(self, name, deadline):
        with self._signal_cv:
            while not self._signals.get(name):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._signal_cv.wait(left)
            return True

    def record_packet(self, index, packet):
        entry = {'conn': index, 'from': 'client', 'type': packet.kind, 'len': packet.length,
                 'hex': packet.body[:RECORD_MAX_BYTES].hex()}
        info = {k: v for k, v in packet.info.items() if k != 'text'}
        if packet.info.get('text') is not None:
            entry['text'] = packet.info['text']
        if info:
            entry['info'] = info
        self.record.write(entry)

    def steps_for(self, index):
        if index < len(self.connections):
            return self.connections[index]
        return self.default

    def serve(self, listeners):
        threads = []
        accepted = 0
        socks = [s for s, _ in listeners]
        while time.monotonic() < self.deadline:
            running = any(t.is_alive() for t in threads)
            if not running and (accepted >= self.expected or self.failures):
                # Done, or a connection failed and the client has moved on.
                break
            ready, _, _ = select.select(socks, [], [], 0.05)
            for ls in ready:
                try:
                    sock, _ = ls.accept()
                except OSError:
                    continue
                steps = self.steps_for(accepted)
                if steps is None:
                    self.failure('connection %d: not in the script' % accepted)
                    sock.close()
                    accepted += 1
                    continue
                conn = Connection(self, sock, accepted, steps)
                accepted += 1
                t = threading.Thread(target=conn.run, daemon=True)
                t.conn = conn
                t.start()
                threads.append(t)
        timed_out = time.monotonic() >= self.deadline
        if timed_out:
            finished = sum(1 for t in threads if not t.is_alive())
            self.failure('time-out: %d of %d connections accepted, %d finished'
                         % (accepted, self.expected, finished))
            for t in threads:
                if t.is_alive():
                    t.conn.close()
        for t in threads:
            t.join(5)
        return timed_out


def load_script(path):
    if path.endswith('.py'):
        scope = runpy.run_path(path, init_globals={'wire': wire})
        if 'SCRIPT' not in scope:
            raise SystemExit('peer: %s defines no SCRIPT' % path)
        return scope['SCRIPT']
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def listen(host, port, unix):
    listeners = []
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((host, port))
    tcp.listen(64)
    port = tcp.getsockname()[1]
    listeners.append((tcp, None))
    if unix:
        path = '/tmp/.s.OBSQL.%d' % port if unix == 'auto' else unix
        if os.path.exists(path) or os.path.islink(path):
            if not stat.S_ISSOCK(os.lstat(path).st_mode):
                raise SystemExit('peer: %s exists and is not a socket' % path)
            os.unlink(path)
        us = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        us.bind(path)
        os.chmod(path, 0o777)
        us.listen(64)
        listeners.append((us, path))
    return port, listeners


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--script', required=True, help='JSON file, or a .py file defining SCRIPT')
    parser.add_argument('--port-file', help='write the port here once listening')
    parser.add_argument('--record', help='record file (JSON lines)')
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--unix', help="also listen on this Unix socket path ('auto': /tmp/.s.OBSQL.<port>)")
    parser.add_argument('--timeout', type=float, help='overall time limit in seconds (default: the script\'s, else 30)')
    args = parser.parse_args(argv)

    if not args.host.startswith('127.'):
        raise SystemExit('peer: listen on a loopback address only')
    script = load_script(args.script)
    timeout = args.timeout or float(script.get('timeout', DEFAULT_TIMEOUT))
    record = Record(args.record)
    port, listeners = listen(args.host, args.port, args.unix)
    peer = Peer(script, record, timeout)
    try:
        if args.port_file:
            tmp = args.port_file + '.tmp'
            with open(tmp, 'w') as f:
                f.write('%d\n' % port)
            os.replace(tmp, args.port_file)
        sys.stdout.write('PORT %d\n' % port)
        sys.stdout.flush()
        timed_out = peer.serve(listeners)
    finally:
        for s, path in listeners:
            s.close()
            if path:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
        record.write({'event': 'done', 'ok': not peer.failures, 'failures': peer.failures})
        record.close()
    if peer.failures:
        sys.stdout.write('FAILED: %s\n' % ' | '.join(peer.failures))
        return 2 if timed_out else 1
    sys.stdout.write('OK\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
