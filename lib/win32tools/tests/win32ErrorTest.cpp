/*
 * Checks the texts and names given for Windows-numbered codes and for errno values, and that the
 * two kinds stay apart. Codes in the tables must give their description, others the hexadecimal
 * fallback. Code 12003 also depends on a per-thread response slot, so the tests that fill it use a
 * fixture that empties it around them.
 */
#include "win32tools/win32Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

using win32tools::formatErrno;
using win32tools::formatWin32Error;

// Empties the response slot before and after each test. The slot belongs to the thread and
// outlives a test, so a response left in it would change the text of 12003 for later tests on the
// same thread.
class LastResponseInfo : public ::testing::Test {
protected:
    void SetUp() override { win32tools::setLastResponseInfo(""); }
    void TearDown() override { win32tools::setLastResponseInfo(""); }
};

TEST(Win32Error, CodesOfTheTablesGiveTheirDescriptions) {
    struct Case {
        uint32_t code;
        const char* name;
        const char* text;
    };
    // The last three codes lie far below the two main number ranges, yet have names and texts of
    // their own.
    const Case cases[] = {
        {10004, "WSAEINTR", "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {10054, "WSAECONNRESET", "An existing connection was forcibly closed by the remote host."},
        {10101, "WSAEDISCON",
         "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful shutdown "
         "sequence."},
        {12002, "ERROR_INTERNET_TIMEOUT", "The request has timed out."},
        {12007, "ERROR_INTERNET_NAME_NOT_RESOLVED", "The server name could not be resolved."},
        {12111, "ERROR_FTP_DROPPED", "The FTP operation was not completed because the session was aborted."},
        {6, "ERROR_INVALID_HANDLE", "The handle is invalid."},
        {18, "ERROR_NO_MORE_FILES", "There are no more files."},
        {259, "ERROR_NO_MORE_ITEMS", "No more data is available."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatWin32Error(c.code), c.text) << c.code;
        ASSERT_NE(win32tools::win32ErrorName(c.code), nullptr) << c.code;
        EXPECT_STREQ(win32tools::win32ErrorName(c.code), c.name) << c.code;
    }
}

TEST(Win32Error, EveryTableRowHasItsOwnText) {
    // 47 Windows Sockets rows and 95 Internet rows, none of them without a
    // string and no two sharing one.
    std::set<std::string> texts;
    int rows = 0;
    // The bound lies above the highest Internet code, 12174, so the loop passes over both tables
    // completely. A code counts as a row when it has a name.
    for (uint32_t code = 0; code < 13000; ++code) {
        if (!win32tools::win32ErrorName(code)) continue;
        ++rows;
        std::string text = formatWin32Error(code);
        EXPECT_FALSE(text.empty()) << code;
        // The fallback text here would mean a code whose name is found but whose description is
        // not.
        EXPECT_EQ(text.find("WIN32 error"), std::string::npos) << code;
        texts.insert(text);
    }
    EXPECT_EQ(rows, 47 + 95);
    // The set drops duplicates, so its size matches the row count only when all the texts differ.
    EXPECT_EQ(texts.size(), 47u + 95u);
}

TEST(Win32Error, CodesNoTableHoldsGiveTheCodeInHex) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    // 11001 lies between the two ranges, while 12035 is a gap inside the Internet range. Both show
    // their own value in hexadecimal: 11001 is 0x2AF9 and 12035 is 0x2F03.
    const Case cases[] = {
        {0, "WIN32 error 00000000"},
        // A Win32 number, not ENOENT.
        {2, "WIN32 error 00000002"},
        {11001, "WIN32 error 00002AF9"},
        {12035, "WIN32 error 00002F03"},
        {0xDEADBEEF, "WIN32 error DEADBEEF"},
        {0xFFFFFFFF, "WIN32 error FFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatWin32Error(c.code), c.text) << c.code;
        EXPECT_EQ(win32tools::win32ErrorName(c.code), nullptr) << c.code;
    }
}

TEST_F(LastResponseInfo, ExtendedErrorShowsTheServerResponseOfThisThread) {
    // Taken while the slot is empty, so this is the table's description, against which the later
    // results are compared.
    const std::string tableText = formatWin32Error(12003);
    EXPECT_EQ(tableText, "An extended error was returned from the server.");

    win32tools::setLastResponseInfo("530 Login incorrect.\r\n");
    // The response replaces the description unaltered, including its line end.
    EXPECT_EQ(formatWin32Error(12003), "530 Login incorrect.\r\n");
    EXPECT_EQ(win32tools::getLastResponseInfo(), "530 Login incorrect.\r\n");

    std::string seenElsewhere = "unset";
    // A new thread starts with an empty slot and must see the table's text, although this thread
    // has a response stored. Joining it first makes reading seenElsewhere free of a race.
    std::thread other([&] { seenElsewhere = formatWin32Error(12003); });
    other.join();
    EXPECT_EQ(seenElsewhere, tableText);

    // An empty response counts as none, which brings the description back.
    win32tools::setLastResponseInfo("");
    EXPECT_EQ(formatWin32Error(12003), tableText);
}

TEST(Win32Error, ErrnoValuesUseTheCLibraryTexts) {
    EXPECT_EQ(formatErrno(ENOENT), "No such file or directory");
    EXPECT_EQ(formatErrno(EACCES), "Permission denied");
    // ENXIO shares its number with ERROR_INVALID_HANDLE but is another error.
    EXPECT_EQ(formatErrno(ENXIO), std::strerror(ENXIO));
    EXPECT_NE(formatErrno(ENXIO), formatWin32Error(6));

    // Values without a C library text fall back to eight hexadecimal digits: 99999 is 0x1869F, and
    // -1 appears as its unsigned 32-bit pattern.
    EXPECT_EQ(formatErrno(0), "WIN32 error 00000000");
    EXPECT_EQ(formatErrno(99999), "WIN32 error 0001869F");
    EXPECT_EQ(formatErrno(-1), "WIN32 error FFFFFFFF");
}

TEST(Win32Error, LastErrorTextReadsErrnoAndKeepsIt) {
    errno = EACCES;
    EXPECT_EQ(win32tools::lastErrorText(), "Permission denied");
    // A caller may still need errno after building its message, so making the text must not change
    // it.
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
