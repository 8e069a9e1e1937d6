/*
 * Declares the event classes and the listener interface that receives them. The raiser builds a
 * concrete event, dispatch() calls the handler of that kind, and the handler reads the getters or
 * takes a clone(). Classes with a common payload share a base: ChannelEvent for a channel,
 * ChannelMessageEvent for message and details, ChannelHookEvent for a hook. Strings, URLs, ids and
 * counters are held by value, and items become a clone's own through EventItems. Pointers to
 * channels, managers, agents, plug-ins and hooks are merely copied, so a clone does not keep those
 * objects alive.
 */
#pragma once
// Channel events: what the channel side tells the rest of the program. An
// event lives on its raiser's stack and reaches every handler by reference;
// a receiver that keeps one keeps a clone. Each event describes itself in
// one log line and writes its own keys into a channel hook request.

#include "channels/activityCounters.h"
#include "net/url.h"
#include "tools/path.h"
#include "widgets/events.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace archive {
// Incomplete in this header, so code that clones or deletes items, such as the EventItems copy
// constructor and destructor, has to stay in the .cpp.
class Item;
}
namespace config {
class Store;
class WriteLockedStoreSection;
}  // namespace config

namespace channels {

class AppPlugin;
class Channel;
class ChannelHook;
class ChannelManager;
class ChannelUpdateAgent;
class EventListener;

// Root of all channel events. TEvent is given the listener type too, which is how dispatch() can
// take an EventListener although that class is only declared at this point.
class Event : public TEvent<Event, EventListener> {
public:
    explicit Event(int64_t time) : TEvent(time) {}
    // The keys go through one write-locked handle, so the whole request
    // costs at most one save of the store.
    virtual void writeParameters(config::Store& store, const std::string& sectionName) const;
    // An override replaces the inherited version completely. A class below ChannelEvent therefore
    // has to call writeChannelConfigFile() itself if the hook is to learn the channel.
    virtual void writeHookParameters(config::WriteLockedStoreSection& section) const;

    std::string description() const;
};

using EventList = std::vector<std::unique_ptr<Event>>;

// The download manager's record of one auto-downloaded enclosure, as the
// channel events copy it.
struct AutoDownloadInfo {
    // Url and file name are written to hooks by both download events; the item id only by the
    // completed one.
    std::string url;
    tools::FilePath saveFilename;
    uint32_t itemId = 0;
    uint32_t parentId = 0;  // the owning channel's local channel id
};

// Items an event only refers to, or (in a clone) owns.
class EventItems {
public:
    EventItems() = default;
    // Takes over the list but only borrows the items: they must outlive the event, and the
    // destructor leaves them alone.
    explicit EventItems(std::vector<archive::Item*> items) : items_(std::move(items)) {}
    // Clones the items and owns the clones. As this constructor is declared by hand, the class has
    // no move constructor, so even std::move() on an EventItems makes a deep copy.
    EventItems(const EventItems& other);
    // Not assignable, which spares the class from releasing owned items on assignment. Events that
    // hold an EventItems cannot be assigned either.
    EventItems& operator=(const EventItems&) = delete;
    ~EventItems();
    const std::vector<archive::Item*>& items() const { return items_; }
    // Tells a raised event (false) from a clone (true).
    bool ownsItems() const { return owns_; }

private:
    std::vector<archive::Item*> items_;
    // Holds for the whole list: either all of the items are owned or none is. It is set only by
    // the copy constructor.
    bool owns_ = false;
};

// Declares what a concrete event has to supply and defines clone() through the copy constructor.
// The argument must be the class it stands in; naming another would clone to the wrong type. A
// class derived from a concrete event needs its own use, or its clones would be cut down to the
// parent. The macro is undefined again after the last event.
#define RIVNO_CHANNEL_EVENT_COMMON(Class)                  \
    const char* getKind() const override;                  \
    void dispatch(EventListener& listener) const override; \
    void describe(std::ostream& out) const override;       \
    std::unique_ptr<Event> clone() const override { return std::make_unique<Class>(*this); }

// Written out by hand instead of with the macro, because the text comes from the inherited
// describe() and is not declared again here.
class InfoMsgEvent : public TMessageEvent<Event> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override;
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
    // The same text as getDetails(), under the name that the channel messages use.
    const std::string& getAdditionalInfo() const { return getDetails(); }
};

// Built like InfoMsgEvent, but a class of its own, so that a listener gets errors in onError() and
// not among the notices.
class ErrorEvent : public TMessageEvent<Event> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override;
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<ErrorEvent>(*this); }
    const std::string& getAdditionalInfo() const { return getDetails(); }
};

class ChannelManagerStartedEvent : public Event {
public:
    explicit ChannelManagerStartedEvent(int64_t time) : Event(time) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelManagerStartedEvent)
};

// The counters are copied into the event and so show the state when it was made, while the manager
// is only pointed to.
class ChannelManagerIdleEvent : public Event {
public:
    ChannelManagerIdleEvent(int64_t time, ChannelManager* manager, uint32_t idleSeconds,
                            const ActivityCounters& counters)
        : Event(time), manager_(manager), idleSeconds_(idleSeconds), counters_(counters) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelManagerIdleEvent)
    ChannelManager* getChannelManager() const { return manager_; }
    uint32_t getIdleSeconds() const { return idleSeconds_; }
    const ActivityCounters& getCounters() const { return counters_; }

private:
    ChannelManager* manager_;
    uint32_t idleSeconds_;
    ActivityCounters counters_;
};

// The base of the events that name a channel.
class ChannelEvent : public Event {
public:
    ChannelEvent(int64_t time, Channel* channel) : Event(time), channel_(channel) {}
    // May be null for some kinds, such as ChannelErrorEvent. The event does not own the channel,
    // so code that keeps a clone has to be sure that the channel still exists before it uses this
    // pointer.
    Channel* getChannel() const { return channel_; }

protected:
    // "ChannelConfigFile" = the channel's file (nothing without a channel).
    void writeChannelConfigFile(config::WriteLockedStoreSection& section) const;
    // The unquoted short name, or "<unknown>" without a channel.
    std::string nameOrUnknown() const;

private:
    Channel* channel_;
};

class ChannelLoadedEvent : public ChannelEvent {
public:
    ChannelLoadedEvent(int64_t time, Channel* channel) : ChannelEvent(time, channel) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelLoadedEvent)
};

// Carries the flags of the update request, which the hook gets as UpdateRequestFlags. The matching
// EndChannelUpdateEvent has a flags field as well.
class BeginChannelUpdateEvent : public ChannelEvent {
public:
    BeginChannelUpdateEvent(int64_t time, Channel* channel, uint32_t flags)
        : ChannelEvent(time, channel), flags_(flags) {}
    RIVNO_CHANNEL_EVENT_COMMON(BeginChannelUpdateEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    uint32_t getUpdateRequestFlags() const { return flags_; }
    // True if at least one bit of the mask is set, not only if all are: with flags 6, the mask 3
    // gives true (bit 2 is shared) and the mask 9 gives false. A mask of 0 gives false.
    bool hasFlag(uint32_t bit) const { return (flags_ & bit) != 0; }

private:
    uint32_t flags_;
};

// Reports how an update ended. It names the new items by id only, so a clone stays cheap and needs
// no items of its own.
class EndChannelUpdateEvent : public ChannelEvent {
public:
    EndChannelUpdateEvent(int64_t time, Channel* channel, bool updatedOk, uint32_t flags, ChannelUpdateAgent* agent,
                          std::set<uint32_t> newItemIds)
        : ChannelEvent(time, channel),
          updatedOk_(updatedOk),
          flags_(flags),
          agent_(agent),
          newItemIds_(std::move(newItemIds)) {}
    RIVNO_CHANNEL_EVENT_COMMON(EndChannelUpdateEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    bool isUpdatedOk() const { return updatedOk_; }
    uint32_t getUpdateRequestFlags() const { return flags_; }
    bool hasFlag(uint32_t bit) const { return (flags_ & bit) != 0; }
    // Only borrowed, and copied as a pointer into clones; a receiver that keeps a clone must not
    // count on the agent still being there.
    ChannelUpdateAgent* getAgent() const { return agent_; }
    const std::set<uint32_t>& getNewItemIds() const { return newItemIds_; }

private:
    bool updatedOk_;
    uint32_t flags_;
    ChannelUpdateAgent* agent_;
    // A set, so an id is held once and its size is the number of different new items, which the
    // hook gets as NNewFeedItems.
    std::set<uint32_t> newItemIds_;
};

class NewFeedItemEvent : public ChannelEvent {
public:
    // Wraps the one item in a list so that EventItems handles borrowing and cloning here too. The
    // list has exactly one entry even if the item is null.
    NewFeedItemEvent(int64_t time, Channel* channel, archive::Item* item, int32_t consolidationIndex, uint32_t flags)
        : ChannelEvent(time, channel),
          item_(std::vector<archive::Item*>{item}),
          consolidationIndex_(consolidationIndex),
          flags_(flags) {}
    RIVNO_CHANNEL_EVENT_COMMON(NewFeedItemEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    // Front is valid because the constructor puts in one entry and the copy keeps it. The result
    // may be null, and the descriptions and hook keys check for that.
    archive::Item* getItem() const { return item_.items().front(); }
    // False in the event as raised, true in a clone. A handler that wants to keep the item without
    // owning a clone of the event has to copy the item itself.
    bool ownsItems() const { return item_.ownsItems(); }
    int32_t getConsolidationIndex() const { return consolidationIndex_; }
    uint32_t getUpdateRequestFlags() const { return flags_; }
    bool hasFlag(uint32_t bit) const { return (flags_ & bit) != 0; }

private:
    EventItems item_;
    int32_t consolidationIndex_;
    uint32_t flags_;
};

// Reports several new items in one event. Hooks receive them as numbered sections, NewFeedItem-1
// and up, in the order of this list.
class ConsolidatedNewFeedItemsEvent : public ChannelEvent {
public:
    // Moves the list of pointers, not the items; the items still belong to the caller and must
    // live until the event has been handled.
    ConsolidatedNewFeedItemsEvent(int64_t time, Channel* channel, std::vector<archive::Item*> items, uint32_t flags)
        : ChannelEvent(time, channel), items_(std::move(items)), flags_(flags) {}
    RIVNO_CHANNEL_EVENT_COMMON(ConsolidatedNewFeedItemsEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    // The reference points into the event and ends with it. Entries may be null, and the code here
    // treats them as gaps.
    const std::vector<archive::Item*>& getItems() const { return items_.items(); }
    bool ownsItems() const { return items_.ownsItems(); }
    uint32_t getUpdateRequestFlags() const { return flags_; }
    bool hasFlag(uint32_t bit) const { return (flags_ & bit) != 0; }

private:
    EventItems items_;
    uint32_t flags_;
};

// Like the consolidated event, but for items that changed and without update flags. Borrowing and
// cloning follow the same EventItems rules.
class RevisedFeedItemsEvent : public ChannelEvent {
public:
    RevisedFeedItemsEvent(int64_t time, Channel* channel, std::vector<archive::Item*> items)
        : ChannelEvent(time, channel), items_(std::move(items)) {}
    RIVNO_CHANNEL_EVENT_COMMON(RevisedFeedItemsEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    const std::vector<archive::Item*>& getItems() const { return items_.items(); }
    bool ownsItems() const { return items_.ownsItems(); }

private:
    EventItems items_;
};

// Holds both URLs by value, so a handler can still see the old one after the channel has taken the
// new one. It has no hook keys of its own.
class ChannelFeedUrlChangedEvent : public ChannelEvent {
public:
    ChannelFeedUrlChangedEvent(int64_t time, Channel* channel, net::Url oldUrl, net::Url newUrl, bool xmlRedirect)
        : ChannelEvent(time, channel),
          oldUrl_(std::move(oldUrl)),
          newUrl_(std::move(newUrl)),
          xmlRedirect_(xmlRedirect) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelFeedUrlChangedEvent)
    const net::Url& getOldUrl() const { return oldUrl_; }
    const net::Url& getNewUrl() const { return newUrl_; }
    bool isXmlRedirect() const { return xmlRedirect_; }

private:
    net::Url oldUrl_;
    net::Url newUrl_;
    bool xmlRedirect_;
};

// Keeps its own copy of the download record, so later changes to the record it was made from do
// not reach the event or its clones.
class ChannelAutoDownloadCompletedEvent : public ChannelEvent {
public:
    ChannelAutoDownloadCompletedEvent(int64_t time, Channel* channel, AutoDownloadInfo download)
        : ChannelEvent(time, channel), download_(std::move(download)) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelAutoDownloadCompletedEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    const AutoDownloadInfo& getDownload() const { return download_; }

private:
    AutoDownloadInfo download_;
};

// Has the same payload and log format as the completed event and is told apart by kind and
// handler. Its hook request has no ItemId.
class ChannelAutoDownloadCleanupEvent : public ChannelEvent {
public:
    ChannelAutoDownloadCleanupEvent(int64_t time, Channel* channel, AutoDownloadInfo download)
        : ChannelEvent(time, channel), download_(std::move(download)) {}
    RIVNO_CHANNEL_EVENT_COMMON(ChannelAutoDownloadCleanupEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    const AutoDownloadInfo& getDownload() const { return download_; }

private:
    AutoDownloadInfo download_;
};

// Carries the title as text and no item, so there is nothing here to borrow or clone. The channel
// may be null; the log line then says <unknown>.
class EndDownloadOfflineFeedItemEvent : public ChannelEvent {
public:
    EndDownloadOfflineFeedItemEvent(int64_t time, Channel* channel, std::string title)
        : ChannelEvent(time, channel), title_(std::move(title)) {}
    RIVNO_CHANNEL_EVENT_COMMON(EndDownloadOfflineFeedItemEvent)
    const std::string& getTitle() const { return title_; }

private:
    std::string title_;
};

// The channel is its whole payload. Its kind string keeps the "Event" ending, so code that
// compares kinds has to use "EndChannelHouseKeepingEvent".
class EndChannelHouseKeepingEvent : public ChannelEvent {
public:
    EndChannelHouseKeepingEvent(int64_t time, Channel* channel) : ChannelEvent(time, channel) {}
    RIVNO_CHANNEL_EVENT_COMMON(EndChannelHouseKeepingEvent)
};

// The common part of a channel's warning and error: a message for the
// user and technical details.
class ChannelMessageEvent : public ChannelEvent {
public:
    // Argument order matters: both texts are strings, so swapping them compiles but shows the user
    // the technical details.
    ChannelMessageEvent(int64_t time, Channel* channel, std::string message, std::string additionalInfo)
        : ChannelEvent(time, channel), message_(std::move(message)), additionalInfo_(std::move(additionalInfo)) {}
    const std::string& getMessage() const { return message_; }
    const std::string& getAdditionalInfo() const { return additionalInfo_; }

protected:
    // The channel's file, messageKey = the message, "AdditionalInfo" = the details.
    void writeMessageParameters(config::WriteLockedStoreSection& section, const char* messageKey) const;

private:
    std::string message_;
    std::string additionalInfo_;
};

// Differs from the error in the hook key, WarningMsg instead of ErrorMsg, and in its log line,
// which leaves out the details.
class ChannelWarningEvent : public ChannelMessageEvent {
public:
    using ChannelMessageEvent::ChannelMessageEvent;
    RIVNO_CHANNEL_EVENT_COMMON(ChannelWarningEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
};

// Adds the details to its log line when there are any. Its hook request carries the message as
// ErrorMsg.
class ChannelErrorEvent : public ChannelMessageEvent {
public:
    // channel may be null.
    using ChannelMessageEvent::ChannelMessageEvent;
    RIVNO_CHANNEL_EVENT_COMMON(ChannelErrorEvent)
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
};

// Derives from Event directly, as a plug-in's failure has no channel: it names none in the log and
// writes no ChannelConfigFile.
class AppPluginErrorEvent : public Event {
public:
    // The plug-in's id is taken when the event is made (the plug-in
    // manager knows it); plugin may be null.
    AppPluginErrorEvent(int64_t time, AppPlugin* plugin, std::string pluginId, std::string message)
        : Event(time), plugin_(plugin), pluginId_(std::move(pluginId)), message_(std::move(message)) {}
    RIVNO_CHANNEL_EVENT_COMMON(AppPluginErrorEvent)
    AppPlugin* getAppPlugin() const { return plugin_; }
    // A copy of the text, so it can be read without touching the plug-in, also in a clone kept
    // after the plug-in is gone.
    const std::string& getAppPluginId() const { return pluginId_; }
    const std::string& getMessage() const { return message_; }

private:
    AppPlugin* plugin_;
    std::string pluginId_;
    std::string message_;
};

// Gives the three hook events their payload, hook keys and log text. It has no clone() or kind of
// its own; the concrete classes add those.
class ChannelHookEvent : public ChannelEvent {
public:
    ChannelHookEvent(int64_t time, Channel* channel, ChannelHook* hook) : ChannelEvent(time, channel), hook_(hook) {}
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    // Borrowed and possibly null. As with the channel, a clone copies just the pointer.
    ChannelHook* getChannelHook() const { return hook_; }

protected:
    void describeHook(std::ostream& out) const;

private:
    ChannelHook* hook_;
};

// This and the next two classes differ only in kind and handler, so that a listener can follow a
// hook being loaded, attached and detached separately.
class ChannelHookLoadedEvent : public ChannelHookEvent {
public:
    using ChannelHookEvent::ChannelHookEvent;
    RIVNO_CHANNEL_EVENT_COMMON(ChannelHookLoadedEvent)
};

class ChannelHookAttachedEvent : public ChannelHookEvent {
public:
    using ChannelHookEvent::ChannelHookEvent;
    RIVNO_CHANNEL_EVENT_COMMON(ChannelHookAttachedEvent)
};

class ChannelHookDetachedEvent : public ChannelHookEvent {
public:
    using ChannelHookEvent::ChannelHookEvent;
    RIVNO_CHANNEL_EVENT_COMMON(ChannelHookDetachedEvent)
};

#undef RIVNO_CHANNEL_EVENT_COMMON

// Every handler's default does nothing.
class EventListener : public TEventListener<Event, EventListener> {
public:
    explicit EventListener(std::string name) : TEventListener(std::move(name)) {}
    // To receive a kind, override its handler with exactly this parameter type and mark it
    // override. A different signature would declare a new function, and dispatch() would go on
    // calling the empty default. The reference is const and good only during the call; clone the
    // event to keep it.
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onChannelManagerStarted(const ChannelManagerStartedEvent&) {}
    virtual void onChannelManagerIdle(const ChannelManagerIdleEvent&) {}
    virtual void onChannelLoaded(const ChannelLoadedEvent&) {}
    virtual void onBeginChannelUpdate(const BeginChannelUpdateEvent&) {}
    virtual void onEndChannelUpdate(const EndChannelUpdateEvent&) {}
    virtual void onNewFeedItem(const NewFeedItemEvent&) {}
    virtual void onConsolidatedNewFeedItems(const ConsolidatedNewFeedItemsEvent&) {}
    virtual void onRevisedFeedItems(const RevisedFeedItemsEvent&) {}
    virtual void onChannelFeedUrlChanged(const ChannelFeedUrlChangedEvent&) {}
    virtual void onChannelAutoDownloadCompleted(const ChannelAutoDownloadCompletedEvent&) {}
    virtual void onChannelAutoDownloadCleanup(const ChannelAutoDownloadCleanupEvent&) {}
    virtual void onEndDownloadOfflineFeedItem(const EndDownloadOfflineFeedItemEvent&) {}
    virtual void onEndChannelHouseKeeping(const EndChannelHouseKeepingEvent&) {}
    virtual void onChannelWarning(const ChannelWarningEvent&) {}
    virtual void onChannelError(const ChannelErrorEvent&) {}
    virtual void onAppPluginError(const AppPluginErrorEvent&) {}
    virtual void onChannelHookLoaded(const ChannelHookLoadedEvent&) {}
    virtual void onChannelHookAttached(const ChannelHookAttachedEvent&) {}
    virtual void onChannelHookDetached(const ChannelHookDetachedEvent&) {}
};

using EventSource = TEventSource<Event>;

}  // namespace channels
