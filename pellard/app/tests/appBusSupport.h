#pragma once
// The message bus between application tests (a header of its own: the
// program tests share appTestSupport.h without Qt).

#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/messageBus.h"

namespace app_test {

// Back to an open bus after an application's shut-down, for the tests that
// follow. The reset takes the harness pump's hooks with it, so a pump of
// the tests' own (the last one kept to the end) puts them back; without
// it, posts of later tests never wake the GUI thread.
inline void reopenMessageBus() {
    uiLib::MessageBus::instance().reset();
    static GuiMessagePump* pump = nullptr;
    delete pump;
    pump = new GuiMessagePump;
}

}  // namespace app_test
