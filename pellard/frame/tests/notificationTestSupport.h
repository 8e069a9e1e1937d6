#pragma once
// A fake host of the notification queue: it records what the queue and the
// requests ask of the program, and its windows are plain records that a
// test closes by hand. The queue runs on the test's clock.

#include "options/globalOptions.h"
#include "pellard/shell/notificationRequest.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace notification_test {

struct FakeWindow;

struct FakeHost : INotificationHost {
    std::vector<std::string> calls;  // what was asked, in order
    std::vector<std::string> shown;  // the titles of the windows made
    std::unique_ptr<FakeWindow> window;
    std::set<channels::Channel*> deleted;
    std::map<channels::Channel*, bool> notify;  // desktop settings' NotifyOnNewItem
    std::set<uint32_t> viewed;
    NewItemAlertSettings alert{true, "", "", true};
    bool foreground = false;
    bool clipboardWorks = true;

    bool sendErrorToMainWindow(const ErrorNotificationRequest& r) override {
        calls.push_back("errorLog:" + r.title());
        return true;
    }
    bool isValidChannel(channels::Channel* c) override { return !deleted.count(c); }
    std::string shortChannelName(channels::Channel*) override { return "\"Gone\""; }
    bool getNotifyOnNewItem(channels::Channel* c, bool& n) override {
        auto it = notify.find(c);
        if (it == notify.end()) return false;
        n = it->second;
        return true;
    }
    bool isViewedFeedItem(channels::Channel*, uint32_t id) override { return viewed.count(id) != 0; }
    NewItemAlertSettings newItemAlertSettings(channels::Channel*) override { return alert; }
    void playSoundFile(const std::string& path) override { calls.push_back("sound:" + path); }
    void playSoundResource(int32_t id) override { calls.push_back("sound:" + std::to_string(id)); }
    bool isMainWindowForeground() override { return foreground; }
    void startTrayAnimation() override { calls.push_back("animate"); }
    bool showNotificationWindow(std::unique_ptr<NotificationRequest> request) override;
    void bringMainFrameToFront() override { calls.push_back("front"); }
    void showLastFeed(channels::Channel*, bool other) override { calls.push_back(other ? "lastFeed:2" : "lastFeed:1"); }
    bool isShiftDown() override { return false; }
    void postChannelMessage(uint32_t m, channels::Channel*) override { calls.push_back("post:" + std::to_string(m)); }
    bool openChannelWindow(channels::Channel*, int hint, uint32_t id) override {
        calls.push_back("openChannel:" + std::to_string(hint) + ":" + std::to_string(id));
        return true;
    }
    void openItemInBrowser(channels::Channel*, uint32_t, const std::string& url) override {
        calls.push_back("browser:" + url);
    }
    void emailUrl(const std::string& url) override { calls.push_back("email:" + url); }
    bool copyToClipboard(const std::string& text, std::string& error) override {
        calls.push_back("copy:" + text);
        if (!clipboardWorks) error = "The clipboard is busy.";
        return clipboardWorks;
    }
    void showMessage(const std::string& text) override { calls.push_back("message:" + text); }
    void beep() override { calls.push_back("beep"); }

    // The window on screen goes away, as its timer would close it.
    void closeWindow();
};

struct FakeWindow : INotificationWindow {
    FakeHost* host;
    std::unique_ptr<NotificationRequest> request;
    FakeWindow(FakeHost* h, std::unique_ptr<NotificationRequest> r) : host(h), request(std::move(r)) {
        NotificationQueue::instance().setCurrentWindow(this);
    }
    ~FakeWindow() override {
        if (NotificationQueue::instance().currentWindow() == this) NotificationQueue::instance().setCurrentWindow(nullptr);
    }
    void destroyWindow() override { host->window.reset(); }
};

inline bool FakeHost::showNotificationWindow(std::unique_ptr<NotificationRequest> request) {
    shown.push_back(request->title());
    window = std::make_unique<FakeWindow>(this, std::move(request));
    return true;
}
inline void FakeHost::closeWindow() { window.reset(); }

// The queue on a fake host and a clock of the test's, emptied before and
// after; the options it reads back to their defaults afterwards.
struct QueueFixture {
    FakeHost host;
    int64_t clock = 1'000'000;
    QueueFixture() {
        NotificationQueue& q = NotificationQueue::instance();
        q.setHost(&host);
        q.setClock([this] { return clock; });
        reset();
    }
    ~QueueFixture() {
        reset();
        NotificationQueue::instance().setHost(nullptr);
        NotificationQueue::instance().setClock({});
        auto& basic = options::GlobalOptions::instance().basic();
        basic.setMaxNotificationQueueLength(200);
        basic.setShowNotificationBalloons(true);
        basic.setShowErrorNotificationBalloons(true);
        basic.setDisableNotificationBalloonsAtStartup(false);
        basic.setPlaySoundOnError(false);
    }
    static void reset() {
        NotificationQueue& q = NotificationQueue::instance();
        q.purge(0);
        q.setPaused(false);
        q.setResumeTime(0);
    }
};

}  // namespace notification_test
