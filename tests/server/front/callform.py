"""Procedure calls with a return value.

The client writes "{? = call f(...)}" as "CALL f(...)" (the keyword in upper
case; its plain calls are written "call p(...)"), and the server answers
with one row: the output arguments in order, then the function's value.
PostgreSQL's CALL runs procedures only, so such a text is run as
"SELECT * FROM f(...)", whose row is the function's value.
"""

import re

import codec
from rewrite import Hook


class ReturnValueCall(Hook):
    frontend_types = frozenset('QP')

    _CALL = re.compile(rb'^(\s*)CALL(\s)')

    def rewrite(self, sql):
        new, count = self._CALL.subn(rb'\1SELECT * FROM\2', sql, count=1)
        return new if count else None

    def on_frontend(self, msg):
        if msg.type == 'Q':
            new = self.rewrite(codec.parse_query(msg.body))
            return None if new is None else [codec.Message('Q', codec.cstring(new))]
        name, sql, types = codec.parse_parse(msg.body)
        new = self.rewrite(sql)
        return None if new is None else [codec.Message('P', codec.parse_body(name, new, types))]
