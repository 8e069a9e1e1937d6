/*
 * Declares the message groups that the engine's log lines name, such as feedEngineStartupGroup in
 * serviceConfig.cpp; the forward declaration is enough to refer to them, while code that writes to
 * one needs the full MessageGroup type.
 */
#pragma once
// The feed engine's message groups, made before main in registries.cpp.

class MessageGroup;

namespace feedEngine {

extern MessageGroup feedEngineStartupGroup;
extern MessageGroup feedEngineShutdownGroup;
extern MessageGroup viewedFeedItemsWorkerThreadGroup;
extern MessageGroup launchRequestHandlerGroup;
extern MessageGroup launchRequestHandlerPostDataGroup;
extern MessageGroup launchRequestHandlerResponseGroup;
extern MessageGroup localPortListenerGroup;
extern MessageGroup localPortListenerPostDataGroup;
extern MessageGroup localPortListenerHtmlFixupGroup;
extern MessageGroup downloadProxyGroup;
extern MessageGroup downloadProxyResponsesGroup;
extern MessageGroup imageBlacklistGroup;
extern MessageGroup wineChecksGroup;

}  // namespace feedEngine
