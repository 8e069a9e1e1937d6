#pragma once
// Stand-ins for the channel and its manager, which the value types reach
// only through IChannelServices, and a hook that records what it is told.

#include "channels/channelHook.h"
#include "channels/channelServices.h"
#include "config/store.h"
#include "net/url.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace channels_test {

// An address that stands for a channel; it is only compared, never read.
inline channels::Channel* fakeChannel(int which = 0) {
    alignas(16) static char storage[4][16];
    return reinterpret_cast<channels::Channel*>(storage[which]);
}

inline std::unique_ptr<config::MemoryStore> storeFrom(const std::string& iniText) {
    auto store = std::make_unique<config::MemoryStore>("test channel file");
    std::istringstream in(iniText);
    store->load(in);
    return store;
}

// The text a settings, configuration or state object's save writes into
// an empty store.
template <class Saved>
std::string savedText(Saved& saved) {
    auto store = storeFrom("");
    saved.save(*store);
    store->save(true);
    return store->savedText();
}

// Local times of the tests are UTC, month names those of the C locale.
inline void useUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

class FakeHook : public channels::ChannelHook {
public:
    explicit FakeHook(std::string file, bool failDetach = false) : file_(std::move(file)), failDetach_(failDetach) {}
    tools::FilePath getHookFilename() const override { return tools::FilePath(file_); }
    std::string getDisplayName(bool quote) const override { return quote ? "\"" + file_ + "\"" : file_; }
    void loadAttachment(const tools::FilePath& hookFile, config::Store&, const std::string& configSection,
                        const std::string&) override {
        if (hookFile.str().find("broken") != std::string::npos) throw std::runtime_error("hook file is broken");
        attachedAs = configSection;
    }
    void saveAttachment(config::Store& store, const std::string& configSection,
                        const std::string& settingsSection) override {
        store.setVal(configSection, "_DisplayName", file_);
        store.setVal(settingsSection, "Saved", "1");
    }
    void raiseEvent(channels::Channel*, const channels::Event&) override {}

    bool failDetach() const { return failDetach_; }
    std::string attachedAs;

private:
    std::string file_;
    bool failDetach_;
};

struct HookEventRecord {
    std::string hookFile;
    channels::HookEventKind kind;
};

class FakeServices : public channels::IChannelServices {
public:
    FakeServices() { channels::setChannelServices(this); }
    ~FakeServices() override { channels::setChannelServices(nullptr); }

    uint32_t getLocalChannelId(const channels::Channel&) override { return localChannelId; }
    channels::ChannelConfig* getConfig(channels::Channel&) override { return config; }
    channels::ChannelSettings* getSettings(channels::Channel&) override { return settings; }
    config::Store* getStore(channels::Channel&) override { return store; }
    tools::FilePath getChannelFilename(const channels::Channel&) override { return channelFile; }
    tools::DirPath getLogsFolder(const channels::Channel&) override { return logsFolder; }
    config::Store* getDebugStore(const channels::Channel&) override { return debugStore; }
    bool isValidChannel(const channels::Channel&) override { return valid; }
    void raiseChannelError(channels::Channel*, const channels::ChannelErrorInfo& error) override {
        raisedErrors.push_back(error);
    }
    void raiseHookEvent(channels::ChannelHook& hook, channels::Channel*, channels::HookEventKind kind) override {
        auto& fake = static_cast<FakeHook&>(hook);
        hookEvents.push_back({fake.getHookFilename().str(), kind});
        if (kind == channels::HookEventKind::detached && fake.failDetach()) throw std::runtime_error("hook is gone");
    }
    void queueChannelImage(channels::Channel&, const net::Url& url) override { queuedImages.push_back(url.toString()); }

    uint32_t localChannelId = 0;
    channels::ChannelConfig* config = nullptr;
    channels::ChannelSettings* settings = nullptr;
    config::Store* store = nullptr;
    tools::FilePath channelFile;
    tools::DirPath logsFolder;
    config::Store* debugStore = nullptr;
    bool valid = true;
    std::vector<channels::ChannelErrorInfo> raisedErrors;
    std::vector<HookEventRecord> hookEvents;
    std::vector<std::string> queuedImages;
};

// Hooks are made as FakeHooks while it lives; then from their files again,
// as the program makes them (left without a factory, every later hook of
// the process failed to load).
class FakeHookFactory {
public:
    FakeHookFactory() {
        channels::ChannelHook::setFactory(
            [](const tools::FilePath& path) { return std::make_unique<FakeHook>(path.str()); });
    }
    ~FakeHookFactory() { channels::ChannelHook::setFactory(&channels::ChannelHook::createFromFile); }
};

}  // namespace channels_test
