#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"

#include "net/internetConn.h"
#include "net/progress.h"
#include "uiLib/progress.h"

#include <memory>
#include <mutex>

namespace {

void onCancelCheck(const ::CProgress*, const void*, void* context, bool* cancel) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(context);
    if (cancel && cancelled && *cancelled && (*cancelled)()) *cancel = true;
}

}  // namespace

CDownloadUrlWorkerThreadDlg::CDownloadUrlWorkerThreadDlg(const std::string& introText, const std::string& caption,
                                                         const std::string& url, std::vector<char>& output,
                                                         QWidget* parent, int32_t helpId)
    : CWorkerThreadDlg(helpId, caption, introText, 60, parent), url_(url), output_(output) {}

CDownloadUrlWorkerThreadDlg::~CDownloadUrlWorkerThreadDlg() = default;

net::InternetConn& CDownloadUrlWorkerThreadDlg::internetConn() {
    static net::InternetConn* conn = new net::InternetConn;
    // The application opens it at its start and closes it at its end; a
    // download outside that time opens it again.
    conn->open(false);
    return *conn;
}

void CDownloadUrlWorkerThreadDlg::leaveErrorsToCaller() {
    setQuietErrors(true);
    disableCancelConfirmation();
}

void CDownloadUrlWorkerThreadDlg::download(const std::string& url, std::vector<char>& output,
                                           const std::function<bool()>& cancelled, std::string* contentType) {
    output.clear();
    std::string type;
    internetConn().downloadToBuffer(url, output, type, &onCancelCheck, const_cast<std::function<bool()>*>(&cancelled));
    if (contentType) *contentType = type;
}

void CDownloadUrlWorkerThreadDlg::run() {
    output_.clear();
    error_.clear();
    contentType_.clear();
    try {
        internetConn().downloadToBuffer(url_, output_, contentType_, &CDownloadUrlWorkerThreadDlg::onDownloadProgress,
                                        this);
    } catch (const std::exception& e) {
        // A cancel is the user's own doing: nothing to explain.
        if (!isCancelled()) error_ = e.what();
        throw;
    }
}

void CDownloadUrlWorkerThreadDlg::onDownloadProgress(const CProgress* progress, const void*, void* context,
                                                     bool* cancel) {
    auto* dialog = static_cast<CDownloadUrlWorkerThreadDlg*>(context);
    if (progress && !progress->message().empty()) dialog->logMessage(uiLib::CSimpleProgress(progress->message()));
    if (dialog->isCancelled() && cancel) *cancel = true;
}
