// The upgrade program: see upgradeProgram.h.

#include "upgrade/upgradeProgram.h"

#include <signal.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG instead of ending the
    // program by SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return upgrade::runUpgradeProgram(arguments);
}
