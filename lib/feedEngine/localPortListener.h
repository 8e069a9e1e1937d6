#pragma once
// The program's own HTTP server on the loopback address: offline copies of
// items and images, application plug-in pages, resource files and the
// local HTTP API, one server for all of them.

#include "net/httpServer.h"
#include "net/url.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace channels {
class Channel;
}

namespace feedEngine {

class LocalPortListener;

class LocalPortListenerHttpServer : public net::HttpServer {
public:
    explicit LocalPortListenerHttpServer(LocalPortListener* listener) : listener_(listener) {}
    bool handleRequest(mg_connection* connection, const std::string& method, const std::string& uri,
                       const std::string& httpVersion, const std::string& queryString,
                       const net::HttpHeaderMap& headers, const char* body, int bodyLength,
                       const std::string& localAddress) override;

private:
    LocalPortListener* listener_;
};

// What a listener route answers; the server writes it.
struct ListenerResponse {
    int status = 200;
    std::string reason = "OK";
    net::HttpHeaderMap headers;
    // The headers of an answer of the interface, in the form the server
    // writes them, when set (headers is then empty): the same few for
    // answer after answer.
    std::shared_ptr<const net::PreparedHeaders> preparedHeaders;
    std::string body;
};

// The local HTTP interface's request handler: path without its leading
// '/', query and body in; body, content type and "silent" out.
struct ApiResult {
    std::string body;
    std::string contentType;
    bool silent = false;
};
using ApiRequestHandler =
    std::function<ApiResult(const std::string& path, const std::string& query, const std::string& body)>;

class LocalPortListener {
public:
    // Server threads unless the debug settings name a count: each kept
    // connection holds one while it idles, so there are enough for the
    // browsers and scripts of one desktop besides a few stalled clients.
    static constexpr int kDefaultThreads = 32;
    // A client has this long to send a request's head, and a kept
    // connection idles at most this long: a client that stalls frees its
    // thread soon.
    static constexpr int kRequestTimeoutMs = 5000;
    static constexpr int kKeepAliveTimeoutMs = 2000;

    static LocalPortListener& instance();
    LocalPortListener();
    virtual ~LocalPortListener();
    LocalPortListener(const LocalPortListener&) = delete;
    LocalPortListener& operator=(const LocalPortListener&) = delete;

    virtual void start(const std::vector<std::string>& listeningAddresses, int threads);
    virtual void stop();
    // The whole answer to one request; the routes' exceptions come out of it.
    virtual ListenerResponse handleRequest(const std::string& method, const std::string& path,
                                           const std::string& query, const net::HttpHeaderMap& headers,
                                           const std::string& body, const std::string& clientAddress);
    virtual ListenerResponse serveOfflineItem(const std::string& key);
    virtual ListenerResponse serveOfflineImage(const std::string& key);
    virtual ListenerResponse servePluginRequest(const std::string& key, const std::string& query);
    virtual ListenerResponse serveResource(const std::string& key);

    // The request entry of the server threads: one request at a time unless
    // switched off, and the error page for any failure.
    ListenerResponse processRequest(const std::string& method, const std::string& path, const std::string& query,
                                    const net::HttpHeaderMap& headers, const std::string& body);

    static int32_t getPortNo();
    static void setActualPort(int32_t port);
    static int32_t getActualPort();
    bool isRunning() const;
    static void setFaviconIconId(int32_t id);
    bool isListeningOn(const std::vector<std::string>& addresses) const;
    std::vector<std::string> getListeningAddresses() const;
    net::Url getBaseUrl() const;
    net::Url getPluginBaseUrl() const;

    static net::Url makeOfflineItemUrl(const std::string& itemUrl);
    static net::Url makeOfflineItemIdUrl(uint32_t itemId);
    static net::Url makeOfflineImageIdUrl(uint32_t imageId);
    static net::Url makeOfflineImageUrl(const channels::Channel& channel);

    std::string fixupHtmlForRemoteClient(const std::string& html, const std::string& clientAddress) const;

    // The run's internal API token, which the listener hands to the pages
    // it serves (API requests carry it, or the user's token, in the query
    // "token", an apiArgs body or the header "X-Rivno-Token").
    void setApiToken(const std::string& token);
    // Replaces the local HTTP interface's request handler (tests); unset,
    // feedEngine::LaunchRequestHandler answers.
    static void setApiRequestHandler(ApiRequestHandler handler);
    // Folders the routes read (the install's resources folder, the archive).
    void setResourcesFolder(const std::string& folder);
    void setArchivePath(const std::string& path);

    static std::string errorPage(const std::string& message);

private:
    ListenerResponse handleApiRequest(const std::string& path, const std::string& query,
                                      const net::HttpHeaderMap& headers, const std::string& body,
                                      const std::string& clientAddress);
    bool isOwnHost(const net::HttpHeaderMap& headers) const;
    // True without an "Origin" header, or when it names the listener.
    bool isOwnOrigin(const net::HttpHeaderMap& headers) const;
    // "127.0.0.1:port", "localhost:port" or a listening address, any case.
    bool isOwnAddress(std::string_view host) const;

    mutable std::mutex mutex_;
    std::unique_ptr<LocalPortListenerHttpServer> server_;
    std::vector<std::string> listeningAddresses_;
    net::Url baseUrl_;
    net::Url pluginBaseUrl_;
    std::string lastOfflineItemUrl_;
    std::vector<uint8_t> lastOfflineItemData_;
    std::string lastOfflineItemContentType_;
    std::string apiToken_;
    std::string resourcesFolder_;
    std::string archivePath_;
};

// The options of one listener start: "127.0.0.1:" + port, and the thread
// count of the debug settings.
void makeLocalPortListenerOptions(int32_t port, std::vector<std::string>& options, int& threads);
// Picks the port and starts the listener; reports failures, never throws.
void startLocalPortListener();

}  // namespace feedEngine
