#pragma once
// A scripted HTTP peer on 127.0.0.1 for the network client's tests: each
// request gets a script of raw bytes, pauses, drips, resets and hangs, so a
// test can make the server misbehave in ways a real one never would.
// Every connection is served on its own thread; one request per connection
// unless keep-alive is switched on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent: path and query
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Which accepted connection carried it: 1 for the first, and so on.
        int connection = 0;
        // The first header of that name (ASCII case ignored); empty when none.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    struct Step {
        enum Kind { Send, Delay, Drip, Reset, Hang, Endless, Repeat, Close };
        Kind kind = Send;
        std::string bytes;     // Send, Drip (one byte at a time), Endless and Repeat (repeated)
        int milliseconds = 0;  // Delay, and the pause between Drip bytes
        uint64_t times = 0;    // Repeat
    };
    using Script = std::vector<Step>;
    using Handler = std::function<Script(const Request&)>;

    static Step send(std::string bytes) { return Step{Step::Send, std::move(bytes), 0, 0}; }
    static Step delay(int ms) { return Step{Step::Delay, {}, ms, 0}; }
    static Step drip(std::string bytes, int ms) { return Step{Step::Drip, std::move(bytes), ms, 0}; }
    // Ends the connection with a TCP reset.
    static Step reset() { return Step{Step::Reset, {}, 0, 0}; }
    // Closes the connection here, even with keep-alive (as a server does
    // with a kept connection that idled too long).
    static Step closeConnection() { return Step{Step::Close, {}, 0, 0}; }
    // Keeps the connection open, sending nothing, until the client leaves.
    static Step hang() { return Step{Step::Hang, {}, 0, 0}; }
    // Sends the bytes again and again until the client leaves.
    static Step endless(std::string bytes) { return Step{Step::Endless, std::move(bytes), 0, 0}; }
    // Sends the bytes the given number of times (large bodies without the memory).
    static Step repeat(std::string bytes, uint64_t times) { return Step{Step::Repeat, std::move(bytes), 0, times}; }

    // A whole response with Content-Length (unless the headers hold one).
    static std::string response(int code, const std::string& reason, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers = {});
    static Script reply(int code, const std::string& reason, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return Script{send(response(code, reason, body, headers))};
    }
    // The same without "Connection: close", for a server with keep-alive.
    static std::string keptResponse(int code, const std::string& reason, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {});
    static Script keptReply(int code, const std::string& reason, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return Script{send(keptResponse(code, reason, body, headers))};
    }

    // Listens on 127.0.0.1, or on another loopback address (127.0.0.2, ...).
    explicit LoopbackHttpServer(Handler handler, const std::string& address = "127.0.0.1");

    // With keep-alive a connection is read for its next request once a
    // script has run to its end, until the client closes it. Set it before
    // the first request.
    void setKeepAlive(bool on) { keepAlive_ = on; }
    // The connections accepted so far.
    int connectionCount() const { return connectionCount_.load(); }
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://<address>:<port>" + path
    std::string url(const std::string& path) const;
    // The requests received so far, in order of arrival.
    std::vector<Request> requests() const;
    size_t requestCount() const;
    // Stops accepting, ends every connection and joins the threads.
    void stop();

private:
    void acceptLoop();
    void serve(int fd, int connection);
    // One request and its script; false when the connection is done.
    bool serveOne(int fd, int connection, std::string& pending);
    bool waitReadable(int fd, int ms) const;

    Handler handler_;
    std::string address_;
    std::atomic<bool> keepAlive_{false};
    std::atomic<int> connectionCount_{0};
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<Request> requests_;
};

}  // namespace testing_support
