// The program driven as a person uses it: each case runs the desktop
// program once (Chromium starts once a process), so CTest runs one suite a
// process. The page engine's settings are those of a machine without a GPU,
// drawn by Qt Quick's software renderer so that no OpenGL driver is loaded
// (and unloaded at exit, leaving the leak checker with a library it can no
// longer name); as root Chromium's sandbox cannot start. Pages outside
// this machine go to a closed port (loopback addresses bypass a proxy), so
// a page the program opens on an outside address (a new user's welcome
// page) fails at once instead of reaching out.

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
    return RUN_ALL_TESTS();
}
