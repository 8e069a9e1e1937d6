#pragma once
// A run without a desktop window: what the main window writes to its
// activity and error logs for the engine's events (channel updates and
// their new items, errors and warnings, downloads, background jobs, search
// and engine messages) goes to the run's log files instead. It listens on
// the raising threads and touches nothing but the logs; notifications,
// trees and windows have no counterpart here.

#include "channels/channelEvents.h"
#include "download/downloadEvents.h"
#include "feedEngine/engineEvents.h"
#include "jobs/jobEvents.h"
#include "search/searchEvents.h"

namespace channels {
class ChannelManager;
}
namespace search {
class SearchManager;
}

namespace feedEngine {

class FeedEngine;
class HeadlessFeedEngineNotify;

class HeadlessEventLog : public channels::EventListener,
                         public jobs::EventListener,
                         public download::EventListener,
                         public search::EventListener,
                         public feedEngine::EventListener {
public:
    explicit HeadlessEventLog(HeadlessFeedEngineNotify& notify);
    // Leaves every source it still knows; the engine's stop has already
    // taken the channel and search managers away.
    ~HeadlessEventLog() override;
    HeadlessEventLog(const HeadlessEventLog&) = delete;
    HeadlessEventLog& operator=(const HeadlessEventLog&) = delete;

    // Listens to the engine, the job manager, the download manager and the
    // engine's search manager once it has one; a second call adds what the
    // engine has made since. The channel manager's events come through the
    // engine's start (the application's channel listener).
    void attach(FeedEngine& engine);
    // For a log that hears the events from elsewhere (the main window gets
    // them forwarded): the engine whose channel manager names the channels
    // and counts them, without listening to any source. Null: none.
    void useEngine(FeedEngine* engine) { lookupEngine_ = engine; }

    void onInfoMsg(const channels::InfoMsgEvent& event) override;
    void onError(const channels::ErrorEvent& event) override;
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent& event) override;
    void onBeginChannelUpdate(const channels::BeginChannelUpdateEvent& event) override;
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent& event) override;
    void onEndDownloadOfflineFeedItem(const channels::EndDownloadOfflineFeedItemEvent& event) override;
    void onChannelWarning(const channels::ChannelWarningEvent& event) override;
    void onChannelError(const channels::ChannelErrorEvent& event) override;

    void onInfoMsg(const jobs::InfoMsgEvent& event) override;
    void onError(const jobs::ErrorEvent& event) override;
    void onJobBegin(const jobs::JobBeginEvent& event) override;
    void onJobEnd(const jobs::JobEndEvent& event) override;
    void onJobException(const jobs::JobExceptionEvent& event) override;

    void onInfoMsg(const download::InfoMsgEvent& event) override;
    void onError(const download::ErrorEvent& event) override;
    void onDownloadBegin(const download::DownloadBeginEvent& event) override;
    void onDownloadEnd(const download::DownloadEndEvent& event) override;

    void onInfoMsg(const search::InfoMsgEvent& event) override;
    void onError(const search::ErrorEvent& event) override;

    void onInfoMsg(const feedEngine::InfoMsgEvent& event) override;
    void onWarning(const feedEngine::WarningEvent& event) override;
    void onError(const feedEngine::ErrorEvent& event) override;

private:
    // The activity log, then the error log as well.
    void activity(int64_t time, const std::string& message, const std::string& detail = std::string());
    void error(int64_t time, const std::string& message, const std::string& detail = std::string());

    HeadlessFeedEngineNotify& notify_;
    channels::ChannelManager* channelManager() const;

    FeedEngine* engine_ = nullptr;
    FeedEngine* lookupEngine_ = nullptr;
    search::SearchManager* searchManager_ = nullptr;
};

}  // namespace feedEngine
