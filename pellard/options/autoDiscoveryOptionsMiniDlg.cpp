/*
 * Lets the user change the caller's mode and notify values in a small dialog. The constructor
 * takes both, OnInitDialog puts them into the controls, and OnOK reads them back before it ends
 * the dialog; after Cancel, mode keeps its old value. Clearing the excluded URLs goes a separate
 * way: it writes to the options at once and does not wait for OK.
 */
#include "pellard/options/autoDiscoveryOptionsMiniDlg.h"

#include "pellard/common/optionsStrings.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using AutoDiscoveryOptionsMiniDlg = CAutoDiscoveryOptionsMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    AutoDiscoveryOptionsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    190,
    80,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", AutoDiscoveryOptionsMiniDlg::kWhenFoundLabel, "When &found:", 7, 9, 50, 8, kChild},
        {"COMBOBOX", AutoDiscoveryOptionsMiniDlg::kWhenFound, "", 60, 7, 123, 60, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", AutoDiscoveryOptionsMiniDlg::kNotify, "&Include URL's that may be feeds", 7, 25, 176, 10, kCheck},
        {"BUTTON", AutoDiscoveryOptionsMiniDlg::kClearExcluded, "&Clear excluded URL's", 7, 39, 100, 14, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 59, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 79, 59, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 133, 59, 50, 14, kTab},
    }}};

std::string autoDiscoveryOptionsText(int32_t id) { return uiLib::internal::istring(id); }

}  // namespace

// notify is held as an int, 0 or 1, because the check box exchange works on one.
CAutoDiscoveryOptionsMiniDlg::CAutoDiscoveryOptionsMiniDlg(int32_t mode_, bool notify, QWidget* parent,
                                                           options::GlobalOptions& options)
    : CMiniDialog(kTemplateId, parent), mode(mode_), options_(options), notify_(notify ? 1 : 0) {
    (void)optionsStringsRegistered();
}

bool CAutoDiscoveryOptionsMiniDlg::OnInitDialog() {
    if (!CMiniDialog::OnInitDialog()) return false;
    if (QWidget* label = GetDlgItem(kWhenFoundLabel)) label->setFont(*getBoldFont());
    combo_ = qobject_cast<QComboBox*>(GetDlgItem(kWhenFound));
    if (combo_) {
        combo_->clear();
        // The data is the mode itself, so OnOK can store the current entry's data without
        // translating it.
        addComboBoxItem(autoDiscoveryOptionsText(20769), combo_, 1);
        addComboBoxItem(autoDiscoveryOptionsText(20770), combo_, 2);
        selectComboBoxItemByData(mode, combo_);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kClearExcluded)))
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { onClearExcludedUrls(); });
    UpdateData(false);
    return true;
}

// Carries notify_ both ways: to the box when OnInitDialog calls UpdateData(false), and back from
// it in OnOK.
void CAutoDiscoveryOptionsMiniDlg::DoDataExchange(CDataExchange& dx) { DDX_Check(dx, kNotify, notify_); }

void CAutoDiscoveryOptionsMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // With no entry current, mode stays as it came in.
    if (combo_ && combo_->currentIndex() >= 0) mode = combo_->currentData().toInt();
    EndDialog(uiLib::IDOK);
}

void CAutoDiscoveryOptionsMiniDlg::onClearExcludedUrls() {
    if (uiLib::appMessageBox(autoDiscoveryOptionsText(20048), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
        uiLib::IDOK)
        return;
    // The list is emptied in memory before it is saved, so if save throws it is still empty in the
    // options, and the user gets message 20049 with the reason.
    options_.autoDiscovery().setExcludedUrls({});
    try {
        options_.autoDiscovery().save(true);
    } catch (const std::exception& e) {
        std::string message = autoDiscoveryOptionsText(20049);
        const size_t at = message.find("%1");
        if (at != std::string::npos) message.replace(at, 2, e.what());
        uiLib::appMessageBox(message, uiLib::MB_OK);
    }
}
