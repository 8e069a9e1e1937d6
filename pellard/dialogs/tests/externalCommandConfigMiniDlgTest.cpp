/*
 * Checks that the small external-command dialog shows a command's settings, stores the edited ones
 * on OK, and stays open with one message when a field is wrong. Each run goes through a helper
 * that queues the field edits and a single OnOK, then blocks in popupAt until the dialog closes.
 * Control 1320 holds the command, 1324 the kind of return code check, 1326 the list of codes and
 * 1327 the timeout.
 */
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/dialogs/externalCommandConfigMiniDlg.h"
#include "testing/tempDir.h"

#include "pellard/tests/guiTestSupport.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What is left of a run once the dialog has closed: the messages shown and the value popupAt
// returned.
struct ExternalCommandConfigMiniDlgOutcome {
    std::vector<std::string> messages;
    int result = 0;
};

// Runs the dialog: fill sets the fields, then OK is pressed once; a
// dialog that stays open is cancelled.
ExternalCommandConfigMiniDlgOutcome externalCommandConfigMiniDlgRunDialog(CExternalCommandConfigMiniDlg& dialog,
                                                                          const std::function<void()>& fill) {
    gui_test::RecordingSink sink;
    ExternalCommandConfigMiniDlgOutcome run;
    // Has to be queued before popupAt, which does not return until the dialog is closed.
    gui_test::whenModal([&] {
        fill();
        dialog.OnOK();
        // Still visible after OnOK means the input was refused. Without this cancel popupAt would
        // go on waiting; with it, a refusal shows up as IDCANCEL.
        if (dialog.isVisible()) dialog.OnCancel();
    });
    run.result = dialog.popupAt(QPoint(10, 10));
    // Copied out because the sink ends with this function.
    run.messages = sink.texts;
    return run;
}

// The cast gives null when the id belongs to another kind of control, such as the combo box 1324.
QLineEdit* externalCommandConfigMiniDlgEdit(CExternalCommandConfigMiniDlg& d, int id) {
    return qobject_cast<QLineEdit*>(d.GetDlgItem(id));
}
QComboBox* externalCommandConfigMiniDlgCombo(CExternalCommandConfigMiniDlg& d) {
    return qobject_cast<QComboBox*>(d.GetDlgItem(1324));
}

TEST(ExternalCommandConfigMiniDlgTest, ShowsAndStoresTheCommand) {
    tools::ExternalCommand command;
    command.setCommand("tidy -q");
    // Zero lies below the accepted range of 1 to 300, so the dialog is expected to show 30 in its
    // place.
    command.setTimeout(0);
    // No check at all: the dialog should then open with the field of return codes disabled.
    command.setReturnCodeCheckType(static_cast<tools::ExternalCommand::ReturnCodeCheckType>(-1));
    // The help id is given with 0x20000 added, and the dialog keeps the remainder: 0x20000 + 77
    // becomes 77.
    CExternalCommandConfigMiniDlg dialog(command, nullptr, 0x20000 + 77);
    EXPECT_EQ(77u, dialog.helpId);
    std::string shownTimeout, shownCommand;
    bool valuesEnabled = true;
    ExternalCommandConfigMiniDlgOutcome run = externalCommandConfigMiniDlgRunDialog(dialog, [&] {
        // The fields are read before the edits below, so these are the values the dialog opened
        // with.
        shownTimeout = externalCommandConfigMiniDlgEdit(dialog, 1327)->text().toStdString();
        shownCommand = externalCommandConfigMiniDlgEdit(dialog, 1320)->text().toStdString();
        valuesEnabled = externalCommandConfigMiniDlgEdit(dialog, 1326)->isEnabled();
        // A failed ASSERT leaves just this lambda; the helper still presses OK and the run still
        // ends.
        ASSERT_NE(nullptr, dialog.folderBox());
        gui_test::screenshot(&dialog, "mini-dialog-external-command");
        externalCommandConfigMiniDlgCombo(dialog)->setCurrentIndex(1);
        externalCommandConfigMiniDlgEdit(dialog, 1326)->setText(QStringLiteral("0, 1, 3"));
        externalCommandConfigMiniDlgEdit(dialog, 1320)->setText(QStringLiteral("  tidy -m  "));
    });
    EXPECT_EQ("30", shownTimeout);  // stored below 1
    EXPECT_EQ("tidy -q", shownCommand);
    EXPECT_FALSE(valuesEnabled);  // "Don't check"
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_TRUE(run.messages.empty());
    // The spaces around "  tidy -m  " are trimmed before storing.
    EXPECT_EQ("tidy -m", dialog.command.getCommand());
    EXPECT_EQ(tools::ExternalCommand::equalTo, dialog.command.getReturnCodeCheckType());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 3}), dialog.command.getReturnCodes());
    // The timeout field was not touched, so the 30 that was shown replaces the stored 0.
    EXPECT_EQ(30, dialog.command.getTimeout());
}

// Each row breaks one rule and names the message it must cause. Timeouts 0 and 301 sit just
// outside the range 1 to 300, and the last two rows need a check other than 0, since with 0 the
// codes are not looked at.
TEST(ExternalCommandConfigMiniDlgTest, RefusalsKeepTheDialogOpen) {
    struct Case {
        const char* command;
        const char* timeout;
        int check;
        const char* values;
        const char* message;
    };
    const Case cases[] = {
        {"  ", "30", 0, "", "Please specify the command to be run."},
        {"x", "0", 0, "", "Please enter an integer between 1 and 300."},
        {"x", "301", 0, "", "Please enter an integer between 1 and 300."},
        {"x", "30", 1, "abc", "Invalid return code list."},
        {"x", "30", 2, "", "Please enter at least one return code."},
    };
    for (const Case& c : cases) {
        // A new command and dialog for each row, so one refusal cannot influence the next.
        tools::ExternalCommand command;
        CExternalCommandConfigMiniDlg dialog(command, nullptr, 0x20000);
        ExternalCommandConfigMiniDlgOutcome run = externalCommandConfigMiniDlgRunDialog(dialog, [&] {
            externalCommandConfigMiniDlgEdit(dialog, 1320)->setText(QString::fromLatin1(c.command));
            externalCommandConfigMiniDlgEdit(dialog, 1327)->setText(QString::fromLatin1(c.timeout));
            externalCommandConfigMiniDlgCombo(dialog)->setCurrentIndex(c.check);
            externalCommandConfigMiniDlgEdit(dialog, 1326)->setText(QString::fromLatin1(c.values));
        });
        EXPECT_EQ(uiLib::IDCANCEL, run.result) << c.message;
        // Exactly one message: the dialog stops at the first field it refuses. The ASSERT also
        // guards the index below.
        ASSERT_EQ(1u, run.messages.size()) << c.message;
        EXPECT_EQ(c.message, run.messages[0]);
    }
    // "Don't check" ignores the values and stores none.
    tools::ExternalCommand command;
    // A code is stored beforehand, so the empty list at the end shows that OK removed it.
    command.setReturnCodes({5});
    CExternalCommandConfigMiniDlg dialog(command, nullptr, 0x20000);
    ExternalCommandConfigMiniDlgOutcome run = externalCommandConfigMiniDlgRunDialog(dialog, [&] {
        externalCommandConfigMiniDlgEdit(dialog, 1320)->setText(QStringLiteral("run"));
        externalCommandConfigMiniDlgCombo(dialog)->setCurrentIndex(0);
        // This text is no number and would be refused under check 1, as "abc" is above.
        externalCommandConfigMiniDlgEdit(dialog, 1326)->setText(QStringLiteral("junk"));
    });
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_TRUE(dialog.command.getReturnCodes().empty());
}

}  // namespace
