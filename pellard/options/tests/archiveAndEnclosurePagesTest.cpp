// The Archive and Enclosures pages: periods and intervals typed in their
// boxes and what they store, the search index's window types with their
// check boxes, the restart notices, the pending index updates, the offline
// images panel, the file type lists, and the download queue panel removing
// one, a channel's or all queued files from the download database.

#include "optionsSheetTestSupport.h"

#include "download/tests/downloadTestSupport.h"
#include "pellard/common/downloadChannels.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/options/archiveOptionsPropPage.h"
#include "pellard/options/downloadedFilesQueueMiniDlg.h"
#include "pellard/options/enclosureOptionsPropPage.h"
#include "pellard/options/offlineFeedItemImagesMiniDlg.h"
#include "pellard/options/updateSearchIndexWorkerThreadDlg.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "search/indexDb.h"

#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using R = CArchiveOptionsPropPage;
using E = CEnclosureOptionsPropPage;

// Types into the box as a user would, without choosing an entry, so the page has to parse the
// text. The control must be an editable combo box.
void setComboText(const QWidget* page, int32_t id, const std::string& text) {
    combo(page, id)->setEditText(QString::fromStdString(text));
}

// Replaces the source of the pending count, so that a test sets the number or makes the query
// throw. The lambda holds this fixture, so the destructor takes it out again before the members
// go.
struct ArchiveFixture : Fixture {
    int32_t pending = 0;
    bool failCount = false;
    ArchiveFixture() {
        R::setPendingUpdatesCounter([this]() -> int32_t {
            if (failCount) throw std::runtime_error("index gone");
            return pending;
        });
    }
    ~ArchiveFixture() { R::setPendingUpdatesCounter(nullptr); }
};

// Opens a sheet on the Archive page and runs act while it is shown; runSheet then presses OK. In
// the result, openAfterOk is true when a page refused, and messages holds what was shown.
SheetRun runArchive(Fixture& f, const std::function<void(R&)>& act) {
    Sheet sheet(nullptr, Sheet::ArchivePage, f.options);
    return runSheet(f, sheet, [&] { act(sheet.archivePage()); });
}

TEST(ArchiveOptionsPageTest, ArchivePeriodsTypedInTheBox) {
    // 0 can serve as the mark for a refusal because the accepted rows store -2, 3 and 14. "2
    // hours" is a proper interval but is refused on this page, just as "soon" is.
    struct Case {
        const char* typed;
        int32_t stored;  // 0: refused
    };
    for (const Case& c :
         {Case{"Always", -2}, Case{"3 days", 3}, Case{"2 weeks", 14}, Case{"2 hours", 0}, Case{"soon", 0}}) {
        SCOPED_TRACE(c.typed);
        ArchiveFixture f;
        // 28 differs from every stored value in the table, so both a missed write and a write
        // after a refusal would show.
        f.options.archiving().setDefaultArchiveTime(28);
        SheetRun run = runArchive(f, [&](R& page) { setComboText(&page, R::kArchivePeriod, c.typed); });
        if (c.stored == 0) {
            EXPECT_TRUE(run.openAfterOk);
            EXPECT_EQ(run.messages, std::vector<std::string>{"Please enter how long you want to archive content for."});
            EXPECT_EQ(f.options.archiving().getDefaultArchiveTime(), 28);
        } else {
            EXPECT_FALSE(run.openAfterOk);
            EXPECT_EQ(f.options.archiving().getDefaultArchiveTime(), c.stored);
        }
    }
    // The other direction: a stored -2 must appear as "Always" and not as a number of days.
    ArchiveFixture f;
    f.options.archiving().setDefaultArchiveTime(-2);
    std::string shown;
    runArchive(f, [&](R& page) {
        shown = combo(&page, R::kArchivePeriod)->currentText().toStdString();
        screenshot(&page, "archive-page");
    });
    EXPECT_EQ(shown, "Always");
}

TEST(ArchiveOptionsPageTest, TheWindowTypesAndTheirControls) {
    ArchiveFixture f;
    f.options.search().setSearchIndexUpdatesWindowType(0);
    // Each flag starts as the opposite of what is expected, so the test also fails when the steps
    // never run.
    bool engineOn = true, radiosOn = true, timesOn = true, idleAfterRestrict = false, presentationOn = true;
    SheetRun run = runArchive(f, [&](R& page) {
        // The index goes off, which disables the engine and result controls, then on again so that
        // Restrict can be used. Restrict picks Idle by itself, and the times button stays off
        // because only selected times need it. The last click turns the index off once more.
        button(&page, R::kEnableIndex)->click();
        engineOn = getDlgItem(&page, R::kEngine)->isEnabled();
        presentationOn = getDlgItem(&page, R::kResults)->isEnabled() || getDlgItem(&page, R::kPageSize)->isEnabled();
        button(&page, R::kEnableIndex)->click();
        button(&page, R::kRestrict)->click();
        idleAfterRestrict = button(&page, R::kIdle)->isChecked();
        timesOn = getDlgItem(&page, R::kTimes)->isEnabled();
        button(&page, R::kEnableIndex)->click();
        radiosOn = getDlgItem(&page, R::kIdle)->isEnabled();
    });
    EXPECT_FALSE(engineOn);
    EXPECT_FALSE(presentationOn);
    EXPECT_TRUE(idleAfterRestrict);
    EXPECT_FALSE(timesOn);
    EXPECT_FALSE(radiosOn);
    EXPECT_FALSE(run.openAfterOk);
    // Type 1 is stored because the index was off at OK, although Restrict and Idle were still
    // chosen.
    EXPECT_EQ(f.options.search().getSearchIndexUpdatesWindowType(), 1);

    struct Case {
        int32_t radio, stored;
    };
    // With the index left on, the radio button decides the type: Idle gives 4 and Blackouts 2.
    // Idle is already chosen after Restrict, so clicking it must keep it.
    for (Case c : {Case{R::kIdle, 4}, Case{R::kBlackouts, 2}}) {
        ArchiveFixture g;
        runArchive(g, [&](R& page) {
            button(&page, R::kRestrict)->click();
            button(&page, c.radio)->click();
        });
        EXPECT_EQ(g.options.search().getSearchIndexUpdatesWindowType(), c.stored);
    }
}

// Clicks the button whose click opens the time grid (posted), and answers
// the grid with OK or Cancel once it is there.
bool throughGrid(QAbstractButton* button, bool ok, const std::string& shot = {}) {
    bool opened = false;
    // The handler has to be in place before the click, since the click only posts the opening and
    // the grid appears while events are processed.
    onNextModal<CTimeIntervalsMiniDlg>([&opened, ok, shot](CTimeIntervalsMiniDlg& grid) {
        opened = true;
        if (!shot.empty()) screenshot(&grid, shot);
        if (ok)
            grid.OnOK();
        else
            grid.OnCancel();
    });
    button->click();
    // Waits up to 2100 rounds of 5 ms, at least 10.5 seconds, and stops once the grid was seen. A
    // false result then means that the grid never opened.
    for (int i = 0; i < 2100 && !opened; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    return opened;
}

TEST(ArchiveOptionsPageTest, SelectedTimesOpenTheGridAtOnceAndNoTimesAreRefused) {
    ArchiveFixture f;
    f.options.search().setSearchIndexUpdatesWindowType(2);
    bool gridOpened = false, timesButtonAfterOther = true;
    SheetRun run = runArchive(f, [&](R& page) {
        gridOpened = throughGrid(button(&page, R::kSelectedTimes), true, "archive-index-times");
        // The times are emptied on the page itself after the grid closed, so that OK meets the
        // chosen radio button without any time.
        page.updateTimes = tools::TimeIntervals(tools::TimeIntervals::Empty{});
    });
    EXPECT_TRUE(gridOpened);
    EXPECT_TRUE(run.openAfterOk);
    EXPECT_EQ(run.messages.back(), "You have not set any times during which the search index may be updated.");
    // The refused OK must leave the stored type as it was set at the start.
    EXPECT_EQ(f.options.search().getSearchIndexUpdatesWindowType(), 2);

    ArchiveFixture g;
    // Cancelling the grid must not undo the choice of the radio button. Idle then disables the
    // times button, and Selected times is chosen again with one interval added by hand.
    runArchive(g, [&](R& page) {
        button(&page, R::kRestrict)->click();
        EXPECT_TRUE(throughGrid(button(&page, R::kSelectedTimes), false));
        button(&page, R::kIdle)->click();
        timesButtonAfterOther = getDlgItem(&page, R::kTimes)->isEnabled();
        page.updateTimes.addInterval(3600, 7200);
        EXPECT_TRUE(throughGrid(button(&page, R::kSelectedTimes), false));
    });
    EXPECT_FALSE(timesButtonAfterOther);
    EXPECT_EQ(g.options.search().getSearchIndexUpdatesWindowType(), 3);
    // 3600 to 7200 seconds are 01:00 to 02:00. That this is the whole text shows that neither
    // cancelled grid added or removed an interval.
    EXPECT_EQ(g.options.search().getSearchIndexUpdatesWindowTimeIntervals().toString(), "[[01:00-02:00]]");
}

TEST(ArchiveOptionsPageTest, RestartNoticesAndAPageSizeNotInTheList) {
    const std::string engineNotice =
        "Rivno must be restarted for the new search engine to take effect.\n\nYou should also run Rivno "
        "Administration and rebuild the search index.";
    const std::string restart = "Rivno must be restarted for this change to take effect.";
    {
        ArchiveFixture f;
        // Starts from mode 1 so that choosing the third entry is a real change, which stores 2 and
        // brings the plain restart notice.
        f.options.basic().setSQLiteSynchronousMode(1);
        SheetRun run = runArchive(f, [&](R& page) { combo(&page, R::kDatabaseAccess)->setCurrentIndex(2); });
        EXPECT_EQ(run.messages, std::vector<std::string>{restart});
        EXPECT_EQ(f.options.basic().getSQLiteSynchronousMode(), 2);
    }
    {
        ArchiveFixture f;
        SheetRun run = runArchive(f, [&](R& page) {
            // Both settings are touched, yet the engine's longer notice must be the only message;
            // the plain one may not follow it.
            combo(&page, R::kDatabaseAccess)->setCurrentIndex(0);
            combo(&page, R::kEngine)->setCurrentIndex(1);
        });
        EXPECT_EQ(run.messages, std::vector<std::string>{engineNotice});
        EXPECT_EQ(f.options.search().getSearchImpl(), 1);
    }
    {
        ArchiveFixture f;
        // 25 has no entry in the list, so nothing is selected and OK is refused until a size is
        // chosen.
        f.options.search().setSearchResultsPageSize(25);
        int shown = 0;
        SheetRun run = runArchive(f, [&](R& page) { shown = combo(&page, R::kPageSize)->currentIndex(); });
        EXPECT_EQ(shown, -1);
        EXPECT_TRUE(run.openAfterOk);
        EXPECT_EQ(run.messages, std::vector<std::string>{"Please set the search results page size."});
    }
    {
        ArchiveFixture f;
        SheetRun run = runArchive(f, [&](R& page) {
            // The first page size entry stands for 5 results, while the channel format is stored
            // as its position in the list, here 2. Neither change asks for a restart.
            combo(&page, R::kPageSize)->setCurrentIndex(0);
            combo(&page, R::kChannels)->setCurrentIndex(2);
        });
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(f.options.search().getSearchResultsPageSize(), 5);
        EXPECT_EQ(f.options.search().getDefaultSearchChannelFeedItemDescriptionFormat(), 2);
    }
}

TEST(ArchiveOptionsPageTest, PendingIndexUpdatesShownOnlyWhenQueued) {
    struct Case {
        int32_t type, pending;
        bool fail;
        std::string text;  // empty: hidden
    };
    // The first row has updates waiting but type 0, so the line stays hidden; the second has a
    // fitting type but nothing waiting. The next two check singular and plural, and the last makes
    // the count throw.
    for (const Case& c :
         {Case{0, 5, false, ""}, Case{4, 0, false, ""}, Case{2, 1, false, "There is 1 pending search index update."},
          Case{3, 7, false, "There are 7 pending search index updates."}, Case{4, 3, true, ""}}) {
        ArchiveFixture f;
        f.options.search().setSearchIndexUpdatesWindowType(c.type);
        f.pending = c.pending;
        f.failCount = c.fail;
        bool visible = true, buttonVisible = true;
        std::string shown;
        SheetRun run = runArchive(f, [&](R& page) {
            visible = getDlgItem(&page, R::kPending)->isVisible();
            buttonVisible = getDlgItem(&page, R::kUpdateNow)->isVisible();
            shown = getDlgItemText(&page, R::kPending, false);
            if (visible) screenshot(&page, "archive-page-pending-updates");
        });
        EXPECT_EQ(visible, !c.text.empty());
        // The button must follow the text in every case, since it has nothing to run when no count
        // is shown.
        EXPECT_EQ(buttonVisible, !c.text.empty());
        if (!c.text.empty()) {
            EXPECT_EQ(shown, c.text);
        }
        if (c.fail) {
            ASSERT_FALSE(run.messages.empty());
            // The text of the exception is added below the page's own message, and the sheet still
            // opens.
            EXPECT_EQ(run.messages[0], "Can't check the deferred search index update queue.\n\nindex gone");
        }
    }
}

TEST(ArchiveOptionsPageTest, UpdateNowRunsTheQueuedUpdatesAndCancelStopsAfterTheStep) {
    ArchiveFixture f;
    f.options.search().setSearchIndexUpdatesWindowType(4);
    f.pending = 40;
    // Atomic because the runner may count on another thread while the test reads on this one.
    std::atomic<int> steps{0};
    CUpdateSearchIndexWorkerThreadDlg::setRunner(
        [&](const std::function<bool(const search::IndexProgress&)>& progress) {
            // A full run would take 40 steps of 50 ms, about two seconds, which leaves time to
            // cancel. A step is counted before progress is asked, so the step that learns of the
            // cancel counts too.
            for (int i = 0; i < 40; ++i) {
                search::IndexProgress p;
                p.text = "Adding item " + std::to_string(i) + " to the search index...";
                ++steps;
                if (!progress(p)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    std::string textAfter;
    runArchive(f, [&](R& page) {
        gui_test::whenModal(
            [&] {
                auto* dialog = dynamic_cast<CUpdateSearchIndexWorkerThreadDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                screenshot(dialog, "update-search-index");
                // The count is changed before Cancel is clicked, so the text can only say 35 if
                // the page asks for the count again after the dialog closed.
                f.pending = 35;
                qobject_cast<QPushButton*>(dialog->GetDlgItem(CWorkerThreadDlg::kCancelId))->click();
            },
            200);
        button(&page, R::kUpdateNow)->click();
        textAfter = getDlgItemText(&page, R::kPending, false);
    });
    // The runner refers to the local step counter, so it must be removed before the test returns.
    CUpdateSearchIndexWorkerThreadDlg::setRunner(nullptr);
    EXPECT_GE(steps.load(), 1);
    // Fewer than 40 steps proves that the cancel stopped the run; at least one proves that it had
    // begun.
    EXPECT_LT(steps.load(), 40);
    EXPECT_EQ(textAfter, "There are 35 pending search index updates.");
}

// The offline images panel from the Archive page.
TEST(OfflineFeedItemImagesPanelTest, KeepPeriodsSitesAndTheFlagComeBack) {
    ArchiveFixture f;
    f.options.archiving().setKeepOfflineFeedItemImagesInterval(14);
    // Names that differ only in case are separate sites. Given out of order, they also show that
    // the panel lists them by byte value.
    f.options.archiving().setAllowedOfflineFeedItemImageDomains({"b.example", "B.example", "a.example"});
    std::string shownKeep;
    std::vector<std::string> shownSites;
    bool listOn = true, stayedOpen = false;
    SheetRun run = runArchive(f, [&](R& page) {
        // Checks the box that turns offline images on; the flag is expected in the options after
        // OK.
        button(&page, R::kOfflineImages)->click();
        // A period that is no interval: refused, the panel stays; then
        // twelve hours (0 days), a duplicate and a blank site.
        gui_test::whenModal([&] {
            // Runs inside the click on the options button below, which does not return until the
            // panel closes. Everything done to the panel therefore has to be prepared before that
            // click.
            auto* panel = dynamic_cast<COfflineFeedItemImagesMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            shownKeep = combo(panel, COfflineFeedItemImagesMiniDlg::kKeep)->currentText().toStdString();
            for (int i = 0; i < panel->sitesList()->count(); ++i) shownSites.push_back(panel->sitesList()->entry(i));
            listOn = panel->sitesList()->isEnabled();
            screenshot(panel, "offline-feed-item-images-panel");
            combo(panel, COfflineFeedItemImagesMiniDlg::kKeep)->setEditText("sometime");
            panel->OnOK();
            stayedOpen = panel->isVisible();
            combo(panel, COfflineFeedItemImagesMiniDlg::kKeep)->setEditText("12 hours");
            // Added straight to the list, past the editing hooks, so that the trimming and
            // dropping of blanks in OnOK is what gets tested.
            panel->sitesList()->addItem(" a.example ");
            panel->sitesList()->addItem("   ");
            panel->OnOK();
        });
        button(&page, R::kOfflineImagesOptions)->click();
        // "12 hours" holds no whole day and comes back as 0. The second opening must show that 0
        // as "Keep with feed item".
        EXPECT_EQ(page.keepImagesDays, 0);
        // Cancel brings nothing back.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<COfflineFeedItemImagesMiniDlg*>(QApplication::activeModalWidget());
            EXPECT_EQ(combo(panel, COfflineFeedItemImagesMiniDlg::kKeep)->currentText().toStdString(),
                      "Keep with feed item");
            // The list is emptied before Cancel, so the three sites found in the options at the
            // end prove that the page ignored the cancelled panel.
            panel->sitesList()->clear();
            panel->OnCancel();
        });
        button(&page, R::kOfflineImagesOptions)->click();
    });
    EXPECT_EQ(shownKeep, "2 weeks");
    EXPECT_EQ(shownSites, (std::vector<std::string>{"B.example", "a.example", "b.example"}));
    // The list is disabled because the same-site box is off, but its sites must still be stored.
    EXPECT_FALSE(listOn);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(run.messages.front(), "Please enter how long you want to keep offline feed item images for.");
    EXPECT_TRUE(f.options.archiving().getEnableOfflineFeedItemImages());
    EXPECT_EQ(f.options.archiving().getKeepOfflineFeedItemImagesInterval(), 0);
    EXPECT_EQ(f.options.archiving().getAllowedOfflineFeedItemImageDomains(),
              (std::set<std::string>{"B.example", "a.example", "b.example"}));
}

TEST(OfflineFeedItemImagesPanelTest, BlankSitesAreRemovedAsTheyAreAddedOrRenamed) {
    CAllowedOfflineFeedItemImageDownloadsEditListBox list;
    list.addItem(" c.example ");
    // The hooks are called directly, without an editor. Entry 0 is trimmed and stays, the blank
    // entry 1 goes, and "d.example" then takes row 1 until its rename to a blank removes it as
    // well.
    list.OnAfterAddItem(0);
    list.addItem("  ");
    list.OnAfterAddItem(1);
    list.addItem("d.example");
    list.item(1)->setText(" ");
    list.OnAfterRenameItem(1);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.entry(0), "c.example");
}

TEST(EnclosureOptionsPageTest, FileTypeLists) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The first row mixes comma, semicolon and space as separators, extensions with and without a
    // dot, capitals and mime types. The refused rows cover blank text, a dot alone, a second dot,
    // other characters such as ! and +, and mime types with an empty half or a second slash.
    for (const Case& c :
         {Case{".MP3, mp3; audio/mpeg video/x-ms-wmv", true}, Case{".ogg", true}, Case{"   ", false}, Case{".", false},
          Case{"mp3!", false}, Case{"audio/", false}, Case{"application/rss+xml", false}, Case{"a/b/c", false},
          Case{"/mpeg", false}, Case{"..mp3", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(E::isFileTypeList(c.text), c.ok);
    }
}

// Gives the page a download manager of the test's own. The pointer is cleared in the destructor's
// body, which runs before the downloads member is destroyed.
struct EnclosureFixture : Fixture {
    download_test::Fixture downloads;
    EnclosureFixture() { E::setDownloadManager(&downloads.manager); }
    ~EnclosureFixture() { E::setDownloadManager(nullptr); }
};

SheetRun runEnclosures(Fixture& f, const std::function<void(E&)>& act) {
    Sheet sheet(nullptr, Sheet::EnclosuresPage, f.options);
    return runSheet(f, sheet, [&] { act(sheet.enclosuresPage()); });
}

TEST(EnclosureOptionsPageTest, FieldsTypedAndWhatTheyStore) {
    struct Case {
        const char* types;
        const char* deleteAfter;
        const char* maxNew;
        std::string message;  // empty: stored
        int32_t deleteDays, max;
    };
    const std::string range = "Please enter a valid enclosure count (1-999 files).\n\nThis field is optional.";
    // "Never" and an empty count are both stored as -1. "2 hours" is accepted here and stored as 0
    // days, unlike on the Archive page. 999 is the highest count; 0 and 1000 get the range message
    // and "many" a different one. The numbers in the refused rows are not compared.
    const std::vector<Case> cases = {
        {".MP3, mp3; audio/mpeg video/x-ms-wmv", "Never", "", "", -1, -1},
        {".ogg", "3 days", "5", "", 3, 5},
        {".ogg", "2 hours", "999", "", 0, 999},
        {".ogg", "someday", "", "Please specify how long you want to keep auto-downloaded files for.", 0, 0},
        {"   ", "Never", "", "Please enter the file extensions and mime types that may be auto-downloaded.", 0, 0},
        {"application/rss+xml", "Never", "",
         "Please enter the file extensions and mime types that may be auto-downloaded.", 0, 0},
        {".ogg", "Never", "0", range, 0, 0},
        {".ogg", "Never", "1000", range, 0, 0},
        {".ogg", "Never", "many", "Please enter a valid enclosure count.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.types) + "|" + c.deleteAfter + "|" + c.maxNew);
        EnclosureFixture f;
        const std::string typesBefore = f.options.autoDownload().getDefaultAutoDownloadFileTypes();
        SheetRun run = runEnclosures(f, [&](E& page) {
            // Sets the text whether the control is a multi-line edit, through its plainText
            // property, or a single-line one, through the cast.
            getDlgItem(&page, E::kFileTypes)->setProperty("plainText", QString::fromUtf8(c.types));
            if (auto* e = qobject_cast<QLineEdit*>(getDlgItem(&page, E::kFileTypes))) e->setText(c.types);
            setComboText(&page, E::kDeleteAfter, c.deleteAfter);
            setText(&page, E::kMaxNew, c.maxNew);
        });
        if (c.message.empty()) {
            EXPECT_FALSE(run.openAfterOk);
            EXPECT_TRUE(run.messages.empty());
            EXPECT_EQ(f.options.autoDownload().getDefaultAutoDownloadFileTypes(), c.types);
            EXPECT_EQ(f.options.autoDownload().getDefaultAutoDeleteAutoDownloadedFilesInterval(), c.deleteDays);
            EXPECT_EQ(f.options.autoDownload().getMaxNewAutoDownloadsPerChannelUpdate(), c.max);
        } else {
            EXPECT_TRUE(run.openAfterOk);
            ASSERT_FALSE(run.messages.empty());
            EXPECT_EQ(run.messages.front(), c.message);
            // A refused OK must leave the old file types in place, also where the types were valid
            // and another field was at fault.
            EXPECT_EQ(f.options.autoDownload().getDefaultAutoDownloadFileTypes(), typesBefore);
        }
    }
}

TEST(EnclosureOptionsPageTest, OffDisablesAllButTheQueueAndTheWindowsNeedTimes) {
    EnclosureFixture f;
    f.options.autoDownload().setAutoDownloadWindowType(0);
    f.options.autoDownload().setDefaultAutoDeleteAutoDownloadedFilesInterval(-1);
    f.options.autoDownload().setMaxNewAutoDownloadsPerChannelUpdate(-1);
    // maxShown starts as "x" so that the expected blank is known to come from the page; the other
    // values also start unlike their expected results.
    bool anyTime = false, folderOn = true, queueOn = false;
    std::string deleteShown, maxShown = "x", queueText;
    runEnclosures(f, [&](E& page) {
        // With type 0 the page still shows Any time as chosen, but the folder and the count are
        // disabled. The queue button stays usable, since files may be waiting from earlier.
        anyTime = button(&page, E::kAnyTime)->isChecked();
        folderOn = getDlgItem(&page, E::kSaveFolder)->isEnabled() || getDlgItem(&page, E::kMaxNew)->isEnabled();
        queueOn = getDlgItem(&page, E::kQueue)->isEnabled();
        queueText = getDlgItemText(&page, E::kQueue, false);
        deleteShown = combo(&page, E::kDeleteAfter)->currentText().toStdString();
        maxShown = getDlgItemText(&page, E::kMaxNew, false);
        setText(&page, E::kSaveFolder, "");
    });
    EXPECT_TRUE(anyTime);
    EXPECT_FALSE(folderOn);
    EXPECT_TRUE(queueOn);
    EXPECT_EQ(queueText, "Download queue (0)");
    EXPECT_EQ(deleteShown, "Never");
    // A stored -1 means no limit was given and is shown as an empty box, not as a number.
    EXPECT_EQ(maxShown, "");
    EXPECT_EQ(f.options.autoDownload().getAutoDownloadWindowType(), 0);
    EXPECT_TRUE(f.options.autoDownload().getDefaultAutoDownloadSaveDir().isEmpty());

    EnclosureFixture g;
    // Blackout times belong to the basic options and not to this page, so they are emptied there
    // before the sheet opens. Choosing Blackouts then leaves no time at all for downloads, and OK
    // is refused.
    g.options.basic().setBlackoutTimes(tools::TimeIntervals(tools::TimeIntervals::Empty{}));
    SheetRun blackouts = runEnclosures(g, [&](E& page) { button(&page, E::kBlackouts)->click(); });
    EXPECT_TRUE(blackouts.openAfterOk);
    EXPECT_EQ(blackouts.messages.back(),
              "You have configured files to auto-download when channel updates have been blacked-out but no blackout "
              "times have been set.");

    EnclosureFixture h;
    bool gridOpened = false;
    SheetRun times = runEnclosures(h, [&](E& page) {
        gridOpened = throughGrid(button(&page, E::kSelectedTimes), false);
        // The same refusal for the page's own times: the grid is cancelled, the times are emptied
        // by hand, and OK must name the missing times.
        page.downloadTimes = tools::TimeIntervals(tools::TimeIntervals::Empty{});
        screenshot(&page, "enclosures-page");
    });
    EXPECT_TRUE(gridOpened);
    EXPECT_TRUE(times.openAfterOk);
    EXPECT_EQ(times.messages.back(), "You have not set any times during which files can be auto-downloaded.");
}

// Stands in for the channel list: an id with a name exists, and any other id gives nullopt, like a
// channel that is gone.
class FakeChannels : public IDownloadChannels {
public:
    std::map<uint32_t, std::string> names;
    bool ready() override { return true; }
    std::optional<DownloadChannel> find(uint32_t id) override {
        auto it = names.find(id);
        if (it == names.end()) return std::nullopt;
        return DownloadChannel{id, it->second, "guid-" + std::to_string(id)};
    }
    bool openChannel(uint32_t, uint32_t) override { return false; }
};

struct QueueFixture : EnclosureFixture {
    FakeChannels channels;
    QueueFixture() {
        // Four requests for three channels, of which 9 is left without a name. The panel cannot
        // show that one, but the manager still holds it.
        channels.names = {{7, "Seven"}, {8, "Eight"}};
        IDownloadChannels::setCurrent(&channels);
        for (auto [url, parent] : {std::pair{"http://127.0.0.1:1/a.mp3", 7u},
                                   {"http://127.0.0.1:1/b.avi", 7u},
                                   {"http://127.0.0.1:1/c.ogg", 8u},
                                   {"http://127.0.0.1:1/d.ogg", 9u}})
            downloads.manager.requestDownload(net::Url(url), parent, 1, 0);
    }
    ~QueueFixture() { IDownloadChannels::setCurrent(nullptr); }
    // Reads the queue from the manager and not from the panel, so a test sees what was really
    // removed, including channel 9. The map orders the result by channel id.
    std::vector<std::string> queued() {
        std::map<uint32_t, std::vector<download::DownloadRequestInfo>> q;
        downloads.manager.getQueuedRequests(q);
        std::vector<std::string> out;
        for (auto& [parent, requests] : q)
            for (auto& r : requests) out.push_back(std::to_string(parent) + ":" + r.url.toString());
        return out;
    }
};

// Flattens the tree into one list: channels as they are, their files below them with two spaces in
// front, so that a single comparison checks both order and nesting.
std::vector<std::string> treeRows(CDownloadedFilesQueueMiniDlg& panel) {
    std::vector<std::string> out;
    for (int i = 0; i < panel.tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* folder = panel.tree()->topLevelItem(i);
        out.push_back(folder->text(0).toStdString());
        for (int j = 0; j < folder->childCount(); ++j) out.push_back("  " + folder->child(j)->text(0).toStdString());
    }
    return out;
}

// Runs act on the queue panel the page's button opens; true when the
// panel closed by itself.
bool throughQueue(QueueFixture& f, const std::function<void(CDownloadedFilesQueueMiniDlg&)>& act,
                  std::vector<std::string>* messages = nullptr) {
    bool closed = false;
    SheetRun run = runEnclosures(f, [&](E& page) {
        // Prepared before the click, because the click runs the panel and returns only when it has
        // closed.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CDownloadedFilesQueueMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            act(*panel);
            // Lets a close that the action set off take effect before the panel is looked at. A
            // panel that is still open has to be cancelled, or the click would never return.
            QApplication::processEvents();
            closed = !panel->isVisible();
            if (!closed) panel->OnCancel();
        });
        button(&page, E::kQueue)->click();
    });
    if (messages) *messages = run.messages;
    return closed;
}

TEST(DownloadQueuePanelTest, RemovesOneAChannelsOrAllQueuedFiles) {
    {
        QueueFixture f;
        std::vector<std::string> shown;
        bool removeOnFolder = true;
        std::vector<std::string> messages;
        const bool closed = throughQueue(
            f,
            [&](CDownloadedFilesQueueMiniDlg& panel) {
                shown = treeRows(panel);
                screenshot(&panel, "download-queue-panel");
                // A channel row is selected first: Remove works on a single file, so it must be
                // disabled there.
                panel.tree()->setCurrentItem(panel.tree()->topLevelItem(0));
                removeOnFolder = panel.GetDlgItem(CDownloadedFilesQueueMiniDlg::kRemove)->isEnabled();
                // Declined first: nothing changes.
                panel.tree()->setCurrentItem(panel.tree()->topLevelItem(0)->child(1));
                // The sink answers the question for the user. After the declined removal the same
                // file is still selected, so the second click asks about it again and removes it.
                f.sink.answer = uiLib::IDCANCEL;
                button(&panel, CDownloadedFilesQueueMiniDlg::kRemove)->click();
                f.sink.answer = uiLib::IDOK;
                button(&panel, CDownloadedFilesQueueMiniDlg::kRemove)->click();
            },
            &messages);
        // The queue of a channel that no longer exists is not shown.
        EXPECT_EQ(shown, (std::vector<std::string>{"Seven", "  http://127.0.0.1:1/a.mp3", "  http://127.0.0.1:1/b.avi",
                                                   "Eight", "  http://127.0.0.1:1/c.ogg"}));
        EXPECT_FALSE(removeOnFolder);
        // One file is left under each shown channel, so the panel stays open.
        EXPECT_FALSE(closed);
        EXPECT_EQ(messages, (std::vector<std::string>{"Remove this file from the download queue?",
                                                      "Remove this file from the download queue?"}));
        // Only the second file of channel 7 is gone; the request of the unnamed channel 9 was
        // never touched.
        EXPECT_EQ(f.queued(), (std::vector<std::string>{"7:http://127.0.0.1:1/a.mp3", "8:http://127.0.0.1:1/c.ogg",
                                                        "9:http://127.0.0.1:1/d.ogg"}));
    }
    {
        QueueFixture f;
        std::vector<std::string> messages;
        const bool closed = throughQueue(
            f,
            [&](CDownloadedFilesQueueMiniDlg& panel) {
                // A request item picks its channel.
                panel.tree()->setCurrentItem(panel.tree()->topLevelItem(0)->child(0));
                // Both files of Seven go in one step although only one was selected. Eight moves
                // up to row 0, which is why the next selection uses index 0 again.
                button(&panel, CDownloadedFilesQueueMiniDlg::kRemoveChannel)->click();
                EXPECT_EQ(treeRows(panel), (std::vector<std::string>{"Eight", "  http://127.0.0.1:1/c.ogg"}));
                panel.tree()->setCurrentItem(panel.tree()->topLevelItem(0)->child(0));
                button(&panel, CDownloadedFilesQueueMiniDlg::kRemove)->click();
            },
            &messages);
        EXPECT_TRUE(closed);  // the last one of the last channel went
        EXPECT_EQ(messages.front(), "Remove all files for Seven from the download queue?");
        // The panel closes once it has nothing left to show, even though the request of channel 9
        // is still queued.
        EXPECT_EQ(f.queued(), std::vector<std::string>{"9:http://127.0.0.1:1/d.ogg"});
    }
    {
        QueueFixture f;
        const bool closed = throughQueue(f, [&](CDownloadedFilesQueueMiniDlg& panel) {
            button(&panel, CDownloadedFilesQueueMiniDlg::kRemoveAll)->click();
        });
        EXPECT_TRUE(closed);
        // Remove all, unlike the removals above, also clears the request of the channel that the
        // panel does not show.
        EXPECT_TRUE(f.queued().empty());
    }
}

TEST(DownloadQueuePanelTest, AnEmptyQueueSaysSoInsteadOfThePanel) {
    // This fixture queues nothing. No handler for a panel is prepared, and the exact list of
    // messages shows that the notice came once and alone.
    EnclosureFixture f;
    SheetRun run = runEnclosures(f, [&](E& page) { button(&page, E::kQueue)->click(); });
    EXPECT_EQ(run.messages, std::vector<std::string>{"There are no files queued for download."});
}

}  // namespace
}  // namespace options_sheet_test
