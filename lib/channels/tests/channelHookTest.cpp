#include "archive/item.h"
#include "archive/metadataNode.h"
#include "channelObjectsTestSupport.h"
#include "channelUpdateTestSupport.h"
#include "channels/channelEvents.h"
#include "channels/channelHook.h"
#include "channels/exception.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace channels;
using channels_test::TestProfile;

namespace {

// A private copy of a test library (the build tree's umask is not ours to
// trust), under a folder name with a blank.
std::string copyLibrary(const testing_support::TempDir& dir, const std::string& variant, mode_t mode = 0755) {
    const std::string from = std::string(RIVNO_TEST_CHANNEL_HOOK_DIR) + "/testChannelHook_" + variant + ".so";
    std::filesystem::create_directories(dir.path() + "/hook libs");
    const std::string to = dir.path() + "/hook libs/" + variant + ".so";
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), mode);
    return to;
}

std::unique_ptr<config::IniFileStore> storeOf(const std::string& text) {
    auto store = std::make_unique<config::IniFileStore>();
    std::istringstream in(text);
    store->load(in);
    return store;
}

Channel* addChannel(TestProfile& profile, const std::string& name, const std::string& extra) {
    const std::string path =
        profile.writeChannel(name + ".channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed\n" + extra);
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    Channel* channel = profile.manager->createChannel(std::move(store), nullptr, nullptr);
    profile.manager->addChannel(channel, true);
    return channel;
}

// Temporary files that hold the text (other test programs share the folder).
size_t tempFilesHolding(const std::string& text) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tools::temporaryFolder().str()))
        if (entry.is_regular_file() && testing_support::readFile(entry.path().string()).find(text) != std::string::npos)
            ++count;
    return count;
}

// Gone, or a zombie until whoever adopted it reaps it; the kill lands a
// moment after the call that ordered it.
bool endsSoon(pid_t pid) {
    return channels_test::waitUntil(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
        },
        60);
}

// A crash handler of the program's kind: it leaves a mark where it ran.
char crashMark[4096];
void markCrash(int signal) {
    const int fd = ::open(crashMark, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// An exit handler of the program's kind: it leaves a mark when it runs in
// another process than the test's.
pid_t testProcess = 0;
char exitMark[4096];
void markExitInChild() {
    if (::getpid() == testProcess) return;
    const int fd = ::open(exitMark, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
}

struct InterpreterGuard {
    ScriptInterpreterMap saved = getScriptInterpreters();
    ~InterpreterGuard() { setScriptInterpreters(saved); }
};

}  // namespace

TEST(ChannelHookLibrary, ReceivesTheChannelsEventsAndCommands) {
    TestProfile profile;
    const std::string library = copyLibrary(profile.dir, "good");
    const std::string hookFile =
        profile.dir.write("hooks/lib.hook", "[Config]\nScriptFilename=" + library +
                                                "\n[Events]\nbeginchannelupdate=1\nChannelWarning=0\n"
                                                "[ChannelHookCommandDefinition-1]\nName=ok\n");
    Channel* channel = addChannel(profile, "one",
                                  "[Channel Hooks]\nChannelHook1=" + hookFile +
                                      "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n[ChannelHookSettings-1]\nKept=yes\n");
    const ChannelHookList& hooks = channel->getSettings().getHookList();
    ASSERT_EQ(1u, hooks.size());
    ChannelHook& hook = *hooks[0];
    EXPECT_EQ("lib.hook", hook.getDisplayName(false));

    // The first call starts the process the library's calls run in; it
    // keeps no copy of a pipe that another thread has open meanwhile, so
    // the pipe's reader still sees its end.
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    channel->onEvent(BeginChannelUpdateEvent(std::time(nullptr), channel, 0));
    ::close(pipeEnds[1]);
    pollfd readEnd{pipeEnds[0], POLLIN, 0};
    EXPECT_EQ(1, ::poll(&readEnd, 1, 0));
    EXPECT_NE(0, readEnd.revents & POLLHUP);
    ::close(pipeEnds[0]);
    channel->onEvent(ChannelWarningEvent(std::time(nullptr), channel, "careful", ""));
    const std::string log = hook.getLogText();
    // What the library opened while loading is still open for its calls.
    EXPECT_NE(std::string::npos, log.find("OwnFile=open")) << log;
    EXPECT_NE(std::string::npos, log.find("Raising the channel event: BeginChannelUpdate")) << log;
    EXPECT_EQ(std::string::npos, log.find("ChannelWarning")) << log;
    for (const std::string& line : std::vector<std::string>{
             "Command=ProcessEvent", "EventName=BeginChannelUpdate", "ChannelHookConfigFilename=" + hookFile,
             "SettingsSectionName=Settings", "hChannelHookCookie=" + std::to_string(hook.getCookie()),
             "ChannelConfigFile=" + channel->getChannelFilename().str()})
        EXPECT_NE(std::string::npos, log.find(line)) << line;

    bool wroteErrors = true;
    hook.executeCommand(channel, "ok", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
    // The library keeps its state from one call to the next.
    EXPECT_NE(std::string::npos, hook.getLogText().find("Calls=2")) << hook.getLogText();
    hook.executeCommand(channel, "fail", &wroteErrors);
    EXPECT_TRUE(wroteErrors);
    EXPECT_NE(std::string::npos, hook.getLogText().find("The channel hook command invocation failed."));

    // The settings the hook keeps go back into the channel file.
    channel->save(true);
    EXPECT_EQ("yes", channel->getStore()->getString("ChannelHookSettings-1", "Kept", ""));
    EXPECT_FALSE(channel->getStore()->getString("ChannelHookConfig-1", "_InstanceId", "").empty());
}

// A library's requests to the program (update the channel, open an item)
// come back from the call host while its call runs and reach the sink as
// the library gave them; the program checks the cookies itself.
TEST(ChannelHookLibrary, ItsRequestsToTheProgramReachTheSink) {
    TestProfile profile;
    const std::string library = copyLibrary(profile.dir, "good");
    const std::string hookFile = profile.dir.write("hooks/lib.hook", "[Config]\nScriptFilename=" + library + "\n");
    Channel* channel = addChannel(profile, "one", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    std::vector<std::pair<int32_t, std::vector<int64_t>>> requests;
    std::mutex mutex;
    setHookHostRequestSink([&](int32_t message, const std::vector<int64_t>& args) {
        std::lock_guard<std::mutex> guard(mutex);
        requests.emplace_back(message, args);
    });
    bool wroteErrors = true;
    channel->getSettings().getHookList()[0]->executeCommand(channel, "askHost", &wroteErrors);
    setHookHostRequestSink(nullptr);
    EXPECT_FALSE(wroteErrors);
    const int64_t cookie = static_cast<int64_t>(reinterpret_cast<uintptr_t>(channel));
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0x8066, requests[0].first);
    EXPECT_EQ(std::vector<int64_t>{cookie}, requests[0].second);
    EXPECT_EQ(0x8067, requests[1].first);
    EXPECT_EQ((std::vector<int64_t>{cookie + 8, 7}), requests[1].second);
}

// A library's request made after its call has ended (a user's click in a
// window of its own) reaches the sink without waiting for another call.
TEST(ChannelHookLibrary, ARequestBetweenCallsReachesTheSinkAtOnce) {
    TestProfile profile;
    const std::string library = copyLibrary(profile.dir, "good");
    const std::string hookFile = profile.dir.write("hooks/lib.hook", "[Config]\nScriptFilename=" + library + "\n");
    Channel* channel = addChannel(profile, "one", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    std::vector<std::pair<int32_t, std::vector<int64_t>>> requests;
    std::mutex mutex;
    std::condition_variable came;
    setHookHostRequestSink([&](int32_t message, const std::vector<int64_t>& args) {
        std::lock_guard<std::mutex> guard(mutex);
        requests.emplace_back(message, args);
        came.notify_all();
    });
    bool wroteErrors = true;
    channel->getSettings().getHookList()[0]->executeCommand(channel, "askHostLater", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(came.wait_for(lock, std::chrono::seconds(30), [&] { return !requests.empty(); }));
    }
    setHookHostRequestSink(nullptr);
    const int64_t cookie = static_cast<int64_t>(reinterpret_cast<uintptr_t>(channel));
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(0x8066, requests[0].first);
        EXPECT_EQ(std::vector<int64_t>{cookie}, requests[0].second);
    }
    // The library answers its next call as before.
    channel->getSettings().getHookList()[0]->executeCommand(channel, "askHost", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
}

// The library runs in the call host, started afresh: not a copy of this
// program, in a group of its own, with only its socket and its library
// file beyond the standard descriptors (also when this program has one
// open that would pass an exec) and only the environment it needs.
TEST(ChannelHookLibrary, ItRunsInTheCallHostWithNothingOfTheProgram) {
    TestProfile profile;
    const std::string hookFile =
        profile.dir.write("hooks/process.hook", "[Config]\nScriptFilename=" + copyLibrary(profile.dir, "good") + "\n");
    Channel* channel = addChannel(
        profile, "five", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];
    ASSERT_NE(nullptr, std::getenv("RIVNO_SOURCE_DIR"));  // the test environment's own
    const int inherited = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(inherited, 0);
    bool wroteErrors = true;
    hook.executeCommand(channel, "process", &wroteErrors);
    ::close(inherited);
    EXPECT_FALSE(wroteErrors);
    const std::string log = hook.getLogText();
    auto valueOf = [&log](const std::string& key) {
        const size_t at = log.find(key + "=");
        return at == std::string::npos ? std::string("(none)")
                                       : log.substr(at + key.size() + 1, log.find('\n', at) - at - key.size() - 1);
    };
    const std::string exe = valueOf("Exe");
    EXPECT_EQ("/rivnoCallHost", exe.substr(std::min(exe.size(), exe.rfind('/')))) << exe;
    EXPECT_NE(std::to_string(::getpgrp()), valueOf("Group"));
    std::set<std::string> descriptors;
    std::istringstream list(valueOf("Descriptors"));
    for (std::string fd; std::getline(list, fd, ',');) descriptors.insert(fd);
    EXPECT_EQ((std::set<std::string>{"3", "4"}), descriptors) << valueOf("Descriptors");
    for (const char* kept : {"HOME", "PATH"})
        EXPECT_NE(std::string::npos, log.find(std::string("Variable=") + kept + "\n")) << kept;
    EXPECT_EQ(std::string::npos, log.find("Variable=RIVNO_SOURCE_DIR\n")) << log;
}

TEST(ChannelHookLibrary, LibrariesThatFailTheirChecks) {
    testing_support::TempDir dir;
    const std::string garbage = dir.write("garbage.so", std::string("\x7f"
                                                                    "ELF but not really",
                                                                    20));
    ::chmod(garbage.c_str(), 0755);
    // A library built for another machine: the good one, marked AArch64.
    const std::string foreign = dir.file("foreign.so");
    std::filesystem::copy_file(copyLibrary(dir, "good"), foreign);
    {
        std::fstream elf(foreign, std::ios::in | std::ios::out | std::ios::binary);
        elf.seekp(18);  // e_machine
        elf.write("\xb7\x00", 2);
    }
    struct Case {
        std::string library;
        std::string message;  // a prefix of the error
    } cases[] = {
        {copyLibrary(dir, "noCommand"), "Missing entry point: process_command()"},
        {copyLibrary(dir, "rejects"), "Can't get the channel hook DLL's info."},
        {copyLibrary(dir, "noEntry"), "Missing get_channel_hook_info() entry point."},
        {copyLibrary(dir, "good", 0775), copyLibrary(dir, "good", 0775) + ": "},
        {garbage, garbage + ": "},
        {foreign, foreign + ": "},
        {copyLibrary(dir, "crashLoad"), copyLibrary(dir, "crashLoad") + ": The channel hook library ended abnormally"},
        {copyLibrary(dir, "hangLoad"),
         copyLibrary(dir, "hangLoad") + ": The channel hook library did not answer within 10 seconds."},
        {dir.file("missing.so"), dir.file("missing.so") + ": "},
    };
    for (const Case& c : cases) {
        const std::string hookFile = dir.write("a.hook", "[Config]\nScriptFilename=" + c.library + "\n");
        std::unique_ptr<ChannelHook> hook = ChannelHook::create(tools::FilePath(hookFile));
        try {
            hook->loadDefinition(tools::FilePath(hookFile));
            ADD_FAILURE() << c.library << " loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(0u, std::string(e.what()).rfind(c.message, 0)) << e.what();
        }
    }
    const std::string noScript = dir.write("empty.hook", "[Config]\nDisplayName=x\n");
    EXPECT_THROW(ChannelHook::create(tools::FilePath(noScript)), Exception);
}

TEST(ChannelHookLibrary, CrashesAndHangsInACallEndWithTheCall) {
    TestProfile profile;
    const std::string library = copyLibrary(profile.dir, "badCalls");
    const std::string hookFile = profile.dir.write("bad.hook", "[Config]\nScriptFilename=" + library + "\n");
    Channel* channel = addChannel(
        profile, "three", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];
    auto daemonOf = [&hook] {
        const std::string log = hook.getLogText();
        const size_t at = log.rfind("Daemon=");
        return at == std::string::npos ? pid_t(0) : pid_t(std::stol(log.substr(at + 7)));
    };
    // Only the hanging call gets the short time-out; the others have the
    // default one, however slowly the machine starts their process.
    struct Case {
        const char* command;
        bool wroteErrors;
        const char* logged;
        int timeoutSeconds = -1;
    } cases[] = {
        {"daemon", false, "Calls=1"},
        {"hang", true, "The channel hook library did not answer within 1 seconds.", 1},
        {"daemon", false, "Calls=1"},  // a new process, the library's state anew
        {"crash", true, "The channel hook library ended abnormally"},
        {"garbage", true, nullptr},
        {"ok", false, "Calls=2"},  // a new process since the crash
    };
    // The program's crash handler does not run for a crash of the library.
    std::snprintf(crashMark, sizeof crashMark, "%s", profile.dir.file("crashed").c_str());
    struct sigaction handler {
    }, previous{};
    handler.sa_handler = markCrash;
    ::sigaction(SIGABRT, &handler, &previous);
    std::vector<pid_t> daemons;
    testing_support::LogCapture programLog;
    for (const Case& c : cases) {
        bool wroteErrors = !c.wroteErrors;
        ScriptingEngine::instance().setDefaultScriptTimeout(c.timeoutSeconds);
        hook.executeCommand(channel, c.command, &wroteErrors);
        ScriptingEngine::instance().setDefaultScriptTimeout(-1);
        EXPECT_EQ(c.wroteErrors, wroteErrors) << c.command << hook.getLogText();
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, hook.getLogText().rfind(c.logged)) << c.command << hook.getLogText();
        }
        if (std::string(c.command) == "daemon") {
            daemons.push_back(daemonOf());
            ASSERT_GT(daemons.back(), 0);
            EXPECT_EQ(0, ::kill(daemons.back(), 0));
        }
    }
    ::sigaction(SIGABRT, &previous, nullptr);
    // The program's log names the hook that hung and the one that crashed,
    // so that a command's "check the logs" finds them there.
    const std::string logged = programLog.take();
    for (const char* failure :
         {"The channel hook library did not answer within 1 seconds.", "The channel hook library ended abnormally"})
        EXPECT_NE(std::string::npos, logged.find("Channel hook " + hook.getDisplayName(true) + ": " + failure))
            << failure << "\n"
            << logged;
    EXPECT_NE(std::string::npos, hook.getLogText().find("about to crash"));
    EXPECT_FALSE(std::filesystem::exists(profile.dir.file("crashed")));
    // What the calls started, also in a session of its own, ended with the
    // process that ran them: killed at the time-out, or at the crash.
    for (pid_t daemon : daemons) EXPECT_TRUE(endsSoon(daemon));
    // Bytes of any kind reach the log; output past the limit scripts get
    // is an error.
    EXPECT_NE(std::string::npos, hook.getLogText().find(std::string("\x01\x02\x03", 3)));
    try {
        hook.executeCommand(channel, "flood", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ("The channel hook library wrote more than 67108864 bytes of output; it was stopped.",
                  std::string(e.what()));
    }
    // Large outputs keep the log's memory bounded: the newest text stays.
    for (int i = 0; i < 4; ++i) hook.executeCommand(channel, "big", nullptr);
    const std::string log = hook.getLogText();
    EXPECT_LE(log.size(), size_t(8 << 20));
    EXPECT_EQ(std::string::npos, log.find("about to crash"));
    const size_t mark = log.rfind("End of call ");
    ASSERT_NE(std::string::npos, mark);
    EXPECT_LT(log.size() - mark, size_t(100));  // the last call's output ends the log
    const int lastCall = std::stoi(log.substr(mark + 12));
    EXPECT_EQ(std::string::npos, log.find("End of call " + std::to_string(lastCall - 3)));
    // Whatever its process started ends with the hook.
    std::unique_ptr<ChannelHook> own = ChannelHook::create(tools::FilePath(hookFile));
    own->loadDefinition(tools::FilePath(hookFile));
    own->setLogEnabled(true);
    own->executeCommand(channel, "daemon", nullptr);
    const size_t at = own->getLogText().rfind("Daemon=");
    ASSERT_NE(std::string::npos, at);
    const pid_t last = pid_t(std::stol(own->getLogText().substr(at + 7)));
    own.reset();
    EXPECT_TRUE(endsSoon(last));
}

// A library that calls exit() in its process ends that call, and neither
// runs the program's exit handlers nor writes the program's buffered
// output a second time.
TEST(ChannelHookLibrary, ALibraryThatCallsExitEndsOnlyItsCall) {
    TestProfile profile;
    const std::string hookFile =
        profile.dir.write("exit.hook", "[Config]\nScriptFilename=" + copyLibrary(profile.dir, "badCalls") + "\n");
    Channel* channel = addChannel(
        profile, "four", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];
    std::snprintf(exitMark, sizeof exitMark, "%s", profile.dir.file("exit handler ran").c_str());
    static const bool registered = (testProcess = ::getpid(), std::atexit(markExitInChild) == 0);
    ASSERT_TRUE(registered);

    // The program's standard output goes to a file meanwhile, with text in
    // its buffer when the call starts.
    const std::string captured = profile.dir.file("stdout.txt");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    std::fputs("[buffered before the call]", stdout);
    bool wroteErrors = false;
    hook.executeCommand(channel, "exit", &wroteErrors);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    EXPECT_TRUE(wroteErrors);
    EXPECT_NE(std::string::npos, hook.getLogText().find("The channel hook library ended abnormally (exit code 7)."))
        << hook.getLogText();
    const std::string output = testing_support::readFile(captured);
    const size_t first = output.find("[buffered before the call]");
    EXPECT_NE(std::string::npos, first) << output;
    EXPECT_EQ(std::string::npos, output.find("[buffered before the call]", first + 1)) << output;
    EXPECT_FALSE(std::filesystem::exists(exitMark));
    // The next call gets a new process.
    hook.executeCommand(channel, "ok", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
}

// A feed of two items for every channel's address.
struct TwoItemFeed {
    const std::string feed = channels_test::rssFeed("h", {1, 2});
    channels_test::Server server{
        [this](const channels_test::Server::Request&) { return channels_test::Server::reply(200, "OK", feed); }};
};

TEST(ChannelHookLibrary, AnUpdatesEventsReachItAndAHangingOneHoldsNoUpdate) {
    using channels_test::UpdateProfile;
    using channels_test::waitUntil;
    TwoItemFeed served;
    channels_test::Server& server = served.server;
    UpdateProfile<> profile;
    const std::string events =
        "[Events]\nBeginChannelUpdate=1\nNewFeedItem=1\nConsolidatedNewFeedItems=1\nEndChannelUpdate=1\n";
    const std::string good = profile.dir.write(
        "hooks/good.hook", "[Config]\nScriptFilename=" + copyLibrary(profile.dir, "good") + "\n" + events);
    // This one hangs in every NewFeedItem event.
    const std::string bad = profile.dir.write(
        "hooks/bad.hook", "[Config]\nScriptFilename=" + copyLibrary(profile.dir, "badCalls") + "\n" + events);
    for (const auto& [name, hook] : {std::pair{"good", good}, std::pair{"bad", bad}})
        profile.dir.write(std::string("Channels/") + name + ".channel",
                          "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name) +
                              "\n[Channel Hooks]\nChannelHook1=" + hook +
                              "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    // The hang's time-out is longer than both updates take: the hook's
    // events wait on their own thread, and hold neither update.
    ScriptingEngine::instance().setDefaultScriptTimeout(4);
    profile.start(2);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 2; }, 60));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(0u, profile.recorder.failedEnds());
    for (const char* name : {"good", "bad"}) {
        Channel* channel = profile.channelWithUrlPart(std::string("/") + name);
        ASSERT_NE(nullptr, channel);
        EXPECT_EQ(2u, profile.storedItems(channel)) << name;
        ASSERT_EQ(1u, channel->getSettings().getHookList().size());
        // The listeners hear the end of an update before the hook's call for
        // it has finished writing its log.
        const auto& hook = channel->getSettings().getHookList()[0];
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string text = hook->getLogText();
                return text.find("Raising the channel event: EndChannelUpdate") != std::string::npos &&
                       text.find("NNewFeedItems=2") != std::string::npos;
            },
            60))
            << name;
        const std::string log = hook->getLogText();
        for (const char* event : {"BeginChannelUpdate", "NewFeedItem", "ConsolidatedNewFeedItems", "EndChannelUpdate"})
            EXPECT_NE(std::string::npos, log.find(std::string("Raising the channel event: ") + event)) << name << log;
        EXPECT_NE(std::string::npos, log.find("NNewFeedItems=2")) << name << log;
        if (std::string(name) == "bad") {
            EXPECT_NE(std::string::npos, log.find("The channel hook library did not answer within 4 seconds.")) << log;
        }
    }
    ScriptingEngine::instance().setDefaultScriptTimeout(-1);
    profile.stop();
}

// A stop while a library hangs in an event ends the call at once: the
// update agent ends within the stop instead of being left running on the
// channels the stop frees.
TEST(ChannelHookLibrary, AStopEndsAHangingCallAtOnce) {
    using channels_test::UpdateProfile;
    using channels_test::waitUntil;
    TwoItemFeed served;
    channels_test::Server& server = served.server;
    UpdateProfile<> profile;
    // The library hangs in every NewFeedItem event; the call's time-out is
    // the shipped minute.
    const std::string bad = profile.dir.write("hooks/bad.hook", "[Config]\nScriptFilename=" +
                                                                     copyLibrary(profile.dir, "badCalls") +
                                                                     "\n[Events]\nNewFeedItem=1\n");
    profile.dir.write("Channels/bad.channel", "[Config]\nRssChannelUrl=" + server.url("/bad") +
                                                  "\n[Channel Hooks]\nChannelHook1=" + bad +
                                                  "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    testing_support::LogCapture programLog;
    profile.start(1);
    Channel* channel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (channel = profile.channelWithUrlPart("/bad")) != nullptr; }, 30));
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    const ChannelHook& hook = *channel->getSettings().getHookList()[0];
    const std::string name = hook.getDisplayName(true);
    ASSERT_TRUE(waitUntil(
        [&] { return hook.getLogText().find("Raising the channel event: NewFeedItem") != std::string::npos; }, 60));
    const auto started = std::chrono::steady_clock::now();
    profile.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    const std::string logged = programLog.take();
    EXPECT_NE(std::string::npos,
              logged.find("Channel hook " + name +
                          ": The channel hook library call was abandoned: the program is stopping."))
        << logged;
    EXPECT_EQ(std::string::npos, logged.find("didn't finish cleanly")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("Couldn't stop the worker threads")) << logged;
    // Calls go on after the stop.
    std::unique_ptr<ChannelHook> again = ChannelHook::create(tools::FilePath(bad));
    again->loadDefinition(tools::FilePath(bad));
    bool wroteErrors = true;
    Channel* none = nullptr;
    again->executeCommand(none, "ok", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
}

namespace {
// Holds the thread that raises EndChannelUpdate to it until released.
class HoldingHook : public ChannelHook {
public:
    tools::FilePath getHookFilename() const override { return tools::FilePath("/hooks/holding.hook"); }
    std::string getDisplayName(bool quote) const override { return quote ? "\"Holding\"" : "Holding"; }
    void loadAttachment(const tools::FilePath&, config::Store&, const std::string&, const std::string&) override {}
    void saveAttachment(config::Store&, const std::string&, const std::string&) override {}
    void raiseEvent(Channel* channel, const Event& event) override {
        if (std::string(event.getKind()) != "EndChannelUpdate") return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
        // What a thread left behind does next with its channel.
        seen = getShortChannelName(channel, false);
        done = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false, done = false;
    std::string seen;
};
}  // namespace

// An update agent whose thread outlives its stop (held by a hook past the
// stop's time-out) makes the stop an unclean one, which keeps the channels
// that thread goes on using instead of freeing them under it.
TEST(ChannelHookLibrary, AnAgentLeftRunningKeepsItsChannels) {
    using channels_test::UpdateProfile;
    const std::string feed = channels_test::rssFeed("h", {1});
    channels_test::Server server(
        [&](const channels_test::Server::Request&) { return channels_test::Server::reply(200, "OK", feed); });
    auto hook = std::make_unique<HoldingHook>();
    HoldingHook* holding = hook.get();
    {
        CThreadSafetyExLock guard(&globalChannelHooksLock());
        globalChannelHooks().push_back(std::move(hook));
    }
    {
        UpdateProfile<> profile;
        profile.debug.setInt("Debug", "StopChannelUpdateAgentTimeout", 1);
        profile.dir.write("Channels/held.channel", "[Config]\nRssChannelUrl=" + server.url("/held") +
                                                       "\nPreferredDisplayName=Held one\n");
        profile.start(1);
        {
            std::unique_lock<std::mutex> lock(holding->mutex);
            ASSERT_TRUE(holding->changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding->held; }));
        }
        bool clean = true;
        profile.manager->stop(10, &clean);
        EXPECT_FALSE(clean);
        {
            std::unique_lock<std::mutex> lock(holding->mutex);
            holding->released = true;
            holding->changed.notify_all();
            ASSERT_TRUE(holding->changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding->done; }));
        }
        EXPECT_EQ(holding->seen, "Held one");
        // The thread ends with the hook's return.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    CThreadSafetyExLock guard(&globalChannelHooksLock());
    globalChannelHooks().clear();
}

TEST(ChannelHookDefinition, FileKeysParametersAndCommands) {
    testing_support::TempDir dir;
    config::IniFileStore settings;
    ScriptingEngine::instance().setSettingsStore(&settings);
    // Taken back however the test ends: the engine outlives this store.
    const std::unique_ptr<ScriptingEngine, void (*)(ScriptingEngine*)> settingsTakenBack(
        &ScriptingEngine::instance(), [](ScriptingEngine* engine) { engine->setSettingsStore(nullptr); });
    const std::string hookFile =
        dir.write("defs/def.hook",
                  "[Config]\nScriptFilename=run.py\nHelpFile=help.html\nAuthorName=Ann\n"
                  "[Events]\nNewFeedItem=true\nEndChannelUpdate=2\n"
                  "[GlobalChannelHookParameterDefinition-1]\nName=ScriptTimeout\nType=int\nDefaultValue=10\n"
                  "[ChannelHookParameterDefinition-1]\nName=Script timeout\nType=int\nDefaultValue=oops\n"
                  "[ChannelHookParameterDefinition-2]\nName=Secret\nType=password\n"
                  "[ChannelHookCommandDefinition-2]\nName=second\n");
    auto channelA = storeOf("[C]\n_DisplayName=Mine\nScript timeout=30\n[S]\nk=v\n");
    auto channelB = storeOf("[C]\n");
    std::unique_ptr<ChannelHook> a = ChannelHook::create(tools::FilePath(hookFile));
    std::unique_ptr<ChannelHook> b = ChannelHook::create(tools::FilePath(hookFile));
    a->loadAttachment(tools::FilePath(hookFile), *channelA, "C", "S");
    b->loadAttachment(tools::FilePath(hookFile), *channelB, "C", "S");

    EXPECT_EQ(dir.file("defs/run.py"), a->getScriptFilename().str());
    EXPECT_EQ(dir.file("defs/help.html"), a->getHelpFile());
    EXPECT_EQ("Mine", a->getDisplayName(false));
    EXPECT_EQ("def.hook", b->getDisplayName(false));
    EXPECT_FALSE(a->isEventEnabled("newfeeditem"));
    EXPECT_TRUE(a->isEventEnabled("endchannelupdate"));
    EXPECT_TRUE(a->getCommandDefinitions().empty());

    int32_t timeout = 0;
    EXPECT_TRUE(a->getIntParameter("Script timeout", timeout));
    EXPECT_EQ(30, timeout);
    EXPECT_FALSE(b->getIntParameter("Script timeout", timeout));  // "oops"
    EXPECT_TRUE(b->getIntParameter("ScriptTimeout", timeout));
    EXPECT_EQ(10, timeout);

    // Global values are shared by the attachments of one hook file.
    a->setGlobalParameterValues({{"ScriptTimeout", "20"}});
    EXPECT_TRUE(b->getIntParameter("ScriptTimeout", timeout));
    EXPECT_EQ(20, timeout);

    b->setChannelParameterValues({{"Secret", "hunter2"}, {"Script timeout", "5"}});
    b->saveAttachment(*channelB, "C", "S");
    EXPECT_NE("hunter2", channelB->getString("C", "Secret", ""));
    EXPECT_EQ("5", channelB->getString("C", "Script timeout", ""));
    EXPECT_EQ("20", settings.getString("Channel Hook Global Settings: " + hookFile, "ScriptTimeout", ""));
    a->saveAttachment(*channelA, "C", "S");
    EXPECT_EQ("v", channelA->getString("S", "k", ""));
}

TEST(ChannelHookScript, RunsThatScriptWithTheRequestFile) {
    TestProfile profile;
    InterpreterGuard guard;
    setScriptInterpreters({{".py", "/usr/bin/python3 %1 %2"}});
    const std::string marker = profile.dir.file("pwned");
    const std::string folder = "odd dir 'q\" ; $(touch " + marker + ")";
    const std::string script =
        profile.dir.write(folder + "/hook $(x);.py",
                          "import configparser, os, sys, time\n"
                          "c = configparser.RawConfigParser(strict=False)\n"
                          "c.optionxform = str\n"
                          "c.read(sys.argv[1])\n"
                          "print('event=' + c['Config'].get('EventName', c['Config'].get('CommandName', '')))\n"
                          "print('cwd=' + os.getcwd())\n"
                          "if c['Config'].get('CommandName') == 'slow': time.sleep(30)\n"
                          "if c['Config'].get('CommandName') == 'err': print('broken', file=sys.stderr); sys.exit(3)\n"
                          "sys.exit(4)\n");
    // The time-out leaves an interpreter time to start on a loaded machine;
    // only the slow command outlives it.
    const std::string hookFile = profile.dir.write(folder + "/s.hook",
                                                   "[Config]\nScriptFilename=hook $(x);.py\n"
                                                   "[Events]\nBeginChannelUpdate=1\n"
                                                   "[ChannelHookParameterDefinition-1]\nName=Script timeout\n"
                                                   "Type=int\nDefaultValue=5\n");
    Channel* channel = addChannel(
        profile, "two", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];
    EXPECT_EQ(script, hook.getScriptFilename().str());

    channel->onEvent(BeginChannelUpdateEvent(std::time(nullptr), channel, 0));
    std::string log = hook.getLogText();
    EXPECT_NE(std::string::npos, log.find("event=BeginChannelUpdate")) << log;
    EXPECT_NE(std::string::npos, log.find("cwd=" + profile.dir.path() + "/" + folder)) << log;

    bool wroteErrors = true;
    hook.executeCommand(channel, "fine", &wroteErrors);
    EXPECT_FALSE(wroteErrors);  // exit code 4 alone is no failure
    hook.executeCommand(channel, "err", &wroteErrors);
    EXPECT_TRUE(wroteErrors);
    EXPECT_NE(std::string::npos, hook.getLogText().find("  broken")) << hook.getLogText();
    EXPECT_THROW(hook.executeCommand(channel, "slow", &wroteErrors), RuntimeError);
    EXPECT_FALSE(std::ifstream(marker).good());

    // No request or output file is left behind. Hook cookies are small
    // numbers that other test programs use too: the channel's file names
    // this program's own profile.
    EXPECT_EQ(0u, tempFilesHolding("ChannelConfigFile=" + channel->getChannelFilename().str()));
}

TEST(ChannelHookScript, OutputPastTheLimitOrNotText) {
    TestProfile profile;
    InterpreterGuard guard;
    setScriptInterpreters({{".sh", "/bin/sh %1 %2"}});
    profile.dir.write(
        "scripts/out.sh",
        "grep -q '^CommandName=flood' \"$1\" && head -c 104857600 /dev/zero\n"
        "grep -q '^CommandName=binary' \"$1\" && printf '\\000\\001\\002\\377' && printf '\\376\\000' >&2\n"
        "exit 0\n");
    const std::string hookFile = profile.dir.write("scripts/out.hook", "[Config]\nScriptFilename=out.sh\n");
    Channel* channel = addChannel(
        profile, "four", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];
    try {
        hook.executeCommand(channel, "flood", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("The script wrote more than 67108864 bytes of output; it was stopped.", e.what());
    }
    bool wroteErrors = false;
    hook.executeCommand(channel, "binary", &wroteErrors);
    EXPECT_TRUE(wroteErrors);
    const std::string log = hook.getLogText();
    EXPECT_NE(std::string::npos, log.find(std::string("\0\x01\x02\xff", 4))) << log;
    EXPECT_NE(std::string::npos, log.find(std::string("\xfe\0", 2))) << log;
}

TEST(ChannelHookLibrary, ItemMetadataParametersAreRenderedOverTheEventsItems) {
    TestProfile profile;
    const std::string library = copyLibrary(profile.dir, "good");
    const std::string hookFile = profile.dir.write(
        "hooks/items.hook",
        "[Config]\nScriptFilename=" + library +
            "\n[Events]\nNewFeedItem=1\nBeginChannelUpdate=1\n"
            "[GlobalChannelHookParameterDefinition-1]\nName=Subject\nType=string\nProcessItemMetadata=1\n"
            "DefaultValue=New: {%ITEM-METADATA% name}\n"
            "[ChannelHookParameterDefinition-1]\nName=Raw\nType=string\nDefaultValue=As is: {%ITEM-METADATA% name}\n");
    Channel* channel = addChannel(
        profile, "items", "[Channel Hooks]\nChannelHook1=" + hookFile + "\n[ChannelHookConfig-1]\n_EnableLogFile=1\n");
    ASSERT_EQ(1u, channel->getSettings().getHookList().size());
    ChannelHook& hook = *channel->getSettings().getHookList()[0];

    archive::Item item;
    item.setItemId(7);
    auto metadata = std::make_unique<archive::MetadataGroup>();
    metadata->addValue(archive::kMetadataName, tools::TextVal("Hello <world>", tools::textValText));
    item.setMetadata(std::move(metadata));
    channel->onEvent(NewFeedItemEvent(std::time(nullptr), channel, &item, 0, 0));
    std::string log = hook.getLogText();
    EXPECT_NE(std::string::npos, log.find("Subject=New: Hello <world>")) << log;
    EXPECT_NE(std::string::npos, log.find("Raw=As is: {%25ITEM-METADATA%25 name}")) << log;

    // Without items the template stays as written.
    channel->onEvent(BeginChannelUpdateEvent(std::time(nullptr), channel, 0));
    log = hook.getLogText();
    EXPECT_NE(std::string::npos, log.find("Subject=New: {%25ITEM-METADATA%25 name}")) << log;
}
