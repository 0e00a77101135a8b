// A process locale whose case tables do not fold the ASCII 'i' and 'I' into
// each other (tr_TR.UTF-8: toupper('i') stays 'i'), set for LC_ALL as a
// Turkish application sets it. The system's own when it is installed; else
// one generated once per test program with localedef from the system's
// locale sources into a private folder that LOCPATH names. Nothing is
// installed system-wide.
#ifndef OMBRIX_TESTS_SUPPORT_TURKISH_LOCALE_H
#define OMBRIX_TESTS_SUPPORT_TURKISH_LOCALE_H

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testenv.h"

namespace ombrix::test {

class TurkishLocale {
public:
    static constexpr const char *kName = "tr_TR.UTF-8";

    // Switches LC_ALL to the locale; ok() tells whether it could be had.
    TurkishLocale() {
        if (setlocale(LC_ALL, kName) == nullptr) {
            const std::string &dir = Generated(&why_);
            if (!dir.empty()) {
                setenv("LOCPATH", dir.c_str(), 1);
                located_ = true;
            }
            if (located_ && setlocale(LC_ALL, kName) == nullptr) why_ = "setlocale refused " + dir + "/" + kName;
        }
        ok_ = toupper('i') != 'I';
        if (!ok_ && why_.empty()) why_ = std::string("the case tables of ") + kName + " fold 'i' to 'I'";
    }
    // Back to the C locale.
    ~TurkishLocale() {
        setlocale(LC_ALL, "C");
        if (located_) unsetenv("LOCPATH");
    }
    TurkishLocale(const TurkishLocale &) = delete;
    TurkishLocale &operator=(const TurkishLocale &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }

private:
    // The folder holding the generated locale, made on first use; empty
    // (*why says why) when localedef could not make it.
    static const std::string &Generated(std::string *why) {
        static TempDir dir("ombrix-turkish-locale");
        static std::string made, failure;
        static bool tried = false;
        if (!tried) {
            tried = true;
            const std::string target = dir.path() + "/" + kName;
            const std::string cmd = "localedef -i tr_TR -f UTF-8 '" + target + "' >/dev/null 2>&1";
            const int rc = system(cmd.c_str());
            // localedef warns (exit 1) on some sources and still writes the locale.
            if (std::filesystem::exists(target + "/LC_CTYPE"))
                made = dir.path();
            else
                failure = "localedef -i tr_TR -f UTF-8 failed (" + std::to_string(rc) +
                          "): are the locale sources in /usr/share/i18n installed?";
        }
        if (made.empty()) *why = failure;
        return made;
    }

    bool ok_ = false;
    bool located_ = false;
    std::string why_;
};

}  // namespace ombrix::test

#endif
