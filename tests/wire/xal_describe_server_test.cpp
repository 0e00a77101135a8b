// XALDescribeAny against the test server, straight and through the front:
// the columns of tables and views, the arguments of procedures and
// functions, the routines of a schema, names in quotes and names that name
// nothing, read back as an application reads them, with XALAttrGet and
// XALParamGet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

// What one element of a describe list says.
struct Described {
    std::string name;
    std::string schema;
    int ptype;
    int iomode;
    int typecode;
    int data_type;
    int data_size;
    int precision;
    int scale;
    int isnull;
};

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

class XalDescribe : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&dsc), XAL_HTYPE_DESCRIBE, 0, nullptr), 0);
        base = Upper(table);
    }
    void TearDown() override {
        if (dsc) XALHandleFree(dsc, XAL_HTYPE_DESCRIBE);
        for (auto it = drops.rbegin(); it != drops.rend(); ++it) Admin(*it);
        XalServerTest::TearDown();
    }
    // A table of five columns of different types, two of them NOT NULL.
    void MakeTypesTable() {
        const std::string t = base + "_T";
        Make("create table \"" + t +
                 "\" (\"ID\" int not null, \"NAME\" varchar(20), \"AMOUNT\" numeric(10,2) not null, "
                 "\"RATE\" float8, \"BORN\" date)",
             "drop table if exists \"" + t + "\"");
    }
    // Runs sql on the admin session, and drop at the end of the test.
    void Make(const std::string &sql, const std::string &drop) {
        Admin(sql);
        drops.push_back(drop);
    }

    sword Describe(const std::string &name, ub1 objtyp) {
        return XALDescribeAny(svc, err, const_cast<char *>(name.c_str()), static_cast<ub4>(name.size()), 0, 0,
                              objtyp, dsc);
    }
    // The describe handle's list, as XALAttrGet hands it out; NULL when
    // the handle has none.
    XALParam *List() const {
        XALParam *list = nullptr;
        if (XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr) != XAL_SUCCESS) return nullptr;
        return list;
    }
    // The list's elements through XALParamGet and XALAttrGet. The type code,
    // the direction and the schema name have no attribute: read from the
    // element itself.
    std::vector<Described> Elements() const {
        std::vector<Described> out;
        XALParam *list = List();
        if (!list) return out;
        ub4 count = 0;
        EXPECT_EQ(XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr), XAL_SUCCESS);
        // A schema's routines count from 0, the other lists from 1.
        const ub4 first = list->ptype == XAL_PTYPE_SCHEMA ? 0 : 1;
        for (ub4 pos = first; pos < first + count; pos++) {
            void *e = nullptr;
            EXPECT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, nullptr, &e, pos), XAL_SUCCESS) << pos;
            if (!e) break;
            const auto *p = static_cast<const XALParam *>(e);
            Described d{};
            const XalText *name = nullptr;
            ub4 size = 0;
            ub2 data_type = 0, data_size = 0;
            ub1 precision = 0, isnull = 0, ptype = 0;
            sb1 scale = 0;
            EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, nullptr), XAL_SUCCESS);
            EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &ptype, nullptr, XAL_ATTR_PTYPE, nullptr), XAL_SUCCESS);
            d.name = name ? std::string(reinterpret_cast<const char *>(name), size) : "";
            d.ptype = ptype;
            d.schema = reinterpret_cast<const char *>(p->schema_name);
            d.iomode = static_cast<int>(p->iomode);
            d.typecode = p->typecode;
            if (list->ptype != XAL_PTYPE_SCHEMA) {
                EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &data_type, nullptr, XAL_ATTR_DATA_TYPE, nullptr), XAL_SUCCESS);
                EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &data_size, nullptr, XAL_ATTR_DATA_SIZE, nullptr), XAL_SUCCESS);
                // Described precisions are explicit: one byte.
                EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &precision, &size, XAL_ATTR_PRECISION, nullptr), XAL_SUCCESS);
                EXPECT_EQ(size, 1u);
                EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &scale, nullptr, XAL_ATTR_SCALE, nullptr), XAL_SUCCESS);
                EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &isnull, nullptr, XAL_ATTR_IS_NULL, nullptr), XAL_SUCCESS);
            }
            d.data_type = data_type;
            d.data_size = data_size;
            d.precision = precision;
            d.scale = scale;
            d.isnull = isnull;
            out.push_back(d);
        }
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Described &d : Elements()) out.push_back(d.name);
        return out;
    }
    // Lists the routines of schema (of every schema when NULL) and reads the
    // arguments of those named in `routines`: their names, "A B", by
    // routine.
    void ListedArguments(const std::string *schema, const std::vector<std::string> &routines,
                         std::map<std::string, std::string> *got) {
        ASSERT_EQ(XALDescribeAny(svc, err, schema ? const_cast<char *>(schema->c_str()) : nullptr,
                                 schema ? static_cast<ub4>(schema->size()) : 0, 0, 0, XAL_PTYPE_SCHEMA, dsc),
                  XAL_SUCCESS)
            << Error();
        ub4 count = 0;
        ASSERT_EQ(XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr), XAL_SUCCESS);
        for (ub4 pos = 0; pos < count; pos++) {
            void *routine = nullptr;
            ASSERT_EQ(XALParamGet(List(), XAL_DTYPE_PARAM, err, &routine, pos), XAL_SUCCESS);
            const XalText *name = nullptr;
            ub4 size = 0;
            ASSERT_EQ(XALAttrGet(routine, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, err), XAL_SUCCESS);
            const std::string routine_name(reinterpret_cast<const char *>(name), size);
            if (std::find(routines.begin(), routines.end(), routine_name) == routines.end()) continue;
            void *args = nullptr;
            ASSERT_EQ(XALAttrGet(routine, XAL_DTYPE_PARAM, &args, nullptr, XAL_ATTR_LIST_ARGUMENTS, err), XAL_SUCCESS)
                << Error();
            ub2 n = 0;
            ASSERT_EQ(XALAttrGet(args, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_PARAMS, err), XAL_SUCCESS);
            std::string names;
            for (ub4 k = 1; k <= n; k++) {
                void *arg = nullptr;
                ASSERT_EQ(XALParamGet(args, XAL_DTYPE_PARAM, err, &arg, k), XAL_SUCCESS);
                ASSERT_EQ(XALAttrGet(arg, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, err), XAL_SUCCESS);
                names += (k > 1 ? " " : "") + std::string(reinterpret_cast<const char *>(name), size);
            }
            (*got)[routine_name] = names;
        }
    }

    XALDescribe *dsc = nullptr;
    std::string base;  // upper-case prefix of this test's objects
    std::vector<std::string> drops;
};

TEST_P(XalDescribe, TableColumnsWithTheirTypesAndSizes) {
    MakeTypesTable();
    // Unquoted: upper-cased as the server folds names.
    ASSERT_EQ(Describe(table + "_t", XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(dsc->desctype, XAL_DTYPE_PARAM);
    EXPECT_EQ(List()->head.handle_type, static_cast<ub4>(XAL_DTYPE_PARAM));
    EXPECT_EQ(List()->ptype, XAL_PTYPE_TABLE);

    struct Want {
        const char *name;
        int typecode, data_type, data_size, precision, scale;
    };
    const Want want[] = {
        {"ID", SQLT_INT, SQLT_NUM, 4, 10, 0},
        {"NAME", SQLT_VCS, SQLT_CHR, 20, 20, 0},
        {"AMOUNT", SQLT_NUM, SQLT_NUM, 22, 10, 2},
        {"RATE", 22, SQLT_FLT, 8, 53, -127},
        {"BORN", SQLT_DAT, SQLT_DATE, 7, 10, -1},  // a date has no decimal digits
    };
    const std::vector<Described> got = Elements();
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].typecode, want[i].typecode);
        EXPECT_EQ(got[i].data_type, want[i].data_type);
        EXPECT_EQ(got[i].data_size, want[i].data_size);
        EXPECT_EQ(got[i].precision, want[i].precision);
        EXPECT_EQ(got[i].scale, want[i].scale);
    }
    EXPECT_EQ(List()->pSvcCtx, svc);
}

// The server's row description does not say which columns take NULL: the
// statement's parse reads it from the catalog.
TEST_P(XalDescribe, TableColumnsTellWhichTakeNull) {
    MakeTypesTable();
    ASSERT_EQ(Describe(table + "_t", XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    std::vector<int> isnull;
    for (const Described &d : Elements()) isnull.push_back(d.isnull);
    EXPECT_EQ(isnull, (std::vector<int>{0, 1, 0, 1, 1}));
}

TEST_P(XalDescribe, ViewAndUnknownTypeOfATable) {
    const std::string t = base + "_T", v = base + "_V";
    Make("create table \"" + t + "\" (\"A\" int, \"B\" text, \"C\" int)", "drop table if exists \"" + t + "\"");
    Make("create view \"" + v + "\" as select \"C\", \"A\" from \"" + t + "\"", "drop view if exists \"" + v + "\"");

    ASSERT_EQ(Describe(v, XAL_PTYPE_VIEW), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->ptype, XAL_PTYPE_VIEW);
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "A"}));

    // Not a routine: described as a table.
    ASSERT_EQ(Describe(t, XAL_PTYPE_UNK), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->ptype, XAL_PTYPE_TABLE);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
}

// A scale beyond its one-byte field saturates rather than wraps.
TEST_P(XalDescribe, WideNumericSaturatesItsScale) {
    const std::string t = base + "_W";
    Make("create table \"" + t + "\" (\"N\" numeric(1000,200))", "drop table if exists \"" + t + "\"");
    ASSERT_EQ(Describe(t, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    const std::vector<Described> got = Elements();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scale, 127);
}

TEST_P(XalDescribe, NamesInQuotesAndWithASchema) {
    const std::string mixed = "Mixed_" + table, s = base + "_S";
    Make("create table \"" + mixed + "\" (\"lower\" int, \"Mixed\" int)", "drop table if exists \"" + mixed + "\"");
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create table \"" + s + "\".\"In.Schema\" (\"X\" int)");
    Admin("create table \"" + s + "\".\"Q\"\"T\" (\"Y\" int)");

    struct Case {
        std::string name;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"\"" + mixed + "\"", {"lower", "Mixed"}},
        {Upper(s) + ".\"In.Schema\"", {"X"}},
        {table + "_s.\"In.Schema\"", {"X"}},  // the unquoted schema is upper-cased
        {"\"" + s + "\".\"Q\"\"T\"", {"Y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Describe(c.name, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
        EXPECT_EQ(Names(), c.columns);
    }
}

TEST_P(XalDescribe, NamesThatNameNothingAreClearErrors) {
    const std::string t = base + "_T";
    Make("create table \"" + t + "\" (\"A\" int)", "drop table if exists \"" + t + "\"");
    ASSERT_EQ(Describe(t, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    const XALParam *kept = List();

    struct Case {
        std::string name;
        ub1 objtyp;
        sb4 code;
    };
    const Case cases[] = {
        {base + "_NONE", XAL_PTYPE_TABLE, 942},
        {base + "_NONE", XAL_PTYPE_VIEW, 942},
        {base + "_NONE", XAL_PTYPE_UNK, 942},
        // A name in quotes keeps its letters: not the upper-case table.
        {"\"" + table + "_t\"", XAL_PTYPE_TABLE, 942},
        {"no_schema_" + table + "." + t, XAL_PTYPE_TABLE, 942},
        {base + "_NOSCHEMA", XAL_PTYPE_SCHEMA, 4043},
        {"", XAL_PTYPE_TABLE, 21560},
        {"a.b.c", XAL_PTYPE_TABLE, 21560},
        {"\"open", XAL_PTYPE_TABLE, 21560},
        {std::string(129, 'X'), XAL_PTYPE_TABLE, 21560},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " as " + std::to_string(c.objtyp));
        EXPECT_EQ(Describe(c.name, c.objtyp), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), c.code) << Error();
        // A failed describe leaves the handle's list as it was.
        EXPECT_EQ(List(), kept);
    }
    // The session goes on working.
    ASSERT_EQ(Describe(t, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
}

TEST_P(XalDescribe, QuotesInANameNeverChangeTheStatement) {
    const std::string t = base + "_T";
    Make("create table \"" + t + "\" (\"A\" int)", "drop table if exists \"" + t + "\"");
    const std::string hostile[] = {
        "\"" + t + "\"\" where 1=1; drop table \"\"" + t + "\"",
        t + "\" where 1=1; drop table \"" + t,
        t + "'; drop table \"" + t + "\"; --",
    };
    for (const std::string &name : hostile) {
        for (ub1 objtyp : {XAL_PTYPE_TABLE, XAL_PTYPE_UNK, XAL_PTYPE_SCHEMA}) {
            SCOPED_TRACE(name + " as " + std::to_string(objtyp));
            EXPECT_EQ(Describe(name, objtyp), XAL_ERROR);
        }
    }
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "0");
}

TEST_P(XalDescribe, SchemaListsItsProceduresAndFunctions) {
    const std::string s = base + "_S", empty = base + "_E";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Make("create schema \"" + empty + "\"", "drop schema if exists \"" + empty + "\" cascade");
    Admin("create procedure \"" + s + "\".\"P1\"(a int) language sql as 'select 1'");
    Admin("create function \"" + s + "\".\"F1\"(a int) returns int language sql as 'select a'");
    Admin("create function \"" + s + "\".\"F2\"() returns text language sql as 'select ''x'''");

    // The schema as the application named it, upper-cased to find it; each
    // routine carries the schema's name as the catalog holds it.
    const std::string given = table + "_s";
    ASSERT_EQ(Describe(given, XAL_PTYPE_SCHEMA), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->ptype, XAL_PTYPE_SCHEMA);
    EXPECT_EQ(List()->pSvcCtx, svc);
    std::vector<Described> got = Elements();
    std::sort(got.begin(), got.end(), [](const Described &a, const Described &b) { return a.name < b.name; });
    ASSERT_EQ(got.size(), 3u);
    const std::pair<const char *, int> want[] = {{"F1", XAL_PTYPE_FUNC}, {"F2", XAL_PTYPE_FUNC}, {"P1", XAL_PTYPE_PROC}};
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].name, want[i].first);
        EXPECT_EQ(got[i].ptype, want[i].second);
        EXPECT_EQ(got[i].schema, s);
    }

    // A schema without routines is an empty list, not an error.
    ASSERT_EQ(Describe(empty, XAL_PTYPE_SCHEMA), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->count, 0u);
}

TEST_P(XalDescribe, EveryRoutineOfEverySchemaWithoutAName) {
    // Other tests running beside this one list their routines too: the name
    // is this test's own.
    const std::string s = base + "_S", proc = base + "_ALL";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create procedure \"" + s + "\".\"" + proc + "\"() language sql as 'select 1'");
    ASSERT_EQ(XALDescribeAny(svc, err, nullptr, 0, 0, 0, XAL_PTYPE_SCHEMA, dsc), XAL_SUCCESS) << Error();
    // Each routine carries its own schema's name.
    const std::vector<Described> got = Elements();
    const auto all = std::find_if(got.begin(), got.end(), [&](const Described &d) { return d.name == proc; });
    ASSERT_NE(all, got.end());
    EXPECT_EQ(all->schema, s);
}

TEST_P(XalDescribe, ProcedureAndFunctionArgumentsWithDirectionsAndTypes) {
    const std::string p = base + "_P", f = base + "_F";
    Make("create procedure \"" + p + "\"(\"A\" int, inout \"B\" varchar, out \"C\" numeric) language plpgsql as "
         "'begin null; end'",
         "drop procedure if exists \"" + p + "\"");
    Make("create function \"" + f + "\"(\"X\" int, \"Y\" text) returns numeric language sql as 'select 1::numeric'",
         "drop function if exists \"" + f + "\"");

    struct Arg {
        std::string name;
        int iomode, typecode, data_type;
    };
    struct Case {
        std::string name;
        ub1 objtyp;
        std::vector<Arg> args;
    };
    const Case cases[] = {
        {table + "_p", XAL_PTYPE_PROC,
         {{"A", XAL_TYPEPARAM_IN, SQLT_INT, SQLT_NUM},
          {"B", XAL_TYPEPARAM_INOUT, SQLT_VCS, SQLT_CHR},
          {"C", XAL_TYPEPARAM_OUT, SQLT_NUM, SQLT_NUM}}},
        // A function's result comes first, as an output.
        {table + "_f", XAL_PTYPE_FUNC,
         {{"RETURN_VALUE", XAL_TYPEPARAM_OUT, SQLT_NUM, SQLT_NUM},
          {"X", XAL_TYPEPARAM_IN, SQLT_INT, SQLT_NUM},
          {"Y", XAL_TYPEPARAM_IN, SQLT_VCS, SQLT_CHR}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Describe(c.name, c.objtyp), XAL_SUCCESS) << Error();
        EXPECT_EQ(List()->ptype, c.objtyp);
        EXPECT_EQ(List()->pSvcCtx, svc);
        const std::vector<Described> got = Elements();
        ASSERT_EQ(got.size(), c.args.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(c.args[i].name);
            EXPECT_EQ(got[i].name, c.args[i].name);
            EXPECT_EQ(got[i].ptype, 10);
            EXPECT_EQ(got[i].iomode, c.args[i].iomode);
            EXPECT_EQ(got[i].typecode, c.args[i].typecode);
            EXPECT_EQ(got[i].data_type, c.args[i].data_type);
        }
    }
    // A name of unknown type that the catalog knows as a routine.
    ASSERT_EQ(Describe(p, XAL_PTYPE_UNK), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->ptype, XAL_PTYPE_PROC);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
}

// The schema names the routine look-up reads are taken within their room,
// however long the server's names are. (A temporary view stands in for the
// catalog's namespaces in this session, with a name of 300 bytes.)
TEST_P(XalDescribe, SchemaNamesLongerThanTheirRoomAreReadWithinIt) {
    const std::string f = base + "_F";
    Make("create function \"" + f + "\"(\"X\" int) returns int language sql as 'select 1'",
         "drop function if exists \"" + f + "\"");
    ASSERT_EQ(Run("create temp view sys_namespace as select oid, case when nspname = 'PUBLIC' then repeat('N', "
                  "300) else nspname::text end as nspname from sys_catalog.sys_namespace"),
              XAL_SUCCESS)
        << Error();
    ASSERT_EQ(Describe(table + "_f", XAL_PTYPE_FUNC), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), (std::vector<std::string>{"RETURN_VALUE", "X"}));
}

TEST_P(XalDescribe, RoutineNamesMatchOnlyThemselves) {
    const std::string under = base + "_P_X", twin = base + "_PAX", mixed = "Mixed_" + table + "_p",
                      none = base + "_P0";
    Make("create procedure \"" + under + "\"(\"U\" int) language sql as 'select 1'",
         "drop procedure if exists \"" + under + "\"");
    Make("create procedure \"" + twin + "\"(\"T\" int) language sql as 'select 1'",
         "drop procedure if exists \"" + twin + "\"");
    Make("create procedure \"" + mixed + "\"(\"M\" int) language sql as 'select 1'",
         "drop procedure if exists \"" + mixed + "\"");
    Make("create procedure \"" + none + "\"() language sql as 'select 1'", "drop procedure if exists \"" + none + "\"");

    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {under, {"U"}},  // "_" is no wildcard
        {"\"" + mixed + "\"", {"M"}},
        {"\"PUBLIC\".\"" + mixed + "\"", {"M"}},
        {none, {}},  // a procedure without arguments
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Describe(c.name, XAL_PTYPE_PROC), XAL_SUCCESS) << Error();
        EXPECT_EQ(Names(), c.args);
    }
    for (const std::string &name : {base + "_NOPROC", mixed, "OTHER_" + base + "." + under}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Describe(name, XAL_PTYPE_PROC), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 4043) << Error();
        EXPECT_EQ(Describe(name, XAL_PTYPE_FUNC), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 4043) << Error();
    }
}

// A name of unknown type with a schema is looked up in that schema only: a
// routine of the same name in another schema does not make the schema's
// table a routine, and the schema's routine is found beside a table of the
// same name elsewhere.
TEST_P(XalDescribe, UnknownTypeLooksOnlyInTheNamedSchema) {
    const std::string s = base + "_R3A", items = base + "_ITEMS";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create table \"" + s + "\".\"" + items + "\" (\"ID\" int, \"LABEL\" text)");
    Make("create function \"" + items + "\"(\"N\" int) returns int language sql as 'select 1'",
         "drop function if exists \"" + items + "\"");
    const std::string fn = base + "_FN";
    Admin("create function \"" + s + "\".\"" + fn + "\"(\"M\" int) returns int language sql as 'select 1'");
    Make("create table \"" + fn + "\" (\"Z\" int)", "drop table if exists \"" + fn + "\"");

    struct Case {
        std::string name;
        int ptype;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {s + "." + items, XAL_PTYPE_TABLE, {"ID", "LABEL"}},
        {"\"" + s + "\".\"" + items + "\"", XAL_PTYPE_TABLE, {"ID", "LABEL"}},
        {s + "." + fn, XAL_PTYPE_PROC, {"RETURN_VALUE", "M"}},
        {"PUBLIC." + items, XAL_PTYPE_PROC, {"RETURN_VALUE", "N"}},
        {"PUBLIC." + fn, XAL_PTYPE_TABLE, {"Z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Describe(c.name, XAL_PTYPE_UNK), XAL_SUCCESS) << Error();
        EXPECT_EQ(List()->ptype, c.ptype);
        EXPECT_EQ(Names(), c.names);
    }
}

// A name that several routines share (overloads in one schema, or routines
// in several schemas when no schema is named) is refused: a describe by
// name cannot tell which one is meant, and never merges their arguments.
// Naming the schema picks the routine of that schema.
TEST_P(XalDescribe, ANameOfSeveralRoutinesIsRefused) {
    const std::string s = base + "_OV", f = base + "_OVF", p = base + "_OVP", two = base + "_TWO";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create function \"" + s + "\".\"" + f + "\"(\"A\" int) returns int language sql as 'select 1'");
    Admin("create function \"" + s + "\".\"" + f + "\"(\"B\" text, \"C\" int) returns int language sql as 'select 1'");
    // Overloads one of which has no argument row at all.
    Admin("create procedure \"" + s + "\".\"" + p + "\"() language sql as 'select 1'");
    Admin("create procedure \"" + s + "\".\"" + p + "\"(\"D\" int) language sql as 'select 1'");
    Admin("create function \"" + s + "\".\"" + two + "\"(\"E\" int) returns int language sql as 'select 1'");
    Make("create function \"" + two + "\"(\"G\" int) returns int language sql as 'select 1'",
         "drop function if exists \"" + two + "\"(int)");
    ASSERT_EQ(Describe(s + "." + two, XAL_PTYPE_FUNC), XAL_SUCCESS) << Error();
    const XALParam *kept = List();

    struct Case {
        std::string name;
        ub1 objtyp;
    };
    const Case cases[] = {
        {s + "." + f, XAL_PTYPE_FUNC}, {f, XAL_PTYPE_FUNC}, {s + "." + f, XAL_PTYPE_UNK},
        {s + "." + p, XAL_PTYPE_PROC}, {p, XAL_PTYPE_PROC}, {two, XAL_PTYPE_FUNC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " as " + std::to_string(c.objtyp));
        EXPECT_EQ(Describe(c.name, c.objtyp), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 6553) << Error();
        EXPECT_NE(Error().find("routines"), std::string::npos) << Error();
        EXPECT_EQ(List(), kept);
    }
    // The schema's listing names each overload by the shared name: reading
    // its arguments is refused the same way; the one routine of its name is
    // read.
    ASSERT_EQ(Describe(s, XAL_PTYPE_SCHEMA), XAL_SUCCESS) << Error();
    XALParam *listing = List();
    ub4 count = 0;
    ASSERT_EQ(XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr), XAL_SUCCESS);
    ASSERT_EQ(count, 5u);
    for (ub4 pos = 0; pos < count; pos++) {
        void *routine = nullptr;
        ASSERT_EQ(XALParamGet(listing, XAL_DTYPE_PARAM, err, &routine, pos), XAL_SUCCESS);
        const std::string name = reinterpret_cast<const char *>(XAL_ParamName(static_cast<XALParam *>(routine)));
        SCOPED_TRACE(name);
        void *args = nullptr;
        const sword rc = XALAttrGet(routine, XAL_DTYPE_PARAM, &args, nullptr, XAL_ATTR_LIST_ARGUMENTS, err);
        if (name == two) {
            EXPECT_EQ(rc, XAL_SUCCESS) << Error();
            continue;
        }
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 6553) << Error();
    }

    // With the schema named, each of the two is its own.
    ASSERT_EQ(Describe(s + "." + two, XAL_PTYPE_FUNC), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), (std::vector<std::string>{"RETURN_VALUE", "E"}));
    ASSERT_EQ(Describe("PUBLIC." + two, XAL_PTYPE_FUNC), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), (std::vector<std::string>{"RETURN_VALUE", "G"}));
}

// With standard_conforming_strings off the server warns of each backslash
// the library escapes in a literal, and answers all the same: names with a
// backslash are described, and a schema holding one lists its routines.
TEST_P(XalDescribe, ABackslashDrawsAWarningNotAFailure) {
    const std::string s = base + "_B\\S", t = base + "_T\\X";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create procedure \"" + s + "\".\"P\"(\"A\" int) language sql as 'select 1'");
    Make("create table \"" + t + "\" (\"C\" int)", "drop table if exists \"" + t + "\"");
    ASSERT_EQ(Run("set escape_string_warning = on"), XAL_SUCCESS) << Error();
    ASSERT_EQ(Run("set standard_conforming_strings = off"), XAL_SUCCESS) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), XAL_SUCCESS) << Error();

    ASSERT_EQ(Describe(s, XAL_PTYPE_SCHEMA), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"P"});
    ASSERT_EQ(Describe(s + ".P", XAL_PTYPE_UNK), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
    ASSERT_EQ(Describe(t, XAL_PTYPE_UNK), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"C"});
    ASSERT_EQ(Run("set standard_conforming_strings = on"), XAL_SUCCESS) << Error();
}

TEST_P(XalDescribe, ARoutineNameIsReadToItsGivenLength) {
    const std::string p = base + "_P";
    Make("create procedure \"" + p + "\"(\"A\" int) language sql as 'select 1'", "drop procedure if exists \"" + p + "\"");
    const std::string padded = p + "_AND_MORE";
    ASSERT_EQ(XALDescribeAny(svc, err, const_cast<char *>(padded.c_str()), static_cast<ub4>(p.size()), 0, 0,
                             XAL_PTYPE_PROC, dsc),
              XAL_SUCCESS)
        << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
}

TEST_P(XalDescribe, ADescribeReplacesTheListOfTheOneBefore) {
    const std::string a = base + "_A", b = base + "_B";
    Make("create table \"" + a + "\" (\"X\" int, \"Y\" int)", "drop table if exists \"" + a + "\"");
    Make("create table \"" + b + "\" (\"Z\" int)", "drop table if exists \"" + b + "\"");
    ASSERT_EQ(Describe(a, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    EXPECT_EQ(List()->count, 2u);
    ASSERT_EQ(Describe(b, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    EXPECT_EQ(Names(), std::vector<std::string>{"Z"});
    // A type past the schema listing describes nothing and keeps the list.
    const XALParam *kept = List();
    EXPECT_EQ(Describe(a, 9), XAL_SUCCESS);
    EXPECT_EQ(List(), kept);
}

TEST_P(XalDescribe, HandlesThatAreMissingOrOfAnotherKind) {
    const std::string name = "x";
    void *obj = const_cast<char *>(name.c_str());
    EXPECT_EQ(XALDescribeAny(nullptr, err, obj, 1, 0, 0, XAL_PTYPE_TABLE, dsc), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDescribeAny(svc, err, obj, 1, 0, 0, XAL_PTYPE_TABLE, nullptr), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDescribeAny(svc, err, obj, 1, 0, 0, XAL_PTYPE_TABLE, reinterpret_cast<XALDescribe *>(err)),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDescribeAny(reinterpret_cast<XALSvcCtx *>(dsc), err, obj, 1, 0, 0, XAL_PTYPE_TABLE, dsc),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(List(), nullptr);
}

// Describing inside the application's open transaction a name the server
// does not know, as each kind: the describe fails, and on a server with
// savepoints the transaction goes on with its work (neither rolled back nor
// left aborted) up to its commit.
TEST_P(XalDescribe, AMissingNameLeavesTheTransactionUsable) {
    const std::string t = base + "_W";
    Make("create table \"" + t + "\" (\"V\" int)", "drop table if exists \"" + t + "\"");
    const ub1 kinds[] = {XAL_PTYPE_TABLE, XAL_PTYPE_PROC, XAL_PTYPE_UNK};
    int value = 0;
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), XAL_SUCCESS) << Error();
    for (const ub1 kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        ASSERT_EQ(Run("insert into \"" + t + "\" values (" + std::to_string(++value) + ")"), XAL_SUCCESS)
            << Error();
        EXPECT_EQ(Describe(base + "_NONE", kind), XAL_ERROR);
        ASSERT_EQ(Run("insert into \"" + t + "\" values (" + std::to_string(++value) + ")"), XAL_SUCCESS)
            << Error();
    }
    if (GetParam() == XalRoad::Direct) {
        // A server without savepoints (3.1.0): the refused look-up ends the
        // transaction as any refused statement does, and its commit says so.
        EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
        return;
    }
    ASSERT_EQ(XALTransCommit(svc, err, 0), XAL_SUCCESS) << Error();
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "6");
}

// The list a describe handle hands out stays the handle's: an application
// that frees it with XALDescriptorFree (as it frees descriptors of its own)
// frees nothing, the handle's list stays whole, and the next describe and
// the handle's release free it once.
TEST_P(XalDescribe, AListFreedByTheApplicationStaysTheHandles) {
    const std::string t = base + "_L", s = base + "_LS";
    Make("create table \"" + t + "\" (\"A\" int, \"B\" text)", "drop table if exists \"" + t + "\"");
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create procedure \"" + s + "\".\"P1\"(a int) language sql as 'select 1'");
    struct Case {
        const char *what;
        std::string name;
        ub1 objtyp;
        ub4 count;
        ub4 first;  // position of the first element
        const char *first_name;
    };
    const Case cases[] = {
        {"table", t, XAL_PTYPE_TABLE, 2, 1, "A"},
        {"schema listing", s, XAL_PTYPE_SCHEMA, 1, 0, "P1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Describe(c.name, c.objtyp), XAL_SUCCESS) << Error();
        XALParam *list = List();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(XALDescriptorFree(list, XAL_DTYPE_PARAM), XAL_SUCCESS);
        // Still the handle's list, whole.
        ub4 count = 0;
        ASSERT_EQ(XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, err), XAL_SUCCESS);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(List(), list);
        void *e = nullptr;
        ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &e, c.first), XAL_SUCCESS);
        const char *name = nullptr;
        ASSERT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &name, nullptr, XAL_ATTR_NAME, err), XAL_SUCCESS);
        EXPECT_STREQ(name, c.first_name);
        // A second free of it frees nothing either.
        EXPECT_EQ(XALDescriptorFree(list, XAL_DTYPE_PARAM), XAL_SUCCESS);
        EXPECT_EQ(Names().size(), c.count);
    }
    // The last list goes with the handle, once.
    XALParam *last = List();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(XALHandleFree(dsc, XAL_HTYPE_DESCRIBE), XAL_SUCCESS);
    dsc = nullptr;
    EXPECT_EQ(XALDescriptorFree(last, XAL_DTYPE_PARAM), XAL_INVALID_HANDLE);
}

// Straight (3.1.0), as V8R6 and as 6.1.3: the server version picks the
// query form of a routine's arguments.
INSTANTIATE_TEST_SUITE_P(Roads, XalDescribe,
                         ::testing::Values(XalRoad::Direct, XalRoad::Front, XalRoad::Front613), XalRoadName);

// UTF-8 text (as the tests' client encoding has it) as UTF-16 units; the
// tests' names stay inside the Basic Multilingual Plane.
std::u16string U16(const std::string &s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
        for (int k = 1; k < n; k++) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(static_cast<char16_t>(c));
        i += n;
    }
    return out;
}

// A session of an environment that takes UTF-16 text, beside the fixture's
// narrow one: names are given to the describe as UTF-16, and the names of
// the list's elements read back as UTF-16 copies.
class XalDescribeUtf16 : public XalDescribe {
protected:
    void SetUp() override {
        XalDescribe::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(XALEnvCreate(&wenv, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(wenv, reinterpret_cast<void **>(&werr), XAL_HTYPE_ERROR, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(wenv, reinterpret_cast<void **>(&wdsc), XAL_HTYPE_DESCRIBE, 0, nullptr), 0);
        // The base fixture's logon wrote the service file of the 6.1.3 road.
        const std::u16string user = U16(env_.user_md5), pwd = U16(env_.password_md5),
                             db = U16(GetParam() == XalRoad::Front613 ? "xal613" : Identifier());
        ASSERT_EQ(XALLogon(wenv, werr, &wsvc, W(user), 0, W(pwd), 0, W(db), 0), 0) << XalFirstError(werr);
    }
    void TearDown() override {
        if (wdsc) XALHandleFree(wdsc, XAL_HTYPE_DESCRIBE);
        if (wsvc) {
            XALLogoff(wsvc, werr);
            XALHandleFree(wsvc, XAL_HTYPE_SVCCTX);
        }
        if (werr) XALHandleFree(werr, XAL_HTYPE_ERROR);
        if (wenv) XALHandleFree(wenv, XAL_HTYPE_ENV);
        XalDescribe::TearDown();
    }
    static const XalText *W(const std::u16string &u) { return reinterpret_cast<const XalText *>(u.c_str()); }

    // The names of the UTF-16 handle's list, each checked to be the
    // description's own copy with its size in bytes.
    std::vector<std::u16string> WideNames() {
        std::vector<std::u16string> out;
        XALParam *list = nullptr;
        if (XALAttrGet(wdsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr) != XAL_SUCCESS || !list)
            return out;
        ub4 count = 0;
        EXPECT_EQ(XALAttrGet(wdsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr), XAL_SUCCESS);
        const ub4 first = list->ptype == XAL_PTYPE_SCHEMA ? 0 : 1;
        for (ub4 pos = first; pos < first + count; pos++) {
            void *e = nullptr;
            EXPECT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, werr, &e, pos), XAL_SUCCESS) << pos;
            if (!e) break;
            const char16_t *name = nullptr;
            ub4 size = 0;
            EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, werr), XAL_SUCCESS)
                << XalFirstError(werr);
            if (!name) break;
            out.emplace_back(name);
            EXPECT_EQ(size, 2 * out.back().size());
            const char16_t *again = nullptr;
            EXPECT_EQ(XALAttrGet(e, XAL_DTYPE_PARAM, &again, nullptr, XAL_ATTR_NAME, werr), XAL_SUCCESS);
            EXPECT_EQ(again, name) << "one copy, kept by the element";
        }
        return out;
    }

    XALEnv *wenv = nullptr;
    XALError *werr = nullptr;
    XALSvcCtx *wsvc = nullptr;
    XALDescribe *wdsc = nullptr;
};

// Upper-case non-ASCII letters, which no folding changes, in the names of
// tables, schemas, routines, columns and arguments.
TEST_P(XalDescribeUtf16, NamesGoInAndComeOutAsUtf16) {
    const std::string t = base + "_TÄBLE", s = base + "_SCHÉMA", p = base + "_PRÖC", f = base + "_FÜNC";
    Make("create table \"" + t + "\" (\"ID\" int, \"GRÖSSE\" text)", "drop table if exists \"" + t + "\"");
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create table \"" + s + "\".\"ÖRT\" (\"ÅR\" int)");
    Admin("create procedure \"" + s + "\".\"P_É\"() language sql as 'select 1'");
    Make("create procedure \"" + p + "\"(\"ÜNIT\" int, inout \"B\" text) language plpgsql as 'begin null; end'",
         "drop procedure if exists \"" + p + "\"");
    Make("create function \"" + f + "\"(\"Ä\" int) returns int language sql as 'select 1'",
         "drop function if exists \"" + f + "\"");

    struct Case {
        const char *what;
        std::string name;
        ub1 objtyp;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"table, unquoted", table + "_tÄble", XAL_PTYPE_TABLE, {"ID", "GRÖSSE"}},
        {"table in a schema, quoted", "\"" + s + "\".\"ÖRT\"", XAL_PTYPE_TABLE, {"ÅR"}},
        {"procedure", p, XAL_PTYPE_PROC, {"ÜNIT", "B"}},
        {"function", "\"" + f + "\"", XAL_PTYPE_FUNC, {"RETURN_VALUE", "Ä"}},
        {"routine of unknown type", p, XAL_PTYPE_UNK, {"ÜNIT", "B"}},
        {"schema", s, XAL_PTYPE_SCHEMA, {"P_É"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A routine's name is read to its length in bytes: the units after
        // it are not part of it. The other names end at their terminator.
        const bool routine = c.objtyp == XAL_PTYPE_PROC || c.objtyp == XAL_PTYPE_FUNC;
        const std::u16string name = U16(c.name), given = routine ? name + u"_AND_MORE" : name;
        ASSERT_EQ(XALDescribeAny(wsvc, werr, const_cast<char16_t *>(given.c_str()), static_cast<ub4>(2 * name.size()),
                                 0, 0, c.objtyp, wdsc),
                  XAL_SUCCESS)
            << XalFirstError(werr);
        std::vector<std::u16string> want;
        for (const std::string &n : c.names) want.push_back(U16(n));
        EXPECT_EQ(WideNames(), want);
    }
    // A schema's routines carry the schema as the catalog holds it, in the
    // client encoding.
    XALParam *list = nullptr;
    ASSERT_EQ(XALAttrGet(wdsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr), XAL_SUCCESS);
    void *routine = nullptr;
    ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, werr, &routine, 0), XAL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char *>(static_cast<XALParam *>(routine)->schema_name), s.c_str());

    // A non-ASCII name that names nothing is the missing table's error.
    const std::u16string none = U16(base + "_NÖNE");
    EXPECT_EQ(XALDescribeAny(wsvc, werr, const_cast<char16_t *>(none.c_str()), 0, 0, 0, XAL_PTYPE_TABLE, wdsc),
              XAL_ERROR);
    sb4 code = 0;
    XalFirstError(werr, &code);
    EXPECT_EQ(code, 942);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalDescribeUtf16,
                         ::testing::Values(XalRoad::Direct, XalRoad::Front, XalRoad::Front613), XalRoadName);

}  // namespace

namespace {

// Two threads working on one describe handle or one description at once.
class XalDescribeThread : public XalDescribe {};

// Two threads asking at once for the argument list of one routine of a
// schema listing: the catalog is read into the routine once, and both walk
// that one list.
TEST_P(XalDescribeThread, TwoThreadsAskForOneRoutinesArgumentsAtOnce) {
    const std::string s = base + "_S";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create procedure \"" + s + "\".\"P2\"(\"A\" int, \"B\" text) language sql as 'select 1'");
    XALError *errs[2] = {nullptr, nullptr};
    for (XALError *&e : errs)
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr), 0);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        // A new listing each round: routines whose arguments were never read.
        ASSERT_EQ(Describe(s, XAL_PTYPE_SCHEMA), XAL_SUCCESS) << Error();
        void *routine = nullptr;
        ASSERT_EQ(XALParamGet(List(), XAL_DTYPE_PARAM, err, &routine, 0), XAL_SUCCESS);
        std::atomic<int> ready{0};
        sword rc[2] = {XAL_ERROR, XAL_ERROR};
        ub2 count[2] = {0, 0};
        void *first[2] = {nullptr, nullptr};
        auto read = [&](int k) {
            ready++;
            while (ready < 2) std::this_thread::yield();
            void *args = nullptr;
            rc[k] = XALAttrGet(routine, XAL_DTYPE_PARAM, &args, nullptr, XAL_ATTR_LIST_ARGUMENTS, errs[k]);
            if (rc[k] != XAL_SUCCESS) return;
            XALAttrGet(args, XAL_DTYPE_PARAM, &count[k], nullptr, XAL_ATTR_NUM_PARAMS, errs[k]);
            XALParamGet(args, XAL_DTYPE_PARAM, errs[k], &first[k], 1);
        };
        std::thread a(read, 0), b(read, 1);
        a.join();
        b.join();
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(rc[k], XAL_SUCCESS) << XalFirstError(errs[k]);
            EXPECT_EQ(count[k], 2);
        }
        ASSERT_NE(first[0], nullptr);
        EXPECT_EQ(first[0], first[1]);
        const char *name = nullptr;
        ASSERT_EQ(XALAttrGet(first[0], XAL_DTYPE_PARAM, &name, nullptr, XAL_ATTR_NAME, err), XAL_SUCCESS);
        EXPECT_STREQ(name, "A");
    }
    for (XALError *e : errs) XALHandleFree(e, XAL_HTYPE_ERROR);
}

// A describe on one thread while another reads the describe handle's list:
// the reader sees the list of one describe or of the next, never one that
// is being freed.
TEST_P(XalDescribeThread, DescribeWhileAnotherThreadReadsTheList) {
    const std::string a = base + "_A", b = base + "_B";
    Make("create table \"" + a + "\" (\"X\" int, \"Y\" int)", "drop table if exists \"" + a + "\"");
    Make("create table \"" + b + "\" (\"X\" int, \"Y\" int, \"Z\" int)", "drop table if exists \"" + b + "\"");
    ASSERT_EQ(Describe(a, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    std::atomic<bool> done{false};
    int wrong = 0;
    std::string first_wrong;
    std::thread reader([&] {
        while (!done) {
            ub4 n = 0;
            XALParam *list = nullptr;
            const sword rc1 = XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &n, nullptr, XAL_ATTR_PARAM_COUNT, nullptr);
            const sword rc2 = XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr);
            if (rc1 == XAL_SUCCESS && rc2 == XAL_SUCCESS && (n == 2 || n == 3) && list) continue;
            if (wrong++ == 0)
                first_wrong = std::to_string(rc1) + "/" + std::to_string(rc2) + " count " + std::to_string(n);
        }
    });
    for (int round = 0; round < 100; round++) {
        const std::string &name = round % 2 ? a : b;
        EXPECT_EQ(Describe(name, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0) << first_wrong;
    EXPECT_EQ(Names(), (std::vector<std::string>{"X", "Y"}));
}

// A describe handle freed on one thread while a describe runs on it on
// another: the free waits for the describe, which ends as a describe (its
// list then goes with the handle) or finds the handle gone; the free
// succeeds and nothing is written into the freed handle.
TEST_P(XalDescribeThread, HandleFreedWhileADescribeRunsOnIt) {
    const std::string t = base + "_H";
    Make("create table \"" + t + "\" (\"X\" int, \"Y\" int)", "drop table if exists \"" + t + "\"");
    int wrong = 0;
    std::string first_wrong;
    for (int round = 0; round < 30; round++) {
        XALDescribe *d = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&d), XAL_HTYPE_DESCRIBE, 0, nullptr), 0);
        std::atomic<bool> begun{false};
        sword described = XAL_ERROR;
        std::thread describer([&] {
            begun = true;
            described = XALDescribeAny(svc, nullptr, const_cast<char *>(t.c_str()), static_cast<ub4>(t.size()), 0,
                                       0, XAL_PTYPE_TABLE, d);
        });
        while (!begun) std::this_thread::yield();
        const sword freed = XALHandleFree(d, XAL_HTYPE_DESCRIBE);
        describer.join();
        if (freed == XAL_SUCCESS && (described == XAL_SUCCESS || described == XAL_INVALID_HANDLE)) continue;
        if (wrong++ == 0) first_wrong = "free " + std::to_string(freed) + ", describe " + std::to_string(described);
    }
    EXPECT_EQ(wrong, 0) << first_wrong;
}

// A list handed out before a describe replaces it, read on another thread
// while the describe runs: the reader gets its elements while the list is
// the handle's, and a refusal once it is gone, never a list being freed.
TEST_P(XalDescribeThread, OldListReadWhileADescribeReplacesIt) {
    const std::string a = base + "_A", b = base + "_B";
    Make("create table \"" + a + "\" (\"X\" int, \"Y\" int)", "drop table if exists \"" + a + "\"");
    Make("create table \"" + b + "\" (\"X\" int, \"Y\" int, \"Z\" int)", "drop table if exists \"" + b + "\"");
    int wrong = 0;
    std::string first_wrong;
    for (int round = 0; round < 50; round++) {
        ASSERT_EQ(Describe(round % 2 ? a : b, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
        XALParam *old = List();
        ASSERT_NE(old, nullptr);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            // Until the list is gone, then once more.
            for (bool gone = false; !gone;) {
                gone = done;
                void *e = nullptr;
                ub1 ptype = 0;
                const sword rc1 = XALParamGet(old, XAL_DTYPE_PARAM, nullptr, &e, 2);
                const sword rc2 = XALAttrGet(old, XAL_DTYPE_PARAM, &ptype, nullptr, XAL_ATTR_PTYPE, nullptr);
                const bool read = rc1 == XAL_SUCCESS && e && rc2 == XAL_SUCCESS && ptype == XAL_PTYPE_TABLE;
                // Gone between the two calls, or before the first.
                const bool ended = rc2 == XAL_INVALID_HANDLE && (rc1 == XAL_INVALID_HANDLE || (rc1 == XAL_SUCCESS && e));
                if (read) continue;
                if (ended) break;
                if (wrong++ == 0)
                    first_wrong = std::to_string(rc1) + "/" + std::to_string(rc2) + " ptype " + std::to_string(ptype);
                break;
            }
        });
        EXPECT_EQ(Describe(round % 2 ? b : a, XAL_PTYPE_TABLE), XAL_SUCCESS) << Error();
        done = true;
        reader.join();
        // The old list is gone with the describe that replaced it.
        void *e = nullptr;
        EXPECT_EQ(XALParamGet(old, XAL_DTYPE_PARAM, nullptr, &e, 1), XAL_INVALID_HANDLE);
    }
    EXPECT_EQ(wrong, 0) << first_wrong;
}

INSTANTIATE_TEST_SUITE_P(Direct, XalDescribeThread, ::testing::Values(XalRoad::Direct), XalRoadName);

}  // namespace

namespace {

// The arguments of a routine of a schema listing: the listing names each
// routine as the catalog stores it, so its arguments are looked up by that
// name and that schema as they are, never folded onto a routine whose name
// differs only in case. The schema is listed by the name the application
// gave (folded to find it) and without one.
TEST_P(XalDescribe, ListedRoutinesTakeTheirOwnArguments) {
    const std::string s = base + "_R";
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    const std::string mixed = base + "_Mixed", upper = base + "_MIXED";
    Admin("create procedure \"" + s + "\".\"" + mixed + "\"(\"A\" int) language sql as 'select 1'");
    Admin("create procedure \"" + s + "\".\"" + upper + "\"(\"X\" text, \"Y\" text) language sql as 'select 1'");
    const std::pair<std::string, std::string> want[] = {{mixed, "A"}, {upper, "X Y"}};
    const std::string given = table + "_r";
    for (const std::string *schema : {&given, static_cast<const std::string *>(nullptr)}) {
        SCOPED_TRACE(schema ? *schema : "(every schema)");
        std::map<std::string, std::string> got;
        ASSERT_NO_FATAL_FAILURE(ListedArguments(schema, {mixed, upper}, &got));
        for (const auto &w : want) EXPECT_EQ(got[w.first], w.second) << w.first;
    }
}

// The server folds an unquoted schema name by its own rules, letters beyond
// ASCII too (here the test server's UPPER is made to fold them, for this
// session, as the server's does): a listed routine's arguments are found
// under the schema name the catalog holds, not under a fold of the given
// name made again on the client.
TEST_P(XalDescribe, ListedRoutinesOfASchemaFoldedBeyondAsciiTakeTheirArguments) {
    const std::string fold = base + "_FOLD", s = base + "_É";
    Make("create schema \"" + fold + "\"", "drop schema if exists \"" + fold + "\" cascade");
    Admin("create function \"" + fold + "\".upper(text) returns text language sql immutable as "
          "'select pg_catalog.upper($1 collate \"und-x-icu\")'");
    Make("create schema \"" + s + "\"", "drop schema if exists \"" + s + "\" cascade");
    Admin("create procedure \"" + s + "\".\"P\"(\"A\" int, \"B\" text) language sql as 'select 1'");
    ASSERT_EQ(Run("set search_path = \"$user\", \"PUBLIC\", \"" + fold + "\", pg_catalog"), XAL_SUCCESS) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), XAL_SUCCESS) << Error();

    const std::string given = table + "_é";
    std::map<std::string, std::string> got;
    ASSERT_NO_FATAL_FAILURE(ListedArguments(&given, {"P"}, &got));
    EXPECT_EQ(got["P"], "A B");
}

}  // namespace
