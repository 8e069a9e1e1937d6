/*
 * Fetches one http or https document into memory through libcurl, within limits on size, redirects
 * and time, and refuses chosen targets on this computer. Each fetch copies the limits and refusals
 * under the mutex, so a setter affects only fetches that start later. The libcurl callbacks fill
 * the result through a FetchState and note there why they stopped a transfer; fetch then turns
 * that note into an exception. DNS results, connections and TLS sessions are shared between
 * fetches through Share.
 */
#include "net/resourceFetcher.h"

#include "net/asyncHttp.h"
#include "net/curlEasy.h"
#include "net/httpAuth.h"
#include "net/internetConn.h"
#include "net/istring.h"
#include "net/url.h"

#include "misc/runtimeError.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

namespace net {

using internal::istring;

namespace {

// The casts to unsigned char are needed because tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The result is a view into the caller's text, so it must be copied before that buffer goes away.
// It also removes the line end of a header.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A name or address of this machine that our own servers could be reached
// on: the client's loopback rule, and any name that begins with
// "localhost" ("localhost.localdomain" leads here on many systems).
bool isLocalAddress(std::string_view host) {
    if (internal::checkLoopback(host)) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return startsWithNoCase(host, "localhost");
}

// One record per fetch, living on its stack and handed to the callbacks as their user pointer; out
// and handle are borrowed. The two flags and refusedAddress hold the reason for a stop, since
// libcurl itself reports only a general write or callback error.
struct FetchState {
    FetchedResource* out = nullptr;
    uint64_t maxBody = 0;
    uint64_t maxHeaders = 0;
    // Summed over all answers of a fetch and not reset by a redirect: with a limit of 1000, two
    // answers with 600 header bytes each fail during the second.
    uint64_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
    std::set<int> refusedPorts;
    bool refuseThisComputer = false;
    CURL* handle = nullptr;
    std::string refusedAddress;
};

// The port the request now under way asks for (redirects included), -1
// when it cannot be told.
int currentUrlPort(CURL* handle) {
    char* effective = nullptr;
    if (!handle || curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return -1;
    try {
        const Url url(effective);
        // A port of 0 means the URL names none, so the scheme decides: 443 for https, otherwise
        // 80.
        return url.port() ? url.port() : (url.scheme() == SchemeHttps ? 443 : 80);
    } catch (const std::exception&) {
        // This runs inside a libcurl callback, and an exception must not travel through C code.
        return -1;
    }
}

// libcurl calls this once for each complete header line. Returning anything but the number of
// bytes received makes it abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const size_t n = size * count;
    state->headerBytes += n;
    if (state->headerBytes > state->maxHeaders) {
        state->headersTooLarge = true;
        return 0;
    }
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect or a 100): its headers replace the last one's.
        state->out->contentType.clear();
        state->out->statusText.clear();
        // In "HTTP/1.1 404 Not Found" the blanks at 8 and 12 enclose the code, and the text after
        // the second is kept. An answer without a reason phrase leaves the status text empty.
        const size_t code = line.find(' ');
        if (code != std::string_view::npos) {
            const size_t reason = line.find(' ', code + 1);
            if (reason != std::string_view::npos)
                state->out->statusText = std::string(trimmed(line.substr(reason + 1)));
        }
    } else if (startsWithNoCase(line, "content-type:")) {
        // 13 is the length of "content-type:".
        state->out->contentType = std::string(trimmed(line.substr(13)));
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const size_t n = size * count;
    std::vector<char>& body = state->out->body;
    // Checked before appending, so the body never grows past the limit, while one of exactly
    // maxBody bytes is accepted. The bytes arrive already decompressed, so a small compressed
    // answer that expands too far is stopped here.
    if (body.size() + n > state->maxBody) {
        state->bodyTooLarge = true;
        return 0;
    }
    body.insert(body.end(), data, data + n);
    return n;
}

// Called once the connection of each request (redirects included) is up,
// with the address actually reached, whatever name led there.
int onConnected(void* user, char* primaryIp, char*, int primaryPort, int) {
    auto* state = static_cast<FetchState*>(user);
    if (primaryIp && isLocalAddress(primaryIp) && state->refusedPorts.count(primaryPort)) {
        state->refusedAddress = std::string(primaryIp) + ":" + std::to_string(primaryPort);
        return CURL_PREREQFUNC_ABORT;
    }
    // The server itself is on this computer, not a proxy of its own port.
    if (state->refuseThisComputer && primaryIp && internal::checkLoopback(primaryIp) &&
        primaryPort == currentUrlPort(state->handle)) {
        state->refusedAddress = std::string(primaryIp) + ":" + std::to_string(primaryPort);
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace

// Wraps the libcurl share handle together with the mutexes that let fetches on several threads use
// it. libcurl keeps this object's address as callback data, so it must stay in one place.
struct ResourceFetcher::Share {
    CURLSH* handle = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Share() {
        internal::ensureCurlInit();
        handle = curl_share_init();
        if (!handle) throw std::bad_alloc();
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // libcurl will not free a share that an easy handle still uses, so all fetches must have ended
    // before the fetcher is destroyed.
    ~Share() { curl_share_cleanup(handle); }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // There is one mutex per kind of data, indexed by libcurl's own number. The access mode is
        // ignored, so readers exclude each other too.
        static_cast<Share*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

ResourceFetcher::ResourceFetcher() : share_(std::make_unique<Share>()) {}
// Defined here because unique_ptr needs the complete Share type to delete it.
ResourceFetcher::~ResourceFetcher() = default;

void ResourceFetcher::setLimits(const Limits& limits) {
    std::lock_guard guard(mutex_);
    limits_ = limits;
}

ResourceFetcher::Limits ResourceFetcher::limits() const {
    std::lock_guard guard(mutex_);
    return limits_;
}

// Ports are kept in a set without a count, so a port added twice is gone after one removal.
void ResourceFetcher::addRefusedLocalPort(int port) {
    std::lock_guard guard(mutex_);
    refusedPorts_.insert(port);
}

void ResourceFetcher::removeRefusedLocalPort(int port) {
    std::lock_guard guard(mutex_);
    refusedPorts_.erase(port);
}

void ResourceFetcher::setThisComputerRefused(bool refused) {
    std::lock_guard guard(mutex_);
    thisComputerRefused_ = refused;
}

// An HTTP error status is not an exception: a 404 comes back as a normal result with its body and
// statusCode 404. Exceptions stand for refused targets, exceeded limits and failed transfers.
FetchedResource ResourceFetcher::fetch(const std::string& url, const std::string& referer) const {
    const Url target(url);
    target.checkAllowedDocumentUrl();

    FetchedResource result;
    FetchState state;
    state.out = &result;
    Limits limits;
    {
        // The lock covers only the copying, so a slow transfer does not hold up the setters or
        // other fetches.
        std::lock_guard guard(mutex_);
        limits = limits_;
        state.refusedPorts = refusedPorts_;
        state.refuseThisComputer = thisComputerRefused_;
    }
    // Named outright: refused before any lookup (the connection check below
    // covers every other name and redirects).
    const int32_t port = target.port() ? target.port() : (target.scheme() == SchemeHttps ? 443 : 80);
    if ((isLocalAddress(target.hostName()) && state.refusedPorts.count(port)) ||
        (state.refuseThisComputer && internal::checkLoopback(target.hostName())))
        throw RuntimeError(istring(11581).format(urlTextForLog(url)));
    const NetSettings settings = getNetSettings();
    state.maxBody = limits.maxBodySize;
    state.maxHeaders = settings.maxHeaderSize;

    // Declared after result and state, so the handle is destroyed before the data its callbacks
    // point to.
    internal::CurlEasy easy;
    CURL* h = easy.get();
    state.handle = h;
    curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so an answer cannot lead the fetch to a file or
    // another protocol.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // What the client asks for everywhere (gzip unless set otherwise); the
    // body comes back decoded either way.
    if (!settings.defaultAcceptEncoding.empty())
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, settings.defaultAcceptEncoding.c_str());
    const std::string agent = effectiveUserAgent();
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
    // curl_easy_setopt is variadic and reads these values as long, so the casts must stay.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.transferTimeoutMs));
    // This limit stops a transfer early when the server announces its size; onBody counts the
    // bytes in the other cases.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodySize));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    // Behind an authenticating proxy, as the rest of the client: its
    // credentials go to the proxy only.
    const std::unique_ptr<HttpAuth> proxyAuth = getProxyAuth();
    // Null when there is no proxy login or it is of another kind. Name and password then both come
    // from the settings, so the two sources are not mixed.
    const auto* basic = dynamic_cast<const HttpBasicAuth*>(proxyAuth.get());
    const std::string proxyUser = basic ? basic->userName() : settings.proxyUsername;
    const std::string proxyPassword = basic ? basic->password() : settings.proxyPassword;
    if (!proxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    if (!proxyPassword.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);

    const CURLcode rc = curl_easy_perform(h);
    // The recorded reasons are tested before the general code. A callback that stops the transfer
    // also makes rc an error, and testing that first would hide the specific message.
    if (!state.refusedAddress.empty()) throw RuntimeError(istring(11581).format(state.refusedAddress));
    if (state.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw RuntimeError(istring(11580).format(static_cast<unsigned long long>(limits.maxBodySize)));
    if (state.headersTooLarge) throw RuntimeError(istring(11592).format(settings.maxHeaderSize));
    if (rc != CURLE_OK) throw RuntimeError(easy.errorText(rc));
    // libcurl writes a long through this pointer, so the status is read into one before it is
    // narrowed.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.statusCode = static_cast<int32_t>(status);
    return result;
}

}  // namespace net
