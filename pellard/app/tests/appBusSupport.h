#pragma once
// The message bus between application tests (a header of its own: the
// program tests share appTestSupport.h without Qt).

#include "uiLib/messageBus.h"

namespace app_test {

// Back to an open bus after an application's shut-down, for the tests that
// follow (the harness pump's wake hook stays with it).
inline void reopenMessageBus() { uiLib::MessageBus::instance().reset(); }

}  // namespace app_test
