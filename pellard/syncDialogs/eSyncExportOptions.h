#pragma once
// The export options of one e-sync service, kept in the user's
// configuration in the service's own section ("ESyncService: " + name).

#include <cstdint>
#include <string>

namespace config {
class Store;
}
namespace esync {
class ESyncService;
}

struct ESyncExportOptions {
    std::string channelFilterName;  // as the filter's name formats in mode 0; empty: none
    bool allFeedsSelected = false;
    int32_t feedItemsMode = -1;          // 0 none, 1 read, 2 unread, 3 both; -1 not chosen yet
    int32_t feedItemsInterval = 604800;  // seconds; -1 with mode 0

    void load(config::Store& store, const esync::ESyncService& service);
    void save(config::Store& store, const esync::ESyncService& service) const;
    std::string logLines() const;
};
