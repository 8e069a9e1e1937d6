#pragma once
// The user interface of a run without a desktop: notifications go to the
// log and to in-memory lists, window operations are recorded and never
// open anything (no child process is started).

#include "feedEngine/uiCallbacks.h"

#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace feedEngine {

class HeadlessFeedEngineNotify : public IFeedEngineNotify {
public:
    // Saves the global options on the calling thread; unset: nothing.
    void setSaveFunction(std::function<void(bool)> save);
    // Starts this run's activity and error logs ("RivnoActivity.log" and
    // "RivnoError.log", emptied) in the folder; every later activity
    // message and error notification is also a line there. Without a
    // folder there are no log files.
    void setLogsFolder(const tools::DirPath& folder);
    // Also hands every line of the two logs, stamped as written, to sink
    // (on the thread that writes it; errorLog: the error log's line).
    using LineSink = std::function<void(bool errorLog, const std::string& line)>;
    void setLineSink(LineSink sink);

    void saveGlobalOptions(bool forced) override;
    void addActivityLogMsg(const std::string& message) override;
    void showErrorNotification(const std::string& title, const std::string& details) override;
    void getActivityLogFilename(tools::FilePath& out) override;
    void getErrorLogFilename(tools::FilePath& out) override;

    // The main window's two log operations, for the engine's events: a line
    // at the given time (seconds since 1970; 0: now), then "- " and detail
    // without a time when detail is not empty. The first writes the
    // activity log, the second the error log only.
    void addActivityLogLines(int64_t time, const std::string& message, const std::string& detail);
    void addErrorLogLines(int64_t time, const std::string& message, const std::string& detail);

    // The newest activity messages and error notifications, oldest first:
    // a run keeps updating for days, so only the last kKeptLines of each
    // stay in memory (the log files and the program log keep every line).
    static constexpr size_t kKeptLines = 256;
    std::vector<std::string> activityMessages() const;
    // "title | details" per notification.
    std::vector<std::string> errorNotifications() const;
    void clear();

    virtual ~HeadlessFeedEngineNotify() = default;

private:
    // A line of one log stamped with the time (0: now; negative: no stamp),
    // flushed at once, and to the sink; a file that did not open takes
    // nothing.
    void writeLine(bool errorLog, const std::string& text, int64_t time = 0);

    mutable std::mutex mutex_;
    std::function<void(bool)> save_;
    tools::DirPath logsFolder_;
    std::ofstream activityFile_;
    std::ofstream errorFile_;
    LineSink sink_;
    // The last stamp written and its second: lines come in runs within one
    // second, and a stamp's local time and month name were most of a line.
    int64_t stampTime_ = -1;
    std::string stamp_;
    std::deque<std::string> activity_;
    std::deque<std::string> errors_;
};

class HeadlessUiCallback : public IUiCallback {
public:
    virtual ~HeadlessUiCallback() = default;

    bool getDisplayedFeedItems(channels::Channel*, ItemIdList&) override { return false; }
    bool getChannelWindowNewItems(channels::Channel*, ItemIdSet&) override { return false; }
    void setItemContentRequest(channels::Channel*, uint32_t) override {}
    void refreshWorkpadBar(const std::string&) override {}
    void getItemFlagSets(ItemKeySet& set1, ItemKeySet& set2, ItemKeySet& set3) override;
    void closeAllWindows() override {}
    void getOptionValues(int32_t* channelFavorites, int32_t* searchAgents) override;
    void shellOpen(const std::string& path) override { record("shellOpen " + path); }
    void onChannelAdded(channels::Channel* channel) override;
    void onChannelDeleted(channels::Channel* channel) override;
    void bringToFront() override {}
    void openInDefaultBrowser(const net::Url& url, uint32_t localChannelId) override;
    void openInBrowserTab(bool flag, const net::Url& url) override;
    void refreshChannel(channels::Channel*, bool) override {}
    void openChannel(std::string& out, uint32_t localChannelId) override;
    void startNewChannelWizard(uint8_t kind, uint8_t option, const net::Url& url) override;
    void startOpmlDialog(const net::Url& url) override;
    void openItem(const std::string& first, const std::string& second) override;
    bool runSearchQuery(const std::string&, std::string&) override { return false; }
    void onChannelReportsChanged(intptr_t) override {}
    void onChannelReportChanged(intptr_t) override {}
    void onChannelReportDeleted(intptr_t) override {}
    void refreshWorkpadsPane(intptr_t) override {}
    void showWorkpadItem(intptr_t) override {}
    void onWorkpadsChanged(intptr_t) override {}
    void onWorkpadChanged(const std::string& workpad) override { record("onWorkpadChanged " + workpad); }
    void onWorkpadDeleted(const std::string& workpad) override { record("onWorkpadDeleted " + workpad); }
    void addToWorkpad(const std::string& workpad, const std::string& item) override;

    std::vector<std::string> calls() const;

private:
    void record(const std::string& call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace feedEngine
