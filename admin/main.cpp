// The administration program: see program/adminSession.h.

#include "admin/program/adminSession.h"
#include "admin/window/adminWindow.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return admin::runAdminProgram(arguments, admin::windowRunner(argc, argv));
}
