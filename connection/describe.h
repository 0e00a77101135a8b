// Statement descriptions: the server's answer to Parse, Describe(statement)
// and Sync read into a statement's implementation parameter descriptor (one
// record per parameter, from ParameterDescription) and implementation row
// descriptor (one field per result column, from RowDescription), and the
// copy of a result's column descriptions into an implementation row
// descriptor that execution and fetching use as well.
//
// The ParameterDescription decoder and the record fillers are pure (no
// socket); only DBC_receive_msg_for_parse_and_describe reads the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"
#include "statement/descriptor.h"

struct ConnectionClass;
struct StatementClass;
struct ColumnInfoClass;

// Largest parameter count a description may carry: the IPD counts its
// records in 16 bits.
constexpr int32_t DESC_MAX_PARAMETERS = 32767;

// Diagnostic numbers of the describe exchange (the server's own errors add
// 108 or 110, as in the simple query exchange).
constexpr int32_t DESC_ERR_NO_RESPONSE = 8931;
constexpr int32_t DESC_ERR_PROTOCOL_CHAR = 65000;
constexpr int32_t DESC_ERR_NO_MEMORY = 45001;

// Reasons a ParameterDescription body is refused.
enum DESC_ParseStatus {
    DESC_PARSE_OK = 0,
    DESC_PARSE_TRUNCATED = 1,   // shorter than its count word, or than the ids it claims
    DESC_PARSE_BAD_COUNT = 2,   // negative (as a signed 16-bit count) or above DESC_MAX_PARAMETERS
    DESC_PARSE_TRAILING = 3,    // bytes left after the last id
    DESC_PARSE_BAD_WIDTH = 4    // identifier width other than 4 or 8
};

// Checks a ParameterDescription body of len bytes (after the length word):
// a 16-bit count n and exactly n type ids of oid_bytes (4 or 8) bytes each.
// On success *count is n and DBC_parameter_description_type reads the ids.
DESC_ParseStatus DBC_parse_parameter_description(const uint8_t *body, size_t len, int oid_bytes,
                                                 int32_t *count);
// Type id i (from 0) of a body DBC_parse_parameter_description accepted.
Oid DBC_parameter_description_type(const uint8_t *body, int oid_bytes, int32_t i);

// Fills IPD record rec of statement stmt on conn, parameter number position
// (from 1), from the server type id the description gave: SQL type, length
// semantics, sizes, scale, sub-code; nullable 1. Sizes an earlier binding
// left in the record are kept where the type has no size of its own (text
// types keep a non-zero column_size). conn and stmt must not be NULL (the
// SQL type is left as it was otherwise).
void IPD_describe_parameter(ConnectionClass *conn, StatementClass *stmt, ParameterImplClass *rec,
                            int32_t position, Oid type);

// Copies the first nfields columns of pcolinfo into ird's field records:
// labels, base names and table links (for the statement's table list),
// types, nullability and sizes. Existing records are reused when the counts
// match (names a statement parse put there survive); a different count
// frees them first. nfields 0 changes nothing. true when done; false when
// memory ran out (the IRD's fields are then freed), or when nfields is
// negative or more than pcolinfo holds.
bool Copy_colinfo_to_ird(const ColumnInfoClass *pcolinfo, int16_t nfields, IRDFields *ird);

// Reads the answer to Parse, Describe(statement) and Sync up to and including
// its ReadyForQuery, under the connection's lock: the parameter types into
// the implementation parameter descriptor's fields ipd (grown to the count described;
// its count becomes that count) and the row description into the
// implementation row descriptor's fields ird (all columns for a read-only statement,
// else all but the two row-identity columns an updatable statement carries).
// Either descriptor may be NULL: that part of the answer is then checked and
// dropped.
// ParameterStatus and NotificationResponse are taken wherever they come;
// a notice adds a diagnostic numbered -1, unless the answer has failed
// already (the failure's record stays the newest).
// Returns 0 success, 1 success with a notice, -1 failure:
// - a server error (before or after ParseComplete) adds diagnostic 108
//   (FATAL) or 110 and writes the SQLSTATE (6 bytes) and message (at most
//   cbMsg - 1 characters and a NUL) of the first error into sqlstate and
//   errmsg, each when not NULL; the answer is still read to its end;
// - an unexpected message type adds 65000 and the answer is read to its end;
// - no memory for the records adds 45001 and the answer is read to its end;
// - a lost socket or a malformed message adds 8931 and the connection is
//   given up (status CONN_DOWN, no socket): callers tell a communication
//   failure by that.
// Protocol 3 only: on an older protocol nothing is read and 65000 is added.
RETCODE DBC_receive_msg_for_parse_and_describe(ConnectionClass *self, IPDFields *ipd,
                                               IRDFields *ird, char *sqlstate, char *errmsg,
                                               int32_t cbMsg);
