// The monitor-window hook library as the program meets it: loaded through
// a descriptor with RTLD_LOCAL, its table filled by get_channel_hook_info,
// and every event and command a request file with fresh output and error
// files. Its windows come up in its window program, on Qt's offscreen
// platform, and the shared log says what they did.

#include "glimmetFixture.h"
#include "tandrel/tests/hookHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using glimmet_test::ChannelFixture;

// The program's cookies are its objects' addresses: two hooks may differ
// only above the lower 32 bits.
constexpr int64_t kHookA = 0x7f1200000006;
constexpr int64_t kHookB = 0x7f1300000006;

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class GlimmetHost : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_SCALE_FACTOR", "1", 1);
        ::setenv("XDG_STATE_HOME", channel.dir.file("state").c_str(), 1);
        host = std::make_unique<tandrel_test::HookHost>(GLIMMET_LIBRARY);
    }
    // The library stays loaded from test to test, as it does in the
    // program, and so does its window program: each test closes what it
    // opened.
    void TearDown() override {
        if (host->info.process_command != nullptr)
            for (int64_t cookie : {int64_t(5), kHookA, kHookB, int64_t(101), int64_t(102), int64_t(103)})
                command("CloseWindow", cookie);
        host.reset();
    }

    std::string writeHookFile(const std::string& extra = "[Debug]\nEnableLog=1\n") {
        return channel.dir.write("Glimmet.hook", "[Config]\nScriptFilename=libGlimmet.so\n" + extra);
    }
    bool attach(const std::string& hookFile) {
        host->info = channel_hook_info{};
        return host->getInfo()(CHANNEL_HOOK_ABI_VERSION, &host->info, hookFile.c_str()) != 0;
    }
    tandrel_test::HookHost::Result event(const std::string& name, int64_t hookCookie = 5) {
        config::IniFileStore request;
        channel.fillRequest(request, "EventName", name, hookCookie);
        return host->call(false, request);
    }
    tandrel_test::HookHost::Result command(const std::string& name, int64_t hookCookie = 5) {
        config::IniFileStore request;
        channel.fillRequest(request, "CommandName", name, hookCookie);
        return host->call(true, request);
    }
    std::string log() const {
        std::ifstream in(channel.dir.file("state/rivno/Glimmet.log"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ChannelFixture channel;
    std::unique_ptr<tandrel_test::HookHost> host;
};

TEST_F(GlimmetHost, ExportsOneEntryAndFillsTheTableOnlyForVersionOne) {
    EXPECT_EQ(::dlsym(host->handle(), "process_event"), nullptr);
    EXPECT_EQ(::dlsym(host->handle(), "channel_hook_malloc"), nullptr);
    const std::string hookFile = writeHookFile();

    // Another version reads the settings but leaves the table alone.
    channel_hook_info table{};
    auto* marker = reinterpret_cast<channel_hook_process_fn>(uintptr_t(0x1234));
    table.process_event = table.process_command = marker;
    EXPECT_EQ(host->getInfo()(2, &table, hookFile.c_str()), 0);
    EXPECT_EQ(table.process_event, marker);
    EXPECT_EQ(table.process_command, marker);
    EXPECT_EQ(table.channel_hook_malloc, nullptr);
    EXPECT_EQ(table.channel_hook_free, nullptr);

    ASSERT_TRUE(attach(hookFile));
    EXPECT_NE(host->info.process_event, nullptr);
    EXPECT_NE(host->info.process_command, nullptr);
    void* block = host->info.channel_hook_malloc(16);
    ASSERT_NE(block, nullptr);
    host->info.channel_hook_free(block);
}

TEST_F(GlimmetHost, OneWindowPerHookWhicheverWayItIsOpened) {
    channel.saveFeed({"Ferry timetable", "Storm warning", "Fish market prices"});
    ASSERT_TRUE(attach(writeHookFile("[Debug]\nEnableLog=1\nScreenshotFolder=" + channel.dir.path() + "\n")));

    auto first = event("ChannelHookAttached");
    EXPECT_TRUE(first.handled) << first.error;
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.output, "");
    auto again = command("OpenWindow");
    EXPECT_TRUE(again.handled) << again.error;
    std::string text = log();
    EXPECT_EQ(countOf(text, "Allocating a new CMonitorWindow."), 1) << text;
    EXPECT_EQ(countOf(text, "Found the CMonitorWindow - bringing it to the front."), 1) << text;
    EXPECT_LE(countOf(text, "Starting the monitor window program."), 1) << text;
    EXPECT_NE(text.find("Caption: Harbour news"), std::string::npos) << text;
    EXPECT_NE(text.find("Feed items listed: 3 of 3."), std::string::npos) << text;
    EXPECT_NE(text.find("Event processed: rc=1"), std::string::npos);
    EXPECT_NE(text.find("Command processed: rc=1"), std::string::npos);

    // The window's own picture, for a person to look at.
    const std::string shot = channel.dir.file("monitorWindow-5.png");
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
    const std::filesystem::path folder = std::filesystem::path(RIVNO_SCREENSHOT_ROOT) / "glimmet";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(shot, folder / "monitorWindowThroughHost.png",
                               std::filesystem::copy_options::overwrite_existing);

    // Other hooks have windows of their own; closing takes only its own.
    EXPECT_TRUE(event("ChannelHookAttached", kHookA).handled);
    EXPECT_TRUE(event("ChannelHookAttached", kHookB).handled);
    EXPECT_TRUE(command("CloseWindow", kHookA).handled);
    EXPECT_TRUE(command("CloseWindow", kHookB).handled);
    EXPECT_TRUE(event("ChannelHookDetached").handled);
    EXPECT_TRUE(command("CloseWindow").handled);  // nothing left: still true
    text = log();
    EXPECT_EQ(countOf(text, "Allocating a new CMonitorWindow."), 3);
    EXPECT_EQ(countOf(text, "Found the CMonitorWindow - destroying it."), 3) << text;
    EXPECT_EQ(countOf(text, "CMonitorWindow closed OK."), 4);
    EXPECT_EQ(countOf(text, "ERROR"), 0) << text;
}

TEST_F(GlimmetHost, UnknownNamesGiveOneErrorLine) {
    ASSERT_TRUE(attach(writeHookFile()));
    auto result = event("Foo");
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.error, "Event handler failed (Foo): Unknown event: Foo\n");
    EXPECT_EQ(result.output, "");
    result = command("Bar");
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.error, "Command handler failed (Bar): Unknown command: Bar\n");
    EXPECT_NE(log().find("Event handler (Foo) failed: Unknown event: Foo"), std::string::npos);
}

TEST_F(GlimmetHost, EventsOfAChannelWithoutAWindowDoNothing) {
    ASSERT_TRUE(attach(writeHookFile("")));
    for (const char* name : {"ChannelHookLoaded", "endCHANNELupdate", "ChannelConfigChanged", "MarkFeedItemsAsViewed",
                             "ChannelHookDetached"}) {
        auto result = event(name);
        EXPECT_TRUE(result.handled) << name;
        EXPECT_EQ(result.error, "") << name;
    }
    // With the log off there is no log file.
    EXPECT_FALSE(std::filesystem::exists(channel.dir.file("state/rivno/Glimmet.log")));
}

TEST_F(GlimmetHost, AnUpdateListsTheNewItemsAndViewedOnesCanBeHidden) {
    const std::vector<uint32_t> first = channel.saveFeed({"One", "Two"});
    ASSERT_TRUE(attach(writeHookFile()));
    ASSERT_TRUE(event("ChannelHookAttached").handled);

    const std::vector<uint32_t> second = channel.saveFeed({"Three", "Four", "Five", "Six"});
    ASSERT_EQ(second.size(), 4u);
    auto result = event("EndChannelUpdate");
    EXPECT_TRUE(result.handled) << result.error;
    EXPECT_NE(log().find("Feed items listed: 4 of 4."), std::string::npos) << log();

    channel.markViewed({second[0], second[2]});
    config::IniFileStore request;
    channel.fillRequest(request, "EventName", "ChannelConfigChanged", 5);
    request.setString("ChannelHookParameters", "Hide Read Items", "1");
    result = host->call(false, request);
    EXPECT_TRUE(result.handled) << result.error;
    EXPECT_NE(log().find("Feed items listed: 2 of 4."), std::string::npos) << log();

    // Marking more while hidden fills the list again.
    channel.markViewed({second[1]});
    channel.fillRequest(request, "EventName", "MarkFeedItemsAsViewed", 5);
    EXPECT_TRUE(host->call(false, request).handled);
    EXPECT_NE(log().find("Feed items listed: 1 of 4."), std::string::npos) << log();
}

TEST_F(GlimmetHost, ThousandsOfItemsAreListed) {
    std::vector<std::string> titles;
    for (int n = 0; n < 3000; ++n) titles.push_back("Item number " + std::to_string(n));
    channel.saveFeed(titles);
    ASSERT_TRUE(attach(writeHookFile()));
    auto result = event("ChannelHookAttached");
    EXPECT_TRUE(result.handled) << result.error;
    EXPECT_NE(log().find("Feed items listed: 3000 of 3000."), std::string::npos);
}

TEST_F(GlimmetHost, BadRequestsGiveTheErrorLine) {
    ASSERT_TRUE(attach(writeHookFile()));
    struct Case {
        const char* what;
        std::function<void(config::Store&)> change;
        std::string error;
    };
    const std::string missing = channel.dir.file("nowhere/gone.channel");
    const std::string noArchive = channel.dir.file("nowhere/archive.db");
    const Case cases[] = {
        {"a request of nothing but the event",
         [](config::Store& r) {
             r.deleteSection("Config");
             r.deleteSection("ChannelHookParameters");
             r.setString("Config", "EventName", "ChannelHookAttached");
         },
         "Event handler failed (ChannelHookAttached): The channel file does not exist: \n"},
        {"a channel file that is not there",
         [&](config::Store& r) { r.setString("Config", "ChannelConfigFile", missing); },
         "Event handler failed (ChannelHookAttached): The channel file does not exist: " + missing + "\n"},
        {"an archive that is not there",
         [&](config::Store& r) { r.setString("Config", "ArchiveDatabase", noArchive); },
         "Event handler failed (ChannelHookAttached): The archive database does not exist: " + noArchive + "\n"},
    };
    int64_t cookie = 100;
    for (const Case& c : cases) {
        config::IniFileStore request;
        channel.fillRequest(request, "EventName", "ChannelHookAttached", ++cookie);
        c.change(request);
        auto result = host->call(false, request);
        EXPECT_FALSE(result.handled) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
    // No archive was made where none was.
    EXPECT_FALSE(std::filesystem::exists(noArchive));

    // A request file that is not there at all names no event.
    auto result = host->callWithFile(false, channel.dir.file("absent.ini"), channel.dir.file("out.txt"),
                                     channel.dir.file("err.txt"));
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.error, "Event handler failed (): Unknown event: \n");
}

// Keys a request or the hook file leaves out take their defaults: the
// hook parameters fall back to the hook file's, the cookies to -1 (still
// one window, which a request without them closes again), and damaged
// display-name settings to the shipped ones.
TEST_F(GlimmetHost, MissingKeysTakeTheirDefaults) {
    const std::vector<uint32_t> ids = channel.saveFeed({"Tide tables", "Harbour closed", "Ferry back"});
    channel.markViewed({ids[1]});
    struct Case {
        const char* what;
        std::string hookFile;
        std::function<void(config::Store&)> change;
        std::string listed;
    };
    const Case cases[] = {
        {"no hook parameters, the hook file hides read items", "[Config]\nDefaultHideReadItems=1\n",
         [](config::Store& r) { r.deleteSection("ChannelHookParameters"); }, "Feed items listed: 2 of 3."},
        {"no hook parameters, nothing in the hook file", "",
         [](config::Store& r) { r.deleteSection("ChannelHookParameters"); }, "Feed items listed: 3 of 3."},
        {"no cookies", "[Debug]\nMaxChannelDisplayName=-77\nLfReplacementVal=\n",
         [](config::Store& r) {
             r.deleteKey("Config", "hChannelCookie");
             r.deleteKey("Config", "hChannelHookCookie");
         },
         "Feed items listed: 3 of 3."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(attach(writeHookFile("[Debug]\nEnableLog=1\n" + c.hookFile))) << c.what;
        config::IniFileStore request;
        channel.fillRequest(request, "CommandName", "OpenWindow", 102);
        c.change(request);
        auto result = host->call(true, request);
        EXPECT_TRUE(result.handled) << c.what << ": " << result.error;
        const std::string text = log();
        EXPECT_NE(text.find(c.listed), std::string::npos) << c.what << "\n" << text;
        EXPECT_NE(text.find("Caption: Harbour news"), std::string::npos) << c.what;
        // Closed by a request of the same keys.
        channel.fillRequest(request, "CommandName", "CloseWindow", 102);
        c.change(request);
        EXPECT_TRUE(host->call(true, request).handled) << c.what;
        EXPECT_EQ(countOf(log(), "Found the CMonitorWindow - destroying it."), 1) << c.what << "\n" << log();
    }
    EXPECT_NE(log().find("- hChannelHookCookie=-1"), std::string::npos) << log();
}

// A library whose window program is not beside it says so, in the one line.
TEST(GlimmetAlone, WithoutItsWindowProgramTheWindowCannotOpen) {
    ::setenv("XDG_STATE_HOME", "/nonexistent-state", 1);
    ChannelFixture channel;
    const std::string copy = channel.dir.file("libGlimmet.so");
    std::filesystem::copy_file(GLIMMET_LIBRARY, copy);
    // The loader knows a library by the name it was opened with, and the
    // other tests' copy stays loaded under "/proc/self/fd/<n>" of the
    // lowest free descriptor: this one is opened under another.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    tandrel_test::HookHost host(copy);
    ::close(spare);
    ASSERT_TRUE(host.attach(channel.dir.write("Glimmet.hook", "[Config]\nScriptFilename=libGlimmet.so\n")));
    config::IniFileStore request;
    channel.fillRequest(request, "CommandName", "OpenWindow", 5);
    auto result = host.call(true, request);
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.error, "Command handler failed (OpenWindow): Can't start the monitor window program: " +
                                channel.dir.file("glimmetWindow") + ": No such file or directory\n");
    // Events of windows that could not open do nothing.
    channel.fillRequest(request, "EventName", "EndChannelUpdate", 5);
    result = host.call(false, request);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.error, "");
}

}  // namespace
