#pragma once
// Runs a piece of work in a forked child and kills the child after a delay,
// so that tests can check what a process killed in the middle of the work
// leaves on disk.

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

struct ChildOutcome {
    bool killed = false;   // the child was still running at the kill
    bool exitedZero = false;
};

// work() returns the child's exit code; an exception gives 2. A negative
// delay never kills: the child runs to its end.
template <class Work>
ChildOutcome runInChildKilledAfter(Work&& work, std::chrono::microseconds delay) {
    const pid_t child = fork();
    if (child == 0) {
        int rc = 0;
        try {
            rc = work();
        } catch (...) {
            rc = 2;
        }
        _exit(rc);
    }
    ChildOutcome outcome;
    if (delay.count() >= 0) {
        std::this_thread::sleep_for(delay);
        int status = 0;
        outcome.killed = waitpid(child, &status, WNOHANG) == 0;
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

}  // namespace testing_support
