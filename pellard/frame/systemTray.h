#pragma once
// CSystemTray: the program's icon in the desktop's notification area. It
// shows the icon (a QSystemTrayIcon, when the desktop has a tray; without
// one the program runs without the icon), animates it when new items
// arrive, opens the main window on a double click and builds the tray menu
// afresh each time it opens: four fixed commands and, above them, the
// user's chosen channels with their newest items.
//
// The menu is a plain QMenu, built from a channel source and inspected by
// the tests without any tray. Where the desktop draws the menu itself
// (exported over D-Bus), only texts, icons, bold and check marks survive.
// GUI thread only.

#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"

#include <QIcon>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MenuItemHandler;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
namespace channels {
class Channel;
}

// A channel of the tray menu, as the channel source reads it under the
// channel manager's lock.
struct TrayChannelEntry {
    channels::Channel* channel = nullptr;
    std::string displayName;
    bool subMenus = false;      // UseQuickAccessSubMenus
    bool unreadOnly = false;    // ShowUnreadItemsOnlyInQuickAccessMenu
    int32_t maxItems = 0;       // MaxQuickAccessMenuItems; 0 or less: all
    bool hasFeed = false;       // a last feed was found
    std::string loadError;      // not empty: the last feed could not be loaded
    struct Item {
        uint32_t id = 0;
        std::string title;
        bool viewed = false;
    };
    std::vector<Item> items;    // the feed's items in its order
};

class ITrayChannelSource {
public:
    virtual ~ITrayChannelSource() = default;
    virtual bool hasChannelManager() = 0;
    // The channels whose desktop settings have UseQuickAccessMenu on.
    virtual std::vector<TrayChannelEntry> quickAccessChannels() = 0;
};

class CSystemTray : public QObject, public UiEventHandler {
public:
    static constexpr int32_t kIconId = 158, kCallbackMessage = 32778, kAnimationTimerId = 4567;
    static constexpr int32_t kFirstFrame = 159, kFrameCount = 30;
    static constexpr int32_t kCmdOpen = 32844, kCmdOptions = ::kCmdOptions, kCmdPauseBalloons = 33175, kCmdExit = 32842;
    static constexpr int32_t kFirstDynamicCommand = 5000, kLastDynamicCommand = 5999;

    // What the tray's commands do in the program.
    struct Actions {
        std::function<bool()> mainWindowExists;
        std::function<void()> bringMainFrameToFront;
        std::function<void(int32_t)> postCommandToMainFrame;
        // The options sheet's own check (another dialog open, start-up not
        // finished); false: it said why.
        std::function<bool()> mayOpenOptions;
        std::function<void()> requestExit;  // the exit-requested flag
        std::function<void(const std::string& title, const std::string& text, channels::Channel*)> reportError;
    };

    explicit CSystemTray(Actions actions, ITrayChannelSource* source = nullptr);
    ~CSystemTray() override;

    // Adds the icon with its tooltip (cut to 127 characters); false when
    // the desktop has no tray or the icon could not be shown. Every later
    // icon operation then does nothing.
    bool create(const std::string& tooltip, const QIcon& icon);
    bool isIconAdded() const { return added_; }
    QSystemTrayIcon* trayIcon() const { return icon_.get(); }
    std::string tooltip() const { return tooltip_; }

    // Loads the 30 animation frames (icon resources 159 to 188).
    bool loadAnimationIcons();
    size_t frameCount() const { return frames_.size(); }

    // Builds the menu into an empty QMenu: the fixed entries and the
    // channel entries. Each action carries its command in "commandId".
    void buildMenu(QMenu& menu);
    // The channel entries above the fixed ones (fillTrayMenu).
    void fillTrayMenu(QMenu& menu);
    // Runs a command of the tray menu as its hidden window would.
    void onCommand(int32_t command);
    // The double click on the icon: the default entry's command.
    void onDoubleClick();
    // The handler of a dynamic entry (null outside the last menu built).
    MenuItemHandler* handlerFor(int32_t command) const;
    size_t handlerCount() const { return handlers_.size(); }

    // Animation on a clock of its own (milliseconds), its step callable
    // directly.
    void animate(int intervalMs);
    void stopAnimation();
    void step();
    void onAnimationTimer();
    bool isAnimating() const { return animating_; }
    int frameIndex() const { return frameIndex_; }
    void setStopAtEndOfCycle(bool stop) { stopAtEndOfCycle_ = stop; }
    bool stopAtEndOfCycle() const { return stopAtEndOfCycle_; }
    void setTimeLimit(int seconds) { timeLimit_ = seconds; }
    QIcon currentIcon() const { return currentIcon_; }
    void setClock(std::function<int64_t()> secondsNow) { clock_ = std::move(secondsNow); }

    // The program's one tray, while the main frame has it; null otherwise.
    static CSystemTray* instance();
    // The program's icon is in the desktop's notification area now. Without
    // it a window hidden "in the tray" could never be brought back.
    static bool iconShown();
    // Tests stand in for the desktop's notification area; null: the real one.
    static void setIconShownCheck(std::function<bool()> check);

    std::string getHandlerName() const override { return "CSystemTray"; }

private:
    void addChannel(QMenu& menu, const TrayChannelEntry& entry, int32_t& nextId);
    QAction* makeEntry(QMenu& menu, std::unique_ptr<MenuItemHandler> handler, int32_t id);
    void setIcon(const QIcon& icon);
    int64_t nowSeconds() const;

    Actions actions_;
    ITrayChannelSource* source_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> contextMenu_;
    bool added_ = false;
    std::string tooltip_;
    QIcon currentIcon_;
    std::vector<QIcon> frames_;
    QTimer* timer_ = nullptr;
    bool animating_ = false;
    int frameIndex_ = 0;
    int64_t animationStart_ = 0;
    int timeLimit_ = -1;
    bool stopAtEndOfCycle_ = false;
    QIcon iconBeforeAnimation_;
    bool haveIconBeforeAnimation_ = false;
    std::map<int32_t, std::unique_ptr<MenuItemHandler>> handlers_;
    std::function<int64_t()> clock_;
};

// Starts the tray's animation at Debug TrayAnimationSpeed ms (100): not
// with DisableAllAnimation, without a tray, or while one runs.
void startTrayAnimation();
