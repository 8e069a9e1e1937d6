/*
 * Puts a text cache and the opening and closing sequence around what the derived bundles supply,
 * and picks the bundle class from a file's extension. open closes whatever was open before calling
 * doOpen, and close empties the cache, so texts of one file do not carry over to the next.
 * getString asks the cache first and the derived class second.
 */
#include "i18n/resourceBundle.h"

#include "i18n/dllResourceBundle.h"
#include "i18n/langFileResourceBundle.h"
#include "misc/stringHelpers.h"

#include <ostream>

namespace i18n {

ResourceBundle::ResourceBundle(std::string name) : name_(std::move(name)) {}

// Taking the exclusive lock once waits for threads that still hold it. doClose is not called here,
// so a derived class has to close in its own destructor.
ResourceBundle::~ResourceBundle() {
    lock_.lockExclusive(__FILE__, __LINE__);
    lock_.unlockExclusive();
}

void ResourceBundle::open(const std::string& path, void* handle) {
    CThreadSafetyExLock guard(&lock_);
    // path may be our own, which close clears.
    const std::string newPath = path;  // NOLINT(performance-unnecessary-copy-initialization)
    // close takes the lock that open already holds, so lock_ must allow the same thread to take it
    // again.
    close();
    path_ = newPath;
    doOpen(newPath, handle);
}

void ResourceBundle::close() {
    CThreadSafetyExLock guard(&lock_);
    doClose();
    path_.clear();
    cache_.clear();
}

bool ResourceBundle::getString(int32_t id, std::string& text) {
    {
        CThreadSafetyExSharedLock guard(&lock_);
        auto it = cache_.find(id);
        if (it != cache_.end()) {
            text = it->second;
            return true;
        }
    }
    std::string found;
    // No lock is taken here around the search, so cached texts stay available to other threads. A
    // miss leaves text unchanged and is not remembered, so the next call searches again.
    if (!getStringResource(id, found)) return false;
    {
        CThreadSafetyExLock guard(&lock_);
        cache_.try_emplace(id, found);  // a text stored meanwhile by another thread stays
    }
    text = std::move(found);
    return true;
}

// Not cached: the cache is keyed by id alone and could not tell the indexes apart.
bool ResourceBundle::getIndexedString(int32_t id, int32_t index, std::string& text) {
    return getIndexedStringResource(id, index, text);
}

std::string ResourceBundle::dump() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return "[ResourceBundle:{" + path_ + "}]";
}

std::string ResourceBundle::getName() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return name_;
}

std::string ResourceBundle::getPath() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return path_;
}

ResourceBundleChain* ResourceBundle::getChain() const { return chain_; }

std::ostream& operator<<(std::ostream& os, const ResourceBundle& bundle) { return os << bundle.dump(); }

std::unique_ptr<ResourceBundle> createResourceBundle(const std::string& path, const std::string& name) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: "/a.b/file" has none and gives a null pointer, which
    // callers must expect for unknown kinds.
    std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? std::string()
                                                                                                : path.substr(dot + 1);
    misc::toLower(ext);
    std::unique_ptr<ResourceBundle> bundle;
    if (ext == "so" || ext == "dll")
        bundle = std::make_unique<DllResourceBundle>(name);
    else if (ext == "lang")
        bundle = std::make_unique<LangFileResourceBundle>(name);
    else
        return nullptr;
    // If opening throws, the unique_ptr frees the bundle and the exception goes on to the caller.
    bundle->open(path, nullptr);
    return bundle;
}

}  // namespace i18n
