#pragma once
// A channel's summary page: the channel's display values, the header of
// its last feed, its update information and the chosen feed items rendered
// through the channel's summary template. Whatever a feed supplies reaches
// the page through the template's encoding or, with safe feed content on
// (the default), through the safe HTML stripper; the item content filters
// run before the stripper.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rss/feedSummaryGenerator.h"
#include "shared/channelDesktopSettings.h"
#include "tools/textVal.h"

namespace archive {
class Item;
}
namespace tools {
class FileCache;
}

namespace channels {

class Channel;
struct AsyncItemContentJob;

struct ChannelSummaryRequest {
    const std::vector<archive::Item*>* items = nullptr;  // may be null: no items
    uint32_t displayFlags = 0xFFFF;
    int32_t totalCount = 0;  // 0: the number of items
    // The description format and excerpt word limits.
    int32_t descriptionFormat = 0;
    int32_t excerptMinWords = 100;
    int32_t excerptMaxWords = 150;
    std::map<uint32_t, std::string> itemStates;
    std::map<uint32_t, std::string> itemImageUrls;
    std::string defaultItemImageUrl;
    std::map<uint32_t, std::string> offlineItemUrls;
    std::string offlineItemImageUrl;
    std::string downloadedFileImageUrl;
    rss::ReplacementImageUrls replacementImageUrls;
    // All three or none: with any missing, send-to is switched off.
    const rss::FeedSummaryGenerator::SendToTargets* sendTo = nullptr;
    const rss::FeedSummaryGenerator::SendToTargets* userDefinedSendTo = nullptr;
    const rss::FeedSummaryGenerator::SendToTargets* workpadSendTo = nullptr;
    std::map<std::string, tools::TextVal> extraParams;
    std::map<uint32_t, rss::AsyncItemBody>* asyncItemBodies = nullptr;
    uint32_t maxItemCount = 0;
    // Empty: the channel's template file.
    std::string templateText;
};

// The template files of summary pages, each read once until it changes.
tools::FileCache& getChannelSummaryTemplateCache();
// The home-domain treatment (style attributes and the extra head content
// of the program's own feeds); on at start.
void setExtraHeadContentEnabled(bool on);
bool isExtraHeadContentEnabled();
// The domain whose feeds get that treatment.
inline constexpr const char* kHomeDomain = "rivno.org";

// What a summary page of the channel passes each value through: the safe
// HTML stripper of its settings with references made well-formed, or with
// safe feed content off only the references fixed.
std::unique_ptr<templateProcessor::ValueStripper> createChannelSummaryValueStripper(Channel& channel);

// The page, or the error's message when rendering fails.
std::string generateChannelSummary(Channel& channel, const ChannelSummaryRequest& request);

// As generateChannelSummary, with each item's state class ("new",
// "unread", "read") and state image taken from the channel's desktop
// settings and newItems (null: the channel's own new-item set).
std::string generateChannelSummaryPage(Channel& channel, ChannelSummaryRequest request,
                                       const shared::FeedItemIdSet* newItems = nullptr);

// The content of one deferred item (the asynchronous item content's
// renderer).
std::string generateChannelItemsHtml(const AsyncItemContentJob& job);
// Installs generateChannelItemsHtml as that renderer.
void installChannelItemsRenderer();

}  // namespace channels
