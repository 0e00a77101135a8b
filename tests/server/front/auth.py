"""Password answers the client computes, so the front can check them.

MD5 (request code 5) and SHA-512 (request code 11) have the same shape: the
password is hashed together with the upper-cased user name, and the hex text
of that digest is hashed again together with the 4 salt bytes of the
request:

  inner  = hex(H(password || USER))
  answer = prefix || hex(H(inner || salt))

with H = MD5 and prefix "md5" (35 characters in all), or H = SHA-512 and
prefix "sha512" (134 characters). USER is the user name of the start-up
message with a to z made upper case; bytes above 0x7F are kept as they are.
The answer travels as a password message: 'p', Int32 length (answer + 5),
the answer, a NUL byte.
"""

import hashlib
import hmac


def upcase_user(user):
    """The user name as the client salts with it (bytes in, bytes out)."""
    return user.upper()  # bytes.upper() touches a-z only


def md5_answer(password, user, salt):
    inner = hashlib.md5(password + upcase_user(user)).hexdigest().encode()
    return b'md5' + hashlib.md5(inner + salt).hexdigest().encode()


def sha512_answer(password, user, salt):
    inner = hashlib.sha512(password + upcase_user(user)).hexdigest().encode()
    return b'sha512' + hashlib.sha512(inner + salt).hexdigest().encode()


def check_answer(answer, expected):
    return hmac.compare_digest(answer, expected)
