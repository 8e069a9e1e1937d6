/*
 * Shows each workpad of the options as a dockable list of saved links and turns menu, toolbar,
 * key, clipboard and drag actions into changes of that workpad. Bars are found by workpad guid in
 * one map, which the constructor and destructor keep up to date. A bar's rows hold their own heap
 * copies of the items, in the same order as the stored workpad, so a row number doubles as an item
 * index. Edits therefore change both the row and the stored workpad, and saveItems then writes a
 * snapshot of the stored items to the archive. The stored workpads are reached under the options'
 * lock, which is released before a dialog opens or another method that takes it is called.
 */
#include "pellard/panes/workpadDockingControlBar.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/externalTextEditor.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/panes/workpadConfigDlg.h"
#include "pellard/panes/workpadItemDlg.h"
#include "pellard/panes/workpadOleDropTarget.h"
#include "pellard/panes/workpadToolbar.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/shell/workpads.h"
#include "pellard/widgets/commandActions.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/clipboard.h"
#include "win32tools/istring.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

using uiLib::internal::istring;

// Keyed by workpad guid. The pointers do not own the bars, and a hidden bar keeps its entry, so
// being listed here does not mean being visible.
std::map<std::string, CWorkpadDockingControlBar*> gWorkpadDockingControlBarBars;
// Not owned. While it is null, options() falls back to the global instance.
options::GlobalOptions* gWorkpadDockingControlBarOptions = nullptr;
// A QPointer turns null by itself when the frame is destroyed, so the tests of it below also cover
// a closed main window.
QPointer<QMainWindow> gWorkpadDockingControlBarFrame;
// Advanced by countCreatedWorkpad() and used just to offset new floating bars, so it has no
// influence on what is stored.
int gCreatedWorkpads = 0;

// The static is built on first use and returned by reference, which lets setItemSaver() assign to
// it. While it is empty, saveItems() writes through the archive request instead.
CWorkpadDockingControlBar::ItemSaver& saver() {
    static CWorkpadDockingControlBar::ItemSaver s;
    return s;
}
// Works like saver(): an empty opener leaves openItems() to choose between the channel page, the
// simple browser and the outside browser.
CWorkpadDockingControlBar::ItemOpener& workpadDockingControlBarOpener() {
    static CWorkpadDockingControlBar::ItemOpener o;
    return o;
}

// Texts of the bar's commands, in the order of its menu.
struct CommandText {
    uint32_t id;
    // The ampersand marks the menu mnemonic. The toolbar tooltips reuse this text with the
    // ampersand taken out.
    const char* text;
};
constexpr CommandText kCommands[] = {
    {CWorkpadDockingControlBar::kCmdOpen, "&Open"},
    {CWorkpadDockingControlBar::kCmdOpenNewWindow, "Open in &new window"},
    {CWorkpadDockingControlBar::kCmdCopyUrl, "&Copy URL"},
    {CWorkpadDockingControlBar::kCmdEmail, "&Email"},
    {CWorkpadDockingControlBar::kCmdRemove, "&Remove"},
    {CWorkpadDockingControlBar::kCmdEditNotes, "Edit no&tes"},
    {CWorkpadDockingControlBar::kCmdProperties, "&Properties"},
    {CWorkpadDockingControlBar::kCmdAddFromClipboard, "Add from c&lipboard"},
    {CWorkpadDockingControlBar::kCmdOpenAll, "Open all"},
    {CWorkpadDockingControlBar::kCmdRemoveAll, "Remove all"},
    {CWorkpadDockingControlBar::kCmdWorkpadProperties, "Workpad properties"},
    {CWorkpadDockingControlBar::kCmdCloseAll, "Close all workpads"},
};
// The tool bar (resource 449); 0 is a separator.
constexpr uint32_t kToolbarButtons[] = {33080, 33127, 33081, 33082, 33083, 33086, 0, kCmdAddFromClipboard, 0, 33187, 33085, 0, 33094};

// An unknown id gives an empty string and not null, because the constructor builds a std::string
// straight from the result.
const char* commandText(uint32_t id) {
    for (const CommandText& c : kCommands)
        if (c.id == id) return c.text;
    return "";
}

// The initialiser of a function-local static runs once, so each bar's constructor can call this
// and the menu is still registered a single time.
void workpadDockingControlBarRegisterMenu() {
    static const bool registered = [] {
        std::vector<ContextMenuEntry> entries;
        for (const CommandText& c : kCommands) {
            // An entry with id 0 goes in before these two commands. That splits the menu into
            // three groups: seven commands for the selected item, three for adding, opening and
            // removing, and two for workpads.
            if (c.id == CWorkpadDockingControlBar::kCmdAddFromClipboard ||
                c.id == CWorkpadDockingControlBar::kCmdWorkpadProperties)
                entries.push_back({0, ""});
            entries.push_back({c.id, c.text});
        }
        registerContextMenu(CWorkpadDockingControlBar::kContextMenu, std::move(entries));
        return true;
    }();
    (void)registered;
}

std::string workpadDockingControlBarFormat1(int32_t id, const std::string& value) { return istring(id).format(value); }

// queryKeyboardModifiers() asks for the keys held right now and not for those of the last event,
// which matters for commands that run later from a timer.
bool shiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }
bool ctrlHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier; }

// Casting a null frame gives null, so before createWorkpadBars() has run, or after the frame is
// gone, the search moves on to the top-level windows. Callers must handle a null result.
IMainWindow* workpadDockingControlBarMainFrame() {
    if (auto* frame = dynamic_cast<IMainWindow*>(gWorkpadDockingControlBarFrame.data())) return frame;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<IMainWindow*>(w)) return frame;
    return nullptr;
}

// Null for an item without a parent channel and while the engine has no channel manager, so labels
// and opening have to work without a channel.
channels::Channel* findChannel(const std::string& guid) {
    if (guid.empty()) return nullptr;
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    return manager ? manager->findChannelByGuid(guid) : nullptr;
}

// The list of a bar: it drags its rows out as workpad items.
class WorkpadList : public CAppListCtrl {
public:
    WorkpadList(CWorkpadDockingControlBar& bar) : CAppListCtrl(&bar, 0, &bar), bar_(bar) {}

protected:
    // Runs the whole drag. The item pointer is taken beforehand because it still identifies the
    // dragged row when the drop has changed the row numbers.
    void startDrag(Qt::DropActions) override {
        const int row = firstSelected();
        if (row < 0) return;
        archive2::WorkpadItem* copy = bar_.itemAt(row);
        QMimeData* data = bar_.dragData(row);
        if (!copy || !data) {
            frameSettings::beep();
            return;
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // exec() runs its own event loop until the drop, and the bar may be destroyed in that
        // time. After it returns nothing of the bar or this list is touched unless the pointer is
        // still set.
        QPointer<CWorkpadDockingControlBar> alive(&bar_);
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        if (alive) alive->afterDrag(copy, result);
    }

private:
    CWorkpadDockingControlBar& bar_;
};

}  // namespace

// ---- The registry and the static operations --------------------------------

const std::map<std::string, CWorkpadDockingControlBar*>& CWorkpadDockingControlBar::registry() {
    // Includes bars that are hidden, and those whose workpad no longer exists.
    return gWorkpadDockingControlBarBars;
}

// Keeps the pointer without taking ownership. Passing null goes back to the global instance.
void CWorkpadDockingControlBar::setOptions(options::GlobalOptions* options) {
    gWorkpadDockingControlBarOptions = options;
}
options::GlobalOptions& CWorkpadDockingControlBar::options() {
    return gWorkpadDockingControlBarOptions ? *gWorkpadDockingControlBarOptions : options::GlobalOptions::instance();
}
// Setting an empty function restores the archive request as the way to save.
void CWorkpadDockingControlBar::setItemSaver(ItemSaver s) { saver() = std::move(s); }
void CWorkpadDockingControlBar::setItemOpener(ItemOpener o) { workpadDockingControlBarOpener() = std::move(o); }
void CWorkpadDockingControlBar::countCreatedWorkpad() { ++gCreatedWorkpads; }

// Returns the bar of a workpad, making it if asked to. The result is null when there is no bar and
// create is false, or when the workpad does not exist. With noCheck an existing bar is returned
// without looking its workpad up.
CWorkpadDockingControlBar* CWorkpadDockingControlBar::openWorkpadBar(const std::string& guid, bool create, bool noCheck,
                                                                     QMainWindow* frame) {
    shared::WorkpadOptions& workpads = options().workpads();
    auto found = gWorkpadDockingControlBarBars.find(guid);
    if (found != gWorkpadDockingControlBarBars.end()) {
        if (!noCheck) {
            // A bar can outlast its workpad, since reloadAllWorkpadBars() just hides it, so
            // finding a bar is no proof that the workpad is still there.
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            if (!workpads.findWorkpadByGuid(guid)) return nullptr;
        }
        return found->second;
    }
    if (!create) return nullptr;
    // The name is copied out under the lock, and the lock is given back before the widgets are
    // built.
    std::string caption;
    {
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(guid);
        if (!workpad) return nullptr;
        caption = workpad->getName(0, false, 0);
    }
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    // The suffix shows while the channel manager is not active. reloadAllWorkpadBars() later
    // replaces the title with the bare name.
    if (!manager || manager->getState() != channels::ChannelManager::ACTIVE) caption += " (" + istring(20433) + ")";

    // The host becomes the bar's parent, and Qt deletes the bar together with it. It can be null
    // when no main window is found.
    QMainWindow* host =
        frame ? frame
              : (gWorkpadDockingControlBarFrame ? gWorkpadDockingControlBarFrame.data()
                                                : dynamic_cast<QMainWindow*>(workpadDockingControlBarMainFrame()));
    // The constructor enters the bar in the map, so from here on a second call for this guid finds
    // it.
    auto* bar = new CWorkpadDockingControlBar(guid, host);
    bar->setWindowTitle(QString::fromStdString(caption));
    const QSize size(uiLib::getDebugInt("DefaultWorkpadWidth", 500), uiLib::getDebugInt("DefaultWorkpadHeight", 150));
    bar->resize(size);
    bar->setAllowedAreas(Qt::AllDockWidgetAreas);
    // A caller that names a frame gets a docked bar. Without one the bar is still added to the
    // host, so that it belongs to that window's dock areas, and is then floated.
    if (frame) {
        frame->addDockWidget(Qt::BottomDockWidgetArea, bar);
    } else if (host) {
        host->addDockWidget(Qt::BottomDockWidgetArea, bar);
        bar->setFloating(true);
        // New bars step up and left from the main window's corner, one
        // caption height for each workpad made in this run.
        const int d = (gCreatedWorkpads % 10) * QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // With 3 workpads made and a caption of 30 pixels, d is 90: the bar's right edge lies
        // about 180 pixels left of the window's right edge and its bottom 90 above the window's
        // bottom. The remainder by 10 brings the eleventh position back to the corner.
        const QRect main = host->frameGeometry();
        bar->setGeometry(main.right() - 2 * d - size.width(), main.bottom() - d - size.height(), size.width(),
                         size.height());
    }
    // The items are read from the archive when the engine has one (before
    // that the engine loads them itself once the channel manager runs).
    const std::string archivePath = feedEngine::ArchiveDbWorkerThread::getArchivePath();
    // An empty path means there is no open archive to read from, so the bar starts with whatever
    // items the workpad holds in memory.
    if (!archivePath.empty()) {
        try {
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            if (archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(guid))
                workpad->loadItems(*archive2::getArchiveDb(tools::FilePath(archivePath)));
        } catch (const std::exception& e) {
            // A failed load is reported but does not undo the bar, which is still filled below and
            // returned.
            uiLib::appMessageBox(feedEngine::internal::istring(12789).format(std::string(e.what())),
                                 uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    }
    // Has to come after loadItems(), because it copies the rows from the workpad in memory. The
    // lock taken in the block above has been released by then, and reloadItems() takes it again
    // itself.
    reloadItems(bar);
    return bar;
}

// Can be called repeatedly: openWorkpadBar() returns the bars that exist, so a later call adds
// just the missing ones.
void CWorkpadDockingControlBar::createWorkpadBars(QMainWindow& frame) {
    // Connecting only when the frame changes keeps rebuildWorkpadBars(), which passes the same
    // frame again, from adding a further connection on every call.
    if (gWorkpadDockingControlBarFrame != &frame)
        // The options the frame was given go with it.
        QObject::connect(&frame, &QObject::destroyed, [] { gWorkpadDockingControlBarOptions = nullptr; });
    gWorkpadDockingControlBarFrame = &frame;
    // The item dialog's outside editor is the one the options name.
    ExternalTextEditor::setEditorCommandSource(
        [] { return CWorkpadDockingControlBar::options().basic().getExternalHtmlEditor().str(); });
    // The guids are collected first because openWorkpadBar() takes the same lock itself and may
    // show a message box, neither of which should happen while this loop holds it.
    std::vector<std::string> guids;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        for (const archive2::WorkpadConfig& workpad : workpads.getWorkpads()) guids.push_back(workpad.getGuid());
    }
    for (const std::string& guid : guids) openWorkpadBar(guid, true, false, &frame);
}

bool workpads::addToNamedWorkpad(const std::string& workpad, const archive2::WorkpadItem& item) {
    return CWorkpadDockingControlBar::addToNamedWorkpad(workpad, item);
}

void workpads::reloadAllWorkpadBars() { CWorkpadDockingControlBar::reloadAllWorkpadBars(); }

void workpads::rebuildWorkpadBars() { CWorkpadDockingControlBar::rebuildWorkpadBars(); }

// Makes bars for workpads that have none, then refreshes the titles and rows of the registered
// bars and hides those whose workpad is gone. Before a frame is set, just the second step runs.
void CWorkpadDockingControlBar::rebuildWorkpadBars() {
    if (gWorkpadDockingControlBarFrame) createWorkpadBars(*gWorkpadDockingControlBarFrame);
    reloadAllWorkpadBars();
}

// Brings the registered bars in line with the options after these were changed elsewhere.
void CWorkpadDockingControlBar::reloadAllWorkpadBars() {
    shared::WorkpadOptions& workpads = options().workpads();
    for (auto& [guid, bar] : gWorkpadDockingControlBarBars) {
        std::string name;
        bool exists = false;
        {
            // The lock covers the lookup alone, since reloadItems() below takes it again.
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            if (archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(guid)) {
                exists = true;
                name = workpad->getName(0, false, 0);
            }
        }
        if (!exists) {
            // Deleting the bar here would erase its map entry from within the loop over that map,
            // so it is hidden and stays registered.
            bar->hide();
            continue;
        }
        bar->setWindowTitle(QString::fromStdString(name));
        reloadItems(bar);
    }
}

// Rebuilds the rows from the stored workpad. Item pointers obtained earlier from itemAt() are
// invalid afterwards, and the selection goes to the first row. If the workpad no longer exists,
// the list ends up empty.
void CWorkpadDockingControlBar::reloadItems(CWorkpadDockingControlBar* bar) {
    if (!bar) return;
    bar->deleteAllRows();
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(bar->guid_);
        if (workpad) {
            // The options' lock is taken first and the workpad's second, the same order as in
            // saveItems() and editItem(). Taking them the other way round somewhere could
            // deadlock.
            CThreadSafetyExSharedLock itemsGuard(&workpad->getLock(), __FILE__, __LINE__);
            for (const archive2::WorkpadItem& item : workpad->getItems()) {
                // The row owns this heap copy through its integer row data. It is freed by
                // deleteAllRows() or removeItemAt(), so rows must not be cleared by another path.
                const int row = bar->list_->rows().insertRow(
                    -1, {QString()}, reinterpret_cast<intptr_t>(new archive2::WorkpadItem(item)));
                // The row goes in with an empty text because the label is computed from the row
                // data, which has to be in place first.
                bar->setRowLabel(row);
            }
        }
    }
    if (bar->list_->rows().count() > 0) bar->list_->selectItem(0, true);
}

void CWorkpadDockingControlBar::updateCaption(CWorkpadDockingControlBar* bar, const archive2::WorkpadConfig& workpad) {
    if (bar) bar->setWindowTitle(QString::fromStdString(workpad.getName(0, false, 0)));
}

// An empty name means the first workpad. Otherwise the text is tried as a guid and then as a name,
// so a guid wins over an equal name. True means that a bar was found, also when the item was
// already in it and was just selected.
bool CWorkpadDockingControlBar::addToNamedWorkpad(const std::string& workpad, const archive2::WorkpadItem& item) {
    std::string guid;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* found =
            workpad.empty() ? workpads.getFirstWorkpad() : workpads.findWorkpadByGuid(workpad);
        if (!found && !workpad.empty()) found = workpads.findWorkpadByName(workpad);
        if (found) guid = found->getGuid();
    }
    // The lock is released by now, as openWorkpadBar() takes it itself. A workpad whose bar was
    // not open yet gets one here.
    CWorkpadDockingControlBar* bar = guid.empty() ? nullptr : openWorkpadBar(guid, true, false, nullptr);
    if (!bar) {
        frameSettings::beep();
        return false;
    }
    addWorkpadItem(-1, item, bar, false, true);
    return true;
}

// Adds the item to the rows first, because insertItemRow() decides whether it is a duplicate, and
// then to the stored workpad at the same index. Unless force is set, an item already present is
// merely selected.
void CWorkpadDockingControlBar::addWorkpadItem(int index, const archive2::WorkpadItem& item,
                                               CWorkpadDockingControlBar* bar, bool force, bool ctrlOpensItem) {
    if (!bar) return;
    const int count = bar->list_->rows().count();
    // Out-of-range positions become -1, the value used for appending: with 3 rows, index 3 is kept
    // while 4 or -2 turn into -1.
    if (index < 0 || index > count) index = -1;
    const int row = bar->insertItemRow(index, item, force);
    // A row of -1 means a duplicate. The stored workpad and the archive are left alone then, but
    // showing the bar, the status text and the Ctrl handling below still follow.
    if (row >= 0) {
        {
            // This scope ends before saveItems(), which takes the lock again to copy the items.
            shared::WorkpadOptions& workpads = options().workpads();
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            if (archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(bar->guid_))
                workpad->insertItem(item, index);
        }
        bar->saveItems();
    }
    // When the bar is not to pop up, the main window's status text is the feedback that the item
    // was taken.
    if (options().workpads().getAutoShowWorkpad()) {
        bar->show();
        bar->raise();
        bar->list_->setFocus();
    } else if (IMainWindow* frame = workpadDockingControlBarMainFrame()) {
        frame->setStatusText(workpadDockingControlBarFormat1(20432, getItemLabel(item, true, false)));
    }
    // The command works on the selected row, which insertItemRow() has set to the new or the
    // already present item. Posting it lets the caller, such as a drop, finish before the dialog
    // opens.
    if (ctrlOpensItem && ctrlHeld()) bar->postCommand(kCmdEditNotes);
}

// Succeeds when the entire clipboard text, trimmed, is a URL; a URL inside a longer text does not
// count. On failure the argument keeps its old value.
bool CWorkpadDockingControlBar::clipboardUrl(std::string& url) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    std::string text = clipboard->text().toStdString();
    misc::trim(text);
    if (!win32tools::isUrl(text, false)) return false;
    url = text;
    return true;
}

void CWorkpadDockingControlBar::onNewItemFromClipboard(CWorkpadDockingControlBar* bar) {
    std::string url;
    if (!bar || !clipboardUrl(url)) {
        frameSettings::beep();
        return;
    }
    // Just the URL is known, so the texts start out empty and the row's label falls back to the
    // URL.
    archive2::WorkpadItem item(url, tools::TextVal(std::string(), tools::textValUnknown),
                               tools::TextVal(std::string(), tools::textValUnknown),
                               tools::TextVal(std::string(), tools::textValUnknown), {}, std::string(), std::string());
    addWorkpadItem(-1, item, bar, false, false);
    // The properties open for the selected row. If the URL was already in the workpad, that is the
    // existing item and not a new one.
    if (options().workpads().getAutoEditNewItemsFromClipboard()) {
        bar->show();
        bar->postCommand(kCmdProperties);
    }
}

namespace {
// The bar that holds the keyboard focus, or null.
CWorkpadDockingControlBar* focusedBar() {
    // The focus normally sits on the list or another child, so the search climbs the parents until
    // it meets a bar.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (auto* bar = qobject_cast<CWorkpadDockingControlBar*>(w)) return bar;
    return nullptr;
}
// Opens the first workpad's bar if it has none yet, and gives null when there are no workpads. The
// guid is copied so that the lock is free before openWorkpadBar() needs it.
CWorkpadDockingControlBar* firstWorkpadBar() {
    std::string guid;
    {
        shared::WorkpadOptions& workpads = CWorkpadDockingControlBar::options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        if (archive2::WorkpadConfig* first = workpads.getFirstWorkpad()) guid = first->getGuid();
    }
    return guid.empty() ? nullptr : CWorkpadDockingControlBar::openWorkpadBar(guid, true, false, nullptr);
}
}  // namespace

// A bar with the focus gets the command and its answer is final. Without one, adding from the
// clipboard is the sole command handled, and it goes to the first workpad; if there is none,
// onNewItemFromClipboard() beeps on the null bar.
bool CWorkpadDockingControlBar::routeCommand(uint32_t id) {
    if (CWorkpadDockingControlBar* bar = focusedBar()) return bar->onCommand(id);
    if (id != kCmdAddFromClipboard) return false;
    onNewItemFromClipboard(firstWorkpadBar());
    return true;
}

// Mirrors routeCommand(), so a command is enabled for the same bar that would carry it out.
// Without a focused bar it counts the workpads and does not call firstWorkpadBar(), which could
// open a bar during a mere state update.
bool CWorkpadDockingControlBar::updateRoutedCommand(uint32_t id, uiLib::CommandState& state) {
    if (CWorkpadDockingControlBar* bar = focusedBar()) return bar->onUpdateCommand(id, state);
    if (id != kCmdAddFromClipboard) return false;
    std::string url;
    state.enabled = options().workpads().getWorkpadCount() > 0 && clipboardUrl(url);
    return true;
}

// ---- One bar ---------------------------------------------------------------

CWorkpadDockingControlBar::CWorkpadDockingControlBar(const std::string& guid, QWidget* parent)
    : CAppDockingControlBar(QString(), parent), guid_(guid) {
    // Comes before the list is given kContextMenu further down, so that the menu it refers to
    // exists.
    workpadDockingControlBarRegisterMenu();
    gWorkpadDockingControlBarBars[guid_] = this;
    // QMainWindow saves and restores dock positions by object name, so the name must be unique to
    // the workpad and the same in each run. Changing the prefix would lose saved layouts.
    setObjectName(QStringLiteral("WorkpadBar-") + QString::fromStdString(guid_));
    cmdMsgHackDisabled_ = uiLib::getDebugBool("DisableWorkpadDockingControlBarCmdMsgHack", false);
    // Makes the bar a target of its own router, which the actions created next work through.
    router_.addTarget(this);
    actions_ = std::make_unique<CommandActions>(router_, this);
    // The actions are created for the whole table before the toolbar below looks some of them up
    // by id.
    for (const CommandText& c : kCommands) actions_->action(c.id, c.text);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With toolbars hidden toolbar_ stays null, and updateToolbar() tests for that.
    if (!options().workpads().getHideWorkpadToolbars()) {
        toolbar_ = new CWorkpadToolbar(body);
        toolbar_->setObjectName(QString::number(kToolbarResource));
        toolbar_->setWindowTitle(QString::fromStdString(istring(20694)));
        for (uint32_t id : kToolbarButtons) {
            if (id == 0) {
                toolbar_->addSeparator();
                continue;
            }
            QAction* a = actions_->action(id);
            a->setToolTip(QString::fromStdString(commandText(id)).remove(QLatin1Char('&')));
            toolbar_->addAction(a);
        }
        layout->addWidget(toolbar_);
    }
    list_ = new WorkpadList(*this);
    list_->setObjectName(QString::number(kListId));
    list_->rows().setColumns({QString()});
    list_->setHeaderHidden(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setContextMenu(kContextMenu, static_cast<int32_t>(kCmdOpen));
    connect(list_, &CAppListCtrl::commandChosen, this, [this](uint32_t id) { onCommand(id); });
    layout->addWidget(list_);
    setWidget(body);
    // Focus given to the bar lands in the list, where the key commands are handled.
    setFocusProxy(list_);
    dropTarget_ = new CWorkpadOleDropTarget(*this, *list_);
    applyDisplayOptions();
    // There may be no UI handler yet, hence the test. The destructor takes the registration back
    // in the same way.
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->addEventHandler(this);
    // The buttons depend on whether the focus is inside this bar, so a focus change anywhere in
    // the application refreshes them. Passing this as the context ends the connection with the
    // bar.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateToolbar(); });
    updateToolbar();
}

CWorkpadDockingControlBar::~CWorkpadDockingControlBar() {
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
    auto it = gWorkpadDockingControlBarBars.find(guid_);
    // The entry is erased only if it still points here, because a later bar for the same guid
    // would have replaced it.
    if (it != gWorkpadDockingControlBarBars.end() && it->second == this) gWorkpadDockingControlBarBars.erase(it);
    // Has to happen in this destructor: the list is a child widget that the base class deletes
    // afterwards, and the items known through its row data would be lost with it.
    deleteAllRows();
}

// Takes no lock. The caller must hold the options' lock for the call and for as long as it uses
// the pointer.
archive2::WorkpadConfig* CWorkpadDockingControlBar::workpad() const {
    return options().workpads().findWorkpadByGuid(guid_);
}

// Null for a row out of range, including the -1 for no selection, and for a row whose data was set
// to 0. The row keeps ownership, so callers must not delete the result.
archive2::WorkpadItem* CWorkpadDockingControlBar::itemAt(int row) const {
    if (row < 0 || row >= list_->rows().count()) return nullptr;
    return reinterpret_cast<archive2::WorkpadItem*>(list_->rows().rowData(row));
}

// Frees the copies before clearing the rows, since clearing would drop the only pointers to them.
void CWorkpadDockingControlBar::deleteAllRows() {
    if (!list_) return;
    for (int row = 0; row < list_->rows().count(); ++row) delete itemAt(row);
    list_->rows().clear();
}

std::string CWorkpadDockingControlBar::getItemLabel(const archive2::WorkpadItem& item, bool quote, bool withChannel) {
    std::string label;
    if (!item.getTitle().isEmpty() && !item.getTitle().asText().empty())
        label = item.getTitle().asText();
    else if (!item.getDescription().isEmpty() && !item.getDescription().asText().empty())
        label = item.getDescription().asText();
    else if (!item.getUrl().empty())
        label = item.getUrl();
    else
        return "???";
    // Quoting comes before the channel is appended, so the quotes enclose the item's text alone.
    if (quote) label = tools::quoteString(label);
    if (withChannel)
        if (channels::Channel* channel = findChannel(item.getParentChannelGuid()))
            label += " - [" + channel->getDisplayName(0, false, -1).asText() + "]";
    return label;
}

void CWorkpadDockingControlBar::setRowLabel(int row) {
    if (archive2::WorkpadItem* item = itemAt(row))
        list_->rows().setText(row, 0, QString::fromStdString(getItemLabel(*item, false, true)));
}

// Returns the first row that matches by secondary id or by URL, ignoring case. Different secondary
// ids do not rule out a URL match: if row 0 has the same URL and row 2 the same id, the answer is
// 0.
int CWorkpadDockingControlBar::findItemRow(const std::string& url, const std::string& secondaryId) const {
    for (int row = 0; row < list_->rows().count(); ++row) {
        const archive2::WorkpadItem* item = itemAt(row);
        if (!item) continue;
        // Both ids must be present, otherwise two items without one would count as equal.
        if (!secondaryId.empty() && !item->getSecondaryItemId().empty() &&
            misc::compareNoCaseStr(item->getSecondaryItemId(), secondaryId) == 0)
            return row;
        if (misc::compareNoCaseStr(item->getUrl(), url) == 0) return row;
    }
    return -1;
}

// Returns the new row, or -1 if the item was already there and force is not set; the existing row
// is then selected. The stored workpad is not changed here, that is up to the caller.
int CWorkpadDockingControlBar::insertItemRow(int index, const archive2::WorkpadItem& item, bool force) {
    const int existing = findItemRow(item.getUrl(), item.getSecondaryItemId());
    if (existing >= 0 && !force) {
        list_->selectItem(existing, true);
        return -1;
    }
    const int row =
        list_->rows().insertRow(index, {QString()}, reinterpret_cast<intptr_t>(new archive2::WorkpadItem(item)));
    setRowLabel(row);
    list_->selectItem(row, true);
    return row;
}

// Removes one item from the stored workpad and from the list and saves the result. It relies on
// both having the same order, since the row number is used as the index in the stored items.
void CWorkpadDockingControlBar::removeItemAt(int row) {
    if (row < 0 || row >= list_->rows().count()) return;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        if (archive2::WorkpadConfig* w = workpad()) w->removeItem(static_cast<size_t>(row));
    }
    delete itemAt(row);
    // The row still exists for a moment after its item is freed. Clearing the data makes itemAt()
    // return null if the selection change below asks for this row.
    list_->rows().setRowData(row, 0);
    deleteListItemAndSelectNext(row, list_);
    saveItems();
}

// Copies the items under the locks and writes them after both are released, so a slow write or a
// message box blocks nobody. False means that the workpad is gone or that the write failed, which
// was reported. With the worker thread, true says that the request was queued, not that it is
// done.
bool CWorkpadDockingControlBar::saveItems() {
    std::vector<archive2::WorkpadItem> items;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* w = workpad();
        if (!w) return false;
        CThreadSafetyExSharedLock itemsGuard(&w->getLock(), __FILE__, __LINE__);
        items = w->getItems();
    }
    try {
        if (saver()) {
            saver()(guid_, items);
        } else {
            // The request takes over the copied items, so items must not be used after this line.
            auto request = std::make_unique<feedEngine::SaveWorkpadItemsArchiveDbRequest>(guid_, std::move(items));
            const std::string path = feedEngine::ArchiveDbWorkerThread::getArchivePath();
            // This debug switch writes in the calling thread, which needs an open archive, while
            // the normal path hands the request to the worker thread.
            if (uiLib::getDebugBool("DisableSaveWorkpadItemsArchiveDbRequests", false)) {
                if (path.empty()) throw std::runtime_error("The archive is not open.");
                request->execute(*archive2::getArchiveDb(tools::FilePath(path)));
            } else if (!feedEngine::ArchiveDbWorkerThread::instance().queueRequest(std::move(request))) {
                // Throwing brings a refused request to the same message as a failed write.
                throw std::runtime_error("The archive worker thread does not run.");
            }
        }
    } catch (const std::exception& e) {
        uiLib::appMessageBox(workpadDockingControlBarFormat1(12790, e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
        list_->setFocus();
        return false;
    }
    return true;
}

void CWorkpadDockingControlBar::hideIfAutoHide() {
    if (options().workpads().getAutoHideWorkpad()) hide();
}

// Opens the rows in order and may switch to the outside browser on the way. With rows 0, 1 and 2,
// external false and a handler type other than 1, row 0 opens inside while 1 and 2 go outside. The
// early returns also skip the removal and hiding at the end.
void CWorkpadDockingControlBar::openItems(const std::vector<int>& rows, bool external) {
    IMainWindow* frame = workpadDockingControlBarMainFrame();
    const bool severalInside = options().basic().getUiHandlerType() == 1;
    // A channel's window shows one item of the batch; the next goes to a
    // simple browser.
    std::set<channels::Channel*> usedWindows;
    for (int row : rows) {
        // A row without an item costs a beep and the batch goes on, unlike a missing window or a
        // refusing opener, which end it.
        const archive2::WorkpadItem* item = itemAt(row);
        if (!item) {
            frameSettings::beep();
            continue;
        }
        // An installed opener replaces the whole choice below.
        if (workpadDockingControlBarOpener()) {
            if (!workpadDockingControlBarOpener()(*item, external)) {
                frameSettings::beep();
                return;
            }
        } else if (external) {
            if (!frame) {
                frameSettings::beep();
                return;
            }
            // The exception is caught per item, so a URL that cannot be opened does not keep the
            // following rows from being tried.
            try {
                frame->mainProgram().raiseUrlOpened(item->getUrl(), item->getParentChannelGuid());
                openUrl(frame->mainProgram(), item->getUrl());
            } catch (const std::exception& e) {
                uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
            }
        } else {
            bool opened = false;
            if (channels::Channel* channel = findChannel(item->getParentChannelGuid())) {
                // The channel is marked as used only when its page did open. If it refuses, or
                // already shows an item of this batch, the item goes to a simple browser.
                if (!usedWindows.count(channel) && UiHandler::frame().openChannelPage(channel, item->getUrl())) {
                    usedWindows.insert(channel);
                    opened = true;
                }
            }
            if (!opened) {
                ISimpleBrowserWindow* window =
                    frame ? frame->mainProgram().openSimpleBrowser(getItemLabel(*item, false, false)) : nullptr;
                if (!window) {
                    frameSettings::beep();
                    return;
                }
                window->activate();
                window->navigate(item->getUrl());
            }
        }
        // Only the tabbed interface opens several items inside at once.
        if (!external && !severalInside) external = true;
    }
    if (options().workpads().getAutoRemoveWorkpadItems()) {
        // removeItemAt() works by position, so a row listed twice would also take out the item
        // that moved into its place. Sorting and unique prevent that.
        std::vector<int> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // Going from the highest row down keeps the remaining numbers valid. For rows 0 and 2,
        // removing 0 first would move the second item to row 1.
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) removeItemAt(*it);
    }
    hideIfAutoHide();
}

// Offers one item in several formats, so that other workpads get the complete item and other
// programs at least its URL. The caller owns the result, which is null for a row without an item.
QMimeData* CWorkpadDockingControlBar::dragData(int row) const {
    const archive2::WorkpadItem* item = itemAt(row);
    if (!item) return nullptr;
    auto* data = new QMimeData;
    const std::vector<uint8_t> block = item->toGlobalMemory();
    const QByteArray bytes(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
    // The same bytes go out under two format names, so a receiver that knows either of them can
    // read the item.
    data->setData(QString::fromLatin1(kWorkpadItemMimeType), bytes);
    data->setData(QString::fromLatin1(archive2::kWorkpadItemClipboardFormat), bytes);
    if (!item->getUrl().empty()) {
        const QString url = QString::fromStdString(item->getUrl());
        data->setUrls({QUrl(url)});
        const QString moz = url + QLatin1Char('\n') + QString::fromStdString(getItemLabel(*item, false, false));
        // This format is the URL, a newline and the title in UTF-16. The size is given in bytes,
        // two per code unit, so 40 units make 80 bytes without a terminator. QByteArray copies
        // them, which it must, as moz ends with this block.
        data->setData(QString::fromLatin1(kMozUrlMimeType),
                      QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2));
        data->setText(url);
    }
    return data;
}

// A copy leaves the row where it is; a move takes it out of this workpad. The pointer is just
// compared with the row data and not followed here.
void CWorkpadDockingControlBar::afterDrag(const archive2::WorkpadItem* copy, Qt::DropAction result) {
    if (result != Qt::MoveAction || !copy) return;
    // The drop may have moved the rows: the copy names the dragged one.
    const int row = list_->rows().findRowByData(reinterpret_cast<intptr_t>(copy));
    // The row is -1 when the dragged item is no longer in the list, for example after its rows
    // were rebuilt during the drag.
    if (row >= 0) removeItemAt(row);
}

void CWorkpadDockingControlBar::applyDisplayOptions() {
    options::GlobalOptions::DisplayOptions& display = options().display();
    // Colours are stored as 0x00BBGGRR.
    auto colour = [](int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); };
    // The stored value 0x00FF8000 becomes red 0x00, green 0x80 and blue 0xFF. Reading it as RGB
    // would swap red and blue.
    setListFont(list_, display.getWorkpadFontName(), display.getWorkpadFontSize(), colour(display.getWorkpadFgdCol()),
                colour(display.getWorkpadBgdCol()));
}

// The rows are rebuilt as well as restyled, so the selection returns to the first row after an
// options change.
void CWorkpadDockingControlBar::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) {
    applyDisplayOptions();
    reloadItems(this);
}

void CWorkpadDockingControlBar::focusInEvent(QFocusEvent* event) {
    CAppDockingControlBar::focusInEvent(event);
    list_->setFocus();
}

// Does nothing without a toolbar. The focus counts as inside when this bar is the focused widget
// or one of its ancestors.
void CWorkpadDockingControlBar::updateToolbar() {
    if (!toolbar_) return;
    bool focused = false;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w == this) focused = true;
    for (uint32_t id : kToolbarButtons) {
        if (id == 0) continue;
        // The command's own state is set first and then overruled for a bar without the focus. In
        // the other order the update would enable the button again.
        actions_->updateAction(id);
        // A workpad's buttons work only while the focus is in it.
        if (!focused && !cmdMsgHackDisabled_) actions_->action(id)->setEnabled(false);
    }
}

// Runs the command from the event loop after the current handler has returned, so a dialog or the
// removal of rows does not happen in the middle of the list's own key or drop handling. A bar
// destroyed before that drops the command.
void CWorkpadDockingControlBar::postCommand(uint32_t id) {
    QPointer<CWorkpadDockingControlBar> alive(this);
    QTimer::singleShot(0, this, [alive, id] {
        if (alive) alive->onCommand(id);
    });
}

// Edits a copy and, after OK, stores it in both places that hold the item: the workpad and the
// row. notesFirst is passed on to the dialog and is set for the notes command.
void CWorkpadDockingControlBar::editItem(bool notesFirst) {
    const int row = list_->firstSelected();
    archive2::WorkpadItem* copy = itemAt(row);
    if (!copy) {
        frameSettings::beep();
        return;
    }
    // The dialog gets a snapshot of the workpad, so no lock is held while the user is typing.
    archive2::WorkpadConfig workpadCopy;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* w = workpad();
        if (!w) {
            frameSettings::beep();
            return;
        }
        workpadCopy = *w;
    }
    archive2::WorkpadItem edited = *copy;
    CWorkpadItemDlg dialog(edited, notesFirst, workpadCopy, this);
    const int answer = dialog.DoModal();
    list_->setFocus();
    if (answer != uiLib::IDOK) return;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* w = workpad();
        if (!w) return;
        // Overwriting an element needs the items' lock exclusively; the places that just read the
        // items take it shared.
        CThreadSafetyExLock itemsGuard(&w->getLock(), __FILE__, __LINE__);
        // The workpad may have become shorter while the dialog was open, hence the range test.
        if (static_cast<size_t>(row) < w->getItems().size()) w->getItems()[static_cast<size_t>(row)] = edited;
    }
    *copy = edited;
    // The label is computed from the row's copy, so it is set after that copy has been replaced.
    setRowLabel(row);
    saveItems();
}

void CWorkpadDockingControlBar::openAll() {
    std::vector<int> rows;
    for (int row = 0; row < list_->rows().count(); ++row) rows.push_back(row);
    // With the default of 3, two items open without a question and three ask first. A threshold of
    // 0 or less turns the question off.
    const int threshold = uiLib::getDebugInt("OpenAllWorkpadItemsWarningThreshold", 3);
    if (threshold > 0 && static_cast<int>(rows.size()) >= threshold) {
        const int answer = CHintDlg("ConfirmOpenAllWorkpadItems", this).DoModal();
        list_->setFocus();
        if (answer != uiLib::IDOK) return;
    }
    // Qt keeps override cursors on a stack, so this needs the matching restore after the items are
    // opened.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    openItems(rows, shiftHeld());
    QApplication::restoreOverrideCursor();
}

// The test comes before the question, so with nothing selected the user gets a beep and no dialog.
void CWorkpadDockingControlBar::removeSelected() {
    const int row = list_->firstSelected();
    if (!itemAt(row)) {
        frameSettings::beep();
        return;
    }
    const int answer = CHintDlg("ConfirmRemoveFromWorkpad", this).DoModal();
    list_->setFocus();
    if (answer != uiLib::IDOK) return;
    removeItemAt(row);
    hideIfAutoHide();
}

// Empties the stored workpad, then the rows, and saves last, because saveItems() writes what the
// stored workpad holds at that moment.
void CWorkpadDockingControlBar::removeAll() {
    const int answer = CHintDlg("ConfirmClearWorkpad", this).DoModal();
    list_->setFocus();
    if (answer != uiLib::IDOK) return;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        if (archive2::WorkpadConfig* w = workpad()) w->clearItems();
    }
    deleteAllRows();
    hideIfAutoHide();
    saveItems();
}

// Lets the dialog edit a copy and puts that in place of the stored workpad after OK. The title is
// not set here because the dialog renames the open bar itself.
void CWorkpadDockingControlBar::workpadProperties() {
    archive2::WorkpadConfig copy;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* w = workpad();
        if (!w) {
            frameSettings::beep();
            return;
        }
        copy = *w;
    }
    // Without a set of used names the dialog checks a new name against those of the existing
    // workpads.
    CWorkpadConfigDlg dialog(copy, nullptr, this);
    const int answer = dialog.DoModal();
    list_->setFocus();
    if (answer != uiLib::IDOK) return;
    {
        shared::WorkpadOptions& workpads = options().workpads();
        // Exclusive, because the whole workpad is replaced while other code may be reading it
        // under the shared lock.
        CThreadSafetyExLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* w = workpad();
        if (!w) return;
        *w = dialog.workpad();
    }
    try {
        // If saving fails, the user is told, but the change stays in effect in memory.
        options().workpads().save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(workpadDockingControlBarFormat1(20435, e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

// Returns true for the bar's own commands even when they end in a beep, so that nothing else tries
// them; false is for ids it does not know. The menu, the toolbar and posted commands arrive here.
bool CWorkpadDockingControlBar::onCommand(uint32_t id) {
    const int row = list_->firstSelected();
    const archive2::WorkpadItem* item = itemAt(row);
    // Beeps by itself when nothing is selected, so the cases below can simply stop.
    auto needsRow = [&] {
        if (item) return true;
        frameSettings::beep();
        return false;
    };
    switch (id) {
        case kCmdOpen:
        case kCmdOpenNewWindow:
            if (needsRow()) openItems({row}, id == kCmdOpenNewWindow);
            return true;
        case kCmdCopyUrl:
            if (!needsRow()) return true;
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                clipboard->setText(QString::fromStdString(item->getUrl()));
            } else {
                uiLib::appMessageBox(win32tools::internal::istring(11202), uiLib::MB_OK | uiLib::MB_ICONERROR);
                list_->setFocus();
            }
            return true;
        case kCmdEmail:
            if (!needsRow()) return true;
            if (IMainWindow* frame = workpadDockingControlBarMainFrame())
                frame->emailUrl(item->getUrl());
            else
                frameSettings::beep();
            return true;
        case kCmdRemove:
            removeSelected();
            return true;
        case kCmdEditNotes:
        case kCmdProperties:
            editItem(id == kCmdEditNotes);
            return true;
        case kCmdAddFromClipboard:
            onNewItemFromClipboard(this);
            return true;
        case kCmdOpenAll:
            if (list_->rows().count() == 0)
                frameSettings::beep();
            else
                openAll();
            return true;
        case kCmdRemoveAll:
            if (list_->rows().count() == 0)
                frameSettings::beep();
            else
                removeAll();
            return true;
        case kCmdWorkpadProperties:
            workpadProperties();
            return true;
        case kCmdCloseAll:
            // The bars are hidden and not deleted, which keeps the map unchanged during the loop
            // and lets openWorkpadBar() find them again.
            for (auto& [guid, bar] : gWorkpadDockingControlBarBars) bar->hide();
            return true;
        default:
            return false;
    }
}

// Follows the conditions under which onCommand() would act and not beep. For an unknown id the
// state is left untouched.
bool CWorkpadDockingControlBar::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    const bool selected = itemAt(list_->firstSelected()) != nullptr;
    switch (id) {
        case kCmdOpen:
        case kCmdOpenNewWindow:
        case kCmdCopyUrl:
        case kCmdEmail:
        case kCmdRemove:
        case kCmdEditNotes:
        case kCmdProperties:
            state.enabled = selected;
            return true;
        case kCmdAddFromClipboard: {
            std::string url;
            state.enabled = clipboardUrl(url);
            return true;
        }
        case kCmdOpenAll:
        case kCmdRemoveAll:
            state.enabled = list_->rows().count() > 0;
            return true;
        case kCmdWorkpadProperties:
        case kCmdCloseAll:
            state.enabled = true;
            return true;
        default:
            return false;
    }
}

bool CWorkpadDockingControlBar::onListItemActivate(CAppListCtrl*, int item, int) {
    if (!itemAt(item)) {
        frameSettings::beep();
        return true;
    }
    // The inequality works as an exclusive or: with the option off, Shift opens outside; with it
    // on, a plain activation does and Shift opens inside.
    openItems({item}, shiftHeld() != options().mouse().getReverseItemShiftClickBehaviour());
    return true;
}

// True tells the list that the key was used, also when it only led to a beep; other keys give
// false.
bool CWorkpadDockingControlBar::onListKeyDown(CAppListCtrl*, int item, int key, uint32_t modifiers) {
    // The modifiers arrive as bits: 1 is Shift, 2 is Ctrl and 4 is Alt, so 3 means Ctrl and Shift
    // together.
    const bool alt = modifiers & 4, ctrl = modifiers & 2, shift = modifiers & 1;
    // Alt+Enter is tested before plain Enter, since the next test ignores Alt and would open the
    // item.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && alt) {
        postCommand(kCmdProperties);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (!itemAt(item)) {
            frameSettings::beep();
            return true;
        }
        openItems({item}, shift != options().mouse().getReverseItemShiftClickBehaviour());
        return true;
    }
    if (key == Qt::Key_Delete) {
        // Delete removes the selected item and Ctrl+Delete clears the workpad, each after its own
        // question. Both are posted because they open a dialog and delete rows of the list that is
        // still handling this key.
        postCommand(ctrl ? kCmdRemoveAll : kCmdRemove);
        return true;
    }
    return false;
}
