/*
 * Takes the place of the windows in a headless run: messages go to memory and log files, and
 * requests to the interface are noted down instead of carried out. The notifier keeps recent
 * messages in bounded queues and passes lines through writeLine to a file, a sink or both; one
 * mutex guards this state, and writeLine relies on its caller to hold it. The callback object
 * answers queries with empty sets and zeros and records the other requests as text under its own
 * mutex, in call order.
 */
#include "feedEngine/headlessUi.h"

#include "channels/channel.h"
#include "net/url.h"
#include "platform/clock.h"
#include "tools/dateTime.h"
#include "xlog/messageLog.h"

namespace feedEngine {

void HeadlessFeedEngineNotify::setSaveFunction(std::function<void(bool)> save) {
    std::lock_guard<std::mutex> guard(mutex_);
    save_ = std::move(save);
}

namespace {
const char* const kActivityLogName = "RivnoActivity.log";
const char* const kErrorLogName = "RivnoError.log";

// Makes room before adding, so the oldest entry goes first and the queue does not outgrow
// kKeptLines. The caller holds the mutex.
void keepNewest(std::deque<std::string>& lines, std::string line) {
    if (lines.size() >= HeadlessFeedEngineNotify::kKeptLines) lines.pop_front();
    lines.push_back(std::move(line));
}
}  // namespace

void HeadlessFeedEngineNotify::setLogsFolder(const tools::DirPath& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    logsFolder_ = folder;
    // Both streams are closed first because opening a file stream that is already open fails. An
    // empty folder therefore turns file logging off, while the sink keeps working.
    activityFile_.close();
    errorFile_.close();
    if (folder.isEmpty()) return;
    // Each run starts its logs empty, as the desktop's log panes do.
    activityFile_.open(folder.str() + kActivityLogName, std::ios::out | std::ios::trunc | std::ios::binary);
    // The name is appended directly, so the folder's text has to end in a separator. If opening
    // fails, the stream stays closed and writeLine passes over it.
    errorFile_.open(folder.str() + kErrorLogName, std::ios::out | std::ios::trunc | std::ios::binary);
}

void HeadlessFeedEngineNotify::setLineSink(LineSink sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    sink_ = std::move(sink);
}

// A positive time is stamped as given, 0 means now, and a negative time leaves the stamp out, as
// for the second line of a message. Called with the mutex held.
void HeadlessFeedEngineNotify::writeLine(bool errorLog, const std::string& text, int64_t time) {
    std::ofstream& file = errorLog ? errorFile_ : activityFile_;
    if (!file.is_open() && !sink_) return;
    std::string line;
    if (time >= 0) {
        const int64_t stamped = time != 0 ? time : platform::wallClock().seconds;
        // The formatted stamp is kept and reused while the second stays the same, across both
        // logs. The test for an empty stamp makes sure that the first line formats one.
        if (stamped != stampTime_ || stamp_.empty()) {
            stamp_ = tools::formatShortDate(stamped);
            stampTime_ = stamped;
        }
        line.reserve(stamp_.size() + 1 + text.size());
        line += stamp_;
        line += ' ';
    }
    line += text;
    if (file.is_open()) {
        file << line << '\n';
        // Flushed after each line, so that lines already logged are not left in the stream's
        // buffer if the run ends abruptly.
        file.flush();
    }
    // The sink runs with the mutex held, so it must not call back into this object's locking
    // methods: the mutex is not recursive.
    if (sink_) sink_(errorLog, line);
}

void HeadlessFeedEngineNotify::saveGlobalOptions(bool forced) {
    std::function<void(bool)> save;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The function is copied under the lock and called after its release, so saving may take
        // long or log a message here without blocking on this mutex.
        save = save_;
    }
    if (save) save(forced);
}

void HeadlessFeedEngineNotify::addActivityLogMsg(const std::string& message) {
    XLOG_ALWAYS() << "Activity: " << message << std::endl;
    std::lock_guard<std::mutex> guard(mutex_);
    keepNewest(activity_, message);
    writeLine(false, message);
}

void HeadlessFeedEngineNotify::showErrorNotification(const std::string& title, const std::string& details) {
    XLOG_ALWAYS() << "Error notification: " << title << (details.empty() ? "" : " - ") << details << std::endl;
    std::lock_guard<std::mutex> guard(mutex_);
    // The kept entry and the log line differ in form: "Sync" with "timeout" is kept as "Sync |
    // timeout" and written as "Sync: timeout".
    keepNewest(errors_, title + " | " + details);
    // An error is a line of both logs.
    const std::string line = details.empty() ? title : title + ": " + details;
    writeLine(false, line);
    writeLine(true, line);
}

void HeadlessFeedEngineNotify::addActivityLogLines(int64_t time, const std::string& message,
                                                   const std::string& detail) {
    XLOG_ALWAYS() << "Activity: " << message << (detail.empty() ? "" : " - ") << detail << std::endl;
    std::lock_guard<std::mutex> guard(mutex_);
    // Message and detail form one kept entry but two lines in the file, so the limit counts
    // messages, not lines. The second line carries no stamp.
    keepNewest(activity_, detail.empty() ? message : message + "\n- " + detail);
    writeLine(false, message, time);
    if (!detail.empty()) writeLine(false, "- " + detail, -1);
}

void HeadlessFeedEngineNotify::addErrorLogLines(int64_t time, const std::string& message, const std::string& detail) {
    XLOG_ALWAYS() << "Error log: " << message << (detail.empty() ? "" : " - ") << detail << std::endl;
    std::lock_guard<std::mutex> guard(mutex_);
    // Goes to the error log alone; nothing is added to errors_, so errorNotifications does not
    // return these lines.
    writeLine(true, message, time);
    if (!detail.empty()) writeLine(true, "- " + detail, -1);
}

void HeadlessFeedEngineNotify::getActivityLogFilename(tools::FilePath& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The path tells where the log belongs, not that the file could be opened; without a folder it
    // is empty.
    out = logsFolder_.isEmpty() ? tools::FilePath() : tools::FilePath(logsFolder_.str() + kActivityLogName);
}

void HeadlessFeedEngineNotify::getErrorLogFilename(tools::FilePath& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    out = logsFolder_.isEmpty() ? tools::FilePath() : tools::FilePath(logsFolder_.str() + kErrorLogName);
}

std::vector<std::string> HeadlessFeedEngineNotify::activityMessages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // logging.
    return {activity_.begin(), activity_.end()};
}

std::vector<std::string> HeadlessFeedEngineNotify::errorNotifications() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return {errors_.begin(), errors_.end()};
}

void HeadlessFeedEngineNotify::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Empties the kept messages; the log files and the folder stay as they are.
    activity_.clear();
    errors_.clear();
}

void HeadlessUiCallback::getItemFlagSets(ItemKeySet& set1, ItemKeySet& set2, ItemKeySet& set3) {
    // The sets belong to the caller and may arrive filled, so they are emptied to say that no item
    // is flagged.
    set1.clear();
    set2.clear();
    set3.clear();
}

void HeadlessUiCallback::getOptionValues(int32_t* channelFavorites, int32_t* searchAgents) {
    // Either pointer may be null when the caller wants just the other value.
    if (channelFavorites) *channelFavorites = 0;
    if (searchAgents) *searchAgents = 0;
}

void HeadlessUiCallback::onChannelAdded(channels::Channel* channel) {
    record("onChannelAdded " + channels::getShortChannelName(channel, false));
}

void HeadlessUiCallback::onChannelDeleted(channels::Channel* channel) {
    record("onChannelDeleted " + channels::getShortChannelName(channel, false));
}

void HeadlessUiCallback::openInDefaultBrowser(const net::Url& url, uint32_t) { record("openInDefaultBrowser " + url.toString()); }
void HeadlessUiCallback::openInBrowserTab(bool, const net::Url& url) { record("openInBrowserTab " + url.toString()); }

void HeadlessUiCallback::openChannel(std::string& out, uint32_t localChannelId) {
    record("openChannel " + std::to_string(localChannelId));
    // The caller gets this text back in place of an opened channel.
    out = "no window";
}

void HeadlessUiCallback::startNewChannelWizard(uint8_t kind, uint8_t option, const net::Url& url) {
    // Both bytes are packed into one number, the option above the kind: option 2 with kind 3 is
    // recorded as 131075.
    record("startNewChannelWizard " + std::to_string(option * 65536 + kind) + " " + url.toString());
}

void HeadlessUiCallback::startOpmlDialog(const net::Url& url) { record("startOpmlDialog " + url.toString()); }

void HeadlessUiCallback::openItem(const std::string& first, const std::string& second) {
    record("openItem " + first + " " + second);
}

void HeadlessUiCallback::addToWorkpad(const std::string& workpad, const std::string& item) {
    record("addToWorkpad " + workpad + " " + item);
}

std::vector<std::string> HeadlessUiCallback::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void HeadlessUiCallback::record(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
}

}  // namespace feedEngine
