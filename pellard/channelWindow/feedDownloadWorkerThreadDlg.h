#pragma once
// CFeedDownloadWorkerThreadDlg: downloads one URL into a byte buffer on a
// worker thread while the progress dialog shows and lets the user cancel
// (feed preview and the checks of possible feeds). IDOK when the data came;
// otherwise errorText() says why (empty after a cancel).

#include "pellard/dialogs/workerThreadDlg.h"

#include <string>
#include <vector>

class CFeedDownloadWorkerThreadDlg : public CWorkerThreadDlg {
public:
    CFeedDownloadWorkerThreadDlg(const std::string& caption, const std::string& text, const std::string& url,
                                std::vector<char>& buffer, QWidget* parent);

    void run() override;
    const std::string& errorText() const { return error_; }

    // The same download without a dialog (a worker thread's own); throws
    // the transfer's error, or 11508 when cancelled says so.
    static void download(const std::string& url, std::vector<char>& buffer, const std::function<bool()>& cancelled);

private:
    std::string url_;
    std::vector<char>& buffer_;
    std::string error_;
};
