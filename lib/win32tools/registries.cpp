// The Windows-helpers module's static registries: its message groups. The
// text-editor class default lives with the shell helpers (shell.cpp).

#include "xlog/messageGroup.h"

namespace win32tools::internal {

MessageGroup crashRptGroup("CrashRpt", "");

}  // namespace win32tools::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_win32tools() {}
