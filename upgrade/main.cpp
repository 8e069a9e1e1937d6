// The upgrade program: see upgradeProgram.h.

#include "upgrade/upgradeProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return upgrade::runUpgradeProgram(arguments);
}
