#pragma once
// FrameDesktop: what the main frame does on the desktop beside its own
// window: it is the notification queue's host (the balloons, sounds and
// click actions reach the program through it), owns the tray icon and the
// tray menu's channel source, runs the queue on every eighth tick, and
// carries the road of a URL handed to the program (CMainFrame::openUrl):
// feed URLs and feed files to the new channel wizard, once it may open,
// web addresses to a simple browser window. It also runs the frame's
// release check, "Cancel balloons" and "Open web page".
//
// GUI thread, except sendErrorToMainWindow (any thread).

#include "pellard/frame/channelPackPrompt.h"
#include "pellard/frame/systemTray.h"
#include "pellard/frame/trayMenuItemHandler.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/notificationRequest.h"
#include "uiLib/commandRouter.h"
#include "uiLib/messageBus.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AppMultiDocTemplate;
class CMainFrame;

class FrameDesktop : public INotificationHost,
                     public ITrayChannelSource,
                     public ITrayMenuHost,
                     public uiLib::ICommandTarget {
public:
    static constexpr uiLib::MessageId kErrorLogMessage = uiLib::WM_APP + 0x3B;
    static constexpr int32_t kCmdReleaseCheck = 33095, kCmdCancelBalloons = 32999, kCmdOpenWebPage = 33052,
                             kCmdChannelPackPrompt = ChannelPackPrompt::kCmdPrompt, kCmdShowLastFeed = ::kCmdShowLastFeed;
    // Posted by the channel pack index job once it has tried its download.
    static constexpr const char* kChannelPackIndexTried = "Rivno_ChannelPackIndexTried";
    // URLs longer than this are refused (the hand-over's own limit).
    static constexpr size_t kMaxUrlBytes = 8192;

    explicit FrameDesktop(CMainFrame& frame);
    ~FrameDesktop() override;

    // Adds the tray icon (none on a desktop without a tray).
    void createTrayIcon();
    CSystemTray& tray() { return *tray_; }

    // The frame's tick: the queue every eighth, and a deferred URL once
    // the wizard may open.
    void onTick(int tick);
    // The frame's messages that are this object's (the error-log message
    // of an error notification); false for the others.
    bool handleMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload);

    // ---- The road of a URL ----
    void openUrl(const std::string& text);
    // The deferred URL, opened now when the wizard may open (the channel
    // manager has started); nothing otherwise.
    void openDeferredUrl();
    const std::string& deferredUrl() const { return deferredUrl_; }
    // Whether the new channel wizard may open now.
    bool canOpenNewChannelWizard() const;
    // The engine's channel manager is ACTIVE; tests set their own answer.
    void setChannelManagerActiveCheck(std::function<bool()> check) { managerActive_ = std::move(check); }
    // Opens the simple browser window of that name (the one open already
    // when there is one) on the URL; false when none could be opened.
    bool openSimpleBrowser(const std::string& name, const std::string& url);
    // A local file: is it a feed (RSS, RDF or Atom by its first bytes)?
    static bool looksLikeFeedFile(const std::string& path);

    // Start with the session as the option AutoStartApp says (when the
    // options are applied); a failure becomes an error notification.
    void applyAutoStartOption();

    // ---- Commands ----
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    // The release check on the downloaded file; the dialog shows through
    // the hook when set (tests), else modally over the frame.
    void runReleaseCheck(const std::string& path);
    void setReleaseInfoFile(const std::string& path) { releaseInfoFile_ = path; }

    // ---- The channel-pack prompt ----
    // After every modal dialog, a closed MDI child and the end of the
    // channel-pack index job: posts the prompt once when the conditions
    // hold.
    void checkDeferredPrompt();
    ChannelPackPromptConditions promptConditions() const;
    void setChannelPackIndexAvailable(bool available) { indexAvailable_ = available; }
    // Tests set the start's flags; unset: the application's.
    void setStartFlags(bool newUser, bool fastStart) { startFlags_ = {true, newUser, fastStart}; }
    const ChannelPackPrompt& channelPackPrompt() const { return prompt_; }

    // ---- INotificationHost ----
    bool sendErrorToMainWindow(const ErrorNotificationRequest& request) override;
    bool isValidChannel(channels::Channel* channel) override;
    std::string shortChannelName(channels::Channel* channel) override;
    bool getNotifyOnNewItem(channels::Channel* channel, bool& notify) override;
    bool isViewedFeedItem(channels::Channel* channel, uint32_t itemId) override;
    NewItemAlertSettings newItemAlertSettings(channels::Channel* channel) override;
    void playSoundFile(const std::string& path) override;
    void playSoundResource(int32_t id) override;
    bool isMainWindowForeground() override;
    void startTrayAnimation() override;
    bool showNotificationWindow(std::unique_ptr<NotificationRequest> request) override;
    void bringMainFrameToFront() override;
    void showLastFeed(channels::Channel* channel, bool otherMode) override;
    bool isShiftDown() override;
    void postChannelMessage(uint32_t message, channels::Channel* channel) override;
    bool openChannelWindow(channels::Channel* channel, int updateHint, uint32_t itemId) override;
    void openItemInBrowser(channels::Channel* channel, uint32_t itemId, const std::string& url) override;
    void emailUrl(const std::string& url) override;
    bool copyToClipboard(const std::string& text, std::string& error) override;
    void showMessage(const std::string& text) override;
    void beep() override;

    // ---- ITrayChannelSource ----
    bool hasChannelManager() override;
    std::vector<TrayChannelEntry> quickAccessChannels() override;

    // ---- ITrayMenuHost (isViewedFeedItem as above) ----
    bool isNewFeedItem(channels::Channel* channel, uint32_t itemId) override;
    QImage getChannelImage(channels::Channel* channel) override;
    bool openChannel(channels::Channel* channel) override;
    void showItem(channels::Channel* channel, uint32_t itemId) override;
    void bringMainWindowToFront() override;
    void setInitialFocus(channels::Channel* channel) override;
    void updateCaptionBar(channels::Channel* channel) override;

private:
    // The sheets' "Show feed" and My Channels' middle button show the
    // channel's feed through the main program.
    void installFeedSourceViews();

    void writeErrorLog(const std::string& title, const std::string& text);

    CMainFrame& frame_;
    std::unique_ptr<CSystemTray> tray_;
    // The simple browser windows open through it.
    std::unique_ptr<AppMultiDocTemplate> browserTemplate_;
    std::unique_ptr<AppMultiDocTemplate> pluginTemplate_;
    std::function<bool()> managerActive_;
    std::string deferredUrl_;
    std::string releaseInfoFile_;
    ChannelPackPrompt prompt_;
    QMetaObject::Connection focusWatch_;
    bool indexAvailable_ = false;
    struct {
        bool set = false, newUser = false, fastStart = false;
    } startFlags_;
};
