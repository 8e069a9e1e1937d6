#include "net/asyncHttp.h"

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "net/asyncHttpPool.h"
#include "net/curlEasy.h"
#include "net/gzipDecoder.h"
#include "net/istring.h"
#include "platform/clock.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace net {

namespace internal {
extern MessageGroup httpActivityGroup;
extern MessageGroup httpHeadersGroup;
extern MessageGroup asyncHttpGroup;
extern MessageGroup wininetCallbacksGroup;
}  // namespace internal

using internal::istring;

namespace {

// Every transfer that exists, linked through the transfers themselves so
// that making one costs no allocation.
std::mutex liveMutex;
AsyncHttp* liveHead = nullptr;
size_t liveTotal = 0;

std::atomic<platform::Event*> shutdownEvent{nullptr};
constexpr uint64_t kMaxDrainedBytes = 64 * 1024;
constexpr int64_t kShutdownCheckNanos = 5'000'000;
std::atomic<int> defaultMaxAutoRetries{2};
// The body bytes every transfer in flight holds, together.
std::atomic<uint64_t> bodyBytesHeld{0};
// A body block's room: the first as small as most bodies, the later ones
// as large as the body so far, up to this.
constexpr size_t kFirstBodyBlock = 16 * 1024;
constexpr size_t kLargestBodyBlock = 1024 * 1024;

// "[address]: ", the start of every line of the transfer's own group.
struct Prefix {
    const AsyncHttp* transfer;
};
std::ostream& operator<<(std::ostream& os, Prefix p) {
    return os << '[' << static_cast<const void*>(p.transfer) << "]: ";
}

bool isRedirectStatus(int32_t code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool isTokenChar(unsigned char c) {
    static constexpr auto kTable = [] {
        std::array<bool, 256> table{};
        for (int ch = '0'; ch <= '9'; ++ch) table[ch] = true;
        for (int ch = 'a'; ch <= 'z'; ++ch) table[ch] = true;
        for (int ch = 'A'; ch <= 'Z'; ++ch) table[ch] = true;
        for (char ch : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(ch)] = true;
        return table;
    }();
    return kTable[c];
}

// Bytes libcurl will not take in a URL are escaped; everything else,
// escapes already in the text included, goes as it is.
void appendEscapedForRequestLine(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto plain = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
    // Most paths need nothing escaped: one append.
    const auto first =
        std::find_if_not(text.begin(), text.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); });
    out.append(text.begin(), first);
    text.remove_prefix(static_cast<size_t>(first - text.begin()));
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Failures of the connection itself, which may pass; a server that breaks
// the protocol will break it again.
bool isTransientFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// misc::trimmedRef, inline: a response runs it on every header line.
std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && misc::isSpaceChar(text.front())) text.remove_prefix(1);
    while (!text.empty() && misc::isSpaceChar(text.back())) text.remove_suffix(1);
    return text;
}

// A Content-Length value: decimal digits, or a list of equal ones (the
// header sent twice comes as such a list). False for anything else, a
// number libcurl cannot hold included: libcurl would then read up to the
// close and take whatever came as the whole body.
bool parseContentLength(std::string_view value, uint64_t& length) {
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    bool first = true;
    for (;;) {
        const size_t comma = value.find(',');
        const std::string_view item = trimSpace(value.substr(0, comma));
        if (item.empty()) return false;
        uint64_t number = 0;
        for (char ch : item) {
            if (ch < '0' || ch > '9') return false;
            const auto digit = static_cast<uint64_t>(ch - '0');
            if (number > (kMax - digit) / 10) return false;
            number = number * 10 + digit;
        }
        if (!first && number != length) return false;
        length = number;
        first = false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = misc::asciiLower(c);
    return text;
}

}  // namespace

// ---- The libcurl side of one attempt ----------------------------------------

namespace internal {

void cancelTransfersOf(const InternetConn* connection) {
    std::lock_guard guard(liveMutex);
    for (AsyncHttp* transfer = liveHead; transfer; transfer = transfer->liveNext_)
        if (transfer->connection_ == connection) transfer->cancel();
}

struct CurlTransfer {
    explicit CurlTransfer(AsyncHttp* owner)
        : owner(owner),
          settingsHold(netSettingsSnapshot()),
          settings(*settingsHold),
          limits(effectiveLimits(settings)),
          cache(owner->connection_->handleCache()),
          easy(cache->takeEasy()),
          headers(easy->responseHeaders()) {
        easy->setUser(this);
        headers.clear();
    }
    // The handle goes back to the connection with the server connection it
    // holds, for the next request to the same server.
    ~CurlTransfer() { cache->giveEasy(std::move(easy)); }

    // The transfer a callback's data or the private pointer stands for;
    // null while the handle is idle.
    static CurlTransfer* of(void* user) {
        return user ? static_cast<CurlTransfer*>(static_cast<CurlEasy*>(user)->user()) : nullptr;
    }
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    AsyncHttp* owner;
    std::shared_ptr<const NetSettings> settingsHold;
    const NetSettings& settings;  // as they were when the attempt began
    TransferLimits limits;
    std::shared_ptr<HandleCache> cache;
    std::unique_ptr<CurlEasy> easy;
    // The current header block's wanted headers, in arrival order; the
    // first of a name counts. A handful of entries: a list is cheaper than
    // a map. Each name is the wanted one's own static text, so only values
    // are copied, into the handle's buffers.
    CurlEasy::HeaderValues& headers;
    bool inMulti = false;
    int32_t status = 0;
    std::string statusText;
    uint64_t headerBytes = 0;
    // An error raised inside a libcurl callback, reported when libcurl
    // returns.
    bool failed = false;
    std::string failureText;
    bool failureRetryable = false;
    bool retryableWithoutResponse = false;
    // Cancelled, or stopped by the shutdown event.
    bool stopped = false;
    // The answer is complete with its head (a redirect, 304): whatever body
    // follows is read and dropped, so that the connection stays usable.
    bool draining = false;
    uint64_t drainedBytes = 0;
    // Stall detection, from the moment the connection stands (the connect
    // limit covers the time before).
    bool connected = false;
    int64_t lastActivity = platform::monotonicNanos();
    uint64_t lastMoved = 0;
    int64_t windowStart = 0;
    uint64_t windowMoved = 0;
    int64_t lastShutdownCheck = INT64_MIN / 2;
    // The headers of the request's header queries.
    std::vector<const char*> extraWanted;
    // The hop's own port, and whether its host names this computer.
    int urlPort = 0;
    bool hostLoopback = false;

    void fail(const std::string& text, bool retryable, bool retryableBeforeResponse = false) {
        if (failed) return;
        failed = true;
        failureText = text;
        failureRetryable = retryable;
        retryableWithoutResponse = retryableBeforeResponse;
    }

    void failFromCurrentException() {
        try {
            throw;
        } catch (const RetryableAsyncHttpError& e) {
            fail(e.what(), true);
        } catch (const std::exception& e) {
            fail(e.what(), false);
        } catch (...) {
            fail(istring(11545), false);
        }
    }

    static bool equalNoCase(std::string_view a, const char* b, size_t bSize) {
        if (a.size() != bSize) return false;
        for (size_t i = 0; i < bSize; ++i)
            if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
        return true;
    }

    // Only the headers the transfer may ask for are kept: the wanted name's
    // own text, or null.
    const char* wantedHeader(std::string_view name) const {
        struct Wanted {
            const char* name;
            size_t size;
        };
        static constexpr Wanted kWanted[] = {{"Location", 8},         {"Retry-After", 11}, {"Cache-Control", 13},
                                             {"Last-Modified", 13},   {"ETag", 4},         {"Content-Length", 14},
                                             {"Content-Encoding", 16}};
        for (const Wanted& wanted : kWanted)
            if (equalNoCase(name, wanted.name, wanted.size)) return wanted.name;
        for (const char* wanted : extraWanted)
            if (equalNoCase(name, wanted, std::strlen(wanted))) return wanted;
        return nullptr;
    }

    // A value of the current header block, logged as the client reads it.
    bool queryHeader(const char* name, std::string& value) const {
        const size_t size = std::strlen(name);
        const auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& entry) {
            return entry.first == name || equalNoCase(std::string_view(entry.first), name, size);
        });
        if (it == headers.end()) {
            XLOG(httpHeadersGroup) << "No " << name << " HTTP response header was returned." << std::endl;
            return false;
        }
        value = it->second;
        XLOG(httpHeadersGroup) << "Found HTTP response header: " << name << ": '"
                               << (isSecretHeader(name) ? std::string(misc::unknownValueText()) : value) << "'"
                               << std::endl;
        return true;
    }

    // False stops the transfer.
    // The progress callback sees the header bytes move, and takes them for
    // activity there: no clock is read per line.
    bool onHeaderLine(std::string_view line) {
        headerBytes += line.size();
        if (headerBytes > settings.maxHeaderSize) throw RuntimeError(istring(11592).format(settings.maxHeaderSize));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            status = 0;
            statusText.clear();
            headers.clear();
            const size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                std::string_view rest = line.substr(space + 1);
                size_t digits = 0;
                while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
                    status = status * 10 + (rest[digits] - '0');
                    ++digits;
                }
                statusText.assign(trimSpace(rest.substr(digits)));
            }
            return true;
        }
        if (line.empty()) {
            if (status >= 100 && status < 200) return true;  // an interim answer; the real one follows
            owner->onRequestComplete();
            return owner->state() != AsyncHttp::Ended;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return true;
        const char* wanted = wantedHeader(trimSpace(line.substr(0, colon)));
        if (!wanted) return true;
        const std::string_view value = trimSpace(line.substr(colon + 1));
        // A second length is joined to the first, so that lengths that
        // disagree are found out.
        if (std::strcmp(wanted, "Content-Length") == 0) {
            const auto it = std::find_if(headers.begin(), headers.end(),
                                         [&](const auto& entry) { return entry.first == wanted; });
            if (it != headers.end()) {
                it->second.append(", ").append(value);
                return true;
            }
        }
        headers.emplace_back(wanted, std::string(value));
        return true;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
        CurlTransfer* self = of(user);
        if (!self) return size * count;  // a kept handle between requests
        try {
            return self->onHeaderLine(std::string_view(data, size * count)) ? size * count : 0;
        } catch (...) {
            self->failFromCurrentException();
            return 0;
        }
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* user) {
        CurlTransfer* self = of(user);
        if (!self) return size * count;  // a kept handle between requests
        try {
            if (self->draining) {
                // A body too large to be worth the connection closes it.
                self->drainedBytes += size * count;
                return self->drainedBytes > kMaxDrainedBytes ? 0 : size * count;
            }
            if (self->owner->state() != AsyncHttp::ReadingBody) return 0;
            self->owner->processResponseData(data, size * count);
            return size * count;
        } catch (...) {
            self->failFromCurrentException();
            return 0;
        }
    }

    static int progressCallback(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        CurlTransfer* self = of(user);
        if (!self) return 0;
        if (self->owner->cancelled_.load()) {
            self->fail(istring(11508), false);
            self->stopped = true;
            return 1;
        }
        const int64_t now = platform::monotonicNanos();
        if (self->shutdownSignalled(now)) {
            self->fail(istring(11548), false);
            self->stopped = true;
            return 1;
        }
        if (!self->connected) return 0;
        const uint64_t moved = self->headerBytes + static_cast<uint64_t>(down) + static_cast<uint64_t>(up);
        if (moved != self->lastMoved) {
            self->lastMoved = moved;
            self->lastActivity = std::max(self->lastActivity, now);
        } else if (now - self->lastActivity > static_cast<int64_t>(self->limits.stallMs) * 1'000'000) {
            // The server stopped talking: like a failed send, a new attempt may help.
            self->fail(istring(11593).format(self->limits.stallMs), false, true);
            return 1;
        }
        if (now - self->windowStart >= static_cast<int64_t>(self->limits.slowWindowMs) * 1'000'000) {
            if (moved - self->windowMoved < kMinBytesPerWindow) {
                self->fail(istring(11596).format(std::to_string(moved - self->windowMoved),
                                                 std::to_string(self->limits.slowWindowMs)),
                           false, true);
                return 1;
            }
            self->windowStart = now;
            self->windowMoved = moved;
        }
        return 0;
    }

    // Looking at the event costs a system call, and libcurl reports
    // progress many times a second: a look every few milliseconds is soon
    // enough.
    bool shutdownSignalled(int64_t now) {
        platform::Event* stop = shutdownEvent.load();
        if (!stop) return false;
        if (now - lastShutdownCheck < kShutdownCheckNanos) return false;
        lastShutdownCheck = now;
        return stop->isSet();
    }

    // The connection stands (new or reused), the request is about to go.
    static int prereqCallback(void* user, char* primaryIp, char*, int primaryPort, int) {
        CurlTransfer* self = of(user);
        if (!self) return CURL_PREREQFUNC_OK;
        const int64_t now = platform::monotonicNanos();
        self->connected = true;
        self->lastActivity = now;
        self->windowStart = now;
        self->windowMoved = self->lastMoved;
        AsyncHttp& t = *self->owner;
        // The address connected to is this computer's, and it is the
        // server itself rather than a proxy on this computer (which has a
        // port of its own), or the URL names this computer anyway.
        const bool loopback =
            self->hostLoopback || (primaryIp && checkLoopback(primaryIp) && primaryPort == self->urlPort);
        // A name that leads here is as much a redirect to this computer as
        // the address itself.
        if (loopback && t.redirectCount_ > 0 && t.leftLoopback_) {
            self->fail(istring(11598).format(urlTextForLog(t.url_.toString())), false);
            return CURL_PREREQFUNC_ABORT;
        }
        if (!loopback) t.leftLoopback_ = true;
        return CURL_PREREQFUNC_OK;
    }

    static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        if (type != CURLINFO_TEXT) return 0;  // header and data lines may hold credentials
        CurlTransfer* self = of(user);
        if (!self) return 0;
        std::string_view text(data, size);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        XLOG(wininetCallbacksGroup) << Prefix{self->owner} << text << std::endl;
        return 0;
    }
};

TransferLimits effectiveLimits(const NetSettings& s) {
    TransferLimits limits{};
    limits.connectMs = s.connectTimeout ? s.connectTimeout : kDefaultConnectTimeoutMs;
    const uint32_t stall = s.receiveTimeout ? s.receiveTimeout : s.sendTimeout;
    limits.stallMs = stall ? stall : kDefaultStallTimeoutMs;
    limits.slowWindowMs = std::max(limits.stallMs, kDefaultStallTimeoutMs);
    return limits;
}

namespace {

std::atomic<LoopbackCheck> loopbackCheck{nullptr};

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An IPv4 address as the resolver reads one: one to four parts, each
// decimal, octal (a leading 0) or hexadecimal (a leading 0x), the last
// filling the bytes the others leave ("127.1", "0x7f000001", "0177.0.0.1").
bool parseIpv4(std::string_view text, uint32_t& address) {
    uint64_t parts[4];
    size_t count = 0;
    size_t i = 0;
    for (;;) {
        if (count == 4 || i == text.size() || text[i] < '0' || text[i] > '9') return false;
        unsigned base = 10;
        if (text[i] == '0') {
            base = 8;
            ++i;
            if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
                base = 16;
                ++i;
            }
        }
        uint64_t value = 0;
        for (; i < text.size() && text[i] != '.'; ++i) {
            const int digit = hexDigitValue(text[i]);
            if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
            value = value * base + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFu) return false;
        }
        parts[count++] = value;
        if (i == text.size()) break;
        ++i;
    }
    uint64_t result = 0;
    for (size_t k = 0; k + 1 < count; ++k) {
        if (parts[k] > 255) return false;
        result |= parts[k] << (8 * (3 - k));
    }
    if (parts[count - 1] > (0xFFFFFFFFu >> (8 * (count - 1)))) return false;
    address = static_cast<uint32_t>(result | parts[count - 1]);
    return true;
}

// 127.0.0.0/8, and 0.0.0.0/8, which Linux connects to this computer.
bool isLoopbackIpv4(uint32_t address) { return (address >> 24) == 127 || (address >> 24) == 0; }

// An IPv6 address (its zone id, if any, cut off): ::1, ::, and the
// IPv4-mapped and IPv4-compatible forms of the IPv4 ones.
bool isLoopbackIpv6(std::string_view text) {
    const size_t zone = text.find('%');
    const std::string address(text.substr(0, zone));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
    const uint8_t* b = parsed.s6_addr;
    const bool compatible = std::all_of(b, b + 12, [](uint8_t x) { return x == 0; });
    const bool mapped = std::all_of(b, b + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
    if (!compatible && !mapped) return false;
    return isLoopbackIpv4((uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15]);
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    // As libcurl passes the name on: escapes decoded, in lower case.
    std::string name;
    name.reserve(host.size());
    for (size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%' && i + 2 < host.size() && hexDigitValue(host[i + 1]) >= 0 &&
            hexDigitValue(host[i + 2]) >= 0) {
            name += misc::asciiLower(static_cast<char>(hexDigitValue(host[i + 1]) * 16 + hexDigitValue(host[i + 2])));
            i += 2;
        } else {
            name += misc::asciiLower(host[i]);
        }
    }
    std::string_view lower = name;
    if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') lower = lower.substr(1, lower.size() - 2);
    if (lower.find(':') != std::string_view::npos) return isLoopbackIpv6(lower);
    while (!lower.empty() && lower.back() == '.') lower.remove_suffix(1);
    constexpr std::string_view kSuffix = ".localhost";
    if (lower == "localhost" ||
        (lower.size() > kSuffix.size() && lower.compare(lower.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0))
        return true;
    uint32_t address = 0;
    return parseIpv4(lower, address) && isLoopbackIpv4(address);
}

void setLoopbackCheck(LoopbackCheck check) { loopbackCheck = check; }

bool checkLoopback(std::string_view hostOrAddress) {
    const LoopbackCheck check = loopbackCheck.load();
    return check ? check(hostOrAddress) : isLoopbackHost(hostOrAddress);
}

Url makeAbsoluteUrl(const std::string& location, const Url& base) {
    const std::string trimmed(misc::trimmedRef(location));
    const auto startsWith = [&](std::string_view prefix) {
        return trimmed.size() >= prefix.size() &&
               misc::compareNoCase(std::string_view(trimmed).substr(0, prefix.size()), prefix.data(), -1) == 0;
    };
    // Any other scheme stays as written, for the pool to refuse.
    if (startsWith("http://") || startsWith("https://") || hasUrlScheme(trimmed)) return Url(trimmed);
    int32_t scheme = SchemeUnknown;
    std::string host;
    int32_t port = 0;
    if (!crackUrl(base.toString(), &scheme, &host, &port, nullptr)) return Url(trimmed);
    std::string schemeName;
    try {
        schemeName = lowerAscii(Url(base.toString()).schemeName());
    } catch (const std::exception&) {
        return Url(trimmed);
    }
    // A protocol-relative location names its own host.
    if (trimmed.size() >= 2 && trimmed[0] == '/' && trimmed[1] == '/') return Url(schemeName + ":" + trimmed);
    std::string text = schemeName + "://" + host;
    const bool defaultPort = (scheme == SchemeHttp && port == 80) || (scheme == SchemeHttps && port == 443);
    if (port > 0 && !defaultPort) text += std::string(":") + std::to_string(port);
    if (trimmed.empty() || trimmed[0] != '/') text += '/';
    text += trimmed;
    return Url::makeTrimmed(text);
}

bool isSameOrigin(const Url& a, const Url& b) {
    if (a.toString() == b.toString()) return true;
    int32_t schemeA = 0, schemeB = 0, portA = 0, portB = 0;
    std::string hostA, hostB;
    if (!crackUrl(a.toString(), &schemeA, &hostA, &portA, nullptr)) return false;
    if (!crackUrl(b.toString(), &schemeB, &hostB, &portB, nullptr)) return false;
    return schemeA == schemeB && portA == portB && misc::compareNoCaseStr(hostA, hostB) == 0;
}

bool isValidHeader(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!isTokenChar(c)) return false;
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

}  // namespace internal

// ---- AsyncHttp ----------------------------------------------------------------

AsyncHttp::AsyncHttp(InternetConn* connection, HttpRequest* request, ProgressCallback callback, void* context)
    : connection_(connection),
      request_(request),
      url_(request->url().toString()),
      progressCallback_(callback),
      progressContext_(context),
      maxAutoRetries_(defaultMaxAutoRetries.load()) {
    std::lock_guard guard(liveMutex);
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Created an AsyncHttp: " << request->summary() << std::endl;
    liveNext_ = liveHead;
    if (liveHead) liveHead->livePrev_ = this;
    liveHead = this;
    ++liveTotal;
}

AsyncHttp::~AsyncHttp() {
    {
        std::lock_guard guard(liveMutex);
        XLOG(internal::asyncHttpGroup) << Prefix{this} << "Destroyed an AsyncHttp." << std::endl;
        (livePrev_ ? livePrev_->liveNext_ : liveHead) = liveNext_;
        if (liveNext_) liveNext_->livePrev_ = livePrev_;
        --liveTotal;
    }
    std::lock_guard guard(lock_);
    resetLocked(true);
    if (AsyncHttpPool* pool = pool_) pool->forget(this);
}

void AsyncHttp::setShutdownEvent(platform::Event* event) { shutdownEvent = event; }
platform::Event* AsyncHttp::getShutdownEvent() { return shutdownEvent.load(); }

void AsyncHttp::setDefaultMaxAutoRetries(int count) {
    if (count >= 0) defaultMaxAutoRetries = count;
}
int AsyncHttp::getDefaultMaxAutoRetries() { return defaultMaxAutoRetries.load(); }

size_t AsyncHttp::liveCount() {
    std::lock_guard guard(liveMutex);
    return liveTotal;
}

void AsyncHttp::releaseCurl() {
    if (!curl_) return;
    if (AsyncHttpPool* pool = pool_.load(); curl_->inMulti && pool) pool->detachEasy(this);
    curl_.reset();
}

void AsyncHttp::reset(bool quiet) {
    std::lock_guard guard(lock_);
    resetLocked(quiet);
}

void AsyncHttp::resetLocked(bool quiet) {
    if (!quiet) {
        XLOG(internal::asyncHttpGroup) << Prefix{this} << "Resetting the AsyncHttp." << std::endl;
    }
    releaseCurl();
    releaseBodyRoom();
    response_.reset();
    state_ = Idle;
    {
        std::lock_guard eventGuard(eventMutex_);
        ended_ = false;
        if (completionEvent_) completionEvent_->reset();
    }
}

void AsyncHttp::startSafe() {
    try {
        start();
    } catch (const RetryableAsyncHttpError& e) {
        end(e.what(), true);
    } catch (const std::exception& e) {
        end(e.what(), false);
    }
}

void* AsyncHttp::easyHandle() const { return curl_ ? curl_->easy->get() : nullptr; }
AsyncHttp* AsyncHttp::ofPrivate(void* privateData) {
    internal::CurlTransfer* transfer = internal::CurlTransfer::of(privateData);
    return transfer ? transfer->owner : nullptr;
}
bool AsyncHttp::isInMulti() const { return curl_ && curl_->inMulti; }
void AsyncHttp::setInMulti(bool in) {
    if (curl_) curl_->inMulti = in;
}

bool AsyncHttp::isRunningInPool() const { return connection_->isAsynchronous() && pool_ != nullptr; }

void AsyncHttp::start() {
    std::lock_guard guard(lock_);
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Starting the AsyncHttp: " << url_ << std::endl;
    if (cancelled_.load()) throw RuntimeError(istring(11508));
    const std::string& text = url_.toString();

    std::string_view filePath;
    if (getFileUrlPath(text, &filePath)) {
        startLocalFile(std::string(filePath));
        return;
    }
    // Parsed in place: a retry or the pool's next look needs no second
    // parse (a redirect assigns a new, unparsed URL).
    const Url& parsed = url_;
    bool hasScheme = true;
    try {
        parsed.parse();
    } catch (const EmbeddedAuthDetailsError&) {
        throw;
    } catch (const std::exception&) {
        hasScheme = false;
    }
    if (hasScheme && parsed.schemeName().empty()) hasScheme = false;
    if (!hasScheme) {
        if (hasUrlScheme(text)) throw RuntimeError(istring(11520).format(text.substr(0, text.find(':'))));
        if (!tools::fileExists(text)) throw RuntimeError(istring(11517).formatInAngleBrackets(text));
        startLocalFile(text);
        return;
    }
    switch (parsed.scheme()) {
        case SchemeHttp:
        case SchemeHttps:
            startNetwork(parsed);
            return;
        case SchemeFile:
            startLocalFile(parsed.urlPath());
            return;
        default:
            throw RuntimeError(istring(11520).format(parsed.schemeName()));
    }
}

void AsyncHttp::startLocalFile(const std::string& path) {
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Reading the data from a local file: " << path << std::endl;
    std::ifstream in(path, std::ios::binary);
    if (!in || tools::dirExists(path)) throw RuntimeError(istring(11518).format(path));
    auto response = std::make_unique<HttpResponse>("OK", 200);
    uint64_t count = 0;
    if (std::ostream* out = request_->outputStream()) {
        char block[65536];
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            out->write(block, in.gcount());
            count += static_cast<uint64_t>(in.gcount());
        }
    } else {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size < 0) throw RuntimeError(istring(11519).format(path));
        const uint64_t limit = getNetSettings().maxResponseSize;
        if (static_cast<uint64_t>(size) > limit)
            throw RuntimeError(istring(11590).format(static_cast<unsigned long long>(limit)));
        response->data().resize(static_cast<size_t>(size));
        if (!in.read(response->data().data(), size)) throw RuntimeError(istring(11519).format(path));
        count = static_cast<uint64_t>(size);
    }
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Read the local file OK: #bytes=" << count << std::endl;
    response_ = std::move(response);
    end(std::string(), false);
}

void AsyncHttp::startNetwork(const Url& parsed) {
    const std::string& host = parsed.hostName();
    XLOG(internal::httpActivityGroup) << "Connecting to the remote host: " << host << std::endl;
    // No texts to build when nobody reads them.
    if (progressCallback_)
        internal::reportProgress(progressCallback_, CSimpleProgress(istring(11521).format(tools::quoteString(host))),
                                 request_, progressContext_);
    if (connection_->getInternetHandle() == 0)
        throw RuntimeError(istring(11522).format(tools::quoteString(host), "the Internet connection is not open"));

    curl_ = std::make_unique<internal::CurlTransfer>(this);
    internal::CurlTransfer& c = *curl_;
    internal::CurlEasy& easy = *c.easy;
    CURL* h = easy.get();
    internal::CurlEasy::Applied& applied = easy.applied();
    const NetSettings& s = c.settings;

    int32_t port = parsed.port();
    if (port < 1) port = 80;
    c.urlPort = port;
    for (const auto& query : request_->headerQueries())
        if (const char* header = headerNameOfQueryLevel(query.first)) c.extraWanted.push_back(header);
    c.hostLoopback = internal::checkLoopback(host);
    // The path and query as the request line carries them, without any
    // fragment.
    std::string objectName;
    objectName.reserve(parsed.urlPath().size() + parsed.extraInfo().size());
    objectName += parsed.urlPath();
    objectName += parsed.extraInfo();
    const size_t fragment = objectName.find('#');
    if (fragment != std::string::npos) objectName.resize(fragment);
    std::string& curlUrl = easy.urlText();
    curlUrl.clear();
    for (char ch : parsed.schemeName()) curlUrl += misc::asciiLower(ch);
    curlUrl += "://";
    curlUrl += host;
    curlUrl += ':';
    curlUrl += std::to_string(port);
    appendEscapedForRequestLine(curlUrl, objectName.empty() ? std::string_view("/") : std::string_view(objectName));
    XLOG(internal::httpActivityGroup) << "Opening the HTTP request: " << objectName << std::endl;

    if (!easy.configured()) {
        // What every transfer asks of a handle, set once for its life. The
        // callbacks find their transfer through the handle object.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &internal::CurlTransfer::headerCallback);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &internal::CurlTransfer::writeCallback);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &internal::CurlTransfer::progressCallback);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &internal::CurlTransfer::prereqCallback);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &internal::CurlTransfer::debugCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &easy);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &easy);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &easy);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &easy);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &easy);
        curl_easy_setopt(h, CURLOPT_PRIVATE, &easy);
        easy.setConfigured();
    }
    curl_easy_setopt(h, CURLOPT_URL, curlUrl.c_str());
    // A kept handle holds the options of the transfers before: each option
    // a transfer may set is set here whenever it differs from what the
    // handle holds, to its default when unused.
    const auto setLong = [h](CURLoption option, long& held, long value) {
        if (held == value) return;
        curl_easy_setopt(h, option, value);
        held = value;
    };
    setLong(CURLOPT_HTTP_VERSION, applied.httpVersion,
            static_cast<long>(s.httpVersion == "HTTP/1.1" ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
    // The transfer's own copy of the settings decides; the default needs no
    // second copy of them.
    const std::string& agent = s.userAgent.empty() ? defaultUserAgent() : s.userAgent;
    if (!applied.userAgentSet || applied.userAgent != agent) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
        applied.userAgent = agent;
        applied.userAgentSet = true;
    }
    setLong(CURLOPT_CONNECTTIMEOUT_MS, applied.connectMs, static_cast<long>(c.limits.connectMs));
    setLong(CURLOPT_TIMEOUT_MS, applied.timeoutMs, static_cast<long>(s.transferTimeout));
    // libcurl allocates its receive buffer for every transfer and frees it
    // at the end. At 64 KB, freeing it lets the allocator hand the top of the
    // heap back to the system, so short transfers in a row each cost system
    // calls and page faults (an update pass of small feeds took twice the
    // CPU). A body kept in memory (a feed page, mostly a few KB) is read
    // through libcurl's own 16 KB; a download to a stream in the HTTP block
    // size; a read buffer size in the settings holds for both.
    const uint32_t bufferSize = s.readBufferSize           ? s.readBufferSize
                                : request_->outputStream() ? s.httpBlockSize
                                                           : std::min<uint32_t>(s.httpBlockSize, CURL_MAX_WRITE_SIZE);
    setLong(CURLOPT_BUFFERSIZE, applied.bufferSize,
            static_cast<long>(std::clamp<uint32_t>(bufferSize, 1024, 1u << 20)));
    setLong(CURLOPT_UPLOAD_BUFFERSIZE, applied.uploadBufferSize,
            static_cast<long>(s.writeBufferSize ? s.writeBufferSize : 65536));
    if (internal::wininetCallbacksGroup.enabled() && !applied.verbose) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        applied.verbose = true;
    }
    // Proxy credentials go to a proxy only, through libcurl's proxy options,
    // never as a header that an origin server would see.
    const std::unique_ptr<HttpAuth> proxyAuth = getProxyAuth();
    const auto* basic = dynamic_cast<const HttpBasicAuth*>(proxyAuth.get());
    const char* proxyUser = nullptr;
    const char* proxyPassword = nullptr;
    if (basic) {
        proxyUser = basic->userName().c_str();
        proxyPassword = basic->password().c_str();
    } else if (!proxyAuth) {
        if (!s.proxyUsername.empty()) proxyUser = s.proxyUsername.c_str();
        if (!s.proxyPassword.empty()) proxyPassword = s.proxyPassword.c_str();
    }
    if (proxyUser || proxyPassword || !applied.noProxyCredentials) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser);
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword);
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        applied.noProxyCredentials = !proxyUser && !proxyPassword;
    }

    // Headers: the request's own, then the ones the client adds.
    internal::CurlHeaderList& headerList = easy.headerList();
    headerList.clear();
    // Our own fixed lines need no check.
    const auto addHeader = [&](std::string_view name, std::string_view value, bool check = true) {
        if (check && !internal::isValidHeader(name, value)) {
            const std::string shown =
                std::string(name) + ": " +
                (isSecretHeader(std::string(name)) ? misc::unknownValueText() : std::string(value));
            throw RuntimeError(istring(11538).format(tools::quoteString(shown), istring(11595)));
        }
        XLOG(internal::httpHeadersGroup) << "Setting HTTP header: " << name << ": "
                                         << (isSecretHeader(std::string(name)) ? std::string(misc::unknownValueText())
                                                                               : std::string(value))
                                         << std::endl;
        headerList.append(name, value);
    };
    const auto is = [](const std::string& name, std::string_view wanted) {
        return internal::CurlTransfer::equalNoCase(wanted, name.c_str(), name.size());
    };
    bool hasAccept = false, hasContentType = false, hasConnection = false;
    const bool sameOrigin = internal::isSameOrigin(url_, request_->url());
    for (const auto& [name, value] : request_->headers()) {
        if (!sameOrigin && (is(name, "Cookie") || is(name, "Authorization") || is(name, "Proxy-Authorization"))) {
            XLOG(internal::httpHeadersGroup)
                << "Not sending the " << name << " header to another server: " << url_ << std::endl;
            continue;
        }
        addHeader(name, value);
        hasAccept = hasAccept || is(name, "Accept");
        hasContentType = hasContentType || is(name, "Content-Type");
        hasConnection = hasConnection || is(name, "Connection");
    }
    // HTTP/1.0 closes after every answer unless both sides agree otherwise;
    // asking keeps the connection for the next request to the server.
    if (!hasConnection && s.httpVersion != "HTTP/1.1") addHeader("Connection", "keep-alive", false);
    if (!s.defaultAcceptEncoding.empty() && !request_->outputStream())
        addHeader("Accept-Encoding", s.defaultAcceptEncoding);
    if (const HttpAuth* auth = request_->auth()) {
        const std::string value = auth->authorizationValue();
        if (value.empty()) {
        } else if (sameOrigin) {
            addHeader("Authorization", value);
        } else {
            // Credentials are for the server they were given for: never for
            // another host, port or scheme a redirect leads to (https to
            // http included).
            XLOG(internal::httpHeadersGroup)
                << "Not sending the authorization to another server: " << url_ << std::endl;
        }
    }
    addHeader("Pragma", "no-cache", false);
    // libcurl's own defaults that the request did not ask for.
    if (!hasAccept) headerList.append("Accept:");
    headerList.append("Expect:");

    const std::vector<char>* postData = request_->postData();
    const std::string_view verb = request_->verb();
    const bool isPost = verb == "POST";
    // Custom stands for a GET with libcurl's custom verb set; a handle
    // fresh from reset has no custom verb.
    using Method = internal::CurlEasy::Method;
    if (isPost && !switchedToGet_) {
        if (!hasContentType) headerList.append("Content-Type:");
        if (applied.method == Method::Custom) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData ? postData->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postData && !postData->empty() ? postData->data() : "");
        applied.method = Method::Post;
        applied.postFields = true;
    } else if (isPost || verb == "GET") {
        if (applied.method != Method::Get) {
            if (applied.method == Method::Custom) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            applied.method = Method::Get;
        }
    } else {
        // Never a POST's method under another verb.
        if (applied.method != Method::Get && applied.method != Method::Custom) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        // libcurl keeps its own copy of the verb.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request_->verb());
        applied.method = Method::Custom;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    request_->setRequestHandle(reinterpret_cast<uintptr_t>(this));

    XLOG(internal::httpActivityGroup) << "Sending the HTTP request." << std::endl;
    if (progressCallback_)
        internal::reportProgress(progressCallback_,
                                 CSimpleProgress(objectName.empty() ? std::string(istring(11525))
                                                                    : std::string(istring(11524).format(objectName))),
                                 request_, progressContext_);
    bytesReceived_ = 0;
    expectedLength_ = 0;
    if (std::ostream* out = request_->outputStream(); out && !outputStartTaken_) {
        outputStartTaken_ = true;
        outputStart_ = static_cast<std::streamoff>(out->tellp());
    }
    outputWritten_ = 0;
    state_ = RequestSent;
    if (isRunningInPool()) {
        pool_.load()->attachEasy(this);
        XLOG(internal::asyncHttpGroup) << Prefix{this} << "Sent the HTTP request - still in progress." << std::endl;
        return;
    }
    onTransferDone(curl_easy_perform(h));
}

void AsyncHttp::onRequestComplete() {
    std::lock_guard guard(lock_);
    internal::CurlTransfer& c = *curl_;
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Send HTTP request has completed: statusCode=0" << std::endl;
    int32_t code = c.status;
    if (code == 0) {
        long info = 0;
        curl_easy_getinfo(c.easy->get(), CURLINFO_RESPONSE_CODE, &info);
        code = static_cast<int32_t>(info);
    }
    if (code < 100 || code > 999) throw RuntimeError(istring(11526).format("no valid status line"));
    XLOG(internal::httpActivityGroup) << "HTTP response: " << code << " " << c.statusText << std::endl;
    // An answer before this one (a redirect's, an earlier attempt's) is
    // dropped with its body.
    releaseBodyRoom();
    response_ = std::make_unique<HttpResponse>(c.statusText, code);
    std::string value;

    if (isRedirectStatus(code)) {
        if (c.queryHeader("Location", value)) {
            XLOG(internal::asyncHttpGroup)
                << Prefix{this} << "Found HTTP tag: Location='" << urlTextForLog(value) << "'" << std::endl;
            response_->addHeader("Location", value);
            if (progressCallback_)
                internal::reportProgress(
                    progressCallback_, CSimpleProgress(istring(11527).format(tools::quoteString(urlTextForLog(value)))),
                    request_, progressContext_);
            // Against the URL that answered, which after a redirect to
            // another host is no longer the request's own.
            const Url target = internal::makeAbsoluteUrl(value, url_);
            XLOG(internal::asyncHttpGroup)
                << Prefix{this} << "Request is being redirected: " << code << " " << target << std::endl;
            response_->setRedirectUrl(target, code == 301 || code == 308);
        } else {
            XLOG(internal::asyncHttpGroup) << Prefix{this} << "No Location HTTP tag was returned." << std::endl;
        }
        // Ends with success once the connection has the rest of the answer.
        c.draining = true;
        return;
    }
    if (code == 304) {
        c.draining = true;
        return;
    }
    if (code == 429 && c.queryHeader("Retry-After", value)) response_->addHeader("Retry-After", value);
    if (c.queryHeader("Cache-Control", value)) response_->addHeader("Cache-Control", value);
    if (code == 200) {
        if (c.queryHeader("Last-Modified", value)) response_->addHeader("Last-Modified", value);
        if (c.queryHeader("ETag", value)) response_->addHeader("ETag", value);
    }
    for (const auto& [level, name] : request_->headerQueries()) {
        const char* header = headerNameOfQueryLevel(level);
        if (header && c.queryHeader(header, value)) response_->addHeader(name, value);
    }
    if (c.queryHeader("Content-Length", value)) {
        XLOG(internal::asyncHttpGroup) << Prefix{this} << "Expected amount of response data: " << value << std::endl;
        uint64_t length = 0;
        if (!parseContentLength(value, length)) throw RuntimeError(istring(11599).format(value));
        expectedLength_ = length;
        // One allocation for a body of known length; a length past the
        // limit is refused before a byte of it is read.
        if (!request_->outputStream() && expectedLength_) {
            const uint64_t limit = c.settings.maxResponseSize;
            if (expectedLength_ > limit)
                throw RuntimeError(istring(11590).format(static_cast<unsigned long long>(limit)));
            takeBodyRoom(expectedLength_, limit);
            response_->data().reserve(static_cast<size_t>(expectedLength_));
        }
        if (expectedLength_ && progressCallback_)
            internal::reportProgress(
                progressCallback_,
                CSimpleProgress(istring(11528).format(tools::formatByteSize(static_cast<int64_t>(expectedLength_)))),
                request_, progressContext_);
    }
    state_ = ReadingBody;
}

bool AsyncHttp::processResponseData(const char* bytes, size_t count) {
    std::lock_guard guard(lock_);
    return processResponseDataLocked(bytes, count);
}

bool AsyncHttp::processResponseDataLocked(const char* bytes, size_t count) {
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Processing response data: #bytes=" << count
                                   << " (curr=" << bytesReceived_ << ")" << std::endl;
    if (curl_ && curl_->shutdownSignalled(platform::monotonicNanos())) throw RuntimeError(istring(11548));
    if (cancelled_.load()) throw RuntimeError(istring(11508));
    std::ostream* out = request_->outputStream();
    if (count > 0) {
        if (out) {
            if (outputWritten_ == 0) firstOutputByte_ = bytes[0];
            out->write(bytes, static_cast<std::streamsize>(count));
            outputWritten_ += count;
            outputHighWater_ = std::max(outputHighWater_, outputWritten_);
        } else {
            appendBody(bytes, count, curl_->settings.maxResponseSize);
        }
        bytesReceived_ += count;
        if (progressCallback_) {
            if (expectedLength_)
                internal::reportProgress(
                    progressCallback_,
                    CRangeProgress(0, static_cast<int32_t>(std::min<uint64_t>(expectedLength_, INT32_MAX)),
                                   static_cast<int32_t>(std::min<uint64_t>(bytesReceived_, INT32_MAX))),
                    request_, progressContext_);
            else
                internal::reportProgress(
                    progressCallback_,
                    CSimpleProgress(istring(11530).format(tools::formatByteSize(static_cast<int64_t>(bytesReceived_)))),
                    request_, progressContext_);
        }
        return false;
    }
    // After a retry the stream holds what the earlier attempts wrote; a
    // complete answer shorter than that would leave their tail behind it.
    if (out && outputWritten_ < outputHighWater_)
        throw RuntimeError(istring(11597).format(std::to_string(outputWritten_), std::to_string(outputHighWater_)));
    if (!out) joinBodyBlocks(curl_->settings.maxResponseSize);
    std::string encoding;
    if (!out && curl_->queryHeader("Content-Encoding", encoding) && misc::compareNoCaseStr(encoding, "gzip") == 0)
        internal::decompressHttpResponse(response_->data(), curl_->settings.maxDecompressedSize);
    endLocked(std::string(), false);
    return true;
}

void AsyncHttp::takeBodyRoom(uint64_t bytes, uint64_t limit) {
    const uint64_t shared = limit * kTransfersSharingTheBodyBound;
    uint64_t held = bodyBytesHeld.load();
    do {
        if (held + bytes > shared) throw RuntimeError(istring(11590).format(static_cast<unsigned long long>(shared)));
    } while (!bodyBytesHeld.compare_exchange_weak(held, held + bytes));
    heldBodyBytes_ += bytes;
}

void AsyncHttp::releaseBodyRoom() {
    std::vector<std::vector<char>>().swap(bodyBlocks_);
    bodyBytesHeld.fetch_sub(heldBodyBytes_);
    heldBodyBytes_ = 0;
}

void AsyncHttp::appendBody(const char* bytes, size_t count, uint64_t limit) {
    if (bytesReceived_ + count > limit)
        throw RuntimeError(istring(11590).format(static_cast<unsigned long long>(limit)));
    std::vector<char>& data = response_->data();
    // A body of known length has its room already.
    if (expectedLength_ && data.capacity() >= data.size() + count) {
        data.insert(data.end(), bytes, bytes + count);
        return;
    }
    while (count > 0) {
        if (bodyBlocks_.empty() || bodyBlocks_.back().size() == bodyBlocks_.back().capacity()) {
            const size_t room = static_cast<size_t>(std::clamp<uint64_t>(
                std::min<uint64_t>(bytesReceived_, limit - bytesReceived_), kFirstBodyBlock, kLargestBodyBlock));
            takeBodyRoom(room, limit);
            bodyBlocks_.emplace_back().reserve(room);
        }
        std::vector<char>& block = bodyBlocks_.back();
        const size_t n = std::min(count, block.capacity() - block.size());
        block.insert(block.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
    }
}

void AsyncHttp::joinBodyBlocks(uint64_t limit) {
    if (bodyBlocks_.empty()) return;
    std::vector<char>& data = response_->data();
    if (data.empty() && bodyBlocks_.size() == 1) {
        data.swap(bodyBlocks_.front());
    } else {
        // The whole body is held twice while it is joined: counted so, as
        // parallel joins would add up too.
        size_t total = data.size();
        for (const std::vector<char>& block : bodyBlocks_) total += block.size();
        takeBodyRoom(total - data.size(), limit);
        data.reserve(total);
        for (std::vector<char>& block : bodyBlocks_) {
            data.insert(data.end(), block.begin(), block.end());
            const uint64_t room = block.capacity();
            std::vector<char>().swap(block);
            bodyBytesHeld.fetch_sub(room);
            heldBodyBytes_ -= room;
        }
    }
    bodyBlocks_.clear();
}

void AsyncHttp::onTransferDone(int curlCode) {
    std::lock_guard guard(lock_);
    if (state_ == Ended || !curl_) return;
    internal::CurlTransfer& c = *curl_;
    const bool inPool = isRunningInPool();
    if (c.draining && !c.stopped) {
        endLocked(std::string(), false);
        return;
    }
    if (c.failed) {
        endLocked(c.failureText, c.failureRetryable || (c.retryableWithoutResponse && inPool && !response_));
        return;
    }
    const auto rc = static_cast<CURLcode>(curlCode);
    if (rc == CURLE_OK) {
        try {
            if (!response_ || state_ != ReadingBody) throw RuntimeError(istring(11526).format("no response"));
            processResponseDataLocked(nullptr, 0);
        } catch (const std::exception& e) {
            endLocked(e.what(), false);
        }
        return;
    }
    const std::string text = c.easy->errorText(rc);
    if (!response_) {
        // Nothing came back: in the pool, like a failed send completion,
        // worth another attempt; on a synchronous connection final.
        XLOG(internal::httpActivityGroup) << "Couldn't send the HTTP request: " << text << std::endl;
        endLocked(text, inPool && isTransientFailure(rc));
    } else if (rc == CURLE_PARTIAL_FILE) {
        // A body shorter than announced is no success.
        endLocked(istring(11594).format(std::to_string(bytesReceived_), std::to_string(expectedLength_)), true);
    } else {
        XLOG(internal::asyncHttpGroup) << Prefix{this} << "Can't read the response data: " << text << std::endl;
        endLocked(istring(11544).format(text), false);
    }
}

bool AsyncHttp::rewindOutput() {
    std::lock_guard guard(lock_);
    std::ostream* out = request_->outputStream();
    if (!out || outputHighWater_ == 0) return true;
    if (outputStart_ < 0) return false;
    out->clear();
    // A stream in append mode takes the seek and writes at its end all the
    // same: the first body byte, written again where it already stands,
    // must leave the stream one byte after the start.
    out->seekp(outputStart_);
    out->put(firstOutputByte_);
    out->flush();
    if (out->fail() || out->tellp() != std::streampos(outputStart_ + 1)) return false;
    out->seekp(outputStart_);
    return !out->fail();
}

void AsyncHttp::end(const std::string& errorText, bool retryable) {
    {
        std::lock_guard guard(lock_);
        markEnded(errorText, retryable);
    }
    signalEnded();
}

void AsyncHttp::endLocked(const std::string& errorText, bool retryable) {
    markEnded(errorText, retryable);
    signalEnded();
}

void AsyncHttp::markEnded(const std::string& errorText, bool retryable) {
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Ending the AsyncHttp: "
                                   << (errorText.empty() ? std::string("<successful>") : errorText) << std::endl;
    // The body, if any, is the caller's from now on.
    releaseBodyRoom();
    errorText_ = errorText;
    retryable_ = retryable;
    state_ = Ended;
    ended_ = true;
}

void AsyncHttp::signalEnded() {
    std::lock_guard eventGuard(eventMutex_);
    if (completionEvent_) completionEvent_->set();
}

platform::Event& AsyncHttp::getCompletionEvent() {
    std::lock_guard eventGuard(eventMutex_);
    if (!completionEvent_) {
        try {
            completionEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
        } catch (const std::runtime_error&) {
            throw RuntimeError(istring(11543).format(tools::detail::errnoText(errno)));
        }
        if (ended_.load()) completionEvent_->set();
    }
    return *completionEvent_;
}

bool AsyncHttp::checkCompletion(std::string* errorText, bool* retryable) const {
    std::lock_guard guard(lock_);
    if (!ended_.load()) return false;
    if (errorText) *errorText = errorText_;
    if (retryable) *retryable = retryable_;
    return true;
}

std::unique_ptr<HttpResponse> AsyncHttp::takeResponse() {
    std::lock_guard guard(lock_);
    return std::move(response_);
}

uintptr_t AsyncHttp::getRequestHandle() const { return state_.load() == Idle ? 0 : reinterpret_cast<uintptr_t>(this); }

bool AsyncHttp::cancel() {
    XLOG(internal::asyncHttpGroup) << Prefix{this} << "Cancelling the AsyncHttp: hHttpRequest=" << getRequestHandle()
                                   << std::endl;
    cancelled_ = true;
    if (AsyncHttpPool* pool = pool_) pool->wake();
    return state_.load() != Ended;
}

}  // namespace net
