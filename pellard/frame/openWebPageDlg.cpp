/*
 * Asks for a web address and keeps it for the caller, without opening the page. Initialisation
 * fills the box from the clipboard or with the bare prefix, and leaves caret and selection to a
 * timer. OK removes a doubled prefix, refuses an entry with nothing beyond the prefix, and
 * otherwise stores the address before it ends the dialog.
 */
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
#include <cctype>

namespace {

constexpr const char* kPrefix = "https://";

constexpr std::array<i18n::StringTableEntry, 1> kStrings{{
    {20329, "Please enter the URL of the web page you want to open."},
}};
// Registered during static initialisation, so that OnOK can look up text 20329 by its number.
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
    // Set before the text, so a clipboard address longer than 1024 characters is cut to that
    // length.
    box->setMaxLength(kMaxAddress);
    std::string text;
    const bool prefixOnly = !win32tools::getUrlFromClipboard(this, text, false);
    if (prefixOnly) text = kPrefix;
    box->setText(QString::fromStdString(text));
    box->setFocus();
    // Once the dialog shows: an address from the clipboard with the caret
    // at its end; the bare prefix selected, so that a pasted or typed
    // address replaces it instead of following it.
    QTimer::singleShot(0, box, [box, prefixOnly] {
        if (prefixOnly) {
            box->selectAll();
            return;
        }
        box->deselect();
        box->end(false);
    });
    return true;
}

std::string COpenWebPageDlg::withoutDoubledPrefix(const std::string& text) {
    // "https://" left before an address that has its own scheme
    // ("https://http://host/page.html"): the address's own is the one.
    const std::string prefix = kPrefix;
    if (!misc::startsWithNoCase(text, prefix)) return text;
    const std::string rest = text.substr(prefix.size());
    size_t at = 0;
    while (at < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[at])) || rest[at] == '+' ||
                                rest[at] == '-' || rest[at] == '.'))
        ++at;
    const bool ownScheme = at > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                           (rest.compare(at, 3, "://") == 0 || misc::startsWithNoCase(rest, "file:"));
    return ownScheme ? rest : text;
}

void COpenWebPageDlg::OnOK() {
    QLineEdit* box = addressBox();
    const std::string text = withoutDoubledPrefix(box ? box->text().toStdString() : std::string());
    if (text.empty() || text == kPrefix) {
        uiLib::appMessageBox(uiLib::internal::istring(20329));
        if (box) box->setFocus();
        return;
    }
    address_ = text;
    EndDialog(uiLib::IDOK);
}
