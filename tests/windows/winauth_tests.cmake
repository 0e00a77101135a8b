# The Windows authentication tests and the stand-in security package they
# script. Included by this folder's CMakeLists.txt after the test program
# exists, and applied to ombrix_windows_tests at once when that exists;
# ombrix_winauth_tests(<target>) (once a build) builds the stand-in as secur32.dll
# beside the program, makes every run of the program in the build's Wine
# prefix load it in place of the system's package (unscripted, it fails
# every login, as Wine's own Negotiate does), and registers the entry
# windows_winauth: the token exchange and the connect road against the
# scripted peer (python3 from the source tree, started by the tests).
function(ombrix_winauth_tests target)
  if(TARGET secur32_standin)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  # A module: a DLL without an import library, so that nothing links to it
  # by mistake in place of the system's libsecur32.a.
  add_library(secur32_standin MODULE ${dir}/secur32_standin.cpp ${dir}/secur32_standin.def)
  set_target_properties(secur32_standin PROPERTIES
    OUTPUT_NAME secur32
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  target_compile_options(secur32_standin PRIVATE -Wall -Wextra)
  # The 32-bit build exports the undecorated names of the stdcall functions.
  target_link_options(secur32_standin PRIVATE -Wl,--enable-stdcall-fixup)
  add_dependencies(${target} secur32_standin)

  # Wine reads its overrides when a process starts. The program's own entry
  # in the prefix's registry makes it take the stand-in however ctest starts
  # it (one case a process, or a filter); set up with the prefix and the
  # test server, one of which every test of the program needs, so that it
  # comes first. The environment variable does the same for a run by hand
  # and for the entry below.
  if(OMBRIX_WINE AND OMBRIX_WINEPREFIX)
    add_test(NAME windows_winauth_override
      COMMAND sh -c "\"$0\" reg add \"$1\" /v secur32 /d native /f >/dev/null"
        ${OMBRIX_WINE}
        "HKCU\\Software\\Wine\\AppDefaults\\$<TARGET_FILE_NAME:${target}>\\DllOverrides")
    set_tests_properties(windows_winauth_override PROPERTIES
      FIXTURES_SETUP "wineprefix;pgserver" DEPENDS wine_prefix TIMEOUT 120
      ENVIRONMENT "WINEPREFIX=${OMBRIX_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()

  add_test(NAME windows_winauth COMMAND ${target} --gtest_filter=*Winauth*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(TEST windows_winauth APPEND PROPERTY ENVIRONMENT
    "WINEDLLOVERRIDES=secur32=n" "OMBRIX_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set_tests_properties(windows_winauth PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)
endfunction()

if(TARGET ombrix_windows_tests)
  ombrix_winauth_tests(ombrix_windows_tests)
endif()
