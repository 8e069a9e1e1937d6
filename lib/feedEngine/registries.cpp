// The feed engine's static registries: its message groups. The statistics
// of "rivnoStats" are declared by the channels module; the engine installs
// their values when it starts (periodicTasks.cpp).

#include "feedEngine/registries.h"

#include "xlog/messageGroup.h"

namespace feedEngine {

MessageGroup feedEngineStartupGroup("FeedEngineStartup", "");
MessageGroup feedEngineShutdownGroup("FeedEngineShutdown", "");
MessageGroup viewedFeedItemsWorkerThreadGroup("ViewedFeedItemsWorkerThread", "");
MessageGroup launchRequestHandlerGroup("LaunchRequestHandler", "");
MessageGroup launchRequestHandlerPostDataGroup("LaunchRequestHandlerPostData", "");
MessageGroup launchRequestHandlerResponseGroup("LaunchRequestHandlerResponse", "");
MessageGroup localPortListenerGroup("LocalPortListener", "");
MessageGroup localPortListenerPostDataGroup("LocalPortListenerPostData", "");
MessageGroup localPortListenerHtmlFixupGroup("LocalPortListenerHtmlFixup", "");
MessageGroup downloadProxyGroup("DownloadProxy", "");
MessageGroup downloadProxyResponsesGroup("DownloadProxyResponses", "");
MessageGroup imageBlacklistGroup("ImageBlacklist", "");
MessageGroup wineChecksGroup("WineChecks", "");

}  // namespace feedEngine

// Referenced by the link step (cmake/RivnoModule.cmake), so that this file
// is part of every program that links the module.
extern "C" void rivno_registries_feedEngine() {}
