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
 * Ownership: an environment owns its engine environment, its current service
 * context (the one most recently allocated under it) and its transaction
 * handle (the one most recently allocated); freeing the environment frees
 * those. Every other handle is freed by the application, before the
 * environment it was allocated under. Freeing a service context ends its
 * session and detaches its server but leaves those two handles allocated.
 * Bind and define handles belong to their statement: XALHandleFree refuses
 * them (XAL_ERROR, nothing freed).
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
 * texts are zero-terminated.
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

#ifdef __cplusplus
}
#endif

#endif /* XAL_H */
