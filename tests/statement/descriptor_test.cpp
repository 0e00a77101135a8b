// Descriptors: copies between every pair of kinds into a statement's own
// descriptors with the target's arrays grown and shrunk (run under ASan:
// nothing may be freed twice, leaked or read past an array's end), explicit
// descriptors on a connection, and the diagnostic store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "connection/connection.h"
#include "statement/descriptor.h"
#include "statement/statement.h"

namespace {

// Four lies between the other target sizes of EveryPairOfKinds, so a target holding 2 records has
// to grow and one holding 6 has to shrink. It must stay above 1, as column 1 is the one FillIRD
// gives an alias.
constexpr int kSourceRecords = 4;
constexpr int16_t kSqlInteger = 4;
constexpr int16_t kSqlVarchar = 12;
constexpr int16_t kCChar = 1;

// The connection is released through DBC_Destructor rather than delete, so unique_ptr needs this
// deleter.
struct DbcDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

// Application memory the records point at.
struct AppBuffers {
    // Slot 7 belongs to the ARD bookmark. Fill counts up to 7 therefore keep the bookmark's
    // address apart from every record's, and a count above 8 would run past these arrays.
    char data[8][32];
    SQLLEN ind[8];
    uint16_t ops[8];
    uint32_t count;
};

// The copy comes from strdup, so the record that receives it owns a malloc block and can release
// it with free.
char *Dup(const char *s, SQLLEN *len = nullptr) {
    if (len) *len = (SQLLEN)strlen(s);
    return strdup(s);
}

// Gives the ARD n records whose values depend on the index: record 2 has buflen 12 and points at
// data[2], so a copy that mixes up records is noticed. The array passes to the descriptor, which
// frees it. n must be at least 1, because record 0 is written after the loop.
void FillARD(ARDFields *f, int n, AppBuffers *app) {
    f->bindings = static_cast<BindInfoClass *>(calloc(n, sizeof(BindInfoClass)));
    f->allocated = f->bindallocated = (int16_t)n;
    // The two rowset sizes differ on purpose: a copy into an APD must turn the 3, not the 2, into
    // paramset_size.
    f->size_of_rowset = 3;
    f->size_of_rowset_odbc2 = 2;
    f->bind_size = 64;
    f->row_operation_ptr = app->ops;
    for (int i = 0; i < n; i++) {
        BindInfoClass &b = f->bindings[i];
        b.buffer = app->data[i];
        b.buflen = 10 + i;
        b.used = b.indicator = &app->ind[i];
        b.returntype = kCChar;
        b.SQLType = kSqlVarchar;
        b.data_left = -1;
    }
    // Record 0 alone owns a heap buffer, which is what shows whether a copy duplicates it, drops
    // it or shares it. The used length 3 leaves out the terminating NUL.
    f->bindings[0].ttlbuf = Dup("abc");
    f->bindings[0].ttlbuflen = 8;
    f->bindings[0].ttlbufused = 3;
    ARD_AllocBookmark(f)->buffer = app->data[7];
}

// Same plan as FillARD, but with lengths from 20 up instead of 10, so a copied length also tells
// which kind of source it came from.
void FillAPD(APDFields *f, int n, AppBuffers *app) {
    f->parameters = static_cast<ParameterInfoClass *>(calloc(n, sizeof(ParameterInfoClass)));
    f->allocated = f->bindallocated = (int16_t)n;
    f->paramset_size = 5;
    f->param_bind_type = 32;
    f->param_operation_ptr = app->ops;
    for (int i = 0; i < n; i++) {
        ParameterInfoClass &p = f->parameters[i];
        p.buffer = app->data[i];
        p.buflen = 20 + i;
        p.used = p.indicator = &app->ind[i];
        // 2 differs from the 4 of FillIPD and from the 1 that a copy out of an ARD yields, so the
        // origin of a copied paramType can be read from its value.
        p.paramType = 2;
        p.CType = kCChar;
        p.SQLType = kSqlInteger;
    }
    f->parameters[0].EXEC_buffer = Dup("xy");
    // EXEC_used is a pointer, so this record owns two heap blocks, the text and its length, and a
    // copy has to duplicate both.
    f->parameters[0].EXEC_used = static_cast<SQLLEN *>(malloc(sizeof(SQLLEN)));
    *f->parameters[0].EXEC_used = 2;
    APD_AllocBookmark(f);
}

// An IPD keeps its number of records in count, and its records own no heap memory here. Column
// sizes start at 30, apart from the 10 and 20 of the application kinds.
void FillIPD(IPDFields *f, int n, AppBuffers *app) {
    f->parameters = static_cast<ParameterImplClass *>(calloc(n, sizeof(ParameterImplClass)));
    f->count = (int16_t)n;
    f->param_status_ptr = app->ops;
    f->param_processed_ptr = &app->count;
    for (int i = 0; i < n; i++) {
        ParameterImplClass &p = f->parameters[i];
        p.paramType = 4;
        p.SQLType = kSqlInteger;
        p.column_size = 30 + i;
        p.data_ptr = app->data[i];
        p.used = p.indicator = &app->ind[i];
        p.OBType = CreateOid(4, 23);
        snprintf(p.bindname, sizeof p.bindname, "P%d", i);
    }
    IPD_AllocBookmark(f);
}

// The pointer array has FI_ALLOC_STEP slots whatever n is, so n must not exceed that. Each column
// is a separate allocation, and the slots beyond n stay null through calloc.
void FillIRD(IRDFields *f, int n, AppBuffers *app) {
    f->fi = static_cast<FIELD_INFO **>(calloc(FI_ALLOC_STEP, sizeof(FIELD_INFO *)));
    f->nfields = (int16_t)n;
    f->rowStatusArray = app->ops;
    f->rowsFetched = &app->count;
    for (int i = 0; i < n; i++) {
        auto *fi = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
        snprintf(fi->name, sizeof fi->name, "COL%d", i);
        // Column 1 is the only one with an alias, so one copy covers both name choices: ALIAS1 for
        // it, COL0, COL2 and COL3 for the rest.
        if (i == 1) snprintf(fi->alias, sizeof fi->alias, "ALIAS%d", i);
        fi->type = CreateOid(4, 23);
        fi->SQLType = kSqlInteger;
        fi->length = 4;
        fi->column_size = 10;
        fi->nullable = 1;
        f->fi[i] = fi;
    }
}

// Turns 0 to 3 into ARD, APD, IRD and IPD, relying on the four ODBC attribute numbers being
// consecutive in that order. kKinds in DescriptorCopyName must keep the same order.
uint32_t Kind(int k) { return (uint32_t)(SQL_ATTR_APP_ROW_DESC + k); }

DescriptorClass *Embedded(StatementClass *s, uint32_t kind) {
    switch (kind) {
        case SQL_ATTR_APP_ROW_DESC: return &s->ardi;
        case SQL_ATTR_APP_PARAM_DESC: return &s->apdi;
        case SQL_ATTR_IMP_ROW_DESC: return &s->irdi;
        default: return &s->ipdi;
    }
}

// Picks the field set from desc_type, so the descriptor must already have its kind. One without a
// kind would be filled as an IPD.
void Fill(DescriptorClass *d, int n, AppBuffers *app) {
    switch (d->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: FillARD(&d->ardopts, n, app); break;
        case SQL_ATTR_APP_PARAM_DESC: FillAPD(&d->apdopts, n, app); break;
        case SQL_ATTR_IMP_ROW_DESC: FillIRD(&d->irdopts, n, app); break;
        default: FillIPD(&d->ipdopts, n, app); break;
    }
}

// The number of records sits in a different field for each kind: allocated for the two application
// kinds, nfields for an IRD and count for an IPD.
int Records(const DescriptorClass *d) {
    switch (d->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: return d->ardopts.allocated;
        case SQL_ATTR_APP_PARAM_DESC: return d->apdopts.allocated;
        case SQL_ATTR_IMP_ROW_DESC: return d->irdopts.nfields;
        default: return d->ipdopts.count;
    }
}

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn.reset(DBC_Constructor());
        ASSERT_NE(conn, nullptr);
        src = Alloc();
        tgt = Alloc();
        // A copy out of an IRD is refused while its statement is unprepared. The finished status
        // lets the parameterised cases use src's IRD without running a query.
        src->status = STMT_FINISHED;
    }
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn.get(), &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // The descriptor starts without a kind, takes a slot in conn->descs and, unless a test frees
    // it, is released with the connection.
    DescriptorClass *Explicit() {
        HDESC h = nullptr;
        EXPECT_EQ(MY_AllocDesc(conn.get(), &h), SQL_SUCCESS);
        return static_cast<DescriptorClass *>(h);
    }
    // Owns both statements and the explicit descriptors still registered, so resetting it at the
    // end of a test releases them together.
    DbcPtr conn;
    StatementClass *src = nullptr;
    StatementClass *tgt = nullptr;
    AppBuffers app{};
    // Target records point here and source records at app, so a pointer left over from the
    // target's old records cannot pass for a copied one.
    AppBuffers app2{};
};

// (source kind, target kind, records already in the target)
class DescriptorCopy : public DescriptorTest,
                       public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(DescriptorCopy, EveryPairOfKinds) {
    const uint32_t sk = Kind(std::get<0>(GetParam()));
    const uint32_t tk = Kind(std::get<1>(GetParam()));
    const int before = std::get<2>(GetParam());
    DescriptorClass *s = Embedded(src, sk);
    DescriptorClass *t = Embedded(tgt, tk);
    Fill(s, kSourceRecords, &app);
    if (before > 0) Fill(t, before, &app2);

    const RETCODE rc = MY_CopyDesc(s, t);
    // An IRD refuses to be a target for every source kind, another IRD included. The error is
    // recorded on the target, and its old records have to survive.
    if (tk == SQL_ATTR_IMP_ROW_DESC) {
        EXPECT_EQ(rc, SQL_ERROR);
        ASSERT_EQ(t->err_count, 1);
        EXPECT_EQ(t->__error_number[0], 1);
        EXPECT_STREQ(t->__error_message[0], "Cannot modify an implementation row descriptor");
        EXPECT_STREQ(t->sqlstate[0], "HY016");
        EXPECT_EQ(Records(t), before);
        return;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(t->desc_type, tk);  // an embedded target keeps its kind
    // The count must be 4 whether the target held 0, 2 or 6 records before. The check is fatal
    // because the loop below indexes four entries.
    ASSERT_EQ(Records(t), kSourceRecords);

    for (int i = 0; i < kSourceRecords; i++) {
        SCOPED_TRACE(i);
        if (tk == SQL_ATTR_APP_ROW_DESC) {
            const BindInfoClass &b = t->ardopts.bindings[i];
            // The back pointer must still name the target's statement: taking over the source's
            // field set as a whole would make it point at src.
            EXPECT_EQ(t->ardopts.stmt, tgt);
            if (sk == SQL_ATTR_APP_ROW_DESC || sk == SQL_ATTR_APP_PARAM_DESC) {
                EXPECT_EQ(b.buffer, app.data[i]);
                EXPECT_EQ(b.indicator, &app.ind[i]);
                EXPECT_EQ(b.buflen, sk == SQL_ATTR_APP_ROW_DESC ? 10 + i : 20 + i);
                EXPECT_EQ(b.returntype, kCChar);
            } else if (sk == SQL_ATTR_IMP_ROW_DESC) {
                // Result columns have no application buffer to hand over, so the address is null.
                // The length is the 4 that FillIRD stored in length, not its column_size of 10.
                EXPECT_EQ(b.buffer, nullptr);
                EXPECT_EQ(b.buflen, 4);  // the column's octet length
                EXPECT_EQ(b.returntype, SQL_C_DEFAULT);
                EXPECT_EQ(b.SQLType, kSqlInteger);
            } else {  // IPD
                // Into an ARD the IPD's data_ptr is dropped while its length pointer is kept.
                // column_size becomes buflen, so record 2 gives 32.
                EXPECT_EQ(b.buffer, nullptr);
                EXPECT_EQ(b.buflen, 30 + i);
                EXPECT_EQ(b.used, &app.ind[i]);
                EXPECT_EQ(b.returntype, SQL_C_DEFAULT);
            }
        } else if (tk == SQL_ATTR_APP_PARAM_DESC) {
            const ParameterInfoClass &p = t->apdopts.parameters[i];
            if (sk == SQL_ATTR_APP_ROW_DESC || sk == SQL_ATTR_APP_PARAM_DESC) {
                EXPECT_EQ(p.buffer, app.data[i]);
                EXPECT_EQ(p.CType, kCChar);
                EXPECT_EQ(p.buflen, sk == SQL_ATTR_APP_ROW_DESC ? 10 + i : 20 + i);
            } else if (sk == SQL_ATTR_IMP_ROW_DESC) {
                EXPECT_EQ(p.buflen, 4);
                EXPECT_EQ(p.CType, SQL_C_DEFAULT);
            } else {
                // Unlike the ARD target above, an APD does take the IPD's data_ptr as its buffer,
                // and paramType comes along too.
                EXPECT_EQ(p.buffer, app.data[i]);
                EXPECT_EQ(p.buflen, 30 + i);
                EXPECT_EQ(p.paramType, 4);
                EXPECT_EQ(p.CType, SQL_C_DEFAULT);
            }
        } else {  // IPD target
            const ParameterImplClass &p = t->ipdopts.parameters[i];
            if (sk == SQL_ATTR_APP_ROW_DESC) {
                // ARD records have no parameter type, so the copy fills in 1, the ODBC value for
                // an input parameter. buflen turns into column_size.
                EXPECT_EQ(p.paramType, 1);
                EXPECT_EQ(p.data_ptr, app.data[i]);
                EXPECT_EQ(p.column_size, (uint64_t)(10 + i));
                EXPECT_EQ(p.OBType.len, 4);
            } else if (sk == SQL_ATTR_APP_PARAM_DESC) {
                EXPECT_EQ(p.paramType, 2);
                EXPECT_EQ(p.column_size, (uint64_t)(20 + i));
                EXPECT_EQ(p.used, &app.ind[i]);
            } else if (sk == SQL_ATTR_IMP_ROW_DESC) {
                // The alias wins over the column name when there is one, and both name fields
                // receive the same text. Here column_size is the column's 10, where the
                // application kinds took the octet length 4.
                EXPECT_STREQ(p.bindname, i == 1 ? "ALIAS1" : ("COL" + std::to_string(i)).c_str());
                EXPECT_STREQ(p.actualname, p.bindname);
                EXPECT_EQ(OidValue(p.OBType), 23u);
                EXPECT_EQ(p.nullable, 1);
                EXPECT_EQ(p.column_size, 10u);
            } else {
                EXPECT_EQ(p.column_size, (uint64_t)(30 + i));
                EXPECT_STREQ(p.bindname, ("P" + std::to_string(i)).c_str());
                EXPECT_NE(t->ipdopts.parameters, s->ipdopts.parameters);
            }
        }
    }
    // Engine buffers are never shared between source and target.
    if (sk == SQL_ATTR_APP_ROW_DESC && tk == SQL_ATTR_APP_PARAM_DESC) {
        // The record's ttlbuf becomes EXEC_buffer as a fresh copy, and its used length 3 moves
        // into a newly allocated EXEC_used. On the header, a rowset of 3 becomes paramset_size and
        // bind_size becomes param_bind_type.
        const ParameterInfoClass &p = t->apdopts.parameters[0];
        ASSERT_NE(p.EXEC_buffer, nullptr);
        EXPECT_NE(p.EXEC_buffer, s->ardopts.bindings[0].ttlbuf);
        EXPECT_STREQ(p.EXEC_buffer, "abc");
        ASSERT_NE(p.EXEC_used, nullptr);
        EXPECT_EQ(*p.EXEC_used, 3);
        EXPECT_EQ(t->apdopts.paramset_size, 3u);
        EXPECT_EQ(t->apdopts.param_bind_type, 64);
    }
    if (sk == SQL_ATTR_APP_PARAM_DESC && tk == SQL_ATTR_APP_ROW_DESC) {
        // The opposite direction: the text "xy" is duplicated into ttlbuf with its length 2, and
        // paramset_size 5 becomes the rowset size.
        const BindInfoClass &b = t->ardopts.bindings[0];
        ASSERT_NE(b.ttlbuf, nullptr);
        EXPECT_NE(b.ttlbuf, s->apdopts.parameters[0].EXEC_buffer);
        EXPECT_EQ(b.ttlbufused, 2);
        EXPECT_EQ(t->ardopts.size_of_rowset, 5u);
    }
    if (sk == tk && sk == SQL_ATTR_APP_ROW_DESC) {
        // Between two ARDs the heap buffer is left null instead of being duplicated as it is
        // across kinds. The bookmark gets a struct of its own that still points at the same
        // application memory.
        EXPECT_NE(t->ardopts.bindings, s->ardopts.bindings);
        EXPECT_EQ(t->ardopts.bindings[0].ttlbuf, nullptr);
        EXPECT_EQ(t->ardopts.bookmark->buffer, app.data[7]);
        EXPECT_NE(t->ardopts.bookmark, s->ardopts.bookmark);
        EXPECT_EQ(t->ardopts.size_of_rowset, 3u);
    }
    if (sk == tk && sk == SQL_ATTR_APP_PARAM_DESC) {
        EXPECT_NE(t->apdopts.parameters, s->apdopts.parameters);
        EXPECT_EQ(t->apdopts.parameters[0].EXEC_buffer, nullptr);
    }
    // Both statements are freed by the connection's clean-up: ASan reports
    // any array or buffer that ended up with two owners or none.
}

// Source and target kind, and the records the target held before the copy.
std::string DescriptorCopyName(const ::testing::TestParamInfo<std::tuple<int, int, int>> &info) {
    static const char *const kKinds[] = {"Ard", "Apd", "Ird", "Ipd"};
    const auto [source, target, before] = info.param;
    // Gives names such as ArdToIpd_Target2Records. GoogleTest accepts only letters, digits and
    // underscores here, and the names within a suite must differ.
    return std::string(kKinds[source]) + "To" + kKinds[target] + "_Target" +
           (before > 0 ? std::to_string(before) + "Records" : std::string("Empty"));
}

// Range leaves out its upper end, so this makes 4 x 4 x 3 = 48 cases, 12 of which have an IRD as
// target.
INSTANTIATE_TEST_SUITE_P(Kinds, DescriptorCopy,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 4),
                                            ::testing::Values(0, 2, 6)),
                         DescriptorCopyName);

TEST_F(DescriptorTest, SourceWithoutKindAndUnpreparedIrdAreRefused) {
    DescriptorClass *untyped = Explicit();
    EXPECT_EQ(MY_CopyDesc(untyped, &tgt->ardi), SQL_ERROR);
    ASSERT_EQ(tgt->ardi.err_count, 1);
    EXPECT_STREQ(tgt->ardi.__error_message[0], "source handle type undefined");
    EXPECT_STREQ(tgt->ardi.sqlstate[0], "xxxxx");

    // Undoes the finished status from SetUp, so that the IRD counts as unprepared. Setting prepare
    // further down is enough to lift the refusal, with the status still at STMT_READY.
    src->status = STMT_READY;
    FillIRD(&src->irdi.irdopts, 2, &app);
    EXPECT_EQ(MY_CopyDesc(&src->irdi, &tgt->ardi), SQL_ERROR);
    ASSERT_EQ(tgt->ardi.err_count, 2);  // records accumulate
    EXPECT_EQ(tgt->ardi.__error_number[1], 35);
    EXPECT_STREQ(tgt->ardi.__error_message[1], "Associated statement is not prepared");
    EXPECT_STREQ(tgt->ardi.sqlstate[1], "HY007");
    src->prepare = 1;
    EXPECT_EQ(MY_CopyDesc(&src->irdi, &tgt->ardi), SQL_SUCCESS);

    EXPECT_EQ(MY_CopyDesc(nullptr, &tgt->ardi), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_CopyDesc(&src->ardi, nullptr), SQL_INVALID_HANDLE);
}

// Freeing the target's arrays before reading the source would destroy both here. The unchanged
// array address and the surviving "abc", which an ordinary ARD to ARD copy leaves null, show that
// nothing was rebuilt.
TEST_F(DescriptorTest, CopyOntoItselfChangesNothing) {
    FillARD(&src->ardi.ardopts, 3, &app);
    BindInfoClass *before = src->ardi.ardopts.bindings;
    EXPECT_EQ(MY_CopyDesc(&src->ardi, &src->ardi), SQL_SUCCESS);
    EXPECT_EQ(src->ardi.ardopts.bindings, before);
    EXPECT_STREQ(src->ardi.ardopts.bindings[0].ttlbuf, "abc");
}

TEST_F(DescriptorTest, ArdIntoExplicitMakesAnArdThatServesAsSource) {
    FillARD(&src->ardi.ardopts, 3, &app);
    DescriptorClass *d = Explicit();
    ASSERT_EQ(MY_CopyDesc(&src->ardi, d), SQL_SUCCESS);
    EXPECT_EQ(d->desc_type, (uint32_t)SQL_ATTR_APP_ROW_DESC);
    EXPECT_EQ(d->type_defined, 1);
    EXPECT_EQ(d->ardopts.size_of_rowset, 3u);
    EXPECT_EQ(d->ardopts.bind_size, 64);
    ASSERT_EQ(d->ardopts.allocated, 3);
    EXPECT_EQ(d->ardopts.bindings[2].buffer, app.data[2]);

    // Freed with the source gone: the copy owns its own arrays.
    ASSERT_EQ(MY_FreeStmt(src, SQL_DROP), SQL_SUCCESS);
    ASSERT_EQ(MY_CopyDesc(d, &tgt->ardi), SQL_SUCCESS);
    // Record 1's length, 10 + 1, has now passed through two copies, the second made after the
    // first source was dropped.
    EXPECT_EQ(tgt->ardi.ardopts.bindings[1].buflen, 11);

    // Given a new kind, the explicit descriptor drops what the old one held.
    FillAPD(&tgt->apdi.apdopts, 2, &app2);
    ASSERT_EQ(MY_CopyDesc(&tgt->apdi, d), SQL_SUCCESS);
    EXPECT_EQ(d->desc_type, (uint32_t)SQL_ATTR_APP_PARAM_DESC);
    EXPECT_EQ(d->apdopts.allocated, 2);
    EXPECT_EQ(MY_FreeDesc(d), SQL_SUCCESS);
}

TEST_F(DescriptorTest, IrdIntoExplicitGivesAnArdOfTheResultColumns) {
    FillIRD(&src->irdi.irdopts, 3, &app);
    DescriptorClass *d = Explicit();
    ASSERT_EQ(MY_CopyDesc(&src->irdi, d), SQL_SUCCESS);
    // An explicit descriptor takes the kind of an ARD or APD source, but an IRD source turns it
    // into an ARD, with one record per column.
    EXPECT_EQ(d->desc_type, (uint32_t)SQL_ATTR_APP_ROW_DESC);
    ASSERT_EQ(d->ardopts.allocated, 3);
    EXPECT_EQ(d->ardopts.bindallocated, 0);
    EXPECT_EQ(d->ardopts.bindings[2].buflen, 4);
}

// The ARD's row operation array ends up as the IPD's status array, which is why param_status_ptr
// is expected to be app.ops.
TEST_F(DescriptorTest, ArdWithThreeEntriesIntoEmbeddedIpd) {
    FillARD(&src->ardi.ardopts, 3, &app);
    ASSERT_EQ(MY_CopyDesc(&src->ardi, &tgt->ipdi), SQL_SUCCESS);
    const IPDFields &ipd = tgt->ipdi.ipdopts;
    ASSERT_EQ(ipd.count, 3);
    EXPECT_EQ(ipd.param_status_ptr, app.ops);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ipd.parameters[i].paramType, 1);
        EXPECT_EQ(ipd.parameters[i].data_ptr, app.data[i]);
        EXPECT_EQ(ipd.parameters[i].column_size, (uint64_t)(10 + i));
    }
}

// The registry starts with 16 slots, so the seventeenth descriptor forces it to grow to 26 and
// lands in slot 16. A freed slot is emptied and reused before the unused ones at the end: slot 3
// goes to the next descriptor although 17 to 25 are free.
TEST_F(DescriptorTest, ExplicitRegistryGrowsByTen) {
    ASSERT_EQ(conn->num_descs, 16);
    DescriptorClass *d[17];
    for (auto &x : d) x = Explicit();
    EXPECT_EQ(conn->num_descs, 26);
    EXPECT_EQ(conn->descs[16], d[16]);
    EXPECT_EQ(MY_FreeDesc(d[3]), SQL_SUCCESS);
    EXPECT_EQ(conn->descs[3], nullptr);
    DescriptorClass *again = Explicit();
    EXPECT_EQ(conn->descs[3], again);
    EXPECT_EQ(conn->num_descs, 26);
    // A typed one still registered dies with the connection.
    FillARD(&src->ardi.ardopts, 2, &app);
    ASSERT_EQ(MY_CopyDesc(&src->ardi, d[5]), SQL_SUCCESS);
    EXPECT_EQ(MY_AllocDesc(nullptr, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(DescriptorTest, FreeDesc) {
    EXPECT_EQ(MY_FreeDesc(nullptr), SQL_INVALID_HANDLE);
    FillARD(&src->ardi.ardopts, 2, &app);
    EXPECT_EQ(MY_FreeDesc(&src->ardi), SQL_SUCCESS);  // embedded: left alone
    EXPECT_EQ(src->ardi.ardopts.allocated, 2);

    // A statement using an explicit descriptor falls back to its own.
    DescriptorClass *d = Explicit();
    ASSERT_EQ(MY_CopyDesc(&src->ardi, d), SQL_SUCCESS);
    // Makes tgt use the explicit descriptor in place of its own. Freeing d must reset this
    // pointer, or the statement would keep the address of released memory.
    tgt->ard = d;
    EXPECT_EQ(MY_FreeDesc(d), SQL_SUCCESS);
    EXPECT_EQ(tgt->ard, &tgt->ardi);
}

// The return value tells the outcomes apart: 0 for stored, 1 when the sixteen slots are full, -1
// for a state that does not have five characters. A null message is accepted and stays null.
TEST(DescriptorErrors, StoreLimits) {
    DescriptorClass d;
    DESC_Constructor(&d, 0, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_EQ(DESC_set_fullerror(&d, i, "m", "HY000"), 0);
    EXPECT_EQ(DESC_set_fullerror(&d, 16, "m", "HY000"), 1);
    EXPECT_EQ(d.err_count, 16);
    DESC_clear_error(&d);
    EXPECT_EQ(d.err_count, 0);
    EXPECT_STREQ(d.sqlstate[0], "00000");
    EXPECT_EQ(DESC_set_fullerror(&d, 1, "m", "HY01"), -1);
    EXPECT_EQ(DESC_set_fullerror(&d, 1, nullptr, "HY010"), 0);
    EXPECT_EQ(d.__error_message[0], nullptr);
    DESC_Destructor(&d);
}

TEST(DescriptorDefaults, ConnectionFieldSets) {
    ARDFields ard;
    APDFields apd;
    // Filling the structs with a non-zero pattern first exposes a checked field that the
    // initialiser leaves unset, which zeroed memory could hide.
    memset(&ard, 0xAB, sizeof ard);
    memset(&apd, 0xAB, sizeof apd);
    InitializeARDFields(&ard);
    InitializeAPDFields(&apd);
    EXPECT_EQ(ard.size_of_rowset, 1u);
    EXPECT_EQ(ard.size_of_rowset_odbc2, 1u);
    EXPECT_EQ(ard.bind_size, 0);
    EXPECT_EQ(ard.bindings, nullptr);
    EXPECT_EQ(apd.paramset_size, 1u);
    EXPECT_EQ(apd.paramset_size_dummy, 1u);
    EXPECT_EQ(apd.parameters, nullptr);
}

TEST(DescriptorEmbedded, UnknownKindLeavesStatementAlone) {
    StatementClass *s = STMT_Constructor();
    ASSERT_NE(s, nullptr);
    DescriptorClass d;
    // 4242 is none of the four kinds, so the descriptor stays untyped and the statement's ard
    // pointer still leads to its own ardi.
    InitializeEmbeddedDescriptor(&d, s, 4242);
    EXPECT_EQ(d.type_defined, 0);
    EXPECT_EQ(s->ard, &s->ardi);
    EXPECT_TRUE(STMT_Destructor(s));
}

}  // namespace
