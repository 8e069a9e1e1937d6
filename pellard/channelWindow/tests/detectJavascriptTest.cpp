// The Javascript check over a fake surface: its address, the time-out, the
// flag it leaves for the run and where its page lies.

#include "fakeBrowserSurface.h"
#include "feedEngine/localPortListener.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "pellard/tests/guiTestSupport.h"
#include "testing/logCapture.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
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

TEST(DetectJavascript, ThePageLiesBeneathTheMainWindowsPartsTakesNoClickOrFocusAndGoesWithTheCheckOrTheWindow) {
    gui_test::DebugSwitches debug;
    FakeSurfaces surfaces;
    debug.set("DetectJavascriptTimeout", "0");
    auto mainWindow = std::make_unique<QMainWindow>();
    auto* part = new QWidget;
    part->setFocusPolicy(Qt::StrongFocus);
    mainWindow->setCentralWidget(part);
    mainWindow->resize(400, 300);
    mainWindow->show();

    for (const bool windowGoesFirst : {false, true}) {
        SCOPED_TRACE(windowGoesFirst ? "the main window goes first" : "the check ends");
        DetectJavascript::start(mainWindow.get());
        DetectJavascript* check = DetectJavascript::running();
        ASSERT_NE(check, nullptr);
        ASSERT_NE(surfaces.last(), nullptr);
        QPointer<QWidget> page = surfaces.last()->widget();
        ASSERT_NE(page, nullptr);
        QWidget* holder = page->parentWidget();
        ASSERT_NE(holder, nullptr);
        // Inside the main window, exactly under its central part, beneath
        // every other part, following the central part as it changes.
        EXPECT_EQ(holder->parentWidget(), mainWindow.get());
        EXPECT_TRUE(holder->isVisible());
        EXPECT_EQ(holder->geometry(), part->geometry());
        EXPECT_EQ(page->geometry(), holder->rect());
        mainWindow->resize(windowGoesFirst ? 500 : 300, 360);
        QCoreApplication::processEvents();
        EXPECT_EQ(holder->geometry(), part->geometry());
        EXPECT_EQ(page->geometry(), holder->rect());
        QWidget* lowest = nullptr;
        for (QObject* child : mainWindow->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && !lowest) lowest = widget;
        EXPECT_EQ(lowest, holder);
        // A click goes to the window's part; the focus never to the page.
        const QPoint centre = mainWindow->rect().center();
        EXPECT_TRUE(mainWindow->childAt(centre) == part || part->isAncestorOf(mainWindow->childAt(centre)));
        EXPECT_EQ(page->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(page->isEnabled());

        if (windowGoesFirst) {
            QPointer<DetectJavascript> watched(check);
            mainWindow.reset();
            EXPECT_EQ(DetectJavascript::running(), nullptr);
            EXPECT_TRUE(watched.isNull());
            EXPECT_TRUE(page.isNull());
        } else {
            surfaces.last()->scriptAnswer = [](const std::string&) { return "false"; };
            check->tick();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(DetectJavascript::running(), nullptr);
            EXPECT_TRUE(page.isNull());
            EXPECT_EQ(mainWindow->findChild<QWidget*>("javascriptCheck"), nullptr);
        }
    }

    // A window without a central part: the page lies in a window of no one
    // that stays hidden.
    QWidget bare;
    bare.show();
    DetectJavascript::start(&bare);
    ASSERT_NE(DetectJavascript::running(), nullptr);
    QWidget* page = surfaces.last()->widget();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(bare.isAncestorOf(page));
    EXPECT_FALSE(page->isVisible());
    surfaces.last()->scriptAnswer = [](const std::string&) { return "false"; };
    DetectJavascript::running()->tick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(DetectJavascript::running(), nullptr);
}
