#pragma once
// The interface language and where translations are looked for: process-
// wide settings under one lock, read by every resource bundle chain when it
// fills itself.

#include <string>
#include <vector>

namespace i18n {

// The registry key of the language id (value "Dremix", REG_SZ) and of the
// string-alert switch (value "ShowIstringAlerts", REG_DWORD).
inline constexpr const char* kLanguageKey = "Software\\Rivno\\Rivno\\lang";

// The interface language id: read from the current user's registry on the
// first call ("eng" when it has none); afterwards the stored id. Never
// throws.
std::string getLanguageId();

// Stores id for this process and writes it to the registry; throws
// i18n::Exception with the error text when writing fails (the process keeps
// the new id). Chains that have already filled themselves keep their
// bundles.
void setLanguageId(const std::string& id);

// A shared library with its own string table and translations passes its
// dlopen handle (null: the program itself). Set before the first lookup.
void setResourceModule(void* handle);
void* getResourceModule();

// A folder searched before the program's own folders ('/' is added when
// missing).
void addBundleFolder(const std::string& folder);

// The folders to search, each ending with '/': the added folders, the
// folder of the resource module's file, then every folder above it up to
// "/".
std::vector<std::string> getBundleFolders();

// The file of a module loaded with dlopen, or of the program when handle is
// null (or is the program's own handle); empty when the system cannot tell.
std::string getModuleFilePath(void* handle);

// The program's own module handle (what dlopen(nullptr) gives).
void* programModuleHandle();

namespace internal {
// Forgets the language id, the resource module and the added folders, so
// that the next getLanguageId reads the registry again (tests).
void resetLanguageSettings();
}  // namespace internal

}  // namespace i18n
