#pragma once
// What the library and its window program say to each other over their
// socket pair (SOCK_SEQPACKET: one message per send, never merged).
//
// Library to window: a request, the operation's name, the hook file, the
// request file and the log file (empty: no log), each ended by a NUL. The window program reads the
// request file itself, while the library's caller waits for the answer.
// Window to library: an answer ('A', '1' or '0', then the error's text)
// to each request in turn, the first one when the program is ready; or a
// request to the host ('H', the 32-bit message and its 64-bit arguments),
// at any time.

#include <cstdint>
#include <string>
#include <vector>

namespace glimmet::protocol {

// The descriptor the window program finds its end of the socket at.
inline constexpr int kWindowSocket = 3;
// The longest message either side sends.
inline constexpr size_t kMaxMessage = 64 * 1024;

// The operations of the window program.
inline constexpr const char* kOpen = "open";
inline constexpr const char* kClose = "close";
inline constexpr const char* kEndUpdate = "endUpdate";
inline constexpr const char* kConfigChanged = "configChanged";
inline constexpr const char* kMarkViewed = "markViewed";

// The requests to the host, numbered as the host's messages are
// (its application messages start at 0x8000).
inline constexpr int32_t kAppMessageBase = 0x8000;
inline constexpr int32_t kOpenChannelProperties = kAppMessageBase + 0x65;  // channel, hook cookie
inline constexpr int32_t kUpdateChannel = kAppMessageBase + 0x66;          // channel cookie
inline constexpr int32_t kOpenFeedItem = kAppMessageBase + 0x67;           // channel cookie, item id

struct Request {
    std::string operation, hookFile, requestFile, logFile;
};
std::string encodeRequest(const Request& request);
// False for a message that is not a request.
bool decodeRequest(const std::string& message, Request& request);

std::string encodeAnswer(bool ok, const std::string& error);
std::string encodeHostRequest(int32_t message, const std::vector<int64_t>& args);

// Sends one message; false when the other side has gone.
bool send(int socket, const std::string& message);
// Waits up to timeoutMs (negative: without end) for one message: 1 with
// it, 0 at the time-out, -1 when the other side has gone.
int receive(int socket, std::string& message, int timeoutMs);

}  // namespace glimmet::protocol
