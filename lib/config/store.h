#pragma once
// The configuration store: a tree of named sections holding text values
// under case-insensitive keys, shared by all threads under one reader/
// writer lock, with tokens that batch saves.

#include "misc/threadSafety.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class Store;

// Orders key and section names byte by byte after ASCII lower-casing.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class StoreSection {
public:
    StoreSection(Store* store, StoreSection* parent, std::string name);
    virtual ~StoreSection();
    StoreSection(const StoreSection&) = delete;
    StoreSection& operator=(const StoreSection&) = delete;

    // A "/"-separated path; parts are trimmed and empty parts dropped. A
    // path without any part names no section, even with create.
    StoreSection* getSection(std::string_view path, bool create);
    StoreSection* findSection(std::string_view path) { return getSection(path, false); }

    virtual std::string getVal(std::string_view key, bool trim, const std::string& defaultValue) const;
    virtual void setVal(std::string_view key, const std::string& value);
    bool getKeyVal(std::string_view key, std::string* value) const;
    bool hasKey(std::string_view key) const { return getKeyVal(key, nullptr); }
    virtual void deleteKey(std::string_view key);
    virtual void clear();
    // Appends the key names in key order.
    void getKeyNames(std::vector<std::string>& names) const;

    const std::string& getName() const { return name_; }
    StoreSection* getParent() const { return parent_; }
    std::string getFullName() const;
    bool isRoot() const { return parent_ == nullptr; }
    Store* store() const { return store_; }

    // Typed values: the default when the key is missing or its text does
    // not start with a number.
    int32_t getInt(std::string_view key, int32_t defaultValue) const;
    bool getBool(std::string_view key, bool defaultValue) const;
    std::string getString(std::string_view key, const std::string& defaultValue, bool trim = false) const;
    void setInt(std::string_view key, int32_t value);
    void setBool(std::string_view key, bool value);

    // The same on a section that may be none.
    static int32_t getInt(const StoreSection* section, std::string_view key, int32_t defaultValue);
    static bool getBool(const StoreSection* section, std::string_view key, bool defaultValue);
    static void getKeyNames(const StoreSection* section, std::vector<std::string>& names);

private:
    Store* store_;
    StoreSection* parent_;
    std::string name_;
    std::map<std::string, std::string, NameLess> keys_;
    std::map<std::string, std::unique_ptr<StoreSection>, NameLess> sections_;
};

// A token that postpones saving while it is outstanding.
class DeferSave {
public:
    Store* store() const { return store_; }
    bool force() const { return force_; }

private:
    friend class Store;
    DeferSave(Store* store, bool force) : store_(store), force_(force) {}
    Store* store_;
    bool force_;
};

class Store {
public:
    Store();
    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    CThreadSafetyEx& lock() { return lock_; }
    StoreSection* getRootSection() { return root_.get(); }
    StoreSection* findSection(std::string_view path) { return root_->getSection(path, false); }
    StoreSection* getSection(std::string_view path) { return root_->getSection(path, true); }

    std::string getVal(std::string_view section, std::string_view key, bool trim, const std::string& defaultValue);
    void setVal(std::string_view section, std::string_view key, const std::string& value);
    bool hasKey(std::string_view section, std::string_view key);
    void deleteKey(std::string_view section, std::string_view key);

    std::string getString(std::string_view section, std::string_view key, const std::string& defaultValue,
                          bool trim = false);
    int32_t getInt(std::string_view section, std::string_view key, int32_t defaultValue);
    bool getBool(std::string_view section, std::string_view key, bool defaultValue);
    void setString(std::string_view section, std::string_view key, const std::string& value) {
        setVal(section, key, value);
    }
    void setInt(std::string_view section, std::string_view key, int32_t value);
    void setBool(std::string_view section, std::string_view key, bool value);

    void setAutoSave(bool on);
    bool isAutoSave();
    bool isDirty();
    virtual void setDirty();
    bool hasDeferSaves();

    // The caller owns the token and hands it back to releaseDeferSave,
    // which deletes it.
    DeferSave* allocDeferSave(bool force);
    virtual void releaseDeferSave(DeferSave* token);

    // Writes the store unless it is clean or a token is outstanding (a
    // forced save writes in any case).
    void save(bool force);

    virtual std::string getDescription() const = 0;

protected:
    // Writes the whole tree; false when there is nowhere to write it (the
    // store then stays dirty).
    virtual bool writeStore() = 0;

private:
    CThreadSafetyEx lock_;
    std::unique_ptr<StoreSection> root_;
    bool autoSave_ = false;
    bool dirty_ = false;
    std::set<DeferSave*> tokens_;
};

// A store kept only in memory.
class MemoryStore : public Store {
public:
    explicit MemoryStore(std::string description = "memory store") : description_(std::move(description)) {}
    ~MemoryStore() override = default;
    std::string getDescription() const override { return description_; }
    int saveCount() const { return saves_; }

protected:
    bool writeStore() override {
        ++saves_;
        return true;
    }

private:
    std::string description_;
    int saves_ = 0;
};

// Holds the store's shared lock and finds a section without creating it.
class ReadLockedStoreSection {
public:
    ReadLockedStoreSection(Store& store, std::string_view path);
    ~ReadLockedStoreSection();
    ReadLockedStoreSection(const ReadLockedStoreSection&) = delete;
    ReadLockedStoreSection& operator=(const ReadLockedStoreSection&) = delete;

    const StoreSection* get() const { return section_; }
    const StoreSection* operator->() const { return section_; }
    explicit operator bool() const { return section_ != nullptr; }

private:
    Store& store_;
    const StoreSection* section_;
};

// Holds the store's exclusive lock and a save token; finds or creates the
// section. At its end the lock goes first, then the token (which may save).
class WriteLockedStoreSection {
public:
    WriteLockedStoreSection(Store& store, std::string_view path);
    ~WriteLockedStoreSection() noexcept(false);
    WriteLockedStoreSection(const WriteLockedStoreSection&) = delete;
    WriteLockedStoreSection& operator=(const WriteLockedStoreSection&) = delete;

    StoreSection* get() const { return section_; }
    StoreSection* operator->() const { return section_; }

private:
    Store& store_;
    StoreSection* section_;
    DeferSave* token_;
};

// On a section that may be none.
std::string getStringOr(const StoreSection* section, std::string_view key, bool trim, const std::string& defaultValue);
int32_t getIntOr(const StoreSection* section, std::string_view key, int32_t defaultValue);
bool getBoolOr(const StoreSection* section, std::string_view key, bool defaultValue);

}  // namespace config
