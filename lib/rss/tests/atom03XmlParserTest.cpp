#include "rss/atom03XmlParser.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "expat/parser.h"
#include "rss/feedXmlParser.h"
#include "rssTestSupport.h"

namespace {

using rss::internal::Atom03XmlParser;
using rss_test::tree;

constexpr const char* kDocumentUrl = "http://example.com/feeds/atom03.xml";

std::unique_ptr<archive::Feed> parse(const std::string& doc, const std::string& baseUrl = kDocumentUrl) {
    Atom03XmlParser parser;
    parser.setDocumentUrl(kDocumentUrl);
    if (!baseUrl.empty()) parser.setBaseUrl(baseUrl);
    parser.setBlankTextIsEmpty(true);
    std::unique_ptr<archive::Feed> feed = parser.parseFeed(doc.data(), doc.size());
    rss::internal::completeFeedItems(*feed, parser.documentUrl());
    return feed;
}

std::string feedDoc(const std::string& body, const std::string& feedAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"" +
           feedAttributes + ">" + body + "</feed>";
}

std::string entryDoc(const std::string& entryBody) { return feedDoc("<entry>" + entryBody + "</entry>"); }

const archive::Item& onlyItem(const archive::Feed& feed) {
    EXPECT_EQ(feed.getItems().size(), 1u);
    return *feed.getItems().at(0);
}

// ---------------------------------------------------------------------------

TEST(Atom03XmlParser, ContentModes) {
    struct Case {
        const char* content;
        size_t parts;
        const char* text;
        const char* mediaType;
    } cases[] = {
        {"<content type='text/html' mode='escaped'>&lt;p&gt;Hi &amp;amp; bye&lt;/p&gt;</content>", 1,
         "<p>Hi &amp; bye</p>", "text/html"},
        {"<content type='text/html' mode='ESCAPED'><![CDATA[<b>cdata</b>]]></content>", 1, "<b>cdata</b>", "text/html"},
        {"<content type='application/xhtml+xml' mode='xml'><div xmlns='http://www.w3.org/1999/xhtml'>"
         "It&apos;s <b>x</b></div></content>",
         1, "<div xmlns='http://www.w3.org/1999/xhtml'>It's <b>x</b></div>", "application/xhtml+xml"},
        {"<content type='text/html'><p>no mode is xml</p></content>", 1, "<p>no mode is xml</p>", "text/html"},
        {"<content type='text/html' mode='strange'><i>xml too</i></content>", 1, "<i>xml too</i>", "text/html"},
        // Plain text given as XML comes as the reader should see it.
        {"<content>AT&amp;T</content>", 1, "AT&T", "text/plain"},
        {"<content type='text/plain' mode='base64'>SGVsbG8=</content>", 0, "", ""},
        {"<content type='multipart/alternative'><content type='text/plain'>a</content></content>", 1,
         "Multi-part content is not supported.", "text/plain"},
        {"<content type='MULTIPART/Alternative' mode='escaped'>x</content>", 1, "Multi-part content is not supported.",
         "text/plain"},
        {"<content type='text/html' mode='escaped'>   </content>", 0, "", ""},
    };
    for (const Case& c : cases) {
        auto feed = parse(entryDoc(c.content));
        const archive::Item& item = onlyItem(*feed);
        ASSERT_EQ(item.getContentCount(), c.parts) << c.content;
        if (c.parts == 0) continue;
        EXPECT_EQ(item.getContentAt(0).content, c.text) << c.content;
        EXPECT_EQ(item.getContentAt(0).mediaType, c.mediaType) << c.content;
    }
}

TEST(Atom03XmlParser, SeveralContentsInOrderWithTheirLanguages) {
    auto feed =
        parse(feedDoc("<entry xml:lang='en'>"
                      "<summary type='text/html' mode='escaped'>&lt;i&gt;sum&lt;/i&gt;</summary>"
                      "<content type='text/plain'>first</content>"
                      "<content type='text/html' mode='escaped' xml:lang='de'>&lt;b&gt;zweite&lt;/b&gt;"
                      "</content>"
                      "</entry>"));
    const archive::Item& item = onlyItem(*feed);
    ASSERT_EQ(item.getContentCount(), 2u);
    EXPECT_EQ(item.getContentAt(0).content, "first");
    EXPECT_EQ(item.getContentAt(0).languageTag, "en");
    EXPECT_EQ(item.getContentAt(1).content, "<b>zweite</b>");
    EXPECT_EQ(item.getContentAt(1).mediaType, "text/html");
    EXPECT_EQ(item.getContentAt(1).languageTag, "de");
    ASSERT_EQ(item.getSummaryCount(), 1u);
    EXPECT_EQ(item.getSummaryAt(0).summary, "<i>sum</i>");
    EXPECT_EQ(item.getSummaryAt(0).languageTag, "en");
}

TEST(Atom03XmlParser, RelativeLinksInContentAreRewritten) {
    const std::string doc = entryDoc(
        "<content type='text/html' mode='escaped'>&lt;a href=\"p.html\"&gt;p&lt;/a&gt;</content>"
        "<content type='application/xhtml+xml'><img xmlns='http://www.w3.org/1999/xhtml' src='i.png'/></content>");
    auto feed = parse(doc);
    const archive::Item& item = onlyItem(*feed);
    ASSERT_EQ(item.getContentCount(), 2u);
    EXPECT_EQ(item.getContentAt(0).content, "<a href=\"http://example.com/feeds/p.html\">p</a>");
    EXPECT_EQ(item.getContentAt(1).content,
              "<img xmlns='http://www.w3.org/1999/xhtml' src='http://example.com/feeds/i.png'/>");

    auto plain = parse(doc, "");
    EXPECT_EQ(onlyItem(*plain).getContentAt(0).content, "<a href=\"p.html\">p</a>");
}

TEST(Atom03XmlParser, FeedMetadataInOrder) {
    auto feed =
        parse(feedDoc("<modified>2003-12-13T18:30:02Z</modified>"
                      "<copyright>(c) 2004</copyright>"
                      "<contributor><name>C1</name></contributor>"
                      "<author><name>First</name></author>"
                      "<author><name>Second</name><url>/~s</url><email>s@x.org</email></author>"
                      "<link rel='alternate' type='text/html' href='http://example.com/' title=' Home\n'/>"
                      "<tagline type='text/html' mode='escaped'>&lt;em&gt;tag&lt;/em&gt;</tagline>"
                      "<title>Old feed</title>"
                      "<id>tag:x,2004:feed</id>"
                      "<info>ignored</info><generator>ignored</generator>",
                      " xml:lang='en'"));
    EXPECT_EQ(tree(feed->getMetadata()),
              "1=tag:x,2004:feed 10=Old feed 11=<em>tag</em>@html "
              "120{30=http://example.com/ 15=alternate 10=Home 16=text/html} "
              "100{10=Second 30=http://example.com/~s 31=s@x.org} 104{10=C1} 12=(c) 2004 14=en 22=1071340202");
    EXPECT_EQ(feed->getExternalFeedId(), "tag:x,2004:feed");

    auto noLang = parse(feedDoc("<title>t</title>"));
    EXPECT_EQ(tree(noLang->getMetadata()), "10=t");
}

TEST(Atom03XmlParser, EntryMetadataAndLinks) {
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<id> urn:e </id><title mode='escaped' type='text/html'>&lt;b&gt;T&lt;/b&gt;</title>"
         "<modified>2002-09-07T00:00:01Z</modified><issued>2001-01-01T00:00:00Z</issued>",
         "1=urn:e 10=<b>T</b>@html 22=1031356801"},
        // No rel default in Atom 0.3; the length is kept.
        {"<link href='rel/a.html'/>", "120{30=http://example.com/feeds/rel/a.html}"},
        {"<link rel='enclosure' href='http://x.org/e.mp3' type='audio/mpeg' length='42' hreflang='en'/>",
         "120{30=http://x.org/e.mp3 15=enclosure 16=audio/mpeg 92=42}"},
        {"<link href=''/><link/><link href='file:///etc/passwd'/><link href='vbscript:x'/>", ""},
        {"<author><name>A</name></author><author><name>B</name><email>b@x</email></author>", "100{10=B 31=b@x}"},
        {"<author><name>  </name></author><contributor><url>javascript:x</url></contributor>", ""},
        {"<contributor><name>C1</name></contributor><contributor><url>http://c2.example/</url></contributor>",
         "104{10=C1} 104{30=http://c2.example/}"},
        {"<modified>yesterday</modified>", ""},
        // Atom 1.0 elements mean nothing here.
        {"<updated>2005-07-31T12:29:29Z</updated><category term='c'/><rights>r</rights>", ""},
    };
    for (const Case& c : cases) {
        auto feed = parse(entryDoc(c.body));
        EXPECT_EQ(tree(onlyItem(*feed).getMetadata()), c.expected) << c.body;
    }

    // The url of a person resolves against the base in force even without a
    // base URL; so do links.
    auto feed = parse(feedDoc("<entry xml:base='http://b.example/dir/'><link href='x.html'/>"
                              "<author><url>me</url></author></entry>"),
                      "");
    EXPECT_EQ(tree(onlyItem(*feed).getMetadata()),
              "120{30=http://b.example/dir/x.html} 100{30=http://b.example/dir/me}");
}

TEST(Atom03XmlParser, ItemUrlAndIds) {
    auto feed =
        parse(feedDoc("<link rel='alternate' href='http://x.org/'/>"
                      "<entry><id>e1</id><link rel='alternate' href='http://x.org/1'/></entry>"
                      "<entry><link rel='service.edit' href='http://x.org/edit/2'/></entry>"
                      "<entry><title>no links</title></entry>"));
    ASSERT_EQ(feed->getItems().size(), 3u);
    EXPECT_EQ(feed->getItems().at(0)->getUrl(), "http://x.org/1");
    EXPECT_EQ(feed->getItems().at(0)->getSecondaryItemId(), "e1");
    EXPECT_EQ(feed->getItems().at(1)->getUrl(), "http://x.org/edit/2");
    EXPECT_EQ(feed->getItems().at(1)->getSecondaryItemId(), "http://x.org/edit/2");
    EXPECT_EQ(feed->getItems().at(2)->getUrl(), "http://x.org/");
    for (const archive::Item* item : feed->getItems().items()) EXPECT_EQ(item->getFingerprint().size(), 32u);
}

TEST(Atom03XmlParser, XPaths) {
    Atom03XmlParser parser;
    EXPECT_EQ(parser.feedElementXPath(), "/*[namespace-uri()=\"http://purl.org/atom/ns#\" and local-name()=\"feed\"]");
    EXPECT_EQ(parser.itemElementXPath(),
              "/*[namespace-uri()=\"http://purl.org/atom/ns#\" and local-name()=\"feed\"]"
              "/*[namespace-uri()=\"http://purl.org/atom/ns#\" and local-name()=\"entry\"]");
}

// ---------------------------------------------------------------------------
// Bad input

TEST(Atom03XmlParser, DocumentsThatAreNoAtom03Feed) {
    const char* docs[] = {
        "<feed xmlns='http://www.w3.org/2005/Atom'><title>new</title></feed>",
        "<rss version='2.0'><channel/></rss>",
        "<feed version='0.3'><title>no namespace</title></feed>",
    };
    for (const char* doc : docs) EXPECT_EQ(rss_test::refusal<Atom03XmlParser>(doc), "Not an Atom feed.") << doc;
}

TEST(Atom03XmlParser, MalformedDocumentsFailWithTheParseError) {
    struct Case {
        std::string doc;
        int code;
    } cases[] = {
        {entryDoc("<content mode='xml'><p>unclosed</content>"), 7},
        {entryDoc("<content><foo:p>x</foo:p></content>"), 27},
        {"<feed xmlns='http://purl.org/atom/ns#'><entry><content>", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(rss_test::parseErrorCode<Atom03XmlParser>(c.doc), c.code) << c.doc;
}

TEST(Atom03XmlParser, OddNestingNeverCrashes) {
    // An entry started inside a content empties the content list before the
    // outer content ends; feeds nested in people reset what they fill.
    auto feed =
        parse(feedDoc("<entry><content type='text/plain'>a<feed><entry><title>in</title></entry></feed>"
                      "</content><contributor><feed/><name>n</name></contributor></entry>"
                      "<author><feed><title>x</title></feed><name>late</name></author>"));
    EXPECT_GE(feed->getItems().size(), 1u);

    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<d>";
    for (int i = 0; i < 20000; ++i) deep += "</d>";
    auto nested = parse(entryDoc("<content type='application/xml'>" + deep + "</content>"));
    ASSERT_EQ(onlyItem(*nested).getContentCount(), 1u);
    EXPECT_EQ(onlyItem(*nested).getContentAt(0).content, deep);

    const std::string huge(4 * 1024 * 1024, 'z');
    auto big = parse(entryDoc("<content mode='escaped'>" + huge + "</content><content>" + huge + "</content>"));
    ASSERT_EQ(onlyItem(*big).getContentCount(), 2u);
    EXPECT_EQ(onlyItem(*big).getContentAt(1).content.size(), huge.size());
}

}  // namespace
