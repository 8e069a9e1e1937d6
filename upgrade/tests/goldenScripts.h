#pragma once
// The upgrade scripts the tests expect, one file per version upgraded from.

#include "testing/tempDir.h"

#include <sstream>
#include <string>
#include <vector>

namespace upgrade_test {

inline std::string golden(const std::string& from) {
    return testing_support::readFile(testing_support::sourceDir() + "/upgrade/tests/golden/from-" + from +
                                     ".upgrade");
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace upgrade_test
