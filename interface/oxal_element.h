// Elements of an application's arrays reached through a skip. An array of
// packed records puts its fields at any address, so every indicator,
// length or value stepped to by a skip is read and written by copy.
#pragma once

#include <cstring>

template <typename T>
inline T XAL_LoadElement(const void *at) {
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

template <typename T>
inline void XAL_StoreElement(void *at, T v) {
    memcpy(at, &v, sizeof v);
}
