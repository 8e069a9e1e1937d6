#include "pellard/shell/uiHandler.h"

#include "channels/channel.h"
#include "options/globalOptions.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QGuiApplication>

#include <exception>
#include <vector>

namespace {

UiHandler* gCurrent = nullptr;
IUiHandlerFrame* gFrame = nullptr;
std::function<int()> gModifiers;

bool isEnterOrSpace(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space; }
bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }
bool flickerHackOff() { return uiLib::getDebugBool("DisableBcgFlickerHack", false); }

options::GlobalOptions& globalOptions() { return options::GlobalOptions::instance(); }

}  // namespace

void IUiHandlerFrame::notifyChannelHooks(const UiEvent& event) {
    const channels::Event* channelEvent = event.asChannelEvent();
    if (channelEvent && event.getChannel()) event.getChannel()->notifyChannelHooks(*channelEvent);
}

void IUiHandlerFrame::beep() { frameSettings::beep(); }

UiHandler::~UiHandler() = default;

UiHandler& UiHandler::mdi() {
    static MdiUiHandler* handler = new MdiUiHandler;
    return *handler;
}

UiHandler& UiHandler::sdi() {
    static SdiUiHandler* handler = new SdiUiHandler;
    return *handler;
}

void UiHandler::select(int32_t type) {
    UiHandler* next = type != 0 ? &mdi() : &sdi();
    if (next == gCurrent) return;
    UiHandler* previous = gCurrent;
    if (previous) previous->deactivate();
    next->activate();
    gCurrent = next;
    // The receivers carry over from one mode to the other.
    if (previous) next->handlers_ = previous->handlers_;
}

UiHandler* UiHandler::getCurrent() { return gCurrent; }

bool UiHandler::hasCurrent() { return gCurrent != nullptr; }

void UiHandler::setFrame(IUiHandlerFrame* frame) { gFrame = frame; }

IUiHandlerFrame& UiHandler::frame() {
    static IUiHandlerFrame none;
    return gFrame ? *gFrame : none;
}

void UiHandler::setModifierSource(std::function<int()> source) { gModifiers = std::move(source); }

int UiHandler::modifiers() {
    if (gModifiers) return gModifiers();
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return (held & Qt::ShiftModifier ? kShift : 0) | (held & Qt::ControlModifier ? kCtrl : 0) |
           (held & Qt::AltModifier ? kAlt : 0);
}

void UiHandler::closeAllChildWindows() {
    IUiHandlerFrame& f = frame();
    const bool lock = !flickerHackOff();
    if (lock) f.lockUpdates();
    // A child that does not go away on destroy would keep this loop
    // forever: each one is asked once.
    std::set<QWidget*> asked;
    while (QWidget* child = f.activeChildWindow()) {
        if (!asked.insert(child).second) break;
        f.destroyChildWindow(child);
    }
    if (lock) f.unlockUpdates();
}

// ---- Receivers and delivery

void UiHandler::addEventHandler(UiEventHandler* handler) {
    if (!handler) return;
    XLOG(app::uiEventsGroup) << "Adding UI event handler: " << handler->getHandlerName() << std::endl;
    handlers_.insert(handler);
}

void UiHandler::removeEventHandler(UiEventHandler* handler) {
    if (!handler) return;
    XLOG(app::uiEventsGroup) << "Removing UI event handler: " << handler->getHandlerName() << std::endl;
    if (handlers_.erase(handler) == 0)
        XLOG_ALWAYS() << "SAFE SHUTDOWN: Tried to remove an un-registered UI event handler: "
                      << handler->getHandlerName() << std::endl;
}

void UiHandler::fireEvent(const UiEvent& event) {
    // A copy: receivers that come or go during the delivery change nothing
    // here, and one destroyed meanwhile is skipped.
    const std::vector<UiEventHandler*> receivers(handlers_.begin(), handlers_.end());
    XLOG(app::uiEventsGroup) << "--- BEGIN UI EVENT: " << event.describe() << " ---" << std::endl;
    for (UiEventHandler* receiver : receivers) {
        if (!UiEventHandler::isLive(receiver)) continue;
        XLOG(app::uiEventsGroup) << "- Notifying event handler: " << receiver->getHandlerName() << std::endl;
        receiver->handleUiEvent(event);
    }
    XLOG(app::uiEventsGroup) << "--- END UI EVENT: " << event.describe() << " ---" << std::endl;
    if (event.asChannelEvent()) frame().notifyChannelHooks(event);
}

// ---- The fire operations

void UiHandler::fireGlobalOptionsChanged(bool flag1, bool flag2) {
    fireEvent(GlobalOptionsChangedUiEvent(flag1, flag2));
}

void UiHandler::fireChannelCreated(channels::Channel* channel) { fireEvent(ChannelCreatedUiEvent(channel)); }

void UiHandler::fireChannelDeleted(channels::Channel* channel) { fireEvent(ChannelDeletedUiEvent(channel)); }

void UiHandler::fireChannelConfigChanged(channels::Channel* channel) {
    frame().clearFeedItemCache(channel);
    fireEvent(ChannelConfigChangedUiEvent(channel));
    if (globalOptions().basic().getShowUnreadItemsInMyChannels()) frame().recountUnviewedItems(channel);
}

void UiHandler::fireChannelFeedUpdated(channels::Channel* channel, bool userRequested, bool newChannel) {
    bool mustOpen = false;
    switch (globalOptions().basic().getUiHandlerType()) {
        case 1:
            mustOpen = userRequested;
            break;
        case 0:
            mustOpen = newChannel && frame().childWindowCount() == 0 ? true : userRequested;
            break;
        default:
            break;
    }
    if (mustOpen && !frame().openChannelWindow(channel, true)) {
        frame().beep();
        return;
    }
    fireEvent(ChannelFeedUpdatedUiEvent(channel, userRequested, newChannel));
}

void UiHandler::fireChannelViewActivated(channels::Channel* channel, QWidget* window, bool flag) {
    if (channel) fireEvent(ChannelViewActivatedUiEvent(channel, window, flag));
}

void UiHandler::fireChannelViewDeactivated(channels::Channel* channel, QWidget* window) {
    fireEvent(ChannelViewDeactivatedUiEvent(channel, window));
}

void UiHandler::fireAppPluginViewActivated(channels::AppPlugin* plugin, QWidget* window, bool flag) {
    if (plugin) fireEvent(AppPluginViewActivatedUiEvent(plugin, window, flag));
}

void UiHandler::fireSimpleBrowserViewActivated(QWidget* window, bool flag) {
    fireEvent(SimpleBrowserViewActivatedUiEvent(window, flag));
}

void UiHandler::fireSearchResultsViewActivated(QWidget* window, bool flag) {
    fireEvent(SearchResultsViewActivatedUiEvent(window, flag));
}

// ---- Activations and keys

bool UiHandler::onChannelActivate(channels::Channel* channel) {
    if (!channel) {
        frame().beep();
        return true;
    }
    uint32_t command = 0;
    switch (modifiers()) {
        case 0:
            command = frame().activeChannelWindowChannel() == channel ? kCmdShowSummary : kCmdOpen;
            break;
        case kCtrl:
        case kAlt:
            command = kCmdProperties;
            break;
        case kCtrl | kShift:
            command = kCmdUpdateNow;
            break;
        default:
            return false;
    }
    frame().postCommand(command);
    return true;
}

bool UiHandler::treeKey(bool item, int key, int mods, uint32_t ctrlShiftCommand) {
    if (!item || frame().isMenuOpen()) return false;
    uint32_t command = 0;
    if (isEnter(key) && mods == kAlt)
        command = kCmdProperties;
    else if (isEnterOrSpace(key) && mods == 0)
        command = kCmdOpen;
    else if (isEnterOrSpace(key) && mods == (kCtrl | kShift))
        command = ctrlShiftCommand;
    else
        return false;
    frame().postCommand(command);
    return true;
}

bool UiHandler::onChannelTreeKey(channels::Channel* channel, int key, int mods) {
    return treeKey(channel != nullptr, key, mods, kCmdUpdateNow);
}

bool UiHandler::onSearchAgentTreeKey(search::SearchAgent* agent, int key, int mods) {
    return treeKey(agent != nullptr, key, mods, kCmdProperties);
}

bool UiHandler::onAppPluginTreeKey(channels::AppPlugin* plugin, int key, int mods) {
    return treeKey(plugin != nullptr, key, mods, kCmdProperties);
}

bool UiHandler::onSearchAgentActivate(search::SearchAgent* agent) {
    if (agent)
        frame().postCommand(kCmdOpen);
    else
        frame().beep();
    return true;
}

bool UiHandler::onAppPluginActivate(channels::AppPlugin* plugin) {
    if (plugin)
        frame().postCommand(kCmdOpen);
    else
        frame().beep();
    return true;
}

bool UiHandler::onFeedItemActivate(IChannelItemWindow* window, channels::Channel* channel, uint32_t itemId,
                                   bool openExternally) {
    if (!window || !channel) return false;
    if (openExternally) {
        window->openItemInBrowser(itemId);
        return true;
    }
    bool showInSummary = (modifiers() & kCtrl) != 0;
    if (globalOptions().basic().getLinkToItemDescriptionFromItemPane()) showInSummary = !showInSummary;
    if (showInSummary)
        window->navigateSummary(itemId);
    else if (window->useCompactChannelSummary())
        window->openAndUpdate(itemId);
    return true;
}

bool UiHandler::onFeedItemKey(IChannelItemWindow* window, channels::Channel* channel, uint32_t itemId, int key,
                              int mods, bool shiftOpensExternally) {
    if (!window || !channel || frame().isMenuOpen()) return false;
    if (key == Qt::Key_Space && !(mods & kAlt) && !window->useCompactChannelSummary()) {
        if (mods & kCtrl) {
            window->moveToItem(true);
            window->refreshSummaryBrowser();
        } else {
            window->moveToItem(false);
        }
        return true;
    }
    if (!isEnterOrSpace(key)) return false;
    if (shiftOpensExternally && (mods & kShift)) {
        window->openItemInBrowser(itemId);
        return true;
    }
    bool showInSummary = (mods & kCtrl) != 0;
    if (globalOptions().basic().getLinkToItemDescriptionFromItemPane()) showInSummary = !showInSummary;
    if (showInSummary)
        window->navigateSummary(itemId);
    else
        window->openAndUpdate(itemId);
    return true;
}

// ---- Opening windows and their size state

void UiHandler::beginUpdate() {
    updating_ = true;
    if (!flickerHackOff()) frame().lockUpdates();
}

void UiHandler::releaseUpdateLocks() {
    if (!flickerHackOff()) frame().unlockUpdates();
    updating_ = false;
}

void UiHandler::endUpdate(QWidget*, QWidget*) { releaseUpdateLocks(); }

void SdiUiHandler::endUpdate(QWidget*, QWidget* openedFrame) {
    closeOtherDocumentFrames(openedFrame);
    frame().leaveMaximizedChildMenuMode();
    releaseUpdateLocks();
}

void UiHandler::onFrameStateChanged(QWidget* changed, int sizeType) {
    if (updating_ || isSdi()) return;
    bool maximize;
    if (sizeType == 2)
        maximize = true;
    else if (sizeType == 0 && !frame().isBeingDestroyed(changed))
        maximize = false;
    else
        return;
    try {
        auto& state = globalOptions().mainFrameState();
        state.setMaximizeFrameWindows(maximize);
        state.save();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't save the frame windows' size state: " << e.what() << std::endl;
    }
}

bool UiHandler::wantsMaximizedChildren() {
    return isSdi() || globalOptions().mainFrameState().getMaximizeFrameWindows();
}
