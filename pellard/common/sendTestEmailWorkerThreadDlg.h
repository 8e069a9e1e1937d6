#pragma once
// CSendTestEmailWorkerThreadDlg: sends one test e-mail on its worker
// thread with the SMTP settings as typed (not yet saved). A failure
// becomes the error report, which shows the settings with the password
// masked, the error and the session log; it is empty after a good send.

#include "pellard/dialogs/workerThreadDlg.h"
#include "tools/emailSettings.h"

#include <string>

class CSendTestEmailWorkerThreadDlg : public CWorkerThreadDlg {
public:
    CSendTestEmailWorkerThreadDlg(const tools::SmtpServerConfig& settings, const std::string& recipient,
                                  QWidget* parent);
    void run() override;
    const std::string& errorReport() const { return errorReport_; }
    // The address the test mail is sent from: the account's name when it
    // is an address, else the settings' From; empty when neither is one.
    static std::string senderOf(const tools::SmtpServerConfig& settings);
    // The report for a failure of the send: never the password or the
    // user name.
    static std::string buildErrorReport(const tools::SmtpServerConfig& settings, const std::string& error,
                                        const std::string& sessionLog);

private:
    const tools::SmtpServerConfig& settings_;
    std::string recipient_;
    std::string errorReport_;
};
