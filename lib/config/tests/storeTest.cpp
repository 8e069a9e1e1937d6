/*
 * Checks the basic behaviour of a settings store held in memory: finding sections by path, key
 * spelling, number parsing, grouped saves, locked handles, threads and change stamps. Each test
 * builds its own MemoryStore and works through its public calls. Saving is observed through
 * saveCount and isDirty, so the order of a set, the end of a handle's scope and the following
 * check matters.
 */
#include "config/store.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <thread>

using config::MemoryStore;
using config::StoreSection;

TEST(Store, SectionPathsAreTrimmedAndCaseInsensitive) {
    MemoryStore store;
    StoreSection* a = store.getSection("Channels/News");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(store.findSection(" channels / NEWS "), a);
    EXPECT_EQ(store.findSection("//Channels//News/"), a);
    EXPECT_EQ(a->getFullName(), "Channels/News");
    // A path of nothing but separators and blanks names no section, so even the creating call
    // returns null.
    EXPECT_EQ(store.getSection("/ / "), nullptr);
    EXPECT_EQ(store.findSection("Channels/Other"), nullptr);
}

TEST(Store, KeysAreCaseInsensitiveAndKeepFirstSpelling) {
    MemoryStore store;
    StoreSection* s = store.getSection("Debug");
    s->setVal("LogExceptions", "1");
    s->setVal("LOGEXCEPTIONS", "0");
    s->setVal("alpha", "x");
    std::vector<std::string> names;
    s->getKeyNames(names);
    // "alpha" was set last but lists first, since listing follows name order. The second spelling
    // of LogExceptions replaced only the value.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "LogExceptions"}));
    EXPECT_EQ(s->getVal("logexceptions", false, "d"), "0");
    EXPECT_EQ(store.getVal("debug", "missing", false, "d"), "d");
    EXPECT_EQ(store.getVal("nosection", "alpha", false, "d"), "d");
}

TEST(Store, IntegerReadingFallsBackToDefault) {
    MemoryStore store;
    // Leading blanks and a sign are accepted, then digits are read up to the first other
    // character: "5 apples" gives 5, and "0x10" gives 0 because reading stops at the x. Text
    // without digits, or a number too large for int32_t, gives the default 99.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12", 12},   {"  -7", -7}, {"+3", 3},          {"5 apples", 5}, {"yes", 99},
        {"", 99},     {"-", 99},    {"99999999999", 99}, {"0x10", 0},
    };
    for (const Case& c : cases) {
        store.setVal("S", "k", c.text);
        EXPECT_EQ(store.getInt("S", "k", 99), c.expected) << c.text;
    }
    EXPECT_EQ(store.getInt("S", "absent", 4), 4);
    store.setBool("S", "b", true);
    EXPECT_EQ(store.getVal("S", "b", false, ""), "1");
    EXPECT_TRUE(store.getBool("S", "b", false));
    // The static form takes a null section and answers with the default.
    EXPECT_EQ(StoreSection::getInt(nullptr, "k", 8), 8);
}

TEST(Store, DeferSaveTokensBatchAutoSaves) {
    MemoryStore store;
    store.setAutoSave(true);
    store.setVal("S", "a", "1");
    EXPECT_EQ(store.saveCount(), 1);
    {
        // The handle holds saves back while it lives, so both sets are written once when the inner
        // scope ends and the count goes from 1 to 2.
        config::WriteLockedStoreSection section(store, "S");
        section->setVal("b", "2");
        section->setVal("c", "3");
        EXPECT_EQ(store.saveCount(), 1);
    }
    EXPECT_EQ(store.saveCount(), 2);
    EXPECT_FALSE(store.isDirty());
    config::DeferSave* forced = store.allocDeferSave(true);
    store.releaseDeferSave(forced);  // a forced token writes even a clean store
    EXPECT_EQ(store.saveCount(), 3);
}

TEST(Store, ReadLockedSectionNeverCreates) {
    MemoryStore store;
    {
        config::ReadLockedStoreSection section(store, "MessageLog");
        EXPECT_FALSE(section);
    }
    EXPECT_EQ(store.findSection("MessageLog"), nullptr);
    EXPECT_FALSE(store.isDirty());
}

TEST(Store, ConcurrentReadersAndWriters) {
    MemoryStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 500; ++i) {
                // Odd threads each write their own section and even ones read S1, which may not
                // exist yet. Only thread 7 writes S7, so its last value, 499, is certain after the
                // joins.
                if (t % 2)
                    store.setInt(std::string(1, 'S').append(std::to_string(t)), "k", i);
                else
                    (void)store.getInt("S1", "k", 0);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.getInt("S7", "k", 0), 499);
}

// A value kept beside the stamp read before it is current while the stamp
// is the same: every kind of change moves it, reads do not, and a store
// made later (perhaps where an old one was) shows no stamp seen before.
TEST(Store, ChangeStampMovesWithEveryChangeAndIsNeverReused) {
    std::set<uint64_t> seen;
    auto store = std::make_unique<MemoryStore>();
    uint64_t last = store->changeStamp();
    seen.insert(last);
    const auto changes = [&](const char* what) {
        SCOPED_TRACE(what);
        const uint64_t now = store->changeStamp();
        EXPECT_NE(now, last);
        // The set keeps each stamp met so far, so this also catches a return to an older stamp,
        // which comparing with the last one would miss.
        EXPECT_TRUE(seen.insert(now).second);
        last = now;
    };
    store->setBool("Debug", "A", true);
    changes("set on the store");
    store->getSection("Debug")->setVal("B", "2");
    changes("set on a section");
    {
        config::WriteLockedStoreSection locked(*store, "Debug");
        locked->setVal("C", "3");
    }
    changes("set under the section's write lock");
    (void)store->getBool("Debug", "A", false);
    (void)store->getVal("Debug", "missing", false, "d");
    (void)store->findSection("Debug");
    EXPECT_EQ(store->changeStamp(), last) << "reads change nothing";
    store->deleteKey("Debug", "A");
    changes("key deleted");
    store->deleteSection("Debug");
    changes("section deleted");
    std::istringstream text("[Debug]\nA=1\n");
    store->load(text);
    changes("loaded");
    store->reset();
    changes("reset");
    for (int i = 0; i < 3; ++i) {
        // The new store is built before the assignment destroys the old one, so an address can
        // come back from the second round on.
        store = std::make_unique<MemoryStore>();
        changes("a new store");
    }
}
