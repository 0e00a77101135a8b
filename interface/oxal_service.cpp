// Service sections of "sys_service.conf": hosts, port, database, session
// options and engine settings of one named service.
#include "interface/oxal_service.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "connection/environ.h"
#include "connection/mutex_lock.h"
#include "connection/misc.h"
#include "connection/olist.h"

#include "interface/oxal_conf.h"

namespace {

// A BlackList name holds at most this many bytes.
constexpr size_t kMaxFuncNameLen = 255;

// Narrower than isWhite: a vertical tab or form feed in a value counts as text here, not as space
// to trim.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes outside 'A' to 'Z' pass unchanged, so the bytes of multibyte characters compare exactly.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without regard to ASCII case, independent of the process locale.
bool equalsIgnoreCase(const char *a, size_t alen, const char *b, size_t blen)
{
    // Comparing lengths first lets callers pass slices without a terminator, such as the part of a
    // line before '=', and rules out a match on a mere prefix.
    if (alen != blen)
        return false;
    for (size_t i = 0; i < alen; ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// Decimal number with leading white space and an optional sign; anything
// after the digits is ignored and text without digits reads 0. Saturates at
// the 32-bit range instead of overflowing.
int32_t readNumber(const char *s)
{
    while (isWhite(*s))
        ++s;
    bool negative = false;
    // The increment steps over either sign, while only '-' sets the flag. A second sign is not a
    // digit, so "--5" reads 0.
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int64_t n = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // Digits stop being added once n has passed INT32_MAX, which keeps n far inside 64 bits
        // however long the text is. For "99999999999" n is 9999999999 after ten digits, the
        // eleventh is only stepped over, and the result is 2147483647.
        if (n <= INT32_MAX)
            n = n * 10 + (*s - '0');
    }
    // The sign is applied before the range checks because the negative range reaches one further:
    // "-2147483648" has n = 2147483648, which would be cut to INT32_MAX if it were checked first.
    if (negative)
        n = -n;
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

// Values kept in one byte keep the low eight bits of the number.
char lowByte(int32_t n)
{
    // 257 is stored as 1 and 256 as 0, so a large nonzero number can still switch an option off.
    return static_cast<char>(static_cast<unsigned char>(n & 0xFF));
}

signed char lowSignedByte(int32_t n)
{
    return static_cast<signed char>(static_cast<unsigned char>(n & 0xFF));
}

// Copies at most dstsize - 1 bytes and terminates; a longer value is cut.
void copyField(char *dst, size_t dstsize, const char *src)
{
    // Needs dstsize of at least 1, since 0 would wrap the limit round. With a field of 8 bytes, a
    // 10-byte value keeps its first 7 and the NUL takes the eighth.
    size_t n = strnlen(src, dstsize - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The source needs no terminator, only len readable bytes. The result is malloc'd and belongs to
// the caller, who must check it for nullptr.
char *copyText(const char *s, size_t len)
{
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy != nullptr) {
        memcpy(copy, s, len);
        copy[len] = '\0';
    }
    return copy;
}

// Replaces an owned session text; the old one is kept when memory runs out.
int replaceText(XalText **field, const char *value, size_t len)
{
    // The copy is made before the old text is released, so a failure leaves the field pointing at
    // a valid text.
    char *copy = copyText(value, len);
    if (copy == nullptr)
        return -1;
    free(*field);
    *field = reinterpret_cast<XalText *>(copy);
    return 0;
}

// Appends a copy of the host to the session's list. cServers must be 0 or more on entry because it
// is the index written to; GetConnInfo sets it to 0 on a matching header, after
// XAL_FreeSessionServers has left it at -1.
int addServer(XALSession *usrhp, const char *host, size_t len)
{
    if (usrhp->cServers >= SERVICE_MAX_HOSTS) {
        QLOG(ERROR, "GetConnInfo: a service lists more than %d hosts\n", SERVICE_MAX_HOSTS);
        return -1;
    }
    // The list grows by two slots at a time: the first host takes cAllocated from 0 to 2, the
    // third from 2 to 4.
    if (usrhp->cServers >= usrhp->cAllocated) {
        int grown = usrhp->cAllocated + 2;
        auto **list = static_cast<char **>(realloc(usrhp->pServers, grown * sizeof(char *)));
        if (list == nullptr)
            return -1;
        // The new pointer and size are stored before the host is copied, since realloc may have
        // moved the list. If the copy then fails, the session still owns a consistent list with a
        // spare slot.
        usrhp->pServers = list;
        usrhp->cAllocated = grown;
    }
    char *copy = copyText(host, len);
    if (copy == nullptr)
        return -1;
    // cServers goes up only once the slot holds a text, so XAL_FreeSessionServers never frees an
    // unset slot.
    usrhp->pServers[usrhp->cServers++] = copy;
    return 0;
}

// Strips blanks at both ends of [begin, end) and adds what is left. An empty item is a success
// that leaves *added alone, so "a||b" gives two hosts.
int addTrimmedServer(XALSession *usrhp, const char *begin, const char *end, bool *added)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin == end)
        return 0;
    *added = true;
    return addServer(usrhp, begin, static_cast<size_t>(end - begin));
}

// One host, or hosts separated by "|", optionally inside parentheses.
int addServers(XALSession *usrhp, const char *value)
{
    bool added = false;
    const char *item = value;
    const char *p = value;
    // For "(a | b)", '(' moves item to "a", '|' adds "a", ')' adds "b" and the empty rest after it
    // adds nothing. A '(' drops whatever text was collected before it.
    for (; *p != '\0'; ++p) {
        if (*p == '(') {
            item = p + 1;
        } else if (*p == ')' || *p == '|') {
            if (addTrimmedServer(usrhp, item, p, &added) != 0)
                return -1;
            item = p + 1;
        }
    }
    // The last item has no separator after it, so it is added here; for a plain "host1" this is
    // the only call that adds anything.
    if (addTrimmedServer(usrhp, item, p, &added) != 0)
        return -1;
    // A value with separators but no name, such as "()", is stored as written, so the list is not
    // left empty and the "localhost" default does not apply. An empty value adds nothing.
    if (!added && *value != '\0')
        return addServer(usrhp, value, strlen(value));
    return 0;
}


}  // namespace

// Stands between the two unnamed namespaces because the header declares it for other files, while
// addBlacklist below uses it too.
bool inBlacklist(const char *name, size_t len)
{
    foreach (cell, gFuncBlacklist) {
        const char *listed = static_cast<const char *>(lfirst(cell));
        if (listed != nullptr && equalsIgnoreCase(listed, strlen(listed), name, len))
            return true;
    }
    return false;
}

namespace {

// Appends the ";"-separated names unless the first one is listed already, so
// a service begun many times adds its list once.
int addBlacklist(const char *value)
{
    while (isWhite(*value))
        ++value;
    size_t end = strlen(value);
    // Trailing separators and white space go first, so a value like " ; " ends up empty and leaves
    // the list untouched.
    while (end > 0 && (value[end - 1] == ';' || isWhite(value[end - 1])))
        --end;
    if (end == 0)
        return 0;
    const char *first_end = static_cast<const char *>(memchr(value, ';', end));
    size_t first_len = first_end != nullptr ? static_cast<size_t>(first_end - value) : end;

    // Held for both the look-up and the appends, as inBlacklist requires. Releasing it in between
    // would let two threads find the first name missing and both add the list.
    MutexLock lock(&gFuncBlacklist_cs);
    if (inBlacklist(value, first_len))
        return 0;
    size_t start = 0;
    while (start < end) {
        const char *sep = static_cast<const char *>(memchr(value + start, ';', end - start));
        size_t stop = sep != nullptr ? static_cast<size_t>(sep - value) : end;
        size_t len = stop - start;
        // Empty names are skipped: "f1;;f2" adds two names, not three.
        if (len > 0) {
            char *name = copyText(value + start, len < kMaxFuncNameLen ? len : kMaxFuncNameLen);
            if (name == nullptr)
                return -1;
            List *list = lappend(gFuncBlacklist, name);
            // gFuncBlacklist is assigned only after a successful append, so on failure the old
            // list stays in place. The name is freed here because no list took it over; names
            // added earlier in the loop remain.
            if (list == nullptr) {
                free(name);
                return -1;
            }
            gFuncBlacklist = list;
        }
        // When no separator is left, stop equals end and start becomes end + 1, which ends the
        // loop.
        start = stop + 1;
    }
    return 0;
}

// A new key needs an entry here, a row in kKeys and a case in applyKey. If the case goes through
// the engine connection, it must be listed in isEngineSetting as well.
enum class Key {
    Host, Port, DbName, AutoCommit, AutoCommitDDL, UpperUser, UseServerPrepare,
    ExecutePreparedStatement, UseExtendedProtocol, ClientEncoding, AppName, LogFile,
    LogLevel, UseCompress, CompressLevel, UseTrans, UseHA, Print, UsePackage, CaseSensitive,
    RetryN, RetryTimeout, UseXalDat, UseSpecialFloat, ExtendedProperties, ResponseTimeout,
    KeepAlive, KeepAliveIdle, KeepAliveInterval, KeepAliveCount, UseDispatch, HostLoadRate,
    MonitorInterval, RetryTimes, RetryInterval, BlackList, VIP
};

struct KeyName {
    const char *name;
    Key key;
};

// Maps the spelling in the file to a Key. Case does not matter in the match, so the mixed styles
// here are only how applyKey failures print the name.
constexpr KeyName kKeys[] = {
    {"host", Key::Host},
    {"port", Key::Port},
    {"dbname", Key::DbName},
    {"AutoCommit", Key::AutoCommit},
    {"AutoCommitDDL", Key::AutoCommitDDL},
    {"UpperUser", Key::UpperUser},
    {"UseServerPrepare", Key::UseServerPrepare},
    {"ExecutePreparedStatement", Key::ExecutePreparedStatement},
    {"UseExtendedProtocol", Key::UseExtendedProtocol},
    {"ClientEncoding", Key::ClientEncoding},
    {"AppName", Key::AppName},
    {"LogFile", Key::LogFile},
    {"LogLevel", Key::LogLevel},
    {"UseCompress", Key::UseCompress},
    {"CompressLevel", Key::CompressLevel},
    {"UseTrans", Key::UseTrans},
    {"UseHA", Key::UseHA},
    {"Print", Key::Print},
    {"UsePackage", Key::UsePackage},
    {"CaseSensitive", Key::CaseSensitive},
    {"RetryN", Key::RetryN},
    {"RetryTimeout", Key::RetryTimeout},
    {"UseXalDat", Key::UseXalDat},
    {"UseSpecialFloat", Key::UseSpecialFloat},
    {"ExtendedProperties", Key::ExtendedProperties},
    {"ResponseTimeout", Key::ResponseTimeout},
    {"KeepAlive", Key::KeepAlive},
    {"KeepAliveIdle", Key::KeepAliveIdle},
    {"KeepAliveInterval", Key::KeepAliveInterval},
    {"KeepAliveCount", Key::KeepAliveCount},
    {"UseDispatch", Key::UseDispatch},
    {"HOSTLOADRATE", Key::HostLoadRate},
    {"MONITORINTERVAL", Key::MonitorInterval},
    {"RETRYTIMES", Key::RetryTimes},
    {"RETRYINTERVAL", Key::RetryInterval},
    {"BlackList", Key::BlackList},
    {"VIP", Key::VIP},
};

// Returns a pointer into the static table, valid for the whole run, or nullptr for an unknown
// name, whose line GetConnInfo then ignores.
const KeyName *findKey(const char *text, size_t len)
{
    for (const KeyName &k : kKeys)
        if (equalsIgnoreCase(k.name, strlen(k.name), text, len))
            return &k;
    return nullptr;
}

// Lists the keys whose case in applyKey dereferences conn. A key missing here would reach a null
// pointer when the session has no engine connection.
bool isEngineSetting(Key key)
{
    switch (key) {
    case Key::UseServerPrepare:
    case Key::ExecutePreparedStatement:
    case Key::UseExtendedProtocol:
    case Key::ClientEncoding:
    case Key::AppName:
    case Key::UseCompress:
    case Key::CompressLevel:
    case Key::UseTrans:
    case Key::CaseSensitive:
    case Key::ResponseTimeout:
    case Key::KeepAlive:
    case Key::KeepAliveIdle:
    case Key::KeepAliveInterval:
    case Key::KeepAliveCount:
    case Key::HostLoadRate:
        return true;
    default:
        return false;
    }
}

// Applies one key line; -1 when memory runs out or the host limit is passed.
int applyKey(XALSession *usrhp, Key key, const char *value)
{
    ConnectionClass *conn = usrhp->hdbc;
    // Returns 0 rather than -1, so a session without an engine connection still gets the remaining
    // settings of its section.
    if (isEngineSetting(key) && conn == nullptr) {
        QLOG(WARNING, "GetConnInfo: the session has no engine connection, setting ignored\n");
        return 0;
    }
    const size_t len = strlen(value);
    switch (key) {
    case Key::Host:
        // Host lines add up, whereas a repeated Port or DbName replaces the earlier text.
        return addServers(usrhp, value);
    case Key::Port:
        return replaceText(&usrhp->Port, value, len);
    case Key::DbName:
        return replaceText(&usrhp->Database, value, len);
    case Key::AutoCommit:
        usrhp->AutoCommit = lowByte(readNumber(value));
        break;
    case Key::AutoCommitDDL:
        usrhp->AutoCommitDDL = lowByte(readNumber(value));
        break;
    case Key::UpperUser:
        usrhp->UpperUser = lowByte(readNumber(value));
        break;
    case Key::UseServerPrepare:
        conn->connInfo.use_server_side_prepare = lowSignedByte(readNumber(value));
        break;
    case Key::ExecutePreparedStatement:
        conn->connInfo.execute_prepared_stmt = lowSignedByte(readNumber(value));
        break;
    case Key::UseExtendedProtocol:
        conn->connInfo.use_extended_protocol = lowSignedByte(readNumber(value));
        break;
    case Key::ClientEncoding:
        copyField(conn->connInfo.client_encoding, sizeof(conn->connInfo.client_encoding), value);
        break;
    case Key::AppName:
        copyField(conn->connInfo.appname, sizeof(conn->connInfo.appname), value);
        break;
    case Key::LogFile:
        copyField(usrhp->LogFile, sizeof(usrhp->LogFile), value);
        break;
    case Key::LogLevel:
        usrhp->LogLevel = ParseLogLevel(value);
        break;
    case Key::UseCompress:
        conn->connInfo.use_compress = lowSignedByte(readNumber(value));
        break;
    case Key::CompressLevel:
        conn->connInfo.compress_level = lowSignedByte(readNumber(value));
        break;
    case Key::UseTrans:
        conn->connInfo.use_trans = lowSignedByte(readNumber(value));
        break;
    case Key::UseHA:
        usrhp->UseHA = lowByte(readNumber(value));
        break;
    case Key::Print:
        usrhp->Print = lowByte(readNumber(value));
        break;
    case Key::UsePackage:
        usrhp->UsePackage = lowByte(readNumber(value));
        break;
    case Key::CaseSensitive:
        conn->connInfo.case_sensitive = lowSignedByte(readNumber(value));
        break;
    case Key::RetryN:
        usrhp->RetryN = readNumber(value);
        break;
    case Key::RetryTimeout:
        usrhp->RetryTimeout = readNumber(value);
        break;
    case Key::UseXalDat: {
        char v = lowByte(readNumber(value));
        // The test comes after the cut to one byte, so 258 counts as 2, while 3 falls back to 0.
        usrhp->UseXalDat = v == 0 || v == 1 || v == 2 ? v : 0;
        break;
    }
    case Key::UseSpecialFloat:
        usrhp->UseSpecialFloat = lowByte(readNumber(value)) == 1 ? 1 : 0;
        break;
    case Key::ExtendedProperties:
        // One pair of enclosing quotes is dropped: "a=b" in quotes is 5 bytes and stores the inner
        // 3. The length test keeps a lone quote from matching itself at both ends and making len -
        // 2 wrap.
        if (len >= 2 && value[0] == '"' && value[len - 1] == '"')
            return replaceText(&usrhp->ExendedProperties, value + 1, len - 2);
        return replaceText(&usrhp->ExendedProperties, value, len);
    case Key::ResponseTimeout:
        conn->connInfo.response_timeout = readNumber(value);
        break;
    case Key::KeepAlive:
        conn->connInfo.use_keepalive_onoff = readNumber(value);
        break;
    case Key::KeepAliveIdle:
        conn->connInfo.keepalive_idle = readNumber(value);
        break;
    case Key::KeepAliveInterval:
        conn->connInfo.keepalive_interval = readNumber(value);
        break;
    case Key::KeepAliveCount:
        conn->connInfo.keepalive_count = readNumber(value);
        break;
    case Key::UseDispatch:
        usrhp->UseDispatch = lowByte(readNumber(value)) == 1 ? 1 : 0;
        break;
    case Key::HostLoadRate: {
        int32_t rate = readNumber(value);
        // A rate outside 0 to 100 becomes 0 instead of being clamped, so 150 gives 0, not 100.
        conn->weight = rate >= 0 && rate <= 100 ? rate : 0;
        break;
    }
    case Key::MonitorInterval:
        usrhp->iMonitorInterval = readNumber(value);
        break;
    case Key::RetryTimes:
        usrhp->iRetryTimes = readNumber(value);
        break;
    case Key::RetryInterval:
        usrhp->iRetryInterval = readNumber(value);
        break;
    case Key::BlackList:
        return addBlacklist(value);
    case Key::VIP:
        usrhp->UseVIP = lowByte(readNumber(value)) == 1 ? 1 : 0;
        break;
    }
    return 0;
}

// Lines of the service file. A line ends at a line feed, a carriage return
// or the end of the file; empty lines are skipped. A line longer than
// XAL_CONFIG_LINE_MAX bytes is reported as too long with its first bytes kept,
// so that its kind (header or not) is still known.
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}

    // Loads the next non-empty line into the buffer, replacing the previous one, and returns false
    // at the end of the file. A CR LF pair ends the line at the CR, and the LF then yields an
    // empty line that is skipped.
    bool next()
    {
        for (;;) {
            len_ = 0;
            tooLong_ = false;
            bool any = false;
            // An int, because EOF must stay distinct from every byte value, 0xFF included.
            int c;
            while ((c = getc(fp_)) != EOF && c != '\n' && c != '\r') {
                any = true;
                if (len_ < XAL_CONFIG_LINE_MAX)
                    buf_[len_++] = static_cast<char>(c);
                else
                    tooLong_ = true;
            }
            buf_[len_] = '\0';
            // Tested before EOF, so a last line without a line feed is still delivered; the call
            // after it returns false.
            if (any)
                return true;
            if (c == EOF)
                return false;
        }
    }
    // Points into the reader's own buffer, so the text is valid only until next() is called again.
    char *text() { return buf_; }
    size_t length() const { return len_; }
    bool tooLong() const { return tooLong_; }

private:
    FILE *fp_;
    // The extra byte leaves room for the NUL after a line of exactly XAL_CONFIG_LINE_MAX bytes.
    char buf_[XAL_CONFIG_LINE_MAX + 1];
    size_t len_ = 0;
    bool tooLong_ = false;
};

// unique_ptr does not call its deleter for a null pointer, so fclose never sees the result of a
// failed open.
struct FileCloser {
    void operator()(FILE *fp) const { fclose(fp); }
};

}  // namespace

void XAL_FreeSessionServers(XALSession *usrhp)
{
    if (usrhp == nullptr)
        return;
    if (usrhp->pServers != nullptr) {
        // With cServers at -1 the loop does not run, so a second call does no harm.
        for (int i = 0; i < usrhp->cServers; ++i)
            free(usrhp->pServers[i]);
        free(usrhp->pServers);
    }
    usrhp->pServers = nullptr;
    // -1 stands for "no section matched", which GetConnInfo's callers can tell from a matched
    // section; 0 lasts only while a section is being read.
    usrhp->cServers = -1;
    usrhp->cAllocated = 0;
}

// Walks the file line by line, looking for the header of the service, then hands each known key
// line to applyKey until the next header. Settings take effect as they are read, so a return of -1
// part way leaves the earlier ones in the session.
int GetConnInfo(XALSession *usrhp, const char *service, const char *path)
{
    if (usrhp == nullptr || service == nullptr)
        return -1;
    char confPath[XAL_CONFIG_PATH_SIZE] = {};
    if (path == nullptr) {
        if (getConfigFilePath(confPath) != 0) {
            QLOG(ERROR, "%s: no path of the service file.\n", "GetConnInfo");
            return -1;
        }
        // path now points into confPath, which is declared at function level so that it outlives
        // this block; the log lines below still print it.
        path = confPath;
    }

    // A list from an earlier begin must not stand for this service.
    XAL_FreeSessionServers(usrhp);

    std::unique_ptr<FILE, FileCloser> fp(XAL_OpenServiceFile(path));
    if (!fp) {
        QLOG(DEBUG2, "%s: returning %d. \n", "GetConnInfo", -1);
        QLOG(ERROR, "%s: open file failed.\n", "GetConnInfo");
        return -1;
    }

    const size_t serviceLen = strlen(service);
    bool inSection = false;
    bool found = false;
    LineReader reader(fp.get());
    while (reader.next()) {
        char *line = reader.text();
        // Only a '[' in the first column makes a header; with a blank before it the line is
        // treated as an ordinary one.
        if (line[0] == '[') {
            // Any header ends the matched section; a later one of the same
            // name is never read.
            if (inSection)
                break;
            // A cut header may have lost its "]" or part of its name, so it is not compared. It
            // has still ended a matched section just above.
            if (reader.tooLong()) {
                QLOG(WARNING, "GetConnInfo: skipped a header longer than %d bytes in %s\n",
                     XAL_CONFIG_LINE_MAX, path);
                continue;
            }
            // The last "]" closes the name, so a name may hold "]" itself and text after the
            // bracket is ignored. For "[db1] x" the compared length is 3.
            char *close = strrchr(line, ']');
            if (close == nullptr) {
                QLOG(WARNING, "GetConnInfo: skipped a header without \"]\": %s\n", line);
                continue;
            }
            if (equalsIgnoreCase(line + 1, static_cast<size_t>(close - line - 1), service,
                                 serviceLen)) {
                QLOG(DEBUG3, "GetConnInfo: service [%s] found in %s\n", service, path);
                inSection = found = true;
                // Moves the count from -1 to 0, which addServer needs before the first host
                // arrives.
                usrhp->cServers = 0;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (reader.tooLong()) {
            // Splitting it could turn its tail into a key line of its own.
            QLOG(WARNING, "GetConnInfo: skipped a line longer than %d bytes in service [%s]\n",
                 XAL_CONFIG_LINE_MAX, service);
            continue;
        }
        char *eq = strchr(line, '=');
        if (eq == nullptr)
            continue;
        // The name runs from the first column right up to '=', with no trimming. "#port=1" and
        // "port =1" therefore match no key and are passed over.
        const KeyName *key = findKey(line, static_cast<size_t>(eq - line));
        if (key == nullptr)
            continue;
        const char *value = eq + 1;
        // Applies to every key, not just host: leading blanks, '|' and ')' are dropped, so "port=
        // 5432" stores "5432". Trailing blanks stay in the value.
        while (isBlank(*value) || *value == '|' || *value == ')')
            ++value;
        if (applyKey(usrhp, key->key, value) != 0) {
            QLOG(ERROR, "GetConnInfo: cannot apply %s of service [%s]\n", key->name, service);
            return -1;
        }
    }

    // Covers a section with no host line or only empty ones. Without a match cServers stays -1 and
    // no default is added.
    if (found && usrhp->cServers == 0 && addServer(usrhp, "localhost", strlen("localhost")) != 0)
        return -1;
    return 0;
}
