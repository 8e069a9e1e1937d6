// The main frame's commands: what each does and when it is enabled.

#include "pellard/frame/mainFrameCommands.h"

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/scriptEnvironment.h"
#include "config/store.h"
#include "feedEngine/feedEngine.h"
#include "i18n/language.h"
#include "i18n/languagePacks.h"
#include "misc/stringHelpers.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/cleanupChannelsDlg.h"
#include "pellard/channelTree/deleteFolderAndChannelsDlg.h"
#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/channelTree/organizeChannelFavoritesDlg.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/channelWindow/channelUserTools.h"
#include "pellard/common/appPluginPropSheet.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"
#include "pellard/dialogs/organizeUserToolsDlg.h"
#include "pellard/dialogs/userToolTextPrompt.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/frame/windowsDlg.h"
#include "pellard/options/httpAuthDlg.h"
#include "pellard/options/optionsPropSheet.h"
#include "pellard/panes/checkForUpdatesDlg.h"
#include "pellard/panes/downloadedFilesDockingControlBar.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/organizeWorkpadsDlg.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/sheets/appPluginDoc.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/syncDialogs/channelPacksDlg.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/widgets/appCaptionBar.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/wizards/newChannelWizard.h"
#include "pellard/wizards/organizeChannelFiltersDlg.h"
#include "pellard/wizards/organizeChannelReportsDlg.h"
#include "search/searchAgent.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPointer>

#include <array>
#include <ctime>
#include <sstream>

namespace {

using uiLib::internal::istring;

// Commands whose window comes with a later part of the program: they sit
// on their menus and buttons, disabled, and say so when run anyway.
// The menu texts of the frame's commands (menu 128 and the tool-bar menu).
struct MenuText {
    // The command id is the key menuTextOf searches for. Ids appear partly as named constants and
    // partly as plain numbers, so check both forms before giving an id a new meaning.
    uint32_t id;
    // An ampersand marks the menu's mnemonic letter, so "Open n&ext channel" underlines the e.
    // Text shown where mnemonics are not understood needs the ampersand removed first.
    const char* text;
};
// menuTextOf walks this table from the top and takes the first match, so a second row for the same
// id would have no effect. The order of the rows is otherwise free.
constexpr MenuText kMenuTexts[] = {
    {kCmdNewChannel, "&New channel..."},
    {kCmdOpen, "&Open"},
    {kCmdOpenNextChannel, "Open n&ext channel"},
    {32964, "&Re-open last channel"},
    {kCmdFindChannel, "&Find channel..."},
    {kCmdDelete, "&Delete"},
    {33052, "Open &web page"},
    {kCmdNewSearchAgent, "New search a&gent..."},
    {kCmdChannelPacks, "Channel packs..."},
    {32993, "&Save Rivno sync data..."},
    {32994, "&Load Rivno sync data..."},
    {33159, "&Import from..."},
    {33160, "&Export to..."},
    {kCmdProperties, "&Properties..."},
    {kCmdUpdateNow, "&Update now"},
    {kCmdShowLastFeed, "Show last feed"},
    {kCmdMarkChannelAllAsRead, "Mark &all as read"},
    {kCmdMarkAllAsRead, "Mark &all as read"},
    {kCmdFind, "&Find..."},
    {kCmdFindNow, "Find"},
    {kCmdViewMyChannels, "My &Channels"},
    {kCmdViewMySearches, "My &Searches"},
    {32832, "&Plugins"},
    {kCmdViewWorkspaceBar, "Control &Center"},
    {kCmdViewOutputBar, "&Logs"},
    {kCmdViewTasksPane, "Tas&ks"},
    {32806, "&Downloaded files"},
    {32833, "&Activity log"},
    {32834, "&Error log"},
    {32816, "Caption bar"},
    {59393, "&Status bar"},
    {kCmdChannelFilters, "Channel fi&lters..."},
    {kCmdChannelReports, "Channel &reports..."},
    {kCmdWorkpads, "&Workpads..."},
    {kCmdOrganizeFavorites, "Organize favorites..."},
    {kCmdAddToFavorites, "&Add to favorites"},
    {kCmdRemoveFromFavorites, "&Remove from favorites"},
    {kCmdOptions, "&Options..."},
    {kCmdUpdateAll, "Update a&ll channels"},
    {32979, "Check page for &feeds"},
    {32999, "Cancel &balloons"},
    {kCmdCleanUpChannels, "Clean up channels..."},
    {kCmdOrganizeUserTools, "Organize user tools..."},
    {33179, "Organize send-to tools..."},
    {33129, "&Language"},
    {32997, "&Pin"},
    {57650, "&Cascade"},
    {57651, "&Tile"},
    {57649, "&Arrange icons"},
    {32848, "Close al&l"},
    {32823, "&Windows..."},
    {32889, "&License"},
    {32891, "&Welcome page"},
    {32951, "FA&Q"},
    {33192, "Rivno &News"},
    {32955, "&Forums"},
    {32998, "Get plugins"},
    {33163, "Check for updates"},
    {33049, "More..."},
    {32838, "&General"},
    {32839, "&Channels"},
    {33063, "&Search"},
    {33020, "&Tools"},
    {33098, "&Print"},
    {33118, "&Lock toolbars"},
    {33067, "&Rename"},
    {33068, "&New folder"},
    {kCmdAddFromClipboard, "Add from c&lipboard"},
    {57607, "&Print..."},
    {57609, "Print pre&view"},
    {57606, "Print set&up..."},
    {57665, "E&xit"},
    {57667, "&Help topics"},
    {57664, "&About"},
};

// The tool-bar toggles and their bars.
struct BarToggle {
    // The id of the menu command, which is a different number from the bar's own id in the next
    // field.
    uint32_t command;
    // The id under which CMainFrame::toolBar finds the bar widget.
    int32_t bar;
};
// Both onUpdateCommand and onCommand read this table, so a new row gives a bar its check mark and
// its toggle at once. The bar must also be known to CMainFrame::toolBar, otherwise the command is
// disabled and beeps when run.
constexpr BarToggle kBarToggles[] = {
    {32838, CMainFrame::kCmdToolBarGeneral}, {32839, CMainFrame::kCmdToolBarChannels},
    {33063, CMainFrame::kCmdToolBarSearch},  {33020, CMainFrame::kCmdToolBarTools},
    {33098, CMainFrame::kCmdToolBarPrint},
};

// Both ends belong to the range, which gives 20 ids, 33130 to 33149. Which language an id stands
// for is looked up in languages_, so an id in the range may have no language behind it.
constexpr uint32_t kLanguageFirst = 33130, kLanguageLast = 33149;
// Ten ids, both ends included. The whole range is passed on to onMatchingSearchAgentCommand, which
// works out the agent from the id.
constexpr uint32_t kMatchingAgentFirst = 33216, kMatchingAgentLast = 33225;
// Ten ids, both ends included. They are handled here to be disabled and to beep, so that they do
// not fall through to the switch as unknown commands.
constexpr uint32_t kUserToolBarFirst = 32793, kUserToolBarLast = 32802;
// The names between {% and %} are placeholders that are filled in when the tool runs. This is the
// built-in text, used by searchTool unless the debug store holds another one.
constexpr const char* kRivnoSearchTemplate =
    "{%APP-SERVER-URL%}/search/query?f=html&token={%API-TOKEN%}&fidf=excerpt&ps=0&q={%SELTEXT%}";

// The result is not null: options given through the services win, and the program-wide instance
// stands in when there are none. It is looked up anew on each call, so options replaced by
// setServices take effect without anything here having to be told.
options::GlobalOptions* optionsOf(const MainFrameServices& services) {
    return services.options ? services.options : &options::GlobalOptions::instance();
}

// An error box with just an OK button. It runs its own event loop until the user closes it, so do
// not call it while holding a lock.
void messageBox(const std::string& text) { uiLib::appMessageBox(text, uiLib::MB_OK | uiLib::MB_ICONERROR); }

}  // namespace

// The frame is held by reference and owns this object through handlers_, so the reference stays
// good for as long as the handlers are reachable through the frame.
CMainFrame::CommandHandlers::CommandHandlers(CMainFrame& frame) : frame_(frame) {}

// The tool host is a program-wide pointer. It is cleared only when it still points here, because
// another frame may have registered its own handlers in the meantime and must keep them.
CMainFrame::CommandHandlers::~CommandHandlers() {
    if (uiLib::userToolHost() == this) uiLib::setUserToolHost(nullptr);
}

// An id without a row yields its number as text, so 40000 would give "40000". The caller therefore
// gets a non-empty label for an unknown command too.
std::string CMainFrame::CommandHandlers::menuTextOf(uint32_t id) {
    for (const MenuText& t : kMenuTexts)
        if (t.id == id) return t.text;
    return std::to_string(id);
}

// A manager that exists but is in some other state than ACTIVE, such as one that is still starting
// or already stopping, counts as not available.
bool CMainFrame::CommandHandlers::channelManagerAvailable() const {
    channels::ChannelManager* manager = frame_.channelManager();
    return manager && manager->getState() == channels::ChannelManager::ACTIVE;
}

// Returns true when the id is one of this object's, with the answer in state. An unknown id
// returns false and leaves state untouched, so that the frame's own rules can decide. The early
// checks run before the switch because they cover id ranges and ids known only at run time. Keep
// the conditions in step with onCommand, which checks again for itself when the command runs.
bool CMainFrame::CommandHandlers::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    // Once the close is certain nothing starts any more.
    if (CMainFrame::isExiting()) {
        // While the program exits this claims any id, known or not, so that no later target can
        // enable it again.
        state.enabled = false;
        return true;
    }
    // With the workspace visible this is the selection on its shown tab, otherwise the channel or
    // plug-in of the active window. It can therefore differ from the channel whose window is in
    // front.
    const FrameSelection current = frame_.currentObject();
    // Open on a plug-in opens its window.
    if (id == kCmdOpen && current.kind == SelectionKind::AppPlugin) {
        // The kind alone is not enough: the plug-in pointer may be null, and openAppPlugin would
        // then just beep.
        state.enabled = current.appPlugin != nullptr;
        return true;
    }
    // Commands that channel hooks put into a menu. They are enabled without a check, since
    // runHookCommand finds out whether the channel and the hook still exist.
    if (hookCommands_.count(id)) {
        state.enabled = true;
        return true;
    }
    // Writes both fields, so a check mark left in state by an earlier command is cleared, and
    // returns true so that a case can end with "return enable(...)".
    auto enable = [&state](bool on, int checked = 0) {
        state.enabled = on;
        state.checked = checked;
        return true;
    };
    for (const BarToggle& t : kBarToggles)
        if (t.command == id) {
            QWidget* bar = frame_.toolBar(t.bar);
            // A bar that does not exist gives a disabled, unchecked item; the null test also
            // protects the isVisible call.
            return enable(bar != nullptr, bar && bar->isVisible() ? 1 : 0);
        }
    if (id >= kLanguageFirst && id <= kLanguageLast) {
        auto it = languages_.find(id);
        // The check mark goes to the language in use, compared without regard to case, so "EN" and
        // "en" match. An id with no entry in languages_ is enabled but unchecked, and
        // chooseLanguage beeps for it.
        return enable(true,
                      it != languages_.end() && misc::compareNoCaseStr(it->second, i18n::getLanguageId()) == 0 ? 1 : 0);
    }
    if (id >= kMatchingAgentFirst && id <= kMatchingAgentLast) return enable(true);
    // No user tool bars in this program: the Qt bars have no such thing.
    if (id >= kUserToolBarFirst && id <= kUserToolBarLast) return enable(false);
    IMainFrameWorkspace* ws = frame_.workspace_state_;
    // Is -1 when the workspace is hidden or absent. The cases below rely on this: a test such as
    // shownTab == 0 or shownTab >= 0 also proves that ws is not null, so it must stay in front of
    // any use of ws.
    const int shownTab = frame_.workspace_->isVisible() && ws ? ws->shownTab() : -1;
    switch (id) {
        // A selection of any kind enables Delete. A kind that deleteCurrent has no rule for, such
        // as a plug-in, ends there in a beep.
        case kCmdDelete:  // Delete
            return enable(current.kind != SelectionKind::None);
        case kCmdProperties:
            // A folder has no property dialog (its name is edited in the
            // tree): nothing to offer for it.
            return enable(current.kind == SelectionKind::Channel || current.kind == SelectionKind::AppPlugin ||
                          current.kind == SelectionKind::SearchAgent);
        case kCmdOpen:  // Open: what the shown tab has selected
            // Unlike most cases this looks only at the workspace. With the workspace hidden, a
            // channel in the active window does not enable Open.
            return enable(shownTab >= 0 && ws->selectionOn(shownTab).kind != SelectionKind::None);
        case kCmdShowSummary:
            return enable(activeChannelWindow() != nullptr);
        case kCmdOpenNextChannel:
            // Needs the channels tab, number 0, in view, because the command moves the selection
            // in that tab's list.
            return enable(shownTab == 0 && ws->channelItemCount() > 0);
        case 32964:
            return enable(lastClosedChannel() != nullptr);
        case kCmdMarkChannelAllAsRead:
            // This command is about the window in front, whereas the next one is about the
            // selection in the channel list. markAllRead makes the same distinction through its
            // parameter.
            return enable(frame_.activeChildSelection().kind == SelectionKind::Channel);
        case kCmdMarkAllAsRead: {
            // Only tab 0 is asked. A folder counts as well, as markAllRead then takes the channels
            // in it.
            const SelectionKind kind = shownTab == 0 ? ws->selectionOn(0).kind : SelectionKind::None;
            return enable(kind == SelectionKind::Channel || kind == SelectionKind::Folder);
        }
        case 32926:
            // Opens the favourite kept in clickedFavorite_. Whether the channel still exists is
            // tested when the command runs.
            return enable(true);
        case kCmdUpdateNow:  // Update now
            return enable(current.kind == SelectionKind::Channel);
        case kCmdAddToFavorites:
        case kCmdRemoveFromFavorites:
            // Comparing the two truth values serves both commands. For a channel that is a
            // favourite, Remove gives true == true and is enabled, while Add gives true == false
            // and is disabled. For a channel that is not one it is the reverse.
            return enable(current.kind == SelectionKind::Channel && isFavorite(current) == (id == kCmdRemoveFromFavorites));
        case kCmdUpdateAll: {
            channels::ChannelManager* manager = frame_.channelManager();
            // The time test is the exact counterpart of the one in updateAll: at the moment the
            // interval is full, the item is enabled and the command runs. Without the manager
            // tests the item would be offered with nothing to update.
            const bool can = manager && manager->getState() == channels::ChannelManager::ACTIVE &&
                             manager->getChannelCount() > 0 &&
                             frame_.nowSeconds() - lastUpdateAll_ >= kUpdateAllInterval;
            return enable(can);
        }
        case kCmdViewTasksPane:
            return enable(true, frame_.tasks_->isVisible() ? 1 : 0);
        case 32816:
            // The check mark follows the stored option, not the widget. toggleCaptionBar sets both
            // together, so they agree as long as the bar is shown and hidden through it.
            return enable(true, optionsOf(frame_.services_)->mainFrameState().getShowCaptionBar() ? 1 : 0);
        case 33118:
            return enable(true, frameSettings::lockMainFrameToolbars() ? 1 : 0);
        case 32997:
            // No bar here hides itself at the edge: nothing to pin.
            return enable(false);
        case 57650:
        case 57651:
        case 57649:
        case 32848:
        case kCmdWindowsDialog: {
            // In single-document mode there are no child windows to arrange, so these five
            // commands are disabled there whatever the window list says. Otherwise at least one
            // child window is needed.
            const bool sdi = UiHandler::hasCurrent() && UiHandler::getCurrent()->isSdi();
            return enable(!sdi && !frame_.mdi_->subWindowList().isEmpty());
        }
        case 32979:
            // Needs a page in front that can be searched for feeds; checkCurrentPageForFeeds is
            // given the same window area when the command runs.
            return enable(currentPageView(frame_.mdi_) != nullptr);
        case kCmdFindChannel:
        case kCmdOrganizeFavorites:
        case kCmdCleanUpChannels:
        case kCmdChannelFilters:
        case kCmdFind:
        case kCmdNewSearchAgent:
        case kCmdChannelReports:
            return enable(channelManagerAvailable());
        case kCmdFindNow:
            return enable(true);
        case 33049:
            // "More..." opens the list of agents that match, so without a match there is nothing
            // to show.
            return enable(!matchingSearchAgents().agents.empty());
        case 33067:
            // Renaming happens in the channel list itself, hence the need for tab 0 and a selected
            // item in it. The null test comes first because the two calls after it use the
            // pointer.
            return enable(frame_.workspace_state_ && frame_.workspace_state_->shownTab() == 0 &&
                          frame_.workspace_state_->hasSelectedChannelItem());
        case 33068:
            // The folder is made by the My Channels pane.
            return enable(frame_.workspace_state_ != nullptr);
        // These commands work whatever is selected. Where something can be missing, for instance
        // the tool behind kCmdUserTool, the command finds out when it runs and beeps.
        case kCmdViewMyChannels:
        case kCmdViewMySearches:
        case 32832:
        case 32833:
        case 32834:
        case 32817:
        case 32818:
        case 32819:
        case 32820:
        case 32821:
        case kCmdSearchBox:
        case kCmdUserTool:
        case kCmdOrganizeUserTools:
        case kCmdOrganizeSendToTools:
        case 32889:
        case 32891:
        case 32951:
        case 33192:
        case 32955:
        case 32998:
        case 57667:
        case 57670:
        case kCmdChannelPacks:
        case 33163:
        case 32993:
        case 32994:
        case 32995:
            return enable(true);
        case 33159:
        case 33160:
            // Import and export work on the channels, so unlike the sync data commands above they
            // wait for an active manager.
            return enable(channelManagerAvailable());
        case 32806:
            return enable(true, CDownloadedFilesDockingControlBar::isShownIn(frame_) ? 1 : 0);
        case kCmdWorkpads:
            return enable(true);
        case CMainFrame::kCmdAddFromClipboard:
            // The workpad bars decide this one. When no bar takes the question the item is
            // disabled, yet the id is still reported as known so that no other target answers for
            // it.
            if (!CWorkpadDockingControlBar::updateRoutedCommand(id, state)) state.enabled = false;
            return true;
        case kCmdOptions:
            // Whether it may open is asked when it runs (with the reason);
            // an open sheet is modal over the frame.
            return enable(COptionsPropSheet::openSheet() == nullptr);
        case kCmdNewChannel:
            // One wizard at a time: while one is open, the command that would start a second is
            // disabled.
            return enable(CNewChannelWizard::getCurrent() == nullptr);
        default:
            return false;
    }
}

// Runs a command and returns true when the id is known here, also when it could do nothing and
// only beeped. False means the id belongs to someone else. A command can arrive without its state
// having been asked, for example from code that calls runCommand, so the methods called from here
// test their own conditions again. The order of the early checks is the one in onUpdateCommand and
// must stay so.
bool CMainFrame::CommandHandlers::onCommand(uint32_t id) {
    // Beeps and claims the id, so that no other target runs a command while the program is
    // closing.
    if (CMainFrame::isExiting()) {
        frameSettings::beep();
        return true;
    }
    // The start-up load of sync data is dropped without a beep, as the user did not ask for it.
    // The menu's load has the id 32994 and is not affected.
    if (id == 32995 && frame_.services_.fastStart) return true;  // no sync load on a fast start
    // Must come before the switch, whose own case for Open looks at the visible workspace only.
    // Here a plug-in in the active window is found too, even with the workspace hidden.
    if (id == kCmdOpen && frame_.currentObject().kind == SelectionKind::AppPlugin)
        return openAppPlugin(frame_.currentObject().appPlugin);
    // The entry is copied before it runs. The hook may do anything, including something that
    // rebuilds hookCommands_, and a reference into the map would not outlive that.
    if (auto hook = hookCommands_.find(id); hook != hookCommands_.end())
        return runHookCommand(HookCommand(hook->second));
    for (const BarToggle& t : kBarToggles)
        if (t.command == id) return toggleToolBar(t.bar);
    if (id >= kLanguageFirst && id <= kLanguageLast) return chooseLanguage(id);
    if (id >= kMatchingAgentFirst && id <= kMatchingAgentLast) {
        // The agent's place in the list of the channel's matching agents.
        onMatchingSearchAgentCommand(id);
        return true;
    }
    // onUpdateCommand disables these ids; the beep covers a command sent in spite of that.
    if (id >= kUserToolBarFirst && id <= kUserToolBarLast) {
        frameSettings::beep();
        return true;
    }
    const AppUrlSettings& urls = AppUrlSettings::instance();
    switch (id) {
        case kCmdOpen:
            return openSelected();
        case kCmdShowSummary:
            // A double click on a channel whose window is in front: that
            // window shows the channel's summary.
            if (CChannelMdiChildWnd* window = activeChannelWindow())
                window->onCommand(CChannelMdiChildWnd::ID_SHOW_SUMMARY);
            else
                frameSettings::beep();
            return true;
        case kCmdOpenNextChannel:
            return openNextChannel();
        case 32964: {
            channels::Channel* last = lastClosedChannel();
            // showChannelWindow needs a channel that exists, so the null test must come first.
            // lastClosedChannel has already asked the manager about it.
            if (!last || !showChannelWindow(last)) frameSettings::beep();
            return true;
        }
        case kCmdMarkChannelAllAsRead:
        case kCmdMarkAllAsRead:
            // One method serves both commands: true stands for the selection in the channel list,
            // false for the channel window in front.
            return markAllRead(id == kCmdMarkAllAsRead);
        case 32926: {
            // The favourite the menu item held, while the manager still has it.
            channels::Channel* chosen = clickedFavorite_;
            // Cleared before anything can fail, so a pointer from an old menu is not used again by
            // a later command. The pointer itself is only compared by the manager until it is
            // known to be valid.
            clickedFavorite_ = nullptr;
            channels::ChannelManager* manager = frame_.channelManager();
            if (!chosen || !manager || !manager->isValidChannel(chosen) || !showChannelWindow(chosen))
                frameSettings::beep();
            return true;
        }
        case kCmdDelete:
            return deleteCurrent();
        case kCmdProperties:
            return editProperties();
        case kCmdUpdateNow:
            return updateNow();
        case kCmdAddToFavorites:
        case kCmdRemoveFromFavorites:
            return favorite(id == kCmdAddToFavorites);
        case kCmdUpdateAll:
            return updateAll();
        case kCmdViewMyChannels:
            // The channels tab is the one that toggles: running the command while the tab is in
            // view hides the workspace. The debug setting turns this off. The next two tabs are
            // passed false and just come to the front.
            return showWorkspaceTab(0, !uiLib::getDebugBool("DisableMyChannelsToggleBehaviour", false));
        case kCmdViewMySearches:
            return showWorkspaceTab(1, false);
        case 32832:
            return showWorkspaceTab(2, false);
        case kCmdViewTasksPane:
            frame_.tasks_->show();
            frame_.tasks_->raise();
            // Showing and raising do not move the keyboard focus, so it is set as well; otherwise
            // keys would still go to the window that had it before.
            frame_.tasks_->setFocus();
            return true;
        case 32833:
        case 32834:
            frame_.output_->show();
            // Both log commands show the same output bar, and the id decides which of its tabs
            // comes to the front.
            if (id == 32833)
                frame_.output_->showActivityTab();
            else
                frame_.output_->showErrorsTab();
            return true;
        case 32817:
        case 32818:
        case 32819:
        case 32820:
        case 32821:
        case kCmdSearchBox:
            // The tool bars' own ids: nothing to run.
            return true;
        case 32816:
            return toggleCaptionBar();
        case 33118:
            return lockToolBars();
        case 32997:
            frameSettings::beep();
            return true;
        case 57650:
        case 57651:
        case 57649:
        case 32848:
            return windowCommand(id);
        case kCmdWindowsDialog:
            // The state may be out of date when the command arrives, so the list is tested again
            // rather than opening a dialog with nothing in it.
            if (frame_.mdi_->subWindowList().isEmpty()) {
                frameSettings::beep();
                return true;
            }
            CWindowsDlg(frame_.mdi_, &frame_).exec();
            return true;
        case kCmdFindChannel:
            CFindChannelDlg(&frame_).DoModal();
            return true;
        case kCmdFind:
            SearchWindows::of(frame_).runSearchDialog(nullptr);
            return true;
        case kCmdFindNow:
            // The keys are read at the moment of the click, and Shift asks the search for its
            // other behaviour. Ctrl has no effect here, unlike in modifierHeld.
            SearchWindows::of(frame_).runFindButton((QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) !=
                                                    0);
            return true;
        case kCmdNewSearchAgent:
            SearchWindows::of(frame_).newSearchAgent(nullptr);
            return true;
        case 33049:
            showMatchingSearchAgentsMiniDlg(&frame_);
            return true;
        case kCmdOrganizeFavorites:
            COrganizeChannelFavoritesDlg(&frame_).DoModal();
            return true;
        case kCmdCleanUpChannels:
            // The try covers the making of the dialog as well as its run, so an exception from
            // either ends up in a message box and not in the event loop.
            try {
                CCleanupChannelsDlg(istring(20813), istring(20814), &frame_).DoModal();
            } catch (const std::exception& e) {
                messageBox(e.what());
            }
            return true;
        case kCmdChannelFilters: {
            // The My Channels pane's current filter is selected at the start.
            const shared::ChannelFilter current =
                optionsOf(frame_.services_)->channelFilters().getCurrentChannelFilter();
            COrganizeChannelFiltersDlg(&current, false, &frame_).DoModal();
            return true;
        }
        case kCmdChannelReports:
            COrganizeChannelReportsDlg(&frame_).DoModal();
            return true;
        case 32979:
            // Shift or Ctrl, either of them, is handed on as one flag. A false result means that
            // nothing could be checked, and that is answered with a beep.
            if (!checkCurrentPageForFeeds(
                    frame_.mdi_, (QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0))
                frameSettings::beep();
            return true;
        case 33067:
            // The conditions of onUpdateCommand are repeated because the pane may have changed
            // since. The longest name accepted is 100 characters unless the debug setting says
            // otherwise.
            if (!frame_.workspace_state_ || frame_.workspace_state_->shownTab() != 0 ||
                !frame_.workspace_state_->renameSelected(uiLib::getDebugInt("MyChannelsEditLabelMaxLen", 100)))
                frameSettings::beep();
            return true;
        case 33068:
            if (!frame_.workspace_state_ || !frame_.workspace_state_->newFolder()) frameSettings::beep();
            return true;
        case kCmdUserTool:
            return runUserTool();
        case kCmdOrganizeUserTools:
        // The send-to menus list the user's tools with the downloaded
        // send-to tools, which the user cannot change: their organiser is
        // the user tools'.
        case kCmdOrganizeSendToTools:
            return organizeUserTools();
        case 32993:
        case 32994:
        case 32995: {
            // The frame's own manager and options replace what the context came with. The manager
            // is replaced only when the frame has one, so a missing one does not wipe out the
            // context's.
            SyncDialogContext context = syncDialogContextForFrame(frame_);
            if (frame_.channelManager()) context.channelManager = frame_.channelManager();
            context.options = optionsOf(frame_.services_);
            if (id == 32993) {
                CSaveSyncDataDlg(0, false, std::move(context), &frame_).DoModal();
            } else {
                // The start-up load counts down; the menu's does not.
                const int countdown =
                    id == 32995 ? context.globalOptions().sync().getAutoLoadSyncDataAtStartupTimeout() : 0;
                // The countdown is worked out in a statement of its own before this one, since the
                // context is moved away here and must not be read afterwards.
                CLoadSyncDataDlg(countdown, std::move(context), &frame_).DoModal();
            }
            return true;
        }
        case kCmdOptions:
            // Its own checks, with their messages, come first.
            openOptionsSheet(&frame_, COptionsPropSheet::GeneralPage, frame_.globalOptions());
            return true;
        case 33159:
            runESyncImport(frame_);
            return true;
        case 33160:
            runESyncExport(frame_);
            return true;
        case kCmdChannelPacks:
            CChannelPacksDlg(&frame_).DoModal();
            return true;
        case 33163:
            CCheckForUpdatesDlg(&frame_).DoModal();
            return true;
        case 32806:
            CDownloadedFilesDockingControlBar::toggleIn(frame_);
            return true;
        case kCmdWorkpads: {
            COrganizeWorkpadsDlg dialog(&frame_);
            // After OK the dialog may have opened a workpad, which is then brought to the front
            // with the focus in its list. With Cancel, or when no bar was opened, nothing else
            // happens.
            if (dialog.DoModal() == uiLib::IDOK)
                if (CWorkpadDockingControlBar* bar = dialog.openedBar()) {
                    bar->show();
                    bar->raise();
                    bar->list()->setFocus();
                }
            return true;
        }
        case CMainFrame::kCmdAddFromClipboard:
            // The bars take the command themselves; false means that none did.
            if (!CWorkpadDockingControlBar::routeCommand(id)) frameSettings::beep();
            return true;
        case kCmdNewChannel:
            openNewChannelWizard(&frame_, {}, false, false);
            return true;
        case 32889:
            frame_.openPageWindow(21012, "file://" + frame_.licensePagePath());
            return true;
        case 32891:
            // For a user who has been here before.
            showWelcomePage(frame_.mainProgram(), urls.welcomeUrl, urls.welcomeUrl == AppUrlSettings{}.welcomeUrl,
                            channels::getLocalPortNo(), channels::getApiToken(), false);
            return true;
        case 32951:
            frame_.openConfiguredPage(21013, urls.faqUrl, "FaqUrl");
            return true;
        case 33192:
            frame_.openConfiguredPage(21010, urls.newsUrl, "NewsUrl");
            return true;
        case 32955:
            frame_.openConfiguredPage(21009, urls.forumsUrl, "ForumsUrl");
            return true;
        case 32998:
            frame_.openConfiguredPage(21011, urls.thirdPartyDownloadsUrl, "ThirdPartyDownloadsUrl");
            return true;
        case 57667:
        case 57670:
            frame_.showHelp(0);
            return true;
        default:
            // Not one of this object's ids, so the next target gets its turn.
            return false;
    }
}

channels::Channel* CMainFrame::CommandHandlers::lastClosedChannel() const {
    // Only compared until the manager says it still holds the channel.
    channels::Channel* last = CChannelDoc::lastClosedChannel();
    channels::ChannelManager* manager = frame_.channelManager();
    // The stored pointer may belong to a channel that has been deleted since. It is returned only
    // after isValidChannel confirms it, so callers may use a result that is not null.
    return last && manager && manager->isValidChannel(last) ? last : nullptr;
}

// Uses the window the channel already has, or opens a new one. In an open window the marks for new
// items are cleared before the views are refreshed, so the refresh draws the list without them.
// Returns false only when a new window could not be opened. The channel must not be null, as it is
// dereferenced when a window is found.
bool CMainFrame::CommandHandlers::showChannelWindow(channels::Channel* channel) {
    if (CChannelDoc* open = CChannelDoc::findDocument(channel)) {
        channels::getChannelDesktopSettings(*channel).clearNewFeedItems(false);
        open->setInitialFocus(false);
        open->updateAllViews(kChannelDocRefresh, nullptr);
        return true;
    }
    return CChannelDoc::openChannel(channel, true) != nullptr;
}

bool CMainFrame::CommandHandlers::openSelected() {
    IMainFrameWorkspace* ws = frame_.workspace_state_;
    // The same rule as in onUpdateCommand: -1 for a hidden or absent workspace. selected is then
    // empty and the switch ends in its default with a beep.
    const int tab = frame_.workspace_->isVisible() && ws ? ws->shownTab() : -1;
    const FrameSelection selected = tab >= 0 ? ws->selectionOn(tab) : FrameSelection{};
    switch (selected.kind) {
        case SelectionKind::Channel:
            // The kind says what sort of thing is selected, but the pointer is tested too before
            // it is used.
            if (!selected.channel || !showChannelWindow(selected.channel)) frameSettings::beep();
            return true;
        case SelectionKind::SearchAgent:
            if (!SearchWindows::of(frame_).openSearchAgent(selected.searchAgent, nullptr)) frameSettings::beep();
            return true;
        case SelectionKind::AppPlugin:
            return openAppPlugin(selected.appPlugin);
        default:
            frameSettings::beep();
            return true;
    }
}

bool CMainFrame::CommandHandlers::openNextChannel() {
    IMainFrameWorkspace* ws = frame_.workspace_state_;
    // selectNextChannel stands last on purpose. It changes the selection, and must not do so when
    // the channel list is not what the user sees.
    if (!ws || !frame_.workspace_->isVisible() || ws->shownTab() != 0 || !ws->selectNextChannel()) {
        frameSettings::beep();
        return true;
    }
    // The selection is on the next channel now, so Open works on that one. Going through
    // runCommand takes the same way as a menu click, with the same checks.
    frame_.runCommand(kCmdOpen);
    return true;
}

// First collects the channels, then marks them. With myChannels false the target is the channel of
// the active window; with true it is the selected channel, or the channels of the selected folder.
// An empty collection, such as an empty folder, leads to a beep.
bool CMainFrame::CommandHandlers::markAllRead(bool myChannels) {
    std::vector<channels::Channel*> targets;
    if (!myChannels) {
        const FrameSelection active = frame_.activeChildSelection();
        if (active.kind == SelectionKind::Channel && active.channel) targets.push_back(active.channel);
    } else if (IMainFrameWorkspace* ws = frame_.workspace_state_;
               ws && frame_.workspace_->isVisible() && ws->shownTab() == 0) {
        const FrameSelection selected = ws->selectionOn(0);
        if (selected.kind == SelectionKind::Channel && selected.channel)
            targets.push_back(selected.channel);
        else if (selected.kind == SelectionKind::Folder)
            targets = ws->selectedFolderChannels(frame_.modifierHeld());
    }
    if (targets.empty()) {
        frameSettings::beep();
        return true;
    }
    // Runs over the finished list, so changes that marking causes in the channel list do not
    // disturb the loop.
    for (channels::Channel* channel : targets) channels::getChannelDesktopSettings(*channel).markAllFeedItemsAsViewed();
    return true;
}

// Runs one menu command of a channel's hook. The channel is checked with the manager before its
// pointer is used, and the hook by searching the channel's list for the same address. The result
// is kept in a variable and reported after the lock has been released.
bool CMainFrame::CommandHandlers::runHookCommand(const HookCommand& command) {
    // The channel or its hook may have gone since the menu was built.
    channels::ChannelManager* manager = frame_.channelManager();
    if (!manager || !manager->isValidChannel(command.channel)) {
        frameSettings::beep();
        return true;
    }
    // Starts as notFound, which is what remains when the loop ends without meeting the hook.
    enum class Outcome { done, notFound, failed, threw, unknown } outcome = Outcome::notFound;
    std::string reason;
    {
        // Held as the delivery of events holds it: the hook stays while it runs.
        channels::ChannelSettings& settings = command.channel->getSettings();
        CThreadSafetyExSharedLock guard(&settings.getLock());
        for (const std::unique_ptr<channels::ChannelHook>& hook : settings.getHookList()) {
            // Only the addresses are compared. command.hook itself is not dereferenced, since it
            // may point to a hook that is gone.
            if (hook.get() != command.hook) continue;
            try {
                bool failed = false;
                hook->executeCommand(command.channel, command.name, &failed);
                outcome = failed ? Outcome::failed : Outcome::done;
            } catch (const std::exception& e) {
                outcome = Outcome::threw;
                // Copied here because the text belongs to the exception, which ends with this
                // handler, long before the message is shown.
                reason = e.what();
            } catch (...) {
                outcome = Outcome::unknown;
            }
            // The hook has been found and run, successfully or not, so the rest of the list is of
            // no interest.
            break;
        }
    }
    // Said once the lock is free again: a message box runs its own loop.
    switch (outcome) {
        case Outcome::done:
            break;
        case Outcome::notFound:
            frameSettings::beep();
            break;
        case Outcome::failed:
            messageBox(istring(20267));
            break;
        case Outcome::threw:
            messageBox(istring(20268).format(reason));
            break;
        case Outcome::unknown:
            messageBox(istring(20269));
            break;
    }
    return true;
}

bool CMainFrame::CommandHandlers::toggleToolBar(int32_t barId) {
    QWidget* bar = frame_.toolBar(barId);
    if (!bar) {
        frameSettings::beep();
        return true;
    }
    // Just this widget's visibility changes. The check mark follows by itself, as onUpdateCommand
    // asks the bar whether it is visible.
    bar->setVisible(!bar->isVisible());
    return true;
}

bool CMainFrame::CommandHandlers::lockToolBars() {
    const bool locked = frameSettings::lockMainFrameToolbars();
    // The new value goes to two places: the frame settings, which the menu's check mark reads, and
    // the basic options, which saveBasicOptions is then called for. Setting only one would let
    // them drift apart.
    frameSettings::setBool("LockMainFrameToolbars", !locked);
    frame_.globalOptions().basic().setLockMainFrameToolbars(!locked);
    frame_.saveBasicOptions();
    // Takes no argument, so the new value has to be in place before this call for the bars to pick
    // it up.
    CAppToolBar::applyLockToAll();
    return true;
}

bool CMainFrame::CommandHandlers::toggleCaptionBar() {
    options::GlobalOptions::MainFrameState& state = optionsOf(frame_.services_)->mainFrameState();
    const bool show = !state.getShowCaptionBar();
    state.setShowCaptionBar(show);
    frame_.caption_->setVisible(show);
    try {
        // The bar has already changed on the screen. A failed save is logged without a message,
        // and the change then holds for this run at least.
        state.save(false);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't save " << state.getName() << ": " << e.what() << std::endl;
    }
    return true;
}

bool CMainFrame::CommandHandlers::updateAll() {
    const int64_t now = frame_.nowSeconds();
    // At most once in three hours: a second click is a slip of the hand.
    if (now - lastUpdateAll_ < kUpdateAllInterval) return true;
    // Only after the time test, so a click that comes too early does nothing at all, not even
    // beep.
    channels::ChannelManager* manager = frame_.channelManager();
    if (!manager) {
        frameSettings::beep();
        return true;
    }
    // Set before the update starts, so the waiting time also begins when the update throws.
    // Without a manager the method has returned above and no waiting time begins.
    lastUpdateAll_ = now;
    try {
        // Holding Shift or Ctrl turns the argument from true to false.
        manager->updateAllChannels(!frame_.modifierHeld());
    } catch (const std::exception& e) {
        messageBox(e.what());
    }
    return true;
}

bool CMainFrame::CommandHandlers::openAppPlugin(channels::AppPlugin* plugin) {
    // Null stands both for a missing plug-in and for a window that could not be opened; the two
    // end in the same beep.
    CAppPluginDoc* document = plugin ? CAppPluginDoc::openAppPluginWindow(plugin) : nullptr;
    if (document)
        CAppPluginDoc::activateFrame(document);
    else
        frameSettings::beep();
    return true;
}

// Opens the dialog that fits the kind of the current object. Kind and pointer must both be there;
// a folder or an empty selection falls through to the beep.
bool CMainFrame::CommandHandlers::editProperties() {
    const FrameSelection current = frame_.currentObject();
    if (current.kind == SelectionKind::Channel && current.channel) {
        openChannelProperties(&frame_, current.channel);
    } else if (current.kind == SelectionKind::AppPlugin && current.appPlugin) {
        CAppPluginPropSheet sheet(&frame_, *current.appPlugin, false);
        sheet.DoModal();
    } else if (current.kind == SelectionKind::SearchAgent && current.searchAgent) {
        SearchWindows::of(frame_).editSearchAgent(current.searchAgent);
    } else {
        frameSettings::beep();
    }
    return true;
}

bool CMainFrame::CommandHandlers::updateNow() {
    const FrameSelection current = frame_.currentObject();
    if (current.kind != SelectionKind::Channel || !current.channel) {
        frameSettings::beep();
        return true;
    }
    // The manager the channel belongs to comes first, and the frame's is used only when the
    // channel names none.
    channels::ChannelManager* manager = current.channel->getChannelManager();
    if (!manager) manager = frame_.channelManager();
    if (!manager ||
        !manager->requestUpdate(current.channel, channels::kUpdateUserRequested | channels::kUpdateDuringBlackout))
        frameSettings::beep();
    return true;
}

// Asks before it deletes a channel or a search agent; for a folder the dialog does the asking.
// Pointers in current must not be used once the deletion has been made. Whatever the outcome, the
// method goes on to the end, where the focus is put back.
bool CMainFrame::CommandHandlers::deleteCurrent() {
    const FrameSelection current = frame_.currentObject();
    // The focus goes back where it was, unless the deletion closed that
    // window (a channel's own window is closed with its channel).
    const QPointer<QWidget> focus(QApplication::focusWidget());
    switch (current.kind) {
        case SelectionKind::Channel: {
            if (!current.channel) {
                frameSettings::beep();
                break;
            }
            // Read before the deletion, because the error message below needs the name and the
            // channel may not be there to ask any more.
            const std::string name = current.channel->getDisplayName(0, false, -1).text();
            // MB_DEFBUTTON2 makes Cancel the default button, so pressing Enter by habit does not
            // delete the channel.
            if (uiLib::appMessageBox(istring(20149).format(name),
                                     uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | uiLib::MB_DEFBUTTON2) != uiLib::IDOK)
                break;
            try {
                channels::deleteChannel(*current.channel, true);
            } catch (const std::exception& e) {
                messageBox(istring(20150).format(name, std::string(e.what())));
            }
            break;
        }
        case SelectionKind::SearchAgent: {
            if (!current.searchAgent) {
                frameSettings::beep();
                break;
            }
            const std::string name = current.searchAgent->getName();
            if (uiLib::appMessageBox(istring(20293).format(name), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
                uiLib::IDOK)
                break;
            try {
                optionsOf(frame_.services_)->deleteSearchAgentFromMySearches(current.searchAgent);
                // The agent is no longer there to show, so the workspace turns to the channels
                // tab. An exception above skips this, and the searches tab stays where it was.
                if (frame_.workspace_state_) frame_.workspace_state_->showTab(0, false);
            } catch (const std::exception& e) {
                messageBox(istring(20294).format(name, std::string(e.what())));
            }
            break;
        }
        case SelectionKind::Folder:
            if (!current.folder) {
                frameSettings::beep();
                break;
            }
            CDeleteFolderAndChannelsDlg(current.folder, &frame_).DoModal();
            break;
        default:
            frameSettings::beep();
            break;
    }
    if (focus) focus->setFocus();
    return true;
}

// Anything that is not a channel is no favourite. Favourites are kept by the channel's GUID, not
// by its address or name, so a renamed channel stays one.
bool CMainFrame::CommandHandlers::isFavorite(const FrameSelection& object) const {
    if (object.kind != SelectionKind::Channel || !object.channel) return false;
    return optionsOf(frame_.services_)->channelFavorites().isFavorite(object.channel->getChannelGuid());
}

bool CMainFrame::CommandHandlers::favorite(bool add) {
    const FrameSelection current = frame_.currentObject();
    // isFavorite(current) == add means that the wish is already met: adding a favourite (true ==
    // true) or removing a channel that is none (false == false). Both beep and change nothing.
    if (current.kind != SelectionKind::Channel || !current.channel || isFavorite(current) == add) {
        frameSettings::beep();
        return true;
    }
    options::GlobalOptions::ChannelFavorites& favorites = optionsOf(frame_.services_)->channelFavorites();
    try {
        if (add)
            favorites.addFavorite(current.channel->getChannelGuid());
        else
            favorites.removeFavorite(current.channel->getChannelGuid());
        favorites.save(true);
    } catch (const std::exception& e) {
        messageBox(e.what());
    }
    // Runs after a failure too, since the list in memory may have changed even when saving it did
    // not work.
    frame_.tasks_->rebuildChannelFavoritesGroup();
    return true;
}

bool CMainFrame::CommandHandlers::showWorkspaceTab(int tab, bool toggle) {
    IMainFrameWorkspace* ws = frame_.workspace_state_;
    // Without a workspace state the pane is taken to show tab 0. So showWorkspaceTab(0, true)
    // still hides a visible pane, while the same call for tab 1 does not.
    const bool shownOnTab = frame_.workspace_->isVisible() && (ws ? ws->shownTab() == tab : tab == 0);
    if (toggle && shownOnTab) {
        frame_.workspace_->hide();
        // The pane that is being hidden may have had the focus, so the frame takes it and keys
        // still reach a visible window.
        frame_.setFocus();
        return true;
    }
    frame_.workspace_->show();
    // Shown first and switched second, so the tab comes up in a pane that is already visible.
    if (ws) ws->showTab(tab, true);
    return true;
}

// Arranges or closes the child windows. onCommand sends four ids here, and the default branch is
// the one for "Close all", 32848.
bool CMainFrame::CommandHandlers::windowCommand(uint32_t id) {
    QMdiArea* mdi = frame_.mdi_;
    switch (id) {
        case 57650:
            mdi->cascadeSubWindows();
            break;
        case 57651:
            mdi->tileSubWindows();
            break;
        case 57649:
            // Minimised windows line up along the bottom as Qt arranges them.
            break;
        default: {
            // Redrawn once at the end, not once per window.
            frame_.setUpdatesEnabled(uiLib::getDebugBool("DisableBcgFlickerHack", false));
            // The active window goes first, as long as there is one, and otherwise the first in
            // the list. The windows are asked for anew in each round because close changes the
            // list. With three windows of which the second to close refuses, the count goes from 3
            // to 2, stays at 2, and the loop ends with two windows left.
            while (QMdiSubWindow* child =
                       mdi->activeSubWindow()
                           ? mdi->activeSubWindow()
                           : (mdi->subWindowList().isEmpty() ? nullptr : mdi->subWindowList().first())) {
                const int before = static_cast<int>(mdi->subWindowList().size());
                child->close();
                // A window that refuses to close ends the loop.
                if (static_cast<int>(mdi->subWindowList().size()) >= before) break;
            }
            // Must be reached on each way out of the loop; a frame left with updates off would not
            // paint any more.
            frame_.setUpdatesEnabled(true);
            break;
        }
    }
    return true;
}

bool CMainFrame::CommandHandlers::chooseLanguage(uint32_t id) {
    auto it = languages_.find(id);
    if (it == languages_.end()) {
        frameSettings::beep();
        return true;
    }
    try {
        // The exclamation mark binds before the comparison, so the condition holds when
        // compareNoCaseStr gives a value other than 0, that is, when the languages differ. A
        // result of 0 becomes true, which is not equal to 0, and choosing the language already in
        // use does nothing.
        if (!misc::compareNoCaseStr(it->second, i18n::getLanguageId()) == 0) {
            i18n::setLanguageId(it->second);
            uiLib::appMessageBox(istring(20495), uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
        }
    } catch (const std::exception& e) {
        messageBox(e.what());
    }
    return true;
}

// ---- User tools ------------------------------------------------------------------

uiLib::UserTool& CMainFrame::CommandHandlers::searchTool() {
    // Made on first use and then kept, so its address stays the same and runUserTool can recognise
    // it. The debug store is therefore read once, and a later change to it has no effect on a tool
    // already made.
    if (!searchTool_) {
        auto tool = std::make_unique<uiLib::UrlUserTool>("Rivno Search", "");
        std::string text = kRivnoSearchTemplate;
        if (config::Store* debug = uiLib::debugStore())
            text = debug->getString("Debug", "UserTool_RivnoSearch", kRivnoSearchTemplate);
        tool->setTemplate(text);
        searchTool_ = std::move(tool);
    }
    return *searchTool_;
}

// Empties both lists and fills them again, from the options and from the branding. The old tools
// are gone afterwards, so a pointer kept from an earlier list, such as clickedTool_, may only be
// compared and not dereferenced until it has been found in a list again.
void CMainFrame::CommandHandlers::reloadUserTools() {
    userTools_.deleteAll();
    brandingTools_.deleteAll();
    try {
        uiLib::loadUserTools(optionsOf(frame_.services_)->userTools(), userTools_);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't load the user tools: " << e.what() << std::endl;
    }
    for (const options::StoredUserTool& stored : options::AppBrandingConfig::instance().permanentUserTools) {
        // Each stored tool has a try of its own, so one that cannot be used is logged and the ones
        // after it are still loaded.
        try {
            if (std::unique_ptr<uiLib::UserTool> tool = uiLib::userToolFromStored(stored))
                brandingTools_.push_back(tool.release());
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't use a user tool of the branding: " << e.what() << std::endl;
        }
    }
}

bool CMainFrame::CommandHandlers::runUserTool() {
    // The tool of the item chosen, while it is still one of ours.
    const uiLib::UserTool* chosen = clickedTool_;
    // Cleared at once, so the same choice is not run a second time by a command that arrives
    // without a menu click.
    clickedTool_ = nullptr;
    // The pointer may be out of date if the tools were reloaded after the menu was built. It is
    // compared with the search tool and with both lists, and dereferenced only after a match.
    bool known = chosen && chosen == searchTool_.get();
    for (const uiLib::UserToolVector2* list : {&userTools_, &brandingTools_})
        for (const uiLib::UserTool* tool : *list) known = known || tool == chosen;
    if (!known) {
        frameSettings::beep();
        return true;
    }
    // A copy runs: the list may change while a prompt is open.
    std::unique_ptr<uiLib::UserTool> tool = chosen->clone();
    try {
        tool->runInWindow(frame_.activeToolWindow());
    } catch (const std::exception& e) {
        // Empty: the user cancelled a prompt.
        if (*e.what()) messageBox(e.what());
    }
    return true;
}

bool CMainFrame::CommandHandlers::organizeUserTools() {
    COrganizeUserToolsDlg dialog("Organize User Tools", "&User tools:", 0, 0, &frame_);
    // The dialog is given the user's own tools. Those of the branding are left out and so cannot
    // be edited there.
    dialog.setTools(userTools_);
    dialog.moreInfoUrl = AppUrlSettings::instance().userToolsMoreInfoUrl;
    // Cancel leaves both the options and the loaded tools as they were.
    if (dialog.DoModal() != uiLib::IDOK) return true;
    try {
        uiLib::saveUserTools(optionsOf(frame_.services_)->userTools(), dialog.getTools());
    } catch (const std::exception& e) {
        messageBox(e.what());
    }
    // Reads the tools back from the options, also after a failed save, so that what the menus
    // offer comes from the options and not from the dialog. Pointers to the earlier tools end
    // here.
    reloadUserTools();
    return true;
}

std::string CMainFrame::CommandHandlers::appServerUrl() {
    std::string url = channels::getAppServerUrl();
    // One slash at the end is removed because templates such as kRivnoSearchTemplate write their
    // own after the address. Keeping it would give "//search".
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string CMainFrame::CommandHandlers::apiToken() { return channels::getApiToken(); }

// The connection is shared with the download dialog. The caller gets its address but does not own
// it and must not delete it.
net::InternetConn* CMainFrame::CommandHandlers::internetConn() { return &CDownloadUrlWorkerThreadDlg::internetConn(); }

// Runs the prompt over the frame, with text going in and coming out. False tells the tool that no
// text was given.
bool CMainFrame::CommandHandlers::promptForSelection(const std::string& caption, std::string& text) {
    return promptForUserToolText(&frame_, caption, text);
}

bool CMainFrame::CommandHandlers::modifierHeld() { return frame_.modifierHeld(); }

std::string CMainFrame::CommandHandlers::clipboardText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An empty string stands for an empty clipboard, for one without text and for a missing one;
    // the caller cannot tell these apart.
    return clipboard ? clipboard->text().toStdString() : std::string();
}

bool CMainFrame::CommandHandlers::translateSmartQuotes() {
    return optionsOf(frame_.services_)->userTools().getTranslateSmartQuotes();
}

namespace {

std::string userToolTaskDescription(const char* kind, const void* task, const uiLib::UserTool& tool) {
    std::ostringstream text;
    // The task's address is part of the text, so two waiting tasks of the same tool can be told
    // apart.
    text << "[" << kind << ": " << task << " " << tool.getName() << "]";
    return text.str();
}

// Once the tool's page has loaded: its body against the tool's
// check-results rules.
class UrlUserToolEventTask : public CAppHtmlView::EventTask {
public:
    // The task owns its copy of the tool, since the page may finish loading long after the tool
    // that was run has been destroyed.
    explicit UrlUserToolEventTask(std::unique_ptr<uiLib::UserTool> tool) : tool_(std::move(tool)) {}
    void run(CAppHtmlView& view) override {
        IBrowserSurface* surface = view.surface();
        // Without rules there is nothing to compare the page with, so the script is not run at
        // all.
        if (!surface || tool_->getCheckResults().empty()) return;
        // Bit 2 of the tool's flags selects what the rules see: the page's visible text when it is
        // set, the HTML source when it is not.
        const bool plainText = (tool_->getFlags() & 2) != 0;
        // Another copy, this time for the callback. The script's answer may come after run has
        // returned and the task has been deleted, so the callback must not reach for tool_. The
        // shared pointer keeps the copy alive for as long as the callback exists.
        std::shared_ptr<const uiLib::UserTool> tool(tool_->clone());
        surface->runScript(plainText ? "document.body ? document.body.innerText : ''"
                                     : "document.documentElement ? document.documentElement.outerHTML : ''",
                           [tool](const std::string& body) { uiLib::checkUserToolResults(*tool, body); });
    }
    std::string describe() const override { return userToolTaskDescription("UrlUserToolEventTask", this, *tool_); }

private:
    std::unique_ptr<uiLib::UserTool> tool_;
};

// Once the blank page of the tool's own window has loaded: the script in it.
class JavaScriptUserToolEventTask : public CAppHtmlView::EventTask {
public:
    // Takes any kind of user tool; run tests the type and does nothing with one that is not a
    // script tool.
    explicit JavaScriptUserToolEventTask(std::unique_ptr<uiLib::UserTool> tool) : tool_(std::move(tool)) {}
    void run(CAppHtmlView& view) override {
        auto* script = dynamic_cast<const uiLib::JavaScriptUserTool*>(tool_.get());
        // The window is found again by the tool's name, the same name under which
        // userToolBrowserView made it. When that gives no frame, the view whose page has loaded is
        // used in its place.
        QWidget* window = getDocumentFrame(CSimpleBrowserDoc::findOrCreate(tool_->getName(), false, false, false));
        uiLib::IUserToolWindow* toolWindow = userToolWindowOf(window ? window : static_cast<QWidget*>(&view));
        if (!script || !toolWindow) return;
        try {
            script->runScriptInView(*toolWindow);
        } catch (const std::exception& e) {
            // An empty message stands for a prompt the user cancelled, as in runUserTool, and
            // shows nothing.
            if (*e.what()) uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    }
    std::string describe() const override {
        return userToolTaskDescription("JavaScriptUserToolEventTask", this, *tool_);
    }

private:
    std::unique_ptr<uiLib::UserTool> tool_;
};

// The program's browser window of the tool, titled with its name and in
// front; null when none can be made.
CSimpleBrowserView* userToolBrowserView(const uiLib::UserTool& tool) {
    // The window goes by the tool's name, so a second run of the tool finds the window of the
    // first and does not open another.
    CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(tool.getName(), true, true, false);
    if (!document) return nullptr;
    document->setName(tool.getName());
    activateViewFrame(document);
    CSimpleBrowserView* view = getDocumentFrameActiveView(document);
    // A view without a surface cannot load a page, so it counts as no window and callers may use
    // the result without testing the surface.
    return view && view->surface() ? view : nullptr;
}

}  // namespace

// False means that no window could be had and nothing was loaded. The tool is copied into the
// task, because runUserTool destroys its own copy as soon as the run is over.
bool CMainFrame::CommandHandlers::openInBrowserWindow(const uiLib::UrlUserTool& tool, const std::string& url,
                                                      const std::string& headers, const std::string& postData) {
    CSimpleBrowserView* view = userToolBrowserView(tool);
    if (!view) return false;
    // Added before navigate, so that the task is already waiting when the page finishes loading,
    // however fast that is.
    view->addEventTask(std::make_unique<UrlUserToolEventTask>(tool.clone()));
    view->navigate(url, headers, postData);
    return true;
}

void CMainFrame::CommandHandlers::openInDefaultBrowser(const std::string& url) { frame_.openWebPage(0, url); }

// Cancel returns false and leaves auth untouched. After OK auth is replaced, and becomes null when
// the dialog has no credentials to give.
bool CMainFrame::CommandHandlers::askCredentials(const std::string& text, std::unique_ptr<net::HttpAuth>& auth) {
    CHttpAuthDlg dialog(auth.get(), text, &frame_);
    if (dialog.DoModal() != uiLib::IDOK) return false;
    // A clone is needed because the dialog owns its object and is destroyed when this method
    // returns.
    auth = dialog.getAuth() ? dialog.getAuth()->clone() : nullptr;
    return true;
}

// Stores the tools as they are in memory. A failure is only logged, unlike in organizeUserTools,
// where the user has just pressed OK and gets a message.
void CMainFrame::CommandHandlers::saveUserTools() {
    try {
        uiLib::saveUserTools(optionsOf(frame_.services_)->userTools(), userTools_);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save the user tools: " << e.what() << std::endl;
    }
}

// A script needs a page to run in, so a blank one is loaded and the waiting task starts the script
// once it is there. The task comes before navigate here too. True means that the window was made,
// not that the script has succeeded.
bool CMainFrame::CommandHandlers::runScriptInNewWindow(const uiLib::JavaScriptUserTool& tool) {
    CSimpleBrowserView* view = userToolBrowserView(tool);
    if (!view) return false;
    view->addEventTask(std::make_unique<JavaScriptUserToolEventTask>(tool.clone()));
    view->navigate("about:blank");
    return true;
}

void CMainFrame::CommandHandlers::setClipboard(const std::string& text, const std::string& html) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    // Not deleted here: setMimeData at the end passes the ownership to the clipboard. It is made
    // after the null test, so the early return leaves nothing behind.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // The HTML form is added only when there is some, so programs that prefer HTML do not paste an
    // empty text.
    if (!html.empty()) data->setHtml(QString::fromStdString(html));
    clipboard->setMimeData(data);
}

void CMainFrame::CommandHandlers::beep() { frameSettings::beep(); }

// ---- The frame's side -----------------------------------------------------------

void CMainFrame::createHandlers() {
    resetCloseState();
    // The handlers must exist before the router and the tool host are given their address, and
    // before setServices is called, which uses them without a test.
    handlers_ = std::make_unique<CommandHandlers>(*this);
    // Before the frame's own switch: these rules win for the ids both know.
    router_.addTarget(handlers_.get(), true);
    uiLib::setUserToolHost(handlers_.get());
    // The services may not have been set yet. The tools then come from the program-wide options,
    // and setServices loads them again from its own.
    handlers_->reloadUserTools();
    // The desktop session ends: the close that follows asks nothing.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this] { onSessionEnd(true); });
}

// The services go in first, as the two calls after it depend on them: the tools are read from the
// new options, and the command states use the new clock, options and selection.
void CMainFrame::setServices(MainFrameServices services) {
    services_ = std::move(services);
    handlers_->reloadUserTools();
    updateCommandStates();
}

// Seconds since 1970 from the system clock unless the services bring a clock of their own.
// updateAll measures its waiting time with this, so a replaced clock moves that too.
int64_t CMainFrame::nowSeconds() const {
    return services_.now ? services_.now() : static_cast<int64_t>(std::time(nullptr));
}

// Shift or Ctrl, either one is enough. The keyboard itself is asked and not the last event, so the
// answer is right for keys pressed or released since then.
bool CMainFrame::modifierHeld() const {
    if (services_.modifierHeld) return services_.modifierHeld();
    return (QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
}

uiLib::IUserToolWindow* CMainFrame::activeToolWindow() const {
    // The channel and browser windows bring their pages with them.
    return userToolWindowOf(mdi_ ? mdi_->activeSubWindow() : nullptr);
}

void CMainFrame::reloadUserTools() { handlers_->reloadUserTools(); }

size_t CMainFrame::userToolCount() const { return handlers_->userTools().size(); }

// Gives the focused workspace tab the first say, then the channel or plug-in of the active window,
// and last the shown tab of a visible workspace. currentObject ranks them differently. With a
// folder selected in a visible pane and the focus in a channel's window, this returns the channel
// and currentObject the folder. out may be null when only the kind is wanted.
SelectionKind CMainFrame::getSelection(FrameSelection* out) const {
    FrameSelection found;
    auto onTab = [this](int tab) {
        // Tabs 0 to 2 can have a selection; any other number gives an empty one. The lambda uses
        // workspace_state_ without a test, so it may only be called where that is known to be set.
        return tab >= 0 && tab <= 2 ? workspace_state_->selectionOn(tab) : FrameSelection{};
    };
    if (workspace_state_ && workspace_state_->focusedTab() >= 0) {
        found = onTab(workspace_state_->focusedTab());
    } else {
        found = activeChildSelection();
        if (found.kind != SelectionKind::Channel && found.kind != SelectionKind::AppPlugin) {
            // Throws away what the active window reported, so that a kind not accepted here does
            // not remain as the result when the workspace has nothing to offer.
            found = FrameSelection{};
            if (workspace_state_ && workspace_->isVisible()) found = onTab(workspace_state_->shownTab());
        }
    }
    if (out) *out = found;
    return found.kind;
}

// A visible workspace decides alone: if nothing is selected on its shown tab the result is empty,
// even with a channel window in front. The active window is asked only when the workspace is
// hidden or absent.
FrameSelection CMainFrame::currentObject() const {
    if (workspace_->isVisible() && workspace_state_) {
        const int tab = workspace_state_->shownTab();
        return tab >= 0 && tab <= 2 ? workspace_state_->selectionOn(tab) : FrameSelection{};
    }
    FrameSelection s = activeChildSelection();
    if (s.kind == SelectionKind::Channel || s.kind == SelectionKind::AppPlugin) return s;
    return {};
}

CChannelMdiChildWnd* CMainFrame::CommandHandlers::activeChannelWindow() const {
    QMdiSubWindow* active = frame_.mdi_ ? frame_.mdi_->activeSubWindow() : nullptr;
    if (!active) return nullptr;
    // Null for a child window of another type, such as a browser window, so callers need a single
    // test.
    return dynamic_cast<CChannelMdiChildWnd*>(active);
}

FrameSelection CMainFrame::activeChildSelection() const {
    QMdiSubWindow* active = mdi_->activeSubWindow();
    if (!active) return {};
    // A function supplied by the services replaces the rule below completely, including its test
    // for channel windows.
    if (services_.childSelection) return services_.childSelection(active);
    FrameSelection s;
    // The window must also have a channel. Otherwise the result stays empty, so the kind Channel
    // from this rule comes with a pointer that is not null.
    if (auto* window = dynamic_cast<CChannelMdiChildWnd*>(active); window && window->getChannel()) {
        s.kind = SelectionKind::Channel;
        s.channel = window->getChannel();
    }
    return s;
}
