// Translation of ODBC escape clauses ({d}, {t}, {ts}, {oj}, {escape}, {fn})
// into server SQL.
#include "convert/builder.h"

#include "connection/misc.h"

int convert_escape(QueryParse *qp, QueryBuild *qb) {
    (void)qp;
    qb->errornumber = QB_ERROR_NUMBER;
    qb->errormsg = "ODBC escape clauses are not available yet";
    MYLOG(ERROR, "%s: %s\n", "convert_escape", qb->errormsg);
    return -1;
}
