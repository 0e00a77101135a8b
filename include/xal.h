/*
 * XAL call interface of the OmbrixDB client library.
 *
 * Handles and descriptors are opaque records whose first member is a type
 * code; every function returns XAL_SUCCESS, XAL_ERROR (details on the error
 * handle), XAL_INVALID_HANDLE, XAL_NEED_DATA or XAL_NO_DATA.
 */
#ifndef XAL_H
#define XAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(XAL_BUILDING_LIBRARY) && defined(__GNUC__)
#define XALAPI __attribute__((visibility("default")))
#else
#define XALAPI
#endif

/* Scalar types of the interface (fixed widths on every platform). */
typedef uint8_t ub1;
typedef int8_t sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint64_t ub8;
typedef int64_t sb8;
typedef int32_t sword;
typedef uint32_t uword;
typedef unsigned char XalText;
typedef int boolean_t;

/* Return codes. */
#define XAL_SUCCESS 0
#define XAL_SUCCESS_WITH_INFO 1
#define XAL_ERROR (-1)
#define XAL_INVALID_HANDLE (-2)
#define XAL_NEED_DATA 99
#define XAL_NO_DATA 100
#define XAL_STILL_EXECUTING (-3123)
#define XAL_CONTINUE (-24200)

/* Environment modes. */
#define XAL_DEFAULT 0x00000000u
#define XAL_THREADED 0x00000001u
#define XAL_OBJECT 0x00000002u
#define XAL_UTF16 0x00004000u /* text arguments are UTF-16 (UCS-2) */

/* Handle types. */
#define XAL_HTYPE_ENV 1
#define XAL_HTYPE_ERROR 2
#define XAL_HTYPE_SVCCTX 3
#define XAL_HTYPE_STMT 4
#define XAL_HTYPE_BIND 5
#define XAL_HTYPE_DEFINE 6
#define XAL_HTYPE_DESCRIBE 7
#define XAL_HTYPE_SERVER 8
#define XAL_HTYPE_SESSION 9
#define XAL_HTYPE_TRANS 10
#define XAL_HTYPE_DIRPATH_CTX 14
#define XAL_HTYPE_DIRPATH_COLUMN_ARRAY 15
#define XAL_HTYPE_DIRPATH_STREAM 16

/* Descriptor types. */
#define XAL_DTYPE_LOB 50
#define XAL_DTYPE_PARAM 53
#define XAL_DTYPE_ROWID 54
#define XAL_DTYPE_INTERVAL_YM 62
#define XAL_DTYPE_INTERVAL_DS 63
#define XAL_DTYPE_DATE 65
#define XAL_DTYPE_TIME 66
#define XAL_DTYPE_TIME_TZ 67
#define XAL_DTYPE_TIMESTAMP 68
#define XAL_DTYPE_TIMESTAMP_TZ 69
#define XAL_DTYPE_TIMESTAMP_LTZ 70

/* Parameter directions of a parameter descriptor. */
typedef enum XALTypeParamMode {
    XAL_TYPEPARAM_IN = 0,
    XAL_TYPEPARAM_OUT = 1,
    XAL_TYPEPARAM_INOUT = 2
} XALTypeParamMode;

/* Opaque handle and descriptor records. */
typedef struct XALEnv XALEnv;
typedef struct XALError XALError;
typedef struct XALSvcCtx XALSvcCtx;
typedef struct XALStmt XALStmt;
typedef struct XALBind XALBind;
typedef struct XALDefine XALDefine;
typedef struct XALDescribe XALDescribe;
typedef struct XALServer XALServer;
typedef struct XALSession XALSession;
typedef struct XALTrans XALTrans;
typedef struct XALParam XALParam;
typedef struct XALRowid XALRowid;
typedef struct XALLobLocator XALLobLocator;
typedef struct XALDirPathCtx XALDirPathCtx;
typedef struct XALDirPathColArray XALDirPathColArray;
typedef struct XALDirPathStream XALDirPathStream;
typedef struct XALInterval XALInterval;
typedef struct XALDateTime XALDateTime;

/* Caller-supplied memory functions: accepted and never used. */
typedef void *(*XALMallocFn)(void *ctxp, size_t size);
typedef void *(*XALReallocFn)(void *ctxp, void *memptr, size_t newsize);
typedef void (*XALFreeFn)(void *ctxp, void *memptr);

/*
 * Environments, handles and descriptors.
 *
 * Ownership: an environment owns its engine environment, the service
 * context most recently allocated under it and its transaction handle (the
 * one most recently allocated); freeing the environment frees those. Every
 * other handle is freed by the application, before the environment it was
 * allocated under. Freeing a service context ends its session and detaches
 * its server but leaves those two handles allocated. Bind and define
 * handles belong to their statement: XALHandleFree refuses them (XAL_ERROR,
 * nothing freed).
 *
 * A call that needs a service context it is not given (allocating a
 * statement, session, describe or server handle; preparing a statement that
 * has no session; the datetime text calls; a direct-path load prepared
 * without one) takes the calling thread's current service context: the one
 * that thread allocated most recently under the environment (for a
 * statement, the most recent whose session has its connection), or, when the
 * thread allocated none there, one another thread allocated (the most recent
 * that is logged on and whose connection no call is using, else the most
 * recent). A statement or session handle joins only a context its own thread
 * allocated; a statement prepared through another thread's context reads its
 * text there and gives that session back before the prepare returns, and a
 * datetime text call ends on that session before its thread can end it.
 * Threads that share an environment thus each work on their own connections.
 * A statement runs on the session of the service context it is executed
 * with: until it keeps something open on its session (a cursor, pieces
 * awaited, rows locked FOR UPDATE behind its LOB locators) it moves there,
 * also after the session it ran on last ended.
 */
XALAPI sword XALEnvCreate(XALEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp,
                          XALReallocFn ralocfp, XALFreeFn mfreefp, size_t xtramemsz,
                          void **usrmempp);
XALAPI sword XALEnvInit(XALEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp);
XALAPI sword XALInitialize(ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,
                           XALFreeFn mfreefp);
XALAPI sword XALHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp);
XALAPI sword XALHandleFree(void *hndlp, ub4 type);
XALAPI sword XALDescriptorAlloc(const void *parenth, void **descpp, ub4 type,
                                size_t xtramem_sz, void **usrmempp);
XALAPI sword XALDescriptorFree(void *descp, ub4 type);

/*
 * Errors. For an error handle (type XAL_HTYPE_ERROR) record n counts from 1;
 * XAL_NO_DATA past the last record. sqlstate receives at most 5 characters
 * and a terminating zero (6 bytes); the message is cut to bufsiz - 1 bytes
 * and terminated, and nothing is written into bufp when bufsiz is 0. For an
 * environment (type XAL_HTYPE_ENV) the engine environment's diagnostics are
 * read.
 */
XALAPI sword XALErrorGet(void *hndlp, ub4 recordno, XalText *sqlstate, sb4 *errcodep,
                         XalText *bufp, ub4 bufsiz, ub4 type);

/*
 * ROWID as unsigned decimal text. *outbflp holds the buffer size on entry and
 * receives the size needed (digits plus the terminating zero); a buffer that
 * is too small gives XAL_ERROR with error 773 on errhp.
 */
XALAPI sword XALRowidToChar(XALRowid *rowidDesc, XalText *outbfp, ub2 *outbflp,
                            XALError *errhp);

/*
 * Logon, server attach and sessions.
 *
 * The connect identifier given to XALServerAttach (and to XALLogon as
 * dbname) is either "host:port/database" ("host:port:database" reads the
 * same; an empty host is 127.0.0.1, an empty port 54321) or the name of a
 * section of sys_service.conf (OMBRIX_CONFDIR). XALLogon makes a service
 * context with its server and session and begins the session; on failure
 * *svchp is NULL and the reason is on errhp. XALLogoff ends the session and
 * frees the server and session handles; the service context stays allocated
 * (XALHandleFree it). The length arguments of XALLogon are not used: the
 * texts are zero-terminated. XALSessionEnd keeps the user name and password
 * set on the session handle: the same handle may be begun again.
 */
XALAPI sword XALLogon(XALEnv *envhp, XALError *errhp, XALSvcCtx **svchp, const XalText *username,
                      ub4 uname_len, const XalText *password, ub4 passwd_len,
                      const XalText *dbname, ub4 dbname_len);
XALAPI sword XALLogoff(XALSvcCtx *svchp, XALError *errhp);
XALAPI sword XALServerAttach(XALServer *srvhp, XALError *errhp, const XalText *dblink,
                             sb4 dblink_len, ub4 mode);
XALAPI sword XALServerDetach(XALServer *srvhp, XALError *errhp, ub4 mode);
XALAPI sword XALSessionBegin(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 credt,
                             ub4 mode);
XALAPI sword XALSessionEnd(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 mode);
/* The version text of the server the service context (hndltype 3) is
 * connected to, cut to bufsz - 1 bytes and terminated. */
XALAPI sword XALServerVersion(void *hndlp, XALError *errhp, XalText *bufp, ub4 bufsz,
                              ub1 hndltype);
/* Asks the server to cancel what the session's first statement is running
 * (or ends its data-at-execution state). XAL_ERROR when nothing runs. */
XALAPI sword XALCloseSvcSocket(XALSvcCtx *svchp);

/*
 * Statements: prepare, binds and defines, execute, fetch, pieces.
 *
 * XALStmtPrepare only works on the client (comments trimmed, named
 * placeholders ":name" rewritten to positions, FOR UPDATE queries given the
 * row identity); the statement reaches the server at XALStmtExecute. Binds
 * and defines record the application's buffers in entries owned by the
 * statement: they are read at execute and written at fetch. Lengths of texts
 * are bytes; XAL_NTS_LEN (0xFFFFFFFF) as a statement length means a
 * zero-terminated text. Within a text's length NULs may only end the text
 * and pad it to that length: a statement text or placeholder name that
 * holds other bytes after a NUL is refused with 21560 (SQLSTATE HY090) and
 * nothing of the call runs; a refused statement text leaves the handle
 * unprepared.
 *
 * An element of a datetime, interval, LOB or cursor type (SQLT_DATE,
 * SQLT_TIME*, SQLT_TIMESTAMP*, SQLT_INTERVAL_*, SQLT_CLOB, SQLT_BLOB,
 * SQLT_CUR, SQLT_RSET) holds a pointer to the descriptor, locator or
 * statement handle: a define whose value size is smaller than a pointer,
 * or a bind whose value size is above 0 and smaller than a pointer (at
 * execute), is refused, as a number's or a date's smaller than its layout
 * is; a locator or cursor bind needs its variable. Arrays are read and
 * written at their skips: a skip smaller than one element (or than an
 * indicator or length) is refused when more than one element is used.
 *
 * A fetched value cut to its define's buffer sets the define's indicator to
 * the value's whole length (-2 from 32768 on). A define without indicators
 * cannot say so: the fetch, or the execute's first fetch, still delivers
 * every row and returns XAL_SUCCESS_WITH_INFO with one record, 1406
 * "fetched column value was truncated" (SQLSTATE 01004). An error in the
 * same call (a NULL without indicator, 1405; a value that does not convert)
 * and the end of the rows (XAL_NO_DATA) take precedence.
 */

/* External data types of binds and defines. */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
#define SQLT_STR 5
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_DAT 12
#define SQLT_VBI 15
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_UIN 68
#define SQLT_LVC 94
#define SQLT_LVB 95
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_CUR 102
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_RSET 116
#define SQLT_ODT 156
#define SQLT_OTIME 180
#define SQLT_DATE 184
#define SQLT_TIME 185
#define SQLT_TIME_TZ 186
#define SQLT_TIMESTAMP 187
#define SQLT_TIMESTAMP_TZ 188
#define SQLT_INTERVAL_YM 189
#define SQLT_INTERVAL_DS 190
#define SQLT_TIMESTAMP_LTZ 232

#define XAL_NTS_LEN 0xFFFFFFFFu

/* Bind and define modes. */
#define XAL_DATA_AT_EXEC 2   /* bind: the value comes in pieces at execute */
#define XAL_DYNAMIC_FETCH 2  /* define: the value is taken in pieces at fetch */

/* Execute mode that returns at once, doing nothing. */
#define XAL_DESCRIBE_ONLY 16
/* Execute mode bit: the query's rows may be fetched in any orientation.
   Without it a query is read forward only, which lets UseDeclareFetch read
   it from a server cursor in blocks. */
#define XAL_STMT_SCROLLABLE_READONLY 0x08u

/* Pieces. */
#define XAL_ONE_PIECE 0
#define XAL_FIRST_PIECE 1
#define XAL_NEXT_PIECE 2
#define XAL_LAST_PIECE 3

/* Directions reported by XALStmtGetPieceInfo. */
#define XAL_PARAM_IN 1
#define XAL_PARAM_OUT 2

/* Fetch orientations. */
#define XAL_FETCH_CURRENT 1
#define XAL_FETCH_NEXT 2
#define XAL_FETCH_FIRST 4
#define XAL_FETCH_LAST 8
#define XAL_FETCH_PRIOR 16
#define XAL_FETCH_ABSOLUTE 32
#define XAL_FETCH_RELATIVE 64

/* Transaction start flags. */
#define XAL_TRANS_SERIALIZABLE 0x00000400u

/* Callbacks of a dynamic bind (XALBindDynamic). */
typedef sb4 (*XALCallbackInBind)(void *ictxp, XALBind *bindp, ub4 iter, ub4 index, void **bufpp,
                                 ub4 *alenp, ub1 *piecep, void **indpp);
typedef sb4 (*XALCallbackOutBind)(void *octxp, XALBind *bindp, ub4 iter, ub4 index, void **bufpp,
                                  ub4 **alenpp, ub1 *piecep, void **indpp, ub2 **rcodepp);

XALAPI sword XALStmtPrepare(XALStmt *stmtp, XALError *errhp, const XalText *stmt, ub4 stmt_len,
                            ub4 language, ub4 mode);
XALAPI sword XALBindByPos(XALStmt *stmtp, XALBind **bindp, XALError *errhp, ub4 position,
                          void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp,
                          ub2 *rcodep, ub4 maxarr_len, ub4 *curelep, ub4 mode);
XALAPI sword XALBindByName(XALStmt *stmtp, XALBind **bindp, XALError *errhp,
                           const XalText *placeholder, sb4 placeh_len, void *valuep,
                           sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                           ub4 maxarr_len, ub4 *curelep, ub4 mode);
XALAPI sword XALBindArrayOfStruct(XALBind *bindp, XALError *errhp, ub4 pvskip, ub4 indskip,
                                  ub4 alskip, ub4 rcskip);
XALAPI sword XALBindDynamic(XALBind *bindp, XALError *errhp, void *ictxp,
                            XALCallbackInBind icbfp, void *octxp, XALCallbackOutBind ocbfp);
XALAPI sword XALDefineByPos(XALStmt *stmtp, XALDefine **defnp, XALError *errhp, ub4 position,
                            void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp,
                            ub2 *rcodep, ub4 mode);
XALAPI sword XALDefineArrayOfStruct(XALDefine *defnp, XALError *errhp, ub4 pvskip, ub4 indskip,
                                    ub4 rlskip, ub4 rcskip);
XALAPI sword XALStmtGetBindInfo(XALStmt *stmtp, XALError *errhp, ub4 size, ub4 startloc,
                                sb4 *found, XalText *bvnp[], ub1 bvnl[], XalText *invp[],
                                ub1 inpl[], ub1 dupl[], XALBind **hndl);
/* XAL_SUCCESS_WITH_INFO from XALStmtExecute: the statement ran, but a value
 * it returned (RETURNING ... INTO, a call's output) could not be given to
 * its bind: the error record names the placeholder and iteration with the
 * conversion's SQLSTATE (22003, 22018, ...); that element and its indicator
 * keep what they held, the other values are delivered. */
XALAPI sword XALStmtExecute(XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp, ub4 iters,
                            ub4 rowoff, const void *snap_in, void *snap_out, ub4 mode);
XALAPI sword XALStmtFetch(XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
XALAPI sword XALStmtFetch2(XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation,
                           sb4 fetchOffset, ub4 mode);
XALAPI sword XALStmtGetPieceInfo(XALStmt *stmtp, XALError *errhp, void **hndlpp, ub4 *typep,
                                 ub1 *in_outp, ub4 *iterp, ub4 *idxp, ub1 *piecep);
XALAPI sword XALStmtSetPieceInfo(void *hndlp, ub4 type, XALError *errhp, const void *bufp,
                                 ub4 *alenp, ub1 piece, const void *indp, ub2 *rcodep);

/*
 * Transactions. A session runs in autocommit until XALTransStart opens a
 * transaction (XAL_TRANS_SERIALIZABLE asks for serializable isolation);
 * XALTransCommit and XALTransRollback end it and switch autocommit back on.
 * Two-phase (XALTransPrepare) and detached (XALTransDetach) transactions
 * are not supported.
 */
XALAPI sword XALTransStart(XALSvcCtx *svchp, XALError *errhp, uword timeout, ub4 flags);
XALAPI sword XALTransCommit(XALSvcCtx *svchp, XALError *errhp, ub4 flags);
XALAPI sword XALTransRollback(XALSvcCtx *svchp, XALError *errhp, ub4 flags);
XALAPI sword XALTransPrepare(XALSvcCtx *svchp, XALError *errhp, ub4 flags);
XALAPI sword XALTransDetach(XALSvcCtx *svchp, XALError *errhp, ub4 flags);

/*
 * Numbers: XALNumber holds a decimal number of up to 40 digits in 22 bytes
 * (length, exponent, base-100 digits).
 */
typedef struct XALNumber {
    ub1 XALNumberPart[22];
} XALNumber;

/*
 * Number calls. Each clears err first; a NULL or freed error handle gives
 * XAL_INVALID_HANDLE. The value range is 1e-128 to just below 1e126 in
 * magnitude, 40 significant digits (38 for a negative number); a value
 * beyond the range is error 1426. Integer and real conversions and the
 * arithmetic (done in double precision) report 21560 for a bad argument,
 * 22053 for a result that does not fit, 22056 for a division by zero and
 * 22063 for a negative number read as unsigned.
 *
 * The text calls take an optional mask of '9', '0' and one '.' (fmt, else
 * nls_params; 22061 for another character). XALNumberFromText refuses a text
 * that is not a number or does not fit the mask (22062). XALNumberToText
 * without a mask writes the plain decimal text (no exponent, no terminator)
 * and sets *buf_size to its length; with a mask it writes exactly the mask's
 * length + 1 characters, the first one for the sign, rounding the fraction
 * to the mask's positions (22065 when the number does not fit). A buffer
 * too small for either is 22059.
 */
#define XAL_NUMBER_UNSIGNED 0
#define XAL_NUMBER_SIGNED 2

XALAPI sword XALNumberAssign(XALError *err, const XALNumber *from, XALNumber *to);
XALAPI sword XALNumberIsInt(XALError *err, const XALNumber *number, boolean_t *result);
XALAPI sword XALNumberFromInt(XALError *errhp, const void *inum, uword inum_length,
                              uword inum_s_flag, XALNumber *number);
XALAPI sword XALNumberToInt(XALError *errhp, const XALNumber *number, uword rsl_length,
                            uword rsl_flag, void *rsl);
XALAPI sword XALNumberFromReal(XALError *errhp, const void *rnum, uword rnum_length,
                               XALNumber *number);
XALAPI sword XALNumberToReal(XALError *errhp, const XALNumber *number, uword rsl_length,
                             void *rsl);
XALAPI sword XALNumberAdd(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result);
XALAPI sword XALNumberMul(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result);
XALAPI sword XALNumberDiv(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result);
XALAPI sword XALNumberMod(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result);
XALAPI sword XALNumberFromText(XALError *errhp, const XalText *str, ub4 str_length,
                               const XalText *fmt, ub4 fmt_length, const XalText *nls_params,
                               ub4 nls_p_length, XALNumber *number);
XALAPI sword XALNumberToText(XALError *errhp, const XALNumber *number, const XalText *fmt,
                             ub4 fmt_length, const XalText *nls_params, ub4 nls_p_length,
                             ub4 *buf_size, XalText *buf);

/*
 * Dates, datetimes and intervals. XALDate is a plain value of the
 * application; XALDateTime and XALInterval are descriptors
 * (XALDescriptorAlloc).
 */
typedef struct XALTime {
    ub1 XALTimeHH;
    ub1 XALTimeMI;
    ub1 XALTimeSS;
} XALTime;

typedef struct XALDate {
    sb2 XALDateYYYY;
    ub1 XALDateMM;
    ub1 XALDateDD;
    XALTime XALDateTime;
} XALDate;

/*
 * XALDate calls: no handle and no checks; the caller passes valid
 * pointers. XALDateAssign and XALDateSysDate (local time) return
 * XAL_INVALID_HANDLE for a NULL argument.
 */
XALAPI void XALDateGetDate(const XALDate *date, sb2 *year, ub1 *month, ub1 *day);
XALAPI void XALDateGetTime(const XALDate *date, ub1 *hour, ub1 *min, ub1 *sec);
XALAPI void XALDateSetDate(XALDate *date, sb2 year, ub1 month, ub1 day);
XALAPI void XALDateSetTime(XALDate *date, ub1 hour, ub1 min, ub1 sec);
XALAPI sword XALDateAssign(XALError *err, const XALDate *from, XALDate *to);
XALAPI sword XALDateSysDate(XALError *err, XALDate *date);

/*
 * Datetime descriptors (XAL_DTYPE_DATE to XAL_DTYPE_TIMESTAMP_LTZ). hndl is
 * an environment or a session; the two text calls need an environment whose
 * current service context (see XALHandleAlloc) is logged on. fsec is in nanoseconds. The zone is
 * at most 6 characters ("+08:00"), always terminated.
 *
 * XALDateTimeToText writes the text and a terminating zero into bufp
 * (*bufsz bytes) and sets *bufsz to the text's length; a buffer too small
 * gives XAL_ERROR (1877) and an empty text. Without a mask the text is the
 * server's timestamp text, "YYYY-MM-DD HH24:MI:SS" and the fraction in
 * microseconds without its trailing zeros. With a mask, each "FF" or "US"
 * without a precision digit receives fsprec (1 to 9). XALDateTimeFromText
 * reads the first dstr_length bytes of date_str. lang_name is not used. A
 * text, mask or zone that holds other bytes after a NUL within its length is
 * refused with 21560 (HY090).
 */
XALAPI sword XALDateTimeAssign(void *hndl, XALError *err, const XALDateTime *from,
                               XALDateTime *to);
XALAPI sword XALDateTimeSysTimeStamp(void *hndl, XALError *err, XALDateTime *sys_date);
XALAPI sword XALDateTimeConstruct(void *hndl, XALError *err, XALDateTime *datetime, sb2 year,
                                  ub1 month, ub1 day, ub1 hour, ub1 min, ub1 sec, ub4 fsec,
                                  const XalText *timezone, size_t timezone_length);
XALAPI sword XALDateTimeGetDate(void *hndl, XALError *err, const XALDateTime *datetime,
                                sb2 *year, ub1 *month, ub1 *day);
XALAPI sword XALDateTimeGetTime(void *hndl, XALError *err, const XALDateTime *datetime,
                                ub1 *hour, ub1 *min, ub1 *sec, ub4 *fsec);
XALAPI sword XALDateTimeToText(void *hndlp, XALError *errhp, const XALDateTime *datetime,
                               const XalText *fmt, ub1 fmt_length, ub1 fsprec,
                               const XalText *lang_name, size_t lang_length, ub4 *bufsz,
                               XalText *bufp);
XALAPI sword XALDateTimeFromText(void *hndlp, XALError *errhp, const XalText *date_str,
                                 size_t dstr_length, const XalText *fmt, ub1 fmt_length,
                                 const XalText *lang_name, size_t lang_length,
                                 XALDateTime *datetime);

/*
 * Interval descriptors: XAL_DTYPE_INTERVAL_YM uses year and month,
 * XAL_DTYPE_INTERVAL_DS day, hour, minute, second and fsec (nanoseconds:
 * .5 s is 500000000). A negative interval is negative in every field it
 * uses. hndl is an environment or a session. Descriptors of the wrong kind
 * give XAL_ERROR (1867).
 *
 * XALIntervalToText writes "+YY-MM" or "+DD HH:MI:SS.fraction" (sign first,
 * the leading field padded to lfprec digits, the fraction to fsprec digits)
 * and a terminating zero, and sets *resultlen to the text's length; a
 * buffer too small gives XAL_ERROR (1877). XALIntervalFromText reads
 * "[-]Y-M", "[-]D H:M:S[.fraction]" or "[-]H:M:S[.fraction]" from the
 * first str_len bytes of inpstring and gives result the text's kind;
 * XAL_ERROR (1867) when the text is no interval, with 21560 when it holds
 * other bytes after a NUL within str_len.
 */
XALAPI sword XALIntervalSetYearMonth(void *hndl, XALError *err, sb4 yr, sb4 mnth,
                                     XALInterval *result);
XALAPI sword XALIntervalSetDaySecond(void *hndl, XALError *err, sb4 dy, sb4 hr, sb4 mm, sb4 ss,
                                     sb4 fsec, XALInterval *result);
XALAPI sword XALIntervalAssign(void *hndl, XALError *err, const XALInterval *inpinter,
                               XALInterval *outinter);
XALAPI sword XALIntervalGetYearMonth(void *hndl, XALError *err, sb4 *yr, sb4 *mnth,
                                     const XALInterval *interval);
XALAPI sword XALIntervalGetDaySecond(void *hndl, XALError *err, sb4 *dy, sb4 *hr, sb4 *mm,
                                     sb4 *ss, sb4 *fsec, const XALInterval *interval);
XALAPI sword XALIntervalAdd(void *hndl, XALError *err, const XALInterval *addend1,
                            const XALInterval *addend2, XALInterval *result);
XALAPI sword XALIntervalToText(void *hndl, XALError *err, const XALInterval *interval,
                               ub1 lfprec, ub1 fsprec, XalText *buffer, size_t buflen,
                               size_t *resultlen);
XALAPI sword XALIntervalFromText(void *hndl, XALError *err, const XalText *inpstring,
                                 size_t str_len, XALInterval *result);

/*
 * Large objects through locators (descriptor XAL_DTYPE_LOB). A locator holds
 * the whole value in client memory; a locator filled by a FOR UPDATE fetch
 * writes every change back to its row. Offsets count from 1. A CLOB holds at
 * most 0x3fffffff bytes, a BLOB at most 0x7fffffff. Calls return
 * XAL_INVALID_HANDLE for a NULL or freed handle or locator, XAL_ERROR with
 * a record (24801 for a bad argument) on failure, XAL_NEED_DATA while a
 * piecewise read or write goes on.
 */
typedef ub2 XALDuration;

#define XAL_LOB_READONLY 1
#define XAL_LOB_READWRITE 2
#define XAL_TEMP_BLOB 1
#define XAL_TEMP_CLOB 2

/* Receives each piece of a callback read; XAL_CONTINUE asks for the next. */
typedef sb4 (*XALCallbackLobRead)(void *ctxp, const void *bufp, ub4 len, ub1 piece);
/* Fills bufp with the next piece (*lenp bytes, *piece says which) and
   returns XAL_CONTINUE; any other answer abandons the write. */
typedef sb4 (*XALCallbackLobWrite)(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece);

XALAPI sword XALLobRead(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp,
                        ub4 offset, void *bufp, ub4 bufl, void *ctxp, XALCallbackLobRead cbfp,
                        ub2 csid, ub1 csfrm);
XALAPI sword XALLobWrite(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp,
                         ub4 offset, void *bufp, ub4 buflen, ub1 piece, void *ctxp,
                         XALCallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
XALAPI sword XALLobGetLength(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *lenp);
XALAPI sword XALLobTrim(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 newlen);
XALAPI sword XALLobErase(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amount,
                         ub4 offset);
XALAPI sword XALLobCopy(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp,
                        XALLobLocator *src_locp, ub4 amount, ub4 dst_offset, ub4 src_offset);
XALAPI sword XALLobAppend(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp,
                          XALLobLocator *src_locp);
XALAPI sword XALLobAssign(XALEnv *envhp, XALError *errhp, const XALLobLocator *src_locp,
                          XALLobLocator **dst_locp);
XALAPI sword XALLobIsEqual(XALEnv *envhp, const XALLobLocator *x, const XALLobLocator *y,
                           int *is_equal);
XALAPI sword XALLobOpen(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub1 mode);
XALAPI sword XALLobClose(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp);
XALAPI sword XALLobIsOpen(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, int *flag);
XALAPI sword XALLobCreateTemporary(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp,
                                   ub2 csid, ub1 csfrm, ub1 lobtype, int cache,
                                   XALDuration duration);
XALAPI sword XALLobFreeTemporary(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp);
XALAPI sword XALLobIsTemporary(XALEnv *envhp, XALError *errhp, XALLobLocator *locp,
                               int *is_temporary);
XALAPI sword XALLobEnableBuffering(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp);
XALAPI sword XALLobDisableBuffering(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp);
XALAPI sword XALLobFlushBuffer(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp,
                               ub4 flag);
XALAPI sword XALLobLocatorIsInit(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp,
                                 int *is_initialized);
XALAPI sword XALLobCharSetId(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp,
                             ub2 *csid);
XALAPI sword XALLobCharSetForm(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp,
                               ub1 *csfrm);
XALAPI sword XALDurationBegin(XALEnv *env, XALError *err, const XALSvcCtx *svc,
                              XALDuration parent, XALDuration *duration);
XALAPI sword XALDurationEnd(XALEnv *env, XALError *err, const XALSvcCtx *svc,
                            XALDuration duration);


/*
 * Attributes and parameter descriptions.
 *
 * XALAttrSet and XALAttrGet address a property of a handle or descriptor by
 * the handle's type code and an attribute code. A handle type or code that
 * the handle does not have is accepted and does nothing (XAL_SUCCESS, the
 * caller's buffer and size untouched). A NULL or freed handle, or one of
 * another type, gives XAL_INVALID_HANDLE; a NULL value pointer gives
 * XAL_ERROR (21560 on errhp when it is given).
 *
 * Values: a number is read from or written to the variable attributep
 * points at, in the width the attribute has (ub1, ub2, sb2, ub4); a handle,
 * a list or a text is written as a pointer (pointer-sized: attributep must
 * point at a pointer variable). Text set on a handle is taken up to its
 * terminator (`size` is not used) and copied. In an environment created
 * with XAL_UTF16 text is UTF-16 both ways: a text read is a UTF-16 copy,
 * zero-terminated and owned by the handle or descriptor (valid until the
 * attribute is set again or the handle is freed), and *sizep receives its
 * length in bytes without the terminator. sizep may be NULL; otherwise it
 * receives the size in bytes of what was written.
 *
 * XALParamGet hands out the element at position pos of a statement's
 * column descriptions (after execute, from 1), of a describe list or of an
 * argument list; an error handle gives itself. Elements are parameter
 * descriptors (XAL_DTYPE_PARAM) owned by their list: valid until the
 * statement is prepared or executed again, or the list is freed. A position
 * outside the list, or a statement not executed yet, gives XAL_ERROR (21560
 * on errhp when it is given).
 */
#define XAL_ATTR_DATA_SIZE 1
#define XAL_ATTR_DATA_TYPE 2
#define XAL_ATTR_NAME 4
#define XAL_ATTR_PRECISION 5 /* parameter descriptor */
#define XAL_ATTR_ENV 5       /* service context */
#define XAL_ATTR_SCALE 6     /* parameter descriptor */
#define XAL_ATTR_SERVER 6    /* service context: its server handle (NULL for none) */
#define XAL_ATTR_IS_NULL 7   /* parameter descriptor */
#define XAL_ATTR_SESSION 7   /* service context: its session handle (NULL for none) */
#define XAL_ATTR_TRANS 8
#define XAL_ATTR_ROW_COUNT 9   /* statement, column array, stream */
#define XAL_ATTR_SCHEMA_NAME 9 /* direct-path context */
#define XAL_ATTR_SQLFNCODE 10
/* Accepted and without effect: the rows read ahead are the connection's
 * fetch settings. */
#define XAL_ATTR_PREFETCH_ROWS 11
#define XAL_ATTR_PARAM_COUNT 18
#define XAL_ATTR_USERNAME 22
#define XAL_ATTR_PASSWORD 23
#define XAL_ATTR_STMT_TYPE 24
#define XAL_ATTR_CHARSET_ID 31
#define XAL_ATTR_LOBEMPTY 45
#define XAL_ATTR_NUM_DML_ERRORS 73
#define XAL_ATTR_DML_ROW_OFFSET 74
#define XAL_ATTR_DATEFORMAT 75
#define XAL_ATTR_BUF_SIZE 77
#define XAL_ATTR_NUM_ROWS 81
#define XAL_ATTR_COL_COUNT 82
#define XAL_ATTR_NUM_COLS 102
#define XAL_ATTR_LIST_COLUMNS 103
#define XAL_ATTR_LIST_ARGUMENTS 108
#define XAL_ATTR_LIST_SUBPROGRAMS 109
#define XAL_ATTR_NUM_PARAMS 121
#define XAL_ATTR_PTYPE 123
#define XAL_ATTR_PARAM 124
#define XAL_ATTR_SERVER_STATUS 143
#define XAL_ATTR_DIRPATH_INPUT 151
#define XAL_ATTR_BIND_COUNT 190
#define XAL_ATTR_ROWS_FETCHED 197

/* Statement types (XAL_ATTR_STMT_TYPE). */
#define XAL_STMT_UNKNOWN 0
#define XAL_STMT_SELECT 1
#define XAL_STMT_UPDATE 2
#define XAL_STMT_DELETE 3
#define XAL_STMT_INSERT 4
#define XAL_STMT_CREATE 5
#define XAL_STMT_DROP 6
#define XAL_STMT_ALTER 7
#define XAL_STMT_BEGIN 8

/* Kinds of described objects (XAL_ATTR_PTYPE). */
#define XAL_PTYPE_TABLE 1
#define XAL_PTYPE_VIEW 2
#define XAL_PTYPE_PROC 3
#define XAL_PTYPE_FUNC 4
#define XAL_PTYPE_SCHEMA 5
#define XAL_PTYPE_COL 9
#define XAL_PTYPE_ARG 10
#define XAL_PTYPE_LIST 11

/* Server status (XAL_ATTR_SERVER_STATUS). */
#define XAL_SERVER_NOT_CONNECTED 0
#define XAL_SERVER_NORMAL 1

XALAPI sword XALAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        XALError *errhp);
XALAPI sword XALAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                        ub4 attrtype, XALError *errhp);
XALAPI sword XALParamGet(const void *hndlp, ub4 htype, XALError *errhp, void **parmdpp, ub4 pos);

/*
 * Describe. XALDescribeAny describes an object by name into a describe
 * handle (XAL_HTYPE_DESCRIBE), read with XALAttrGet (XAL_ATTR_PARAM gives
 * the list, a parameter descriptor) and XALParamGet. objtyp: XAL_PTYPE_UNK
 * (a routine when the catalog knows the name as one, else a table),
 * XAL_PTYPE_TABLE and XAL_PTYPE_VIEW (the columns), XAL_PTYPE_PROC and
 * XAL_PTYPE_FUNC (the arguments; a function's result is its first argument,
 * an output), XAL_PTYPE_SCHEMA (the procedures and functions of the schema
 * named, or of every schema for a NULL objptr); higher types describe
 * nothing. The name is "object" or "schema.object"; a part in double quotes
 * keeps its letters, others are upper-cased unless the session's server is
 * case-sensitive; parts are at most 128 bytes. objptr is terminated, except
 * for XAL_PTYPE_PROC and XAL_PTYPE_FUNC, where objnm_len gives its length in
 * bytes (a name with other bytes after a NUL within it is refused, 21560,
 * HY090). objptr_typ and info_level are not used. A name that names nothing
 * is XAL_ERROR (942 for a table or view, 4043 for a routine or schema).
 */
#define XAL_PTYPE_UNK 0

XALAPI sword XALDescribeAny(XALSvcCtx *svchp, XALError *errhp, void *objptr, ub4 objnm_len,
                            ub1 objptr_typ, ub1 info_level, ub1 objtyp, XALDescribe *dschp);

/*
 * Direct-path loading. A direct-path context (XAL_HTYPE_DIRPATH_CTX) names
 * the table (XAL_ATTR_NAME: "table" or "schema.table"; a part in double
 * quotes keeps its letters, others are upper-cased unless the session's
 * server is case-sensitive), the number of columns (XAL_ATTR_NUM_COLS), the
 * stream buffer size (XAL_ATTR_BUF_SIZE) and the input form
 * (XAL_ATTR_DIRPATH_INPUT: 1 text, 2 binary); each column of
 * XAL_ATTR_LIST_COLUMNS has its name, XAL_ATTR_DATA_TYPE and
 * XAL_ATTR_DATA_SIZE. XALDirPathPrepare adds the columns' row size to the
 * context's estimate, by which a column array (allocated after it) is sized.
 *
 * Cells point into the application's memory until a conversion copies them:
 * XALDirPathColArrayEntrySet sets the cell (rownum, colIdx) (bit 0 of cflg:
 * NULL); a cell outside the array is XAL_ERROR. In the text form every value
 * is text (its first clen bytes, or fewer up to a NUL), written as COPY text
 * requires. In the binary form SQLT_INT cells are native integers of 2, 4 or
 * 8 bytes, SQLT_FLT native floats of 4 or 8 bytes, SQLT_DAT 7-byte dates
 * (negative years count year 0 as 1 BC) loaded as timestamps, others bytes.
 *
 * XALDirPathColArrayToStream appends rows rowoff .. rowoff+rowcnt-1 to the
 * stream (a binary conversion needs an empty stream) and sets the array's
 * row count to the rows converted: XAL_SUCCESS for all of them, XAL_CONTINUE
 * when the buffer filled first (load the stream, reset it and convert again
 * from rowoff + the row count), XAL_ERROR for a row that fits no buffer of
 * that size or a cell the form cannot carry. XALDirPathLoadStream loads the
 * stream on the session of the service context given to
 * XALDirPathPrepare, or of the current one (see XALHandleAlloc); the
 * stream's row count is then the rows the server loaded. Loads run in the
 * application's open transaction or, with none open, in one the first load
 * begins; a refused stream rolls that transaction back (the application's
 * own then fails to commit). A transaction a load began is the load's while
 * it stays open: statements the session runs meanwhile run in it (a schema
 * change under AutoCommitDDL does not commit it), committed by
 * XALDirPathFinish and rolled back with it by a refused stream, whose error
 * then carries a second record, 25S03. Releasing the context before
 * XALDirPathFinish rolls it back.
 *
 * XALDirPathFinish of a load that stands commits the session's open
 * transaction, as XALTransCommit does, and the session is back in
 * autocommit: the transaction the load began, or the application's own
 * with everything in it, its own statements before and after the streams
 * included. An application that ends its transaction itself
 * (XALTransCommit, XALTransRollback) does so before XALDirPathFinish, which
 * then has nothing of it to commit.
 *
 * A stream that fails fails the whole load: what its streams went into is
 * rolled back, or went with the connection. So does a load whose rows are
 * found gone later (their server session ended, their transaction rolled
 * back). A failed load's later XALDirPathLoadStream, XALDirPathDataSave and
 * XALDirPathFinish load and commit nothing and fail with one record saying
 * its rows were not kept and why (25S03; 3114 when the connection was lost;
 * 3114 also when it was lost before the server confirmed the load's commit,
 * when whether the rows were kept is not known). XALDirPathFinish of a
 * failed load, or one whose commit fails, ends it, failed, and commits
 * nothing: the transaction the load began is rolled back if still open; an
 * application's transaction the failed streams went into is not ended here
 * (a refused stream has lost it already).
 * Until the context's next stream, which begins another load, its
 * XALDirPathDataSave and XALDirPathFinish answer with that same record.
 * Releasing the context ends a load too.
 * XALDirPathDataSave commits nothing: it succeeds while the load's streams
 * still stand on the server (it asks the server) or none were loaded.
 */
XALAPI sword XALDirPathPrepare(XALDirPathCtx *dpctx, XALSvcCtx *svchp, XALError *errhp);
XALAPI sword XALDirPathColArrayEntrySet(XALDirPathColArray *dpca, XALError *errhp, ub4 rownum, ub2 colIdx,
                                        ub1 *cvalp, ub4 clen, ub1 cflg);
XALAPI sword XALDirPathColArrayToStream(XALDirPathColArray *dpca, XALDirPathCtx *dpctx, XALDirPathStream *dpstr,
                                        XALError *errhp, ub4 rowcnt, ub4 rowoff);
XALAPI sword XALDirPathLoadStream(XALDirPathCtx *dpctx, XALDirPathStream *dpstr, XALError *errhp);
XALAPI sword XALDirPathColArrayReset(XALDirPathColArray *dpca, XALError *errhp);
XALAPI sword XALDirPathStreamReset(XALDirPathStream *dpstr, XALError *errhp);
XALAPI sword XALDirPathFinish(XALDirPathCtx *dpctx, XALError *errhp);
XALAPI sword XALDirPathDataSave(XALDirPathCtx *dpctx, XALError *errhp, ub4 action);
XALAPI sword XALDirPathFlushRow(XALDirPathCtx *dpctx, XALError *errhp);

#ifdef __cplusplus
}
#endif

#endif /* XAL_H */
