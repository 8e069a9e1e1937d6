/*
 * Exercises the dialog that edits the list of user tools: guessing a tool's kind, editing, adding,
 * moving, loading, saving and the per-tool settings. Most tests go through a fixture that holds
 * two tools, runs the dialog modally with a scripted action, presses OK and keeps clones of the
 * resulting tools for checking. A scripted message sink answers the boxes, and the dialog's hooks
 * for the load source, the save path and the Shift key are replaced. The last test leaves those
 * hooks alone and works through the nested load dialog instead.
 */
#include "pellard/dialogs/openFileOrUrlDlg.h"
#include "pellard/dialogs/organizeUserToolsDlg.h"
#include "pellard/dialogs/userToolMoreConfigMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"

#include "config/iniFileStore.h"
#include "testing/tempDir.h"
#include "uiLib/messageSink.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// Answers the boxes in turn (then OK) and records them.
struct ScriptedSink : uiLib::IMessageSink {
    // The sink is process-wide and the destructor resets it to null rather than to an earlier
    // sink, so two of these must not overlap in lifetime.
    ScriptedSink() { uiLib::setMessageSink(this); }
    ~ScriptedSink() override { uiLib::setMessageSink(nullptr); }
    int show(const uiLib::MessageRequest& request) override {
        texts.push_back(request.text);
        // With the queue empty, boxes are answered OK, so a test has to queue answers only up to
        // the last one that differs from OK.
        if (answers.empty()) return uiLib::IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<std::string> texts;
    std::deque<int> answers;
};

// Row 0 is the URL tool "Search" and row 1 the program "Notify"; the tests address them by these
// positions. The post data "q=1" and the timeout 9 have no part in the command or menu text the
// tests edit, so finding them in the result shows that an edit kept the rest of the record.
struct Fixture {
    Fixture() {
        auto* url = new uiLib::UrlUserTool("Search", "&Search");
        url->setTemplate("https://search.test/?q={%SELTEXT%}");
        url->setPostDataTemplate("q=1");
        tools.push_back(url);
        auto* exe = new uiLib::ExeUserTool("Notify", "");
        exe->setTemplate("notify-send {%SELTEXT%}");
        exe->setTimeout(9);
        tools.push_back(exe);
    }
    // Runs the dialog over the tools; act works on it, then OK is pressed;
    // a dialog that stays open is cancelled.
    int run(const std::function<void(COrganizeUserToolsDlg&)>& act) {
        COrganizeUserToolsDlg dialog("Organize User Tools", "&User tools:", 0, 0, nullptr);
        dialog.setTools(tools);
        dialog.isShiftDown = [] { return false; };
        // Hands over toolFile as the loaded bytes, so onLoad asks for no location and goes on to
        // parse them.
        dialog.loadSource = [this](std::string& bytes, std::string&) {
            bytes = toolFile;
            return true;
        };
        dialog.chooseSavePath = [this](tools::FilePath& path) {
            path = tools::FilePath(savePath);
            return true;
        };
        // Queued before DoModal because that call blocks. If the final OK is refused, Cancel ends
        // the run, so a refusal reaches the test as IDCANCEL instead of hanging it.
        gui_test::whenModal([&] {
            act(dialog);
            dialog.OnOK();
            if (dialog.isVisible()) dialog.OnCancel();
        });
        const int result = dialog.DoModal();
        // Each run starts with an empty result_, which stays empty after a cancelled run. The
        // clones are needed because the dialog is local to this function, while the tests look at
        // the tools after it has returned.
        result_.deleteAll();
        if (result == uiLib::IDOK)
            for (uiLib::UserTool* tool : dialog.getTools()) result_.push_back(tool->clone().release());
        return result;
    }
    uiLib::UserToolVector2 tools;
    uiLib::UserToolVector2 result_;
    ScriptedSink sink;
    std::string toolFile;
    testing_support::TempDir dir;
    // Initialised from dir, so dir must stay declared above it.
    std::string savePath = dir.path() + "/saved.tool";
};

// These helpers find the command box, the menu text and the kind list by control id; a changed id
// or control class in the dialog has to be matched here.
QPlainTextEdit* command(COrganizeUserToolsDlg& d) { return qobject_cast<QPlainTextEdit*>(d.GetDlgItem(1338)); }
QLineEdit* menu(COrganizeUserToolsDlg& d) { return qobject_cast<QLineEdit*>(d.GetDlgItem(1341)); }
QComboBox* kind(COrganizeUserToolsDlg& d) { return qobject_cast<QComboBox*>(d.GetDlgItem(1345)); }

TEST(OrganizeUserToolsDlgTest, CommandsSuggestTheirKind) {
    struct Case {
        const char* command;
        int kind;
    } cases[] = {
        {"HTTPS://search.test/", 0},
        {"http://x.test/", 0},
        {"{%app-server-url%}/api", 0},
        {"JavaScript:alert(1)", 2},
        {"notify-send {%ITEM-TITLE%}", 3},
        {"{%item-url%}", 3},
        {"notify-send", 1},
        {"htps://typo.test/", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, UserToolListItem::kindOfCommand(c.command)) << c.command;
}

TEST(OrganizeUserToolsDlgTest, EditsBecomeTheNewToolList) {
    Fixture f;
    std::string shownCommand, shownMenu, shownKind;
    const int result = f.run([&](COrganizeUserToolsDlg& d) {
        shownCommand = command(d)->toPlainText().toStdString();
        shownMenu = menu(d)->text().toStdString();
        shownKind = kind(d)->currentText().toStdString();
        EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&d, "dialog-organize-user-tools")));
        menu(d)->setText(QStringLiteral("  Find it  "));
        d.commitCurrentItem();
        // Renaming to blanks keeps the old name.
        d.list()->item(1)->setText(QStringLiteral("   "));
        // A new entry: its kind follows the command until one is chosen.
        d.addEntry();
        QListWidgetItem* added = d.list()->item(2);
        // The blanks around the name are there to be trimmed; the result is expected to be plain
        // "Typo".
        added->setText(QStringLiteral("  Typo  "));
        EXPECT_EQ(d.list()->currentRow(), 2);
        command(d)->setPlainText(QStringLiteral("htps://typo.test/"));
        EXPECT_EQ("Program", kind(d)->currentText().toStdString());
        kind(d)->setCurrentIndex(0);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it to make this count as a deliberate choice. The kind then stays URL
        // although the command still looks like a program.
        emit kind(d)->activated(0);
        // Moves the new entry from row 2 to row 1, which gives the order Search, Typo, Notify that
        // is checked below.
        d.moveSelectedEntry(-1);
    });
    EXPECT_EQ(uiLib::IDOK, result);
    EXPECT_EQ("https://search.test/?q={%SELTEXT%}", shownCommand);
    EXPECT_EQ("&Search", shownMenu);
    EXPECT_EQ("URL", shownKind);
    ASSERT_EQ(3u, f.result_.size());
    EXPECT_EQ("Find it", f.result_[0]->getMenuText());
    EXPECT_EQ("q=1", static_cast<uiLib::UrlUserTool*>(f.result_[0])->getPostDataTemplate());
    EXPECT_EQ("Typo", f.result_[1]->getName());
    EXPECT_EQ(0, f.result_[1]->getType());  // chosen, not guessed
    EXPECT_EQ("htps://typo.test/", f.result_[1]->getTemplate());
    EXPECT_EQ("Notify", f.result_[2]->getName());
    EXPECT_EQ(1, f.result_[2]->getType());
    EXPECT_EQ(9, static_cast<uiLib::ExeUserTool*>(f.result_[2])->getTimeout());
}

TEST(OrganizeUserToolsDlgTest, ABlankCommandKeepsTheDialogOpen) {
    Fixture f;
    int selected = -1;
    // The blank command is left on row 1 while row 0 is selected, so OK has to look at every entry
    // and select the offending one again. The fixture's own OK is refused as well, and its Cancel
    // gives the IDCANCEL expected below.
    const int result = f.run([&](COrganizeUserToolsDlg& d) {
        d.list()->setCurrentRow(1);
        command(d)->setPlainText(QStringLiteral("   "));
        d.list()->setCurrentRow(0);
        d.OnOK();
        selected = d.list()->currentRow();
    });
    EXPECT_EQ(uiLib::IDCANCEL, result);
    EXPECT_EQ(1, selected);
    ASSERT_FALSE(f.sink.texts.empty());
    EXPECT_EQ("Please enter a URL to open or command to run.", f.sink.texts[0]);
}

TEST(OrganizeUserToolsDlgTest, LoadedToolsAreShownBeforeTheyAreAdded) {
    Fixture f;
    f.toolFile =
        "[User Tool 1]\nType=1\nName=Wipe\nCommandTemplate=rm -rf {%SELTEXT%}\n"
        "[User Tool 2]\nType=0\nName=SEARCH\nUrlTemplate=https://other.test/\n";
    // Cancelled at the listing: nothing joins.
    f.sink.answers = {uiLib::IDCANCEL};
    // Counted inside the run, right after the load, since the two entries must be unchanged before
    // OK is pressed.
    int entries = 0;
    f.run([&](COrganizeUserToolsDlg& d) {
        d.onLoad();
        entries = d.entryCount();
    });
    EXPECT_EQ(2, entries);
    ASSERT_FALSE(f.sink.texts.empty());
    EXPECT_NE(std::string::npos, f.sink.texts[0].find("Wipe (Program):\n    rm -rf {%SELTEXT%}")) << f.sink.texts[0];
    EXPECT_NE(std::string::npos, f.sink.texts[0].find("SEARCH (URL):\n    https://other.test/"));

    // Agreed; the second one's name is taken (letter case aside): No adds a
    // second entry of that name.
    f.sink.texts.clear();
    // OK accepts the listing and No declines the replacement, so both loaded tools join the two
    // existing ones, making four. The question quotes the existing entry's spelling, "Search", not
    // the file's "SEARCH".
    f.sink.answers = {uiLib::IDOK, uiLib::IDNO};
    const int result = f.run([&](COrganizeUserToolsDlg& d) {
        d.onLoad();
        EXPECT_EQ(2, d.list()->currentRow());  // the first one added
    });
    EXPECT_EQ(uiLib::IDOK, result);
    ASSERT_EQ(2u, f.sink.texts.size());
    EXPECT_EQ("There is already a user tool called \"Search\".\n\nReplace it?", f.sink.texts[1]);
    ASSERT_EQ(4u, f.result_.size());
    EXPECT_EQ("Wipe", f.result_[2]->getName());
    EXPECT_EQ("SEARCH", f.result_[3]->getName());

    // Yes replaces the entry's record.
    f.sink.answers = {uiLib::IDOK, uiLib::IDYES};
    // The run starts again from the fixture's two tools, not from the four of the run before. Wipe
    // is added and SEARCH takes over row 0, which makes three.
    f.run([&](COrganizeUserToolsDlg& d) { d.onLoad(); });
    ASSERT_EQ(3u, f.result_.size());
    EXPECT_EQ("https://other.test/", f.result_[0]->getTemplate());
}

TEST(OrganizeUserToolsDlgTest, BadToolFilesAreRefused) {
    // A file whose only section is number 2 counts as having no tools, so numbering has to begin
    // at 1. The garbage case passes its length of 10 explicitly, because its leading zero byte
    // would otherwise end the string at once.
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"[User Tool 2]\nType=0\nName=Late\n", "Can't load the user tool file.\n\nNo tools were found."},
        {"[User Tool 1]\nType=0\nName=X\nHttpAuth_Type=Digest\n",
         "Can't load the user tool file.\n\nUnknown HTTP authentication type: Digest"},
        {std::string("\0\xFF garbage", 10), "Can't load the user tool file.\n\nNo tools were found."},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the first recorded text that case's own message and
        // the starting count at two.
        Fixture f;
        f.toolFile = c.file;
        int entries = 0;
        f.run([&](COrganizeUserToolsDlg& d) {
            d.onLoad();
            entries = d.entryCount();
        });
        EXPECT_EQ(2, entries);
        ASSERT_FALSE(f.sink.texts.empty());
        EXPECT_EQ(c.message, f.sink.texts[0]);
    }
}

TEST(OrganizeUserToolsDlgTest, PropertiesChangeTheEntryOnlyOnOk) {
    Fixture f;
    std::vector<bool> propertiesEnabled;
    std::vector<int> uiControls;
    f.run([&](COrganizeUserToolsDlg& d) {
        for (int row : {0, 1}) {
            d.list()->setCurrentRow(row);
            propertiesEnabled.push_back(d.GetDlgItem(1816)->isEnabled());
        }
        // A script entry has no settings to show.
        d.list()->setCurrentRow(1);
        kind(d)->setCurrentIndex(2);
        emit kind(d)->activated(2);
        propertiesEnabled.push_back(d.GetDlgItem(1816)->isEnabled());
        // Back to program, so that there are settings to open again; the timeout of 9 checked at
        // the end must survive this change of kind and back.
        kind(d)->setCurrentIndex(1);
        emit kind(d)->activated(1);
        // Cancel comes first, while the record still holds 0, so a value leaking through would
        // show; after OK the same choice must be stored.
        for (int answer : {uiLib::IDCANCEL, uiLib::IDOK}) {
            // Queued before onProperties, which opens the settings dialog modally inside the
            // already running one.
            gui_test::whenModal([answer] {
                auto* settings = dynamic_cast<CUserToolMoreConfigMiniDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(nullptr, settings);
                qobject_cast<QComboBox*>(settings->GetDlgItem(1822))->setCurrentIndex(1);  // "Hide window"
                if (answer == uiLib::IDOK)
                    settings->OnOK();
                else
                    settings->OnCancel();
            });
            d.onProperties();
            uiControls.push_back(d.record(1)->uiControl);
        }
    });
    EXPECT_EQ((std::vector<int>{0, uiLib::kUiHideWindow}), uiControls);
    EXPECT_EQ((std::vector<bool>{true, true, false}), propertiesEnabled);
    ASSERT_EQ(2u, f.result_.size());
    EXPECT_EQ(uiLib::kUiHideWindow, f.result_[1]->getRawUiControl());
    EXPECT_EQ(9, static_cast<uiLib::ExeUserTool*>(f.result_[1])->getTimeout());
}

TEST(OrganizeUserToolsDlgTest, EnterIsANewLineOnlyForItemTextTools) {
    Fixture f;
    std::string itemCommand;
    const int result = f.run([&](COrganizeUserToolsDlg& d) {
        d.list()->setCurrentRow(1);
        kind(d)->setCurrentIndex(3);
        emit kind(d)->activated(3);
        command(d)->setPlainText(QStringLiteral("{%ITEM-TITLE%}"));
        // Puts the cursor after the text, so the new line lands at the end and gives
        // "{%ITEM-TITLE%}\n".
        command(d)->moveCursor(QTextCursor::End);
        QTest::keyClick(command(d), Qt::Key_Return);
        itemCommand = command(d)->toPlainText().toStdString();
        ASSERT_TRUE(d.isVisible());
        d.list()->setCurrentRow(0);
        QTest::keyClick(command(d), Qt::Key_Return);  // a URL tool: OK
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(uiLib::IDOK, result);
    EXPECT_EQ("{%ITEM-TITLE%}\n", itemCommand);
    ASSERT_EQ(2u, f.result_.size());
    EXPECT_EQ("https://search.test/?q={%SELTEXT%}", f.result_[0]->getTemplate());
}

TEST(OrganizeUserToolsDlgTest, SavedToolsReadBackFromTheFile) {
    Fixture f;
    f.run([&](COrganizeUserToolsDlg& d) {
        d.list()->setCurrentRow(1);
        // Only the selected entry, row 1, is written, which is why the file reads back as a single
        // tool.
        d.onSave();
    });
    EXPECT_TRUE(f.sink.texts.empty());
    config::IniFileStore store;
    store.load(tools::FilePath(f.savePath));
    uiLib::UserToolVector2 back;
    uiLib::readUserToolsSections(store, "User Tool ", back);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ("Notify", back[0]->getName());
    EXPECT_EQ("notify-send {%SELTEXT%}", back[0]->getTemplate());
}

}  // namespace

// As shipped, Load asks for the tool file's name or URL in the
// open-file-or-URL dialog and lists what it read before adding it.
TEST(OrganizeUserToolsDlgTest, LoadAsksForAFileOrUrl) {
    testing_support::TempDir dir;
    const std::string file =
        dir.write("look.tool", "[User Tool 1]\nType=0\nName=Look up\nUrlTemplate=https://look.test/\n");
    gui_test::RecordingSink sink;
    // No tools are set, so the one tool in the final list can only come from the loaded file.
    COrganizeUserToolsDlg dialog("Organize User Tools", "&User tools:", 0, 0, nullptr);
    std::string prompt;
    gui_test::whenModal([&] {
        // The inner script is queued while the outer dialog is already modal and just before
        // onLoad, so it acts on the dialog that onLoad opens. Queued outside, it would not be tied
        // to that second dialog.
        gui_test::whenModal([&] {
            auto* source = dynamic_cast<COpenFileOrUrlDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(source, nullptr);
            prompt = source->windowTitle().toStdString();
            source->locationBox()->setText(QString::fromStdString(file));
            source->OnOK();
        });
        dialog.onLoad();
        dialog.OnOK();
        if (dialog.isVisible()) dialog.OnCancel();
    });
    EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
    EXPECT_EQ(prompt, "Load user tool");
    ASSERT_EQ(dialog.getTools().size(), 1u);
    EXPECT_EQ(dialog.getTools()[0]->getName(), "Look up");
    ASSERT_FALSE(sink.texts.empty());
    EXPECT_NE(sink.texts[0].find("Look up (URL):\n    https://look.test/"), std::string::npos) << sink.texts[0];
}
