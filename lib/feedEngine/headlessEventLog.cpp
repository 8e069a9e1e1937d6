// The engine's events as lines of a headless run's activity and error logs.

#include "feedEngine/headlessEventLog.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "download/downloadManager.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/istring.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "search/searchManager.h"
#include "tools/displayNames.h"

namespace feedEngine {

using internal::istring;

namespace {

// Update request flag of a synchronisation update.
constexpr uint32_t kSyncUpdate = 0x10;

// A null channel gives an empty text, so a log line can still be written with the name left blank.
std::string quotedName(const channels::Channel* channel) {
    return channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, true, -1).asText() : std::string();
}

// Differs from quotedName in the second argument alone, and gives an empty text for a null channel
// as well.
std::string plainName(const channels::Channel* channel) {
    return channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText() : std::string();
}

// An item's text in a sentence: double quotes, single ones when it holds a
// double quote itself.
std::string quotedTitle(const std::string& title) {
    // Nothing inside the title is escaped: a title such as 5" disk becomes '5" disk'.
    const char quote = title.find('"') == std::string::npos ? '"' : '\'';
    return quote + title + quote;
}

// Keeps a huge count from turning negative in the narrower type: 3000000000 gives 2147483647. The
// result serves to pick the text, while the number shown comes from the full count.
int32_t countIndex(size_t count) { return count > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(count); }

}  // namespace

// Construction just names the five listeners. Until attach is called the log is registered
// nowhere.
HeadlessEventLog::HeadlessEventLog(HeadlessFeedEngineNotify& notify)
    : channels::EventListener("HeadlessEventLog"),
      jobs::EventListener("JobManagerEventHandler"),
      download::EventListener("DownloadManagerEventHandler"),
      search::EventListener("SearchManagerEventHandler"),
      feedEngine::EventListener("FeedEngineEventHandler"),
      notify_(notify) {}

HeadlessEventLog::~HeadlessEventLog() {
    // Each listener base has its own address within this object, so the casts must name the same
    // base here as in attach for the right handler to be found. The job and download managers do
    // not depend on the engine and are left even when attach never ran.
    jobs::JobManager::getInstance().removeHandler(static_cast<jobs::EventListener*>(this));
    download::DownloadManager::getInstance().removeHandler(static_cast<download::EventListener*>(this));
    // The engine is used here, so an attached log has to be destroyed before its engine.
    if (engine_) {
        engine_->removeHandler(static_cast<feedEngine::EventListener*>(this));
        // The remembered search manager is used only if the engine still has that same one. After
        // the engine has dropped it, the pointer is compared but not followed.
        if (searchManager_ && engine_->getSearchManager() == searchManager_)
            searchManager_->removeHandler(static_cast<search::EventListener*>(this));
    }
}

void HeadlessEventLog::attach(FeedEngine& engine) {
    // Set before the first handler is added, so that an event arriving during the rest of attach
    // already finds the channel manager.
    engine_ = &engine;
    engine.addHandler(static_cast<feedEngine::EventListener*>(this));
    jobs::JobManager::getInstance().addHandler(static_cast<jobs::EventListener*>(this));
    download::DownloadManager::getInstance().addHandler(static_cast<download::EventListener*>(this));
    if (search::SearchManager* manager = engine.getSearchManager()) {
        // A search manager that has been replaced is left before the new one is joined, so the log
        // listens to one at a time. Without a search manager in the engine, the remembered one
        // stays as it is.
        if (searchManager_ && searchManager_ != manager)
            searchManager_->removeHandler(static_cast<search::EventListener*>(this));
        searchManager_ = manager;
        manager->addHandler(static_cast<search::EventListener*>(this));
    }
}

channels::ChannelManager* HeadlessEventLog::channelManager() const {
    // The attached engine wins over the one set by useEngine. With neither, callers get null, and
    // the handlers count no channels or drop the event.
    FeedEngine* engine = engine_ ? engine_ : lookupEngine_;
    return engine ? engine->getChannelManager() : nullptr;
}

void HeadlessEventLog::activity(int64_t time, const std::string& message, const std::string& detail) {
    notify_.addActivityLogLines(time, message, detail);
}

void HeadlessEventLog::error(int64_t time, const std::string& message, const std::string& detail) {
    notify_.addActivityLogLines(time, message, detail);
    notify_.addErrorLogLines(time, message, detail);
}

// ---- Channel events ----------------------------------------------------------

void HeadlessEventLog::onInfoMsg(const channels::InfoMsgEvent& event) {
    activity(event.getTime(), event.getMessage(), event.getAdditionalInfo());
}

void HeadlessEventLog::onError(const channels::ErrorEvent& event) {
    error(event.getTime(), event.getMessage(), event.getAdditionalInfo());
}

void HeadlessEventLog::onChannelManagerStarted(const channels::ChannelManagerStartedEvent&) {
    channels::ChannelManager* manager = channelManager();
    const size_t count = manager ? manager->getChannelCount() : 0;
    // This line is given no event time: 0 makes the log stamp it with the current time.
    activity(0, istring(20270, countIndex(count)).format(static_cast<unsigned long long>(count)));
}

void HeadlessEventLog::onBeginChannelUpdate(const channels::BeginChannelUpdateEvent& event) {
    // A synchronisation update is silent at its start and gets its own wording at its end.
    if (event.hasFlag(kSyncUpdate)) return;
    activity(event.getTime(), istring(20272).format(quotedName(event.getChannel())));
}

void HeadlessEventLog::onEndChannelUpdate(const channels::EndChannelUpdateEvent& event) {
    // A failed update has its error event; a channel deleted meanwhile
    // is no longer named.
    if (!event.isUpdatedOk()) return;
    channels::ChannelManager* manager = channelManager();
    // The event carries a plain pointer, so the manager confirms that the channel still exists
    // before its name is read. Without a manager this cannot be confirmed, and the event is
    // dropped.
    if (!manager || !manager->isValidChannel(event.getChannel())) return;
    const size_t count = event.getNewItemIds().size();
    const int32_t id = event.hasFlag(kSyncUpdate) ? 20274 : 20273;
    // The count is used twice: as the index that selects the text form and as the number put into
    // it. A synchronisation update with 3 new items uses text 20274 with index 3 and shows "3".
    activity(event.getTime(),
             istring(id, countIndex(count)).format(quotedName(event.getChannel()), std::to_string(count)));
    // The items a sync load had states for may have come with this update.
    // A log that only hears forwarded events leaves that to the window.
    if (engine_ && event.getChannel()) engine_->applyDeferredViewedItems(*event.getChannel());
}

void HeadlessEventLog::onEndDownloadOfflineFeedItem(const channels::EndDownloadOfflineFeedItemEvent& event) {
    channels::ChannelManager* manager = channelManager();
    if (!manager || !manager->isValidChannel(event.getChannel())) return;
    // The title gets its quotes from quotedTitle, the channel name is taken in its plain form.
    activity(event.getTime(), istring(20491).format(quotedTitle(event.getTitle()), plainName(event.getChannel())));
}

void HeadlessEventLog::onChannelWarning(const channels::ChannelWarningEvent& event) {
    // A warning is written to both logs, with the channel's name ahead of the message.
    const std::string line = istring(20379).format(quotedName(event.getChannel())) + ": " + event.getMessage();
    error(event.getTime(), line, event.getAdditionalInfo());
}

void HeadlessEventLog::onChannelError(const channels::ChannelErrorEvent& event) {
    // An error without a channel gets a general text of its own, not a sentence with an empty
    // name.
    const std::string prefix =
        event.getChannel() ? std::string(istring(20380).format(quotedName(event.getChannel()))) : istring(20276);
    error(event.getTime(), prefix + ": " + event.getMessage(), event.getAdditionalInfo());
}

// ---- Job events --------------------------------------------------------------

void HeadlessEventLog::onInfoMsg(const jobs::InfoMsgEvent& event) {
    activity(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onError(const jobs::ErrorEvent& event) {
    error(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onJobBegin(const jobs::JobBeginEvent& event) {
    const std::string name = event.getJob().getDescription();
    // A job without a description leaves no line at its start, and onJobEnd skips it in the same
    // way.
    if (!name.empty()) activity(event.getTime(), name);
}

void HeadlessEventLog::onJobEnd(const jobs::JobEndEvent& event) {
    // Trailing dots are cut so that the name fits into a sentence: "Cleaning up..." becomes
    // "Cleaning up". A description made up of dots alone ends empty and is not logged.
    std::string name = event.getJob().getDescription();
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return;
    const int32_t code = event.getJob().getStatusCode();
    const std::string status = event.getJob().getStatusMsg();
    // A status message wins over the code: code 0 with a message still uses 20282 and shows the
    // message. Code 5 without one uses 20283 and shows "5", and 20281 is left for code 0 with no
    // message.
    if (code == 0 && status.empty())
        activity(event.getTime(), istring(20281).format(name));
    else if (!status.empty())
        activity(event.getTime(), istring(20282).format(name, status));
    else
        activity(event.getTime(), istring(20283).format(name, std::to_string(code)));
}

void HeadlessEventLog::onJobException(const jobs::JobExceptionEvent& event) {
    // The two logs tell this differently: the activity log puts the exception's message in the
    // sentence, the error log puts the job's description there and the message on a line below.
    // This is why error() is not used.
    activity(event.getTime(), istring(20285).format(event.getMsg()), event.getDetails());
    notify_.addErrorLogLines(event.getTime(), istring(20285).format(event.getJob().getDescription()), event.getMsg());
    // The details become a third line of the error log. The time of -1 leaves out the stamp, and
    // the dash is added by hand because the text goes in as a message, not as a detail.
    if (!event.getDetails().empty()) notify_.addErrorLogLines(-1, "- " + event.getDetails(), std::string());
}

// ---- Download events ---------------------------------------------------------

void HeadlessEventLog::onInfoMsg(const download::InfoMsgEvent& event) {
    activity(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onError(const download::ErrorEvent& event) {
    error(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onDownloadBegin(const download::DownloadBeginEvent& event) {
    activity(event.getTime(), istring(20286).format("<" + event.getUrl().toString() + ">"));
}

void HeadlessEventLog::onDownloadEnd(const download::DownloadEndEvent& event) {
    activity(event.getTime(), istring(20287).format(event.getUrl().toString(), event.getSaveFilename().str()));
}

// ---- Search and engine events ------------------------------------------------

void HeadlessEventLog::onInfoMsg(const search::InfoMsgEvent& event) {
    activity(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onError(const search::ErrorEvent& event) {
    error(event.getTime(), event.getMessage(), event.getDetails());
}

void HeadlessEventLog::onInfoMsg(const feedEngine::InfoMsgEvent& event) {
    // Engine events are logged without a detail, so each gives a single line.
    activity(event.getTime(), event.getMessage());
}

// A warning goes to the error log too, exactly as an error does.
void HeadlessEventLog::onWarning(const feedEngine::WarningEvent& event) { error(event.getTime(), event.getMessage()); }

void HeadlessEventLog::onError(const feedEngine::ErrorEvent& event) { error(event.getTime(), event.getMessage()); }

}  // namespace feedEngine
