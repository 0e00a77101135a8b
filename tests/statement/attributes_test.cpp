// Statement, connection and descriptor attributes and the option calls
// behind them, on a connection that is not connected: attribute get/set
// with their lengths, descriptor fields of the four kinds with their record
// checks and count changes, the statement option rules (cursor type,
// concurrency, rowset size, simulated cursors, bookmarks) and the connection
// options that need no server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "convert/typerules.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Calls the attribute and option functions directly and then checks three things: the return code,
// the error record, and the fields of the connection, statement or descriptor that should have
// changed. The shared fixture builds one connection and one statement by hand and frees them in
// reverse order. Tests also write fields such as the status, the current row or a fake result
// themselves, to reach states that would otherwise take a server. The literal tests at the end
// stand apart and make a connection for each case.
struct Rec {
    int32_t number = 0;
    std::string message;
    std::string sqlstate;
};

// Gives the newest error record, at index err_count - 1, or an empty Rec with number 0 when there
// is none. A null message becomes an empty text, because a std::string must not be built from a
// null pointer.
Rec LastRec(const ConnectionClass *c) {
    if (c->err_count <= 0) return {};
    const int i = c->err_count - 1;
    return {c->__error_number[i], c->__error_message[i] ? c->__error_message[i] : "", c->sqlstate[i]};
}
Rec LastRec(const StatementClass *s) {
    if (s->err_count <= 0) return {};
    const int i = s->err_count - 1;
    return {s->__error_number[i], s->__error_message[i] ? s->__error_message[i] : "", s->sqlstate[i]};
}
// Descriptors keep records of their own, so an error from a descriptor call is read from the
// descriptor and not from its statement.
Rec LastRec(const DescriptorClass *d) {
    if (d->err_count <= 0) return {};
    const int i = d->err_count - 1;
    return {d->__error_number[i], d->__error_message[i] ? d->__error_message[i] : "", d->sqlstate[i]};
}

// ODBC passes integer attributes in the pointer argument itself. Going through intptr_t keeps the
// sign, so IntPtr(-1) arrives as -1 at a call that reads the argument as a number.
SQLPOINTER IntPtr(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); }

// A statement allocated on a connection that is not connected.
class AttrTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        // There is no server to learn the version from, so 6.1 is set by hand. This comes before
        // obtype_choose_catalogue, which is handed the connection.
        conn->ob_version_major = 6;
        conn->ob_version_minor = 1;
        obtype_choose_catalogue(conn);
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
    }
    void TearDown() override {
        if (stmt) {
            // Tests leave the statement finished, or with a handmade result on it. Setting it to
            // ready lets the drop below succeed whatever state the test ended in.
            stmt->status = STMT_READY;
            EXPECT_EQ(MY_FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
        }
        // The connection goes last, after the statement that was allocated on it.
        EXPECT_EQ(DBC_Destructor(conn), 1);
    }
    // A result of `rows` rows standing as the statement's current one.
    void GiveResult(int64_t rows) {
        QResultClass *res = QR_Constructor();
        ASSERT_NE(res, nullptr);
        // Just the count is filled in and no tuples stand behind it, so this suits checks on row
        // numbers and on whether a result is there, not reads of values.
        res->num_total_rows = rows;
        // Both pointers name the same object, as for a statement with a single result. The test
        // does not free it; it stays with the statement.
        stmt->result = stmt->curres = res;
        stmt->status = STMT_FINISHED;
    }
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
};

// ---------------------------------------------------------------------------
// Statement attributes.

struct StmtAttrCase {
    const char *name;
    SQLINTEGER attr;
    SQLLEN value;    // what is set (an integer or a pointer's bits)
    bool pointer;    // read back as a pointer
    SQLINTEGER len;  // length reported on reading
};

void PrintTo(const StmtAttrCase &c, std::ostream *os) { *os << c.name; }

class StmtAttrRoundTrip : public AttrTest, public ::testing::WithParamInterface<StmtAttrCase> {};

TEST_P(StmtAttrRoundTrip, SetThenGet) {
    const StmtAttrCase &c = GetParam();
    ASSERT_EQ(MY_SetStmtAttr(stmt, c.attr, IntPtr(c.value), 0), SQL_SUCCESS) << LastRec(stmt).message;
    // A length no call would report, so a getter that leaves it untouched is noticed.
    SQLINTEGER len = -99;
    if (c.pointer) {
        // A pointer attribute is written at the pointer's full width, so it needs a pointer
        // variable and not the four-byte integer used in the other branch.
        void *got = nullptr;
        ASSERT_EQ(MY_GetStmtAttr(stmt, c.attr, &got, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(got, IntPtr(c.value));
    } else {
        int32_t got = -1;
        ASSERT_EQ(MY_GetStmtAttr(stmt, c.attr, &got, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(got, c.value);
    }
    // Pointer attributes report 4 here as well, whatever the platform's pointer size. Descriptor
    // fields differ: for a data pointer they report sizeof(void *).
    EXPECT_EQ(len, c.len);
}

// The addresses, such as 0x1008, are bit patterns to store and compare. No memory stands behind
// them, so a row like this suits an attribute that the two calls do not follow.
INSTANTIATE_TEST_SUITE_P(
    Attributes, StmtAttrRoundTrip,
    ::testing::Values(
        StmtAttrCase{"FETCH_BOOKMARK_PTR", SQL_ATTR_FETCH_BOOKMARK_PTR, 0x1000, true, 4},
        StmtAttrCase{"PARAM_BIND_OFFSET_PTR", SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0x1008, true, 4},
        StmtAttrCase{"PARAM_BIND_TYPE", SQL_ATTR_PARAM_BIND_TYPE, 24, false, 4},
        StmtAttrCase{"PARAM_OPERATION_PTR", SQL_ATTR_PARAM_OPERATION_PTR, 0x1010, true, 4},
        StmtAttrCase{"PARAM_STATUS_PTR", SQL_ATTR_PARAM_STATUS_PTR, 0x1018, true, 4},
        StmtAttrCase{"PARAMS_PROCESSED_PTR", SQL_ATTR_PARAMS_PROCESSED_PTR, 0x1020, true, 4},
        StmtAttrCase{"PARAMSET_SIZE", SQL_ATTR_PARAMSET_SIZE, 7, false, 4},
        StmtAttrCase{"ROW_BIND_OFFSET_PTR", SQL_ATTR_ROW_BIND_OFFSET_PTR, 0x1028, true, 4},
        StmtAttrCase{"ROW_OPERATION_PTR", SQL_ATTR_ROW_OPERATION_PTR, 0x1030, true, 4},
        StmtAttrCase{"ROW_STATUS_PTR", SQL_ATTR_ROW_STATUS_PTR, 0x1038, true, 4},
        StmtAttrCase{"ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, 0x1040, true, 4},
        StmtAttrCase{"ROW_ARRAY_SIZE", SQL_ATTR_ROW_ARRAY_SIZE, 50, false, 4},
        StmtAttrCase{"METADATA_ID", SQL_ATTR_METADATA_ID, 1, false, 0},
        // Passed on to the statement options.
        StmtAttrCase{"QUERY_TIMEOUT", SQL_QUERY_TIMEOUT, 30, false, 4},
        StmtAttrCase{"MAX_ROWS", SQL_MAX_ROWS, 100, false, 4},
        StmtAttrCase{"USE_BOOKMARKS", SQL_USE_BOOKMARKS, 1, false, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AttrTest, StatementAttributesLandInTheirDescriptors) {
    ASSERT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(10), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, IntPtr(3), 0), SQL_SUCCESS);
    // The rowset size belongs to the application row descriptor and the parameter set size to the
    // application parameter descriptor; the statement attributes are another way to the same
    // fields.
    EXPECT_EQ(SC_get_ARDF(stmt)->size_of_rowset, 10u);
    EXPECT_EQ(SC_get_APDF(stmt)->paramset_size, 3u);
    // Array sizes below 1 would leave fetch and execute nothing to work on.
    for (SQLINTEGER attr : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_PARAMSET_SIZE}) {
        EXPECT_EQ(MY_SetStmtAttr(stmt, attr, IntPtr(0), 0), SQL_ERROR);
        EXPECT_EQ(LastRec(stmt).sqlstate, "HY024");
    }
    // A refused size leaves the former 10 and 3 in force, so the value must be checked before it
    // is stored.
    EXPECT_EQ(SC_get_ARDF(stmt)->size_of_rowset, 10u);
    EXPECT_EQ(SC_get_APDF(stmt)->paramset_size, 3u);
}

TEST_F(AttrTest, UnsupportedStatementAttributes) {
    // The two implementation descriptors are in this list because they cannot be replaced. They
    // can be read, which is why the loop over the getter below leaves them out.
    for (SQLINTEGER attr : {SQL_ATTR_CURSOR_SENSITIVITY, SQL_ATTR_ENABLE_AUTO_IPD, SQL_ATTR_AUTO_IPD,
                            SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC}) {
        SCOPED_TRACE(attr);
        EXPECT_EQ(MY_SetStmtAttr(stmt, attr, IntPtr(1), 0), SQL_ERROR);
        const Rec r = LastRec(stmt);
        // The record keeps the number 28 with the neutral state 00000. The real state is worked
        // out from the number when it is asked for, which the last check of this test does for
        // HY092.
        EXPECT_EQ(r.number, 28);
        EXPECT_EQ(r.message, "Unsupported statement option (Set)");
        EXPECT_EQ(r.sqlstate, "00000");  // read back as HY092 from the number
    }
    for (SQLINTEGER attr : {SQL_ATTR_ENABLE_AUTO_IPD, SQL_ATTR_AUTO_IPD}) {
        int32_t v = 0;
        EXPECT_EQ(MY_GetStmtAttr(stmt, attr, &v, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(LastRec(stmt).message, "Unsupported statement option (Get)");
    }
    EXPECT_STREQ(OB_derived_sqlstate(SQL_HANDLE_STMT, 28, false), "HY092");
}

// Scrollability is tied to options.cursor_type. Setting 1 turns a forward-only cursor into a
// static one and leaves a keyset cursor alone, setting 0 makes it forward-only, and reading gives
// 0 for forward-only and 1 for a keyset cursor. A value such as 2 is refused with HY024.
TEST_F(AttrTest, CursorScrollable) {
    int32_t v = -1;
    ASSERT_EQ(MY_GetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, IntPtr(2), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).number, 20);
    EXPECT_EQ(LastRec(stmt).sqlstate, "HY024");
    EXPECT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, IntPtr(1), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_STATIC);
    // Already scrollable: a keyset cursor stays one.
    stmt->options.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
    EXPECT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, IntPtr(1), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_KEYSET_DRIVEN);
    ASSERT_EQ(MY_GetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(MY_SetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, IntPtr(0), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_FORWARD_ONLY);
}

TEST_F(AttrTest, AppDescriptorsAttachAndRestore) {
    HDESC d = nullptr;
    // A descriptor allocated by the application has no kind yet; its desc_type is 0, and attaching
    // it as either row or parameter descriptor must leave it so.
    ASSERT_EQ(MY_AllocDesc(conn, &d), SQL_SUCCESS);
    for (SQLINTEGER attr : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
        SCOPED_TRACE(attr);
        ASSERT_EQ(MY_SetStmtAttr(stmt, attr, d, 0), SQL_SUCCESS);
        void *got = nullptr;
        ASSERT_EQ(MY_GetStmtAttr(stmt, attr, &got, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, d);
        EXPECT_EQ(static_cast<DescriptorClass *>(d)->desc_type, 0u);  // kind untouched
        // A null handle detaches the application's descriptor and puts the statement's built-in
        // one back.
        ASSERT_EQ(MY_SetStmtAttr(stmt, attr, nullptr, 0), SQL_SUCCESS);
    }
    // The built-in descriptors are members of the statement, so after the restore ard and apd must
    // point inside the statement again.
    EXPECT_EQ(stmt->ard, &stmt->ardi);
    EXPECT_EQ(stmt->apd, &stmt->apdi);
    void *ird = nullptr, *ipd = nullptr;
    ASSERT_EQ(MY_GetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(MY_GetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(ird, &stmt->irdi);
    EXPECT_EQ(ipd, &stmt->ipdi);
    // Freed after it was detached from both places, so the statement holds no pointer to it when
    // it goes.
    EXPECT_EQ(MY_FreeDesc(d), SQL_SUCCESS);
}

// The getters are given null buffers too, so the handle has to be checked before anything is
// written.
TEST_F(AttrTest, NullHandles) {
    EXPECT_EQ(MY_SetStmtAttr(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(1), 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetStmtAttr(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_SetConnectAttr(nullptr, SQL_AUTOCOMMIT, IntPtr(1), 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetConnectAttr(nullptr, SQL_AUTOCOMMIT, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_SetDescField(nullptr, 1, SQL_DESC_COUNT, IntPtr(1), 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetDescField(nullptr, 1, SQL_DESC_COUNT, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_SetStmtOption(nullptr, SQL_MAX_ROWS, 1), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetStmtOption(nullptr, SQL_MAX_ROWS, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_SetConnectOption(nullptr, SQL_AUTOCOMMIT, 1), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetConnectOption(nullptr, SQL_AUTOCOMMIT, nullptr), SQL_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Descriptor fields.

TEST_F(AttrTest, ArdCountShrinkResetsTheRecordsAbove) {
    DescriptorClass *ard = stmt->ard;
    ARDFields *o = SC_get_ARDF(stmt);
    char bufs[5][8];
    // The count is a header field, so the record number 0 plays no part. Setting it to 5 makes
    // records 1 to 5, kept at indexes 0 to 4 of bindings.
    ASSERT_EQ(MY_SetDescField(ard, 0, SQL_DESC_COUNT, IntPtr(5), 0), SQL_SUCCESS);
    EXPECT_EQ(o->bindallocated, 5);
    for (int i = 1; i <= 5; i++)
        ASSERT_EQ(MY_SetDescField(ard, (SQLSMALLINT)i, SQL_DESC_DATA_PTR, bufs[i - 1], 0), SQL_SUCCESS);
    // A record's own conversion buffer goes with its reset.
    o->bindings[4].ttlbuf = static_cast<char *>(malloc(16));
    // The buffer is placed on record 5, which the shrink to 2 resets. It comes from malloc so that
    // the reset can release it with free.
    o->bindings[4].ttlbuflen = 16;

    ASSERT_EQ(MY_SetDescField(ard, 0, SQL_DESC_COUNT, IntPtr(2), 0), SQL_SUCCESS);
    EXPECT_EQ(o->bindallocated, 2);
    EXPECT_EQ(o->bindings[0].buffer, bufs[0]);
    EXPECT_EQ(o->bindings[1].buffer, bufs[1]);
    // Indexes 2 to 4 are beyond the new count of 2 but are still read, so the shrink must reset
    // the records in place and leave the array standing. Growing again later then finds clean
    // records, not old addresses.
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(o->bindings[i].buffer, nullptr) << i;
        EXPECT_EQ(o->bindings[i].ttlbuf, nullptr) << i;
        EXPECT_EQ(o->bindings[i].returntype, SQL_C_DEFAULT) << i;
    }
    int16_t count = -1;
    SQLINTEGER len = 0;
    ASSERT_EQ(MY_GetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    // The count is a 16-bit field, so the reported length is 2 and the variable read into is an
    // int16_t.
    EXPECT_EQ(len, 2);

    ASSERT_EQ(MY_SetDescField(ard, 0, SQL_DESC_COUNT, IntPtr(0), 0), SQL_SUCCESS);
    // A count of 0 goes further than a shrink: the array itself is given up, and both sizes return
    // to 0.
    EXPECT_EQ(o->bindings, nullptr);
    EXPECT_EQ(o->allocated, 0);
    EXPECT_EQ(o->bindallocated, 0);
    // A negative count is refused with the state for a bad descriptor index, not taken as 0.
    EXPECT_EQ(MY_SetDescField(ard, 0, SQL_DESC_COUNT, IntPtr(-1), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).sqlstate, "07009");
}

TEST_F(AttrTest, ApdCountShrinkAndGrowWithinTheArray) {
    DescriptorClass *apd = stmt->apd;
    APDFields *o = SC_get_APDF(stmt);
    ASSERT_EQ(MY_SetDescField(apd, 0, SQL_DESC_COUNT, IntPtr(3), 0), SQL_SUCCESS);
    // Here allocated and bindallocated move together, 3 and 3, then 1 and 1 after the shrink.
    EXPECT_EQ(o->allocated, 3);
    EXPECT_EQ(o->bindallocated, 3);
    char b[4];
    ASSERT_EQ(MY_SetDescField(apd, 3, SQL_DESC_DATA_PTR, b, 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetDescField(apd, 0, SQL_DESC_COUNT, IntPtr(1), 0), SQL_SUCCESS);
    EXPECT_EQ(o->allocated, 1);
    EXPECT_EQ(o->bindallocated, 1);
    ASSERT_EQ(MY_SetDescField(apd, 0, SQL_DESC_COUNT, IntPtr(0), 0), SQL_SUCCESS);
    // As with the row descriptor, a count of 0 drops the whole array.
    EXPECT_EQ(o->parameters, nullptr);
}

// Record numbers out of range when reading: 100 one past the last record,
// -1 further away, with the kind's message recorded either way.
struct RecordRangeCase {
    const char *name;
    // The descriptor's kind, named by the statement attribute that selects it.
    uint32_t kind;
    int16_t records;  // records made before reading
    const char *message;
};

void PrintTo(const RecordRangeCase &c, std::ostream *os) { *os << c.name; }

class RecordRange : public AttrTest, public ::testing::WithParamInterface<RecordRangeCase> {};

TEST_P(RecordRange, OnePastGivesNoDataFurtherAnError) {
    const RecordRangeCase &c = GetParam();
    DescriptorClass *d = nullptr;
    switch (c.kind) {
        case SQL_ATTR_APP_ROW_DESC: d = stmt->ard; break;
        case SQL_ATTR_APP_PARAM_DESC: d = stmt->apd; break;
        case SQL_ATTR_IMP_ROW_DESC: d = stmt->ird; break;
        default: d = stmt->ipd; break;
    }
    // The row descriptor of a result is normally filled from a described query, and its count
    // cannot be had through the descriptor call here, so the records are built by hand.
    if (c.kind == SQL_ATTR_IMP_ROW_DESC) {
        d->irdopts.nfields = c.records;
        // calloc leaves the unused slots null, and room for a full step is taken, not just for the
        // records the case needs. Array and records come from the C heap and are not freed in this
        // test.
        d->irdopts.fi = static_cast<FIELD_INFO **>(calloc(FI_ALLOC_STEP, sizeof(FIELD_INFO *)));
        for (int i = 0; i < c.records; i++)
            d->irdopts.fi[i] = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
        // Column 1 gets a negative datetime code and a precision, so that the precision field read
        // below has something to answer from.
        d->irdopts.fi[0]->d_i_code = -1;
        d->irdopts.fi[0]->i_precision = 6;
    } else {
        ASSERT_EQ(MY_SetDescField(d, 0, SQL_DESC_COUNT, IntPtr(c.records), 0), SQL_SUCCESS);
    }
    const SQLSMALLINT field = SQL_DESC_DATETIME_INTERVAL_PRECISION;
    int32_t v = -1;
    EXPECT_EQ(MY_GetDescField(d, 1, field, &v, 0, nullptr), SQL_SUCCESS);
    // With 2 records, record 1 can be read, record 3 gives SQL_NO_DATA, and record 4 gives
    // SQL_ERROR. A program that counts upwards can thus stop at the first SQL_NO_DATA.
    EXPECT_EQ(MY_GetDescField(d, (SQLSMALLINT)(c.records + 1), field, &v, 0, nullptr), SQL_NO_DATA);
    // The record is checked after SQL_NO_DATA as well: that answer is not an error, yet it still
    // leaves a message with state 07009.
    Rec r = LastRec(d);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.sqlstate, "07009");
    EXPECT_EQ(MY_GetDescField(d, (SQLSMALLINT)(c.records + 2), field, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(LastRec(d).message, c.message);
    // Header fields need no record number.
    int16_t alloc_type = 0;
    SQLINTEGER len = 0;
    // 99 is far out of range, so success shows that header fields are answered before the record
    // number is checked.
    EXPECT_EQ(MY_GetDescField(d, 99, SQL_DESC_ALLOC_TYPE, &alloc_type, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(alloc_type, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(len, 2);
}

// The two row kinds speak of a column number and the two parameter kinds of a parameter number;
// the range rule itself is the same for all four.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordRange,
    ::testing::Values(RecordRangeCase{"Ard", SQL_ATTR_APP_ROW_DESC, 2, "invalid column number"},
                      RecordRangeCase{"Apd", SQL_ATTR_APP_PARAM_DESC, 2, "bad parameter number"},
                      RecordRangeCase{"Ird", SQL_ATTR_IMP_ROW_DESC, 2, "invalid column number"},
                      RecordRangeCase{"Ipd", SQL_ATTR_IMP_PARAM_DESC, 2, "bad parameter number"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AttrTest, ArdBookmarkRecord) {
    DescriptorClass *ard = stmt->ard;
    char buf[8];
    SQLLEN used = 0, other = 0;
    // Record 0 of the row descriptor is the bookmark. It is kept in a place of its own and not in
    // the bindings array, as the check on bookmark->buffer shows.
    ASSERT_EQ(MY_SetDescField(ard, 0, SQL_DESC_DATA_PTR, buf, 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetDescField(ard, 0, SQL_DESC_OCTET_LENGTH_PTR, &used, 0), SQL_SUCCESS);
    // Length and indicator share one address in this library, so the indicator call succeeds when
    // it names the address already set and fails for another one. The octet length pointer must
    // therefore be set first.
    EXPECT_EQ(MY_SetDescField(ard, 0, SQL_DESC_INDICATOR_PTR, &used, 0), SQL_SUCCESS);
    EXPECT_EQ(MY_SetDescField(ard, 0, SQL_DESC_INDICATOR_PTR, &other, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).message, "INDICATOR != OCTET_LENGTH_PTR");
    EXPECT_EQ(LastRec(ard).sqlstate, "HY000");
    // The bookmark record takes a few fields only. A length is not one of them, and the refusal
    // speaks of the column number, not of the field.
    EXPECT_EQ(MY_SetDescField(ard, 0, SQL_DESC_LENGTH, IntPtr(4), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).message, "invalid column number");
    EXPECT_EQ(SC_get_ARDF(stmt)->bookmark->buffer, buf);
    void *p = nullptr;
    ASSERT_EQ(MY_GetDescField(ard, 0, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, buf);
    // Reading the indicator gives the octet length pointer, since one address serves for both.
    ASSERT_EQ(MY_GetDescField(ard, 0, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, &used);

    // The parameter bookmark refuses a mismatch with its own SQLSTATE.
    DescriptorClass *apd = stmt->apd;
    ASSERT_EQ(MY_SetDescField(apd, 0, SQL_DESC_OCTET_LENGTH_PTR, &used, 0), SQL_SUCCESS);
    EXPECT_EQ(MY_SetDescField(apd, 0, SQL_DESC_INDICATOR_PTR, &other, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(apd).sqlstate, "07009");
}

TEST_F(AttrTest, ArdTypesAndRecordChecks) {
    DescriptorClass *ard = stmt->ard;
    // Setting a type makes the record exist.
    ASSERT_EQ(MY_SetDescField(ard, 3, SQL_DESC_CONCISE_TYPE, IntPtr(SQL_TYPE_TIMESTAMP), 0), SQL_SUCCESS);
    ARDFields *o = SC_get_ARDF(stmt);
    // Giving record 3 a type also brings records 1 and 2 into being. The checks further down use
    // them without making them first.
    ASSERT_EQ(o->bindallocated, 3);
    EXPECT_EQ(o->bindings[2].d_i_code, SQL_CODE_TIMESTAMP);
    // A concise type sets the C type too, to the default that the library's own rule gives for
    // this connection.
    EXPECT_EQ(o->bindings[2].returntype, sqltype_to_default_ctype(conn, SQL_TYPE_TIMESTAMP));
    int16_t v = 0;
    SQLINTEGER len = 0;
    // The concise timestamp type is split on reading: the verbose type is SQL_DATETIME, and the
    // part that tells a timestamp from a date or a time is the interval code.
    ASSERT_EQ(MY_GetDescField(ard, 3, SQL_DESC_TYPE, &v, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(v, SQL_DATETIME);
    EXPECT_EQ(len, 2);
    ASSERT_EQ(MY_GetDescField(ard, 3, SQL_DESC_DATETIME_INTERVAL_CODE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, SQL_CODE_TIMESTAMP);
    // Verbose type, then the code: the concise type follows.
    ASSERT_EQ(MY_SetDescField(ard, 2, SQL_DESC_TYPE, IntPtr(SQL_DATETIME), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetDescField(ard, 2, SQL_DESC_DATETIME_INTERVAL_CODE, IntPtr(SQL_CODE_TIMESTAMP), 0),
              SQL_SUCCESS);
    EXPECT_EQ(o->bindings[1].SQLType, SQL_TYPE_TIMESTAMP);
    // Integers are four bytes, pointers as wide as the platform's.
    ASSERT_EQ(MY_SetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, IntPtr(64), 0), SQL_SUCCESS);
    int32_t i = 0;
    ASSERT_EQ(MY_GetDescField(ard, 1, SQL_DESC_LENGTH, &i, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(i, 64);
    EXPECT_EQ(len, 4);
    // The variable starts out non-null, so reading null proves that the call wrote to it.
    void *p = &i;
    ASSERT_EQ(MY_GetDescField(ard, 1, SQL_DESC_DATA_PTR, &p, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(void *)));

    // A negative record number has an error number of its own, 13, while a number past the last
    // record is reported with state 07009.
    EXPECT_EQ(MY_SetDescField(ard, -1, SQL_DESC_DATA_PTR, &i, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).number, 13);
    // The descriptor has 3 records. Unlike a type, a data pointer does not make record 4 exist, so
    // a caller has to set the count or a type first.
    EXPECT_EQ(MY_SetDescField(ard, 4, SQL_DESC_DATA_PTR, &i, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).sqlstate, "07009");
    // A name is a field of the implementation descriptors, so an application descriptor refuses it
    // as unknown.
    EXPECT_EQ(MY_SetDescField(ard, 1, SQL_DESC_NAME, IntPtr(0), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).message, "invalid descriptor identifier");
    EXPECT_EQ(LastRec(ard).sqlstate, "HY091");
    EXPECT_EQ(MY_SetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, IntPtr(0), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ard).sqlstate, "HY024");
}

TEST_F(AttrTest, ApdKeepsItsOwnUnknownFieldTexts) {
    DescriptorClass *apd = stmt->apd;
    // A type set on the parameter descriptor goes into both the C type and the SQL type of the
    // record.
    ASSERT_EQ(MY_SetDescField(apd, 1, SQL_DESC_TYPE, IntPtr(SQL_INTEGER), 0), SQL_SUCCESS);
    EXPECT_EQ(SC_get_APDF(stmt)->parameters[0].CType, SQL_INTEGER);
    EXPECT_EQ(SC_get_APDF(stmt)->parameters[0].SQLType, SQL_INTEGER);
    EXPECT_EQ(MY_SetDescField(apd, 1, SQL_DESC_NAME, IntPtr(0), 0), SQL_ERROR);
    // The setter's and the getter's texts differ and are compared letter for letter, so a change
    // of spelling in the library has to be made here too.
    EXPECT_EQ(LastRec(apd).message, "invaid descriptor identifier");
    int32_t v = 0;
    EXPECT_EQ(MY_GetDescField(apd, 1, SQL_DESC_NAME, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(LastRec(apd).message, "invalid descriptor identifer");
    EXPECT_EQ(LastRec(apd).sqlstate, "HY091");
}

TEST_F(AttrTest, IrdFields) {
    DescriptorClass *ird = stmt->ird;
    uint16_t status[4];
    uint32_t fetched = 0;
    // The status array and the row counter belong to the application, which is why these two can
    // be set on a descriptor that is otherwise filled by the library.
    ASSERT_EQ(MY_SetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &fetched, 0), SQL_SUCCESS);
    // A data pointer belongs to the row descriptor of the application and is refused here as an
    // unknown field.
    EXPECT_EQ(MY_SetDescField(ird, 1, SQL_DESC_DATA_PTR, status, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ird).message, "invalid descriptor identifier");
    EXPECT_EQ(LastRec(ird).sqlstate, "HY091");
    void *p = nullptr;
    ASSERT_EQ(MY_GetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, &fetched);
    // The fields that come from the column attributes are the statement's
    // column attributes: a statement that nothing describes has none, and
    // its refusal is copied onto the descriptor.
    ird->irdopts.nfields = 1;
    ird->irdopts.fi = static_cast<FIELD_INFO **>(calloc(FI_ALLOC_STEP, sizeof(FIELD_INFO *)));
    ird->irdopts.fi[0] = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
    // -1 stands in the record so that the last check can show how a negative code is read.
    ird->irdopts.fi[0]->d_i_code = -1;
    for (SQLSMALLINT f : {SQL_DESC_CONCISE_TYPE, SQL_DESC_NAME, SQL_DESC_COUNT}) {
        int32_t v = 0;
        EXPECT_EQ(MY_GetDescField(ird, 1, f, &v, 0, nullptr), SQL_ERROR);
        // The same refusal comes for the three fields, the column count included, so the handmade
        // record is not enough to answer them.
        EXPECT_EQ(LastRec(ird).number, 45010);
        EXPECT_EQ(LastRec(ird).message, "Can't get column attributes: no result found.");
        EXPECT_EQ(LastRec(ird).sqlstate, "HY010");
    }
    int16_t code = 9;
    // This field is taken from the record itself and needs no described statement, so it succeeds
    // where the others fail. The variable starts at 9 to show that the 0 was written.
    ASSERT_EQ(MY_GetDescField(ird, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, 0);  // negative reads as 0
}

TEST_F(AttrTest, IpdFields) {
    DescriptorClass *ipd = stmt->ipd;
    IPDFields *o = SC_get_IPDF(stmt);
    // A type makes the record, and the server type follows it.
    ASSERT_EQ(MY_SetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE, IntPtr(SQL_INTEGER), 0), SQL_SUCCESS);
    // Setting the type of record 2 makes record 1 as well, so the count becomes 2.
    ASSERT_EQ(o->count, 2);
    // 23 is the server's int4, the type that follows from SQL_INTEGER.
    EXPECT_EQ(OidValue(o->parameters[1].OBType), 23u);
    char name[16];
    SQLINTEGER len = 0;
    ASSERT_EQ(MY_GetDescField(ipd, 2, SQL_DESC_TYPE_NAME, name, sizeof name, &len), SQL_SUCCESS);
    EXPECT_GT(len, 0);
    // The reported length leaves out the ending zero byte.
    EXPECT_EQ((size_t)len, strlen(name));
    // After a reset the record has no identifier width: the type still finds its server type.
    ASSERT_EQ(MY_SetDescField(ipd, 1, SQL_DESC_TYPE, IntPtr(SQL_NUMERIC), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetDescField(ipd, 1, SQL_DESC_CONCISE_TYPE, IntPtr(SQL_NUMERIC), 0), SQL_SUCCESS);
    // 1700 is the server's numeric type.
    EXPECT_EQ(OidValue(o->parameters[0].OBType), 1700u);
    int16_t prec = 0;
    ASSERT_EQ(MY_GetDescField(ipd, 1, SQL_DESC_PRECISION, &prec, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(prec, 38);  // from the type when none was set

    const std::string longname(70, 'n');
    ASSERT_EQ(MY_SetDescField(ipd, 1, SQL_DESC_NAME, (SQLPOINTER)longname.c_str(), SQL_NTS), SQL_SUCCESS);
    // Of the 70 letters 63 are kept. The longer name is cut without an error, as the call above
    // still returns plain success.
    EXPECT_EQ(std::string(o->parameters[0].bindname), std::string(63, 'n'));
    // An explicit length of 3 takes just abc out of abcdef; the next read shows this by reporting
    // a length of 3.
    ASSERT_EQ(MY_SetDescField(ipd, 1, SQL_DESC_NAME, (SQLPOINTER) "abcdef", 3), SQL_SUCCESS);
    char small[3] = {'x', 'x', 'x'};
    // Three bytes hold two letters and the ending zero, so the text is cut to ab. The length still
    // reports the whole 3, which tells the caller how large the buffer must be.
    EXPECT_EQ(MY_GetDescField(ipd, 1, SQL_DESC_NAME, small, sizeof small, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(LastRec(ipd).sqlstate, "01004");

    // A parameter can be declared unnamed, which is value 1. The value 0 would claim a name
    // without giving one, so it is refused.
    EXPECT_EQ(MY_SetDescField(ipd, 0, SQL_DESC_UNNAMED, IntPtr(1), 0), SQL_SUCCESS);
    EXPECT_EQ(MY_SetDescField(ipd, 0, SQL_DESC_UNNAMED, IntPtr(0), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ipd).sqlstate, "HY092");
    // The parameter descriptor of the implementation has no bookmark, so record 0 is a bad number
    // for a record field, while header fields accept it.
    EXPECT_EQ(MY_SetDescField(ipd, 0, SQL_DESC_PRECISION, IntPtr(5), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ipd).message, "bad parameter number");
    EXPECT_EQ(MY_SetDescField(ipd, 1, SQL_DESC_INDICATOR_PTR, IntPtr(0), 0), SQL_ERROR);
    EXPECT_EQ(LastRec(ipd).sqlstate, "HY091");

    ASSERT_EQ(MY_SetDescField(ipd, 0, SQL_DESC_COUNT, IntPtr(0), 0), SQL_SUCCESS);
    EXPECT_EQ(o->count, 0);
    EXPECT_EQ(o->parameters, nullptr);
}

TEST_F(AttrTest, DescriptorWithoutAKind) {
    HDESC d = nullptr;
    ASSERT_EQ(MY_AllocDesc(conn, &d), SQL_SUCCESS);
    // A descriptor that was never attached to a statement has no kind, and the two calls answer
    // this differently: setting reports an invalid handle, reading reports an error and leaves a
    // record.
    EXPECT_EQ(MY_SetDescField(d, 1, SQL_DESC_COUNT, IntPtr(1), 0), SQL_INVALID_HANDLE);
    int16_t v = 0;
    EXPECT_EQ(MY_GetDescField(d, 1, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(LastRec(static_cast<DescriptorClass *>(d)).message, "Invalid descriptor field identifier");
    EXPECT_EQ(LastRec(static_cast<DescriptorClass *>(d)).sqlstate, "HY091");
    EXPECT_EQ(MY_FreeDesc(d), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Statement options.

struct CursorRuleCase {
    const char *name;
    // Copied into connInfo.drivers.lie. When it is set, requested values are kept and reported as
    // granted.
    char lie;
    signed char updatable;
    SQLUSMALLINT option;  // SQL_CURSOR_TYPE or SQL_CONCURRENCY
    SQLULEN requested;
    // Expected in options, in options_orig, and in the answer of the getter.
    int32_t stored;
    RETCODE rc;
};

void PrintTo(const CursorRuleCase &c, std::ostream *os) { *os << c.name; }

class CursorRules : public AttrTest, public ::testing::WithParamInterface<CursorRuleCase> {};

// A request the connection cannot honour is replaced by the nearest value it offers, and the call
// says so with state 01S02 instead of failing. The caller can then read the option back to learn
// what it got.
TEST_P(CursorRules, StoredValueAndAnswer) {
    const CursorRuleCase &c = GetParam();
    // Both settings are read when the option is set, so they have to be in place before the call.
    conn->connInfo.drivers.lie = c.lie;
    conn->connInfo.updatable_cursors = c.updatable;
    EXPECT_EQ(MY_SetStmtOption(stmt, c.option, c.requested), c.rc);
    const int32_t got = c.option == SQL_CURSOR_TYPE ? stmt->options.cursor_type
                                                    : stmt->options.scroll_concurrency;
    const int32_t orig = c.option == SQL_CURSOR_TYPE ? stmt->options_orig.cursor_type
                                                     : stmt->options_orig.scroll_concurrency;
    EXPECT_EQ(got, c.stored);
    // The two copies must agree: one rules the statement now, the other holds what was asked for
    // beyond the current execution.
    EXPECT_EQ(orig, c.stored);
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(LastRec(stmt).number, 1902);
        EXPECT_EQ(LastRec(stmt).message, "Requested value changed.");
        EXPECT_EQ(LastRec(stmt).sqlstate, "01S02");
    } else {
        // A value that was kept must leave no record behind.
        EXPECT_EQ(stmt->err_count, 0);
    }
    uint32_t read = 99;
    ASSERT_EQ(MY_GetStmtOption(stmt, c.option, &read), SQL_SUCCESS);
    EXPECT_EQ(read, (uint32_t)c.stored);
}

// The numbers are ODBC's: cursor types are 0 forward-only, 1 keyset, 2 dynamic, 3 static;
// concurrencies are 1 read-only, 2 lock, 3 row version. A keyset request with both flags at 0 is
// stored as 3 with a notice, and with updatable cursors it stays 1. A dynamic request falls to 0
// even with updatable cursors.
INSTANTIATE_TEST_SUITE_P(
    Options, CursorRules,
    ::testing::Values(
        CursorRuleCase{"KeysetKeptWhenLying", 1, 0, SQL_CURSOR_TYPE, 1, 1, SQL_SUCCESS},
        CursorRuleCase{"KeysetBecomesStatic", 0, 0, SQL_CURSOR_TYPE, 1, 3, SQL_SUCCESS_WITH_INFO},
        CursorRuleCase{"KeysetKeptWhenUpdatable", 0, 1, SQL_CURSOR_TYPE, 1, 1, SQL_SUCCESS},
        CursorRuleCase{"StaticKept", 0, 0, SQL_CURSOR_TYPE, 3, 3, SQL_SUCCESS},
        CursorRuleCase{"DynamicBecomesForwardOnly", 0, 1, SQL_CURSOR_TYPE, 2, 0,
                       SQL_SUCCESS_WITH_INFO},
        CursorRuleCase{"LockKeptWhenLying", 1, 0, SQL_CONCURRENCY, 2, 2, SQL_SUCCESS},
        CursorRuleCase{"LockBecomesReadOnly", 0, 0, SQL_CONCURRENCY, 2, 1, SQL_SUCCESS_WITH_INFO},
        CursorRuleCase{"ReadOnlyKept", 0, 0, SQL_CONCURRENCY, 1, 1, SQL_SUCCESS},
        CursorRuleCase{"RowVersionKeptWhenUpdatable", 0, 1, SQL_CONCURRENCY, 3, 3, SQL_SUCCESS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AttrTest, CursorOptionsRefusedWithAnOpenResult) {
    // A result of zero rows is enough: what counts is that a result stands on the statement, not
    // that it has rows.
    GiveResult(0);
    for (SQLUSMALLINT option : {SQL_CURSOR_TYPE, SQL_CONCURRENCY}) {
        // 3 is a valid value for both options, static and row version, so the refusal can come
        // only from the open cursor.
        EXPECT_EQ(MY_SetStmtOption(stmt, option, 3), SQL_ERROR);
        EXPECT_EQ(LastRec(stmt).number, 7005);
        EXPECT_EQ(LastRec(stmt).message, "The attr can't be changed because the cursor is open.");
        EXPECT_EQ(LastRec(stmt).sqlstate, "07005");
    }
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_FORWARD_ONLY);
    // The keyset size waits for the next execution.
    EXPECT_EQ(MY_SetStmtOption(stmt, SQL_KEYSET_SIZE, 10), SQL_SUCCESS_WITH_INFO);
    // The value in force stays 0, and 10 goes to options_orig alone; the notice tells the caller
    // that the change is not effective yet.
    EXPECT_EQ(stmt->options.keyset_size, 0);
    EXPECT_EQ(stmt->options_orig.keyset_size, 10);
}

TEST_F(AttrTest, RowsetSize) {
    // Here 0 is raised to 1 with a notice, while the newer SQL_ATTR_ROW_ARRAY_SIZE refuses 0
    // outright. The two sizes are also kept in separate fields of the descriptor.
    EXPECT_EQ(MY_SetStmtOption(stmt, SQL_ROWSET_SIZE, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SC_get_ARDF(stmt)->size_of_rowset_odbc2, 1u);
    EXPECT_EQ(LastRec(stmt).sqlstate, "01S02");
    ASSERT_EQ(MY_SetStmtOption(stmt, SQL_ROWSET_SIZE, 20), SQL_SUCCESS);
    // After rows were fetched the size in force is saved once.
    stmt->last_fetch_count = 5;
    ASSERT_EQ(MY_SetStmtOption(stmt, SQL_ROWSET_SIZE, 30), SQL_SUCCESS);
    EXPECT_EQ(stmt->save_rowset_size, 20);
    ASSERT_EQ(MY_SetStmtOption(stmt, SQL_ROWSET_SIZE, 40), SQL_SUCCESS);
    // Still 20, not 30: the first change after the fetch saved the size those rows were fetched
    // with, and later changes must not overwrite it.
    EXPECT_EQ(stmt->save_rowset_size, 20);
    EXPECT_EQ(SC_get_ARDF(stmt)->size_of_rowset_odbc2, 40u);
}

TEST_F(AttrTest, SimulatedCursorAndRefusedOptions) {
    // 2 is the highest value the statement accepts; 3 is refused.
    EXPECT_EQ(MY_SetStmtOption(stmt, SQL_SIMULATE_CURSOR, 2), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.simulate_cursor, 2);
    EXPECT_EQ(MY_SetStmtOption(stmt, SQL_SIMULATE_CURSOR, 3), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).number, 45800);
    EXPECT_EQ(LastRec(stmt).sqlstate, "HYC00");
    // On the connection's defaults it is always refused.
    EXPECT_EQ(set_statement_option(conn, nullptr, SQL_SIMULATE_CURSOR, 0), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).message,
              "Simulated positioned update/delete not supported.  Use the cursor library.");
    // Two ways to be refused: 1228 has its own error number with state HY092, while 999 ends in
    // the general text for unknown options.
    EXPECT_EQ(MY_SetStmtOption(stmt, 1228, 1), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).number, 45092);
    EXPECT_EQ(LastRec(stmt).sqlstate, "HY092");
    EXPECT_EQ(MY_SetStmtOption(stmt, 999, 1), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).message, "Unknown statement option (Set)");
    uint32_t v = 0;
    EXPECT_EQ(MY_GetStmtOption(stmt, 999, &v), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).message, "Unknown statement option (Get)");
    EXPECT_EQ(LastRec(stmt).sqlstate, "HYC00");
}

TEST_F(AttrTest, QueryTimeoutSurvivesRecycling) {
    ASSERT_EQ(MY_SetStmtOption(stmt, SQL_QUERY_TIMEOUT, 12), SQL_SUCCESS);
    // Marked as finished so that recycling has an executed statement to clear, although nothing
    // was run.
    stmt->status = STMT_FINISHED;
    // Recycling prepares the statement for its next use, and the application's timeout must
    // outlive that; otherwise it would hold for the first execution alone.
    ASSERT_TRUE(STMT_recycle_statement(stmt));
    EXPECT_EQ(stmt->options.query_timeout, 12u);
}

TEST_F(AttrTest, BookmarkOfTheCurrentRow) {
    uint32_t v = 0;
    // Neither bookmarks nor a result are there yet. The bookmark request fails with 45011, the row
    // number with 15 for the missing result, so the two options do not share their first check.
    EXPECT_EQ(MY_GetStmtOption(stmt, SQL_GET_BOOKMARK, &v), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).number, 45011);
    EXPECT_EQ(MY_GetStmtOption(stmt, SQL_ROW_NUMBER, &v), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).number, 15);
    EXPECT_EQ(LastRec(stmt).message, "The cursor has no result.");
    GiveResult(3);
    stmt->options.cursor_type = SQL_CURSOR_STATIC;
    stmt->options.use_bookmarks = 1;
    // currTuple counts from 0, so 3 is one past the last of the three rows.
    stmt->currTuple = 3;
    EXPECT_EQ(MY_GetStmtOption(stmt, SQL_GET_BOOKMARK, &v), SQL_ERROR);
    EXPECT_EQ(LastRec(stmt).message, "Not positioned on a valid row.");
    EXPECT_EQ(LastRec(stmt).sqlstate, "07005");
    stmt->currTuple = 1;
    ASSERT_EQ(MY_GetStmtOption(stmt, SQL_GET_BOOKMARK, &v), SQL_SUCCESS);
    // The bookmark is the row's number counted from 1: currTuple 1 gives 2.
    EXPECT_EQ(v, 2u);
    // A forward-only cursor needs a current row with fields.
    stmt->options.cursor_type = SQL_CURSOR_FORWARD_ONLY;
    // The fake result has a count but no rows behind it, so this cursor type finds nothing to
    // stand on.
    EXPECT_EQ(MY_GetStmtOption(stmt, SQL_ROW_NUMBER, &v), SQL_ERROR);
}

// ---------------------------------------------------------------------------
// Connection options and attributes without a server.

TEST_F(AttrTest, StatementOptionsThroughTheConnection) {
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_MAX_ROWS, 25), SQL_SUCCESS);
    // An option set on the connection reaches the statements already allocated on it and is also
    // kept as the default for later ones, which the second statement below shows.
    EXPECT_EQ(stmt->options.maxRows, 25);
    EXPECT_EQ(conn->stmtOptions.maxRows, 25);
    conn->connInfo.drivers.lie = 0;
    conn->connInfo.updatable_cursors = 0;
    // The rules of the statement option hold here too: a keyset request, 1, becomes static, 3, and
    // the notice is recorded on the connection.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_CURSOR_TYPE, 1), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(conn->stmtOptions.cursor_type, 3);
    EXPECT_EQ(LastRec(conn).sqlstate, "01S02");
    // Not a statement option at all.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_EXTENDED_PROTOCOL, 1), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).number, 45800);
    HSTMT h2 = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn, &h2), SQL_SUCCESS);
    EXPECT_EQ(static_cast<StatementClass *>(h2)->options.maxRows, 25);
    EXPECT_EQ(MY_FreeStmt(h2, SQL_DROP), SQL_SUCCESS);
}

TEST_F(AttrTest, Autocommit) {
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 2), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).number, 45009);
    EXPECT_EQ(LastRec(conn).message, "Illegal parameter value for SQL_AUTOCOMMIT");
    EXPECT_EQ(LastRec(conn).sqlstate, "HY009");
    // The refused value leaves autocommit on, as it was.
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    uint32_t v = 9;
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_AUTOCOMMIT, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 0u);
    // A transaction that cannot be committed (no server) keeps autocommit off.
    conn->transact_status |= CONN_IN_TRANSACTION;
    // Switching autocommit on has to commit the open transaction first. When that fails the mode
    // must not change, or the work in progress would be left in a transaction nobody ends.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_ERROR);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    // Clears the one bit and keeps the others. The cast is needed because ~ works on an int, which
    // is wider than the field.
    conn->transact_status &= (unsigned char)~CONN_IN_TRANSACTION;
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
}

TEST_F(AttrTest, Isolation) {
    // ODBC's isolation levels are single bits, 1, 2, 4 and 8, so 3 is a mix of two and not a
    // level.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, 3), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).number, 45009);
    EXPECT_EQ(LastRec(conn).message, "Illegal parameter value for SQL_TXN_ISOLATION");
    // Still 2, read committed, which is the value a new connection starts with.
    EXPECT_EQ(conn->isolation, 2u);
    // Not connected: only stored, to be sent at connect.
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, 4), SQL_SUCCESS);
    EXPECT_EQ(conn->isolation, 4u);
    uint32_t v = 0;
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_TXN_ISOLATION, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 4u);
    // A plain assignment, so the autocommit bit goes as well: the state is that of a transaction
    // the application opened itself.
    conn->transact_status = CONN_IN_TRANSACTION;
    // 8 is a valid level, so the refusal comes from the open transaction; the number is 45010 and
    // not the 45009 of a bad value.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, 8), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).number, 45010);
    EXPECT_EQ(LastRec(conn).sqlstate, "HY010");
    EXPECT_EQ(conn->isolation, 4u);
    conn->transact_status = CONN_IN_AUTOCOMMIT;
    // Put in directly, past the option call that would refuse it, to show that the function which
    // applies the level checks it again.
    conn->isolation = 3;
    EXPECT_EQ(DBC_set_txn_isolation(conn), -1);
    EXPECT_EQ(LastRec(conn).number, 45009);
}

TEST_F(AttrTest, ConnectionSettingOptions) {
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_ODB_ROLLBACK_LEVEL, 1), SQL_SUCCESS);
    EXPECT_EQ(conn->connInfo.rollbackLevel, 1);
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_ROLLBACK_LEVEL, 2), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).message, "Illegal parameter value for SQL_ODB_ROLLBACK_LEVEL");
    EXPECT_EQ(LastRec(conn).sqlstate, "HY009");
    // The refused 2 has not replaced the 1.
    EXPECT_EQ(conn->connInfo.rollbackLevel, 1);

    ASSERT_EQ(MY_SetConnectOption(conn, SQL_ODB_COMPRESS_LEVEL, 7), SQL_SUCCESS);
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_ODB_USE_TRANS, 1), SQL_SUCCESS);
    // Filled with a pattern so that the bytes the getter does not touch can be told from a written
    // 0.
    unsigned char bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_ODB_COMPRESS_LEVEL, bytes), SQL_SUCCESS);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[1], 0xEE);  // one byte only
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_ODB_USE_TRANS, bytes), SQL_SUCCESS);
    EXPECT_EQ(bytes[0], 1);

    // The missing feature is reported before the value is looked at: 1 would be valid, yet the
    // call fails. With the field at 0 the range is checked next, and 2 fails for that reason.
    conn->connInfo.out_refcursor_holdable = FeatureNotSupported;
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_OUT_REFCURSOR_HOLDABLE, 1), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).sqlstate, "21001");
    conn->connInfo.out_refcursor_holdable = 0;
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_OUT_REFCURSOR_HOLDABLE, 2), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).message, "Invalid option value. Available: 0, 1");
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_OUT_REFCURSOR_HOLDABLE, 0), SQL_SUCCESS);

    EXPECT_EQ(MY_SetConnectOption(conn, 999, 1), SQL_ERROR);
    // Here 21001 is the error number and the state is IM001; a few lines up the same digits were
    // the state itself.
    EXPECT_EQ(LastRec(conn).number, 21001);
    EXPECT_EQ(LastRec(conn).sqlstate, "IM001");
    uint32_t v = 0;
    EXPECT_EQ(MY_GetConnectOption(conn, 999, &v), SQL_ERROR);
    EXPECT_EQ(LastRec(conn).sqlstate, "IM001");
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_ATTR_CONNECTION_DEAD, &v), SQL_SUCCESS);
    // The connection was never opened, so it counts as dead.
    EXPECT_EQ(v, 1u);

    // For this option the integer argument carries the address of a text, hence the cast through
    // uintptr_t. The text decides: the Microsoft Jet name switches the flag on, and another one is
    // refused and leaves it at 0.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_MS_JET, (SQLULEN)(uintptr_t) "Access"), SQL_ERROR);
    EXPECT_EQ(conn->ms_jet, 0);
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_ODB_MS_JET, (SQLULEN)(uintptr_t) "Microsoft Jet 4.0"),
              SQL_SUCCESS);
    EXPECT_EQ(conn->ms_jet, 1);
}

TEST_F(AttrTest, ConnectionAttributes) {
    // Written straight into the setting, which a connect would otherwise fill.
    snprintf(conn->connInfo.database, sizeof conn->connInfo.database, "TESTDB");
    char buf[16];
    SQLINTEGER len = 0;
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "TESTDB");
    EXPECT_EQ(len, 6);
    char small[4] = {'x', 'x', 'x', 'x'};
    // Four bytes hold TES and the ending zero. The length still reports the full 6, without the
    // zero, so a buffer of 7 would have been enough.
    EXPECT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CURRENT_CATALOG, small, sizeof small, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(small, "TES");
    EXPECT_EQ(len, 6);
    EXPECT_EQ(LastRec(conn).sqlstate, "01004");
    // Without a buffer the call gives the length alone and counts as a full success, so a caller
    // can ask for the size first.
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CURRENT_CATALOG, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 6);

    int32_t v = 0;
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &v, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(len, 4);
    // SQL_ATTR_CONNECTION_DEAD is in the list although it was read just above: it can be asked for
    // but not set.
    for (SQLINTEGER attr : {SQL_ATTR_ASYNC_ENABLE, SQL_ATTR_CONNECTION_TIMEOUT, SQL_ATTR_AUTO_IPD,
                            SQL_ATTR_ENLIST_IN_DTC, SQL_ATTR_CONNECTION_DEAD}) {
        EXPECT_EQ(MY_SetConnectAttr(conn, attr, IntPtr(1), 0), SQL_ERROR);
        EXPECT_EQ(LastRec(conn).number, 32);
        EXPECT_EQ(LastRec(conn).message, "Unsupported connect attribute (Set)");
    }
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ATTR_METADATA_ID, IntPtr(1), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_METADATA_ID, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ODB_CASE_SENSITIVE, IntPtr(1), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ODB_CASE_SENSITIVE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    // Handled as a connection option, so the attribute call and MY_SetConnectOption act on the
    // same state.
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, IntPtr(0), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_AUTOCOMMIT, &v, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(len, 4);

    // A search path that does not fit the setting is refused before anything is sent.
    const std::string longpath(256, 's');
    EXPECT_EQ(MY_SetConnectAttr(conn, SQL_ODB_SEARCH_PATH, (SQLPOINTER)longpath.c_str(), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(LastRec(conn).sqlstate, "HY024");
    // The setting is as it was before the call, so a text that is too long is refused whole and
    // not cut.
    EXPECT_STREQ(conn->connInfo.search_path, "");
    // A client encoding that is not a character-set name never reaches a command.
    snprintf(conn->connInfo.client_encoding, sizeof conn->connInfo.client_encoding, "UTF8");
    EXPECT_EQ(MY_SetConnectAttr(conn, SQL_ODB_CLIENT_ENCODING, (SQLPOINTER) "UTF8'; drop table t; --",
                                SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(LastRec(conn).message, "error setting client_encoding");
    // The former encoding stays after the refusal. That also sets up the last call, which passes
    // the first four letters of utf8xyz and matches UTF8 without regard to case.
    EXPECT_STREQ(conn->connInfo.client_encoding, "UTF8");
    // The same name in other letters: nothing to do.
    EXPECT_EQ(MY_SetConnectAttr(conn, SQL_ODB_CLIENT_ENCODING, (SQLPOINTER) "utf8xyz", 4),
              SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Literals written for the connection's commands.

struct LiteralCase {
    const char *name;
    std::string in;
    // The character set of the connection. It decides which bytes may be the second half of a
    // character, and so whether a backslash is a character of its own.
    int32_t ccsc;
    int std_strings;  // the server's standard_conforming_strings
    std::string out;
};

void PrintTo(const LiteralCase &c, std::ostream *os) { *os << c.name; }

class QuoteLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(QuoteLiteral, Writes) {
    const LiteralCase &c = GetParam();
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    conn->ccsc = c.ccsc;
    // Makes std_strings count as something the server has reported, so the value set next is the
    // one used.
    conn->std_strings_reported = 1;
    conn->std_strings = (char)c.std_strings;
    // The text is passed with its size and the result is compared with its outer quotes, so each
    // case shows the whole literal as it goes into a command.
    EXPECT_EQ(DBC_quote_literal(conn, c.in.data(), c.in.size()), c.out);
    DBC_Destructor(conn);
}

// Quotes are doubled in each mode, backslashes just when the server treats them as escapes: a\'b
// gives 'a\''b' with standard strings and 'a\\''b' without. In GBK and SJIS the bytes 81 5c form
// one character, so that 5c is left alone. 81 27 is no GBK character, so its quote is doubled like
// any other.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteLiteral,
    ::testing::Values(
        LiteralCase{"Plain", "\"$user\", public", OB_UTF8, 1, "'\"$user\", public'"},
        LiteralCase{"QuotesDoubled", "a'; select 1; --", OB_UTF8, 1, "'a''; select 1; --'"},
        LiteralCase{"BackslashKeptWithStandardStrings", "a\\'b", OB_UTF8, 1, "'a\\''b'"},
        LiteralCase{"BackslashDoubledWhenItEscapes", "a\\'b", OB_UTF8, 0, "'a\\\\''b'"},
        LiteralCase{"GbkTrailBackslashKept", "\x81\\x", OB_GBK, 0, "'\x81\\x'"},
        LiteralCase{"QuoteAfterLeadByteDoubled", "\x81'", OB_GBK, 0, "'\x81'''"},
        // A backslash right after a whole multibyte character stands for
        // itself: doubled, or the quote after it would end the literal.
        LiteralCase{"GbkBackslashAfterACharacterDoubled", "\x81\x40\\'; drop table t; --", OB_GBK, 0,
                    "'\x81\x40\\\\''; drop table t; --'"},
        LiteralCase{"EucKrBackslashAfterACharacterDoubled", "\xb0\xa1\\'x", OB_EUC_KR, 0,
                    "'\xb0\xa1\\\\''x'"},
        LiteralCase{"SjisTrailBackslashKept", "\x81\\x", OB_SJIS, 0, "'\x81\\x'"}),
    [](const ::testing::TestParamInfo<LiteralCase> &i) { return std::string(i.param.name); });

}  // namespace
