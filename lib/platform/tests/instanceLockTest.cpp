/*
 * Exercises a lock file that has one holder at a time: a second opening is refused and learns the
 * holder's process id, a killed holder frees the file, and a folder or symbolic link is no lock
 * file. The files stay in one folder under HOME between runs, so acquiring must also work on a
 * file left by an earlier run.
 */
#include "platform/instanceLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string scratch(const std::string& name) {
    const std::string folder = std::string(std::getenv("HOME")) + "/instanceLock";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

}  // namespace

TEST(InstanceLock, OneHolderAtATimeAndTheOthersLearnWhich) {
    const std::string path = scratch("one.lock");
    platform::InstanceLock first;
    ASSERT_EQ(first.acquire(path), platform::InstanceLock::Result::Acquired) << first.error();
    EXPECT_TRUE(first.held());

    // Another opening of the file, as a second program makes it, is refused
    // and names the holder.
    platform::InstanceLock second;
    EXPECT_EQ(second.acquire(path), platform::InstanceLock::Result::HeldByAnother);
    EXPECT_EQ(second.holder(), long(::getpid()));
    EXPECT_FALSE(second.held());

    first.release();
    EXPECT_EQ(second.acquire(path), platform::InstanceLock::Result::Acquired) << second.error();
}

TEST(InstanceLock, ALockEndsWithItsProcessHoweverItEnds) {
    const std::string path = scratch("killed.lock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::InstanceLock lock;
        const bool acquired = lock.acquire(path) == platform::InstanceLock::Result::Acquired;
        const char byte = acquired ? 'y' : 'n';
        // The parent blocks until this byte comes, so its own attempt cannot run before the
        // child's.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    platform::InstanceLock mine;
    EXPECT_EQ(mine.acquire(path), platform::InstanceLock::Result::HeldByAnother);
    EXPECT_EQ(mine.holder(), long(child));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once waitpid returns the child is gone, so the next acquire does not race with its exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.acquire(path), platform::InstanceLock::Result::Acquired) << mine.error();
}

TEST(InstanceLock, WhatIsNoLockFileIsAFailureThatSaysWhy) {
    const std::string folder = scratch("aFolder");
    std::filesystem::create_directories(folder);
    platform::InstanceLock lock;
    EXPECT_EQ(lock.acquire(folder), platform::InstanceLock::Result::Failed);
    EXPECT_NE(lock.error().find(folder), std::string::npos) << lock.error();
    const std::string link = scratch("aLink");
    // Removes the link itself, not its target; create_symlink would throw if one were left from
    // before.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(scratch("elsewhere"), link);
    EXPECT_EQ(lock.acquire(link), platform::InstanceLock::Result::Failed);
    // The link dangles, so an acquire that followed it could have created this file.
    EXPECT_FALSE(std::filesystem::exists(scratch("elsewhere")));
}
