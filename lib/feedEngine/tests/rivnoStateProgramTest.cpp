// What the program says it keeps, through its stops and starts: marks it
// answered for, forced updates the server answered, and the read states a
// sync load brought from another machine.

#include "apiXpath.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "config/secureString.h"
#include "databaseFilesTestSupport.h"
#include "engineTestSupport.h"
#include "rivnoProgramSupport.h"
#include "sync/loadSyncData.h"
#include "sync/saveSyncData.h"
#include "sync/stagedLoad.h"
#include "testing/killedChild.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "users/userProfile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Server = testing_support::LoopbackHttpServer;
using program_test::call;
using program_test::spawnRivno;

const std::string kToken = "stateToken0123456789";

std::string feedOf(const std::string& title, int items) {
    std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 1; i <= items; ++i) {
        const std::string n = std::to_string(i);
        text += "<item><title>" + title + " " + n + "</title><link>http://example.org/" + title + "/" + n +
                "</link><guid>" + title + "-" + n + "</guid><description>b</description></item>";
    }
    return text + "</channel></rss>";
}

// A server handler that answers every request with the feed.
Server::Handler servesFeed(const std::string& title, int items) {
    return [title, items](const Server::Request&) {
        return Server::reply(200, "OK", feedOf(title, items), {{"Content-Type", "application/rss+xml"}});
    };
}

// A profile of the program: its listener on a free port with the token,
// the channel queue looked at every second.
struct ProgramHome {
    testing_support::TempDir home;
    int port = program_test::freePort();

    ProgramHome() {
        home.write("cfg/rivno/config.ini",
                   engine_test::EngineProfile::withoutBlackout(
                       "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                       "\nHttpApiToken=" + config::encodeSecureString(kToken) + "\n"));
        home.write("data/rivno/debug.ini", "[Debug]\nChannelQueueCheckInterval=1\n");
    }
    void subscribe(const std::string& file, const std::string& url) {
        home.write("cfg/rivno/Channels/" + file, "[Config]\nRssChannelUrl=" + url + "\n");
    }
    std::string get(const std::string& target) const {
        return call(port, target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken).body;
    }
    std::string listed(const std::string& name, const std::string& element) const {
        const std::vector<std::string> values = api_test::xpath(
            get("/channels/list"), "/rivnoApiResponse/channels/channel[name='" + name + "']/" + element);
        return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
    }
    std::string activity() const { return get("/logs/activity"); }
    bool startedOk() const { return activity().find("Rivno started OK") != std::string::npos; }
    std::string archive() const { return home.path() + "/data/rivno/archive.db"; }
    std::string userArchive() const { return home.path() + "/data/rivno/archive2.db"; }
    // The ids of the channel's stored items, joined by commas: a fresh
    // archive numbers them in a run.
    std::string itemIds(int expected) const {
        const int64_t first = engine_test::queryCount(archive(), "SELECT min(item_id) FROM item");
        const int64_t last = engine_test::queryCount(archive(), "SELECT max(item_id) FROM item");
        EXPECT_EQ(last - first + 1, expected);
        std::string ids;
        for (int64_t id = first; id <= last; ++id) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        return ids;
    }
    void initProfile(users::UserProfile& profile) const {
        profile.init(false, "state", tools::DirPath(home.path() + "/install/"),
                     tools::DirPath(home.path() + "/cfg/rivno/"), tools::DirPath(home.path() + "/data/rivno/"),
                     false);
    }
};

// With both programs stopped: B, new, runs once, and A's sync data is
// saved into the share's "sync.dat".
void firstRunAndSyncFile(const ProgramHome& a, ProgramHome& b, const testing_support::TempDir& share,
                         bool lastFeeds) {
    const pid_t pid = spawnRivno(b.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return b.startedOk(); }, 60));
    program_test::stopRivno(b.home, pid);
    users::UserProfile fromA;
    a.initProfile(fromA);
    archive2::ArchiveDb archiveA(tools::FilePath(a.archive()));
    syncdata::SaveSyncData saver("3.4.1");
    saver.save(tools::FilePath(share.file("sync.dat")), fromA, &archiveA, 0, lastFeeds);
}

// The sync file loaded into B (stopped); the errors the load reported.
// Throws when the load fails.
std::vector<std::string> loadSyncFile(const ProgramHome& b, const std::string& syncFile) {
    users::UserProfile toB;
    b.initProfile(toB);
    archive2::ArchiveDb archiveB(tools::FilePath(b.archive()));
    syncdata::ProfileLoadSyncData loader("3.4.1");
    std::ifstream in(syncFile, std::ios::binary);
    std::ostringstream log;
    loader.run(in, toB, &archiveB, false, log);
    return loader.errors();
}

// What a user does with both programs stopped: B, new, runs once; A's
// sync data is saved and loaded into B. The listener's port is one of the
// options a load copies, so B's interface is then on A's port.
void carrySyncData(const ProgramHome& a, ProgramHome& b) {
    testing_support::TempDir share;
    const std::string syncFile = share.file("sync.dat");
    ASSERT_NO_FATAL_FAILURE(firstRunAndSyncFile(a, b, share, false));
    const std::vector<std::string> errors = loadSyncFile(b, syncFile);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    config::IniFileStore options;
    options.load(tools::FilePath(b.home.path() + "/cfg/rivno/config.ini"));
    b.port = options.getInt("Global Options", "AppServerPortNo", b.port);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Marks the interface answered OK for are written although a stop follows
// at once: the stop runs what the archive worker still holds. Both ways,
// read and unread, and the next start shows them.
TEST(RivnoState, MarksAnsweredOkSurviveAStopThatFollowsAtOnce) {
    Server server(servesFeed("Marks", 5));
    ProgramHome p;
    p.subscribe("marks.channel", server.url("/feed"));
    pid_t pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.listed("Marks", "unreadItems") == "5"; }, 120))
        << p.listed("Marks", "unreadItems");
    const std::string ids = p.itemIds(5);

    const struct {
        const char* read;
        int64_t viewed;
        const char* unread;
    } rounds[] = {{"1", 5, "0"}, {"0", 0, "5"}, {"1", 5, "0"}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(std::string("read=") + round.read);
        const std::string answer = p.get("/feedItems/update?id=" + ids + "&read=" + round.read);
        const std::vector<std::string> statuses = api_test::xpath(answer, "/rivnoApiResponse/feedItems/feedItem");
        ASSERT_EQ(statuses, std::vector<std::string>(5, "OK")) << answer;
        program_test::stopRivno(p.home, pid);
        EXPECT_EQ(engine_test::queryCount(p.userArchive(), "SELECT count(*) FROM viewed_items"), round.viewed);
        pid = spawnRivno(p.home);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(engine_test::waitUntil([&] { return p.listed("Marks", "unreadItems") == round.unread; }, 60))
            << p.listed("Marks", "unreadItems");
    }
    program_test::stopRivno(p.home, pid);
}

// Folders the interface made or deleted and answered OK for are on disk at
// the answer: a kill that follows at once, with no stop, leaves the next
// start with the tree the answers told of.
TEST(RivnoState, FoldersAnsweredOkSurviveAKillThatFollowsAtOnce) {
    ProgramHome p;
    const auto kill = [&](pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    const auto folderIds = [&](const std::string& name) {
        return api_test::xpath(p.get("/channels/folders/list"),
                               "/rivnoApiResponse/folders/folder[.='" + name + "']/@id");
    };
    pid_t pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.startedOk(); }, 120));
    const std::string answer = p.get("/channels/folders/create?name=Kept");
    const std::vector<std::string> kept = api_test::xpath(answer, "/rivnoApiResponse/id");
    ASSERT_EQ(kept.size(), 1u) << answer;
    EXPECT_EQ(folderIds("Kept"), kept);
    EXPECT_EQ(
        api_test::xpath(p.get("/channels/folders/create?name=Inside&parent=" + kept[0]), "/rivnoApiResponse/id").size(),
        1u);
    kill(pid);

    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.startedOk(); }, 120));
    EXPECT_EQ(folderIds("Kept"), kept);
    const std::vector<std::string> inside = folderIds("Inside");
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(api_test::xpath(p.get("/channels/folders/list"), "/rivnoApiResponse/folders/folder[.='Inside']/@parent"),
              kept);
    EXPECT_EQ(api_test::xpath(p.get("/channels/folders/delete?id=" + inside[0]), "//folder"),
              std::vector<std::string>{"OK"});
    kill(pid);

    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.startedOk(); }, 120));
    EXPECT_EQ(folderIds("Kept"), kept);
    EXPECT_TRUE(folderIds("Inside").empty());
    program_test::stopRivno(p.home, pid);
}

// A forced update that the server answers "not modified" has done its work
// as a new feed would have: the next start does not fetch again.
TEST(RivnoState, AForcedUpdateAnsweredNotModifiedIsNotForcedAgain) {
    std::atomic<int> requests{0}, notModified{0};
    Server server([&](const Server::Request& request) {
        ++requests;
        if (request.header("If-None-Match") == "\"v1\"") {
            ++notModified;
            return Server::reply(304, "Not Modified", "", {{"ETag", "\"v1\""}});
        }
        return Server::reply(200, "OK", feedOf("Same", 3),
                             {{"Content-Type", "application/rss+xml"},
                              {"ETag", "\"v1\""},
                              {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}});
    });
    ProgramHome p;
    p.subscribe("same.channel", server.url("/feed"));
    pid_t pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.listed("Same", "newItems") == "3"; }, 120));
    program_test::stopRivno(p.home, pid);

    // The script's forced round: every answer is a 304.
    program_test::forceUpdateAtNextStart(p.home, {"same.channel"});
    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil(
        [&] { return notModified.load() == 1 && countOf(p.activity(), "Updated \"Same\" OK.") == 1; }, 120))
        << p.activity();
    program_test::stopRivno(p.home, pid);
    config::IniFileStore channel;
    channel.load(tools::FilePath(p.home.path() + "/cfg/rivno/Channels/same.channel"));
    EXPECT_EQ(channel.getVal("Settings", "ForceUpdate", false, "<none>"), "<none>");

    // The day after: a start with the channel current asks nothing.
    const int before = requests.load();
    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.startedOk(); }, 60));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(requests.load(), before);
    program_test::stopRivno(p.home, pid);
}

// Machine B, new, loads A's sync data before its channels ever fetched:
// the items A read arrive with B's first update and are read on B, and
// stay read through B's next start.
TEST(RivnoState, AFirstSyncLoadBringsTheReadStatesWithTheFirstUpdate) {
    Server server(servesFeed("Shared", 4));
    ProgramHome a;
    a.subscribe("shared.channel", server.url("/feed"));
    pid_t pid = spawnRivno(a.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return a.listed("Shared", "unreadItems") == "4"; }, 120));
    const std::string ids = a.itemIds(4);
    const std::string twoOfThem = ids.substr(0, ids.find(',', ids.find(',') + 1));
    EXPECT_EQ(api_test::xpath(a.get("/feedItems/update?id=" + twoOfThem + "&read=1"),
                              "/rivnoApiResponse/feedItems/feedItem"),
              (std::vector<std::string>{"OK", "OK"}));
    ASSERT_TRUE(engine_test::waitUntil([&] { return a.listed("Shared", "unreadItems") == "2"; }, 60));
    program_test::stopRivno(a.home, pid);

    // B has run once, with no channels.
    ProgramHome b;
    carrySyncData(a, b);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "the first update" : "the next start");
        pid = spawnRivno(b.home);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(engine_test::waitUntil(
            [&] {
                return engine_test::queryCount(b.archive(), "SELECT count(*) FROM item") == 4 &&
                       b.listed("Shared", "unreadItems") == "2";
            },
            120))
            << b.listed("Shared", "unreadItems") << b.activity();
        program_test::stopRivno(b.home, pid);
    }
    EXPECT_EQ(engine_test::queryCount(b.userArchive(), "SELECT count(*) FROM deferred_viewed_items"), 0);
}

// A round whose save fails (here the archive refuses new items, as a full
// disk does) is an error that shows where the channel's errors are shown,
// even when its error file cannot be written, and no successful update;
// once the archive takes items again the next round saves them.
TEST(RivnoState, AFailedSaveIsAnErrorThatShowsAndNoSuccess) {
    std::atomic<int> round{1};
    Server server([&](const Server::Request&) {
        return Server::reply(200, "OK", feedOf("Full", round == 1 ? 2 : 4), {{"Content-Type", "application/rss+xml"}});
    });
    ProgramHome p;
    p.subscribe("full.channel", server.url("/feed"));
    const auto errorsOf = [&](const std::string& part) {
        const std::vector<std::string> values =
            api_test::xpath(p.get("/channels/errors"), "/rivnoApiResponse/channels/channel[name='Full']/" + part);
        return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
    };
    pid_t pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return p.listed("Full", "newItems") == "2"; }, 120));
    const std::string firstSuccess = errorsOf("lastSuccessfulUpdate");
    EXPECT_EQ(errorsOf("@errorCount"), "0");
    program_test::stopRivno(p.home, pid);

    const auto exec = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(p.archive().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    exec("CREATE TRIGGER refuseItems BEFORE INSERT ON item BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const std::string errorFile = p.home.path() + "/data/rivno/Logs/full.error";
    std::filesystem::remove(errorFile);
    std::filesystem::create_directories(errorFile);
    program_test::forceUpdateAtNextStart(p.home, {"full.channel"});
    round = 2;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a later second than the first success
    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(engine_test::waitUntil([&] { return errorsOf("@errorCount") == "1"; }, 120)) << p.get("/channels/errors");
    EXPECT_NE(errorsOf("errors").find("database or disk is full"), std::string::npos) << p.get("/channels/errors");
    EXPECT_EQ(errorsOf("lastSuccessfulUpdate"), firstSuccess);
    EXPECT_EQ(countOf(p.activity(), "Updated \"Full\" OK"), 0u) << p.activity();
    EXPECT_EQ(engine_test::queryCount(p.archive(), "SELECT count(*) FROM item"), 2);
    program_test::stopRivno(p.home, pid);

    // Space again: the next start fetches the channel again and saves it.
    exec("DROP TRIGGER refuseItems");
    std::filesystem::remove(errorFile);
    pid = spawnRivno(p.home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(engine_test::waitUntil(
        [&] { return engine_test::queryCount(p.archive(), "SELECT count(*) FROM item") == 4; }, 120));
    EXPECT_TRUE(engine_test::waitUntil([&] { return errorsOf("@errorCount") == "0"; }, 60));
    EXPECT_NE(errorsOf("lastSuccessfulUpdate"), firstSuccess);
    program_test::stopRivno(p.home, pid);
}

// Workpad items added through the interface and answered OK are stored
// although the stop follows at once, travel in the sync file, and are on
// the other machine after its load and through its restarts.
TEST(RivnoState, WorkpadItemsAnsweredOkTravelWithTheSyncFile) {
    const std::string pad = "{5B1D7E7A-0000-4000-8000-00000000A001}";
    const auto withWorkpad = [&](ProgramHome& home) {
        config::IniFileStore options;
        const tools::FilePath path(home.home.path() + "/cfg/rivno/config.ini");
        options.load(path);
        options.setVal("Workpads", "Guid-1", pad);
        options.setVal("Workpads", "Name-1", "Reading");
        options.save(true);
    };
    const auto items = [&](const ProgramHome& home) {
        return api_test::xpath(home.get("/workpads/get?id=" + pad), "/rivnoApiResponse/workpad/items/item/url");
    };
    const std::vector<std::string> both = {"http://example.org/one", "http://example.org/two"};
    ProgramHome a;
    withWorkpad(a);
    pid_t pid = spawnRivno(a.home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return a.startedOk(); }, 60));
    for (const std::string& url : both)
        EXPECT_EQ(api_test::xpath(a.get("/workpads/addItem?id=" + pad + "&url=" + url), "//workpad"),
                  (std::vector<std::string>{"OK"}));
    program_test::stopRivno(a.home, pid);

    ProgramHome b;
    carrySyncData(a, b);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "after the load" : "the next start");
        pid = spawnRivno(b.home);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(engine_test::waitUntil([&] { return b.startedOk(); }, 60));
        EXPECT_TRUE(engine_test::waitUntil([&] { return items(b) == both; }, 30))
            << ::testing::PrintToString(items(b)) << b.get("/workpads/get?id=" + pad);
        program_test::stopRivno(b.home, pid);
    }
}

// What the program shows of a load on its next start: the channels it
// lists, the workpad's items and the read states it holds for items not
// fetched yet; and whether a load's writes are still kept aside.
std::string shownAfterALoad(ProgramHome& b, const std::string& pad) {
    const pid_t pid = spawnRivno(b.home);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(engine_test::waitUntil([&] { return b.startedOk(); }, 60)) << b.activity();
    std::string shown = "channels:";
    for (const std::string& name : api_test::xpath(b.get("/channels/list"), "/rivnoApiResponse/channels/channel/name"))
        shown += " " + name;
    shown += "; workpad:";
    for (const std::string& url :
         api_test::xpath(b.get("/workpads/get?id=" + pad), "/rivnoApiResponse/workpad/items/item/url"))
        shown += " " + url;
    program_test::stopRivno(b.home, pid);
    shown += "; deferred read states: " +
             std::to_string(engine_test::queryCount(b.userArchive(), "SELECT count(*) FROM deferred_viewed_items"));
    if (std::filesystem::exists(b.home.path() + "/cfg/rivno/SyncLoad.staged")) shown += "; still kept aside";
    return shown;
}

// A load killed at any of its writes (the person pulled the plug): the
// next start of the program shows either B as it was or the whole load,
// its channel, its workpad items in their order and its read states.
TEST(RivnoState, ALoadKilledAtAnyWriteStartsAsTheOldProfileOrTheWholeLoad) {
    const std::string pad = "{5B1D7E7A-0000-4000-8000-00000000A002}";
    ProgramHome a, b;
    std::string feedUrl;
    {
        Server server(servesFeed("Shared", 4));
        feedUrl = server.url("/feed");
        a.subscribe("shared.channel", feedUrl);
        config::IniFileStore options;
        const tools::FilePath path(a.home.path() + "/cfg/rivno/config.ini");
        options.load(path);
        options.setVal("Workpads", "Guid-1", pad);
        options.setVal("Workpads", "Name-1", "Reading");
        // B's listener stays where it is whether or not the load went in.
        options.setInt("Global Options", "AppServerPortNo", b.port);
        options.save(true);
        const int port = a.port;
        a.port = b.port;
        pid_t pid = spawnRivno(a.home);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(engine_test::waitUntil([&] { return a.listed("Shared", "unreadItems") == "4"; }, 120));
        const std::string ids = a.itemIds(4);
        EXPECT_EQ(api_test::xpath(a.get("/feedItems/update?id=" + ids.substr(0, ids.find(',')) + "&read=1"),
                                  "/rivnoApiResponse/feedItems/feedItem"),
                  std::vector<std::string>{"OK"});
        for (const char* url : {"http://example.org/one", "http://example.org/two"})
            EXPECT_EQ(api_test::xpath(a.get("/workpads/addItem?id=" + pad + "&url=" + url), "//workpad"),
                      (std::vector<std::string>{"OK"}));
        program_test::stopRivno(a.home, pid);
        a.port = port;
    }
    // B has run once, with no channels; A's sync data is beside it.
    testing_support::TempDir share;
    const std::string syncFile = share.file("sync.dat");
    ASSERT_NO_FATAL_FAILURE(firstRunAndSyncFile(a, b, share, true));
    namespace fs = std::filesystem;
    const std::vector<std::string> folders = {b.home.path() + "/cfg", b.home.path() + "/data"};
    for (size_t i = 0; i < folders.size(); ++i) fs::copy(folders[i], share.file(std::to_string(i)), fs::copy_options::recursive);
    const auto restore = [&] {
        for (size_t i = 0; i < folders.size(); ++i) {
            fs::remove_all(folders[i]);
            fs::copy(share.file(std::to_string(i)), folders[i], fs::copy_options::recursive);
        }
    };
    // The load, as carrySyncData makes it, in a process of its own killed
    // at its killAt-th write.
    const auto loadInAChild = [&](int killAt) {
        return testing_support::runInChildKilledAtStep(
            [&](const std::function<void()>& write) {
                syncdata::internal::setStagedLoadWriteHook(write);
                return loadSyncFile(b, syncFile).empty() ? 0 : 3;
            },
            killAt);
    };

    const std::string before = shownAfterALoad(b, pad);
    EXPECT_EQ(before, "channels:; workpad:; deferred read states: 0");
    restore();
    const testing_support::CountedOutcome loaded = loadInAChild(0);
    ASSERT_TRUE(loaded.exitedZero);
    const int writes = loaded.steps;
    const std::string whole = shownAfterALoad(b, pad);
    // Named by its URL until it is fetched; one item read, three not.
    EXPECT_EQ(whole, "channels: " + feedUrl +
                         "; workpad: http://example.org/one http://example.org/two; deferred read states: 4");
    ASSERT_GT(writes, 8);
    int old = 0, complete = 0;
    for (int killAt = 1; killAt <= writes; ++killAt) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(writes));
        restore();
        ASSERT_TRUE(loadInAChild(killAt).killed);
        const std::string shown = shownAfterALoad(b, pad);
        if (shown == before) {
            ++old;
        } else {
            EXPECT_EQ(shown, whole);
            ++complete;
        }
    }
    EXPECT_GT(old, 0);
    EXPECT_GT(complete, 0);
}

}  // namespace
