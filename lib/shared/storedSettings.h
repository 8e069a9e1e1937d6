#pragma once
// Settings objects that load and save themselves in a configuration store,
// for the parts of the options whose real types belong to modules built on
// top of this one (a new channel's default update and desktop settings, the
// proxy authentication). Until those modules hand in their own objects the
// options keep such settings exactly as stored, so a load and a save never
// lose or change a key.

#include "config/store.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shared {

class IStoredSettings {
public:
    virtual ~IStoredSettings();
    virtual void load(config::Store& store) = 0;
    virtual void save(config::Store& store) const = 0;
};

// The keys of whole sections, kept as stored. A section that was missing
// at load is not created by save.
class StoredSections : public IStoredSettings {
public:
    explicit StoredSections(std::vector<std::string> sectionNames);
    void load(config::Store& store) override;
    void save(config::Store& store) const override;

    const std::vector<std::string>& sectionNames() const { return names_; }
    // The keys of a section as loaded; false when it was missing.
    bool getKeys(const std::string& sectionName, config::KeyValueMap& out) const;

private:
    std::vector<std::string> names_;
    mutable std::mutex mutex_;
    std::map<std::string, config::KeyValueMap, config::NameLess> sections_;
};

// An HTTP authentication kept as its keys under a prefix: prefix + "Type"
// names the scheme ("BASIC"), prefix + "UserName" and prefix + "Password"
// hold the account enciphered. Values stay in their stored form in memory,
// so the account is never held or written in the clear.
class HttpAuthKeys {
public:
    HttpAuthKeys() = default;
    HttpAuthKeys(const HttpAuthKeys&) = default;
    HttpAuthKeys& operator=(const HttpAuthKeys&) = default;

    static std::unique_ptr<HttpAuthKeys> basic(const std::string& userName, const std::string& password);
    // None when prefix + "Type" is empty or missing; the section may be none.
    static std::unique_ptr<HttpAuthKeys> load(const config::StoreSection* section, const std::string& prefix);
    // The old keys under the prefix go first (on a section the caller has
    // locked).
    void save(config::StoreSection* section, const std::string& prefix) const;
    std::unique_ptr<HttpAuthKeys> clone() const { return std::make_unique<HttpAuthKeys>(*this); }

    std::string getType() const;
    std::string getUserName() const;
    std::string getPassword() const;

    // Removes every key beginning with the prefix.
    static void deleteKeys(config::StoreSection* section, const std::string& prefix);

private:
    // Suffix after the prefix -> value as stored.
    config::KeyValueMap keys_;
};

}  // namespace shared
