/*
 * Asks for a user name and password under a caption from the caller and offers the result as an
 * HTTP Basic object. The constructor clones the given login, OnInitDialog copies its parts into
 * the strings that DoDataExchange ties to the edit boxes, and OnOK passes them through
 * checkHttpLogin before it replaces auth_.
 */
#include "pellard/options/httpAuthDlg.h"

#include "pellard/options/httpAuthMiniDlg.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QLineEdit>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kHttpAuthDlgEdit = kTab | uiLib::WS_BORDER;
using HttpAuthDlg = CHttpAuthDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    HttpAuthDlg::kTemplateId,
    uiLib::DS_SETFONT,
    220,
    96,
    "Authentication",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", HttpAuthDlg::kIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", HttpAuthDlg::kCaption, "*** CAPTION ***", 34, 9, 179, 18, kChild},
        {"STATIC", CHttpAuthMiniDlg::kUserNameLabel, "&User name:", 34, 35, 50, 8, kChild},
        {"EDIT", HttpAuthDlg::kUserName, "", 88, 33, 125, 12, kHttpAuthDlgEdit},
        {"STATIC", CHttpAuthMiniDlg::kPasswordLabel, "&Password:", 34, 53, 50, 8, kChild},
        {"EDIT", HttpAuthDlg::kPassword, "", 88, 51, 125, 12, kHttpAuthDlgEdit | uiLib::ES_PASSWORD},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 75, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 75, 50, 14, kTab},
    }}};

}  // namespace

// A null auth is accepted and leaves auth_ null, so the boxes start empty.
CHttpAuthDlg::CHttpAuthDlg(const net::HttpAuth* auth, std::string caption, QWidget* parent)
    : CAppDialog(kTemplateId, parent), auth_(auth ? auth->clone() : nullptr), caption_(std::move(caption)) {}

CHttpAuthDlg::~CHttpAuthDlg() = default;

bool CHttpAuthDlg::OnInitDialog() {
    if (auto* basic = dynamic_cast<const net::HttpBasicAuth*>(auth_.get())) {
        userName_ = basic->userName();
        password_ = basic->password();
    }
    if (!CAppDialog::OnInitDialog()) return false;
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kCaption))) {
        label->setText(QString::fromStdString(caption_));
        // Plain text keeps QLabel from reading a caption with tags in it as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(*getBoldFont());
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon))) icon->setPixmap(loadGroupIcon(677).pixmap(32, 32));
    UpdateData(false);
    return true;
}

void CHttpAuthDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kUserName, userName_);
    DDX_Text(dx, kPassword, password_);
}

void CHttpAuthDlg::OnOK() {
    if (!UpdateData(true)) return;
    // The check trims its arguments in place, so it gets copies and the members keep what was
    // typed.
    std::string userName = userName_, password = password_;
    if (!checkHttpLogin(this, userName, password)) return;
    // The old object goes even if it was of another kind; with both strings empty nothing replaces
    // it and getAuth returns null.
    auth_.reset();
    if (!userName.empty() || !password.empty()) auth_ = std::make_unique<net::HttpBasicAuth>(userName, password);
    EndDialog(uiLib::IDOK);
}
