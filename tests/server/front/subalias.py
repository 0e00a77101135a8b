"""A derived table without an alias.

The server takes "SELECT * FROM ( ... ) ORDER BY ..." (the client's
foreign-key catalog query has this form); PostgreSQL 15 refuses a subquery
in FROM that has no alias. A statement that begins "SELECT * FROM (" and
whose parenthesis closes before the end, ";", ORDER, WHERE, GROUP, LIMIT
or UNION gets the alias " AS ombrix_sub" right after the closing
parenthesis. Literals ('...' with '' inside, E'...' with backslash
escapes) and quoted identifiers are skipped while the parenthesis is
matched. Anything else passes unchanged.
"""

import re

import codec
from rewrite import Hook

_HEAD = re.compile(rb"^\s*select\s+\*\s*from\s*\(", re.I)
_AFTER = re.compile(rb"\s*(?:$|;|(?:order|where|group|limit|union)\b)", re.I)
ALIAS = b' AS ombrix_sub'


def _closing(sql, start):
    """Index of the parenthesis that closes the one before `start`, or -1."""
    depth = 1
    i, n = start, len(sql)
    while i < n:
        c = sql[i:i + 1]
        if c == b"'":
            backslash = i > 0 and sql[i - 1:i] in (b'E', b'e') and (
                i == 1 or not (sql[i - 2:i - 1].isalnum() or sql[i - 2:i - 1] == b'_'))
            i += 1
            while i < n:
                d = sql[i:i + 1]
                if backslash and d == b'\\':
                    i += 2
                    continue
                if d == b"'":
                    if sql[i + 1:i + 2] == b"'":
                        i += 2
                        continue
                    break
                i += 1
        elif c == b'"':
            i += 1
            while i < n:
                if sql[i:i + 1] == b'"':
                    if sql[i + 1:i + 2] == b'"':
                        i += 2
                        continue
                    break
                i += 1
        elif c == b'(':
            depth += 1
        elif c == b')':
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def add_alias(sql):
    """The statement with the alias added, or None when it is not needed."""
    head = _HEAD.match(sql)
    if not head:
        return None
    close = _closing(sql, head.end())
    if close < 0 or not _AFTER.match(sql, close + 1):
        return None
    return sql[:close + 1] + ALIAS + sql[close + 1:]


class SubqueryAlias(Hook):
    frontend_types = frozenset('QP')

    def on_frontend(self, msg):
        if msg.type == 'Q':
            new = add_alias(codec.parse_query(msg.body))
            return None if new is None else [codec.Message('Q', codec.cstring(new))]
        name, sql, types = codec.parse_parse(msg.body)
        new = add_alias(sql)
        return None if new is None else [codec.Message('P', codec.parse_body(name, new, types))]
