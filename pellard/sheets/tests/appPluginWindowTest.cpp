// The application plug-in windows in the main frame, over browser surfaces
// of the test's own: one window per plug-in with its page from the file
// the plug-in wrote, the page made again when it is opened again, a
// failing page shown as a message, zoom limits, and a closed window gone
// from the registry.

#include "pellard/channelWindow/tests/fakeBrowserSurface.h"
#include "pellard/frame/tests/frameTestSupport.h"

#include "channels/appPlugin.h"
#include "config/iniFileStore.h"
#include "pellard/sheets/appPluginDoc.h"
#include "pellard/sheets/appPluginMdiChildWnd.h"
#include "pellard/tests/guiTestSupport.h"
#include "testing/tempDir.h"

#include <QCoreApplication>
#include <QMdiArea>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct PagePlugin : channels::AppPlugin {
    explicit PagePlugin(std::string page) : channels::AppPlugin(nullptr), page(std::move(page)) {}
    tools::FilePath generateMainPage() override {
        ++pages;
        if (page.empty()) throw std::runtime_error("The plugin returned an empty main page.");
        return tools::FilePath(page);
    }
    void processRequest(const std::string&, const std::string&, std::vector<char>&, channels::Channel*) override {}
    std::string page;
    int pages = 0;

protected:
    void load(config::IniFileStore&, const tools::FilePath&) override {}
};

void define(channels::AppPlugin& plugin, testing_support::TempDir& dir, const std::string& name) {
    auto store = std::make_unique<config::IniFileStore>();
    const std::string path =
        dir.write(name + ".plugin", "[Config]\nAppPluginId=" + name + "\nAppPluginDisplayName=" + name + " board\n");
    store->load(tools::FilePath(path));
    plugin.loadDefinition(std::move(store), tools::FilePath(path));
}

TEST(AppPluginWindowTest, OneWindowPerPluginWithItsPage) {
    testing_support::TempDir dir;
    gui_test::RecordingSink sink;
    browser_test::FakeSurfaces surfaces;
    frame_test::FrameRun run;
    const std::string page = dir.write("main.html", "<html>board</html>");
    PagePlugin plugin(page);
    define(plugin, dir, "tides");
    const int before = static_cast<int>(run.frame->mdiArea()->subWindowList().size());

    CAppPluginDoc* document = CAppPluginDoc::openAppPluginWindow(&plugin);
    ASSERT_NE(document, nullptr);
    CAppPluginMdiChildWnd* frame = getAppPluginFrame(document);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getTitle(), "tides board");
    ASSERT_NE(surfaces.last(), nullptr);
    EXPECT_EQ(surfaces.last()->loads, std::vector<std::string>{"file://" + page});
    EXPECT_FALSE(frame->isNavBarVisible());  // NavBarMode 0 hides it
    EXPECT_EQ(CAppPluginDoc::getAppPlugin(frame), &plugin);

    // Opened again: the same window, the page made anew.
    EXPECT_EQ(CAppPluginDoc::openAppPluginWindow(&plugin), document);
    EXPECT_EQ(plugin.pages, 2);
    EXPECT_EQ(static_cast<int>(run.frame->mdiArea()->subWindowList().size()), before + 1);

    // Zoom stops at 50 and 400.
    frame->activeView()->setZoom(395);
    frame->zoomIn();
    EXPECT_EQ(frame->activeView()->getZoom(), 400);
    frame->activeView()->setZoom(55);
    frame->zoomOut();
    EXPECT_EQ(frame->activeView()->getZoom(), 50);
    frame->restoreZoom();
    EXPECT_EQ(frame->activeView()->getZoom(), 100);
    run.show();
    gui_test::screenshot(run.frame.get(), "sheets/plugin-window");

    // Closed, the plug-in has no window; the next open makes a new one.
    frame->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CAppPluginDoc::findDocument(&plugin), nullptr);
    CAppPluginDoc* fresh = CAppPluginDoc::openAppPluginWindow(&plugin);
    ASSERT_NE(fresh, nullptr);
    getAppPluginFrame(fresh)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sink.texts.empty());
}

TEST(AppPluginWindowTest, AFailingPageIsShownAndTheWindowStays) {
    testing_support::TempDir dir;
    gui_test::RecordingSink sink;
    browser_test::FakeSurfaces surfaces;
    frame_test::FrameRun run;
    PagePlugin plugin("");
    define(plugin, dir, "broken");
    CAppPluginDoc* document = CAppPluginDoc::openAppPluginWindow(&plugin);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(sink.texts, std::vector<std::string>{"The plugin returned an empty main page."});
    EXPECT_TRUE(surfaces.last()->loads.empty());
    CAppPluginDoc::openAppPluginWindow(&plugin);
    EXPECT_EQ(sink.texts.size(), 2u);
    getAppPluginFrame(document)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
