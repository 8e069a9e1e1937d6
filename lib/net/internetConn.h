#pragma once
// One Internet connection of the HTTP and FTP client, and the process-wide
// network settings that every connection and transfer reads.
//
// HTTP requests run as transfers (asyncHttp.h) over libcurl: on a connection
// opened synchronously a transfer runs to its end on the calling thread; on
// one opened asynchronously it runs inside the transfer pool of its owner
// (asyncHttpPool.h), many at once. FTP files go up and down through libcurl
// on the calling thread.
//
// Connections to a server are kept between requests: a connection keeps
// its idle libcurl handles (and the private pool of its synchronous
// requests keeps its multi handle), a pool keeps the connections of its
// transfers, and HTTP/1.0 requests ask for keep-alive. close gives them up.

#include "misc/threadSafety.h"
#include "net/httpRequest.h"
#include "net/progress.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace net {

class HttpAuth;
class AsyncHttpPool;

struct NetSettings;
namespace internal {
class HandleCache;
// The settings now, as one shared, unchanging copy.
std::shared_ptr<const NetSettings> netSettingsSnapshot();
}  // namespace internal

// Called with a progress record, the HttpRequest or FtpRequest being served,
// the caller's context, and a flag the callback sets to cancel.
using ProgressCallback = void (*)(const CProgress* progress, const void* request, void* context, bool* cancel);

// ---- Process-wide settings --------------------------------------------------

struct NetSettings {
    std::string userAgent;  // empty: "Rivno/" and the program's version
    uint32_t httpBlockSize = 65536;
    uint32_t ftpBlockSize = 65536;
    std::string defaultAcceptEncoding = "gzip";  // empty: no Accept-Encoding
    bool enableActiveFtp = false;
    bool requestCompleteHackDisabled = false;  // accepted and kept; libcurl needs no such workaround
    std::string httpVersion = "HTTP/1.0";
    // 0 leaves libcurl's own behaviour. Times in milliseconds.
    uint32_t connectRetries = 0;  // accepted; retries come from the transfer pool
    uint32_t connectTimeout = 0;
    uint32_t fromCacheTimeout = 0;  // accepted; there is no cache
    uint32_t receiveTimeout = 0;    // longest wait for the next byte from the server
    uint32_t sendTimeout = 0;       // the same while sending, when no receive time-out is set
    uint32_t readBufferSize = 0;
    uint32_t writeBufferSize = 0;
    std::string proxyUsername;
    std::string proxyPassword;
    uint32_t maxConnsPerServer = 0;
    uint32_t maxConnsPer10Server = 0;
    // Limits of our own: a whole transfer (0 = none), a body kept in memory,
    // a decoded gzip body, and the response header block. A body kept in
    // memory is as large as a feed may be decoded; the bodies of transfers
    // in flight share a few times that (kTransfersSharingTheBodyBound).
    uint32_t transferTimeout = 0;
    uint64_t maxResponseSize = 64ull << 20;
    uint64_t maxDecompressedSize = 64ull << 20;
    uint32_t maxHeaderSize = 256u << 10;
};

// The bodies kept in memory by every transfer in flight, together, hold at
// most this many times maxResponseSize: parallel answers of a hostile host
// cannot add up past it.
constexpr uint64_t kTransfersSharingTheBodyBound = 4;

// A copy of the settings now (they may change at any time).
NetSettings getNetSettings();
// Replaces them all (tests, and the two loaders).
void setNetSettings(const NetSettings& settings);

void setUserAgent(const std::string& agent);
void setHttpBlockSize(uint32_t size);
void setFtpBlockSize(uint32_t size);
void setDefaultAcceptEncoding(const std::string& value);
void setEnableActiveFtp(bool enable);
// The user agent a request sends.
std::string effectiveUserAgent();
// The one it sends while the setting is empty: "Rivno/" and the version.
const std::string& defaultUserAgent();

// Keeps a clone of auth (none for null), under its own lock.
void setProxyAuth(const HttpAuth* auth);
// A clone of the proxy authentication, or none. A clone rather than the
// object itself, because another thread may replace it meanwhile.
std::unique_ptr<HttpAuth> getProxyAuth();

// What the settings loader takes from the basic options group.
struct BasicNetOptions {
    bool enableConnectionCheck = false;
    uint32_t connectionCheckModeFlags = 3;
    const HttpAuth* proxyAuth = nullptr;
    bool enableActiveFtp = false;
};

// Connection check, proxy authentication and active FTP from the options;
// block sizes, Accept-Encoding and the workaround switch from section
// "Debug" of the debug settings store.
void loadSettings(const BasicNetOptions& options, config::Store& store);
// Section "Internet Options" of the debug settings store.
void loadInternetOptions(config::Store& store);

// ---- The connection -------------------------------------------------------

class InternetConn {
public:
    InternetConn();
    virtual ~InternetConn();
    InternetConn(const InternetConn&) = delete;
    InternetConn& operator=(const InternetConn&) = delete;

    // Nothing when already open, whatever the flag.
    virtual void open(bool asynchronous);
    // With withoutLock (from another thread, to abort): also cancels every
    // transfer still running on the connection.
    virtual void close(bool withoutLock);

    // A new response whatever its status; redirects and automatic retries
    // are already handled. Errors of the transfer are thrown.
    virtual std::unique_ptr<HttpResponse> sendHttpRequest(HttpRequest& request, ProgressCallback callback,
                                                          void* context);
    virtual std::unique_ptr<HttpResponse> sendHttpRequest(HttpRequest& request) {
        return sendHttpRequest(request, nullptr, nullptr);
    }
    // GET into the stream or buffer; anything but 200 throws "Download
    // failed: %1 %2" and leaves the buffer untouched.
    virtual void downloadToStream(const std::string& url, std::ostream& stream, ProgressCallback callback,
                                  void* context);
    virtual void downloadToStream(const std::string& url, std::ostream& stream) {
        downloadToStream(url, stream, nullptr, nullptr);
    }
    virtual void downloadToBuffer(const std::string& url, std::vector<char>& buffer, ProgressCallback callback,
                                  void* context);
    virtual void downloadToBuffer(const std::string& url, std::vector<char>& buffer) {
        downloadToBuffer(url, buffer, nullptr, nullptr);
    }
    // The same, with the Content-Type the answer was served with (empty
    // when it named none): its charset says how a document's bytes read.
    void downloadToBuffer(const std::string& url, std::vector<char>& buffer, std::string& contentType,
                          ProgressCallback callback, void* context);
    virtual void ftpPut(FtpPutRequest& request, ProgressCallback callback, void* context);
    virtual void ftpPut(FtpPutRequest& request) { ftpPut(request, nullptr, nullptr); }
    virtual void ftpGet(FtpGetRequest& request, ProgressCallback callback, void* context);
    virtual void ftpGet(FtpGetRequest& request) { ftpGet(request, nullptr, nullptr); }

    // Non-zero while open; a new value after every open.
    uint64_t getInternetHandle() const;
    bool isAsynchronous() const { return asynchronous_.load(); }
    void setSlowConnectionDelay(double seconds);
    double slowConnectionDelay() const;
    // A 407 answer asks the credentials prompt, when one is installed.
    void enableProxyAuthDialog(void* parentWindow);
    // "HTTP/major.minor" for every later request of the process; only 1.0
    // and 1.1 can be spoken. False (or RuntimeError 11542) otherwise.
    bool setHttpVersion(int major, int minor, bool noThrow);

    // The credentials prompt for a proxy's 407: true asks to send the request
    // again. The user interface installs one; without it a 407 is returned.
    using ProxyAuthPrompt = bool (*)(void* parentWindow, const HttpRequest& request);
    static void setProxyAuthPrompt(ProxyAuthPrompt prompt);
    static ProxyAuthPrompt getProxyAuthPrompt();

    // The handles, and with them the server connections, kept between
    // requests (for the transfers); close empties it.
    const std::shared_ptr<internal::HandleCache>& handleCache() const { return handles_; }

private:
    mutable CThreadSafetyEx lock_;
    std::atomic<uint64_t> internetHandle_{0};
    std::atomic<bool> asynchronous_{false};
    double slowConnectionDelay_ = 0;
    bool proxyAuthDialogEnabled_ = false;
    void* proxyAuthDialogParent_ = nullptr;
    std::shared_ptr<internal::HandleCache> handles_;
};

namespace internal {

// Sets cancel to false, calls the callback; a cancel throws 11508.
void reportProgress(ProgressCallback callback, const CProgress& progress, const void* request, void* context);
// The same for FTP; a cancel throws 11509 with the title.
void reportNamedProgress(ProgressCallback callback, const CProgress& progress, const void* request, void* context,
                         const std::string& title);

}  // namespace internal

}  // namespace net
