// The resource fetcher's refusal of this program's own ports, where the
// name alone must tell: through a proxy, the address connected to is the
// proxy's.

#include "net/resourceFetcher.h"

#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using testing_support::LoopbackHttpServer;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ResourceFetcherTest, OwnPortsAreRefusedByEveryNameThroughAProxy) {
    // A proxy on this computer that would fetch anything asked of it.
    LoopbackHttpServer proxy([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "secret", {{"Content-Type", "image/png"}});
    });
    const ScopedEnv httpProxy("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    const ScopedEnv noProxy("no_proxy", nullptr);
    const ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    net::ResourceFetcher fetcher;
    constexpr int kOwnPort = 2604;
    fetcher.addRefusedLocalPort(kOwnPort);
    const std::string port = std::to_string(kOwnPort);
    for (const char* host : {"127.0.0.1", "localhost", "localhost.localdomain", "2130706433", "0x7f000001", "127.1",
                             "0177.0.0.1", "0", "[::ffff:127.0.0.1]", "[0::1]", "%31%32%37.0.0.1"}) {
        const std::string url = std::string("http://") + host + ":" + port + "/x";
        try {
            fetcher.fetch(url, "");
            ADD_FAILURE() << url << " was fetched";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Refused to fetch from one of this program's own servers", 0), 0u)
                << url << ": " << e.what();
        }
    }
    EXPECT_EQ(proxy.requestCount(), 0u);
    // Another port of this computer goes through the proxy as any other.
    EXPECT_EQ(fetcher.fetch("http://127.0.0.1:2605/x", "").statusCode, 200);
    EXPECT_EQ(proxy.requestCount(), 1u);
}

// The download proxy's fetches meet the same servers as the client's: a
// header line past what libcurl holds of one says so.
TEST(ResourceFetcherTest, AnOverlongHeaderLineIsNamedAsSuch) {
    for (const size_t size : {size_t(200000), size_t(8) << 20}) {
        LoopbackHttpServer server([size](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Script{
                LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(size, 'h') + "\r\n\r\n")};
        });
        net::ResourceFetcher fetcher;
        try {
            fetcher.fetch(server.url("/x"), "");
            ADD_FAILURE() << size << " was fetched";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "An HTTP response header line is longer than 102400 bytes.") << size;
        }
    }
}

}  // namespace
