#pragma once
// The interface through which the metadata info table reaches the store of
// user-defined metadata node names (the per-user archive). The feed layer
// owns the name; it is declared here, at the bottom of the stack, because
// the archive calls it and the feed engine above implements it.

#include <cstdint>
#include <map>
#include <string>

namespace rss {

class ISdkShim {
public:
    // Fills the map with the stored (id, name) pairs.
    virtual void getUserDefinedMetadataNodes(std::map<int32_t, std::string>& nodes) = 0;
    // Replaces the stored pairs with the whole map.
    virtual void saveUserDefinedMetadataNodes(const std::map<int32_t, std::string>& nodes) = 0;

protected:
    ~ISdkShim() = default;
};

// The process-wide implementation; none until the feed engine installs its
// own. Set during start-up (and by tests), before the first table load.
void setSdkShim(ISdkShim* shim);
ISdkShim* getSdkShim();

}  // namespace rss
