// The Glimmet monitor window from the program itself: the real application
// over the real engine, a channel served from 127.0.0.1 with the Glimmet
// hook library attached. The Edit menu lists the hook's commands; "Open the
// monitor window" runs the library in its call host, which opens the
// window; Enter on the window's first item comes back to the program as
// the library's "OpenFeedItem", and the channel's window opens on that
// item.

#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "../../channelWindow/tests/fakeBrowserSurface.h"

#include "channels/channel.h"
#include "channels/channelHookLibrary.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/shell/frameGroups.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"

#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#ifdef GLIMMET_LIBRARY

namespace {

using Server = testing_support::LoopbackHttpServer;

const char* kFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Harbour</title><link>http://example.org/</link>"
    "<description>d</description><item><title>Ferry</title><link>http://example.org/1</link><guid>h-1</guid>"
    "<description>one</description></item><item><title>Tide</title><link>http://example.org/2</link>"
    "<guid>h-2</guid><description>two</description></item></channel></rss>";

}  // namespace

TEST(FrameGlimmet, TheEditMenuOpensTheMonitorWindowAndItsItemComesBack) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", kFeed, {{"Content-Type", "application/rss+xml"}});
    });
    browser_test::FakeSurfaces surfaces;
    gui_test::RealApplication real("", "[Debug]\nChannelQueueCheckInterval=1\n");
    // The library and its window program, in a folder of the test's own.
    const std::filesystem::path folder = real.home.path() + "/hooks";
    std::filesystem::create_directories(folder);
    for (const char* from : {GLIMMET_LIBRARY, GLIMMET_WINDOW_PROGRAM}) {
        const std::filesystem::path to = folder / std::filesystem::path(from).filename();
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
    }
    channels::internal::setCallHostProgram(RIVNO_TEST_CALL_HOST);
    users_test::ScopedEnv state;
    state.set("XDG_STATE_HOME", real.home.path() + "/state");
    const std::string hookFile = real.home.write(
        "hooks/Glimmet.hook",
        "[Config]\nDisplayName=Glimmet monitor window\nScriptFilename=" +
            (folder / std::filesystem::path(GLIMMET_LIBRARY).filename()).string() +
            "\n[Debug]\nEnableLog=1\nSimulatedKeys=End Home Return\n[Events]\nChannelHookLoaded=1\n"
            "[ChannelHookCommandDefinition-1]\nName=OpenWindow\nDisplayName=Open the monitor window\n"
            "[ChannelHookCommandDefinition-2]\nName=CloseWindow\nDisplayName=Close the monitor window\n");
    real.home.write("cfg/rivno/Channels/harbour.channel",
                    "[Config]\nRssChannelUrl=" + server.url("/harbour") + "\n[Channel Hooks]\nChannelHook1=" + hookFile +
                        "\n");
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    channels::Channel* harbour = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (channels::Channel* c : manager->getChannels()) harbour = c;
            return harbour && frame.unreadCount(harbour) == 2;
        },
        60000));
    ASSERT_EQ(harbour->getSettings().getHookList().size(), 1u);
    frame.show();

    // The channel's window is the current object; its Edit menu has the
    // hook's sub-menu.
    ASSERT_NE(CChannelDoc::openChannel(harbour, true), nullptr);
    frame.workspaceBar()->hide();
    QMenu* edit = nullptr;
    for (QAction* a : frame.appMenuBar()->actions())
        if (a->text() == QStringLiteral("&Edit")) edit = a->menu();
    ASSERT_NE(edit, nullptr);
    emit edit->aboutToShow();
    QAction* open = nullptr;
    for (QAction* a : edit->actions())
        if (QMenu* sub = a->menu()) {
            EXPECT_EQ(sub->title().toStdString(), "Glimmet monitor window");
            for (QAction* item : sub->actions())
                if (item->text() == QStringLiteral("Open the monitor window")) open = item;
        }
    ASSERT_NE(open, nullptr);

    // Its window opens; the library's Enter on the first item reaches the
    // program, which shows that item in the channel's window.
    CChannelDoc* document = CChannelDoc::findDocument(harbour);
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd());
    ASSERT_NE(window, nullptr);
    window->itemView()->list()->clearSelection();
    testing_support::LogCapture callbacks(&frame::channelHookCallbacksGroup);
    open->trigger();
    EXPECT_TRUE(real.sink.texts.empty()) << real.sink.texts.front();
    const std::string log = real.home.path() + "/state/rivno/Glimmet.log";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return callbacks.text().find("Opening the specified feed item: feedItemId=") != std::string::npos; },
        30000))
        << frame_test::readFile(log) << callbacks.text();
    const uint32_t shownItem = window->itemView()->getSelectedItemId();
    ASSERT_NE(shownItem, 0u);
    const std::string shownId = std::to_string(shownItem);
    EXPECT_NE(callbacks.text().find("feedItemId=" + shownId + "\n"), std::string::npos) << callbacks.text();
    EXPECT_NE(frame_test::readFile(log).find("CMonitorWindow created OK."), std::string::npos)
        << frame_test::readFile(log);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), harbour);

    // Closed from the menu again.
    emit edit->aboutToShow();
    for (QAction* a : edit->actions())
        if (QMenu* sub = a->menu())
            for (QAction* item : sub->actions())
                if (item->text() == QStringLiteral("Close the monitor window")) item->trigger();
    EXPECT_NE(frame_test::readFile(log).find("Found the CMonitorWindow - destroying it."), std::string::npos);
    EXPECT_TRUE(real.sink.texts.empty());
    real.stop();
    channels::internal::setCallHostProgram("");
}

#endif
