// Connection settings: parsing the engine connect string into ConnInfo, the
// defaults of every setting, the completed connect string and the masking of
// passwords in anything that is logged.
#include "connection/dlg_specific.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "connection/misc.h"
#include "connection/multibyte.h"

namespace {

// Splits connect strings into keyword and value pairs, stores them in a ConnInfo, fills in what
// was not given, writes the settings back as a string and masks passwords for the log.
// GetBrowseConnAttrs resets the settings, then offers each pair to copyAttributes and, if it is
// unknown there, to copyCommonAttributes. getDSNdefaults belongs after the parsing, since it
// replaces only settings still marked unset by an empty text or a negative number. Parser and
// masking share ConnStr_next_pair, so they agree on where a value ends. Text settings are cut to
// the size of their array.
template <size_t N>
void set_text(char (&dst)[N], const char *value) {
    snprintf(dst, N, "%s", value ? value : "");
}

// Blanks around the keyword do not keep a password out of the masking.
bool is_password_keyword(const char *kw) {
    while (*kw == ' ' || *kw == '\t') kw++;
    // The trimmed length must be exactly 3 or 8, so a keyword that merely starts with PWD does not
    // match. copyAttributes does not trim, so " PWD" is masked in logs although it is not stored
    // as the password.
    size_t n = strlen(kw);
    while (n > 0 && (kw[n - 1] == ' ' || kw[n - 1] == '\t')) n--;
    return (n == 3 && strncasecmp(kw, "PWD", 3) == 0) ||
           (n == 8 && strncasecmp(kw, "Password", 8) == 0);
}

// Settings kept as text hold "0" or "1"; any non-zero number becomes "1".
const char *flag_text(int v) { return v ? "1" : "0"; }

// "%d.%d" into major << 16 | minor, clamped to int32; 0 when no number.
int32_t parse_protocol(const char *value) {
    int major = 0, minor = 0;
    // "3.0" gives 3 * 65536 = 196608, or 0x30000, and a bare "3" gives the same. Text without a
    // leading number gives 0, which getDSNdefaults later replaces with the default protocol.
    const int n = sscanf(value, "%d.%d", &major, &minor);
    if (n < 1) return 0;
    if (n < 2) minor = 0;
    // Computed in 64 bits because a large major number times 65536 would overflow an int before
    // the clamp could act.
    const int64_t v = (int64_t)major * 65536 + (int64_t)minor;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// SSLMode: off or on, nothing else (an unknown value never means off).
signed char parse_ssl_mode(const char *value) {
    static const struct {
        const char *text;
        signed char mode;
    } known[] = {{"0", 0}, {"1", 1}, {"false", 0}, {"true", 1}, {"f", 0}, {"t", 1}};
    // Compared as whole words without regard to case. An empty value or a number such as "2"
    // matches nothing and is reported as unknown.
    for (const auto &k : known)
        if (strcasecmp(value, k.text) == 0) return k.mode;
    return SSL_MODE_UNKNOWN;
}

// The CX flag word: a group of settings at once.
void apply_cx(ConnInfo *ci, const char *value) {
    int version = 3;
    const char *word = value;
    // The first two hex digits are a version and the rest is the flag word; a shorter value is all
    // flags, with version 3. For example "0400000082" is version 4 with flags 0x82, bits 7 and 1:
    // updatable cursors on and protocol 0x30003.
    if (strlen(value) >= 2) {
        char vtext[3] = {value[0], value[1], 0};
        version = (int)strtol(vtext, nullptr, 16);
        word = value + 2;
    }
    // Text that is not hex gives 0, which switches the settings below off instead of leaving them
    // alone.
    const uint64_t f = strtoull(word, nullptr, 16);
    auto bit = [f](int b) { return (int)((f >> b) & 1); };
    ci->disallow_premature = (signed char)bit(2);
    ci->allow_keyset = (signed char)bit(1);
    ci->lf_conversion = (signed char)bit(0);
    ci->use_declarefetch = (signed char)bit(16);
    // Older versions define only the four settings above, so for them the other bits are ignored
    // and those settings keep their values.
    if (version < 4) return;
    ci->drivers.unique_index = (char)bit(3);
    // The highest of these bits decides: with 28 and 7 both set the result is 0x30004. With none
    // set the protocol is 0x20000, so a version 4 word replaces any protocol given earlier in the
    // string.
    if (bit(28)) ci->protocol = 0x30004;
    else if (bit(7)) ci->protocol = 0x30003;
    else if (bit(6)) ci->protocol = 0x30002;
    else if (bit(5)) ci->protocol = 0x30001;
    else if (bit(4)) ci->protocol = 0x30000;
    else ci->protocol = 0x20000;
    // Bit 8 wins over bit 9: it gives 1, bit 9 alone gives 0, and neither gives 2.
    ci->drivers.unknown_sizes = bit(8) ? 1 : (bit(9) ? 0 : 2);
    ci->drivers.disable_optimizer = (char)bit(10);
    ci->drivers.ksqo = (char)bit(11);
    ci->drivers.parse = (char)bit(14);
    ci->drivers.cancel_as_freestmt = (char)bit(15);
    set_text(ci->onlyread, flag_text(bit(17)));
    ci->drivers.text_as_longvarchar = (char)bit(18);
    ci->drivers.unknowns_as_longvarchar = (char)bit(19);
    ci->drivers.bools_as_char = (char)bit(20);
    set_text(ci->row_versioning, flag_text(bit(21)));
    set_text(ci->show_system_tables, flag_text(bit(22)));
    set_text(ci->show_oid_column, flag_text(bit(23)));
    set_text(ci->fake_oid_index, flag_text(bit(24)));
    ci->true_is_minus1 = (signed char)bit(25);
    ci->bytea_as_longvarbinary = (signed char)bit(26);
    ci->use_server_side_prepare = (signed char)bit(27);
}

// Matches the whole keyword without regard to case; b is an optional second spelling. Blanks are
// not trimmed.
bool kw_is(const char *attribute, const char *a, const char *b = nullptr) {
    return strcasecmp(attribute, a) == 0 || (b && strcasecmp(attribute, b) == 0);
}

// A value that is no password itself may still contain a nested connect string, so it goes through
// ConnStr_log_value as well.
void log_pair(const char *attribute, const char *value) {
    if (is_password_keyword(attribute))
        MYLOG(DEBUG3, "attribute = '%s', value = 'xxxxx'\n", attribute);
    else
        MYLOG(DEBUG3, "attribute = '%s', value = '%s'\n", attribute, ConnStr_log_value(value).c_str());
}

#ifdef _WIN32
// A folder setting: made absolute; an empty value clears it (no folder given),
// and a value that cannot be made absolute leaves the setting as it was.
template <size_t N>
void set_folder(char (&dst)[N], const char *value) {
    if (!value[0]) dst[0] = '\0';
    else MakeAbsolutePath(value, dst, N);
}

// The Windows-only keywords: true when attribute is one (and was stored).
bool copy_windows_attribute(ConnInfo *ci, const char *attribute, const char *value,
                            char *pIsL2Extended, char *pIsL3Extended) {
    bool level2 = true;
    if (kw_is(attribute, "ConnMode")) set_text(ci->conn_mode, value);
    else if (kw_is(attribute, "BinDir")) set_folder(ci->bin_dir, value);
    else if (kw_is(attribute, "DataDir")) set_folder(ci->data_dir, value);
    else if (kw_is(attribute, "AutoStartup")) ci->auto_startup = (signed char)ParseIntValue(value);
    else if (kw_is(attribute, "AutoShutdown")) ci->auto_shutdown = (signed char)ParseIntValue(value);
    else if (kw_is(attribute, "TimeOut")) ci->timeout = ParseIntValue(value);
    else if (kw_is(attribute, "OSAuth")) {
        ci->os_auth = (signed char)ParseIntValue(value);
        level2 = false;
    } else {
        // Returns before the level flags are written, so an unknown keyword leaves them as
        // copyAttributes set them.
        return false;
    }
    if (level2 && pIsL2Extended) *pIsL2Extended = 1;
    if (!level2 && pIsL3Extended) *pIsL3Extended = 0;
    return true;
}
#endif

}  // namespace

// Reads the pair at *pos and moves *pos past it, so callers loop until it returns false. A
// malformed pair also returns true and shows in has_equals or closed, which lets callers skip it
// and go on. "DSN=a;PWD={x;y}}z}" gives DSN with "a", then PWD with "x;y}z".
bool ConnStr_next_pair(const char *str, size_t len, size_t *pos, ConnStrPair *pair) {
    size_t i = *pos;
    while (i < len && str[i] == ';') i++;
    if (i >= len) {
        *pos = len;
        // Reached when only separators or nothing remain. *pos is now at the end, so a further
        // call returns false again.
        return false;
    }
    const size_t start = i;
    while (i < len && str[i] != ';' && str[i] != '=') i++;
    pair->keyword.assign(str + start, i - start);
    // Callers reuse one pair for the whole string, so what the previous call left must be cleared.
    pair->value.clear();
    pair->closed = true;
    if (i >= len || str[i] == ';') {
        pair->has_equals = false;
        // The range is empty, so there is nothing to mask, but it is still a valid position in the
        // string.
        pair->value_begin = pair->value_end = i;
        *pos = i;
        return true;
    }
    pair->has_equals = true;
    i++;  // '='
    // The range starts at the opening brace, not after it. It covers the raw text, which can be
    // longer than the unescaped value, so masking must use the range and not the value's length.
    pair->value_begin = i;
    // A brace counts only directly after the equals sign; one further along is an ordinary
    // character of a plain value.
    if (i < len && str[i] == '{') {
        i++;
        bool closed = false;
        while (i < len) {
            if (str[i] == '}') {
                // Two closing braces stand for one literal brace, so one is stored while two are
                // passed over. This has to be tested before a single brace is taken as the end.
                if (i + 1 < len && str[i + 1] == '}') {
                    pair->value.push_back('}');
                    i += 2;
                    continue;
                }
                i++;
                closed = true;
                break;
            }
            pair->value.push_back(str[i++]);
        }
        // Without a closing brace the value has swallowed the rest of the string, other pairs
        // included, so the range runs to the end and parsing stops there.
        if (!closed) {
            pair->closed = false;
            pair->value_end = len;
            *pos = len;
            return true;
        }
        pair->value_end = i;
        // Text between the closing brace and the next ';' is not part of the
        // braced form: the pair is invalid.
        if (i < len && str[i] != ';') {
            // In "{abc}def" the range is stretched over "def" too, so that hide_password masks it,
            // and parsing goes on at the next separator.
            pair->closed = false;
            while (i < len && str[i] != ';') i++;
            pair->value_end = i;
        }
        *pos = i;
        return true;
    }
    const size_t vstart = i;
    while (i < len && str[i] != ';') i++;
    // A plain value is taken as it stands up to the separator, including blanks and further equals
    // signs.
    pair->value.assign(str + vstart, i - vstart);
    pair->value_end = i;
    *pos = i;
    return true;
}

// The counterpart of ConnStr_next_pair: it adds braces only where a plain value would be read back
// differently. The keyword is written as given, so it must not contain a separator or an equals
// sign.
void ConnStr_append_pair(std::string *out, const char *keyword, const char *value) {
    if (!value) value = "";
    if (!out->empty()) out->push_back(';');
    out->append(keyword);
    out->push_back('=');
    // Only a separator or a leading brace needs the braced form. "a}b" stays plain, because the
    // reader looks for braces only at the start of a value.
    if (strchr(value, ';') == nullptr && value[0] != '{') {
        out->append(value);
        return;
    }
    out->push_back('{');
    for (const char *p = value; *p; p++) {
        out->push_back(*p);
        // Doubling the closing brace keeps it from ending the value early: "a;b}" is written as
        // "{a;b}}}", and the reader turns that back into "a;b}".
        if (*p == '}') out->push_back('}');
    }
    out->push_back('}');
}

// Accepts true, t, false and f in any case as well as decimal numbers. Text without leading digits
// gives 0, and digits followed by other text give the digits: "12abc" is 12.
int ParseIntValue(const char *value) {
    if (!value || !value[0]) return 0;
    if (strcasecmp(value, "true") == 0 || strcasecmp(value, "t") == 0) return 1;
    if (strcasecmp(value, "false") == 0 || strcasecmp(value, "f") == 0) return 0;
    errno = 0;
    const long v = strtol(value, nullptr, 10);
    // Where long is wider than int, "3000000000" arrives intact and is clamped here. strtol itself
    // stops at the limits of long, so longer numbers end up clamped as well.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Returns 0 when the keyword is known and 1 when it is not, which is the caller's cue to try
// copyCommonAttributes. Pairs are applied in the order they come, so a later keyword overrides an
// earlier one, including settings that came from a CX word.
int copyAttributes(ConnInfo *ci, const char *attribute, const char *value,
                   char *pIsL2Extended, char *pIsL3Extended) {
    if (pIsL2Extended) *pIsL2Extended = 0;
    if (pIsL3Extended) *pIsL3Extended = 0;
    if (!value) value = "";
    const auto flag = [value]() { return (signed char)ParseIntValue(value); };
    // Stays true unless the chain reaches its last else. Only the keyword is judged: SSLMode with
    // a value nobody knows still counts as found.
    bool found = true;

    if (kw_is(attribute, "DSN")) {
        // A data source and a driver name exclude each other, and the first non-empty one wins:
        // "DSN=a;DRIVER=b" keeps a and leaves the driver name empty.
        if (!ci->drivername[0]) set_text(ci->dsn, value);
    } else if (kw_is(attribute, "driver")) {
        if (!ci->dsn[0]) set_text(ci->drivername, value);
    } else if (kw_is(attribute, "Database")) set_text(ci->database, value);
    else if (kw_is(attribute, "ServerName", "server")) set_text(ci->server, value);
    else if (kw_is(attribute, "UserName", "uid")) set_text(ci->username, value);
    else if (kw_is(attribute, "Password", "pwd")) set_text(ci->password, value);
    else if (kw_is(attribute, "Port")) set_text(ci->port, value);
    else if (kw_is(attribute, "ReadOnly", "A0")) set_text(ci->onlyread, value);
    else if (kw_is(attribute, "Protocol", "A1")) ci->protocol = parse_protocol(value);
    else if (kw_is(attribute, "ShowOidColumn", "A3")) set_text(ci->show_oid_column, value);
    else if (kw_is(attribute, "FakeOidIndex", "A2")) set_text(ci->fake_oid_index, value);
    else if (kw_is(attribute, "RowVersioning", "A4")) set_text(ci->row_versioning, value);
    else if (kw_is(attribute, "ShowSystemTables", "A5")) set_text(ci->show_system_tables, value);
    else if (kw_is(attribute, "ConnSettings", "A6")) set_text(ci->conn_settings, value);
    else if (kw_is(attribute, "DisallowPremature", "C3")) ci->disallow_premature = flag();
    else if (kw_is(attribute, "UpdatableCursors", "C4")) ci->allow_keyset = flag();
    else if (kw_is(attribute, "LFConversion")) ci->lf_conversion = flag();
    else if (kw_is(attribute, "UseDeclareFetch", "UseServerCursor")) ci->use_declarefetch = flag();
    else if (kw_is(attribute, "TrueIsMinus1")) ci->true_is_minus1 = flag();
    else if (kw_is(attribute, "BI")) ci->int8_as = flag();
    else if (kw_is(attribute, "ByteaAsLongVarBinary")) ci->bytea_as_longvarbinary = flag();
    else if (kw_is(attribute, "UseServerSidePrepare", "UseServerPrepare"))
        ci->use_server_side_prepare = flag();
    else if (kw_is(attribute, "ExecutePreparedSelect", "ExecutePreparedStatement"))
        ci->execute_prepared_stmt = flag();
    else if (kw_is(attribute, "CaseSensitive")) ci->case_sensitive = flag();
    else if (kw_is(attribute, "ClientEncoding")) set_text(ci->client_encoding, value);
    else if (kw_is(attribute, "LogFile")) set_text(ci->drivers.log_file, value);
    else if (kw_is(attribute, "LogLevel")) ci->drivers.log_level = ParseLogLevel(value);
    else if (kw_is(attribute, "RollbackLevel")) ci->rollbackLevel = flag();
    else if (kw_is(attribute, "UseExtendedProtocol")) ci->use_extended_protocol = flag();
    else if (kw_is(attribute, "AutoTransaction")) ci->auto_trans = flag();
    else if (kw_is(attribute, "ReleaseLoLock")) ci->release_lo_lock = flag();
    else if (kw_is(attribute, "UseHA")) ci->UseHA = flag();
    else if (kw_is(attribute, "AppName")) set_text(ci->appname, value);
    else if (kw_is(attribute, "SSLMode")) ci->ssl_mode = parse_ssl_mode(value);
    else if (kw_is(attribute, "UseCompress")) ci->use_compress = flag();
    else if (kw_is(attribute, "CompressLevel")) ci->compress_level = flag();
    else if (kw_is(attribute, "UseTrans")) ci->use_trans = flag();
    else if (kw_is(attribute, "SearchPath")) set_text(ci->search_path, value);
    else if (kw_is(attribute, "CX")) apply_cx(ci, value);
    else if (kw_is(attribute, "enable_column_executor")) ci->enable_column_executor = flag();
    else if (kw_is(attribute, "ResponseTimeout")) ci->response_timeout = ParseIntValue(value);
    else if (kw_is(attribute, "KeepAlive")) ci->use_keepalive_onoff = ParseIntValue(value);
    else if (kw_is(attribute, "KeepAliveIdle")) ci->keepalive_idle = ParseIntValue(value);
    else if (kw_is(attribute, "KeepAliveInterval")) ci->keepalive_interval = ParseIntValue(value);
    else if (kw_is(attribute, "KeepAliveCount")) ci->keepalive_count = ParseIntValue(value);
#ifdef _WIN32
    else if (copy_windows_attribute(ci, attribute, value, pIsL2Extended, pIsL3Extended)) {}
#endif
    else found = false;

    if (found)
        MYLOG(DEBUG3,
              "copyAttributes: DSN = '%s', server = '%s', dbase = '%s', user = '%s', passwd = "
              "'%s', port = '%s', onlyread = '%s', protocol = '%d', conn_settings = '%s', "
              "disallow_premature = %d\n",
              ConnStr_log_value(ci->dsn).c_str(), ConnStr_log_value(ci->server).c_str(),
              ConnStr_log_value(ci->database).c_str(), ConnStr_log_value(ci->username).c_str(),
              ci->password[0] ? "xxxxx" : "", ci->port, ci->onlyread, ci->protocol,
              ConnStr_log_value(ci->conn_settings).c_str(), ci->disallow_premature);
    return found ? 0 : 1;
}

// Handles the settings kept in ci->drivers. It also knows LogFile and LogLevel, which
// copyAttributes takes first when both are tried; ApplyCommonAttributes calls only this function
// and so depends on them being here.
int copyCommonAttributes(ConnInfo *ci, const char *attribute, const char *value) {
    if (!value) value = "";
    GLOBAL_VALUES &d = ci->drivers;
    // Converted once for all the numeric settings; the text settings and the log level go back to
    // the value itself.
    const int n = ParseIntValue(value);
    if (kw_is(attribute, "Fetch", "A7")) d.fetch_max = n;
    else if (kw_is(attribute, "Socket", "A8")) d.socket_buffersize = n;
    else if (kw_is(attribute, "Optimizer", "B4")) d.disable_optimizer = (char)n;
    else if (kw_is(attribute, "Ksqo", "B5")) d.ksqo = (char)n;
    else if (kw_is(attribute, "UnknownSizes", "A9")) d.unknown_sizes = n;
    else if (kw_is(attribute, "Lie")) d.lie = (char)n;
    else if (kw_is(attribute, "Parse", "C0")) d.parse = (char)n;
    else if (kw_is(attribute, "CancelAsFreeStmt", "C1")) d.cancel_as_freestmt = (char)n;
    else if (kw_is(attribute, "MaxVarcharSize", "B0")) d.max_varchar_size = n;
    else if (kw_is(attribute, "MaxTextSize", "B1")) d.max_text_size = n;
    else if (kw_is(attribute, "TextAsLongVarchar", "B7")) d.text_as_longvarchar = (char)n;
    else if (kw_is(attribute, "UnknownsAsLongVarchar", "B8")) d.unknowns_as_longvarchar = (char)n;
    else if (kw_is(attribute, "BoolsAsChar", "B9")) d.bools_as_char = (char)n;
    else if (kw_is(attribute, "ExtraSysTablePrefixes", "C2")) set_text(d.extra_systable_prefixes, value);
    else if (kw_is(attribute, "LogFile")) set_text(d.log_file, value);
    else if (kw_is(attribute, "LogLevel")) d.log_level = ParseLogLevel(value);
    else return 1;
    return 0;
}

void GetBrowseConnAttrs(const char *connStrIn, ConnInfo *ci, char *pHaveInvalid,
                        char *pHaveL2Extended, char *pHaveL3Extended) {
    // The list is released before the settings are reset, the same order CheckModeOptsInConnInfo
    // keeps.
    DBC_free_server_list(ci);
    DBC_conninfo_init(ci);
    char invalid = 0;
    if (pHaveL2Extended) *pHaveL2Extended = 0;
    if (pHaveL3Extended) *pHaveL3Extended = 0;
    const size_t len = connStrIn ? strlen(connStrIn) : 0;
    // An empty or NULL string counts as invalid, yet the settings have been reset all the same.
    if (len == 0) invalid = 1;
    size_t pos = 0;
    ConnStrPair pair;
    while (connStrIn && ConnStr_next_pair(connStrIn, len, &pos, &pair)) {
        if (!pair.has_equals || !pair.closed) {
            // A pair without an equals sign or with broken braces marks the string invalid, but
            // the pairs after it are still read.
            invalid = 1;
            continue;
        }
        const char *kw = pair.keyword.c_str();
        log_pair(kw, pair.value.c_str());
        // The second call runs only when the first does not know the keyword. The string is
        // invalid only if neither does.
        if (copyAttributes(ci, kw, pair.value.c_str(), nullptr, nullptr) != 0 &&
            copyCommonAttributes(ci, kw, pair.value.c_str()) != 0)
            invalid = 1;
    }
    ci->focus_password = 0;
    ci->sslSetInConnstr = 0;
    ci->compressSetInConnstr = 0;
    if (pHaveInvalid) *pHaveInvalid = invalid;
}

// Unlike GetBrowseConnAttrs this resets nothing, so it can be laid over settings already filled
// in. Malformed pairs and keywords that are not common settings are passed over without a report.
void ApplyCommonAttributes(const char *connStrIn, ConnInfo *ci) {
    if (!connStrIn) return;
    const size_t len = strlen(connStrIn);
    size_t pos = 0;
    ConnStrPair pair;
    while (ConnStr_next_pair(connStrIn, len, &pos, &pair)) {
        if (!pair.has_equals || !pair.closed) continue;
        log_pair(pair.keyword.c_str(), pair.value.c_str());
        copyCommonAttributes(ci, pair.keyword.c_str(), pair.value.c_str());
    }
}

// Only writes to the log and leaves ci as it is. A password shows as xxxxx and a missing one as
// empty, so the log tells the two apart without revealing anything.
void getDSNinfo(ConnInfo *ci, char overwrite) {
    MYLOG(DEBUG3, "DSN info: DSN='%s',server='%s',port='%s',dbase='%s',user='%s',passwd='%s'\n",
          ConnStr_log_value(ci->dsn).c_str(), ConnStr_log_value(ci->server).c_str(), ci->port,
          ConnStr_log_value(ci->database).c_str(), ConnStr_log_value(ci->username).c_str(),
          ci->password[0] ? "xxxxx" : "");
    MYLOG(DEBUG3,
          "          onlyread='%s',protocol='%d',showoid='%s',fakeoidindex='%s',showsystable='%s'\n",
          ci->onlyread, ci->protocol, ci->show_oid_column, ci->fake_oid_index,
          ci->show_system_tables);
    MYLOG(DEBUG3, "          conn_settings='%s',conn_encoding='%s'\n",
          ConnStr_log_value(ci->conn_settings).c_str(), ConnStr_log_value(ci->client_encoding).c_str());
    MYLOG(DEBUG3, "          translation_dll='%s',translation_option='%s'\n", ci->translation_dll,
          ci->translation_option);
}

// Unset is an empty text or a negative number, so an explicit 0 from the connect string is kept.
// Run before the parsing, it would leave no unset marks behind.
void getDSNdefaults(ConnInfo *ci) {
    if (!ci->port[0]) set_text(ci->port, DEFAULT_PORT);
    // The default comes from the driver-wide setting, not from a constant.
    if (!ci->onlyread[0]) set_text(ci->onlyread, flag_text(ci->drivers.onlyread));
    // Zero counts as unset here, because parse_protocol returns 0 for text it cannot read.
    if (ci->protocol <= 0) ci->protocol = DEFAULT_PROTOCOL;
    if (!ci->show_oid_column[0]) set_text(ci->show_oid_column, "0");
    if (!ci->fake_oid_index[0]) set_text(ci->fake_oid_index, "0");
    if (!ci->row_versioning[0]) set_text(ci->row_versioning, "0");
    if (!ci->show_system_tables[0]) set_text(ci->show_system_tables, "0");
    if (ci->disallow_premature < 0) ci->disallow_premature = 0;
    if (ci->allow_keyset < 0) ci->allow_keyset = 1;
    if (ci->lf_conversion < 0) ci->lf_conversion = 0;
    if (ci->use_declarefetch < 0) ci->use_declarefetch = 0;
    if (ci->true_is_minus1 < 0) ci->true_is_minus1 = 0;
    // Small negative numbers are real choices for this setting: -5 stays, and only values below
    // -100 count as unset.
    if (ci->int8_as < -100) ci->int8_as = 0;
    if (ci->bytea_as_longvarbinary < 0) ci->bytea_as_longvarbinary = 0;
    if (ci->use_server_side_prepare < 0) ci->use_server_side_prepare = 1;
    if (ci->execute_prepared_stmt < 0) ci->execute_prepared_stmt = 1;
    if (ci->case_sensitive < 0) ci->case_sensitive = 0;
    if (!ci->client_encoding[0]) set_text(ci->client_encoding, get_env_encoding());
    if (ci->rollbackLevel < 0) ci->rollbackLevel = 0;
    if (ci->use_extended_protocol < 0) ci->use_extended_protocol = 1;
    if (ci->release_lo_lock < 0) ci->release_lo_lock = 0;
    if (ci->UseHA < 0) ci->UseHA = 0;
    // Tests for -1 alone, where most of the neighbours take any negative number, so another
    // negative mode is passed on unchanged.
    if (ci->ssl_mode == -1) ci->ssl_mode = 0;
    if (ci->use_compress < 0) ci->use_compress = 0;
    if (ci->compress_level < 0) ci->compress_level = DEFAULT_COMPRESS_LEVEL;
    if (ci->use_trans < 0) ci->use_trans = 0;
    if (ci->response_timeout < 0) ci->response_timeout = DEFAULT_RESPONSE_TIMEOUT;
    if (ci->use_keepalive_onoff < 0) ci->use_keepalive_onoff = 0;
    if (ci->keepalive_idle < 0) ci->keepalive_idle = DEFAULT_KEEPALIVE_IDLE;
    if (ci->keepalive_interval < 0) ci->keepalive_interval = DEFAULT_KEEPALIVE_INTERVAL;
    if (ci->keepalive_count < 0) ci->keepalive_count = DEFAULT_KEEPALIVE_COUNT;
#ifdef _WIN32
    if (!ci->conn_mode[0]) set_text(ci->conn_mode, DEFAULT_CONN_MODE);
    if (ci->auto_startup < 0) ci->auto_startup = 0;
    if (ci->auto_shutdown < 0) ci->auto_shutdown = 0;
    if (ci->timeout < 0) ci->timeout = DEFAULT_SHM_TIMEOUT;
    if (ci->os_auth < 0) ci->os_auth = 0;
#endif
}

#ifndef _WIN32
// Returns 0 when a port is given. Otherwise it reports the missing port and resets ci, so the
// caller must not count on any earlier setting. getDSNdefaults fills in an empty port, so this
// check has an effect only before it.
int CheckModeOptsInConnInfo(ConnInfo *ci, ConnectionClass *conn, char *errMessage, size_t msgLen) {
    if (ci->port[0]) return 0;
    static const char kMsg[] = "Missing Server, Port when using TCPIP communication mode.";
    if (conn) DBC_set_fullerror(conn, 65000, kMsg, "HY000");
    DBC_free_server_list(ci);
    DBC_conninfo_init(ci);
    // The message is a constant and does not depend on ci, so it can still be copied after the
    // reset. It is cut to msgLen - 1 characters.
    if (errMessage && msgLen > 0) snprintf(errMessage, msgLen, "%s", kMsg);
    return -1;
}
#endif

// connect_string must have room for MAX_CONNECT_STRING bytes. The result carries the real
// password, so it has to go through hide_password before it is logged.
void makeConnectString(char *connect_string, const ConnInfo *ci) {
    std::string out;
    // A data source name takes precedence; the driver name is written only without one, in line
    // with the two excluding each other in copyAttributes.
    if (ci->dsn[0]) ConnStr_append_pair(&out, "DSN", ci->dsn);
    else ConnStr_append_pair(&out, "DRIVER", ci->drivername);
    ConnStr_append_pair(&out, "DATABASE", ci->database);
    ConnStr_append_pair(&out, "UID", ci->username);
    ConnStr_append_pair(&out, "PWD", ci->password);
#ifdef _WIN32
    const bool tcpip = !CI_is_shared_memory(ci);
#else
    const bool tcpip = true;
#endif
    if (tcpip) {
        ConnStr_append_pair(&out, "SERVER", ci->server);
        ConnStr_append_pair(&out, "PORT", ci->port);
        // Written only when the mode is exactly 1; for any other mode the keyword is left out.
        // These values are plain numbers and need no braces, so they are appended directly.
        if (ci->ssl_mode == 1) out.append(";SSLMode=1");
        // Level and transport flag are written only together with compression being on.
        if (ci->use_compress == 1) {
            char buf[96];
            snprintf(buf, sizeof buf, ";UseCompress=1;CompressLevel=%d;UseTrans=%d",
                     (int)ci->compress_level, (int)ci->use_trans);
            out.append(buf);
        }
    }
#ifdef _WIN32
    else {
        ConnStr_append_pair(&out, "ConnMode", CONN_MODE_SHARED_MEMORY);
    }
    char flag[8];
    snprintf(flag, sizeof flag, "%d", (int)ci->auto_startup);
    ConnStr_append_pair(&out, "AutoStartup", flag);
    ConnStr_append_pair(&out, "BinDir", ci->bin_dir);
    ConnStr_append_pair(&out, "DataDir", ci->data_dir);
    snprintf(flag, sizeof flag, "%d", (int)ci->auto_shutdown);
    ConnStr_append_pair(&out, "AutoShutdown", flag);
#endif
    if (ci->search_path[0]) ConnStr_append_pair(&out, "SearchPath", ci->search_path);
    // Every member is bounded, so the string fits; cut at a pair boundary should it not.
    if (out.size() >= MAX_CONNECT_STRING) {
        // The search starts at the last index that may hold a separator, and resizing drops the
        // separator too, so at most MAX_CONNECT_STRING - 1 characters remain and the terminator
        // still fits. Without any separator the result is empty.
        size_t cut = out.rfind(';', MAX_CONNECT_STRING - 1);
        out.resize(cut == std::string::npos ? 0 : cut);
    }
    // The extra byte is the terminator.
    memcpy(connect_string, out.c_str(), out.size() + 1);
}

// Prepares one value for the log. Only text with a separator can hold several pairs, so anything
// else is returned unchanged, and NULL gives an empty string.
std::string ConnStr_log_value(const char *text) {
    if (!text) return {};
    if (!strchr(text, ';')) return text;
    char *hidden = hide_password(text);
    // If the masked copy could not be allocated, the log gets an empty text and not the original.
    std::string out = hidden ? hidden : "";
    free(hidden);
    return out;
}

// Returns a copy from malloc that the caller frees, or NULL for a NULL input or when memory runs
// out. Masking keeps the length, so positions found in str hold for the copy: "UID=u;PWD=ab"
// becomes "UID=u;PWD=xx".
char *hide_password(const char *str) {
    if (!str) return nullptr;
    const size_t len = strlen(str);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) return nullptr;
    memcpy(copy, str, len + 1);
    // Braced values: a password value whole, and whatever a brace that is
    // never closed (or text after a closing one) took with it, since no
    // reading of that text can be trusted.
    size_t pos = 0;
    ConnStrPair pair;
    while (ConnStr_next_pair(str, len, &pos, &pair)) {
        if (!pair.has_equals) continue;
        // An unclosed value is masked whatever its keyword: in "SERVER={a;PWD=b" everything from
        // the brace to the end is overwritten, since the password is inside it.
        if (!pair.closed || is_password_keyword(pair.keyword.c_str()))
            memset(copy + pair.value_begin, 'x', pair.value_end - pair.value_begin);
    }
    // Read without braces, every part that names a password is one as well.
    for (size_t part = 0; part < len;) {
        // The second pass splits at each separator and ignores braces. In "SERVER={a;PWD=b}" the
        // first pass sees one closed server value and leaves it, while this one finds the part
        // "PWD=b}" and masks "b}".
        size_t end = part;
        while (end < len && str[end] != ';') end++;
        const char *eq = static_cast<const char *>(memchr(str + part, '=', end - part));
        // Looks in str and not in the copy, so characters the first pass has already overwritten
        // cannot hide a keyword or an equals sign.
        if (eq && is_password_keyword(std::string(str + part, (size_t)(eq - (str + part))).c_str()))
            memset(copy + (eq + 1 - str), 'x', end - (size_t)(eq + 1 - str));
        // Steps over the separator. After the last part this goes one past len, which ends the
        // loop.
        part = end + 1;
    }
    return copy;
}
