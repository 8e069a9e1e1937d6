// Every command once, as a person trying the program out would: on a small
// profile (a folder with two channels, a channel at the root, a search
// agent, a workpad, a report and a channel filter) the person runs every
// enabled entry of the menu bar, the main tool bars, the Tasks pane, the
// channel window's tool bar and the context menus of My Channels and of
// the item pane, in four states: nothing selected, a folder selected, a
// channel selected with its window open, an item selected in the item
// pane; with nothing selected also the tray icon's menu (a notification
// area of the test's own holds the icon) and the context menu of each of
// the Tasks pane's list tasks (the report's, the workpad's). A command that opens a dialog, a menu or a window of its own is
// cancelled (Escape, or Cancel when Escape does not close it), and then
// nothing of the profile may have changed: channel files, folders,
// options, read states, workpads. A command that acts at once is taken as
// done; a checked one is run twice, so that it is back as it was. After
// each command the program must answer and its log must not say that a
// window is missing; each leaves a screenshot. The next day the program
// starts again on the profile with the tree as it was left.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationWindow.h"
#include "pellard/frame/systemTray.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/browserToolbar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/trayIconSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolBar>

#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sweep {

using Server = testing_support::LoopbackHttpServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFolderGuid = "5a1d0c3e-7b2f-4e19-8c44-2f0e9b6d1a01";
const std::string kWorkpadGuid = "{5E0C1A2B-0000-4000-8000-00000000B001}";

// The log lines of a command whose window is not in the program: a stand-in
// answers instead of the command, and the sweep fails on each.
const char* const kStandInLines[] = {"is not available yet", "not in the program yet", "window yet",
                                     "but nothing runs it"};

// Entries not run, each with its reason.
struct Skip {
    uint32_t command;
    const char* why;
};
const Skip kSkipped[] = {
    {CMainFrame::kCmdExit, "ends the program: the person leaves through it at the end"},
    {CSystemTray::kCmdExit, "the tray menu's Exit: ends the program as File > Exit does"},
};
// The language list: a choice of language rebuilds the interface in it.
constexpr uint32_t kLanguageFirst = 33130, kLanguageLast = 33150;

enum class State { nothing, folder, channelWindow, item };
const char* stateName(State s) {
    switch (s) {
        case State::nothing:
            return "nothing-selected";
        case State::folder:
            return "folder-selected";
        case State::channelWindow:
            return "channel-window";
        case State::item:
            return "item-selected";
    }
    return "";
}

enum class Source { menuBar, toolBar, tasks, channelBar, treeMenu, itemMenu, trayMenu, taskMenu };

// A context menu to list: its source, and for a task's menu the task.
struct MenuTarget {
    Source source;
    QString task;
};

struct Entry {
    Source source;
    uint32_t command = 0;
    // Menu bar: the texts of the titles and items down to the entry;
    // tool bars: the bar's object and the button's text; tasks: the task's
    // text.
    std::vector<QString> path;
    QString label;
    bool checkable = false;
    bool own = false;  // not the same as another entry of its command
};

uint32_t idOf(const QAction* a) {
    if (a->data().isValid() && a->data().toUInt() != 0) return a->data().toUInt();
    bool ok = false;
    const uint32_t id = a->objectName().toUInt(&ok);
    return ok ? id : 0;
}

QString plain(QString text) { return text.remove(QLatin1Char('&')); }

bool skipped(uint32_t command) {
    if (command >= kLanguageFirst && command <= kLanguageLast) return true;
    for (const Skip& s : kSkipped)
        if (s.command == command) return true;
    return false;
}

// What a cancelled command must leave as it was: the profile's settings
// files (channels, folders, options, agents, filters, reports, workpads)
// and the archive's read states and workpad items.
std::map<std::string, std::string> profileState(const driven::DrivenProgram& program) {
    std::map<std::string, std::string> state;
    const std::filesystem::path config = program.home().path() + "/cfg/rivno";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string()[0] != '.') {
            // The times and counts the program notes for itself (of
            // updates, house keeping, statistics, the unread counts it
            // keeps of what the archive holds, counted again whenever My
            // Channels draws a row) and the row My Channels had selected
            // are no one's settings; the files a safe write passes through
            // are left out too. The read states themselves are compared
            // below, from the archive.
            std::istringstream lines(testing_support::readFile(it->path().string()));
            std::string kept;
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("Last", 0) != 0 && line.rfind("Total", 0) != 0 && line.rfind("NConsecutive", 0) != 0 &&
                    line.rfind("MyChannelsSel=", 0) != 0 && line.rfind("CachedUnviewedFeedItemCount=", 0) != 0)
                    kept += line + "\n";
            state[it->path().string()] = kept;
        }
    const std::string archive = program.archivePath();
    const std::string archive2 = archive.substr(0, archive.size() - 3) + "2.db";
    std::string& rows = state["read states and workpad items"];
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(archive2.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT 'read', item_id FROM viewed_items UNION ALL SELECT 'workpad', "
                               "workpad_guid || ' ' || url FROM workpad_items ORDER BY 1, 2",
                               -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " " +
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)) + "\n";
        else
            rows = std::string("no query: ") + sqlite3_errmsg(db);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return state;
}

// An INI text as "[section] key" -> value.
std::map<std::string, std::string> iniValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') {
            section = line;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[section + " " + line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A settings file is the same when every value it held is still there and
// unchanged: a save may write out defaults it did not hold, but a folder,
// a workpad, an agent, a filter or a report is a section of its own.
bool sameSettings(const std::string& before, const std::string& after) {
    const std::map<std::string, std::string> was = iniValues(before), is = iniValues(after);
    for (const auto& [key, value] : was) {
        auto found = is.find(key);
        if (found == is.end() || found->second != value) return false;
    }
    for (const auto& [key, value] : is)
        if (!was.count(key) && (key.rfind("[Channel Folders]", 0) == 0 || key.rfind("[Workpads]", 0) == 0 ||
                                key.rfind("[Search Agent ", 0) == 0 || key.rfind("[Channel Filter ", 0) == 0 ||
                                key.rfind("[Channel Report Config ", 0) == 0))
            return false;
    return true;
}

// The first difference, as a line for the failure.
std::string difference(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
    for (const auto& [name, text] : after) {
        auto found = before.find(name);
        if (found == before.end()) return "new: " + name;
        if (found->second == text) continue;
        if (name.find('/') != std::string::npos && sameSettings(found->second, text)) continue;
        size_t at = 0;
        while (at < text.size() && at < found->second.size() && text[at] == found->second[at]) ++at;
        const size_t from = at > 60 ? at - 60 : 0;
        return "changed: " + name + " near \"" + text.substr(from, 160) + "\" (was \"" + found->second.substr(from, 160) +
               "\")";
    }
    for (const auto& [name, text] : before)
        if (!after.count(name)) return "gone: " + name;
    return std::string();
}

// The windows a command may open: the modal one, the pop-up menu, the
// other top-level windows shown (mini dialogs, find windows), but not the
// balloons and tooltips.
std::set<QWidget*> shownWindows() {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || dynamic_cast<NotificationWindow*>(w)) continue;
        if (w->windowType() == Qt::ToolTip || qobject_cast<QMainWindow*>(w)) continue;
        shown.insert(w);
    }
    return shown;
}

class Sweeper {
public:
    Sweeper(driven::DrivenProgram& program, driven::Person& person) : program_(program), person_(person) {}

    std::vector<std::string> failures;
    std::vector<std::string> standIns;
    int commandsRun = 0;
    int dialogsCancelled = 0;

    CMainFrame* frame() const { return dynamic_cast<CMainFrame*>(person_.mainWindow()); }
    CControlCenterMyChannelsWnd* tree() const { return reading::myChannels(person_.mainWindow()); }
    CChannelMdiChildWnd* alpha() const { return reading::channelWindow(person_.mainWindow(), "Alpha"); }

    // The step that sweeps one state: true once every entry has run.
    bool sweep(State state) {
        if (state_ != state || !started_) begin(state);
        if (Clock::now() < waitUntil_) return false;
        switch (phase_) {
            case Phase::setUp:
                if (!setUp()) return false;
                collect();
                phase_ = Phase::next;
                return false;
            case Phase::next:
                return next();
            case Phase::opening:
                open();
                return false;
            case Phase::watching:
                watch();
                return false;
            case Phase::cancelling:
                cancel();
                return false;
            case Phase::settling:
                settle();
                return false;
        }
        return false;
    }

private:
    enum class Phase { setUp, next, opening, watching, cancelling, settling };

    void begin(State state) {
        state_ = state;
        started_ = true;
        phase_ = Phase::setUp;
        entries_.clear();
        at_ = 0;
        done_.clear();
        setUpStarted_ = Clock::now();
        setUpStep_ = 0;
    }

    void pause(std::chrono::milliseconds time) { waitUntil_ = Clock::now() + time; }

    // ---- the states

    QTreeWidgetItem* row(const QString& text) const { return organise::rowOf(tree(), text); }

    // The Tasks pane's page: with nothing selected its second one, whose
    // tasks are the report's and the workpad's; the first otherwise.
    int wantedTasksPage() const { return state_ == State::nothing ? 1 : 0; }
    bool tasksPageHolds() const {
        CAppTasksPane* tasks = frame()->tasksPane();
        return !tasks || !tasks->isVisible() || tasks->pages()->currentIndex() == wantedTasksPage();
    }

    // A gesture towards the wanted page on the pane's navigation bar: Home,
    // or the page menu and its entry.
    void choosesTasksPage() {
        CAppTasksPane* tasks = frame()->tasksPane();
        QToolBar* bar = tasks->navigationBar();
        const auto button = [bar](const char* name) -> QWidget* {
            QAction* action = bar->findChild<QAction*>(QString::fromLatin1(name));
            return action ? bar->widgetForAction(action) : nullptr;
        };
        if (wantedTasksPage() == 0) {
            if (QWidget* home = button(CAppTasksPane::kHome)) post(home, home->rect().center());
            return;
        }
        const QString page = tasks->pages()->widget(wantedTasksPage())->objectName();
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            if (QAction* entry = byText(menu, page)) return post(menu, menu->actionGeometry(entry).center());
        if (QWidget* pages = button(CAppTasksPane::kPagesMenu)) post(pages, pages->rect().center());
    }

    bool stateHolds() const {
        CControlCenterMyChannelsWnd* t = tree();
        if (!t || !t->isVisible() || !tasksPageHolds()) return false;
        switch (state_) {
            case State::nothing:
                return t->selectedItems().isEmpty() && reading::channelWindowCount(person_.mainWindow()) == 0;
            case State::folder:
                return t->currentItem() && t->currentItem() == row("News") &&
                       reading::channelWindowCount(person_.mainWindow()) == 0;
            case State::channelWindow:
                // The window selects its first item as it opens.
                return alpha() && alpha()->itemView()->rowCount() > 0 && t->currentItem() == row("Alpha");
            case State::item: {
                QAbstractItemView* list = alpha() ? alpha()->itemView()->list() : nullptr;
                const QModelIndex current = list ? list->currentIndex() : QModelIndex();
                return list && list->selectionModel()->isSelected(current) &&
                       current.siblingAtColumn(0).data().toString().contains("Alpha item 2");
            }
        }
        return false;
    }

    // Brings the state about as a person does, a gesture a tick; true once
    // it holds.
    bool setUp() {
        if (stateHolds()) return true;
        if (Clock::now() - setUpStarted_ > 60s)
            throw std::runtime_error(
                std::string("could not bring about the state ") + stateName(state_) + ": windows " +
                std::to_string(reading::channelWindowCount(person_.mainWindow())) + ", Alpha's " +
                (alpha() ? "open with " + std::to_string(alpha()->itemView()->rowCount()) + " rows" : "not open") +
                ", tree at \"" +
                (tree() && tree()->currentItem() ? tree()->currentItem()->text(0).toStdString() : "") + "\"");
        QMainWindow* main = person_.mainWindow();
        CControlCenterMyChannelsWnd* t = tree();
        if (!t) return false;
        // A command may have hidden the Control Center or shown another of
        // its tabs: View > My Channels brings it back.
        if (!t->isVisible()) {
            if (QAction* show = frame()->commandAction(32831)) QTimer::singleShot(0, show, &QAction::trigger);
            pause(500ms);
            return false;
        }
        // Windows a command left open go first.
        if (QWidget* modal = driven::modalWindow()) {
            organise::pressKey(modal, Qt::Key_Escape);
            pause(300ms);
            return false;
        }
        if (!tasksPageHolds()) {
            choosesTasksPage();
            pause(400ms);
            return false;
        }
        const bool wantsWindow = state_ == State::channelWindow || state_ == State::item;
        for (CChannelMdiChildWnd* w : main->findChildren<CChannelMdiChildWnd*>())
            if (!wantsWindow || w->getTitle() != "Alpha") {
                closeSubWindowOf(w);
                pause(300ms);
                return false;
            }
        switch (state_) {
            case State::nothing:
                // A click on the empty space below the rows leaves none
                // selected.
                t->setFocus(Qt::MouseFocusReason);
                QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(t->viewport()->width() / 2, t->viewport()->height() - 4));
                if (!t->selectedItems().isEmpty()) QTest::keyClick(t, Qt::Key_Space, Qt::ControlModifier);
                pause(200ms);
                return false;
            case State::folder:
                organise::selectRow(t, row("News"));
                pause(200ms);
                return false;
            case State::channelWindow:
            case State::item: {
                CChannelMdiChildWnd* w = alpha();
                if (!w) {
                    if (Clock::now() < windowAsked_ + 8s) return false;
                    windowAsked_ = Clock::now();
                    // Its folder may have been closed: opened first.
                    if (QTreeWidgetItem* folder = row("News"); folder && !folder->isExpanded()) {
                        organise::selectRow(t, folder);
                        QTest::keyClick(t, Qt::Key_Right);
                        return false;
                    }
                    // Enter on the channel's row opens its window. The row
                    // is selected as a person does: a click on it when it is
                    // selected already would start renaming it.
                    if (!row("Alpha") || driven::rowCentre(t, "Alpha").x() < 0) return false;
                    organise::selectRow(t, row("Alpha"));
                    organise::pressKey(t, Qt::Key_Return);
                    return false;
                }
                if (w->itemView()->rowCount() == 0) return false;
                if (state_ == State::channelWindow) {
                    if (t->currentItem() != row("Alpha")) {
                        // A closed folder is opened with the arrow key first.
                        if (!t->visualItemRect(row("Alpha")).isValid() || row("Alpha")->isHidden() ||
                            (row("Alpha")->parent() && !row("Alpha")->parent()->isExpanded())) {
                            organise::selectRow(t, row("News"));
                            QTest::keyClick(t, Qt::Key_Right);
                        } else {
                            organise::selectRow(t, row("Alpha"));
                        }
                    }
                    pause(200ms);
                    return false;
                }
                QAbstractItemView* list = w->itemView()->list();
                const QPoint at = driven::rowCentre(list, "Alpha item 2");
                if (at.x() < 0) return false;
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                pause(200ms);
                return false;
            }
        }
        return false;
    }

    static void closeSubWindowOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
                sub->close();
                return;
            }
        w->close();
    }

    // ---- the entries of this state

    void add(Entry e) {
        if (e.command == 0 || skipped(e.command)) return;
        // The menu bar, the main tool bars and the Tasks pane's fixed tasks
        // send the same commands to the same window: one run each.
        const bool routed = e.source == Source::menuBar || e.source == Source::toolBar || e.source == Source::tasks;
        std::string key = (routed ? std::string("main") : std::to_string(static_cast<int>(e.source))) + ":" +
                          std::to_string(e.command);
        if (e.own) key += ":" + e.label.toStdString();
        if (!done_.insert(key).second) return;
        entries_.push_back(std::move(e));
    }

    void collectMenu(QMenu* menu, std::vector<QString> path) {
        // The menu is prepared as it opens; asked here so that the list
        // holds what it shows in this state.
        emit menu->aboutToShow();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible() || !a->isEnabled()) continue;
            std::vector<QString> p = path;
            p.push_back(a->text());
            if (QMenu* sub = a->menu()) {
                collectMenu(sub, p);
                continue;
            }
            add({Source::menuBar, idOf(a), p, plain(a->text()), a->isCheckable()});
        }
        emit menu->aboutToHide();
    }

    void collect() {
        CMainFrame* main = frame();
        for (QAction* title : main->menuBar()->actions())
            if (title->menu() && title->isVisible() && title->isEnabled()) collectMenu(title->menu(), {title->text()});
        for (CAppToolBar* bar : main->findChildren<CAppToolBar*>()) {
            if (!bar->isVisible() || bar->window() != main) continue;
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && a->isVisible() && a->isEnabled() && bar->widgetForAction(a))
                    add({Source::toolBar, idOf(a), {bar->objectName(), a->text()}, plain(a->text()), a->isCheckable()});
        }
        if (CAppTasksPane* tasks = main->tasksPane(); tasks && tasks->isVisible()) {
            for (QGroupBox* group : tasks->findChildren<QGroupBox*>())
                for (QToolButton* task : tasks->tasks(group))
                    if (task->isVisible() && task->isEnabled()) {
                        Entry e{Source::tasks, static_cast<uint32_t>(CAppTasksPane::taskCommand(task)),
                                {group->title(), task->text()}, plain(task->text())};
                        // The lists' tasks (favourites, reports, workpads)
                        // each open the one they name.
                        e.own = CAppTasksPane::taskUserData(task) != 0;
                        add(e);
                    }
        }
        if (CChannelMdiChildWnd* w = alpha(); w && (state_ == State::channelWindow || state_ == State::item)) {
            if (CBrowserToolbar* bar = w->summaryView()->toolbar())
                for (QAction* a : bar->actions())
                    if (!a->isSeparator() && a->isEnabled() && !a->text().isEmpty())
                        add({Source::channelBar, idOf(a), {a->text()}, plain(a->text()), a->isCheckable()});
        }
        // The context menus: each is listed by opening it once.
        contextMenus_.clear();
        if (state_ != State::item) contextMenus_.push_back({Source::treeMenu, {}});
        if (state_ == State::item) contextMenus_.push_back({Source::itemMenu, {}});
        if (state_ == State::nothing) {
            if (driven::trayIconWindow()) contextMenus_.push_back({Source::trayMenu, {}});
            if (CAppTasksPane* tasks = main->tasksPane(); tasks && tasks->isVisible())
                for (QGroupBox* group : tasks->findChildren<QGroupBox*>())
                    for (QToolButton* task : tasks->tasks(group))
                        if (task->isVisible() && task->isEnabled() && CAppTasksPane::taskUserData(task) != 0)
                            contextMenus_.push_back({Source::taskMenu, task->text()});
        }
        std::fprintf(stderr, "sweep: %s: %zu entries before the context menus\n", stateName(state_), entries_.size());
    }

    // The Tasks pane's task of the text, or null.
    QToolButton* task(const QString& text) const {
        CAppTasksPane* tasks = frame()->tasksPane();
        for (QGroupBox* group : tasks ? tasks->findChildren<QGroupBox*>() : QList<QGroupBox*>())
            for (QToolButton* t : tasks->tasks(group))
                if (t->text() == text) return t;
        return nullptr;
    }

    // Opens the context menu of the state: a right click on what is
    // selected (the empty space of the tree when nothing is), on the tray
    // icon, or on the task.
    void rightClick(Source source, const QString& taskText = QString()) {
        if (source == Source::trayMenu) {
            if (QWidget* icon = driven::trayIconWindow()) post(icon, icon->rect().center(), Qt::RightButton);
            return;
        }
        if (source == Source::taskMenu) {
            if (QToolButton* t = task(taskText)) post(t, t->rect().center(), Qt::RightButton);
            return;
        }
        if (source == Source::itemMenu) {
            QAbstractItemView* list = alpha()->itemView()->list();
            return askForMenu(list->viewport(), driven::rowCentre(list, "Alpha item 2"));
        }
        CControlCenterMyChannelsWnd* t = tree();
        QTreeWidgetItem* r = state_ == State::folder ? row("News") : state_ == State::nothing ? nullptr : row("Alpha");
        if (r) return organise::rightClickRow(t, r);
        askForMenu(t->viewport(), QPoint(t->viewport()->width() / 2, t->viewport()->height() - 4));
    }

    // The window system's context menu event at the point, from a timer (the
    // menu runs its own loop).
    static void askForMenu(QWidget* widget, QPoint at) {
        QPointer<QWidget> port(widget);
        QTimer::singleShot(0, [port, at] {
            if (port) {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
                QApplication::sendEvent(port.data(), &event);
            }
        });
    }

    // ---- running one entry

    bool next() {
        // The context menus' entries are listed once the plain ones ran.
        if (at_ >= entries_.size() && !contextMenus_.empty() && !listing_) {
            if (!setUp()) return false;
            listing_ = true;
            listingSource_ = contextMenus_.front().source;
            listingTask_ = contextMenus_.front().task;
            contextMenus_.erase(contextMenus_.begin());
            rightClick(listingSource_, listingTask_);
            listingStarted_ = Clock::now();
            return false;
        }
        if (listing_) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (Clock::now() - listingStarted_ > 10s) {
                    failures.push_back(std::string(stateName(state_)) + ": no context menu opened (" +
                                       sourceName(listingSource_) + " " + listingTask_.toStdString() + ")");
                    listing_ = false;
                }
                return false;
            }
            // A task's entries name the task first: its menu is opened on it.
            const std::vector<QString> start =
                listingSource_ == Source::taskMenu ? std::vector<QString>{listingTask_} : std::vector<QString>{};
            std::function<void(QMenu*, std::vector<QString>)> list = [&](QMenu* m, std::vector<QString> path) {
                for (QAction* a : m->actions()) {
                    if (a->isSeparator() || !a->isVisible() || !a->isEnabled()) continue;
                    std::vector<QString> p = path;
                    p.push_back(a->text());
                    if (a->menu()) {
                        list(a->menu(), p);
                        continue;
                    }
                    Entry e{listingSource_, idOf(a), p, plain(a->text()), a->isCheckable()};
                    // The same commands of two tasks open two things.
                    if (listingSource_ == Source::taskMenu) {
                        e.own = true;
                        e.label = plain(listingTask_) + " - " + e.label;
                    }
                    add(e);
                }
            };
            list(menu, start);
            menu->close();
            listing_ = false;
            pause(200ms);
            return false;
        }
        if (at_ >= entries_.size()) {
            started_ = false;
            return true;
        }
        if (!setUp()) return false;
        // What a command that acted at once writes may come a moment later
        // (an update, a delayed save): the next one starts on a profile at
        // rest, or the change would be taken for the next one's.
        if (settle_) {
            std::map<std::string, std::string> now = profileState(program_);
            if (now != resting_ && Clock::now() - restingSince_ < 3s) {
                resting_ = std::move(now);
                pause(100ms);
                return false;
            }
            settle_ = false;
        }
        const Entry& e = entries_[at_];
        std::fprintf(stderr, "sweep: %lld ms: %s: %s (%u)\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun_).count()),
                     stateName(state_), e.label.toStdString().c_str(), e.command);
        before_ = profileState(program_);
        windowsBefore_ = shownWindows();
        subWindowsBefore_ = frame()->mdiArea()->subWindowList().size();
        logAt_ = logSize();
        opened_ = false;
        toggledBack_ = false;
        walkLevel_ = 0;
        phase_ = Phase::opening;
        phaseStarted_ = Clock::now();
        return false;
    }

    static QAction* byText(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() == text) return a;
        return nullptr;
    }

    // Reaches the entry by the person's clicks; the click itself comes
    // from a timer (it may open a modal window).
    void open() {
        const Entry& e = entries_[at_];
        if (Clock::now() - phaseStarted_ > 15s) {
            failures.push_back(where() + ": could not be reached");
            finishEntry();
            return;
        }
        switch (e.source) {
            case Source::menuBar: {
                QMenuBar* bar = frame()->menuBar();
                QAction* title = nullptr;
                for (QAction* a : bar->actions())
                    if (a->text() == e.path[0]) title = a;
                if (!title) return gone();
                QMenu* menu = title->menu();
                if (walkLevel_ == 0) {
                    if (!menu->isVisible()) {
                        // A click on the title that opened nothing is made
                        // again, as a person whose menu did not open does.
                        if (!clicked_ || Clock::now() - clickedAt_ > 3s) {
                            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
                            clicked_ = true;
                            clickedAt_ = Clock::now();
                        }
                        return;
                    }
                    clicked_ = false;
                    walkLevel_ = 1;
                }
                // Down the sub-menus.
                for (size_t level = 1; level < e.path.size(); ++level) {
                    QAction* item = byText(menu, e.path[level]);
                    if (!item) return gone();
                    if (level + 1 == e.path.size()) {
                        if (!item->isEnabled() || !item->isVisible()) return gone();
                        post(menu, menu->actionGeometry(item).center());
                        return triggered();
                    }
                    QMenu* sub = item->menu();
                    if (!sub) return gone();
                    if (!sub->isVisible()) {
                        if (!clicked_) {
                            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
                            clicked_ = true;
                        }
                        return;
                    }
                    clicked_ = false;
                    menu = sub;
                }
                return;
            }
            case Source::toolBar: {
                for (CAppToolBar* bar : frame()->findChildren<CAppToolBar*>())
                    if (bar->objectName() == e.path[0] && bar->isVisible())
                        for (QAction* a : bar->actions())
                            if (idOf(a) == e.command && a->text() == e.path[1]) {
                                QWidget* button = bar->widgetForAction(a);
                                if (!a->isEnabled() || !button || !button->isVisible()) return gone();
                                post(button, button->rect().center());
                                return triggered();
                            }
                return gone();
            }
            case Source::tasks: {
                CAppTasksPane* tasks = frame()->tasksPane();
                for (QGroupBox* group : tasks->findChildren<QGroupBox*>())
                    if (group->title() == e.path[0])
                        for (QToolButton* task : tasks->tasks(group))
                            if (task->text() == e.path[1]) {
                                if (!task->isEnabled() || !task->isVisible()) return gone();
                                post(task, task->rect().center());
                                return triggered();
                            }
                return gone();
            }
            case Source::channelBar: {
                CChannelMdiChildWnd* w = alpha();
                CBrowserToolbar* bar = w ? w->summaryView()->toolbar() : nullptr;
                QAction* action = bar ? bar->findButton(static_cast<int32_t>(e.command)) : nullptr;
                QWidget* button = action ? bar->widgetForAction(action) : nullptr;
                if (!action || !action->isEnabled() || !button) return gone();
                if (!button->isVisible()) {
                    // The bar has no room for it: its extension's menu.
                    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                        const QRect r = menu->actionGeometry(action);
                        if (!r.isValid()) return;
                        post(menu, r.center());
                        return triggered();
                    }
                    if (!clicked_) {
                        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
                        if (!more || !more->isVisible()) return gone();
                        post(more, more->rect().center());
                        clicked_ = true;
                    }
                    return;
                }
                post(button, button->rect().center());
                return triggered();
            }
            case Source::treeMenu:
            case Source::itemMenu:
            case Source::trayMenu:
            case Source::taskMenu: {
                if (!contextMenu_) contextMenu_ = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QMenu* menu = contextMenu_;
                const bool onTask = e.source == Source::taskMenu;
                if (!menu) {
                    if (onTask && !task(e.path[0])) return gone();
                    if (e.source == Source::trayMenu && !driven::trayIconWindow()) return gone();
                    if (!clicked_) {
                        rightClick(e.source, onTask ? e.path[0] : QString());
                        clicked_ = true;
                    }
                    return;
                }
                for (size_t level = onTask ? 1 : 0; level < e.path.size(); ++level) {
                    QAction* item = byText(menu, e.path[level]);
                    if (!item) return gone();
                    if (level + 1 == e.path.size()) {
                        if (!item->isEnabled()) return gone();
                        post(menu, menu->actionGeometry(item).center());
                        return triggered();
                    }
                    QMenu* sub = item->menu();
                    if (!sub) return gone();
                    if (!sub->isVisible()) {
                        if (!opening_) QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
                        opening_ = true;
                        return;
                    }
                    opening_ = false;
                    menu = sub;
                }
                return;
            }
        }
    }

    static void post(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, [target, at, button] {
            if (target) QTest::mouseClick(target.data(), button, Qt::NoModifier, at);
        });
    }

    static std::string sourceName(Source source) {
        static const char* const sources[] = {"menu bar",
                                              "tool bar",
                                              "Tasks pane",
                                              "channel window's tool bar",
                                              "My Channels' context menu",
                                              "item pane's context menu",
                                              "tray menu",
                                              "Tasks pane's task menu"};
        return sources[static_cast<int>(source)];
    }

    std::string where() const {
        const Entry& e = entries_[at_];
        std::string path;
        for (const QString& p : e.path) path += (path.empty() ? "" : " > ") + plain(p).toStdString();
        return std::string(stateName(state_)) + ", " + sourceName(e.source) + ": " + path + " (" +
               std::to_string(e.command) + ")";
    }

    // The entry is no longer offered (an earlier command changed what is
    // selected, or the state): left out, the menus closed.
    void gone() {
        std::fprintf(stderr, "sweep: not offered now: %s\n", where().c_str());
        closePopups();
        finishEntry();
    }

    void closePopups() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    void triggered() {
        clicked_ = false;
        ++commandsRun;
        phase_ = Phase::watching;
        phaseStarted_ = Clock::now();
    }

    // Something the command opened, or null.
    QWidget* openedWindow() const {
        if (QWidget* modal = driven::modalWindow()) return modal;
        if (QWidget* editor = nameEditor()) return editor;
        if (QWidget* popup = QApplication::activePopupWidget()) return popup;
        for (QWidget* w : shownWindows())
            if (!windowsBefore_.count(w)) return w;
        return nullptr;
    }

    // The name of a row open for editing in My Channels (New folder,
    // Rename), or null.
    QWidget* nameEditor() const {
        CControlCenterMyChannelsWnd* t = tree();
        for (QLineEdit* line : t ? t->findChildren<QLineEdit*>() : QList<QLineEdit*>())
            if (line->isVisible()) return line;
        return nullptr;
    }

    void watch() {
        // The command answers within the time a person waits before looking
        // again; a dialog may open from a posted message.
        if (QWidget* w = openedWindow()) {
            if (!opened_) {
                opened_ = true;
                openedAt_ = Clock::now();
                // Escape keeps the row the command made, under its first
                // name: the command has acted.
                editing_ = w == nameEditor();
            }
            // Shot once it is drawn, then cancelled.
            if (shoot(w) || Clock::now() - openedAt_ > 3s) {
                phase_ = Phase::cancelling;
                phaseStarted_ = Clock::now();
                escapes_ = 0;
            }
            return;
        }
        if (Clock::now() - phaseStarted_ < 150ms) return;
        shoot(person_.mainWindow());
        phase_ = Phase::settling;
        phaseStarted_ = Clock::now();
    }

    bool shoot(QWidget* w) {
        if (shot_) return true;
        const QImage image = w->grab().toImage();
        if (image.isNull() || image.width() < 10) return false;
        const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
        const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/sweep/" + stateName(state_);
        QDir().mkpath(QString::fromStdString(folder));
        char name[32];
        std::snprintf(name, sizeof name, "%03zu-", at_);
        std::string label = plain(entries_[at_].label).toStdString();
        for (char& c : label)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        image.scaled(image.size() / 2, Qt::KeepAspectRatio, Qt::FastTransformation)
            .save(QString::fromStdString(folder + "/" + name + label.substr(0, 40) + ".png"));
        shot_ = true;
        return true;
    }

    // Escape, as a person leaves a dialog or a menu; Cancel when Escape
    // does not close it; the dialog's own reject as the last resort, noted.
    void cancel() {
        QWidget* w = openedWindow();
        if (!w) {
            ++dialogsCancelled;
            phase_ = Phase::settling;
            phaseStarted_ = Clock::now();
            cancelled_ = true;
            return;
        }
        if (Clock::now() < nextEscape_) return;
        nextEscape_ = Clock::now() + 500ms;
        ++escapes_;
        if (escapes_ <= 2) {
            QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == w->window()
                                  ? QApplication::focusWidget()
                                  : w;
            organise::pressKey(target, Qt::Key_Escape);
            return;
        }
        // A window at work (a download) closes once its work has ended.
        if (escapes_ <= 10) {
            if (QWidget* cancelButton = driven::control(w, uiLib::kIdCancel); cancelButton && cancelButton->isVisible())
                post(cancelButton, cancelButton->rect().center());
            else
                organise::pressKey(w, Qt::Key_Escape);
            return;
        }
        failures.push_back(where() + ": " + w->objectName().toStdString() + " \"" + w->windowTitle().toStdString() +
                           "\" closes neither with Escape nor with Cancel");
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }

    void settle() {
        // A command that acts at once may open its window a moment later.
        if (!cancelled_ && openedWindow()) {
            phase_ = Phase::watching;
            return;
        }
        if (Clock::now() - phaseStarted_ < 100ms) return;
        QMainWindow* main = person_.mainWindow();
        if (!main || !main->isVisible()) failures.push_back(where() + ": the main window is gone");
        checkLog();
        const Entry& e = entries_[at_];
        if (cancelled_ && editing_) {
            cancelled_ = false;
        } else if (cancelled_) {
            const std::string changed = difference(before_, profileState(program_));
            if (!changed.empty()) failures.push_back(where() + ": cancelled, yet " + changed);
        } else if (e.checkable && !toggledBack_) {
            // Back as it was: the same entry once more.
            toggledBack_ = true;
            walkLevel_ = 0;
            shot_ = true;
            phase_ = Phase::opening;
            phaseStarted_ = Clock::now();
            return;
        }
        // A window a command opened beside the channel's is closed, as a
        // person who has seen it does.
        const QList<QMdiSubWindow*> subs = frame()->mdiArea()->subWindowList();
        if (subs.size() > subWindowsBefore_)
            for (QMdiSubWindow* sub : subs)
                if (!sub->findChild<CChannelMdiChildWnd*>() || !sub->findChild<CChannelMdiChildWnd*>()->itemView() ||
                    sub->findChild<CChannelMdiChildWnd*>()->getTitle() != "Alpha")
                    sub->close();
        if (!cancelled_) {
            settle_ = true;
            resting_.clear();
            restingSince_ = Clock::now();
        }
        finishEntry();
    }

    void finishEntry() {
        contextMenu_ = nullptr;
        opening_ = editing_ = false;
        ++at_;
        shot_ = false;
        cancelled_ = false;
        clicked_ = false;
        phase_ = Phase::next;
        setUpStarted_ = Clock::now();
    }

    // ---- the log

    std::string logPath() const { return program_.home().path() + "/data/rivno/Logs/Rivno.log"; }
    size_t logSize() const {
        struct stat st {};
        return ::stat(logPath().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    void checkLog() {
        std::ifstream in(logPath(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(logAt_));
        std::string line;
        while (std::getline(in, line)) {
            bool standIn = false;
            for (const char* part : kStandInLines) standIn = standIn || line.find(part) != std::string::npos;
            if (!standIn) continue;
            const std::string text = where() + ": " + line;
            standIns.push_back(text);
            failures.push_back("a stand-in answered: " + text);
        }
    }

    driven::DrivenProgram& program_;
    driven::Person& person_;
    State state_ = State::nothing;
    bool started_ = false;
    Phase phase_ = Phase::setUp;
    std::vector<Entry> entries_;
    std::set<std::string> done_;
    std::vector<MenuTarget> contextMenus_;
    bool listing_ = false;
    Source listingSource_ = Source::treeMenu;
    QString listingTask_;
    Clock::time_point listingStarted_;
    size_t at_ = 0;
    Clock::time_point waitUntil_, setUpStarted_, phaseStarted_, openedAt_, nextEscape_, windowAsked_, clickedAt_;
    int setUpStep_ = 0;
    size_t walkLevel_ = 0;
    QPointer<QMenu> contextMenu_;
    bool opening_ = false, editing_ = false;
    bool clicked_ = false, opened_ = false, shot_ = false, cancelled_ = false, toggledBack_ = false;
    int escapes_ = 0;
    const Clock::time_point begun_ = Clock::now();
    std::map<std::string, std::string> before_, resting_;
    bool settle_ = false;
    Clock::time_point restingSince_;
    std::set<QWidget*> windowsBefore_;
    qsizetype subWindowsBefore_ = 0;
    size_t logAt_ = 0;
};

TEST(EveryCommandOnceAsAPerson, RunsEachCancelsEachAndChangesNothingCancelled) {
    // The tray icon's menu is among the entries: the icon needs a
    // notification area, which Xvfb has not.
    driven::NotificationArea area;
    ASSERT_TRUE(area.isOpen()) << "no notification area could be made on this X server";
    std::string base;
    Server server([&](const Server::Request& request) {
        const std::string& target = request.target;
        if (target.size() > 4 && target.compare(target.size() - 4, 4, ".xml") == 0) {
            const std::string name = target.substr(1, target.size() - 5);
            return Server::reply(200, "OK", reading::feed(name, base, 3), {{"Content-Type", "application/rss+xml"}});
        }
        return Server::reply(200, "OK", "<html><body><p>A page.</p></body></html>", {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kFolderGuid +
                           ":News\n[Workpads]\nGuid-1=" + kWorkpadGuid +
                           "\nName-1=Reading list\nDescription-1=Things to read\n"
                           "[Search Agent 1]\nName=Zebra watch\nQuery=zebra\n"
                           "[Channel Filter 1]\nFilterName=Only news\n"
                           "[Channel Report Config 1]\nReportGuid={5E0C1A2B-0000-4000-8000-00000000C001}\n"
                           "ReportName=Morning report\n",
                           // Saves are written at once: a store's delayed save of what an
                           // earlier command did, landing seconds later, would be taken for
                           // a change of the cancelled command that followed it.
                           "[Debug]\nDefaultStoreDelayedSaveInterval=0\n");
    for (const char* name : {"Alpha", "Beta"})
        program.home().write(std::string("cfg/rivno/Channels/") + name + ".channel",
                             "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name + ".xml") +
                                 "\n[Settings]\nChannelFolder-1=" + kFolderGuid + "\n");
    program.addChannel("Gamma.channel", server.url("/Gamma.xml"));
    // Links a command hands to the desktop reach a stand-in of its opener,
    // which only notes them: no browser, no mail program.
    const std::string bin = program.home().write("bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$HOME/opened.txt\"\n");
    for (const char* name : {"xdg-open", "x-www-browser", "sensible-browser", "gio", "kde-open", "gnome-open"})
        if (std::string(name) != "xdg-open") std::filesystem::copy_file(bin, program.home().path() + "/bin/" + name);
    for (const auto& entry : std::filesystem::directory_iterator(program.home().path() + "/bin"))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all);
    const std::string path = program.home().path() + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("BROWSER", (program.home().path() + "/bin/xdg-open").c_str(), 1);

    // Every command of every menu in four states, each given its moment to
    // settle: the longest case of all, whose watchdog (when one is armed)
    // gets a longer limit, below the suite's own.
    if (::alarm(0) > 0) ::alarm(840);
    driven::Person person;
    Sweeper sweeper(program, person);
    QMainWindow* shown = nullptr;
    std::string treeLeft;
    person
        .waitsFor("the main window shows the folder, its channels and the channel at the root",
                  [&] {
                      shown = person.mainWindow();
                      CControlCenterMyChannelsWnd* tree = shown ? reading::myChannels(shown) : nullptr;
                      return shown && shown->isVisible() && tree && organise::rowOf(tree, "News") &&
                             organise::rowOf(tree, "Alpha") && organise::rowOf(tree, "Beta") &&
                             organise::rowOf(tree, "Gamma");
                  })
        .takesScreenshot([&] { return shown; }, "sweep", "profile");
    for (State state : {State::nothing, State::folder, State::channelWindow, State::item})
        person.waitsFor(
            std::string("runs every command with ") + stateName(state), [&sweeper, state] { return sweeper.sweep(state); },
            std::chrono::seconds(240));
    person
        .waitsFor("no dialog is left open", [] { return driven::modalWindow() == nullptr; })
        .does("notes the tree", [&] { treeLeft = driven::treeText(reading::myChannels(shown)); })
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    std::string all;
    for (const std::string& f : sweeper.failures) all += f + "\n";
    EXPECT_TRUE(sweeper.failures.empty()) << all;
    for (const std::string& s : sweeper.standIns) std::fprintf(stderr, "sweep: stand-in: %s\n", s.c_str());
    std::fprintf(stderr, "sweep: %d commands run, %d dialogs cancelled\n", sweeper.commandsRun,
                 sweeper.dialogsCancelled);
    EXPECT_GT(sweeper.commandsRun, 100);

    // The next day the tree is as the person left it.
    ASSERT_NE(treeLeft.find("News"), std::string::npos) << treeLeft;
    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.tree, treeLeft) << again.output;
    EXPECT_NE(again.filters.find("Only news"), std::string::npos) << again.filters;
    EXPECT_NE(again.reports.find("Morning report"), std::string::npos) << again.reports;
}

}  // namespace sweep
