// The conditional GET job against a scripted server on 127.0.0.1.

#include "jobs/downloadUrlJob.h"

#include "jobs/exception.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::readFile;
using testing_support::TempDir;

// What the scripted server sends back for one row of the table.
struct Answer {
    int code;
    std::string reason;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Each row runs one job against its own server and folder, then checks the request sent, the file
// left behind and the validators the job holds afterwards.
TEST(DownloadUrlJobTest, ConditionalFetchTable) {
    struct Case {
        const char* name;
        Answer answer;
        std::string lastModified, eTag;
        const char* existing;  // null: no file before the run
        const char* fileAfter;  // null: no file after the run
        std::string lastModifiedAfter, eTagAfter;
        const char* error;  // null: success
    } cases[] = {
        {"fresh 200 saved with its validators",
         {200, "OK", "new body", {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}, {"ETag", "\"v2\""}}},
         "", "", nullptr, "new body", "Tue, 15 Dec 2026 10:00:00 GMT", "\"v2\"", nullptr},
        {"304 leaves the file", {304, "Not Modified", "", {}}, "Mon, 14 Dec 2026 10:00:00 GMT", "\"v1\"", "old",
         "old", "Mon, 14 Dec 2026 10:00:00 GMT", "\"v1\"", nullptr},
        {"304 creates no file", {304, "Not Modified", "", {}}, "x", "", nullptr, nullptr, "x", "", nullptr},
        {"200 without validators drops the old ones", {200, "OK", "b", {}}, "lm", "et", "old", "b", "", "", nullptr},
        {"200 with only an ETag drops the old date", {200, "OK", "b", {{"ETag", "\"v3\""}}}, "lm", "et", "old", "b",
         "", "\"v3\"", nullptr},
        {"200 with an empty body empties the file", {200, "OK", "", {}}, "", "", "old", "", "", "", nullptr},
        {"404 fails and keeps everything", {404, "Not Found", "gone", {{"ETag", "\"x\""}}}, "lm", "et", "old",
         "old", "lm", "et", "Download failed: 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::reply(c.answer.code, c.answer.reason, c.answer.body, c.answer.headers);
        });
        // A new folder for each row keeps the count of directory entries at the end exact.
        TempDir dir;
        std::string path = dir.file("copy.dat");
        if (c.existing) dir.write("copy.dat", c.existing);
        jobs::DownloadUrlJob job("Fetching.", net::Url(server.url("/res")), c.lastModified, c.eTag, path);
        if (c.error) {
            try {
                job.run();
                // Reached only when run() returns normally; without it, a row that expects an
                // error would pass when none is thrown.
                ADD_FAILURE() << "no exception";
            } catch (const jobs::Exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            job.run();
        }
        // An assertion that ends the test, because the next line reads the first request. It also
        // shows that the job asks only once, even after a 404.
        ASSERT_EQ(server.requestCount(), 1u);
        LoopbackHttpServer::Request request = server.requests()[0];
        // An empty validator must send no header at all, not an empty one. The row with "x" and no
        // ETag sends only If-Modified-Since, and sends the text unchanged.
        EXPECT_EQ(request.hasHeader("If-Modified-Since"), !c.lastModified.empty());
        EXPECT_EQ(request.header("If-Modified-Since"), c.lastModified);
        EXPECT_EQ(request.hasHeader("If-None-Match"), !c.eTag.empty());
        EXPECT_EQ(request.header("If-None-Match"), c.eTag);
        // Null and "" differ here: null wants no file, while the empty-body row wants a file that
        // exists with nothing in it.
        EXPECT_EQ(std::filesystem::exists(path), c.fileAfter != nullptr);
        if (c.fileAfter) {
            EXPECT_EQ(readFile(path), c.fileAfter);
        }
        // A 200 replaces both validators, so one that is absent from the answer becomes empty. The
        // 404 row sends an ETag of its own, and the job must still hold "et".
        EXPECT_EQ(job.getLastModified(), c.lastModifiedAfter);
        EXPECT_EQ(job.getETag(), c.eTagAfter);
        // Nothing is left beside the copy.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.fileAfter ? 1 : 0);
    }
}

TEST(DownloadUrlJobTest, UnwritableSaveFileFailsWithoutTakingTheValidators) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "body", {{"ETag", "\"new\""}});
    });
    TempDir dir;
    dir.write("plain", "a file, not a folder");
    // The parent of this path is a regular file, so opening it fails whatever rights the user
    // running the test has.
    std::string path = dir.file("plain/copy.dat");
    jobs::DownloadUrlJob job("Fetching.", net::Url(server.url("/res")), "", "\"old\"", path);
    try {
        job.run();
        ADD_FAILURE() << "no exception";
    } catch (const jobs::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open the save file: " + path);
    }
    // Had the job taken the new tag, a later conditional request could be answered with 304 for a
    // body that was never saved.
    EXPECT_EQ(job.getETag(), "\"old\"");
}

TEST(DownloadUrlJobTest, WithoutSaveFileOnlyTheValidatorsChange) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "body", {{"ETag", "\"new\""}});
    });
    // An empty path means that the body is not saved; the job succeeds and still takes the ETag
    // from the answer.
    jobs::DownloadUrlJob job("Fetching.", net::Url(server.url("/res")), "", "", tools::FilePath());
    job.run();
    EXPECT_EQ(job.getETag(), "\"new\"");
}

}  // namespace
