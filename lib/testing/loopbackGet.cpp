#include "testing/loopbackGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace testing_support {

std::string loopbackExchange(int port, const std::string& request) {
    // Close-on-exec: a benchmark or test may start programs meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            // No SIGPIPE when the server has closed early: the answer then
            // holds what it sent.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string loopbackGet(int port, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    return loopbackExchange(port, request + "\r\n");
}

std::size_t closedWithin(const std::vector<int>& sockets, std::size_t enough, std::chrono::milliseconds time) {
    std::vector<bool> closed(sockets.size());
    const auto end = std::chrono::steady_clock::now() + time;
    std::size_t count = 0;
    while (count < std::min(enough, sockets.size()) && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polled;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (closed[i]) continue;
            polled.push_back({sockets[i], POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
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
