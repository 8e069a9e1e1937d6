#pragma once
// CSaveSyncDataDlg (366): where the sync data file goes and how much item
// history it carries. OK stores the choices as options and writes the file
// in a progress dialog (CSaveSyncDataWorkerThreadDlg) whose worker runs the
// core's sync data writer; an HTML report of what was written may follow.
// Opened from the menu (no countdown) and at exit with automatic saving on
// (a countdown that presses OK by itself unless the user touches anything).

#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "sync/saveSyncData.h"

#include <QTimer>

#include <memory>
#include <string>

class CSaveSyncDataWorkerThreadDlg : public CWorkerThreadDlg, public syncdata::SaveSyncData {
public:
    CSaveSyncDataWorkerThreadDlg(const tools::FileLocation& location, int64_t cutoffTime, bool includeLastFeeds,
                                 const SyncDialogContext& context, QWidget* parent);
    void run() override;
    bool isCancelled() const override;
    bool isCancelled() override { return static_cast<const CSaveSyncDataWorkerThreadDlg*>(this)->isCancelled(); }
    void onInfoMsg(const std::string& text) override;
    void onWarningMsg(const std::string& text) override;
    void onErrorMsg(const std::string& text) override;
    void onProgressMsg(const std::string& text, int position, int total) override;

private:
    const tools::FileLocation& location_;
    int64_t cutoffTime_;
    bool includeLastFeeds_;
    const SyncDialogContext& context_;
};

class CSaveSyncDataDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 366;
    static constexpr int32_t kSaveToLabel = 1619, kKind = 1529, kPlace = 1530, kHistory = 1361, kLastFeed = 1364,
                             kShowReport = 1293, kCountdown = 1295, kHelp = 57670;

    CSaveSyncDataDlg(int countdownSeconds, bool noReport, SyncDialogContext context, QWidget* parent);
    ~CSaveSyncDataDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;
    virtual void showReport(const syncdata::SaveSyncData& saver);
    virtual void onHelpButton();

    // Stops the running countdown of whichever save dialog runs one.
    static void stopCountdown();
    // The report page of a save (also for tests).
    static std::string buildReport(const syncdata::SaveSyncData& saver);
    // The path of the class's report file once one was written.
    static std::string reportPath();

    CSaveSyncDataFileOptionsSubDialog& fileOptions() { return file_; }
    CSaveSyncDataFtpOptionsSubDialog& ftpOptions() { return ftp_; }
    int remainingSeconds() const { return countdown_.remaining(); }

private:
    void showKind(int kind);

    int showReport_ = 0;
    std::string history_;
    int includeLastFeed_ = 0;
    CSaveSyncDataFileOptionsSubDialog file_;
    CSaveSyncDataFtpOptionsSubDialog ftp_;
    uiLib::SubDialogSwitcher switcher_;
    syncDialogs::Countdown countdown_;
    bool noReport_;
    SyncDialogContext context_;
};
