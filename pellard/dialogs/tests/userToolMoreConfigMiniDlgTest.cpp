/*
 * Drives the "more settings" dialog of a user tool through its controls and checks what ends up in
 * the tool, which message boxes came up and how the dialog closed. Each test builds a tool and
 * hands a lambda to one shared runner, which lets the lambda edit the shown dialog, presses OK and
 * cancels if OK was refused. Values seen inside the lambda are copied to outer variables, because
 * the dialog is gone when the runner returns. Controls are looked up by numeric ID, so these
 * numbers must follow the dialog templates.
 */
#include "pellard/dialogs/userToolMoreConfigMiniDlg.h"

#include "net/httpAuth.h"
#include "uiLib/userTool.h"

#include "pellard/tests/guiTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What one run leaves behind: the texts of the message boxes in the order they came, and the value
// popupAt returned.
struct UserToolMoreConfigMiniDlgOutcome {
    std::vector<std::string> messages;
    int result = 0;
};

// Runs the dialog: fill works on the shown dialog, then OK is pressed
// once; a dialog that stays open is cancelled.
UserToolMoreConfigMiniDlgOutcome userToolMoreConfigMiniDlgRunDialog(
    uiLib::UserTool& tool, const std::function<void(CUserToolMoreConfigMiniDlg&)>& fill, int answer = uiLib::IDOK) {
    // The sink stands in for the user at message boxes: it keeps their texts and replies with
    // answer, so a refusal cannot block the test.
    gui_test::RecordingSink sink;
    sink.answer = answer;
    CUserToolMoreConfigMiniDlg dialog(tool, nullptr);
    UserToolMoreConfigMiniDlgOutcome run;
    // The steps have to be registered before popupAt, which returns only after the dialog has
    // ended.
    gui_test::whenModal([&] {
        fill(dialog);
        dialog.OnOK();
        // OnOK leaves the dialog open when a page refuses. Without this cancel popupAt would not
        // return, and because of it IDCANCEL in the result means that OK was refused.
        if (dialog.isVisible()) dialog.OnCancel();
    });
    run.result = dialog.popupAt(QPoint(10, 10));
    run.messages = sink.texts;
    return run;
}

QComboBox* userToolMoreConfigMiniDlgCombo(CUserToolMoreConfigMiniDlg& d) {
    return qobject_cast<QComboBox*>(d.GetDlgItem(1822));
}
QLineEdit* userToolMoreConfigMiniDlgEdit(CUserToolMoreConfigMiniDlg& d, int id) {
    return qobject_cast<QLineEdit*>(d.GetDlgItem(id));
}
QTreeWidget* rules(CUserToolMoreConfigMiniDlg& d) { return qobject_cast<QTreeWidget*>(d.GetDlgItem(1823)); }

// A missing combo box gives an empty list instead of a crash, so the caller's comparison fails
// with a readable message.
std::vector<std::string> comboTexts(QComboBox* box) {
    std::vector<std::string> texts;
    for (int i = 0; box && i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
    return texts;
}

// Follows one URL tool through both pages: first what the controls show, then what OK writes back.
TEST(UserToolMoreConfigMiniDlgTest, ShowsAndStoresAUrlToolsSettings) {
    uiLib::UrlUserTool tool("Search", "");
    tool.setUiControl(0);
    tool.setAuth(std::make_unique<net::HttpBasicAuth>("ann", "pw"));
    tool.setPostDataTemplate("q={%SELTEXT%}");
    tool.setCheckResults({{"error", "It failed"}});
    std::vector<std::string> entries, tabs;
    std::string selected, user, password, post;
    int rows = 0;
    UserToolMoreConfigMiniDlgOutcome run = userToolMoreConfigMiniDlgRunDialog(tool, [&](CUserToolMoreConfigMiniDlg& d) {
        entries = comboTexts(userToolMoreConfigMiniDlgCombo(d));
        selected = userToolMoreConfigMiniDlgCombo(d)->currentText().toStdString();
        user = userToolMoreConfigMiniDlgEdit(d, 1208)->text().toStdString();
        password = userToolMoreConfigMiniDlgEdit(d, 1210)->text().toStdString();
        EXPECT_EQ(userToolMoreConfigMiniDlgEdit(d, 1210)->echoMode(), QLineEdit::Password);
        for (int i = 0; i < d.tabs()->count(); ++i) tabs.push_back(d.tabs()->tabText(i).toStdString());
        EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&d, "mini-dialog-user-tool-config")));
        userToolMoreConfigMiniDlgCombo(d)->setCurrentIndex(2);  // "Don't open window"
        // The spaces around the name are there to show that it is stored trimmed, as "bob".
        userToolMoreConfigMiniDlgEdit(d, 1208)->setText(QStringLiteral("  bob "));
        // The POST box and the rules list belong to the second page, so the tab is switched before
        // they are looked up.
        d.tabs()->setCurrentIndex(1);
        post = qobject_cast<QPlainTextEdit*>(d.GetDlgItem(1817))->toPlainText().toStdString();
        rows = rules(d)->topLevelItemCount();
        d.advancedPage().OnCmdMsg(CUserToolAdvancedSubDialog::kAdd);
        QTreeWidgetItem* added = rules(d)->currentItem();  // at the end: no row was selected
        // A failing ASSERT leaves just this lambda, so the runner still goes on to end the dialog.
        ASSERT_EQ(rules(d)->topLevelItem(1), added);
        // setText fires the list's change handler just as a typed edit does, and the handler trims
        // the pattern to "ok (\d+)".
        added->setText(0, QStringLiteral(" ok (\\d+) "));
        added->setText(1, QStringLiteral("Saved {%1%}"));
        EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&d, "mini-dialog-user-tool-advanced")));
    });
    EXPECT_EQ((std::vector<std::string>{"Config", "Advanced"}), tabs);
    EXPECT_EQ((std::vector<std::string>{"Open in Rivno", "Open in external browser", "Don't open window"}), entries);
    EXPECT_EQ("Open in Rivno", selected);  // the kind's default for 0
    EXPECT_EQ("ann", user);
    EXPECT_EQ("pw", password);
    EXPECT_EQ("q={%SELTEXT%}", post);
    EXPECT_EQ(1, rows);
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    // Entry 2 carries kUiBackground as its data, and that value is stored, not the index.
    EXPECT_EQ(uiLib::kUiBackground, tool.getRawUiControl());
    // dynamic_cast turns both a missing and a different kind of authentication into null, so the
    // ASSERT has to come before the pointer is used.
    auto* basic = dynamic_cast<const net::HttpBasicAuth*>(tool.getAuth());
    ASSERT_NE(nullptr, basic);
    EXPECT_EQ("bob", basic->userName());
    EXPECT_EQ((uiLib::CheckResultsRules{{"error", "It failed"}, {"ok (\\d+)", "Saved {%1%}"}}), tool.getCheckResults());
}

// Each row breaks one rule and satisfies those checked before it, so the first message tells which
// check refused. The result is IDCANCEL in every row because the runner cancels a dialog that
// stayed open.
TEST(UserToolMoreConfigMiniDlgTest, RefusalsKeepTheDialogOpen) {
    struct Case {
        bool requiresAuth;
        std::string post;
        int entry;  // combo index to choose
        const char* user;
        const char* password;
        bool emptyRule;
        // Reply given to the message boxes. It decides the outcome only for the question about the
        // missing password, where IDCANCEL means "don't continue"; the warnings refuse whatever
        // the reply is.
        int answer;
        const char* message;
    };
    // The second row shows that a password without a name has its own message. In the third, entry
    // 1 is the external browser, which is refused because the POST data is not empty.
    const Case cases[] = {
        {true, "", 0, "", "", false, uiLib::IDOK, "Please specify a username and password."},
        {false, "", 0, "", "pw", false, uiLib::IDOK, "Please specify a user name."},
        {false, "a=1", 1, "", "", false, uiLib::IDOK,
         "Tools that send an HTTP POST request cannot be opened in an external browser."},
        {false, "", 0, "ann", "", false, uiLib::IDCANCEL,
         "You have specified a user name but no password.\n\nDo you want to continue?"},
        {false, "", 0, "", "", true, uiLib::IDOK, "Please enter a message to show."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        uiLib::UrlUserTool tool("Search", "");
        tool.setRequiresHttpAuth(c.requiresAuth);
        tool.setPostDataTemplate(c.post);
        if (c.emptyRule) tool.setCheckResults({{"pattern", "message"}});
        UserToolMoreConfigMiniDlgOutcome run = userToolMoreConfigMiniDlgRunDialog(
            tool,
            [&](CUserToolMoreConfigMiniDlg& d) {
                userToolMoreConfigMiniDlgCombo(d)->setCurrentIndex(c.entry);
                userToolMoreConfigMiniDlgEdit(d, 1208)->setText(QString::fromUtf8(c.user));
                userToolMoreConfigMiniDlgEdit(d, 1210)->setText(QString::fromUtf8(c.password));
                if (c.emptyRule) {
                    d.tabs()->setCurrentIndex(1);
                    d.advancedPage().OnCmdMsg(CUserToolAdvancedSubDialog::kAdd);
                    // Adding makes the new row current, so this text goes to it and not to the
                    // complete rule loaded before. With its message left empty the row must be
                    // refused.
                    rules(d)->currentItem()->setText(0, QStringLiteral("only a pattern"));
                    d.tabs()->setCurrentIndex(0);
                }
            },
            c.answer);
        EXPECT_EQ(uiLib::IDCANCEL, run.result);
        ASSERT_FALSE(run.messages.empty());
        // The comparison is with the first message alone, so a repeated refusal of the same entry
        // does not matter.
        EXPECT_EQ(c.message, run.messages.front());
    }
}

// Two empty fields mean "no authentication": the stored object is removed, not replaced by one
// with an empty name and password.
TEST(UserToolMoreConfigMiniDlgTest, ClearingTheCredentialsRemovesThem) {
    uiLib::UrlUserTool tool("Search", "");
    tool.setAuth(std::make_unique<net::HttpBasicAuth>("ann", "pw"));
    UserToolMoreConfigMiniDlgOutcome run = userToolMoreConfigMiniDlgRunDialog(tool, [&](CUserToolMoreConfigMiniDlg& d) {
        userToolMoreConfigMiniDlgEdit(d, 1208)->clear();
        userToolMoreConfigMiniDlgEdit(d, 1210)->clear();
    });
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_EQ(nullptr, tool.getAuth());
}

TEST(UserToolMoreConfigMiniDlgTest, ProgramAndScriptToolsOfferTheirOwnChoices) {
    uiLib::ExeUserTool program("Run", "");
    program.setUiControl(uiLib::kUiHideWindow);
    std::vector<std::string> entries;
    std::string selected;
    // Starts with the opposite of the expected value, so the test also fails if the lambda doesn't
    // run.
    bool authEnabled = true;
    UserToolMoreConfigMiniDlgOutcome run =
        userToolMoreConfigMiniDlgRunDialog(program, [&](CUserToolMoreConfigMiniDlg& d) {
            entries = comboTexts(userToolMoreConfigMiniDlgCombo(d));
            selected = userToolMoreConfigMiniDlgCombo(d)->currentText().toStdString();
            authEnabled = userToolMoreConfigMiniDlgEdit(d, 1208)->isEnabled();
        });
    EXPECT_EQ((std::vector<std::string>{"Show window", "Hide window"}), entries);
    EXPECT_EQ("Hide window", selected);
    EXPECT_FALSE(authEnabled);
    EXPECT_EQ(uiLib::IDOK, run.result);

    // A script tool has no choice to make, and cannot be confirmed.
    uiLib::JavaScriptUserTool script("Script", "");
    run = userToolMoreConfigMiniDlgRunDialog(
        script, [&](CUserToolMoreConfigMiniDlg& d) { entries = comboTexts(userToolMoreConfigMiniDlgCombo(d)); });
    // entries still held the program tool's two texts before this run, so an empty list shows that
    // it was read again.
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(uiLib::IDCANCEL, run.result);
    EXPECT_EQ(std::vector<std::string>{"Please choose how you want to show this user tool."}, run.messages);
}

// Starting from a, b, c, moving c up gives a, c, b, and deleting a leaves c, b. The rules are
// stored in the order of the rows.
TEST(UserToolMoreConfigMiniDlgTest, RulesAreMovedAndDeletedFromTheToolbar) {
    uiLib::ExeUserTool tool("Run", "");
    tool.setCheckResults({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::vector<bool> enabled;
    UserToolMoreConfigMiniDlgOutcome run = userToolMoreConfigMiniDlgRunDialog(tool, [&](CUserToolMoreConfigMiniDlg& d) {
        d.tabs()->setCurrentIndex(1);
        CUserToolAdvancedSubDialog& page = d.advancedPage();
        QTreeWidget* list = rules(d);
        list->setCurrentItem(list->topLevelItem(2));
        // Row 2 of three is the last one, so it can go up but not down.
        enabled = {page.isCommandEnabled(page.kMoveUp), page.isCommandEnabled(page.kMoveDown)};
        page.OnCmdMsg(page.kMoveDown);  // the last row: nothing
        page.OnCmdMsg(page.kMoveUp);    // c before b
        list->setCurrentItem(list->topLevelItem(0));
        page.OnCmdMsg(page.kDelete);  // a goes, c is selected
        // After row 0 is deleted the row that took its place is selected, here c.
        EXPECT_EQ("c", list->currentItem()->text(0).toStdString());
    });
    EXPECT_EQ((std::vector<bool>{true, false}), enabled);
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_EQ((uiLib::CheckResultsRules{{"c", "3"}, {"b", "2"}}), tool.getCheckResults());
}

}  // namespace
