#pragma once
// UI events: what one window tells the others (the options changed, a
// channel came, went, changed or was updated, a window became active,
// items were marked viewed, a URL was opened). The sender builds one,
// usually on its stack, and hands it to the current UI handler, which
// passes it to every registered UiEventHandler. An event only refers to
// its channel, plug-in, agent or window; a receiver that keeps an event
// keeps a clone. Two kinds are channel events too, so that the channel's
// hooks hear of them. GUI thread only.

#include "channels/channelEvents.h"
#include "net/url.h"

#include <memory>
#include <ostream>
#include <set>
#include <string>

class QWidget;
class UiEventHandler;
namespace channels {
class AppPlugin;
class Channel;
}  // namespace channels
namespace search {
class SearchAgent;
}

class UiEvent {
public:
    explicit UiEvent(channels::Channel* channel = nullptr) : channel_(channel) {}
    virtual ~UiEvent() = default;

    // Calls the handler's operation for this kind.
    virtual void dispatchTo(UiEventHandler& handler) const = 0;
    std::unique_ptr<UiEvent> clone() const { return cloneUiEvent(); }
    // One line for the log.
    virtual std::string describe() const = 0;
    void writeDescription(std::ostream& out) const { out << describe(); }

    channels::Channel* getChannel() const { return channel_; }
    // The kinds that are channel events too; null for the others.
    virtual const channels::Event* asChannelEvent() const { return nullptr; }

protected:
    UiEvent(const UiEvent&) = default;
    virtual std::unique_ptr<UiEvent> cloneUiEvent() const = 0;
    // "[<kind>: <short channel name>]".
    std::string describeWithChannel(const char* kind) const;

private:
    channels::Channel* channel_;
};

class GlobalOptionsChangedUiEvent : public UiEvent {
public:
    GlobalOptionsChangedUiEvent(bool flag1, bool flag2) : flag1_(flag1), flag2_(flag2) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return "[GlobalOptionsChanged]"; }
    // Start-up and the options dialog send both false, loading sync data
    // both true.
    bool getFlag1() const { return flag1_; }
    bool getFlag2() const { return flag2_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    bool flag1_, flag2_;
};

class ChannelCreatedUiEvent : public UiEvent {
public:
    explicit ChannelCreatedUiEvent(channels::Channel* channel) : UiEvent(channel) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return describeWithChannel("ChannelCreated"); }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;
};

class ChannelDeletedUiEvent : public UiEvent {
public:
    explicit ChannelDeletedUiEvent(channels::Channel* channel) : UiEvent(channel) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return describeWithChannel("ChannelDeleted"); }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;
};

// Also a channel event "ChannelConfigChanged" for the channel's hooks.
class ChannelConfigChangedUiEvent : public UiEvent, public channels::Event {
public:
    explicit ChannelConfigChangedUiEvent(channels::Channel* channel);
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return describeWithChannel("ChannelConfigChanged"); }
    const channels::Event* asChannelEvent() const override { return this; }

    // The channel-event side. Through a UiEvent, clone() gives a UiEvent;
    // through a channels::Event, a channels::Event.
    using UiEvent::describe;
    const char* getKind() const override { return "ChannelConfigChanged"; }
    void dispatch(channels::EventListener&) const override {}
    void describe(std::ostream& out) const override { out << describe(); }
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

    std::unique_ptr<channels::Event> clone() const override;
};

class ChannelFeedUpdatedUiEvent : public UiEvent {
public:
    ChannelFeedUpdatedUiEvent(channels::Channel* channel, bool userRequested, bool newChannel)
        : UiEvent(channel), userRequested_(userRequested), newChannel_(newChannel) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    bool isUserRequestedUpdate() const { return userRequested_; }
    bool isNewChannel() const { return newChannel_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    bool userRequested_, newChannel_;
};

class ChannelViewActivatedUiEvent : public UiEvent {
public:
    ChannelViewActivatedUiEvent(channels::Channel* channel, QWidget* window, bool flag)
        : UiEvent(channel), window_(window), flag_(flag) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return describeWithChannel("ChannelViewActivated"); }
    QWidget* getWindow() const { return window_; }
    bool getFlag() const { return flag_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    QWidget* window_;
    bool flag_;
};

class ChannelViewDeactivatedUiEvent : public UiEvent {
public:
    ChannelViewDeactivatedUiEvent(channels::Channel* channel, QWidget* window) : UiEvent(channel), window_(window) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return describeWithChannel("ChannelViewDeactivated"); }
    QWidget* getWindow() const { return window_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    QWidget* window_;
};

class SearchAgentConfigChangedUiEvent : public UiEvent {
public:
    explicit SearchAgentConfigChangedUiEvent(search::SearchAgent* agent) : agent_(agent) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    search::SearchAgent* getSearchAgent() const { return agent_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    search::SearchAgent* agent_;
};

class AppPluginViewActivatedUiEvent : public UiEvent {
public:
    AppPluginViewActivatedUiEvent(channels::AppPlugin* plugin, QWidget* window, bool flag)
        : plugin_(plugin), window_(window), flag_(flag) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    channels::AppPlugin* getAppPlugin() const { return plugin_; }
    QWidget* getWindow() const { return window_; }
    bool getFlag() const { return flag_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    channels::AppPlugin* plugin_;
    QWidget* window_;
    bool flag_;
};

// The document title in the description is the window's title.
class SimpleBrowserViewActivatedUiEvent : public UiEvent {
public:
    SimpleBrowserViewActivatedUiEvent(QWidget* window, bool flag) : window_(window), flag_(flag) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    QWidget* getWindow() const { return window_; }
    bool getFlag() const { return flag_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    QWidget* window_;
    bool flag_;
};

class SearchResultsViewActivatedUiEvent : public UiEvent {
public:
    SearchResultsViewActivatedUiEvent(QWidget* window, bool flag) : window_(window), flag_(flag) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    QWidget* getWindow() const { return window_; }
    bool getFlag() const { return flag_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    QWidget* window_;
    bool flag_;
};

// Also a channel event "MarkFeedItemsAsViewed" for the channel's hooks.
class MarkFeedItemsAsViewedUiEvent : public UiEvent, public channels::Event {
public:
    MarkFeedItemsAsViewedUiEvent(channels::Channel* channel, std::set<uint32_t> itemIds, bool viewed,
                                 bool updateChannelSummary = true);
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override;
    const channels::Event* asChannelEvent() const override { return this; }
    const std::set<uint32_t>& getItemIds() const { return itemIds_; }
    bool isViewed() const { return viewed_; }
    bool updateChannelSummary() const { return updateChannelSummary_; }

    using UiEvent::describe;
    const char* getKind() const override { return "MarkFeedItemsAsViewed"; }
    void dispatch(channels::EventListener&) const override {}
    void describe(std::ostream& out) const override { out << describe(); }
    void writeHookParameters(config::WriteLockedStoreSection& section) const override;
    std::unique_ptr<channels::Event> clone() const override;

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    std::set<uint32_t> itemIds_;
    bool viewed_, updateChannelSummary_;
};

// Owns its URL; the channel may be null.
class UrlOpenedUiEvent : public UiEvent {
public:
    UrlOpenedUiEvent(const net::Url& url, channels::Channel* channel) : UiEvent(channel), url_(url.toString()) {}
    void dispatchTo(UiEventHandler& handler) const override;
    std::string describe() const override { return "[UrlOpenedUiEvent:<" + url_.toString() + ">]"; }
    const net::Url& getUrl() const { return url_; }

protected:
    std::unique_ptr<UiEvent> cloneUiEvent() const override;

private:
    net::Url url_;
};
