// crashSender <report folder>
//
// Run by the crash handler of a program that has just crashed: copies the
// files the report lists into the report folder (with passwords, tokens and
// credentials blanked out), packs the folder into "<folder>.tar.gz" beside
// it and removes the folder. Nothing is sent anywhere; the packed report
// stays on this machine.

#include <exception>
#include <iostream>

#include "programs/helpRequest.h"
#include "win32tools/crashReport.h"

int main(int argc, char** argv) {
    if (argc == 2 && programs::isHelpRequest(argv[1])) {
        std::cout << "usage: crashSender <report folder>\n"
                     "Packs the crash report in the folder into <folder>.tar.gz beside it; nothing is sent.\n";
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: crashSender <report folder>\n";
        return 2;
    }
    try {
        const std::string archive = win32tools::packCrashReport(tools::DirPath(argv[1]));
        std::cerr << "The crash report was saved as " << archive << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "crashSender: " << e.what() << "\n";
        return 1;
    }
}
