#pragma once
// What the bridge tests share: a main frame that records what reaches it
// on the GUI thread (and hands forwarded events to its dispatcher), and a
// bridge host that names it.

#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/forwardedEventDispatcher.h"
#include "uiLib/messageBus.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bridge_test {

inline bool onGuiThread() { return QThread::currentThread() == qApp->thread(); }

struct FakeMainFrame : uiLib::IMessageTarget {
    struct Got {
        uiLib::MessageId id;
        int64_t wParam;
        const uiLib::MessagePayload* payload;  // valid only inside the handler
        std::string text;                      // a text payload's text
    };
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override {
        if (!onGuiThread()) ++offThread;
        if (dispatcher.handle(id, payload)) {
            ++forwarded;
            return 0;
        }
        Got got{id, wParam, payload.get(), {}};
        if (auto* text = dynamic_cast<bridgeMessages::TextPayload*>(payload.get())) got.text = text->value;
        if (auto* url = dynamic_cast<bridgeMessages::OpenUrlPayload*>(payload.get())) got.text = url->url;
        if (auto* add = dynamic_cast<bridgeMessages::AddToWorkpadPayload*>(payload.get()))
            got.text = add->workpad + "|" + add->item;
        int64_t answer = inspect ? inspect(got, payload) : 0;
        {
            std::lock_guard lock(mutex);
            got.payload = nullptr;
            received.push_back(got);
        }
        ++count;
        return answer;
    }
    size_t countOf(uiLib::MessageId id) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Got& g : received) n += g.id == id;
        return n;
    }
    std::vector<Got> all() {
        std::lock_guard lock(mutex);
        return received;
    }
    ForwardedEventDispatcher dispatcher;
    std::function<int64_t(const Got&, std::unique_ptr<uiLib::MessagePayload>&)> inspect;
    std::atomic<int> count{0};
    std::atomic<int> forwarded{0};
    std::atomic<int> offThread{0};
    std::mutex mutex;
    std::vector<Got> received;
};

struct FakeHost : IAppBridgeHost {
    uiLib::WindowHandle getMainWindow() const override { return mainWindow.load(); }
    uiLib::WindowHandle getMyChannelsPane() const override { return pane.load(); }
    bool withChannelWindow(channels::Channel* channel, const std::function<void(IChannelWindowState&)>& f) override {
        if (!window || channel != windowChannel) return false;
        f(*window);
        return true;
    }
    void queueErrorNotification(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex);
        notifications.push_back(title + "|" + text);
    }
    std::atomic<uiLib::WindowHandle> mainWindow{0};
    std::atomic<uiLib::WindowHandle> pane{0};
    IChannelWindowState* window = nullptr;
    channels::Channel* windowChannel = nullptr;
    std::mutex mutex;
    std::vector<std::string> notifications;
};

// A main frame on the bus, named by the host, for the length of a test.
struct MainFrameOnBus {
    MainFrameOnBus() {
        bridgeMessages::registerAll();
        handle = uiLib::MessageBus::instance().addWindow(&frame, "main frame");
        host.mainWindow = handle;
        setAppBridgeHost(&host);
    }
    ~MainFrameOnBus() {
        setAppBridgeHost(nullptr);
        uiLib::MessageBus::instance().removeWindow(handle);
        // What is still queued for it is freed unread on the next dispatch.
        QCoreApplication::processEvents();
    }
    // Lets the GUI thread dispatch until the frame got n messages.
    bool waitFor(int n, int capMs = 30000) {
        return QTest::qWaitFor([&] { return frame.count.load() + frame.forwarded.load() >= n; }, capMs);
    }
    FakeMainFrame frame;
    FakeHost host;
    uiLib::WindowHandle handle = 0;
};

}  // namespace bridge_test
