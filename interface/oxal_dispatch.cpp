// Statement routing of dispatch sessions. See oxal_dispatch.h for the
// contract.
#include "interface/oxal_dispatch.h"

#include <pthread.h>
#include <climits>
#include <cstring>
#include <string_view>

#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_service.h"
#include "interface/oxal_sqltext.h"

namespace {

// Words that make a statement a change, or make it need what only the
// master has (a sequence's value of this session, a plan or cursor it
// made).
constexpr std::string_view kWriteWords[] = {
    "declare", "explain", "replace",  "prepare", "execute", "create",  "drop",    "update",
    "insert",  "delete",  "age",      "set",     "into",    "deny",    "grant",   "revoke",
    "nextval", "curval",  "currval",  "setval",  "lastval", "audit",   "alter",   "truncate",
    "copy",    "call",    "do",       "lock",    "merge",   "refresh", "vacuum",  "reindex",
    "cluster", "comment", "import"};

// First words of the statements that only read.
constexpr std::string_view kReadLeads[] = {"select", "with", "values", "table", "show"};

// First words of the statements that run on every server. begin, start and
// deallocate are decided by the words after them.
constexpr std::string_view kAllLeads[] = {"set",      "reset", "discard", "savepoint",
                                          "commit",   "end",   "rollback", "abort"};

// Words that may follow BEGIN in a transaction start.
constexpr std::string_view kBeginWords[] = {"work", "transaction", "isolation", "read", "not", "deferrable"};

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

bool Is(const char *text, const XalSqlWord &w, std::string_view word) {
    if (w.len != word.size()) return false;
    for (size_t i = 0; i < w.len; i++)
        if (Lower((unsigned char)text[w.pos + i]) != (unsigned char)word[i]) return false;
    return true;
}

template <size_t N>
bool IsOneOf(const char *text, const XalSqlWord &w, const std::string_view (&list)[N]) {
    for (std::string_view word : list)
        if (Is(text, w, word)) return true;
    return false;
}

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// From a position in code: past the blanks and comments there.
size_t SkipBlanksAndComments(const char *text, size_t len, size_t pos) {
    while (pos < len) {
        if (IsBlank((unsigned char)text[pos])) {
            pos++;
        } else if (text[pos] == '-' && pos + 1 < len && text[pos + 1] == '-') {
            while (pos < len && text[pos] != '\n') pos++;
        } else if (text[pos] == '/' && pos + 1 < len && text[pos + 1] == '*') {
            // Block comments nest.
            size_t depth = 0;
            do {
                if (text[pos] == '/' && pos + 1 < len && text[pos + 1] == '*') {
                    depth++;
                    pos += 2;
                } else if (text[pos] == '*' && pos + 1 < len && text[pos + 1] == '/') {
                    depth--;
                    pos += 2;
                } else {
                    pos++;
                }
            } while (pos < len && depth > 0);
        } else {
            break;
        }
    }
    return pos;
}

// The word names a function of the blacklist that the text calls.
bool CallsBlacklisted(const char *text, size_t len, const XalSqlWord &w) {
    const size_t after = SkipBlanksAndComments(text, len, w.pos + w.len);
    if (after >= len || text[after] != '(') return false;
    pthread_mutex_lock(&gFuncBlacklist_cs);
    const bool listed = inBlacklist(text + w.pos, w.len);
    pthread_mutex_unlock(&gFuncBlacklist_cs);
    if (listed)
        QLOG(DEBUG3, "statement %.*s find BlackList keywords %.*s.\n", len > INT_MAX ? INT_MAX : (int)len, text,
             (int)w.len, text + w.pos);
    return listed;
}

// The word calls an advisory lock function (taking, trying or releasing
// one). Such a lock is held on the server that takes it: it must be the
// master, where the other sessions take theirs.
bool CallsAdvisoryLock(const char *text, size_t len, const XalSqlWord &w) {
    constexpr std::string_view kPrefixes[] = {"pg_advisory_", "pg_try_advisory_"};
    bool named = false;
    for (std::string_view prefix : kPrefixes) {
        if (w.len <= prefix.size()) continue;
        size_t i = 0;
        while (i < prefix.size() && Lower((unsigned char)text[w.pos + i]) == (unsigned char)prefix[i]) i++;
        named = named || i == prefix.size();
    }
    if (!named) return false;
    const size_t after = SkipBlanksAndComments(text, len, w.pos + w.len);
    return after < len && text[after] == '(';
}

// The reading of one statement of the text, word by word.
class StatementReader {
public:
    // Takes the statement's next word; true once the statement is known to
    // be a write (nothing after can change that).
    bool Take(const char *text, size_t len, const XalSqlWord &w) {
        const int n = words_ < 3 ? words_ + 1 : 3;
        switch (state_) {
            case State::First: First(text, w); break;
            case State::AfterBegin:
                state_ = IsOneOf(text, w, kBeginWords) ? State::All : State::Write;
                break;
            case State::AfterStart: state_ = Is(text, w, "transaction") ? State::All : State::Write; break;
            case State::AfterDeallocate:
                if (Is(text, w, "all"))
                    state_ = State::All;
                else if (!(words_ == 1 && Is(text, w, "prepare")))
                    state_ = State::Write;
                break;
            case State::AfterCommit:
                state_ = Is(text, w, "prepared") ? State::Write : State::All;
                break;
            case State::Read: Read(text, len, w); break;
            case State::All:
            case State::Write: break;
        }
        words_ = n;
        prev_ = w;
        return state_ == State::Write;
    }

    // The statement's class once its last word was taken; -1 for a statement
    // without words.
    int Result() const {
        switch (state_) {
            case State::First: return -1;
            case State::Read: return XAL_STMT_READ;
            case State::AfterBegin:
            case State::AfterCommit:
            case State::All: return XAL_STMT_ALL;
            default: return XAL_STMT_WRITE;
        }
    }

private:
    enum class State { First, AfterBegin, AfterStart, AfterDeallocate, AfterCommit, Read, All, Write };

    void First(const char *text, const XalSqlWord &w) {
        if (IsOneOf(text, w, kReadLeads))
            state_ = State::Read;
        else if (Is(text, w, "commit") || Is(text, w, "rollback"))
            state_ = State::AfterCommit;
        else if (IsOneOf(text, w, kAllLeads))
            state_ = State::All;
        else if (Is(text, w, "begin"))
            state_ = State::AfterBegin;
        else if (Is(text, w, "start"))
            state_ = State::AfterStart;
        else if (Is(text, w, "deallocate"))
            state_ = State::AfterDeallocate;
        else
            state_ = State::Write;
    }

    void Read(const char *text, size_t len, const XalSqlWord &w) {
        const bool locks = Is(text, w, "share") && (Is(text, prev_, "for") || Is(text, prev_, "key"));
        const bool label = Is(text, w, "label") && Is(text, prev_, "security");
        if (locks || label || IsOneOf(text, w, kWriteWords) || CallsAdvisoryLock(text, len, w) ||
            CallsBlacklisted(text, len, w))
            state_ = State::Write;
    }

    State state_ = State::First;
    int words_ = 0;  // words taken, counted up to 3
    XalSqlWord prev_{};
};

}  // namespace

int XAL_ClassifyStatement(const char *sql, size_t len) {
    if (sql == nullptr) return XAL_STMT_WRITE;
    len = strnlen(sql, len);
    XalSqlWords words(sql, len, nullptr);
    XalSqlWord w;
    StatementReader reader;
    int statement = 0;
    bool all = false;
    bool read = false;
    auto fold = [&](const StatementReader &r) {
        const int c = r.Result();
        all = all || c == XAL_STMT_ALL;
        read = read || c == XAL_STMT_READ;
    };
    while (words.next(&w)) {
        if (w.statement != statement) {
            fold(reader);
            reader = StatementReader();
            statement = w.statement;
        }
        if (reader.Take(sql, len, w)) return XAL_STMT_WRITE;
    }
    if (words.failed()) return XAL_STMT_WRITE;
    fold(reader);
    if (all) return XAL_STMT_ALL;
    return read ? XAL_STMT_READ : XAL_STMT_WRITE;
}

int analysisStatement(const char *sql) {
    return sql == nullptr ? XAL_STMT_WRITE : XAL_ClassifyStatement(sql, strlen(sql));
}

ConnectionClass *XAL_WeightedPick(ConnectionClass *head, int total) {
    ConnectionClass *best = nullptr;
    int sum = 0;
    for (ConnectionClass *c = head; c != nullptr; c = c->nextConnection) {
        c->currentWeight += c->weight;
        sum += c->weight;
        if (best == nullptr || c->currentWeight > best->currentWeight) best = c;
    }
    if (best != nullptr) best->currentWeight -= total == sum ? total : sum;
    return best;
}

void XAL_SetWeights(ConnectionClass *head, int headWeight, int *total) {
    if (headWeight < 0) headWeight = 0;
    if (headWeight > 100) headWeight = 100;
    int n = 0;
    for (ConnectionClass *c = head; c != nullptr; c = c->nextConnection) n++;
    const int share = n > 1 ? (100 - headWeight) / (n - 1) : 0;
    int sum = 0;
    for (ConnectionClass *c = head; c != nullptr; c = c->nextConnection) {
        c->weight = c == head ? headWeight : share;
        c->currentWeight = 0;
        sum += c->weight;
    }
    if (total != nullptr) *total = sum;
}
