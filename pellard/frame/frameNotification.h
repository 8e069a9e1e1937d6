#pragma once
// A desktop notification the main frame asks for (an error, a new feed
// item, several new items of one update, or only the new-item sound and
// tray animation of a channel that shows no balloon). The frame makes the
// queue's request of it, or hands it to a sink that a test sets.

#include <cstdint>
#include <string>

namespace channels {
class Channel;
}

struct FrameNotification {
    enum class Kind { error, newFeedItem, consolidatedNewFeedItems, newItemAlert };
    Kind kind = Kind::error;
    std::string title;
    std::string text;
    channels::Channel* channel = nullptr;  // none for most errors
    uint32_t itemId = 0;
    std::string itemUrl;
    int32_t displayTime = -1;
    int32_t consolidationIndex = 0;
    bool userRequested = false;  // update request flag 0x01
    // Errors: the queue writes the notification to the error log.
    bool logOnQueue = false;
};
