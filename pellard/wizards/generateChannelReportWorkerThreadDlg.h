#pragma once
// CGenerateChannelReportWorkerThreadDlg: runs one channel report now, on
// the progress dialog's worker thread, over a private copy of the report:
// the generator writes the file, the report's destinations (FTP, e-mail)
// get it, and its post-processing command runs. Then generate() shows the
// file in a browser window of the program (ShowResults) or says that the
// report has been generated. Automatic runs do not come here.

#include "pellard/dialogs/workerThreadDlg.h"
#include "shared/channelReportConfig.h"

#include <functional>
#include <string>

class CProgress;

class CGenerateChannelReportWorkerThreadDlg : public CWorkerThreadDlg {
public:
    static constexpr int32_t kHelpContext = 0x2F0A4;
    static constexpr int kCancelWaitSeconds = 60;

    CGenerateChannelReportWorkerThreadDlg(const shared::ChannelReportConfig& report, QWidget* parent);
    ~CGenerateChannelReportWorkerThreadDlg() override;

    // The dialog's result when it is not IDOK (cancelled or failed), else 1.
    int generate();
    void run() override;
    const shared::ChannelReportConfig& report() const { return report_; }

    // Shows a written report (window name, "file:///" URL); false when no
    // window could be opened. Unset: the program's simple browser windows.
    using ResultViewer = std::function<bool(const std::string& title, const std::string& url)>;
    static void setResultViewer(ResultViewer viewer);

private:
    static void progressCallback(const ::CProgress& progress, void* dialog, bool& cancel);
    shared::ChannelReportConfig report_;
};
