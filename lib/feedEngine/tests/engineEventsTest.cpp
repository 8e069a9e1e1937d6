#include "feedEngine/engineEvents.h"
#include "feedEngine/headlessEventLog.h"
#include "feedEngine/headlessUi.h"
#include "jobs/job.h"
#include "net/url.h"
#include "testing/tempDir.h"
#include "tools/dateTime.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using namespace feedEngine;

// Data that is present but empty still counts, as "0 data bytes", while an event made without data
// has no size part at all. The time, 5 here, never shows in the description.
TEST(EngineEvents, DescribeNamesKindMessageAndDataSize) {
    struct Case {
        std::unique_ptr<Event> event;
        std::string expected;
    };
    // The rows hold unique_ptr and can only be moved, so they are pushed one by one; an
    // initializer list would have to copy them.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<WarningEvent>("m", 5, std::vector<uint8_t>{1}), "[WarningEvent:m:1 data byte]"});
    cases.push_back({std::make_unique<WarningEvent>("m", 5, std::vector<uint8_t>{1, 2, 3}), "[WarningEvent:m:3 data bytes]"});
    cases.push_back({std::make_unique<ErrorEvent>("e", 5, std::vector<uint8_t>{}), "[ErrorEvent:e:0 data bytes]"});
    cases.push_back({std::make_unique<WarningEvent>("m", 5), "[WarningEvent:m]"});
    cases.push_back({std::make_unique<InfoMsgEvent>(), "[InfoMsgEvent:]"});
    for (const Case& c : cases) EXPECT_EQ(c.event->description(), c.expected);
}

TEST(EngineEvents, CloneOwnsItsDataAndDispatchesByKind) {
    auto source = std::make_unique<ErrorEvent>("boom", 42, std::vector<uint8_t>{7, 8});
    std::unique_ptr<Event> clone = source->clone();
    // With the source gone before the clone is read, a clone that merely pointed at the source's
    // bytes would be reading freed memory.
    source.reset();
    ASSERT_NE(clone->getData(), nullptr);
    EXPECT_EQ(*clone->getData(), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(clone->getTime(), 42);

    // Adds one letter per handler call, so the final string shows both which handler each event
    // reached and in what order. The clone is passed as a plain Event, so "e" coming first shows
    // that the real kind decides.
    struct Listener : EventListener {
        std::string seen;
        void onInfoMsg(const InfoMsgEvent&) override { seen += "i"; }
        void onWarning(const WarningEvent&) override { seen += "w"; }
        void onError(const ErrorEvent&) override { seen += "e"; }
    } listener;
    listener.onEvent(*clone);
    listener.onEvent(WarningEvent("w", 1));
    listener.onEvent(InfoMsgEvent("i", 1));
    EXPECT_EQ(listener.seen, "ewi");

    // A source with no handler raises into nothing.
    TEventSource<Event> empty("FeedEngine");
    empty.raiseEvent(*clone);
}

// Queries give neutral answers: false with the id set left as it was, and 0 for an option, where a
// null output pointer is accepted. They leave no trace in calls(), which lists only the three
// requests for something to be opened or started.
TEST(HeadlessUi, AnswersWithoutWindowsAndRecordsRequests) {
    HeadlessUiCallback ui;
    ItemIdSet ids{4};
    EXPECT_FALSE(ui.getChannelWindowNewItems(nullptr, ids));
    EXPECT_EQ(ids, ItemIdSet{4});
    int32_t favorites = -1;
    ui.getOptionValues(&favorites, nullptr);
    EXPECT_EQ(favorites, 0);
    std::string answer;
    ui.openChannel(answer, 9);
    EXPECT_EQ(answer, "no window");
    // The first two arguments are recorded as one number, the second above the low 16 bits: 2 *
    // 65536 + 1 = 131073.
    ui.startNewChannelWizard(1, 2, net::Url("http://example.org/feed"));
    ui.shellOpen("/tmp/x");
    EXPECT_EQ(ui.calls(), (std::vector<std::string>{"openChannel 9", "startNewChannelWizard 131073 http://example.org/feed",
                                                    "shellOpen /tmp/x"}));

    HeadlessFeedEngineNotify notify;
    int saves = 0;
    // A forced save adds 10 and an unforced one adds 1, so a final count of 1 shows that this
    // early call was dropped, not held back until a save function was set; that would give 11.
    notify.saveGlobalOptions(true);  // nothing to save with yet
    notify.setSaveFunction([&](bool forced) { saves += forced ? 10 : 1; });
    notify.saveGlobalOptions(false);
    notify.showErrorNotification("Title", "details");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(notify.errorNotifications(), std::vector<std::string>{"Title | details"});
}

// A job as the job manager's events carry it.
class NamedJob : public jobs::Job {
public:
    using Job::Job;
    void run() override {}
    std::unique_ptr<jobs::Job> clone() const override { return std::make_unique<NamedJob>(*this); }
    // Returns a reference, so the string is static and outlives the call.
    const std::string& getJobType() const override {
        static const std::string type = "Test";
        return type;
    }
};

// The lines of a log file without their time stamps; lines without one
// (the details) keep their "- ".
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(testing_support::readFile(path));
    // Matches a stamp of the form "14nov23 22:13:20 ", trailing space included, and only at the
    // start of a line, so a similar text inside a message is kept.
    const std::regex stamp("^[0-9]{2}[a-z]{3}[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    for (std::string line; std::getline(text, line);) lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

// Without a window the engine's events are lines of the run's activity log,
// errors and warnings of its error log as well, in the main window's words.
TEST(HeadlessEventLog, EventsBecomeLinesOfTheActivityAndErrorLogs) {
    testing_support::TempDir logs;
    HeadlessFeedEngineNotify notify;
    notify.setLogsFolder(tools::DirPath(logs.path() + "/"));
    HeadlessEventLog log(notify);
    const int64_t time = 1700000000;
    const net::Url url("http://127.0.0.1:1/ep1.mp3");
    // Each cast picks the base interface whose onEvent takes that module's events.
    auto& downloads = static_cast<download::EventListener&>(log);
    downloads.onEvent(download::DownloadBeginEvent(time, url));
    downloads.onEvent(download::DownloadEndEvent(time, url, tools::FilePath("/d/ep1.mp3"), 7, 3, 1));
    downloads.onEvent(download::ErrorEvent(time, "Auto-download failed: <x>", "500 Internal Server Error", false));

    auto& jobEvents = static_cast<jobs::EventListener&>(log);
    // The begin line shows the name as it stands; end lines drop its dots before adding ": " and
    // the outcome. The outcome is the status text if there is one, otherwise "completed OK", or
    // the code when it is not 0, as with 5 below.
    NamedJob job("Cleaning up...");
    jobEvents.onEvent(job.makeBeginEvent(time));
    jobEvents.onEvent(job.makeEndEvent(time));
    job.setStatus(0, "3 files removed");
    jobEvents.onEvent(job.makeEndEvent(time));
    job.setStatus(5, "");
    jobEvents.onEvent(job.makeEndEvent(time));
    jobEvents.onEvent(job.makeExceptionEvent(time, "disk full", "while writing"));
    // Nothing is left of this name once the dots are dropped, and its end event adds no line to
    // either log.
    NamedJob unnamed("...");
    jobEvents.onEvent(unnamed.makeEndEvent(time));

    auto& channelEvents = static_cast<channels::EventListener&>(log);
    // A null channel is accepted here, and the empty details add no "- " line.
    channelEvents.onEvent(channels::ChannelErrorEvent(time, nullptr, "Can't load a.channel", ""));
    channelEvents.onEvent(channels::InfoMsgEvent(time, "Validating the channel queue.", ""));
    auto& engineEvents = static_cast<feedEngine::EventListener&>(log);
    engineEvents.onEvent(WarningEvent("The Channel Manager was not shutdown cleanly.", time));

    EXPECT_EQ(logLines(logs.path() + "/RivnoActivity.log"),
              (std::vector<std::string>{
                  "Auto-downloading <http://127.0.0.1:1/ep1.mp3>.",
                  "Auto-download complete: http://127.0.0.1:1/ep1.mp3 (saved as /d/ep1.mp3)",
                  "Auto-download failed: <x>",
                  "- 500 Internal Server Error",
                  "Cleaning up...",
                  "Cleaning up: completed OK",
                  "Cleaning up: 3 files removed",
                  "Cleaning up: returned status code 5",
                  "Background job error: disk full",
                  "- while writing",
                  "Channel error: Can't load a.channel",
                  "Validating the channel queue.",
                  "The Channel Manager was not shutdown cleanly.",
              }));
    // A failed job reads differently in the two logs: the activity log puts the error on the
    // headline, while this one puts the job's name there and moves the error to a detail line.
    EXPECT_EQ(logLines(logs.path() + "/RivnoError.log"), (std::vector<std::string>{
                                                             "Auto-download failed: <x>",
                                                             "- 500 Internal Server Error",
                                                             "Background job error: Cleaning up...",
                                                             "- disk full",
                                                             "- while writing",
                                                             "Channel error: Can't load a.channel",
                                                             "The Channel Manager was not shutdown cleanly.",
                                                         }));
}

// Each line carries the stamp of its own time, whatever came before it:
// the same second again, the next one, an earlier one, a detail line with
// none; the file holds what the sink is given.
TEST(HeadlessEventLog, EachLineIsStampedWithItsOwnTime) {
    testing_support::TempDir logs;
    HeadlessFeedEngineNotify notify;
    notify.setLogsFolder(tools::DirPath(logs.path() + "/"));
    std::vector<std::string> sunk;
    // The sink is told which log a line belongs to; only activity lines are collected, to match
    // the one file read below.
    notify.setLineSink([&sunk](bool errorLog, const std::string& line) {
        if (!errorLog) sunk.push_back(line);
    });
    const int64_t t = 1700000000;
    // A stamp reused from the line before would show up here. Forty days back is longer than any
    // month, so the month changes too, and the return to t + 1 must undo that. The last step, 5
    // hours and 59 seconds, moves the hour, minute and second.
    const int64_t times[] = {t, t, t + 1, t + 1, t - 86400 * 40, t + 1, t + 3600 * 5 + 59};
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(times); ++i) {
        const std::string text = "line " + std::to_string(i);
        // Only entry 2 has details. Entry 3 falls in the same second but follows that unstamped
        // line, and must still get its own stamp.
        notify.addActivityLogLines(times[i], text, i == 2 ? "more" : "");
        expected.push_back(tools::formatShortDate(times[i]) + " " + text);
        if (i == 2) expected.push_back("- more");
    }
    EXPECT_EQ(sunk, expected);
    std::vector<std::string> inFile;
    std::istringstream text(testing_support::readFile(logs.path() + "/RivnoActivity.log"));
    for (std::string line; std::getline(text, line);) inFile.push_back(line);
    EXPECT_EQ(inFile, expected);
}

// A run that updates for days keeps only the newest lines in memory, oldest
// first, through each of the ways a line comes in; its log files keep every
// line.
TEST(HeadlessEventLog, MemoryKeepsTheNewestLinesAndTheFilesKeepAll) {
    testing_support::TempDir logs;
    HeadlessFeedEngineNotify notify;
    notify.setLogsFolder(tools::DirPath(logs.path() + "/"));
    const size_t kept = HeadlessFeedEngineNotify::kKeptLines;
    std::vector<std::string> activity, errors, activityFile, errorFile;
    // The three kinds take turns, so each comes up at least kept + 2 times. Memory is then offered
    // 2 * kept + 5 activity messages and kept + 2 errors, which pushes both lists past their
    // limit.
    for (size_t i = 0; i < kept * 3 + 7; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
        case 0:
            notify.addActivityLogMsg("message " + n);
            activity.push_back("message " + n);
            activityFile.push_back("message " + n);
            break;
        case 1:
            // One entry in memory, with a line break inside, but two lines in the file; the limit
            // counts entries, not lines.
            notify.addActivityLogLines(1700000000, "lines " + n, "detail " + n);
            activity.push_back("lines " + n + "\n- detail " + n);
            activityFile.insert(activityFile.end(), {"lines " + n, "- detail " + n});
            break;
        default:
            // Goes to both files but, in memory, only to the error list, so activity gets nothing
            // here. The separator is " | " in memory and ": " in the files.
            notify.showErrorNotification("error " + n, "details " + n);
            errors.push_back("error " + n + " | details " + n);
            activityFile.push_back("error " + n + ": details " + n);
            errorFile.push_back("error " + n + ": details " + n);
            break;
        }
    }
    // Without more than kept entries, the limit would go untested and end() - kept below could
    // point before the start of the vector.
    ASSERT_GT(activity.size(), kept);
    ASSERT_GT(errors.size(), kept);
    EXPECT_EQ(notify.activityMessages(), std::vector<std::string>(activity.end() - kept, activity.end()));
    EXPECT_EQ(notify.errorNotifications(), std::vector<std::string>(errors.end() - kept, errors.end()));
    EXPECT_EQ(logLines(logs.path() + "/RivnoActivity.log"), activityFile);
    EXPECT_EQ(logLines(logs.path() + "/RivnoError.log"), errorFile);

    // Both lists have already dropped old entries by now; the next message must come back alone,
    // with none of the earlier ones around it.
    notify.clear();
    notify.addActivityLogMsg("after clear");
    EXPECT_EQ(notify.activityMessages(), std::vector<std::string>{"after clear"});
    EXPECT_TRUE(notify.errorNotifications().empty());
}

}  // namespace
