// A section's keys against a plain ordered map of the same names: the order
// of listing and of the saved text, the letter case rules, and walks whose
// callback changes the section.

#include "config/store.h"
#include "config/tests/storeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using config::MemoryStore;
using config::StoreSection;
using config_test::keyNames;

namespace {

using Model = std::map<std::string, std::string, config::NameLess>;

using config_test::modelSet;

std::vector<std::string> modelNames(const Model& model) {
    std::vector<std::string> names;
    for (const auto& entry : model) names.push_back(entry.first);
    return names;
}

// The key lines of the saved text, in their order.
std::vector<std::string> savedKeyLines(MemoryStore& store) {
    store.save(true);
    std::istringstream in(store.savedText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '[') lines.push_back(line);
    }
    return lines;
}

void expectSameAsModel(MemoryStore& store, StoreSection* s, const Model& model, const std::string& what) {
    ASSERT_EQ(keyNames(s), modelNames(model)) << what;
    for (const auto& [key, value] : model) {
        std::string upper = key, lower = key;
        for (char& c : upper) c = misc::asciiUpper(c);
        for (char& c : lower) c = misc::asciiLower(c);
        EXPECT_EQ(s->getVal(upper, false, "<none>"), value) << what << ": " << key;
        EXPECT_EQ(s->getVal(lower, false, "<none>"), value) << what << ": " << key;
    }
    std::vector<std::string> expected;
    for (const auto& [key, value] : model) expected.push_back(key + "=" + value);
    EXPECT_EQ(savedKeyLines(store), expected) << what;
}

}  // namespace

// Insertions in every position (first, last, between), names that differ
// only in letter case or are prefixes of each other, bytes above 0x7F and
// punctuation that sorts between the letters' cases.
TEST(StoreKeyOrder, KeysListAndSaveInNameOrderWhateverTheOrderOfSetting) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sets;  // in this order
        std::vector<std::string> names;                         // as listed afterwards
    };
    const std::vector<Case> cases = {
        {"ascending", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {"a", "b", "c"}},
        {"descending", {{"c", "3"}, {"b", "2"}, {"a", "1"}}, {"a", "b", "c"}},
        {"into the middle", {{"a", "1"}, {"d", "4"}, {"c", "3"}, {"b", "2"}}, {"a", "b", "c", "d"}},
        {"case only: first spelling stays", {{"Key", "1"}, {"KEY", "2"}, {"key", "3"}}, {"Key"}},
        {"case folds before ordering", {{"b", "1"}, {"A", "2"}, {"C", "3"}, {"a", "4"}}, {"A", "b", "C"}},
        {"prefixes", {{"ab", "1"}, {"a", "2"}, {"abc", "3"}, {"AB", "4"}}, {"a", "ab", "abc"}},
        // '_' lies between 'Z' and 'a' in bytes; folded, it sorts before every letter.
        {"underscore before letters", {{"_x", "1"}, {"Zed", "2"}, {"alpha", "3"}}, {"_x", "alpha", "Zed"}},
        {"bytes above 0x7F last, unfolded",
         {{"\xC3\xA9t\xC3\xA9", "1"}, {"\xC3\x89T\xC3\x89", "2"}, {"ete", "3"}},
         {"ete", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}},
        {"digits", {{"Key10", "1"}, {"Key2", "2"}, {"Key1", "3"}}, {"Key1", "Key10", "Key2"}},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        StoreSection* s = store.getSection("S");
        Model model;
        for (const auto& [key, value] : c.sets) {
            s->setVal(key, value);
            modelSet(model, key, value);
        }
        EXPECT_EQ(keyNames(s), c.names) << c.what;
        expectSameAsModel(store, s, model, c.what);
    }
}

// A long seeded run of sets, deletes, renames and merges on one section of a
// few hundred names (many sharing a spelling in another letter case), with
// the map as the reference after every step.
TEST(StoreKeyOrder, ManyKeysFollowAnOrderedMapThroughEveryKindOfChange) {
    MemoryStore store;
    StoreSection* s = store.getSection("Channel/Settings");
    Model model;
    std::mt19937 random(86);
    auto name = [&] {
        std::string n = "k" + std::to_string(random() % 300);
        if (random() % 3 == 0) n[0] = 'K';
        if (random() % 5 == 0) n += "_x";
        return n;
    };
    for (int step = 0; step < 3000; ++step) {
        const unsigned kind = random() % 10;
        const std::string key = name();
        if (kind < 5) {
            const std::string value = "v" + std::to_string(step);
            s->setVal(key, value);
            modelSet(model, key, value);
        } else if (kind < 8) {
            s->deleteKey(key);
            model.erase(key);
        } else if (kind < 9) {
            const std::string to = name();
            s->renameKey(key, to);
            const config::NameLess less;
            auto from = model.find(key);
            if (from != model.end() && (less(key, to) || less(to, key))) {
                const std::string value = from->second;
                model.erase(from);
                modelSet(model, to, value);
            }
        } else {
            config::KeyValueMap merged = {{name(), "m" + std::to_string(step)}, {name(), "n"}};
            s->copyKeys(merged, true);
            for (const auto& [k, v] : merged) modelSet(model, k, v);
        }
        if (step % 250 == 0) {
            ASSERT_EQ(keyNames(s), modelNames(model)) << "step " << step;
        }
    }
    expectSameAsModel(store, s, model, "after the run");

    // The same keys read back from the saved text, in the same order.
    MemoryStore loaded;
    std::istringstream in(store.savedText());
    loaded.load(in);
    expectSameAsModel(loaded, loaded.findSection("channel/settings"), model, "loaded back");
}

// A file's keys in any order, repeated in another letter case or under a
// second header of the same section, read as setting them one after the
// other in the file's order would leave them.
TEST(StoreKeyOrder, LoadedKeysInAnyOrderReadAsSetInTheFilesOrder) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;  // the saved key lines afterwards
    };
    std::string descending;
    std::vector<std::string> ascending;
    for (int i = 2999; i >= 0; --i) descending += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    for (int i = 0; i < 3000; ++i) ascending.push_back("K" + std::to_string(i) + "=" + std::to_string(i));
    std::sort(ascending.begin(), ascending.end(), [](const std::string& a, const std::string& b) {
        return config::NameLess()(a.substr(0, a.find('=')), b.substr(0, b.find('=')));
    });
    const std::vector<Case> cases = {
        {"in order", "[S]\na=1\nb=2\n", {"a=1", "b=2"}},
        {"reversed", "[S]\nc=3\nb=2\na=1\n", {"a=1", "b=2", "c=3"}},
        {"repeat of the last key", "[S]\na=1\nA=2\n", {"a=2"}},
        {"repeat further on: first spelling, last value", "[S]\nKey=1\nother=2\nKEY=3\nkey=4\n",
         {"Key=4", "other=2"}},
        {"a second header of the section", "[S]\nb=1\n[T]\nx=9\n[s]\na=2\nB=3\n", {"a=2", "b=3", "x=9"}},
        {"two sections out of order, the first one again",
         "[S]\nb=1\na=2\n[T]\ny=1\nx=2\n[S]\nc=3\nA=4\n",
         {"a=4", "b=1", "c=3", "x=2", "y=1"}},
        {"thousands out of order", "[S]\n" + descending, ascending},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        std::istringstream in(c.text);
        store.load(in);
        EXPECT_EQ(savedKeyLines(store), c.lines) << c.what;
        // Look-ups after the load find every key under any spelling.
        for (const std::string& line : c.lines) {
            const std::string key = line.substr(0, line.find('=')), value = line.substr(line.find('=') + 1);
            std::string upper = key;
            for (char& ch : upper) ch = misc::asciiUpper(ch);
            const char* section = store.findSection("S")->hasKey(key) ? "S" : "T";
            EXPECT_EQ(store.getVal(section, upper, false, "<none>"), value) << c.what << ": " << key;
        }
    }
}

// Values that the file format has to escape come back whole, and a value
// holding "=" never moves the key's end.
TEST(StoreKeyOrder, ValuesWithEqualsSignsLineBreaksAndPercentsRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Equals", "a=b=c"},
        {"Empty", ""},
        {"Lines", "one\ntwo\r\nthree"},
        {"Percent", "100% and %41"},
        {"Spaces", "  padded  "},
        {"Long", std::string(5000, 'x') + "=" + std::string(3, '\n')},
    };
    MemoryStore store;
    StoreSection* s = store.getSection("Values");
    for (const auto& [key, value] : values) s->setVal(key, value);
    store.save(true);
    MemoryStore loaded;
    std::istringstream in(store.savedText());
    loaded.load(in);
    for (const auto& [key, value] : values)
        EXPECT_EQ(loaded.getVal("values", key, false, "<none>"), value) << key;
    EXPECT_EQ(keyNames(loaded.findSection("Values")), keyNames(s));
}

// A walk's callback may change the keys of the section walked: the walk
// goes on after the key it visited, with keys added after it seen and keys
// removed not, and never reads freed entries.
TEST(StoreKeyOrder, WalkGoesOnAfterTheVisitedKeyWhenTheCallbackChangesTheSection) {
    struct Case {
        const char* what;
        const char* at;      // the visit that changes the section
        const char* remove;  // a key deleted then, or null
        const char* add;     // a key set then, or null
        std::vector<std::string> visited;
    };
    const std::vector<Case> cases = {
        {"nothing changes", "c", nullptr, nullptr, {"a", "c", "e", "g"}},
        {"visited key deleted", "c", "c", nullptr, {"a", "c", "e", "g"}},
        {"next key deleted", "c", "e", nullptr, {"a", "c", "g"}},
        {"earlier key deleted", "e", "a", nullptr, {"a", "c", "e", "g"}},
        {"key added after", "c", nullptr, "d", {"a", "c", "d", "e", "g"}},
        {"key added before", "e", nullptr, "b", {"a", "c", "e", "g"}},
        {"key added at the end", "g", nullptr, "h", {"a", "c", "e", "g", "h"}},
        {"visited key replaced by a later one", "c", "c", "f", {"a", "c", "e", "f", "g"}},
        {"everything else deleted", "a", "g", nullptr, {"a", "c", "e"}},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        StoreSection* s = store.getSection("S");
        // Enough keys that adding one moves the entries to a new vector.
        for (const char* key : {"a", "c", "e", "g"}) s->setVal(key, std::string(40, *key));
        struct Walk {
            const Case* c;
            std::vector<std::string> visited;
        } walk{&c, {}};
        s->forEachKey(
            [](StoreSection* section, const std::string& key, const std::string& value, void* user) {
                auto* w = static_cast<Walk*>(user);
                EXPECT_EQ(value, std::string(40, key[0]));
                w->visited.push_back(key);
                if (key == w->c->at) {
                    if (w->c->remove) section->deleteKey(w->c->remove);
                    if (w->c->add) section->setVal(w->c->add, std::string(40, w->c->add[0]));
                }
                return true;
            },
            false, &walk);
        EXPECT_EQ(walk.visited, c.visited) << c.what;
    }
}

// More sections than it takes for a hash index, replaced by a copy in
// place, deleted and made again: every one is found under any spelling and
// knows its parent, and the replaced one holds the copy's keys.
TEST(StoreKeyOrder, IndexedSectionsStayFindableThroughReplaceDeleteAndRemake) {
    MemoryStore store;
    for (int i = 0; i < 40; ++i) store.setVal("Channels/C" + std::to_string(i), "n", std::to_string(i));
    MemoryStore source;
    source.setVal("Other", "copied", "yes");
    for (int i : {0, 17, 39}) store.copySection(source, "Other", "Channels/c" + std::to_string(i));
    for (int i = 1; i < 40; i += 3) store.deleteSection("CHANNELS/c" + std::to_string(i));
    for (int i = 1; i < 40; i += 6) store.setVal("channels/C" + std::to_string(i), "again", "1");

    StoreSection* channels = store.findSection("channels");
    ASSERT_NE(channels, nullptr);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "c" + std::to_string(i);
        StoreSection* s = channels->findChild(name);
        const bool deleted = i % 3 == 1, remade = i % 6 == 1, copied = i == 0 || i == 17 || i == 39;
        if (deleted && !remade) {
            EXPECT_EQ(s, nullptr) << name;
            continue;
        }
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->getParent(), channels) << name;
        EXPECT_EQ(store.findSection("CHANNELS/" + name), s) << name;
        EXPECT_EQ(s->getVal("copied", false, "no"), copied ? "yes" : "no") << name;
        EXPECT_EQ(s->hasKey("n"), !copied && !deleted) << name;
        EXPECT_EQ(s->hasKey("again"), remade) << name;
    }
    std::vector<std::string> names;
    channels->getSectionNames(names, false);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), config::NameLess())) << names.size();
}
