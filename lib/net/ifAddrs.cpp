/*
 * Owns one getifaddrs list for the life of an object and reads single attributes of an interface
 * from sysfs. Both sysfs helpers check the interface name before they build a path from it.
 */
#include "net/ifAddrs.h"

#include "misc/stringHelpers.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace net::internal {

IfAddrs::IfAddrs() {
    if (getifaddrs(&list_) == 0) {
        ok_ = true;
    } else {
        // Saved at once: a later library call may overwrite errno.
        errnum_ = errno;
        list_ = nullptr;
    }
}

IfAddrs::~IfAddrs() {
    if (list_) freeifaddrs(list_);
}

namespace {

// Interface names come from the kernel, but the path is built from them:
// refuse anything that could name another folder.
bool isPlainName(std::string_view name) {
    // A NUL is refused too, because c_str() would end the path there and stat would look at
    // another entry.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string readInterfaceSysFile(std::string_view name, std::string_view file) {
    if (!isPlainName(name)) return std::string();
    std::ifstream in(std::string("/sys/class/net/") + std::string(name) + "/" + std::string(file));
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    return std::string(misc::trimmedRef(line));
}

bool interfaceSysEntryExists(std::string_view name, std::string_view entry) {
    if (!isPlainName(name)) return false;
    struct stat st {};
    return ::stat((std::string("/sys/class/net/") + std::string(name) + "/" + std::string(entry)).c_str(), &st) == 0;
}

}  // namespace net::internal
