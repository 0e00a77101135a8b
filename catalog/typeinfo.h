// The type-information result set: the data types the library reports, one
// row per row of the connection's type catalogue (convert/otypes.h), built in
// client memory on the caller's statement. Its columns are the TYPEINFO_*
// ones of convert/otypes.h; the third and eleventh are named "PRECISION" and
// "MONEY".
#pragma once

#include "connection/odbc.h"

// fSqlType 0: every type of sqlTypes in that order (TINYINT and LONGVARCHAR
// only from servers of 4.1.0 on); any other value: the rows of that SQL type
// only, none when the catalogue has no such row. 0 with the result set on the
// statement; -1 with a diagnostic on the statement; -2 for a NULL statement.
RETCODE MY_GetTypeInfo(HSTMT hstmt, SQLSMALLINT fSqlType);
