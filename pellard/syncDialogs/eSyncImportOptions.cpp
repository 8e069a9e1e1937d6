/*
 * Reads and writes the import choices of one e-sync service in a configuration store, and lists
 * them as text for a log. Loading and saving take the section from the service's log prefix and
 * use the same six keys, so what is saved for a service is what the next load for it finds. Each
 * read brings a default, so a section without entries still gives a complete set of options.
 */
#include "pellard/syncDialogs/eSyncImportOptions.h"

#include "config/store.h"
#include "esync/esyncManager.h"

void ESyncImportOptions::load(config::Store& store, const esync::ESyncService& service) {
    const std::string section = service.getLogPrefix();
    feedItemsMode = store.getInt(section, "_Import:ESyncFeedItemsMode", -1);
    // With no window stored, the default comes from the service's own configuration rather than
    // from the member's initial value, so two services can start with different windows.
    feedItemsWindow =
        store.getInt(section, "_Import:ImportFeedItemsWindow", service.getConfig().defaultImportFeedItemsWindow);
    autoStartImport = store.getBool(section, "_Import:AutoStartImport", false);
    allFeedsSelected = store.getBool(section, "_Import:AllFeedsSelected", false);
    baseFolderGuid = store.getString(section, "_Import:BaseFolderGuid", "", false);
    ignoreFolderStructure = store.getBool(section, "_Import:IgnoreFolderStructure", false);
}

void ESyncImportOptions::save(config::Store& store, const esync::ESyncService& service) const {
    const std::string section = service.getLogPrefix();
    store.setInt(section, "_Import:ESyncFeedItemsMode", feedItemsMode);
    store.setInt(section, "_Import:ImportFeedItemsWindow", feedItemsWindow);
    store.setBool(section, "_Import:AutoStartImport", autoStartImport);
    store.setBool(section, "_Import:AllFeedsSelected", allFeedsSelected);
    store.setString(section, "_Import:BaseFolderGuid", baseFolderGuid);
    store.setBool(section, "_Import:IgnoreFolderStructure", ignoreFolderStructure);
}

std::string ESyncImportOptions::logLines() const {
    return "- ESyncFeedItemsMode = " + std::to_string(feedItemsMode) +
           "\n- AutoStartImport = " + (autoStartImport ? "1" : "0") +
           "\n- AllFeedsSelected = " + (allFeedsSelected ? "1" : "0") + "\n- BaseFolderGuid = " + baseFolderGuid +
           "\n- IgnoreFolderStructure = " + (ignoreFolderStructure ? "1" : "0") + "\n";
}
