/*
 * Gives each test its own channels on disk and sorts the events a manager sends, so that tests can
 * compare their texts. Building a profile attaches the recorder, and shutting it down detaches the
 * recorder first, so nothing that the shutdown reports is recorded. A test may shut down early to
 * read the files left behind; the destructor then finds nothing more to do.
 */
#pragma once
// A temporary profile with a channels folder, a logs folder, a debug store
// and a channel manager over them, and a listener that records the events
// it receives.

#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace channels_test {

class EventRecorder : public channels::EventListener {
public:
    EventRecorder() : channels::EventListener("EventRecorder") {}
    void onEvent(const channels::Event& event) override {
        kinds.push_back(event.getKind());
        descriptions.push_back(event.description());
        // Channel errors and general errors share one list. This counts on neither type deriving
        // from the other, or one event would be entered twice.
        if (auto* error = dynamic_cast<const channels::ChannelErrorEvent*>(&event)) errors.push_back(error->getMessage());
        if (auto* error = dynamic_cast<const channels::ErrorEvent*>(&event)) errors.push_back(error->getMessage());
        if (auto* info = dynamic_cast<const channels::InfoMsgEvent*>(&event)) infos.push_back(info->getMessage());
        channels::EventListener::onEvent(event);
    }
    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const std::string& k : kinds)
            if (k == kind) ++n;
        return n;
    }
    std::vector<std::string> kinds;
    std::vector<std::string> descriptions;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

struct TestProfile {
    testing_support::TempDir dir;
    tools::DirPath channelsDir;
    tools::DirPath logsDir;
    config::MemoryStore debug{"debug.ini"};
    EventRecorder recorder;
    // Declared last so that it is destroyed before the recorder and the debug store it holds
    // pointers to, and before the folder its channels save into.
    std::unique_ptr<channels::ChannelManager> manager;

    TestProfile() {
        channelsDir = tools::DirPath(dir.path() + "/Channels/");
        logsDir = tools::DirPath(dir.path() + "/Logs/");
        tools::createDirectory(channelsDir);
        tools::createDirectory(logsDir);
        manager = std::make_unique<channels::ChannelManager>(channelsDir, logsDir, nullptr);
        manager->setDebugStore(&debug);
        manager->addHandler(&recorder);
    }
    ~TestProfile() { shutDown(); }
    // Destroys the channels (they save their files).
    void shutDown() {
        if (!manager) return;
        manager->removeHandler(&recorder);
        // stop does nothing on a manager that was not started, so an INACTIVE one is first taken
        // to ACTIVE by the permitted moves.
        if (manager->getState() == channels::ChannelManager::INACTIVE) {
            manager->setState(channels::ChannelManager::STARTING);
            manager->setState(channels::ChannelManager::ACTIVE);
        }
        manager->stop(1, nullptr);
        manager.reset();
    }
    std::string channelFile(const std::string& name) const { return channelsDir.str() + name; }
    std::string writeChannel(const std::string& name, const std::string& text) const {
        return dir.write("Channels/" + name, text);
    }
};

}  // namespace channels_test
