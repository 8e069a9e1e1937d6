/*
 * Asks for a user name and password and writes them into a copy of the caller's authentication
 * object. The constructor clones the object, OnInitDialog loads its Basic details into the string
 * fields and then the boxes, and OnOK runs the way back through checkHttpLogin. The caller's own
 * object stays untouched throughout; it has to take the edited copy after IDOK.
 */
#include "pellard/options/httpAuthMiniDlg.h"

#include "pellard/common/optionsStrings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QLineEdit>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kHttpAuthMiniDlgEdit = kTab | uiLib::WS_BORDER;
using HttpAuthMiniDlg = CHttpAuthMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    HttpAuthMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    170,
    72,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", HttpAuthMiniDlg::kUserNameLabel, "&User name:", 7, 9, 50, 8, kChild},
        {"EDIT", HttpAuthMiniDlg::kUserName, "", 60, 7, 103, 12, kHttpAuthMiniDlgEdit},
        {"STATIC", HttpAuthMiniDlg::kPasswordLabel, "&Password:", 7, 27, 50, 8, kChild},
        {"EDIT", HttpAuthMiniDlg::kPassword, "", 60, 25, 103, 12, kHttpAuthMiniDlgEdit | uiLib::ES_PASSWORD},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 51, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 59, 51, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 113, 51, 50, 14, kTab},
    }}};

// Cuts blanks, tabs and line breaks off both ends: for " bob " first is 1 and the last match 3, so
// three characters from 1 remain. Text of blanks only gives an empty string.
std::string httpAuthMiniDlgTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool checkHttpLogin(CAppDialog* dialog, std::string& userName, std::string& password) {
    (void)optionsStringsRegistered();
    // Trimming comes first so that a box holding only blanks counts as empty in the tests below.
    // The caller's strings keep the trimmed text even when the result is false.
    userName = httpAuthMiniDlgTrimmed(userName);
    password = httpAuthMiniDlgTrimmed(password);
    auto focus = [dialog](int32_t id) {
        if (QWidget* w = dialog->GetDlgItem(id)) w->setFocus();
    };
    // A name without a password is allowed once the user confirms it; a password without a name is
    // refused outright. Two empty boxes pass without a message.
    if (!userName.empty() && password.empty() &&
        uiLib::appMessageBox(uiLib::internal::istring(20597), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
            uiLib::IDOK) {
        focus(CHttpAuthMiniDlg::kPassword);
        return false;
    }
    if (userName.empty() && !password.empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20213), uiLib::MB_OK);
        focus(CHttpAuthMiniDlg::kUserName);
        return false;
    }
    return true;
}

CHttpAuthMiniDlg::CHttpAuthMiniDlg(const net::HttpAuth* auth, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), auth_(auth ? auth->clone() : std::make_unique<net::HttpBasicAuth>()) {}

CHttpAuthMiniDlg::~CHttpAuthMiniDlg() = default;

bool CHttpAuthMiniDlg::OnInitDialog() {
    // An object of another kind leaves both boxes empty, and OnOK then hands it on unchanged.
    if (auto* basic = dynamic_cast<const net::HttpBasicAuth*>(auth_.get())) {
        userName_ = basic->userName();
        password_ = basic->password();
    }
    if (!CMiniDialog::OnInitDialog()) return false;
    for (int32_t id : {kUserNameLabel, kPasswordLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    for (int32_t id : {kUserName, kPassword})
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) edit->setMaxLength(kMaxLength);
    // Copies the fields to the boxes, so they must be loaded by now.
    UpdateData(false);
    return true;
}

void CHttpAuthMiniDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kUserName, userName_);
    DDX_Text(dx, kPassword, password_);
}

void CHttpAuthMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // The check trims these copies, so a refused OK leaves the fields as typed.
    std::string userName = userName_, password = password_;
    if (!checkHttpLogin(this, userName, password)) return;
    if (auto* basic = dynamic_cast<net::HttpBasicAuth*>(auth_.get())) {
        basic->setUserName(userName);
        basic->setPassword(password);
    }
    EndDialog(uiLib::IDOK);
}
