#pragma once
// A channel of 10,000 items for the channel window benchmarks: the engine on
// a temporary profile, one channel whose feed a loopback server gives, its
// first update waited for, and an MDI area whose channel document template
// makes the windows the benchmark names.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/localPortListener.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "shared/basicOptions.h"
#include "tools/path.h"

#include <QMainWindow>

#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace bench_support {

constexpr int kChannelItems = 10000;

inline const std::string& feedBody() {
    static const std::string body = [] {
        std::string text =
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench</title>"
            "<link>http://example.org/</link><description>d</description>";
        for (int i = 1; i <= kChannelItems; ++i)
            text += "<item><title>Item " + std::to_string(i) + "</title><link>http://example.org/" + std::to_string(i) +
                    "</link><guid>g" + std::to_string(i) + "</guid><description>The body of item " + std::to_string(i) +
                    " with a few words.</description></item>";
        return text + "</channel></rss>";
    }();
    return body;
}

inline int feedRequest(mg_connection* c) {
    const std::string& body = feedBody();
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: application/rss+xml\r\n\r\n",
              static_cast<int>(body.size()));
    mg_write(c, body.data(), body.size());
    return 200;
}

struct TenThousandItemChannel {
    BenchEngine machine;
    mg_context* feedServer = nullptr;
    int port = 0;
    channels::Channel* channel = nullptr;
    QMainWindow window;
    AppMdiArea* area = nullptr;
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
    bool ready = false;

    TenThousandItemChannel(const std::string& name, const std::string& token, AppMultiDocTemplate::Factory frames)
        : machine(name) {
        mg_init_library(0);
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
        mg_callbacks callbacks{};
        callbacks.begin_request = feedRequest;
        feedServer = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[2];
        const int feedPort = feedServer && mg_get_server_ports(feedServer, 2, ports) > 0 ? ports[0].port : 9;
        // A port nobody holds: with the default one, which another program on
        // the machine may hold, the listener would not start and the pages
        // would come from that program.
        machine.writeProfile(freePort(), "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
        machine.writeChannel(1, "http://127.0.0.1:" + std::to_string(feedPort) + "/feed");
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template"));
        machine.start(token);
        port = feedEngine::LocalPortListener::getActualPort();
        // The manager loads the channel files once it runs.
        for (int i = 0; i < 3000 && !channel; ++i) {
            channel = machine.engine->getChannelManager()->findChannelByLocalChannelId(1);
            if (!channel) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!channel) return;
        machine.engine->getChannelManager()->requestUpdate(channel, 0);
        archive2::ArchiveDb* archive = archive2::getArchiveDb(machine.profile.getArchiveDbPath());
        for (int i = 0; i < 6000 && archive->getFeedItemCount(1) < kChannelItems; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::fprintf(stderr, "channel 1: %u items\n", archive->getFeedItemCount(1));
        area = new AppMdiArea(&window);
        window.setCentralWidget(area);
        docTemplate = CChannelDoc::makeDocTemplate(area, std::move(frames));
        CChannelDoc::setDocTemplate(docTemplate.get());
        // Without its own listener the pages would not be this engine's.
        if (port <= 0) std::fprintf(stderr, "the local HTTP interface did not start\n");
        ready = port > 0 && archive->getFeedItemCount(1) >= static_cast<uint32_t>(kChannelItems);
    }
    ~TenThousandItemChannel() {
        CChannelDoc::setDocTemplate(nullptr);
        machine.stop();
        if (feedServer) mg_stop(feedServer);
    }
};

}  // namespace bench_support
