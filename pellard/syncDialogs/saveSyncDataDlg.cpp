/*
 * Asks where a sync data file should be saved and how much history it holds, then writes it in a
 * progress dialog. Stored sync options fill the dialog's members, UpdateData moves them to and
 * from the controls, and OK checks them, writes them back to the options and starts the worker.
 * The worker is both dialog and saver: the saver's callbacks feed the progress log, and what it
 * gathered is later turned into an HTML report. A countdown, tracked through one pointer shared by
 * the file, can press OK unattended until the user touches something.
 */
#include "pellard/syncDialogs/saveSyncDataDlg.h"

#include "config/iniFileStore.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/fileTests.h"
#include "tools/numberText.h"
#include "tools/sgml.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/progress.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using SaveSyncDataDlg = CSaveSyncDataDlg;

// Registered during static initialization, so the template exists before a constructor passes
// kTemplateId to the base. The kPlace static has no text of its own: it marks the area where the
// switcher puts the page for the chosen kind of location.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SaveSyncDataDlg::kTemplateId,
    uiLib::DS_SETFONT,
    226,
    146,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", SaveSyncDataDlg::kSaveToLabel, "&Save to:", 8, 9, 50, 8, kChild},
        {"COMBOBOX", SaveSyncDataDlg::kKind, "", 60, 7, 90, 60, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", SaveSyncDataDlg::kPlace, "", 8, 26, 210, 42, kChild},
        {"STATIC", 1362, "&Historical data:", 8, 78, 60, 8, kChild},
        {"EDIT", SaveSyncDataDlg::kHistory, "", 70, 76, 30, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", 1363, "days", 104, 78, 40, 8, kChild},
        {"BUTTON", SaveSyncDataDlg::kLastFeed, "&Include the last feed for each channel", 8, 94, 210, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", SaveSyncDataDlg::kShowReport, "Show &report", 8, 108, 100, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", SaveSyncDataDlg::kCountdown, "*** AUTO-START ***", 110, 108, 108, 10, kChild},
        {"BUTTON", SaveSyncDataDlg::kHelp, "&Help", 8, 125, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 114, 125, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 168, 125, 50, 14, kTab},
    }}};

using syncDialogs::format1;
using syncDialogs::text;

// The one dialog whose countdown runs (the class-wide timer).
syncDialogs::Countdown* saveSyncDataCounting = nullptr;

// Each call returns the same object, created on first use, so reportPath() and showReport() refer
// to one file. Qt replaces the XXXXXX part with unique characters when the file is opened.
QTemporaryFile& saveSyncDataReportFile() {
    static QTemporaryFile* file = [] {
        auto* f = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/rivno-save-sync-XXXXXX.html"));
        f->setAutoRemove(true);
        return f;
    }();
    return *file;
}

}  // namespace

// ---- Worker --------------------------------------------------------------------------------

CSaveSyncDataWorkerThreadDlg::CSaveSyncDataWorkerThreadDlg(const tools::FileLocation& location, int64_t cutoffTime,
                                                           bool includeLastFeeds, const SyncDialogContext& context,
                                                           QWidget* parent)
    : CWorkerThreadDlg(192675, text(20346), text(20347), 60, parent),
      syncdata::SaveSyncData(context.versionString),
      location_(location),
      cutoffTime_(cutoffTime),
      includeLastFeeds_(includeLastFeeds),
      context_(context) {
    setChannelManager(context.channelManager);
}

// The profile is checked before the wait, because save() takes it by reference and a null pointer
// must not be dereferenced below.
void CSaveSyncDataWorkerThreadDlg::run() {
    if (!context_.profile) throw std::runtime_error(text(20349));
    // The workpad items and read marks still queued for the archive (an
    // item sent to a workpad a moment before) are the person's: the file
    // holds them.
    feedEngine::ArchiveDbWorkerThread::instance().waitForQueuedRequests(
        feedEngine::ArchiveDbWorkerThread::kSyncSaveWaitSeconds);
    save(location_, *context_.profile, context_.archive, cutoffTime_, includeLastFeeds_);
}

// The qualified call picks the dialog's state as the answer; an unqualified one would call this
// method again without end.
bool CSaveSyncDataWorkerThreadDlg::isCancelled() const { return CWorkerThreadDlg::isCancelled(); }

// The saver base gets the message even after a cancel; only the log line is dropped. The warning
// and progress handlers follow the same order.
void CSaveSyncDataWorkerThreadDlg::onInfoMsg(const std::string& message) {
    syncdata::SaveSyncData::onInfoMsg(message);
    if (!isCancelled()) addLogLine(message);
}

void CSaveSyncDataWorkerThreadDlg::onWarningMsg(const std::string& message) {
    syncdata::SaveSyncData::onWarningMsg(message);
    if (!isCancelled()) addLogLine(format1(20348, message));
}

// Unlike the other handlers this one does not look at isCancelled(), so an error is shown even
// when the user has already cancelled.
void CSaveSyncDataWorkerThreadDlg::onErrorMsg(const std::string& message) {
    syncdata::SaveSyncData::onErrorMsg(message);
    showMessageBox(format1(20349, message), uiLib::MB_OK);
}

void CSaveSyncDataWorkerThreadDlg::onProgressMsg(const std::string& message, int position, int total) {
    syncdata::SaveSyncData::onProgressMsg(message, position, total);
    if (isCancelled()) return;
    addLogLine(message);
    // A total of 0 gives no range to measure against, so only the text is logged. Otherwise the
    // position is capped at the total: 12 of 10 is shown as 10 of 10.
    if (total != 0) {
        uiLib::CRangeProgress progress(total);
        progress.setCurrent(std::min(position, total));
        logMessage(progress);
    }
}

// ---- Dialog --------------------------------------------------------------------------------

CSaveSyncDataDlg::CSaveSyncDataDlg(int countdownSeconds, bool noReport, SyncDialogContext context, QWidget* parent)
    : CAppDialog(kTemplateId, parent),
      countdown_(this, saveSyncDataCounting, countdownSeconds, 21132, 21133),
      noReport_(noReport),
      context_(std::move(context)) {
    file_.setOptions(context_.options);
}

// Detaches the pages while file_ and ftp_ still exist; the members are destroyed only after this
// body has run.
CSaveSyncDataDlg::~CSaveSyncDataDlg() { switcher_.clear(); }

bool CSaveSyncDataDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(text(20350)));
    for (int32_t id : {kSaveToLabel, kShowReport})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    auto* kind = qobject_cast<QComboBox*>(GetDlgItem(kKind));
    switcher_.init(this, kPlace, true);
    auto& sync = context_.globalOptions().sync();
    std::unique_ptr<tools::FileLocation> stored = sync.getSyncDataFileLocation();
    ftp_.fillFrom(stored.get());
    // The page must be chosen after switcher_.init() and before UpdateData(false) below, since
    // DoDataExchange also passes through the switcher.
    showKind(syncDialogs::fillLocationKinds(kind, stored.get()));
    history_ = std::to_string(sync.getSyncHistorySize());
    includeLastFeed_ = sync.getIncludeLastFeedsInSyncData() ? 1 : 0;
    showReport_ = sync.getGenerateSaveSyncDataReport() ? 1 : 0;
    syncDialogs::prepareCountdownLabel(qobject_cast<QLabel*>(GetDlgItem(kCountdown)));
    // Three characters are enough for the largest value OnOK accepts, 365.
    if (auto* history = qobject_cast<QLineEdit*>(GetDlgItem(kHistory))) history->setMaxLength(3);
    UpdateData(false);
    if (kind) {
        // Qt emits activated, and textEdited below, only for the user's own actions. Filling the
        // controls from code therefore does not stop the countdown.
        QObject::connect(kind, QOverload<int>::of(&QComboBox::activated), this, [this, kind](int) {
            stopCountdown();
            showKind(static_cast<int>(kind->currentData().toLongLong()));
        });
    }
    if (auto* history = qobject_cast<QLineEdit*>(GetDlgItem(kHistory)))
        QObject::connect(history, &QLineEdit::textEdited, this, [] { stopCountdown(); });
    // Started once the controls are filled, because when time runs out it calls OnOK, which reads
    // them back.
    countdown_.start([this] { return qobject_cast<QLabel*>(GetDlgItem(kCountdown)); }, [this] { OnOK(); });
    file_.updateCommandButton();
    return false;
}

// The kind is the combo box item's data, not its index. Anything other than 1 falls back to the
// file page.
void CSaveSyncDataDlg::showKind(int kind) {
    if (kind == 1)
        switcher_.switchTo(&ftp_, false);
    else
        switcher_.switchTo(&file_, false);
}

void CSaveSyncDataDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kShowReport, showReport_);
    DDX_Text(dx, kHistory, history_);
    DDX_Check(dx, kLastFeed, includeLastFeed_);
    switcher_.DoDataExchange(dx);
}

// Static, working through the shared pointer, so callbacks without a dialog instance can call it
// too.
void CSaveSyncDataDlg::stopCountdown() { syncDialogs::Countdown::stop(saveSyncDataCounting); }

bool CSaveSyncDataDlg::OnCommand(int32_t id) {
    switch (id) {
        case kShowReport:
        case kLastFeed:
            stopCountdown();
            return true;
        case kHelp:
            stopCountdown();
            onHelpButton();
            return true;
        default:
            // Commands not handled here still count as user activity; they stop the countdown
            // before the page gets them.
            stopCountdown();
            return switcher_.OnCmdMsg(static_cast<uint32_t>(id));
    }
}

void CSaveSyncDataDlg::onHelpButton() { OnHelp(); }

void CSaveSyncDataDlg::OnCancel() {
    stopCountdown();
    CAppDialog::OnCancel();
}

void CSaveSyncDataDlg::OnOK() {
    stopCountdown();
    if (!UpdateData(true)) return;
    auto* kind = qobject_cast<QComboBox*>(GetDlgItem(kKind));
    // Becomes -1 when the combo box is missing or has no selection, which leads to the message in
    // the last branch below.
    const int selected = kind && kind->currentIndex() >= 0 ? static_cast<int>(kind->currentData().toLongLong()) : -1;
    std::unique_ptr<tools::FileLocation> location;
    if (selected == 0) {
        std::unique_ptr<tools::LocalFileLocation> local = file_.getFileLocation(false);
        // Returning without EndDialog leaves the dialog open, so the user can correct the input;
        // the other early returns rely on this too.
        if (!local) return;
        if (tools::fileExists(local->getPath()) && CHintDlg("SyncDataFileExists", this).DoModal() != uiLib::IDOK)
            return;
        location = std::move(local);
    } else if (selected == 1) {
        location = ftp_.getFtpLocation();
        if (!location) return;
    } else {
        uiLib::appMessageBox(text(20351), uiLib::MB_OK);
        return;
    }
    int32_t days = 0;
    bool given = false;
    if (!getDlgItemNumber(this, text(20715), kHistory, text(20463), true, 1, 365, days, given)) return;
    // Turns days into a point in time, in seconds: 30 days puts the cutoff 30 * 86400 = 2592000
    // seconds before now.
    const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(days) * 86400;

    // The choices are stored before the worker runs, so they are kept even if the save is then
    // cancelled or fails.
    auto& sync = context_.globalOptions().sync();
    sync.setSyncDataFileLocation(location.get());
    // An FTP save leaves the stored external command settings as they were.
    if (selected == 0) {
        sync.setRunSaveSyncDataExternalCommand(file_.runExternalCommand());
        sync.setSaveSyncDataExternalCommand(file_.externalCommand());
    }
    sync.setSyncHistorySize(days);
    sync.setIncludeLastFeedsInSyncData(includeLastFeed_ != 0);
    sync.setGenerateSaveSyncDataReport(showReport_ != 0);
    if (context_.profile && context_.profile->getUserConfigStore())
        sync.save(*context_.profile->getUserConfigStore(), false);

    if (context_.activityLog)
        context_.activityLog(static_cast<int64_t>(std::time(nullptr)), format1(20352, location->toString()));
    CSaveSyncDataWorkerThreadDlg worker(*location, cutoff, sync.getIncludeLastFeedsInSyncData(), context_, this);
    // The flag may still be set from an earlier file save, so the selected kind has to be tested
    // as well.
    if (sync.getRunSaveSyncDataExternalCommand() && selected == 0) {
        if (std::unique_ptr<tools::ExternalCommand> command =
                context_.profile ? syncdata::postSaveCommandFromOptions(*context_.profile->getUserConfigStore())
                                 : nullptr)
            worker.setPostSaveCommand(*command);
    }
    // Any result but OK returns to this dialog, with no report and the countdown already stopped.
    if (worker.DoModal() != uiLib::IDOK) return;
    // noReport_ suppresses the page for this run only; the option stored above still follows the
    // check box.
    if (showReport_ && !noReport_) showReport(worker);
    EndDialog(uiLib::IDOK);
}

std::string CSaveSyncDataDlg::buildReport(const syncdata::SaveSyncData& saver) {
    // Names and texts go into HTML, so characters that have a meaning in markup must be encoded
    // first.
    auto esc = [](const std::string& s) { return sgml::encodeEntities(s, false, true); };
    std::string page = syncDialogs::reportHead(20356);
    syncDialogs::reportSection(page, 20240, saver.errors());
    syncDialogs::reportSection(page, 20241, saver.warnings());
    page += "<h3 class=\"sectionHeader\">" + esc(text(20246)) + "</h3>\n";
    if (saver.savedSizes().empty()) {
        page += esc(text(20357)) + "\n";
    } else {
        const std::string spacer = "<td style='width:1em;'> &nbsp;</td>";
        page += "<table>\n<tr><td><b><u>" + esc(text(20358)) + "</u></b></td>" + spacer + "<td><b><u>" +
                esc(text(20359)) + "</u></b></td></tr>\n";
        // Adds up raw bytes and formats only the sum, so rounding in the rows does not build up:
        // 1536 and 512 give exactly 2048.
        uint64_t total = 0;
        for (const auto& [name, size] : saver.savedSizes()) {
            page += "<tr><td>" + esc(name) + "</td><td></td><td>" +
                    esc(tools::formatByteSize(static_cast<int64_t>(size), 2)) + "</td></tr>\n";
            total += size;
        }
        page += "<tr><td>&nbsp;</td></tr>\n<tr><td><b>" + esc(text(20360)) + "</b>:</td><td></td><td>" +
                esc(tools::formatByteSize(static_cast<int64_t>(total), 2)) + "</td></tr>\n</table>\n";
    }
    page += "</body></html>\n";
    return page;
}

// Qt gives an empty name for a temporary file that has never been opened, so the path is empty
// until then.
std::string CSaveSyncDataDlg::reportPath() { return saveSyncDataReportFile().fileName().toStdString(); }

void CSaveSyncDataDlg::showReport(const syncdata::SaveSyncData& saver) {
    syncDialogs::showReportPage(saveSyncDataReportFile(), buildReport(saver), context_, 20356);
}
