#pragma once
// CFtpFileLocationMiniDlg (dialog 408): the panel that edits an FTP
// destination (URL, account, password); a URL without a scheme gets
// "ftp://". CFtpDownloadWorkerThreadDlg: the progress dialog of one FTP
// download, run on its worker thread with the transfer's progress lines
// and Cancel. Uploads show their progress in the dialog of the work that
// sends them (a report's generation, a sync save).

#include "pellard/dialogs/miniDialog.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "tools/fileLocation.h"

#include <memory>
#include <string>
#include <vector>

class CProgress;
namespace net {
class InternetConn;
}

class CFtpFileLocationMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 408;
    static constexpr int32_t kIdUrlLabel = 1638, kIdUrl = 1415, kIdAccount = 1305, kIdPassword = 1306;

    // noun: what is sent, for the message of an empty URL.
    CFtpFileLocationMiniDlg(const tools::FtpFileLocation& location, const std::string& noun, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;

    tools::FtpFileLocation location;

private:
    std::string noun_;
};

// The transfers' progress lines reach the dialog; Cancel stops the
// transfer at its next progress report.
class CFtpTransferWorkerThreadDlg : public CWorkerThreadDlg {
public:
    CFtpTransferWorkerThreadDlg(net::InternetConn* connection, const tools::FtpFileLocation& location,
                                const std::string& caption, const std::string& introText, int cancelWaitSeconds,
                                QWidget* parent, int32_t helpContextId);
    ~CFtpTransferWorkerThreadDlg() override;
    static void ftpTransferProgressCallback(const ::CProgress* progress, const void* request, void* dialog,
                                            bool* abort);

protected:
    // The caller's connection, or one of the worker's own when none.
    net::InternetConn& connection();
    net::InternetConn* connection_;
    std::unique_ptr<net::InternetConn> own_;
    std::unique_ptr<tools::FileLocation> location_;
};

class CFtpDownloadWorkerThreadDlg : public CFtpTransferWorkerThreadDlg {
public:
    // The file's bytes are appended to data.
    CFtpDownloadWorkerThreadDlg(net::InternetConn* connection, const tools::FtpFileLocation& location,
                                std::vector<char>& data, const std::string& caption, const std::string& introText,
                                int cancelWaitSeconds, QWidget* parent, int32_t helpContextId);
    void run() override;

private:
    std::vector<char>& data_;
};
