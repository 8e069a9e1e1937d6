#pragma once
// CDownloadUrlWorkerThreadDlg: one URL downloaded into the caller's buffer
// on the progress dialog's worker thread, the client's progress lines in
// its log. IDOK only for a whole answer 200; anything else (an error
// status, a failed transfer, Cancel) is no download. Cancel stops the
// transfer at the client's next progress report.

#include "pellard/dialogs/workerThreadDlg.h"

#include <string>
#include <vector>

class CProgress;

namespace net {
class InternetConn;
}

class CDownloadUrlWorkerThreadDlg : public CWorkerThreadDlg {
public:
    CDownloadUrlWorkerThreadDlg(const std::string& introText, const std::string& caption, const std::string& url,
                                std::vector<char>& output, QWidget* parent, int32_t helpId = -1);
    ~CDownloadUrlWorkerThreadDlg() override;

    void run() override;
    static void onDownloadProgress(const CProgress* progress, const void* request, void* context, bool* cancel);
    // The program's connection for these downloads, opened on first use.
    static net::InternetConn& internetConn();

private:
    std::string url_;
    std::vector<char>& output_;
};
