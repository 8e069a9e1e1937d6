#include "testing/slowClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testing_support {

namespace {

bool sendAll(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

const std::vector<SlowClients::Mix>& SlowClients::mixes() {
    static const std::vector<Mix> all = {{"silent", {Silent}},
                                         {"head a byte at a time", {Head}},
                                         {"body a byte at a time", {Body}},
                                         {"the three together", {Silent, Head, Body}}};
    return all;
}

SlowClients::SlowClients(int port, const std::vector<Kind>& kinds, std::size_t count, const std::string& head,
                         const std::string& body) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < count && !kinds.empty(); ++i) {
        const Kind kind = kinds[i % kinds.size()];
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            allConnected_ = false;
            continue;
        }
        sockets_.push_back(fd);
        kinds_.push_back(kind);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (kind == Head && !sendAll(fd, head)) || (kind == Body && !sendAll(fd, body)))
            allConnected_ = false;
    }
    drip_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            for (std::size_t i = 0; i < sockets_.size(); ++i) {
                if (kinds_[i] != Silent) sendAll(sockets_[i], "x");
            }
        }
    });
}

SlowClients::~SlowClients() {
    stopDripping();
    for (const int fd : sockets_) ::close(fd);
}

void SlowClients::stopDripping() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (drip_.joinable()) drip_.join();
}

std::size_t SlowClients::closedWithin(std::size_t enough, std::chrono::milliseconds time) const {
    std::vector<bool> closed(sockets_.size());
    const auto end = std::chrono::steady_clock::now() + time;
    std::size_t count = 0;
    while (count < std::min(enough, sockets_.size()) && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polled;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (closed[i]) continue;
            polled.push_back({sockets_[i], POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            // What a server sends before it closes is read and dropped.
            char buffer[512];
            if (::recv(polled[k].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                closed[which[k]] = true;
                ++count;
            }
        }
    }
    return count;
}

}  // namespace testing_support
