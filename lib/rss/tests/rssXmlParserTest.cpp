/*
 * Runs small RSS and RDF documents through RssXmlParser and compares the feed that comes back with
 * literal expectations. Most tests call a helper that makes a new parser per document and returns
 * an owned feed, then read the feed's metadata by paths of numeric ids and its items by index.
 * Item links are compared as "uri|relation" strings in order, so the order in which the parser
 * adds them is part of what is tested. One large document serves the channel test and the item
 * test, so a change to it touches both. The last test drives a parser directly and reuses it,
 * which checks its XPaths and its two kinds of error.
 */
#include <gtest/gtest.h>

#include <string>

#include "expat/parser.h"
#include "rss/rssXmlParser.h"
#include "rssTestSupport.h"

using rss::internal::RssXmlParser;
using rss_test::value;

namespace {

// The parser lives only for this call, so the returned feed has to stand on its own. Options are
// set before parseFeed. An empty base means setBaseUrl is not called at all, which leaves relative
// links without a base from the caller.
std::unique_ptr<archive::Feed> parseRss(const std::string& doc, const std::string& base = std::string()) {
    RssXmlParser parser;
    parser.setBlankTextIsEmpty(true);
    if (!base.empty()) parser.setBaseUrl(base);
    return parser.parseFeed(doc.data(), doc.size());
}

// The reference points into the feed, so the caller keeps the feed in a local variable for as long
// as it uses the item.
archive::Item& itemAt(archive::Feed& feed, size_t index) { return *feed.getItems().at(index); }

// Most elements carry one edge case each: padded or broken text, a blank category, a zero width,
// repeated and impossible hours, an unknown day, and enclosures with a bad length, a file URL or a
// blank URL. The three items are a full one, one with Dublin Core fields beside plain ones, and an
// empty one.
const char* kRss20 = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel>
  <title>Plain title</title>
  <dc:title> DC
 title </dc:title>
  <link> http://example.com/ </link>
  <description>See &lt;a href="more/info.html"&gt;this&lt;/a&gt;</description>
  <managingEditor>ed@example.com (Ann Editor)</managingEditor>
  <webMaster>Web Master</webMaster>
  <category domain="http://cats/">News</category>
  <category domain=" http://only-domain/ "></category>
  <copyright>Line one
line two</copyright>
  <image><url>http://example.com/logo.png</url><width>0</width><height>31</height><title>x</title></image>
  <language>en-us</language>
  <pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate>
  <skipHours><hour>7</hour><hour>3</hour><hour>7</hour><hour>24</hour><hour>noon</hour></skipHours>
  <skipDays><day>Monday</day><day> sunday </day><day>Funday</day></skipDays>
  <ttl>60</ttl>
  <item>
    <title>First</title>
    <link>http://example.com/1</link>
    <guid>http://example.com/guid/1</guid>
    <description>Body &lt;img src='pic.png'&gt;</description>
    <enclosure url=" http://example.com/a.mp3 " type=" audio/mpeg " length="123">Episode
 one</enclosure>
    <enclosure url="http://example.com/b.ogg" type="audio/ogg" length="abc"/>
    <enclosure url="file:///etc/passwd" type="text/plain" length="1"/>
    <enclosure url="  " type="audio/mpeg"/>
    <source url="http://src.example/feed">Source feed</source>
    <category domain="d">Tech</category>
    <author>writer@example.com</author>
    <comments>http://example.com/1#comments</comments>
    <pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate>
  </item>
  <item>
    <title>Second</title>
    <link>http://example.com/2</link>
    <guid isPermaLink="false">http://example.com/guid/2</guid>
    <dc:date>2002-09-07T00:00:01Z</dc:date>
    <pubDate>not a date</pubDate>
    <dc:creator>Dee Creator</dc:creator>
    <author>ignored@example.com</author>
  </item>
  <item/>
</channel>
</rss>)";

}  // namespace

TEST(RssXmlParser, ChannelMetadata) {
    auto feed = parseRss(kRss20);
    const archive::MetadataGroup& md = feed->getMetadata();
    // The outer blanks are trimmed and the line break becomes one space. The space that begins the
    // next line stays, hence two spaces: runs of blanks are not collapsed.
    EXPECT_EQ(value(md, {10}), "DC  title");  // Dublin Core title wins
    // The escaped markup comes back as real tags. The relative href stays as written; this
    // document is parsed without a base.
    EXPECT_EQ(value(md, {11}), R"(See <a href="more/info.html">this</a>)");
    EXPECT_EQ(value(md, {120, 30}), "http://example.com/");
    EXPECT_EQ(value(md, {120, 15}), "<none>");
    EXPECT_EQ(value(md, {101, 31}), "ed@example.com");
    EXPECT_EQ(value(md, {101, 10}), "Ann Editor");
    EXPECT_EQ(value(md, {102, 10}), "Web Master");
    EXPECT_EQ(value(md, {102, 31}), "<none>");
    // A category with a domain but no text still makes a group. This has to be an ASSERT, because
    // the helper returns null for a missing group and the next lines dereference its result.
    ASSERT_EQ(rss_test::count(md, 112), 2u);
    EXPECT_EQ(value(*rss_test::group(md, 112, 0), {1}), "News");
    EXPECT_EQ(value(*rss_test::group(md, 112, 0), {30}), "http://cats/");
    EXPECT_EQ(value(*rss_test::group(md, 112, 1), {1}), "<none>");
    EXPECT_EQ(value(*rss_test::group(md, 112, 1), {30}), "http://only-domain/");
    EXPECT_EQ(value(md, {12}), "Line one line two");
    EXPECT_EQ(value(md, {110, 30}), "http://example.com/logo.png");
    EXPECT_EQ(value(md, {110, 90}), "<none>");  // width 0 is no width
    EXPECT_EQ(value(md, {110, 91}), "31");
    EXPECT_EQ(value(md, {14}), "en-us");
    // Seconds since 1970 in UTC: 7 September 2002 is day 11937, and 11937 * 86400 + 1 =
    // 1031356801.
    EXPECT_EQ(value(md, {20}), "1031356801");
    // Days become numbers counted from Sunday as 0, in ascending order. "Monday" gives 1, " sunday
    // " gives 0 despite its blanks and lower case, and "Funday" is dropped.
    EXPECT_EQ(value(md, {40}), "0 1");
    // From 7, 3, 7, 24 and "noon" only 3 and 7 remain: the list is sorted, the repeated 7 is
    // stored once, and 24 and the word are left out.
    EXPECT_EQ(value(md, {41}), "3 7");
}

TEST(RssXmlParser, Items) {
    auto feed = parseRss(kRss20);
    ASSERT_EQ(feed->getItems().size(), 3u);

    archive::Item& first = itemAt(*feed, 0);
    const archive::MetadataGroup& a = first.getMetadata();
    // The guid serves as the item's id and, since it is a web address not marked otherwise, also
    // as a permanent link below.
    EXPECT_EQ(first.getExternalItemId(), "http://example.com/guid/1");
    EXPECT_EQ(value(a, {1}), "http://example.com/guid/1");
    EXPECT_EQ(value(a, {10}), "First");
    // plain link, the guid as permanent link, then the enclosures a document may name
    EXPECT_EQ(rss_test::links(first),
              (std::vector<std::string>{"http://example.com/1|", "http://example.com/guid/1|_permalink",
                                        "http://example.com/a.mp3|enclosure", "http://example.com/b.ogg|enclosure"}));
    // The indexes used below follow the order just compared: 2 and 3 are the two enclosures that
    // were kept. The file URL and the blank URL leave no entry, not even an empty one.
    const archive::LinkList& links = first.getLinks(false);
    EXPECT_EQ(links[2].mediaType, "audio/mpeg");
    EXPECT_EQ(links[2].title, "Episode  one");
    EXPECT_EQ(links[2].size, 123u);
    EXPECT_EQ(links[3].size, 0u);  // "abc" is no length
    EXPECT_EQ(value(a, {100, 31}), "writer@example.com");
    EXPECT_EQ(value(a, {112, 1}), "Tech");
    EXPECT_EQ(value(a, {112, 30}), "d");
    EXPECT_EQ(value(a, {21, 30}), "http://example.com/1#comments");
    EXPECT_EQ(value(a, {20}), "1031356801");
    // The source element is stored as a group of its own, with the address in a nested link group
    // and the element's text as its title.
    EXPECT_EQ(value(a, {13, 120, 30}), "http://src.example/feed");
    EXPECT_EQ(value(a, {13, 10}), "Source feed");
    ASSERT_EQ(first.getContentCount(), 1u);
    EXPECT_EQ(first.getContentAt(0).content, "Body <img src='pic.png'>");
    EXPECT_EQ(first.getContentAt(0).mediaType, "");
    // The item names no language, so its content takes the channel's, which this document states
    // before the first item.
    EXPECT_EQ(first.getContentAt(0).languageTag, "en-us");

    archive::Item& second = itemAt(*feed, 1);
    const archive::MetadataGroup& b = second.getMetadata();
    // The guid is a web address here too, but isPermaLink="false" keeps it out of the links.
    EXPECT_EQ(rss_test::links(second), (std::vector<std::string>{"http://example.com/2|"}));
    EXPECT_EQ(value(b, {20}), "1031356801");  // dc:date, the broken pubDate ignored
    // The plain author that follows dc:creator in this item does not replace the name.
    EXPECT_EQ(value(b, {100, 10}), "Dee Creator");

    // An item element without children still counts as an item; it just has no metadata and no
    // content.
    archive::Item& empty = itemAt(*feed, 2);
    EXPECT_TRUE(empty.getMetadata().empty());
    EXPECT_EQ(empty.getContentCount(), 0u);
}

// A guid becomes a link only when it is an http or https address and isPermaLink does not say
// false. The attribute can rule a link out, but it can't turn another kind of text into one.
TEST(RssXmlParser, GuidAsPermanentLink) {
    struct Case {
        const char* guid;
        bool permaLink;
    } cases[] = {
        {"<guid>http://e/g</guid>", true},
        {"<guid>https://e/g</guid>", true},
        {"<guid isPermaLink='TRUE'>http://e/g</guid>", true},
        {"<guid isPermaLink='false'>http://e/g</guid>", false},
        {"<guid>tag:e,2002:1</guid>", false},
        {"<guid>ftp://e/g</guid>", false},
        // a plain id stays an id even when marked as a permanent link
        {"<guid isPermaLink='true'>7bd204c6-1655</guid>", false},
        {"<guid isPermaLink='true'>file:///etc/passwd</guid>", false},
    };
    for (const auto& c : cases) {
        // The plain link is in each document, so the expected count is 1 without a permanent link
        // and 2 with one, and the permanent link is at index 1.
        auto feed = parseRss(std::string("<rss><channel><item><link>http://e/plain</link>") + c.guid +
                             "</item></channel></rss>");
        std::vector<std::string> links = rss_test::links(itemAt(*feed, 0));
        EXPECT_EQ(links.size(), c.permaLink ? 2u : 1u) << c.guid;
        if (c.permaLink) {
            // Cutting at the bar compares the relation alone, so one expectation fits both the
            // http and the https case.
            EXPECT_EQ(links[1].substr(links[1].find('|')), "|_permalink");
        }
    }
}

TEST(RssXmlParser, PersonTexts) {
    struct Case {
        std::string text, email, name;
    } cases[] = {
        {"a@b.c (Ann)", "a@b.c", "Ann"},
        {"a@b.c( Ann )", "a@b.c", "Ann"},
        {"Ann Smith", "<none>", "Ann Smith"},
        {"a@b.c (Ann", "a@b.c", "Ann"},
        {"a@b.c ( Ann x", "a@b.c", " Ann x"},  // no closing parenthesis: the rest, untrimmed
        {"a@b.c", "a@b.c", "<none>"},
        // the mail form: the address in angle brackets
        {"Ann &lt;a@b.c&gt;", "a@b.c", "Ann"},
        {"&quot;Smith, Ann&quot; &lt; a@b.c &gt;", "a@b.c", "Smith, Ann"},
        {"&lt;a@b.c&gt;", "a@b.c", "<none>"},
        {"a@b.c &lt;Ann&gt;", "a@b.c", "<none>"},  // no address inside: the plain rule
        // the name first, the address in parentheses
        {"Example editor (me@example.com)", "me@example.com", "Example editor"},
        {"Ann( a@b.c )", "a@b.c", "Ann"},
        {"&quot;Smith, Ann&quot; (a@b.c)", "a@b.c", "Smith, Ann"},
        {"(a@b.c)", "a@b.c", "<none>"},
        {"Ann (a@b.c", "a@b.c", "Ann"},
        {"Ann Smith (mailto:a@b.c)", "a@b.c", "Ann Smith"},
    };
    for (const auto& c : cases) {
        // Each text is placed in four elements, so that the channel's two persons, author and
        // dc:creator are held to the same splitting rule. It goes into the XML as it stands, so a
        // new case has to write < and & as entities.
        auto feed = parseRss("<rss xmlns:dc='http://purl.org/dc/elements/1.1/'><channel><managingEditor>" + c.text +
                             "</managingEditor><webMaster>" + c.text + "</webMaster><item><author>" + c.text +
                             "</author></item><item><dc:creator>" + c.text + "</dc:creator></item></channel></rss>");
        const archive::MetadataGroup& md = feed->getMetadata();
        for (int group : {101, 102}) {
            EXPECT_EQ(value(md, {group, 31}), c.email) << c.text << " in " << group;
            EXPECT_EQ(value(md, {group, 10}), c.name) << c.text << " in " << group;
        }
        // Item 0 carries the text in author and item 1 in dc:creator; both end up in the same
        // group, 100.
        for (size_t i = 0; i < 2; ++i) {
            const archive::MetadataGroup& item = itemAt(*feed, i).getMetadata();
            EXPECT_EQ(value(item, {100, 31}), c.email) << c.text << " in item " << i;
            EXPECT_EQ(value(item, {100, 10}), c.name) << c.text << " in item " << i;
        }
    }
}

TEST(RssXmlParser, EmptyLinkKeepsTheEarlierOne) {
    const std::string doc = R"(<rss><channel><link>http://e/home</link><link/>
<item><link>http://e/1</link><link>  </link><link>file:///etc/passwd</link></item>
<item><link/><link>http://e/2</link></item>
</channel></rss>)";
    auto feed = parseRss(doc, "http://e/");
    EXPECT_EQ(value(feed->getMetadata(), {120, 30}), "http://e/home");
    EXPECT_EQ(rss_test::links(itemAt(*feed, 0)), (std::vector<std::string>{"http://e/1|"}));
    EXPECT_EQ(rss_test::links(itemAt(*feed, 1)), (std::vector<std::string>{"http://e/2|"}));
}

TEST(RssXmlParser, UnescapedHtmlIsKeptAsMarkup) {
    // Publishers write HTML elements straight into the description; it is
    // kept as read (entities and all), so the stripper cleans it later.
    const std::string doc = R"(<rss xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel>
<description>Site <i>news</i></description>
<item>
<description>Hello <b>bold</b> &amp; <a href="x.html">it&apos;s</a><br/><![CDATA[<u>u</u>]]> end</description>
<content:encoded><p>Full <img src="i.png"/></p></content:encoded>
</item>
<item><description>Plain &lt;b&gt;escaped&lt;/b&gt;</description></item>
</channel></rss>)";
    auto feed = parseRss(doc, "http://site/");
    EXPECT_EQ(value(feed->getMetadata(), {11}), "Site <i>news</i>");
    archive::Item& first = itemAt(*feed, 0);
    ASSERT_EQ(first.getContentCount(), 2u);
    // Once real elements occur in the text, it is treated as markup: &amp; stays escaped, while
    // &apos; comes out as a plain apostrophe. The CDATA section is inserted as markup, and the
    // relative href is resolved against the base.
    EXPECT_EQ(first.getContentAt(0).content,
              R"(Hello <b>bold</b> &amp; <a href="http://site/x.html">it's</a><br/><u>u</u> end)");
    EXPECT_EQ(first.getContentAt(1).content, R"(<p>Full <img src="http://site/i.png"/></p>)");
    EXPECT_EQ(first.getContentAt(1).mediaType, "text/html");
    archive::Item& second = itemAt(*feed, 1);
    ASSERT_EQ(second.getContentCount(), 1u);
    // Without child elements the text is decoded once, so &lt;b&gt; becomes <b>. Compare the first
    // item, where &amp; had to stay escaped because its text was markup already.
    EXPECT_EQ(second.getContentAt(0).content, "Plain <b>escaped</b>");
}

// In RDF the items are siblings of the channel, not its children, and may even come before it. All
// three are still collected in document order.
TEST(RssXmlParser, RdfWithDublinCoreAndEncodedContent) {
    const std::string doc = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
  xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:content="http://purl.org/rss/1.0/modules/content/">
  <item rdf:about="http://e/early"><title>Before the channel</title></item>
  <channel rdf:about="http://e/">
    <title>RDF title</title>
    <link>http://e/</link>
    <description>RDF description</description>
    <dc:language>de</dc:language>
    <dc:date>2002-09-07T00:00:01Z</dc:date>
    <dc:description>DC description wins</dc:description>
  </channel>
  <item rdf:about="http://e/1">
    <title>One</title>
    <link>http://e/1</link>
    <dc:identifier> urn:one </dc:identifier>
    <dc:title>DC one</dc:title>
    <dc:creator>Cee Creator</dc:creator>
    <dc:description>Short &lt;a href="rel.html"&gt;r&lt;/a&gt;</dc:description>
    <description>Plain</description>
    <content:encoded><![CDATA[<p>Full <a href="x/y.html">text</a></p>]]></content:encoded>
  </item>
  <item><title>Two</title><dc:language>fr</dc:language><description>d</description></item>
</rdf:RDF>)";
    auto feed = parseRss(doc, "http://e/");
    const archive::MetadataGroup& md = feed->getMetadata();
    EXPECT_EQ(value(md, {10}), "RDF title");
    // In the channel the Dublin Core description replaces the plain one. In an item both are kept,
    // as the three contents below show.
    EXPECT_EQ(value(md, {11}), "DC description wins");
    EXPECT_EQ(value(md, {14}), "de");
    EXPECT_EQ(value(md, {20}), "1031356801");
    ASSERT_EQ(feed->getItems().size(), 3u);

    // Items ended before the channel know no channel language yet.
    EXPECT_EQ(value(itemAt(*feed, 0).getMetadata(), {10}), "Before the channel");

    archive::Item& one = itemAt(*feed, 1);
    // The trimmed dc:identifier is the item's id here, not the rdf:about address on the element.
    EXPECT_EQ(one.getExternalItemId(), "urn:one");
    EXPECT_EQ(value(one.getMetadata(), {10}), "DC one");
    EXPECT_EQ(value(one.getMetadata(), {100, 10}), "Cee Creator");
    // Contents keep document order: dc:description, description, then content:encoded. The
    // relative links in the first and the last are resolved against the base.
    ASSERT_EQ(one.getContentCount(), 3u);
    EXPECT_EQ(one.getContentAt(0).content, R"(Short <a href="http://e/rel.html">r</a>)");
    EXPECT_EQ(one.getContentAt(1).content, "Plain");
    EXPECT_EQ(one.getContentAt(2).content, R"(<p>Full <a href="http://e/x/y.html">text</a></p>)");
    EXPECT_EQ(one.getContentAt(2).mediaType, "text/html");
    EXPECT_EQ(one.getContentAt(2).languageTag, "de");

    archive::Item& two = itemAt(*feed, 2);
    // The item's own dc:language takes precedence over the channel's "de".
    EXPECT_EQ(two.getContentAt(0).languageTag, "fr");
}

TEST(RssXmlParser, XhtmlBody) {
    const std::string doc = R"(<rss xmlns:x="http://www.w3.org/1999/xhtml"><channel><item>
<x:body><x:p>It&apos;s <x:a href="page.html">here</x:a></x:p><![CDATA[<i>raw</i>]]></x:body>
</item></channel></rss>)";
    auto feed = parseRss(doc, "http://site/");
    archive::Item& item = itemAt(*feed, 0);
    ASSERT_EQ(item.getContentCount(), 1u);
    // The body element itself is not part of the content, only what is inside it. The tags keep
    // their x: prefix as written, and the CDATA text follows as raw markup.
    EXPECT_EQ(item.getContentAt(0).content, R"(<x:p>It's <x:a href="http://site/page.html">here</x:a></x:p><i>raw</i>)");
    EXPECT_EQ(item.getContentAt(0).mediaType, "text/html");
}

TEST(RssXmlParser, ContextAndNamespaces) {
    // Elements outside their context and in other namespaces are ignored;
    // the RSS 2.0 and RSS 0.90 namespaces count as plain RSS.
    const std::string doc = R"(<rss xmlns:o="urn:other"><channel>
<o:title>other</o:title><title>Real</title>
<image><title>Image title</title><link>http://image/</link></image>
<textInput><title>x</title><link>http://ti/</link></textInput>
<item><o:link>http://bad/</o:link><link>relative/p.html</link></item>
</channel></rss>)";
    auto feed = parseRss(doc, "http://site/");
    const archive::MetadataGroup& md = feed->getMetadata();
    EXPECT_EQ(value(md, {10}), "Real");
    // The channel has no link of its own, so a count of 0 shows that the links inside image and
    // textInput were not taken for the channel's.
    EXPECT_EQ(rss_test::count(md, 120), 0u);
    EXPECT_EQ(rss_test::links(itemAt(*feed, 0)), (std::vector<std::string>{"http://site/relative/p.html|"}));

    auto rss2 = parseRss("<rss xmlns='http://purl.org/rss/2.0/'><channel><title>NS</title></channel></rss>");
    EXPECT_EQ(value(rss2->getMetadata(), {10}), "NS");
    auto rss090 = parseRss(
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
        "xmlns='http://my.netscape.com/rdf/simple/0.9/'><channel><title>090</title></channel>"
        "<item><title>i</title></item></rdf:RDF>");
    EXPECT_EQ(value(rss090->getMetadata(), {10}), "090");
    EXPECT_EQ(rss090->getItems().size(), 1u);
}

// A refused address is left out without failing the document. A group that would hold nothing else
// is not created either, whereas the source element keeps its text "S" and loses only its link.
TEST(RssXmlParser, RefusedLinks) {
    const std::string doc = R"(<rss><channel><link>file:///etc/</link>
<image><url>javascript:alert(1)</url></image>
<item><link>file:///home/u/secret</link><comments>javascript:x()</comments>
<source url="file:///x">S</source></item></channel></rss>)";
    auto feed = parseRss(doc);
    EXPECT_EQ(rss_test::count(feed->getMetadata(), 120), 0u);
    EXPECT_EQ(rss_test::count(feed->getMetadata(), 110), 0u);
    const archive::MetadataGroup& item = itemAt(*feed, 0).getMetadata();
    EXPECT_EQ(rss_test::count(item, 120), 0u);
    EXPECT_EQ(rss_test::count(item, 21), 0u);
    EXPECT_EQ(value(item, {13, 10}), "S");
    EXPECT_EQ(value(item, {13, 120, 30}), "<none>");
}

TEST(RssXmlParser, XmlBaseMustNotLeadToOtherSchemes) {
    // A base the document sets may resolve a relative link into a scheme
    // the document could not have written itself: the link is then dropped,
    // and relative links in the item's HTML stay as written.
    struct Case {
        // An empty string in either base field means that the element gets no xml:base attribute
        // at all, not an empty one.
        const char* channelBase;
        const char* itemBase;
        const char* link;  // the item's link, "" for none
        const char* html;  // the description after rewriting
    } cases[] = {
        {"", "javascript:alert(1)//", "", R"(<a href="x.html"><img src='i.png'>)"},
        {"", "JavaScript:alert(1)//", "", R"(<a href="x.html"><img src='i.png'>)"},
        {"vbscript:msgbox(1)//", "", "", R"(<a href="x.html"><img src='i.png'>)"},
        {"", "file:///etc/", "", R"(<a href="x.html"><img src='i.png'>)"},
        {"javascript:alert(1)//", "http://other/dir/", "http://other/dir/rel",
         R"(<a href="http://other/dir/x.html"><img src='http://other/dir/i.png'>)"},
        {"", "", "http://site/rel", R"(<a href="http://site/x.html"><img src='http://site/i.png'>)"},
    };
    auto attribute = [](const char* base) { return *base ? std::string(" xml:base='") + base + "'" : std::string(); };
    for (const Case& c : cases) {
        // Two items share the base and the relative link, but only the first has a description.
        // The link is thus checked both with and without HTML to rewrite in the same item.
        const std::string doc = "<rss><channel" + attribute(c.channelBase) + "><item" + attribute(c.itemBase) +
                                "><link>rel</link><description>&lt;a href=\"x.html\"&gt;&lt;img src='i.png'&gt;"
                                "</description></item><item" +
                                attribute(c.itemBase) + "><link>rel</link></item></channel></rss>";
        auto feed = parseRss(doc, "http://site/");
        const std::string expected = *c.link ? c.link + std::string("|") : std::string();
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<std::string> links = rss_test::links(itemAt(*feed, i));
            EXPECT_EQ(links.empty() ? std::string() : links[0], expected) << c.channelBase << " " << c.itemBase;
        }
        ASSERT_EQ(itemAt(*feed, 0).getContentCount(), 1u);
        EXPECT_EQ(itemAt(*feed, 0).getContentAt(0).content, c.html) << c.channelBase << " " << c.itemBase;
    }
    // The document's base applies without a base of the channel too.
    auto feed =
        parseRss("<rss><channel xml:base='javascript:alert(1)//'><item><link>rel</link></item></channel></rss>");
    // No base comes from the caller here, so the channel's xml:base is the only one that "rel"
    // could be resolved against, and the link is dropped all the same.
    EXPECT_TRUE(rss_test::links(itemAt(*feed, 0)).empty());
}

// One parser takes all the documents in turn, so the order matters: the XPaths describe the
// document parsed last and are read before the next one is parsed.
TEST(RssXmlParser, XPathsAndWrongRoot) {
    RssXmlParser parser;
    const std::string rss = "<rss><channel/></rss>";
    parser.parseFeed(rss.data(), rss.size());
    EXPECT_EQ(parser.feedElementXPath(), "/rss/channel");
    EXPECT_EQ(parser.itemElementXPath(), "/rss/channel/item");
    const std::string rdf = "<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>";
    parser.parseFeed(rdf.data(), rdf.size());
    // The root's prefix is the document's choice, so the item path matches by local name and
    // namespace instead. The RSS 1.0 namespace appears in it although this document never declares
    // it.
    EXPECT_NE(parser.itemElementXPath().find("local-name()=\"item\""), std::string::npos);
    EXPECT_NE(parser.itemElementXPath().find("namespace-uri()=\"http://purl.org/rss/1.0/\""), std::string::npos);

    const std::string html = "<html><body/></html>";
    try {
        parser.parseFeed(html.data(), html.size());
        // Reached only when the parser accepts the document, since a refusal leaves the block by
        // the exception.
        ADD_FAILURE();
    } catch (const rss::Exception& e) {
        EXPECT_STREQ(e.what(), "Not an RSS feed.");
    }
    const std::string broken = "<rss><channel><title>x</channel></rss>";
    // A well-formed document with a foreign root is refused with rss::Exception, while broken XML,
    // here a title closed by the channel's end tag, raises the XML parser's own error. The parser
    // is used again here right after a refusal.
    EXPECT_THROW(parser.parseFeed(broken.data(), broken.size()), expat::ParseFailedException);
}
