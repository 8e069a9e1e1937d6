#include "shared/storedSettings.h"

#include "config/secureString.h"
#include "misc/stringHelpers.h"

namespace shared {

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (misc::asciiLower(text[i]) != misc::asciiLower(prefix[i])) return false;
    return true;
}

}  // namespace

IStoredSettings::~IStoredSettings() = default;

// ---- StoredSections -------------------------------------------------------------

StoredSections::StoredSections(std::vector<std::string> sectionNames) : names_(std::move(sectionNames)) {}

void StoredSections::load(config::Store& store) {
    std::map<std::string, config::KeyValueMap, config::NameLess> loaded;
    for (const std::string& name : names_) {
        config::ReadLockedStoreSection locked(store, name);
        if (!locked) continue;
        std::vector<std::string> keys;
        locked->getKeyNames(keys);
        config::KeyValueMap& values = loaded[name];
        for (const std::string& key : keys) {
            std::string value;
            if (locked->getKeyVal(key, &value)) values.emplace(key, std::move(value));
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    sections_ = std::move(loaded);
}

void StoredSections::save(config::Store& store) const {
    std::map<std::string, config::KeyValueMap, config::NameLess> copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        copy = sections_;
    }
    for (const auto& [name, values] : copy) {
        config::WriteLockedStoreSection locked(store, name);
        locked->copyKeys(values, false);
    }
}

bool StoredSections::getKeys(const std::string& sectionName, config::KeyValueMap& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sections_.find(sectionName);
    if (it == sections_.end()) return false;
    out = it->second;
    return true;
}

// ---- HttpAuthKeys -----------------------------------------------------------------

std::unique_ptr<HttpAuthKeys> HttpAuthKeys::basic(const std::string& userName, const std::string& password) {
    auto auth = std::make_unique<HttpAuthKeys>();
    auth->keys_["Type"] = "BASIC";
    auth->keys_["UserName"] = userName.empty() ? std::string() : config::encodeSecureString(userName);
    auth->keys_["Password"] = password.empty() ? std::string() : config::encodeSecureString(password);
    return auth;
}

std::unique_ptr<HttpAuthKeys> HttpAuthKeys::load(const config::StoreSection* section, const std::string& prefix) {
    if (!section || config::getStringOr(section, prefix + "Type", true, std::string()).empty()) return nullptr;
    auto auth = std::make_unique<HttpAuthKeys>();
    std::vector<std::string> keys;
    section->getKeyNames(keys);
    for (const std::string& key : keys) {
        if (!startsWithNoCase(key, prefix) || key.size() == prefix.size()) continue;
        std::string value;
        if (section->getKeyVal(key, &value)) auth->keys_[key.substr(prefix.size())] = std::move(value);
    }
    return auth;
}

void HttpAuthKeys::save(config::StoreSection* section, const std::string& prefix) const {
    deleteKeys(section, prefix);
    // The type first, as readers expect it before the scheme's own keys.
    auto type = keys_.find("Type");
    if (type != keys_.end()) section->setVal(prefix + type->first, type->second);
    for (auto it = keys_.begin(); it != keys_.end(); ++it)
        if (it != type) section->setVal(prefix + it->first, it->second);
}

std::string HttpAuthKeys::getType() const {
    auto it = keys_.find("Type");
    return it == keys_.end() ? std::string() : std::string(misc::trimmedRef(it->second));
}

std::string HttpAuthKeys::getUserName() const {
    auto it = keys_.find("UserName");
    return it == keys_.end() || it->second.empty() ? std::string() : config::decodeSecureString(it->second);
}

std::string HttpAuthKeys::getPassword() const {
    auto it = keys_.find("Password");
    return it == keys_.end() || it->second.empty() ? std::string() : config::decodeSecureString(it->second);
}

void HttpAuthKeys::deleteKeys(config::StoreSection* section, const std::string& prefix) {
    if (!section) return;
    std::vector<std::string> keys;
    section->getKeyNames(keys);
    for (const std::string& key : keys)
        if (startsWithNoCase(key, prefix)) section->deleteKey(key);
}

}  // namespace shared
