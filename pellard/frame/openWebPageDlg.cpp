#include "pellard/frame/openWebPageDlg.h"

#include "i18n/stringTable.h"
#include "misc/stringHelpers.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "win32tools/clipboard.h"

#include <QLineEdit>
#include <QTimer>

#include <array>

namespace {

constexpr std::array<i18n::StringTableEntry, 1> kStrings{{
    {20329, "Please enter the URL of the web page you want to open."},
}};
const i18n::StringTableRegistration kRegistration{kStrings};

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    COpenWebPageDlg::kDialogId,
    uiLib::DS_SETFONT,
    260,
    62,
    "Open web page",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", COpenWebPageDlg::kIdPrompt, "Enter the &URL of the web page you want to open.", 7, 7, 246, 10,
         kChild},
        {"EDIT", COpenWebPageDlg::kIdAddress, "", 7, 20, 246, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 41, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 41, 50, 14, kTab},
    }}};

}  // namespace

COpenWebPageDlg::COpenWebPageDlg(QWidget* parent) : CAppDialog(kDialogId, parent) {}

QLineEdit* COpenWebPageDlg::addressBox() const { return qobject_cast<QLineEdit*>(GetDlgItem(kIdAddress)); }

bool COpenWebPageDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    if (QWidget* prompt = GetDlgItem(kIdPrompt))
        if (!uiLib::getDebugBool("DisableBoldDialogFonts", false)) prompt->setFont(*getBoldFont());
    QLineEdit* box = addressBox();
    if (!box) return true;
    box->setMaxLength(kMaxAddress);
    std::string text;
    if (!win32tools::getUrlFromClipboard(this, text, false)) text = "https://";
    box->setText(QString::fromStdString(text));
    box->setFocus();
    // Once the dialog shows: the caret at the end, nothing selected.
    QTimer::singleShot(0, box, [box] {
        box->deselect();
        box->end(false);
    });
    return true;
}

void COpenWebPageDlg::OnOK() {
    QLineEdit* box = addressBox();
    const std::string text = box ? box->text().toStdString() : std::string();
    if (text.empty() || text == "https://") {
        uiLib::appMessageBox(uiLib::internal::istring(20329));
        if (box) box->setFocus();
        return;
    }
    address_ = text;
    EndDialog(uiLib::IDOK);
}
