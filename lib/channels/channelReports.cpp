/*
 * Generates channel reports by feeding channels, feed items or a workpad to a template processor,
 * and runs the reports that are due. generateChannelReport picks a generator by data source; the
 * generator first collects its data, then starts the template run. During that run the repeat
 * block handlers move the current channel, item or custom field, and the parameter handlers read
 * what those point to, so many parameters answer false outside their block. The managers,
 * callbacks and images come from one shared context, which must be set before a report runs.
 * runScheduledChannelReports adds the due check, delivery and error reporting around this.
 */
#include "channels/channelReports.h"

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

#include "archive/databaseConn.h"
#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "archive/link.h"
#include "archive/metadataCursor.h"
#include "archive/metadataNode.h"
#include "archive2/archiveDb.h"
#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "misc/stringHelpers.h"
#include "net/progress.h"
#include "net/url.h"
#include "platform/event.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "shared/exception.h"
#include "shared/istring.h"
#include "shared/workpadOptions.h"
#include "tools/scheduledRunTime.h"
#include "tools/shortenText.h"
#include "tools/stat.h"
#include "xlog/messageLog.h"

namespace shared {
// Defined elsewhere; generateChannelReport uses these for its timer and to decide whether to log
// the start of a run.
extern MessageGroup operationsGroup;
namespace internal {
extern MessageGroup generateChannelReportStatsGroup;
tools::ElapsedTimeStat& channelReportsStat();
tools::StatGroup& channelReportStats();
}  // namespace internal
}  // namespace shared

namespace channels {

using shared::internal::istring;
using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;

namespace {

// Guards the copying of the context in and out, not the objects it points to; those have locks of
// their own, taken where they are used.
std::mutex contextLock;
// Hands out the bare reference, so the caller must hold contextLock for as long as it uses it.
ChannelReportContext& contextRef() {
    static ChannelReportContext context;
    return context;
}

// The size check comes first, so a text shorter than the prefix is simply no match: "item-id"
// starts with "ITEM-", "ITE" does not.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           misc::compareNoCaseStr(std::string(text.substr(0, prefix.size())), std::string(prefix)) == 0;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return misc::compareNoCaseStr(std::string(a), std::string(b)) == 0;
}

std::string plainDisplayName(const Channel& channel) { return channel.getDisplayName(1, false, -1).asText(); }

std::string fileUrl(const std::string& path) {
    std::string url = path;
    for (char& c : url)
        if (c == '\\') c = '/';
    return "file:///" + (url.empty() || url[0] != '/' ? url : url.substr(1));
}

// A copy of the channel's last feed metadata with its feed URL added.
std::unique_ptr<archive::MetadataGroup> channelMetadataCopy(Channel& channel) {
    // May be null, so callers test the result before they build a cursor on it.
    std::unique_ptr<archive::MetadataGroup> copy = channel.getState().getLastFeedInfo();
    if (copy && channel.hasFeedUrl()) archive::addMetadataTextValue(channel.getFeedUrl().toString(), *copy);
    return copy;
}

archive::ChannelDisplayInfo preferredInfo(const Channel& channel) {
    return channel.getConfig().getPreferredDisplayInfo().toArchive();
}

// Travels through the archive as a plain void pointer and comes back in reportItemFilter. It owns
// nothing. The counter points at the generator's itemCounter_, which lets one count run on over
// several channels.
struct ItemFilterContext {
    const shared::ChannelReportConfig* report;
    shared::ChannelDesktopSettings* desktop;
    int32_t* counter;
};

}  // namespace

void setChannelReportContext(const ChannelReportContext& context) {
    std::lock_guard<std::mutex> guard(contextLock);
    contextRef() = context;
}

// Returns a copy, so a caller works with one consistent set of values even if another thread sets
// a new context meanwhile.
ChannelReportContext getChannelReportContext() {
    std::lock_guard<std::mutex> guard(contextLock);
    return contextRef();
}

// The archive's filter over one channel's items.
int32_t reportItemFilter(archive::DatabaseConn* archive, int32_t, uint32_t itemId, const std::string&,
                         const std::string&, const std::string&, void* context) {
    // The pointer must come from an ItemFilterContext, as loadFeedItems passes it; nothing here
    // can check that.
    ItemFilterContext& c = *static_cast<ItemFilterContext*>(context);
    // Counts each item the archive offers, before the choice below is made.
    ++*c.counter;
    const int32_t max = c.report->getMaxFeedItemsToInclude();
    // A maximum of zero or less means no limit. With a maximum of 10, items 1 to 10 go on to the
    // choice below and the 11th stops the load.
    if (max > 0 && *c.counter > max) return archive::kFeedItemStop;
    // Null when the archive is of another class; the desktop settings then get a null archive for
    // the viewed check.
    auto* perUser = dynamic_cast<archive2::ArchiveDb*>(archive);
    // Control 0 takes everything, 1 takes items that are new and not yet viewed, and 2 takes
    // whatever is not viewed, new or not. An unknown value takes nothing.
    switch (c.report->getFeedItemControl()) {
        case 0:
            return archive::kFeedItemTake;
        case 1:
            return c.desktop->isNewFeedItem(itemId) && !c.desktop->isViewedFeedItem(itemId, perUser)
                       ? archive::kFeedItemTake
                       : archive::kFeedItemSkip;
        case 2:
            return c.desktop->isViewedFeedItem(itemId, perUser) ? archive::kFeedItemSkip : archive::kFeedItemTake;
        default:
            return archive::kFeedItemSkip;
    }
}

// Constructor and destructor are defined here, where the archive headers are included, because
// destroying the unique_ptr members needs their full types.
ReportChannel::ReportChannel() = default;
ReportChannel::~ReportChannel() = default;

// ---- Standard generator

const templateProcessor::RepeatBlock StandardChannelReportGenerator::repeatBlocks_[] = {
    {"Channels", &StandardChannelReportGenerator::channelsBlock},
    {"Channels-IfGroupingItems", &StandardChannelReportGenerator::channelsIfGroupingBlock},
    {"FeedItems", &StandardChannelReportGenerator::feedItemsBlock},
    {nullptr, nullptr},
};

// The handlers are static and cast the processor back to this class, so the table can serve only
// this generator and classes derived from it. The row of null pointers ends it and must stay last.
const templateProcessor::BuiltinParam StandardChannelReportGenerator::params_[] = {
    {"CHANNEL-METADATA", &StandardChannelReportGenerator::channelMetadata},
    {"CHANNEL-METADATA-TYPE", &StandardChannelReportGenerator::channelMetadataType},
    {"ITEM-METADATA", &StandardChannelReportGenerator::itemMetadata},
    {"ITEM-METADATA-TYPE", &StandardChannelReportGenerator::itemMetadataType},
    {"ITEM-METADATA-DUMP", &StandardChannelReportGenerator::itemMetadataDump},
    {"ITEM-ID", &StandardChannelReportGenerator::itemId},
    {"ITEM-IMAGE-URL", &StandardChannelReportGenerator::itemImageUrl},
    {"ITEM-NOTES", &StandardChannelReportGenerator::itemNotes},
    {"ITEM-STATE", &StandardChannelReportGenerator::itemState},
    {nullptr, nullptr},
};

StandardChannelReportGenerator::StandardChannelReportGenerator(shared::ChannelReportConfig& report)
    : ChannelReportGenerator(repeatBlocks_, report, params_) {}

StandardChannelReportGenerator::~StandardChannelReportGenerator() = default;

// Asks the desktop services on each call instead of keeping a pointer. A missing service function
// and a null archive both end in the same exception, so callers can use the reference without a
// check.
archive2::ArchiveDb& StandardChannelReportGenerator::archive() const {
    archive2::ArchiveDb* db = nullptr;
    const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
    if (services.archive) db = services.archive();
    if (db == nullptr) throw RuntimeError("The archive is not open.");
    return *db;
}

// Stops a run by throwing, which unwinds the whole generate call. Without a stop event it does
// nothing. The loading loops call it between channels and between items.
void StandardChannelReportGenerator::checkStop() const {
    if (stopEvent() != nullptr && stopEvent()->isSet()) throw RuntimeError(istring(13826));
}

// Sorts without regard to case, so "apple" comes before "Banana". The callers collect channels in
// containers ordered by pointer, so without this step the order could differ from run to run.
// Channels with equal names have no fixed order between them.
void StandardChannelReportGenerator::orderByDisplayName(std::vector<Channel*>& channels) const {
    // Each name is built once here rather than anew in every comparison.
    std::vector<std::pair<std::string, Channel*>> named;
    for (Channel* channel : channels) named.emplace_back(plainDisplayName(*channel), channel);
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
    channels.clear();
    for (auto& [name, channel] : named) channels.push_back(channel);
}

// Takes over the items and the cache lock and keeps them together in one entry. Entries live on
// the heap, so the raw ReportChannel pointers held in currentChannel_ and sorted_ stay valid while
// the vector grows.
void StandardChannelReportGenerator::appendChannel(Channel& channel, std::unique_ptr<archive::ItemList> items,
                                                   std::unique_ptr<archive::FeedItemCacheLock> cacheLock) {
    auto entry = std::make_unique<ReportChannel>();
    entry->channel = &channel;
    entry->desktop = &getChannelDesktopSettings(channel);
    entry->metadata = channelMetadataCopy(channel);
    // The cursor points into the metadata, so both are kept in the same entry. A channel without
    // feed metadata gets no cursor, and channelMetadata then works with an empty group.
    if (entry->metadata) entry->cursor = std::make_unique<archive::MetadataCursor>(nullptr, entry->metadata.get());
    entry->items = std::move(items);
    entry->cacheLock = std::move(cacheLock);
    channels_.push_back(std::move(entry));
}

// Finds the channels by filter or by folder, orders them by name and loads each one's items
// through reportItemFilter. Returns the number of items loaded, which becomes the progress maximum
// of the template run. An unknown filter or folder ends the report with an exception before an
// item is loaded.
int32_t StandardChannelReportGenerator::loadFeedItems() {
    const ChannelReportContext context = getChannelReportContext();
    if (context.manager == nullptr) throw RuntimeError("The channel manager is not running.");
    std::set<Channel*> found;
    // Source 0 names a channel filter. Among the sources that generateChannelReport sends to this
    // method, the other one is 2, a list of folders.
    if (report().getDataSource() == 0) {
        if (context.channelFilters == nullptr)
            throw shared::Exception(istring(13808).format(report().getChannelFilterName()));
        shared::ChannelFilter filter;
        {
            CThreadSafetyExSharedLock guard(&context.channelFilters->getLock());
            shared::ChannelFilter* listed = context.channelFilters->findFilter(report().getChannelFilterName());
            if (listed == nullptr) throw shared::Exception(istring(13808).format(report().getChannelFilterName()));
            // Copied under the lock, so the matching below works on a private filter and needn't
            // hold the filters' lock.
            filter = *listed;
        }
        findMatchingChannels(filter, *context.manager, found, false, context.channelFolders);
    } else {
        for (const std::string& guid : report().getChannelFolderGuids()) {
            if (context.channelFolders == nullptr) throw shared::Exception(istring(13809).format(guid));
            // Held through the search as well as the lookup, because getChannelsInFolder walks the
            // folder tree from its root.
            CThreadSafetyExSharedLock guard(&context.channelFolders->getLock());
            if (context.channelFolders->findFolder(guid) == nullptr)
                throw shared::Exception(istring(13809).format(guid));
            // The set keeps a channel once, even if it turns up in several of the folders or again
            // through recursion.
            getChannelsInFolder(*context.manager, guid, report().getRecurseIntoChannelFolder(), found,
                                context.channelFolders->getRootFolder());
        }
    }
    std::vector<Channel*> ordered(found.begin(), found.end());
    orderByDisplayName(ordered);
    progressMaximum_ = static_cast<int32_t>(ordered.size());
    // Reset once before the loop and not per channel, so the item limit covers the whole report.
    itemCounter_ = 0;
    int32_t count = 0;
    int32_t done = 0;
    archive2::ArchiveDb& db = archive();
    for (Channel* channel : ordered) {
        checkStop();
        reportProgress(CSimpleProgress(istring(13810).format(plainDisplayName(*channel))));
        // Reports the channels finished so far: with three channels the values are 0, 1 and 2 of
        // 3.
        reportProgress(CRangeProgress(0, progressMaximum_, done++));
        auto items = std::make_unique<archive::ItemList>(true);
        archive::clearFeedItemCacheForParent(channel->getLocalChannelId(), nullptr, true);
        std::unique_ptr<archive::FeedItemCacheLock> lock;
        ItemFilterContext filterContext{&report(), &getChannelDesktopSettings(*channel), &itemCounter_};
        // The load fills both the item list and the cache lock. They are handed to appendChannel
        // together so that the lock is kept as long as the items.
        db.loadFeedItemsForParent(channel->getLocalChannelId(), 0, channel->getSettings().showRevisedItemsSeparately(),
                                  &reportItemFilter, &filterContext, *items, &lock, stopEvent(), true);
        count += static_cast<int32_t>(items->size());
        appendChannel(*channel, std::move(items), std::move(lock));
    }
    return count;
}

// Flattens the items of the loaded channels into one list by date, pairing each item with its
// channel so that channel parameters can still be answered. The pointers refer to entries in
// channels_, which must outlive the list.
std::vector<std::pair<ReportChannel*, archive::Item*>> StandardChannelReportGenerator::sortFeedItems() {
    struct Dated {
        int64_t date;
        ReportChannel* channel;
        archive::Item* item;
    };
    std::vector<Dated> dated;
    for (const auto& entry : channels_) {
        for (archive::Item* item : entry->items->items()) {
            // Starts at 0, so an item for which getDate sets nothing sorts as older than those
            // with a positive date.
            int64_t date = 0;
            item->getDate(date);
            dated.push_back({date, entry.get(), item});
        }
    }
    // Sort order 1 puts the oldest first, other values the newest: dates 100, 300, 200 come out as
    // 100, 200, 300 or as 300, 200, 100. Items with the same date have no fixed order.
    const bool oldestFirst = report().getItemSortOrder() == 1;
    std::sort(dated.begin(), dated.end(),
              [&](const Dated& a, const Dated& b) { return oldestFirst ? a.date < b.date : a.date > b.date; });
    std::vector<std::pair<ReportChannel*, archive::Item*>> out;
    out.reserve(dated.size());
    for (const Dated& d : dated) out.emplace_back(d.channel, d.item);
    return out;
}

void StandardChannelReportGenerator::generate(platform::Event* stopEvent,
                                              shared::ChannelReportProgressCallback callback, void* userData) {
    // Must come before loading, since checkStop and reportProgress rely on the event and callback
    // set here.
    setRunContext(stopEvent, callback, userData);
    // Loads everything before the template runs, because the block handlers read only from
    // channels_ and sorted_. The call is virtual, as is sortFeedItems below, which is how the feed
    // item generator brings in its own selection and order.
    const int32_t count = loadFeedItems();
    if (report().getGroupFeedItemsByChannel()) {
        // Set only when grouping, which lets a template tell the two layouts apart.
        setStringParameter("GROUP-ITEMS-BY-CHANNEL", "true");
    } else {
        sorted_ = std::make_unique<std::vector<std::pair<ReportChannel*, archive::Item*>>>(sortFeedItems());
        sortedPosition_ = 0;
    }
    // While loading, the maximum counted channels; from here on it counts items, and
    // feedItemsBlock moves the position.
    progressMaximum_ = count;
    progressPosition_ = 0;
    reportProgress(CRangeProgress(0, count, 0));
    run(stopEvent, callback, userData);
}

// Answers false for item and channel parameters while no item or channel is current, before the
// base class looks the name up. Other names go straight to the base class.
bool StandardChannelReportGenerator::getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) {
    if (name.size() > 4 && startsWithNoCase(name, "ITEM-") && currentItem_ == nullptr) return false;
    if (name.size() > 7 && startsWithNoCase(name, "CHANNEL-") && currentChannel_ == nullptr) return false;
    return ChannelReportGenerator::getParameter(name, args, value);
}

// Tries the built-in blocks first, then repeating groups in the current item's metadata, then
// those in the channel's. A name found in both item and channel is therefore served by the item as
// long as it has an entry for the index.
bool StandardChannelReportGenerator::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    if (templateProcessor::callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer) && answer)
        return true;
    if (itemCursor_ && itemCursor_->find(blockName) && itemCursor_->selectIndex(blockName, index)) return true;
    if (currentChannel_ && currentChannel_->cursor && currentChannel_->cursor->find(blockName) &&
        currentChannel_->cursor->selectIndex(blockName, index))
        return true;
    return false;
}

// Drops what the block made current, so parameters used after its end answer false instead of
// giving the last item's values. The item cursor goes too, as it points into that item's metadata.
void StandardChannelReportGenerator::endRepeatItem(std::string_view blockName, int) {
    if (equalsNoCase(blockName, "Channels")) {
        currentChannel_ = nullptr;
    } else if (equalsNoCase(blockName, "FeedItems")) {
        currentItem_ = nullptr;
        itemCursor_.reset();
    }
}

bool StandardChannelReportGenerator::channelsBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    // Indexes start at 1: with two channels, 1 and 2 succeed and 3 ends the block.
    if (index < 1 || static_cast<size_t>(index) > g.channels_.size()) return false;
    g.currentChannel_ = g.channels_[static_cast<size_t>(index - 1)].get();
    return true;
}

// With grouping, repeats once per channel. Without it, makes a single pass and sets no channel, so
// a FeedItems block inside runs once over the date-sorted list instead of once for each channel.
bool StandardChannelReportGenerator::channelsIfGroupingBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.report().getGroupFeedItemsByChannel()) return channelsBlock(p, index);
    return index == 1;
}

// Makes the next item current. With grouping, the index picks from the current channel's items;
// without it, the index is ignored and sortedPosition_ walks the sorted list.
bool StandardChannelReportGenerator::feedItemsBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    archive::Item* item = nullptr;
    if (g.report().getGroupFeedItemsByChannel() || !g.sorted_) {
        if (g.currentChannel_ == nullptr || index < 1 || static_cast<size_t>(index) > g.currentChannel_->items->size())
            return false;
        item = g.currentChannel_->items->at(static_cast<size_t>(index - 1));
    } else {
        if (g.sortedPosition_ >= g.sorted_->size()) {
            // Back to the start, so a second FeedItems block in the same template runs over the
            // full list again.
            g.sortedPosition_ = 0;
            return false;
        }
        // The channel changes along with the item, so CHANNEL parameters inside the block describe
        // the channel this item came from.
        g.currentChannel_ = (*g.sorted_)[g.sortedPosition_].first;
        item = (*g.sorted_)[g.sortedPosition_].second;
        ++g.sortedPosition_;
    }
    g.currentItem_ = item;
    g.recordItemToMark(*g.currentChannel_->desktop, item->getItemId());
    // Built anew for each item, because a cursor is tied to one metadata group. nextRepeatItem and
    // itemMetadata share it, so a repeated group and the values read inside it stay in step.
    g.itemCursor_ = std::make_unique<archive::MetadataCursor>(nullptr, &item->getMetadata());
    g.reportProgress(CRangeProgress(0, g.progressMaximum_, ++g.progressPosition_));
    return true;
}

bool StandardChannelReportGenerator::channelMetadata(TemplateProcessor& p, const ParamArgs& args,
                                                     tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.currentChannel_ == nullptr) return false;
    const archive::ChannelDisplayInfo info = preferredInfo(*g.currentChannel_->channel);
    // Preset to empty text, so a lookup that finds nothing gives an empty value and not whatever
    // the caller had in it.
    value = tools::TextVal(std::string(), tools::textValText);
    if (g.currentChannel_->cursor) {
        archive::getChannelMetadataTemplateParam(args, &info, value, *g.currentChannel_->cursor);
    } else {
        // A channel without feed metadata still goes through the same lookup, so its display info
        // can supply values.
        archive::MetadataGroup empty;
        archive::MetadataCursor cursor(nullptr, &empty);
        archive::getChannelMetadataTemplateParam(args, &info, value, cursor);
    }
    return true;
}

bool StandardChannelReportGenerator::channelMetadataType(TemplateProcessor& p, const ParamArgs& args,
                                                         tools::TextVal& value) {
    // Passes on the very handler that CHANNEL-METADATA uses, so the type belongs to the value that
    // parameter would give for the same arguments.
    return p.getValueTypeName(&channelMetadata, args, value);
}

bool StandardChannelReportGenerator::itemMetadata(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    // feedItemsBlock sets item and cursor together and endRepeatItem clears both, so they are
    // either both present or both missing.
    if (g.currentItem_ == nullptr || !g.itemCursor_) return false;
    value = tools::TextVal(std::string(), tools::textValText);
    archive::getItemTemplateParam(&g.descriptionSettings(), *g.currentItem_, *g.itemCursor_, args, value);
    return true;
}

bool StandardChannelReportGenerator::itemMetadataType(TemplateProcessor& p, const ParamArgs& args,
                                                      tools::TextVal& value) {
    return p.getValueTypeName(&itemMetadata, args, value);
}

bool StandardChannelReportGenerator::itemMetadataDump(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr) return false;
    std::ostringstream out;
    // Writes the item's whole metadata as plain text, which lets a template author see what
    // ITEM-METADATA can draw on.
    g.currentItem_->getMetadata().dump(out, false, "");
    value = tools::TextVal(out.str(), tools::textValText);
    return true;
}

bool StandardChannelReportGenerator::itemId(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr) return false;
    value = tools::TextVal(std::to_string(g.currentItem_->getItemId()), tools::textValText);
    return true;
}

bool StandardChannelReportGenerator::itemImageUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr || g.currentChannel_ == nullptr) return false;
    const ChannelReportContext context = getChannelReportContext();
    const uint32_t id = g.currentItem_->getItemId();
    // Viewed is tested before new, so an item that is both gets the read image. The reference
    // points into the local copy of the context, which lives until the function returns.
    const std::string& image = g.currentChannel_->desktop->isViewedFeedItem(id) ? context.readItemImage
                               : g.currentChannel_->desktop->isNewFeedItem(id)  ? context.newItemImage
                                                                                : context.unreadItemImage;
    value = tools::TextVal(fileUrl(image), tools::textValText);
    return true;
}

bool StandardChannelReportGenerator::itemNotes(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    if (static_cast<StandardChannelReportGenerator&>(p).currentItem_ == nullptr) return false;
    // Archive items carry no notes here: inside an item the value is empty text, outside it the
    // parameter is refused.
    value = tools::TextVal(std::string(), tools::textValText);
    return true;
}

// Gives "new", "read" or "unread" for the current item. The viewed items of a channel are looked
// up when the first state is asked for and kept in its ReportChannel, so later items only search
// the set.
bool StandardChannelReportGenerator::itemState(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<StandardChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr || g.currentChannel_ == nullptr) return false;
    const uint32_t id = g.currentItem_->getItemId();
    ReportChannel& channel = *g.currentChannel_;
    // Null means not asked yet, while an empty set means asked with nothing viewed. The set is
    // created before the query, so a failed query isn't repeated for the channel's other items.
    if (!channel.viewed) {
        // One question for the channel's items instead of one per item.
        channel.viewed = std::make_unique<std::set<uint32_t>>();
        if (channel.items) {
            archive2::ItemIdList ids;
            ids.reserve(channel.items->size());
            for (size_t i = 0; i < channel.items->size(); ++i) ids.push_back(channel.items->at(i)->getItemId());
            try {
                g.archive().checkForViewedItems(ids, *channel.viewed);
            } catch (const std::exception&) {
                // As for a single item: a failing archive counts as unviewed.
                channel.viewed->clear();
            }
        }
    }
    // New is tested first, so the viewed set matters only for items that are no longer new.
    const char* state = channel.desktop->isNewFeedItem(id) ? "new" : channel.viewed->count(id) ? "read" : "unread";
    value = tools::TextVal(state, tools::textValText);
    return true;
}

// ---- Feed item generator

FeedItemsChannelReportGenerator::FeedItemsChannelReportGenerator(shared::ChannelReportConfig& report)
    : StandardChannelReportGenerator(report) {}

// Loads exactly the items whose ids the report lists, without filter or limit. The first loop
// finds the channel of every id, so an unknown item or channel ends the run before an item is
// loaded; the second loads the items channel by channel in name order.
int32_t FeedItemsChannelReportGenerator::loadFeedItems() {
    const ChannelReportContext context = getChannelReportContext();
    if (context.manager == nullptr) throw RuntimeError("The channel manager is not running.");
    archive2::ArchiveDb& db = archive();
    std::map<Channel*, std::vector<uint32_t>> idsByChannel;
    for (uint32_t id : report().getFeedItemIds()) {
        checkStop();
        uint32_t parent = 0;
        if (!db.getParentIdForItem(id, parent)) throw shared::Exception(istring(13812).format(std::to_string(id)));
        Channel* channel = context.manager->findChannelByLocalChannelId(parent);
        if (channel == nullptr) throw shared::Exception(istring(13813).format(std::to_string(parent)));
        // Ids keep the report's order within their channel, and an id listed twice is loaded
        // twice.
        idsByChannel[channel].push_back(id);
    }
    std::vector<Channel*> ordered;
    for (auto& [channel, ids] : idsByChannel) ordered.push_back(channel);
    orderByDisplayName(ordered);
    int32_t count = 0;
    for (Channel* channel : ordered) {
        auto items = std::make_unique<archive::ItemList>(true);
        for (uint32_t id : idsByChannel[channel]) {
            checkStop();
            std::unique_ptr<archive::Item> item = db.loadItem(id, false);
            if (!item) throw shared::Exception(istring(13812).format(std::to_string(id)));
            items->add(std::move(item));
            ++count;
        }
        // No cache lock is needed, as each item was loaded on its own and is owned by the list.
        appendChannel(*channel, std::move(items), nullptr);
    }
    return count;
}

// Keeps the order of the ids in the report instead of sorting by date: ids 30, 10, 20 give the
// items in just that order. An id listed twice yields the same item object twice, because the
// search stops at its first match.
std::vector<std::pair<ReportChannel*, archive::Item*>> FeedItemsChannelReportGenerator::sortFeedItems() {
    std::vector<std::pair<ReportChannel*, archive::Item*>> out;
    for (uint32_t id : report().getFeedItemIds()) {
        bool found = false;
        for (const auto& entry : channels_) {
            for (archive::Item* item : entry->items->items()) {
                if (item->getItemId() != id) continue;
                out.emplace_back(entry.get(), item);
                found = true;
                break;
            }
            // The inner break leaves only the item loop; this one ends the search through the
            // channels.
            if (found) break;
        }
    }
    return out;
}

// ---- Workpad generator

const templateProcessor::RepeatBlock WorkpadChannelReportGenerator::repeatBlocks_[] = {
    {"Channels", &WorkpadChannelReportGenerator::channelsBlock},
    {"Channels-IfGroupingItems", &WorkpadChannelReportGenerator::channelsBlock},
    {"FeedItems", &WorkpadChannelReportGenerator::feedItemsBlock},
    {"CustomFields", &WorkpadChannelReportGenerator::customFieldsBlock},
    {nullptr, nullptr},
};

// Has the item and channel names of the standard table, so one template can serve both kinds of
// report. ITEM-ID and ITEM-STATE give empty text here, and the workpad and custom field names are
// added.
const templateProcessor::BuiltinParam WorkpadChannelReportGenerator::params_[] = {
    {"CHANNEL-METADATA", &WorkpadChannelReportGenerator::channelMetadata},
    {"CHANNEL-METADATA-TYPE", &WorkpadChannelReportGenerator::channelMetadataType},
    {"ITEM-METADATA", &WorkpadChannelReportGenerator::itemMetadata},
    {"ITEM-METADATA-TYPE", &WorkpadChannelReportGenerator::itemMetadataType},
    {"ITEM-METADATA-DUMP", &WorkpadChannelReportGenerator::itemMetadataDump},
    {"WORKPAD-NAME", &WorkpadChannelReportGenerator::workpadName},
    {"WORKPAD-DESCRIPTION", &WorkpadChannelReportGenerator::workpadDescription},
    {"ITEM-ID", &WorkpadChannelReportGenerator::emptyText},
    {"ITEM-IMAGE-URL", &WorkpadChannelReportGenerator::itemImageUrl},
    {"ITEM-NOTES", &WorkpadChannelReportGenerator::itemNotes},
    {"ITEM-STATE", &WorkpadChannelReportGenerator::emptyText},
    {"CUSTOM-FIELD-NAME", &WorkpadChannelReportGenerator::customFieldName},
    {"CUSTOM-FIELD-VALUE", &WorkpadChannelReportGenerator::customFieldValue},
    {nullptr, nullptr},
};

WorkpadChannelReportGenerator::WorkpadChannelReportGenerator(shared::ChannelReportConfig& report)
    : ChannelReportGenerator(repeatBlocks_, report, params_) {}

WorkpadChannelReportGenerator::~WorkpadChannelReportGenerator() = default;

// Looks the workpad up, takes a copy of its items, runs the template over the copy and, if the
// report asks for it, empties the workpad afterwards.
void WorkpadChannelReportGenerator::generate(platform::Event* stopEvent, shared::ChannelReportProgressCallback callback,
                                             void* userData) {
    setRunContext(stopEvent, callback, userData);
    const ChannelReportContext context = getChannelReportContext();
    if (context.workpads != nullptr) {
        CThreadSafetyExSharedLock guard(&context.workpads->getLock());
        workpad_ = context.workpads->findWorkpadByGuid(report().getWorkpadGuid());
    }
    // Covers both a context without workpads and a GUID that no workpad has.
    if (workpad_ == nullptr) throw shared::Exception(istring(13814));
    {
        CThreadSafetyExSharedLock guard(&workpad_->getLock());
        // Copied under the workpad's lock. The run then needs no lock to walk the items, and
        // currentItem_ can point into items_ because the copy doesn't change during the run.
        items_ = workpad_->getItems();
    }
    currentItem_ = nullptr;
    currentCustomField_ = 0;
    run(stopEvent, callback, userData);
    // Reached only when the run has returned normally; an exception on the way leaves the
    // workpad's items in place.
    if (report().getAutoRemoveItemsFromWorkpad()) {
        const std::string guid = workpad_->getGuid();
        workpad_->clearItems();
        // Called before the workpad's lock is taken below, while the save callback runs under that
        // lock so that the list it is given can't change meanwhile.
        if (context.workpadChanged) context.workpadChanged(guid);
        CThreadSafetyExSharedLock guard(&workpad_->getLock());
        if (context.saveWorkpadItems) context.saveWorkpadItems(guid, workpad_->getItems());
    }
}

bool WorkpadChannelReportGenerator::nextRepeatItem(std::string_view blockName, int index) {
    // Stays false unless a handler sets it, so a block name the table doesn't have repeats zero
    // times.
    bool answer = false;
    templateProcessor::callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer);
    return answer;
}

// Gives null without a channel manager or when the item names no channel, so callers must test the
// result.
Channel* WorkpadChannelReportGenerator::channelOf(const archive2::WorkpadItem& item) const {
    const ChannelReportContext context = getChannelReportContext();
    if (context.manager == nullptr || item.getParentChannelGuid().empty()) return nullptr;
    return context.manager->findChannelByGuid(item.getParentChannelGuid());
}

// Finds the archived item behind a workpad item, or null. Results are cached by secondary item id,
// misses included, so several parameters for one item cost one archive lookup. The cache owns the
// item; callers must not delete it.
archive::Item* WorkpadChannelReportGenerator::findArchiveItem(const archive2::WorkpadItem& item) {
    auto cached = archiveItems_.find(item.getSecondaryItemId());
    if (cached != archiveItems_.end()) return cached->second.get();
    Channel* channel = channelOf(item);
    if (channel == nullptr) return nullptr;
    std::unique_ptr<archive::Item> found;
    try {
        const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        archive2::ArchiveDb* db = services.archive ? services.archive() : nullptr;
        if (db != nullptr) {
            archive::ItemIdList ids;
            db->getItemRevisions(channel->getLocalChannelId(), item.getSecondaryItemId(), ids);
            // Takes the first id in the list of revisions; an empty list leaves the result null.
            if (!ids.empty()) found = db->loadItem(ids.front(), false);
        }
    } catch (const std::exception&) {
        // An archive failure counts as not found, so the report goes on with empty values for this
        // item.
        found.reset();
    }
    // The raw pointer is taken before the move, since found is null afterwards.
    archive::Item* result = found.get();
    archiveItems_[item.getSecondaryItemId()] = std::move(found);
    return result;
}

// Builds the channel's metadata copy and cursor on first use and keeps them for the rest of the
// run. Gives null for a channel without feed metadata, and that answer is kept as well.
archive::MetadataCursor* WorkpadChannelReportGenerator::channelCursor(Channel& channel) {
    auto found = channelMetadata_.find(&channel);
    if (found == channelMetadata_.end()) {
        ChannelMetadata entry;
        entry.metadata = channelMetadataCopy(channel);
        if (entry.metadata) entry.cursor = std::make_unique<archive::MetadataCursor>(nullptr, entry.metadata.get());
        // Moving the entry into the map leaves the cursor valid: the metadata it points to is on
        // the heap and only its owner changes.
        found = channelMetadata_.emplace(&channel, std::move(entry)).first;
    }
    return found->second.cursor.get();
}

bool WorkpadChannelReportGenerator::channelsBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    // A workpad counts as one channel, so the block makes a single pass however many channels its
    // items come from.
    if (index != 1) return false;
    g.reportProgress(CSimpleProgress(istring(13811)));
    return true;
}

bool WorkpadChannelReportGenerator::feedItemsBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    // Clears the custom field left from the previous item, so one used before a CustomFields block
    // is refused.
    g.currentCustomField_ = 0;
    if (index < 1 || static_cast<size_t>(index) > g.items_.size()) {
        g.currentItem_ = nullptr;
        return false;
    }
    g.currentItem_ = &g.items_[static_cast<size_t>(index - 1)];
    // An item is recorded for marking only if both its channel and its archived copy are found;
    // others still appear in the report.
    if (Channel* channel = g.channelOf(*g.currentItem_))
        if (archive::Item* item = g.findArchiveItem(*g.currentItem_))
            g.recordItemToMark(getChannelDesktopSettings(*channel), item->getItemId());
    // The index starts at 1, so four items report 1 to 4 of 4.
    g.reportProgress(CRangeProgress(0, static_cast<int32_t>(g.items_.size()), index));
    return true;
}

bool WorkpadChannelReportGenerator::customFieldsBlock(TemplateProcessor& p, int index) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.workpad_ == nullptr) return false;
    CThreadSafetyExSharedLock guard(&g.workpad_->getLock());
    if (index < 1 || static_cast<size_t>(index) > g.workpad_->getList().size()) return false;
    // Kept as the 1-based index, which leaves 0 free to mean that no field is current.
    g.currentCustomField_ = index;
    return true;
}

// The answer depends on the innermost open block. In a channel block it is the workpad's name,
// whatever the arguments; in FeedItems it comes from the current item's own channel. In other
// blocks, CustomFields among them, the parameter is refused.
bool WorkpadChannelReportGenerator::channelMetadata(TemplateProcessor& p, const ParamArgs& args,
                                                    tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    const auto& stack = g.repeatBlockStack();
    if (stack.empty()) return false;
    if (equalsNoCase(stack.back(), "Channels") || equalsNoCase(stack.back(), "Channels-IfGroupingItems")) {
        value = tools::TextVal(g.workpad_ ? g.workpad_->getName(0, false, -1) : std::string(), tools::textValText);
        return true;
    }
    if (!equalsNoCase(stack.back(), "FeedItems")) return false;
    value = tools::TextVal(std::string(), tools::textValText);
    // From here on a missing item, channel or cursor gives empty text and true, so an item that
    // can't be traced to a channel doesn't make the parameter fail.
    if (g.currentItem_ == nullptr) return true;
    Channel* channel = g.channelOf(*g.currentItem_);
    if (channel == nullptr) return true;
    archive::MetadataCursor* cursor = g.channelCursor(*channel);
    if (cursor == nullptr) return true;
    const archive::ChannelDisplayInfo info = preferredInfo(*channel);
    archive::getChannelMetadataTemplateParam(args, &info, value, *cursor);
    return true;
}

bool WorkpadChannelReportGenerator::channelMetadataType(TemplateProcessor& p, const ParamArgs& args,
                                                        tools::TextVal& value) {
    return p.getValueTypeName(&channelMetadata, args, value);
}

// Answers name, url and description from the workpad item itself and leaves other words to the
// archived item. The first bare word selects the field; without one the parameter is refused.
bool WorkpadChannelReportGenerator::itemMetadata(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr || args.bareWords.empty()) return false;
    const archive2::WorkpadItem& item = *g.currentItem_;
    const std::string_view word = args.bareWords.front();
    const bool bang = equalsNoCase(word, "name!");
    // Both words prefer the title and fall back to the URL. They differ when both are empty:
    // "name" gives the empty URL, while "name!" goes on to the archived item below.
    if (equalsNoCase(word, "name") || bang) {
        if (!item.getTitle().text().empty()) {
            value = item.getTitle();
            return true;
        }
        if (!bang || !item.getUrl().empty()) {
            value = tools::TextVal(item.getUrl(), tools::textValHtml);
            return true;
        }
    } else if (equalsNoCase(word, "url")) {
        value = tools::TextVal(item.getUrl(), tools::textValHtml);
        return true;
    } else if (equalsNoCase(word, "description")) {
        // Starts from the report's setting. A format argument replaces it, but an unknown format
        // name leaves it as it is.
        int32_t format = g.descriptionSettings().defaultFormat;
        std::string_view name;
        if (args.getValue("format", &name)) {
            if (equalsNoCase(name, "full"))
                format = archive::kDescriptionFull;
            else if (equalsNoCase(name, "excerpt"))
                format = archive::kDescriptionExcerpt;
            else if (equalsNoCase(name, "plain"))
                format = 2;
            else if (equalsNoCase(name, "none"))
                format = 3;
        }
        if (format == archive::kDescriptionExcerpt) {
            // The word limits also come from the settings unless given as arguments. An argument
            // that isn't a number counts as 0, because that is what atoi returns.
            int32_t minWords = g.descriptionSettings().minWords;
            int32_t maxWords = g.descriptionSettings().maxWords;
            std::string number;
            if (args.getValue("minExcerptWords", number)) minWords = std::atoi(number.c_str());
            if (args.getValue("maxExcerptWords", number)) maxWords = std::atoi(number.c_str());
            value = tools::TextVal(tools::truncateText(item.getDescription().asText(), minWords, maxWords),
                                   tools::textValText);
        } else if (format == archive::kDescriptionFull || format == 2) {
            value = item.getDescription();
        } else {
            value = tools::TextVal(std::string(), tools::textValText);
        }
        return true;
    }
    // Reached for words not handled above and for "name!" without title and URL. The value stays
    // empty when no archived item is found.
    value = tools::TextVal(std::string(), tools::textValText);
    if (archive::Item* archived = g.findArchiveItem(item)) {
        archive::MetadataCursor cursor(nullptr, &archived->getMetadata());
        archive::getItemTemplateParam(&g.descriptionSettings(), *archived, cursor, args, value);
    }
    return true;
}

bool WorkpadChannelReportGenerator::itemMetadataType(TemplateProcessor& p, const ParamArgs& args,
                                                     tools::TextVal& value) {
    return p.getValueTypeName(&itemMetadata, args, value);
}

bool WorkpadChannelReportGenerator::itemMetadataDump(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr) return false;
    std::ostringstream out;
    // Without an archived item the dump is empty text, not a refusal.
    if (archive::Item* archived = g.findArchiveItem(*g.currentItem_)) archived->getMetadata().dump(out, false, "");
    value = tools::TextVal(out.str(), tools::textValText);
    return true;
}

bool WorkpadChannelReportGenerator::workpadName(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    // workpad_ is set before the run starts, so the name can be used anywhere in the template,
    // outside item blocks too.
    if (g.workpad_ == nullptr) return false;
    value = tools::TextVal(g.workpad_->getName(0, false, -1), tools::textValText);
    return true;
}

bool WorkpadChannelReportGenerator::workpadDescription(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.workpad_ == nullptr) return false;
    value = tools::TextVal(g.workpad_->getDescription(), tools::textValText);
    return true;
}

// Stands in for values a workpad item doesn't have: known but empty inside an item, refused
// outside one.
bool WorkpadChannelReportGenerator::emptyText(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    if (static_cast<WorkpadChannelReportGenerator&>(p).currentItem_ == nullptr) return false;
    value = tools::TextVal(std::string(), tools::textValText);
    return true;
}

bool WorkpadChannelReportGenerator::itemImageUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    if (static_cast<WorkpadChannelReportGenerator&>(p).currentItem_ == nullptr) return false;
    // Workpad items use the unread image whatever their state in the archive.
    value = tools::TextVal(fileUrl(getChannelReportContext().unreadItemImage), tools::textValText);
    return true;
}

bool WorkpadChannelReportGenerator::itemNotes(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.currentItem_ == nullptr) return false;
    value = g.currentItem_->getNotes();
    return true;
}

bool WorkpadChannelReportGenerator::customFieldName(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.workpad_ == nullptr || g.currentCustomField_ == 0) return false;
    CThreadSafetyExSharedLock guard(&g.workpad_->getLock());
    const auto& fields = g.workpad_->getList();
    // Checked again because the lock was released after customFieldsBlock, so the list may have
    // become shorter since.
    if (static_cast<size_t>(g.currentCustomField_) > fields.size()) return false;
    value = tools::TextVal(fields[static_cast<size_t>(g.currentCustomField_ - 1)], tools::textValText);
    return true;
}

// Takes the field's name from the workpad's list and looks it up in the current item. With the
// fields "Rating" and "Owner" and a current index of 2, the value is the item's "Owner" entry.
bool WorkpadChannelReportGenerator::customFieldValue(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    auto& g = static_cast<WorkpadChannelReportGenerator&>(p);
    if (g.workpad_ == nullptr || g.currentItem_ == nullptr || g.currentCustomField_ == 0) return false;
    // Held to the end of the function, since the name used for the search may refer straight into
    // the workpad's list.
    CThreadSafetyExSharedLock guard(&g.workpad_->getLock());
    const auto& fields = g.workpad_->getList();
    if (static_cast<size_t>(g.currentCustomField_) > fields.size()) return false;
    const std::string& name = fields[static_cast<size_t>(g.currentCustomField_ - 1)];
    auto found = g.currentItem_->getCustomFields().find(name);
    // Field definitions carry no default of their own: a missing value is
    // empty.
    value = found != g.currentItem_->getCustomFields().end() ? found->second
                                                             : tools::TextVal(std::string(), tools::textValText);
    return true;
}

// ---- Runs

void generateChannelReport(shared::ChannelReportProgressCallback callback, void* userData,
                           shared::ChannelReportConfig& report, platform::Event* stopEvent) {
    // Runs until the function returns, so it measures loading and template run together and also
    // covers a run that ends in an exception.
    tools::ElapsedTimeStatTimer total(&shared::internal::channelReportsStat(),
                                      &shared::internal::generateChannelReportStatsGroup);
    if (shared::internal::generateChannelReportStatsGroup.enabled() || shared::operationsGroup.enabled())
        XLOG_ALWAYS() << "Generating channel report: " << report.displayName() << std::endl;
    std::unique_ptr<shared::ChannelReportGenerator> generator;
    // Sources 0 and 2 share a generator, which tells filter from folders itself; 1 is a workpad
    // and 999 an explicit list of items. Another value returns without a report, and the last
    // update time stays as it was.
    switch (report.getDataSource()) {
        case 0:
        case 2:
            generator = std::make_unique<StandardChannelReportGenerator>(report);
            break;
        case 1:
            generator = std::make_unique<WorkpadChannelReportGenerator>(report);
            break;
        case 999:
            generator = std::make_unique<FeedItemsChannelReportGenerator>(report);
            break;
        default:
            return;
    }
    const ChannelReportContext context = getChannelReportContext();
    // Must be set before generate. It lets a shutdown of the engine end the run in addition to the
    // caller's own stop event.
    generator->setAbortEvent(context.engineStopEvent);
    generator->generate(stopEvent, callback, userData);
    if (context.reports != nullptr) {
        CThreadSafetyExLock guard(&context.reports->getLock());
        // The caller may have passed a copy, so the time is written to the listed report with the
        // same GUID, and only after a run without an exception. A report removed from the list
        // meanwhile is passed over.
        if (shared::ChannelReportConfig* listed = context.reports->findReportByGuid(report.getGuid()))
            listed->setLastUpdateTime(static_cast<int64_t>(std::time(nullptr)));
    }
}

// A report is due if one of three independent tests holds: its pending time has come, its update
// interval has passed, or a scheduled time lies between its last update and now.
bool isChannelReportDue(const shared::ChannelReportConfig& report, int64_t now) {
    if (report.getPendingRunTime() > 0 && report.getPendingRunTime() <= now) return true;
    const int64_t last = report.getLastUpdateTime();
    const config::KeyValueMap& keys = report.getOtherKeys();
    auto interval = keys.find("AutoUpdateInterval");
    if (interval != keys.end()) {
        const int64_t seconds = std::atoll(interval->second.c_str());
        // With a last update at 1000 and an interval of 600, the report is due from 1600 on but
        // not at 1599. Zero, negative or non-numeric intervals switch this test off.
        if (seconds > 0 && last + seconds <= now) return true;
    }
    auto scheduled = keys.find("ScheduledRunTimes");
    if (scheduled != keys.end() && !scheduled->second.empty()) {
        std::vector<tools::ScheduledRunTime> times;
        tools::parseScheduledRunTimes(scheduled->second, times);
        for (const tools::ScheduledRunTime& time : times) {
            // Searches from the last update and not from now, so a time missed while the program
            // was closed still counts: last 5000, next 6000, now 9000 is due. Several missed times
            // lead to one run, as a successful run moves the last update forward.
            const int64_t next = time.nextRunTime(last + 1);
            if (next > last && next <= now) return true;
        }
    }
    return false;
}

// Collects the due reports under the list's lock, then generates and delivers them one after
// another without it. A failing report is recorded in its outcome and doesn't stop the next one.
std::vector<ScheduledReportOutcome> runScheduledChannelReports(platform::Event* stopEvent, int64_t now) {
    // Zero stands for the current time. The same value then serves the due check, the update times
    // and the error logs of the whole pass.
    if (now == 0) now = static_cast<int64_t>(std::time(nullptr));
    std::vector<ScheduledReportOutcome> outcomes;
    const ChannelReportContext context = getChannelReportContext();
    if (context.reports == nullptr) return outcomes;
    std::vector<shared::ChannelReportConfig> due;
    {
        CThreadSafetyExLock guard(&context.reports->getLock());
        for (shared::ChannelReportConfig& report : context.reports->getReports()) {
            if (!isChannelReportDue(report, now)) continue;
            // Cleared before the report is copied and run, so one request starts one run, and a
            // request made during the run is kept for the next pass.
            report.setPendingRunTime(0);
            XLOG_ALWAYS() << "- Queuing report: " << report.displayName() << std::endl;
            // A copy, because the list may change once its lock is released and generating can
            // take long.
            due.push_back(report);
        }
    }
    for (shared::ChannelReportConfig& report : due) {
        // Tested before each report; those not yet started get no outcome.
        if (stopEvent != nullptr && stopEvent->isSet()) {
            XLOG_ALWAYS() << "- Cancelling auto-generating channel reports - shutting down." << std::endl;
            break;
        }
        ScheduledReportOutcome outcome;
        outcome.reportGuid = report.getGuid();
        XLOG_ALWAYS() << "Auto-generating channel report: " << report.displayName() << std::endl;
        try {
            generateChannelReport(nullptr, nullptr, report, stopEvent);
            // Inside the try block, so a failed delivery counts as a failure of the report even
            // though it was generated.
            if (context.deliver) context.deliver(report);
            // Taken only after generating and delivering are done, so other users of the list
            // aren't held up by either.
            CThreadSafetyExLock guard(&context.reports->getLock());
            // Replaces the time that generateChannelReport has just set, so the next interval
            // counts from the pass's own time and not from the end of the generation. It is
            // skipped when delivery throws, and the earlier time then stands.
            if (shared::ChannelReportConfig* listed = context.reports->findReportByGuid(report.getGuid()))
                listed->setLastUpdateTime(now);
        } catch (const std::exception& e) {
            outcome.error = e.what();
            XLOG_ALWAYS() << "Channel report failed: " << outcome.error << std::endl;
            const std::string title = "Couldn't auto-generate channel report " + report.displayName() + ".";
            if (context.showError) context.showError(title, outcome.error);
            // Every channel the report covers keeps the reason in its error
            // log.
            std::set<Channel*> channels;
            // Has its own try block because finding the channels can fail for the same reason as
            // the report did. The first error must still reach the outcome, and channels found
            // before a second failure are still logged.
            try {
                if (context.manager != nullptr && report.getDataSource() == 0 && context.channelFilters != nullptr) {
                    shared::ChannelFilter filter;
                    bool found = false;
                    {
                        CThreadSafetyExSharedLock guard(&context.channelFilters->getLock());
                        if (shared::ChannelFilter* listed =
                                context.channelFilters->findFilter(report.getChannelFilterName())) {
                            // Copied as in loadFeedItems, so the filters' lock is free again
                            // before the matching starts.
                            filter = *listed;
                            found = true;
                        }
                    }
                    if (found) findMatchingChannels(filter, *context.manager, channels, true, context.channelFolders);
                } else if (context.manager != nullptr && report.getDataSource() == 2 &&
                           context.channelFolders != nullptr) {
                    CThreadSafetyExSharedLock guard(&context.channelFolders->getLock());
                    // An unknown folder is passed over here, where loadFeedItems throws for it:
                    // the error should still reach the channels of the folders that do exist.
                    // Workpad and item list reports log to no channel.
                    for (const std::string& guid : report.getChannelFolderGuids())
                        if (context.channelFolders->findFolder(guid) != nullptr)
                            getChannelsInFolder(*context.manager, guid, report.getRecurseIntoChannelFolder(), channels,
                                                context.channelFolders->getRootFolder());
                }
            } catch (const std::exception&) {
            }
            for (Channel* channel : channels) channel->getState().logError(now, title + " " + outcome.error);
        }
        // Reached after success and failure alike, so every report that was started has one
        // outcome, with the error text filled in only on failure.
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace channels
