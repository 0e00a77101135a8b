// The start-up exchange as pure functions over bytes: the messages the
// connect sends, and the server messages it reads during start-up. No socket
// and no connection state, so each is testable from canned bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ConnectionClass;

// The Port setting as a port number: decimal digits only, 1 to 65535;
// false for anything else (nothing wraps to another port).
bool DBC_parse_port(const char *text, uint16_t *port);

// Rows of the protocol table, newest first.
struct ProtocolStuct {
    int ProtocolNum;  // major << 16 | minor
    char ProtocolStr[10];
};
constexpr int PROTOCOL_COUNT = 6;
extern const ProtocolStuct PROTOCOLS[PROTOCOL_COUNT];
// True when p is one of the table's numbers.
bool DBC_protocol_known(int p);

// Start-up request codes and magic numbers.
constexpr int32_t STARTUP_VERSION_3 = 3 << 16;
constexpr int32_t STARTUP_SSL_REQUEST = 80877103;
constexpr int32_t STARTUP_CANCEL_REQUEST = 80877102;
// Protocol 2.0 start-up packet: length word, then 292 bytes.
constexpr size_t STARTUP2_PACKET_LEN = 296;
constexpr size_t STARTUP2_DATABASE_LEN = 64;
constexpr size_t STARTUP2_USER_LEN = 32;
// Largest start-up message body (or protocol 2.0 string) the connect accepts
// from the server.
constexpr uint32_t STARTUP_MAX_MESSAGE = 1024 * 1024;
// Kept sizes of an error's fields (terminator included) and of the message.
constexpr size_t STARTUP_SQLSTATE_SIZE = 6;
constexpr size_t STARTUP_TEXT_SIZE = 4096;
constexpr size_t STARTUP_SEVERITY_SIZE = 128;
constexpr size_t OB_VERSION_MAX = 127;

// The version-3 start-up message (length word included): database, user,
// auto_shutdown=1 when asked, then application_name and client_encoding when
// given.
std::string DBC_build_startup_v3(const char *database, const char *user, const char *appname,
                                 const char *client_encoding, bool auto_shutdown = false);
// The protocol 2.0 start-up packet (296 bytes, length word included).
std::string DBC_build_startup_v2(const char *database, const char *user);
// The password message; protocol 2.0 has no type byte.
std::string DBC_build_password(const char *text, bool v3);
// The 16-byte CancelRequest.
std::string DBC_build_cancel(int32_t pid, int32_t key);

// Fields of an ErrorResponse or NoticeResponse body.
struct StartupError {
    char sqlstate[STARTUP_SQLSTATE_SIZE];
    char severity[STARTUP_SEVERITY_SIZE];
    std::string message;  // 'M', and a line feed and 'W' when there is one, within 4095
};
// false when the body is malformed (a field not terminated inside it, or no final 0).
bool DBC_parse_error_fields(const uint8_t *body, size_t len, StartupError *err);

// An AuthenticationRequest body: the code and its salt (4 bytes for 5 and
// 11, 2 for 4). false when the body is too short.
struct AuthRequest {
    int32_t code;
    uint8_t salt[4];
    int salt_len;
};
bool DBC_parse_auth_request(const uint8_t *body, size_t len, AuthRequest *req);
// Authentication request of the Windows "Negotiate" exchange (no bytes follow the code).
constexpr int32_t AUTH_REQ_WINDOWS = 7;

// A ParameterStatus body: two NUL-terminated strings. false when malformed.
bool DBC_parse_parameter_status(const uint8_t *body, size_t len, std::string *name,
                                std::string *value);

// Applies one server parameter (start-up or a later ParameterStatus) to the
// connection: version, identifier widths, standard_conforming_strings.
void DBC_apply_parameter(ConnectionClass *self, const std::string &name, const std::string &value);

// The server_version text to (major, minor, patch) and the text kept.
void DBC_parse_server_version(const char *value, char *ob_version, int16_t *major,
                              int16_t *minor, int16_t *patch);

// The MD5 or SHA-512 answer for user (already de-quoted and upper-cased),
// password and salt; false when the digest cannot be computed.
bool DBC_password_answer(bool sha512, const char *password, const char *user,
                         const uint8_t *salt, size_t salt_len, std::string *answer);
