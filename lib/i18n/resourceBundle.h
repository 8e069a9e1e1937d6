#pragma once
// A resource bundle: one source of localised texts. The base opens and
// closes the bundle and caches every plain text found, so that after the
// first lookup an id costs one map search under the reader lock.

#include "misc/threadSafety.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>

namespace i18n {

class ResourceBundleChain;

class ResourceBundle {
public:
    // name: the name of the chain that creates the bundle.
    explicit ResourceBundle(std::string name);
    // Waits for a thread still inside the bundle. Each kind's destructor
    // closes the bundle first.
    virtual ~ResourceBundle();
    ResourceBundle(const ResourceBundle&) = delete;
    ResourceBundle& operator=(const ResourceBundle&) = delete;

    // Closes, stores the path and opens the bundle on it. handle is a
    // module handle (dlopen) or null. A failure leaves the bundle closed
    // with the new path stored.
    virtual void open(const std::string& path, void* handle);
    // Clears the path and empties the cache.
    virtual void close();
    // The text of id (cached); false, with text unchanged, when the bundle
    // has none.
    virtual bool getString(int32_t id, std::string& text);
    // The text of id for index; not cached.
    virtual bool getIndexedString(int32_t id, int32_t index, std::string& text);
    // "[ResourceBundle:{<path>}]"
    virtual std::string dump() const;

    std::string getName() const;
    std::string getPath() const;
    ResourceBundleChain* getChain() const;

protected:
    virtual void doOpen(const std::string& path, void* handle) = 0;
    virtual void doClose() = 0;
    // Read without the bundle's lock held by the base.
    virtual bool getStringResource(int32_t id, std::string& text) = 0;
    virtual bool getIndexedStringResource(int32_t id, int32_t index, std::string& text) = 0;

    // Unlocked views for the kinds: the name never changes, and the path
    // changes only under the exclusive lock.
    const std::string& nameRef() const { return name_; }
    const std::string& pathRef() const { return path_; }

    mutable CThreadSafetyEx lock_;

private:
    friend class ResourceBundleChain;

    std::string name_;
    ResourceBundleChain* chain_ = nullptr;  // not owned
    std::string path_;
    std::unordered_map<int32_t, std::string> cache_;
};

std::ostream& operator<<(std::ostream& os, const ResourceBundle& bundle);

// A bundle chosen by the file's extension (ignoring case and a leading
// '.'): "so" or "dll" a language library, "lang" a LANG file, opened on
// path; null for any other extension.
std::unique_ptr<ResourceBundle> createResourceBundle(const std::string& path, const std::string& name);

}  // namespace i18n
