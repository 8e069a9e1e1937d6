/*
 * Runs one export through the service, with a log entry of its input when that log group is on.
 * run prepares the progress display for script services and then calls exportStep, which can also
 * be called directly, without the monitor. A cancel request is passed to the service.
 */
#include "pellard/syncDialogs/eSyncExportWorkerThreadDlg.h"

#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "tools/fileSystem.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <sstream>

namespace {
MessageGroup esyncExportGroup("ESyncExport", "the e-sync export: the store and the options");
}

// The service, options and store are held by reference and the folder by pointer, so the caller
// must keep them alive until the export has ended.
CESyncExportWorkerThreadDlg::CESyncExportWorkerThreadDlg(esync::ESyncService& service,
                                                         const ESyncExportOptions& options,
                                                         const esync::ChannelStore& store,
                                                         const tools::ChannelFolderNode* startFolder, QWidget* parent)
    : CWorkerThreadDlg(192677, syncDialogs::format1(20524, service.getConfig().name),
                       syncDialogs::format1(20525, service.getConfig().name), 60, parent),
      service_(service),
      options_(options),
      store_(store),
      startFolder_(startFolder) {}

void CESyncExportWorkerThreadDlg::run() {
    if (auto* script = dynamic_cast<esync::ESyncScriptService*>(&service_)) {
        // The old progress file is deleted before the monitor starts, or lines of an earlier run
        // could show up as current.
        const tools::FilePath progress = script->getProgressFile();
        if (!progress.str().empty()) {
            tools::deleteFile(progress, false);
            startProgressLogMonitor(progress.str());
        }
    }
    exportStep();
}

void CESyncExportWorkerThreadDlg::onCancelRequested() { service_.cancelExport(); }

void CESyncExportWorkerThreadDlg::exportStep() {
    // Dumping walks the store, so the text is built just when the group is on.
    if (esyncExportGroup.enabled()) {
        std::ostringstream dump;
        store_.dump(dump, "  ");
        XLOG(esyncExportGroup) << "Exporting ChannelStore:\n"
                               << dump.str() << "UI settings:\n"
                               << options_.logLines() << std::flush;
    }
    service_.exportChannels(store_, startFolder_);
}
