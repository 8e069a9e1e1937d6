// The main program. Until its start-up sequence exists it reports its
// version and the profile folders it would use, and exits.

#include "misc/runtimeError.h"
#include "rivno/version.h"
#include "users/userProfile.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version" || arg == "-v") {
            std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
            return 0;
        }
    }
    std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
    try {
        users::UserProfile profile;
        users::setCurrentProfile(&profile);
        users::initGlobalUserProfile();
        profile.writeFolderReport(std::cout);
        users::setCurrentProfile(nullptr);
    } catch (const std::exception& e) {
        std::cerr << "Initialization failed.\n\n" << e.what() << "\n";
        return 1;
    }
    return 0;
}
