#pragma once
// BackgroundTask: one piece of work that must not block the GUI thread.
// Allocated on the heap and filled by its creator, started once, it runs on
// a thread of its own and deletes itself when done; nobody waits for it.
// Whatever it must show it shows itself (message boxes go through the
// message sink, which carries them to the GUI thread).

#include <exception>
#include <memory>
#include <thread>

namespace uiLib {

class BackgroundTask {
public:
    BackgroundTask() = default;
    virtual ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts the worker thread; false when no thread could be made (the
    // task is then deleted and never runs). The thread object itself is not
    // handed out: it may be gone by the time this returns. After it returns
    // the caller never touches the task again.
    virtual bool start();

protected:
    // The worker thread's body: run, errors to onError, then delete.
    virtual void threadMain();
    virtual void run() = 0;
    // The exception that escaped run, or null for anything that is no
    // std::exception. Runs on the worker thread; must not throw.
    virtual void onError(const std::exception* error) noexcept { (void)error; }

private:
    static void threadFunction(BackgroundTask* task);
    std::unique_ptr<std::thread> thread_;
};

}  // namespace uiLib
