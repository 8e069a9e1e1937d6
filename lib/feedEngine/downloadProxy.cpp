/*
 * Serves remote images to the program's own pages by number: addRequest puts a URL into a bounded
 * table and returns its number, and handleRequest looks that number up, downloads the URL and
 * passes the body on. One lock guards the table, its limit and the bound address, and is not held
 * during a download. configureDownloadProxy sets the switches and the refused ports, starts the
 * server and then installs the registrar that feeds addRequest. At shutdown the registrar is
 * removed before the server stops.
 */
#include "feedEngine/downloadProxy.h"

#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "misc/runtimeError.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"
#include "xlog/hexDump.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>

namespace feedEngine {

namespace {

// One switch for the whole process; atomic because requests read it while the configuration may be
// setting it.
std::atomic<bool> refererEnabled{true};

// The request number at the start of the path: one leading "/" removed,
// white space skipped, the digits read, anything after them ignored. False
// without digits; a number past 32 bits saturates (no such request exists).
bool parseRequestNumber(const std::string& uri, uint64_t& number) {
    // "/42.png" gives 42 and "/ 7" gives 7, while "/" and "//7" give false, as just one slash is
    // removed.
    size_t at = uri.empty() || uri[0] != '/' ? 0 : 1;
    while (at < uri.size() && std::isspace(static_cast<unsigned char>(uri[at]))) ++at;
    if (at >= uri.size() || !std::isdigit(static_cast<unsigned char>(uri[at]))) return false;
    number = 0;
    // Clamping at 2^40 after each digit keeps the next multiplication by ten within 64 bits, and
    // 2^40 cannot equal any 32-bit number in the table.
    for (; at < uri.size() && std::isdigit(static_cast<unsigned char>(uri[at])); ++at)
        number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(uri[at] - '0'), uint64_t(1) << 40);
    return true;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string headerValue(const net::HttpHeaderMap& headers, const std::string& name) {
    // Goes through the headers one by one because the name has to match in any case. A missing
    // header reads as empty, the same as one without a value.
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name)) return value;
    return std::string();
}

// A content type the response head can carry as it is.
bool isPlainHeaderText(const std::string& text) {
    // Control characters fail the test, line breaks among them, which would otherwise begin a new
    // header line. Bytes from 0x80 up fail whether char is signed or not.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

DownloadProxy::DownloadProxy() {
    // The server writes the body's length into an int.
    net::ResourceFetcher::Limits limits = fetcher_.limits();
    // Lowers the fetcher's cap where it is higher and leaves a smaller one alone; the cast to int
    // in handleRequest depends on this.
    limits.maxBodySize = std::min<uint64_t>(limits.maxBodySize, INT_MAX);
    fetcher_.setLimits(limits);
    // The addresses come from feeds and pages: none of them may make us
    // call another server of this computer. Images of a channel that is
    // itself here are not sent through the proxy (routeImagesThroughProxy).
    fetcher_.setThisComputerRefused(true);
}

DownloadProxy::~DownloadProxy() { net::HttpServer::stop(); }

DownloadProxy& DownloadProxy::instance() {
    static DownloadProxy proxy;
    return proxy;
}

void DownloadProxy::start(int32_t maxRequestTableSize, int32_t numThreads) {
    {
        CThreadSafetyExLock guard(&lock_);
        // Zero or a negative size becomes 1, so that addRequest's trimming cannot remove the entry
        // it has just added.
        maxTableSize_ = maxRequestTableSize > 0 ? static_cast<size_t>(maxRequestTableSize) : 1;
    }
    // The listener's time-outs: a client that stalls frees its thread soon.
    setTimeouts(LocalPortListener::kRequestTimeoutMs, LocalPortListener::kKeepAliveTimeoutMs);
    // Port 0 lets the system pick a free port, which is why the bound address is read back
    // afterwards.
    net::HttpServer::start({"127.0.0.1:0"}, numThreads);
    std::vector<std::string> bound;
    getListeningPorts(bound);
    const std::string base = bound.empty() ? std::string() : bound.front();
    const size_t colon = base.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(base.c_str() + colon + 1);
    {
        CThreadSafetyExLock guard(&lock_);
        // After a restart on another port the old one is no longer the proxy's, so it is taken off
        // the refused list before the new one is added.
        if (ownPort_ && ownPort_ != port) fetcher_.removeRefusedLocalPort(ownPort_);
        baseAddress_ = base;
        ownPort_ = port;
    }
    if (port) fetcher_.addRefusedLocalPort(port);
    XLOG(downloadProxyGroup) << "Started download proxy: " << base << std::endl;
    templateProcessor::setGlobalParameter(tools::TextVal("http://" + base, tools::textValText), "PROXY-BASE-URL");
}

void DownloadProxy::stop() { net::HttpServer::stop(); }

std::string DownloadProxy::baseAddress() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return baseAddress_;
}

bool DownloadProxy::isOwnHost(const net::HttpHeaderMap& headers) const {
    std::string base;
    int port = 0;
    {
        // Both values are copied under one lock, so that address and port belong to the same
        // start.
        CThreadSafetyExSharedLock guard(&lock_);
        base = baseAddress_;
        port = ownPort_;
    }
    const std::string host = headerValue(headers, "Host");
    // The port is tested first: before the first start the base address is empty, and a request
    // without a Host header would otherwise match it.
    return port > 0 && (equalsNoCase(host, base) || equalsNoCase(host, "127.0.0.1:" + std::to_string(port)) ||
                        equalsNoCase(host, "localhost:" + std::to_string(port)));
}

void DownloadProxy::setRefererEnabled(bool enabled) { refererEnabled = enabled; }
bool DownloadProxy::isRefererEnabled() { return refererEnabled.load(); }

uint32_t DownloadProxy::addRequest(const std::string& url) {
    CThreadSafetyExLock guard(&lock_);
    // Numbering begins at 1 and goes on across restarts, so a page made before a restart does not
    // get another page's image under a reused number.
    const uint32_t number = ++lastNumber_;
    // The oldest entry makes room: with a limit of 500, the 501st request drops number 1, and a
    // page still asking for that gets "not found".
    table_.push_back(Entry{number, net::Url(url)});
    while (table_.size() > maxTableSize_) table_.pop_front();
    XLOG(downloadProxyGroup) << "Added download proxy request: " << number << " => <" << net::urlTextForLog(url)
                             << "> (#=" << table_.size() << ")" << std::endl;
    return number;
}

bool DownloadProxy::handleRequest(mg_connection* connection, const std::string&, const std::string& uri,
                                  const std::string& httpVersion, const std::string&, const net::HttpHeaderMap& headers,
                                  const char*, int, const std::string&) {
    MessageGroup& group = downloadProxyGroup;
    XLOG(group) << "Received download proxy request: " << uri << std::endl;
    // As the listener: a page of another site whose name leads here sends
    // that name, and gets nothing.
    if (!isOwnHost(headers)) {
        XLOG(group) << "- ERROR: Refused host: " << headerValue(headers, "Host") << std::endl;
        sendResponse(connection, headers, httpVersion, 403, "Forbidden", net::HttpHeaderMap(), nullptr, 0);
        return true;
    }
    uint64_t number = 0;
    if (!parseRequestNumber(uri, number)) {
        sendBadRequest(connection, headers, httpVersion);
        return true;
    }
    net::Url url;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        const auto entry =
            std::find_if(table_.begin(), table_.end(), [&](const Entry& e) { return e.number == number; });
        if (entry == table_.end()) {
            XLOG(group) << "- ERROR: Can't find request: " << number << std::endl;
            sendNotFound(connection, headers, httpVersion);
            return true;
        }
        // Copied out so that the lock ends with this block; a slow download would otherwise hold
        // up addRequest, which needs the lock exclusively.
        url = entry->url;
    }
    const std::string& text = url.toString();
    XLOG(group) << "- Downloading URL: <" << net::urlTextForLog(text) << ">" << std::endl;

    net::FetchedResource resource;
    try {
        std::string referer;
        int32_t scheme = 0, port = 0;
        std::string host;
        // The referer is the root of the image's own server, built from scheme, host and port with
        // an empty path. If the URL does not split into these parts, the referer stays empty.
        if (refererEnabled.load() && net::crackUrl(text, &scheme, &host, &port, nullptr)) {
            referer = net::Url::fromComponents(scheme, host, port, "", "").toString();
            XLOG(group) << "- Setting referer: " << referer << std::endl;
        }
        resource = fetcher_.fetch(text, referer);
        // Any status but 200 counts as a failure, even 204 or 206. It is thrown inside the try
        // block so that it is logged like a failed connection.
        if (resource.statusCode != 200)
            throw RuntimeError(std::to_string(resource.statusCode) + ": " + resource.statusText);
    } catch (const std::exception& e) {
        XLOG(group) << "- Download failed: " << e.what() << std::endl;
        // No part of a response has been sent at this point, so the caller still has the whole
        // answer to give.
        throw;
    }
    XLOG(group) << "- Downloaded OK: #bytes = " << resource.body.size() << std::endl;
    // Asked before the statement is opened, so that no dump of the body is formed while the group
    // is off.
    if (downloadProxyResponsesGroup.enabled()) {
        xlog::Statement statement(&downloadProxyResponsesGroup, __FILE__, __LINE__);
        xlog::hexDump(statement.stream(), resource.body.data(), resource.body.size(), "  ");
    }
    net::HttpHeaderMap responseHeaders;
    responseHeaders["Content-Length"] = std::to_string(resource.body.size());
    // The image's own type, so the page shows what it asked for; nosniff so
    // that a browser never runs a body whose type says it is none of its
    // scripts or pages.
    if (isPlainHeaderText(resource.contentType)) responseHeaders["Content-Type"] = resource.contentType;
    responseHeaders["X-Content-Type-Options"] = "nosniff";
    sendResponse(connection, headers, httpVersion, 200, "OK", responseHeaders, resource.body.data(),
                 static_cast<int>(resource.body.size()));
    return true;
}

void configureDownloadProxy(FeedEngine& engine) {
    DownloadProxy& proxy = DownloadProxy::instance();
    // A running server is stopped first, because start() binds a new port and replaces the base
    // address.
    if (proxy.isRunning()) proxy.stop();
    DownloadProxy::setRefererEnabled(!engine.debugBool("DisableDownloadProxyRefererSpoofing", false));
    // A setting of 0 becomes 1 thread and 100 becomes 32.
    const int32_t threads = std::clamp(engine.debugInt("DownloadProxyThreads", DownloadProxy::kDefaultThreads),
                                       int32_t(1), DownloadProxy::kMaxThreads);
    const int32_t maxTable =
        engine.debugInt("MaxDownloadProxyRequestTableSize", DownloadProxy::kDefaultMaxRequestTableSize);
    // Entered before the proxy starts, so that no request is served while the listener's port is
    // still missing from the list. A port of 0 or less adds nothing.
    if (const int32_t port = LocalPortListener::getActualPort(); port > 0) proxy.fetcher().addRefusedLocalPort(port);
    proxy.start(maxTable, threads);
    // Item pages of the local HTTP interface fetch their remote images
    // through the proxy from now on.
    internal::setImageUrlRegistrar(
        [](const std::string& url) -> int64_t { return DownloadProxy::instance().addRequest(url); });
}

void stopDownloadProxyAtShutdown(FeedEngine& engine) {
    if (!engine.debugBool("StopDownloadProxyAtShutdown", false)) return;
    XLOG_ALWAYS() << "Stopping the download proxy." << std::endl;
    // Removed before the server stops, so that new pages are not given numbers on a proxy that no
    // longer answers.
    internal::setImageUrlRegistrar({});
    DownloadProxy::instance().stop();
}

}  // namespace feedEngine
