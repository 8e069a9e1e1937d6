#pragma once
// What the program and its call host (programs/callHost, the small
// program that loads an outside library and runs its calls) say to each
// other over the socket the host inherits. Both sides include this header
// and nothing else of each other.
//
// The host is started as
//     rivnoCallHost <handler> serial|concurrent [argument...]
// with the socket at descriptor kSocketDescriptor and the checked library
// file at kLibraryDescriptor. It answers with the worker's process id
// (a pid_t, before anything else), then the setup's reply (id 0: result 1
// when the library is ready, else 0 with a refusal), then one reply per
// request.
//
// A request is its id and its text; a reply its header (the request's id,
// the result and the text's length) and then the text, in messages of at
// most kReplyChunk bytes.

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace channels::callHost {

constexpr int kSocketDescriptor = 3;
constexpr int kLibraryDescriptor = 4;

// The longest request a worker takes.
constexpr size_t kMaxRequest = 64 * 1024;
// Each message of a reply fits the socket's buffer whatever the reply's
// size.
constexpr size_t kReplyChunk = 32 * 1024;
// More than any reply can be: a header that announces more is damaged.
constexpr uint64_t kMaxReply = uint64_t(1) << 32;
constexpr size_t kIdSize = sizeof(uint64_t);
constexpr size_t kHeaderSize = kIdSize + 1 + sizeof(uint64_t);

// The handlers of the host.
constexpr const char* kHookHandler = "hook";                // argument: the hook file
constexpr const char* kPluginHandler = "plugin";            // arguments: the plug-in file, the output limit
constexpr const char* kPluginCheckHandler = "pluginCheck";  // the plug-in's version check only
constexpr const char* kEchoHandler = "echo";                // no library: answers each request with itself

// A refusal of the setup starts with one of these, then its detail.
constexpr char kCannotLoad = 'L';      // the loader's reason
constexpr char kNoInfoEntry = 'N';     // no get_..._info entry point
constexpr char kVersionRefused = 'V';  // get_..._info answered 0
constexpr char kMissingEntry = 'M';    // the name of the missing entry point
constexpr char kStartRefused = 'F';    // load_app_plugin's message

// A message of the worker that answers no request: a hook library asks
// the program for something (open the channel's properties, update it,
// open an item). Its text is the 32-bit message, the 32-bit count of
// arguments and the 64-bit arguments; the program checks them before use.
constexpr uint64_t kHostRequestId = ~uint64_t(0);
constexpr size_t kMaxHostRequestArgs = 8;

inline std::string encodeHostRequest(int32_t message, const int64_t* args, int32_t count) {
    if (count < 0 || args == nullptr) count = 0;
    if (size_t(count) > kMaxHostRequestArgs) count = int32_t(kMaxHostRequestArgs);
    std::string text(sizeof message + sizeof count + size_t(count) * sizeof(int64_t), '\0');
    std::memcpy(text.data(), &message, sizeof message);
    std::memcpy(text.data() + sizeof message, &count, sizeof count);
    if (count > 0) std::memcpy(text.data() + sizeof message + sizeof count, args, size_t(count) * sizeof(int64_t));
    return text;
}

// False for a text that is not a whole request.
inline bool decodeHostRequest(const std::string& text, int32_t& message, std::vector<int64_t>& args) {
    int32_t count = 0;
    if (text.size() < sizeof message + sizeof count) return false;
    std::memcpy(&message, text.data(), sizeof message);
    std::memcpy(&count, text.data() + sizeof message, sizeof count);
    if (count < 0 || size_t(count) > kMaxHostRequestArgs ||
        text.size() != sizeof message + sizeof count + size_t(count) * sizeof(int64_t))
        return false;
    args.resize(size_t(count));
    if (count > 0) std::memcpy(args.data(), text.data() + sizeof message + sizeof count, args.size() * sizeof(int64_t));
    return true;
}

// A plug-in call's result: its text, the library's message, or only that
// the text was too long to take.
enum PluginCallResult { kPluginFailed = 0, kPluginAnswered = 1, kPluginTooLong = 2 };

// A reply as its header and chunks; false when the other end is gone.
inline bool sendReply(int socket, uint64_t id, int result, const std::string& reply) {
    char header[kHeaderSize];
    std::memcpy(header, &id, kIdSize);
    header[kIdSize] = static_cast<char>(static_cast<unsigned char>(result));
    const uint64_t length = reply.size();
    std::memcpy(header + kIdSize + 1, &length, sizeof length);
    auto sendAll = [socket](const void* data, size_t size) {
        ssize_t n;
        do {
            n = ::send(socket, data, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == ssize_t(size);
    };
    if (!sendAll(header, sizeof header)) return false;
    for (size_t at = 0; at < reply.size(); at += kReplyChunk)
        if (!sendAll(reply.data() + at, std::min(kReplyChunk, reply.size() - at))) return false;
    return true;
}

}  // namespace channels::callHost
