/*
 * Checks symbol lookup by library and function name against the real C library, then the wrappers
 * for system calls that have no counterpart here. Failure is expected to show in return values and
 * outputs.
 */
#include "win32tools/dllEntryPoint.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using win32tools::DllEntryPoint;

TEST(DllEntryPointTest, FindsAFunctionOfALoadedLibrary) {
    DllEntryPoint entry("libc.so.6", "getpid");
    // The ASSERT forms end the test here, so a null pointer is never called below.
    ASSERT_TRUE(entry.isLibraryLoaded());
    ASSERT_NE(entry.entryPoint(), nullptr);
    // The type must match getpid's real signature, since calling through a wrong one is undefined.
    const auto function = entry.as<pid_t (*)()>();
    EXPECT_EQ(function(), ::getpid());
}

TEST(DllEntryPointTest, MissingLibrariesAndFunctionsAreNoError) {
    struct Case {
        const char* library;
        const char* function;
        // Tells the two failures apart: an unknown function still leaves libc.so.6 loaded, though
        // the entry point is null in each row.
        bool loaded;
    } cases[] = {
        {"libc.so.6", "rivnoNoSuchFunction", true},
        {"libc.so.6", "", true},
        {"libc.so.6", nullptr, true},
        {"librivno-no-such-library.so.7", "getpid", false},
        {"KERNEL32.DLL", "OpenThread", false},
        {"", "getpid", false},  // nothing named: not the program itself
    };
    for (const auto& c : cases) {
        DllEntryPoint entry(c.library, c.function);
        EXPECT_EQ(entry.isLibraryLoaded(), c.loaded) << c.library;
        EXPECT_EQ(entry.entryPoint(), nullptr) << c.library;
    }
}

TEST(DllEntryPointTest, SystemWrappersReportNotAvailable) {
    // A non-null marker, never dereferenced, so the null check below proves that the failed call
    // cleared it.
    platform::Event* handle = reinterpret_cast<platform::Event*>(0x1);
    EXPECT_FALSE(win32tools::openThread(42, handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(win32tools::disableNavigationSounds(), 1);
    char* buffer = nullptr;
    // An arbitrary start value: still finding 7 afterwards shows the failed query left the count
    // alone.
    uint32_t bytes = 7;
    bool result = true;
    EXPECT_FALSE(win32tools::wtsQuerySessionInformation(1, 5, &buffer, &bytes, &result));
    EXPECT_EQ(bytes, 7u);
    EXPECT_FALSE(win32tools::wtsFreeMemory(buffer));
}

}  // namespace
