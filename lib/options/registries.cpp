// The global options' static registries: their message groups.

#include "options/registries.h"

#include "xlog/messageGroup.h"

namespace options::internal {

MessageGroup hiddenDownloadedFilesGroup("HiddenDownloadedFiles", "");

}  // namespace options::internal

// Referenced by the link step, so that this file is part of every program
// that links the module.
extern "C" void rivno_registries_options() {}
