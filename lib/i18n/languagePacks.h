#pragma once
// The interface languages the user can choose: the language packs found
// in a language folder at start-up. A pack is the shared library
// "<folder>/<id>/rivno.<id>.so"; it is code, so it is loaded only under the
// checks of the language libraries (owned by root or by us, writable by
// nobody else) and only when its real path stays inside its own folder.
//
// Besides the entries of a language library, a pack exports
//   extern "C" const char* get_lang_version(void);  // the program version it was made for
// which must equal the program's own (ignoring case) unless versions are
// ignored.

#include <map>
#include <string>

namespace i18n {

// Adds the packs of folder to the language list; missing, refused,
// non-matching or incomplete packs are skipped (and logged). An id
// already listed keeps its first name.
void loadLanguagePacks(const std::string& folder, const std::string& programVersion, bool ignoreVersion);

// Language id -> display name, e.g. "deu" -> "Deutsch (German)".
std::map<std::string, std::string> languagePackList();

namespace internal {
void clearLanguagePackList();  // tests
}

}  // namespace i18n
