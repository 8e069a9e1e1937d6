/*
 * Runs the channel-opening dialog against a fake main window that answers its messages and keeps a
 * record of them. The dialog finds its receiver through a static handle, so the fake has to exist
 * before the dialog runs and clears the handle when it goes. While DoModal runs, one message per
 * channel reaches the fake, which notes the channel and the bar position and replies whether the
 * window was open already. The records are compared once DoModal has returned, for a full run and
 * for one cancelled halfway.
 */
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/openChannelsWorkerThreadDlg.h"
#include "pellard/widgets/textProgressCtrl.h"

#include "pellard/tests/guiTestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// The main window's side: opens (records) windows, some of them open
// already.
struct FakeMainWindow : uiLib::IMessageTarget {
    FakeMainWindow() {
        handle = uiLib::MessageBus::instance().addWindow(this, "main window");
        COpenChannelsWorkerThreadDlg::setMainWindow(handle);
    }
    ~FakeMainWindow() override {
        // Cleared before the handle leaves the bus, so that the dialog class never holds a handle
        // with no window behind it.
        COpenChannelsWorkerThreadDlg::setMainWindow(0);
        uiLib::MessageBus::instance().removeWindow(handle);
    }
    int64_t onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) override {
        EXPECT_EQ(COpenChannelsWorkerThreadDlg::kOpenChannelWindowMessage, id);
        auto* channel = dynamic_cast<uiLib::TPayload<const channels::Channel*>*>(payload.get());
        if (!channel) return -1;
        asked.push_back(channel->value);
        // Read before the reply goes back, so it shows the progress made by the earlier channels,
        // not by this one.
        if (dialog) positions.push_back(dialog->progressBar()->getPos());
        if (onOpen) onOpen(channel->value);
        return alreadyOpen.count(channel->value) ? 1 : 0;
    }
    uiLib::WindowHandle handle = 0;
    std::vector<const channels::Channel*> asked;
    std::vector<int> positions;
    std::set<const channels::Channel*> alreadyOpen;
    std::function<void(const channels::Channel*)> onOpen;
    CWorkerThreadDlg* dialog = nullptr;
};

// Stand-ins: the dialog only passes the pointers on.
const auto* kA = reinterpret_cast<const channels::Channel*>(0x1000);
const auto* kB = reinterpret_cast<const channels::Channel*>(0x2000);
const auto* kC = reinterpret_cast<const channels::Channel*>(0x3000);

TEST(OpenChannelsWorkerThreadDlgTest, OpensEachWindowInTurnAndNeverShowsAFullBar) {
    gui_test::RecordingSink sink;
    FakeMainWindow main;
    main.alreadyOpen = {kA, kC};
    COpenChannelsWorkerThreadDlg dialog({{kA, "Alpha"}, {kB, "Beta"}, {kC, "Gamma"}}, nullptr);
    main.dialog = &dialog;
    QString intro;
    gui_test::whenModal([&] { intro = QString::fromStdString(getWindowText(dialog.GetDlgItem(1215), false)); });
    EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
    EXPECT_EQ(QStringLiteral("Opening channels"), dialog.windowTitle());
    EXPECT_EQ(QStringLiteral("Opening 3 channels..."), intro);
    EXPECT_EQ((std::vector<const channels::Channel*>{kA, kB, kC}), main.asked);
    // Whole percentages of the channels already done: 0 of 3, 1 of 3 and 2 of 3 give 0, 33 and 66.
    EXPECT_EQ((std::vector<int>{0, 33, 66}), main.positions);
    EXPECT_EQ(QStringLiteral("Opening Alpha...\nOpening Beta...\nOpening Gamma...\n"), dialog.logBox()->toPlainText());
    EXPECT_TRUE(sink.texts.empty());  // no confirmation for Cancel either
    EXPECT_FALSE(dialog.isCancelConfirmed());
}

TEST(OpenChannelsWorkerThreadDlgTest, CancelStopsBeforeTheNextChannel) {
    gui_test::RecordingSink sink;
    FakeMainWindow main;
    COpenChannelsWorkerThreadDlg dialog({{kA, "Alpha"}, {kB, "Beta"}, {kC, "Gamma"}}, nullptr);
    // The user cancels while the second new window settles.
    main.onOpen = [&](const channels::Channel* channel) {
        // The zero timer lets this message be answered first; the click then arrives from the
        // event loop, so kB is already recorded and kC must not be.
        if (channel == kB)
            QTimer::singleShot(
                0, [&] { qobject_cast<QPushButton*>(dialog.GetDlgItem(CWorkerThreadDlg::kCancelId))->click(); });
    };
    EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
    EXPECT_EQ((std::vector<const channels::Channel*>{kA, kB}), main.asked);
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_EQ("The operation was cancelled.", dialog.getResultMessage());
}

}  // namespace
