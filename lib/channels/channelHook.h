#pragma once
// A channel hook as the channel settings hold it: the hook's definition
// file, its per-channel attachment in the channel file, and the channel
// events handed to it. The library and script hooks derive from this; the
// module that builds them installs the factory that ChannelHook::create
// uses.

#include "tools/path.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace config {
class Store;
}

namespace channels {

class Channel;
class Event;

class ChannelHook {
public:
    virtual ~ChannelHook() = default;

    // The hook file's path -> a new hook; throws when the file names no
    // script or cannot be read.
    using Factory = std::function<std::unique_ptr<ChannelHook>(const tools::FilePath& hookFile)>;
    static void setFactory(Factory factory) {
        std::lock_guard<std::mutex> guard(factoryMutex());
        factorySlot() = std::move(factory);
    }
    // Throws what the factory throws; without a factory, a RuntimeError.
    static std::unique_ptr<ChannelHook> create(const tools::FilePath& hookFile);

    virtual tools::FilePath getHookFilename() const = 0;
    virtual std::string getDisplayName(bool quote) const = 0;
    // The hook's per-channel configuration and settings sections.
    virtual void loadAttachment(const tools::FilePath& hookFile, config::Store& channelStore,
                                const std::string& configSection, const std::string& settingsSection) = 0;
    virtual void saveAttachment(config::Store& channelStore, const std::string& configSection,
                                const std::string& settingsSection) = 0;
    // May throw.
    virtual void raiseEvent(Channel* channel, const Event& event) = 0;

private:
    static std::mutex& factoryMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static Factory& factorySlot() {
        static Factory factory;
        return factory;
    }
};

}  // namespace channels
