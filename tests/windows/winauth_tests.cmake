# The Windows authentication tests and the stand-in security package they
# script. Included by this folder's CMakeLists.txt after the test program
# exists; ombrix_winauth_tests(<target>) builds the stand-in as secur32.dll
# beside the program, makes every run of the program load it in place of
# the system's package (WINEDLLOVERRIDES=secur32=n: unscripted, it fails
# every login, as Wine's own Negotiate does), and registers the entry
# windows_winauth: the token exchange and the connect road against the
# scripted peer (python3 from the source tree, started by the tests).
function(ombrix_winauth_tests target)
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

  # Wine reads its overrides when a process starts: the program's emulator
  # command ("cmake -E env VARS... wine") carries it, so that the tests of
  # the program find the stand-in however ctest runs them.
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(emulator AND emulator MATCHES "-E;env;" AND NOT emulator MATCHES "WINEDLLOVERRIDES")
    string(REPLACE "-E;env;" "-E;env;WINEDLLOVERRIDES=secur32=n;" emulator "${emulator}")
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()

  add_test(NAME windows_winauth COMMAND ${target} --gtest_filter=*Winauth*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(TEST windows_winauth APPEND PROPERTY ENVIRONMENT
    "WINEDLLOVERRIDES=secur32=n" "OMBRIX_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set_tests_properties(windows_winauth PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)
endfunction()
