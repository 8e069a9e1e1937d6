// The window program of the monitor-window hook library: started by the
// library with its end of a socket pair, it holds the monitor windows of
// that library's channels until the library's end closes.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "config/iniFileStore.h"
#include "i18n/istring.h"
#include "programs/helpRequest.h"
#include "window/windowServer.h"
#include "windowProtocol.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    using namespace glimmet;
    // A person who finds the program beside the hook library and asks it
    // learns that it is not one to start by hand.
    if (argc == 2 && programs::isHelpRequest(argv[1])) {
        std::cout << "usage: glimmetWindow --socket\n"
                     "The Glimmet hook library starts it with its end of a socket pair; it is not started by hand.\n";
        return 0;
    }
    struct stat st {};
    if (argc != 2 || std::strcmp(argv[1], "--socket") != 0 || ::fstat(protocol::kWindowSocket, &st) != 0 ||
        !S_ISSOCK(st.st_mode)) {
        std::cerr << "glimmetWindow runs only when the Glimmet hook library starts it.\n";
        return 2;
    }
    // Nothing this program starts inherits the socket.
    ::fcntl(protocol::kWindowSocket, F_SETFD, FD_CLOEXEC);
    i18n::checkIstringGuards();
    // The archive code keeps the defaults of its switches.
    static config::IniFileStore archiveDebug;
    archive::setDebugStore(&archiveDebug);
    archive::DatabaseConn::registerSqlFunctions();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    WindowServer server(protocol::kWindowSocket);
    if (!protocol::send(protocol::kWindowSocket, protocol::encodeAnswer(true, "ready"))) return 1;
    return app.exec();
}
