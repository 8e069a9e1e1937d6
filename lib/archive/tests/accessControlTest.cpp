// Reader and writer registration of the archive.

#include "archive/accessControl.h"
#include "archive/exception.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using archive::DbAccessControl;

namespace {

// Guards the process-wide switch and writer time-out. Each test declares it first, so it is
// destroyed last and restores both even when an assertion leaves the test early. The constructor
// does not set the time-out; a test relies on the previous guard having put it back to 0.
struct EnabledForTest {
    EnabledForTest() { archive::setDbAccessControlEnabled(true); }
    ~EnabledForTest() {
        archive::setDbAccessControlEnabled(true);
        archive::setDbWriterTimeout(0);
    }
};

// Waits (a minute at most) until done() holds.
template <class Done>
bool waitFor(Done&& done) {
    // The steady clock keeps the limit right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asks once more, so a condition that came true during the last sleep still counts.
    return done();
}

}  // namespace

// Entries are joined by semicolons, and a count in brackets appears only above one: two
// registrations of 40 give "40(2)", one release gives "40", the next removes the entry.
TEST(DbAccessControlTest, ThreadTableText) {
    EnabledForTest on;
    DbAccessControl control;
    EXPECT_EQ(control.formatThreadTable(), "(empty)");
    control.registerReader(12, "a");
    control.registerReader(40, "b");
    control.registerReader(40, "c");
    EXPECT_EQ(control.formatThreadTable(), "12;40(2)");
    control.unregisterReader(40);
    EXPECT_EQ(control.formatThreadTable(), "12;40");
    control.unregisterReader(40);
    control.unregisterReader(99);  // no entry: nothing changes
    EXPECT_EQ(control.formatThreadTable(), "12");
    control.unregisterReader(12);
    EXPECT_EQ(control.formatThreadTable(), "(empty)");
}

TEST(DbAccessControlTest, SwitchedOffEverythingIsANoOp) {
    EnabledForTest on;
    DbAccessControl control;
    // Switched off after the control was made, so the test also shows that the switch is looked at
    // on each call.
    archive::setDbAccessControlEnabled(false);
    control.registerReader(5, "r");
    control.registerWriter(6, "w");  // would wait for 5
    EXPECT_EQ(control.formatThreadTable(), "(empty)");
}

TEST(DbAccessControlTest, WriterWaitsForEveryOtherReader) {
    EnabledForTest on;
    testing_support::LogCapture log("DbAccessControl");
    DbAccessControl control;
    control.registerReader(101, "first");
    control.registerReader(102, "second");
    std::atomic<bool> released{false};
    // The ids are plain arguments, not those of the running threads, so 200 stands for the writer
    // whichever thread makes the call.
    std::thread writer([&] {
        control.registerWriter(200, "writer");
        released = true;
        control.unregisterWriter(200);
    });
    // Once the writer is waiting, it stays there until the last reader goes.
    ASSERT_TRUE(waitFor([&] { return log.text().find("Waiting for all reader threads") != std::string::npos; }));
    EXPECT_FALSE(released);
    control.unregisterReader(101);
    // Gives a writer that was wrongly released by the first reader's exit time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released);
    control.unregisterReader(102);
    EXPECT_TRUE(waitFor([&] { return released.load(); }));
    // The thread uses control and released by reference, so it must end before they go out of
    // scope.
    writer.join();
    const std::string text = log.text();
    EXPECT_NE(text.find("Waiting for all reader threads to finish..."), std::string::npos);
    EXPECT_NE(text.find("- Writer thread released."), std::string::npos);
    EXPECT_NE(text.find("Registering a writer thread: 200 @ writer() ; #readers=2"), std::string::npos);
}

TEST(DbAccessControlTest, ReaderThatStartsWritingDoesNotWaitForItself) {
    EnabledForTest on;
    DbAccessControl control;
    control.registerReader(300, "outer read");
    // Two registrations make a count of 2; the writer has to disregard both, not just one.
    control.registerReader(300, "inner read");
    // Waiting for itself would end in the time-out's error.
    archive::setDbWriterTimeout(5);
    EXPECT_NO_THROW(control.registerWriter(300, "write inside the read"));
    control.unregisterWriter(300);
    control.unregisterReader(300);
    control.unregisterReader(300);
}

TEST(DbAccessControlTest, WriterGivesUpAfterItsTimeOut) {
    EnabledForTest on;
    DbAccessControl control;
    control.registerReader(401, "stuck reader");
    archive::setDbWriterTimeout(0.1);
    try {
        control.registerWriter(402, "writer");
        FAIL() << "no time-out";
    } catch (const archive::Exception& e) {
        // The message must name the reader that held the writer up.
        EXPECT_NE(std::string(e.what()).find("401"), std::string::npos) << e.what();
    }
    control.unregisterReader(401);
    // The short time-out still applies, so anything left blocking by the failed attempt would
    // throw here and fail the test.
    control.registerWriter(402, "writer");  // free again
}

TEST(DbAccessControlTest, ReleaseIsNeverLostUnderRaces) {
    EnabledForTest on;
    DbAccessControl control;
    // Bounds the wait, so a lost wake-up ends in an error instead of a hang.
    archive::setDbWriterTimeout(20);
    for (int round = 0; round < 200; ++round) {
        // Registered before the thread starts, so the race is only between this reader's release
        // and the writer's check and wait.
        control.registerReader(500, "reader");
        std::thread reader([&] { control.unregisterReader(500); });
        control.registerWriter(501, "writer");
        reader.join();
        // Writer 501 is still registered at this point, so the test also expects the table to list
        // readers only.
        EXPECT_EQ(control.formatThreadTable(), "(empty)");
    }
}

TEST(DbAccessControlTest, ScopedLocksRegisterTheCallingThread) {
    EnabledForTest on;
    DbAccessControl control;
    {
        archive::DbReadAccessLock read(&control, "scoped");
        EXPECT_EQ(control.readerCount(), 1u);
        archive::DbReadAccessLock nested(&control, "nested");
        // The real thread id is not known in advance, so only the count is looked for.
        EXPECT_NE(control.formatThreadTable().find("(2)"), std::string::npos);
        archive::DbWriteAccessLock write(&control, "write inside");
    }
    EXPECT_EQ(control.readerCount(), 0u);
    // A null control must be accepted; getting through construction and destruction is the whole
    // check.
    archive::DbReadAccessLock none(nullptr, "no control");
}
