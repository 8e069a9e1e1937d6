#pragma once
// The connection test asked before channel updates, downloads and download
// jobs start, so that nothing is fetched while the machine is offline.
//
// Three answers are combined as the mode flags choose: the program's own
// "work offline" switch, whether the system has a usable network
// connection (an interface up and running with a routable address, and a
// default route), and whether a dial-up (PPP) link is up.

#include <cstdint>

namespace net {

// Mode flags of the connection test.
inline constexpr uint32_t kConnectedStateMeansConnected = 0x01;
inline constexpr uint32_t kNoConnectedStateMeansNotConnected = 0x02;
inline constexpr uint32_t kDialUpMeansConnected = 0x04;
inline constexpr uint32_t kNoDialUpMeansNotConnected = 0x08;
inline constexpr uint32_t kSkipOfflineModeCheck = 0x10;
inline constexpr uint32_t kDefaultConnectionCheckModeFlags = 3;

// Flags of getSystemConnectedState, numbered as stored data knows them.
inline constexpr uint32_t kConnectionModem = 0x01;
inline constexpr uint32_t kConnectionLan = 0x02;

// Both settings; off and 3 until the connection settings are loaded.
void setConnectionCheck(bool enabled, uint32_t modeFlags);
bool isConnectionCheckEnabled();
uint32_t getConnectionCheckModeFlags();

// The program's "work offline" switch (off at start), set by the user
// interface: while it is on, the test answers "not connected" unless the
// mode flags skip it.
void setWorkOffline(bool offline);
bool isWorkOffline();

// With the test disabled, logs so and returns defaultStatus; otherwise the
// test's answer.
bool isConnected(bool defaultStatus);

// True when the dial-up test could be made, with connected telling whether
// a PPP link is up and running; false when the interfaces cannot be listed.
bool doRasCheck(bool& connected);

// Whether some interface other than loopback is up and running with an
// address that is not link-local, and a default route exists (when the
// routing tables can be read). flags gets kConnectionLan or
// kConnectionModem (a point-to-point link) when connected, else 0.
bool getSystemConnectedState(uint32_t& flags);

namespace internal {

// The test itself, whatever the enabled flag; it never throws, and counts
// the machine as connected when no enabled step gives an answer.
bool getConnectedState();

// Replaceable answers of the system, for tests; null members (or a null
// pointer) restore the real ones. Not for use while tests run on other
// threads.
struct ConnectivityProbes {
    bool (*systemConnectedState)(uint32_t& flags) = nullptr;
    bool (*dialUpState)(bool& connected) = nullptr;
};
void setConnectivityProbes(const ConnectivityProbes* probes);

}  // namespace internal

}  // namespace net
