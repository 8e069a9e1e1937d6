/*
 * Edits the program-wide mail server settings and can try them out before they are saved.
 * OnInitDialog() copies the stored settings into the controls, and readConfig() is the one way
 * back: it checks the input and builds a separate configuration object. OnOK() stores that object
 * in the options, while onTest() hands it to the test dialog and leaves the options untouched. A
 * null result from readConfig() means that the dialog has to stay open.
 */
#include "pellard/common/smtpServerConfigMiniDlg.h"

#include "pellard/common/sendTestEmailWorkerThreadDlg.h"
#include "pellard/common/smtpServerConfigTestMiniDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
// Shared by all the edit boxes; the password box adds ES_PASSWORD so that its text is hidden.
constexpr uint32_t kSmtpServerConfigEdit = kTab | uiLib::WS_BORDER;
using SmtpServerConfigMiniDlg = CSmtpServerConfigMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SmtpServerConfigMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    200,
    142,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", SmtpServerConfigMiniDlg::kServerLabel, "Mail &server:", 7, 9, 54, 8, kChild},
        {"EDIT", SmtpServerConfigMiniDlg::kServer, "", 63, 7, 130, 12, kSmtpServerConfigEdit},
        {"BUTTON", SmtpServerConfigMiniDlg::kSsl, "Use SSL", 63, 22, 50, 10, kCheck},
        {"BUTTON", SmtpServerConfigMiniDlg::kTls, "Use TLS", 117, 22, 50, 10, kCheck},
        {"STATIC", SmtpServerConfigMiniDlg::kUserLabel, "&User name:", 7, 39, 54, 8, kChild},
        {"EDIT", SmtpServerConfigMiniDlg::kUser, "", 63, 37, 130, 12, kSmtpServerConfigEdit},
        {"STATIC", SmtpServerConfigMiniDlg::kPasswordLabel, "&Password", 7, 55, 54, 8, kChild},
        {"EDIT", SmtpServerConfigMiniDlg::kPassword, "", 63, 53, 130, 12, kSmtpServerConfigEdit | uiLib::ES_PASSWORD},
        {"BUTTON", SmtpServerConfigMiniDlg::kLogin, "The server requires &login", 63, 68, 130, 10, kCheck},
        {"STATIC", -1, "&From:", 7, 85, 54, 8, kChild},
        {"EDIT", SmtpServerConfigMiniDlg::kFrom, "", 63, 83, 130, 12, kSmtpServerConfigEdit},
        {"STATIC", -1, "&Reply to:", 7, 101, 54, 8, kChild},
        {"EDIT", SmtpServerConfigMiniDlg::kReplyTo, "", 63, 99, 130, 12, kSmtpServerConfigEdit},
        {"BUTTON", SmtpServerConfigMiniDlg::kTest, "&Test", 7, 121, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 89, 121, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 143, 121, 50, 14, kTab},
    }}};

// Does nothing when the control is missing or isn't a line edit, so a change of the template
// doesn't crash the loading.
void setText(QWidget* dialog, int32_t id, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(getDlgItem(dialog, id))) edit->setText(QString::fromStdString(text));
}
void smtpServerConfigSetCheck(QWidget* dialog, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id))) b->setChecked(on);
}
// A missing button counts as unchecked, so the option it stands for is read as off.
bool smtpServerConfigIsChecked(QWidget* dialog, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id));
    return b && b->isChecked();
}

}  // namespace

// The options are kept by reference and must outlive the dialog; OnOK() writes to them.
CSmtpServerConfigMiniDlg::CSmtpServerConfigMiniDlg(options::GlobalOptions& options, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), options_(options) {}

bool CSmtpServerConfigMiniDlg::OnInitDialog() {
    // Sets the labels of the server, user name and password in bold; the sender fields keep the
    // normal font.
    for (int32_t id : {kServerLabel, kUserLabel, kPasswordLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    // Works on a copy, so nothing done in the controls reaches the options before OnOK().
    const tools::SmtpServerConfig stored = options_.basic().getSmtpServerConfig();
    setText(this, kServer, stored.getAddress());
    setText(this, kUser, stored.getUserName());
    setText(this, kPassword, stored.getPassword());
    setText(this, kFrom, stored.getFromAddress());
    setText(this, kReplyTo, stored.getReplyToAddress());
    smtpServerConfigSetCheck(this, kSsl, stored.getUseSsl());
    smtpServerConfigSetCheck(this, kTls, stored.getUseTls());
    smtpServerConfigSetCheck(this, kLogin, stored.getLogin());
    // The base runs after the controls are filled, and its result is what this method returns.
    const bool result = CMiniDialog::OnInitDialog();
    // The server's text is not shown selected.
    QTimer::singleShot(0, this, [this] {
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kServer))) edit->deselect();
    });
    return result;
}

// Returns null when the input is refused. For a missing server name the user has been told and the
// focus is in that box, so callers just return. The server is the only field required here; an
// empty sender matters to onTest() alone.
std::unique_ptr<tools::SmtpServerConfig> CSmtpServerConfigMiniDlg::readConfig() {
    if (!UpdateData(true)) return nullptr;
    const std::string server = ::getDlgItemText(this, kServer, true);
    if (server.empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20566), uiLib::MB_OK);
        if (QWidget* edit = GetDlgItem(kServer)) edit->setFocus();
        return nullptr;
    }
    // Starts from a fresh object rather than the stored settings, so a setting without a control
    // in this dialog has its default value in the result.
    auto config = std::make_unique<tools::SmtpServerConfig>();
    config->setAddress(server);
    config->setUserName(::getDlgItemText(this, kUser, true));
    config->setPassword(::getDlgItemText(this, kPassword, true));
    config->setFromAddress(::getDlgItemText(this, kFrom, true));
    config->setReplyToAddress(::getDlgItemText(this, kReplyTo, true));
    config->setLogin(smtpServerConfigIsChecked(this, kLogin));
    config->setUseSsl(smtpServerConfigIsChecked(this, kSsl));
    config->setUseTls(smtpServerConfigIsChecked(this, kTls));
    return config;
}

// The options take the new settings before the save is tried. If the save throws, the error is
// only logged, the dialog still closes with OK, and the settings hold in memory for the running
// program.
void CSmtpServerConfigMiniDlg::OnOK() {
    std::unique_ptr<tools::SmtpServerConfig> config = readConfig();
    if (!config) return;
    options_.basic().setSmtpServerConfig(*config);
    try {
        options_.basic().save(true);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save the SMTP server settings: " << e.what() << std::endl;
    }
    EndDialog(uiLib::IDOK);
}

// Only the test button is handled here; every other command goes to the base.
bool CSmtpServerConfigMiniDlg::OnCommand(int32_t id) {
    if (id == kTest) {
        onTest();
        return true;
    }
    return CMiniDialog::OnCommand(id);
}

// Uses what is typed, saved or not, and needs the same valid server name as OK.
void CSmtpServerConfigMiniDlg::onTest() {
    std::unique_ptr<tools::SmtpServerConfig> config = readConfig();
    if (!config) return;
    // Without a sender the test mail would leave with an empty envelope
    // sender and the account's name as its From, which servers refuse or
    // file as spam: the person is asked for the address instead.
    if (CSendTestEmailWorkerThreadDlg::senderOf(*config).empty()) {
        // Reached, for example, with the user name "news" and an empty From box. A user name
        // containing '@' passes even without a From address, because senderOf() then uses the name
        // itself.
        uiLib::appMessageBox(uiLib::internal::istring(25975), uiLib::MB_OK);
        if (QWidget* edit = GetDlgItem(kFrom)) edit->setFocus();
        return;
    }
    // The test dialog is declared after config and so is destroyed before it, which keeps the
    // configuration passed by reference valid for the dialog's whole life. It opens below the test
    // button.
    CSmtpServerConfigTestMiniDlg test(this, *config, GetDlgItem(kTest));
    test.popupBelow(GetDlgItem(kTest), 1);
}
