/*
 * Runs a modal dialog that lists channels found expired, in error mode or without recent content,
 * and lets the user extend, keep, delete or inspect them. DoModal gathers three sets of channels,
 * and the list shows those whose boxes are ticked, so one channel can appear in several rows.
 * Selecting a single row shows a rendered page, which a worker thread tries to prepare in advance.
 * The GUI and the worker share the queue and the map of finished pages, both guarded by lock_, and
 * a page is rendered while that lock is held. The worker must be joined before the dialog object
 * goes away.
 */
#include "pellard/channelTree/cleanupChannelsDlg.h"

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/channelSummary.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/htmlCtrl.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "shared/basicOptions.h"
#include "shared/channelDesktopSettings.h"
#include "tools/dateTime.h"
#include "tools/tempFile.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <ctime>
#include <fstream>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using D = CCleanupChannelsDlg;

// The caption, intro and hint texts here are placeholders: OnInitDialog replaces the first two
// from the constructor's arguments and showSelectedChannel keeps the hint up to date. Positions
// matter only as a starting point, because layoutControls moves most controls, but it keeps the x
// of the Extend button and the x and y of the preview.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    D::kDialogId,
    uiLib::DS_SETFONT,
    420,
    260,
    "Clean up channels",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", D::kIdIntro, "*** CAPTION ***", 34, 9, 379, 14, kChild},
        {"STATIC", D::kIdChannelsLabel, "&Channels:", 7, 34, 100, 8, kChild},
        {"BUTTON", D::kIdSelectAll, "", 115, 32, 14, 12, kTab},
        {"BUTTON", D::kIdSelectNone, "", 131, 32, 14, 12, kTab},
        {"SysListView32", D::kIdList, "", 7, 46, 138, 128, kTab | uiLib::WS_BORDER},
        {"BUTTON", D::kIdProperties, "...", 131, 176, 14, 12, kTab},
        {"BUTTON", D::kIdShowExpired, "Show e&xpired channels", 7, 192, 120, 10, kCheck},
        {"BUTTON", D::kIdShowErrorMode, "Show channels in e&rror-mode", 7, 204, 120, 10, kCheck},
        {"BUTTON", D::kIdShowNoRecent, "Show channels with no recent c&ontent", 7, 216, 138, 10, kCheck},
        {"STATIC", -1, "", 152, 32, 10, 10, kChild | uiLib::SS_ICON},
        {"STATIC", D::kIdHint, "*** HINT ***", 164, 34, 249, 8, kChild},
        {"STATIC", D::kIdPreview, "", 152, 46, 261, 168, kChild | uiLib::WS_BORDER},
        {"BUTTON", D::kIdExtend, "&Extend", 152, 216, 50, 14, kTab},
        {"BUTTON", D::kIdKeep, "&Keep", 204, 216, 50, 14, kTab},
        {"BUTTON", D::kIdDelete, "&Delete", 256, 216, 50, 14, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 239, 50, 14, kTab},
        {"BUTTON", uiLib::kIdCancel, "C&lose", 363, 239, 50, 14, kTab},
    }}};

int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }
// Shared by all instances of the dialog. Only extendOrKeep reads it, to work out a new expiry
// time.
int64_t (*gNow)() = &systemNow;

// The static record outlives each dialog, so the placement stored by OnCancel is there for
// OnInitDialog when the dialog is next opened in the same process.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

options::GlobalOptions::ChannelCleanupOptions& cleanupOptions() {
    return options::GlobalOptions::instance().channelCleanup();
}

int32_t noRecentContentDays() {
    const int32_t days = cleanupOptions().getNoRecentContentInterval();
    // Values outside 1 to 365 fall back to 30: 0 and 366 both give 30, while 365 is used as it
    // stands.
    return days <= 0 || days > 365 ? 30 : days;
}

constexpr int kChannelRole = Qt::UserRole + 1;

// Reverses the cast made in addChannelItems, which stores the pointer as an integer under the same
// role. The row doesn't own the channel, so the result may be dereferenced only while the channel
// exists; as a set key it can be used regardless.
channels::Channel* channelOf(const QTreeWidgetItem* item) {
    return reinterpret_cast<channels::Channel*>(item->data(0, kChannelRole).value<qulonglong>());
}

using channel_organisation::isChecked;

std::string name(const channels::Channel& channel) { return channel_organisation::plainName(channel); }

}  // namespace

// Passing null restores the system clock.
void CCleanupChannelsDlg::setClock(int64_t (*now)()) { gNow = now ? now : &systemNow; }

CCleanupChannelsDlg::CCleanupChannelsDlg(const std::string& caption, const std::string& intro, QWidget* parent)
    : CAppDialog(kDialogId, parent), caption_(caption), intro_(intro) {}

CCleanupChannelsDlg::~CCleanupChannelsDlg() {
    // This has to come before the lock below is taken: the worker needs lock_ to finish, so
    // joining it while holding the lock would deadlock. It also has to come before the members are
    // destroyed, since the worker uses them and destroying a joinable std::thread terminates the
    // process.
    stopWorker();
    // Each preview file is held by its channel's desktop settings, which
    // delete it when handed nothing.
    std::lock_guard<std::mutex> guard(lock_);
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    for (const auto& [channel, path] : previews_)
        if (manager && manager->isValidChannel(channel))
            channels::getChannelDesktopSettings(*channel).setLogStream(nullptr);
        else
            tools::detail::removeTempFile(tools::FilePath(path));
    previews_.clear();
}

QTreeWidget* CCleanupChannelsDlg::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdList)); }

int CCleanupChannelsDlg::DoModal() {
    feedEngine::FeedEngine::instance().findCleanupCandidates(&expired_, &errorMode_, noRecentContentDays(), &noRecent_,
                                                             false);
    // With nothing to clean up, the user gets a message and the dialog is never built. The sets
    // are filled here, before OnInitDialog reads them to build the list and the worker's queue.
    if (expired_.empty() && errorMode_.empty() && noRecent_.empty()) {
        uiLib::appMessageBox(istring(20131));
        return uiLib::IDCANCEL;
    }
    return CAppDialog::DoModal();
}

bool CCleanupChannelsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    initialSize_ = size();
    // The size from the template becomes the minimum, so it has to be recorded before the stored
    // placement is restored.
    setMinimumSize(initialSize_);
    restoreOrPositionWindow(this, parentWidget(), placement());
    setWindowTitle(QString::fromStdString(caption_));
    if (QWidget* intro = GetDlgItem(kIdIntro)) {
        setWindowText(intro, intro_);
        intro->setFont(*getDerivedFont(true, false, 150));
    }
    if (QWidget* label = GetDlgItem(kIdChannelsLabel)) label->setFont(*getBoldFont());
    setWindowText(GetDlgItem(kIdHint), std::string());
    if (QTreeWidget* rows = list()) {
        channel_organisation::setUpList(rows, QAbstractItemView::ExtendedSelection);
        rows->installEventFilter(this);
        QObject::connect(rows, &QTreeWidget::itemSelectionChanged, this, [this] { showSelectedChannel(); });
        // The command is posted through a zero timer so that it runs after the tree has finished
        // handling the double click, not from inside its signal.
        QObject::connect(rows, &QTreeWidget::itemDoubleClicked, this,
                         [this] { QTimer::singleShot(0, this, [this] { OnCommand(kIdProperties); }); });
    }
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectNone)));
    preview_ = new CHtmlCtrl(this);
    // Without a preview control the dialog still works: preview_ stays null and
    // showSelectedChannel skips that part.
    if (!preview_->createFromPlaceholder(this, true)) {
        delete preview_;
        preview_ = nullptr;
    }
    // The boxes must be set before fillChannelItems, which reads them to decide which sets to
    // list. OnCancel writes the same three options back.
    for (auto [id, on] : {std::pair{kIdShowExpired, cleanupOptions().getShowExpiredChannels()},
                          {kIdShowErrorMode, cleanupOptions().getShowErrorModeChannels()},
                          {kIdShowNoRecent, cleanupOptions().getShowNoRecentContentChannels()}})
        if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(id))) box->setChecked(on);
    fillChannelItems();
    if (!uiLib::getDebugBool("DisableCleanupChannelsDlgWorkerThread", false)) {
        // The queue takes the visible rows first, in display order, and then the channels hidden
        // by unticked boxes, so the pages likeliest to be wanted come first. A channel with two
        // rows can be queued twice; the worker skips it the second time because its page is
        // already in previews_.
        std::set<channels::Channel*> rest = expired_;
        rest.insert(errorMode_.begin(), errorMode_.end());
        rest.insert(noRecent_.begin(), noRecent_.end());
        QTreeWidget* rows = list();
        channels::Channel* first = rows && rows->topLevelItemCount() > 0 ? channelOf(rows->topLevelItem(0)) : nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        // Item 0 was rendered when the list was filled.
        for (int i = 1; rows && i < rows->topLevelItemCount(); ++i) {
            channels::Channel* channel = channelOf(rows->topLevelItem(i));
            queue_.push_back(channel);
            rest.erase(channel);
        }
        for (channels::Channel* channel : rest)
            if (channel != first) queue_.push_back(channel);
        // The worker quits as soon as it finds the queue empty, so the queue must be filled before
        // it starts. It then waits for lock_ until this block ends.
        worker_ = std::thread([this] { previewWorker(); });
    }
    updateButtons();
    QTimer::singleShot(0, this, [this] { layoutControls(); });
    return true;
}

// Takes one channel at a time from the front of the queue, renders its page and records the path.
// An empty queue is the only way out of the loop, which is what stopWorker relies on.
void CCleanupChannelsDlg::previewWorker() {
    for (;;) {
        channels::Channel* channel = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.empty()) return;
            channel = queue_.front();
            queue_.pop_front();
            // The page may exist already because the user selected the channel before its turn
            // came. This path also skips the pause below.
            if (previews_.count(channel)) continue;
            // Rendered under the lock: the GUI asking for the same
            // channel waits for this one instead of rendering it twice.
            try {
                // The right-hand side is evaluated before the map is touched, so a throw leaves no
                // entry with an empty path and a later selection of the channel tries again.
                previews_[channel] = writeChannelPreviewFile(channel);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't render a clean-up preview: " << e.what() << std::endl;
            }
        }
        // The pause falls outside the lock, giving a GUI thread that is waiting for lock_ a chance
        // to take it between two pages.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CCleanupChannelsDlg::previewQueueEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.empty();
}

// Can be called repeatedly: OnCancel and the destructor both do so, and the second call finds
// nothing to join. The lock is released before the join because the worker needs it to see that
// the queue is empty.
void CCleanupChannelsDlg::stopWorker() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.clear();
    }
    // The worker ends after the channel it is rendering (the queue is
    // empty); it is never killed.
    if (worker_.joinable()) worker_.join();
}

// Returns the cached path or renders the page now, on the calling thread. Each channel is rendered
// successfully at most once per dialog, so later changes to the channel don't alter its preview.
// If the worker is busy with any channel, this call waits until that page is done. A rendering
// error is passed on to the caller after the cursor has been restored.
std::string CCleanupChannelsDlg::getChannelPreviewFile(channels::Channel* channel, bool waitCursor) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = previews_.find(channel);
    if (found != previews_.end()) return found->second;
    if (waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string path;
    try {
        path = writeChannelPreviewFile(channel);
    } catch (...) {
        if (waitCursor) QApplication::restoreOverrideCursor();
        throw;
    }
    if (waitCursor) QApplication::restoreOverrideCursor();
    previews_[channel] = path;
    return path;
}

// Call with lock_ held, as both callers do. The temporary file is handed to the channel's desktop
// settings, which own it from then on, while the raw pointer kept here is used to write to it. A
// failure to load the feed becomes an error page and counts as a result, but an exception while
// generating the summary reaches the caller.
std::string CCleanupChannelsDlg::writeChannelPreviewFile(channels::Channel* channel) {
    auto file = std::make_unique<tools::TempFile>(".html");
    const std::string path = file->path().str();
    tools::TempFile* stream = file.get();
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
    desktop.setLogStream(std::move(file));
    std::unique_ptr<archive::Feed> feed;
    try {
        users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile();
        archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
        feed = archive ? archive->loadLastFeedForParent(channel->getLocalChannelId(), false) : nullptr;
    } catch (const std::exception& e) {
        stream->open(std::ios::trunc);
        *stream << "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
                   "</head>\n<body>\n";
        std::string text = tools::escapeHtml(istring(20133).format(name(*channel), std::string(e.what())));
        std::string html;
        // Line breaks are turned into tags only after the text has been escaped; the other way
        // round, the tags themselves would be escaped and shown as text.
        for (char c : text) html += c == '\n' ? std::string("<br/>") : std::string(1, c);
        *stream << html << "\n</body>\n</html>\n";
        stream->close();
        return path;
    }
    // With no feed to show, nothing is written to the file, but its path is still returned and
    // cached.
    if (!feed) return path;
    channels::ChannelSummaryRequest request;
    std::vector<archive::Item*> items;
    {
        // The item vector holds plain pointers into the feed, so the shared lock is kept until the
        // page has been generated and written. The inner block releases it before feed, which owns
        // the lock, is destroyed.
        CThreadSafetyExSharedLock feedLock(&feed->lock());
        items = feed->getItems().items();
        request.items = &items;
        int32_t format = channel->getSettings().getFeedItemDescriptionFormat(true);
        request.descriptionFormat = format;
        const std::string page = channels::generateChannelSummaryPage(*channel, request, nullptr);
        stream->open(std::ios::trunc);
        *stream << page;
        stream->close();
    }
    return path;
}

void CCleanupChannelsDlg::addChannelItems(const std::set<channels::Channel*>& channels, Image image) {
    QTreeWidget* rows = list();
    if (!rows) return;
    // Indexed by the Image value, so a new Image needs a colour at the matching position.
    static const QColor kColours[] = {Qt::green, Qt::blue, Qt::red, QColor(0xE0, 0x40, 0x40), QColor(0x90, 0x90, 0x90),
                                      QColor(0xE0, 0xA0, 0x20)};
    for (channels::Channel* channel : channels) {
        auto* item = new QTreeWidgetItem(rows);
        item->setText(0, QString::fromStdString(name(*channel)));
        item->setData(0, kChannelRole, qulonglong(reinterpret_cast<uintptr_t>(channel)));
        item->setData(0, Qt::UserRole + 2, static_cast<int>(image));
        QPixmap mark(12, 12);
        mark.fill(kColours[image]);
        item->setIcon(0, QIcon(mark));
    }
}

void CCleanupChannelsDlg::fillChannelItems() {
    QTreeWidget* rows = list();
    if (!rows) return;
    // Clearing, filling and selecting would each fire the selection handler. Signals are blocked
    // and showSelectedChannel is called once at the end instead, which also renders the page of
    // the first row.
    const QSignalBlocker quiet(rows);
    rows->clear();
    if (isChecked(this, kIdShowExpired)) addChannelItems(expired_, ExpiredImage);
    if (isChecked(this, kIdShowErrorMode)) addChannelItems(errorMode_, ErrorModeImage);
    if (isChecked(this, kIdShowNoRecent)) addChannelItems(noRecent_, NoRecentImage);
    // The sets iterate in pointer order, so sorting by name is what gives the list a meaningful
    // order. It has to precede the selection of row 0.
    rows->sortItems(0, Qt::AscendingOrder);
    if (rows->topLevelItemCount() > 0) selectListItem(rows, 0, true);
    showSelectedChannel();
    rows->setFocus();
}

// Returns distinct channels rather than rows: two selected rows of the same channel count as one.
// With restrictTo, channels outside that set are left out, and with deselect their rows also lose
// their selection, so the list shows what the command will act on.
std::set<channels::Channel*> CCleanupChannelsDlg::getSelectedChannels(const std::set<channels::Channel*>* restrictTo,
                                                                       bool deselect) {
    std::set<channels::Channel*> out;
    QTreeWidget* rows = list();
    if (!rows) return out;
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = rows->topLevelItem(i);
        if (!item->isSelected()) continue;
        channels::Channel* channel = channelOf(item);
        if (restrictTo && !restrictTo->count(channel)) {
            if (deselect) item->setSelected(false);
            continue;
        }
        out.insert(channel);
    }
    return out;
}

void CCleanupChannelsDlg::updateButtons() {
    const std::set<channels::Channel*> selected = getSelectedChannels(nullptr, false);
    bool anyExpired = false;
    // One expired channel in the selection is enough to enable Extend and Keep. With two expired
    // channels and one in error mode selected, both buttons are enabled and extendOrKeep acts on
    // the two.
    for (channels::Channel* channel : selected) anyExpired = anyExpired || expired_.count(channel) > 0;
    if (QWidget* b = GetDlgItem(kIdProperties)) b->setEnabled(selected.size() == 1);
    if (QWidget* b = GetDlgItem(kIdExtend)) b->setEnabled(anyExpired);
    if (QWidget* b = GetDlgItem(kIdKeep)) b->setEnabled(anyExpired);
    if (QWidget* b = GetDlgItem(kIdDelete)) b->setEnabled(!selected.empty());
}

// Brings the hint, the preview and the buttons into line with the selection. A page is shown only
// for exactly one selected channel; otherwise, or when rendering fails, page stays empty and the
// preview is left blank.
void CCleanupChannelsDlg::showSelectedChannel() {
    const std::set<channels::Channel*> selected = getSelectedChannels(nullptr, false);
    std::string hint, page;
    if (selected.size() == 1) {
        channels::Channel* channel = *selected.begin();
        try {
            page = getChannelPreviewFile(channel, true);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't render a clean-up preview: " << e.what() << std::endl;
        }
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        // Membership of the sets decides the hint, not the row that was clicked. A channel that is
        // both expired and in error mode shows its expiry date from either row.
        if (expired_.count(channel)) {
            hint = istring(20817).format(tools::formatDate(desktop.getChannelExpiryTime()));
        } else if (errorMode_.count(channel)) {
            hint = istring(20818).format(channel->getState().getNConsecutiveUpdateErrors());
        } else {
            const int64_t last = desktop.getLastNewItemTime();
            hint = last <= 0 ? std::string(istring(20134)) : std::string(istring(20819).format(tools::formatDate(last)));
        }
    } else {
        hint = istring(selected.empty() ? 20820 : 20821);
    }
    if (QWidget* label = GetDlgItem(kIdHint)) {
        label->setFont(*getDerivedFont(selected.size() == 1, true, 100));
        setWindowText(label, hint);
    }
    if (preview_) {
        // The page is shown from its text: the control opens file: URLs in
        // the desktop's browser, which is not what a preview is for.
        preview_->navigateAndWait("about:blank");
        if (!page.empty()) {
            QFile file(QString::fromStdString(page));
            if (file.open(QIODevice::ReadOnly)) preview_->writeHtml(file.readAll().toStdString());
        }
    }
    updateButtons();
}

void CCleanupChannelsDlg::removeChannelItems(const std::set<channels::Channel*>& channels) {
    QTreeWidget* rows = list();
    if (!rows) return;
    // The position is noted before any row goes, from the current row if it is selected, else from
    // the first selected one. It is then clamped to what is left: if the last of five rows (index
    // 4) is removed, index 3 becomes selected.
    int remembered = -1;
    if (QTreeWidgetItem* current = rows->currentItem(); current && current->isSelected())
        remembered = rows->indexOfTopLevelItem(current);
    for (int i = 0; remembered < 0 && i < rows->topLevelItemCount(); ++i)
        if (rows->topLevelItem(i)->isSelected()) remembered = i;
    {
        const QSignalBlocker quiet(rows);
        // Going backwards keeps the indexes still to be visited valid while rows are taken out.
        // All rows of a channel go, whichever set they came from.
        for (int i = rows->topLevelItemCount() - 1; i >= 0; --i)
            if (channels.count(channelOf(rows->topLevelItem(i)))) delete rows->takeTopLevelItem(i);
    }
    if (rows->topLevelItemCount() == 0) {
        // Closing is deferred so that the command that removed the last rows can return before the
        // dialog ends.
        QTimer::singleShot(0, this, [this] { OnCancel(); });
        return;
    }
    if (rows->selectedItems().isEmpty()) {
        const int count = rows->topLevelItemCount();
        selectListItem(rows, remembered < 0 ? 0 : std::min(remembered, count - 1), true);
    }
    showSelectedChannel();
}

// Keep stores 0 as the expiry time, while Extend stores a time counted from now, not from the old
// expiry. With a default interval of 0 days, 28 is used, which adds 28 * 86400 = 2419200 seconds.
// Nothing is changed until the user confirms.
void CCleanupChannelsDlg::extendOrKeep(bool keep) {
    const std::set<channels::Channel*> chosen = getSelectedChannels(&expired_, true);
    if (chosen.empty()) return frameSettings::beep();
    int32_t days = options::GlobalOptions::instance().basic().getDefaultNewChannelExpiryInterval();
    if (days <= 0) days = 28;
    const int64_t until = keep ? 0 : gNow() + static_cast<int64_t>(days) * 86400;
    std::string question;
    if (chosen.size() == 1)
        question = keep ? istring(20171).format(name(**chosen.begin()))
                        : istring(20169).format(name(**chosen.begin()), tools::formatDate(until));
    else
        question = keep ? istring(20172).format(std::to_string(chosen.size()))
                        : istring(20170).format(std::to_string(chosen.size()), tools::formatDate(until));
    if (uiLib::appMessageBox(question, uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK) return;
    for (channels::Channel* channel : chosen) {
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        // The setter takes the settings' lock.
        desktop.setChannelExpiryTime(until);
        if (config::IniFileStore* store = channel->getStore()) desktop.save(*store);
    }
    removeChannelItems(chosen);
}

void CCleanupChannelsDlg::deleteSelected() {
    const std::set<channels::Channel*> chosen = getSelectedChannels(nullptr, false);
    if (chosen.empty()) return frameSettings::beep();
    const std::string question = chosen.size() == 1 ? istring(20173).format(name(**chosen.begin()))
                                                    : istring(20174).format(std::to_string(chosen.size()));
    if (uiLib::appMessageBox(question, uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK) return;
    // The worker never renders a channel on its way out.
    {
        // Rendering happens under this lock, so once it is acquired no page is in progress. After
        // the chosen channels have left the queue, the worker can't pick them up again.
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = queue_.begin(); it != queue_.end();)
            it = chosen.count(*it) ? queue_.erase(it) : it + 1;
    }
    for (channels::Channel* channel : chosen) {
        // The name is copied first so that the error message doesn't depend on the channel after
        // the deletion attempt.
        const std::string shown = name(*channel);
        try {
            channels::deleteChannel(*channel, false);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(istring(20150).format(shown, std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    }
    // From here on the pointers serve only as keys. They must leave all three sets, because
    // fillChannelItems dereferences every channel in the sets it lists.
    for (channels::Channel* channel : chosen) {
        expired_.erase(channel);
        errorMode_.erase(channel);
        noRecent_.erase(channel);
    }
    removeChannelItems(chosen);
}

void CCleanupChannelsDlg::properties() {
    const std::set<channels::Channel*> chosen = getSelectedChannels(nullptr, false);
    if (chosen.empty()) return frameSettings::beep();
    // The button is enabled for a single channel only, but the space key and a double click bypass
    // it, so several channels can arrive here and are handled in turn.
    for (channels::Channel* channel : chosen) channel_organisation::runChannelProperties(channel, this);
}

// Ctrl-clicking a box on makes it the only ticked one, by clearing the other two before the list
// is refilled. Ctrl-clicking a box off just removes its channels.
void CCleanupChannelsDlg::onShowBox(int32_t id) {
    auto* clicked = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    if ((QApplication::keyboardModifiers() & Qt::ControlModifier) && clicked && clicked->isChecked())
        for (int32_t other : {kIdShowExpired, kIdShowErrorMode, kIdShowNoRecent})
            if (other != id)
                if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(other))) box->setChecked(false);
    fillChannelItems();
}

bool CCleanupChannelsDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdSelectAll:
        case kIdSelectNone:
            if (QTreeWidget* rows = list()) {
                selectAllListItems(rows, id == kIdSelectAll);
                rows->setFocus();
            }
            updateButtons();
            return true;
        case kIdExtend:
            extendOrKeep(false);
            return true;
        case kIdKeep:
            extendOrKeep(true);
            return true;
        case kIdDelete:
            deleteSelected();
            return true;
        case kIdProperties:
            properties();
            return true;
        case kIdShowExpired:
        case kIdShowErrorMode:
        case kIdShowNoRecent:
            onShowBox(id);
            return true;
        default:
            return false;
    }
}

// The Close button's counterpart for the window frame and the emptied list as well: it saves the
// box states, ends the worker and stores the placement. The flag keeps the placement from being
// stored again if this runs more than once.
void CCleanupChannelsDlg::OnCancel() {
    options::GlobalOptions::ChannelCleanupOptions& options = cleanupOptions();
    options.setShowExpiredChannels(isChecked(this, kIdShowExpired));
    options.setShowErrorModeChannels(isChecked(this, kIdShowErrorMode));
    options.setShowNoRecentContentChannels(isChecked(this, kIdShowNoRecent));
    options.save(false);
    stopWorker();
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    EndDialog(uiLib::IDCANCEL);
}

void CCleanupChannelsDlg::closeEvent(QCloseEvent* event) {
    // Qt must not close the window by itself; OnCancel does the saving and ends the modal loop
    // through EndDialog.
    event->ignore();
    OnCancel();
}

bool CCleanupChannelsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Space opens the properties instead of reaching the tree, where it would act on the
        // selection. The timer lets the key event finish first.
        QTimer::singleShot(0, this, [this] { OnCommand(kIdProperties); });
        return true;
    }
    return CAppDialog::eventFilter(watched, event);
}

void CCleanupChannelsDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

// Works upwards from the bottom edge, so the order counts: Close fixes the button row, that row
// fixes the preview and the check boxes, and the boxes fix the list, from which the properties
// button hangs. The early return covers resize events that arrive before the controls exist.
void CCleanupChannelsDlg::layoutControls() {
    if (!isBuilt()) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    auto at = [this](int32_t id) { return GetDlgItem(id); };
    QWidget* close = at(uiLib::kIdCancel);
    QWidget* extend = at(kIdExtend);
    QWidget* keep = at(kIdKeep);
    QWidget* del = at(kIdDelete);
    QWidget* page = at(kIdPreview);
    QWidget* rows = at(kIdList);
    if (!close || !extend || !keep || !del || !page || !rows) return;
    // QRect::right() and bottom() give the last pixel inside, hence the + 1. In a window 800 wide,
    // area.right() is 784, so a button 80 wide goes to x = 705 and ends on pixel 784.
    close->move(area.right() + 1 - close->width(), area.bottom() + 1 - close->height());
    if (QWidget* help = at(uiLib::kIdHelpCommand)) help->move(area.left(), area.bottom() + 1 - help->height());
    extend->move(extend->x(), close->y() - 4 - extend->height());
    keep->move(extend->geometry().right() + 3, extend->y());
    del->move(keep->geometry().right() + 3, extend->y());
    page->setGeometry(page->x(), page->y(), area.right() + 1 - page->x(), std::max(40, extend->y() - 2 - page->y()));
    if (QWidget* hint = at(kIdHint)) hint->resize(area.right() + 1 - hint->x(), hint->height());
    QWidget* noRecent = at(kIdShowNoRecent);
    QWidget* errorMode = at(kIdShowErrorMode);
    QWidget* expiredBox = at(kIdShowExpired);
    QWidget* props = at(kIdProperties);
    if (noRecent) noRecent->move(area.left(), extend->geometry().bottom() + 1 - noRecent->height());
    if (errorMode && noRecent) errorMode->move(area.left(), noRecent->y() - 2 - errorMode->height());
    if (expiredBox && errorMode) expiredBox->move(area.left(), errorMode->y() - 2 - expiredBox->height());
    // Leaves room for the properties button between the list and the boxes. With the first box at
    // y = 400 and a button 24 high, listBottom is 400 - 3 - 26 = 371; the button then covers 373
    // to 396, three pixels clear of the box.
    const int listBottom = expiredBox ? expiredBox->y() - 3 - (props ? props->height() + 2 : 0) : rows->geometry().bottom();
    rows->setGeometry(area.left(), page->y(), rows->width(), std::max(30, listBottom - page->y()));
    if (props) props->move(rows->geometry().right() + 1 - props->width(), rows->geometry().bottom() + 3);
    if (QTreeWidget* items = list()) fitListColumnToClient(items, 0);
}
