#pragma once
// What the configuration, settings and state of a channel ask of the
// channel that owns them and of its manager. The channel module implements
// it and installs it once; until then (and in tests that install nothing)
// every question has the answer "none". Keeping it an interface lets these
// value types stand below the channel and manager classes.

#include "tools/path.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace config {
class Store;
}
namespace net {
class Url;
}

namespace channels {

class Channel;
class ChannelConfig;
class ChannelManager;
class ChannelHook;
class ChannelSettings;

// A problem found while a channel loads; the channel raises each as a
// channel error event once the whole channel is loaded.
struct ChannelErrorInfo {
    int64_t time = 0;
    std::string message;
    std::string detail;
};
using ChannelErrorInfoList = std::vector<ChannelErrorInfo>;

enum class HookEventKind { loaded, attached, detached };

class IChannelServices {
public:
    virtual ~IChannelServices() = default;
    virtual uint32_t getLocalChannelId(const Channel& channel) = 0;
    virtual ChannelConfig* getConfig(Channel& channel) = 0;
    virtual ChannelSettings* getSettings(Channel& channel) = 0;
    // The channel file's store, or null.
    virtual config::Store* getStore(Channel& channel) = 0;
    virtual tools::FilePath getChannelFilename(const Channel& channel) = 0;
    // The channel manager's logs folder.
    virtual tools::DirPath getLogsFolder(const Channel& channel) = 0;
    // The store whose section "Debug" holds the manager's switches; or null.
    virtual config::Store* getDebugStore(const Channel& channel) = 0;
    // The manager still counts the channel among its channels.
    virtual bool isValidChannel(const Channel& channel) = 0;
    // Raised at once through the channel's manager.
    virtual void raiseChannelError(Channel* channel, const ChannelErrorInfo& error) = 0;
    // Builds the hook event of that kind and hands it to the hook (which
    // may throw).
    virtual void raiseHookEvent(ChannelHook& hook, Channel* channel, HookEventKind kind) = 0;
    // Queues the channel's own image (empty: none) for the offline
    // downloader and wakes it.
    virtual void queueChannelImage(Channel& channel, const net::Url& imageUrl) = 0;
};

// The offline content downloader's thread as the channel manager drives
// it: started with the manager, asked to stop (its transfers abort at
// once) and waited for with the manager's time-out. Its module installs
// it; without one the manager runs without offline downloads.
class IOfflineContentDownloader {
public:
    virtual ~IOfflineContentDownloader() = default;
    virtual void start(ChannelManager& manager, int32_t idleWakeUpIntervalSeconds) = 0;
    virtual void requestStop() = 0;
    // True when the thread has ended within the time.
    virtual bool waitForStop(double timeoutSeconds) = 0;
    // Queues the channel's image (replacing one still queued for it) and
    // wakes the thread; nothing happens before the first start. Throws
    // when the queue cannot be written.
    virtual void queueChannelImage(uint32_t localChannelId, const std::string& url) = 0;
};

namespace detail {
inline std::atomic<IOfflineContentDownloader*>& offlineContentDownloaderSlot() {
    static std::atomic<IOfflineContentDownloader*> slot{nullptr};
    return slot;
}
inline std::atomic<IChannelServices*>& channelServicesSlot() {
    static std::atomic<IChannelServices*> slot{nullptr};
    return slot;
}
}  // namespace detail

inline void setChannelServices(IChannelServices* services) { detail::channelServicesSlot().store(services); }
inline IChannelServices* getChannelServices() { return detail::channelServicesSlot().load(); }
inline void setOfflineContentDownloader(IOfflineContentDownloader* downloader) {
    detail::offlineContentDownloaderSlot().store(downloader);
}
inline IOfflineContentDownloader* getOfflineContentDownloader() {
    return detail::offlineContentDownloaderSlot().load();
}

}  // namespace channels
