/*
 * Sends the internal queries that configure a session and records the server's answers on the
 * connection. The DBC_queue_ functions put a query and its answer handler into a DBC_QueryBatch;
 * run sends the texts, together when it can, and passes each answer to its handler in queue order.
 * The case-sensitivity and compression steps test the version numbers while queuing, so the
 * version look-up must have run, not merely been queued, before them. A lost connection ends a
 * batch early; a refused query does not. The last two functions turn server types and type
 * modifiers into ODBC types, precision and scale.
 */
#include "connection/postconnect.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/otypes.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

namespace {

// Server type ids the type-modifier rules name.
constexpr uint64_t kText = 25, kBpchar = 1042, kVarchar = 1043, kTime = 1083,
                   kTimestamp = 1114, kTimestampTz = 1184, kInterval = 1186, kTimeTz = 1266,
                   kBit = 1560, kVarbit = 1562, kNumeric = 1700, kCharA = 8016, kCharB = 8017,
                   kVarcharA = 8018, kVarcharB = 8019, kTimestampA = 8020, kTimestampB = 9096,
                   kClob = 11658;

// Compression seam (see DBC_set_compress_support).
const SOCK_Framing *g_compress_framing = nullptr;
// Null until DBC_set_compress_support is called; while it is null, a connection that asks for
// scrambling (use_trans 1) stays plain.
bool (*g_make_encrypt_key)(int32_t, char *, int) = nullptr;

// A missing result counts as failed, so answer handlers can pass on a null result without testing
// it first.
bool result_failed(const QResultClass *res) {
    return !res || res->status == OBRES_BAD_RESPONSE || res->status == OBRES_FATAL_ERROR;
}

// The value of a single-row answer: the first field of the first row, read
// as text, when the first result of the chain holds exactly one row; NULL
// otherwise (also for a NULL value).
const char *single_row_value(QResultClass *res) {
    if (result_failed(res)) return nullptr;
    // The field description's count is preferred; the result's own count serves when there is no
    // description or it is empty.
    const int32_t fields = res->fields && res->fields->num_fields > 0 ? res->fields->num_fields
                                                                       : res->num_fields;
    if (fields <= 0) return nullptr;
    if (res->manual_tuples) {
        if (res->manual_tuples->num_tuples != 1) return nullptr;
        return static_cast<const char *>(TL_get_fieldval(res->manual_tuples, 0, 0));
    }
    // The row must also be held in the result's cache: a total of one row is not enough when none
    // of it is there to read.
    if (res->num_total_rows != 1 || res->num_backend_rows < 1 || !res->backend_tuples)
        return nullptr;
    const TupleField &f = res->backend_tuples[0];
    // A negative length marks an SQL NULL, which is thus reported like a missing row.
    return f.len < 0 ? nullptr : static_cast<const char *>(f.value);
}

// Runs an internal query and hands its single-row value (cut to max bytes)
// to *out. false when there was no single-row answer.
bool query_single_value(ConnectionClass *self, const char *sql, size_t max, std::string *out) {
    QResultClass *res = DBC_send_query(self, sql, nullptr, DBC_QUERY_INTERNAL);
    const char *v = single_row_value(res);
    // Copied before the result is destroyed below, because v can point into the result's own rows.
    if (v) out->assign(v, strnlen(v, max));
    if (res) QR_Destructor(res, false);
    return v != nullptr;
}

// One internal statement for the settings and look-ups that go through the
// statement layer; dropped on scope exit.
struct InternalStmt {
    StatementClass *stmt = nullptr;
    explicit InternalStmt(ConnectionClass *conn) {
        HSTMT h = nullptr;
        if (SQL_SUCCEEDED(MY_AllocStmt(conn, &h)) && h) {
            stmt = static_cast<StatementClass *>(h);
            stmt->internal = 1;
        }
    }
    ~InternalStmt() {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
    }
    InternalStmt(const InternalStmt &) = delete;
    InternalStmt &operator=(const InternalStmt &) = delete;
    RETCODE exec(const char *sql) {
        return MY_ExecDirect(stmt, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0);
    }
};

// Types whose modifier arrives without the header length added. ParseTypeMod takes varhdrsz off
// for types not listed here: with a varhdrsz of 4, a modifier of 24 becomes 20 for kVarchar but
// stays 24 for kVarbit.
bool is_time_or_bit(uint64_t t) {
    return t == kTime || t == kTimestamp || t == kTimestampTz || t == kInterval ||
           t == kTimeTz || t == kBit || t == kVarbit;
}

}  // namespace

// Both pointers are replaced together. Without a framing, DBC_queue_communication_compress sends
// no query and queues a step that turns the connection's compression options off.
void DBC_set_compress_support(const SOCK_Framing *framing,
                              bool (*make_key)(int32_t pid, char *key, int len)) {
    g_compress_framing = framing;
    g_make_encrypt_key = make_key;
}

// Nothing is sent until run. The text must not be empty, since an empty text is how run recognises
// a local step. Whatever the handler points to must live until run returns.
void DBC_QueryBatch::add(std::string sql, uint32_t flag, Answer on_answer) {
    steps_.push_back(Step{std::move(sql), flag, std::move(on_answer), nullptr});
}

// The step takes its turn among the answers: it runs after the handlers of earlier queries and
// before those of later ones, and not at all if the connection is lost before its turn.
void DBC_QueryBatch::local(std::function<void()> step) {
    steps_.push_back(Step{std::string(), 0, nullptr, std::move(step)});
}

bool DBC_link_lost(const ConnectionClass *self) { return !self->sock || self->sock->errornumber != 0; }

bool DBC_QueryBatch::run(ConnectionClass *self) {
    std::vector<Step> steps;
    // Taking the steps out leaves the batch empty and reusable, and keeps the loop below on a list
    // of its own.
    steps.swap(steps_);
    lost_step_.clear();
    // These pointers lead into the strings held by steps, so steps must not grow or change while
    // they are in use.
    std::vector<const char *> texts;
    for (const Step &st : steps)
        if (!st.sql.empty()) texts.push_back(st.sql.c_str());
    // Held from the first byte written to the last answer read: nothing
    // else may come between the queries and their answers.
    DBC_Lock lock(self);
    // Not sent together (a text the exchange refuses, a dead socket): each
    // query is sent on its own, as it would be alone, and meets the same
    // refusal.
    const bool together = texts.size() > 1 && DBC_send_queries(self, texts.data(), (int)texts.size());
    // With three queries and the connection lost at the second, the first handler has run, the
    // other two never do, lost_step_ holds the second text and run returns false.
    for (Step &st : steps) {
        if (st.sql.empty()) {
            st.local();
            continue;
        }
        QResultClass *res = nullptr;
        if (!DBC_link_lost(self))
            res = together ? DBC_read_query_reply(self, st.sql.c_str(), nullptr, st.flag)
                           : DBC_send_query(self, st.sql.c_str(), nullptr, st.flag);
        // Tested again after the exchange: an answer that comes with a broken link is thrown away,
        // not handed to the handler as a refusal by the server.
        if (DBC_link_lost(self)) {
            if (res) QR_Destructor(res, false);
            lost_step_ = st.sql;
            return false;
        }
        // The handler may get null and does not own the result, which is destroyed right after; it
        // has to copy what it wants to keep.
        st.on_answer(res);
        if (res) QR_Destructor(res, false);
    }
    return true;
}

namespace {

// Runs the steps one queue function adds, alone; false when the
// connection was lost on the way.
template <typename... Args>
bool run_alone(void (*queue)(ConnectionClass *, DBC_QueryBatch *, Args...), ConnectionClass *self,
               Args... args) {
    DBC_QueryBatch batch;
    queue(self, &batch, args...);
    return batch.run(self);
}

// A single-row answer's value, cut to max bytes; false when there is none.
bool answer_value(QResultClass *res, size_t max, std::string *out) {
    // Without a value, out is left as it was, so callers that ignore the return value see what
    // they put there before.
    const char *v = single_row_value(res);
    if (v) out->assign(v, strnlen(v, max));
    return v != nullptr;
}

}  // namespace

// all_ok may be null. It is only ever set to false, so the caller starts it at true and keeps it
// alive until the batch has run.
void DBC_queue_settings(ConnectionClass *self, DBC_QueryBatch *batch, bool *all_ok) {
    static const char *const func = "DBC_send_settings";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    struct Setting {
        const char *sql;
        bool wanted;
    };
    const Setting settings[] = {
        {"set DateStyle to 'ISO'", true},
        {"set geqo to 'OFF'", self->connInfo.drivers.disable_optimizer != 0},
        {"set intervalstyle to sql_standard", true},
        {"set ora_date_style = on", true},
    };
    for (const Setting &st : settings) {
        if (!st.wanted) continue;
        // The handler keeps this pointer after the settings array is gone; that works because it
        // leads to a string literal, which lives as long as the program.
        const char *sql = st.sql;
        batch->add(sql, DBC_QUERY_INTERNAL, [sql, all_ok](QResultClass *res) {
            const RETCODE rc = result_failed(res) ? SQL_ERROR : SQL_SUCCESS;
            if (rc != SQL_SUCCESS && all_ok) *all_ok = false;
            MYLOG(DEBUG3, "%s: result %d, status %d from %s\n", func, (int)rc,
                  res ? (int)res->status : -1, sql);
        });
    }
}

char DBC_send_settings(ConnectionClass *self) {
    bool all_ok = true;
    DBC_QueryBatch batch;
    DBC_queue_settings(self, &batch, &all_ok);
    // A refused setting does not keep the others from being sent, but one refusal or a lost
    // connection makes the answer 0.
    return batch.run(self) && all_ok ? 1 : 0;
}

void DBC_lookup_lo(ConnectionClass *self) {
    // Object ids are 4 or 8 bytes; the start-up accepts no other width.
    const int16_t width = self->oid_bits == 64 ? 8 : 4;
    // No query is sent: the two type ids are fixed numbers, and only their width follows the
    // connection.
    self->blobj_type = CreateOid(width, 90);
    self->clobj_type = CreateOid(width, 91);
}

void DBC_lookup_savepoint(ConnectionClass *self) { self->enable_savepoint = 1; }

void DBC_queue_lookup_server_encoding(ConnectionClass *self, DBC_QueryBatch *batch) {
    batch->add("show server_encoding", DBC_QUERY_INTERNAL, [self](QResultClass *res) {
        // Stays empty when the server gives no value, so the encoding then becomes an empty
        // string. The old string is freed, and a pointer taken from server_encoding earlier is no
        // longer valid.
        std::string v;
        answer_value(res, DBC_LOOKUP_VALUE_MAX, &v);
        free(self->server_encoding);
        self->server_encoding = strdup(v.c_str());
    });
}

void DBC_lookup_server_encoding(ConnectionClass *self) {
    run_alone(DBC_queue_lookup_server_encoding, self);
}

void DBC_queue_lookup_out_refcursor_holdable(ConnectionClass *self, DBC_QueryBatch *batch) {
    batch->add("select setting from SYS_SETTINGS where name = 'enable_out_refcursor_holdable'",
               DBC_QUERY_INTERNAL, [self](QResultClass *res) {
                   std::string v;
                   if (answer_value(res, DBC_LOOKUP_VALUE_MAX, &v)) {
                       MYLOG(DEBUG3, "Got out_refcursor_holdable: '%s'\n", v.c_str());
                       // Three outcomes are kept apart: "off" in any letter case gives 0, any
                       // other value gives 1, and no single-row answer, a failed query included,
                       // gives FeatureNotSupported.
                       self->connInfo.out_refcursor_holdable = strcasecmp(v.c_str(), "off") == 0
                                                                   ? (FeatureSwitcher)0
                                                                   : (FeatureSwitcher)1;
                   } else {
                       MYLOG(DEBUG3, "Got out_refcursor_holdable: NotSupported\n");
                       self->connInfo.out_refcursor_holdable = FeatureNotSupported;
                   }
               });
}

void DBC_lookup_out_refcursor_holdable(ConnectionClass *self) {
    run_alone(DBC_queue_lookup_out_refcursor_holdable, self);
}

void DBC_queue_lookup_case_sensitive(ConnectionClass *self, DBC_QueryBatch *batch) {
    // Only servers of version 6.1, whatever the patch number, are asked; for others nothing is
    // queued and case_sensitive keeps its value.
    if (self->ob_version_major != 6 || self->ob_version_minor != 1) return;
    batch->add("show case_sensitive", DBC_QUERY_INTERNAL, [self](QResultClass *res) {
        // The first column of the first row, as an 8-byte character buffer
        // would receive it.
        const char *v = single_row_value(res);
        if (!v) return;
        char value[8] = {0};
        snprintf(value, sizeof value, "%s", v);
        // The answer can only switch the option off; "on", a NULL or a failed query leaves it as
        // it was.
        if (strcasecmp(value, "off") == 0) self->connInfo.case_sensitive = 0;
    });
}

void DBC_lookup_case_sensitive(ConnectionClass *self) {
    run_alone(DBC_queue_lookup_case_sensitive, self);
}

void DBC_queue_lookup_server_features(ConnectionClass *self, DBC_QueryBatch *batch) {
    batch->add("select setting from SYS_SETTINGS where name = 'server_features'", DBC_QUERY_INTERNAL,
               [self](QResultClass *res) {
                   std::string v;
                   if (!answer_value(res, DBC_LOOKUP_VALUE_MAX, &v)) {
                       self->connInfo.merge_support_prepare = 0;
                       return;
                   }
                   const long long features = strtoll(v.c_str(), nullptr, 10);
                   // Only the lowest bit matters here: "5" sets the option, while "4" or text that
                   // is not a number leaves it unchanged. A missing answer has already cleared it
                   // above.
                   if (features & 1) self->connInfo.merge_support_prepare = 1;
               });
}

void DBC_lookup_server_features(ConnectionClass *self) {
    run_alone(DBC_queue_lookup_server_features, self);
}

void DBC_queue_lookup_ob_version(ConnectionClass *self, DBC_QueryBatch *batch) {
    batch->add("select version()", DBC_QUERY_INTERNAL, [self](QResultClass *res) {
        std::string v;
        // Without an answer the text already in ob_version stays and is parsed instead.
        if (answer_value(res, sizeof self->ob_version - 1, &v))
            snprintf(self->ob_version, sizeof self->ob_version, "%s", v.c_str());
        int major = 0, minor = 0, patch = 0;
        // The first word is skipped and not counted, so all three numbers must be present: "Ombrix
        // 6.1.3" gives 6, 1 and 3. With fewer, both the text and the numbers fall back to 3.1.0. A
        // major version of 3 or less also becomes 3.1.0, but there the server's text is kept.
        if (sscanf(self->ob_version, "%*s %d.%d.%d", &major, &minor, &patch) < 3) {
            snprintf(self->ob_version, sizeof self->ob_version, "%s", "Ombrix 3.1.0");
            major = 3, minor = 1, patch = 0;
        } else if (major <= 3) {
            major = 3, minor = 1, patch = 0;
        }
        // The connection keeps the numbers in 16 bits; 40000 becomes 32767 instead of wrapping to
        // a negative version.
        const auto clamp = [](int n) {
            return (int16_t)(n < 0 ? 0 : n > INT16_MAX ? INT16_MAX : n);
        };
        self->ob_version_major = clamp(major);
        self->ob_version_minor = clamp(minor);
        self->ob_version_patchno = clamp(patch);
        MYLOG(DEBUG3, "Got the OmbrixDB version string: '%s'\n", self->ob_version);
    });
}

void DBC_lookup_ob_version(ConnectionClass *self) { run_alone(DBC_queue_lookup_ob_version, self); }

// Returns true only when a query was queued. On false the batch may still hold a local step that
// resets the options, so it has to be run either way.
bool DBC_queue_communication_compress(ConnectionClass *self, DBC_QueryBatch *batch) {
    ConnInfo *ci = &self->connInfo;
    if (!DBC_version_ge(self, 6, 1, 3) || ci->use_compress != 1) return false;
    // Read as unsigned: a negative level or flag is out of range too.
    if ((unsigned char)ci->compress_level > 9) ci->compress_level = 5;
    if ((unsigned char)ci->use_trans > 1) ci->use_trans = 0;
    // The scrambling key comes from the server's process id; one the key
    // cannot be made from (a negative id) leaves the connection plain.
    struct Key {
        char bytes[SOCK_TRANSFORM_KEY_LENGTH] = {};
    } key;
    // Without scrambling no key is needed. With it, the key is made now, so be_pid must already be
    // set when this is queued.
    const bool keyed = ci->use_trans == 0 ||
                       (g_make_encrypt_key && self->sock &&
                        g_make_encrypt_key(self->be_pid, key.bytes, (int)sizeof key.bytes));
    // Captures the key by value because it runs after this function has returned. The socket
    // changes framing only once the answer is handled, so queries sent together with this one have
    // already gone out under the old framing.
    const auto settle = [self, ci, key](bool accepted) {
        // Level 0 is the plain transport: the socket switches to frames only
        // for levels 1 to 9.
        if (accepted && self->sock && ci->compress_level != 0) {
            SocketClass *sock = self->sock;
            if (ci->use_trans == 1) memcpy(sock->transform_key, key.bytes, sizeof key.bytes);
            sock->use_trans = ci->use_trans;
            sock->compress_level = ci->compress_level;
            sock->framing = g_compress_framing;
        } else if (!accepted) {
            // The options are put back so that they describe the plain connection actually in use.
            ci->use_compress = 0;
            ci->compress_level = 5;
            ci->use_trans = 0;
        }
    };
    if (!(g_compress_framing && self->sock && keyed)) {
        MYLOG(DEBUG3, "%s: %s; staying plain\n", "DBC_set_communication_compress",
              keyed ? "no compressed framing in this build"
                    : "no scrambling key from the server's process id");
        batch->local([settle] { settle(false); });
        return false;
    }
    char sql[64];
    // The units digit is the level and the tens digit the scrambling flag: level 5 with use_trans
    // 1 sends 15. The range checks above keep the two digits from running into each other.
    snprintf(sql, sizeof sql, "set comm_compress_encrypt=%d", ci->compress_level + 10 * ci->use_trans);
    batch->add(sql, DBC_QUERY_INTERNAL, [settle](QResultClass *res) { settle(!result_failed(res)); });
    return true;
}

int DBC_set_communication_compress(ConnectionClass *self) {
    DBC_QueryBatch batch;
    DBC_queue_communication_compress(self, &batch);
    batch.run(self);
    // Returns 0 whatever happened; a refusal shows in use_compress, which is then 0.
    return 0;
}

void DBC_queue_set_search_path(ConnectionClass *self, DBC_QueryBatch *batch) {
    ConnInfo *ci = &self->connInfo;
    if (!ci->search_path[0]) return;
    // The setting travels as one string literal: whatever it holds, it is a
    // value for the server to parse as a list, never SQL text.
    const size_t len = strnlen(ci->search_path, SEARCH_PATH_MAX_LEN);
    // The final false makes the setting last for the session, not just the current transaction.
    // The literal is built now, with the escape rules known at queuing time; a path of a'b is sent
    // as 'a''b'.
    std::string sql = "select set_config('search_path', " +
                      DBC_quote_literal(self, ci->search_path, len) + ", false)";
    batch->add(std::move(sql), DBC_QUERY_INTERNAL, [ci](QResultClass *res) {
        if (!result_failed(res)) return;
        MYLOG(DEBUG3, "%s: the server refused the search path; it is dropped\n",
              "DBC_set_search_path");
        // A refused path is forgotten, so the connection does not report one that is not in force.
        ci->search_path[0] = '\0';
    });
}

int DBC_set_search_path(ConnectionClass *self) {
    run_alone(DBC_queue_set_search_path, self);
    return 0;
}

void DBC_queue_enable_column_executor(ConnectionClass *self, DBC_QueryBatch *batch, bool *failed) {
    const signed char setting = self->connInfo.enable_column_executor;
    // The value -1, which reads as 255 when unsigned, means no choice was made: nothing is queued,
    // the server keeps its own setting and *failed is not written. Callers therefore initialise
    // it.
    if ((unsigned char)setting == 255) return;
    batch->add(setting != 0 ? "set enable_column_executor = on" : "set enable_column_executor = off",
               DBC_QUERY_INTERNAL, [failed](QResultClass *res) {
                   if (failed) *failed = result_failed(res);
               });
}

int DBC_enable_column_executor(ConnectionClass *self) {
    bool failed = false;
    // Both a lost connection and a refusal give -1. With no choice made the batch is empty, which
    // counts as success.
    if (!run_alone<bool *>(DBC_queue_enable_column_executor, self, &failed)) return -1;
    return failed ? -1 : 0;
}

// Turns the session's default_transaction_read_only on; false when the
// server refused it or the connection failed.
static bool send_read_only_on(ConnectionClass *self) {
    QResultClass *res = DBC_send_query(self, "set default_transaction_read_only = on", nullptr,
                                       DBC_QUERY_INTERNAL);
    const bool failed = result_failed(res);
    if (res) QR_Destructor(res, false);
    return !failed;
}

void DBC_queue_set_read_only(ConnectionClass *self, DBC_QueryBatch *batch, bool *failed) {
    // The guard is 0 when the session is not held read-only, 1 when it is, and 2 when the setting
    // has to be put back on. It starts from 0 here, so a refusal leaves no guard claimed. failed
    // must not be null.
    self->read_only_guard = 0;
    if (strcmp(self->connInfo.onlyread, "1") != 0) return;
    // Statements are also checked by their first word before they are sent,
    // but CALL, DO blocks and WITH ... DELETE pass that check: the session
    // itself refuses every write. The statements that would lift this
    // setting are refused before they are sent (STMT_makes_writable).
    batch->add("set default_transaction_read_only = on", DBC_QUERY_INTERNAL,
               [self, failed](QResultClass *res) {
                   if (!result_failed(res)) {
                       self->read_only_guard = 1;
                       return;
                   }
                   DBC_set_fullerror(self, 8011, "The read-only session could not be set up",
                                     "08001");
                   *failed = true;
               });
}

int DBC_set_read_only(ConnectionClass *self) {
    bool failed = false;
    if (!run_alone<bool *>(DBC_queue_set_read_only, self, &failed)) return -1;
    return failed ? -1 : 0;
}

void DBC_restore_read_only(ConnectionClass *self) {
    if (self->read_only_guard != 2) return;
    // The query below settles replies first: no second round.
    self->read_only_guard = 1;
    // Remembered so that a failed attempt, which the caller did not ask about, does not raise the
    // connection's error count.
    const int32_t errors = self->err_count;
    if (send_read_only_on(self)) return;
    MYLOG(WARNING, "default_transaction_read_only could not be put back on yet\n");
    // Going back to 2 lets a later call try again. The test for 1 leaves alone a value that
    // changed while the query ran.
    if (self->read_only_guard == 1) self->read_only_guard = 2;
    if (self->err_count > errors) self->err_count = errors;
}

const char *DBC_get_current_schema(ConnectionClass *conn) {
    if (!conn) return nullptr;
    // Asked and kept under the connection's lock: two threads that both
    // find it unknown would otherwise both ask, the second answer replacing
    // (and leaking) the first.
    DBC_Lock lock(conn);
    // The connection owns the string, so callers must not free it. A missing value is not
    // remembered, and the next call asks again.
    if (!conn->current_schema) {
        QResultClass *res =
            DBC_send_query(conn, "select current_schema()", nullptr, DBC_QUERY_INTERNAL);
        const char *v = single_row_value(res);
        if (v) conn->current_schema = strdup(v);
        if (res) QR_Destructor(res, false);
    }
    return conn->current_schema;
}

int16_t lookup_char_default_type(ConnectionClass *self) {
    // The setting is asked for from 4.1.6 up to but not including 5.0.0, and from 6.1.1 on; a
    // 5.2.0 server gets the default of 1 without a query. The results 1 and 2 are the charType
    // values ParseSQLType tests for.
    const bool has_setting =
        (DBC_version_ge(self, 4, 1, 6) && !DBC_version_ge(self, 5, 0, 0)) ||
        DBC_version_ge(self, 6, 1, 1);
    if (!has_setting) return 1;
    std::string v;
    if (query_single_value(self, "show char_default_type", DBC_LOOKUP_VALUE_MAX, &v) &&
        strcasecmp(v.c_str(), "BYTE") == 0)
        return 2;
    return 1;
}

// With charType 1 the character types map to the wide ODBC types (-8 SQL_WCHAR, -9 SQL_WVARCHAR),
// with 2 to the narrow ones (1 SQL_CHAR, 12 SQL_VARCHAR). Text and clob are wide whatever charType
// says.
int16_t ParseSQLType(const Oid &field_type, int16_t charType) {
    switch (OidValue(field_type)) {
        case kBpchar: case kCharA: case kCharB:
            return charType == 1 ? -8 : charType == 2 ? 1 : -1;
        case kVarchar: case kVarcharA: case kVarcharB:
            return charType == 1 ? -9 : charType == 2 ? 12 : -1;
        case kText: case kClob:
            return -9;
        default:
            return -1;
    }
}

void ParseTypeMod(const ConnectionClass *self, const StatementClass *stmt, Oid obType,
                  int32_t typeMod, int16_t *sqlType, int32_t *precision, int16_t *scale) {
    // With any of these pointers null, no output is written. Some types leave precision or scale
    // alone too, so callers should set them beforehand.
    if (!self || !stmt || !sqlType || !precision || !scale) return;
    const uint64_t t = OidValue(obType);
    // Held in 64 bits so that taking off varhdrsz cannot overflow, even for the lowest 32-bit
    // value.
    int64_t mod = typeMod;
    if (!is_time_or_bit(t)) mod -= self->varhdrsz;
    // Every negative result becomes -1, meaning no modifier: a -1 from the server less a header of
    // 4 is -5, and ends as -1 again.
    if (mod < 0) mod = -1;
    if (mod > INT32_MAX) mod = INT32_MAX;
    const int32_t m = (int32_t)mod;
    // For an interval the type depends on the modifier, so getIntervalTypeMod is given sqlType
    // instead.
    if (t != kInterval) *sqlType = obtype_to_concise_type(self, obType);
    switch (t) {
        case kTime: case kTimestamp: case kTimestampTz: case kTimeTz: case kTimestampA:
        case kTimestampB:
            *precision = m == -1 ? 6 : m;
            break;
        case kInterval: {
            uint32_t p1 = 0;
            getIntervalTypeMod(m, sqlType, &p1, scale);
            *precision = (int32_t)p1;
            break;
        }
        // Precision sits in the high 16 bits and scale in the low 16: numeric(10,2) arrives as
        // 655366, becomes 655362 with a header of 4, and splits into 10 and 2.
        case kNumeric:
            *scale = (int16_t)(m & 0xFFFF);
            *precision = (int32_t)((uint32_t)m >> 16);
            break;
        case kBpchar: case kVarchar: case kBit: case kVarbit: case kCharA: case kCharB:
        case kVarcharA: case kVarcharB:
            *precision = m;
            break;
        default:
            // Without a modifier the caller's precision stands.
            if (m >= 0) *precision = m;
            break;
    }
}
