# The local server start-up tests and their stand-in server program.
# Included by this folder's CMakeLists.txt after the test program exists;
# ombrix_startup_tests(<target>) builds the stand-in as startup_standin.exe
# beside the program (where the tests look for it, unless
# OMBRIX_STARTUP_STANDIN names another one in Windows form) and registers two
# entries: the start-up against the stand-in and a peer inside the test, and
# the connect road through the relay (ombrix.exe, from the shared-memory
# tests) to the test server.
function(ombrix_startup_tests target)
  add_executable(startup_standin ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/startup_standin.cpp)
  set_target_properties(startup_standin PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  target_compile_options(startup_standin PRIVATE -Wall -Wextra)
  add_dependencies(${target} startup_standin)
  if(TARGET ombrix_relay)
    add_dependencies(${target} ombrix_relay)
  endif()

  add_test(NAME windows_startup COMMAND ${target} --gtest_filter=*StartupTest.*:*StartupCommandLine.*:*StartupRefused.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_startup PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)
  add_test(NAME windows_startup_server COMMAND ${target} --gtest_filter=*StartupServer.*:*StartupServerTransports.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_startup_server PROPERTIES
    FIXTURES_REQUIRED pgserver
    FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests" TIMEOUT 300)
endfunction()
