#include "shared/appLock.h"

#include "shared/exception.h"
#include "shared/istring.h"
#include "tools/fileTests.h"
#include "xlog/messageLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shared {

namespace {

enum class LockResult { Taken, Held, Failed };

// Opened without following a link and without waiting: a link or a FIFO
// put in place of the lock file must neither redirect the lock nor hang
// the start-up. flock needs no write access, so read-only suffices.
int openRegularFile(const std::string& path, int extraFlags, mode_t mode, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extraFlags, mode);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        error = statFailed ? errno : EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

// An existing file is opened without O_CREAT first: in a sticky folder the
// system refuses O_CREAT on another user's file even when it exists.
tools::FileDescriptor openLockFile(const std::string& path, bool create, int& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openRegularFile(path, 0, 0, error);
        if (fd >= 0) return tools::FileDescriptor(fd);
        if (error != ENOENT || !create) return tools::FileDescriptor();
        fd = openRegularFile(path, O_CREAT | O_EXCL, 0666, error);
        if (fd >= 0) {
            // The programs of every user of the machine open the same file.
            (void)::fchmod(fd, 0666);
            return tools::FileDescriptor(fd);
        }
        if (error != EEXIST) return tools::FileDescriptor();
        // Made by another program meanwhile: open that one.
    }
    return tools::FileDescriptor();
}

LockResult tryLock(const tools::FileDescriptor& fd, int operation, int& error) {
    for (;;) {
        if (::flock(fd.get(), operation | LOCK_NB) == 0) return LockResult::Taken;
        error = errno;
        if (error == EINTR) continue;
        return error == EWOULDBLOCK ? LockResult::Held : LockResult::Failed;
    }
}

void logCheckFailure(int error) { XLOG_ALWAYS() << "Unexpected checkMutex() failure: rc=" << error << std::endl; }
void logCreateFailure(int error) { XLOG_ALWAYS() << "Unexpected createMutex() failure: rc=" << error << std::endl; }

std::string lockFilePath(const tools::DirPath& lockDir, const char* name) { return lockDir.fileInSameDir(name).str(); }

}  // namespace

AppLock::AppLock(Program program, const tools::DirPath& lockDir) {
    if (program == Program::Main)
        lockAsMain(lockDir);
    else
        lockAsAdmin(lockDir);
}

AppLock::~AppLock() = default;

tools::DirPath AppLock::defaultLockDir() {
    // The lock is the machine's; RIVNO_LOCK_DIR gives a run of the programs
    // (the tests, each on a profile of its own) a lock of their own, so that
    // they neither wait for the user's programs nor keep them out.
    if (const char* own = std::getenv("RIVNO_LOCK_DIR"); own && *own == '/' && tools::dirExists(tools::Path(own))) {
        std::string folder(own);
        if (folder.back() != '/') folder += '/';
        return tools::DirPath(folder);
    }
    if (tools::dirExists(tools::Path("/run/lock")) && ::access("/run/lock", W_OK | X_OK) == 0)
        return tools::DirPath("/run/lock/");
    return tools::DirPath("/tmp/");
}

void AppLock::lockAsMain(const tools::DirPath& lockDir) {
    int error = 0;
    tools::FileDescriptor mainFile = openLockFile(lockFilePath(lockDir, kMainMutexName), true, error);
    if (!mainFile) {
        logCreateFailure(error);
    } else {
        switch (tryLock(mainFile, LOCK_SH, error)) {
            case LockResult::Taken:
                main_ = std::move(mainFile);
                break;
            case LockResult::Held:  // exclusively: the administration program
                throw Exception(shared::internal::istring(13802));
            case LockResult::Failed:
                logCheckFailure(error);
                break;
        }
    }

    tools::FileDescriptor adminFile = openLockFile(lockFilePath(lockDir, kAdminMutexName), false, error);
    if (!adminFile) {
        if (error != ENOENT) logCheckFailure(error);
        return;
    }
    switch (tryLock(adminFile, LOCK_SH, error)) {
        case LockResult::Taken:
            // Only a probe: closing the file below releases it.
            break;
        case LockResult::Held:
            throw Exception(shared::internal::istring(13802));
        case LockResult::Failed:
            logCheckFailure(error);
            break;
    }
}

void AppLock::lockAsAdmin(const tools::DirPath& lockDir) {
    int error = 0;
    tools::FileDescriptor mainFile = openLockFile(lockFilePath(lockDir, kMainMutexName), true, error);
    if (!mainFile) {
        logCreateFailure(error);
    } else {
        switch (tryLock(mainFile, LOCK_EX, error)) {
            case LockResult::Taken:
                main_ = std::move(mainFile);
                break;
            case LockResult::Held:
                throw Exception(shared::internal::istring(13801));
            case LockResult::Failed:
                logCheckFailure(error);
                break;
        }
    }

    tools::FileDescriptor adminFile = openLockFile(lockFilePath(lockDir, kAdminMutexName), true, error);
    if (!adminFile) {
        logCreateFailure(error);
        return;
    }
    switch (tryLock(adminFile, LOCK_EX, error)) {
        case LockResult::Taken:
            admin_ = std::move(adminFile);
            break;
        case LockResult::Held:
            throw Exception(shared::internal::istring(13801));
        case LockResult::Failed:
            logCreateFailure(error);
            break;
    }
}

}  // namespace shared
