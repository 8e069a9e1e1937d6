#include "tools/fileTests.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "i18n/language.h"
#include "tools/readLink.h"

namespace tools {

namespace {

// stat takes a C string; a NUL inside the text would make it look at a
// shorter name that may well exist.
bool statPath(const std::string& text, struct stat& info) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    return ::stat(text.c_str(), &info) == 0;
}

}  // namespace

bool fileExists(const Path& path) {
    struct stat info {};
    return statPath(path.str(), info) && !S_ISDIR(info.st_mode);
}

bool dirExists(const Path& path) {
    std::string text = path.str();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    struct stat info {};
    return statPath(text, info) && S_ISDIR(info.st_mode);
}

bool isFolderPath(const Path& path) {
    if (path.isEmpty()) return false;
    if (dirExists(path)) return true;
    if (fileExists(path)) return false;
    return path.hasTrailingSlash();
}

namespace detail {

std::string readLinkTarget(const std::string& link, std::size_t initialSize) {
    if (initialSize == 0 || link.find('\0') != std::string::npos) return {};
    std::vector<char> buffer(initialSize);
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts silently; a reply that fills the buffer may be cut.
        if (static_cast<std::size_t>(length) + 1 < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() + initialSize);
    }
}

}  // namespace detail

namespace {

// The i18n module's answer, which knows the program a stand-in runs for.
std::string programFilePath() { return i18n::getModuleFilePath(nullptr); }

}  // namespace

FilePath getModuleFilePath(void* handle) {
    if (!handle) return FilePath(programFilePath());
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return FilePath();
    const std::string name = map->l_name ? map->l_name : "";
    // The program's own entry has no name; dlopen(nullptr) hands it out.
    if (name.empty()) return FilePath(programFilePath());
    if (name.front() == '/') return FilePath(name);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    if (ec) return FilePath();
    return FilePath(absolute.lexically_normal().string());
}

}  // namespace tools
