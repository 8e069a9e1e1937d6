#pragma once
// The application lock keeps the main program and the administration
// program from working on the same users' data at once, across all users
// of the machine: any number of main programs run side by side, while the
// administration program runs only alone.
//
// Two lock files in a folder that every user can write (/run/lock, else
// /tmp): "RivnoMutex", which every main program holds shared and the
// administration program holds exclusively, and "RivnoMutex2", which only
// the administration program holds. flock locks belong to the open file
// and end with the process, however it ends, so a crashed program never
// leaves a stale lock, and taking a lock is one atomic step: two programs
// starting at the same moment cannot both pass.

#include "tools/fileDescriptor.h"
#include "tools/path.h"

namespace shared {

class AppLock {
public:
    enum class Program { Main, Admin };

    static constexpr const char* kMainMutexName = "RivnoMutex";
    static constexpr const char* kAdminMutexName = "RivnoMutex2";

    // Main: takes "RivnoMutex" shared, or throws shared::Exception 13802
    // "Rivno Admin or Rivno Server is currently running." while the
    // administration program holds either file.
    // Admin: takes both files exclusively, or throws shared::Exception
    // 13801 "Another Rivno program is currently running." while a main
    // program (of any user) holds "RivnoMutex".
    // A lock file that cannot be opened or locked for another reason
    // (foreign, not a regular file, the folder missing) is logged, and the
    // program goes on without that lock.
    explicit AppLock(Program program, const tools::DirPath& lockDir = defaultLockDir());
    // Releases the locks.
    virtual ~AppLock();
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

    // /run/lock when it is a folder this process may write to, else /tmp.
    static tools::DirPath defaultLockDir();

    // Whether the main lock file is held by this object.
    bool holdsMainLock() const { return main_.valid(); }

private:
    void lockAsMain(const tools::DirPath& lockDir);
    void lockAsAdmin(const tools::DirPath& lockDir);

    tools::FileDescriptor main_;
    tools::FileDescriptor admin_;
};

}  // namespace shared
