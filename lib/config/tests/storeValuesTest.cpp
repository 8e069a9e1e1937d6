// A value is held in place up to a few bytes and in a block of its own
// beyond: whatever its length and bytes, every way in and out of the store
// must give back exactly what went in.

#include "config/iniFileStore.h"
#include "config/tests/storeTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using config::IniFileStore;
using config::StoreSection;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

using namespace std::string_literals;

struct ValueCase {
    const char* what;
    std::string value;
    std::string onDisk;  // as a key line holds it
};

const std::vector<ValueCase>& valueCases() {
    static const std::vector<ValueCase> cases = {
        {"empty", "", ""},
        {"one byte", "1", "1"},
        {"the longest held in place", "1234567", "1234567"},
        {"one past it", "12345678", "12345678"},
        {"a time", "1797725643", "1797725643"},
        {"fifteen bytes", "abcdefghijklmno", "abcdefghijklmno"},
        {"sixteen bytes", "abcdefghijklmnop", "abcdefghijklmnop"},
        {"long", "http://127.0.0.1:35359/f/0?" + std::string(300, 'x'),
         "http://127.0.0.1:35359/f/0?" + std::string(300, 'x')},
        {"NUL in place", "a\0b"s, "a%00b"},
        {"NUL at the end past the edge", "abcdefg\0"s, "abcdefg%00"},
        {"NULs only, long", std::string(40, '\0'),
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "%00";
             return s;
         }()},
        {"UTF-8 in place", "Gr\xC3\xBC\xC3\x9F\x65", "Gr\xC3\xBC\xC3\x9F\x65"},
        {"UTF-8, long", "\xE6\x9D\xB1\xE4\xBA\xAC \xE2\x80\x94 Z\xC3\xBCrich",
         "\xE6\x9D\xB1\xE4\xBA\xAC \xE2\x80\x94 Z\xC3\xBCrich"},
        {"escapes in place", "100%\n", "100%25%0A"},
        {"escapes, long", "line one\r\nline two 100%", "line one%0D%0Aline two 100%25"},
    };
    return cases;
}

std::string keyOf(size_t i) { return "Key" + std::to_string(10 + i); }

// Every case as a key of one section, in the order the file holds them.
std::string sectionText(const char* header) {
    std::string text = "["s + header + "]\r\n";
    for (size_t i = 0; i < valueCases().size(); ++i) text += keyOf(i) + "=" + valueCases()[i].onDisk + "\r\n";
    return text;
}

void expectEveryCase(const StoreSection* section, const char* where) {
    ASSERT_NE(section, nullptr) << where;
    for (size_t i = 0; i < valueCases().size(); ++i) {
        const ValueCase& c = valueCases()[i];
        std::string got;
        EXPECT_TRUE(section->getKeyVal(keyOf(i), &got)) << where << ": " << c.what;
        EXPECT_EQ(got, c.value) << where << ": " << c.what;
        EXPECT_EQ(section->getVal(keyOf(i), false, "default"), c.value) << where << ": " << c.what;
    }
}

}  // namespace

TEST(StoreValues, EveryLengthAndByteIsSetReplacedCopiedSavedAndLoadedAsItWas) {
    TempDir dir;
    IniFileStore store;
    StoreSection* section = store.getSection("Values");
    for (size_t i = 0; i < valueCases().size(); ++i) {
        const ValueCase& c = valueCases()[i];
        SCOPED_TRACE(c.what);
        section->setVal(keyOf(i), "placeholder");
        section->setVal(keyOf(i), c.value);
        EXPECT_EQ(section->getVal(keyOf(i), false, ""), c.value);

        // Shorter and longer, each across the edge of what is held in place.
        const std::string shorter = c.value.substr(0, c.value.size() / 2);
        const std::string longer = c.value + std::string(20, '+') + c.value;
        for (const std::string& next : {shorter, longer, c.value}) {
            section->setVal(keyOf(i), next);
            EXPECT_EQ(section->getVal(keyOf(i), false, ""), next);
        }
        // Trimmed reads take the blanks off the value as it stands.
        section->setVal("Padded", "  " + c.value + " \t");
        EXPECT_EQ(section->getVal("Padded", true, ""), std::string(misc::trimmedRef(c.value)));
    }
    section->deleteKey("Padded");
    expectEveryCase(section, "set");

    // Keys coming and going before them move every entry of the section.
    for (int i = 0; i < 40; ++i) section->setVal("A" + std::to_string(i), std::string(static_cast<size_t>(i), 'a'));
    for (int i = 0; i < 40; i += 3) section->deleteKey("A" + std::to_string(i));
    section->renameKey(keyOf(7), "Renamed");
    section->renameKey("Renamed", keyOf(7));
    expectEveryCase(section, "moved");
    for (int i = 0; i < 40; ++i) section->deleteKey("A" + std::to_string(i));

    // Copies: within the store, into another store, and key by key.
    store.copySection(store, "Values", "Copy/Of Values");
    expectEveryCase(store.findSection("Copy/Of Values"), "copied within the store");
    config::MemoryStore other;
    other.copySection(store, "Values", "");
    expectEveryCase(other.findSection("Values"), "copied to another store");
    config::KeyValueMap map;
    for (size_t i = 0; i < valueCases().size(); ++i) map.emplace(keyOf(i), valueCases()[i].value);
    store.getSection("By Keys")->copyKeys(map, false);
    expectEveryCase(store.findSection("By Keys"), "copied key by key");
    std::vector<std::string> walked;
    store.getSection("Values")->forEachKey(
        [](StoreSection*, const std::string& key, const std::string& value, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(key + "=" + value);
            return true;
        },
        false, &walked);
    ASSERT_EQ(walked.size(), valueCases().size());
    for (size_t i = 0; i < valueCases().size(); ++i) EXPECT_EQ(walked[i], keyOf(i) + "=" + valueCases()[i].value);

    // Saved, the file is what the format gives; loaded and saved again, the
    // same bytes.
    store.deleteSection("Copy");
    store.deleteSection("By Keys");
    const std::string path = dir.file("values.ini");
    store.saveAs(path, true);
    const std::string saved = readFile(path);
    EXPECT_EQ(saved, sectionText("Values"));
    IniFileStore back;
    back.load(path);
    expectEveryCase(back.findSection("Values"), "loaded");
    back.saveAs(dir.file("again.ini"), true);
    EXPECT_EQ(readFile(dir.file("again.ini")), saved);
}

TEST(StoreValues, TypedGettersReadValuesOfEveryLength) {
    config::MemoryStore store;
    StoreSection* section = store.getSection("Typed");
    struct Case {
        std::string value;
        int64_t number;  // what getInt64 gives with a default of -7
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", -7, {}},
        {"1 2", 1, {"1", "2"}},
        {"1234567", 1234567, {"1234567"}},
        {"12345678", 12345678, {"12345678"}},
        {"  1797725643 and then text", 1797725643, {"", "", "1797725643", "and", "then", "text"}},
        {"x 9223372036854775807", -7, {"x", "9223372036854775807"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        section->setVal("V", c.value);
        EXPECT_EQ(section->getInt64("V", -7), c.number);
        std::vector<std::string> pieces{"kept?"};
        section->getSplitStringVector("V", ' ', true, pieces);
        EXPECT_EQ(pieces, c.pieces);
    }
}

namespace {

using config_test::modelSet;

std::string modelText(const char* header, const config::KeyValueMap& model) {
    std::string text = "["s + header + "]\r\n";
    for (const auto& [key, value] : model) {
        text += key + "=";
        config::IniFormat::appendEscaped(text, value);
        text += "\r\n";
    }
    return text;
}

// The section's names and values; when it is the store's only section, the
// saved text too.
void expectModel(config::MemoryStore& store, const config::KeyValueMap& model, const std::string& where,
                 const char* name = "Channel") {
    const StoreSection* section = store.findSection(name);
    ASSERT_NE(section, nullptr) << where;
    std::vector<std::string> names;
    for (const auto& entry : model) names.push_back(entry.first);
    EXPECT_EQ(config_test::keyNames(section), names) << where;
    for (const auto& [key, value] : model) EXPECT_EQ(section->getVal(key, false, "missing"), value) << where << ": " << key;
    std::vector<std::string> sections;
    store.getSectionNames(sections, true);
    if (sections.size() != 1) return;
    store.save(true);
    EXPECT_EQ(store.savedText(), modelText(name, model)) << where;
}

}  // namespace

// A loaded section keeps its long values in its own block, as does one whose
// save tokens are all back (the section is compacted then). Each change below
// starts from such a section, and every value must read, walk and save as a
// map given the same changes holds it, before the next compaction and after.
TEST(StoreValues, LongValuesInTheSectionsBlockFollowAMapThroughChangesAndCompactions) {
    const std::string guid = "2B70779E-3287-4F27-874F-B878B88DF971";
    const std::string url = "http://127.0.0.1:42219/f/0?" + std::string(100, 'q');
    struct Step {
        const char* what;
        void (*change)(StoreSection& section, config::KeyValueMap& model);
    };
    static std::string longer;  // held by the steps, which take no captures
    longer = "a value longer than the one it replaces, " + std::string(60, 'z');
    const Step steps[] = {
        {"a long value replaced by a longer one",
         [](StoreSection& s, config::KeyValueMap& m) {
             s.setVal("ChannelGuid", longer);
             modelSet(m, "ChannelGuid", longer);
         }},
        {"a long value replaced by a short one and a short one by a long one",
         [](StoreSection& s, config::KeyValueMap& m) {
             s.setVal("RssChannelUrl", "x");
             modelSet(m, "RssChannelUrl", "x");
             s.setVal("LocalChannelId", "1797735852");
             modelSet(m, "LocalChannelId", "1797735852");
         }},
        {"a long value set to its own text and to a piece of itself",
         [](StoreSection& s, config::KeyValueMap& m) {
             const std::string own = s.getVal("HttpLastModified", false, "");
             s.setVal("HttpLastModified", own);
             s.setVal("HttpLastModified", own.substr(5));
             modelSet(m, "HttpLastModified", own.substr(5));
         }},
        {"long values rewritten with their own text, one of the same length and shorter ones",
         [](StoreSection& s, config::KeyValueMap& m) {
             const auto set = [&](const char* key, const std::string& value) {
                 s.setVal(key, value);
                 modelSet(m, key, value);
             };
             set("Guid", s.getVal("Guid", false, ""));
             set("LastFetchTime", "1797739999");
             set("CreationTime", "17977358");  // the shortest that is not held in place
             set("RssChannelUrl", s.getVal("RssChannelUrl", false, "").substr(0, 60));
         }},
        {"a long value made shorter, then longer than it was, then short again, in one batch",
         [](StoreSection& s, config::KeyValueMap& m) {
             const std::string url = s.getVal("RssChannelUrl", false, "");
             s.setVal("RssChannelUrl", url.substr(0, 20));
             s.setVal("RssChannelUrl", url + "&more");
             s.setVal("RssChannelUrl", url.substr(3, 9));
             s.setVal("HttpLastModified", "Wed, 16 Dec 2026 10:00:00 GMT, and then some");
             s.setVal("HttpLastModified", "Thu, 17 Dec 2026");
             modelSet(m, "RssChannelUrl", url.substr(3, 9));
             modelSet(m, "HttpLastModified", "Thu, 17 Dec 2026");
         }},
        {"keys before the long values removed",
         [](StoreSection& s, config::KeyValueMap& m) {
             for (const char* key : {"AAA", "ChannelGuid", "CreationTime"}) {
                 s.deleteKey(key);
                 m.erase(key);
             }
         }},
        {"long-valued keys renamed to either end, one over another key",
         [](StoreSection& s, config::KeyValueMap& m) {
             // A name already gone (the copy's second round) renames nothing.
             const auto rename = [&](const char* from, const char* to) {
                 s.renameKey(from, to);
                 auto it = m.find(from);
                 if (it == m.end()) return;
                 const std::string value = it->second;
                 m.erase(it);
                 modelSet(m, to, value);
             };
             rename("ChannelGuid", "ZZZ Guid");
             rename("HttpLastModified", "0 First");
             rename("CreationTime", "LastFetchTime");
         }},
        {"enough new keys to grow the block twice, long and short",
         [](StoreSection& s, config::KeyValueMap& m) {
             for (int i = 0; i < 40; ++i) {
                 const std::string key = (i % 2 ? "New" : "Old") + std::to_string(i);
                 const std::string value = i % 3 ? std::to_string(1797735851 + i) : "s";
                 s.setVal(key, value);
                 modelSet(m, key, value);
             }
         }},
        {"every key copied in over itself, then merged with others",
         [](StoreSection& s, config::KeyValueMap& m) {
             config::KeyValueMap all;
             for (const auto& [key, value] : m) all.emplace(key, value + "+" + key);
             s.copyKeys(all, false);
             m = all;
             const config::KeyValueMap more = {{"guid", "lower-case spelling, the first one stays"}, {"B", "b"}};
             s.copyKeys(more, true);
             for (const auto& [key, value] : more) modelSet(m, key, value);
         }},
        {"the section cleared and filled again",
         [](StoreSection& s, config::KeyValueMap& m) {
             s.clear();
             m.clear();
             s.setVal("Only", longer);
             modelSet(m, "Only", longer);
         }},
    };
    const std::string file = "[Channel]\r\nAAA=1\r\nChannelGuid=" + guid +
                             "\r\nCreationTime=1797735851\r\nGuid=" + guid + "\r\nHttpETag=\"0-1\"\r\n"
                             "HttpLastModified=Tue, 15 Dec 2026 10:00:00 GMT\r\nLastFetchTime=1797735870\r\n"
                             "LocalChannelId=1\r\nRssChannelUrl=" + url + "\r\nZ=\r\n";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        config::MemoryStore store;
        std::istringstream in(file);
        store.load(in);
        config::KeyValueMap model;
        for (const char* key : {"AAA", "ChannelGuid", "CreationTime", "Guid", "HttpETag", "HttpLastModified",
                                "LastFetchTime", "LocalChannelId", "RssChannelUrl", "Z"})
            model.emplace(key, store.getVal("Channel", key, false, "missing"));
        ASSERT_EQ(model.at("RssChannelUrl"), url);
        expectModel(store, model, "loaded");
        {
            config::ScopedDeferSave token(store);
            step.change(*store.getSection("Channel"), model);
            expectModel(store, model, "changed");
        }
        expectModel(store, model, "compacted");
        // A copy of the compacted section, changed again: the source keeps
        // its values.
        store.copySection(store, "Channel", "Copy");
        config::MemoryStore other;
        other.copySection(store, "Channel", "");
        config::KeyValueMap copyModel = model;
        {
            config::ScopedDeferSave token(store);
            step.change(*store.getSection("Copy"), copyModel);
        }
        expectModel(store, copyModel, "the copy changed", "Copy");
        expectModel(other, model, "copied to another store");
        store.deleteSection("Copy");
        expectModel(store, model, "the source of the changed copy");
        config::MemoryStore back;
        std::istringstream saved(store.savedText());
        back.load(saved);
        expectModel(back, model, "loaded back");
    }
}

// An update rewrites a loaded channel's times, validators and URLs with
// texts of the same length, or a little shorter: those are written over the
// old ones, and the batch's compaction leaves the section where the load
// put it (a section moved to a block of the updating thread's left a hole in
// the loading thread's heap for every channel).
TEST(StoreValues, ALoadedSectionRewrittenWithTextsOfTheSameLengthStaysInItsBlock) {
    const std::string file =
        "[State]\r\nCreationTime=1797735851\r\nHttpETag=\"1234-5678-9\"\r\n"
        "HttpLastModified=Tue, 15 Dec 2026 10:00:00 GMT\r\nLastFetchTime=1797735870\r\n"
        "LastFeed_DisplayName=doten grilotensil 17%0A*0\r\nTotalChannelsUpdates=2\r\n";
    struct Rewrite {
        const char* key;
        std::string value;
    };
    const std::vector<Rewrite> rewrites = {
        {"LastFetchTime", "1797739999"},                            // the same length
        {"HttpLastModified", "Wed, 16 Dec 2026 11:22:33 GMT"},      // the same length
        {"HttpETag", "\"1234-5678\""},                              // shorter, in the same room
        {"LastFeed_DisplayName", "doten grilotensil 17\n*0"},       // its own text
        {"TotalChannelsUpdates", "3"},                              // held in place
    };
    config::MemoryStore store;
    std::istringstream in(file);
    store.load(in);
    StoreSection* section = store.findSection("State");
    ASSERT_NE(section, nullptr);
    std::vector<const config::detail::Value*> where;
    for (const Rewrite& r : rewrites) where.push_back(section->findValue(r.key));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            config::ScopedDeferSave token(store);
            for (const Rewrite& r : rewrites) section->setVal(r.key, r.value);
        }
        for (size_t i = 0; i < rewrites.size(); ++i) {
            EXPECT_EQ(section->findValue(rewrites[i].key), where[i]) << rewrites[i].key;
            EXPECT_EQ(section->getVal(rewrites[i].key, false, "missing"), rewrites[i].value) << rewrites[i].key;
        }
    }
    store.save(true);
    config::MemoryStore back;
    std::istringstream saved(store.savedText());
    back.load(saved);
    for (const Rewrite& r : rewrites) EXPECT_EQ(back.getVal("State", r.key, false, "missing"), r.value) << r.key;
    EXPECT_EQ(back.getVal("State", "CreationTime", false, "missing"), "1797735851");
}

// Values written over in place are written under the store's exclusive
// lock like any other: a reader sees the old text or the new one whole.
TEST(StoreValues, ReadersSeeAValueRewrittenInPlaceWholeOnManyThreads) {
    const std::string texts[] = {"Tue, 15 Dec 2026 10:00:00 GMT", "Wed, 16 Dec 2026 23:59:59 GMT",
                                 "Thu, 17 Dec"};
    config::MemoryStore store;
    std::istringstream in("[State]\r\nHttpLastModified=" + texts[0] + "\r\nLastFetchTime=1797735870\r\n");
    store.load(in);
    const std::vector<std::string> failures = config_test::failuresOnThreads(4, [&](int t, std::string& failure) {
        for (int i = 0; i < 2000 && failure.empty(); ++i) {
            if (t < 2) {
                config::ScopedDeferSave token(store);
                store.setVal("State", "HttpLastModified", texts[(i + t) % 3]);
                store.setVal("State", "LastFetchTime", std::to_string(1797735870 + i));
            } else {
                const std::string got = store.getVal("State", "HttpLastModified", false, "missing");
                if (got != texts[0] && got != texts[1] && got != texts[2]) failure = "read \"" + got + "\"";
                const std::string time = store.getVal("State", "LastFetchTime", false, "missing");
                if (time.size() != 10) failure = "read the time \"" + time + "\"";
            }
        }
    });
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}
