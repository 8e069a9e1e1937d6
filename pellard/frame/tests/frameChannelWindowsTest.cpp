// The main frame opens channel windows: with the real engine on a home of
// the test's own and its channels served from 127.0.0.1, the engine's
// request for a channel by its local id and the frame's own message open
// the channel's window in the MDI area, listing the channel's items and
// loading its summary page; an unknown id is reported to the caller.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "frameTestSupport.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/tests/realApplication.h"

#include "archive/item.h"
#include "archive2/workpadItem.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/uiHandler.h"
#include "shared/channelDesktopSettings.h"
#include "testing/loopbackHttpServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTreeWidget>

#include <thread>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

std::string feedOf(const std::string& title, int items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

}  // namespace

TEST(FrameChannelWindows, TheEnginesRequestAndTheFramesMessageOpenAChannelsWindow) {
    Server server([&](const Server::Request& request) {
        const std::string name = request.target.substr(1);
        return Server::reply(200, "OK", feedOf(name, name == "alpha" ? 3 : 1),
                             {{"Content-Type", "application/rss+xml"}});
    });
    browser_test::FakeSurfaces surfaces;
    gui_test::RealApplication real("", "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    for (const char* name : {"alpha", "beta", "gamma"})
        real.home.write(std::string("cfg/rivno/Channels/") + name + ".channel",
                        "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name) + "\n");
    ASSERT_TRUE(real.start());
    gui_test::RecordingSink& sink = real.sink;
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    auto channelNamed = [&](const std::string& file) -> channels::Channel* {
        for (channels::Channel* c : manager->getChannels())
            if (c->getChannelFilename().fileName() == file) return c;
        return nullptr;
    };
    channels::Channel* alpha = nullptr;
    channels::Channel* beta = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alpha = channelNamed("alpha.channel");
            beta = channelNamed("beta.channel");
            return alpha && beta && frame.unreadCount(alpha) == 3 && frame.unreadCount(beta) == 1;
        },
        60000));
    ASSERT_NE(CChannelDoc::docTemplate(), nullptr) << "the frame installs the channel window template";
    frame.show();

    // The engine's request, by local channel id, as the local HTTP
    // interface sends it.
    std::unique_ptr<uiLib::MessagePayload> request = std::make_unique<bridgeMessages::OpenChannelPayload>();
    std::shared_ptr<bridgeMessages::ErrorText> answer =
        static_cast<bridgeMessages::OpenChannelPayload*>(request.get())->error;
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), alpha->getLocalChannelId(), request);
    EXPECT_FALSE(answer->set);
    CChannelDoc* document = CChannelDoc::findDocument(alpha);
    ASSERT_NE(document, nullptr);
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getChannel(), alpha);
    EXPECT_EQ(window->itemView()->rowCount(), 3);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), alpha);
    // Its summary page from the program's own interface.
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->loads.empty(); }, 10000));
    EXPECT_TRUE(CChannelBrowserView::isSummaryPageUrl(surface->loads.back(), channels::getLocalPortNo()))
        << surface->loads.back();
    EXPECT_NE(surface->loads.back().find("?id=" + std::to_string(alpha->getLocalChannelId())), std::string::npos);

    // Asked again: the same window.
    std::unique_ptr<uiLib::MessagePayload> again = std::make_unique<bridgeMessages::OpenChannelPayload>();
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), alpha->getLocalChannelId(), again);
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 1u);

    // An id no channel has: the text goes back to the caller.
    std::unique_ptr<uiLib::MessagePayload> unknown = std::make_unique<bridgeMessages::OpenChannelPayload>();
    std::shared_ptr<bridgeMessages::ErrorText> unknownAnswer =
        static_cast<bridgeMessages::OpenChannelPayload*>(unknown.get())->error;
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), 99999, unknown);
    EXPECT_TRUE(unknownAnswer->set);
    EXPECT_EQ(unknownAnswer->text, "Can't find the channel: lci=99999");

    // The frame's own message with the channel, and the UI handler's way.
    std::unique_ptr<uiLib::MessagePayload> open = std::make_unique<bridgeMessages::ChannelPayload>(beta);
    frame.onMessage(uiLib::WM_APP + 0x3F, 0, open);
    ASSERT_NE(CChannelDoc::findDocument(beta), nullptr);
    EXPECT_TRUE(UiHandler::frame().openChannelWindow(beta, false));
    EXPECT_EQ(UiHandler::frame().childWindowCount(), 2);
    EXPECT_TRUE(sink.texts.empty()) << sink.texts.front();

    // The commands, through the router: Open on what My Channels has
    // selected, Re-open last channel after its window closed, Open next
    // channel, Mark all as read on the active window.
    auto* bar = dynamic_cast<CWorkspaceBar*>(frame.workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();
    bar->activateTab(CWorkspaceBar::kMyChannels);
    channels::Channel* gamma = channelNamed("gamma.channel");
    ASSERT_NE(gamma, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->manager().channelItems(gamma).empty(); }, 10000));
    pane->setCurrentItem(*pane->manager().channelItems(gamma).begin());
    EXPECT_TRUE(frame.router().update(32845).enabled);
    EXPECT_TRUE(frame.runCommand(32845));
    CChannelDoc* gammaDoc = CChannelDoc::findDocument(gamma);
    ASSERT_NE(gammaDoc, nullptr);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), gamma);
    EXPECT_TRUE(frame.router().update(32952).enabled);

    EXPECT_FALSE(frame.router().update(32964).enabled);  // nothing closed yet
    gammaDoc->getFrameWnd()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CChannelDoc::findDocument(gamma), nullptr);
    EXPECT_TRUE(frame.router().update(32964).enabled);
    EXPECT_TRUE(frame.runCommand(32964));
    ASSERT_NE(CChannelDoc::findDocument(gamma), nullptr);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), gamma);

    pane->setCurrentItem(*pane->manager().channelItems(alpha).begin());
    EXPECT_TRUE(frame.router().update(32963).enabled);
    EXPECT_TRUE(frame.runCommand(32963));
    channels::Channel* next = pane->manager().getSelectedChannel();
    EXPECT_NE(next, alpha);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(CChannelDoc::findDocument(next), nullptr);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), next);

    // Mark all as read on the active window: its items are read.
    const std::vector<uint32_t> shownItems = CChannelDoc::findDocument(next)->getItemIds();
    ASSERT_FALSE(shownItems.empty());
    EXPECT_TRUE(frame.runCommand(32952));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (uint32_t item : shownItems)
                if (!channels::getChannelDesktopSettings(*next).isViewedFeedItem(item)) return false;
            return true;
        },
        10000));
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 3u);

    // A hook library's "OpenFeedItem", as Glimmet's window sends it (on the
    // thread that reads the library's answers): alpha's window on the item.
    auto* alphaWindow = dynamic_cast<CChannelMdiChildWnd*>(CChannelDoc::findDocument(alpha)->getFrameWnd());
    ASSERT_NE(alphaWindow, nullptr);
    std::vector<uint32_t> listed;
    alphaWindow->itemView()->getListedItemIds(listed);
    ASSERT_GE(listed.size(), 2u);
    const uint32_t lastItem = listed.back();
    std::thread reader([alpha, lastItem] {
        channels::passHookHostRequest(static_cast<int32_t>(uiLib::WM_APP + 0x67),
                                      {static_cast<int64_t>(reinterpret_cast<uintptr_t>(alpha)), lastItem});
    });
    reader.join();
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), alpha);
    EXPECT_EQ(alphaWindow->itemView()->getSelectedItemId(), lastItem);

    // A balloon's click and the tasks pane's favourite reach the windows too.
    EXPECT_TRUE(frame.desktop().openChannelWindow(beta, 0, 0));
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), beta);
    real.options.channelFavorites().addFavorite(gamma->getChannelGuid());
    std::unique_ptr<uiLib::MessagePayload> none;
    EXPECT_EQ(frame.onMessage(uiLib::WM_APP + 0x32, 0, none), 0);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), gamma);
    EXPECT_EQ(frame.onMessage(uiLib::WM_APP + 0x32, 1, none), -1);  // no second favourite

    // The welcome page in its simple browser window, through the program's
    // shared actions, once an address is set (none ships).
    const std::string shippedWelcomeUrl = AppUrlSettings::instance().welcomeUrl;
    AppUrlSettings::instance().welcomeUrl = "https://maker.example/welcome/";
    EXPECT_TRUE(frame.runCommand(32891));
    AppUrlSettings::instance().welcomeUrl = shippedWelcomeUrl;
    CSimpleBrowserDoc* welcome = CSimpleBrowserDoc::findOrCreate("Welcome to Rivno", false, false, false);
    ASSERT_NE(welcome, nullptr);
    ASSERT_NE(surfaces.last(), nullptr);
    ASSERT_FALSE(surfaces.last()->loads.empty());
    EXPECT_EQ(surfaces.last()->loads.back().rfind("https://maker.example/welcome/?port=", 0), 0u)
        << surfaces.last()->loads.back();
    EXPECT_EQ(surfaces.last()->loads.back().find("isNewUser"), std::string::npos);

    // The last closed channel deleted since: Re-open last channel is off
    // and only beeps (the gone channel is never read).
    CChannelDoc::findDocument(beta)->getFrameWnd()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(CChannelDoc::lastClosedChannel(), beta);
    channels::deleteChannel(*beta, true);
    ASSERT_TRUE(beta->isDeleted());
    for (int i = 0; i < 4; ++i) frame.tick();
    EXPECT_FALSE(frame.router().update(32964).enabled);
    EXPECT_FALSE(frame.runCommand(32964));

    frame.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&frame, "frameChannelWindow")));
}

// The Send to commands of a channel window act on the item selected in its
// list: its URL, its summary as text and HTML on the clipboard, the item on
// a workpad; with no item selected, on the window's page.
TEST(FrameChannelWindows, TheSendToCommandsActOnTheSelectedItemOrTheWindowsPage) {
    Server server([&](const Server::Request&) {
        return Server::reply(200, "OK", feedOf("alpha", 3), {{"Content-Type", "application/rss+xml"}});
    });
    browser_test::FakeSurfaces surfaces;
    gui_test::RealApplication real("\n[Workpads]\nGuid-1={send-pad}\nName-1=Send pad\n",
                                   "[Debug]\nChannelQueueCheckInterval=1\n");
    real.home.write("cfg/rivno/Channels/alpha.channel", "[Config]\nRssChannelUrl=" + server.url("/alpha") + "\n");
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    channels::Channel* alpha = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (channels::Channel* c : manager->getChannels())
                if (c->getChannelFilename().fileName() == "alpha.channel") alpha = c;
            return alpha && frame.unreadCount(alpha) == 3;
        },
        60000));
    frame.show();
    std::unique_ptr<uiLib::MessagePayload> open = std::make_unique<bridgeMessages::ChannelPayload>(alpha);
    frame.onMessage(uiLib::WM_APP + 0x3F, 0, open);
    CChannelDoc* document = CChannelDoc::findDocument(alpha);
    ASSERT_NE(document, nullptr);
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd());
    ASSERT_NE(window, nullptr);
    std::vector<uint32_t> listed;
    window->itemView()->getListedItemIds(listed);
    uint32_t chosen = 0;
    {
        CThreadSafetyExSharedLock guard(&document->itemLock());
        for (uint32_t id : listed)
            if (archive::Item* item = document->findItem(id); item && item->getUrl() == "http://example.org/alpha/1")
                chosen = id;
    }
    ASSERT_NE(chosen, 0u);
    ASSERT_TRUE(window->itemView()->selectItemById(chosen, true));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // As the window's tab menu and its item list's menu hand the chosen
    // command to the window.
    const auto enabled = [&](uint32_t id) {
        uiLib::CommandState state;
        return window->onUpdateCommand(id, state) && state.enabled;
    };
    ASSERT_TRUE(enabled(33183));
    window->onCommand(33183);
    EXPECT_EQ(clipboard->text().toStdString(), "http://example.org/alpha/1");
    window->onCommand(33184);
    EXPECT_EQ(clipboard->text().toStdString(), "Body 1");
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_TRUE(clipboard->mimeData()->html().contains(QStringLiteral("Body 1")));

    ASSERT_TRUE(enabled(33186)) << "a workpad exists";
    window->onCommand(33186);
    const auto bar = CWorkpadDockingControlBar::registry().find("{send-pad}");
    ASSERT_NE(bar, CWorkpadDockingControlBar::registry().end());
    const int row = bar->second->findItemRow("http://example.org/alpha/1", std::string());
    ASSERT_GE(row, 0);
    archive2::WorkpadItem* kept = bar->second->itemAt(row);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getTitle().asText(), "alpha item 1");
    EXPECT_EQ(kept->getParentChannelGuid(), alpha->getChannelGuid());

    // Nothing selected: the window stands for its channel (no home page
    // here: its feed).
    window->itemView()->list()->clearSelection();
    window->onCommand(33183);
    EXPECT_EQ(clipboard->text().toStdString(), server.url("/alpha"));
    EXPECT_TRUE(real.sink.texts.empty()) << real.sink.texts.front();
}
