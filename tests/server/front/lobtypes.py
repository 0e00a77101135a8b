"""Type ids of the large-object column types (BLOB, CLOB) as OmbrixDB shows
them.

The fixture gives PostgreSQL two base types, blob and clob, whose values are
large-object ids; PostgreSQL gives them ids of its own (OMBRIX_TEST_BLOB_TYPE_OID
and OMBRIX_TEST_CLOB_TYPE_OID in server.env, config key "fixture_lob_oids").
The server shows other ids, chosen per profile by "lob_type_ids": V8R6 servers
BLOB 90 / CLOB 91, the 6.1 type catalogue BLOB 11659 / CLOB 11658.

- RowDescription and ParameterDescription: a fixture id becomes the
  profile's id.
- Parse: a parameter announced with any of 90, 91, 11658, 11659 is announced
  to PostgreSQL with the fixture's type (PostgreSQL knows no type 91).

The hook works on PostgreSQL's 4-byte ids, so it runs before anything that
widens ids for oid_bits 64.
"""

import codec
import rewrite

KINDS = ('blob', 'clob')
# Every id a client may announce for a large-object parameter, both sets.
ANNOUNCED = {90: 'blob', 91: 'clob', 11659: 'blob', 11658: 'clob'}


def type_maps(config):
    """(fixture id -> shown id, announced id -> fixture id) for a resolved
    config; both empty when the fixture's ids are unknown."""
    fixture = config.get('fixture_lob_oids') or {}
    shown = config.get('lob_type_ids') or {}
    out, back = {}, {}
    for kind in KINDS:
        oid = int(fixture.get(kind) or 0)
        if not oid:
            continue
        if shown.get(kind) is not None:
            out[oid] = int(shown[kind])
        for announced, k in ANNOUNCED.items():
            if k == kind:
                back[announced] = oid
    return out, back


class LobTypeIds(rewrite.Hook):
    """Maps the large-object type ids both ways (see the module)."""

    def __init__(self, session):
        super().__init__(session)
        self._out, self._back = type_maps(session.config)
        # Nothing to do without the fixture's ids: no messages are taken.
        self.frontend_types = frozenset('P') if self._back else frozenset()
        self.backend_types = frozenset('Tt') if self._out else frozenset()

    def on_frontend(self, msg):
        name, sql, types = codec.parse_parse(msg.body)
        mapped = [self._back.get(t, t) for t in types]
        if mapped == types:
            return None
        return [codec.Message('P', codec.parse_body(name, sql, mapped))]

    def on_backend(self, msg):
        if msg.type == 't':
            types = codec.parse_parameter_description(msg.body)
            mapped = [self._out.get(t, t) for t in types]
            if mapped == types:
                return None
            return [codec.Message('t', codec.parameter_description_body(mapped))]
        columns = codec.parse_row_description(msg.body)
        changed = False
        for c in columns:
            shown = self._out.get(c.type_oid)
            if shown is not None:
                c.type_oid = shown
                changed = True
        if not changed:
            return None
        return [codec.Message('T', codec.row_description_body(columns))]
