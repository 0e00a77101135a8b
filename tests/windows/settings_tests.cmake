# What the Windows settings and connect-road tests need beyond their own
# test cases (which the suite's program lists like any others):
#  - the anchor module anchor/odbodbc7.dll below the program, for the
#    relative-folder cases;
#  - the relay (ombrix.exe of the shared-memory tests) beside the program,
#    for the road cases over shared memory and with a local server started on
#    demand (OMBRIX_RELAY_EXE may name another one in Windows form);
#  - windows_codepage_<page>: the code-page case run again with LC_ALL chosen
#    so that Wine reports that ANSI code page, from locales that
#    make_locales.sh generates into the build folder (used through LOCPATH).
# ombrix_settings_tests(<target>) sets these up for the program <target>;
# included after the suite's program exists, this file does so for it, once.
function(ombrix_settings_tests target)
  get_property(done GLOBAL PROPERTY OMBRIX_SETTINGS_TESTS_DONE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY OMBRIX_SETTINGS_TESTS_DONE TRUE)

  add_library(ombrix_anchor_module SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/anchor_module.cpp)
  set_target_properties(ombrix_anchor_module PROPERTIES
    OUTPUT_NAME odbodbc7 PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>/anchor)
  add_dependencies(${target} ombrix_anchor_module)
  if(TARGET ombrix_relay)
    add_dependencies(${target} ombrix_relay)
  endif()

  add_test(NAME windows_codepage_locales
    COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_locales.sh ${CMAKE_CURRENT_BINARY_DIR}/locales)
  set_tests_properties(windows_codepage_locales PROPERTIES FIXTURES_SETUP windows_locales)
  # locale | ANSI code page | client encoding taken from it
  foreach(row "zh_CN.GBK|936|GBK" "en_US.CP1252|1252|WIN1252" "ru_RU.CP1251|1251|WIN1251"
              "ja_JP.SJIS|932|SJIS")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 locale)
    list(GET row 1 acp)
    list(GET row 2 encoding)
    ombrix_codepage_test(windows_codepage_${acp} ${target} ${locale}
      WindowsCodePage.ProcessCodePageChoosesTheEncoding:WindowsCodePage.FolderKeepsTheSecondByteOfADoubleByteCharacter
      OMBRIX_TEST_EXPECT_ACP=${acp} OMBRIX_TEST_EXPECT_ENCODING=${encoding})
  endforeach()
endfunction()

# ombrix_codepage_test(<name> <target> <locale> <filter> [VAR=VALUE...]) runs
# the cases <filter> of the program <target> again as the test <name>, under
# LC_ALL=<locale> (Wine takes its ANSI code page from it) with the locales of
# windows_codepage_locales and the variables given.
function(ombrix_codepage_test name target locale filter)
  set(fixtures windows_locales)
  # The prefix's fixture test belongs to the parent folder, where if(TEST)
  # cannot see it from here.
  if(OMBRIX_TEST_EMULATOR)
    list(APPEND fixtures wineprefix)
  endif()
  # The variables go on the emulator's own command line, after the suite's
  # environment (the program's emulator setting), which sets LC_ALL too.
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ${OMBRIX_TEST_ENVIRONMENT}
      LOCPATH=${CMAKE_CURRENT_BINARY_DIR}/locales LC_ALL=${locale} ${ARGN}
      ${OMBRIX_TEST_EMULATOR} $<TARGET_FILE:${target}> --gtest_filter=${filter}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "${fixtures}"
    FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests"
    TIMEOUT 120)
endfunction()

if(TARGET ombrix_windows_tests)
  ombrix_settings_tests(ombrix_windows_tests)
endif()
