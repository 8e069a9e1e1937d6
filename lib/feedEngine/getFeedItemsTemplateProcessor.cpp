/*
 * Fills the templates of the feed item calls from tables that tie parameter and block names to
 * small functions reading the processor's current state. For the full answer, the constructor
 * works out the viewing states once, and loadItem then swaps in the item, its channel and their
 * cursors at each step of the FeedItems block. The item and channel parameters therefore have a
 * value only after a step has loaded something, and nested blocks run over the metadata of the
 * item loaded last. The status answer reads no archive: its lines are added first and the same
 * block name then walks them.
 */
#include "feedEngine/getFeedItemsTemplateProcessor.h"

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "archive/metadataCursor.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelState.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// The unchecked cast holds because the item tables are handed over by
// GetFeedItemsTemplateProcessor itself; using them with another processor type would break it.
GetFeedItemsTemplateProcessor& itemsOf(TemplateProcessor& p) { return static_cast<GetFeedItemsTemplateProcessor&>(p); }

// Once an item is loaded and the parameter has at least one word, this counts as answered whatever
// the archive call found. channelMetadata below passes the archive's own answer on instead.
bool itemMetadata(GetFeedItemsTemplateProcessor& self, const ParamArgs& args, TextVal& value) {
    if (!self.item || !self.itemCursor || args.words.empty()) return false;
    archive::ExcerptSettings settings;
    archive::getItemTemplateParam(&settings, *self.item, *self.itemCursor, args, value);
    return true;
}

bool channelMetadata(GetFeedItemsTemplateProcessor& self, const ParamArgs& args, TextVal& value) {
    // A channel without stored feed info has no channelCursor, so its metadata parameters stay
    // unanswered while the item's still work.
    if (!self.item || !self.channel || !self.channelCursor || args.words.empty()) return false;
    const archive::ChannelDisplayInfo info = self.channel->getConfig().getPreferredDisplayInfo().toArchive();
    return archive::getChannelMetadataTemplateParam(args, &info, value, *self.channelCursor);
}

const templateProcessor::BuiltinParam kItemParams[] = {
    {"ITEM-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         auto& self = itemsOf(p);
         if (!self.item) return false;
         v = HttpApiTemplateProcessor::text(std::to_string(self.item->getItemId()));
         return true;
     }},
    {"ITEM-STATE",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         auto& self = itemsOf(p);
         if (!self.item) return false;
         const auto it = self.states_.find(self.item->getItemId());
         // An id the constructor could not give a state is answered with an empty text, not
         // reported as an unknown parameter.
         v = HttpApiTemplateProcessor::text(it == self.states_.end() ? std::string() : it->second);
         return true;
     }},
    {"ITEM-METADATA",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) { return itemMetadata(itemsOf(p), args, v); }},
    {"ITEM-METADATA-TYPE",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         // The value is fetched into a local just for its type; the text that goes out is the
         // formatted type.
         TextVal value;
         if (!itemMetadata(itemsOf(p), args, value)) return false;
         v = HttpApiTemplateProcessor::text(HttpApiTemplateProcessor::formatTextType(value.type(), args));
         return true;
     }},
    {"CHANNEL-METADATA",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) { return channelMetadata(itemsOf(p), args, v); }},
    {"CHANNEL-METADATA-TYPE",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         TextVal value;
         if (!channelMetadata(itemsOf(p), args, value)) return false;
         v = HttpApiTemplateProcessor::text(HttpApiTemplateProcessor::formatTextType(value.type(), args));
         return true;
     }},
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kItemBlocks[] = {
    {"FeedItems", [](TemplateProcessor& p, int k) { return itemsOf(p).loadItem(k); }},
    {nullptr, nullptr},
};

OpenFeedItemsTemplateProcessor& statusOf(TemplateProcessor& p) {
    return static_cast<OpenFeedItemsTemplateProcessor&>(p);
}

const templateProcessor::BuiltinParam kStatusParams[] = {
    {"ITEM-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         // There is no current line outside the FeedItems block, and the parameter is then
         // unanswered.
         const auto* line = statusOf(p).lines.current();
         if (!line) return false;
         v = HttpApiTemplateProcessor::text(std::to_string(line->id));
         return true;
     }},
    {"ITEM-STATUS",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         const auto* line = statusOf(p).lines.current();
         if (!line) return false;
         v = HttpApiTemplateProcessor::text(line->status);
         return true;
     }},
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kStatusBlocks[] = {
    {"FeedItems", [](TemplateProcessor& p, int k) { return statusOf(p).lines.next(k); }},
    {nullptr, nullptr},
};

}  // namespace

GetFeedItemsTemplateProcessor::GetFeedItemsTemplateProcessor(const std::vector<uint32_t>& itemIds,
                                                             archive::DatabaseConn& conn)
    : HttpApiTemplateProcessor(kItemBlocks, 0, kItemParams), ids(itemIds), archive(conn) {
    std::map<uint32_t, uint32_t> parents;
    archive.getParentIdForItems(ids, parents);
    channels::ChannelManager* manager = FeedEngine::instance().getChannelManager();
    // Without a channel manager states_ stays empty, and ITEM-STATE later gives empty text.
    if (!manager) return;
    for (uint32_t id : ids) {
        const auto parent = parents.find(id);
        // An id without a parent or a channel is passed over quietly here; it becomes an error
        // when loadItem reaches it.
        if (parent == parents.end()) continue;
        channels::Channel* c = manager->findChannelByLocalChannelId(parent->second);
        if (!c) continue;
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*c);
        // The new mark is asked first, so it wins over the viewed mark.
        if (desktop.isNewFeedItem(id))
            states_[id] = "new";
        else
            states_[id] = desktop.isViewedFeedItem(id) ? "read" : "unread";
    }
}

GetFeedItemsTemplateProcessor::~GetFeedItemsTemplateProcessor() = default;

bool GetFeedItemsTemplateProcessor::loadItem(int index) {
    // The index counts from 1: with three ids, 1 reads ids[0], 3 reads ids[2], and 4 ends the
    // block, leaving the third item loaded.
    if (index < 1 || static_cast<size_t>(index) > ids.size()) return false;
    // The cursors go before the metadata they point into. Clearing everything up front also means
    // that an exception below leaves no part of the previous item behind.
    channelCursor.reset();
    channelMetadata.reset();
    itemCursor.reset();
    item.reset();
    channel = nullptr;
    const uint32_t id = ids[static_cast<size_t>(index) - 1];
    std::unique_ptr<archive::Item> loaded = archive.loadItem(id, false);
    uint32_t parent = 0;
    if (!loaded || !archive.getParentIdForItem(id, parent)) throw Exception(istring(12750).format(id));
    channels::ChannelManager* manager = FeedEngine::instance().getChannelManager();
    channels::Channel* c = manager ? manager->findChannelByLocalChannelId(parent) : nullptr;
    if (!c) throw Exception(istring(12755).format(parent));
    // The members are filled only after both lookups have succeeded. The cursor must be made from
    // item, which from here on owns the metadata.
    item = std::move(loaded);
    itemCursor = std::make_unique<archive::MetadataCursor>(nullptr, &item->getMetadata());
    channel = c;
    channelMetadata = c->getState().getLastFeedInfo();
    if (channelMetadata) channelCursor = std::make_unique<archive::MetadataCursor>(nullptr, channelMetadata.get());
    return true;
}

bool GetFeedItemsTemplateProcessor::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    // The processor's own block comes first, then the item's metadata, then the channel's; a name
    // found earlier hides the same name further on.
    if (templateProcessor::callRepeatBlockHandler(kItemBlocks, blockName, *this, index, answer)) return answer;
    if (itemCursor && itemCursor->find(blockName)) return itemCursor->selectIndex(blockName, index);
    constexpr std::string_view prefix = "channel/";
    // For example "Channel/image" selects the path "image" in the channel's metadata. The bare
    // prefix does not match, since a path must follow it.
    if (blockName.size() > prefix.size() && equalsNoCase(blockName.substr(0, prefix.size()), prefix)) {
        const std::string_view path = blockName.substr(prefix.size());
        if (channelCursor && channelCursor->find(path)) return channelCursor->selectIndex(path, index);
    }
    return false;
}

OpenFeedItemsTemplateProcessor::OpenFeedItemsTemplateProcessor()
    : HttpApiTemplateProcessor(kStatusBlocks, 0, kStatusParams) {}
OpenFeedItemsTemplateProcessor::~OpenFeedItemsTemplateProcessor() = default;

void OpenFeedItemsTemplateProcessor::addItemStatus(uint32_t itemId, const std::string& status) {
    // Lines keep the order of the calls, and an id added twice gets two lines.
    lines.items().push_back({itemId, status});
}

}  // namespace feedEngine::internal
