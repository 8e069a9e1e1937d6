// The engine's stop ends the application plug-ins after the threads that
// fetch plug-in feeds, also while a request of another thread is still in
// a plug-in.

#include "channels/appPluginManager.h"
#include "channels/scriptEnvironment.h"
#include "engineTestSupport.h"
#include "tools/fileTests.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using engine_test::EngineProfile;
using engine_test::waitUntil;

TEST(FeedEngineStop, UnloadsTheAppPluginsWithARequestUnderWay) {
    EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\n");
    const std::string started = p.machine.root() + "/started";
    p.machine.write("install/AppPlugins/busy.sh", "touch '" + started + "'\nexec sleep 1000\n");
    p.machine.write("install/AppPlugins/busy.plugin", "[Config]\nPlugin=busy.sh\nAppPluginId=Busy\n");
    p.configureAll();
    p.engine->start(nullptr, false);
    // After the start, which sets the file associations of its own.
    const channels::ScriptInterpreterMap saved = channels::getScriptInterpreters();
    channels::setScriptInterpreters({{".sh", "/bin/sh %1 %2"}});
    channels::AppPluginManager& plugins = channels::AppPluginManager::instance();
    channels::AppPlugin* plugin = plugins.findAppPlugin("busy");
    ASSERT_NE(plugin, nullptr);

    // A request of the local port listener, say, that is still running.
    std::string failure;
    std::thread request([&] {
        std::vector<char> response;
        try {
            plugin->processRequest("page", "", response, nullptr);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    EXPECT_TRUE(waitUntil([&] { return tools::fileExists(tools::FilePath(started)); }, 60));
    p.engine->stop();
    request.join();
    // The stop ended the script, and with that the call.
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(plugins.findAppPlugin("busy"), nullptr);
    EXPECT_TRUE(plugin->isReleased());
    std::vector<char> response;
    EXPECT_THROW(plugin->processRequest("page", "", response, nullptr), std::exception);
    channels::setScriptInterpreters(saved);
}

}  // namespace
