/*
 * Runs one operation on a worker thread and turns what it reports, asks and ends with into bus
 * messages that block the worker until they are handled. start launches threadMain, which runs the
 * operation, settles the result text and exit code and marks the end last. The waits of the GUI
 * side poll that end mark and keep messages moving meanwhile, because a sender blocked on the GUI
 * thread could otherwise never reach its end. A second thread can feed lines from a growing file
 * through the same path. mutex_ guards the start, end and result state, monitorMutex_ the
 * monitor's.
 */
#include "uiLib/workerDialogThread.h"

#include "i18n/istring.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace uiLib {

namespace {
// Not owned: whoever sets the control keeps it alive while a dialog may still use it. It is atomic
// because workers read it from their own threads.
std::atomic<IChannelUpdateControl*> gChannelUpdateControl{nullptr};
constexpr size_t kMonitorReadSize = 65536;
constexpr auto kMonitorIdle = std::chrono::milliseconds(250);
}  // namespace

void setChannelUpdateControl(IChannelUpdateControl* control) { gChannelUpdateControl.store(control); }
IChannelUpdateControl* channelUpdateControl() { return gChannelUpdateControl.load(); }

WorkerDialogThread::WorkerDialogThread(MessageBus& bus) : bus_(bus) {}

WorkerDialogThread::~WorkerDialogThread() {
    stopMonitor();
    if (worker_.joinable()) {
        // The operation may still use its dialog: wait for it rather than
        // pull the object from under it. Its messages to the window that is
        // gone now come back unanswered, and it sees the cancel flag.
        cancel();
        if (!hasEnded()) XLOG_ALWAYS() << "Progress dialog: waiting for its worker thread to finish" << std::endl;
        joinDispatching(worker_, [this] { return hasEnded(); });
    }
}

void WorkerDialogThread::joinDispatching(std::thread& thread, const std::function<bool()>& ended) {
    // A worker that is sending to the GUI thread waits for a dispatch; on
    // the GUI thread nobody else would run one while we wait here.
    const bool onGui = bus_.isGuiThread();
    // The end mark is polled instead of joining at once, since a join would block the dispatching
    // that the thread may need to finish.
    while (!ended()) {
        if (onGui) {
            bus_.dispatchPending(10);
            bus_.waitForMessages(20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The thread has set its end mark as its last step, so this join has next to nothing left to
    // wait for.
    thread.join();
}

bool WorkerDialogThread::start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // started_ is never reset, so a second call is refused even when the first one could not
        // make a thread.
        if (started_) return false;
        started_ = true;
    }
    // Read before the thread exists, so that the first logMessage already sees the delay; a later
    // change of the setting does not reach this worker.
    delaySeconds_.store(getDebugInt("WorkerThreadDlgDelay", 0));
    try {
        worker_ = std::thread(&WorkerDialogThread::threadMain, this, std::move(work));
    } catch (const std::system_error& e) {
        XLOG_ALWAYS() << "Can't start a progress dialog's worker thread: " << e.what() << std::endl;
        setResult(e.what(), -1);
        std::lock_guard lock(mutex_);
        // Without this mark waitForEnd would run to its time-out for a thread that never existed.
        ended_ = true;
        return false;
    }
    return true;
}

void WorkerDialogThread::setResult(const std::string& message, int exitCode) {
    std::lock_guard lock(mutex_);
    resultMessage_ = message;
    exitCode_ = exitCode;
}

void WorkerDialogThread::threadMain(std::function<void()> work) {
    // The flag is not cleared here: a Cancel pressed before the thread got
    // going must still count.
    std::string failure;
    bool failed = false;
    try {
        work();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = internal::istring(20603);
    }
    // The flag is looked at only after the operation returned normally: a cancelled operation that
    // throws counts as a failure with code -1. On a cancel no end message is sent; the dialog side
    // learns of the end through hasEnded or waitForEnd.
    if (!failed && isCancelled()) {
        setResult(internal::istring(20228), 0);
    } else if (!failed) {
        // No result is set on success, which leaves the initial empty text and code 0.
        sendToDialog(kWorkerEndDialog, IDOK, nullptr, nullptr);
    } else {
        XLOG_ALWAYS() << "Progress dialog: the operation failed: " << failure << std::endl;
        // Being sent, this is handled before the message box below is asked for.
        sendToDialog(kWorkerStopAnimation, 0, nullptr, nullptr);
        if (!quiet_.load()) showMessageBox(failure, MB_ICONWARNING);
        // Before the dialog ends, so that its owner reads it afterwards.
        setResult(failure, -1);
        sendToDialog(kWorkerEndDialog, IDCANCEL, nullptr, nullptr);
    }
    // Last of all, after every message: while ended_ is false the destructor keeps dispatching,
    // and once it is true no more sends follow from this thread.
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedChanged_.notify_all();
}

bool WorkerDialogThread::sendToDialog(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload> payload,
                                      int64_t* result) {
    WindowHandle window = window_.load();
    // Without a window the message is dropped and the caller goes on, so an operation can also run
    // with no dialog.
    if (!window) return false;
    SendResult sent = bus_.send(window, id, wParam, std::move(payload), result, kWaitForever);
    return sent == SendResult::Ok;
}

void WorkerDialogThread::logMessage(const CProgress& progress) {
    if (isCancelled()) return;
    auto payload = std::make_unique<WorkerProgressPayload>();
    payload->bar = progressBarStateFor(progress);
    std::string text = progress.getText();
    if (!text.empty()) payload->line = std::move(text);
    // Worked out before the payload is moved into the send; afterwards the pointer is empty.
    const int64_t movesBar = payload->bar ? 1 : 0;
    sendToDialog(kWorkerProgress, movesBar, std::move(payload), nullptr);
    int32_t delay = delaySeconds_.load();
    // A delay of 2 sleeps two seconds after each report, 0 only yields, and a negative one does
    // neither.
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::seconds(delay));
    else if (delay == 0)
        std::this_thread::yield();
}

void WorkerDialogThread::logProgress(const std::string& text) {
    if (isCancelled()) return;
    addLogLine(text);
}

void WorkerDialogThread::addLogLine(const std::string& text) {
    auto payload = std::make_unique<WorkerProgressPayload>();
    payload->line = text;
    sendToDialog(kWorkerProgress, 0, std::move(payload), nullptr);
}

int WorkerDialogThread::showMessageBox(const std::string& text, uint32_t type) {
    int64_t answer = 0;
    if (!sendToDialog(kWorkerShowMessageBox, type, std::make_unique<TPayload<std::string>>(text), &answer)) return 0;
    return static_cast<int>(answer);
}

bool WorkerDialogThread::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool WorkerDialogThread::waitForEnd(int timeoutMs, const std::function<void()>& pump) {
    using Clock = std::chrono::steady_clock;
    // With a time-out of 250 and a quick pump the waits end at about 100, 200 and 300 ms, so the
    // call can overrun by one wait and one pump.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    do {
        {
            std::unique_lock lock(mutex_);
            if (!started_) return true;
            if (endedChanged_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; })) return true;
        }
        // Called with mutex_ released, because the worker needs it to record its result and end.
        if (pump) pump();
    } while (Clock::now() < deadline);
    // Catches an end that came during the last pump.
    return hasEnded();
}

std::string WorkerDialogThread::resultMessage() const {
    std::lock_guard lock(mutex_);
    return resultMessage_;
}

int WorkerDialogThread::exitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

bool WorkerDialogThread::suspendChannelUpdates(int attempts) {
    if (!isCancelled()) addLogLine(internal::istring(20430));
    IChannelUpdateControl* control = channelUpdateControl();
    if (!control) return false;
    // Each try may take a second, so the cancel flag is checked before each one; with 3 attempts a
    // cancel during the first leaves the other two out.
    for (int i = 0; i < attempts && !isCancelled(); ++i)
        if (control->suspend(1000)) return true;
    control->resume();
    return false;
}

// ---- The progress log monitor

void WorkerDialogThread::startProgressLogMonitor(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || ended_) return;
    }
    {
        std::lock_guard lock(monitorMutex_);
        // A finished monitor stays joinable until stopMonitor joins it, so it also blocks a new
        // one until then.
        if (monitor_.joinable()) return;
    }
    // The file is created when the other process has not done so yet, so the monitor can start
    // first and wait for its lines.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string why = std::strerror(errno);
        const char* args[] = {why.c_str()};
        showMessageBox(i18n::formatMessage(internal::istring(20529), args, 1), MB_OK);
        return;
    }
    std::lock_guard lock(monitorMutex_);
    // Reset for a monitor that follows a stopped one, and before the thread starts, which reads
    // monitorStop_ at once.
    monitorStop_ = monitorEnded_ = false;
    try {
        monitor_ = std::thread(&WorkerDialogThread::monitorMain, this, fd);
    } catch (const std::system_error& e) {
        ::close(fd);
        std::string rc = std::to_string(e.code().value());
        const char* args[] = {rc.c_str()};
        std::string text = i18n::formatMessage(internal::istring(20528), args, 1);
        // No thread will run to set this mark.
        monitorEnded_ = true;
        // Not under the lock: the box waits for the user.
        monitorMutex_.unlock();
        showMessageBox(text, MB_OK);
        monitorMutex_.lock();
    }
}

// Takes over the descriptor and closes it at its end. Lines are sent with monitorMutex_ free, as
// the send waits for the GUI thread, which may be in stopMonitor asking for that lock.
void WorkerDialogThread::monitorMain(int fd) {
    LogLineSplitter splitter;
    std::vector<char> buffer(kMonitorReadSize);
    for (;;) {
        {
            std::lock_guard lock(monitorMutex_);
            if (monitorStop_) break;
        }
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            // The writer has not got further yet.
            std::unique_lock lock(monitorMutex_);
            // A stop cuts the idle wait short; otherwise the file is read again after 250 ms from
            // where the last read ended.
            monitorWake_.wait_for(lock, kMonitorIdle, [this] { return monitorStop_; });
            continue;
        }
        // A read may end in the middle of a line; the splitter keeps that part for the next read,
        // and a part still unfinished at the stop is not shown.
        splitter.feed(buffer.data(), static_cast<size_t>(got), [this](const std::string& line) { addLogLine(line); });
    }
    ::close(fd);
    std::lock_guard lock(monitorMutex_);
    monitorEnded_ = true;
}

void WorkerDialogThread::stopMonitor() {
    {
        std::lock_guard lock(monitorMutex_);
        if (!monitor_.joinable()) return;
        monitorStop_ = true;
        monitorWake_.notify_all();
    }
    joinDispatching(monitor_, [this] {
        std::lock_guard lock(monitorMutex_);
        return monitorEnded_;
    });
}

}  // namespace uiLib
