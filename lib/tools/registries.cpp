// The tools module's static registries: the message groups that no other
// file of the module declares (WorkerThread and FileCache are declared
// beside their code).

#include "xlog/messageGroup.h"

namespace tools::internal {

// Switchable, though no statement is written under it.
MessageGroup extnRegGroup("ExtnReg", "");

}  // namespace tools::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_tools() {}
