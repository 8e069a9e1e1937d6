#include "admin/window/adminWindow.h"

#include "admin/window/adminDialogs.h"
#include "admin/window/adminPropSheet.h"
#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/messageSink.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace admin {

namespace {

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

WindowRunner windowRunner(int& argc, char** argv) {
    if (isNonInteractive() || !displayAvailable()) return WindowRunner();
    int* count = &argc;
    return [count, argv](AdminSession& session, WindowKind kind) {
        // A process that has its application already (the window's tests)
        // keeps it, with its message pump and its box sink.
        std::unique_ptr<QApplication> application;
        std::unique_ptr<GuiMessagePump> pump;
        if (!QApplication::instance()) {
            application = std::make_unique<QApplication>(*count, argv);
            pump = std::make_unique<GuiMessagePump>();
        }
        uiLib::IMessageSink* previous = uiLib::messageSink();
        QtMessageSink boxes;
        if (!previous) uiLib::setMessageSink(&boxes);
        int result = 0;
        if (kind == WindowKind::DeleteAllUsersQuestion) {
            CDeleteAllUsersDlg dialog;
            dialog.DoModal();
            result = dialog.deleteEverything ? 1 : 0;
        } else {
            CAdminPropSheet sheet(session);
            sheet.DoModal();
        }
        uiLib::setMessageSink(previous);
        return result;
    };
}

}  // namespace admin
