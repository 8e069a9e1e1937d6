#include "admin/window/adminWindow.h"

#include "admin/window/adminDialogs.h"
#include "admin/window/adminPropSheet.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace admin {

namespace {

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The program's one help page, opened in the desktop's browser whichever
// window asked; without it, the online help page of the program's own
// settings ("Config"/"OnlineHelpUrl"); a beep when neither opens.
bool showAdminHelp(AdminSession& session) {
    // The page of context 0x2FFFF.
    const std::string page = session.installDir.str() + "Resources/Help/" + std::to_string(0xFFFF) + ".html";
    std::vector<std::string> tries;
    if (QFileInfo(QString::fromStdString(page)).isFile()) tries.push_back("file://" + page);
    const std::string online = session.config.getString("Config", "OnlineHelpUrl", std::string(), true);
    if (!online.empty()) tries.push_back(online);
    for (const std::string& url : tries) try {
            win32tools::openUrlInBrowser(url, false, win32tools::UrlOrigin::user);
            return true;
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "The help page " << url << " did not open: " << e.what() << std::endl;
        }
    QApplication::beep();
    return false;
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
        help_request::setHandler([&session](uint32_t) { return showAdminHelp(session); });
        int result = 0;
        if (kind == WindowKind::DeleteAllUsersQuestion) {
            CDeleteAllUsersDlg dialog;
            dialog.DoModal();
            result = dialog.deleteEverything ? 1 : 0;
        } else {
            CAdminPropSheet sheet(session);
            sheet.DoModal();
        }
        help_request::setHandler({});
        uiLib::setMessageSink(previous);
        return result;
    };
}

}  // namespace admin
