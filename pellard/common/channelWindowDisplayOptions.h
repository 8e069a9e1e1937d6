#pragma once
// The four global options that shape every channel window: the largest
// size of the item pane, whether the item pane hides itself when an item
// is shown, and whether channel summaries use brief headers and brief feed
// items. The display options dialog edits them as one record through
// CChannelWindowDisplayOptionsMiniDlg and saves the options afterwards; the
// channel window and the summary page read the options where they act.

#include <QSize>

#include <cstdint>

namespace options {
class GlobalOptions;
}

struct ChannelWindowDisplayOptions {
    // 0 unlimited, 1 a quarter, 2 a third, 3 half of the window.
    int32_t MaxItemViewSize = 2;
    bool ShowBriefChannelSummaryHeaders = true;
    bool ShowBriefChannelSummaryFeedItems = false;
    bool AutoHideFeedItems = false;

    // From the options, each read under its section's lock.
    void loadFromGlobalOptions(options::GlobalOptions& options);
    // Into the options, each under its section's lock; storing them is the
    // caller's save.
    void saveToGlobalOptions(options::GlobalOptions& options) const;
    bool operator==(const ChannelWindowDisplayOptions&) const = default;

    // The largest item pane for a MaxItemViewSize value, in a window whose
    // client area has the size given: a share of its width for the layouts
    // with the list beside the summary (1, 3), of its height otherwise;
    // -1 for no limit (0 and any value outside 1 to 3).
    static int maxItemPaneSize(int32_t maxItemViewSize, int32_t layout, QSize client);
};
