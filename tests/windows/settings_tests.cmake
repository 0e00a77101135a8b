# The Windows settings and connect-road tests.
# Included by this folder's CMakeLists.txt after the test programs exist;
# ombrix_settings_tests(<settings target> <road target>) registers:
#  - windows_settings: keywords, defaults, connect string, mode checks,
#    folders (relative ones also beside anchor/odbodbc7.dll, built here),
#    the local-host test and the code-page table;
#  - windows_codepage_<page>: the settings program again with LC_ALL chosen
#    so that Wine reports that ANSI code page (locales made by
#    make_locales.sh into the build folder, used through LOCPATH);
#  - windows_road: the connect road against peers inside the test;
#  - windows_road_server: the road to the test server, over TCP, over shared
#    memory and with a local server started on demand (through the relay,
#    ombrix.exe of the shared-memory tests; the program looks for it beside
#    itself unless OMBRIX_RELAY_EXE names another one in Windows form).
function(ombrix_settings_tests settings_target road_target)
  # The anchor module, in a folder of its own below the settings program.
  add_library(ombrix_anchor_module SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/anchor_module.cpp)
  set_target_properties(ombrix_anchor_module PROPERTIES
    OUTPUT_NAME odbodbc7 PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${settings_target}>/anchor)
  add_dependencies(${settings_target} ombrix_anchor_module)

  add_test(NAME windows_settings
    COMMAND ${settings_target} --gtest_filter=-WindowsCodePage.ProcessCodePageChoosesTheEncoding
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_settings PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)

  set(locales ${CMAKE_CURRENT_BINARY_DIR}/locales)
  add_test(NAME windows_codepage_locales
    COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_locales.sh ${locales})
  set_tests_properties(windows_codepage_locales PROPERTIES FIXTURES_SETUP windows_locales)
  # locale | ANSI code page | client encoding taken from it
  foreach(row "zh_CN.GBK|936|GBK" "en_US.CP1252|1252|WIN1252" "ru_RU.CP1251|1251|WIN1251"
              "ja_JP.SJIS|932|SJIS")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 locale)
    list(GET row 1 acp)
    list(GET row 2 encoding)
    set(name windows_codepage_${acp})
    add_test(NAME ${name}
      COMMAND ${settings_target} --gtest_filter=WindowsCodePage.ProcessCodePageChoosesTheEncoding
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The variables reach Wine, which takes its code page from LC_ALL.
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED windows_locales
      ENVIRONMENT "LOCPATH=${locales};LC_ALL=${locale};OMBRIX_TEST_EXPECT_ACP=${acp};OMBRIX_TEST_EXPECT_ENCODING=${encoding}"
      FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests"
      TIMEOUT 120)
  endforeach()

  if(TARGET ombrix_relay)
    add_dependencies(${road_target} ombrix_relay)
  endif()
  add_test(NAME windows_road COMMAND ${road_target} --gtest_filter=-WindowsServerRoad.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_road PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED.* 0 tests" TIMEOUT 300)
  add_test(NAME windows_road_server COMMAND ${road_target} --gtest_filter=WindowsServerRoad.*
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows_road_server PROPERTIES
    FIXTURES_REQUIRED pgserver
    FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests" TIMEOUT 300)
endfunction()
