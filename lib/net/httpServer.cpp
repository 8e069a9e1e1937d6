#include "net/httpServer.h"

#include "misc/textRenderings.h"
#include "misc/threadSpares.h"
#include "net/istring.h"
#include "net/slowClients.h"
#include "platform/event.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <civetweb.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iomanip>
#include <memory>
#include <optional>
#include <thread>

namespace net::internal {
// Defined with the module's other groups.
extern MessageGroup httpServerGroup;
extern MessageGroup httpServerCompressionGroup;
}  // namespace net::internal

namespace net {

namespace {

using internal::httpServerCompressionGroup;
using internal::httpServerGroup;
using internal::istring;

// Process-wide settings, written once by the feed engine before any server
// runs; atomics so that a late write is still well-defined.
std::atomic<platform::Event*> gStopEvent{nullptr};
std::atomic<bool> gCompressedResponsesDisabled{false};
std::atomic<size_t> gMaxRequestBodySize{HttpServer::kDefaultMaxRequestBodySize};

// The server whose start runs on this thread: the kit reports start-up
// errors before its context can lead back to us.
thread_local HttpServer* tlsStartingServer = nullptr;
// The status of the response written on this thread (for the kit's
// access log); 0 when the handler wrote nothing through sendResponse.
thread_local int tlsResponseStatus = 0;
// The connection of the request served on this thread closes after the
// answer although keep-alive is on (a refused body).
thread_local bool tlsClosingConnection = false;

constexpr size_t kBodyStep = 8192;
constexpr size_t kDeflateStep = 65536;
// A body up to this size goes out in the write of the head.
constexpr size_t kOneWriteBody = 16384;
// The thread's answer buffer keeps at most this much between answers: the
// small answers that are most of them, not a large one for every thread.
constexpr size_t kKeptAnswerBuffer = 8192;
constexpr int kDefaultThreads = 3;
// How long a connection that holds no whole request may go without a byte
// while every worker is taken.
constexpr std::chrono::milliseconds kQuietBeforeSentAway{250};
// Connections the kit accepts ahead of its workers (its own default is 20):
// the guard sees and sends away the slow ones among them, where behind a
// full queue they waited in the system's backlog, a request among them.
constexpr int kQueuedPerWorker = 8;
constexpr int kMinQueued = 20;
const char kListenBacklog[] = "1024";
const char kBindErrorPrefix[] = "set_ports_option: cannot bind";
const char kNoErrorSuffix[] = ": No error";

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mg_init_library(0); });
}

HttpServer* serverOf(const mg_connection* connection) {
    if (connection) {
        if (const mg_context* ctx = mg_get_context(connection)) {
            if (void* user = mg_get_user_data(ctx)) return static_cast<HttpServer*>(user);
        }
    }
    return tlsStartingServer;
}

// True for an entry that names a port only ("2604", "2604s"): such entries
// would listen on every interface.
bool isPortOnly(const std::string& entry) {
    return !entry.empty() && entry.find_first_of(".:[]+") == std::string::npos;
}

// The port an entry asks for, -1 when it cannot be read.
int entryPort(const std::string& entry) {
    size_t colon = entry.rfind(':');
    size_t begin = colon == std::string::npos ? 0 : colon + 1;
    int port = 0;
    size_t i = begin;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && port < 100000; ++i)
        port = port * 10 + (entry[i] - '0');
    return i == begin ? -1 : port;
}

// A header name must be a token: no separators, blanks or control bytes.
// Every name and value of every answer is checked: a table of the bytes
// instead of a search of the separators for each byte.
struct HeaderByteTable {
    bool token[256] = {};
    constexpr HeaderByteTable() {
        for (int c = 33; c < 127; ++c) token[c] = true;
        for (const char* s = "()<>@,;:\\\"/[]?={}"; *s; ++s) token[static_cast<unsigned char>(*s)] = false;
    }
};
constexpr HeaderByteTable kHeaderBytes;

bool isValidHeaderName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!kHeaderBytes.token[static_cast<unsigned char>(c)]) return false;
    return true;
}

// Field values may hold any byte but the ones that end a line (and NUL,
// which some clients take as the end).
bool isValidHeaderValue(const std::string& value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// The heads of the thread's last answer, each as it was found valid: an
// answer's heads are mostly those of the answer before it (the few every
// answer of the local interface carries), and one equal to a head found
// valid is valid, where the byte-by-byte checks were some five hundred
// instructions of every answer. Long heads are not kept.
class CheckedHeads {
public:
    bool has(std::size_t at, const std::string& name, const std::string& value) const {
        return at < heads_.size() && heads_[at].first == name && heads_[at].second == value;
    }
    void note(std::size_t at, const std::string& name, const std::string& value) {
        if (at >= kMaxHeads || name.size() + value.size() > kMaxHeadBytes) return;
        if (heads_.size() <= at) heads_.resize(at + 1);
        heads_[at].first.assign(name);
        heads_[at].second.assign(value);
    }

private:
    static constexpr std::size_t kMaxHeads = 16;
    static constexpr std::size_t kMaxHeadBytes = 256;
    std::vector<std::pair<std::string, std::string>> heads_;
};

bool isValidHttpVersion(const std::string& version) {
    return !version.empty() && version.size() <= 8 &&
           std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A header (name in any case) whose value is the token, in any case.
bool hasHeaderToken(const HttpHeaderMap& headers, const char* name, const char* token) {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name) != 0) continue;
        size_t b = 0, e = value.size();
        while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
        if (e - b == std::strlen(token) && strncasecmp(value.data() + b, token, e - b) == 0) return true;
    }
    return false;
}

[[noreturn]] void refuseHeader(const std::string& what) { throw RuntimeError(istring(11586).format(what)); }

// Raw deflate of the whole body in 64 KiB output steps; false when zlib
// fails in any way (the caller then sends the body as it is).
bool deflateBody(const char* body, int length, std::vector<char>& out) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body));
    stream.avail_in = static_cast<uInt>(length);
    out.clear();
    int flush = Z_NO_FLUSH;
    for (;;) {
        if (stream.avail_out == 0) {
            size_t used = out.size();
            out.resize(used + kDeflateStep);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream.avail_out = static_cast<uInt>(kDeflateStep);
        }
        int rc = deflate(&stream, flush);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            flush = Z_FINISH;
            continue;
        }
        deflateEnd(&stream);
        return false;
    }
    out.resize(out.size() - stream.avail_out);
    return deflateEnd(&stream) == Z_OK;
}

// The socket of the connection from remotePort on the client's side to
// serverPort on ours; -1 when none is found. The kit does not hand out its
// sockets, and the body reader needs to know how much has arrived.
int findConnectionSocket(int serverPort, int remotePort) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd == ::dirfd(folder)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        auto portOf = [](const sockaddr_storage& address) {
            if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
            if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
            return uint16_t(0);
        };
        if (portOf(local) == serverPort && portOf(peer) == remotePort) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// How much of the body to ask the kit for next: what has arrived on the
// socket, at least one byte and at most a step. The kit reads until it has
// all it was asked for, so asking for more than has come would wait on the
// client byte by byte.
// A chunked body's bytes hold their chunks' sizes too: an eighth of what
// arrived is less than the body's part of it unless the chunks are tiny.
size_t nextBodyRead(int fd, bool chunked) {
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return 1;
    const size_t part = chunked ? static_cast<size_t>(waiting) / 8 : static_cast<size_t>(waiting);
    return std::clamp<size_t>(part, 1, kBodyStep);
}

// Opens and closes a connection to a listener of ours. The kit's listening
// thread polls its sockets with a 2 s time-out and only then notices a stop;
// a connection wakes it at once.
void pokeListener(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (address == "0.0.0.0" || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
}

// The line of the in-flight counts this thread counts on, handed out in
// turn.
std::atomic<std::size_t> nextInFlightLine{0};
// The server whose request runs on this thread, if any: its stop does not
// wait for the request that called it.
thread_local const HttpServer* tlsServingServer = nullptr;
// How long stop lets requests in flight finish their answers before the
// kit's stop cuts them off.
constexpr std::chrono::seconds kStopWaitsForRequests{2};

// The thread keeps a few small maps' entries, not the largest it has seen.
constexpr std::size_t kMaxSpareHeaderMaps = 4;
constexpr std::size_t kMaxSpareHeaderEntries = 32;
constexpr std::size_t kMaxSpareHeaderText = 1024;

}  // namespace

std::vector<HttpHeaderMap::value_type> HttpHeaderMap::takeSpareEntries() {
    auto* spares = misc::ThreadSpares<std::vector<value_type>>::existing();
    if (!spares || spares->empty()) return {};
    std::vector<value_type> entries = std::move(spares->back());
    spares->pop_back();
    return entries;
}

void HttpHeaderMap::keepSpareEntries(std::vector<value_type>& entries) noexcept {
    if (entries.capacity() == 0 || entries.capacity() > kMaxSpareHeaderEntries) return;
    try {
        auto* spares = misc::ThreadSpares<std::vector<value_type>>::list(kMaxSpareHeaderMaps);
        if (!spares || spares->size() >= kMaxSpareHeaderMaps) return;
        for (value_type& entry : entries) {
            if (entry.first.capacity() > kMaxSpareHeaderText) std::string().swap(entry.first);
            if (entry.second.capacity() > kMaxSpareHeaderText) std::string().swap(entry.second);
        }
        spares->push_back(std::move(entries));
    } catch (...) {
        // No memory for the thread's list: the entries are freed with the map.
    }
}

// One request in flight for as long as the object lives. Counted before
// the request looks whether stop has begun, which stop marks before it
// reads the counts (both in the one order of sequentially consistent
// operations): either stop sees the request, or the request sees stop.
class HttpServer::InFlight {
public:
    explicit InFlight(HttpServer& server) : line_(server.inFlight_[lineIndex()].count), outer_(tlsServingServer) {
        line_.fetch_add(1);
        tlsServingServer = &server;
    }
    ~InFlight() {
        tlsServingServer = outer_;
        line_.fetch_sub(1);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    static std::size_t lineIndex() {
        thread_local const std::size_t index = nextInFlightLine.fetch_add(1, std::memory_order_relaxed) % kInFlightLines;
        return index;
    }
    std::atomic<int64_t>& line_;
    const HttpServer* const outer_;
};

int64_t HttpServer::requestsInFlight() const {
    int64_t count = 0;
    for (const InFlightLine& line : inFlight_) count += line.count.load();
    return count;
}

HttpServer::~HttpServer() = default;

void HttpServer::setStopEvent(platform::Event* event) { gStopEvent.store(event); }
void HttpServer::setCompressedResponsesDisabled(bool disabled) { gCompressedResponsesDisabled.store(disabled); }
void HttpServer::setMaxRequestBodySize(size_t bytes) { gMaxRequestBodySize.store(bytes); }
size_t HttpServer::maxRequestBodySize() { return gMaxRequestBodySize.load(); }

void HttpServer::start(const std::vector<std::string>& listeningPorts, int numThreads) {
    std::lock_guard<std::mutex> serial(startStopMutex_);
    CThreadSafetyExLock guard(&lock_);
    if (context_) return;

    std::vector<std::string> entries;
    std::string joined;
    for (const std::string& given : listeningPorts) {
        std::string entry = isPortOnly(given) ? "127.0.0.1:" + given : given;
        if (!joined.empty()) joined += ',';
        joined += entry;
        entries.push_back(std::move(entry));
    }
    const int workers = numThreads > 0 ? numThreads : kDefaultThreads;
    std::string threads = std::to_string(workers);
    // Without tcp_nodelay a small answer waits on Nagle's algorithm for the
    // client's delayed ACK. No document root: the kit serves no files, and
    // answers what we leave unhandled with 404.
    const std::string queued = std::to_string(std::max(kMinQueued, workers * kQueuedPerWorker));
    const std::string requestTimeout = std::to_string(requestTimeoutMs_);
    const std::string keepAliveTimeout = std::to_string(keepAliveTimeoutMs_);
    std::vector<const char*> options = {"listening_ports",
                                        joined.c_str(),
                                        "num_threads",
                                        threads.c_str(),
                                        "enable_directory_listing",
                                        "no",
                                        "enable_keep_alive",
                                        keepAlive_ ? "yes" : "no",
                                        "tcp_nodelay",
                                        "1",
                                        "connection_queue",
                                        queued.c_str(),
                                        "listen_backlog",
                                        kListenBacklog};
    if (requestTimeoutMs_ > 0) options.insert(options.end(), {"request_timeout_ms", requestTimeout.c_str()});
    if (keepAliveTimeoutMs_ > 0) options.insert(options.end(), {"keep_alive_timeout_ms", keepAliveTimeout.c_str()});
    options.push_back(nullptr);
    {
        std::lock_guard<std::mutex> g(lastErrorMutex_);
        lastError_.clear();
        startMessages_.clear();
    }

    initLibraryOnce();
    mg_callbacks callbacks{};
    callbacks.begin_request = &HttpServer::beginRequestCallback;
    callbacks.init_connection = &HttpServer::initConnectionCallback;
    callbacks.connection_close = &HttpServer::connectionCloseCallback;
    guardShared_.held.store(0);
    workers_.store(workers);
    callbacks.log_message = &HttpServer::logMessageCallback;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options.data();
    char errorText[256] = "";
    mg_error_data error{};
    error.text = errorText;
    error.text_buffer_size = sizeof(errorText);

    // The requests of the kit about to start wait for the lock, and so for
    // the entries of this start, not those of the one before.
    publishedPorts_.store(nullptr, std::memory_order_release);
    tlsStartingServer = this;
    mg_context* ctx = mg_start2(&init, &error);
    tlsStartingServer = nullptr;

    if (ctx) {
        context_ = ctx;
        auto published = std::make_unique<RequestPorts>();
        std::vector<mg_server_port> ports(entries.size() + 4);
        int n = mg_get_server_ports(ctx, static_cast<int>(ports.size()), ports.data());
        if (n == static_cast<int>(entries.size())) {
            for (int i = 0; i < n; ++i) published->ports.push_back(ports[i].port);
        } else {
            for (const std::string& entry : entries) published->ports.push_back(entryPort(entry));
        }
        published->entries = std::move(entries);
        guard_ =
            std::make_unique<internal::SlowClientGuard>(published->ports, workers, guardShared_, kQuietBeforeSentAway);
        publishedPorts_.store(published.get(), std::memory_order_release);
        startedPorts_ = std::move(published);
        return;
    }

    // The kit logs the bind error and then a summary ("Failed to setup
    // server ports"); the bind error is the one callers need. This kit
    // version leaves out the name of its option step in front of it, which
    // callers look for, so it is put back.
    std::string message = lastError();
    {
        std::lock_guard<std::mutex> g(lastErrorMutex_);
        for (const std::string& logged : startMessages_) {
            if (logged.compare(0, 11, "cannot bind") == 0 || logged.compare(0, 11, "Cannot bind") == 0) {
                message = "set_ports_option: c" + logged.substr(1);
                break;
            }
            if (logged.compare(0, sizeof(kBindErrorPrefix) - 1, kBindErrorPrefix) == 0) {
                message = logged;
                break;
            }
        }
        startMessages_.clear();
    }
    if (message.compare(0, sizeof(kBindErrorPrefix) - 1, kBindErrorPrefix) == 0) {
        size_t suffix = sizeof(kNoErrorSuffix) - 1;
        if (message.size() >= suffix && message.compare(message.size() - suffix, suffix, kNoErrorSuffix) == 0)
            message.resize(message.size() - suffix);
        throw CantBindHttpServerException(message);
    }
    throw RuntimeError(istring(11554));
}

void HttpServer::stop() {
    std::lock_guard<std::mutex> serial(startStopMutex_);
    mg_context* ctx = nullptr;
    std::vector<std::pair<std::string, int>> listeners;
    {
        CThreadSafetyExLock guard(&lock_);
        ctx = context_;
        if (!ctx) return;
        context_ = nullptr;
        stopping_.store(true);
        const RequestPorts& started = *startedPorts_;  // made by the start that set context_
        for (size_t i = 0; i < started.entries.size() && i < started.ports.size(); ++i) {
            const std::string& entry = started.entries[i];
            size_t colon = entry.rfind(':');
            if (entry[0] != '[' && colon != std::string::npos && started.ports[i] > 0)
                listeners.emplace_back(entry.substr(0, colon), started.ports[i]);
        }
    }
    // Not under lock_: a worker that is about to take it shared must be able
    // to finish, or the kit would wait for it forever. Requests that arrive
    // from now on are refused (stopping_); those in flight finish their
    // answers first, since the kit's stop cuts off their writes. A stop
    // called by a request of this server does not wait for that request.
    // The wait has an end: a client that stalls halfway through the body
    // it promised, or reads none of a long answer, would otherwise hold
    // the stop for as long as it pleased; the kit's stop then ends such
    // requests as it always has.
    const int64_t own = tlsServingServer == this ? 1 : 0;
    const auto waitEnds = std::chrono::steady_clock::now() + kStopWaitsForRequests;
    while (requestsInFlight() > own && std::chrono::steady_clock::now() < waitEnds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The guard goes first: what it would send away, the kit's stop ends.
    guard_.reset();
    std::atomic<bool> stopped{false};
    std::thread waker([&] {
        for (int round = 0; round < 200 && !stopped.load(); ++round) {
            for (const auto& [address, port] : listeners) pokeListener(address, port);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    mg_stop(ctx);
    stopped.store(true);
    waker.join();
    stopping_.store(false);
}

bool HttpServer::isRunning() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return context_ != nullptr;
}

std::vector<std::string> HttpServer::listeningPorts() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return startedPorts_ ? startedPorts_->entries : std::vector<std::string>();
}

std::string HttpServer::lastError() const {
    std::lock_guard<std::mutex> g(lastErrorMutex_);
    return lastError_;
}

void HttpServer::getListeningPorts(std::vector<std::string>& out) const {
    CThreadSafetyExSharedLock guard(&lock_);
    if (!context_) throw RuntimeError(istring(11555));
    const std::vector<std::string>& entries = startedPorts_->entries;
    std::vector<mg_server_port> ports(entries.size() + 4);
    int n = mg_get_server_ports(context_, static_cast<int>(ports.size()), ports.data());
    if (n < 0) throw RuntimeError(istring(11555));
    out.clear();
    for (int i = 0; i < n; ++i) {
        // The kit reports ports, not addresses; the address is the one the
        // matching entry named (127.0.0.1 for entries without one).
        std::string address = "127.0.0.1";
        if (static_cast<size_t>(i) < entries.size()) {
            const std::string& entry = entries[i];
            size_t colon = entry.rfind(':');
            if (colon != std::string::npos && colon > 0 && entry[0] != '[') address = entry.substr(0, colon);
        }
        out.push_back(address + ":" + std::to_string(ports[i].port));
    }
}

// No exception may leave a callback into the kit's C code.
int HttpServer::beginRequestCallback(mg_connection* connection) {
    HttpServer* server = serverOf(connection);
    if (!server) return 0;
    tlsResponseStatus = 0;
    tlsClosingConnection = false;
    bool handled = false;
    try {
        handled = server->onRequest(kEventNewRequest, connection, nullptr);
    } catch (const std::exception& e) {
        // Only when even the error answer could not be written (the request
        // line gave a version we refuse to repeat).
        XLOG(httpServerGroup) << "HttpServer: request failed: " << e.what() << std::endl;
        handled = tlsResponseStatus != 0;
    } catch (...) {
        handled = tlsResponseStatus != 0;
    }
    if (!handled) return 0;
    int status = tlsResponseStatus;
    return status >= 1 && status <= 999 ? status : 200;
}

int HttpServer::initConnectionCallback(const mg_connection* connection, void**) {
    if (HttpServer* server = serverOf(connection))
        internal::connectionOpened(server->guardShared_, server->workers_.load());
    return 0;
}

void HttpServer::connectionCloseCallback(const mg_connection* connection) {
    if (HttpServer* server = serverOf(connection)) internal::connectionClosing(server->guardShared_);
}

int HttpServer::logMessageCallback(const mg_connection* connection, const char* message) {
    try {
        if (HttpServer* server = serverOf(connection))
            server->onRequest(kEventLogMessage, const_cast<mg_connection*>(connection), message);
    } catch (...) {
        // A message that cannot be stored is lost; the kit goes on.
    }
    // Handled here: the kit writes no log of its own.
    return 1;
}

const HttpServer::RequestPorts* HttpServer::requestPorts() const {
    if (const RequestPorts* ports = publishedPorts_.load(std::memory_order_acquire)) return ports;
    CThreadSafetyExSharedLock guard(&lock_);
    return publishedPorts_.load(std::memory_order_acquire);
}

std::string HttpServer::findLocalAddress(mg_connection* connection, const RequestPorts* ports) {
    // The kit gives the local port of a connection, not its address: an
    // entry matches when it bound that port. Entries that name an address
    // accept only on it, so the match is exact for them.
    const mg_request_info* info = mg_get_request_info(connection);
    if (!info) return std::string();
    const size_t count = ports ? std::min(ports->entries.size(), ports->ports.size()) : 0;
    for (size_t i = 0; i < count; ++i) {
        if (ports->ports[i] != info->server_port) continue;
        const std::string& entry = ports->entries[i];
        if (entry.compare(0, 8, "0.0.0.0:") != 0 && entry[0] != '[') return entry;
    }
    // A wildcard listener: on loopback both ends share the address.
    return info->remote_addr;
}

bool HttpServer::onRequest(int event, mg_connection* connection, const char* message) {
    if (event == kEventLogMessage) {
        // Start-up errors arrive on the starting thread while it holds lock_
        // exclusively; lastError_ has its own guard, so take nothing else.
        std::string text = message ? message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        {
            std::lock_guard<std::mutex> g(lastErrorMutex_);
            lastError_ = text;
            if (tlsStartingServer == this) startMessages_.push_back(text);
        }
        XLOG(httpServerGroup) << "HttpServer: " << text << std::endl;
        return false;
    }
    platform::Event* stopEvent = gStopEvent.load();
    if (stopEvent && stopEvent->isSet()) return false;
    if (event != kEventNewRequest || !connection) return false;
    const InFlight inFlight(*this);
    if (stopping_.load()) return false;

    return onNewRequest(connection, findLocalAddress(connection, requestPorts()));
}

bool HttpServer::onNewRequest(mg_connection* connection, const std::string& localAddress) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (!info) return false;
    // The thread's own map, cleared for each of its requests: the room
    // for the entries stays from one request to the next (a server thread
    // serves one request at a time).
    thread_local HttpHeaderMap kept;
    HttpHeaderMap& headers = kept;
    headers.clear();
    headers.reserve(static_cast<size_t>(std::clamp(info->num_headers, 0, MG_MAX_HEADERS)));
    for (int i = 0; i < info->num_headers && i < MG_MAX_HEADERS; ++i) {
        const mg_header& h = info->http_headers[i];
        if (h.name) headers[h.name] = h.value ? h.value : "";
    }
    std::string httpVersion = info->http_version ? info->http_version : "1.0";

    const size_t cap = maxRequestBodySize();
    // The kit would otherwise read and discard the rest of a refused body
    // before it closes, waiting for bytes that may never come.
    if (info->content_length > 0 && static_cast<unsigned long long>(info->content_length) > cap) {
        mg_disable_connection_keep_alive(connection);
        tlsClosingConnection = true;
        sendResponse(connection, headers, httpVersion, 413, istring(11585), HttpHeaderMap(), nullptr, 0);
        return true;
    }
    // The kit's time-out bounds the head as a whole but each read of the
    // body alone: a client sending a byte now and then would hold a thread
    // for as long as it liked. The body gets the same time as the head, in
    // all; a read may wait out one more time-out before the check.
    const bool chunked = mg_get_header(connection, "Transfer-Encoding") != nullptr;
    const bool bodyExpected = info->content_length > 0 || chunked;
    // The clock is read for a body only: nearly every request has none
    // (one that sends bytes it did not announce gets its time from the
    // first of them).
    const auto deadlineFromNow = [&] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(requestTimeoutMs_);
    };
    std::optional<std::chrono::steady_clock::time_point> bodyDeadline;
    if (bodyExpected && requestTimeoutMs_ > 0) bodyDeadline = deadlineFromNow();
    // A body that stalls may be sent away while every worker is taken; a
    // request whose handler runs is not.
    internal::ServedRequest served(info->server_port, info->remote_port, bodyExpected);
    const int socket =
        requestTimeoutMs_ > 0 && bodyExpected ? findConnectionSocket(info->server_port, info->remote_port) : -1;
    std::vector<char> body;
    // Read into a buffer of the stack: a request without a body (nearly
    // every one) made and cleared 8 KB on the heap for a read of nothing.
    char chunk[kBodyStep];
    for (;;) {
        // Without a time-out, or without the socket, the kit's reads are
        // as they always were.
        const size_t step = socket >= 0 ? nextBodyRead(socket, chunked) : kBodyStep;
        int n = mg_read(connection, chunk, step);
        if (n <= 0) break;
        body.insert(body.end(), chunk, chunk + n);
        served.bodyReceived(body.size());
        if (requestTimeoutMs_ > 0 && !bodyDeadline) bodyDeadline = deadlineFromNow();
        if (requestTimeoutMs_ > 0 && std::chrono::steady_clock::now() > *bodyDeadline) {
            mg_disable_connection_keep_alive(connection);
            tlsClosingConnection = true;
            sendResponse(connection, headers, httpVersion, 408, istring(11587), HttpHeaderMap(), nullptr, 0);
            return true;
        }
        if (body.size() > cap) {
            mg_disable_connection_keep_alive(connection);
            tlsClosingConnection = true;
            sendResponse(connection, headers, httpVersion, 413, istring(11585), HttpHeaderMap(), nullptr, 0);
            return true;
        }
    }
    // A body that stopped short of its declared length is no request: the
    // handler would act on part of it.
    if (info->content_length > 0 && body.size() < static_cast<unsigned long long>(info->content_length)) {
        mg_disable_connection_keep_alive(connection);
        tlsClosingConnection = true;
        sendResponse(connection, headers, httpVersion, 408, istring(11587), HttpHeaderMap(), nullptr, 0);
        return true;
    }
    served.bodyRead();
    const char* bodyPtr = nullptr;
    int bodyLength = 0;
    if (!body.empty()) {
        body.push_back('\0');
        bodyPtr = body.data();
        bodyLength = static_cast<int>(body.size());
    }
    std::string method = info->request_method ? info->request_method : "";
    // The decoded, cleaned path: "/a/../b" never reaches a handler as such.
    const char* path = info->local_uri ? info->local_uri : info->request_uri;
    std::string uri = path ? path : "";
    // The thread's own text, as the headers are: a query that carries a
    // token is past the length a string holds in place, and made one
    // allocation a request. A long one's room is not kept for every later
    // request.
    thread_local std::string keptQuery;
    std::string& query = keptQuery;
    query.assign(info->query_string ? info->query_string : "");
    struct ReleaseLong {
        std::string& text;
        ~ReleaseLong() {
            if (text.capacity() > kKeptAnswerBuffer) std::string().swap(text);
        }
    } release{query};
    try {
        return handleRequest(connection, method, uri, httpVersion, query, headers, bodyPtr, bodyLength, localAddress);
    } catch (const std::exception& e) {
        sendInternalServerError(connection, headers, httpVersion, e.what());
        return true;
    }
}

bool HttpServer::handleRequest(mg_connection*, const std::string&, const std::string&, const std::string&,
                               const std::string&, const HttpHeaderMap&, const char*, int, const std::string&) {
    return false;
}

template <typename PutHeaders, typename SaysClose>
void HttpServer::writeAnswer(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                             const std::string& httpVersion, int status, const std::string& statusText,
                             const PutHeaders& putHeaders, bool hasLength, const SaysClose& headersSayClose,
                             const char* body, int length) {
    // The answer is put together in the thread's own buffer, used again by
    // its next answer: a small answer is one allocation less, and one write.
    // Its size is counted first and the pieces copied into place: an
    // append for each piece measured, checked room and wrote the end mark
    // again, some twenty times an answer.
    const bool framed = body || hasLength;
    char statusDigits[24];
    const std::string_view statusNumber(statusDigits,
                                        std::to_chars(statusDigits, statusDigits + sizeof statusDigits, status).ptr -
                                            statusDigits);
    char lengthDigits[24];
    std::string_view lengthNumber;
    if (body && !hasLength)
        lengthNumber = std::string_view(
            lengthDigits, std::to_chars(lengthDigits, lengthDigits + sizeof lengthDigits, length).ptr - lengthDigits);
    // An HTTP/1.1 client keeps a connection unless told otherwise, and would
    // send its next request into one we close. An answer without a length
    // already ends with the close; one that asked for the close knows.
    const bool addClose = framed && (!keepAlive_ || tlsClosingConnection) && httpVersion != "1.0" &&
                          !hasHeaderToken(requestHeaders, "Connection", "close") && !headersSayClose();
    // One write for a small answer: with tcp_nodelay every write is a packet.
    const bool bodyInHead = body && length > 0 && static_cast<size_t>(length) <= kOneWriteBody;
    constexpr std::string_view kLengthHeader = "Content-Length: ";
    constexpr std::string_view kCloseHeader = "Connection: close\r\n";
    // The pieces in their order, walked once to count and once to copy:
    // one list, so the count cannot miss a piece the copy writes.
    const auto pieces = [&](auto&& put) {
        put("HTTP/");
        put(httpVersion);
        put(" ");
        put(statusNumber);
        put(" ");
        put(statusText);
        put("\r\n");
        putHeaders(put);
        if (!lengthNumber.empty()) {
            put(kLengthHeader);
            put(lengthNumber);
            put("\r\n");
        }
        if (addClose) put(kCloseHeader);
        put("\r\n");
        if (bodyInHead) put(std::string_view(body, static_cast<size_t>(length)));
    };
    size_t size = 0;
    pieces([&size](std::string_view piece) { size += piece.size(); });
    thread_local std::string kept;
    std::string& head = kept;
    head.resize(size);
    char* at = head.data();
    pieces([&at](std::string_view piece) {
        if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    });
    tlsResponseStatus = status;
    // Only the close of the connection can end an answer without a length.
    if (!body && !hasLength) mg_disable_connection_keep_alive(connection);
    mg_write(connection, head.data(), head.size());
    if (!bodyInHead && body && length > 0) mg_write(connection, body, static_cast<size_t>(length));
    // A large answer's buffer is not kept for every later one.
    if (head.capacity() > kKeptAnswerBuffer) std::string().swap(head);
}

void HttpServer::sendResponse(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                              const std::string& httpVersion, int status, const std::string& statusText,
                              const HttpHeaderMap& responseHeaders, const char* body, int length) {
    // Everything that goes into the head is checked before a byte is
    // written: a handler may have copied any of it from the request.
    if (!isValidHttpVersion(httpVersion)) refuseHeader("HTTP/" + httpVersion);
    if (!isValidHeaderValue(statusText)) refuseHeader(std::to_string(status));
    thread_local CheckedHeads checked;
    std::size_t place = 0;
    for (const auto& [name, value] : responseHeaders) {
        if (!checked.has(place, name, value)) {
            if (!isValidHeaderName(name) || !isValidHeaderValue(value))
                refuseHeader(misc::printableString(name.data(), name.size()));
            checked.note(place, name, value);
        }
        ++place;
    }
    if (length < 0) length = 0;

    const HttpHeaderMap* headers = &responseHeaders;
    // Made only for a deflated answer: a map takes and gives back the
    // thread's spare entries, twice the work of most answers' headers.
    std::optional<HttpHeaderMap> compressedHeaders;
    std::vector<char> compressed;
    if (gCompressedResponsesDisabled.load()) {
        XLOG(httpServerCompressionGroup) << "Compressed responses are disabled: #bytes=" << length << std::endl;
    } else if (body && length > 0) {
        auto accept = requestHeaders.find("Accept-Encoding");
        if (accept != requestHeaders.end() && accept->second.find("deflate") != std::string::npos) {
            XLOG(httpServerCompressionGroup) << "Compressing response: #bytes=" << length << std::endl;
            if (deflateBody(body, length, compressed)) {
                compressedHeaders.emplace(responseHeaders);
                (*compressedHeaders)["Content-Encoding"] = "deflate";
                (*compressedHeaders)["Content-Length"] = std::to_string(compressed.size());
                XLOG(httpServerCompressionGroup)
                    << "- Compressed #bytes=" << compressed.size() << " (" << std::fixed << std::setprecision(2)
                    << 100.0 * static_cast<double>(compressed.size()) / length << "%)" << std::endl;
                headers = &*compressedHeaders;
                body = compressed.data();
                length = static_cast<int>(compressed.size());
            }
        }
    }

    writeAnswer(
        connection, requestHeaders, httpVersion, status, statusText,
        [headers](auto&& put) {
            for (const auto& [name, value] : *headers) {
                put(name);
                put(": ");
                put(value);
                put("\r\n");
            }
        },
        headers->find("Content-Length") != headers->end(),
        [headers] { return hasHeaderToken(*headers, "Connection", "close"); }, body, length);
}

PreparedHeaders::PreparedHeaders(const HttpHeaderMap& headers) : map_(headers) {
    std::size_t size = 0;
    for (const auto& [name, value] : map_) size += name.size() + value.size() + 4;
    lines_.reserve(size);
    for (const auto& [name, value] : map_) {
        if (refused_.empty() && (!isValidHeaderName(name) || !isValidHeaderValue(value)))
            refused_ = misc::printableString(name.data(), name.size());
        lines_.append(name).append(": ").append(value).append("\r\n");
    }
    hasLength_ = map_.find("Content-Length") != map_.end();
    saysClose_ = hasHeaderToken(map_, "Connection", "close");
}

void HttpServer::sendResponse(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                              const std::string& httpVersion, int status, const std::string& statusText,
                              const PreparedHeaders& responseHeaders, const char* body, int length) {
    // A body that may go out deflated takes the map's way, which says so
    // (and logs it).
    if (gCompressedResponsesDisabled.load() || (body && length > 0 && requestHeaders.count("Accept-Encoding"))) {
        sendResponse(connection, requestHeaders, httpVersion, status, statusText, responseHeaders.map_, body, length);
        return;
    }
    if (!isValidHttpVersion(httpVersion)) refuseHeader("HTTP/" + httpVersion);
    if (!isValidHeaderValue(statusText)) refuseHeader(std::to_string(status));
    if (!responseHeaders.refused_.empty()) refuseHeader(responseHeaders.refused_);
    if (length < 0) length = 0;
    const std::string_view lines = responseHeaders.lines_;
    writeAnswer(
        connection, requestHeaders, httpVersion, status, statusText, [lines](auto&& put) { put(lines); },
        responseHeaders.hasLength_, [&responseHeaders] { return responseHeaders.saysClose_; }, body, length);
}

void HttpServer::sendBuffer(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                            const std::string& httpVersion, const char* data, int length) {
    HttpHeaderMap headers{{"Content-Length", std::to_string(length)}};
    sendResponse(connection, requestHeaders, httpVersion, 200, "OK", headers, data, length);
}

void HttpServer::sendData(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                          const std::string& httpVersion, const std::vector<uint8_t>& data) {
    HttpHeaderMap headers{{"Content-Length", std::to_string(data.size())}};
    const char* bytes = data.empty() ? nullptr : reinterpret_cast<const char*>(data.data());
    sendResponse(connection, requestHeaders, httpVersion, 200, "OK", headers, bytes, static_cast<int>(data.size()));
}

void HttpServer::sendText(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                          const std::string& httpVersion, const std::string& text) {
    HttpHeaderMap headers{{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(text.size())}};
    sendResponse(connection, requestHeaders, httpVersion, 200, "OK", headers, text.data(),
                 static_cast<int>(text.size()));
}

namespace {
// An empty body with its length, so that the connection may carry the
// client's next request.
const HttpHeaderMap kEmptyBodyHeaders{{"Content-Length", "0"}};
}  // namespace

void HttpServer::sendBadRequest(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                                const std::string& httpVersion) {
    sendResponse(connection, requestHeaders, httpVersion, 400, istring(11557), kEmptyBodyHeaders, nullptr, 0);
}

void HttpServer::sendNotFound(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                              const std::string& httpVersion) {
    sendResponse(connection, requestHeaders, httpVersion, 404, istring(11558), kEmptyBodyHeaders, nullptr, 0);
}

void HttpServer::sendInternalServerError(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                                         const std::string& httpVersion, const std::string& message) {
    std::string statusText = istring(11559);
    std::string body;
    if (!message.empty()) body = statusText + ":\n\n" + message;
    sendResponse(connection, requestHeaders, httpVersion, 500, statusText, HttpHeaderMap(), body.data(),
                 static_cast<int>(body.size()));
}

}  // namespace net
