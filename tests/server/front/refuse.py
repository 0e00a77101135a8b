"""Statements refused on purpose, so a test can make one query of the client
fail on the server as a real refusal would (config "refuse_sql").

Each rule {"match": regex, "times": n, "sqlstate": code, "message": text}
refuses the first n statements (default 1) of a session whose SQL text (Query
or Parse) the regular expression finds: the text is replaced by a block that
raises the error on the server, so the server's transaction fails as it
would for the client's own statement.
"""

import re

import codec
from rewrite import Hook


def raising_sql(message, sqlstate):
    text = message.replace("'", "''")
    return ("DO $refused$BEGIN RAISE EXCEPTION USING MESSAGE = '%s', ERRCODE = '%s'; END$refused$"
            % (text, sqlstate)).encode('utf-8')


class RefuseStatements(Hook):
    frontend_types = frozenset('QP')

    def __init__(self, session):
        super().__init__(session)
        self._rules = []
        for rule in session.config.get('refuse_sql') or []:
            self._rules.append({
                'match': re.compile(rule['match'].encode('utf-8')),
                'left': int(rule.get('times', 1)),
                'sql': raising_sql(rule.get('message', 'refused by the test front'),
                                   rule.get('sqlstate', '42501')),
            })

    def rewrite(self, sql):
        for rule in self._rules:
            if rule['left'] > 0 and rule['match'].search(sql):
                rule['left'] -= 1
                return rule['sql']
        return None

    def on_frontend(self, msg):
        if not self._rules:
            return None
        if msg.type == 'Q':
            new = self.rewrite(codec.parse_query(msg.body))
            return None if new is None else [codec.Message('Q', codec.cstring(new))]
        name, sql, _ = codec.parse_parse(msg.body)
        new = self.rewrite(sql)
        return None if new is None else [codec.Message('P', codec.parse_body(name, new, []))]
