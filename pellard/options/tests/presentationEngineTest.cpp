// The content presentation panel in the running program over the real
// engine, with the feed served from 127.0.0.1: the channel window's
// Properties opens the channel sheet, whose Configuration page holds the
// panel; Options... opens the options sheet, whose Display page holds it in
// its defaults form. Both reach the item pane and item filter pop-ups, and
// what is chosen is what the next summary page of the channel shows.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "feedEngine/tests/engineTestSupport.h"
#include "optionsSheetTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/rssChannel.h"
#include "config/store.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/itemFiltersMiniDlg.h"
#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/shell/bridgeMessages.h"
#include "shared/basicOptions.h"
#include "shared/channelDesktopSettings.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using P = CContentPresentationSubDialog;

std::string tides() {
    std::string xml =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tides</title><link>http://127.0.0.1/</link>"
        "<description>d</description>";
    for (int i = 1; i <= 3; ++i)
        xml += "<item><title>Tide number " + std::to_string(i) + "</title><link>http://127.0.0.1/t" +
               std::to_string(i) + "</link><guid>tide-" + std::to_string(i) +
               "</guid><description>&lt;b&gt;Harbour&lt;/b&gt; water " + std::to_string(i) +
               "</description></item>";
    return xml + "</channel></rss>";
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Both pop-ups of the panel once, each left with OK.
void throughBothPopups(QWidget* page) {
    bool pane = false, filters = false;
    options_sheet_test::onNextPanel<CItemPaneConfigMiniDlg>([&](CItemPaneConfigMiniDlg&) { pane = true; });
    qobject_cast<QAbstractButton*>(getDlgItem(page, P::kItemPane))->click();
    options_sheet_test::onNextPanel<CItemFiltersMiniDlg>([&](CItemFiltersMiniDlg&) { filters = true; });
    qobject_cast<QAbstractButton*>(getDlgItem(page, P::kFilters))->click();
    EXPECT_TRUE(pane && filters);
}

void choose(QWidget* page, int32_t id, int data) {
    auto* box = qobject_cast<QComboBox*>(getDlgItem(page, id));
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(box->findData(data));
}

}  // namespace

TEST(ContentPresentationWithTheEngine, TheSheetsPanelsChangeTheNextSummaryPage) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", tides(), {{"Content-Type", "application/rss+xml"}});
    });
    browser_test::FakeSurfaces surfaces;
    // The shipped summary template, from the source tree.
    gui_test::RealApplication real("DefaultChannelSummaryTemplateFilename=" + testing_support::sourceDir() +
                                       "/Resources/Channel Summary Templates/Vediz.template\n",
                                   "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    real.home.write("cfg/rivno/Channels/tides.channel", "[Config]\nRssChannelUrl=" + server.url("/tides") + "\n");
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    channels::Channel* channel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (channels::Channel* c : manager->getChannels())
                if (c->getChannelFilename().fileName() == "tides.channel") channel = c;
            return channel && frame.unreadCount(channel) == 3;
        },
        60000));
    frame.show();
    std::unique_ptr<uiLib::MessagePayload> open = std::make_unique<bridgeMessages::ChannelPayload>(channel);
    frame.onMessage(uiLib::WM_APP + 0x3F, 0, open);
    CChannelDoc* document = CChannelDoc::findDocument(channel);
    ASSERT_NE(document, nullptr);
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd());
    ASSERT_NE(window, nullptr);
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->loads.empty(); }, 10000));
    const std::string url = surface->loads.back();
    const int port = channels::getLocalPortNo();
    ASSERT_TRUE(CChannelBrowserView::isSummaryPageUrl(url, port)) << url;
    // The summary page the window asks for, as the browser would fetch it.
    const size_t pathAt = url.find('/', url.find("//") + 2);
    ASSERT_NE(pathAt, std::string::npos);
    auto summaryPage = [&] {
        return engine_test::httpGet(port, url.substr(pathAt), "127.0.0.1:" + std::to_string(port));
    };
    const std::string before = summaryPage();
    ASSERT_EQ(countOf(before, "Tide number "), 3u) << before;
    ASSERT_NE(before.find("<b>Harbour</b>"), std::string::npos) << "full content at first: " << before;

    // Properties of the channel window: the Configuration page's panel.
    bool sheetSeen = false;
    gui_test::whenModal(
        [&] {
            auto* sheet = dynamic_cast<CChannelPropSheet*>(QApplication::activeModalWidget());
            if (!sheet) return;
            sheetSeen = &sheet->channel() == channel;
            CChannelConfigPropPage& page = sheet->configPage();
            throughBothPopups(&page);
            qobject_cast<QComboBox*>(getDlgItem(&page, P::kShowLast))->setEditText("2 items");
            options_sheet_test::screenshot(sheet, "channel-sheet-presentation-with-engine");
            sheet->button(uiLib::kIdOk)->click();
            if (sheet->isVisible()) sheet->button(uiLib::kIdCancel)->click();
        },
        50);
    EXPECT_TRUE(window->onCommand(CChannelMdiChildWnd::ID_PROPERTIES));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheetSeen && !CChannelPropSheet::current(); }, 30000));
    EXPECT_EQ(channel->getSettings().getShowFeedItemsWindow(false), -2);
    const std::string twoItems = summaryPage();
    EXPECT_EQ(countOf(twoItems, "Tide number "), 2u) << twoItems;

    // Options...: the Display page's panel, for every channel that keeps
    // the default presentation (this one does).
    ASSERT_EQ(channel->getSettings().getFeedItemDescriptionFormat(false), -1);
    bool optionsSeen = false;
    gui_test::whenModal(
        [&] {
            COptionsPropSheet* sheet = COptionsPropSheet::openSheet();
            if (!sheet) return;
            optionsSeen = true;
            sheet->SetActivePage(COptionsPropSheet::DisplayPage);
            QApplication::processEvents();
            CDisplayPropPage& page = sheet->displayPage();
            throughBothPopups(&page);
            choose(&page, P::kPresentation, 2);
            options_sheet_test::screenshot(sheet, "display-presentation-with-engine");
            sheet->button(uiLib::kIdOk)->click();
            if (sheet->isVisible()) sheet->button(uiLib::kIdCancel)->click();
        },
        50);
    frame.runCommand(32835);
    EXPECT_TRUE(QTest::qWaitFor([&] { return optionsSeen && !COptionsPropSheet::openSheet(); }, 30000));
    EXPECT_EQ(real.options.basic().getDefaultFeedItemDescriptionFormat(), 2);
    const std::string plain = summaryPage();
    EXPECT_EQ(countOf(plain, "Tide number "), 2u) << plain;
    EXPECT_EQ(plain.find("<b>Harbour</b>"), std::string::npos) << "plain text now: " << plain;
    EXPECT_NE(plain.find("Harbour water"), std::string::npos) << plain;
    EXPECT_TRUE(real.sink.texts.empty()) << real.sink.texts.front();
    real.stop();
    // The process-wide defaults go back to the shipped ones for the tests
    // that follow.
    channels::ChannelSettings::setDefaultFeedItemDescriptionFormat(0);
}

// The defaults the options keep for new channels are what a new channel
// starts from: those stored before the start, and those the options sheet
// sets and saves while the program runs; the default show mode and window
// are in effect from the start.
TEST(ContentPresentationWithTheEngine, NewChannelsStartFromTheStoredDefaults) {
    gui_test::RealApplication real(
        "DefaultShowFeedItemsMode=1\nDefaultShowFeedItemsWindow=-5\n"
        "[Settings]\nIsAutoDownloadEnabled=0\n[Desktop Settings]\nNotifyOnNewItem=1\n");
    ASSERT_TRUE(real.start());
    EXPECT_EQ(channels::ChannelSettings::getDefaultShowFeedItemsMode(), 1);
    EXPECT_EQ(channels::ChannelSettings::getDefaultShowFeedItemsWindow(), -5);
    channels::ChannelManager* manager = real.frame().engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    {
        channels::RssChannel fresh(manager);
        EXPECT_FALSE(fresh.getSettings().isAutoDownloadEnabled());
        EXPECT_TRUE(channels::getChannelDesktopSettings(fresh).getNotifyOnNewItem());
        EXPECT_EQ(fresh.getSettings().getShowFeedItemsMode(true), 1);
        EXPECT_EQ(fresh.getSettings().getShowFeedItemsWindow(true), -5);
        channels::forgetChannelDesktopSettings(&fresh);
    }

    // As the options sheet copies its scratch channel into the defaults:
    // through their stored form, then the options are saved.
    shared::BasicOptions& basic = real.options.basic();
    config::MemoryStore kept("new channel defaults");
    basic.getDefaultChannelSettings()->save(kept);
    basic.getDefaultChannelDesktopSettings()->save(kept);
    kept.setInt("Settings", "AutoUpdateInterval", 7200);
    kept.setBool("Desktop Settings", "AnimateOnNewItem", true);
    basic.getDefaultChannelSettings()->load(kept);
    basic.getDefaultChannelDesktopSettings()->load(kept);
    real.options.save(true);
    real.options.userStore().save(true);
    EXPECT_EQ(real.options.userStore().getInt("Settings", "AutoUpdateInterval", 0), 7200);
    {
        channels::RssChannel fresh(manager);
        EXPECT_EQ(fresh.getSettings().getAutoUpdateInterval(), 7200);
        EXPECT_FALSE(fresh.getSettings().isAutoDownloadEnabled());
        const shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(fresh);
        EXPECT_TRUE(desktop.getAnimateOnNewItem());
        EXPECT_TRUE(desktop.getNotifyOnNewItem());
        channels::forgetChannelDesktopSettings(&fresh);
    }
    EXPECT_TRUE(real.sink.texts.empty()) << real.sink.texts.front();
    real.stop();
    channels::ChannelSettings::setDefaultShowFeedItemsMode(0);
    channels::ChannelSettings::setDefaultShowFeedItemsWindow(7);
}
