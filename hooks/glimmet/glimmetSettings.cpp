/*
 * Reads a hook file's settings into one process-wide object and keeps the log that the library and
 * its window program share. The settings must be stored before openLog runs, because it takes the
 * enable flag from them. The path of the open log goes out through openLogFile with each request,
 * and useLogFile takes such a path up. One mutex guards the stream and its path, while the
 * settings object has no lock of its own.
 */
#include "glimmetSettings.h"

#include "config/iniFileStore.h"
#include "platform/threadId.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace glimmet {

namespace {

std::mutex logMutex;

std::ofstream& logStream() {
    static auto* stream = new std::ofstream;  // never closed under a late writer
    return *stream;
}

}  // namespace

Settings& settings() {
    static auto* current = new Settings;
    return *current;
}

// An empty hookFile loads nothing, so each field gets the fallback given here. Besides filling the
// result, the call changes the process-wide display name length and newline marker in tools.
Settings readSettings(const std::string& hookFile) {
    config::IniFileStore store;
    if (!hookFile.empty()) store.load(tools::FilePath(hookFile));
    Settings s;
    s.feedItemFgdCol = store.getInt("Config", "FeedItemFgdCol", -1);
    s.feedItemBgdCol = store.getInt("Config", "FeedItemBgdCol", -1);
    s.viewedFeedItemFgdCol = store.getInt("Config", "ViewedFeedItemFgdCol", -1);
    s.selectedItemFgdCol = store.getInt("Config", "SelectedItemFgdCol", -1);
    s.selectedItemBgdCol = store.getInt("Config", "SelectedItemBgdCol", -1);
    s.defaultHideReadItems = store.getBool("Config", "DefaultHideReadItems", false);
    s.defaultAlwaysOnTop = store.getBool("Config", "DefaultAlwaysOnTop", false);
    s.enableLog = store.getBool("Debug", "EnableLog", false);
    s.disableCritSecs = store.getBool("Debug", "DisableCritSecs", false);
    s.logCritSecs = store.getBool("Debug", "LogCritSecs", false);
    s.screenshotFolder = store.getString("Debug", "ScreenshotFolder", std::string(), true);
    s.simulatedKeys = store.getString("Debug", "SimulatedKeys", std::string(), true);
    // A damaged length keeps the default.
    const int32_t length = store.getInt("Debug", "MaxChannelDisplayName", tools::kDefaultMaxDisplayNameLength);
    // Both bounds are accepted: -1 and 100000 pass through, while -2 or 100001 gives the default.
    tools::setMaxChannelDisplayNameLength(length >= -1 && length <= 100000 ? length
                                                                           : tools::kDefaultMaxDisplayNameLength);
    tools::setNewlineMarker(store.getString("Debug", "LfReplacementVal", tools::kDefaultNewlineMarkerSetting));
    return s;
}

// Relative paths in either variable are ignored. With HOME=/home/u and no XDG_STATE_HOME the
// result is /home/u/.local/state/rivno/Glimmet.log; an empty result leaves logging off.
std::string logFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path folder;
    if (state != nullptr && *state == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/') return {};
        folder = std::filesystem::path(home) / ".local" / "state";
    }
    return (folder / "rivno" / "Glimmet.log").string();
}

std::string& logPath() {
    static auto* path = new std::string;
    return *path;
}

// The caller must hold logMutex, which is not recursive, so nothing in here may call logLine. The
// stored path is set only after a successful open, so a non-empty path means the log is open.
void openLogLocked(const std::string& path, bool truncate) {
    std::ofstream& stream = logStream();
    if (stream.is_open()) stream.close();
    stream.clear();
    logPath().clear();
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Always appended: the library and its window program write the one
    // file, each line at its end.
    if (truncate) std::ofstream(path, std::ios::trunc).close();
    stream.open(path, std::ios::app);
    if (stream.is_open()) logPath() = path;
}

void openLog(bool truncate) {
    std::lock_guard<std::mutex> guard(logMutex);
    openLogLocked(settings().enableLog ? logFilePath() : std::string(), truncate);
}

void useLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(logMutex);
    // A repeated path keeps the stream open; an empty one closes it. After a failed open the
    // stored path is empty, so the next call tries again.
    if (path != logPath()) openLogLocked(path, false);
}

std::string openLogFile() {
    std::lock_guard<std::mutex> guard(logMutex);
    return logPath();
}

void logLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(logMutex);
    std::ofstream& stream = logStream();
    if (!stream.is_open()) return;
    stream << platform::currentThreadId() << " | " << text << '\n' << std::flush;
}

SectionLock::SectionLock(std::mutex& mutex, const char* operation) {
    const Settings& s = settings();
    if (s.disableCritSecs) {
        logLine("enterCriticalSection(): Critical sections have been disabled.");
        // mutex_ is left unset here, which is how the destructor knows there is nothing to unlock.
        return;
    }
    const bool trace = s.logCritSecs;
    if (trace) logLine(std::string("Requesting critical section: ") + operation);
    mutex.lock();
    mutex_ = &mutex;
    if (trace) logLine(std::string("Got critical section: ") + operation);
}

SectionLock::~SectionLock() {
    if (mutex_ == nullptr) return;
    // Logged while the mutex is still held, so this line comes before the next holder's "Got"
    // line.
    if (settings().logCritSecs) logLine("Releasing critical section.");
    mutex_->unlock();
}

}  // namespace glimmet
