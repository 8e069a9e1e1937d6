#pragma once
// The administration program's window: the sheet with its archive page,
// over the page model of the program library.

#include "admin/program/adminSession.h"

namespace admin {

// The window runner when a display can be used (a Qt platform plug-in can
// start), else an empty function: the program then runs without a window.
WindowRunner windowRunner(int& argc, char** argv);

}  // namespace admin
