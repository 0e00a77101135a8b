// Server type catalogue: the per-connection choice, the look-ups on both
// catalogues and without one, size rules from result columns, the interval
// and character-semantics helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "connection/connection.h"
#include "convert/otypes.h"

namespace {

// Identifiers that fit in 32 bits are built four bytes wide and larger ones eight, so (1ull << 32)
// + 23 keeps its high half instead of turning into 23.
Oid T(uint64_t v) { return CreateOid(v > UINT32_MAX ? 8 : 4, v); }

// Look-ups may return a null pointer for an absent text. Turning it into a visible word lets null
// and non-null results be compared as strings, and keeps null distinct from an empty string.
std::string S(const char *s) { return s ? std::string(s) : std::string("(null)"); }

// A connection as the connect leaves it, without a socket: the settings at
// their defaults and the server version given.
struct Conn {
    // The wrapper owns the connection, and code that needs a mutable pointer takes it from here
    // with get().
    std::unique_ptr<ConnectionClass> c{new ConnectionClass{}};
    Conn(int major, int minor, int patch) {
        c->varhdrsz = 4;
        c->oid_bits = 32;
        c->xid_bits = 32;
        c->connInfo.drivers.max_varchar_size = 254;
        c->connInfo.drivers.max_text_size = 8000;
        // With this value a BIGINT keeps its concise type -5; the settings test shows 2 replacing
        // it when no catalogue is chosen.
        c->connInfo.int8_as = -101;
        // At -1 a BOOL has a column size of 1. Set to 1, the size becomes 2, leaving room for a
        // minus sign.
        c->connInfo.true_is_minus1 = -1;
        // These two identifiers are what marks a type as a large object on this connection. They
        // match the BLOB and CLOB rows of the older catalogue.
        c->blobj_type = CreateOid(4, 90);
        c->clobj_type = CreateOid(4, 91);
        c->ob_version_major = (int16_t)major;
        c->ob_version_minor = (int16_t)minor;
        c->ob_version_patchno = (int16_t)patch;
        // The choice comes last because it depends on the version set above. A test that changes
        // the version later has to call it again.
        obtype_choose_catalogue(c.get());
    }
    ConnectionClass *operator->() { return c.get(); }
    // This conversion lets a Conn be passed straight to the look-ups, which take a const pointer.
    // Functions that change the connection still need c.get().
    operator const ConnectionClass *() const { return c.get(); }
};

// The count stops at the first row with an empty name, so a table must end in such a row. An empty
// catalogue is therefore a table with just that end row, not a null pointer.
int rows(const TYPE_INFO *t) {
    int n = 0;
    while (t[n].type_name[0] != '\0') n++;
    return n;
}

TEST(TypeCatalogue, TablesInTheirOrder) {
    const char *six[] = {"BOOL", "BYTEA", "BIGINT", "SMALLINT", "INT", "TINYINT", "REAL",
                         "DOUBLE", "CHAR", "BPCHARBYTE", "VARCHAR", "VARCHARBYTE", "TEXT",
                         "CLOB", "NCLOB", "BLOB", "DATE", "TIME", "TIMESTAMP", "NUMERIC"};
    const char *four[] = {"BOOL", "BYTEA", "BIGINT", "SMALLINT", "INT", "TINYINT",
                          "REAL", "DOUBLE", "CHAR", "VARCHAR", "TEXT", "BLOB",
                          "CLOB", "DATE", "TIME", "TIMESTAMP", "NUMERIC"};
    // These are ASSERTs because the loops below index 20 and 17 rows; with a shorter table they
    // would read past its end.
    ASSERT_EQ(rows(ODB_TYPE_INFO6), 20);
    ASSERT_EQ(rows(ODB_TYPE_INFO4), 17);
    for (int i = 0; i < 20; i++) EXPECT_STREQ(ODB_TYPE_INFO6[i].type_name, six[i]) << i;
    for (int i = 0; i < 17; i++) EXPECT_STREQ(ODB_TYPE_INFO4[i].type_name, four[i]) << i;
    // The large-object rows come in opposite order in the two tables: BLOB before CLOB in the
    // older one, CLOB before BLOB in the newer.
    EXPECT_EQ(ODB_TYPE_INFO4[11].type_oid, 90u);
    EXPECT_EQ(ODB_TYPE_INFO4[12].type_oid, 91u);
    EXPECT_EQ(ODB_TYPE_INFO6[15].type_oid, 11659u);
    // What every row shares.
    for (const TYPE_INFO *t : {ODB_TYPE_INFO6, ODB_TYPE_INFO4})
        for (int i = 0; t[i].type_name[0]; i++) {
            EXPECT_EQ(t[i].nullable, 1);
            EXPECT_EQ(t[i].fixed_prec_scale, 0);
            EXPECT_EQ(t[i].interval_precision, -1);
            EXPECT_STREQ(t[i].local_type_name, t[i].type_name);
        }
    // The older table has no auto-increment type at all, while INT in the newer one does.
    for (int i = 0; i < 17; i++) EXPECT_EQ(ODB_TYPE_INFO4[i].auto_increment, 0) << i;
    EXPECT_EQ(sqlTypes[18], 0);
}

struct ChoiceCase {
    int major, minor, patch;
    bool info6;
    const char *bytea_prefix;
    const char *blob90_prefix;
};

// The newer catalogue starts at 6.1, and a patch number of -1 does not hold it back. The prefix of
// type 17 changes once, at 4.1.0. That of type 90 does not simply follow the order of versions:
// 4.1.1 and 4.9.0 use X', 5.0.0 and 5.0.7 fall back to a plain quote, and 5.1.0 has X' again. A
// single "at least" comparison would get this wrong.
TEST(TypeCatalogue, ChoiceAndPrefixesFollowTheVersion) {
    const ChoiceCase cases[] = {
        {3, 1, 0, false, "'", "'"},  // a server whose version is unknown
        {4, 0, 9, false, "'", "'"},   {4, 1, 0, false, "X'", "'"},
        {4, 1, 1, false, "X'", "X'"}, {4, 9, 0, false, "X'", "X'"},
        {5, 0, 0, false, "X'", "'"},  {5, 0, 7, false, "X'", "'"},
        {5, 1, 0, false, "X'", "X'"}, {6, 0, 9, false, "X'", "X'"},
        {6, 1, -1, true, "X'", "X'"}, {6, 1, 0, true, "X'", "X'"},
        {7, 0, 0, true, "X'", "X'"},  {8, 6, 0, true, "X'", "X'"},
    };
    for (const auto &k : cases) {
        Conn c(k.major, k.minor, k.patch);
        std::string v = std::to_string(k.major) + "." + std::to_string(k.minor) + "." +
                        std::to_string(k.patch);
        EXPECT_EQ(obtype_catalogue(c), k.info6 ? ODB_TYPE_INFO6 : ODB_TYPE_INFO4) << v;
        EXPECT_EQ(S(obtype_literal_prefix(c, T(17))), k.bytea_prefix) << v;
        // Type 90 has a row only in the older catalogue; its rule agrees.
        EXPECT_EQ(S(obtype_literal_prefix(c, T(90))), k.blob90_prefix) << v;
        EXPECT_EQ(S(obtype_literal_suffix(c, T(90))), "'") << v;
    }
}

// Versions 6.0.0 and 4.0.0 share one table but need different prefixes, so the difference must
// live with the connection. Writing it into the shared table would change the literals of
// connections already open and of those opened later, which the newer and again connections would
// reveal.
TEST(TypeCatalogue, OldServerPrefixStaysOnItsConnection) {
    Conn newer(6, 0, 0);  // older catalogue, unquoted prefixes
    Conn old(4, 0, 0);
    Conn newest(8, 6, 0);
    Conn again(5, 1, 0);  // chosen after the old one
    EXPECT_EQ(obtype_catalogue(newer), obtype_catalogue(old));
    EXPECT_STREQ(obtype_literal_prefix(old, T(17)), "'");
    EXPECT_STREQ(obtype_literal_prefix(old, T(90)), "'");
    // The casts give the list a pointer type. Without them it would be a list of Conn, which
    // cannot be copied because it holds a unique_ptr.
    for (const ConnectionClass *c : {(const ConnectionClass *)newer, (const ConnectionClass *)again}) {
        EXPECT_STREQ(obtype_literal_prefix(c, T(17)), "X'");
        EXPECT_STREQ(obtype_literal_prefix(c, T(90)), "X'");
    }
    EXPECT_STREQ(obtype_literal_prefix(newest, T(11659)), "X'");
    // The shared tables themselves never change.
    EXPECT_STREQ(ODB_TYPE_INFO4[1].literal_prefix, "X'");
    EXPECT_STREQ(ODB_TYPE_INFO4[11].literal_prefix, "X'");
    // The row form of the look-up starts from a table row instead of a type identifier, but
    // applies the same override for the connection: one row yields a plain quote for the old
    // server and X' for the newer.
    EXPECT_STREQ(obtype_row_literal_prefix(old, &ODB_TYPE_INFO4[11]), "'");
    EXPECT_STREQ(obtype_row_literal_prefix(newer, &ODB_TYPE_INFO4[11]), "X'");
    // BIGINT literals take no quotes, and that is reported as a null pointer, not as an empty
    // string.
    EXPECT_EQ(obtype_row_literal_prefix(newer, &ODB_TYPE_INFO4[2]), nullptr);
    // A reconnect to a newer server drops the old server's prefixes.
    old->ob_version_major = 6;
    old->ob_version_minor = 1;
    obtype_choose_catalogue(old.c.get());
    EXPECT_EQ(obtype_catalogue(old), ODB_TYPE_INFO6);
    EXPECT_STREQ(obtype_literal_prefix(old, T(17)), "X'");
}

// Names and type codes of every type the rules name, on both catalogues.
struct CodeCase {
    uint64_t type;
    const char *name;
    int concise6, concise4;  // concise SQL type
    int desc6, desc4;        // verbose (descriptor) type
    int sub6, sub4;          // datetime sub-code
    int ctype;
};

// The concise, verbose and C types are separate answers and need not match. Type 1184 is 11, then
// 9 with sub-code 3, while 1186 is text as a concise type (12) but an interval (10) as a verbose
// one, and 1266 is a time read as text. Just 11658 and 11659 differ between the catalogues: BLOB
// 11659 is -4 where it has a row and -3 where the rules decide.
TEST(TypeLookups, NamesAndCodesOnBothCatalogues) {
    const CodeCase cases[] = {
        {9, "TINYINT", -6, -6, -6, -6, -1, -1, -26},
        {16, "BOOL", -7, -7, -7, -7, -1, -1, -7},
        {17, "BYTEA", -3, -3, -3, -3, -1, -1, -2},
        {18, "CHAR", 1, 1, 1, 1, -1, -1, 1},
        {19, "NAME", 1, 1, 1, 1, -1, -1, 1},
        {20, "BIGINT", -5, -5, -5, -5, -1, -1, -25},
        {21, "SMALLINT", 5, 5, 5, 5, -1, -1, -15},
        {23, "INT", 4, 4, 4, 4, -1, -1, -16},
        {25, "TEXT", 12, 12, 12, 12, -1, -1, 1},
        {26, "OID", 4, 4, 4, 4, -1, -1, -18},
        {28, "UNKNOWN", 4, 4, 4, 4, -1, -1, -18},
        {90, "BLOB", -4, -4, -4, -4, -1, -1, -2},
        {91, "CLOB", -1, -1, -1, -1, -1, -1, 1},
        {142, "XML", 12, 12, 12, 12, -1, -1, 1},
        {409, "CHAR2", 1, 1, 1, 1, -1, -1, 1},
        {410, "CHAR4", 1, 1, 1, 1, -1, -1, 1},
        {411, "CHAR8", 1, 1, 1, 1, -1, -1, 1},
        {700, "REAL", 7, 7, 7, 7, -1, -1, 7},
        {701, "DOUBLE", 8, 8, 8, 8, -1, -1, 8},
        {702, "ABSTIME", 11, 11, 9, 9, 3, 3, 11},
        {790, "MONEY", 6, 6, 6, 6, -1, -1, 7},
        {1042, "CHAR", 1, 1, 1, 1, -1, -1, 1},
        {1043, "VARCHAR", 12, 12, 12, 12, -1, -1, 1},
        {1082, "DATE", 91, 91, 9, 9, 1, 1, 9},
        {1083, "TIME", 92, 92, 9, 9, 2, 2, 10},
        {1114, "TIMESTAMP", 93, 93, 9, 9, 3, 3, 11},
        {1184, "TIMESTAMP WITH TIME ZONE", 11, 11, 9, 9, 3, 3, 11},
        {1186, "UNKNOWN", 12, 12, 10, 10, -1, -1, 1},
        {1266, "TIME WITH TIME ZONE", 10, 10, 9, 9, 2, 2, 1},
        {1296, "TIMESTAMP", 11, 11, 9, 9, 3, 3, 11},
        {1560, "BIT", 12, 12, 12, 12, -1, -1, 1},
        {1562, "VARBIT", 12, 12, 12, 12, -1, -1, 1},
        {1700, "NUMERIC", 2, 2, 2, 2, -1, -1, 1},
        {8016, "BPCHARBYTE", 1, 1, 1, 1, -1, -1, 1},
        {8017, "_BPCHARBYTE", 1, 1, 1, 1, -1, -1, 1},
        {8018, "VARCHARBYTE", 12, 12, 12, 12, -1, -1, 1},
        {8019, "_VARCHARBYTE", 12, 12, 12, 12, -1, -1, 1},
        {8020, "ORA_DATE", 11, 11, 9, 9, 3, 3, 11},
        {9096, "DATETIME", 11, 11, 9, 9, 3, 3, 11},
        {11658, "CLOB", -1, 12, -1, 12, -1, -1, 1},
        {11659, "BLOB", -4, -3, -4, -3, -1, -1, -2},
        {12345, "UNKNOWN", 12, 12, 12, 12, -1, -1, 1},
        // An 8-byte id is compared whole: its low 32 bits name no type.
        {(1ull << 32) + 23, "UNKNOWN", 12, 12, 12, 12, -1, -1, 1},
    };
    // Version 6.1.0 selects the newer catalogue and 4.1.1 the older; at 4.1.1 both binary prefixes
    // are already X', so no override gets in the way.
    Conn six(6, 1, 0), four(4, 1, 1);
    for (const auto &k : cases) {
        Oid t = T(k.type);
        EXPECT_STREQ(obtype_to_name(six, t), k.name) << k.type;
        EXPECT_STREQ(obtype_to_name(four, t), k.name) << k.type;
        EXPECT_EQ(obtype_to_concise_type(six, t), k.concise6) << k.type;
        EXPECT_EQ(obtype_to_concise_type(four, t), k.concise4) << k.type;
        EXPECT_EQ(obtype_to_sqldesctype(six, t), k.desc6) << k.type;
        EXPECT_EQ(obtype_to_sqldesctype(four, t), k.desc4) << k.type;
        EXPECT_EQ(obtype_to_datetime_sub(six, t), k.sub6) << k.type;
        EXPECT_EQ(obtype_to_datetime_sub(four, t), k.sub4) << k.type;
        EXPECT_EQ(obtype_to_ctype(six, t), k.ctype) << k.type;
        EXPECT_EQ(obtype_to_ctype(four, t), k.ctype) << k.type;
        // The width of the identifier does not matter, only its value.
        if (k.type <= UINT32_MAX) {
            EXPECT_EQ(obtype_to_concise_type(six, CreateOid(8, k.type)), k.concise6) << k.type;
        }
    }
}

// Every catalogue row that is the first of its type answers the attribute
// look-ups from its own fields; later rows of the same type never do.
TEST(TypeLookups, FirstRowOfATypeDecides) {
    Conn six(6, 1, 0), four(4, 1, 1);
    for (const ConnectionClass *c : {(const ConnectionClass *)six, (const ConnectionClass *)four}) {
        const TYPE_INFO *cat = obtype_catalogue(c);
        for (int i = 0; cat[i].type_name[0]; i++) {
            // A row counts as first when no earlier row carries its type identifier. Later ones
            // are skipped, because a look-up by identifier cannot reach them and their fields may
            // differ.
            bool first = true;
            for (int j = 0; j < i; j++) first = first && cat[j].type_oid != cat[i].type_oid;
            if (!first) continue;
            const TYPE_INFO &r = cat[i];
            Oid t = T(r.type_oid);
            SCOPED_TRACE(r.type_name);
            EXPECT_STREQ(obtype_to_name(c, t), r.type_name);
            EXPECT_EQ(obtype_to_concise_type(c, t), r.data_type);
            EXPECT_EQ(obtype_radix(c, t), r.num_prec_radix);
            EXPECT_EQ(obtype_nullable(c, t), 1);
            // The row's value is reduced to 0 or 1 here; the -1 for a type to which auto-increment
            // does not apply comes from the rules, for types without a row.
            EXPECT_EQ(obtype_auto_increment(c, t), r.auto_increment ? 1 : 0);
            EXPECT_EQ(obtype_case_sensitive(c, t), r.case_sentitive);
            EXPECT_EQ(obtype_money(c, t, 0, 0), 0);
            EXPECT_EQ(obtype_searchable(c, t), r.searchable);
            EXPECT_EQ(obtype_unsigned(c, t), r.unsigned_attribute);
            // An empty text in a row means that there is no suffix, and the look-up reports it as
            // null. The expected side makes the same conversion before comparing.
            EXPECT_EQ(S(obtype_literal_suffix(c, t)), S(r.literal_suffix[0] ? r.literal_suffix : nullptr));
            EXPECT_EQ(S(obtype_create_params(c, t)), S(r.create_param[0] ? r.create_param : nullptr));
        }
    }
    EXPECT_STREQ(obtype_to_name(six, T(1042)), "CHAR");
    EXPECT_STREQ(obtype_to_name(six, T(1043)), "VARCHAR");
    EXPECT_STREQ(obtype_to_name(six, T(11658)), "CLOB");
    EXPECT_EQ(obtype_auto_increment(six, T(23)), 1);
    EXPECT_EQ(obtype_auto_increment(four, T(23)), 0);
    // The row says 0 for this BLOB; on the older catalogue, where 11659 has no row, the rules
    // answer 2.
    EXPECT_EQ(obtype_searchable(six, T(11659)), 0);
}

// Attributes of types that have no catalogue row (on the catalogue named).
struct AttrCase {
    uint64_t type;
    bool info6;
    int radix, auto_inc, case_sens, money, searchable, unsign;
    const char *prefix, *suffix, *create;
};

// With no row to read, the type alone decides. The numbers 26, 28 and 790 have radix 10 and no
// quotes, and 790 is the one money type. Date and time types answer 0 for auto-increment, where
// text and binary types answer -1. Fixed and varying byte-length characters differ in their
// creation parameter: "length" for 8016, "max length" for 8019.
TEST(TypeLookups, AttributesWithoutARow) {
    const AttrCase cases[] = {
        {26, true, 10, 0, 0, 0, 2, 1, nullptr, nullptr, nullptr},
        {28, false, 10, 0, 0, 0, 2, 1, nullptr, nullptr, nullptr},
        {790, true, 10, 0, 0, 1, 2, 0, nullptr, nullptr, nullptr},
        {18, true, -1, -1, 1, 0, 3, -1, "'", "'", nullptr},
        {19, false, -1, -1, 1, 0, 3, -1, "'", "'", nullptr},
        {409, true, -1, -1, 1, 0, 3, -1, "'", "'", nullptr},
        {142, true, -1, -1, 1, 0, 0, -1, "'", "'", nullptr},
        {90, true, -1, -1, 0, 0, 0, -1, "X'", "'", nullptr},
        {91, true, -1, -1, 1, 0, 0, -1, "'", "'", nullptr},
        {11658, false, -1, -1, 1, 0, 3, -1, "'", "'", nullptr},
        {11659, false, -1, -1, 0, 0, 2, -1, "X'", "'", nullptr},
        {8016, true, -1, -1, 1, 0, 3, -1, "'", "'", "length"},
        {8019, false, -1, -1, 1, 0, 3, -1, "'", "'", "max length"},
        {702, true, -1, 0, 0, 0, 2, -1, "'", "'", nullptr},
        {1184, true, -1, 0, 0, 0, 2, -1, "'", "'", nullptr},
        {1266, false, -1, 0, 0, 0, 2, -1, "'", "'", nullptr},
        {9096, false, -1, 0, 0, 0, 2, -1, "'", "'", nullptr},
        {1186, true, -1, -1, 0, 0, 2, -1, "'", "'", nullptr},
        {1560, false, -1, -1, 0, 0, 2, -1, "'", "'", nullptr},
        {12345, true, -1, -1, 0, 0, 2, -1, "'", "'", nullptr},
    };
    Conn six(6, 1, 0), four(4, 1, 1);
    for (const auto &k : cases) {
        const ConnectionClass *c = k.info6 ? (const ConnectionClass *)six : (const ConnectionClass *)four;
        Oid t = T(k.type);
        SCOPED_TRACE(k.type);
        EXPECT_EQ(obtype_radix(c, t), k.radix);
        EXPECT_EQ(obtype_nullable(c, t), 1);
        EXPECT_EQ(obtype_auto_increment(c, t), k.auto_inc);
        EXPECT_EQ(obtype_case_sensitive(c, t), k.case_sens);
        EXPECT_EQ(obtype_money(c, t, 7, 2), k.money);
        EXPECT_EQ(obtype_searchable(c, t), k.searchable);
        EXPECT_EQ(obtype_unsigned(c, t), k.unsign);
        EXPECT_EQ(S(obtype_literal_prefix(c, t)), S(k.prefix));
        EXPECT_EQ(S(obtype_literal_suffix(c, t)), S(k.suffix));
        EXPECT_EQ(S(obtype_create_params(c, t)), S(k.create));
    }
}

// Before a catalogue is chosen (or without a connection) the rules alone answer.
TEST(TypeLookups, WithoutACatalogue) {
    ConnectionClass bare{};
    bare.oid_bits = bare.xid_bits = 32;
    bare.connInfo.drivers.max_varchar_size = 254;
    for (const ConnectionClass *c : {(const ConnectionClass *)&bare, (const ConnectionClass *)nullptr}) {
        EXPECT_EQ(rows(obtype_catalogue(c)), 0);
        EXPECT_EQ(obtype_to_concise_type(c, T(1114)), 11);
        EXPECT_EQ(obtype_to_concise_type(c, T(16)), -7);
        EXPECT_EQ(obtype_to_concise_type(c, T(20)), -5);
        EXPECT_STREQ(obtype_to_name(c, T(11658)), "CLOB");
        EXPECT_STREQ(obtype_to_name(c, T(0)), "UNKNOWN");  // an unset id is no large object
        EXPECT_STREQ(obtype_literal_prefix(c, T(17)), "X'");
        EXPECT_EQ(obtype_column_size(c, T(1043), nullptr, 0), 254);
        EXPECT_EQ(obtype_to_concise_type(c, T(26)), 4);
    }
}

struct SettingCase {
    const char *what;
    // The setters are plain function pointers, which works because the lambdas capture nothing.
    void (*set)(ConnectionClass *);
    bool choose;  // choose the 6.1 catalogue after the setting
    uint64_t type;
    int concise, ctype, column_size;
};

// A setting changes what the rules say but not a catalogue row. With BoolsAsChar, type 16 stays -7
// while a catalogue is present and becomes 1 without one; with TextAsLongVarchar, type 25 keeps
// its row's 12 while 142, which has no row, becomes -1. A text limit of 8000 is reported as it is,
// but 8001 is reported as 0.
TEST(TypeLookups, SettingsSteerTheRules) {
    const SettingCase cases[] = {
        // The catalogue row keeps BOOL a bit; only the C type follows the setting.
        {"BoolsAsChar", [](ConnectionClass *c) { c->connInfo.drivers.bools_as_char = 1; }, true, 16, -7, 1, 1},
        {"BoolsAsChar, no catalogue", [](ConnectionClass *c) { c->connInfo.drivers.bools_as_char = 1; }, false, 16, 1, 1, 1},
        {"TrueIsMinus1", [](ConnectionClass *c) { c->connInfo.true_is_minus1 = 1; }, true, 16, -7, -7, 2},
        {"TextAsLongVarchar row", [](ConnectionClass *c) { c->connInfo.drivers.text_as_longvarchar = 1; }, true, 25, 12, 1, 8000},
        {"TextAsLongVarchar xml", [](ConnectionClass *c) { c->connInfo.drivers.text_as_longvarchar = 1; }, true, 142, -1, 1, 8000},
        {"UnknownsAsLongVarchar", [](ConnectionClass *c) { c->connInfo.drivers.unknowns_as_longvarchar = 1; }, true, 1186, -1, 1, 8000},
        {"UnknownsAsLongVarchar bit", [](ConnectionClass *c) { c->connInfo.drivers.unknowns_as_longvarchar = 1; }, true, 1560, -1, 1, 8000},
        {"BI", [](ConnectionClass *c) { c->connInfo.int8_as = 2; }, false, 20, 2, -25, 19},
        {"BI not given", [](ConnectionClass *c) { c->connInfo.int8_as = -101; }, false, 20, -5, -25, 19},
        {"64-bit oid", [](ConnectionClass *c) { c->oid_bits = 64; }, true, 26, -5, -27, 19},
        {"64-bit xid", [](ConnectionClass *c) { c->xid_bits = 64; }, true, 28, -5, -27, 19},
        {"MaxVarcharSize", [](ConnectionClass *c) { c->connInfo.drivers.max_varchar_size = 4000; }, true, 1043, 12, 1, 4000},
        {"MaxTextSize 8001", [](ConnectionClass *c) { c->connInfo.drivers.max_text_size = 8001; }, true, 17, -3, -2, 0},
        {"MaxTextSize 8001 text", [](ConnectionClass *c) { c->connInfo.drivers.max_text_size = 8001; }, true, 25, 12, 1, 0},
        {"own large-object type", [](ConnectionClass *c) { c->blobj_type = CreateOid(8, 77777); }, true, 77777, -4, -2, 2147483647},
    };
    for (const auto &k : cases) {
        Conn c(6, 1, 0);
        // The constructor has already chosen a catalogue. Clearing it makes the cases with choose
        // false run on the rules alone, and the others choose again once their setting is in
        // place.
        c->type_catalogue = nullptr;
        k.set(c.c.get());
        if (k.choose) obtype_choose_catalogue(c.c.get());
        SCOPED_TRACE(k.what);
        EXPECT_EQ(obtype_to_concise_type(c, T(k.type)), k.concise);
        EXPECT_EQ(obtype_to_ctype(c, T(k.type)), k.ctype);
        EXPECT_EQ(obtype_column_size(c, T(k.type), nullptr, 0), k.column_size);
    }
    // The two identifier widths are independent: widening oid_bits takes type 26 to 8 bytes, while
    // type 28 follows xid_bits and stays at 4.
    Conn wide(6, 1, 0);
    wide->oid_bits = 64;
    EXPECT_EQ(obtype_display_size(wide, T(26), nullptr, 0), 20);
    EXPECT_EQ(obtype_buffer_length(wide, T(26), nullptr, 0), 8);
    EXPECT_EQ(obtype_desclength(wide, T(26), nullptr, 0), 19);
    EXPECT_EQ(obtype_buffer_length(wide, T(28), nullptr, 0), 4);
}

// Sizes of values that belong to no result column (col -1).
struct SizeCase {
    uint64_t type;
    int column_size, display_size, buffer_length, desclength, octet_length;
    int decimal_digits, precision, scale;
};

// The display size adds room for what surrounds the digits: INT has 10 digits and a sign, giving
// 11, and NUMERIC has 38 plus sign and point, giving 40. Timestamps count their text: 19
// characters, a point and 6 digits make 26, and a zone of 3 makes 29. The buffer length is instead
// the size of the C value, such as 4 for INT and 16 for a timestamp, though BIGINT takes 20, its
// display size.
TEST(TypeSizes, WithoutAColumn) {
    const SizeCase cases[] = {
        {9, 3, 4, 1, 3, -1, 0, -1, -1},
        {16, 1, 1, 1, 1, -1, 0, -1, -1},
        {17, 8000, 8000, 8000, 8000, 8000, -1, -1, -1},
        {18, 1, 1, 1, 1, -1, -1, -1, -1},
        {19, 63, 63, 63, 63, -1, -1, -1, -1},
        {20, 19, 20, 20, 19, -1, 0, -1, -1},
        {21, 5, 6, 2, 5, -1, 0, -1, -1},
        {23, 10, 11, 4, 10, -1, 0, -1, -1},
        {25, 8000, 8000, 8000, 8000, 8000, -1, -1, -1},
        {26, 10, 10, 4, 10, -1, 0, -1, -1},
        {28, 10, 10, 4, 10, -1, 0, -1, -1},
        {90, 2147483647, 2147483647, 2147483647, 2147483647, -1, -1, -1, -1},
        {91, 1073741823, 1073741823, 1073741823, 1073741823, -1, -1, -1, -1},
        {142, 8000, 8000, 8000, 8000, 8000, -1, -1, -1},
        {409, 2, 2, 2, 2, -1, -1, -1, -1},
        {411, 8, 8, 8, 8, -1, -1, -1, -1},
        {700, 7, 13, 4, 13, -1, 0, -1, -1},
        {701, 15, 22, 8, 22, -1, 0, -1, -1},
        {702, 22, 22, 16, 22, -1, 0, -1, -1},
        {790, 7, 15, 4, 13, -1, 0, -1, -1},
        // Character octets of 254 with MaxVarcharSize 254: 254 is below 3 x 254.
        {1042, 254, 254, 254, 254, 254, -1, -1, -1},
        {1043, 254, 254, 254, 254, 254, -1, -1, -1},
        {1082, 10, 10, 6, 10, -1, -1, -1, -1},
        {1083, 15, 15, 6, 15, -1, 6, -1, -1},
        {1114, 26, 26, 16, 26, -1, 6, 6, -1},
        {1184, 29, 29, 16, 29, -1, 6, 6, -1},
        {1186, 254, 254, 34, 254, -1, -1, -1, -1},
        {1266, 18, 18, 6, 18, -1, 6, -1, -1},
        {1296, 22, 22, 16, 22, -1, 0, -1, -1},
        {1700, 38, 40, 40, 38, -1, 256, 38, 256},
        {8018, 254, 254, 254, 254, 254, -1, -1, -1},
        {8020, 26, 26, 16, 26, -1, 6, 6, -1},
        {9096, 26, 26, 16, 26, -1, 6, 6, -1},
        {11658, 8000, 8000, 8000, 8000, 8000, -1, -1, -1},
        {11659, 8000, 8000, 8000, 8000, 8000, -1, -1, -1},
        {12345, 254, 254, 254, 254, -1, -1, -1, -1},
    };
    Conn c(6, 1, 0);
    for (const auto &k : cases) {
        Oid t = T(k.type);
        SCOPED_TRACE(k.type);
        // The null column stands for a value outside a result set, and the final 0 is the setting
        // for unknown sizes.
        EXPECT_EQ(obtype_column_size(c, t, nullptr, 0), k.column_size);
        EXPECT_EQ(obtype_display_size(c, t, nullptr, 0), k.display_size);
        EXPECT_EQ(obtype_buffer_length(c, t, nullptr, 0), k.buffer_length);
        EXPECT_EQ(obtype_desclength(c, t, nullptr, 0), k.desclength);
        EXPECT_EQ(obtype_transfer_octet_length(c, t, nullptr, 0), k.octet_length);
        EXPECT_EQ(obtype_decimal_digits(c, t, nullptr), k.decimal_digits);
        EXPECT_EQ(obtype_precision(c, t, nullptr, 0), k.precision);
        EXPECT_EQ(obtype_scale(c, t, nullptr), k.scale);
    }
}

// This describes a column sent by the server: not a library result, and with a known description.
// The -1 fills the size that library results alone use, and longest is the greatest length seen in
// the rows, 0 when there is none.
OBTYPE_COLUMN server_col(int32_t typmod, int32_t longest) {
    return OBTYPE_COLUMN{false, true, typmod, -1, longest};
}

struct ColumnCase {
    const char *what;
    uint64_t type;
    OBTYPE_COLUMN col;
    // The setting for unknown sizes: 0 reports the maximum, 1 reports that the size is unknown,
    // and 2 reports the longest value seen.
    int unknown_sizes;
    int column_size, decimal_digits;
};

// A numeric modifier holds the precision in its high half and the scale in its low half. Without
// one, the digits come from the longest value, with a minimum of 5, and the size is twice that: 3
// gives 5 and 10, 30 gives 30 and 60. A varchar modifier wins over the longest value, but with
// nothing seen it is ignored, so a modifier of 50 still gives 254. Fixed-length char reports 300
// even under setting 1, where varchar gives -1.
TEST(TypeSizes, FromTheResultColumn) {
    const ColumnCase cases[] = {
        {"numeric(10,2)", 1700, server_col((10 << 16) | 2, 0), 0, 10, 2},
        {"numeric, longest 3", 1700, server_col(-1, 3), 0, 10, 5},
        {"numeric, longest 30", 1700, server_col(-1, 30), 0, 60, 30},
        {"numeric, nothing seen", 1700, server_col(-1, 0), 0, 38, 256},
        {"numeric, library result", 1700, OBTYPE_COLUMN{true, true, -1, 12, 0}, 0, 24, 12},
        {"numeric, library result sizeless", 1700, OBTYPE_COLUMN{true, true, -1, 0, 0}, 0, 38, 256},
        {"numeric, not described", 1700, OBTYPE_COLUMN{false, false, 0, 0, 0}, 0, 38, 256},
        {"timestamp(3)", 1114, server_col(3, 0), 0, 23, 3},
        {"timestamp", 1114, server_col(-1, 0), 0, 26, 6},
        {"timestamp(0)", 1114, server_col(0, 0), 0, 19, 0},
        {"timetz(0)", 1266, server_col(0, 0), 0, 11, 0},
        {"timestamptz(2)", 1184, server_col(2, 0), 0, 25, 2},
        {"time, library result undescribed", 1083, OBTYPE_COLUMN{true, false, 0, 0, 0}, 0, 8, 0},
        {"varchar, longest 300, max", 1043, server_col(0, 300), 0, 300, -1},
        {"varchar, longest 300, dontknow", 1043, server_col(0, 300), 1, -1, -1},
        {"varchar, longest 300, longest", 1043, server_col(0, 300), 2, 300, -1},
        {"char, longest 300, max", 1042, server_col(0, 300), 0, 300, -1},
        {"char, longest 300, dontknow", 1042, server_col(0, 300), 1, 300, -1},
        {"char, longest 300, longest", 1042, server_col(0, 300), 2, 300, -1},
        {"varchar(20), longest 30", 1043, server_col(20, 30), 1, 20, -1},
        {"text(20), longest 30", 25, server_col(20, 30), 0, 8000, -1},
        {"text(40), longest 30", 25, server_col(40, 30), 1, 40, -1},
        {"varchar, nothing seen", 1043, server_col(50, 0), 1, 254, -1},
        {"varchar, library result", 1043, OBTYPE_COLUMN{true, true, -1, 128, 0}, 1, 128, -1},
        {"text, library result undescribed", 25, OBTYPE_COLUMN{true, false, -1, 0, 0}, 1, 8000, -1},
    };
    Conn c(6, 1, 0);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(obtype_column_size(c, T(k.type), &k.col, k.unknown_sizes), k.column_size);
        EXPECT_EQ(obtype_decimal_digits(c, T(k.type), &k.col), k.decimal_digits);
    }
    // Derived sizes of the numeric column with precision 10.
    OBTYPE_COLUMN n = server_col((10 << 16) | 2, 0);
    EXPECT_EQ(obtype_precision(c, T(1700), &n, 0), 10);
    EXPECT_EQ(obtype_scale(c, T(1700), &n), 2);
    EXPECT_EQ(obtype_display_size(c, T(1700), &n, 0), 12);
    EXPECT_EQ(obtype_buffer_length(c, T(1700), &n, 0), 12);
    EXPECT_EQ(obtype_desclength(c, T(1700), &n, 0), 10);
}

// Modifiers as a row description carries them, through the net modifier to
// the reported sizes.
TEST(TypeSizes, ServerModifiersLoseTheirHeader) {
    Conn c(6, 1, 0);
    Conn wide(6, 1, 0);
    // The header size belongs to the connection: with 8, varchar(20) arrives as 28.
    wide->varhdrsz = 8;
    struct {
        const char *what;
        const ConnectionClass *conn;
        uint64_t type;
        int32_t sent;
        int32_t net;
        int column_size, decimal_digits;
    } cases[] = {
        {"numeric(10,2)", c, 1700, 655366, (10 << 16) | 2, 10, 2},
        {"numeric(38,0)", c, 1700, (38 << 16) + 4, 38 << 16, 38, 0},
        {"numeric", c, 1700, -1, -1, 10, 5},  // longest value 3
        {"varchar(20)", c, 1043, 24, 20, 20, -1},
        {"varchar(20 bytes)", c, 1043, -24, 20, 20, -1},
        {"varchar(20), wide header", wide, 1043, 28, 20, 20, -1},
        {"bpchar(1)", c, 1042, 5, 1, 1, -1},
        {"varchar", c, 1043, -1, -1, 254, -1},
        {"modifier inside the header", c, 1043, 2, -1, 254, -1},
        {"timestamp(3)", c, 1114, 3, 3, 23, 3},
        {"timestamp", c, 1114, -1, -1, 26, 6},
        {"time(0)", c, 1083, 0, 0, 8, 0},
        {"timetz(2)", c, 1266, 2, 2, 14, 2},
        {"interval day to second", c, 1186, (7176 << 16) | 6, -1, 254, -1},
        {"bit(8)", c, 1560, 8, 8, 8, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        int32_t net = obtype_column_typmod(k.conn, T(k.type), k.sent);
        EXPECT_EQ(net, k.net);
        // The longest value is 3 and not 0, because a character modifier is ignored when nothing
        // was seen. It also gives the numeric without a modifier its 10 and 5.
        OBTYPE_COLUMN col = server_col(net, 3);
        EXPECT_EQ(obtype_column_size(k.conn, T(k.type), &col, 0), k.column_size);
        EXPECT_EQ(obtype_decimal_digits(k.conn, T(k.type), &col), k.decimal_digits);
    }
    // Without a connection a header of 4 is assumed.
    EXPECT_EQ(obtype_column_typmod(nullptr, T(1700), 655366), (10 << 16) | 2);
    // Negating INT32_MIN does not fit in 32 bits, so it takes wider arithmetic: 2147483648 less 4
    // is 2147483644, which is INT32_MAX - 3.
    EXPECT_EQ(obtype_column_typmod(c, T(1043), INT32_MIN), INT32_MAX - 3);
}

// A character may need three octets, so the result is three times the size, unless MaxVarcharSize
// lies between the size and that product and caps it. A size of 300 is already above 254, so no
// cap applies and the answer is 900. An unknown size must not be multiplied, as -1 would become
// -3, and a product too large for 32 bits stops at INT32_MAX.
TEST(TypeSizes, CharacterOctets) {
    Conn c(6, 1, 0);
    struct {
        int32_t typmod;
        int unknown_sizes;
        int octets;
    } cases[] = {
        {10, 0, 30},           // 3 x 10: MaxVarcharSize 254 is not below it
        {100, 0, 254},         // 254 lies between 100 and 300
        {300, 0, 900},
        {0, 1, -1},            // an unknown size stays unknown
        {INT32_MAX, 0, INT32_MAX},  // no overflow
    };
    for (const auto &k : cases) {
        OBTYPE_COLUMN col = server_col(k.typmod, 5);
        EXPECT_EQ(obtype_buffer_length(c, T(1043), &col, k.unknown_sizes), k.octets) << k.typmod;
        EXPECT_EQ(obtype_transfer_octet_length(c, T(8018), &col, k.unknown_sizes), k.octets) << k.typmod;
    }
}

// The answer is 0 for a type without length semantics, 2 when the modifier is at or below minus
// the header size, meaning a length in bytes, and 1 otherwise. So -4 gives 2 with a header of 4
// but 1 with a header of 8, where -8 is the first to give 2. A modifier of -1 means no length and
// stays 1. Types 18 and 142 give 0 although they hold text.
TEST(TypeCodes, CharacterSemantics) {
    Conn c(6, 1, 0);
    Conn wide(6, 1, 0);
    wide->varhdrsz = 8;
    struct {
        uint64_t type;
        int32_t typmod;
        int expected, expected_varhdrsz8;
    } cases[] = {
        {1043, -1, 1, 1},  {1043, -4, 2, 1},  {1043, -8, 2, 2},   {1043, 10, 1, 1},
        {1042, -5, 2, 1},  {25, -1, 1, 1},    {91, -4, 2, 1},     {8016, -4, 2, 1},
        {8019, -1, 1, 1},  {11658, -4, 2, 1}, {11659, -1, 1, 1},  {1043, INT32_MIN, 2, 2},
        {23, -4, 0, 0},    {18, -4, 0, 0},    {17, -4, 0, 0},     {142, -4, 0, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(getCharType(c, T(k.type), k.typmod), k.expected) << k.type << " " << k.typmod;
        EXPECT_EQ(getCharType(wide, T(k.type), k.typmod), k.expected_varhdrsz8) << k.type << " " << k.typmod;
    }
    // Without a connection the header counts as 4 here too, so -4 already means bytes.
    EXPECT_EQ(getCharType(nullptr, T(1043), -4), 2);
}

// The large-object codes depend on the connection: -4 gives 11659 on 6.1 and 90 on 4.1.1, and -1
// gives 11658 and 91. The ODBC 2 date codes 9, 10 and 11 lead to the same server types as 91, 92
// and 93, and codes without a server type give 0.
TEST(TypeCodes, SqlTypeToServerType) {
    Conn six(6, 1, 0), four(4, 1, 1);
    four->clobj_type = CreateOid(8, 91);
    struct {
        int sqltype;
        uint64_t six, four;
    } cases[] = {
        {-7, 16, 16},     {-6, 9, 9},       {-5, 20, 20},     {-4, 11659, 90}, {-3, 17, 17},
        {-1, 11658, 91},  {1, 1042, 1042},  {2, 1700, 1700},  {4, 23, 23},     {5, 21, 21},
        {7, 700, 700},    {8, 701, 701},    {12, 25, 25},     {91, 1082, 1082}, {92, 1083, 1083},
        {93, 1114, 1114}, {3, 1700, 1700},  {6, 701, 701},    {9, 1082, 1082}, {10, 1083, 1083},
        {11, 1114, 1114}, {101, 1186, 1186}, {113, 1186, 1186}, {-9, 1043, 1043}, {-8, 1042, 1042},
        {-2, 17, 17},     {-10, 91, 91},    {-11, 0, 0},      {114, 0, 0},
    };
    for (const auto &k : cases) {
        // Starting at 999 shows that a result of 0 was really written. The target's own width, 4
        // or 8, must survive the call, since the value is stored in whatever width the caller set
        // up.
        Oid a = CreateOid(4, 999), b = CreateOid(8, 999);
        sqltype_to_obtype(six, (int16_t)k.sqltype, &a);
        sqltype_to_obtype(four, (int16_t)k.sqltype, &b);
        EXPECT_EQ(a.len, 4);
        EXPECT_EQ(OidValue(a), k.six) << k.sqltype;
        EXPECT_EQ(OidValue(b), k.four) << k.sqltype;
        EXPECT_EQ(b.len, 8);
    }
    // A target whose width is neither 4 nor 8 is left alone, so the 42 remains. A null target is
    // accepted and does nothing.
    Oid bad{};
    bad.len = 6;
    bad.u.u8 = 42;
    sqltype_to_obtype(six, 4, &bad);
    EXPECT_EQ(bad.u.u8, 42u);
    sqltype_to_obtype(six, 4, nullptr);
}

// Here 1 means binary and 0 text. The format for results depends on the type alone, while the one
// for parameters also depends on the C type: an INT goes as text from a character buffer and as
// binary from an integer. The two can differ for one type, as 16 and 90 come back as text but may
// be bound as binary.
TEST(TypeCodes, TransferFormats) {
    for (uint64_t t : {9, 17, 20, 21, 23, 26, 28, 700, 701, 11659}) EXPECT_EQ(obtype_format(T(t)), 1) << t;
    for (uint64_t t : {16, 25, 90, 1043, 1700, 1114, 11658}) EXPECT_EQ(obtype_format(T(t)), 0) << t;
    struct {
        uint64_t type;
        int ctype, binary;
    } cases[] = {
        {23, 1, 0},   {23, 4, 1},     {16, -7, 1},    {16, 1, 0},   {17, 1, 1},   {90, 1, 1},
        {11659, -2, 1}, {25, 1, 0},   {25, 20001, 1}, {11658, 20001, 1}, {142, -2, 1}, {142, 1, 0},
        {1043, -2, 0}, {1700, 2, 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(obtype_bind_format(T(k.type), (int16_t)k.ctype), k.binary) << k.type << " " << k.ctype;
}

// The high half of the modifier is a bit mask of fields, the next byte the leading precision and
// the low byte the fraction digits. The mask 7176 is 8 + 1024 + 2048 + 4096, the bits of types 103
// to 106, and gives 110. The mask 3080 has no type of its own here and gives 10, and a negative
// modifier gives 12 with a precision of 40.
TEST(IntervalTypes, ModifierAndSizes) {
    struct {
        int32_t typmod;
        int sqltype;
        uint32_t p1;
        int p2;
        uint32_t column_size;
        int decimal_digits;
        int32_t display_size;  // -99: left untouched
    } cases[] = {
        {(6 << 16) | (2 << 8) | 0, 107, 2, 0, 6, -1, 6},
        {(4096 << 16) | (2 << 8) | 6, 106, 2, 6, 10, 6, 10},
        {(4096 << 16) | (2 << 8) | 0, 106, 2, 0, 3, 0, 3},
        {(4 << 16) | (4 << 8), 101, 4, 0, 5, -1, 5},
        {(2 << 16) | (2 << 8), 102, 2, 0, 3, -1, 3},
        {(8 << 16) | (9 << 8), 103, 9, 0, 10, -1, 10},
        {(1024 << 16) | (2 << 8), 104, 2, 0, 3, -1, 3},
        {(2048 << 16) | (2 << 8), 105, 2, 0, 3, -1, 3},
        {(7176 << 16) | (2 << 8) | 6, 110, 2, 6, 19, 6, 19},
        {(7176 << 16) | (2 << 8), 110, 2, 0, 12, 0, 12},
        {(3080 << 16) | (2 << 8), 10, 2, 0, 3, -1, -99},
        {-1, 12, 40, 0, 3, -1, -99},
        {INT32_MIN, 12, 40, 0, 3, -1, -99},
    };
    // A single field takes its leading precision plus 1, so 4 gives 5. A fraction adds a point and
    // its digits: type 106 with 2 and 6 gives 3 + 7 = 10, and type 110 gives 12 + 7 = 19. Types 10
    // and 12 report a fixed 3, whatever the precision.
    for (const auto &k : cases) {
        int16_t sqltype = 0, p2 = 0;
        uint32_t p1 = 0;
        getIntervalTypeMod(k.typmod, &sqltype, &p1, &p2);
        EXPECT_EQ(sqltype, k.sqltype) << k.typmod;
        EXPECT_EQ(p1, k.p1) << k.typmod;
        EXPECT_EQ(p2, k.p2) << k.typmod;
        uint32_t column_size = 0;
        int16_t digits = 0;
        // The display size starts at -99 because types 10 and 12 do not write it, and a caller
        // must set it beforehand to have a defined value.
        int32_t display = -99, leading = 0;
        // The type and both precisions come straight from the modifier call, so this checks the
        // two functions as the chain a caller would use.
        getIntervalTypeInfo(sqltype, p1, p2, &column_size, &digits, &display, &leading);
        EXPECT_EQ(column_size, k.column_size) << k.typmod;
        EXPECT_EQ(digits, k.decimal_digits) << k.typmod;
        EXPECT_EQ(display, k.display_size) << k.typmod;
        EXPECT_EQ(leading, (int32_t)k.p1) << k.typmod;
    }
    // Every output may be absent.
    getIntervalTypeMod((6 << 16) | (2 << 8), nullptr, nullptr, nullptr);
    getIntervalTypeInfo(110, 2, 6, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
