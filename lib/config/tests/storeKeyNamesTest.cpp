// Key names are shared between the sections of every store: what each
// store holds, finds and writes must be what it would be with names of its
// own.

#include "config/iniFileStore.h"
#include "config/tests/storeTestSupport.h"
#include "tools/path.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using config::IniFileStore;
using config::MemoryStore;
using config::StoreSection;
using config::detail::KeyName;
using config_test::keyNames;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// Two channel files with the same section and keys, spelled differently,
// and names longer than a string holds in place.
const char* const kLowerFile =
    "[channel]\r\n"
    "feedurl=http://127.0.0.1/a.xml\r\n"
    "lastsuccessfulupdatetime=1700000000\r\n"
    "UpdateIntervalMinutes=60\r\n";
const char* const kUpperFile =
    "[Channel]\r\n"
    "FEEDURL=http://127.0.0.1/b.xml\r\n"
    "LastSuccessfulUpdateTime=1700000001\r\n"
    "UpdateIntervalMinutes=30\r\n";

std::unique_ptr<IniFileStore> loaded(const TempDir& dir, const std::string& name, const std::string& text) {
    auto store = std::make_unique<IniFileStore>();
    store->load(tools::FilePath(dir.write(name, text)));
    return store;
}

}  // namespace

TEST(StoreKeyNames, EachStoreKeepsItsOwnSpellingAndFindsKeysInAnyCase) {
    TempDir dir;
    auto lower = loaded(dir, "lower.ini", kLowerFile);
    auto upper = loaded(dir, "upper.ini", kUpperFile);
    for (IniFileStore* store : {lower.get(), upper.get()})
        for (const char* spelling : {"lastsuccessfulupdatetime", "LASTSUCCESSFULUPDATETIME", "LastSuccessfulUpdateTime"})
            EXPECT_NE(store->getString("Channel", spelling, ""), "") << spelling;
    EXPECT_EQ(lower->getString("Channel", "LastSuccessfulUpdateTime", ""), "1700000000");
    EXPECT_EQ(upper->getString("channel", "lastsuccessfulupdatetime", ""), "1700000001");

    // A change of one store's value under another spelling changes neither
    // its own spelling nor the other store's.
    lower->setVal("Channel", "LASTSUCCESSFULUPDATETIME", "1800000000");
    upper->setVal("Channel", "updateintervalminutes", "15");
    EXPECT_EQ(keyNames(lower->findSection("Channel")),
              (std::vector<std::string>{"feedurl", "lastsuccessfulupdatetime", "UpdateIntervalMinutes"}));
    EXPECT_EQ(keyNames(upper->findSection("Channel")),
              (std::vector<std::string>{"FEEDURL", "LastSuccessfulUpdateTime", "UpdateIntervalMinutes"}));

    // A key renamed in one store is renamed there only.
    upper->getSection("Channel")->renameKey("feedurl", "FeedUrl2");
    EXPECT_EQ(lower->getString("Channel", "FEEDURL", ""), "http://127.0.0.1/a.xml");
    EXPECT_EQ(upper->getString("Channel", "feedurl2", ""), "http://127.0.0.1/b.xml");

    lower->save(true);
    upper->save(true);
    EXPECT_EQ(readFile(dir.file("lower.ini")),
              "[channel]\r\nfeedurl=http://127.0.0.1/a.xml\r\nlastsuccessfulupdatetime=1800000000\r\n"
              "UpdateIntervalMinutes=60\r\n");
    EXPECT_EQ(readFile(dir.file("upper.ini")),
              "[Channel]\r\nFeedUrl2=http://127.0.0.1/b.xml\r\nLastSuccessfulUpdateTime=1700000001\r\n"
              "UpdateIntervalMinutes=15\r\n");
}

TEST(StoreKeyNames, UnchangedStoresSaveTheirFilesByteForByte) {
    TempDir dir;
    const std::string files[] = {
        kLowerFile,
        kUpperFile,
        // Keys out of order and twice under two spellings: the first
        // spelling stays with the last value, as before the names were
        // shared.
        "[B]\r\nzeta=1\r\nAlpha=2\r\nALPHA=3\r\n[A/Sub]\r\nk=%25\r\n",
    };
    const std::string expected[] = {kLowerFile, kUpperFile,
                                    "[A]\r\n[A/Sub]\r\nk=%25\r\n[B]\r\nAlpha=3\r\nzeta=1\r\n"};
    std::vector<std::unique_ptr<IniFileStore>> stores;
    for (size_t i = 0; i < std::size(files); ++i) stores.push_back(loaded(dir, std::to_string(i) + ".ini", files[i]));
    for (size_t i = 0; i < std::size(files); ++i) {
        stores[i]->save(true);
        EXPECT_EQ(readFile(dir.file(std::to_string(i) + ".ini")), expected[i]) << i;
    }
}

// Names read from files come and go with them: a profile whose files hold
// ever new key names must not keep every name it ever read.
TEST(StoreKeyNames, ANameLeavesTheTableWithTheLastKeyThatHoldsIt) {
    const size_t before = KeyName::tableSize();
    std::string text = "[SectionOnlyThisTestUses]\r\n";
    for (int i = 0; i < 20; ++i) text += "NameOnlyThisTestUses" + std::to_string(i) + "=v\r\n";
    {
        TempDir dir;
        auto first = loaded(dir, "first.ini", text);
        auto second = loaded(dir, "second.ini", text);
        EXPECT_EQ(KeyName::tableSize(), before + 21) << "the keys' names and the section's";
        // A copy in a store of another kind holds the names after both
        // files' stores have gone.
        MemoryStore copy;
        copy.copySection(*first, "SectionOnlyThisTestUses", "");
        first.reset();
        second->getSection("SectionOnlyThisTestUses")->deleteKey("NameOnlyThisTestUses0");
        second->getSection("SectionOnlyThisTestUses")->renameKey("NameOnlyThisTestUses1", "NameOnlyThisTestUsesRenamed");
        second.reset();
        EXPECT_EQ(KeyName::tableSize(), before + 21);
        EXPECT_EQ(copy.getString("sectiononlythistestuses", "nameonlythistestuses7", ""), "v");
        copy.getSection("SectionOnlyThisTestUses")->clear();
        EXPECT_EQ(KeyName::tableSize(), before + 1) << "the section's name";
        copy.deleteSection("SectionOnlyThisTestUses");
        EXPECT_EQ(KeyName::tableSize(), before);
    }
    EXPECT_EQ(KeyName::tableSize(), before);
}

// Channel files load, change, save and go on many threads at once, with
// names they share and names of their own.
TEST(StoreKeyNames, StoresOnManyThreadsAtOnceKeepTheirOwnKeys) {
    TempDir dir;
    const size_t before = KeyName::tableSize();
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    const std::vector<std::string> failures =
        config_test::failuresOnThreads(kThreads, [&dir](int t, std::string& failure) {
            const std::string own = "OwnKeyOfThread" + std::to_string(t);
            const std::string file = dir.file("t" + std::to_string(t) + ".ini");
            for (int round = 0; round < kRounds; ++round) {
                IniFileStore store;
                store.load(tools::FilePath(file));
                // The shared name in the spelling of the thread's parity.
                const char* shared = t % 2 ? "LASTSUCCESSFULUPDATETIME" : "LastSuccessfulUpdateTime";
                store.setInt("Channel", shared, round);
                store.setInt("Channel", own, round);
                store.setInt("Channel", own + "Gone" + std::to_string(round), round);
                store.getSection("Channel")->deleteKey(own + "Gone" + std::to_string(round));
                MemoryStore copy;
                copy.copySection(store, "Channel", "");
                store.save(true);
                if (copy.getInt("channel", own, -1) != round) failure = "copy lost the thread's key";
            }
            IniFileStore last;
            last.load(tools::FilePath(file));
            const std::vector<std::string> names = keyNames(last.findSection("Channel"));
            const std::string shared = t % 2 ? "LASTSUCCESSFULUPDATETIME" : "LastSuccessfulUpdateTime";
            if (names != std::vector<std::string>{shared, own}) failure = "keys of the file differ";
            if (last.getInt("Channel", shared, -1) != kRounds - 1) failure = "shared key's value lost";
        });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(KeyName::tableSize(), before);
}
