// What every option group shares: defaults and ranges on load, the loaded
// flag, one file write per save, the "Couldn't save" report, and the lock.

#include "config/exception.h"
#include "optionsTestSupport.h"
#include "shared/options.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using shared_test::TempProfile;

// One group behind a common face, so that one table covers all of them.
struct Group {
    // Must match the name the group puts into its own failure report, because the save test
    // searches the log for it. It also labels the failures of the looped tests.
    const char* className;
    // Gives a fresh, unloaded object on each call, owned by the caller. The round trip test relies
    // on this for its second, independent instance.
    std::function<std::unique_ptr<shared::OptionsBase>()> make;
    std::function<void(shared::OptionsBase&, config::Store&)> load;
    std::function<void(shared::OptionsBase&, config::Store&, bool)> save;
};

// T is known only here; the lambdas hide it behind the base class. The static_cast is unchecked,
// so an object may go to load and save of an entry only if the make of that same entry created it.
// Mixing two entries would be undefined behaviour.
template <class T>
Group group(const char* name) {
    return {name, [] { return std::make_unique<T>(); },
            [](shared::OptionsBase& g, config::Store& s) { static_cast<T&>(g).load(s); },
            [](shared::OptionsBase& g, config::Store& s, bool rethrow) { static_cast<T&>(g).save(s, rethrow); }};
}

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid. The looped tests cover just the groups listed here; a new group needs its line to
// be tested.
const std::vector<Group>& allGroups() {
    static const std::vector<Group> groups = {
        group<shared::BasicOptions>("BasicOptions"),
        group<shared::SearchOptions>("SearchOptions"),
        group<shared::ArchivingOptions>("ArchivingOptions"),
        group<shared::AutoDownloadOptions>("AutoDownloadOptions"),
        group<shared::MetadataModuleOptions>("MetadataModuleOptions"),
        group<shared::SyncOptions>("SyncOptions"),
    };
    return groups;
}

class OptionFramework : public TempProfile {};

// The file's text without the enciphered values, whose filler differs at
// every write.
std::string withoutSecrets(std::string text) {
    // The leading newline ties the match to the start of a line, so a longer key that ends in the
    // same letters is not taken for it.
    const std::string key = "\nHttpApiToken=";
    size_t at = text.find(key);
    // Keeps the key and drops its value up to the carriage return. For "\nHttpApiToken=abc\r\n"
    // the key is found at 0 and is 14 long, the '\r' is at 17, so 17 - 0 - 14 = 3 characters go.
    // Without a '\r' the count becomes huge and erase cuts to the end of the text.
    if (at != std::string::npos) text.erase(at + key.size(), text.find('\r', at + 1) - at - key.size());
    return text;
}

TEST_F(OptionFramework, LoadingAnEmptyStoreSetsTheLoadedFlag) {
    for (const Group& g : allGroups()) {
        SCOPED_TRACE(g.className);
        auto options = g.make();
        // Checked before the load as well, so that a flag set by the constructor could not pass
        // for one set by load.
        EXPECT_FALSE(options->isLoaded());
        g.load(*options, *store);
        EXPECT_TRUE(options->isLoaded());
    }
}

// Values outside a key's range come back as the key's default; values at
// the ends of the range stay; text that is no number gives the default; any
// non-zero number is true.
TEST_F(OptionFramework, ValuesOutsideTheirRangeLoadAsTheDefault) {
    using Read = std::function<int64_t(config::Store&)>;
    // Turns a plain getter into a Read that loads a new group from the given store and returns one
    // value. The getter is a function pointer, which a lambda without captures converts to, and is
    // captured by copy, so the Read stays usable after this call returns. The four helpers below
    // do the same for their groups.
    auto basic = [](int64_t (*get)(const shared::BasicOptions&)) -> Read {
        return [get](config::Store& s) {
            shared::BasicOptions o;
            o.load(s);
            return get(o);
        };
    };
    auto search = [](int64_t (*get)(const shared::SearchOptions&)) -> Read {
        return [get](config::Store& s) {
            shared::SearchOptions o;
            o.load(s);
            return get(o);
        };
    };
    auto archiving = [](int64_t (*get)(const shared::ArchivingOptions&)) -> Read {
        return [get](config::Store& s) {
            shared::ArchivingOptions o;
            o.load(s);
            return get(o);
        };
    };
    auto autoDownload = [](int64_t (*get)(const shared::AutoDownloadOptions&)) -> Read {
        return [get](config::Store& s) {
            shared::AutoDownloadOptions o;
            o.load(s);
            return get(o);
        };
    };
    auto sync = [](int64_t (*get)(const shared::SyncOptions&)) -> Read {
        return [get](config::Store& s) {
            shared::SyncOptions o;
            o.load(s);
            return get(o);
        };
    };
    using B = const shared::BasicOptions&;
    using S = const shared::SearchOptions&;
    using A = const shared::ArchivingOptions&;
    using D = const shared::AutoDownloadOptions&;
    using Y = const shared::SyncOptions&;
    // The stored value is text, as the store holds it, and the result is widened to int64_t, so
    // that flags, signed and unsigned numbers and 64-bit times fit one table.
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        Read read;
        int64_t expected;
    };
    // Neighbouring rows probe both sides of a limit: 10 words is kept, 9 gives 100. A negative
    // number can be a valid value: -1 stays for the window layout, while -2 gives 0. 4294967295
    // must not turn into -1, and 8589934592, which is 2 to the power 33, must not be cut to 32
    // bits. The sync interval is multiplied by 60 on load: 5 gives 300 and 999999 gives 59999940,
    // but 1000000 is out of range and gives -1.
    const Case cases[] = {
        {"Global Options", "SQLiteSynchronousMode", "3",
         basic([](B o) -> int64_t { return o.getSQLiteSynchronousMode(); }), 1},
        {"Global Options", "SQLiteSynchronousMode", "2",
         basic([](B o) -> int64_t { return o.getSQLiteSynchronousMode(); }), 2},
        {"Global Options", "SQLiteSynchronousMode", "-1",
         basic([](B o) -> int64_t { return o.getSQLiteSynchronousMode(); }), 1},
        {"Global Options", "DefaultChannelWindowLayout", "-1",
         basic([](B o) -> int64_t { return o.getDefaultChannelWindowLayout(); }), -1},
        {"Global Options", "DefaultChannelWindowLayout", "-2",
         basic([](B o) -> int64_t { return o.getDefaultChannelWindowLayout(); }), 0},
        {"Global Options", "DefaultChannelWindowLayout", "3",
         basic([](B o) -> int64_t { return o.getDefaultChannelWindowLayout(); }), 3},
        {"Global Options", "FeedItemDescriptionExcerptMinWords", "9",
         basic([](B o) -> int64_t { return o.getFeedItemDescriptionExcerptMinWords(); }), 100},
        {"Global Options", "FeedItemDescriptionExcerptMinWords", "10",
         basic([](B o) -> int64_t { return o.getFeedItemDescriptionExcerptMinWords(); }), 10},
        {"Global Options", "FeedItemDescriptionExcerptMaxWords", "1001",
         basic([](B o) -> int64_t { return o.getFeedItemDescriptionExcerptMaxWords(); }), 150},
        {"Global Options", "DefaultScriptTimeout", "301",
         basic([](B o) -> int64_t { return o.getDefaultScriptTimeout(); }), 60},
        {"Global Options", "DefaultScriptTimeout", "4",
         basic([](B o) -> int64_t { return o.getDefaultScriptTimeout(); }), 60},
        {"Global Options", "DefaultScriptTimeout", "300",
         basic([](B o) -> int64_t { return o.getDefaultScriptTimeout(); }), 300},
        {"Global Options", "ChannelUpdateIntervalDriftPercentage", "101",
         basic([](B o) -> int64_t { return o.getChannelUpdateIntervalDriftPercentage(); }), 0},
        {"Global Options", "ChannelUpdateIntervalDriftPercentage", "100",
         basic([](B o) -> int64_t { return o.getChannelUpdateIntervalDriftPercentage(); }), 100},
        {"Global Options", "DefaultFeedItemDescriptionFormat", "4",
         basic([](B o) -> int64_t { return o.getDefaultFeedItemDescriptionFormat(); }), 0},
        {"Global Options", "DefaultShowFeedItemsMode", "3",
         basic([](B o) -> int64_t { return o.getDefaultShowFeedItemsMode(); }), 0},
        {"Global Options", "EnableConnectionCheck", "2",
         basic([](B o) -> int64_t { return o.getEnableConnectionCheck(); }), 1},
        {"Global Options", "EnableRiverOfNews", "0", basic([](B o) -> int64_t { return o.getEnableRiverOfNews(); }), 0},
        {"Global Options", "EnableRiverOfNews", "yes", basic([](B o) -> int64_t { return o.getEnableRiverOfNews(); }),
         1},
        {"Global Options", "AppServerPortNo", "abc", basic([](B o) -> int64_t { return o.getAppServerPortNo(); }), -1},
        {"Global Options", "MaxChannelSummaryFeedItems", "abc",
         basic([](B o) -> int64_t { return o.getMaxChannelSummaryFeedItems(); }), 1000},
        {"Global Options", "ConnectionCheckModeFlags", "4294967295",
         basic([](B o) -> int64_t { return o.getConnectionCheckModeFlags(); }), 4294967295},
        {"Global Options", "LastStatsUpdateTime", "8589934592",
         basic([](B o) -> int64_t { return o.getLastStatsUpdateTime(); }), 8589934592},
        {"Search", "SearchImpl", "2", search([](S o) -> int64_t { return o.getSearchImpl(); }), 0},
        {"Search", "SearchImpl", "1", search([](S o) -> int64_t { return o.getSearchImpl(); }), 1},
        {"Search", "SearchIndexUpdatesWindowType", "5",
         search([](S o) -> int64_t { return o.getSearchIndexUpdatesWindowType(); }), 0},
        {"Search", "DefaultSearchAgentFeedItemDescriptionFormat", "4",
         search([](S o) -> int64_t { return o.getDefaultSearchAgentFeedItemDescriptionFormat(); }), 1},
        {"Search", "DefaultSearchResultsFeedItemDescriptionFormat", "-1",
         search([](S o) -> int64_t { return o.getDefaultSearchResultsFeedItemDescriptionFormat(); }), 1},
        {"Search", "EnableStemming", "0", search([](S o) -> int64_t { return o.getEnableStemming(); }), 0},
        {"Archiving", "DefaultArchiveTime", "-2", archiving([](A o) -> int64_t { return o.getDefaultArchiveTime(); }),
         -2},
        {"Archiving", "DefaultArchiveTime", "-3", archiving([](A o) -> int64_t { return o.getDefaultArchiveTime(); }),
         28},
        {"Archiving", "DefaultArchiveTime", "3650", archiving([](A o) -> int64_t { return o.getDefaultArchiveTime(); }),
         3650},
        {"Archiving", "FeedItemCacheTimeToLive", "86401",
         archiving([](A o) -> int64_t { return o.getFeedItemCacheTimeToLive(); }), -1},
        {"Archiving", "FeedItemCacheTimeToLive", "86400",
         archiving([](A o) -> int64_t { return o.getFeedItemCacheTimeToLive(); }), 86400},
        {"Archiving", "FeedItemCacheTimeToLive", "-2",
         archiving([](A o) -> int64_t { return o.getFeedItemCacheTimeToLive(); }), -1},
        {"Auto-download", "AutoDownloadWindowType", "4",
         autoDownload([](D o) -> int64_t { return o.getAutoDownloadWindowType(); }), 1},
        {"Auto-download", "AutoDownloadWindowType", "0",
         autoDownload([](D o) -> int64_t { return o.getAutoDownloadWindowType(); }), 0},
        {"Sync", "AutoSaveSyncDataMode", "4", sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataMode(); }), 0},
        {"Sync", "AutoSaveSyncDataInterval", "5", sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataInterval(); }),
         300},
        {"Sync", "AutoSaveSyncDataInterval", "999999",
         sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataInterval(); }), 59999940},
        {"Sync", "AutoSaveSyncDataInterval", "1000000",
         sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataInterval(); }), -1},
        {"Sync", "AutoSaveSyncDataInterval", "-2", sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataInterval(); }),
         -1},
        {"Sync", "AutoSaveSyncDataInterval", "0", sync([](Y o) -> int64_t { return o.getAutoSaveSyncDataInterval(); }),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.stored);
        // A new store for each case holds just the one key, so no earlier row can influence the
        // result.
        config::MemoryStore memory;
        memory.setVal(c.section, c.key, c.stored);
        EXPECT_EQ(c.read(memory), c.expected);
    }
}

// The file cannot be written (its folder is missing): the failure is logged
// with the group's class name and, without rethrow, swallowed.
TEST_F(OptionFramework, AFailedSaveIsLoggedAndRethrownOnlyWhenAsked) {
    // Loading from a path that does not exist has to succeed, since the test needs a usable store
    // that fails later, when it writes.
    config::IniFileStore broken;
    broken.load(tools::FilePath(dir.file("missing/config.ini")));
    // With auto-save on, the group's save goes on to write the file, and that write is what fails.
    broken.setAutoSave(true);
    for (const Group& g : allGroups()) {
        SCOPED_TRACE(g.className);
        auto options = g.make();
        g.load(*options, broken);

        // The capture starts after the load, so what it holds comes from the saves.
        testing_support::LogCapture log;
        EXPECT_NO_THROW(g.save(*options, broken, false));
        std::string logged = log.take();
        const std::string expectedStart = std::string("Couldn't save ") + g.className + ": ";
        // An assertion rather than an expectation: without the report in the log, the comparisons
        // of its text below would mean nothing.
        ASSERT_NE(logged.find(expectedStart), std::string::npos) << logged;

        std::string rethrown;
        // Caught by hand because the message is needed afterwards. An exception of another type is
        // not caught here and fails the test.
        try {
            g.save(*options, broken, true);
        } catch (const config::Exception& e) {
            rethrown = e.what();
        }
        ASSERT_FALSE(rethrown.empty()) << "no exception reached the caller";
        // The log line must be the prefix followed by exactly the text that the caller gets from
        // the exception.
        EXPECT_NE(log.take().find(expectedStart + rethrown), std::string::npos);
        // The first save, whose exception was swallowed, must have logged the same reason, so the
        // report does not depend on the rethrow argument.
        EXPECT_NE(logged.find(expectedStart + rethrown), std::string::npos);
    }
}

// Many keys, one write of the file; with an outer save token held, none
// until it goes.
TEST_F(OptionFramework, ASaveWritesTheStoreOnce) {
    for (const Group& g : allGroups()) {
        SCOPED_TRACE(g.className);
        // A store for each group, so that its save counter starts afresh and the numbers below are
        // absolute.
        config::MemoryStore memory;
        // Auto-save has to be on for the count to mean anything: it is what makes a change lead to
        // a write, and the group's save has to merge the writes of its many keys into one.
        memory.setAutoSave(true);
        auto options = g.make();
        g.load(*options, memory);
        g.save(*options, memory, true);
        EXPECT_EQ(memory.saveCount(), 1);
        {
            // Deferrals nest: the end of the group's own save must not write while this outer
            // token is alive.
            config::ScopedDeferSave outer(memory);
            g.save(*options, memory, true);
            // A change from outside the group, made under the same token, has to wait too.
            memory.setVal("Other", "Key", "changed meanwhile");
            EXPECT_EQ(memory.saveCount(), 1);
        }
        // The token ended with the block above, and the group's keys and the extra key went out in
        // one write, so the count goes from 1 to 2 and not to 3.
        EXPECT_EQ(memory.saveCount(), 2);
    }
}

// What a group writes, it reads back as the same values: loading, saving
// and loading again from the file leaves every key unchanged.
TEST_F(OptionFramework, SavingWhatWasLoadedChangesNoKey) {
    for (const Group& g : allGroups()) {
        SCOPED_TRACE(g.className);
        auto first = g.make();
        g.load(*first, *store);
        g.save(*first, *store, true);
        // The reference text is taken after the first save, not before it, because that save may
        // add keys with their defaults to a file that lacked them.
        const std::string once = withoutSecrets(testing_support::readFile(configPath()));

        // A second store reads the file from disk, so the values really pass through their text
        // form instead of coming from the first store's memory.
        auto reopened = openStore();
        auto second = g.make();
        g.load(*second, *reopened);
        g.save(*second, *reopened, true);
        // The whole file is compared, including sections written by groups earlier in the loop, so
        // a group that disturbs another one's keys fails here too.
        EXPECT_EQ(withoutSecrets(testing_support::readFile(configPath())), once);
        // The next group starts from the file as the second store left it, not from the older copy
        // in memory.
        store = openStore();
    }
}

// The main thread holds the group's lock exclusively while a second thread calls a getter. The
// getter must not return before the unlock, and must then see the value written under the lock.
TEST_F(OptionFramework, AGetterWaitsForAWriterOfTheGroup) {
    shared::SearchOptions options;
    options.load(*store);
    // Atomic because the main thread looks at it while the reader may still be running. The plain
    // variable seen needs no such care: it is read after join, which orders the two accesses.
    std::atomic<bool> done{false};
    // Neither 0 nor 1, the values a search setting can give here, so an unset result is
    // recognisable.
    int32_t seen = -1;
    options.getLock().lockExclusive(__FILE__, __LINE__);
    options.setSearchImpl(1);  // the owner may write under its own lock
    std::thread reader([&] {
        seen = options.getSearchImpl();
        done = true;
    });
    // Gives the reader time to start and reach the lock. A slow start cannot make the next check
    // fail, since done stays false until the getter has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Has to come before join: the reader is waiting for this lock, so joining first would block
    // both threads for good.
    options.getLock().unlockExclusive();
    reader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(seen, 1);
}

// Strings are copied under the lock: readers never see a half-written one.
TEST_F(OptionFramework, ReadersAndWritersOnManyThreadsSeeWholeValues) {
    shared::BasicOptions options;
    options.load(*store);
    // The two values differ in both length and letter, so a mixture of them equals neither. They
    // are also too long for a string's internal buffer, so assigning them involves heap memory
    // that an unprotected reader could see in mid-change.
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // The writers run in opposite phase: at n = 0 the first one (i = 0) sets b and the
            // second sets a. The index i is captured by copy, since the loop variable changes and
            // ends while the threads run.
            for (int n = 0; n < 2000; ++n) options.setHtmlStripperAdjustmentCmds((n + i) % 2 ? a : b);
        });
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                const std::string value = options.getHtmlStripperAdjustmentCmds();
                // An empty string is accepted because a reader may come before the first write and
                // get the value from the load.
                if (value != a && value != b && !value.empty()) ++torn;
            }
        });
    // The first two threads are the writers, by the order in which they were added. They end by
    // themselves after 2000 rounds, whereas the readers loop until stop is set, so joining a
    // reader before that would hang.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
