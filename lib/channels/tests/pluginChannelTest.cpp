#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/pluginChannel.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "channelObjectsTestSupport.h"
#include "config/iniFileStore.h"
#include "tools/tempFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace channels;
using channels_test::TestProfile;

namespace {

struct InterpreterGuard {
    ScriptInterpreterMap saved = getScriptInterpreters();
    ~InterpreterGuard() { setScriptInterpreters(saved); }
};

// Temporary files that hold the text (other test programs share the folder).
size_t tempFilesHolding(const std::string& text) {
    size_t count = 0;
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
    const std::string folder = "plug ins; $(touch " + marker + ") 'q\"";
    const std::string script = profile.dir.write(
        folder + "/feed.py",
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
        "if mode == 'hang': time.sleep(60)\n");
    profile.dir.write(folder + "/feed.plugin",
                      "[PluginParameterDefinition-1]\nName=Greeting\nType=string\nDefaultValue=hello\n"
                      "[ChannelParameterDefinition-1]\nName=Mode\nType=string\n"
                      "[ChannelParameterDefinition-2]\nName=Script timeout\nType=int\nDefaultValue=1\n");
    const std::string path =
        profile.writeChannel("p.channel", "[Config]\nScriptFilename=" + script + "\n[ChannelParameters]\nMode=feed\n");
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    Channel* channel = profile.manager->createChannel(std::move(store), nullptr, nullptr);
    ASSERT_NE(nullptr, dynamic_cast<PluginChannel*>(channel));
    profile.manager->addChannel(channel, true);
    PluginChannel& plugin = dynamic_cast<PluginChannel&>(*channel);

    struct Case {
        const char* mode;
        std::string feed;       // expected feed when no error
        const char* error;      // expected error text, or null
    } cases[] = {
        {"feed", "<rss>ProcessRequest ", nullptr},
        {"rc", "", "The script failed: rc=3"},
        {"stderr", "trouble", nullptr},
        {"hang", "", "The script timed out."},
    };
    for (const Case& c : cases) {
        {
            CThreadSafetyExLock lock(&plugin.getPluginConfig().getLock());
            plugin.getPluginConfig().getChannelParameterValues()["Mode"] = c.mode;
        }
        ChannelUpdateReq request(channel, nullptr, nullptr, nullptr);
        try {
            plugin.fetchFeed(request);
            EXPECT_EQ(nullptr, c.error) << c.mode;
            const std::string feed(request.getFeedData().begin(), request.getFeedData().end());
            EXPECT_EQ(0u, feed.rfind(c.feed, 0)) << c.mode << ": " << feed;
            if (std::string(c.mode) == "feed") {
                EXPECT_NE(std::string::npos, feed.find(" hello</rss>")) << feed;
            }
        } catch (const std::exception& e) {
            ASSERT_NE(nullptr, c.error) << c.mode << ": " << e.what();
            EXPECT_STREQ(c.error, e.what());
        }
    }
    EXPECT_EQ(0u, tempFilesHolding("ChannelConfigFile=" + channel->getChannelFilename().str()));
    EXPECT_FALSE(std::filesystem::exists(marker));
}
