#pragma once
// What the save and load sync data dialogs share: the program's context,
// the location drop-down, the countdown label and the HTML report page.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QTemporaryFile;
namespace users {
class UserProfile;
}
namespace channels {
class ChannelManager;
}
namespace archive2 {
class ArchiveDb;
}
namespace options {
class GlobalOptions;
}
namespace tools {
class ExternalCommand;
class FileLocation;
}  // namespace tools

// What the sync dialogs need of the running program; the frame fills it
// from the feed engine, a test from its own profile.
struct SyncDialogContext {
    options::GlobalOptions* options = nullptr;  // null: the process's
    options::GlobalOptions& globalOptions() const;
    users::UserProfile* profile = nullptr;
    std::string versionString;
    channels::ChannelManager* channelManager = nullptr;  // may be null
    archive2::ArchiveDb* archive = nullptr;              // may be null
    // A simple browser window (title string id, URL); false when none opens.
    std::function<bool(int32_t, const std::string&)> showPage;
    std::function<void(int64_t, const std::string&)> activityLog;
    // Opens a URL as the program opens links; unset: nothing opens.
    std::function<void(const std::string&)> openUrl;
    // Runs the sync's external command as the program runs it (logged,
    // shown when it cannot run); unset: nothing runs.
    std::function<void(const tools::ExternalCommand&)> runCommand;
};

namespace syncDialogs {

std::string text(int32_t id);
std::string format1(int32_t id, const std::string& value);

// "File" (0) and "FTP server" (1), the stored location's kind selected;
// returns that kind.
int fillLocationKinds(QComboBox* combo, const tools::FileLocation* stored);
// Bold italic at 85 % of the dialog font, right-aligned, empty.
void prepareCountdownLabel(QLabel* label);
// One second of a countdown: the text with the seconds left, or at 0 the
// label cleared and false (OK is due).
bool countdownTick(QLabel* label, int& remaining, int32_t secondsTextId, int32_t oneSecondTextId);

// The countdown of a dialog that presses OK by itself. At most one of a
// kind runs (the kind's slot names it), and stopping it is for good: any
// user action calls stop.
class Countdown {
public:
    // owner: the dialog that due runs on (queued).
    Countdown(QObject* owner, Countdown*& slot, int seconds, int32_t secondsTextId, int32_t oneSecondTextId);
    ~Countdown();
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // With seconds left: takes the slot and shows the first second on the
    // label; at 0 due runs.
    void start(std::function<QLabel*()> label, std::function<void()> due);
    // The kind's running countdown stops, its label cleared.
    static void stop(Countdown*& slot);
    int remaining() const { return remaining_; }

private:
    void tick();

    QObject* owner_;
    Countdown*& slot_;
    int remaining_;
    int32_t secondsText_, oneSecondText_;
    QTimer timer_;
    std::function<QLabel*()> label_;
    std::function<void()> due_;
};

// The report page: its head, a section of escaped lines, its end.
std::string reportHead(int32_t titleId);
void reportSection(std::string& page, int32_t titleId, const std::vector<std::string>& lines,
                   const char* indent = "    ", bool typewriter = false);
// Writes the page into the file (made on first use) and shows it; the
// beep when no window opens, a message when the file cannot be written.
void showReportPage(QTemporaryFile& file, const std::string& page, const SyncDialogContext& context, int32_t titleId);

}  // namespace syncDialogs
