/*
 * Finds texts in an INI translation file in two steps: a symbol map turns the numeric id into a
 * symbol, and the symbol is the key in section "Strings". doOpen settles the section name and the
 * symbol map, and each lookup then gets the INI data from loadIniFile. Plain lookups can fall back
 * to the id itself as key, while indexed ones need the symbol map. The map path and section name
 * are shared between threads under the lock inherited from the base class.
 */
#include "i18n/langFileResourceBundle.h"

#include "i18n/exception.h"
#include "i18n/iniFile.h"
#include "i18n/language.h"

#include <sys/stat.h>

namespace i18n {

namespace {

constexpr std::string_view kNotDefined = "__not_defined__";
constexpr std::string_view kStrings = "Strings";

// stat follows symbolic links, and whatever exists and is not a directory passes.
bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// path with its extension (from the last '.' of the file name) replaced.
std::string withExtension(const std::string& path, const std::string& ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" becomes "/a.b/file.smap", while
    // "/a/x.lang" becomes "/a/x.smap".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The value of key in section "Strings", unless it is missing or marked as
// not defined.
const std::string* entry(const IniData& lang, std::string_view key) {
    const std::string* v = lang.find(kStrings, key);
    // An entry marked as not defined counts as missing, so the caller moves on to its next
    // fallback; an empty text counts as found.
    return v && *v != kNotDefined ? v : nullptr;
}

}  // namespace

LangFileResourceBundle::LangFileResourceBundle(std::string name) : ResourceBundle(std::move(name)) {}

// Closing has to happen here: once the base destructor runs, a virtual call no longer reaches this
// class's doClose.
LangFileResourceBundle::~LangFileResourceBundle() { close(); }

std::string LangFileResourceBundle::getSymbolMapPath() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return symbolMapPath_;
}

void LangFileResourceBundle::setSymbolMapPath(const std::string& path) {
    CThreadSafetyExLock guard(&lock_);
    symbolMapPath_ = path;
}

void LangFileResourceBundle::doOpen(const std::string& path, void*) {
    if (!isFile(path)) throw Exception("No such file: " + path);
    CThreadSafetyExLock guard(&lock_);
    section_ = "Module: " + nameRef();
    symbolMapPath_.clear();
    // One symbol map serves every module; the program's is the last resort
    // (also in a shared library that has a resource module of its own).
    const std::string programFile = getModuleFilePath(nullptr);
    // For "/opt/x/deu.lang" and the name "core" the order is "/opt/x/deu.smap",
    // "/opt/x/core.smap", then the map next to the program. The first that exists wins; with none,
    // the path stays empty and only numeric keys can match.
    const std::string candidates[] = {
        withExtension(path, ".smap"),
        folderOf(path) + nameRef() + ".smap",
        programFile.empty() ? std::string() : withExtension(programFile, ".smap"),
    };
    for (const std::string& c : candidates) {
        if (isFile(c)) {
            symbolMapPath_ = c;
            break;
        }
    }
}

void LangFileResourceBundle::doClose() {
    CThreadSafetyExLock guard(&lock_);
    symbolMapPath_.clear();
    section_.clear();
}

bool LangFileResourceBundle::getStringResource(int32_t id, std::string& text) {
    CThreadSafetyExSharedLock guard(&lock_);
    const std::string key = std::to_string(id);
    const std::shared_ptr<const IniData> lang = loadIniFile(pathRef());
    if (!symbolMapPath_.empty()) {
        const std::shared_ptr<const IniData> smap = loadIniFile(symbolMapPath_);
        const std::string* symbol = smap->find(section_, key);
        // A missing symbol, or one without a defined text, is no failure yet; the numeric key is
        // tried below.
        if (symbol && !symbol->empty())
            if (const std::string* v = entry(*lang, *symbol)) {
                text = *v;
                return true;
            }
    }
    if (const std::string* v = entry(*lang, key)) {
        text = *v;
        return true;
    }
    return false;
}

bool LangFileResourceBundle::getIndexedStringResource(int32_t id, int32_t index, std::string& text) {
    CThreadSafetyExSharedLock guard(&lock_);
    // Unlike the plain lookup there is no numeric fallback, so without a symbol map an indexed
    // string is not found.
    if (symbolMapPath_.empty()) return false;
    const std::shared_ptr<const IniData> smap = loadIniFile(symbolMapPath_);
    const std::string* symbol = smap->find(section_, std::to_string(id));
    if (!symbol || symbol->empty()) return false;
    const std::shared_ptr<const IniData> lang = loadIniFile(pathRef());
    // Symbol "DAYS" with index 3 is looked up as "DAYS/3" first, then as plain "DAYS", the text
    // for indexes without an entry of their own.
    const std::string* v = entry(*lang, *symbol + "/" + std::to_string(index));
    if (!v) v = entry(*lang, *symbol);
    if (!v) return false;
    text = *v;
    return true;
}

}  // namespace i18n
