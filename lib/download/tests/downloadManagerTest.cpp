// The download manager against a temporary archive database and a scripted
// server on 127.0.0.1: operation -> queue rows, files and events.

#include "download/downloadManager.h"

#include "download/exception.h"
#include "downloadTestSupport.h"
#include "platform/clock.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using download_test::Fixture;
using download_test::folderTarget;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;

// The manager's own clock: time() reads a coarser one, which can still show
// the last second when the manager's has passed to the next.
int64_t now() { return platform::wallClock().seconds; }

// Any target that starts with /fail gets a 500. Every other target gets its own text back as the
// body, query included, so a test can tell from a saved file's content which request produced it.
LoopbackHttpServer::Handler okServer() {
    return [](const LoopbackHttpServer::Request& request) {
        if (request.target.rfind("/fail", 0) == 0) return LoopbackHttpServer::reply(500, "Internal Server Error", "no");
        return LoopbackHttpServer::reply(200, "OK", "body of " + request.target);
    };
}

// Nothing here starts the manager or runs a pass, so the addresses on port 1 are only strings in
// the queue. The test follows three of them: a is queued and then removed, b stays queued, and c
// is already downloaded.
TEST(DownloadManagerTest, RequestsAreQueuedOnceWithTheirTimeToLive) {
    Fixture f;
    LogCapture log("DownloadManagerRequests");
    // Taken before the request, so that the expiry is bounded from both sides: at least this
    // second plus the time to live, at most the second read after the request plus the same. An
    // exact comparison would fail whenever the clock ticks in between.
    const int64_t before = now();
    EXPECT_TRUE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/a.mp3"), 7, 3, 0));
    EXPECT_NE(log.text().find("Queuing a download request: <http://127.0.0.1:1/a.mp3>"), std::string::npos);
    // A start time of 0 makes the request due at once. A failed download later moves it an hour
    // ahead.
    EXPECT_EQ(f.queryInt("SELECT start_time FROM download_queue"), 0);
    const int64_t expiry = f.queryInt("SELECT expiry_time FROM download_queue");
    EXPECT_GE(expiry, before + 7 * 86400);
    EXPECT_LE(expiry, now() + 7 * 86400);
    EXPECT_TRUE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/b.mp3"), 7, 4, 2));
    // The last argument is the time to live in days. With 2 the expiry is two days ahead, while
    // the 0 of the first request gave seven, so an upper bound is enough to tell them apart.
    EXPECT_LE(f.queryInt("SELECT expiry_time FROM download_queue WHERE item_id = 4"), now() + 2 * 86400);

    // Queued (even when removed but not yet dropped) or downloaded: refused.
    EXPECT_FALSE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/a.mp3"), 8, 9, 0));
    // Removal only marks the row. The address therefore stays taken until a pass drops it, and the
    // same request is refused on the next line.
    f.manager.removeRequests({7, net::Url("http://127.0.0.1:1/a.mp3"), 3, 0, 0, 0});
    EXPECT_FALSE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/a.mp3"), 7, 3, 0));
    f.db().exec("INSERT INTO downloaded VALUES ( 1 , 'http://127.0.0.1:1/c.mp3' , '/x/c.mp3' , 7 , 5 , 0 )");
    EXPECT_FALSE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/c.mp3"), 7, 5, 0));
    // The rows are a (marked as removed) and b. None of the refused requests added one.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 2);
    EXPECT_EQ(f.manager.getQueueSize(), 1);  // the removed one no longer counts
    // isQueued still answers true for the removed a, in line with the refusal above, although
    // getQueueSize leaves it out. The two calls must not be used in place of each other.
    EXPECT_TRUE(f.manager.isQueued(net::Url("http://127.0.0.1:1/a.mp3")));

    uint32_t rowId = 0;
    // Both output pointers may be null when the caller only wants to know whether the address was
    // downloaded.
    EXPECT_TRUE(f.manager.findDownloadedFile(net::Url("http://127.0.0.1:1/c.mp3"), nullptr, nullptr));
    tools::FilePath saved;
    // The row id found here is the key for getDownloadedFile below, which must lead back to the
    // same address and path.
    EXPECT_TRUE(f.manager.findDownloadedFile(net::Url("http://127.0.0.1:1/c.mp3"), &saved, &rowId));
    EXPECT_EQ(saved.str(), "/x/c.mp3");
    net::Url url;
    f.manager.getDownloadedFile(rowId, url, saved);
    EXPECT_EQ(url.toString(), "http://127.0.0.1:1/c.mp3");
    try {
        // The table holds a single row, so an id ten higher cannot exist. An unknown id throws
        // instead of leaving the outputs silently unset.
        f.manager.getDownloadedFile(rowId + 10, url, saved);
        ADD_FAILURE() << "no exception";
    } catch (const download::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown downloaded URL: " + std::to_string(rowId + 10));
    }
}

// An update's enclosures are queued together: each one as a request of
// its own would be, the same address twice in one batch once.
TEST(DownloadManagerTest, ABatchOfRequestsQueuesWhatEachRequestWould) {
    Fixture f;
    EXPECT_TRUE(f.manager.requestDownload(net::Url("http://127.0.0.1:1/old.mp3"), 7, 1, 0));
    f.db().exec("INSERT INTO downloaded VALUES ( 1 , 'http://127.0.0.1:1/got.mp3' , '/x/got.mp3' , 7 , 2 , 0 )");
    const int64_t before = now();
    // Of the five, a and b are accepted. old.mp3 is refused because it is queued, got.mp3 because
    // it is downloaded, and the second a because the first one in this same batch took the
    // address, even though its parent and item differ. That makes the 2 expected below.
    const std::vector<download::DownloadRequest> batch = {
        {net::Url("http://127.0.0.1:1/a.mp3"), 7, 3, 0},   {net::Url("http://127.0.0.1:1/old.mp3"), 7, 4, 0},
        {net::Url("http://127.0.0.1:1/got.mp3"), 7, 5, 0}, {net::Url("http://127.0.0.1:1/b.mp3"), 7, 6, 2},
        {net::Url("http://127.0.0.1:1/a.mp3"), 8, 7, 0},
    };
    EXPECT_EQ(f.manager.requestDownloads(batch), 2);
    // The earlier old.mp3 plus the accepted a and b.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 3);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue WHERE url = 'http://127.0.0.1:1/a.mp3'"), 1);
    // The first occurrence in the batch wins: parent 7 is kept, and the later entry with parent 8
    // changes nothing.
    EXPECT_EQ(f.queryInt("SELECT parent_id FROM download_queue WHERE url = 'http://127.0.0.1:1/a.mp3'"), 7);
    EXPECT_GE(f.queryInt("SELECT expiry_time FROM download_queue WHERE item_id = 3"), before + 7 * 86400);
    EXPECT_LE(f.queryInt("SELECT expiry_time FROM download_queue WHERE item_id = 6"), now() + 2 * 86400);
    // Sending the batch again finds every address taken, and an empty batch is valid input that
    // accepts nothing.
    EXPECT_EQ(f.manager.requestDownloads(batch), 0);
    EXPECT_EQ(f.manager.requestDownloads({}), 0);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 3);
}

// The queue shares the archive's file and log. A commit of queued
// enclosures while the archive's saves fill the log leaves those pages
// to the archive's own checkpoints, a single request's as a batch's: at
// SQLite's 1000 pages it copied them into the file (and synced it) for
// nearly every podcast of a round.
TEST(DownloadManagerTest, QueuedEnclosuresLeaveTheArchivesLogToItsCheckpoints) {
    // Both entry points commit to the queue, so each has to prove on a fresh database that its
    // commit leaves the log alone.
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "a batch" : "one request");
        Fixture f;
        f.db();  // the manager's connection on this thread, opened before the log fills
        xsqlite::DatabaseConn archive(f.dbPath);
        // Keeps this connection from checkpointing its own inserts. Otherwise the log would be
        // emptied into the file before the queue's commit, and the test would have nothing to
        // detect.
        archive.exec("PRAGMA wal_autocheckpoint = 0");
        archive.exec("CREATE TABLE saves ( b BLOB )");
        // Some 2,000 pages of the archive's saves in the log.
        for (int n = 0; n < 20; ++n)
            archive.exec("WITH RECURSIVE r ( i ) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100 ) "
                         "INSERT INTO saves SELECT zeroblob( 4000 ) FROM r");
        // Measures the main database file alone, not the log beside it. Pages that sit in the log
        // don't count until a checkpoint copies them over, so growth of this file is the sign of
        // one.
        const auto fileSize = [&] { return std::filesystem::file_size(f.dbPath); };
        const uintmax_t before = fileSize();
        const net::Url url("http://127.0.0.1:1/episode.mp3");
        if (batch)
            EXPECT_EQ(f.manager.requestDownloads({{url, 7, 1, 0}}), 1);
        else
            EXPECT_TRUE(f.manager.requestDownload(url, 7, 1, 0));
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
        // The log holds 20 x 100 blobs of 4000 bytes, about 8 MB. A checkpoint would add roughly
        // that much to the file, far over the 1 MB allowed here, while a commit that stays in the
        // log adds next to nothing.
        EXPECT_LT(fileSize(), before + (1u << 20)) << "the queue's commit checkpointed the archive's log";
    }
}

// Four threads ask for the same 20 addresses, 80 requests in all. The check for an existing row
// and the insert have to act as one step: if two threads could both pass the check, more than 20
// would be accepted.
TEST(DownloadManagerTest, TheSameUrlFromSeveralThreadsIsQueuedOnce) {
    // Writers wait for each other as the engine configures them to.
    const float busyTimeout = xsqlite::getDefaultBusyTimeout();
    // A process-wide default, so it is set before the fixture and the threads exist and put back
    // once the threads are joined. Other tests then run with the value they expect.
    xsqlite::setDefaultBusyTimeout(30);
    Fixture f;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The counter is atomic because all four threads raise it. Which thread wins an
            // address is open; only the total is fixed.
            for (int i = 0; i < 20; ++i)
                if (f.manager.requestDownload(net::Url("http://h/" + std::to_string(i) + ".mp3"), 7, 1, 0)) ++accepted;
        });
    for (std::thread& thread : threads) thread.join();
    xsqlite::setDefaultBusyTimeout(busyTimeout);
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 20);
}

// Removal and dropping are separate steps: the first hides the request from the listing, the
// second deletes its row during a pass.
TEST(DownloadManagerTest, RemovingRequestsMarksThemForTheNextPass) {
    Fixture f;
    LogCapture log("DownloadManager");
    f.manager.removeAllRequests();
    EXPECT_NE(log.take().find("- # affected rows = 0"), std::string::npos);
    f.manager.requestDownload(net::Url("http://127.0.0.1:1/a.mp3"), 7, 3, 0);
    f.manager.requestDownload(net::Url("http://127.0.0.1:1/b.mp3"), 8, 4, 0);
    // Affects a alone, as b belongs to parent 8. The listing below is keyed by parent, so a single
    // key 8 remains although both rows are still in the table.
    f.manager.removeRequestsForParent(7);
    std::map<uint32_t, std::vector<download::DownloadRequestInfo>> queued;
    f.manager.getQueuedRequests(queued);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[8].at(0).url.toString(), "http://127.0.0.1:1/b.mp3");
    // A pass drops it; b waits for a start time in the future.
    f.db().exec("UPDATE download_queue SET start_time = 4000000000");
    f.startIdle(folderTarget(f.saveDir));
    // False means that there was nothing to download: a is removed and b not due. The pass still
    // does its tidying first, and the log counts the removed request among the expired ones.
    EXPECT_FALSE(f.manager.processQueue());
    EXPECT_NE(log.text().find("Removed 1 expired request(s) from the download queue."), std::string::npos);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
}

// Four addresses that compete for names or try to leave the folder: two end in song.mp3, one has
// no file name, and one hides path separators behind percent escapes.
TEST(DownloadManagerTest, APassDownloadsEveryDueRequestUnderASafeUniqueName) {
    LoopbackHttpServer server(okServer());
    Fixture f;
    const std::string song = server.url("/a/song.mp3?x=1");
    f.manager.requestDownload(net::Url(song), 7, 3, 0);
    f.manager.requestDownload(net::Url(server.url("/b/song.mp3")), 7, 4, 0);
    f.manager.requestDownload(net::Url(server.url("/dir/")), 7, 5, 0);
    // The separators are escaped, so the last path segment is the whole of ..%2F..%2Fetc%2Fpasswd.
    // Decoded, it would climb out of the folder. The saved name has underscores for the slashes
    // and no leading dots, which gives _.._etc_passwd.
    f.manager.requestDownload(net::Url(server.url("/x/..%2F..%2Fetc%2Fpasswd")), 7, 6, 0);
    f.startIdle(folderTarget(f.saveDir));
    // One idle timeout works through the whole queue: all four requests are done when it returns.
    f.manager.onIdleTimeout();

    EXPECT_EQ(f.filesIn(f.saveDir),
              (std::vector<std::string>{"_.._etc_passwd", "download.html", "song (2).mp3", "song.mp3"}));
    // The first request got the plain name. The query is missing from the file name but was sent
    // to the server, as the echoed body shows.
    EXPECT_EQ(testing_support::readFile(f.saveDir + "/song.mp3"), "body of /a/song.mp3?x=1");
    std::vector<std::string> events = f.recorder.take();
    // A begin and an end for each of the four downloads, then one closing message about the queue,
    // at index 8.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0], "[DownloadBegin:<" + song + ">]");
    EXPECT_EQ(events[1], "[DownloadEnd:<" + song + ">:{" + f.saveDir + "/song.mp3}]");
    EXPECT_EQ(events[8], "[InfoMsg:0 files queued for download.]");
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 0);
    // A delete time of 0 marks a file that is not due for automatic deletion.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded WHERE delete_time = 0 AND parent_id = 7"), 4);
    std::vector<download::DownloadedFileInfo> files;
    f.manager.getDownloadedFiles(7, files);
    EXPECT_EQ(files.size(), 4u);
    std::set<uint32_t> parents;
    f.manager.getDownloadParents(parents);
    EXPECT_EQ(parents, std::set<uint32_t>{7});
}

// Three ways to fail: the server answers with an error, the target callback knows no parent 99, or
// nobody listens on the port. Each must leave the same state: the request queued for later, no
// file, and no temporary file on record.
TEST(DownloadManagerTest, FailedDownloadsAreRescheduledAndLeaveNoFile) {
    LoopbackHttpServer server(okServer());
    struct Case {
        const char* name;
        std::string url;
        uint32_t parentId;
        std::string details;
    } cases[] = {
        {"server error", server.url("/fail/x.mp3"), 7, "Download failed: 500 Internal Server Error"},
        {"unknown parent", server.url("/ok.mp3"), 99, "Can't get download info: parentId=99, itemId=3"},
        {"refused connection", "http://127.0.0.1:1/x.mp3", 7, ""},
    };
    // A new fixture for each case, so the row counts and events below belong to one failure only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.manager.requestDownload(net::Url(c.url), c.parentId, 3, 0);
        f.startIdle(folderTarget(f.saveDir));
        const int64_t before = now();
        // True although the download fails: the result says that a request was worked on, not that
        // it succeeded. The second call further down returns false because nothing is due any
        // more.
        EXPECT_TRUE(f.manager.processQueue());
        std::vector<std::string> events = f.recorder.take();
        ASSERT_EQ(events.size(), 2u);
        const std::string prefix = "[Error:Auto-download failed: <" + c.url + ">]|";
        EXPECT_EQ(events[1].substr(0, prefix.size()), prefix);
        // The refused connection has empty details, so its message text is left unchecked; only
        // the common prefix is compared.
        if (!c.details.empty()) {
            EXPECT_EQ(events[1].substr(prefix.size()), c.details);
        }
        // The retry is one hour after the failure, bounded from both sides by clock readings as
        // the failure itself happens somewhere in between.
        const int64_t start = f.queryInt("SELECT start_time FROM download_queue");
        EXPECT_GE(start, before + 3600);
        EXPECT_LE(start, now() + 3600);
        EXPECT_TRUE(f.filesIn(f.saveDir).empty());
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_temp_files"), 0);
        // Not due again before the retry time.
        EXPECT_FALSE(f.manager.processQueue());
    }
}

// The announced Content-Length decides. Of 20 bytes sent with a length of 5, the first five are
// kept and the download counts as complete. With a length of 50, a body that ends early or breaks
// off is a failure. Slow delivery alone is no failure.
TEST(DownloadManagerTest, MisbehavingServersNeverLeaveAHalfFileRecorded) {
    using Script = LoopbackHttpServer::Script;
    struct Case {
        const char* name;
        Script script;
        const char* savedBody;  // null: the download fails
    } cases[] = {
        {"more than announced",
         {LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n12345678901234567890")},
         "12345"},
        {"fewer than announced",
         {LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\nshort")},
         nullptr},
        {"reset in the body",
         {LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf"), LoopbackHttpServer::reset()},
         nullptr},
        {"dripped body", {LoopbackHttpServer::drip(LoopbackHttpServer::response(200, "OK", "slow body"), 2)}, "slow body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.script; });
        Fixture f;
        f.manager.requestDownload(net::Url(server.url("/f.bin")), 7, 3, 0);
        f.startIdle(folderTarget(f.saveDir));
        EXPECT_TRUE(f.manager.processQueue());
        if (c.savedBody) {
            EXPECT_EQ(f.filesIn(f.saveDir), std::vector<std::string>{"f.bin"});
            EXPECT_EQ(testing_support::readFile(f.saveDir + "/f.bin"), c.savedBody);
            EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 1);
        } else {
            EXPECT_TRUE(f.filesIn(f.saveDir).empty());
            EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 0);
            // The request outlives the failure, so a later pass can try it again.
            EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
        }
    }
}

// One row has no address and negative ids, the other has no times and an address that is just x. A
// pass has to get past both and still fetch the good request.
TEST(DownloadManagerTest, DamagedQueueRowsDoNotBlockTheQueue) {
    LoopbackHttpServer server(okServer());
    Fixture f;
    f.db().exec("INSERT INTO download_queue VALUES ( 0 , 4000000000 , 1 , NULL , -5 , -1 )");
    f.db().exec("INSERT INTO download_queue VALUES ( NULL , NULL , 2 , 'x' , 7 , 2 )");
    f.manager.requestDownload(net::Url(server.url("/good.mp3")), 7, 3, 0);
    f.startIdle(folderTarget(f.saveDir));
    f.manager.onIdleTimeout();
    EXPECT_EQ(f.filesIn(f.saveDir), std::vector<std::string>{"good.mp3"});
    // The row without an address stays in the table, but its start time must lie in the future. If
    // it stayed due, every pass would meet it again.
    EXPECT_GT(f.queryInt("SELECT start_time FROM download_queue WHERE url IS NULL"), now());
}

// Only window type 1 lets a download through; 2, 4 and 0 all end in the same log line. The request
// is due in each case, so the window alone decides the outcome.
TEST(DownloadManagerTest, NothingIsDownloadedOutsideTheWindowOrWhenOffline) {
    struct Case {
        int windowType;
        bool expectDownload;
    } cases[] = {{1, true}, {2, false}, {4, false}, {0, false}};
    LoopbackHttpServer server(okServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowType);
        Fixture f(c.windowType);
        LogCapture log("DownloadManager");
        f.manager.requestDownload(net::Url(server.url("/w.mp3")), 7, 3, 0);
        f.startIdle(folderTarget(f.saveDir));
        // A blacked-out pass returns false, as an empty queue does. The log line is what tells the
        // two apart.
        EXPECT_EQ(f.manager.processQueue(), c.expectDownload);
        EXPECT_EQ(f.filesIn(f.saveDir).size(), c.expectDownload ? 1u : 0u);
        if (!c.expectDownload) {
            EXPECT_NE(log.text().find("Skipping download queue processing - downloads are blacked-out."),
                      std::string::npos);
        }
    }
}

TEST(DownloadManagerTest, StoppingDuringATransferLeavesTheQueueConsistent) {
    // Seven of the promised 100000 bytes arrive and then nothing more, with the connection left
    // open. The transfer can't end by itself, so stop has to interrupt it.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Script{
            LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial"),
            LoopbackHttpServer::hang()};
    });
    Fixture f;
    f.manager.requestDownload(net::Url(server.url("/long.mp3")), 7, 3, 0);
    // Uses a real worker thread, unlike the tests that drive the passes themselves, because stop
    // must be called while a transfer is blocked.
    f.startWorker(folderTarget(f.saveDir));
    ASSERT_TRUE(f.recorder.waitForKind("[DownloadBegin:"));
    // The transfer is under way once the server has the request.
    for (int i = 0; i < 6000 && server.requestCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The request count shows only that the server was asked. The short pause gives the partial
    // body time to reach the manager, so that the stop comes in the middle of the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t before = now();
    EXPECT_TRUE(f.manager.stop(10, false));
    EXPECT_TRUE(f.filesIn(f.saveDir).empty());
    // An interrupted transfer is treated as a failed one: the row stays, its start time moves an
    // hour ahead, and neither the partial file nor a downloaded row remains.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
    EXPECT_GE(f.queryInt("SELECT start_time FROM download_queue"), before + 3600);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 0);
}

// Provokes a real write error through the process's file size limit: the body is 3 MB and the
// limit 2 MB, so the write fails partway through.
TEST(DownloadManagerTest, AWriteFailureIsAFailedDownload) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", std::string(3 << 20, 'x'));
    });
    Fixture f;
    f.manager.requestDownload(net::Url(server.url("/big.iso")), 7, 3, 0);
    f.startIdle(folderTarget(f.saveDir));
    // Files may grow to 2 MB: the database stays far below, the download not.
    struct sigaction ignore {}, previous {};
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
    // returns an error instead, which is the path under test.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 2 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    bool processed = f.manager.processQueue();
    // Both settings are process-wide and are put back before any check, because a failing ASSERT
    // returns at once and would leave them to later tests. The limit goes first, so the default
    // signal action never meets the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE(processed);
    std::vector<std::string> events = f.recorder.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("[Error:Auto-download failed: <", 0), 0u) << events[1];
    EXPECT_TRUE(f.filesIn(f.saveDir).empty());
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 0);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
}

// The archive write that a test makes fail, as a locked archive would.
std::string failingWrite;
// Installed through setRecordHook and called with the name of the write about to happen. It throws
// for the step named in failingWrite and lets the others pass. The exception's text comes back in
// the error event.
void failWrite(const std::string& step) {
    if (step == failingWrite) throw download::Exception("database is locked");
}

// A download whose record fails after its file took its name is kept on
// record by that name: the next pass, or the first of the next run, records
// it instead of fetching it again as "song (2).mp3". One whose name was not
// noted never takes it.
TEST(DownloadManagerTest, AFileRenamedButNotRecordedIsRecordedByTheNextPass) {
    struct Case {
        const char* name;
        std::string failing;
        bool restart;     // the next pass is the first of a new manager
        bool removeFile;  // the user deletes the file before it
        std::vector<std::string> filesAfterFailure;
        size_t requests;  // the server's, in the end
    } cases[] = {
        {"record fails, same run", "record", false, false, {"song.mp3"}, 1},
        {"record fails, next run", "record", true, false, {"song.mp3"}, 1},
        {"record fails, file deleted", "record", true, true, {"song.mp3"}, 2},
        {"name not noted", "rename", false, false, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(okServer());
        Fixture f;
        const std::string url = server.url("/a/song.mp3");
        f.manager.requestDownload(net::Url(url), 7, 3, 0);
        f.startIdle(folderTarget(f.saveDir));
        // Set before the hook is installed, as the hook reads it on each call.
        failingWrite = c.failing;
        download::DownloadManager::setRecordHook(&failWrite);
        EXPECT_TRUE(f.manager.processQueue());
        // The hook is static and would also reach the restarted manager below. It has to be gone
        // before the next pass, which is expected to succeed.
        download::DownloadManager::setRecordHook(nullptr);
        std::vector<std::string> events = f.recorder.take();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], "[Error:Auto-download failed: <" + url + ">]|database is locked");
        // If the record fails, the file already has its final name and stays. If noting the name
        // fails, the rename never takes place and no file is left. Either way the temporary file
        // list is empty.
        EXPECT_EQ(f.filesIn(f.saveDir), c.filesAfterFailure);
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 0);
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_temp_files"), 0);
        // With the file gone, the noted name leads nowhere and the address has to be fetched
        // again, hence two server requests in this case.
        if (c.removeFile) std::filesystem::remove(f.saveDir + "/song.mp3");

        download::DownloadManager restarted;
        download::DownloadManager& next = c.restart ? restarted : f.manager;
        if (c.restart) {
            // The old manager is stopped before the new one opens the same database. The new one
            // knows only what the tables hold, which shows that the note survives a restart.
            f.manager.stop(10, false);
            restarted.configure(f.dbPath, f.options, tools::TimeIntervals(tools::TimeIntervals::Empty{}));
            restarted.setConfigStore(&f.debug);
            restarted.addHandler(&f.recorder);
            restarted.start(folderTarget(f.saveDir), {}, nullptr, 0);
        }
        // The failed request waits for its retry; a download that has to
        // come again is made due at once.
        f.db().exec("UPDATE download_queue SET start_time = 0");
        // Runs passes until one finds nothing to do.
        while (next.processQueue()) {
        }
        next.stop(10, false);
        next.removeHandler(&f.recorder);

        // One file in every case. A needless second fetch would show up here as song (2).mp3 and
        // in the server's request count.
        EXPECT_EQ(f.filesIn(f.saveDir), std::vector<std::string>{"song.mp3"});
        EXPECT_EQ(testing_support::readFile(f.saveDir + "/song.mp3"), "body of /a/song.mp3");
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 0);
        // The note is cleared once the file is recorded; a leftover would point to a download that
        // is already settled.
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_renamed_files"), 0);
        EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded WHERE parent_id = 7 AND item_id = 3"), 1);
        tools::FilePath saved;
        // f.manager can answer even after a restart, since both managers read the same database.
        ASSERT_TRUE(f.manager.findDownloadedFile(net::Url(url), &saved, nullptr));
        EXPECT_EQ(saved.str(), f.saveDir + "/song.mp3");
        events = f.recorder.take();
        // Listeners get the end event even when the file was only recorded and not fetched again.
        // The event is searched for because the events around it differ between the cases.
        EXPECT_NE(std::find(events.begin(), events.end(), "[DownloadEnd:<" + url + ">:{" + f.saveDir + "/song.mp3}]"),
                  events.end())
            << ::testing::PrintToString(events);
    }
}

// Reports failure and leaves the file in place. The code 16 has to reappear as rc=16 in the log.
bool failingRemover(const std::string&, int& errorCode) {
    errorCode = 16;
    return false;
}

TEST(DownloadManagerTest, AutoDeleteRemovesDueFilesAfterTellingListeners) {
    Fixture f;
    std::filesystem::create_directories(f.saveDir);
    const std::string due = f.dir.write("save/due.mp3", "x");
    const std::string keep = f.dir.write("save/keep.mp3", "x");
    const std::string stuck = f.dir.write("save/stuck.mp3", "x");
    // The last column decides: 0 is never due, 100 is long past, and a time tomorrow is not due
    // yet.
    auto insert = [&](const std::string& url, const std::string& path, int64_t deleteTime) {
        xsqlite::Statement s("INSERT INTO downloaded VALUES ( 1 , ?1 , ?2 , 7 , 3 , ?3 )", &f.db());
        s.bindString(1, url);
        s.bindString(2, path);
        s.bindTime(3, deleteTime);
        s.exec();
    };
    insert("http://h/due.mp3", due, 100);
    insert("http://h/missing.mp3", f.saveDir + "/missing.mp3", 100);
    insert("http://h/keep.mp3", keep, 0);
    insert("http://h/later.mp3", keep, now() + 86400);
    LogCapture log("DownloadManagerHouseKeeping");
    f.manager.autoDeleteFiles();
    // Only due.mp3 is announced, and the word present shows that the file still existed when the
    // listener was called. The missing file causes a warning in the log but no event.
    EXPECT_EQ(f.recorder.take(),
              std::vector<std::string>{"[DownloadCleanup:<http://h/due.mp3>:{" + due + "}]|present"});
    EXPECT_FALSE(std::filesystem::exists(due));
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_NE(log.text().find("WARNING: File was not present: {" + f.saveDir + "/missing.mp3}"), std::string::npos);
    // Four rows less due and missing. A row whose file is already gone is dropped too, or it would
    // come up in every later run.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 2);

    insert("http://h/stuck.mp3", stuck, 100);
    // Static like the record hook, so it is reset with null right after the call.
    download::DownloadManager::setFileRemover(&failingRemover);
    f.manager.autoDeleteFiles();
    download::DownloadManager::setFileRemover(nullptr);
    std::vector<std::string> events = f.recorder.take();
    // The cleanup event comes before the attempt to delete, so it is sent even though the deletion
    // then fails and an error follows.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "[Error:Can't delete downloaded file: " + stuck + "]|");
    EXPECT_NE(log.text().find("- WARNING: Couldn't auto-delete file: rc=16)."), std::string::npos);
    // The two rows kept before plus stuck.mp3. A failed deletion keeps its row, so the file is not
    // forgotten.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 3);
}

// Ownership comes from the table download_temp_files, not from the name. Both files look like
// temporary downloads and lie in the folder handed to the manager, but only the one on record may
// be deleted.
TEST(DownloadManagerTest, OnlyTheManagersOwnTemporaryFilesAreCleanedUp) {
    LoopbackHttpServer server(okServer());
    Fixture f;
    std::filesystem::create_directories(f.saveDir);
    const std::string users = f.dir.write("save/download-notes.tmp", "mine");
    const std::string abandoned = f.dir.write("save/download (3).tmp", "half");
    f.db().exec("CREATE TABLE IF NOT EXISTS download_temp_files ( path TEXT )");
    xsqlite::Statement s("INSERT INTO download_temp_files VALUES ( ?1 )", &f.db());
    s.bindString(1, abandoned);
    s.exec();
    f.startIdle(folderTarget(f.saveDir), {tools::Path(f.saveDir)});
    f.manager.onIdleTimeout();  // the first pass always runs the housekeeping
    EXPECT_TRUE(std::filesystem::exists(users));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_temp_files"), 0);
    EXPECT_GT(download::DownloadManager::getLastHouseKeepingTime(), 0);
}

TEST(DownloadManagerTest, DeletedItemsLoseTheirRowsButNotTheirFiles) {
    Fixture f;
    const std::string file = f.dir.write("kept.mp3", "x");
    f.manager.requestDownload(net::Url("http://h/q3.mp3"), 7, 3, 0);
    f.manager.requestDownload(net::Url("http://h/q4.mp3"), 7, 4, 0);
    f.db().exec("INSERT INTO downloaded VALUES ( 1 , 'http://h/d5' , '" + file + "' , 7 , 5 , 0 )");
    f.db().exec("INSERT INTO downloaded VALUES ( 1 , 'http://h/d5b' , '" + file + "' , 7 , 5 , 4000000000 )");
    LogCapture log("DownloadManager");
    // Noting an item only collects its id; the rows go when processDeletedItemsSafe runs. The ids
    // were noted as 5 and 3 but are logged in ascending order.
    f.manager.noteDeletedItem(5);
    f.manager.noteDeletedItem(3);
    f.manager.processDeletedItemsSafe();
    EXPECT_NE(log.text().find("Processing deleted items: 3,5"), std::string::npos);
    // Item 3 loses its queue row, and the request for item 4 stays.
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM download_queue"), 1);
    EXPECT_EQ(f.queryInt("SELECT count(*) FROM downloaded"), 1);  // the one with a delete time stays
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DownloadManagerTest, TheMasterLogRecordsTheSession) {
    LoopbackHttpServer server(okServer());
    Fixture f;
    const std::string logFile = f.dir.file("master.log");
    // Set before the manager starts, so that the opening lines of the session reach the log file
    // too.
    f.debug.setString("Debug", "DownloadManagerMasterLog_LogFile", logFile);
    f.debug.setBool("Debug", "DownloadManagerMasterLog_DumpDownloadQueue", true);
    f.manager.requestDownload(net::Url(server.url("/m.mp3")), 7, 3, 0);
    f.startIdle(folderTarget(f.saveDir));
    f.manager.processQueue();
    // Ends the session before the file is read, so the text is complete.
    f.manager.stop(10, false);
    const std::string text = testing_support::readFile(logFile);
    for (const std::string& line : {std::string("--- SESSION STARTED ---"), std::string("DownloadManager started OK."),
                                    "Downloading URL: <" + server.url("/m.mp3") + ">",
                                    std::string("  --- BEGIN DOWNLOAD QUEUE ---"),
                                    std::string("File was downloaded and recorded OK.")})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Either argument is enough for a match, and case doesn't matter. In the second check the
// extension comes in the place of the type.
TEST(DownloadManagerTest, AutoDownloadFileTypesFromTheOptions) {
    Fixture f;
    EXPECT_TRUE(f.manager.isAutoDownloadFileType(".mp3", ""));
    EXPECT_TRUE(f.manager.isAutoDownloadFileType("", ".MPEG"));
    EXPECT_FALSE(f.manager.isAutoDownloadFileType(".exe", "application/octet-stream"));
    // Types and extensions may be mixed in the list, here separated by a semicolon, a comma and a
    // space.
    f.options.setDefaultAutoDownloadFileTypes("audio/mpeg;.OGG, .flac");
    // Configuring again replaces the list instead of adding to it: .mp3 was accepted above and is
    // refused at the end.
    f.manager.configure(f.dbPath, f.options, tools::TimeIntervals());
    EXPECT_TRUE(f.manager.isAutoDownloadFileType(".txt", "AUDIO/MPEG"));
    EXPECT_TRUE(f.manager.isAutoDownloadFileType(".ogg", ""));
    EXPECT_TRUE(f.manager.isAutoDownloadFileType(".flac", ""));
    EXPECT_FALSE(f.manager.isAutoDownloadFileType(".mp3", ""));
}

// The query and fragment go before the last segment is taken, or ?x=1/y.z would yield y.z. The
// segment is then decoded; separators, colons and control characters become underscores, and
// leading dots are dropped. If nothing is left, as with .., the name is download.html.
TEST(DownloadManagerTest, SaveFileNamesFromHostileUrls) {
    struct Case {
        const char* url;
        std::string name;
    } cases[] = {
        {"http://h/a/song.mp3?x=1/y.z", "song.mp3"},
        {"http://h/dir/", "download.html"},
        {"http://h", "download.html"},
        {"http://h/%2e%2e", "download.html"},
        {"http://h/..", "download.html"},
        {"http://h/x/%2e%2e%2f%2e%2e%2fhome", "_.._home"},
        {"http://h/a%00b.mp3", "a_b.mp3"},
        {"http://h/line%0Abreak.txt", "line_break.txt"},
        {"http://h/.hidden", "hidden"},
        {"http://h/a%5Cb%3Ac.txt", "a_b_c.txt"},
        {"http://h/x#frag.exe", "x"},
        {"http://h/song%20one.mp3", "song one.mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(download::DownloadManager::makeSaveFileName(c.url), c.name) << c.url;
    const std::string longName = download::DownloadManager::makeSaveFileName("http://h/" + std::string(300, 'a') + ".mp3");
    // The input name has 304 bytes. The cut is made in the stem, leaving 196 letters and the four
    // bytes of .mp3, so the file keeps its type.
    EXPECT_EQ(longName.size(), 200u);
    EXPECT_EQ(longName.substr(196), ".mp3");
    // A multi-byte character is never split.
    std::string wide;
    // Each character takes two bytes, 300 in all. An odd length after the cut would mean that half
    // a character was left at the end.
    for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
    const std::string cut = download::DownloadManager::makeSaveFileName("http://h/" + wide);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.size() % 2, 0u);
}

}  // namespace
