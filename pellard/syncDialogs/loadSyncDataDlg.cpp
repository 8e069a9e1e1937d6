/*
 * Lets the user pick a sync file, local or on an FTP server, and loads it into the profile. OnOK
 * reads the file's header, asks about odd timestamps and runs the worker dialog. The worker
 * overrides the loader's steps to log each one, fill a report and hold back a message per change.
 * Once the loader has switched the new data in, these messages go over the message bus to the load
 * dialog, whose onMessage updates the running channels. Channel updates stay suspended from OK
 * until the dialog closes, and afterLoad() then refreshes the rest of the program.
 */
#include "pellard/syncDialogs/loadSyncDataDlg.h"

#include "archive2/archiveDb.h"
#include "channels/appPluginManager.h"
#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "esync/esyncManager.h"
#include "feedEngine/feedEngine.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "options/globalOptions.h"
#include "pellard/common/ftpFileLocationMiniDlg.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/shell/workpads.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/controlHelpers.h"
#include "search/searchManager.h"
#include "sync/istring.h"
#include "sync/syncData.h"
#include "tools/dateTime.h"
#include "tools/fileTests.h"
#include "tools/sgml.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <QUrl>

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using LoadSyncDataDlg = CLoadSyncDataDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    LoadSyncDataDlg::kTemplateId,
    uiLib::DS_SETFONT,
    226,
    214,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", LoadSyncDataDlg::kLoadFromLabel, "&Load from:", 8, 9, 50, 8, kChild},
        {"COMBOBOX", LoadSyncDataDlg::kKind, "", 60, 7, 90, 60, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", LoadSyncDataDlg::kPlace, "", 8, 26, 210, 42, kChild},
        {"STATIC", LoadSyncDataDlg::kGroupsLabel, "&Don't synchronize these settings:", 8, 74, 210, 8, kChild},
        {"SysListView32", LoadSyncDataDlg::kGroups, "", 8, 85, 210, 78, kTab | uiLib::WS_BORDER},
        {"BUTTON", LoadSyncDataDlg::kDontDelete, "Don't delete any &channels", 8, 166, 150, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", LoadSyncDataDlg::kShowReport, "Show &report", 8, 179, 100, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", LoadSyncDataDlg::kCountdown, "*** AUTO-START ***", 110, 179, 108, 10, kChild},
        {"BUTTON", LoadSyncDataDlg::kHelp, "&Help", 8, 194, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 114, 194, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 168, 194, 50, 14, kTab},
    }}};

using syncDialogs::format1;
using syncDialogs::text;

std::string loadSyncDataQuoted(const std::string& name) { return "\"" + name + "\""; }

// A text of the form "... %1: %2" with the name and the reason.
std::string loadSyncDataWithReason(int32_t id, const std::string& name, const std::string& reason) {
    std::string message = format1(id, name);
    // A text without "%2" is returned without the reason.
    if (size_t at = message.find("%2"); at != std::string::npos) message.replace(at, 2, reason);
    return message;
}

// The countdown now running, shared by the whole program. The static stopCountdown() reaches it
// through this pointer and so needs no dialog.
syncDialogs::Countdown* loadSyncDataCounting = nullptr;

// What the worker hands the load dialog: the channel file, and where the
// dialog leaves an error's text.
struct SyncChangePayload : uiLib::MessagePayload {
    std::string path;
    // Shared because the payload itself is moved into the bus: the worker keeps its own share and
    // can still read the text after the send.
    std::shared_ptr<std::string> error;
};

// Null when no loaded channel uses the file. Paths are compared as plain text, so both sides must
// spell them alike. The list lock is released on return, before the caller uses the channel.
channels::Channel* channelOfFile(channels::ChannelManager& manager, const std::string& path) {
    CThreadSafetyExSharedLock lock(&manager.getChannelsLock());
    for (channels::Channel* channel : manager.getChannels())
        if (channel->getChannelFilename().str() == path) return channel;
    return nullptr;
}

QTemporaryFile& loadSyncDataReportFile() {
    // Made at the first use and kept for the rest of the session, so the page can still be read
    // after the dialog has closed. Later reports use the same file object.
    static QTemporaryFile* file = [] {
        auto* f = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/rivno-load-sync-XXXXXX.html"));
        f->setAutoRemove(true);
        return f;
    }();
    return *file;
}

// A group of settings the user can keep out of a load: the id of its shown name, and its
// directives, one to a line, in the form the worker's rule parser reads.
struct BuiltInGroup {
    int32_t name;
    const char* rules;
};
// Adjacent literals are joined by the compiler, so each directive but a group's last needs its own
// "\n"; without it two rules would run together on one line. The names inside are patterns: "\\d+"
// reaches the parser as \d+, which lets one rule cover numbered sections such as Channel Filter 1
// and Channel Filter 12.
const BuiltInGroup kBuiltInGroups[] = {
    {20872, "DisableCopyConfigFileKeyAction: [Global Options]:BlackoutTimes"},
    {20873,
     "DisableCopyConfigFileKeyAction: [Global Options]:EnableConnectionCheck\n"
     "DisableCopyConfigFileKeyAction: [Global Options]:ConnectionCheckModeFlags"},
    {20874,
     "DisableCopyConfigFileKeyAction: [Auto-download]:AutoDownloadWindowType\n"
     "DisableCopyConfigFileKeyAction: [Auto-download]:AutoDownloadTimeIntervals"},
    {20875,
     "DisableCopyConfigFileKeyAction: [Settings]:EnableOfflineFeedItems\n"
     "DisableCopyConfigFileKeyAction: [Settings]:OfflineFeedItemDownloadFlags\n"
     "DisableCopyConfigFileKeyAction: [Settings]:KeepOfflineFeedItemsInterval"},
    {20876,
     "DisableCopyConfigFileKeyAction: [Archiving]:EnableOfflineFeedItemImages\n"
     "DisableCopyConfigFileKeyAction: [Archiving]:KeepOfflineFeedItemImagesInterval\n"
     "DisableCopyConfigFileKeyAction: [Archiving]:RestrictOfflineFeedItemImageDownloadsByDomain\n"
     "DisableCopyConfigFileKeyAction: [Archiving]:AllowedOfflineFeedItemImageDomains-\\d+"},
    {20877,
     "DisableCopyConfigFileKeyAction: [Global Options]:ChannelUpdatePreDelay_SystemStartup\n"
     "DisableCopyConfigFileKeyAction: [Global Options]:ChannelUpdatePreDelay_SystemResume"},
    {20878,
     "DisableCopyConfigFileKeyAction: [Search]:SearchIndexUpdatesWindowType\n"
     "DisableCopyConfigFileKeyAction: [Search]:SearchIndexUpdatesWindowTimeIntervals"},
    {20879,
     "DisableDeleteConfigFileKeyAction: [Channel Favorites]:.*\n"
     "DisableCopyConfigFileKeyAction: [Channel Favorites]:.*\n"
     "DisableCopyConfigFileSectionAction: [Channel Favorite Hotkeys]"},
    {20880,
     "DisableDeleteConfigFileSectionAction: [Channel Filter \\d+]\n"
     "DisableCopyConfigFileKeyAction: [Channel Filter \\d+]:.*\n"
     "DisableCopyConfigFileSectionAction: [Channel Filter Hotkeys]"},
    {20881,
     "DisableDeleteConfigFileSectionAction: [Channel Report Config \\d+]\n"
     "DisableCopyConfigFileKeyAction: [Channel Report Config \\d+]:.*\n"
     "DisableCopyConfigFileSectionAction: [Channel Report Hotkeys]"},
};

}  // namespace

// ---- Worker --------------------------------------------------------------------------------

CLoadSyncDataWorkerThreadDlg::CLoadSyncDataWorkerThreadDlg(QWidget* parent, std::istream& in, const std::string& rules,
                                                           bool dontDeleteChannels, const SyncDialogContext& context)
    : CWorkerThreadDlg(192674, text(20223), text(20224), 60, parent),
      syncdata::ProfileLoadSyncData(context.versionString),
      in_(in),
      rules_(rules),
      dontDeleteChannels_(dontDeleteChannels),
      context_(context) {}

void CLoadSyncDataWorkerThreadDlg::run() {
    loaded_ = false;
    report_ = Report();
    held_.clear();
    try {
        // Updates stay suspended until the load dialog goes; the dialog
        // asked already, the worker makes sure the suspension holds.
        if (context_.channelManager) {
            // Handed on as the number of attempts, 60 unless the debug setting says otherwise.
            const int attempts = uiLib::getDebugInt("LoadSyncDataSuspendChannelManagerTimeout", 60);
            // Giving up because the user cancelled is no error, so the exception is for updates
            // that would not stop.
            if (!suspendChannelUpdates(attempts) && !isCancelled())
                throw std::runtime_error(std::string(syncdata::internal::istring(13047)));
        }
        if (!isCancelled()) {
            setIgnoreVersionMismatch(uiLib::getDebugBool("IgnoreSyncVersionMismatch", false));
            std::istringstream rules(rules_);
            std::ostringstream complaints;
            // Rules that can't be parsed stop the load before it touches anything: going on would
            // overwrite settings the user asked to keep. loaded_ stays false.
            if (parseDisableDirectives(rules, complaints) > 0) {
                onErrorMsg(complaints.str());
                onErrorMsg(text(20227));
            } else {
                std::ostringstream log;
                if (!context_.profile) throw std::runtime_error(text(20257));
                syncdata::ProfileLoadSyncData::run(in_, *context_.profile, context_.archive, false, log);
                // Set only when the loader came back without an exception or a cancel. OnOK relies
                // on it to decide whether the file's timestamp counts as loaded.
                if (!isCancelled()) loaded_ = true;
            }
        }
    } catch (const std::exception& e) {
        // Noted for the report, then thrown on, so that the code running the worker learns of the
        // failure as well.
        report_.errors.push_back(e.what());
        if (isCancelled()) report_.warnings.push_back(text(20228));
        throw;
    }
    if (isCancelled()) report_.warnings.push_back(text(20228));
}

void CLoadSyncDataWorkerThreadDlg::executeSyncChannelAction(syncdata::SyncChannelAction& action, bool& stop,
                                                            std::ostream& log) {
    // Each channel step looks for a cancel first; setting stop asks the loader to go no further.
    if (isCancelled()) {
        stop = true;
        return;
    }
    const std::string name = channels::getDisplayNameFromStore(action.destination(), true);
    addLogLine(format1(20232, name));
    // The loader can also report an error without throwing. Comparing the count before and after
    // catches that case: with one more error, the channel is neither listed as synchronized nor
    // announced to the dialog.
    const size_t errorCount = errors().size();
    try {
        syncdata::ProfileLoadSyncData::executeSyncChannelAction(action, stop, log);
    } catch (const std::exception& e) {
        // The load still stops here: what it staged so far is dropped whole
        // rather than switched in without this channel.
        throw syncdata::Exception(loadSyncDataWithReason(20250, name, e.what()));
    }
    if (errorCount != errors().size()) return;
    report_.synchronized.push_back(action.url());
    // Only a store that comes from a file has a path by which the dialog can find the running
    // channel; for other stores no message is held.
    if (auto* file = dynamic_cast<config::IniFileStore*>(&action.destination()))
        held_.push_back({"Rivno_UpdateSyncedChannel", file->getFilePath().str()});
}

void CLoadSyncDataWorkerThreadDlg::executeSyncGlobalOptionsAction(syncdata::SyncGlobalOptionsAction& action, bool& stop,
                                                                  std::ostream& log) {
    // The loader reads the options and the workpads that follow them in one
    // call, so both lines come before it.
    addLogLine(text(20230));
    addLogLine(text(20231));
    syncdata::ProfileLoadSyncData::executeSyncGlobalOptionsAction(action, stop, log);
    // Goes without a path, as it concerns the options as a whole. The dialog just remembers it,
    // and the reload waits for afterLoad().
    held_.push_back({"Rivno_UpdateSyncedGlobalOptions", std::string()});
}

std::string CLoadSyncDataWorkerThreadDlg::tellDialog(const char* message, const std::string& path) {
    // With no dialog to tell, nothing is sent, and the empty result reads as success.
    if (!changeTarget_) return {};
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    auto change = std::make_unique<SyncChangePayload>();
    change->path = path;
    change->error = std::make_shared<std::string>();
    std::shared_ptr<std::string> error = change->error;
    // The send waits until the dialog has made the change.
    bus.send(changeTarget_, bus.registerMessage(message), 0, std::move(change), nullptr, uiLib::kWaitForever);
    return *error;
}

void CLoadSyncDataWorkerThreadDlg::createChannel(syncdata::CreateChannelAction& action, std::string& newPath,
                                                 bool& stop, std::ostream& log) {
    if (isCancelled()) {
        stop = true;
        return;
    }
    try {
        syncdata::ProfileLoadSyncData::createChannel(action, newPath, stop, log);
    } catch (const std::exception& e) {
        throw syncdata::Exception(format1(20252, e.what()));
    }
    // An empty path means the loader made no channel, so there is nothing to report or to
    // announce.
    if (newPath.empty()) return;
    addLogLine(format1(20233, channels::getDisplayNameFromStore(action.remoteStore(), true)));
    report_.created.push_back(action.url());
    held_.push_back({"Rivno_CreateSyncChannel", newPath});
}

void CLoadSyncDataWorkerThreadDlg::deleteChannel(syncdata::DeleteChannelAction& action, bool& stop, std::ostream& log) {
    if (isCancelled()) {
        stop = true;
        return;
    }
    const std::string name = tools::FilePath(action.localFile()).fileName();
    // The user's tick decides: without it no channel goes.
    if (dontDeleteChannels_) {
        // Passed on as a warning so that the channel left in place shows up in the report too.
        // Returning before the loader's own step is what keeps its file.
        onWarningMsg(format1(20236, loadSyncDataQuoted(name)));
        return;
    }
    addLogLine(format1(20234, loadSyncDataQuoted(name)));
    report_.deleted.push_back(name);
    syncdata::ProfileLoadSyncData::deleteChannel(action, stop, log);
    held_.push_back({"Rivno_DeleteSyncChannel", action.localFile()});
}

// Up to here the running program knows nothing of the load. The held changes go out in the order
// in which they were made, one at a time, each waiting for the dialog's answer.
void CLoadSyncDataWorkerThreadDlg::onLoadSwitched(const std::vector<std::string>&) {
    std::vector<HeldChange> changes;
    // Swapping empties held_ before the first send, so a second call would not send the same
    // changes again.
    changes.swap(held_);
    for (const HeldChange& change : changes) {
        const std::string error = tellDialog(change.message, change.path);
        // The names are compared by content, hence the std::string. Only a failed deletion becomes
        // a warning.
        if (error.empty() || std::string(change.message) != "Rivno_DeleteSyncChannel") continue;
        onWarningMsg(loadSyncDataWithReason(20253, loadSyncDataQuoted(tools::FilePath(change.path).fileName()), error));
    }
}

void CLoadSyncDataWorkerThreadDlg::onActionSkipped(const syncdata::Action& action) {
    report_.disabled.push_back(action.dumpText());
}

void CLoadSyncDataWorkerThreadDlg::onInfoMsg(const std::string& message) {
    syncdata::ProfileLoadSyncData::onInfoMsg(message);
    if (!isCancelled()) addLogLine(message);
}

void CLoadSyncDataWorkerThreadDlg::onWarningMsg(const std::string& message) {
    syncdata::ProfileLoadSyncData::onWarningMsg(message);
    // After a cancel the window gets no more lines, but the warning still goes into the report.
    if (!isCancelled()) addLogLine(format1(20237, message));
    report_.warnings.push_back(message);
}

void CLoadSyncDataWorkerThreadDlg::onErrorMsg(const std::string& message) {
    syncdata::ProfileLoadSyncData::onErrorMsg(message);
    showMessageBox(format1(20238, message), uiLib::MB_OK);
    report_.errors.push_back(message);
}

// ---- Dialog --------------------------------------------------------------------------------

CLoadSyncDataDlg::CLoadSyncDataDlg(int countdownSeconds, SyncDialogContext context, QWidget* parent)
    : CAppDialog(kTemplateId, parent),
      countdown_(this, loadSyncDataCounting, countdownSeconds, 21118, 21119),
      context_(std::move(context)) {
    file_.setOptions(context_.options);
}

CLoadSyncDataDlg::~CLoadSyncDataDlg() {
    // Taken off the bus first, so no message can be delivered to a dialog that is being torn down.
    if (window_) uiLib::MessageBus::instance().removeWindow(window_);
    resumeChannelUpdates();
    switcher_.clear();
}

void CLoadSyncDataDlg::done(int result) {
    // Covers a dialog that is closed normally; the destructor covers one that goes without done().
    // The flag makes the second call do nothing.
    resumeChannelUpdates();
    CAppDialog::done(result);
}

void CLoadSyncDataDlg::resumeChannelUpdates() {
    if (!suspended_) return;
    // Cleared before the resume, so one suspend is matched by exactly one resume, however often
    // this is called.
    suspended_ = false;
    if (context_.channelManager) context_.channelManager->resume();
}

QTreeWidget* CLoadSyncDataDlg::groupsList() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kGroups)); }

// Gives the groups from the user's file first, then the built-in ones. In the file, a section is a
// group and its keys 1, 2, 3 and so on hold one directive each.
std::vector<CLoadSyncDataDlg::Group> CLoadSyncDataDlg::exclusionGroups(const std::string& syncDisablePath) {
    std::vector<Group> groups;
    if (!syncDisablePath.empty() && tools::fileExists(tools::FilePath(syncDisablePath))) {
        config::IniFileStore store;
        try {
            store.load(tools::FilePath(syncDisablePath));
            std::vector<std::string> sections;
            store.getSectionNames(sections, true);
            for (const std::string& section : sections) {
                Group group{section, {}};
                // The numbering must have no gaps, as the first empty value ends the group: keys
                // 1, 2 and 4 yield two rules. A section without a key 1 yields none and is left
                // out.
                for (int n = 1;; ++n) {
                    const std::string line = store.getVal(section, std::to_string(n), false, "");
                    if (line.empty()) break;
                    if (!group.rules.empty()) group.rules += '\n';
                    group.rules += line;
                }
                if (!group.rules.empty()) groups.push_back(std::move(group));
            }
        } catch (const std::exception&) {
            // A file that cannot be read adds no groups; the built-in ones stay.
        }
    }
    for (const BuiltInGroup& g : kBuiltInGroups) groups.push_back({text(g.name), g.rules});
    return groups;
}

bool CLoadSyncDataDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(text(20220)));
    for (int32_t id : {kLoadFromLabel, kGroupsLabel, kShowReport})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    auto* kind = qobject_cast<QComboBox*>(GetDlgItem(kKind));
    switcher_.init(this, kPlace, true);
    auto& sync = context_.globalOptions().sync();
    std::unique_ptr<tools::FileLocation> stored = sync.getSyncDataFileLocation();
    ftp_.fillFrom(stored.get());
    showKind(syncDialogs::fillLocationKinds(kind, stored.get()));

    // Without a profile the path is empty, and only the built-in groups are shown.
    groups_ = exclusionGroups(context_.profile ? context_.profile->getUserLocalDataPath("sync.disable").str()
                                               : std::string());
    config::Store* store = context_.profile ? context_.profile->getUserConfigStore() : nullptr;
    if (QTreeWidget* list = groupsList()) {
        list->clear();
        list->setColumnCount(1);
        list->setHeaderHidden(true);
        list->setRootIsDecorated(false);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The rows follow the order of groups_, and OnOK matches them up by index, so the list
        // must not be sorted or filtered.
        for (const Group& group : groups_) {
            auto* item = new QTreeWidgetItem(list, {QString::fromStdString(group.name)});
            // The tick is stored under the shown name of the group; a group whose name changes
            // therefore starts unticked.
            const bool ticked = store && store->getBool(kDisabledSection, group.name, false);
            item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(0, item->text(0));
        }
        list->header()->setStretchLastSection(true);
        if (list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
            list->scrollToItem(list->topLevelItem(0));
        }
        // Connected after the stored ticks are in place, so that only later changes count as the
        // user's.
        QObject::connect(list, &QTreeWidget::itemChanged, this, [] { stopCountdown(); });
    }
    showReport_ = sync.getGenerateLoadSyncDataReport() ? 1 : 0;
    dontDelete_ = sync.getDisableChannelDeletes() ? 1 : 0;
    syncDialogs::prepareCountdownLabel(qobject_cast<QLabel*>(GetDlgItem(kCountdown)));
    // Copies showReport_ and dontDelete_ into the check boxes, which is why both are set before
    // this.
    UpdateData(false);
    if (kind)
        QObject::connect(kind, QOverload<int>::of(&QComboBox::activated), this, [this, kind](int) {
            // Qt emits activated only when the user picks an entry, not when code sets one, so
            // filling the box above does not end up here.
            stopCountdown();
            showKind(static_cast<int>(kind->currentData().toLongLong()));
        });
    // Started near the end because its expiry presses OK by itself: by then the controls must show
    // the stored choices. The label is looked up anew through the callback rather than kept.
    countdown_.start([this] { return qobject_cast<QLabel*>(GetDlgItem(kCountdown)); }, [this] { OnOK(); });
    file_.updateCommandButton();
    return false;
}

void CLoadSyncDataDlg::showKind(int kind) {
    // Kind 1 is the FTP panel; whatever else comes in, including an unknown value, shows the local
    // file panel.
    if (kind == 1)
        switcher_.switchTo(&ftp_, false);
    else
        switcher_.switchTo(&file_, false);
}

// Serves both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back at the start of OnOK.
void CLoadSyncDataDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kShowReport, showReport_);
    DDX_Check(dx, kDontDelete, dontDelete_);
    switcher_.DoDataExchange(dx);
}

void CLoadSyncDataDlg::stopCountdown() { syncDialogs::Countdown::stop(loadSyncDataCounting); }

bool CLoadSyncDataDlg::OnCommand(int32_t id) {
    // Any command shows that somebody is at the keyboard, so the automatic start is called off
    // before the command is even looked at.
    stopCountdown();
    if (id == kHelp) return false;
    if (id == kShowReport || id == kDontDelete) return true;
    // What isn't one of the dialog's own controls belongs to the location panel on show.
    return switcher_.OnCmdMsg(static_cast<uint32_t>(id));
}

void CLoadSyncDataDlg::OnCancel() {
    stopCountdown();
    CAppDialog::OnCancel();
}

// Gathers the input, asks its questions, runs the load and stores the choices. Each return before
// the worker starts leaves the dialog open for another try. The countdown comes here as well, as
// if the user had pressed OK.
void CLoadSyncDataDlg::OnOK() {
    stopCountdown();
    if (!UpdateData(true)) return;
    // Running updates start to wind down while the user answers below.
    if (context_.channelManager && !suspended_) {
        // Only asks for the suspension; the worker makes sure of it later. The flag keeps a second
        // OK, after an input error, from suspending twice when closing resumes just once.
        context_.channelManager->suspend(0, false);
        suspended_ = true;
    }
    auto* kind = qobject_cast<QComboBox*>(GetDlgItem(kKind));
    // Stays -1 with nothing selected, which ends in the message of the last branch.
    const int selected = kind && kind->currentIndex() >= 0 ? static_cast<int>(kind->currentData().toLongLong()) : -1;
    std::unique_ptr<tools::FileLocation> location;
    std::unique_ptr<std::istream> in;
    if (selected == 0) {
        // The command comes first: it may be what brings the file.
        if (!file_.getFileLocation(false)) return;
        if (file_.runExternalCommand() && context_.runCommand &&
            file_.externalCommand().getCommand().find_first_not_of(" \t") != std::string::npos)
            context_.runCommand(file_.externalCommand());
        std::unique_ptr<tools::LocalFileLocation> local = file_.getFileLocation(true);
        if (!local) return;
        auto file = std::make_unique<std::ifstream>(local->getPath().str(), std::ios::binary);
        // A command that ran but delivered no readable file is noticed here, before anything has
        // been changed.
        if (!*file) {
            uiLib::appMessageBox(text(20257), uiLib::MB_OK);
            return;
        }
        in = std::move(file);
        location = std::move(local);
    } else if (selected == 1) {
        std::unique_ptr<tools::FtpFileLocation> ftp = ftp_.getFtpLocation();
        if (!ftp) return;
        std::vector<char> bytes;
        // The file is fetched whole into memory, which gives the header check below a stream that
        // can be rewound.
        CFtpDownloadWorkerThreadDlg fetch(nullptr, *ftp, bytes, text(20386), format1(20387, ftp->toString()), 60, this,
                                          -1);
        if (fetch.DoModal() != uiLib::IDOK) return;
        in = std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()));
        location = std::move(ftp);
    } else {
        uiLib::appMessageBox(text(20256), uiLib::MB_OK);
        return;
    }

    // The ticked groups are remembered even when the load is declined
    // below.
    std::string rules;
    config::Store* store = context_.profile ? context_.profile->getUserConfigStore() : nullptr;
    // Emptied first and then written with the ticked groups only, so a group unticked this time
    // doesn't keep its old entry.
    if (store) store->deleteSection(kDisabledSection);
    if (QTreeWidget* list = groupsList())
        for (int i = 0; i < list->topLevelItemCount() && i < static_cast<int>(groups_.size()); ++i) {
            if (list->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
            if (store) store->setBool(kDisabledSection, groups_[i].name, true);
            // The closing line break separates this group's last directive from the next group's
            // first.
            rules += groups_[i].rules + "\n";
        }

    syncdata::RemoteSyncData remote;
    try {
        // Reads just the header, for the timestamp the questions below need. A file that isn't
        // sync data is turned away here, before the worker starts.
        syncdata::readSyncDataHeader(*in, remote);
    } catch (const std::exception& e) {
        std::string message = text(20260);
        if (size_t at = message.find("%1"); at != std::string::npos) message.replace(at, 2, e.what());
        uiLib::appMessageBox(message, uiLib::MB_OK);
        return;
    }
    // Reading the header may have left the stream in a failed state, in which seekg would not move
    // it. The worker needs the file from its first byte, header included.
    in->clear();
    in->seekg(0);
    auto& sync = context_.globalOptions().sync();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto ask = [](const std::string& question) {
        uiLib::MessageRequest request;
        request.text = question;
        request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION;
        return uiLib::showMessage(request) == uiLib::IDOK;
    };
    // A file stamped later than this computer's clock is loaded only if the user agrees; a wrong
    // clock on either side can cause it.
    if (remote.timestamp > now && !uiLib::getDebugBool("IgnoreInvalidSyncTimeStamps", false) &&
        !ask(format1(20258, tools::formatDateTime(remote.timestamp, true))))
        return;
    // Tests for equality only. With 1000 as the last loaded timestamp, a file stamped 1000 raises
    // the question, while one stamped 900 or 1100 goes through without it.
    if (remote.timestamp == sync.getLastSyncDataTimestamp() &&
        !uiLib::getDebugBool("IgnoreDuplicateSyncLoads", false) && !ask(text(20259)))
        return;
    if (context_.activityLog) context_.activityLog(now, format1(20225, location->toString()));

    CLoadSyncDataWorkerThreadDlg worker(this, *in, rules, dontDelete_ != 0, context_);
    if (!window_) window_ = uiLib::MessageBus::instance().addWindow(this, "CLoadSyncDataDlg");
    // Must be set before the worker runs: without a target tellDialog() sends nothing and the
    // running channels would not learn of the load.
    worker.setChangeTarget(window_);
    worker.DoModal();
    // Runs whatever became of the worker. It has to come before the setters below: it reloads the
    // global options, which would otherwise overwrite the choices just made in this dialog.
    afterLoad();
    if (showReport_) showReport(worker.report());
    if (CAppTasksPane* tasks = CAppTasksPane::instance()) tasks->rebuildAllGroups();
    sync.setSyncDataFileLocation(location.get());
    if (selected == 0) {
        sync.setRunLoadSyncDataExternalCommand(file_.runExternalCommand());
        sync.setLoadSyncDataExternalCommand(file_.externalCommand());
    }
    sync.setGenerateLoadSyncDataReport(showReport_ != 0);
    sync.setDisableChannelDeletes(dontDelete_ != 0);
    // A failed or cancelled load leaves the old timestamp, so trying the same file again doesn't
    // bring up the question about a duplicate.
    if (worker.loaded()) sync.setLastSyncDataTimestamp(remote.timestamp);
    if (store) sync.save(*store, false);
    // Closes the dialog even after a failed load; the errors have gone to message boxes and to the
    // report.
    EndDialog(uiLib::IDOK);
}

std::string CLoadSyncDataDlg::buildReport(const CLoadSyncDataWorkerThreadDlg::Report& report, bool withDisabled) {
    std::string page = syncDialogs::reportHead(20239);
    // The length of the bare head. If no section has made the page longer, a heading and text for
    // an empty report are added instead; this relies on reportSection adding nothing for an empty
    // list.
    const size_t bare = page.size();
    syncDialogs::reportSection(page, 20240, report.errors);
    syncDialogs::reportSection(page, 20241, report.warnings);
    syncDialogs::reportSection(page, 20242, report.created);
    syncDialogs::reportSection(page, 20243, report.deleted);
    syncDialogs::reportSection(page, 20244, report.synchronized, "");
    if (withDisabled) syncDialogs::reportSection(page, 20245, report.disabled, "    ", true);
    if (page.size() == bare)
        page += "<h3 class=\"sectionHeader\">" + sgml::encodeEntities(text(20246), false, true) + "</h3>\n" +
                sgml::encodeEntities(text(20247), false, true) + "\n";
    page += "</body></html>\n";
    return page;
}

// QTemporaryFile has no name until it is first opened, so the path is empty before the first
// report.
std::string CLoadSyncDataDlg::reportPath() { return loadSyncDataReportFile().fileName().toStdString(); }

void CLoadSyncDataDlg::showReport(const CLoadSyncDataWorkerThreadDlg::Report& report) {
    syncDialogs::showReportPage(loadSyncDataReportFile(),
                                buildReport(report, uiLib::getDebugBool("ReportDisabledSyncActions", false)), context_,
                                20239);
}

// Carries out one held change while the worker waits in its send. The payload is only looked at,
// not taken over.
int64_t CLoadSyncDataDlg::onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    auto* change = dynamic_cast<SyncChangePayload*>(payload.get());
    channels::ChannelManager* manager = context_.channelManager;
    UiHandler* ui = UiHandler::getCurrent();
    try {
        // The ids come from the same strings that tellDialog() registers; a name altered on one
        // side only would go unheard. This message uses no path, so it is tested ahead of the
        // check for a change and a manager.
        if (id == bus.registerMessage("Rivno_UpdateSyncedGlobalOptions")) {
            globalOptionsChanged_ = true;
        } else if (!change || !manager) {
            return 0;
        } else if (id == bus.registerMessage("Rivno_UpdateSyncedChannel")) {
            // The file changed under the running channel: it reads it again.
            if (channels::Channel* channel = channelOfFile(*manager, change->path)) {
                channel->reload(context_.archive, nullptr);
                if (ui) {
                    ui->fireChannelConfigChanged(channel);
                    ui->fireChannelFeedUpdated(channel, false, false);
                }
            }
        } else if (id == bus.registerMessage("Rivno_CreateSyncChannel")) {
            // A channel already loaded from this file is left as it is rather than added a second
            // time.
            if (!channelOfFile(*manager, change->path)) {
                auto store = std::make_unique<config::IniFileStore>();
                store->load(tools::FilePath(change->path));
                if (channels::Channel* channel =
                        channels::addChannelFromStore(*manager, nullptr, context_.archive, std::move(store)))
                    if (feedEngine::IUiCallback* ui = appUiCallback()) ui->onChannelAdded(channel);
            }
        } else if (id == bus.registerMessage("Rivno_DeleteSyncChannel")) {
            if (channels::Channel* channel = channelOfFile(*manager, change->path))
                channels::deleteChannel(*channel, false);
        }
    } catch (const std::exception& e) {
        // The exception ends here and travels back as text, for the worker to read once its send
        // returns.
        if (change && change->error) *change->error = format1(20254, e.what());
    }
    return 0;
}

void CLoadSyncDataDlg::afterLoad() {
    if (!globalOptionsChanged_) return;
    // Cleared at once, so one load leads to one refresh.
    globalOptionsChanged_ = false;
    // The running program's options, plug-in values, workpads and agents
    // as the file left them (a dialog over a bare profile has none).
    if (!context_.channelManager) return;
    // Each stage has its own try block: options that can't be read still let the plug-in values
    // and the services be reloaded.
    try {
        context_.globalOptions().load();
    } catch (const std::exception& e) {
        uiLib::appMessageBox(format1(20248, e.what()), uiLib::MB_OK);
    }
    try {
        channels::AppPluginManager::instance().reloadParameterValues();
    } catch (const std::exception& e) {
        uiLib::appMessageBox(format1(20249, e.what()), uiLib::MB_OK);
    }
    // The services read their parameters from the options just loaded.
    try {
        esync::ESyncManager::instance().loadServices();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't reload the e-sync services: " << e.what() << std::endl;
    }
    // Sent only now, so that listeners find the options, plug-in values and services already
    // reloaded.
    if (UiHandler* ui = UiHandler::getCurrent()) ui->fireGlobalOptionsChanged(false, false);
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    // Has to precede the rebuilding of the bars, which show the workpads loaded here.
    engine.loadWorkpadItems(true);
    // The workpad bars and My Searches show what the file brought: the
    // workpads it replaced lose their bars, the ones it brought get theirs.
    workpads::rebuildWorkpadBars();
    if (IMainFrameWorkspace* center = IMainFrameWorkspace::controlCenter()) center->refillSearchAgents();
    // Comes last, when the options and the list of agents are up to date.
    if (search::SearchManager* search = engine.getSearchManager()) search->requestRunAllAgents();
}
