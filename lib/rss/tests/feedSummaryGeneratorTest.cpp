/*
 * Builds feed items in memory, fills page templates from them and compares the resulting text;
 * further tests check the HTML made for related links and image tags. The fixture owns its items
 * and gives the generator the address of a list of plain pointers, so list and items must outlive
 * the generator. Options are set before generate is called. A generator keeps its current item
 * from one generate call to the next, so some tests use a new generator to see the state before
 * any item block. The finder for downloaded files and the local interface access are set through
 * free functions and must be cleared after use.
 */
#include "rss/feedSummaryGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "templateProcessor/templateProcessor.h"
#include "testing/tempDir.h"
#include "tools/md5.h"
#include "xpcre/compiledRe.h"

namespace rss {
namespace {

// Marks the string as plain text, in contrast to textValHtml, so tags in a title are characters
// and not markup.
tools::TextVal text(const std::string& s) { return tools::TextVal(s, tools::textValText); }

// The page's value stripper: the safe HTML stripper of the program's pages.
class SafeStripper : public templateProcessor::ValueStripper {
public:
    std::string stripHtml(std::string_view html) const override { return stripper.stripHtml(html); }
    htmlStripper::SmartHtmlStripper stripper;
};

class FeedSummaryGeneratorTest : public ::testing::Test {
protected:
    // The global parameters are not passed to the generator, so they are loaded, as an empty set,
    // before each test of the fixture runs a template.
    void SetUp() override { templateProcessor::loadUserDefinedGlobalParameters({}); }

    // Creates an item whose URL ends in its id, with the title as plain text and the summary as
    // HTML. The returned pointer stays valid until the fixture goes, because a growing list moves
    // the owning pointers and not the items.
    archive::Item* addItem(uint32_t id, const std::string& title, const std::string& summary,
                           const std::string& sourceUrl = {}) {
        auto item = std::make_unique<archive::Item>();
        item->setItemId(id);
        item->setUrl("http://example.test/" + std::to_string(id));
        auto metadata = std::make_unique<archive::MetadataGroup>();
        metadata->addValue(archive::kMetadataName, text(title));
        item->setMetadata(std::move(metadata));
        item->addSummary(std::make_unique<archive::ItemSummary>(summary, "text/html", ""));
        (void)sourceUrl;
        owned.push_back(std::move(item));
        // The pointer is taken from the list, as the local variable is null once it has been moved
        // from.
        items.push_back(owned.back().get());
        return items.back();
    }

    // Owner of the items for the whole test. Clearing the list of plain pointers, as
    // UpdateInfoTexts does between its rows, destroys nothing; only the order and content of that
    // list decide what a page shows.
    std::vector<std::unique_ptr<archive::Item>> owned;
    std::vector<archive::Item*> items;
    archive::ChannelDisplayInfo info;
};

// The first item carries an event handler and a script element, the second a script link and an
// image with an error handler. The markup has to go while the harmless text stays.
TEST_F(FeedSummaryGeneratorTest, PageOfHostileItemsHoldsNoScript) {
    addItem(7, "First <b>bold</b> title", "<p onclick=\"steal()\">Body one<script>alert(1)</script></p>");
    addItem(8, "Second", "<a href=\"javascript:alert(2)\">link</a><img src=\"http://img.test/a.png\" onerror=\"x()\">");
    // The description flag is needed here: without it the description value is empty, as the next
    // test shows, and the search for script would have nothing to find.
    FeedSummaryGenerator generator(nullptr, info, &items,
                                   FeedSummaryGenerator::ShowItemDescription | FeedSummaryGenerator::ShowItemDetails);
    SafeStripper stripper;
    const std::string page = generator.generate(
        nullptr,
        "<html><body>{%?SHOW-ITEM-DESCRIPTION%}D{%ENDIF%}{%REPEAT% FeedItems}<div id=\"i{%ITEM-ID%}\">"
        "<h2>{%ITEM-METADATA% name!}</h2>{%ITEM-METADATA% description}</div>{%/REPEAT%}</body></html>",
        &stripper);
    // These three come first for a reason: an empty page would pass all the checks for forbidden
    // text. They show that both items and the body text were really written.
    EXPECT_NE(page.find("<div id=\"i7\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<div id=\"i8\">"), std::string::npos) << page;
    EXPECT_NE(page.find("Body one"), std::string::npos) << page;
    for (const char* bad : {"<script", "onclick", "onerror", "javascript:", "alert(1)"})
        EXPECT_EQ(page.find(bad), std::string::npos) << bad << " in " << page;
}

// With flags of 0 the description value gives nothing although the items have summaries, so only
// the ids remain between the brackets. The limit cuts the 25 items to the first 10 in list order.
TEST_F(FeedSummaryGeneratorTest, DescriptionsOffAndItemLimit) {
    for (uint32_t id = 1; id <= 25; ++id) addItem(id, "T" + std::to_string(id), "<p>body</p>");
    FeedSummaryGenerator generator(nullptr, info, &items, 0);
    generator.setMaxItemCount(10);
    const std::string page = generator.generate(
        tools::OutputFormat::null(), "{%REPEAT% FeedItems}[{%ITEM-ID%}{%ITEM-METADATA% description}]{%/REPEAT%}",
        nullptr);
    EXPECT_EQ(page, "[1][2][3][4][5][6][7][8][9][10]");
    // Item values need a current item; after the block the last one stays.
    FeedSummaryGenerator fresh(nullptr, info, &items, 0);
    EXPECT_EQ(fresh.generate(tools::OutputFormat::null(), "{%ITEM-ID% default=none}", nullptr), "none");
    // The limit ended the block at item 10, so the earlier generator still stands on that item and
    // gives 10, not 25.
    EXPECT_EQ(generator.generate(tools::OutputFormat::null(), "{%ITEM-ID% default=none}", nullptr), "10");
}

// Each page has three parts split by "|": the count text, the update text and the channel id. The
// default of "-" separates a value that is not set from one that is set but empty.
TEST_F(FeedSummaryGeneratorTest, UpdateInfoTexts) {
    struct Case {
        int items;
        int32_t total;
        int32_t errors;
        int64_t lastSuccess;
        std::string countInfo;  // "-" when not set
        std::string updatePrefix;
    };
    // When all items are shown, as with 3 of 3, the count text is set but empty, so the default
    // does not appear. With a total of 0 it is not set at all. One item takes the singular, and so
    // does one error.
    const Case cases[] = {
        {25, 30, 0, 1700000000, "Showing 25 of 30 items", "Last updated: "},
        {0, 1, 1, 1700000000, "Not showing the 1 item", "Last updated: "},
        {3, 3, 7, 1700000000, "", "Last updated: "},
        {0, 0, 0, 0, "-", "-"},
    };
    for (const Case& c : cases) {
        // Drops the items of the row before, so the shown count is exactly this row's number. The
        // ids start at 1 again.
        items.clear();
        for (int n = 0; n < c.items; ++n) addItem(static_cast<uint32_t>(n + 1), "t", "s");
        FeedSummaryGenerator generator(nullptr, info, &items, 0);
        const int32_t id = 42;
        generator.setUpdateInfo(0, c.lastSuccess, c.errors, c.total, &id);
        const std::string page = generator.generate(
            tools::OutputFormat::null(),
            "{%FEED-ITEM-COUNT-INFO% default=-}|{%CHANNEL-UPDATE-INFO% default=-}|{%CHANNEL-ID%}", nullptr);
        // Compares only the start of the page. What follows "Last updated: " is the time text,
        // which the test leaves open.
        const std::string expectedStart = c.countInfo + "|" + c.updatePrefix;
        EXPECT_EQ(page.substr(0, expectedStart.size()), expectedStart) << page;
        EXPECT_EQ(page.substr(page.size() - 3), "|42") << page;
        if (c.errors == 7) {
            // The error count closes the update text, so the separator follows it directly.
            // Including the "|" also keeps "1 error" from matching the plural.
            EXPECT_NE(page.find(" - 7 errors|"), std::string::npos) << page;
        }
        if (c.errors == 1 && c.lastSuccess) {
            EXPECT_NE(page.find(" - 1 error|"), std::string::npos) << page;
        }
    }
}

// The three lists passed to the generator feed the three blocks in order: plain targets,
// user-defined ones and workpads. The empty second list makes its block vanish from the page.
TEST_F(FeedSummaryGeneratorTest, SendToBlocksAndItemValues) {
    addItem(5, "x", "y");
    FeedSummaryGenerator generator(nullptr, info, &items, 0);
    generator.setSendToTargets({{"Mail", "m"}, {"Blog", "b"}}, {}, {{"Pad", "p1"}});
    generator.setItemStates({{5, "unread"}});
    // The image is stored for item 6 while the page shows item 5, so the lookup finds nothing and
    // the default image must appear.
    generator.setItemImageUrls({{6, "other.gif"}});
    generator.setDefaultItemImageUrl("default.gif");
    const std::string page = generator.generate(
        tools::OutputFormat::null(),
        "{%REPEAT% SendTo}{%SENDTO-NAME%}={%SENDTO-ID%};{%/REPEAT%}|{%REPEAT% SendTo-UserDefined}u{%/REPEAT%}|"
        "{%REPEAT% SendTo-Workpads}{%SENDTO-NAME%}{%/REPEAT%}|{%SENDTO-NAME% default=none}|"
        "{%REPEAT% FeedItems}{%ITEM-STATE%},{%ITEM-IMAGE-URL%},{%OFFLINE-ITEM-URL% default=-},"
        "[{%ITEM-SOURCE-TOOLTIP%}]{%/REPEAT%}",
        nullptr);
    // The "none" shows that a target's values end with its block, whereas item values stay after
    // theirs. The missing offline URL takes its default and the source tooltip is set but empty.
    EXPECT_EQ(page, "Mail=m;Blog=b;||Pad|none|unread,default.gif,-,[]");
}

// Only the include named defaultItemBody.include can be deferred, and only if the generator was
// given a map to record it in. Other includes are still expanded in place.
TEST_F(FeedSummaryGeneratorTest, DefaultItemBodiesAreDeferred) {
    addItem(42, "x", "y");
    addItem(43, "x", "y");
    testing_support::TempDir dir;
    dir.write("defaultItemBody.include", "BODY");
    dir.write("other.include", "OTHER");
    const std::string tpl =
        "{%REPEAT% FeedItems}<{%INCLUDE% defaultItemBody.include}|{%INCLUDE% other.include}>{%/REPEAT%}";

    // Without a map both files are expanded for each of the two items, which gives the plain
    // result to compare with. The directory passed last is where the include files are looked up.
    FeedSummaryGenerator inline_(nullptr, info, &items, 0);
    EXPECT_EQ(inline_.generate(tools::OutputFormat::null(), tpl, nullptr, dir.path()), "<BODY|OTHER><BODY|OTHER>");

    std::map<uint32_t, AsyncItemBody> bodies;
    FeedSummaryGenerator deferred(nullptr, info, &items, 0);
    // The generator fills the caller's map through this pointer while it writes the page, so the
    // map has to live until generate returns. It gets one entry for each item, keyed by the item
    // id.
    deferred.setAsyncItemBodies(&bodies);
    const std::string page = deferred.generate(tools::OutputFormat::null(), tpl, nullptr, dir.path());
    EXPECT_NE(page.find("async-item-42"), std::string::npos) << page;
    // The search is case-sensitive, so the name defaultItemBody could not set it off; only the
    // file's content could.
    EXPECT_EQ(page.find("BODY"), std::string::npos) << page;
    EXPECT_NE(page.find("OTHER"), std::string::npos) << page;
    // The size is checked before the lookups below, because operator[] on a map adds an empty
    // entry for a missing key and would change the count.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[43].placeholder, "async-item-43");
    // The extension keeps its dot, so the two parts joined give the full file name.
    EXPECT_EQ(bodies[43].includeFile.fname() + bodies[43].includeFile.ext(), "defaultItemBody.include");
}

}  // namespace
}  // namespace rss

namespace rss {
namespace {

// The defaults let a row name only the parts it tests. The constructor's fifth argument is always
// left empty, and the size comes after it.
archive::Link link(const std::string& uri, const std::string& rel, const std::string& title = {},
                   const std::string& type = {}, uint32_t size = 0) {
    return archive::Link(uri, rel, title, type, "", size);
}

TEST(SummaryLinksTest, HiddenLinks) {
    archive::Item item;
    item.setUrl("http://example.test/post");
    struct Case {
        archive::Link link;
        bool hidden;
    };
    // A link to the item's own URL is hidden because it repeats the item, unless it is an
    // enclosure, whose relation is compared without regard to case. Links of an Atom type are
    // hidden for relations such as "next" and "service.post" but stay visible when "related". An
    // alternate link to another address stays too.
    const Case cases[] = {
        {link("http://example.test/post", "alternate"), true},
        {link("http://example.test/post", "ENCLOSURE"), false},
        {link("http://example.test/feed", "next", "", "application/atom+xml"), true},
        {link("http://example.test/feed", "service.post", "", "application/x.atom+xml"), true},
        {link("http://example.test/feed", "related", "", "application/atom+xml"), false},
        {link("http://other.test/", "alternate"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isHiddenRelatedLink(item, c.link), c.hidden) << c.link.uri << " " << c.link.relType;
}

TEST(SummaryLinksTest, LinkHtml) {
    // The attribute is written in single quotes, so a quote in the URL has to become %27 or it
    // would end the href early. Without a title the URL serves as the caption, as the next check
    // shows.
    EXPECT_EQ(formatRelatedLink("", link("http://a.test/it's", "related", "A title")),
              "<a href='http://a.test/it%27s'>A title</a>");
    EXPECT_EQ(formatRelatedLink("", link("http://a.test/x", "")), "<a href='http://a.test/x'>http://a.test/x</a>");
    // Feed text is encoded; a script link keeps only its caption.
    EXPECT_EQ(formatRelatedLink("", link("http://a.test/x", "", "<b>t</b>")),
              "<a href='http://a.test/x'>&lt;b&gt;t&lt;/b&gt;</a>");
    EXPECT_EQ(formatRelatedLink("", link("javascript:alert(1)", "related", "click")), "click");
    std::string words;
    // Makes a title of 30 numbered words. The caption keeps the first 20, so "word20" must be
    // found and "word21" must not.
    for (int n = 1; n <= 30; ++n) words += "word" + std::to_string(n) + " ";
    const std::string shortened = formatRelatedLink("", link("http://a.test/y", "", words));
    EXPECT_EQ(shortened.find("word21"), std::string::npos) << shortened;
    EXPECT_NE(shortened.find("word20"), std::string::npos) << shortened;
    // An enclosure with a type and a size gets a details part after the link. Only its opening is
    // compared, which leaves the size format open.
    EXPECT_NE(formatRelatedLink("", link("http://a.test/z", "enclosure", "Pod", "audio/mpeg", 2048))
                  .find(" (<span class='itemRelatedLinkDetails'>"),
              std::string::npos);
}

TEST(SummaryLinksTest, DownloadedEnclosureOpensLocally) {
    testing_support::TempDir dir;
    const std::string file = dir.write("episode.mp3", "x");
    // The finder is kept outside any object and refers to local variables of this test, so it must
    // be removed before they go out of scope. It answers through its two reference arguments and
    // returns false for any other URL, in which case they stay untouched.
    setDownloadedFileFinder([&](const std::string& url, tools::FilePath& path, uint32_t& id) {
        if (url != "http://a.test/episode.mp3") return false;
        path = tools::FilePath(file);
        id = 9;
        return true;
    });
    // The first function gives the start of the local address, the second the token added to it.
    setLocalInterfaceAccess([] { return std::string("http://127.0.0.1:8900/"); }, [] { return std::string("tok"); });
    const std::string html = formatRelatedLink("img'#.gif", link("http://a.test/episode.mp3", "enclosure", "Ep"));
    // Cleared right after the only call that needs them and before the comparison, so a failing
    // check can't leave them behind for other tests.
    setDownloadedFileFinder(nullptr);
    setLocalInterfaceAccess(nullptr, nullptr);
    // The local address is built from the id the finder returned, the MD5 of the original URL as
    // the key, and the token.
    const std::string open = "http://127.0.0.1:8900/enclosures/open?id=9&key=" +
                             tools::md5Hex(std::string("http://a.test/episode.mp3")) + "&token=tok&silent=1";
    // Because an image is given, the link appears twice, around the image and around the title. In
    // the image's name the quote becomes %27, since it would end the attribute, and "#" becomes
    // %23, since it would start a fragment. The original URL stays reachable through the "url"
    // link.
    EXPECT_EQ(html, "<a href='" + open + "' rivno='imageLink'><img src='img%27%23.gif' border='0'></a> <a href='" +
                        open + "'>Ep</a> <span class='itemRelatedLinkDetails'>[<a href='http://a.test/episode.mp3'>url</a>]</span>");
}

TEST(SummaryLinksTest, ImageUrlReplacement) {
    // The first key is the item id, the second the image URL as it stands in the item, and the
    // value is what replaces it.
    const ReplacementImageUrls map = {{5, {{"http://img.test/a.png", "offline/a.png"}}}};
    struct Case {
        uint32_t itemId;
        std::string in;
        std::string out;
    };
    // In the first row a.png is in the map and is replaced, while b.png is not and only loses the
    // blanks around its URL. Quotes, other attributes and the case of the tag stay as they were,
    // and an unquoted source stays unquoted. Item 6 has no entry, so its text does not change.
    const Case cases[] = {
        {5, "<p>x<img src=\"http://img.test/a.png\" width=3><IMG alt='b' SRC=' http://img.test/b.png '></p>",
         "<p>x<img src=\"offline/a.png\" width=3><IMG alt='b' SRC='http://img.test/b.png'></p>"},
        {6, "<img src=\"http://img.test/a.png\">", "<img src=\"http://img.test/a.png\">"},
        {5, "no images here", "no images here"},
        {5, "<img src=http://img.test/a.png alt=x>", "<img src=offline/a.png alt=x>"},
    };
    for (const Case& c : cases) {
        tools::TextVal value(c.in, tools::textValHtml);
        replaceImageUrls(c.itemId, value, map);
        EXPECT_EQ(value.text(), c.out) << c.in;
        // The text is changed in place, and the value must still count as HTML afterwards.
        EXPECT_EQ(value.type(), tools::textValHtml);
    }
}

// The image tags found are the ones the expression "<\\s*img\\s+(.*?)>"
// (caseless, UTF-8, any line end) matches, tag by tag; text it refuses
// still fails as it did.
TEST(SummaryLinksTest, ImageTagsAreTheExpressionsMatches) {
    const xpcre::CompiledRe* re = xpcre::getCompiledRe("<\\s*img\\s+(.*?)>", xpcre::Caseless);
    // Collects the matches of the expression as pairs of start and end offsets in bytes, each
    // search starting where the last tag ended. These pairs are the reference for the hand-written
    // search.
    auto expected = [&](const std::string& text) {
        std::vector<std::pair<int, int>> tags;
        xpcre::Spans spans;
        int offset = 0;
        while (offset <= static_cast<int>(text.size()) && re->match(text, &spans, 2, offset)) {
            // Stops if a match would not move the offset forward, which would otherwise make the
            // loop run forever.
            if (spans.size() < 2 || spans[0].second <= offset) break;
            tags.emplace_back(spans[0].first, spans[0].second);
            offset = spans[0].second;
        }
        return tags;
    };
    // The dot does not cross a line end. In "<img src=a\nb><img src=c>" the first tag is therefore
    // no match, and the only one is the pair 13 and 24. Blanks before the first attribute may
    // contain line ends, though, so a tag broken there still matches. A match ends at the first
    // ">", even one inside quotes.
    const std::string cases[] = {
        "",
        "<img src=a>",
        "< \t img\nsrc=a>",
        "<IMG SRC='a'><iMg src=b>",
        "<img>",
        "<imgsrc=a>",
        "<img src=a",
        "<img src=a\nb><img src=c>",
        "<img src=a\rb> <img src=c\fd> <img src=e\vf> <img src=g\x0b> <img src=h>",
        "<img \n\r\nsrc=a>",
        "<img src=\xc2\x85x> <img src=\xe2\x80\xa8x> <img src=\xe2\x80\xa9x> <img src=y>",
        "<img src=\xc3\xa9\xe2\x80\x99> caf\xc3\xa9",
        "<<img src=a>>",
        "< img src=\"x>y\">",
        "<p><img src=a width=1 height=2><br><img\tsrc=b></p>",
        "<im g src=a><img\xc2\xa0src=b><img \xc2\xa0src=c>",
        "<img src=a><img src=b\n<img src=c>",
    };
    // Every tag the expression matches here has a source, so all are kept.
    for (const std::string& text : cases) {
        std::vector<ImageTagPosition> found;
        findImageTags(text, found);
        std::vector<std::pair<int, int>> tags;
        // The search gives start and length while the reference holds start and end, so the length
        // is added: a tag at 13 with length 11 ends at 24.
        for (const ImageTagPosition& tag : found) tags.emplace_back(tag.tagStart, tag.tagStart + tag.tagLength);
        EXPECT_EQ(tags, expected(text)) << text;
    }
    std::vector<ImageTagPosition> found;
    // The byte FF never occurs in valid UTF-8. Such text has to raise an exception and must not
    // pass as text without images.
    EXPECT_THROW(findImageTags("<img src=\xff>", found), std::exception);
}

TEST_F(FeedSummaryGeneratorTest, RelatedLinksBlockAndReplacedImages) {
    archive::Item* item = addItem(3, "t", "<img src='http://img.test/a.png'>");
    // The description flag has to be set here, or the value would be empty and the replaced image
    // would not show.
    FeedSummaryGenerator generator(nullptr, info, &items, FeedSummaryGenerator::ShowItemDescription);
    generator.setReplacementImageUrls({{3, {{"http://img.test/a.png", "local.png"}}}});
    const std::string page = generator.generate(
        tools::OutputFormat::null(), "{%REPEAT% FeedItems}{%ITEM-METADATA% description}|[{%ITEM-RELATED-LINKS-INFO%}]{%/REPEAT%}",
        nullptr);
    // The image's URL is replaced while the page is written, looked up by item id 3, and the
    // single quotes stay. The item has no links, so the related links value is empty.
    EXPECT_EQ(page, "<img src='local.png'>|[]");
    (void)item;
}

}  // namespace
}  // namespace rss

namespace rss {
namespace {

TEST(FeedSummaryGeneratorDumps, ItemDumpModesAndModuleBlocks) {
    auto item = std::make_unique<archive::Item>();
    item->setItemId(7);
    // One run of 300 characters lets the verbose dump be checked for the whole text with a single
    // search. The brief dump is checked only for the line with the item id.
    item->addContent(std::make_unique<archive::ItemContent>(std::string(300, 'x'), "text/html", ""));
    std::vector<archive::Item*> items{item.get()};
    FeedSummaryGenerator generator(nullptr, archive::ChannelDisplayInfo(), &items, 0);
    const std::string brief =
        generator.generate(tools::OutputFormat::null(), "{%REPEAT% FeedItems}{%ITEM-DUMP%}{%/REPEAT%}", nullptr);
    const std::string verbose = generator.generate(tools::OutputFormat::null(),
                                                   "{%REPEAT% FeedItems}{%ITEM-DUMP% verbose}{%/REPEAT%}", nullptr);
    EXPECT_NE(brief.find("Item ID:           7"), std::string::npos) << brief;
    EXPECT_NE(verbose.find(std::string(300, 'x')), std::string::npos) << "the whole text in verbose mode";
    // A new generator is needed because the first one still stands on item 7 after its block and
    // would print a dump instead of the default.
    FeedSummaryGenerator fresh(nullptr, archive::ChannelDisplayInfo(), &items, 0);
    EXPECT_EQ(fresh.generate(tools::OutputFormat::null(), "{%ITEM-DUMP% default=none}", nullptr), "none")
        << "no item before the block";
    // The page shows two results side by side. The named block is set but empty, which leaves
    // "[]", while the value without a block name is not set and takes its default, "unset".
    EXPECT_EQ(fresh.generate(tools::OutputFormat::null(), "[{%METADATA-MODULE-BLOCK% channelDetails}]"
                                                              "{%METADATA-MODULE-BLOCK% default=unset}",
                                 nullptr),
              "[]unset")
        << "a block without a channel cursor is empty; without a block flag it is unset";
}

}  // namespace
}  // namespace rss
