/*
 * Decides whether the machine counts as connected by asking several sources in a fixed order and
 * stopping at the first decisive one. isConnected returns the caller's default while the check is
 * off, and otherwise runs getConnectedState. That consults the offline switch, then the system
 * state, then the dial-up state, as the mode flags allow, and answers "connected" if none decides.
 * The real answers come from the interface list and the routing tables under /proc/net, unless a
 * probe replaces them. Settings and probes are separate atomics, so they are read without a lock
 * but do not change together.
 */
#include "net/connectivity.h"

#include "net/ifAddrs.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace net {

namespace internal {
extern MessageGroup isConnectedGroup;
}  // namespace internal

using internal::isConnectedGroup;

namespace {

std::atomic<bool> checkEnabled{false};
std::atomic<uint32_t> checkModeFlags{kDefaultConnectionCheckModeFlags};
std::atomic<bool> workOffline{false};

// Null means that the real function of this file answers.
std::atomic<bool (*)(uint32_t&)> systemStateProbe{nullptr};
std::atomic<bool (*)(bool&)> dialUpProbe{nullptr};

bool isUsableAddress(const sockaddr* addr) {
    if (!addr) return false;
    if (addr->sa_family == AF_INET) {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
        // 169.254/16 is what an interface gets when no network answered.
        return ip != 0 && (ip >> 16) != 0xA9FE && (ip >> 24) != 127;
    }
    if (addr->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
        return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    // Other families, such as the AF_PACKET entries of the interface list, carry no IP address.
    return false;
}

// 1 when a default route exists, 0 when none, -1 when the tables could not
// be read (then the interfaces alone decide).
int hasDefaultRoute() {
    bool readAny = false;
    std::ifstream v4("/proc/net/route");
    if (v4) {
        readAny = true;
        std::string line;
        std::getline(v4, line);  // the heading
        while (std::getline(v4, line)) {
            std::istringstream fields(line);
            std::string iface, destination, gateway;
            unsigned flags = 0;
            if (!(fields >> iface >> destination >> gateway >> std::hex >> flags)) continue;
            // The table prints its numbers in hexadecimal, so a default route has the destination
            // "00000000". Flag 0x1 marks a route that is up. The first match settles the answer,
            // and IPv6 is then not read.
            if (destination == "00000000" && (flags & 0x1) != 0 && iface != "lo") return 1;
        }
    }
    std::ifstream v6("/proc/net/ipv6_route");
    if (v6) {
        readAny = true;
        std::string line;
        while (std::getline(v6, line)) {
            std::istringstream fields(line);
            std::string destination, prefixLength, source, sourceLength, nextHop, metric, refs, use, flags, iface;
            if (!(fields >> destination >> prefixLength >> source >> sourceLength >> nextHop >> metric >> refs >>
                  use >> flags >> iface))
                continue;
            // Here the destination is written as 32 hexadecimal digits, and the prefix length "00"
            // tells ::/0 from longer prefixes that start at zero. Entries on lo lead to no network
            // and do not count.
            if (destination == std::string(32, '0') && prefixLength == "00" && iface != "lo") return 1;
        }
    }
    return readAny ? 0 : -1;
}

bool realSystemConnectedState(uint32_t& flags) {
    flags = 0;
    internal::IfAddrs addrs;
    if (!addrs.ok()) return false;
    uint32_t found = 0;
    // The list has one entry per address, so an interface can appear several times; or-ing the
    // flags makes repeats harmless. An Ethernet and a PPP interface, both usable, give 2 | 1 = 3.
    for (const ifaddrs* it = addrs.first(); it; it = it->ifa_next) {
        const unsigned f = it->ifa_flags;
        if ((f & IFF_UP) == 0 || (f & IFF_RUNNING) == 0 || (f & IFF_LOOPBACK) != 0) continue;
        if (!isUsableAddress(it->ifa_addr)) continue;
        found |= (f & IFF_POINTOPOINT) ? kConnectionModem : kConnectionLan;
    }
    // Only a definite 0 from hasDefaultRoute means "not connected"; with -1 the interfaces found
    // above decide. flags is still 0 on this path.
    if (found == 0 || hasDefaultRoute() == 0) return false;
    flags = found;
    return true;
}

bool realDialUpState(bool& connected) {
    connected = false;
    internal::IfAddrs addrs;
    if (!addrs.ok()) {
        XLOG(isConnectedGroup) << "WARNING: Couldn't list the network interfaces." << std::endl;
        return false;
    }
    for (const ifaddrs* it = addrs.first(); it; it = it->ifa_next) {
        // Link-level entries are used because the question is the type of the interface, not its
        // address; a PPP link counts even without a usable IP address.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
        const std::string type = internal::readInterfaceSysFile(it->ifa_name, "type");
        // The comparison is exact, so the type must arrive as bare decimal digits, without a line
        // end.
        if (type == std::to_string(ARPHRD_PPP)) connected = true;
    }
    return true;
}

}  // namespace

void setConnectionCheck(bool enabled, uint32_t modeFlags) {
    // The flags are stored before the switch, so a thread that sees the check newly enabled also
    // finds the flags that came with it.
    checkModeFlags = modeFlags;
    checkEnabled = enabled;
}

bool isConnectionCheckEnabled() { return checkEnabled; }
uint32_t getConnectionCheckModeFlags() { return checkModeFlags; }

void setWorkOffline(bool offline) { workOffline = offline; }
bool isWorkOffline() { return workOffline; }

bool isConnected(bool defaultStatus) {
    if (!checkEnabled) {
        XLOG(isConnectedGroup) << "isConnected() has been disabled - returning defaultStatus=" << (defaultStatus ? 1 : 0)
                               << std::endl;
        return defaultStatus;
    }
    return internal::getConnectedState();
}

bool doRasCheck(bool& connected) {
    // Loaded once, so that the null test and the call use the same pointer even if the probe is
    // replaced in between.
    auto probe = dialUpProbe.load();
    return probe ? probe(connected) : realDialUpState(connected);
}

bool getSystemConnectedState(uint32_t& flags) {
    auto probe = systemStateProbe.load();
    return probe ? probe(flags) : realSystemConnectedState(flags);
}

namespace internal {

bool getConnectedState() {
    // One copy serves all steps, so a concurrent setConnectionCheck cannot mix two sets of flags
    // within one answer.
    const uint32_t mode = checkModeFlags;
    XLOG(isConnectedGroup) << "Checking for a network connection: isEnabled=" << (checkEnabled ? 1 : 0)
                           << " ; modeFlags=" << mode << std::endl;
    // This comes before the offline switch, so with mode 0 even a machine set to work offline
    // counts as connected.
    if (mode == 0) {
        XLOG(isConnectedGroup) << "- No mode flags were set - returning CONNECTED." << std::endl;
        return true;
    }
    if (mode & kSkipOfflineModeCheck) {
        XLOG(isConnectedGroup) << "- WinInet connected state check has been disabled." << std::endl;
    } else if (workOffline) {
        XLOG(isConnectedGroup) << "- WinInet is offline - returning NOT CONNECTED" << std::endl;
        return false;
    }
    // Each flag makes one of the two outcomes decisive. With the default 3 both are, so the
    // dial-up step is never reached. With 1 alone, a missing connection decides nothing and the
    // test goes on.
    if (mode & (kConnectedStateMeansConnected | kNoConnectedStateMeansNotConnected)) {
        uint32_t flags = 0;
        const bool rc = getSystemConnectedState(flags);
        XLOG(isConnectedGroup) << "- InternetGetConnectedState() returned rc=" << (rc ? 1 : 0) << " ; flags=" << flags
                               << std::endl;
        if (rc && (mode & kConnectedStateMeansConnected)) {
            XLOG(isConnectedGroup) << "- Returning isConnected() status: CONNECTED" << std::endl;
            return true;
        }
        if (!rc && (mode & kNoConnectedStateMeansNotConnected)) {
            XLOG(isConnectedGroup) << "- Returning isConnected() status: NOT CONNECTED" << std::endl;
            return false;
        }
    }
    if (mode & (kDialUpMeansConnected | kNoDialUpMeansNotConnected)) {
        bool connected = false;
        const bool rc = doRasCheck(connected);
        XLOG(isConnectedGroup) << "- doRasCheck() returned rc=" << (rc ? 1 : 0) << " ; isConnected=" << (connected ? 1 : 0)
                               << std::endl;
        // A failed dial-up query (rc false) decides nothing in either direction, whatever
        // connected holds.
        if (rc && connected && (mode & kDialUpMeansConnected)) {
            XLOG(isConnectedGroup) << "- Returning isConnected() status: CONNECTED" << std::endl;
            return true;
        }
        if (rc && !connected && (mode & kNoDialUpMeansNotConnected)) {
            XLOG(isConnectedGroup) << "- Returning isConnected() status: NOT CONNECTED" << std::endl;
            return false;
        }
    }
    XLOG(isConnectedGroup) << "- Couldn't determine if there is a connection - returning CONNECTED." << std::endl;
    return true;
}

// The function pointers are copied, so the struct may go away after the call.
void setConnectivityProbes(const ConnectivityProbes* probes) {
    systemStateProbe = probes ? probes->systemConnectedState : nullptr;
    dialUpProbe = probes ? probes->dialUpState : nullptr;
}

}  // namespace internal

}  // namespace net
