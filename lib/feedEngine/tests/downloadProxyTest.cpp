// The download proxy against a local origin: the request table, what is
// passed on, the size cap, refused addresses and redirects, and requests
// served side by side.

#include "engineTestSupport.h"
#include "feedEngine/downloadProxy.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/registries.h"
#include "templateProcessor/templateProcessor.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/zlibDeflate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using feedEngine::DownloadProxy;
using testing_support::LoopbackHttpServer;

struct ProxyAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

ProxyAnswer get(const DownloadProxy& proxy, const std::string& target) {
    const std::string base = proxy.baseAddress();
    const int port = std::atoi(base.c_str() + base.rfind(':') + 1);
    const std::string raw = engine_test::httpGet(port, target, base);
    ProxyAnswer answer;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const size_t next = raw.find("\r\n", at);
        const std::string line = raw.substr(at, next - at);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = next + 2;
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

std::string gzipped(const std::string& text) { return testing_support::zlibDeflate(text, 9, 31, 9); }

// 8 MB of zeros, gzipped once: compressing it costs more time than a
// request should wait for on a busy machine.
const std::string& bomb() {
    static const std::string bytes = gzipped(std::string(8u << 20, '\0'));
    return bytes;
}

std::string baseUrlParameter() {
    CThreadSafetyExLock guard(&templateProcessor::globalParamsLock);
    return templateProcessor::getGlobalParameter("PROXY-BASE-URL").text();
}

std::string header(const ProxyAnswer& a, const std::string& name) {
    const auto found = a.headers.find(name);
    return found == a.headers.end() ? std::string("<none>") : found->second;
}

struct ProxyTest : ::testing::Test {
    LoopbackHttpServer origin{[this](const LoopbackHttpServer::Request& r) { return serve(r); }};
    DownloadProxy proxy;

    // Paths of the origin: /img/<n> an image of n bytes, /404, /to?<url>
    // a redirect, /big a body past any small cap, /bomb gzip that grows,
    // /hang nothing at all.
    LoopbackHttpServer::Script serve(const LoopbackHttpServer::Request& r) {
        const std::string& t = r.target;
        if (t.rfind("/img/", 0) == 0) {
            const size_t size = std::stoul(t.substr(5));
            return LoopbackHttpServer::reply(200, "OK", std::string(size, static_cast<char>('a' + size % 26)),
                                             {{"Content-Type", "image/png"}});
        }
        if (t == "/404") return LoopbackHttpServer::reply(404, "Not Found", "gone");
        if (t.rfind("/to?", 0) == 0) return LoopbackHttpServer::reply(302, "Found", "", {{"Location", t.substr(4)}});
        if (t == "/chunked")
            return {
                LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"),
                LoopbackHttpServer::repeat("400\r\n" + std::string(0x400, 'c') + "\r\n", 64),
                LoopbackHttpServer::send("0\r\n\r\n")};
        if (t == "/bomb")
            return LoopbackHttpServer::reply(200, "OK", bomb(),
                                             {{"Content-Encoding", "gzip"}, {"Content-Type", "image/gif"}});
        if (t == "/type")
            return LoopbackHttpServer::reply(200, "OK", "x", {{"Content-Type", "text/html; charset=\x01utf-8"}});
        if (t == "/hang") return {LoopbackHttpServer::hang()};
        return LoopbackHttpServer::reply(500, "Unexpected", "");
    }

    // The origin on 127.0.0.1 stands in for a web server: the refusal of
    // this computer's servers is off here and tested on its own below.
    void SetUp() override {
        proxy.fetcher().setThisComputerRefused(false);
        proxy.start(DownloadProxy::kDefaultMaxRequestTableSize, 2);
    }
    void TearDown() override {
        proxy.stop();
        DownloadProxy::setRefererEnabled(true);
    }
    std::string self(const std::string& path) { return "http://" + proxy.baseAddress() + path; }
};

TEST_F(ProxyTest, ServesRegisteredNumbersAndKeepsTheTableBounded) {
    proxy.stop();
    proxy.start(2, 1);
    EXPECT_EQ(baseUrlParameter(), "http://" + proxy.baseAddress());
    const uint32_t first = proxy.addRequest(origin.url("/img/10"));
    const uint32_t second = proxy.addRequest(origin.url("/img/11"));
    const uint32_t third = proxy.addRequest(origin.url("/img/12"));
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    const struct Case {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/" + std::to_string(first), 404, ""},
        {"/" + std::to_string(second), 200, std::string(11, 'l')},
        {"/" + std::to_string(third) + "x.png?w=1", 200, std::string(12, 'm')},
        {"/", 400, ""},
        {"/abc", 400, ""},
        {"/99999999999999999999", 404, ""},
    };
    for (const Case& c : cases) {
        const ProxyAnswer a = get(proxy, c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(a.body, c.body) << c.target;
            EXPECT_EQ(header(a, "content-length"), std::to_string(c.body.size()));
            EXPECT_EQ(header(a, "content-type"), "image/png");
            EXPECT_EQ(header(a, "x-content-type-options"), "nosniff");
        }
    }
    // A restart binds a new port and keeps the table.
    const std::string before = proxy.baseAddress();
    proxy.stop();
    proxy.start(2, 1);
    EXPECT_EQ(get(proxy, "/" + std::to_string(third)).status, 200);
    EXPECT_EQ(baseUrlParameter(), "http://" + proxy.baseAddress());
}

TEST_F(ProxyTest, RefererNamesTheImagesSiteUnlessSwitchedOff) {
    testing_support::LogCapture log(&feedEngine::downloadProxyGroup);
    const std::string url = origin.url("/img/5");
    EXPECT_EQ(get(proxy, "/" + std::to_string(proxy.addRequest(url))).status, 200);
    DownloadProxy::setRefererEnabled(false);
    EXPECT_EQ(get(proxy, "/" + std::to_string(proxy.addRequest(url))).status, 200);
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Referer"), "http://127.0.0.1:" + std::to_string(origin.port()));
    EXPECT_FALSE(requests[1].hasHeader("Referer"));
    const std::string text = log.text();
    EXPECT_NE(text.find("- Setting referer: http://127.0.0.1:" + std::to_string(origin.port())), std::string::npos)
        << text;
    EXPECT_NE(text.find("- Downloaded OK: #bytes = 5"), std::string::npos) << text;
}

// Every refusal is an error answer; nothing refused reaches a client and
// the proxy goes on serving.
TEST_F(ProxyTest, FailuresAreLoggedAndAnsweredAsErrors) {
    testing_support::LogCapture log(&feedEngine::downloadProxyGroup);
    net::ResourceFetcher::Limits limits = proxy.fetcher().limits();
    limits.maxBodySize = 32 * 1024;
    bomb();  // made before any request waits on it
    // Only the origin that hangs is ended by the time-out; every other case
    // ends by what it checks, however slow the machine.
    constexpr uint32_t kGenerousMs = 60000;
    const struct Case {
        const char* what;
        std::string url;
        const char* logged;
        uint32_t transferTimeoutMs = kGenerousMs;
    } cases[] = {
        {"origin's 404", origin.url("/404"), "- Download failed: 404: Not Found"},
        {"declared length past the cap", origin.url("/img/40000"), "exceeds the limit of 32768 bytes"},
        {"chunked body past the cap", origin.url("/chunked"), "exceeds the limit of 32768 bytes"},
        {"gzip bomb", origin.url("/bomb"), "exceeds the limit of 32768 bytes"},
        {"redirect to a file", origin.url("/to?file:///etc/passwd"), "- Download failed: "},
        {"redirect to ftp", origin.url("/to?ftp://127.0.0.1/x"), "- Download failed: "},
        {"the proxy itself", self("/1"), "Refused to fetch from one of this program's own servers"},
        {"the proxy by another name", "http://localhost:" + proxy.baseAddress().substr(10) + "/1",
         "Refused to fetch from one of this program's own servers"},
        {"a redirect to the proxy", origin.url("/to?http://127.0.0.1:" + proxy.baseAddress().substr(10) + "/1"),
         "Refused to fetch from one of this program's own servers"},
        {"a file URL", "file:///etc/passwd", "- Download failed: "},
        {"an origin that hangs", origin.url("/hang"), "- Download failed: ", 1500},
    };
    for (const Case& c : cases) {
        limits.transferTimeoutMs = c.transferTimeoutMs;
        proxy.fetcher().setLimits(limits);
        log.take();
        const ProxyAnswer a = get(proxy, "/" + std::to_string(proxy.addRequest(c.url)));
        EXPECT_EQ(a.status, 500) << c.what;
        EXPECT_EQ(a.body.find("root:"), std::string::npos) << c.what;
        const std::string text = log.take();
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
    }
    limits.transferTimeoutMs = kGenerousMs;
    proxy.fetcher().setLimits(limits);
    // The local HTTP interface's port is out of reach as well.
    engine_test::PortHolder listener(0);
    proxy.fetcher().addRefusedLocalPort(listener.port());
    EXPECT_EQ(get(proxy, "/" + std::to_string(proxy.addRequest("http://127.0.0.1:" + std::to_string(listener.port()) +
                                                               "/channels/get")))
                  .status,
              500);
    // A content type that cannot go into a header is left out; the bytes still come.
    const ProxyAnswer typed = get(proxy, "/" + std::to_string(proxy.addRequest(origin.url("/type"))));
    EXPECT_EQ(typed.status, 200);
    EXPECT_EQ(typed.headers.count("content-type"), 0u);
    EXPECT_EQ(get(proxy, "/" + std::to_string(proxy.addRequest(origin.url("/img/7")))).body, std::string(7, 'h'));
}

// As it ships, the proxy serves only requests that name it, and fetches
// nothing from this computer: not by address, not by name, not after a
// redirect. Images of a channel on this computer are never sent through it.
TEST(DownloadProxyAsShipped, RefusesOtherHostsAndThisComputersServers) {
    std::atomic<int> served{0};
    LoopbackHttpServer origin{[&](const LoopbackHttpServer::Request& r) {
        ++served;
        if (r.target.rfind("/to?", 0) == 0)
            return LoopbackHttpServer::reply(302, "Found", "", {{"Location", r.target.substr(4)}});
        return LoopbackHttpServer::reply(200, "OK", "img", {{"Content-Type", "image/png"}});
    }};
    DownloadProxy proxy;
    proxy.start(DownloadProxy::kDefaultMaxRequestTableSize, 2);
    const std::string base = proxy.baseAddress();
    const int port = std::atoi(base.c_str() + base.rfind(':') + 1);
    const std::string originPort = origin.url("/").substr(std::string("http://127.0.0.1:").size());
    const std::string number = "/" + std::to_string(proxy.addRequest("http://example.invalid/i.png"));
    for (const std::string& host :
         {std::string("evil.example:") + std::to_string(port), std::string("evil.example"), std::string()}) {
        SCOPED_TRACE(host);
        const std::string raw = engine_test::httpGet(port, number, host);
        EXPECT_EQ(raw.find(" 403 "), 8u) << raw;
    }
    for (const std::string& url : {origin.url("/img"), "http://localhost:" + originPort + "img",
                                   "http://LOCALHOST.:" + originPort + "img", "http://[::1]:" + originPort + "img",
                                   "http://127.1:" + originPort + "img", origin.url("/to?" + origin.url("/img"))}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(get(proxy, "/" + std::to_string(proxy.addRequest(url))).status, 500);
    }
    EXPECT_EQ(served.load(), 0);
    proxy.stop();

    // What a page of a channel on this computer shows keeps its addresses.
    std::vector<std::string> registered;
    const feedEngine::internal::ImageUrlRegistrar registrar = [&](const std::string& url) -> int64_t {
        registered.push_back(url);
        return static_cast<int64_t>(registered.size());
    };
    const std::string html = "<img src=\"" + origin.url("/a.png") +
                             "\"><img src=\"http://LocalHost:8080/b.png\">"
                             "<img src=\"http://[::1]:8080/c.png\"><img src='http://127.0.0.2/d.png'>"
                             "<img src=\"http://example.org/e.png\">";
    EXPECT_NE(feedEngine::internal::routeImagesThroughProxy(html, registrar).find("rivnoid=\"1\""), std::string::npos);
    EXPECT_EQ(registered, std::vector<std::string>{"http://example.org/e.png"});
}

TEST_F(ProxyTest, RedirectsBetweenWebAddressesAreFollowed) {
    const ProxyAnswer a =
        get(proxy, "/" + std::to_string(proxy.addRequest(origin.url("/to?" + origin.url("/img/30")))));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, std::string(30, 'e'));
    EXPECT_EQ(header(a, "content-type"), "image/png");
}

TEST_F(ProxyTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
    proxy.stop();
    proxy.start(100, 4);
    constexpr int kClients = 32;
    std::vector<uint32_t> numbers;
    for (int i = 0; i < kClients; ++i)
        numbers.push_back(proxy.addRequest(origin.url("/img/" + std::to_string(1000 + i))));
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            const ProxyAnswer a = get(proxy, "/" + std::to_string(numbers[i]));
            const size_t size = 1000 + i;
            if (a.status == 200 && a.body == std::string(size, static_cast<char>('a' + size % 26))) ++good;
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(good.load(), kClients);
}

}  // namespace

namespace {

// The proxy as the engine starts it with DownloadProxyThreads above one: a
// page's images are fetched side by side. The origin holds each answer
// until four requests are waiting on it at once (or ten seconds pass), and
// says how many it saw; one proxy thread would never let it see more
// than one.
TEST(DownloadProxyThreads, ServeAPagesImagesSideBySide) {
    constexpr int kImages = 4;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0, most = 0;
    LoopbackHttpServer origin{[&](const LoopbackHttpServer::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        most = std::max(most, ++waiting);
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= kImages; });
        const int seen = most;
        lock.unlock();
        return LoopbackHttpServer::reply(200, "OK", std::to_string(seen), {{"Content-Type", "image/png"}});
    }};
    engine_test::EngineProfile p("[System]\nVersion=3.4.1\n",
                                 "[Debug]\nDefaultStoreDelayedSaveInterval=1\nDownloadProxyThreads=8\n");
    p.configureAll();
    DownloadProxy& proxy = DownloadProxy::instance();
    ASSERT_TRUE(proxy.isRunning());
    proxy.fetcher().setThisComputerRefused(false);  // the origin stands in for a web server
    std::vector<uint32_t> numbers;
    for (int i = 0; i < kImages; ++i) numbers.push_back(proxy.addRequest(origin.url("/img/" + std::to_string(i))));
    std::vector<std::string> bodies(kImages);
    std::vector<std::thread> clients;
    for (int i = 0; i < kImages; ++i)
        clients.emplace_back([&, i] { bodies[i] = get(proxy, "/" + std::to_string(numbers[i])).body; });
    for (std::thread& t : clients) t.join();
    for (const std::string& body : bodies) EXPECT_EQ(body, std::to_string(kImages));
    proxy.fetcher().setThisComputerRefused(true);
    proxy.stop();
}

// Clients that connect to the proxy and send nothing hold back no other
// client's image, one or more of them than the proxy has threads: while
// they hold every thread they are sent away, well before the request
// time-out (5 s) would.
TEST(DownloadProxyThreads, AnIdleClientHoldsBackNoImage) {
    LoopbackHttpServer origin{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "image", {{"Content-Type", "image/png"}});
    }};
    const struct Case {
        const char* what;
        const char* debug;
        int idleClients;
        int seconds;  // the image arrives within
    } cases[] = {
        {"as shipped", "", 1, 3},
        {"one thread", "DownloadProxyThreads=1\n", 1, 3},
        {"three times the threads as shipped", "", 3 * DownloadProxy::kDefaultThreads, 3},
        {"three times one thread", "DownloadProxyThreads=1\n", 3, 3},
    };
    for (const Case& c : cases) {
        engine_test::EngineProfile p("[System]\nVersion=3.4.1\n",
                                     std::string("[Debug]\nDefaultStoreDelayedSaveInterval=1\n") + c.debug);
        p.configureAll();
        DownloadProxy& proxy = DownloadProxy::instance();
        ASSERT_TRUE(proxy.isRunning()) << c.what;
        proxy.fetcher().setThisComputerRefused(false);  // the origin stands in for a web server
        const std::string base = proxy.baseAddress();
        const int port = std::atoi(base.c_str() + base.rfind(':') + 1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<int> idle;
        for (int i = 0; i < c.idleClients; ++i) {
            idle.push_back(::socket(AF_INET, SOCK_STREAM, 0));
            ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.what;
        }
        // The kit takes the idle connections before the image's.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint32_t number = proxy.addRequest(origin.url("/img"));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(get(proxy, "/" + std::to_string(number)).body, "image") << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.seconds)) << c.what;
        for (const int fd : idle) ::close(fd);
        proxy.fetcher().setThisComputerRefused(true);
        proxy.stop();
    }
}

}  // namespace
