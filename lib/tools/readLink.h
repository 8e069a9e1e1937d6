#pragma once
// Internal to the tools module: reading a symbolic link's target whole.

#include <cstddef>
#include <string>

namespace tools::detail {

// The target of the link, read with a buffer that starts at initialSize and
// grows by initialSize until the text fits; empty when the link cannot be
// read (or initialSize is 0).
std::string readLinkTarget(const std::string& link, std::size_t initialSize = 8192);

}  // namespace tools::detail
