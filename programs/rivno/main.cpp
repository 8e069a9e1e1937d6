// The main program. Until its start-up sequence exists it reports its
// version and the profile folders it would use, and exits.

#include "rivno/version.h"
#include "tools/fileTests.h"
#include "tools/path.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// $VAR/rivno/, or $HOME/fallback/rivno/ when VAR is unset or empty.
tools::DirPath xdgFolder(const char* var, const char* fallback) {
    const char* value = std::getenv(var);
    std::string base;
    if (value && *value) {
        base = value;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/" + fallback;
    }
    return tools::DirPath(tools::DirPath(base).subDir("rivno"));
}

// The folder above the program's bin/ folder.
tools::DirPath installFolder() {
    tools::FilePath exe = tools::getModuleFilePath(nullptr);
    tools::DirPath bin = exe.dirPath();
    tools::FilePath binAsFile(static_cast<const tools::Path&>(bin));
    return binAsFile.dirPath();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version" || arg == "-v") {
            std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
            return 0;
        }
    }
    std::cout << rivno::kProductName << " " << rivno::kVersion << "\n"
              << "USER-DATA:      " << xdgFolder("XDG_CONFIG_HOME", ".config").str() << "\n"
              << "USER-LOCALDATA: " << xdgFolder("XDG_DATA_HOME", ".local/share").str() << "\n"
              << "INSTALL-DIR:    " << installFolder().str() << "\n";
    return 0;
}
