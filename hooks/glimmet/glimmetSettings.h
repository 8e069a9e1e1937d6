#pragma once
// What the library and its window program read from the hook file, the
// diagnostic log they share, and the one pair of helpers through which
// every lock of the monitor windows is taken.

#include <cstdint>
#include <mutex>
#include <string>

namespace glimmet {

struct Settings {
    // Colours are 0x00BBGGRR values; -1 stands for the desktop's own colour.
    int32_t feedItemFgdCol = -1;
    int32_t feedItemBgdCol = -1;
    int32_t viewedFeedItemFgdCol = -1;
    int32_t selectedItemFgdCol = -1;
    int32_t selectedItemBgdCol = -1;
    bool defaultHideReadItems = false;
    bool defaultAlwaysOnTop = false;
    bool enableLog = false;
    bool disableCritSecs = false;
    bool logCritSecs = false;
    // Where each window leaves a picture of itself after its list is
    // filled; empty: nowhere.
    std::string screenshotFolder;
    // Keys pressed in each new window's list once it is filled, as if the
    // user typed them (key names as Qt writes them, between spaces, e.g.
    // "Home Return"): how a window's requests are tried out where nobody
    // sits at the display. Empty: none.
    std::string simulatedKeys;
};

// Reads the hook file (a missing or unreadable one gives the defaults)
// and hands its display-name settings to the core.
Settings readSettings(const std::string& hookFile);

// The settings of this process, as last read.
Settings& settings();

// The log file: Glimmet.log in the user's state folder
// ($XDG_STATE_HOME/rivno, else ~/.local/state/rivno), created on demand.
std::string logFilePath();
// Opens the log at logFilePath() (emptied first when asked) when logging
// is on, closes it when it is off.
void openLog(bool truncate);
// Appends to the given log file from now on; empty closes the log.
void useLogFile(const std::string& path);
// The open log's file, empty when there is none.
std::string openLogFile();
// One line: the thread id, " | ", the text; flushed at once. Nothing
// when the log is closed.
void logLine(const std::string& text);

// A lock taken through the helpers: with critical sections disabled it
// does nothing, and with critical-section logging on the taking and the
// release are logged with the operation's name.
class SectionLock {
public:
    SectionLock(std::mutex& mutex, const char* operation);
    ~SectionLock();
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    std::mutex* mutex_ = nullptr;
};

}  // namespace glimmet
