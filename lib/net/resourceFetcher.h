#pragma once
// Fetches one web resource on behalf of a page the program serves (the
// download proxy's images): http and https only, redirects included, with
// a cap on the body and the client's header and time limits.
//
// Each fetch runs on its own libcurl easy handle on the calling thread, so
// fetches from several server threads run side by side; a share handle
// keeps the DNS cache, the open connections and the TLS sessions common to
// all of them, which is what a single connection object would give.
//
// The program's own servers listen on loopback ports; a fetch that would
// connect to one of those (by any name, also after a redirect) is refused,
// so a page cannot make the proxy call itself or the local API.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace net {

struct FetchedResource {
    int32_t statusCode = 0;
    std::string statusText;   // the reason phrase of the last status line
    std::string contentType;  // as the server sent it, empty when none
    std::vector<char> body;   // decoded (gzip, deflate) when the server encoded it
};

class ResourceFetcher {
public:
    struct Limits {
        uint64_t maxBodySize = 16ull << 20;
        uint32_t connectTimeoutMs = 30000;
        // The whole fetch, redirects included.
        uint32_t transferTimeoutMs = 120000;
        long maxRedirects = 10;
    };

    ResourceFetcher();
    ~ResourceFetcher();
    ResourceFetcher(const ResourceFetcher&) = delete;
    ResourceFetcher& operator=(const ResourceFetcher&) = delete;

    void setLimits(const Limits& limits);
    Limits limits() const;
    // Loopback ports no fetch may connect to.
    void addRefusedLocalPort(int port);
    void removeRefusedLocalPort(int port);
    // Refuses every server on this computer (the client's loopback rule:
    // localhost, 127.0.0.0/8, ::1, ...), named outright or reached through
    // a name or a redirect, for fetches on behalf of pages whose addresses
    // come from feeds. A proxy on this computer (reached on a port that is
    // not the URL's) stays usable. Off unless set.
    void setThisComputerRefused(bool refused);

    // Any answer the server gives, whatever its status. Throws
    // DisallowedDocumentUrlError (or the URL's parse error) for a URL that is
    // no http or https address, and RuntimeError for a failed transfer, a
    // body past the cap or a connection to a refused port.
    FetchedResource fetch(const std::string& url, const std::string& referer) const;

private:
    struct Share;
    std::unique_ptr<Share> share_;
    mutable std::mutex mutex_;  // limits_ and refusedPorts_
    Limits limits_;
    std::set<int> refusedPorts_;
    bool thisComputerRefused_ = false;
};

}  // namespace net
