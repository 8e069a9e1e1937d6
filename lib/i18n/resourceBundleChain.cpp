#include "i18n/resourceBundleChain.h"

#include "i18n/stringTable.h"

namespace i18n {

ResourceBundleChain::ResourceBundleChain(std::string name) : name_(std::move(name)) {}

ResourceBundleChain::~ResourceBundleChain() = default;

bool ResourceBundleChain::loadString(int32_t id, std::string& text) { return findBuiltInString(id, text); }

bool ResourceBundleChain::loadIndexedString(int32_t id, int32_t, std::string& text) {
    return findBuiltInString(id, text);
}

std::string ResourceBundleChain::getName() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return name_;
}

}  // namespace i18n
