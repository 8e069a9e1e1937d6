#pragma once
// Where and how a channel report is e-mailed: EmailConfigSubDialog (649)
// edits the addressing of one message (sender, recipients, copies, blind
// copies, reply-to, subject; a button to the mail server settings);
// CEmailChannelReportMiniDlg (650) wraps it with the message text and the
// attachment choice and writes the result into a report on OK;
// CEmailAddressesMiniDlg (652) edits a list of addresses, one per line.

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "shared/channelReportConfig.h"
#include "tools/emailSettings.h"

#include <string>
#include <vector>

class EmailConfigSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 649;
    static constexpr int32_t kIdFromLabel = 1778, kIdFrom = 1777, kIdToLabel = 1771, kIdTo = 1761,
                             kIdSubjectLabel = 1772, kIdSubject = 1765, kIdCc = 1762, kIdBcc = 1763,
                             kIdReplyTo = 1764, kIdServer = 1766;
    static constexpr uint32_t kAddressesHelpContext = 0x2F0D0;

    EmailConfigSubDialog() = default;
    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;

    void loadFromEmailConfig(const tools::EmailConfig& email);
    // False (after the message) when the message has no recipient.
    bool saveToEmailConfig(tools::EmailConfig& email);

    void editCcAddresses();
    void editBccAddresses();
    void editReplyToAddress();
    void editSmtpServer();

    const std::vector<std::string>& ccAddresses() const { return cc_; }
    const std::vector<std::string>& bccAddresses() const { return bcc_; }
    const std::string& replyToAddress() const { return replyTo_; }

private:
    bool editList(int32_t buttonId, std::vector<std::string>& list, MiniDialogSize& size);
    MiniDialogSize ccSize_, bccSize_, replyToSize_;
    std::vector<std::string> cc_, bcc_;
    std::string replyTo_;
};

class CEmailChannelReportMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 650;
    static constexpr int32_t kIdIcon = 1770, kIdDetails = 1767, kIdMessageLabel = 1768, kIdMessage = 1113,
                             kIdAttachment = 1769, kIdHelp = 57670;

    CEmailChannelReportMiniDlg(shared::ChannelReportConfig& report, QWidget* parent, MiniDialogSize* size);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void OnPostInitDialog() override;
    virtual void updateControls();

    EmailConfigSubDialog& details() { return details_; }

private:
    void onAttachmentClicked();
    shared::ChannelReportConfig& report_;
    EmailConfigSubDialog details_;
    std::string stashed_;
};

class CEmailAddressesMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 652;
    static constexpr int32_t kIdAddresses = 1537;

    CEmailAddressesMiniDlg(const std::vector<std::string>& addresses, QWidget* parent, MiniDialogSize* size,
                           uint32_t helpContext);
    bool OnInitDialog() override;
    void OnPostInitDialog() override;
    void OnOK() override;

    std::vector<std::string> addresses;
};
