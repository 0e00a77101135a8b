# Shared part of the mingw-w64 cross toolchains (mingw-i686.cmake and
# mingw-x86_64.cmake set OMBRIX_MINGW_ARCH, then include this file).
#
# The compilers are Debian's g++-mingw-w64-*-posix (posix thread model, so
# std::thread and std::mutex come from winpthreads). Everything links the
# GCC runtime, libstdc++ and winpthreads statically: the DLLs and the test
# programs need only Windows' own DLLs. Test programs run under Wine.
#
# The static OpenSSL, mbed TLS and GoogleTest for the target come from
# scripts/windows_deps.sh: <deps root>/<arch>/{include,lib}. The deps root
# is $OMBRIX_WIN_DEPS when set, else build-windeps/ in the source tree.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR ${OMBRIX_MINGW_ARCH})
set(OMBRIX_MINGW_TRIPLE ${OMBRIX_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${OMBRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRIX_MINGW_TRIPLE}-windres)
# The "-posix" suffix hides the tool prefix from CMake's guess: name the
# binutils explicitly.
set(CMAKE_AR ${OMBRIX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OMBRIX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${OMBRIX_MINGW_TRIPLE}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${OMBRIX_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${OMBRIX_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")
set(CMAKE_STRIP ${OMBRIX_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# Where the cross-built dependencies are.
if(NOT OMBRIX_WIN_DEPS)
  if(DEFINED ENV{OMBRIX_WIN_DEPS} AND NOT "$ENV{OMBRIX_WIN_DEPS}" STREQUAL "")
    set(OMBRIX_WIN_DEPS "$ENV{OMBRIX_WIN_DEPS}")
  else()
    get_filename_component(OMBRIX_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windeps" ABSOLUTE)
  endif()
endif()
set(OMBRIX_WIN_DEPS "${OMBRIX_WIN_DEPS}" CACHE PATH "Root of the cross-built Windows dependencies")
set(OMBRIX_WIN_DEPS_PREFIX "${OMBRIX_WIN_DEPS}/${OMBRIX_MINGW_ARCH}")
# try_compile projects configure with this file again: pass the root on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH "${OMBRIX_WIN_DEPS_PREFIX}" /usr/${OMBRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only in the deps prefix: ask the find modules for them.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${OMBRIX_WIN_DEPS_PREFIX}")
set(GTEST_ROOT "${OMBRIX_WIN_DEPS_PREFIX}")

# Static runtime: libgcc, libstdc++ and winpthreads go into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and try_run) run under Wine, through scripts/wine_run.sh,
# which starts a program again when Wine could not start it. The Wine
# command is the one scripts/wine_loader.sh finds running this target's
# programs here: the wine launcher, or the 64-bit loader itself where the
# machine runs no 32-bit programs. -DOMBRIX_WINE=... chooses another.
if(NOT OMBRIX_WINE)
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_loader.sh" ${OMBRIX_MINGW_ARCH}
    OUTPUT_VARIABLE OMBRIX_WINE_FOUND ERROR_VARIABLE OMBRIX_WINE_WHY RESULT_VARIABLE OMBRIX_WINE_RC
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(OMBRIX_WINE_RC EQUAL 0)
    set(OMBRIX_WINE "${OMBRIX_WINE_FOUND}" CACHE FILEPATH "Wine command the test programs run with")
  else()
    message(STATUS "Wine: ${OMBRIX_WINE_WHY}")
    find_program(OMBRIX_WINE NAMES wine wine64 PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_WINE)
find_program(OMBRIX_BASH NAMES bash NO_CMAKE_FIND_ROOT_PATH)
if(OMBRIX_WINE AND OMBRIX_BASH)
  get_filename_component(OMBRIX_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run.sh" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBRIX_BASH};${OMBRIX_WINE_RUN};${OMBRIX_WINE}")
endif()
