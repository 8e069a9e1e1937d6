// Channel updates end to end: the manager's threads against feed servers
// on 127.0.0.1.

#include "channelUpdateTestSupport.h"
#include "channels/archiveUpdateRequest.h"
#include "channels/channelDesktop.h"
#include "channels/channelUpdateAgent.h"
#include "channels/rssChannel.h"
#include "net/asyncHttp.h"
#include "platform/event.h"
#include "search/index.h"
#include "shared/channelDesktopSettings.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace channels;
using namespace channels_test;

namespace {

size_t threadCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

// The names of the process's threads, as top and perf show them.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// A feed per path "/feed/<n>", three items each, with an ETag; a request
// that sends the ETag back gets 304.
struct FeedFarm {
    ConcurrencyGauge gauge;
    std::atomic<int> notModifiedAnswers{0};
    Server server{[this](const Server::Request& request) {
        gauge.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gauge.leave();
        const std::string name = request.target.substr(request.target.rfind('/') + 1);
        const std::string etag = "\"v1-" + name + "\"";
        if (request.header("If-None-Match") == etag) {
            ++notModifiedAnswers;
            return Server::reply(304, "Not Modified", "", {{"ETag", etag}});
        }
        return Server::reply(200, "OK", rssFeed("f" + name, {1, 2, 3}),
                             {{"ETag", etag}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}});
    }};
};

// A round of twelve new channels, three items each, to its end.
void runTwelveChannelRound(FeedFarm& farm, UpdateProfile<>& profile) {
    for (int i = 0; i < 12; ++i)
        profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
    profile.start(4);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 12; }, 60));
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
}

}  // namespace

TEST(ChannelUpdates, FiftyChannelsAtConcurrencyFourThenAllNotModified) {
    // ThreadSanitizer starts a helper thread of its own with the first
    // thread the program makes: let that happen before counting.
    std::thread([] {}).join();
    const size_t threadsBefore = threadCount();
    {
        FeedFarm farm;
        UpdateProfile<> profile;
        for (int i = 0; i < 50; ++i)
            profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
        profile.start(4);
        ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 50; }, 60));
        ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));

        // A profile says which of the channel side's threads spends what.
        const std::multiset<std::string> names = threadNames();
        EXPECT_EQ(names.count("channelArchive"), 1u);
        EXPECT_EQ(names.count("channelSchedule"), 1u);
        EXPECT_GE(names.count("channelUpdate"), 1u);

        std::vector<Channel*> channels = profile.manager->getChannels();
        ASSERT_EQ(channels.size(), 50u);
        for (Channel* channel : channels) {
            EXPECT_EQ(profile.recorder.count(channel, "BeginChannelUpdate"), 1u);
            EXPECT_EQ(profile.recorder.count(channel, "EndChannelUpdate"), 1u);
            EXPECT_EQ(profile.recorder.count(channel, "NewFeedItem"), 3u);
            EXPECT_EQ(profile.storedItems(channel), 3u);
            EXPECT_EQ(channel->getState().getHttpETag().empty(), false);
        }
        EXPECT_EQ(profile.recorder.failedEnds(), 0u);
        EXPECT_LE(farm.gauge.most.load(), 4);
        EXPECT_GE(farm.gauge.most.load(), 2);

        // The second round asks with the validators and brings nothing new.
        profile.manager->updateAllChannels(false);
        ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 100; }, 60));
        EXPECT_EQ(farm.notModifiedAnswers.load(), 50);
        EXPECT_EQ(profile.recorder.count("NewFeedItem"), 150u);
        EXPECT_EQ(profile.recorder.failedEnds(), 0u);
        EXPECT_LE(farm.gauge.most.load(), 4);

        const auto before = std::chrono::steady_clock::now();
        bool clean = false;
        profile.manager->stop(300, &clean);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_TRUE(clean);
        // Far below every time-out the transfers and the stop have.
        EXPECT_LT(seconds, 20.0);
        EXPECT_EQ(net::AsyncHttp::liveCount(), 0u);
        profile.stop();
        farm.server.stop();
    }
    EXPECT_EQ(threadCount(), threadsBefore);
}

// What a round's saves left in the archive's log was copied into the file
// by the last close, at the stop (up to some 32 MB, synced, while the
// person waits for the program to end). Once the saves pause the archive
// thread copies it itself. The log's shared index tells how far: the
// last frame written and the last one copied into the file (SQLite's
// documented layout: mxFrame at byte 16, nBackfill at byte 96).
namespace {

bool logCopiedIntoFile(const std::string& archive) {
    std::ifstream shm(archive + "-shm", std::ios::binary);
    char header[100] = {};
    if (!shm.read(header, sizeof header)) return false;
    uint32_t lastFrame = 0, copied = 0;
    std::memcpy(&lastFrame, header + 16, 4);
    std::memcpy(&copied, header + 96, 4);
    return copied == lastFrame;
}

}  // namespace

TEST(ChannelUpdates, TheArchivesLogGoesIntoItsFileOnceTheSavesPause) {
    FeedFarm farm;
    UpdateProfile<> profile;
    runTwelveChannelRound(farm, profile);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil([&] { return logCopiedIntoFile(profile.archivePath()); }, 30));
    // The items are all there, read back through the file and the log.
    for (Channel* channel : profile.manager->getChannels()) EXPECT_EQ(profile.storedItems(channel), 3u);
    profile.stop();
    farm.server.stop();
}

// The saves of an update round read the archive's pages into the saving
// connection's bounded cache: through the memory map, every page they
// looked up stayed in the process's resident size, which then grew with
// the archive. Another thread's connection (a reader's) still maps it.
namespace {

// The map size of the calling thread's connection to the archive.
struct MapSize : internal::ArchiveUpdateRequest {
    explicit MapSize(const std::string& path) : path(path) {}
    std::string path;
    int32_t bytes = -1;
    void execute() override {
        archive2::getArchiveDb(tools::FilePath(path))->getMainConn().queryInt("PRAGMA mmap_size", bytes);
    }
    std::string describe() const override { return "MapSize"; }
};

}  // namespace

TEST(ChannelUpdates, SavesReadTheArchiveThroughTheCacheAndReadersThroughTheMap) {
    FeedFarm farm;
    UpdateProfile<> profile;
    runTwelveChannelRound(farm, profile);
    if (::testing::Test::HasFatalFailure()) return;
    MapSize saving(profile.archivePath());
    profile.manager->queueArchiveUpdateRequest(saving);
    EXPECT_EQ(saving.bytes, 0);
    MapSize reading(profile.archivePath());
    std::thread([&] { reading.execute(); }).join();
    EXPECT_GT(reading.bytes, 0);
    profile.stop();
    farm.server.stop();
}

// A run that saves nothing (every answer a 304) still has the channels'
// house-keeping deletes on the archive update thread, which walk every
// channel's items: they read through the bounded cache too, from the
// thread's first request on, and not through a map that keeps each page.
TEST(ChannelUpdates, ArchiveUpdatesBeforeAnySaveReadTheArchiveThroughTheCache) {
    UpdateProfile<> profile;
    profile.start(4);
    MapSize first(profile.archivePath());
    profile.manager->queueArchiveUpdateRequest(first);
    EXPECT_EQ(first.bytes, 0);
    profile.stop();
}

namespace {

struct Rule {
    const char* name;
    Server::Script script;
    bool ok;
    const char* error;     // part of the error detail; "" for none
    bool autoUpdateAfter;  // IsAutoUpdateEnabled after the update
    size_t items;          // stored
    const char* newPath;   // the channel URL ends with it after the update; "" for unchanged
    const char* settings = "";
};

}  // namespace

TEST(ChannelUpdates, ResponseRules) {
    auto reply = [](int code, const char* reason, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string body = std::string()) { return Server::reply(code, reason, body, headers); };
    const std::string feed = rssFeed("r", {1, 2});
    std::vector<Rule> rules = {
        {"200", reply(200, "OK", {}, feed), true, "", true, 2, ""},
        {"304", reply(304, "Not Modified"), true, "", true, 0, ""},
        {"404", reply(404, "Not Found"), false, "HTTP 404 Not Found", true, 0, ""},
        {"410", reply(410, "Gone"), false, "HTTP 410 Gone", false, 0, ""},
        {"429", reply(429, "Too Many Requests", {{"Retry-After", "120"}}), false, "HTTP 429", true, 0, ""},
        {"301", reply(301, "Moved Permanently", {{"Location", "/moved"}}), true, "", true, 2, "/moved"},
        {"308", reply(308, "Permanent Redirect", {{"Location", "/moved"}}), true, "", true, 2, "/moved"},
        {"302", reply(302, "Found", {{"Location", "/moved"}}), true, "", true, 2, ""},
        {"xml redirect", reply(200, "OK", {}, "<redirect><newLocation>/moved</newLocation></redirect>"), true, "", true,
         2, "/moved"},
        {"xml redirect loop", reply(200, "OK", {}, "<redirect><newLocation>/start</newLocation></redirect>"), false,
         "Too many XML redirections.", true, 0, "/start"},
        {"broken feed", reply(200, "OK", {}, "<rss><channel><item>"), false, "", true, 0, ""},
        {"no items", reply(200, "OK", {}, rssFeed("r", {})), true, "", true, 0, ""},
        {"no items refused", reply(200, "OK", {}, rssFeed("r", {})), false, "The channel returned no items.", true, 0,
         "", "AllowEmptyFeeds=0\n"},
        {"reset", {Server::reset()}, false, "", true, 0, ""},
        {"bad status line", {Server::send("HTTP/1.1 abc\r\n\r\n")}, false, "", true, 0, ""},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.name);
        Server server([&](const Server::Request& request) {
            if (request.target == "/moved") return Server::reply(200, "OK", feed);
            return rule.script;
        });
        UpdateProfile<> profile;
        profile.debug.setInt("Debug", "MaxChannelUpdateAutoRetries", 0);
        // Every update is a forced one: its end (a feed, or the server's word
        // that ours is current) clears the flag, a failure counts it up.
        profile.writeChannel("rule", server.url("/start"), std::string("ForceUpdate=0\n") + rule.settings);
        const int64_t before = now();
        profile.start(2);
        ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 1; }));
        ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
        Channel* channel = profile.manager->getChannels().at(0);
        EXPECT_EQ(profile.recorder.failedEnds() == 0, rule.ok);
        if (*rule.error) {
            EXPECT_TRUE(profile.recorder.hasError(rule.error)) << ::testing::PrintToString(profile.recorder.errors());
        }
        EXPECT_EQ(channel->getSettings().isAutoUpdateEnabled(), rule.autoUpdateAfter);
        if (rule.ok) {
            EXPECT_EQ(channel->getSettings().getForceUpdate(), -1);
        } else {
            EXPECT_GE(channel->getSettings().getForceUpdate(), 1);
        }
        EXPECT_EQ(profile.storedItems(channel), rule.items);
        const std::string url = channel->getFeedUrl().toString();
        const std::string expectedEnd = *rule.newPath ? rule.newPath : "/start";
        EXPECT_EQ(url.substr(url.size() - expectedEnd.size()), expectedEnd);
        if (std::string(rule.name) == "429") {
            const int64_t retry = channel->getSettings().getSpecificUpdateTime();
            EXPECT_GE(retry, before + 180);
            EXPECT_LE(retry, now() + 180);
        }
        if (*rule.newPath && std::string(rule.name) != "xml redirect loop") {
            EXPECT_EQ(profile.recorder.urlChanges().size(), 1u);
        }
    }
}

// The charset a server names for a feed is its encoding, over the XML
// declaration; the channel's own encoding setting still comes first, and a
// charset the bytes do not fit leaves the declaration to decide.
TEST(ChannelUpdates, TheServedCharsetDecidesTheFeedsEncoding) {
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет"
    const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    auto feed = [](const std::string& declaration, const std::string& title) {
        return "<?xml version=\"1.0\"" + declaration + "?><rss version=\"2.0\"><channel><title>" + title +
               "</title><link>http://example.org/</link><description>d</description><item><title>" + title +
               " 1</title><guid>1</guid></item></channel></rss>";
    };
    const struct {
        std::string name, body, contentType, settings, title;
    } cases[] = {
        {"koi8", feed("", koi8), "application/rss+xml; charset=koi8-r", "", privet},
        {"utf8", feed(" encoding=\"ISO-8859-1\"", privet), "application/rss+xml; charset=utf-8", "", privet},
        {"own", feed("", cp1251), "application/rss+xml; charset=koi8-r", "EncodingOverride=windows-1251\n", privet},
        {"latin1", feed(" encoding=\"ISO-8859-1\"", "caf\xE9"), "text/xml; charset=utf-8", "", "caf\xC3\xA9"},
    };
    Server server([&](const Server::Request& request) {
        for (const auto& c : cases)
            if (request.target == "/" + c.name)
                return Server::reply(200, "OK", c.body, {{"Content-Type", c.contentType}});
        return Server::reply(404, "Not Found", "");
    });
    UpdateProfile<> profile;
    for (const auto& c : cases) profile.writeChannel(c.name, server.url("/" + c.name), c.settings);
    profile.start(4);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= std::size(cases); }));
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    EXPECT_EQ(profile.recorder.failedEnds(), 0u) << ::testing::PrintToString(profile.recorder.errors());
    archive2::ArchiveDb* db = archive2::getArchiveDb(tools::FilePath(profile.archivePath()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channel* channel = profile.channelWithUrlPart("/" + c.name);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->getDisplayName(0, false, -1).text(), c.title);
        std::unique_ptr<archive::Feed> stored = db->loadLastFeedForParent(channel->getLocalChannelId(), false);
        const std::string itemTitle = stored && stored->getItems().size() == 1
                                          ? stored->getItems().at(0)->getTitle(false).text()
                                          : std::string("no one stored item");
        EXPECT_EQ(itemTitle, c.title + " 1");
    }
}

TEST(ChannelUpdates, RetryAfterIsBoundedAndReadAsSecondsOrDate) {
    const int64_t t = 1'800'000'000;
    struct Case {
        const char* value;
        int64_t expected;
    } cases[] = {
        {"120", t + 180},
        {" 0 ", t + 60},
        {"99999999999", t + 30 * 86400},
        // t is Fri, 15 Jan 2027 08:00:00 GMT.
        {"Sat, 16 Jan 2027 08:00:00 GMT", t + 86400},
        {"Tue, 15 Jan 2030 08:00:00 GMT", t + 30 * 86400},
        {"soon", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(internal::retryAfterTime(c.value, t, 60, 30 * 86400), c.expected) << c.value;
}

TEST(ChannelUpdates, SoapHeaderDirectivesBecomeHeaders) {
    std::string text = "RIVNO:SET-HTTP-HEADER SOAPAction \"urn:x\"\r\n<soap/>\nRIVNO:SET-HTTP-HEADER B(ad v\nrest\n";
    std::vector<char> body(text.begin(), text.end());
    std::vector<std::pair<std::string, std::string>> headers;
    internal::extractHeaderDirectives(body, headers);
    EXPECT_EQ(std::string(body.begin(), body.end()), "<soap/>\nrest\n");
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].first, "SOAPAction");
    EXPECT_EQ(headers[0].second, "\"urn:x\"");
}

TEST(ChannelUpdates, MisbehavingServersEndInErrorsAndHoldNoOtherChannel) {
    const std::string feed = rssFeed("ok", {1});
    Server good([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    Server bad([&](const Server::Request& request) -> Server::Script {
        if (request.target == "/hang") return {Server::hang()};
        if (request.target == "/drip")
            return {Server::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"),
                    Server::drip(std::string(1000, 'x'), 200)};
        if (request.target == "/reset") return {Server::reset()};
        return {Server::send("HTTP/1.1 200 OK\r\n\r\n"), Server::endless(std::string(65536, '<'))};
    });
    UpdateProfile<> profile;
    profile.debug.setInt("Debug", "ChannelUpdateTimeout", 6);
    profile.debug.setInt("Debug", "MaxChannelUpdateAutoRetries", 0);
    for (const char* path : {"/hang", "/drip", "/reset", "/bomb"}) profile.writeChannel(path + 1, bad.url(path));
    for (int i = 0; i < 6; ++i) profile.writeChannel("good" + std::to_string(i), good.url("/g" + std::to_string(i)));
    profile.start(4);
    auto goodDone = [&] {
        for (int i = 0; i < 6; ++i) {
            Channel* channel = profile.channelWithUrlPart("/g" + std::to_string(i));
            if (channel == nullptr || profile.recorder.count(channel, "EndChannelUpdate") == 0) return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(goodDone, 30));
    // The silent server still holds its own channel, and only that.
    EXPECT_EQ(profile.recorder.count(profile.channelWithUrlPart("/hang"), "EndChannelUpdate"), 0u);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 10; }, 60));
    EXPECT_EQ(profile.recorder.failedEnds(), 4u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(profile.storedItems(profile.channelWithUrlPart("/g" + std::to_string(i))), 1u);
    EXPECT_TRUE(profile.recorder.hasError("took longer than 6 seconds"));
}

TEST(ChannelUpdates, ListenerThatThrowsStopsNeitherTheUpdateNorOtherListeners) {
    struct Thrower : EventListener {
        Thrower() : EventListener("Thrower") {}
        void onNewFeedItem(const NewFeedItemEvent&) override { throw std::runtime_error("listener broke"); }
    } thrower;
    const std::string feed = rssFeed("t", {1, 2});
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    UpdateProfile<> profile;
    profile.manager->addHandler(&thrower);
    profile.writeChannel("t", server.url("/t"));
    profile.start(2);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 1; }));
    EXPECT_EQ(profile.recorder.failedEnds(), 0u);
    EXPECT_EQ(profile.recorder.count("ConsolidatedNewFeedItems"), 1u);
    EXPECT_EQ(profile.storedItems(profile.manager->getChannels().at(0)), 2u);
    profile.stop();
}

namespace {

// A feed's save: alone, or with other feeds in a batch.
bool isFeedSave(internal::ArchiveUpdateRequest& request) {
    return dynamic_cast<internal::SaveFeedArchiveUpdateRequest*>(&request) != nullptr ||
           dynamic_cast<internal::SaveFeedsArchiveUpdateRequest*>(&request) != nullptr;
}

// Fails the first feed save as a full disk would.
class FullDiskManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) override {
        if (isFeedSave(request) && failuresLeft.load() > 0) {
            --failuresLeft;
            throw std::runtime_error("database or disk is full");
        }
        ChannelManager::queueArchiveUpdateRequest(request);
    }
    std::atomic<int> failuresLeft{1};
};

}  // namespace

TEST(ChannelUpdates, AFailedSaveKeepsTheNextFetchUnconditional) {
    const std::string feed = rssFeed("d", {1, 2, 3});
    std::mutex mutex;
    std::vector<std::string> sentETags;
    Server server([&](const Server::Request& request) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            sentETags.push_back(request.header("If-None-Match"));
        }
        if (request.header("If-None-Match") == "\"e\"") return Server::reply(304, "Not Modified", "");
        return Server::reply(200, "OK", feed, {{"ETag", "\"e\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}});
    });
    UpdateProfile<FullDiskManager> profile;
    profile.writeChannel("d", server.url("/d"));
    profile.start(2);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 1; }));
    Channel* channel = profile.manager->getChannels().at(0);
    EXPECT_EQ(profile.recorder.failedEnds(), 1u);
    EXPECT_TRUE(profile.recorder.hasError("database or disk is full"));
    EXPECT_EQ(channel->getState().getHttpETag(), "");

    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    channel->requestUpdate(kUpdateUserRequested, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 2; }));
    EXPECT_EQ(profile.storedItems(channel), 3u);
    EXPECT_EQ(profile.recorder.count("NewFeedItem"), 3u);
    EXPECT_EQ(channel->getState().getHttpETag(), "\"e\"");
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(sentETags, (std::vector<std::string>{"", ""}));
}

// Takes MP3 files and Ogg audio as the download manager's types and keeps
// the enclosure requests.
class EnclosureRecordingManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    bool isCurrentDownload(const std::string& extension, const std::string& type) override {
        return extension == ".mp3" || type == "audio/ogg";
    }
    void requestEnclosureDownloads(const std::vector<EnclosureRequest>& requests) override {
        std::lock_guard<std::mutex> guard(mutex);
        for (const EnclosureRequest& request : requests) requested.insert(request.url);
        ++batches;
    }
    int requestBatches() {
        std::lock_guard<std::mutex> guard(mutex);
        return batches;
    }
    std::set<std::string> requestedUrls() {
        std::lock_guard<std::mutex> guard(mutex);
        return requested;
    }

private:
    std::mutex mutex;
    std::set<std::string> requested;
    int batches = 0;
};

// A new item's enclosures of a wanted type are queued, in RSS and Atom
// alike and whatever the case of the relation; other links, other types
// and links without a relation are not.
TEST(ChannelUpdates, NewItemsQueueTheirWantedEnclosures) {
    const std::string rss =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>r</title><link>http://example.org/</link>"
        "<item><title>one</title><link>http://example.org/1.mp3</link><guid>r1</guid>"
        "<enclosure url=\" http://example.org/r1.mp3 \" type=\"audio/mpeg\" length=\"5\"/></item>"
        "<item><title>two</title><guid>r2</guid><enclosure url=\"http://example.org/r2.mp4\" type=\"video/mp4\"/>"
        "<enclosure url=\"http://example.org/r2.ogg\" type=\"audio/ogg\"/></item>"
        "<item><title>three</title><link>http://example.org/3</link><guid>r3</guid></item>"
        "</channel></rss>";
    const std::string atom =
        "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>a</title><id>urn:a</id>"
        "<entry><title>one</title><id>a1</id><link href=\"http://example.org/a1.mp3\"/>"
        "<link rel=\"Enclosure\" href=\"http://example.org/a1e.mp3\" type=\"audio/mpeg\"/></entry>"
        "<entry><title>two</title><id>a2</id><link rel=\"related\" href=\"http://example.org/a2.mp3\"/>"
        "<link rel=\"enclosure\" href=\"http://example.org/a2e.bin\" type=\"audio/ogg\"/></entry>"
        "</feed>";
    Server server([&](const Server::Request& request) {
        return Server::reply(200, "OK", request.target == "/atom" ? atom : rss);
    });
    UpdateProfile<EnclosureRecordingManager> profile;
    profile.writeChannel("r", server.url("/rss"), "IsAutoDownloadEnabled=1\n");
    profile.writeChannel("a", server.url("/atom"), "IsAutoDownloadEnabled=1\n");
    profile.start(2);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 2; }));
    EXPECT_EQ(profile.recorder.failedEnds(), 0u);
    EXPECT_EQ(profile.manager->requestedUrls(),
              (std::set<std::string>{"http://example.org/r1.mp3", "http://example.org/r2.ogg",
                                     "http://example.org/a1e.mp3", "http://example.org/a2e.bin"}));
    // Each update's enclosures go to the queue together: one commit a feed.
    EXPECT_EQ(profile.manager->requestBatches(), 2);
}

TEST(ChannelUpdates, ChannelDeletedDuringItsUpdateEndsQuietly) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    const std::string feed = rssFeed("x", {1});
    Server server([&](const Server::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        return Server::reply(200, "OK", feed);
    });
    UpdateProfile<> profile;
    profile.writeChannel("x", server.url("/x"));
    profile.start(2);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 1; }));
    Channel* channel = profile.manager->getChannels().at(0);
    archive2::ArchiveDb* db = archive2::getArchiveDb(tools::FilePath(profile.archivePath()));
    profile.manager->deleteChannel(channel, db, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    EXPECT_TRUE(profile.manager->getChannelQueue().empty());
    EXPECT_EQ(profile.storedItems(channel), 0u);
    EXPECT_FALSE(profile.manager->requestChannelUpdate(channel, kUpdateUserRequested));
}

TEST(ChannelUpdates, CancellationPutsTransfersBackWithoutEndEvents) {
    Server server([&](const Server::Request&) -> Server::Script { return {Server::hang()}; });
    UpdateProfile<> profile;
    for (int i = 0; i < 3; ++i) profile.writeChannel("h" + std::to_string(i), server.url("/h" + std::to_string(i)));
    profile.start(3);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 3; }));
    EXPECT_EQ(profile.manager->getAgent(0)->getPendingCount(), 3u);
    EXPECT_TRUE(profile.manager->cancelChannelUpdates(5));
    EXPECT_EQ(profile.recorder.count("EndChannelUpdate"), 0u);
    EXPECT_EQ(profile.manager->getQueuedChannelCount(), 0u);
    EXPECT_EQ(profile.manager->getChannelQueue().size(), 3u);
}

TEST(ChannelUpdates, ArchiveRequestFailuresReachTheCallerAndAnEndedThreadFailsRequests) {
    struct Throwing : internal::ArchiveUpdateRequest {
        void execute() override { throw std::runtime_error("no space left"); }
        std::string describe() const override { return "Throwing"; }
    };
    struct Counting : internal::ArchiveUpdateRequest {
        int runs = 0;
        void execute() override { ++runs; }
        std::string describe() const override { return "Counting"; }
    };
    platform::Event shutdown(platform::Event::Reset::Manual, false);
    setShutdownEvent(&shutdown);
    UpdateProfile<> profile;
    profile.start(1);
    Throwing throwing;
    try {
        profile.manager->queueArchiveUpdateRequest(throwing);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "no space left");
    }
    Counting counting;
    profile.manager->queueArchiveUpdateRequest(counting);
    EXPECT_EQ(counting.runs, 1);

    // The engine's shutdown ends the thread before the manager stops: a
    // request is then refused, never reported as done.
    shutdown.set();
    // Until the thread has seen the event it may still take a request.
    EXPECT_TRUE(waitUntil(
        [&] {
            Counting probe;
            try {
                profile.manager->queueArchiveUpdateRequest(probe);
                return false;
            } catch (const std::exception&) {
                return probe.runs == 0;
            }
        },
        60));
    Counting late;
    EXPECT_THROW(profile.manager->queueArchiveUpdateRequest(late), std::exception);
    EXPECT_EQ(late.runs, 0);
    profile.stop();
    setShutdownEvent(nullptr);
}

TEST(ChannelUpdates, TheLastFeedFileHoldsExactlyTheLastFeed) {
    // A long feed, then a shorter one, then the long one again: the file is
    // written over and cut to length each time.
    std::atomic<int> round{0};
    const std::vector<std::string> feeds = {rssFeed("long", {1, 2, 3, 4, 5, 6, 7, 8}), rssFeed("short", {9}),
                                            rssFeed("long", {1, 2, 3, 4, 5, 6, 7, 8})};
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feeds[std::min(round.load(), 2)]); });
    UpdateProfile<> profile;
    profile.writeChannel("c", server.url("/feed"));
    profile.start(1);
    for (int r = 0; r < 3; ++r) {
        round = r;
        if (r > 0) profile.manager->updateAllChannels(false);
        ASSERT_TRUE(
            waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= static_cast<size_t>(r + 1); }));
        ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
        Channel* channel = profile.manager->getChannels().at(0);
        EXPECT_EQ(testing_support::readFile(channel->getXmlFilename().str()), feeds[r]) << "round " << r;
    }
    profile.stop();
    server.stop();
}

namespace {

// Holds the first feed save on the archive update thread until the server
// has had a request from every channel, or for a generous cap.
class SlowFirstSaveManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;

    class Held : public internal::ArchiveUpdateRequest {
    public:
        Held(internal::ArchiveUpdateRequest& inner, SlowFirstSaveManager& owner) : inner_(inner), owner_(owner) {
            whileWaiting = inner.whileWaiting;
        }
        void execute() override {
            {
                std::unique_lock<std::mutex> lock(owner_.mutex);
                owner_.othersArrived = owner_.changed.wait_for(lock, std::chrono::seconds(30),
                                                               [&] { return owner_.requests >= owner_.expected; });
            }
            inner_.execute();
        }
        std::string describe() const override { return "Held " + inner_.describe(); }

    private:
        internal::ArchiveUpdateRequest& inner_;
        SlowFirstSaveManager& owner_;
    };

    void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) override {
        if (isFeedSave(request) && !held_.exchange(true)) {
            Held held(request, *this);
            ChannelManager::queueArchiveUpdateRequest(held);
            return;
        }
        ChannelManager::queueArchiveUpdateRequest(request);
    }
    void onRequest() {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    int expected = 0;
    bool othersArrived = false;

private:
    std::atomic<bool> held_{false};
};

}  // namespace

TEST(ChannelUpdates, TransfersGoOnWhileAFeedIsSaved) {
    // Two transfers at a time for three channels: the third is started when
    // the first ends, and reaches its server while the first feed is still
    // being saved.
    UpdateProfile<SlowFirstSaveManager> profile;
    profile.manager->expected = 3;
    Server server([&](const Server::Request& request) {
        profile.manager->onRequest();
        return Server::reply(200, "OK", rssFeed(request.target, {1, 2}));
    });
    for (int i = 0; i < 3; ++i) profile.writeChannel("c" + std::to_string(i), server.url("/feed/" + std::to_string(i)));
    profile.start(2);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 3; }, 60));
    EXPECT_TRUE(profile.manager->othersArrived);
    EXPECT_EQ(profile.recorder.failedEnds(), 0u);
    EXPECT_EQ(profile.recorder.count("NewFeedItem"), 6u);
    profile.stop();
    server.stop();
}

namespace {

// Counts the feeds of each save request.
class CountingSavesManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) override {
        if (auto* batch = dynamic_cast<internal::SaveFeedsArchiveUpdateRequest*>(&request)) {
            std::lock_guard<std::mutex> guard(mutex);
            batchSizes.push_back(batch->entries.size());
        } else if (dynamic_cast<internal::SaveFeedArchiveUpdateRequest*>(&request)) {
            std::lock_guard<std::mutex> guard(mutex);
            ++singleSaves;
        }
        ChannelManager::queueArchiveUpdateRequest(request);
    }
    std::mutex mutex;
    std::vector<size_t> batchSizes;
    int singleSaves = 0;
};

// On each new item: whether another connection than the saving one finds
// it in the archive (committed, then).
class StoredWhenAnnounced : public EventListener {
public:
    explicit StoredWhenAnnounced(std::string path) : EventListener("StoredWhenAnnounced"), path_(std::move(path)) {}
    void onNewFeedItem(const NewFeedItemEvent& event) override {
        archive2::ArchiveDb* db = archive2::getArchiveDb(tools::FilePath(path_));
        const bool stored = db->loadItem(event.getItem()->getItemId(), false) != nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        ++(stored ? storedItems : missingItems);
    }
    int stored() {
        std::lock_guard<std::mutex> guard(mutex_);
        return storedItems;
    }
    int missing() {
        std::lock_guard<std::mutex> guard(mutex_);
        return missingItems;
    }

private:
    std::string path_;
    std::mutex mutex_;
    int storedItems = 0;
    int missingItems = 0;
};

}  // namespace

namespace {

// Holds every batch save on the archive update thread for a while and
// counts the update ends raised meanwhile.
class SlowBatchesManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;

    class Slow : public internal::ArchiveUpdateRequest {
    public:
        Slow(internal::ArchiveUpdateRequest& inner, SlowBatchesManager& owner) : inner_(inner), owner_(owner) {
            whileWaiting = inner.whileWaiting;
        }
        void execute() override {
            const int endsBefore = owner_.ends.load();
            const int beginsBefore = owner_.begins.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            inner_.execute();
            std::lock_guard<std::mutex> guard(owner_.mutex);
            owner_.endsDuringSaves.push_back(owner_.ends.load() - endsBefore);
            owner_.beginsDuringSaves.push_back(owner_.begins.load() - beginsBefore);
        }
        std::string describe() const override { return "Slow " + inner_.describe(); }

    private:
        internal::ArchiveUpdateRequest& inner_;
        SlowBatchesManager& owner_;
    };

    void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) override {
        if (dynamic_cast<internal::SaveFeedsArchiveUpdateRequest*>(&request) == nullptr) {
            ChannelManager::queueArchiveUpdateRequest(request);
            return;
        }
        Slow slow(request, *this);
        ChannelManager::queueArchiveUpdateRequest(slow);
    }

    std::atomic<int> begins{0}, ends{0};
    std::mutex mutex;
    std::vector<int> endsDuringSaves, beginsDuringSaves;
};

class UpdateCounter : public EventListener {
public:
    explicit UpdateCounter(SlowBatchesManager& manager) : EventListener("UpdateCounter"), manager_(manager) {}
    void onBeginChannelUpdate(const BeginChannelUpdateEvent&) override { ++manager_.begins; }
    void onEndChannelUpdate(const EndChannelUpdateEvent&) override { ++manager_.ends; }

private:
    SlowBatchesManager& manager_;
};

}  // namespace

// While the archive update thread saves a batch, the agent announces the
// batch committed before and takes the transfers that end, starting new
// ones in their places, instead of the two threads taking turns; each feed
// is still announced only once it is in the archive, and none is lost.
TEST(ChannelUpdates, ACommittedBatchIsAnnouncedWhileTheNextIsSaved) {
    FeedFarm farm;
    UpdateProfile<SlowBatchesManager> profile;
    // Batches of at most eight: several of them whatever the window.
    profile.debug.setInt("Debug", "ChannelUpdateSaveBatchSize", 8);
    UpdateCounter counter(*profile.manager);
    profile.manager->addHandler(&counter);
    StoredWhenAnnounced check(profile.archivePath());
    profile.manager->addHandler(&check);
    constexpr int kChannels = 32;
    for (int i = 0; i < kChannels; ++i)
        profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
    profile.start(8);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= kChannels; }, 60));
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    EXPECT_EQ(profile.recorder.failedEnds(), 0u);
    EXPECT_EQ(check.stored(), 3 * kChannels);
    EXPECT_EQ(check.missing(), 0);
    for (Channel* channel : profile.manager->getChannels()) EXPECT_EQ(profile.storedItems(channel), 3u);
    {
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        const std::vector<int>& ends = profile.manager->endsDuringSaves;
        const std::vector<int>& begins = profile.manager->beginsDuringSaves;
        ASSERT_GE(ends.size(), 2u);
        // The first batch has nothing before it to announce.
        EXPECT_EQ(ends.front(), 0);
        EXPECT_GT(std::accumulate(ends.begin() + 1, ends.end(), 0), 0);
        EXPECT_GT(std::accumulate(begins.begin(), begins.end(), 0), 0);
    }
    profile.stop();
    farm.server.stop();
}

// A save slower than the transfers: the feeds parsed meanwhile stop at a
// batch, the transfers that end wait in their places (none starts in
// theirs), and every feed is still saved and announced. Parsed on without
// a bound, the first slow save saw every other channel fetched.
TEST(ChannelUpdates, FeedsParsedWhileASaveRunsStopAtABatch) {
    FeedFarm farm;
    UpdateProfile<SlowBatchesManager> profile;
    constexpr int kBatch = 2;
    profile.debug.setInt("Debug", "ChannelUpdateSaveBatchSize", kBatch);
    UpdateCounter counter(*profile.manager);
    profile.manager->addHandler(&counter);
    constexpr int kChannels = 24;
    for (int i = 0; i < kChannels; ++i)
        profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
    profile.start(8);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= kChannels; }, 90));
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    EXPECT_EQ(profile.recorder.failedEnds(), 0u);
    EXPECT_EQ(profile.recorder.count("NewFeedItem"), 3u * kChannels);
    for (Channel* channel : profile.manager->getChannels()) EXPECT_EQ(profile.storedItems(channel), 3u);
    {
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        const std::vector<int>& begins = profile.manager->beginsDuringSaves;
        ASSERT_GE(begins.size(), static_cast<size_t>(kChannels / kBatch));
        // A transfer starts in the place of one taken, and one is taken
        // only while less than a batch waits.
        for (size_t i = 0; i < begins.size(); ++i) EXPECT_LE(begins[i], kBatch) << "save " << i;
    }
    profile.stop();
    farm.server.stop();
}

// Feeds fetched close together are saved in one transaction, and every new
// item is in the archive, for every other connection, by the time it is
// announced; with a negative window each feed is saved alone. Without the
// setting the feeds are batched too; a batch size caps them.
TEST(ChannelUpdates, FeedsFetchedTogetherAreSavedTogetherAndStoredWhenAnnounced) {
    constexpr int kNotSet = INT_MIN;
    const struct {
        int window;
        int size;
    } cases[] = {{100, kNotSet}, {-1, kNotSet}, {kNotSet, kNotSet}, {kNotSet, 3}};
    for (const auto& [window, size] : cases) {
        SCOPED_TRACE(testing::Message() << "window " << window << ", size " << size);
        FeedFarm farm;
        UpdateProfile<CountingSavesManager> profile;
        if (window != kNotSet) profile.debug.setInt("Debug", "ChannelUpdateSaveBatchWindow", window);
        if (size != kNotSet) profile.debug.setInt("Debug", "ChannelUpdateSaveBatchSize", size);
        StoredWhenAnnounced check(profile.archivePath());
        profile.manager->addHandler(&check);
        constexpr int kChannels = 16;
        for (int i = 0; i < kChannels; ++i)
            profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
        profile.start(8);
        ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= kChannels; }, 60));
        ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
        EXPECT_EQ(profile.recorder.failedEnds(), 0u);
        EXPECT_EQ(check.stored(), 3 * kChannels);
        EXPECT_EQ(check.missing(), 0);
        for (Channel* channel : profile.manager->getChannels()) EXPECT_EQ(profile.storedItems(channel), 3u);
        {
            std::lock_guard<std::mutex> guard(profile.manager->mutex);
            const std::vector<size_t>& sizes = profile.manager->batchSizes;
            if (window != kNotSet && window < 0) {
                EXPECT_TRUE(sizes.empty());
                EXPECT_EQ(profile.manager->singleSaves, kChannels);
            } else {
                EXPECT_EQ(profile.manager->singleSaves, 0);
                EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), static_cast<size_t>(kChannels));
                // Eight transfers at a time end within the window of each other.
                EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), 1u);
                if (size != kNotSet) {
                    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), static_cast<size_t>(size));
                }
            }
        }
        profile.stop();
        profile.manager.reset();
        farm.server.stop();
    }
}

namespace {

// Records what reaches the search index's seams, by item link; an add that
// holds an item of the feed "f3" fails, as a damaged index would. Each add
// also notes whether it ran on the index queue's thread and found its items
// in the archive already, and takes addDelayMs (a slow index).
class IndexRecordingManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    void addItemsToSearchIndex(search::Index*, uint32_t parentId, const std::vector<archive::Item*>& items) override {
        observe({{parentId, &items}});
        std::lock_guard<std::mutex> guard(mutex);
        ++singleAdds;
        check(items);
        take(items);
    }
    void addItemBatchesToSearchIndex(search::Index*, const std::vector<search::IndexItemBatch>& batches) override {
        observe(batches);
        std::lock_guard<std::mutex> guard(mutex);
        ++batchAdds;
        smallestBatch = std::min(smallestBatch, batches.size());
        for (const search::IndexItemBatch& batch : batches) check(*batch.items);
        for (const search::IndexItemBatch& batch : batches) take(*batch.items);
        feedsInBatches += static_cast<int>(batches.size());
    }
    std::mutex mutex;
    std::map<std::string, int> indexed;
    int singleAdds = 0;
    int batchAdds = 0;
    // Feeds whose items went in through a batched add that was taken.
    int feedsInBatches = 0;
    size_t smallestBatch = SIZE_MAX;
    // The feed whose items the index refuses; empty: none.
    std::string refusedFeed = "/f3/";
    // Set before the start.
    std::string archivePath;
    int addDelayMs = 0;
    // Adds made on another thread than the index queue's, and items an add
    // found missing from the archive.
    int addsOffTheQueue = 0;
    int itemsNotYetSaved = 0;

private:
    void observe(const std::vector<search::IndexItemBatch>& batches) {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        int notSaved = 0;
        if (!archivePath.empty()) {
            archive2::ArchiveDb* db = archive2::getArchiveDb(tools::FilePath(archivePath));
            for (const search::IndexItemBatch& batch : batches) {
                std::unique_ptr<archive::Feed> feed = db->loadLastFeedForParent(batch.parentId, false);
                std::set<uint32_t> stored;
                if (feed)
                    for (size_t i = 0; i < feed->getItems().size(); ++i) stored.insert(feed->getItems().at(i)->getItemId());
                for (const archive::Item* item : *batch.items)
                    if (item->getItemId() == 0 || !stored.count(item->getItemId())) ++notSaved;
            }
        }
        if (addDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(addDelayMs));
        std::lock_guard<std::mutex> guard(mutex);
        if (std::string(name) != "channelIndex") ++addsOffTheQueue;
        itemsNotYetSaved += notSaved;
    }
    // Nothing of a failed add is kept: it is one index transaction.
    void check(const std::vector<archive::Item*>& items) const {
        for (const archive::Item* item : items)
            if (!refusedFeed.empty() && item->getUrl().find(refusedFeed) != std::string::npos)
                throw std::runtime_error("index refused");
    }
    void take(const std::vector<archive::Item*>& items) {
        for (const archive::Item* item : items) ++indexed[item->getUrl()];
    }
};

constexpr int kBatchChannels = 12;

// Updates 12 channels, eight transfers at a time and the saves batched
// within 100 ms, and waits for every update's end.
void updateTwelveChannels(FeedFarm& farm, UpdateProfile<IndexRecordingManager>& profile) {
    profile.debug.setInt("Debug", "ChannelUpdateSaveBatchWindow", 100);
    for (int i = 0; i < kBatchChannels; ++i)
        profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
    profile.start(8);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= kBatchChannels; }, 60));
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    // The index adds follow the updates' ends on the index queue's thread.
    ASSERT_TRUE(waitUntil([&] { return !profile.manager->hasIndexWork(); }, 60));
}

// The items of the feeds the index has seen, by link.
size_t indexedItems(IndexRecordingManager& manager) {
    std::lock_guard<std::mutex> guard(manager.mutex);
    return manager.indexed.size();
}

}  // namespace

// A batch of saved feeds goes to the index in one add; when that add fails,
// each feed adds its own items: the others are indexed all the same, each
// item once, and only the feed whose add fails gets the index error.
TEST(ChannelUpdates, ABatchOfSavedFeedsIsIndexedInOneAddAndAFailingFeedKeepsTheOthers) {
    FeedFarm farm;
    UpdateProfile<IndexRecordingManager> profile;
    constexpr int kChannels = kBatchChannels;
    ASSERT_NO_FATAL_FAILURE(updateTwelveChannels(farm, profile));
    {
        // The manager and its lock end with the profile's stop.
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        const std::map<std::string, int>& indexed = profile.manager->indexed;
        for (int i = 0; i < kChannels; ++i) {
            for (int n = 1; n <= 3; ++n) {
                const std::string url = "http://example.org/f" + std::to_string(i) + "/" + std::to_string(n);
                const auto found = indexed.find(url);
                EXPECT_EQ(found == indexed.end() ? 0 : found->second, i == 3 ? 0 : 1) << url;
            }
        }
        EXPECT_EQ(indexed.size(), static_cast<size_t>(3 * (kChannels - 1)));
        // Eight transfers at a time end within the window: batches of several,
        // and each feed's items went in through one add, a batch's or its own
        // (how many batches there are depends on the machine's load).
        EXPECT_GT(profile.manager->batchAdds, 0);
        EXPECT_GE(profile.manager->smallestBatch, 2u);
        EXPECT_EQ(profile.manager->singleAdds + profile.manager->feedsInBatches, kChannels);
        size_t indexErrors = 0;
        for (const std::string& error : profile.recorder.errors())
            if (error.find("Can't update the search index.") != std::string::npos) ++indexErrors;
        EXPECT_EQ(indexErrors, 1u);
    }
    profile.stop();
    farm.server.stop();
}

// The new-item sets of a batch's channels are written together before the
// feeds are announced; each channel's own save then finds its set written.
// Whichever way a set went, the per-user file holds each channel's new
// items as its desktop settings do, the three items of its feed.
TEST(ChannelUpdates, TheNewItemSetsOfABatchsChannelsReachThePerUserFile) {
    FeedFarm farm;
    UpdateProfile<IndexRecordingManager> profile;
    profile.manager->refusedFeed.clear();
    const tools::FilePath archivePath(profile.archivePath());
    shared::ChannelDesktopServices services;
    services.archive = [archivePath] { return archive2::getArchiveDb(archivePath); };
    shared::setChannelDesktopServices(services);
    ASSERT_NO_FATAL_FAILURE(updateTwelveChannels(farm, profile));
    EXPECT_GE(profile.manager->feedsInBatches, 2) << "no batch of several feeds to save the sets of";
    archive2::ArchiveDb* db = archive2::getArchiveDb(archivePath);
    for (Channel* channel : profile.manager->getChannels()) {
        const shared::FeedItemIdSet inMemory = getChannelDesktopSettings(*channel).getNewFeedItems();
        EXPECT_EQ(inMemory.size(), 3u);
        shared::FeedItemIdSet stored;
        xsqlite::Statement select(
            "SELECT item_id FROM new_items WHERE parent_id = " + std::to_string(channel->getLocalChannelId()),
            &db->getUserConn());
        while (select.fetch()) stored.insert(select.getColumnUnsignedLongData(0));
        EXPECT_EQ(stored, inMemory) << channel->getLocalChannelId();
        // The first update's new items are the whole set: its end event
        // names each of them, made once for the write and the event alike.
        EXPECT_EQ(profile.recorder.endedWithNewItems(channel), inMemory) << channel->getLocalChannelId();
    }
    shared::setChannelDesktopServices(shared::ChannelDesktopServices());
    profile.stop();
    farm.server.stop();
}

// Without a failing feed a batch's add is taken whole: fewer adds than feeds,
// every item once, no index error.
TEST(ChannelUpdates, ABatchOfSavedFeedsTakenWholeIsOneAddForSeveralFeeds) {
    FeedFarm farm;
    UpdateProfile<IndexRecordingManager> profile;
    profile.manager->refusedFeed.clear();
    constexpr int kChannels = kBatchChannels;
    ASSERT_NO_FATAL_FAILURE(updateTwelveChannels(farm, profile));
    {
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        EXPECT_EQ(profile.manager->indexed.size(), static_cast<size_t>(3 * kChannels));
        for (const auto& [url, times] : profile.manager->indexed) EXPECT_EQ(times, 1) << url;
        EXPECT_GE(profile.manager->feedsInBatches, 2);
        EXPECT_EQ(profile.manager->singleAdds + profile.manager->feedsInBatches, kChannels);
        EXPECT_LT(profile.manager->singleAdds + profile.manager->batchAdds, kChannels);
        for (const std::string& error : profile.recorder.errors())
            EXPECT_EQ(error.find("Can't update the search index."), std::string::npos) << error;
    }
    profile.stop();
    farm.server.stop();
}

// The index adds of an update round run on the index queue's own thread,
// each after its items are in the archive, and each saved item is in the
// index soon after its update ended; a stop then leaves nothing waiting.
TEST(ChannelUpdates, IndexAddsRunOnTheirOwnThreadAfterTheSaveAndSoon) {
    FeedFarm farm;
    UpdateProfile<IndexRecordingManager> profile;
    profile.manager->refusedFeed.clear();
    profile.manager->archivePath = profile.archivePath();
    ASSERT_NO_FATAL_FAILURE(updateTwelveChannels(farm, profile));
    EXPECT_EQ(indexedItems(*profile.manager), static_cast<size_t>(3 * kBatchChannels));
    {
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        EXPECT_EQ(profile.manager->addsOffTheQueue, 0);
        EXPECT_EQ(profile.manager->itemsNotYetSaved, 0);
    }
    ChannelUpdateAgent* agent = profile.manager->getAgent(0);
    ASSERT_NE(agent, nullptr);
    // A batch waits for the adds before it and its own: well under a second
    // on a quiet machine (tens of ms); the bound leaves room for the
    // sanitizers and a loaded one.
    EXPECT_LT(agent->longestIndexLatencyMs(), 10000);
    std::printf("longest wait of a saved batch for the index: %lld ms\n",
                static_cast<long long>(agent->longestIndexLatencyMs()));
    profile.stop();
    farm.server.stop();
}

// A slow index holds the agent's saved batches to a bound (two batches of
// the save batch size) instead of letting them pile up, while every update
// still ends and every item reaches the index. A stop in the middle of it
// leaves each saved batch wholly in the index: the feeds whose updates
// ended are all there, and whatever else is there came whole.
TEST(ChannelUpdates, ASlowIndexHoldsTheQueueToItsBoundAndAStopLeavesWholeBatches) {
    struct Case {
        const char* name;
        bool stopEarly;
    } cases[] = {{"to the end", false}, {"stopped early", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedFarm farm;
        UpdateProfile<IndexRecordingManager> profile;
        profile.manager->refusedFeed.clear();
        profile.manager->addDelayMs = 150;
        profile.debug.setInt("Debug", "ChannelUpdateSaveBatchSize", 2);
        profile.debug.setInt("Debug", "ChannelUpdateSaveBatchWindow", 0);
        constexpr int kChannels = 16;
        for (int i = 0; i < kChannels; ++i)
            profile.writeChannel("c" + std::to_string(i), farm.server.url("/feed/" + std::to_string(i)));
        profile.start(8);
        if (c.stopEarly) {
            ASSERT_TRUE(waitUntil([&] { return indexedItems(*profile.manager) > 0; }, 60));
        } else {
            ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= kChannels; }, 60));
            ASSERT_TRUE(waitUntil([&] { return !profile.manager->hasIndexWork(); }, 60));
        }
        // The agents end with the stop.
        ChannelUpdateAgent* agent = profile.manager->getAgent(0);
        ASSERT_NE(agent, nullptr);
        const size_t mostWaiting = agent->mostFeedsWaitingForIndex();
        const auto stopping = std::chrono::steady_clock::now();
        bool clean = false;
        profile.manager->stop(60, &clean);
        const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
        EXPECT_TRUE(clean);
        EXPECT_LE(mostWaiting, 4u);
        // Two batches of two feeds wait at most: the stop adds them, no more.
        EXPECT_LT(stopSeconds, 10.0);
        std::lock_guard<std::mutex> guard(profile.manager->mutex);
        const std::map<std::string, int>& indexed = profile.manager->indexed;
        size_t feedsEnded = 0;
        for (int i = 0; i < kChannels; ++i) {
            int found = 0;
            for (int n = 1; n <= 3; ++n) {
                const auto at = indexed.find("http://example.org/f" + std::to_string(i) + "/" + std::to_string(n));
                if (at != indexed.end()) {
                    EXPECT_EQ(at->second, 1);
                    ++found;
                }
            }
            // A feed is in the index whole or not at all.
            EXPECT_TRUE(found == 0 || found == 3) << i << ": " << found;
            if (found == 3) ++feedsEnded;
        }
        // Every update that ended well before the stop had its items added
        // by it (the transfers the stop cancels end too, unsaved).
        EXPECT_GE(feedsEnded, profile.recorder.count("EndChannelUpdate") - profile.recorder.failedEnds());
        if (!c.stopEarly) {
            EXPECT_EQ(feedsEnded, static_cast<size_t>(kChannels));
        }
    }
}
