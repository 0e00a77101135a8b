// Direct-path loading through include/xal.h against the test server (through
// the front, which takes the binary stream's signature): both stream forms
// read back with SELECT, hostile text, a load refused half way, a COPY of a
// table that does not exist.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "connection/socket.h"
#include "xal_dat.h"
#include "xal_support.h"

namespace ombrix::test {
namespace {

constexpr char kApp[] = "xdirpath";
// Input forms of a direct-path context.
constexpr ub1 kText = 1;
constexpr ub1 kBinary = 2;
// PostgreSQL words a unique violation with "value"; the server this library
// talks to does not.
constexpr char kProfile[] =
    R"({"error_rewrites": [{"match": "^duplicate key value violates", "replace": "duplicate key violates"}]})";

// One value as the application gives it: the text of the text form, the
// native bytes of the binary form, and how SELECT shows it.
struct Value {
    bool null = false;
    std::string text;
    std::string native;
    std::string shown;
};

template <class T>
std::string Native(T v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
Value Int(int16_t v) { return {false, std::to_string(v), Native(v), std::to_string(v)}; }
Value Int(int32_t v) { return {false, std::to_string(v), Native(v), std::to_string(v)}; }
Value Int(int64_t v) { return {false, std::to_string(v), Native(v), std::to_string(v)}; }
Value Real(float v, const char *text) { return {false, text, Native(v), text}; }
Value Double(double v, const char *text) { return {false, text, Native(v), text}; }
Value Str(const std::string &s) { return {false, s, s, s}; }
Value Null() { return {true, "", "", "NULL"}; }
// A timestamp: the 7-byte date as the library makes it (year -1 is 1 BC, so
// -45 is 45 BC) and its text in both forms.
Value Stamp(int year, int month, int day, int hour, int minute, int second) {
    const auto d = XalDat(year, month, day, hour, minute, second);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %s", year > 0 ? year : -year, month, day, hour,
             minute, second, year > 0 ? "AD" : "BC");
    return {false, text, std::string(reinterpret_cast<const char *>(d.data()), 7), text};
}

struct Column {
    const char *name;  // as the application names it (the server's case rule applies)
    ub2 type;
    ub2 size;
};
using RowValues = std::vector<std::vector<Value>>;

// A direct-path context on the table with its column array and stream.
class DirPathLoad {
public:
    // Prepared on svc (none: the environment's current service context).
    DirPathLoad(XALEnv *env, XALError *err, const std::string &table, const std::vector<Column> &cols, ub1 input,
                ub4 buffer, XALSvcCtx *svc = nullptr)
        : err_(err), ncols_(cols.size()) {
        ok_ = Make(env, table, cols, input, buffer, svc);
    }
    ~DirPathLoad() {
        if (stream_) XALHandleFree(stream_, XAL_HTYPE_DIRPATH_STREAM);
        if (array_) XALHandleFree(array_, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (ctx_) XALHandleFree(ctx_, XAL_HTYPE_DIRPATH_CTX);
    }
    bool ok() const { return ok_; }
    XALDirPathCtx *ctx() const { return ctx_; }
    XALDirPathStream *stream() const { return stream_; }
    // Server row counts of the streams loaded.
    uint64_t loaded() const { return loaded_; }
    int streams() const { return streams_; }

    // Handles the caller releases from now on.
    XALDirPathStream *TakeStream() { return std::exchange(stream_, nullptr); }
    XALDirPathCtx *TakeContext() { return std::exchange(ctx_, nullptr); }

    // Puts rows [first, first + n) of `rows` into the array's rows 0..n-1.
    sword Fill(const RowValues &rows, size_t first, ub4 n, bool binary) {
        for (ub4 r = 0; r < n; r++)
            for (size_t c = 0; c < ncols_; c++) {
                const Value &v = rows[first + r][c];
                const std::string &bytes = binary ? v.native : v.text;
                const sword rc =
                    XALDirPathColArrayEntrySet(array_, err_, r, static_cast<ub2>(c), (ub1 *)bytes.data(),
                                               static_cast<ub4>(bytes.size()), v.null ? 1 : 0);
                if (rc != 0) return rc;
            }
        return XAL_SUCCESS;
    }
    // All the rows converted into the stream, which they must fit, and not
    // loaded.
    sword Convert(const RowValues &rows, bool binary) {
        const sword rc = Fill(rows, 0, static_cast<ub4>(rows.size()), binary);
        return rc != XAL_SUCCESS ? rc
                                 : XALDirPathColArrayToStream(array_, ctx_, stream_, err_,
                                                              static_cast<ub4>(rows.size()), 0);
    }

    // Fills the array as often as the rows need, converts each fill into as
    // many streams as the buffer needs and loads them. The first call that
    // fails gives the result.
    sword Load(const RowValues &rows, bool binary) {
        const size_t per_fill = array_->nCells / ncols_;
        for (size_t first = 0; first < rows.size(); first += per_fill) {
            const ub4 n = static_cast<ub4>(std::min(per_fill, rows.size() - first));
            const sword filled = Fill(rows, first, n, binary);
            if (filled != XAL_SUCCESS) return filled;
            ub4 off = 0;
            while (off < n) {
                const sword rc = XALDirPathColArrayToStream(array_, ctx_, stream_, err_, n - off, off);
                if (rc != XAL_SUCCESS && rc != XAL_CONTINUE) return rc;
                off += array_->rowcount;
                const sword load = XALDirPathLoadStream(ctx_, stream_, err_);
                if (load != XAL_SUCCESS) {
                    // As an application does: the refused stream is not sent again.
                    XALDirPathStreamReset(stream_, err_);
                    return load;
                }
                streams_++;
                loaded_ += stream_->rowcount;
                XALDirPathStreamReset(stream_, err_);
            }
            XALDirPathColArrayReset(array_, err_);
        }
        return XAL_SUCCESS;
    }

private:
    bool Make(XALEnv *env, const std::string &table, const std::vector<Column> &cols, ub1 input, ub4 buffer,
              XALSvcCtx *svc) {
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&ctx_), XAL_HTYPE_DIRPATH_CTX, 0, nullptr) != 0)
            return false;
        ub2 n = static_cast<ub2>(cols.size());
        if (XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, (void *)table.c_str(), 0, XAL_ATTR_NAME, err_) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &n, 0, XAL_ATTR_NUM_COLS, err_) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &buffer, 0, XAL_ATTR_BUF_SIZE, err_) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err_) != 0)
            return false;
        void *list = nullptr;
        if (XALAttrGet(ctx_, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err_) != 0) return false;
        for (ub4 i = 0; i < n; i++) {
            void *col = nullptr;
            ub2 type = cols[i].type, size = cols[i].size;
            if (XALParamGet(list, XAL_DTYPE_PARAM, err_, &col, i + 1) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, (void *)cols[i].name, 0, XAL_ATTR_NAME, err_) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err_) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, err_) != 0)
                return false;
        }
        return XALDirPathPrepare(ctx_, svc, err_) == 0 &&
               XALHandleAlloc(ctx_, reinterpret_cast<void **>(&array_), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0,
                              nullptr) == 0 &&
               XALHandleAlloc(ctx_, reinterpret_cast<void **>(&stream_), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr) ==
                   0 &&
               array_->nCells >= ncols_;
    }

    XALError *err_;
    size_t ncols_;
    bool ok_ = false;
    XALDirPathCtx *ctx_ = nullptr;
    XALDirPathColArray *array_ = nullptr;
    XALDirPathStream *stream_ = nullptr;
    uint64_t loaded_ = 0;
    int streams_ = 0;
};

// The message types one session sent since its start-up, from the front's record.
std::string SentTypes(int32_t pid) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    const std::string text = read_file(env.substr(0, env.rfind('/')) + "/front/record.jsonl");
    const std::string tag = "\"pid\":" + std::to_string(pid) + ",";
    const std::regex type_re("\"from\":\"client\",\"type\":\"(.)\"");
    std::string types;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(tag) == std::string::npos) continue;
        if (line.find("\"event\":\"backend\"") != std::string::npos) types.clear();
        std::smatch m;
        if (std::regex_search(line, m, type_re)) types += m[1].str();
    }
    return types;
}

// A second session of the test user on the same environment, logged off
// when it goes (svc null when the logon failed).
struct SecondSession {
    XALSvcCtx *svc = nullptr;
    XALError *err;
    SecondSession(XALEnv *env, XALError *e, const ServerEnv &server) : err(e) {
        if (XALLogon(env, err, &svc, XT(server.user_md5), 0, XT(server.password_md5), 0, XT("xdp"), 0) != 0)
            svc = nullptr;
    }
    SecondSession(const SecondSession &) = delete;
    SecondSession &operator=(const SecondSession &) = delete;
    ~SecondSession() {
        if (!svc) return;
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    }
};

class XalDirPath : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        WriteFrontProfile(kApp, kProfile);
    }
    void SetUp() override {
        ServerTest::SetUp();
        const int port = SharedFrontPort();
        ASSERT_NE(port, 0) << "the front is not running";
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        conf_ = std::make_unique<TempDir>("ombrix-xdp-conf");
        std::ofstream f(conf_->file("sys_service.conf"));
        f << "[xdp]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << port << "\nExtendedProperties=\"AppName="
          << kApp << "\"\n";
        f.close();
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("xdp"), 0), 0)
            << XalFirstError(err);
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        prefix_ = "XDP_" + std::to_string(svc->pSession->hdbc->be_pid) + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        for (const std::string &t : tables_) XalAdminRun(admin_.conn.get(), "drop table if exists \"" + t + "\"");
        unsetenv("OMBRIX_CONFDIR");
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    // A table of this test, made by another session; its name unquoted.
    std::string Table(const std::string &suffix, const std::string &columns) {
        const std::string t = prefix_ + "_" + suffix;
        tables_.push_back(t);
        XalAdminRun(admin_.conn.get(), "create table \"" + t + "\" (" + columns + ")");
        return t;
    }
    std::string Rows(const std::string &sql) { return XalAdminRows(admin_.conn.get(), sql); }
    std::string Error(sb4 *code = nullptr) { return XalFirstError(err, code); }
    // A statement executed on the session (its own statement handle).
    sword Run(const std::string &sql) {
        XALStmt *st = nullptr;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0) return -99;
        sword rc = XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0);
        if (rc == 0) rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT);
        XALHandleFree(st, XAL_HTYPE_STMT);
        return rc;
    }
    // The states of every record on the error handle, joined by ",".
    std::string States() {
        std::string out;
        for (ub4 i = 1;; i++) {
            XalText state[8] = {0};
            sb4 code = 0;
            if (XALErrorGet(err, i, state, &code, nullptr, 0, XAL_HTYPE_ERROR) != 0) break;
            out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<const char *>(state));
        }
        return out;
    }
    std::string State() {
        XalText state[8] = {0};
        sb4 code = 0;
        XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR);
        return reinterpret_cast<const char *>(state);
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    Connected admin_;
    std::unique_ptr<TempDir> conf_;
    std::string prefix_;
    std::vector<std::string> tables_;
};

const std::vector<Column> kTypedColumns = {
    {"id", SQLT_INT, 4}, {"i2", SQLT_INT, 2}, {"i4", SQLT_INT, 4}, {"i8", SQLT_INT, 8}, {"f4", SQLT_FLT, 4},
    {"f8", SQLT_FLT, 8}, {"ts", SQLT_DAT, 7}, {"s", SQLT_CHR, 40}};
constexpr char kTypedTable[] =
    "\"ID\" int, \"I2\" smallint, \"I4\" int, \"I8\" bigint, \"F4\" real, \"F8\" double precision, \"TS\" timestamp, "
    "\"S\" text";

RowValues TypedRows() {
    return {
        {Int(1), Int(int16_t{-32768}), Int(int32_t{2147483647}), Int(INT64_MIN), Real(1.5f, "1.5"),
         Double(-0.25, "-0.25"), Stamp(2000, 1, 1, 0, 0, 0), Str("plain")},
        {Int(2), Int(int16_t{0}), Int(int32_t{-1}), Int(int64_t{1}), Real(-3.25f, "-3.25"), Double(1e100, "1e+100"),
         Stamp(-45, 3, 15, 10, 20, 30), Str("")},
        {Int(3), Null(), Null(), Null(), Null(), Null(), Null(), Null()},
        {Int(4), Int(int16_t{32767}), Int(int32_t{INT32_MIN}), Int(INT64_MAX), Real(0.1f, "0.1"),
         Double(2.5, "2.5"), Stamp(9999, 12, 31, 23, 59, 59), Str("x y")},
        {Int(5), Int(int16_t{7}), Int(int32_t{8}), Int(int64_t{9}), Real(0.0f, "0"), Double(-1e-300, "-1e-300"),
         Stamp(1900, 2, 28, 12, 0, 0), Str("\xe4\xb8\xad")},
    };
}

struct Form {
    const char *name;
    ub1 input;
};
void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }

class XalDirPathForms : public XalDirPath, public ::testing::WithParamInterface<Form> {};

// Every kind of cell the encoder treats apart, in both forms, reads back as
// given; nothing is visible to another session before XALDirPathFinish.
TEST_P(XalDirPathForms, EveryTypeReadsBackAsGiven) {
    const bool binary = GetParam().input == kBinary;
    const std::string t = Table(binary ? "BINARY" : "TEXT", kTypedTable);
    const RowValues rows = TypedRows();
    std::string expected;
    for (const auto &row : rows) {
        if (!expected.empty()) expected += ';';
        for (size_t c = 0; c < row.size(); c++) expected += (c ? "|" : "") + row[c].shown;
    }
    const std::string select = "select \"ID\", \"I2\", \"I4\", \"I8\", \"F4\", \"F8\", "
                               "to_char(\"TS\", 'YYYY-MM-DD HH24:MI:SS BC'), \"S\" from \"" +
                               t + "\" order by \"ID\"";
    DirPathLoad load(env, err, t, kTypedColumns, GetParam().input, 65536);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load(rows, binary), 0) << Error();
    EXPECT_EQ(load.loaded(), rows.size()) << "the server's row count";
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "0") << "nothing committed before the finish";
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(select), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, XalDirPathForms,
                         ::testing::Values(Form{"Text", kText}, Form{"Binary", kBinary}),
                         [](const ::testing::TestParamInfo<Form> &i) { return std::string(i.param.name); });

// Values holding what COPY text gives a meaning to load as data: no value
// adds a column or a row, or ends the data. A small buffer sends them in
// several streams.
TEST_F(XalDirPath, HostileTextLoadsAsData) {
    const std::string t = Table("HOSTILE", "\"ID\" int, \"S\" text");
    const std::vector<std::string> values = {
        "a\tb",  "a\nb",   "a\rb",         "a\\b", "\\N",     "\\.", "x\n\\.\ny", "\\.\n",
        "\r\n",  "\t\t",   "trailing\\",   "\\t",  "N",       "",    "\\\\N",     "end",
    };
    RowValues rows;
    for (size_t i = 0; i < values.size(); i++) rows.push_back({Int(static_cast<int32_t>(i + 1)), Str(values[i])});
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 20}}, kText, 64);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load(rows, false), 0) << Error();
    EXPECT_GT(load.streams(), 1);
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), std::to_string(values.size()));
    for (size_t i = 0; i < values.size(); i++) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(Rows("select \"S\" from \"" + t + "\" where \"ID\" = " + std::to_string(i + 1)), values[i]);
    }
}

// A last row of one empty value loads as a row (it is not taken for the end
// of the data).
TEST_F(XalDirPath, AnEmptyLastValueIsARow) {
    const std::string t = Table("EMPTYLAST", "\"S\" text");
    DirPathLoad load(env, err, t, {{"s", SQLT_CHR, 8}}, kText, 64);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load({{Str("a")}, {Str("")}}, false), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\" where \"S\" = ''"), "1");
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "2");
}

// A stream the server refuses half way (a duplicate key in the second of two
// streams) leaves nothing of the load, reports the duplicate as code 1, and
// the session loads again afterwards. A data save between the streams is no
// work of others in the load's transaction.
TEST_F(XalDirPath, ALoadRefusedHalfWayLeavesNothing) {
    const std::string t = Table("UNIQUE", "\"ID\" int primary key, \"S\" text");
    RowValues first, second;
    for (int32_t i = 1; i <= 1000; i++) first.push_back({Int(i), Str("v" + std::to_string(i))});
    for (int32_t i = 1001; i <= 2000; i++) second.push_back({Int(i == 1500 ? 7 : i), Str("w")});
    {
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 8}}, kBinary, 1 << 20);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load(first, true), 0) << Error();
        ASSERT_EQ(XALDirPathDataSave(load.ctx(), err, 0), 0) << Error();
        sb4 code = 0;
        EXPECT_EQ(load.Load(second, true), XAL_ERROR);
        const std::string msg = Error(&code);
        EXPECT_EQ(code, 1) << msg;
        EXPECT_EQ(State(), "23505");
        EXPECT_NE(msg.find("duplicate key"), std::string::npos) << msg;
        EXPECT_EQ(States(), "23505") << "nothing but the load ran in its transaction";
        EXPECT_EQ(XALDirPathFinish(load.ctx(), err), XAL_ERROR) << "the refused load reported finished";
        EXPECT_EQ(State(), "25S03") << Error();
        EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "0");
    }
    DirPathLoad again(env, err, t, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 8}}, kText, 4096);
    ASSERT_TRUE(again.ok()) << Error();
    ASSERT_EQ(again.Load(RowValues(first.begin(), first.begin() + 10), false), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(again.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select count(*), min(\"S\") from \"" + t + "\""), "10|v1");
}

// A refused stream ends the load, its earlier streams rolled back with it:
// the context's later streams are refused (25S03) rather than loaded in a
// new transaction that XALDirPathFinish would commit as the whole load, and
// so is its finish, asked once or twice. The next stream after that finish
// begins another load.
TEST_F(XalDirPath, StreamsAfterARefusedOneAreRefusedUntilFinish) {
    const struct {
        const char *name;
        ub1 input;
    } forms[] = {{"text", kText}, {"binary", kBinary}};
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        const bool binary = f.input == kBinary;
        const std::string t = Table(binary ? "AFTERREFUSAL_B" : "AFTERREFUSAL_T", "\"ID\" int primary key");
        const std::string ids = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" + t + "\"";
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, f.input, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(1)}}, binary), 0) << Error();
        EXPECT_EQ(load.Load({{Int(1)}}, binary), XAL_ERROR);
        EXPECT_EQ(State(), "23505") << Error();
        EXPECT_EQ(load.Load({{Int(3)}}, binary), XAL_ERROR) << "a stream loaded after the load was rolled back";
        EXPECT_EQ(State(), "25S03") << Error();
        for (const char *asked : {"once", "twice"}) {
            SCOPED_TRACE(std::string("finish asked ") + asked);
            EXPECT_EQ(XALDirPathFinish(load.ctx(), err), XAL_ERROR) << "the refused load reported finished";
            EXPECT_EQ(State(), "25S03") << Error();
        }
        EXPECT_EQ(Rows(ids), "");
        ASSERT_EQ(load.Load({{Int(4)}}, binary), 0) << Error();
        ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
        EXPECT_EQ(Rows(ids), "4");
    }
}

// A load whose stream failed (the COPY refused, or the session's server
// process ended under it), whose rows were found gone later, or whose
// commit failed: that call fails, and so does every later call of the load,
// with one record that says its rows were not kept (or that it is not known
// whether they were) and why. XALDirPathFinish ends the failed load with
// that record; a data save or finish asked again after it, with nothing
// loaded since, gives the same record. Nothing of the load is on the
// server; the context's next stream begins another load. In autocommit (the
// load begins its transaction) and in the application's transaction alike.
struct FailedLoadCase {
    const char *name;
    bool app_transaction;
    enum Fault { Refused, Ended } fault;
    enum At { FirstStream, SecondStream, DataSave, Finish } at;
    // The load's calls after the failure, in this order (L load a stream,
    // D data save, F finish): before its XALDirPathFinish (none when the
    // failure was that finish's), and after it.
    const char *before;
    const char *after;
};
void PrintTo(const FailedLoadCase &c, std::ostream *os) { *os << c.name; }

class XalDirPathFailedLoad : public XalDirPath, public ::testing::WithParamInterface<FailedLoadCase> {
protected:
    // The session's server process ended, as an administrator ends it.
    void EndServerProcess() {
        const std::string pid = std::to_string(svc->pSession->hdbc->be_pid);
        Rows("select pg_terminate_backend(" + pid + ")");
        for (int i = 0; i < 500 && Rows("select count(*) from pg_stat_activity where pid = " + pid) != "0"; i++)
            usleep(10 * 1000);
    }
    // The fixture's session given up and another logged on, the
    // environment's current one.
    void LogOnAgain() {
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("xdp"), 0), 0)
            << Error();
    }
    struct Record {
        sword rc;
        sb4 code;
        std::string state, text;
    };
    Record Answer(sword rc) {
        sb4 code = 0;
        const std::string text = Error(&code);
        return {rc, code, State(), text};
    }
};

TEST_P(XalDirPathFailedLoad, EveryLaterCallSaysTheRowsWereNotKept) {
    const FailedLoadCase &c = GetParam();
    // Finish's commit refused: a unique constraint checked at commit.
    const bool deferred = c.fault == FailedLoadCase::Refused && c.at == FailedLoadCase::Finish;
    const std::string t =
        Table("FAILED", deferred ? "\"ID\" int unique deferrable initially deferred" : "\"ID\" int primary key");
    const std::string count = "select count(*) from \"" + t + "\"";
    auto rows = [](int32_t first, int32_t n, int32_t again = 0) {
        RowValues r;
        for (int32_t i = first; i < first + n; i++) r.push_back({Int(i)});
        if (again) r.push_back({Int(again)});
        return r;
    };
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
    ASSERT_TRUE(load.ok()) << Error();
    if (c.app_transaction) {
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    }

    // Up to the failure: 20 rows loaded first, except when the first stream fails.
    const bool refused = c.fault == FailedLoadCase::Refused;
    if (c.at != FailedLoadCase::FirstStream) {
        ASSERT_EQ(load.Load(rows(1, 20, deferred ? 5 : 0), true), 0) << Error();
    }
    if (!refused) EndServerProcess();
    sword failed = XAL_SUCCESS;
    switch (c.at) {
        case FailedLoadCase::FirstStream: failed = load.Load(rows(1, 20, refused ? 5 : 0), true); break;
        case FailedLoadCase::SecondStream: failed = load.Load(rows(21, 20, refused ? 5 : 0), true); break;
        case FailedLoadCase::DataSave: failed = XALDirPathDataSave(load.ctx(), err, 0); break;
        case FailedLoadCase::Finish: failed = XALDirPathFinish(load.ctx(), err); break;
    }
    sb4 code = 0;
    const std::string why = Error(&code);
    EXPECT_EQ(failed, XAL_ERROR) << "the failure reported as a success";
    if (c.at == FailedLoadCase::FirstStream || c.at == FailedLoadCase::SecondStream) {
        EXPECT_EQ(code, refused ? 1 : 3114) << why;
    } else {
        EXPECT_EQ(code, refused ? 65001 : 3114) << why;
    }

    // Every later call of the load answers as the load stands: failed, for
    // the same reason, and nothing of it committed; after its finish too.
    std::vector<Record> answers;
    std::string calls;  // what each answer is of
    if (c.at == FailedLoadCase::DataSave || c.at == FailedLoadCase::Finish) {
        answers.push_back(Answer(failed));
        calls += c.at == FailedLoadCase::DataSave ? 'D' : 'F';
    }
    std::string later = c.before;
    if (c.at != FailedLoadCase::Finish) later += 'F';
    later += c.after;
    for (const char call : later) {
        SCOPED_TRACE(std::string("later call ") + call);
        XALDirPathStreamReset(load.stream(), err);
        const sword rc = call == 'L'   ? load.Load(rows(100, 3), true)
                         : call == 'D' ? XALDirPathDataSave(load.ctx(), err, 0)
                                       : XALDirPathFinish(load.ctx(), err);
        answers.push_back(Answer(rc));
        calls += call;
    }
    ASSERT_FALSE(answers.empty());
    const Record &first = answers.front();
    const bool unconfirmed = !refused && c.at == FailedLoadCase::Finish;
    EXPECT_EQ(first.code, refused ? 65001 : 3114) << first.text;
    EXPECT_EQ(first.state, refused ? "25S03" : "08S01") << first.text;
    EXPECT_NE(first.text.find(unconfirmed ? "whether its rows were kept is not known" : "rows were not kept"),
              std::string::npos)
        << first.text;
    if (refused) {
        EXPECT_NE(first.text.find("duplicate key"), std::string::npos) << first.text;
    }
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(std::string("call ") + std::to_string(i + 1) + " after the failure: " + calls[i]);
        const Record &a = answers[i];
        EXPECT_EQ(a.rc, XAL_ERROR) << "a call of the failed load succeeded";
        EXPECT_EQ(a.code, first.code) << a.text;
        EXPECT_EQ(a.text, first.text);
    }
    EXPECT_EQ(Rows(count), "0");

    // The context's next stream begins another load, which is kept.
    if (c.app_transaction) XALTransRollback(svc, err, 0);
    if (!refused) {
        ASSERT_NO_FATAL_FAILURE(LogOnAgain());
    }
    XALDirPathStreamReset(load.stream(), err);
    ASSERT_EQ(load.Load(rows(200, 3), true), 0) << Error();
    ASSERT_EQ(XALDirPathDataSave(load.ctx(), err, 0), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(count), "3");
}

INSTANTIATE_TEST_SUITE_P(
    Positions, XalDirPathFailedLoad,
    ::testing::Values(
        FailedLoadCase{"AutocommitFirstStreamRefused", false, FailedLoadCase::Refused, FailedLoadCase::FirstStream,
                       "LD", "FD"},
        FailedLoadCase{"AutocommitSecondStreamRefused", false, FailedLoadCase::Refused,
                       FailedLoadCase::SecondStream, "DL", "DF"},
        FailedLoadCase{"AutocommitCommitRefused", false, FailedLoadCase::Refused, FailedLoadCase::Finish, "", "DF"},
        FailedLoadCase{"AutocommitEndedBeforeTheFirstStream", false, FailedLoadCase::Ended,
                       FailedLoadCase::FirstStream, "DL", "FD"},
        FailedLoadCase{"AutocommitEndedBeforeTheSecondStream", false, FailedLoadCase::Ended,
                       FailedLoadCase::SecondStream, "LD", "DF"},
        FailedLoadCase{"AutocommitEndedBeforeDataSave", false, FailedLoadCase::Ended, FailedLoadCase::DataSave,
                       "LD", "FD"},
        FailedLoadCase{"AutocommitEndedBeforeFinish", false, FailedLoadCase::Ended, FailedLoadCase::Finish, "",
                       "FD"},
        FailedLoadCase{"TransactionFirstStreamRefused", true, FailedLoadCase::Refused, FailedLoadCase::FirstStream,
                       "DL", "DF"},
        FailedLoadCase{"TransactionSecondStreamRefused", true, FailedLoadCase::Refused,
                       FailedLoadCase::SecondStream, "LD", "FD"},
        FailedLoadCase{"TransactionCommitRefused", true, FailedLoadCase::Refused, FailedLoadCase::Finish, "",
                       "FD"},
        FailedLoadCase{"TransactionEndedBeforeTheFirstStream", true, FailedLoadCase::Ended,
                       FailedLoadCase::FirstStream, "LD", "DF"},
        FailedLoadCase{"TransactionEndedBeforeTheSecondStream", true, FailedLoadCase::Ended,
                       FailedLoadCase::SecondStream, "DL", "FD"},
        FailedLoadCase{"TransactionEndedBeforeDataSave", true, FailedLoadCase::Ended, FailedLoadCase::DataSave,
                       "DL", "DF"},
        FailedLoadCase{"TransactionEndedBeforeFinish", true, FailedLoadCase::Ended, FailedLoadCase::Finish, "",
                       "DF"}),
    [](const ::testing::TestParamInfo<FailedLoadCase> &info) { return std::string(info.param.name); });

// Releasing the context ends its load where it stands: the transaction the
// load began is rolled back and the session is back in autocommit; rows that
// went into the application's transaction stay with it, for its own commit.
// A failed load (a stream refused) is released as it is, its rows not kept,
// which its data save says before the release, and the application's
// transaction it went into fails to commit. Either way the session loads
// again with another context.
TEST_F(XalDirPath, ReleasingTheContextEndsItsLoadWhereItStands) {
    const struct {
        const char *name;
        bool app_transaction;
        bool failed;
        const char *state;  // of the session after the release
        const char *kept;   // after the application's commit
    } cases[] = {{"autocommit, standing", false, false, "idle", "0"},
                 {"autocommit, failed", false, true, "idle", "0"},
                 {"the application's transaction, standing", true, false, "idle in transaction", "20"},
                 {"the application's transaction, failed", true, true, "idle", "0"}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = Table("RELEASED" + std::to_string(++n), "\"ID\" int primary key");
        const std::string count = "select count(*) from \"" + t + "\"";
        const std::string state = "select state from pg_stat_activity where pid = " +
                                  std::to_string(svc->pSession->hdbc->be_pid);
        RowValues first, more;
        for (int32_t i = 1; i <= 20; i++) first.push_back({Int(i)});
        for (int32_t i = 21; i <= 23; i++) more.push_back({Int(i)});
        if (c.app_transaction) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        }
        {
            DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
            ASSERT_TRUE(load.ok()) << Error();
            ASSERT_EQ(load.Load(first, true), 0) << Error();
            if (c.failed) {
                EXPECT_EQ(load.Load({{Int(5)}}, true), XAL_ERROR);
                EXPECT_EQ(XALDirPathDataSave(load.ctx(), err, 0), XAL_ERROR) << "the refused load reported saved";
                EXPECT_EQ(State(), "25S03") << Error();
            } else {
                EXPECT_EQ(XALDirPathDataSave(load.ctx(), err, 0), XAL_SUCCESS) << Error();
            }
        }
        EXPECT_EQ(Rows(state), c.state)
            << "the release left the load's transaction open, or ended the application's";
        if (c.app_transaction) {
            const sword committed = XALTransCommit(svc, err, 0);
            if (c.failed) {
                EXPECT_EQ(committed, XAL_ERROR) << "the refused load's transaction reported committed";
                EXPECT_EQ(State(), "25S03") << Error();
            } else {
                EXPECT_EQ(committed, XAL_SUCCESS) << Error();
            }
        }
        EXPECT_EQ(Rows(count), c.kept);
        DirPathLoad again(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
        ASSERT_TRUE(again.ok()) << Error();
        ASSERT_EQ(again.Load(more, true), 0) << Error();
        ASSERT_EQ(XALDirPathFinish(again.ctx(), err), 0) << Error();
        EXPECT_EQ(Rows(count), std::to_string(std::stoi(c.kept) + 3));
        EXPECT_EQ(Rows(state), "idle");
    }
}

// A COPY of a table that does not exist is refused with 942 before any data
// goes out, and the session stays in step.
TEST_F(XalDirPath, AMissingTableIsRefusedBeforeTheData) {
    const int32_t pid = svc->pSession->hdbc->be_pid;
    {
        DirPathLoad load(env, err, prefix_ + "_NONE", {{"id", SQLT_INT, 4}}, kText, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        sb4 code = 0;
        EXPECT_EQ(load.Load({{Int(1)}}, false), XAL_ERROR);
        const std::string msg = Error(&code);
        EXPECT_EQ(code, 942) << msg;
        EXPECT_EQ(State(), "42P01");
        const std::string sent = SentTypes(pid);
        EXPECT_NE(sent.find('Q'), std::string::npos) << sent;
        EXPECT_EQ(sent.find_first_of("dc"), std::string::npos) << "no CopyData or CopyDone; sent: " << sent;
    }
    const std::string t = Table("AFTER", "\"ID\" int");
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load({{Int(41)}, {Int(42)}}, true), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select string_agg(\"ID\"::text, ',' order by \"ID\") from \"" + t + "\""), "41,42");
}

// Loads inside the application's transaction end with it: rolled back by
// its rollback, committed by XALDirPathFinish, and lost with a refused
// stream, whose commit then fails.
TEST_F(XalDirPath, LoadsInTheApplicationsTransactionEndWithIt) {
    const std::string t = Table("APPTX", "\"ID\" int primary key");
    const std::string count = "select count(*) from \"" + t + "\"";
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
    ASSERT_TRUE(load.ok()) << Error();

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(load.Load({{Int(1)}, {Int(2)}}, true), 0) << Error();
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
    EXPECT_EQ(Rows(count), "0");

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(load.Load({{Int(3)}}, true), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(count), "1");

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(load.Load({{Int(4)}}, true), 0) << Error();
    EXPECT_EQ(load.Load({{Int(3)}}, true), XAL_ERROR);
    EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
    EXPECT_EQ(State(), "25S03") << Error();
    EXPECT_EQ(Rows(count), "1");
}

// XALDirPathFinish commits the application's open transaction whole: its
// own statements before and after the streams with the loaded rows, and the
// session is back in autocommit. An application that ends its transaction
// itself first (here a rollback) leaves the finish nothing of it to commit.
TEST_F(XalDirPath, FinishCommitsTheApplicationsTransactionWithItsOwnWork) {
    const std::string t = Table("APPWORK", "\"ID\" int primary key");
    const std::string own = Table("APPWORK_OWN", "\"ID\" int");
    const std::string count = "select count(*) from \"" + t + "\"";
    const std::string owns = "select count(*) from \"" + own + "\"";
    const std::string idle = "select count(*) from pg_stat_activity where state = 'idle in transaction' and pid = " +
                             std::to_string(svc->pSession->hdbc->be_pid);
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
    ASSERT_TRUE(load.ok()) << Error();

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(Run("insert into \"" + own + "\" values (1)"), 0) << Error();
    ASSERT_EQ(load.Load({{Int(1)}}, true), 0) << Error();
    ASSERT_EQ(Run("insert into \"" + own + "\" values (2)"), 0) << Error();
    EXPECT_EQ(Rows(owns), "0");
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(count), "1");
    EXPECT_EQ(Rows(owns), "2") << "the application's own inserts were not committed with the load";
    EXPECT_EQ(Rows(idle), "0");
    ASSERT_EQ(Run("insert into \"" + own + "\" values (3)"), 0) << Error();
    EXPECT_EQ(Rows(owns), "3") << "the session is not back in autocommit";

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(Run("insert into \"" + own + "\" values (4)"), 0) << Error();
    ASSERT_EQ(load.Load({{Int(2)}}, true), 0) << Error();
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(count), "1");
    EXPECT_EQ(Rows(owns), "3");
    EXPECT_EQ(Rows(idle), "0");
}

// A load's own transaction that the application ended (its commit or its
// rollback) is the load's no more: a stream refused later, in a transaction
// the application started since, leaves that transaction to it, lost, so
// that its commit fails.
TEST_F(XalDirPath, ATransactionTheLoadBeganIsItsOnlyUntilItEnds) {
    const struct {
        const char *name;
        const char *table;
        sword (*end)(XALSvcCtx *, XALError *, ub4);
        const char *kept;  // the rows the end kept
    } ends[] = {{"committed", "ENDED_C", XALTransCommit, "5"}, {"rolled back", "ENDED_R", XALTransRollback, ""}};
    for (const auto &e : ends) {
        SCOPED_TRACE(e.name);
        const std::string t = Table(e.table, "\"ID\" int primary key");
        const std::string ids = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" + t + "\"";
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(5)}}, true), 0) << Error();
        ASSERT_EQ(e.end(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows(ids), e.kept);

        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(load.Load({{Int(6)}}, true), 0) << Error();
        EXPECT_EQ(load.Load({{Int(6)}}, true), XAL_ERROR);
        EXPECT_EQ(State(), "23505") << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR) << "the refused stream's transaction reported committed";
        EXPECT_EQ(State(), "25S03") << Error();
        EXPECT_EQ(Rows(ids), e.kept);
        ASSERT_EQ(Run("insert into \"" + t + "\" values (7)"), 0) << Error();
        EXPECT_NE(Rows(ids).find('7'), std::string::npos) << "the session is not back in autocommit";
    }
}

// A context freed before XALDirPathFinish rolls back the transaction its
// load began, and the session is back in autocommit; a transaction that is
// the application's by then is left to it.
TEST_F(XalDirPath, AContextFreedUnfinishedRollsBackOnlyItsOwnTransaction) {
    const std::string t = Table("FREED", "\"ID\" int");
    const std::string other = Table("FREED_OTHER", "\"ID\" int");
    const std::string count = "select count(*) from \"" + t + "\"";
    const std::string others = "select count(*) from \"" + other + "\"";
    {
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kText, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(1)}, {Int(2)}}, false), 0) << Error();
    }
    ASSERT_EQ(Run("insert into \"" + other + "\" values (1)"), 0) << Error();
    EXPECT_EQ(Rows(others), "1") << "the statement after the free ran in the load's transaction";
    EXPECT_EQ(Rows(count), "0");

    {
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kText, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(3)}}, false), 0) << Error();
        ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("insert into \"" + other + "\" values (2)"), 0) << Error();
    }
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Rows(others), "2") << "the free rolled back the application's transaction";
    EXPECT_EQ(Rows(count), "1");

    // The load's transaction ended by the application's own statement: the
    // free finds nothing to roll back, and the session is back in autocommit.
    const struct {
        const char *end;
        const char *count;
        const char *others;
    } ends[] = {{"commit", "2", "3"}, {"rollback", "2", "4"}};
    for (const auto &e : ends) {
        SCOPED_TRACE(e.end);
        {
            DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kText, 4096);
            ASSERT_TRUE(load.ok()) << Error();
            ASSERT_EQ(load.Load({{Int(4)}}, false), 0) << Error();
            ASSERT_EQ(Run(e.end), 0) << Error();
        }
        ASSERT_EQ(Run("insert into \"" + other + "\" values (3)"), 0) << Error();
        EXPECT_EQ(Rows(others), e.others) << "the session is not back in autocommit";
        EXPECT_EQ(Rows(count), e.count);
    }
}

// Statements the session runs between two streams of a load that began its
// own transaction run in that transaction: committed with it by
// XALDirPathFinish; rolled back with it when a stream is refused, which the
// refusal reports (25S03 after the server's record), and the session is back
// in autocommit, with nothing left in a transaction (XALDirPathFinish of the
// failed load fails). A schema change under AutoCommitDDL does not commit the
// load half way.
TEST_F(XalDirPath, StatementsBetweenStreamsShareTheLoadsTransaction) {
    const struct {
        const char *name;
        bool ddl;
        bool refused;
    } cases[] = {
        {"insert, then refused", false, true},
        {"insert, then finished", false, false},
        {"create table under AutoCommitDDL, then refused", true, true},
        {"create table under AutoCommitDDL, then finished", true, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        const std::string t = Table("SHARED" + suffix, "\"ID\" int primary key");
        const std::string other = prefix_ + "_SHARED_OTHER" + suffix;
        tables_.push_back(other);
        if (!c.ddl) XalAdminRun(admin_.conn.get(), "create table \"" + other + "\" (\"ID\" int)");
        const std::string count = "select count(*) from \"" + t + "\"";
        const std::string others =
            "select case when to_regclass('\"" + other + "\"') is null then 'none' else 'table' end";
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(1)}}, true), 0) << Error();
        svc->pSession->AutoCommitDDL = c.ddl ? 1 : 0;
        const sword between = Run(c.ddl ? "create table \"" + other + "\" (\"ID\" int)"
                                        : "insert into \"" + other + "\" values (1)");
        svc->pSession->AutoCommitDDL = 0;
        ASSERT_EQ(between, 0) << Error();
        EXPECT_EQ(Rows(count), "0") << "the statement committed the load half way";
        if (c.refused) {
            EXPECT_EQ(load.Load({{Int(1)}}, true), XAL_ERROR);
            EXPECT_EQ(States(), "23505,25S03") << Error();
            EXPECT_EQ(Rows(count), "0");
            if (c.ddl)
                EXPECT_EQ(Rows(others), "none");
            else
                EXPECT_EQ(Rows("select count(*) from \"" + other + "\""), "0");
            EXPECT_EQ(XALDirPathFinish(load.ctx(), err), XAL_ERROR) << "the refused load reported finished";
            EXPECT_EQ(Rows("select count(*) from pg_stat_activity where state = 'idle in transaction' and pid = " +
                           std::to_string(svc->pSession->hdbc->be_pid)),
                      "0")
                << "the session is not back in autocommit";
        } else {
            ASSERT_EQ(load.Load({{Int(2)}}, true), 0) << Error();
            ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
            EXPECT_EQ(Rows(count), "2");
            if (c.ddl)
                EXPECT_EQ(Rows(others), "table");
            else
                EXPECT_EQ(Rows("select count(*) from \"" + other + "\""), "1");
        }
    }
}

// A load begun in autocommit suspends the session's autocommit until
// XALDirPathFinish: a statement the application runs meanwhile is told done
// but runs in the load's transaction. When the finish's commit is refused
// (a deferred constraint the loaded rows break, or the transaction aborted
// by a later statement of the application's that the server refused), the
// finish says, after the load's own record, that the statements run in the
// transaction since the load began were rolled back too: none of them is
// lost silently. The session is back in autocommit afterwards.
TEST_F(XalDirPath, StatementsInALoadsTransactionAreNeverLostSilently) {
    const struct {
        const char *name;
        bool statement_refused;  // a second insert of the application's breaks its key
        int32_t second;          // the second loaded row (1 breaks the deferred unique key)
    } cases[] = {
        {"the loaded rows break a deferred key", false, 1},
        {"a later statement of the application's refused", true, 2},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        const std::string t = Table("SILENT" + suffix, "\"ID\" int unique deferrable initially deferred");
        const std::string other = Table("SILENT_OTHER" + suffix, "\"ID\" int primary key");
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(1)}, {Int(c.second)}}, true), 0) << Error();
        ASSERT_EQ(Run("insert into \"" + other + "\" values (1)"), 0) << Error();
        if (c.statement_refused) {
            EXPECT_EQ(Run("insert into \"" + other + "\" values (1)"), XAL_ERROR);
        }
        EXPECT_EQ(XALDirPathFinish(load.ctx(), err), XAL_ERROR) << "the lost load reported finished";
        EXPECT_EQ(States(), "25S03,25S03") << Error();
        bool told = false;
        for (ub4 i = 1; !told; i++) {
            XalText msg[1024] = {0};
            sb4 code = 0;
            if (XALErrorGet(err, i, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) break;
            told = std::string(reinterpret_cast<const char *>(msg)).find("statements run in it") != std::string::npos;
        }
        EXPECT_TRUE(told) << "the application's statement was lost silently: " << Error();
        EXPECT_EQ(Rows("select count(*) from \"" + other + "\""), "0");
        EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "0");
        EXPECT_EQ(Run("insert into \"" + other + "\" values (2)"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from \"" + other + "\""), "1") << "the session is not back in autocommit";
    }
}

// Work that ran in a load's own transaction besides the load (a statement,
// or a second context's streams) is lost with it when the load is given up
// (its context freed, or a stream refused). The loss is reported once: by
// the refused stream itself, or, after a release, by the session's next
// call (a statement too: it is not run); a second context's streams that
// went into it are reported lost by that context's XALDirPathFinish. The
// session, in autocommit, is back in autocommit: nothing run afterwards is
// left in a transaction nobody commits.
TEST_F(XalDirPath, WorkInAGivenUpLoadsTransactionIsReportedLost) {
    enum class Between { Statement, SecondContext };
    enum class End { Freed, Refused };
    enum class Next { Commit, SecondFinish, Statement };
    const struct {
        const char *name;
        Between between;
        End end;
        Next next;
        const char *next_state;  // "" for a success
    } cases[] = {
        {"statement, context freed, commit", Between::Statement, End::Freed, Next::Commit, "25S03"},
        {"statement, context freed, statement", Between::Statement, End::Freed, Next::Statement, "25S03"},
        {"statement, stream refused, commit", Between::Statement, End::Refused, Next::Commit, ""},
        {"statement, stream refused, statement", Between::Statement, End::Refused, Next::Statement, ""},
        {"second context, context freed, its finish", Between::SecondContext, End::Freed, Next::SecondFinish,
         "25S03"},
        {"second context, context freed, statement", Between::SecondContext, End::Freed, Next::Statement, "25S03"},
        {"second context, stream refused, its finish", Between::SecondContext, End::Refused, Next::SecondFinish,
         "25S03"},
        {"second context, stream refused, statement", Between::SecondContext, End::Refused, Next::Statement, ""},
    };
    const std::vector<Column> cols = {{"id", SQLT_INT, 4}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        const std::string t = Table("GIVENUP" + suffix, "\"ID\" int primary key");
        const std::string other = Table("GIVENUP_OTHER" + suffix, "\"ID\" int");
        const std::string others = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" +
                                   other + "\"";
        auto load = std::make_unique<DirPathLoad>(env, err, t, cols, kBinary, 4096);
        DirPathLoad second(env, err, other, cols, kBinary, 4096);
        ASSERT_TRUE(load->ok() && second.ok()) << Error();
        ASSERT_EQ(load->Load({{Int(1)}}, true), 0) << Error();
        if (c.between == Between::Statement)
            ASSERT_EQ(Run("insert into \"" + other + "\" values (1)"), 0) << Error();
        else
            ASSERT_EQ(second.Load({{Int(1)}}, true), 0) << Error();
        if (c.end == End::Freed) {
            load.reset();
        } else {
            EXPECT_EQ(load->Load({{Int(1)}}, true), XAL_ERROR);
            EXPECT_EQ(States(), "23505,25S03") << Error();
        }
        EXPECT_EQ(Rows(others), "");
        const sword next = c.next == Next::Commit         ? XALTransCommit(svc, err, 0)
                           : c.next == Next::SecondFinish ? XALDirPathFinish(second.ctx(), err)
                                                          : Run("insert into \"" + other + "\" values (2)");
        if (*c.next_state) {
            EXPECT_EQ(next, XAL_ERROR) << "the lost work reported committed";
            EXPECT_EQ(State(), c.next_state) << Error();
        } else {
            EXPECT_EQ(next, XAL_SUCCESS) << Error();
        }
        if (c.next != Next::Statement || *c.next_state) {
            ASSERT_EQ(Run("insert into \"" + other + "\" values (2)"), 0) << Error();
        }
        EXPECT_EQ(Rows(others), "2") << "the session is not back in autocommit";
        if (c.between == Between::SecondContext && c.next != Next::SecondFinish) {
            EXPECT_EQ(XALDirPathFinish(second.ctx(), err), XAL_ERROR) << "the second context's rows reported committed";
            EXPECT_EQ(State(), "25S03") << Error();
        }
    }
}

// Straight to the server (taken for an old version, its text stream) or
// through the front (its binary stream).
class XalDirPathRoads : public XalDirPath, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        XalDirPath::SetUp();
        if (!GetParam() || HasFatalFailure()) return;
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
        const std::string id = "127.0.0.1:" + std::to_string(env_.port) + "/" + env_.db;
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(id), 0), 0)
            << Error();
    }
    bool Binary() const { return !GetParam(); }
};

// A load the session began in autocommit whose transaction is lost by
// something else in it (a second context's stream joined to it refused, a
// statement run in it refused, the application's commit of it refused
// after that) fails, XALDirPathFinish too; released instead, the loss is
// told by the session's next call. Either way the session is back in
// autocommit once the loss was told: nothing of the load is kept, what the
// application runs next is committed as it runs, and its own transaction
// starts and commits.
TEST_P(XalDirPathRoads, ALoadLostWithItsTransactionLeavesTheSessionInAutocommit) {
    enum class Loss { SecondContextRefused, StatementRefused, CommitRefused };
    const struct {
        const char *name;
        Loss loss;
        const char *states;  // of the call that lost the transaction
        bool released;       // the load's context released instead of finished
    } cases[] = {
        {"a second context's stream refused", Loss::SecondContextRefused, "23505,25S03", false},
        {"a statement refused", Loss::StatementRefused, "23000", false},
        {"a statement refused, the context released", Loss::StatementRefused, "23000", true},
        {"the application's commit refused", Loss::CommitRefused, "25S03", false},
    };
    const std::vector<Column> cols = {{"id", SQLT_INT, 4}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        const std::string t = Table("AUTOLOST" + suffix, "\"ID\" int primary key");
        const std::string other = Table("AUTOLOST_OTHER" + suffix, "\"ID\" int");
        const std::string loaded = "select count(*) from \"" + t + "\"";
        const std::string others = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" +
                                   other + "\"";
        auto load = std::make_unique<DirPathLoad>(env, err, t, cols, Binary() ? kBinary : kText, 4096);
        DirPathLoad second(env, err, t, cols, Binary() ? kBinary : kText, 4096);
        ASSERT_TRUE(load->ok() && second.ok()) << Error();
        ASSERT_EQ(load->Load({{Int(1)}, {Int(2)}}, Binary()), 0) << Error();
        sword lost = XAL_SUCCESS;
        switch (c.loss) {
            case Loss::SecondContextRefused: lost = second.Load({{Int(2)}}, Binary()); break;
            case Loss::StatementRefused: lost = Run("insert into \"" + t + "\" values (1)"); break;
            case Loss::CommitRefused:
                ASSERT_EQ(Run("insert into \"" + t + "\" values (1)"), XAL_ERROR);
                lost = XALTransCommit(svc, err, 0);
                break;
        }
        EXPECT_EQ(lost, XAL_ERROR);
        EXPECT_EQ(States(), c.states) << Error();
        if (c.released) {
            load.reset();
            EXPECT_EQ(Run("insert into \"" + other + "\" values (0)"), XAL_ERROR) << "the loss was not told";
            EXPECT_EQ(State(), "25S03") << Error();
        } else {
            EXPECT_EQ(XALDirPathFinish(load->ctx(), err), XAL_ERROR) << "the lost load reported finished";
            EXPECT_EQ(State(), "25S03") << Error();
        }
        if (c.loss == Loss::SecondContextRefused) {
            EXPECT_EQ(XALDirPathFinish(second.ctx(), err), XAL_ERROR) << "the refused load reported finished";
        }
        EXPECT_EQ(Rows(loaded), "0");

        EXPECT_EQ(Run("insert into \"" + other + "\" values (1)"), 0) << Error();
        EXPECT_EQ(Rows(others), "1") << "a statement in autocommit was left uncommitted";
        EXPECT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        EXPECT_EQ(Run("insert into \"" + other + "\" values (2)"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows(others), "1,2");
        // The next case starts out of any transaction, whatever this one left.
        if (HasFailure()) XALTransRollback(svc, err, 0);
    }
}

// A load whose transaction the application committed is done: a
// transaction of the application's that begins after it and is lost is no
// loss of the load's rows, and the load's finish does not say they were
// not kept (it fails for the application's transaction it would commit).
TEST_P(XalDirPathRoads, ALaterLostTransactionIsNoLossOfALoadTheApplicationCommitted) {
    const std::string t = Table("COMMITTED", "\"ID\" int primary key");
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, Binary() ? kBinary : kText, 4096);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load({{Int(1)}, {Int(2)}}, Binary()), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    EXPECT_EQ(Run("insert into \"" + t + "\" values (1)"), XAL_ERROR);
    XALDirPathFinish(load.ctx(), err);
    EXPECT_EQ(Error().find("rows were not kept"), std::string::npos) << Error();
    XALTransRollback(svc, err, 0);
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "2");
}

INSTANTIATE_TEST_SUITE_P(Roads, XalDirPathRoads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Straight" : "Front"; });

// A load stays on the service context it was prepared on when the
// application logs on a second one in the same environment: its later
// streams, its finish and the release of an unfinished one all go to the
// first session, which is left out of any transaction.
TEST_F(XalDirPath, ALoadStaysOnTheServiceContextItWasPreparedOn) {
    const std::string t = Table("TWOSVC", "\"ID\" int");
    const std::string ids = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" + t + "\"";
    const std::string state = "select state from pg_stat_activity where pid = " +
                              std::to_string(svc->pSession->hdbc->be_pid);
    const std::vector<Column> cols = {{"id", SQLT_INT, 4}};
    DirPathLoad finished(env, err, t, cols, kBinary, 4096, svc);
    auto unfinished = std::make_unique<DirPathLoad>(env, err, t, cols, kBinary, 4096, svc);
    ASSERT_TRUE(finished.ok() && unfinished->ok()) << Error();
    ASSERT_EQ(finished.Load({{Int(1)}}, true), 0) << Error();

    const SecondSession other(env, err, env_);  // the environment's current service context now
    ASSERT_NE(other.svc, nullptr) << Error();
    ASSERT_EQ(finished.Load({{Int(2)}}, true), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(finished.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows(ids), "1,2");
    EXPECT_EQ(Rows(state), "idle") << "the finished load's transaction is still open";

    ASSERT_EQ(unfinished->Load({{Int(3)}}, true), 0) << Error();
    EXPECT_EQ(Rows(state), "idle in transaction");
    unfinished.reset();
    EXPECT_EQ(Rows(state), "idle") << "the released load's transaction is still open";
    EXPECT_EQ(Rows(ids), "1,2");
}

// XALDirPathPrepare again in the middle of a load keeps it on its service
// context: another one (or none, with another current) is refused, for the
// context that began the load and for one whose streams joined it, and the
// contexts' XALDirPathFinish commit the session they went to.
TEST_F(XalDirPath, PreparingALoadAgainOnAnotherServiceContextIsRefused) {
    const std::string t = Table("REPREPARE", "\"ID\" int");
    const std::string state = "select state from pg_stat_activity where pid = " +
                              std::to_string(svc->pSession->hdbc->be_pid);
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096, svc);
    DirPathLoad joined(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096, svc);
    ASSERT_TRUE(load.ok() && joined.ok()) << Error();
    const SecondSession other(env, err, env_);
    ASSERT_NE(other.svc, nullptr) << Error();
    XALSvcCtx *second = other.svc;
    ASSERT_EQ(load.Load({{Int(1)}}, true), 0) << Error();
    ASSERT_EQ(joined.Load({{Int(2)}}, true), 0) << Error();
    const struct {
        const char *name;
        XALSvcCtx *svc;
    } others[] = {{"another service context", second}, {"none, another one current", nullptr}};
    const struct {
        const char *name;
        XALDirPathCtx *ctx;
    } contexts[] = {{"the load's", load.ctx()}, {"joined", joined.ctx()}};
    for (const auto &c : contexts)
        for (const auto &o : others) {
            SCOPED_TRACE(std::string(c.name) + " context, " + o.name);
            EXPECT_EQ(XALDirPathPrepare(c.ctx, o.svc, err), XAL_ERROR) << "the load moved to another session";
        }
    ASSERT_EQ(XALDirPathFinish(joined.ctx(), err), 0) << Error();
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "2");
    EXPECT_EQ(Rows(state), "idle") << "the load's transaction is still open";
}

// A load stays with the session its first stream went to. When that
// session was ended and begun again (its rows went with the server session
// that had them), the load is reported lost (3114) by its next stream or its
// XALDirPathFinish, and nothing of it is committed: never only the streams
// sent after the change. Another session is not set on its service context
// while the load is under way (its rows would stay behind in the first
// session's open transaction), and another service context made current
// leaves the load where it began.
TEST_F(XalDirPath, ALoadStaysWithItsSessionOrIsReportedLost) {
    enum class Change { SessionRebegun, AnotherCurrent, SessionSwapped, SessionAllocated };
    const struct {
        const char *name;
        Change change;
        bool more;  // one more stream after the change
        bool lost;
    } cases[] = {
        {"session ended and begun, finish at once", Change::SessionRebegun, false, true},
        {"session ended and begun, one more stream", Change::SessionRebegun, true, true},
        {"another service context made current, finish at once", Change::AnotherCurrent, false, false},
        {"another service context made current, one more stream", Change::AnotherCurrent, true, false},
        {"another session set on the service context, finish at once", Change::SessionSwapped, false, false},
        {"another session set on the service context, one more stream", Change::SessionSwapped, true, false},
        {"a session handle allocated on the service context", Change::SessionAllocated, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = Table(std::string("CHANGED") + std::to_string(&c - cases), "\"ID\" int");
        const std::string ids = "select coalesce(string_agg(\"ID\"::text, ',' order by \"ID\"), '') from \"" + t + "\"";
        const std::string state = "select state from pg_stat_activity where pid = " +
                                  std::to_string(svc->pSession->hdbc->be_pid);
        // Prepared with no service context: the environment's current one,
        // svc (the one a case before logged on is freed).
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kBinary, 4096,
                         c.change == Change::AnotherCurrent ? nullptr : svc);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Load({{Int(1)}}, true), 0) << Error();

        XALSvcCtx *second = nullptr;
        ASSERT_EQ(XALLogon(env, err, &second, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("xdp"), 0), 0)
            << Error();
        struct Restore {
            XALSvcCtx *svc, *second;
            XALSession *mine, *other;
            XALError *err;
            ~Restore() {
                XALAttrSet(svc, XAL_HTYPE_SVCCTX, mine, 0, XAL_ATTR_SESSION, err);
                XALAttrSet(second, XAL_HTYPE_SVCCTX, other, 0, XAL_ATTR_SESSION, err);
                // The next case starts out of any transaction.
                XALTransRollback(svc, err, 0);
                XALLogoff(second, err);
                XALHandleFree(second, XAL_HTYPE_SVCCTX);
            }
        } restore{svc, second, svc->pSession, second->pSession, err};
        XALSession *sess = svc->pSession;
        if (c.change == Change::SessionRebegun) {
            // Begun again with the credentials the handle keeps.
            ASSERT_EQ(XALSessionEnd(svc, err, sess, 0), 0) << Error();
            ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << Error();
        } else if (c.change == Change::SessionSwapped) {
            EXPECT_EQ(XALAttrSet(svc, XAL_HTYPE_SVCCTX, second->pSession, 0, XAL_ATTR_SESSION, err), XAL_ERROR)
                << "another session set under a load";
            EXPECT_TRUE(svc->pSession == sess) << "the service context's session changed";
        } else if (c.change == Change::SessionAllocated) {
            // A new session made while the current context has one, and one
            // the library makes for that context, leave the load's in place.
            // With the later logon gone, svc is the current context again.
            ASSERT_EQ(XALLogoff(second, err), 0) << Error();
            ASSERT_EQ(XALHandleFree(second, XAL_HTYPE_SVCCTX), 0);
            restore.second = nullptr;
            void *made = nullptr;
            EXPECT_EQ(XALHandleAlloc(env, &made, XAL_HTYPE_SESSION, 0, nullptr), XAL_SUCCESS);
            EXPECT_TRUE(svc->pSession == sess) << "the service context's session changed";
            if (made) XALHandleFree(made, XAL_HTYPE_SESSION);
            made = nullptr;
            EXPECT_EQ(XAL_AllocInContext(env, svc, &made, XAL_HTYPE_SESSION), XAL_ERROR)
                << "a new session took the load's place";
            EXPECT_EQ(made, nullptr);
            EXPECT_TRUE(svc->pSession == sess) << "the service context's session changed";
        }
        sb4 code = 0;
        const sword streamed = c.more ? load.Load({{Int(2)}}, true) : XAL_SUCCESS;
        const std::string stream_error = streamed != XAL_SUCCESS ? (Error(&code), Error()) : "";
        const sb4 stream_code = code;
        const sword finished = XALDirPathFinish(load.ctx(), err);
        if (c.lost) {
            if (c.more) {
                EXPECT_EQ(streamed, XAL_ERROR) << "a stream went into a new load without the earlier rows";
                EXPECT_EQ(stream_code, 3114) << stream_error;
            } else {
                EXPECT_EQ(finished, XAL_ERROR) << "rows gone with the load's session reported committed";
                EXPECT_EQ((Error(&code), code), 3114) << Error();
            }
            EXPECT_EQ(Rows(ids), "");
        } else {
            EXPECT_EQ(streamed, XAL_SUCCESS) << stream_error;
            EXPECT_EQ(finished, XAL_SUCCESS) << Error();
            EXPECT_EQ(Rows(ids), c.more ? "1,2" : "1");
            EXPECT_EQ(Rows(state), "idle") << "the load's transaction is still open";
        }
    }
}

// A session set on the service context while another thread commits on it:
// neither waits for the other for ever (the session change never waits for
// the connection while it holds the context). A change that finds the
// connection in use is refused, and one that goes through is whole.
TEST_F(XalDirPath, ThreadCommitsWhileTheSessionIsSwapped) {
    const SecondSession other(env, err, env_);
    ASSERT_NE(other.svc, nullptr) << Error();
    XALSession *const sessions[] = {svc->pSession, other.svc->pSession};
    XALError *errs[2] = {};
    for (XALError *&e : errs)
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr), 0);
    std::atomic<bool> done{false};
    std::thread committer([&] {
        while (!done.load()) XALTransCommit(svc, errs[0], 0);
    });
    int swapped = 0;
    for (int i = 0; i < 400; i++) {
        const sword rc = XALAttrSet(svc, XAL_HTYPE_SVCCTX, sessions[i % 2], 0, XAL_ATTR_SESSION, errs[1]);
        EXPECT_TRUE(rc == XAL_SUCCESS || rc == XAL_ERROR) << rc;
        swapped += rc == XAL_SUCCESS;
    }
    done = true;
    committer.join();
    ASSERT_EQ(XALAttrSet(svc, XAL_HTYPE_SVCCTX, sessions[0], 0, XAL_ATTR_SESSION, errs[1]), XAL_SUCCESS);
    ASSERT_EQ(XALAttrSet(other.svc, XAL_HTYPE_SVCCTX, sessions[1], 0, XAL_ATTR_SESSION, errs[1]), XAL_SUCCESS);
    EXPECT_TRUE(svc->pSession == sessions[0] && sessions[0]->pSvcCtx == svc);
    EXPECT_GT(swapped, 0);
    for (XALError *e : errs) XALHandleFree(e, XAL_HTYPE_ERROR);
}

// The fixture's session ended, and one logged on with the front's profile
// `profile` under the application name `app`.
void LogonWithProfile(const ServerEnv &server, XALEnv *env, XALError *err, XALSvcCtx **svc, const TempDir &conf,
                      const char *app, const char *profile) {
    WriteFrontProfile(app, profile);
    std::ofstream(conf.file("sys_service.conf"), std::ios::app)
        << "[" << app << "]\nhost=127.0.0.1\ndbname=" << server.db << "\nport=" << SharedFrontPort()
        << "\nExtendedProperties=\"AppName=" << app << "\"\n";
    XALLogoff(*svc, err);
    XALHandleFree(*svc, XAL_HTYPE_SVCCTX);
    *svc = nullptr;
    ASSERT_EQ(XALLogon(env, err, svc, XT(server.user_md5), 0, XT(server.password_md5), 0, XT(app), 0), 0)
        << XalFirstError(err);
}

// A server that writes while the data comes in and reads nothing more while
// its writes wait (the front answers the COPY with 16 MB of notices and reads
// no data until they have gone out; a row trigger raising notices does the
// same): the load reads and drops them while it writes, and succeeds. The
// response time-out turns a stalled load into a failure.
TEST_F(XalDirPath, NoticesWhileTheDataGoesOutDoNotStallTheLoad) {
    LogonWithProfile(env_, env, err, &svc, *conf_, "xdpnotices",
                     R"({"copy_in_notices": {"count": 512, "bytes": 32768}})");
    ASSERT_NE(svc, nullptr);
    svc->pSession->hdbc->sock->sock_wait_response_seconds = 30;
    const std::string t = Table("NOTICES", "\"ID\" int, \"S\" text");
    RowValues rows;
    for (int32_t i = 1; i <= 16384; i++) {
        Value v;
        v.text = std::string(1000, static_cast<char>('a' + i % 26));
        rows.push_back({Int(i), std::move(v)});
    }
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 1000}}, kText, 32u << 20);
    ASSERT_TRUE(load.ok()) << Error();
    ASSERT_EQ(load.Load(rows, false), 0) << Error();
    EXPECT_EQ(load.streams(), 1);
    EXPECT_EQ(load.loaded(), rows.size());
    ASSERT_EQ(XALDirPathFinish(load.ctx(), err), 0) << Error();
    EXPECT_EQ(Rows("select count(*), sum(length(\"S\")) from \"" + t + "\""), "16384|16384000");
}

// A release of the stream or of the context on another thread while a load
// is sending that stream (the server writes notices, so the send lasts)
// waits for the load: the data goes out whole and nothing is freed under
// it. The context released unfinished then rolls the load back.
TEST_F(XalDirPath, AReleaseOnAnotherThreadWaitsForTheLoad) {
    LogonWithProfile(env_, env, err, &svc, *conf_, "xdpnoticesmore",
                     R"({"copy_in_notices": {"count": 2048, "bytes": 32768}})");
    ASSERT_NE(svc, nullptr);
    svc->pSession->hdbc->sock->sock_wait_response_seconds = 60;
    const struct {
        const char *name;
        ub4 type;
        const char *kept;
    } cases[] = {{"stream", XAL_HTYPE_DIRPATH_STREAM, "1024"}, {"context", XAL_HTYPE_DIRPATH_CTX, "0"}};
    RowValues rows;
    for (int32_t i = 1; i <= 1024; i++) {
        Value v;
        v.text = std::string(1000, static_cast<char>('a' + i % 26));
        rows.push_back({Int(i), std::move(v)});
    }
    XALError *load_err = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&load_err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    const std::string in_copy = "select count(*) from pg_stat_activity where state = 'active' and query like "
                                "'COPY%' and pid = " +
                                std::to_string(svc->pSession->hdbc->be_pid);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = Table("RELEASE" + std::to_string(++n), "\"ID\" int, \"S\" text");
        DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 1000}}, kText, 2u << 20, svc);
        ASSERT_TRUE(load.ok()) << Error();
        ASSERT_EQ(load.Convert(rows, false), XAL_SUCCESS) << Error();
        XALDirPathCtx *ctx = load.ctx();
        XALDirPathStream *stream = load.TakeStream();
        void *released = c.type == XAL_HTYPE_DIRPATH_CTX ? static_cast<void *>(load.TakeContext()) : stream;
        std::atomic<bool> done{false};
        sword loaded = -99;
        std::thread loader([&] {
            loaded = XALDirPathLoadStream(ctx, stream, load_err);
            done = true;
        });
        while (!done && Rows(in_copy) != "1") {
        }
        const sword freed = XALHandleFree(released, c.type);
        loader.join();
        EXPECT_EQ(freed, XAL_SUCCESS);
        EXPECT_EQ(loaded, XAL_SUCCESS) << XalFirstError(load_err);
        if (c.type == XAL_HTYPE_DIRPATH_STREAM)
            EXPECT_EQ(XALDirPathFinish(ctx, err), 0) << Error();
        else
            XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
        EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), c.kept);
    }
    XALHandleFree(load_err, XAL_HTYPE_ERROR);
}

// The interrupt reaches a load the server is still working on (a row
// trigger sleeps): XALCloseSvcSocket on another thread cancels the COPY, the
// load fails with the cancel's error and leaves nothing, and the session
// loads again. So it does while a third thread's call of the session waits
// for the connection the load holds (a conversion of the same context, a
// second context's load), which then goes on.
TEST_F(XalDirPath, TheInterruptOnAnotherThreadCancelsALoad) {
    enum class Waiting { Nothing, Conversion, SecondLoad };
    const struct {
        const char *name;
        Waiting waiting;
    } cases[] = {{"nothing else", Waiting::Nothing},
                 {"a conversion of the same context waiting", Waiting::Conversion},
                 {"a second context's load waiting", Waiting::SecondLoad}};
    const std::string fn = "\"" + prefix_ + "_SLEEP\"";
    XalAdminRun(admin_.conn.get(), "create function " + fn +
                                       "() returns trigger language plpgsql as "
                                       "$$begin perform pg_sleep(30); return new; end$$");
    struct Drop {
        Connected &admin;
        std::string fn;
        ~Drop() { XalAdminRun(admin.conn.get(), "drop function if exists " + fn + " cascade"); }
    } drop{admin_, fn};
    const std::string sleeping = "select count(*) from pg_stat_activity where wait_event = 'PgSleep' and pid = " +
                                 std::to_string(svc->pSession->hdbc->be_pid);
    const std::vector<Column> cols = {{"id", SQLT_INT, 4}};
    XALError *other_err = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&other_err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    struct FreeError {
        XALError *err;
        ~FreeError() { XALHandleFree(err, XAL_HTYPE_ERROR); }
    } free_other_err{other_err};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        const std::string t = Table("CANCEL" + suffix, "\"ID\" int");
        const std::string other = Table("CANCEL_OTHER" + suffix, "\"ID\" int");
        XalAdminRun(admin_.conn.get(), "create trigger \"SLEEP\" before insert on \"" + t +
                                           "\" for each row execute function " + fn + "()");
        DirPathLoad load(env, err, t, cols, kText, 4096, svc);
        DirPathLoad second(env, other_err, other, cols, kText, 4096, svc);
        ASSERT_TRUE(load.ok() && second.ok()) << Error() << XalFirstError(other_err);
        ASSERT_EQ(load.Convert({{Int(1)}}, false), XAL_SUCCESS) << Error();
        ASSERT_EQ(second.Convert({{Int(5)}}, false), XAL_SUCCESS) << XalFirstError(other_err);
        // The same context's own second column array and stream.
        XALDirPathColArray *array = nullptr;
        XALDirPathStream *stream = nullptr;
        ASSERT_EQ(XALHandleAlloc(load.ctx(), reinterpret_cast<void **>(&array), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0,
                                 nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(load.ctx(), reinterpret_cast<void **>(&stream), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr),
                  0);
        const std::string two = "2";
        ASSERT_EQ(XALDirPathColArrayEntrySet(array, other_err, 0, 0, (ub1 *)two.data(), 1, 0), 0);

        std::atomic<bool> done{false};
        sword loaded = -99;
        std::thread loader([&] {
            loaded = XALDirPathLoadStream(load.ctx(), load.stream(), err);
            done = true;
        });
        while (!done && Rows(sleeping) != "1") {
        }
        sword waited = -99;
        std::thread waiting;
        if (c.waiting == Waiting::Conversion)
            waiting = std::thread([&] { waited = XALDirPathColArrayToStream(array, load.ctx(), stream, other_err, 1, 0); });
        else if (c.waiting == Waiting::SecondLoad)
            waiting = std::thread([&] { waited = XALDirPathLoadStream(second.ctx(), second.stream(), other_err); });
        // The waiting call's entry shows nowhere outside: a pause lets it begin.
        if (waiting.joinable()) usleep(200 * 1000);
        const sword interrupted = XALCloseSvcSocket(svc);
        loader.join();
        if (waiting.joinable()) waiting.join();
        EXPECT_EQ(interrupted, XAL_SUCCESS);
        EXPECT_EQ(loaded, XAL_ERROR);
        EXPECT_EQ(State(), "57014") << Error();
        if (c.waiting != Waiting::Nothing) {
            EXPECT_EQ(waited, XAL_SUCCESS) << XalFirstError(other_err);
        }
        XalAdminRun(admin_.conn.get(), "drop trigger \"SLEEP\" on \"" + t + "\"");
        EXPECT_EQ(Rows("select count(*) from \"" + t + "\""), "0");
        if (c.waiting == Waiting::SecondLoad) {
            EXPECT_EQ(XALDirPathFinish(second.ctx(), other_err), 0) << XalFirstError(other_err);
            EXPECT_EQ(Rows("select string_agg(\"ID\"::text, ',') from \"" + other + "\""), "5");
        }
        XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
        XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        DirPathLoad again(env, err, t, cols, kText, 4096, svc);
        ASSERT_TRUE(again.ok()) << Error();
        ASSERT_EQ(again.Load({{Int(2)}}, false), 0) << Error();
        ASSERT_EQ(XALDirPathFinish(again.ctx(), err), 0) << Error();
        EXPECT_EQ(Rows("select string_agg(\"ID\"::text, ',') from \"" + t + "\""), "2");
    }
}

// The server ends the session during the COPY (a row trigger terminates its
// own server process: FATAL 57P01, then the connection closes): the load
// fails with 3114 and the server's text.
TEST_F(XalDirPath, ASessionEndedDuringTheLoadReportsTheServersText) {
    const std::string t = Table("ENDED", "\"ID\" int");
    const std::string fn = "\"" + prefix_ + "_END\"";
    XalAdminRun(admin_.conn.get(), "create function " + fn +
                                       "() returns trigger language plpgsql as "
                                       "$$begin perform pg_terminate_backend(pg_backend_pid()); return new; end$$");
    struct Drop {
        Connected &admin;
        std::string fn;
        ~Drop() { XalAdminRun(admin.conn.get(), "drop function if exists " + fn + " cascade"); }
    } drop{admin_, fn};
    XalAdminRun(admin_.conn.get(), "create trigger \"END\" before insert on \"" + t +
                                       "\" for each row execute function " + fn + "()");
    DirPathLoad load(env, err, t, {{"id", SQLT_INT, 4}}, kText, 4096);
    ASSERT_TRUE(load.ok()) << Error();
    sb4 code = 0;
    EXPECT_EQ(load.Load({{Int(1)}}, false), XAL_ERROR);
    const std::string msg = Error(&code);
    EXPECT_EQ(code, 3114) << msg;
    EXPECT_EQ(State(), "57P01");
    EXPECT_NE(msg.find("terminating connection due to administrator command"), std::string::npos) << msg;
}

}  // namespace
}  // namespace ombrix::test
