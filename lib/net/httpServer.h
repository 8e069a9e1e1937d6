#pragma once
// The embedded HTTP server: CivetWeb underneath, one virtual request handler
// on top. The class serves nothing itself; subclasses override
// handleRequest and answer through the send operations.
//
// Every request handler runs on one of the kit's worker threads. Start and
// stop hold the server's lock exclusively. A request reads the listening
// entries its start left, which stay as they are until the server has
// stopped and starts again, without the lock: a request that comes in
// while its start is still at work waits for the lock, and so for the
// start. Stop gives the requests in flight a while (two seconds) to finish
// their answers before it stops the kit.
//
// Hardening over a bare kit: entries without an address bind 127.0.0.1
// only; while every worker holds a connection, connections that send
// nothing and hold no whole request are sent away, so that any number of
// slow clients leaves a worker for a request that has come whole (see
// slowClients.h); request bodies are capped (413 past the cap); a response header
// name or value, a status text or a version holding a line break (or any
// other byte that could end a header line) is refused, so nothing a
// handler copies from a request can split a response; requests that
// arrive once stopping has begun are refused, so stop cannot deadlock
// against them.

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "net/slowClients.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mg_connection;
struct mg_context;

namespace platform {
class Event;
}

namespace net {

// A listening address was not bound (the port is in use, the address does
// not exist here); the text is the kit's own message.
class CantBindHttpServerException : public RuntimeError {
public:
    explicit CantBindHttpServerException(const std::string& message) : RuntimeError(message) {}
};

// The headers of a request or an answer: one value per name, names
// compared byte by byte, kept in that order (the order an answer writes
// them in). A later assignment to a name replaces the earlier value; a
// list given at construction keeps the first of a repeated name. An
// answer has a handful of headers: a sorted vector makes one allocation
// where a tree made one for each header.
//
// Every request makes a few maps, each with a few headers whose names or
// values are past what a string holds in place: a map's entries outlive
// it in its thread, texts and all, and the next map of that thread
// writes its headers into their room instead of making new texts.
class HttpHeaderMap {
public:
    using value_type = std::pair<std::string, std::string>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    // The entries of an earlier map of this thread serve, if any, once a
    // header goes in: a map that stays empty (an answer whose headers go
    // out in their prepared form) takes and gives back nothing.
    HttpHeaderMap() = default;
    HttpHeaderMap(std::initializer_list<value_type> entries) : HttpHeaderMap() {
        reserve(entries.size());
        for (const value_type& entry : entries) {
            const iterator at = lowerBound(entry.first);
            if (at == end() || at->first != entry.first) insertAt(at, entry.first)->second = entry.second;
        }
    }
    HttpHeaderMap(const HttpHeaderMap& other) : HttpHeaderMap() { *this = other; }
    HttpHeaderMap(HttpHeaderMap&& other) noexcept : entries_(std::move(other.entries_)), size_(other.size_) {
        other.entries_.clear();
        other.size_ = 0;
    }
    HttpHeaderMap& operator=(const HttpHeaderMap& other) {
        if (this == &other) return *this;
        if (other.size_ > 0) takeSpareRoom();
        if (entries_.size() < other.size_) entries_.resize(other.size_);
        for (std::size_t i = 0; i < other.size_; ++i) {
            entries_[i].first.assign(other.entries_[i].first);
            entries_[i].second.assign(other.entries_[i].second);
        }
        size_ = other.size_;
        return *this;
    }
    HttpHeaderMap& operator=(HttpHeaderMap&& other) noexcept {
        if (this == &other) return *this;
        // The other map keeps this one's entries as its spare room.
        entries_.swap(other.entries_);
        size_ = other.size_;
        other.size_ = 0;
        return *this;
    }
    // Hands the entries to the thread's spare ones.
    ~HttpHeaderMap() { keepSpareEntries(entries_); }

    // The value of the name, an empty one inserted when absent.
    std::string& operator[](std::string_view name) {
        const iterator at = lowerBound(name);
        if (at != end() && at->first == name) return at->second;
        return insertAt(at, name)->second;
    }
    // Throws std::out_of_range when the name is absent.
    const std::string& at(std::string_view name) const {
        const const_iterator it = find(name);
        if (it == end()) throw std::out_of_range("no such header");
        return it->second;
    }
    const_iterator find(std::string_view name) const {
        const const_iterator at = lowerBound(name);
        return at != end() && at->first == name ? at : end();
    }
    iterator find(std::string_view name) {
        const iterator at = lowerBound(name);
        return at != end() && at->first == name ? at : end();
    }
    std::size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
    std::size_t erase(std::string_view name) {
        const iterator it = find(name);
        if (it == end()) return 0;
        // The entry goes behind the live ones, with its room.
        std::rotate(it, it + 1, end());
        --size_;
        return 1;
    }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The texts' room stays for the next headers.
    void clear() { size_ = 0; }
    void reserve(std::size_t count) {
        if (count > 0) takeSpareRoom();
        entries_.reserve(count);
    }

    bool operator==(const HttpHeaderMap& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    static std::vector<value_type> takeSpareEntries();
    static void keepSpareEntries(std::vector<value_type>& entries) noexcept;
    void takeSpareRoom() {
        if (entries_.capacity() == 0) entries_ = takeSpareEntries();
    }

    // The name at the place, with an empty value, in the room of the first
    // spare entry.
    iterator insertAt(const_iterator at, std::string_view name) {
        const std::ptrdiff_t index = at - begin();
        takeSpareRoom();
        if (size_ == entries_.size()) entries_.emplace_back();
        value_type& spare = entries_[size_];
        spare.first.assign(name);
        spare.second.clear();
        const iterator place = entries_.begin() + index;
        std::rotate(place, entries_.begin() + static_cast<std::ptrdiff_t>(size_),
                    entries_.begin() + static_cast<std::ptrdiff_t>(size_ + 1));
        ++size_;
        return place;
    }
    iterator lowerBound(std::string_view name) {
        return std::lower_bound(begin(), end(), name,
                                [](const value_type& entry, std::string_view n) { return entry.first < n; });
    }
    const_iterator lowerBound(std::string_view name) const {
        return std::lower_bound(begin(), end(), name,
                                [](const value_type& entry, std::string_view n) { return entry.first < n; });
    }

    // The first size_ are the headers; the rest are spare room.
    std::vector<value_type> entries_;
    std::size_t size_ = 0;
};

// Headers that many answers share, checked and put in their written form
// once: an answer that names them is written without a walk over a map,
// a check of every name and value, and their copy into the head. (An
// answer that is deflated goes out through the map, which gains the
// encoding and the length.)
class PreparedHeaders {
public:
    explicit PreparedHeaders(const HttpHeaderMap& headers);

private:
    friend class HttpServer;
    HttpHeaderMap map_;
    // Each "name: value\r\n", in the map's order.
    std::string lines_;
    // What the refusal names when a header could break the framing; empty
    // when none does.
    std::string refused_;
    bool hasLength_ = false;
    bool saysClose_ = false;
};

class HttpServer {
public:
    // Kit events handed to onRequest.
    static constexpr int kEventNewRequest = 0;
    static constexpr int kEventLogMessage = 3;

    // Bodies larger than this are refused with 413 unless changed.
    static constexpr size_t kDefaultMaxRequestBodySize = 16u * 1024u * 1024u;

    HttpServer() = default;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Does not stop the kit: the owner calls stop before destroying a
    // running server.
    virtual ~HttpServer();

    // Starts the kit on the entries ("127.0.0.1:2604", "0.0.0.0:80", "2604",
    // "127.0.0.1:0" for a port the system chooses) with numThreads worker
    // threads (3 when 0 or less). An entry made of a port alone binds
    // 127.0.0.1; name an address to listen elsewhere. A second start of a
    // running server does nothing. Throws CantBindHttpServerException when
    // an address was not bound, else RuntimeError 11554.
    virtual void start(const std::vector<std::string>& listeningPorts, int numThreads);

    // Keeps connections open between requests (HTTP/1.1, off by default).
    // Set before start. A kept connection holds its worker thread until it
    // closes or idles for a while, so the thread count then bounds the
    // clients served at once. Answers without "Content-Length" still close
    // their connection, which is what ends them. Whenever a connection
    // closes after a framed answer to an HTTP/1.1 request, the answer says
    // "Connection: close", so the client does not send into it again.
    void setKeepAlive(bool on) { keepAlive_ = on; }

    // How long a client may take to send a request's head (and then its
    // body: past that it gets 408 and the connection closes), and how long
    // a kept connection may idle before its next request, in milliseconds;
    // 0 leaves the kit's own (30 s and 0.5 s) and no limit on the body.
    // Each such client holds a worker thread meanwhile. Set before start.
    void setTimeouts(int requestMs, int keepAliveMs) {
        requestTimeoutMs_ = requestMs;
        keepAliveTimeoutMs_ = keepAliveMs;
    }

    // Stops the kit and waits for its threads; no-op when not running.
    virtual void stop();

    // Entry for every kit event; true when the event was fully handled.
    // message is the text of a log event (null for other events).
    virtual bool onRequest(int event, mg_connection* connection, const char* message = nullptr);

    // The request handler. body is null and bodyLength 0 without a body;
    // otherwise body holds the bytes followed by a NUL and bodyLength counts
    // that NUL. Answer through the send operations and return true; false
    // leaves the request to the kit (404). Exceptions of the standard
    // family become a 500 answer.
    virtual bool handleRequest(mg_connection* connection, const std::string& method, const std::string& uri,
                               const std::string& httpVersion, const std::string& queryString,
                               const HttpHeaderMap& headers, const char* body, int bodyLength,
                               const std::string& localAddress);

    // Writes one complete response, deflating the body when the request
    // accepts it. Throws RuntimeError 11586 (before writing anything) for a
    // header name, header value, status text or version that could break
    // the response's framing.
    virtual void sendResponse(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                              const std::string& httpVersion, int status, const std::string& statusText,
                              const HttpHeaderMap& responseHeaders, const char* body, int length);
    // The same with prepared headers: the bytes written are those of the
    // map they were prepared from.
    void sendResponse(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion,
                      int status, const std::string& statusText, const PreparedHeaders& responseHeaders,
                      const char* body, int length);

    // The addresses actually bound ("127.0.0.1:41234"), one per listening
    // socket. Valid only while running; throws RuntimeError 11555 when the
    // kit cannot list them.
    void getListeningPorts(std::vector<std::string>& out) const;
    bool isRunning() const;

    // The entries of the last successful start (ports alone completed to
    // 127.0.0.1:port); not cleared by stop.
    std::vector<std::string> listeningPorts() const;
    // The text of the latest message the kit logged.
    std::string lastError() const;

    // Process-wide settings, written once before any server runs.
    static void setStopEvent(platform::Event* event);
    static void setCompressedResponsesDisabled(bool disabled);
    static void setMaxRequestBodySize(size_t bytes);
    static size_t maxRequestBodySize();

    // Send operations: each calls sendResponse with the request's headers
    // and HTTP version.
    void sendBuffer(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion,
                    const char* data, int length);
    void sendData(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion,
                  const std::vector<uint8_t>& data);
    void sendText(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion,
                  const std::string& text);
    void sendBadRequest(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion);
    void sendNotFound(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion);
    void sendInternalServerError(mg_connection* connection, const HttpHeaderMap& requestHeaders,
                                 const std::string& httpVersion, const std::string& message);

private:
    // Writes the head (the headers through putHeaders) and the body.
    // headersSayClose is asked only when the close would otherwise be
    // added.
    template <typename PutHeaders, typename SaysClose>
    void writeAnswer(mg_connection* connection, const HttpHeaderMap& requestHeaders, const std::string& httpVersion,
                     int status, const std::string& statusText, const PutHeaders& putHeaders, bool hasLength,
                     const SaysClose& headersSayClose, const char* body, int length);
    static int beginRequestCallback(mg_connection* connection);
    static int initConnectionCallback(const mg_connection* connection, void** data);
    static void connectionCloseCallback(const mg_connection* connection);
    static int logMessageCallback(const mg_connection* connection, const char* message);
    bool onNewRequest(mg_connection* connection, const std::string& localAddress);
    // The entries and the ports they bound, as a request reads them.
    struct RequestPorts {
        std::vector<std::string> entries;
        std::vector<int> ports;
    };
    // Null while a start is at work (its requests then wait for the lock).
    const RequestPorts* requestPorts() const;
    static std::string findLocalAddress(mg_connection* connection, const RequestPorts* ports);

    mutable CThreadSafetyEx lock_;
    // The last successful start's entries and the port each bound. Made
    // before that start lets go of the lock, and kept until the next one:
    // stop has waited for every request of the server before a start can
    // come. The shared lock each request took for these (and so that stop
    // would wait for it) was a mutex of one cache line that all the worker
    // threads took and gave back, twice a request.
    std::unique_ptr<const RequestPorts> startedPorts_;
    std::atomic<const RequestPorts*> publishedPorts_{nullptr};
    mg_context* context_ = nullptr;
    std::string lastError_;
    // What the kit logged during the running start (it logs a summary after
    // the bind error).
    std::vector<std::string> startMessages_;
    // The log event can come from several worker threads at once.
    mutable std::mutex lastErrorMutex_;
    // Serialises start and stop, so that stop can let the kit wait for its
    // workers without holding lock_.
    std::mutex startStopMutex_;
    std::atomic<bool> stopping_{false};
    // Requests in flight, counted on a line of the counting thread's own
    // (the sum is what counts), so that the count costs a request no line
    // that the other worker threads write too.
    static constexpr std::size_t kInFlightLines = 16;
    struct alignas(64) InFlightLine {
        std::atomic<int64_t> count{0};
    };
    InFlightLine inFlight_[kInFlightLines];
    class InFlight;
    int64_t requestsInFlight() const;
    bool keepAlive_ = false;
    int requestTimeoutMs_ = 0;
    int keepAliveTimeoutMs_ = 0;
    // The guard that sends slow clients away while the kit's workers hold
    // a connection each (see slowClients.h), made by start and ended by
    // stop, and what the connections share with it.
    internal::GuardShared guardShared_;
    std::atomic<int> workers_{0};
    std::unique_ptr<internal::SlowClientGuard> guard_;
};

}  // namespace net
