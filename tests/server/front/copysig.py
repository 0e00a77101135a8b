"""The binary COPY signature.

OmbrixDB's binary COPY stream begins with "OBCOPY\\n" FF 0D 0A 00, which
PostgreSQL refuses ("COPY file signature not recognized"); its own is
"PGCOPY\\n" FF 0D 0A 00. The first CopyData the client sends after the
server's CopyInResponse (the start of the data of a COPY FROM STDIN) has its
signature rewritten when it begins with OmbrixDB's; no other message and no
later CopyData is touched.
"""

import codec
from rewrite import Hook

OMBRIX_SIGNATURE = b'OBCOPY\n\xff\r\n\x00'
POSTGRES_SIGNATURE = b'PGCOPY\n\xff\r\n\x00'


class CopySignature(Hook):
    frontend_types = frozenset('dcf')
    backend_types = frozenset('G')

    def __init__(self, session):
        super().__init__(session)
        self._first_data = False   # the next CopyData starts a COPY FROM's data

    def on_backend(self, msg):
        self._first_data = True
        return None

    def on_frontend(self, msg):
        first, self._first_data = self._first_data, False
        if msg.type != 'd' or not first or not msg.body.startswith(OMBRIX_SIGNATURE):
            return None
        return [codec.Message('d', POSTGRES_SIGNATURE + msg.body[len(OMBRIX_SIGNATURE):])]
