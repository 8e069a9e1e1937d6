#include "feedEngine/localPortListener.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/scriptEnvironment.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/registries.h"
#include "misc/stringHelpers.h"
#include "shared/basicOptions.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

namespace feedEngine {

namespace {

// How long an answer is made after which its thread's freed memory is
// handed back: a channel's page over thousands of items takes longer, the
// API's small calls a fraction of a millisecond, and the walk of the free
// lists about a millisecond.
constexpr std::chrono::milliseconds kTrimAfter{20};

std::atomic<int32_t> actualPort{-1};
std::atomic<int32_t> faviconIconId{-1};
std::mutex serializeMutex;
std::mutex apiHandlerMutex;
ApiRequestHandler apiHandler;
// Whether a handler is set: a request looks here first, so that the
// program's own calls (no handler set) do not all queue on one lock.
std::atomic<bool> apiHandlerSet{false};

using internal::equalsNoCase;
using internal::startsWithNoCase;

// The value of the first header of the name in any case, where the map
// holds it; the empty text when there is none. Every request asks for
// three, and each look-up made the name's text and copied the value.
const std::string& headerValue(const net::HttpHeaderMap& headers, std::string_view name) {
    static const std::string none;
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name)) return value;
    return none;
}

ListenerResponse bytesResponse(const std::string& contentType, const std::vector<uint8_t>& bytes) {
    ListenerResponse response;
    response.body.assign(bytes.begin(), bytes.end());
    response.headers["Content-Length"] = std::to_string(bytes.size());
    if (!contentType.empty()) response.headers["Content-Type"] = contentType;
    return response;
}

// Every answer of the API says what it is, in which character set, that
// it is not to be kept, and, for pages, that they run no script of another
// origin and pass no address (with its token) on in a Referer.
void putApiHeaders(net::HttpHeaderMap& headers, const std::string& contentType) {
    headers.reserve(6);
    headers["Cache-Control"] = "no-store";
    headers["X-Content-Type-Options"] = "nosniff";
    if (contentType.empty()) return;
    const bool textual = startsWithNoCase(contentType, "text/") || startsWithNoCase(contentType, "application/json") ||
                         startsWithNoCase(contentType, "application/xml") ||
                         startsWithNoCase(contentType, "application/javascript") ||
                         contentType.find("+xml") != std::string::npos;
    // Put together in the header's own text, which the map may have kept
    // room in, rather than in a new one.
    std::string& type = headers["Content-Type"];
    type.assign(contentType);
    if (textual && contentType.find("charset") == std::string::npos) type += "; charset=utf-8";
    if (contentType.find("html") != std::string::npos) {
        headers["Content-Security-Policy"] = "script-src 'self'; object-src 'none'; base-uri 'self'";
        headers["Referrer-Policy"] = "no-referrer";
    }
}

// The same in their prepared form, as the thread last made them for a
// content type (two of them: a client may ask for two formats in turn):
// an answer names them, where it would look up, place and check each.
std::shared_ptr<const net::PreparedHeaders> preparedApiHeaders(const std::string& contentType) {
    struct Kept {
        std::string contentType;
        std::shared_ptr<const net::PreparedHeaders> headers;
    };
    thread_local Kept kept[2];
    thread_local std::size_t next = 0;
    for (const Kept& k : kept)
        if (k.headers && k.contentType == contentType) return k.headers;
    Kept& k = kept[next];
    next = (next + 1) % 2;
    k.headers.reset();
    k.contentType = contentType;
    net::HttpHeaderMap headers;
    putApiHeaders(headers, contentType);
    k.headers = std::make_shared<const net::PreparedHeaders>(headers);
    return k.headers;
}

}  // namespace

bool LocalPortListenerHttpServer::handleRequest(mg_connection* connection, const std::string& method,
                                                const std::string& uri, const std::string& httpVersion,
                                                const std::string& queryString, const net::HttpHeaderMap& headers,
                                                const char* body, int bodyLength, const std::string&) {
    const auto start = std::chrono::steady_clock::now();
    const std::string bodyText = body && bodyLength > 0 ? std::string(body, static_cast<size_t>(bodyLength - 1)) : std::string();
    ListenerResponse response = listener_->processRequest(method, uri, queryString, headers, bodyText);
    const bool madeLong = std::chrono::steady_clock::now() - start >= kTrimAfter;
    // The answer is whole: this thread holds nothing of the archive any
    // more. Parked, its archive objects and connections serve the next
    // request on whichever of the server's threads takes it, so that the
    // server keeps as many open as it ran requests at once, instead of one
    // set for each of its threads, each opened on that thread's first
    // request (a channel window's page call, now and then). After a long
    // answer they give back the pages it read first: a channel window's
    // 10,000 items touch every page of the archive, and each parked object
    // that ever served one kept the whole file resident through its memory
    // map (three of them, 65 MB over five rounds of a channel of 10,000
    // items) and its cache full.
    internal::parkThreadDatabases(madeLong);
    if (response.preparedHeaders)
        sendResponse(connection, headers, httpVersion, response.status, response.reason, *response.preparedHeaders,
                     response.body.data(), static_cast<int>(response.body.size()));
    else
        sendResponse(connection, headers, httpVersion, response.status, response.reason, response.headers,
                     response.body.data(), static_cast<int>(response.body.size()));
    // The answer's room serves the thread's next one, instead of a text
    // allocated and freed for each.
    internal::keepAnswerText(response.body);
    if (madeLong) {
        // Each of the server's threads allocates from a malloc arena of its
        // own, and a page over many items (a channel window's 10,000) leaves
        // its thread's arena with megabytes freed but kept below what the
        // thread still holds: a page's worth for each of the 32 threads that
        // ever answered one, a channel window's open after another. Handed
        // back here, they cost a small part of what the page itself cost.
        std::string().swap(response.body);
        ::malloc_trim(0);
    }
    return true;
}

LocalPortListener& LocalPortListener::instance() {
    static LocalPortListener listener;
    return listener;
}

LocalPortListener::LocalPortListener() = default;

LocalPortListener::~LocalPortListener() {
    if (server_) server_->stop();
}

std::string LocalPortListener::errorPage(const std::string& message) {
    return "<html><head><title>Rivno API error</title></head><body>Rivno API error:<pre style='margin-left:2em'>" +
           tools::escapeHtml(message) + "\n</pre></body></html>";
}

ListenerResponse LocalPortListener::processRequest(const std::string& method, const std::string& path,
                                                   const std::string& query, const net::HttpHeaderMap& headers,
                                                   const std::string& body) {
    // The request handler and its calls are safe on many threads at once;
    // the one-at-a-time lock stays for those who ask for it.
    std::unique_lock<std::mutex> serial(serializeMutex, std::defer_lock);
    if (FeedEngine::instance().apiRequestSettings().serializeRequests) serial.lock();
    const auto inUse = FeedEngine::instance().enterRequest();
    try {
        return handleRequest(method, path, query, headers, body, headerValue(headers, "Host"));
    } catch (const std::exception& e) {
        ListenerResponse response;
        response.status = 500;
        response.reason = "Rivno API error";
        putApiHeaders(response.headers, "text/html");
        response.body = errorPage(e.what());
        return response;
    }
}

bool LocalPortListener::isOwnHost(const net::HttpHeaderMap& headers) const {
    // A page of another site that resolves its own name to 127.0.0.1 sends
    // its own name here: only the listener's own addresses are served.
    return isOwnAddress(headerValue(headers, "Host"));
}

bool LocalPortListener::isOwnOrigin(const net::HttpHeaderMap& headers) const {
    // A browser names the page that makes a request in "Origin" (scripts'
    // requests, form posts): only the listener's own pages may call it, so
    // that a web page cannot post to the interface or read its answers.
    for (const auto& [key, value] : headers) {
        if (!equalsNoCase(key, "Origin")) continue;
        const std::string_view origin = value;
        return startsWithNoCase(origin, "http://") && isOwnAddress(origin.substr(7));
    }
    return true;
}

bool LocalPortListener::isOwnAddress(std::string_view host) const {
    // Every request asks: the two loopback names are compared in place,
    // without making their texts with the port.
    char digits[16];
    const auto number = std::to_chars(digits, digits + sizeof digits, getActualPort());
    const std::string_view port(digits, static_cast<size_t>(number.ptr - digits));
    for (const std::string_view own : {std::string_view("127.0.0.1:"), std::string_view("localhost:")}) {
        if (host.size() == own.size() + port.size() && startsWithNoCase(host, own) &&
            host.substr(own.size()) == port)
            return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& address : listeningAddresses_)
        if (equalsNoCase(host, address)) return true;
    return false;
}

ListenerResponse LocalPortListener::handleRequest(const std::string& method, const std::string& path,
                                                  const std::string& query, const net::HttpHeaderMap& headers,
                                                  const std::string& body, const std::string& clientAddress) {
    using internal::maskApiTokens;
    XLOG(localPortListenerGroup) << "Received request: " << maskApiTokens(path) << " " << maskApiTokens(query)
                                 << std::endl;
    if (localPortListenerPostDataGroup.enabled() && !body.empty()) {
        const std::string shown = maskApiTokens(body);
        xlog::logHexDump(logStreamNoSource(), shown.data(), shown.size(), "  ");
    }
    if (!isOwnHost(headers)) throw Exception(internal::istring(12809));
    // Every route reads; the calls that change things take GET or POST as
    // their clients send them. Other methods (DELETE, PUT, ...) are not
    // ours to guess at.
    // Compared as views: the length first, where a text against a literal
    // measured the literal and compared the bytes, on every request.
    const std::string_view verb = method;
    if (verb != std::string_view("GET") && verb != std::string_view("POST") && verb != std::string_view("HEAD")) {
        ListenerResponse response;
        response.status = 405;
        response.reason = "Method Not Allowed";
        putApiHeaders(response.headers, "text/html");
        response.headers["Allow"] = "GET, POST, HEAD";
        response.body = errorPage(internal::istring(12809));
        return response;
    }
    if (!isOwnOrigin(headers)) {
        ListenerResponse response;
        response.status = 403;
        response.reason = "Forbidden";
        putApiHeaders(response.headers, "text/html");
        response.body = errorPage(internal::istring(12809));
        return response;
    }

    if (startsWithNoCase(path, "/offline/item/")) {
        std::string key = path.substr(14);
        for (const char* scheme : {"http:", "https:"}) {
            const size_t n = std::char_traits<char>::length(scheme);
            if (startsWithNoCase(key, scheme) && key.size() > n + 1 && (key[n] == '/' || key[n] == '\\') &&
                key[n + 1] != '/' && key[n + 1] != '\\') {
                key.replace(n, 1, "//");
                break;
            }
        }
        XLOG(localPortListenerGroup) << "Opening offline item: " << maskApiTokens(key) << std::endl;
        return serveOfflineItem(key);
    }
    if (startsWithNoCase(path, "/offline/image/")) {
        const std::string key = path.substr(15);
        XLOG(localPortListenerGroup) << "Opening offline feed item image: " << maskApiTokens(key) << std::endl;
        return serveOfflineImage(key);
    }
    if (startsWithNoCase(path, "/plugins/")) {
        const std::string key = path.substr(9);
        XLOG(localPortListenerGroup) << "Processing plugin request: " << maskApiTokens(key) << std::endl;
        return servePluginRequest(key, query);
    }
    if (startsWithNoCase(path, "/resources/")) {
        const std::string key = path.substr(11);
        XLOG(localPortListenerGroup) << "Processing resource request: " << maskApiTokens(key) << std::endl;
        return serveResource(key);
    }
    if (std::string_view(path) == std::string_view("/favicon.ico")) {
        ListenerResponse response;
        response.headers["Content-Type"] = "image/x-icon";
        std::string folder;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            folder = resourcesFolder_;
        }
        const tools::FilePath icon(folder + "/favicon.ico");
        if (!folder.empty() && tools::fileExists(icon)) tools::readFile(response.body, icon, "favicon");
        return response;
    }
    return handleApiRequest(path, query, headers, body, clientAddress);
}

ListenerResponse LocalPortListener::handleApiRequest(const std::string& path, const std::string& query,
                                                     const net::HttpHeaderMap& headers, const std::string& body,
                                                     const std::string& clientAddress) {
    if (query.size() > kMaxApiRequestBytes || body.size() > kMaxApiRequestBytes) {
        ListenerResponse response;
        response.status = 413;
        response.reason = "Payload Too Large";
        putApiHeaders(response.headers, "text/html");
        response.body = errorPage(internal::istring(12783));
        return response;
    }
    ApiRequestHandler handler;
    if (apiHandlerSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(apiHandlerMutex);
        handler = apiHandler;
    }
    const std::string apiPath = path.empty() || path[0] != '/' ? path : path.substr(1);
    ApiResult result;
    if (handler) {
        result = handler(apiPath, query, body);
    } else {
        // The token is checked by the request handler, which answers a
        // missing or wrong one without running the call.
        LaunchRequestHandler::instance().processRequest(apiPath, query, body.empty() ? nullptr : body.data(),
                                                        body.size(), result.body, result.contentType, result.silent,
                                                        headerValue(headers, "X-Rivno-Token"));
    }
    const FeedEngine::ApiRequestSettings& settings = FeedEngine::instance().apiRequestSettings();
    if (settings.fixupHtml && (result.contentType.empty() || result.contentType.find("html") != std::string::npos))
        result.body = fixupHtmlForRemoteClient(result.body, clientAddress);
    if (settings.jsonAsPlainText && std::string_view(result.contentType) == std::string_view("application/json"))
        result.contentType = "text/plain";
    ListenerResponse response;
    // No "Access-Control-Allow-Origin: *": any web page could otherwise read
    // the answers of the user's own interface.
    // The script check's page is one fixed inline script, which the page
    // policy would block: the policy lets exactly that script run, named by
    // its hash, so that the check tells whether the browser runs scripts.
    if (std::string_view(apiPath) == std::string_view("_detectJs") &&
        std::string_view(result.contentType) == std::string_view("text/html")) {
        putApiHeaders(response.headers, result.contentType);
        response.headers["Content-Security-Policy"] =
            "script-src 'self' '" + std::string(internal::kDetectJsScriptHash) + "'; object-src 'none'; base-uri 'self'";
    } else {
        response.preparedHeaders = preparedApiHeaders(result.contentType);
    }
    response.status = result.silent ? 204 : 200;
    if (!result.silent) response.body = std::move(result.body);
    return response;
}

ListenerResponse LocalPortListener::serveOfflineItem(const std::string& key) {
    std::string archivePath;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        archivePath = archivePath_;
    }
    archive2::ArchiveDb* archive = archive2::getArchiveDb(tools::FilePath(archivePath));
    std::string contentType;
    std::vector<uint8_t> bytes;
    if (!key.empty() && key[0] == '*') {
        const uint32_t itemId = static_cast<uint32_t>(std::strtoul(key.c_str() + 1, nullptr, 10));
        uint32_t parentId = 0;
        std::string url;
        archive->getOfflineFeedItem(itemId, contentType, bytes, parentId, url);
        if (channels::ChannelManager* manager = FeedEngine::instance().getChannelManager()) {
            if (channels::Channel* channel = manager->findChannelByLocalChannelId(parentId))
                ArchiveDbWorkerThread::instance().queueRequest(
                    std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(channel, itemId, true, false));
        }
        return bytesResponse(contentType, bytes);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string base = key.substr(0, key.find('?'));
        if (!lastOfflineItemUrl_.empty() && (equalsNoCase(key, lastOfflineItemUrl_) || equalsNoCase(base, lastOfflineItemUrl_)))
            return bytesResponse(lastOfflineItemContentType_, lastOfflineItemData_);
    }
    uint32_t parentId = 0;
    std::string finalUrl;
    archive->getOfflineFeedItem(tools::urlDecode(key), contentType, bytes, parentId, finalUrl);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lastOfflineItemUrl_ = finalUrl.empty() ? tools::urlDecode(key) : finalUrl;
        lastOfflineItemData_ = bytes;
        lastOfflineItemContentType_ = contentType;
    }
    return bytesResponse(contentType, bytes);
}

ListenerResponse LocalPortListener::serveOfflineImage(const std::string& key) {
    std::string archivePath;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        archivePath = archivePath_;
    }
    const bool channelImage = !key.empty() && key[0] == '!';
    const uint32_t id = static_cast<uint32_t>(std::strtoul(key.c_str() + (channelImage ? 1 : 0), nullptr, 10));
    if (id == 0) throw Exception(internal::istring(12728).format(key));
    archive2::ArchiveDb* archive = archive2::getArchiveDb(tools::FilePath(archivePath));
    std::string contentType;
    std::vector<uint8_t> bytes;
    if (channelImage)
        archive->getOfflineChannelImage(id, contentType, bytes);
    else
        archive->getOfflineFeedItemImage(id, contentType, bytes);
    return bytesResponse(contentType, bytes);
}

ListenerResponse LocalPortListener::servePluginRequest(const std::string& key, const std::string&) {
    std::string rest = key;
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    const size_t slash = rest.find('/');
    const std::string id = slash == std::string::npos ? rest : rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (id.empty() || path.empty()) throw Exception(internal::istring(12729).format(key));
    // No application plug-in is loaded in this build.
    const std::string message = internal::istring(12730).format(id);
    XLOG(localPortListenerGroup) << "Can't process the plugin request: " << internal::maskApiTokens(message)
                                 << std::endl;
    throw Exception(message);
}

ListenerResponse LocalPortListener::serveResource(const std::string& key) {
    std::string name = tools::urlDecode(key);
    name = name.substr(0, name.find_first_of("?#"));
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        folder = resourcesFolder_;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(folder), ec);
    bool inside = !folder.empty() && !ec && name.find("..") == std::string::npos && name.find('\\') == std::string::npos;
    fs::path file;
    if (inside) {
        file = fs::weakly_canonical(root / fs::path(name).relative_path(), ec);
        const std::string rootText = root.string() + "/";
        inside = !ec && file.string().compare(0, rootText.size(), rootText) == 0 && fs::is_regular_file(file, ec);
    }
    if (!inside) throw Exception(internal::istring(12731));
    ListenerResponse response;
    tools::readFile(response.body, tools::FilePath(file.string()), "resource");
    if (name.size() >= 4 && equalsNoCase(name.substr(name.size() - 4), ".css"))
        response.headers["Content-Type"] = "text/css";
    return response;
}

void LocalPortListener::start(const std::vector<std::string>& listeningAddresses, int threads) {
    std::unique_ptr<LocalPortListenerHttpServer> server = std::make_unique<LocalPortListenerHttpServer>(this);
    server->setKeepAlive(true);
    server->setTimeouts(kRequestTimeoutMs, kKeepAliveTimeoutMs);
    server->start(listeningAddresses, threads > 0 ? threads : kDefaultThreads);
    const std::string host = "127.0.0.1:" + std::to_string(getPortNo());
    {
        std::lock_guard<std::mutex> guard(mutex_);
        server_ = std::move(server);
        listeningAddresses_ = listeningAddresses;
        baseUrl_ = net::Url("http://" + host + "/");
        pluginBaseUrl_ = net::Url("http://" + host + "/plugins/");
    }
    channels::setAppServerUrls("http://" + host + "/", "http://" + host + "/plugins/");
    templateProcessor::setGlobalParameter(tools::TextVal("http://" + host + "/", tools::textValText), "API-BASE-URL");
    std::string token;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        token = apiToken_;
    }
    templateProcessor::setLocalApiAddress(host, token);
}

void LocalPortListener::stop() {
    std::unique_ptr<LocalPortListenerHttpServer> server;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!server_ || !server_->isRunning()) {
            server_.reset();
            return;
        }
        server = std::move(server_);
        baseUrl_ = net::Url();
        pluginBaseUrl_ = net::Url();
    }
    channels::setAppServerUrls(std::string(), std::string());
    server->stop();
    setActualPort(-1);
    // The server's threads have ended: what they opened of the archive is
    // closed now rather than at some later thread's first request, which may
    // never come at shut-down.
    internal::closeIdleDatabases(false, false);
}

int32_t LocalPortListener::getPortNo() {
    const shared::BasicOptions* options = FeedEngine::instance().getGeneralOptions();
    const int32_t configured = options ? options->getAppServerPortNo() : -1;
    if (configured >= 1 && configured != 2604) return configured;
    const int32_t port = actualPort.load();
    return port > 0 ? port : 2604;
}

void LocalPortListener::setActualPort(int32_t port) {
    actualPort.store(port);
    channels::setLocalPortListenerPort(port);
}

int32_t LocalPortListener::getActualPort() { return actualPort.load(); }

bool LocalPortListener::isRunning() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return server_ && server_->isRunning();
}

void LocalPortListener::setFaviconIconId(int32_t id) { faviconIconId.store(id); }

bool LocalPortListener::isListeningOn(const std::vector<std::string>& addresses) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> a = listeningAddresses_, b = addresses;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

std::vector<std::string> LocalPortListener::getListeningAddresses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return listeningAddresses_;
}

net::Url LocalPortListener::getBaseUrl() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return baseUrl_;
}

net::Url LocalPortListener::getPluginBaseUrl() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pluginBaseUrl_;
}

net::Url LocalPortListener::makeOfflineItemUrl(const std::string& itemUrl) {
    return net::Url("http://127.0.0.1:" + std::to_string(getPortNo()) + "/offline/item/" +
                    tools::urlEncode(itemUrl, "\"'<>%", true));
}

net::Url LocalPortListener::makeOfflineItemIdUrl(uint32_t itemId) {
    return net::Url("http://127.0.0.1:" + std::to_string(getPortNo()) + "/offline/item/*" + std::to_string(itemId));
}

net::Url LocalPortListener::makeOfflineImageIdUrl(uint32_t imageId) {
    return net::Url("http://127.0.0.1:" + std::to_string(getPortNo()) + "/offline/image/" + std::to_string(imageId));
}

net::Url LocalPortListener::makeOfflineImageUrl(const channels::Channel& channel) {
    return net::Url("http://127.0.0.1:" + std::to_string(getPortNo()) + "/offline/image/!" +
                    std::to_string(channel.getLocalChannelId()));
}

std::string LocalPortListener::fixupHtmlForRemoteClient(const std::string& html,
                                                        const std::string& clientAddress) const {
    std::string base = clientAddress;
    const std::string& configured = FeedEngine::instance().apiRequestSettings().fixupBaseUrl;
    if (!configured.empty()) {
        base = configured;
        if (startsWithNoCase(base, "http://"))
            base.erase(0, 7);
        else if (startsWithNoCase(base, "https://"))
            base.erase(0, 8);
    }
    XLOG(localPortListenerHtmlFixupGroup) << "Fixing up HTML response: baseUrl=" << base << std::endl;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        folder = resourcesFolder_;
    }
    std::string text = html;
    // std::regex over a whole page costs more than making the page, and
    // most pages hold neither address: a plain search for a piece every
    // match must contain decides whether the expression runs at all.
    const auto mayHold = [&text](const std::string& piece) {
        return piece.empty() ||
               misc::findNoCase(text.data(), static_cast<std::ptrdiff_t>(text.size()), piece.c_str()) != nullptr;
    };
    std::string longestName;
    if (!folder.empty()) {
        std::string name;
        for (char c : tools::urlEncode(folder, "\"'#", false) + "/") {
            if (c != '/' && c != '\\') {
                name += c;
                continue;
            }
            if (name.size() > longestName.size()) longestName = name;
            name.clear();
        }
    }
    if (!folder.empty() && mayHold(longestName)) {
        const std::string encoded = tools::urlEncode(folder, "\"'#", false);
        std::string pattern = "(file://+)?";
        for (char c : encoded) {
            if (c == '/' || c == '\\') {
                if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "[/\\\\]+") != 0) pattern += "[/\\\\]+";
                continue;
            }
            if (std::string("()[]{}.^$*+?\\|").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
        // The folder's own separator goes with it, so "/resources/" is
        // followed by the name and not by a second slash.
        if (pattern.compare(pattern.size() - 6, 6, "[/\\\\]+") != 0) pattern += "[/\\\\]+";
        XLOG(localPortListenerHtmlFixupGroup) << "- Searching for RE: " << pattern << std::endl;
        const std::regex re(pattern, std::regex::icase);
        std::string out;
        size_t last = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
            const size_t at = static_cast<size_t>(it->position());
            const bool quoted = at == 0 || text[at - 1] == '"' || text[at - 1] == '\'';
            out.append(text, last, at - last);
            out += quoted ? "http://" + base + "/resources/" : it->str();
            last = at + static_cast<size_t>(it->length());
        }
        out.append(text, last, std::string::npos);
        text = std::move(out);
    }
    const std::string port = std::to_string(getPortNo());
    if (!mayHold("localhost:" + port) && !mayHold("127.0.0.1:" + port)) return text;
    const std::regex local("http://+(localhost|127\\.0\\.0\\.1):" + port + "[/\\\\]+", std::regex::icase);
    return std::regex_replace(text, local, "http://" + base + "/");
}

void LocalPortListener::setApiToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(mutex_);
    apiToken_ = token;
}

void LocalPortListener::setApiRequestHandler(ApiRequestHandler handler) {
    std::lock_guard<std::mutex> guard(apiHandlerMutex);
    apiHandler = std::move(handler);
    apiHandlerSet.store(static_cast<bool>(apiHandler), std::memory_order_release);
}

void LocalPortListener::setResourcesFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    resourcesFolder_ = folder;
    while (resourcesFolder_.size() > 1 && resourcesFolder_.back() == '/') resourcesFolder_.pop_back();
}

void LocalPortListener::setArchivePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    archivePath_ = path;
}

}  // namespace feedEngine
