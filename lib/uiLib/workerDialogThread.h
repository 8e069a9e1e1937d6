#pragma once
// The thread side of a progress dialog: one worker thread that runs the
// dialog's operation and reaches the dialog only by sending it messages on
// the bus (so whatever a message carries stays valid until the GUI thread
// has used it, and a message box asked for by the worker is answered before
// the worker goes on), the cancel flag, the waits of the Cancel button, and
// the monitor that copies another process's progress log file into the
// dialog's log box.
//
// Nothing here ever kills a thread: a worker that does not look at the
// cancel flag is left to finish on its own after the dialog has given up
// waiting for it, and the object that owns this one waits for that end
// before it goes (its operation may still use it).

#include "uiLib/messageBus.h"
#include "uiLib/progress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace uiLib {

// The dialog's messages; every one is sent, never posted.
inline constexpr MessageId kWorkerShowMessageBox = WM_APP + 10;  // wParam: box type; payload: TPayload<std::string>
inline constexpr MessageId kWorkerProgress = WM_APP + 11;        // payload: WorkerProgressPayload
inline constexpr MessageId kWorkerStopAnimation = WM_APP + 12;
inline constexpr MessageId kWorkerEndDialog = WM_APP + 13;  // wParam: IDOK or IDCANCEL

// What one progress report shows: where the bar goes (nothing when the
// report does not move it) and the log line (none when empty).
struct WorkerProgressPayload : MessagePayload {
    std::optional<ProgressBarState> bar;
    std::optional<std::string> line;
};

// A percentage with a text of its own, as operations report their steps.
class CTextPercentageProgress : public CPercentageProgress {
public:
    CTextPercentageProgress(std::string text, int32_t percent) : CPercentageProgress(percent) {
        text_ = std::move(text);
    }
    std::string getText() const override { return text_; }
};

// Cuts a growing byte stream into lines: a line ends at a line feed, a
// carriage return before the line feed is dropped and one right after it
// is skipped; an unfinished last line waits for the next bytes.
class LogLineSplitter {
public:
    template <class F>
    void feed(const char* data, size_t size, F&& onLine) {
        for (size_t i = 0; i < size; ++i) {
            char c = data[i];
            if (skipCr_) {
                skipCr_ = false;
                if (c == '\r') continue;
            }
            if (c == '\n') {
                if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
                onLine(pending_);
                pending_.clear();
                skipCr_ = true;
            } else {
                pending_.push_back(c);
            }
        }
    }
    const std::string& unfinished() const { return pending_; }

private:
    std::string pending_;
    bool skipCr_ = false;
};

// Lets progress dialogs stop the channel updates while they work; the
// application sets it up once the engine runs (no control: nothing can be
// suspended).
class IChannelUpdateControl {
public:
    virtual ~IChannelUpdateControl() = default;
    // Throws when the updates cannot be suspended at this time.
    virtual bool suspend(int waitMs) = 0;
    virtual void resume() = 0;
};
void setChannelUpdateControl(IChannelUpdateControl* control);
IChannelUpdateControl* channelUpdateControl();

class WorkerDialogThread {
public:
    explicit WorkerDialogThread(MessageBus& bus = MessageBus::instance());
    ~WorkerDialogThread();
    WorkerDialogThread(const WorkerDialogThread&) = delete;
    WorkerDialogThread& operator=(const WorkerDialogThread&) = delete;

    // ---- GUI thread, before start.
    // The dialog's window on the bus: where the messages go.
    void setWindow(WindowHandle window) { window_.store(window); }
    void setQuietErrors(bool quiet) { quiet_.store(quiet); }
    // Starts the worker on `work` (which may throw); false when no thread
    // could be made. Once only.
    bool start(std::function<void()> work);

    // ---- Worker thread (and what the operation calls).
    bool isCancelled() const { return cancelled_.load(); }
    // Unless cancelled: the bar and the report's text; then the pause of
    // WorkerThreadDlgDelay (Debug, seconds, 0 by default: one yield).
    void logMessage(const CProgress& progress);
    // Unless cancelled: a log line.
    void logProgress(const std::string& text);
    // A log line, also after a cancel.
    void addLogLine(const std::string& text);
    // The button the user pressed; 0 when the dialog is gone.
    int showMessageBox(const std::string& text, uint32_t type);
    // Copies the lines another process writes into the file to the log
    // box until the monitor stops (stopMonitor, or the dialog's end);
    // nothing when one runs already or the worker has not started.
    void startProgressLogMonitor(const std::string& path);
    // Suspends the channel updates (up to `attempts` tries of one second
    // each while not cancelled); on true the caller resumes them when done,
    // on false they have been resumed.
    bool suspendChannelUpdates(int attempts);

    // ---- GUI thread, while the dialog runs.
    // Sets the cancel flag (once the user confirmed).
    void cancel() { cancelled_.store(true); }
    bool hasEnded() const;
    // Waits for the worker's end until the time-out has passed, in waits
    // of at most 100 ms with pump() between them (so the worker's sent
    // messages and the window's painting go on); a time-out of 0 or less
    // still waits once. True when the worker ended.
    bool waitForEnd(int timeoutMs, const std::function<void()>& pump);
    // Ends the monitor thread (waits for it, dispatching the bus so that a
    // line it is sending cannot hold it).
    void stopMonitor();
    // Empty; "The operation was cancelled." after a cancel, or the error's
    // text after a failure.
    std::string resultMessage() const;
    // 0, or -1 after a failure.
    int exitCode() const;

private:
    void threadMain(std::function<void()> work);
    void monitorMain(int fd);
    bool sendToDialog(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload> payload, int64_t* result);
    void setResult(const std::string& message, int exitCode);
    void joinDispatching(std::thread& thread, const std::function<bool()>& ended);

    MessageBus& bus_;
    std::atomic<WindowHandle> window_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> quiet_{false};
    std::atomic<int32_t> delaySeconds_{0};
    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool started_ = false;
    bool ended_ = false;
    std::string resultMessage_;
    int exitCode_ = 0;
    std::thread worker_;

    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool monitorStop_ = false;
    bool monitorEnded_ = false;
    std::thread monitor_;
};

}  // namespace uiLib
