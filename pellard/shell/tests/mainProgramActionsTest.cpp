/*
 * Runs the main program's actions against a recorder instead of real windows, sounds and
 * downloads. RecordingProgram turns calls into lines of text and takes its answers from its
 * fields; a test sets those fields, runs an action and compares the list of lines, so a missing,
 * extra or reordered call fails. FakeChannel and PresentationDefaults stand for the channel's own
 * settings and the process-wide ones, the levels below an open window. The item test uses a real
 * archive in a temporary folder, the sync test starts real processes, and the address, interval
 * and extension helpers are checked through tables.
 */
#include "pellard/shell/mainProgramActions.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive2/archiveDb.h"
#include "channels/channelSettings.h"
#include "pellard/tests/guiTestSupport.h"
#include "shared/channelDesktopSettings.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "tools/externalCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The main program as the actions see it, writing down every call.
struct RecordingProgram : IMainProgram {
    // Logs into the recorder that holds it, so window calls and program calls share one order. A
    // copied recorder would have a window that still logs into the original, because the reference
    // is copied with it.
    struct Window : ISimpleBrowserWindow {
        explicit Window(RecordingProgram& p) : program(p) {}
        void activate() override { program.log("activate"); }
        void navigate(const std::string& url) override { program.log("navigate " + url); }
        RecordingProgram& program;
    };

    // The tests compare these texts exactly, so a changed format here means changing the expected
    // lists below.
    void log(const std::string& call) { calls.push_back(call); }
    void beep() override { log("beep"); }
    // The suffix appears only when the flag is set, so a plain "browser ..." line in a table also
    // proves that asIs was false.
    void openInBrowser(const std::string& url, bool asIs) override { log("browser " + url + (asIs ? " as is" : "")); }
    void openMailClient(const std::string& to, const std::string& subject, const std::string& body) override {
        log("mail to=" + to + " subject=" + subject + " body=" + body);
    }
    void raiseUrlOpened(const std::string& url, const std::string& channel) override {
        log("url opened " + url + (channel.empty() ? "" : " in " + channel));
    }
    void markItemViewed(const std::string& channel, int64_t item) override {
        log("viewed " + channel + "/" + std::to_string(item));
    }
    // The title is logged before the answer is chosen, so a refused window still leaves its line.
    // The pointer goes to a member: the recorder keeps ownership and the caller must not delete
    // it.
    ISimpleBrowserWindow* openSimpleBrowser(const std::string& title, bool) override {
        log("simple browser " + title);
        return canOpenWindow ? &window : nullptr;
    }
    void showWorkspaceBar() override { log("workspace bar"); }
    // File checks, the clock and the Shift key are answered without a line, so the tests don't fix
    // how often an action asks for them.
    bool fileExists(const std::string& path) override { return existing.count(path) != 0; }
    int64_t now() override { return clock; }
    // The brackets hold the two validators: "[|]" is a job without either, "[|R]" one with an etag
    // only. The name is added only if there is one.
    void queueDownload(const ResourceDownloadJob& job) override {
        log("queue " + std::to_string(job.kind) + " " + job.url + " -> " + job.targetFile + " [" + job.lastModified +
            "|" + job.etag + "]" + (job.name.empty() ? "" : " " + job.name));
    }
    void loadDownloadedSmartSubscribes() override { log("load smart subscribes"); }
    void loadDownloadedUserTools() override { log("load user tools"); }
    // Writes no line of its own; the path shows up as the target of the release job.
    std::string openReleaseInfoTempFile() override { return "/tmp/p/release.tmp"; }
    bool isShiftDown() override { return shift; }
    // The line is written before the throw, so a failed attempt is still seen. The path is filled
    // in even when the result is false, so the caller has to go by the result and not by the path.
    bool writeLastFeedPage(const std::string& channel, std::string& path) override {
        log("write last feed " + channel);
        if (archiveError) throw std::runtime_error("disk on fire");
        path = "/tmp/p/last.html";
        return hasFeed;
    }
    std::string readChannelFeedFile(const std::string& channel) override {
        log("read feed file " + channel);
        return feedText;
    }
    // Drops the text and records the extension, which is what the source view cases check.
    std::string writeTempFile(const std::string&, const std::string& extension) override {
        log("temp file " + extension);
        return "/tmp/p/source" + extension;
    }
    void reloadMetadataModules() override { log("reload metadata modules"); }
    void requestChannelUpdate(const std::string& channel, int32_t code) override {
        log("update " + channel + " code " + std::to_string(code));
    }
    // One file name stands for a sound that can't be played, which lets a case reach the beep that
    // follows a failure.
    bool playSoundFile(const std::string& path, int32_t timeout) override {
        log("play " + path + " for " + std::to_string(timeout));
        return path != "broken.wav";
    }
    void playSoundResource(int32_t id) override { log("play resource " + std::to_string(id)); }
    void showMessage(const std::string& text) override { log("message " + text); }
    // False means that no window is open, and ids is then left as the caller passed it. The
    // archive test relies on this answer to get past the window.
    bool getChannelWindowFeedItems(const std::string& channel, std::vector<uint32_t>& ids) override {
        log("window items " + channel);
        if (!windowOpen) return false;
        ids = windowItems;
        return true;
    }
    bool getChannelWindowShowFeedItemsMode(const std::string& channel, int32_t& mode) override {
        log("window mode " + channel);
        if (windowOpen) mode = windowMode;
        return windowOpen;
    }
    bool getChannelWindowShowFeedItemsWindow(const std::string& channel, int32_t& window) override {
        log("window window " + channel);
        if (windowOpen) window = windowWindow;
        return windowOpen;
    }

    std::vector<std::string> calls;
    Window window{*this};
    bool canOpenWindow = true, shift = false, hasFeed = true, archiveError = false;
    std::set<std::string> existing;
    // The tests write their last-download and last-check times as distances from this value.
    int64_t clock = 1'000'000;
    // Counts as a feed, so the source view keeps the configured ".xml"; a case that wants ".txt"
    // replaces it.
    std::string feedText = "<rss></rss>";
    bool windowOpen = false;
    std::vector<uint32_t> windowItems;
    // Left alone with windowOpen set, the getters succeed but deliver -1 and 0, which stand for no
    // choice of the window's own; the expected result is then the default, 1 over 14.
    int32_t windowMode = -1, windowWindow = 0;
};

// A channel as its desktop settings see it, with its stored presentation.
struct FakeChannel : shared::ChannelDesktopOwner {
    // The same number as the parent id of the feed that the archive test saves.
    uint32_t getLocalChannelId() const override { return 1; }
    std::string getLogName() const override { return "\"Fake\""; }
    config::Store* getOwnerStore() const override { return nullptr; }
    bool showRevisedItemsSeparately() const override { return false; }
    int32_t getShowFeedItemsMode() const override { return mode; }
    int32_t getShowFeedItemsWindow() const override { return window; }
    bool getShowCompactChannelSummary() const override { return false; }
    std::set<std::string> getChannelFolderIds() const override { return {}; }
    // Tests change these between calls while one settings object keeps pointing at this channel. A
    // mode of -1 and a window of 0 mean that the channel has no value of its own.
    int32_t mode = -1, window = 0;
};

// The process-wide defaults of the channels' presentation, put back after
// the test.
struct PresentationDefaults {
    // The initializer list runs before the body, so the old values are read before the new ones
    // replace them.
    PresentationDefaults(int32_t mode, int32_t window)
        : oldMode(channels::ChannelSettings::getDefaultShowFeedItemsMode()),
          oldWindow(channels::ChannelSettings::getDefaultShowFeedItemsWindow()) {
        channels::ChannelSettings::setDefaultShowFeedItemsMode(mode);
        channels::ChannelSettings::setDefaultShowFeedItemsWindow(window);
    }
    // Runs on every way out of the test, also when a failed ASSERT returns early, so the changed
    // defaults don't leak into the next test.
    ~PresentationDefaults() {
        channels::ChannelSettings::setDefaultShowFeedItemsMode(oldMode);
        channels::ChannelSettings::setDefaultShowFeedItemsWindow(oldWindow);
    }
    int32_t oldMode, oldWindow;
};

// The comma goes in front of every id but the first: {9, 3, 5} gives "9,3,5", and an empty list
// gives an empty text.
std::string joined(const std::vector<uint32_t>& ids) {
    std::string out;
    for (uint32_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

TEST(MainProgramActionsTest, ActionsAndTheirCalls) {
    // Nothing is switched on until the table has run, so its cases see the built-in behaviour,
    // such as the sound timeout of 10.
    gui_test::DebugSwitches debug;
    PresentationDefaults defaults(1, 14);
    // One channel lives through the whole table, so what a setUp writes into it stays for the
    // cases that follow.
    FakeChannel channel;
    shared::ChannelDesktopSettings desktop(&channel);
    // Adds the two results as a last line, so they are compared along with the calls. The locals
    // fix the order of the lookups: inside one text expression the compiler could ask for the
    // window before the mode.
    auto presentation = [&](RecordingProgram& p) {
        const int32_t mode = getChannelShowFeedItemsMode(p, "ch1", desktop);
        const int32_t window = getChannelShowFeedItemsWindow(p, "ch1", desktop);
        p.log("shows " + std::to_string(mode) + " over " + std::to_string(window));
    };
    // The calls are the complete list expected, so an empty one states that the action must do
    // nothing at all.
    struct Case {
        const char* what;
        std::function<void(RecordingProgram&)> setUp;
        std::function<void(RecordingProgram&)> act;
        std::vector<std::string> calls;
    };
    auto none = [](RecordingProgram&) {};
    const Case cases[] = {
        {"open url",
         none,
         [](RecordingProgram& p) { openUrl(p, "https://a.test/x"); },
         {"url opened https://a.test/x", "browser https://a.test/x"}},
        {"open feed item",
         none,
         [](RecordingProgram& p) { openFeedItemUrl(p, "https://a.test/i", 7, "ch1"); },
         {"viewed ch1/7", "url opened https://a.test/i in ch1", "browser https://a.test/i"}},
        {"open feed item without an id",
         none,
         [](RecordingProgram& p) { openFeedItemUrl(p, "https://a.test/i", std::nullopt, "ch1"); },
         {"url opened https://a.test/i in ch1", "browser https://a.test/i"}},
        {"mail a url",
         none,
         [](RecordingProgram& p) { emailUrl(p, "http://h/?x=1&y=2", "Look", "{%URL%}"); },
         {"mail to= subject=Look body=http://h/?x=1%26y=2"}},
        {"mail with escapes in the template",
         none,
         [](RecordingProgram& p) { emailUrl(p, "http://h/", "S", "See:\\n\\t{%URL%}"); },
         {"mail to= subject=S body=See:%0A%09http://h/"}},
        {"feed validator",
         none,
         [](RecordingProgram& p) { openFeedValidator(p, "http://h/f?a=1&b=2", "https://v.test/check?url={%URL%}"); },
         {"url opened https://v.test/check?url=http://h/f%3Fa=1%26b=2",
          "browser https://v.test/check?url=http://h/f%3Fa=1%26b=2"}},
        {"welcome page",
         none,
         [](RecordingProgram& p) { showWelcomePage(p, "http://127.0.0.1:2604/welcome", true, 2604, "tk", true); },
         {"simple browser Welcome to Rivno", "activate",
          "navigate http://127.0.0.1:2604/welcome?port=2604&token=tk&isNewUser=1"}},
        {"welcome page without an address, at a new user's start",
         none,
         [](RecordingProgram& p) { showWelcomePage(p, "", true, 2604, "tk", true); },
         {}},
        {"welcome page without an address, asked for",
         none,
         [](RecordingProgram& p) { showWelcomePage(p, "", true, 2604, "tk", false); },
         {"message No address is set for the welcome page (WelcomeUrl in section [Config] of global.ini in the "
          "program's folder)."}},
        {"welcome page without a window",
         [](RecordingProgram& p) { p.canOpenWindow = false; },
         [](RecordingProgram& p) { showWelcomePage(p, "http://127.0.0.1/w", true, 1, "tk", false); },
         {"simple browser Welcome to Rivno", "beep"}},
        {"last feed as a page",
         none,
         [](RecordingProgram& p) { viewFeedSource(p, false, "ch1", "News", false, ".xml"); },
         {"write last feed ch1", "simple browser Last feed for News", "activate", "navigate file:///tmp/p/last.html"}},
        {"last feed in the default browser",
         none,
         [](RecordingProgram& p) { viewFeedSource(p, false, "ch1", "News", true, ".xml"); },
         {"write last feed ch1", "url opened file:///tmp/p/last.html", "browser file:///tmp/p/last.html"}},
        {"never updated",
         [](RecordingProgram& p) { p.hasFeed = false; },
         [](RecordingProgram& p) { viewFeedSource(p, false, "ch1", "News", false, ".xml"); },
         {"write last feed ch1", "message News has not had any updates yet."}},
        {"archive error",
         [](RecordingProgram& p) { p.archiveError = true; },
         [](RecordingProgram& p) { viewFeedSource(p, false, "ch1", "News", false, ".xml"); },
         {"write last feed ch1", "message Can't get the last feed for News.\n\ndisk on fire"}},
        {"source text, Shift turns it into the page",
         [](RecordingProgram& p) { p.shift = true; },
         [](RecordingProgram& p) { viewFeedSource(p, true, "ch1", "News", true, ".xml"); },
         {"write last feed ch1", "url opened file:///tmp/p/last.html", "browser file:///tmp/p/last.html"}},
        {"source text of a feed",
         none,
         [](RecordingProgram& p) { viewFeedSource(p, true, "ch1", "News", true, ".xml"); },
         {"read feed file ch1", "temp file .xml", "url opened file:///tmp/p/source.xml",
          "browser file:///tmp/p/source.xml"}},
        {"source text of something else",
         [](RecordingProgram& p) { p.feedText = "<html>oops</html>"; },
         [](RecordingProgram& p) { viewFeedSource(p, true, "ch1", "News", false, ".xml"); },
         {"read feed file ch1", "temp file .txt", "simple browser Last feed for News", "activate",
          "navigate file:///tmp/p/source.txt"}},
        {"channel update", none, [](RecordingProgram& p) { requestChannelUpdate(p, "ch9"); }, {"update ch9 code 12"}},
        {"sound", none, [](RecordingProgram& p) { playSoundFile(p, "ding.wav", false); }, {"play ding.wav for 10"}},
        {"sound that cannot play",
         none,
         [](RecordingProgram& p) { playSoundFile(p, "broken.wav", false); },
         {"play broken.wav for 10", "beep"}},
        {"all sound off",
         none,
         [](RecordingProgram& p) {
             // Uses the file that can't play on purpose: with sound off even the beep after a
             // failure has to stay away.
             playSoundFile(p, "broken.wav", true);
             playSoundResource(p, 3, true);
         },
         {}},
        {"sound resource", none, [](RecordingProgram& p) { playSoundResource(p, 3, false); }, {"play resource 3"}},
        {"items of an open window, in its order",
         [](RecordingProgram& p) {
             p.windowOpen = true;
             // Neither ascending nor descending, so the expected "9,3,5" shows that the window's
             // order is kept.
             p.windowItems = {9, 3, 5};
         },
         [&](RecordingProgram& p) {
             // Starts with a stray id: its absence from the result shows that the list is replaced
             // and not appended to.
             std::vector<uint32_t> ids{77};
             loadChannelFeedItems(&p, "ch1", desktop, ids);
             p.log("items " + joined(ids));
         },
         {"window items ch1", "items 9,3,5"}},
        {"presentation of an open window",
         [](RecordingProgram& p) {
             p.windowOpen = true;
             // Differs from the channel's -1 and 0 and from the defaults 1 and 14, so the result
             // tells which level answered.
             p.windowMode = 2;
             p.windowWindow = -25;
         },
         presentation,
         {"window mode ch1", "window window ch1", "shows 2 over -25"}},
        {"an open window on the global defaults",
         [](RecordingProgram& p) { p.windowOpen = true; },
         presentation,
         {"window mode ch1", "window window ch1", "shows 1 over 14"}},
        {"no window: the channel's own presentation",
         [&](RecordingProgram&) {
             // Mode 0 is a real choice, unlike -1, and must not fall through to the default of 1.
             channel.mode = 0;
             channel.window = -10;
         },
         presentation,
         {"window mode ch1", "window window ch1", "shows 0 over -10"}},
        {"no window: the global defaults",
         [&](RecordingProgram&) {
             // Takes back what the case before wrote into the shared channel; without this the
             // result would still be 0 over -10.
             channel.mode = -1;
             channel.window = 0;
         },
         presentation,
         {"window mode ch1", "window window ch1", "shows 1 over 14"}},
    };
    // Each case gets a fresh recorder, so neither lines nor answers carry over, and the trace
    // names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingProgram program;
        c.setUp(program);
        c.act(program);
        EXPECT_EQ(c.calls, program.calls);
    }

    // With the switches set, the metadata modules are reloaded before the update is requested, and
    // the timeout of 3 takes the place of 10.
    debug.set("ReloadMetadataModulesOnChannelUpdate", "1");
    debug.set("PlaySoundTimeout", "3");
    RecordingProgram program;
    requestChannelUpdate(program, "ch9");
    playSoundFile(program, "ding.wav", false);
    // The extra parentheses keep the macro from taking the commas of the list for its own argument
    // separators.
    EXPECT_EQ((std::vector<std::string>{"reload metadata modules", "update ch9 code 12", "play ding.wav for 3"}),
              program.calls);
}

TEST(MainProgramActionsTest, ChannelItemsWithoutAWindowComeFromTheArchive) {
    // Declared before the database, so it is destroyed after it and the folder outlives the open
    // file.
    testing_support::TempDir dir;
    archive::DatabaseConn::registerSqlFunctions();
    std::unique_ptr<archive2::ArchiveDb> db = archive2::createArchiveDb(tools::FilePath(dir.file("archive.db")));
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(1);
    feed->setTimeCreated(1700000000);
    for (int i = 0; i < 4; ++i) {
        auto item = std::make_unique<archive::Item>();
        // Each item gets its own address and secondary id, so the four stay distinct when saved.
        item->setUrl("http://example.com/" + std::to_string(i));
        item->setSecondaryItemId("s" + std::to_string(i));
        item->addContent(std::make_unique<archive::ItemContent>("body", "text/html", "en"));
        // Comes after the address, id and content, because the call takes no arguments and can
        // only draw on what the item already holds.
        item->setFingerprint(item->calcFingerprint());
        feed->getItems().add(std::move(item));
    }
    // Receives the stored items; their ids are read from here after the save.
    archive::ItemRefList saved;
    db->saveFeed(*feed, &saved, nullptr, nullptr, true);
    std::vector<uint32_t> ids;
    for (archive::Item* item : saved) ids.push_back(item->getItemId());
    // Stops the test here, because the lines below index ids up to 3.
    ASSERT_EQ(4u, ids.size());
    // Leaves items 0, 2 and 3 unviewed, which is what mode 1 must return further down.
    db->markItemAsViewed(ids[1]);

    shared::ChannelDesktopServices services;
    // Hands out a plain pointer while db stays the owner, so the service must not be used after db
    // is gone.
    services.archive = [&] { return db.get(); };
    shared::setChannelDesktopServices(services);
    // The four saved items all fit into a window of -10, so the first check expects every one of
    // them.
    PresentationDefaults defaults(0, -10);
    FakeChannel channel;
    shared::ChannelDesktopSettings desktop(&channel);
    // The recorder has no open window, which sends the action to the archive. The result is sorted
    // but ids is not, so the comparison relies on the saved items having ascending ids.
    auto load = [&] {
        RecordingProgram program;
        std::vector<uint32_t> got;
        loadChannelFeedItems(&program, "ch1", desktop, got);
        std::sort(got.begin(), got.end());
        return got;
    };
    // The global defaults: every item of the ten most recent.
    EXPECT_EQ(ids, load());
    // The window is still 0 here, so the default of -10 goes on applying and only the mode changes
    // the result.
    channel.mode = 1;  // unviewed only
    EXPECT_EQ((std::vector<uint32_t>{ids[0], ids[2], ids[3]}), load());
    channel.mode = 0;
    // Only the number is checked, since the four items arrived in one feed and the test doesn't
    // settle which two count as most recent.
    channel.window = -2;  // the two most recent
    EXPECT_EQ(2u, load().size());

    // An archive that is not open gives no items and says so in the log.
    services.archive = [] { return nullptr; };
    shared::setChannelDesktopServices(services);
    // Starts here so that the text searched below comes from the failed lookup alone.
    testing_support::LogCapture log;
    EXPECT_TRUE(load().empty());
    EXPECT_NE(std::string::npos, log.text().find("Can't get the feed item ID's: ")) << log.text();
    // The services belong to the whole process, so they are put back to an empty set for the tests
    // that follow.
    shared::setChannelDesktopServices(shared::ChannelDesktopServices());
}

TEST(MainProgramActionsTest, WelcomeAddressKeepsTheTokenAtHome) {
    struct Case {
        std::string url;
        bool isDefault, newUser;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:2604/welcome", true, true, "http://127.0.0.1:2604/welcome?port=2700&token=T&isNewUser=1"},
        {"http://127.0.0.1:2604/welcome", true, false, "http://127.0.0.1:2604/welcome?port=2700&token=T"},
        {"http://localhost/w", false, true, "http://localhost/w?port=2700&token=T"},
        // A remote page learns the port but never the token.
        {"https://maker.example/welcome", true, true, "https://maker.example/welcome?port=2700&isNewUser=1"},
        {"http://127.0.0.1@evil.example/w", false, false, "http://127.0.0.1@evil.example/w?port=2700"},
        {"http://127.0.0.1.evil.example/w", false, false, "http://127.0.0.1.evil.example/w?port=2700"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, buildWelcomeUrl(c.url, c.isDefault, 2700, "T", c.newUser));
}

TEST(MainProgramActionsTest, StartupDownloads) {
    // Zero stays zero, 31 days is still accepted, and the out-of-range 45 and -3 become one day,
    // 86400 seconds.
    EXPECT_EQ(0, downloadIntervalSeconds(0));
    EXPECT_EQ(86400, downloadIntervalSeconds(45));
    EXPECT_EQ(86400, downloadIntervalSeconds(-3));
    EXPECT_EQ(31 * 86400, downloadIntervalSeconds(31));
    // The query and fragment are cut off before the last path part is taken. The name is later
    // joined to the data folder, as in "/u/packs.xml", so a bare host or a ".." gives an empty
    // name.
    EXPECT_EQ("index.xml", downloadFileName("http://h.test/a/index.xml?v=2#x"));
    EXPECT_EQ("", downloadFileName("http://h.test"));
    EXPECT_EQ("", downloadFileName("http://h.test/a/.."));

    StartupDownloadSettings s;
    s.userDataFolder = "/u";
    // Fetched 100 seconds before the recorder's usual time with an interval of one day, so by time
    // alone it is not due.
    s.channelPacksIndex = {false, "http://h.test/packs.xml", 1, 1'000'000 - 100, "LM", "E1"};
    s.smartSubscribes = {false, "http://h.test/smart.xml", 0, 1'000'000, "LM2", "E2"};
    // The leading true disables the download, although a last time of 0 would make it overdue. The
    // tools already on disk are loaded all the same.
    s.userTools = {true, "http://h.test/tools.xml", 1, 0, "", ""};
    s.releaseInfoUrl = "http://h.test/release.xml";
    s.releaseCheckIntervalDays = 7;
    // At a clock of 1,000,000 more than the 7 * 86400 = 604,800 seconds have passed, so the check
    // is due once a notice is on.
    s.lastReleaseCheck = 0;
    s.releaseEtag = "R";

    // The index file is missing: downloaded whatever its interval, without
    // validators. An interval of 0 downloads at every start; a disabled
    // resource never; no release check with both notices off.
    RecordingProgram program;
    // The index has to go without validators when its file is missing: a "not modified" answer
    // would leave nothing on disk. The smart subscribes file is there, so its job carries LM2 and
    // E2.
    program.existing = {"/u/smart.xml"};
    // One second past the last smart subscribes download, which is enough for an interval of 0.
    program.clock = 1'000'001;
    startBackgroundDownloadJobs(program, s);
    EXPECT_EQ(
        (std::vector<std::string>{
            "workspace bar",
            "queue 0 http://h.test/packs.xml -> /u/packs.xml [|] Downloading the latest channel packs.",
            "load smart subscribes", "queue 1 http://h.test/smart.xml -> /u/smart.xml [LM2|E2]", "load user tools"}),
        program.calls);

    // Files present, index not due; releases asked for and due.
    RecordingProgram later;
    later.existing = {"/u/packs.xml", "/u/smart.xml"};
    // Exactly the time of the last smart subscribes download: with no second passed even an
    // interval of 0 is not due, so that job is missing from the list.
    later.clock = 1'000'000;
    // One of the two notices is enough to ask for the release check.
    s.notifyBetaReleases = true;
    startBackgroundDownloadJobs(later, s);
    EXPECT_EQ((std::vector<std::string>{"workspace bar", "load smart subscribes", "load user tools",
                                        "queue 3 http://h.test/release.xml -> /tmp/p/release.tmp [|R] Checking for new "
                                        "releases of Rivno."}),
              later.calls);

    // Each change alone must suppress the release check. The last one puts the previous check at
    // 395,200, exactly seven days before the clock, which is not yet due: more than the interval
    // has to pass.
    for (auto change : std::vector<std::function<void(StartupDownloadSettings&)>>{
             [](StartupDownloadSettings& x) { x.newUser = true; },
             [](StartupDownloadSettings& x) { x.disableNewVersionCheck = true; },
             [](StartupDownloadSettings& x) { x.releaseCheckIntervalDays = 0; },
             [](StartupDownloadSettings& x) { x.lastReleaseCheck = 1'000'000 - 7 * 86400; }}) {
        // A copy for each change, so that they don't add up and hide one that has no effect.
        StartupDownloadSettings t = s;
        change(t);
        RecordingProgram p;
        p.existing = later.existing;
        p.clock = 1'000'000;
        startBackgroundDownloadJobs(p, t);
        // The workspace bar and the two loads remain; a fourth line would be the release job.
        EXPECT_EQ(3u, p.calls.size());
    }
}

// A feed keeps the configured extension unless it is one that a browser shows as a page, such as
// ".html", ".HTM" or ".svg", which becomes ".xml". Text that is no feed gets ".txt" whatever is
// configured. Upper and lower case make no difference, either in the root element or in the
// extension.
TEST(MainProgramActionsTest, FeedSourceNeverOpensAsAPage) {
    struct Case {
        std::string text, configured, expected;
    } cases[] = {
        {"<rss version=\"2.0\"></rss>", ".xml", ".xml"},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>", ".txt", ".txt"},
        {"<RSS></RSS>", ".html", ".xml"},
        {"<feed></feed>", ".HTM", ".xml"},
        {"<feed></feed>", ".svg", ".xml"},
        {"<html><script>x</script></html>", ".html", ".txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, feedSourceExtension(c.text, c.configured)) << c.configured;
}

TEST(MainProgramActionsTest, SyncExternalCommand) {
    // The commands are real programs at Unix paths. The shell case ends with status 0, as its echo
    // succeeds, yet counts as failed because it wrote to the error output. A command that can't be
    // started is the one that also shows the user a message.
    struct Case {
        std::string commandLine;
        bool ok;
        std::vector<std::string> logged;  // in the log, in order
        bool shown;
    } cases[] = {
        {"/bin/true", true, {}, false},
        {"/bin/echo synced 3", true, {"Sync external command: /bin/echo synced 3", "synced 3"}, false},
        {"/bin/sh -c \"echo broken >&2\"", false, {"Sync external command: ", "broken"}, false},
        {"/nonexistent/sync-tool", false, {"Sync external command: /nonexistent/sync-tool", "  "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        RecordingProgram program;
        testing_support::LogCapture log;
        tools::ExternalCommand command;
        command.setTimeout(20);
        EXPECT_EQ(c.ok, runSyncExternalCommand(program, command, c.commandLine));
        // Each search begins at the match before it, so the parts must come in this order. After a
        // miss the position is npos, and the parts that follow fail too.
        size_t at = 0;
        for (const std::string& part : c.logged) {
            at = log.text().find(part, at);
            EXPECT_NE(std::string::npos, at) << part << " in " << log.text();
        }
        // A command that succeeds without output must leave no line in the log.
        if (c.logged.empty()) {
            EXPECT_EQ(std::string::npos, log.text().find("Sync external command"));
        }
        // Counts the recorder's calls without comparing the message text.
        EXPECT_EQ(c.shown ? 1u : 0u, program.calls.size());
    }
}

}  // namespace
