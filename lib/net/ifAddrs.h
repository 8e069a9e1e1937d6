#pragma once
// The owner of one getifaddrs list (the network module's interface and
// connection tests share it).

#include <ifaddrs.h>

#include <string>
#include <string_view>

namespace net::internal {

class IfAddrs {
public:
    // Check ok(); errnum() then tells why it failed.
    IfAddrs();
    ~IfAddrs();
    IfAddrs(const IfAddrs&) = delete;
    IfAddrs& operator=(const IfAddrs&) = delete;

    bool ok() const { return ok_; }
    int errnum() const { return errnum_; }
    const ifaddrs* first() const { return list_; }

private:
    ifaddrs* list_ = nullptr;
    bool ok_ = false;
    int errnum_ = 0;
};

// The first line of /sys/class/net/<name>/<file>, trimmed; empty when it
// cannot be read or the name could leave that folder.
std::string readInterfaceSysFile(std::string_view name, std::string_view file);
bool interfaceSysEntryExists(std::string_view name, std::string_view entry);

}  // namespace net::internal
