/*
 * Keeps a process-wide table from macro names to folders and uses it to rewrite paths in both
 * directions. Registration stores each folder in two forms, and the bare one is matched and
 * substituted: the rest of a path normally brings its own leading "/", so joining adds no
 * separator. Lookups take the table's shared lock, registration and clearing the exclusive one.
 * Results are copied out, so no caller holds a reference into the table.
 */
#include "config/pathMacros.h"

#include "misc/stringHelpers.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace config {

namespace {

struct Macro {
    tools::DirPath folder;  // as registered, ending in "/"
    std::string bare;       // without trailing separators
};

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, Macro, misc::LessNoCase> macros;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: read by late static destructors
    return *r;
}

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool isSep(char c) { return c == '/' || c == '\\'; }

// Values written by the other system carry "\" in the part after the
// macro; here "/" separates.
std::string rest(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !misc::lessNoCaseRef(a, b) && !misc::lessNoCaseRef(b, a);
}

}  // namespace

std::string normalizePathForCompare(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool isAbsolutePath(std::string_view text) {
    if (!text.empty() && text[0] == '/') return true;
    // The other system's forms need three characters: "C:/x" passes, "C:x" lacks the separator and
    // "\\" alone is too short.
    if (text.size() < 3) return false;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && text[1] == ':' && isSep(text[2])) return true;
    return text[0] == text[1] && isSep(text[0]);
}

void registerPathMacro(const tools::DirPath& folder, const std::string& name) {
    Macro macro{tools::DirPath(normalizePathForCompare(folder.str())), std::string()};
    macro.bare = withoutTrailingSlashes(macro.folder.str());
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    // Registering a name again replaces the folder but keeps the map's existing key, so
    // makeMacroPath goes on writing the name in its first letter case.
    r.macros[name] = std::move(macro);
}

void clearPathMacros() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.macros.clear();
}

tools::DirPath getPathMacroFolder(const std::string& name) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.macros.find(name);
    return it == r.macros.end() ? tools::DirPath() : it->second.folder;
}

bool makeMacroPath(const char* preferredName, std::string& out, const std::string& path) {
    const std::string_view trimmed = misc::trimmedRef(path);
    if (!isAbsolutePath(trimmed)) return false;
    // Only a trailing "/" is dropped, so offsets into this copy also hold for trimmed, from which
    // the rest is cut with that "/" kept.
    const std::string normalized = normalizePathForCompare(trimmed);
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    const std::string* bestName = nullptr;
    size_t bestLength = 0;
    for (const auto& [name, macro] : r.macros) {
        const std::string& folder = macro.bare;
        // An empty bare folder, as a root leaves, would match every path that begins with "/", so
        // it is skipped.
        if (folder.empty() || normalized.size() < folder.size()) continue;
        if (normalized.compare(0, folder.size(), folder) != 0) continue;
        // The match must end at a separator: with folder "/u/data", "/u/data/x" matches but
        // "/u/database" does not, as its character 7 is "b".
        if (normalized.size() > folder.size() && normalized[folder.size()] != '/') continue;
        // A matching preferred name wins at once, even when a deeper folder would match too.
        if (preferredName && equalNoCase(name, preferredName)) {
            out = "{:" + name + ":}" + std::string(trimmed.substr(folder.size()));
            return true;
        }
        if (!bestName || folder.size() > bestLength) {
            bestName = &name;
            bestLength = folder.size();
        }
    }
    if (!bestName) return false;
    // bestName points into the map, so the lock has to last until this text is built.
    out = "{:" + *bestName + ":}" + std::string(trimmed.substr(bestLength));
    return true;
}

bool makeUserDataMacroPath(std::string& path) {
    std::string out;
    if (!makeMacroPath("USER-DATA", out, path)) return false;
    path = std::move(out);
    return true;
}

bool expandMacroPath(const std::string& value, std::string& out) {
    std::string_view text = value;
    while (!text.empty() && misc::isSpaceChar(text.front())) text.remove_prefix(1);
    if (text.size() <= 4 || text.substr(0, 2) != "{:") return false;
    // Searching from 2 keeps the opening colon out of the closing mark. In "{:USER-DATA:}\a" close
    // is 11, the name is characters 2 to 10, and the rest from 13 becomes "/a" behind the folder.
    const size_t close = text.find(":}", 2);
    if (close == std::string_view::npos) return false;
    const std::string name(text.substr(2, close - 2));
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.macros.find(name);
    if (it == r.macros.end()) return false;
    out = it->second.bare + rest(text.substr(close + 2));
    return true;
}

std::string expandEmbeddedMacro(const std::string& value) {
    const size_t open = value.find("{:");
    if (open == std::string::npos) return value;
    const size_t close = value.find(":}", open + 2);
    if (close == std::string::npos) return value;
    const std::string name = value.substr(open + 2, close - open - 2);
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.macros.find(name);
    // Only the first macro is looked up: when its name is unknown, a later one stays as it is even
    // if registered.
    if (it == r.macros.end()) return value;
    return value.substr(0, open) + it->second.bare + rest(std::string_view(value).substr(close + 2));
}

}  // namespace config
