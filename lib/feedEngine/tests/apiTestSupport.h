#pragma once
// The local HTTP interface under test: a started engine on a temporary
// profile with three channels (ids 1, 7 and 12: "Sport news", "sports
// daily", "Tech") whose feeds a loopback server gives, the user token
// T0k3n, and a small HTTP/1.0 client for the listener.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "engineTestSupport.h"
#include "feedEngine/localPortListener.h"
#include "misc/stringHelpers.h"
#include "testing/loopbackGet.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace api_test {

using Server = testing_support::LoopbackHttpServer;

// The user token's query argument, for the calls that carry it there.
inline constexpr const char* kToken = "token=T0k3n";

struct Answer {
    int status = 0;
    std::map<std::string, std::string, misc::LessNoCase> headers;
    std::string body;
};

// One request per connection.
inline Answer exchange(int port, const std::string& method, const std::string& target, const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& extraHeaders = {}) {
    Answer answer;
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : extraHeaders) request += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string raw = testing_support::loopbackExchange(port, request + "\r\n" + body);
    const size_t end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    std::istringstream lines(raw.substr(0, end));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos) answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

inline std::string rss(const std::string& title, const std::string& items = "") {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://example.org/</link><description>d</description>" + items + "</channel></rss>";
}

// The tests' generic template prints its three parameters on one line.
inline const char* kGenericTemplate =
    "{%SET-CONTENT-TYPE% text/plain}[{%API-NAME% default=-}|{%ERROR-MSG% default=-}|"
    "{%STATUS-MSG% default=-}]";

inline std::string generic(const std::string& api, const std::string& error) {
    return "[" + api + "|" + (error.empty() ? "-" : error) + "|" + (error.empty() ? "OK" : "-") + "]";
}

inline std::string repositoryRoot() { return testing_support::sourceDir(); }

// What a test puts in place of the profile's own interfaces.
struct ApiInterfaces {
    feedEngine::IFeedEngineNotify* notify = nullptr;  // null: the profile's
    bool noUiCallback = false;                        // a run without a user interface
    feedEngine::IUiCallback* uiCallback = nullptr;    // null: the profile's
};

struct ApiEngine {
    // The feed of each channel by its path ("/1", "/7", "/12"); a channel
    // without an entry gets an empty feed named after the path.
    std::mutex feedMutex;
    std::map<std::string, std::string> feedBodies;
    Server feeds{[this](const Server::Request& request) {
        std::string body;
        {
            std::lock_guard<std::mutex> guard(feedMutex);
            const auto it = feedBodies.find(request.target);
            body = it != feedBodies.end() ? it->second : rss("feed" + request.target);
        }
        return Server::reply(200, "OK", body, {{"Content-Type", "application/rss+xml"}});
    }};
    std::unique_ptr<engine_test::EngineProfile> p;
    int port = 0;

    using Interfaces = ApiInterfaces;

    // shippedTemplates: every template of the repository's Resources/api;
    // otherwise the tests' one-line generic templates only.
    explicit ApiEngine(const std::string& debug = "", bool shippedTemplates = false,
                       const std::map<std::string, std::string>& bodies = {}, const Interfaces& interfaces = {}) {
        feedBodies = bodies;
        p = std::make_unique<engine_test::EngineProfile>(
            "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=0\n",
            "[Debug]\nDefaultStoreDelayedSaveInterval=1\nMaxLocalPortListenerAutoAssignAttempts=0\n" + debug);
        const std::vector<std::pair<int, std::string>> channels = {
            {1, "Sport news"}, {7, "sports daily"}, {12, "Tech"}};
        for (const auto& [id, name] : channels)
            p->machine.write("cfg/rivno/Channels/c" + std::to_string(id) + ".channel",
                             "[Config]\nRssChannelUrl=" + feeds.url("/" + std::to_string(id)) +
                                 "\nLocalChannelId=" + std::to_string(id) + "\nPreferredDisplayName=" + name + "\n");
        if (shippedTemplates) {
            namespace fs = std::filesystem;
            for (const fs::directory_entry& e : fs::directory_iterator(repositoryRoot() + "/Resources/api")) {
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                p->machine.write("install/Resources/api/" + e.path().filename().string(), text.str());
            }
        } else {
            p->machine.write("install/Resources/api/generic.xml", kGenericTemplate);
            p->machine.write("install/Resources/api/generic.json",
                             "{%SET-CONTENT-TYPE% application/json}{\"api\":\"{%API-NAME%}\"}");
            p->machine.write(
                "install/Resources/api/generic.html",
                "{%SET-CONTENT-TYPE% text/html}<p>{%ERROR-MSG% default=ok}</p>{%HTML-FRAGMENT% default=x}");
        }
        feedEngine::EngineStartup startup = p->startup();
        if (interfaces.notify) startup.notify = interfaces.notify;
        if (interfaces.uiCallback) startup.uiCallback = interfaces.uiCallback;
        if (interfaces.noUiCallback) startup.uiCallback = nullptr;
        feedEngine::configureEngine(*p->engine, startup);
        p->general.setHttpApiToken("T0k3n");
        p->engine->start(nullptr, false);
        port = feedEngine::LocalPortListener::getActualPort();
        engine_test::waitUntil([&] { return get("/bringToFront?token=T0k3n").status == 200; });
    }
    ~ApiEngine() {
        if (p) p->engine->stop();
    }
    Answer get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
        return exchange(port, "GET", target, "", headers);
    }
    Answer post(const std::string& target, const std::string& body) const {
        return exchange(port, "POST", target, body);
    }

    channels::ChannelManager& manager() const { return *p->engine->getChannelManager(); }
    channels::Channel* channel(uint32_t id) const { return manager().findChannelByLocalChannelId(id); }
    archive2::ArchiveDb& archive() const { return *archive2::getArchiveDb(p->profile.getArchiveDbPath()); }

    // Updates the channel now and waits until the archive holds at least
    // count of its items.
    bool updateAndWait(uint32_t id, uint32_t count) {
        channels::Channel* c = channel(id);
        if (!c) return false;
        manager().requestUpdate(c, 0);
        return engine_test::waitUntil([&] { return archive().getFeedItemCount(id) >= count; });
    }
};

}  // namespace api_test
