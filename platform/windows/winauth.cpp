// Windows integrated authentication over the "Negotiate" security package.
#ifndef NOGDI
#define NOGDI  // wingdi.h defines ERROR, a log level here
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include "platform/windows/winauth.h"

#include <climits>
#include <memory>
#include <new>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/socket.h"

namespace {

const char *const kCredentialsFailed = "windows authentication: get credentials failed";
const char *const kBuildFailed = "windows authentication: build security connection failed";
const char *const kSendFailed = "windows authentication: send to server failed";
const char *const kRecvFailed = "Windows authentication: recv from host failed";

void push_auth_error(ConnectionClass *conn, const char *text) {
    DBC_set_fullerror(conn, 28000, text, "28000");
}

bool socket_failed(const SocketClass *sock) {
    return sock == nullptr || sock->errornumber != 0;
}

// Reads one token frame. The length word is checked before anything is
// allocated: it must count at least itself and at most a token of
// WINAUTH_MAX_TOKEN_LENGTH bytes. false on a transfer failure, an impossible
// length or no memory.
bool read_token(SocketClass *sock, std::unique_ptr<uint8_t[]> *token, int32_t *token_length) {
    if (socket_failed(sock)) return false;
    const int32_t length = SOCK_get_int(sock, 4);
    if (socket_failed(sock)) return false;
    if (length < 4 || length - 4 > WINAUTH_MAX_TOKEN_LENGTH) {
        MYLOG(ERROR, "[%s] token frame length %d out of range\n", "WindowsAuthExchange", (int)length);
        return false;
    }
    const int32_t size = length - 4;
    // An empty token still gets a buffer of its own, so that the input is never null.
    token->reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!*token) {
        MYLOG(ERROR, "[%s] no memory for a token of %d bytes\n", "WindowsAuthExchange", (int)size);
        return false;
    }
    if (size > 0 && !SOCK_get_n_char(sock, token->get(), size)) return false;
    if (socket_failed(sock)) return false;
    *token_length = size;
    return true;
}

// Sends one token frame and flushes it. false on a transfer failure.
bool send_token(SocketClass *sock, const void *token, unsigned long token_length) {
    if (socket_failed(sock) || token_length > (unsigned long)(INT32_MAX - 4)) return false;
    return SOCK_put_int(sock, (int32_t)token_length + 4, 4) &&
           SOCK_put_n_char(sock, token, (int32_t)token_length) && SOCK_flush_output(sock) &&
           !socket_failed(sock);
}

}  // namespace

int WindowsAuthExchange(ConnectionClass *conn, _SecHandle *credentials, unsigned long *requirements,
                        _SecHandle *context, const char *username) {
    static const char *const func = "WindowsAuthExchange";
    SecInvalidateHandle(context);
    SocketClass *sock = conn->sock;
    // What the caller asks for stays asked in every step, whatever an
    // intermediate step granted, and is what the final context must have.
    const unsigned long asked = *requirements;
    if ((asked & ISC_REQ_MUTUAL_AUTH) && username[0] == '\0') {
        // Mutual authentication needs the server's name to check it against.
        MYLOG(ERROR, "[%s] mutual authentication asked without a target name\n", func);
        push_auth_error(conn, kBuildFailed);
        return 1;
    }
    // The package does not write the target name; an empty one is no target.
    SEC_CHAR *target = username[0] != '\0' ? const_cast<SEC_CHAR *>(username) : nullptr;

    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    bool first = true;
    bool failed = false;
    while (!failed && (status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE)) {
        std::unique_ptr<uint8_t[]> input;
        int32_t input_length = 0;
        SecBuffer in_buffer{};
        SecBufferDesc in_desc{};
        if (!first) {
            if (!read_token(sock, &input, &input_length)) {
                MYLOG(ERROR, "[%s] reading the server's token failed\n", func);
                push_auth_error(conn, kRecvFailed);
                failed = true;
                break;
            }
            in_buffer.BufferType = SECBUFFER_TOKEN;
            in_buffer.cbBuffer = (unsigned long)input_length;
            in_buffer.pvBuffer = input.get();
            in_desc.ulVersion = SECBUFFER_VERSION;
            in_desc.cBuffers = 1;
            in_desc.pBuffers = &in_buffer;
        }

        SecBuffer out_buffer{};
        out_buffer.BufferType = SECBUFFER_TOKEN;
        SecBufferDesc out_desc{};
        out_desc.ulVersion = SECBUFFER_VERSION;
        out_desc.cBuffers = 1;
        out_desc.pBuffers = &out_buffer;
        // The first step makes the context: it is handed to the caller only
        // when the package reports that it made one.
        CtxtHandle fresh;
        SecInvalidateHandle(&fresh);
        unsigned long granted = 0;
        TimeStamp expiry{};
        status = InitializeSecurityContextA(credentials, first ? nullptr : context, target,
                                            *requirements | asked | ISC_REQ_ALLOCATE_MEMORY, 0,
                                            SECURITY_NATIVE_DREP, first ? nullptr : &in_desc, 0,
                                            first ? &fresh : context, &out_desc, &granted, &expiry);
        MYLOG(DEBUG3, "[%s] step status 0x%lx, output %lu bytes, attributes 0x%lx\n", func,
              (unsigned long)status, (unsigned long)out_buffer.cbBuffer, granted);
        if (status >= 0) {  // success or information: the package made or kept the context
            if (first) *context = fresh;
            *requirements = granted;
        }
        first = false;

        if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
            const SECURITY_STATUS completed = CompleteAuthToken(context, &out_desc);
            if (completed != SEC_E_OK) {
                MYLOG(ERROR, "[%s] completing the token failed: 0x%lx\n", func, (unsigned long)completed);
                push_auth_error(conn, kBuildFailed);
                failed = true;
            } else if (status == SEC_I_COMPLETE_NEEDED) {
                status = SEC_E_OK;
            }
        } else if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            MYLOG(ERROR, "[%s] the package refused the step: 0x%lx\n", func, (unsigned long)status);
            push_auth_error(conn, kBuildFailed);
            failed = true;
        }

        if (out_buffer.cbBuffer > 0 && out_buffer.pvBuffer != nullptr &&
            !send_token(sock, out_buffer.pvBuffer, out_buffer.cbBuffer)) {
            MYLOG(ERROR, "[%s] sending the token failed\n", func);
            push_auth_error(conn, kSendFailed);
            failed = true;
        }
        if (out_buffer.pvBuffer != nullptr) FreeContextBuffer(out_buffer.pvBuffer);
    }
    if (failed || status != SEC_E_OK) return 1;
    if ((asked & ISC_REQ_MUTUAL_AUTH) && !(*requirements & ISC_RET_MUTUAL_AUTH)) {
        // A context that did not authenticate the server is no login.
        MYLOG(ERROR, "[%s] the server was not authenticated (attributes 0x%lx)\n", func, *requirements);
        push_auth_error(conn, kBuildFailed);
        return 1;
    }
    return 0;
}

int WindowsAuthenticate(ConnectionClass *conn) {
    static const char *const func = "WindowsAuthenticate";
    char package[] = "Negotiate";
    CredHandle credentials;
    SecInvalidateHandle(&credentials);
    TimeStamp expiry{};
    const SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                             nullptr, nullptr, nullptr, &credentials, &expiry);
    if (status != SEC_E_OK) {
        MYLOG(ERROR, "[%s] acquiring the credentials failed: 0x%lx\n", func, (unsigned long)status);
        push_auth_error(conn, kCredentialsFailed);
        return 1;
    }
    unsigned long requirements = WINAUTH_REQUIREMENTS;
    CtxtHandle context;
    const int result = WindowsAuthExchange(conn, &credentials, &requirements, &context, conn->connInfo.username);
    if (SecIsValidHandle(&context)) DeleteSecurityContext(&context);
    FreeCredentialsHandle(&credentials);
    return result;
}
