// Password digests for the start-up exchange: MD5 (RFC 1321) in our own code
// and SHA-512 (FIPS 180-4) through mbed TLS.
#pragma once

#include <cstddef>
#include <cstdint>

struct mbedtls_sha512_context;

// Size of the answers including the terminator: "md5" + 32 hex digits,
// "sha512" + 128 hex digits.
constexpr size_t MD5_PASSWD_LEN = 35;
constexpr size_t SHA512_PASSWD_LEN = 134;

// Raw MD5 digest of len bytes (a NULL buffer hashes the empty input).
void md5_digest(const void *buff, size_t len, uint8_t digest[16]);
// The MD5 digest of len bytes as 32 lower-case hex digits and a terminator
// in hexsum (33 bytes). 1, or 0 when buff is NULL with a non-zero len.
int md5_hash(const void *buff, size_t len, char *hexsum);
// "md5" + hex(MD5(passwd || salt[0..salt_len))) and a terminator into buf
// (at least MD5_PASSWD_LEN + 1 bytes). 1, or 0 on a NULL argument.
int EncryptMD5(const char *passwd, const char *salt, size_t salt_len, char *buf);

// Finishes ctx and writes its digest as 128 lower-case hex digits and a
// terminator into hexsum (129 bytes). 0, or the library's error code.
int mbedtls_sha512_finish_hex(mbedtls_sha512_context *ctx, char *hexsum);
// "sha512" + hex(SHA-512(passwd || salt[0..salt_len))) and a terminator into
// buf (at least SHA512_PASSWD_LEN + 1 bytes). 0, or the digest library's
// error code (-1 for a NULL argument).
int EncryptSHA512(const char *passwd, const char *salt, size_t salt_len, char *buf);
