// The network module's static registries: its message groups. The client's
// defaults (user agent, HTTP version, Accept-Encoding) belong to the HTTP
// client's own statics.

#include "xlog/messageGroup.h"

namespace net::internal {

MessageGroup httpActivityGroup("HttpActivity", "");
MessageGroup httpHeadersGroup("HttpHeaders", "");
MessageGroup ftpActivityGroup("FtpActivity", "");
MessageGroup isConnectedGroup("IsConnected", "");
MessageGroup asyncHttpGroup("AsyncHttp", "");
MessageGroup asyncHttpAutoRetryGroup("AsyncHttpAutoRetry", "");
// The transfer events that the HTTP library reports through its callbacks.
MessageGroup wininetCallbacksGroup("WininetCallbacks", "");
MessageGroup httpServerGroup("HttpServer", "");
MessageGroup httpServerCompressionGroup("HttpServerCompression", "");

}  // namespace net::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_net() {}
