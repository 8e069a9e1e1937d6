// One program per profile: a later one hands its URL over or brings the
// first forward; bad requests, bad URLs, other users and a killed program's
// leftovers are refused or taken over, never acted on.

#include "appTestSupport.h"
#include "pellard/app/singleInstance.h"

#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <future>

namespace {

using Request = SingleInstance::Request;

// Members are initialised from top to bottom, so dir has to stay ahead of lock and socket, whose
// paths are made from it. The instance that first() returns keeps a callback holding this Pair's
// address, so declare the Pair before the instance, as the tests do, and it is destroyed after it.
struct Pair {
    testing_support::TempDir dir;
    std::string lock = dir.file("Rivno.instance");
    std::string socket = dir.file("instance.sock");
    std::vector<Request> received;
    bool accept = true;

    std::unique_ptr<SingleInstance> first() {
        auto instance = std::make_unique<SingleInstance>(lock, socket);
        EXPECT_EQ(instance->check(""), SingleInstance::Check::First);
        // The callback reads accept when a request arrives, not when it is registered, so a test
        // can change the answer while the same instance goes on listening.
        EXPECT_TRUE(instance->listen([this](const Request& r) {
            received.push_back(r);
            return accept;
        }));
        return instance;
    }
    // A later program's check, on a thread of its own while this one
    // serves the first program's socket.
    SingleInstance::Check later(const std::string& url) {
        auto result = std::async(std::launch::async, [this, url] {
            SingleInstance second(lock, socket);
            return second.check(url, 20000);
        });
        // qWaitFor runs the event loop between polls, and that is what lets the first program
        // accept and answer. Going straight to result.get() would block the very thread the check
        // is waiting for. The zero-second wait_for only asks whether the result is ready.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        // After a timeout the expectation has failed, but get() still waits for the thread, so the
        // thread cannot outlive the Pair it captured.
        return result.get();
    }
    // Raw bytes to the first program's socket; its answer byte, or 0.
    char raw(const std::string& bytes) {
        auto result = std::async(std::launch::async, [this, bytes] {
            QLocalSocket s;
            s.connectToServer(QString::fromStdString(socket));
            if (!s.waitForConnected(20000)) return char(0);
            s.write(bytes.data(), static_cast<qint64>(bytes.size()));
            s.waitForBytesWritten(20000);
            char answer = 0;
            // No connection, no answer in time and a close without a byte come back as 0. That
            // differs from the 'R' of a refusal, so a first program that hangs or dies fails the
            // test instead of passing as one that refused.
            if (!s.waitForReadyRead(20000) || s.read(&answer, 1) != 1) return char(0);
            return answer;
        });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        return result.get();
    }
};

TEST(SingleInstance, ALaterProgramHandsItsUrlOverOrBringsTheFirstForward) {
    Pair pair;
    auto first = pair.first();
    EXPECT_EQ(pair.later("feed://example.org/rss"), SingleInstance::Check::HandedOver);
    EXPECT_EQ(pair.later(""), SingleInstance::Check::HandedOver);
    // An ASSERT, because the lines below index into received and would read past its end if a
    // request were missing.
    ASSERT_EQ(pair.received.size(), 2u);
    EXPECT_EQ(pair.received[0].command, SingleInstance::Command::OpenUrl);
    EXPECT_EQ(pair.received[0].url, "feed://example.org/rss");
    EXPECT_EQ(pair.received[1].command, SingleInstance::Command::BringForward);
    EXPECT_EQ(pair.received[1].url, "");
    // A first program that turns the request down is told so.
    pair.accept = false;
    EXPECT_EQ(pair.later("http://a/"), SingleInstance::Check::Refused);
    // The socket and its folder are the user's alone.
    struct stat info {};
    ASSERT_EQ(::stat(pair.socket.c_str(), &info), 0);
    // 077 keeps the group and other bits only: mode 0600 gives 0, while 0644 would give 044 and
    // fail.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(SingleInstance, UrlsThatCannotBeHandedOver) {
    struct Case {
        std::string url;
        bool ok;
    };
    // The limit counts bytes and is inclusive: kMaxUrlBytes passes, one more fails. C3 A4 is a
    // complete UTF-8 character, C3 alone is cut short, and FF cannot occur in UTF-8. The last case
    // gives its length, 9 + 1 + 1 = 11, because a string built from a plain literal would end at
    // the zero byte.
    const Case cases[] = {
        {"feed://example.org/rss", true},
        {"https://example.org/\xC3\xA4", true},
        {std::string(SingleInstance::kMaxUrlBytes, 'a'), true},
        {std::string(SingleInstance::kMaxUrlBytes + 1, 'a'), false},
        {"http://a/\xC3", false},
        {"http://a/\xFF\xFE", false},
        {std::string("http://a/\0b", 11), false},
    };
    for (const Case& c : cases) EXPECT_EQ(SingleInstance::checkUrl(c.url).empty(), c.ok) << c.url.substr(0, 40);
}

// Whatever else reaches the socket is logged and refused; the first
// program acts on none of it and still serves the next request.
TEST(SingleInstance, GarbageOnTheSocketIsRefused) {
    Pair pair;
    testing_support::LogCapture log;
    auto first = pair.first();
    // encode() does not enforce the limit, so it can build an oversized request. Only its first 9
    // bytes are sent below, which shows that the refusal comes before the URL itself has arrived.
    const std::string tooLong =
        SingleInstance::encode(SingleInstance::Command::OpenUrl, std::string(SingleInstance::kMaxUrlBytes + 1, 'a'));
    std::string unknown = SingleInstance::encode(SingleInstance::Command::OpenUrl, "http://a/");
    // Overwrites the command byte and leaves the rest well formed, so the command alone can cause
    // the refusal; the log is expected to name it as "unknown command 9".
    unknown[4] = 9;
    const std::string cases[] = {
        std::string("GET / HTTP/1.0\r\n\r\n"),
        unknown,
        tooLong.substr(0, 9),
        SingleInstance::encode(SingleInstance::Command::OpenUrl, "http://a/\xC3"),
        SingleInstance::encode(SingleInstance::Command::OpenUrl, ""),
        SingleInstance::encode(SingleInstance::Command::OpenUrl, std::string("a\0b", 3)),
    };
    for (const std::string& bytes : cases) EXPECT_EQ(pair.raw(bytes), 'R') << bytes.substr(0, 20);
    EXPECT_TRUE(pair.received.empty());
    const std::string said = log.text();
    for (const char* line : {"not a request of this program", "unknown command 9", "the URL is too long",
                             "The URL is not UTF-8 text.", "an empty URL", "The URL holds a zero byte."})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(pair.later("http://ok/"), SingleInstance::Check::HandedOver);
    ASSERT_EQ(pair.received.size(), 1u);
}

// A killed program leaves its lock file (its lock ends with it) and its
// socket file: the next program takes both over.
TEST(SingleInstance, AKilledProgramsLeftoversAreTakenOver) {
    Pair pair;
    const pid_t child = ::fork();
    if (child == 0) {
        // The child makes its leftovers with the lock class and plain socket calls, then kills
        // itself with SIGKILL, so that no destructor or exit handler gets to remove them. If the
        // lock fails it exits with 2, and the WIFSIGNALED check in the parent stops the test.
        platform::InstanceLock lock;
        if (lock.acquire(pair.lock) != platform::InstanceLock::Result::Acquired) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", pair.socket.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    struct stat info {};
    ASSERT_EQ(::stat(pair.socket.c_str(), &info), 0) << "the killed program's socket file is left";
    // first() itself expects Check::First, which covers the old lock file; isListening() then
    // shows that the old socket file did not block the new one.
    auto first = pair.first();
    EXPECT_TRUE(first->isListening());
    EXPECT_EQ(pair.later("feed://x/"), SingleInstance::Check::HandedOver);
}

// Another user can neither reach the socket's folder nor hand anything
// over.
TEST(SingleInstance, AnotherUserCannotConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    app_test::ScopedHome home;
    const std::string socket = SingleInstance::socketPathFor(home.path() + "/data/rivno/");
    ASSERT_FALSE(socket.empty());
    SingleInstance first(home.path() + "/Rivno.instance", socket);
    ASSERT_EQ(first.check(""), SingleInstance::Check::First);
    std::atomic<int> handled{0};
    ASSERT_TRUE(first.listen([&](const Request&) { return ++handled, true; }));
    struct stat folder {};
    ASSERT_EQ(::stat(socket.substr(0, socket.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        // Exit code 3 keeps a failed switch apart from 0, connection refused, and 1, connection
        // made.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(connected == 0 ? 1 : 0);
    }
    int status = 0;
    // Polls with WNOHANG instead of blocking, so the event loop keeps running and a connection
    // that did get through would be served and counted in handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user reached the socket";
    QTest::qWait(10);
    EXPECT_EQ(handled.load(), 0);
}

}  // namespace
