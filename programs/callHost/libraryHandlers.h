#pragma once
// The handlers of the call host: what it does with a library in the
// worker process, selected by name on its command line.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace callHost {

// Sends one whole message to the program (a reply, or a library's request
// to it); the lock keeps a message's chunks together. False when the
// program's end is gone.
bool sendToProgram(uint64_t id, int result, const std::string& text);

class LibraryHandler {
public:
    virtual ~LibraryHandler() = default;
    // Loads the library and makes it ready; 1, or 0 with the refusal in
    // reply (callHostProtocol.h).
    virtual int setup(std::string& reply) = 0;
    // One request; its result (0 to 255) and reply go back.
    virtual int call(const std::string& request, std::string& reply) = 0;
};

// Null for a name that is none of the host's, or arguments that do not fit.
std::unique_ptr<LibraryHandler> makeHandler(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace callHost
