// The offline content downloader against a temporary archive and a server
// on 127.0.0.1, through a host that stands in for the channel manager.

#include "channels/offlineContentDownloader.h"

#include "archive/databaseConn.h"
#include "channels/channelServices.h"
#include "config/store.h"
#include "download/mht.h"
#include "platform/event.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using channels::internal::DownloadOfflineContentWorkerThread;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;

// The length 43 is passed because the data holds zero bytes, at which a plain C string would end.
// Bytes 6 to 9 hold width and height as little-endian 16-bit numbers, here 01 00 and 01 00, so
// 1x1.
const std::string kGif1x1("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43);
// The first 24 bytes are the signature (8), the chunk length (4), "IHDR" (4), then width and
// height as big-endian 32-bit numbers, 4 and 3. They contain zeros, hence the explicit length.
// What follows is no real image data, so this serves only code that reads the header.
const std::string kPng4x3 = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x03", 24) + "rest";

// Records what the worker reports as one line of text per event, so that a test can compare a
// whole pass at once. The event list is locked because the worker may run on its own thread; the
// channels set is not, so change it only while no pass is running.
class Host : public channels::IOfflineContentHost {
public:
    Host(std::string archive, config::Store* debug) : archive_(std::move(archive)), debug_(debug) {}
    bool hasChannel(uint32_t id) override { return channels.count(id) > 0; }
    std::string getChannelDisplayName(uint32_t id) override { return "Channel " + std::to_string(id); }
    size_t getQueuedChannelCount() override { return queued.load(); }
    tools::FilePath getArchiveDatabasePath() override { return archive_; }
    config::Store* getDebugStore() override { return debug_; }
    void raiseInfoMsg(const std::string& message) override { record("Info:" + message); }
    void raiseEndDownloadOfflineFeedItem(uint32_t id, const std::string& title) override {
        record("End:" + std::to_string(id) + ":" + title);
    }
    void raiseChannelWarning(uint32_t id, const std::string& message, const std::string& info) override {
        record("Warning:" + std::to_string(id) + ":" + message + "|" + info);
    }
    // Swapping empties the list under the lock, so each call returns just the events since the one
    // before, and an empty result means that nothing was raised in between.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }

    std::set<uint32_t> channels{1, 2};
    // Atomic because a server handler raises it in the middle of a pass, while the worker is
    // reading it.
    std::atomic<size_t> queued{0};

private:
    void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(line);
    }
    std::string archive_;
    config::Store* debug_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Whatever is not listed here gets a 404, and the failure tests rely on that: names such as
// /young.png or /gone.html need no entry of their own.
LoopbackHttpServer::Script serve(const LoopbackHttpServer::Request& request) {
    if (request.target == "/page.html")
        return LoopbackHttpServer::reply(200, "OK", "<html><body><img src=\"/a.png\">page</body></html>",
                                         {{"Content-Type", "text/html"}});
    if (request.target == "/a.png" || request.target == "/b.png")
        return LoopbackHttpServer::reply(200, "OK", kPng4x3, {{"Content-Type", "image/png"}});
    if (request.target == "/bug.gif") return LoopbackHttpServer::reply(200, "OK", kGif1x1, {{"Content-Type", "image/gif"}});
    return LoopbackHttpServer::reply(404, "Not Found", "");
}

// Member order matters: dir precedes archivePath, which is built from it, and the worker comes
// after the debug store that its host points to, so it is destroyed first.
class OfflineTest : public ::testing::Test {
protected:
    OfflineTest() : server(&serve), archivePath(dir.file("archive.db")) {
        archive::createArchiveDatabase(archivePath);
        auto owned = std::make_unique<Host>(archivePath, &debug);
        // The raw pointer is taken before the move, since the worker owns the host from then on.
        // It stays usable for as long as the worker keeps that host.
        host = owned.get();
        worker.initialize(std::move(owned));
    }

    // The connection belongs to the calling thread, so a test can look into the database while the
    // worker thread uses its own connection.
    xsqlite::DatabaseConn& offline() {
        return *xsqlite::getDatabaseConnForThread(archive::getOfflineDbPath(archivePath));
    }
    // Gives -1 when the query returns no row. A count(*) always returns one, so -1 there can't be
    // mistaken for an empty table, which gives 0.
    int64_t queryInt(const std::string& sql) {
        xsqlite::Statement statement(sql, &offline());
        return statement.fetch() ? statement.getColumnTimeData(0) : -1;
    }
    std::vector<std::string> queuedUrls() {
        std::vector<std::string> urls;
        // Row order is the order of insertion, not the order in which the worker takes the
        // entries; that one depends on start_time.
        xsqlite::Statement statement("SELECT url FROM offline_content_download_queue ORDER BY _rowid_", &offline());
        while (statement.fetch()) urls.push_back(statement.getColumnStringData(0));
        return urls;
    }

    testing_support::TempDir dir;
    LoopbackHttpServer server;
    std::string archivePath;
    config::MemoryStore debug;
    DownloadOfflineContentWorkerThread worker;
    Host* host = nullptr;
};

TEST_F(OfflineTest, APassStoresAPageAndTwoImagesInTheArchive) {
    worker.queueItem(1, 11, server.url("/page.html"), "Item one", 0, false);
    worker.queueChannelImage(1, server.url("/a.png"));
    worker.queueItemImage(2, 12, server.url("/b.png"));
    worker.downloadDueItems();
    // The opening message counts feed items and images apart. Only the feed item gets an "End"
    // event; the two images are stored without one.
    EXPECT_EQ(host->take(), (std::vector<std::string>{"Info:Downloading offline content: 1 feed item, 2 images",
                                                      "End:1:Item one",
                                                      "Info:Finished downloading all offline content."}));
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content_download_queue"), 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content WHERE offline_content_type = 1 AND item_id = 11"), 1);
    // An image queued for the channel has no item, so its item_id is NULL, whereas the item image
    // below keeps its id 12.
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content WHERE offline_content_type = 2 AND item_id IS NULL"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content WHERE offline_content_type = 2 AND item_id = 12"), 1);
    EXPECT_FALSE(worker.getStatus().running);
    // Nothing due: no pass, no event.
    worker.downloadDueItems();
    EXPECT_TRUE(host->take().empty());
}

TEST_F(OfflineTest, QueueRules) {
    // Data URLs carry their content in themselves and are not queued, whatever the case of the
    // scheme; neither is an empty URL.
    for (const char* url : {"data:image/png;base64,AAAA", "DATA:x", "Data:y"}) worker.queueChannelImage(1, url);
    worker.queueChannelImage(1, "");
    EXPECT_TRUE(queuedUrls().empty());
    worker.queueChannelImage(1, "http://h/first.png");
    // A channel has one queued image of its own, so this replaces first.png. The item image queued
    // next belongs to item 5 and leaves it alone.
    worker.queueChannelImage(1, "http://h/second.png");
    worker.queueItemImage(1, 5, "http://h/item.png");
    worker.queueItem(1, 6, "http://h/later.html", "t", 0, false);
    worker.queueItem(1, 7, "http://h/now.html", "t", 0, true);
    EXPECT_EQ(queuedUrls(), (std::vector<std::string>{"http://h/second.png", "http://h/item.png",
                                                      "http://h/later.html", "http://h/now.html"}));
    // Item 7 was queued last but with the final argument true, which gives it the earliest
    // start_time and so the first turn.
    EXPECT_EQ(queryInt("SELECT item_id FROM offline_content_download_queue ORDER BY start_time ASC LIMIT 1"), 7);
}

// Entries get a new start time after a failure until they are too old. Ages of 71 and 73 hours lie
// on either side of that limit: items 1 and 3 stay queued, item 2 is dropped.
TEST_F(OfflineTest, FailedRequestsAreRescheduledUntilAbandoned) {
    LogCapture log(&channels::internal::offlineContentLogGroup());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    worker.queueItemImage(1, 1, server.url("/young.png"));
    worker.queueItemImage(1, 2, server.url("/old.png"));
    worker.queueItem(1, 3, server.url("/gone.html"), "Gone", 0, false);
    // A start_time of 0 makes the entries due at once, so that the pass picks them up whatever
    // time they were given when queued.
    offline().exec("UPDATE offline_content_download_queue SET time_created = " + std::to_string(now - 71 * 3600) +
                   ", start_time = 0 WHERE item_id IN ( 1 , 3 )");
    offline().exec("UPDATE offline_content_download_queue SET time_created = " + std::to_string(now - 73 * 3600) +
                   ", start_time = 0 WHERE item_id = 2");
    worker.downloadDueItems();
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content_download_queue"), 2);
    const int64_t retry = queryInt("SELECT start_time FROM offline_content_download_queue WHERE item_id = 1");
    // The retry is set three hours after the failure, which happened between the reading of now
    // and the present moment. The two bounds allow for the seconds the pass took.
    EXPECT_GE(retry, now + 3 * 3600);
    EXPECT_LE(retry, static_cast<int64_t>(std::time(nullptr)) + 3 * 3600);
    EXPECT_NE(log.text().find("- Download failed: Can't download offline image: 404 Not Found " +
                              server.url("/young.png")),
              std::string::npos);
    std::vector<std::string> events = host->take();
    // Three events for three failures: the opening message, one warning and the closing message.
    // Failed images go to the log alone; only the feed item warns the user.
    ASSERT_EQ(events.size(), 3u);
    // rfind with position 0 tests for a prefix, so the text after the status code is left open.
    EXPECT_EQ(events[1].rfind("Warning:1:Can't download \"Gone\" (Channel 1).|Can't download to MHTML: HTTP 404", 0), 0u)
        << events[1];
    EXPECT_EQ(events[2], "Info:Finished downloading offline content (1 feed item, 1 image still queued).");
}

TEST_F(OfflineTest, WebBugsAreLoggedAndStoredAllTheSame) {
    // The size check depends on this setting, so it has to be in the store before the pass begins.
    debug.setBool("Debug", "CheckOfflineImagesForWebBugs", true);
    LogCapture log(&channels::internal::offlineContentLogGroup());
    worker.queueItemImage(1, 1, server.url("/bug.gif"));
    worker.queueItemImage(1, 2, server.url("/a.png"));
    worker.downloadDueItems();
    const std::string text = log.text();
    EXPECT_NE(text.find("Downloaded a web bug (1x1): <" + server.url("/bug.gif") + ">"), std::string::npos);
    // The second image is 4x3 and must not be reported, which shows that the size is really read
    // and not every image is logged.
    EXPECT_EQ(text.find("Downloaded a web bug (4x3)"), std::string::npos);
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content WHERE offline_content_type = 2"), 2);
}

bool blacklisted(const std::string& url) { return url.find("/ads/") != std::string::npos; }

// Each of the four entries is turned away for a different reason: the blacklist, the address of
// the program's own server, a scheme that is not fetched, and a channel the host does not know.
// None may be retried, so the queue must end up empty.
TEST_F(OfflineTest, BlacklistedAndRefusedImagesAreDroppedWithoutADownload) {
    channels::setImageBlacklistCheck(&blacklisted);
    LoopbackHttpServer own(&serve);
    // The second server plays the program's own interface. It would answer /a.png, so a request
    // that got through would show in its count.
    download::setLocalInterfaceAddress("127.0.0.1:" + std::to_string(own.port()));
    worker.queueItemImage(1, 1, server.url("/ads/a.png"));
    worker.queueItemImage(1, 2, own.url("/a.png"));
    worker.queueItemImage(1, 3, "file:///etc/passwd");
    worker.queueItemImage(9, 4, server.url("/a.png"));  // no such channel
    worker.downloadDueItems();
    // Both settings are global to the process and would change the outcome of later tests if they
    // were left in place.
    channels::setImageBlacklistCheck(nullptr);
    download::setLocalInterfaceAddress("");
    EXPECT_EQ(server.requestCount() + own.requestCount(), 0u);
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content_download_queue"), 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content"), 0);
}

TEST_F(OfflineTest, ChannelUpdatesComeFirst) {
    worker.queueItemImage(1, 1, server.url("/a.png"));
    // With updates queued the pass does not even begin: no opening message, no request, and the
    // entry stays where it is.
    host->queued = 5;
    worker.downloadDueItems();
    EXPECT_TRUE(host->take().empty());
    EXPECT_EQ(server.requestCount(), 0u);

    // Updates that start during a pass end it before the next request.
    LoopbackHttpServer busy([this](const LoopbackHttpServer::Request& request) {
        host->queued = 5;
        return serve(request);
    });
    host->queued = 0;
    worker.queueItemImage(1, 2, busy.url("/b.png"));
    // Moves item 2 ahead of item 1. Otherwise /a.png could be fetched first, before anything had
    // raised the count.
    offline().exec("UPDATE offline_content_download_queue SET start_time = 1 WHERE item_id = 2");
    LogCapture log(&channels::internal::offlineContentLogGroup());
    worker.downloadDueItems();
    EXPECT_NE(log.text().find("Channels have started updating - abandoning offline content download."),
              std::string::npos);
    EXPECT_EQ(server.requestCount(), 0u);
    // The download that was under way is finished and leaves the queue; the one not yet begun is
    // kept for a later pass.
    EXPECT_EQ(queuedUrls(), std::vector<std::string>{server.url("/a.png")});
}

TEST_F(OfflineTest, TheThreadWorksOffWhatItIsWokenForAndStopsAtOnce) {
    // The event is local while the worker belongs to the fixture and outlives it, so the thread
    // has to be stopped before the test returns.
    platform::Event shutdown;
    // The idle time is far longer than the test, so the thread can't be relying on it to find the
    // image or to notice the stop.
    worker.setIdleTimeout(3600);
    worker.start(&shutdown, tools::kThreadPriorityBelowNormal, false);
    worker.queueItemImage(1, 1, server.url("/a.png"));
    worker.wakeUp();
    // Polls for at most 500 x 10 ms, about five seconds, and leaves as soon as the row is there.
    for (int i = 0; i < 500 && queryInt("SELECT count(*) FROM offline_content") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(queryInt("SELECT count(*) FROM offline_content"), 1);
    worker.requestStop();
    EXPECT_TRUE(worker.waitForStop(10));
    EXPECT_FALSE(worker.isRunning());
}

TEST(OfflineServiceTest, InstallingMakesTheWorkerTheManagersDownloader) {
    // Expects that nothing has been installed yet. The slot is global, which is why the test
    // clears it again at the end.
    EXPECT_EQ(channels::getOfflineContentDownloader(), nullptr);
    channels::installOfflineContentDownloader();
    channels::IOfflineContentDownloader* downloader = channels::getOfflineContentDownloader();
    ASSERT_NE(downloader, nullptr);
    downloader->requestStop();
    EXPECT_TRUE(downloader->waitForStop(1));
    channels::setOfflineContentDownloader(nullptr);
}

TEST(ImageSizeTest, HeadersOfTheCommonFormats) {
    // Formats differ in byte order and in which side comes first. The JPEG frame header gives
    // height before width, 00 07 then 00 09, so the expected size is 9x7. Data that is no image,
    // or empty, gives 0x0.
    struct Case {
        std::string bytes;
        int32_t width, height;
    } cases[] = {
        {kGif1x1, 1, 1},
        {kPng4x3, 4, 3},
        {std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x07\x00\x09\x03", 12) + std::string(8, '\0'), 9, 7},
        {"<html><body>not an image</body></html>", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the function sets both values itself, even to 0 for data it
        // does not recognise.
        int32_t w = -1, h = -1;
        channels::internal::getImageSize(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()), w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

}  // namespace
