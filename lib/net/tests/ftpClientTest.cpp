// FTP uploads and downloads against a local pyftpdlib server.

#include "net/internetConn.h"
#include "testing/loopbackFtpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using testing_support::LoopbackFtpServer;

// The message the action fails with; empty when it succeeds.
std::string failureOf(const std::function<void()>& action) {
    // An exception with an empty message would look like success here, and anything not derived
    // from std::exception passes through to the test framework.
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Filled by recordProgress through the untyped context pointer; a test sets cancel beforehand to
// have the first report stop the transfer.
struct Progress {
    std::vector<std::string> messages;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // upper, current
    bool cancel = false;
};

void recordProgress(const CProgress* progress, const void*, void* context, bool* cancel) {
    auto* p = static_cast<Progress*>(context);
    // Range reports and text reports arrive through the same base pointer, so the dynamic type
    // tells them apart. A text report must not land in ranges, because the empty upload test
    // expects that list to stay empty.
    if (const auto* range = dynamic_cast<const CRangeProgress*>(progress)) {
        EXPECT_EQ(range->lower(), 0);
        p->ranges.emplace_back(range->upper(), range->current());
    } else {
        p->messages.push_back(progress->message());
    }
    *cancel = p->cancel;
}

class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<LoopbackFtpServer>(dir_.path(), "ann", "secret");
        if (!server_->available()) {
            // A Python without the server library skips the tests, but a library that is there and
            // a server that still did not start is a failure.
            if (!LoopbackFtpServer::pythonHasPyftpdlib()) GTEST_SKIP() << "/usr/bin/python3 has no pyftpdlib";
            FAIL() << "the FTP server did not start";
        }
        conn_.open(false);
    }
    // Active mode is a process-wide setting and the round trip test ends with it switched on, so
    // it is reset here for whatever runs next.
    void TearDown() override { net::setEnableActiveFtp(false); }
    std::string url(const std::string& path) const { return server_->url(path); }

    // Declared before the server on purpose to keep: members are destroyed in reverse order, so
    // the server goes before the folder it serves.
    testing_support::TempDir dir_;
    std::unique_ptr<LoopbackFtpServer> server_;
    net::InternetConn conn_;
};

}  // namespace

TEST_F(FtpClientTest, UploadAndDownloadRoundTrip) {
    std::vector<char> data(200 * 1024);
    // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256. Zero bytes, CR
    // and LF are among them, so a transfer that converted line ends would change the data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    for (bool active : {false, true}) {
        net::setEnableActiveFtp(active);
        // Does nothing on the second pass, where the folder exists already and the upload replaces
        // the file of the first pass.
        std::filesystem::create_directories(dir_.file("sub"));
        Progress up;
        net::FtpPutRequest put(url("/sub/data.bin"), "ann", "secret", data);
        conn_.ftpPut(put, recordProgress, &up);
        EXPECT_EQ(testing_support::readFile(dir_.file("sub/data.bin")), std::string(data.begin(), data.end()));
        ASSERT_FALSE(up.ranges.empty());
        // The last report must have reached the total: 200 * 1024 = 204800 for both numbers.
        EXPECT_EQ(up.ranges.back(), std::make_pair(int32_t(data.size()), int32_t(data.size())));
        EXPECT_EQ(up.messages.at(0), "Connecting to \"127.0.0.1\"...");

        Progress down;
        // One byte is put in beforehand to tell appending from replacing; the comparison below
        // therefore starts at index 1.
        std::vector<char> received{'x'};
        net::FtpGetRequest get(url("/sub/data.bin"), "ann", "secret", received);
        conn_.ftpGet(get, recordProgress, &down);
        ASSERT_EQ(received.size(), data.size() + 1);  // appended to what was there
        EXPECT_TRUE(std::equal(data.begin(), data.end(), received.begin() + 1));
        ASSERT_FALSE(down.ranges.empty());
        EXPECT_EQ(down.ranges.back().first, int32_t(data.size()));
        EXPECT_NE(std::find(down.messages.begin(), down.messages.end(), "Downloading 200 Kb..."), down.messages.end())
            << down.messages.size();
    }
}

TEST_F(FtpClientTest, EmptyUploadMakesAnEmptyFile) {
    Progress up;
    net::FtpPutRequest put(url("/empty.txt"), "ann", "secret", std::vector<char>());
    conn_.ftpPut(put, recordProgress, &up);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(dir_.file("empty.txt")), 0u);
    // With a total of zero bytes there is no range to report, yet the file itself must still be
    // created.
    EXPECT_TRUE(up.ranges.empty());
}

TEST_F(FtpClientTest, AddressesAndFailures) {
    dir_.write("there.txt", "here");
    const std::string hostPort = "127.0.0.1:" + std::to_string(server_->port());
    struct Case {
        std::string url;
        std::string password;
        std::string expected;  // the body, or the start of the error
        bool fails;
    };
    // An address without a scheme and one with the scheme in capitals both work, while http is
    // turned down. The free port has no listener, so that row fails while connecting, with the
    // same opening words as the wrong password.
    const std::vector<Case> cases = {
        {hostPort + "/there.txt", "secret", "here", false},
        {"FTP://" + hostPort + "/there.txt", "secret", "here", false},
        {"http://" + hostPort + "/there.txt", "secret", "Invalid FTP address.", true},
        {url("/missing.txt"), "secret", "Can't open the remote file: ", true},
        {url("/there.txt"), "wrong", "Can't connect to \"127.0.0.1\": ", true},
        {"ftp://127.0.0.1:" + std::to_string(LoopbackFtpServer::freePort()) + "/x", "secret",
         "Can't connect to \"127.0.0.1\": ", true},
        {"ftp://ann:secret@" + hostPort + "/there.txt", "", "URL's with embedded authentication details", true},
    };
    for (const Case& c : cases) {
        std::vector<char> received;
        net::FtpGetRequest get(c.url, "ann", c.password, received);
        const std::string error = failureOf([&] { conn_.ftpGet(get); });
        if (c.fails) {
            // rfind with position 0 tests for a prefix; the text after it comes from the transfer
            // and is left open.
            EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.url << ": " << error;
            // The password must not show up in an error text, which matters most for the row that
            // has it inside the URL.
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "") << c.url;
            EXPECT_EQ(std::string(received.begin(), received.end()), c.expected) << c.url;
        }
    }
}

TEST_F(FtpClientTest, CancelFromTheProgressCallback) {
    Progress up;
    up.cancel = true;
    net::FtpPutRequest put(url("/c.txt"), "ann", "secret", std::vector<char>(1000, 'c'));
    // The callback requests the stop on its first report, and the cancellation has its own message
    // instead of a transfer error.
    EXPECT_EQ(failureOf([&] { conn_.ftpPut(put, recordProgress, &up); }), "The FTP upload was cancelled.");
    dir_.write("d.txt", "data");
    Progress down;
    down.cancel = true;
    std::vector<char> received;
    net::FtpGetRequest get(url("/d.txt"), "ann", "secret", received);
    EXPECT_EQ(failureOf([&] { conn_.ftpGet(get, recordProgress, &down); }), "The FTP download was cancelled.");
}

// Uploads renamed into place: the target only ever holds a whole file.
TEST(FtpRenameIntoPlaceTest, OldFileStaysUntilTheWholeNewOneIsThere) {
    // The second pass uses a server that refuses renames, so the upload itself can work and only
    // the last step, putting the file in place, fails.
    for (bool refuseRenames : {false, true}) {
        testing_support::TempDir dir;
        dir.write("data.bin", "old bytes");
        LoopbackFtpServer server(dir.path(), "ann", "secret", refuseRenames);
        if (!server.available()) GTEST_SKIP() << "/usr/bin/python3 has no pyftpdlib";
        net::InternetConn conn;
        conn.open(false);
        const std::vector<char> data(100 * 1024, 'n');
        net::FtpPutRequest put(server.url("/data.bin"), "ann", "secret", data);
        put.setRenameIntoPlace(true);
        const std::string error = failureOf([&] { conn.ftpPut(put); });
        if (refuseRenames) {
            EXPECT_EQ(error.rfind("Can't open the remote file: ", 0), 0u) << error;
            // The refused rename must leave the earlier content whole, neither emptied nor partly
            // overwritten.
            EXPECT_EQ(testing_support::readFile(dir.file("data.bin")), "old bytes");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(testing_support::readFile(dir.file("data.bin")), std::string(data.begin(), data.end()));
        }
        // Nothing is left under the temporary name either way.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // One name in the folder means that the temporary file was renamed in the first pass and
        // removed in the second.
        EXPECT_EQ(names, std::vector<std::string>{"data.bin"}) << refuseRenames;
    }
}

TEST(FtpRenameIntoPlaceTest, AFolderCannotBeTheTarget) {
    net::InternetConn conn;
    conn.open(false);
    // Both paths end in a slash and so name no file. No server is started: the expected text is
    // the address error and not "Can't connect", so the check has to come before any connection to
    // port 1.
    for (const char* path : {"/dir/", "/"}) {
        net::FtpPutRequest put(std::string("ftp://127.0.0.1:1") + path, "ann", "secret", std::vector<char>{'x'});
        put.setRenameIntoPlace(true);
        const std::string error = failureOf([&] { conn.ftpPut(put); });
        EXPECT_EQ(error, "Invalid FTP address.") << path;
    }
}
