/*
 * Copies four display settings between this record and the basic section of the global options,
 * and turns a size choice into a pixel limit for the item pane.
 */
#include "pellard/common/channelWindowDisplayOptions.h"

#include "options/globalOptions.h"

void ChannelWindowDisplayOptions::loadFromGlobalOptions(options::GlobalOptions& options) {
    MaxItemViewSize = options.basic().getMaxItemViewSize();
    AutoHideFeedItems = options.basic().getAutoHideFeedItems();
    ShowBriefChannelSummaryHeaders = options.basic().getShowBriefChannelSummaryHeaders();
    ShowBriefChannelSummaryFeedItems = options.basic().getShowBriefChannelSummaryFeedItems();
}

void ChannelWindowDisplayOptions::saveToGlobalOptions(options::GlobalOptions& options) const {
    options.basic().setMaxItemViewSize(MaxItemViewSize);
    options.basic().setAutoHideFeedItems(AutoHideFeedItems);
    options.basic().setShowBriefChannelSummaryHeaders(ShowBriefChannelSummaryHeaders);
    options.basic().setShowBriefChannelSummaryFeedItems(ShowBriefChannelSummaryFeedItems);
}

int ChannelWindowDisplayOptions::maxItemPaneSize(int32_t maxItemViewSize, int32_t layout, QSize client) {
    // Layouts 1 and 3 measure across. For a client of 900 by 600 and size choice 2, layout 1 gives
    // 900 / 3 = 300 and layout 0 gives 600 / 3 = 200; the integer division rounds down.
    const int extent = layout == 1 || layout == 3 ? client.width() : client.height();
    switch (maxItemViewSize) {
        case 1:
            return extent / 4;
        case 2:
            return extent / 3;
        case 3:
            return extent / 2;
        default:
            return -1;
    }
}
