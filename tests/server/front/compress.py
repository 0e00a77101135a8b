"""Compressed and scrambled framing, switched on by the client.

"set comm_compress_encrypt=N" (N = level 1..9, plus 10 when the frames are
scrambled) is answered as the server answers it, with CommandComplete
"SET" and ReadyForQuery; PostgreSQL has no such parameter, so it gets an
empty query in its place (which keeps the answer in order and the
transaction status its own). From the message after that ReadyForQuery on,
both directions between client and front travel in LZG frames (lzg.py),
scrambled with the session key made from the server process id when asked.
The front's link to PostgreSQL stays plain.

Config key "compress" (default false): without it the statement goes to
PostgreSQL, which refuses it, and the client stays on plain framing. The
record gets a "compress" event at the switch and a "frame" event per frame
("from" client or server, "len" the frame's block length, "size" the
decoded bytes, "method" 0 stored or 1 compressed); the messages themselves
are recorded decoded, as always.
"""

import re

import codec
import lzg
from rewrite import Hook

_SET = re.compile(rb'^\s*set\s+comm_compress_encrypt\s*(?:=|\s+to\s+)\s*(\d{1,3})\s*;?\s*$',
                  re.IGNORECASE)


def parse_setting(value):
    """(level, scrambled) of a comm_compress_encrypt value, None when the
    server would refuse it."""
    level, flag = value % 10, value // 10
    if level == 0 or flag > 1:
        return None
    return level, bool(flag)


class CompressSwitch(Hook):
    frontend_types = frozenset('Q')
    backend_types = frozenset('IZ')

    def on_frontend(self, msg):
        s = self.session
        if not s.config.get('compress') or s.compressed or not s.replies:
            return None
        m = _SET.match(codec.parse_query(msg.body))
        if not m:
            return None
        setting = parse_setting(int(m.group(1)))
        if setting is None:
            return None
        s.replies[-1].notes['compress'] = setting
        s.rewritten_sql = b''
        return [codec.Message('Q', codec.cstring(b''))]

    def on_backend(self, msg):
        s = self.session
        if msg.type == 'I':
            if s.replies and 'compress' in s.replies[0].notes:
                return [codec.Message('C', codec.cstring(b'SET'))]
            return None
        # ReplyTracker has moved the answered request to s.finished.
        reply = s.finished[-1] if s.finished else None
        if reply is None or 'compress' not in reply.notes or reply.error:
            return None
        level, scrambled = reply.notes.pop('compress')
        key = lzg.session_key(s.pid) if scrambled else None
        s.event('compress', level=level, scrambled=scrambled)
        s.compressed = True
        # Takes effect right after this ReadyForQuery has been written.
        s.client.switch_framing(lzg.Framing(level, key, on_frame=self._frame_event))
        return None

    def _frame_event(self, direction, length, size, method):
        self.session.event('frame', **{'from': 'client' if direction == 'in' else 'server',
                                       'len': length, 'size': size, 'method': method})
