#include "pellard/widgets/appTasksPane.h"

#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
CAppTasksPane* gPane = nullptr;

std::string appTasksPaneText(int32_t id) { return uiLib::internal::istring(id); }

// Task texts show every "&" as it is: none may become a mnemonic.
QString escaped(const std::string& s) { return QString::fromStdString(s).replace('&', QStringLiteral("&&")); }

// Command 0 marks a separator, so a real task needs a nonzero command: addTask gives a 0 no text
// and no click handler, and tasks() leaves it out.
constexpr int32_t kAppTasksPaneSeparator = 0;

// The pane's first width: the 200 pixels of a new pane, more when a task's
// text needs it, so that no entry starts cut off.
constexpr int kTasksPaneWidth = 200;

class TasksScrollArea : public QScrollArea {
public:
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        // The scroll area keeps the pages' hint from before they held
        // anything; asked again here, it follows what they hold now.
        if (widget())
            hint.setWidth(CAppDockingControlBar::openingWidth(*this, widget()->sizeHint().width(), kTasksPaneWidth));
        return hint;
    }
};

void registerMenus() {
    static bool done = false;
    if (done) return;
    done = true;
    registerContextMenu(CAppTasksPane::kWorkpadMenu, {{33100, "&Open"}, {33101, "&Properties"}});
    registerContextMenu(CAppTasksPane::kFavoriteMenu,
                        {{33104, "&Open"}, {33108, "&Update now"}, {33105, "&Properties"}});
    registerContextMenu(CAppTasksPane::kReportMenu, {{33106, "&Open"}, {33107, "&Properties"}});
}

// Gives the same command that the rebuild functions put on the entries of that menu, so the
// default item does what a plain click does.
int32_t defaultItem(uint32_t menu) {
    switch (menu) {
        case CAppTasksPane::kWorkpadMenu:
            return 33100;
        case CAppTasksPane::kFavoriteMenu:
            return 33104;
        case CAppTasksPane::kReportMenu:
            return 33106;
        default:
            return 0;
    }
}
}  // namespace

CAppTasksPane* CAppTasksPane::instance() { return gPane; }

CAppTasksPane::CAppTasksPane(TasksPaneServices services, QWidget* parent)
    : CAppDockingControlBar(QString(), parent), services_(std::move(services)), pages_(new QStackedWidget) {
    registerMenus();
    gPane = this;
    loadTaskIcons();
    setObjectName(QStringLiteral("tasksPane"));
    auto* scroll = new TasksScrollArea;
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setWidget(pages_);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    navigation_ = new QToolBar(body);
    navigation_->setObjectName(QStringLiteral("tasksNavigation"));
    navigation_->setIconSize(QSize(16, 16));
    layout->addWidget(navigation_);
    layout->addWidget(scroll, 1);
    setWidget(body);

    auto* main = new QWidget;
    main->setObjectName(QString::fromStdString(appTasksPaneText(20695)));
    main->setLayout(new QVBoxLayout);
    pages_->addWidget(main);
    QGroupBox* channels = addGroup(main, appTasksPaneText(20696));
    addTask(channels, appTasksPaneText(20697), 32847, 0);
    addTask(channels, appTasksPaneText(20698), 33000, 0);
    addTask(channels, std::string(), kAppTasksPaneSeparator, 0);
    addTask(channels, appTasksPaneText(20699), 33078, 0);
    addTask(channels, appTasksPaneText(20700), 33038, 0);
    addTask(channels, appTasksPaneText(20701), 32960, 0);
    addTask(channels, appTasksPaneText(20702), 33041, 0);
    addTask(channels, std::string(), kAppTasksPaneSeparator, 0);
    addTask(channels, appTasksPaneText(20703), 32831, 0);
    QGroupBox* search = addGroup(main, appTasksPaneText(20704));
    addTask(search, appTasksPaneText(20705), 32976, 0, 32977);
    addTask(search, appTasksPaneText(20699), 33078, 0);
    addTask(search, appTasksPaneText(20706), 33045, 0);
    addTask(search, std::string(), kAppTasksPaneSeparator, 0);
    addTask(search, appTasksPaneText(20707), 33046, 0);
    static_cast<QVBoxLayout*>(main->layout())->addStretch(1);

    auto* productivity = new QWidget;
    productivity->setObjectName(QString::fromStdString(appTasksPaneText(20708)));
    productivity->setLayout(new QVBoxLayout);
    pages_->addWidget(productivity);
    favorites_ = addGroup(productivity, appTasksPaneText(20709));
    reports_ = addGroup(productivity, appTasksPaneText(20711));
    workpads_ = addGroup(productivity, appTasksPaneText(20713));
    static_cast<QVBoxLayout*>(productivity->layout())->addStretch(1);
    buildNavigation();
    rebuildAllGroups();
    onGlobalOptionsChanged();
}

void CAppTasksPane::buildNavigation() {
    const auto add = [this](const char* name, const char* icon, const QString& text) {
        QAction* action = navigation_->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), text);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(text);
        return action;
    };
    back_ = add(kBack, "go-previous", QStringLiteral("Back"));
    connect(back_, &QAction::triggered, this, [this] { goInHistory(-1); });
    forward_ = add(kForward, "go-next", QStringLiteral("Forward"));
    connect(forward_, &QAction::triggered, this, [this] { goInHistory(1); });
    // Each keeps the pages it leads to in a drop-down, the nearest first.
    for (QAction* way : {back_, forward_}) {
        auto* history = new QMenu(navigation_);
        history->setObjectName(way->objectName() + QStringLiteral("History"));
        way->setMenu(history);
        if (auto* button = qobject_cast<QToolButton*>(navigation_->widgetForAction(way)))
            button->setPopupMode(QToolButton::MenuButtonPopup);
        const int step = way == back_ ? -1 : 1;
        connect(history, &QMenu::aboutToShow, this, [this, history, step] {
            history->clear();
            for (long long at = static_cast<long long>(historyAt_) + step;
                 at >= 0 && at < static_cast<long long>(history_.size()); at += step) {
                QWidget* page = pages_->widget(history_[static_cast<size_t>(at)]);
                QAction* entry = history->addAction(escaped(page ? page->objectName().toStdString() : std::string()));
                connect(entry, &QAction::triggered, this,
                        [this, at] { goInHistory(static_cast<int>(at - static_cast<long long>(historyAt_))); });
            }
        });
    }
    connect(add(kHome, "go-home", QStringLiteral("Home")), &QAction::triggered, this, [this] { showPage(0); });
    // The pages by their captions; the one shown is ticked.
    auto* menu = new QMenu(navigation_);
    QAction* pagesAction = add(kPagesMenu, "view-list-details", QStringLiteral("Other tasks"));
    pagesAction->setMenu(menu);
    if (auto* button = qobject_cast<QToolButton*>(navigation_->widgetForAction(pagesAction)))
        button->setPopupMode(QToolButton::InstantPopup);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (int i = 0; i < pages_->count(); ++i) {
            QAction* page = menu->addAction(escaped(pages_->widget(i)->objectName().toStdString()));
            page->setCheckable(true);
            page->setChecked(i == pages_->currentIndex());
            connect(page, &QAction::triggered, this, [this, i] { showPage(i); });
        }
    });
    updateNavigation();
}

void CAppTasksPane::showPage(int index) {
    // Choosing the page already shown is ignored, so Back does not step through repeats of one
    // page.
    if (index < 0 || index >= pages_->count() || index == pages_->currentIndex()) return;
    // A page chosen after going back drops the pages ahead, as a browser does.
    history_.resize(historyAt_ + 1);
    // With history {0, 1, 0} and historyAt_ stepped back to 0, choosing page 1 first cuts the list
    // to {0}, then makes it {0, 1} with historyAt_ 1, which leaves Forward disabled.
    history_.push_back(index);
    historyAt_ = history_.size() - 1;
    pages_->setCurrentIndex(index);
    updateNavigation();
}

void CAppTasksPane::goInHistory(int step) {
    // Computed in a signed type because historyAt_ is unsigned: at position 0 a step of -1 must
    // give -1, which the check below catches, and not a huge index.
    const long long at = static_cast<long long>(historyAt_) + step;
    if (at < 0 || at >= static_cast<long long>(history_.size())) return frameSettings::beep();
    historyAt_ = static_cast<size_t>(at);
    pages_->setCurrentIndex(history_[historyAt_]);
    updateNavigation();
}

void CAppTasksPane::updateNavigation() {
    if (back_) back_->setEnabled(historyAt_ > 0);
    if (forward_) forward_->setEnabled(historyAt_ + 1 < history_.size());
}

CAppTasksPane::~CAppTasksPane() {
    // The pointer is cleared only by the pane it names, so destroying an older pane does not hide
    // one created after it.
    if (gPane == this) gPane = nullptr;
}

int CAppTasksPane::dockMode() {
    switch (frameSettings::dockMode()) {
        case 0:
            return 2;
        case 2:
            return 0x81;
        default:
            return 1;
    }
}

void CAppTasksPane::onGlobalOptionsChanged() { animated_ = !frameSettings::disableAllAnimation(); }

// The page must already have its layout. The caption is also the box's title, by which group()
// finds it.
QGroupBox* CAppTasksPane::addGroup(QWidget* page, const std::string& caption) {
    auto* box = new QGroupBox(QString::fromStdString(caption), page);
    box->setObjectName(QString::fromStdString(caption));
    box->setLayout(new QVBoxLayout);
    box->layout()->setSpacing(1);
    page->layout()->addWidget(box);
    return box;
}

void CAppTasksPane::loadTaskIcons() {
    // The images of the tool bars, each mapped to its button's command:
    // a task shows the picture its command has on the bars.
    for (const int32_t bar : {259, 667, 154, 129, 334, 296}) {
        if (!ToolBarResourceTable::instance().find(bar)) continue;
        QToolBar hidden;
        if (!loadToolBarResource(hidden, bar, 0)) continue;
        for (QAction* action : hidden.actions()) {
            const int32_t command = action->property("commandId").toInt();
            // emplace keeps the first icon stored for a command, so where two bars share a command
            // the earlier bar in the list above wins. The stored QIcon is a copy and outlives the
            // temporary bar.
            if (command != 0 && !action->icon().isNull()) taskIcons_.emplace(command, action->icon());
        }
    }
}

QIcon CAppTasksPane::taskIcon(int32_t command) const {
    auto it = taskIcons_.find(command);
    return it == taskIcons_.end() ? QIcon() : it->second;
}

// Appends a button to the group and stores command and user data as dynamic properties, from which
// the click, menu and lookup code reads them back. No extra table has to be kept in step when
// buttons come and go.
QToolButton* CAppTasksPane::addTask(QGroupBox* group, const std::string& label, int32_t command, uint32_t userData,
                                    int32_t iconCommand) {
    auto* task = new QToolButton(group);
    task->setAutoRaise(true);
    task->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    task->setIconSize(QSize(16, 16));
    if (command != kAppTasksPaneSeparator) task->setIcon(taskIcon(iconCommand ? iconCommand : command));
    if (command == kAppTasksPaneSeparator) {
        task->setEnabled(false);
        task->setFixedHeight(4);
    } else {
        task->setText(escaped(label));
        task->setCursor(Qt::PointingHandCursor);
    }
    task->setObjectName(QString::number(command));
    task->setProperty("taskCommand", command);
    task->setProperty("taskUserData", userData);
    // Right presses reach contextMenuOnTask through this filter; the clicked signal below does not
    // report them.
    task->installEventFilter(this);
    if (command != kAppTasksPaneSeparator)
        connect(task, &QToolButton::clicked, this, [this, task] { clickTask(task); });
    group->layout()->addWidget(task);
    return task;
}

int32_t CAppTasksPane::taskCommand(const QToolButton* task) { return task ? task->property("taskCommand").toInt() : 0; }

uint32_t CAppTasksPane::taskUserData(const QToolButton* task) {
    return task ? task->property("taskUserData").toUInt() : 0;
}

// Compares the full title and returns the first match, so captions need to be distinct for a group
// to be found by name.
QGroupBox* CAppTasksPane::group(const std::string& caption) const {
    for (QGroupBox* box : pages_->findChildren<QGroupBox*>())
        if (box->title().toStdString() == caption) return box;
    return nullptr;
}

// Returns the tasks in layout order, which is the order they were added. The organise task at the
// end of a rebuilt group is included, as its command is not 0.
std::vector<QToolButton*> CAppTasksPane::tasks(QGroupBox* group) const {
    std::vector<QToolButton*> out;
    if (!group) return out;
    for (int i = 0; i < group->layout()->count(); ++i)
        if (auto* t = qobject_cast<QToolButton*>(group->layout()->itemAt(i)->widget()))
            if (taskCommand(t) != kAppTasksPaneSeparator) out.push_back(t);
    return out;
}

void CAppTasksPane::clearGroup(QGroupBox* group) {
    for (QToolButton* t : group->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The remembered button is about to go; keeping the pointer would leave rememberedIndex
        // reading a deleted object.
        if (t == lastTask_) lastTask_ = nullptr;
        group->layout()->removeWidget(t);
        // Deletion waits for the event loop because a rebuild can start inside the button's own
        // click: Shift and click opens the properties dialog, and OK rebuilds the group while that
        // button's signal is still being delivered.
        t->deleteLater();
        t->hide();
        // Detached at once, so a search of the group's children no longer finds the old button
        // while it waits for deletion.
        t->setParent(nullptr);
    }
}

void CAppTasksPane::rebuild(QGroupBox* group, const std::vector<std::string>& names, int32_t command, int32_t menu,
                            int32_t organiseText, int32_t organiseCommand, const std::vector<size_t>* indexes) {
    clearGroup(group);
    // The index goes into 16 bits; longer lists are cut there rather than
    // letting indexes wrap onto other entries.
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t index = indexes && i < indexes->size() ? (*indexes)[i] : i;
        if (index > 0xFFFF) break;
        addTask(group, names[i], command, (static_cast<uint32_t>(menu) << 16) | static_cast<uint32_t>(index),
                organiseCommand);
    }
    addTask(group, appTasksPaneText(organiseText), organiseCommand, 0, 32827);
    group->update();
    // The pane's width follows what its tasks take now.
    if (scroll_) scroll_->updateGeometry();
}

void CAppTasksPane::rebuildChannelFavoritesGroup() {
    // Leaves before the group is cleared, so without a channel manager its present content stays
    // as it is.
    if (!services_.hasChannelManager) return;
    std::vector<std::string> names;
    // A favourite whose channel is gone takes no place, and the others
    // keep their place in the options' list, by which they are opened.
    std::vector<size_t> indexes;
    if (services_.favorites) {
        const std::vector<TasksPaneServices::Favorite> all = services_.favorites();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].exists) {
                names.push_back(all[i].name);
                indexes.push_back(i);
            }
    }
    rebuild(favorites_, names, 33104, kFavoriteMenu, 20710, 32960, &indexes);
}

void CAppTasksPane::rebuildChannelReportsGroup() {
    rebuild(reports_, services_.reports ? services_.reports() : std::vector<std::string>(), 33106, kReportMenu, 20712,
            32968);
}

void CAppTasksPane::rebuildWorkpadsGroup() {
    rebuild(workpads_, services_.workpads ? services_.workpads() : std::vector<std::string>(), 33100, kWorkpadMenu,
            20714, 33079);
}

void CAppTasksPane::rebuildAllGroups() {
    rebuildChannelFavoritesGroup();
    rebuildChannelReportsGroup();
    rebuildWorkpadsGroup();
}

void CAppTasksPane::clickTask(QToolButton* task) {
    // Set before onCommand, which finds the entry's index through it.
    lastTask_ = task;
    uint32_t id = static_cast<uint32_t>(taskCommand(task));
    // Opening an entry is handled here; a fixed or organise command is refused by onCommand and
    // goes out as the signal instead.
    if (!onCommand(id)) emit command(id);
}

int CAppTasksPane::rememberedIndex(uint32_t menu) const {
    if (!lastTask_) return -1;
    uint32_t data = taskUserData(lastTask_);
    // The menu id tells which list the index belongs to. If a report was clicked last, a favourite
    // command gets -1 and does not act on the favourite that happens to have the same index.
    if ((data >> 16) != menu) return -1;
    return static_cast<int>(data & 0xFFFF);
}

void CAppTasksPane::postOpen(int32_t message, uint32_t menu) {
    int i = rememberedIndex(menu);
    if (i < 0) {
        frameSettings::beep();
        return;
    }
    uiLib::MessageBus::instance().post(services_.mainWindow, static_cast<uiLib::MessageId>(message), i);
}

bool CAppTasksPane::onCommand(uint32_t id) {
    // Shift turns an open command into the matching properties command, for a click and for a menu
    // choice alike. The properties cases do not test it, so the nested call goes one level deep.
    const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    auto properties = [this](uint32_t menu, const std::function<bool(int)>& dialog, size_t count,
                             void (CAppTasksPane::*rebuildGroup)()) {
        int i = rememberedIndex(menu);
        // The count comes from a fresh call of the service, since the list may have shrunk after
        // the buttons were built and the remembered index may now lie past its end.
        if (i < 0 || static_cast<size_t>(i) >= count || !dialog) {
            frameSettings::beep();
            return;
        }
        // A true result may mean a changed name, so the group is filled again. That drops
        // lastTask_ if it was in this group, and the next command needs a new click.
        if (dialog(i)) (this->*rebuildGroup)();
    };
    auto favoriteCount = [this] {
        // Indexes are places in the options' list.
        return services_.favorites ? services_.favorites().size() : 0;
    };
    auto count = [](const std::function<std::vector<std::string>()>& list) { return list ? list().size() : 0; };
    switch (id) {
        case 33104:
            if (shift) return onCommand(33105);
            postOpen(kOpenFavoriteMessage, kFavoriteMenu);
            // True means the command was recognised, even if it ended in a beep; false would make
            // clickTask send it on as a signal too.
            return true;
        case 33105:
            properties(kFavoriteMenu, services_.favoriteProperties, favoriteCount(),
                       &CAppTasksPane::rebuildChannelFavoritesGroup);
            return true;
        case 33108: {
            int i = rememberedIndex(kFavoriteMenu);
            if (i < 0 || static_cast<size_t>(i) >= favoriteCount() || !services_.updateFavorite)
                frameSettings::beep();
            else
                services_.updateFavorite(i);
            return true;
        }
        case 33106:
            if (shift) return onCommand(33107);
            postOpen(kOpenReportMessage, kReportMenu);
            return true;
        case 33107:
            properties(kReportMenu, services_.reportProperties, count(services_.reports),
                       &CAppTasksPane::rebuildChannelReportsGroup);
            return true;
        case 33100:
            if (shift) return onCommand(33101);
            postOpen(kOpenWorkpadMessage, kWorkpadMenu);
            return true;
        case 33101:
            properties(kWorkpadMenu, services_.workpadProperties, count(services_.workpads),
                       &CAppTasksPane::rebuildWorkpadsGroup);
            return true;
        default:
            return false;
    }
}

uint32_t CAppTasksPane::contextMenuOnTask(QToolButton* task, const QPoint& globalPoint) {
    uint32_t menu = taskUserData(task) >> 16;
    // Fixed and organise tasks have user data 0 and stop here, leaving the remembered task as it
    // was.
    if (!menu) return 0;
    lastTask_ = task;
    bool withDefault = !uiLib::getDebugBool("DisableAppTasksPaneContextMenuDefaultItem", false);
    uint32_t chosen =
        showResourceContextMenu(static_cast<int32_t>(menu), defaultItem(menu), withDefault, globalPoint, this);
    if (chosen) onCommand(chosen);
    return chosen;
}

bool CAppTasksPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            if (auto* task = qobject_cast<QToolButton*>(watched)) {
                contextMenuOnTask(task, mouse->globalPosition().toPoint());
                // Right presses on tasks are consumed even when there is no menu. After a menu
                // command the button may already be waiting for deletion, so the event is not
                // passed on to it.
                return true;
            }
    }
    return CAppDockingControlBar::eventFilter(watched, event);
}
