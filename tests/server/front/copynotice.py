"""Notices sent at the start of a COPY FROM (config "copy_in_notices":
{"count": n, "bytes": size}): the server's CopyInResponse is followed by n
NoticeResponse messages of `size` characters each, and nothing more of the
client is read until they have all gone to the client. That is a server
which writes while the data comes in (a row trigger raising a notice per
row) and does not read while its writes wait: a client that sends all its
data before reading anything waits for it for good.
"""

import codec
from rewrite import Hook


class CopyInNotices(Hook):
    backend_types = frozenset('G')

    def __init__(self, session):
        super().__init__(session)
        rule = session.config.get('copy_in_notices') or {}
        self._count = int(rule.get('count', 0))
        self._bytes = int(rule.get('bytes', 0))

    def on_backend(self, msg):
        if self._count <= 0:
            return None
        notice = codec.build_error('NOTICE', '00000', 'n' * self._bytes, mtype='N')
        # The client's reads wait until the server pump has written these.
        self.session.client_gate.clear()
        return [msg] + [codec.Message('N', notice[5:])] * self._count
