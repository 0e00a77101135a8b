// The privilege catalogs (MY_TablePrivileges, MY_ColumnPrivileges) and the
// access-list reader they share.
#include "catalog/privileges.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

// ---------------------------------------------------------------------------
// Access lists.

namespace {

// Splits the array text into its elements, each unquoted ("..." with
// backslash escapes; unquoted parts as they stand).
ACL_Status split_array(const char *s, size_t len, std::vector<std::string> *elements, std::string *why) {
    // On failure the elements collected so far stay in the vector; ACL_parse relies on this to
    // hand on the readable head of a damaged list.
    size_t i = 0;
    // Testing the length first keeps s[0] from being read on an empty text. ACL_parse passes a
    // NULL text as an empty one, so NULL ends up here as Unreadable too.
    if (len == 0 || s[0] != '{') {
        *why = "the access list does not begin with \"{\"";
        return ACL_Status::Unreadable;
    }
    i = 1;
    // The closing brace ends the text: anything after it (a second array,
    // a nested one's rest) is no access list.
    auto closed = [&](size_t at) {
        // The argument is the index of the closing brace, so for "{}" (len 2, brace at 1) 1 + 1 ==
        // 2 is Ok, while "{}x" has len 3 and is refused.
        if (at + 1 == len) return ACL_Status::Ok;
        *why = "the access list has text after its closing \"}\"";
        return ACL_Status::Unreadable;
    };
    // An array without elements is settled before the loop, because the loop treats an element
    // with nothing in it as an error.
    if (i < len && s[i] == '}') return closed(i);
    for (;;) {
        std::string e;
        // Tells a quoted empty element from a missing one: a pair of quotes with nothing between
        // them sets it although e stays empty. The split accepts such an element; parse_entry then
        // refuses it for lack of "=".
        bool any = false;
        // Quoted and bare parts may follow each other within one element and are joined. A comma
        // or brace inside quotes does not end the element, since the inner loop consumes it first.
        while (i < len && s[i] != ',' && s[i] != '}') {
            if (s[i] == '"') {
                i++;
                while (i < len && s[i] != '"') {
                    // The escape is dropped and the byte after it is taken literally, so an
                    // escaped quote does not end the quoted part. A backslash that is the last
                    // byte of the text stays as it is, and the check below then reports the open
                    // quote.
                    if (s[i] == '\\' && i + 1 < len) i++;
                    e.push_back(s[i++]);
                }
                if (i >= len) {
                    *why = "an entry of the access list ends inside its quotes";
                    return ACL_Status::Unreadable;
                }
                // Steps over the closing quote; without it the same quote would open a new quoted
                // part.
                i++;
            } else if (s[i] == '{') {
                *why = "an entry of the access list is an array";
                return ACL_Status::Unreadable;
            } else {
                e.push_back(s[i++]);
            }
            any = true;
        }
        // The element loop stops at a comma, a brace or the end of the text. Past this check s[i]
        // is a valid byte and one of the first two, which the test at the loop's end depends on.
        if (i >= len) {
            *why = "the access list does not end with \"}\"";
            return ACL_Status::Unreadable;
        }
        // Catches a doubled, leading or trailing comma: in "{a=r/b,}" the second element starts
        // directly at the brace.
        if (!any) {
            *why = "the access list has an empty entry";
            return ACL_Status::Unreadable;
        }
        // Checked before the element is stored, so a list of exactly ACL_MAX_ENTRIES entries still
        // passes and the next one is refused.
        if (elements->size() >= ACL_MAX_ENTRIES) {
            char msg[96];
            snprintf(msg, sizeof msg, "the access list has more than %zu entries", ACL_MAX_ENTRIES);
            *why = msg;
            return ACL_Status::OverLimit;
        }
        elements->push_back(std::move(e));
        if (s[i] == '}') return closed(i);
        // Here s[i] can only be a comma. Skipping it starts the next element, which must then hold
        // something.
        i++;
    }
}

// A name at s[*i] up to one of the stop characters: a quoted identifier
// ("" for a quote inside) or the bytes as they stand.
ACL_Status read_name(const std::string &s, size_t *i, char stop, std::string *name, std::string *why) {
    name->clear();
    // Works on a copy of the position: *i moves only on success and then points at the first byte
    // after the name.
    size_t p = *i;
    if (p < s.size() && s[p] == '"') {
        p++;
        for (;;) {
            if (p >= s.size()) {
                *why = "a name in the access list ends inside its quotes";
                return ACL_Status::Unreadable;
            }
            if (s[p] == '"') {
                // A doubled quote stands for one quote and the name goes on: "a""b" in quotes
                // reads as a"b. A single quote ends the name.
                if (p + 1 < s.size() && s[p + 1] == '"') {
                    name->push_back('"');
                    p += 2;
                    continue;
                }
                // What follows the closing quote is not checked here. The stop character matters
                // for bare names only, so the caller has to test the byte at *i.
                p++;
                break;
            }
            name->push_back(s[p++]);
        }
    } else {
        while (p < s.size() && s[p] != stop) name->push_back(s[p++]);
    }
    // The length is that of the name after unquoting, so outer quotes and doubled ones do not
    // count towards the limit.
    if (name->size() > ACL_MAX_NAME_LEN) {
        char msg[96];
        snprintf(msg, sizeof msg, "a name in the access list is longer than %zu bytes", ACL_MAX_NAME_LEN);
        *why = msg;
        return ACL_Status::OverLimit;
    }
    *i = p;
    return ACL_Status::Ok;
}

// Takes an entry apart as [group ]grantee=letters[/grantor]. For "joe=r*w/ann" the grantee is joe,
// r is grantable, w is not, and the grantor is ann. An empty grantee or grantor is left empty; the
// callers read these as PUBLIC and as the table's owner. The entry passed in must be fresh, since
// letters are appended and group is only ever set to true.
ACL_Status parse_entry(const std::string &e, ACL_Entry *out, std::string *why) {
    size_t i = 0;
    static const char kGroup[] = "group ";
    // A user whose name itself starts with these bytes is not mistaken for a group when the name
    // is quoted, because the entry then begins with a quote. An entry shorter than the prefix
    // compares unequal, so no length check is needed.
    if (e.compare(0, sizeof kGroup - 1, kGroup) == 0) {
        out->group = true;
        i = sizeof kGroup - 1;
    }
    ACL_Status st = read_name(e, &i, '=', &out->grantee, why);
    if (st != ACL_Status::Ok) return st;
    // Also catches bytes between a closing quote and the "=", because read_name stops right after
    // the quote.
    if (i >= e.size() || e[i] != '=') {
        *why = "an entry of the access list has no \"=\"";
        return ACL_Status::Unreadable;
    }
    i++;
    // Letters are taken as they come, known or not; their meaning is decided later by the
    // privilege-name functions. An entry with no letters is valid and grants nothing.
    for (; i < e.size() && e[i] != '/'; i++) {
        if (e[i] == '*') {
            // Marks the letter before it; a "*" without one means nothing.
            if (!out->letters.empty()) out->letters.back().grantable = true;
            continue;
        }
        // Stars do not count here, since they were handled above and add no letter.
        if (out->letters.size() >= ACL_MAX_LETTERS) {
            char msg[96];
            snprintf(msg, sizeof msg, "an entry of the access list has more than %zu letters", ACL_MAX_LETTERS);
            *why = msg;
            return ACL_Status::OverLimit;
        }
        out->letters.push_back({e[i], false});
    }
    // The loop above stopped at a slash, or ran to the end when no grantor is named. "joe=r" and
    // "joe=r/" both leave the grantor empty.
    if (i < e.size()) {
        i++;
        st = read_name(e, &i, '\0', &out->grantor, why);
        if (st != ACL_Status::Ok) return st;
        // A bare grantor is read up to a NUL byte or the end of the entry, so this mainly meets
        // text after a quoted name.
        if (i != e.size()) {
            *why = "an entry of the access list has text after its grantor";
            return ACL_Status::Unreadable;
        }
    }
    return ACL_Status::Ok;
}

}  // namespace

// Splits the text first and then reads each element. When the result is not Ok, *out still holds
// the entries read before the trouble: PRIV_table_grants uses them for an unreadable list,
// PRIV_column_grants discards them.
ACL_Status ACL_parse(const char *text, size_t len, std::vector<ACL_Entry> *out, std::string *why) {
    out->clear();
    std::vector<std::string> elements;
    const ACL_Status split = split_array(text ? text : "", text ? len : 0, &elements, why);
    // Runs even when the split failed, so that the entries before the damage are delivered. The
    // split's own status is returned at the end, unless an entry fails first and its status and
    // reason take over.
    for (const std::string &e : elements) {
        ACL_Entry entry;
        const ACL_Status st = parse_entry(e, &entry, why);
        if (st != ACL_Status::Ok) return st;
        out->push_back(std::move(entry));
    }
    return split;
}

// ---------------------------------------------------------------------------
// Privilege names.

namespace {

// One row of the letter table used for column privileges. The table's order is also the order in
// which PRIV_column_grants puts out its rows.
struct ColumnPrivilege {
    char letter;
    const char *name;
};
// The last row is the fallback for unknown letters and must stay last: PRIV_column_privilege_index
// returns its position without comparing its letter.
const ColumnPrivilege kColumnPrivileges[] = {
    {'a', "INSERT"}, {'r', "SELECT"}, {'w', "UPDATE"}, {'d', "DELETE"}, {'R', "RULE"},
    {'x', "REFERENCES"}, {'t', "TRIGGER"}, {'X', "EXECUTE"}, {'U', "USAGE"}, {'C', "CREATE"},
    {'T', "CREATE TEMP"}, {'\0', "UNKNOWN"}};
constexpr int kColumnPrivilegeCount = sizeof kColumnPrivileges / sizeof kColumnPrivileges[0];

}  // namespace

// Does not fail: a letter outside the table gets the last index, so the result can be used as a
// subscript without a check.
int PRIV_column_privilege_index(char letter) {
    for (int i = 0; i < kColumnPrivilegeCount - 1; i++)
        if (kColumnPrivileges[i].letter == letter) return i;
    return kColumnPrivilegeCount - 1;
}

const char *PRIV_column_privilege_name(char letter) {
    return kColumnPrivileges[PRIV_column_privilege_index(letter)].name;
}

// The two special results differ: nullptr makes PRIV_table_grants leave the row out, while an
// empty text keeps the row with an empty privilege name. So 'R' and 't' give no row, but a letter
// such as 'X' gives one without a name.
const char *PRIV_table_privilege_name(char letter) {
    switch (letter) {
        case 'a': return "INSERT";
        case 'd': return "DELETE";
        case 'r': return "SELECT";
        case 'w': return "UPDATE";
        case 'x': return "REFERENCES";
        case '\0':
        case 'R':
        case 't': return nullptr;
        default: return "";
    }
}

// Unlike the table variant this refuses an unreadable list as a whole and leaves *out empty.
// Nothing is added for an owner the list does not mention.
ACL_Status PRIV_column_grants(const char *acl, size_t len, const std::string &owner,
                              std::vector<PRIV_ColumnGrant> *out, std::string *why) {
    out->clear();
    std::vector<ACL_Entry> entries;
    const ACL_Status st = ACL_parse(acl, len, &entries, why);
    if (st != ACL_Status::Ok) return st;
    // Goes through the privileges outside and the entries inside, so rows come grouped by
    // privilege. With "{joe=wr/ann,=r/ann}" the result is SELECT for joe, SELECT for PUBLIC, then
    // UPDATE for joe, although w stands before r in the text.
    for (int k = 0; k < kColumnPrivilegeCount; k++) {
        for (const ACL_Entry &e : entries) {
            // The group prefix is put back so that a group and a user of the same name stay apart
            // in the result.
            const std::string grantee =
                e.group ? "group " + e.grantee : e.grantee.empty() ? std::string("PUBLIC") : e.grantee;
            for (const ACL_Letter &l : e.letters) {
                // A letter has exactly one index, so it yields one row over the whole outer loop;
                // unknown letters come out in the last round as UNKNOWN.
                if (PRIV_column_privilege_index(l.letter) != k) continue;
                // A missing grantor becomes the owner. The owner's own entry counts as grantable
                // even without a star, but a group that shares the owner's name does not.
                out->push_back({e.grantor.empty() ? owner : e.grantor, grantee, kColumnPrivileges[k].name,
                                l.grantable || (!e.group && e.grantee == owner)});
            }
        }
    }
    return ACL_Status::Ok;
}

// ---------------------------------------------------------------------------
// Table grants.

namespace {

const char kSystemGrantor[] = "_SYSTEM";
// The letters an owner or superuser holds without a grant. Their order fixes the order of the
// rows: an owner with no other grants gets DELETE, INSERT, REFERENCES, SELECT and UPDATE, as far
// as the letter limit reaches, while R and t produce no row.
const char kImplicitLetters[] = "daxrwRt";

// A letter one user holds, with who gave it.
struct HeldLetter {
    char letter;
    struct From {
        std::string grantor;
        bool grantable;
    };
    // Holds a grantor at most once, which add_letter ensures; PRIV_table_grants makes one row from
    // each element for ordinary users.
    std::vector<From> from;
};

using LetterSet = std::vector<HeldLetter>;

// Adds a letter given by grantor; a set that is full drops new letters.
void add_letter(LetterSet *set, char letter, const std::string &grantor, bool grantable) {
    // The position of a letter in the set is where it was first added, and later grants of it do
    // not move it. PRIV_table_grants orders its rows by this position.
    HeldLetter *held = nullptr;
    for (HeldLetter &h : *set)
        if (h.letter == letter) held = &h;
    if (held == nullptr) {
        // The limit counts different letters only; a further grantor for a letter already held is
        // still recorded in a full set.
        if (set->size() >= PRIV_MAX_USER_LETTERS) return;
        set->push_back({letter, {}});
        // The pointer is taken after the push_back, because growing the vector may move its
        // elements.
        held = &set->back();
    }
    for (HeldLetter::From &f : held->from) {
        if (f.grantor == grantor) {
            // Repeated grants by one grantor merge into one, and the right to pass it on survives
            // if either had it: r and then r* from ann give a single grantable r.
            f.grantable = f.grantable || grantable;
            return;
        }
    }
    held->from.push_back({grantor, grantable});
}

// An entry's letters; one that names no grantor was given by the owner.
void add_letters(LetterSet *set, const ACL_Entry &e, const std::string &owner) {
    const std::string &grantor = e.grantor.empty() ? owner : e.grantor;
    for (const ACL_Letter &l : e.letters) add_letter(set, l.letter, grantor, l.grantable);
}

// Calling this again on the same set changes nothing, since add_letter finds the same letters with
// the same grantor. PRIV_table_grants depends on that when it calls it in every round.
void add_implicit(LetterSet *set) {
    for (const char *c = kImplicitLetters; *c; c++) add_letter(set, *c, kSystemGrantor, true);
}

}  // namespace

// Turns a table's list into rows per user: first the list's grants are spread over the users, then
// owner and superusers get the implicit letters, then the rows are written. Groups and PUBLIC are
// resolved to their users here, so they do not appear as grantees.
PRIV_TableStatus PRIV_table_grants(const char *acl, const std::string &owner,
                                   const std::vector<PRIV_User> &users, const PRIV_GroupLookup &members,
                                   std::vector<PRIV_TableGrant> *out, std::string *why) {
    out->clear();
    // Runs parallel to users: sets[j] belongs to users[j], and both are reached by the same index
    // below.
    std::vector<LetterSet> sets(users.size());
    // A NULL list, or one that does not start with a brace, means no explicit grants. Owner and
    // superusers still get their rows.
    if (acl != nullptr && acl[0] == '{') {
        std::vector<ACL_Entry> entries;
        const ACL_Status st = ACL_parse(acl, strlen(acl), &entries, why);
        // Returning before any row is made leaves *out empty, with the reason in *why. An
        // unreadable list goes on instead and can end in Ok with *why still filled, so callers
        // must go by the status.
        if (st == ACL_Status::OverLimit) return PRIV_TableStatus::OverLimit;
        // An unreadable list gives what its readable head gives.
        for (const ACL_Entry &e : entries) {
            if (e.group) {
                std::vector<std::string> ids;
                // Without the members the answer would silently lack rows, so a failed look-up
                // ends the whole call.
                if (!members(e.grantee, &ids)) {
                    *why = "the members of group " + e.grantee + " could not be read";
                    return PRIV_TableStatus::LookupFailed;
                }
                // Members are matched by user id, compared as text, not by name. The break keeps a
                // user whose id is listed twice from being handled twice; ids that belong to no
                // listed user are passed over.
                for (size_t j = 0; j < users.size(); j++)
                    for (const std::string &id : ids)
                        if (users[j].sysid == id) {
                            add_letters(&sets[j], e, owner);
                            break;
                        }
            } else if (e.grantee.empty()) {
                for (LetterSet &s : sets) add_letters(&s, e, owner);
            } else {
                // Takes the first user of that name. A grantee who is not in the user list leaves
                // no trace in the result.
                for (size_t j = 0; j < users.size(); j++)
                    if (users[j].name == e.grantee) {
                        add_letters(&sets[j], e, owner);
                        break;
                    }
            }
        }
    }
    // Done after the list was read, so letters the owner has from the list keep their earlier
    // places and the remaining implicit ones follow.
    for (size_t j = 0; j < users.size(); j++)
        if (users[j].name == owner) {
            add_implicit(&sets[j]);
            break;
        }
    // Writes in rounds: the first letter of every user, then the second, and so on. With users ann
    // (the owner) and joe and the list "{joe=r/ann}", round 0 gives DELETE for ann and SELECT for
    // joe, and the later rounds hold ann's other letters.
    for (size_t k = 0; k < PRIV_MAX_USER_LETTERS; k++) {
        for (size_t j = 0; j < users.size(); j++) {
            const PRIV_User &u = users[j];
            // Must come before the size test below: a superuser without any grant has an empty
            // set, which would otherwise be skipped. From the second round on the call has no
            // effect.
            if (u.super) add_implicit(&sets[j]);
            if (k >= sets[j].size()) continue;
            const HeldLetter &h = sets[j][k];
            const char *privilege = PRIV_table_privilege_name(h.letter);
            if (privilege == nullptr) continue;
            // Owner and superusers get one grantable row per letter from the system grantor,
            // whoever else gave them the letter. Other users get one row per grantor.
            if (u.super || u.name == owner) {
                out->push_back({kSystemGrantor, u.name, privilege, true});
                continue;
            }
            for (const HeldLetter::From &f : h.from)
                out->push_back({f.grantor, u.name, privilege, f.grantable});
        }
    }
    return PRIV_TableStatus::Ok;
}

// ---------------------------------------------------------------------------
// The catalog operations.

namespace {

const char kTabFunc[] = "MY_TablePrivileges";
const char kTabShellMsg[] = "Couldn't allocate statement for SQLStatistics result.";
const char kTabQueryMsg[] = "MY_TablePrivileges query error";
const char kTabUseraclMsg[] = "Couldn't allocate memory for useracl in SQLTablePrivileges";
const char kTabRowMsg[] = "Couldn't allocate memory for row in SQLTablePrivileges";

const char kColFunc[] = "MY_ColumnPrivileges";
const char kColAllocMsg[] = "Couldn't allocate statement for SQLColumns result.";
const char kColShellMsg[] = "Couldn't allocate memory for MY_Columns result.";
const char kColRowMsg[] = "Couldn't allocate memory for row in SQLColumnPrivileges";

// The order must match the values array that table_privileges fills, since add_text_row stores the
// texts by position.
const CAT_ColumnDesc kTabColumns[TABPRIV_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128}, {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128}, {"GRANTOR", OB_TYPE_VARCHAR, 128},
    {"GRANTEE", OB_TYPE_VARCHAR, 128}, {"PRIVILEGE", OB_TYPE_VARCHAR, 128},
    {"IS_GRANTABLE", OB_TYPE_VARCHAR, 128}};

// Positions again follow the values array, here the one in column_privileges; COLUMN_NAME shifts
// the later fields by one against the table variant.
const CAT_ColumnDesc kColColumns[COLPRIV_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128}, {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128}, {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"GRANTOR", OB_TYPE_VARCHAR, 128}, {"GRANTEE", OB_TYPE_VARCHAR, 128},
    {"PRIVILEGE", OB_TYPE_VARCHAR, 128}, {"IS_GRANTABLE", OB_TYPE_VARCHAR, 128}};

// A row of n texts added to the result; false with row_msg on the statement.
bool add_text_row(StatementClass *stmt, QResultClass *res, const char *const *values, int n,
                  const char *row_msg) {
    TupleNode *row = CAT_new_row(stmt, res, row_msg);
    if (row == nullptr) return false;
    for (int i = 0; i < n; i++) {
        // A NULL text is stored as an empty string, so these results hold no NULL fields.
        if (!set_tuplefield_string(&row->tuple[i], values[i] ? values[i] : "")) {
            // The row has not been added to the result yet, so nothing else would free it.
            TL_free_node(row, n);
            STMT_set_fullerror(stmt, 45001, row_msg, "HY001");
            return false;
        }
    }
    CAT_add_row(res, row);
    return true;
}

// An answer's rows, as the row reader keeps them.
struct Answer {
    // Owned by this object and freed with it. An Answer is therefore handed around by pointer; a
    // copy would free the same result twice.
    QResultClass *res = nullptr;
    ~Answer() {
        if (res) QR_Destructor(res, false);
    }
    int64_t rows() const {
        // Takes the smaller of the two counts. res must be set, so call this and text() only after
        // direct_query has succeeded.
        return res->num_backend_rows < res->num_total_rows ? res->num_backend_rows : res->num_total_rows;
    }
    const char *text(int64_t row, int col) const {
        // Only the column is checked; the row must be below rows(). A NULL field may come back as
        // nullptr as well, which callers have to expect.
        if (col < 0 || col >= res->num_fields) return nullptr;
        // The fields lie row after row in one array: with 4 fields, row 2, column 3 is element 2 *
        // 4 + 3 = 11.
        return static_cast<const char *>(res->backend_tuples[row * res->num_fields + col].value);
    }
};

// Runs a direct query; false with number 1 and the server's reason (or
// msg) on the statement.
bool direct_query(StatementClass *stmt, const std::string &sql, const char *msg, Answer *out) {
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG3, "%s: query = '%s'\n", kTabFunc, sql.c_str());
    QResultClass *res = DBC_send_guarded_query(conn, sql.c_str(), 0);
    // A failed query may or may not come with a result, hence the NULL tests. The error is set
    // before the result is freed because the message and the state are read from it.
    if (DBC_query_failed(res)) {
        const bool reason = res && res->message && res->message[0];
        STMT_set_fullerror(stmt, 1, reason ? res->message : msg,
                           reason && res->sqlstate[0] ? res->sqlstate : "HY000");
        if (res) QR_Destructor(res, false);
        return false;
    }
    // Overwrites the pointer without freeing an earlier result, so the Answer passed in must be
    // empty.
    out->res = res;
    return true;
}

std::string table_query(ConnectionClass *conn, CAT_Mode mode, const CAT_Name &schema,
                        const CAT_Name &table) {
    std::string q;
    q.reserve(1024);
    // The select order is fixed: table_privileges reads the name, owner, list and schema as
    // columns 0 to 3.
    q += "SELECT relname, usename, relacl, nspname FROM SYS_CATALOG.SYS_NAMESPACE n,"
         " SYS_CATALOG.SYS_CLASS c, SYS_CATALOG.SYS_USER u WHERE";
    q += " nspname NOT LIKE ";
    // The backslash makes the underscore literal, so schemas starting with "SYS_" are left out but
    // one called SYSTEM1 is not. The 6 is the length in bytes after C++ has reduced the double
    // backslash to one.
    CAT_append_literal(&q, conn, "SYS\\_%", 6);
    q += " ESCAPE ";
    CAT_append_literal(&q, conn, "\\", 1);
    q += " AND nspname != 'INFORMATION_SCHEMA' AND relkind IN('r','R') ";
    CAT_append_schema_and_name(&q, conn, mode, "nspname", schema, "relname", table);
    q += " AND n.oid = relnamespace AND u.usesysid = relowner";
    // The column is named only when the version test passes, so the query does not mention it to a
    // server below 6.1.1.
    if (CAT_version_ge(conn, 6, 1, 1)) q += " AND c.relparttyp IN('t', 'n')";
    q += " ORDER BY nspname, relname";
    return q;
}

// The members of groups, asked of the server once a call each.
class GroupMembers {
public:
    explicit GroupMembers(StatementClass *stmt) : stmt_(stmt) {}
    bool operator()(const std::string &group, std::vector<std::string> *ids) {
        auto found = known_.find(group);
        if (found != known_.end()) {
            *ids = found->second;
            return true;
        }
        // A failure is not remembered, so a later call would ask again. An unknown group is no
        // failure: it is remembered with an empty member list.
        if (!PRIV_group_members(stmt_, group, ids)) return false;
        known_[group] = *ids;
        return true;
    }

private:
    StatementClass *stmt_;
    std::map<std::string, std::vector<std::string>> known_;
};

// Finds the tables, reads the user list once, and then works out the grants table by table into
// the result set. Each error path leaves a diagnostic for MY_TablePrivileges to log.
RETCODE table_privileges(StatementClass *stmt, const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                         const SQLCHAR *szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT flag) {
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: scnm = %p len = %d\n", kTabFunc, (const void *)szTableOwner, (int)cbTableOwner);
    // The caller's exact flag wins over the metadata-id attribute; only without both are the names
    // patterns. The mode also decides how CAT_copy_name treats the arguments.
    CAT_Mode mode = CAT_MODE_PATTERN;
    if (flag & PRIV_EXACT) mode = CAT_MODE_STORED;
    else if (stmt->options.metadata_id == 1) mode = CAT_MODE_IDENTIFIER;
    const bool patterns = mode == CAT_MODE_PATTERN;
    CAT_Name schema, table;
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &schema, patterns) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table, patterns))
        return SQL_ERROR;
    short schema_len = static_cast<short>(schema.nts ? SQL_NTS : schema.len);
    if (CheckSchema(conn, schema.text, &schema_len) != SQL_SUCCESS) return SQL_ERROR;

    // Made before the first query, so that a search that finds no table can simply return success
    // with an empty result.
    QResultClass *res = CAT_result_shell(stmt, kTabColumns, TABPRIV_FIELD_COUNT, kTabShellMsg);
    if (res == nullptr) return SQL_ERROR;
    CAT_exit(stmt, kTabFunc);

    Answer tables;
    if (!direct_query(stmt, table_query(conn, mode, schema, table), kTabQueryMsg, &tables)) return SQL_ERROR;
    if (tables.rows() == 0 && CAT_public_retry_applies(conn, schema)) {
        // The old answer must be freed here because direct_query overwrites the pointer. Setting
        // it to nullptr matters too: if the second query fails, the destructor would otherwise
        // free the same result again.
        QR_Destructor(tables.res, false);
        tables.res = nullptr;
        const CAT_Name pub = CAT_public_schema();
        if (!direct_query(stmt, table_query(conn, mode, pub, table), kTabQueryMsg, &tables))
            return SQL_ERROR;
    }
    if (tables.rows() == 0) return SQL_SUCCESS;

    Answer user_list;
    // The order by name carries through to the output, as PRIV_table_grants goes through the users
    // in this order within each round.
    if (!direct_query(stmt, "SELECT usename, usesysid, usesuper FROM  SYS_CATALOG.SYS_USER ORDER BY usename",
                      kTabQueryMsg, &user_list))
        return SQL_ERROR;
    std::vector<PRIV_User> users;
    // Caught here rather than in MY_TablePrivileges so that the diagnostic names the user list and
    // not a result row.
    try {
        users.reserve(static_cast<size_t>(user_list.rows()));
        for (int64_t r = 0; r < user_list.rows(); r++) {
            const char *name = user_list.text(r, 0);
            const char *id = user_list.text(r, 1);
            const char *super = user_list.text(r, 2);
            users.push_back({name ? name : "", id ? id : "", super != nullptr && strcmp(super, "t") == 0});
        }
    } catch (const std::bad_alloc &) {
        STMT_set_fullerror(stmt, 45001, kTabUseraclMsg, "HY001");
        return SQL_ERROR;
    }

    // One instance serves all tables of the call, so a group named in many lists costs one query.
    // The lambda refers to it, so it must live as long as the lookup.
    GroupMembers groups(stmt);
    const PRIV_GroupLookup lookup = [&groups](const std::string &g, std::vector<std::string> *ids) {
        return groups(g, ids);
    };
    const char *cat = conn->connInfo.database;
    std::vector<PRIV_TableGrant> grants;
    for (int64_t i = 0; i < tables.rows(); i++) {
        const char *relname = tables.text(i, 0);
        const char *owner = tables.text(i, 1);
        const char *acl = tables.text(i, 2);
        const char *nspname = tables.text(i, 3);
        std::string why;
        PRIV_TableStatus st;
        try {
            // grants is cleared inside the call, so no rows carry over from the table before.
            st = PRIV_table_grants(acl, owner ? owner : "", users, lookup, &grants, &why);
        } catch (const std::bad_alloc &) {
            STMT_set_fullerror(stmt, 45001, kTabUseraclMsg, "HY001");
            return SQL_ERROR;
        }
        if (st == PRIV_TableStatus::LookupFailed) return SQL_ERROR;  // the look-up's error is set
        if (st == PRIV_TableStatus::OverLimit) {
            const std::string msg = "The access list of table " + std::string(nspname ? nspname : "") + "." +
                                    (relname ? relname : "") + " cannot be taken: " + why;
            STMT_set_fullerror(stmt, PRIV_ERR_ACL, msg.c_str(), "HY000");
            return SQL_ERROR;
        }
        for (const PRIV_TableGrant &g : grants) {
            MYLOG(DEBUG3, "user = %s\n", g.grantee.c_str());
            // These pointers are borrowed from the answer, the connection and the grant, all of
            // which outlive the call that stores the row.
            const char *values[TABPRIV_FIELD_COUNT] = {cat, nspname, relname, g.grantor.c_str(),
                                                       g.grantee.c_str(), g.privilege.c_str(),
                                                       g.grantable ? "YES" : "NO"};
            if (!add_text_row(stmt, res, values, TABPRIV_FIELD_COUNT, kTabRowMsg)) return SQL_ERROR;
        }
    }
    return SQL_SUCCESS;
}

RETCODE fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full) {
    return CAT_fail_from_hidden(stmt, hidden, full, kColFunc);
}

std::string column_query(ConnectionClass *conn, bool metadata_id, const CAT_Name &schema,
                         const CAT_Name &table, const CAT_Name &column) {
    std::string q;
    q.reserve(1024);
    // The column order is relied on by column_privileges: 1, 2, 3 and 5 are bound to buffers and
    // 4, the access list, is read piecewise.
    q += "SELECT n.nspname, c.relname, u.usename, c.relacl, a.attname ";
    q += " FROM SYS_CATALOG.SYS_NAMESPACE n, SYS_CATALOG.SYS_CLASS c, SYS_CATALOG.SYS_USER u,"
         " SYS_CATALOG.SYS_ATTRIBUTE a";
    q += " WHERE c.relnamespace = n.oid ";
    q += " AND u.usesysid = c.relowner ";
    q += " AND c.oid = a.attrelid ";
    q += " AND c.relkind IN('r','R') ";
    // Keeps the table's live user columns: system columns have numbers below 1, and dropped
    // columns keep a catalog row that is marked as dropped.
    q += " AND a.attnum > 0 AND NOT a.attisdropped ";
    size_t schema_len = 0;
    const char *s = CAT_schema_for_query(conn, schema, table, &schema_len);
    // As identifiers all three names follow the same rule. Otherwise schema and table must match
    // exactly and only the column name is a pattern, which agrees with how column_privileges
    // copies the arguments.
    if (metadata_id) {
        CAT_append_name_condition(&q, conn, CAT_MODE_IDENTIFIER, "c.relname", table.text, table.len);
        CAT_append_name_condition(&q, conn, CAT_MODE_IDENTIFIER, "n.nspname", s, schema_len);
        CAT_append_name_condition(&q, conn, CAT_MODE_IDENTIFIER, "a.attname", column.text, column.len);
    } else {
        CAT_append_name_condition(&q, conn, CAT_MODE_EXACT, "n.nspname", s, schema_len);
        CAT_append_name_condition(&q, conn, CAT_MODE_EXACT, "c.relname", table.text, table.len);
        CAT_append_name_condition(&q, conn, CAT_MODE_PATTERN, "a.attname", column.text, column.len);
    }
    q += " ORDER BY attname";
    return q;
}

// Column col of the hidden statement's current row as text, whole; false when
// it cannot be read (the hidden statement's error set), *null for NULL.
bool read_whole_text(StatementClass *h, SQLUSMALLINT col, std::string *out, bool *null) {
    out->clear();
    *null = false;
    char buf[1024];
    // Repeated calls for one column deliver successive pieces, and SQL_SUCCESS_WITH_INFO means
    // that more is to come. A list of 2500 bytes thus takes three calls with this buffer.
    for (;;) {
        SQLLEN ind = 0;
        const RETCODE rc = MY_GetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        // Reached when an earlier call already delivered the last piece, so what has been gathered
        // is complete.
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (ind == SQL_NULL_DATA) {
            *null = true;
            return true;
        }
        // A piece fills the buffer, or ends with a terminator (the text
        // holds no NUL byte).
        out->append(buf, strnlen(buf, sizeof buf));
        if (rc == SQL_SUCCESS) return true;
    }
}

// Runs its query on a hidden statement, so the caller's statement receives nothing but the
// finished result set and any error copied over from the hidden one.
RETCODE column_privileges(StatementClass *stmt, const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                          const SQLCHAR *szTableName, SQLSMALLINT cbTableName, const SQLCHAR *szColumnName,
                          SQLSMALLINT cbColumnName) {
    ConnectionClass *conn = SC_get_conn(stmt);
    const bool metadata_id = stmt->options.metadata_id == 1;
    CAT_Name schema, table, column;
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &schema) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table) ||
        !CAT_copy_name(stmt, "column", szColumnName, cbColumnName, &column, !metadata_id))
        return SQL_ERROR;
    short schema_len = static_cast<short>(schema.nts ? SQL_NTS : schema.len);
    if (CheckSchema(conn, schema.text, &schema_len) != SQL_SUCCESS) return SQL_ERROR;
    MYLOG(DEBUG2, "%s: stmt = %p, scnm = %p, len = %d\n", kColFunc, (void *)stmt, (const void *)szTableOwner,
          (int)cbTableOwner);

    CAT_HiddenStmt hidden;
    if (!hidden.alloc(stmt)) {
        STMT_set_fullerror(stmt, 45001, kColAllocMsg, "HY001");
        return SQL_ERROR;
    }
    StatementClass *h = hidden.stmt;
    MYLOG(DEBUG2, "%s: hcol_stmt = %p, col_stmt = %p\n", kColFunc, (void *)h, (void *)h);

    std::string query = column_query(conn, metadata_id, schema, table, column);
    MYLOG(DEBUG3, "%s: query = '%s'\n", kColFunc, query.c_str());
    RETCODE rc = DBC_exec_guarded(h, query.c_str());
    if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
    {
        const QResultClass *r = SC_get_Result(h);
        // Only an empty answer leads to the second search. The same hidden statement is executed
        // again, and this happens before columns are bound and fetched.
        if (r != nullptr && r->num_total_rows == 0 && CAT_public_retry_applies(conn, schema)) {
            const CAT_Name pub = CAT_public_schema();
            query = column_query(conn, metadata_id, pub, table, column);
            rc = DBC_exec_guarded(h, query.c_str());
            if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
        }
    }

    // The bound buffers are refilled by each MY_Fetch, so they must stay in scope until the loop
    // ends, and their contents count for the current row only.
    char schema_name[CAT_NAME_BUFFER] = "", table_name[CAT_NAME_BUFFER] = "";
    char owner[CAT_NAME_BUFFER] = "", column_name[CAT_NAME_BUFFER] = "";
    struct Bind {
        SQLUSMALLINT col;
        char *buf;
    };
    // Column 4 is left out because an access list can be longer than a name buffer;
    // read_whole_text fetches it at whatever length it has.
    const Bind binds[] = {{1, schema_name}, {2, table_name}, {3, owner}, {5, column_name}};
    for (const Bind &b : binds) {
        if (!SQL_SUCCEEDED(MY_BindCol(h, b.col, SQL_C_CHAR, b.buf, CAT_NAME_BUFFER, nullptr)))
            return fail_from_hidden(stmt, h, false);
    }

    QResultClass *res = CAT_result_shell(stmt, kColColumns, COLPRIV_FIELD_COUNT, kColShellMsg);
    if (res == nullptr) {
        STMT_log_error(kColFunc, "", stmt);
        return SQL_ERROR;
    }

    std::string acl;
    std::vector<PRIV_ColumnGrant> grants;
    for (;;) {
        rc = MY_Fetch(h);
        if (rc == SQL_NO_DATA) break;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return fail_from_hidden(stmt, h, true);
        bool null = false;
        if (!read_whole_text(h, 4, &acl, &null)) return fail_from_hidden(stmt, h, true);
        grants.clear();
        // A NULL or empty list yields no rows for the column; the implicit rights of the owner are
        // not added here as they are for tables.
        if (!null && !acl.empty()) {
            std::string why;
            ACL_Status st;
            try {
                st = PRIV_column_grants(acl.data(), acl.size(), owner, &grants, &why);
            } catch (const std::bad_alloc &) {
                STMT_set_fullerror(stmt, 45001, kColRowMsg, "HY001");
                return SQL_ERROR;
            }
            // Here an unreadable list is an error just like one over a limit, whereas
            // table_privileges goes on with the readable part.
            if (st != ACL_Status::Ok) {
                const std::string msg = "The access list of table " + std::string(schema_name) + "." +
                                        table_name + " cannot be " +
                                        (st == ACL_Status::OverLimit ? "taken: " : "read: ") + why;
                STMT_set_fullerror(stmt, PRIV_ERR_ACL, msg.c_str(), "HY000");
                STMT_log_error(kColFunc, "", stmt);
                return SQL_ERROR;
            }
        }
        for (const PRIV_ColumnGrant &g : grants) {
            const char *values[COLPRIV_FIELD_COUNT] = {"", schema_name, table_name, column_name,
                                                       g.grantor.c_str(), g.grantee.c_str(),
                                                       g.privilege.c_str(), g.grantable ? "YES" : "NO"};
            if (!add_text_row(stmt, res, values, COLPRIV_FIELD_COUNT, kColRowMsg)) return SQL_ERROR;
        }
    }
    // On success the statement is closed off only after the last row is stored; for the failing
    // returns above MY_ColumnPrivileges does it.
    CAT_exit(stmt, kColFunc);
    return SQL_SUCCESS;
}

}  // namespace

// False means only that the query failed. An unknown group, a NULL list and an empty list all
// return true with no ids.
bool PRIV_group_members(StatementClass *stmt, const std::string &group, std::vector<std::string> *ids) {
    ids->clear();
    std::string q = "SELECT GROLIST FROM SYS_CATALOG.SYS_GROUP WHERE groname = ";
    CAT_append_literal(&q, SC_get_conn(stmt), group.data(), group.size());
    Answer a;
    if (!direct_query(stmt, q, kTabQueryMsg, &a)) return false;
    const char *list = a.rows() > 0 ? a.text(0, 0) : nullptr;
    if (list == nullptr || list[0] != '{') return true;
    std::string id;
    // Cuts the list at commas and the closing brace: "{100,101}" gives "100" and "101", and "{}"
    // gives nothing because empty parts are skipped. An id counts once a comma or brace follows
    // it.
    for (const char *p = list + 1; *p; p++) {
        if (*p == ',' || *p == '}') {
            MYLOG(DEBUG3, "guid = %s\n", id.c_str());
            if (!id.empty()) ids->push_back(id);
            id.clear();
            if (*p == '}') break;
        } else {
            id.push_back(*p);
        }
    }
    return true;
}

RETCODE MY_TablePrivileges(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                           const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                           const SQLCHAR *szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT flag) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    const RETCODE entered = CAT_enter(stmt, kTabFunc);
    if (entered != SQL_SUCCESS) return entered;
    (void)szTableQualifier;
    (void)cbTableQualifier;
    RETCODE rc;
    // Last stop for allocation failures the inner code does not handle itself: they become an
    // HY001 diagnostic instead of an exception leaving the driver call.
    try {
        rc = table_privileges(stmt, szTableOwner, cbTableOwner, szTableName, cbTableName, flag);
    } catch (const std::bad_alloc &) {
        STMT_set_fullerror(stmt, 45001, kTabRowMsg, "HY001");
        rc = SQL_ERROR;
    }
    // Logged in one place for every failure of table_privileges, which therefore does not log its
    // own errors.
    if (rc != SQL_SUCCESS) STMT_log_error(kTabFunc, "", stmt);
    return rc;
}

RETCODE MY_ColumnPrivileges(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                            const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                            const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                            const SQLCHAR *szColumnName, SQLSMALLINT cbColumnName) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    const RETCODE entered = CAT_enter(stmt, kColFunc);
    if (entered != SQL_SUCCESS) return entered;
    (void)szTableQualifier;
    (void)cbTableQualifier;
    RETCODE rc;
    // Nothing is logged here, since column_privileges logs or passes on errors at several of its
    // own exits.
    try {
        rc = column_privileges(stmt, szTableOwner, cbTableOwner, szTableName, cbTableName, szColumnName,
                               cbColumnName);
    } catch (const std::bad_alloc &) {
        STMT_set_fullerror(stmt, 45001, kColRowMsg, "HY001");
        rc = SQL_ERROR;
    }
    // A failure after the result set was made leaves it finished with the
    // rows stored so far, so the next use of the statement frees it (one
    // never executed would otherwise keep it past the recycle and read it
    // in place of its next query's result).
    if (rc != SQL_SUCCESS && stmt->result != nullptr) CAT_exit(stmt, kColFunc);
    return rc;
}
