// A value is held in place up to a few bytes and in a block of its own
// beyond: whatever its length and bytes, every way in and out of the store
// must give back exactly what went in.

#include "config/iniFileStore.h"
#include "config/tests/storeTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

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
