// Sections of the same key names share one list of them, and a load
// follows the list a section of its name shared last: what each store
// holds, finds and writes must be what it would be with a list of its own.

#include "config/iniFileStore.h"
#include "config/tests/storeTestSupport.h"
#include "testing/tempDir.h"
#include "tools/path.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using config::IniFileStore;
using config::MemoryStore;
using config::StoreSection;
using config::WriteLockedStoreSection;
using config::detail::KeyList;
using config::detail::KeyName;
using config_test::keyNames;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

std::unique_ptr<IniFileStore> loaded(const TempDir& dir, const std::string& name, const std::string& text) {
    auto store = std::make_unique<IniFileStore>();
    store->load(tools::FilePath(dir.write(name, text)));
    return store;
}

// The file as the store writes it now.
std::string savedText(IniFileStore& store) {
    store.save(true);
    return readFile(store.getFilePath().str());
}

}  // namespace

TEST(StoreKeyLists, StoresOfOneShapeShareOneListASection) {
    const size_t lists = KeyList::sharedCount();
    const size_t names = KeyName::tableSize();
    {
        TempDir dir;
        const std::string text = "[KlShareA]\r\nAlpha=1\r\nBeta=long enough to be a record\r\nGamma=3\r\n"
                                 "[KlShareB]\r\nDelta=4\r\n";
        // The same names in other letter case are names of their own: each
        // file keeps its spelling.
        const std::string lower = "[KlShareA]\r\nalpha=1\r\nbeta=2\r\ngamma=3\r\n";
        std::vector<std::unique_ptr<IniFileStore>> stores;
        for (int i = 0; i < 20; ++i) stores.push_back(loaded(dir, "s" + std::to_string(i) + ".ini", text));
        EXPECT_EQ(KeyList::sharedCount(), lists + 2);
        auto other = loaded(dir, "lower.ini", lower);
        EXPECT_EQ(KeyList::sharedCount(), lists + 3);
        EXPECT_EQ(keyNames(other->findSection("KlShareA")), (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_EQ(stores[7]->getString("klsharea", "BETA", ""), "long enough to be a record");
        EXPECT_EQ(other->getString("KLSHAREA", "Beta", ""), "2");
        EXPECT_EQ(savedText(*stores[19]), text);
        EXPECT_EQ(savedText(*other), lower);

        // A value changed in a batch keeps the shared list; a key added
        // takes a list of its own, shared again with the next store that
        // holds the same names.
        for (int i : {3, 4}) {
            WriteLockedStoreSection section(*stores[i], "KlShareA");
            section->setVal("Beta", "changed " + std::to_string(i));
        }
        EXPECT_EQ(KeyList::sharedCount(), lists + 3);
        for (int i : {3, 4}) {
            WriteLockedStoreSection section(*stores[i], "KlShareA");
            section->setVal("Between", "b");
        }
        EXPECT_EQ(KeyList::sharedCount(), lists + 4);
        EXPECT_EQ(savedText(*stores[4]), "[KlShareA]\r\nAlpha=1\r\nBeta=changed 4\r\nBetween=b\r\nGamma=3\r\n"
                                         "[KlShareB]\r\nDelta=4\r\n");
        EXPECT_EQ(savedText(*stores[5]), text);
    }
    EXPECT_EQ(KeyList::sharedCount(), lists) << "a list goes with the last section that holds it";
    EXPECT_EQ(KeyName::tableSize(), names);
}

// One of two stores loaded from the same file changes; the other, which
// shared its lists, reads and writes what it loaded.
TEST(StoreKeyLists, AChangeToOneStoreLeavesTheOtherAsLoaded) {
    const std::string text = "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\nGamma=3\r\n"
                             "[KlChange/Sub]\r\nKey=v\r\n";
    struct Case {
        const char* what;
        std::function<void(IniFileStore& store, IniFileStore& source)> change;
        const char* saved;
    };
    const Case cases[] = {
        {"a key added between two",
         [](IniFileStore& s, IniFileStore&) { s.setVal("KlChange", "AlphaBeta", "new"); },
         "[KlChange]\r\nAlpha=1\r\nAlphaBeta=new\r\nBeta=a value longer than seven\r\nGamma=3\r\n"
         "[KlChange/Sub]\r\nKey=v\r\n"},
        {"a key set in other letter case keeps its spelling",
         [](IniFileStore& s, IniFileStore&) { s.setVal("klchange", "GAMMA", "another long value"); },
         "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\nGamma=another long value\r\n"
         "[KlChange/Sub]\r\nKey=v\r\n"},
        {"the first key deleted", [](IniFileStore& s, IniFileStore&) { s.deleteKey("KlChange", "alpha"); },
         "[KlChange]\r\nBeta=a value longer than seven\r\nGamma=3\r\n[KlChange/Sub]\r\nKey=v\r\n"},
        {"the last key deleted", [](IniFileStore& s, IniFileStore&) { s.deleteKey("KlChange", "Gamma"); },
         "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\n[KlChange/Sub]\r\nKey=v\r\n"},
        {"a key renamed in letter case only",
         [](IniFileStore& s, IniFileStore&) { s.getSection("KlChange")->renameKey("Beta", "BETA"); }, nullptr},
        {"a key renamed",
         [](IniFileStore& s, IniFileStore&) { s.getSection("KlChange")->renameKey("Beta", "Zeta"); },
         "[KlChange]\r\nAlpha=1\r\nGamma=3\r\nZeta=a value longer than seven\r\n[KlChange/Sub]\r\nKey=v\r\n"},
        {"a key renamed over another",
         [](IniFileStore& s, IniFileStore&) { s.getSection("KlChange")->renameKey("Beta", "alpha"); },
         "[KlChange]\r\nAlpha=a value longer than seven\r\nGamma=3\r\n[KlChange/Sub]\r\nKey=v\r\n"},
        {"the section cleared", [](IniFileStore& s, IniFileStore&) { s.getSection("KlChange")->clear(); },
         "[KlChange]\r\n"},
        {"keys replaced through a copy",
         [](IniFileStore& s, IniFileStore&) {
             s.getSection("KlChange")->copyKeys({{"Alpha", "x"}, {"Omega", "y"}}, false);
         },
         "[KlChange]\r\nAlpha=x\r\nOmega=y\r\n[KlChange/Sub]\r\nKey=v\r\n"},
        {"a copy of the other store's section, then a key added to the copy",
         [](IniFileStore& s, IniFileStore& source) {
             s.copySection(source, "KlChange", "KlCopy");
             s.setVal("KlCopy", "Added", "1");
         },
         "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\nGamma=3\r\n[KlChange/Sub]\r\nKey=v\r\n"
         "[KlCopy]\r\nAdded=1\r\nAlpha=1\r\nBeta=a value longer than seven\r\nGamma=3\r\n[KlCopy/Sub]\r\nKey=v\r\n"},
        {"a reload of a file with a key fewer",
         [](IniFileStore& s, IniFileStore&) {
             const std::string path = s.getFilePath().str() + ".shorter";
             std::ofstream(path, std::ios::binary) << "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\n"
                                                      "[KlChange/Sub]\r\nKey=v\r\n";
             s.load(tools::FilePath(path));
         },
         "[KlChange]\r\nAlpha=1\r\nBeta=a value longer than seven\r\n[KlChange/Sub]\r\nKey=v\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto changed = loaded(dir, "changed.ini", text);
        auto kept = loaded(dir, "kept.ini", text);
        {
            // As a round writes: in a batch, whose end compacts the store.
            config::ScopedDeferSave batch(*changed);
            c.change(*changed, *kept);
        }
        EXPECT_EQ(savedText(*changed), c.saved ? c.saved : text) << c.what;
        EXPECT_EQ(savedText(*kept), text) << c.what;
        EXPECT_EQ(kept->getString("klchange", "BETA", ""), "a value longer than seven") << c.what;
        EXPECT_EQ(keyNames(kept->findSection("KlChange")), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}))
            << c.what;
        // And the other way round: the kept store changed leaves the
        // changed one as it is.
        kept->setVal("KlChange", "Beta", "kept's own");
        EXPECT_EQ(savedText(*changed), c.saved ? c.saved : text) << c.what;
    }
}

namespace {

std::string named(std::string text, const std::string& name) {
    for (size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, name);
    return text;
}

}  // namespace

// A file loaded after another whose section of the same name shared its
// names: however far its keys match that list, it reads and writes what a
// load of its own reads.
TEST(StoreKeyLists, ALoadThatFollowsAnotherReadsItsOwnFile) {
    const std::string first = "[{S}]\r\nAlpha=1\r\nBeta=2\r\nGamma=3\r\n";
    struct Case {
        const char* what;
        const char* file;
        const char* saved;
    };
    const Case cases[] = {
        {"the same keys", "[{S}]\r\nAlpha=x\r\nBeta=a value longer than seven\r\nGamma=z\r\n",
         "[{S}]\r\nAlpha=x\r\nBeta=a value longer than seven\r\nGamma=z\r\n"},
        {"the first keys only", "[{S}]\r\nAlpha=x\r\n", "[{S}]\r\nAlpha=x\r\n"},
        {"a key between", "[{S}]\r\nAlpha=x\r\nAlphaBeta=q\r\nBeta=y\r\nGamma=z\r\n",
         "[{S}]\r\nAlpha=x\r\nAlphaBeta=q\r\nBeta=y\r\nGamma=z\r\n"},
        {"a key missing between", "[{S}]\r\nAlpha=x\r\nGamma=z\r\n", "[{S}]\r\nAlpha=x\r\nGamma=z\r\n"},
        {"a key after the last", "[{S}]\r\nAlpha=x\r\nBeta=y\r\nGamma=z\r\nZeta=w\r\n",
         "[{S}]\r\nAlpha=x\r\nBeta=y\r\nGamma=z\r\nZeta=w\r\n"},
        {"keys out of order", "[{S}]\r\nGamma=z\r\nAlpha=x\r\nBeta=y\r\n", "[{S}]\r\nAlpha=x\r\nBeta=y\r\nGamma=z\r\n"},
        {"a key twice under two spellings", "[{S}]\r\nAlpha=x\r\nALPHA=x2\r\nBeta=y\r\n",
         "[{S}]\r\nAlpha=x2\r\nBeta=y\r\n"},
        {"a key in other letter case", "[{S}]\r\nalpha=x\r\nBeta=y\r\n", "[{S}]\r\nalpha=x\r\nBeta=y\r\n"},
        {"the section twice", "[{S}]\r\nAlpha=x\r\n[KlT]\r\nk=1\r\n[{S}]\r\nBeta=y\r\n",
         "[{S}]\r\nAlpha=x\r\nBeta=y\r\n[KlT]\r\nk=1\r\n"},
        {"the section twice, an earlier key the second time", "[{S}]\r\nBeta=y\r\n[{S}]\r\nAlpha=x\r\n",
         "[{S}]\r\nAlpha=x\r\nBeta=y\r\n"},
        {"sections of the name under two parents", "[KlP/{S}]\r\nAlpha=x\r\nBeta=y\r\n[KlQ/{S}]\r\nAlpha=x\r\nB=1\r\n",
         "[KlP]\r\n[KlP/{S}]\r\nAlpha=x\r\nBeta=y\r\n[KlQ]\r\n[KlQ/{S}]\r\nAlpha=x\r\nB=1\r\n"},
        // A section out of order, left while another out of order was
        // read since: its names are shared only once in order, and a later
        // section of its name follows no list out of order.
        {"a section out of order left after another",
         "[{S}]\r\nGamma=1\r\nAlpha=2\r\n[KlU]\r\nz=1\r\na=2\r\n[{S}]\r\nBeta=3\r\n[KlV]\r\nk=1\r\n"
         "[KlW/{S}]\r\nGamma=4\r\nAlpha=5\r\nBeta=6\r\n",
         "[{S}]\r\nAlpha=2\r\nBeta=3\r\nGamma=1\r\n[KlU]\r\na=2\r\nz=1\r\n[KlV]\r\nk=1\r\n"
         "[KlW]\r\n[KlW/{S}]\r\nAlpha=5\r\nBeta=6\r\nGamma=4\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        TempDir dir;
        // A name of the case's own: no other load left a list for it.
        const std::string name = "KlFollow" + std::to_string(n++);
        auto leader = loaded(dir, "first.ini", named(first, name));
        auto follower = loaded(dir, "follower.ini", named(c.file, name));
        // Twice: the second load follows what the first shared.
        auto again = loaded(dir, "again.ini", named(c.file, name));
        for (IniFileStore* store : {follower.get(), again.get()}) {
            std::vector<std::string> sections;
            store->getSectionNames(sections, true);
            for (const std::string& section : sections) {
                std::vector<std::string> keys;
                store->getKeyNames(section, keys);
                for (const std::string& key : keys) {
                    std::string upper = key;
                    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                    EXPECT_TRUE(store->hasKey(section, upper)) << c.what << ": " << section << "/" << key;
                }
            }
            EXPECT_EQ(savedText(*store), named(c.saved, name)) << c.what;
        }
        EXPECT_EQ(savedText(*leader), named(first, name)) << c.what;
    }
}

// Stores of the same names load, change and go on many threads at once:
// lists are shared, guessed by loads and let go of while other threads
// take them.
TEST(StoreKeyLists, StoresOfOneShapeOnManyThreadsKeepTheirOwnValues) {
    TempDir dir;
    const size_t lists = KeyList::sharedCount();
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    const std::vector<std::string> failures =
        config_test::failuresOnThreads(kThreads, [&dir](int t, std::string& failure) {
            for (int round = 0; round < kRounds; ++round) {
                const std::string mine = std::to_string(t) + "-" + std::to_string(round);
                const std::string file =
                    dir.write("t" + std::to_string(t) + ".ini",
                              "[KlThreads]\r\nCreated=" + mine + "\r\nETag=a longer value " + mine +
                                  "\r\nLastFetch=" + mine + "\r\n[KlThreads/State]\r\nCount=" + mine + "\r\n");
                IniFileStore store;
                store.load(tools::FilePath(file));
                if (store.getString("klthreads", "etag", "") != "a longer value " + mine) failure = "value lost";
                if (store.getString("KlThreads/State", "count", "") != mine) failure = "sub-section's value lost";
                // Every other round a store of another shape for a while.
                if (round % 2) {
                    WriteLockedStoreSection section(store, "KlThreads");
                    section->setVal("Added", mine);
                    section->deleteKey("Created");
                }
                MemoryStore copy;
                copy.copySection(store, "KlThreads", "");
                if (copy.getString("KlThreads", "LastFetch", "") != mine) failure = "copy lost a value";
                const std::vector<std::string> want =
                    round % 2 ? std::vector<std::string>{"Added", "ETag", "LastFetch"}
                              : std::vector<std::string>{"Created", "ETag", "LastFetch"};
                if (keyNames(store.findSection("KlThreads")) != want) failure = "keys differ";
            }
        });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(KeyList::sharedCount(), lists);
}

// The texts of block-data sections are the store's, by section: a section
// made where one went, or in another store, has none of them.
TEST(StoreKeyLists, BlockDataGoesWithItsSection) {
    const char* blocks[] = {"Block", "Copy", nullptr};
    MemoryStore store("m", blocks), other("other", blocks);
    for (int round = 0; round < 20; ++round) {
        StoreSection* block = store.getSection("Block");
        EXPECT_EQ(block->getBlockData(), "") << round;
        block->setBlockData("text " + std::to_string(round) + "\n");
        // Within the store: the copy holds its own text.
        store.copySection(store, "Block", "Copy");
        store.getSection("Block")->setBlockData("changed\n");
        EXPECT_EQ(store.findSection("Copy")->getBlockData(), "text " + std::to_string(round) + "\n");
        EXPECT_EQ(other.getSection("Block")->getBlockData(), "");
        if (round % 2) {
            store.deleteSection("Block");
        } else {
            store.getSection("Block")->clear();
            EXPECT_TRUE(store.findSection("Block")->isEmpty());
        }
        store.deleteSection("Copy");
    }
    store.getSection("Block")->setBlockData("kept\n");
    store.save(true);
    EXPECT_EQ(store.savedText(), "[Block]\r\nkept\r\n");
    std::istringstream empty("");
    store.load(empty);
    EXPECT_EQ(store.getSection("Block")->getBlockData(), "");
}
