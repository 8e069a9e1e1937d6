/*
 * Runs a minimal mail sink inside the test process. The constructor opens a listener on a port the
 * system picks and starts one thread, which accepts a client, talks to it until it leaves, then
 * takes the next. Bytes read are cut into command lines or message text, and each finished message
 * goes into a list shared with the test. That list and the connection counter are guarded by one
 * mutex, and readers get copies.
 */
#pragma once
// An SMTP server on 127.0.0.1 that takes every message: it offers neither
// STARTTLS nor AUTH, serves one connection after another and keeps what
// each one sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackSmtpServer {
public:
    struct Mail {
        std::string commands;  // one line each, "\n" after each
        std::string data;      // the message as sent, CR LF line ends
    };

    LoopbackSmtpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port passed to bind is 0 and the system chooses a free one; getsockname
        // then reads it back into the same struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the loop uses the listener, and clients need the port.
        thread_ = std::thread([this] { acceptLoop(); });
    }
    // The shutdown makes a blocked accept fail, which ends acceptLoop(). The join also waits for a
    // conversation still running, so clients must disconnect before the server is destroyed.
    ~LoopbackSmtpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    LoopbackSmtpServer(const LoopbackSmtpServer&) = delete;
    LoopbackSmtpServer& operator=(const LoopbackSmtpServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The messages taken so far. A client hears "250" only after its
    // message is kept, so a send that has returned is here.
    std::vector<Mail> mails() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return mails_;
    }
    // The newest message, or an empty one when none came.
    Mail last() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return mails_.empty() ? Mail{} : mails_.back();
    }
    int connections() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return connections_;
    }

private:
    void acceptLoop() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Counted before the greeting, so a client that has read "220" is already
                // included.
                ++connections_;
            }
            serve(client);
            ::close(client);
        }
    }

    void serve(int client) {
        auto send = [client](const std::string& text) { (void)!::write(client, text.data(), text.size()); };
        send("220 sink ESMTP\r\n");
        Mail mail;
        // Outlives each read, so a line or end marker split over two reads is still found, and
        // several commands arriving together are answered in turn.
        std::string buffer;
        bool inData = false;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
            for (;;) {
                if (inData) {
                    const size_t end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    // Keeps the CR LF that ends the last line and drops the dot line: for
                    // "abc\r\n.\r\n" end is 3, data is the 5 bytes "abc\r\n", and 8 bytes leave
                    // the buffer.
                    mail.data = buffer.substr(0, end + 2);
                    buffer.erase(0, end + 5);
                    inData = false;
                    {
                        std::lock_guard<std::mutex> guard(mutex_);
                        mails_.push_back(mail);
                    }
                    // A second message on the same connection starts with empty commands, so the
                    // EHLO line stands only in the first.
                    mail = Mail{};
                    send("250 queued\r\n");
                    continue;
                }
                const size_t eol = buffer.find("\r\n");
                if (eol == std::string::npos) break;
                const std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                mail.commands += line + "\n";
                if (line.rfind("EHLO", 0) == 0) {
                    send("250-sink\r\n250 8BITMIME\r\n");
                } else if (line.rfind("DATA", 0) == 0) {
                    inData = true;
                    send("354 go on\r\n");
                } else if (line.rfind("QUIT", 0) == 0) {
                    send("221 bye\r\n");
                    return;
                } else {
                    send("250 ok\r\n");
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Mail> mails_;
    int connections_ = 0;
};

}  // namespace testing_support
