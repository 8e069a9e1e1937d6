// The Javascript check over a fake surface: its address, the time-out and
// the flag it leaves for the run.

#include "fakeBrowserSurface.h"
#include "feedEngine/localPortListener.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "pellard/tests/guiTestSupport.h"
#include "testing/logCapture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using browser_test::FakeSurfaces;

TEST(DetectJavascript, TheAddressHasNoTokenATimeOutOfZeroEndsAtTheFirstTickAndAFoundVariableSetsTheFlag) {
    EXPECT_EQ(DetectJavascript::testUrl(),
              "http://127.0.0.1:" + std::to_string(feedEngine::LocalPortListener::getPortNo()) + "/_detectJs");
    gui_test::DebugSwitches debug;
    FakeSurfaces surfaces;
    QWidget mainWindow;
    testing_support::LogCapture log("Startup");

    // A page without the variable and no time to wait: one tick ends it.
    debug.set("DetectJavascriptTimeout", "0");
    DetectJavascript::start(&mainWindow);
    DetectJavascript* check = DetectJavascript::running();
    ASSERT_NE(check, nullptr);
    ASSERT_NE(surfaces.last(), nullptr);
    EXPECT_EQ(surfaces.last()->loads, std::vector<std::string>{DetectJavascript::testUrl()});
    surfaces.last()->scriptAnswer = [](const std::string&) { return "false"; };
    check->tick();
    EXPECT_EQ(DetectJavascript::running(), nullptr);
    EXPECT_FALSE(DetectJavascript::isJavascriptAvailable());
    EXPECT_NE(log.text().find("WARNING: Javascript is not available."), std::string::npos);
    QApplication::processEvents();

    // The page's own script defines js: the next tick after the answer
    // finds it; other navigations of the hidden surface are refused.
    debug.set("DetectJavascriptTimeout", "10");
    DetectJavascript::start(&mainWindow);
    check = DetectJavascript::running();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->onNavigationRequest("http://example.test/", true, true));
    surfaces.last()->scriptAnswer = [](const std::string& script) {
        return script == "typeof js !== 'undefined'" ? "true" : "false";
    };
    check->tick();
    EXPECT_TRUE(surfaces.last()->scriptWorlds.back());
    EXPECT_TRUE(QTest::qWaitFor([] { return DetectJavascript::running() == nullptr; }, 30000));
    EXPECT_TRUE(DetectJavascript::isJavascriptAvailable());
    EXPECT_NE(log.text().find("- Javascript is available."), std::string::npos);
    EXPECT_NE(log.text().find("Checking for Javascript: " + DetectJavascript::testUrl()), std::string::npos);
}
