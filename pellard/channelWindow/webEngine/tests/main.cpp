// The real browser's tests: one process, so Chromium starts once, on the X
// server of xvfb-run (WebEngine needs a display), with a fixed font and
// scale. As root Chromium's sandbox cannot start, and a machine without a
// GPU has none to use; the views are drawn by Qt Quick's software renderer,
// so that no OpenGL driver is loaded (and unloaded at exit, which leaves
// the leak checker with allocations of a library it can no longer name).

#include "pellard/channelWindow/webEngine/webEngineSurface.h"
#include "pellard/widgets/guiMessagePump.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    // No GL on the virtual display: Mesa's software driver, loaded for GLX
    // and unloaded before the process ends, leaves an allocation that the
    // leak checker can no longer name (nor a suppression match).
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    web_engine::prepareBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    GuiMessagePump pump;
    web_engine::installWebEngineSurfaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
