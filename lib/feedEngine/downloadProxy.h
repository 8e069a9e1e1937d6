#pragma once
// The download proxy: a second small HTTP server on the loopback address
// through which the program's own pages fetch remote images. The local
// HTTP interface registers each image URL and gets a request number; the
// page asks "PROXY-BASE-URL/<number>" and the proxy downloads the URL and
// returns its bytes.
//
// Only URLs registered here are fetched, only over http and https (also
// after redirects), never from a server of this computer (this proxy and
// the local HTTP interface included), never more than the size cap, and
// only for requests that name the proxy's own address as their host.

#include "feedEngine/localPortListener.h"
#include "net/httpServer.h"
#include "net/resourceFetcher.h"
#include "net/url.h"

#include <cstdint>
#include <deque>
#include <string>

namespace feedEngine {

class FeedEngine;

class DownloadProxy : public net::HttpServer {
public:
    static constexpr int32_t kDefaultMaxRequestTableSize = 500;
    // As many server threads as the listener has, unless
    // DownloadProxyThreads names a count: with one, a single client that
    // connects and sends nothing held back every other image until the
    // kit's time-out. Each thread holds at most one body (the fetcher's size
    // cap), so the cap on threads bounds memory too.
    static constexpr int32_t kDefaultThreads = LocalPortListener::kDefaultThreads;
    static constexpr int32_t kMaxThreads = 32;

    DownloadProxy();
    // Stops the server: its threads must not outlive the table they read.
    ~DownloadProxy() override;

    static DownloadProxy& instance();

    // Stores the table's maximum, starts on "127.0.0.1:0" with the given
    // number of threads, takes the bound address as the base address and
    // sets the global template parameter PROXY-BASE-URL.
    void start(int32_t maxRequestTableSize, int32_t numThreads);
    void stop() override;

    uint32_t addRequest(const std::string& url);
    bool handleRequest(mg_connection* connection, const std::string& method, const std::string& uri,
                       const std::string& httpVersion, const std::string& queryString,
                       const net::HttpHeaderMap& headers, const char* body, int bodyLength,
                       const std::string& localAddress) override;

    // "127.0.0.1:<port>" while running; empty before the first start.
    std::string baseAddress() const;
    static void setRefererEnabled(bool enabled);
    static bool isRefererEnabled();
    // The fetcher's limits (size cap, time-outs) and the local ports it
    // must never reach besides the proxy's own.
    net::ResourceFetcher& fetcher() { return fetcher_; }

private:
    // "127.0.0.1:<port>" or "localhost:<port>" of this proxy, any case.
    bool isOwnHost(const net::HttpHeaderMap& headers) const;

    struct Entry {
        uint32_t number;
        net::Url url;
    };

    net::ResourceFetcher fetcher_;
    mutable CThreadSafetyEx lock_;
    std::deque<Entry> table_;
    size_t maxTableSize_ = kDefaultMaxRequestTableSize;
    uint32_t lastNumber_ = 0;
    std::string baseAddress_;
    int ownPort_ = 0;
};

// What the engine does once the main window exists: stops a running proxy,
// reads the Debug keys DisableDownloadProxyRefererSpoofing,
// DownloadProxyThreads (default 1) and
// MaxDownloadProxyRequestTableSize, keeps the local HTTP interface's port
// out of reach and starts the proxy.
void configureDownloadProxy(FeedEngine& engine);
// Its part of the engine's stop: only with StopDownloadProxyAtShutdown.
void stopDownloadProxyAtShutdown(FeedEngine& engine);

}  // namespace feedEngine
