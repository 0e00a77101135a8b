# The shared-memory tests and the stand-in server they run against.
# Included by this folder's CMakeLists.txt after the test program exists;
# ombrix_shmem_tests(<target>) builds the stand-in as ombrix.exe beside the
# program (where the tests look for it, unless OMBRIX_RELAY_EXE names another
# one in Windows form). The program's cases are registered one by one with
# the rest of the suite's, the connect road's with the test server.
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
endfunction()

if(TARGET ombrix_windows_tests)
  ombrix_shmem_tests(ombrix_windows_tests)
endif()
