// A channel hook library for the tests. Its events copy the request file
// to standard output; a request whose Config holds "Fail" answers false,
// after writing "FailText" to standard error when that is given. Variants
// (compile definitions) leave an entry point out or refuse the version.

#include "channels/channelHookAbi.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#ifndef TEST_HOOK_NO_ENTRY
namespace {

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string valueOf(const std::string& request, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    const size_t at = request.find(prefix);
    if (at == std::string::npos) return std::string();
    const size_t start = at + prefix.size();
    return request.substr(start, request.find('\n', start) - start);
}

int process(const char* requestFile, const char* outputFile, const char* errorFile) {
    const std::string request = readAll(requestFile);
    std::ofstream(outputFile, std::ios::binary) << request;
#ifdef TEST_HOOK_BAD_CALLS
    if (request.find("CommandName=crash") != std::string::npos) {
        std::ofstream(errorFile, std::ios::binary) << "about to crash";
        std::abort();
    }
    if (request.find("CommandName=hang") != std::string::npos)
        for (;;) pause();
#endif
    if (!valueOf(request, "Fail").empty() || request.find("CommandName=fail") != std::string::npos) {
        std::ofstream(errorFile, std::ios::binary) << valueOf(request, "FailText");
        return 0;
    }
    return 1;
}

void* hookMalloc(size_t size) { return std::malloc(size); }
void hookFree(void* block) { std::free(block); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int get_channel_hook_info(int version,
                                                                            struct channel_hook_info* info,
                                                                            const char* hookFile) {
    if (version != CHANNEL_HOOK_ABI_VERSION || info == nullptr || hookFile == nullptr) return 0;
#ifdef TEST_HOOK_CRASH_LOAD
    std::abort();
#endif
#ifdef TEST_HOOK_HANG_LOAD
    for (;;) pause();
#endif
#ifdef TEST_HOOK_REJECTS
    return 0;
#endif
    info->process_event = process;
#ifndef TEST_HOOK_NO_COMMAND
    info->process_command = process;
#endif
    info->channel_hook_malloc = hookMalloc;
    info->channel_hook_free = hookFree;
    return 1;
}
#else
extern "C" __attribute__((visibility("default"))) int something_else() { return 1; }
#endif
