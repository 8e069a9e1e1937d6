// An application plug-in library for the tests. Requests: "echo" answers
// the request and the parameter string; "serverUrl" answers the template
// of the plug-in server URL; "empty" answers no bytes; "fail" fails with
// the parameter string as its message, "failSilent" without one;
// "frees" answers how many buffers came back to plugin_free; "emptyPage"
// makes the main page empty from then on; "wait" creates "<plugin file>.busy"
// and answers once "<plugin file>.go" exists; "crash", "hang" and "exit"
// do that to the process they run in. The unload, and any call that
// comes after it, are written to "<plugin file>.log" (the library's own
// state goes with it). Variants (compile definitions)
// leave plugin_malloc out, refuse the version, fail their load, crash
// in the version check or crash in their load.

#include "channels/appPluginAbi.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::atomic<int> frees{0};
std::atomic<bool> emptyPage{false};
std::string pluginFile;
std::atomic<int> callsUnderWay{0};
std::atomic<bool> unloaded{false};

void note(const std::string& line) { std::ofstream(pluginFile + ".log", std::ios::app) << line << "\n"; }

// Counts a call for the unload's check and notes one that comes too late.
struct Call {
    Call() {
        ++callsUnderWay;
        if (unloaded) note("call after unload");
    }
    ~Call() { --callsUnderWay; }
};

int answer(const std::string& text, char** out, int* length) {
    *out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(*out, text.data(), text.size());
    *length = static_cast<int>(text.size());
    return 0;
}

int loadPlugin(const char* file, char* error) {
    pluginFile = file;
#ifdef TEST_PLUGIN_CRASH_INIT
    std::abort();
#endif
#ifdef TEST_PLUGIN_FAILS_LOAD
    std::strcpy(error, "no licence");
    return 3;
#else
    (void)error;
    return 0;
#endif
}

int unloadPlugin(char*) {
    unloaded = true;
    note("unload with " + std::to_string(callsUnderWay.load()) + " calls under way");
    return 0;
}
void* pluginMalloc(size_t size) { return std::malloc(size); }
void pluginFree(void* block) {
    ++frees;
    std::free(block);
}

int mainPage(char** page, int* length, char*) {
    Call call;
    if (emptyPage) return answer(std::string(), page, length);
    return answer("<html>{%APP_PLUGIN_SERVER_URL%}" + pluginFile + "</html>", page, length);
}

int processRequest(const char* request, const char* parameters, char** out, int* length, char* error) {
    Call call;
    const std::string what = request;
    if (what == "wait") {
        std::ofstream(pluginFile + ".busy").put('1');
        // Bounded, so a broken test cannot hang here for ever.
        for (int i = 0; i < 6000 && ::access((pluginFile + ".go").c_str(), F_OK) != 0; ++i) ::usleep(10000);
        return answer("waited", out, length);
    }
    if (what == "crash") std::abort();
    if (what == "hang")
        for (;;) ::pause();
    if (what == "exit") std::exit(5);
    if (what == "echo") return answer(what + "|" + parameters, out, length);
    if (what == "serverUrl") return answer("{%APP_PLUGIN_SERVER_URL%}x {%API_TOKEN%}", out, length);
    if (what == "empty") return answer(std::string(), out, length);
    if (what == "frees") return answer(std::to_string(frees.load()), out, length);
    if (what == "emptyPage") {
        emptyPage = true;
        return answer("ok", out, length);
    }
    if (what == "fail") {
        std::strncpy(error, parameters, APP_PLUGIN_ERROR_BUFFER_SIZE - 1);
        answer("partial", out, length);  // handed back all the same
        return 1;
    }
    return 1;  // "failSilent" and anything else
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int get_app_plugin_info(int version, struct app_plugin_info* info) {
    if (version != APP_PLUGIN_ABI_VERSION || info == nullptr) return 0;
#ifdef TEST_PLUGIN_CRASH_LOAD
    std::abort();
#endif
#ifdef TEST_PLUGIN_REJECTS
    return 0;
#endif
    info->load_app_plugin = loadPlugin;
    info->unload_app_plugin = unloadPlugin;
#ifndef TEST_PLUGIN_NO_MALLOC
    info->plugin_malloc = pluginMalloc;
#else
    (void)pluginMalloc;
#endif
    info->plugin_free = pluginFree;
    info->generate_main_page = mainPage;
    info->process_request = processRequest;
    return 1;
}
