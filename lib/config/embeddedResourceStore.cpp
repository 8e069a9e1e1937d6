// The configuration side of the embedded-resource overrides: the override
// store is a configuration store, whose path values may hold folder macros.

#include "config/store.h"
#include "tools/embeddedResource.h"

namespace tools {

namespace {

std::string readOverridePath(config::Store& store, const std::string& overrideName) {
    return store.getPath(kResourceOverrideSection, overrideName, tools::Path()).str();
}

}  // namespace

void setResourceOverrideStore(config::Store* store) { setResourceOverrideSource(store, &readOverridePath); }

}  // namespace tools
