// A connection and a statement made by hand, without a server, for driving
// the statement builder, and the scan the statement assembly runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "convert/builder.h"
#include "statement/statement.h"

class BuildFixture : public ::testing::Test {
protected:
    // The client encoding is pinned (by name for the environment, by code
    // for the connection) rather than taken from the machine's locale.
    void OpenBuild(const char *encoding, int ccsc) {
        setenv("OMBRIX_CLIENTENCODING", encoding, 1);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ccsc = ccsc;
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        stmt->hdbc = conn;
        stmt->statement_type = STMT_TYPE_SELECT;
    }
    void TearDown() override {
        QB_Destructor(&qb);
        if (stmt != nullptr) {
            stmt->status = STMT_ALLOCATED;
            STMT_Destructor(stmt);
        }
        if (conn != nullptr) DBC_Destructor(conn);
    }

    void Begin(const std::string &text) {
        free(stmt->statement);
        stmt->statement = strdup(text.c_str());
        ASSERT_EQ(QP_initialize(&qp, stmt), (int)text.size());
        QB_Destructor(&qb);
        ASSERT_NE(QB_initialize(&qb, qp.stmt_len, stmt, nullptr), QB_SIZE_FAILED);
    }

    // Runs the scan to the end or to the first step that does not return 0.
    int Walk() {
        int rc = 0;
        for (; qp.opos < qp.stmt_len; qp.opos++) {
            rc = inner_process_tokens(&qp, &qb);
            if (rc != 0) break;
        }
        if (qb.query_statement != nullptr) qb.query_statement[qb.npos] = '\0';
        return rc;
    }

    // The output so far ("" once a failed growth released it).
    std::string Output() const { return qb.query_statement ? std::string(qb.query_statement, qb.npos) : ""; }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    QueryParse qp{};
    QueryBuild qb{};
};
