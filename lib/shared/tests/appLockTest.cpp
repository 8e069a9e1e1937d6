#include "shared/appLock.h"

#include "shared/exception.h"
#include "testing/logCapture.h"
#include "testing/profileTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using Program = shared::AppLock::Program;

// A program of its own: a forked process that takes the lock, reports
// "taken <holds main lock>" or "refused <message>" on a pipe, and holds
// the lock until the test lets it go or kills it.
class LockingProcess {
public:
    LockingProcess(Program program, const std::string& lockDir, uid_t asUser = static_cast<uid_t>(-1)) {
        int result[2];
        int hold[2];
        if (::pipe(result) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) runChild(program, lockDir, asUser, result[1], hold[0]);
        ::close(result[1]);
        ::close(hold[0]);
        resultFd_ = result[0];
        holdFd_ = hold[1];
        char c;
        while (::read(resultFd_, &c, 1) == 1 && c != '\n') answer_ += c;
    }
    ~LockingProcess() { release(); }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    const std::string& answer() const { return answer_; }

    // Lets the process end normally.
    void release() {
        if (pid_ <= 0) return;
        ::close(holdFd_);
        reap();
    }
    // Ends it the way a crash would: no destructor runs.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::close(holdFd_);
        reap();
    }

private:
    [[noreturn]] static void runChild(Program program, const std::string& lockDir, uid_t asUser, int resultFd,
                                      int holdFd) {
        // Only the pipes stay open: the test's own files (and any lock it
        // holds) must not live on in this process.
        const int out = ::fcntl(resultFd, F_DUPFD, 100);
        const int in = ::fcntl(holdFd, F_DUPFD, 100);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != out && fd != in) ::close(fd);
        std::string answer;
        if (asUser != static_cast<uid_t>(-1) &&
            (::setresgid(asUser, asUser, asUser) != 0 || ::setresuid(asUser, asUser, asUser) != 0))
            answer = "cannot switch user";
        if (answer.empty()) {
            try {
                shared::AppLock* lock = new shared::AppLock(program, tools::DirPath(lockDir));
                answer = std::string("taken ") + (lock->holdsMainLock() ? "1" : "0");
            } catch (const shared::Exception& e) {
                answer = std::string("refused ") + e.what();
            }
        }
        answer += '\n';
        (void)!::write(out, answer.data(), answer.size());
        char c;
        while (::read(in, &c, 1) > 0) {
        }
        ::_exit(0);
    }

    void reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(resultFd_);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int resultFd_ = -1;
    int holdFd_ = -1;
    std::string answer_;
};

constexpr const char* kRefusedByMain = "refused Another Rivno program is currently running.";
constexpr const char* kRefusedByAdmin = "refused Rivno Admin or Rivno Server is currently running.";

std::string inProcess(Program program, const std::string& dir) {
    try {
        shared::AppLock lock(program, tools::DirPath(dir));
        return std::string("taken ") + (lock.holdsMainLock() ? "1" : "0");
    } catch (const shared::Exception& e) {
        return std::string("refused ") + e.what();
    }
}

TEST(AppLock, MainProgramsShareTheAdminProgramRunsAlone) {
    users_test::TestMachine machine;  // the messages read no settings of the real home
    testing_support::TempDir dir;
    {
        LockingProcess first(Program::Main, dir.path());
        LockingProcess second(Program::Main, dir.path());
        EXPECT_EQ(first.answer(), "taken 1");
        EXPECT_EQ(second.answer(), "taken 1");
        LockingProcess admin(Program::Admin, dir.path());
        EXPECT_EQ(admin.answer(), kRefusedByMain);
        first.release();
        // One main program is enough to keep it out.
        EXPECT_EQ(inProcess(Program::Admin, dir.path()), kRefusedByMain);
    }
    {
        LockingProcess admin(Program::Admin, dir.path());
        EXPECT_EQ(admin.answer(), "taken 1");
        EXPECT_EQ(LockingProcess(Program::Main, dir.path()).answer(), kRefusedByAdmin);
        EXPECT_EQ(LockingProcess(Program::Admin, dir.path()).answer(), kRefusedByMain);
        EXPECT_EQ(inProcess(Program::Main, dir.path()), kRefusedByAdmin);
        // A crashed administration program leaves nothing behind.
        admin.kill();
        EXPECT_EQ(inProcess(Program::Main, dir.path()), "taken 1");
    }
    // After the administration program ends, main programs start again.
    {
        LockingProcess admin(Program::Admin, dir.path());
        EXPECT_EQ(admin.answer(), "taken 1");
    }
    EXPECT_EQ(inProcess(Program::Main, dir.path()), "taken 1");
    // The files are for every user of the machine.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("RivnoMutex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(dir.file("RivnoMutex2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(AppLock, ProgramsOfAnotherUserCount) {
    users_test::TestMachine machine;  // the messages read no settings of the real home
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    testing_support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const uid_t nobody = 65534;
    {
        LockingProcess othersMain(Program::Main, dir.path(), nobody);
        EXPECT_EQ(othersMain.answer(), "taken 1");
        EXPECT_EQ(inProcess(Program::Main, dir.path()), "taken 1");
        EXPECT_EQ(inProcess(Program::Admin, dir.path()), kRefusedByMain);
    }
    {
        LockingProcess othersAdmin(Program::Admin, dir.path(), nobody);
        EXPECT_EQ(othersAdmin.answer(), "taken 1");
        EXPECT_EQ(inProcess(Program::Main, dir.path()), kRefusedByAdmin);
    }
    // A lock file the other user cannot open: logged, and that user's
    // program goes on without the lock instead of failing or waiting.
    ASSERT_EQ(::chown(dir.file("RivnoMutex").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.file("RivnoMutex").c_str(), 0600), 0);
    EXPECT_EQ(LockingProcess(Program::Main, dir.path(), nobody).answer(), "taken 0");
}

TEST(AppLock, BrokenLockFilesAreLoggedNeverWaitedOn) {
    users_test::TestMachine machine;  // the messages read no settings of the real home
    struct Case {
        const char* what;
        void (*prepare)(const testing_support::TempDir& dir);
        const char* folder;  // relative to the temporary folder
        const char* logged;
    };
    const Case cases[] = {
        {"a FIFO in place of the lock file",
         [](const testing_support::TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("RivnoMutex").c_str(), 0666), 0); }, "",
         "Unexpected createMutex() failure: rc=22"},
        {"a link in place of the lock file",
         [](const testing_support::TempDir& dir) {
             dir.write("victim", "data");
             ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("RivnoMutex").c_str()), 0);
         },
         "", "Unexpected createMutex() failure: rc=40"},
        {"a lock folder that does not exist", [](const testing_support::TempDir&) {}, "missing",
         "Unexpected createMutex() failure: rc=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        c.prepare(dir);
        const std::string folder = dir.path() + "/" + c.folder;
        testing_support::LogCapture log;
        EXPECT_EQ(inProcess(Program::Main, folder), "taken 0");
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(inProcess(Program::Admin, folder), "taken 0");
    }
}

TEST(AppLock, DefaultFolderIsMachineWideUnlessARunGivesItsOwn) {
    const std::string given = std::getenv("RIVNO_LOCK_DIR") ? std::getenv("RIVNO_LOCK_DIR") : "";
    ::unsetenv("RIVNO_LOCK_DIR");
    const std::string folder = shared::AppLock::defaultLockDir().str();
    EXPECT_TRUE(folder == "/run/lock/" || folder == "/tmp/") << folder;
    testing_support::TempDir own;
    // Only an absolute path to a folder that exists counts.
    for (const std::string& value : {std::string("relative/lock"), own.path() + "/missing"}) {
        ::setenv("RIVNO_LOCK_DIR", value.c_str(), 1);
        EXPECT_EQ(shared::AppLock::defaultLockDir().str(), folder) << value;
    }
    ::setenv("RIVNO_LOCK_DIR", own.path().c_str(), 1);
    EXPECT_EQ(shared::AppLock::defaultLockDir().str(), own.path() + "/");
    if (given.empty())
        ::unsetenv("RIVNO_LOCK_DIR");
    else
        ::setenv("RIVNO_LOCK_DIR", given.c_str(), 1);
}

}  // namespace
