/*
 * Implements what the channel events do once raised: naming their kind, calling the matching
 * listener handler, building the log line and filling a channel hook request. writeParameters()
 * opens one locked section and hands it to the virtual writeHookParameters(), so a class only has
 * to add its keys. dispatch() passes the event to the listener as its concrete type. Small helpers
 * share the text and key layouts, so events with the same payload keep the same format. Cloned
 * events get their own items through the EventItems copy constructor.
 */
#include "channels/channelEvents.h"

#include "archive/item.h"
#include "channels/channel.h"
#include "channels/channelHook.h"
#include "config/store.h"

#include <ostream>
#include <sstream>

namespace channels {

// ---- Event

void Event::writeParameters(config::Store& store, const std::string& sectionName) const {
    // The section lives until this function returns, so both the keys an override sets and the
    // items it saves through section->store() are written while the handle is held.
    config::WriteLockedStoreSection section(store, sectionName);
    writeHookParameters(section);
}

// The default for kinds that have nothing to tell a hook, such as ChannelLoadedEvent: the event
// adds no keys.
void Event::writeHookParameters(config::WriteLockedStoreSection&) const {}

// Runs the virtual describe() into a string, so the text is the same one a stream would get.
std::string Event::description() const {
    std::ostringstream out;
    describe(out);
    return out.str();
}

// ---- EventItems

EventItems::EventItems(const EventItems& other) : owns_(true) {
    // A copy is deep and owns its items, whether or not the source did. Null entries are copied as
    // null to keep the positions: NewFeedItemEvent reads the front entry, and writeItemSections()
    // numbers items by their place.
    items_.reserve(other.items_.size());
    for (const archive::Item* item : other.items_) items_.push_back(item ? item->clone().release() : nullptr);
}

EventItems::~EventItems() {
    // A borrowed list leaves its items alone, as they belong to the code that raised the event.
    // Only a copy deletes; null entries are harmless to delete.
    if (!owns_) return;
    for (archive::Item* item : items_) delete item;
}

namespace {

// Saves each item in a section of its own, named by prefix and 1-based position. The items go to
// the store behind the handle because each needs its own section, not keys in the event's.
void writeItemSections(config::WriteLockedStoreSection& section, const std::vector<archive::Item*>& items,
                       const std::string& prefix) {
    config::Store& store = *section->store();
    int number = 1;
    for (archive::Item* item : items) {
        // A null item is skipped but still uses up its number: the items A, null, B with the
        // prefix "NewFeedItem-" give "NewFeedItem-1" and "NewFeedItem-3".
        if (item != nullptr) item->saveToStore(store, prefix + std::to_string(number), true);
        ++number;
    }
}

// A channel's event describes itself as "[kind:channel...]"; without a
// channel it says only "[kind:<unknown>]" and the caller stops there.
bool beginChannelDescription(std::ostream& out, const ChannelEvent& event) {
    if (event.getChannel() == nullptr) {
        out << "[" << event.getKind() << ":<unknown>]";
        return false;
    }
    // The bracket stays open here. A caller that gets true has to add its own part and the closing
    // "]"; one that gets false must add nothing, since the text is already closed.
    out << "[" << event.getKind() << ":" << shortChannelName(event.getChannel(), false);
    return true;
}

// Shared by the completed and cleanup events. For a channel shown as News the line reads
// "[kind:News:<url>:{file}]"; the item id is left out.
void describeDownload(std::ostream& out, const ChannelEvent& event, const AutoDownloadInfo& download) {
    if (!beginChannelDescription(out, event)) return;
    out << ":<" << download.url << ">:{" << download.saveFilename.str() << "}]";
}

// Writes the ids separated by commas, with 0 for a null item: items 12, null and 15 give
// "12,0,15". An empty list writes nothing, so the caller's line ends in ":]".
void describeItemIds(std::ostream& out, const std::vector<archive::Item*>& items) {
    bool first = true;
    for (const archive::Item* item : items) {
        if (!first) out << ",";
        first = false;
        out << (item ? item->getItemId() : 0u);
    }
}

}  // namespace

// ---- ChannelEvent

void ChannelEvent::writeChannelConfigFile(config::WriteLockedStoreSection& section) const {
    // Without a channel the key is left out rather than written empty.
    if (channel_ != nullptr) section->setVal("ChannelConfigFile", channel_->getChannelFilename().str());
}

std::string ChannelEvent::nameOrUnknown() const {
    return channel_ != nullptr ? shortChannelName(channel_, false) : std::string("<unknown>");
}

// ---- kinds, dispatch and descriptions

#define RIVNO_KIND_AND_DISPATCH(Class, kind, handler)   \
    const char* Class::getKind() const { return kind; } \
    void Class::dispatch(EventListener& listener) const { listener.handler(*this); }

// Each use defines getKind() and dispatch() for one class. Inside dispatch(), *this has the
// concrete class, so a handler that takes another event type does not compile. A new kind needs a
// line here, the declarations in its class and a handler in EventListener.
RIVNO_KIND_AND_DISPATCH(InfoMsgEvent, "InfoMsg", onInfoMsg)
RIVNO_KIND_AND_DISPATCH(ErrorEvent, "Error", onError)
RIVNO_KIND_AND_DISPATCH(ChannelManagerStartedEvent, "ChannelManagerStarted", onChannelManagerStarted)
RIVNO_KIND_AND_DISPATCH(ChannelManagerIdleEvent, "ChannelManagerIdle", onChannelManagerIdle)
RIVNO_KIND_AND_DISPATCH(ChannelLoadedEvent, "ChannelLoaded", onChannelLoaded)
RIVNO_KIND_AND_DISPATCH(BeginChannelUpdateEvent, "BeginChannelUpdate", onBeginChannelUpdate)
RIVNO_KIND_AND_DISPATCH(EndChannelUpdateEvent, "EndChannelUpdate", onEndChannelUpdate)
RIVNO_KIND_AND_DISPATCH(NewFeedItemEvent, "NewFeedItem", onNewFeedItem)
RIVNO_KIND_AND_DISPATCH(ConsolidatedNewFeedItemsEvent, "ConsolidatedNewFeedItems", onConsolidatedNewFeedItems)
RIVNO_KIND_AND_DISPATCH(RevisedFeedItemsEvent, "RevisedFeedItems", onRevisedFeedItems)
RIVNO_KIND_AND_DISPATCH(ChannelFeedUrlChangedEvent, "ChannelFeedUrlChanged", onChannelFeedUrlChanged)
RIVNO_KIND_AND_DISPATCH(ChannelAutoDownloadCompletedEvent, "ChannelAutoDownloadCompleted",
                        onChannelAutoDownloadCompleted)
RIVNO_KIND_AND_DISPATCH(ChannelAutoDownloadCleanupEvent, "ChannelAutoDownloadCleanup", onChannelAutoDownloadCleanup)
RIVNO_KIND_AND_DISPATCH(EndDownloadOfflineFeedItemEvent, "EndDownloadOfflineFeedItem", onEndDownloadOfflineFeedItem)
// The hook interface knows this kind with "Event" at its end.
RIVNO_KIND_AND_DISPATCH(EndChannelHouseKeepingEvent, "EndChannelHouseKeepingEvent", onEndChannelHouseKeeping)
RIVNO_KIND_AND_DISPATCH(ChannelWarningEvent, "ChannelWarning", onChannelWarning)
RIVNO_KIND_AND_DISPATCH(ChannelErrorEvent, "ChannelError", onChannelError)
RIVNO_KIND_AND_DISPATCH(AppPluginErrorEvent, "AppPluginError", onAppPluginError)
RIVNO_KIND_AND_DISPATCH(ChannelHookLoadedEvent, "ChannelHookLoaded", onChannelHookLoaded)
RIVNO_KIND_AND_DISPATCH(ChannelHookAttachedEvent, "ChannelHookAttached", onChannelHookAttached)
RIVNO_KIND_AND_DISPATCH(ChannelHookDetachedEvent, "ChannelHookDetached", onChannelHookDetached)

#undef RIVNO_KIND_AND_DISPATCH

void ChannelManagerStartedEvent::describe(std::ostream& out) const { out << "[" << getKind() << "]"; }

// Seconds and counters are split by "|", as in "[ChannelManagerIdle:30|...]" after 30 idle
// seconds.
void ChannelManagerIdleEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << idleSeconds_ << "|" << counters_ << "]";
}

void ChannelLoadedEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << shortChannelName(getChannel(), false) << "]";
}
void BeginChannelUpdateEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << shortChannelName(getChannel(), false) << "]";
}
void EndChannelUpdateEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << shortChannelName(getChannel(), false) << "]";
}

// A missing channel ends the line early. A missing item only shows as id 0, as in
// "[NewFeedItem:News:0]".
void NewFeedItemEvent::describe(std::ostream& out) const {
    if (!beginChannelDescription(out, *this)) return;
    const archive::Item* item = getItem();
    out << ":" << (item ? item->getItemId() : 0u) << "]";
}

// Lists all item ids in one line, for example "[ConsolidatedNewFeedItems:News:12,15]".
void ConsolidatedNewFeedItemsEvent::describe(std::ostream& out) const {
    if (!beginChannelDescription(out, *this)) return;
    out << ":";
    describeItemIds(out, getItems());
    out << "]";
}

void RevisedFeedItemsEvent::describe(std::ostream& out) const {
    if (!beginChannelDescription(out, *this)) return;
    out << ":";
    describeItemIds(out, getItems());
    out << "]";
}

// Shows the old URL before the new one, as "<old> => <new>". Whether the change came from an XML
// redirect is not part of the line; a listener asks isXmlRedirect().
void ChannelFeedUrlChangedEvent::describe(std::ostream& out) const {
    if (!beginChannelDescription(out, *this)) return;
    out << ":<" << oldUrl_.toString() << "> => <" << newUrl_.toString() << ">]";
}

void ChannelAutoDownloadCompletedEvent::describe(std::ostream& out) const { describeDownload(out, *this, download_); }

void ChannelAutoDownloadCleanupEvent::describe(std::ostream& out) const { describeDownload(out, *this, download_); }

void EndDownloadOfflineFeedItemEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << nameOrUnknown() << ":" << title_ << "]";
}

void EndChannelHouseKeepingEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << nameOrUnknown() << "]";
}

void ChannelWarningEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << shortChannelName(getChannel(), false) << ":" << getMessage() << "]";
}

// The details are added only if there are some, so an error without them does not end in a stray
// ":". The channel may be null here, hence nameOrUnknown().
void ChannelErrorEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << nameOrUnknown() << ":" << getMessage();
    if (!getAdditionalInfo().empty()) out << ":" << getAdditionalInfo();
    out << "]";
}

// The plug-in pointer decides, not the id: with a null plug-in the line says <unknown> even if an
// id was given. The message is not part of the line.
void AppPluginErrorEvent::describe(std::ostream& out) const {
    if (plugin_ == nullptr) {
        out << "[" << getKind() << ":<unknown>]";
        return;
    }
    out << "[" << getKind() << ":" << pluginId_ << "]";
}

// Common line of the three hook events, which differ only in getKind(). A null hook leaves the
// name empty, so the line ends in ":]".
void ChannelHookEvent::describeHook(std::ostream& out) const {
    out << "[" << getKind() << ":" << shortChannelName(getChannel(), false) << ":"
        << (hook_ ? hook_->getDisplayName(false) : std::string()) << "]";
}
void ChannelHookLoadedEvent::describe(std::ostream& out) const { describeHook(out); }
void ChannelHookAttachedEvent::describe(std::ostream& out) const { describeHook(out); }
void ChannelHookDetachedEvent::describe(std::ostream& out) const { describeHook(out); }

// ---- hook parameters

void BeginChannelUpdateEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setULong("UpdateRequestFlags", flags_);
}

// The hook gets the number of new items, not their ids: the ids 4, 7 and 9 give NNewFeedItems "3".
// Success is written as the text "1" or "0".
void EndChannelUpdateEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setVal("UpdatedOk", updatedOk_ ? "1" : "0");
    section->setULong("UpdateRequestFlags", flags_);
    section->setVal("NNewFeedItems", std::to_string(newItemIds_.size()));
}

// The single item goes to the section "NewFeedItem", without a number. The numbered names belong
// to the consolidated event.
void NewFeedItemEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setInt("ConsolidationIndex", consolidationIndex_);
    section->setULong("UpdateRequestFlags", flags_);
    // A null item writes no section at all; the keys set above still stand.
    if (archive::Item* item = getItem()) item->saveToStore(*section->store(), "NewFeedItem", true);
}

void ConsolidatedNewFeedItemsEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setULong("UpdateRequestFlags", flags_);
    writeItemSections(section, getItems(), "NewFeedItem-");
}

// Uses the same numbering as new items but another prefix, so a hook can tell revised items by the
// section name. This event has no update flags to write.
void RevisedFeedItemsEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    writeItemSections(section, getItems(), "RevisedFeedItem-");
}

void ChannelAutoDownloadCompletedEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setVal("Url", download_.url);
    section->setVal("SaveFilename", download_.saveFilename.str());
    section->setULong("ItemId", download_.itemId);
}

// Writes the same keys as the completed event except ItemId. Neither of the two writes parentId.
void ChannelAutoDownloadCleanupEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
    section->setVal("Url", download_.url);
    section->setVal("SaveFilename", download_.saveFilename.str());
}

// Only the key of the message differs between a warning and an error. AdditionalInfo is written
// even when it is empty, unlike in the error's log line.
void ChannelMessageEvent::writeMessageParameters(config::WriteLockedStoreSection& section,
                                                 const char* messageKey) const {
    writeChannelConfigFile(section);
    section->setVal(messageKey, message_);
    section->setVal("AdditionalInfo", additionalInfo_);
}

void ChannelWarningEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeMessageParameters(section, "WarningMsg");
}

void ChannelErrorEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeMessageParameters(section, "ErrorMsg");
}

// The loaded, attached and detached events inherit this, so a request made from them holds only
// the channel's file, not the hook's name.
void ChannelHookEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    writeChannelConfigFile(section);
}

}  // namespace channels
