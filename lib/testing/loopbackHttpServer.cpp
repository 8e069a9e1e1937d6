/*
 * Plays scripted HTTP answers on a loopback address. One thread accepts connections and gives each
 * a thread of its own, which reads a request, records it, asks the handler for a script and
 * carries out its steps. The mutex guards the recorded requests and the list of connection
 * threads. Waits on sockets are cut into polls of at most 20 ms, between which the threads look at
 * stopping_, so that stop() can join them soon.
 */
#include "testing/loopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

// Bounds of 1 MiB and 64 MiB on what one request can make the server hold. The head bound is
// tested before each read, so the data can pass it by up to one buffer.
constexpr size_t kMaxRequestHead = 1 << 20;
constexpr size_t kMaxRequestBody = 64 << 20;

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Gives up when the server stops, so that a client that no longer reads
// never holds up stop().
bool sendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stopping) {
    while (size > 0) {
        if (stopping.load()) return false;
        // Without blocking, a full send buffer gives EAGAIN, and the short poll below leads back
        // to the stopping test. MSG_NOSIGNAL turns a vanished client into an error instead of a
        // SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Gives the value of the first match. A missing header and an empty one both give "", and
// hasHeader() tells them apart.
std::string LoopbackHttpServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name)) return value;
    return std::string();
}

bool LoopbackHttpServer::Request::hasHeader(const std::string& name) const {
    for (const auto& entry : headers)
        if (equalsNoCase(entry.first, name)) return true;
    return false;
}

std::string LoopbackHttpServer::response(int code, const std::string& reason, const std::string& body,
                                         const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = keptResponse(code, reason, body, headers);
    // keptResponse() ends with the blank line and the body, so this position is just before the
    // blank line. For the body "hi" the text ends in "\r\n\r\nhi", and four characters from the
    // end the new header becomes the last one.
    text.insert(text.size() - body.size() - 2, "Connection: close\r\n");
    return text;
}

std::string LoopbackHttpServer::keptResponse(int code, const std::string& reason, const std::string& body,
                                             const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = std::string("HTTP/1.1 ") + std::to_string(code) + " " + reason + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        // A length or transfer encoding given by the caller suppresses the computed one, so a test
        // can announce a length that differs from the body.
        hasLength = hasLength || equalsNoCase(name, "Content-Length") || equalsNoCase(name, "Transfer-Encoding");
    }
    if (!hasLength) text += std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    return text + body;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const std::string& bindAddress)
    : handler_(std::move(handler)), address_(bindAddress) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        ::close(listenFd_);
        throw std::runtime_error("not a loopback address: " + address_);
    }
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 128) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, as the thread uses the listening socket at once. Clients can connect as soon
    // as the constructor returns.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    // A copy is returned, because connection threads may add requests while the test looks at the
    // result.
    std::lock_guard guard(mutex_);
    return requests_;
}

size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard guard(mutex_);
    return requests_.size();
}

void LoopbackHttpServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true)) return;
    // The accept thread goes first: after it, nothing uses the listening socket or adds to
    // connections_, so the list taken below is final.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(mutex_);
        // The threads are moved out and joined without the lock, since a connection thread needs
        // the mutex to record its request and joining under it could deadlock.
        threads.swap(connections_);
    }
    for (auto& thread : threads) thread.join();
}

bool LoopbackHttpServer::waitReadable(int fd, int ms) const {
    pollfd p{fd, POLLIN, 0};
    // A time-out and a poll error both give false; the callers then test stopping_ and try again.
    return ::poll(&p, 1, ms) > 0;
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_.load()) {
        if (!waitReadable(listenFd_, 20)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Sends small pieces at once, so that the single bytes of a Drip step are not held back
        // and merged.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int connection = ++connectionCount_;
        std::lock_guard guard(mutex_);
        // A finished thread stays in the list until stop() joins it.
        connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void LoopbackHttpServer::serve(int fd, int connection) {
    // Bytes received beyond one request are kept here for the next one on the same connection.
    std::string pending;
    while (serveOne(fd, connection, pending) && keepAlive_.load() && !stopping_.load()) {
    }
    ::close(fd);
}

bool LoopbackHttpServer::serveOne(int fd, int connection, std::string& pending) {
    // The request head, then a body of Content-Length bytes.
    std::string data;
    // Takes over what the last request left and empties pending for this one. A whole request may
    // already be there, so the end of the head is looked for before any read.
    data.swap(pending);
    size_t headEnd = data.find("\r\n\r\n");
    char buffer[65536];
    while (headEnd == std::string::npos && data.size() < kMaxRequestHead && !stopping_.load()) {
        if (!waitReadable(fd, 20)) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        headEnd = data.find("\r\n\r\n");
    }
    // The client closed early, the head grew too long or the server is stopping: nothing is
    // recorded and the handler is not called.
    if (headEnd == std::string::npos) return false;
    Request request;
    request.connection = connection;
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // Splitting at the first and last space keeps spaces inside the target: "GET /a b HTTP/1.1"
    // gives "/a b". With fewer than two spaces method, target and version stay empty, but the
    // request still reaches the handler.
    const size_t s1 = requestLine.find(' ');
    const size_t s2 = requestLine.rfind(' ');
    if (s1 != std::string::npos && s2 != s1) {
        request.method = requestLine.substr(0, s1);
        request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        request.version = requestLine.substr(s2 + 1);
    }
    while (lineEnd != std::string::npos) {
        // lineEnd is at the line break before the header, so the line starts two characters later.
        // The last header has no break after it, as head stops before the blank line.
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        lineEnd = next;
    }
    request.body = data.substr(headEnd + 4);
    // A missing or non-numeric length counts as 0. With a length of 5 and 8 bytes after the head,
    // 5 become the body and 3 go to pending.
    const size_t wanted =
        std::min<size_t>(std::strtoull(request.header("Content-Length").c_str(), nullptr, 10), kMaxRequestBody);
    while (request.body.size() < wanted && !stopping_.load()) {
        if (!waitReadable(fd, 20)) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A client that closes early leaves a shorter body; the request is still recorded and
        // answered.
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    // Bytes past the body are the next request's.
    if (request.body.size() > wanted) {
        pending = request.body.substr(wanted);
        request.body.resize(wanted);
    }
    {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
    }
    // Runs on the connection's thread without the mutex, so a handler may call requests() and
    // finds the current request there. Handlers of several connections can run at the same time.
    const Script script = handler_(request);

    // Sleeps in small steps, so that stop() is never held up; false when
    // the server stops or the client has gone.
    const auto pause = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_.load()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return true;
            // Reading during the wait is how a client's close is noticed. Bytes that arrive are
            // kept for the next request, and the time left is worked out anew from the deadline.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 20))) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
                if (n > 0) pending.append(buffer, static_cast<size_t>(n));
            }
        }
        return false;
    };
    bool resetDone = false;
    bool completed = true;
    for (const Step& step : script) {
        bool ok = true;
        switch (step.kind) {
            case Step::Send:
                ok = sendAll(fd, step.bytes.data(), step.bytes.size(), stopping_);
                break;
            case Step::Delay:
                ok = pause(step.milliseconds);
                break;
            case Step::Drip:
                for (char c : step.bytes) {
                    // Each byte is followed by a pause, the last one too: three bytes at 10 ms
                    // take about 30 ms.
                    if (!(ok = sendAll(fd, &c, 1, stopping_) && pause(step.milliseconds))) break;
                }
                break;
            case Step::Reset: {
                // Lingering for zero seconds makes the close() in serve() reset the connection
                // instead of ending it in order. resetDone skips the shutdown below, which would
                // announce an orderly end first.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                resetDone = true;
                ok = false;
                break;
            }
            case Step::Close:
                ok = false;
                break;
            case Step::Hang:
                // pause() returns true after each second, so this ends only when the client goes
                // or the server stops.
                while ((ok = pause(1000))) {
                }
                break;
            case Step::Repeat:
                for (uint64_t i = 0; ok && i < step.times; ++i)
                    ok = sendAll(fd, step.bytes.data(), step.bytes.size(), stopping_);
                break;
            case Step::Endless:
                // If stopping ends the loop, ok can still be true; serve() then ends the
                // connection by its own test of stopping_.
                while (!stopping_.load() && (ok = sendAll(fd, step.bytes.data(), step.bytes.size(), stopping_))) {
                }
                break;
        }
        if (!ok) {
            completed = false;
            break;
        }
    }
    // The connection is kept only when every step ran to its end; an empty script counts as that
    // and sends nothing.
    if (completed && keepAlive_.load()) return true;
    // Tells the client that the answer is over; serve() closes the socket afterwards.
    if (!resetDone) ::shutdown(fd, SHUT_WR);
    return false;
}

}  // namespace testing_support
