// A process locale whose case tables do not fold the ASCII 'i' and 'I' into
// each other (tr_TR.UTF-8: toupper('i') stays 'i'), set for LC_ALL as a
// Turkish application sets it (GeneratedLocale).
#ifndef OMBRIX_TESTS_SUPPORT_TURKISH_LOCALE_H
#define OMBRIX_TESTS_SUPPORT_TURKISH_LOCALE_H

#include <cctype>

#include "generated_locale.h"

namespace ombrix::test {

struct TurkishLocaleKind {
    static constexpr const char *kName = "tr_TR.UTF-8";
    static constexpr const char *kSource = "tr_TR";
    static constexpr const char *kFile = "LC_CTYPE";
    static constexpr const char *kLack = "the case tables fold 'i' to 'I'";
    static bool Shows() { return toupper('i') != 'I'; }
};

using TurkishLocale = GeneratedLocale<TurkishLocaleKind>;

}  // namespace ombrix::test

#endif
