#pragma once
// The machine's network interfaces, listed once at start-up for the log.
// Types, states and address flags use the numbering the log has always
// shown (6 Ethernet, 71 wireless, 24 loopback; operational status 0-5;
// MIB_IPADDR_ flags), translated from what the kernel reports.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct NetworkInterface {
    std::string physicalAddress;  // "XX-XX-..." upper-case
    uint32_t type = 0;
    bool adminEnabled = false;
    uint32_t operStatus = 0;
    std::string description;  // the interface name, with its driver when known
    uint32_t ipAddress = 0;   // IPv4, network byte order; 0 when none
    std::string ipAddressText;
    uint16_t addressFlags = 0;
};

inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeTokenRing = 9;
inline constexpr uint32_t kIfTypePpp = 23;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypeAtm = 37;
inline constexpr uint32_t kIfTypeWireless = 71;
inline constexpr uint32_t kIfTypeTunnel = 131;
inline constexpr uint32_t kIfTypeIeee1394 = 144;

inline constexpr uint16_t kIpAddrPrimary = 0x01;

// The process-wide list, in the order the system lists the interfaces.
// Built once at start-up, then only read.
extern std::vector<NetworkInterface> networkInterfaces;

// Appends one entry per interface to networkInterfaces (it is never
// cleared); throws RuntimeError 11552 when the interfaces cannot be listed.
void loadNetworkInterfaces();
void loadNetworkInterfaces(std::vector<NetworkInterface>& list);

void dumpNetworkInterfaces(std::ostream& out);
void dumpNetworkInterfaces(std::ostream& out, const std::vector<NetworkInterface>& list);

// Two upper-case hexadecimal digits per byte, joined by "-".
std::string formatPhysicalAddress(size_t length, const uint8_t* bytes);

namespace internal {

// The interface type for a kernel hardware type (ARPHRD_ number).
uint32_t interfaceTypeFromHardware(uint32_t arphrd, bool wireless);
// The operational status for the text of /sys/class/net/<if>/operstate.
uint32_t operStatusFromText(std::string_view operstate, bool running);

}  // namespace internal

}  // namespace net
