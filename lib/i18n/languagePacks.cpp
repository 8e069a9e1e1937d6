/*
 * Searches a language folder for pack libraries and records the id and display name of each one it
 * accepts. loadLanguagePacks resolves the folder and filters the entry names; loadPack then checks
 * the file's real path, opens the library, asks it for its version and names, and closes it again.
 * What remains is copied text in a process-wide map behind its own mutex. A pack that fails a step
 * is passed over and the scan goes on.
 */
#include "i18n/languagePacks.h"

#include "i18n/resourceBundleChain.h"
#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>

namespace i18n {

namespace {

MessageGroup languageGroup("LanguagePacks", "The language packs found at start-up");

std::mutex& listMutex() {
    static std::mutex mutex;
    return mutex;
}
// Callers must hold listMutex for as long as they use the reference.
std::map<std::string, std::string>& list() {
    static auto* languages = new std::map<std::string, std::string>;
    return *languages;
}

using TextFn = const char* (*)();

// realpath resolves symbolic links and fails for a path that does not exist; the result is empty
// then.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A name that stays one folder entry, printable.
bool usableId(const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.size() > 64) return false;
    // The bytes are taken as unsigned so that UTF-8 names pass: as signed values, bytes from 0x80
    // up would be negative and fall under the 0x20 test.
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

std::string callText(void* handle, const char* name) {
    XLOG(languageGroup) << "- Getting entry point: " << name << std::endl;
    // An entry point that is not exported and one that returns null both give an empty string. The
    // text is copied, so it outlives the library.
    auto fn = reinterpret_cast<TextFn>(::dlsym(handle, name));
    if (!fn) return {};
    const char* text = fn();
    return text ? std::string(text) : std::string();
}

struct Unload {
    // unique_ptr calls this only for a non-null handle, so a failed open never reaches dlclose.
    void operator()(void* handle) const { ::dlclose(handle); }
};

void loadPack(const std::string& root, const std::string& id, const std::string& programVersion, bool ignoreVersion) {
    const std::string path = root + "/" + id + "/rivno." + id + ".so";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    // Neither the pack's folder nor its file may lead out of the folder.
    const std::string real = realPath(path);
    // Both sides are resolved paths, so a prefix test is enough. For root "/l" and id "deu" the
    // file must lie under "/l/deu/"; a link to "/l/fra/rivno.fra.so" is refused, and the final
    // slash keeps "/l/deu2/" from matching.
    if (real.empty() || real.rfind(root + "/" + id + "/", 0) != 0) {
        XLOG(languageGroup) << "- Refused (outside its folder): {" << path << "}" << std::endl;
        return;
    }
    XLOG(languageGroup) << "- Loading DLL: {" << real << "}" << std::endl;
    // The resolved path is opened, the same one that was just compared, and not the path with
    // links in it.
    std::unique_ptr<void, Unload> library(openTrustedLanguageLibrary(real));
    if (!library) {
        XLOG(languageGroup) << "- Not loaded (missing, or its owner or rights refuse it)" << std::endl;
        return;
    }
    if (!ignoreVersion) {
        // A pack without get_lang_version yields an empty version, which does not match a
        // non-empty program version.
        const std::string version = callText(library.get(), "get_lang_version");
        if (misc::compareNoCaseStr(version, programVersion) != 0) {
            XLOG(languageGroup) << "- Version " << version << " is not " << programVersion << std::endl;
            return;
        }
    }
    XLOG(languageGroup) << "- Getting entry point: get_lang_id" << std::endl;
    // Only the presence of this entry point is checked; the id in the list is the folder's name.
    if (!::dlsym(library.get(), "get_lang_id")) return;
    std::string name = callText(library.get(), "get_lang_name");
    if (std::string second = callText(library.get(), "get_lang_name2"); !second.empty()) name += " (" + second + ")";
    XLOG(languageGroup) << "  - Language name = " << name << std::endl;
    if (name.empty()) return;
    {
        // Locked for the insertion alone, so the pack's own functions do not run under the mutex.
        std::lock_guard<std::mutex> lock(listMutex());
        list().emplace(id, name);
    }
    XLOG(languageGroup) << "Adding language: id=" << id << " ; name=" << name << std::endl;
}

}  // namespace

void loadLanguagePacks(const std::string& folder, const std::string& programVersion, bool ignoreVersion) {
    XLOG(languageGroup) << "Searching for language packs: {" << folder << "}" << std::endl;
    // loadPack compares real paths against this root, so it has to be resolved first.
    const std::string root = realPath(folder);
    if (root.empty()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string id = entry->d_name;
        if (!usableId(id)) continue;
        loadPack(root, id, programVersion, ignoreVersion);
    }
}

// Returns a copy, so the caller can walk it without the mutex.
std::map<std::string, std::string> languagePackList() {
    std::lock_guard<std::mutex> lock(listMutex());
    return list();
}

namespace internal {
void clearLanguagePackList() {
    std::lock_guard<std::mutex> lock(listMutex());
    list().clear();
}
}  // namespace internal

}  // namespace i18n
