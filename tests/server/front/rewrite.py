"""Rewrite hooks: what makes PostgreSQL's messages look like OmbrixDB's.

A hook names the message types it wants from each side and returns, for one
message, the list of messages to pass on instead (None: pass it unchanged;
[]: drop it). A session runs its hooks in order on every message of those
types; a message one hook returns is handed to the next. A hook may also
fix up the start-up packet before it goes to the server (on_startup).

Hooks see the session: its resolved config (session.config), whether the
start-up is still going on (session.in_startup), the server process id
(session.pid), the replies still awaited (session.replies, oldest first, a
deque of Reply) and the extended-protocol batch that the next Sync will
close (session.batch). A hook that needs to know, when the server answers,
what the client asked for leaves a note on the Reply (Reply.notes).

New behaviour goes in as another Hook subclass added to make_hooks():
identifier widening of RowDescription/ParameterDescription (after the type
ids of the fixture's types, lobtypes.py, which read 4-byte ids).
"""

import re

import codec


class Hook:
    frontend_types = frozenset()
    backend_types = frozenset()

    def __init__(self, session):
        self.session = session

    def on_startup(self, startup):
        """Adjust the start-up packet (a codec.Startup) in place."""

    def on_frontend(self, msg):
        return None

    def on_backend(self, msg):
        return None


class Reply:
    """What one Query, Sync or FunctionCall is waiting for. Each of them is
    answered by exactly one ReadyForQuery. `notes` holds what hooks want to
    remember until that answer; `after_ready` callables run right after the
    ReadyForQuery has been passed to the client."""

    __slots__ = ('kind', 'notes', 'error', 'after_ready')

    def __init__(self, kind):
        self.kind = kind
        self.notes = {}
        self.error = False
        self.after_ready = []


class ReplyTracker(Hook):
    """Pairs requests with their ReadyForQuery. Query, Sync and FunctionCall
    each open a Reply (Parse, Bind and the like fill the batch that the next
    Sync closes); ReadyForQuery ends the oldest one."""

    frontend_types = frozenset('QSF')
    backend_types = frozenset('EZ')

    def on_frontend(self, msg):
        s = self.session
        if msg.type == 'S':
            reply = s.batch
            s.batch = Reply('S')
        else:
            reply = Reply(msg.type)
        s.replies.append(reply)
        return None

    def on_backend(self, msg):
        s = self.session
        if msg.type == 'E':
            if s.replies:
                s.replies[0].error = True
        elif s.replies and not s.in_startup:
            s.finished.append(s.replies.popleft())
        return None


class SqlRewriter(Hook):
    """SQL text of Query and Parse: the server's own SET/SHOW/RESET parameters
    become ombrix.<name> custom parameters, and "select version()" is
    answered with the configured version text."""

    frontend_types = frozenset('QP')

    _VERSION = re.compile(rb'^\s*select\s+version\s*\(\s*\)\s*;?\s*$', re.IGNORECASE)

    def __init__(self, session):
        super().__init__(session)
        cfg = session.config
        names = [re.escape(n.encode()) for n in cfg.get('vendor_parameters') or []]
        self._vendor = None
        if names:
            self._vendor = re.compile(
                rb'^(\s*(?:set|show|reset)\s+(?:session\s+|local\s+)?)((?:' + b'|'.join(names) + rb')\b)',
                re.IGNORECASE)
        text = cfg.get('version_text')
        self._version_sql = None
        if text is not None:
            self._version_sql = b"select '" + text.encode('utf-8').replace(b"'", b"''") + b"'::text as version"
        self._rename = bool(cfg.get('rename_show_columns'))

    def rewrite(self, sql):
        """(new SQL or None when unchanged, True when it is a SHOW)."""
        if self._vendor is not None:
            new, count = self._vendor.subn(rb'\1ombrix.\2', sql, count=1)
            if count:
                return new, new.lstrip()[:4].lower() == b'show'
        if self._version_sql is not None and self._VERSION.match(sql):
            return self._version_sql, False
        return None, False

    def on_frontend(self, msg):
        s = self.session
        if msg.type == 'Q':
            sql = codec.parse_query(msg.body)
            new, is_show = self.rewrite(sql)
            if new is None:
                return None
            s.rewritten_sql = new
            if is_show and self._rename and s.replies:
                s.replies[-1].notes['rename_show'] = True
            return [codec.Message('Q', codec.cstring(new))]
        name, sql, types = codec.parse_parse(msg.body)
        new, _ = self.rewrite(sql)
        if new is None:
            return None
        s.rewritten_sql = new
        return [codec.Message('P', codec.parse_body(name, new, types))]


class ShowColumnNames(Hook):
    """The column of a rewritten SHOW is named like the parameter, without
    the ombrix. prefix, as the real server names it."""

    backend_types = frozenset('T')

    def on_backend(self, msg):
        s = self.session
        if not s.replies or not s.replies[0].notes.get('rename_show'):
            return None
        columns = codec.parse_row_description(msg.body)
        changed = False
        for c in columns:
            if c.name.lower().startswith(b'ombrix.'):
                c.name = c.name[7:]
                changed = True
        if not changed:
            return None
        return [codec.Message('T', codec.row_description_body(columns))]


class ParameterStatusRewriter(Hook):
    """server_version and friends: configured values replace the server's,
    null drops the server's message, and names the server never sends
    (varhdrsz, oid_bits, xid_bits, ...) are added just before BackendKeyData
    (or the first ReadyForQuery when there is none)."""

    backend_types = frozenset('SKZ')

    def __init__(self, session):
        super().__init__(session)
        self._params = {k.encode(): v for k, v in (session.config.get('parameters') or {}).items()}
        self._seen = set()
        self._added = False

    def on_backend(self, msg):
        if msg.type == 'S':
            name, _ = codec.parse_parameter_status(msg.body)
            self._seen.add(name)
            if name not in self._params:
                return None
            value = self._params[name]
            if value is None:
                return []
            return [codec.Message('S', codec.cstring(name) + codec.cstring(value))]
        if self._added or not self.session.in_startup:
            return None
        self._added = True
        extra = [codec.Message('S', codec.cstring(name) + codec.cstring(value))
                 for name, value in self._params.items()
                 if value is not None and name not in self._seen]
        return extra + [msg] if extra else None


class StartupSettings(Hook):
    """Custom parameters ombrix.<name> set at log-in from config "settings"."""

    def on_startup(self, startup):
        for name, value in (self.session.config.get('settings') or {}).items():
            if value is not None:
                startup.set('ombrix.' + name, str(value))


class ErrorTextRewriter(Hook):
    """Error and notice texts of PostgreSQL where the client looks for the
    server's own wording (config "error_rewrites")."""

    backend_types = frozenset('EN')

    def __init__(self, session):
        super().__init__(session)
        self._rules = []
        for rule in session.config.get('error_rewrites') or []:
            self._rules.append((re.compile(rule['match']), rule))

    def on_backend(self, msg):
        if not self._rules:
            return None
        fields = codec.parse_fields(msg.body)
        raw = codec.field(fields, 'M')
        if raw is None:
            return None
        text = raw.decode('utf-8', 'surrogateescape')
        for pattern, rule in self._rules:
            if rule.get('startup_only') and not self.session.in_startup:
                continue
            if rule.get('sqlstate_in') and (codec.field(fields, 'C') or b'').decode() not in rule['sqlstate_in']:
                continue
            if not pattern.search(text):
                continue
            if 'message' in rule:
                text = rule['message']
            else:
                text = pattern.sub(rule.get('replace', ''), text)
            fields = codec.replace_field(fields, 'M', text.encode('utf-8', 'surrogateescape'))
            if rule.get('sqlstate'):
                fields = codec.replace_field(fields, 'C', rule['sqlstate'].encode())
            return [codec.Message(msg.type, codec.build_fields(fields))]
        return None


def make_hooks(session):
    """The hooks of one session, in the order they run."""
    import fastpath  # it builds on Hook, defined here
    import exectag  # likewise
    import lobtypes  # likewise
    import callform  # likewise
    import refuse  # likewise
    import copysig  # likewise
    import copynotice  # likewise
    import compress  # likewise
    import subalias  # likewise

    return [
        ReplyTracker(session),
        StartupSettings(session),
        SqlRewriter(session),
        compress.CompressSwitch(session),
        fastpath.FastPath(session),
        ParameterStatusRewriter(session),
        ErrorTextRewriter(session),
        ShowColumnNames(session),
        # On PostgreSQL's 4-byte type ids: ahead of any widening for oid_bits 64.
        lobtypes.LobTypeIds(session),
        exectag.ExecuteTags(session),
        callform.ReturnValueCall(session),
        refuse.RefuseStatements(session),
        copysig.CopySignature(session),
        copynotice.CopyInNotices(session),
        subalias.SubqueryAlias(session),
    ]


class Pipeline:
    """Runs a session's hooks, in order, on the messages of one direction."""

    def __init__(self, hooks, side):
        self._stages = []
        for hook in hooks:
            types = hook.frontend_types if side == 'frontend' else hook.backend_types
            if types:
                method = hook.on_frontend if side == 'frontend' else hook.on_backend
                self._stages.append((types, method))
        self._types = frozenset().union(*(types for types, _ in self._stages))

    def run(self, msg):
        if msg.type not in self._types:
            return [msg]
        current = [msg]
        for types, method in self._stages:
            following = []
            for m in current:
                out = method(m) if m.type in types else None
                following.extend([m] if out is None else out)
            current = following
        return current
