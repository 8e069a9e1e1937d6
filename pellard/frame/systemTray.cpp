/*
 * Puts the program's icon in the notification area, fills its menu on demand and runs the commands
 * chosen there. Each selectable entry carries a number in its commandId property; the menu's
 * triggered signal passes it to onCommand(), which runs a fixed command through the Actions
 * callbacks or the notification queue, or looks up the handler stored for a channel or feed item.
 * Separately, a timer steps the icon through loaded frames and the earlier icon is put back at the
 * end. The icon changes only after create() has succeeded, which added_ records, and the animation
 * also needs loadAnimationIcons() first.
 */
#include "pellard/frame/systemTray.h"

#include "options/globalOptions.h"
#include "pellard/frame/trayMenuItemHandler.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <ctime>

namespace {

// The first tray constructed registers itself here; a later one leaves it alone, and only the
// registered one clears it on destruction.
CSystemTray* theTray = nullptr;

std::string unreadText(int count) {
    return count == 1 ? std::string("1 unread item") : std::to_string(count) + " unread items";
}

}  // namespace

CSystemTray* CSystemTray::instance() { return theTray; }

namespace {
std::function<bool()>& iconShownCheck() {
    static std::function<bool()> check;
    return check;
}
}  // namespace

void CSystemTray::setIconShownCheck(std::function<bool()> check) { iconShownCheck() = std::move(check); }

bool CSystemTray::iconShown() {
    // A check that has been set replaces the real test entirely, so the answer does not even need
    // a tray to exist.
    if (iconShownCheck()) return iconShownCheck()();
    return theTray && theTray->added_ && theTray->icon_ && theTray->icon_->isVisible() &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

CSystemTray::CSystemTray(Actions actions, ITrayChannelSource* source)
    : actions_(std::move(actions)), source_(source) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { onAnimationTimer(); });
    if (!theTray) theTray = this;
}

CSystemTray::~CSystemTray() {
    if (theTray == this) theTray = nullptr;
    // The members go in reverse order of declaration, the menu before the icon that uses it, so
    // the icon is hidden first.
    if (icon_) icon_->hide();
}

bool CSystemTray::create(const std::string& tooltip, const QIcon& icon) {
    tooltip_ = tooltip.substr(0, 127);
    currentIcon_ = icon;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        XLOG_ALWAYS() << "The desktop has no notification area: Rivno runs without its tray icon." << std::endl;
        return false;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(QString::fromStdString(tooltip_));
    // The menu is built afresh each time it is about to show.
    contextMenu_ = std::make_unique<QMenu>();
    connect(contextMenu_.get(), &QMenu::aboutToShow, this, [this] {
        contextMenu_->clear();
        buildMenu(*contextMenu_);
    });
    connect(contextMenu_.get(), &QMenu::triggered, this,
            [this](QAction* action) { onCommand(action->property("commandId").toInt()); });
    icon_->setContextMenu(contextMenu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) onDoubleClick();
    });
    icon_->show();
    added_ = icon_->isVisible();
    // Dropping the icon keeps the rule that added_ is true only while icon_ exists.
    if (!added_) icon_.reset();
    return added_;
}

// All or nothing: one missing frame empties the list, so step() never cycles through a partial
// set.
bool CSystemTray::loadAnimationIcons() {
    frames_.clear();
    for (int32_t id = kFirstFrame; id < kFirstFrame + kFrameCount; ++id) {
        QIcon frame = ProgramPictures::resourceIcon(id);
        if (frame.isNull()) {
            XLOG_ALWAYS() << "Can't load the tray animation icon " << id << "." << std::endl;
            frames_.clear();
            return false;
        }
        frames_.push_back(frame);
    }
    return true;
}

void CSystemTray::setIcon(const QIcon& icon) {
    currentIcon_ = icon;
    if (added_ && icon_) icon_->setIcon(icon);
}

int64_t CSystemTray::nowSeconds() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

// ---- The menu ---------------------------------------------------------------

void CSystemTray::buildMenu(QMenu& menu) {
    struct Fixed {
        int32_t command;
        const char* text;
    };
    static const Fixed fixed[] = {
        {kCmdOpen, "&Open"}, {kCmdOptions, "Op&tions"}, {kCmdPauseBalloons, "&Pause balloons"}, {0, nullptr},
        {kCmdExit, "E&xit"}};
    for (const Fixed& f : fixed) {
        // An entry without text stands for a separator and gets no command.
        if (!f.text) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(f.text));
        action->setProperty("commandId", f.command);
        action->setObjectName(QString::number(f.command));
        if (f.command == kCmdPauseBalloons) action->setCheckable(true);
        if (f.command == kCmdOpen) menu.setDefaultAction(action);
    }
    // Must follow the fixed entries: addChannel() inserts above whatever comes first in the menu.
    fillTrayMenu(menu);
}

// The menu owns the action, while handlers_ owns the handler under the same id. The handler
// therefore lives until a later fill clears the map or the tray goes away.
QAction* CSystemTray::makeEntry(QMenu& menu, std::unique_ptr<MenuItemHandler> handler, int32_t id) {
    auto* action = new QAction(&menu);
    handler->applyTo(*action);
    action->setProperty("commandId", id);
    action->setObjectName(QString::number(id));
    handlers_[id] = std::move(handler);
    return action;
}

void CSystemTray::fillTrayMenu(QMenu& menu) {
    if (uiLib::getDebugBool("DisableTrayMenu", false)) return;
    // Done before the source is examined, so the check mark follows the queue's state even in a
    // menu without channels.
    for (QAction* action : menu.actions())
        if (action->property("commandId").toInt() == kCmdPauseBalloons)
            action->setChecked(NotificationQueue::instance().isPaused());
    trayMenuStyle() = TrayMenuStyle::fromOptions();
    if (!source_ || !source_->hasChannelManager()) return;
    // The ids start again at 5000 on each fill, so handlers of the previous menu must not remain
    // under them.
    handlers_.clear();
    int32_t nextId = kFirstDynamicCommand;
    for (const TrayChannelEntry& entry : source_->quickAccessChannels()) addChannel(menu, entry, nextId);
}

// Inserts one channel's block, closed by a separator, at the top of the menu. Each call goes above
// the one before: channels A and B read B, separator, A, separator, Open. nextId is shared by the
// calls, so ids stay unique across channels.
void CSystemTray::addChannel(QMenu& menu, const TrayChannelEntry& entry, int32_t& nextId) {
    // At most 1000 dynamic entries: the rest of the ids is not routed.
    auto idFree = [&] { return nextId <= kLastDynamicCommand; };
    if (!idFree()) return;
    QAction* first = menu.actions().isEmpty() ? nullptr : menu.actions().first();
    QAction* separator = new QAction(&menu);
    separator->setSeparator(true);
    menu.insertAction(first, separator);
    if (!entry.loadError.empty() && actions_.reportError)
        actions_.reportError("Can't load system tray feed items for " + entry.displayName + ".", entry.loadError,
                             entry.channel);
    // A feed that failed to load counts as none: the channel still gets its own entry, but no
    // items.
    const bool hasFeed = entry.hasFeed && entry.loadError.empty();

    if (entry.subMenus && hasFeed && !entry.items.empty()) {
        auto* sub = new QMenu(&menu);
        sub->addAction(makeEntry(*sub, std::make_unique<ChannelMenuItemHandler>(entry.displayName, entry.channel),
                                 nextId++));
        // Unread items are counted before the limit ends the loop, so the count covers just the
        // items reached. With maxItems 2 and unreadOnly off, the items unread, viewed, unread give
        // "(1 unread item)".
        int unread = 0, added = 0;
        for (const TrayChannelEntry::Item& item : entry.items) {
            if (!idFree()) break;
            if (!item.viewed) ++unread;
            if (item.viewed && entry.unreadOnly) continue;
            sub->addAction(makeEntry(
                *sub, std::make_unique<FeedItemMenuItemHandler>(item.title, entry.channel, item.id), nextId++));
            if (entry.maxItems > 0 && ++added >= entry.maxItems) break;
        }
        std::string name = entry.displayName;
        if (unread > 0) name += " (" + unreadText(unread) + ")";
        if (!idFree()) return;
        // The opener takes its id after the sub-menu's entries: starting at 5000 with three listed
        // items, the channel entry is 5000, the items 5001 to 5003 and the opener 5004.
        QAction* opener =
            makeEntry(menu, std::make_unique<ChannelMenuItemHandler>(name, entry.channel), nextId++);
        opener->setMenu(sub);
        menu.insertAction(separator, opener);
        return;
    }
    menu.insertAction(separator, makeEntry(menu, std::make_unique<ChannelMenuItemHandler>(entry.displayName,
                                                                                           entry.channel),
                                           nextId++));
    if (!hasFeed) return;
    int added = 0;
    for (const TrayChannelEntry::Item& item : entry.items) {
        if (!idFree()) break;
        // Skipped items do not use up the limit: with unreadOnly and maxItems 2, the items viewed,
        // unread, unread, unread list the second and third.
        if (item.viewed && entry.unreadOnly) continue;
        menu.insertAction(separator,
                          makeEntry(menu, std::make_unique<FeedItemMenuItemHandler>(item.title, entry.channel, item.id),
                                    nextId++));
        if (entry.maxItems > 0 && ++added >= entry.maxItems) break;
    }
}

MenuItemHandler* CSystemTray::handlerFor(int32_t command) const {
    auto it = handlers_.find(command);
    return it == handlers_.end() ? nullptr : it->second.get();
}

void CSystemTray::onCommand(int32_t command) {
    switch (command) {
        case kCmdOpen:
            if (actions_.mainWindowExists && actions_.mainWindowExists()) {
                if (actions_.bringMainFrameToFront) actions_.bringMainFrameToFront();
                if (actions_.postCommandToMainFrame) actions_.postCommandToMainFrame(kCmdOpen);
            }
            return;
        case kCmdOptions:
            // Without a mayOpenOptions callback the options are allowed; a refusal leaves the main
            // window where it is.
            if (actions_.mayOpenOptions && !actions_.mayOpenOptions()) return;
            if (actions_.bringMainFrameToFront) actions_.bringMainFrameToFront();
            if (actions_.postCommandToMainFrame) actions_.postCommandToMainFrame(kCmdOptions);
            return;
        case kCmdPauseBalloons: {
            NotificationQueue& queue = NotificationQueue::instance();
            queue.setPaused(!queue.isPaused());
            return;
        }
        case kCmdExit:
            if (actions_.mainWindowExists && actions_.mainWindowExists()) {
                // The exit request is recorded before the command is posted, so whatever handles
                // the command finds it already set.
                if (actions_.requestExit) actions_.requestExit();
                if (actions_.postCommandToMainFrame) actions_.postCommandToMainFrame(57665);
            }
            return;
        default:
            break;
    }
    if (command < kFirstDynamicCommand || command > kLastDynamicCommand) return;
    // An id in the range but absent from the last menu built has no handler and is ignored.
    if (MenuItemHandler* handler = handlerFor(command)) handler->onSelect();
}

void CSystemTray::onDoubleClick() { onCommand(kCmdOpen); }

// ---- Animation --------------------------------------------------------------

void CSystemTray::animate(int intervalMs) {
    // Puts the original icon back first. Otherwise a restart in mid-animation would save a frame
    // as the icon to restore.
    stopAnimation();
    frameIndex_ = 0;
    animationStart_ = nowSeconds();
    // Both stop conditions are reset here, so setTimeLimit() and setStopAtEndOfCycle() take effect
    // only when called after animate().
    timeLimit_ = -1;
    stopAtEndOfCycle_ = false;
    haveIconBeforeAnimation_ = added_;
    iconBeforeAnimation_ = added_ ? currentIcon_ : QIcon();
    animating_ = true;
    timer_->start(intervalMs);
}

void CSystemTray::stopAnimation() {
    if (animating_) {
        timer_->stop();
        animating_ = false;
    }
    // The flag makes a repeated stop harmless: once the icon is restored, a second call changes
    // nothing.
    if (haveIconBeforeAnimation_ && added_) setIcon(iconBeforeAnimation_);
    haveIconBeforeAnimation_ = false;
    iconBeforeAnimation_ = QIcon();
}

void CSystemTray::onAnimationTimer() {
    // A limit of zero or less means none. The comparison is strict: started at second 100 with
    // limit 5, it still steps at 105 and stops on a tick at 106 or later.
    if (timeLimit_ > 0 && nowSeconds() - animationStart_ > timeLimit_) return stopAnimation();
    step();
}

void CSystemTray::step() {
    if (frames_.empty()) return;
    // The index moves before the icon is drawn, so a run begins with frame 1 and frame 0 first
    // appears after the wrap. With 30 frames, the 30th step wraps or, if asked to, stops.
    if (++frameIndex_ >= static_cast<int>(frames_.size())) {
        if (stopAtEndOfCycle_) return stopAnimation();
        frameIndex_ = 0;
    }
    if (added_) setIcon(frames_[frameIndex_]);
}

void startTrayAnimation() {
    if (options::GlobalOptions::instance().basic().getDisableAllAnimation()) return;
    CSystemTray* tray = CSystemTray::instance();
    // Leaves a running animation alone, since animate() would reset its frame, start time and stop
    // conditions.
    if (!tray || tray->isAnimating()) return;
    tray->animate(uiLib::getDebugInt("TrayAnimationSpeed", 100));
}
