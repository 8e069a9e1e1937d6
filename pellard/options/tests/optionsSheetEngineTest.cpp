// The options sheet over the real engine on a temporary profile: a new
// token or port set on the Advanced page reaches the local HTTP interface
// once the options-changed event has the engine reconfigure its services,
// as the main window does. The old token is refused afterwards and the
// listener moves to the new port. Servers only on 127.0.0.1.

#include "feedEngine/tests/engineTestSupport.h"

#include "optionsSheetTestSupport.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

// The channel list asked for without a channel: the answer says so only
// to a good token.
std::string ask(int port, const std::string& token) {
    return engine_test::httpGet(port, "/channels/get?token=" + token, "127.0.0.1:" + std::to_string(port));
}
bool accepted(int port, const std::string& token) {
    return ask(port, token).find("<r>No channels were selected.</r>") != std::string::npos;
}

TEST(OptionsSheetEngineTest, ANewTokenAndPortReachTheListenerAndTheOldTokenIsRefused) {
    engine_test::EngineProfile p;
    p.machine.write("install/Resources/api/generic.xml", "{%SET-CONTENT-TYPE% text/xml}<r>{%ERROR-MSG%}</r>");
    p.startAll();
    // Stopped in order whatever the test finds.
    struct Stop {
        engine_test::EngineProfile& p;
        ~Stop() { feedEngine::stopEngine(*p.engine, &p.options); }
    } stop{p};
    p.general.setHttpApiToken("first-token");
    const int oldPort = feedEngine::LocalPortListener::getActualPort();
    ASSERT_GT(oldPort, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return accepted(oldPort, "first-token"); }))
        << ask(oldPort, "first-token");
    EXPECT_FALSE(accepted(oldPort, "second-token"));

    config::MemoryStore hints{"hints"};
    frameSettings::setStore(&hints);
    gui_test::RecordingSink sink;
    Sheet::setMainWindowCheck([] { return true; });
    int reconfigured = 0;
    // What the main window does on the event.
    Sheet::setOptionsChangedHook([&](bool, bool) {
        ++reconfigured;
        p.engine->configureServices();
    });
    int newPort = 0;
    {
        engine_test::PortHolder spare(0);
        newPort = spare.port();
    }

    Sheet sheet(nullptr, Sheet::AdvancedPage, p.options);
    A& page = sheet.advancedPage();
    std::string shownToken;
    gui_test::whenModal([&] {
        shownToken = edit(&page, A::kToken)->text().toStdString();
        setText(&page, A::kToken, "second-token");
        setText(&page, A::kPort, std::to_string(newPort));
        sheet.button(uiLib::kIdOk)->click();
        if (sheet.isVisible()) sheet.button(uiLib::kIdCancel)->click();
    });
    EXPECT_EQ(uiLib::IDOK, sheet.DoModal());
    EXPECT_TRUE(sink.texts.empty()) << sink.texts.front();
    EXPECT_EQ("first-token", shownToken);
    EXPECT_EQ(1, reconfigured);

    EXPECT_EQ(newPort, feedEngine::LocalPortListener::getActualPort());
    EXPECT_TRUE(accepted(newPort, "second-token"));
    const std::string refused = ask(newPort, "first-token");
    EXPECT_NE(std::string::npos, refused.find("<r>Invalid HTTP API token.</r>"))
        << "the old token is refused: " << refused;
    EXPECT_TRUE(accepted(newPort, p.general.getInternalApiToken())) << "the program's own pages still work";
    EXPECT_TRUE(ask(oldPort, "second-token").empty()) << "nothing listens on the old port";
    // The options were saved with the profile.
    const std::string config = testing_support::readFile(p.machine.configHome() + "rivno/config.ini");
    EXPECT_NE(std::string::npos, config.find("AppServerPortNo=" + std::to_string(newPort))) << config;
    EXPECT_EQ(std::string::npos, config.find("second-token")) << "the token is stored enciphered";

    Sheet::setMainWindowCheck(nullptr);
    Sheet::setOptionsChangedHook(nullptr);
    frameSettings::setStore(nullptr);
}

}  // namespace
}  // namespace options_sheet_test
