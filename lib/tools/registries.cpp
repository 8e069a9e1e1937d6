// The tools module's static registries: the message groups that no other
// file of the module declares (WorkerThread and FileCache are declared
// beside their code).

#include "tools/workerThread.h"
#include "xlog/messageGroup.h"

namespace tools::internal {

// Switchable, though no statement is written under it.
MessageGroup extnRegGroup("ExtnReg", "");

// The worker threads' group is declared beside their code, which a program
// need not otherwise use: naming that code here keeps the file, and so the
// group, in every program that links the module.
bool (WorkerThread::*keepWorkerThreadGroup)() const = &WorkerThread::isRunning;

}  // namespace tools::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_tools() {}
