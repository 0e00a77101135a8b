"""Command tags of statements prepared on the server, as OmbrixDB writes
them: an INSERT, UPDATE or DELETE run through a named plan answers
"EXECUTE INSERT 0 1", "EXECUTE UPDATE 3", "EXECUTE DELETE 2" where
PostgreSQL answers "INSERT 0 1", "UPDATE 3", "DELETE 2".

A named plan runs in two ways: a Bind of a portal to a named statement
followed by Execute (extended protocol), or a simple Query whose text is an
EXECUTE statement. Each extended Execute is answered by exactly one
CommandComplete, EmptyQueryResponse or ErrorResponse (or by nothing, when an
earlier error makes the server skip to the Sync), so the Executes of a batch
are remembered in order and matched with those answers; ReadyForQuery ends
the batch. Config key "execute_tags" (default true) turns the hook off.
"""

import collections
import re

import codec
import rewrite

_REWRITTEN = (b'INSERT ', b'UPDATE ', b'DELETE ')
_EXECUTE_SQL = re.compile(rb'^\s*execute\b', re.IGNORECASE)
# Portals remembered per session; the client closes its own, so this only
# bounds what a misbehaving client can make the front keep.
MAX_PORTALS = 1024


class ExecuteTags(rewrite.Hook):
    frontend_types = frozenset('QBEC')
    backend_types = frozenset('CEIZ')

    def __init__(self, session):
        super().__init__(session)
        self._on = bool(session.config.get('execute_tags', True))
        self._portals = {}                       # portal name -> bound to a named plan
        self._pending = collections.deque()      # one flag per Execute awaiting its answer

    def on_frontend(self, msg):
        if not self._on:
            return None
        s = self.session
        if msg.type == 'Q':
            if _EXECUTE_SQL.match(codec.parse_query(msg.body)) and s.replies:
                s.replies[-1].notes['execute_tags'] = True
        elif msg.type == 'B':
            portal, pos = codec.read_cstring(msg.body, 0)
            statement, _ = codec.read_cstring(msg.body, pos)
            if portal in self._portals or len(self._portals) < MAX_PORTALS:
                self._portals[portal] = statement != b''
        elif msg.type == 'E':
            portal, _ = codec.read_cstring(msg.body, 0)
            self._pending.append(self._portals.get(portal, False))
        elif msg.type == 'C' and msg.body[:1] == b'P':
            portal, _ = codec.read_cstring(msg.body, 1)
            self._portals.pop(portal, None)
        return None

    def on_backend(self, msg):
        if not self._on:
            return None
        s = self.session
        if msg.type == 'Z':
            self._pending.clear()
            return None
        if self._pending:
            named = self._pending.popleft()
            if msg.type != 'C' or not named:
                return None
        elif msg.type != 'C' or not (s.replies and s.replies[0].notes.get('execute_tags')):
            return None
        tag, _ = codec.read_cstring(msg.body, 0)
        if not tag.startswith(_REWRITTEN):
            return None
        return [codec.Message('C', codec.cstring(b'EXECUTE ' + tag))]
