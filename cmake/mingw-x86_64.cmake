# Cross toolchain for 64-bit Windows (build-win64): mingw-w64 x86_64, posix
# threads, static runtime, tests under Wine. See mingw-common.cmake.
set(OMBRIX_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
