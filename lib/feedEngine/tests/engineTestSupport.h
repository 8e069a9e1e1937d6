#pragma once
// A temporary machine with a user profile, global options, the headless
// user interface and an engine of the test's own, played through the
// application's start-up order.

#include "config/iniFileStore.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "options/globalOptions.h"
#include "options/upgradeKeys.h"
#include "platform/event.h"
#include "testing/logCapture.h"
#include "testing/profileTestSupport.h"
#include "users/userProfile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {

inline bool waitUntil(const std::function<bool()>& condition, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class EventRecorder : public feedEngine::EventListener {
public:
    void onEvent(const feedEngine::Event& event) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event.description());
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A listening socket on 127.0.0.1 that holds a port taken.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    int port_ = 0;
};

// One HTTP/1.0 exchange with 127.0.0.1:port; the whole answer as received.
inline std::string httpGet(int port, const std::string& target, const std::string& host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::string();
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

struct EngineProfile {
    users_test::TestMachine machine;
    users::UserProfile profile;
    feedEngine::HeadlessFeedEngineNotify notify;
    feedEngine::HeadlessUiCallback ui;
    EventRecorder events;
    options::GlobalOptions options;
    shared::BasicOptions& general = options.basic();
    platform::Event shutdown{platform::Event::Reset::Manual, false};
    std::unique_ptr<feedEngine::FeedEngine> engine = std::make_unique<feedEngine::FeedEngine>();

    // config.ini, debug.ini and the channel files are written before the
    // profile loads them.
    explicit EngineProfile(const std::string& configIni = "[System]\nVersion=3.4.1\n",
                           const std::string& debugIni = "[Debug]\nDefaultStoreDelayedSaveInterval=1\n") {
        // The engine's threads log while the test does, as in the program.
        testing_support::lockProcessLogWriters();
        const std::string configPath = machine.write("cfg/rivno/config.ini", withoutBlackout(configIni));
        // The profile has started with this version before: the conversions
        // of older settings and the standard content of a first start are
        // done. A test that names its own AutoUpgrades keeps them.
        if (configIni.find("[AutoUpgrades]") == std::string::npos)
            options::markAutoUpgradesDone(tools::FilePath(configPath), true);
        machine.write("data/rivno/debug.ini", debugIni);
        users::setCurrentProfile(&profile);
        users::initGlobalUserProfile(tools::DirPath(machine.install()));
        feedEngine::FeedEngine::setCurrent(engine.get());
        engine->addHandler(&events);
    }
    // The shipped blackout (03:00 to 04:00 local time) would hold every
    // update of a test that happens to run then; a test that names its own
    // blackout keeps it.
    static std::string withoutBlackout(const std::string& configIni) {
        if (configIni.find("BlackoutTimes=") != std::string::npos) return configIni;
        static const std::string section = "[Global Options]\n";
        std::string text = configIni;
        if (const size_t at = text.find(section); at != std::string::npos)
            return text.insert(at + section.size(), "BlackoutTimes=\n");
        if (!text.empty() && text.back() != '\n') text += '\n';
        return text + section + "BlackoutTimes=\n";
    }
    ~EngineProfile() {
        feedEngine::LocalPortListener::instance().stop();
        engine->removeHandler(&events);
        feedEngine::FeedEngine::setCurrent(nullptr);
        engine.reset();
        users::setCurrentProfile(nullptr);
    }
    std::string channelsDir() const { return profile.getChannelsDir().str(); }

    // Unless a test is about the default ports, the listener takes a port
    // of the system's choice, so that tests running at once do not meet
    // on 2604.
    bool defaultPorts = false;

    // The application's order up to start, and its whole start-up.
    void configureAll() { feedEngine::configureEngine(*engine, startup()); }
    void startAll() { feedEngine::startEngine(*engine, startup()); }

    feedEngine::EngineStartup startup() {
        config::Store& store = *profile.getUserConfigStore();
        if (!defaultPorts && store.getInt("Global Options", "AppServerPortNo", 0) <= 0) {
            PortHolder free(0);
            store.setInt("Global Options", "AppServerPortNo", free.port());
        }
        feedEngine::EngineStartup startup;
        startup.profile = &profile;
        startup.notify = &notify;
        startup.uiCallback = &ui;
        startup.shutdownEvent = &shutdown;
        startup.options = &options;
        return startup;
    }
};

}  // namespace engine_test
