#pragma once
// Runs a piece of work in a child process that dies just before its n-th
// change to a file through SQLite (a write, a truncation, a sync or a
// deletion), so that a test can stop the work at chosen points where it
// touches the disk: the same points on every machine, however fast or
// loaded, where a kill after a delay would land anywhere or nowhere.
//
// The child is a fresh copy of this program that runs one hidden case
// (DISABLED_, so never on its own), not a fork: a fork inherits the locks
// that other threads of the test program (its watchdog, the sanitizers'
// allocator) held at that moment, and a loaded machine makes that likely
// enough to hang a run now and then.
//
//   TEST(Suite, DISABLED_Child) { xsqlite_test::childWork([](const std::string& arg) { ...; return 0; }); }
//   xsqlite_test::ChildCase child("Suite.DISABLED_Child", argument, killAt);
//   xsqlite_test::KilledAtChange outcome = child.wait();

#include "testing/tempDir.h"
#include "xsqlite/tests/killAtChangeVfs.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace xsqlite_test {

struct KilledAtChange {
    bool killed = false;      // the child died by SIGKILL (at the chosen change, or by kill())
    bool exitedZero = false;  // the child ran to its end and its work gave 0
    int64_t changes = -1;     // the changes the child made, when it ran to its end
};

namespace kill_at_change_internal {

constexpr const char* kArgument = "RIVNO_CHILD_ARGUMENT";
constexpr const char* kKillAt = "RIVNO_CHILD_KILL_AT_CHANGE";
constexpr const char* kReport = "RIVNO_CHILD_REPORT_FD";

}  // namespace kill_at_change_internal

// The body of the hidden case: runs work(argument) with the counting file
// system when a ChildCase started this process, reports the changes and
// ends the process with work's code (2 for an exception). Run any other
// way, the case is skipped.
template <class Work>
void childWork(Work&& work) {
    namespace in = kill_at_change_internal;
    const char* argument = std::getenv(in::kArgument);
    const char* killAt = std::getenv(in::kKillAt);
    const char* report = std::getenv(in::kReport);
    if (!argument || !killAt || !report) GTEST_SKIP() << "run only as the child of another case";
    int rc = 0;
    try {
        in::install(std::strtoll(killAt, nullptr, 10));
        rc = work(std::string(argument));
    } catch (...) {
        rc = 2;
    }
    const int64_t changes = in::state().changes;
    const int fd = std::atoi(report);
    const bool told = write(fd, &changes, sizeof changes) == static_cast<ssize_t>(sizeof changes);
    _exit(told ? rc : 3);
}

// Starts this program again to run only childCase ("Suite.DISABLED_Name",
// whose body calls childWork) with argument; it dies before its killAt-th
// change (never when 0). Killed and reaped at the latest when this goes.
class ChildCase {
public:
    ChildCase(const std::string& childCase, const std::string& argument, int64_t killAt) {
        namespace in = kill_at_change_internal;
        if (pipe(report_) != 0) {
            ADD_FAILURE() << "no pipe for the child";
            return;
        }
        fcntl(report_[0], F_SETFD, FD_CLOEXEC);
        // The child's profile folder (it cannot remove it when it is
        // killed) goes with this object; the parent's report files and
        // shards are not the child's.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.rfind("GTEST_", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("TMPDIR=" + scratch_.path());
        env.push_back(std::string(in::kArgument) + "=" + argument);
        env.push_back(std::string(in::kKillAt) + "=" + std::to_string(killAt));
        env.push_back(std::string(in::kReport) + "=" + std::to_string(report_[1]));
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        std::string filter = "--gtest_filter=" + childCase;
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(report_[1]);
        report_[1] = -1;
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << childCase << ": " << std::strerror(rc);
        }
    }
    ~ChildCase() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (report_[0] >= 0) close(report_[0]);
    }
    ChildCase(const ChildCase&) = delete;
    ChildCase& operator=(const ChildCase&) = delete;

    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    // Waits for the child's end.
    KilledAtChange wait() {
        KilledAtChange outcome;
        if (pid_ <= 0) return outcome;
        int64_t changes = -1;
        if (read(report_[0], &changes, sizeof changes) == static_cast<ssize_t>(sizeof changes))
            outcome.changes = changes;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        outcome.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return outcome;
    }

private:
    testing_support::TempDir scratch_;
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
};

// A child run to its end, or to its killAt-th change.
inline KilledAtChange runKilledAtChange(const std::string& childCase, const std::string& argument, int64_t killAt) {
    return ChildCase(childCase, argument, killAt).wait();
}

}  // namespace xsqlite_test
