/*
 * Moves one service's export choices between memory and the configuration store, in a section
 * named by the service, and formats the same four values for the log.
 */
#include "pellard/syncDialogs/eSyncExportOptions.h"

#include "config/store.h"
#include "esync/esyncManager.h"

// A missing key takes the fallback given here: -1 keeps "not chosen yet" apart from 0, a
// deliberate none, and 604800 seconds is 7 * 86400, one week.
void ESyncExportOptions::load(config::Store& store, const esync::ESyncService& service) {
    const std::string section = service.getLogPrefix();
    channelFilterName = store.getString(section, "_Export:ChannelFilterName", "", false);
    allFeedsSelected = store.getBool(section, "_Export:AllFeedsSelected", false);
    feedItemsMode = store.getInt(section, "_Export:ESyncFeedItemsMode", -1);
    feedItemsInterval = store.getInt(section, "_Export:ESyncFeedItemsInterval", 604800);
}

// Keys must match those in load, or a saved choice is lost at the next start.
void ESyncExportOptions::save(config::Store& store, const esync::ESyncService& service) const {
    const std::string section = service.getLogPrefix();
    store.setString(section, "_Export:ChannelFilterName", channelFilterName);
    store.setBool(section, "_Export:AllFeedsSelected", allFeedsSelected);
    store.setInt(section, "_Export:ESyncFeedItemsMode", feedItemsMode);
    store.setInt(section, "_Export:ESyncFeedItemsInterval", feedItemsInterval);
}

std::string ESyncExportOptions::logLines() const {
    return "- ChannelFilterName = " + channelFilterName + "\n- AllFeedsSelected = " + (allFeedsSelected ? "1" : "0") +
           "\n- ESyncFeedItemsMode = " + std::to_string(feedItemsMode) +
           "\n- ESyncFeedItemsInterval = " + std::to_string(feedItemsInterval) + "\n";
}
