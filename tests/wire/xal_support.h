// Helpers of the tests that drive the call interface against the test
// server: a session logged on through include/xal.h, straight or through
// the front, and a second engine connection that reads what the server
// stores.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "interface/oxal_int.h"
#include "statement/qresult.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal.h"

namespace ombrix::test {

// Straight to the server (taken for version 3.1.0), through the front as a
// V8R6 server, or through the front as a 6.1.3 server.
enum class XalRoad { Direct, Front, Front613 };

inline std::string XalRoadName(const ::testing::TestParamInfo<XalRoad> &i) {
    switch (i.param) {
        case XalRoad::Direct: return "Direct";
        case XalRoad::Front: return "Front";
        case XalRoad::Front613: return "Front613";
    }
    return "";
}

// The front's profile of a 6.1.3 server, under the application name the
// Front613 road logs on with.
inline constexpr char kXalApp613[] = "xal-v613";
inline constexpr char kXalProfile613[] =
    R"({"parameters": {"server_version": null},)"
    R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
    R"( "lob_type_ids": {"blob": 11659, "clob": 11658}})";

// Appends to the service file in conf a section [name] for database db on
// 127.0.0.1:port, whose sessions carry the application name app (which picks
// the front's profile).
inline void AppendServiceEntry(const TempDir &conf, const std::string &name, const std::string &db, int port,
                               const std::string &app) {
    std::ofstream(conf.file("sys_service.conf"), std::ios::app)
        << "[" << name << "]\nhost=127.0.0.1\ndbname=" << db << "\nport=" << port << "\nExtendedProperties=\"AppName="
        << app << "\"\n";
}

inline const XalText *XT(const std::string &s) {
    return reinterpret_cast<const XalText *>(s.c_str());
}

// Record 1 of an error handle, and its code; "" when there is none.
inline std::string XalFirstError(XALError *err, sb4 *code = nullptr) {
    XalText msg[2048] = {0};
    sb4 c = 0;
    if (XALErrorGet(err, 1, nullptr, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
    if (code) *code = c;
    return reinterpret_cast<const char *>(msg);
}

// Ends a session logged on through a service file found by OMBRIX_CONFDIR:
// the statement, the session, the error handle and the environment freed,
// and the folder forgotten.
inline void XalEndServiceSession(XALEnv *env, XALError *err, XALSvcCtx *svc, XALStmt *st) {
    if (st) XALHandleFree(st, XAL_HTYPE_STMT);
    if (svc) {
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    }
    unsetenv("OMBRIX_CONFDIR");
    if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
    if (env) XALHandleFree(env, XAL_HTYPE_ENV);
}

// Runs a statement on another session (an engine connection of its own).
inline void XalAdminRun(ConnectionClass *conn, const std::string &sql) {
    QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
    ASSERT_NE(res, nullptr) << sql;
    EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
    QR_Destructor(res, false);
}

// One column of a direct-path load: its name, external type and size.
struct XalLoadColumn {
    const char *name;
    ub2 type, size;
};

// A direct-path context on env for `table` with its columns, a stream
// buffer of `buffer` bytes and text (input 1) or binary (0) input, prepared
// on svc, with its column array and stream. Each handle is stored as soon
// as it is made, so the caller releases what was made however this ends;
// run it under ASSERT_NO_FATAL_FAILURE.
inline void XalPrepareLoad(XALEnv *env, XALSvcCtx *svc, XALError *err, const std::string &table,
                           const std::vector<XalLoadColumn> &cols, ub4 buffer, ub1 input, XALDirPathCtx **ctx,
                           XALDirPathColArray **array, XALDirPathStream **stream) {
    ub2 ncols = (ub2)cols.size();
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(ctx), XAL_HTYPE_DIRPATH_CTX, 0, nullptr), 0);
    ASSERT_EQ(XALAttrSet(*ctx, XAL_HTYPE_DIRPATH_CTX, (void *)table.c_str(), 0, XAL_ATTR_NAME, err), 0);
    ASSERT_EQ(XALAttrSet(*ctx, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err), 0);
    ASSERT_EQ(XALAttrSet(*ctx, XAL_HTYPE_DIRPATH_CTX, &buffer, 0, XAL_ATTR_BUF_SIZE, err), 0);
    ASSERT_EQ(XALAttrSet(*ctx, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err), 0);
    void *list = nullptr;
    ASSERT_EQ(XALAttrGet(*ctx, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err), 0);
    for (ub4 i = 0; i < ncols; i++) {
        void *col = nullptr;
        ub2 type = cols[i].type, size = cols[i].size;
        ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, i + 1), 0);
        ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, (void *)cols[i].name, 0, XAL_ATTR_NAME, err), 0);
        ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err), 0);
        ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, err), 0);
    }
    ASSERT_EQ(XALDirPathPrepare(*ctx, svc, err), 0) << XalFirstError(err);
    ASSERT_EQ(XALHandleAlloc(*ctx, reinterpret_cast<void **>(array), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr),
              0);
    ASSERT_EQ(XALHandleAlloc(*ctx, reinterpret_cast<void **>(stream), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr), 0);
}

// The rows of a query read by another session, "a|b" per row, joined by ";".
inline std::string XalAdminRows(ConnectionClass *conn, const std::string &sql) {
    QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
    if (!res) return "<no result>";
    std::string out;
    if (res->status == OBRES_FATAL_ERROR) out = std::string("<error> ") + (res->message ? res->message : "");
    for (int64_t r = 0; r < res->num_total_rows; r++) {
        if (r) out += ';';
        for (int c = 0; c < res->num_fields; c++) {
            if (c) out += '|';
            const void *v = res->backend_tuples[r * res->num_fields + c].value;
            out += v ? static_cast<const char *>(v) : "NULL";
        }
    }
    QR_Destructor(res, false);
    return out;
}

class XalServerTest : public ServerTest, public ::testing::WithParamInterface<XalRoad> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        ASSERT_TRUE(Logon(&svc));
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        // The test process's id too: a backend's id is reused once its
        // session ends, and a test that logs on again keeps its first name.
        table = "xt_" + std::to_string(svc->pSession->hdbc->be_pid) + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (admin_.conn && !table.empty()) Admin("drop table if exists " + table);
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
        if (conf613_) unsetenv("OMBRIX_CONFDIR");
    }

    bool Front() const { return GetParam() != XalRoad::Direct; }
    int Port() const { return Front() ? SharedFrontPort() : env_.port; }
    std::string Identifier() const { return "127.0.0.1:" + std::to_string(Port()) + "/" + env_.db; }
    bool Logon(XALSvcCtx **out) {
        if (Port() == 0) {
            ADD_FAILURE() << "the front is not running";
            return false;
        }
        // A 6.1.3 server: the front's profile is chosen by the application
        // name, which only a service file carries.
        if (GetParam() == XalRoad::Front613 && !conf613_) {
            WriteFrontProfile(kXalApp613, kXalProfile613);
            conf613_ = std::make_unique<TempDir>("ombrix-xal-v613");
            AppendServiceEntry(*conf613_, "xal613", env_.db, Port(), kXalApp613);
            setenv("OMBRIX_CONFDIR", conf613_->path().c_str(), 1);
        }
        const std::string target = GetParam() == XalRoad::Front613 ? "xal613" : Identifier();
        if (XALLogon(env, err, out, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(target), 0) != 0) {
            ADD_FAILURE() << "logon: " << Error();
            return false;
        }
        if (GetParam() == XalRoad::Front613) {
            const ConnectionClass *c = (*out)->pSession->hdbc;
            EXPECT_EQ(std::to_string(c->ob_version_major) + "." + std::to_string(c->ob_version_minor) + "." +
                          std::to_string(c->ob_version_patchno),
                      "6.1.3")
                << "the front's 6.1.3 profile was not applied";
        }
        return true;
    }

    // Record 1 of the error handle, and its code.
    std::string Error(sb4 *code = nullptr) { return XalFirstError(err, code); }
    sb4 ErrorCode() {
        sb4 c = 0;
        Error(&c);
        return c;
    }

    XALStmt *NewStmt(XALSvcCtx *ctx = nullptr) {
        XALStmt *st = nullptr;
        EXPECT_EQ(XAL_AllocInContext(env, ctx ? ctx : svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT),
                  0);
        return st;
    }
    XALStmt *Prepared(const std::string &sql, XALSvcCtx *ctx = nullptr) {
        XALStmt *st = NewStmt(ctx);
        if (!st) return nullptr;
        EXPECT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0)
            << sql << ": " << Error();
        return st;
    }
    // Calls `call` while another thread executes `st` (a query that takes a
    // while, holding the statement's lock) and then at once prepares it
    // again as "select 1", which frees its bind and define entries.
    template <class F>
    void DuringARePrepareOnAnotherThread(XALStmt *st, F &&call) {
        XALError *err2 = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);
        std::atomic<bool> started{false};
        std::thread other([&] {
            started = true;
            XALStmtExecute(svc, st, err2, 0, 0, nullptr, nullptr, 0);
            const std::string again = "select 1";
            XALStmtPrepare(st, err2, XT(again), static_cast<ub4>(again.size()), 0, 0);
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the execute
        call();
        other.join();
        XALHandleFree(err2, XAL_HTYPE_ERROR);
    }
    // Prepares and executes once; the execute's result.
    sword Run(const std::string &sql, ub4 iters = 1, XALSvcCtx *ctx = nullptr) {
        XALStmt *st = Prepared(sql, ctx);
        if (!st) return XAL_ERROR;
        const sword rc = XALStmtExecute(ctx ? ctx : svc, st, err, iters, 0, nullptr, nullptr, 0);
        XALHandleFree(st, XAL_HTYPE_STMT);
        return rc;
    }

    void Admin(const std::string &sql) { XalAdminRun(admin_.conn.get(), sql); }
    // The rows of a query read by another session, "a|b" per row, joined by ";".
    std::string Rows(const std::string &sql) { return XalAdminRows(admin_.conn.get(), sql); }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    std::string table;
    Connected admin_;
    std::unique_ptr<TempDir> conf613_;
};

}  // namespace ombrix::test
