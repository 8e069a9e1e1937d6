#pragma once
// The messages that carry engine events and engine callbacks to the GUI
// thread: the registered "Rivno_" names (looked up on the bus, so they have
// the ids the application object registered for them) and the WM_APP
// offsets, with the payloads they carry. A handler owns the payload the bus
// hands it; a sent message's payload may only borrow what the sender keeps
// (pointers the sender keeps alive), and its answers go into objects the sender shares, so
// a sender that gave up waiting is never written to.
//
// The receiving handlers are the main frame's; ForwardedEventDispatcher
// does its part for the forwarded events.

#include "uiLib/messageBus.h"

#include <cstdint>
#include <memory>
#include <string>

namespace channels {
class Channel;
}

namespace bridgeMessages {

using uiLib::MessageId;
using uiLib::WM_APP;

// WM_APP offsets used by the callbacks (the main frame's handlers and the
// My Channels pane's).
inline constexpr MessageId kRefreshChannelTree = WM_APP + 0x0B;
inline constexpr MessageId kChannelFolderDeleted = WM_APP + 0x0D;
inline constexpr MessageId kChannelDeleted = WM_APP + 0x36;
inline constexpr MessageId kChannelConfigChanged = WM_APP + 0x37;
inline constexpr MessageId kChannelReportsChanged = WM_APP + 0x38;
inline constexpr MessageId kWorkpadItemsChanged = WM_APP + 0x39;
inline constexpr MessageId kSaveGlobalOptions = WM_APP + 0x3A;
inline constexpr MessageId kWorkpadAdded = WM_APP + 0x3C;
inline constexpr MessageId kWorkpadChanged = WM_APP + 0x3D;
inline constexpr MessageId kWorkpadDeleted = WM_APP + 0x3E;
// The My Channels pane reloads its whole tree; the channel import posts it
// once the imported channels are in.
inline constexpr MessageId kReloadMyChannels = 0x800B;

// The registered names.
inline constexpr const char* kForwardedChannelEvent = "Rivno_ForwardedChannelEvent";
inline constexpr const char* kForwardedJobEvent = "Rivno_ForwardedJobEvent";
inline constexpr const char* kForwardedSearchEvent = "Rivno_ForwardedSearchEvent";
inline constexpr const char* kForwardedDownloadEvent = "Rivno_ForwardedDownloadEvent";
inline constexpr const char* kForwardedFeedEngineEvent = "Rivno_ForwardedFeedEngineEvent";
inline constexpr const char* kBringToFront = "Rivno_BringToFront";
inline constexpr const char* kStartNewChannelWizard = "Rivno_StartNewChannelWizard";
inline constexpr const char* kStartOpmlDialog = "Rivno_StartOpmlDialog";
inline constexpr const char* kAddToWorkpad = "Rivno_AddToWorkpad";
inline constexpr const char* kOpenInDefaultBrowser = "Rivno_OpenInDefaultBrowser";
inline constexpr const char* kOpenInBrowserTab = "Rivno_OpenInBrowserTab";
inline constexpr const char* kOpenChannel = "Rivno_OpenChannel";
inline constexpr const char* kOpenItem = "Rivno_OpenItem";
inline constexpr const char* kAddActivityLogMsg = "Rivno_AddActivityLogMsg";
// Ours: a channel made off the GUI thread (the channel import) reaches the
// main frame like a deleted one, which then updates the tree's entry and
// fires the created event.
inline constexpr const char* kChannelAdded = "Rivno_ChannelAdded";

// The id of a registered name (the same name always gives the same id).
MessageId id(const char* name);

// ---- Payloads ----

// An engine event: a clone, owned by the payload and so freed once, by the
// handler's side or with a message nobody read.
template <class E>
class TEventPayload : public uiLib::MessagePayload {
public:
    explicit TEventPayload(std::unique_ptr<E> clone) : event_(std::move(clone)) {}
    const E* event() const { return event_.get(); }

private:
    std::unique_ptr<E> event_;
};

// The event in a payload, or null for a missing or foreign one.
template <class E>
const E* eventIn(const uiLib::MessagePayload* payload) {
    auto* p = dynamic_cast<const TEventPayload<E>*>(payload);
    return p ? p->event() : nullptr;
}

// Text copies (activity lines, workpad ids, URLs as given).
using TextPayload = uiLib::TPayload<std::string>;

// Two texts: "Rivno_AddToWorkpad" carries the workpad and the item text
// ("url\ntitle") together.
struct AddToWorkpadPayload : uiLib::MessagePayload {
    AddToWorkpadPayload(std::string w, std::string i) : workpad(std::move(w)), item(std::move(i)) {}
    std::string workpad;
    std::string item;
};

// A channel the message is about; the channel manager keeps deleted
// channels (retired, not freed), so the pointer stays valid to exit.
using ChannelPayload = uiLib::TPayload<channels::Channel*>;

// The answer of a sent message that the handler fills in: an error text,
// shared with the sender.
struct ErrorText {
    std::string text;
    bool set = false;
};

// "Rivno_OpenInDefaultBrowser", "Rivno_OpenInBrowserTab": a URL (text as
// given, not parsed) and, for the browser tab, an error text.
struct OpenUrlPayload : uiLib::MessagePayload {
    explicit OpenUrlPayload(std::string u) : url(std::move(u)), error(std::make_shared<ErrorText>()) {}
    std::string url;
    std::shared_ptr<ErrorText> error;
};

// "Rivno_OpenChannel": the local channel id travels in wParam.
struct OpenChannelPayload : uiLib::MessagePayload {
    OpenChannelPayload() : error(std::make_shared<ErrorText>()) {}
    std::shared_ptr<ErrorText> error;
};

// "Rivno_OpenItem": a feed item, the channel to show it in (0: its own)
// and the flag of the request.
struct OpenItemPayload : uiLib::MessagePayload {
    OpenItemPayload(uint32_t item, uint32_t channel, bool f)
        : itemId(item), localChannelId(channel), flag(f), error(std::make_shared<ErrorText>()) {}
    uint32_t itemId;
    uint32_t localChannelId;
    bool flag;
    std::shared_ptr<ErrorText> error;
};

// "Rivno_StartNewChannelWizard", "Rivno_StartOpmlDialog": a URL.
using UrlPayload = uiLib::TPayload<std::string>;

// Registers the names above (the application object registers the whole
// table first, in its order, so these keep the ids it gave them)
// and marks the registered messages whose handlers need a payload, so a
// post or send without one is refused at the bus. The WM_APP ids are not
// marked: other windows use the same numbers for messages of their own, so
// their handlers check the payload themselves. The application object calls it in
// user-interface start-up; calling it again changes nothing.
void registerAll();

}  // namespace bridgeMessages
