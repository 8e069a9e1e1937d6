#pragma once
// Clients that hold connections to a server on 127.0.0.1 without ever
// sending a whole request, as a local process that means to shut the
// server's other callers out would: opened and silent, or sending the
// start of a head or of a body and then a byte every 100 ms.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SlowClients {
public:
    enum Kind { Silent, Head, Body };
    // Each kind alone, and the three together, as a test drives them.
    struct Mix {
        const char* name;
        std::vector<Kind> kinds;
    };
    static const std::vector<Mix>& mixes();
    // count connections to 127.0.0.1:port, of the kinds in turn; a Head
    // client first sends head, a Body client body (a whole head that
    // announces more body than it will ever send).
    SlowClients(int port, const std::vector<Kind>& kinds, std::size_t count, const std::string& head,
                const std::string& body);
    // Stops the dripping and closes every connection.
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    std::size_t size() const { return sockets_.size(); }
    // Whether every connection was made and its first bytes sent.
    bool allConnected() const { return allConnected_; }
    // Stops the dripping (the connections stay open).
    void stopDripping();
    // How many the server has closed (or reset), counted until enough of
    // them are or the time has passed.
    std::size_t closedWithin(std::size_t enough, std::chrono::milliseconds time) const;

private:
    std::vector<int> sockets_;
    std::vector<Kind> kinds_;
    bool allConnected_ = true;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread drip_;
};

}  // namespace testing_support
