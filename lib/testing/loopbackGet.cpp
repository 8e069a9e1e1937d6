/*
 * Sends one request over a new TCP connection and collects the bytes that come back. loopbackGet()
 * only builds the request text; loopbackExchange() does all the socket work. A failed socket or
 * connect gives an empty string, just as a server that closes without answering does.
 */
#include "testing/loopbackGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        // send may take only part of the data, so each round goes on from where the last one
        // ended.
        while (sent < request.size()) {
            // No SIGPIPE when the server has closed early: the answer then
            // holds what it sent.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        // Ends at the server's close or at an error. There is no time-out, so a server that keeps
        // the connection open holds the caller.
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

}  // namespace testing_support
