/* The C interface between the program and an application plug-in library
 * (a shared object named by a "*.plugin" file). The library exports
 * get_app_plugin_info; the program calls it once after loading with
 * APP_PLUGIN_ABI_VERSION and a zeroed table, and the library fills the six
 * entry points and answers non-zero when it accepts that version. The
 * library is loaded, and this call made, in each process its calls run in
 * (a trial one for the version check, then one that starts it with
 * load_app_plugin, and a new one after a crash or a time-out), never in
 * the program itself. Strings
 * are UTF-8. Every int result is 0 for success; on failure the library
 * may write a NUL-terminated message into the error buffer, which holds
 * APP_PLUGIN_ERROR_BUFFER_SIZE bytes and is zeroed before each call. The
 * page and responses it returns are read for exactly the given length and
 * handed back to its plugin_free; the program never calls plugin_malloc.
 * process_request may run on several threads at once, and at the same
 * time as generate_main_page. */
#ifndef RIVNO_APP_PLUGIN_ABI_H
#define RIVNO_APP_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_PLUGIN_ABI_VERSION 1
#define APP_PLUGIN_ERROR_BUFFER_SIZE 1024

struct app_plugin_info {
    /* Reserved: the program neither sets nor reads it. */
    uint64_t reserved;
    /* The "*.plugin" file's path; called once, right after loading. */
    int (*load_app_plugin)(const char* pluginFile, char* errorBuffer);
    /* Called once, before the program unloads the library. */
    int (*unload_app_plugin)(char* errorBuffer);
    void* (*plugin_malloc)(size_t size);
    void (*plugin_free)(void* block);
    int (*generate_main_page)(char** page, int* length, char* errorBuffer);
    /* request: the URL path after "/plugins/<id>/"; parameters: its query
     * without "?". */
    int (*process_request)(const char* request, const char* parameters, char** response, int* length,
                           char* errorBuffer);
};

/* Non-zero: the version is accepted and the table filled. */
typedef int (*get_app_plugin_info_fn)(int version, struct app_plugin_info* info);

#ifdef __cplusplus
}
#endif

#endif
