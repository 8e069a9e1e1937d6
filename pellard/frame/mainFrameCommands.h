#pragma once
// The main frame's command handlers: one target of the frame's command
// router, asked before the frame's own switch. It knows every command of
// the frame's menus and tool bars: the ones it runs, with the rule that
// enables or checks them, and the ones whose window comes later, which it
// shows disabled and, run anyway, refuses with a log line and the beep.
// The user-tool host of the program lives here too: the frame runs the
// user's tools with it.

#include "pellard/frame/mainFrame.h"
#include "uiLib/commandRouter.h"
#include "uiLib/userTool.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CChannelMdiChildWnd;
class QAction;
namespace channels {
class ChannelHook;
}

class CMainFrame::CommandHandlers : public uiLib::ICommandTarget, public uiLib::IUserToolHost {
public:
    explicit CommandHandlers(CMainFrame& frame);
    ~CommandHandlers() override;

    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;

    // The menu text of a command of the frame's menus.
    static std::string menuTextOf(uint32_t id);

    // The user tools: the user's list, the program's own search tool, and
    // the branding's.
    uiLib::UserToolVector2& userTools() { return userTools_; }
    uiLib::UserToolVector2& brandingTools() { return brandingTools_; }
    uiLib::UserTool& searchTool();
    void reloadUserTools();
    // What the last chosen generated item holds (the item sets it just
    // before its command goes out).
    void setClickedUserTool(const uiLib::UserTool* tool) { clickedTool_ = tool; }
    void setClickedFavorite(channels::Channel* channel) { clickedFavorite_ = channel; }
    std::map<uint32_t, std::string>& languageMap() { return languages_; }
    // The commands of the current channel's hooks, by the ids their menu
    // items got (from kHookCommandFirst); rebuilt with the Edit menu.
    static constexpr uint32_t kHookCommandFirst = 40000;
    struct HookCommand {
        channels::Channel* channel = nullptr;
        channels::ChannelHook* hook = nullptr;
        std::string name;
    };
    std::map<uint32_t, HookCommand>& hookCommands() { return hookCommands_; }

    // IUserToolHost
    // The local interface as its listener announces it, without the
    // closing "/" (the tools' templates add their own), and its token.
    std::string appServerUrl() override;
    std::string apiToken() override;
    bool promptForSelection(const std::string& caption, std::string& text) override;
    bool modifierHeld() override;
    std::string clipboardText() override;
    bool translateSmartQuotes() override;
    bool openInBrowserWindow(const uiLib::UrlUserTool& tool, const std::string& url, const std::string& headers,
                             const std::string& postData) override;
    void openInDefaultBrowser(const std::string& url) override;
    bool askCredentials(const std::string& text, std::unique_ptr<net::HttpAuth>& auth) override;
    void saveUserTools() override;
    bool runScriptInNewWindow(const uiLib::JavaScriptUserTool& tool) override;
    void setClipboard(const std::string& text, const std::string& html) override;
    // The program's own connection, which the application opens and closes.
    net::InternetConn* internetConn() override;
    void beep() override;

private:
    bool channelManagerAvailable() const;
    bool toggleToolBar(int32_t barId);
    bool lockToolBars();
    bool toggleCaptionBar();
    bool updateAll();
    bool updateNow();
    // Properties (32827): the sheet of the current channel or plug-in.
    bool editProperties();
    // Open (32845) on the Plugins pane: the plug-in's window.
    bool openAppPlugin(channels::AppPlugin* plugin);
    bool deleteCurrent();
    bool favorite(bool add);
    bool runUserTool();
    bool organizeUserTools();
    bool chooseLanguage(uint32_t id);
    bool windowCommand(uint32_t id);
    bool showWorkspaceTab(int tab, bool toggle);
    bool isFavorite(const FrameSelection& object) const;
    // The channel windows: the last one closed while the manager still
    // holds its channel; a channel's window found (in front, refreshed)
    // or opened.
    channels::Channel* lastClosedChannel() const;
    bool showChannelWindow(channels::Channel* channel);
    bool openSelected();
    // The channel window in front, or null.
    CChannelMdiChildWnd* activeChannelWindow() const;
    bool openNextChannel();
    bool markAllRead(bool myChannels);
    // Runs the hook's command for its channel, both checked first; a
    // failure is said in a message box.
    bool runHookCommand(const HookCommand& command);

    CMainFrame& frame_;
    uiLib::UserToolVector2 userTools_;
    uiLib::UserToolVector2 brandingTools_;
    std::unique_ptr<uiLib::UserTool> searchTool_;
    const uiLib::UserTool* clickedTool_ = nullptr;
    channels::Channel* clickedFavorite_ = nullptr;
    std::map<uint32_t, std::string> languages_;
    std::map<uint32_t, HookCommand> hookCommands_;
    int64_t lastUpdateAll_ = 0;
};
