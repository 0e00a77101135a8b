/*
 * Sample program on the XAL call interface. It logs on, prints the server's
 * version, creates a table, starts a transaction, inserts rows with one
 * array bind, selects them back with an array fetch, rolls the transaction
 * back, shows the rows are gone, drops the table, then writes a CLOB and
 * reads it back, and logs off.
 *
 *   xal_sample CONNECT-IDENTIFIER USER PASSWORD
 *
 * CONNECT-IDENTIFIER is host:port/database or the name of a section of
 * sys_service.conf (found through OMBRIX_CONFDIR).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xal.h"

#define ROWS 5
#define NAME_SIZE 32

/* Prints the first error record of errhp after a failed call. */
static void report(XALError *errhp, const char *what, sword rc)
{
    XalText msg[1024] = {0};
    sb4 code = 0;
    if (errhp && XALErrorGet(errhp, 1, NULL, &code, msg, sizeof msg, XAL_HTYPE_ERROR) == XAL_SUCCESS)
        fprintf(stderr, "%s failed (%d): error %d: %s\n", what, (int)rc, (int)code, (char *)msg);
    else
        fprintf(stderr, "%s failed (%d)\n", what, (int)rc);
}

/* Prepares and executes one statement without binds; 0 on success. */
static int run(XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp, const char *sql)
{
    sword rc = XALStmtPrepare(stmtp, errhp, (const XalText *)sql, (ub4)strlen(sql), 0, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, 1, 0, NULL, NULL, XAL_DEFAULT);
    if (rc != XAL_SUCCESS) {
        report(errhp, sql, rc);
        return -1;
    }
    return 0;
}

/* Selects the rows back in one array fetch and prints them; the number of
 * rows, or -1. */
static int show(XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp)
{
    static const char sql[] = "select id, name, price from sample_items order by id";
    sb4 ids[ROWS + 1];
    char names[ROWS + 1][NAME_SIZE];
    double prices[ROWS + 1];
    sb2 price_ind[ROWS + 1];
    XALDefine *def = NULL;
    ub4 got = 0;
    ub4 i;

    memset(ids, 0, sizeof ids);

    sword rc = XALStmtPrepare(stmtp, errhp, (const XalText *)sql, (ub4)strlen(sql), 0, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmtp, &def, errhp, 1, ids, sizeof ids[0], SQLT_INT, NULL, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmtp, &def, errhp, 2, names, NAME_SIZE, SQLT_STR, NULL, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmtp, &def, errhp, 3, prices, sizeof prices[0], SQLT_FLT, price_ind, NULL, NULL,
                            XAL_DEFAULT);
    /* No rows at execute: they all come with the one fetch below. */
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, 0, 0, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) {
        /* More rows asked than there are: the fetch ends with XAL_NO_DATA and
         * the rows it did deliver. */
        rc = XALStmtFetch(stmtp, errhp, ROWS + 1, XAL_FETCH_NEXT, XAL_DEFAULT);
        if (rc == XAL_NO_DATA) rc = XAL_SUCCESS;
    }
    if (rc != XAL_SUCCESS) {
        report(errhp, sql, rc);
        return -1;
    }
    /* The ids start at 1: a slot still 0 received no row. */
    while (got < ROWS + 1 && ids[got] != 0) got++;
    for (i = 0; i < got; i++) {
        if (price_ind[i] == -1)
            printf("  %3d  %-12s  (no price)\n", (int)ids[i], names[i]);
        else
            printf("  %3d  %-12s  %8.2f\n", (int)ids[i], names[i], prices[i]);
    }
    return (int)got;
}

/* Reads the whole value of a locator in pieces of a small buffer (each call
 * answers XAL_NEED_DATA until the last piece) and prints it. */
static int print_clob(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *loc)
{
    char piece[16];
    ub4 amt = 0; /* 0: to the end */
    sword rc;
    printf("  \"");
    do {
        rc = XALLobRead(svchp, errhp, loc, &amt, 1, piece, sizeof piece, NULL, NULL, 0, 0);
        if (rc != XAL_SUCCESS && rc != XAL_NEED_DATA) {
            report(errhp, "XALLobRead", rc);
            return -1;
        }
        printf("%.*s", (int)amt, piece);
    } while (rc == XAL_NEED_DATA);
    printf("\"\n");
    return 0;
}

/* A CLOB: a temporary LOB filled in client memory goes into a new row; the
 * row is selected FOR UPDATE into a locator and text is appended to it,
 * which writes the change back to the row's column, named as the catalog
 * holds it (upper case, as an unquoted name folds to); a plain select reads
 * it back. The column is named in quotes, which reads the same on servers
 * that fold unquoted names to lower case. */
static int clob_demo(XALEnv *envhp, XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp)
{
    static const char first[] = "A CLOB holds text of any length.";
    static const char more[] = " This sentence was appended through a locator.";
    static const char insert_sql[] = "insert into sample_docs (id, \"DOC\") values (1, :doc)";
    static const char update_sql[] = "select \"DOC\" from sample_docs where id = 1 for update";
    static const char select_sql[] = "select \"DOC\" from sample_docs where id = 1";
    XALLobLocator *loc = NULL;
    XALBind *bnd = NULL;
    XALDefine *def = NULL;
    ub4 amt, len = 0;
    int status = -1;
    sword rc;

    if (run(svchp, stmtp, errhp, "drop table if exists sample_docs") != 0 ||
        run(svchp, stmtp, errhp, "create table sample_docs (id integer primary key, \"DOC\" clob)") != 0)
        return -1;
    printf("Created table sample_docs with a CLOB column.\n");

    rc = XALDescriptorAlloc(envhp, (void **)&loc, XAL_DTYPE_LOB, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALDescriptorAlloc", rc);
        return -1;
    }
    rc = XALLobCreateTemporary(svchp, errhp, loc, 0, 0, XAL_TEMP_CLOB, 0, 0);
    amt = (ub4)strlen(first);
    if (rc == XAL_SUCCESS)
        rc = XALLobWrite(svchp, errhp, loc, &amt, 1, (void *)first, amt, XAL_ONE_PIECE, NULL, NULL, 0, 0);
    if (rc == XAL_SUCCESS)
        rc = XALStmtPrepare(stmtp, errhp, (const XalText *)insert_sql, (ub4)strlen(insert_sql), 0, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALBindByName(stmtp, &bnd, errhp, (const XalText *)":doc", -1, &loc, sizeof loc, SQLT_CLOB, NULL,
                           NULL, NULL, 0, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, 1, 0, NULL, NULL, XAL_DEFAULT);
    if (rc != XAL_SUCCESS) {
        report(errhp, insert_sql, rc);
        goto done;
    }
    XALLobFreeTemporary(svchp, errhp, loc);
    printf("Inserted a row whose CLOB came from a temporary LOB.\n");

    /* The fetch fills the locator and ties it to its row. */
    rc = XALStmtPrepare(stmtp, errhp, (const XalText *)update_sql, (ub4)strlen(update_sql), 0, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmtp, &def, errhp, 1, &loc, sizeof loc, SQLT_CLOB, NULL, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, 1, 0, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALLobGetLength(svchp, errhp, loc, &len);
    amt = (ub4)strlen(more);
    if (rc == XAL_SUCCESS)
        rc = XALLobWrite(svchp, errhp, loc, &amt, len + 1, (void *)more, amt, XAL_ONE_PIECE, NULL, NULL, 0, 0);
    if (rc != XAL_SUCCESS) {
        report(errhp, update_sql, rc);
        goto done;
    }
    printf("Appended %u characters to the %u of the row's CLOB through its locator.\n", (unsigned)amt,
           (unsigned)len);
    rc = XALTransCommit(svchp, errhp, XAL_DEFAULT);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALTransCommit", rc);
        goto done;
    }

    rc = XALStmtPrepare(stmtp, errhp, (const XalText *)select_sql, (ub4)strlen(select_sql), 0, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmtp, &def, errhp, 1, &loc, sizeof loc, SQLT_CLOB, NULL, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, 1, 0, NULL, NULL, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALLobGetLength(svchp, errhp, loc, &len);
    if (rc != XAL_SUCCESS) {
        report(errhp, select_sql, rc);
        goto done;
    }
    printf("The row's CLOB read back (%u characters), 16 bytes a piece:\n", (unsigned)len);
    if (print_clob(svchp, errhp, loc) != 0) goto done;
    if (run(svchp, stmtp, errhp, "drop table sample_docs") != 0) goto done;
    printf("Dropped table sample_docs.\n");
    status = 0;
done:
    XALDescriptorFree(loc, XAL_DTYPE_LOB);
    return status;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s CONNECT-IDENTIFIER USER PASSWORD\n", argv[0]);
        return 2;
    }
    const XalText *dblink = (const XalText *)argv[1];
    const XalText *user = (const XalText *)argv[2];
    const XalText *password = (const XalText *)argv[3];

    XALEnv *envhp = NULL;
    XALError *errhp = NULL;
    XALSvcCtx *svchp = NULL;
    XALStmt *stmtp = NULL;
    int status = 1;
    int n;

    sword rc = XALEnvCreate(&envhp, XAL_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(NULL, "XALEnvCreate", rc);
        return 1;
    }
    rc = XALHandleAlloc(envhp, (void **)&errhp, XAL_HTYPE_ERROR, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(NULL, "XALHandleAlloc", rc);
        goto done;
    }

    rc = XALLogon(envhp, errhp, &svchp, user, 0, password, 0, dblink, 0);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALLogon", rc);
        goto done;
    }
    printf("Logged on to %s as %s.\n", argv[1], argv[2]);

    XalText version[512] = {0};
    rc = XALServerVersion(svchp, errhp, version, sizeof version, XAL_HTYPE_SVCCTX);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALServerVersion", rc);
        goto logoff;
    }
    printf("Server version: %s\n", (char *)version);

    rc = XALHandleAlloc(envhp, (void **)&stmtp, XAL_HTYPE_STMT, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALHandleAlloc", rc);
        goto logoff;
    }
    if (run(svchp, stmtp, errhp, "drop table if exists sample_items") != 0 ||
        run(svchp, stmtp, errhp,
            "create table sample_items (id integer primary key, name varchar(30), price numeric(10,2))") != 0)
        goto logoff;
    printf("Created table sample_items.\n");

    rc = XALTransStart(svchp, errhp, 60, XAL_DEFAULT);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALTransStart", rc);
        goto logoff;
    }
    printf("Started a transaction.\n");
    {
        /* All rows in one execute: one array per placeholder, one element
         * per row. */
        static const char sql[] = "insert into sample_items (id, name, price) values (:id, :name, :price)";
        sb4 ids[ROWS] = {1, 2, 3, 4, 5};
        char names[ROWS][NAME_SIZE] = {"anvil", "bellows", "chisel", "drawknife", "emery board"};
        double prices[ROWS] = {120.5, 45.0, 12.25, 0, 3.99};
        sb2 price_ind[ROWS] = {0, 0, 0, -1, 0}; /* the drawknife has no price */
        XALBind *bnd = NULL;

        rc = XALStmtPrepare(stmtp, errhp, (const XalText *)sql, (ub4)strlen(sql), 0, XAL_DEFAULT);
        if (rc == XAL_SUCCESS)
            rc = XALBindByName(stmtp, &bnd, errhp, (const XalText *)":id", -1, ids, sizeof ids[0], SQLT_INT,
                               NULL, NULL, NULL, 0, NULL, XAL_DEFAULT);
        if (rc == XAL_SUCCESS)
            rc = XALBindByName(stmtp, &bnd, errhp, (const XalText *)":name", -1, names, NAME_SIZE, SQLT_STR,
                               NULL, NULL, NULL, 0, NULL, XAL_DEFAULT);
        if (rc == XAL_SUCCESS)
            rc = XALBindByName(stmtp, &bnd, errhp, (const XalText *)":price", -1, prices, sizeof prices[0],
                               SQLT_FLT, price_ind, NULL, NULL, 0, NULL, XAL_DEFAULT);
        if (rc == XAL_SUCCESS) rc = XALStmtExecute(svchp, stmtp, errhp, ROWS, 0, NULL, NULL, XAL_DEFAULT);
        if (rc != XAL_SUCCESS) {
            report(errhp, sql, rc);
            goto logoff;
        }
        printf("Inserted %d rows with one array bind.\n", ROWS);
    }

    printf("Rows, fetched in one array fetch:\n");
    if (show(svchp, stmtp, errhp) != ROWS) goto logoff;

    rc = XALTransRollback(svchp, errhp, XAL_DEFAULT);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALTransRollback", rc);
        goto logoff;
    }
    printf("Rolled the transaction back; the rows are gone:\n");
    n = show(svchp, stmtp, errhp);
    if (n < 0) goto logoff;
    if (n == 0) printf("  (none)\n");
    if (n != 0) goto logoff;

    if (run(svchp, stmtp, errhp, "drop table sample_items") != 0) goto logoff;
    printf("Dropped table sample_items.\n");

    if (clob_demo(envhp, svchp, stmtp, errhp) != 0) goto logoff;
    status = 0;

logoff:
    if (stmtp) XALHandleFree(stmtp, XAL_HTYPE_STMT);
    rc = XALLogoff(svchp, errhp);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALLogoff", rc);
        status = 1;
    } else {
        printf("Logged off.\n");
    }
    XALHandleFree(svchp, XAL_HTYPE_SVCCTX);

done:
    if (errhp) XALHandleFree(errhp, XAL_HTYPE_ERROR);
    XALHandleFree(envhp, XAL_HTYPE_ENV);
    return status;
}
