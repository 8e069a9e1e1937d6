/*
 * Checks how links are collected from a metadata tree, how links, contents and summaries are
 * written to a store, and how contents take over, copy, clone and dump their text. The metadata
 * tests build groups with id 120 under a root and pass it to loadLinksFromMetadata, which appends
 * to the caller's list and can drop repeated links. The store tests read the keys back with "?" as
 * the default, so a missing key cannot be mistaken for an empty value.
 */
#include "archive/itemContent.h"
#include "archive/link.h"
#include "archive/metadataNode.h"

#include "archive/tests/textValSupport.h"
#include "config/store.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using archive::Link;
using archive::LinkList;
using archive::MetadataGroup;
using tools::TextVal;

namespace {

using archive_test::text;

// A null member leaves its child node out of the group, whereas an empty string would still add a
// node.
struct LinkSpec {
    const char* uri;
    const char* rel;
    const char* title;
    const char* size;  // null: no child 92
};

// The returned pointer refers to the group inside root, so a test can add further nodes, such as
// media type 16 and language 14, before loading.
MetadataGroup* addLinkGroup(MetadataGroup& root, const LinkSpec& spec) {
    MetadataGroup* g = root.addGroup(120);
    if (spec.uri) g->addValue(30, text(spec.uri));
    if (spec.rel) g->addValue(15, text(spec.rel));
    if (spec.title) g->addValue(10, text(spec.title));
    if (spec.size) g->addValue(92, text(spec.size));
    return g;
}

}  // namespace

TEST(LinksFromMetadataTest, GroupsValuesAndOtherNodes) {
    MetadataGroup root(0);
    // The blanks around the URL are trimmed, and the size is read from its leading digits, so
    // "12abc" becomes 12.
    MetadataGroup* full = addLinkGroup(root, {"  http://a/  ", "enclosure", "Episode", "12abc"});
    full->addValue(16, text("audio/mpeg"));
    full->addValue(14, text("en"));
    // A plain value with the link id, instead of a group, also gives a link: its text is the URL
    // and the other fields stay empty.
    root.addValue(120, text(" http://plain/ "));
    addLinkGroup(root, {nullptr, "self", nullptr, "abc"});
    // A URL node directly under the root belongs to no link group, so it must not produce a fourth
    // link.
    root.addValue(30, text("http://not-a-link/"));

    LinkList links;
    archive::loadLinksFromMetadata(links, root, false);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0], Link("http://a/", "enclosure", "Episode", "audio/mpeg", "en", 12));
    EXPECT_EQ(links[1], Link("http://plain/", ""));
    EXPECT_EQ(links[2], Link("", "self")) << "a group without a URL still gives a link; size 'abc' is 0";
}

// The title is part of the comparison, so "One" and "Two" both stay although their URLs agree. The
// third group repeats the first. So does the fifth, because a missing size and "0" both read as 0.
// Five links thus shrink to three.
TEST(LinksFromMetadataTest, DeduplicationKeepsTheFirstOfEqualLinks) {
    MetadataGroup root(0);
    addLinkGroup(root, {"http://a/", "alternate", "One", nullptr});
    addLinkGroup(root, {"http://a/", "alternate", "Two", nullptr});
    addLinkGroup(root, {"http://a/", "alternate", "One", nullptr});
    addLinkGroup(root, {"http://A/", "alternate", "One", nullptr});
    addLinkGroup(root, {"http://a/", "alternate", "One", "0"});  // size 0 either way

    // Loading appends, so each call needs its own list for the counts to be comparable.
    LinkList all, distinct;
    archive::loadLinksFromMetadata(all, root, false);
    archive::loadLinksFromMetadata(distinct, root, true);
    EXPECT_EQ(all.size(), 5u);
    ASSERT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct[0].title, "One");
    EXPECT_EQ(distinct[1].title, "Two");
    EXPECT_EQ(distinct[2].uri, "http://A/") << "keys compare case-sensitively";
}

TEST(LinksFromMetadataTest, AppendsToTheGivenListAndIgnoresAMissingLinkGroup) {
    MetadataGroup root(0);
    LinkList links{Link("http://first/", "")};
    archive::loadLinksFromMetadata(links, root, true);
    EXPECT_EQ(links.size(), 1u);
    // 4294967296 is one more than an unsigned 32-bit number can hold. Wrapping would turn it into
    // 0, which looks like a link without a size.
    addLinkGroup(root, {"http://second/", nullptr, nullptr, "4294967296"});
    archive::loadLinksFromMetadata(links, root, true);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].size, 4294967295u) << "a size beyond 32 bits saturates";
}

TEST(LinksFromMetadataTest, AddMetadataTextValue) {
    MetadataGroup group(120);
    // Empty text adds no node at all. Otherwise the function itself chooses id 30 and the plain
    // text type, as the caller passes neither.
    archive::addMetadataTextValue("", group);
    EXPECT_TRUE(group.empty());
    archive::addMetadataTextValue("http://x/", group);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group.at(0)->getId(), 30);
    EXPECT_EQ(group.at(0)->asValue()->getValue(), TextVal("http://x/", tools::textValText));
}

TEST(LinkStoreTest, SixKeysUnderOneSave) {
    config::MemoryStore store;
    store.setAutoSave(true);
    const int before = store.saveCount();
    // With auto-save on, each key could trigger a save of its own, so the six writes have to be
    // grouped into one. The "=" in the URL must also survive storing unchanged.
    Link("http://x/?a=b", "enclosure", "T", "audio/ogg", "de", 512).save(store, "Items/Item 1", "ItemLink1_");
    EXPECT_EQ(store.saveCount(), before + 1);
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"ItemLink1_Uri", "http://x/?a=b"}, {"ItemLink1_RelType", "enclosure"},
                          {"ItemLink1_Title", "T"},           {"ItemLink1_MediaType", "audio/ogg"},
                          {"ItemLink1_LanguageTag", "de"},     {"ItemLink1_Size", "512"}};
    for (const Case& c : cases) EXPECT_EQ(store.getVal("Items/Item 1", c.key, false, "?"), c.value) << c.key;
}

// A non-const string is emptied as its text is taken over, which spares a copy of large texts,
// while a const one is copied. Code that still needs its string afterwards has to pass it as
// const.
TEST(ItemContentTest, TextIsTakenOverOrCopied) {
    std::string body = "a large text";
    archive::ItemContent taken(body, "text/html", "en");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(taken.content, "a large text");

    const std::string constant = "kept";
    archive::ItemSummary copied(constant, "text/plain", "");
    EXPECT_EQ(constant, "kept");
    EXPECT_EQ(copied.summary, "kept");

    auto clone = taken.clone();
    EXPECT_EQ(clone->content, "a large text");
    EXPECT_EQ(clone->mediaType, "text/html");
    EXPECT_EQ(clone->languageTag, "en");
    EXPECT_EQ(taken.content, "a large text") << "cloning copies";
}

// The caller's prefix carries the kind and number, and save adds only the suffix. The suffix for
// the text itself differs: Content for one class, Summary for the other.
TEST(ItemContentTest, StoreKeys) {
    config::MemoryStore store;
    archive::ItemContent("<b>x</b>", "text/html", "fr").save(store, "S", "ItemContent2_");
    archive::ItemSummary("sum", "text/plain", "").save(store, "S", "ItemSummary1_");
    EXPECT_EQ(store.getVal("S", "ItemContent2_Content", false, "?"), "<b>x</b>");
    EXPECT_EQ(store.getVal("S", "ItemContent2_MediaType", false, "?"), "text/html");
    EXPECT_EQ(store.getVal("S", "ItemContent2_LanguageTag", false, "?"), "fr");
    EXPECT_EQ(store.getVal("S", "ItemSummary1_Summary", false, "?"), "sum");
    EXPECT_EQ(store.getVal("S", "ItemSummary1_MediaType", false, "?"), "text/plain");
}

// Mode 0 shows at most 80 bytes and marks a cut with " ...", mode 1 shows the whole text with
// control bytes in hex, and mode 2 gives a hex dump.
TEST(ItemContentTest, DumpModes) {
    struct Case {
        const char* name;
        std::string text;
        int mode;
        std::string expectedLast;
    };
    const std::string eighty(80, 'a');
    // 78 ASCII bytes and a three-byte character at 78..80.
    const std::string cutInside = std::string(78, 'b') + "\xE2\x82\xAC";
    // In the second row a cut at 80 would keep two of the character's three bytes and leave broken
    // UTF-8, so the cut moves back to 78. The 81 ASCII bytes have no such boundary and are cut at
    // exactly 80.
    const Case cases[] = {
        {"80 bytes whole", eighty, 0, "Content:      '" + eighty + "'"},
        {"81 bytes cut before the character", cutInside, 0, "Content:      '" + std::string(78, 'b') + " ...'"},
        {"mode 1 whole and printable", "x\ny", 1, "Content:      'x<0A>y'"},
        {"81 ASCII bytes cut at 80", std::string(81, 'c'), 0, "Content:      '" + std::string(80, 'c') + " ...'"},
    };
    for (const Case& c : cases) {
        // Constructing the content empties this working copy, while the table row stays intact.
        std::string body = c.text;
        archive::ItemContent content(body, "text/plain", "en");
        std::ostringstream out;
        content.dump(out, "# ", c.mode);
        const std::string expected = "# Media type:   'text/plain'\n# Language tag: 'en'\n# " + c.expectedLast + "\n";
        EXPECT_EQ(out.str(), expected) << c.name;
    }

    archive::ItemSummary summary(std::string("AB"), "", "");
    std::ostringstream hex;
    // A null prefix is accepted and puts nothing before the lines.
    summary.dump(hex, nullptr, 2);
    // Only the part before the first hex row is compared exactly, which leaves the rest of that
    // row's layout open.
    EXPECT_EQ(hex.str().substr(0, hex.str().find("  00000000")),
              "Media type:   ''\nLanguage tag: ''\nSummary (2 bytes):\n");
    // 41 and 42 are the ASCII codes of A and B, and ".." fills the place of bytes beyond the end
    // of the text.
    EXPECT_NE(hex.str().find("  00000000: 41 42 .. "), std::string::npos);
    std::ostringstream shortForm;
    summary.dump(shortForm, "", 0);
    EXPECT_NE(shortForm.str().find("Summary:      'AB'"), std::string::npos);
}
