#include "i18n/language.h"

#include "i18n/exception.h"
#include "i18n/programFile.h"
#include "misc/threadSafety.h"
#include "platform/registry.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <filesystem>

namespace i18n {

namespace {

constexpr uint32_t kLangIdBufferSize = 1024;

struct LanguageState {
    CThreadSafetyEx lock;
    std::string languageId;
    void* resourceModule = nullptr;
    std::vector<std::string> extraFolders;
};

LanguageState& state() {
    // Leaving it undestroyed lets code that runs during static destruction still read the
    // settings.
    static LanguageState* s = new LanguageState;  // never destroyed
    return *s;
}

std::string& standInProgramFile() {
    static std::string* path = new std::string;  // never destroyed
    return *path;
}

std::string programFilePath() {
    if (!standInProgramFile().empty()) return standInProgramFile();
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink adds no terminating NUL and cuts a long path silently. A result that fills the
        // whole buffer may be cut, so it is read again with double the room, 8192 bytes after
        // 4096.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

// The folder part with its trailing '/', or empty when there is none.
std::string dirPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string getLanguageId() {
    LanguageState& s = state();
    // Exclusive although this is a getter, because the call may store the id.
    CThreadSafetyExLock guard(&s.lock);
    if (!s.languageId.empty()) return s.languageId;
    // Stored before the registry is asked, so each early return below leaves "eng" in place and
    // later calls do not repeat the failed read or its log line.
    s.languageId = "eng";
    const platform::Registry registry = platform::Registry::currentUser();
    int32_t rc = registry.openKey(kLanguageKey);
    if (rc == platform::kErrorFileNotFound) return "eng";
    if (rc != platform::kErrorSuccess) {
        XLOG_ALWAYS() << "Can't open registry key for lang ID: " << platform::registryErrorText(rc) << std::endl;
        return "eng";
    }
    char buffer[kLangIdBufferSize];
    uint32_t size = sizeof buffer;
    uint32_t type = platform::kRegNone;
    rc = registry.queryValue(kLanguageKey, "Dremix", &type, buffer, &size);
    if (rc == platform::kErrorFileNotFound) return "eng";
    if (rc != platform::kErrorSuccess) {
        XLOG_ALWAYS() << "Can't get lang ID from registry: " << platform::registryErrorText(rc) << std::endl;
        return "eng";
    }
    if (type != platform::kRegSz) {
        XLOG_ALWAYS() << "Unexpected lang_id value type: " << type << std::endl;
        return "eng";
    }
    const std::string_view text(buffer, size);
    // The stored size may include the terminating NUL: "deu" with size 4 is cut at the NUL to
    // "deu". Without a NUL, find gives npos and the whole text is kept.
    s.languageId = std::string(text.substr(0, text.find('\0')));
    return s.languageId;
}

void setLanguageId(const std::string& id) {
    LanguageState& s = state();
    CThreadSafetyExLock guard(&s.lock);
    s.languageId = id;
    platform::Registry registry = platform::Registry::currentUser();
    if (const int32_t rc = registry.setString(kLanguageKey, "Dremix", id); rc != platform::kErrorSuccess)
        throw Exception(platform::registryErrorText(rc));
}

void setResourceModule(void* handle) {
    LanguageState& s = state();
    CThreadSafetyExLock guard(&s.lock);
    s.resourceModule = handle;
}

void* getResourceModule() {
    LanguageState& s = state();
    CThreadSafetyExSharedLock guard(&s.lock);
    return s.resourceModule;
}

void addBundleFolder(const std::string& folder) {
    // Besides being no folder, an empty string would make back() below undefined.
    if (folder.empty()) return;
    LanguageState& s = state();
    CThreadSafetyExLock guard(&s.lock);
    s.extraFolders.push_back(folder.back() == '/' ? folder : folder + "/");
}

std::vector<std::string> getBundleFolders() {
    LanguageState& s = state();
    std::vector<std::string> folders;
    void* module = nullptr;
    {
        // The settings are copied under the lock, which is released before the module's path is
        // looked up.
        CThreadSafetyExSharedLock guard(&s.lock);
        folders = s.extraFolders;
        module = s.resourceModule;
    }
    std::string folder = dirPart(getModuleFilePath(module));
    // With no known module file only the added folders are searched.
    if (folder.empty()) return folders;
    folders.push_back(folder);
    // Climbs one level per round: "/opt/rivno/bin/" is followed by "/opt/rivno/", "/opt/" and "/".
    // Stripping the slash from "/" leaves an empty string, whose folder part is empty, and that
    // ends the loop.
    for (;;) {
        std::string last = folders.back();
        while (!last.empty() && last.back() == '/') last.pop_back();
        const std::string up = dirPart(last);
        if (up.empty()) break;
        folders.push_back(up);
    }
    return folders;
}

void setProgramFilePath(const std::string& path) { standInProgramFile() = path; }

std::string getModuleFilePath(void* handle) {
    if (!handle) return programFilePath();
    link_map* map = nullptr;
    // The link map holds the name under which the loader knows the library, which may be a
    // relative one.
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    std::string name = map->l_name ? map->l_name : "";
    if (name.empty()) return programFilePath();  // dlopen(nullptr) hands out the program's entry
    if (name.front() == '/') return name;
    std::error_code ec;
    // A relative name is resolved against the current directory at the time of this call.
    // lexically_normal then folds "." and ".." by text alone, so "/a/./b/../x.so" gives "/a/x.so".
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    return ec ? std::string() : absolute.lexically_normal().string();
}

void* programModuleHandle() {
    // Opened once, at the first call, and never closed, so every caller gets the same handle.
    static void* handle = ::dlopen(nullptr, RTLD_LAZY);
    return handle;
}

namespace internal {

// Only this process's settings are dropped; the id written to the registry stays there.
void resetLanguageSettings() {
    LanguageState& s = state();
    CThreadSafetyExLock guard(&s.lock);
    s.languageId.clear();
    s.resourceModule = nullptr;
    s.extraFolders.clear();
    standInProgramFile().clear();
}

}  // namespace internal

}  // namespace i18n
