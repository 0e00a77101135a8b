#include "connection/oid.h"

#include <cassert>

Oid CreateOid(int16_t len, uint64_t value) {
    assert(len == 4 || len == 8);
    Oid oid;
    oid.u.u8 = 0;
    if (len == 4) {
        oid.len = 4;
        oid.u.u4 = (uint32_t)value;
    } else {
        // Any width other than 4 is taken as 8 so that no bits are lost.
        oid.len = 8;
        oid.u.u8 = value;
    }
    return oid;
}

bool IsEqualOid(const Oid &oid1, const Oid &oid2) { return OidValue(oid1) == OidValue(oid2); }
