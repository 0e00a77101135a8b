"""Settings of the front.

Two kinds: fixed ones (where to listen, where the server is, where to record)
taken from the command line and the cluster's server.env; and per-connection
behaviour, resolved anew for every connection from

  1. the built-in defaults below,
  2. the JSON config file (--config), re-read whenever it changes,
  3. a profile chosen by the connection's application_name: the entry of
     that name under "profiles" in the config file, then the file
     <profiles dir>/<application_name>.json when it exists.

Later layers are merged into earlier ones (objects key by key, anything else
replaced), so a test changes behaviour for its own connections by writing
one small profile file and connecting with its AppName, without restarting
the front and without disturbing tests that run beside it.
"""

import copy
import json
import logging
import os
import re
import shlex

log = logging.getLogger('front.config')

# Names of the server's own SET/SHOW parameters that PostgreSQL does not
# know; statements naming them are sent as ombrix.<name> custom parameters.
# comm_compress_encrypt is not one of them: compress.py answers it when the
# profile allows compressed framing ("compress"), else PostgreSQL refuses it
# and the client stays uncompressed.
VENDOR_PARAMETERS = [
    'ora_date_style',
    'case_sensitive',
    'char_default_type',
    'enable_column_executor',
    'enable_out_refcursor_holdable',
]

DEFAULTS = {
    # 'relay': the server's own MD5 or clear-text exchange passes through.
    # 'sha512': the front asks for the SHA-512 answer (request code 11),
    # checks it against "users" and logs in to the server by itself.
    'auth': 'relay',
    # User name (as in the start-up message) -> clear-text password, for
    # 'sha512'. Filled from server.env when not given.
    'users': {},
    # Fixed 4-byte salt of the SHA-512 request as 8 hexadecimal digits;
    # null: a random salt per connection.
    'sha512_salt': None,
    # ParameterStatus rewriting: a name the server sends gets the value given
    # here (null: the message is dropped); names the server does not send are
    # added before BackendKeyData.
    'parameters': {
        'server_version': 'V8R6',
        'varhdrsz': '4',
        'oid_bits': '32',
        'xid_bits': '32',
    },
    # Custom parameters set at log-in (start-up pairs "ombrix.<name>"), read
    # back by SHOW and by the fixture's SYS_SETTINGS.
    'settings': {
        'case_sensitive': 'on',
        'char_default_type': 'CHAR',
    },
    # Answer to "select version()"; null passes the query through.
    'version_text': 'OmbrixDB 8.6.0 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit',
    'vendor_parameters': VENDOR_PARAMETERS,
    # Give SHOW of a vendor parameter its own column name back (simple query).
    'rename_show_columns': True,
    # Error and notice texts: the first rule whose "match" (a regular
    # expression searched in the message) fits replaces the whole message
    # with "message", or the matched part with "replace" (a re.sub
    # template), and the SQLSTATE with "sqlstate" when given.
    # "startup_only": only before the first ReadyForQuery; "sqlstate_in": a
    # list of SQLSTATEs the rule is limited to.
    'error_rewrites': [
        {
            'match': 'the database system is not (yet )?accepting connections',
            'message': 'the database system is in standby mode',
            'startup_only': True,
        },
    ],
    # Accept "set comm_compress_encrypt=N" and switch the client's side to
    # compressed (and, N >= 10, scrambled) frames (compress.py).
    'compress': False,
    # Answer SSLRequest with 'S' and serve the connection over TLS with the
    # cluster's server certificate. Read when the request comes, before the
    # start-up packet names a profile: only the defaults, the config file's
    # top level and the listener count (true on the front's TLS port).
    'tls': False,
    # Record what clients send; "record_backend" adds what the server sends.
    'record': True,
    'record_backend': False,
    # Bytes of one message body kept in the record (hex).
    'record_max_bytes': 65536,
    # A session with no traffic in either direction for this long is closed.
    'idle_timeout': 900,
    # Type ids shown for the fixture's large-object column types: V8R6
    # servers 90/91; the 6.1 type catalogue {"blob": 11659, "clob": 11658}.
    'lob_type_ids': {'blob': 90, 'clob': 91},
    # PostgreSQL's ids of those types, filled from server.env.
    'fixture_lob_oids': {},
}


def read_server_env(path):
    """The shell-style KEY='value' lines of the cluster's server.env."""
    values = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#') or '=' not in line:
                continue
            key, _, raw = line.partition('=')
            parts = shlex.split(raw)
            values[key.strip()] = parts[0] if parts else ''
    return values


def merge(base, overlay):
    """A deep copy of base with overlay merged in (objects key by key)."""
    out = copy.deepcopy(base)
    for key, value in overlay.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merge(out[key], value)
        else:
            out[key] = copy.deepcopy(value)
    return out


_PROFILE_NAME = re.compile(r'^[A-Za-z0-9_.-]{1,100}$')


class Settings:
    """Fixed settings plus the per-connection resolution described above."""

    def __init__(self, backend_host, backend_port, trust_host, config_path=None,
                 profiles_dir=None, base=None, tls_files=None):
        self.backend_host = backend_host
        self.backend_port = backend_port
        self.trust_host = trust_host
        # (certificate, key) the front presents as a TLS server, or None.
        self.tls_files = tls_files
        self.config_path = config_path
        self.profiles_dir = profiles_dir
        self._base = merge(DEFAULTS, base or {})
        self._file_stamp = None
        self._file_config = {}

    def _file(self):
        if not self.config_path:
            return {}
        try:
            st = os.stat(self.config_path)
        except FileNotFoundError:
            self._file_stamp, self._file_config = None, {}
            return {}
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp != self._file_stamp:
            try:
                with open(self.config_path, encoding='utf-8') as f:
                    loaded = json.load(f)
                if not isinstance(loaded, dict):
                    raise ValueError('the config file must hold a JSON object')
                self._file_config = loaded
                self._file_stamp = stamp
                log.info('config %s loaded', self.config_path)
            except (OSError, ValueError) as e:
                # A file caught half-written keeps the last good contents.
                log.warning('config %s not loaded: %s', self.config_path, e)
        return self._file_config

    def resolve(self, application_name=None, listener=None):
        """The behaviour for one new connection (a dict, owned by the caller).
        A connection to the TLS port has "tls" on whatever the layers say."""
        file_config = self._file()
        effective = merge(self._base, {k: v for k, v in file_config.items() if k != 'profiles'})
        profile_names = []
        if application_name:
            name = application_name
            overlay = (file_config.get('profiles') or {}).get(name)
            if isinstance(overlay, dict):
                effective = merge(effective, overlay)
                profile_names.append(name)
            if self.profiles_dir and _PROFILE_NAME.match(name):
                path = os.path.join(self.profiles_dir, name + '.json')
                try:
                    with open(path, encoding='utf-8') as f:
                        overlay = json.load(f)
                    if isinstance(overlay, dict):
                        effective = merge(effective, overlay)
                        profile_names.append(path)
                except FileNotFoundError:
                    pass
                except (OSError, ValueError) as e:
                    log.warning('profile %s not loaded: %s', path, e)
        if listener == 'tls':
            effective['tls'] = True
        effective['_profiles'] = profile_names
        return effective
