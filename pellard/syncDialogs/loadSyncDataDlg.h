#pragma once
// CLoadSyncDataDlg (367): which sync data file to load (a file or an FTP
// location) and which groups of settings to leave out. OK suspends channel
// updates, checks the file's header, asks about a time stamp in the future
// or a file loaded before, and loads it in a progress dialog
// (CLoadSyncDataWorkerThreadDlg) whose worker runs the core's loader on
// the profile; channel updates resume when the dialog goes, whatever the
// outcome. A report of what happened may follow.

#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "pellard/syncDialogs/saveSyncDataDlg.h"
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"
#include "sync/loadSyncData.h"
#include "uiLib/messageBus.h"

#include <QTimer>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class QTreeWidget;

class CLoadSyncDataWorkerThreadDlg : public CWorkerThreadDlg, public syncdata::ProfileLoadSyncData {
public:
    struct Report {
        std::vector<std::string> created, deleted, disabled, warnings, errors, synchronized;
    };

    CLoadSyncDataWorkerThreadDlg(QWidget* parent, std::istream& in, const std::string& rules, bool dontDeleteChannels,
                                 const SyncDialogContext& context);
    void run() override;
    bool loaded() const { return loaded_; }
    const Report& report() const { return report_; }

    void executeSyncChannelAction(syncdata::SyncChannelAction& action, bool& stop, std::ostream& log) override;
    void createChannel(syncdata::CreateChannelAction& action, std::string& newPath, bool& stop,
                       std::ostream& log) override;
    void deleteChannel(syncdata::DeleteChannelAction& action, bool& stop, std::ostream& log) override;
    void onActionSkipped(const syncdata::Action& action) override;
    void onInfoMsg(const std::string& text) override;
    void onWarningMsg(const std::string& text) override;
    void onErrorMsg(const std::string& text) override;
    void executeSyncGlobalOptionsAction(syncdata::SyncGlobalOptionsAction& action, bool& stop,
                                        std::ostream& log) override;

    // Where the changes that touch the running program go (the load
    // dialog's window on the bus); 0: nowhere.
    void setChangeTarget(uiLib::WindowHandle target) { changeTarget_ = target; }

protected:
    // The files are in place now: the changes held back for the running
    // program go to the dialog.
    void onLoadSwitched(const std::vector<std::string>& placed) override;

private:
    // Sends one of the load dialog's registered messages with the channel
    // file's path; the answer's text (an error) comes back.
    std::string tellDialog(const char* message, const std::string& path);
    // A change for the running program, held until the load's files are in
    // place: read before, the files would still be the old ones.
    struct HeldChange {
        const char* message;
        std::string path;
    };
    std::vector<HeldChange> held_;

    uiLib::WindowHandle changeTarget_ = 0;
    std::istream& in_;
    std::string rules_;
    bool dontDeleteChannels_;
    const SyncDialogContext& context_;
    bool loaded_ = false;
    Report report_;
};

class CLoadSyncDataDlg : public CAppDialog, public uiLib::IMessageTarget {
public:
    static constexpr int32_t kTemplateId = 367;
    static constexpr int32_t kLoadFromLabel = 1619, kKind = 1529, kPlace = 1530, kGroupsLabel = 1620, kGroups = 1301,
                             kDontDelete = 1298, kShowReport = 1293, kCountdown = 1295, kHelp = 57670;
    static constexpr const char* kDisabledSection = "Disabled Sync Actions";

    // A group of settings a load may leave out: its name and rule lines.
    struct Group {
        std::string name, rules;
    };

    CLoadSyncDataDlg(int countdownSeconds, SyncDialogContext context, QWidget* parent);
    ~CLoadSyncDataDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;
    virtual void showReport(const CLoadSyncDataWorkerThreadDlg::Report& report);

    static void stopCountdown();
    // The groups of "sync.disable" (its sections, lines "1", "2", ... up to
    // the first missing one), then the built-in ones.
    static std::vector<Group> exclusionGroups(const std::string& syncDisablePath);
    static std::string buildReport(const CLoadSyncDataWorkerThreadDlg::Report& report, bool withDisabled);
    static std::string reportPath();

    QTreeWidget* groupsList() const;
    CLoadSyncDataFileOptionsSubDialog& fileOptions() { return file_; }

    // The worker's changes to the running program, on the GUI thread:
    // "Rivno_UpdateSyncedGlobalOptions", "Rivno_UpdateSyncedChannel",
    // "Rivno_CreateSyncChannel" and "Rivno_DeleteSyncChannel" (the channel
    // file's path as the payload; an error's text goes back in it).
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;
    uiLib::WindowHandle handle() const { return window_; }
    CLoadSyncDataFtpOptionsSubDialog& ftpOptions() { return ftp_; }

protected:
    void done(int result) override;

private:
    void showKind(int kind);
    void resumeChannelUpdates();
    // After the worker: what changed in the options reaches the program.
    void afterLoad();

    int showReport_ = 1;
    int dontDelete_ = 0;
    CLoadSyncDataFileOptionsSubDialog file_;
    CLoadSyncDataFtpOptionsSubDialog ftp_;
    uiLib::SubDialogSwitcher switcher_;
    syncDialogs::Countdown countdown_;
    std::vector<Group> groups_;
    SyncDialogContext context_;
    bool suspended_ = false;
    uiLib::WindowHandle window_ = 0;
    bool globalOptionsChanged_ = false;
};
