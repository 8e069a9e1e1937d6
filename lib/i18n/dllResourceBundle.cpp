/*
 * Serves the texts of one module, either from a table copied out of a library on opening or from
 * the built-in table. An indexed lookup first reads the text stored under the id as a control
 * string, keeps the parsed form by id, and then looks up the target it selects. The inherited lock
 * guards this state, and closing empties it, so parsed control strings do not outlive the table
 * they came from.
 */
#include "i18n/dllResourceBundle.h"

#include "i18n/exception.h"
#include "i18n/iniFile.h"
#include "i18n/langLibrary.h"
#include "i18n/language.h"
#include "i18n/resourceBundleChain.h"
#include "i18n/stringTable.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>

namespace i18n {

namespace {

MessageGroup indexedGroup("IndexedResourceBundleStrings", "Indexed string lookups in string tables");

// No table is bigger than the whole id space of a program.
constexpr int kMaxTableEntries = 1 << 20;

}  // namespace

void DllResourceBundle::Unloader::operator()(void* handle) const {
    if (handle) ::dlclose(handle);
}

DllResourceBundle::DllResourceBundle(std::string name) : ResourceBundle(std::move(name)) {}

// Closing has to happen here: by the time the base destructor runs, a virtual call no longer
// reaches this class's doClose().
DllResourceBundle::~DllResourceBundle() { close(); }

void* DllResourceBundle::getInstance() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return module_;
}

void DllResourceBundle::openOwned(const std::string& path, void* handle) {
    // Takes the handle before open() runs, so the library is released if open() throws.
    std::unique_ptr<void, Unloader> library(handle);
    open(path, handle);
    CThreadSafetyExLock guard(&lock_);
    owned_ = std::move(library);
}

void DllResourceBundle::doOpen(const std::string& path, void* handle) {
    CThreadSafetyExLock guard(&lock_);
    if (!handle) {
        ::dlerror();  // NOLINT(concurrency-mt-unsafe): the loader keeps its error per thread
        // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps
        // libraries that export the same function name from getting in each other's way.
        void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded) {
            const char* error = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
            throw Exception("Can't load the resource DLL: " + std::string(error ? error : path));
        }
        owned_.reset(loaded);
        handle = loaded;
    }
    module_ = handle;
    if (handle == programModuleHandle()) {
        builtIn_ = true;
        return;
    }
    auto getTable = reinterpret_cast<i18n_get_string_table_fn>(::dlsym(handle, I18N_GET_STRING_TABLE));
    // A library loaded by this very call has owned_ set, so it does not count as built-in and its
    // table just stays empty.
    if (!getTable) {
        // A shared library of ours that set itself as the resource module
        // carries its texts compiled in, like the program does.
        builtIn_ = !owned_;
        return;
    }
    int count = 0;
    const i18n_string_entry* entries = getTable(&count);
    // An absent, empty or oversized table is no error: the bundle stays open without texts.
    if (!entries || count <= 0 || count > kMaxTableEntries) return;
    // Texts are copied, so lookups never touch the library's memory. Of two entries with the same
    // id the first wins.
    for (int i = 0; i < count; ++i)
        if (entries[i].id != 0 && entries[i].text) table_.try_emplace(entries[i].id, asUtf8(entries[i].text));
}

void DllResourceBundle::doClose() {
    CThreadSafetyExLock guard(&lock_);
    owned_.reset();
    module_ = nullptr;
    builtIn_ = false;
    table_.clear();
    controls_.clear();
}

bool DllResourceBundle::getStringResource(int32_t id, std::string& text) {
    CThreadSafetyExSharedLock guard(&lock_);
    // As with the string loader of old, an empty text is no text.
    if (builtIn_) {
        std::string found;
        if (!findBuiltInString(id, found) || found.empty()) return false;
        text = std::move(found);
        return true;
    }
    auto it = table_.find(id);
    if (it == table_.end() || it->second.empty()) return false;
    text = it->second;
    return true;
}

bool DllResourceBundle::getIndexedStringResource(int32_t id, int32_t index, std::string& text) {
    // 0 can stand for "not parsed yet" because the parser refuses 0 as a default or target.
    int32_t target = 0;
    {
        // The shared lock must end with this block, since the exclusive lock is taken further
        // down.
        CThreadSafetyExSharedLock guard(&lock_);
        auto it = controls_.find(id);
        if (it != controls_.end()) target = it->second->select(index);
    }
    if (target == 0) {
        XLOG(indexedGroup) << "getIndexedStringResource(): resourceId=" << id << " ; indexVal=" << index << std::endl;
        std::string control;
        if (!getString(id, control)) return false;
        XLOG(indexedGroup) << "- Found control string: " << control << std::endl;
        ControlString parsed;
        if (!parseControlString(control, parsed)) return false;
        if (indexedGroup.enabled())
            XLOG_ALWAYS() << "- Parsed the control string OK:" << std::endl
                          << "  - Default resource ID: " << parsed.defaultId << std::endl
                          << "  - Indexed strings:     " << parsed.pairsText() << std::endl;
        target = parsed.select(index);
        CThreadSafetyExLock guard(&lock_);
        // Another thread may have stored the same id meanwhile; its entry is kept. The lock ends
        // here, before the target is looked up.
        controls_.try_emplace(id, std::make_unique<ControlString>(std::move(parsed)));
    }
    // With a chain, the target may come from another of its bundles; without one, only this bundle
    // is asked.
    if (ResourceBundleChain* chain = getChain()) return chain->loadString(target, text, nullptr);
    return getString(target, text);
}

}  // namespace i18n
