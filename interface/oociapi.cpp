// OCI-named entry points of the OCI flavour.
//
// Forwarders log their entry on the engine log and return the result of the
// XAL function with the same suffix, called with the same arguments in the
// same order. The functions this library does not support log their entry at
// ERROR, touch none of their arguments, record no error and fail.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ociodb.h"
#include "connection/misc.h"

namespace {

// Writes the NOTICE entry line for the generated forwarders and for OCIClientVersion. The caller
// passes the full exported name, already joined, so "OCIAttrGet" comes out as "oociapi-OCIAttrGet:
// entering...". The name goes straight to a %s conversion and must therefore be a valid terminated
// string; the callers in this file pass literals. The anonymous namespace keeps both helpers local
// to this source file, so they add no symbols beside the entry points.
void LogForwarder(const char *name) { MYLOG(NOTICE, "oociapi-%s: entering...\n", name); }

// Uses the same text as LogForwarder and differs only in the level, so one search for the
// "oociapi-" prefix finds the calls of both groups. The refused functions log at ERROR because
// this line is the only explanation they leave of why an application's call failed. Keep the two
// formats alike if either changes. OCILobRead2 writes the same ERROR line itself, so the level
// alone does not prove that a call was refused.
void LogUnsupported(const char *name) { MYLOG(ERROR, "oociapi-%s: entering...\n", name); }

}  // namespace

// X(result type, suffix, parameters, arguments): OCI<suffix> forwards to
// XAL<suffix>.
#define OCIODB_FORWARDERS(X)                                                                        \
    X(sword, AttrGet,                                                                               \
      (const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,           \
       XALError *errhp),                                                                            \
      (trgthndlp, trghndltyp, attributep, sizep, attrtype, errhp))                                  \
    X(sword, AttrSet,                                                                               \
      (void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,                   \
       XALError *errhp),                                                                            \
      (trgthndlp, trghndltyp, attributep, size, attrtype, errhp))                                   \
    X(sword, BindArrayOfStruct,                                                                     \
      (XALBind *bindp, XALError *errhp, ub4 pvskip, ub4 indskip, ub4 alskip, ub4 rcskip),           \
      (bindp, errhp, pvskip, indskip, alskip, rcskip))                                              \
    X(sword, BindByName,                                                                            \
      (XALStmt *stmtp, XALBind **bindp, XALError *errhp, const XalText *placeholder,                \
       sb4 placeh_len, void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,    \
       ub4 maxarr_len, ub4 *curelep, ub4 mode),                                                     \
      (stmtp, bindp, errhp, placeholder, placeh_len, valuep, value_sz, dty, indp, alenp, rcodep,    \
       maxarr_len, curelep, mode))                                                                  \
    X(sword, BindByPos,                                                                             \
      (XALStmt *stmtp, XALBind **bindp, XALError *errhp, ub4 position, void *valuep,                \
       sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len, ub4 *curelep,    \
       ub4 mode),                                                                                   \
      (stmtp, bindp, errhp, position, valuep, value_sz, dty, indp, alenp, rcodep, maxarr_len,       \
       curelep, mode))                                                                              \
    X(sword, BindDynamic,                                                                           \
      (XALBind *bindp, XALError *errhp, void *ictxp, XALCallbackInBind icbfp, void *octxp,          \
       XALCallbackOutBind ocbfp),                                                                   \
      (bindp, errhp, ictxp, icbfp, octxp, ocbfp))                                                   \
    X(sword, CloseSvcSocket,                                                                        \
      (XALSvcCtx *svchp),                                                                           \
      (svchp))                                                                                      \
    X(sword, DateAssign,                                                                            \
      (XALError *err, const XALDate *from, XALDate *to),                                            \
      (err, from, to))                                                                              \
    X(void, DateGetDate,                                                                            \
      (const XALDate *date, sb2 *year, ub1 *month, ub1 *day),                                       \
      (date, year, month, day))                                                                     \
    X(void, DateGetTime,                                                                            \
      (const XALDate *date, ub1 *hour, ub1 *min, ub1 *sec),                                         \
      (date, hour, min, sec))                                                                       \
    X(void, DateSetDate,                                                                            \
      (XALDate *date, sb2 year, ub1 month, ub1 day),                                                \
      (date, year, month, day))                                                                     \
    X(void, DateSetTime,                                                                            \
      (XALDate *date, ub1 hour, ub1 min, ub1 sec),                                                  \
      (date, hour, min, sec))                                                                       \
    X(sword, DateSysDate,                                                                           \
      (XALError *err, XALDate *date),                                                               \
      (err, date))                                                                                  \
    X(sword, DateTimeAssign,                                                                        \
      (void *hndl, XALError *err, const XALDateTime *from, XALDateTime *to),                        \
      (hndl, err, from, to))                                                                        \
    X(sword, DateTimeConstruct,                                                                     \
      (void *hndl, XALError *err, XALDateTime *datetime, sb2 year, ub1 month, ub1 day, ub1 hour,    \
       ub1 min, ub1 sec, ub4 fsec, const XalText *timezone, size_t timezone_length),                \
      (hndl, err, datetime, year, month, day, hour, min, sec, fsec, timezone, timezone_length))     \
    X(sword, DateTimeFromText,                                                                      \
      (void *hndlp, XALError *errhp, const XalText *date_str, size_t dstr_length,                   \
       const XalText *fmt, ub1 fmt_length, const XalText *lang_name, size_t lang_length,            \
       XALDateTime *datetime),                                                                      \
      (hndlp, errhp, date_str, dstr_length, fmt, fmt_length, lang_name, lang_length, datetime))     \
    X(sword, DateTimeGetDate,                                                                       \
      (void *hndl, XALError *err, const XALDateTime *datetime, sb2 *year, ub1 *month, ub1 *day),    \
      (hndl, err, datetime, year, month, day))                                                      \
    X(sword, DateTimeGetTime,                                                                       \
      (void *hndl, XALError *err, const XALDateTime *datetime, ub1 *hour, ub1 *min, ub1 *sec,       \
       ub4 *fsec),                                                                                  \
      (hndl, err, datetime, hour, min, sec, fsec))                                                  \
    X(sword, DateTimeSysTimeStamp,                                                                  \
      (void *hndl, XALError *err, XALDateTime *sys_date),                                           \
      (hndl, err, sys_date))                                                                        \
    X(sword, DateTimeToText,                                                                        \
      (void *hndlp, XALError *errhp, const XALDateTime *datetime, const XalText *fmt,               \
       ub1 fmt_length, ub1 fsprec, const XalText *lang_name, size_t lang_length, ub4 *bufsz,        \
       XalText *bufp),                                                                              \
      (hndlp, errhp, datetime, fmt, fmt_length, fsprec, lang_name, lang_length, bufsz, bufp))       \
    X(sword, DefineArrayOfStruct,                                                                   \
      (XALDefine *defnp, XALError *errhp, ub4 pvskip, ub4 indskip, ub4 rlskip, ub4 rcskip),         \
      (defnp, errhp, pvskip, indskip, rlskip, rcskip))                                              \
    X(sword, DefineByPos,                                                                           \
      (XALStmt *stmtp, XALDefine **defnp, XALError *errhp, ub4 position, void *valuep,              \
       sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode),                       \
      (stmtp, defnp, errhp, position, valuep, value_sz, dty, indp, rlenp, rcodep, mode))            \
    X(sword, DescribeAny,                                                                           \
      (XALSvcCtx *svchp, XALError *errhp, void *objptr, ub4 objnm_len, ub1 objptr_typ,              \
       ub1 info_level, ub1 objtyp, XALDescribe *dschp),                                             \
      (svchp, errhp, objptr, objnm_len, objptr_typ, info_level, objtyp, dschp))                     \
    X(sword, DescriptorAlloc,                                                                       \
      (const void *parenth, void **descpp, ub4 type, size_t xtramem_sz, void **usrmempp),           \
      (parenth, descpp, type, xtramem_sz, usrmempp))                                                \
    X(sword, DescriptorFree,                                                                        \
      (void *descp, ub4 type),                                                                      \
      (descp, type))                                                                                \
    X(sword, DirPathColArrayEntrySet,                                                               \
      (XALDirPathColArray *dpca, XALError *errhp, ub4 rownum, ub2 colIdx, ub1 *cvalp, ub4 clen,     \
       ub1 cflg),                                                                                   \
      (dpca, errhp, rownum, colIdx, cvalp, clen, cflg))                                             \
    X(sword, DirPathColArrayReset,                                                                  \
      (XALDirPathColArray *dpca, XALError *errhp),                                                  \
      (dpca, errhp))                                                                                \
    X(sword, DirPathColArrayToStream,                                                               \
      (XALDirPathColArray *dpca, XALDirPathCtx *dpctx, XALDirPathStream *dpstr, XALError *errhp,    \
       ub4 rowcnt, ub4 rowoff),                                                                     \
      (dpca, dpctx, dpstr, errhp, rowcnt, rowoff))                                                  \
    X(sword, DirPathDataSave,                                                                       \
      (XALDirPathCtx *dpctx, XALError *errhp, ub4 action),                                          \
      (dpctx, errhp, action))                                                                       \
    X(sword, DirPathFinish,                                                                         \
      (XALDirPathCtx *dpctx, XALError *errhp),                                                      \
      (dpctx, errhp))                                                                               \
    X(sword, DirPathFlushRow,                                                                       \
      (XALDirPathCtx *dpctx, XALError *errhp),                                                      \
      (dpctx, errhp))                                                                               \
    X(sword, DirPathLoadStream,                                                                     \
      (XALDirPathCtx *dpctx, XALDirPathStream *dpstr, XALError *errhp),                             \
      (dpctx, dpstr, errhp))                                                                        \
    X(sword, DirPathPrepare,                                                                        \
      (XALDirPathCtx *dpctx, XALSvcCtx *svchp, XALError *errhp),                                    \
      (dpctx, svchp, errhp))                                                                        \
    X(sword, DirPathStreamReset,                                                                    \
      (XALDirPathStream *dpstr, XALError *errhp),                                                   \
      (dpstr, errhp))                                                                               \
    X(sword, DurationBegin,                                                                         \
      (XALEnv *env, XALError *err, const XALSvcCtx *svc, XALDuration parent,                        \
       XALDuration *duration),                                                                      \
      (env, err, svc, parent, duration))                                                            \
    X(sword, DurationEnd,                                                                           \
      (XALEnv *env, XALError *err, const XALSvcCtx *svc, XALDuration duration),                     \
      (env, err, svc, duration))                                                                    \
    X(sword, EnvCreate,                                                                             \
      (XALEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,            \
       XALFreeFn mfreefp, size_t xtramemsz, void **usrmempp),                                       \
      (envhpp, mode, ctxp, malocfp, ralocfp, mfreefp, xtramemsz, usrmempp))                         \
    X(sword, EnvInit,                                                                               \
      (XALEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp),                               \
      (envhpp, mode, xtramemsz, usrmempp))                                                          \
    X(sword, ErrorGet,                                                                              \
      (void *hndlp, ub4 recordno, XalText *sqlstate, sb4 *errcodep, XalText *bufp, ub4 bufsiz,      \
       ub4 type),                                                                                   \
      (hndlp, recordno, sqlstate, errcodep, bufp, bufsiz, type))                                    \
    X(sword, HandleAlloc,                                                                           \
      (const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz, void **usrmempp),           \
      (parenth, hndlpp, type, xtramem_sz, usrmempp))                                                \
    X(sword, HandleFree,                                                                            \
      (void *hndlp, ub4 type),                                                                      \
      (hndlp, type))                                                                                \
    X(sword, Initialize,                                                                            \
      (ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp, XALFreeFn mfreefp),         \
      (mode, ctxp, malocfp, ralocfp, mfreefp))                                                      \
    X(sword, IntervalAdd,                                                                           \
      (void *hndl, XALError *err, const XALInterval *addend1, const XALInterval *addend2,           \
       XALInterval *result),                                                                        \
      (hndl, err, addend1, addend2, result))                                                        \
    X(sword, IntervalAssign,                                                                        \
      (void *hndl, XALError *err, const XALInterval *inpinter, XALInterval *outinter),              \
      (hndl, err, inpinter, outinter))                                                              \
    X(sword, IntervalFromText,                                                                      \
      (void *hndl, XALError *err, const XalText *inpstring, size_t str_len, XALInterval *result),   \
      (hndl, err, inpstring, str_len, result))                                                      \
    X(sword, IntervalGetDaySecond,                                                                  \
      (void *hndl, XALError *err, sb4 *dy, sb4 *hr, sb4 *mm, sb4 *ss, sb4 *fsec,                    \
       const XALInterval *interval),                                                                \
      (hndl, err, dy, hr, mm, ss, fsec, interval))                                                  \
    X(sword, IntervalGetYearMonth,                                                                  \
      (void *hndl, XALError *err, sb4 *yr, sb4 *mnth, const XALInterval *interval),                 \
      (hndl, err, yr, mnth, interval))                                                              \
    X(sword, IntervalSetDaySecond,                                                                  \
      (void *hndl, XALError *err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec, XALInterval *result),   \
      (hndl, err, dy, hr, mm, ss, fsec, result))                                                    \
    X(sword, IntervalSetYearMonth,                                                                  \
      (void *hndl, XALError *err, sb4 yr, sb4 mnth, XALInterval *result),                           \
      (hndl, err, yr, mnth, result))                                                                \
    X(sword, IntervalToText,                                                                        \
      (void *hndl, XALError *err, const XALInterval *interval, ub1 lfprec, ub1 fsprec,              \
       XalText *buffer, size_t buflen, size_t *resultlen),                                          \
      (hndl, err, interval, lfprec, fsprec, buffer, buflen, resultlen))                             \
    X(sword, LobAppend,                                                                             \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp, XALLobLocator *src_locp),        \
      (svchp, errhp, dst_locp, src_locp))                                                           \
    X(sword, LobAssign,                                                                             \
      (XALEnv *envhp, XALError *errhp, const XALLobLocator *src_locp, XALLobLocator **dst_locp),    \
      (envhp, errhp, src_locp, dst_locp))                                                           \
    X(sword, LobCharSetForm,                                                                        \
      (XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, ub1 *csfrm),                      \
      (envhp, errhp, locp, csfrm))                                                                  \
    X(sword, LobCharSetId,                                                                          \
      (XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, ub2 *csid),                       \
      (envhp, errhp, locp, csid))                                                                   \
    X(sword, LobClose,                                                                              \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp),                                     \
      (svchp, errhp, locp))                                                                         \
    X(sword, LobCopy,                                                                               \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp, XALLobLocator *src_locp,         \
       ub4 amount, ub4 dst_offset, ub4 src_offset),                                                 \
      (svchp, errhp, dst_locp, src_locp, amount, dst_offset, src_offset))                           \
    X(sword, LobCreateTemporary,                                                                    \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub2 csid, ub1 csfrm, ub1 lobtype,    \
       int cache, XALDuration duration),                                                            \
      (svchp, errhp, locp, csid, csfrm, lobtype, cache, duration))                                  \
    X(sword, LobDisableBuffering,                                                                   \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp),                                     \
      (svchp, errhp, locp))                                                                         \
    X(sword, LobEnableBuffering,                                                                    \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp),                                     \
      (svchp, errhp, locp))                                                                         \
    X(sword, LobErase,                                                                              \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amount, ub4 offset),            \
      (svchp, errhp, locp, amount, offset))                                                         \
    X(sword, LobFlushBuffer,                                                                        \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 flag),                           \
      (svchp, errhp, locp, flag))                                                                   \
    X(sword, LobFreeTemporary,                                                                      \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp),                                     \
      (svchp, errhp, locp))                                                                         \
    X(sword, LobGetLength,                                                                          \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *lenp),                          \
      (svchp, errhp, locp, lenp))                                                                   \
    X(sword, LobIsEqual,                                                                            \
      (XALEnv *envhp, const XALLobLocator *x, const XALLobLocator *y, int *is_equal),               \
      (envhp, x, y, is_equal))                                                                      \
    X(sword, LobIsOpen,                                                                             \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, int *flag),                          \
      (svchp, errhp, locp, flag))                                                                   \
    X(sword, LobIsTemporary,                                                                        \
      (XALEnv *envhp, XALError *errhp, XALLobLocator *locp, int *is_temporary),                     \
      (envhp, errhp, locp, is_temporary))                                                           \
    X(sword, LobLocatorIsInit,                                                                      \
      (XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, int *is_initialized),             \
      (envhp, errhp, locp, is_initialized))                                                         \
    X(sword, LobOpen,                                                                               \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub1 mode),                           \
      (svchp, errhp, locp, mode))                                                                   \
    X(sword, LobRead,                                                                               \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,   \
       ub4 bufl, void *ctxp, XALCallbackLobRead cbfp, ub2 csid, ub1 csfrm),                         \
      (svchp, errhp, locp, amtp, offset, bufp, bufl, ctxp, cbfp, csid, csfrm))                      \
    X(sword, LobTrim,                                                                               \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 newlen),                         \
      (svchp, errhp, locp, newlen))                                                                 \
    X(sword, LobWrite,                                                                              \
      (XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,   \
       ub4 buflen, ub1 piece, void *ctxp, XALCallbackLobWrite cbfp, ub2 csid, ub1 csfrm),           \
      (svchp, errhp, locp, amtp, offset, bufp, buflen, piece, ctxp, cbfp, csid, csfrm))             \
    X(sword, Logoff,                                                                                \
      (XALSvcCtx *svchp, XALError *errhp),                                                          \
      (svchp, errhp))                                                                               \
    X(sword, Logon,                                                                                 \
      (XALEnv *envhp, XALError *errhp, XALSvcCtx **svchp, const XalText *username, ub4 uname_len,   \
       const XalText *password, ub4 passwd_len, const XalText *dbname, ub4 dbname_len),             \
      (envhp, errhp, svchp, username, uname_len, password, passwd_len, dbname, dbname_len))         \
    X(sword, NumberAdd,                                                                             \
      (XALError *err, const XALNumber *number1, const XALNumber *number2, XALNumber *result),       \
      (err, number1, number2, result))                                                              \
    X(sword, NumberAssign,                                                                          \
      (XALError *err, const XALNumber *from, XALNumber *to),                                        \
      (err, from, to))                                                                              \
    X(sword, NumberDiv,                                                                             \
      (XALError *err, const XALNumber *number1, const XALNumber *number2, XALNumber *result),       \
      (err, number1, number2, result))                                                              \
    X(sword, NumberFromInt,                                                                         \
      (XALError *errhp, const void *inum, uword inum_length, uword inum_s_flag,                     \
       XALNumber *number),                                                                          \
      (errhp, inum, inum_length, inum_s_flag, number))                                              \
    X(sword, NumberFromReal,                                                                        \
      (XALError *errhp, const void *rnum, uword rnum_length, XALNumber *number),                    \
      (errhp, rnum, rnum_length, number))                                                           \
    X(sword, NumberFromText,                                                                        \
      (XALError *errhp, const XalText *str, ub4 str_length, const XalText *fmt, ub4 fmt_length,     \
       const XalText *nls_params, ub4 nls_p_length, XALNumber *number),                             \
      (errhp, str, str_length, fmt, fmt_length, nls_params, nls_p_length, number))                  \
    X(sword, NumberIsInt,                                                                           \
      (XALError *err, const XALNumber *number, boolean_t *result),                                  \
      (err, number, result))                                                                        \
    X(sword, NumberMod,                                                                             \
      (XALError *err, const XALNumber *number1, const XALNumber *number2, XALNumber *result),       \
      (err, number1, number2, result))                                                              \
    X(sword, NumberMul,                                                                             \
      (XALError *err, const XALNumber *number1, const XALNumber *number2, XALNumber *result),       \
      (err, number1, number2, result))                                                              \
    X(sword, NumberToInt,                                                                           \
      (XALError *errhp, const XALNumber *number, uword rsl_length, uword rsl_flag, void *rsl),      \
      (errhp, number, rsl_length, rsl_flag, rsl))                                                   \
    X(sword, NumberToReal,                                                                          \
      (XALError *errhp, const XALNumber *number, uword rsl_length, void *rsl),                      \
      (errhp, number, rsl_length, rsl))                                                             \
    X(sword, NumberToText,                                                                          \
      (XALError *errhp, const XALNumber *number, const XalText *fmt, ub4 fmt_length,                \
       const XalText *nls_params, ub4 nls_p_length, ub4 *buf_size, XalText *buf),                   \
      (errhp, number, fmt, fmt_length, nls_params, nls_p_length, buf_size, buf))                    \
    X(sword, ParamGet,                                                                              \
      (const void *hndlp, ub4 htype, XALError *errhp, void **parmdpp, ub4 pos),                     \
      (hndlp, htype, errhp, parmdpp, pos))                                                          \
    X(sword, RowidToChar,                                                                           \
      (XALRowid *rowidDesc, XalText *outbfp, ub2 *outbflp, XALError *errhp),                        \
      (rowidDesc, outbfp, outbflp, errhp))                                                          \
    X(sword, ServerAttach,                                                                          \
      (XALServer *srvhp, XALError *errhp, const XalText *dblink, sb4 dblink_len, ub4 mode),         \
      (srvhp, errhp, dblink, dblink_len, mode))                                                     \
    X(sword, ServerDetach,                                                                          \
      (XALServer *srvhp, XALError *errhp, ub4 mode),                                                \
      (srvhp, errhp, mode))                                                                         \
    X(sword, ServerVersion,                                                                         \
      (void *hndlp, XALError *errhp, XalText *bufp, ub4 bufsz, ub1 hndltype),                       \
      (hndlp, errhp, bufp, bufsz, hndltype))                                                        \
    X(sword, SessionBegin,                                                                          \
      (XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 credt, ub4 mode),                  \
      (svchp, errhp, usrhp, credt, mode))                                                           \
    X(sword, SessionEnd,                                                                            \
      (XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 mode),                             \
      (svchp, errhp, usrhp, mode))                                                                  \
    X(sword, StmtExecute,                                                                           \
      (XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp, ub4 iters, ub4 rowoff,                    \
       const void *snap_in, void *snap_out, ub4 mode),                                              \
      (svchp, stmtp, errhp, iters, rowoff, snap_in, snap_out, mode))                                \
    X(sword, StmtFetch,                                                                             \
      (XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation, ub4 mode),                      \
      (stmtp, errhp, nrows, orientation, mode))                                                     \
    X(sword, StmtFetch2,                                                                            \
      (XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode),     \
      (stmtp, errhp, nrows, orientation, fetchOffset, mode))                                        \
    X(sword, StmtGetBindInfo,                                                                       \
      (XALStmt *stmtp, XALError *errhp, ub4 size, ub4 startloc, sb4 *found, XalText *bvnp[],        \
       ub1 bvnl[], XalText *invp[], ub1 inpl[], ub1 dupl[], XALBind **hndl),                        \
      (stmtp, errhp, size, startloc, found, bvnp, bvnl, invp, inpl, dupl, hndl))                    \
    X(sword, StmtGetPieceInfo,                                                                      \
      (XALStmt *stmtp, XALError *errhp, void **hndlpp, ub4 *typep, ub1 *in_outp, ub4 *iterp,        \
       ub4 *idxp, ub1 *piecep),                                                                     \
      (stmtp, errhp, hndlpp, typep, in_outp, iterp, idxp, piecep))                                  \
    X(sword, StmtPrepare,                                                                           \
      (XALStmt *stmtp, XALError *errhp, const XalText *stmt, ub4 stmt_len, ub4 language,            \
       ub4 mode),                                                                                   \
      (stmtp, errhp, stmt, stmt_len, language, mode))                                               \
    X(sword, StmtSetPieceInfo,                                                                      \
      (void *hndlp, ub4 type, XALError *errhp, const void *bufp, ub4 *alenp, ub1 piece,             \
       const void *indp, ub2 *rcodep),                                                              \
      (hndlp, type, errhp, bufp, alenp, piece, indp, rcodep))                                       \
    X(sword, TransCommit,                                                                           \
      (XALSvcCtx *svchp, XALError *errhp, ub4 flags),                                               \
      (svchp, errhp, flags))                                                                        \
    X(sword, TransDetach,                                                                           \
      (XALSvcCtx *svchp, XALError *errhp, ub4 flags),                                               \
      (svchp, errhp, flags))                                                                        \
    X(sword, TransPrepare,                                                                          \
      (XALSvcCtx *svchp, XALError *errhp, ub4 flags),                                               \
      (svchp, errhp, flags))                                                                        \
    X(sword, TransRollback,                                                                         \
      (XALSvcCtx *svchp, XALError *errhp, ub4 flags),                                               \
      (svchp, errhp, flags))                                                                        \
    X(sword, TransStart,                                                                            \
      (XALSvcCtx *svchp, XALError *errhp, uword timeout, ub4 flags),                                \
      (svchp, errhp, timeout, flags))

// Turns one row of the list into one function. The suffix is pasted behind OCI for the exported
// name, behind XAL for the target, and stringised for the log, so the three cannot drift apart.
// params and args arrive with their own parentheses, which keeps their inner commas from splitting
// the macro arguments and lets them be placed directly after a function name. For DirPathFinish
// the body becomes LogForwarder("OCI" "DirPathFinish"), whose literals the compiler joins,
// followed by return XALDirPathFinish (dpctx, errhp).
#define OCIODB_FORWARD(type, suffix, params, args) \
    OCIAPI type OCI##suffix params {               \
        LogForwarder("OCI" #suffix);               \
        return XAL##suffix args;                   \
    }
// Defines the forwarders, one for each row. The rows with result type void, such as DateGetDate,
// work with the same macro because C++ lets a void function return a void expression. To add a
// forwarder, add a row whose argument list repeats the parameter names in order; two neighbouring
// parameters of the same type, such as rowcnt and rowoff, can be swapped there without a compile
// error. A row entered twice defines the same function twice and does not compile. Compiler
// messages about a generated body may point at this line, not only at the row.
OCIODB_FORWARDERS(OCIODB_FORWARD)
#undef OCIODB_FORWARD

// The one forwarder whose amounts are wider than the XAL call's: the byte
// amount, offset and buffer length travel as 32-bit values, and the character
// amount and piece are not used. A byte amount, offset or buffer length beyond
// 32 bits is cut to the largest 32-bit value, never wrapped around: the amount
// and length only bound what is read, and an offset that large lies beyond
// the end of every LOB this library holds, so XALLobRead checks the handles
// and answers it as any offset past the end.
OCIAPI sword OCILobRead2(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub8 *byte_amtp,
                         ub8 *char_amtp, ub8 offset, void *bufp, ub8 bufl, ub1 piece,
                         void *ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm) {
    (void)char_amtp;
    (void)piece;
    // Written out here instead of going through LogForwarder, because this entry is logged at
    // ERROR while the generated forwarders use NOTICE. The text follows the same pattern. The call
    // is still carried out, so seeing this line in a log says only that the function was entered;
    // the outcome is in the return code.
    MYLOG(ERROR, "oociapi-%s: entering...\n", "OCILobRead2");
    // The largest value a ub4 can hold, 4294967295, kept as a ub8. The wide type makes the
    // comparisons below 64-bit ones, so a large input is tested before anything is narrowed. The
    // three limits applied in this function share this constant.
    constexpr ub8 kMax32 = std::numeric_limits<ub4>::max();
    ub4 amount = 0;
    // Stays null when the caller gave no byte amount, so XALLobRead sees a missing amount as
    // missing and decides what that means. Passing the address of a zero amount instead would turn
    // "no amount given" into "an amount of zero". A caller that supplies only the character amount
    // also arrives at XALLobRead with a null pointer here.
    ub4 *amountp = nullptr;
    // byte_amtp is both input and output. This block does the input half, and the same test after
    // the call guards the output half; the two must stay in step, or the function would
    // dereference a null pointer or drop the result.
    if (byte_amtp) {
        // Compares first and casts second. A request for 5000000000 bytes becomes 4294967295,
        // whereas a bare cast would keep only the low 32 bits and ask for 705032704. A request for
        // exactly 4294967296 would even turn into 0. Values up to and including 4294967295 pass
        // through unchanged, so ordinary requests are not affected.
        amount = static_cast<ub4>(*byte_amtp > kMax32 ? kMax32 : *byte_amtp);
        // Set only on this path, after amount has its starting value. From here on XALLobRead can
        // both read the requested amount and overwrite it through this pointer.
        amountp = &amount;
    }
    // The same limit applied to the buffer size. Cutting it down can only understate the room
    // behind bufp, so the callee is not told of space the caller does not have. With a buffer of
    // 6442450944 bytes the callee hears 4294967295, while wrapping would have reported 2147483648.
    // The pointer itself is passed on untouched, and the part of the buffer beyond the limit goes
    // unused in this call.
    const ub4 length = static_cast<ub4>(bufl > kMax32 ? kMax32 : bufl);
    // Here wrapping would do more than shorten a read, because it would move it. An offset of
    // 4294967297 would wrap to 1, which is the first position of a LOB in OCI's numbering, and the
    // caller would receive data from the start as if it came from beyond 4 GiB. Held at
    // 4294967295, the position stays past the end of the data and is reported as such. Do not
    // reject large offsets here instead: the handle checks belong to XALLobRead and should come
    // first for every offset.
    const ub4 start = static_cast<ub4>(offset > kMax32 ? kMax32 : offset);
    // The parameter order is that of the 32-bit OCILobRead, with the narrowed amount, offset and
    // length in their places. The context, callback, character set id and form are passed as
    // received, and the handles need no cast. The result is kept in a local instead of being
    // returned at once, because the amount still has to be copied back to the caller.
    const sword rc =
        XALLobRead(svchp, errhp, locp, amountp, start, bufp, length, ctxp, cbfp, csid, csfrm);
    // Widens the amount back into the caller's variable, whatever the return code is, so a caller
    // that reads in several pieces can see the count even when the call did not end in plain
    // success. If XALLobRead leaves the amount alone, the caller gets back the limited request:
    // 5000000000 on entry would read 4294967295 afterwards. The value written is therefore at most
    // 4294967295. The copy has to follow the call, since before it amount holds only the request.
    if (byte_amtp) *byte_amtp = amount;
    // Passes the XALLobRead result on unchanged. Narrowing a value adds no code of its own, so a
    // caller cannot tell from the result that its amount, length or offset was limited.
    return rc;
}

// Answers from constants: it needs no environment or handle, calls no XAL function and has no
// result code, so it can be called before any other setup. Each output pointer is optional and
// tested by itself, which lets a caller ask for the major version alone and pass null for the
// rest. The reported client version is 8.0.0.0.0, independent of the server that is connected; the
// version of a server is the business of OCIServerVersion.
OCIAPI void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num,
                             sword *patch_num, sword *port_update_num) {
    // The full name is spelled out because this function is not built from the list and so has no
    // suffix to paste. It shares the NOTICE level of the forwarders, since it is a supported call
    // even though nothing is forwarded.
    LogForwarder("OCIClientVersion");
    // Applications may use the major number to choose which OCI calls they make. Raising it would
    // tell them that newer calls are available, and several of those, such as OCIStmtPrepare2,
    // OCISessionGet and OCIPing, are in the refused list below. Change it only together with what
    // the library supports.
    if (major_version) *major_version = 8;
    // The zeros are stored explicitly instead of leaving the variables alone, because callers
    // commonly pass uninitialised locals. A caller that formats all five numbers then gets
    // 8.0.0.0.0 and not leftover stack contents.
    if (minor_version) *minor_version = 0;
    if (update_num) *update_num = 0;
    if (patch_num) *patch_num = 0;
    if (port_update_num) *port_update_num = 0;
}

// Accepted but not supported: each fails with -1.
#define OCIODB_UNSUPPORTED(X) \
    X(OCIAnyDataAccess) \
    X(OCIAnyDataConvert) \
    X(OCIAnyDataGetType) \
    X(OCIArrayDescriptorFree) \
    X(OCIBindObject) \
    X(OCIBreak) \
    X(OCICacheFlush) \
    X(OCICacheFree) \
    X(OCICacheRefresh) \
    X(OCICacheUnmark) \
    X(OCICacheUnpin) \
    X(OCICollAppend) \
    X(OCICollAssign) \
    X(OCICollAssignElem) \
    X(OCICollGetElem) \
    X(OCICollMax) \
    X(OCICollSize) \
    X(OCICollTrim) \
    X(OCIContextSetValue) \
    X(OCIDOMFree) \
    X(OCIDateFromText) \
    X(OCIDateTimeCheck) \
    X(OCIDateTimeCompare) \
    X(OCIDateTimeGetTimeZoneName) \
    X(OCIDateTimeGetTimeZoneOffset) \
    X(OCIDateToText) \
    X(OCIDefineDynamic) \
    X(OCIDefineObject) \
    X(OCIDirPathAbort) \
    X(OCIDirPathColArrayEntryGet) \
    X(OCIDirPathColArrayRowGet) \
    X(OCIEnvNlsCreate) \
    X(OCIIntervalCheck) \
    X(OCIIntervalCompare) \
    X(OCIIntervalFromNumber) \
    X(OCILdaToSvcCtx) \
    X(OCILobFileClose) \
    X(OCILobFileExists) \
    X(OCILobFileGetName) \
    X(OCILobFileIsOpen) \
    X(OCILobFileOpen) \
    X(OCILobFileSetName) \
    X(OCILobLoadFromFile) \
    X(OCILobWrite2) \
    X(OCINumberCmp) \
    X(OCIObjectCopy) \
    X(OCIObjectExists) \
    X(OCIObjectFlush) \
    X(OCIObjectFree) \
    X(OCIObjectGetAttr) \
    X(OCIObjectGetInd) \
    X(OCIObjectGetObjectRef) \
    X(OCIObjectGetProperty) \
    X(OCIObjectGetTypeRef) \
    X(OCIObjectIsDirty) \
    X(OCIObjectIsLocked) \
    X(OCIObjectLock) \
    X(OCIObjectMarkDelete) \
    X(OCIObjectMarkDeleteByRef) \
    X(OCIObjectMarkUpdate) \
    X(OCIObjectNew) \
    X(OCIObjectPin) \
    X(OCIObjectPinCountReset) \
    X(OCIObjectPinTable) \
    X(OCIObjectRefresh) \
    X(OCIObjectSetAttr) \
    X(OCIObjectUnmark) \
    X(OCIObjectUnmarkByRef) \
    X(OCIObjectUnpin) \
    X(OCIPStreamClose) \
    X(OCIPStreamFromXMLType) \
    X(OCIPStreamRead) \
    X(OCIPasswordChange) \
    X(OCIPing) \
    X(OCIRefAssign) \
    X(OCIRefIsEqual) \
    X(OCIRefIsNull) \
    X(OCIRefToHex) \
    X(OCIReset) \
    X(OCISessionGet) \
    X(OCISessionPoolCreate) \
    X(OCISessionPoolDestroy) \
    X(OCISessionRelease) \
    X(OCIStmtPrepare2) \
    X(OCIStmtRelease) \
    X(OCIStringAllocSize) \
    X(OCIStringAssign) \
    X(OCIStringAssignText) \
    X(OCIStringResize) \
    X(OCIStringSize) \
    X(OCISubscriptionDisable) \
    X(OCISubscriptionEnable) \
    X(OCISubscriptionRegister) \
    X(OCISubscriptionUnRegister) \
    X(OCISvcCtxToLda) \
    X(OCITableDelete) \
    X(OCITableExists) \
    X(OCITableFirst) \
    X(OCITableLast) \
    X(OCITableNext) \
    X(OCITablePrev) \
    X(OCITableSize) \
    X(OCITransForget) \
    X(OCITypeByName) \
    X(OCITypeByRef) \
    X(OCIXMLTypeCreateFromSrc) \
    X(OCIXMLTypeExists) \
    X(OCIXMLTypeExtract) \
    X(OCIXMLTypeGetDOM) \
    X(OCIXMLTypeGetFromDOM) \
    X(OCIXMLTypeGetSchema) \
    X(OCIXMLTypeIsSchemaBased) \
    X(OCIXMLTypeNew) \
    X(OCIXMLTypeTransform) \
    X(OCIXMLTypeValidate) \
    X(obindps) \
    X(obndra) \
    X(obndrn) \
    X(obreak) \
    X(ocan) \
    X(ociepgoe) \
    X(ocof) \
    X(ocon) \
    X(odefinps) \
    X(odessp) \
    X(oermsg) \
    X(oexfet) \
    X(oexn) \
    X(ofen) \
    X(oflng) \
    X(ogetpi) \
    X(ognfd) \
    X(olog) \
    X(onbclr) \
    X(onbset) \
    X(onbtst) \
    X(oopt) \
    X(orol) \
    X(osetpi)

// Takes the whole function name and not a suffix, because the list mixes OCI-prefixed names with
// older ones such as ocan and olog that have no common prefix. The parameter list is a bare
// ellipsis, so one body serves functions of quite different signatures, and C++ accepts it without
// a named parameter. That also leaves the body without the named parameter that va_start
// traditionally starts from, which fits a function that looks at none of its arguments. The value
// -1 is the one OCI defines as OCI_ERROR.
#define OCIODB_REFUSE(name)        \
    OCIAPI sword name(...) {       \
        LogUnsupported(#name);     \
        return -1;                 \
    }
// Defines the refused functions, one for each name. They exist so that a program which links
// against these symbols, or looks them up by name, finds them and gets a failure only if it calls
// one. To support a function later, take its name out of this list and give it a row in the
// forwarder list or a body of its own; leaving it in both places would declare one name with two
// different signatures. Because no error is recorded, the ERROR log line is the place to look when
// a call returns -1.
OCIODB_UNSUPPORTED(OCIODB_REFUSE)
#undef OCIODB_REFUSE

// The three whose result is a pointer or a size answer the all-ones value;
// the three without a result return nothing.
OCIAPI text *OCIStringPtr(...) {
    // Written by hand because the list macro fixes the result type to sword and the value to -1,
    // while this function has to return a pointer. The log call is the same, so it shows up in the
    // log like any other refused function.
    LogUnsupported("OCIStringPtr");
    // Builds the pointer from the largest uintptr_t, which has every bit set and so equals -1
    // converted to a pointer: 0xFFFFFFFFFFFFFFFF on a 64-bit build. Starting from uintptr_t gives
    // the right width on 32-bit builds too. The value is a marker and not an address, so it must
    // not be dereferenced. It is also not null, so a test for null does not recognise the refusal;
    // compare with the all-ones value instead.
    return reinterpret_cast<text *>(std::numeric_limits<std::uintptr_t>::max());
}

// The untyped counterpart of OCIStringPtr: it is refused in the same way and differs only in
// returning void *. It stands apart from the -1 functions because their sword result is narrower
// than a pointer on 64-bit platforms, and a caller expecting a pointer could not rely on the upper
// half of what it received.
OCIAPI void *ociepacm(...) {
    // Logged before the marker is returned, and the only side effect of the call. The literal has
    // to be kept equal to the function name by hand here, as no macro derives it.
    LogUnsupported("ociepacm");
    // The same all-ones marker as OCIStringPtr returns, so a caller can use one comparison for
    // both. The reinterpret_cast is required because C++ has no implicit conversion from an
    // integer to a pointer.
    return reinterpret_cast<void *>(std::numeric_limits<std::uintptr_t>::max());
}

// Refused like its neighbours, but with an unsigned result, so failure cannot be shown as a
// negative number. The marker has to be a size that no real object reaches, which is why the
// largest value is used and not 0, since 0 could pass for a valid empty answer.
OCIAPI size_t ociepmsg(...) {
    // As in the other hand-written functions, the name is typed out twice, in the signature and in
    // this literal; rename both together so that the log keeps naming the function that was
    // called.
    LogUnsupported("ociepmsg");
    // The largest size_t equals -1 converted to size_t, the usual all-ones failure value:
    // 18446744073709551615 where size_t has 64 bits. A caller must compare with it before using
    // the result as a length, because adding even 1 to it wraps around to 0.
    return std::numeric_limits<size_t>::max();
}

// With no result to return, the refusal can be seen only in the log. The ref passed in is left
// exactly as it was, so code that calls this and then inspects the ref finds its earlier contents.
// The void result keeps it out of the list above, whose macro returns a sword.
OCIAPI void OCIRefClear(...) { LogUnsupported("OCIRefClear"); }

// Fills in none of the structures or lengths a caller hands over, so variables meant as outputs
// keep the values they had before the call. A caller should set them beforehand if it reads them
// afterwards, since nothing in the call itself reports that it was refused.
OCIAPI void sqllda(...) { LogUnsupported("sqllda"); }

// Behaves as sqllda does, under its own name in the log, so the two can be told apart there. Both
// stay separate functions instead of one calling the other, which gives each call exactly one
// entry line.
OCIAPI void sqlld2(...) { LogUnsupported("sqlld2"); }
