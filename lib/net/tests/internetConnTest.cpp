#include "net/internetConn.h"

#include "config/store.h"
#include "net/asyncHttp.h"
#include "net/connectivity.h"
#include "rivno/version.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testing_support::LoopbackHttpServer;

namespace {

class InternetConnTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = net::getNetSettings(); }
    void TearDown() override {
        net::setNetSettings(saved_);
        net::setProxyAuth(nullptr);
        net::setConnectionCheck(false, net::kDefaultConnectionCheckModeFlags);
        net::InternetConn::setProxyAuthPrompt(nullptr);
    }

private:
    net::NetSettings saved_;
};

}  // namespace

TEST_F(InternetConnTest, DebugKeysOfTheSettingsLoader) {
    struct Case {
        std::string httpBlockSize;
        std::string acceptEncoding;
        uint32_t expectedBlockSize;
        std::string expectedEncoding;
    };
    const std::vector<Case> cases = {
        {"", "", 65536, "gzip"},
        {"0", "NONE", 65536, ""},
        {"-5", "none", 65536, ""},
        {"4096", "deflate", 4096, "deflate"},
    };
    for (const Case& c : cases) {
        net::setNetSettings(net::NetSettings());
        config::MemoryStore store;
        if (!c.httpBlockSize.empty()) store.setVal("Debug", "HttpBlockSize", c.httpBlockSize);
        if (!c.acceptEncoding.empty()) store.setVal("Debug", "DefaultAcceptEncodingHeader", c.acceptEncoding);
        net::HttpBasicAuth proxy("p", "q");
        net::BasicNetOptions options;
        options.enableConnectionCheck = true;
        options.connectionCheckModeFlags = 0x13;
        options.proxyAuth = &proxy;
        options.enableActiveFtp = true;
        net::loadSettings(options, store);
        const net::NetSettings s = net::getNetSettings();
        EXPECT_EQ(s.httpBlockSize, c.expectedBlockSize) << c.httpBlockSize;
        EXPECT_EQ(s.defaultAcceptEncoding, c.expectedEncoding) << c.acceptEncoding;
        EXPECT_TRUE(s.enableActiveFtp);
        EXPECT_TRUE(net::isConnectionCheckEnabled());
        EXPECT_EQ(net::getConnectionCheckModeFlags(), 0x13u);
        ASSERT_TRUE(net::getProxyAuth());
        EXPECT_EQ(net::getProxyAuth()->authorizationValue(), proxy.authorizationValue());
    }
}

TEST_F(InternetConnTest, InternetOptionsAreAlwaysStored) {
    config::MemoryStore store;
    store.setVal("Internet Options", "HttpVersionString", "HTTP/1.1");
    store.setVal("Internet Options", "ConnectTimeout", "2500");
    store.setVal("Internet Options", "ProxyUsername", "pu");
    net::NetSettings s = net::getNetSettings();
    s.receiveTimeout = 99;
    net::setNetSettings(s);
    net::loadInternetOptions(store);
    s = net::getNetSettings();
    EXPECT_EQ(s.httpVersion, "HTTP/1.1");
    EXPECT_EQ(s.connectTimeout, 2500u);
    EXPECT_EQ(s.receiveTimeout, 0u);  // a missing key stores 0
    EXPECT_EQ(s.proxyUsername, "pu");
    EXPECT_EQ(s.maxConnsPerServer, 0u);
}

TEST_F(InternetConnTest, UserAgentAndHttpVersionOfRequests) {
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply(200, "OK", "x"); });
    net::InternetConn conn;
    conn.open(false);
    const uint64_t handle = conn.getInternetHandle();
    conn.open(true);  // already open: unchanged, whatever the flag
    EXPECT_EQ(conn.getInternetHandle(), handle);
    EXPECT_FALSE(conn.isAsynchronous());

    net::setUserAgent("");
    std::vector<char> buffer;
    conn.downloadToBuffer(server.url("/a"), buffer);
    net::setUserAgent("Tester/2");
    EXPECT_TRUE(conn.setHttpVersion(1, 1, false));
    EXPECT_FALSE(conn.setHttpVersion(2, 0, true));
    EXPECT_THROW(conn.setHttpVersion(3, 0, false), RuntimeError);
    conn.downloadToBuffer(server.url("/b"), buffer);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), std::string("Rivno/") + rivno::kVersion);
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[1].header("User-Agent"), "Tester/2");
    EXPECT_EQ(requests[1].version, "HTTP/1.1");

    conn.close(false);
    EXPECT_EQ(conn.getInternetHandle(), 0u);
    net::HttpGetRequest request(server.url("/c"));
    EXPECT_THROW(conn.sendHttpRequest(request), RuntimeError);
}

namespace {
int promptCalls = 0;
bool answerRetry(void*, const net::HttpRequest&) { return ++promptCalls == 1; }
}  // namespace

TEST_F(InternetConnTest, ProxyAuthenticationAnswerGoesBackOrIsRetried) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(407, "Proxy Authentication Required", "", {{"Proxy-Authenticate", "Basic"}});
    });
    net::InternetConn conn;
    conn.open(false);
    net::HttpGetRequest request(server.url("/p"));
    EXPECT_EQ(conn.sendHttpRequest(request)->statusCode(), 407);
    EXPECT_EQ(server.requestCount(), 1u);
    // With the prompt on and answering "retry" once, the request goes again.
    net::InternetConn::setProxyAuthPrompt(answerRetry);
    conn.enableProxyAuthDialog(nullptr);
    EXPECT_EQ(conn.sendHttpRequest(request)->statusCode(), 407);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(promptCalls, 2);
}

TEST_F(InternetConnTest, ClosingFromAnotherThreadAbortsTheTransfers) {
    for (bool async : {false, true}) {
        LoopbackHttpServer server(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Script{LoopbackHttpServer::hang()}; });
        net::InternetConn conn;
        conn.open(async);
        std::thread closer([&] {
            while (server.requestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            conn.close(true);
        });
        net::HttpGetRequest request(server.url("/hang"));
        std::string error;
        try {
            conn.sendHttpRequest(request);
        } catch (const std::exception& e) {
            error = e.what();
        }
        closer.join();
        EXPECT_EQ(error, "The download was cancelled.") << async;
        EXPECT_EQ(conn.getInternetHandle(), 0u);
    }
}

// A download hands back the Content-Type the answer that came was served
// with (the last one after a redirect), and nothing for an answer that
// named none: the charset in it decides how a feed's bytes read.
TEST_F(InternetConnTest, DownloadToBufferGivesTheServedContentType) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/cp1251")
            return LoopbackHttpServer::reply(200, "OK", "\xcd", {{"Content-Type", "text/xml; charset=windows-1251"}});
        if (r.target == "/moved") return LoopbackHttpServer::reply(301, "Moved", "", {{"Location", "/latin1"}});
        if (r.target == "/latin1")
            return LoopbackHttpServer::reply(200, "OK", "\xe9",
                                             {{"Content-Type", "application/rss+xml; charset=ISO-8859-1"}});
        return LoopbackHttpServer::reply(200, "OK", "plain");
    });
    net::InternetConn conn;
    conn.open(false);
    const struct {
        const char* path;
        std::string body, type;
    } cases[] = {
        {"/cp1251", "\xcd", "text/xml; charset=windows-1251"},
        {"/moved", "\xe9", "application/rss+xml; charset=ISO-8859-1"},
        {"/none", "plain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<char> buffer;
        std::string type = "left from before";
        conn.downloadToBuffer(server.url(c.path), buffer, type, nullptr, nullptr);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.body);
        EXPECT_EQ(type, c.type);
    }
}
