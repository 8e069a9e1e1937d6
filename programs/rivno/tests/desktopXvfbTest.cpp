// The desktop program on a real X server (run under xvfb-run): on a
// temporary profile with two loopback channels its main window appears, a
// top-level window titled after the program; asked through its local HTTP
// interface, it opens a channel's window, whose real browser view loads the
// channel's summary page; and SIGTERM ends it through
// the shut-down order with exit code 0, leaving no process behind. Xvfb
// has no notification area, so the program runs without its tray icon;
// with a tray host (the test's own, below) the icon docks there.

#include "config/secureString.h"
#include "pellard/app/tests/appTestSupport.h"
#include "programs/rivno/tests/privateSessionBus.h"
#include "testing/loopbackGet.h"
#include "testing/loopbackHttpServer.h"

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using Server = testing_support::LoopbackHttpServer;

// Whether the X server of DISPLAY takes connections. Once a run found none
// there when the program started; waiting for it first tells a server that
// comes late from one that never came.
bool displayAnswers() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return ok;
}

// The titles of the screen's mapped top-level windows.
std::vector<std::string> topLevelTitles() {
    std::vector<std::string> titles;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return titles;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!mapped) continue;
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
            if (name && xcb_get_property_value_length(name) > 0)
                titles.emplace_back(static_cast<const char*>(xcb_get_property_value(name)),
                                    static_cast<size_t>(xcb_get_property_value_length(name)));
            std::free(name);
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return titles;
}

// Processes whose command line or environment names the folder.
std::vector<int> processesUsing(const std::string& folder) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find("HOME=" + folder + '\0') != std::string::npos) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The least tray host of the X desktop's system tray protocol: it owns the
// tray selection of the screen, announces itself to the root window, and
// notices the dock request an icon sends it.
class TrayHost {
public:
    TrayHost() {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (!c_ || xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        const xcb_screen_t* screen = it.data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        selection_ = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        owning_ = owner && owner->owner == window_;
        std::free(owner);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection_;
        manager.data.data32[2] = window_;
        xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(c_);
    }
    ~TrayHost() {
        if (c_) xcb_disconnect(c_);
    }
    bool owning() const { return owning_; }
    // True once an icon asked to dock (SYSTEM_TRAY_REQUEST_DOCK).
    bool dockRequested() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode_ && m->data.data32[1] == 0) docked_ = true;
            }
            std::free(e);
        }
        return docked_;
    }

private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        xcb_atom_t a = XCB_ATOM_NONE;
        if (r) a = r->atom;
        std::free(r);
        return a;
    }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0, opcode_ = 0;
    bool owning_ = false, docked_ = false;
};

// What the program's page engine needs here: no GPU, no GL and no background
// traffic on a virtual display, no sandbox as root; and a sanitised build
// passes over a mismatched delete inside the engine when a page goes.
void addWebEngineEnvironment(std::vector<std::string>& env) {
    if (::geteuid() == 0) env.emplace_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    env.emplace_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking");
    env.emplace_back("ASAN_OPTIONS=new_delete_type_mismatch=0");
    // No GL on the virtual display: Mesa's software driver, loaded for GLX
    // and unloaded before the process ends, leaves an allocation that the
    // leak checker can no longer name (nor a suppression match).
    env.emplace_back("QT_XCB_GL_INTEGRATION=none");
    env.emplace_back("QT_QUICK_BACKEND=software");
}

// The program's environment on the test's home, display and session bus:
// the test run's own application lock, not the machine's.
std::vector<std::string> programEnvironment(const app_test::ScopedHome& home, const char* display,
                                            const rivno_test::PrivateSessionBus& bus) {
    std::vector<std::string> env = {
        "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg", "XDG_DATA_HOME=" + home.path() + "/data",
        "PATH=/usr/bin:/bin",  std::string("DISPLAY=") + display,         "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    if (const char* auth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + auth);
    if (const char* lock = std::getenv("RIVNO_LOCK_DIR")) env.push_back(std::string("RIVNO_LOCK_DIR=") + lock);
    addWebEngineEnvironment(env);
    return env;
}

// The feed of a path: its channel is named after it.
std::string feedOf(const std::string& name) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + name +
           "</title><link>http://example.org/</link><description>d</description><item><title>one</title>"
           "<guid>g1</guid><description>b</description></item></channel></rss>";
}

// One HTTP/1.0 GET to 127.0.0.1:port; the whole answer.
std::string httpGet(int port, const std::string& target) { return testing_support::loopbackGet(port, target); }

// The local interface's port as the profile's options give it.
int configuredPort(const std::string& config) {
    const std::string key = "AppServerPortNo=";
    const size_t at = config.find(key);
    return at == std::string::npos ? 0 : std::atoi(config.c_str() + at + key.size());
}

TEST(DesktopProgramOnX, ShowsItsWindowAndEndsOnSigtermInOrder) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under xvfb-run -a";
    ASSERT_TRUE(app_test::waitUntil(displayAnswers)) << "no X server answers at " << display;
    Server server([](const Server::Request& request) {
        return Server::reply(200, "OK", feedOf(request.target.substr(1)), {{"Content-Type", "application/rss+xml"}});
    });
    rivno_test::PrivateSessionBus bus;
    app_test::ScopedHome home;
    // The token a caller of the local interface gives, stored as the
    // program stores it.
    const std::string token = "xvfb-caller-token";
    // The start-up's resource downloads go to a closed loopback port
    // instead of the maker's server.
    std::string resources = "[Config]\n";
    for (const char* key : {"ChannelPackIndexUrl", "SmartSubscribesUrl", "UserToolsUrl", "ReleaseInfoUrl"})
        resources += std::string(key) + "=http://127.0.0.1:9/" + key + "\n";
    home.prepareProfile("HttpApiToken=" + config::encodeSecureString(token) + "\n" + resources,
                        "[Debug]\nChannelQueueCheckInterval=1\n[MessageLog]\nStartup=1\nShutdown=1\n"
                        "FeedEngineShutdown=1\nAutoDiscovery=1\n");
    home.write("cfg/rivno/Channels/one.channel", "[Config]\nRssChannelUrl=" + server.url("/one") + "\n");
    home.write("cfg/rivno/Channels/two.channel", "[Config]\nRssChannelUrl=" + server.url("/two") + "\n");

    const std::vector<std::string> env = programEnvironment(home, display, bus);
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {}, env, home.path() + "/out.txt");
    ASSERT_GT(pid, 0);

    // Each wait also ends when the program has ended, which then says why.
    bool shown = false;
    app_test::waitUntil([&] {
        const std::vector<std::string> titles = topLevelTitles();
        shown = std::find(titles.begin(), titles.end(), "Rivno") != titles.end();
        return shown || !app_test::isRunning(pid);
    });
    ASSERT_TRUE(shown) << home.read("out.txt") << home.read("data/rivno/Logs/Rivno.log");
    // The engine runs behind it: both channels are fetched.
    EXPECT_TRUE(app_test::waitUntil([&] { return server.requestCount() >= 2 || !app_test::isRunning(pid); }) &&
                server.requestCount() >= 2)
        << home.read("data/rivno/Logs/Rivno.log");
    // The page engine runs in the program: the start-up's script check
    // loads its test page in a real browser surface.
    EXPECT_TRUE(app_test::waitUntil([&] {
        return home.read("data/rivno/Logs/Rivno.log").find("- Javascript is available.") != std::string::npos ||
               !app_test::isRunning(pid);
    })) << home.read("data/rivno/Logs/Rivno.log");

    // A channel opened as a caller of the local interface asks: its window
    // comes up and its real browser view loads the summary page.
    const int port = configuredPort(home.read("cfg/rivno/config.ini"));
    ASSERT_GT(port, 0);
    const std::string shownPage =
        "PAGE EVENT: document complete ; ok=1 ; http://127.0.0.1:" + std::to_string(port) + "/channels/get?";
    // The channel takes its feed's name once its first update is in: until
    // then the request finds no channel of that name and is asked again.
    std::string opened;
    auto lastAsked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    EXPECT_TRUE(app_test::waitUntil([&] {
                    if (home.read("data/rivno/Logs/Rivno.log").find(shownPage) != std::string::npos) return true;
                    if (std::chrono::steady_clock::now() - lastAsked > std::chrono::seconds(3)) {
                        opened = httpGet(port, "/channels/open?token=" + token + "&name=two");
                        lastAsked = std::chrono::steady_clock::now();
                    }
                    return !app_test::isRunning(pid);
                }) &&
                home.read("data/rivno/Logs/Rivno.log").find(shownPage) != std::string::npos)
        << opened << home.read("data/rivno/Logs/Rivno.log");

    ::kill(pid, SIGTERM);
    EXPECT_EQ(app_test::waitForExit(pid), 0) << home.read("out.txt");
    const std::string log = home.read("data/rivno/Logs/Rivno.log");
    EXPECT_EQ(app_test::firstMissingInOrder(
                  log, {"Init UI completed OK.",
                        "Checking for Javascript: ", "Initialization completed OK - InitInstance() is returning.",
                        "- Javascript is available.", "Received signal 15, shutting down.", "ExitInstance() called.",
                        "Shutting down the search manager: timeout=", "Feed Engine shut-down completed.",
                        "Destroying the MMF handle.", "Calling CWinApp::ExitInstance()."}),
              "")
        << log;
    EXPECT_TRUE(app_test::waitUntil([] {
        const std::vector<std::string> titles = topLevelTitles();
        return std::find(titles.begin(), titles.end(), "Rivno") == titles.end();
    }));
    EXPECT_EQ(processesUsing(home.path()), std::vector<int>());
    EXPECT_NE(log.find("The desktop has no notification area: Rivno runs without its tray icon."), std::string::npos)
        << log;
}

// A start refused for a waiting upgrade shows its box until someone
// answers it; a session that ends meanwhile (SIGTERM) ends the program.
TEST(DesktopProgramOnX, TheBoxOfAWaitingUpgradeEndsOnSigterm) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under xvfb-run -a";
    ASSERT_TRUE(app_test::waitUntil(displayAnswers)) << "no X server answers at " << display;
    rivno_test::PrivateSessionBus bus;
    app_test::ScopedHome home;
    home.prepareProfile("", "[MessageLog]\nStartup=1\n");
    home.write("data/rivno/Rivno.upgrade", "-- @FROM_VERSION = 3.3\n");
    const std::vector<std::string> env = programEnvironment(home, display, bus);
    const std::vector<std::string> before = topLevelTitles();
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {}, env, home.path() + "/out.txt");
    ASSERT_GT(pid, 0);
    // The box is up: a window more than before.
    EXPECT_TRUE(app_test::waitUntil([&] {
        return (home.read("out.txt").find("Please run Rivno Administration (admin) to upgrade your installation.") !=
                    std::string::npos &&
                topLevelTitles().size() > before.size()) ||
               !app_test::isRunning(pid);
    })) << home.read("out.txt");
    ASSERT_TRUE(app_test::isRunning(pid)) << home.read("out.txt");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(app_test::waitForExit(pid, 30), 1) << home.read("out.txt");
    EXPECT_TRUE(app_test::waitUntil([&] { return topLevelTitles().size() == before.size(); }));
    EXPECT_EQ(processesUsing(home.path()), std::vector<int>());
}

TEST(DesktopProgramOnX, WithATrayHostItsIconDocks) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under xvfb-run -a";
    ASSERT_TRUE(app_test::waitUntil(displayAnswers)) << "no X server answers at " << display;
    TrayHost tray;
    ASSERT_TRUE(tray.owning());
    rivno_test::PrivateSessionBus bus;
    app_test::ScopedHome home;
    home.prepareProfile("", "[MessageLog]\nStartup=1\n");
    const std::vector<std::string> env = programEnvironment(home, display, bus);
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {}, env, home.path() + "/out.txt");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(app_test::waitUntil([&] { return tray.dockRequested() || !app_test::isRunning(pid); }) &&
                tray.dockRequested())
        << home.read("out.txt") << home.read("data/rivno/Logs/Rivno.log");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(app_test::waitForExit(pid), 0) << home.read("out.txt");
    EXPECT_EQ(home.read("data/rivno/Logs/Rivno.log").find("runs without its tray icon"), std::string::npos);
}

}  // namespace
