/*
 * Checks the texts and dates an archive item derives from its contents, summaries, metadata and
 * URL, and the keys it writes to a store. Most tests are tables in which a row builds its own
 * Item, so texts cached by one row cannot leak into the next. Metadata nodes are addressed by
 * numeric id: 10 holds the title, 22 and 20 hold dates, and group 120 holds a link with its URL in
 * 30. Expected excerpts are computed with tools::truncateText instead of being spelled out, so
 * those tests pin which limits reach it and not how it shortens.
 */
#include "archive/item.h"

#include "archive/exception.h"
#include "archive/tests/textValSupport.h"
#include "config/store.h"
#include "tools/shortenText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using archive::Item;
using archive::ItemContent;
using archive::ItemSummary;
using tools::TextVal;

namespace {

using archive_test::text;

// Template arguments as name=value pairs.
struct Args {
    std::map<std::string, std::string> values;
    // Leaves value untouched when the name is missing, so a default set by the caller survives. A
    // stored empty string still counts as found.
    bool getValue(std::string_view name, std::string& value) const {
        auto it = values.find(std::string(name));
        if (it == values.end()) return false;
        value = it->second;
        return true;
    }
};

// The const reference matters: ItemContent empties a non-const string it is built from but copies
// a const one, so callers can go on using their body.
void addContent(Item& item, const std::string& body, const std::string& mediaType) {
    item.addContent(std::make_unique<ItemContent>(body, mediaType, ""));
}

// Keeps the same signature as addContent, which lets a test pick one of the two with a conditional
// expression.
void addSummary(Item& item, const std::string& body, const std::string& mediaType) {
    item.addSummary(std::make_unique<ItemSummary>(body, mediaType, ""));
}

// words(3) gives "word1 word2 word3", and 0 gives an empty string. The numbering makes the words
// distinct, so a cut at another place gives a different text.
std::string words(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += (i > 1 ? " word" : "word") + std::to_string(i);
    return t;
}

}  // namespace

// A media type match wins, ignoring case, and otherwise the first content is taken whatever its
// type. Summaries count only when there are no contents and fallBack is set. They are then matched
// by type as well: "h" is chosen although "p" was added first.
TEST(ItemContentSelectionTest, Rules) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> contents;   // text, media type
        std::vector<std::pair<const char*, const char*>> summaries;
        const char* asked;
        bool fallBack;
        const char* expected;  // null: none
    };
    const Case cases[] = {
        {"single content of another type", {{"png", "image/png"}}, {}, "text/html", false, "png"},
        {"match ignoring case", {{"plain", "text/plain"}, {"html", "TEXT/HTML"}}, {}, "text/html", false, "html"},
        {"no match: the first", {{"a", "text/x"}, {"b", "text/y"}}, {}, "text/html", false, "a"},
        {"no contents, no fallback", {}, {{"s", "text/html"}}, "text/html", false, nullptr},
        {"no contents, fallback", {}, {{"p", "text/plain"}, {"h", "text/html"}}, "text/html", true, "h"},
        {"contents win over summaries", {{"c", "text/plain"}}, {{"s", "text/html"}}, "text/html", true, "c"},
        {"nothing at all", {}, {}, "text/html", true, nullptr},
    };
    for (const Case& c : cases) {
        Item item;
        for (const auto& [t, m] : c.contents) addContent(item, t, m);
        for (const auto& [t, m] : c.summaries) addSummary(item, t, m);
        std::string got = "unchanged", type;
        const bool found = item.getContent(c.asked, c.fallBack, got, type);
        EXPECT_EQ(found, c.expected != nullptr) << c.name;
        // A null expected must not reach the comparison, because comparing a std::string with a
        // null char pointer is undefined.
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

// With no contents, both texts come from the summaries, but not from the same one: the description
// takes the HTML summary although it was added second, while the plain text takes the text/plain
// one.
TEST(ItemDescriptionTest, SummariesOnlyGiveHtmlDescriptionAndPlainText) {
    Item item;
    addSummary(item, "plain &amp; simple", "text/plain");
    addSummary(item, "<b>bold</b>", "text/html");
    EXPECT_EQ(item.getSummaryText(), TextVal("<b>bold</b>", tools::textValHtml));
    EXPECT_EQ(item.getPlainTextSummary(), "plain &amp; simple") << "plain text keeps its entities";
}

// The media type decides whether markup is stripped. Text without a type is stripped like HTML,
// yet its description is typed as unknown, so the two results have to be checked separately.
TEST(ItemDescriptionTest, PlainTextOfHtmlAndUntypedContent) {
    struct Case {
        const char* mediaType;
        const char* body;
        const char* plain;
        tools::TextValType descriptionType;
    };
    // In the second row the decoded "<b>" has to survive: real tags are removed, but an entity
    // that decodes to something like a tag must not be stripped afterwards. XHTML is not treated
    // as HTML here and passes through with its tags.
    const Case cases[] = {
        // The lone "&" is dropped; the blanks around it stay.
        {"", "<p>Tom &amp; Jerry & co</p>", "Tom & Jerry  co", tools::textValUnknown},
        {"text/HTML", "<i>a</i>&lt;b&gt;", "a<b>", tools::textValHtml},
        {"application/xhtml+xml", "<i>kept</i>", "<i>kept</i>", tools::textValUnknown},
    };
    for (const Case& c : cases) {
        Item item;
        addContent(item, c.body, c.mediaType);
        EXPECT_EQ(item.getPlainTextSummary(), c.plain) << c.mediaType;
        EXPECT_EQ(item.getSummaryText().type(), c.descriptionType) << c.mediaType;
    }
}

TEST(ItemDescriptionTest, CachesStayUntilCleared) {
    Item item;
    addContent(item, "first", "text/plain");
    EXPECT_EQ(item.getPlainTextSummary(), "first");
    EXPECT_EQ(item.getSummaryText().text(), "first");
    // Both caches were filled by the reads above, so without clearing them here the getters would
    // go on returning "first".
    item.deleteContents();
    EXPECT_EQ(item.getPlainTextSummary(), "") << "deleting the contents clears the caches";
    EXPECT_TRUE(item.getSummaryText().isEmpty());
    // The empty texts have just been read, so this also shows that an empty result does not hide
    // content added later.
    addContent(item, "second", "text/plain");
    EXPECT_EQ(item.getPlainTextSummary(), "second");
}

// With fallback the order is title node, shortened plain text, URL, then "Untitled". Without it
// only the title node counts. An empty title node is treated like a missing one, which is why the
// last row yields "Short text.".
TEST(ItemTitleTest, FallbackOrder) {
    const std::string thirty = words(30);
    struct Case {
        const char* name;
        const char* title;  // null: no node 10
        std::string plain;
        const char* url;
        std::string withFallback;
        std::string without;
    };
    const Case cases[] = {
        {"title node", "Hello", "body", "http://x/", "Hello", "Hello"},
        {"shortened text", nullptr, thirty, "http://x/", tools::truncateText(thirty, 5, 20), ""},
        {"url", nullptr, "", "http://x/", "http://x/", ""},
        {"untitled", nullptr, "", "", "Untitled", ""},
        {"empty title node", "", "Short text.", "", "Short text.", ""},
    };
    for (const Case& c : cases) {
        Item item;
        if (c.title) item.getMetadata().addValue(10, text(c.title));
        if (!c.plain.empty()) addContent(item, c.plain, "text/plain");
        item.setUrl(c.url);
        EXPECT_EQ(item.getTitle(true).text(), c.withFallback) << c.name;
        EXPECT_EQ(item.getTitle(true).type(), tools::textValText) << c.name;
        // Asked after the fallback form on the same item, so a fallback title kept as if it were
        // the real one would show up here as a non-empty text.
        EXPECT_EQ(item.getTitle(false).text(), c.without) << c.name;
    }
    const std::string shortened = tools::truncateText(thirty, 5, 20);
    // Guards the table above: if limits of 5 and 20 left the 30 words whole, the "shortened text"
    // row would pass without any shortening.
    EXPECT_LT(shortened.size(), thirty.size());
}

TEST(ItemTitleTest, GroupWhereATitleValueBelongsThrows) {
    Item item;
    // A group under the title's id is malformed metadata. It raises an exception and is not passed
    // over as a missing title.
    item.getMetadata().addGroup(10);
    EXPECT_THROW(item.getTitle(false), archive::Exception);
}

// The index's one-time reads give what the cached getters give, for every
// kind of part and title, and leave the caches as they were: an item read
// this way first and through the getters afterwards still gets the same.
TEST(ItemTitleTest, OneTimeReadsMatchTheCachedTexts) {
    struct Case {
        const char* name;
        const char* title;  // null: no node 10
        tools::TextValType titleType;
        const char* part;  // null: no part
        const char* mediaType;
        bool summary;
    };
    const Case cases[] = {
        {"html content", "Tom &amp; <b>Jerry</b>", tools::textValHtml, "<p>Tom &amp; Jerry &lt;3</p>", "text/html",
         false},
        {"untyped content", "Plain &amp; title", tools::textValText, "<i>a</i> &quot;b&quot;", "", false},
        {"upper-case type", "", tools::textValText, "<i>a</i>&lt;b&gt;", "text/HTML", false},
        {"plain text part", "A long enough title to leave the short form", tools::textValText, "x &amp; y",
         "text/plain", false},
        {"xhtml part", "t", tools::textValUnknown, "<i>kept</i>", "application/xhtml+xml", false},
        {"summary only", "<i>sum</i>", tools::textValUnknown, "<b>sum</b> &amp; more", "text/html", true},
        {"nothing", nullptr, tools::textValText, nullptr, "", false},
    };
    for (const Case& c : cases) {
        // With false the one-time reads meet an item whose caches are still empty, with true they
        // meet filled ones. Both must give the same texts.
        for (bool cachedFirst : {false, true}) {
            Item item;
            if (c.title) item.getMetadata().addValue(10, TextVal(c.title, c.titleType));
            if (c.part) (c.summary ? addSummary : addContent)(item, c.part, c.mediaType);
            // The expected texts come from a twin built the same way, because calling the caching
            // getters on item itself would fill its caches before the one-time reads are tried.
            Item reference;
            if (c.title) reference.getMetadata().addValue(10, TextVal(c.title, c.titleType));
            if (c.part) (c.summary ? addSummary : addContent)(reference, c.part, c.mediaType);
            const std::string plain = reference.getPlainTextSummary();
            const std::string title = reference.getTitle(false).asText();
            if (cachedFirst) {
                EXPECT_EQ(item.getPlainTextSummary(), plain) << c.name;
                EXPECT_EQ(item.getTitle(false).asText(), title) << c.name;
            }
            // Memory size stands in for the state of the caches: if it is equal before and after
            // the one-time reads, they are taken to have neither filled nor dropped one.
            const int32_t size = item.getMemorySize();
            EXPECT_EQ(item.plainTextSummaryOnce(), plain) << c.name << " cached first " << cachedFirst;
            EXPECT_EQ(item.plainTitleOnce(), title) << c.name << " cached first " << cachedFirst;
            EXPECT_EQ(item.getMemorySize(), size) << c.name << ": the caches stay as they were";
            // These getters may fill the caches, so they have to come after the size comparison.
            EXPECT_EQ(item.getPlainTextSummary(), plain) << c.name;
            EXPECT_EQ(item.getTitle(false).asText(), title) << c.name;
        }
    }
    Item group;
    group.getMetadata().addGroup(10);
    EXPECT_THROW(group.plainTitleOnce(), archive::Exception);
}

// An argument replaces its default only if it is a positive number: "0", "x7" and "-4" leave the 3
// and 10 given in the call in force.
TEST(ItemExcerptTest, LimitsFromArgumentsOrDefaults) {
    const std::string text = words(40);
    struct Case {
        const char* name;
        std::map<std::string, std::string> args;
        int32_t minWords, maxWords;
    };
    const Case cases[] = {
        {"defaults", {}, 3, 10},
        {"both arguments", {{"minExcerptWords", "2"}, {"maxExcerptWords", "6"}}, 2, 6},
        {"zero and junk keep the defaults", {{"minExcerptWords", "0"}, {"maxExcerptWords", "x7"}}, 3, 10},
        {"negative keeps the default", {{"maxExcerptWords", "-4"}}, 3, 10},
    };
    for (const Case& c : cases) {
        Args args{c.args};
        bool truncated = false;
        const std::string excerpt = archive::readExcerptWordLimits(&args, text, 3, 10, truncated);
        bool expectedTruncated = false;
        EXPECT_EQ(excerpt, tools::truncateText(text, c.minWords, c.maxWords, &expectedTruncated)) << c.name;
        EXPECT_EQ(truncated, expectedTruncated) << c.name;
        // Two false flags would also be equal, so truncation is required outright. It must occur,
        // as the 40 words exceed the largest maximum in the table, 10.
        EXPECT_TRUE(truncated) << c.name;
    }
}

TEST(ItemExcerptTest, CachedExcerptKeepsItsFirstLimits) {
    Item item;
    addContent(item, words(40), "text/plain");
    bool truncated = false;
    const std::string first = item.getExcerpt(truncated, 2, 4);
    EXPECT_TRUE(truncated);
    bool again = false;
    // The wider limits have no effect, since the excerpt made with 2 and 4 is returned again. The
    // truncation flag is remembered with it: again starts as false and must come back true.
    EXPECT_EQ(item.getExcerpt(again, 10, 30), first);
    EXPECT_TRUE(again);
    // The braces nest as Args, its map, then one pair. The argument raises the maximum from 4 to
    // 30, so the result must differ from the cached excerpt.
    Args args{{{"maxExcerptWords", "30"}}};
    bool viaArgs = false;
    EXPECT_NE(item.getExcerpt(&args, 2, 4, viaArgs), first) << "the argument form is not cached";
}

// Names match ignoring case and give the codes 0 to 3. A missing, empty or unknown value makes the
// call return false.
TEST(ItemExcerptTest, DescriptionFormatArgument) {
    struct Case {
        const char* value;  // null: no argument
        bool ok;
        int32_t format;
    };
    const Case cases[] = {{"full", true, 0}, {"EXCERPT", true, 1}, {"Plain", true, 2}, {"none", true, 3},
                          {"short", false, -1}, {"", false, -1}, {nullptr, false, -1}};
    for (const Case& c : cases) {
        Args args;
        if (c.value) args.values["format"] = c.value;
        // No name maps to -1, so the failing rows also prove that format is left alone on failure.
        int32_t format = -1;
        EXPECT_EQ(archive::parseDescriptionFormat(&args, format), c.ok) << (c.value ? c.value : "(none)");
        EXPECT_EQ(format, c.format);
    }
}

// The returned id tells which source supplied the date: 13215 for node 22, 13216 for node 20 and
// 13217 for the creation time. An empty node is skipped, and a creation time of 0 counts as none.
TEST(ItemDateTest, ModifiedThenPublishedThenReceived) {
    struct Case {
        const char* name;
        const char* modified;
        const char* published;
        int64_t created;
        bool found;
        std::string text;
        int32_t id;
        int64_t date;
    };
    // The text is returned whole while the number is read from its start: "1700000000 GMT" gives
    // 1700000000, but "Mon, 1 Jan" gives 0 because reading stops before the 1. The value
    // 4102444800 exceeds the signed 32-bit maximum of 2147483647, so dates must stay 64 bits wide
    // throughout.
    const Case cases[] = {
        {"modified wins", "1700000100", "1700000000", 5, true, "1700000100", 13215, 1700000100},
        {"published", nullptr, "1700000000 GMT", 5, true, "1700000000 GMT", 13216, 1700000000},
        {"received", nullptr, nullptr, 1600000000, true, "1600000000", 13217, 1600000000},
        {"empty modified is skipped", "", "42", 0, true, "42", 13216, 42},
        {"a text without digits", "Mon, 1 Jan", nullptr, 0, true, "Mon, 1 Jan", 13215, 0},
        {"after 2038", "4102444800", nullptr, 0, true, "4102444800", 13215, 4102444800},
        {"nothing", nullptr, nullptr, 0, false, "", -1, -99},
    };
    for (const Case& c : cases) {
        Item item;
        if (c.modified) item.getMetadata().addValue(22, text(c.modified));
        if (c.published) item.getMetadata().addValue(20, text(c.published));
        item.setTimeCreated(c.created);
        std::string dateText;
        int32_t id = -1;
        EXPECT_EQ(item.getDateText(dateText, id), c.found) << c.name;
        EXPECT_EQ(dateText, c.text) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        // Neither -99 nor the -1 preset for id is a real result, so the "nothing" row shows that
        // both outputs stay untouched when no date exists.
        int64_t date = -99;
        item.getDate(date);
        EXPECT_EQ(date, c.date) << c.name;
    }
}

TEST(ItemSectionTest, KeysOfAnItemWithTwoLinksAndNoContents) {
    Item item;
    item.setItemId(17);
    item.setExternalItemId("guid");
    item.setUrl("http://x/1");
    // Larger than 32 bits can hold, so a narrowed creation time would show in the stored
    // TimeCreated.
    item.setTimeCreated(5000000000);
    item.setFingerprint("abc");
    item.getMetadata().addValue(10, text("T <1>"));
    for (const char* uri : {"http://x/1", "http://x/2"}) {
        archive::MetadataGroup* link = item.getMetadata().addGroup(120);
        link->addValue(30, text(uri));
    }
    addSummary(item, "<p>S</p>", "text/html");

    config::MemoryStore store;
    store.setAutoSave(true);
    // Counted after auto-save is switched on, so only saves caused by saveToStore are measured.
    // Saving after each key would raise the count by far more than one.
    const int saves = store.saveCount();
    item.saveToStore(store, "Hook Request/Item 1", true);
    EXPECT_EQ(store.saveCount(), saves + 1) << "one save for the whole section";

    const std::string section = "Hook Request/Item 1";
    struct Case {
        const char* key;
        std::string value;
    };
    // Link and summary keys are numbered from 1. The title and the marked-up description end in a
    // line giving their text type, *1 for text and *2 for HTML, while the plain description is
    // stored bare. In the metadata XML the "<" of the title is escaped but its ">" is not. A link
    // without a size is stored with "0".
    const Case cases[] = {
        {"ItemId", "17"},
        {"ExternalItemId", "guid"},
        {"ItemTitle", "T <1>\n*1"},
        {"ItemUrl", "http://x/1"},
        {"TimeCreated", "5000000000"},
        {"ItemFingerprint", "abc"},
        {"ItemMetadata",
         "<item-metadata><value typeId='10' name='Name'>T &lt;1></value>"
         "<group typeId='120' name='Link'><value typeId='30' name='URL'>http://x/1</value></group>"
         "<group typeId='120' name='Link'><value typeId='30' name='URL'>http://x/2</value></group>"
         "</item-metadata>"},
        {"ItemLink1_Uri", "http://x/1"},
        {"ItemLink2_Uri", "http://x/2"},
        {"ItemLink2_Size", "0"},
        {"ItemSummary1_Summary", "<p>S</p>"},
        {"ItemSummary1_MediaType", "text/html"},
        {"MarkedUpDescription", "<p>S</p>\n*2"},
        {"PlainTextDescription", "S"},
    };
    for (const Case& c : cases) EXPECT_EQ(store.getVal(section, c.key, false, "<missing>"), c.value) << c.key;
    std::vector<std::string> keys;
    store.getKeyNames(section, keys);
    // rfind with position 0 can match only at the start, so this is a prefix test: no key may
    // begin with ItemContent when the item has no contents.
    for (const std::string& key : keys) EXPECT_NE(key.rfind("ItemContent", 0), 0u) << key;
    EXPECT_FALSE(store.hasKey(section, "ItemLink3_Uri"));

    // The last argument decides whether the two description keys are written, so a fresh store is
    // needed to show their absence.
    config::MemoryStore plain;
    item.saveToStore(plain, "S", false);
    EXPECT_FALSE(plain.hasKey("S", "MarkedUpDescription"));
    EXPECT_FALSE(plain.hasKey("S", "PlainTextDescription"));
    // A section name made up of only blanks and a slash leaves no usable name and is refused with
    // an exception.
    EXPECT_THROW(item.saveToStore(plain, " / ", false), archive::Exception);
}
