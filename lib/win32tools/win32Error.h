#pragma once
// The text of an error code, as the last argument of nearly every failure
// message.
//
// Two kinds of code travel through the system and must never be mixed up:
// errno values of the C library and the kernel, and Windows-numbered codes
// (Win32, WinINet 12001-12174, Windows Sockets 10004-10101) that the
// network layer and stored data still speak. errno 2 (ENOENT) and Win32 2
// (ERROR_FILE_NOT_FOUND) are different errors, so each kind has its own
// function: formatErrno for the first, formatWin32Error for the second.
//
// libcurl's own result codes get their texts in the network layer, which
// maps its outcomes onto the WinINet numbers (a time-out becomes 12002) so
// that messages keep their texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace win32tools {

// The text of a Windows-numbered code: for 12003 (ERROR_INTERNET_EXTENDED_ERROR)
// the last server response of this thread when there is one; else the
// description from the Windows Sockets or Internet table; else
// "WIN32 error XXXXXXXX" (11204).
// There is no system message table for Windows numbers here, so codes
// outside the two tables (including 0) always give 11204.
std::string formatWin32Error(uint32_t code);

// The text of an errno value (strerror_r); 0 and values the C library does
// not know give 11204 with the value in hexadecimal.
std::string formatErrno(int errnum);

// formatErrno of the calling thread's errno, which is left as it was.
std::string lastErrorText();

// The symbolic name of a code of the two tables ("ERROR_INTERNET_TIMEOUT"),
// or null when neither table holds it.
const char* win32ErrorName(uint32_t code);

// The last response lines a server sent on this thread (FTP or HTTP), which
// the network layer stores after each exchange; formatWin32Error(12003)
// shows them. Each thread has its own slot, empty at first.
void setLastResponseInfo(std::string_view text);
std::string getLastResponseInfo();

}  // namespace win32tools
