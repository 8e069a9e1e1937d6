/* The C interface between the program and a channel hook library (a
 * shared object named by a hook file). The library exports
 * get_channel_hook_info; the program calls it once after loading with
 * CHANNEL_HOOK_ABI_VERSION and a zeroed table, and the library fills the
 * four entry points and answers true when it accepts that version. The
 * library is loaded, and this call made, in each process its calls run in
 * (a trial one when the hook is loaded, then one for the calls, and a new
 * one after a crash or a time-out), never in the program itself. All
 * strings are UTF-8 paths; the library writes whatever it wants to report
 * into the two output files and deletes none of the three. */
#ifndef RIVNO_CHANNEL_HOOK_ABI_H
#define RIVNO_CHANNEL_HOOK_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHANNEL_HOOK_ABI_VERSION 1

typedef int (*channel_hook_process_fn)(const char* requestFile, const char* outputFile, const char* errorFile);

struct channel_hook_info {
    /* In: the handle of the window that relays calls back to the program,
     * or 0 when there is none. Read it before filling the table. */
    uint64_t relay_window;
    /* Out: non-zero results mean handled. */
    channel_hook_process_fn process_event;
    channel_hook_process_fn process_command;
    void* (*channel_hook_malloc)(size_t size);
    void (*channel_hook_free)(void* block);
};

/* Non-zero: the version is accepted and the table filled. */
typedef int (*get_channel_hook_info_fn)(int version, struct channel_hook_info* info, const char* hookFile);

#ifdef __cplusplus
}
#endif

#endif
