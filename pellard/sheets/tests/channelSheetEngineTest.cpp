// The channel sheet in the running program over the real engine on a
// profile of its own, with the feed served from 127.0.0.1: Alt+Enter on
// the channel in My Channels opens its sheet through the main window's
// Properties command; a new update interval set there is the one the
// scheduler queues the channel's next update by, and "Exclude from search"
// takes the channel's rows out of the search index.

#include "../../app/tests/appBusSupport.h"
#include "../../app/tests/appTestSupport.h"

#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/messageBus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::string channelSheetEngineRss() {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback tides</title>"
        "<link>http://127.0.0.1/</link><description>d</description>";
    // Each item carries the word "Harbour", which is what the index is asked for later, and a guid
    // of its own, such as tide-1, so the three count as separate items.
    for (int i = 1; i <= 3; ++i)
        body += "<item><title>Tide " + std::to_string(i) + "</title><link>http://127.0.0.1/t" + std::to_string(i) +
                "</link><guid>tide-" + std::to_string(i) + "</guid><description>Harbour water</description></item>";
    return body + "</channel></rss>";
}

struct ChannelSheetEngineUpdateEnds : channels::EventListener {
    ChannelSheetEngineUpdateEnds() : channels::EventListener("ChannelSheetEngineTest") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ++ends; }
    // Atomic, so the count may be raised on an engine thread while the test reads it from the
    // interface thread.
    std::atomic<int> ends{0};
};

// The test occupies the interface thread while it waits, so each try first delivers the pending
// bus messages and the Qt events. Without that, work posted to this thread would not run and the
// condition could wait in vain until the cap.
bool channelSheetEngineSettle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

size_t indexedRows(search::Index* index, uint32_t channelId) {
    search::Query query("harbour", true, 0x600);
    auto results = index->executeQuery(query, channelId, 0, 0, 0, "", "");
    // No result object counts as zero rows. The wait for three rows before the sheet is opened is
    // therefore what gives a later zero its meaning.
    return results ? results->getCount() : 0;
}

// The Control Center as the frame's commands see it, answered from the
// real My Channels pane (the program gives the frame no such object yet).
struct PaneWorkspace : IMainFrameWorkspace {
    // The pane is borrowed, not owned, and asked anew on each call, so the frame sees the
    // selection of that moment.
    explicit PaneWorkspace(CControlCenterMyChannelsWnd* pane) : pane(pane) {}
    int focusedTab() const override { return 0; }
    int shownTab() const override { return 0; }
    void showTab(int, bool) override {}
    FrameSelection selectionOn(int tab) const override {
        FrameSelection selection;
        // Tab 0 is the one reported as shown and focused, so it is the one that answers. The kind
        // is set only together with a channel; with nothing selected the default selection goes
        // back.
        if (tab != 0) return selection;
        selection.channel = pane->manager().getSelectedChannel();
        if (selection.channel) selection.kind = SelectionKind::Channel;
        return selection;
    }
    bool renameSelected(int) override { return false; }
    bool hasSelectedChannelItem() const override { return pane->manager().getSelectedChannel() != nullptr; }
    bool newFolder() override { return false; }
    CControlCenterMyChannelsWnd* pane;
};

int64_t queuedTime(channels::ChannelManager& manager, channels::Channel* channel) {
    for (const auto& [queued, time] : manager.getChannelQueue())
        if (queued == channel) return time;
    // Zero stands for a channel that is not in the queue, which lets callers wait for the entry to
    // appear.
    return 0;
}

TEST(ChannelSheetWithTheEngine, IntervalReachesTheSchedulerAndExclusionTheIndex) {
    gui_test::RealApplication real;
    // Any request gets the same feed, whatever its path.
    testing_support::LoopbackHttpServer server([&](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(200, "OK", channelSheetEngineRss(),
                                                          {{"Content-Type", "application/rss+xml"}});
    });
    gui_test::RecordingSink& sink = real.sink;
    ASSERT_TRUE(real.start());
    CMainFrame* frame = &real.frame();
    feedEngine::FeedEngine& feeds = feedEngine::FeedEngine::instance();
    // The manager may not exist yet on the first tries, so the pointer is checked before it is
    // asked whether it is active.
    ASSERT_TRUE(
        channelSheetEngineSettle([&] { return feeds.getChannelManager() && feeds.getChannelManager()->isActive(); }));
    channels::ChannelManager& manager = *feeds.getChannelManager();
    auto* bar = dynamic_cast<CWorkspaceBar*>(frame->workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();

    ChannelSheetEngineUpdateEnds updates;
    // The listener is added before the update is requested, so its end cannot be missed. The
    // manager gets a plain pointer, hence the removal at the end while the object still lives.
    manager.addHandler(&updates);
    channels::Channel* channel = channels::createChannelForUrl(manager, server.url("/tides.xml"), nullptr, nullptr);
    ASSERT_NE(channel, nullptr);
    // The interface is told of the new channel by hand and the bus is emptied at once, so that the
    // pane has its entry when the item is looked up below.
    BackendUiCallback::instance().onChannelAdded(channel);
    uiLib::MessageBus::instance().dispatchPending();
    ASSERT_TRUE(manager.requestUpdate(channel, channels::kUpdateUserRequested));
    ASSERT_TRUE(channelSheetEngineSettle([&] { return updates.ends.load() > 0; }));
    search::Index* index = feeds.getSearchIndex();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(channelSheetEngineSettle([&] { return indexedRows(index, channel->getLocalChannelId()) == 3; }, 30));
    ASSERT_TRUE(channelSheetEngineSettle([&] { return queuedTime(manager, channel) != 0; }, 10));
    const int64_t lastFetch = channel->getState().getLastFetchTime();
    // Before the change the next update lies at least a day after the last fetch. That is well
    // beyond the two-hour window checked later, so meeting that window takes a real requeue.
    EXPECT_GE(queuedTime(manager, channel), lastFetch + 86400);

    // Alt+Enter on the channel in My Channels: the frame's Properties, for
    // the selection of the Control Center shown.
    frame->show();
    QApplication::processEvents();
    PaneWorkspace workspace(pane);
    frame->setWorkspace(&workspace);
    const auto items = pane->manager().channelItems(channel);
    // Fatal, because the next line takes the first item without looking.
    ASSERT_EQ(items.size(), 1u);
    pane->setCurrentItem(*items.begin());
    pane->setFocus();
    bool opened = false;
    // The handler is in place before the key is sent, so it meets the sheet whether that opens
    // within the key handling or from a message delivered later.
    gui_test::whenModal(
        [&] {
            auto* sheet = dynamic_cast<CChannelPropSheet*>(QApplication::activeModalWidget());
            if (!sheet) return;
            // Compares addresses: the sheet has to work on the engine's own channel object and not
            // on a copy.
            opened = &sheet->channel() == channel;
            auto* interval =
                qobject_cast<QComboBox*>(sheet->configPage().GetDlgItem(CChannelConfigPropPage::kInterval));
            interval->setEditText(QStringLiteral("2 hours"));
            // The Advanced page is shown first, as its controls are needed and OK writes the pages
            // that were shown.
            sheet->SetActivePage(&sheet->advancedPage());
            auto* exclude = qobject_cast<QAbstractButton*>(
                sheet->advancedPage().GetDlgItem(CChannelAdvancedPropPage::kExcludeFromSearch));
            // A click toggles the box, so it is clicked only when unticked. Ticked already, a
            // click would undo the exclusion.
            if (!exclude->isChecked()) exclude->click();
            gui_test::screenshot(sheet, "sheets/channel-sheet-from-my-channels");
            sheet->button(uiLib::kIdOk)->click();
        },
        50);
    // The pane's own step for Alt+Enter (modifier bit 4).
    EXPECT_TRUE(pane->onKey(Qt::Key_Return, 4));
    EXPECT_TRUE(channelSheetEngineSettle([&] { return opened && !CChannelPropSheet::current(); }, 30));
    EXPECT_TRUE(sink.texts.empty()) << sink.texts.front();

    // The scheduler queues the next update by the new interval.
    EXPECT_EQ(channel->getSettings().getAutoUpdateInterval(), 7200);
    const int drift = manager.getUpdateIntervalDriftPercentage();
    EXPECT_TRUE(channelSheetEngineSettle(
        [&] {
            // The scheduler may add a drift, so a range is accepted. With a drift of 10 percent,
            // for example, the update may lie 7200 to 7920 seconds after the last fetch.
            // Multiplying before dividing matters with whole numbers, as 10 / 100 alone would give
            // 0.
            const int64_t next = queuedTime(manager, channel);
            return next >= lastFetch + 7200 && next <= lastFetch + 7200 + 7200 * drift / 100;
        },
        10))
        << "queued at " << queuedTime(manager, channel) << ", fetched at " << lastFetch;
    // And the channel's rows are gone from the index.
    EXPECT_TRUE(channelSheetEngineSettle([&] { return indexedRows(index, channel->getLocalChannelId()) == 0; }, 30));

    // The error pop-up's Properties (0x8040) and a channel hook's
    // OpenChannelProperties callback (0x8065) open the sheet through the
    // main window; a second hook request while a sheet is open is refused.
    std::vector<std::string> steps;
    // The timer walks through both sheets by the length of the steps list. At 0 it closes the
    // pop-up's sheet, at 1 it sends the second hook request to the hook's sheet, and at 2 it waits
    // for the refusal and then closes that sheet, which makes 3.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* sheet = dynamic_cast<CChannelPropSheet*>(QApplication::activeModalWidget());
        if (!sheet || !sheet->isVisible() || &sheet->channel() != channel) return;
        if (steps.size() == 1) {
            // The hook's sheet: a second hook request meanwhile.
            steps.push_back("hook sheet");
            // Emptied just before the second request, so the final comparison sees the refusal and
            // nothing from earlier.
            sink.texts.clear();
            std::unique_ptr<uiLib::MessagePayload> again =
                std::make_unique<HookCallbackPayload>(reinterpret_cast<uintptr_t>(channel), 0);
            frame->onMessage(uiLib::WM_APP + 0x65, 0, again);
            return;
        }
        // The sheet stays open until the refusal has been recorded. Closing it sooner could let
        // the second request find no open sheet.
        if (steps.size() == 2 && sink.texts.empty()) return;
        steps.push_back("closed");
        sheet->button(uiLib::kIdCancel)->click();
    });
    poll.start();
    uiLib::MessageBus::instance().post(frame->handle(), uiLib::WM_APP + 0x40, 0,
                                       std::make_unique<bridgeMessages::ChannelPayload>(channel));
    // The first sheet must be gone before the hook's request is sent, or that request would itself
    // be refused.
    EXPECT_TRUE(channelSheetEngineSettle([&] { return steps.size() == 1 && !CChannelPropSheet::current(); }, 30));
    std::unique_ptr<uiLib::MessagePayload> hook =
        std::make_unique<HookCallbackPayload>(reinterpret_cast<uintptr_t>(channel), 0);
    frame->onMessage(uiLib::WM_APP + 0x65, 0, hook);
    EXPECT_TRUE(channelSheetEngineSettle([&] { return steps.size() == 3 && !CChannelPropSheet::current(); }, 30));
    poll.stop();
    EXPECT_EQ(sink.texts, std::vector<std::string>{"Please close this channel's Properties dialog first."});

    // The frame and the manager hold plain pointers to locals of this test, so both are detached
    // before the program is stopped and the locals go away.
    frame->setWorkspace(nullptr);
    manager.removeHandler(&updates);
    real.stop();
}

}  // namespace
