#pragma once
// A module's resource bundle chain: the ordered bundles asked in turn for a
// string id, filled on first use for the interface language and always
// ending with the program's own string table.

#include "misc/threadSafety.h"

#include <cstdint>
#include <string>

namespace i18n {

class ResourceBundleChain {
public:
    explicit ResourceBundleChain(std::string name);
    virtual ~ResourceBundleChain();
    ResourceBundleChain(const ResourceBundleChain&) = delete;
    ResourceBundleChain& operator=(const ResourceBundleChain&) = delete;

    virtual bool loadString(int32_t id, std::string& text);
    virtual bool loadIndexedString(int32_t id, int32_t index, std::string& text);

    std::string getName() const;

private:
    mutable CThreadSafetyEx lock_;
    std::string name_;
};

}  // namespace i18n
