/*
 * Drives one report from generation to showing it, with report_ as the state shared between the
 * two stages. generate() opens the modal dialog, whose worker calls run(); run() generates into
 * report_, hands it to the delivery function and then starts the post-processing command. Once
 * DoModal() has returned IDOK, generate() reads the output path from that same report_ and shows
 * the result.
 */
#include "pellard/wizards/generateChannelReportWorkerThreadDlg.h"

#include "channels/channelReports.h"
#include "misc/runtimeError.h"
#include "net/progress.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/wizards/channelReportSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QApplication>

using uiLib::internal::istring;

namespace {

// Being a function-local static, the viewer is built on first use, so it can be set before
// anything else here has run.
CGenerateChannelReportWorkerThreadDlg::ResultViewer& resultViewer() {
    static CGenerateChannelReportWorkerThreadDlg::ResultViewer viewer;
    return viewer;
}

// The results open in the main window's browser windows, with the address
// bar; a dialog run from a floating or parentless window still finds the
// one main window among the top-level ones.
bool showInBrowserWindow(QWidget* parent, const std::string& title, const std::string& url) {
    IMainWindow* main = mainWindowOf(parent);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!main) main = dynamic_cast<IMainWindow*>(top);
    ISimpleBrowserWindow* window = main ? main->mainProgram().openSimpleBrowser(title, true) : nullptr;
    if (!window) return false;
    window->activate();
    window->navigate(url);
    return true;
}

}  // namespace

void CGenerateChannelReportWorkerThreadDlg::setResultViewer(ResultViewer viewer) {
    resultViewer() = std::move(viewer);
}

CGenerateChannelReportWorkerThreadDlg::CGenerateChannelReportWorkerThreadDlg(const shared::ChannelReportConfig& report,
                                                                             QWidget* parent)
    : CWorkerThreadDlg(kHelpContext, istring(20195), istring(20196).format(report.formatName(1, true, -1)),
                       kCancelWaitSeconds, parent),
      report_(report) {}

CGenerateChannelReportWorkerThreadDlg::~CGenerateChannelReportWorkerThreadDlg() = default;

// The generator knows the dialog only as the untyped pointer that run() passes along with this
// function. The flag is set on a cancel but never cleared here.
void CGenerateChannelReportWorkerThreadDlg::progressCallback(const ::CProgress& progress, void* dialog, bool& cancel) {
    auto* self = static_cast<CGenerateChannelReportWorkerThreadDlg*>(dialog);
    if (!progress.message().empty()) self->logProgress(progress.message());
    if (self->isCancelled()) cancel = true;
}

void CGenerateChannelReportWorkerThreadDlg::run() {
    IAppBridgeHost* app = appBridgeHost();
    platform::Event* shutdown = app ? app->shutdownEvent() : nullptr;
    channels::generateChannelReport(&progressCallback, this, report_, shutdown);
    // A cancelled run ends here, so the report is neither delivered nor handed to the command.
    if (isCancelled()) return;
    const reportSettings::Extras extras = reportSettings::read(report_);
    if (extras.ftp) logProgress(istring(13818).format(report_.formatName(1, true, -1), extras.ftp->toString()));
    // The function is copied out of the context first, and an empty one means there is nothing to
    // deliver with.
    if (const auto deliver = channels::getChannelReportContext().deliver) deliver(report_);
    if (extras.runCommand && !extras.command.getCommand().empty()) {
        logProgress(istring(13824).format(extras.command.getCommand()));
        std::string output;
        try {
            reportSettings::runPostProcessingCommand(report_, output);
        } catch (const std::exception& e) {
            // Rethrown with the command's text in front of the reason, so that the message tells
            // which command failed.
            throw RuntimeError(istring(25971).format(extras.command.getCommand(), std::string(e.what())));
        }
        if (!output.empty()) addLogLine(output);
    }
}

int CGenerateChannelReportWorkerThreadDlg::generate() {
    const int result = DoModal();
    if (result != uiLib::IDOK) return result;
    if (report_.getShowResults()) {
        const std::string title = istring(21019).format(report_.formatName(0, false, -1));
        const std::string path = report_.getLastOutputPath().str();
        const std::string url = (!path.empty() && path[0] == '/' ? "file://" : "file:///") + path;
        const auto& viewer = resultViewer();
        // A viewer that has been set replaces the browser window entirely. If showing fails there
        // is just a beep, and the result is still 1.
        if (!(viewer ? viewer(title, url) : showInBrowserWindow(parentWidget(), title, url))) frameSettings::beep();
    } else {
        uiLib::appMessageBox(istring(20197), uiLib::MB_OK);
    }
    return 1;
}
