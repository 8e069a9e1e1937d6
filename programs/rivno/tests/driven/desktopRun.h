#pragma once
// The desktop program run in this process exactly as its main starts it,
// with a person who begins once its main window is up: the one start of the
// driven scenarios and of the benchmarks that drive the program, so that
// neither builds the desktop from the application's own classes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMainWindow;

namespace driven {

class Person;

// arguments: the command line without the program's name; starting runs
// with the Qt application made, before the program's start (what the start
// itself asks is answered from there). The program's exit code.
int runDesktopWithPerson(Person& person, const std::vector<std::string>& arguments,
                         std::function<void()> starting = nullptr);

// The main window's clock moved on by the seconds given, from now on: the
// program's own clock seam, which only "Update all channels" and its
// enabled state read. Throws when the window is no main window of the
// program.
void moveFrameClock(QMainWindow* window, int64_t seconds);

}  // namespace driven
