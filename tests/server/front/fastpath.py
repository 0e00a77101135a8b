"""Fast-path function calls (FunctionCall 'F' and its FunctionCallResponse
'V') as OmbrixDB serves them, on top of PostgreSQL's.

PostgreSQL already serves the large-object functions 952 lo_open, 953
lo_close, 954 loread, 955 lowrite, 956 lo_lseek, 957 lo_creat(int4), 958
lo_tell, 964 lo_unlink and 1004 lo_truncate by these ids. What differs:

- lo_creat of servers from 6.1 takes two arguments (an object id 0 and the
  kind letter "b" or "c"): sent as PostgreSQL's lo_create(oid) (715), which
  takes the object id alone; the kind is dropped (PostgreSQL has one kind).
- The length of a large object by its id (8763; 9103 and its remote twin
  8830, which also take an encoding mode; the remote 8827) does not exist:
  the call becomes the query "select octet_length(lo_get(<id>))" and its one
  row comes back as the function's 4-byte integer result. PostgreSQL keeps
  bytes as they came, so the octet length is the length in any encoding.
- The direct read of an object by its id (8750, remote 8826: id, length)
  becomes lo_get(id, 0, length) (3459), whose binary result is the bytes.
- lo_oid_to_lob (8726 BLOB, 8727 CLOB) answers the id it was given (as
  oidlarger(id, id), 1965): PostgreSQL's ids need no conversion, and an
  error would abort the caller's transaction.
- The remote (database-link) functions 8820 open, 8821/8822 read, 8823
  close, 8824/8828 lseek, 8825/8829 tell go to the local ones: the test
  server has one database.
- With 64-bit identifiers (parameter oid_bits 64) the client sends the
  function id and object-id arguments in 8 bytes: they are narrowed to 4,
  and an object id a function returns is widened to 8.

Everything here is bytes in, bytes out; the hook keeps what it must know
about the answer as a note on the call's Reply.
"""

import struct

import codec
import rewrite

LO_CREAT = 957
PG_LO_CREATE = 715
PG_LO_GET = 3459
PG_OIDLARGER = 1965

# Length of an object by its id: the query road.
LENGTHS = {8763, 9103, 8827, 8830}
# Direct read (id, length).
DIRECT_READS = {8750, 8826}
# lo_oid_to_lob (id): the id itself.
OID_TO_LOB = {8726, 8727}
# Remote functions served by a local one of the same arguments.
RENAMED = {8820: 952, 8821: 954, 8822: 954, 8823: 953, 8824: 956, 8828: 956, 8825: 958, 8829: 958}

# Arguments that are object ids, by the client's function id.
OID_ARGUMENTS = {952: (0,), 964: (0,), 957: (0,), 8763: (0,), 9103: (0,), 8750: (0,),
                 8726: (0,), 8727: (0,), 8820: (0,), 8826: (0,), 8827: (0,), 8830: (0,)}
# Functions (PostgreSQL's ids) whose result is an object id.
OID_RESULTS = {957, 715, PG_OIDLARGER}

# A FunctionCall has at most this many arguments (the server's limit).
MAX_ARGUMENTS = 100

_INT16 = struct.Struct('!h')
_INT32 = struct.Struct('!i')


class FunctionCall:
    """A protocol-3 FunctionCall: function id, argument format codes,
    arguments (bytes, or None for NULL) and the result format code."""

    __slots__ = ('function', 'formats', 'args', 'result_format')

    def __init__(self, function, formats, args, result_format):
        self.function = function
        self.formats = formats
        self.args = args
        self.result_format = result_format


def parse_function_call(body, oid_bytes=4):
    """The FunctionCall of body, whose function id is oid_bytes wide."""
    end = len(body)
    if end < oid_bytes + 2:
        raise codec.ProtocolError('FunctionCall too short')
    function = int.from_bytes(body[:oid_bytes], 'big')
    pos = oid_bytes
    nfmt = _INT16.unpack_from(body, pos)[0]
    pos += 2
    if nfmt < 0 or pos + 2 * nfmt + 2 > end:
        raise codec.ProtocolError('FunctionCall with %d format codes' % nfmt)
    formats = list(struct.unpack_from('!%dh' % nfmt, body, pos))
    pos += 2 * nfmt
    nargs = _INT16.unpack_from(body, pos)[0]
    pos += 2
    if nargs < 0 or nargs > MAX_ARGUMENTS:
        raise codec.ProtocolError('FunctionCall with %d arguments' % nargs)
    args = []
    for _ in range(nargs):
        if pos + 4 > end:
            raise codec.ProtocolError('FunctionCall cut inside an argument')
        n = _INT32.unpack_from(body, pos)[0]
        pos += 4
        if n == -1:
            args.append(None)
            continue
        if n < 0 or pos + n > end:
            raise codec.ProtocolError('FunctionCall argument of %d bytes' % n)
        args.append(bytes(body[pos:pos + n]))
        pos += n
    if pos + 2 != end:
        raise codec.ProtocolError('FunctionCall with %d bytes after its arguments' % (end - pos))
    result_format = _INT16.unpack_from(body, pos)[0]
    return FunctionCall(function, formats, args, result_format)


def function_call_body(call, oid_bytes=4):
    body = call.function.to_bytes(oid_bytes, 'big')
    body += _INT16.pack(len(call.formats)) + b''.join(_INT16.pack(f) for f in call.formats)
    body += _INT16.pack(len(call.args))
    for a in call.args:
        body += _INT32.pack(-1) if a is None else _INT32.pack(len(a)) + a
    return body + _INT16.pack(call.result_format)


def function_result_body(value):
    """FunctionCallResponse body: Int32 length (-1 for NULL) and the bytes."""
    if value is None:
        return _INT32.pack(-1)
    return _INT32.pack(len(value)) + value


def parse_function_result(body):
    if len(body) < 4:
        raise codec.ProtocolError('FunctionCallResponse too short')
    n = _INT32.unpack_from(body, 0)[0]
    if n == -1 and len(body) == 4:
        return None
    if n < 0 or n != len(body) - 4:
        raise codec.ProtocolError('FunctionCallResponse of %d bytes claims %d' % (len(body) - 4, n))
    return bytes(body[4:])


def parse_data_row(body):
    """Values of a DataRow (bytes, or None for NULL)."""
    if len(body) < 2:
        raise codec.ProtocolError('DataRow too short')
    count = _INT16.unpack_from(body, 0)[0]
    pos = 2
    values = []
    for _ in range(max(count, 0)):
        if pos + 4 > len(body):
            raise codec.ProtocolError('DataRow cut inside a value')
        n = _INT32.unpack_from(body, pos)[0]
        pos += 4
        if n == -1:
            values.append(None)
            continue
        if n < 0 or pos + n > len(body):
            raise codec.ProtocolError('DataRow value of %d bytes' % n)
        values.append(bytes(body[pos:pos + n]))
        pos += n
    return values


def narrow(value):
    """An 8-byte object id as PostgreSQL's 4 bytes; a value that does not fit
    is left as it is (the server then refuses the call)."""
    if value is None or len(value) != 8:
        return value
    number = int.from_bytes(value, 'big')
    return number.to_bytes(4, 'big') if number <= 0xFFFFFFFF else value


def _formats_for(formats, sources):
    """Format codes for new arguments made from old ones: sources[i] is the
    index of the old argument new argument i comes from (None: a binary
    argument of the front's own). Zero or one code stays as it is (it
    already covers every argument) unless a binary argument of the front's
    own joins text ones."""
    if len(formats) <= 1 and (None not in sources or formats == [1]):
        return formats

    def old(i):
        if len(formats) > 1:
            return formats[i] if i < len(formats) else 0
        return formats[0] if formats else 0

    return [1 if i is None else old(i) for i in sources]


def object_id(value):
    return int.from_bytes(value, 'big') if value else 0


class FastPath(rewrite.Hook):
    """Rewrites FunctionCall messages and their answers (see the module)."""

    frontend_types = frozenset('F')
    backend_types = frozenset('VTDC')

    def __init__(self, session):
        super().__init__(session)
        params = session.config.get('parameters') or {}
        self.oid_bytes = 8 if str(params.get('oid_bits')) == '64' else 4

    def _reply_notes(self, newest):
        replies = self.session.replies
        if not replies:
            return None
        return (replies[-1] if newest else replies[0]).notes

    def on_frontend(self, msg):
        call = parse_function_call(msg.body, self.oid_bytes)
        notes = self._reply_notes(newest=True)
        wide = self.oid_bytes == 8
        asked = call.function
        if asked in LENGTHS:
            if not call.args or call.args[0] is None:
                return None
            sql = b'select octet_length(lo_get(%d))' % object_id(call.args[0])
            if notes is not None:
                notes['fastpath'] = 'length'
            self.session.rewritten_sql = sql
            return [codec.Message('Q', codec.cstring(sql))]
        changed = wide
        if wide:
            for i in OID_ARGUMENTS.get(asked, ()):
                if i < len(call.args):
                    call.args[i] = narrow(call.args[i])
        if asked == LO_CREAT and len(call.args) == 2:
            call.function = PG_LO_CREATE
            call.args = call.args[:1]
            call.formats = call.formats[:1]
        elif asked in RENAMED:
            call.function = RENAMED[asked]
        elif asked in DIRECT_READS and len(call.args) == 2:
            # lo_get(id, offset, length): a binary int8 offset 0 goes between.
            call.function = PG_LO_GET
            call.args = [call.args[0], bytes(8), call.args[1]]
            call.formats = _formats_for(call.formats, [0, None, 1])
        elif asked in OID_TO_LOB and len(call.args) == 1:
            call.function = PG_OIDLARGER
            call.args = [call.args[0], call.args[0]]
            call.formats = _formats_for(call.formats, [0, 0])
        changed = changed or call.function != asked
        if wide and call.function in OID_RESULTS and notes is not None:
            notes['fastpath'] = 'widen'
        if not changed:
            return None
        return [codec.Message('F', function_call_body(call, 4))]

    def on_backend(self, msg):
        notes = self._reply_notes(newest=False)
        mode = notes.get('fastpath') if notes else None
        if mode is None:
            return None
        if mode == 'widen':
            if msg.type != 'V':
                return None
            value = parse_function_result(msg.body)
            if value is not None and len(value) == 4:
                value = int.from_bytes(value, 'big').to_bytes(8, 'big')
            return [codec.Message('V', function_result_body(value))]
        # mode 'length': the query's answer becomes the function's.
        if msg.type in 'TC':
            return []
        if msg.type == 'D':
            values = parse_data_row(msg.body)
            text = values[0] if values else None
            value = None if text is None else _INT32.pack(int(text))
            return [codec.Message('V', function_result_body(value))]
        return None
