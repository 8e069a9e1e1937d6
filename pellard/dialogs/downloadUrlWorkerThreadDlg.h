#pragma once
// CDownloadUrlWorkerThreadDlg: one URL downloaded into the caller's buffer
// on the progress dialog's worker thread, the client's progress lines in
// its log. IDOK only for a whole answer 200; anything else (an error
// status, a failed transfer, Cancel) is no download, and errorText() says
// why (empty after a cancel). Cancel stops the transfer at the client's
// next progress report.

#include "pellard/dialogs/workerThreadDlg.h"

#include <functional>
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
    // The program's process-wide connection (open when returned), which
    // the downloads started from the interface share.
    static net::InternetConn& internetConn();

    // For callers that show what went wrong in their own words: no error
    // box of the dialog's own and no question before a cancel.
    void leaveErrorsToCaller();
    const std::string& errorText() const { return error_; }
    // What the answer was served as (its charset counts for a feed's
    // letters); empty when it named nothing.
    const std::string& contentType() const { return contentType_; }

    // The same download without a dialog, for a worker thread of the
    // caller's own (windows are made on the GUI thread only); throws the
    // transfer's error. cancelled is asked at each progress report;
    // contentType, when given, gets what the answer was served as.
    static void download(const std::string& url, std::vector<char>& output, const std::function<bool()>& cancelled,
                         std::string* contentType = nullptr);

private:
    std::string url_;
    std::vector<char>& output_;
    std::string error_;
    std::string contentType_;
};
