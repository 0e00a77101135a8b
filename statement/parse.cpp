// Statement parsing for column information.
#include "statement/parse.h"

#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

namespace {

// Columns of the MY_Columns answer read here (from 0).
constexpr int kColName = 3;
// These positions follow the column order that ODBC gives for SQLColumns, counted from 0: the type
// name is its sixth column and so has index 5.
constexpr int kColTypeName = 5;
constexpr int kColSize = 6;
constexpr int kColBufferLength = 7;
constexpr int kColDecimalDigits = 8;
constexpr int kColNullable = 10;
// The standard answer ends at index 17. This position and the following ones are extra columns
// that MY_Columns appends, so they must change together with it.
constexpr int kColCharType = 18;
constexpr int kColDisplaySize = 19;
constexpr int kColFieldType = 20;

// Room steps of the tables, join kinds and cache.
constexpr int kTableStep = 8;
// No capacity is stored next to the arrays. They grow when the count is a multiple of the step, so
// code that enlarges them must always leave room for a whole number of steps.
constexpr int kCacheStep = 16;
// Longest name a field or table holds.
constexpr size_t kMaxName = FI_NAME_LEN - 1;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A byte that continues a word: before a '$' it makes the '$' part of a
// name, not the start of a dollar quote.
bool is_word_byte(unsigned char c) { return isalnum(c) || c == '_' || c == '$' || c >= 0x80; }
// A digit may not come first in a tag, so a parameter such as $1 is not taken for the start of a
// dollar quote.
bool is_tag_byte(unsigned char c, bool first) {
    return isalpha(c) || c == '_' || c >= 0x80 || (!first && isdigit(c));
}

// Length of the dollar-quote tag ("$$" or "$name$") at s[pos], 0 when none
// starts there.
size_t dollar_tag(const unsigned char *s, size_t pos) {
    // For "$$" the answer is 2. For "$ab$" q stops at the second '$', three bytes on, which gives
    // 4, and "$ab " gives 0. The scan cannot pass the end of the text, because the closing NUL is
    // not a tag byte.
    size_t q = pos + 1;
    if (s[q] == '$') return 2;
    if (!is_tag_byte(s[q], true)) return 0;
    while (is_tag_byte(s[q], false)) ++q;
    return s[q] == '$' ? q - pos + 1 : 0;
}

// Skips blanks, comments ("--" to the end of the line, "/* */" nested) and,
// with commas, commas. A comment is no token: a keyword inside one is not
// read, so no position is ever taken from inside it.
size_t skip_blanks_and_comments(const unsigned char *s, size_t pos, bool commas) {
    for (;;) {
        if (is_blank(s[pos]) || (commas && s[pos] == ',')) {
            ++pos;
        } else if (s[pos] == '-' && s[pos + 1] == '-') {
            while (s[pos] && s[pos] != '\n' && s[pos] != '\r') ++pos;
        } else if (s[pos] == '/' && s[pos + 1] == '*') {
            size_t depth = 0;
            do {
                if (s[pos] == '/' && s[pos + 1] == '*') {
                    ++depth;
                    pos += 2;
                } else if (s[pos] == '*' && s[pos + 1] == '/') {
                    --depth;
                    pos += 2;
                } else {
                    ++pos;
                }
            } while (s[pos] && depth > 0);
        } else {
            return pos;
        }
    }
}

// A quoted word is never a keyword, so a column written as "from" in double quotes does not end
// the select list.
bool keyword(const ParseToken &t, const char *word) {
    return !t.quote && !t.dquote && strcasecmp(t.text, word) == 0;
}

int oid_width(const ConnectionClass *conn) { return conn && conn->oid_bits == 64 ? 8 : 4; }

// Catalog answers come in two forms, rows built by the driver in manual_tuples and rows received
// from the server, and each keeps its own count. cat_value makes the same choice, so the two stay
// in step.
int64_t result_rows(const QResultClass *res) {
    if (!res) return 0;
    return res->manual_tuples ? res->manual_tuples->num_tuples : res->num_total_rows;
}

// Value of column col of row k of a catalog answer; NULL for a NULL value or
// a position outside the answer.
const char *cat_value(const QResultClass *res, int64_t k, int col) {
    if (!res || k < 0 || col < 0) return nullptr;
    if (res->manual_tuples) {
        if (col >= res->manual_tuples->num_fields) return nullptr;
        return static_cast<const char *>(TL_get_fieldval(res->manual_tuples, k, col));
    }
    if (!res->backend_tuples || k >= res->num_backend_rows || col >= res->num_fields) return nullptr;
    // Server rows lie one after another in a flat array. With 21 fields per row, column 3 of row 2
    // is element 2 * 21 + 3 = 45. The pointer refers to the result's memory and must not be used
    // once the result is gone.
    return static_cast<const char *>(res->backend_tuples[k * res->num_fields + col].value);
}

// Copies a name into a 129-byte member; false (nothing written) when it
// does not fit.
bool set_name(char *dst, const char *src) {
    // A long name is refused rather than cut, since a cut name could match a different table or
    // column in the catalog.
    const size_t n = strlen(src);
    if (n > kMaxName) return false;
    memcpy(dst, src, n + 1);
    return true;
}

// The parse of one statement.
class Parser {
public:
    explicit Parser(StatementClass *stmt) : stmt_(stmt), conn_(SC_get_conn(stmt)), ird_(SC_get_IRDF(stmt)) {}
    bool Run();

private:
    // Stop ends the token walk and lets the parse go on with what it has, whereas Fail makes the
    // whole parse fatal.
    enum class Step { Next, Stop, Fail };

    // Returns false so that callers can mark the parse fatal and leave in one statement. A fatal
    // status sends the metadata calls to their other sources.
    bool Fail() {
        stmt_->parse_status = STMT_PARSE_FATAL;
        return false;
    }
    FIELD_INFO *NewField();
    TABLE_INFO *NewTable();
    bool SetJoin(int k, int32_t kind);
    Step Token(const ParseToken &t, int old_blevel);
    Step SelectList(const ParseToken &t, int old_blevel);
    Step FromClause(const ParseToken &t);
    bool ResolveFields();
    bool CatalogPhase();
    bool Schema(TABLE_INFO *ti, bool *skip);
    bool Columns(TABLE_INFO *ti, bool *end);
    bool FieldPass();
    bool Expand(int i, int *added);
    void OuterJoins(FIELD_INFO *fi);
    int TableIndex(const TABLE_INFO *ti) const;

    StatementClass *stmt_;
    ConnectionClass *conn_;
    IRDFields *ird_;
    // state of the token walk
    bool in_select_ = false, in_top_ = false, in_distinct_ = false, in_on_ = false, in_from_ = false;
    // These flags say how the next token is to be read. In the FROM clause, in_table_ means that
    // the last table may still take a qualified name or an alias, and in_dot_ that a '.' has just
    // been read.
    bool in_table_ = false, in_field_ = false, in_expr_ = false, in_func_ = false, in_dot_ = false;
    // out_table_ means that the next name starts a new table. When both it and in_table_ are
    // false, the walk is inside a join condition.
    bool in_as_ = false, out_table_ = true;
    // blevel_ is the current depth of parentheses. subqlevel_ is the depth at which the outermost
    // nested SELECT began, and 0 outside one.
    int blevel_ = 0, subqlevel_ = 0;
    bool updatable_ = true;
    bool from_found_ = false;
    // Cleared as soon as one field has no full catalog description. The parse then ends as
    // incomplete, which still leaves its fields usable.
    bool result_ = true;
    // The unquoted token before the current one, kept so that a '(' can be recognised as the start
    // of an aggregate call.
    std::string prev_;
    bool too_long_ = false;
    bool no_memory_ = false;
    // The client encoding in force during the catalog phase: the cache
    // entries read under it are the ones its names match.
    int32_t ccsc_ = 0;
};

// Appends a zeroed field to the IRD and returns it, or nullptr when memory or the 16-bit count
// runs out. The IRD owns the field. Type 0 and digits -1 mark what is not known yet.
FIELD_INFO *Parser::NewField() {
    const int16_t n = ird_->nfields;
    if (n >= INT16_MAX) return nullptr;
    // The array is full exactly when the count is a multiple of the step. If realloc fails, the
    // old array is still in place and valid.
    if (n % FI_ALLOC_STEP == 0) {
        auto **grown =
            static_cast<FIELD_INFO **>(realloc(ird_->fi, sizeof(FIELD_INFO *) * ((size_t)n + FI_ALLOC_STEP)));
        if (!grown) return nullptr;
        memset(grown + n, 0, sizeof(FIELD_INFO *) * FI_ALLOC_STEP);
        ird_->fi = grown;
    }
    auto *fi = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
    if (!fi) return nullptr;
    fi->type = CreateOid((int16_t)oid_width(conn_), 0);
    fi->decimal_digits = -1;
    // Whether the item can be NULL is known only once the catalog has
    // described its column (or it is a plain literal).
    fi->nullable = 2;
    ird_->fi[n] = fi;
    ird_->nfields = (int16_t)(n + 1);
    return fi;
}

// Appends a table to the statement, which owns it, and grows the array in the same way as
// NewField. Adding a table does not make room for its join kind; FromClause does that right
// afterwards.
TABLE_INFO *Parser::NewTable() {
    const int16_t n = stmt_->ntab;
    if (n >= INT16_MAX) return nullptr;
    if (n % kTableStep == 0) {
        auto **grown = static_cast<TABLE_INFO **>(realloc(stmt_->ti, sizeof(TABLE_INFO *) * ((size_t)n + kTableStep)));
        if (!grown) return nullptr;
        stmt_->ti = grown;
    }
    auto *t = static_cast<TABLE_INFO *>(calloc(1, sizeof(TABLE_INFO)));
    if (!t) return nullptr;
    t->relid = CreateOid((int16_t)oid_width(conn_), 0);
    t->updatable = 1;
    stmt_->ti[n] = t;
    stmt_->ntab = (int16_t)(n + 1);
    return t;
}

// The join kinds live beside the tables: one per table, INNER where the
// parse wrote none. Room follows the table array.
bool Parser::SetJoin(int k, int32_t kind) {
    // A join word before the first table has no entry to mark and is accepted without effect.
    if (k < 0) return true;
    // The room follows from the table count: with 9 tables it is (9 + 7) / 8 * 8 = 16 entries.
    const int room = (stmt_->ntab + kTableStep - 1) / kTableStep * kTableStep;
    if (!stmt_->ti_join_type || k >= room) return false;
    stmt_->ti_join_type[k] = kind;
    return true;
}

int Parser::TableIndex(const TABLE_INFO *ti) const {
    for (int i = 0; i < stmt_->ntab; ++i)
        if (stmt_->ti[i] == ti) return i;
    return -1;
}

// Handles one token of the outer select list. A token either starts a field, extends the last one
// with a qualifier, an alias or a call, or shows that the item is an expression. blevel_ already
// includes the current token, while old_blevel is the depth before it.
Parser::Step Parser::SelectList(const ParseToken &t, int old_blevel) {
    FIELD_INFO *last = ird_->nfields > 0 ? ird_->fi[ird_->nfields - 1] : nullptr;
    // Inside a call or an expression tokens are ignored until a comma or AS appears at depth 0. In
    // "count(x), y" the ')' brings the depth back to 0 and is followed by a comma, so it ends the
    // item and y starts a new field.
    if (in_expr_ || in_func_) {
        if (blevel_ == 0) {
            if (t.delim == ',') {
                in_expr_ = in_func_ = in_field_ = false;
            } else if (keyword(t, "as")) {
                in_expr_ = in_func_ = false;
                in_as_ = in_field_ = true;
            }
        }
        return Step::Next;
    }
    // The one token after TOP is its row count and must not become a field.
    if (in_top_) {
        in_top_ = false;
        return Step::Next;
    }
    if (in_distinct_) {
        if (in_on_) {
            in_distinct_ = in_on_ = false;
            return Step::Next;
        }
        if (keyword(t, "on")) {
            in_on_ = true;
            return Step::Next;
        }
        in_distinct_ = false;
    }
    if (!in_field_) {
        if (!t.text[0] && !t.quote && !t.dquote) return Step::Next;
        FIELD_INFO *fi = NewField();
        if (!fi) {
            no_memory_ = true;
            return Step::Fail;
        }
        fi->dquote = t.dquote;
        // A literal describes itself: its size is the length of the token text, which
        // ResolveFields later copies into the field's length.
        if (t.quote) {
            fi->quote = 1;
            fi->column_size = (int32_t)strlen(t.text);
        } else if (t.numeric) {
            fi->numeric = 1;
        }
        // An item that opens with a parenthesis is an expression without a name. Any other first
        // token is stored as the name, even if the tokens after it turn out to change its meaning.
        if (old_blevel == 0 && blevel_ == 1 && !t.quote && !t.dquote && t.text[0] == '(') {
            fi->expr = 1;
            in_expr_ = true;
        } else {
            if (!set_name(fi->name, t.text)) {
                too_long_ = true;
                return Step::Fail;
            }
            upper_the_name(fi->name, conn_, t.dquote);
        }
        // When a comma follows, the item is complete with this one token and in_field_ stays
        // false, so the next token starts another field.
        if (t.delim != ',') in_field_ = true;
        in_distinct_ = false;
        return Step::Next;
    }
    if (!last) return Step::Next;
    // Each dot moves the parts one place to the left. For s.t.c, s is first the name; reading t
    // makes s the dot part, and reading c leaves schema s, dot t and name c.
    if (in_dot_) {
        if (last->dot[0]) memcpy(last->schema, last->dot, sizeof last->schema);
        memcpy(last->dot, last->name, sizeof last->dot);
        if (!set_name(last->name, t.text)) {
            too_long_ = true;
            return Step::Fail;
        }
        upper_the_name(last->name, conn_, t.dquote);
        last->dquote = t.dquote;
        in_dot_ = false;
        if (t.delim == ',') in_field_ = false;
        return Step::Next;
    }
    if (in_as_) {
        if (!set_name(last->alias, t.text)) {
            too_long_ = true;
            return Step::Fail;
        }
        in_as_ = in_field_ = false;
        return Step::Next;
    }
    // A parenthesis directly after the item's name makes it a function call. The name is kept as
    // the name of the function.
    if (old_blevel == 0 && blevel_ > 0) {
        last->func = 1;
        in_func_ = true;
        return Step::Next;
    }
    if (!t.quote && !t.dquote && t.text[0] == '.') {
        in_dot_ = true;
        return Step::Next;
    }
    if (keyword(t, "as")) {
        in_as_ = true;
        return Step::Next;
    }
    // Any other token after the name, such as an operator, turns the item into an expression. The
    // name and size taken from its first token no longer describe it and are cleared.
    last->expr = 1;
    last->name[0] = '\0';
    last->column_size = 0;
    in_expr_ = true;
    // A comma right after the item ends it.
    if (blevel_ == 0 && t.delim == ',') in_expr_ = in_func_ = in_field_ = false;
    return Step::Next;
}

// Handles one token of the FROM clause. The first branch serves a table that is still being read,
// or a join condition; the code below it starts a new table.
Parser::Step Parser::FromClause(const ParseToken &t) {
    if (!t.quote && !t.dquote && t.text[0] == ';') return Step::Stop;
    if (!t.text[0] && !t.quote && !t.dquote) return Step::Next;
    const int16_t ntab = stmt_->ntab;
    TABLE_INFO *last = ntab > 0 ? stmt_->ti[ntab - 1] : nullptr;
    if (!out_table_ || in_table_) {
        // The kind is stored with the table to the left of the join. In "a left join b" the word
        // left marks entry 0, and join then lets b start a new table.
        if (subqlevel_ == 0 && !t.dquote) {
            if (keyword(t, "join")) {
                in_table_ = false;
                out_table_ = true;
            } else if (keyword(t, "left")) {
                SetJoin(ntab - 1, TABLE_JOIN_LEFT);
            } else if (keyword(t, "right")) {
                SetJoin(ntab - 1, TABLE_JOIN_RIGHT);
            } else if (keyword(t, "full")) {
                SetJoin(ntab - 1, TABLE_JOIN_FULL);
            } else if (keyword(t, "inner")) {
                SetJoin(ntab - 1, TABLE_JOIN_INNER);
            }
        }
        // Within a join condition just two things matter: JOIN, handled above, and a comma outside
        // parentheses. Both let the next table begin.
        if (!in_table_) {
            if (t.delim == ',' && subqlevel_ == 0 && blevel_ == 0) {
                SetJoin(ntab - 1, TABLE_JOIN_INNER);
                out_table_ = true;
            }
            return Step::Next;
        }
        if (!last) return Step::Next;
        // The word before the dot was stored as the table name but was really the schema, so it
        // moves over before the new name is written.
        if (in_dot_) {
            memcpy(last->schema, last->name, sizeof last->schema);
            if (!set_name(last->name, t.text)) {
                too_long_ = true;
                return Step::Fail;
            }
            upper_the_name(last->name, conn_, t.dquote);
            in_dot_ = false;
        } else if (!t.quote && !t.dquote && strcmp(t.text, ".") == 0) {
            in_dot_ = true;
            return Step::Next;
        } else if (keyword(t, "left") || keyword(t, "right") || keyword(t, "inner") || keyword(t, "outer") ||
                   keyword(t, "full") || keyword(t, "as")) {
            return Step::Next;
        } else if (keyword(t, "on")) {
            in_table_ = false;
            return Step::Next;
        } else if (!t.dquote && strchr("()", t.text[0]) && t.text[0]) {
            return Step::Next;
        } else {
            // Whatever else follows a table name is taken as its alias, which is stored as written
            // and not upper-cased. ResolveFields compares aliases without regard to case.
            if (!set_name(last->alias, t.text)) {
                too_long_ = true;
                return Step::Fail;
            }
        }
        if (t.delim == ',') {
            SetJoin(ntab - 1, TABLE_JOIN_INNER);
            in_table_ = false;
            out_table_ = true;
        }
        return Step::Next;
    }
    // Names inside a nested SELECT belong to that query and are not tables of the outer one.
    if (subqlevel_ > 0) return Step::Next;
    if (!t.dquote && !t.quote &&
        (strcmp(t.text, "(") == 0 || strcmp(t.text, ")") == 0 || strcmp(t.text, "{") == 0 ||
         strcmp(t.text, "}") == 0))
        return Step::Next;
    // The word oj and the braces skipped above belong to the ODBC outer join escape, as in "{oj a
    // left join b on ...}", and name no table.
    if (keyword(t, "as") || keyword(t, "oj")) return Step::Next;
    TABLE_INFO *ti = NewTable();
    if (!ti) {
        no_memory_ = true;
        return Step::Fail;
    }
    // The join kinds grow with the tables (room for the same count).
    if (stmt_->ntab % kTableStep == 1) {
        const size_t room = (size_t)(stmt_->ntab + kTableStep - 1) / kTableStep * kTableStep;
        auto *grown = static_cast<int32_t *>(realloc(stmt_->ti_join_type, sizeof(int32_t) * room));
        if (!grown) {
            no_memory_ = true;
            return Step::Fail;
        }
        // The first new slot is that of the table just added. With the ninth table the room grows
        // to 16 and entries 8 to 15 are set to INNER, while the kinds already recorded stay.
        for (size_t k = (size_t)stmt_->ntab - 1; k < room; ++k) grown[k] = TABLE_JOIN_INNER;
        stmt_->ti_join_type = grown;
    }
    if (!set_name(ti->name, t.text)) {
        too_long_ = true;
        return Step::Fail;
    }
    upper_the_name(ti->name, conn_, t.dquote);
    if (t.delim == ',') {
        SetJoin(stmt_->ntab - 1, TABLE_JOIN_INNER);
        out_table_ = true;
    } else {
        in_table_ = true;
        out_table_ = false;
    }
    return Step::Next;
}

// Sees each token first. It recognises the words that move the walk between clauses, keeps the
// parenthesis depth up to date, and then hands the token to SelectList or FromClause. Clause words
// count only at depth 0, so a WHERE inside a subquery does not end the outer FROM.
Parser::Step Parser::Token(const ParseToken &t, int old_blevel) {
    const bool unquoted = !t.quote && !t.dquote;
    // 1. keywords of the outer query
    if (unquoted && old_blevel == 0) {
        if (!in_select_) {
            static const char *const ends[] = {"where", "limit",  "offset", "union", "intersect", "except",
                                               "order", "group",  "having", "fetch", "for"};
            for (const char *w : ends) {
                if (strcasecmp(t.text, w) != 0) continue;
                // Only the first of these words sets the position. A query with no WHERE but an
                // ORDER BY therefore has the ORDER BY recorded here.
                if (stmt_->where_pos < 0) stmt_->where_pos = (intptr_t)t.offset;
                in_from_ = false;
                // These words make the result unfit for updating, and nothing after them is
                // needed, so the walk stops. After the other words it goes on, since a UNION may
                // still follow a WHERE.
                if (!strcasecmp(w, "union") || !strcasecmp(w, "intersect") || !strcasecmp(w, "except") ||
                    !strcasecmp(w, "group") || !strcasecmp(w, "having")) {
                    updatable_ = false;
                    return Step::Stop;
                }
                return Step::Next;
            }
        } else {
            if (!strcasecmp(t.text, "top")) {
                in_top_ = true;
                return Step::Next;
            }
            if (!strcasecmp(t.text, "distinct")) {
                in_distinct_ = true;
                updatable_ = false;
                return Step::Next;
            }
            if (!strcasecmp(t.text, "into")) {
                // SELECT ... INTO creates a table and returns no rows. The type change outlasts
                // this parse and keeps parse_option from choosing the parse for the statement
                // again.
                stmt_->statement_type = STMT_TYPE_CREATE;
                stmt_->parse_status = STMT_PARSE_FATAL;
                return Step::Fail;
            }
            if (!strcasecmp(t.text, "from")) {
                in_select_ = false;
                in_from_ = true;
                from_found_ = true;
                if (stmt_->from_pos < 0 && strncasecmp(stmt_->statement + t.offset, "from", 4) == 0)
                    stmt_->from_pos = (intptr_t)t.offset;
                return Step::Next;
            }
        }
    }
    // 2. parentheses and sub-selects
    if (unquoted) {
        if (!strcasecmp(t.text, "select")) {
            prev_.clear();
            if (old_blevel == 0) {
                in_select_ = true;
                return Step::Next;
            }
            // Only the outermost nested SELECT sets the level. In "from (select" the '(' makes the
            // depth 1 and select records 1; the matching ')' brings the depth to 0, which is below
            // 1 and ends the subquery.
            if (subqlevel_ == 0) subqlevel_ = blevel_;
        }
        if (t.text[0] == '(') {
            blevel_++;
            static const char *const aggregates[] = {"count", "sum", "avg", "max", "min", "variance", "stddev"};
            // An aggregate called in the outer query combines rows, so there is no single row to
            // update. Inside a nested SELECT it does not affect the outer rows.
            for (const char *a : aggregates)
                if (updatable_ && subqlevel_ == 0 && strcasecmp(prev_.c_str(), a) == 0) updatable_ = false;
        } else if (t.text[0] == ')') {
            blevel_--;
            if (blevel_ < subqlevel_) subqlevel_ = 0;
        }
        // After a closing parenthesis or a comma the previous word can no longer be the name of a
        // call, so a '(' that follows is not mistaken for one.
        if (blevel_ < old_blevel || t.delim == ',') prev_.clear();
        else prev_ = t.text;
    }
    if (in_select_) return SelectList(t, old_blevel);
    if (in_from_) return FromClause(t);
    return Step::Next;
}

// Field resolution after the text: each field's table from its qualifiers.
bool Parser::ResolveFields() {
    for (int i = 0; i < ird_->nfields; ++i) {
        FIELD_INFO *fi = ird_->fi[i];
        if (fi->func || fi->expr || fi->numeric) {
            fi->ti = nullptr;
            // The all-ones value fits the width of the OID. It is not 0, so the metadata calls do
            // not take the field for one the parse left without a type.
            fi->type = CreateOid(fi->type.len, fi->type.len == 8 ? UINT64_MAX : UINT32_MAX);
            // A number alone is never NULL.
            if (!fi->func && !fi->expr) fi->nullable = 0;
            result_ = false;
        } else if (fi->quote) {
            fi->ti = nullptr;
            fi->nullable = 0;
            fi->type = CreateOid(fi->type.len, 705);
            // An empty literal has no length to report and is described as type 1043 with size
            // 254.
            if (fi->column_size == 0) {
                fi->type = CreateOid(fi->type.len, 1043);
                fi->column_size = 254;
            }
            fi->length = fi->column_size;
        } else if (fi->schema[0]) {
            // A table written with the same schema wins and ends the search. Otherwise a table of
            // that name written without a schema is accepted, but two such tables make the
            // reference ambiguous and the parse fatal.
            TABLE_INFO *candidate = nullptr;
            TABLE_INFO *found = nullptr;
            for (int k = 0; k < stmt_->ntab && !found; ++k) {
                TABLE_INFO *t = stmt_->ti[k];
                if (strcasecmp(t->name, fi->dot) != 0) continue;
                if (strcasecmp(t->schema, fi->schema) == 0) {
                    found = t;
                } else if (!t->schema[0]) {
                    if (candidate) {
                        STMT_set_fullerror(stmt_, PARSE_ERR_DUPLICATED_TABLE, "duplicated Table name", "HY000");
                        stmt_->updatable = 0;
                        return Fail();
                    }
                    candidate = t;
                }
            }
            fi->ti = found ? found : candidate;
        } else if (fi->dot[0]) {
            // The qualifier may be an alias or a table name, and the first table that matches
            // either is taken.
            for (int k = 0; k < stmt_->ntab; ++k) {
                TABLE_INFO *t = stmt_->ti[k];
                if (strcasecmp(t->alias, fi->dot) == 0 || strcasecmp(t->name, fi->dot) == 0) {
                    fi->ti = t;
                    break;
                }
            }
        } else if (stmt_->ntab == 1) {
            fi->ti = stmt_->ti[0];
        }
    }
    return true;
}

// The schema of a table written without one. *skip: the table is not in
// the catalog.
bool Parser::Schema(TABLE_INFO *ti, bool *skip) {
    *skip = false;
    // A cached entry for this table in the current schema settles the question without a query.
    const char *current = DBC_get_current_schema(conn_);
    if (current) {
        for (int k = 0; k < conn_->ntables; ++k) {
            const COL_INFO *c = conn_->col_info[k];
            if (c->ccsc == ccsc_ && c->schema && strcmp(c->name, ti->name) == 0 && strcmp(c->schema, current) == 0) {
                set_name(ti->schema, current);
                return true;
            }
        }
    }
    std::string sql = "SELECT nspname FROM SYS_CATALOG.SYS_NAMESPACE n, SYS_CLASS c WHERE c.relnamespace=n.oid AND "
                      "c.relname = ";
    // The name comes from the statement text and is quoted as a literal, so a quote character
    // inside it cannot end the string.
    sql += DBC_quote_literal(conn_, ti->name, strlen(ti->name));
    QResultClass *res = DBC_send_guarded_query(conn_, sql.c_str(), 0);
    if (DBC_query_failed(res)) {
        // The application's transaction goes on; the table is described as
        // one the catalog does not know, and the caller is told why.
        std::string msg = std::string("The schema of table ") + ti->name + " could not be looked up";
        if (res && res->message) msg += std::string(": ") + res->message;
        STMT_set_fullerror(stmt_, PARSE_ERR_CATALOG_LOOKUP, msg.c_str(), "01000");
        QR_Destructor(res, false);
        res = nullptr;
    }
    const char *chosen = nullptr;
    // The relation may exist in several schemas. The one in the current schema is preferred, and
    // otherwise the first schema returned is used.
    for (int64_t k = 0; res && k < result_rows(res); ++k) {
        const char *v = cat_value(res, k, 0);
        if (!v) continue;
        if (!chosen) chosen = v;
        if (current && strcmp(v, current) == 0) {
            chosen = v;
            break;
        }
    }
    // Without a schema the table's columns cannot be looked up. The table is skipped, and the
    // statement loses its updatability while the parse goes on.
    if (!chosen || !set_name(ti->schema, chosen)) {
        ti->updatable = 0;
        updatable_ = false;
        *skip = true;
    }
    // chosen points into this result, so the schema name is copied before the result goes.
    QR_Destructor(res, false);
    return true;
}

// The table's catalog entry, from the cache or from MY_Columns. false: out
// of memory. *end: the catalog phase ends (no answer for this table).
//
// An entry holds names in the client encoding it was read in: after the
// session changes its encoding the table is read again. The older entry
// stays, unused, until the cache goes (statements parsed before point into
// it).
bool Parser::Columns(TABLE_INFO *ti, bool *end) {
    *end = false;
    for (int k = 0; k < conn_->ntables; ++k) {
        COL_INFO *c = conn_->col_info[k];
        if (c->ccsc == ccsc_ && strcmp(c->name, ti->name) == 0 && c->schema && strcmp(c->schema, ti->schema) == 0) {
            ti->col_info = c;
            return true;
        }
    }
    HSTMT h = nullptr;
    if (MY_AllocStmt(conn_, &h) != SQL_SUCCESS) {
        STMT_set_fullerror(stmt_, PARSE_ERR_NO_MEMORY, "AllocStmt failed for columns.", "HY001");
        return false;
    }
    auto *inner = static_cast<StatementClass *>(h);
    // Marks the helper statement as the driver's own before it runs the catalog query.
    inner->internal = 1;
    // The names are as the server keeps them (unquoted ones upper-cased by
    // the parse, quoted ones as written): compared as they are.
    const RETCODE rc = MY_Columns(h, nullptr, 0, reinterpret_cast<const SQLCHAR *>(ti->schema), SQL_NTS,
                                  reinterpret_cast<const SQLCHAR *>(ti->name), SQL_NTS, nullptr, 0,
                                  COLUMNS_EXACT | COLUMNS_AS_STORED);
    QResultClass *res = SC_get_Result(inner);
    if (rc != SQL_SUCCESS || result_rows(res) < 1) {
        // An answer without rows gets no warning; only a refused query does. The error text is
        // read from the helper statement before that statement is dropped.
        if (rc == SQL_ERROR) {
            // The catalog refused: the columns are described without it.
            int32_t number = 0;
            char *why = nullptr, *state = nullptr;
            std::string msg = std::string("The columns of table ") + ti->name + " could not be looked up";
            if (STMT_get_error(inner, &number, &why, &state, inner->err_count) && why) msg += std::string(": ") + why;
            STMT_set_fullerror(stmt_, PARSE_ERR_CATALOG_LOOKUP, msg.c_str(), "01000");
        }
        MY_FreeStmt(h, SQL_DROP);
        *end = true;
        return true;
    }
    if (conn_->ntables % kCacheStep == 0) {
        auto **grown = static_cast<COL_INFO **>(
            realloc(conn_->col_info, sizeof(COL_INFO *) * ((size_t)conn_->ntables + kCacheStep)));
        if (!grown) {
            MY_FreeStmt(h, SQL_DROP);
            return false;
        }
        conn_->col_info = grown;
    }
    auto *c = static_cast<COL_INFO *>(calloc(1, sizeof(COL_INFO)));
    char *schema = strdup(ti->schema);
    // Both allocations are checked together. free accepts a null pointer, so whichever succeeded
    // is released.
    if (!c || !schema) {
        free(c);
        free(schema);
        MY_FreeStmt(h, SQL_DROP);
        return false;
    }
    c->schema = schema;
    c->ccsc = ccsc_;
    snprintf(c->name, sizeof c->name, "%s", ti->name);
    // The cache entry takes over the result. The helper statement's pointers are cleared on the
    // next line, because dropping the statement would otherwise destroy rows that the cache still
    // uses.
    c->result = res;
    inner->result = inner->curres = nullptr;
    conn_->col_info[conn_->ntables++] = c;
    ti->col_info = c;
    MY_FreeStmt(h, SQL_DROP);
    return true;
}

// Runs with the connection's lock held (see Run).
bool Parser::CatalogPhase() {
    // Updating needs exactly one source table, so a join or a query without FROM rules it out
    // before any look-up.
    if (stmt_->ntab > 1 || !from_found_) updatable_ = false;
    // The encoding changes only with an answer of the server, read under
    // the connection's lock held here.
    ccsc_ = DBC_client_ccsc(conn_);
    for (int i = 0; i < stmt_->ntab; ++i) {
        TABLE_INFO *ti = stmt_->ti[i];
        if (!ti->schema[0]) {
            bool skip = false;
            Schema(ti, &skip);
            if (skip) continue;
        }
        bool end = false;
        if (!Columns(ti, &end)) return Fail();
        // The tables after this one are left without column information. Their fields then stay
        // undescribed, and a '*' that covers them cannot be expanded.
        if (end) break;
    }
    if (stmt_->ntab == 1) updatable_ = updatable_ && stmt_->ti[0]->updatable;
    return true;
}

// Makes a field nullable when an outer join next to its table can fill it with NULLs. For "a left
// join b" entry 0 is LEFT: b looks at the entry before it and becomes nullable, while a looks at
// its own entry and is unchanged. A field without a table is left alone.
void Parser::OuterJoins(FIELD_INFO *fi) {
    const int m = TableIndex(fi->ti);
    if (m < 0 || !stmt_->ti_join_type) return;
    const int last = stmt_->ntab - 1;
    const int32_t after = m < last ? stmt_->ti_join_type[m] : TABLE_JOIN_INNER;
    const int32_t before = m > 0 ? stmt_->ti_join_type[m - 1] : TABLE_JOIN_INNER;
    if ((m < last && (after == TABLE_JOIN_RIGHT || after == TABLE_JOIN_FULL)) ||
        (m > 0 && (before == TABLE_JOIN_LEFT || before == TABLE_JOIN_FULL)))
        fi->nullable = 1;
}

// Replaces field i, a '*', by the columns it stands for. *added: fields
// the expansion put in (the '*' entry counted once).
bool Parser::Expand(int i, int *added) {
    FIELD_INFO *star = ird_->fi[i];
    // The table is set for "t.*" and for a query with a single table. A null here means that the
    // '*' covers all the tables, in the order of the FROM clause.
    TABLE_INFO *only = star->ti;
    int64_t total = 0;
    for (int k = 0; k < stmt_->ntab; ++k) {
        TABLE_INFO *t = stmt_->ti[k];
        if (only && t != only) continue;
        if (!t->col_info) return false;
        total += result_rows(t->col_info->result);
    }
    // The '*' itself gives up its place. Of 3 fields, one a '*' for 4 columns, 3 - 1 + 4 = 6
    // remain. The sum must still fit the 16-bit field count.
    if (total < 1 || (int64_t)ird_->nfields - 1 + total > INT16_MAX) return false;
    const int old_count = ird_->nfields;
    const int new_count = old_count - 1 + (int)total;
    const size_t room = ((size_t)new_count + FI_ALLOC_STEP - 1) / FI_ALLOC_STEP * FI_ALLOC_STEP;
    const size_t old_room = ((size_t)old_count + FI_ALLOC_STEP - 1) / FI_ALLOC_STEP * FI_ALLOC_STEP;
    // Every new entry first: a shortage leaves the fields as they were.
    auto **made = static_cast<FIELD_INFO **>(calloc((size_t)total, sizeof(FIELD_INFO *)));
    bool ok = made != nullptr;
    // Entry 0 is left out because the field that held the '*' is reused for the first column.
    for (int64_t k = 1; ok && k < total; ++k) ok = (made[k] = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)))) != nullptr;
    if (ok && room > old_room) {
        auto **grown = static_cast<FIELD_INFO **>(realloc(ird_->fi, sizeof(FIELD_INFO *) * room));
        ok = grown != nullptr;
        if (ok) {
            memset(grown + old_room, 0, sizeof(FIELD_INFO *) * (room - old_room));
            ird_->fi = grown;
        }
    }
    if (!ok) {
        for (int64_t k = 1; made && k < total; ++k) free(made[k]);
        free(made);
        no_memory_ = true;
        return false;
    }
    // The OID width and the updatable flag are needed for the new fields, so they are saved before
    // the '*' entry is wiped.
    const Oid width = star->type;
    const char star_updatable = star->updatable;
    memset(star, 0, sizeof *star);
    made[0] = star;
    // The fields after the '*' move up.
    const int tail = old_count - i - 1;
    if (tail > 0 && total > 1)
        memmove(ird_->fi + i + total, ird_->fi + i + 1, sizeof(FIELD_INFO *) * (size_t)tail);
    int64_t at = 0;
    for (int k = 0; k < stmt_->ntab; ++k) {
        TABLE_INFO *t = stmt_->ti[k];
        if (only && t != only) continue;
        for (int64_t r = 0; r < result_rows(t->col_info->result); ++r) {
            FIELD_INFO *fi = made[at];
            fi->type = CreateOid(width.len, 0);
            fi->ti = t;
            fi->updatable = star_updatable;
            fi->decimal_digits = -1;
            fi->nullable = 2;
            getColInfo(t->col_info, fi, r);
            OuterJoins(fi);
            ird_->fi[i + at] = fi;
            ++at;
        }
    }
    // Just the temporary array of pointers is freed; the fields themselves now belong to the IRD.
    free(made);
    ird_->nfields = (int16_t)new_count;
    *added = (int)total;
    return true;
}

// Gives each field its catalog description, expanding '*' in place. It needs the tables and column
// lists set up by CatalogPhase, and the field count may grow while the loop runs.
bool Parser::FieldPass() {
    for (int i = 0; i < ird_->nfields;) {
        FIELD_INFO *fi = ird_->fi[i];
        fi->updatable = updatable_ ? 1 : 0;
        if (fi->func || fi->quote || fi->numeric) fi->updatable = 0;
        if (!fi->quote && !fi->dquote && strcmp(fi->name, "*") == 0 && !fi->func && !fi->expr) {
            int added = 0;
            if (!Expand(i, &added)) return Fail();
            // The new fields were already filled in by Expand, so the loop jumps past them.
            i += added;
            continue;
        }
        if (fi->expr) {
            // An expression names no column of any table.
            fi->updatable = 0;
            result_ = false;
        } else if (!fi->func && !fi->quote && !fi->numeric) {
            bool found = false;
            if (fi->ti) {
                found = searchColInfo(fi->ti->col_info, fi) != 0;
            } else {
                // For an unqualified name the tables are searched in FROM order, and the first one
                // that has such a column becomes the field's table.
                for (int k = 0; k < stmt_->ntab && !found; ++k) {
                    if (searchColInfo(stmt_->ti[k]->col_info, fi)) {
                        fi->ti = stmt_->ti[k];
                        found = true;
                    }
                }
            }
            // The type stays 0, which tells the metadata calls to take it from another source.
            if (!found) {
                fi->updatable = 0;
                result_ = false;
            }
        }
        // Must follow the catalog look-up, because getColInfo overwrites nullable with the
        // column's own setting. A NOT NULL column on the optional side of a join would otherwise
        // be reported as not nullable.
        OuterJoins(fi);
        ++i;
    }
    return true;
}

// Runs the parse in a fixed order: clear the old fields and tables, walk the tokens, assign tables
// to fields, load the catalog data, and describe the fields. Each step relies on what the one
// before has stored in the IRD and the statement. The returned value is false for an incomplete
// parse as well, so callers tell the two apart by parse_status.
bool Parser::Run() {
    StatementClass *stmt = stmt_;
    // Set-up: the previous fields and tables go.
    uint32_t *rows_fetched = ird_->rowsFetched;
    uint16_t *row_status = ird_->rowStatusArray;
    IRDFields_free(ird_);
    // The row counter and status array pointers do not come from a parse, so they are put back
    // after the field information has been cleared.
    ird_->rowsFetched = rows_fetched;
    ird_->rowStatusArray = row_status;
    STMT_free_ti(stmt);
    // -1 stands for not found. The token walk records a position only while the value is negative,
    // so these must be reset before each parse.
    stmt->from_pos = stmt->where_pos = -1;
    stmt->updatable = 0;
    if (!stmt->statement || !conn_) return Fail();

    const int32_t ccsc = DBC_client_ccsc(conn_);
    auto *tok = static_cast<ParseToken *>(malloc(sizeof(ParseToken)));
    if (!tok) return Fail();
    size_t pos = 0;
    bool failed = false;
    while ((pos = parse_next_token(stmt->statement, pos, ccsc, tok)) != (size_t)-1) {
        // Token changes blevel_, so the depth before the token is saved for it to compare with.
        const int old_blevel = blevel_;
        const Step s = Token(*tok, old_blevel);
        if (s == Step::Stop) break;
        if (s == Step::Fail) {
            failed = true;
            break;
        }
    }
    free(tok);
    if (failed) {
        stmt->updatable = 0;
        return Fail();
    }
    if (!ResolveFields()) return false;
    // Without a table there is nothing to look up, so a query such as "select 1" ends as a fatal
    // parse and is described by another source.
    if (stmt->ntab == 0) return Fail();
    {
        // The cache belongs to every statement of the connection, and reading
        // an entry moves its row list's position (the field pass reads them
        // too): both phases hold the connection's lock.
        DBC_Lock lock(conn_);
        if (!CatalogPhase()) {
            stmt->updatable = 0;
            return false;
        }
        if (!FieldPass()) {
            stmt->updatable = 0;
            return false;
        }
    }
    stmt->parse_status = result_ ? STMT_PARSE_COMPLETE : STMT_PARSE_INCOMPLETE;
    stmt->updatable = updatable_ ? 1 : 0;
    MYLOG(DEBUG3, "parse_statement: status %d, %d fields, %d tables, updatable %d\n", (int)stmt->parse_status,
          (int)ird_->nfields, (int)stmt->ntab, (int)stmt->updatable);
    return result_;
}

}  // namespace

// Reads one token from pos and returns the position where the next one may start, or (size_t)-1 at
// the end of the text. offset is where the token begins, and delim tells whether a comma,
// something else or nothing follows. Quotes are removed from the text and reported in the flags.
size_t parse_next_token(const char *text, size_t pos, int32_t ccsc, ParseToken *tok) {
    tok->text[0] = '\0';
    tok->quote = tok->dquote = tok->numeric = false;
    tok->delim = '\0';
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    pos = skip_blanks_and_comments(s, pos, true);
    if (!s[pos]) return (size_t)-1;
    tok->offset = pos;
    size_t n = 0;
    int32_t state = 0;
    auto put = [&](unsigned char c) {
        // Bytes beyond the buffer are dropped, with room kept for the NUL. Quoted text goes on
        // being read, so the position still ends up behind the closing quote.
        if (n < PARSE_TOKEN_SIZE - 1) tok->text[n++] = (char)c;
    };
    // A word longer than the buffer is read on as the next token.
    auto full = [&]() { return n >= PARSE_TOKEN_SIZE - 1; };
    const unsigned char first = s[pos];
    // A '$' directly after a word byte belongs to a name, so "a$$b" holds no dollar quote.
    const size_t tag = first == '$' && (pos == 0 || !is_word_byte(s[pos - 1])) ? dollar_tag(s, pos) : 0;
    if (tag > 0) {
        // A dollar-quoted literal: its body as written, up to the same tag.
        tok->quote = true;
        pos += tag;
        // A literal is read to its end whatever its length: only what the
        // token holds is cut.
        while (s[pos]) {
            const unsigned char c = s[pos];
            state = OB_CS_stat(state, c, ccsc);
            // The tag is compared only at a character boundary, when state is 0. A later byte of a
            // multibyte character that happens to equal '$' cannot end the literal.
            if (state == 0 && c == '$' && strncmp(text + pos, text + tok->offset, tag) == 0) {
                pos += tag;
                break;
            }
            put(c);
            ++pos;
        }
    } else if (first == '\'' || first == '"') {
        if (first == '\'') tok->quote = true;
        else tok->dquote = true;
        ++pos;
        while (s[pos]) {
            const unsigned char c = s[pos];
            state = OB_CS_stat(state, c, ccsc);
            if (state != 0 || c >= 0x80) {
                put(c);
                ++pos;
                continue;
            }
            // A backslash is dropped and the byte after it is kept as it is, so an escaped quote
            // does not close the text.
            if (c == '\\' && s[pos + 1]) {
                put(s[pos + 1]);
                pos += 2;
                continue;
            }
            ++pos;
            if (c == first) {
                // A doubled double quote is one quote inside the name.
                if (first != '"' || s[pos] != '"') break;
                ++pos;
            }
            put(c);
        }
    } else if (isdigit(first)) {
        // Letters are accepted as well as digits and dots, so 1.5 and 1e5 are each one token.
        tok->numeric = true;
        while (s[pos] && !full() && (isalnum(s[pos]) || s[pos] == '.')) put(s[pos++]);
    } else {
        while (s[pos] && !full()) {
            const unsigned char c = s[pos];
            const int32_t st = OB_CS_stat(state, c, ccsc);
            // All bytes of a multibyte character are copied without being tested as blanks or
            // punctuation.
            if (state != 0 || st != 0 || c >= 0x80) {
                state = st;
                put(c);
                ++pos;
                continue;
            }
            state = st;
            if (is_blank(c) || c == ',') break;
            // Punctuation is a token of its own, one byte long. Reading "a.b" gives "a", "." and
            // "b": the dot first ends the word without being consumed and is then read as the next
            // token.
            if (ispunct(c) && c != '_' && c != '$') {
                if (n == 0) {
                    put(c);
                    ++pos;
                }
                break;
            }
            put(c);
            ++pos;
        }
    }
    tok->text[n] = '\0';
    pos = skip_blanks_and_comments(s, pos, false);
    tok->delim = s[pos] == ',' ? ',' : s[pos] ? ' ' : '\0';
    return pos;
}

bool parse_statement(StatementClass *stmt) {
    if (!stmt) return false;
    MYLOG(DEBUG2, "parse_statement: entering... stmt = %p\n", (void *)stmt);
    Parser p(stmt);
    return p.Run();
}

// Copies row k of a cached column list into a field. A NULL catalog value mostly leaves the field
// as it was, but digits and character type are reset to -1 and 0. The name is filled in only if
// empty, which is the case for columns made from a '*'.
void getColInfo(const COL_INFO *col_info, FIELD_INFO *fi, int64_t k) {
    if (!col_info || !fi) return;
    const QResultClass *res = col_info->result;
    const char *v;
    if (!fi->name[0] && (v = cat_value(res, k, kColName))) set_name(fi->name, v);
    if ((v = cat_value(res, k, kColFieldType))) {
        const unsigned long long t = strtoull(v, nullptr, 10);
        // The field keeps the OID width it was created with, and a 4-byte OID takes the lower 32
        // bits of the value.
        fi->type = fi->type.len == 8 ? CreateOid(8, t) : CreateOid(4, (uint32_t)t);
    }
    if ((v = cat_value(res, k, kColSize))) fi->column_size = atoi(v);
    if ((v = cat_value(res, k, kColBufferLength))) fi->length = atoi(v);
    v = cat_value(res, k, kColDecimalDigits);
    fi->decimal_digits = v ? (int16_t)atoi(v) : -1;
    if ((v = cat_value(res, k, kColNullable))) fi->nullable = (char)atoi(v);
    if ((v = cat_value(res, k, kColDisplaySize))) fi->display_size = atoi(v);
    // The type name of an identity column contains the word IDENTITY, and such a column cannot be
    // written.
    if ((v = cat_value(res, k, kColTypeName))) fi->updatable = strstr(v, "IDENTITY") ? 0 : fi->updatable;
    v = cat_value(res, k, kColCharType);
    fi->charType = v ? (int16_t)atoi(v) : 0;
}

int searchColInfo(const COL_INFO *col_info, FIELD_INFO *fi) {
    if (!col_info || !fi) return 0;
    const QResultClass *res = col_info->result;
    // The column spelled as the name (an unquoted name is upper-cased, as the
    // server takes it) comes before one that differs from it only in case.
    int64_t found = -1;
    for (int64_t k = 0; k < result_rows(res) && found < 0; ++k) {
        const char *name = cat_value(res, k, kColName);
        if (name && strcmp(name, fi->name) == 0) found = k;
    }
    // The second pass ignores case and is left out for a double-quoted name, which must match
    // exactly.
    for (int64_t k = 0; !fi->dquote && k < result_rows(res) && found < 0; ++k) {
        const char *name = cat_value(res, k, kColName);
        if (name && strcasecmp(name, fi->name) == 0) found = k;
    }
    if (found < 0) return 0;
    // An unquoted name takes the catalog's spelling in upper case, so the reported name does not
    // depend on how the query wrote it.
    if (!fi->dquote) {
        if (!set_name(fi->name, cat_value(res, found, kColName))) return 0;
        upper_the_name(fi->name, nullptr, false);
    }
    getColInfo(col_info, fi, found);
    return 1;
}

// Upper-cases a name in place, so its length does not change. The text is walked with the
// connection's encoding, because a later byte of a multibyte character can look like a lower-case
// letter and must be left alone.
void upper_the_name(char *name, const ConnectionClass *conn, bool dquote) {
    if (dquote || !name) return;
    const int32_t ccsc = conn ? DBC_client_ccsc(conn) : 0;
    encoded_str e;
    encoded_str_constr(&e, ccsc, name);
    for (;;) {
        const int c = encoded_nextchar(&e);
        if (c == 0) break;
        if (ENCODE_STATUS(e) != 0 || c >= 0x80) continue;
        name[e.pos] = (char)toupper(c);
    }
}

// Precision by type for SQL_DESC_PRECISION: a constant, the field's size or its digits. A negative
// result, from a null field or unknown digits, makes the caller compute the value from the type,
// whereas the 0 for types not listed is taken as the answer.
int32_t FLD_precision(const FIELD_INFO *fi) {
    if (!fi) return -1;
    switch (OidValue(fi->type)) {
        case 9: return 3;
        case 16: return 1;
        case 17: case 25: case 142: case 11658: case 11659: return 8000;
        case 20: return 19;
        case 21: return 5;
        case 23: return 10;
        case 90: return 2147483647;
        case 91: return 1073741823;
        case 700: return 7;
        case 701: return 15;
        case 1042: case 1043: case 1700: case 8016: case 8017: case 8018: case 8019: return fi->column_size;
        case 1083: case 1114: case 1184: case 1186: case 1266: case 1296: return fi->decimal_digits;
        default: return 0;
    }
}

// Returns 1 at the first '?' outside single and double quotes. In "select '?', ?" the first one is
// skipped and the second counts. A doubled quote closes and at once reopens the quoted text, so
// what follows is still treated as quoted.
int StmtNeedParams(const char *command) {
    if (!command) return 0;
    char in = 0;
    for (const char *p = command; *p; ++p) {
        if (in) {
            if (*p == in) in = 0;
        } else if (*p == '\'' || *p == '"') {
            in = *p;
        } else if (*p == '?') {
            return 1;
        }
    }
    return 0;
}

// Frees the connection's column cache, including the results its entries own. Tables of parsed
// statements point straight at these entries, so their col_info must not be used afterwards.
void DBC_free_col_info(ConnectionClass *conn) {
    if (!conn) return;
    for (int k = 0; k < conn->ntables; ++k) {
        COL_INFO *c = conn->col_info[k];
        if (!c) continue;
        QR_Destructor(c->result, true);
        free(c->schema);
        free(c);
    }
    free(conn->col_info);
    // With a null array and a count of 0 the cache is ready for use again: the next entry finds 0
    // % 16 == 0 and allocates a new array.
    conn->col_info = nullptr;
    conn->ntables = 0;
}
