// Statement handle records: staging buffers of binds and defines, the
// per-statement lists of FOR UPDATE rows and LOB locators, and the release
// of everything a statement's prepare, binds, defines and fetches made.
#include <cstdlib>
#include <cstring>

#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "interface/oxal_lobbind.h"

namespace {

// Works for bind and define buffers alike, since both have these seven member pointers. A member
// that was never allocated is null in a calloc'd buffer, and free ignores it. The record goes last
// because the members are read through it.
template <class Buffer>
void FreeStaging(Buffer *b) {
    free(b->ind);
    free(b->d);
    free(b->t);
    free(b->ts);
    free(b->intv);
    free(b->loid);
    free(b->buf);
    free(b);
}

}  // namespace

// Keeps a buffer the bind already has, contents included, so a repeated call is harmless. A null
// bind also counts as success; -1 means only that calloc failed.
int AllocBindBuffer(XALBind *bind) {
    if (!bind || bind->pBuffer) return 0;
    bind->pBuffer = static_cast<XALBindBuffer *>(calloc(1, sizeof(XALBindBuffer)));
    return bind->pBuffer ? 0 : -1;
}

// Unlike the bind version, drops the old buffer first, so each call leaves a zeroed one. If calloc
// fails, pBuffer is null and the earlier staging is already gone.
int AllocDefineBuffer(XALDefine *define) {
    if (!define) return 0;
    FreeDefineBuffer(define);
    define->pBuffer = static_cast<XALDefineBuffer *>(calloc(1, sizeof(XALDefineBuffer)));
    return define->pBuffer ? 0 : -1;
}

void FreeBindBuffer(XALBind *bind) {
    if (!bind || !bind->pBuffer) return;
    FreeStaging(bind->pBuffer);
    bind->pBuffer = nullptr;
}

void FreeDefineBuffer(XALDefine *define) {
    if (!define || !define->pBuffer) return;
    FreeStaging(define->pBuffer);
    define->pBuffer = nullptr;
}

// The head comes by value, so the caller must clear its own pointer afterwards, as
// XAL_StmtReleasePrepared does with ph_head.
void CleanPlaceHolderList(BindPlaceHolderListNode *head) {
    while (head) {
        BindPlaceHolderListNode *next = head->next;
        free(head->phname);
        free(head);
        head = next;
    }
}

void destroyCtidXminList(CtidXminList *list) {
    if (!list) return;
    for (CtidXminListNode *n = list->head; n;) {
        CtidXminListNode *next = n->next;
        free(n->ctid);
        free(n->xmin);
        free(n->tableoid);
        free(n);
        n = next;
    }
    // The list record itself is not freed, as it may be embedded in the statement; emptied like
    // this, it can be filled or destroyed again.
    list->head = list->tail = nullptr;
    list->count = 0;
}

void destroyLobLocatorPtrList(LobLocatorPtrList *list) {
    if (!list) return;
    // Held over the whole walk, because locators and their list nodes are shared with other
    // statements' fetches; the nodes may change hands under this lock.
    XALLockGuard link(XAL_LobLinkLock());
    for (LobLocatorPtrListNode *n = list->head; n;) {
        LobLocatorPtrListNode *next = n->next;
        // The locator is the application's: it only forgets this statement,
        // and with it the row its writes were stored into.
        if (XALLobLocator *lob = n->pLob) {
            XAL_LobSetRowLost(lob, true);
            lob->pCtidXminListNode = nullptr;
            lob->col_relid = 0;
            lob->col_attnum = 0;
            free(lob->column_name);
            lob->column_name = nullptr;
            XAL_LobSetStatement(lob, nullptr);
        }
        free(n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

void XAL_StmtReleaseDefines(XALStmt *st) {
    if (!st->pDefine) return;
    for (int i = 0; i < st->cDefines; i++) {
        XALDefine *d = st->pDefine[i];
        // Only an entry marked as a define handle is unregistered, and that must come before its
        // memory is freed. Entries fresh from XAL_StmtEnsureDefines are merely zeroed.
        if (d->head.handle_type == XAL_HTYPE_DEFINE) XALUnregisterHandle(d);
        FreeDefineBuffer(d);
        free(d);
    }
    free(st->pDefine);
    st->pDefine = nullptr;
    st->cDefines = 0;
}

// Grows the table to at least n entries and never shrinks it: with cDefines at 2 and n at 5,
// entries 2 to 4 are made. Returns -1 above XAL_MAX_DEFINES or when memory runs out.
int XAL_StmtEnsureDefines(XALStmt *st, int n) {
    if (n <= st->cDefines) return 0;
    if (n > XAL_MAX_DEFINES) return -1;
    // Only the table of entries grows: the entries the application holds
    // stay where they are.
    auto **slots = static_cast<XALDefine **>(realloc(st->pDefine, static_cast<size_t>(n) * sizeof(XALDefine *)));
    if (!slots) return -1;
    // Stored at once, since realloc may have freed the old table. If an entry below cannot be
    // allocated, the new ones are freed and cDefines keeps its old value, so the larger table's
    // tail is never read.
    st->pDefine = slots;
    for (int i = st->cDefines; i < n; i++) {
        slots[i] = static_cast<XALDefine *>(calloc(1, sizeof(XALDefine)));
        if (slots[i]) continue;
        while (i-- > st->cDefines) free(slots[i]);
        return -1;
    }
    st->cDefines = n;
    return 0;
}

// Binds sit in one array, not behind separate pointers like the defines, so each is unregistered
// and emptied in place and the array is freed once.
void XAL_StmtReleaseBinds(XALStmt *st) {
    if (!st->pBind) return;
    for (int i = 0; i < st->cBinds; i++) {
        if (st->pBind[i].head.handle_type == XAL_HTYPE_BIND) XALUnregisterHandle(&st->pBind[i]);
        FreeBindBuffer(&st->pBind[i]);
        XAL_FreeBindLocators(&st->pBind[i]);
    }
    free(st->pBind);
    st->pBind = nullptr;
    st->cBinds = 0;
}

void XAL_StmtReleaseNames(XALStmt *st) {
    if (st->param_by_name) {
        for (int i = 0; i < st->cNames; i++) free(st->param_by_name[i]);
        free(st->param_by_name);
    }
    st->param_by_name = nullptr;
    st->cNames = 0;
}

void XAL_StmtReleasePrepared(XALStmt *st) {
    XAL_StmtReleaseDefines(st);
    XAL_StmtReleaseNames(st);
    if (st->pCols) {
        ParamFree(st->pCols);
        free(st->pCols);
        st->pCols = nullptr;
    }
    free(st->col_need_data);
    st->col_need_data = nullptr;
    CleanPlaceHolderList(st->ph_head);
    st->ph_head = nullptr;
    free(st->create_procedure);
    free(st->call_procedure);
    free(st->drop_procedure);
    st->create_procedure = st->call_procedure = st->drop_procedure = nullptr;
    free(st->table_name);
    st->table_name = nullptr;
    // The locators go before the ctid list: each may point at a row node through
    // pCtidXminListNode, and that pointer is cleared here before the nodes are freed.
    destroyLobLocatorPtrList(&st->lobLocatorPtrList);
    destroyCtidXminList(&st->ctidXminList);
    free(st->sql);
    st->sql = nullptr;
}

// Full release: what the prepare made, then binds, parameter descriptions and the plan. The
// statement record itself is left to the caller. XAL_StmtReleasePrepared alone leaves the binds in
// place.
void XAL_StmtReleaseRecords(XALStmt *st) {
    if (!st) return;
    XAL_StmtReleasePrepared(st);
    XAL_StmtReleaseBinds(st);
    if (st->pParams) {
        ParamFree(st->pParams);
        free(st->pParams);
        st->pParams = nullptr;
    }
    XAL_StmtReleasePlan(st);
}
