/*
 * Drives edit boxes that take a file, a folder or a URL, and the browse dialog that fills them,
 * against temporary folders made for each test. Form puts the boxes into a shown dialog next to a
 * plain line edit, and its sink records message texts and supplies answers. A test sets a box's
 * text, calls the check function, then compares the returned value, the recorded message and the
 * focus. ScriptedOpen replaces the modal step of the dialog, so the code that picks a start folder
 * and stores the choice runs without any window.
 */
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "testing/profileTestSupport.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// The layout is installed on the dialog, so addWidget makes each box a child of it. The raw
// pointers therefore stay valid as long as the Form does and must not be deleted by a test. The
// sink exists before the constructor body runs, since members are built first.
struct Form {
    Form() {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(other = new QLineEdit);
        layout->addWidget(file = new CAppFileExtEditCtrl);
        layout->addWidget(fileOrUrl = new CAppFileOrUrlExtEditCtrl);
        layout->addWidget(folder = new CAppFolderExtEditCtrl);
        layout->addWidget(url = new CAppUrlExtEditCtrl);
        file->init(&dialog, "Open", 1, "opml", false, nullptr);
        fileOrUrl->init(&dialog, "Open", 1, "opml", true, nullptr);
        folder->init(&dialog, "Folder", "Choose a folder", nullptr);
        url->init(&dialog);
        dialog.show();
        // A widget reports focus only inside the active window, so the dialog is made active
        // first. Focus starts on the plain edit, so a later hasFocus on another box shows that a
        // check moved it there.
        QApplication::setActiveWindow(&dialog);
        other->setFocus();
    }
    QWidget dialog;
    QLineEdit* other;
    CAppFileExtEditCtrl* file;
    CAppFileOrUrlExtEditCtrl* fileOrUrl;
    CAppFolderExtEditCtrl* folder;
    CAppUrlExtEditCtrl* url;
    gui_test::RecordingSink sink;
};

TEST(BrowseEditTest, FileBoxRefusesFoldersAndMissingFilesWithFocus) {
    testing_support::TempDir dir;
    std::string existing = dir.write("feeds.opml", "<opml/>");
    Form f;
    struct Case {
        std::string text;
        bool mustExist;
        bool ok;
        std::string message;
    };
    // The messages are built from the name passed in, "OPML". With mustExist false a missing file
    // passes, but text that can't name a file, such as a folder or a bare drive, is still refused.
    // With mustExist true the missing file gets the other message.
    const Case cases[] = {
        {"", false, false, "Please specify a OPML file."},
        {dir.path(), false, false, "Please specify a OPML file."},            // an existing folder
        {dir.path() + "/sub/", false, false, "Please specify a OPML file."},  // a trailing slash
        {"C:\\", false, false, "Please specify a OPML file."},                // a bare drive
        {"C:", false, false, "Please specify a OPML file."},
        {dir.file("missing.opml"), true, false, "Can't find the OPML file."},
        {dir.file("missing.opml"), false, true, ""},  // need not exist
        {"  " + existing + " ", true, true, ""},
    };
    for (const Case& c : cases) {
        // Both are reset for each case: the sink must hold exactly one text after a refusal, and
        // focus left on the box by the previous refusal would make the focus check pass by itself.
        f.sink.texts.clear();
        f.other->setFocus();
        f.file->setText(QString::fromStdString(c.text));
        tools::FilePath out;
        EXPECT_EQ(c.ok, validatePathCtrl(f.file, "OPML", false, c.mustExist, out)) << c.text;
        if (c.ok) {
            EXPECT_TRUE(f.sink.texts.empty());
            // The path handed back has lost the blanks around it, as the last case shows with two
            // in front and one behind.
            EXPECT_EQ(QString::fromStdString(c.text).trimmed().toStdString(), out.str());
        } else {
            // An assertion that stops the test, because the next line reads element 0.
            ASSERT_EQ(1u, f.sink.texts.size()) << c.text;
            EXPECT_EQ(c.message, f.sink.texts[0]);
            EXPECT_TRUE(f.file->hasFocus()) << c.text;
        }
    }
    f.file->clear();
    // The output starts as "x", so finding it empty shows the check wrote to it. Here the third
    // argument is true and empty text passes even though the file must exist; with false, the
    // first case in the table was refused.
    tools::FilePath out("x");
    EXPECT_TRUE(validatePathCtrl(f.file, "OPML", true, true, out));
    EXPECT_TRUE(out.isEmpty());
}

TEST(BrowseEditTest, FileUrlsShowAsPathsAndComeBackAsUrls) {
    testing_support::TempDir dir;
    std::string opml = dir.write("list.opml", "<opml/>");
    Form f;
    setFileOrUrlCtrlText("file://" + opml, f.fileOrUrl);
    EXPECT_EQ(QString::fromStdString(opml), f.fileOrUrl->text());
    EXPECT_TRUE(f.fileOrUrl->fileUrl);
    std::string out;
    ASSERT_TRUE(checkFileOrUrlCtrl("OPML", f.fileOrUrl, out, false));
    EXPECT_EQ("file://" + opml, out);

    // A web address comes back unchanged, with no file test.
    setFileOrUrlCtrlText("https://example.org/list.opml", f.fileOrUrl);
    EXPECT_FALSE(f.fileOrUrl->fileUrl);
    ASSERT_TRUE(checkFileOrUrlCtrl("OPML", f.fileOrUrl, out, false));
    EXPECT_EQ("https://example.org/list.opml", out);

    // The flag is false after the web address, so this is a plain path and is tested for
    // existence. The sink is not cleared within this test, which is why the latest text is read
    // with back().
    f.fileOrUrl->setText(QString::fromStdString(dir.file("gone.opml")));
    EXPECT_FALSE(checkFileOrUrlCtrl("OPML", f.fileOrUrl, out, false));
    EXPECT_EQ("Can't find the OPML file.", f.sink.texts.back());
    f.fileOrUrl->clear();
    EXPECT_FALSE(checkFileOrUrlCtrl("OPML", f.fileOrUrl, out, false));
    EXPECT_EQ("Please specify a OPML file or URL.", f.sink.texts.back());
    EXPECT_TRUE(f.fileOrUrl->hasFocus());

    // Finding "://" is not enough to count as a URL: the 14 letters before it in the second string
    // are too many, and the third is a path that happens to contain it.
    EXPECT_TRUE(hasUrlScheme("https://x"));
    EXPECT_FALSE(hasUrlScheme("verylongscheme://x"));
    EXPECT_FALSE(hasUrlScheme("/tmp/a://b"));
}

TEST(BrowseEditTest, FolderBoxOffersToCreateAMissingFolder) {
    testing_support::TempDir dir;
    Form f;
    tools::DirPath out;
    f.folder->clear();
    EXPECT_TRUE(validateFolderCtrl(f.folder, out));  // empty is fine
    EXPECT_TRUE(out.isEmpty());

    // Neither "a" nor "b" exists, so accepting the offer has to create both levels.
    std::string missing = dir.path() + "/a/b";
    f.folder->setText(QString::fromStdString(missing));
    // The sink's answer stands for the button pressed. Cancel must fail the check and leave the
    // disk untouched; the same text with OK then creates the folder and passes.
    f.sink.answer = uiLib::IDCANCEL;
    EXPECT_FALSE(validateFolderCtrl(f.folder, out));
    ASSERT_EQ(1u, f.sink.texts.size());
    EXPECT_NE(std::string::npos, f.sink.texts[0].find("Can't find this directory."));
    EXPECT_NE(std::string::npos, f.sink.texts[0].find(missing));
    EXPECT_FALSE(tools::dirExists(tools::Path(missing)));
    f.sink.answer = uiLib::IDOK;
    EXPECT_TRUE(validateFolderCtrl(f.folder, out));
    EXPECT_TRUE(tools::dirExists(tools::Path(missing)));
}

TEST(BrowseEditTest, UrlButtonNeedsTextAndCompletionListsTheFolder) {
    testing_support::TempDir dir;
    dir.write("alpha.txt", "a");
    dir.write("alps.txt", "b");
    Form f;
    ASSERT_NE(nullptr, f.url->browseButton());
    EXPECT_FALSE(f.url->browseButton()->isEnabled());  // empty: dead
    f.url->setText(QStringLiteral("h"));
    EXPECT_TRUE(f.url->browseButton()->isEnabled());
    f.file->setReadOnly(true);
    EXPECT_TRUE(f.file->isBrowseDisabled());
    // The URL box completes no file names by default; the file box does.
    EXPECT_EQ(nullptr, f.url->completer());
    ASSERT_NE(nullptr, f.file->completer());
    {
        gui_test::DebugSwitches debug;
        // Set before init, since the completer is already in place or absent when init returns.
        // The box in the form was set up earlier and keeps its completer, which is used below.
        debug.set("AutoCompleteFlags_File", "-1");
        CAppFileExtEditCtrl plain;
        plain.init(nullptr, "Open", 1, "", false, nullptr);
        EXPECT_EQ(nullptr, plain.completer());
    }
    QCompleter* completer = f.file->completer();
    auto* files = qobject_cast<QFileSystemModel*>(completer->model());
    ASSERT_NE(nullptr, files);
    files->index(QString::fromStdString(dir.path()));  // starts reading the folder
    completer->setCompletionPrefix(QString::fromStdString(dir.path() + "/al"));
    // QFileSystemModel reads folders in the background and delivers rows through the event loop,
    // so the test has to wait. The prefix is set again on each round to match against the rows
    // that have arrived by then.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            completer->setCompletionPrefix(QString::fromStdString(dir.path() + "/al"));
            return completer->completionCount() == 2;
        },
        5000));
    std::set<std::string> seen;
    // setCurrentRow returns false past the last match, which ends the loop. The set makes the
    // order of the matches irrelevant.
    for (int i = 0; completer->setCurrentRow(i); ++i) seen.insert(completer->currentCompletion().toStdString());
    EXPECT_EQ((std::set<std::string>{dir.file("alpha.txt"), dir.file("alps.txt")}), seen);
    auto image = gui_test::screenshot(&f.dialog, "browse-edits");
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

// A click outside the open completion list lands where it is aimed (the
// first click on a dialog's OK after a path was typed only closed the
// list). Clicked through the window, as a mouse does; the offscreen
// platform grants no pointer grab, as some desktops do not.
TEST(BrowseEditTest, AClickBesideTheCompletionListReachesItsTarget) {
    testing_support::TempDir dir;
    // Two files and two folders share the start "al", so both the file box and the folder box have
    // at least two rows to wait for and something to offer.
    dir.write("alpha.sync", "a");
    dir.write("alps.sync", "b");
    std::filesystem::create_directories(dir.path() + "/alpine");
    std::filesystem::create_directories(dir.path() + "/altitude");
    Form f;
    auto* ok = new QPushButton(QStringLiteral("OK"), &f.dialog);
    // Above the boxes: their lists drop below them.
    static_cast<QVBoxLayout*>(f.dialog.layout())->insertWidget(0, ok);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    for (QLineEdit* box : {static_cast<QLineEdit*>(f.file), static_cast<QLineEdit*>(f.folder)}) {
        clicks = 0;
        QApplication::setActiveWindow(&f.dialog);
        box->setFocus();
        QCompleter* completer = box->completer();
        ASSERT_NE(nullptr, completer);
        // The folder has been listed already, as after a first look.
        auto* files = qobject_cast<QFileSystemModel*>(completer->model());
        ASSERT_NE(nullptr, files);
        const QModelIndex folder = files->index(QString::fromStdString(dir.path()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Rows are fetched on request and arrive later through the event loop, so each
                // round asks again while the model has more to give.
                if (files->canFetchMore(folder)) files->fetchMore(folder);
                return files->rowCount(folder) >= 2;
            },
            10000));
        // setText doesn't count as typing and opens no list. The two keys that follow do, with
        // "al" as the start of the name.
        box->setText(QString::fromStdString(dir.path() + "/"));
        QTest::keyClicks(box, QStringLiteral("al"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 10000))
            << box->text().toStdString();
        const QPoint at = ok->mapTo(&f.dialog, ok->rect().center());
        // The list is a window of its own, so the two are compared in screen coordinates. If it
        // covered the button, the click below would land in the list and prove nothing.
        ASSERT_FALSE(completer->popup()->geometry().contains(f.dialog.mapToGlobal(at)));
        // Sent to the native window, not to the button, so that Qt's own routing decides who gets
        // it while the list is open. The point is relative to the dialog, which is that window.
        QTest::mouseClick(f.dialog.windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        EXPECT_FALSE(completer->popup()->isVisible());
        EXPECT_EQ(1, clicks) << box->text().toStdString();
        // A click in the list still takes its entry. (The OK button took the
        // focus; the offscreen platform leaves no window active.)
        QApplication::setActiveWindow(&f.dialog);
        box->setFocus();
        // The text goes from "al" to "a" and back to "al": the same prefix, but typed anew, which
        // opens the list again.
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, QStringLiteral("l"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 10000));
        auto* list = qobject_cast<QAbstractItemView*>(completer->popup());
        ASSERT_NE(nullptr, list);
        const QModelIndex first = list->model()->index(0, 0);
        const QString entry = first.data(completer->completionRole()).toString();
        // The entry's centre goes from the list's viewport to the screen and from there to the
        // dialog, because this click too is sent through the dialog's window.
        const QPoint onEntry = f.dialog.mapFromGlobal(list->viewport()->mapToGlobal(list->visualRect(first).center()));
        QTest::mouseClick(f.dialog.windowHandle(), Qt::LeftButton, {}, onEntry);
        QApplication::processEvents();
        // Still 1 from the first click, so this one did not reach the button as well.
        EXPECT_EQ(1, clicks);
        EXPECT_TRUE(box->text().endsWith(entry)) << box->text().toStdString() << " / " << entry.toStdString();
        box->clear();
    }
}

// A dialog that records where it starts and answers from a script.
struct ScriptedOpen : OpenFileBrowserDlg {
    using OpenFileBrowserDlg::OpenFileBrowserDlg;
    // On entry path holds the name to start with, on return the choice. An empty answer plays a
    // cancelled dialog: it returns false and leaves path alone.
    bool runDialog(const tools::DirPath& startFolder, tools::FilePath& path) override {
        startedIn = startFolder.str();
        startName = path.str();
        if (answer.empty()) return false;
        path = tools::FilePath(answer);
        return true;
    }
    std::string startedIn, startName, answer;
};

TEST(FileBrowserDlgTest, StartFolderAndRememberedFolder) {
    testing_support::TempDir dir;
    std::string file = dir.write("sub/list.opml", "x");
    // The four dialogs below share this object through a pointer, so their order matters: it must
    // still hold its first value for the second dialog, and the third changes it.
    tools::DirPath remembered(dir.path() + "/remembered/");
    QLineEdit edit;

    // An existing folder with a trailing slash: starts in it, no name.
    edit.setText(QString::fromStdString(dir.path() + "/sub/"));
    ScriptedOpen a("Open", nullptr, "", "", &remembered);
    EXPECT_FALSE(a.browseForEditBox(&edit));
    EXPECT_EQ(dir.path() + "/sub/", a.startedIn);
    EXPECT_EQ("", a.startName);
    EXPECT_EQ(dir.path() + "/remembered/", remembered.str());  // cancel changes nothing

    // A path that names nothing starts in the remembered folder.
    edit.setText(QString::fromStdString(dir.path() + "/nothing/here.opml"));
    ScriptedOpen b("Open", nullptr, "", "", &remembered);
    b.browseForEditBox(&edit);
    EXPECT_EQ(dir.path() + "/remembered/", b.startedIn);

    // An existing file starts beside it with its name; a choice updates
    // the box and the remembered folder.
    edit.setText(QString::fromStdString(file));
    ScriptedOpen c("Open", nullptr, "", "", &remembered);
    // Neither this folder nor the file is created, so a choice is taken over without having to
    // exist.
    c.answer = dir.path() + "/other/pick.opml";
    EXPECT_TRUE(c.browseForEditBox(&edit));
    EXPECT_EQ(dir.path() + "/sub/", c.startedIn);
    EXPECT_EQ("list.opml", c.startName);
    EXPECT_EQ(QString::fromStdString(c.answer), edit.text());
    EXPECT_EQ(dir.path() + "/other/", remembered.str());

    // A name longer than the dialog's buffer is cut.
    tools::FilePath longName(std::string(5000, 'n'));
    ScriptedOpen d("Open", nullptr, "", "", &remembered);
    // No answer is set, so this ends as a cancel; the start name has been recorded by then. Of the
    // 5000 characters 4096 are left.
    d.browse(longName);
    EXPECT_EQ(4096u, d.startName.size());
}

}  // namespace

namespace {

TEST(FileBrowserDlgTest, AMissingFolderUnderDocumentsStartsInDocuments) {
    users_test::TestMachine machine;
    users_test::TestMachine::mkdir(machine.documents());
    users::UserProfile profile;
    // The current profile is set through a pointer to a local object, so it is reset to null at
    // the end, before that object is destroyed.
    users::setCurrentProfile(&profile);
    tools::DirPath documents = profile.getSpecialFolder(users::kFolderDocuments);
    ASSERT_FALSE(documents.isEmpty());
    // Two missing levels below Documents: the result is Documents itself. The second folder is
    // just as missing but lies outside Documents, so it is not redirected.
    tools::DirPath gone(documents.str() + "deleted/since/");
    adjustBrowseStartFolder(gone);
    EXPECT_EQ(documents.str(), gone.str());
    tools::DirPath elsewhere(machine.root() + "/nowhere/");
    adjustBrowseStartFolder(elsewhere);
    EXPECT_EQ(machine.root() + "/nowhere/", elsewhere.str());  // left as it was
    users::setCurrentProfile(nullptr);
}

}  // namespace
