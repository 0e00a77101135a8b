/*
 * Calling orders of OCI programs on the OCI-named call interface (ociodb.h
 * only), as such programs make their calls:
 *
 *  - the environment, the error handle, a server handle, a session handle
 *    (before any service context exists) and a statement handle, all before
 *    connecting; then the service context, the server attach, the session's
 *    credentials, OCISessionBegin and the session set on the context;
 *  - a second connection made the same way, and statements executed on
 *    either service context, whichever was made last: each runs on the
 *    session of the context it is executed with, inside its transaction;
 *  - a third session through a service section of its own whose connections
 *    take RollbackLevel=1: a statement that fails inside a transaction is
 *    rolled back alone, and the transaction goes on;
 *  - the version-7 logon twice on one logon area: the second is refused and
 *    oerhms tells why, not what an earlier failed logon said;
 *  - OCILobRead with a buffer length larger than the amount it asks for, as
 *    programs that count four bytes a character pass it: the bytes past
 *    those delivered stay as they were.
 *
 *   oci_orders HOST:PORT/DATABASE USER PASSWORD
 *
 * Exits 0 when every step did what it should.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ociodb.h"

static OCIEnv *envhp;
static OCIError *errhp;

/* One connection: its handles and its own statement. */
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

static void report(const char *what, sword rc)
{
    fprintf(stderr, "%s failed (%d): %s\n", what, (int)rc, error_text());
}

#define CHECK(call, what)                 \
    do {                                  \
        sword rc_ = (call);               \
        if (rc_ != OCI_SUCCESS) {         \
            report((what), rc_);          \
            return -1;                    \
        }                                 \
    } while (0)

#define EXPECT(cond, what)                               \
    do {                                                 \
        if (!(cond)) {                                   \
            fprintf(stderr, "check failed: %s\n", what); \
            return -1;                                   \
        }                                                \
    } while (0)

/* Server and session handles first, the service context last, as OCI
 * programs commonly allocate them; then attach, credentials, begin. */
static int make_connection(struct conn *c, const char *dblink, const char *user, const char *password)
{
    CHECK(OCIHandleAlloc(envhp, (void **)&c->srvhp, OCI_HTYPE_SERVER, 0, NULL), "OCIHandleAlloc(SERVER)");
    CHECK(OCIHandleAlloc(envhp, (void **)&c->usrhp, OCI_HTYPE_SESSION, 0, NULL), "OCIHandleAlloc(SESSION)");
    CHECK(OCIHandleAlloc(envhp, (void **)&c->svchp, OCI_HTYPE_SVCCTX, 0, NULL), "OCIHandleAlloc(SVCCTX)");
    CHECK(OCIServerAttach(c->srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT),
          "OCIServerAttach");
    CHECK(OCIAttrSet(c->svchp, OCI_HTYPE_SVCCTX, c->srvhp, 0, OCI_ATTR_SERVER, errhp), "OCIAttrSet(SERVER)");
    CHECK(OCIAttrSet(c->usrhp, OCI_HTYPE_SESSION, (void *)user, (ub4)strlen(user), OCI_ATTR_USERNAME, errhp),
          "OCIAttrSet(USERNAME)");
    CHECK(OCIAttrSet(c->usrhp, OCI_HTYPE_SESSION, (void *)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
                     errhp),
          "OCIAttrSet(PASSWORD)");
    CHECK(OCIAttrSet(c->svchp, OCI_HTYPE_SVCCTX, c->usrhp, 0, OCI_ATTR_SESSION, errhp), "OCIAttrSet(SESSION)");
    CHECK(OCISessionBegin(c->svchp, errhp, c->usrhp, OCI_CRED_RDBMS, OCI_DEFAULT), "OCISessionBegin");
    return 0;
}

static void end_connection(struct conn *c)
{
    if (c->usrhp && c->svchp) OCISessionEnd(c->svchp, errhp, c->usrhp, OCI_DEFAULT);
    if (c->srvhp) OCIServerDetach(c->srvhp, errhp, OCI_DEFAULT);
    if (c->usrhp) OCIHandleFree(c->usrhp, OCI_HTYPE_SESSION);
    if (c->svchp) OCIHandleFree(c->svchp, OCI_HTYPE_SVCCTX);
    if (c->srvhp) OCIHandleFree(c->srvhp, OCI_HTYPE_SERVER);
    memset(c, 0, sizeof *c);
}

/* Prepares sql on stmthp and executes it once on svchp; the execute's
 * result (prepare failures are reported and give -1). */
static sword exec_on(OCISvcCtx *svchp, OCIStmt *stmthp, const char *sql)
{
    sword rc = OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        report(sql, rc);
        return -1;
    }
    return OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
}

static int run_on(OCISvcCtx *svchp, OCIStmt *stmthp, const char *sql)
{
    CHECK(exec_on(svchp, stmthp, sql), sql);
    return 0;
}

/* The first column of a one-row query, run on svchp. */
static int query_int(OCISvcCtx *svchp, OCIStmt *stmthp, const char *sql, sb4 *value)
{
    OCIDefine *d = NULL;
    *value = -1;
    CHECK(OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT), sql);
    CHECK(OCIDefineByPos(stmthp, &d, errhp, 1, value, sizeof *value, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT),
          "OCIDefineByPos");
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), sql);
    return 0;
}

/* Two connections; statements run on the context they are executed with. */
static int two_connections(struct conn *one, struct conn *two, OCIStmt *early)
{
    OCIStmt *late = NULL;
    sb4 n = 0;

    /* Made while the second context is the newest: it still runs on the
     * first one, inside the first one's transaction. */
    CHECK(OCIHandleAlloc(envhp, (void **)&late, OCI_HTYPE_STMT, 0, NULL), "OCIHandleAlloc(STMT)");
    CHECK(OCITransStart(one->svchp, errhp, 60, OCI_TRANS_NEW), "OCITransStart");
    if (run_on(one->svchp, late, "insert into oci_orders_items values (1)") != 0) return -1;
    if (query_int(two->svchp, early, "select count(*) from oci_orders_items", &n) != 0) return -1;
    EXPECT(n == 0, "the second session sees the first one's uncommitted row");
    if (query_int(one->svchp, early, "select count(*) from oci_orders_items", &n) != 0) return -1;
    EXPECT(n == 1, "the first session sees its own row");
    CHECK(OCITransRollback(one->svchp, errhp, OCI_DEFAULT), "OCITransRollback");
    if (run_on(two->svchp, late, "insert into oci_orders_items values (2)") != 0) return -1;
    if (run_on(one->svchp, late, "insert into oci_orders_items values (3)") != 0) return -1;
    if (query_int(two->svchp, early, "select count(*) * 10 + sum(id) from oci_orders_items", &n) != 0) return -1;
    EXPECT(n == 25, "rows 2 and 3 are stored and the rolled back row is not");
    printf("Statements ran on the service context each was executed with.\n");
    CHECK(OCIHandleFree(late, OCI_HTYPE_STMT), "OCIHandleFree(STMT)");
    return 0;
}

/* The service file of the RollbackLevel session, in a folder of its own
 * that OMBRIX_CONFDIR names. */
static char conf_dir[512], conf_file[600];

static int write_service_file(const char *dblink)
{
    char host[256], port[64], db[128];
    const char *colon = strchr(dblink, ':');
    const char *slash = colon ? strchr(colon, '/') : NULL;
    const char *tmp;
    FILE *f;
    if (!colon || !slash || colon - dblink >= (long)sizeof host || slash - colon > (long)sizeof port ||
        strlen(slash + 1) >= sizeof db) {
        fprintf(stderr, "the identifier %s is not HOST:PORT/DATABASE\n", dblink);
        return -1;
    }
    memcpy(host, dblink, (size_t)(colon - dblink));
    host[colon - dblink] = '\0';
    memcpy(port, colon + 1, (size_t)(slash - colon - 1));
    port[slash - colon - 1] = '\0';
    strcpy(db, slash + 1);
#ifdef _WIN32
    tmp = getenv("TEMP");
    snprintf(conf_dir, sizeof conf_dir, "%s\\oci_orders_%d", tmp ? tmp : ".", (int)_getpid());
    if (_mkdir(conf_dir) != 0) {
#else
    tmp = getenv("TMPDIR");
    snprintf(conf_dir, sizeof conf_dir, "%s/oci_orders_%d", tmp ? tmp : "/tmp", (int)getpid());
    if (mkdir(conf_dir, 0700) != 0) {
#endif
        fprintf(stderr, "cannot make %s\n", conf_dir);
        return -1;
    }
    snprintf(conf_file, sizeof conf_file, "%s/sys_service.conf", conf_dir);
    f = fopen(conf_file, "w");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", conf_file);
        return -1;
    }
    fprintf(f, "[oci_orders_rb]\nhost=%s\nport=%s\ndbname=%s\nExtendedProperties=\"RollbackLevel=1\"\n", host, port,
            db);
    fclose(f);
#ifdef _WIN32
    return _putenv_s("OMBRIX_CONFDIR", conf_dir) == 0 ? 0 : -1;
#else
    return setenv("OMBRIX_CONFDIR", conf_dir, 1) == 0 ? 0 : -1;
#endif
}

static void remove_service_file(void)
{
    if (conf_file[0]) remove(conf_file);
#ifdef _WIN32
    if (conf_dir[0]) _rmdir(conf_dir);
#else
    if (conf_dir[0]) rmdir(conf_dir);
#endif
}

/* A failing statement inside a transaction of a RollbackLevel=1 session is
 * rolled back alone: the rows before and after it are committed. */
static int rollback_level(const char *dblink, const char *user, const char *password)
{
    /* Refused by the server when it executes, and when it prepares. */
    static const char *const failing[] = {
        "insert into oci_orders_items values (1/0)",
        "insert into oci_orders_no_such_table values (1)",
    };
    struct conn rb;
    OCIStmt *stmthp = NULL;
    sb4 n = 0;
    sword rc;
    size_t i;
    int status = -1;

    memset(&rb, 0, sizeof rb);
    if (write_service_file(dblink) != 0) return -1;
    if (make_connection(&rb, "oci_orders_rb", user, password) != 0) goto done;
    if (OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) goto done;
    if (OCITransStart(rb.svchp, errhp, 60, OCI_TRANS_NEW) != OCI_SUCCESS) {
        report("OCITransStart", -1);
        goto done;
    }
    if (run_on(rb.svchp, stmthp, "insert into oci_orders_items values (100)") != 0) goto done;
    for (i = 0; i < sizeof failing / sizeof failing[0]; i++) {
        rc = exec_on(rb.svchp, stmthp, failing[i]);
        if (rc != OCI_ERROR) {
            fprintf(stderr, "%s returned %d\n", failing[i], (int)rc);
            goto done;
        }
        printf("Failed as it should: %s\n", error_text());
    }
    if (run_on(rb.svchp, stmthp, "insert into oci_orders_items values (200)") != 0) goto done;
    rc = OCITransCommit(rb.svchp, errhp, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        report("OCITransCommit", rc);
        goto done;
    }
    if (query_int(rb.svchp, stmthp, "select count(*) from oci_orders_items where id in (100, 200)", &n) != 0)
        goto done;
    if (n != 2) {
        fprintf(stderr, "%d of the rows around the failed statement were committed, expected 2\n", (int)n);
        goto done;
    }
    printf("RollbackLevel=1: the transaction went on after the failed statement.\n");
    status = 0;
done:
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    end_connection(&rb);
    remove_service_file();
    return status;
}

/* The version-7 logon: refused on an area logged on already, with its own
 * reason for oerhms. */
static int legacy_logon(const char *dblink, const char *user, const char *password)
{
    Lda_Def lda;
    char uid[512], msg[512];
    sword rc;

    memset(&lda, 0, sizeof lda);
    snprintf(uid, sizeof uid, "%s@%s", user, dblink);
    rc = orlon(&lda, NULL, (text *)uid, -1, (text *)"not the password", -1, 0);
    EXPECT(rc == 65535, "orlon with a wrong password fails");
    rc = orlon(&lda, NULL, (text *)uid, -1, (text *)password, -1, 0);
    if (rc != 0) {
        oerhms(&lda, (sb2)lda.rc, (text *)msg, sizeof msg);
        fprintf(stderr, "orlon failed (%d): %s\n", (int)rc, msg);
        return -1;
    }
    rc = orlon(&lda, NULL, (text *)uid, -1, (text *)password, -1, 0);
    EXPECT(rc == 65535, "a second orlon on a logged-on area is refused");
    msg[0] = '\0';
    oerhms(&lda, (sb2)lda.rc, (text *)msg, sizeof msg);
    printf("Second orlon refused: %s\n", msg);
    EXPECT(msg[0] != '\0', "oerhms tells why the second orlon was refused");
    EXPECT(strstr(msg, "password authentication failed") == NULL,
           "oerhms reports the earlier failed logon for a logged-on session");
    EXPECT(ologof(&lda) == 0, "ologof");
    return 0;
}

/* OCILobRead asked for 5 characters with a buffer length of 4 bytes a
 * character: only the delivered bytes of the buffer are written. */
static int lob_read_within_delivered(OCISvcCtx *svchp, OCIStmt *stmthp)
{
    static const char sql[] = "select doc from oci_orders_docs";
    OCILobLocator *locp = NULL;
    OCIDefine *d = NULL;
    unsigned char area[64];
    ub4 amt = 5, i;
    sword rc;
    int status = -1;

    if (run_on(svchp, stmthp,
               "insert into oci_orders_docs values (lo_from_bytea(0, convert_to('abcdefghijklmnop', 'UTF8')))") != 0)
        return -1;
    CHECK(OCIDescriptorAlloc(envhp, (void **)&locp, OCI_DTYPE_LOB, 0, NULL), "OCIDescriptorAlloc(LOB)");
    rc = OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc == OCI_SUCCESS)
        rc = OCIDefineByPos(stmthp, &d, errhp, 1, &locp, sizeof locp, SQLT_CLOB, NULL, NULL, NULL, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        report(sql, rc);
        goto done;
    }
    memset(area, '#', sizeof area);
    rc = OCILobRead(svchp, errhp, locp, &amt, 1, area, 5 * 4, NULL, NULL, 0, 0);
    if (rc != OCI_SUCCESS) {
        report("OCILobRead", rc);
        goto done;
    }
    if (amt != 5 || memcmp(area, "abcde", 5) != 0) {
        fprintf(stderr, "OCILobRead delivered %u bytes \"%.*s\", expected \"abcde\"\n", (unsigned)amt, (int)amt,
                (const char *)area);
        goto done;
    }
    for (i = amt; i < sizeof area; i++) {
        if (area[i] != '#') {
            fprintf(stderr, "OCILobRead wrote byte %u of the buffer, past the %u it delivered\n", (unsigned)i,
                    (unsigned)amt);
            goto done;
        }
    }
    printf("OCILobRead wrote only the bytes it delivered.\n");
    status = 0;
done:
    OCIDescriptorFree(locp, OCI_DTYPE_LOB);
    return status;
}

int main(int argc, char **argv)
{
    struct conn one, two;
    OCIStmt *early = NULL;
    int status = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: %s HOST:PORT/DATABASE USER PASSWORD\n", argv[0]);
        return 2;
    }
    memset(&one, 0, sizeof one);
    memset(&two, 0, sizeof two);
    if (OCIEnvCreate(&envhp, OCI_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIEnvCreate failed\n");
        return 1;
    }
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIHandleAlloc(ERROR) failed\n");
        goto out;
    }
    /* A statement handle made before there is any connection. */
    if (OCIHandleAlloc(envhp, (void **)&early, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIHandleAlloc(STMT) before connecting failed\n");
        goto out;
    }
    if (make_connection(&one, argv[1], argv[2], argv[3]) != 0) goto out;
    printf("Connected with the session and a statement allocated first.\n");
    if (run_on(one.svchp, early, "drop table if exists oci_orders_items") != 0 ||
        run_on(one.svchp, early, "drop table if exists oci_orders_docs") != 0 ||
        run_on(one.svchp, early, "create table oci_orders_items (id integer)") != 0 ||
        run_on(one.svchp, early, "create table oci_orders_docs (doc clob)") != 0)
        goto out;
    if (make_connection(&two, argv[1], argv[2], argv[3]) != 0) goto out;
    if (two_connections(&one, &two, early) != 0) goto out;
    if (rollback_level(argv[1], argv[2], argv[3]) != 0) goto out;
    if (legacy_logon(argv[1], argv[2], argv[3]) != 0) goto out;
    /* The LOB read check comes last: the check of the buffer bytes past
     * those delivered. */
    if (lob_read_within_delivered(one.svchp, early) != 0) goto out;
    status = 0;
out:
    if (early && one.svchp) {
        exec_on(one.svchp, early, "select count(lo_unlink(doc)) from oci_orders_docs");
        exec_on(one.svchp, early, "drop table if exists oci_orders_docs");
        exec_on(one.svchp, early, "drop table if exists oci_orders_items");
    }
    if (early) OCIHandleFree(early, OCI_HTYPE_STMT);
    end_connection(&two);
    end_connection(&one);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    OCIHandleFree(envhp, OCI_HTYPE_ENV);
    printf(status == 0 ? "All steps passed.\n" : "A step failed.\n");
    return status;
}
