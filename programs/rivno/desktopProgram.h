#pragma once
// The desktop program's start, shared by the program's main and the tests
// that run the program as a person uses it: the page views' engine, the Qt
// application, the application object, its message loop and its shut-down
// in order. SIGINT and SIGTERM end the loop as a close of the window does.

#include <functional>
#include <string>
#include <vector>

class CPellardApp;

namespace rivno_desktop {

struct DesktopProgramHooks {
    // Called once the application has started, before its message loop
    // runs: a test schedules what it does in the window from here.
    std::function<void(CPellardApp&)> started;
    // Called with the Qt application made, before the application object
    // starts: a test answers from here what the start itself asks.
    std::function<void()> starting;
};

// argc and argv as main got them (Qt reads its own options from them);
// arguments is the command line without the program's name and without
// the options main took for itself. The program's exit code.
int runDesktopProgram(int argc, char** argv, std::vector<std::string> arguments,
                      const DesktopProgramHooks& hooks = DesktopProgramHooks());

}  // namespace rivno_desktop
