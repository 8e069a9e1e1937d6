#pragma once
// The feed farm of the channel update benchmarks: 1,000 RSS feeds of 50
// items on a loopback server that answers each request after 100 ms, with
// an ETag per feed and version, so that a fetch that sends back the ETag of
// the version served now gets a 304. Changing the version makes every feed
// new again (50 new items each). The including program compiles the test
// helpers' server in (testing/loopbackHttpServer.cpp).

#include "testing/loopbackHttpServer.h"

#include <atomic>
#include <string>
#include <vector>

namespace bench_support {

class FeedFarm {
public:
    static constexpr int kFeeds = 1000;
    static constexpr int kItems = 50;
    static constexpr int kLatencyMs = 100;

    // The feed of channel n in version v: 50 items, all new in each version.
    static std::string feed(int n, int version) {
        std::string xml;
        xml.reserve(16384);
        xml += "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel " + std::to_string(n) +
               "</title><link>http://example.org/" + std::to_string(n) + "</link><description>d</description>";
        for (int i = 0; i < kItems; ++i) {
            const std::string id = std::to_string(n) + "-" + std::to_string(version) + "-" + std::to_string(i);
            xml += "<item><title>Item " + id + "</title><link>http://example.org/i/" + id + "</link><guid>" + id +
                   "</guid><pubDate>Tue, 15 Dec 2026 10:00:00 GMT</pubDate><description>The text of item " + id +
                   ", long enough to look like a summary of a story.</description></item>";
        }
        return xml + "</channel></rss>";
    }

    FeedFarm() {
        for (int v = 1; v <= 2; ++v)
            for (int n = 0; n < kFeeds; ++n) bodies_[v].push_back(feed(n, v));
    }

    // 1 or 2: the version every feed answers with from now on.
    std::atomic<int> version{1};
    // The answers so far, and how many of them were 304s.
    std::atomic<int> answered{0};
    std::atomic<int> notModified{0};

    // The URL of feed n.
    std::string url(int n) const { return server_.url("/f/" + std::to_string(n)); }

private:
    using Server = testing_support::LoopbackHttpServer;

    Server::Script answer(const Server::Request& request) {
        const int n = std::stoi(request.target.substr(request.target.rfind('/') + 1));
        const int v = version.load();
        const std::string etag = "\"" + std::to_string(n) + "-" + std::to_string(v) + "\"";
        ++answered;
        if (request.header("If-None-Match") == etag) {
            ++notModified;
            return Server::Script{Server::delay(kLatencyMs),
                                  Server::send(Server::response(304, "Not Modified", "", {{"ETag", etag}}))};
        }
        return Server::Script{
            Server::delay(kLatencyMs),
            Server::send(Server::response(200, "OK", bodies_[v][n],
                                          {{"ETag", etag}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}))};
    }

    std::vector<std::string> bodies_[3];
    Server server_{[this](const Server::Request& request) { return answer(request); }};
};

}  // namespace bench_support
