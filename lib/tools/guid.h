#pragma once
// New GUID texts: the identities of channel folders, channel reports,
// workpads and channel hook attachments.

#include <string>

namespace tools {

// 36 characters: upper-case hexadecimal digits in groups of 8, 4, 4, 4 and
// 12 joined by "-", no braces. A random (version 4) GUID whose 122 random
// bits come from the kernel's random source, so GUIDs made by different
// processes at the same moment do not collide. Throws RuntimeError (14007)
// when the system gives no random bytes.
std::string createGuid();

}  // namespace tools
