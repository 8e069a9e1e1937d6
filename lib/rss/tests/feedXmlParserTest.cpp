/*
 * Checks the helpers that clean and link feed text, the ones that put links, times and numbers
 * into metadata groups, and the parsers built on them. Most tests walk a table of inputs and
 * expected results, with a new parser for each case so that no setting carries over. The text
 * helpers change their string in place, so a test keeps the input or the expected text apart from
 * it. Parser settings are made before parseFeed, which hands back a feed for RSS input, while the
 * redirect parser reports its outcome by throwing.
 */
#include <gtest/gtest.h>

#include <string>

#include "rss/feedXmlParser.h"
#include "rss/rssXmlParser.h"
#include "rssTestSupport.h"

using namespace rss::internal;

namespace {

// The declaration names no encoding, so by the XML rules the document is read as UTF-8.
std::string redirectDoc(const std::string& body) { return "<?xml version='1.0'?>" + body; }

}  // namespace

// Each line break character turns into a space of its own and only the ends are trimmed. The \r\n
// between a and b therefore leaves two spaces, and runs inside the text are not squeezed into one.
TEST(FeedXmlParserText, NormaliseAndHelpers) {
    std::string text = "  a\r\nb\nc  ";
    normaliseText(text);
    EXPECT_EQ(text, "a  b c");
    EXPECT_EQ(normalisedCopy("\n x \n"), "x");
    // The chosen text comes back trimmed, and the second argument counts only when the first is
    // blank.
    EXPECT_EQ(firstNonBlank("  ", " b "), "b");
    EXPECT_EQ(firstNonBlank(" a ", "b"), "a");
    // The last two entities touch each other, so the scan has to go on directly behind a
    // replacement without skipping a character.
    std::string apos = "it&apos;s &apos;&apos;";
    replaceAposEntities(apos);
    EXPECT_EQ(apos, "it's ''");
}

TEST(FeedXmlParserText, AbsolutiseLinks) {
    // The closing slash makes dir/ the directory that relative links are resolved in.
    // sub/page.html is added to it, while /root.html replaces the whole path.
    const net::Url base("http://example.com/dir/");
    // Only the quoted value changes: the letter case of the attribute name, the blanks around the
    // equals sign and the kind of quote all stay. The name is not tied to a word start, so hhref
    // is rewritten through the href at its end. Without a quoted value, as in "src href=", nothing
    // matches.
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"(<a href="sub/page.html">x</a>)", R"(<a href="http://example.com/dir/sub/page.html">x</a>)"},
        {R"(<a href='sub/p.html'>x</a>)", R"(<a href='http://example.com/dir/sub/p.html'>x</a>)"},
        {R"(<img SRC = "i.png"><img src='j.png'>)",
         R"(<img SRC = "http://example.com/dir/i.png"><img src='http://example.com/dir/j.png'>)"},
        {R"(<a href="http://other.org/x">x</a>)", R"(<a href="http://other.org/x">x</a>)"},
        {R"(<a href="/root.html">r</a>)", R"(<a href="http://example.com/root.html">r</a>)"},
        {"no links at all", "no links at all"},
        {"<p>src href=</p>", "<p>src href=</p>"},
        {R"(<A HrEf='x.html'><IMG sRc="y.png" alt='z'>)",
         R"(<A HrEf='http://example.com/dir/x.html'><IMG sRc="http://example.com/dir/y.png" alt='z'>)"},
        // The words at the text's ends, after their own first letters, cut
        // off at the end, in any case.
        {"href='a.html'", "href='http://example.com/dir/a.html'"},
        {R"(<a hhref="b.html">)", R"(<a hhref="http://example.com/dir/b.html">)"},
        {R"(<a hrehref="c.html">)", R"(<a hrehref="http://example.com/dir/c.html">)"},
        {"<img srsrc='d.png'>", "<img srsrc='http://example.com/dir/d.png'>"},
        {R"(<img SrC="e.png">hre)", R"(<img SrC="http://example.com/dir/e.png">hre)"},
        {R"(<a hreF="f.html">sr)", R"(<a hreF="http://example.com/dir/f.html">sr)"},
        {"hr", "hr"},
        // two attributes on one line: the lazy capture stops at the first quote
        {R"(<a href="a.html" title="t"><a href="b.html">)",
         R"(<a href="http://example.com/dir/a.html" title="t"><a href="http://example.com/dir/b.html">)"},
    };
    for (const auto& c : cases) {
        std::string html = c.in;
        absolutiseLinks(base, html);
        EXPECT_EQ(html, c.out) << c.in;
    }
    // A default-constructed base has nothing to resolve against, so the text has to stay as it is.
    std::string untouched = R"(<a href="x.html">)";
    absolutiseLinks(net::Url(), untouched);
    EXPECT_EQ(untouched, R"(<a href="x.html">)");
    // The return value is the number of links rewritten. The pattern is written with a plain .*
    // and still has to find two: a greedy match would run from the first quote to the last one,
    // take 1"><a href="2 as a single link and return 1.
    std::string counted = R"(<a href="1"><a href="2">)";
    EXPECT_EQ(rewriteLinkAttribute(R"re(href\s*=\s*"(.*)")re", counted, base), 2);
}

TEST(FeedXmlParserText, AbsolutiseLinksWhereverTheyStand) {
    // The text is looked at in blocks with a tail: every attribute is
    // rewritten at every position against their ends, and in a text that
    // has all four kinds at once.
    const net::Url base("http://example.com/dir/");
    // The four kinds are href and src, each with double and with single quotes. The mixed letter
    // case checks at the same time that the search ignores case.
    const char* const attributes[][2] = {
        {R"(href="a.html")", R"(href="http://example.com/dir/a.html")"},
        {"HREF='b.html'", "HREF='http://example.com/dir/b.html'"},
        {R"(sRc="c.png")", R"(sRc="http://example.com/dir/c.png")"},
        {"src='d.png'", "src='http://example.com/dir/d.png'"},
    };
    for (const auto& [in, out] : attributes) {
        // Forty starting offsets, eight tail lengths and four attributes make 1280 texts. The
        // fillers x and y occur in neither href nor src, so they can't complete or break an
        // attribute name by accident.
        for (size_t before = 0; before < 40; ++before) {
            for (size_t after : {0, 1, 2, 3, 15, 16, 17, 40}) {
                std::string html = std::string(before, 'x') + in + std::string(after, 'y');
                absolutiseLinks(base, html);
                EXPECT_EQ(html, std::string(before, 'x') + out + std::string(after, 'y'))
                    << in << " after " << before << " bytes, before " << after;
            }
        }
    }
    // With all four kinds side by side, rewriting one must neither disturb its neighbours nor
    // apply the base twice to a link that is already absolute.
    std::string all;
    std::string expected;
    for (const auto& [in, out] : attributes) {
        all += std::string("<p>") + in + "</p>";
        expected += std::string("<p>") + out + "</p>";
    }
    absolutiseLinks(base, all);
    EXPECT_EQ(all, expected);
}

TEST(FeedXmlParserText, AbsolutiseLinksInLargeTexts) {
    // Tens of thousands of links in one text, as aggregated pages have.
    const net::Url base("http://example.com/dir/");
    std::string html;
    std::string expected;
    // Each round adds two links, 80000 in all. The two-byte é in every line makes byte offsets and
    // character offsets drift apart, so mixing them up would put links in the wrong place.
    for (int i = 0; i < 40000; ++i) {
        const std::string n = std::to_string(i);
        html += "<p>\xC3\xA9 <a href=\"p" + n + ".html\">" + n + "</a><img src='i" + n + ".png'></p>\n";
        expected += "<p>\xC3\xA9 <a href=\"http://example.com/dir/p" + n + ".html\">" + n +
                    "</a><img src='http://example.com/dir/i" + n + ".png'></p>\n";
    }
    absolutiseLinks(base, html);
    // The comparison sits inside EXPECT_TRUE so that a failure doesn't print two texts of several
    // megabytes.
    EXPECT_TRUE(html == expected);
    // Invalid UTF-8 anywhere still leaves the text as it was.
    std::string invalid = R"(<a href="a.html">)" + std::string(100000, 'x') + "\xFF";
    // The bad byte stands 100000 bytes behind the link. The link can keep its old value only if
    // the whole text is judged before any change reaches the caller's string.
    const std::string before = invalid;
    absolutiseLinks(base, invalid);
    EXPECT_TRUE(invalid == before);
}

TEST(FeedXmlParserText, AbsolutiseLinksOnlyInValidUtf8) {
    // Text the matcher would refuse as UTF-8 keeps its links as they are,
    // and text it takes has them rewritten, wherever the odd bytes stand
    // against the eight-byte words the check reads ASCII in.
    const net::Url base("http://example.com/dir/");
    // The table pairs sequences at the edges of what UTF-8 allows with their neighbours outside:
    // F4 8F BF BF is the last code point, F4 90 80 80 is one past it. U+FFFF is no character, yet
    // its encoding is well formed, so links beside it are still rewritten.
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"two sequences side by side", "\xC3\xA9\xE2\x82\xAC", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two-byte", "\xC0\x80", false},
        {"overlong three-byte", "\xE0\x80\x80", false},
        {"overlong four-byte", "\xF0\x80\x80\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false},
        {"sequence cut by ASCII", "\xE2\x82x", false},
        {"byte 0xFF", "\xFF", false},
    };
    for (const Case& c : cases) {
        // Ten paddings in a row cover each of the eight offsets within a word, whether the
        // sequence follows the padding alone or the 17 bytes of the link as well.
        for (size_t before = 0; before < 10; ++before) {
            // At the end, nothing follows the sequence, so the check has to finish there without
            // counting on further bytes. In the other order the link comes after it, and bad bytes
            // in front must still stop the rewriting.
            for (bool atEnd : {false, true}) {
                const std::string pad(before, 'x');
                const std::string link = R"(<a href="a.html">)";
                const std::string rewritten = R"(<a href="http://example.com/dir/a.html">)";
                std::string html = atEnd ? link + pad + c.bytes : pad + c.bytes + link;
                // For invalid bytes the expected text is the input itself, so it has to be copied
                // before the call changes html.
                const std::string expected =
                    !c.valid ? html : (atEnd ? rewritten + pad + c.bytes : pad + c.bytes + rewritten);
                absolutiseLinks(base, html);
                EXPECT_EQ(html, expected) << c.what << " after " << before << " bytes" << (atEnd ? ", at the end" : "");
            }
        }
    }
}

// The scheme decides, in any letter case, and a link without one passes as relative. Blanks in
// front and a tab inside don't hide a scheme: " data:" and "java\tscript:" are refused like their
// plain forms. A drive path such as C:\x is not taken for a relative link either.
TEST(FeedXmlParserText, DocumentLinksAreWebOrRelative) {
    struct Case {
        const char* link;
        bool ok;
    } cases[] = {
        {"http://a/b", true},     {"HTTPS://a/b", true},       {"relative/path.html", true},
        {"/rooted", true},        {"//host/x", true},          {"?q=1", true},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"java\tscript:alert(1)", false},
        {"ftp://h/f", false},     {" data:text/html,x", false}, {"C:\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAcceptableDocumentLink(c.link), c.ok) << c.link;
}

TEST(FeedXmlParser, SetBaseUrlKeepsTheDirectory) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://h/dir/feed.xml", "http://h/dir/"},
        {"http://h/dir/", "http://h/dir/"},
        {" http://h/a/b/c.rss?x=1/2 ", "http://h/a/b/"},
        {"http://h", "http://h"},
        {"", ""},
    };
    for (const auto& c : cases) {
        RssXmlParser parser;
        parser.setBaseUrl(c.in);
        EXPECT_EQ(parser.baseUrl().toString(), c.out) << c.in;
    }
}

// One pass undoes one level of escaping and doesn't look again at what it has produced.
// "AT&amp;amp;T" becomes "AT&amp;T" after one pass and "AT&T" after two, and zero passes keep the
// text as written.
TEST(FeedXmlParser, ContentDecodePasses) {
    struct Case {
        int passes;
        std::string in, out;
    } cases[] = {
        {0, "AT&amp;amp;T", "AT&amp;amp;T"},
        {1, "AT&amp;T", "AT&T"},
        {1, "AT&amp;amp;T", "AT&amp;T"},
        {2, "AT&amp;amp;T", "AT&T"},
    };
    for (const auto& c : cases) {
        RssXmlParser parser;
        // The count has to be set first, because the text is decoded while it is being stored in
        // the item.
        parser.setEntityDecodePasses(c.passes);
        archive::Item item;
        parser.setItemContent(c.in, item, "text/html", "en");
        parser.setItemSummary(c.in, item, "", "");
        // ASSERT ends the test here if nothing was stored, so that getContentAt(0) below is not
        // asked for an entry that doesn't exist.
        ASSERT_EQ(item.getContentCount(), 1u);
        EXPECT_EQ(item.getContentAt(0).content, c.out) << c.passes;
        EXPECT_EQ(item.getContentAt(0).mediaType, "text/html");
        EXPECT_EQ(item.getContentAt(0).languageTag, "en");
        EXPECT_EQ(item.getSummaryAt(0).summary, c.out);
    }
    // Empty content adds no entry at all, so the count tells whether an item has any content.
    RssXmlParser parser;
    archive::Item item;
    parser.setItemContent("", item, "", "");
    EXPECT_EQ(item.getContentCount(), 0u);
}

TEST(FeedXmlParser, MetadataHelpers) {
    // Each link gets a group of its own, numbered 120, below root. The blank link in the middle
    // leaves none, so the third call fills the group at index 1.
    archive::MetadataGroup root;
    addLinkMetadataGroup(archive::Link("http://a/x.mp3", "enclosure", "T", "audio/mpeg", "en", 42), root);
    addLinkMetadataGroup(archive::Link("", ""), root);  // adds nothing
    addLinkMetadataGroup(archive::Link("http://b/", "", "", "", "", 0), root);
    ASSERT_EQ(rss_test::count(root, 120), 2u);
    const archive::MetadataGroup* first = rss_test::group(root, 120, 0);
    EXPECT_EQ(rss_test::value(*first, {30}), "http://a/x.mp3");
    EXPECT_EQ(rss_test::value(*first, {15}), "enclosure");
    EXPECT_EQ(rss_test::value(*first, {10}), "T");
    EXPECT_EQ(rss_test::value(*first, {16}), "audio/mpeg");
    EXPECT_EQ(rss_test::value(*first, {14}), "en");
    EXPECT_EQ(rss_test::value(*first, {92}), "42");
    const archive::MetadataGroup* second = rss_test::group(root, 120, 1);
    EXPECT_EQ(second->size(), 1u);
    EXPECT_EQ(rss_test::value(*second, {92}), "<none>");

    archive::MetadataGroup values;
    // The flag in front tells whether there is a value, not the number itself, so the negative
    // time -5 is stored while the unset time at 22 adds nothing.
    addTimeMetadataValue(OptionalTime{true, -5}, values, 20);
    addTimeMetadataValue(OptionalTime{}, values, 22);
    addIntegerMetadataValue(OptionalInt{true, 7}, values, 90);
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so it would come out
    // negative if it passed through such a type on its way to text.
    addUnsignedMetadataValue(OptionalUnsigned{true, 4000000000u}, values, 92);
    addTextMetadataValue(std::string(), values, 10);
    EXPECT_EQ(rss_test::value(values, {20}), "-5");
    EXPECT_EQ(rss_test::value(values, {22}), "<none>");
    EXPECT_EQ(rss_test::value(values, {90}), "7");
    EXPECT_EQ(rss_test::value(values, {92}), "4000000000");
    EXPECT_EQ(rss_test::value(values, {10}), "<none>");
}

// The cases climb down a ladder: a permalink first, then an alternate link, a _source link, the
// item's first link of another kind, the channel's home link and at last the address of the
// document. The secondary id is the external id where there is one, and otherwise the address just
// chosen.
TEST(FeedXmlParser, CompleteFeedItemsChoosesTheUrl) {
    struct Case {
        const char* name;
        std::vector<archive::Link> itemLinks;
        std::vector<std::string> feedLinks;
        std::string externalId;
        std::string url;
        std::string secondary;
    } cases[] = {
        {"permalink beats plain", {{"http://a/plain", ""}, {"http://a/guid", "_permalink"}}, {}, "g",
         "http://a/guid", "g"},
        {"alternate beats source", {{"http://a/src", "_source"}, {"http://a/alt", "alternate"}}, {}, "",
         "http://a/alt", "http://a/alt"},
        {"source beats other", {{"http://a/x", "related"}, {"http://a/src", "_source"}}, {}, "",
         "http://a/src", "http://a/src"},
        {"first link at last", {{"http://a/1", "related"}, {"http://a/2", "enclosure"}}, {}, "",
         "http://a/1", "http://a/1"},
        {"no links: channel home", {}, {"http://home/"}, "", "http://home/", "http://home/"},
        {"no links, no home: document", {}, {}, "id-1", "http://doc/feed.xml", "id-1"},
    };
    for (const auto& c : cases) {
        archive::Feed feed;
        for (const std::string& href : c.feedLinks)
            addLinkMetadataGroup(archive::Link(href, ""), feed.getMetadata());
        auto item = std::make_unique<archive::Item>();
        for (const archive::Link& link : c.itemLinks) addLinkMetadataGroup(link, item->getMetadata());
        item->setExternalItemId(c.externalId);
        // The feed takes over the item in the next line, so the plain pointer is fetched before
        // the move. It stays usable as long as the feed keeps the item.
        archive::Item* raw = item.get();
        feed.getItems().add(std::move(item));
        completeFeedItems(feed, net::Url("http://doc/feed.xml"));
        EXPECT_EQ(raw->getUrl(), c.url) << c.name;
        EXPECT_EQ(raw->getSecondaryItemId(), c.secondary) << c.name;
        // The fingerprint has 32 characters in every case, even for an item that has neither links
        // nor an external id.
        EXPECT_EQ(raw->getFingerprint().size(), 32u) << c.name;
    }
}

TEST(RedirectXmlParser, Outcomes) {
    // Element names match in any letter case, newLocation must stand directly below redirect, and
    // the last of several wins. A blank newLocation is a redirect to an empty address, which
    // differs from having no such element: that makes the document invalid.
    struct Case {
        std::string doc;
        std::string location;  // "!" = "Invalid XML redirection."
    } cases[] = {
        {"<redirect><newLocation> http://x/n.xml </newLocation></redirect>", "http://x/n.xml"},
        {"<REDIRECT><NEWLOCATION>http://x/1</NEWLOCATION><newlocation>https://x/2</newlocation></REDIRECT>",
         "https://x/2"},
        {"<redirect><newLocation>  </newLocation></redirect>", ""},
        {"<redirect/>", "!"},
        {"<other><newLocation>http://x/n.xml</newLocation></other>", "!"},
        {"<redirect><a><newLocation>http://x/n.xml</newLocation></a></redirect>", "!"},
        // a document may not send its channel to local files or other schemes
        {"<redirect><newLocation>file:///home/u/.ssh/id_rsa</newLocation></redirect>", "!"},
        {"<redirect><newLocation>javascript:alert(1)</newLocation></redirect>", "!"},
        {"<redirect><newLocation>http://{%RIVNO-API%}/x</newLocation></redirect>", "!"},
        // relative locations are relative to the document
        {"<redirect><newLocation>new.xml</newLocation></redirect>", "http://old.example/feeds/new.xml"},
        {"<redirect><newLocation>/top.xml</newLocation></redirect>", "http://old.example/top.xml"},
    };
    for (const auto& c : cases) {
        RedirectXmlParser parser;
        parser.setDocumentUrl("http://old.example/feeds/feed.xml");
        parser.setBlankTextIsEmpty(true);
        const std::string doc = redirectDoc(c.doc);
        try {
            // A redirect document gives no feed. Both outcomes leave through an exception, so
            // coming back from this call is a failure in itself.
            parser.parseFeed(doc.data(), doc.size());
            ADD_FAILURE() << "no exception: " << c.doc;
        } catch (const rss::XmlRedirectException& e) {
            // A case marked "!" that lands here fails too, since no resolved address reads "!".
            EXPECT_EQ(e.newLocation().toString(), c.location) << c.doc;
            EXPECT_EQ(std::string(e.what()), "XmlRedirectException: <" + c.location + ">");
        } catch (const rss::Exception& e) {
            // Only documents refused as redirects may get here, so a case that names an address,
            // or expects an empty one, fails at this line.
            EXPECT_EQ(c.location, "!") << c.doc;
            EXPECT_STREQ(e.what(), "Invalid XML redirection.");
        }
    }
}

// The name is looked for in the raw bytes, and the match is narrow. Blanks around the equals sign,
// a value without its closing quote, an encoding attribute on another element and a declaration
// 1100 bytes into the text all count as not found.
TEST(FeedXmlParser, DeclaredEncoding) {
    struct Case {
        std::string doc;
        bool found;
        std::string name;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?><rss/>", true, "KOI8-R"},
        {"<?xml version='1.0' encoding='windows-1251'?>", true, "windows-1251"},
        {"<?xml version='1.0' encoding = 'koi8-r'?>", false, ""},
        {"<?xml version='1.0'?><rss encoding='x'/>", false, ""},
        {"<?xml version='1.0' encoding='x", false, ""},
        {"<rss/>", false, ""},
        {std::string(1100, ' ') + "<?xml version='1.0' encoding='koi8-r'?>", false, ""},
    };
    for (const auto& c : cases) {
        // A new string for each case shows that a failed search leaves the name empty.
        std::string name;
        EXPECT_EQ(getDeclaredEncoding(c.doc.data(), c.doc.size(), name), c.found) << c.doc;
        EXPECT_EQ(name, c.name);
    }
}

// Recorded raw XML comes out as UTF-8 whatever the document's encoding.
TEST(FeedXmlParser, RecordedTextIsUtf8) {
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8";  // "При" in UTF-8
    const std::string body1251 = "\xCF\xF0\xE8";            // the same in windows-1251
    // An XHTML body is recorded as markup and becomes the item's content. The expected text keeps
    // the inner p tags but not the body element around them.
    auto rssWithBody = [](const std::string& encoding, const std::string& body) {
        return "<?xml version='1.0' encoding='" + encoding +
               "'?><rss><channel><item><body xmlns='http://www.w3.org/1999/xhtml'><p>" + body +
               "</p></body></item></channel></rss>";
    };
    struct Case {
        std::string encoding;
        std::string body;
    } cases[] = {
        {"windows-1251", body1251},
        {"utf-8", cyrillic},
    };
    for (const auto& c : cases) {
        RssXmlParser parser;
        const std::string doc = rssWithBody(c.encoding, c.body);
        auto feed = parser.parseFeed(doc.data(), doc.size());
        ASSERT_EQ(feed->getItems().size(), 1u);
        const archive::Item& item = *feed->getItems().at(0);
        ASSERT_EQ(item.getContentCount(), 1u) << c.encoding;
        EXPECT_EQ(item.getContentAt(0).content, "<p>" + cyrillic + "</p>") << c.encoding;
    }
    // The same through an encoding override on a document without a declaration.
    RssXmlParser parser;
    // Without the override, a document that declares nothing would be read as UTF-8, where CF F0
    // E8 is not a valid sequence.
    parser.setEncodingOverride("windows-1251");
    const std::string doc = "<rss><channel><item><title>" + body1251 + "</title></item></channel></rss>";
    auto feed = parser.parseFeed(doc.data(), doc.size());
    EXPECT_EQ(rss_test::value(feed->getItems().at(0)->getMetadata(), {10}), cyrillic);
}

TEST(FeedXmlParser, Utf16DocumentsAreReadAsUtf8) {
    const std::string utf8 = "<?xml version='1.0' encoding='UTF-16'?><rss><channel><title>T\xC3\xA9</title>"
                             "<item><body xmlns='http://www.w3.org/1999/xhtml'><b>\xC3\xA9</b></body></item>"
                             "</channel></rss>";
    // The declared name UTF-16 doesn't tell the byte order. Without a byte order mark it can only
    // be seen from the bytes: the opening < is 00 3C in big-endian and 3C 00 in little-endian
    // form.
    for (bool bigEndian : {false, true}) {
        for (bool bom : {false, true}) {
            std::string doc;
            if (bom) doc += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
            std::u16string units;
            // ASCII plus U+00E9 is all the text holds.
            for (size_t i = 0; i < utf8.size(); ++i) {
                unsigned char ch = static_cast<unsigned char>(utf8[i]);
                if (ch == 0xC3) {
                    // Joins the two UTF-8 bytes of é into one unit: A9 & 3F is 29, and 29 | C0 is
                    // E9. The ++i steps over the second byte, which would otherwise be added as a
                    // character of its own.
                    units += static_cast<char16_t>(0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
                } else {
                    units += static_cast<char16_t>(ch);
                }
            }
            for (char16_t u : units) {
                // Splitting each unit by shifts makes the document the same on every machine,
                // whatever its own byte order.
                const char hi = static_cast<char>(u >> 8);
                const char lo = static_cast<char>(u & 0xFF);
                doc += bigEndian ? hi : lo;
                doc += bigEndian ? lo : hi;
            }
            RssXmlParser parser;
            // Every ASCII character puts a zero byte into the document, so its end has to come
            // from size() and can't be found as in a C string.
            auto feed = parser.parseFeed(doc.data(), doc.size());
            EXPECT_EQ(rss_test::value(feed->getMetadata(), {10}), "T\xC3\xA9") << bigEndian << bom;
            ASSERT_EQ(feed->getItems().size(), 1u);
            EXPECT_EQ(feed->getItems().at(0)->getContentAt(0).content, "<b>\xC3\xA9</b>");
        }
    }
}
