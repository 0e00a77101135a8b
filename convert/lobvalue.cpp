#include "convert/lobvalue.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "connection/connection.h"
#include "convert/lobj.h"

namespace {

// The transaction an object's descriptor lives in: the open one, or one of
// its own that end() commits after a success and rolls back otherwise.
class OwnTransaction {
public:
    explicit OwnTransaction(ConnectionClass *conn) : conn_(conn), own_(!CC_is_in_trans(conn)) {
        ok_ = !own_ || DBC_begin(conn);
    }
    bool ok() const { return ok_; }
    bool own() const { return own_; }
    // 0 after a success whose own commit went through, else -1.
    int end(bool success) {
        if (!own_ || !ok_) return success ? 0 : -1;
        own_ = false;
        if (success) return DBC_commit_own(conn_) ? 0 : -1;
        DBC_abort_own(conn_);
        return -1;
    }
    ~OwnTransaction() { end(false); }

private:
    ConnectionClass *conn_;
    bool own_;
    bool ok_;
};

}  // namespace

void lo_advise_large_buffer(void *p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below a few huge pages the advice gains little.
    constexpr size_t kLarge = size_t{8} << 20;
    if (!p || n < kLarge) return;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const uintptr_t step = static_cast<uintptr_t>(page);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + step - 1) & ~(step - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(step - 1);
    // Advice only: a kernel that declines it leaves the buffer as it was.
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

int lo_read_whole(ConnectionClass *conn, Oid id, bool clob, int64_t limit, char **out, int64_t *len) {
    if (!conn || !out || !len) return -1;
    DBC_Lock lock(conn);
    OwnTransaction txn(conn);
    if (!txn.ok()) return -1;
    const int32_t fd = lob_open(conn, id, LO_MODE_READ);
    if (fd < 0) return -1;
    char *buf = nullptr;
    // The server that tells the length in bytes by id does so in one call;
    // others are asked by seeking to the end and back.
    int64_t total;
    bool ok;
    if (lo_has_length_call(conn)) {
        total = clob ? lo_octet_length_encoding(conn, id, -1) : lo_length_blob(conn, id);
        ok = total >= 0 && total <= limit;
    } else {
        total = lo_lseek_blob(conn, fd, 0, 2);
        ok = total >= 0 && total <= limit && lo_lseek_blob(conn, fd, 0, 0) == 0;
    }
    if (ok) {
        buf = static_cast<char *>(malloc(static_cast<size_t>(total) + 1));
        ok = buf != nullptr;
        if (ok) lo_advise_large_buffer(buf, static_cast<size_t>(total) + 1);
    }
    // An object shorter than its length is a failed read.
    if (ok) ok = lo_read_all(conn, fd, clob, buf, total) == total;
    if (lob_close(conn, fd) < 0) ok = false;
    if (txn.end(ok) != 0) ok = false;
    if (!ok) {
        free(buf);
        return -1;
    }
    buf[total] = '\0';
    *out = buf;
    *len = total;
    return 0;
}

int lo_create_whole(ConnectionClass *conn, bool clob, const char *buf, int64_t n, Oid *id) {
    if (!conn || !id || n < 0 || (n > 0 && !buf)) return -1;
    DBC_Lock lock(conn);
    OwnTransaction txn(conn);
    if (!txn.ok()) return -1;
    const Oid made = clob ? lo_creat_clob(conn, LO_MODE_READ_WRITE) : lo_creat_blob(conn, LO_MODE_READ_WRITE);
    if (OidValue(made) == 0) return -1;
    const int32_t fd = lob_open(conn, made, LO_MODE_WRITE);
    bool ok = fd >= 0;
    if (ok) ok = lo_write_all(conn, fd, clob, buf, n);
    if (fd >= 0 && lob_close(conn, fd) < 0) ok = false;
    // Inside the application's transaction the object is removed by hand;
    // in a transaction of its own the rollback removes it.
    if (!ok && !txn.own()) lob_unlink(conn, made);
    if (txn.end(ok) != 0) return -1;
    *id = made;
    return 0;
}
