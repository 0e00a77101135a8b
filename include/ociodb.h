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
/* Keeps these names visible to applications even when the library is compiled with hidden symbols
   by default (GCC's -fvisibility=hidden). A new entry point needs the macro on its declaration, or
   such a build would leave it out of the exported symbols. On other compilers it expands to
   nothing, so there the export has to come from somewhere else. */
#define OCIAPI __attribute__((visibility("default")))
#else
#define OCIAPI
#endif

/* This puts the plain word text into the global namespace of any program that includes this
   header. String literals are char arrays, so callers cast them, as the sample does with (const
   XalText *)sql. */
typedef XalText text;

/* Handle and descriptor records. */
typedef XALEnv OCIEnv;
/* An alias and not a wrapper: an OCIError * is an XALError *, so a handle made through one set of
   names can be passed to the other without a cast or conversion. The same holds for the typedefs
   around it. */
typedef XALError OCIError;
typedef XALSvcCtx OCISvcCtx;
typedef XALStmt OCIStmt;
/* Bind calls hand this handle back through a pointer to pointer. The sample starts with NULL and
   reuses one variable for three placeholders, since it has no later use for the individual
   handles. Keep a variable per placeholder if OCIBindArrayOfStruct or OCIBindDynamic is to follow. */
typedef XALBind OCIBind;
typedef XALDefine OCIDefine;
typedef XALDescribe OCIDescribe;
typedef XALServer OCIServer;
typedef XALSession OCISession;
typedef XALTrans OCITrans;
typedef XALParam OCIParam;
typedef XALRowid OCIRowid;
/* A LOB is bound or defined by the address of the locator pointer, with the size of that pointer:
   the sample passes &loc and sizeof loc with SQLT_CLOB, not the locator itself. */
typedef XALLobLocator OCILobLocator;
typedef XALDirPathCtx OCIDirPathCtx;
typedef XALDirPathColArray OCIDirPathColArray;
typedef XALDirPathStream OCIDirPathStream;
typedef XALInterval OCIInterval;
/* One record type stands for dates, times and timestamps with or without a zone. The OCI_DTYPE_
   value given to OCIDescriptorAlloc is what tells them apart, so the compiler cannot catch a
   mix-up. */
typedef XALDateTime OCIDateTime;
typedef XALNumber OCINumber;
typedef XALDate OCIDate;
/* Passed by value to OCIDurationEnd and OCILobCreateTemporary, and returned through a pointer by
   OCIDurationBegin. */
typedef XALDuration OCIDuration;
typedef XALCallbackInBind OCICallbackInBind;
typedef XALCallbackOutBind OCICallbackOutBind;
typedef XALCallbackLobRead OCICallbackLobRead;
typedef XALCallbackLobWrite OCICallbackLobWrite;

/* Return codes. */
#define OCI_SUCCESS XAL_SUCCESS
#define OCI_SUCCESS_WITH_INFO XAL_SUCCESS_WITH_INFO
#define OCI_ERROR XAL_ERROR
#define OCI_INVALID_HANDLE XAL_INVALID_HANDLE
/* Not a failure: a piecewise operation has more to do. The sample's read loop runs on while it
   gets this code and treats codes other than this one and success as errors. */
#define OCI_NEED_DATA XAL_NEED_DATA
/* A fetch can deliver rows and still end with this code. The sample asks for 6 rows where 5 exist,
   gets the 5 together with this code, and turns it into success before it looks at the buffers.
   Code that drops the buffers here loses the last batch. */
#define OCI_NO_DATA XAL_NO_DATA
#define OCI_STILL_EXECUTING XAL_STILL_EXECUTING
#define OCI_CONTINUE XAL_CONTINUE

/* Environment modes. */
#define OCI_DEFAULT XAL_DEFAULT
#define OCI_THREADED XAL_THREADED
#define OCI_OBJECT XAL_OBJECT
#define OCI_UTF16 XAL_UTF16

/* Statement language, session credentials, fetch orientation and
   transaction start flags. The library takes the server's own language,
   user name and password, and starts transactions on first use: these
   values are accepted as given. */
#define OCI_NTV_SYNTAX 1
/* A plain number with no XAL constant behind it, like OCI_NTV_SYNTAX and OCI_TRANS_NEW. It exists
   so that OCI sources compile; the sample likewise passes 0 as the language of XALStmtPrepare. */
#define OCI_CRED_RDBMS 1
#define OCI_FETCH_NEXT XAL_FETCH_NEXT
#define OCI_TRANS_NEW 1
/* Unlike OCI_TRANS_NEW, this flag maps to an XAL constant, so its value has to stay tied to xal.h. */
#define OCI_TRANS_SERIALIZABLE XAL_TRANS_SERIALIZABLE

/* Fetch orientations. */
#define OCI_FETCH_CURRENT XAL_FETCH_CURRENT
#define OCI_FETCH_FIRST XAL_FETCH_FIRST
#define OCI_FETCH_LAST XAL_FETCH_LAST
#define OCI_FETCH_PRIOR XAL_FETCH_PRIOR
/* Absolute and relative moves need a row offset, which OCIStmtFetch2 takes as fetchOffset.
   OCIStmtFetch has no such parameter. */
#define OCI_FETCH_ABSOLUTE XAL_FETCH_ABSOLUTE
#define OCI_FETCH_RELATIVE XAL_FETCH_RELATIVE

/* Bind, define and execute modes, pieces and bind directions. */
#define OCI_DATA_AT_EXEC XAL_DATA_AT_EXEC
#define OCI_DYNAMIC_FETCH XAL_DYNAMIC_FETCH
#define OCI_DESCRIBE_ONLY XAL_DESCRIBE_ONLY
#define OCI_STMT_SCROLLABLE_READONLY XAL_STMT_SCROLLABLE_READONLY
#define OCI_ONE_PIECE XAL_ONE_PIECE
#define OCI_FIRST_PIECE XAL_FIRST_PIECE
#define OCI_NEXT_PIECE XAL_NEXT_PIECE
#define OCI_LAST_PIECE XAL_LAST_PIECE
/* Direction of a bind as reported by OCIStmtGetPieceInfo. Not to be confused with OCI_TYPEPARAM_IN
   and its companions, which describe the parameters of a stored routine and map to a separate set
   of constants. */
#define OCI_PARAM_IN XAL_PARAM_IN
#define OCI_PARAM_OUT XAL_PARAM_OUT

/* Numbers, large objects, statement types and server status. */
#define OCI_NUMBER_UNSIGNED XAL_NUMBER_UNSIGNED
/* Signedness flag for OCINumberFromInt and OCINumberToInt. Those calls see the integer through a
   void pointer and a byte length, so this flag is what separates 255 from -1 in a one-byte value. */
#define OCI_NUMBER_SIGNED XAL_NUMBER_SIGNED
#define OCI_LOB_READONLY XAL_LOB_READONLY
#define OCI_LOB_READWRITE XAL_LOB_READWRITE
/* Goes into the lobtype parameter of OCILobCreateTemporary, which is a ub1. The value is separate
   from the SQLT_ code used to bind the same LOB. */
#define OCI_TEMP_BLOB XAL_TEMP_BLOB
#define OCI_TEMP_CLOB XAL_TEMP_CLOB
#define OCI_STMT_UNKNOWN XAL_STMT_UNKNOWN
#define OCI_STMT_SELECT XAL_STMT_SELECT
#define OCI_STMT_UPDATE XAL_STMT_UPDATE
#define OCI_STMT_DELETE XAL_STMT_DELETE
#define OCI_STMT_INSERT XAL_STMT_INSERT
#define OCI_STMT_CREATE XAL_STMT_CREATE
#define OCI_STMT_DROP XAL_STMT_DROP
#define OCI_STMT_ALTER XAL_STMT_ALTER
#define OCI_STMT_BEGIN XAL_STMT_BEGIN
#define OCI_PTYPE_COL XAL_PTYPE_COL
#define OCI_PTYPE_ARG XAL_PTYPE_ARG
#define OCI_PTYPE_LIST XAL_PTYPE_LIST
#define OCI_SERVER_NOT_CONNECTED XAL_SERVER_NOT_CONNECTED
#define OCI_SERVER_NORMAL XAL_SERVER_NORMAL

/* Handle types. */
#define OCI_HTYPE_ENV XAL_HTYPE_ENV
/* The type code is the one clue OCIHandleAlloc and OCIHandleFree get about the record behind their
   void pointers. Free a handle with the code it was allocated with; the compiler cannot check the
   pair. */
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
/* Descriptor codes go with OCIDescriptorAlloc and OCIDescriptorFree, handle codes with
   OCIHandleAlloc and OCIHandleFree. Both are passed as ub4, so swapping the families compiles. */
#define OCI_DTYPE_PARAM XAL_DTYPE_PARAM
#define OCI_DTYPE_ROWID XAL_DTYPE_ROWID
/* Both interval kinds use the OCIInterval record. Pair this one with the YearMonth calls and
   OCI_DTYPE_INTERVAL_DS with the DaySecond calls. */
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

/* Describe. */
#define OCI_PTYPE_UNK XAL_PTYPE_UNK
/* These kinds go into the objtyp parameter of OCIDescribeAny, a ub1, and so have to stay within 0
   to 255. */
#define OCI_PTYPE_TABLE XAL_PTYPE_TABLE
#define OCI_PTYPE_VIEW XAL_PTYPE_VIEW
#define OCI_PTYPE_PROC XAL_PTYPE_PROC
#define OCI_PTYPE_FUNC XAL_PTYPE_FUNC
#define OCI_PTYPE_SCHEMA XAL_PTYPE_SCHEMA

/* Attributes and parameter descriptions. */
#define OCI_ATTR_DATA_SIZE XAL_ATTR_DATA_SIZE
/* Attribute values pass through a void pointer, so the caller has to supply a variable of the
   exact type the attribute has. One that is too narrow is overwritten past its end without a
   compiler warning. */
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

/*
 * Calls that forward to the XAL function with the same suffix. OCILobRead2
 * reads through XALLobRead: its byte amount, offset and buffer length are
 * used as 32-bit values, its character amount and piece are not used.
 */
OCIAPI sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                        ub4 attrtype, OCIError *errhp);
/* The size is passed by value here but through a pointer in OCIAttrGet, where it is an output. */
OCIAPI sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        OCIError *errhp);
/* The skips are distances in bytes from one row's element to the next, for values that sit inside
   an array of structs; with a 48-byte struct, pvskip is 48. Plain arrays do without this call: the
   sample's names are 32 bytes each, so row 3, counted from 0, starts at byte 96. */
OCIAPI sword OCIBindArrayOfStruct(OCIBind *bindp, OCIError *errhp, ub4 pvskip, ub4 indskip,
                                  ub4 alskip, ub4 rcskip);
/* The buffers are bound by address, so they must stay alive until the execute that uses them. A
   length of -1 marks a placeholder that ends at its NUL, as in the sample's ":doc". An indicator
   of -1 sends NULL whatever the value holds: the sample's fourth price is 0 with indicator -1 and
   prints as no price. */
OCIAPI sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp,
                           const text *placeholder, sb4 placeh_len, void *valuep, sb4 value_sz,
                           ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len,
                           ub4 *curelep, ub4 mode);
OCIAPI sword OCIBindByPos(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, ub4 position,
                          void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                          ub4 maxarr_len, ub4 *curelep, ub4 mode);
/* Each callback has its own context pointer: ictxp goes with icbfp for input, octxp with ocbfp for
   output. */
OCIAPI sword OCIBindDynamic(OCIBind *bindp, OCIError *errhp, void *ictxp, OCICallbackInBind icbfp,
                            void *octxp, OCICallbackOutBind ocbfp);
/* Takes no error handle, so a caller has just the return code to go by. */
OCIAPI sword OCICloseSvcSocket(OCISvcCtx *svchp);
OCIAPI sword OCIDateAssign(OCIError *err, const OCIDate *from, OCIDate *to);
/* Returns nothing and takes no error handle, so it cannot report a failure. The outputs have mixed
   widths: the year is a signed 16-bit value, month and day are single bytes. */
OCIAPI void OCIDateGetDate(const OCIDate *date, sb2 *year, ub1 *month, ub1 *day);
OCIAPI void OCIDateGetTime(const OCIDate *date, ub1 *hour, ub1 *min, ub1 *sec);
/* Date and time of day are set by separate calls. Filling a fresh record takes this one and
   OCIDateSetTime. */
OCIAPI void OCIDateSetDate(OCIDate *date, sb2 year, ub1 month, ub1 day);
OCIAPI void OCIDateSetTime(OCIDate *date, ub1 hour, ub1 min, ub1 sec);
OCIAPI sword OCIDateSysDate(OCIError *err, OCIDate *date);
OCIAPI sword OCIDateTimeAssign(void *hndl, OCIError *err, const OCIDateTime *from, OCIDateTime *to);
/* fsec is a ub4 fraction of a second, which OCI counts in nanoseconds: half a second is 500000000. */
OCIAPI sword OCIDateTimeConstruct(void *hndl, OCIError *err, OCIDateTime *datetime, sb2 year,
                                  ub1 month, ub1 day, ub1 hour, ub1 min, ub1 sec, ub4 fsec,
                                  const text *timezone, size_t timezone_length);
/* The format length is a ub1 while the other lengths are size_t. A format has to fit in 255 bytes;
   a length of 300 would arrive as 300 - 256 = 44 and cut it short. */
OCIAPI sword OCIDateTimeFromText(void *hndlp, OCIError *errhp, const text *date_str,
                                 size_t dstr_length, const text *fmt, ub1 fmt_length,
                                 const text *lang_name, size_t lang_length, OCIDateTime *datetime);
OCIAPI sword OCIDateTimeGetDate(void *hndl, OCIError *err, const OCIDateTime *datetime, sb2 *year,
                                ub1 *month, ub1 *day);
OCIAPI sword OCIDateTimeGetTime(void *hndl, OCIError *err, const OCIDateTime *datetime, ub1 *hour,
                                ub1 *min, ub1 *sec, ub4 *fsec);
OCIAPI sword OCIDateTimeSysTimeStamp(void *hndl, OCIError *err, OCIDateTime *sys_date);
/* bufsz comes before the buffer it describes and carries the capacity in and the length out, so it
   has to be set again before each call that reuses the variable. The ub1 format length has the
   same limit of 255 as in OCIDateTimeFromText. */
OCIAPI sword OCIDateTimeToText(void *hndlp, OCIError *errhp, const OCIDateTime *datetime,
                               const text *fmt, ub1 fmt_length, ub1 fsprec, const text *lang_name,
                               size_t lang_length, ub4 *bufsz, text *bufp);
OCIAPI sword OCIDefineArrayOfStruct(OCIDefine *defnp, OCIError *errhp, ub4 pvskip, ub4 indskip,
                                    ub4 rlskip, ub4 rcskip);
/* Names the buffer a select-list column is delivered to, counted from 1. The buffer is filled by a
   later execute or fetch and must outlive it. The sample repeats its defines after each prepare
   and gives the nullable column an indicator array, testing it for -1 before using the value. */
OCIAPI sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position,
                            void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp,
                            ub2 *rcodep, ub4 mode);
OCIAPI sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnm_len,
                            ub1 objptr_typ, ub1 info_level, ub1 objtyp, OCIDescribe *dschp);
/* The result comes back through a void **, so callers cast the address of their typed pointer.
   There is no error handle for the details of a failed allocation. */
OCIAPI sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz,
                                void **usrmempp);
/* Frees the descriptor, which is a separate step from OCILobFreeTemporary for a temporary LOB.
   That call needs the locator, so it goes first; the sample frees the LOB after the insert and the
   descriptor at its end. */
OCIAPI sword OCIDescriptorFree(void *descp, ub4 type);
/* Direct path loading runs in stages: OCIDirPathPrepare, then fields entered here by row and
   column, OCIDirPathColArrayToStream, OCIDirPathLoadStream, and OCIDirPathFinish at the end. The
   array and the stream each have a reset call for use with the next batch. */
OCIAPI sword OCIDirPathColArrayEntrySet(OCIDirPathColArray *dpca, OCIError *errhp, ub4 rownum,
                                        ub2 colIdx, ub1 *cvalp, ub4 clen, ub1 cflg);
OCIAPI sword OCIDirPathColArrayReset(OCIDirPathColArray *dpca, OCIError *errhp);
/* rowcnt and rowoff select the part of the array to convert, so a batch that does not fit one
   stream can go on from a later row. */
OCIAPI sword OCIDirPathColArrayToStream(OCIDirPathColArray *dpca, OCIDirPathCtx *dpctx,
                                        OCIDirPathStream *dpstr, OCIError *errhp, ub4 rowcnt,
                                        ub4 rowoff);
OCIAPI sword OCIDirPathDataSave(OCIDirPathCtx *dpctx, OCIError *errhp, ub4 action);
/* The closing step of a load. OCIDirPathAbort is among the unsupported calls and answers -1, so it
   cannot be used to abandon a load. */
OCIAPI sword OCIDirPathFinish(OCIDirPathCtx *dpctx, OCIError *errhp);
OCIAPI sword OCIDirPathFlushRow(OCIDirPathCtx *dpctx, OCIError *errhp);
OCIAPI sword OCIDirPathLoadStream(OCIDirPathCtx *dpctx, OCIDirPathStream *dpstr, OCIError *errhp);
OCIAPI sword OCIDirPathPrepare(OCIDirPathCtx *dpctx, OCISvcCtx *svchp, OCIError *errhp);
OCIAPI sword OCIDirPathStreamReset(OCIDirPathStream *dpstr, OCIError *errhp);
OCIAPI sword OCIDurationBegin(OCIEnv *env, OCIError *err, const OCISvcCtx *svc, OCIDuration parent,
                              OCIDuration *duration);
OCIAPI sword OCIDurationEnd(OCIEnv *env, OCIError *err, const OCISvcCtx *svc, OCIDuration duration);
/* The allocator types keep their XAL names, as this header defines no OCI aliases for them. The
   sample passes NULL for all three functions and their context. */
OCIAPI sword OCIEnvCreate(OCIEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp,
                          XALReallocFn ralocfp, XALFreeFn mfreefp, size_t xtramemsz,
                          void **usrmempp);
/* The older, two-step way to an environment: OCIInitialize takes the mode and the allocators, and
   this call then makes the handle. OCIEnvCreate does both at once. */
OCIAPI sword OCIEnvInit(OCIEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp);
/* Records count from 1. bufsiz is the size of bufp in bytes, and sqlstate may be NULL, as in the
   sample. Read the error before making another call on the same error handle, which could replace
   it. */
OCIAPI sword OCIErrorGet(void *hndlp, ub4 recordno, text *sqlstate, sb4 *errcodep, text *bufp,
                         ub4 bufsiz, ub4 type);
OCIAPI sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp);
/* Order matters at the end of a program: the sample frees the statement, logs off, frees the
   service context, then the error handle, which logoff still needs, and last the environment that
   the others were allocated from. */
OCIAPI sword OCIHandleFree(void *hndlp, ub4 type);
OCIAPI sword OCIInitialize(ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,
                           XALFreeFn mfreefp);
OCIAPI sword OCIIntervalAdd(void *hndl, OCIError *err, const OCIInterval *addend1,
                            const OCIInterval *addend2, OCIInterval *result);
OCIAPI sword OCIIntervalAssign(void *hndl, OCIError *err, const OCIInterval *inpinter,
                               OCIInterval *outinter);
OCIAPI sword OCIIntervalFromText(void *hndl, OCIError *err, const text *inpstring, size_t str_len,
                                 OCIInterval *result);
/* The outputs come before the interval they are read from, the reverse of most calls here. The
   fields are signed, since an interval can be negative. */
OCIAPI sword OCIIntervalGetDaySecond(void *hndl, OCIError *err, sb4 *dy, sb4 *hr, sb4 *mm, sb4 *ss,
                                     sb4 *fsec, const OCIInterval *interval);
OCIAPI sword OCIIntervalGetYearMonth(void *hndl, OCIError *err, sb4 *yr, sb4 *mnth,
                                     const OCIInterval *interval);
OCIAPI sword OCIIntervalSetDaySecond(void *hndl, OCIError *err, sb4 dy, sb4 hr, sb4 mm, sb4 ss,
                                     sb4 fsec, OCIInterval *result);
OCIAPI sword OCIIntervalSetYearMonth(void *hndl, OCIError *err, sb4 yr, sb4 mnth,
                                     OCIInterval *result);
/* Capacity and result length are separate parameters here, unlike OCIDateTimeToText, where one
   variable serves as both. */
OCIAPI sword OCIIntervalToText(void *hndl, OCIError *err, const OCIInterval *interval, ub1 lfprec,
                               ub1 fsprec, text *buffer, size_t buflen, size_t *resultlen);
/* The destination comes first, as in OCILobCopy. OCILobAssign has the source first, and as both
   are locators a swapped pair here compiles. */
OCIAPI sword OCILobAppend(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *dst_locp,
                          OCILobLocator *src_locp);
/* Source first, and the destination is a pointer to the locator pointer. */
OCIAPI sword OCILobAssign(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *src_locp,
                          OCILobLocator **dst_locp);
OCIAPI sword OCILobCharSetForm(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp,
                               ub1 *csfrm);
OCIAPI sword OCILobCharSetId(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp, ub2 *csid);
OCIAPI sword OCILobClose(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp);
OCIAPI sword OCILobCopy(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *dst_locp,
                        OCILobLocator *src_locp, ub4 amount, ub4 dst_offset, ub4 src_offset);
/* Works on a locator already made by OCIDescriptorAlloc; it does not allocate one. The sample
   passes 0 for the character set, its form, the cache flag and the duration. */
OCIAPI sword OCILobCreateTemporary(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub2 csid,
                                   ub1 csfrm, ub1 lobtype, int cache, OCIDuration duration);
OCIAPI sword OCILobDisableBuffering(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp);
OCIAPI sword OCILobEnableBuffering(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp);
OCIAPI sword OCILobErase(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amount,
                         ub4 offset);
OCIAPI sword OCILobFlushBuffer(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 flag);
OCIAPI sword OCILobFreeTemporary(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp);
/* For a CLOB the length is in characters, and offsets count from 1, so appending starts at length
   + 1. The sample's first text has 32 characters; its second, of 46, is written at offset 33 and
   brings the value to 78. */
OCIAPI sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp);
OCIAPI sword OCILobIsEqual(OCIEnv *envhp, const OCILobLocator *x, const OCILobLocator *y,
                           int *is_equal);
OCIAPI sword OCILobIsOpen(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, int *flag);
OCIAPI sword OCILobIsTemporary(OCIEnv *envhp, OCIError *errhp, OCILobLocator *locp,
                               int *is_temporary);
OCIAPI sword OCILobLocatorIsInit(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp,
                                 int *is_initialized);
OCIAPI sword OCILobOpen(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub1 mode);
/* amtp is the amount wanted on entry and the amount delivered on return; the sample enters with 0
   to read to the end. Its 78 single-byte characters through a 16-byte buffer make four full pieces
   with OCI_NEED_DATA and a last one of 14 with success. The piece is not NUL-terminated, so print
   it by length. */
OCIAPI sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp,
                        ub4 offset, void *bufp, ub4 bufl, void *ctxp, OCICallbackLobRead cbfp,
                        ub2 csid, ub1 csfrm);
/* Keep the amount, offset and buffer length at or below 4294967295 despite their 64-bit types. A
   caller who sets just char_amtp gets no limit from it; the amount belongs in byte_amtp. Writing
   has no such counterpart, as OCILobWrite2 is not supported. */
OCIAPI sword OCILobRead2(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub8 *byte_amtp,
                         ub8 *char_amtp, ub8 offset, void *bufp, ub8 bufl, ub1 piece, void *ctxp,
                         OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
OCIAPI sword OCILobTrim(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 newlen);
/* bufp is not const, so constant text needs a cast. amtp states the amount to write and buflen the
   bytes in the buffer; with OCI_ONE_PIECE the sample gives both the same number. */
OCIAPI sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp,
                         ub4 offset, void *bufp, ub4 buflen, ub1 piece, void *ctxp,
                         OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
/* Ends the connection but, going by the sample, leaves the service context to be freed with
   OCIHandleFree afterwards. */
OCIAPI sword OCILogoff(OCISvcCtx *svchp, OCIError *errhp);
/* Makes the service context itself, so svchp is the address of a pointer that may start as NULL.
   The sample passes 0 for the three lengths with NUL-terminated texts. */
OCIAPI sword OCILogon(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const text *username,
                      ub4 uname_len, const text *password, ub4 passwd_len, const text *dbname,
                      ub4 dbname_len);
OCIAPI sword OCINumberAdd(OCIError *err, const OCINumber *number1, const OCINumber *number2,
                          OCINumber *result);
OCIAPI sword OCINumberAssign(OCIError *err, const OCINumber *from, OCINumber *to);
OCIAPI sword OCINumberDiv(OCIError *err, const OCINumber *number1, const OCINumber *number2,
                          OCINumber *result);
/* inum_length is the size in bytes of the integer behind inum, for instance sizeof(int), and
   inum_s_flag is one of the OCI_NUMBER_ signedness flags. A wrong length makes the call read the
   wrong bytes. */
OCIAPI sword OCINumberFromInt(OCIError *errhp, const void *inum, uword inum_length,
                              uword inum_s_flag, OCINumber *number);
OCIAPI sword OCINumberFromReal(OCIError *errhp, const void *rnum, uword rnum_length,
                               OCINumber *number);
OCIAPI sword OCINumberFromText(OCIError *errhp, const text *str, ub4 str_length, const text *fmt,
                               ub4 fmt_length, const text *nls_params, ub4 nls_p_length,
                               OCINumber *number);
OCIAPI sword OCINumberIsInt(OCIError *err, const OCINumber *number, boolean_t *result);
OCIAPI sword OCINumberMod(OCIError *err, const OCINumber *number1, const OCINumber *number2,
                          OCINumber *result);
OCIAPI sword OCINumberMul(OCIError *err, const OCINumber *number1, const OCINumber *number2,
                          OCINumber *result);
OCIAPI sword OCINumberToInt(OCIError *errhp, const OCINumber *number, uword rsl_length,
                            uword rsl_flag, void *rsl);
OCIAPI sword OCINumberToReal(OCIError *errhp, const OCINumber *number, uword rsl_length, void *rsl);
/* buf_size holds the capacity on entry and the length on return, so set it again before each
   reuse. */
OCIAPI sword OCINumberToText(OCIError *errhp, const OCINumber *number, const text *fmt,
                             ub4 fmt_length, const text *nls_params, ub4 nls_p_length,
                             ub4 *buf_size, text *buf);
/* The parameter is returned as a void pointer to an OCIParam; it is read with OCIAttrGet under the
   type OCI_DTYPE_PARAM. Positions count from 1. */
OCIAPI sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos);
OCIAPI sword OCIRowidToChar(OCIRowid *rowidDesc, text *outbfp, ub2 *outbflp, OCIError *errhp);
/* First step of the long way to log on: attach the server handle, set it as OCI_ATTR_SERVER on a
   service context, put user name and password on a session handle, then call OCISessionBegin.
   OCILogon replaces the sequence. Ending goes backwards: OCISessionEnd, then OCIServerDetach. */
OCIAPI sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const text *dblink, sb4 dblink_len,
                             ub4 mode);
OCIAPI sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
OCIAPI sword OCIServerVersion(void *hndlp, OCIError *errhp, text *bufp, ub4 bufsz, ub1 hndltype);
OCIAPI sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt,
                             ub4 mode);
OCIAPI sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
/* iters depends on the statement. For an insert it is the number of array elements, 5 in the
   sample. For a select it is the number of rows fetched at once: 0 leaves them to a later fetch, 1
   fills the defined buffers straight away. Statements without rows, such as create table, run with
   1. */
OCIAPI sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters,
                            ub4 rowoff, const void *snap_in, void *snap_out, ub4 mode);
OCIAPI sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
/* fetchOffset is signed so that a relative move can go backwards. */
OCIAPI sword OCIStmtFetch2(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation,
                           sb4 fetchOffset, ub4 mode);
/* Each array must have room for size entries. found is signed because OCI reports a negative count
   when the statement has more placeholders than fit, which asks for another call with a higher
   startloc. */
OCIAPI sword OCIStmtGetBindInfo(OCIStmt *stmtp, OCIError *errhp, ub4 size, ub4 startloc, sb4 *found,
                                text *bvnp[], ub1 bvnl[], text *invp[], ub1 inpl[], ub1 dupl[],
                                OCIBind **hndl);
/* Used after a call answers OCI_NEED_DATA: this tells which bind or define wants a piece,
   OCIStmtSetPieceInfo supplies its buffer, and the execute or fetch is repeated until it stops
   asking. */
OCIAPI sword OCIStmtGetPieceInfo(OCIStmt *stmtp, OCIError *errhp, void **hndlpp, ub4 *typep,
                                 ub1 *in_outp, ub4 *iterp, ub4 *idxp, ub1 *piecep);
/* One statement handle can serve many statements in turn, as in the sample, which makes its binds
   and defines anew after each prepare. The length is unsigned, so -1 cannot stand for a
   NUL-terminated text. OCIStmtPrepare2 is unsupported and is no substitute. */
OCIAPI sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const text *stmt, ub4 stmt_len,
                            ub4 language, ub4 mode);
OCIAPI sword OCIStmtSetPieceInfo(void *hndlp, ub4 type, OCIError *errhp, const void *bufp,
                                 ub4 *alenp, ub1 piece, const void *indp, ub2 *rcodep);
/* Changes made through a LOB locator belong to the transaction too: the sample commits after its
   append and then reads the row back. */
OCIAPI sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
OCIAPI sword OCITransDetach(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
OCIAPI sword OCITransPrepare(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
OCIAPI sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
OCIAPI sword OCITransStart(OCISvcCtx *svchp, OCIError *errhp, uword timeout, ub4 flags);

/* Writes 8, 0, 0, 0 and 0. */
OCIAPI void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num,
                             sword *patch_num, sword *port_update_num);

/*
 * Accepted but not supported: each logs its entry at ERROR on the engine
 * log, never reads or writes its arguments, records no error and fails with
 * -1 (OCIStringPtr, ociepacm and ociepmsg answer the all-ones value;
 * OCIRefClear, sqllda and sqlld2 return nothing). Whatever arguments an
 * application passes are accepted.
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
#define OCIODB_ANY_ARGS ...
#else
#define OCIODB_ANY_ARGS
#endif
/* Empty parentheses accept any arguments in C before C23, but mean no parameters in C++ and C23,
   where a lone ellipsis does the job instead. Either way the compiler checks no arguments, so an
   unsupported call builds and links cleanly and shows itself at run time. */
OCIAPI sword OCIAnyDataAccess(OCIODB_ANY_ARGS);
OCIAPI sword OCIAnyDataConvert(OCIODB_ANY_ARGS);
OCIAPI sword OCIAnyDataGetType(OCIODB_ANY_ARGS);
OCIAPI sword OCIArrayDescriptorFree(OCIODB_ANY_ARGS);
OCIAPI sword OCIBindObject(OCIODB_ANY_ARGS);
OCIAPI sword OCIBreak(OCIODB_ANY_ARGS);
OCIAPI sword OCICacheFlush(OCIODB_ANY_ARGS);
OCIAPI sword OCICacheFree(OCIODB_ANY_ARGS);
OCIAPI sword OCICacheRefresh(OCIODB_ANY_ARGS);
OCIAPI sword OCICacheUnmark(OCIODB_ANY_ARGS);
OCIAPI sword OCICacheUnpin(OCIODB_ANY_ARGS);
/* Outputs stay as the caller left them, here and in the calls around it. After an OCICollSize or
   OCICollGetElem, test the return code before reading the result variable. */
OCIAPI sword OCICollAppend(OCIODB_ANY_ARGS);
OCIAPI sword OCICollAssign(OCIODB_ANY_ARGS);
OCIAPI sword OCICollAssignElem(OCIODB_ANY_ARGS);
OCIAPI sword OCICollGetElem(OCIODB_ANY_ARGS);
OCIAPI sword OCICollMax(OCIODB_ANY_ARGS);
OCIAPI sword OCICollSize(OCIODB_ANY_ARGS);
OCIAPI sword OCICollTrim(OCIODB_ANY_ARGS);
OCIAPI sword OCIContextSetValue(OCIODB_ANY_ARGS);
OCIAPI sword OCIDOMFree(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateFromText(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateTimeCheck(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateTimeCompare(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateTimeGetTimeZoneName(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateTimeGetTimeZoneOffset(OCIODB_ANY_ARGS);
OCIAPI sword OCIDateToText(OCIODB_ANY_ARGS);
OCIAPI sword OCIDefineDynamic(OCIODB_ANY_ARGS);
OCIAPI sword OCIDefineObject(OCIODB_ANY_ARGS);
OCIAPI sword OCIDirPathAbort(OCIODB_ANY_ARGS);
OCIAPI sword OCIDirPathColArrayEntryGet(OCIODB_ANY_ARGS);
OCIAPI sword OCIDirPathColArrayRowGet(OCIODB_ANY_ARGS);
/* OCIEnvCreate is the supported way to an environment. */
OCIAPI sword OCIEnvNlsCreate(OCIODB_ANY_ARGS);
OCIAPI sword OCIIntervalCheck(OCIODB_ANY_ARGS);
OCIAPI sword OCIIntervalCompare(OCIODB_ANY_ARGS);
OCIAPI sword OCIIntervalFromNumber(OCIODB_ANY_ARGS);
OCIAPI sword OCILdaToSvcCtx(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileClose(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileExists(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileGetName(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileIsOpen(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileOpen(OCIODB_ANY_ARGS);
OCIAPI sword OCILobFileSetName(OCIODB_ANY_ARGS);
OCIAPI sword OCILobLoadFromFile(OCIODB_ANY_ARGS);
OCIAPI sword OCILobWrite2(OCIODB_ANY_ARGS);
/* The answer would come through an output that is not written, so code that sorts or compares must
   check for -1 first. Converting both numbers with OCINumberToReal allows a comparison within the
   precision of a double. */
OCIAPI sword OCINumberCmp(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectCopy(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectExists(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectFlush(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectFree(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectGetAttr(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectGetInd(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectGetObjectRef(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectGetProperty(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectGetTypeRef(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectIsDirty(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectIsLocked(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectLock(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectMarkDelete(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectMarkDeleteByRef(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectMarkUpdate(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectNew(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectPin(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectPinCountReset(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectPinTable(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectRefresh(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectSetAttr(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectUnmark(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectUnmarkByRef(OCIODB_ANY_ARGS);
OCIAPI sword OCIObjectUnpin(OCIODB_ANY_ARGS);
OCIAPI sword OCIPStreamClose(OCIODB_ANY_ARGS);
OCIAPI sword OCIPStreamFromXMLType(OCIODB_ANY_ARGS);
OCIAPI sword OCIPStreamRead(OCIODB_ANY_ARGS);
OCIAPI sword OCIPasswordChange(OCIODB_ANY_ARGS);
/* A connection check built on this call fails even while the connection works. */
OCIAPI sword OCIPing(OCIODB_ANY_ARGS);
OCIAPI sword OCIRefAssign(OCIODB_ANY_ARGS);
OCIAPI void OCIRefClear(OCIODB_ANY_ARGS);
OCIAPI sword OCIRefIsEqual(OCIODB_ANY_ARGS);
OCIAPI sword OCIRefIsNull(OCIODB_ANY_ARGS);
OCIAPI sword OCIRefToHex(OCIODB_ANY_ARGS);
OCIAPI sword OCIReset(OCIODB_ANY_ARGS);
/* Pooled sessions are not available; use OCILogon or the attach and begin sequence. */
OCIAPI sword OCISessionGet(OCIODB_ANY_ARGS);
OCIAPI sword OCISessionPoolCreate(OCIODB_ANY_ARGS);
OCIAPI sword OCISessionPoolDestroy(OCIODB_ANY_ARGS);
OCIAPI sword OCISessionRelease(OCIODB_ANY_ARGS);
OCIAPI sword OCIStmtPrepare2(OCIODB_ANY_ARGS);
OCIAPI sword OCIStmtRelease(OCIODB_ANY_ARGS);
OCIAPI sword OCIStringAllocSize(OCIODB_ANY_ARGS);
OCIAPI sword OCIStringAssign(OCIODB_ANY_ARGS);
OCIAPI sword OCIStringAssignText(OCIODB_ANY_ARGS);
/* Returns the all-ones pointer and not NULL, so a plain NULL check lets it through. Compare with
   (text *)-1 before using it. */
OCIAPI text *OCIStringPtr(OCIODB_ANY_ARGS);
OCIAPI sword OCIStringResize(OCIODB_ANY_ARGS);
OCIAPI sword OCIStringSize(OCIODB_ANY_ARGS);
OCIAPI sword OCISubscriptionDisable(OCIODB_ANY_ARGS);
OCIAPI sword OCISubscriptionEnable(OCIODB_ANY_ARGS);
OCIAPI sword OCISubscriptionRegister(OCIODB_ANY_ARGS);
OCIAPI sword OCISubscriptionUnRegister(OCIODB_ANY_ARGS);
OCIAPI sword OCISvcCtxToLda(OCIODB_ANY_ARGS);
OCIAPI sword OCITableDelete(OCIODB_ANY_ARGS);
OCIAPI sword OCITableExists(OCIODB_ANY_ARGS);
OCIAPI sword OCITableFirst(OCIODB_ANY_ARGS);
OCIAPI sword OCITableLast(OCIODB_ANY_ARGS);
OCIAPI sword OCITableNext(OCIODB_ANY_ARGS);
OCIAPI sword OCITablePrev(OCIODB_ANY_ARGS);
OCIAPI sword OCITableSize(OCIODB_ANY_ARGS);
OCIAPI sword OCITransForget(OCIODB_ANY_ARGS);
OCIAPI sword OCITypeByName(OCIODB_ANY_ARGS);
OCIAPI sword OCITypeByRef(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeCreateFromSrc(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeExists(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeExtract(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeGetDOM(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeGetFromDOM(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeGetSchema(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeIsSchemaBased(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeNew(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeTransform(OCIODB_ANY_ARGS);
OCIAPI sword OCIXMLTypeValidate(OCIODB_ANY_ARGS);

/* Version-7 calls accepted but not supported. */
OCIAPI sword obindps(OCIODB_ANY_ARGS);
OCIAPI sword obndra(OCIODB_ANY_ARGS);
/* Binding by number is missing from the version-7 calls; obndrv binds by name. */
OCIAPI sword obndrn(OCIODB_ANY_ARGS);
OCIAPI sword obreak(OCIODB_ANY_ARGS);
OCIAPI sword ocan(OCIODB_ANY_ARGS);
OCIAPI void *ociepacm(OCIODB_ANY_ARGS);
OCIAPI sword ociepgoe(OCIODB_ANY_ARGS);
/* The all-ones value of a size_t is its maximum, so taking it as a length would run far past any
   buffer. */
OCIAPI size_t ociepmsg(OCIODB_ANY_ARGS);
OCIAPI sword ocof(OCIODB_ANY_ARGS);
OCIAPI sword ocon(OCIODB_ANY_ARGS);
OCIAPI sword odefinps(OCIODB_ANY_ARGS);
OCIAPI sword odessp(OCIODB_ANY_ARGS);
OCIAPI sword oermsg(OCIODB_ANY_ARGS);
OCIAPI sword oexfet(OCIODB_ANY_ARGS);
/* The version-7 array calls oexn, ofen and oexfet are not available; oexec and ofetch take no row
   count. */
OCIAPI sword oexn(OCIODB_ANY_ARGS);
OCIAPI sword ofen(OCIODB_ANY_ARGS);
OCIAPI sword oflng(OCIODB_ANY_ARGS);
OCIAPI sword ogetpi(OCIODB_ANY_ARGS);
OCIAPI sword ognfd(OCIODB_ANY_ARGS);
OCIAPI sword olog(OCIODB_ANY_ARGS);
OCIAPI sword onbclr(OCIODB_ANY_ARGS);
OCIAPI sword onbset(OCIODB_ANY_ARGS);
OCIAPI sword onbtst(OCIODB_ANY_ARGS);
OCIAPI sword oopt(OCIODB_ANY_ARGS);
/* There is no rollback among the working version-7 calls, while ocom commits. Code that depends on
   undoing work must not ignore this -1. */
OCIAPI sword orol(OCIODB_ANY_ARGS);
OCIAPI sword osetpi(OCIODB_ANY_ARGS);
OCIAPI void sqlld2(OCIODB_ANY_ARGS);
OCIAPI void sqllda(OCIODB_ANY_ARGS);

/*
 * Version-7 calls.
 *
 * The application allocates the logon data area (Lda_Def) and the cursor data
 * areas (Cda_Def) itself, with this layout. The library hangs its handle set
 * on rcsp: made by orlon or oopen, freed by ologof or oclose. An area need not
 * be zeroed: orlon and oopen initialise an area that holds no handle set of
 * the library's, and every call reads rcsp only when it names one. Each call
 * leaves the result of the call it made in rc and returns it as an unsigned
 * 16-bit value (65535 for a failure, 65534 for an area that is not open).
 * A cursor shares its logon area's handles, so it is closed before its logon
 * area is logged off. oerhms on a logon area reads the last failure of a
 * call on it or on any of its cursors; on a cursor area, the last failure of
 * that cursor's own calls, which calls on other cursors (on other threads)
 * leave alone. A text given with a positive length (uid, pswd, sqlstm,
 * sqlvar) may hold NULs only at its end; one with other bytes after a NUL
 * within its length is refused (21560), a negative length meaning a text
 * that ends at its NUL.
 */
typedef struct XALHandle {
    /* A logon area's cursors work through its handles, so these stay valid just as long as the
       logon area is open. */
    XALEnv *envhp;
    XALError *errhp;
    XALSvcCtx *svchp;
    XALStmt *stmtp;
} XALHandle;

/* Applications compile this layout in and allocate the area themselves, so a field that is moved,
   resized or added breaks programs already built. With a 4-byte sword and 8-byte pointers, rc sits
   at byte 12, rid at 20, ose at 36, chk at 40, rcsp at 48 after 7 bytes of padding, and the whole
   takes 64 bytes. */
struct cda_def {
    sb2 v2_rc;
    ub2 ft;
    ub4 rpc;
    ub2 peo;
    ub1 fc;
    ub1 rcs1;
    /* Unsigned, so a failure is no negative number: -1 in 16 bits reads as 65535 and -2 as 65534.
       Test for a value other than 0; a test for less than 0 does not catch a failure. */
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
        /* Starts 8 bytes into rid: the 7 bytes of fields before it are padded to the 4-byte
           alignment of their struct. */
        ub4 rcs7;
        ub2 rcs8;
    } rid;
    sword ose;
    ub1 chk;
    /* Copying an area copies this pointer, not the handles, so both copies name one set and
       closing through either ends it for both. */
    XALHandle *rcsp;
    /* Fills the area from byte 56 to 64 on a platform with 8-byte pointers; it keeps the size that
       applications allocate. */
    ub1 rcs9[8];
};
typedef struct cda_def Cda_Def;
/* The same struct as Cda_Def, so oerhms can take a cursor area without a cast. It also means that
   the compiler accepts a cursor where a logon area is required, as in oopen or ocom. */
typedef struct cda_def Lda_Def;

/* Lengths are signed so that -1 can mark NUL-terminated text. This call opens the logon area that
   oopen needs, and ologof closes it after its cursors are closed. */
OCIAPI sword orlon(Lda_Def *lda, ub1 *hda, text *uid, sword uidl, text *pswd, sword pswdl, sword audit);
OCIAPI sword ologof(Lda_Def *lda);
OCIAPI sword oopen(Cda_Def *cursor, Lda_Def *lda, text *dbn, sword dbnl, sword arsize, text *uid, sword uidl);
OCIAPI sword oclose(Cda_Def *cursor);
/* The usual order on a cursor is this call, then obndrv for placeholders and odefin for result
   columns, then oexec, and ofetch once per row. */
OCIAPI sword oparse(Cda_Def *cursor, text *sqlstm, sb4 sqllen, sword defflg, ub4 lngflg);
OCIAPI sword oexec(Cda_Def *cursor);
OCIAPI sword ofetch(Cda_Def *cursor);
/* buf, indp, rlen and rcode are written by later fetches and have to stay in place until the last
   one. */
OCIAPI sword odefin(Cda_Def *cursor, sword pos, ub1 *buf, sword bufl, sword ftype, sword scale, sb2 *indp,
                    text *fmt, sword fmtl, sword fmtt, ub2 *rlen, ub2 *rcode);
OCIAPI sword obndrv(Cda_Def *cursor, text *sqlvar, sword sqlvl, ub1 *progv, sword progvl, sword ftype,
                    sword scale, sb2 *indp, text *fmt, sword fmtl, sword fmtt);
/* cbufl is the size of cbuf on entry and the length of the column name on return, so set it again
   for each column. Callers that do not know the column count go up from position 1 until the
   result is not 0. */
OCIAPI sword odescr(Cda_Def *cursor, sword pos, sb4 *dbsize, sb2 *dbtype, sb1 *cbuf, sb4 *cbufl, sb4 *dsize,
                    sb2 *prec, sb2 *scale, sb2 *nullok);
/* Takes the logon area, as a commit covers the work of all cursors on it and not of one cursor. */
OCIAPI sword ocom(Lda_Def *lda);
/* rcode is signed while the rc field is unsigned: 65535 passed from there becomes -1, while 21560
   fits unchanged below the limit of 32767. */
OCIAPI sword oerhms(Lda_Def *lda, sb2 rcode, text *buf, sword bufsiz);
/* Has no area to leave a result in, so its return value is the one place to look. */
OCIAPI sword opinit(ub4 mode);

#ifdef __cplusplus
}
#endif

#endif /* OCIODB_H */
