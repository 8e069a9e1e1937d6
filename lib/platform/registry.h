#pragma once
// The per-user settings registry: keys holding typed values, the way the
// Windows registry keeps them, stored in one INI-form text file per user
// ("registry.ini" in the user's data folder). Each section is a key path,
// each line a value with its type:
//
//   [Software\Rivno\Rivno\lang]
//   Dremix=sz:eng
//   ShowIstringAlerts=dword:1
//   Blob=binary:00ff10
//
// Key paths and value names compare without regard to ASCII case. Results
// are the numbers the Windows registry calls return (kErrorSuccess,
// kErrorFileNotFound, kErrorMoreData, ...), so callers keep their checks.
//
// Every operation reads the file afresh; a change writes it whole (to a
// temporary file in the same folder that is then renamed over it), under an
// advisory lock of the folder so that two processes never lose each other's
// changes. A file that exists but cannot be read is never replaced.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value types (the Windows numbers).
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// Results (the Windows error numbers).
inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorMoreData = 234;
inline constexpr int32_t kErrorBadDb = 1009;
inline constexpr int32_t kErrorCantRead = 1012;
inline constexpr int32_t kErrorCantWrite = 1013;

// The English text of a result, as the system gives it for these numbers.
std::string registryErrorText(int32_t code);

// A value as queried: REG_SZ data is the UTF-8 text followed by one NUL,
// REG_DWORD data four bytes in little-endian order, REG_BINARY the bytes.
struct RegistryValue {
    uint32_t type = kRegNone;
    std::string data;
};

class Registry {
public:
    // The registry kept in the given file (another user's hive is that
    // user's file).
    explicit Registry(std::string filePath);

    // The current user's registry: currentUserFile().
    static Registry currentUser();
    // $XDG_CONFIG_HOME/rivno/registry.ini (XDG_CONFIG_HOME defaults to
    // ~/.config), unless setCurrentUserFile chose another file.
    static std::string currentUserFile();
    // Replaces the current user's file (tests, portable mode); an empty
    // path restores the default.
    static void setCurrentUserFile(std::string path);

    const std::string& filePath() const { return path_; }

    // Whether the key exists: kErrorSuccess or kErrorFileNotFound (or the
    // error of a file that cannot be read).
    int32_t openKey(std::string_view key) const;
    // Creates the key and every key above it; success when it exists.
    int32_t createKey(std::string_view key);
    // Removes the key with its values and every key below it.
    int32_t deleteKey(std::string_view key);

    // Like RegQueryValueEx: type (may be null) receives the value's type;
    // with data null, size receives the byte count needed; when *size is too
    // small the result is kErrorMoreData and *size the count needed.
    int32_t queryValue(std::string_view key, std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
    int32_t queryValue(std::string_view key, std::string_view name, RegistryValue& value) const;

    // Creates the key when needed. REG_SZ data is taken up to its first
    // NUL; REG_DWORD data must be 4 bytes; other types are refused
    // (kErrorInvalidParameter).
    int32_t setValue(std::string_view key, std::string_view name, uint32_t type, const void* data, uint32_t size);
    int32_t setString(std::string_view key, std::string_view name, std::string_view text);
    int32_t setDword(std::string_view key, std::string_view name, uint32_t value);
    int32_t deleteValue(std::string_view key, std::string_view name);

    // The names of the key's values in file order.
    int32_t valueNames(std::string_view key, std::vector<std::string>& names) const;

private:
    std::string path_;
};

}  // namespace platform
