#pragma once
// A loopback port held for a program or server that the test starts later.
// A port found free by binding to port 0 and closing again is free only
// until then: another test on the machine may be given it before the
// program binds it, and the program then starts without its listener. This
// one stays bound (never listening) with SO_REUSEADDR while the object
// lives, so the system hands it to no other bind to port 0 and no outgoing
// connection, while a listener that binds with SO_REUSEADDR too (the HTTP
// server's does) binds and listens on it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

class ReservedPort {
public:
    ReservedPort() {
        // Not inherited: the programs a test starts must not hold it on.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("no socket to hold a port with");
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd_);
            throw std::runtime_error("no loopback port to hold");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ReservedPort() { ::close(fd_); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
