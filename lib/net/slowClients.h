#pragma once
// The kit gives each connection a worker thread from its accept to its
// close, and a worker reads a request's head before anything of ours
// runs: a local process that opens more connections than there are
// workers, and sends nothing or a byte now and then, held every worker and
// queued every other caller behind itself. No setting of the kit reads a
// connection without a thread.
//
// So while every worker holds a connection, the guard sends away, with a
// shutdown of its socket, each connection of the server that has held no
// whole request for a while (in its worker, in the kit's queue, or idling
// between requests; a byte now and then does not count), and a body that
// has come slower than a body over any network of ours would for as long;
// a request whose handler runs is never touched. A client that sends its request at once is served as
// soon as a worker is free, however many slow clients wait beside it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace net::internal {

// What this thread serves of a request: set while the server reads the
// request's body, then while its handler runs; cleared at its end.
class ServedRequest {
public:
    ServedRequest(int serverPort, int remotePort, bool readingBody);
    ~ServedRequest();
    ServedRequest(const ServedRequest&) = delete;
    ServedRequest& operator=(const ServedRequest&) = delete;
    // So much of the body has come.
    void bodyReceived(uint64_t bytes);
    void bodyRead();
};

// True when the bytes hold a whole request: its head and as much body as
// it announces (a chunked body up to its last chunk). Bytes that fill the
// buffer count as whole: a large request that is still arriving.
bool holdsWholeRequest(std::string_view bytes, std::size_t bufferSize);

// What a server's connections share with its guard; the server's own, so
// that a connection may reach it while a guard ends.
struct GuardShared {
    // The connections the kit's workers hold now.
    std::atomic<int> held{0};
    // Where the guard sleeps while a worker is free.
    std::mutex wakeMutex;
    std::condition_variable wake;
    // Held by the guard while it looks at and shuts down a socket, and by
    // a connection about to close its own: a number the kit closes is not
    // given to a new socket while the guard works on it.
    std::mutex sockets;
};

// A worker took a connection: the guard wakes when it was the last one.
void connectionOpened(GuardShared& shared, int workers);
// The kit is about to close a connection's socket.
void connectionClosing(GuardShared& shared);

class SlowClientGuard {
public:
    // ports: the server's bound ports; workers: its thread count.
    SlowClientGuard(std::vector<int> ports, int workers, GuardShared& shared, std::chrono::milliseconds quiet);
    ~SlowClientGuard();
    SlowClientGuard(const SlowClientGuard&) = delete;
    SlowClientGuard& operator=(const SlowClientGuard&) = delete;

private:
    void run();
    void sweep();
    // A request being served now.
    struct Served {
        int serverPort, remotePort, phase;
        int64_t since;
        uint64_t bodyBytes;
    };
    // Shuts the socket down when it is a slow client's.
    // Shuts the socket down when it is a slow client's; true when it did.
    bool judge(int fd, const std::vector<Served>& served, int64_t now, std::map<uint64_t, int64_t>& waiting,
               std::vector<char>& peeked);

    const std::vector<int> ports_;
    const int workers_;
    GuardShared& shared_;
    const std::chrono::milliseconds quiet_;
    bool stopping_ = false;
    // When a sweep first found each connection without a whole request
    // ((local port << 16) | remote port -> steady nanoseconds).
    std::map<uint64_t, int64_t> firstSeen_;
    std::thread thread_;
};

}  // namespace net::internal
