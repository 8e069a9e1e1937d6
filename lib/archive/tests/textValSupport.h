#pragma once
// What the item and metadata tests share: a plain-text value.

#include "tools/textVal.h"

#include <string>

namespace archive_test {

inline tools::TextVal text(const std::string& s) { return tools::TextVal(s, tools::textValText); }

}  // namespace archive_test
