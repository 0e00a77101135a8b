#!/usr/bin/env python3
"""Server front: makes the test PostgreSQL look like an OmbrixDB server.

Listens on 127.0.0.1 (and optionally a Unix socket /tmp/.s.OBSQL.<port>),
relays every connection to the test cluster and rewrites on the way what
SQL alone cannot: server_version and the other start-up parameters, the
SHA-512 password exchange, the server's own SET/SHOW parameters, the answer
to "select version()" and the standby refusal text. It records every message
the clients send. With the cluster's TLS folder it also listens on a second
port whose connections are answered 'S' and served over TLS. See README.md.

  front.py run   [options]          serve in the foreground until stopped
  front.py start --state DIR [...]  serve in the background; DIR/front.env
                                    tells where (returns once listening)
  front.py stop  --state DIR        stop the background front of DIR
  front.py record FILE [--pid N | --conn N]
                                    print the record lines of one session
"""

import argparse
import asyncio
import json
import logging
import os
import signal
import socket
import ssl
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import config  # noqa: E402
import record  # noqa: E402
import session  # noqa: E402

log = logging.getLogger('front')

DEFAULT_LIFETIME = 4 * 3600
UNIX_SOCKET_FORMAT = '/tmp/.s.OBSQL.%d'


class Front:
    def __init__(self, settings, recorder, host, port, unix, lifetime, watch=None, tls_port=0):
        self.settings = settings
        self.tls_port = tls_port
        self.tls_context = _tls_context(settings.tls_files)
        self.recorder = recorder
        self.host = host
        self.port = port
        self.unix = unix
        self.lifetime = lifetime
        self.watch = watch
        self.unix_path = None
        self._servers = []
        self._tasks = set()
        self._next_conn = 0
        self._stop = None

    # ------------------------------------------------------------ listening

    async def _listen(self):
        """Bind the TCP port and, when asked, the Unix socket of the same
        port number; with a free port (0) both are retried together."""
        for _ in range(50):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((self.host, self.port))
            port = sock.getsockname()[1]
            path = None
            if self.unix:
                path = UNIX_SOCKET_FORMAT % port if self.unix == 'auto' else self.unix
                if not _unix_path_free(path):
                    if self.unix != 'auto':
                        sock.close()
                        raise OSError('Unix socket path %s is in use' % path)
                    if self.port == 0:
                        sock.close()
                        continue
                    # A second front on the same port (another loopback
                    # address) goes without the Unix socket.
                    log.warning('%s is in use: no Unix socket', path)
                    path = None
            sock.listen(128)
            server = await asyncio.start_server(
                lambda r, w: self._accept(r, w, 'tcp'), sock=sock)
            self._servers.append(server)
            self.port = port
            if path:
                userver = await asyncio.start_unix_server(
                    lambda r, w: self._accept(r, w, 'unix'), path=path)
                os.chmod(path, 0o777)
                self._servers.append(userver)
                self.unix_path = path
            if self.tls_context is not None:
                await self._listen_tls()
            return
        raise OSError('no port with a free Unix socket path found')

    async def _listen_tls(self):
        """The TLS port: its connections resolve "tls" on (config.py)."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, self.tls_port))
        sock.listen(128)
        server = await asyncio.start_server(
            lambda r, w: self._accept(r, w, 'tls'), sock=sock)
        self._servers.append(server)
        self.tls_port = sock.getsockname()[1]

    def _accept(self, reader, writer, listener):
        self._next_conn += 1
        s = session.Session(self, reader, writer, self._next_conn, listener)
        task = asyncio.ensure_future(s.run())
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    # ------------------------------------------------------------ life

    async def serve(self, on_ready):
        self._stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            loop.add_signal_handler(signo, self._stop.set)
        await self._listen()
        log.info('listening on %s:%d%s%s', self.host, self.port,
                 ' and ' + self.unix_path if self.unix_path else '',
                 ', TLS on %d' % self.tls_port if self.tls_context is not None else '')
        on_ready(self)
        deadline = time.monotonic() + self.lifetime
        try:
            while not self._stop.is_set():
                try:
                    await asyncio.wait_for(self._stop.wait(), 1.0)
                except asyncio.TimeoutError:
                    pass
                if time.monotonic() >= deadline:
                    log.info('lifetime of %d s over', self.lifetime)
                    break
                if self.watch and not os.path.exists(self.watch):
                    log.info('%s is gone: the cluster has stopped', self.watch)
                    break
        finally:
            await self._shutdown()

    async def _shutdown(self):
        for server in self._servers:
            server.close()
        for task in list(self._tasks):
            task.cancel()
        if self._tasks:
            await asyncio.wait(list(self._tasks), timeout=5)
        for server in self._servers:
            try:
                await asyncio.wait_for(server.wait_closed(), 2)
            except asyncio.TimeoutError:
                pass
        if self.unix_path:
            try:
                os.unlink(self.unix_path)
            except FileNotFoundError:
                pass
        log.info('stopped')


def _unix_path_free(path):
    """True when nothing listens at path; a stale socket file is removed."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return True
    if not stat.S_ISSOCK(st.st_mode):
        return False
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.settimeout(1)
        probe.connect(path)
        return False
    except OSError:
        try:
            os.unlink(path)
        except OSError:
            return False
        return True
    finally:
        probe.close()


def _tls_context(files):
    """The server side of TLS with the cluster's certificate and key; None
    (no TLS port) when they cannot be read."""
    if not files:
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        ctx.load_cert_chain(*files)
    except (OSError, ssl.SSLError) as e:
        log.warning('no TLS: %s', e)
        return None
    return ctx


def _write_atomically(path, text):
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)


# ---------------------------------------------------------------- commands

def _settings_from_args(args):
    env = {}
    if args.server_env:
        try:
            env = config.read_server_env(args.server_env)
        except OSError as e:
            raise SystemExit('front: cannot read %s: %s' % (args.server_env, e.strerror))
    host = args.backend_host or env.get('OMBRIX_TEST_HOST') or '127.0.0.1'
    port = args.backend_port or int(env.get('OMBRIX_TEST_PORT') or 0)
    trust = args.trust_host or env.get('OMBRIX_TEST_TRUST_HOST') or '127.0.0.2'
    if not port:
        raise SystemExit('front: the server port is unknown (--server-env or --backend-port)')
    users = {}
    for user_key, password_key in (('OMBRIX_TEST_USER_MD5', 'OMBRIX_TEST_PASSWORD_MD5'),
                                   ('OMBRIX_TEST_USER_CLEAR', 'OMBRIX_TEST_PASSWORD_CLEAR'),
                                   ('OMBRIX_TEST_SUPERUSER', 'OMBRIX_TEST_SUPERUSER_PASSWORD')):
        if env.get(user_key) and env.get(password_key) is not None:
            users[env[user_key]] = env[password_key]
    lob_oids = {kind: int(env[key]) for kind, key in (('blob', 'OMBRIX_TEST_BLOB_TYPE_OID'),
                                                      ('clob', 'OMBRIX_TEST_CLOB_TYPE_OID'))
                if (env.get(key) or '').isdigit()}
    tls_dir = env.get('OMBRIX_TEST_TLS_DIR')
    tls_files = (os.path.join(tls_dir, 'server.crt'), os.path.join(tls_dir, 'server.key')) if tls_dir else None
    return config.Settings(host, port, trust, config_path=args.config,
                           profiles_dir=args.profiles,
                           base={'users': users, 'fixture_lob_oids': lob_oids},
                           tls_files=tls_files)


def cmd_run(args):
    if not args.host.startswith('127.'):
        raise SystemExit('front: listen on a loopback address only')
    logging.basicConfig(level=getattr(logging, args.log_level.upper(), logging.INFO),
                        format='%(asctime)s front[%(process)d] %(name)s: %(message)s',
                        stream=sys.stderr)
    settings = _settings_from_args(args)
    if args.profiles:
        os.makedirs(args.profiles, exist_ok=True)
    recorder = record.Recorder(args.record) if args.record else None
    front = Front(settings, recorder, args.host, args.port, args.unix, args.lifetime,
                  watch=args.watch or args.server_env, tls_port=args.tls_port)

    def on_ready(f):
        lines = {
            'OMBRIX_FRONT_HOST': f.host,
            'OMBRIX_FRONT_PORT': str(f.port),
            'OMBRIX_FRONT_UNIX': f.unix_path or '',
            'OMBRIX_FRONT_TLS_PORT': str(f.tls_port) if f.tls_context is not None else '',
            'OMBRIX_FRONT_PID': str(os.getpid()),
            'OMBRIX_FRONT_RECORD': os.path.abspath(args.record) if args.record else '',
            'OMBRIX_FRONT_PROFILES': os.path.abspath(args.profiles) if args.profiles else '',
            'OMBRIX_FRONT_CONFIG': os.path.abspath(args.config) if args.config else '',
        }
        text = ''.join("%s='%s'\n" % item for item in lines.items())
        if args.env_file:
            _write_atomically(args.env_file, text)
        if args.port_file:
            _write_atomically(args.port_file, '%d\n' % f.port)
        sys.stdout.write(text)
        sys.stdout.flush()

    try:
        asyncio.run(front.serve(on_ready))
    finally:
        if recorder:
            recorder.close()
        if args.env_file:
            try:
                os.unlink(args.env_file)
            except FileNotFoundError:
                pass
    return 0


def _state_paths(state):
    return {
        'env': os.path.join(state, 'front.env'),
        'pid': os.path.join(state, 'front.pid'),
        'log': os.path.join(state, 'front.log'),
        'record': os.path.join(state, 'record.jsonl'),
        'profiles': os.path.join(state, 'profiles'),
        'config': os.path.join(state, 'config.json'),
    }


def cmd_start(args):
    state = os.path.abspath(args.state)
    os.makedirs(state, exist_ok=True)
    paths = _state_paths(state)
    if os.path.exists(paths['pid']):
        cmd_stop(args)
    for stale in (paths['env'],):
        if os.path.exists(stale):
            os.unlink(stale)
    cmd = [sys.executable, os.path.abspath(__file__), 'run',
           '--host', args.host, '--port', str(args.port), '--tls-port', str(args.tls_port),
           '--env-file', paths['env'],
           '--record', args.record or paths['record'],
           '--profiles', args.profiles or paths['profiles'],
           '--config', args.config or paths['config'],
           '--lifetime', str(args.lifetime),
           '--log-level', args.log_level]
    if args.unix:
        cmd += ['--unix', args.unix]
    for opt in ('server_env', 'backend_host', 'backend_port', 'trust_host', 'watch'):
        value = getattr(args, opt)
        if value:
            cmd += ['--' + opt.replace('_', '-'), os.path.abspath(value) if opt in ('server_env', 'watch') else str(value)]
    with open(paths['log'], 'ab') as logf:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=logf, start_new_session=True, close_fds=True)
    _write_atomically(paths['pid'], '%d\n' % proc.pid)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if os.path.exists(paths['env']):
            with open(paths['env'], encoding='utf-8') as f:
                sys.stdout.write(f.read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    os.unlink(paths['pid'])
    sys.stderr.write('front: did not start; see %s\n' % paths['log'])
    try:
        with open(paths['log'], encoding='utf-8', errors='replace') as f:
            sys.stderr.write(''.join(f.readlines()[-20:]))
    except OSError:
        pass
    return 1


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that has exited but is not reaped yet counts as gone.
    try:
        with open('/proc/%d/stat' % pid, encoding='ascii') as f:
            return f.read().split(') ', 1)[1][:1] != 'Z'
    except (OSError, IndexError):
        return False


def cmd_stop(args):
    paths = _state_paths(os.path.abspath(args.state))
    try:
        with open(paths['pid'], encoding='ascii') as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return 0
    if _alive(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if _alive(pid):
            os.kill(pid, signal.SIGKILL)
    for path in (paths['pid'], paths['env']):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    return 0


def cmd_record(args):
    try:
        for entry in record.read_record(args.file, pid=args.pid, conn=args.conn):
            if args.brief:
                if 'event' in entry:
                    continue
                sys.stdout.write('%s %s %s\n' % (entry.get('from'), entry.get('type'), entry.get('hex')))
            else:
                sys.stdout.write(json.dumps(entry) + '\n')
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader (head, grep -q) has seen enough.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


def _add_serve_options(p):
    p.add_argument('--server-env', help="the cluster's server.env (port, hosts, users)")
    p.add_argument('--backend-host', help='server address for relayed log-ins (default 127.0.0.1)')
    p.add_argument('--backend-port', type=int, help='server port')
    p.add_argument('--trust-host', help='address the server trusts (default 127.0.0.2)')
    p.add_argument('--host', default='127.0.0.1', help='listen address (loopback)')
    p.add_argument('--port', type=int, default=0, help='listen port (0: a free one)')
    p.add_argument('--unix', help="Unix socket path, or 'auto' for /tmp/.s.OBSQL.<port>")
    p.add_argument('--tls-port', type=int, default=0,
                   help="TLS port (0: a free one), when server.env names the cluster's TLS folder")
    p.add_argument('--config', help='JSON config file, re-read when it changes')
    p.add_argument('--profiles', help='folder of <application_name>.json profiles')
    p.add_argument('--record', help='record file (JSON lines)')
    p.add_argument('--lifetime', type=int, default=DEFAULT_LIFETIME, help='stop after this many seconds')
    p.add_argument('--watch', help='stop when this file disappears (default: --server-env)')
    p.add_argument('--log-level', default='info')


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('run', help='serve in the foreground')
    _add_serve_options(p)
    p.add_argument('--env-file', help='write the front.env lines here once listening')
    p.add_argument('--port-file', help='write the port here once listening')
    p.set_defaults(func=cmd_run)
    p = sub.add_parser('start', help='serve in the background')
    _add_serve_options(p)
    p.add_argument('--state', required=True, help='folder for front.env, front.pid, front.log, record.jsonl, profiles/')
    p.set_defaults(func=cmd_start, unix='auto')
    p = sub.add_parser('stop', help='stop the background front')
    p.add_argument('--state', required=True)
    p.set_defaults(func=cmd_stop)
    p = sub.add_parser('record', help='print the record of one session')
    p.add_argument('file')
    p.add_argument('--pid', type=int)
    p.add_argument('--conn', type=int)
    p.add_argument('--brief', action='store_true', help='"from type hex" lines, no events')
    p.set_defaults(func=cmd_record)
    args = parser.parse_args(argv)
    return args.func(args)


if __name__ == '__main__':
    sys.exit(main())
