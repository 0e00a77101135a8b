/*
 * Version-7 sample: logs on with user@database, creates a table, inserts
 * three rows through variables bound by name, commits, selects them back
 * one row per fetch, describes the columns, shows the text of a failing
 * statement's error, drops the table and logs off.
 *
 *   oci_v7 USER@CONNECT-IDENTIFIER PASSWORD
 *
 * CONNECT-IDENTIFIER is host:port/database or the name of a section of
 * sys_service.conf (found through OMBRIX_CONFDIR). Exits with 0 when every
 * step did what it should.
 */
#include <stdio.h>
#include <string.h>

#include "ociodb.h"

#define NO_DATA 100

static Lda_Def lda;
static Cda_Def cda;

/* Prints the error text of the last failing call. */
static void report(const char *what, int rc)
{
    text msg[512];
    oerhms(&lda, (sb2)rc, msg, (sword)sizeof msg);
    fprintf(stderr, "%s failed (%d): %s\n", what, rc, (char *)msg);
}

/* Parses and executes one statement; 0 on success. */
static int run(const char *sql)
{
    int rc = oparse(&cda, (text *)sql, -1, 0, 2);
    if (rc == 0) rc = oexec(&cda);
    if (rc != 0) report(sql, rc);
    return rc;
}

int main(int argc, char **argv)
{
    static const char *names[] = {"apple", "pear", "plum"};
    sb4 id;
    char name[21];
    sb2 name_ind;
    ub2 name_len;
    int rc, i, rows = 0, failed = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s USER@CONNECT-IDENTIFIER PASSWORD\n", argv[0]);
        return 2;
    }
    rc = orlon(&lda, NULL, (text *)argv[1], -1, (text *)argv[2], -1, 0);
    if (rc != 0) {
        report("orlon", rc);
        if (lda.rcsp) ologof(&lda);
        return 1;
    }
    rc = oopen(&cda, &lda, NULL, -1, -1, NULL, -1);
    if (rc != 0) {
        report("oopen", rc);
        ologof(&lda);
        return 1;
    }

    run("drop table if exists v7_fruit");
    if (run("create table v7_fruit (id integer, name varchar(20))") != 0) failed = 1;

    if (!failed && (rc = oparse(&cda, (text *)"insert into v7_fruit values (:id, :name)", -1, 0, 2)) != 0) {
        report("oparse insert", rc);
        failed = 1;
    }
    for (i = 0; !failed && i < 3; i++) {
        id = i + 1;
        strcpy(name, names[i]);
        if ((rc = obndrv(&cda, (text *)":id", -1, (ub1 *)&id, (sword)sizeof id, SQLT_INT, -1, NULL, NULL, -1, -1)) ||
            (rc = obndrv(&cda, (text *)":name", -1, (ub1 *)name, (sword)sizeof name, SQLT_STR, -1, NULL, NULL, -1,
                         -1)) ||
            (rc = oexec(&cda))) {
            report("insert", rc);
            failed = 1;
        }
    }
    if (!failed && (rc = ocom(&lda)) != 0) {
        report("ocom", rc);
        failed = 1;
    }

    if (!failed) {
        if ((rc = oparse(&cda, (text *)"select id, name from v7_fruit order by id", -1, 0, 2)) ||
            (rc = odefin(&cda, 1, (ub1 *)&id, (sword)sizeof id, SQLT_INT, -1, NULL, NULL, -1, -1, NULL, NULL)) ||
            (rc = odefin(&cda, 2, (ub1 *)name, (sword)sizeof name, SQLT_STR, -1, &name_ind, NULL, -1, -1, &name_len,
                         NULL)) ||
            (rc = oexec(&cda))) {
            report("select", rc);
            failed = 1;
        }
    }
    if (!failed) {
        for (i = 1;; i++) {
            sb1 cbuf[32];
            sb4 cbufl = (sb4)sizeof cbuf - 1, dbsize = 0;
            sb2 dbtype = 0;
            if (odescr(&cda, i, &dbsize, &dbtype, cbuf, &cbufl, NULL, NULL, NULL, NULL) != 0) break;
            if (cbufl > (sb4)sizeof cbuf - 1) cbufl = (sb4)sizeof cbuf - 1;
            cbuf[cbufl] = 0;
            printf("column %d: %s, type %d, size %d\n", i, (char *)cbuf, (int)dbtype, (int)dbsize);
        }
        while ((rc = ofetch(&cda)) == 0) {
            printf("%d %s\n", (int)id, name_ind == -1 ? "(null)" : name);
            rows++;
        }
        if (rc != NO_DATA) {
            report("ofetch", rc);
            failed = 1;
        }
        if (rows != 3) {
            fprintf(stderr, "fetched %d rows, not 3\n", rows);
            failed = 1;
        }
    }

    /* A failing statement: its result is 65535 and its text comes from oerhms. */
    rc = oparse(&cda, (text *)"select * from v7_missing", -1, 0, 2);
    if (rc == 0) rc = oexec(&cda);
    if (rc == 65535 && cda.rc == 65535) {
        text msg[512];
        oerhms(&lda, cda.rc, msg, (sword)sizeof msg);
        printf("expected failure: %s\n", (char *)msg);
    } else {
        fprintf(stderr, "the missing table gave %d\n", rc);
        failed = 1;
    }

    if (run("drop table if exists v7_fruit") != 0 || ocom(&lda) != 0) failed = 1;
    if ((rc = oclose(&cda)) != 0) {
        report("oclose", rc);
        failed = 1;
    }
    if ((rc = ologof(&lda)) != 0) {
        fprintf(stderr, "ologof failed (%d)\n", rc);
        failed = 1;
    }
    printf("%s\n", failed ? "FAILED" : "done");
    return failed;
}
