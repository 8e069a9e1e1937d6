#include "uiLib/backgroundTask.h"

#include "xlog/messageLog.h"

#include <mutex>
#include <system_error>

namespace uiLib {

namespace {
// Holds the new thread until its object is recorded in the task, so the
// record is filled before the thread can reach its end.
std::mutex startGate;
}  // namespace

BackgroundTask::~BackgroundTask() = default;

void BackgroundTask::threadFunction(BackgroundTask* task) {
    { std::lock_guard wait(startGate); }
    task->threadMain();
}

bool BackgroundTask::start() {
    std::unique_lock gate(startGate);
    try {
        thread_ = std::make_unique<std::thread>(&BackgroundTask::threadFunction, this);
    } catch (const std::system_error& e) {
        gate.unlock();
        XLOG_ALWAYS() << "Can't start a background task's thread: " << e.what() << std::endl;
        delete this;
        return false;
    }
    // Nobody joins it: the task ends on its own.
    thread_->detach();
    return true;
}

void BackgroundTask::threadMain() {
    try {
        run();
    } catch (const std::exception& e) {
        onError(&e);
    } catch (...) {
        onError(nullptr);
    }
    thread_.reset();
    delete this;
}

}  // namespace uiLib
