#pragma once
// CStartupWindow: the least main window that start-up shows until the main
// frame comes. It carries the program's name as its title, takes the main
// window's messages from the message bus (the hand-over of a later
// instance, bring to front, forwarded channel events), offers the About
// command, and is the entry point of the new channel wizard: a feed URL
// handed to the program is listed there.

#include "pellard/app/forwardedEventDispatcher.h"
#include "uiLib/messageBus.h"

#include <QMainWindow>

#include <functional>
#include <string>

class QLabel;
class QListWidget;

class CStartupWindow : public QMainWindow, public uiLib::IMessageTarget {
public:
    // Commands of the window.
    static constexpr int32_t kCmdShowMainWindow = 32844;
    static constexpr int32_t kCmdAbout = 57664;
    static constexpr int32_t kCmdAddFromClipboard = 33084;
    static constexpr int32_t kCmdExit = 57665;

    // command runs the application's commands (About and the others).
    CStartupWindow(const std::string& title, std::function<void(int32_t)> command);
    // The engine asks for the global options to be saved (the flag: even
    // when unchanged); unset: nothing.
    void setSaveOptions(std::function<void(bool)> save) { saveOptions_ = std::move(save); }
    // The activity lines of the engine go to this file, one a line with
    // its time (the output bar comes with the main frame).
    void setActivityLog(const std::string& path) { activityLog_ = path; }
    ~CStartupWindow() override;

    // Registers the window on the bus; 0 until then.
    uiLib::WindowHandle handle() const { return handle_; }
    void attachToBus();

    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;

    void bringToFront();
    // The common road of a URL given to the program: a feed URL goes to
    // the new channel wizard, any other URL is listed for the browser
    // windows that are yet to come.
    void openUrl(const std::string& text);
    // The wizard's entry point (the least form until the wizard exists).
    void startNewChannelWizard(const std::string& feedUrl);
    // "feed://host/x" gives "https://host/x", "feed:https://h" gives
    // "https://h"; empty for a URL that is not a feed URL.
    static std::string feedUrlOf(const std::string& text);

    void setStatusText(const std::string& text);
    // The feeds handed to the wizard's entry point, in order.
    std::vector<std::string> newChannelRequests() const;

private:
    class EventLog;
    std::function<void(int32_t)> command_;
    std::function<void(bool)> saveOptions_;
    std::string activityLog_;
    std::unique_ptr<EventLog> eventLog_;
    ForwardedEventDispatcher dispatcher_;
    uiLib::WindowHandle handle_ = 0;
    QLabel* status_ = nullptr;
    QListWidget* requests_ = nullptr;
};
