"""Server messages the scripted peer can send, and the client messages it
reads, for protocol 3 and protocol 2.0. No I/O here: builders return bytes,
readers take bytes.

Protocol 3 messages are a type byte, an Int32 length counting itself and the
body, and the body; every builder takes `length=` to send a different
length word (a lie) instead. Protocol 2.0 server messages have no length
word. Integers are big-endian. An object id is 4 or 8 bytes (`oid_bytes`);
8 bytes travel as the high 32 bits, then the low 32 bits.
"""

import hashlib
import struct

PROTOCOL_3_0 = 3 << 16
PROTOCOL_2_0 = 2 << 16
SSL_REQUEST_CODE = 80877103
CANCEL_REQUEST_CODE = 80877102
GSSENC_REQUEST_CODE = 80877104

MAX_STARTUP_LENGTH = 10000
MAX_MESSAGE_LENGTH = 64 << 20


class WireError(Exception):
    """Bytes from the client that are not a valid message."""


def int8(v):
    return struct.pack('!B', v & 0xFF)


def int16(v):
    return struct.pack('!h', v) if -32768 <= v < 32768 else struct.pack('!H', v & 0xFFFF)


def int32(v):
    return struct.pack('!i', v) if -2**31 <= v < 2**31 else struct.pack('!I', v & 0xFFFFFFFF)


def oid(v, oid_bytes=4):
    if oid_bytes == 4:
        return struct.pack('!I', v & 0xFFFFFFFF)
    if oid_bytes == 8:
        return struct.pack('!Q', v & 0xFFFFFFFFFFFFFFFF)
    raise ValueError('object ids are 4 or 8 bytes')


def to_bytes(v, encoding='utf-8'):
    if v is None:
        return None
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    return str(v).encode(encoding)


def cstr(v):
    return to_bytes(v) + b'\0'


def message(mtype, body=b'', length=None):
    """A protocol 3 message; `length` overrides the length word."""
    if length is None:
        length = len(body) + 4
    return to_bytes(mtype)[:1] + int32(length) + body


# ---------------------------------------------------------------- authentication

AUTH_OK = 0
AUTH_KERBEROS4 = 1
AUTH_KERBEROS5 = 2
AUTH_CLEARTEXT = 3
AUTH_CRYPT = 4
AUTH_MD5 = 5
AUTH_SCM = 6
AUTH_GSS = 7
AUTH_GSS_CONTINUE = 8
AUTH_SSPI = 9
AUTH_SASL = 10
AUTH_SHA512 = 11


def auth(code, extra=b'', v2=False, length=None):
    """AuthenticationRequest with `code` and what follows it (a salt for
    codes 4, 5 and 11). Under 2.0: 'R', Int32 code, the extra bytes."""
    body = int32(code) + extra
    if v2:
        return b'R' + body
    return message('R', body, length)


AUTH_WINDOWS = 7  # the same code as AUTH_GSS: the Windows builds answer it with Negotiate tokens


def token_frame(token, length=None):
    """A Windows authentication token frame: Int32 length counting itself,
    then the token; no type byte."""
    return int32(len(token) + 4 if length is None else length) + token


def auth_ok(v2=False):
    return auth(AUTH_OK, v2=v2)


def auth_cleartext(v2=False):
    return auth(AUTH_CLEARTEXT, v2=v2)


def auth_md5(salt=b'\x01\x02\x03\x04', v2=False):
    return auth(AUTH_MD5, salt, v2=v2)


def auth_sha512(salt=b'\x01\x02\x03\x04', v2=False):
    return auth(AUTH_SHA512, salt, v2=v2)


def auth_crypt(salt=b'ab', v2=False):
    return auth(AUTH_CRYPT, salt, v2=v2)


def md5_answer(password, user, salt):
    """The client's MD5 answer: "md5" + hex(md5(hex(md5(password + USER)) + salt)),
    USER the user name with a to z upper-cased."""
    inner = hashlib.md5(to_bytes(password) + to_bytes(user).upper()).hexdigest().encode()
    return b'md5' + hashlib.md5(inner + salt).hexdigest().encode()


def sha512_answer(password, user, salt):
    """The same with SHA-512 and the prefix "sha512" (134 characters)."""
    inner = hashlib.sha512(to_bytes(password) + to_bytes(user).upper()).hexdigest().encode()
    return b'sha512' + hashlib.sha512(inner + salt).hexdigest().encode()


# ---------------------------------------------------------------- start-up replies

def parameter_status(name, value, length=None):
    return message('S', cstr(name) + cstr(value), length)


def backend_key(pid, key, v2=False, length=None):
    body = int32(pid) + int32(key)
    return b'K' + body if v2 else message('K', body, length)


def ready(status='I', v2=False, length=None):
    if v2:
        return b'Z'
    return message('Z', to_bytes(status), length)


# ---------------------------------------------------------------- errors and notices

def fields(values):
    """The body of an ErrorResponse/NoticeResponse from (code, text) pairs or
    a dict in order."""
    items = values.items() if isinstance(values, dict) else values
    return b''.join(to_bytes(c)[:1] + cstr(t) for c, t in items) + b'\0'


def error(sqlstate='XX000', text='error', severity='ERROR', more=None, length=None, mtype='E'):
    values = [('S', severity), ('V', severity), ('C', sqlstate), ('M', text)]
    if more:
        values += list(more.items()) if isinstance(more, dict) else list(more)
    return message(mtype, fields(values), length)


def notice(sqlstate='00000', text='notice', severity='NOTICE', more=None, length=None):
    return error(sqlstate, text, severity, more, length, mtype='N')


def error_v2(text):
    """2.0 ErrorResponse: 'E' and one string."""
    return b'E' + cstr(text)


def notice_v2(text):
    return b'N' + cstr(text)


def downgrade(text='server supports: 3.0 to 3.2'):
    """The server's request to retry with an older protocol (SQLSTATE 08K99)."""
    return error('08K99', text, 'FATAL')


def starting_up():
    return error('57P03', 'the database system is starting up', 'FATAL')


def shutting_down():
    return error('57P03', 'the database system is shutting down', 'FATAL')


def standby():
    return error('57P03', 'the database system is in standby mode', 'FATAL')


# ---------------------------------------------------------------- results

def column(name, type_oid=25, table_oid=0, attnum=0, type_size=-1, typmod=-1, format=0,
           column_name='', table_name='', schema_name='', hidden=0, auto_increment=0, key=0):
    """One column for row_description(), as a dict (JSON scripts give the
    same keys)."""
    return dict(name=name, type_oid=type_oid, table_oid=table_oid, attnum=attnum,
                type_size=type_size, typmod=typmod, format=format,
                column_name=column_name, table_name=table_name, schema_name=schema_name,
                hidden=hidden, auto_increment=auto_increment, key=key)


_COLUMN_DEFAULTS = column('')


def row_description(columns, layout='3.0', oid_bytes=4, count=None, length=None):
    """RowDescription.

    layout '3.0' to '3.3': per column the name, table id (oid_bytes), Int16
    column number, type id (oid_bytes), Int16 size, Int32 type modifier,
    Int16 format. '3.4' adds the base column name, base table name, schema
    name and three flag bytes (hidden, auto-increment, key). '2.0': no
    length word; per column the name, type id, Int16 size, Int32 modifier.
    `count` overrides the column count sent."""
    body = int16(len(columns) if count is None else count)
    for c in columns:
        c = dict(_COLUMN_DEFAULTS, **c)
        body += cstr(c['name'])
        if layout == '2.0':
            body += oid(c['type_oid'], oid_bytes) + int16(c['type_size']) + int32(c['typmod'])
            continue
        body += (oid(c['table_oid'], oid_bytes) + int16(c['attnum']) + oid(c['type_oid'], oid_bytes)
                 + int16(c['type_size']) + int32(c['typmod']) + int16(c['format']))
        if layout == '3.4':
            body += (cstr(c['column_name']) + cstr(c['table_name']) + cstr(c['schema_name'])
                     + int8(c['hidden']) + int8(c['auto_increment']) + int8(c['key']))
        elif layout not in ('3.0', '3.1', '3.2', '3.3'):
            raise ValueError('unknown row description layout %r' % layout)
    if layout == '2.0':
        return b'T' + body
    return message('T', body, length)


def _value(v):
    """A field value: None (NULL), text/bytes, or a dict {"len": n, "hex":
    "..."} whose length word differs from its bytes."""
    if isinstance(v, dict):
        data = bytes.fromhex(v.get('hex', '')) if 'hex' in v else to_bytes(v.get('text', ''))
        return v.get('len', len(data)), data
    if v is None:
        return -1, b''
    data = to_bytes(v)
    return len(data), data


def data_row(values, count=None, length=None):
    """Protocol 3 DataRow: Int16 count, then Int32 length (-1: NULL) and bytes."""
    body = int16(len(values) if count is None else count)
    for v in values:
        n, data = _value(v)
        body += int32(n) + data
    return message('D', body, length)


def data_row_v2(values, binary=False):
    """2.0 row: 'D' (text) or 'B' (binary), a null bitmap of ceil(n/8) bytes
    (most significant bit first, a set bit for a present value), then for each
    present value an Int32 length (counting itself in a 'D' row) and bytes."""
    bitmap = bytearray((len(values) + 7) // 8)
    body = b''
    for i, v in enumerate(values):
        if v is None:
            continue
        bitmap[i // 8] |= 0x80 >> (i % 8)
        n, data = _value(v)
        body += int32(n if binary else n + 4) + data
    return (b'B' if binary else b'D') + bytes(bitmap) + body


def complete(tag, v2=False, length=None):
    return b'C' + cstr(tag) if v2 else message('C', cstr(tag), length)


def empty_query(v2=False):
    return b'I\0' if v2 else message('I')


def parse_complete():
    return message('1')


def bind_complete():
    return message('2')


def close_complete():
    return message('3')


def no_data():
    return message('n')


def portal_suspended():
    return message('s')


def parameter_description(type_oids, oid_bytes=4, count=None, length=None):
    body = int16(len(type_oids) if count is None else count)
    body += b''.join(oid(t, oid_bytes) for t in type_oids)
    return message('t', body, length)


def function_result(value, length=None):
    """FunctionCallResponse: Int32 length (-1: NULL) and the bytes."""
    n, data = _value(value)
    return message('V', int32(n) + data, length)


def function_result_v2(value):
    """2.0 function result: 'V', then 'G', Int32 length, bytes, '0'; or 'V0'
    for no result."""
    if value is None:
        return b'V0'
    n, data = _value(value)
    return b'VG' + int32(n) + data + b'0'


def copy_in_response(formats=(), overall=0):
    return message('G', int8(overall) + int16(len(formats)) + b''.join(int16(f) for f in formats))


def copy_out_response(formats=(), overall=0):
    return message('H', int8(overall) + int16(len(formats)) + b''.join(int16(f) for f in formats))


def copy_data(data):
    return message('d', to_bytes(data))


def copy_done():
    return message('c')


def notification(pid, channel, payload=''):
    return message('A', int32(pid) + cstr(channel) + cstr(payload))


# ---------------------------------------------------------------- client messages

class Packet:
    """One message from the client.

    kind: 'startup' (3.x), 'startup2', 'ssl', 'gssenc', 'cancel', or the type
    character of a typed message; 'password2' for a 2.0 password packet.
    length: the length word as sent (None where there is none).
    body: the bytes after the length word (after the type byte for 2.0).
    info: a decoded form (dict) for the kinds the peer understands."""

    def __init__(self, kind, length, body, info=None):
        self.kind = kind
        self.length = length
        self.body = body
        self.info = info or {}

    def text(self):
        return self.info.get('text')


def _cstring(body, pos):
    end = body.find(b'\0', pos)
    if end < 0:
        raise WireError('string without terminator')
    return body[pos:end], end + 1


def decode_startup(length, body):
    code = struct.unpack_from('!i', body)[0]
    if code == SSL_REQUEST_CODE:
        return Packet('ssl', length, body)
    if code == GSSENC_REQUEST_CODE:
        return Packet('gssenc', length, body)
    if code == CANCEL_REQUEST_CODE:
        if len(body) != 12:
            raise WireError('cancel request of %d bytes' % length)
        _, pid, key = struct.unpack('!iii', body)
        return Packet('cancel', length, body, {'pid': pid, 'key': key})
    major = code >> 16
    if major == 2:
        # 2.0: database 64, user 32, options 64, unused 64, tty 64
        fixed = body[4:]
        names = [('database', 64), ('user', 32), ('options', 64), ('unused', 64), ('tty', 64)]
        info = {'version': code}
        pos = 0
        for name, size in names:
            info[name] = fixed[pos:pos + size].split(b'\0', 1)[0].decode('utf-8', 'replace')
            pos += size
        return Packet('startup2', length, body, info)
    if major != 3:
        return Packet('startup?', length, body, {'version': code})
    params = {}
    pos = 4
    while True:
        if pos >= len(body):
            raise WireError('start-up parameters without terminator')
        if body[pos] == 0:
            break
        name, pos = _cstring(body, pos)
        value, pos = _cstring(body, pos)
        params[name.decode('utf-8', 'replace')] = value.decode('utf-8', 'replace')
    return Packet('startup', length, body, {'version': code, 'params': params})


def decode_message(mtype, length, body, oid_bytes=4):
    """The decoded form of a protocol 3 client message (best effort: a body
    the peer cannot decode keeps only its bytes)."""
    info = {}
    try:
        if mtype == 'Q':
            info['text'] = _cstring(body, 0)[0].decode('utf-8', 'replace')
        elif mtype == 'p':
            info['text'] = _cstring(body, 0)[0].decode('utf-8', 'replace')
        elif mtype == 'P':
            name, pos = _cstring(body, 0)
            sql, pos = _cstring(body, pos)
            n = struct.unpack_from('!h', body, pos)[0]
            types = list(struct.unpack_from('!%dI' % n, body, pos + 2)) if n > 0 else []
            info.update(statement=name.decode('utf-8', 'replace'), text=sql.decode('utf-8', 'replace'),
                        param_types=types)
        elif mtype == 'B':
            portal, pos = _cstring(body, 0)
            stmt, pos = _cstring(body, pos)
            info.update(portal=portal.decode('utf-8', 'replace'), statement=stmt.decode('utf-8', 'replace'))
        elif mtype in ('D', 'C'):
            kind = chr(body[0])
            name, _ = _cstring(body, 1)
            info.update(what=kind, name=name.decode('utf-8', 'replace'))
        elif mtype == 'E':
            name, pos = _cstring(body, 0)
            info.update(portal=name.decode('utf-8', 'replace'),
                        max_rows=struct.unpack_from('!i', body, pos)[0])
        elif mtype == 'F':
            info.update(decode_function_call(body, oid_bytes))
    except (WireError, struct.error, IndexError):
        pass
    return info


def decode_function_call(body, oid_bytes=4):
    """Protocol 3 FunctionCall: function id (oid_bytes), Int16 format count
    and codes, Int16 argument count, per argument Int32 length and bytes,
    Int16 result format."""
    pos = 0
    fn = int.from_bytes(body[pos:pos + oid_bytes], 'big')
    pos += oid_bytes
    nfmt = struct.unpack_from('!h', body, pos)[0]
    pos += 2 + 2 * nfmt
    nargs = struct.unpack_from('!h', body, pos)[0]
    pos += 2
    args = []
    for _ in range(nargs):
        n = struct.unpack_from('!i', body, pos)[0]
        pos += 4
        if n < 0:
            args.append(None)
        else:
            args.append(body[pos:pos + n].hex())
            pos += n
    return {'function': fn, 'args': args}
