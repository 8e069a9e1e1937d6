/*
 * Asks for one address, sends a test e-mail to it with the settings it was handed, and reports the
 * result. OnInitDialog fills the field from a string shared by all instances; OnOK checks the
 * field, updates that string, closes the prompt and only then runs the sending dialog. The error
 * text of that dialog decides between a plain message and an HTML panel.
 */
#include "pellard/common/smtpServerConfigTestMiniDlg.h"

#include "pellard/common/sendTestEmailWorkerThreadDlg.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/sgml.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLineEdit>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using T = CSmtpServerConfigTestMiniDlg;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{T::kTemplateId,
                          uiLib::DS_SETFONT,
                          180,
                          58,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", T::kLabel, "&Emaill address to send the test email to:", 7, 7, 166, 8, kChild},
                              {"EDIT", T::kAddress, "", 7, 18, 166, 12, kTab | uiLib::WS_BORDER},
                              {"BUTTON", uiLib::kIdOk, "&Send", 69, 37, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 123, 37, 50, 14, kTab},
                          }}};

}  // namespace

std::string& CSmtpServerConfigTestMiniDlg::lastAddress() {
    // Allocated once and never deleted, so the returned reference stays valid until the process
    // ends.
    static std::string* address = new std::string;
    return *address;
}

// Only a reference to the settings is kept, so the caller's object must outlive the dialog,
// including the send that OnOK runs after EndDialog.
CSmtpServerConfigTestMiniDlg::CSmtpServerConfigTestMiniDlg(QWidget* parent, const tools::SmtpServerConfig& settings,
                                                           QWidget* testButton)
    : CMiniDialog(kTemplateId, parent), settings_(settings), testButton_(testButton) {}

bool CSmtpServerConfigTestMiniDlg::OnInitDialog() {
    if (QWidget* label = GetDlgItem(kLabel)) label->setFont(*getBoldFont());
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kAddress)))
        edit->setText(QString::fromStdString(lastAddress()));
    return CMiniDialog::OnInitDialog();
}

void CSmtpServerConfigTestMiniDlg::OnOK() {
    const std::string address = ::getDlgItemText(this, kAddress, true);
    // An empty field keeps the dialog open, and the remembered address stays as it was.
    if (address.empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20422), uiLib::MB_OK);
        if (QWidget* edit = GetDlgItem(kAddress)) edit->setFocus();
        return;
    }
    lastAddress() = address;
    // The sending dialog and the report belong to the owner, because this prompt has already been
    // ended when they open.
    QWidget* owner = parentWidget();
    EndDialog(uiLib::IDOK);
    CSendTestEmailWorkerThreadDlg send(settings_, address, owner);
    send.setQuietErrors(true);
    send.DoModal();
    if (send.errorReport().empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20645), uiLib::MB_OK);
        return;
    }
    // The report is entity-encoded because a raw < inside the pre element would be read as markup.
    const std::string html =
        uiLib::internal::istring(20646) + "<pre>" + sgml::encodeEntities(send.errorReport(), false, true) + "</pre>";
    MiniDialogSize size{0, 0};
    CHtmlViewerMiniDlg report(html, owner, &size, true, 0);
    report.popupBelow(testButton_ ? testButton_ : owner, 4);
}
