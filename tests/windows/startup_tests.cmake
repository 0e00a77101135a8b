# What the local server start-up tests need beyond their own test cases
# (which the suite's program lists like any others):
#  - the stand-in server program startup_standin.exe beside the program: the
#    tests copy it into a bin folder as ombrix.exe (OMBRIX_STARTUP_STANDIN may
#    name another one in Windows form);
#  - the shared-memory tests' relay, built beside the program as
#    startup_relay.exe, which the stand-in starts for the cases that reach
#    the test server (OMBRIX_STARTUP_RELAY may name another one in Windows
#    form).
# ombrix_startup_tests(<target>) sets these up for the program <target>;
# included after the suite's program exists, this file does so for it, once.
function(ombrix_startup_tests target)
  get_property(done GLOBAL PROPERTY OMBRIX_STARTUP_TESTS_DONE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY OMBRIX_STARTUP_TESTS_DONE TRUE)

  add_executable(startup_standin ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/startup_standin.cpp)
  set_target_properties(startup_standin PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  target_compile_options(startup_standin PRIVATE -Wall -Wextra)
  add_dependencies(${target} startup_standin)

  # The relay under a name of its own, whatever the shared-memory tests'
  # part builds.
  add_executable(startup_relay ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ombrix_relay.cpp)
  set_target_properties(startup_relay PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  target_compile_options(startup_relay PRIVATE -Wall -Wextra)
  target_link_libraries(startup_relay PRIVATE ws2_32 advapi32)
  add_dependencies(${target} startup_relay)
endfunction()

if(TARGET ombrix_windows_tests)
  ombrix_startup_tests(ombrix_windows_tests)
endif()

# The double-byte folder case under the code pages that have such folders,
# with the locales of the settings tests' code-page runs.
if(TARGET ombrix_windows_tests AND TEST windows_codepage_locales)
  foreach(row "zh_CN.GBK|936" "ja_JP.SJIS|932")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 locale)
    list(GET row 1 acp)
    ombrix_codepage_test(windows_startup_codepage_${acp} ombrix_windows_tests ${locale} StartupCodePage.*)
  endforeach()
endif()
