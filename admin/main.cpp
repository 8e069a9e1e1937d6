// The administration program: see program/adminSession.h.

#include "admin/program/adminSession.h"
#include "admin/window/adminWindow.h"

#include <signal.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG instead of ending the
    // program by SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return admin::runAdminProgram(arguments, admin::windowRunner(argc, argv));
}
