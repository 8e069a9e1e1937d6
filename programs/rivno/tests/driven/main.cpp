// The program driven as a person uses it: each case runs the desktop
// program once (Chromium starts once a process), so CTest runs one suite a
// process. The page engine's settings are those of a machine without a GPU,
// drawn by Qt Quick's software renderer so that no OpenGL driver is loaded
// (and unloaded at exit, leaving the leak checker with a library it can no
// longer name); as root Chromium's sandbox cannot start. Pages outside
// this machine go to a closed port (loopback addresses bypass a proxy), so
// a page the program opens on an outside address (a new user's welcome
// page) fails at once instead of reaching out. The session has no message
// bus, on every machine alike: without an address the libraries under Qt
// would start one with the home of the case (where dbus-launch is
// installed), which outlives the program and would be counted as a
// process it left behind; and a bus that answers is one Qt's
// accessibility bridge keeps a connection to until the process ends,
// which the leak checker then reports against the test program.

#include "programs/rivno/tests/privateSessionBus.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>

int main(int argc, char** argv) {
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
             "--disable-gpu --disable-background-networking --proxy-server=http://127.0.0.1:9", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        rivno_test::PrivateSessionBus bus(rivno_test::PrivateSessionBus::Kind::Absent);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        result = RUN_ALL_TESTS();
    }
    return result;
}
