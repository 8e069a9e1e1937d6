// Workpad items as blocks of bytes (drag and drop, clipboard) and their
// custom fields block; workpads in the configuration store.

#include "archive/exception.h"
#include "archive2/workpadConfig.h"
#include "archive2/workpadItem.h"
#include "config/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using archive2::CustomFields;
using archive2::WorkpadConfig;
using archive2::WorkpadItem;
using tools::TextVal;

// Copying by iterators keeps embedded zero bytes, which a C string copy would stop at.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text types 0, 1 and 2 each occur both among the item's own texts and among its custom fields, so
// a round trip of this item exercises each of them in both places.
WorkpadItem fullItem() {
    CustomFields fields{{"Rating", TextVal("5", 1)}, {"Owner", TextVal("<b>me</b>", 2)}, {"Note", TextVal("n", 0)}};
    return WorkpadItem("http://example.org/a?b='c'", TextVal("<i>Title</i>", 2), TextVal("desc", 1),
                       TextVal("my notes", 0), fields, "CHANNEL-GUID", "secondary-1");
}

// The names passed to setList are the custom fields the workpad accepts when a block is read into
// an item for it.
WorkpadConfig workpadWithFields(const std::vector<std::string>& names) {
    WorkpadConfig workpad;
    workpad.setList(names);
    return workpad;
}

TEST(WorkpadItemBlock, SmallItemHasTheExactLayout) {
    WorkpadItem item("u", TextVal("t", 1), TextVal("", 0), TextVal("", 0), {}, "", "");
    // The URL is "u" and a zero byte. Title, description and notes each have a type byte, the text
    // and a zero byte: 3 + 2 + 2 bytes here. Two empty strings take a byte each and a four-byte
    // length of the fields block, 0 here, ends it: 2 + 7 + 2 + 4 = 15. The size is passed
    // explicitly because the literal contains zeros.
    const std::vector<uint8_t> expected = bytes(std::string("u\0\1t\0\0\0\0\0\0\0\0\0\0\0", 15));
    EXPECT_EQ(item.toGlobalMemory(), expected);
}

TEST(WorkpadItemBlock, CustomFieldsAreWrittenInNameOrderWithTheirTypes) {
    WorkpadItem item("", TextVal("", 0), TextVal("", 0), TextVal("", 0),
                     {{"b", TextVal("x", 0)}, {"a", TextVal("y", 2)}}, "", "");
    // Each field is a name and a value, both zero-terminated. A non-zero type goes before the
    // value as 0xFF and the type byte, so "a" carries FF 02; type 0 has no prefix, so "b" is
    // followed directly by "x". The input lists "b" first, but the block has "a" first.
    const std::string fields("a\0\xFF\x02y\0b\0x\0", 10);
    // An item with empty texts needs 9 bytes before the length: 1 for the URL, 2 for each of three
    // typed texts, 1 for each of two strings. The length is little-endian, so 10 bytes of fields
    // give 0A 00 00 00.
    const std::string expected = std::string(9, '\0') + "\x0A" + std::string("\0\0\0", 3) + fields;
    EXPECT_EQ(item.toGlobalMemory(), bytes(expected));
}

TEST(WorkpadItemBlock, RoundTripKeepsEveryFieldAndTextType) {
    const WorkpadItem original = fullItem();
    std::vector<uint8_t> block = original.toGlobalMemory();
    // The tail of a system block is undefined: it must not matter.
    std::vector<uint8_t> padded = block;
    padded.resize(block.size() * 2, 0xCD);
    WorkpadItem copy;
    // The target names all three fields, since a field it lacks would be dropped and the
    // comparison would fail.
    copy.fromGlobalMemory(padded.data(), padded.size(), workpadWithFields({"Rating", "Owner", "Note"}));
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.getTitle().type(), tools::textValHtml);
    EXPECT_EQ(copy.getCustomFields().at("Owner").type(), tools::textValHtml);
}

TEST(WorkpadItemBlock, OnlyTheTargetWorkpadsFieldsAreKept) {
    WorkpadItem item;
    const std::vector<uint8_t> block = fullItem().toGlobalMemory();
    // "Owner" and "Note" are in the block but not in the target, so they are dropped. "Missing" is
    // in the target but not in the block, and no empty entry is made for it.
    item.fromGlobalMemory(block.data(), block.size(), workpadWithFields({"Rating", "Missing"}));
    ASSERT_EQ(item.getCustomFields().size(), 1u);
    EXPECT_EQ(item.getCustomFields().at("Rating"), TextVal("5", 1));
}

TEST(WorkpadItemBlock, UrlIsTrimmed) {
    WorkpadItem source("  http://x/  ", TextVal(), TextVal(), TextVal(), {}, "", "");
    const std::vector<uint8_t> block = source.toGlobalMemory();
    WorkpadItem item;
    item.fromGlobalMemory(block.data(), block.size(), WorkpadConfig());
    // The check is on the item read back, so it does not settle whether writing or reading does
    // the trimming.
    EXPECT_EQ(item.getUrl(), "http://x/");
}

TEST(WorkpadItemBlock, TruncatedOrInconsistentBlocksAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> good = fullItem().toGlobalMemory();
    const WorkpadItem before("keep", TextVal("me", 1), TextVal(), TextVal(), {{"Rating", TextVal("1", 0)}}, "g", "s");
    const WorkpadConfig target = workpadWithFields({"Rating"});
    // Every prefix of a good block is a block that ends too early.
    for (size_t size = 0; size < good.size(); ++size) {
        // A fresh copy for each size keeps a partial change in one pass from affecting the next.
        // Comparing it with the start value shows that a refused block leaves no field half
        // replaced.
        WorkpadItem item = before;
        EXPECT_THROW(item.fromGlobalMemory(good.data(), size, target), archive::Exception) << "size " << size;
        EXPECT_EQ(item, before) << "size " << size;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
    };
    // With no custom fields the length is the last four bytes of the block, which is why the cases
    // below patch from size() - 4.
    std::vector<uint8_t> longLength = WorkpadItem().toGlobalMemory();
    longLength[longLength.size() - 4] = 0x01;  // L = 1, no byte follows
    std::vector<uint8_t> hugeLength = WorkpadItem().toGlobalMemory();
    // A length of 0xFFFFFFFF is the extreme case: adding it to an offset in 32 bits would wrap,
    // and as a signed number it is -1.
    for (size_t i = hugeLength.size() - 4; i < hugeLength.size(); ++i) hugeLength[i] = 0xFF;
    std::vector<uint8_t> badFields = WorkpadItem().toGlobalMemory();
    // The length matches the three bytes appended next, so the outer layout is consistent and the
    // refusal has to come from decoding the fields.
    badFields[badFields.size() - 4] = 3;  // three bytes of fields without their zero bytes
    badFields.insert(badFields.end(), {'a', 'b', 'c'});
    std::vector<uint8_t> noZero = bytes("no zero byte anywhere");
    const Case cases[] = {
        {"length past the end", longLength},
        {"huge length", hugeLength},
        {"fields without zero bytes", badFields},
        {"no zero byte", noZero},
    };
    for (const Case& c : cases) {
        WorkpadItem item = before;
        EXPECT_THROW(item.fromGlobalMemory(c.block.data(), c.block.size(), target), archive::Exception) << c.what;
        EXPECT_EQ(item, before) << c.what;
    }
    WorkpadItem item = before;
    EXPECT_THROW(item.fromGlobalMemory(nullptr, 0, target), archive::Exception);
}

TEST(CustomFieldsBlock, DecodesWhatWasEncoded) {
    const CustomFields fields = fullItem().getCustomFields();
    std::vector<uint8_t> block;
    archive2::encodeUserMetadata(fields, block);
    CustomFields decoded;
    archive2::decodeUserMetadata(block.data(), block.size(), decoded);
    EXPECT_EQ(decoded, fields);

    std::vector<uint8_t> empty;
    archive2::encodeUserMetadata({}, empty);
    EXPECT_TRUE(empty.empty());
    CustomFields none;
    // Null with size 0 is a valid empty fields block, whereas fromGlobalMemory refuses the same
    // arguments because an item block has mandatory parts.
    archive2::decodeUserMetadata(nullptr, 0, none);
    EXPECT_TRUE(none.empty());
}

TEST(CustomFieldsBlock, RepeatedNameKeepsTheLastValue) {
    // Two complete pairs of 6 bytes each share the name "k"; neither value has a type prefix, so
    // the type is 0.
    const std::string block("k\0one\0k\0two\0", 12);
    CustomFields out;
    archive2::decodeUserMetadata(reinterpret_cast<const uint8_t*>(block.data()), block.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("k"), TextVal("two", 0));
}

TEST(CustomFieldsBlock, MalformedBlocksLeaveTheOutputAlone) {
    // In turn: a name without its zero byte, a value without its zero byte, and a complete pair
    // followed by an unfinished name. The last shows that "a" must not reach the output before the
    // whole block has been decoded. The explicit sizes leave out the literal's own final zero.
    const std::string blocks[] = {std::string("name", 4), std::string("name\0value", 10), std::string("a\0b\0c", 5)};
    for (const std::string& block : blocks) {
        CustomFields out{{"x", TextVal("y", 0)}};
        EXPECT_THROW(archive2::decodeUserMetadata(reinterpret_cast<const uint8_t*>(block.data()), block.size(), out),
                     archive::Exception);
        EXPECT_EQ(out.size(), 1u);
    }
}

TEST(WorkpadConfigItems, InsertAndRemoveFollowThePositions) {
    auto item = [](const char* url) { return WorkpadItem(url, TextVal(), TextVal(), TextVal(), {}, "", ""); };
    auto urls = [](const WorkpadConfig& w) {
        std::string s;
        for (const WorkpadItem& i : w.getItems()) s += i.getUrl();
        return s;
    };
    struct Case {
        int32_t position;
        const char* expected;
    };
    // With two items present, -1 and 2 (the current count) both append, 0 and 1 insert before the
    // item at that index, and positions past the count add nothing.
    const Case cases[] = {{-1, "abx"}, {2, "abx"}, {0, "xab"}, {1, "axb"}, {3, "ab"}, {100, "ab"}};
    for (const Case& c : cases) {
        WorkpadConfig workpad;
        workpad.insertItem(item("a"), -1);
        workpad.insertItem(item("b"), -1);
        workpad.insertItem(item("x"), c.position);
        EXPECT_EQ(urls(workpad), c.expected) << "position " << c.position;
    }
    WorkpadConfig workpad;
    for (const char* u : {"a", "b", "c"}) workpad.insertItem(item(u), -1);
    // An index past the end is ignored rather than reported.
    workpad.removeItem(5);
    EXPECT_EQ(urls(workpad), "abc");
    workpad.removeItem(1);
    EXPECT_EQ(urls(workpad), "ac");
    // The copy owns its items: clearing the source afterwards must not empty it.
    WorkpadConfig copy(workpad);
    workpad.clearItems();
    EXPECT_EQ(urls(copy), "ac");
    EXPECT_TRUE(workpad.getItems().empty());
}

TEST(WorkpadConfigStore, SavesAndLoadsItsKeys) {
    config::MemoryStore store;
    WorkpadConfig workpad;
    workpad.setGuid("GUID-1");
    workpad.setName("Reading list");
    workpad.setDescription("later");
    workpad.setBcgCtrlId(41000);
    workpad.setToolbarBcgCtrlId(41001);
    workpad.save(1, store);
    // Keys are a name, a hyphen and the workpad's number, so several workpads can share one
    // section; numbers are stored as text.
    EXPECT_EQ(store.getVal("Workpads", "Guid-1", false, ""), "GUID-1");
    EXPECT_EQ(store.getVal("Workpads", "BcgCtrlId-1", false, ""), "41000");
    EXPECT_TRUE(WorkpadConfig::existsInStore(store, 1));
    EXPECT_FALSE(WorkpadConfig::existsInStore(store, 2));

    WorkpadConfig loaded;
    loaded.load(1, store);
    EXPECT_EQ(loaded.getGuid(), "GUID-1");
    EXPECT_EQ(loaded.getShortName(false), "Reading list");
    EXPECT_EQ(loaded.getShortName(true), "\"Reading list\"");
    EXPECT_EQ(loaded.getDescription(), "later");
    EXPECT_EQ(loaded.getBcgCtrlId(), 41000);
    EXPECT_EQ(loaded.getToolbarBcgCtrlId(), 41001);
}

TEST(WorkpadConfigStore, MissingOrNonPositiveIdsGetFreshOnesWrittenBack) {
    config::MemoryStore store;
    store.setVal("Workpads", "Guid-1", "G");
    // A stored 0 counts as no id, just like the toolbar key that is absent here.
    store.setVal("Workpads", "BcgCtrlId-1", "0");
    WorkpadConfig workpad;
    workpad.load(1, store);
    const int32_t first = workpad.getBcgCtrlId();
    // Just a lower bound is checked for the first id, while the second must directly follow it.
    EXPECT_GE(first, 100);
    EXPECT_EQ(workpad.getToolbarBcgCtrlId(), first + 1);
    // The default of -1 could not pass for a fresh id, so this proves the id was written back and
    // a later load can find it again.
    EXPECT_EQ(store.getInt("Workpads", "BcgCtrlId-1", -1), first);
    EXPECT_EQ(store.getInt("Workpads", "ToolbarBcgCtrlId-1", -1), first + 1);

    // A stored id at or past the next free one moves it on.
    config::MemoryStore other;
    other.setVal("Workpads", "BcgCtrlId-1", "250000");
    other.setVal("Workpads", "ToolbarBcgCtrlId-1", "-3");
    WorkpadConfig second;
    second.load(1, other);
    EXPECT_EQ(second.getBcgCtrlId(), 250000);
    // The valid 250000 is kept and moves the next free id to 250001, which replaces the -3.
    // Handing out the toolbar id before taking the stored one into account could produce a clash.
    EXPECT_EQ(second.getToolbarBcgCtrlId(), 250001);
}

}  // namespace
