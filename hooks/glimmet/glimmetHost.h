/* What a host gives the monitor-window hook library in entry 0 of the
 * channel_hook_info table (relay_window) before get_channel_hook_info: the
 * address of a function that takes the windows' requests (open an item,
 * update the channel, open its properties), or 0 when the host takes none.
 * The library calls it on a thread of its own, in the process the host
 * runs the library's calls in, with the message (GLIMMET_OPEN_FEED_ITEM
 * and the others) and its arguments, which live for the call. The cookies
 * are passed on as the host wrote them in the request files, 64 bits
 * wide, so a host's handle is never cut. */
#ifndef RIVNO_GLIMMET_HOST_H
#define RIVNO_GLIMMET_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLIMMET_OPEN_CHANNEL_PROPERTIES 0x8065 /* channel cookie, hook cookie */
#define GLIMMET_UPDATE_CHANNEL 0x8066          /* channel cookie */
#define GLIMMET_OPEN_FEED_ITEM 0x8067          /* channel cookie, feed item id */

typedef void (*glimmet_host_request_fn)(int32_t message, const int64_t* args, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
