#pragma once
// The import options of one e-sync service, kept in the user's
// configuration in the service's own section ("ESyncService: " + name).

#include <cstdint>
#include <string>

namespace config {
class Store;
}
namespace esync {
class ESyncService;
}

struct ESyncImportOptions {
    // 0 none, 1 read items, 2 unread items, 3 both; -1 not chosen yet.
    int32_t feedItemsMode = -1;
    // Days when positive, minus an item count when negative, 0 no limit.
    int32_t feedItemsWindow = 0;
    bool autoStartImport = false;
    bool allFeedsSelected = false;
    std::string baseFolderGuid;  // empty: not chosen (the root)
    bool ignoreFolderStructure = false;

    void load(config::Store& store, const esync::ESyncService& service);
    void save(config::Store& store, const esync::ESyncService& service) const;
    // The options as the import log lists them, one "- " line each.
    std::string logLines() const;
};
