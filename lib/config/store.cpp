#include "config/store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace config {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The non-empty, trimmed parts of a section path.
std::vector<std::string_view> pathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = trimmedView(path.substr(start, slash - start));
        if (!part.empty()) parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// Stream extraction of an int in the C locale: leading blanks, a sign and
// digits; text after the number is ignored; no number or an out-of-range
// one gives nothing.
bool parseInt(const std::string& text, int32_t& value) {
    const char* p = text.c_str();
    while (isSpace(*p)) ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool NameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// ---- StoreSection ---------------------------------------------------------

StoreSection::StoreSection(Store* store, StoreSection* parent, std::string name)
    : store_(store), parent_(parent), name_(std::move(name)) {}

StoreSection::~StoreSection() = default;

StoreSection* StoreSection::getSection(std::string_view path, bool create) {
    std::vector<std::string_view> parts = pathParts(path);
    if (parts.empty()) return nullptr;
    CThreadSafetyExLock guard(create ? &store_->lock() : nullptr, __FILE__, __LINE__);
    CThreadSafetyExSharedLock readGuard(create ? nullptr : &store_->lock(), __FILE__, __LINE__);
    StoreSection* section = this;
    for (std::string_view part : parts) {
        auto it = section->sections_.find(part);
        if (it == section->sections_.end()) {
            if (!create) return nullptr;
            auto child = std::make_unique<StoreSection>(store_, section, std::string(part));
            it = section->sections_.emplace(std::string(part), std::move(child)).first;
        }
        section = it->second.get();
    }
    return section;
}

std::string StoreSection::getVal(std::string_view key, bool trim, const std::string& defaultValue) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(key);
    if (it == keys_.end()) return defaultValue;
    return trim ? std::string(trimmedView(it->second)) : it->second;
}

void StoreSection::setVal(std::string_view key, const std::string& value) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(key);
    if (it == keys_.end())
        keys_.emplace(std::string(key), value);  // keeps the letter case it was created with
    else
        it->second = value;
    store_->setDirty();
}

bool StoreSection::getKeyVal(std::string_view key, std::string* value) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    if (value) *value = it->second;
    return true;
}

void StoreSection::deleteKey(std::string_view key) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(key);
    if (it == keys_.end()) return;
    keys_.erase(it);
    store_->setDirty();
}

void StoreSection::clear() {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    keys_.clear();
    sections_.clear();
    store_->setDirty();
}

void StoreSection::getKeyNames(std::vector<std::string>& names) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (const auto& [key, value] : keys_) names.push_back(key);
}

std::string StoreSection::getFullName() const {
    if (!parent_ || parent_->isRoot()) return parent_ ? name_ : std::string();
    return parent_->getFullName() + "/" + name_;
}

int32_t StoreSection::getInt(std::string_view key, int32_t defaultValue) const {
    int32_t value;
    return parseInt(getVal(key, false, std::string()), value) ? value : defaultValue;
}

bool StoreSection::getBool(std::string_view key, bool defaultValue) const {
    return getInt(key, defaultValue ? 1 : 0) != 0;
}

std::string StoreSection::getString(std::string_view key, const std::string& defaultValue, bool trim) const {
    return getVal(key, trim, defaultValue);
}

void StoreSection::setInt(std::string_view key, int32_t value) { setVal(key, std::to_string(value)); }

void StoreSection::setBool(std::string_view key, bool value) { setVal(key, value ? "1" : "0"); }

int32_t StoreSection::getInt(const StoreSection* section, std::string_view key, int32_t defaultValue) {
    return section ? section->getInt(key, defaultValue) : defaultValue;
}

bool StoreSection::getBool(const StoreSection* section, std::string_view key, bool defaultValue) {
    return section ? section->getBool(key, defaultValue) : defaultValue;
}

void StoreSection::getKeyNames(const StoreSection* section, std::vector<std::string>& names) {
    if (section) section->getKeyNames(names);
}

// ---- Store ------------------------------------------------------------------

Store::Store() : root_(std::make_unique<StoreSection>(this, nullptr, std::string())) {}

Store::~Store() {
    for (DeferSave* token : tokens_) delete token;
}

std::string Store::getVal(std::string_view section, std::string_view key, bool trim, const std::string& defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findSection(section);
    return s ? s->getVal(key, trim, defaultValue) : defaultValue;
}

void Store::setVal(std::string_view section, std::string_view key, const std::string& value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = getSection(section)) s->setVal(key, value);
}

bool Store::hasKey(std::string_view section, std::string_view key) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findSection(section);
    return s && s->hasKey(key);
}

void Store::deleteKey(std::string_view section, std::string_view key) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = findSection(section)) s->deleteKey(key);
}

std::string Store::getString(std::string_view section, std::string_view key, const std::string& defaultValue,
                             bool trim) {
    return getVal(section, key, trim, defaultValue);
}

int32_t Store::getInt(std::string_view section, std::string_view key, int32_t defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return StoreSection::getInt(findSection(section), key, defaultValue);
}

bool Store::getBool(std::string_view section, std::string_view key, bool defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return StoreSection::getBool(findSection(section), key, defaultValue);
}

void Store::setInt(std::string_view section, std::string_view key, int32_t value) {
    setVal(section, key, std::to_string(value));
}

void Store::setBool(std::string_view section, std::string_view key, bool value) {
    setVal(section, key, value ? "1" : "0");
}

void Store::setAutoSave(bool on) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    autoSave_ = on;
}

bool Store::isAutoSave() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return autoSave_;
}

bool Store::isDirty() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return dirty_;
}

void Store::setDirty() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    dirty_ = true;
    if (autoSave_) save(false);
}

bool Store::hasDeferSaves() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return !tokens_.empty();
}

DeferSave* Store::allocDeferSave(bool force) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    DeferSave* token = new DeferSave(this, force);
    tokens_.insert(token);
    return token;
}

void Store::releaseDeferSave(DeferSave* token) {
    if (!token) return;
    std::unique_ptr<DeferSave> owned(token);
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    tokens_.erase(token);
    if ((tokens_.empty() && autoSave_) || token->force_) save(token->force_);
}

void Store::save(bool force) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (!force && (!dirty_ || !tokens_.empty())) return;
    if (writeStore()) dirty_ = false;
}

// ---- scoped handles -------------------------------------------------------------

ReadLockedStoreSection::ReadLockedStoreSection(Store& store, std::string_view path) : store_(store) {
    store_.lock().lockShared(__FILE__, __LINE__);
    section_ = store_.findSection(path);
}

ReadLockedStoreSection::~ReadLockedStoreSection() { store_.lock().unlockShared(__FILE__, __LINE__); }

WriteLockedStoreSection::WriteLockedStoreSection(Store& store, std::string_view path) : store_(store) {
    store_.lock().lockExclusive(__FILE__, __LINE__);
    section_ = store_.getSection(path);
    token_ = store_.allocDeferSave(false);
}

WriteLockedStoreSection::~WriteLockedStoreSection() noexcept(false) {
    store_.lock().unlockExclusive();
    store_.releaseDeferSave(token_);
}

// ---- free accessors -------------------------------------------------------------

std::string getStringOr(const StoreSection* section, std::string_view key, bool trim, const std::string& defaultValue) {
    return section ? section->getVal(key, trim, defaultValue) : defaultValue;
}

int32_t getIntOr(const StoreSection* section, std::string_view key, int32_t defaultValue) {
    return StoreSection::getInt(section, key, defaultValue);
}

bool getBoolOr(const StoreSection* section, std::string_view key, bool defaultValue) {
    return StoreSection::getBool(section, key, defaultValue);
}

}  // namespace config
