#include "pellard/shell/uiEvent.h"

#include "channels/appPlugin.h"
#include "channels/channel.h"
#include "config/store.h"
#include "pellard/shell/uiEventHandler.h"
#include "search/searchAgent.h"

#include <QWidget>

#include <ctime>

namespace {
std::string windowTitle(const QWidget* window) { return window ? window->windowTitle().toStdString() : std::string(); }
const char* flag(bool on) { return on ? "1" : "0"; }
}  // namespace

std::string UiEvent::describeWithChannel(const char* kind) const {
    return std::string("[") + kind + ": " + channels::getShortChannelName(channel_, false) + "]";
}

#define UI_EVENT_KIND(Kind, handlerOperation)                                                 \
    void Kind::dispatchTo(UiEventHandler& handler) const { handler.handlerOperation(*this); } \
    std::unique_ptr<UiEvent> Kind::cloneUiEvent() const { return std::unique_ptr<UiEvent>(new Kind(*this)); }

UI_EVENT_KIND(GlobalOptionsChangedUiEvent, onGlobalOptionsChanged)
UI_EVENT_KIND(ChannelCreatedUiEvent, onChannelCreated)
UI_EVENT_KIND(ChannelDeletedUiEvent, onChannelDeleted)
UI_EVENT_KIND(ChannelConfigChangedUiEvent, onChannelConfigChanged)
UI_EVENT_KIND(ChannelFeedUpdatedUiEvent, onChannelFeedUpdated)
UI_EVENT_KIND(ChannelViewActivatedUiEvent, onChannelViewActivated)
UI_EVENT_KIND(ChannelViewDeactivatedUiEvent, onChannelViewDeactivated)
UI_EVENT_KIND(SearchAgentConfigChangedUiEvent, onSearchAgentConfigChanged)
UI_EVENT_KIND(AppPluginViewActivatedUiEvent, onAppPluginViewActivated)
UI_EVENT_KIND(SimpleBrowserViewActivatedUiEvent, onSimpleBrowserViewActivated)
UI_EVENT_KIND(SearchResultsViewActivatedUiEvent, onSearchResultsViewActivated)
UI_EVENT_KIND(MarkFeedItemsAsViewedUiEvent, onMarkFeedItemsAsViewed)
UI_EVENT_KIND(UrlOpenedUiEvent, onUrlOpened)
#undef UI_EVENT_KIND

ChannelConfigChangedUiEvent::ChannelConfigChangedUiEvent(channels::Channel* channel)
    : UiEvent(channel), channels::Event(std::time(nullptr)) {}

std::unique_ptr<channels::Event> ChannelConfigChangedUiEvent::clone() const {
    return std::make_unique<ChannelConfigChangedUiEvent>(*this);
}

void ChannelConfigChangedUiEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    if (channels::Channel* channel = getChannel())
        section->setVal("ChannelConfigFile", channel->getChannelFilename().str());
}

std::string ChannelFeedUpdatedUiEvent::describe() const {
    return "[ChannelFeedUpdated: " + channels::getShortChannelName(getChannel(), false) +
           ":isUserRequestedUpdated=" + flag(userRequested_) + ":isNewChannel=" + flag(newChannel_) + "]";
}

std::string SearchAgentConfigChangedUiEvent::describe() const {
    return "[SearchAgentConfigChanged: " + (agent_ ? agent_->getDisplayName(false) : std::string()) + "]";
}

std::string AppPluginViewActivatedUiEvent::describe() const {
    return "[AppPluginViewActivated: " + (plugin_ ? plugin_->getDisplayName(false) : std::string()) + "]";
}

std::string SimpleBrowserViewActivatedUiEvent::describe() const {
    return "[SimpleBrowserViewActivated: " + windowTitle(window_) + "]";
}

std::string SearchResultsViewActivatedUiEvent::describe() const {
    return "[SearchResultsViewActivated: " + windowTitle(window_) + "]";
}

MarkFeedItemsAsViewedUiEvent::MarkFeedItemsAsViewedUiEvent(channels::Channel* channel, std::set<uint32_t> itemIds,
                                                           bool viewed, bool updateChannelSummary)
    : UiEvent(channel),
      channels::Event(std::time(nullptr)),
      itemIds_(std::move(itemIds)),
      viewed_(viewed),
      updateChannelSummary_(updateChannelSummary) {}

std::string MarkFeedItemsAsViewedUiEvent::describe() const {
    return "[MarkFeedItemsAsViewedUiEvent:" + channels::getShortChannelName(getChannel(), false) + ":" +
           (viewed_ ? "viewed" : "not-viewed") + "]";
}

std::unique_ptr<channels::Event> MarkFeedItemsAsViewedUiEvent::clone() const {
    return std::make_unique<MarkFeedItemsAsViewedUiEvent>(*this);
}

void MarkFeedItemsAsViewedUiEvent::writeHookParameters(config::WriteLockedStoreSection& section) const {
    if (channels::Channel* channel = getChannel())
        section->setVal("ChannelConfigFile", channel->getChannelFilename().str());
    // The set keeps its ids in ascending order.
    int n = 0;
    for (uint32_t id : itemIds_) section->setULong("ItemId-" + std::to_string(++n), id);
    section->setVal("IsViewed", flag(viewed_));
    section->setVal("UpdateChannelSummary", flag(updateChannelSummary_));
}
