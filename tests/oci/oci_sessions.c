/*
 * Sessions and statements across service contexts, on the OCI names alone
 * (ociodb.h), in one thread:
 *
 *  - connections A and B, and B going away by OCILogoff, by OCISessionEnd
 *    or by freeing its service context: a statement allocated before either
 *    connection and prepared while both were up, one allocated and prepared
 *    while both were up, and one allocated and prepared after B went away
 *    all run on A when they are executed with A;
 *  - OCISessionEnd, then another session set on the same service context
 *    and begun: the idle statement executed with that context runs on the
 *    new session, and can be prepared again;
 *  - OCISessionBegin, OCISessionEnd and OCISessionBegin again with the same
 *    session handle: it begins again with the credentials set on it; a
 *    session handle without a user name is refused with the reason;
 *  - OCIAttrGet of OCI_ATTR_SESSION and OCI_ATTR_SERVER on a service context
 *    made by OCILogon gives the handles the logon made;
 *  - a service context and a spare one allocated before the session handle,
 *    the session set on the first and begun there with a transaction open:
 *    freeing the unused spare ends nothing of it, and the transaction
 *    commits every row.
 *
 *   oci_sessions HOST:PORT/DATABASE USER PASSWORD
 *
 * Exits 0 when every step did what it should; every step runs either way.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ociodb.h"

static OCIEnv *envhp;
static OCIError *errhp;
static const char *dblink, *user, *password;

/* A connection made from its own handles. */
struct conn {
    OCIServer *srvhp;
    OCISession *usrhp;
    OCISvcCtx *svchp;
};

/* Record 1 of the error handle, "" when there is none. */
static const char *error_text(void)
{
    static text msg[1024];
    sb4 code = 0;
    msg[0] = '\0';
    if (OCIErrorGet(errhp, 1, NULL, &code, msg, sizeof msg, OCI_HTYPE_ERROR) != OCI_SUCCESS) msg[0] = '\0';
    return (const char *)msg;
}

#define CHECK(call, what)                                                                      \
    do {                                                                                       \
        sword rc_ = (call);                                                                    \
        if (rc_ != OCI_SUCCESS) {                                                              \
            fprintf(stderr, "%s: %s failed (%d): %s\n", step, (what), (int)rc_, error_text()); \
            return -1;                                                                         \
        }                                                                                      \
    } while (0)

#define EXPECT(cond, what)                                              \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "%s: check failed: %s\n", step, (what));    \
            return -1;                                                  \
        }                                                               \
    } while (0)

static int logon(const char *step, OCISvcCtx **svchp)
{
    *svchp = NULL;
    CHECK(OCILogon(envhp, errhp, svchp, (const text *)user, (ub4)strlen(user), (const text *)password,
                   (ub4)strlen(password), (const text *)dblink, (ub4)strlen(dblink)),
          "OCILogon");
    return 0;
}

/* The session's credentials onto its handle. */
static int credentials(const char *step, OCISession *usrhp)
{
    CHECK(OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)user, (ub4)strlen(user), OCI_ATTR_USERNAME, errhp),
          "OCIAttrSet(USERNAME)");
    CHECK(OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
                     errhp),
          "OCIAttrSet(PASSWORD)");
    return 0;
}

static int make_connection(const char *step, struct conn *c)
{
    memset(c, 0, sizeof *c);
    CHECK(OCIHandleAlloc(envhp, (void **)&c->svchp, OCI_HTYPE_SVCCTX, 0, NULL), "OCIHandleAlloc(SVCCTX)");
    CHECK(OCIHandleAlloc(envhp, (void **)&c->srvhp, OCI_HTYPE_SERVER, 0, NULL), "OCIHandleAlloc(SERVER)");
    CHECK(OCIHandleAlloc(envhp, (void **)&c->usrhp, OCI_HTYPE_SESSION, 0, NULL), "OCIHandleAlloc(SESSION)");
    CHECK(OCIServerAttach(c->srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT),
          "OCIServerAttach");
    CHECK(OCIAttrSet(c->svchp, OCI_HTYPE_SVCCTX, c->srvhp, 0, OCI_ATTR_SERVER, errhp), "OCIAttrSet(SERVER)");
    if (credentials(step, c->usrhp) != 0) return -1;
    CHECK(OCIAttrSet(c->svchp, OCI_HTYPE_SVCCTX, c->usrhp, 0, OCI_ATTR_SESSION, errhp), "OCIAttrSet(SESSION)");
    CHECK(OCISessionBegin(c->svchp, errhp, c->usrhp, OCI_CRED_RDBMS, OCI_DEFAULT), "OCISessionBegin");
    return 0;
}

/* Frees what is left of a connection: an ended session is ended again
 * harmlessly. */
static void drop_connection(struct conn *c)
{
    if (c->usrhp && c->svchp) OCISessionEnd(c->svchp, errhp, c->usrhp, OCI_DEFAULT);
    if (c->srvhp) OCIServerDetach(c->srvhp, errhp, OCI_DEFAULT);
    if (c->svchp) OCIHandleFree(c->svchp, OCI_HTYPE_SVCCTX);
    if (c->usrhp) OCIHandleFree(c->usrhp, OCI_HTYPE_SESSION);
    if (c->srvhp) OCIHandleFree(c->srvhp, OCI_HTYPE_SERVER);
    memset(c, 0, sizeof *c);
}

static int prepare(const char *step, OCIStmt *stmthp, const char *sql)
{
    CHECK(OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT), sql);
    return 0;
}

/* Executes the prepared one-value query on svchp and checks its value. */
static int expect_value(const char *step, OCISvcCtx *svchp, OCIStmt *stmthp, sb4 expected)
{
    OCIDefine *d = NULL;
    sb4 value = -1;
    CHECK(OCIDefineByPos(stmthp, &d, errhp, 1, &value, sizeof value, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT),
          "OCIDefineByPos");
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), "OCIStmtExecute");
    if (value != expected) {
        fprintf(stderr, "%s: the query gave %d, expected %d\n", step, (int)value, (int)expected);
        return -1;
    }
    return 0;
}

enum departure { BY_LOGOFF, BY_SESSION_END, BY_CONTEXT_FREE };

/* One thread, connections A and B; B goes away. Every statement runs on A
 * when it is executed with A, however it met B. */
static int second_connection_goes(const char *step, enum departure how)
{
    OCISvcCtx *a = NULL, *b_logon = NULL;
    struct conn b;
    OCIStmt *before = NULL, *during = NULL, *after = NULL;
    int status = -1;

    memset(&b, 0, sizeof b);
    if (OCIHandleAlloc(envhp, (void **)&before, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCIHandleAlloc(STMT) before any connection failed\n", step);
        return -1;
    }
    if (logon(step, &a) != 0) goto done;
    if (how == BY_LOGOFF ? logon(step, &b_logon) != 0 : make_connection(step, &b) != 0) goto done;
    if (OCIHandleAlloc(envhp, (void **)&during, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCIHandleAlloc(STMT) with both connections up failed\n", step);
        goto done;
    }
    if (prepare(step, before, "select 42") != 0 || prepare(step, during, "select 42") != 0) goto done;

    switch (how) {
        case BY_LOGOFF:
            if (OCILogoff(b_logon, errhp) != OCI_SUCCESS || OCIHandleFree(b_logon, OCI_HTYPE_SVCCTX) != OCI_SUCCESS) {
                fprintf(stderr, "%s: OCILogoff of B failed: %s\n", step, error_text());
                goto done;
            }
            b_logon = NULL;
            break;
        case BY_SESSION_END:
            if (OCISessionEnd(b.svchp, errhp, b.usrhp, OCI_DEFAULT) != OCI_SUCCESS) {
                fprintf(stderr, "%s: OCISessionEnd of B failed: %s\n", step, error_text());
                goto done;
            }
            break;
        case BY_CONTEXT_FREE:
            if (OCIHandleFree(b.svchp, OCI_HTYPE_SVCCTX) != OCI_SUCCESS) {
                fprintf(stderr, "%s: freeing B's service context failed\n", step);
                goto done;
            }
            b.svchp = NULL;
            break;
    }
    if (OCIHandleAlloc(envhp, (void **)&after, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCIHandleAlloc(STMT) after B went failed\n", step);
        goto done;
    }
    /* Each statement is looked at, so that every one that fails is told. */
    status = 0;
    if (expect_value(step, a, before, 42) != 0) status = -1;
    if (expect_value(step, a, during, 42) != 0) status = -1;
    if (prepare(step, after, "select 42") != 0 || expect_value(step, a, after, 42) != 0) status = -1;
done:
    if (before) OCIHandleFree(before, OCI_HTYPE_STMT);
    if (during) OCIHandleFree(during, OCI_HTYPE_STMT);
    if (after) OCIHandleFree(after, OCI_HTYPE_STMT);
    if (b_logon) {
        OCILogoff(b_logon, errhp);
        OCIHandleFree(b_logon, OCI_HTYPE_SVCCTX);
    }
    drop_connection(&b);
    if (a) {
        OCILogoff(a, errhp);
        OCIHandleFree(a, OCI_HTYPE_SVCCTX);
    }
    return status;
}

/* A session ended and another one set on the same context and begun: the
 * idle statement follows the context to the new session. */
static int new_session_on_the_context(void)
{
    const char *step = "a new session on the same service context";
    struct conn c;
    OCISession *next = NULL;
    OCIStmt *stmthp = NULL;
    int status = -1;

    if (make_connection(step, &c) != 0) goto done;
    if (OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (prepare(step, stmthp, "select 42") != 0 || expect_value(step, c.svchp, stmthp, 42) != 0) goto done;
    if (OCISessionEnd(c.svchp, errhp, c.usrhp, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCISessionEnd failed: %s\n", step, error_text());
        goto done;
    }
    if (OCIHandleAlloc(envhp, (void **)&next, OCI_HTYPE_SESSION, 0, NULL) != OCI_SUCCESS ||
        credentials(step, next) != 0 ||
        OCIAttrSet(c.svchp, OCI_HTYPE_SVCCTX, next, 0, OCI_ATTR_SESSION, errhp) != OCI_SUCCESS ||
        OCISessionBegin(c.svchp, errhp, next, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the second session did not begin: %s\n", step, error_text());
        goto done;
    }
    /* Executed as it was prepared, then prepared again. */
    if (expect_value(step, c.svchp, stmthp, 42) != 0) goto done;
    if (prepare(step, stmthp, "select 43") != 0 || expect_value(step, c.svchp, stmthp, 43) != 0) goto done;
    status = 0;
done:
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (next) {
        OCISessionEnd(c.svchp, errhp, next, OCI_DEFAULT);
        OCIHandleFree(next, OCI_HTYPE_SESSION);
    }
    drop_connection(&c);
    return status;
}

/* The same session handle begun again after its end, with the credentials
 * set on it; the statements of its first run go on in the second. */
static int same_session_again(void)
{
    const char *step = "the same session begun again";
    struct conn c;
    OCIStmt *first = NULL, *second = NULL;
    int status = -1;

    if (make_connection(step, &c) != 0) goto done;
    if (OCIHandleAlloc(envhp, (void **)&first, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (prepare(step, first, "select 42") != 0 || expect_value(step, c.svchp, first, 42) != 0) goto done;
    if (OCISessionEnd(c.svchp, errhp, c.usrhp, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCISessionEnd failed: %s\n", step, error_text());
        goto done;
    }
    if (OCISessionBegin(c.svchp, errhp, c.usrhp, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the second OCISessionBegin failed: %s\n", step, error_text());
        goto done;
    }
    if (OCIHandleAlloc(envhp, (void **)&second, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (prepare(step, second, "select 44") != 0 || expect_value(step, c.svchp, second, 44) != 0) goto done;
    if (expect_value(step, c.svchp, first, 42) != 0) goto done;
    status = 0;
done:
    if (first) OCIHandleFree(first, OCI_HTYPE_STMT);
    if (second) OCIHandleFree(second, OCI_HTYPE_STMT);
    drop_connection(&c);
    return status;
}

/* A session handle begun without a user name is refused, with a record
 * that says so. */
static int begin_without_user(void)
{
    const char *step = "a session without a user name";
    struct conn c;
    sword rc;
    int status = -1;

    memset(&c, 0, sizeof c);
    if (OCIHandleAlloc(envhp, (void **)&c.svchp, OCI_HTYPE_SVCCTX, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&c.srvhp, OCI_HTYPE_SERVER, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&c.usrhp, OCI_HTYPE_SESSION, 0, NULL) != OCI_SUCCESS ||
        OCIServerAttach(c.srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT) != OCI_SUCCESS ||
        OCIAttrSet(c.svchp, OCI_HTYPE_SVCCTX, c.srvhp, 0, OCI_ATTR_SERVER, errhp) != OCI_SUCCESS ||
        OCIAttrSet(c.svchp, OCI_HTYPE_SVCCTX, c.usrhp, 0, OCI_ATTR_SESSION, errhp) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the handles were not made: %s\n", step, error_text());
        goto done;
    }
    rc = OCISessionBegin(c.svchp, errhp, c.usrhp, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (rc != OCI_ERROR || !strstr(error_text(), "user name")) {
        fprintf(stderr, "%s: OCISessionBegin returned %d with the record \"%s\"\n", step, (int)rc, error_text());
        goto done;
    }
    status = 0;
done:
    drop_connection(&c);
    return status;
}

/* The session and server handles OCILogon made, read back from its context:
 * the server's status follows the session's end and new begin. */
static int logon_handles(void)
{
    const char *step = "the handles of a logon";
    OCISvcCtx *svchp = NULL;
    OCISession *usrhp = NULL;
    OCIServer *srvhp = NULL;
    OCIStmt *stmthp = NULL;
    ub4 up = 0, down = 1, again = 0;
    int status = -1;

    if (logon(step, &svchp) != 0) return -1;
    if (OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &usrhp, NULL, OCI_ATTR_SESSION, errhp) != OCI_SUCCESS ||
        OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &srvhp, NULL, OCI_ATTR_SERVER, errhp) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCIAttrGet failed: %s\n", step, error_text());
        goto done;
    }
    if (!usrhp || !srvhp) {
        fprintf(stderr, "%s: OCIAttrGet gave no %s handle\n", step, usrhp ? "server" : "session");
        goto done;
    }
    /* 1 while the session is begun, 0 once it ended. */
    if (OCIAttrGet(srvhp, OCI_HTYPE_SERVER, &up, NULL, OCI_ATTR_SERVER_STATUS, errhp) != OCI_SUCCESS ||
        OCISessionEnd(svchp, errhp, usrhp, OCI_DEFAULT) != OCI_SUCCESS ||
        OCIAttrGet(srvhp, OCI_HTYPE_SERVER, &down, NULL, OCI_ATTR_SERVER_STATUS, errhp) != OCI_SUCCESS ||
        OCISessionBegin(svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS ||
        OCIAttrGet(srvhp, OCI_HTYPE_SERVER, &again, NULL, OCI_ATTR_SERVER_STATUS, errhp) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the session handle did not end and begin again: %s\n", step, error_text());
        goto done;
    }
    if (up != OCI_SERVER_NORMAL || down != OCI_SERVER_NOT_CONNECTED || again != OCI_SERVER_NORMAL) {
        fprintf(stderr, "%s: server status %u, %u after the end, %u after the new begin; expected 1, 0, 1\n", step,
                (unsigned)up, (unsigned)down, (unsigned)again);
        goto done;
    }
    if (OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (prepare(step, stmthp, "select 45") != 0 || expect_value(step, svchp, stmthp, 45) != 0) goto done;
    status = 0;
done:
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    OCILogoff(svchp, errhp);
    OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    return status;
}

/* Runs one statement text on svchp. */
static int run(const char *step, OCISvcCtx *svchp, OCIStmt *stmthp, const char *sql)
{
    if (prepare(step, stmthp, sql) != 0) return -1;
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), sql);
    return 0;
}

/* Handles allocated first: a service context, a spare one, then the server
 * and session handles (the spare is the newest context when the session
 * handle is made). The session is set on the first context and begun
 * there, a transaction of five inserts is open, and the spare, never used,
 * is freed: the sixth insert and the commit succeed and all six rows are
 * there. */
static int spare_context_freed(void)
{
    const char *step = "a spare service context freed";
    OCISvcCtx *svchp = NULL, *spare = NULL;
    OCIServer *srvhp = NULL;
    OCISession *usrhp = NULL;
    OCIStmt *stmthp = NULL;
    char sql[64];
    int i, status = -1;

    if (OCIHandleAlloc(envhp, (void **)&svchp, OCI_HTYPE_SVCCTX, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&spare, OCI_HTYPE_SVCCTX, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&srvhp, OCI_HTYPE_SERVER, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&usrhp, OCI_HTYPE_SESSION, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the handles were not made\n", step);
        goto done;
    }
    if (OCIServerAttach(srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT) != OCI_SUCCESS ||
        OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, srvhp, 0, OCI_ATTR_SERVER, errhp) != OCI_SUCCESS ||
        credentials(step, usrhp) != 0 ||
        OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, usrhp, 0, OCI_ATTR_SESSION, errhp) != OCI_SUCCESS ||
        OCISessionBegin(svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: the session did not begin: %s\n", step, error_text());
        goto done;
    }
    if (OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (run(step, svchp, stmthp, "create temporary table spare_rows (id int)") != 0) goto done;
    if (OCITransStart(svchp, errhp, 0, OCI_TRANS_NEW) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCITransStart failed: %s\n", step, error_text());
        goto done;
    }
    for (i = 1; i <= 5; i++) {
        snprintf(sql, sizeof sql, "insert into spare_rows values (%d)", i);
        if (run(step, svchp, stmthp, sql) != 0) goto done;
    }
    if (OCIHandleFree(spare, OCI_HTYPE_SVCCTX) != OCI_SUCCESS) {
        fprintf(stderr, "%s: freeing the spare service context failed\n", step);
        goto done;
    }
    spare = NULL;
    if (run(step, svchp, stmthp, "insert into spare_rows values (6)") != 0) goto done;
    if (OCITransCommit(svchp, errhp, OCI_DEFAULT) != OCI_SUCCESS) {
        fprintf(stderr, "%s: OCITransCommit failed: %s\n", step, error_text());
        goto done;
    }
    if (prepare(step, stmthp, "select count(*) from spare_rows") != 0 || expect_value(step, svchp, stmthp, 6) != 0)
        goto done;
    status = 0;
done:
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (spare) OCIHandleFree(spare, OCI_HTYPE_SVCCTX);
    if (usrhp && svchp) OCISessionEnd(svchp, errhp, usrhp, OCI_DEFAULT);
    if (svchp) OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    if (usrhp) OCIHandleFree(usrhp, OCI_HTYPE_SESSION);
    if (srvhp) OCIHandleFree(srvhp, OCI_HTYPE_SERVER);
    return status;
}

int main(int argc, char **argv)
{
    static const struct {
        const char *name;
        enum departure how;
    } departures[] = {
        {"B goes by OCILogoff", BY_LOGOFF},
        {"B goes by OCISessionEnd", BY_SESSION_END},
        {"B goes by freeing its service context", BY_CONTEXT_FREE},
    };
    size_t i;
    int status = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: %s HOST:PORT/DATABASE USER PASSWORD\n", argv[0]);
        return 2;
    }
    dblink = argv[1];
    user = argv[2];
    password = argv[3];
    if (OCIEnvCreate(&envhp, OCI_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIEnvCreate failed\n");
        return 1;
    }
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIHandleAlloc(ERROR) failed\n");
        goto out;
    }
    /* Every step runs, so that a failure of one does not hide the others. */
    status = 0;
    for (i = 0; i < sizeof departures / sizeof departures[0]; i++) {
        if (second_connection_goes(departures[i].name, departures[i].how) != 0)
            status = 1;
        else
            printf("%s: every statement ran on A.\n", departures[i].name);
    }
    if (new_session_on_the_context() != 0)
        status = 1;
    else
        printf("The idle statement moved to the new session of its service context.\n");
    if (same_session_again() != 0)
        status = 1;
    else
        printf("The session handle began again after its end.\n");
    if (begin_without_user() != 0)
        status = 1;
    else
        printf("A session without a user name was refused with its reason.\n");
    if (logon_handles() != 0)
        status = 1;
    else
        printf("OCIAttrGet gave the logon's session and server handles.\n");
    if (spare_context_freed() != 0)
        status = 1;
    else
        printf("Freeing a spare service context left the session and its transaction alone.\n");
out:
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    OCIHandleFree(envhp, OCI_HTYPE_ENV);
    printf(status == 0 ? "All steps passed.\n" : "A step failed.\n");
    return status;
}
