"""One client connection through the front.

A session reads the client's start-up (answering SSLRequest, forwarding a
CancelRequest), authenticates the client itself when configured for the
SHA-512 exchange, opens its own connection to PostgreSQL, and then relays
messages both ways through its rewrite hooks (rewrite.py), recording what
the client sends (record.py).

Transport seam: every byte to and from the client passes through an
Endpoint, whose `framing` turns received bytes into message bytes and
message bytes into bytes to send. Plain framing passes them unchanged;
compressed or scrambled framing (compress.py) replaces it once switched on,
at a message boundary: right after the ReadyForQuery that ends the
switching command has been written (Endpoint.switch_framing). TLS sits below
the framing: when SSLRequest is answered 'S' (profile key "tls"), the
client's stream itself turns into a TLS session (Session._start_tls), so the
framing, the hooks and the record see the same message bytes as in clear.
"""

import asyncio
import collections
import logging
import os
import ssl
import time

import auth
import codec
import rewrite

log = logging.getLogger('front.session')

READ_SIZE = 256 * 1024
STARTUP_TIMEOUT = 30.0
CONNECT_TIMEOUT = 10.0


class PlainFraming:
    """Message bytes travel as they are."""

    def decode(self, data):
        return data

    def encode(self, data):
        return data


class Endpoint:
    """One side of the relay: a stream plus its framing."""

    def __init__(self, reader, writer, name):
        self.reader = reader
        self.writer = writer
        self.name = name
        self.framing = PlainFraming()
        self.next_framing = None
        self.last_activity = time.monotonic()

    async def read(self, timeout=None):
        """Decoded bytes; b'' at end of stream only (a framing may need
        more than one read for any bytes at all)."""
        while True:
            if timeout is None:
                data = await self.reader.read(READ_SIZE)
            else:
                data = await asyncio.wait_for(self.reader.read(READ_SIZE), timeout)
            self.last_activity = time.monotonic()
            if not data:
                return data
            decoded = self.framing.decode(data)
            if decoded:
                return decoded

    def switch_framing(self, framing):
        """`framing` takes over right after the next send's bytes are
        written, before anything else can run."""
        self.next_framing = framing

    async def send(self, data):
        if data:
            self.writer.write(self.framing.encode(data))
            if self.next_framing is not None:
                self.framing, self.next_framing = self.next_framing, None
            self.last_activity = time.monotonic()
            await self.writer.drain()

    def close(self):
        try:
            self.writer.close()
        except Exception:  # already gone
            pass


class SessionEnd(Exception):
    """The session ends in an orderly way (after an error sent to the client)."""


class Session:
    def __init__(self, front, reader, writer, conn_id, listener):
        self.front = front
        self.conn_id = conn_id
        self.listener = listener
        self.client = Endpoint(reader, writer, 'client')
        self.server = None
        self.config = front.settings.resolve(None, listener)
        self.tls = False
        self.recorder = front.recorder
        self.pid = None
        self.key = None
        self.in_startup = True
        self.replies = collections.deque()
        self.batch = rewrite.Reply('S')
        self.finished = []
        self.rewritten_sql = None
        self.compressed = False
        self.hooks = []
        self._client_buf = codec.MessageBuffer()
        # Cleared by a hook that wants nothing more read from the client
        # until what goes to the client now has been written.
        self.client_gate = asyncio.Event()
        self.client_gate.set()
        peer = writer.get_extra_info('peername')
        self.peer = '%s:%s' % peer[:2] if isinstance(peer, tuple) else (peer or 'local')

    # ------------------------------------------------------------ records

    def _record_enabled(self):
        return self.recorder is not None and self.config.get('record', True)

    def event(self, name, **more):
        if self._record_enabled():
            self.recorder.event(self.conn_id, self.pid, name, **more)

    def record(self, origin, mtype, length, body, text=None, sql=None):
        if self._record_enabled():
            self.recorder.message(self.conn_id, self.pid, origin, mtype, length, body,
                                  text=text, sql=sql,
                                  max_bytes=self.config.get('record_max_bytes'))

    @staticmethod
    def _text(value):
        return value.decode('utf-8', 'replace')

    # ------------------------------------------------------------ life

    async def run(self):
        self.event('accept', peer=self.peer, listener=self.listener)
        try:
            await self._run()
        except SessionEnd:
            pass
        except codec.ProtocolError as e:
            log.warning('conn %d: protocol error: %s', self.conn_id, e)
            self.event('protocol_error', error=str(e))
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, OSError) as e:
            log.info('conn %d: %s: %s', self.conn_id, type(e).__name__, e)
        except asyncio.CancelledError:
            raise
        except Exception:
            log.exception('conn %d failed', self.conn_id)
        finally:
            self.client.close()
            if self.server is not None:
                self.server.close()
            self.event('close')

    async def _read_client_startup(self):
        while True:
            pkt = self._client_buf.next_startup()
            if pkt is not None:
                return pkt
            data = await self.client.read(STARTUP_TIMEOUT)
            if not data:
                raise SessionEnd()
            self._client_buf.feed(data)

    async def _read_client_message(self, timeout):
        while True:
            msg = self._client_buf.next()
            if msg is not None:
                return msg
            data = await self.client.read(timeout)
            if not data:
                raise SessionEnd()
            self._client_buf.feed(data)

    async def _fail(self, sqlstate, message, severity='FATAL'):
        """Send an error to the client and end the session."""
        await self.client.send(codec.build_error(severity, sqlstate, message))
        raise SessionEnd()

    async def _run(self):
        for _ in range(3):
            pkt = await self._read_client_startup()
            startup = codec.parse_startup(pkt.body)
            if startup.code == codec.SSL_REQUEST_CODE:
                self.record('client', 'ssl', len(pkt.raw), pkt.body)
                await self._answer_ssl_request()
                continue
            if startup.code == codec.GSSENC_REQUEST_CODE:
                self.record('client', 'gssenc', len(pkt.raw), pkt.body)
                await self.client.send(b'N')
                continue
            break
        else:
            await self._fail('08P01', 'too many encryption requests')

        if startup.code == codec.CANCEL_REQUEST_CODE:
            pid, key = codec.parse_cancel(pkt.body)
            self.record('client', 'cancel', len(pkt.raw), pkt.body, text={'pid': pid, 'key': key})
            await self._forward_cancel(pkt.raw)
            return
        if startup.major != 3:
            self.record('client', 'startup2' if startup.major == 2 else 'startup?', len(pkt.raw), pkt.body)
            await self._relay_raw(pkt.raw + self._client_buf.take_rest())
            return

        params = {self._text(k): self._text(v) for k, v in startup.params}
        self.record('client', 'startup', len(pkt.raw), pkt.body, text=params)
        self.config = self.front.settings.resolve(params.get('application_name'), self.listener)
        if self.config['_profiles']:
            self.event('profile', profiles=self.config['_profiles'])
        self.hooks = rewrite.make_hooks(self)
        self._frontend = rewrite.Pipeline(self.hooks, 'frontend')
        self._backend = rewrite.Pipeline(self.hooks, 'backend')
        for hook in self.hooks:
            hook.on_startup(startup)

        mode = self.config.get('auth', 'relay')
        if mode == 'sha512':
            await self._authenticate_sha512(startup)
            await self._connect_server(trusted=True)
        elif mode == 'relay':
            await self._connect_server(trusted=False)
        else:
            await self._fail('28000', 'authentication mode %r is not configured' % mode)
        await self.server.send(codec.build_startup(startup))
        await self._relay()

    # ------------------------------------------------------------ start-up pieces

    async def _answer_ssl_request(self):
        context = self.front.tls_context
        if self.tls or not self.config.get('tls') or context is None:
            await self.client.send(b'N')
            return
        # Whatever the client sent after the request went in clear: the
        # server refuses it rather than reading it as part of the session.
        if self._client_buf.take_rest():
            raise codec.ProtocolError('unencrypted data after the TLS request')
        await self.client.send(b'S')
        try:
            await self.client.writer.start_tls(context, ssl_handshake_timeout=STARTUP_TIMEOUT)
        except (ssl.SSLError, ConnectionError, OSError, asyncio.TimeoutError) as e:
            log.info('conn %d: TLS handshake failed: %s', self.conn_id, e)
            self.event('tls', result='failed', error=str(e))
            raise SessionEnd()
        self.tls = True
        session = self.client.writer.get_extra_info('ssl_object')
        self.event('tls', result='ok', version=session.version(), cipher=session.cipher()[0])

    async def _forward_cancel(self, raw):
        """The cancel request goes to the server as it came: the front keeps
        process ids and keys unchanged."""
        settings = self.front.settings
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(settings.backend_host, settings.backend_port), CONNECT_TIMEOUT)
        except (OSError, asyncio.TimeoutError) as e:
            log.warning('conn %d: cancel not forwarded: %s', self.conn_id, e)
            return
        try:
            writer.write(raw)
            await writer.drain()
            # The server closes the connection when it has acted on it.
            await asyncio.wait_for(reader.read(1), CONNECT_TIMEOUT)
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()

    async def _authenticate_sha512(self, startup):
        salt_hex = self.config.get('sha512_salt')
        salt = bytes.fromhex(salt_hex) if salt_hex else os.urandom(4)
        if len(salt) != 4:
            raise ValueError('sha512_salt must be 4 bytes')
        await self.client.send(codec.build_auth_request(11, salt))
        msg = await self._read_client_message(STARTUP_TIMEOUT)
        user = startup.get('user', b'')
        if msg.type != 'p':
            self.record('client', msg.type, len(msg.body) + 4, msg.body)
            await self._fail('08P01', 'expected password response, got message type %d' % ord(msg.type))
        answer = codec.parse_password(msg.body)
        self.record('client', 'p', len(msg.body) + 4, msg.body, text=self._text(answer))
        users = self.config.get('users') or {}
        password = users.get(user.decode('utf-8', 'surrogateescape'))
        ok = password is not None and auth.check_answer(
            answer, auth.sha512_answer(password.encode('utf-8'), user, salt))
        self.event('auth', method='sha512', result='ok' if ok else 'failed', salt=salt.hex())
        if not ok:
            await self._fail('28P01', 'password authentication failed for user "%s"'
                             % user.decode('utf-8', 'replace'))

    async def _connect_server(self, trusted):
        settings = self.front.settings
        try:
            if trusted:
                # The server trusts this source address: the front has
                # checked the password itself.
                reader, writer = await asyncio.wait_for(asyncio.open_connection(
                    settings.trust_host, settings.backend_port,
                    local_addr=(settings.trust_host, 0)), CONNECT_TIMEOUT)
            else:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(
                    settings.backend_host, settings.backend_port), CONNECT_TIMEOUT)
        except (OSError, asyncio.TimeoutError) as e:
            await self._fail('08006', 'could not connect to the server: %s' % e)
        self.server = Endpoint(reader, writer, 'server')

    # ------------------------------------------------------------ relay

    async def _relay(self):
        tasks = [asyncio.ensure_future(self._pump_client()),
                 asyncio.ensure_future(self._pump_server())]
        try:
            done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for t in tasks:
                if not t.done():
                    t.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
        for t in done:
            exc = t.exception()
            if exc is not None:
                raise exc

    async def _read_idle(self, source, other):
        """Read from `source`; give up only when neither side has moved for
        the idle time-out."""
        limit = float(self.config.get('idle_timeout') or 900)
        while True:
            try:
                return await source.read(limit)
            except asyncio.TimeoutError:
                if time.monotonic() - other.last_activity >= limit:
                    log.info('conn %d: idle for %d s, closing', self.conn_id, limit)
                    return b''

    async def _pump_client(self):
        buf = self._client_buf
        while True:
            out = []
            while True:
                msg = buf.next()
                if msg is None:
                    break
                self.rewritten_sql = None
                result = self._frontend.run(msg)
                if self._record_enabled():
                    self._record_client(msg)
                out.extend(m.encode() for m in result)
            if out:
                await self.server.send(b''.join(out))
            await self.client_gate.wait()
            data = await self._read_idle(self.client, self.server)
            if not data:
                return
            buf.feed(data)

    def _record_client(self, msg):
        text = None
        try:
            if msg.type == 'Q':
                text = self._text(codec.parse_query(msg.body))
            elif msg.type == 'P':
                text = self._text(codec.parse_parse(msg.body)[1])
            elif msg.type == 'p':
                text = self._text(codec.parse_password(msg.body))
        except codec.ProtocolError:
            pass
        sql = self._text(self.rewritten_sql) if self.rewritten_sql is not None else None
        self.record('client', msg.type, len(msg.body) + 4, msg.body, text=text, sql=sql)

    async def _pump_server(self):
        buf = codec.MessageBuffer()
        record_server = self._record_enabled() and self.config.get('record_backend')
        while True:
            data = await self._read_idle(self.server, self.client)
            if not data:
                return
            buf.feed(data)
            out = []
            while True:
                msg = buf.next()
                if msg is None:
                    break
                if msg.type == 'K' and self.in_startup:
                    self.pid, self.key = codec.parse_backend_key(msg.body)
                    self.event('backend', key=self.key)
                if record_server:
                    self.record('server', msg.type, len(msg.body) + 4, msg.body)
                result = self._backend.run(msg)
                if msg.type == 'Z' and self.in_startup:
                    self.in_startup = False
                out.extend(m.encode() for m in result)
                if self.client.next_framing is not None:
                    # A framing switch: what follows goes in the new framing.
                    await self.client.send(b''.join(out))
                    out = []
            if out:
                await self.client.send(b''.join(out))
            self.client_gate.set()
            if self.finished:
                finished, self.finished = self.finished, []
                for reply in finished:
                    for action in reply.after_ready:
                        action(reply)

    async def _relay_raw(self, first):
        """Version 2.0 start-up and anything else not understood: bytes go
        through unchanged (PostgreSQL 15 answers 2.0 with its refusal)."""
        await self._connect_server(trusted=False)
        await self.server.send(first)

        async def pump(src, dst, origin):
            while True:
                data = await self._read_idle(src, dst)
                if not data:
                    return
                if origin == 'client':
                    self.record('client', 'raw', len(data), data)
                await dst.send(data)

        tasks = [asyncio.ensure_future(pump(self.client, self.server, 'client')),
                 asyncio.ensure_future(pump(self.server, self.client, 'server'))]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for t in tasks:
                t.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
