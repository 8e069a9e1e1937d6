/*
 * Tests CAppDialog and the template builder by running real modal dialogs. Two templates are
 * registered by static objects and opened by id, while others are passed to the builder directly.
 * Each check that needs a live dialog is handed to whenModal before the blocking call, and that
 * callback has to close the dialog or the test would hang. Results gathered in the callback are
 * often kept in locals and compared after the dialog has ended.
 */
#include "pellard/dialogs/appDialog.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"
#include "pellard/widgets/htmlCtrl.h"
#include "pellard/widgets/smallControls.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"
#include "testing/logCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace uiLib;
using gui_test::whenModal;

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Not a template id of the program's own (302 is the shutting-down box's).
constexpr int32_t kTestTemplateId = 48302;

// The one-line dialog whose layout the channel dialogs give: 237 x 32
// dialog units, one control at (7, 7) of 223 x 18.
const RegisterDialog oneLineDialog{
    DialogTemplate{kTestTemplateId,
                   DS_SETFONT,
                   237,
                   32,
                   "Edit",
                   8,
                   "MS Shell Dlg",
                   {{"EDIT", 1113, "", 7, 7, 223, 18, kChild | WS_BORDER | WS_TABSTOP}}}};

// Used wherever a test needs a help button, a check box, a combo box or OK and Cancel. The right
// edges meet at 213, seven units inside the width of 220: 50 + 163 for the edits, 7 + 206 for the
// group box and 163 + 50 for Cancel.
const RegisterDialog dlgFull{
    DialogTemplate{47001,
                   DS_SETFONT,
                   220,
                   120,
                   "Channel Properties",
                   8,
                   "MS Shell Dlg",
                   {{"STATIC", 100, "&Name:", 7, 9, 40, 8, kChild},
                    {"EDIT", 1001, "Example feed", 50, 7, 163, 14, kChild | WS_BORDER | WS_TABSTOP},
                    {"STATIC", 101, "&Address:", 7, 27, 40, 8, kChild},
                    {"EDIT", 1002, "https://example.org/feed.xml", 50, 25, 163, 14, kChild | WS_BORDER | WS_TABSTOP},
                    {"BUTTON", 102, "Updates", 7, 44, 206, 46, kChild | BS_GROUPBOX},
                    {"BUTTON", 1003, "&Update automatically", 14, 56, 120, 10, kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
                    {"COMBOBOX", 1004, "", 14, 70, 100, 60, kChild | CBS_DROPDOWN | WS_TABSTOP},
                    {"BUTTON", kIdHelpCommand, "Help", 7, 99, 50, 14, kChild | WS_TABSTOP},
                    {"BUTTON", kIdOk, "OK", 109, 99, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
                    {"BUTTON", kIdCancel, "Cancel", 163, 99, 50, 14, kChild | WS_TABSTOP}}}};

TEST(AppDialogTest, TemplateControlsSitAtTheirDialogUnits) {
    CAppDialog dialog(kTestTemplateId, nullptr);
    bool inside = false;
    QRect expected, actual;
    bool found = false;
    whenModal([&] {
        inside = CAppDialog::isAnyDialogActive();
        QWidget* edit = dialog.GetDlgItem(1113);
        // Controls carry their id in decimal as object name, so both lookups must find the same
        // widget.
        found = edit && edit == dialog.findChild<QWidget*>(QStringLiteral("1113"));
        // The units come from the dialog's own font, so the expected pixels follow the font in use
        // and are not fixed numbers.
        DialogBaseUnits units = dialogBaseUnits(dialog.font());
        expected =
            QRect(dluToPixelsX(units, 7), dluToPixelsY(units, 7), dluToPixelsX(units, 223), dluToPixelsY(units, 18));
        if (edit) actual = edit->geometry();
        dialog.EndDialog(IDOK);
    });
    // The callback has only been queued so far; it runs inside DoModal() below, so no dialog may
    // count as active yet.
    EXPECT_FALSE(CAppDialog::isAnyDialogActive());
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_TRUE(inside);
    EXPECT_FALSE(CAppDialog::isAnyDialogActive());
    EXPECT_EQ(QStringLiteral("dlg_48302"), dialog.objectName());
    ASSERT_TRUE(found);
    // One pixel of slack allows for rounding when dialog units become pixels.
    EXPECT_LE(std::abs(expected.x() - actual.x()), 1);
    EXPECT_LE(std::abs(expected.y() - actual.y()), 1);
    EXPECT_LE(std::abs(expected.width() - actual.width()), 1);
    EXPECT_LE(std::abs(expected.height() - actual.height()), 1);
    DialogBaseUnits units = dialogBaseUnits(dialog.font());
    EXPECT_LE(std::abs(dluToPixelsX(units, 237) - dialog.width()), 1);
    EXPECT_LE(std::abs(dluToPixelsY(units, 32) - dialog.height()), 1);
}

TEST(AppDialogTest, NestedModalDialogsAndModelessOnes) {
    gui_test::DebugSwitches debug;
    // The third dialog gets no template here, as Create() names it later.
    CAppDialog outer(kTestTemplateId, nullptr), inner(kTestTemplateId, nullptr), modeless;
    std::vector<bool> seen;
    int hookCalls = 0;
    CAppDialog::setModalEndedHook([&] { ++hookCalls; });
    whenModal([&] {
        seen.push_back(CAppDialog::isAnyDialogActive());
        // Queued from within the outer dialog's callback, and before inner.DoModal(), which blocks
        // until this callback ends the inner dialog.
        whenModal([&] {
            seen.push_back(CAppDialog::isAnyDialogActive());
            inner.EndDialog(IDCANCEL);
        });
        inner.DoModal();
        seen.push_back(CAppDialog::isAnyDialogActive());  // the outer one still runs
        // With the switch on, the check answers false although the outer dialog is still running,
        // which gives the last entry in seen.
        debug.set("DisableAppDialogActiveCheck", "1");
        seen.push_back(CAppDialog::isAnyDialogActive());
        debug.set("DisableAppDialogActiveCheck", "0");
        outer.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, outer.DoModal());
    // The hook is static and captures a local by reference, so it must be removed before the test
    // returns.
    CAppDialog::setModalEndedHook(nullptr);
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), seen);
    // One call for each modal run that ended, the inner and the outer.
    EXPECT_EQ(2, hookCalls);
    ASSERT_TRUE(modeless.Create(kTestTemplateId, nullptr));
    EXPECT_TRUE(modeless.isVisible());
    // A modeless dialog is on screen but does not count as active.
    EXPECT_FALSE(CAppDialog::isAnyDialogActive());
}

TEST(AppDialogTest, HelpButtonIsFreshForEveryRun) {
    CAppDialog dialog(47001, nullptr);
    std::vector<CAppHelpButton*> buttons;
    // The same dialog object runs twice, and each run must have a help button that is gone once
    // the run ends.
    for (int run = 0; run < 2; ++run) {
        whenModal([&] {
            buttons.push_back(dialog.helpButton());
            QPushButton* help = qobject_cast<QPushButton*>(dialog.GetDlgItem(kIdHelpCommand));
            // The button shows an icon in place of the template's caption.
            EXPECT_TRUE(help && help->text().isEmpty() && !help->icon().isNull());
            dialog.EndDialog(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(nullptr, dialog.helpButton());
    }
    // The stored pointers are only compared with null. They are not compared with each other,
    // because a new button may get the address of the old one.
    ASSERT_EQ(2u, buttons.size());
    EXPECT_NE(nullptr, buttons[0]);
    EXPECT_NE(nullptr, buttons[1]);

    // This template has no help control, so no help button may appear.
    CAppDialog plain(kTestTemplateId, nullptr);
    whenModal([&] {
        EXPECT_EQ(nullptr, plain.helpButton());
        plain.EndDialog(IDOK);
    });
    plain.DoModal();
}

TEST(AppDialogTest, ButtonsComboLimitsAndDataExchange) {
    struct Dialog : CAppDialog {
        Dialog() : CAppDialog(47001, nullptr) {}
        // Serves both directions: loading puts name and automatic into the controls, saving reads
        // them back. The check for an empty name applies only when saving, so an empty value could
        // still be loaded.
        void DoDataExchange(CDataExchange& dx) override {
            DDX_Text(dx, 1001, name);
            DDX_Check(dx, 1003, automatic);
            if (dx.m_bSaveAndValidate && name.empty()) dx.Fail(GetDlgItem(1001));
        }
        std::string name = "Loaded";
        int automatic = 1;
    } dialog;
    int maxLength = 0;
    whenModal([&] {
        auto* combo = qobject_cast<QComboBox*>(dialog.GetDlgItem(1004));
        // A CBS_DROPDOWN combo is editable and so has a line edit. A missing combo or line edit
        // gives -1, which fails the comparison with 30 below.
        maxLength = combo && combo->lineEdit() ? combo->lineEdit()->maxLength() : -1;
        EXPECT_EQ("Loaded", getDlgItemText(&dialog, 1001, false));
        EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.GetDlgItem(1003))->isChecked());
        // An empty name is refused: OK leaves the dialog open.
        setWindowText(dialog.GetDlgItem(1001), "");
        qobject_cast<QPushButton*>(dialog.GetDlgItem(kIdOk))->click();
        EXPECT_TRUE(dialog.isVisible());
        setWindowText(dialog.GetDlgItem(1001), "  Renamed ");
        // This OK passes the check and ends the dialog, so no EndDialog() call is needed.
        qobject_cast<QPushButton*>(dialog.GetDlgItem(kIdOk))->click();
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(30, maxLength);
    // The data exchange keeps the spaces around the text, while getDlgItemText() with true trims
    // them. The control can still be read after the dialog has closed, and an id with no control
    // gives an empty text.
    EXPECT_EQ("  Renamed ", dialog.name);
    EXPECT_EQ("Renamed", dialog.getDlgItemText(1001, true));
    EXPECT_EQ("", dialog.getDlgItemText(4242, true));
}

TEST(AppDialogTest, UnknownTemplateFailsCleanly) {
    testing_support::LogCapture log;
    CAppDialog dialog(48999, nullptr);
    // A dialog that cannot be built returns -1, which differs from both IDOK and IDCANCEL, and the
    // log must name the template id.
    EXPECT_EQ(-1, dialog.DoModal());
    EXPECT_FALSE(CAppDialog::isAnyDialogActive());
    EXPECT_FALSE(dialog.Create(48999, nullptr));
    EXPECT_NE(std::string::npos, log.text().find("48999"));
    QWidget host;
    EXPECT_FALSE(instantiateDialogTemplate(nullptr, nullptr, &host, 0, 0, 0, 48999, TemplateCreate, nullptr, nullptr));
    // The failed call must not leave any child behind in the host.
    EXPECT_TRUE(host.children().isEmpty());
    // A control class the builder does not know becomes a plain window.
    DialogTemplate odd{48998, DS_SETFONT, 50, 20, "", 8, "", {{"NoSuchClass32", 7, "", 0, 0, 10, 10, kChild}}};
    EXPECT_TRUE(instantiateDialogTemplate(nullptr, nullptr, &host, 0, 0, 0, &odd, TemplateCreate, nullptr, nullptr));
    EXPECT_NE(nullptr, getDlgItem(&host, 7));
}

TEST(AppDialogTest, ControlsWithoutACaptionAreNamedByTheirLabels) {
    // A single ampersand marks the access key and is dropped, a double one stands for a real
    // ampersand, and a final colon or dots are removed. So "R&&D:" gives "R&D".
    for (auto [caption, name] : std::vector<std::pair<const char*, const char*>>{
             {"&Name:", "Name"}, {"Save &As...", "Save As"}, {"R&&D:", "R&D"}, {"Plain", "Plain"}, {"", ""}})
        EXPECT_EQ(QString::fromUtf8(name), accessibleTextOf(QString::fromUtf8(caption))) << caption;

    // Each unnamed control stands to the right of a static with id -1, whose text should become
    // its accessible name. Button 204 has its own caption and needs none.
    DialogTemplate form{48997,
                        DS_SETFONT,
                        200,
                        120,
                        "",
                        8,
                        "MS Shell Dlg",
                        {{"STATIC", -1, "&Name:", 7, 9, 40, 8, kChild},
                         {"EDIT", 201, "", 50, 7, 140, 14, kChild | WS_TABSTOP},
                         {"STATIC", -1, "Items:", 7, 25, 40, 8, kChild},
                         {"SysListView32", 202, "", 50, 25, 140, 30, kChild | WS_TABSTOP},
                         {"STATIC", -1, "Colour:", 7, 60, 40, 8, kChild},
                         {"BUTTON", 203, "", 50, 58, 40, 14, kChild | WS_TABSTOP},
                         {"BUTTON", 204, "OK", 100, 58, 40, 14, kChild | WS_TABSTOP},
                         {"STATIC", -1, "Preview:", 7, 78, 40, 8, kChild},
                         {"STATIC", CHtmlCtrl::kPlaceholderId, "", 50, 78, 140, 30, kChild}}};
    QWidget host;
    ASSERT_TRUE(instantiateDialogTemplate(nullptr, nullptr, &host, 0, 0, 0, &form, TemplateCreate, nullptr, nullptr));
    EXPECT_EQ(QStringLiteral("Name"), getDlgItem(&host, 201)->accessibleName());
    EXPECT_EQ(QStringLiteral("Items"), getDlgItem(&host, 202)->accessibleName());
    EXPECT_EQ(QStringLiteral("Colour"), getDlgItem(&host, 203)->accessibleName());
    EXPECT_TRUE(getDlgItem(&host, 204)->accessibleName().isEmpty());  // its caption says it
    auto* html = new CHtmlCtrl(&host);
    // The HTML control takes the place of the placeholder static and must take over the name that
    // the "Preview:" label gave it.
    ASSERT_TRUE(html->createFromPlaceholder(&host, true));
    EXPECT_EQ(QStringLiteral("Preview"), html->accessibleName());
    // A picker that takes a built button's place keeps the name.
    auto* picker = replaceControl(getDlgItem(&host, 203), new CAppColorPicker(&host));
    EXPECT_EQ(QStringLiteral("Colour"), picker->accessibleName());

    // A help button that shows only its picture keeps its caption.
    QPushButton help(QStringLiteral("&Help"));
    // Declared after the push button it works on, so it is destroyed first, while that button
    // still exists.
    CAppHelpButton helpButton(&help);
    EXPECT_TRUE(help.text().isEmpty());
    EXPECT_EQ(QStringLiteral("Help"), help.accessibleName());

    // The display options' colour pickers.
    CGenericDisplayOptionsMiniDlg display("DejaVu Sans", 11, true, Qt::black, Qt::white, nullptr);
    QString foreground, background;
    whenModal([&] {
        // The names are read while the popup is open. A missing picker gives an empty string, so
        // the test fails at the comparison below and does not crash here.
        foreground = display.foregroundPicker() ? display.foregroundPicker()->accessibleName() : QString();
        background = display.GetDlgItem(1125) ? display.GetDlgItem(1125)->accessibleName() : QString();
        display.OnCancel();
    });
    display.popupAt(QPoint(0, 0));
    EXPECT_EQ(QStringLiteral("Foreground"), foreground);
    EXPECT_EQ(QStringLiteral("Background"), background);
}

TEST(AppDialogTest, ScreenshotOfABuiltDialog) {
    CAppDialog dialog(47001, nullptr);
    QImage image;
    whenModal([&] {
        // The picture has to be taken while the dialog is on screen. It is checked for size and
        // for having been drawn at all, not against a stored picture, so a different font does not
        // fail the test.
        image = gui_test::screenshot(&dialog, "dialog-47001");
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(dialog.size(), image.size());
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

}  // namespace
