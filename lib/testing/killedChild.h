#pragma once
// Runs a piece of work in a forked child and kills the child after a delay,
// so that tests can check what a process killed in the middle of the work
// leaves on disk.

#include <chrono>
#include <csignal>
#include <functional>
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

struct CountedOutcome {
    bool killed = false;  // by the step it was to die at
    bool exitedZero = false;
    int steps = 0;  // the steps of a run that was not killed
};

// The same killed at a counted step rather than after a delay: work is
// given the function to call at each of its steps (each write of a save,
// say) and the child dies (SIGKILL) at the killAt-th call; killAt 0 never
// kills, and the outcome then counts the steps.
template <class Work>
CountedOutcome runInChildKilledAtStep(Work&& work, int killAt) {
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        int steps = 0;
        const std::function<void()> step = [&steps, killAt] {
            if (++steps == killAt) ::raise(SIGKILL);
        };
        int rc = 0;
        try {
            rc = work(step);
        } catch (...) {
            rc = 2;
        }
        if (::write(pipeFds[1], &steps, sizeof steps) != sizeof steps) rc = 3;
        _exit(rc);
    }
    ::close(pipeFds[1]);
    CountedOutcome outcome;
    int steps = 0;
    if (::read(pipeFds[0], &steps, sizeof steps) == sizeof steps) outcome.steps = steps;
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

}  // namespace testing_support
