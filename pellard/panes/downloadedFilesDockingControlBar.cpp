/*
 * Shows downloaded files in a dockable tree, one folder per channel with its files below, newest
 * first. Each item carries a heap-allocated info struct that the pane frees itself, so removals go
 * through removeFileItem or removeChannelItem. Folders are filled from the download manager by
 * reload and then kept current by its events, which are moved to the GUI thread first, and by the
 * UI events. Files the user hides or opens stay on disk and enter the options' hidden set, which
 * addFileItem consults before it shows anything. Commands from menu, keys and middle mouse button
 * act on the tree's current item.
 */
#include "pellard/panes/downloadedFilesDockingControlBar.h"

#include "channels/channel.h"
#include "net/url.h"
#include "options/registries.h"
#include "pellard/common/downloadChannels.h"
#include "pellard/common/fileKindIcon.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/middleMouseButtonHandler.h"
#include "rss/summaryLinks.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace {

// Null means the global instance. The destructor asks downloadManager() again to unregister, so
// this must not change while a pane exists.
download::DownloadManager* gDownloadedFilesDockingControlBarManager = nullptr;
// Read by toggleIn when it creates a pane; null means the global options. Panes that already exist
// are not affected.
options::GlobalOptions* gNewPaneOptions = nullptr;

// A function-local static is constructed on first call, so it can be set or read whatever the
// order of static initialisation. While it is empty, openFile hands the path to QDesktopServices.
std::function<void(const std::string&)>& launcher() {
    static std::function<void(const std::string&)> l;
    return l;
}

// The same pattern for showing a file's folder: when set it receives the file's full path,
// otherwise the containing directory is opened.
std::function<void(const std::string&)>& folderShower() {
    static std::function<void(const std::string&)> s;
    return s;
}

std::string downloadedFilesDockingControlBarText(int32_t id) { return uiLib::internal::istring(id); }

// Replaces the first "%1" only and does not scan the inserted value, so a path that itself
// contains "%1" comes out intact. A message without the marker is returned unchanged and the value
// is dropped.
std::string downloadedFilesDockingControlBarFormat1(int32_t id, const std::string& value) {
    std::string message = downloadedFilesDockingControlBarText(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, value);
    return message;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "/dl/news/a.mp3" gives "a.mp3"; a path without a slash is returned whole, and one that ends in a
// slash gives an empty name.
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory is cut off first so that a dot in it cannot count: "/v1.2/readme" has no
// extension. The result keeps its dot and is the last part only, so "a.tar.gz" gives ".gz".
std::string downloadedFilesDockingControlBarExtensionOf(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

QIcon kindIcon(int kind) {
    QStyle* style = QApplication::style();
    if (kind == 4) return style->standardIcon(QStyle::SP_MediaVolume);
    if (kind == 5) return style->standardIcon(QStyle::SP_MediaPlay);
    return style->standardIcon(QStyle::SP_FileIcon);
}

void downloadedFilesDockingControlBarRegisterMenu() {
    // The static's initialiser runs once per process, so creating further panes does not register
    // the menu again.
    static const bool registered = [] {
        (void)optionsStringsRegistered();
        registerContextMenu(CDownloadedFilesDockingControlBar::kContextMenu, {{33109, "&Open file"},
                                                                              {33215, "Open file &location"},
                                                                              {kCmdOpenFilesChannel, "Open &channel"},
                                                                              {0, ""},
                                                                              {kCmdHideDownloadedFile, "&Hide file"},
                                                                              {33113, "&Restore hidden files"},
                                                                              {0, ""},
                                                                              {33114, "Restore all hidden files"}});
        return true;
    }();
    (void)registered;
}

// The item data role under which each item keeps the pointer to its info struct.
constexpr int kInfoRole = Qt::UserRole + 7;

// The pointer is stored as a void* made from an ItemInfo*, so it must be read back as exactly that
// type; the callers then use dynamic_cast to tell folders from files. A null item, or one without
// data, gives null.
ItemInfo* infoOf(const QTreeWidgetItem* item) {
    return item ? static_cast<ItemInfo*>(item->data(0, kInfoRole).value<void*>()) : nullptr;
}

}  // namespace

// ---- The tree ----------------------------------------------------------------

CDownloadedFilesAppTreeCtrl::CDownloadedFilesAppTreeCtrl(CDownloadedFilesDockingControlBar& pane)
    : CAppTreeCtrl(nullptr, &pane), pane_(pane) {
    setOwner(this);
    setObjectName(QStringLiteral("Downloaded Files"));
    setHeaderHidden(true);
    setDragEnabled(true);
    QAbstractItemView::setDragEnabled(true);
    // Files can be dragged out, but the tree accepts no drops.
    setDragDropMode(QAbstractItemView::DragOnly);
    // Every expand or collapse, the program's own too, is kept.
    QObject::connect(this, &QTreeWidget::itemExpanded, &pane_, [this] { pane_.saveCollapsedChannels(); });
    QObject::connect(this, &QTreeWidget::itemCollapsed, &pane_, [this] { pane_.saveCollapsedChannels(); });
}

// Only an unmodified Return, Enter or Space on a file item is taken here; other keys and folder
// items go to the base class.
bool CDownloadedFilesAppTreeCtrl::onKey(int key, uint32_t modifiers) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && modifiers == 0 &&
        pane_.getDownloadedFileItemInfo(currentItem())) {
        // Opening can show message boxes and delete the current item, so it is put off until this
        // key event has been fully handled. The guarded pointer covers a tree destroyed in the
        // meantime.
        QPointer<CDownloadedFilesAppTreeCtrl> alive(this);
        QTimer::singleShot(0, this, [alive] {
            if (alive) alive->onCommand(CDownloadedFilesDockingControlBar::kCmdOpenFile);
        });
        return true;
    }
    return CAppTreeCtrl::onKey(key, modifiers);
}

// Returning true reports the activation as handled. Folder items keep the base class's behaviour.
bool CDownloadedFilesAppTreeCtrl::onItemActivated(QTreeWidgetItem* item) {
    if (!pane_.getDownloadedFileItemInfo(item)) return CAppTreeCtrl::onItemActivated(item);
    pane_.openFile(item);
    return true;
}

bool CDownloadedFilesAppTreeCtrl::onMiddleClick(QTreeWidgetItem* item, uint32_t modifiers) {
    // The pane's commands work on the current item, so the clicked one has to become current
    // before the handler runs.
    if (item) setCurrentItem(item);
    MiddleMouseButtonHandler handler = MiddleMouseButtonHandler::downloadedFiles();
    // The stored choice is read at every click, so a changed option applies without rebuilding the
    // tree.
    handler.setStored(options::GlobalOptions::instance().mouse().getDownloadedFilesMiddleMouseButtonHandler());
    return handler.onClick(static_cast<int32_t>(modifiers), {&pane_, nullptr});
}

bool CDownloadedFilesAppTreeCtrl::onMiddleDoubleClick(QTreeWidgetItem* item, uint32_t modifiers) {
    if (item) setCurrentItem(item);
    MiddleMouseButtonHandler handler = MiddleMouseButtonHandler::downloadedFiles();
    handler.setStored(options::GlobalOptions::instance().mouse().getDownloadedFilesMiddleMouseButtonHandler());
    return handler.onDoubleClick(static_cast<int32_t>(modifiers), {&pane_, nullptr});
}

bool CDownloadedFilesAppTreeCtrl::onCommand(uint32_t id) { return pane_.onCommand(id); }

bool CDownloadedFilesAppTreeCtrl::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    return pane_.onUpdateCommand(id, state);
}

// Only the width is replaced, computed by openingWidth from the width of the column's contents;
// the height stays the base class's.
QSize CDownloadedFilesAppTreeCtrl::sizeHint() const {
    QSize hint = CAppTreeCtrl::sizeHint();
    hint.setWidth(CAppDockingControlBar::openingWidth(*this, sizeHintForColumn(0), hint.width()));
    return hint;
}

void CDownloadedFilesAppTreeCtrl::startDrag(Qt::DropActions) {
    QTreeWidgetItem* item = currentItem();
    DownloadedFileItemInfo* info = nullptr;
    // Folder items are not draggable: without file info no drag starts.
    if (!pane_.getDownloadedFileItemInfo(item, &info)) return;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(info->file.savedFile.str()))});
    // The drag object takes ownership of the mime data, and Qt disposes of the drag itself after
    // exec, so neither is deleted here.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Move is offered beside copy, with copy as the default. The call returns when the drag is
    // over, and its result decides in afterDrag whether the item stays.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    pane_.afterDrag(item, result);
}

// ---- The pane ----------------------------------------------------------------

void CDownloadedFilesDockingControlBar::setLauncher(std::function<void(const std::string&)> l) {
    launcher() = std::move(l);
}
void CDownloadedFilesDockingControlBar::setFolderShower(std::function<void(const std::string&)> s) {
    folderShower() = std::move(s);
}
void CDownloadedFilesDockingControlBar::setDownloadManager(download::DownloadManager* manager) {
    gDownloadedFilesDockingControlBarManager = manager;
}
download::DownloadManager& CDownloadedFilesDockingControlBar::downloadManager() {
    return gDownloadedFilesDockingControlBarManager ? *gDownloadedFilesDockingControlBarManager
                                                    : download::DownloadManager::getInstance();
}

CDownloadedFilesDockingControlBar::CDownloadedFilesDockingControlBar(QWidget* parent, options::GlobalOptions& options)
    : CAppDockingControlBar(QStringLiteral("Downloaded Files"), parent),
      download::EventListener("DownloadedFilesDockingControlBar"),
      options_(options) {
    (void)optionsStringsRegistered();
    downloadedFilesDockingControlBarRegisterMenu();
    setObjectName(QStringLiteral("DownloadedFilesBar"));
    tree_ = new CDownloadedFilesAppTreeCtrl(*this);
    tree_->setProperty("controlId", kTreeId);
    setWidget(tree_);
    applyDisplayOptions();
    // Registration comes last because the handlers work on tree_, which must exist before the
    // first event arrives.
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->addEventHandler(this);
    downloadManager().addHandler(this);
}

CDownloadedFilesDockingControlBar::~CDownloadedFilesDockingControlBar() {
    // Both sources of events are disconnected before the items go, so that no new event is
    // delivered to a pane being taken down. The infos must then be freed while the tree still
    // exists, since Qt deletes tree items but knows nothing of the structs behind them.
    downloadManager().removeHandler(this);
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
    deleteAllItems();
}

CDownloadedFilesDockingControlBar* CDownloadedFilesDockingControlBar::toggleIn(QMainWindow& frame) {
    // Only direct children of the frame are searched, so each main window has its own pane. An
    // existing one is merely shown or hidden and keeps its contents.
    auto* pane = frame.findChild<CDownloadedFilesDockingControlBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (pane) {
        pane->setVisible(!pane->isVisible());
        return pane;
    }
    pane = new CDownloadedFilesDockingControlBar(
        &frame, gNewPaneOptions ? *gNewPaneOptions : options::GlobalOptions::instance());
    frame.addDockWidget(Qt::RightDockWidgetArea, pane);
    // A new pane gets its menu, default command and click mode here, before it is filled. Code
    // that constructs the pane directly has to do these steps and the reload itself.
    pane->tree()->setContextMenu(kContextMenu, static_cast<int32_t>(kCmdOpenFile));
    pane->tree()->setOneClick(pane->options_.mouse().getOneClickMode());
    pane->reload(true);
    pane->show();
    return pane;
}

void CDownloadedFilesDockingControlBar::setOptionsForNewPanes(options::GlobalOptions* options) {
    gNewPaneOptions = options;
}

bool CDownloadedFilesDockingControlBar::isShownIn(const QMainWindow& frame) {
    auto* pane = frame.findChild<CDownloadedFilesDockingControlBar*>(QString(), Qt::FindDirectChildrenOnly);
    return pane && pane->isVisible();
}

// Called from the constructor and again whenever the global options change, so it must stay
// repeatable.
void CDownloadedFilesDockingControlBar::applyDisplayOptions() {
    options::GlobalOptions::DisplayOptions& display = options_.display();
    QFont font(QString::fromStdString(display.getDownloadedFilesFontName()));
    font.setPointSize(display.getDownloadedFilesFontSize());
    tree_->setFont(font);
    // Colours are stored as 0x00BBGGRR.
    auto colour = [](int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); };
    // The lowest byte is red: 0x00FF8000 gives red 0, green 128 and blue 255. Starting from the
    // tree's present palette leaves the other colour roles as they are.
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::Text, colour(display.getDownloadedFilesFgdCol()));
    palette.setColor(QPalette::Base, colour(display.getDownloadedFilesBgdCol()));
    tree_->setPalette(palette);
}

// Accepts a null item, and sets the out pointer to null when the item is not a folder, so callers
// may test either result. The pointer is valid only until the item is removed.
bool CDownloadedFilesDockingControlBar::getChannelItemInfo(QTreeWidgetItem* item, ChannelItemInfo** info) const {
    auto* found = dynamic_cast<ChannelItemInfo*>(infoOf(item));
    if (info) *info = found;
    return found != nullptr;
}

// The counterpart for file items, with the same handling of null. An item is a folder or a file,
// never both, because the two queries cast the one stored pointer to different types.
bool CDownloadedFilesDockingControlBar::getDownloadedFileItemInfo(QTreeWidgetItem* item,
                                                                  DownloadedFileItemInfo** info) const {
    auto* found = dynamic_cast<DownloadedFileItemInfo*>(infoOf(item));
    if (info) *info = found;
    return found != nullptr;
}

bool CDownloadedFilesDockingControlBar::isHiddenFile(const tools::Path& path) const {
    XLOG(options::internal::hiddenDownloadedFilesGroup)
        << "Checking for hidden files: {" << path.str() << "}" << std::endl;
    // Paths are matched with comparePaths rather than by looking the path up in the set, so the
    // comparison rules are those of that function.
    for (const tools::Path& hidden : options_.autoDownload().getHiddenFiles())
        if (tools::comparePaths(hidden, path) == 0) {
            XLOG(options::internal::hiddenDownloadedFilesGroup)
                << "- Matched hidden file: {" << hidden.str() << "}" << std::endl;
            return true;
        }
    return false;
}

// Rebuilds the folder of each channel the manager reports. It does nothing until the channel list
// is ready. The interactive flag decides how a failed query is reported: a message box when the
// user is waiting for the result, a queued notification otherwise.
void CDownloadedFilesDockingControlBar::reload(bool interactive) {
    IDownloadChannels& channels = IDownloadChannels::current();
    if (!channels.ready()) return;
    std::set<uint32_t> parents;
    try {
        downloadManager().getDownloadParents(parents);
    } catch (const std::exception& e) {
        if (interactive)
            uiLib::appMessageBox(downloadedFilesDockingControlBarText(20152) + "\n\n" + e.what(), uiLib::MB_OK);
        else
            NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>(
                downloadedFilesDockingControlBarText(20152), e.what(), true));
        return;
    }
    // Collapsed folders are remembered by the channel's guid, not by its local number.
    const std::set<std::string> collapsed = options_.autoDownload().getCollapsedFolders();
    for (uint32_t parent : parents) {
        const std::optional<DownloadChannel> channel = channels.find(parent);
        // Downloads whose channel is no longer known get no folder.
        if (!channel) continue;
        addChannelFiles(parent);
        if (QTreeWidgetItem* item = findChannelItem(parent, false)) {
            const bool collapse = collapsed.count(channel->guid) > 0;
            // Setting the state would fire the expand and collapse signals and so
            // saveCollapsedChannels, which would store a set taken from a half-filled tree and
            // overwrite the states still to be applied.
            const QSignalBlocker quiet(tree_);
            item->setExpanded(!collapse);
        }
    }
}

// Rebuilds the whole set from the folders now in the tree instead of changing one entry. If saving
// fails, the new set still holds for this session and the error is only logged.
void CDownloadedFilesDockingControlBar::saveCollapsedChannels() {
    std::set<std::string> collapsed;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        ChannelItemInfo* info = nullptr;
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (getChannelItemInfo(item, &info) && !item->isExpanded()) collapsed.insert(info->guid);
    }
    options_.autoDownload().setCollapsedFolders(collapsed);
    try {
        options_.autoDownload().saveCollapsedFolders(options_.userStore());
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save the collapsed channels of the downloaded files: " << e.what() << std::endl;
    }
}

void CDownloadedFilesDockingControlBar::restoreAllHiddenFiles() {
    options_.autoDownload().clearHiddenFiles();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        ChannelItemInfo* info = nullptr;
        // Folders are kept even when emptied (false), so the index loop over the top level stays
        // valid; reload then refills the channels the manager reports.
        if (getChannelItemInfo(tree_->topLevelItem(i), &info)) removeChannelFiles(info->channel, false);
    }
    reload(true);
}

// Works on one channel: asks the manager for its files, takes those that are on the hidden list
// off it and rebuilds the folder.
void CDownloadedFilesDockingControlBar::restoreHiddenFiles(uint32_t channel) {
    std::vector<download::DownloadedFileInfo> files;
    try {
        downloadManager().getDownloadedFiles(channel, files);
    } catch (const std::exception& e) {
        const std::optional<DownloadChannel> c = IDownloadChannels::current().find(channel);
        uiLib::appMessageBox(
            downloadedFilesDockingControlBarFormat1(20156, c ? c->name : std::string()) + "\n\n" + e.what(),
            uiLib::MB_OK);
        return;
    }
    // The matches are collected before the first removal, which also makes the last one known in
    // the loop below.
    std::vector<tools::Path> hidden;
    for (const download::DownloadedFileInfo& file : files)
        if (isHiddenFile(file.savedFile)) hidden.push_back(file.savedFile);
    // The flag is true for the last removal only: three hidden files pass false, false, true.
    for (size_t i = 0; i < hidden.size(); ++i)
        options_.autoDownload().removeHiddenFile(hidden[i], i + 1 == hidden.size());
    // Rebuilding empties the folder first, so files that were visible already do not appear twice.
    if (!hidden.empty()) addChannelFiles(channel);
}

void CDownloadedFilesDockingControlBar::openFile(QTreeWidgetItem* item) {
    DownloadedFileItemInfo* info = nullptr;
    // Also covers no selection and folder items, so onCommand can pass the current item unchecked.
    if (!getDownloadedFileItemInfo(item, &info)) {
        QApplication::beep();
        return;
    }
    const std::string path = info->file.savedFile.str();
    // A file that has disappeared since it was listed is reported and its item removed. The path
    // also joins the hidden set, so it stays out of the tree if a file turns up there again.
    if (!tools::fileExists(info->file.savedFile)) {
        uiLib::appMessageBox(downloadedFilesDockingControlBarFormat1(20153, path), uiLib::MB_OK);
        removeFileItem(item, true, true);
        return;
    }
    // Both sides are lowered and the extension includes its dot, so "Talk.PDF" matches a listed
    // ".pdf" but not "pdf". A name without an extension matches nothing and always needs the
    // user's confirmation.
    const std::string extension = lowerCase(downloadedFilesDockingControlBarExtensionOf(path));
    bool safe = false;
    for (const std::string& allowed : options_.autoDownload().getSafeLaunchFileExtensions())
        if (!extension.empty() && lowerCase(allowed) == extension) safe = true;
    if (!safe && uiLib::appMessageBox(downloadedFilesDockingControlBarFormat1(20154, path),
                                      uiLib::MB_OKCANCEL | uiLib::MB_ICONWARNING) != uiLib::IDOK)
        return;
    // Holding Shift keeps the item in the tree after opening. The current key state is queried, at
    // this point after any confirmation box.
    const bool keep = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    // With this debug setting a message shows the path instead of launching it; the removal below
    // still follows.
    if (uiLib::getDebugBool("DisableDownloadedFilesLaunch", false)) {
        uiLib::appMessageBox("LAUNCH: " + path, uiLib::MB_OK);
    } else {
        try {
            if (launcher())
                launcher()(path);
            else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
                throw std::runtime_error("0");
        } catch (const std::exception& e) {
            uiLib::appMessageBox(downloadedFilesDockingControlBarFormat1(20155, e.what()), uiLib::MB_OK);
        }
    }
    if (!keep) removeFileItem(item, true, true);
}

// Empties the folder and fills it again, which makes repeated calls harmless. If the query fails,
// the folder stays behind empty and a notification names the channel.
void CDownloadedFilesDockingControlBar::addChannelFiles(uint32_t channel) {
    removeChannelFiles(channel, false);
    std::vector<download::DownloadedFileInfo> files;
    try {
        downloadManager().getDownloadedFiles(channel, files);
    } catch (const std::exception& e) {
        const std::optional<DownloadChannel> c = IDownloadChannels::current().find(channel);
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>(
            downloadedFilesDockingControlBarFormat1(20156, c ? c->name : std::string()), e.what(), true));
        return;
    }
    for (const download::DownloadedFileInfo& file : files) addFileItem(file, channel);
}

void CDownloadedFilesDockingControlBar::removeChannelFiles(uint32_t channel, bool removeEmpty) {
    QTreeWidgetItem* folder = findChannelItem(channel, false);
    if (!folder) return;
    std::vector<QTreeWidgetItem*> files;
    // The children are copied first because each removal shifts the indexes of the rest. With
    // removeEmpty the last removal also deletes the folder, so it must not be touched after the
    // loop.
    for (int i = 0; i < folder->childCount(); ++i) files.push_back(folder->child(i));
    for (QTreeWidgetItem* file : files) removeFileItem(file, false, removeEmpty);
}

QTreeWidgetItem* CDownloadedFilesDockingControlBar::insertChannelItem(uint32_t channel) {
    auto* item = new QTreeWidgetItem(tree_);
    auto* info = new ChannelItemInfo;
    info->channel = channel;
    if (const std::optional<DownloadChannel> c = IDownloadChannels::current().find(channel)) info->guid = c->guid;
    // The cast to ItemInfo* before void* is required, as infoOf reads the pointer back as
    // ItemInfo*. From here the item's removal is responsible for freeing the struct.
    item->setData(0, kInfoRole, QVariant::fromValue(static_cast<void*>(static_cast<ItemInfo*>(info))));
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    updateChannelItemText(item);
    return item;
}

QTreeWidgetItem* CDownloadedFilesDockingControlBar::addFileItem(const download::DownloadedFileInfo& file,
                                                                uint32_t channel) {
    // Checked before the folder is looked up, so that a missing or hidden file never creates an
    // empty folder.
    if (!tools::fileExists(file.savedFile) || isHiddenFile(file.savedFile)) return nullptr;
    QTreeWidgetItem* folder = findChannelItem(channel, true);
    if (!folder) return nullptr;
    const bool first = folder->childCount() == 0;
    // Finds the first file that is not newer and inserts before it; with none, the item goes to
    // the end. In a folder with times 30, 20, 10, a new 20 lands at index 1, ahead of its equal,
    // and a 5 at index 3.
    int at = folder->childCount();
    for (int i = 0; i < folder->childCount(); ++i) {
        DownloadedFileItemInfo* other = nullptr;
        if (getDownloadedFileItemInfo(folder->child(i), &other) && other->file.downloadTime <= file.downloadTime) {
            at = i;
            break;
        }
    }
    auto* item = new QTreeWidgetItem;
    const std::string path = file.savedFile.str();
    item->setText(0, QString::fromStdString(fileName(path)));
    item->setIcon(0, kindIcon(fileKindIconIndex(path)));
    auto* info = new DownloadedFileItemInfo;
    info->file = file;
    info->channel = channel;
    item->setData(0, kInfoRole, QVariant::fromValue(static_cast<void*>(static_cast<ItemInfo*>(info))));
    folder->insertChild(at, item);
    // A folder opens when it receives its first file. The signals are blocked so that this
    // automatic expansion is not saved as the user's choice; reload afterwards applies the stored
    // state.
    if (first) {
        const QSignalBlocker quiet(tree_);
        folder->setExpanded(true);
    }
    updateChannelItemText(folder);
    return item;
}

// A linear search by local channel number. With create set, a missing folder is added, so the
// result is null only when create is false.
QTreeWidgetItem* CDownloadedFilesDockingControlBar::findChannelItem(uint32_t channel, bool create) {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        ChannelItemInfo* info = nullptr;
        if (getChannelItemInfo(tree_->topLevelItem(i), &info) && info->channel == channel)
            return tree_->topLevelItem(i);
    }
    return create ? insertChannelItem(channel) : nullptr;
}

QTreeWidgetItem* CDownloadedFilesDockingControlBar::findFileItem(uint32_t channel, const tools::Path& path) {
    QTreeWidgetItem* folder = findChannelItem(channel, false);
    if (!folder) return nullptr;
    for (int i = 0; i < folder->childCount(); ++i) {
        DownloadedFileItemInfo* info = nullptr;
        if (getDownloadedFileItemInfo(folder->child(i), &info) && tools::comparePaths(info->file.savedFile, path) == 0)
            return folder->child(i);
    }
    return nullptr;
}

// Needed after every change to a folder's children, because the count is part of the text: three
// files under "News" give "News (3)". The name is looked up afresh each time, which is how a
// renamed channel reaches its folder.
void CDownloadedFilesDockingControlBar::updateChannelItemText(QTreeWidgetItem* item) {
    ChannelItemInfo* info = nullptr;
    if (!getChannelItemInfo(item, &info)) return;
    const std::optional<DownloadChannel> channel = IDownloadChannels::current().find(info->channel);
    std::string label = channel ? channel->name : std::string();
    if (options_.autoDownload().getShowChannelDownloadedFileCounts() && item->childCount() > 0)
        label += " (" + std::to_string(item->childCount()) + ")";
    item->setText(0, QString::fromStdString(label));
}

// Removes the first folder until none is left, so the children's infos are freed along with the
// folders'.
void CDownloadedFilesDockingControlBar::deleteAllItems() {
    while (tree_ && tree_->topLevelItemCount() > 0) removeChannelItem(tree_->topLevelItem(0));
}

void CDownloadedFilesDockingControlBar::removeChannelItem(QTreeWidgetItem* item) {
    if (!item) return;
    // Deleting a tree item deletes its children but not their infos, so those are freed first,
    // while the children can still be reached.
    for (int i = 0; i < item->childCount(); ++i) delete infoOf(item->child(i));
    delete infoOf(item);
    delete item;
}

// The one place where a file item is removed. hide adds the path to the stored hidden set;
// removeEmptyChannel also drops a folder left without files. After the call the item, and perhaps
// its parent, no longer exists.
void CDownloadedFilesDockingControlBar::removeFileItem(QTreeWidgetItem* item, bool hide, bool removeEmptyChannel) {
    DownloadedFileItemInfo* info = nullptr;
    if (!getDownloadedFileItemInfo(item, &info)) return;
    // Path and parent are copied out here because info and item are both gone before the later
    // steps need them.
    const tools::Path path = info->file.savedFile;
    QTreeWidgetItem* folder = item->parent();
    delete info;
    delete item;
    if (removeEmptyChannel && folder && folder->childCount() == 0) {
        removeChannelItem(folder);
        // Marks the folder as deleted for the label update at the end.
        folder = nullptr;
    }
    if (hide) {
        // The whole set is read, extended and written back; a path already in it is not added
        // twice. If saving fails, the file stays hidden for this session.
        std::set<tools::Path> hidden = options_.autoDownload().getHiddenFiles();
        hidden.insert(path);
        options_.autoDownload().setHiddenFiles(hidden);
        try {
            options_.autoDownload().saveHiddenFiles(options_.userStore());
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't save the hidden downloaded files: " << e.what() << std::endl;
        }
    }
    if (folder) updateChannelItemText(folder);
}

void CDownloadedFilesDockingControlBar::onDownloadEnd(const download::DownloadEndEvent& event) {
    // Downloads that belong to no known channel are ignored.
    if (!IDownloadChannels::current().find(event.getParentId())) return;
    addFileItem(download::DownloadedFileInfo::fromDownloadEndEvent(event), event.getParentId());
}

// Not added to the hidden set: the file leaves the tree because the manager cleaned it up, not
// because the user hid it.
void CDownloadedFilesDockingControlBar::onDownloadCleanup(const download::DownloadCleanupEvent& event) {
    if (QTreeWidgetItem* item = findFileItem(event.getParentId(), event.getSaveFilename()))
        removeFileItem(item, false, true);
}

// Must not touch the tree, as it may run on the manager's thread. The event is cloned because the
// reference need not outlive this call.
void CDownloadedFilesDockingControlBar::onEvent(const download::Event& event) {
    // From the download manager's thread: a copy handled on the GUI's.
    std::shared_ptr<download::Event> copy(event.clone().release());
    // The pane can be destroyed while the call waits in the queue, hence the guarded pointer. The
    // queued connection runs the handler in the pane's thread. Event kinds other than end and
    // cleanup are dropped there.
    QPointer<CDownloadedFilesDockingControlBar> alive(this);
    QMetaObject::invokeMethod(
        this,
        [alive, copy] {
            if (!alive) return;
            if (auto* end = dynamic_cast<const download::DownloadEndEvent*>(copy.get()))
                alive->onDownloadEnd(*end);
            else if (auto* cleanup = dynamic_cast<const download::DownloadCleanupEvent*>(copy.get()))
                alive->onDownloadCleanup(*cleanup);
        },
        Qt::QueuedConnection);
}

void CDownloadedFilesDockingControlBar::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) {
    applyDisplayOptions();
    tree_->setOneClick(options_.mouse().getOneClickMode());
    tree_->setContextMenu(kContextMenu, static_cast<int32_t>(kCmdOpenFile));
    // With this flag set the folders are rebuilt. Otherwise refreshing the labels is enough, which
    // picks up a change of the option that shows file counts.
    if (event.getFlag2()) {
        reload(true);
        return;
    }
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) updateChannelItemText(tree_->topLevelItem(i));
}

// The folder goes with all its file items in one step, and the hidden set is left alone.
void CDownloadedFilesDockingControlBar::onChannelDeleted(const ChannelDeletedUiEvent& event) {
    if (!event.getChannel()) return;
    if (QTreeWidgetItem* item = findChannelItem(event.getChannel()->getLocalChannelId(), false))
        removeChannelItem(item);
}

void CDownloadedFilesDockingControlBar::onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) {
    if (!event.getChannel()) return;
    if (QTreeWidgetItem* item = findChannelItem(event.getChannel()->getLocalChannelId(), false))
        updateChannelItemText(item);
}

// When an address belonging to a listed file is opened elsewhere in the program, the file is
// treated as opened here: its item is removed and its path hidden.
void CDownloadedFilesDockingControlBar::onUrlOpened(const UrlOpenedUiEvent& event) {
    if (!event.getChannel()) return;
    QTreeWidgetItem* folder = findChannelItem(event.getChannel()->getLocalChannelId(), false);
    if (!folder) return;
    std::string opened = event.getUrl().toString();
    // A separate copy, because fileUrlToPath works on its argument while the original text is
    // still needed for the address comparisons.
    std::string asPath = opened;
    const bool isFile = net::fileUrlToPath(asPath);
    for (int i = 0; i < folder->childCount(); ++i) {
        DownloadedFileItemInfo* info = nullptr;
        if (!getDownloadedFileItemInfo(folder->child(i), &info)) continue;
        const std::string url = info->file.url.toString();
        // A file can be opened by its enclosure link, its download address or a file URL. The
        // first two are compared without regard to case, the last as a path.
        const std::string enclosure = rss::makeEnclosureOpenUrl(info->file.rowId, url);
        if (lowerCase(opened) == lowerCase(enclosure) || lowerCase(opened) == lowerCase(url) ||
            (isFile && tools::comparePaths(tools::Path(asPath), info->file.savedFile) == 0)) {
            removeFileItem(folder->child(i), true, true);
            // Stopping at the first match is required: the removal shifts the children and may
            // have deleted the folder this loop runs over.
            return;
        }
    }
}

// A file item answers with the channel of its folder, so channel commands work from either kind of
// item.
std::optional<uint32_t> CDownloadedFilesDockingControlBar::selectedChannel() const {
    QTreeWidgetItem* item = tree_->currentItem();
    ChannelItemInfo* channel = nullptr;
    DownloadedFileItemInfo* file = nullptr;
    if (getChannelItemInfo(item, &channel)) return channel->channel;
    if (getDownloadedFileItemInfo(item, &file)) return file->channel;
    return std::nullopt;
}

void CDownloadedFilesDockingControlBar::hideSelected() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (getDownloadedFileItemInfo(item)) {
        // The hint dialog asks for confirmation; anything but OK leaves the item. The focus then
        // goes back to the tree so that keyboard use can continue.
        const int answer = CHintDlg("HideDownloadedFile", this).DoModal();
        tree_->setFocus();
        if (answer == uiLib::IDOK) removeFileItem(item, true, true);
        return;
    }
    ChannelItemInfo* channel = nullptr;
    if (!getChannelItemInfo(item, &channel)) {
        QApplication::beep();
        return;
    }
    const int answer = CHintDlg("HideAllDownloadedFiles", this).DoModal();
    tree_->setFocus();
    if (answer != uiLib::IDOK) return;
    // Copied before removal for the shifting indexes. Removing the last file deletes the folder
    // too, so item is invalid after this loop.
    std::vector<QTreeWidgetItem*> files;
    for (int i = 0; i < item->childCount(); ++i) files.push_back(item->child(i));
    for (QTreeWidgetItem* file : files) removeFileItem(file, true, true);
}

// Returns true for each command the pane owns, even when it could only beep for lack of a suitable
// selection; false means the id is not the pane's.
bool CDownloadedFilesDockingControlBar::onCommand(uint32_t id) {
    QTreeWidgetItem* item = tree_->currentItem();
    DownloadedFileItemInfo* file = nullptr;
    switch (id) {
        case kCmdOpenFile:
            openFile(item);
            return true;
        case kCmdOpenLocation:
            if (!getDownloadedFileItemInfo(item, &file)) {
                QApplication::beep();
                return true;
            }
            if (folderShower())
                folderShower()(file->file.savedFile.str());
            else
                QDesktopServices::openUrl(
                    QUrl::fromLocalFile(QFileInfo(QString::fromStdString(file->file.savedFile.str())).absolutePath()));
            return true;
        case kCmdOpenChannel: {
            const std::optional<uint32_t> channel = selectedChannel();
            if (!channel) {
                QApplication::beep();
                return true;
            }
            // Zero is passed when a folder is selected, as there is no particular item to go to.
            const uint32_t itemId = getDownloadedFileItemInfo(item, &file) ? file->file.itemId : 0;
            if (!IDownloadChannels::current().openChannel(*channel, itemId)) QApplication::beep();
            return true;
        }
        case kCmdHideFile:
            hideSelected();
            return true;
        case kCmdRestoreHidden: {
            const std::optional<uint32_t> channel = selectedChannel();
            if (!channel)
                QApplication::beep();
            else
                restoreHiddenFiles(*channel);
            return true;
        }
        case kCmdRestoreAll:
            restoreAllHiddenFiles();
            return true;
        default:
            return false;
    }
}

// Mirrors the checks in onCommand, so a command that would only beep is disabled. The hide command
// also changes its text, as it acts on one file or on a folder's whole contents.
bool CDownloadedFilesDockingControlBar::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    QTreeWidgetItem* item = tree_->currentItem();
    const bool isFile = getDownloadedFileItemInfo(item), isChannel = getChannelItemInfo(item);
    switch (id) {
        case kCmdOpenFile:
        case kCmdOpenLocation:
            state.enabled = isFile;
            return true;
        case kCmdOpenChannel:
        case kCmdRestoreHidden:
            state.enabled = isFile || isChannel;
            return true;
        case kCmdHideFile:
            state.enabled = isFile || isChannel;
            if (isFile || isChannel) {
                state.hasText = true;
                state.text = downloadedFilesDockingControlBarText(isFile ? 20652 : 20653);
            }
            return true;
        case kCmdRestoreAll:
            state.enabled = true;
            return true;
        default:
            return false;
    }
}

void CDownloadedFilesDockingControlBar::afterDrag(QTreeWidgetItem* item, Qt::DropAction result) {
    DownloadedFileItemInfo* info = nullptr;
    if (!getDownloadedFileItemInfo(item, &info)) return;
    // The path is copied before a removal can free the info it comes from.
    lastDragged_ = info->file.savedFile.str();
    // A target may take the file away without reporting a move, so its existence is checked as
    // well. After a plain copy the file is still there and the item stays.
    if (result == Qt::MoveAction || !tools::fileExists(info->file.savedFile)) removeFileItem(item, true, true);
}
