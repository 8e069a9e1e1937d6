/*
 * Runs the desktop program inside the calling process and passes its main window to a scripted
 * person through the started hook, and lets a scenario shift the clock that the main frame reads.
 */
#include "programs/rivno/tests/driven/desktopRun.h"

#include "pellard/app/pellardApp.h"
#include "pellard/frame/mainFrame.h"
#include "programs/rivno/desktopProgram.h"
#include "programs/rivno/tests/driven/person.h"

#include <ctime>
#include <stdexcept>

namespace driven {

int runDesktopWithPerson(Person& person, const std::vector<std::string>& arguments, std::function<void()> starting) {
    // Qt keeps argc and argv for the life of its application.
    static std::string programName = "rivno";
    static char* argv[] = {programName.data(), nullptr};
    static int argc = 1;
    rivno_desktop::DesktopProgramHooks hooks;
    hooks.started = [&person](CPellardApp& app) { person.begin(app.mainWindow()); };
    hooks.starting = std::move(starting);
    return rivno_desktop::runDesktopProgram(argc, argv, arguments, hooks);
}

void moveFrameClock(QMainWindow* window, int64_t seconds) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    if (!frame) throw std::runtime_error("the main window is no main frame");
    MainFrameServices services = frame->services();
    // The former clock is kept by value inside the new one, so shifts add up: 60 seconds and then
    // 30 read 90 ahead. With no clock set, system time is the base.
    std::function<int64_t()> before = services.now;
    services.now = [before, seconds] {
        return (before ? before() : static_cast<int64_t>(std::time(nullptr))) + seconds;
    };
    frame->setServices(std::move(services));
}

}  // namespace driven
