#pragma once
// The receiving side of UI events: a mix-in base of every window that
// reacts to them. A class overrides the handler operations it cares about;
// the others do nothing. Every handler object is in one process-wide set
// of live handlers from the end of its construction to the start of its
// destruction, so a delivery can skip one destroyed meanwhile. GUI thread
// only.

#include <ostream>
#include <string>

class UiEvent;
class GlobalOptionsChangedUiEvent;
class ChannelCreatedUiEvent;
class ChannelDeletedUiEvent;
class ChannelConfigChangedUiEvent;
class ChannelFeedUpdatedUiEvent;
class ChannelViewActivatedUiEvent;
class ChannelViewDeactivatedUiEvent;
class SearchAgentConfigChangedUiEvent;
class AppPluginViewActivatedUiEvent;
class SimpleBrowserViewActivatedUiEvent;
class SearchResultsViewActivatedUiEvent;
class MarkFeedItemsAsViewedUiEvent;
class UrlOpenedUiEvent;

class UiEventHandler {
public:
    UiEventHandler();
    virtual ~UiEventHandler();
    UiEventHandler(const UiEventHandler&) = delete;
    UiEventHandler& operator=(const UiEventHandler&) = delete;

    // Every event comes here first; the default hands it to the operation
    // of its kind.
    virtual void handleUiEvent(const UiEvent& event);
    virtual void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) {}
    virtual void onChannelCreated(const ChannelCreatedUiEvent&) {}
    virtual void onChannelDeleted(const ChannelDeletedUiEvent&) {}
    virtual void onChannelConfigChanged(const ChannelConfigChangedUiEvent&) {}
    virtual void onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent&) {}
    virtual void onChannelViewActivated(const ChannelViewActivatedUiEvent&) {}
    virtual void onChannelViewDeactivated(const ChannelViewDeactivatedUiEvent&) {}
    virtual void onSearchAgentConfigChanged(const SearchAgentConfigChangedUiEvent&) {}
    virtual void onAppPluginViewActivated(const AppPluginViewActivatedUiEvent&) {}
    virtual void onSimpleBrowserViewActivated(const SimpleBrowserViewActivatedUiEvent&) {}
    virtual void onSearchResultsViewActivated(const SearchResultsViewActivatedUiEvent&) {}
    virtual void onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent&) {}
    virtual void onUrlOpened(const UrlOpenedUiEvent&) {}
    // The class's name, for log lines.
    virtual std::string getHandlerName() const = 0;

    static bool isLive(const UiEventHandler* handler);
    // One line per live handler: the prefix, then its name.
    static void dumpLiveHandlers(std::ostream& out, const std::string& prefix = {});
};
