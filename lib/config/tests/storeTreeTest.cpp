/*
 * Checks the section tree of a settings store and the rules for saving it: renames, deletes, deep
 * copies, dumps, walks, tokens that hold saves back, and failures while saving. Most tests change
 * a MemoryStore and then compare key lists, saved text or the dirty flag with expected values. A
 * forced save often comes first, because it clears the dirty flag and so lets a later check show
 * whether a call changed anything. The last tests grow and shrink sections past the sizes at which
 * their storage changes shape, with a plain map as the reference.
 */
#include "config/exception.h"
#include "config/store.h"
#include "config/tests/storeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

using config::MemoryStore;
using config::StoreSection;

namespace {

using config_test::keyNames;

// A store whose saves fail, for the error paths of tokens and handles.
class FailingStore : public config::Store {
public:
    std::string getDescription() const override { return "failing"; }
    // Counted before the throw, so failed commits show up here too.
    int attempts = 0;

protected:
    // Opening succeeds, so the failure comes only at the commit step.
    std::unique_ptr<std::ostringstream> openSaveStream() override { return std::make_unique<std::ostringstream>(); }
    void commitSaveStream(std::ostringstream&) override {
        ++attempts;
        throw std::runtime_error("disk full");
    }
};

}  // namespace

TEST(StoreTree, RenameKeyFollowsLetterCaseRules) {
    MemoryStore store;
    StoreSection* s = store.getSection("S");
    s->setVal("Key", "v");
    s->setVal("Other", "old");
    // Clears the dirty flag, so the checks below can tell a rename that did nothing from one that
    // changed the section.
    store.save(true);
    ASSERT_FALSE(store.isDirty());

    s->renameKey("Key", "KEY");  // same name in another case: nothing
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(keyNames(s), (std::vector<std::string>{"Key", "Other"}));
    s->renameKey("Missing", "X");
    EXPECT_FALSE(store.isDirty());

    s->renameKey("key", "OTHER");  // overwrites the existing key's value
    EXPECT_TRUE(store.isDirty());
    // The target name already exists as "Other", so that spelling stays and takes the value "v",
    // while "Key" disappears. One key is left, not two.
    EXPECT_EQ(keyNames(s), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(s->getVal("other", false, ""), "v");
}

TEST(StoreTree, MissingThingsAreNeverErrorsAndKeepTheStoreClean) {
    MemoryStore store;
    StoreSection* s = store.getSection("S");
    s->setVal("a", "1");
    store.save(true);
    s->deleteKey("missing");
    store.deleteKey("Nowhere", "a");
    store.deleteSection("Nowhere/Deeper");
    // An empty path names no sub-section and does not stand for the section itself: "S" is still
    // listed at the end.
    s->deleteSection("");
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(s->getVal("missing", true, "  d  "), "  d  ");  // the default is never trimmed
    // A setter whose path names no section does nothing.
    store.setVal(" / ", "k", "v");
    EXPECT_FALSE(store.isDirty());
    std::vector<std::string> names;
    store.getSectionNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"S"}));
}

TEST(StoreTree, FullNameListsAndDeleteSection) {
    MemoryStore store;
    // Making "a/x/y" also makes "a" and "a/x" on the way, so the later "a" finds the existing
    // section and adds nothing.
    for (const char* path : {"b", "a/x/y", "a"}) store.getSection(path);
    std::vector<std::string> full, direct;
    store.getSectionNames(full, true);
    // The root's own children come first, and deeper sections follow with their full paths.
    EXPECT_EQ(full, (std::vector<std::string>{"a", "b", "a/x", "a/x/y"}));
    store.getRootSection()->findSection("A")->getSectionNames(direct, false);
    EXPECT_EQ(direct, (std::vector<std::string>{"x"}));
    EXPECT_TRUE(store.findSection("a")->isTopLevel());
    EXPECT_FALSE(store.findSection("a/x")->isTopLevel());

    // The path is relative to the section it is called on, and is trimmed and matched in any
    // letter case. Removing "x" takes "x/y" with it.
    store.findSection("a")->deleteSection(" X ");
    EXPECT_EQ(store.findSection("a/x/y"), nullptr);
    EXPECT_NE(store.findSection("a"), nullptr);
    EXPECT_TRUE(store.isDirty());
}

TEST(StoreTree, CopySectionMakesAnIndependentDeepCopy) {
    // The null pointer ends the list of paths whose sections hold block data instead of keys.
    const char* blocks[] = {"src/Block", nullptr};
    MemoryStore source("source", blocks), target("target", blocks);
    source.setVal("src", "k", "v");
    source.setVal("src/sub", "deep", "1");
    source.getSection("src/Block")->setBlockData("line 1\nline 2\n");
    target.setVal("copy", "stale", "x");

    // The copy replaces the whole target section, so "stale" must be gone afterwards. It is not a
    // merge.
    target.copySection(source, "src", "copy");
    // Changed after the copy was made: the target must still read "v", which shows that the two
    // share no storage.
    source.setVal("src", "k", "changed");
    EXPECT_EQ(target.getVal("copy", "k", false, ""), "v");
    EXPECT_FALSE(target.hasKey("copy", "stale"));
    EXPECT_EQ(target.getVal("copy/sub", "deep", false, ""), "1");
    EXPECT_EQ(target.findSection("copy/sub")->getFullName(), "copy/sub");
    // Copied sub-sections must point at the store they now live in, not at the one they came from.
    EXPECT_EQ(target.findSection("copy/sub")->store(), &target);
    // Only "src/Block" is in the target's list, so "copy/Block" holds block data because that kind
    // travels with the copied section.
    EXPECT_EQ(target.findSection("copy/Block")->getBlockData(), "line 1\nline 2\n");

    // Without a new name the same path is replaced.
    MemoryStore other;
    other.copySection(source, "src", "");
    EXPECT_EQ(other.getVal("src", "k", false, ""), "changed");
    EXPECT_TRUE(other.isDirty());
}

TEST(StoreTree, CopySectionWithinOneStore) {
    struct Case {
        const char* what;
        const char* source;
        const char* target;
        // Keys of the target afterwards, as "section:key=value" lines.
        std::vector<std::string> expected;
    } cases[] = {
        {"onto its own parent", "a/b", "a", {"a:kb=2", "a/c:kc=3"}},
        {"onto its grandparent", "a/b/c", "a", {"a:kc=3"}},
        {"onto itself", "a", "", {"a:ka=1", "a/b:kb=2", "a/b/c:kc=3"}},
        {"into its own child", "a", "a/b", {"a:ka=1", "a/b:ka=1", "a/b/b:kb=2", "a/b/b/c:kc=3"}},
        {"into its own grandchild", "a", "a/b/c", {"a:ka=1", "a/b:kb=2", "a/b/c:ka=1", "a/b/c/b:kb=2", "a/b/c/b/c:kc=3"}},
        // The new target is made only after the source was copied, so the
        // copy does not hold an empty copy of the target itself.
        {"into a new descendant", "a", "a/b/c/d",
         {"a:ka=1", "a/b:kb=2", "a/b/c:kc=3", "a/b/c/d:ka=1", "a/b/c/d/b:kb=2", "a/b/c/d/b/c:kc=3"}},
        {"onto a sibling", "a/b", "x", {"a:ka=1", "a/b:kb=2", "a/b/c:kc=3", "x:kb=2", "x/c:kc=3"}},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        store.setVal("a", "ka", "1");
        store.setVal("a/b", "kb", "2");
        store.setVal("a/b/c", "kc", "3");
        // Source and target are the same store, so replacing the target may destroy the source or
        // change what is still to be copied. For "a" into "a/b", the new "a/b" holds ka=1, and the
        // former "b" appears below it as "a/b/b" with its own child "c".
        store.copySection(store, c.source, c.target);
        std::vector<std::string> lines;
        store.forEachKey(
            [](StoreSection* s, const std::string& key, const std::string& value, void* user) {
                // The callback captures nothing, so its results travel through the user pointer.
                static_cast<std::vector<std::string>*>(user)->push_back(s->getFullName() + ":" + key + "=" + value);
                return true;
            },
            &lines);
        EXPECT_EQ(lines, c.expected) << c.what;
        EXPECT_TRUE(store.isDirty()) << c.what;
        // Every section knows its place after the copy, and none is left
        // that the case does not expect (an empty one has no key line).
        std::vector<std::string> sections;
        store.forEachSection(
            [](StoreSection* s, void* user) {
                if (!s->isRoot()) {
                    // Looking the section up through its parent must give the same object, so a
                    // stale parent pointer or a wrong child entry fails here.
                    EXPECT_EQ(s->getParent()->findChild(s->getName()), s) << s->getFullName();
                    static_cast<std::vector<std::string>*>(user)->push_back(s->getFullName());
                }
                return true;
            },
            &sections);
        for (const std::string& name : sections) {
            // A prefix test: the colon ends the name, so "a/b" is matched by "a/b:kb=2" but not by
            // "a/b/c:kc=3".
            EXPECT_TRUE(std::any_of(c.expected.begin(), c.expected.end(),
                                    [&](const std::string& line) { return line.rfind(name + ":", 0) == 0; }))
                << c.what << ": unexpected section " << name;
        }
    }
}

TEST(StoreTree, CopySectionRefusesASourcePathThatNamesNoSection) {
    // An empty path and a missing section are refused alike, from this store
    // and from another one, and the target keeps its keys and children.
    for (const char* source : {"", " / ", "//", "missing", "a/missing"}) {
        for (bool fromOther : {false, true}) {
            MemoryStore store, other;
            store.setVal("a", "ka", "1");
            store.setVal("a/b", "kb", "2");
            // Starts each case clean, so the dirty check at the end proves that the refused copy
            // touched nothing.
            store.save(true);
            EXPECT_THROW(store.copySection(fromOther ? other : store, source, "a"), config::Exception) << source;
            EXPECT_EQ(store.getVal("a", "ka", false, ""), "1") << source;
            EXPECT_EQ(store.getVal("a/b", "kb", false, ""), "2") << source;
            // Looking for the missing source must not create it.
            EXPECT_EQ(store.findSection("missing"), nullptr) << source;
            EXPECT_FALSE(store.isDirty()) << source;
        }
    }
}

TEST(StoreTree, SaveRulesWithTokensAndAutoSave) {
    struct Case {
        const char* what;
        bool autoSave;
        bool forcedToken;
        int changes;
        int savesAtRelease;
    } cases[] = {
        {"auto-save batches ten changes into one save", true, false, 10, 1},
        {"without auto-save the last token writes nothing", false, false, 3, 0},
        {"a forced token always writes", false, true, 0, 1},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        store.setAutoSave(c.autoSave);
        config::DeferSave* token = store.allocDeferSave(c.forcedToken);
        EXPECT_TRUE(store.hasDeferSaves());
        for (int i = 0; i < c.changes; ++i) store.setInt("S", std::string("k") + std::to_string(i), i);
        // While a token is out nothing is written, even with auto-save on and ten changes made.
        EXPECT_EQ(store.saveCount(), 0) << c.what;
        config::DeferSave::release(token);
        EXPECT_FALSE(store.hasDeferSaves());
        EXPECT_EQ(store.saveCount(), c.savesAtRelease) << c.what;
    }

    MemoryStore store;
    store.save(false);  // clean: nothing
    EXPECT_EQ(store.saveCount(), 0);
    store.save(true);   // forced: written anyway
    EXPECT_EQ(store.saveCount(), 1);
    {
        config::ScopedDeferSave token(store, true);
        store.setVal("S", "k", "v");
    }
    EXPECT_EQ(store.saveCount(), 2);
    // Saved lines end in a carriage return and a line feed.
    EXPECT_EQ(store.savedText(), "[S]\r\nk=v\r\n");
}

// Tokens come back in any order, not only the last one first: the store
// saves (with auto-save) when the last of them is back, and a forced one
// writes at its own release whatever else is out.
TEST(StoreTree, TokensReleasedInAnyOrderSaveWhenTheLastIsBack) {
    struct Case {
        const char* what;
        std::vector<int> order;  // of the tokens 0, 1, 2
        int forced;              // the forced token, or -1
        // Save counts add up over the releases. With tokens 0, 1, 2 returned in that order and
        // token 1 forced, the counts are 0, 1, 1: the forced release writes the change, so the
        // store is clean when the last token comes back. When the forced token is itself the last,
        // its release writes once, not twice.
        std::vector<int> savesAfterEach;
    } cases[] = {
        {"the last made first", {2, 1, 0}, -1, {0, 0, 1}},
        {"the first made first", {0, 1, 2}, -1, {0, 0, 1}},
        {"the middle one first, then the first", {1, 0, 2}, -1, {0, 0, 1}},
        {"the middle one first, then the last", {1, 2, 0}, -1, {0, 0, 1}},
        {"a forced one in the middle", {0, 1, 2}, 1, {0, 1, 1}},
        {"a forced one last", {2, 0, 1}, 1, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStore store;
        store.setAutoSave(true);
        config::DeferSave* tokens[3];
        // With forced at -1 no index matches, so all three tokens are ordinary ones.
        for (int i = 0; i < 3; ++i) tokens[i] = store.allocDeferSave(i == c.forced);
        store.setVal("S", "k", "v");
        for (size_t step = 0; step < c.order.size(); ++step) {
            config::DeferSave::release(tokens[c.order[step]]);
            EXPECT_EQ(store.saveCount(), c.savesAfterEach[step]) << "after release " << step;
            EXPECT_EQ(store.hasDeferSaves(), step + 1 < c.order.size()) << "after release " << step;
        }
        EXPECT_FALSE(store.isDirty());
        // A token made after all came back works as the first one did.
        store.setVal("S", "k", "w");
        // No token is out and auto-save is on, so this one set is written at once and adds exactly
        // one save.
        EXPECT_EQ(store.saveCount(), c.savesAfterEach.back() + 1);
    }
    // Tokens still out when the store goes are freed with it (the sanitizer
    // sees a leak otherwise).
    auto store = std::make_unique<MemoryStore>();
    store->allocDeferSave(false);
    store->allocDeferSave(true);
    store.reset();
}

TEST(StoreTree, FailedSavesKeepTheStoreDirtyAndNeverEndTheProgramWhileUnwinding) {
    FailingStore store;
    store.setAutoSave(true);
    // Auto-save runs inside setVal, so the commit error reaches its caller. The value stays in
    // memory unsaved, and the store remains dirty.
    EXPECT_THROW(store.setVal("S", "k", "v"), std::runtime_error);
    EXPECT_TRUE(store.isDirty());

    // Here the save runs when the handle goes out of scope, so the error has to leave its
    // destructor to be caught.
    EXPECT_THROW(
        {
            config::WriteLockedStoreSection section(store, "S");
            section->setVal("other", "1");
        },
        std::runtime_error);
    // The failed save must not leave the write lock held, or other threads would wait for it
    // without end.
    EXPECT_EQ(store.lock().getExclusiveLockCount(), 0);

    // An exception already on its way out wins; the handle's save error is
    // logged and the store stays dirty.
    const int before = store.attempts;
    try {
        config::WriteLockedStoreSection section(store, "S");
        // Nothing is set in this block, but the store is still dirty from the failures above, so
        // the handle tries one more save while this exception unwinds. A second exception leaving
        // a destructor at that point would end the program through std::terminate.
        throw std::logic_error("caller's error");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "caller's error");
    }
    EXPECT_EQ(store.attempts, before + 1);
    EXPECT_TRUE(store.isDirty());
    // The handle's token is returned even though its save failed. One left behind would hold back
    // later saves.
    EXPECT_FALSE(store.hasDeferSaves());
}

TEST(StoreTree, DumpWritesBracesBracketsIndentAndBlockData) {
    const char* blocks[] = {"Block", nullptr};
    MemoryStore store("m", blocks);
    store.setVal("", "ignored", "x");  // no section: nothing
    store.getRootSection()->setVal("rootKey", "r");
    store.setVal("A", "k", "v");
    store.setVal("A/Sub", "s", "t");
    store.getSection("Block")->setBlockData("one\n  two\n");
    // With kDumpMaskSecrets the dump prints "<enciphered>" in place of this value.
    store.setVal("Secret", "password", std::string(80, 'A'));

    std::ostringstream bracketed;
    store.dump(bracketed, config::kDumpBracketed | config::kDumpMaskSecrets, "");
    // The root's key comes first, without a dash or a header. Each nesting level indents by two
    // blanks, and the empty line comes once per top-level section, after its sub-sections. Block
    // data keeps its own leading blanks on top of the indent, so "  two" is printed with four.
    EXPECT_EQ(bracketed.str(),
              "{rootKey} = [r]\n"
              "[A]\n"
              "- {k} = [v]\n"
              "  [A/Sub]\n"
              "  - {s} = [t]\n"
              "\n"
              "[Block]\n"
              "  --- BEGIN BLOCK DATA ---\n"
              "  one\n"
              "    two\n"
              "  --- END BLOCK DATA ---\n"
              "\n"
              "[Secret]\n"
              "- {password} = [<enciphered>]\n"
              "\n");
    std::ostringstream plain;
    store.findSection("A")->dump(plain, 0, ">");
    // The prefix goes before the indent on each line with text, while the closing empty line has
    // none.
    EXPECT_EQ(plain.str(), ">[A]\n>- k = v\n>  [A/Sub]\n>  - s = t\n\n");
}

TEST(StoreTree, TraversalsVisitInOrderAndStopAtFalse) {
    MemoryStore store;
    store.getRootSection()->setVal("r", "0");
    store.setVal("a", "k1", "1");
    store.setVal("a/x", "k2", "2");
    store.setVal("b", "k3", "3");
    std::vector<std::string> seen;
    store.forEachSection(
        [](StoreSection* s, void* user) {
            // The walk starts at the root, which gets a label of its own here so that its visit
            // shows in the list.
            static_cast<std::vector<std::string>*>(user)->push_back(s->isRoot() ? "<root>" : s->getFullName());
            return true;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"<root>", "a", "a/x", "b"}));

    seen.clear();
    store.forEachKey(
        [](StoreSection*, const std::string& key, const std::string& value, void* user) {
            auto* out = static_cast<std::vector<std::string>*>(user);
            out->push_back(key + "=" + value);
            // Returning false at "k2" ends the whole walk, not just that section: "k2" itself is
            // recorded, but "k3" in section "b" is not reached.
            return key != "k2";
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"r=0", "k1=1", "k2=2"}));
}

TEST(StoreTree, CopyKeysCloneBlockDataAndEmptiness) {
    MemoryStore store;
    store.addBlockDataSection("Templates/Item Block");
    StoreSection* s = store.getSection("S");
    s->setVal("keep", "1");
    // With true the given keys are added to those already there, so "keep" stays. The call with
    // false below drops the old keys first.
    s->copyKeys({{"a", "x"}, {"B", "y"}}, true);
    EXPECT_EQ(keyNames(s), (std::vector<std::string>{"a", "B", "keep"}));
    s->copyKeys({{"only", "z"}}, false);
    EXPECT_EQ(keyNames(s), (std::vector<std::string>{"only"}));

    // The path was registered above in another letter case and without blanks around the slash,
    // and must still be recognised as a block data section.
    StoreSection* block = store.getSection("templates / item block");
    EXPECT_TRUE(block->isBlockDataSection());
    EXPECT_TRUE(block->isEmpty());
    block->setBlockData("text");
    EXPECT_FALSE(block->isEmpty());
    EXPECT_FALSE(s->isBlockDataSection());

    // A clone made with a null parent is a root of its own, held by the returned pointer and not
    // part of the store's tree.
    std::unique_ptr<StoreSection> copy = s->clone(&store, nullptr, "Copy");
    EXPECT_EQ(copy->getVal("ONLY", false, ""), "z");
    EXPECT_TRUE(copy->isRoot());

    s->clear();
    EXPECT_TRUE(s->isEmpty());
}

TEST(StoreTree, LoadResetsAndLeavesTheStoreClean) {
    MemoryStore store;
    store.setVal("Old", "k", "v");
    StoreSection* old = store.findSection("Old");
    (void)old;
    std::istringstream in("[New]\r\nk=1\r\n");
    store.load(in);
    // After a load, memory matches the text just read, so nothing needs saving. A reset, checked
    // below, counts as a change and leaves the store dirty.
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(store.findSection("Old"), nullptr);
    EXPECT_EQ(store.getInt("New", "k", 0), 1);
    store.reset();
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(store.findSection("New"), nullptr);
}

TEST(StoreTree, StatisticsCountLoadsSavesReadsAndWrites) {
    MemoryStore store;
    store.setVal("S", "k", "v");
    (void)store.getVal("S", "k", false, "");
    store.save(true);
    std::istringstream in("[S]\nk=v\n");
    store.load(in);
    std::ostringstream out;
    // Called without a store object. Only the labels and units are checked, since the times and
    // rates differ from run to run.
    config::Store::dumpStats(out, "  ");
    const std::string text = out.str();
    for (const char* line : {"  Load store: ", "  Save store: ", "  Get val: ", "  Set val: "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("secs per million)"), std::string::npos);
    EXPECT_NE(text.find("/sec)"), std::string::npos);
    std::ostringstream description;
    description << store;
    EXPECT_EQ(description.str(), "memory store");
}

TEST(StoreTree, LargeSectionsFindKeysAndSectionsInAnyLetterCase) {
    MemoryStore store;
    StoreSection* s = store.getSection("Big");
    for (int i = 0; i < 100; ++i) {
        s->setVal(std::string("Key") + std::to_string(i), std::to_string(i));
        store.getSection(std::string("Big/Child") + std::to_string(i));
    }
    // Removes the even numbers under other spellings, leaving 50 keys and 50 children with odd
    // numbers.
    for (int i = 0; i < 100; i += 2) {
        s->deleteKey(std::string("KEY") + std::to_string(i));
        s->deleteSection(std::string("child") + std::to_string(i));
    }
    s->renameKey("key1", "Renamed");
    s->setVal("KEY3", "three");  // keeps the spelling Key3
    EXPECT_FALSE(s->hasKey("Key0"));
    EXPECT_FALSE(s->hasKey("key1"));
    EXPECT_EQ(s->getVal("RENAMED", false, ""), "1");
    EXPECT_EQ(s->getInt("key99", 0), 99);
    // The rename and the new value for "KEY3" add no key, so 100 less 50 deleted is still 50.
    EXPECT_EQ(keyNames(s).size(), 50u);
    EXPECT_EQ(store.findSection("big/CHILD0"), nullptr);
    ASSERT_NE(store.findSection("BIG/child99"), nullptr);
    // The full name gives the spelling used when the sections were made, not the one used to look
    // them up.
    EXPECT_EQ(store.findSection("BIG/child99")->getFullName(), "Big/Child99");

    // Copies find their names too, and are independent of the original.
    MemoryStore copy;
    copy.copySection(store, "big", "");
    // Emptied before the copy is read, so a copy that still relied on the original's entries would
    // fail below. Clearing removes the children too, as the last check shows.
    s->clear();
    StoreSection* c = copy.findSection("BIG");
    EXPECT_EQ(c->getVal("key3", false, ""), "three");
    EXPECT_NE(copy.findSection("big/child51"), nullptr);
    c->copyKeys({{"only", "1"}}, false);
    // After all keys are replaced, a look-up must not find an old name through a leftover index
    // entry.
    EXPECT_FALSE(c->hasKey("key3"));
    EXPECT_TRUE(c->hasKey("ONLY"));
    EXPECT_FALSE(s->hasKey("key3"));
    EXPECT_EQ(store.findSection("big/child99"), nullptr);
}

// The containers are given back their spare room when a batch ends; what
// the batch wrote, and what is written after it, reads back whole and in
// the file's order.
TEST(StoreTree, KeysWrittenInABatchSurviveItsEnd) {
    MemoryStore store;
    {
        config::ScopedDeferSave outer(store);
        {
            // The end of the inner token does not end the batch, because the outer one is still
            // out. The write to "S/Sub" therefore belongs to the same batch.
            config::ScopedDeferSave inner(store);
            // Counting down makes new keys land ahead of most of those already there. The letter
            // repeats every 26 numbers, so n = 27 gives thirty times 'b'.
            for (int n = 40; n >= 0; --n) store.setVal("S", "key" + std::to_string(n), std::string(30, 'a' + n % 26));
        }
        store.setVal("S/Sub", "inner", "x");
    }
    store.setVal("S", "key0", "changed");
    store.setVal("S", "zz", "after the batch");
    for (int n = 0; n <= 40; ++n)
        EXPECT_EQ(store.getString("S", "key" + std::to_string(n), ""),
                  n == 0 ? std::string("changed") : std::string(30, 'a' + n % 26))
            << n;
    EXPECT_EQ(store.getString("S", "zz", ""), "after the batch");
    EXPECT_EQ(store.getString("S/Sub", "inner", ""), "x");
    std::vector<std::string> keys = keyNames(store.findSection("S"));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), config::NameLess())) << testing::PrintToString(keys);
    // 41 keys from key0 to key40 plus "zz" make 42. Setting key0 again adds none.
    EXPECT_EQ(keys.size(), 42u);
}

// A section's sub-sections live in one block that grows, shrinks to fit
// when the store's tokens are back and takes an index past sixteen: at
// each size on either side of those edges, sub-sections made in any
// order, some removed, replaced by copies and made again, with the block
// compacted between the changes, are all found in any letter case, know
// their parent and list in name order.
TEST(StoreTree, SubSectionsStayFoundAndOrderedAcrossTheirBlocksSizesAndCompactions) {
    for (int count : {1, 2, 4, 5, 8, 9, 16, 17, 40}) {
        SCOPED_TRACE(count);
        MemoryStore store;
        MemoryStore source;
        source.setVal("From", "copied", "yes");
        // Uses the store's own name order, so "Sub 10" comes before "Sub 2" here as well.
        std::map<std::string, std::string, config::NameLess> model;  // name -> its value of "n"
        const auto name = [](int i) { return "Sub " + std::to_string(i); };
        // Compares the whole section with the model: first the list of names, then each
        // sub-section by upper case path, parent, direct look-up and value. A failed ASSERT
        // returns from this lambda only, so the test itself carries on.
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            StoreSection* top = store.findSection("Top");
            ASSERT_NE(top, nullptr);
            std::vector<std::string> names;
            top->getSectionNames(names, false);
            std::vector<std::string> expected;
            for (const auto& entry : model) expected.push_back(entry.first);
            EXPECT_EQ(names, expected);
            for (const auto& [sub, value] : model) {
                std::string upper = sub;
                for (char& c : upper) c = misc::asciiUpper(c);
                StoreSection* s = store.findSection("top/" + upper);
                ASSERT_NE(s, nullptr) << sub;
                EXPECT_EQ(s->getParent(), top) << sub;
                EXPECT_EQ(top->findChild(sub), s) << sub;
                EXPECT_EQ(s->getVal("n", false, "none"), value) << sub;
            }
        };
        {
            // The token puts off compaction until the end of this scope, so the same check runs
            // once on the grown block and once on the compacted one.
            config::ScopedDeferSave token(store);
            // Seven apart, round and round: insertions at the front, the
            // back and between.
            for (int k = 0; k < count; ++k) {
                // Seven shares no factor with any of the counts, so each number comes up exactly
                // once. For count 5 the order is 2, 4, 1, 3, 0. A count that is a multiple of
                // seven would repeat some numbers and miss others, which the size check below
                // would report.
                const int at = (k * 7 + count / 2) % count;
                store.setVal("Top/" + name(at), "n", std::to_string(at));
                model[name(at)] = std::to_string(at);
            }
            ASSERT_EQ(model.size(), static_cast<size_t>(count));
            check("made");
        }
        check("compacted after making");
        {
            config::ScopedDeferSave token(store);
            for (int i = 0; i < count; i += 3) {
                store.deleteSection("Top/" + name(i));
                model.erase(name(i));
            }
            check("some removed");
        }
        check("compacted after removing");
        {
            config::ScopedDeferSave token(store);
            // Numbers 1, 5, 9 and so on. Some still exist and are replaced in place, while others,
            // such as 9, were removed above and are made anew by the copy.
            for (int i = 1; i < count; i += 4) {
                store.copySection(source, "From", "Top/" + name(i));
                // The copied section has only the key "copied", so reading "n" gives the default
                // "none" used in the check.
                model[name(i)] = "none";
            }
            // Multiples of six were all removed in the step before, and none was copied over since
            // those numbers are odd. Each is therefore made again from nothing.
            for (int i = 0; i < count; i += 6) {
                store.setVal("Top/" + name(i), "n", "again");
                model[name(i)] = "again";
            }
            // A number not used before, so the block also takes in a new name after the removals.
            store.setVal("Top/" + name(count + 1), "n", "new");
            model[name(count + 1)] = "new";
            check("replaced and made again");
        }
        check("compacted after replacing");
        MemoryStore back;
        store.save(true);
        std::istringstream in(store.savedText());
        back.load(in);
        back.save(true);
        // Loading the saved text and saving it again must give the same bytes, which covers the
        // order of sections as well as their keys.
        EXPECT_EQ(back.savedText(), store.savedText());
        {
            config::ScopedDeferSave token(store);
            // The loop walks the model, not the store's own list, so deleting sections cannot
            // disturb it. The model is cleared only after the loop for the same reason.
            for (const auto& entry : model) store.deleteSection("Top/" + entry.first);
            model.clear();
            // Adding to a section that has just lost all its children checks that neither the
            // emptied block nor an old index gets in the way.
            store.setVal("Top/" + name(0), "n", "last");
            model[name(0)] = "last";
        }
        check("all removed, one made");
    }
}
