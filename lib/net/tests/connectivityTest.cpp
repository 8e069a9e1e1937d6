/*
 * Runs the connection check against a fake system. Two probe functions stand in for the real ones,
 * answer from one global record and count their calls, so a test sees both the verdict and which
 * probes were asked. The fixture resets the record and installs the probes before each test, then
 * puts the process-wide settings back. The last test stays off the fixture and asks the real
 * system.
 */
#include "net/connectivity.h"

#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the fake system answers, and how often it was asked.
struct Fake {
    bool systemConnected = true;
    bool dialUpTestable = true;
    bool dialUpConnected = false;
    int systemCalls = 0;
    int dialUpCalls = 0;
};
Fake fake;

bool fakeSystem(uint32_t& flags) {
    ++fake.systemCalls;
    flags = fake.systemConnected ? net::kConnectionLan : 0;
    return fake.systemConnected;
}

// Two separate answers: the return value says whether the test could be made, the parameter what
// it found. A row can therefore have a failed test without claiming "not connected".
bool fakeDialUp(bool& connected) {
    ++fake.dialUpCalls;
    connected = fake.dialUpConnected;
    return fake.dialUpTestable;
}

class ConnectivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = Fake();
        net::internal::ConnectivityProbes probes;
        probes.systemConnectedState = fakeSystem;
        probes.dialUpState = fakeDialUp;
        net::internal::setConnectivityProbes(&probes);
    }
    void TearDown() override {
        net::internal::setConnectivityProbes(nullptr);
        net::setConnectionCheck(false, net::kDefaultConnectionCheckModeFlags);
        net::setWorkOffline(false);
    }
};

}  // namespace

TEST_F(ConnectivityTest, DisabledTestReturnsTheDefault) {
    testing_support::LogCapture log("IsConnected");
    // Both the system state and the offline switch say "not connected", so a true result can only
    // come from the argument. The zero call count shows that no system probe was made.
    fake.systemConnected = false;
    net::setWorkOffline(true);
    EXPECT_TRUE(net::isConnected(true));
    EXPECT_FALSE(net::isConnected(false));
    EXPECT_EQ(fake.systemCalls, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("isConnected() has been disabled - returning defaultStatus=1"), std::string::npos);
    EXPECT_NE(text.find("isConnected() has been disabled - returning defaultStatus=0"), std::string::npos);
}

TEST_F(ConnectivityTest, ModeFlagsChooseTheAnswer) {
    struct Case {
        uint32_t flags;
        bool offline;
        bool system;
        bool dialUpTestable;
        bool dialUp;
        bool expected;
        int systemCalls;
        int dialUpCalls;
        const char* logLine;
    } cases[] = {
        {0, true, false, true, false, true, 0, 0, "- No mode flags were set - returning CONNECTED."},
        {3, false, true, true, false, true, 1, 0, "- Returning isConnected() status: CONNECTED"},
        {3, false, false, true, false, false, 1, 0, "- Returning isConnected() status: NOT CONNECTED"},
        {3, true, true, true, false, false, 0, 0, "- WinInet is offline - returning NOT CONNECTED"},
        {0x13, true, true, true, false, true, 1, 0, "- WinInet connected state check has been disabled."},
        // A true state with only 0x02 set decides nothing.
        {0x02, false, true, true, false, true, 1, 0, "- Couldn't determine if there is a connection"},
        {0x08, false, true, true, false, false, 0, 1, "- doRasCheck() returned rc=1 ; isConnected=0"},
        {0x04, false, true, true, false, true, 0, 1, "- Couldn't determine if there is a connection"},
        {0x04, false, true, true, true, true, 0, 1, "- Returning isConnected() status: CONNECTED"},
        // A dial-up test that could not be made falls through.
        {0x08, false, true, false, false, true, 0, 1, "- doRasCheck() returned rc=0"},
        {0x0B, false, false, true, true, false, 1, 0, "InternetGetConnectedState() returned rc=0 ; flags=0"},
        {0x09, false, false, true, false, false, 1, 1, "- Returning isConnected() status: NOT CONNECTED"},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture log("IsConnected");
        // Clears the call counts as well as the answers; without it the counts of earlier rows
        // would add up.
        fake = Fake();
        fake.systemConnected = c.system;
        fake.dialUpTestable = c.dialUpTestable;
        fake.dialUpConnected = c.dialUp;
        net::setWorkOffline(c.offline);
        net::setConnectionCheck(true, c.flags);
        // The default passed in is true, so a row that expects false needs a real decision, while
        // an undecided row expects true. With 0x0B a negative system state ends the check before
        // the dial-up probe; with 0x09, which lacks 0x02, the same state lets the dial-up probe
        // run, and that one decides.
        EXPECT_EQ(net::isConnected(true), c.expected) << "flags " << c.flags;
        EXPECT_EQ(fake.systemCalls, c.systemCalls) << "flags " << c.flags;
        EXPECT_EQ(fake.dialUpCalls, c.dialUpCalls) << "flags " << c.flags;
        const std::string text = log.text();
        EXPECT_NE(text.find("Checking for a network connection: isEnabled=1 ; modeFlags=" + std::to_string(c.flags)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.logLine), std::string::npos) << "flags " << c.flags << "\n" << text;
    }
}

TEST(ConnectivitySystem, RealAnswersNeverFail) {
    // Whatever this machine's network looks like, the real tests answer
    // without throwing and agree with their outputs.
    uint32_t flags = 0xFFFF;
    const bool connected = net::getSystemConnectedState(flags);
    // The flags started as 0xFFFF, so a "not connected" answer passes only if the call cleared
    // them.
    EXPECT_EQ(connected, flags != 0);
    // Listing the interfaces works anywhere, so the dial-up test can be made.
    bool dialUp = true;
    EXPECT_TRUE(net::doRasCheck(dialUp));
    // Turns on all five mode bits used in the table above. The verdict depends on the machine and
    // is dropped; what counts is that nothing throws. Without a fixture the test has to restore
    // the settings itself.
    net::setConnectionCheck(true, 0x1F);
    (void)net::internal::getConnectedState();
    net::setConnectionCheck(false, net::kDefaultConnectionCheckModeFlags);
}
