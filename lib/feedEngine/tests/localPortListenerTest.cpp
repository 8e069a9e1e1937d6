#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "engineTestSupport.h"
#include "feedEngine/localPortListener.h"
#include "testing/fileMaps.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using engine_test::EngineProfile;
using engine_test::PortHolder;
using feedEngine::LocalPortListener;

// The listener's routes without a server: the answer, or the 500 page.
struct RouteProfile : EngineProfile {
    RouteProfile() {
        configureAll();
        engine->configureDatabase();
        machine.write("install/Resources/style.css", "body{}");
        // Lies one directory above the served Resources, so the "../" cases aim at a file that
        // exists: their 500 shows that the path was refused, not that the file was missing.
        machine.write("install/secret.txt", "secret");
    }
    feedEngine::ListenerResponse get(const std::string& path, const std::string& host = "") {
        // The Host header defaults to the listener's own address and actual port, since a request
        // naming another host is answered with a 500 whatever its path.
        const std::string ownHost = "127.0.0.1:" + std::to_string(LocalPortListener::getActualPort());
        return LocalPortListener::instance().processRequest("GET", path, "", {{"Host", host.empty() ? ownHost : host}},
                                                            "");
    }
};

TEST(LocalPortListenerRoutes, AnswersOrGivesTheErrorPage) {
    RouteProfile p;
    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    archive->saveOfflineChannelImage(7, "http://example/i.png", "image/png", {1, 2, 3});

    // bodyPart is searched for anywhere in the body, so an empty one matches every answer. An
    // empty contentType means the header is not checked.
    struct Case {
        std::string path;
        int status;
        std::string bodyPart;
        std::string contentType;
    };
    // Plugin addresses need a non-empty name and a page: "foo" lacks the page, "/x" lacks the
    // name, and "foo/page" is well formed but names no known plugin. The messages quote the
    // address without its "/plugins/" prefix. The parent directory is tried both plainly and
    // percent-encoded, as decoding must not open a way around the check.
    const std::vector<Case> cases = {
        {"/offline/image/!7", 200, "\x01\x02\x03", "image/png"},
        {"/offline/image/abc", 500, "Invalid offline image ID: abc", ""},
        {"/plugins/foo", 500, "Invalid plugin channel address: foo", ""},
        {"/plugins//x", 500, "Invalid plugin channel address: /x", ""},
        {"/plugins/foo/page", 500, "Unknown plugin: foo", ""},
        {"/resources/style.css", 200, "body{}", "text/css"},
        {"/resources/../secret.txt", 500, "No such resource.", ""},
        {"/resources/%2e%2e/secret.txt", 500, "No such resource.", ""},
        {"/resources/missing.css", 500, "No such resource.", ""},
        {"/favicon.ico", 200, "", "image/x-icon"},
        {"/channels/get", 500, "Rivno API unavailable.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const feedEngine::ListenerResponse r = p.get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.bodyPart), std::string::npos) << r.body;
        if (c.status == 500) {
            EXPECT_NE(r.body.find("<title>Rivno API error</title>"), std::string::npos);
        }
        if (!c.contentType.empty()) {
            EXPECT_EQ(r.headers.at("Content-Type"), c.contentType);
        }
    }
    // A page of another site whose name points here gets nothing.
    EXPECT_EQ(p.get("/offline/image/!7", "evil.example:2604").status, 500);
    // The error page escapes what it quotes.
    EXPECT_NE(p.get("/offline/image/<b>").body.find("&lt;b&gt;"), std::string::npos);
}

TEST(LocalPortListenerRoutes, HtmlForARemoteClientPointsAtTheListener) {
    RouteProfile p;
    const std::string resources = p.profile.getResourcesDir().str();
    const int port = LocalPortListener::getPortNo();
    // The resources directory appears once inside an attribute, as a file address, and once as
    // bare text. Only the first is rewritten; the text stays as it is. File names are appended
    // directly, so the directory string has to end in its separator.
    const std::string html = "<link href=\"file://" + resources + "x.css\"> " + resources +
                             "y.css <a href='http://localhost:" + std::to_string(port) + "/y'>";
    const std::string fixed = LocalPortListener::instance().fixupHtmlForRemoteClient(html, "10.0.0.2:8080");
    EXPECT_EQ(fixed, "<link href=\"http://10.0.0.2:8080/resources/x.css\"> " + resources +
                         "y.css <a href='http://10.0.0.2:8080/y'>");
    // Addresses in another letter case are found too, and a page that holds
    // neither address comes back as it was.
    std::string upperResources = resources;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII path bytes.
    for (char& c : upperResources) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(LocalPortListener::instance().fixupHtmlForRemoteClient(
                  "<img src='" + upperResources + "i.png'><a href=\"HTTP://LocalHost:" + std::to_string(port) + "/z\">",
                  "10.0.0.2:8080"),
              "<img src='http://10.0.0.2:8080/resources/i.png'><a href=\"http://10.0.0.2:8080/z\">");
    const std::string plain = "<p>http://localhost:1/ and 127.0.0.1 elsewhere</p>";
    EXPECT_EQ(LocalPortListener::instance().fixupHtmlForRemoteClient(plain, "10.0.0.2:8080"), plain);
}

// The default range starts at 2604; these run only when the machine leaves
// those ports free for the test to take.
TEST(LocalPortListenerPorts, ChoosesTheFirstFreePortOfTheRange) {
    // Held until the test ends, which forces the listener past the first port of its range.
    PortHolder taken(2604);
    if (!taken.ok()) GTEST_SKIP() << "port 2604 is in use on this machine";
    {
        // The inner block releases 2605 again before the engine is configured; otherwise the
        // listener would find it taken and move on.
        PortHolder probe(2605);
        if (!probe.ok()) GTEST_SKIP() << "port 2605 is in use on this machine";
    }
    EngineProfile p;
    // Has to be set before configureAll(), which already picks the port.
    p.defaultPorts = true;
    p.configureAll();
    EXPECT_EQ(LocalPortListener::getActualPort(), 2605);
    EXPECT_EQ(p.notify.activityMessages(),
              std::vector<std::string>{"Couldn't start the LocalPortListener using port 2604, using 2605 instead."});
    // Configuring the services must keep the port picked earlier and not report the switch a
    // second time.
    p.engine->configureServices();
    EXPECT_TRUE(LocalPortListener::instance().isRunning());
    EXPECT_EQ(LocalPortListener::getActualPort(), 2605);
    EXPECT_EQ(p.notify.activityMessages().size(), 1u);
}

TEST(LocalPortListenerPorts, ReportsWhenNoPortCanBeUsed) {
    PortHolder configured(0);  // a port of the system's choice, held
    struct Case {
        std::string globalOptions;
        std::string debug;
        std::vector<int> hold;
        std::string expected;
    };
    const std::string p3 = std::to_string(configured.port());
    // The cases are a port set explicitly, for which no other is tried; the default port with no
    // further attempts allowed; and the default range of ten ports, 2604 to 2613, all held.
    const std::vector<Case> cases = {
        {"AppServerPortNo=" + p3, "", {}, "Can't start the LocalPortListener on port " + p3 + ". | "},
        {"", "MaxLocalPortListenerAutoAssignAttempts=0", {2604}, "Can't start the LocalPortListener on port 2604. | "},
        {"", "", {2604, 2605, 2606, 2607, 2608, 2609, 2610, 2611, 2612, 2613},
         "Can't start the LocalPortListener on ports 2604-2613. | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Declared before the profile and so destroyed after it: the ports stay held while the
        // engine looks for one, and are freed before the next case, which may need 2604 again.
        std::vector<std::unique_ptr<PortHolder>> held;
        bool free = true;
        for (int port : c.hold) {
            held.push_back(std::make_unique<PortHolder>(port));
            free = free && held.back()->ok();
        }
        if (!free) continue;  // another program holds part of the range
        EngineProfile p("[System]\nVersion=3.4.1\n[Global Options]\n" + c.globalOptions + "\n",
                        "[Debug]\n" + c.debug + "\n");
        p.defaultPorts = true;
        p.configureAll();
        EXPECT_FALSE(LocalPortListener::instance().isRunning());
        EXPECT_EQ(LocalPortListener::getActualPort(), -1);
        const std::vector<std::string> errors = p.notify.errorNotifications();
        ASSERT_EQ(errors.size(), 1u);
        // Compares only the beginning, as the text after the separator is not fixed here.
        EXPECT_EQ(errors[0].compare(0, c.expected.size(), c.expected), 0) << errors[0];
    }
}

}  // namespace

namespace {

TEST(LocalPortListenerRoutes, OfflineItemsByUrlAndById) {
    RouteProfile p;
    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    archive->saveOfflineFeedItem(3, 11, "http://example/a", "text/html", std::vector<uint8_t>{'p', 'a', 'g', 'e'});
    // One stored address is found under three spellings: with the route in capitals and one slash
    // after "http:", as saved, and with a query appended that is not part of the saved address.
    for (const char* path : {"/OFFLINE/ITEM/http:/example/a", "/offline/item/http://example/a",
                                    "/offline/item/http://example/a?again=1"}) {
        SCOPED_TRACE(path);
        const feedEngine::ListenerResponse r = p.get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "page");
        EXPECT_EQ(r.headers.at("Content-Type"), "text/html");
        EXPECT_EQ(r.headers.at("Content-Length"), "4");
    }
    EXPECT_EQ(p.get("/offline/item/*11").body, "page");
    EXPECT_EQ(p.get("/offline/item/http://example/missing").status, 500);
}

}  // namespace

namespace {

// A port free now (released again: the listener takes it).
int freeListenerPort() {
    // The port number is read before the probe is destroyed, and its destruction then frees the
    // port.
    engine_test::PortHolder probe(0);
    return probe.port();
}

// A profile's configuration whose listener takes the port.
std::string listenerConfig(int port) {
    return "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) + "\n";
}

TEST(LocalPortListenerServer, AHandlerThatThrowsGivesTheErrorPageAndServingGoesOn) {
    const int port = freeListenerPort();
    EngineProfile p(listenerConfig(port));
    int calls = 0;
    // The first request throws and later ones succeed. The path arrives without its leading slash
    // and query, so "/b?token=..." gives "<p>b</p>".
    LocalPortListener::setApiRequestHandler([&](const std::string& path, const std::string&, const std::string&) {
        if (++calls == 1) throw std::runtime_error("handler <failed>");
        return feedEngine::ApiResult{"<p>" + path + "</p>", "text/html", false};
    });
    p.configureAll();
    ASSERT_EQ(LocalPortListener::getActualPort(), port);
    const std::string token = p.general.getInternalApiToken();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string answer = engine_test::httpGet(port, "/a?token=" + token, host);
    EXPECT_NE(answer.find(" 500 Rivno API error"), std::string::npos) << answer;
    EXPECT_NE(answer.find("handler &lt;failed&gt;"), std::string::npos) << answer;
    answer = engine_test::httpGet(port, "/b?token=" + token, host);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<p>b</p>"), std::string::npos) << answer;
    // Without this header, browsers keep the answer from scripts of other origins.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos);
    // The handler refers to this test's local counter, so it must not outlive the test.
    LocalPortListener::setApiRequestHandler(nullptr);
}

}  // namespace

namespace {

// The profile's engine and listener started, with the archive; the answer
// to a path asked of the listener with the profile's token.
std::function<std::string(const std::string&)> servedByListener(EngineProfile& p, int port) {
    p.configureAll();
    p.engine->configureDatabase();
    EXPECT_EQ(LocalPortListener::getActualPort(), port);
    const std::string token = p.general.getInternalApiToken();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return [=](const std::string& path) { return engine_test::httpGet(port, path + "?token=" + token, host); };
}

// Requests that the server runs at once each use an archive object of their
// thread's: once answered, those objects serve the next requests, on
// whichever of the server's threads, so that the server keeps no more open
// than it ran at once (and, of those, no more than the unused ones kept).
TEST(LocalPortListenerServer, ArchiveObjectsOfAnsweredRequestsServeTheNextOnes) {
    const int port = freeListenerPort();
    EngineProfile p(listenerConfig(port));
    constexpr int kAtOnce = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    const tools::FilePath archivePath = p.profile.getArchiveDbPath();
    LocalPortListener::setApiRequestHandler([&](const std::string&, const std::string&, const std::string&) {
        archive2::ArchiveDb* archive = archive2::getArchiveDb(archivePath);
        const size_t items = archive->getFeedItemCount(0);
        // Every request of the round holds its object until all are in.
        std::unique_lock<std::mutex> guard(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return inside % kAtOnce == 0; });
        return feedEngine::ApiResult{"<p>" + std::to_string(items) + "</p>", "text/html", false};
    });
    const auto get = servedByListener(p, port);
    archive2::closeIdleArchiveDbs(false);
    const size_t before = archive2::cachedArchiveDbCount();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> answers(kAtOnce);
        std::vector<std::thread> clients;
        for (int i = 0; i < kAtOnce; ++i) clients.emplace_back([&, i] { answers[i] = get("/a"); });
        for (std::thread& client : clients) client.join();
        for (const std::string& answer : answers) EXPECT_NE(answer.find("<p>0</p>"), std::string::npos) << answer;
        // Three parked (two unused kept, plus one) beside what was open.
        EXPECT_LE(archive2::cachedArchiveDbCount(), before + 3);
    }
    EXPECT_EQ(inside, 5 * kAtOnce);
    LocalPortListener::setApiRequestHandler(nullptr);
    LocalPortListener::instance().stop();
}

// A channel window's page over 10,000 items reads every page of the
// archive: each parked archive object that had served one held the whole
// file resident through its memory map until it served again. After a long
// answer the object parks without its maps, and maps the file again for
// the next request that reads it.
TEST(LocalPortListenerServer, AnArchiveObjectParkedAfterALongAnswerHoldsNoMapOfTheArchive) {
    const int port = freeListenerPort();
    EngineProfile p(listenerConfig(port));
    const tools::FilePath archivePath = p.profile.getArchiveDbPath();
    int mapsWhileAnswering = -1;
    LocalPortListener::setApiRequestHandler([&](const std::string&, const std::string&, const std::string&) {
        archive2::ArchiveDb* archive = archive2::getArchiveDb(archivePath);
        // Read from the file itself (through the map), not from its journal.
        archive->getMainConn().exec("PRAGMA wal_checkpoint(TRUNCATE)", true);
        const size_t items = archive->getFeedItemCount(0);
        mapsWhileAnswering = testing_support::mapsOfFile(archivePath.str());
        // Long past what counts as a long answer, on any machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return feedEngine::ApiResult{"<p>" + std::to_string(items) + "</p>", "text/html", false};
    });
    const auto get = servedByListener(p, port);
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        const std::string answer = get("/a");
        EXPECT_NE(answer.find("<p>0</p>"), std::string::npos) << answer;
        ASSERT_GE(mapsWhileAnswering, 1);
        EXPECT_EQ(testing_support::mapsOfFile(archivePath.str()), mapsWhileAnswering - 1);
    }
    LocalPortListener::setApiRequestHandler(nullptr);
    LocalPortListener::instance().stop();
}

}  // namespace
