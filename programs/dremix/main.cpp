// dremix [<language id>]
//
// Without an argument prints the user-interface language id kept in the
// current user's registry; with one stores it there. The installer runs it
// as well as the user, so every line it writes, errors too, goes to the
// standard output.

#include "i18n/language.h"
#include "platform/registry.h"
#include "programs/helpRequest.h"

#include <cstdint>
#include <cstring>
#include <iostream>

namespace {

constexpr const char* kValueName = "Dremix";
// What the value is read into, its ending NUL included.
constexpr uint32_t kBufferSize = 1024;

constexpr const char* kUsage =
    "Usage: dremix [<language id>]\n"
    "\n"
    "Without an argument prints the interface language id kept for the current user;\n"
    "with one stores it there.\n"
    "\n"
    "  --help, -h, /?  print this text, and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // Asked what it does, it changes nothing: no language id starts so.
    if (argc == 2 && programs::isHelpRequest(argv[1])) {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 2) {
        std::cout << "ERROR: Bad number of command-line arguments." << std::endl;
        return -1;
    }
    platform::Registry registry = platform::Registry::currentUser();
    int32_t rc = registry.createKey(i18n::kLanguageKey);
    if (rc != platform::kErrorSuccess) {
        std::cout << "ERROR: Can't open the registry key: rc=" << rc << std::endl;
        return -1;
    }
    if (argc == 2) {
        rc = registry.setValue(i18n::kLanguageKey, kValueName, platform::kRegSz, argv[1],
                               static_cast<uint32_t>(std::strlen(argv[1]) + 1));
        if (rc != platform::kErrorSuccess) std::cout << "ERROR: Can't set the new lang ID: rc=" << rc << std::endl;
        return 0;
    }
    char buffer[kBufferSize] = {};
    uint32_t type = platform::kRegNone;
    uint32_t size = kBufferSize;
    rc = registry.queryValue(i18n::kLanguageKey, kValueName, &type, buffer, &size);
    if (rc != platform::kErrorSuccess) {
        std::cout << "ERROR: Can't get the lang ID: rc=" << rc << std::endl;
    } else if (type == platform::kRegSz) {
        // A stored text need not end with its NUL; the buffer's last byte
        // stays one whatever was read.
        buffer[kBufferSize - 1] = '\0';
        std::cout << buffer << std::endl;
    } else {
        std::cout << "ERROR:Unexpected registry key type: " << type << std::endl;
    }
    return 0;
}
