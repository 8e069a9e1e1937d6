#pragma once
// CAppTasksPane: the tasks pane docked in the main window. Page "Main"
// holds fixed groups of tasks that send the main window's commands; page
// "Productivity" lists the channel favourites, channel reports and
// workpads as tasks with their context menus (open, properties, and for
// favourites update now). One pane per process.

#include "pellard/widgets/appDockingControlBar.h"
#include "uiLib/messageBus.h"

#include <QIcon>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QScrollArea;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QGroupBox;
class QVBoxLayout;

// What the pane reads and asks of the program around it.
struct TasksPaneServices {
    struct Favorite {
        std::string name;    // the channel's display name
        bool exists = true;  // the channel exists and is not deleted
    };
    bool hasChannelManager = true;
    std::function<std::vector<Favorite>()> favorites;
    std::function<std::vector<std::string>()> reports;   // display names
    std::function<std::vector<std::string>()> workpads;  // names
    uiLib::WindowHandle mainWindow = 0;
    // The dialogs: true after OK (the group is rebuilt then).
    std::function<bool(int index)> favoriteProperties;
    std::function<bool(int index)> reportProperties;
    std::function<bool(int index)> workpadProperties;
    std::function<void(int index)> updateFavorite;
};

class CAppTasksPane : public CAppDockingControlBar {
    Q_OBJECT
public:
    // Menus of the dynamic tasks.
    static constexpr int32_t kWorkpadMenu = 588, kFavoriteMenu = 589, kReportMenu = 590;
    // Messages posted to the main window with the entry's index.
    static constexpr int32_t kOpenFavoriteMessage = 32818, kOpenReportMessage = 32820, kOpenWorkpadMessage = 32821;

    explicit CAppTasksPane(TasksPaneServices services, QWidget* parent = nullptr);
    ~CAppTasksPane() override;
    static CAppTasksPane* instance();

    void rebuildChannelFavoritesGroup();
    void rebuildChannelReportsGroup();
    void rebuildWorkpadsGroup();
    void rebuildAllGroups();
    // What the pane lists from now on (its groups are filled again), and
    // where the open requests of the dynamic tasks go.
    void setServices(TasksPaneServices services) {
        services_ = std::move(services);
        rebuildAllGroups();
    }
    void setMainWindow(uiLib::WindowHandle window) { services_.mainWindow = window; }
    void onChannelDeleted() { rebuildChannelFavoritesGroup(); }
    void onGlobalOptionsChanged();

    // The pane's commands on the task clicked last; false for others.
    bool onCommand(uint32_t id);
    // A click on a task: remembered, then its command is issued.
    void clickTask(QToolButton* task);
    // A right click on a task: its context menu when it has one; the
    // chosen command is run. Returns the command (0: none or no menu).
    uint32_t contextMenuOnTask(QToolButton* task, const QPoint& globalPoint);

    // The navigation tool bar above the pages: Back and Forward through
    // the pages shown (each with a drop-down of the pages it leads to,
    // the nearest first), Home (the first page), and the menu of the pages.
    static constexpr const char* kBack = "tasksBack";
    static constexpr const char* kForward = "tasksForward";
    static constexpr const char* kHome = "tasksHome";
    static constexpr const char* kPagesMenu = "tasksPages";
    QToolBar* navigationBar() const { return navigation_; }
    // Shows the page, remembered for Back.
    void showPage(int index);

    // Lookup for tests and the frame.
    QStackedWidget* pages() const { return pages_; }
    QGroupBox* group(const std::string& caption) const;
    std::vector<QToolButton*> tasks(QGroupBox* group) const;
    static int32_t taskCommand(const QToolButton* task);
    static uint32_t taskUserData(const QToolButton* task);
    // The picture of a command on the tool bars (null: none).
    QIcon taskIcon(int32_t command) const;
    bool animationEnabled() const { return animated_; }
    // The dock type from DockMode (0: 2, 2: 0x81, else 1).
    static int dockMode();

signals:
    // A fixed task's command, for the main window's routing.
    void command(uint32_t id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* addGroup(QWidget* page, const std::string& caption);
    // iconCommand: the command whose picture the task shows (0: its own).
    QToolButton* addTask(QGroupBox* group, const std::string& text, int32_t command, uint32_t userData,
                         int32_t iconCommand = 0);
    void loadTaskIcons();
    void clearGroup(QGroupBox* group);
    void rebuild(QGroupBox* group, const std::vector<std::string>& names, int32_t command, int32_t menu,
                 int32_t organiseText, int32_t organiseCommand, const std::vector<size_t>* indexes = nullptr);
    int rememberedIndex(uint32_t menu) const;
    void postOpen(int32_t message, uint32_t menu);

    void buildNavigation();
    void goInHistory(int step);
    void updateNavigation();

    TasksPaneServices services_;
    QStackedWidget* pages_;
    QScrollArea* scroll_ = nullptr;
    QToolBar* navigation_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
    // The pages shown, in order; historyAt_ is the one shown now.
    std::vector<int> history_{0};
    size_t historyAt_ = 0;
    QGroupBox* favorites_ = nullptr;
    QGroupBox* reports_ = nullptr;
    QGroupBox* workpads_ = nullptr;
    QToolButton* lastTask_ = nullptr;
    bool animated_ = true;
    std::map<int32_t, QIcon> taskIcons_;
};
