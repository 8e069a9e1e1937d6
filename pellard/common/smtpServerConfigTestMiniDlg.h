#pragma once
// CSmtpServerConfigTestMiniDlg (dialog 667): asks for the address to send
// the test e-mail to (the last one typed is offered again for the run of
// the program), sends it, and says how it went: a message when it was
// sent, the error report in an HTML panel when not.

#include "pellard/dialogs/miniDialog.h"
#include "tools/emailSettings.h"

#include <functional>
#include <string>

class CSmtpServerConfigTestMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 667;
    static constexpr int32_t kLabel = 1861, kAddress = 1537;

    // testButton: where the error panel is anchored.
    CSmtpServerConfigTestMiniDlg(QWidget* parent, const tools::SmtpServerConfig& settings, QWidget* testButton);

    bool OnInitDialog() override;
    void OnOK() override;
    static std::string& lastAddress();

private:
    const tools::SmtpServerConfig& settings_;
    QWidget* testButton_;
};
