#pragma once
// CSmtpServerConfigMiniDlg (dialog 651): the mail server the program sends
// e-mail through. Reads the settings from the options and stores them at
// once on OK; "Test" sends a test e-mail with the settings as typed,
// without storing them.

#include "options/globalOptions.h"
#include "pellard/dialogs/miniDialog.h"
#include "tools/emailSettings.h"

#include <memory>

class CSmtpServerConfigMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 651;
    static constexpr int32_t kServerLabel = 1773, kServer = 1770, kSsl = 1862, kTls = 1863, kUserLabel = 1774,
                             kUser = 1539, kPasswordLabel = 1775, kPassword = 1540, kLogin = 1861, kFrom = 1777,
                             kReplyTo = 1538, kTest = 1867;

    CSmtpServerConfigMiniDlg(options::GlobalOptions& options, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    // The controls as settings; none, after saying what is missing.
    std::unique_ptr<tools::SmtpServerConfig> readConfig();
    void onTest();

private:
    options::GlobalOptions& options_;
};
