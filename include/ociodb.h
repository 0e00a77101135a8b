/*
 * OCI-named call interface of the OmbrixDB client library.
 *
 * The OCI flavour of the library exports these names; each takes the same
 * records and constants as the XAL function with the same suffix and returns
 * its result.
 */
#ifndef OCIODB_H
#define OCIODB_H

#include "xal.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OCIAPI __attribute__((visibility("default")))
#else
#define OCIAPI
#endif

typedef XalText text;

/* Handle and descriptor records. */
typedef XALEnv OCIEnv;
typedef XALError OCIError;
typedef XALSvcCtx OCISvcCtx;
typedef XALStmt OCIStmt;
typedef XALBind OCIBind;
typedef XALDefine OCIDefine;
typedef XALDescribe OCIDescribe;
typedef XALServer OCIServer;
typedef XALSession OCISession;
typedef XALTrans OCITrans;
typedef XALParam OCIParam;
typedef XALRowid OCIRowid;
typedef XALLobLocator OCILobLocator;
typedef XALDirPathCtx OCIDirPathCtx;
typedef XALDirPathColArray OCIDirPathColArray;
typedef XALDirPathStream OCIDirPathStream;
typedef XALInterval OCIInterval;
typedef XALDateTime OCIDateTime;

/* Return codes. */
#define OCI_SUCCESS XAL_SUCCESS
#define OCI_SUCCESS_WITH_INFO XAL_SUCCESS_WITH_INFO
#define OCI_ERROR XAL_ERROR
#define OCI_INVALID_HANDLE XAL_INVALID_HANDLE
#define OCI_NEED_DATA XAL_NEED_DATA
#define OCI_NO_DATA XAL_NO_DATA
#define OCI_STILL_EXECUTING XAL_STILL_EXECUTING
#define OCI_CONTINUE XAL_CONTINUE

/* Environment modes. */
#define OCI_DEFAULT XAL_DEFAULT
#define OCI_THREADED XAL_THREADED
#define OCI_OBJECT XAL_OBJECT
#define OCI_UTF16 XAL_UTF16

/* Handle types. */
#define OCI_HTYPE_ENV XAL_HTYPE_ENV
#define OCI_HTYPE_ERROR XAL_HTYPE_ERROR
#define OCI_HTYPE_SVCCTX XAL_HTYPE_SVCCTX
#define OCI_HTYPE_STMT XAL_HTYPE_STMT
#define OCI_HTYPE_BIND XAL_HTYPE_BIND
#define OCI_HTYPE_DEFINE XAL_HTYPE_DEFINE
#define OCI_HTYPE_DESCRIBE XAL_HTYPE_DESCRIBE
#define OCI_HTYPE_SERVER XAL_HTYPE_SERVER
#define OCI_HTYPE_SESSION XAL_HTYPE_SESSION
#define OCI_HTYPE_TRANS XAL_HTYPE_TRANS
#define OCI_HTYPE_DIRPATH_CTX XAL_HTYPE_DIRPATH_CTX
#define OCI_HTYPE_DIRPATH_COLUMN_ARRAY XAL_HTYPE_DIRPATH_COLUMN_ARRAY
#define OCI_HTYPE_DIRPATH_STREAM XAL_HTYPE_DIRPATH_STREAM

/* Descriptor types. */
#define OCI_DTYPE_LOB XAL_DTYPE_LOB
#define OCI_DTYPE_PARAM XAL_DTYPE_PARAM
#define OCI_DTYPE_ROWID XAL_DTYPE_ROWID
#define OCI_DTYPE_INTERVAL_YM XAL_DTYPE_INTERVAL_YM
#define OCI_DTYPE_INTERVAL_DS XAL_DTYPE_INTERVAL_DS
#define OCI_DTYPE_DATE XAL_DTYPE_DATE
#define OCI_DTYPE_TIME XAL_DTYPE_TIME
#define OCI_DTYPE_TIME_TZ XAL_DTYPE_TIME_TZ
#define OCI_DTYPE_TIMESTAMP XAL_DTYPE_TIMESTAMP
#define OCI_DTYPE_TIMESTAMP_TZ XAL_DTYPE_TIMESTAMP_TZ
#define OCI_DTYPE_TIMESTAMP_LTZ XAL_DTYPE_TIMESTAMP_LTZ

/* Parameter directions. */
#define OCI_TYPEPARAM_IN XAL_TYPEPARAM_IN
#define OCI_TYPEPARAM_OUT XAL_TYPEPARAM_OUT
#define OCI_TYPEPARAM_INOUT XAL_TYPEPARAM_INOUT

/* Environments, handles and descriptors. */
OCIAPI sword OCIEnvCreate(OCIEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp,
                          XALReallocFn ralocfp, XALFreeFn mfreefp, size_t xtramemsz,
                          void **usrmempp);
OCIAPI sword OCIEnvInit(OCIEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp);
OCIAPI sword OCIInitialize(ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,
                           XALFreeFn mfreefp);
OCIAPI sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp);
OCIAPI sword OCIHandleFree(void *hndlp, ub4 type);
OCIAPI sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type,
                                size_t xtramem_sz, void **usrmempp);
OCIAPI sword OCIDescriptorFree(void *descp, ub4 type);

/* Errors. */
OCIAPI sword OCIErrorGet(void *hndlp, ub4 recordno, text *sqlstate, sb4 *errcodep, text *bufp,
                         ub4 bufsiz, ub4 type);

/* ROWID. */
OCIAPI sword OCIRowidToChar(OCIRowid *rowidDesc, text *outbfp, ub2 *outbflp, OCIError *errhp);

/* Logon, server attach and sessions. */
OCIAPI sword OCILogon(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const text *username,
                      ub4 uname_len, const text *password, ub4 passwd_len, const text *dbname,
                      ub4 dbname_len);
OCIAPI sword OCILogoff(OCISvcCtx *svchp, OCIError *errhp);
OCIAPI sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const text *dblink,
                             sb4 dblink_len, ub4 mode);
OCIAPI sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
OCIAPI sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt,
                             ub4 mode);
OCIAPI sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
OCIAPI sword OCIServerVersion(void *hndlp, OCIError *errhp, text *bufp, ub4 bufsz,
                              ub1 hndltype);
OCIAPI sword OCICloseSvcSocket(OCISvcCtx *svchp);

/* Describe. */
#define OCI_PTYPE_UNK XAL_PTYPE_UNK
#define OCI_PTYPE_TABLE XAL_PTYPE_TABLE
#define OCI_PTYPE_VIEW XAL_PTYPE_VIEW
#define OCI_PTYPE_PROC XAL_PTYPE_PROC
#define OCI_PTYPE_FUNC XAL_PTYPE_FUNC
#define OCI_PTYPE_SCHEMA XAL_PTYPE_SCHEMA
OCIAPI sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnm_len,
                            ub1 objptr_typ, ub1 info_level, ub1 objtyp, OCIDescribe *dschp);
/* Attributes and parameter descriptions. */
#define OCI_ATTR_DATA_SIZE XAL_ATTR_DATA_SIZE
#define OCI_ATTR_DATA_TYPE XAL_ATTR_DATA_TYPE
#define OCI_ATTR_NAME XAL_ATTR_NAME
#define OCI_ATTR_PRECISION XAL_ATTR_PRECISION
#define OCI_ATTR_ENV XAL_ATTR_ENV
#define OCI_ATTR_SCALE XAL_ATTR_SCALE
#define OCI_ATTR_SERVER XAL_ATTR_SERVER
#define OCI_ATTR_IS_NULL XAL_ATTR_IS_NULL
#define OCI_ATTR_SESSION XAL_ATTR_SESSION
#define OCI_ATTR_TRANS XAL_ATTR_TRANS
#define OCI_ATTR_ROW_COUNT XAL_ATTR_ROW_COUNT
#define OCI_ATTR_SCHEMA_NAME XAL_ATTR_SCHEMA_NAME
#define OCI_ATTR_SQLFNCODE XAL_ATTR_SQLFNCODE
#define OCI_ATTR_PREFETCH_ROWS XAL_ATTR_PREFETCH_ROWS
#define OCI_ATTR_PARAM_COUNT XAL_ATTR_PARAM_COUNT
#define OCI_ATTR_USERNAME XAL_ATTR_USERNAME
#define OCI_ATTR_PASSWORD XAL_ATTR_PASSWORD
#define OCI_ATTR_STMT_TYPE XAL_ATTR_STMT_TYPE
#define OCI_ATTR_CHARSET_ID XAL_ATTR_CHARSET_ID
#define OCI_ATTR_LOBEMPTY XAL_ATTR_LOBEMPTY
#define OCI_ATTR_NUM_DML_ERRORS XAL_ATTR_NUM_DML_ERRORS
#define OCI_ATTR_DML_ROW_OFFSET XAL_ATTR_DML_ROW_OFFSET
#define OCI_ATTR_DATEFORMAT XAL_ATTR_DATEFORMAT
#define OCI_ATTR_BUF_SIZE XAL_ATTR_BUF_SIZE
#define OCI_ATTR_NUM_ROWS XAL_ATTR_NUM_ROWS
#define OCI_ATTR_COL_COUNT XAL_ATTR_COL_COUNT
#define OCI_ATTR_NUM_COLS XAL_ATTR_NUM_COLS
#define OCI_ATTR_LIST_COLUMNS XAL_ATTR_LIST_COLUMNS
#define OCI_ATTR_LIST_ARGUMENTS XAL_ATTR_LIST_ARGUMENTS
#define OCI_ATTR_LIST_SUBPROGRAMS XAL_ATTR_LIST_SUBPROGRAMS
#define OCI_ATTR_NUM_PARAMS XAL_ATTR_NUM_PARAMS
#define OCI_ATTR_PTYPE XAL_ATTR_PTYPE
#define OCI_ATTR_PARAM XAL_ATTR_PARAM
#define OCI_ATTR_SERVER_STATUS XAL_ATTR_SERVER_STATUS
#define OCI_ATTR_DIRPATH_INPUT XAL_ATTR_DIRPATH_INPUT
#define OCI_ATTR_BIND_COUNT XAL_ATTR_BIND_COUNT
#define OCI_ATTR_ROWS_FETCHED XAL_ATTR_ROWS_FETCHED

OCIAPI sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        OCIError *errhp);
OCIAPI sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                        ub4 attrtype, OCIError *errhp);
OCIAPI sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos);

OCIAPI sword OCIDirPathPrepare(OCIDirPathCtx *dpctx, OCISvcCtx *svchp, OCIError *errhp);
OCIAPI sword OCIDirPathColArrayEntrySet(OCIDirPathColArray *dpca, OCIError *errhp, ub4 rownum, ub2 colIdx,
                                        ub1 *cvalp, ub4 clen, ub1 cflg);
OCIAPI sword OCIDirPathColArrayToStream(OCIDirPathColArray *dpca, OCIDirPathCtx *dpctx, OCIDirPathStream *dpstr,
                                        OCIError *errhp, ub4 rowcnt, ub4 rowoff);
OCIAPI sword OCIDirPathLoadStream(OCIDirPathCtx *dpctx, OCIDirPathStream *dpstr, OCIError *errhp);
OCIAPI sword OCIDirPathColArrayReset(OCIDirPathColArray *dpca, OCIError *errhp);
OCIAPI sword OCIDirPathStreamReset(OCIDirPathStream *dpstr, OCIError *errhp);
OCIAPI sword OCIDirPathFinish(OCIDirPathCtx *dpctx, OCIError *errhp);
OCIAPI sword OCIDirPathDataSave(OCIDirPathCtx *dpctx, OCIError *errhp, ub4 action);
OCIAPI sword OCIDirPathFlushRow(OCIDirPathCtx *dpctx, OCIError *errhp);

/*
 * Version-7 calls.
 *
 * The application allocates the logon data area (Lda_Def) and the cursor data
 * areas (Cda_Def) itself, with this layout. The library hangs its handle set
 * on rcsp: made by orlon or oopen, freed by ologof or oclose. Each call
 * leaves the result of the call it made in rc and returns it as an unsigned
 * 16-bit value (65535 for a failure, 65534 for an area that is not open).
 * A cursor shares its logon area's handles, so it is closed before its logon
 * area is logged off.
 */
typedef struct XALHandle {
    XALEnv *envhp;
    XALError *errhp;
    XALSvcCtx *svchp;
    XALStmt *stmtp;
} XALHandle;

struct cda_def {
    sb2 v2_rc;
    ub2 ft;
    ub4 rpc;
    ub2 peo;
    ub1 fc;
    ub1 rcs1;
    ub2 rc;
    ub1 wrn;
    ub1 rcs2;
    sword rcs3;
    struct {
        struct {
            ub4 rcs4;
            ub2 rcs5;
            ub1 rcs6;
        } rd;
        ub4 rcs7;
        ub2 rcs8;
    } rid;
    sword ose;
    ub1 chk;
    XALHandle *rcsp;
    ub1 rcs9[8];
};
typedef struct cda_def Cda_Def;
typedef struct cda_def Lda_Def;

OCIAPI sword orlon(Lda_Def *lda, ub1 *hda, text *uid, sword uidl, text *pswd, sword pswdl, sword audit);
OCIAPI sword ologof(Lda_Def *lda);
OCIAPI sword oopen(Cda_Def *cursor, Lda_Def *lda, text *dbn, sword dbnl, sword arsize, text *uid, sword uidl);
OCIAPI sword oclose(Cda_Def *cursor);
OCIAPI sword oparse(Cda_Def *cursor, text *sqlstm, sb4 sqllen, sword defflg, ub4 lngflg);
OCIAPI sword oexec(Cda_Def *cursor);
OCIAPI sword ofetch(Cda_Def *cursor);
OCIAPI sword odefin(Cda_Def *cursor, sword pos, ub1 *buf, sword bufl, sword ftype, sword scale, sb2 *indp,
                    text *fmt, sword fmtl, sword fmtt, ub2 *rlen, ub2 *rcode);
OCIAPI sword obndrv(Cda_Def *cursor, text *sqlvar, sword sqlvl, ub1 *progv, sword progvl, sword ftype,
                    sword scale, sb2 *indp, text *fmt, sword fmtl, sword fmtt);
OCIAPI sword odescr(Cda_Def *cursor, sword pos, sb4 *dbsize, sb2 *dbtype, sb1 *cbuf, sb4 *cbufl, sb4 *dsize,
                    sb2 *prec, sb2 *scale, sb2 *nullok);
OCIAPI sword ocom(Lda_Def *lda);
OCIAPI sword oerhms(Lda_Def *lda, sb2 rcode, text *buf, sword bufsiz);
OCIAPI sword opinit(ub4 mode);

#ifdef __cplusplus
}
#endif

#endif /* OCIODB_H */
