// Parameter values written into statement text as SQL literals, numbered
// markers or bind values.
#include "convert/builder.h"

#include "connection/misc.h"

int ResolveOneParam(QueryBuild *qb) {
    qb->errornumber = QB_ERROR_NUMBER;
    qb->errormsg = "Parameter markers are not available yet";
    MYLOG(ERROR, "%s: %s\n", "ResolveOneParam", qb->errormsg);
    return -1;
}
