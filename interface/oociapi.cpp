// OCI-named entry points: each logs its entry on the engine log and returns
// the result of the XAL function with the same suffix, called with the same
// arguments.
#include "ociodb.h"
#include "connection/misc.h"

namespace {

void LogForwarder(const char *name) { MYLOG(NOTICE, "oociapi-%s: entering...\n", name); }

}  // namespace

OCIAPI sword OCIEnvCreate(OCIEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp,
                          XALReallocFn ralocfp, XALFreeFn mfreefp, size_t xtramemsz,
                          void **usrmempp) {
    LogForwarder("OCIEnvCreate");
    return XALEnvCreate(envhpp, mode, ctxp, malocfp, ralocfp, mfreefp, xtramemsz, usrmempp);
}

OCIAPI sword OCIEnvInit(OCIEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp) {
    LogForwarder("OCIEnvInit");
    return XALEnvInit(envhpp, mode, xtramemsz, usrmempp);
}

OCIAPI sword OCIInitialize(ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,
                           XALFreeFn mfreefp) {
    LogForwarder("OCIInitialize");
    return XALInitialize(mode, ctxp, malocfp, ralocfp, mfreefp);
}

OCIAPI sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp) {
    LogForwarder("OCIHandleAlloc");
    return XALHandleAlloc(parenth, hndlpp, type, xtramem_sz, usrmempp);
}

OCIAPI sword OCIHandleFree(void *hndlp, ub4 type) {
    LogForwarder("OCIHandleFree");
    return XALHandleFree(hndlp, type);
}

OCIAPI sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type,
                                size_t xtramem_sz, void **usrmempp) {
    LogForwarder("OCIDescriptorAlloc");
    return XALDescriptorAlloc(parenth, descpp, type, xtramem_sz, usrmempp);
}

OCIAPI sword OCIDescriptorFree(void *descp, ub4 type) {
    LogForwarder("OCIDescriptorFree");
    return XALDescriptorFree(descp, type);
}

OCIAPI sword OCIErrorGet(void *hndlp, ub4 recordno, text *sqlstate, sb4 *errcodep, text *bufp,
                         ub4 bufsiz, ub4 type) {
    LogForwarder("OCIErrorGet");
    return XALErrorGet(hndlp, recordno, sqlstate, errcodep, bufp, bufsiz, type);
}

OCIAPI sword OCIRowidToChar(OCIRowid *rowidDesc, text *outbfp, ub2 *outbflp, OCIError *errhp) {
    LogForwarder("OCIRowidToChar");
    return XALRowidToChar(rowidDesc, outbfp, outbflp, errhp);
}

OCIAPI sword OCILogon(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const text *username,
                      ub4 uname_len, const text *password, ub4 passwd_len, const text *dbname,
                      ub4 dbname_len) {
    LogForwarder("OCILogon");
    return XALLogon(envhp, errhp, svchp, username, uname_len, password, passwd_len, dbname,
                    dbname_len);
}

OCIAPI sword OCILogoff(OCISvcCtx *svchp, OCIError *errhp) {
    LogForwarder("OCILogoff");
    return XALLogoff(svchp, errhp);
}

OCIAPI sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const text *dblink,
                             sb4 dblink_len, ub4 mode) {
    LogForwarder("OCIServerAttach");
    return XALServerAttach(srvhp, errhp, dblink, dblink_len, mode);
}

OCIAPI sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode) {
    LogForwarder("OCIServerDetach");
    return XALServerDetach(srvhp, errhp, mode);
}

OCIAPI sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt,
                             ub4 mode) {
    LogForwarder("OCISessionBegin");
    return XALSessionBegin(svchp, errhp, usrhp, credt, mode);
}

OCIAPI sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode) {
    LogForwarder("OCISessionEnd");
    return XALSessionEnd(svchp, errhp, usrhp, mode);
}

OCIAPI sword OCIServerVersion(void *hndlp, OCIError *errhp, text *bufp, ub4 bufsz,
                              ub1 hndltype) {
    LogForwarder("OCIServerVersion");
    return XALServerVersion(hndlp, errhp, bufp, bufsz, hndltype);
}

OCIAPI sword OCICloseSvcSocket(OCISvcCtx *svchp) {
    LogForwarder("OCICloseSvcSocket");
    return XALCloseSvcSocket(svchp);
}

OCIAPI sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnm_len,
                            ub1 objptr_typ, ub1 info_level, ub1 objtyp, OCIDescribe *dschp) {
    LogForwarder("OCIDescribeAny");
    return XALDescribeAny(svchp, errhp, objptr, objnm_len, objptr_typ, info_level, objtyp, dschp);
}

OCIAPI sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        OCIError *errhp) {
    LogForwarder("OCIAttrSet");
    return XALAttrSet(trgthndlp, trghndltyp, attributep, size, attrtype, errhp);
}

OCIAPI sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                        ub4 attrtype, OCIError *errhp) {
    LogForwarder("OCIAttrGet");
    return XALAttrGet(trgthndlp, trghndltyp, attributep, sizep, attrtype, errhp);
}

OCIAPI sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos) {
    LogForwarder("OCIParamGet");
    return XALParamGet(hndlp, htype, errhp, parmdpp, pos);
}

OCIAPI sword OCIDirPathPrepare(OCIDirPathCtx *dpctx, OCISvcCtx *svchp, OCIError *errhp) {
    LogForwarder("OCIDirPathPrepare");
    return XALDirPathPrepare(dpctx, svchp, errhp);
}

OCIAPI sword OCIDirPathColArrayEntrySet(OCIDirPathColArray *dpca, OCIError *errhp, ub4 rownum, ub2 colIdx,
                                        ub1 *cvalp, ub4 clen, ub1 cflg) {
    LogForwarder("OCIDirPathColArrayEntrySet");
    return XALDirPathColArrayEntrySet(dpca, errhp, rownum, colIdx, cvalp, clen, cflg);
}

OCIAPI sword OCIDirPathColArrayToStream(OCIDirPathColArray *dpca, OCIDirPathCtx *dpctx, OCIDirPathStream *dpstr,
                                        OCIError *errhp, ub4 rowcnt, ub4 rowoff) {
    LogForwarder("OCIDirPathColArrayToStream");
    return XALDirPathColArrayToStream(dpca, dpctx, dpstr, errhp, rowcnt, rowoff);
}

OCIAPI sword OCIDirPathLoadStream(OCIDirPathCtx *dpctx, OCIDirPathStream *dpstr, OCIError *errhp) {
    LogForwarder("OCIDirPathLoadStream");
    return XALDirPathLoadStream(dpctx, dpstr, errhp);
}

OCIAPI sword OCIDirPathColArrayReset(OCIDirPathColArray *dpca, OCIError *errhp) {
    LogForwarder("OCIDirPathColArrayReset");
    return XALDirPathColArrayReset(dpca, errhp);
}

OCIAPI sword OCIDirPathStreamReset(OCIDirPathStream *dpstr, OCIError *errhp) {
    LogForwarder("OCIDirPathStreamReset");
    return XALDirPathStreamReset(dpstr, errhp);
}

OCIAPI sword OCIDirPathFinish(OCIDirPathCtx *dpctx, OCIError *errhp) {
    LogForwarder("OCIDirPathFinish");
    return XALDirPathFinish(dpctx, errhp);
}

OCIAPI sword OCIDirPathDataSave(OCIDirPathCtx *dpctx, OCIError *errhp, ub4 action) {
    LogForwarder("OCIDirPathDataSave");
    return XALDirPathDataSave(dpctx, errhp, action);
}

OCIAPI sword OCIDirPathFlushRow(OCIDirPathCtx *dpctx, OCIError *errhp) {
    LogForwarder("OCIDirPathFlushRow");
    return XALDirPathFlushRow(dpctx, errhp);
}
