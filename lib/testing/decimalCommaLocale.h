#pragma once
// A user locale with a decimal comma (the German conventions: "1.234,5")
// for tests of number text. An installed de_DE.UTF-8 is used as it is;
// otherwise one is generated once per test program with localedef into a
// temporary folder, which LOCPATH then names. Header-only.

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// glibc keeps the parsed LOCPATH of every locale it loads from there and
// never frees it; the leak checker is told so. Weak, as more than one test
// file of a program may include this.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace testing_support {

struct DecimalCommaLocale {
    std::string name;     // empty when none could be had
    std::string locPath;  // the folder for LOCPATH; empty for an installed one
    std::string why;      // why there is none
};

namespace detail {

inline bool localeLoads(const std::string& name) {
    try {
        std::locale probe(name.c_str());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Removes the generated locale when the test program ends.
struct GeneratedLocaleFolder {
    std::string path;
    ~GeneratedLocaleFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace detail

inline const DecimalCommaLocale& decimalCommaLocale() {
    static detail::GeneratedLocaleFolder folder;
    static const DecimalCommaLocale locale = [] {
        const std::string name = "de_DE.UTF-8";
        const char* oldPath = std::getenv("LOCPATH");
        if (!oldPath && detail::localeLoads(name)) return DecimalCommaLocale{name, "", ""};
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rivno-test-locale-XXXXXX";
        if (!::mkdtemp(pattern.data())) return DecimalCommaLocale{"", "", "no temporary folder for a locale"};
        folder.path = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 '" + pattern + "/" + name + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());  // warnings give a non-zero code with a usable locale
        const std::optional<std::string> saved = oldPath ? std::optional<std::string>(oldPath) : std::nullopt;
        ::setenv("LOCPATH", pattern.c_str(), 1);
        const bool loads = detail::localeLoads(name);
        if (saved)
            ::setenv("LOCPATH", saved->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        if (!loads) return DecimalCommaLocale{"", "", "no de_DE.UTF-8 locale, and localedef could not make one"};
        return DecimalCommaLocale{name, pattern, ""};
    }();
    return locale;
}

// For one scope the process runs as in a user's session with that locale
// (as the GUI leaves it): LC_ALL and LOCPATH in the environment, the C
// library's locale and the C++ global locale. All are put back at the end.
class ScopedUserLocale {
public:
    explicit ScopedUserLocale(const DecimalCommaLocale& locale) {
        save("LC_ALL");
        save("LOCPATH");
        if (!locale.locPath.empty()) ::setenv("LOCPATH", locale.locPath.c_str(), 1);
        ::setenv("LC_ALL", locale.name.c_str(), 1);
        const char* old = std::setlocale(LC_ALL, nullptr);
        oldCLocale_ = old ? old : "C";
        std::setlocale(LC_ALL, locale.name.c_str());
        oldGlobal_ = std::locale::global(std::locale(locale.name.c_str()));
    }
    ~ScopedUserLocale() {
        std::locale::global(oldGlobal_);
        std::setlocale(LC_ALL, oldCLocale_.c_str());
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;

private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string oldCLocale_;
    std::locale oldGlobal_;
};

}  // namespace testing_support
