// The quib program run as its users run it: against pages served on
// 127.0.0.1, its archive read back by Python's own MIME parser.

#include "platform/childProcess.h"
#include "platform/clock.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::TempDir;

// The outcome of one finished child process. exitCode stays at -2 unless the child exited by
// itself, a value that neither a success (0) nor a refusal (255) of quib can equal.
struct Result {
    int exitCode = -2;
    std::string out, err;
};

// Runs a program to its end and gathers both output streams through sinks that write into the
// result. Any outcome of collect other than Exited, such as a passed deadline, kills the process
// group and leaves exitCode at -2, so the caller's check of the code fails instead of the test
// hanging.
Result run(const std::vector<std::string>& argv) {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = argv;
    options.captureStdout = options.captureStderr = true;
    child.spawn(options);
    Result result;
    platform::StringCaptureSink out(result.out), err(result.err);
    // The product, 120000000000 nanoseconds, does not fit a 32-bit int, so the first factor is
    // widened before the multiplication.
    const int64_t deadline = platform::monotonicNanos() + int64_t(120) * 1000000000;
    if (child.collect(&out, &err, nullptr, deadline, 64u << 20) == platform::ChildProcess::Outcome::Exited)
        result.exitCode = child.exitCode();
    else
        child.killGroup(0);
    return result;
}

// The temporary folder of the program is the test's own, so that a test
// can see every file the program leaves there.
class QuibTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so tmp_ already has its path here. The old
    // value is copied because setenv may invalidate the pointer that getenv returned.
    QuibTest() {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) savedTmpdir_ = old;
        hadTmpdir_ = old != nullptr;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    // Restores the variable while tmp_ still exists, since members are destroyed only after this
    // body. An unset TMPDIR is unset again, not left as an empty string.
    ~QuibTest() override {
        if (hadTmpdir_)
            ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Takes the arguments without the program's name; quib itself wants exactly two, the URL and
    // the flags.
    Result quib(const std::vector<std::string>& args) {
        std::vector<std::string> argv{QUIB_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    // Counts the direct entries of tmp_. The reader script lives in scripts_, so it never adds to
    // this number.
    size_t filesLeft() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp_.path())) ++n;
        return n;
    }

    // The root's content type, then one line per part: its content type and
    // Content-Location.
    std::string readBack(const std::string& archive) {
        // For a multipart message get_payload gives a list of parts. For any other it gives text,
        // whose characters have no get_content_type, so the script fails and the exit code below
        // shows it.
        const std::string script = scripts_.write(
            "read.py",
            "import email, sys\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
            "print(m.get_content_type())\n"
            "for p in m.get_payload():\n"
            "    print(p.get_content_type(), p['Content-Location'])\n");
        const Result python = run({"python3", script, archive});
        // The fatal ASSERT macros need a function returning void, so this one only records the
        // failure and goes on.
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return python.out;
    }

    TempDir tmp_, scripts_;

private:
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

// A page with one style sheet and one image, both named by relative links. Any other target gets
// the 404 that the refusal test relies on.
LoopbackHttpServer::Script servePage(const LoopbackHttpServer::Request& request) {
    if (request.target == "/page.html")
        return LoopbackHttpServer::reply(
            200, "OK",
            "<html><head><link rel=\"stylesheet\" href=\"site.css\"></head>"
            "<body><p>Hello</p><img src=\"logo.png\"></body></html>",
            {{"Content-Type", "text/html"}});
    if (request.target == "/site.css")
        return LoopbackHttpServer::reply(200, "OK", "p { color: red }", {{"Content-Type", "text/css"}});
    if (request.target == "/logo.png")
        return LoopbackHttpServer::reply(200, "OK", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
                                         {{"Content-Type", "image/png"}});
    return LoopbackHttpServer::reply(404, "Not Found", "");
}

TEST_F(QuibTest, SavesThePageWithThePartsTheFlagsKeep) {
    LoopbackHttpServer server(servePage);
    const std::string page = server.url("/page.html");
    const std::string html = "text/html " + page + "\n";
    const std::string css = "text/css " + server.url("/site.css") + "\n";
    const std::string png = "image/png " + server.url("/logo.png") + "\n";
    // The flags add up: 31 is 1 + 2 + 4 + 8 + 16, which leaves the page alone. The expected parts
    // stand in archive order, the page first.
    struct Case {
        const char* flags;
        std::string parts;
    } cases[] = {
        {"0", html + css + png},
        {"1", html + css},   // no images
        {"16", html + png},  // no style sheets
        {"31", html},
        {"abc", html + css + png},  // not a number: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const Result result = quib({page, c.flags});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_FALSE(result.out.empty());
        ASSERT_EQ(result.out.back(), '\n');
        // Drops the newline that quib prints after the name; the assertions above make sure there
        // is one to drop.
        const std::string file = result.out.substr(0, result.out.size() - 1);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(tmp_.path()));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readBack(file), "multipart/related\n" + c.parts);
        std::filesystem::remove(file);
    }
}

TEST_F(QuibTest, RefusalsWriteOneLineToStandardErrorAndNoFile) {
    LoopbackHttpServer server(servePage);
    struct Case {
        std::vector<std::string> args;
        std::string err;  // empty: any one line
    } cases[] = {
        {{server.url("/page.html")}, "Invalid arguments.\n"},
        {{server.url("/page.html"), "0", "extra"}, "Invalid arguments.\n"},
        {{}, "Invalid arguments.\n"},
        {{"file:///etc/passwd", "0"}, ""},
        {{"ftp://127.0.0.1/page.html", "0"}, ""},
        {{server.url("/missing.html"), "0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        const Result result = quib(c.args);
        // main returns -1, of which the exit status keeps the low eight bits: 255.
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // All cases share one folder, so a file left by an earlier case would fail the later ones
        // too.
        EXPECT_EQ(filesLeft(), 0u);
    }
    // The file was never asked for.
    for (const LoopbackHttpServer::Request& request : server.requests())
        EXPECT_NE(request.target, "/etc/passwd");
}

TEST_F(QuibTest, APageWithHundredsOfImagesKeepsToTheArchiveLimit) {
    std::string body = "<html><body>";
    for (int i = 0; i < 450; ++i) body += "<img src=\"i" + std::to_string(i) + ".png\">";
    body += "</body></html>";
    // The handler holds body by reference, so body is declared before the server and outlives it.
    LoopbackHttpServer server([&body](const LoopbackHttpServer::Request& request) {
        if (request.target == "/many.html")
            return LoopbackHttpServer::reply(200, "OK", body, {{"Content-Type", "text/html"}});
        return LoopbackHttpServer::reply(200, "OK", "png", {{"Content-Type", "image/png"}});
    });
    const Result result = quib({server.url("/many.html"), "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string parts = readBack(result.out.substr(0, result.out.size() - 1));
    // One line for the root type, one for the page and one per image kept: 450 are offered, so a
    // full archive gives 202 lines.
    const auto lines = std::count(parts.begin(), parts.end(), '\n');
    // The root line, the page and at most 200 resources, and no more
    // requests than that.
    EXPECT_GT(lines, 2);
    EXPECT_LE(lines, 2 + 200);
    EXPECT_LE(server.requestCount(), 1u + 200u);
}

}  // namespace
