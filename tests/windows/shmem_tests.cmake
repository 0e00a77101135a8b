# The shared-memory tests and the stand-in server they run against.
# Included by this folder's CMakeLists.txt after the test program exists;
# ombrix_shmem_tests(<target>) builds the stand-in as ombrix.exe beside the
# program (where the tests look for it, unless OMBRIX_RELAY_EXE names another
# one in Windows form) and registers two entries: the transport against the
# stand-in alone, and the connect road through it to the test server.
function(ombrix_shmem_tests target)
  if(TARGET ombrix_relay)
    return()
  endif()
  add_executable(ombrix_relay ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ombrix_relay.cpp)
  set_target_properties(ombrix_relay PROPERTIES
    OUTPUT_NAME ombrix
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  target_compile_options(ombrix_relay PRIVATE -Wall -Wextra)
  target_link_libraries(ombrix_relay PRIVATE ws2_32 advapi32)
  add_dependencies(${target} ombrix_relay)
  target_link_libraries(${target} PRIVATE advapi32)

  add_test(NAME windows_shmem COMMAND ${target} --gtest_filter=-ShmRoad.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_shmem PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)
  add_test(NAME windows_shmem_road COMMAND ${target} --gtest_filter=ShmRoad.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_shmem_road PROPERTIES
    FIXTURES_REQUIRED pgserver
    FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests" TIMEOUT 300)
endfunction()

if(TARGET ombrix_windows_tests)
  ombrix_shmem_tests(ombrix_windows_tests)
endif()
