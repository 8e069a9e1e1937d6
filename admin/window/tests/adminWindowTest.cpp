/*
 * Drives the administration sheet and its dialogs by clicking their real controls, then checks the
 * widgets, the recorded message boxes and the files left on disk. WindowFixture builds a sheet
 * over a session and leaves the event loop to the test, which turns it with spinUntil while a
 * worker runs. ProgramWithWindow goes through the program's own start, and run() comes back only
 * once the sheet has closed. Tests that use it therefore queue a callback with whenModal before
 * run(), and that callback queues itself again until its window is up and finally clicks the
 * sheet's Cancel.
 */
#include "adminTestSupport.h"

#include "admin/window/adminDialogs.h"
#include "admin/window/adminPropSheet.h"
#include "admin/window/adminWindow.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "search/searchSqlite.h"
#include "testing/profileTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

using namespace admin_test;

namespace {

// Two users in a users folder of their own, and a session over them.
struct WindowFixture {
    // The users root reaches the session's code through the environment, so it is set here, before
    // a test builds a sheet. The users are created under the same folder in the initializer list,
    // which works because dir is declared ahead of them.
    WindowFixture()
        : anna(dir.path() + "/users", "anna", {{1, 40, 10}, {2, 15}}), ben(dir.path() + "/users", "ben", {{1, 5}}) {
        ::setenv("RIVNO_ADMIN_USERS_ROOT", (dir.path() + "/users").c_str(), 1);
        session.installDir = tools::DirPath(dir.path() + "/");
        session.logPath = tools::FilePath(dir.path() + "/admin.log");
        // Opens the file that logPath names, so the path has to be assigned first.
        session.logStream = std::make_unique<std::ofstream>(session.logPath.str());
    }
    // The variable belongs to the whole process: left set, it would point later tests of this
    // binary at this fixture's folder.
    ~WindowFixture() { ::unsetenv("RIVNO_ADMIN_USERS_ROOT"); }
    // The sheet shown on its archive page, whose Rebuild index asks nothing.
    admin::CArchivePropPage& openArchivePage() {
        session.config.setBool("Debug", "DisableRebuildIndexConfirmation", true);
        sheet = std::make_unique<admin::CAdminPropSheet>(session);
        // The page is chosen first, then the dialog is initialised, then shown; the tests that
        // build their own sheet keep the same order. Showing matters to the visibility checks,
        // because Qt reports a child of a hidden window as not visible.
        sheet->SetActivePage(0);
        sheet->OnInitDialog();
        sheet->show();
        return sheet->page();
    }
    // Declaration order carries the lifetimes. dir is built first and destroyed last, so the
    // users' files have a folder throughout; sheet comes last and is destroyed first, while the
    // session its page refers to is still alive.
    testing_support::TempDir dir;
    TestUser anna, ben;
    admin::AdminSession session;
    gui_test::RecordingSink boxes;
    std::unique_ptr<admin::CAdminPropSheet> sheet;
};

// A control's object name is its id in decimal, so id 1011 is looked up as "1011", at any depth
// below the page. The result is null when no child has that name.
QWidget* item(QWidget* page, int id) { return page->findChild<QWidget*>(QString::number(id)); }

// Creates the folder under the root, but returns only the part below the root. With
// RIVNO_SCREENSHOT_DIR set to "shots" it creates "shots/admin" and returns "admin/", to which
// callers append a picture's name. An unset or empty variable gives the root "screenshots".
std::string screenshotFolder() {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/admin";
    std::filesystem::create_directories(folder);
    return "admin/";
}

// Lets the event loop run until the condition holds (a minute at most).
template <class Condition>
bool spinUntil(Condition condition) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Calls that a worker queues for the GUI thread are delivered here. Each turn handles
        // events for at most about 20 ms, so the condition and the time limit are looked at again
        // often.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The program's own start with its window, on a users folder of the test's
// with one user; run() returns the program's exit code.
struct ProgramWithWindow {
    // The lock folder and the users root are given in admin.ini here, not in the environment as in
    // WindowFixture. A test may write the file again before run(), as the F1 test does to add
    // settings.
    explicit ProgramWithWindow(const std::vector<ChannelSpec>& channels)
        : anna(dir.path() + "/users", "anna", channels) {
        std::filesystem::create_directories(dir.file("lock"));
        TestUser::writeFile(dir.file("admin.ini"),
                            "[Debug]\nLockDir=" + dir.file("lock") + "\nUsersRoot=" + dir.file("users") + "\n");
    }
    int run() {
        const admin::WindowRunner window = admin::windowRunner(argc, argv);
        // An ASSERT cannot be used in a function that returns a value, so the check is followed by
        // an explicit return. The -1 also fails the caller's comparison with 0.
        EXPECT_TRUE(static_cast<bool>(window));
        if (!window) return -1;
        return admin::runAdminProgram({"ConfigFilename=" + dir.file("admin.ini")}, window);
    }
    testing_support::TempDir dir;
    TestUser anna;
    gui_test::RecordingSink boxes;
    // Shaped like the arguments of main: one name and a closing null pointer. The array of 6 holds
    // the five letters of "admin" and the terminator, and is writable because argv takes char*,
    // not const char*.
    int argc = 1;
    char name[6] = "admin";
    char* argv[2] = {name, nullptr};
};

}  // namespace

TEST(AdminWindow, SheetListsTheUsersAndTheArchivePageRunsAnAction) {
    WindowFixture f;
    admin::CArchivePropPage& page = f.openArchivePage();
    admin::CAdminPropSheet& sheet = *f.sheet;
    QListWidget* list = page.userList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), "anna");
    // Not the account's own user: every row is selected.
    EXPECT_EQ(list->selectedItems().size(), 2);
    EXPECT_EQ(page.mode(), admin::CArchivePropPage::kModeIdle);
    EXPECT_FALSE(item(&page, 1032)->isVisible());
    EXPECT_TRUE(item(&page, 1013)->isEnabled());
    const std::string folder = screenshotFolder();
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&sheet, folder + "sheet")));

    // Only anna, then Rebuild index.
    list->clearSelection();
    // Every row starts out selected, so the selection is cleared first; otherwise ben would be
    // indexed too and the check on his folder below would fail.
    list->item(0)->setSelected(true);
    qobject_cast<QAbstractButton*>(item(&page, 1011))->click();
    // No event has been handled since the click, so this holds only if the button's handler
    // switches the mode before it returns.
    EXPECT_EQ(page.mode(), admin::CArchivePropPage::kModeProcessing);
    ASSERT_TRUE(spinUntil([&] { return page.mode() == admin::CArchivePropPage::kModeIdle; }));
    EXPECT_EQ(qobject_cast<QLabel*>(item(&page, 1003))->text().toStdString(),
              "The search index was rebuilt successfully.");
    EXPECT_TRUE(f.boxes.texts.empty());
    EXPECT_TRUE(std::filesystem::exists(f.anna.folder() + "/Index/" + search::internal::kSearchDbName));
    // The unselected user has no index, which shows that the action kept to the selection.
    EXPECT_FALSE(std::filesystem::exists(f.ben.folder() + "/Index/" + search::internal::kSearchDbName));
    EXPECT_EQ(dynamic_cast<CTextProgressCtrl*>(item(&page, 1002))->getPos(), 100);
}

TEST(AdminWindow, ProgramOpensTheSheetAndClosesWithIt) {
    ProgramWithWindow program({{1, 5}});
    std::vector<std::string> rows;
    // Tells a sheet that was really inspected from a run() that returned 0 without opening one.
    bool shown = false;
    // Looks again at every turn of the loop until the sheet is up.
    std::function<void()> inspect = [&] {
        auto* sheet = dynamic_cast<admin::CAdminPropSheet*>(QApplication::activeModalWidget());
        if (!sheet) {
            gui_test::whenModal(inspect);
            return;
        }
        shown = true;
        QListWidget* list = sheet->page().userList();
        // A missing list leaves rows empty, so the comparison after run() reports it instead of
        // the loop crashing.
        for (int i = 0; list && i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
        gui_test::screenshot(sheet, screenshotFolder() + "sheetFromProgram");
        // Ends the sheet's modal loop; without this click run() would not return.
        sheet->button(uiLib::kIdCancel)->click();
    };
    // Queued before run(), which blocks this thread. The callback captures locals by reference,
    // and they stay valid because run() returns before they go out of scope.
    gui_test::whenModal(inspect);
    EXPECT_EQ(program.run(), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(rows, (std::vector<std::string>{"anna"}));
    EXPECT_TRUE(program.boxes.texts.empty());
}

TEST(AdminWindow, ArchivePageWhileAnActionRuns) {
    WindowFixture f;
    admin::CAdminPropSheet sheet(f.session);
    sheet.SetActivePage(0);
    sheet.OnInitDialog();
    sheet.show();
    admin::CArchivePropPage& page = sheet.page();
    // The test plays the worker's part and calls the sink itself, on the GUI thread, so the page
    // can be examined halfway through an action at leisure.
    page.actionStarting(true, true);
    page.caption("Rebuilding search index for \"anna\"...");
    page.progress(40, "Indexing Channel 1...");
    page.barText("1 / 2 channels");
    page.subProgress(65, "Indexed 1,234 items (617/sec)");
    EXPECT_FALSE(sheet.button(uiLib::kIdCancel)->isEnabled());
    EXPECT_FALSE(page.userList()->isEnabled());
    EXPECT_TRUE(item(&page, 1015)->isVisible());
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&sheet, screenshotFolder() + "archivePageProcessing")));
    // The sheet does not close while an action runs.
    EXPECT_FALSE(page.mayClose());
    // No action is really running that could finish, so the mode is put back by hand.
    page.setMode(admin::CArchivePropPage::kModeIdle, false);
    EXPECT_TRUE(page.mayClose());
}

TEST(AdminWindow, ResetDialogOptions) {
    struct Case {
        std::vector<int> clicks;
        bool okEnabled;
        uint32_t options;
    };
    // Expected masks are the bits left after the clicks in order. Interface sets 0x7; a following
    // click on Keyboard clears its bit 0x2 and leaves 0x5. All sets 0x1F40, which leaves out the
    // interface bits, so both together give 0x1F40 | 0x7 = 0x1F47. Interface clicked twice returns
    // to 0, and with nothing checked OK is disabled.
    const std::vector<Case> cases = {
        // The interface box checks its three parts with it.
        {{admin::CResetUserDlg::kIdInterface}, true, 0x7},
        {{admin::CResetUserDlg::kIdAll}, true, 0x1F40},
        {{admin::CResetUserDlg::kIdAll, admin::CResetUserDlg::kIdInterface}, true, 0x1F47},
        {{admin::CResetUserDlg::kIdInterface, admin::CResetUserDlg::kIdKeyboard}, true, 0x5},
        {{admin::CResetUserDlg::kIdInterface, admin::CResetUserDlg::kIdInterface}, false, 0x0},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, because a click toggles a box and would otherwise build on
        // the state of the case before.
        admin::CResetUserDlg dialog("anna", nullptr);
        ASSERT_TRUE(dialog.Create(admin::CResetUserDlg::kTemplateId, nullptr));
        for (int id : c.clicks) qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id))->click();
        EXPECT_EQ(dialog.GetDlgItem(uiLib::kIdOk)->isEnabled(), c.okEnabled);
        EXPECT_EQ(dialog.checkedOptions(), c.options);
    }
    admin::CResetUserDlg dialog("say \"hi\"", nullptr);
    ASSERT_TRUE(dialog.Create(admin::CResetUserDlg::kTemplateId, nullptr));
    gui_test::RecordingSink boxes;
    // The sink answers OK to the question OnOK asks, so the dialog goes on and stores the checked
    // mask in resetOptions. The double quotes in the name must arrive in the question unchanged.
    boxes.answer = uiLib::IDOK;
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(admin::CResetUserDlg::kIdAll))->click();
    dialog.OnOK();
    EXPECT_EQ(dialog.resetOptions, 0x1F40u);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Do you want to reset the selected items for 'say \"hi\"'?");
}

TEST(AdminWindow, AddUserPathChecks) {
    testing_support::TempDir dir;
    // A folder with the right name: it shows that the path must lead to a file, not merely exist
    // under that name.
    std::filesystem::create_directories(dir.file("CONFIG.INI"));
    std::filesystem::create_directories(dir.file("u"));
    TestUser::writeFile(dir.file("u/config.ini"), "");
    TestUser::writeFile(dir.file("u/archive.db"), "");
    TestUser::writeFile(dir.file("u/other.ini"), "");
    struct Case {
        std::string config, archive, text;
    };
    // The first four cases have one bad path each, so the message can come only from that path.
    // other.ini exists, which leaves its name as the reason for refusal. The last case is
    // accepted, with an empty text, although its names are in lower case and the messages spell
    // them in capitals.
    const std::vector<Case> cases = {
        {dir.file("CONFIG.INI"), dir.file("u/archive.db"), "Please specify the location of the user's CONFIG.INI file."},
        {dir.file("u/other.ini"), dir.file("u/archive.db"), "The user's main configuration file must be called CONFIG.INI."},
        {dir.file("u/config.ini"), "", "Please specify the location of the user's ARCHIVE.DB file."},
        {dir.file("u/config.ini"), dir.file("u/other.ini"), "The user's main database file must be called ARCHIVE.DB."},
        {dir.file("u/config.ini"), dir.file("u/archive.db"), ""},
    };
    for (const Case& c : cases) {
        int32_t field = 0;
        EXPECT_EQ(admin::checkAddUserPaths(c.config, c.archive, field), c.text) << c.config;
    }
}

TEST(AdminWindow, DeleteAllUsersDialogEndsOnlyThroughOk) {
    admin::CDeleteAllUsersDlg dialog;
    ASSERT_TRUE(dialog.Create(admin::CDeleteAllUsersDlg::kTemplateId, nullptr));
    EXPECT_FALSE(dialog.GetDlgItem(uiLib::kIdOk)->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // Called directly, past the disabled button, to check that OnOK itself keeps the dialog open
    // while neither answer is chosen.
    dialog.OnOK();
    EXPECT_TRUE(dialog.isVisible());
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(admin::CDeleteAllUsersDlg::kIdNo))->click();
    EXPECT_TRUE(dialog.GetDlgItem(uiLib::kIdOk)->isEnabled());
    // With No chosen the same call now ends the dialog: the result is IDNO and deleteEverything
    // stays false.
    dialog.OnOK();
    EXPECT_FALSE(dialog.deleteEverything);
    EXPECT_EQ(dialog.result(), uiLib::IDNO);
}

TEST(AdminWindow, AWaitingUpgradeRunsForEveryUserAndClosesTheSheet) {
    WindowFixture f;
    const std::string script = f.dir.file("Rivno.upgrade");
    TestUser::writeFile(script, "-- @FROM_VERSION = 3.3\n\nSELECT set_version_strings( '3.4.1' ) ;\n");
    // Set before the sheet is built, so that the page finds a script waiting when it is
    // initialised.
    f.session.upgradeScriptPath = tools::FilePath(script);
    admin::CAdminPropSheet sheet(f.session);
    sheet.SetActivePage(0);
    sheet.OnInitDialog();
    sheet.show();
    admin::CArchivePropPage& page = sheet.page();
    EXPECT_TRUE(item(&page, 1042)->isEnabled());
    // The page starts the upgrade by itself, over every user.
    ASSERT_TRUE(spinUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(f.boxes.texts, (std::vector<std::string>{"Rivno has been upgraded successfully."}));
    // The script is gone after a successful upgrade, and the version it sets must stand in the
    // config.ini of both users.
    EXPECT_FALSE(std::filesystem::exists(script));
    for (const TestUser* user : {&f.anna, &f.ben}) {
        config::IniFileStore config;
        config.load(tools::FilePath(user->folder() + "/config.ini"));
        EXPECT_EQ(config.getString("System", "Version", std::string()), "3.4.1") << user->folder();
    }
}

// The program's window, Optimize: its confirmation is its own dialog (the
// message, "Show report", OK and Cancel, nothing of another dialog), and OK
// optimises the selected user's archive.
TEST(AdminWindow, OptimizeFromTheProgramsWindowAsksWithItsOwnDialogAndRuns) {
    ProgramWithWindow program({{1, 20, 5}});
    std::vector<std::string> controls;
    std::string finalText;
    admin::CAdminPropSheet* sheet = nullptr;
    // Idle mode alone does not prove the action is over, since the page is idle before it starts
    // as well. The closing text in the label is required too, and until both hold the callback
    // queues itself again.
    std::function<void()> closeWhenDone = [&] {
        const std::string text = qobject_cast<QLabel*>(item(&sheet->page(), 1003))->text().toStdString();
        if (sheet->page().mode() != admin::CArchivePropPage::kModeIdle || text.empty()) {
            gui_test::whenModal(closeWhenDone, 20);
            return;
        }
        finalText = text;
        sheet->button(uiLib::kIdCancel)->click();
    };
    std::function<void()> confirm = [&] {
        auto* dialog = dynamic_cast<admin::CConfirmOptimizeArchiveDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            gui_test::whenModal(confirm, 20);
            return;
        }
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            controls.push_back(button->text().toStdString());
        gui_test::screenshot(dialog, screenshotFolder() + "optimizeConfirmation");
        auto* ok = qobject_cast<QAbstractButton*>(dialog->GetDlgItem(uiLib::kIdOk));
        // Without an OK button the test still has to end. The dialog is closed first, and the
        // sheet's Cancel is queued, not clicked here, because the confirmation's loop is nested
        // inside the click on the sheet's Optimize button.
        if (!ok) {
            dialog->close();
            gui_test::whenModal([&] { sheet->button(uiLib::kIdCancel)->click(); }, 20);
            return;
        }
        ok->click();
        gui_test::whenModal(closeWhenDone, 20);
    };
    std::function<void()> inspect = [&] {
        sheet = dynamic_cast<admin::CAdminPropSheet*>(QApplication::activeModalWidget());
        if (!sheet) {
            gui_test::whenModal(inspect);
            return;
        }
        // The confirmation's own loop runs inside the click.
        gui_test::whenModal(confirm, 20);
        qobject_cast<QAbstractButton*>(item(&sheet->page(), 1013))->click();
    };
    gui_test::whenModal(inspect);
    EXPECT_EQ(program.run(), 0);
    // findChildren follows the tree of child objects, not the layout, so the texts are sorted
    // before they are compared. The ampersand in "Show &report" marks the keyboard shortcut and is
    // part of the text.
    std::sort(controls.begin(), controls.end());
    EXPECT_EQ(controls, (std::vector<std::string>{"Cancel", "OK", "Show &report"}));
    EXPECT_EQ(finalText, "The archive database was optimized successfully.");
    EXPECT_NE(testing_support::readFile(program.anna.folder() + "/config.ini").find("LastOptimizeTime="),
              std::string::npos);
}

// The window shows an action's progress without holding its worker up: the
// worker rebuilds the whole index while the window's thread is busy with
// something else (the progress is drawn afterwards), as fast as the
// command line's run would.
TEST(AdminWindow, TheWorkerDoesNotWaitForTheWindowToDrawItsProgress) {
    WindowFixture f;
    admin::CArchivePropPage& page = f.openArchivePage();
    QListWidget* list = page.userList();
    ASSERT_NE(list, nullptr);
    list->clearSelection();
    list->item(0)->setSelected(true);
    const std::string index = f.anna.folder() + "/Index/" + search::internal::kSearchDbName;
    // The finished index should hold one row for each distinct pair of parent_id and
    // secondary_item_id. Item rows with the pairs (1,1), (1,1) and (1,2), for instance, would
    // count as 2.
    const std::string expected = queryOne(
        f.anna.archivePath(), "SELECT count(*) FROM ( SELECT DISTINCT parent_id , secondary_item_id FROM item )");
    qobject_cast<QAbstractButton*>(item(&page, 1011))->click();
    // No event of the window's thread is handled meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string indexed;
    // Sleeps and polls the index file without ever calling processEvents. If the worker waited for
    // its progress to be drawn, it would stand still here and the count would not reach the
    // expected value before the minute is up.
    while (std::chrono::steady_clock::now() < end) {
        try {
            if (std::filesystem::exists(index) &&
                (indexed = queryOne(index, "SELECT count(*) FROM searchable")) == expected)
                break;
        } catch (const std::exception&) {
            // Being written: looked at again.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(indexed, expected) << "the worker waited for the window";
    // Now the loop turns, and the calls queued in the meantime bring the page to its final text
    // and full bar.
    ASSERT_TRUE(spinUntil([&] { return page.mode() == admin::CArchivePropPage::kModeIdle; }));
    EXPECT_EQ(qobject_cast<QLabel*>(item(&page, 1003))->text().toStdString(),
              "The search index was rebuilt successfully.");
    EXPECT_EQ(dynamic_cast<CTextProgressCtrl*>(item(&page, 1002))->getPos(), 100);
}

// F1 in the program's sheet opens its help page, the one page of the
// installed help, in the desktop's browser (a stand-in opener on this
// test's PATH keeps the address); an installation without it opens the
// online help page of the program's settings instead.
TEST(AdminWindow, F1OpensTheProgramsHelpPageOrTheOnlineOne) {
    // The folder above the one that holds the test binary: a binary at /build/bin/test gives
    // /build. The link is resolved first, so the result does not depend on the working directory.
    const std::string built = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
    struct Case {
        const char* what;
        bool installed;  // the build's installation, with its help pages
        const char* online;
        std::string opened;
    };
    const Case cases[] = {
        {"the installed page", true, "", "file://" + built + "/Resources/Help/65535.html"},
        {"no page: the online one", false, "http://127.0.0.1:9/admin-help", "http://127.0.0.1:9/admin-help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramWithWindow program({{1, 5}});
        const std::string record = program.dir.file("opened.txt");
        // The script appends its first argument as a line to the record. Because it appends, a
        // second opening would add a line and fail the exact comparison below.
        const std::string opener = program.dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
        ::chmod(opener.c_str(), 0755);
        users_test::ScopedEnv env;
        // The folder of the script comes first, so its xdg-open is found ahead of an installed
        // one; the rest of the PATH stays usable.
        env.set("PATH", program.dir.path() + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
        // Replaces the admin.ini written by the fixture, so the lock folder and the users root are
        // repeated. In the second case InstallDir is the temporary folder, which has no help page,
        // and the online address has to be used.
        TestUser::writeFile(program.dir.file("admin.ini"),
                            "[Debug]\nLockDir=" + program.dir.file("lock") + "\nUsersRoot=" + program.dir.file("users") +
                                "\nInstallDir=" + (c.installed ? built : program.dir.path()) +
                                "\n[Config]\nOnlineHelpUrl=" + c.online + "\n");
        std::function<void()> inspect = [&] {
            auto* sheet = dynamic_cast<admin::CAdminPropSheet*>(QApplication::activeModalWidget());
            if (!sheet) {
                gui_test::whenModal(inspect);
                return;
            }
            // A key reaches the window's shortcuts once it is the active one.
            sheet->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(sheet, 5000));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_F1);
            // The opener is a process of its own and writes some time after the key press. The
            // result of the wait is not needed: on a timeout the sheet is closed all the same, and
            // the comparison after run() fails.
            spinUntil([&] { return !testing_support::readFile(record).empty(); });
            sheet->button(uiLib::kIdCancel)->click();
        };
        gui_test::whenModal(inspect);
        EXPECT_EQ(program.run(), 0);
        EXPECT_EQ(testing_support::readFile(record), c.opened + "\n");
        if (c.installed) {
            const std::string page = testing_support::readFile(built + "/Resources/Help/65535.html");
            EXPECT_NE(page.find("<h1>Rivno administration</h1>"), std::string::npos) << page;
        }
    }
}
