"""LZG blocks and the compressed frames of the server's transport, no I/O.

A frame is a 4-byte big-endian length N in clear, then one LZG block of N
bytes, XOR-ed with the 8-byte session key when scrambling is on (starting
with the key's first byte in every frame). A block:

  0   "LZG"
  3   decoded size, big-endian
  7   encoded size E (bytes after the 16-byte header), big-endian
  11  checksum of those E bytes (two 16-bit running sums, b << 16 | a)
  15  method: 0 stored (the bytes as they are), 1 compressed
  16  method 1: the four marker bytes M1..M4, then the symbol stream

In the symbol stream a byte that is no marker is a literal; a marker is
followed by b (b = 0: the marker itself is a literal) and makes a
back-reference:

  M1 b c d   length L[b & 31], offset (b >> 5) << 16 | c << 8 | d, + 2056
  M2 b c     length L[b & 31], offset (b >> 5) << 8 | c, + 8
  M3 b       length (b >> 6) + 3, offset (b & 63) + 8
  M4 b       length L[b & 31], offset (b >> 5) + 1

The decoder reads every form and checks every bound; the encoder is a
plain greedy matcher (one candidate, the latest position with the same
three leading bytes, looking less often the longer nothing matches) that
falls back to a stored block when that is not smaller.
"""

import collections
import itertools
import re
import struct

import codec

MAGIC = b'LZG'
HEADER_SIZE = 16
METHOD_STORED = 0
METHOD_LZG1 = 1
# Largest decoded block accepted from a peer.
MAX_DECODED_SIZE = 64 << 20
# Largest frame accepted from a peer: a block of that size, header and all.
MAX_FRAME_SIZE = MAX_DECODED_SIZE + HEADER_SIZE
# Message bytes per frame the front writes (the client's own frame size).
FRAME_DATA_SIZE = 8192

LENGTHS = tuple(range(2, 30)) + (35, 48, 72, 128)

_HEADER = struct.Struct('!3sIIIB')
_UINT32 = struct.Struct('!I')
# Window of each level (1 to 9) for the encoder's back-references.
_WINDOWS = (2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288)


class LzgError(codec.ProtocolError):
    """A block or frame that is not valid."""


def checksum(data):
    # a after byte k is 1 + x0 + ... + xk; b adds up those values of a.
    a = (1 + sum(data)) & 0xFFFF
    b = (len(data) + sum(itertools.accumulate(data))) & 0xFFFF
    return (b << 16) | a


def header(decoded_size, payload, method):
    return _HEADER.pack(MAGIC, decoded_size, len(payload), checksum(payload), method)


def stored_block(data):
    return header(len(data), data, METHOD_STORED) + bytes(data)


# ---------------------------------------------------------------- decoding

def decoded_size(block):
    """The decoded size a block's header states (None: not a block)."""
    if len(block) < 7 or block[:3] != MAGIC:
        return None
    return _UINT32.unpack_from(block, 3)[0]


def decode(block, max_size=MAX_DECODED_SIZE):
    """The bytes of one block; LzgError for anything not valid."""
    if len(block) < HEADER_SIZE:
        raise LzgError('block of %d bytes is shorter than its header' % len(block))
    magic, size, encoded, check, method = _HEADER.unpack_from(block, 0)
    if magic != MAGIC:
        raise LzgError('no LZG magic')
    if size > max_size:
        raise LzgError('decoded size %d over the limit %d' % (size, max_size))
    if encoded + HEADER_SIZE != len(block):
        raise LzgError('encoded size %d does not match a block of %d bytes' % (encoded, len(block)))
    payload = memoryview(block)[HEADER_SIZE:]
    if checksum(payload) != check:
        raise LzgError('checksum mismatch')
    if method == METHOD_STORED:
        if encoded != size:
            raise LzgError('stored block of %d bytes states %d' % (encoded, size))
        return bytes(payload)
    if method != METHOD_LZG1:
        raise LzgError('unknown method %d' % method)
    return _decode_symbols(bytes(payload), size)


def _decode_symbols(src, size):
    if len(src) < 4:
        raise LzgError('compressed block without its markers')
    m1, m2, m3, m4 = src[0], src[1], src[2], src[3]
    next_marker = re.compile(b'[' + b''.join(re.escape(bytes([m])) for m in {m1, m2, m3, m4}) + b']')
    out = bytearray()
    pos, end = 4, len(src)
    while pos < end:
        found = next_marker.search(src, pos)
        run_end = found.start() if found else end
        if run_end > pos:
            if len(out) + run_end - pos > size:
                raise LzgError('literals past the decoded size')
            out += src[pos:run_end]
            pos = run_end
            if pos == end:
                break
        marker = src[pos]
        if pos + 1 >= end:
            raise LzgError('marker at the end of the block')
        b = src[pos + 1]
        if b == 0:
            if len(out) >= size:
                raise LzgError('literal past the decoded size')
            out.append(marker)
            pos += 2
            continue
        if marker == m1:
            if pos + 3 >= end:
                raise LzgError('M1 reference cut short')
            length = LENGTHS[b & 31]
            offset = ((b >> 5) << 16 | src[pos + 2] << 8 | src[pos + 3]) + 2056
            pos += 4
        elif marker == m2:
            if pos + 2 >= end:
                raise LzgError('M2 reference cut short')
            length = LENGTHS[b & 31]
            offset = ((b >> 5) << 8 | src[pos + 2]) + 8
            pos += 3
        elif marker == m3:
            length = (b >> 6) + 3
            offset = (b & 63) + 8
            pos += 2
        else:
            length = LENGTHS[b & 31]
            offset = (b >> 5) + 1
            pos += 2
        start = len(out) - offset
        if start < 0:
            raise LzgError('reference %d bytes back from %d' % (offset, len(out)))
        if len(out) + length > size:
            raise LzgError('reference past the decoded size')
        if offset >= length:
            out += out[start:start + length]
        else:
            # Overlapping: the copy reads what it has just written.
            for i in range(length):
                out.append(out[start + i])
    if len(out) != size:
        raise LzgError('block decodes to %d bytes, states %d' % (len(out), size))
    return bytes(out)


# ---------------------------------------------------------------- encoding

def _codable(length):
    """(length rounded down to one the stream can state, its code)."""
    if length >= 128:
        return 128, 31
    if length >= 72:
        return 72, 30
    if length >= 48:
        return 48, 29
    if length >= 35:
        return 35, 28
    length = min(length, 29)
    return length, length - 2


def reference(markers, length, offset):
    """The bytes of one back-reference in the form the encoder chooses."""
    m1, m2, m3, m4 = markers
    length, code = _codable(length)
    if offset <= 8:
        return bytes((m4, code | (offset - 1) << 5))
    if length < 7 and offset <= 71:
        return bytes((m3, (length - 3) << 6 | (offset - 8)))
    if offset <= 2055:
        d = offset - 8
        return bytes((m2, code | (d >> 8) << 5, d & 0xFF))
    d = offset - 2056
    return bytes((m1, code | (d >> 16) << 5, (d >> 8) & 0xFF, d & 0xFF))


def _reference_size(length, offset):
    if offset <= 8 or (length < 7 and offset <= 71):
        return 2
    return 3 if offset <= 2055 else 4


def choose_markers(data):
    """The four least frequent byte values, rarest first."""
    counts = collections.Counter(data)
    return tuple(sorted(range(256), key=lambda v: counts.get(v, 0))[:4])


def encode(data, level=5):
    """One block holding data: compressed when that is smaller, else stored."""
    data = bytes(data)
    window = _WINDOWS[min(max(level, 1), 9) - 1]
    markers = choose_markers(data)
    is_marker = bytearray(256)
    for m in markers:
        is_marker[m] = 1
    out = bytearray(markers)
    last = {}
    n = len(data)
    p = 0
    literal_start = 0
    limit = n  # past this the stream would be no smaller than stored

    marker_re = re.compile(b'([' + b''.join(re.escape(bytes([m])) for m in markers) + b'])')

    def flush_literals(upto):
        # A marker as a literal is followed by a 0.
        out.extend(marker_re.sub(b'\\g<1>\x00', data[literal_start:upto]))

    misses = 0  # positions since the last match: long runs are skipped faster
    while p + 2 < n:
        key = data[p:p + 3]
        t = last.get(key)
        last[key] = p
        if t is not None and p - t <= window - 1:
            length = 3
            most = min(128, n - p)
            while length < most and data[t + length] == data[p + length]:
                length += 1
            length, _ = _codable(length)
            gain = length - _reference_size(length, p - t) + (1 if is_marker[data[p]] else 0)
            if gain > 0:
                flush_literals(p)
                out += reference(markers, length, p - t)
                for q in range(p + 1, min(p + length, n - 2)):
                    last[data[q:q + 3]] = q
                p += length
                literal_start = p
                misses = 0
                if len(out) >= limit:
                    return stored_block(data)
                continue
        misses += 1
        p += 1 + (misses >> 6)
    flush_literals(n)
    if len(out) >= limit:
        return stored_block(data)
    return header(n, out, METHOD_LZG1) + out


# ---------------------------------------------------------------- scrambling

def session_key(pid):
    """The scrambling key of a session: its server process id as eight
    lower-case hexadecimal digits, least significant digit first."""
    if pid < 0:
        raise ValueError('negative process id')
    return ('%08x' % (pid & 0xFFFFFFFF))[::-1].encode('ascii')


def xor(data, key):
    """data XOR-ed with key repeated from its first byte (both ways)."""
    if not data:
        return b''
    n = len(data)
    stream = (key * (n // len(key) + 1))[:n]
    return (int.from_bytes(data, 'big') ^ int.from_bytes(stream, 'big')).to_bytes(n, 'big')


# ---------------------------------------------------------------- frames

class Framing:
    """Compressed (and, with a key, scrambled) framing of one side of a
    session. decode() takes received bytes and returns the message bytes of
    the whole frames among them (keeping a partial frame for later);
    encode() turns message bytes into frames of FRAME_DATA_SIZE bytes of
    message data each. `on_frame(direction, frame_length, decoded_size,
    method)` is called for every frame, direction 'in' or 'out'."""

    def __init__(self, level, key=None, on_frame=None, max_frame=MAX_FRAME_SIZE,
                 max_decoded=MAX_DECODED_SIZE):
        self.level = level
        self.key = key
        self.on_frame = on_frame
        self.max_frame = max_frame
        self.max_decoded = max_decoded
        self._pending = bytearray()

    def decode(self, data):
        self._pending += data
        buf = self._pending
        pos = 0
        out = []
        while len(buf) - pos >= 4:
            n = _UINT32.unpack_from(buf, pos)[0]
            if n >= 0x80000000 or n > self.max_frame:
                raise LzgError('frame length %d' % n)
            if len(buf) - pos - 4 < n:
                break
            block = bytes(buf[pos + 4:pos + 4 + n])
            pos += 4 + n
            if self.key:
                block = xor(block, self.key)
            decoded = decode(block, self.max_decoded)
            if self.on_frame:
                self.on_frame('in', n, len(decoded), block[15] if len(block) > 15 else None)
            out.append(decoded)
        del buf[:pos]
        return b''.join(out)

    def encode(self, data):
        frames = []
        for start in range(0, len(data), FRAME_DATA_SIZE):
            block = encode(data[start:start + FRAME_DATA_SIZE], self.level)
            if self.on_frame:
                self.on_frame('out', len(block), min(FRAME_DATA_SIZE, len(data) - start), block[15])
            if self.key:
                block = xor(block, self.key)
            frames.append(_UINT32.pack(len(block)) + block)
        return b''.join(frames)
