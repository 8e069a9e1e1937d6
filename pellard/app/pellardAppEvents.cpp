// The application object as a channel-event listener: each event crosses to
// the main window over the message bus; the end of an update also keeps the
// feed item cache fresh and counts updates towards the search agents.

#include "pellard/app/pellardApp.h"

#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelSettings.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/eventForwarder.h"
#include "pellard/shell/registries.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <sstream>

std::string CPellardApp::formatMissedEventMessage(const channels::Event& event, const std::string& message) {
    std::ostringstream description;
    event.describe(description);
    const std::string text = description.str();
    const char* args[] = {text.c_str()};
    return i18n::formatMessage(message, args, 1);
}

void CPellardApp::onEvent(const channels::Event& event) {
    XLOG(app::channelEventsGroup) << "Channel event received: " << event.description() << std::endl;
    event.dispatch(*this);
}

void CPellardApp::forwardChannelEvent(const channels::Event& event) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::WindowHandle window = mainWindowHandle_.load();
    if (!window || !bus.isWindow(window)) {
        XLOG(app::channelEventsGroup) << "- Main window is not present - ignoring the event!" << std::endl;
        if (debugBool("FlagMissedChannelEvents", false))
            uiLib::appMessageBox(formatMissedEventMessage(event, uiLib::internal::istring(20420)), uiLib::MB_OK);
        return;
    }
    const uiLib::MessageId id = bus.registerMessage("Rivno_ForwardedChannelEvent");
    using Payload = bridgeMessages::TEventPayload<channels::Event>;
    if (debugBool("SendForwardedChannelEventMessages", false)) {
        XLOG(app::channelEventsGroup) << "Sending channel event to the main frame: " << event.description()
                                      << std::endl;
        // Waits for the handler, which still gets a copy, as the bridge's
        // other forwarders do: a send that times out or meets the shut-down
        // leaves its message behind, and the raiser's event would be gone by
        // the time it is read.
        const uiLib::SendResult sent =
            bus.send(window, id, 0, std::make_unique<Payload>(event.clone()), nullptr, bridgeSendTimeoutMs());
        if (sent != uiLib::SendResult::Ok) {
            XLOG(app::channelEventsGroup) << "- The event was not handled: " << uiLib::toString(sent) << std::endl;
        }
        return;
    }
    XLOG(app::channelEventsGroup) << "Posting channel event to the main frame: " << event.description() << std::endl;
    // A refused post frees the copy with its payload.
    if (!bus.post(window, id, 0, std::make_unique<Payload>(event.clone()))) {
        XLOG(app::channelEventsGroup) << "- The main window took no messages - the event is dropped" << std::endl;
    }
}

void CPellardApp::onInfoMsg(const channels::InfoMsgEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onError(const channels::ErrorEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onChannelManagerStarted(const channels::ChannelManagerStartedEvent& event) {
    forwardChannelEvent(event);
}

void CPellardApp::onChannelManagerIdle(const channels::ChannelManagerIdleEvent& event) {
    // Only the engine's own manager speaks for the program.
    if (!env_.engine || event.getChannelManager() != env_.engine->channelManager()) return;
    forwardChannelEvent(event);
}

void CPellardApp::onChannelLoaded(const channels::ChannelLoadedEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onBeginChannelUpdate(const channels::BeginChannelUpdateEvent& event) { forwardChannelEvent(event); }

void CPellardApp::onEndChannelUpdate(const channels::EndChannelUpdateEvent& event) {
    // The channel's cached items are stale now. An open window's own lock
    // on them must not hold the clear back; a channel without a window is
    // loaded again so that opening it later is fast.
    if (channels::Channel* channel = event.getChannel()) {
        const uint32_t id = channel->getLocalChannelId();
        const bool open =
            CChannelDoc::withOpenWindow(channel, [id](CChannelDoc& document) { document.clearCachedFeedItems(id); });
        if (!open) {
            archive::clearFeedItemCacheForParent(id, nullptr, true);
            const int32_t preload = options_->basic().getFeedPreloadType();
            if (archive::isFeedItemCacheEnabled() && (preload == 2 || (preload == 1 && !event.getNewItemIds().empty())))
                preloadFeedItems(*channel);
        }
    }
    if (!event.getNewItemIds().empty()) {
        int32_t blockSize = debugInt("RunSearchAgentsBlockSize", 100);
        // A block size of 0 or less runs the agents after every update that
        // brought items.
        if (blockSize <= 0) blockSize = 1;
        // One atomic step: concurrent update agents neither lose a count nor
        // trigger twice.
        int32_t count = searchAgentTrigger_.load();
        bool trigger = false;
        for (;;) {
            const int32_t next = count + 1 >= blockSize ? 0 : count + 1;
            if (searchAgentTrigger_.compare_exchange_weak(count, next)) {
                trigger = next == 0;
                break;
            }
        }
        if (trigger && env_.engine) env_.engine->runSearchAgents();
    }
    forwardChannelEvent(event);
}

void CPellardApp::preloadFeedItems(channels::Channel& channel) {
    if (!profile_) return;
    try {
        archive2::ArchiveDb* archive = archive2::getArchiveDb(profile_->getArchiveDbPath());
        if (!archive) return;
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(channel);
        const channels::ChannelSettings& settings = channel.getSettings();
        const shared::FeedItemIdSet newItems = desktop.getNewFeedItems();
        archive::ItemList items(true);
        int32_t count = 0;
        shared::loadFeedItemsForDisplay(desktop, *archive, settings.getShowFeedItemsMode(true),
                                        settings.getShowFeedItemsWindow(true), 0, 0, &newItems, shutdownEvent_.get(),
                                        items, count);
    } catch (const std::exception& e) {
        XLOG(app::channelEventsGroup) << "Can't preload the channel's feed items: " << e.what() << std::endl;
    }
}

void CPellardApp::onNewFeedItem(const channels::NewFeedItemEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onConsolidatedNewFeedItems(const channels::ConsolidatedNewFeedItemsEvent& event) {
    forwardChannelEvent(event);
}
void CPellardApp::onRevisedFeedItems(const channels::RevisedFeedItemsEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onChannelFeedUrlChanged(const channels::ChannelFeedUrlChangedEvent& event) {
    forwardChannelEvent(event);
}
void CPellardApp::onEndDownloadOfflineFeedItem(const channels::EndDownloadOfflineFeedItemEvent& event) {
    forwardChannelEvent(event);
}
void CPellardApp::onEndChannelHouseKeeping(const channels::EndChannelHouseKeepingEvent& event) {
    forwardChannelEvent(event);
}
void CPellardApp::onChannelWarning(const channels::ChannelWarningEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onChannelError(const channels::ChannelErrorEvent& event) { forwardChannelEvent(event); }
void CPellardApp::onAppPluginError(const channels::AppPluginErrorEvent& event) { forwardChannelEvent(event); }
