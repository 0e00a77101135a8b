/*
 * Sample program on the OCI-named call interface (ociodb.h), written the way
 * an OCI application usually is: environment and error handles, a server
 * attach and a session begun with a user name and password, a transaction
 * handle on the service context, statements prepared with binds by position
 * and by name, defines by position into arrays of 20 rows, fetches in a loop
 * that read the statement's row count after each fetch to learn how many rows
 * arrived, CLOB locators defined and read, a commit and a rollback, and the
 * handles freed in the reverse order of their allocation.
 *
 *   oci_sample CONNECT-IDENTIFIER USER PASSWORD
 *
 * CONNECT-IDENTIFIER is host:port/database or the name of a section of
 * sys_service.conf (found through OMBRIX_CONFDIR). Exits 0 when every step
 * did what it should.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ociodb.h"

#define ITEMS 45      /* rows inserted with one array bind */
#define ARRAY_ROWS 20 /* rows a fetch delivers at most */
#define NAME_SIZE 24

static OCIEnv *envhp;
static OCIError *errhp;
static OCIServer *srvhp;
static OCISvcCtx *svchp;
static OCISession *usrhp;
static OCITrans *txnhp;
static OCIStmt *stmthp;

/* Prints what failed and the first error record of the error handle. */
static void report(const char *what, sword rc)
{
    text msg[1024];
    sb4 code = 0;
    msg[0] = '\0';
    if (errhp && OCIErrorGet(errhp, 1, NULL, &code, msg, sizeof msg, OCI_HTYPE_ERROR) == OCI_SUCCESS)
        fprintf(stderr, "%s failed (%d): error %d: %s\n", what, (int)rc, (int)code, (char *)msg);
    else
        fprintf(stderr, "%s failed (%d)\n", what, (int)rc);
}

#define CHECK(call, what)                 \
    do {                                  \
        sword rc_ = (call);               \
        if (rc_ != OCI_SUCCESS) {         \
            report((what), rc_);          \
            return -1;                    \
        }                                 \
    } while (0)

/* Frees a handle; a failure is reported like any other step's. */
static int free_handle(void *h, ub4 type, const char *what)
{
    sword rc = OCIHandleFree(h, type);
    if (rc != OCI_SUCCESS) {
        report(what, rc);
        return -1;
    }
    return 0;
}

static sword prepare(const char *sql)
{
    return OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
}

/* Prepares and executes one statement without binds or defines. */
static int run(const char *sql)
{
    CHECK(prepare(sql), sql);
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), sql);
    return 0;
}

/* The statement's row count: rows changed by the last INSERT, UPDATE or
 * DELETE, or rows fetched so far by a query. */
static int row_count(ub4 *count)
{
    *count = 0;
    CHECK(OCIAttrGet(stmthp, OCI_HTYPE_STMT, count, NULL, OCI_ATTR_ROW_COUNT, errhp), "OCIAttrGet(ROW_COUNT)");
    return 0;
}

/* Attaches to the server and begins a session with the user's credentials. */
static int connect_session(const char *dblink, const char *user, const char *password)
{
    CHECK(OCIHandleAlloc(envhp, (void **)&srvhp, OCI_HTYPE_SERVER, 0, NULL), "OCIHandleAlloc(SERVER)");
    CHECK(OCIHandleAlloc(envhp, (void **)&svchp, OCI_HTYPE_SVCCTX, 0, NULL), "OCIHandleAlloc(SVCCTX)");
    CHECK(OCIServerAttach(srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT),
          "OCIServerAttach");
    CHECK(OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, srvhp, 0, OCI_ATTR_SERVER, errhp), "OCIAttrSet(SERVER)");

    CHECK(OCIHandleAlloc(envhp, (void **)&usrhp, OCI_HTYPE_SESSION, 0, NULL), "OCIHandleAlloc(SESSION)");
    CHECK(OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)user, (ub4)strlen(user), OCI_ATTR_USERNAME, errhp),
          "OCIAttrSet(USERNAME)");
    CHECK(OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
                     errhp),
          "OCIAttrSet(PASSWORD)");
    CHECK(OCISessionBegin(svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT), "OCISessionBegin");
    CHECK(OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, usrhp, 0, OCI_ATTR_SESSION, errhp), "OCIAttrSet(SESSION)");

    /* The transaction handle the service context's transactions run on. */
    CHECK(OCIHandleAlloc(envhp, (void **)&txnhp, OCI_HTYPE_TRANS, 0, NULL), "OCIHandleAlloc(TRANS)");
    CHECK(OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, txnhp, 0, OCI_ATTR_TRANS, errhp), "OCIAttrSet(TRANS)");

    text version[256];
    version[0] = '\0';
    CHECK(OCIServerVersion(svchp, errhp, version, sizeof version, OCI_HTYPE_SVCCTX), "OCIServerVersion");
    printf("Connected to %s as %s: %s\n", dblink, user, (char *)version);
    return 0;
}

/* Inserts ITEMS rows in one execute, the values bound by position. */
static int insert_items(void)
{
    static const char sql[] = "insert into oci_sample_items (id, name, qty) values (:1, :2, :3)";
    sb4 ids[ITEMS];
    char names[ITEMS][NAME_SIZE];
    sb4 qtys[ITEMS];
    sb2 qty_ind[ITEMS];
    OCIBind *b1 = NULL, *b2 = NULL, *b3 = NULL;
    ub4 count;
    int i;

    for (i = 0; i < ITEMS; i++) {
        ids[i] = i + 1;
        snprintf(names[i], NAME_SIZE, "item %02d", i + 1);
        qtys[i] = (i * 7) % 50;
        qty_ind[i] = (i % 10 == 9) ? -1 : 0; /* every tenth row has no quantity */
    }
    CHECK(prepare(sql), sql);
    CHECK(OCIBindByPos(stmthp, &b1, errhp, 1, ids, sizeof ids[0], SQLT_INT, NULL, NULL, NULL, 0, NULL,
                       OCI_DEFAULT),
          "OCIBindByPos(1)");
    CHECK(OCIBindByPos(stmthp, &b2, errhp, 2, names, NAME_SIZE, SQLT_STR, NULL, NULL, NULL, 0, NULL,
                       OCI_DEFAULT),
          "OCIBindByPos(2)");
    CHECK(OCIBindByPos(stmthp, &b3, errhp, 3, qtys, sizeof qtys[0], SQLT_INT, qty_ind, NULL, NULL, 0, NULL,
                       OCI_DEFAULT),
          "OCIBindByPos(3)");
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, ITEMS, 0, NULL, NULL, OCI_DEFAULT), sql);
    if (row_count(&count) != 0) return -1;
    printf("Inserted %u rows with one array bind by position.\n", (unsigned)count);
    return count == ITEMS ? 0 : -1;
}

/* Inserts a few CLOB values; the values are bound by name. */
static int insert_docs(void)
{
    static const char sql[] =
        "insert into oci_sample_docs (id, doc) values (:id, lo_from_bytea(0, convert_to(:body, 'UTF8')))";
    static const char *const bodies[] = {
        "A CLOB is read through its locator.",
        "This one is longer than the 16-byte buffer it is read with, so it comes back in several pieces.",
        "",
    };
    const int n = (int)(sizeof bodies / sizeof bodies[0]);
    int i;

    CHECK(prepare(sql), sql);
    for (i = 0; i < n; i++) {
        sb4 id = i + 1;
        char body[128];
        OCIBind *bid = NULL, *bbody = NULL;
        snprintf(body, sizeof body, "%s", bodies[i]);
        CHECK(OCIBindByName(stmthp, &bid, errhp, (const text *)":id", -1, &id, sizeof id, SQLT_INT, NULL, NULL,
                            NULL, 0, NULL, OCI_DEFAULT),
              "OCIBindByName(:id)");
        CHECK(OCIBindByName(stmthp, &bbody, errhp, (const text *)":body", -1, body, sizeof body, SQLT_STR, NULL,
                            NULL, NULL, 0, NULL, OCI_DEFAULT),
              "OCIBindByName(:body)");
        CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), sql);
    }
    printf("Inserted %d CLOB values with binds by name.\n", n);
    return 0;
}

/* Selects the items from id min_id on, 20 rows a fetch, and prints them;
 * the number of rows, or -1. */
static int fetch_items(sb4 min_id)
{
    static const char sql[] = "select id, name, qty from oci_sample_items where id >= :minid order by id";
    sb4 ids[ARRAY_ROWS];
    char names[ARRAY_ROWS][NAME_SIZE];
    sb4 qtys[ARRAY_ROWS];
    sb2 qty_ind[ARRAY_ROWS];
    OCIDefine *d1 = NULL, *d2 = NULL, *d3 = NULL;
    OCIBind *b = NULL;
    ub4 fetched = 0, total = 0;
    int batches = 0;
    sword rc;

    CHECK(prepare(sql), sql);
    CHECK(OCIBindByName(stmthp, &b, errhp, (const text *)":minid", -1, &min_id, sizeof min_id, SQLT_INT, NULL,
                        NULL, NULL, 0, NULL, OCI_DEFAULT),
          "OCIBindByName(:minid)");
    CHECK(OCIDefineByPos(stmthp, &d1, errhp, 1, ids, sizeof ids[0], SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT),
          "OCIDefineByPos(1)");
    CHECK(OCIDefineByPos(stmthp, &d2, errhp, 2, names, NAME_SIZE, SQLT_STR, NULL, NULL, NULL, OCI_DEFAULT),
          "OCIDefineByPos(2)");
    CHECK(OCIDefineByPos(stmthp, &d3, errhp, 3, qtys, sizeof qtys[0], SQLT_INT, qty_ind, NULL, NULL,
                         OCI_DEFAULT),
          "OCIDefineByPos(3)");
    /* No rows at execute: they come with the fetches. */
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 0, 0, NULL, NULL, OCI_DEFAULT), sql);

    do {
        ub4 i, now;
        rc = OCIStmtFetch(stmthp, errhp, ARRAY_ROWS, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc != OCI_SUCCESS && rc != OCI_NO_DATA) {
            report("OCIStmtFetch", rc);
            return -1;
        }
        /* The row count holds the rows fetched so far: this fetch brought
         * the difference, also on the last one, which answers OCI_NO_DATA. */
        if (row_count(&total) != 0) return -1;
        now = total - fetched;
        if (now > ARRAY_ROWS) {
            fprintf(stderr, "row count %u after %u rows: more than one fetch can bring\n", (unsigned)total,
                    (unsigned)fetched);
            return -1;
        }
        /* A fetch that succeeds brought every row asked for; anything else
         * would keep this loop going without end. */
        if (rc == OCI_SUCCESS && now != ARRAY_ROWS) {
            fprintf(stderr, "row count %u after %u rows: a full fetch brought %u rows, not %d\n",
                    (unsigned)total, (unsigned)fetched, (unsigned)now, ARRAY_ROWS);
            return -1;
        }
        if (now > 0) printf("  fetch %d: %u rows\n", ++batches, (unsigned)now);
        for (i = 0; i < now; i++) {
            if (qty_ind[i] == -1)
                printf("    %3d  %-10s  (no quantity)\n", (int)ids[i], names[i]);
            else
                printf("    %3d  %-10s  %4d\n", (int)ids[i], names[i], (int)qtys[i]);
        }
        fetched = total;
    } while (rc == OCI_SUCCESS);
    return (int)fetched;
}

/* Reads the value behind a locator in 16-byte pieces. */
static int read_lob(OCILobLocator *locp, char *out, size_t outsz, ub4 *len)
{
    char piece[16];
    ub4 amt = 0; /* 0: to the end */
    size_t used = 0;
    sword rc;

    CHECK(OCILobGetLength(svchp, errhp, locp, len), "OCILobGetLength");
    if (*len == 0) {
        out[0] = '\0';
        return 0;
    }
    do {
        rc = OCILobRead(svchp, errhp, locp, &amt, 1, piece, sizeof piece, NULL, NULL, 0, 0);
        if (rc != OCI_SUCCESS && rc != OCI_NEED_DATA) {
            report("OCILobRead", rc);
            return -1;
        }
        if (amt > sizeof piece || used + amt >= outsz) {
            fprintf(stderr, "OCILobRead delivered more than was asked\n");
            return -1;
        }
        memcpy(out + used, piece, amt);
        used += amt;
    } while (rc == OCI_NEED_DATA);
    out[used] = '\0';
    return used == *len ? 0 : -1;
}

/* Selects the CLOBs into a defined locator, one row a fetch, and reads
 * each; the number of rows, or -1. */
static int read_docs(void)
{
    static const char sql[] = "select id, doc from oci_sample_docs order by id";
    OCILobLocator *locp = NULL;
    OCIDefine *d1 = NULL, *d2 = NULL;
    sb4 id = 0;
    sb2 doc_ind = 0;
    int rows = 0, status = -1;
    sword rc;

    rc = OCIDescriptorAlloc(envhp, (void **)&locp, OCI_DTYPE_LOB, 0, NULL);
    if (rc != OCI_SUCCESS) {
        report("OCIDescriptorAlloc(LOB)", rc);
        return -1;
    }
    rc = prepare(sql);
    if (rc == OCI_SUCCESS)
        rc = OCIDefineByPos(stmthp, &d1, errhp, 1, &id, sizeof id, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT);
    if (rc == OCI_SUCCESS)
        rc = OCIDefineByPos(stmthp, &d2, errhp, 2, &locp, sizeof locp, SQLT_CLOB, &doc_ind, NULL, NULL,
                            OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtExecute(svchp, stmthp, errhp, 0, 0, NULL, NULL, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        report(sql, rc);
        goto done;
    }
    for (;;) {
        char value[256];
        ub4 len = 0;
        rc = OCIStmtFetch(stmthp, errhp, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc == OCI_NO_DATA) break;
        if (rc != OCI_SUCCESS) {
            report("OCIStmtFetch", rc);
            goto done;
        }
        if (doc_ind == -1) {
            printf("  doc %d: NULL\n", (int)id);
        } else {
            if (read_lob(locp, value, sizeof value, &len) != 0) goto done;
            printf("  doc %d (%u characters): \"%s\"\n", (int)id, (unsigned)len, value);
        }
        rows++;
    }
    status = rows;
done:
    rc = OCIDescriptorFree(locp, OCI_DTYPE_LOB);
    if (rc != OCI_SUCCESS) {
        report("OCIDescriptorFree(LOB)", rc);
        status = -1;
    }
    return status;
}

/* Counts the items by a one-row query. */
static int count_items(sb4 *count)
{
    static const char sql[] = "select count(*) from oci_sample_items";
    OCIDefine *d = NULL;
    *count = -1;
    CHECK(prepare(sql), sql);
    CHECK(OCIDefineByPos(stmthp, &d, errhp, 1, count, sizeof *count, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT),
          "OCIDefineByPos");
    CHECK(OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT), sql);
    return 0;
}

static int work(void)
{
    ub4 changed = 0;
    sb4 count = 0;
    int n;

    CHECK(OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL), "OCIHandleAlloc(STMT)");
    if (run("drop table if exists oci_sample_items") != 0 || run("drop table if exists oci_sample_docs") != 0 ||
        run("create table oci_sample_items (id integer primary key, name varchar(20), qty integer)") != 0 ||
        run("create table oci_sample_docs (id integer primary key, doc clob)") != 0)
        return -1;
    printf("Created tables oci_sample_items and oci_sample_docs.\n");

    /* One transaction inserts the rows; the commit keeps them. */
    CHECK(OCITransStart(svchp, errhp, 60, OCI_TRANS_NEW), "OCITransStart");
    if (insert_items() != 0 || insert_docs() != 0) return -1;
    CHECK(OCITransCommit(svchp, errhp, OCI_DEFAULT), "OCITransCommit");
    printf("Committed.\n");

    printf("Items from id 3 on, %d rows a fetch:\n", ARRAY_ROWS);
    n = fetch_items(3);
    if (n != ITEMS - 2) {
        if (n >= 0) fprintf(stderr, "fetched %d rows, expected %d\n", n, ITEMS - 2);
        return -1;
    }
    printf("Fetched %d rows.\n", n);

    printf("CLOB values, read through their locators:\n");
    n = read_docs();
    if (n != 3) {
        if (n >= 0) fprintf(stderr, "read %d CLOB rows, expected 3\n", n);
        return -1;
    }

    /* A second transaction deletes rows; the rollback brings them back. */
    CHECK(OCITransStart(svchp, errhp, 60, OCI_TRANS_NEW), "OCITransStart");
    if (run("delete from oci_sample_items where id > 10") != 0 || row_count(&changed) != 0) return -1;
    printf("Deleted %u rows in a transaction.\n", (unsigned)changed);
    CHECK(OCITransRollback(svchp, errhp, OCI_DEFAULT), "OCITransRollback");
    if (count_items(&count) != 0) return -1;
    printf("Rolled back: %d rows again.\n", (int)count);
    if (changed != ITEMS - 10 || count != ITEMS) {
        fprintf(stderr, "deleted %u and kept %d rows, expected %d and %d\n", (unsigned)changed, (int)count,
                ITEMS - 10, ITEMS);
        return -1;
    }

    /* The large objects go with their rows. */
    if (run("select count(lo_unlink(doc)) from oci_sample_docs") != 0 || run("drop table oci_sample_docs") != 0 ||
        run("drop table oci_sample_items") != 0)
        return -1;
    printf("Dropped the tables.\n");
    return 0;
}

int main(int argc, char **argv)
{
    int status = 1;
    sword rc;

    if (argc != 4) {
        fprintf(stderr, "usage: %s CONNECT-IDENTIFIER USER PASSWORD\n", argv[0]);
        return 2;
    }
    rc = OCIEnvCreate(&envhp, OCI_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL);
    if (rc != OCI_SUCCESS) {
        report("OCIEnvCreate", rc);
        return 1;
    }
    rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL);
    if (rc != OCI_SUCCESS) {
        report("OCIHandleAlloc(ERROR)", rc);
        OCIHandleFree(envhp, OCI_HTYPE_ENV);
        return 1;
    }

    if (connect_session(argv[1], argv[2], argv[3]) == 0 && work() == 0) status = 0;

    /* Everything in the reverse order of its making. */
    if (stmthp && free_handle(stmthp, OCI_HTYPE_STMT, "OCIHandleFree(STMT)") != 0) status = 1;
    if (usrhp) {
        rc = OCISessionEnd(svchp, errhp, usrhp, OCI_DEFAULT);
        if (rc != OCI_SUCCESS && status == 0) {
            report("OCISessionEnd", rc);
            status = 1;
        }
    }
    if (srvhp) {
        rc = OCIServerDetach(srvhp, errhp, OCI_DEFAULT);
        if (rc != OCI_SUCCESS && status == 0) {
            report("OCIServerDetach", rc);
            status = 1;
        }
    }
    if (txnhp && free_handle(txnhp, OCI_HTYPE_TRANS, "OCIHandleFree(TRANS)") != 0) status = 1;
    if (usrhp && free_handle(usrhp, OCI_HTYPE_SESSION, "OCIHandleFree(SESSION)") != 0) status = 1;
    if (svchp && free_handle(svchp, OCI_HTYPE_SVCCTX, "OCIHandleFree(SVCCTX)") != 0) status = 1;
    if (srvhp && free_handle(srvhp, OCI_HTYPE_SERVER, "OCIHandleFree(SERVER)") != 0) status = 1;
    if (free_handle(errhp, OCI_HTYPE_ERROR, "OCIHandleFree(ERROR)") != 0) status = 1;
    errhp = NULL;
    if (free_handle(envhp, OCI_HTYPE_ENV, "OCIHandleFree(ENV)") != 0) status = 1;
    if (status == 0) printf("Session ended, server detached, handles freed.\n");
    return status;
}
