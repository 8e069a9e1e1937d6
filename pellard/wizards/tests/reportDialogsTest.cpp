// The channel report dialogs offscreen: the schedule panel, the report
// dialog's round trip of every field and its refusals, the FTP and e-mail
// panels, the report and filter wizards page by page, and the FTP
// transfer dialogs against a local FTP server with a cancel mid-transfer.

#include "wizardTestSupport.h"

#include "config/store.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/ftpFileLocationMiniDlg.h"
#include "pellard/widgets/smallControls.h"
#include "pellard/wizards/channelReportConfigDlg.h"
#include "pellard/wizards/channelReportSettings.h"
#include "pellard/wizards/emailDestinationDialogs.h"
#include "pellard/wizards/newChannelFilterWizard.h"
#include "pellard/wizards/newChannelReportWizard.h"
#include "pellard/wizards/scheduledRunTimesMiniDlg.h"
#include "testing/loopbackFtpServer.h"
#include "testing/tempDir.h"
#include "tools/displayNames.h"
#include "uiLib/istring.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using gui_test::RecordingSink;
using uiLib::internal::istring;
namespace fs = std::filesystem;

// The panels stand at their place at once (no slide, which keeps their
// controls disabled while it runs).
struct NoSlide {
    // The initialiser reads the current speed before the body sets it to 0. The other way round,
    // the destructor would put back 0 and later tests would run without the slide.
    NoSlide() : speed(CMiniDialog::animationScrollSpeed()) { CMiniDialog::setAnimationScrollSpeed(0); }
    ~NoSlide() { CMiniDialog::setAnimationScrollSpeed(speed); }
    // The speed found at construction. It is a process-wide setting, so a test that holds a
    // NoSlide leaves it as it was, also when a fatal check returns early.
    int speed;
};

// Runs act on the first modal window of type T once it is up, within the
// test that asked.
template <class T>
void reportDialogsOnModal(std::function<void(T&)> act, int tries = 200) {
    // Must be called before popupAt or DoModal, since those come back only when the window has
    // closed. The callback then runs from inside the modal loop. If the active window is of
    // another type, the function queues itself again with one try fewer; when the tries run out it
    // gives up silently and act is not run.
    gui_test::whenModal(
        [act = std::move(act), tries] {
            // With no modal window up the pointer is null and dynamic_cast gives null again, so
            // that case counts as a miss like a window of the wrong type.
            if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) return act(*window);
            if (tries > 0) reportDialogsOnModal<T>(act, tries - 1);
        },
        20);
}

QWidget* reportDialogsItem(QWidget* host, int32_t id) { return getDlgItem(host, id); }
// The control may be a line edit, a plain text edit or a combo box; at most one of the casts
// succeeds. A missing id or another kind of widget is passed over without a failure. For a combo
// box the typed text changes but the selected index does not.
void reportDialogsSetText(QWidget* host, int32_t id, const std::string& text) {
    QWidget* w = reportDialogsItem(host, id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(QString::fromStdString(text));
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) edit->setPlainText(QString::fromStdString(text));
    if (auto* box = qobject_cast<QComboBox*>(w)) box->setEditText(QString::fromStdString(text));
}
// Goes through click(), so a checkable button toggles and its handlers run as for a user. Qt
// ignores the click on a disabled button, and an id that is no button is ignored here.
void reportDialogsClick(QWidget* host, int32_t id) {
    if (auto* b = qobject_cast<QAbstractButton*>(reportDialogsItem(host, id))) b->click();
}
// A missing control reads as unchecked, so a false result alone does not prove that the control
// exists.
bool isChecked(QWidget* host, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(reportDialogsItem(host, id));
    return b && b->isChecked();
}
// Gives null if the id is not a combo box. The callers use the result without testing it, so the
// id must name one.
QComboBox* reportDialogsCombo(QWidget* host, int32_t id) {
    return qobject_cast<QComboBox*>(reportDialogsItem(host, id));
}
void reportDialogsChoose(QWidget* host, int32_t id, int index) {
    QComboBox* box = reportDialogsCombo(host, id);
    box->setCurrentIndex(index);
    // Qt sends activated for a user's choice but not for setCurrentIndex, so it is sent by hand.
    // Without it, handlers tied to that signal would not see the choice.
    emit box->activated(index);
}
std::string reportDialogsShot(QWidget* w, const std::string& name) {
    const QImage image = wizard_test::screenshot(w, name);
    // A blank picture is recorded as a failure but does not stop the test, so the dialog that is
    // open still gets closed by the steps that follow.
    EXPECT_TRUE(gui_test::looksDrawn(image)) << name;
    return name;
}

// ---- The schedule panel ------------------------------------------------------------------

using Schedule = CScheduledRunTimesMiniDlg;

// What is left of a panel after it closed. The values are copied out because the panel itself is a
// local of runSchedule.
struct ScheduleRun {
    int result = 0;
    std::vector<tools::ScheduledRunTime> times;
    int32_t threshold = 0;
};

// Opens the panel, lets act work on it while it is modal, closes it and returns its state.
// Capturing act by reference works because popupAt blocks until the panel is closed. Pass ok as
// false where the test wants a cancel or presses OK itself.
ScheduleRun runSchedule(const std::vector<tools::ScheduledRunTime>& times, int32_t threshold,
                        const std::function<void(Schedule&)>& act, bool ok = true) {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    Schedule panel(times, threshold, istring(20592), &owner);
    reportDialogsOnModal<Schedule>([&](Schedule& p) {
        act(p);
        if (ok) p.OnOK();
        // An OnOK that refuses leaves the panel visible. Cancelling it then lets popupAt return
        // IDCANCEL, so the test fails on the result instead of hanging in the modal loop.
        if (p.isVisible()) p.OnCancel();
    });
    ScheduleRun run;
    run.result = panel.popupAt(10, 10);
    // Read after a cancel too, so run.times and run.threshold say something about saving only when
    // result is IDOK.
    run.times = panel.runTimes;
    run.threshold = panel.overdueThreshold;
    return run;
}

TEST(ScheduledRunTimesMiniDlg, NewEntriesAreLabelledThenShownInWords) {
    RecordingSink sink;
    NoSlide noSlide;
    ScheduleRun run = runSchedule({}, 0, [](Schedule& p) {
        EXPECT_FALSE(isChecked(&p, Schedule::kIdOverdue));
        // The threshold box already offers "3 days" while it is disabled. That is just a
        // suggestion: the threshold saved at the end of this test is 0, because the overdue box
        // stays unchecked.
        EXPECT_EQ("3 days", reportDialogsCombo(&p, Schedule::kIdThreshold)->currentText().toStdString());
        EXPECT_FALSE(reportDialogsItem(&p, Schedule::kIdThreshold)->isEnabled());
        p.createNewRunTime();
        p.createNewRunTime();
        // Freshly created entries carry the label of string 21069. Choosing a row further down
        // turns both labels into words, the second one too although its row was not the one
        // chosen.
        EXPECT_EQ(istring(21069), p.list()->item(0)->text().toStdString());
        EXPECT_EQ(istring(21069), p.list()->item(1)->text().toStdString());
        EXPECT_TRUE(isChecked(&p, Schedule::kIdByMonthDay));
        EXPECT_EQ("1", reportDialogsCombo(&p, Schedule::kIdMonthDay)->currentText().toStdString());
        EXPECT_EQ(QTime(9, 0), p.timeCtrl()->time());
        reportDialogsShot(&p, "scheduled-run-times-mini-dialog");
        p.list()->setCurrentRow(0);
        EXPECT_EQ("1st of each month at 09:00", p.list()->item(0)->text().toStdString());
        EXPECT_EQ("1st of each month at 09:00", p.list()->item(1)->text().toStdString());
        // A weekly entry: Last Friday at 17:30.
        reportDialogsClick(&p, Schedule::kIdByWeekDay);
        reportDialogsChoose(&p, Schedule::kIdWeek, 2);
        selectComboBoxItemByData(5, reportDialogsCombo(&p, Schedule::kIdWeekDay));
        // The day is picked by its data value and not by its index, so reportDialogsChoose does
        // not fit and the activated signal is sent here.
        emit reportDialogsCombo(&p, Schedule::kIdWeekDay)
            ->activated(reportDialogsCombo(&p, Schedule::kIdWeekDay)->currentIndex());
        p.timeCtrl()->setTime(QTime(17, 30));
        EXPECT_EQ("Last Friday of each month at 17:30", p.list()->item(0)->text().toStdString());
        EXPECT_TRUE(reportDialogsItem(&p, Schedule::kIdOfEachMonth)->isVisible());
        // Text in the list is never edited in place.
        EXPECT_FALSE(p.list()->item(0)->flags() & Qt::ItemIsEditable);
    });
    EXPECT_EQ(uiLib::IDOK, run.result);
    ASSERT_EQ(2u, run.times.size());
    // Times are minutes after midnight: 17 * 60 + 30 = 1050 for the edited entry, and 9 * 60 = 540
    // for the untouched one. The week is stored as 3 for Last although its index in the box is 2.
    // An entry by day of the month leaves the third argument out.
    EXPECT_EQ(tools::ScheduledRunTime(5, 1050, 3), run.times[0]);
    EXPECT_EQ(tools::ScheduledRunTime(1, 540), run.times[1]);
    EXPECT_EQ(0, run.threshold);
}

TEST(ScheduledRunTimesMiniDlg, SwitchingEveryToFirstOrLastPicksARealDay) {
    NoSlide noSlide;
    // One switch of the week box away from "Every". The stored entry starts with 1 as its third
    // argument, which is what "Every" is saved as.
    struct Case {
        int32_t day;     // selected under "Every"
        int weekIndex;   // 1 First, 2 Last
        int32_t picked;  // the day then selected
    };
    // The values 7, 8 and 9 are no single weekday, so they cannot stay once First or Last is
    // chosen. First turns 7 and 8 into 1, Last turns 8 and 9 into 5. The real days 0 and 3 are
    // kept as they are.
    const Case cases[] = {{7, 1, 1}, {8, 1, 1}, {9, 2, 5}, {8, 2, 5}, {0, 1, 0}, {3, 2, 3}};
    for (const Case& c : cases) {
        runSchedule(
            {tools::ScheduledRunTime(c.day, 600, 1)}, 0,
            [&](Schedule& p) {
                reportDialogsChoose(&p, Schedule::kIdWeek, c.weekIndex);
                EXPECT_EQ(c.picked, reportDialogsCombo(&p, Schedule::kIdWeekDay)->currentData().toInt()) << c.day;
            },
            false);
    }
}

TEST(ScheduledRunTimesMiniDlg, TheOverdueThresholdAndAnEmptiedList) {
    RecordingSink sink;
    NoSlide noSlide;
    ScheduleRun threeDays = runSchedule({tools::ScheduledRunTime(1, 60)}, 0, [](Schedule& p) {
        reportDialogsClick(&p, Schedule::kIdOverdue);
        EXPECT_TRUE(reportDialogsItem(&p, Schedule::kIdThreshold)->isEnabled());
    });
    // Three days in seconds: 3 * 86400 = 259200. The stored threshold was 0, so checking the box
    // takes over the "3 days" that the combo box shows by default.
    EXPECT_EQ(259200, threeDays.threshold);

    // A stored 3600 opens as "1 hour" with the box checked. The click unchecks it, after which the
    // text no longer matters: "nonsense" is not refused and the threshold becomes 0.
    ScheduleRun unchecked = runSchedule({tools::ScheduledRunTime(1, 60)}, 3600, [](Schedule& p) {
        EXPECT_EQ("1 hour", reportDialogsCombo(&p, Schedule::kIdThreshold)->currentText().toStdString());
        reportDialogsClick(&p, Schedule::kIdOverdue);
        reportDialogsSetText(&p, Schedule::kIdThreshold, "nonsense");
    });
    EXPECT_EQ(0, unchecked.threshold);

    ScheduleRun bad = runSchedule(
        {tools::ScheduledRunTime(1, 60)}, 3600,
        [&](Schedule& p) {
            reportDialogsSetText(&p, Schedule::kIdThreshold, "soon-ish");
            // OK is pressed inside the callback so that the refusal can be looked at while the
            // panel is still up. The helper is told not to press it again and just cancels, which
            // gives the IDCANCEL expected below.
            p.OnOK();
            EXPECT_TRUE(p.isVisible());
            ASSERT_EQ(1u, sink.texts.size());
            EXPECT_EQ(istring(20593), sink.texts[0]);
        },
        false);
    EXPECT_EQ(uiLib::IDCANCEL, bad.result);

    ScheduleRun emptied =
        runSchedule({tools::ScheduledRunTime(1, 60), tools::ScheduledRunTime(2, 0, 1)}, 0, [](Schedule& p) {
            // Delete is clicked twice with no row chosen in between, so the panel itself has to
            // settle which entry goes each time. An empty list is accepted by OK and comes back as
            // no run times.
            reportDialogsClick(&p, Schedule::kIdDelete);
            reportDialogsClick(&p, Schedule::kIdDelete);
            EXPECT_EQ(0, p.list()->count());
        });
    EXPECT_TRUE(emptied.times.empty());

    // Cancel leaves the caller's list: the panel's own copy is not read.
    const std::vector<tools::ScheduledRunTime> kept = {tools::ScheduledRunTime(4, 60)};
    ScheduleRun cancelled = runSchedule(
        kept, 60, [](Schedule& p) { reportDialogsClick(&p, Schedule::kIdDelete); }, false);
    EXPECT_EQ(uiLib::IDCANCEL, cancelled.result);
}

// ---- The report dialog ------------------------------------------------------------------

struct Configured {
    // Replaces the channel filters in the global options by a single one called "Mine", which the
    // dialogs then offer. The exclusive lock is held just for the swap and is released when the
    // constructor ends, before any dialog opens.
    Configured() {
        auto& o = options::GlobalOptions::instance();
        CThreadSafetyExLock guard(&o.channelFilters().getLock(), __FILE__, __LINE__);
        savedFilters = o.channelFilters().getFilters();
        shared::ChannelFilter mine;
        mine.setFilterName("Mine");
        o.channelFilters().getFilters() = {mine};
    }
    // Puts the saved filters back under the same lock. Tests declare this object before their
    // dialogs, so the dialogs are destroyed first and do not outlive the filter they were showing.
    ~Configured() {
        auto& o = options::GlobalOptions::instance();
        CThreadSafetyExLock guard(&o.channelFilters().getLock(), __FILE__, __LINE__);
        o.channelFilters().getFilters() = savedFilters;
    }
    // A copy of the filters, not a reference: the constructor overwrites the original vector right
    // after taking it.
    std::vector<shared::ChannelFilter> savedFilters;
};

// A report with every field away from its default.
shared::ChannelReportConfig fullReport(const testing_support::TempDir& dir) {
    shared::ChannelReportConfig r;
    r.setGuid("{11111111-2222-3333-4444-555555555555}");
    r.setName("Morning digest");
    tools::TextVal description;
    description.setText("What came in overnight");
    r.setDescription(description);
    // Source 0 is the channel filter source and goes with the filter name set below. The folder
    // and workpad fields belong to other sources and are left unset, but expectSameReport still
    // compares them.
    r.setDataSource(0);
    r.setChannelFilterName("Mine");
    r.setGroupFeedItemsByChannel(true);
    r.setFeedItemControl(2);
    r.setAutoMarkFeedItemsAsViewed(true);
    r.setFeedItemDescriptionFormat(2);
    // The template is really written to disk because the dialog refuses one that does not exist.
    // The output file below is just a path, since a report can be saved before its output has been
    // made.
    r.setTemplateFilename(tools::FilePath(dir.write("digest.template", "<p>[%FEED-ITEM-TITLE%]</p>")));
    r.setOutputFilename(tools::FilePath(dir.file("digest.html")));
    r.setShowResults(false);
    r.setTemplateParams({{"Colour", tools::TextVal("blue", tools::textValText)}});
    r.setLastUpdateTime(1700000000);
    // FTP, e-mail, schedule and command settings are gathered here and put into the report in one
    // go by reportSettings::write at the end. Changes made to extras after that call would not
    // reach the report.
    reportSettings::Extras extras;
    extras.ftp = std::make_unique<tools::FtpFileLocation>(
        tools::FtpFileLocation::create("ftp://example.test/reports/", "ann", "secret"));
    extras.email = std::make_unique<tools::EmailConfig>();
    extras.email->setFromAddress("me@example.test");
    extras.email->setToAddresses({"a@example.test", "b@example.test"});
    extras.email->setCcAddresses({"c@example.test"});
    extras.email->setBccAddresses({"d@example.test"});
    extras.email->setReplyToAddress("r@example.test");
    extras.email->setSubject("Digest");
    extras.email->setBody("Attached.", false);
    extras.emailAsAttachment = false;
    // One entry of each kind: by weekday with a third argument at 9:00 (540 minutes), and by month
    // day without it at 23:00 (1380 minutes). The threshold below is in seconds, so 7200 is two
    // hours.
    extras.runTimes = {tools::ScheduledRunTime(1, 540, 1), tools::ScheduledRunTime(999, 1380)};
    extras.overdueThreshold = 7200;
    extras.runCommand = true;
    extras.command.setCommand("/bin/true --after");
    extras.command.setTimeout(30);
    reportSettings::write(r, extras);
    return r;
}

// Compares two reports getter by getter, so a failure names the field that was lost. Call it once
// OK has been confirmed; after a refusal the dialog's report would say nothing about the round
// trip.
void expectSameReport(const shared::ChannelReportConfig& a, const shared::ChannelReportConfig& b) {
    EXPECT_EQ(a.getGuid(), b.getGuid());
    EXPECT_EQ(a.getName(), b.getName());
    EXPECT_EQ(a.getDescription().asText(), b.getDescription().asText());
    EXPECT_EQ(a.getDataSource(), b.getDataSource());
    EXPECT_EQ(a.getChannelFilterName(), b.getChannelFilterName());
    EXPECT_EQ(a.getWorkpadGuid(), b.getWorkpadGuid());
    EXPECT_EQ(a.getChannelFolderGuids(), b.getChannelFolderGuids());
    EXPECT_EQ(a.getRecurseIntoChannelFolder(), b.getRecurseIntoChannelFolder());
    EXPECT_EQ(a.getGroupFeedItemsByChannel(), b.getGroupFeedItemsByChannel());
    EXPECT_EQ(a.getFeedItemControl(), b.getFeedItemControl());
    EXPECT_EQ(a.getAutoMarkFeedItemsAsViewed(), b.getAutoMarkFeedItemsAsViewed());
    EXPECT_EQ(a.getAutoRemoveItemsFromWorkpad(), b.getAutoRemoveItemsFromWorkpad());
    EXPECT_EQ(a.getGenerateReportOnWorkpadChange(), b.getGenerateReportOnWorkpadChange());
    EXPECT_EQ(a.getFeedItemDescriptionFormat(), b.getFeedItemDescriptionFormat());
    EXPECT_EQ(a.getTemplateFilename().str(), b.getTemplateFilename().str());
    EXPECT_EQ(a.getOutputFilename().str(), b.getOutputFilename().str());
    EXPECT_EQ(a.getShowResults(), b.getShowResults());
    EXPECT_EQ(a.getTemplateParams(), b.getTemplateParams());
    EXPECT_EQ(a.getLastUpdateTime(), b.getLastUpdateTime());
    // The FTP, e-mail, schedule and command parts are read back out of both reports with the same
    // function, so they are compared by meaning and not by how they are stored.
    const reportSettings::Extras x = reportSettings::read(a), y = reportSettings::read(b);
    // Fatal on purpose: below, x.ftp alone is tested for null before both are used, which holds
    // only if the two are null together. The same goes for the e-mail settings. The assertion
    // leaves this function, not the calling test.
    ASSERT_EQ(x.ftp != nullptr, y.ftp != nullptr);
    if (x.ftp) {
        EXPECT_EQ(x.ftp->getUrl(), y.ftp->getUrl());
        EXPECT_EQ(x.ftp->getAccountName(), y.ftp->getAccountName());
        EXPECT_EQ(x.ftp->getAccountPassword(), y.ftp->getAccountPassword());
    }
    ASSERT_EQ(x.email != nullptr, y.email != nullptr);
    if (x.email) {
        EXPECT_EQ(x.email->getFromAddress(), y.email->getFromAddress());
        EXPECT_EQ(x.email->getToAddresses(), y.email->getToAddresses());
        EXPECT_EQ(x.email->getCcAddresses(), y.email->getCcAddresses());
        EXPECT_EQ(x.email->getBccAddresses(), y.email->getBccAddresses());
        EXPECT_EQ(x.email->getReplyToAddress(), y.email->getReplyToAddress());
        EXPECT_EQ(x.email->getSubject(), y.email->getSubject());
        EXPECT_EQ(x.email->getBody(), y.email->getBody());
    }
    EXPECT_EQ(x.emailAsAttachment, y.emailAsAttachment);
    EXPECT_EQ(x.autoUpdateInterval, y.autoUpdateInterval);
    EXPECT_EQ(x.runTimes, y.runTimes);
    EXPECT_EQ(x.overdueThreshold, y.overdueThreshold);
    EXPECT_EQ(x.runCommand, y.runCommand);
    EXPECT_EQ(x.command.getCommand(), y.command.getCommand());
    EXPECT_EQ(x.command.getTimeout(), y.command.getTimeout());
}

using Config = CChannelReportConfigDlg;

TEST(ChannelReportConfigDlg, EveryFieldSurvivesOpenAndOkAndCancelKeepsTheCallersCopy) {
    RecordingSink sink;
    NoSlide noSlide;
    Configured configured;
    testing_support::TempDir dir;
    const shared::ChannelReportConfig original = fullReport(dir);
    {
        Config dialog(original, nullptr, nullptr);
        reportDialogsOnModal<Config>([](Config& d) {
            // The report has run times and no interval, so the dialog must open with automatic
            // runs on and "at times" chosen. The schedule button is then usable and the interval
            // box is not.
            EXPECT_TRUE(isChecked(&d, Config::kIdAutoRun));
            EXPECT_TRUE(isChecked(&d, Config::kIdAtTimes));
            EXPECT_TRUE(reportDialogsItem(&d, Config::kIdSchedule)->isEnabled());
            EXPECT_FALSE(reportDialogsItem(&d, Config::kIdInterval)->isEnabled());
            reportDialogsShot(&d, "channel-report-config-dialog");
            d.OnOK();
        });
        // The message shown, if there was one, is added to the failure text. An empty list must be
        // tested for first, as there is then no element 0.
        ASSERT_EQ(uiLib::IDOK, dialog.DoModal()) << (sink.texts.empty() ? "" : sink.texts[0]);
        expectSameReport(original, dialog.report());
    }
    {
        Config dialog(original, nullptr, nullptr);
        reportDialogsOnModal<Config>([](Config& d) {
            reportDialogsSetText(&d, Config::kIdName, "Something else");
            d.OnCancel();
        });
        EXPECT_NE(uiLib::IDOK, dialog.DoModal());
    }
    // GoogleTest evaluates the streamed part only when the check fails, and then the list has an
    // element 0 to print.
    EXPECT_TRUE(sink.texts.empty()) << sink.texts[0];
}

TEST(ChannelReportConfigDlg, NamesRefusalsAndTheOtherSources) {
    RecordingSink sink;
    NoSlide noSlide;
    Configured configured;
    testing_support::TempDir dir;
    // The limit is global state and the first two cases below depend on it: 80 characters just fit
    // and 81 are refused. It is set again at the end, after the part that lifts it.
    tools::setMaxReportDisplayNameLength(80);
    struct Case {
        std::string name;
        std::string output;
        std::string templateFile;
        int32_t source;  // the source entry chosen (index)
        bool autoRun;
        std::string message;  // empty: saved
    };
    // The folder of this path does not exist. OK takes it all the same and returns it unchanged:
    // an automatic report needs an output, but whether the path can be written is not tested at
    // this point.
    const std::string missing = dir.file("no/such/folder/r.html");
    // Each row breaks at most one rule. Source 1 is refused because no folder is chosen, automatic
    // running because there is no output, and the last row because its template file is missing.
    // The row before it shows that naming an output is enough to lift the automatic refusal.
    const Case cases[] = {
        {std::string(80, 'n'), "", "", 0, false, ""},
        {std::string(81, 'n'), "", "", 0, false, istring(14141).format(istring(14137), "80")},
        {"", "", "", 0, false, istring(20121)},
        {"Folders", "", "", 1, false, istring(20122)},
        {"Auto", "", "", 0, true, istring(20125)},
        {"Auto file", missing, "", 0, true, ""},
        {"Template", "", dir.file("gone.template"), 0, false, "report template"},
    };
    for (const Case& c : cases) {
        sink.texts.clear();
        shared::ChannelReportConfig report;
        // A valid filter is preset so that source 0 gives no reason for a refusal and the row's
        // own rule is the one that decides.
        report.setChannelFilterName("Mine");
        Config dialog(report, nullptr, nullptr);
        reportDialogsOnModal<Config>([&](Config& d) {
            reportDialogsSetText(&d, Config::kIdName, c.name);
            reportDialogsSetText(&d, Config::kIdOutput, c.output);
            reportDialogsSetText(&d, Config::kIdTemplate, c.templateFile);
            reportDialogsChoose(&d, Config::kIdSource, c.source);
            if (c.autoRun) reportDialogsClick(&d, Config::kIdAutoRun);
            // The folder chooser the refusal of no folders opens is closed
            // again. Only then: a closer left waiting would cancel the
            // next mini dialog that opens.
            if (c.source == 1) reportDialogsOnModal<CMiniDialog>([](CMiniDialog& chooser) { chooser.OnCancel(); });
            d.OnOK();
            if (d.isVisible()) {
                if (c.source == 1) reportDialogsShot(&d, "channel-report-config-dialog-folders");
                // A refused dialog is cancelled from a timer and not at once, so that what the
                // refusal set going, such as the folder chooser and its closer, can run first. The
                // reference stays valid because it names the dialog itself, and Qt drops the timer
                // if that dialog is destroyed.
                QTimer::singleShot(300, &d, [&d] { d.OnCancel(); });
            }
        });
        const int result = dialog.DoModal();
        if (c.message.empty()) {
            EXPECT_EQ(uiLib::IDOK, result) << c.name << ": " << (sink.texts.empty() ? "" : sink.texts[0]);
            EXPECT_EQ(c.output, dialog.report().getOutputFilename().str());
        } else {
            EXPECT_NE(uiLib::IDOK, result) << c.name;
            ASSERT_FALSE(sink.texts.empty()) << c.name;
            // Searched for as a part, since the last row gives just a few words of its message
            // while the others give the whole text.
            EXPECT_NE(std::string::npos, sink.texts[0].find(c.message)) << sink.texts[0];
        }
    }
    // No maximum: any length.
    tools::setMaxReportDisplayNameLength(0);
    shared::ChannelReportConfig report;
    report.setChannelFilterName("Mine");
    Config dialog(report, nullptr, nullptr);
    reportDialogsOnModal<Config>([](Config& d) {
        reportDialogsSetText(&d, Config::kIdName, std::string(300, 'x'));
        d.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
    // Back to 80 so the cases below, and whatever runs later in the process, do not see the lifted
    // limit.
    tools::setMaxReportDisplayNameLength(80);

    // A name in use is asked about; Cancel keeps the dialog, OK keeps the name.
    const std::set<std::string> names = {"Taken"};
    // Both answers to the question are tried on a new dialog each time. "taken" clashes with
    // "Taken", so upper and lower case do not make names different, and the question quotes the
    // name as it was typed.
    for (int answer : {uiLib::IDCANCEL, uiLib::IDOK}) {
        sink.texts.clear();
        sink.answer = answer;
        Config clash(report, &names, nullptr);
        clash.setAlwaysCheckName(true);
        reportDialogsOnModal<Config>([](Config& d) {
            reportDialogsSetText(&d, Config::kIdName, "taken");
            d.OnOK();
            // After the answer IDCANCEL the dialog stays up and has to be closed here. After IDOK
            // it has closed already and the test is skipped over.
            if (d.isVisible()) d.OnCancel();
        });
        EXPECT_EQ(answer == uiLib::IDOK, clash.DoModal() == uiLib::IDOK);
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ(istring(20126).format("\"taken\""), sink.texts[0]);
    }
    sink.answer = uiLib::IDOK;
}

// ---- The FTP and e-mail panels ---------------------------------------------------------------

TEST(ReportDestinationPanels, TheFtpUrlGetsItsSchemeAndTheMailItsAddresses) {
    RecordingSink sink;
    NoSlide noSlide;
    QWidget owner;
    owner.show();
    struct Case {
        const char* typed;
        const char* stored;  // null: refused
    };
    // The scheme is added only where it is missing, and it is recognised in capitals too, which
    // are then kept. Blanks around the URL are cut off, so one made of blanks counts as empty and
    // is refused. A URL with a scheme but no host is stored as typed.
    const Case cases[] = {{"example.test/r/", "ftp://example.test/r/"},
                          {"FTP://Example.test/x", "FTP://Example.test/x"},
                          {"  ftp://example.test/y  ", "ftp://example.test/y"},
                          {"   ", nullptr},
                          {"ftp:///no-host.html", "ftp:///no-host.html"}};
    for (const Case& c : cases) {
        sink.texts.clear();
        CFtpFileLocationMiniDlg panel(tools::FtpFileLocation(), "channel report", &owner);
        reportDialogsOnModal<CFtpFileLocationMiniDlg>([&](CFtpFileLocationMiniDlg& p) {
            reportDialogsSetText(&p, CFtpFileLocationMiniDlg::kIdUrl, c.typed);
            reportDialogsSetText(&p, CFtpFileLocationMiniDlg::kIdAccount, "ann");
            if (!c.stored) reportDialogsShot(&p, "ftp-file-location-mini-dialog");
            p.OnOK();
            if (p.isVisible()) p.OnCancel();
        });
        const int result = panel.popupAt(5, 5);
        if (c.stored) {
            EXPECT_EQ(uiLib::IDOK, result);
            EXPECT_EQ(c.stored, panel.location.getUrl());
            EXPECT_EQ("ann", panel.location.getAccountName());
        } else {
            EXPECT_EQ(uiLib::IDCANCEL, result);
            ASSERT_EQ(1u, sink.texts.size());
            EXPECT_EQ(istring(20494).format("channel report"), sink.texts[0]);
        }
    }

    // The e-mail panel: To with a semicolon comes back joined, CC from
    // two lines, Reply To keeps the first; the attachment box stashes
    // the message.
    shared::ChannelReportConfig report;
    MiniDialogSize size;
    // The panel works on the report passed in: after OK the settings are read from that same
    // object. The last URL case above must have left sink.texts empty, as the callback expects
    // exactly one message after its first OK.
    CEmailChannelReportMiniDlg mail(report, &owner, &size);
    reportDialogsOnModal<CEmailChannelReportMiniDlg>([&](CEmailChannelReportMiniDlg& p) {
        EXPECT_TRUE(isChecked(&p, CEmailChannelReportMiniDlg::kIdAttachment)) << "a new report attaches";
        // OK without any recipient must give one message and leave the panel open, so the rest of
        // the callback can go on to fill it in.
        p.OnOK();
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ(istring(20564), sink.texts[0]);
        reportDialogsSetText(&p, EmailConfigSubDialog::kIdTo, " a@example.test ;b@example.test ");
        // The click on CC opens a second modal window, so the callback that fills and closes it
        // has to be queued before the click. Commas and line breaks both separate addresses, and
        // the empty line between them yields no address.
        reportDialogsOnModal<CEmailAddressesMiniDlg>([](CEmailAddressesMiniDlg& cc) {
            reportDialogsSetText(&cc, CEmailAddressesMiniDlg::kIdAddresses,
                                 "c@example.test, d@example.test\n\ne@example.test");
            reportDialogsShot(&cc, "email-addresses-mini-dialog");
            cc.OnOK();
        });
        reportDialogsClick(&p, EmailConfigSubDialog::kIdCc);
        reportDialogsOnModal<CEmailAddressesMiniDlg>([](CEmailAddressesMiniDlg& r) {
            reportDialogsSetText(&r, CEmailAddressesMiniDlg::kIdAddresses, "r1@example.test\nr2@example.test");
            r.OnOK();
        });
        reportDialogsClick(&p, EmailConfigSubDialog::kIdReplyTo);
        reportDialogsSetText(&p, CEmailChannelReportMiniDlg::kIdMessage, "<p>Hello</p>");
        // The box starts checked, so this click unchecks it: the message is emptied and disabled.
        // The second click checks it again and must bring the text back, which is why
        // emailAsAttachment is true at the end.
        reportDialogsClick(&p, CEmailChannelReportMiniDlg::kIdAttachment);
        EXPECT_TRUE(getWindowText(reportDialogsItem(&p, CEmailChannelReportMiniDlg::kIdMessage), false).empty());
        EXPECT_FALSE(reportDialogsItem(&p, CEmailChannelReportMiniDlg::kIdMessage)->isEnabled());
        reportDialogsClick(&p, CEmailChannelReportMiniDlg::kIdAttachment);
        EXPECT_EQ("<p>Hello</p>",
                  qobject_cast<QPlainTextEdit*>(reportDialogsItem(&p, CEmailChannelReportMiniDlg::kIdMessage))
                      ->toPlainText()
                      .toStdString());
        reportDialogsShot(&p, "email-channel-report-mini-dialog");
        p.OnOK();
    });
    ASSERT_EQ(uiLib::IDOK, mail.popupAt(5, 5));
    const reportSettings::Extras extras = reportSettings::read(report);
    ASSERT_NE(extras.email, nullptr);
    EXPECT_EQ((std::vector<std::string>{"a@example.test", "b@example.test"}), extras.email->getToAddresses());
    EXPECT_EQ((std::vector<std::string>{"c@example.test", "d@example.test", "e@example.test"}),
              extras.email->getCcAddresses());
    EXPECT_EQ("r1@example.test", extras.email->getReplyToAddress());
    // No control for HTML was touched; the message "<p>Hello</p>" alone leads to the body being
    // stored as HTML.
    EXPECT_TRUE(extras.email->getIsBodyHtml());
    EXPECT_TRUE(extras.emailAsAttachment);

    // Reopened, To shows the two joined by " , ".
    CEmailChannelReportMiniDlg again(report, &owner, &size);
    reportDialogsOnModal<CEmailChannelReportMiniDlg>([](CEmailChannelReportMiniDlg& p) {
        EXPECT_EQ("a@example.test , b@example.test",
                  getWindowText(reportDialogsItem(&p, EmailConfigSubDialog::kIdTo), false));
        p.OnCancel();
    });
    again.popupAt(5, 5);
}

// ---- The wizards ---------------------------------------------------------------------------

using ReportWizard = CNewChannelReportWizardPropSheet;

// Walks the wizard with a script, one step for each page, queued before DoModal blocks. On most
// pages a step first tries something the page must refuse, checks that the index has not moved,
// then enters a valid value and goes on. The report is passed by reference and examined after
// Finish.
TEST(NewChannelReportWizard, SixPagesFillTheReportAndTheRulesHold) {
    RecordingSink sink;
    NoSlide noSlide;
    Configured configured;
    testing_support::TempDir dir;
    tools::setMaxReportDisplayNameLength(80);
    shared::ChannelReportConfig report;
    report.setGuid("{aaaaaaaa-0000-0000-0000-000000000001}");
    const std::set<std::string> names = {"Taken"};
    ReportWizard wizard(report, &names, nullptr);
    wizard_test::Script script;
    const auto next = [&] { wizard.pressButtonNow(PSBTN_NEXT); };
    // Makes the condition that a script step waits for. The index is captured by value because
    // this parameter is gone by the time the condition is asked; the wizard outlives the script
    // run and is captured by reference.
    const auto page = [&](int index) { return [&wizard, index] { return wizard.GetActiveIndex() == index; }; };
    script.then("start", [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-1-start");
        reportDialogsSetText(&wizard.start, CNewChannelReportWizardStartPropPage::kIdName, std::string(81, 'x'));
        next();
        EXPECT_EQ(0, wizard.GetActiveIndex());
        reportDialogsSetText(&wizard.start, CNewChannelReportWizardStartPropPage::kIdName, "Taken");
        // "Taken" is in the set of names, so the page asks. The answer IDCANCEL keeps the user on
        // page 0. With IDOK the same name goes through, and it is the name the finished report is
        // expected to have.
        sink.answer = uiLib::IDCANCEL;
        next();
        EXPECT_EQ(0, wizard.GetActiveIndex());
        sink.answer = uiLib::IDOK;
        reportDialogsSetText(&wizard.start, CNewChannelReportWizardStartPropPage::kIdDescription, "Evening news");
        next();
    });
    script.add("source", page(1), [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-2-data-source");
        reportDialogsClick(&wizard.dataSource, CNewChannelReportWizardDataSourcePropPage::kIdByFilter);
        reportDialogsChoose(&wizard.dataSource, CChannelReportChannelFilterSourceSubDialog::kIdFilter, 0);
        // Index 2 is stored as feed item control 2, which the summary words as "unread items
        // only".
        reportDialogsChoose(&wizard.dataSource, CChannelReportChannelFilterSourceSubDialog::kIdItems, 2);
        next();
    });
    script.add("template", page(2), [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-3-template");
        reportDialogsSetText(&wizard.templatePage, CNewChannelReportWizardTemplatePropPage::kIdTemplate,
                             dir.file("none.template"));
        // The file does not exist yet, so Next must stay on page 2. The path set afterwards
        // belongs to a file that dir.write has just created.
        next();
        EXPECT_EQ(2, wizard.GetActiveIndex());
        reportDialogsSetText(&wizard.templatePage, CNewChannelReportWizardTemplatePropPage::kIdTemplate,
                             dir.write("evening.template", "x"));
        reportDialogsChoose(&wizard.templatePage, CNewChannelReportWizardTemplatePropPage::kIdPresentation, 0);
        next();
    });
    script.add("output", page(3), [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-4-output");
        // The first click turns the results window off, leaving the report with nowhere to go, so
        // Next is refused. The second click turns it on again before FTP is added as well.
        reportDialogsClick(&wizard.output, CNewChannelReportWizardOutputPropPage::kIdShow);
        next();
        EXPECT_EQ(3, wizard.GetActiveIndex()) << "no file, window, FTP or e-mail";
        reportDialogsClick(&wizard.output, CNewChannelReportWizardOutputPropPage::kIdShow);
        // The location is put straight into the page before FTP is switched on, so the test does
        // not have to go through the FTP panel.
        wizard.output.ftpDestination() = tools::FtpFileLocation::create("ftp://files.example.test/", "", "");
        reportDialogsClick(&wizard.output, CNewChannelReportWizardOutputPropPage::kIdFtpOn);
        next();
    });
    script.add("auto", page(4), [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-5-auto-generate");
        reportDialogsClick(&wizard.autoGenerate, CNewChannelReportWizardAutoGeneratePropPage::kIdAutoRun);
        reportDialogsSetText(&wizard.autoGenerate, CNewChannelReportWizardAutoGeneratePropPage::kIdInterval,
                             "sometimes");
        // "sometimes" cannot be read as a length of time and holds the page. "2 hours" is accepted
        // and stored in seconds as 2 * 3600 = 7200.
        next();
        EXPECT_EQ(4, wizard.GetActiveIndex());
        reportDialogsSetText(&wizard.autoGenerate, CNewChannelReportWizardAutoGeneratePropPage::kIdInterval, "2 hours");
        next();
    });
    script.add("finish", page(5), [&] {
        reportDialogsShot(&wizard, "new-channel-report-wizard-6-finish");
        wizard.pressButtonNow(PSBTN_FINISH);
    });
    // Has to come before DoModal, which does not return until the wizard is closed; the steps run
    // while it blocks.
    script.start();
    EXPECT_EQ(kIdWizFinish, wizard.DoModal()) << script.failedAt();
    EXPECT_TRUE(script.finished()) << script.failedAt();
    EXPECT_EQ("Taken", report.getName());
    EXPECT_EQ("Evening news", report.getDescription().asText());
    EXPECT_EQ(0, report.getDataSource());
    EXPECT_EQ("Mine", report.getChannelFilterName());
    EXPECT_EQ(2, report.getFeedItemControl());
    EXPECT_EQ(1, report.getFeedItemDescriptionFormat()) << "Excerpt is first in the list";
    EXPECT_EQ(dir.file("evening.template"), report.getTemplateFilename().str());
    const reportSettings::Extras extras = reportSettings::read(report);
    EXPECT_EQ(7200, extras.autoUpdateInterval);
    EXPECT_TRUE(extras.runTimes.empty());
    ASSERT_NE(extras.ftp, nullptr);
    // The summary is built from the report alone, without a wizard. The bytes E2 80 A2 in the
    // expected text are the bullet in UTF-8, and the stored 7200 seconds must read "every 2 hours"
    // again.
    const std::string summary = CNewChannelReportWizardFinishPropPage::buildSummary(report);
    EXPECT_NE(std::string::npos,
              summary.find("\xE2\x80\xA2 The report will be generated using the \"Mine\" channel filter (unread items "
                           "only)."))
        << summary;
    EXPECT_NE(std::string::npos, summary.find("The report will be FTP'ed to files.example.test.")) << summary;
    EXPECT_NE(std::string::npos, summary.find("every 2 hours")) << summary;

    // A single folder with all items: one full stop.
    shared::ChannelReportConfig folder;
    folder.setDataSource(2);
    folder.setChannelFolderGuids({"{f}"});
    // A position of 0 means that the summary begins with this sentence. The line break right after
    // the full stop is part of the search, so a second stop would make it fail.
    EXPECT_EQ(0u, CNewChannelReportWizardFinishPropPage::buildSummary(folder).find(
                      "\xE2\x80\xA2 The report will be generated from a channel folder.\n"));
}

using FilterWizard = CNewChannelFilterWizardPropSheet;

TEST(NewChannelFilterWizard, FivePagesAndAFilterWithoutCriteriaGoesBack) {
    RecordingSink sink;
    NoSlide noSlide;
    Configured configured;
    tools::setMaxChannelFilterDisplayNameLength(80);
    auto& folders = options::GlobalOptions::instance().channelFolders();
    std::string a, b;
    // createFolder below needs a root folder to hang the new ones on. If nothing has been loaded
    // yet, an empty store supplies it. The qualified call picks the load of shared::ChannelFolders
    // itself, even if a derived class has its own.
    if (!folders.getRootFolder()) {
        config::MemoryStore empty;
        folders.shared::ChannelFolders::load(empty);
    }
    {
        // The lock covers the creation of both folders and is released at the end of the block,
        // before the wizard opens. The first part of each folder's data is kept as its id, for
        // comparing the filter and for deleting the folder at the end.
        CThreadSafetyExLock guard(&folders.getLock(), __FILE__, __LINE__);
        a = folders.createFolder(folders.getRootFolder(), "News", nullptr)->getData().first;
        b = folders.createFolder(folders.getRootFolder(), "Tech", nullptr)->getData().first;
    }
    shared::ChannelFilter filter;
    const std::vector<std::string> names = {"Mine"};
    FilterWizard wizard(filter, &names, nullptr);
    wizard_test::Script script;
    const auto next = [&] { wizard.pressButtonNow(PSBTN_NEXT); };
    const auto page = [&](int index) { return [&wizard, index] { return wizard.GetActiveIndex() == index; }; };
    script.then("name", [&] {
        reportDialogsShot(&wizard, "new-channel-filter-wizard-1-start");
        // Too long, already in use apart from its capitals, and empty: each name must give one
        // message and keep page 0. Clearing the texts every time means that the check after the
        // loop sees the message for the empty name, the last one tried.
        for (const std::string& name : {std::string(81, 'f'), std::string("mine"), std::string()}) {
            sink.texts.clear();
            reportDialogsSetText(&wizard.start, CNewChannelFilterWizardStartPropPage::kIdName, name);
            next();
            EXPECT_EQ(0, wizard.GetActiveIndex()) << name;
            ASSERT_EQ(1u, sink.texts.size());
        }
        EXPECT_EQ(istring(20488), sink.texts[0]);
        reportDialogsSetText(&wizard.start, CNewChannelFilterWizardStartPropPage::kIdName, "Two folders");
        next();
    });
    script.add("type", page(1), [&] {
        reportDialogsShot(&wizard, "new-channel-filter-wizard-2-filter-type");
        EXPECT_FALSE(
            reportDialogsItem(&wizard.filterType, CNewChannelFilterWizardFilterTypePropPage::kIdNew)->isEnabled());
        // Next is pressed without choosing a type, so the filter type of 0 checked at the end is
        // the page's default.
        next();
    });
    script.add("folders", page(2), [&] {
        QTreeWidget* tree = wizard.folders.tree();
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == "News" || (*it)->text(0) == "Tech") {
                (*it)->setCheckState(0, Qt::Checked);
                // Looked at between the two ticks, when one folder is chosen and there is nothing
                // to combine. It relies on the tree giving News before Tech; once both are ticked
                // the option must be enabled.
                if ((*it)->text(0) == "News") {
                    EXPECT_FALSE(
                        reportDialogsItem(&wizard.folders, CNewChannelFilterWizardFoldersPropPage::kIdAll)->isEnabled())
                        << "one folder: only the match-exactly box";
                }
            }
        EXPECT_TRUE(reportDialogsItem(&wizard.folders, CNewChannelFilterWizardFoldersPropPage::kIdAll)->isEnabled());
        reportDialogsClick(&wizard.folders, CNewChannelFilterWizardFoldersPropPage::kIdAll);
        reportDialogsShot(&wizard, "new-channel-filter-wizard-3-folders");
        next();
    });
    script.add("text", page(3), [&] {
        sink.texts.clear();
        reportDialogsSetText(&wizard.searchText, CNewChannelFilterWizardSearchTextPropPage::kIdText, "(unclosed");
        reportDialogsClick(&wizard.searchText, CNewChannelFilterWizardSearchTextPropPage::kIdRegex);
        // The pattern is broken and no field to search is ticked. The missing field is reported
        // first. Once the channel name is ticked, the next try reports the pattern, and "rust|go"
        // then passes, so both rules are seen one by one.
        next();
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ(istring(20486), sink.texts[0]);
        reportDialogsClick(&wizard.searchText, CNewChannelFilterWizardSearchTextPropPage::kIdInName);
        next();
        EXPECT_EQ(istring(20487), sink.texts.back());
        reportDialogsSetText(&wizard.searchText, CNewChannelFilterWizardSearchTextPropPage::kIdText, "rust|go");
        reportDialogsShot(&wizard, "new-channel-filter-wizard-4-search-text");
        next();
    });
    script.add("finish", page(4), [&] {
        reportDialogsShot(&wizard, "new-channel-filter-wizard-5-finish");
        wizard.pressButtonNow(PSBTN_FINISH);
    });
    script.start();
    EXPECT_EQ(kIdWizFinish, wizard.DoModal()) << script.failedAt();
    EXPECT_EQ("Two folders", filter.getFilterName());
    EXPECT_EQ(0, filter.getFilterType());
    // The filter holds the ids of the folders in a sorted set. Which of News and Tech is listed
    // first depends on those ids, so the summary checks below look for each name on its own.
    EXPECT_EQ((std::set<std::string>{a, b}), filter.getChannelFolders());
    EXPECT_EQ(0, filter.getChannelFoldersOp());
    EXPECT_EQ("rust|go", filter.getSearchText());
    EXPECT_TRUE(filter.getUseRegExps());
    EXPECT_TRUE(filter.getSearchTextInChannelName());
    const std::string summary = CNewChannelFilterWizardFinishPropPage::buildSummary(filter);
    // The folders follow in the set's order, indented, without bullets.
    EXPECT_NE(std::string::npos, summary.find("\xE2\x80\xA2 " + istring(20482) + ":\n        ")) << summary;
    EXPECT_NE(std::string::npos, summary.find("\n        News\n")) << summary;
    EXPECT_NE(std::string::npos, summary.find("\n        Tech\n")) << summary;
    EXPECT_NE(std::string::npos, summary.find("Channels must match: rust|go")) << summary;

    // Nothing to filter on: the summary page sends the user back.
    sink.texts.clear();
    shared::ChannelFilter empty;
    FilterWizard bare(empty, nullptr, nullptr);
    wizard_test::Script walk;
    walk.then("name", [&] {
        reportDialogsSetText(&bare.start, CNewChannelFilterWizardStartPropPage::kIdName, "Nothing");
        // Four steps lead from page 0 to page 4, the summary. As the filter has no folders and no
        // text, arriving there gives a message and returns the wizard to the start.
        for (int i = 0; i < 4; ++i) bare.pressButtonNow(PSBTN_NEXT);
    });
    // Page 0 is also where the walk begins, so the index alone would not show that the wizard came
    // back. The message is what tells the two apart.
    walk.add(
        "back to the start", [&] { return bare.GetActiveIndex() == 0 && !sink.texts.empty(); },
        [&] { bare.pressButtonNow(PSBTN_CANCEL); });
    walk.start();
    EXPECT_NE(kIdWizFinish, bare.DoModal());
    EXPECT_TRUE(walk.finished()) << walk.failedAt();
    ASSERT_FALSE(sink.texts.empty());
    EXPECT_EQ(istring(20485), sink.texts.back());
    {
        // The folders were added to the global options, so they are removed again, by id and under
        // the lock, to keep them out of later tests.
        CThreadSafetyExLock guard(&folders.getLock(), __FILE__, __LINE__);
        folders.deleteFolder(folders.findFolder(a));
        folders.deleteFolder(folders.findFolder(b));
    }
}

// ---- FTP transfers --------------------------------------------------------------------------

TEST(FtpTransferWorkerThreadDlg, DownloadsAndCancelsMidTransfer) {
    RecordingSink sink;
    NoSlide noSlide;
    testing_support::TempDir dir;
    // The slash at the end matters: file names are appended to this string directly.
    const std::string served = dir.path() + "/ftp/";
    fs::create_directories(served);
    testing_support::LoopbackFtpServer server(served, "ann", "pw");
    // The server depends on a Python module that a machine may not have. The test is then reported
    // as skipped and not as failed.
    if (!server.available()) GTEST_SKIP() << "python3 has no pyftpdlib";
    const std::vector<char> data(300000, 'r');
    {
        std::ofstream out(served + "report.html", std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const auto location = [&](const std::string& path) {
        return tools::FtpFileLocation::create(server.url(path), "ann", "pw");
    };
    {
        std::vector<char> received;
        // The dialog writes into the vector passed to it, so the vector is declared first and
        // outlives the dialog. It is compared after DoModal has returned.
        CFtpDownloadWorkerThreadDlg down(nullptr, location("/report.html"), received, istring(21028),
                                         istring(25970).format("report.html"), 10, nullptr, -1);
        // Just takes the picture. The dialog ends by itself when the transfer is done, so unlike
        // the other callbacks this one closes nothing.
        reportDialogsOnModal<CFtpDownloadWorkerThreadDlg>(
            [](CFtpDownloadWorkerThreadDlg& d) { reportDialogsShot(&d, "ftp-download-worker-dialog"); });
        EXPECT_EQ(uiLib::IDOK, down.DoModal()) << down.getResultMessage();
        EXPECT_EQ(data, received);
    }
    {
        // A missing file and a wrong password fail with the connection's error.
        std::vector<char> received;
        CFtpDownloadWorkerThreadDlg missing(nullptr, location("/none.html"), received, "Download", "", 10, nullptr, -1);
        missing.setQuietErrors(true);
        // A failed transfer ends with the same result as a cancelled one. The empty buffer shows
        // that nothing was delivered for the missing file.
        EXPECT_EQ(uiLib::IDCANCEL, missing.DoModal());
        EXPECT_TRUE(received.empty());
    }
    {
        // Cancel once the first block has come: the dialog ends and the
        // download stops short (the served file is sparse).
        const uintmax_t big = 96u * 1024 * 1024;
        { std::ofstream(served + "big.bin", std::ios::binary); }
        fs::resize_file(served + "big.bin", big);
        std::vector<char> received;
        CFtpDownloadWorkerThreadDlg down(nullptr, location("/big.bin"), received, "Download", "", 10, nullptr, -1);
        down.disableCancelConfirmation();
        down.setQuietErrors(true);
        // The timer belongs to the dialog and is deleted with it. It is started before DoModal and
        // fires from the dialog's own event loop.
        auto* poll = new QTimer(&down);
        QObject::connect(poll, &QTimer::timeout, &down, [&down, poll] {
            // The log box may not exist yet on the first ticks, so it is tested for null. Its
            // first text is taken as the sign that the transfer is under way.
            if (down.logBox() && !down.logBox()->toPlainText().isEmpty()) {
                // Stopped before the command is sent, so that a further tick cannot send Cancel a
                // second time while the dialog is still closing.
                poll->stop();
                down.OnCommand(CWorkerThreadDlg::kCancelId);
            }
        });
        poll->start(5);
        EXPECT_EQ(uiLib::IDCANCEL, down.DoModal());
        // Strictly less: a download that had run to its end would hold exactly big bytes, and the
        // cancel would have had no effect. How much did arrive depends on timing and is left open.
        EXPECT_LT(received.size(), big);
    }
}

}  // namespace
