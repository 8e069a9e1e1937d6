#include "net/slowClients.h"

#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace net::internal {

// Defined with the module's other groups.
extern MessageGroup httpServerGroup;

namespace {

enum Phase : int { kNone = 0, kReadingBody = 1, kHandling = 2 };

// One for each thread: written by that thread only, read by the guards. A line
// of its own, so that a request's two writes share no line with another
// thread's.
struct alignas(64) Slot {
    std::atomic<int> serverPort{0};
    std::atomic<int> remotePort{0};
    std::atomic<int> phase{kNone};
    // When the body's reading began (steady clock, nanoseconds), and how
    // much of it has come.
    std::atomic<int64_t> since{0};
    std::atomic<uint64_t> bodyBytes{0};
};

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The slots of every thread that served a request. Never destroyed: a
// server's workers may end after the process's static objects have gone
// (a server stopped from an exit handler, or by the destructor of an
// object made before the first request), and each gives its slot back as
// it ends; a registry destroyed before them took those writes into freed
// memory, and the exit ended in a corrupted heap.
struct SlotRegistry {
    std::mutex mutex;
    std::vector<std::unique_ptr<Slot>> all;
    std::vector<Slot*> free;
};
SlotRegistry& slotRegistry() {
    static SlotRegistry* const registry = new SlotRegistry;
    return *registry;
}

// The thread's slot, taken at its first request and given back when the
// thread ends (the kit's workers end with their server).
struct ThreadSlot {
    Slot* slot = nullptr;
    ThreadSlot() {
        SlotRegistry& slots = slotRegistry();
        std::lock_guard<std::mutex> guard(slots.mutex);
        if (!slots.free.empty()) {
            slot = slots.free.back();
            slots.free.pop_back();
        } else {
            slots.all.push_back(std::make_unique<Slot>());
            slot = slots.all.back().get();
        }
    }
    ~ThreadSlot() {
        slot->phase.store(kNone);
        SlotRegistry& slots = slotRegistry();
        std::lock_guard<std::mutex> guard(slots.mutex);
        slots.free.push_back(slot);
    }
};

Slot& threadSlot() {
    thread_local ThreadSlot own;
    return *own.slot;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The local and remote ports of a TCP socket over IPv4; false for anything
// else.
bool socketPorts(int fd, int& local, int& remote) {
    sockaddr_storage mine{}, peer{};
    socklen_t mineLength = sizeof mine, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0) return false;
    local = portOf(mine);
    if (local < 0) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    remote = portOf(peer);
    return remote >= 0;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// Whether the chunks run through the last one and the trailer's end.
bool holdsLastChunk(std::string_view body) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) return false;
        std::size_t size = 0;
        std::size_t digits = at;
        for (; digits < lineEnd; ++digits) {
            const char c = body[digits];
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (value < 0 || size > (std::size_t(1) << 40)) break;
            size = size * 16 + static_cast<std::size_t>(value);
        }
        // A size the kit will refuse: the request is whole as far as
        // waiting goes.
        if (digits == at) return true;
        // The last chunk, then the trailer up to its empty line.
        if (size == 0) return body.find("\r\n\r\n", lineEnd) != std::string_view::npos;
        at = lineEnd + 2 + size + 2;
        if (at > body.size()) return false;
    }
}

constexpr std::size_t kPeekBytes = 16 * 1024;
constexpr std::chrono::milliseconds kSweepEvery{50};
// Bytes a second: a body that comes slower than this while every worker
// is taken is a slow client's (a network of ours carries megabytes).
constexpr double kSlowestBody = 256.0 * 1024;

}  // namespace

ServedRequest::ServedRequest(int serverPort, int remotePort, bool readingBody) {
    Slot& slot = threadSlot();
    slot.serverPort.store(serverPort, std::memory_order_relaxed);
    slot.remotePort.store(remotePort, std::memory_order_relaxed);
    // The clock is read for a body only: nearly every request has none.
    if (readingBody) {
        slot.since.store(steadyNanos(), std::memory_order_relaxed);
        slot.bodyBytes.store(0, std::memory_order_relaxed);
    }
    slot.phase.store(readingBody ? kReadingBody : kHandling, std::memory_order_release);
}

ServedRequest::~ServedRequest() { threadSlot().phase.store(kNone, std::memory_order_release); }

void ServedRequest::bodyReceived(uint64_t bytes) { threadSlot().bodyBytes.store(bytes, std::memory_order_relaxed); }

void ServedRequest::bodyRead() { threadSlot().phase.store(kHandling, std::memory_order_release); }

bool holdsWholeRequest(std::string_view bytes, std::size_t bufferSize) {
    if (bytes.size() >= bufferSize) return true;
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, headEnd + 2);
    const std::string_view body = bytes.substr(headEnd + 4);
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (equalsNoCase(name, "Content-Length")) {
            const unsigned long long length = std::strtoull(std::string(value).c_str(), nullptr, 10);
            return body.size() >= length;
        }
        if (equalsNoCase(name, "Transfer-Encoding")) return holdsLastChunk(body);
    }
    return true;
}

void connectionOpened(GuardShared& shared, int workers) {
    if (shared.held.fetch_add(1) + 1 < workers) return;
    std::lock_guard<std::mutex> guard(shared.wakeMutex);
    shared.wake.notify_all();
}

void connectionClosing(GuardShared& shared) {
    // Waits for a guard at work on this socket; the kit closes it after.
    { std::lock_guard<std::mutex> guard(shared.sockets); }
    shared.held.fetch_sub(1);
}

SlowClientGuard::SlowClientGuard(std::vector<int> ports, int workers, GuardShared& shared,
                                 std::chrono::milliseconds quiet)
    : ports_(std::move(ports)), workers_(std::max(workers, 1)), shared_(shared), quiet_(quiet) {
    thread_ = std::thread([this] { run(); });
}

SlowClientGuard::~SlowClientGuard() {
    {
        std::lock_guard<std::mutex> guard(shared_.wakeMutex);
        stopping_ = true;
    }
    shared_.wake.notify_all();
    thread_.join();
}

void SlowClientGuard::run() {
    std::unique_lock<std::mutex> lock(shared_.wakeMutex);
    while (!stopping_) {
        // Asleep while a worker is free: nothing then waits for one.
        if (shared_.held.load() < workers_) {
            firstSeen_.clear();
            shared_.wake.wait(lock, [&] { return stopping_ || shared_.held.load() >= workers_; });
            continue;
        }
        lock.unlock();
        sweep();
        lock.lock();
        shared_.wake.wait_for(lock, kSweepEvery, [&] { return stopping_; });
    }
}

void SlowClientGuard::sweep() {
    // The requests served now: a connection whose handler runs is left.
    std::vector<Served> served;
    {
        SlotRegistry& slots = slotRegistry();
        std::lock_guard<std::mutex> guard(slots.mutex);
        for (const std::unique_ptr<Slot>& slot : slots.all) {
            const int phase = slot->phase.load(std::memory_order_acquire);
            if (phase != kNone)
                served.push_back({slot->serverPort.load(std::memory_order_relaxed),
                                  slot->remotePort.load(std::memory_order_relaxed), phase,
                                  slot->since.load(std::memory_order_relaxed),
                                  slot->bodyBytes.load(std::memory_order_relaxed)});
        }
    }
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int64_t now = steadyNanos();
    std::map<uint64_t, int64_t> stillWaiting;
    std::vector<char> peeked(kPeekBytes);
    int sentAway = 0;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number < 0 || number == ::dirfd(folder)) continue;
        std::lock_guard<std::mutex> guard(shared_.sockets);
        if (judge(static_cast<int>(number), served, now, stillWaiting, peeked)) ++sentAway;
    }
    ::closedir(folder);
    firstSeen_.swap(stillWaiting);
    if (sentAway > 0) {
        XLOG(httpServerGroup) << "HttpServer: every worker is taken; sent away " << sentAway
                              << " connections without a whole request." << std::endl;
    }
}

bool SlowClientGuard::judge(int fd, const std::vector<Served>& served, int64_t now,
                            std::map<uint64_t, int64_t>& waiting, std::vector<char>& peeked) {
    int local = -1, remote = -1;
    if (!socketPorts(fd, local, remote) || std::find(ports_.begin(), ports_.end(), local) == ports_.end()) return false;
    const int64_t quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet_).count();
    const auto found = std::find_if(served.begin(), served.end(),
                                    [&](const Served& s) { return s.serverPort == local && s.remotePort == remote; });
    if (found != served.end()) {
        if (found->phase != kReadingBody) return false;
        const int64_t reading = now - found->since;
        if (reading < quiet ||
            static_cast<double>(found->bodyBytes) * 1e9 >= kSlowestBody * static_cast<double>(reading))
            return false;
    } else {
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 || info.tcpi_state != TCP_ESTABLISHED)
            return false;
        // A whole request waiting for a worker (or its next turn on a kept
        // connection) is served as it comes. The peek goes to the kernel
        // itself: the sanitizer takes a read of another thread's socket
        // for a race with that thread's close, which the socket lock here
        // orders, and with the kit's accept, which nothing of ours can.
        const auto n =
            ::syscall(SYS_recvfrom, fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT, nullptr, nullptr);
        if (n > 0 && holdsWholeRequest(std::string_view(peeked.data(), static_cast<size_t>(n)), peeked.size()))
            return false;
        // Counted from the sweep that first found it so; a byte now and
        // then does not make it younger.
        const uint64_t key = static_cast<uint64_t>(local) << 16 | static_cast<uint64_t>(remote);
        const auto seen = firstSeen_.find(key);
        const int64_t first = seen == firstSeen_.end() ? now : seen->second;
        waiting.emplace(key, first);
        if (now - first < quiet) return false;
    }
    ::shutdown(fd, SHUT_RDWR);
    return true;
}

}  // namespace net::internal
