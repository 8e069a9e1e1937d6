/*
 * Runs the real program inside a test and feeds it from a loopback server that answers each
 * request with a generated three-item feed. A test makes a Program, calls start, and only then
 * uses the accessors, which reach the channels and folders through the FeedEngine singleton. A
 * modal dialog blocks the call that opens it, so onModal is armed beforehand and its callback runs
 * from a timer in the dialog's own event loop. settle covers the remaining waits by pumping
 * messages and Qt events until a condition holds.
 */
#pragma once
// What the e-sync dialog tests share: the real program over feeds served
// from 127.0.0.1, its channels and folders, and modal windows handled as
// they come up.

#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "shared/channelFolders.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/messageBus.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace esync_test {

// Guids are the title plus a number from 1, so rss("s1", 3) yields s1-1, s1-2 and s1-3, and tests
// can name an item by them. The title goes in unescaped and must be plain XML text.
inline std::string rss(const std::string& title, int items) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        body += "<item><title>Item " + std::to_string(i) + "</title><link>http://127.0.0.1/" + title + "/item" +
                std::to_string(i) + "</link><guid>" + title + "-" + std::to_string(i) +
                "</guid><description>Text</description></item>";
    return body + "</channel></rss>";
}

inline bool settle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            // Both queues are drained on the calling thread before each look, so the condition
            // sees what the delivered messages changed.
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

// Calls f with the first modal window of type T once one is up (polled);
// the caller deletes the returned poller when what it waits for can no
// longer come (its captures go out of scope).
template <class T>
QPointer<QTimer> onModal(std::function<void(T*)> f, int capMs = 20000) {
    // The timer belongs to qApp and outlives this call. The QPointer turns null once the timer is
    // gone, so a caller's later delete does nothing after f has run.
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, f, capMs] {
        if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before f, because f may spin events itself and a further tick would call it
            // a second time. deleteLater is needed as this lambda is still running from the
            // timer's signal.
            timer->stop();
            timer->deleteLater();
            f(window);
            return;
        }
        // Counts ticks of 20 ms, not clock time: with 20000 the 1001st tick gives up, and f is
        // never called.
        if ((*waited += 20) > capMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// The real program with feeds /<name>.xml served from 127.0.0.1.
struct Program {
    gui_test::RealApplication real;
    testing_support::LoopbackHttpServer server{[](const testing_support::LoopbackHttpServer::Request& request) {
        std::string name = request.target;
        // Cuts the leading slash and the four characters of ".xml": "/s1.xml" has 7, so substr(1,
        // 2) gives "s1".
        if (name.size() > 5) name = name.substr(1, name.size() - 5);
        return testing_support::LoopbackHttpServer::reply(200, "OK", rss(name, 3),
                                                          {{"Content-Type", "application/rss+xml"}});
    }};

    explicit Program(const std::string& debugIni = std::string()) : real(std::string(), debugIni) {}

    bool start() {
        if (!real.start()) return false;
        // The manager may still be null or inactive here, hence both checks.
        return settle([] {
            auto* m = feedEngine::FeedEngine::instance().getChannelManager();
            return m && m->isActive();
        });
    }
    channels::ChannelManager& manager() const { return *feedEngine::FeedEngine::instance().getChannelManager(); }
    shared::ChannelFolders& folders() const { return *feedEngine::FeedEngine::instance().getChannelFolders(); }
    std::string url(const std::string& name) const { return server.url("/" + name + ".xml"); }

    tools::ChannelFolderNode* folder(const std::string& path) const {
        tools::ChannelFolderNode* node = folders().getRootFolder();
        size_t from = 0;
        // One path segment per round: "Other/One" looks up "Other", then "One" from index 6. A
        // missing segment ends the walk with null; an empty path gives the root.
        while (node && from < path.size()) {
            const size_t slash = path.find('/', from);
            const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            tools::ChannelFolderNode* next = nullptr;
            for (tools::ChannelFolderNode* child : node->getChildren())
                if (child->getData().second == name) next = child;
            node = next;
            from = slash == std::string::npos ? path.size() : slash + 1;
        }
        return node;
    }
    tools::ChannelFolderNode* makeFolder(const std::string& name) const {
        CThreadSafetyExLock lock(&folders().getLock());
        return folders().createFolder(folders().getRootFolder(), name, nullptr);
    }
    channels::Channel* subscribe(const std::string& name, const std::set<std::string>& folderIds = {}) const {
        return channels::createChannelForUrl(manager(), url(name), nullptr, &folderIds);
    }
    // The channels with that feed URL.
    std::vector<channels::Channel*> channelsOf(const std::string& name) const {
        std::vector<channels::Channel*> out;
        CThreadSafetyExSharedLock lock(&manager().getChannelsLock());
        // Deleted channels are skipped, so a size of 1 shows the feed was neither lost nor added
        // twice.
        for (channels::Channel* c : manager().getChannels())
            if (!c->isDeleted() && c->hasFeedUrl() && c->getFeedUrl().toString() == url(name)) out.push_back(c);
        return out;
    }
    static std::set<std::string> foldersOf(channels::Channel* c) {
        // The set is returned by value, copied while the guard is still held.
        CThreadSafetyExSharedLock guard(&c->getSettings().getLock());
        return c->getSettings().getChannelFolderSet();
    }
};

}  // namespace esync_test
