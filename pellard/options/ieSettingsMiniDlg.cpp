/*
 * Shows two check boxes and keeps their state in members between popups. setValues must come
 * before the popup, because OnInitDialog ticks the boxes from the members; OnOK reads them back,
 * so a cancelled dialog leaves the values alone.
 */
#include "pellard/options/ieSettingsMiniDlg.h"

#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using I = CIeSettingsMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    I::kTemplateId,
    uiLib::DS_SETFONT,
    170,
    59,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", I::kDisableDialogBoxes, "Disable &dialog boxes", 7, 7, 156, 10, kCheck},
        {"BUTTON", I::kEnhancedSecurity, "Enable enhanced browser &security", 7, 21, 156, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "OK", 59, 38, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 113, 38, 50, 14, kTab},
    }}};

// Gives null when the control is missing or is no button; callers then skip it and the stored
// value stays.
QAbstractButton* check(const CIeSettingsMiniDlg* d, int32_t id) {
    return qobject_cast<QAbstractButton*>(d->GetDlgItem(id));
}

}  // namespace

CIeSettingsMiniDlg::CIeSettingsMiniDlg(QWidget* parent) : CMiniDialog(kTemplateId, parent) {}

void CIeSettingsMiniDlg::setValues(bool disableDialogBoxes, bool enhancedSecurity) {
    disableDialogBoxes_ = disableDialogBoxes;
    // The starting value is recorded along with the current one. OnOK leaves it alone, so after
    // setting true and unticking the box, enhancedSecurityChanged compares false with true and
    // reports a change.
    enhancedSecurity_ = initialEnhancedSecurity_ = enhancedSecurity;
}

bool CIeSettingsMiniDlg::OnInitDialog() {
    if (!CMiniDialog::OnInitDialog()) return false;
    if (QAbstractButton* b = check(this, kDisableDialogBoxes)) b->setChecked(disableDialogBoxes_);
    if (QAbstractButton* b = check(this, kEnhancedSecurity)) b->setChecked(enhancedSecurity_);
    UpdateData(false);
    return true;
}

void CIeSettingsMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    if (QAbstractButton* b = check(this, kDisableDialogBoxes)) disableDialogBoxes_ = b->isChecked();
    if (QAbstractButton* b = check(this, kEnhancedSecurity)) enhancedSecurity_ = b->isChecked();
    EndDialog(uiLib::IDOK);
}
