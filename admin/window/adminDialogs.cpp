/*
 * Registers the templates of four small dialogs as static objects and gives each dialog its
 * behaviour. OnInitDialog calls the base first and stops if that fails, then finds the controls by
 * id to set texts, fonts, ticks and click handlers. OnOK reads the controls, writes the answer to
 * public fields and ends the dialog, so a caller runs DoModal and reads the fields afterwards. A
 * refused OK returns before EndDialog and leaves the dialog open. The ids in the templates must
 * agree with those the methods look up, because a control that is not found is passed over without
 * an error.
 */
#include "admin/window/adminDialogs.h"

#include "admin/core/actionRunner.h"
#include "adminCore/istring.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace admin {

using internal::istring;
using uiLib::ControlTemplate;
using uiLib::DialogTemplate;

namespace {

// Each set of styles builds on an earlier one, so a check box or radio button made with kCheck or
// kRadio is also visible and a tab stop.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;

// The three part boxes stand at x 19, indented under the interface box at x 7, because they count
// only while that one is ticked. Control 1028 is empty here and gets its heading in OnInitDialog.
const uiLib::RegisterDialog kReset{DialogTemplate{
    CResetUserDlg::kTemplateId, uiLib::DS_SETFONT, 220, 150, "", 8, "MS Shell Dlg",
    {
        {"STATIC", 1028, "", 7, 7, 206, 14, kChild},
        {"BUTTON", CResetUserDlg::kIdAll, "Remove all &channels and settings", 7, 28, 206, 10, kCheck},
        {"BUTTON", CResetUserDlg::kIdInterface, "Reset &user interface", 7, 46, 206, 10, kCheck},
        {"BUTTON", CResetUserDlg::kIdToolbars, "&Toolbars and docking windows", 19, 60, 194, 10, kCheck},
        {"BUTTON", CResetUserDlg::kIdKeyboard, "&Keyboard shortcuts", 19, 74, 194, 10, kCheck},
        {"BUTTON", CResetUserDlg::kIdMainWindow, "&Main window", 19, 88, 194, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 129, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 129, 50, 14, kTab},
    }}};

const uiLib::RegisterDialog kOptimize{DialogTemplate{
    CConfirmOptimizeArchiveDlg::kTemplateId, uiLib::DS_SETFONT, 200, 70, "", 8, "MS Shell Dlg",
    {
        {"STATIC", CConfirmOptimizeArchiveDlg::kIdMessage, "", 7, 7, 186, 20, kChild},
        {"BUTTON", CConfirmOptimizeArchiveDlg::kIdShowReport, "Show &report", 7, 32, 186, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "OK", 89, 49, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 143, 49, 50, 14, kTab},
    }}};

// The ids of the two edit fields double as the field result of checkAddUserPaths, which OnOK uses
// to put the focus on the field that was refused.
const uiLib::RegisterDialog kAddUser{DialogTemplate{
    CAddUserDlg::kTemplateId, uiLib::DS_SETFONT, 260, 150, "Add user", 8, "MS Shell Dlg",
    {
        {"STATIC", 1028, "Locate user data files", 7, 7, 246, 14, kChild},
        {"STATIC", 1001,
         "Only add users manually if Rivno is unable to locate their data files automatically.", 7, 24, 246, 20,
         kChild},
        {"STATIC", 1038, "Where is the user's CONFIG.INI file?", 7, 50, 246, 10, kChild},
        {"EDIT", CAddUserDlg::kIdConfigPath, "", 7, 62, 246, 14, kTab},
        {"STATIC", 1040, "Where is the user's ARCHIVE.DB file?", 7, 84, 246, 10, kChild},
        {"EDIT", CAddUserDlg::kIdArchivePath, "", 7, 96, 246, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 129, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 129, 50, 14, kTab},
    }}};

// There is no Cancel button: as OnCancel is empty too, the user has to pick a radio button and
// press OK.
const uiLib::RegisterDialog kDeleteAll{DialogTemplate{
    CDeleteAllUsersDlg::kTemplateId, uiLib::DS_SETFONT, 240, 120, "Delete all users", 8, "MS Shell Dlg",
    {
        {"STATIC", 1028, "Do you want to delete the settings and files of every Rivno user?", 7, 7, 226, 20,
         kChild},
        {"STATIC", 1001, "Their channels, archived items and settings would be gone for good.", 7, 30, 226, 16,
         kChild},
        {"BUTTON", CDeleteAllUsersDlg::kIdYes, "&Yes, delete everything", 7, 52, 226, 10, kRadio},
        {"BUTTON", CDeleteAllUsersDlg::kIdNo, "&No, leave them where they are", 7, 66, 226, 10, kRadio},
        {"BUTTON", uiLib::kIdOk, "OK", 183, 99, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
    }}};

// Null when the control is missing or is no button, since qobject_cast passes a null through;
// callers test the result once for both cases.
QAbstractButton* buttonOf(const CAppDialog& dialog, int32_t id) {
    return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}

// The percentage applies to the widget's present size: 8 points at 150 become 12, and 100 changes
// the weight alone. A second call on the same widget would scale the size again.
void makeBold(QWidget* widget, int percent) {
    if (!widget) return;
    QFont font = widget->font();
    font.setBold(true);
    if (percent != 100) font.setPointSizeF(font.pointSizeF() * percent / 100.0);
    widget->setFont(font);
}

// Only labels are changed; another kind of widget, or null, is left alone. Word wrap is switched
// on so that a long text can run over several lines.
void setText(QWidget* widget, const std::string& text) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(QString::fromStdString(text));
        label->setWordWrap(true);
    }
}

// "/home/a/CONFIG.INI" gives "CONFIG.INI", a path without a slash comes back whole, and one that
// ends in a slash gives an empty name.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Case is ignored so that a file called "config.ini" is accepted too on a file system that tells
// case apart.
bool sameNoCase(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- Reset

CResetUserDlg::CResetUserDlg(const std::string& userName, QWidget* parent)
    : CAppDialog(kTemplateId, parent), userName_(userName) {}

bool CResetUserDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    setWindowTitle(QString::fromStdString(istring(15801)));
    // Only whether a name is known goes into the heading, as 0 or 1; the name itself appears in
    // the question that OnOK asks.
    setText(GetDlgItem(1028), istring(15836, userName_.empty() ? 0 : 1));
    makeBold(GetDlgItem(1028), 150);
    makeBold(GetDlgItem(kIdAll), 100);
    makeBold(GetDlgItem(kIdInterface), 100);
    for (int32_t id : {kIdAll, kIdInterface, kIdToolbars, kIdKeyboard, kIdMainWindow}) {
        if (QAbstractButton* box = buttonOf(*this, id)) {
            box->setChecked(false);
            // Qt emits clicked for the user's clicks but not for setChecked, so the ticks that
            // OnCommand sets on the part boxes do not call OnCommand again.
            QObject::connect(box, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        }
    }
    // All boxes are clear at this point, so this disables the three part boxes and OK.
    updateControls();
    return true;
}

// A box that is missing counts as not ticked.
bool CResetUserDlg::checked(int32_t id) const {
    QAbstractButton* box = buttonOf(*this, id);
    return box && box->isChecked();
}

bool CResetUserDlg::OnCommand(int32_t id) {
    // The interface box passes its new state on to its three parts, both when it is ticked and
    // when it is cleared. It does not work the other way: clearing all the parts leaves the
    // interface box ticked.
    if (id == kIdInterface) {
        const bool on = checked(kIdInterface);
        for (int32_t sub : {kIdToolbars, kIdKeyboard, kIdMainWindow})
            if (QAbstractButton* box = buttonOf(*this, sub)) box->setChecked(on);
    }
    if (id == kIdAll || id == kIdInterface || id == kIdToolbars || id == kIdKeyboard || id == kIdMainWindow) {
        updateControls();
        return true;
    }
    return false;
}

void CResetUserDlg::updateControls() {
    const bool interface = checked(kIdInterface);
    for (int32_t sub : {kIdToolbars, kIdKeyboard, kIdMainWindow})
        if (QWidget* box = GetDlgItem(sub)) box->setEnabled(interface);
    // OK needs something to reset. With the interface box ticked and its three parts cleared by
    // hand, anySub is false and OK is disabled unless kIdAll is ticked.
    const bool anySub = checked(kIdToolbars) || checked(kIdKeyboard) || checked(kIdMainWindow);
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setEnabled(checked(kIdAll) || (interface && anySub));
}

// The part boxes add their flags only under a ticked interface box, the same condition that
// updateControls uses for OK. kIdAll and the parts are independent, so their flags can be
// combined.
uint32_t CResetUserDlg::checkedOptions() const {
    uint32_t flags = checked(kIdAll) ? kResetChannelsAndSettings : 0;
    if (checked(kIdInterface)) {
        if (checked(kIdToolbars)) flags |= kResetToolbars;
        if (checked(kIdKeyboard)) flags |= kResetKeyboard;
        if (checked(kIdMainWindow)) flags |= kResetMainWindow;
    }
    return flags;
}

void CResetUserDlg::OnOK() {
    const uint32_t flags = checkedOptions();
    const std::string question =
        userName_.empty() ? std::string(istring(15849)) : std::string(istring(15848).format(tools::quoteString(userName_)));
    // Anything but OK to the question returns to the open dialog with the ticks as they were and
    // resetOptions unchanged.
    if (uiLib::appMessageBox(question, uiLib::MB_OKCANCEL | 0x100) != uiLib::IDOK) return;
    resetOptions = flags;
    EndDialog(uiLib::IDOK);
}

// ---- Optimise confirmation

CConfirmOptimizeArchiveDlg::CConfirmOptimizeArchiveDlg(const std::string& message, bool defaultShowReport,
                                                       QWidget* parent)
    : CAppDialog(kTemplateId, parent), showReport(defaultShowReport), message_(message) {}

bool CConfirmOptimizeArchiveDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    setWindowTitle(QString::fromStdString(istring(15801)));
    setText(GetDlgItem(kIdMessage), message_);
    makeBold(GetDlgItem(kIdMessage), 125);
    // Until OK, showReport holds the default passed to the constructor, which sets the box's first
    // state.
    if (QAbstractButton* box = buttonOf(*this, kIdShowReport)) box->setChecked(showReport);
    return true;
}

// The box is read back only here, so a cancelled dialog leaves showReport at its default.
void CConfirmOptimizeArchiveDlg::OnOK() {
    if (QAbstractButton* box = buttonOf(*this, kIdShowReport)) showReport = box->isChecked();
    EndDialog(uiLib::IDOK);
}

// ---- Add user

std::string checkAddUserPaths(const std::string& configPath, const std::string& archivePath, int32_t& field) {
    // The field is set before each pair of checks, so an early return already names the right edit
    // field. Existence is tested before the name: an existing "/a/old.db" given as the archive
    // passes the first test and is refused with text 15843 and field 1041.
    field = CAddUserDlg::kIdConfigPath;
    // A folder does not count as the file.
    if (configPath.empty() || !tools::fileExists(tools::FilePath(configPath))) return istring(15840);
    if (!sameNoCase(fileNameOf(configPath), "CONFIG.INI")) return istring(15841);
    field = CAddUserDlg::kIdArchivePath;
    if (archivePath.empty() || !tools::fileExists(tools::FilePath(archivePath))) return istring(15842);
    if (!sameNoCase(fileNameOf(archivePath), "ARCHIVE.DB")) return istring(15843);
    // No field is to blame once both paths have passed.
    field = 0;
    return std::string();
}

CAddUserDlg::CAddUserDlg(QWidget* parent) : CAppDialog(kTemplateId, parent) {}

bool CAddUserDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    makeBold(GetDlgItem(1028), 150);
    makeBold(GetDlgItem(1038), 100);
    makeBold(GetDlgItem(1040), 100);
    // The template holds the same words; setting them again through setText turns word wrap on.
    setText(GetDlgItem(1001), "Only add users manually if Rivno is unable to locate their data files automatically.");
    return true;
}

void CAddUserDlg::OnOK() {
    // Spaces around a path are trimmed, so a field with nothing but blanks is refused as empty,
    // and the trimmed text is what gets checked and stored.
    auto textOf = [this](int32_t id) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        return edit ? edit->text().trimmed().toStdString() : std::string();
    };
    const std::string config = textOf(kIdConfigPath), archive = textOf(kIdArchivePath);
    int32_t field = 0;
    const std::string refusal = checkAddUserPaths(config, archive, field);
    if (!refusal.empty()) {
        // The dialog stays open with the focus on the refused field, ready to be corrected once
        // the message box is closed.
        if (QWidget* edit = GetDlgItem(field)) edit->setFocus();
        uiLib::appMessageBox(refusal, uiLib::MB_OK);
        return;
    }
    // The paths are stored only after both have passed, so callers should read them only when
    // DoModal returns IDOK.
    configFilePath = tools::FilePath(config);
    archiveFilePath = tools::FilePath(archive);
    EndDialog(uiLib::IDOK);
}

// ---- Delete all users

CDeleteAllUsersDlg::CDeleteAllUsersDlg() : CAppDialog(kTemplateId, nullptr) {}

bool CDeleteAllUsersDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    setWindowTitle(QString::fromStdString(istring(15835)));
    makeBold(GetDlgItem(1028), 120);
    for (int32_t id : {kIdYes, kIdNo}) {
        if (QAbstractButton* radio = buttonOf(*this, id)) {
            radio->setChecked(false);
            QObject::connect(radio, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        }
    }
    // No answer is preset: OK stays disabled until a click on one of the radio buttons reaches
    // OnCommand.
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setEnabled(false);
    return true;
}

bool CDeleteAllUsersDlg::OnCommand(int32_t id) {
    if (id != kIdYes && id != kIdNo) return false;
    QAbstractButton* yes = buttonOf(*this, kIdYes);
    QAbstractButton* no = buttonOf(*this, kIdNo);
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setEnabled((yes && yes->isChecked()) || (no && no->isChecked()));
    return true;
}

// The choice is tested again here and does not rely on OK being disabled. Without a choice the
// dialog beeps and stays open, and deleteEverything becomes true only through a ticked Yes.
void CDeleteAllUsersDlg::OnOK() {
    QAbstractButton* yes = buttonOf(*this, kIdYes);
    QAbstractButton* no = buttonOf(*this, kIdNo);
    if (yes && yes->isChecked()) {
        deleteEverything = true;
    } else if (no && no->isChecked()) {
        deleteEverything = false;
    } else {
        QApplication::beep();
        return;
    }
    EndDialog(deleteEverything ? uiLib::IDYES : uiLib::IDNO);
}

}  // namespace admin
