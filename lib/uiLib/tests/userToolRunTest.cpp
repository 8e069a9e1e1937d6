// Running user tools: a program from its argument vector (checked by a
// helper program that writes the arguments it got), the time-out of a
// checked program, the URL tools' modes and credentials, and the
// background request with its check rules against a loopback server.
#include "uiLib/userTool.h"

#include "config/store.h"
#include "misc/runtimeError.h"
#include "net/httpAuth.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace uiLib;
using testing_support::LoopbackHttpServer;

// Keeps the text of each message box instead of showing it. The lock allows a box to be recorded
// on one thread while another takes a snapshot.
struct RecordingSink : IMessageSink {
    int show(const MessageRequest& request) override {
        std::lock_guard lock(mutex);
        texts.push_back(request.text);
        return IDOK;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

// The page a tool runs on. Its title and selection are what the tests put into {%TITLE%} and
// {%SELTEXT%}.
struct FakeWindow : IUserToolWindow {
    bool hasHtmlView() const override { return true; }
    std::string location() const override { return url; }
    std::string documentTitle() const override { return title; }
    std::string selectionText() const override { return selection; }
    void runScript(const std::string&) override {}
    std::string url = "http://example.test/page";
    std::string title = "A page";
    std::string selection;
};

struct Opened {
    std::string how;  // "window" or "external"
    std::string url;
    std::string headers;
    std::string postData;
};

// Stands in for the program around the tools: it answers prompts from its fields and records what
// was opened. Both ways of opening add to the same list, so its size tells whether a run opened
// exactly one thing.
struct FakeHost : IUserToolHost {
    bool promptForSelection(const std::string&, std::string& text) override {
        text = answer;
        // An empty answer plays the user cancelling the prompt.
        return !answer.empty();
    }
    bool modifierHeld() override { return modifier; }
    bool openInBrowserWindow(const UrlUserTool&, const std::string& url, const std::string& headers,
                             const std::string& postData) override {
        opened.push_back({"window", url, headers, postData});
        return true;
    }
    void openInDefaultBrowser(const std::string& url) override { opened.push_back({"external", url, "", ""}); }
    bool askCredentials(const std::string& text, std::unique_ptr<net::HttpAuth>& auth) override {
        credentialTexts.push_back(text);
        // Without a user name the prompt counts as cancelled and auth is left as it was.
        if (credentialUser.empty()) return false;
        auth = std::make_unique<net::HttpBasicAuth>(credentialUser, "pw");
        return true;
    }
    void saveUserTools() override { ++saves; }
    bool runScriptInNewWindow(const JavaScriptUserTool&) override { return false; }
    void setClipboard(const std::string&, const std::string&) override {}
    std::string answer;
    bool modifier = false;
    std::vector<Opened> opened;
    std::vector<std::string> credentialTexts;
    std::string credentialUser;
    int saves = 0;
};

// Runs real tools against the recording sink and host. A program or background request finishes
// after runInWindow has returned, and its message box comes back through the message bus, so such
// tests wait with pumpUntil. Checks made inside the call itself can be read straight away.
class UserToolRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The boxes of background runs are dispatched by the GUI thread, so the shared bus has to
        // know that this is the thread which pumps.
        MessageBus::instance().attachGuiThread();
        setMessageSink(&sink);
        setUserToolHost(&host);
        ::setenv("RIVNO_ARGV_OUT", argvFile.c_str(), 1);
        ::unsetenv("RIVNO_ARGV_LINGER");
    }
    void TearDown() override {
        ::unsetenv("RIVNO_ARGV_OUT");
        ::unsetenv("RIVNO_ARGV_LINGER");
        // The sink and host are members of the fixture, so the global pointers are cleared before
        // the two are destroyed.
        setUserToolHost(nullptr);
        setMessageSink(nullptr);
    }
    // Runs the GUI thread's messages (the background runs' message boxes)
    // until the condition holds, for at most 30 seconds.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            // Returning false rather than looping on lets the caller's ASSERT_TRUE end the test.
            if (std::chrono::steady_clock::now() > end) return false;
            MessageBus::instance().waitForMessages(50);
            MessageBus::instance().dispatchPending();
        }
        return true;
    }
    // For the writer's files, being there also means being complete: the writer fills a temporary
    // file and then renames it.
    static bool exists(const std::string& path) { return std::ifstream(path).good(); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The records the writer left: its arguments, then "parent:<exe>".
    std::vector<std::string> writtenArgs(std::string* parent) {
        const std::string text = read(argvFile);
        std::vector<std::string> args;
        size_t at = 0;
        // Reading by length lets an argument hold colons and line ends. For "3:one\n" the colon is
        // at 1, the three bytes start at 2, and the next record starts at 1 + 1 + 3 + 1 = 6.
        while (at < text.size()) {
            // An argument record starts with a digit, so this prefix cannot be mistaken for one.
            // It is 7 characters long, hence the offsets.
            if (text.compare(at, 7, "parent:") == 0) {
                if (parent) *parent = text.substr(at + 7, text.find('\n', at) - at - 7);
                break;
            }
            const size_t colon = text.find(':', at);
            const size_t length = std::stoul(text.substr(at, colon - at));
            args.push_back(text.substr(colon + 1, length));
            at = colon + 1 + length + 1;
        }
        return args;
    }
    static std::string writer() { return RIVNO_ARGV_WRITER; }

    testing_support::TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::string argvFile = dir.path() + "/argv.txt";
    RecordingSink sink;
    FakeHost host;
};

TEST_F(UserToolRunTest, AProgramGetsEachValueAsOneArgumentWithoutAShell) {
    FakeWindow window;
    // Spaces, a semicolon and a command substitution: a shell would split or run this, while an
    // argument vector has to carry it unchanged.
    window.selection = "a; rm -rf ~ $(id)";
    window.title = "Title with \"quotes\" and 'more' `id`";
    ExeUserTool tool("Notify", "");
    // Quotes in the template group words into one argument, and a placeholder's value stays inside
    // the argument it stands in, even with spaces in it.
    tool.setTemplate("\"" + writer() + "\" {%SELTEXT%} --title={%TITLE%} \"two words\"");
    tool.runInWindow(&window);
    ASSERT_TRUE(pumpUntil([&] { return exists(argvFile); }));
    std::string parent;
    const std::vector<std::string> args = writtenArgs(&parent);
    // The first entry is the program's own path, as in any argument vector. The double quotes of
    // the title arrive as %22, while single quotes and backticks are kept.
    const std::vector<std::string> expected = {writer(), "a; rm -rf ~ $(id)",
                                               "--title=Title with %22quotes%22 and 'more' `id`", "two words"};
    EXPECT_EQ(args, expected);
    // Started by this test program itself, not by a shell (only the file's
    // name tells: the checkout's folders may hold any letters).
    EXPECT_EQ(std::filesystem::path(parent).filename().string(), "test_uiLib") << parent;
}

TEST_F(UserToolRunTest, BadValuesNeverReachAProgram) {
    FakeWindow window;
    ExeUserTool tool("Notify", "");
    tool.setTemplate("\"" + writer() + "\" {%SELTEXT%}");
    // The first case builds its string with an explicit length, because a plain literal would end
    // at the NUL byte. In the second an empty selection leads to the prompt, and the empty answer
    // cancels it.
    struct Case {
        std::string selection;
        std::string answer;
        std::string message;
    } cases[] = {
        {std::string("a\0b", 3), "", "NUL"}, {"", "", ""},  // the prompt cancelled: nothing to show
    };
    for (const Case& c : cases) {
        window.selection = c.selection;
        host.answer = c.answer;
        try {
            tool.runInWindow(&window);
            ADD_FAILURE() << "the tool ran";
        } catch (const RuntimeError& e) {
            // A cancelled prompt throws too, but with an empty text, which tells it apart from an
            // error worth showing.
            if (c.message.empty())
                EXPECT_STREQ(e.what(), "");
            else
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // An empty command line is refused too.
    tool.setTemplate("   ");
    EXPECT_THROW(tool.runInWindow(&window), RuntimeError);
    // The refusals come before any start, so nothing can have run.
    EXPECT_FALSE(exists(argvFile));
}

TEST_F(UserToolRunTest, ACheckedProgramsOutputIsMatched) {
    ExeUserTool tool("Counter", "");
    tool.setTemplate("\"" + writer() + "\" one two");
    // The pattern is matched against the exit code line, an empty line and then the program's
    // output. Its groups fill {%1%} and {%2%}: the writer returns 0 and counts two arguments after
    // its own name.
    tool.setCheckResults({{"EXIT CODE: (\\d+)\\n\\nwriter ran with (\\d+) arguments", "rc={%1%} args={%2%}"}});
    tool.runInWindow(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !sink.snapshot().empty(); }));
    EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"rc=0 args=2"});
}

TEST_F(UserToolRunTest, TheTimeOutEndsTheProgramAndWhatItStarted) {
    // The time-out as the user's configuration stores it.
    config::MemoryStore store;
    {
        // The inner block ends the locked section before the tool is read back from the store.
        config::WriteLockedStoreSection section(store, "User Tool 1");
        section->setVal("Type", "1");
        section->setVal("Name", "Slow");
        section->setVal("CommandTemplate", "\"" + writer() + "\"");
        section->setVal("Timeout", "1");
        // The message of this rule must not turn up: when the time runs out, the time-out text is
        // the only thing reported.
        section->setVal("CheckResults-1", "\nnever shown");
    }
    std::unique_ptr<UserTool> tool = readUserToolsSection(store, "User Tool 1");
    ASSERT_TRUE(tool);
    ::setenv("RIVNO_ARGV_LINGER", "1", 1);
    tool->runInWindow(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !sink.snapshot().empty(); }));
    EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"The user tool timed out."});
    // In its lingering mode the writer starts a child, leaves both process ids here and then never
    // ends by itself, so both processes can go away only by being ended.
    const std::string pids = read(argvFile + ".pids");
    ASSERT_FALSE(pids.empty());
    std::istringstream in(pids);
    pid_t program = 0, child = 0;
    in >> program >> child;
    ASSERT_GT(program, 0);
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. Checking for ESRCH keeps
    // a refusal for lack of permission from counting as gone.
    auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    // A killed process still answers until it has been reaped, so the check is repeated instead of
    // made once.
    EXPECT_TRUE(pumpUntil([&] { return gone(program) && gone(child); }));
}

TEST_F(UserToolRunTest, UrlToolModesFollowTheSettingAndTheModifierKeys) {
    // Settings that name no mode, 0 and 99 here, act like opening in the program. A held modifier
    // key swaps the program's window with the external browser. With post data, a run that would
    // go to the external browser opens in the window instead and shows a message.
    struct Case {
        int uiControl;
        bool modifier;
        std::string postData;
        std::string opened;  // "window", "external" or "" (background)
        bool postMessage;
    } cases[] = {
        {kUiOpenInProgram, false, "", "window", false},
        {0, false, "", "window", false},
        {99, false, "", "window", false},
        {kUiOpenInProgram, true, "", "external", false},
        {kUiOpenExternal, false, "", "external", false},
        {kUiOpenExternal, true, "", "window", false},
        {kUiOpenExternal, false, "a=1", "window", true},
        {kUiOpenInProgram, true, "a=1", "window", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.uiControl) + (c.modifier ? " with modifier" : ""));
        // The host and sink serve all cases, so what the previous case left is removed first.
        host.opened.clear();
        sink.texts.clear();
        host.modifier = c.modifier;
        UrlUserTool tool("Search", "");
        tool.setUiControl(c.uiControl);
        tool.setTemplate("https://search.test/?q={%TITLE%}");
        tool.setPostDataTemplate(c.postData);
        FakeWindow window;
        window.title = "a b&c";
        tool.runInWindow(&window);
        ASSERT_EQ(host.opened.size(), 1u);
        EXPECT_EQ(host.opened[0].how, c.opened);
        // The ampersand of the title is escaped so that it cannot start a new query parameter; the
        // space is handed on as it is.
        EXPECT_EQ(host.opened[0].url, "https://search.test/?q=a b%26c");
        EXPECT_EQ(host.opened[0].postData, c.postData);
        EXPECT_EQ(sink.texts.size(), c.postMessage ? 1u : 0u);
        if (c.postMessage) {
            EXPECT_EQ(sink.texts[0], "Tools that send an HTTP POST request cannot be opened in an external browser.");
        }
    }
}

TEST_F(UserToolRunTest, MissingCredentialsAreAskedForAndKept) {
    UrlUserTool tool("Private", "");
    tool.setTemplate("https://private.test/");
    tool.setRequiresHttpAuth(true);
    // This flag adds the Content-Type line to the headers below even though the tool has no post
    // data.
    tool.setFlags(kFlagFormEncodePostData);
    // Cancelled: nothing opens, nothing is shown.
    tool.runInWindow(nullptr);
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(host.credentialTexts, std::vector<std::string>{"Please enter your login details for Private"});
    EXPECT_TRUE(sink.texts.empty());
    // Entered: kept in the tool, the list saved, the header sent.
    host.credentialUser = "ann";
    tool.runInWindow(nullptr);
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.saves, 1);
    // The credentials entered at the prompt are now held by the tool itself, which is why the next
    // run need not ask.
    auto* basic = dynamic_cast<const net::HttpBasicAuth*>(tool.getAuth());
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->userName(), "ann");
    // Headers are handed over as one string, each line closed by a line end.
    EXPECT_EQ(host.opened[0].headers,
              "Authorization: Basic YW5uOnB3\nContent-Type: application/x-www-form-urlencoded\n");
    // A stored user name: no prompt.
    tool.runInWindow(nullptr);
    // Two prompts for three runs: the cancelled one and the answered one.
    EXPECT_EQ(host.credentialTexts.size(), 2u);
}

TEST_F(UserToolRunTest, ABackgroundRequestIsCheckedAgainstItsRules) {
    // The reply is the same whatever is asked; what the tool sent is checked afterwards from the
    // requests the server kept.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "<p>saved item 42</p>", {{"ETag", "\"fine\""}});
    });
    UrlUserTool tool("Save", "");
    tool.setUiControl(kUiBackground);
    tool.setTemplate(server.url("/save?title={%TITLE%}"));
    // Form encoding turns the space into + and the percent sign into %25, but leaves = and &,
    // which separate the fields, as they are.
    tool.setPostDataTemplate("note=a b%c&x=1");
    tool.setFlags(kFlagFormEncodePostData);
    tool.setAuth(std::make_unique<net::HttpBasicAuth>("ann", "pw"));
    // Rules are tried in turn: the first does not match, so the second decides. It reads the
    // status line, skips other header lines to reach ETag, then passes the empty line into the
    // body, which gives "fine" and 42.
    tool.setCheckResults(
        {{"nomatch", "no"},
         {"HTTP RESPONSE: 200 OK\\n(?:.*\\n)*HTTP HEADER: ETag = \"(\\w+)\"\\n\\n.*item (\\d+)", "{%1%}: item {%2%}"}});
    FakeWindow window;
    window.title = "t?1";
    tool.runInWindow(&window);
    ASSERT_TRUE(pumpUntil([&] { return !sink.snapshot().empty(); }));
    EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"fine: item 42"});
    ASSERT_EQ(server.requestCount(), 1u);
    const LoopbackHttpServer::Request request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    // The question mark of the title becomes %3F, so it stays part of the value.
    EXPECT_EQ(request.target, "/save?title=t%3F1");
    EXPECT_EQ(request.body, "note=a+b%25c&x=1");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Authorization"), "Basic YW5uOnB3");
    // A background request goes out directly and never asks the host to open anything.
    EXPECT_TRUE(host.opened.empty());

    // Without rules the request goes out and nothing is shown.
    sink.texts.clear();
    tool.setCheckResults({});
    // Without post data the same tool sends a GET instead of a POST.
    tool.setPostDataTemplate("");
    tool.runInWindow(&window);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 2; }));
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_TRUE(sink.snapshot().empty());
}

TEST_F(UserToolRunTest, TheApiTokenGoesOnlyToTheLocalServer) {
    // Adds a local server address and a token to the recording host. It is a local object, so the
    // fixture's host is put back at the end of the test.
    struct TokenHost : FakeHost {
        std::string appServerUrl() override { return "http://127.0.0.1:8900"; }
        std::string apiToken() override { return "s3cr3ttoken"; }
    } tokenHost;
    setUserToolHost(&tokenHost);
    // The token is allowed when the URL leads to the local server, with or without a path. Port
    // 89001 begins with the same characters as 8900 but is another server, so comparing the start
    // of the text would not be enough. A token in the post data counts like one in the URL, and a
    // tool that uses no token may go anywhere.
    struct Case {
        std::string url;
        std::string post;
        bool allowed;
    } cases[] = {
        {"{%APP-SERVER-URL%}/api/items?token={%API-TOKEN%}", "", true},
        {"http://127.0.0.1:8900?token={%API-TOKEN%}", "", true},
        {"https://elsewhere.test/?t={%API-TOKEN%}", "", false},
        {"http://127.0.0.1:89001/?t={%API-TOKEN%}", "", false},
        {"https://elsewhere.test/", "token={%API-TOKEN%}", false},
        {"https://elsewhere.test/", "no token", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.post);
        tokenHost.opened.clear();
        UrlUserTool tool("Api", "");
        tool.setTemplate(c.url);
        tool.setPostDataTemplate(c.post);
        if (c.allowed) {
            tool.runInWindow(nullptr);
            EXPECT_EQ(tokenHost.opened.size(), 1u);
        } else {
            try {
                tool.runInWindow(nullptr);
                ADD_FAILURE() << "ran";
            } catch (const RuntimeError& e) {
                // The error has to say that the API token was the reason without repeating its
                // value, since the text may be shown to the user.
                EXPECT_EQ(std::string(e.what()).find("s3cr3ttoken"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("API token"), std::string::npos) << e.what();
            }
            // The refusal comes before the host is asked to open anything.
            EXPECT_TRUE(tokenHost.opened.empty());
        }
    }
    // A script gets it only in a page of the local interface.
    struct ScriptWindow : FakeWindow {
        void runScript(const std::string& script) override { scripts.push_back(script); }
        std::vector<std::string> scripts;
    } window;
    JavaScriptUserTool script("Script", "");
    script.setTemplate("javascript:call('{%API-TOKEN%}')");
    window.url = "http://127.0.0.1:8900/channels/get?id=1";
    script.runInWindow(&window);
    // The javascript: prefix is taken off, and the window receives only the script itself.
    EXPECT_EQ(window.scripts, std::vector<std::string>{"call('s3cr3ttoken')"});
    window.url = "https://elsewhere.test/";
    EXPECT_THROW(script.runInWindow(&window), RuntimeError);
    // Still the one script from the local page: the second run threw before it reached the window.
    EXPECT_EQ(window.scripts.size(), 1u);
    setUserToolHost(&host);
}

TEST_F(UserToolRunTest, AnItemToolNeedsAnItem) {
    ItemMetadataUserTool tool("Copy", "");
    tool.runInWindow(nullptr);
    // Unlike the refusals above, this one is shown as a message box and not thrown. It appears
    // during the call, so no pumping is needed.
    EXPECT_EQ(sink.texts, std::vector<std::string>{"This user tool must be run on a feed item."});
}

}  // namespace
