// A process locale whose decimal point is a comma (de_DE.UTF-8), set for
// LC_ALL as applications with localised output set it (GeneratedLocale).
#ifndef OMBRIX_TESTS_SUPPORT_COMMA_LOCALE_H
#define OMBRIX_TESTS_SUPPORT_COMMA_LOCALE_H

#include <clocale>
#include <string>

#include "generated_locale.h"

namespace ombrix::test {

struct CommaLocaleKind {
    static constexpr const char *kName = "de_DE.UTF-8";
    static constexpr const char *kSource = "de_DE";
    static constexpr const char *kFile = "LC_NUMERIC";
    static constexpr const char *kLack = "the decimal point is not a comma";
    static bool Shows() {
        const lconv *lc = localeconv();
        return lc && lc->decimal_point && std::string(lc->decimal_point) == ",";
    }
};

using CommaLocale = GeneratedLocale<CommaLocaleKind>;

}  // namespace ombrix::test

#endif
