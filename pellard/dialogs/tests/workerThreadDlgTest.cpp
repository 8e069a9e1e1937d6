/*
 * Runs the progress dialog with a scripted worker and checks its log, its buttons, its message
 * boxes and the value of DoModal. The worker lambda runs on another thread while a whenModal
 * callback plays the user on the dialog's thread. Atomic flags join the two: the worker polls
 * until the callback sets its flag, so the checks in the callback happen while work is still going
 * on. A callback that holds the worker back must release it, or DoModal would not return.
 */
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "pellard/dialogs/workerThreadDlg.h"

#include "pellard/tests/beepCounter.h"
#include "pellard/tests/guiTestSupport.h"

#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

// A dialog whose work is given as a lambda. The lambda receives the dialog itself, so it can log
// and ask whether it was cancelled.
struct ScriptedWorkerDlg : CWorkerThreadDlg {
    // A timeout of -1 gives a dialog that can't be cancelled, as one of the tests below relies on.
    ScriptedWorkerDlg(std::function<void(ScriptedWorkerDlg&)> work, int timeout = 5)
        : CWorkerThreadDlg(-1, "Importing channels", "Importing your channels...", timeout, nullptr),
          work_(std::move(work)) {}
    void run() override { work_(*this); }
    void onCancelRequested() override { ++cancelRequests; }
    std::function<void(ScriptedWorkerDlg&)> work_;
    // Atomic so that the count can be read in the test whichever thread the hook ran on.
    std::atomic<int> cancelRequests{0};
};

QString logText(const CWorkerThreadDlg& dialog) { return dialog.logBox()->toPlainText(); }

TEST(WorkerThreadDlgTest, ShowsProgressWhileTheWorkerRunsAndEndsWithOk) {
    gui_test::RecordingSink sink;
    std::atomic<bool> go{false};
    ScriptedWorkerDlg dialog([&](ScriptedWorkerDlg& self) {
        self.logMessage(uiLib::CTextPercentageProgress("Reading the file...", 40));
        // 101 lies outside the percentage range, so the bar has to stay at the 40 set before.
        self.logMessage(uiLib::CTextPercentageProgress("Too far", 101));  // logged, bar unchanged
        self.logProgress("3 channels found");
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    bool barShown = false, introBold = false, introLarger = false, cancelEnabled = false;
    int position = -1;
    QString title;
    gui_test::whenModal([&] {
        // A log line ends with a line break, so three of them mean that the three messages have
        // arrived. qWaitFor keeps handling events meanwhile, which lets the worker's lines reach
        // the log box; it gives up after ten seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return logText(dialog).count(QLatin1Char('\n')) == 3; }, 10000));
        barShown = dialog.progressBar()->isVisible();
        position = dialog.progressBar()->getPos();
        title = dialog.windowTitle();
        QWidget* intro = dialog.GetDlgItem(CWorkerThreadDlg::kIntroId);
        introBold = intro->font().bold();
        // QFontInfo gives the size really used, while QFont::pixelSize() is -1 for a font set in
        // points.
        introLarger = QFontInfo(intro->font()).pixelSize() > QFontInfo(dialog.font()).pixelSize();
        cancelEnabled = dialog.GetDlgItem(CWorkerThreadDlg::kCancelId)->isEnabled();
        QImage shot = gui_test::screenshot(&dialog, "worker-thread-dialog");
        EXPECT_TRUE(gui_test::looksDrawn(shot));
        // Set last, because the dialog may end as soon as the worker is let go.
        go = true;
    });
    EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
    EXPECT_EQ(QStringLiteral("Reading the file...\nToo far\n3 channels found\n"), logText(dialog));
    EXPECT_TRUE(barShown);
    EXPECT_EQ(40, position);
    EXPECT_EQ(QStringLiteral("Importing channels"), title);
    EXPECT_TRUE(introBold);
    EXPECT_TRUE(introLarger);
    EXPECT_TRUE(cancelEnabled);
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_EQ("", dialog.getResultMessage());
}

// An exception thrown by the work ends the dialog with IDCANCEL. Quiet mode suppresses just the
// message box; the text can still be read from getResultMessage.
TEST(WorkerThreadDlgTest, AFailureIsShownOnceUnlessQuietAndEndsWithCancel) {
    for (bool quiet : {false, true}) {
        gui_test::RecordingSink sink;
        ScriptedWorkerDlg dialog([](ScriptedWorkerDlg&) { throw std::runtime_error("Can't reach the server."); });
        dialog.setQuietErrors(quiet);
        EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
        EXPECT_EQ(quiet ? 0u : 1u, sink.texts.size());
        if (!quiet) {
            EXPECT_EQ("Can't reach the server.", sink.texts[0]);
        }
        EXPECT_EQ("Can't reach the server.", dialog.getResultMessage());
    }
}

// Cancel is clicked twice: the first time the question is answered with "no" and the work goes on,
// the second time it is confirmed.
TEST(WorkerThreadDlgTest, CancelAsksFirstThenStopsTheWorkerItsLogLinesStillShown) {
    gui_test::RecordingSink sink;
    ScriptedWorkerDlg dialog([](ScriptedWorkerDlg& self) {
        while (!self.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // After a cancel, logProgress lines are dropped but addLogLine lines are still shown, so a
        // worker can report where it stopped.
        self.logProgress("ignored after the cancel");
        self.addLogLine("Stopped at channel 4.");
    });
    bool stillOpen = false, enabledAfterNo = false, enabledAfterYes = true;
    gui_test::whenModal([&] {
        auto* cancel = qobject_cast<QPushButton*>(dialog.GetDlgItem(CWorkerThreadDlg::kCancelId));
        sink.answer = uiLib::IDCANCEL;  // "no, go on"
        cancel->click();
        stillOpen = dialog.isVisible();
        enabledAfterNo = cancel->isEnabled();
        sink.answer = uiLib::IDOK;
        QTimer::singleShot(0, [&] { enabledAfterYes = cancel->isEnabled(); });
        cancel->click();
    });
    EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(enabledAfterNo);
    EXPECT_FALSE(enabledAfterYes);
    ASSERT_EQ(2u, sink.texts.size());
    EXPECT_EQ("Do you want to cancel the operation?", sink.texts[0]);
    // The hook runs for the confirmed cancel and not for the refused one.
    EXPECT_EQ(1, dialog.cancelRequests);
    EXPECT_EQ(QStringLiteral("Cancelling...\nStopped at channel 4.\n"), logText(dialog));
    EXPECT_EQ("The operation was cancelled.", dialog.getResultMessage());
}

TEST(WorkerThreadDlgTest, WithoutCancelOnlyTheWorkEndsTheDialog) {
    gui_test::RecordingSink sink;
    frameSettings::setBeepHook(countBeep);
    // The beep counter is shared by the tests, so it starts from zero here.
    gBeeps = 0;
    std::atomic<bool> go{false};
    ScriptedWorkerDlg dialog(
        [&](ScriptedWorkerDlg&) {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        -1);
    bool cancelEnabled = true, stillOpen = false;
    gui_test::whenModal([&] {
        cancelEnabled = dialog.GetDlgItem(CWorkerThreadDlg::kCancelId)->isEnabled();
        // Escape, OK and the close box are tried one after another. Each must leave the dialog
        // open and beep once, which makes the three beeps expected below.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.OnOK();
        dialog.close();
        stillOpen = dialog.isVisible();
        go = true;
    });
    EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
    // The hook is global and would go on counting in later tests if it stayed set.
    frameSettings::setBeepHook(nullptr);
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(3, gBeeps);
}

// Cancelling closes the window at once, but DoModal returns only when the worker has finished, so
// the worker can't outlive what it refers to.
TEST(WorkerThreadDlgTest, AWorkerThatIgnoresCancelIsWaitedForNotKilled) {
    gui_test::RecordingSink sink;
    std::atomic<bool> release{false}, finished{false};
    ScriptedWorkerDlg dialog(
        [&](ScriptedWorkerDlg& self) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            self.addLogLine("finished anyway");  // its window is gone by now
            finished = true;
        },
        0);
    dialog.disableCancelConfirmation();
    // Declared outside the callback so that it can be joined after DoModal. A std::thread
    // destroyed while still joinable ends the program.
    std::thread releaser;
    bool closedBeforeFinish = false;
    gui_test::whenModal([&] {
        dialog.GetDlgItem(CWorkerThreadDlg::kCancelId)->setFocus();
        qobject_cast<QPushButton*>(dialog.GetDlgItem(CWorkerThreadDlg::kCancelId))->click();
        // Taken right after the click, while release is still false: the click itself did not wait
        // for the worker.
        closedBeforeFinish = !finished;
        // The release comes from a third thread, so it does not depend on the dialog's thread,
        // which is waiting for the worker by then.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        });
    });
    EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(finished);  // DoModal came back only once the worker was done
    releaser.join();
    EXPECT_TRUE(closedBeforeFinish);
    EXPECT_TRUE(sink.texts.empty());  // no confirmation asked
    EXPECT_EQ("The operation was cancelled.", dialog.getResultMessage());
    EXPECT_FALSE(logText(dialog).contains(QStringLiteral("finished anyway")));
}

// Logs 30 lines against a limit of 100 characters, once with the limit in force and once with it
// switched off.
TEST(WorkerThreadDlgTest, TheLogBoxDropsItsOldestLinesNearItsLimit) {
    for (bool noLimit : {false, true}) {
        gui_test::DebugSwitches debug;
        if (noLimit) debug.set("DisableWorkerThreadDlgProgressLogLimitCheck", "1");
        ScriptedWorkerDlg dialog([](ScriptedWorkerDlg& self) {
            for (int i = 10; i < 40; ++i) self.addLogLine("line " + std::to_string(i));
        });
        dialog.setLogTextLimit(100);
        EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
        QString text = logText(dialog);
        EXPECT_TRUE(text.endsWith(QStringLiteral("line 39\n")));
        if (noLimit) {
            EXPECT_EQ(30 * 8, text.size());
        } else {
            // The bound is 90 plus one more line of 8, so 98, which is still below the limit of
            // 100.
            EXPECT_LT(text.size(), 90 + 8);
            EXPECT_FALSE(text.contains(QStringLiteral("line 10")));
            // Old text goes in whole lines: what remains begins with the start of a line, not in
            // the middle of one.
            EXPECT_TRUE(text.startsWith(QStringLiteral("line ")));
        }
    }
}

}  // namespace
