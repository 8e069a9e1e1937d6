#pragma once
// What the engine's source files share among themselves.

#include "tools/path.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace channels {
class ChannelManagerIdleEvent;
}
namespace jobs {
class JobManager;
}
namespace platform {
class Event;
}

namespace feedEngine {
class FeedEngine;
}

namespace rss {
class ISdkShim;
}

namespace feedEngine::internal {

// engineConfigure.cpp
rss::ISdkShim& rssSdkShim();
bool isMemoryManagerLoaded();
void dumpMemoryManagerStats();

// Stands in for the application's shutdown event when none was given.
platform::Event& ownShutdownEvent();

// Closes the per-thread archive objects and connections of threads that
// have ended, and the calling thread's own when asked; what running threads
// hold stays open. With report, logs each step and what is left open in
// the process.
void closeIdleDatabases(bool includingCallingThread, bool report);

// The calling thread's archive objects and connections are parked for the
// next thread that asks for them (a server thread between two requests);
// with releaseMemory they first give back what their reads left behind.
void parkThreadDatabases(bool releaseMemory = false);

// The local HTTP interface takes API requests only while this is set.
void setApiAvailable(bool on);
bool isApiAvailable();

// periodicTasks.cpp
void registerIdleTasks(jobs::JobManager& jobManager);
void startImageBlacklist(FeedEngine& engine);
bool matchImageBlacklist(const std::string& url);
void onEngineIdle(FeedEngine& engine, const channels::ChannelManagerIdleEvent& event);
void installStatSource();
void clearFeedItemCacheTask();
void checkDeferredSearchIndexUpdatesTask();
void autoGenerateChannelReportsTask();
// What the channel report runs reach through the engine (its option groups,
// the archive worker, the user interface); cleared again at stop.
void installChannelReportContext(FeedEngine& engine);
void clearChannelReportContext();
void updateStatsTask();
void loadImageBlacklist();
tools::FilePath getImageBlacklistPath();
std::string statValue(std::string_view name);
// The time of the last deferred search-index run or check.
int64_t getLastDeferredUpdateCheckTime();
void setLastDeferredUpdateCheckTime(int64_t time);

}  // namespace feedEngine::internal
