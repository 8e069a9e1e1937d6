#pragma once
// The ways a person asks a program for its command line: "--help", "-h",
// and "/?" as the administration programs take it.

#include <cstring>

namespace programs {

inline bool isHelpRequest(const char* argument) {
    return argument && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
                        std::strcmp(argument, "/?") == 0);
}

}  // namespace programs
