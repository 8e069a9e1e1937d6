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

// The child's own copy of the default file system, which counts the
// changes and passes everything on to the real one.
struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    int64_t changes = 0;
    int64_t killAt = 0;
};

inline State& state() {
    static State s;
    return s;
}

inline void change() {
    State& s = state();
    if (++s.changes == s.killAt) ::raise(SIGKILL);
}

// The real file lies right behind this header in the memory SQLite gives.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
};

inline sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
inline const sqlite3_io_methods& m(sqlite3_file* file) { return *real(file)->pMethods; }

inline int xClose(sqlite3_file* f) { return m(f).xClose(real(f)); }
inline int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return m(f).xRead(real(f), buffer, amount, offset);
}
inline int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    change();
    return m(f).xWrite(real(f), buffer, amount, offset);
}
inline int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    change();
    return m(f).xTruncate(real(f), size);
}
inline int xSync(sqlite3_file* f, int flags) {
    change();
    return m(f).xSync(real(f), flags);
}
inline int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return m(f).xFileSize(real(f), size); }
inline int xLock(sqlite3_file* f, int level) { return m(f).xLock(real(f), level); }
inline int xUnlock(sqlite3_file* f, int level) { return m(f).xUnlock(real(f), level); }
inline int xCheckReservedLock(sqlite3_file* f, int* out) { return m(f).xCheckReservedLock(real(f), out); }
inline int xFileControl(sqlite3_file* f, int op, void* arg) { return m(f).xFileControl(real(f), op, arg); }
inline int xSectorSize(sqlite3_file* f) { return m(f).xSectorSize(real(f)); }
inline int xDeviceCharacteristics(sqlite3_file* f) { return m(f).xDeviceCharacteristics(real(f)); }
inline int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    if (m(f).iVersion < 2) return SQLITE_IOERR;
    return m(f).xShmMap(real(f), region, size, extend, out);
}
inline int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    if (m(f).iVersion < 2) return SQLITE_IOERR;
    return m(f).xShmLock(real(f), offset, n, flags);
}
inline void xShmBarrier(sqlite3_file* f) {
    if (m(f).iVersion >= 2) m(f).xShmBarrier(real(f));
}
inline int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    if (m(f).iVersion < 2) return SQLITE_OK;
    return m(f).xShmUnmap(real(f), deleteFlag);
}
inline int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    if (m(f).iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return m(f).xFetch(real(f), offset, amount, out);
}
inline int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    if (m(f).iVersion < 3) return SQLITE_OK;
    return m(f).xUnfetch(real(f), offset, p);
}

inline const sqlite3_io_methods kMethods = {
    3,         xClose,         xRead,    xWrite,     xTruncate,    xSync,   xFileSize,
    xLock,     xUnlock,        xCheckReservedLock,   xFileControl, xSectorSize,
    xDeviceCharacteristics,    xShmMap,  xShmLock,   xShmBarrier,  xShmUnmap, xFetch, xUnfetch,
};

inline int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->real->pMethods = nullptr;
    const int rc = state().real->xOpen(state().real, name, f->real, flags, outFlags);
    // Without methods SQLite never calls xClose, as for a failed open.
    f->base.pMethods = f->real->pMethods ? &kMethods : nullptr;
    return rc;
}

inline int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    change();
    return state().real->xDelete(state().real, name, syncDir);
}

// Makes the counting file system the default of this process.
inline void install(int64_t killAt) {
    State& s = state();
    s.real = sqlite3_vfs_find(nullptr);
    s.vfs = *s.real;
    s.vfs.zName = "killAtChange";
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
    s.vfs.xOpen = xOpen;
    s.vfs.xDelete = xDelete;
    s.changes = 0;
    s.killAt = killAt;
    sqlite3_vfs_register(&s.vfs, 1);
}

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
