/*
 * Threads sharing one OCI_THREADED environment, each with its own
 * connections, on the OCI names alone (ociodb.h):
 *
 *  - 8 threads each log on, allocate a statement, insert one row, free the
 *    statement, log off and free the service context, round after round:
 *    every round stores its row, while other threads' contexts come and go;
 *  - 4 threads log on one after another, then allocate their statements
 *    once all are logged on; the last to log on works and logs off first:
 *    every thread's statements run on its own connection, and all rows are
 *    stored;
 *  - a pool: the main thread logs on a connection for each of 4 workers,
 *    which make no service context of their own and insert rows round
 *    after round through theirs, while another thread logs on and off
 *    again and again: each of its logoffs ends its idle session, never
 *    refused for a worker's statement, and every worker's row is stored;
 *  - a pool worker allocates, prepares and runs a statement while another
 *    thread's connection, the newest, runs a long statement: the worker
 *    waits for nothing of it (its statement cancels that long one);
 *  - a thread that made no service context allocates a session handle
 *    while another thread's new service context has none: that context
 *    takes the session its own thread allocates next, and runs on it;
 *  - a worker starts a transaction on a connection the main thread made and
 *    inserts a row; the main thread ends that session and begins it again
 *    on the same handles: the worker's next insert and its rollback fail
 *    with the loss of its transaction (3114), no row of it is stored, and
 *    the worker's insert after that is.
 *  - the main thread logs on two connections and hands the newer to a
 *    worker that made no service context; the worker's update waits for a
 *    row the main thread's open transaction on the older one changed, and
 *    the main thread allocates, prepares and runs a statement on its older
 *    connection and commits: it waits for nothing of the worker's (a
 *    watcher cancels the worker after 10 s, so that a wait ends, reported);
 *  - with its transaction open again and no other connection, the main
 *    thread lets a worker that made no service context convert a text that
 *    is no date: the worker's conversion fails on its own, never inside the
 *    main thread's transaction, whose rows are all stored.
 *
 * The rows are counted afterwards through a connection of their own.
 *
 *   oci_thread_sessions HOST:PORT/DATABASE USER PASSWORD
 *
 * Exits 0 when every row was stored and no call failed.
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ociodb.h"

enum {
    CHURN_THREADS = 8,
    CHURN_ROUNDS = 15,
    ORDER_THREADS = 4,
    ORDER_ROWS = 20,
    POOL_WORKERS = 4,
    POOL_ROUNDS = 40
};

static OCIEnv *envhp;
static const char *dblink, *user, *password;
static char churn_table[64], order_table[64], pool_table[64], restart_table[64], handed_table[64], busy_tag[64];

/* The first failure of any thread, and how many there were. */
static pthread_mutex_t failure_lock = PTHREAD_MUTEX_INITIALIZER;
static char first_failure[1200];
static int failures;

static void fail(OCIError *errhp, int thread, const char *what, sword rc)
{
    text msg[1024];
    sb4 code = 0;
    msg[0] = '\0';
    if (!errhp || OCIErrorGet(errhp, 1, NULL, &code, msg, sizeof msg, OCI_HTYPE_ERROR) != OCI_SUCCESS) msg[0] = '\0';
    pthread_mutex_lock(&failure_lock);
    if (failures++ == 0)
        snprintf(first_failure, sizeof first_failure, "thread %d: %s returned %d: %s", thread, what, (int)rc,
                 (const char *)msg);
    pthread_mutex_unlock(&failure_lock);
}

static sword logon(OCIError *errhp, OCISvcCtx **svchp)
{
    *svchp = NULL;
    return OCILogon(envhp, errhp, svchp, (const text *)user, (ub4)strlen(user), (const text *)password,
                    (ub4)strlen(password), (const text *)dblink, (ub4)strlen(dblink));
}

/* Prepares the statement text on stmthp. */
static sword prepare(OCIStmt *stmthp, OCIError *errhp, const char *sql)
{
    return OCIStmtPrepare(stmthp, errhp, (const text *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
}

/* Inserts (a, b) into table with stmthp on svchp: 0, or the failing call's code. */
static sword insert_row(OCISvcCtx *svchp, OCIStmt *stmthp, OCIError *errhp, const char *table, sb4 a, sb4 b,
                        const char **what)
{
    char sql[128];
    OCIBind *b1 = NULL, *b2 = NULL;
    sword rc;
    snprintf(sql, sizeof sql, "insert into %s values (:1, :2)", table);
    *what = "OCIStmtPrepare";
    if ((rc = prepare(stmthp, errhp, sql)) != OCI_SUCCESS) return rc;
    *what = "OCIBindByPos";
    if ((rc = OCIBindByPos(stmthp, &b1, errhp, 1, &a, sizeof a, SQLT_INT, NULL, NULL, NULL, 0, NULL,
                           OCI_DEFAULT)) != OCI_SUCCESS ||
        (rc = OCIBindByPos(stmthp, &b2, errhp, 2, &b, sizeof b, SQLT_INT, NULL, NULL, NULL, 0, NULL,
                           OCI_DEFAULT)) != OCI_SUCCESS)
        return rc;
    *what = "OCIStmtExecute";
    return OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
}

/* One thread's rounds: log on, a statement, one row, everything freed. */
static void *churn(void *arg)
{
    const int me = (int)(size_t)arg;
    OCIError *errhp = NULL;
    int round;
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) {
        fail(NULL, me, "OCIHandleAlloc(ERROR)", -1);
        return NULL;
    }
    for (round = 0; round < CHURN_ROUNDS; round++) {
        OCISvcCtx *svchp = NULL;
        OCIStmt *stmthp = NULL;
        const char *what = "OCILogon";
        sword rc = logon(errhp, &svchp);
        if (rc == OCI_SUCCESS) {
            what = "OCIHandleAlloc(STMT)";
            rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL);
        }
        if (rc == OCI_SUCCESS) rc = insert_row(svchp, stmthp, errhp, churn_table, me, round, &what);
        if (rc != OCI_SUCCESS) fail(errhp, me, what, rc);
        if (stmthp && (rc = OCIHandleFree(stmthp, OCI_HTYPE_STMT)) != OCI_SUCCESS)
            fail(NULL, me, "OCIHandleFree(STMT)", rc);
        if (svchp) {
            if ((rc = OCILogoff(svchp, errhp)) != OCI_SUCCESS) fail(errhp, me, "OCILogoff", rc);
            if ((rc = OCIHandleFree(svchp, OCI_HTYPE_SVCCTX)) != OCI_SUCCESS) fail(NULL, me, "OCIHandleFree(SVCCTX)", rc);
        }
    }
    OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

/* The order of the second part: the threads log on by turns, then wait for
 * each other; the last one's work is done before the others begin. */
static pthread_mutex_t order_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t order_changed = PTHREAD_COND_INITIALIZER;
static int logon_turn, allocated, last_done;

static void wait_until(const int *value, int at_least)
{
    pthread_mutex_lock(&order_lock);
    while (*value < at_least) pthread_cond_wait(&order_changed, &order_lock);
    pthread_mutex_unlock(&order_lock);
}

static void advance(int *value)
{
    pthread_mutex_lock(&order_lock);
    ++*value;
    pthread_cond_broadcast(&order_changed);
    pthread_mutex_unlock(&order_lock);
}

static void *in_order(void *arg)
{
    const int me = (int)(size_t)arg;
    const int last = me == ORDER_THREADS - 1;
    OCIError *errhp = NULL;
    OCISvcCtx *svchp = NULL;
    OCIStmt *stmthp = NULL;
    sword rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL);
    int row;

    wait_until(&logon_turn, me);
    if (rc != OCI_SUCCESS || (rc = logon(errhp, &svchp)) != OCI_SUCCESS) fail(errhp, me, "OCILogon", rc);
    advance(&logon_turn);
    wait_until(&logon_turn, ORDER_THREADS);
    if (svchp && (rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL)) != OCI_SUCCESS)
        fail(NULL, me, "OCIHandleAlloc(STMT)", rc);
    advance(&allocated);
    wait_until(&allocated, ORDER_THREADS);
    if (!last) wait_until(&last_done, 1);
    for (row = 0; stmthp && row < ORDER_ROWS; row++) {
        const char *what = "";
        if ((rc = insert_row(svchp, stmthp, errhp, order_table, me, row, &what)) != OCI_SUCCESS) {
            fail(errhp, me, what, rc);
            break;
        }
    }
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (svchp) {
        if ((rc = OCILogoff(svchp, errhp)) != OCI_SUCCESS) fail(errhp, me, "OCILogoff", rc);
        OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    }
    if (last) advance(&last_done);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

static int run_threads(void *(*body)(void *), int n)
{
    pthread_t threads[CHURN_THREADS];
    int i, started = 0;
    for (i = 0; i < n; i++, started++)
        if (pthread_create(&threads[i], NULL, body, (void *)(size_t)i) != 0) break;
    for (i = 0; i < started; i++) pthread_join(threads[i], NULL);
    if (started != n) {
        fprintf(stderr, "only %d of %d threads started\n", started, n);
        return -1;
    }
    return 0;
}

/* Runs sql on a connection of the main thread's own; with a result, its
 * first value (an integer) goes into *value. */
static int admin(OCISvcCtx *svchp, OCIError *errhp, const char *sql, sb4 *value)
{
    OCIStmt *stmthp = NULL;
    OCIDefine *d = NULL;
    sword rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL);
    if (rc == OCI_SUCCESS) rc = prepare(stmthp, errhp, sql);
    if (rc == OCI_SUCCESS && value)
        rc = OCIDefineByPos(stmthp, &d, errhp, 1, value, sizeof *value, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (rc != OCI_SUCCESS) {
        fail(errhp, -1, sql, rc);
        return -1;
    }
    return 0;
}

/* Counts the rows of table and their distinct pairs on a new connection. */
static int count_rows(OCIError *errhp, const char *table, int expected)
{
    OCISvcCtx *svchp = NULL;
    char sql[160];
    sb4 rows = -1, pairs = -1;
    int status = -1;
    if (logon(errhp, &svchp) != OCI_SUCCESS) {
        fail(errhp, -1, "OCILogon", -1);
        return -1;
    }
    snprintf(sql, sizeof sql, "select count(*) from %s", table);
    if (admin(svchp, errhp, sql, &rows) == 0) {
        snprintf(sql, sizeof sql, "select count(*) from (select distinct a, b from %s) d", table);
        if (admin(svchp, errhp, sql, &pairs) == 0) status = 0;
    }
    if (status == 0 && (rows != expected || pairs != expected)) {
        fprintf(stderr, "%s holds %d rows, %d of them distinct; expected %d\n", table, (int)rows, (int)pairs,
                expected);
        status = -1;
    }
    OCILogoff(svchp, errhp);
    OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    return status;
}

/* Makes (drop = 0) or drops (1) the tables on a connection of their own,
 * logged off before the threads start. */
static int tables(OCIError *errhp, int drop)
{
    const char *const names[] = {churn_table, order_table, pool_table, restart_table, handed_table};
    OCISvcCtx *svchp = NULL;
    char sql[160];
    int i, status = 0;
    if (logon(errhp, &svchp) != OCI_SUCCESS) {
        fail(errhp, -1, "OCILogon", -1);
        return -1;
    }
    for (i = 0; i < (int)(sizeof names / sizeof names[0]); i++) {
        snprintf(sql, sizeof sql, "drop table if exists %s", names[i]);
        if (admin(svchp, errhp, sql, NULL) != 0) status = -1;
        snprintf(sql, sizeof sql, "create table %s (a integer, b integer)", names[i]);
        if (!drop && admin(svchp, errhp, sql, NULL) != 0) status = -1;
    }
    OCILogoff(svchp, errhp);
    OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    return status;
}

/* The pool: connections the main thread made, one for each worker. */
static OCISvcCtx *pool[POOL_WORKERS];
static int pool_done, recycled;

static void *pool_worker(void *arg)
{
    const int me = (int)(size_t)arg;
    OCIError *errhp = NULL;
    int round;
    sword rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL);
    for (round = 0; rc == OCI_SUCCESS && round < POOL_ROUNDS; round++) {
        OCIStmt *stmthp = NULL;
        const char *what = "OCIHandleAlloc(STMT)";
        sword step = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL);
        if (step == OCI_SUCCESS) step = insert_row(pool[me], stmthp, errhp, pool_table, me, round, &what);
        if (step != OCI_SUCCESS) fail(errhp, me, what, step);
        if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    }
    if (rc != OCI_SUCCESS) fail(NULL, me, "OCIHandleAlloc(ERROR)", rc);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    advance(&pool_done);
    return NULL;
}

/* Logs on and off until the workers are done; its sessions stay idle. */
static void *recycler(void *arg)
{
    OCIError *errhp = NULL;
    int done = 0;
    (void)arg;
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) {
        fail(NULL, -2, "OCIHandleAlloc(ERROR)", -1);
        return NULL;
    }
    while (!done) {
        OCISvcCtx *svchp = NULL;
        sword rc = logon(errhp, &svchp);
        if (rc != OCI_SUCCESS) {
            fail(errhp, -2, "OCILogon", rc);
            break;
        }
        if ((rc = OCILogoff(svchp, errhp)) != OCI_SUCCESS) fail(errhp, -2, "OCILogoff of an idle session", rc);
        if ((rc = OCIHandleFree(svchp, OCI_HTYPE_SVCCTX)) != OCI_SUCCESS) fail(NULL, -2, "OCIHandleFree(SVCCTX)", rc);
        recycled++;
        pthread_mutex_lock(&order_lock);
        done = pool_done == POOL_WORKERS;
        pthread_mutex_unlock(&order_lock);
    }
    OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

static int run_pool(OCIError *errhp)
{
    pthread_t workers[POOL_WORKERS], other;
    int i, made = 0, started = 0, status = 0;
    for (; made < POOL_WORKERS; made++)
        if (logon(errhp, &pool[made]) != OCI_SUCCESS) {
            fail(errhp, -1, "OCILogon", -1);
            status = -1;
            break;
        }
    if (status == 0 && pthread_create(&other, NULL, recycler, NULL) != 0) status = -1;
    if (status == 0) {
        for (; started < POOL_WORKERS; started++)
            if (pthread_create(&workers[started], NULL, pool_worker, (void *)(size_t)started) != 0) break;
        /* The recycler stops once every worker is done or never started. */
        for (i = started; i < POOL_WORKERS; i++) advance(&pool_done);
        if (started != POOL_WORKERS) {
            fprintf(stderr, "only %d of %d workers started\n", started, POOL_WORKERS);
            status = -1;
        }
        for (i = 0; i < started; i++) pthread_join(workers[i], NULL);
        pthread_join(other, NULL);
    }
    for (i = 0; i < made; i++) {
        OCILogoff(pool[i], errhp);
        OCIHandleFree(pool[i], OCI_HTYPE_SVCCTX);
    }
    return status;
}

/* The long statement on the newest connection and how it ended. */
static OCISvcCtx *busy_svchp;
static sword busy_rc = OCI_SUCCESS;
static int busy_ended;

static void *long_statement(void *arg)
{
    OCIError *errhp = NULL;
    OCIStmt *stmthp = NULL;
    char sql[128];
    (void)arg;
    snprintf(sql, sizeof sql, "select pg_sleep(20) as %s", busy_tag);
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) == OCI_SUCCESS &&
        logon(errhp, &busy_svchp) == OCI_SUCCESS &&
        OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) == OCI_SUCCESS &&
        prepare(stmthp, errhp, sql) == OCI_SUCCESS)
        busy_rc = OCIStmtExecute(busy_svchp, stmthp, errhp, 0, 0, NULL, NULL, OCI_DEFAULT);
    else
        fail(errhp, -3, "logging on and preparing the long statement", -1);
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    advance(&busy_ended);
    return NULL;
}

/* The pool worker: cancels the long statement through its own connection. */
static OCISvcCtx *worker_svchp;
static sb4 cancelled = -1;

static void *canceller(void *arg)
{
    OCIError *errhp = NULL;
    OCIStmt *stmthp = NULL;
    OCIDefine *d = NULL;
    char sql[256];
    sword rc;
    (void)arg;
    snprintf(sql, sizeof sql,
             "select count(pg_cancel_backend(pid)) from pg_stat_activity where state = 'active' and query like "
             "'%%%s%%' and pid <> pg_backend_pid()",
             busy_tag);
    if ((rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL)) != OCI_SUCCESS ||
        (rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL)) != OCI_SUCCESS ||
        (rc = prepare(stmthp, errhp, sql)) != OCI_SUCCESS ||
        (rc = OCIDefineByPos(stmthp, &d, errhp, 1, &cancelled, sizeof cancelled, SQLT_INT, NULL, NULL, NULL,
                             OCI_DEFAULT)) != OCI_SUCCESS ||
        (rc = OCIStmtExecute(worker_svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT)) != OCI_SUCCESS)
        fail(errhp, -4, "the worker's statement", rc);
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

/* The long statement runs on a connection its own thread makes after the
 * worker's; once the server shows it running, the worker works. The main
 * thread watches for it on the worker's connection, its only one, so that
 * its own statements never wait for the long one. */
static int run_busy(OCIError *errhp)
{
    pthread_t busy, worker;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    char sql[256];
    sb4 running = 0;
    int status = -1;
    if (logon(errhp, &worker_svchp) != OCI_SUCCESS) {
        fail(errhp, -1, "OCILogon", -1);
        goto done;
    }
    if (pthread_create(&busy, NULL, long_statement, NULL) != 0) goto done;
    snprintf(sql, sizeof sql,
             "select count(*) from pg_stat_activity where state = 'active' and query like '%%%s%%' and pid <> "
             "pg_backend_pid()",
             busy_tag);
    while (running == 0 && admin(worker_svchp, errhp, sql, &running) == 0) {
        pthread_mutex_lock(&order_lock);
        const int ended = busy_ended;
        pthread_mutex_unlock(&order_lock);
        if (ended) break;
        if (running == 0) nanosleep(&pause, NULL);
    }
    if (running == 1) {
        if (pthread_create(&worker, NULL, canceller, NULL) == 0)
            pthread_join(worker, NULL);
        else
            fail(NULL, -1, "starting the worker", -1);
    }
    pthread_join(busy, NULL);
    if (running != 1 || cancelled != 1 || busy_rc != OCI_ERROR) {
        fprintf(stderr,
                "the long statement was seen running %d times, cancelled by the worker %d times and returned %d: "
                "the worker waited for it\n",
                (int)running, (int)cancelled, (int)busy_rc);
        goto done;
    }
    status = 0;
done:
    if (busy_svchp) {
        OCILogoff(busy_svchp, errhp);
        OCIHandleFree(busy_svchp, OCI_HTYPE_SVCCTX);
    }
    if (worker_svchp) {
        OCILogoff(worker_svchp, errhp);
        OCIHandleFree(worker_svchp, OCI_HTYPE_SVCCTX);
    }
    return status;
}

/* Thread A makes a service context without a session; thread B, with no
 * context of its own, allocates a session handle; then A allocates its own
 * session handle and begins it on its context, as one thread would. */
static int session_turn;

static void *context_maker(void *arg)
{
    OCIError *errhp = NULL;
    OCISvcCtx *svchp = NULL;
    OCIServer *srvhp = NULL;
    OCISession *usrhp = NULL;
    void *linked = NULL;
    sword rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL);
    const char *what = "OCIHandleAlloc";
    (void)arg;
    if (rc == OCI_SUCCESS) rc = OCIHandleAlloc(envhp, (void **)&svchp, OCI_HTYPE_SVCCTX, 0, NULL);
    advance(&session_turn);
    wait_until(&session_turn, 2);
    if (rc == OCI_SUCCESS) rc = OCIHandleAlloc(envhp, (void **)&srvhp, OCI_HTYPE_SERVER, 0, NULL);
    if (rc == OCI_SUCCESS) rc = OCIHandleAlloc(envhp, (void **)&usrhp, OCI_HTYPE_SESSION, 0, NULL);
    if (rc == OCI_SUCCESS) {
        what = "attaching and beginning";
        if ((rc = OCIServerAttach(srvhp, errhp, (const text *)dblink, (sb4)strlen(dblink), OCI_DEFAULT)) ==
                OCI_SUCCESS &&
            (rc = OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, srvhp, 0, OCI_ATTR_SERVER, errhp)) == OCI_SUCCESS &&
            (rc = OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)user, (ub4)strlen(user), OCI_ATTR_USERNAME, errhp)) ==
                OCI_SUCCESS &&
            (rc = OCIAttrSet(usrhp, OCI_HTYPE_SESSION, (void *)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
                             errhp)) == OCI_SUCCESS)
            rc = OCISessionBegin(svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT);
    }
    if (rc == OCI_SUCCESS) {
        what = "OCIAttrGet(SESSION)";
        rc = OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &linked, NULL, OCI_ATTR_SESSION, errhp);
        if (rc == OCI_SUCCESS && linked != usrhp) {
            fail(NULL, 0, "the context's session is another thread's", -1);
            rc = -1;
        }
    }
    if (rc == OCI_SUCCESS) {
        sb4 value = 0;
        OCIStmt *stmthp = NULL;
        OCIDefine *d = NULL;
        what = "a statement on the context";
        if ((rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL)) == OCI_SUCCESS &&
            (rc = prepare(stmthp, errhp, "select 46")) == OCI_SUCCESS &&
            (rc = OCIDefineByPos(stmthp, &d, errhp, 1, &value, sizeof value, SQLT_INT, NULL, NULL, NULL,
                                 OCI_DEFAULT)) == OCI_SUCCESS &&
            (rc = OCIStmtExecute(svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT)) == OCI_SUCCESS && value != 46) {
            fail(NULL, 0, "the statement on the context gave another value", -1);
            rc = -1;
        }
        if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    }
    if (rc != OCI_SUCCESS && rc != -1) fail(errhp, 0, what, rc);
    if (usrhp && svchp) OCISessionEnd(svchp, errhp, usrhp, OCI_DEFAULT);
    if (svchp) OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    if (usrhp) OCIHandleFree(usrhp, OCI_HTYPE_SESSION);
    if (srvhp) OCIHandleFree(srvhp, OCI_HTYPE_SERVER);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    advance(&session_turn);
    return NULL;
}

static void *session_maker(void *arg)
{
    OCISession *usrhp = NULL;
    (void)arg;
    wait_until(&session_turn, 1);
    if (OCIHandleAlloc(envhp, (void **)&usrhp, OCI_HTYPE_SESSION, 0, NULL) != OCI_SUCCESS)
        fail(NULL, 1, "OCIHandleAlloc(SESSION)", -1);
    advance(&session_turn);
    wait_until(&session_turn, 3);
    if (usrhp) OCIHandleFree(usrhp, OCI_HTYPE_SESSION);
    return NULL;
}

/* The last part: the main thread's connection, the worker's progress (1
 * once its transaction holds a row, 2 once the main thread began the
 * session again), and what the worker's calls after that returned. */
static OCISvcCtx *restart_svchp;
static int restart_step;
static sword restart_rc[3] = {OCI_SUCCESS, OCI_SUCCESS, OCI_SUCCESS};
static sb4 restart_code[3];

static sb4 error_code(OCIError *errhp)
{
    sb4 code = 0;
    if (OCIErrorGet(errhp, 1, NULL, &code, NULL, 0, OCI_HTYPE_ERROR) != OCI_SUCCESS) code = 0;
    return code;
}

static void *restart_worker(void *arg)
{
    OCIError *errhp = NULL;
    OCIStmt *stmthp = NULL;
    const char *what = "OCIHandleAlloc";
    sword rc = OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL);
    (void)arg;
    if (rc == OCI_SUCCESS) rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL);
    if (rc == OCI_SUCCESS) {
        what = "OCITransStart";
        rc = OCITransStart(restart_svchp, errhp, 0, OCI_TRANS_NEW);
    }
    if (rc == OCI_SUCCESS) rc = insert_row(restart_svchp, stmthp, errhp, restart_table, 1, 0, &what);
    if (rc != OCI_SUCCESS) fail(errhp, 0, what, rc);
    advance(&restart_step);
    wait_until(&restart_step, 2);
    if (stmthp) {
        restart_rc[0] = insert_row(restart_svchp, stmthp, errhp, restart_table, 2, 0, &what);
        restart_code[0] = error_code(errhp);
        restart_rc[1] = OCITransRollback(restart_svchp, errhp, OCI_DEFAULT);
        restart_code[1] = error_code(errhp);
        restart_rc[2] = insert_row(restart_svchp, stmthp, errhp, restart_table, 3, 0, &what);
        if (restart_rc[2] != OCI_SUCCESS) fail(errhp, 0, what, restart_rc[2]);
        OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    }
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

/* The main thread's connections for its worker (the newer) and itself. */
static OCISvcCtx *mine_svchp, *handed_svchp;
static char handed_tag[64];
static sword handed_rc = OCI_SUCCESS;
static int watched_done, watcher_cancelled;

static double seconds_since(const struct timespec *from)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - from->tv_sec) + (double)(now.tv_nsec - from->tv_nsec) / 1e9;
}

/* The worker: no service context of its own; it updates the row the main
 * thread's transaction changed, on the connection the main thread handed
 * it, and waits for that transaction. */
static void *handed_worker(void *arg)
{
    OCIError *errhp = NULL;
    OCIStmt *stmthp = NULL;
    char sql[192];
    (void)arg;
    snprintf(sql, sizeof sql, "update %s set b = b + 10 where a = 1 and '%s' <> ''", handed_table, handed_tag);
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS ||
        OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL) != OCI_SUCCESS ||
        prepare(stmthp, errhp, sql) != OCI_SUCCESS)
        fail(errhp, -5, "the worker's statement", -1);
    else
        handed_rc = OCIStmtExecute(handed_svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

static int run_restart(OCIError *errhp)
{
    OCISession *usrhp = NULL;
    pthread_t worker;
    sword ended = OCI_ERROR, begun = OCI_ERROR;
    int status = -1;
    if (logon(errhp, &restart_svchp) != OCI_SUCCESS ||
        OCIAttrGet(restart_svchp, OCI_HTYPE_SVCCTX, &usrhp, NULL, OCI_ATTR_SESSION, errhp) != OCI_SUCCESS) {
        fail(errhp, -1, "OCILogon", -1);
        return -1;
    }
    if (pthread_create(&worker, NULL, restart_worker, NULL) != 0) {
        fprintf(stderr, "the worker did not start\n");
    } else {
        wait_until(&restart_step, 1);
        ended = OCISessionEnd(restart_svchp, errhp, usrhp, OCI_DEFAULT);
        begun = OCISessionBegin(restart_svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT);
        if (ended != OCI_SUCCESS || begun != OCI_SUCCESS) fail(errhp, -1, "OCISessionEnd or OCISessionBegin", -1);
        advance(&restart_step);
        pthread_join(worker, NULL);
        if (restart_rc[0] != OCI_ERROR || restart_code[0] != 3114 || restart_rc[1] != OCI_ERROR ||
            restart_code[1] != 3114)
            fprintf(stderr, "the worker's insert returned %d (%d) and its rollback %d (%d); expected -1 (3114) twice\n",
                    (int)restart_rc[0], (int)restart_code[0], (int)restart_rc[1], (int)restart_code[1]);
        else if (ended == OCI_SUCCESS && begun == OCI_SUCCESS && restart_rc[2] == OCI_SUCCESS)
            status = 0;
    }
    OCILogoff(restart_svchp, errhp);
    OCIHandleFree(restart_svchp, OCI_HTYPE_SVCCTX);
    return status;
}

/* Cancels the worker's statement when the main thread's calls are not done
 * within 10 s: a call that waits for the worker then ends, and the program
 * reports the wait. */
static void *watcher(void *arg)
{
    OCIError *errhp = NULL;
    OCISvcCtx *svchp = NULL;
    char sql[256];
    struct timespec start;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    int done = 0;
    (void)arg;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!done && seconds_since(&start) < 10) {
        nanosleep(&pause, NULL);
        pthread_mutex_lock(&order_lock);
        done = watched_done;
        pthread_mutex_unlock(&order_lock);
    }
    if (done) return NULL;
    watcher_cancelled = 1;
    snprintf(sql, sizeof sql,
             "select count(pg_cancel_backend(pid)) from pg_stat_activity where query like '%%%s%%' and pid <> "
             "pg_backend_pid()",
             handed_tag);
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) == OCI_SUCCESS &&
        logon(errhp, &svchp) == OCI_SUCCESS) {
        admin(svchp, errhp, sql, NULL);
        OCILogoff(svchp, errhp);
    }
    if (svchp) OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

/* Runs sql on the main thread's own connection with a statement of its own. */
static sword run_mine(OCIError *errhp, const char *sql, const char **what)
{
    OCIStmt *stmthp = NULL;
    sword rc;
    *what = "OCIHandleAlloc(STMT)";
    rc = OCIHandleAlloc(envhp, (void **)&stmthp, OCI_HTYPE_STMT, 0, NULL);
    if (rc == OCI_SUCCESS) {
        *what = "OCIStmtPrepare";
        rc = prepare(stmthp, errhp, sql);
    }
    if (rc == OCI_SUCCESS) {
        *what = "OCIStmtExecute";
        rc = OCIStmtExecute(mine_svchp, stmthp, errhp, 1, 0, NULL, NULL, OCI_DEFAULT);
    }
    if (stmthp) OCIHandleFree(stmthp, OCI_HTYPE_STMT);
    return rc;
}

static int run_handed(OCIError *errhp)
{
    pthread_t worker, watch;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    char sql[256];
    const char *what = "";
    sb4 waiting = 0;
    sb4 value = -1;
    struct timespec start;
    double took = 0;
    int status = -1, i;
    sword rc;
    if (logon(errhp, &mine_svchp) != OCI_SUCCESS || logon(errhp, &handed_svchp) != OCI_SUCCESS) {
        fail(errhp, -1, "OCILogon", -1);
        goto done;
    }
    snprintf(sql, sizeof sql, "insert into %s values (1, 0)", handed_table);
    if (run_mine(errhp, sql, &what) != OCI_SUCCESS) {
        fail(errhp, -1, what, -1);
        goto done;
    }
    snprintf(sql, sizeof sql, "update %s set b = b + 1 where a = 1", handed_table);
    if ((rc = OCITransStart(mine_svchp, errhp, 0, 0)) != OCI_SUCCESS ||
        (rc = run_mine(errhp, sql, &what)) != OCI_SUCCESS) {
        fail(errhp, -1, "the main thread's update", rc);
        goto done;
    }
    if (pthread_create(&worker, NULL, handed_worker, NULL) != 0) goto done;
    /* The worker's update is seen waiting for the row. */
    snprintf(sql, sizeof sql,
             "select count(*) from pg_stat_activity where state = 'active' and query like '%%%s%%' and pid <> "
             "pg_backend_pid()",
             handed_tag);
    for (i = 0; i < 1000 && waiting == 0; i++) {
        OCISvcCtx *look = NULL;
        if (logon(errhp, &look) == OCI_SUCCESS) {
            admin(look, errhp, sql, &waiting);
            OCILogoff(look, errhp);
        }
        if (look) OCIHandleFree(look, OCI_HTYPE_SVCCTX);
        if (waiting == 0) nanosleep(&pause, NULL);
    }
    if (pthread_create(&watch, NULL, watcher, NULL) != 0) {
        pthread_join(worker, NULL);
        goto done;
    }
    /* The main thread's own work, on its older connection. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    snprintf(sql, sizeof sql, "insert into %s values (2, 0)", handed_table);
    rc = run_mine(errhp, sql, &what);
    took = seconds_since(&start);
    advance(&watched_done);
    pthread_join(watch, NULL);
    if (rc != OCI_SUCCESS) fail(errhp, -1, what, rc);
    if ((rc = OCITransCommit(mine_svchp, errhp, 0)) != OCI_SUCCESS) fail(errhp, -1, "OCITransCommit", rc);
    pthread_join(worker, NULL);
    if (waiting != 1 || watcher_cancelled || took > 5 || handed_rc != OCI_SUCCESS) {
        fprintf(stderr,
                "the worker was seen waiting %d times; the main thread's statement took %.1f s%s; the worker's "
                "update returned %d\n",
                (int)waiting, took, watcher_cancelled ? " and ended once the worker was cancelled" : "",
                (int)handed_rc);
        goto done;
    }
    /* Rows counted through a connection of their own. */
    {
        OCISvcCtx *look = NULL;
        if (logon(errhp, &look) == OCI_SUCCESS) {
            snprintf(sql, sizeof sql, "select sum(b) + 100 * count(*) from %s", handed_table);
            admin(look, errhp, sql, &value);
            OCILogoff(look, errhp);
        }
        if (look) OCIHandleFree(look, OCI_HTYPE_SVCCTX);
    }
    if (value != 211) {
        fprintf(stderr, "%s holds %d (expected 2 rows, b summing to 11)\n", handed_table, (int)value);
        goto done;
    }
    status = 0;
done:
    if (handed_svchp) {
        OCILogoff(handed_svchp, errhp);
        OCIHandleFree(handed_svchp, OCI_HTYPE_SVCCTX);
        handed_svchp = NULL;
    }
    return status;
}

/* The worker's conversion of a text that is no date, on no context of its
 * own; its result and record. */
static sword convert_rc = OCI_SUCCESS;
static char convert_record[512];

static void *converter(void *arg)
{
    OCIError *errhp = NULL;
    OCIDateTime *dt = NULL;
    const char *date = "2024-99-77", *mask = "YYYY-MM-DD";
    (void)arg;
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS ||
        OCIDescriptorAlloc(envhp, (void **)&dt, OCI_DTYPE_TIMESTAMP, 0, NULL) != OCI_SUCCESS) {
        fail(errhp, -6, "the converter's handles", -1);
    } else {
        sb4 code = 0;
        convert_rc = OCIDateTimeFromText(envhp, errhp, (const text *)date, strlen(date), (const text *)mask,
                                         (ub1)strlen(mask), NULL, 0, dt);
        if (convert_rc != OCI_SUCCESS)
            OCIErrorGet(errhp, 1, NULL, &code, (text *)convert_record, sizeof convert_record, OCI_HTYPE_ERROR);
    }
    if (dt) OCIDescriptorFree(dt, OCI_DTYPE_TIMESTAMP);
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    return NULL;
}

static int run_conversion(OCIError *errhp)
{
    pthread_t worker;
    char sql[160];
    const char *what = "";
    sb4 rows = -1;
    sword rc;
    int status = -1;
    if (!mine_svchp) return -1;
    snprintf(sql, sizeof sql, "insert into %s values (3, 0)", handed_table);
    if ((rc = OCITransStart(mine_svchp, errhp, 0, 0)) != OCI_SUCCESS ||
        (rc = run_mine(errhp, sql, &what)) != OCI_SUCCESS) {
        fail(errhp, -1, "the main thread's insert", rc);
        goto done;
    }
    if (pthread_create(&worker, NULL, converter, NULL) != 0) goto done;
    pthread_join(worker, NULL);
    snprintf(sql, sizeof sql, "insert into %s values (4, 0)", handed_table);
    if ((rc = run_mine(errhp, sql, &what)) != OCI_SUCCESS) fail(errhp, -1, "the insert after the conversion", rc);
    if ((rc = OCITransCommit(mine_svchp, errhp, 0)) != OCI_SUCCESS) fail(errhp, -1, "OCITransCommit", rc);
    {
        OCISvcCtx *look = NULL;
        if (logon(errhp, &look) == OCI_SUCCESS) {
            snprintf(sql, sizeof sql, "select count(*) from %s where a in (3, 4)", handed_table);
            admin(look, errhp, sql, &rows);
            OCILogoff(look, errhp);
        }
        if (look) OCIHandleFree(look, OCI_HTYPE_SVCCTX);
    }
    if (convert_rc != OCI_ERROR || rows != 2) {
        fprintf(stderr, "the conversion returned %d (%s); the main thread's transaction stored %d of its 2 rows\n",
                (int)convert_rc, convert_record, (int)rows);
        goto done;
    }
    status = 0;
done:
    OCILogoff(mine_svchp, errhp);
    OCIHandleFree(mine_svchp, OCI_HTYPE_SVCCTX);
    mine_svchp = NULL;
    return status;
}

int main(int argc, char **argv)
{
    OCIError *errhp = NULL;
    int status = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: %s HOST:PORT/DATABASE USER PASSWORD\n", argv[0]);
        return 2;
    }
    dblink = argv[1];
    user = argv[2];
    password = argv[3];
    snprintf(churn_table, sizeof churn_table, "oci_threads_churn_%d", (int)getpid());
    snprintf(order_table, sizeof order_table, "oci_threads_order_%d", (int)getpid());
    snprintf(pool_table, sizeof pool_table, "oci_threads_pool_%d", (int)getpid());
    snprintf(restart_table, sizeof restart_table, "oci_threads_restart_%d", (int)getpid());
    snprintf(busy_tag, sizeof busy_tag, "oci_threads_busy_%d", (int)getpid());
    snprintf(handed_table, sizeof handed_table, "oci_threads_handed_%d", (int)getpid());
    snprintf(handed_tag, sizeof handed_tag, "oci_threads_handed_tag_%d", (int)getpid());
    if (OCIEnvCreate(&envhp, OCI_THREADED, NULL, NULL, NULL, NULL, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIEnvCreate failed\n");
        return 1;
    }
    if (OCIHandleAlloc(envhp, (void **)&errhp, OCI_HTYPE_ERROR, 0, NULL) != OCI_SUCCESS) {
        fprintf(stderr, "OCIHandleAlloc(ERROR) failed\n");
        goto out;
    }
    if (tables(errhp, 0) != 0) goto out;
    status = 0;
    if (run_threads(churn, CHURN_THREADS) != 0 || count_rows(errhp, churn_table, CHURN_THREADS * CHURN_ROUNDS) != 0)
        status = 1;
    else
        printf("%d threads logged on and off %d times each; every round stored its row.\n", CHURN_THREADS,
               CHURN_ROUNDS);
    if (run_threads(in_order, ORDER_THREADS) != 0 || count_rows(errhp, order_table, ORDER_THREADS * ORDER_ROWS) != 0)
        status = 1;
    else
        printf("%d threads' statements each ran on their own connection.\n", ORDER_THREADS);
    if (run_pool(errhp) != 0 || count_rows(errhp, pool_table, POOL_WORKERS * POOL_ROUNDS) != 0)
        status = 1;
    else
        printf("%d pool workers stored their rows while another thread logged on and off %d times.\n", POOL_WORKERS,
               recycled);
    if (run_busy(errhp) != 0)
        status = 1;
    else
        printf("A pool worker's statement ran while another thread's connection was busy.\n");
    {
        pthread_t a, b;
        const int before = failures;
        const int started = pthread_create(&a, NULL, context_maker, NULL) == 0 &&
                            pthread_create(&b, NULL, session_maker, NULL) == 0;
        if (started) {
            pthread_join(a, NULL);
            pthread_join(b, NULL);
        }
        if (!started || failures != before)
            status = 1;
        else
            printf("A context took the session its own thread allocated, not another thread's.\n");
    }
    if (run_restart(errhp) != 0 || count_rows(errhp, restart_table, 1) != 0)
        status = 1;
    else
        printf("A worker's transaction lost with a session begun again was reported, and nothing of it stored.\n");
    if (run_handed(errhp) != 0)
        status = 1;
    else
        printf("The main thread worked on its own connection while its worker waited for its row.\n");
    if (run_conversion(errhp) != 0)
        status = 1;
    else
        printf("A worker's conversion ran in no transaction of the main thread's.\n");
    if (failures) {
        fprintf(stderr, "%d calls failed; the first: %s\n", failures, first_failure);
        status = 1;
    }
    tables(errhp, 1);
out:
    if (errhp) OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    OCIHandleFree(envhp, OCI_HTYPE_ENV);
    printf(status == 0 ? "All steps passed.\n" : "A step failed.\n");
    return status;
}
