/*
 * Turns requests, answers and host requests into byte strings and moves each as a single socket
 * message. encodeRequest and decodeRequest walk the same four fields in the same order, so a
 * change to one needs the same change in the other. send and receive ignore the contents and share
 * only the size limit.
 */
#include "windowProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace glimmet::protocol {

std::string encodeRequest(const Request& request) {
    std::string message;
    for (const std::string* part : {&request.operation, &request.hookFile, &request.requestFile, &request.logFile}) {
        message += *part;
        message += '\0';
    }
    return message;
}

bool decodeRequest(const std::string& message, Request& request) {
    std::string* parts[] = {&request.operation, &request.hookFile, &request.requestFile, &request.logFile};
    size_t at = 0;
    for (std::string* part : parts) {
        const size_t end = message.find('\0', at);
        if (end == std::string::npos) return false;
        part->assign(message, at, end - at);
        at = end + 1;
    }
    // Bytes after the fourth NUL or an empty operation make the message invalid; the other fields
    // may be empty. Fields are filled as found, so a false return can leave the request partly
    // written.
    return at == message.size() && !request.operation.empty();
}

std::string encodeAnswer(bool ok, const std::string& error) {
    std::string message = ok ? "A1" : "A0";
    // The two leading bytes count against the limit, so the error is cut at 65534 bytes.
    message.append(error, 0, kMaxMessage - message.size());
    return message;
}

std::string encodeHostRequest(int32_t message, const std::vector<int64_t>& args) {
    std::string out(1, 'H');
    // Integers go out in native byte order without padding: two arguments give 1 + 4 + 16 = 21
    // bytes.
    out.append(reinterpret_cast<const char*>(&message), sizeof message);
    for (int64_t arg : args) out.append(reinterpret_cast<const char*>(&arg), sizeof arg);
    return out;
}

bool send(int socket, const std::string& message) {
    if (message.size() > kMaxMessage) return false;
    for (;;) {
        // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE instead of an error return.
        const ssize_t n = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
        if (n == ssize_t(message.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

int receive(int socket, std::string& message, int timeoutMs) {
    for (;;) {
        pollfd ready{socket, POLLIN, 0};
        const int rc = ::poll(&ready, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        message.resize(kMaxMessage);
        const ssize_t n = ::recv(socket, message.data(), message.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return -1;
        message.resize(size_t(n));
        return 1;
    }
}

}  // namespace glimmet::protocol
