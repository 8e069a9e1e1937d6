/*
 * Builds the list of network interfaces and prints it for the log. Loading walks one enumeration
 * of the system's addresses twice: the packet-family entries give hardware address, type and
 * state, then the IPv4 entries add an address. Both passes reach their entry by interface name
 * through entryFor, so the two halves meet in one record. Kernel values are turned into the log's
 * numbers while loading, and the dump only puts names to those numbers. The global list has no
 * lock here, so loading must be finished before other threads read it.
 */
#include "net/networkInterface.h"

#include "misc/runtimeError.h"
#include "net/ifAddrs.h"
#include "net/istring.h"
#include "win32tools/win32Error.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <ostream>

namespace net {

using internal::istring;

std::vector<NetworkInterface> networkInterfaces;

namespace {

const char* typeName(uint32_t type) {
    switch (type) {
        case 1: return "IF_TYPE_OTHER";
        case 6: return "IF_TYPE_ETHERNET_CSMACD";
        case 9: return "IF_TYPE_ISO88025_TOKENRING";
        case 23: return "IF_TYPE_PPP";
        case 24: return "IF_TYPE_SOFTWARE_LOOPBACK";
        case 37: return "IF_TYPE_ATM";
        case 71: return "IF_TYPE_IEEE80211";
        case 131: return "IF_TYPE_TUNNEL";
        case 144: return "IF_TYPE_IEEE1394";
        default: return "???";
    }
}

// Loading stores only 0, 2, 3 and 5, the results of operStatusFromText; 1 and 4 are named for
// lists filled in another way.
const char* operStatusName(uint32_t status) {
    switch (status) {
        case 0: return "IF_OPER_STATUS_NON_OPERATIONAL";
        case 1: return "IF_OPER_STATUS_UNREACHABLE";
        case 2: return "IF_OPER_STATUS_DISCONNECTED";
        case 3: return "IF_OPER_STATUS_CONNECTING";
        case 4: return "IF_OPER_STATUS_CONNECTED";
        case 5: return "IF_OPER_STATUS_OPERATIONAL";
        default: return "???";
    }
}

// The driver's name, from the device link of the interface's folder.
std::string driverName(std::string_view name) {
    // The name becomes one component of a path, so a name that is empty, a dot entry or contains a
    // slash would point at some other folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::string();
    const std::string link = std::string("/sys/class/net/") + std::string(name) + "/device/driver";
    char target[4096];
    // readlink writes no terminating NUL, so the text is built from the returned length. An
    // interface without a device link, such as loopback, fails here and gets no driver name.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    const std::string path(target, static_cast<size_t>(n));
    // Only the last component counts: "../../bus/pci/drivers/e1000e" gives "e1000e".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Finds the entry of a name or appends a new one, described as "eth0 (e1000e)" or just "eth0". The
// index must hold positions in this same list. The returned reference lasts only until the next
// append, which may move the vector's elements.
NetworkInterface& entryFor(std::vector<NetworkInterface>& list, std::map<std::string, size_t>& index,
                           const std::string& name) {
    auto it = index.find(name);
    if (it != index.end()) return list[it->second];
    NetworkInterface entry;
    const std::string driver = driverName(name);
    entry.description = driver.empty() ? name : name + " (" + driver + ")";
    // The size before the append is the position of the new entry, so this has to come before
    // push_back.
    index.emplace(name, list.size());
    list.push_back(std::move(entry));
    return list.back();
}

}  // namespace

namespace internal {

// The wireless flag matters only for ARPHRD_ETHER, because wireless cards usually report
// themselves as Ethernet: with the flag the result is 71, without it 6.
uint32_t interfaceTypeFromHardware(uint32_t arphrd, bool wireless) {
    switch (arphrd) {
        case ARPHRD_ETHER: return wireless ? kIfTypeWireless : kIfTypeEthernet;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_PRISM:
        case ARPHRD_IEEE80211_RADIOTAP: return kIfTypeWireless;
        case ARPHRD_IEEE802: return kIfTypeTokenRing;
        case ARPHRD_PPP: return kIfTypePpp;
        case ARPHRD_LOOPBACK: return kIfTypeLoopback;
        case ARPHRD_ATM: return kIfTypeAtm;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        // ARPHRD_NONE is included because tun devices, which have no link-layer header, report it.
        case ARPHRD_NONE: return kIfTypeTunnel;
        case ARPHRD_IEEE1394: return kIfTypeIeee1394;
        default: return kIfTypeOther;
    }
}

// The comparison is exact, so a trailing newline would defeat it. A recognised text wins over the
// flag: "down" gives 2 even when running is true.
uint32_t operStatusFromText(std::string_view operstate, bool running) {
    if (operstate == "up") return 5;
    if (operstate == "dormant") return 3;
    if (operstate == "down" || operstate == "lowerlayerdown") return 2;
    if (operstate == "notpresent") return 0;
    // "unknown" (many virtual interfaces), "testing" or no state at all.
    return running ? 5 : 0;
}

}  // namespace internal

// The bytes 00, 1A, 2B become "00-1A-2B". A zero length or a null pointer gives an empty text.
std::string formatPhysicalAddress(size_t length, const uint8_t* bytes) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < length && bytes; ++i) {
        if (i > 0) text += '-';
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(bytes[i]));
        text += digits;
    }
    return text;
}

void loadNetworkInterfaces() { loadNetworkInterfaces(networkInterfaces); }

void loadNetworkInterfaces(std::vector<NetworkInterface>& list) {
    internal::IfAddrs addrs;
    // Thrown before the list is touched, so a failed call leaves it as it was.
    if (!addrs.ok()) throw RuntimeError(istring(11552).format(win32tools::formatErrno(addrs.errnum())));
    // The new entries are indexed by position, so appending never leaves a
    // stale reference behind.
    std::map<std::string, size_t> index;
    for (const ifaddrs* it = addrs.first(); it; it = it->ifa_next) {
        // An interface without an address can have a null ifa_addr, so that is tested before the
        // family is read.
        if (!it->ifa_name || !it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
        const std::string name = it->ifa_name;
        NetworkInterface& entry = entryFor(list, index, name);
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // The reported length can exceed the 8 bytes sll_addr holds, as with InfiniBand's 20-byte
        // addresses; such an address is cut to its first 8 bytes.
        const size_t length = ll->sll_halen < sizeof ll->sll_addr ? ll->sll_halen : sizeof ll->sll_addr;
        entry.physicalAddress = formatPhysicalAddress(length, ll->sll_addr);
        const bool wireless = internal::interfaceSysEntryExists(name, "wireless") ||
                              internal::interfaceSysEntryExists(name, "phy80211");
        entry.type = internal::interfaceTypeFromHardware(ll->sll_hatype, wireless);
        entry.adminEnabled = (it->ifa_flags & IFF_UP) != 0;
        entry.operStatus = internal::operStatusFromText(internal::readInterfaceSysFile(name, "operstate"),
                                                        (it->ifa_flags & IFF_RUNNING) != 0);
    }
    // The first IPv4 address of an interface is its primary one.
    for (const ifaddrs* it = addrs.first(); it; it = it->ifa_next) {
        if (!it->ifa_name || !it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const std::string name = it->ifa_name;
        // This must be asked before entryFor, which adds the name to the index and would make
        // every interface look known.
        const bool known = index.count(name) != 0;
        NetworkInterface& entry = entryFor(list, index, name);
        if (!known) {
            // An interface the packet family did not list (a container
            // without packet sockets): its state from its flags.
            entry.type = (it->ifa_flags & IFF_LOOPBACK) ? kIfTypeLoopback : kIfTypeOther;
            entry.adminEnabled = (it->ifa_flags & IFF_UP) != 0;
            entry.operStatus = internal::operStatusFromText(internal::readInterfaceSysFile(name, "operstate"),
                                                            (it->ifa_flags & IFF_RUNNING) != 0);
        }
        if (entry.ipAddress != 0 || !entry.ipAddressText.empty()) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        // After a failed conversion the entry stays without an address, and a later one of the
        // same interface can still fill it.
        if (!inet_ntop(AF_INET, &address, text, sizeof text)) continue;
        entry.ipAddress = address.s_addr;
        entry.ipAddressText = text;
        entry.addressFlags = kIpAddrPrimary;
    }
}

void dumpNetworkInterfaces(std::ostream& out) { dumpNetworkInterfaces(out, networkInterfaces); }

void dumpNetworkInterfaces(std::ostream& out, const std::vector<NetworkInterface>& list) {
    char number[32];
    for (const NetworkInterface& e : list) {
        out << "  " << e.description << "\n";
        out << "  - Physical Address: " << e.physicalAddress << "\n";
        out << "  - Type:             " << e.type << ": " << typeName(e.type) << "\n";
        out << "  - Is Admin Enabled: " << (e.adminEnabled ? 1 : 0) << "\n";
        out << "  - Oper Status:      " << e.operStatus << ": " << operStatusName(e.operStatus) << "\n";
        std::snprintf(number, sizeof number, "%08" PRIX32, e.ipAddress);
        out << "  - IP Address:       0x" << number << " " << e.ipAddressText << "\n";
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(e.addressFlags));
        out << "  - Address Flags:    0x" << number;
        // Each bit is tested by itself, so 0x05 prints both PRIMARY and DYNAMIC. Loading sets only
        // the primary bit.
        if (e.addressFlags & 0x01) out << " MIB_IPADDR_PRIMARY";
        if (e.addressFlags & 0x04) out << " MIB_IPADDR_DYNAMIC";
        if (e.addressFlags & 0x08) out << " MIB_IPADDR_DISCONNECTED";
        if (e.addressFlags & 0x40) out << " MIB_IPADDR_DELETED";
        if (e.addressFlags & 0x80) out << " MIB_IPADDR_TRANSIENT";
        out << "\n";
    }
}

}  // namespace net
