// The test program does not sit in an install folder: the libraries its
// tests load run in the call host this build made.

#include "channels/channelHookLibrary.h"

namespace {

const bool hostSet = (channels::internal::setCallHostProgram(RIVNO_TEST_CALL_HOST), true);

}  // namespace
