/*
 * Fetches one URL on the worker thread through a static function that also serves callers without
 * a dialog, and hands the dialog's cancel state to the transfer through its progress callback.
 */
#include "pellard/channelWindow/feedDownloadWorkerThreadDlg.h"

#include "net/internetConn.h"

#include <functional>

namespace {

struct CancelContext {
    const std::function<bool()>* cancelled;
};

void onProgress(const ::CProgress*, const void*, void* context, bool* cancel) {
    const auto* c = static_cast<CancelContext*>(context);
    if (cancel && c && c->cancelled && *c->cancelled) *cancel = (*c->cancelled)();
}

}  // namespace

CFeedDownloadWorkerThreadDlg::CFeedDownloadWorkerThreadDlg(const std::string& caption, const std::string& text,
                                                         const std::string& url, std::vector<char>& buffer,
                                                         QWidget* parent)
    : CWorkerThreadDlg(-1, caption, text, 10, parent), url_(url), buffer_(buffer) {
    // The caller shows what went wrong, with its own words first.
    setQuietErrors(true);
    disableCancelConfirmation();
}

void CFeedDownloadWorkerThreadDlg::download(const std::string& url, std::vector<char>& buffer,
                                           const std::function<bool()>& cancelled) {
    net::InternetConn conn;
    conn.open(false);
    // The context and the function it points to are borrowed for the call below only, so nothing
    // may use them after it returns.
    CancelContext context{&cancelled};
    conn.downloadToBuffer(url, buffer, &onProgress, &context);
}

void CFeedDownloadWorkerThreadDlg::run() {
    try {
        download(url_, buffer_, [this] { return isCancelled(); });
    } catch (const std::exception& e) {
        // A failure that follows a cancel leaves the text empty, so the caller can tell it from a
        // real error; the rethrow still passes both on.
        error_ = isCancelled() ? std::string() : e.what();
        throw;
    }
}
