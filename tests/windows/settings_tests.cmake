# Code-page entries of the settings tests: the settings test program run
# again with LC_ALL chosen so that Wine reports a given ANSI code page.
# Included by this folder's CMakeLists.txt after the settings test program
# exists; ombrix_settings_codepage_tests(<target>) registers the entries.
function(ombrix_settings_codepage_tests target)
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
      COMMAND ${target} --gtest_filter=WindowsCodePage.ProcessCodePageChoosesTheEncoding
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The variables reach Wine, which takes its code page from LC_ALL.
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED windows_locales
      ENVIRONMENT "LOCPATH=${locales};LC_ALL=${locale};OMBRIX_TEST_EXPECT_ACP=${acp};OMBRIX_TEST_EXPECT_ENCODING=${encoding}"
      FAIL_REGULAR_EXPRESSION "SKIPPED|PASSED.* 0 tests"
      TIMEOUT 120)
  endforeach()
endfunction()
