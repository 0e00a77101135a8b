// A stand-in for the system's secur32.dll, for the tests of Windows
// integrated authentication: Wine's "Negotiate" package cannot complete a
// login, so this one plays a script instead. It is loaded in place of the
// system's from the test program's folder (WINEDLLOVERRIDES=secur32=n).
//
// Environment, read again by every AcquireCredentialsHandleA (which starts a
// new run of the script):
//   OMBRIX_SSPI_SCRIPT       steps of InitializeSecurityContextA, comma-separated:
//                            status[:token[:attributes]]
//       status      ok, continue, complete, complete_and_continue,
//                   incomplete_credentials, invalid_token, logon_denied, or 0xHEX
//       token       the output token: text as it stands, "#N" for N bytes
//                   (byte i is i % 251), empty for none
//       attributes  hex of the granted attributes (default: what was asked)
//                   A call past the last step fails with SEC_E_INTERNAL_ERROR, so
//                   without a script the package fails every login.
//   OMBRIX_SSPI_CREDENTIALS  "refuse": AcquireCredentialsHandleA fails
//   OMBRIX_SSPI_COMPLETE     "refuse": CompleteAuthToken fails
//   OMBRIX_SSPI_RECORD       file that gets one line per call (appended):
//       acquire package=P use=N principal=-|NAME status=0xS
//       init step=N cred=ok|bad context=-|ok|bad target=-|NAME req=0xR drep=0xD
//            input=-|N:HEX status=0xS output=-|N:HEX attrs=0xA
//            (input and output: none, or each token's size and its first 32 bytes)
//       complete context=ok|bad status=0xS
//       free_buffer ok|unknown
//       delete context=ok|unknown
//       free_credentials ok|unknown
#define _NO_KSECDD_IMPORT_
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ULONG_PTR kCredentialsTag = 0x5EC0;
constexpr ULONG_PTR kContextTag = 0xC0DE;

struct Step {
    SECURITY_STATUS status = SEC_E_OK;
    std::string token;
    bool has_attributes = false;
    unsigned long attributes = 0;
};

struct State {
    std::mutex lock;
    std::vector<Step> script;
    size_t next = 0;
    ULONG_PTR serial = 0;
    std::set<ULONG_PTR> credentials;  // serials of live credential handles
    std::set<ULONG_PTR> contexts;     // serials of live contexts
    std::set<void *> buffers;         // output tokens not yet freed
};

State &state() {
    static State s;
    return s;
}

std::string env(const char *name) {
    char value[8192];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void record(const std::string &line) {
    const std::string path = env("OMBRIX_SSPI_RECORD");
    if (path.empty()) return;
    if (FILE *f = fopen(path.c_str(), "ab")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

std::string hex(const void *data, size_t size) {
    if (data == nullptr) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string number(unsigned long value) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

SECURITY_STATUS parse_status(const std::string &word) {
    static const struct {
        const char *name;
        SECURITY_STATUS status;
    } names[] = {{"ok", SEC_E_OK},
                 {"continue", SEC_I_CONTINUE_NEEDED},
                 {"complete", SEC_I_COMPLETE_NEEDED},
                 {"complete_and_continue", SEC_I_COMPLETE_AND_CONTINUE},
                 {"incomplete_credentials", SEC_I_INCOMPLETE_CREDENTIALS},
                 {"invalid_token", SEC_E_INVALID_TOKEN},
                 {"logon_denied", SEC_E_LOGON_DENIED}};
    for (const auto &n : names)
        if (word == n.name) return n.status;
    return (SECURITY_STATUS)strtoul(word.c_str(), nullptr, 16);
}

std::vector<Step> parse_script(const std::string &text) {
    std::vector<Step> steps;
    size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        Step step;
        const size_t c1 = item.find(':');
        step.status = parse_status(item.substr(0, c1));
        if (c1 != std::string::npos) {
            const size_t c2 = item.find(':', c1 + 1);
            std::string token = item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            if (token.size() > 1 && token[0] == '#') {
                const size_t n = strtoul(token.c_str() + 1, nullptr, 10);
                token.resize(n);
                for (size_t i = 0; i < n; i++) token[i] = (char)(i % 251);
            }
            step.token = token;
            if (c2 != std::string::npos) {
                step.has_attributes = true;
                step.attributes = strtoul(item.c_str() + c2 + 1, nullptr, 16);
            }
        }
        steps.push_back(step);
        pos = end + 1;
    }
    return steps;
}

bool is_ours(const std::set<ULONG_PTR> &live, ULONG_PTR tag, const SecHandle *h) {
    return h != nullptr && h->dwLower == tag && live.count(h->dwUpper) != 0;
}

// Ends a live handle of ours; the record line is `what` followed by "ok", or
// by "unknown" for a handle that is not (any more) ours. The caller holds the
// state's lock.
SECURITY_STATUS release_handle(std::set<ULONG_PTR> &live, ULONG_PTR tag, const SecHandle *h,
                               const char *what) {
    const bool ok = is_ours(live, tag, h);
    if (ok) live.erase(h->dwUpper);
    record(what + std::string(ok ? "ok" : "unknown"));
    return ok ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

}  // namespace

extern "C" {

// Lets a test tell this stand-in from the system's package.
int WINAPI OmbrixSspiStandin() { return 1; }

SECURITY_STATUS WINAPI AcquireCredentialsHandleA(SEC_CHAR *pszPrincipal, SEC_CHAR *pszPackage,
                                                 unsigned long fCredentialUse, void *, void *,
                                                 SEC_GET_KEY_FN, void *, PCredHandle phCredential,
                                                 PTimeStamp ptsExpiry) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.script = parse_script(env("OMBRIX_SSPI_SCRIPT"));
    s.next = 0;
    SECURITY_STATUS status = SEC_E_OK;
    if (env("OMBRIX_SSPI_CREDENTIALS") == "refuse") {
        status = SEC_E_NO_CREDENTIALS;
    } else if (phCredential == nullptr) {
        status = SEC_E_INVALID_HANDLE;
    } else {
        phCredential->dwLower = kCredentialsTag;
        phCredential->dwUpper = ++s.serial;
        s.credentials.insert(s.serial);
        if (ptsExpiry != nullptr) ptsExpiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    }
    record(std::string("acquire package=") + (pszPackage ? pszPackage : "-") + " use=" +
           std::to_string(fCredentialUse) + " principal=" + (pszPrincipal ? pszPrincipal : "-") +
           " status=" + number((unsigned long)status));
    return status;
}

SECURITY_STATUS WINAPI InitializeSecurityContextA(PCredHandle phCredential, PCtxtHandle phContext,
                                                  SEC_CHAR *pszTargetName, unsigned long fContextReq,
                                                  unsigned long, unsigned long TargetDataRep,
                                                  PSecBufferDesc pInput, unsigned long,
                                                  PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                                  unsigned long *pfContextAttr, PTimeStamp ptsExpiry) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const size_t number_of_step = s.next + 1;
    const bool cred_ok = is_ours(s.credentials, kCredentialsTag, phCredential);
    const bool context_ok = phContext == nullptr || is_ours(s.contexts, kContextTag, phContext);
    std::string input = "-";
    if (pInput != nullptr) {
        input.clear();
        for (unsigned long i = 0; i < pInput->cBuffers; i++) {
            if (i > 0) input += "+";
            const SecBuffer &b = pInput->pBuffers[i];
            if (b.BufferType != SECBUFFER_TOKEN) {
                input += "?";
                continue;
            }
            input += std::to_string(b.cbBuffer) + ":" + hex(b.pvBuffer, b.cbBuffer < 32 ? b.cbBuffer : 32);
        }
    }
    SECURITY_STATUS status;
    std::string output = "-";
    unsigned long attributes = 0;
    if (!cred_ok || !context_ok) {
        status = SEC_E_INVALID_HANDLE;
    } else if (s.next >= s.script.size()) {
        status = SEC_E_INTERNAL_ERROR;
    } else {
        const Step &step = s.script[s.next++];
        status = step.status;
        attributes = step.has_attributes ? step.attributes : fContextReq;
        if (pOutput != nullptr && pOutput->cBuffers >= 1) {
            SecBuffer &out = pOutput->pBuffers[0];
            out.cbBuffer = 0;
            out.pvBuffer = nullptr;
            if (!step.token.empty()) {
                void *p = HeapAlloc(GetProcessHeap(), 0, step.token.size());
                memcpy(p, step.token.data(), step.token.size());
                s.buffers.insert(p);
                out.pvBuffer = p;
                out.cbBuffer = (unsigned long)step.token.size();
                output = std::to_string(step.token.size()) + ":" + hex(p, step.token.size() < 32 ? step.token.size() : 32);
            }
        }
        // A context exists from the first step that does not fail.
        if (status >= 0 && phContext == nullptr && phNewContext != nullptr) {
            phNewContext->dwLower = kContextTag;
            phNewContext->dwUpper = ++s.serial;
            s.contexts.insert(s.serial);
        }
        if (pfContextAttr != nullptr) *pfContextAttr = attributes;
        if (ptsExpiry != nullptr) ptsExpiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    }
    record("init step=" + std::to_string(number_of_step) + " cred=" + (cred_ok ? "ok" : "bad") +
           " context=" + (phContext == nullptr ? "-" : context_ok ? "ok" : "bad") +
           " target=" + (pszTargetName ? pszTargetName : "-") + " req=" + number(fContextReq) +
           " drep=" + number(TargetDataRep) + " input=" + input + " status=" + number((unsigned long)status) +
           " output=" + output + " attrs=" + number(attributes));
    return status;
}

SECURITY_STATUS WINAPI CompleteAuthToken(PCtxtHandle phContext, PSecBufferDesc) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const bool ok = is_ours(s.contexts, kContextTag, phContext);
    const SECURITY_STATUS status = !ok                                       ? SEC_E_INVALID_HANDLE
                                   : env("OMBRIX_SSPI_COMPLETE") == "refuse" ? SEC_E_INVALID_TOKEN
                                                                             : SEC_E_OK;
    record(std::string("complete context=") + (ok ? "ok" : "bad") + " status=" + number((unsigned long)status));
    return status;
}

SECURITY_STATUS WINAPI FreeContextBuffer(void *pvContextBuffer) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const bool ok = s.buffers.erase(pvContextBuffer) != 0;
    if (ok) HeapFree(GetProcessHeap(), 0, pvContextBuffer);
    record(std::string("free_buffer ") + (ok ? "ok" : "unknown"));
    return ok ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS WINAPI DeleteSecurityContext(PCtxtHandle phContext) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return release_handle(s.contexts, kContextTag, phContext, "delete context=");
}

SECURITY_STATUS WINAPI FreeCredentialsHandle(PCredHandle phCredential) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return release_handle(s.credentials, kCredentialsTag, phCredential, "free_credentials ");
}

}  // extern "C"
