#pragma once
// The program file this process stands in for, when it runs from another
// one: the headless program that bin/rivno runs in its place answers as
// bin/rivno (its translations and symbol map are that program's, and so is
// its version information). Set once at the start of main, before any other
// thread; getModuleFilePath(nullptr) gives it from then on (until
// internal::resetLanguageSettings, in tests).

#include <string>

namespace i18n {

void setProgramFilePath(const std::string& path);

}  // namespace i18n
