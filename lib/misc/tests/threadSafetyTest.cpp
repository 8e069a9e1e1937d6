/*
 * Checks a reentrant reader/writer lock, a reentrant critical section, their scoped guards and
 * their waiting helpers. Single-threaded tests pin exact counts and dump texts, while threaded
 * ones fix the order of events with platform::Event and use short sleeps to let another thread
 * fall asleep inside a lock. Later groups choose locks that share one wait slot, to show that a
 * wake-up reaches the right lock. The death tests set a short time-out in a child process and
 * match the message it prints on exit, so that setting does not reach the tests that follow.
 */
#include "misc/threadSafety.h"
#include "platform/event.h"
#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The tests expect two forms: "[0:2]" for two shared entries without an owner, and "[<id>:2:3]"
// for an owner with two exclusive levels and three shared entries.
std::string summary(const CThreadSafetyEx& l) {
    std::ostringstream os;
    l.dumpSummary(os);
    return os.str();
}

// Must match the lock's own dump format, eight lower-case digits in angle brackets: 0x1a2b gives
// "<00001a2b>". That is ten characters and a NUL, so the buffer of 16 suffices.
std::string hexId(uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "<%08x>", id);
    return buf;
}


}  // namespace

TEST(ThreadSafetyEx, LockCountsTable) {
    const std::string me = hexId(platform::currentThreadId());
    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; the lock
        // comes in as the argument.
        void (*op)(CThreadSafetyEx&);
        int exclusive, shared;
        bool ownerShown;
    };
    // One lock runs through the whole table, so each row's counts build on the rows before it;
    // moving or inserting a row changes what the later ones must expect.
    CThreadSafetyEx lock;
    // Shared entries survive an upgrade: two reads, then exclusive gives 1/2, and after both
    // exclusive levels go the two reads are still there as 0/2. The upgrade does not block because
    // both entries belong to the calling thread.
    const Step steps[] = {
        {"shared", [](CThreadSafetyEx& l) { l.lockShared(); }, 0, 1, false},
        {"nested shared", [](CThreadSafetyEx& l) { l.lockShared(); }, 0, 2, false},
        {"sole reader upgrades", [](CThreadSafetyEx& l) { l.lockExclusive(); }, 1, 2, true},
        {"nested exclusive", [](CThreadSafetyEx& l) { l.lockExclusive(); }, 2, 2, true},
        {"writer reads", [](CThreadSafetyEx& l) { l.lockShared(); }, 2, 3, true},
        {"writer unreads", [](CThreadSafetyEx& l) { l.unlockShared(); }, 2, 2, true},
        {"one exclusive level left", [](CThreadSafetyEx& l) { l.unlockExclusive(); }, 1, 2, true},
        {"owner cleared", [](CThreadSafetyEx& l) { l.unlockExclusive(); }, 0, 2, false},
        {"latest entry removed", [](CThreadSafetyEx& l) { l.unlockShared(); }, 0, 1, false},
        {"free", [](CThreadSafetyEx& l) { l.unlockShared(); }, 0, 0, false},
        {"unbalanced unlock removes nothing", [](CThreadSafetyEx& l) { l.unlockShared(); }, 0, 0, false},
    };
    for (const Step& s : steps) {
        s.op(lock);
        EXPECT_EQ(lock.getExclusiveLockCount(), s.exclusive) << s.what;
        EXPECT_EQ(lock.getSharedLockCount(), s.shared) << s.what;
        std::string expected = s.ownerShown ? "[" + me + ":" + std::to_string(s.exclusive) + ":" +
                                                  std::to_string(s.shared) + "]"
                                            : "[0:" + std::to_string(s.shared) + "]";
        EXPECT_EQ(summary(lock), expected) << s.what;
    }
}

TEST(ThreadSafetyEx, DumpLocksListsOwnerAndReaders) {
    CThreadSafetyEx lock;
    std::ostringstream empty;
    lock.dumpLocks(empty);
    EXPECT_EQ(empty.str(), "EXCLUSIVE LOCKS:\n- None.\nSHARED LOCKS (tableSize=0):\n- None.\n");
    // Reading first and then upgrading puts this one thread in both sections of the dump. The
    // owner line carries its level count after a tab, the reader line just the id.
    lock.lockShared();
    lock.lockExclusive();
    std::ostringstream held;
    lock.dumpLocks(held);
    std::string me = hexId(platform::currentThreadId());
    EXPECT_EQ(held.str(), "EXCLUSIVE LOCKS:\n- " + me + ":\t1\nSHARED LOCKS (tableSize=1):\n- " + me + "\n");
    lock.unlockExclusive();
    lock.unlockShared();
}

// Readers beyond the few a lock records in place: each thread's entry is
// counted, listed and removed on its own, the one released in the middle
// included, and a writer comes in once the last has gone.
TEST(ThreadSafetyEx, ManyReadersAreEachRecordedAndReleased) {
    CThreadSafetyEx lock;
    constexpr int kReaders = 7;
    // A pair per reader: in[n] reports that reader n holds both levels, go[n] lets it leave. The
    // vectors hold pointers, so an event keeps its address while they grow.
    std::vector<std::unique_ptr<platform::Event>> in, go;
    for (int n = 0; n < kReaders; ++n) {
        in.push_back(std::make_unique<platform::Event>());
        go.push_back(std::make_unique<platform::Event>());
    }
    // Sized before the threads start, so each writes its own element without reallocation. The
    // main thread reads the ids after waiting on the in events, which come after the writes.
    std::vector<uint32_t> ids(kReaders);
    std::vector<std::thread> readers;
    for (int n = 0; n < kReaders; ++n)
        readers.emplace_back([&, n] {
            ids[n] = platform::currentThreadId();
            lock.lockShared();
            lock.lockShared();  // a second level of the same thread
            in[n]->set();
            go[n]->wait();
            lock.unlockShared();
            lock.unlockShared();
        });
    // Once this loop ends, all seven readers hold the lock at the same time, giving 2 * 7 = 14
    // entries.
    for (auto& event : in) event->wait();
    EXPECT_EQ(lock.getSharedLockCount(), 2 * kReaders);
    std::ostringstream listed;
    lock.dumpLocks(listed);
    for (uint32_t id : ids) EXPECT_NE(listed.str().find("- " + hexId(id)), std::string::npos) << hexId(id);

    // 7 / 2 is 3, so the reader that leaves has three others on either side. Joining it makes sure
    // both its levels are gone before the count is compared with 12.
    go[kReaders / 2]->set();
    readers[kReaders / 2].join();
    EXPECT_EQ(lock.getSharedLockCount(), 2 * (kReaders - 1));
    std::ostringstream left;
    lock.dumpLocks(left);
    for (int n = 0; n < kReaders; ++n)
        EXPECT_EQ(left.str().find("- " + hexId(ids[n])) != std::string::npos, n != kReaders / 2) << n;

    std::atomic<bool> written{false};
    std::thread writer([&] {
        CThreadSafetyExLock g(&lock);
        written = true;
    });
    // The writer must stay out before every release, down to the last reader with its two entries.
    // The join makes sure a reader's entries are removed before the next check reads the count.
    for (int n = 0; n < kReaders; ++n) {
        if (n == kReaders / 2) continue;
        EXPECT_FALSE(written) << "a writer beside " << lock.getSharedLockCount() << " reader entries";
        go[n]->set();
        readers[n].join();
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(lock.getSharedLockCount(), 0);
}

TEST(ThreadSafetyEx, WriterBlocksReaderUntilReleased) {
    CThreadSafetyEx lock;
    lock.lockExclusive();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        CThreadSafetyExSharedLock g(&lock);
        done = true;
    });
    // Gives the reader time to reach the lock. A reader that starts late cannot fail the check
    // below, since done stays false either way.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    lock.unlockExclusive();
    reader.join();
    EXPECT_TRUE(done);
}

TEST(ThreadSafetyEx, UpgradeWaitsForSecondReader) {
    CThreadSafetyEx lock;
    platform::Event readerIn, readerGo;
    std::thread other([&] {
        lock.lockShared();
        readerIn.set();
        readerGo.wait();
        lock.unlockShared();
    });
    // The other thread's entry must be in place before the upgrade starts, or there would be
    // nothing to wait for.
    readerIn.wait();
    lock.lockShared();
    std::atomic<bool> upgraded{false};
    // The main thread is about to block in lockExclusive, so another thread has to check that the
    // upgrade is still pending and then let the reader go. The check comes before the set, so it
    // cannot race with a granted upgrade.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(upgraded);
        readerGo.set();
    });
    lock.lockExclusive();
    upgraded = true;
    // What remains is this thread's own entry; the other reader's had to go before the upgrade was
    // granted.
    EXPECT_EQ(lock.getSharedLockCount(), 1);
    lock.unlockExclusive();
    lock.unlockShared();
    other.join();
    releaser.join();
}

// Readers that overlap without end, each holding the lock while it queues
// for a mutex of its own (as item filters do on the expression cache): the
// table is never empty, yet every writer gets its turn.
TEST(ThreadSafetyEx, WritersGetTheirTurnAmongReadersThatNeverAllLeave) {
    CThreadSafetyEx lock;
    std::mutex queue;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The shared lock is taken before the mutex, so readers queueing for the mutex
                // already hold the lock. The guards unwind in reverse: the mutex is freed first,
                // then the read.
                CThreadSafetyExSharedLock reading(&lock);
                std::lock_guard<std::mutex> queued(queue);
                std::this_thread::sleep_for(200us);
            }
        });
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            CThreadSafetyExLock writing(&lock);
            ++written;
        }
    });
    // Bounded at 3000 * 10 ms, about 30 s, so a starved writer shows up as a failed expectation
    // and not as a hang.
    for (int waited = 0; written.load() < 20 && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(20, written.load());
    // Stopping the readers before joining the writer lets even a starved writer finish, because
    // the table then empties.
    stop = true;
    for (std::thread& t : readers) t.join();
    writer.join();
}

// A reader that another reader waits for is held back behind a sleeping
// writer only for a while: the first reader's release, and so the writer,
// come after it.
TEST(ThreadSafetyEx, AReaderNeededByAReaderIsNotHeldBackForEver) {
    CThreadSafetyEx lock;
    lock.lockShared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        CThreadSafetyExLock writing(&lock);
        written = true;
    });
    // The writer asleep behind this thread's read (its spin is far shorter).
    std::this_thread::sleep_for(50ms);
    std::atomic<bool> read{false};
    std::thread helper([&] {
        CThreadSafetyExSharedLock reading(&lock);
        read = true;
    });
    // This thread keeps its read until the helper gets in, or for about 10 s (1000 * 10 ms). The
    // writer therefore cannot have run when written is checked below.
    for (int i = 0; i < 1000 && !read.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(read.load());
    EXPECT_FALSE(written.load());
    // Must come before the joins: the writer waits for this read, and a helper still held back may
    // wait behind the writer.
    lock.unlockShared();
    helper.join();
    writer.join();
    EXPECT_TRUE(written.load());
}

// Passes by getting through construction and destruction of the three guards without a lock behind
// them.
TEST(ThreadSafetyEx, NullGuardsDoNothing) {
    CThreadSafetyExLock a(nullptr);
    CThreadSafetyExSharedLock b(nullptr);
    CThreadSafetyLock c(nullptr);
}

TEST(ThreadSafetyEx, MixedUseFromEightThreadsKeepsInvariant) {
    CThreadSafetyEx lock;
    // Writers keep a == b; readers must never see them differ, and no
    // writer may run while another holds the lock.
    long a = 0, b = 0;
    std::atomic<int> writersInside{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // Picks every fourth step, shifted by thread so that writers and readers mix. 3000
                // is a multiple of 4, so each thread writes 750 times whatever its t, and 8 * 750
                // = 6000 is the final value of a.
                if ((i + t) % 4 == 0) {
                    CThreadSafetyExLock w(&lock);
                    // fetch_add returns the previous value, so anything but 0 means another writer
                    // is inside.
                    if (writersInside.fetch_add(1) != 0) broken = true;
                    ++a;
                    {
                        // Between ++a and ++b the two differ, so a reader admitted when a nested
                        // guard is taken or released would notice. The outer guard must keep the
                        // lock held after these two go.
                        CThreadSafetyExLock nested(&lock);
                        CThreadSafetyExSharedLock readsToo(&lock);
                        ++b;
                    }
                    // Runs before w is destroyed at the end of the block, so the next writer finds
                    // 0.
                    writersInside.fetch_sub(1);
                } else {
                    CThreadSafetyExSharedLock r(&lock);
                    // A thread that already reads must get its second level even with a writer
                    // waiting, because that writer waits for the first level to go.
                    CThreadSafetyExSharedLock nested(&lock);
                    if (a != b || writersInside.load() != 0) broken = true;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(broken);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, 8 * 3000 / 4);
    EXPECT_EQ(summary(lock), "[0:0]");
}

TEST(ThreadSafetyEx, WaitingWriterUsesNoProcessor) {
    CThreadSafetyEx lock;
    lock.lockShared();
    std::atomic<bool> done{false};
    // On POSIX systems clock() counts the processor time of the whole process. The main thread
    // sleeps meanwhile, so the difference mostly shows what the waiting writer uses.
    std::clock_t before = std::clock();
    std::thread writer([&] {
        lock.lockExclusive();
        done = true;
        lock.unlockExclusive();
    });
    std::this_thread::sleep_for(300ms);
    double cpuSeconds = double(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_FALSE(done);
    lock.unlockShared();
    writer.join();
    EXPECT_LT(cpuSeconds, 0.15);  // a spinning writer would burn ~0.3 s here
}

// ---- locks that share a slot of the wait table ---------------------------

namespace {

// Locks of one slot picked out of many laid side by side, as channels lay
// theirs out.
struct SlotMates {
    // Owns the locks; mates holds bare pointers into this array, so they are valid as long as the
    // SlotMates object lives.
    std::unique_ptr<CThreadSafetyEx[]> all{new CThreadSafetyEx[4096]};
    std::vector<CThreadSafetyEx*> mates;
    // Takes the slot of the first lock as the one to match, so mates[0] is that lock itself. Fewer
    // than wanted may be found among the 4096, which is why the tests assert the size before
    // indexing.
    explicit SlotMates(size_t wanted) {
        const size_t slot = CThreadSafetyEx::slotIndex(&all[0]);
        for (size_t i = 0; i < 4096 && mates.size() < wanted; ++i)
            if (CThreadSafetyEx::slotIndex(&all[i]) == slot) mates.push_back(&all[i]);
    }
};

}  // namespace

TEST(ThreadSafetyEx, LockIsSmall) {
    // Four of them per channel: the wait machinery must not be per lock.
    EXPECT_LE(sizeof(CThreadSafetyEx), 64u);
}

// A writer of one lock that sleeps beside a writer of another lock of the
// same slot is still woken when its own lock comes free, whoever went to
// sleep first.
TEST(ThreadSafetyEx, WritersOfSlotMatesAreEachWokenByTheirOwnLock) {
    SlotMates locks(2);
    ASSERT_EQ(locks.mates.size(), 2u);
    CThreadSafetyEx& a = *locks.mates[0];
    CThreadSafetyEx& b = *locks.mates[1];
    platform::Event bHeld, releaseB, gotA, gotB;
    a.lockExclusive();
    std::thread holderOfB([&] {
        b.lockExclusive();
        bHeld.set();
        releaseB.wait();
        b.unlockExclusive();
    });
    // Without this wait writerOfB could take b before its holder does, and would not be asleep
    // when a is released.
    bHeld.wait();
    std::thread writerOfB([&] {
        b.lockExclusive();
        gotB.set();
        b.unlockExclusive();
    });
    std::this_thread::sleep_for(50ms);  // asleep first, so a single wake-up would go to it
    std::thread writerOfA([&] {
        a.lockExclusive();
        gotA.set();
        a.unlockExclusive();
    });
    // Both writers should now sleep in the same slot, the one for b having come first.
    std::this_thread::sleep_for(50ms);
    a.unlockExclusive();
    EXPECT_TRUE(gotA.wait(5000));
    // b is still held until releaseB is set, so its writer may be woken by a's release but must
    // not get through.
    EXPECT_FALSE(gotB.isSet());
    releaseB.set();
    EXPECT_TRUE(gotB.wait(5000));
    holderOfB.join();
    writerOfB.join();
    // A writer left asleep above would hang here rather than fail.
    if (!gotA.isSet()) a.lockExclusive(), a.unlockExclusive();
    writerOfA.join();
}

// Readers, writers and upgraders of several locks of one slot: each lock's
// own invariant holds and every thread gets through.
TEST(ThreadSafetyEx, SlotMatesUsedTogetherKeepEachInvariant) {
    constexpr size_t kLocks = 3;
    SlotMates locks(kLocks);
    ASSERT_EQ(locks.mates.size(), kLocks);
    // One per lock, changed under that lock alone: a and b are equal whenever no writer is inside.
    struct Guarded {
        long a = 0, b = 0;
        std::atomic<int> writersInside{0};
    };
    Guarded guarded[kLocks];
    std::atomic<bool> broken{false};
    // The caller must hold the exclusive lock that belongs to g.
    auto write = [&](Guarded& g) {
        if (g.writersInside.fetch_add(1) != 0) broken = true;
        ++g.a;
        ++g.b;
        g.writersInside.fetch_sub(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread moves on to the next lock at every step: thread 2 at step 5 uses
                // lock 7 % 3 = 1.
                const size_t n = static_cast<size_t>(i + t) % kLocks;
                CThreadSafetyEx* lock = locks.mates[n];
                Guarded& g = guarded[n];
                // Only thread 0 upgrades: two readers that both upgrade wait
                // for each other, by the lock's design.
                switch (t == 0 ? i % 2 : 2 * ((i + t) % 4 != 0)) {
                // Thread 0 alternates between 0 (write) and 1 (upgrade). The others get 0 at every
                // fourth step and 2 otherwise: for t = 1, step 3 gives 4 % 4 = 0 and writes, step
                // 4 gives 1 and so 2, a read.
                case 0: {
                    CThreadSafetyExLock w(lock);
                    write(g);
                    break;
                }
                case 1: {
                    // Shared first, then exclusive: waits as an upgrader.
                    CThreadSafetyExSharedLock r(lock);
                    // Declared after r, so it is released first and the thread drops back to
                    // reading before it leaves.
                    CThreadSafetyExLock w(lock);
                    write(g);
                    break;
                }
                default: {
                    CThreadSafetyExSharedLock r(lock);
                    if (g.a != g.b || g.writersInside.load() != 0) broken = true;
                }
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(broken);
    for (size_t n = 0; n < kLocks; ++n) {
        EXPECT_EQ(guarded[n].a, guarded[n].b);
        EXPECT_EQ(summary(*locks.mates[n]), "[0:0]");
    }
}

TEST(ThreadSafety, CriticalSectionIsReentrant) {
    CThreadSafety cs;
    std::ostringstream os;
    cs.dump(os);
    cs.lock();
    cs.lock();
    EXPECT_TRUE(cs.isLocked());
    // One of two levels is given back, so the dumpLine that follows must still say LOCKED. The
    // stream collects both dumps, and dump adds no line end, hence "UNLOCKEDLOCKED\n".
    cs.unlock();
    cs.dumpLine(os);
    cs.unlock();
    EXPECT_FALSE(cs.isLocked());
    EXPECT_EQ(os.str(), "UNLOCKEDLOCKED\n");
}

TEST(ThreadSafety, WaitHelpersReturnSignalledIndex) {
    platform::Event a, b;
    // Just the second event is signalled, so the expected result is its index, 1. It must stay
    // signalled after that wait, or the second wait would not return 0.
    b.set();
    platform::Event* both[] = {&a, &b};
    EXPECT_EQ(CThreadSafety::waitForMultipleObjects(both, false, 100, __FILE__, __LINE__), 1);
    EXPECT_EQ(CThreadSafety::waitForSingleObject(b, kInfinite, __FILE__, __LINE__), 0);
}

// ---- time-outs end the program ------------------------------------------

class LockTimeoutDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the test program anew for each death test instead of merely
    // forking, which matters as these statements start threads of their own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LockTimeoutDeathTest, ReaderBehindWriterAbortsWithItsOwnPosition) {
    // The join guarantees that the lock is taken before the reader tries. The expected text holds
    // the caller's file and line as passed in, while the FILE part accepts any line number of the
    // lock's source.
    EXPECT_EXIT(
        {
            CThreadSafety::setTimeout(0.3f);
            CThreadSafetyEx lock;
            std::thread([&] { lock.lockExclusive(); }).join();  // owner leaves without unlocking
            lock.lockShared("reader.cpp", 42);
        },
        testing::ExitedWithCode(1),
        "PROGRAM ABORT: CThreadSafetyEx::getMutex\\(\\) timed out: reader.cpp:42\n"
        "- FUNCTION: CThreadSafetyEx::getMutex\\(\\)\n- FILE:     .*threadSafety.cpp:[0-9]+");
}

TEST_F(LockTimeoutDeathTest, WriterBehindReaderAborts) {
    // The shared entry outlives the thread that made it, so the writer waits until the 0.3
    // time-out. The message names lockExclusive, where the reader's case names getMutex.
    EXPECT_EXIT(
        {
            CThreadSafety::setTimeout(0.3f);
            CThreadSafetyEx lock;
            std::thread([&] { lock.lockShared(); }).join();
            lock.lockExclusive("writer.cpp", 7);
        },
        testing::ExitedWithCode(1), "PROGRAM ABORT: CThreadSafetyEx::lockExclusive\\(\\) timed out: writer.cpp:7");
}

TEST_F(LockTimeoutDeathTest, CriticalSectionAndWaitsAbort) {
    // Another thread has to take the critical section, since it is reentrant and a second lock
    // from the same thread would succeed.
    EXPECT_EXIT(
        {
            CThreadSafety::setTimeout(0.2f);
            CThreadSafety cs;
            std::thread([&] { cs.lock(); }).join();
            cs.lock("cs.cpp", 5);
        },
        testing::ExitedWithCode(1),
        "PROGRAM ABORT: EnterCriticalSection\\(\\) timed out: cs.cpp:5\n- FUNCTION: CThreadSafety::enterCriticalSection");
    // Even a wait asked to last for kInfinite is expected to end at the time-out set here.
    EXPECT_EXIT(
        {
            CThreadSafety::setTimeout(0.2f);
            platform::Event never;
            CThreadSafety::waitForSingleObject(never, kInfinite, "w.cpp", 9);
        },
        testing::ExitedWithCode(1), "WaitForSingleObject\\(\\) timed out: w.cpp:9");
}

TEST(ThreadSafety, NoTimeoutMeansWaitingIsNeverReported) {
    // With -1 the blocked reader must just go on waiting: the process survives the 100 ms and the
    // reader gets in after the unlock, or the join would hang.
    CThreadSafety::setTimeout(-1);
    CThreadSafetyEx lock;
    lock.lockExclusive();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        lock.lockShared();
        done = true;
        lock.unlockShared();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    lock.unlockExclusive();
    reader.join();
}
