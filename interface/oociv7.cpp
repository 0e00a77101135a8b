// Version-7 calls on the application's logon and cursor data areas. Each
// area carries a handle set of ours on rcsp; each call makes one call of the
// call interface on it, keeps that call's result in the area's rc and returns
// it as an unsigned 16-bit value.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "connection/misc.h"
#include "interface/oxal_int.h"
#include "interface/oxal_text.h"
#include "ociodb.h"

namespace {

// The result of a call on an area that is missing or not open.
constexpr sword kNotOpen = XAL_INVALID_HANDLE;
// The database a user text without '@' logs on to.
constexpr char kDefaultDatabase[] = "OmbrixDB";
// A call made out of order on an area.
constexpr int kErrSequence = 65001;
// A position no column or placeholder has, and an argument out of range.
constexpr int kErrNotInSelectList = 1007;
constexpr int kErrArgument = 21560;
constexpr char kAlreadyLoggedOn[] = "The logon area is logged on already: ologof ends its session before another logon";

// The refusal of a call on an area, as oerhms reads it next: one record on
// the area's error handle.
OMBRIX_PRINTF_FORMAT(3, 4) sword Refuse(XALError *errhp, int code, const char *fmt, ...) {
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    XAL_SetError(errhp, code, text, "00000");
    return XAL_ERROR;
}

sword Enter(const char *name) {
    QLOG(DEBUG2, "%s: entering...\n", name);
    return 0;
}

// Stores rc in the area (when there is one), logs it and gives it back as the
// 16-bit value the caller sees.
sword Leave(const char *name, cda_def *area, sword rc) {
    const ub2 v = static_cast<ub2>(rc);
    if (area) area->rc = v;
    QLOG(DEBUG2, "%s: returning %d...\n", name, static_cast<int>(v));
    return v;
}

// A text of the application given with a length: a positive length counts
// bytes (NULs may only end and pad them, see TextHolds), any other length
// means the text ends at its NUL.
std::string TextArg(const text *t, sword len) {
    if (!t) return std::string();
    const char *s = reinterpret_cast<const char *>(t);
    return len > 0 ? std::string(s, strnlen(s, static_cast<size_t>(len))) : std::string(s);
}

// False when the counted bytes of such a text hold more after a NUL.
bool TextHolds(const text *t, sword len) {
    return !t || len <= 0 || XAL_TextLengthHolds(t, static_cast<size_t>(len));
}

void Wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    s.clear();
}

// The handle set behind an area, as the library makes it: the handles the
// application sees on rcsp, then the error handle the area's own calls
// record on. A cursor shares its logon area's error handle, which oerhms on
// the logon area reads; cursors of one logon area used each on a thread of
// its own, and the logon area itself on another, would write that handle at
// once. So each area's calls record on their own handle, and a failure's
// records are copied onto the shared one under g_shared.
struct AreaSet {
    XALHandle pub;
    XALError *own;
};

// Held only while records are copied onto, or read from, a logon area's
// error handle.
std::mutex g_shared;

// The handle sets this library has made and not yet freed, and the kind of
// area each was made for. An area is the application's memory, which nothing
// asks it to zero (C programs declare areas on the stack): rcsp is followed
// only when it names one of these sets, never before.
enum class AreaKind { Logon, Cursor };
std::mutex g_sets_lock;
std::unordered_map<uintptr_t, AreaKind> g_sets;

// The area's handle set when it is one of ours, made for this kind of area;
// else null, and nothing behind rcsp has been read.
XALHandle *SetOf(const cda_def *area, AreaKind kind) {
    if (!area) return nullptr;
    uintptr_t bits = 0;
    memcpy(&bits, &area->rcsp, sizeof bits);
    std::lock_guard<std::mutex> lock(g_sets_lock);
    const auto it = g_sets.find(bits);
    return it != g_sets.end() && it->second == kind ? reinterpret_cast<XALHandle *>(bits) : nullptr;
}

// A new, zeroed handle set on the area, which is initialised first: nothing
// it held is kept. Null when memory runs out (the area is left as it was).
XALHandle *NewSet(cda_def *area, AreaKind kind) {
    auto *set = static_cast<AreaSet *>(calloc(1, sizeof(AreaSet)));
    if (!set) return nullptr;
    XALHandle *h = &set->pub;
    try {
        std::lock_guard<std::mutex> lock(g_sets_lock);
        g_sets.emplace(reinterpret_cast<uintptr_t>(h), kind);
    } catch (...) {
        free(set);
        return nullptr;
    }
    memset(area, 0, sizeof *area);
    area->rcsp = h;
    return h;
}

XALError *&OwnErrors(XALHandle *h) { return reinterpret_cast<AreaSet *>(h)->own; }

// Frees the area's handle set and the error handle of its own; its rcsp
// becomes null.
void DropSet(cda_def *area, XALHandle *h) {
    {
        std::lock_guard<std::mutex> lock(g_sets_lock);
        g_sets.erase(reinterpret_cast<uintptr_t>(h));
    }
    if (OwnErrors(h)) XALHandleFree(OwnErrors(h), XAL_HTYPE_ERROR);
    free(reinterpret_cast<AreaSet *>(h));
    area->rcsp = nullptr;
}

// The result of a call on the area of h, whose failure is copied from the
// area's own error handle onto the shared one.
sword Shared(XALHandle *h, sword rc) {
    if (rc != XAL_ERROR) return rc;
    std::lock_guard<std::mutex> hold(g_shared);
    if (XALHandleIsLive(h->errhp, XAL_HTYPE_ERROR)) XAL_CopyErrors(h->errhp, OwnErrors(h));
    return rc;
}

// The handle set of a cursor area that is open, on a logon area still
// logged on (whose error handle it shares).
XALHandle *OpenCursor(cda_def *cursor) {
    XALHandle *h = SetOf(cursor, AreaKind::Cursor);
    return h && h->stmtp && OwnErrors(h) && XALHandleIsLive(h->errhp, XAL_HTYPE_ERROR) ? h : nullptr;
}

// The handle set of a logon area that is logged on.
XALHandle *LoggedOn(cda_def *lda) {
    XALHandle *h = SetOf(lda, AreaKind::Logon);
    return h && h->svchp && h->errhp && h->envhp ? h : nullptr;
}

// Reads one attribute of a column description into a 16-bit scratch value.
ub2 ParamValue(XALParam *param, ub4 attr, XALError *errhp, ub2 start = 0) {
    ub2 v = start;
    XALAttrGet(param, XAL_DTYPE_PARAM, &v, nullptr, attr, errhp);
    return v;
}

}  // namespace

OCIAPI sword orlon(Lda_Def *lda, ub1 *hda, text *uid, sword uidl, text *pswd, sword pswdl, sword audit) {
    static const char kName[] = "orlon";
    Enter(kName);
    if (!lda) return Leave(kName, nullptr, kNotOpen);
    // An area this library has no set on is a new one, whatever it holds.
    XALHandle *h = SetOf(lda, AreaKind::Logon);
    if (!h && !(h = NewSet(lda, AreaKind::Logon))) return Leave(kName, lda, XAL_ERROR);
    // Logged on already: a second session would leave the first one behind.
    // The refusal is what oerhms reports next, not an earlier call's error.
    if (h->svchp) {
        if (h->errhp) {
            // Its cursors may be failing on other threads meanwhile.
            std::lock_guard<std::mutex> hold(g_shared);
            InternalClearError(h->errhp);
            InternalSetError(h->errhp, XAL_ERRSRC_NONE, nullptr, kErrSequence, kAlreadyLoggedOn, "HY010");
        }
        return Leave(kName, lda, XAL_ERROR);
    }
    sword rc;
    if (!h->envhp && (rc = XALEnvInit(&h->envhp, 0, 0, nullptr)) != XAL_SUCCESS) return Leave(kName, lda, rc);
    if (!h->errhp &&
        (rc = XALHandleAlloc(h->envhp, reinterpret_cast<void **>(&h->errhp), XAL_HTYPE_ERROR, 0, nullptr)) !=
            XAL_SUCCESS)
        return Leave(kName, lda, rc);

    if (!TextHolds(uid, uidl)) {
        XAL_RecordTextCut(h->errhp, "user text");
        return Leave(kName, lda, XAL_ERROR);
    }
    if (!TextHolds(pswd, pswdl)) {
        XAL_RecordTextCut(h->errhp, "password");
        return Leave(kName, lda, XAL_ERROR);
    }
    // user@database, split on a copy: the application's text stays as it is.
    std::string user = TextArg(uid, uidl);
    std::string database = kDefaultDatabase;
    const size_t at = user.find('@');
    if (at != std::string::npos) {
        database = user.substr(at + 1);
        user.resize(at);
    }
    std::string password = TextArg(pswd, pswdl);
    rc = XALLogon(h->envhp, h->errhp, &h->svchp, uid ? reinterpret_cast<const XalText *>(user.c_str()) : nullptr,
                  static_cast<ub4>(user.size()),
                  pswd ? reinterpret_cast<const XalText *>(password.c_str()) : nullptr,
                  static_cast<ub4>(password.size()), reinterpret_cast<const XalText *>(database.c_str()),
                  0xFFFFFFFFu);
    Wipe(password);
    if (rc != XAL_SUCCESS) h->svchp = nullptr;
    return Leave(kName, lda, rc);
}

OCIAPI sword ologof(Lda_Def *lda) {
    static const char kName[] = "ologof";
    Enter(kName);
    if (!lda) return Leave(kName, nullptr, kNotOpen);
    XALHandle *h = SetOf(lda, AreaKind::Logon);
    if (!h) return Leave(kName, lda, kNotOpen);
    sword rc = XAL_SUCCESS;
    // Each handle is forgotten once it is freed, so a call after a failure
    // goes on where this one stopped.
    if (h->svchp) {
        if ((rc = XALHandleFree(h->svchp, XAL_HTYPE_SVCCTX)) != XAL_SUCCESS) return Leave(kName, lda, rc);
        h->svchp = nullptr;
    }
    if (OwnErrors(h)) {
        if ((rc = XALHandleFree(OwnErrors(h), XAL_HTYPE_ERROR)) != XAL_SUCCESS) return Leave(kName, lda, rc);
        OwnErrors(h) = nullptr;
    }
    if (h->errhp) {
        if ((rc = XALHandleFree(h->errhp, XAL_HTYPE_ERROR)) != XAL_SUCCESS) return Leave(kName, lda, rc);
        h->errhp = nullptr;
    }
    if (h->envhp) {
        if ((rc = XALHandleFree(h->envhp, XAL_HTYPE_ENV)) != XAL_SUCCESS) return Leave(kName, lda, rc);
        h->envhp = nullptr;
    }
    DropSet(lda, h);
    return Leave(kName, lda, rc);
}

OCIAPI sword oopen(Cda_Def *cursor, Lda_Def *lda, text *dbn, sword dbnl, sword arsize, text *uid, sword uidl) {
    static const char kName[] = "oopen";
    Enter(kName);
    if (!cursor) return Leave(kName, nullptr, kNotOpen);
    const XALHandle *logon = LoggedOn(lda);
    if (!logon) return Leave(kName, cursor, kNotOpen);
    // An area this library has no set on is a new one, whatever it holds.
    XALHandle *h = SetOf(cursor, AreaKind::Cursor);
    if (!h && !(h = NewSet(cursor, AreaKind::Cursor))) {
        std::lock_guard<std::mutex> hold(g_shared);
        XAL_ReportNoMemory(logon->errhp);
        return Leave(kName, cursor, XAL_ERROR);
    }
    // Opened again: the statement and error handle it had go first.
    if (h->stmtp) {
        XALHandleFree(h->stmtp, XAL_HTYPE_STMT);
        h->stmtp = nullptr;
    }
    XALError *&own = OwnErrors(h);
    if (own) {
        XALHandleFree(own, XAL_HTYPE_ERROR);
        own = nullptr;
    }
    h->envhp = logon->envhp;
    h->errhp = logon->errhp;
    h->svchp = logon->svchp;
    const char *what = "error handle";
    sword rc = XALHandleAlloc(h->envhp, reinterpret_cast<void **>(&own), XAL_HTYPE_ERROR, 0, nullptr);
    if (rc != XAL_SUCCESS) {
        own = nullptr;
    } else {
        // The cursor's statement is the logon area's session's, whichever
        // context another call made last under its environment.
        what = "statement";
        rc = XAL_AllocInContext(h->envhp, h->svchp, reinterpret_cast<void **>(&h->stmtp), XAL_HTYPE_STMT);
        if (rc != XAL_SUCCESS) h->stmtp = nullptr;
    }
    if (rc == XAL_ERROR) {
        char text[64];
        snprintf(text, sizeof text, "The cursor's %s could not be allocated", what);
        std::lock_guard<std::mutex> hold(g_shared);
        XAL_SetError(h->errhp, kErrSequence, text, "00000");
    }
    return Leave(kName, cursor, rc);
}

OCIAPI sword oclose(Cda_Def *cursor) {
    static const char kName[] = "oclose";
    Enter(kName);
    if (!cursor) return Leave(kName, nullptr, kNotOpen);
    XALHandle *h = SetOf(cursor, AreaKind::Cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    const sword rc = h->stmtp ? XALHandleFree(h->stmtp, XAL_HTYPE_STMT) : kNotOpen;
    DropSet(cursor, h);
    return Leave(kName, cursor, rc);
}

OCIAPI sword oparse(Cda_Def *cursor, text *sqlstm, sb4 sqllen, sword defflg, ub4 lngflg) {
    static const char kName[] = "oparse";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    // A length of -1 (or any negative one) means the text ends at its NUL.
    const ub4 len = sqlstm && sqllen < 0 ? static_cast<ub4>(strlen(reinterpret_cast<const char *>(sqlstm)))
                                         : static_cast<ub4>(sqllen < 0 ? 0 : sqllen);
    return Leave(kName, cursor, Shared(h, XALStmtPrepare(h->stmtp, OwnErrors(h), sqlstm, len, 0, 0)));
}

OCIAPI sword oexec(Cda_Def *cursor) {
    static const char kName[] = "oexec";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    return Leave(kName, cursor,
                 Shared(h, XALStmtExecute(h->svchp, h->stmtp, OwnErrors(h), 0, 0, nullptr, nullptr, 0)));
}

OCIAPI sword ofetch(Cda_Def *cursor) {
    static const char kName[] = "ofetch";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    return Leave(kName, cursor, Shared(h, XALStmtFetch(h->stmtp, OwnErrors(h), 1, XAL_FETCH_NEXT, 0)));
}

OCIAPI sword odefin(Cda_Def *cursor, sword pos, ub1 *buf, sword bufl, sword ftype, sword scale, sb2 *indp,
                    text *fmt, sword fmtl, sword fmtt, ub2 *rlen, ub2 *rcode) {
    static const char kName[] = "odefin";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    // A position or type that does not fit the call's arguments is refused,
    // never wrapped into another one.
    XALError *errhp = OwnErrors(h);
    if (pos < 0)
        return Leave(kName, cursor,
                     Shared(h, Refuse(errhp, kErrNotInSelectList, "variable not in select list: position %d", pos)));
    if (ftype < 0 || ftype > 0xFFFF)
        return Leave(kName, cursor,
                     Shared(h, Refuse(errhp, kErrArgument, "The external type %d is no data type code", ftype)));
    XALDefine *define = nullptr;
    return Leave(kName, cursor,
                 Shared(h, XALDefineByPos(h->stmtp, &define, errhp, static_cast<ub4>(pos), buf, bufl,
                                          static_cast<ub2>(ftype), indp, rlen, rcode, 0)));
}

OCIAPI sword obndrv(Cda_Def *cursor, text *sqlvar, sword sqlvl, ub1 *progv, sword progvl, sword ftype,
                    sword scale, sb2 *indp, text *fmt, sword fmtl, sword fmtt) {
    static const char kName[] = "obndrv";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    XALError *errhp = OwnErrors(h);
    if (ftype < 0 || ftype > 0xFFFF)
        return Leave(kName, cursor,
                     Shared(h, Refuse(errhp, kErrArgument, "The external type %d is no data type code", ftype)));
    const sb4 namelen = sqlvar && sqlvl < 0 ? static_cast<sb4>(strlen(reinterpret_cast<const char *>(sqlvar)))
                                            : sqlvl;
    XALBind *bind = nullptr;
    return Leave(kName, cursor,
                 Shared(h, XALBindByName(h->stmtp, &bind, errhp, sqlvar, namelen, progv, progvl,
                                         static_cast<ub2>(ftype), indp, nullptr, nullptr, 0, nullptr, 0)));
}

OCIAPI sword odescr(Cda_Def *cursor, sword pos, sb4 *dbsize, sb2 *dbtype, sb1 *cbuf, sb4 *cbufl, sb4 *dsize,
                    sb2 *prec, sb2 *scale, sb2 *nullok) {
    static const char kName[] = "odescr";
    Enter(kName);
    XALHandle *h = OpenCursor(cursor);
    if (!h) return Leave(kName, cursor, kNotOpen);
    XALError *errhp = OwnErrors(h);
    if (pos < 0)
        return Leave(kName, cursor,
                     Shared(h, Refuse(errhp, kErrNotInSelectList, "variable not in select list: position %d", pos)));
    void *p = nullptr;
    const sword rc = XALParamGet(h->stmtp, XAL_HTYPE_STMT, errhp, &p, static_cast<ub4>(pos));
    if (rc != XAL_SUCCESS) return Leave(kName, cursor, Shared(h, rc));
    auto *param = static_cast<XALParam *>(p);

    const ub2 size = ParamValue(param, XAL_ATTR_DATA_SIZE, errhp);
    sb4 gotSize = 0, gotDsize = 0, gotLen = 0;
    sb2 gotType = 0, gotPrec = 0, gotScale = 0, gotNull = 0;
    const char *name = "";
    if (dbsize) *dbsize = gotSize = size;
    if (dbtype) *dbtype = gotType = static_cast<sb2>(ParamValue(param, XAL_ATTR_DATA_TYPE, errhp));
    if (cbuf) {
        const char *n = nullptr;
        XALAttrGet(param, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NAME, errhp);
        if (n) name = n;
        const size_t len = strlen(name);
        // cbuf holds *cbufl bytes; without that length nothing is copied.
        const size_t room = cbufl && *cbufl > 0 ? static_cast<size_t>(*cbufl) : 0;
        const size_t copied = len < room ? len : room;
        memcpy(cbuf, name, copied);
        if (copied < room) cbuf[copied] = 0;
        if (cbufl) *cbufl = gotLen = static_cast<sb4>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
    }
    // The call interface keeps no display size: a column's display size is
    // taken as its data size.
    if (dsize) *dsize = gotDsize = ParamValue(param, 3, errhp, size);
    if (prec) *prec = gotPrec = static_cast<sb2>(ParamValue(param, XAL_ATTR_PRECISION, errhp) & 0xFF);
    if (scale) *scale = gotScale = static_cast<sb2>(ParamValue(param, XAL_ATTR_SCALE, errhp) & 0xFF);
    if (nullok) *nullok = gotNull = static_cast<sb2>(ParamValue(param, XAL_ATTR_IS_NULL, errhp) & 0xFF);
    const sword out = Leave(kName, cursor, rc);
    QLOG(DEBUG2, "%s:  %d,%d,%s,%d,%d,%d,%d,%d...\n", kName, gotSize, gotType, name, gotLen, gotDsize, gotPrec,
         gotScale, gotNull);
    return out;
}

OCIAPI sword ocom(Lda_Def *lda) {
    static const char kName[] = "ocom";
    Enter(kName);
    XALHandle *h = LoggedOn(lda);
    if (!h) return Leave(kName, lda, kNotOpen);
    // The logon area's own calls record apart too: its cursors' failures
    // are copied onto its error handle from other threads meanwhile.
    XALError *&own = OwnErrors(h);
    if (!own && XALHandleAlloc(h->envhp, reinterpret_cast<void **>(&own), XAL_HTYPE_ERROR, 0, nullptr) != XAL_SUCCESS) {
        own = nullptr;
        std::lock_guard<std::mutex> hold(g_shared);
        XAL_ReportNoMemory(h->errhp);
        return Leave(kName, lda, XAL_ERROR);
    }
    return Leave(kName, lda, Shared(h, XALTransCommit(h->svchp, own, 0)));
}

OCIAPI sword oerhms(Lda_Def *lda, sb2 rcode, text *buf, sword bufsiz) {
    static const char kName[] = "oerhms";
    Enter(kName);
    if (buf && bufsiz > 0) buf[0] = 0;
    // A logon area or a cursor area.
    XALHandle *h = SetOf(lda, AreaKind::Logon);
    if (!h) h = SetOf(lda, AreaKind::Cursor);
    if (!h || !h->errhp) return Leave(kName, lda, kNotOpen);
    sb4 code = 0;
    const ub4 size = buf && bufsiz > 0 ? static_cast<ub4>(bufsiz) : 0;
    // A cursor area gives its own last failure, whatever another thread's
    // cursor of the same logon area did since; a logon area the last
    // failure of any of its areas.
    if (h->stmtp && OwnErrors(h))
        return Leave(kName, lda, XALErrorGet(OwnErrors(h), 1, nullptr, &code, buf, size, XAL_HTYPE_ERROR));
    std::lock_guard<std::mutex> hold(g_shared);
    return Leave(kName, lda, XALErrorGet(h->errhp, 1, nullptr, &code, buf, size, XAL_HTYPE_ERROR));
}

OCIAPI sword opinit(ub4 mode) {
    MYLOG(ERROR, "oociapi-%s: entering...\n", "opinit");
    return XALInitialize(mode, nullptr, nullptr, nullptr, nullptr);
}
