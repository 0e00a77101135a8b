/*
 * Sample program on the XAL call interface: logs on, prints the server's
 * version and logs off.
 *
 *   xal_sample CONNECT-IDENTIFIER USER PASSWORD
 *
 * CONNECT-IDENTIFIER is host:port/database or the name of a section of
 * sys_service.conf (found through OMBRIX_CONFDIR).
 */
#include <stdio.h>
#include <stdlib.h>

#include "xal.h"

/* Prints the first error record of errhp after a failed call. */
static void report(XALError *errhp, const char *what, sword rc)
{
    XalText msg[1024] = {0};
    sb4 code = 0;
    if (errhp && XALErrorGet(errhp, 1, NULL, &code, msg, sizeof msg, XAL_HTYPE_ERROR) == XAL_SUCCESS)
        fprintf(stderr, "%s failed (%d): error %d: %s\n", what, (int)rc, (int)code, (char *)msg);
    else
        fprintf(stderr, "%s failed (%d)\n", what, (int)rc);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s CONNECT-IDENTIFIER USER PASSWORD\n", argv[0]);
        return 2;
    }
    const XalText *dblink = (const XalText *)argv[1];
    const XalText *user = (const XalText *)argv[2];
    const XalText *password = (const XalText *)argv[3];

    XALEnv *envhp = NULL;
    XALError *errhp = NULL;
    XALSvcCtx *svchp = NULL;
    int status = 1;

    sword rc = XALEnvCreate(&envhp, XAL_DEFAULT, NULL, NULL, NULL, NULL, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(NULL, "XALEnvCreate", rc);
        return 1;
    }
    rc = XALHandleAlloc(envhp, (void **)&errhp, XAL_HTYPE_ERROR, 0, NULL);
    if (rc != XAL_SUCCESS) {
        report(NULL, "XALHandleAlloc", rc);
        goto done;
    }

    rc = XALLogon(envhp, errhp, &svchp, user, 0, password, 0, dblink, 0);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALLogon", rc);
        goto done;
    }
    printf("Logged on to %s as %s.\n", argv[1], argv[2]);

    XalText version[512] = {0};
    rc = XALServerVersion(svchp, errhp, version, sizeof version, XAL_HTYPE_SVCCTX);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALServerVersion", rc);
    } else {
        printf("Server version: %s\n", (char *)version);
        status = 0;
    }

    printf("Queries: statement preparation and execution are not part of the call "
           "interface yet; this sample stops after the server version.\n");

    rc = XALLogoff(svchp, errhp);
    if (rc != XAL_SUCCESS) {
        report(errhp, "XALLogoff", rc);
        status = 1;
    } else {
        printf("Logged off.\n");
    }
    XALHandleFree(svchp, XAL_HTYPE_SVCCTX);

done:
    if (errhp) XALHandleFree(errhp, XAL_HTYPE_ERROR);
    XALHandleFree(envhp, XAL_HTYPE_ENV);
    return status;
}
