# Cross toolchain for 32-bit Windows (build-win32): mingw-w64 i686, posix
# threads, static runtime, tests under Wine. See mingw-common.cmake.
set(OMBRIX_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
