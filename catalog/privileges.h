// The privilege catalogs: who may do what with a table (MY_TablePrivileges)
// and with its columns (MY_ColumnPrivileges), worked out on the client from
// the tables' access lists.
//
// An access list is the text of an array of entries, for example
//   {ALICE=arwdDxt/ALICE,BOB=r*/ALICE,=r/ALICE,"\"a b\"=w/BOB"}
// Each entry names its grantee (empty: PUBLIC, everybody; "group NAME": the
// members of a group), "=", the privilege letters, each followed by "*" when
// it was granted with grant option, and after "/" the grantor. Names may be
// written as quoted identifiers ("a ""b""" for a "b"), and the array quotes
// an entry that holds blanks, quotes, backslashes or commas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection/odbc.h"

struct StatementClass;

// Longest grantee or grantor name an entry may hold, bytes.
constexpr size_t ACL_MAX_NAME_LEN = 128;
// Most entries one access list may hold.
constexpr size_t ACL_MAX_ENTRIES = 4096;
// Most privilege letters one entry may hold.
constexpr size_t ACL_MAX_LETTERS = 32;
// Most distinct letters the table-privilege catalog keeps for one user of
// one table (further ones are dropped).
constexpr size_t PRIV_MAX_USER_LETTERS = 8;

// Error of an access list over one of the limits above, or one that cannot
// be read where the catalog must read it.
constexpr int32_t PRIV_ERR_ACL = 45091;

struct ACL_Letter {
    char letter;
    bool grantable;  // followed by "*"
};

struct ACL_Entry {
    std::string grantee;  // "" for PUBLIC
    bool group = false;   // "group NAME": grantee is the group's name
    std::vector<ACL_Letter> letters;
    std::string grantor;  // "" when the entry names none
};

enum class ACL_Status {
    Ok,
    Unreadable,  // an entry (or the array) does not fit the grammar
    OverLimit    // an entry or the list is over one of the limits
};

// Parses an access list of len bytes. Entries before the first fault are
// kept in *out; *why tells the fault. "{}" is an empty list.
ACL_Status ACL_parse(const char *text, size_t len, std::vector<ACL_Entry> *out, std::string *why);

// Privilege names of the column catalog, by letter: "INSERT" for a, ...,
// "UNKNOWN" for a letter of no privilege; and its order of privileges (0
// first).
const char *PRIV_column_privilege_name(char letter);
int PRIV_column_privilege_index(char letter);
// Privilege name of the table catalog by letter: nullptr for letters that
// give no row (NUL, R, t), "" for letters of no known privilege.
const char *PRIV_table_privilege_name(char letter);

// One row of the column catalog without its table and column.
struct PRIV_ColumnGrant {
    std::string grantor, grantee, privilege;
    bool grantable;
};

// The grants an access list gives every column of a table owned by owner,
// in the catalog's order: privilege by privilege (INSERT first, UNKNOWN
// last), within one in the list's order. A grant to PUBLIC has the grantee
// "PUBLIC", one to a group "group NAME"; the grantor is the entry's, or the
// owner when the entry names none; grantable when the letter carries "*"
// or the grantee is the owner.
ACL_Status PRIV_column_grants(const char *acl, size_t len, const std::string &owner,
                              std::vector<PRIV_ColumnGrant> *out, std::string *why);

// A user of the table-privilege catalog.
struct PRIV_User {
    std::string name;
    std::string sysid;  // as the catalog writes it
    bool super;
};

// One row of the table catalog without its table.
struct PRIV_TableGrant {
    std::string grantor, grantee, privilege;
    bool grantable;
};

// Finds the members of a group: true with their user ids; true with none
// for a group that does not exist; false when the look-up failed.
using PRIV_GroupLookup = std::function<bool(const std::string &group, std::vector<std::string> *ids)>;

// The ids of a group's members, as the server's group catalog lists them
// (none for a group it does not know). False with the server's error on
// stmt when the look-up failed.
bool PRIV_group_members(StatementClass *stmt, const std::string &group, std::vector<std::string> *ids);

enum class PRIV_TableStatus { Ok, OverLimit, LookupFailed };

// The rows of one table owned by owner (acl: its access list, nullptr for
// none). Every user of users (in their order) collects at most
// PRIV_MAX_USER_LETTERS distinct letters, each with the grantors that gave
// it; the owner and superusers hold "daxrwRt" besides. Rows come letter
// place by letter place, within one place user by user: the owner's and a
// superuser's with grantor "_SYSTEM", grantable; anybody else's one per
// grantor (the table's owner when the entry names none), grantable when that
// grantor gave the letter with "*". An access list that cannot be read
// gives what its readable head gives.
PRIV_TableStatus PRIV_table_grants(const char *acl, const std::string &owner,
                                   const std::vector<PRIV_User> &users, const PRIV_GroupLookup &members,
                                   std::vector<PRIV_TableGrant> *out, std::string *why);

// The privileges on every table whose schema and name match: TABLE_CAT,
// TABLE_SCHEM, TABLE_NAME, GRANTOR, GRANTEE, PRIVILEGE, IS_GRANTABLE, in
// schema and table order. flag bit 0 (PRIV_EXACT): the names are names
// compared as stored; else search patterns (or, with the statement's
// metadata-id attribute, names compared without regard to case). The
// qualifier is not used. 0, -1 with a diagnostic, -2 for a NULL statement.
constexpr SQLUSMALLINT PRIV_EXACT = 1;
RETCODE MY_TablePrivileges(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                           const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                           const SQLCHAR *szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT flag);

// The privileges on the columns of one table whose names match the column
// pattern: TABLE_CAT (""), TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, GRANTOR,
// GRANTEE, PRIVILEGE, IS_GRANTABLE, in column-name order. Schema and table
// are names; the column a search pattern (with metadata-id, all three are
// names compared without regard to case). 0, -1 with a diagnostic, -2 for a
// NULL statement.
RETCODE MY_ColumnPrivileges(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                            const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                            const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                            const SQLCHAR *szColumnName, SQLSMALLINT cbColumnName);

// Result columns of both catalogs, from 0.
enum {
    TABPRIV_TABLE_CAT = 0, TABPRIV_TABLE_SCHEM, TABPRIV_TABLE_NAME, TABPRIV_GRANTOR, TABPRIV_GRANTEE,
    TABPRIV_PRIVILEGE, TABPRIV_IS_GRANTABLE, TABPRIV_FIELD_COUNT
};
enum {
    COLPRIV_TABLE_CAT = 0, COLPRIV_TABLE_SCHEM, COLPRIV_TABLE_NAME, COLPRIV_COLUMN_NAME, COLPRIV_GRANTOR,
    COLPRIV_GRANTEE, COLPRIV_PRIVILEGE, COLPRIV_IS_GRANTABLE, COLPRIV_FIELD_COUNT
};
