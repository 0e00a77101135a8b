// A process locale set for LC_ALL as a localised application sets it. The
// system's own when it is installed; else one generated once per test
// program with localedef from the system's locale sources (the test command
// installs them) into a private folder that LOCPATH names. Nothing is
// installed system-wide. Kind gives the locale: kName ("de_DE.UTF-8"),
// kSource (its localedef input, "de_DE"), kFile (a category file the
// generated locale must hold), Shows() (whether the locale now set has what
// the test needs of it) and kLack (what is said when it has not).
#ifndef OMBRIX_TESTS_SUPPORT_GENERATED_LOCALE_H
#define OMBRIX_TESTS_SUPPORT_GENERATED_LOCALE_H

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testenv.h"

namespace ombrix::test {

template <class Kind>
class GeneratedLocale {
public:
    static constexpr const char *kName = Kind::kName;

    // Switches LC_ALL to the locale; ok() tells whether it could be had.
    GeneratedLocale() {
        if (setlocale(LC_ALL, kName) == nullptr) {
            const std::string &dir = Generated(&why_);
            if (!dir.empty()) {
                setenv("LOCPATH", dir.c_str(), 1);
                located_ = true;
            }
            if (located_ && setlocale(LC_ALL, kName) == nullptr) why_ = "setlocale refused " + dir + "/" + kName;
        }
        ok_ = Kind::Shows();
        if (!ok_ && why_.empty()) why_ = std::string(kName) + ": " + Kind::kLack;
    }
    // Back to the C locale.
    ~GeneratedLocale() {
        setlocale(LC_ALL, "C");
        if (located_) unsetenv("LOCPATH");
    }
    GeneratedLocale(const GeneratedLocale &) = delete;
    GeneratedLocale &operator=(const GeneratedLocale &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }

private:
    // The folder holding the generated locale, made on first use; empty
    // (*why says why) when localedef could not make it.
    static const std::string &Generated(std::string *why) {
        static TempDir dir(std::string("ombrix-locale-") + Kind::kSource);
        static std::string made, failure;
        static bool tried = false;
        if (!tried) {
            tried = true;
            const std::string target = dir.path() + "/" + kName;
            const std::string cmd =
                std::string("localedef -i ") + Kind::kSource + " -f UTF-8 '" + target + "' >/dev/null 2>&1";
            const int rc = system(cmd.c_str());
            // localedef warns (exit 1) on some sources and still writes the locale.
            if (std::filesystem::exists(target + "/" + Kind::kFile))
                made = dir.path();
            else
                failure = std::string("localedef -i ") + Kind::kSource + " -f UTF-8 failed (" + std::to_string(rc) +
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
