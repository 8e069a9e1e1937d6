/*
 * Edits the e-mail settings of a channel report. EmailConfigSubDialog handles the addressing and
 * keeps the CC, BCC and reply addresses in members, since only buttons stand for them; each button
 * opens CEmailAddressesMiniDlg on a list and takes the result after OK. CEmailChannelReportMiniDlg
 * embeds that sub-dialog, adds the message and the attachment choice, and writes everything into
 * the report when its own OK succeeds. Until then changes to the addressing stay in the dialogs,
 * while the mail server panel stores its settings separately.
 */
#include "misc/stringHelpers.h"
#include "pellard/wizards/emailDestinationDialogs.h"

#include "options/globalOptions.h"
#include "pellard/common/smtpServerConfigMiniDlg.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/wizards/channelReportSettings.h"
#include "tools/textUtils.h"
#include "tools/words.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

using uiLib::internal::istring;

namespace {

using EmailDestinationS = EmailConfigSubDialog;
using EmailChannelReportMiniDlg = CEmailChannelReportMiniDlg;
using EmailAddressesMiniDlg = CEmailAddressesMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The size of 236 by 66 is that of the placeholder in the mail dialog below, so both have to
// change together. The subject box fills the width: 44 + 192 = 236.
const uiLib::RegisterDialog kSubTemplate{
    uiLib::DialogTemplate{EmailDestinationS::kTemplateId,
                          0,
                          236,
                          66,
                          "",
                          8,
                          "",
                          {
                              {"STATIC", EmailDestinationS::kIdFromLabel, "&From:", 0, 2, 40, 8, kChild},
                              {"EDIT", EmailDestinationS::kIdFrom, "", 44, 0, 140, 13, kTab | uiLib::WS_BORDER},
                              {"STATIC", EmailDestinationS::kIdToLabel, "&To:", 0, 19, 40, 8, kChild},
                              {"EDIT", EmailDestinationS::kIdTo, "", 44, 17, 140, 13, kTab | uiLib::WS_BORDER},
                              {"STATIC", EmailDestinationS::kIdSubjectLabel, "&Subject:", 0, 36, 40, 8, kChild},
                              {"EDIT", EmailDestinationS::kIdSubject, "", 44, 34, 192, 13, kTab | uiLib::WS_BORDER},
                              {"BUTTON", EmailDestinationS::kIdCc, "&CC", 188, 0, 48, 13, kTab},
                              {"BUTTON", EmailDestinationS::kIdBcc, "&BCC", 188, 17, 48, 13, kTab},
                              {"BUTTON", EmailDestinationS::kIdReplyTo, "&Reply To", 44, 51, 60, 13, kTab},
                              {"BUTTON", EmailDestinationS::kIdServer, "Ser&ver", 188, 51, 48, 13, kTab},
                          }}};

// The kIdDetails text only marks the place where the addressing sub-dialog is created. It ends at
// 7 + 66 = 73, just above the message label at 78, so a taller sub-dialog means moving everything
// below it.
const uiLib::RegisterDialog kMailTemplate{uiLib::DialogTemplate{
    EmailChannelReportMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    190,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", EmailChannelReportMiniDlg::kIdIcon, "", 7, 7, 16, 16, kChild | uiLib::SS_ICON},
        {"STATIC", EmailChannelReportMiniDlg::kIdDetails, "*** EMAIL DETAILS ***", 17, 7, 236, 66, kChild},
        {"STATIC", EmailChannelReportMiniDlg::kIdMessageLabel, "&Message:", 7, 78, 60, 8, kChild},
        {"EDIT", EmailChannelReportMiniDlg::kIdMessage, "", 7, 89, 246, 60,
         kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"BUTTON", EmailChannelReportMiniDlg::kIdAttachment, "Send the report as an &attachment", 7, 153, 160, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", EmailChannelReportMiniDlg::kIdHelp, "&Help", 7, 170, 40, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 170, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 170, 50, 14, kTab},
    }}};

// One layout serves CC, BCC and the reply address. The box takes several lines, so addresses can
// be entered one to a line.
const uiLib::RegisterDialog kAddressesTemplate{uiLib::DialogTemplate{
    EmailAddressesMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    160,
    100,
    "",
    8,
    "MS Shell Dlg",
    {
        {"EDIT", EmailAddressesMiniDlg::kIdAddresses, "", 7, 7, 146, 66, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"BUTTON", uiLib::kIdOk, "OK", 49, 80, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 103, 80, 50, 14, kTab},
    }}};

std::string emailDestinationTrimmed(const std::string& text) { return std::string(misc::trimmedRef(text)); }

// Multi-line boxes are plain text edits and are read directly; other controls go through
// getWindowText. setPlainText makes the same distinction, so the two belong together.
std::string plainText(const QWidget* control) {
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(control)) return edit->toPlainText().toStdString();
    return getWindowText(control, false);
}

void setPlainText(QWidget* control, const std::string& text) {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(control))
        edit->setPlainText(QString::fromStdString(text));
    else
        setWindowText(control, text);
}

}  // namespace

// ---- The addressing ------------------------------------------------------------------

bool EmailConfigSubDialog::onInitSubDialog() {
    for (int32_t id : {kIdFromLabel, kIdToLabel, kIdSubjectLabel})
        if (QWidget* w = getDlgItem(id)) w->setFont(*getBoldFont());
    // Pairs each button with its method, so a new button needs one more row here and a control in
    // the layout.
    const std::pair<int32_t, void (EmailConfigSubDialog::*)()> buttons[] = {
        {kIdCc, &EmailConfigSubDialog::editCcAddresses},
        {kIdBcc, &EmailConfigSubDialog::editBccAddresses},
        {kIdReplyTo, &EmailConfigSubDialog::editReplyToAddress},
        {kIdServer, &EmailConfigSubDialog::editSmtpServer}};
    for (const auto& [id, handler] : buttons)
        if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, b, [this, h = handler] { (this->*h)(); });
    return true;
}

void EmailConfigSubDialog::loadFromEmailConfig(const tools::EmailConfig& email) {
    setDlgItemText(kIdFrom, email.getFromAddress());
    // The addresses are joined with commas, which saveToEmailConfig accepts as separators along
    // with semicolons.
    setDlgItemText(kIdTo, tools::join(email.getToAddresses(), std::string_view(" , ")));
    setDlgItemText(kIdSubject, email.getSubject());
    // These three have no box on the panel. They are kept here for the buttons to edit and go back
    // into the settings on saving.
    cc_ = email.getCcAddresses();
    bcc_ = email.getBccAddresses();
    replyTo_ = email.getReplyToAddress();
}

bool EmailConfigSubDialog::saveToEmailConfig(tools::EmailConfig& email) {
    std::string from, to, subject;
    getDlgItemText(kIdFrom, from);
    getDlgItemText(kIdTo, to);
    getDlgItemText(kIdSubject, subject);
    std::vector<std::string> toList;
    tools::splitWords(toList, emailDestinationTrimmed(to), ",;");
    // One recipient of any kind is enough: an empty To box with a single BCC address passes. The
    // check comes before the first setter, so a refused save leaves the settings untouched.
    if (toList.empty() && cc_.empty() && bcc_.empty()) {
        uiLib::appMessageBox(istring(20564), uiLib::MB_OK);
        if (QWidget* w = getDlgItem(kIdTo)) w->setFocus();
        return false;
    }
    email.setFromAddress(emailDestinationTrimmed(from));
    email.setToAddresses(toList);
    email.setCcAddresses(cc_);
    email.setBccAddresses(bcc_);
    email.setReplyToAddress(replyTo_);
    email.setSubject(emailDestinationTrimmed(subject));
    return true;
}

// The panel works on its own copy of the list, and the caller's list is replaced only after OK.
// The result tells editReplyToAddress whether there is anything to take over.
bool EmailConfigSubDialog::editList(int32_t buttonId, std::vector<std::string>& list, MiniDialogSize& size) {
    CEmailAddressesMiniDlg dialog(list, host(), &size, kAddressesHelpContext);
    if (dialog.popupBelow(getDlgItem(buttonId), 4) != uiLib::IDOK) return false;
    list = dialog.addresses;
    return true;
}

void EmailConfigSubDialog::editCcAddresses() { editList(kIdCc, cc_, ccSize_); }
void EmailConfigSubDialog::editBccAddresses() { editList(kIdBcc, bcc_, bccSize_); }

void EmailConfigSubDialog::editReplyToAddress() {
    std::vector<std::string> list;
    // The shared panel edits a list, so the single address is wrapped in one; an empty address
    // gives an empty list, not one blank line.
    if (!replyTo_.empty()) list.push_back(replyTo_);
    if (!editList(kIdReplyTo, list, replyToSize_)) return;
    // Only the first entry counts: of two addresses entered the second is dropped, and an emptied
    // list clears the reply address.
    replyTo_ = list.empty() ? std::string() : list.front();
}

void EmailConfigSubDialog::editSmtpServer() {
    // The mail server panel stores its settings itself.
    CSmtpServerConfigMiniDlg dialog(options::GlobalOptions::instance(), host());
    // The outcome is not needed, as no member of this sub-dialog depends on it.
    dialog.popupBelow(getDlgItem(kIdServer), 3, 35, 0);
}

// ---- The report's e-mail ---------------------------------------------------------------

CEmailChannelReportMiniDlg::CEmailChannelReportMiniDlg(shared::ChannelReportConfig& report, QWidget* parent,
                                                       MiniDialogSize* size)
    : CMiniDialog(kTemplateId, parent), report_(report) {
    (void)size;
}

bool CEmailChannelReportMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    // The sub-dialog's controls must exist before the settings are loaded, because loading writes
    // straight into them.
    details_.create(this, kIdDetails, true);
    if (QWidget* label = GetDlgItem(kIdMessageLabel)) label->setFont(*getBoldFont());
    const reportSettings::Extras extras = reportSettings::read(report_);
    // A report without e-mail settings leaves the address boxes and the message as they were
    // created.
    if (extras.email) {
        details_.loadFromEmailConfig(*extras.email);
        setPlainText(GetDlgItem(kIdMessage), extras.email->getBody());
    }
    if (auto* attach = qobject_cast<QAbstractButton*>(GetDlgItem(kIdAttachment)))
        attach->setChecked(extras.emailAsAttachment);
    // Setting the check box from code does not go through onAttachmentClicked, so the message box
    // is brought into line here.
    updateControls();
    return true;
}

void CEmailChannelReportMiniDlg::updateControls() {
    auto* attach = qobject_cast<QAbstractButton*>(GetDlgItem(kIdAttachment));
    // The message can be edited only while the report goes out as an attachment. A missing check
    // box counts as off.
    const bool on = attach && attach->isChecked();
    for (int32_t id : {kIdMessageLabel, kIdMessage})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

// The box has already changed its state when this runs, so checked means just ticked. With "Hello"
// in the message, unticking stores it in stashed_ and empties the box, and ticking again brings
// "Hello" back.
void CEmailChannelReportMiniDlg::onAttachmentClicked() {
    auto* attach = qobject_cast<QAbstractButton*>(GetDlgItem(kIdAttachment));
    if (attach && attach->isChecked()) {
        setPlainText(GetDlgItem(kIdMessage), stashed_);
    } else {
        stashed_ = plainText(GetDlgItem(kIdMessage));
        setPlainText(GetDlgItem(kIdMessage), std::string());
    }
    updateControls();
}

bool CEmailChannelReportMiniDlg::OnCommand(int32_t id) {
    if (id == kIdAttachment) {
        onAttachmentClicked();
        return true;
    }
    return CMiniDialog::OnCommand(id);
}

void CEmailChannelReportMiniDlg::OnPostInitDialog() {
    // Runs once the dialog is set up, and puts the cursor behind the existing recipients without
    // selecting them, so typing adds to them.
    if (auto* to = qobject_cast<QLineEdit*>(details_.getDlgItem(EmailConfigSubDialog::kIdTo))) {
        to->setFocus();
        to->end(false);
    }
}

void CEmailChannelReportMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    tools::EmailConfig email;
    // The sub-dialog has already told the user what is missing, so the dialog just stays open and
    // the report is not touched.
    if (!details_.saveToEmailConfig(email)) return;
    const std::string body = emailDestinationTrimmed(plainText(GetDlgItem(kIdMessage)));
    // There is no separate choice of format: the text itself decides whether the body is marked as
    // HTML.
    email.setBody(body, tools::looksLikeHtml(body));
    // write replaces every key of the extras, so the current ones are read first and only the
    // e-mail parts changed. Starting from empty extras would wipe the report's FTP location, run
    // times and command.
    reportSettings::Extras extras = reportSettings::read(report_);
    extras.email = std::make_unique<tools::EmailConfig>(email);
    auto* attach = qobject_cast<QAbstractButton*>(GetDlgItem(kIdAttachment));
    extras.emailAsAttachment = attach && attach->isChecked();
    reportSettings::write(report_, extras);
    done(uiLib::IDOK);
}

// ---- A list of addresses ---------------------------------------------------------------

CEmailAddressesMiniDlg::CEmailAddressesMiniDlg(const std::vector<std::string>& list, QWidget* parent,
                                               MiniDialogSize* size, uint32_t helpContext)
    : CMiniDialog(kTemplateId, parent), addresses(list) {
    setHelpId(help_request::helpIdOfContext(helpContext));
    (void)size;
}

bool CEmailAddressesMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    std::string text;
    // Each address ends with a line break, the last one too, so the text closes with an empty
    // line.
    for (const std::string& address : addresses) text += address + "\r\n";
    setPlainText(GetDlgItem(kIdAddresses), text);
    return true;
}

void CEmailAddressesMiniDlg::OnPostInitDialog() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdAddresses))) {
        edit->setFocus();
        // The cursor lands on the empty last line, where another address can be typed at once.
        edit->moveCursor(QTextCursor::End);
    }
}

void CEmailAddressesMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Commas, semicolons and both line break characters separate addresses, so it does not matter
    // which line ending the box returns, and a pasted list works as well. The result is what
    // editList reads after OK.
    tools::splitWords(addresses, emailDestinationTrimmed(plainText(GetDlgItem(kIdAddresses))), ",;\r\n");
    done(uiLib::IDOK);
}
