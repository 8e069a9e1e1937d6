#include "net/networkInterface.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(NetworkInterface, FormatsPhysicalAddresses) {
    const uint8_t mac[] = {0x00, 0x1a, 0x2B, 0xff, 0x0c, 0x01};
    EXPECT_EQ(net::formatPhysicalAddress(6, mac), "00-1A-2B-FF-0C-01");
    EXPECT_EQ(net::formatPhysicalAddress(1, mac), "00");
    EXPECT_EQ(net::formatPhysicalAddress(0, mac), "");
}

TEST(NetworkInterface, TranslatesKernelTypesAndStates) {
    struct TypeCase {
        uint32_t arphrd;
        bool wireless;
        uint32_t type;
    } types[] = {
        {ARPHRD_ETHER, false, 6}, {ARPHRD_ETHER, true, 71},  {ARPHRD_LOOPBACK, false, 24},
        {ARPHRD_PPP, false, 23},  {ARPHRD_NONE, false, 131}, {ARPHRD_IEEE1394, false, 144},
        {ARPHRD_ATM, false, 37},  {9999, false, 1},
    };
    for (const auto& c : types)
        EXPECT_EQ(net::internal::interfaceTypeFromHardware(c.arphrd, c.wireless), c.type) << c.arphrd;
    struct StateCase {
        const char* text;
        bool running;
        uint32_t status;
    } states[] = {
        {"up", false, 5},         {"dormant", true, 3},    {"down", true, 2}, {"lowerlayerdown", true, 2},
        {"notpresent", true, 0},  {"unknown", true, 5},    {"unknown", false, 0}, {"", true, 5},
    };
    for (const auto& c : states)
        EXPECT_EQ(net::internal::operStatusFromText(c.text, c.running), c.status) << c.text << c.running;
}

TEST(NetworkInterface, DumpsEachEntry) {
    net::NetworkInterface withAddress;
    withAddress.description = "eth0 (e1000e)";
    withAddress.physicalAddress = "00-1A-2B-3C-4D-5E";
    withAddress.type = 6;
    withAddress.adminEnabled = true;
    withAddress.operStatus = 5;
    withAddress.ipAddress = 0x0100007F;
    withAddress.ipAddressText = "127.0.0.1";
    withAddress.addressFlags = 0x01 | 0x04 | 0x80;
    net::NetworkInterface bare;
    bare.description = "tun0";
    bare.type = 99;
    bare.operStatus = 7;
    std::ostringstream out;
    net::dumpNetworkInterfaces(out, {withAddress, bare});
    EXPECT_EQ(out.str(),
              "  eth0 (e1000e)\n"
              "  - Physical Address: 00-1A-2B-3C-4D-5E\n"
              "  - Type:             6: IF_TYPE_ETHERNET_CSMACD\n"
              "  - Is Admin Enabled: 1\n"
              "  - Oper Status:      5: IF_OPER_STATUS_OPERATIONAL\n"
              "  - IP Address:       0x0100007F 127.0.0.1\n"
              "  - Address Flags:    0x00000085 MIB_IPADDR_PRIMARY MIB_IPADDR_DYNAMIC MIB_IPADDR_TRANSIENT\n"
              "  tun0\n"
              "  - Physical Address: \n"
              "  - Type:             99: ???\n"
              "  - Is Admin Enabled: 0\n"
              "  - Oper Status:      7: ???\n"
              "  - IP Address:       0x00000000 \n"
              "  - Address Flags:    0x00000000\n");
}

TEST(NetworkInterface, ListsThisMachinesInterfacesByAppending) {
    std::vector<net::NetworkInterface> list;
    list.push_back(net::NetworkInterface());
    ASSERT_NO_THROW(net::loadNetworkInterfaces(list));
    EXPECT_EQ(list.front().description, "");
    const net::NetworkInterface* loopback = nullptr;
    for (size_t i = 1; i < list.size(); ++i) {
        const net::NetworkInterface& e = list[i];
        EXPECT_FALSE(e.description.empty());
        EXPECT_EQ(e.ipAddress == 0, e.ipAddressText.empty()) << e.description;
        if (e.description == "lo") loopback = &e;
    }
    struct stat st {};
    if (::stat("/sys/class/net/lo", &st) != 0) GTEST_SKIP() << "no loopback interface here";
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->type, net::kIfTypeLoopback);
    EXPECT_TRUE(loopback->adminEnabled);
    EXPECT_EQ(loopback->ipAddressText, "127.0.0.1");
    EXPECT_EQ(loopback->ipAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(loopback->addressFlags, net::kIpAddrPrimary);
    EXPECT_EQ(loopback->physicalAddress, "00-00-00-00-00-00");
}
