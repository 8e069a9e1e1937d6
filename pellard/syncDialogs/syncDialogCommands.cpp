/*
 * Collects what the sync dialogs need from the running program into a SyncDialogContext and opens
 * the dialogs modally with it. The feed engine supplies the data parts; the frame adds its options
 * and callbacks. Those callbacks hold the frame by reference, so it must outlive each context
 * built from it.
 */
#include "pellard/syncDialogs/syncDialogCommands.h"

#include "archive2/archiveDbCache.h"
#include "feedEngine/feedEngine.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/syncDialogs/eSyncExportDlg.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "tools/externalCommand.h"
#include "users/userProfile.h"

SyncDialogContext syncDialogContextFromEngine(channels::ChannelManager* manager) {
    SyncDialogContext context;
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    context.profile = engine.getUserProfile();
    // The header carries the version string, which a load compares with
    // its own (as the automatic save writes it).
    context.versionString = engine.getProductVersion();
    context.channelManager = manager ? manager : engine.getChannelManager();
    // Without a profile there is no archive path to look up, so the archive stays null, which the
    // context allows.
    if (context.profile) context.archive = archive2::getArchiveDb(context.profile->getArchiveDbPath());
    return context;
}

void saveSyncDataAtExit(IMainWindow& frame, int32_t timeout, const SyncDialogContext* given) {
    // Works on a copy, so filling the gaps below leaves the caller's context unchanged. Only
    // options and activityLog are filled in; with the engine's context, showPage, openUrl and
    // runCommand stay unset.
    SyncDialogContext context = given ? *given : syncDialogContextFromEngine(nullptr);
    if (!context.options) context.options = &frame.globalOptions();
    if (!context.activityLog)
        context.activityLog = [&frame](int64_t time, const std::string& text) { frame.addActivityLogMsg(time, text); };
    // The cast gives null when the frame is not also a QWidget, and the dialog then gets a null
    // parent.
    CSaveSyncDataDlg(timeout, true, std::move(context), dynamic_cast<QWidget*>(&frame)).DoModal();
}

SyncDialogContext syncDialogContextForFrame(IMainWindow& frame) {
    SyncDialogContext context = syncDialogContextFromEngine(nullptr);
    context.options = &frame.globalOptions();
    context.showPage = [&frame](int32_t title, const std::string& url) { return frame.openPageWindow(title, url); };
    context.activityLog = [&frame](int64_t time, const std::string& text) { frame.addActivityLogMsg(time, text); };
    // Inside the lambda, openUrl is the free function, not the context's member being set.
    context.openUrl = [&frame](const std::string& url) { openUrl(frame.mainProgram(), url); };
    context.runCommand = [&frame](const tools::ExternalCommand& command) {
        runSyncExternalCommand(frame.mainProgram(), command, command.getCommand());
    };
    return context;
}

void runESyncImport(IMainWindow& frame) {
    CESyncImportDlg1 page(syncDialogContextForFrame(frame), nullptr);
    page.DoModal();
}

void runESyncExport(IMainWindow& frame) { CESyncExportDlg(syncDialogContextForFrame(frame), nullptr).DoModal(); }
