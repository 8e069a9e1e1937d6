/*
 * Runs real Python scripts as plug-in channels and checks what fetchFeed puts into the update
 * request or which error it throws. A channel file names the script, and the .plugin file beside
 * it declares the parameters. For each run the script receives a temporary configuration file
 * holding those parameters, and its output becomes the feed. The second test adds a download that
 * is saved to a file, may be altered by a pre-processing command, and is then handed to the
 * script. Both end by checking that no temporary file is left.
 */
#include "channelObjectsTestSupport.h"
#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/pluginChannel.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "testing/loopbackHttpServer.h"
#include "tools/tempFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>

using namespace channels;
using channels_test::TestProfile;

namespace {

// The interpreter map is global, so it is copied on construction and put back in the destructor,
// which also runs when a failed ASSERT leaves the test early. Create the guard before setting the
// map.
struct InterpreterGuard {
    ScriptInterpreterMap saved = getScriptInterpreters();
    ~InterpreterGuard() { setScriptInterpreters(saved); }
};

// Temporary files that hold the text (other test programs share the folder).
size_t tempFilesHolding(const std::string& text) {
    size_t count = 0;
    // Looks at the contents because the names say nothing about the owner. Callers must search for
    // text that only their own test writes.
    for (const auto& entry : std::filesystem::directory_iterator(tools::temporaryFolder().str()))
        if (entry.is_regular_file() && testing_support::readFile(entry.path().string()).find(text) != std::string::npos)
            ++count;
    return count;
}

}  // namespace

TEST(PluginChannel, TheScriptsOutputIsTheFeed) {
    TestProfile profile;
    InterpreterGuard guard;
    setScriptInterpreters({{".py", "/usr/bin/python3 %1 %2"}});
    const std::string marker = profile.dir.file("pwned");
    // The folder name is full of shell syntax: a space, a semicolon, a command substitution and
    // both kinds of quote. If a shell interpreted the path, touch would create the marker file,
    // and the last check of the test looks for it.
    const std::string folder = "plug ins; $(touch " + marker + ") 'q\"";
    const std::string script =
        profile.dir.write(folder + "/feed.py",
                          "import configparser, sys, time\n"
                          "c = configparser.RawConfigParser(strict=False)\n"
                          "c.optionxform = str\n"
                          "c.read(sys.argv[1])\n"
                          "mode = c['ChannelParameters']['Mode']\n"
                          "s = c['System']\n"
                          "if mode == 'feed': print('<rss>' + s['Command'] + ' ' + s['IsNewChannel'] + ' ' + "
                          "c['PluginParameters']['Greeting'] + '</rss>', end='')\n"
                          "if mode == 'rc': sys.exit(3)\n"
                          "if mode == 'stderr': print('out'); print('trouble', file=sys.stderr, end=''); sys.exit(5)\n"
                          "if mode == 'hang': time.sleep(60)\n"
                          "if mode == 'binary': sys.stdout.buffer.write(bytes(range(256)))\n"
                          "if mode == 'flood':\n"
                          "    for i in range(100): sys.stdout.buffer.write(bytes(1 << 20))\n");
    profile.dir.write(folder + "/feed.plugin",
                      "[PluginParameterDefinition-1]\nName=Greeting\nType=string\nDefaultValue=hello\n"
                      "[ChannelParameterDefinition-1]\nName=Mode\nType=string\n"
                      "[ChannelParameterDefinition-2]\nName=Script timeout\nType=int\nDefaultValue=1\n");
    const std::string path =
        profile.writeChannel("p.channel", "[Config]\nScriptFilename=" + script + "\n[ChannelParameters]\nMode=feed\n");
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    Channel* channel = profile.manager->createChannel(std::move(store), nullptr, nullptr);
    // The type is tested before the channel goes to the manager, as everything below depends on
    // the script name having led to a PluginChannel.
    ASSERT_NE(nullptr, dynamic_cast<PluginChannel*>(channel));
    profile.manager->addChannel(channel, true);
    PluginChannel& plugin = dynamic_cast<PluginChannel&>(*channel);

    // All 256 byte values, zero included, to show that output reaches the feed unchanged and is
    // not treated as text.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += char(i);
    struct Case {
        const char* mode;
        std::string feed;   // expected feed when no error
        // With "stderr" the script writes to both streams and exits with 5, yet this is no error:
        // the error text becomes the feed and the exit code is passed over. An exit code counts as
        // a failure when nothing was written there, as in "rc". The flood of 100 x 1048576 bytes
        // exceeds the limit of 67108864.
        const char* error;  // expected error text, or null
    } cases[] = {
        {"feed", "<rss>ProcessRequest ", nullptr},
        {"rc", "", "The script failed: rc=3"},
        {"stderr", "trouble", nullptr},
        {"hang", "", "The script timed out."},
        {"binary", binary, nullptr},
        // 100 MB: stopped at the limit, not kept whole.
        {"flood", "", "The script wrote more than 67108864 bytes of output; it was stopped."},
    };
    for (const Case& c : cases) {
        {
            // The values are shared with the channel, so they are changed under the
            // configuration's lock. The inner block releases it before fetchFeed runs.
            CThreadSafetyExLock lock(&plugin.getPluginConfig().getLock());
            plugin.getPluginConfig().getChannelParameterValues()["Mode"] = c.mode;
            // 100 MB take their time on a loaded machine.
            plugin.getPluginConfig().getChannelParameterValues()["Script timeout"] =
                std::string(c.mode) == "flood" ? "60" : "1";
        }
        ChannelUpdateReq request(channel, nullptr, nullptr, nullptr);
        try {
            plugin.fetchFeed(request);
            EXPECT_EQ(nullptr, c.error) << c.mode;
            const std::string feed(request.getFeedData().begin(), request.getFeedData().end());
            // Only the start is compared, because the value of IsNewChannel follows it. The end is
            // checked separately below, where "hello" shows that the default of the plug-in
            // parameter reached the script.
            EXPECT_EQ(0u, feed.rfind(c.feed, 0)) << c.mode << ": " << feed;
            if (std::string(c.mode) == "feed") {
                EXPECT_NE(std::string::npos, feed.find(" hello</rss>")) << feed;
            }
        } catch (const std::exception& e) {
            // An exception in a case that expects none ends the test here, before the null pointer
            // could reach the text comparison.
            ASSERT_NE(nullptr, c.error) << c.mode << ": " << e.what();
            EXPECT_STREQ(c.error, e.what());
        }
    }
    // The path of this channel file marks the configuration files of this test. None may remain,
    // including those of the runs that failed or were stopped.
    EXPECT_EQ(0u, tempFilesHolding("ChannelConfigFile=" + channel->getChannelFilename().str()));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PluginChannel, DownloadsTheUrlForTheScriptAndPreprocessesIt) {
    TestProfile profile;
    InterpreterGuard guard;
    setScriptInterpreters({{".py", "/usr/bin/python3 %1 %2"}});
    // Every target under /d/ succeeds, whatever follows, so an expanded year needs no entry of its
    // own. The body is empty for /d/empty alone.
    testing_support::LoopbackHttpServer server([](const testing_support::LoopbackHttpServer::Request& r) {
        if (r.target.rfind("/d/", 0) == 0)
            return testing_support::LoopbackHttpServer::reply(200, "OK", r.target == "/d/empty" ? "" : "downloaded",
                                                              {{"Content-Type", "text/x-test"}});
        return testing_support::LoopbackHttpServer::reply(404, "Not Found", "no");
    });
    const std::string script = profile.dir.write(
        "plugin/feed.py",
        "import configparser, sys\n"
        "c = configparser.RawConfigParser(strict=False)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "s = c['System']\n"
        "if 'DownloadUrlFile' not in s: print('<none/>', end=''); sys.exit(0)\n"
        "r = c['DownloadUrl Response']\n"
        "print('<got>' + open(s['DownloadUrlFile']).read() + '|' + r['HttpHeader_Content-Type'] + '|' + "
        "str(r['DownloadUrlFile'] == s['DownloadUrlFile']) + '</got>', end='')\n");
    // Takes its mode as first argument and the path of the download as second. In "upper" it
    // rewrites that file in place and adds "!", so a change is visible even when the download was
    // empty.
    const std::string pre =
        profile.dir.write("plugin/pre.py",
                          "import sys\n"
                          "p = sys.argv[2]\n"
                          "mode = sys.argv[1]\n"
                          "if mode == 'upper': t = open(p).read(); open(p, 'w').write(t.upper() + '!')\n"
                          "if mode == 'rc': sys.exit(1)\n"
                          "if mode == 'warn': print('careful', file=sys.stderr, end='')\n");
    profile.dir.write("plugin/feed.plugin",
                      "[ChannelParameterDefinition-1]\nName=Download URL\nType=string\n"
                      "[ChannelParameterDefinition-2]\nName=Download URL pre-processing command\nType=string\n");
    const std::string path = profile.writeChannel("d.channel", "[Config]\nScriptFilename=" + script + "\n");
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    Channel* channel = profile.manager->createChannel(std::move(store), nullptr, nullptr);
    profile.manager->addChannel(channel, true);
    PluginChannel& plugin = dynamic_cast<PluginChannel&>(*channel);

    // The second argument shifts the time by seconds, here one day. The result must equal what
    // strftime gives for the same moment in local time.
    const std::string tomorrow = expandUrlTimeTemplate("{%Y%}{%m%}{%d%}", 86400).toString();
    char expected[16];
    const std::time_t then = std::time(nullptr) + 86400;
    std::tm local{};
    localtime_r(&then, &local);
    std::strftime(expected, sizeof expected, "%Y%m%d", &local);
    EXPECT_EQ(expected, tomorrow);

    // Ends in a space so that a case can append the mode. The path of the download is not written
    // here; it is added when the command is run.
    const std::string preCommand = "/usr/bin/python3 \"" + pre + "\" ";
    struct Case {
        std::string url;
        std::string command;
        std::string feed;   // expected when no error
        // The "warn" command exits with 0 but writes to its error stream, and that alone makes it
        // fail. For the feed script, text on that stream is taken as the feed instead.
        std::string error;  // expected error text, or empty
    } cases[] = {
        {"", "", "<none/>", ""},
        {server.url("/d/{%Y%}"), "", "<got>downloaded|text/x-test|True</got>", ""},
        {server.url("/d/x"), preCommand + "upper", "<got>DOWNLOADED!|text/x-test|True</got>", ""},
        {server.url("/d/empty"), preCommand + "upper", "<got>!|text/x-test|True</got>", ""},
        {server.url("/d/x"), preCommand + "rc", "", "Plugin download pre-processing command failed: rc=1"},
        {server.url("/d/x"), preCommand + "warn", "", "Plugin download pre-processing command failed:\ncareful"},
        {server.url("/missing"), "", "", "Feed update error: HTTP 404 Not Found"},
    };
    for (const Case& c : cases) {
        {
            CThreadSafetyExLock lock(&plugin.getPluginConfig().getLock());
            ParameterValueMap& values = plugin.getPluginConfig().getChannelParameterValues();
            // Both values are set anew for each case, so an empty command here also removes the
            // one left by the case before.
            values["Download URL"] = c.url;
            values["Download URL pre-processing command"] = c.command;
        }
        ChannelUpdateReq request(channel, nullptr, nullptr, nullptr);
        try {
            plugin.fetchFeed(request);
            EXPECT_EQ("", c.error) << c.url;
            EXPECT_EQ(c.feed, std::string(request.getFeedData().begin(), request.getFeedData().end())) << c.url;
        } catch (const std::exception& e) {
            // A case that expects success has an empty error text, so an unexpected exception
            // fails here and shows its message.
            EXPECT_EQ(c.error, e.what()) << c.url;
        }
    }
    // Two spellings are searched because the "upper" command changes the file in place: a leftover
    // could hold the text as downloaded or in capitals.
    EXPECT_EQ(0u, tempFilesHolding("downloaded"));
    EXPECT_EQ(0u, tempFilesHolding("DOWNLOADED"));
    EXPECT_EQ(0u, tempFilesHolding("ChannelConfigFile=" + channel->getChannelFilename().str()));
}
