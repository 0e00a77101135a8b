"""Wire messages of the server protocol (version 3), without any I/O.

Everything here works on bytes: a MessageBuffer takes bytes as they arrive
and hands out whole messages; the build_* functions return the bytes of one
message. Limits are checked where bytes enter, and a violation raises
ProtocolError.
"""

import struct

PROTOCOL_3_0 = 3 << 16
PROTOCOL_2_0 = 2 << 16
SSL_REQUEST_CODE = 80877103
CANCEL_REQUEST_CODE = 80877102
GSSENC_REQUEST_CODE = 80877104

# A start-up packet carries a few short strings; anything longer is hostile.
MAX_STARTUP_LENGTH = 10000
# The server itself refuses messages above 1 GB.
DEFAULT_MAX_MESSAGE_LENGTH = 1 << 30

_INT32 = struct.Struct('!i')
_UINT32 = struct.Struct('!I')
_INT16 = struct.Struct('!h')
_HEADER = struct.Struct('!ci')


class ProtocolError(Exception):
    """The peer sent bytes that are not a valid message."""


class Message:
    """One message: its type (a one-character str; '' for a start-up packet)
    and its body (without type byte and length word). `raw` keeps the bytes
    as received so that an unchanged message is forwarded without encoding."""

    __slots__ = ('type', 'body', 'raw')

    def __init__(self, mtype, body, raw=None):
        self.type = mtype
        self.body = bytes(body)
        self.raw = raw

    def encode(self):
        if self.raw is None:
            if self.type == '':
                self.raw = _INT32.pack(len(self.body) + 4) + self.body
            else:
                self.raw = _HEADER.pack(self.type.encode('latin-1'), len(self.body) + 4) + self.body
        return self.raw

    def __repr__(self):
        return 'Message(%r, %r)' % (self.type, self.body[:40])


class MessageBuffer:
    """Incremental reader: feed() bytes, then take messages with next() until
    it answers None (not enough bytes yet)."""

    def __init__(self, max_length=DEFAULT_MAX_MESSAGE_LENGTH):
        self._buf = bytearray()
        self._pos = 0
        self.max_length = max_length

    def feed(self, data):
        if self._pos and self._pos == len(self._buf):
            self._buf.clear()
            self._pos = 0
        elif self._pos > 65536:
            del self._buf[:self._pos]
            self._pos = 0
        self._buf += data

    def take_rest(self):
        rest = bytes(self._buf[self._pos:])
        self._buf.clear()
        self._pos = 0
        return rest

    def next(self):
        """The next typed message (type byte, Int32 length, body) or None."""
        buf, pos = self._buf, self._pos
        if len(buf) - pos < 5:
            return None
        length = _INT32.unpack_from(buf, pos + 1)[0]
        if length < 4 or length > self.max_length:
            raise ProtocolError('message %r with invalid length %d' % (chr(buf[pos]), length))
        end = pos + 1 + length
        if len(buf) < end:
            return None
        raw = bytes(buf[pos:end])
        self._pos = end
        return Message(chr(raw[0]), raw[5:], raw)

    def next_startup(self):
        """The next packet without a type byte (start-up, SSLRequest,
        CancelRequest, or a version-2 password packet), or None. Its Message
        has type ''."""
        buf, pos = self._buf, self._pos
        if len(buf) - pos < 4:
            return None
        length = _INT32.unpack_from(buf, pos)[0]
        if length < 8 or length > MAX_STARTUP_LENGTH:
            raise ProtocolError('start-up packet with invalid length %d' % length)
        end = pos + length
        if len(buf) < end:
            return None
        raw = bytes(buf[pos:end])
        self._pos = end
        return Message('', raw[4:], raw)


# ---------------------------------------------------------------- helpers

def read_cstring(body, offset):
    """(the NUL-terminated bytes at offset, the offset after the NUL)."""
    end = body.find(b'\0', offset)
    if end < 0:
        raise ProtocolError('string without terminator')
    return bytes(body[offset:end]), end + 1


def cstring(value):
    if isinstance(value, str):
        value = value.encode('utf-8')
    if b'\0' in value:
        raise ValueError('NUL inside a string field')
    return value + b'\0'


def build(mtype, body=b''):
    return _HEADER.pack(mtype.encode('latin-1'), len(body) + 4) + body


def int32(value):
    return _INT32.pack(value)


def int16(value):
    return _INT16.pack(value)


# ---------------------------------------------------------------- start-up

class Startup:
    """A parsed packet without type byte: `code` is the version word or the
    request code; `params` the name/value pairs in order (bytes)."""

    def __init__(self, code, params=None, extra=b''):
        self.code = code
        self.params = params if params is not None else []
        self.extra = extra

    @property
    def major(self):
        return self.code >> 16

    def get(self, name, default=None):
        name = name.encode() if isinstance(name, str) else name
        for key, value in self.params:
            if key == name:
                return value
        return default

    def set(self, name, value):
        name = name.encode() if isinstance(name, str) else name
        value = value.encode() if isinstance(value, str) else value
        for i, (key, _) in enumerate(self.params):
            if key == name:
                self.params[i] = (name, value)
                return
        self.params.append((name, value))


def parse_startup(body):
    if len(body) < 4:
        raise ProtocolError('start-up packet too short')
    code = _INT32.unpack_from(body, 0)[0]
    if code in (SSL_REQUEST_CODE, GSSENC_REQUEST_CODE, CANCEL_REQUEST_CODE) or code >> 16 != 3:
        return Startup(code, [], bytes(body[4:]))
    params = []
    pos = 4
    while True:
        if pos >= len(body):
            raise ProtocolError('start-up parameters without terminator')
        if body[pos] == 0:
            break
        name, pos = read_cstring(body, pos)
        value, pos = read_cstring(body, pos)
        params.append((name, value))
    return Startup(code, params)


def build_startup(startup):
    body = int32(startup.code)
    for name, value in startup.params:
        body += cstring(name) + cstring(value)
    body += b'\0'
    return int32(len(body) + 4) + body


def parse_cancel(body):
    """(process id, key) of a CancelRequest body."""
    if len(body) != 12:
        raise ProtocolError('cancel request of %d bytes' % (len(body) + 4))
    _, pid, key = struct.unpack('!iii', body)
    return pid, key


# ---------------------------------------------------------------- server messages

def build_auth_request(code, extra=b''):
    return build('R', int32(code) + extra)


def parse_auth_request(body):
    if len(body) < 4:
        raise ProtocolError('authentication request too short')
    return _INT32.unpack_from(body, 0)[0], bytes(body[4:])


def build_parameter_status(name, value):
    return build('S', cstring(name) + cstring(value))


def parse_parameter_status(body):
    name, pos = read_cstring(body, 0)
    value, pos = read_cstring(body, pos)
    return name, value


def parse_backend_key(body):
    if len(body) != 8:
        raise ProtocolError('BackendKeyData of %d bytes' % len(body))
    return struct.unpack('!ii', body)


def build_ready(status='I'):
    return build('Z', status.encode())


def parse_fields(body):
    """Fields of an ErrorResponse or NoticeResponse as a list of
    (code character, bytes), in order."""
    fields = []
    pos = 0
    while True:
        if pos >= len(body):
            raise ProtocolError('error fields without terminator')
        code = body[pos]
        if code == 0:
            return fields
        value, pos = read_cstring(body, pos + 1)
        fields.append((chr(code), value))


def build_fields(fields):
    body = b''.join(code.encode('latin-1') + cstring(value) for code, value in fields)
    return body + b'\0'


def build_error(severity, sqlstate, message, mtype='E', **more):
    """An ErrorResponse (or NoticeResponse with mtype 'N'); `more` maps field
    codes (D detail, H hint, ...) to texts."""
    fields = [('S', severity), ('V', severity), ('C', sqlstate), ('M', message)]
    fields += [(code, text) for code, text in more.items()]
    return build(mtype, build_fields(fields))


def field(fields, code):
    for c, value in fields:
        if c == code:
            return value
    return None


def replace_field(fields, code, value):
    out = [(c, value if c == code else v) for c, v in fields]
    if all(c != code for c, _ in fields):
        out.append((code, value))
    return out


# ---------------------------------------------------------------- client messages

def parse_query(body):
    sql, _ = read_cstring(body, 0)
    return sql


def build_query(sql):
    return build('Q', cstring(sql))


def parse_parse(body):
    """(statement name, SQL text, parameter type ids) of a Parse message."""
    name, pos = read_cstring(body, 0)
    sql, pos = read_cstring(body, pos)
    if pos + 2 > len(body):
        raise ProtocolError('Parse without parameter count')
    count = _INT16.unpack_from(body, pos)[0]
    pos += 2
    if count < 0 or pos + 4 * count != len(body):
        raise ProtocolError('Parse with %d parameter types in %d bytes' % (count, len(body) - pos))
    types = list(struct.unpack_from('!%dI' % count, body, pos))
    return name, sql, types


def parse_body(name, sql, types=()):
    body = cstring(name) + cstring(sql) + int16(len(types))
    return body + b''.join(_UINT32.pack(t) for t in types)


def build_parse(name, sql, types=()):
    return build('P', parse_body(name, sql, types))


def parse_password(body):
    text, _ = read_cstring(body, 0)
    return text


# ---------------------------------------------------------------- parameter descriptions

def parse_parameter_description(body):
    """The parameter type ids of a ParameterDescription (4 bytes each)."""
    if len(body) < 2:
        raise ProtocolError('ParameterDescription too short')
    count = _INT16.unpack_from(body, 0)[0]
    if count < 0 or 2 + 4 * count != len(body):
        raise ProtocolError('ParameterDescription with %d types in %d bytes' % (count, len(body) - 2))
    return list(struct.unpack_from('!%dI' % count, body, 2))


def parameter_description_body(types):
    return int16(len(types)) + b''.join(_UINT32.pack(t) for t in types)


# ---------------------------------------------------------------- row descriptions

class Column:
    """One column of a RowDescription as PostgreSQL sends it (4-byte ids)."""

    __slots__ = ('name', 'table_oid', 'attnum', 'type_oid', 'type_size', 'typmod', 'format')

    def __init__(self, name, table_oid=0, attnum=0, type_oid=25, type_size=-1, typmod=-1, format=0):
        self.name = name
        self.table_oid = table_oid
        self.attnum = attnum
        self.type_oid = type_oid
        self.type_size = type_size
        self.typmod = typmod
        self.format = format


_COLUMN = struct.Struct('!IhIhih')


def parse_row_description(body):
    if len(body) < 2:
        raise ProtocolError('RowDescription too short')
    count = _INT16.unpack_from(body, 0)[0]
    if count < 0:
        raise ProtocolError('RowDescription with %d columns' % count)
    pos = 2
    columns = []
    for _ in range(count):
        name, pos = read_cstring(body, pos)
        if pos + _COLUMN.size > len(body):
            raise ProtocolError('RowDescription cut inside a column')
        columns.append(Column(name, *_COLUMN.unpack_from(body, pos)))
        pos += _COLUMN.size
    if pos != len(body):
        raise ProtocolError('RowDescription with %d bytes too many' % (len(body) - pos))
    return columns


def row_description_body(columns):
    body = int16(len(columns))
    for c in columns:
        body += cstring(c.name) + _COLUMN.pack(c.table_oid, c.attnum, c.type_oid,
                                               c.type_size, c.typmod, c.format)
    return body
