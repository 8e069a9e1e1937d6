#include "rss/atom10XmlParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "expat/parser.h"
#include "misc/stringHelpers.h"
#include "rss/feedXmlParser.h"
#include "rssTestSupport.h"
#include "testing/tempDir.h"

namespace {

using rss::internal::Atom10XmlParser;
using rss_test::tree;

constexpr const char* kDocumentUrl = "http://example.com/feeds/atom.xml";

struct Options {
    std::string baseUrl = kDocumentUrl;
    int32_t passes = 0;
};

// Parses as the feed parser does (blank texts count as empty) and completes
// the items.
std::unique_ptr<archive::Feed> parse(const std::string& doc, const Options& options = Options()) {
    Atom10XmlParser parser;
    parser.setDocumentUrl(kDocumentUrl);
    if (!options.baseUrl.empty()) parser.setBaseUrl(options.baseUrl);
    parser.setEntityDecodePasses(options.passes);
    parser.setBlankTextIsEmpty(true);
    std::unique_ptr<archive::Feed> feed = parser.parseFeed(doc.data(), doc.size());
    rss::internal::completeFeedItems(*feed, parser.documentUrl());
    return feed;
}

std::string feedDoc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:x=\"http://www.w3.org/1999/xhtml\">" +
           body + "</feed>";
}

std::string entryDoc(const std::string& entryBody) { return feedDoc("<entry>" + entryBody + "</entry>"); }

archive::Item& onlyItem(const archive::Feed& feed) {
    EXPECT_EQ(feed.getItems().size(), 1u);
    return *feed.getItems().at(0);
}

std::string itemTree(const std::string& entryBody, const Options& options = Options()) {
    auto feed = parse(entryDoc(entryBody), options);
    if (feed->getItems().size() != 1) return "<" + std::to_string(feed->getItems().size()) + " items>";
    return tree(feed->getItems().at(0)->getMetadata());
}

// ---------------------------------------------------------------------------

TEST(Atom10XmlParser, TextConstructsGiveTheirTextAndType) {
    struct Case {
        const char* title;
        const char* expected;
    } cases[] = {
        {"<title>Plain &amp; simple</title>", "10=Plain & simple"},
        {"<title type='TEXT'>  Two\nlines  </title>", "10=Two lines"},
        {"<title type='html'>&lt;b&gt;Bold&lt;/b&gt; move</title>", "10=<b>Bold</b> move@html"},
        {"<title type='html'><![CDATA[<i>cdata</i>]]></title>", "10=<i>cdata</i>@html"},
        {"<title type='xhtml'><x:div>Hi <x:b>there</x:b></x:div></title>", "10=Hi <x:b>there</x:b>@html"},
        {"<title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>It&apos;s <b>bold</b></div></title>",
         "10=It's <b>bold</b>@html"},
        // Only the outermost div ends the recording.
        {"<title type='xhtml'><x:div>a<x:div>b</x:div>c</x:div></title>", "10=a<x:div>b</x:div>c@html"},
        // A media type is no type of a title: it reads as text.
        {"<title type='image/png'>Still text</title>", "10=Still text"},
        {"<title>   </title>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(itemTree(c.title), c.expected) << c.title;
}

TEST(Atom10XmlParser, XhtmlOfOneConstructNeverLeaksIntoTheNext) {
    // The div sits in an extension element after an xhtml title; the
    // summary after it keeps its own text.
    auto feed =
        parse(entryDoc("<title type='xhtml'><x:div>T</x:div></title>"
                       "<ext xmlns='urn:ext'><x:div>stray</x:div></ext>"
                       "<summary>own text</summary>"));
    const archive::Item& item = onlyItem(*feed);
    EXPECT_EQ(tree(item.getMetadata()), "10=T@html");
    ASSERT_EQ(item.getSummaryCount(), 1u);
    EXPECT_EQ(item.getSummaryAt(0).summary, "own text");
    EXPECT_EQ(item.getSummaryAt(0).mediaType, "text/plain");
}

TEST(Atom10XmlParser, ContentAndSummaryByMediaType) {
    struct Case {
        const char* element;
        size_t contents;
        const char* text;
        const char* mediaType;
        const char* language;
    } cases[] = {
        {"<content type='text/plain'>keep me</content>", 1, "keep me", "text/plain", ""},
        {"<content type='application/xml'><a xmlns=''>dropped</a></content>", 0, "", "", ""},
        {"<content type='html'>&lt;p&gt;x&lt;/p&gt;</content>", 1, "<p>x</p>", "text/html", ""},
        {"<content type='xhtml'><x:div><x:p>y</x:p></x:div></content>", 1, "<x:p>y</x:p>", "text/html", ""},
        {"<content>plain</content>", 1, "plain", "text/plain", ""},
        {"<content xml:lang='de'>Hallo</content>", 1, "Hallo", "text/plain", "de"},
        {"<content type='TEXT/HTML'>&lt;b&gt;</content>", 1, "<b>", "TEXT/HTML", ""},
    };
    for (const Case& c : cases) {
        auto feed = parse(entryDoc(c.element));
        const archive::Item& item = onlyItem(*feed);
        ASSERT_EQ(item.getContentCount(), c.contents) << c.element;
        if (c.contents == 0) continue;
        EXPECT_EQ(item.getContentAt(0).content, c.text) << c.element;
        EXPECT_EQ(item.getContentAt(0).mediaType, c.mediaType) << c.element;
        EXPECT_EQ(item.getContentAt(0).languageTag, c.language) << c.element;
    }

    // The xml:lang in force reaches the summary too, from the entry.
    auto feed = parse(feedDoc("<entry xml:lang='fr'><summary type='html'>&lt;i&gt;r&lt;/i&gt;</summary></entry>"));
    const archive::Item& item = onlyItem(*feed);
    ASSERT_EQ(item.getSummaryCount(), 1u);
    EXPECT_EQ(item.getSummaryAt(0).summary, "<i>r</i>");
    EXPECT_EQ(item.getSummaryAt(0).mediaType, "text/html");
    EXPECT_EQ(item.getSummaryAt(0).languageTag, "fr");
}

TEST(Atom10XmlParser, ContentSrcBecomesASourceLinkOrIsRefused) {
    struct Case {
        const char* element;
        const char* expectedTree;
        size_t contents;
    } cases[] = {
        {"<content src='media/a.mp3' type='audio/mpeg'/>", "120{30=http://example.com/feeds/media/a.mp3 15=_source}",
         0},
        {"<content xml:base='http://cdn.example.org/m/' src='b.mp3' type='audio/mpeg'/>",
         "120{30=http://cdn.example.org/m/b.mp3 15=_source}", 0},
        {"<content src='https://x.example.net/c.txt' type='text/plain'>ignored</content>",
         "120{30=https://x.example.net/c.txt 15=_source}", 0},
        // Other schemes are refused; what is left of the content counts.
        {"<content src='file:///etc/passwd' type='text/plain'/>", "", 0},
        {"<content src='javascript:alert(1)' type='text/plain'>text</content>", "", 1},
        {"<content src='  ' type='text/plain'>text</content>", "", 1},
        {"<content xml:base='file:///etc/' src='passwd' type='text/plain'/>", "", 0},
    };
    for (const Case& c : cases) {
        auto feed = parse(entryDoc(c.element));
        const archive::Item& item = onlyItem(*feed);
        EXPECT_EQ(tree(item.getMetadata()), c.expectedTree) << c.element;
        EXPECT_EQ(item.getContentCount(), c.contents) << c.element;
    }
}

TEST(Atom10XmlParser, LinksAreParsedResolvedOrDropped) {
    struct Case {
        const char* link;
        const char* expected;
        const char* baseUrl;
    } cases[] = {
        {"<link href='http://example.org/a'/>", "120{30=http://example.org/a 15=alternate}", kDocumentUrl},
        {"<link rel='enclosure' type='audio/mpeg' length='1337' hreflang='en' title=' Episode\n1 '"
         " href='http://example.org/e.mp3'/>",
         "120{30=http://example.org/e.mp3 15=enclosure 10=Episode 1 16=audio/mpeg 14=en 92=1337}", kDocumentUrl},
        {"<link rel='related' href='rel.html' length='abc'/>", "120{30=http://example.com/feeds/rel.html 15=related}",
         kDocumentUrl},
        {"<link rel='self' href='/feed.xml' length='-5'/>", "120{30=http://example.com/feed.xml 15=self}",
         kDocumentUrl},
        {"<link href='  http://example.org/trimmed  ' rel=' via '/>", "120{30=http://example.org/trimmed 15=via}",
         kDocumentUrl},
        {"<link href='http://example.org/a?b=1&amp;c=2#f' rel='ALTERNATE'/>",
         "120{30=http://example.org/a?b=1&c=2#f 15=ALTERNATE}", kDocumentUrl},
        {"<link href='https://例え.jp/パス a'/>", "120{30=https://例え.jp/パス a 15=alternate}", kDocumentUrl},
        {"<link href='//cdn.example.org/x' />", "120{30=http://cdn.example.org/x 15=alternate}", kDocumentUrl},
        {"<link href='HTTPS://EXAMPLE.ORG:8443/x' />", "120{30=HTTPS://EXAMPLE.ORG:8443/x 15=alternate}", kDocumentUrl},
        // Without a base URL a relative link stays as written.
        {"<link href='rel.html'/>", "120{30=rel.html 15=alternate}", ""},
        {"<link href='http://example.org/big' length='99999999999'/>", "120{30=http://example.org/big 15=alternate}",
         kDocumentUrl},
        // Dropped: blank, missing, other schemes, credentials, the program's
        // own pages.
        {"<link href='   '/>", "", kDocumentUrl},
        {"<link rel='alternate'/>", "", kDocumentUrl},
        {"<link href='file:///home/u/.ssh/id_rsa'/>", "", kDocumentUrl},
        {"<link href='java&#9;script:alert(1)'/>", "", kDocumentUrl},
        // A literal tab is a blank in an attribute: the link is relative.
        {"<link href='java\tscript:x'/>", "120{30=http://example.com/feeds/java script:x 15=alternate}", kDocumentUrl},
        {"<link href='ftp://example.org/f'/>", "", kDocumentUrl},
        {"<link href='http://user:secret@example.org/'/>", "", kDocumentUrl},
        {"<link href='http://{%RIVNO-API%}/channels/get'/>", "", kDocumentUrl},
        {"<link xml:base='file:///etc/' href='passwd'/>", "", kDocumentUrl},
    };
    for (const Case& c : cases) {
        Options options;
        options.baseUrl = c.baseUrl;
        EXPECT_EQ(itemTree(c.link, options), c.expected) << c.link;
    }
}

TEST(Atom10XmlParser, XmlBaseResolvesLinksAndRewritesContent) {
    const std::string doc = feedDoc(
        "<link href='index.html'/>"
        "<entry xml:base='http://other.example.org/posts/'>"
        "<link href='one.html'/>"
        "<link rel='enclosure' xml:base='../media/' href='one.mp3'/>"
        "<content type='html'>&lt;a href=\"more.html\"&gt;m&lt;/a&gt; &lt;img src='i.png'&gt;"
        " &lt;a href=\"http://abs.example/x\"&gt;</content>"
        "</entry>");
    auto feed = parse(doc);
    EXPECT_EQ(tree(feed->getMetadata()), "120{30=http://example.com/feeds/index.html 15=alternate}");
    const archive::Item& item = onlyItem(*feed);
    EXPECT_EQ(tree(item.getMetadata()),
              "120{30=http://other.example.org/posts/one.html 15=alternate} "
              "120{30=http://other.example.org/posts/../media/one.mp3 15=enclosure}");
    ASSERT_EQ(item.getContentCount(), 1u);
    EXPECT_EQ(item.getContentAt(0).content,
              "<a href=\"http://other.example.org/posts/more.html\">m</a> "
              "<img src='http://other.example.org/posts/i.png'> <a href=\"http://abs.example/x\">");

    // Without a base URL nothing is rewritten, xml:base or not.
    Options noBase;
    noBase.baseUrl = "";
    auto plain = parse(doc, noBase);
    EXPECT_EQ(plain->getItems().at(0)->getContentAt(0).content,
              "<a href=\"more.html\">m</a> <img src='i.png'> <a href=\"http://abs.example/x\">");
    EXPECT_EQ(tree(plain->getItems().at(0)->getMetadata()),
              "120{30=one.html 15=alternate} 120{30=one.mp3 15=enclosure}");

    // A base of another scheme leaves relative links in content as written.
    auto script =
        parse(feedDoc("<entry xml:base='javascript:alert(1)//'><content type='html'>"
                      "&lt;a href=\"more.html\"&gt;m&lt;/a&gt;</content></entry>"));
    EXPECT_EQ(onlyItem(*script).getContentAt(0).content, "<a href=\"more.html\">m</a>");
}

TEST(Atom10XmlParser, AuthorsAndContributors) {
    struct Case {
        const char* people;
        const char* expected;
    } cases[] = {
        {"<author><name> Ann\nLee </name><uri>/~ann</uri><email>ann@example.org</email></author>",
         "100{10=Ann Lee 30=http://example.com/~ann 31=ann@example.org}"},
        {"<author><name>A</name></author><author><name>B</name></author><contributor><email>c@x</email>"
         "</contributor>",
         "100{10=A} 100{10=B} 104{31=c@x}"},
        {"<author><name> </name><email>  </email></author>", ""},
        {"<author><uri>javascript:alert(1)</uri><name>N</name></author>", "100{10=N}"},
        // A name outside any person changes nothing.
        {"<name>Nobody</name><author><name>Real</name></author><email>late@x</email>", "100{10=Real}"},
    };
    for (const Case& c : cases) EXPECT_EQ(itemTree(c.people), c.expected) << c.people;
}

TEST(Atom10XmlParser, DatesAndIds) {
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<id>urn:x:1</id><published>2002-09-07T00:00:01Z</published><updated>2003-12-13T18:30:02+01:00</updated>",
         "1=urn:x:1 20=1031356801 22=1071336602"},
        {"<updated>not a date</updated><published>2005-07-31T12:29:29Z</published>", "20=1122812969"},
        // A later date of the same kind wins; a broken one keeps the earlier.
        {"<updated>2005-07-31T12:29:29Z</updated><updated>garbage</updated>", "22=1122812969"},
        {"<updated>2005-07-31T12:29:29Z</updated><updated>2005-07-31T12:29:30Z</updated>", "22=1122812970"},
    };
    for (const Case& c : cases) EXPECT_EQ(itemTree(c.body), c.expected) << c.body;

    auto feed = parse(entryDoc("<id>\n  tag:x,2005:1\n</id>"));
    EXPECT_EQ(onlyItem(*feed).getExternalItemId(), "\n  tag:x,2005:1\n");
    EXPECT_EQ(tree(onlyItem(*feed).getMetadata()), "1=tag:x,2005:1");

    auto noId = parse(entryDoc("<title>t</title>"));
    EXPECT_EQ(onlyItem(*noId).getExternalItemId(), "");
    EXPECT_EQ(tree(onlyItem(*noId).getMetadata()), "10=t");
}

TEST(Atom10XmlParser, Categories) {
    EXPECT_EQ(itemTree("<category term=' t1 ' scheme='http://ex.org/s' label=' L '/>"
                       "<category/><category term=''/>"
                       "<category scheme='tags/'/>"),
              "112{1=t1 10=L 30=http://ex.org/s} 112{30=http://example.com/feeds/tags/}");
}

TEST(Atom10XmlParser, FeedMetadataInOrder) {
    const std::string doc = feedDoc(
        "<updated>2003-12-13T18:30:02Z</updated>"
        "<icon>/favicon.ico</icon><logo>logo.png</logo>"
        "<rights type='html'>&amp;copy; 2005</rights>"
        "<category term='c'/>"
        "<contributor><name>C</name></contributor>"
        "<author><name>A</name></author>"
        "<link rel='self' href='http://example.com/feeds/atom.xml'/>"
        "<link href='http://example.com/'/>"
        "<subtitle type='html'>A &lt;em&gt;lot&lt;/em&gt;\n of effort</subtitle>"
        "<title>Example Feed</title>"
        "<id> urn:feed </id>"
        "<generator uri='http://gen.example/'>Gen</generator>");
    auto feed = parse(doc);
    EXPECT_EQ(tree(feed->getMetadata()),
              "1=urn:feed 10=Example Feed 11=A <em>lot</em>  of effort@html "
              "120{30=http://example.com/feeds/atom.xml 15=self} 120{30=http://example.com/ 15=alternate} "
              "100{10=A} 104{10=C} 112{1=c} 12=&copy; 2005@html "
              "110{30=http://example.com/feeds/logo.png} 111{30=http://example.com/favicon.ico} 22=1071340202");
    EXPECT_EQ(feed->getExternalFeedId(), " urn:feed ");
    EXPECT_EQ(feed->getHomeUrl(), "http://example.com/");
}

TEST(Atom10XmlParser, SourceGroupInOrderAndOnlyWhenFilled) {
    auto feed =
        parse(entryDoc("<title>t</title>"
                       "<source><id>urn:src</id><title>Src</title><subtitle>Sub</subtitle>"
                       "<link href='http://src.example/'/><author><name>SA</name></author>"
                       "<contributor><name>SC</name></contributor><category term='sc'/>"
                       "<rights>R</rights><logo>http://src.example/l.png</logo><icon>http://src.example/i.ico</icon>"
                       "<updated>2003-12-13T18:30:02Z</updated></source>"
                       "<rights>entry rights</rights>"));
    EXPECT_EQ(tree(onlyItem(*feed).getMetadata()),
              "10=t 12=entry rights 13{1=urn:src 10=Src 11=Sub 120{30=http://src.example/ 15=alternate} 100{10=SA} "
              "104{10=SC} 112{1=sc} 12=R 111{30=http://src.example/i.ico} 110{30=http://src.example/l.png} "
              "22=1071340202}");
    // The source's values never reach the feed or the entry itself.
    EXPECT_EQ(tree(feed->getMetadata()), "");

    EXPECT_EQ(itemTree("<title>t</title><source></source>"), "10=t");
    EXPECT_EQ(itemTree("<title>t</title><source><generator>g</generator></source>"), "10=t");
}

TEST(Atom10XmlParser, ItemUrlSecondaryIdAndFingerprint) {
    struct Case {
        const char* feedLinks;
        const char* entryBody;
        const char* url;
        const char* secondaryId;
    } cases[] = {
        {"", "<id>e1</id><link rel='enclosure' href='http://x/e.mp3'/><link href='http://x/page'/>", "http://x/page",
         "e1"},
        {"", "<link rel='enclosure' href='http://x/e.mp3'/><link rel='related' href='http://x/r'/>", "http://x/e.mp3",
         "http://x/e.mp3"},
        {"", "<link rel='related' href='http://x/r'/><content src='http://x/src.txt' type='text/plain'/>",
         "http://x/src.txt", "http://x/src.txt"},
        {"<link rel='self' href='http://x/feed'/><link href='http://x/home'/>", "<id>e4</id>", "http://x/home", "e4"},
        {"", "<title>no links anywhere</title>", kDocumentUrl, kDocumentUrl},
    };
    for (const Case& c : cases) {
        auto feed = parse(feedDoc(std::string(c.feedLinks) + "<entry>" + c.entryBody + "</entry>"));
        const archive::Item& item = onlyItem(*feed);
        EXPECT_EQ(item.getUrl(), c.url) << c.entryBody;
        EXPECT_EQ(item.getSecondaryItemId(), c.secondaryId) << c.entryBody;
        EXPECT_EQ(item.getFingerprint().size(), 32u) << c.entryBody;
    }

    // The fingerprint follows the content.
    auto a = parse(entryDoc("<id>same</id><content>one</content>"));
    auto b = parse(entryDoc("<id>same</id><content>two</content>"));
    auto c = parse(entryDoc("<id>same</id><content>one</content>"));
    EXPECT_NE(onlyItem(*a).getFingerprint(), onlyItem(*b).getFingerprint());
    EXPECT_EQ(onlyItem(*a).getFingerprint(), onlyItem(*c).getFingerprint());
}

TEST(Atom10XmlParser, EntityDecodePassesApplyToContents) {
    const std::string doc = entryDoc("<content type='html'>AT&amp;amp;amp;T</content>");
    const char* expected[] = {"AT&amp;amp;T", "AT&amp;T", "AT&T"};
    for (int32_t passes = 0; passes < 3; ++passes) {
        Options options;
        options.passes = passes;
        auto feed = parse(doc, options);
        EXPECT_EQ(onlyItem(*feed).getContentAt(0).content, expected[passes]) << passes;
    }
}

TEST(Atom10XmlParser, EntriesOutsideTheFeedElementAreIgnored) {
    auto feed =
        parse(feedDoc("<entry><title>1</title></entry><x xmlns='urn:x'><entry><title>no</title></entry></x>"
                      "<entry><title>2</title></entry>"));
    ASSERT_EQ(feed->getItems().size(), 2u);
    EXPECT_EQ(tree(feed->getItems().at(0)->getMetadata()), "10=1");
    EXPECT_EQ(tree(feed->getItems().at(1)->getMetadata()), "10=2");
}

TEST(Atom10XmlParser, XPaths) {
    Atom10XmlParser parser;
    EXPECT_EQ(parser.feedElementXPath(),
              "/*[namespace-uri()=\"http://www.w3.org/2005/Atom\" and local-name()=\"feed\"]");
    EXPECT_EQ(parser.itemElementXPath(),
              "/*[namespace-uri()=\"http://www.w3.org/2005/Atom\" and local-name()=\"feed\"]"
              "/*[namespace-uri()=\"http://www.w3.org/2005/Atom\" and local-name()=\"entry\"]");
}

// ---------------------------------------------------------------------------
// Bad input

TEST(Atom10XmlParser, DocumentsThatAreNoAtomFeed) {
    const char* docs[] = {
        "<rss version='2.0'><channel><title>t</title></channel></rss>",
        "<feed xmlns='http://purl.org/atom/ns#' version='0.3'><title>old</title></feed>",
        "<feed><title>no namespace</title></feed>",
        "<entry xmlns='http://www.w3.org/2005/Atom'><title>lone entry</title></entry>",
    };
    for (const char* doc : docs) EXPECT_EQ(rss_test::refusal<Atom10XmlParser>(doc), "Not an Atom feed.") << doc;
}

TEST(Atom10XmlParser, MalformedDocumentsFailWithTheParseError) {
    struct Case {
        std::string doc;
        int code;
    } cases[] = {
        {feedDoc("<entry><title>t</entry>"), 7},                   // mismatched tag
        {feedDoc("<entry><bad:title>t</bad:title></entry>"), 27},  // unbound prefix
        {"<feed xmlns='http://www.w3.org/2005/Atom'><entry>", 3},  // no element found
        {"", 3},
        {feedDoc("<title>&undefined;</title>"), 11},
        {"<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY a 'aaaaaaaaaaaaaaaa'>"
         "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
         "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
         "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
         "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
         "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>]>"
         "<feed xmlns='http://www.w3.org/2005/Atom'><title>&f;&f;&f;&f;</title></feed>",
         43},  // amplification limit
    };
    for (const Case& c : cases) EXPECT_EQ(rss_test::parseErrorCode<Atom10XmlParser>(c.doc), c.code) << c.doc;
}

TEST(Atom10XmlParser, ExternalEntitiesAreNeverLoaded) {
    testing_support::TempDir dir;
    const std::string secret = dir.write("secret.txt", "TOP-SECRET");
    const std::string doc = "<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY ext SYSTEM 'file://" + secret +
                            "'>]><feed xmlns='http://www.w3.org/2005/Atom'><entry><title>x&ext;y</title>"
                            "<content>&ext;</content></entry></feed>";
    Atom10XmlParser parser;
    parser.setBlankTextIsEmpty(true);
    std::unique_ptr<archive::Feed> feed;
    try {
        feed = parser.parseFeed(doc.data(), doc.size());
    } catch (const expat::ParseFailedException&) {
        return;  // refusing the document is fine too
    }
    ASSERT_EQ(feed->getItems().size(), 1u);
    const archive::Item& item = *feed->getItems().at(0);
    EXPECT_EQ(tree(item.getMetadata()).find("TOP-SECRET"), std::string::npos);
    for (size_t i = 0; i < item.getContentCount(); ++i)
        EXPECT_EQ(item.getContentAt(i).content.find("TOP-SECRET"), std::string::npos);
}

TEST(Atom10XmlParser, DeepNestingAndHugeTextsDoNotBreakIt) {
    // Deeply nested unknown elements inside an entry, and inside xhtml.
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<x:div>";
    deep += "core";
    for (int i = 0; i < 20000; ++i) deep += "</x:div>";
    auto feed = parse(entryDoc("<title type='xhtml'><x:div>" + deep + "</x:div></title><content>c</content>"));
    const archive::Item& item = onlyItem(*feed);
    const std::string* title = item.getMetadata().findText(10);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->size(), deep.size());
    EXPECT_EQ(item.getContentAt(0).content, "c");

    const std::string huge(8 * 1024 * 1024, 'h');
    auto big = parse(entryDoc("<summary>" + huge + "</summary><title>" + huge + "</title>"));
    ASSERT_EQ(onlyItem(*big).getSummaryCount(), 1u);
    EXPECT_EQ(onlyItem(*big).getSummaryAt(0).summary.size(), huge.size());
}

TEST(Atom10XmlParser, NestedFeedElementsLeaveNoDanglingPerson) {
    // A feed start inside an author empties the author list the name would
    // have gone to; the name must land nowhere rather than in freed memory.
    auto feed =
        parse(feedDoc("<author><feed><title>inner</title></feed><name>late</name></author>"
                      "<entry><author><feed/><name>late too</name></author></entry>"));
    EXPECT_EQ(feed->getItems().size(), 1u);
    EXPECT_EQ(tree(feed->getMetadata()).find("late"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Real feeds

TEST(Atom10XmlParser, CorpusFeeds) {
    const std::string dir = testing_support::sourceDir() + "/../shared/corpus/feed-rs/atom/";
    if (testing_support::readFile(dir + "atom_spec_1.xml").empty()) GTEST_SKIP() << "no feed corpus at " << dir;
    struct Case {
        const char* file;
        const char* baseUrl;
        size_t items;
        const char* feedId;
        const char* firstItemId;
        const char* firstItemUrl;
    } cases[] = {
        {"atom_spec_1.xml", "", 1, "urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6",
         "urn:uuid:1225c695-cfb8-4ebb-aaaa-80da344efa6a", "http://example.org/2003/12/13/atom03"},
        {"atom_relative.xml", "https://example.com/blog/feed.xml", 1, "urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6",
         "urn:uuid:1225c695-cfb8-4ebb-aaaa-80da344efa6a", "https://example.com/blog/2003/12/13/atom03"},
        {"atom_content_src.xml", "", 1, "urn:uuid:58e1c539-4056-4502-9445-29d725e4df97",
         "urn:uuid:2c43eb19-7261-4a41-9225-4dc421f9a1b7", "https://elly.town/d/blog/2024-03-08-x509-certificates.txt"},
        {"atom_example_2.xml", "", 2, "tag:theregister.co.uk,2005:feed/theregister.co.uk/science/",
         "tag:theregister.co.uk,2005:story204156",
         "http://go.theregister.com/feed/www.theregister.co.uk/2019/07/31/orbitbeyond_drops_nasa_moon_contract/"},
        {"atom_example_5.xml", "", 1, "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/2.5_hour.atom",
         "urn:earthquake-usgs-gov:nc:73239366", "https://earthquake.usgs.gov/earthquakes/eventpage/nc73239366"},
        {"atom_example_6.xml", "", 4, "tag:github.com,2008:https://github.com/feed-rs/feed-rs/releases",
         "tag:github.com,2008:Repository/90976281/v0.2.0", "https://github.com/feed-rs/feed-rs/releases/tag/v0.2.0"},
        {"atom_mediarss_reddit_1.xml", "", 25, "/r/homelab/new/.rss", "t3_157kyrd",
         "https://ud.reddit.com/r/homelab/comments/157kyrd/any_reason_to_keep_1g_connections_to_my_servers/"},
        {"atom_mediarss_youtube_1.xml", "", 1, "yt:channel:UC7_gcs09iThXybpVgjHZ_7g", "yt:video:0A1ouV7iD8o",
         "https://www.youtube.com/watch?v=0A1ouV7iD8o"},
        {"atom_example_7.xml", "", 1, "https://planet.gnome.org/atom.xml",
         "tag:blogger.com,1999:blog-6112936277054198647.post-1097972507907717676", nullptr},
        {"atom_scattered.xml", "", 1, "https://www.scattered-thoughts.net/atom.xml",
         "https://www.scattered-thoughts.net/log/0042/", "https://www.scattered-thoughts.net/log/0042/"},
    };
    for (const Case& c : cases) {
        std::string doc = testing_support::readFile(dir + c.file);
        ASSERT_FALSE(doc.empty()) << c.file;
        // The feed parser skips white space before the XML declaration.
        doc.erase(0, doc.find('<'));
        Options options;
        options.baseUrl = c.baseUrl;
        auto feed = parse(doc, options);
        ASSERT_EQ(feed->getItems().size(), c.items) << c.file;
        EXPECT_EQ(misc::trimmedRef(feed->getExternalFeedId()), c.feedId) << c.file;
        const archive::Item& first = *feed->getItems().at(0);
        EXPECT_EQ(first.getExternalItemId(), c.firstItemId) << c.file;
        if (c.firstItemUrl) {
            EXPECT_EQ(first.getUrl(), c.firstItemUrl) << c.file;
        }
        for (const archive::Item* item : feed->getItems().items())
            EXPECT_NE(item->getMetadata().findText(10), nullptr) << c.file << ": every entry has a title";
    }

    // Entries without a feed, and a feed without a namespace, are no Atom
    // 1.0 feeds to this parser.
    for (const char* file : {"atom_entry_1.xml", "atom_example_1.xml"}) {
        const std::string doc = testing_support::readFile(dir + file);
        Atom10XmlParser parser;
        EXPECT_THROW(parser.parseFeed(doc.data(), doc.size()), rss::Exception) << file;
    }

    // The content's own xml:base resolves its image.
    const std::string doc = testing_support::readFile(dir + "atom_xml_base.xml");
    auto feed = parse(doc);
    ASSERT_EQ(feed->getItems().size(), 1u);
    ASSERT_EQ(feed->getItems().at(0)->getContentCount(), 1u);
    EXPECT_EQ(misc::trimmedRef(feed->getItems().at(0)->getContentAt(0).content),
              "<p><img src=\"https://numi.st/post/2022/travel-uke/IMG_1232.jpeg\" /></p>");
    EXPECT_EQ(tree(feed->getMetadata()).substr(0, 52), "1=https://numi.st/feed.xml 10=my cool website title@");
}

}  // namespace
