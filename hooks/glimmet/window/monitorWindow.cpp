/*
 * Shows one channel's last feed in a dialog and passes the user's commands to the host. The
 * constructor only reads configuration, so create() must run before anything touches the list or
 * the label. loadFeedItems() copies the feed into records, reads the viewed ids and rebuilds the
 * rows; each row holds the index of its record, by which painting and opening find the item again.
 * tableLock guards the table of windows, itemListLock_ the records, viewed ids and drawing flag.
 * Escape, the close box and a close request all end in destroyWindow(), which unlists the window
 * at once and deletes it later.
 */
#include "window/monitorWindow.h"

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channelFiles.h"
#include "glimmet/istring.h"
#include "glimmetSettings.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "tools/displayNames.h"
#include "window/feedItemListBox.h"
#include "windowProtocol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <map>

namespace glimmet {

using internal::istring;

namespace {

std::mutex tableLock;
// Allocated on first use and never freed, so a window destroyed late in the process's exit can
// still look itself up. Callers hold tableLock.
std::map<int64_t, CMonitorWindow*>& windowTable() {
    static auto* table = new std::map<int64_t, CMonitorWindow*>;
    return *table;
}

HostRequestSink& hostSink() {
    static auto* sink = new HostRequestSink;
    return *sink;
}

// The error_code form does not throw: an empty path, a folder or a path that can't be examined all
// count as no file.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The C library's asctime form without its line feed.
std::string asctimeText(int64_t seconds) {
    // Zero stands for the present moment. Other values are seconds since 1970 shown in local time:
    // in UTC, 86400 gives "Fri Jan  2 00:00:00 1970".
    const std::time_t when = seconds != 0 ? static_cast<std::time_t>(seconds) : std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (::localtime_r(&when, &local) == nullptr || ::asctime_r(&local, text) == nullptr) return {};
    std::string out(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

void setHostRequestSink(HostRequestSink sink) { hostSink() = std::move(sink); }

// Throws before any child widget exists. The list and label pointers stay null until create().
CMonitorWindow::CMonitorWindow(config::Store& request, int64_t channelCookie, int64_t hookCookie)
    : QDialog(nullptr),
      channelCookie_(channelCookie),
      hookCookie_(hookCookie),
      channelFile_(request.getString("Config", "ChannelConfigFile", std::string(), true)),
      archivePath_(request.getString("Config", "ArchiveDatabase", std::string(), true)) {
    if (!fileExists(channelFile_)) throw RuntimeError(istring(15606).format(channelFile_));
    channelConfig_.load(tools::FilePath(channelFile_));
}

// Covers a window deleted without destroyWindow(), which would otherwise leave a dangling pointer
// in the table. After destroyWindow() inTable_ is false and there is nothing left to do.
CMonitorWindow::~CMonitorWindow() {
    SectionLock guard(tableLock, "DestroyWindow()");
    if (!inTable_) return;
    auto it = windowTable().find(hookCookie_);
    if (it != windowTable().end() && it->second == this) windowTable().erase(it);
}

void CMonitorWindow::create() {
    setObjectName(QStringLiteral("dlg_1000"));
    setWindowTitle(QStringLiteral("*** MONITOR WINDOW ***"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);  // destroyWindow decides

    auto* caption = new QLabel(QStringLiteral("Last updated:"), this);
    lastUpdated_ = new QLabel(QStringLiteral("*** LAST UPDATED ***"), this);
    lastUpdated_->setObjectName(QStringLiteral("1002"));
    list_ = new CFeedItemListBox(this, this);
    connect(list_, &CFeedItemListBox::openRequested, this, [this] {
        // Posted, as a command: the key or click is handled first.
        QTimer::singleShot(0, this, [this] { runCommand(kOpenItem); });
    });

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 1, 4, 1);
    top->setSpacing(6);
    top->addWidget(caption);
    top->addWidget(lastUpdated_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(list_, 1);

    // 318 by 128 dialog units of the window's font.
    const QFontMetrics metrics(font());
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the character height. With a font 7 wide and 16 high this gives 556 by 256 pixels.
    resize(318 * metrics.averageCharWidth() / 4, 128 * metrics.height() / 8);
    setMinimumSize(3 * 112 / 2, 2 * 27);
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));

    SectionLock guard(tableLock, "OnInitDialog()");
    // A window already there for the cookie keeps its place.
    if (windowTable().emplace(hookCookie_, this).second) inTable_ = true;
}

// The table entry goes at once, so a new request for the same cookie builds a fresh window even
// while this one waits for deletion. deleteLater() lets the handler that led here, such as
// closeEvent(), return before the object is gone.
void CMonitorWindow::destroyWindow() {
    {
        SectionLock guard(tableLock, "DestroyWindow()");
        auto it = windowTable().find(hookCookie_);
        // The entry is erased only if it is this window's own, since another window may hold the
        // cookie.
        if (inTable_ && it != windowTable().end() && it->second == this) {
            windowTable().erase(it);
        } else {
            logLine("ERROR: Can't find ourself in the window table.");
        }
        inTable_ = false;
    }
    hide();
    deleteLater();
}

CMonitorWindow* CMonitorWindow::findMonitorWindow(int64_t hookCookie) {
    CMonitorWindow* window = nullptr;
    {
        SectionLock guard(tableLock, "findMonitorWindow()");
        auto it = windowTable().find(hookCookie);
        if (it != windowTable().end()) window = it->second;
    }
    // Done after tableLock is released, so the table isn't held while a file is read. Callers thus
    // work with the channel's current settings. They only borrow the pointer and must not keep it
    // past a return to the event loop, where the window may be deleted.
    if (window != nullptr) window->reloadChannelConfig();
    return window;
}

size_t CMonitorWindow::windowCount() {
    SectionLock guard(tableLock, "findMonitorWindow()");
    return windowTable().size();
}

void CMonitorWindow::reloadChannelConfig() {
    // A channel file that has gone keeps what was read last.
    if (fileExists(channelFile_)) channelConfig_.load(tools::FilePath(channelFile_));
}

void CMonitorWindow::setCaptionFrom(config::Store& channel) {
    const tools::TextVal name =
        tools::channelDisplayName(channels::getDisplayNameFromStore(channel), tools::DisplayNameMode::shortened);
    setWindowTitle(QString::fromStdString(name.asText()));
    logLine("Caption: " + name.asText());
}

// Needs create() first, as a change in hiding refills the list. A value that the request lacks
// comes from the hook's settings.
void CMonitorWindow::applyHookParameters(config::Store& request) {
    const Settings& s = settings();
    const bool hideBefore = hideReadItems_;
    hideReadItems_ = request.getBool("ChannelHookParameters", "Hide Read Items", s.defaultHideReadItems);
    const bool onTop = request.getBool("ChannelHookParameters", "Always On Top", s.defaultAlwaysOnTop);
    setCaptionFrom(channelConfig_);
    // Both the remembered value and the real window flag are compared, so the flags are touched
    // only when something differs; setting them needlessly would make the window flicker.
    if (onTop != alwaysOnTop_ || ((windowFlags() & Qt::WindowStaysOnTopHint) != 0) != onTop) {
        alwaysOnTop_ = onTop;
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        // Changing the flags hides the window: it comes back where it was.
        if (shown) show();
    }
    if (hideReadItems_ != hideBefore) loadFeedItems();
}

// Takes the lock that loadFeedItems() holds throughout. A std::mutex can't be taken twice by one
// thread, so code running under it may only schedule a repaint, not force one.
bool CMonitorWindow::drawingDisabled() {
    SectionLock guard(itemListLock_, "DrawItem()");
    return drawingDisabled_;
}

bool CMonitorWindow::isViewedRecord(int record) {
    SectionLock guard(itemListLock_, "DrawItem()");
    // The index may come from a row older than the records, so it is checked first: with two
    // records, 2 or -1 is simply not viewed.
    return record >= 0 && size_t(record) < items_.size() && viewedIds_.count(items_[size_t(record)].id) != 0;
}

// Works in a fixed order: label, archive, records, viewed ids, rows. When the archive is missing
// it throws before the records change, so the earlier rows stay.
void CMonitorWindow::loadFeedItems() {
    SectionLock guard(itemListLock_, "loadFeedItems()");
    drawingDisabled_ = true;
    struct Restore {
        CMonitorWindow* window;
        // Runs on a throw as well, so drawing can't stay switched off. Being declared after guard,
        // this object is destroyed before it, and the flag is still changed under the lock.
        ~Restore() {
            window->drawingDisabled_ = false;
            window->list_->viewport()->update();
        }
    } restore{this};

    lastUpdated_->setText(QString::fromStdString(asctimeText(channelConfig_.getInt64("State", "LastFetchTime", 0))));
    const uint32_t channelId = channelConfig_.getULong("Config", "LocalChannelId", 0);
    const bool strict = channelConfig_.getBool("Settings", "StrictItemUniqueness", false);

    // The archive is the program's: a path that names none is an error,
    // never a reason to create one.
    if (!fileExists(archivePath_)) throw RuntimeError(istring(15605).format(archivePath_));
    archive2::ArchiveDb* archive = archive2::getArchiveDb(tools::FilePath(archivePath_));
    std::unique_ptr<archive::Feed> feed = archive->loadLastFeedForParent(channelId, strict);
    // Without a feed the records of the previous load are kept, and the rows are rebuilt from
    // them.
    if (feed) {
        // Held while the items are copied. The records keep their own id, address and title, so
        // the list needs nothing from the feed once this block ends.
        CThreadSafetyExSharedLock feedGuard(&feed->lock());
        items_.clear();
        const archive::ItemList& list = feed->getItems();
        for (size_t n = 0; n < list.size(); ++n) {
            archive::Item* item = list.at(n);
            FeedItemRecord record;
            record.id = item->getItemId();
            record.url = item->getUrl();
            record.title = item->getTitle(true);
            items_.push_back(std::move(record));
        }
    }
    viewedIds_.clear();
    archive->getViewedItemsInLastFeed(channelId, viewedIds_);
    fillList();
}

// Runs under itemListLock_, which loadFeedItems() holds; it doesn't take the lock itself.
void CMonitorWindow::fillList() {
    // Read before clear(), which resets the current row to -1.
    const int selected = list_->currentRow();
    list_->setUpdatesEnabled(false);
    list_->clear();
    size_t shown = 0;
    for (size_t n = 0; n < items_.size(); ++n) {
        // Skipped records make row numbers and record indexes differ: with three records of which
        // the second is viewed and hidden, rows 0 and 1 carry records 0 and 2.
        if (hideReadItems_ && viewedIds_.count(items_[n].id) != 0) continue;
        auto* row = new QListWidgetItem(QString::fromStdString(items_[n].title.asText()));
        row->setData(CFeedItemListBox::kRecordRole, static_cast<int>(n));
        list_->addItem(row);
        ++shown;
    }
    // The index, not the item: after a change another row, or none, is
    // the selected one.
    if (selected >= 0 && selected < list_->count())
        list_->setCurrentRow(selected);
    else
        list_->selectionModel()->clearCurrentIndex();
    list_->setUpdatesEnabled(true);
    logLine("Feed items listed: " + std::to_string(shown) + " of " + std::to_string(items_.size()) + ".");
}

// Replaces the ids but leaves the rows alone, so it suits only a window that shows read items. The
// caller repaints afterwards, and the delegate then sees the new ids.
void CMonitorWindow::loadViewedFeedItemIds(archive2::ArchiveDb& archive) {
    SectionLock guard(itemListLock_, "loadFeedItems()");
    viewedIds_.clear();
    archive.getViewedItemsInLastFeed(channelConfig_.getULong("Config", "LocalChannelId", 0), viewedIds_);
}

QMenu* CMonitorWindow::buildContextMenu(bool openEnabled) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("menu_1001"));
    const struct {
        int id;
        const char* text;
    } entries[] = {{kOpenItem, "&Open item"}, {0, nullptr},      {kUpdateNow, "&Update now"},
                   {kProperties, "&Properties"}, {0, nullptr}, {kClose, "&Close"}};
    for (const auto& entry : entries) {
        // An entry without text is a separator.
        if (entry.text == nullptr) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(entry.text));
        action->setObjectName(QString::number(entry.id));
        action->setData(entry.id);
        if (entry.id == kOpenItem) {
            action->setEnabled(openEnabled);
            menu->setDefaultAction(action);
        }
    }
    return menu;
}

void CMonitorWindow::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // sizeHintForRow() gives -1 for an empty list, so the font's height stands in.
    const int itemHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : list_->fontMetrics().height();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        QListWidgetItem* current = list_->currentItem();
        const bool open = current != nullptr && current->isSelected();
        QPoint point;
        if (open) {
            // Places the menu inside the selected row: a row 20 high puts it 20 pixels from the
            // left and 10 below the row's top.
            const QRect r = list_->visualItemRect(current);
            const int h = r.height() / 2;
            point = QPoint(r.left() + 2 * h, r.top() + h);
        } else {
            point = QPoint(2 * (itemHeight / 2), itemHeight / 2);
        }
        showContextMenu(list_->viewport()->mapToGlobal(point), open);
        return;
    }
    const QPoint inList = list_->mapFromGlobal(event->globalPos());
    // A click beside the list, on the line with the fetch time, opens no menu.
    if (!list_->rect().contains(inList)) return;
    // itemAt() expects viewport coordinates, not those of the list used for the check above.
    QListWidgetItem* under = list_->itemAt(list_->viewport()->mapFromGlobal(event->globalPos()));
    if (under != nullptr) {
        // Makes the clicked row current and selected, because onOpenItem() takes its item from
        // there and not from the click.
        list_->setCurrentItem(under);
    } else {
        list_->clearSelection();
        list_->selectionModel()->clearCurrentIndex();
    }
    showContextMenu(event->globalPos(), under != nullptr);
}

void CMonitorWindow::showContextMenu(const QPoint& globalPoint, bool openEnabled) {
    std::unique_ptr<QMenu> menu(buildContextMenu(openEnabled));
    // exec() returns null when the menu is dismissed. The menu lives until this method ends, so
    // the chosen action can still be read.
    QAction* chosen = menu->exec(globalPoint);
    if (chosen != nullptr) runCommand(chosen->data().toInt());
}

void CMonitorWindow::runCommand(int command) {
    switch (command) {
    case kOpenItem:
        onOpenItem();
        break;
    case kUpdateNow:
        sendToHost(protocol::kUpdateChannel, {channelCookie_});
        break;
    case kProperties:
        sendToHost(protocol::kOpenChannelProperties, {channelCookie_, hookCookie_});
        break;
    case kClose:
        // Queued, so the menu's call has returned before the window closes. The timer is tied to
        // the window and lapses if that goes first.
        QTimer::singleShot(0, this, [this] { close(); });
        break;
    default:
        break;
    }
}

void CMonitorWindow::onOpenItem() {
    // Zero stands for no item: nothing current, a current row that isn't selected, or an index
    // beyond the records. The user then hears a beep and the host is sent nothing.
    int64_t itemId = 0;
    {
        SectionLock guard(itemListLock_, "OnOpenItem()");
        QListWidgetItem* current = list_->currentItem();
        const int record = current != nullptr && current->isSelected()
                               ? current->data(CFeedItemListBox::kRecordRole).toInt()
                               : -1;
        if (record >= 0 && size_t(record) < items_.size()) itemId = items_[size_t(record)].id;
    }
    if (itemId == 0) {
        QApplication::beep();
        return;
    }
    // Sent once the lock is released.
    sendToHost(protocol::kOpenFeedItem, {channelCookie_, itemId});
}

void CMonitorWindow::sendToHost(int32_t message, const std::vector<int64_t>& args) {
    const HostRequestSink& sink = hostSink();
    // With no sink set, the request is dropped silently.
    if (sink) sink(message, args);
}

// QDialog calls this for Escape and would merely hide the window, leaving it in the table.
void CMonitorWindow::reject() { destroyWindow(); }

// The base class isn't called, as its own handling goes through reject() and would run
// destroyWindow() a second time.
void CMonitorWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    destroyWindow();
}

}  // namespace glimmet
