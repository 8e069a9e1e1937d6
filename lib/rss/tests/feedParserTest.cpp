/*
 * Checks the path of a feed from raw bytes to finished items: encoding, ampersand repair,
 * detection of the type, the format's parser, resolution of links and completion of items. Some
 * tests drive all of it through FeedParser, while others call a single step in rss::internal
 * directly. Tables that vary a parser's settings build a fresh FeedParser per row, because the
 * settings stay on the object between parses. Expected failures are compared by message text, so
 * rewording an error breaks tests here. The switch for unknown encodings is shared by the whole
 * process, and a scope guard turns it back on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "expat/parser.h"
#include "rss/atom10XmlParser.h"
#include "rss/feedParser.h"
#include "rss/rssXmlParser.h"
#include "rssTestSupport.h"

using rss::FeedParser;
using rss_test::value;

namespace {

// Two details matter to the tests. The item has only a title, so its URL has to come from the
// channel's link. The text starts with an XML declaration, so anything put in front of it makes
// that declaration misplaced.
const char* kRss =
    "<?xml version='1.0'?><rss version='2.0'><channel><title>T</title>"
    "<link>http://e/</link><item><title>I</title></item></channel></rss>";
// The namespace makes this Atom 1.0: the detection table has a bare feed element too, and that one
// yields no type.
const char* kAtom10 = "<feed xmlns='http://www.w3.org/2005/Atom'><title>A</title></feed>";

// The message of what parse throws; "" when it returns.
std::string parseError(FeedParser& parser, const std::string& doc) {
    // An exception with an empty message would look like success here. One that is not a
    // std::exception passes through and fails the test.
    try {
        parser.parse("http://e/feed.xml", doc);
        return "";
    } catch (const rss::XmlRedirectException& e) {
        // The prefix tells a redirect from a plain error in the expected strings. This handler
        // stays ahead of the general one, since a handler for a base class placed first would take
        // the exception.
        return std::string("redirect ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Sets the process-wide handler for the life of a scope, also when a failed ASSERT returns early.
// It has to be a named local, as a temporary would switch back at the end of its own statement.
struct EncodingSwitch {
    explicit EncodingSwitch(bool on) { expat::setUnknownEncodingHandlerEnabled(on); }
    // Switches on whatever the state was before, so guards do not nest: the end of an inner one
    // would also end an outer one's "off".
    ~EncodingSwitch() { expat::setUnknownEncodingHandlerEnabled(true); }
};

}  // namespace

// The root element decides, with its namespace or version where the name is not enough. The rows
// fix that "rss" matches in either case, that Atom 0.x takes its number from a version attribute
// in either case, and that a prefixed redirect does not count. An empty string means no type was
// found; detection reports malformed or empty input that way too.
TEST(FeedTypeDetection, Table) {
    struct Case {
        std::string doc, type;
    } cases[] = {
        {"<rss version='2.0'><channel/></rss>", "RSS"},
        {"<RSS><channel/></RSS>", "RSS"},
        {"<rss xmlns='http://purl.org/rss/2.0/'/>", "RSS"},
        {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns='http://purl.org/rss/1.0/'/>", "RDF"},
        {kAtom10, "ATOM-1.0"},
        {"<feed version='0.3' xmlns='http://purl.org/atom/ns#'/>", "ATOM-0.3"},
        {"<feed VERSION='0.2' xmlns='http://purl.org/atom/ns#'/>", "ATOM-0.2"},
        {"<feed xmlns='http://purl.org/atom/ns#'/>", ""},
        {"<feed/>", ""},
        {"<redirect><newLocation>http://x/</newLocation></redirect>", "REDIRECT"},
        {"<r:redirect xmlns:r='urn:x'/>", ""},
        {"<html><body/></html>", ""},
        {"not xml at all", ""},
        {"", ""},
        // the first end tag stops the reading: what comes after never counts
        {"<wrapper><x/><rss/></wrapper>", ""},
        // nor does a broken rest of the document
        {"<rss><channel></channel><<<", "RSS"},
    };
    for (const auto& c : cases) EXPECT_EQ(rss::internal::detectFeedType(c.doc.data(), c.doc.size()), c.type) << c.doc;
}

// An override replaces detection instead of correcting it: html with "RSS" gets as far as the RSS
// parser, which then refuses the root. Detecting a type is not the same as supporting it: the
// detector names ATOM-0.2, yet parsing such a feed ends as an undetermined type. Positions in the
// messages are the expat code, the line from 1 and the column from 0. The document without its
// last end tag is 40 characters long, hence 3:L1:C40.
TEST(FeedParser, TypesAndErrors) {
    struct Case {
        // An empty override leaves the choice to detection. The "rdf" row shows that the
        // override's case is ignored and that an RSS document passes under the RDF type.
        std::string doc, override, result;  // result: "" = parsed, else the message
    } cases[] = {
        {"", "", "Empty feed."},
        {kRss, "", ""},
        {kRss, "rdf", ""},
        {kAtom10, "", ""},
        {"<html><body/></html>", "", "Can't determine the feed type."},
        {"<html><body/></html>", "RSS", "Not an RSS feed."},
        {kRss, "ATOM-1.0", "Not an Atom feed."},
        {kRss, "ATOM-0.3", "Not an Atom feed."},
        {kRss, "JSON", "Can't determine the feed type."},
        {"<feed version='0.2' xmlns='http://purl.org/atom/ns#'/>", "", "Can't determine the feed type."},
        {"<redirect><newLocation> http://x/n.xml </newLocation></redirect>", "",
         "redirect XmlRedirectException: <http://x/n.xml>"},
        {"<redirect/>", "", "Invalid XML redirection."},
        {"<rss><channel><title>x</title></channel>", "", "XML parse failed (3:L1:C40): no element found"},
        {"<rss><channel><title>x</channel></rss>", "", "XML parse failed (7:L1:C24): mismatched tag"},
    };
    for (const auto& c : cases) {
        FeedParser parser;
        parser.feedTypeOverride = c.override;
        EXPECT_EQ(parseError(parser, c.doc), c.result) << c.doc << " / " << c.override;
    }
}

// Follows an item that brings no link, ID or date of its own, so that what is checked on it was
// filled in after reading.
TEST(FeedParser, FinishesItems) {
    FeedParser parser;
    parser.feedUrl = net::Url("http://e/feed.xml");
    // Taken before the parse, so the feed's time can be equal or later. Comparing for equality
    // would fail whenever a second ticks over in between.
    const std::time_t before = std::time(nullptr);
    auto feed = parser.parse("http://e/feed.xml", std::string(kRss));
    ASSERT_EQ(feed->getItems().size(), 1u);
    const archive::Item& item = *feed->getItems().at(0);
    EXPECT_EQ(item.getUrl(), "http://e/");  // the channel's home page
    EXPECT_EQ(item.getSecondaryItemId(), "http://e/");
    EXPECT_EQ(item.getFingerprint().size(), 32u);
    EXPECT_GE(feed->getTimeCreated(), before);
    // The item has no date and takes the feed's creation time, not a clock reading of its own that
    // could differ by a second.
    EXPECT_EQ(item.getTimeCreated(), feed->getTimeCreated());

    // With no channel link and an empty first argument, the expected address can only come from
    // feedUrl, which was set above and survives the first parse.
    auto bare = parser.parse("", std::string("<rss><channel><item/></channel></rss>"));
    EXPECT_EQ(bare->getItems().at(0)->getUrl(), "http://e/feed.xml");  // the document itself
}

// Items with links are completed as they are read, the others once the
// home URL is known: both must come out as a completion of the whole feed
// at its end gives them.
TEST(FeedParser, CompletesItemsAsAtTheEnd) {
    struct Case {
        const char* type;
        std::string doc;
    };
    // The items differ in what they offer as an address: nothing, a permalink guid, a relative
    // link, an enclosure, or a guid that is no permalink. The home link stands last in both
    // documents, so the first item cannot be completed at the moment it is read.
    const Case cases[] = {
        {"RSS",
         "<rss version='2.0'><channel><title>T</title>"
         "<item><title>no links</title><description>text</description></item>"
         "<item><guid>http://e/p/1</guid><title>permalink</title></item>"
         "<item><link>rel/2.html</link><description>&lt;a href='x.html'&gt;x&lt;/a&gt;</description></item>"
         "<item><enclosure url='http://e/m.mp3' type='audio/mpeg' length='3'/><guid>id-3</guid></item>"
         "<item><guid isPermaLink='false'>id-4</guid></item>"
         // The home page comes after the items that need it.
         "<link>http://e/home</link></channel></rss>"},
        {"ATOM-1.0",
         "<feed xmlns='http://www.w3.org/2005/Atom'><title>A</title>"
         "<entry><id>e1</id><title>no links</title></entry>"
         "<entry><id>e2</id><link rel='enclosure' href='m.mp3'/><link href='http://e/a/2'/></entry>"
         "<entry><id>e3</id><content src='http://e/src/3'/></entry>"
         "<link href='http://e/atom-home'/></feed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FeedParser parser;
        parser.feedUrl = net::Url("http://e/feed.xml");
        parser.feedTypeOverride = c.type;
        auto feed = parser.parse("http://e/feed.xml", c.doc);

        // The reference result: the format's parser run by hand on the same text, with completion
        // done once at the end. It bypasses FeedParser, so what FeedParser would set up has to be
        // set here.
        std::unique_ptr<rss::internal::FeedXmlParser> format;
        if (std::string(c.type) == "RSS") {
            format = std::make_unique<rss::internal::RssXmlParser>();
            // RSS links resolve against the site root and Atom links against the feed's own
            // address. A base that differs from FeedParser's choice would make the two results
            // differ for reasons unrelated to completion.
            format->setBaseUrl("http://e/");
        } else {
            format = std::make_unique<rss::internal::Atom10XmlParser>();
            format->setBaseUrl("http://e/feed.xml");
        }
        format->setDocumentUrl("http://e/feed.xml");
        format->setBlankTextIsEmpty(true);
        auto whole = format->parseFeed(c.doc.data(), c.doc.size());
        // By now the parser has read the closing link, so items without links can get the home
        // page.
        rss::internal::completeFeedItems(*whole, format->documentUrl());

        ASSERT_EQ(feed->getItems().size(), whole->getItems().size());
        // Two empty feeds would also be equal in size, so this keeps the loop from passing without
        // comparing anything. Three is the count of the shorter document, the Atom one.
        ASSERT_GE(feed->getItems().size(), 3u);
        for (size_t i = 0; i < feed->getItems().size(); ++i) {
            SCOPED_TRACE(i);
            const archive::Item& got = *feed->getItems().at(i);
            const archive::Item& want = *whole->getItems().at(i);
            EXPECT_EQ(got.getUrl(), want.getUrl());
            EXPECT_EQ(got.getSecondaryItemId(), want.getSecondaryItemId());
            EXPECT_EQ(got.getFingerprint(), want.getFingerprint());
            EXPECT_EQ(got.getFingerprint().size(), 32u);
        }
        // Equality alone would also hold if both sides were wrong in the same way, so the item
        // without links is checked against the literal home page.
        EXPECT_EQ(feed->getItems().at(0)->getUrl(),
                  std::string(c.type) == "RSS" ? "http://e/home" : "http://e/atom-home");
    }
}

// The date an item is filed under, in the forms feeds write into each
// format's date elements; a date that cannot be is none, so the item is
// not filed under another day.
TEST(FeedParser, ItemDatesInTheFormsFeedsWrite) {
    // Both elements accept both styles, RFC 822 and ISO 8601. Offsets are applied: 06:00 at +02:00
    // is 04:00 GMT, the same 1055217600 as the first row. The weekday is not checked against the
    // date: 10 September 2003 was a Wednesday, yet the row with "Tues" still gives that day. 31
    // June does not roll over to 1 July, and text after a complete date makes it no date.
    const struct {
        const char* element;
        const char* text;
        const char* date;  // the item's date as a time value; "<none>" for none
    } cases[] = {
        {"pubDate", "Tue, 10 Jun 2003 04:00:00 GMT", "1055217600"},
        {"pubDate", "Tuesday, 10 June 2003 04:00:00 GMT", "1055217600"},
        {"pubDate", "Tues, 10 Sept 2003 04:00:00 GMT", "1063166400"},
        {"pubDate", "Monday, 01-Jan-2024 10:20:30 GMT", "1704104430"},
        {"pubDate", "2003-06-10T04:00:00Z", "1055217600"},
        {"pubDate", "Tue, 31 Jun 2003 04:00:00 GMT", "<none>"},
        {"pubDate", "2024-02-30T10:00:00Z", "<none>"},
        {"dc:date", "2003-06-10T06:00:00+02:00", "1055217600"},
        {"dc:date", "Tue, 10 Jun 2003 04:00:00 GMT", "1055217600"},
        {"dc:date", "2024-01-01T10:20:30Zjunk", "<none>"},
    };
    // All rows go into one feed in table order, so item i belongs to row i.
    std::string doc = "<rss version='2.0' xmlns:dc='http://purl.org/dc/elements/1.1/'><channel><title>T</title>";
    for (const auto& c : cases)
        doc += std::string("<item><title>i</title><") + c.element + ">" + c.text + "</" + c.element + "></item>";
    doc += "</channel></rss>";
    FeedParser parser;
    auto feed = parser.parse("", doc);
    // A refused date must leave its item in the feed; a dropped item would also shift the later
    // rows against the table.
    ASSERT_EQ(feed->getItems().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(value(feed->getItems().at(i)->getMetadata(), {20}), cases[i].date)
            << cases[i].element << " " << cases[i].text;

    // Atom's dates, in RFC 822 as some feeds write them.
    FeedParser atom;
    // The second entry's date fails on the calendar, not on its form: 2023 is not a leap year and
    // has no 29 February.
    auto entries = atom.parse("", std::string("<feed xmlns='http://www.w3.org/2005/Atom'><title>A</title>"
                                              "<entry><title>e</title><published>Tue, 10 Jun 2003 04:00:00 GMT"
                                              "</published></entry>"
                                              "<entry><title>e</title><published>2023-02-29T00:00:00Z"
                                              "</published></entry></feed>"));
    ASSERT_EQ(entries->getItems().size(), 2u);
    EXPECT_EQ(value(entries->getItems().at(0)->getMetadata(), {20}), "1055217600");
    EXPECT_EQ(value(entries->getItems().at(1)->getMetadata(), {20}), "<none>");
}

TEST(FeedParser, LeadingWhiteSpace) {
    const std::string doc = std::string("\n\n\n") + kRss;
    FeedParser on;
    EXPECT_EQ(parseError(on, doc), "");
    // Without the skip the detector reads nothing, and the format parser
    // refuses the misplaced declaration.
    FeedParser off;
    off.skipLeadingWhiteSpace = false;
    EXPECT_EQ(parseError(off, doc), "Can't determine the feed type.");
    // The override takes detection out of the way, so the untrimmed text reaches the format parser
    // and the message is expat's own.
    off.feedTypeOverride = "RSS";
    EXPECT_EQ(parseError(off, doc), "XML parse failed (17:L4:C0): XML or text declaration not at start of entity");
}

// An ampersand stays when it begins a complete reference, one with a name or number and a
// semicolon; otherwise it becomes &amp;. So in "&l &a; &q;" only the first changes. A name cannot
// start with a digit, so "&2x;" is escaped while "&lt1;" stays. CDATA is copied as it is, up to
// the end of the text if it never closes. A parameter entity (% copy) does not declare &copy;,
// which therefore still becomes &#169;.
TEST(AmpersandRepair, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<t>AT&T</t>", "<t>AT&amp;T</t>"},
        {"<t>&amp; &#38; &#x26; &#X2f; &lt;&gt;&quot;&apos;</t>",
         "<t>&amp; &#38; &#x26; &#X2f; &lt;&gt;&quot;&apos;</t>"},
        // HTML names XML does not know become numeric references; names are
        // case-sensitive, and some stand for two characters
        {"<t>&nbsp; &frac12; &sup2; &Eacute;&eacute; &AMP;</t>", "<t>&#160; &#189; &#178; &#201;&#233; &#38;</t>"},
        {"<t>&NotEqualTilde;&bogus;&EACUTE;</t>", "<t>&#8770;&#824;&bogus;&EACUTE;</t>"},
        {"<t a='&copy;'><![CDATA[&nbsp;]]>&nbsp</t>", "<t a='&#169;'><![CDATA[&nbsp;]]>&amp;nbsp</t>"},
        // entities the document declares stay references
        {"<!DOCTYPE t [<!ENTITY nbsp \"&#32;\"><!ENTITY % copy 'x'>]><t>&nbsp;&copy;</t>",
         "<!DOCTYPE t [<!ENTITY nbsp \"&#32;\"><!ENTITY % copy 'x'>]><t>&nbsp;&#169;</t>"},
        {"<?xml version='1.0'?><!-- c --><!DOCTYPE t SYSTEM 'x.dtd' [ <!ENTITY eacute 'e'> ]><t>&eacute;</t>",
         "<?xml version='1.0'?><!-- c --><!DOCTYPE t SYSTEM 'x.dtd' [ <!ENTITY eacute 'e'> ]><t>&eacute;</t>"},
        {"<t>&#; &#x; &#12 &; & &2x;</t>", "<t>&amp;#; &amp;#x; &amp;#12 &amp;; &amp; &amp;2x;</t>"},
        {"<t><![CDATA[a & b &]]> & </t>", "<t><![CDATA[a & b &]]> &amp; </t>"},
        {"<t><![CDATA[unclosed & ", "<t><![CDATA[unclosed & "},
        {"&", "&amp;"},
        {"tail&", "tail&amp;"},
        {"<a href='?a=1&b=2'>", "<a href='?a=1&amp;b=2'>"},
        // XML's own names cut short, run on or at the very end
        {"&lt", "&amp;lt"},
        {"&gt;", "&gt;"},
        {"x&amp", "x&amp;amp"},
        {"&quot", "&amp;quot"},
        {"&apos;&apos", "&apos;&amp;apos"},
        {"&ltx; &lt1; &amp2;", "&ltx; &lt1; &amp2;"},
        {"&l &a; &q;", "&amp;l &a; &q;"},
        {"&lt;&&gt;&", "&lt;&amp;&gt;&amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rss::internal::fixUnescapedAmpersands(c.in), c.out) << c.in;
        // The check has to say yes exactly when the repair would change the text. That includes
        // HTML names: "&nbsp;" is well formed but needs replacing, while "&bogus;" is left alone
        // and needs no repair.
        EXPECT_EQ(rss::internal::needsAmpersandRepair(c.in), c.in != c.out) << c.in;
    }
    // The same repair seen through a whole parse: the existing &amp; is not escaped a second time,
    // or the title would show "&amp;" as text.
    FeedParser parser;
    auto feed = parser.parse("", std::string("<rss><channel><title>AT&T &amp; B&B</title></channel></rss>"));
    EXPECT_EQ(value(feed->getMetadata(), {10}), "AT&T & B&B");
    FeedParser strict;
    strict.fixUnescapedAmpersands = false;
    // Code 4 is expat's "not well-formed (invalid token)". Only the start of the message is
    // compared, so the position is left open.
    EXPECT_NE(parseError(strict, "<rss><channel><title>AT&T</title></channel></rss>").find("XML parse failed (4:"),
              std::string::npos);
}

// The shortest of five runs of the scan, in seconds.
double scanSeconds(const std::string& doc) {
    // Starts above any real run time. The shortest run is kept because other load on the machine
    // can only add time.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // True only because of the ampersand in AT&T at the very end, so the scan has to go
        // through the whole document to find it.
        EXPECT_TRUE(rss::internal::needsAmpersandRepair(doc));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Many CDATA sections before an ampersand, and many references to an HTML
// name beside many declared entities: four times the document takes about
// four times as long, not sixteen (the shortest of five runs of each, in the
// same run, so a slow machine is slow for both).
TEST(AmpersandRepair, TheScanGrowsWithTheDocumentNotItsSquare) {
    // A section is 13 bytes, so the 50,000 of the small run make 650 kB and the large run 2.6 MB.
    auto sections = [](size_t n) {
        std::string doc = "<t>";
        for (size_t i = 0; i < n; ++i) doc += "<![CDATA[x]]>";
        return doc + "AT&T</t>";
    };
    // The HTML name declared last, so that a look-up that goes through the
    // declarations goes through all of them.
    auto entities = [](size_t n) {
        std::string doc = "<!DOCTYPE t [";
        for (size_t i = 0; i < n; ++i) doc += "<!ENTITY e" + std::to_string(i) + " 'x'>";
        doc += "<!ENTITY nbsp ' '>]><t>";
        // References grow along with the declarations. A look-up that walks the list would make
        // about 20,000 x 2,001, or 40 million, comparisons for n = 2,000 and about 640 million for
        // 8,000, which is sixteen times as many.
        for (size_t i = 0; i < 10 * n; ++i) doc += "&nbsp;";
        return doc + "AT&T</t>";
    };
    const struct {
        const char* what;
        std::function<std::string(size_t)> make;
        size_t n;
    } cases[] = {{"CDATA sections", sections, 50'000}, {"declared entities", entities, 2'000}};
    for (const auto& c : cases) {
        const double small = scanSeconds(c.make(c.n));
        const double large = scanSeconds(c.make(4 * c.n));
        // Eight lies a factor of two from both the linear 4 and the quadratic 16, which leaves
        // room for noise on either side.
        EXPECT_LT(large, 8 * small) << c.what << ": " << small << " s, then " << large << " s";
    }
    // What the scan found is repaired, and only that.
    EXPECT_EQ(rss::internal::fixUnescapedAmpersands(sections(3)),
              "<t><![CDATA[x]]><![CDATA[x]]><![CDATA[x]]>AT&amp;T</t>");
    const std::string declared = entities(2);
    // The last 8 characters are "AT&T</t>". All before them must come out unchanged, including the
    // &nbsp; references, because the document declares that name.
    EXPECT_EQ(rss::internal::fixUnescapedAmpersands(declared),
              declared.substr(0, declared.size() - 8) + "AT&amp;T</t>");
}

// The size a hostile feed had: 800,000 sections (10.4 MB) before the one
// ampersand to repair.
TEST(AmpersandRepair, AFeedOfManyCdataSectionsIsReadWhole) {
    std::string doc = "<rss><channel><title>t</title><item><title>i</title><description>";
    for (int i = 0; i < 800'000; ++i) doc += "<![CDATA[x]]>";
    // The ampersand stands in a second item after all the sections, so its title shows that the
    // repair got past them.
    doc += "</description></item><item><title>AT&T</title></item></channel></rss>";
    FeedParser parser;
    auto feed = parser.parse("", doc);
    ASSERT_EQ(feed->getItems().size(), 2u);
    ASSERT_EQ(feed->getItems().at(0)->getContentCount(), 1u);
    // The text of the 800,000 sections has to arrive joined as one content, with none lost and
    // nothing between them.
    EXPECT_EQ(feed->getItems().at(0)->getContentAt(0).content, std::string(800'000, 'x'));
    EXPECT_EQ(value(feed->getItems().at(1)->getMetadata(), {10}), "AT&T");
}

TEST(AmpersandRepair, HtmlEntitiesNoLongerFailTheFeed) {
    const std::string doc =
        "<rss><channel><title>Caf&eacute;&nbsp;&frac12;</title>"
        "<item><title>&ldquo;Quoted&rdquo;</title></item></channel></rss>";
    FeedParser parser;
    auto feed = parser.parse("", doc);
    // Text comes out as UTF-8: &eacute; is C3 A9, &nbsp; is C2 A0 and &frac12; is C2 BD. The
    // no-break space is kept as such and not turned into a plain blank.
    EXPECT_EQ(value(feed->getMetadata(), {10}), "Caf\xC3\xA9\xC2\xA0\xC2\xBD");
    ASSERT_EQ(feed->getItems().size(), 1u);
    // A hex escape in a C++ literal runs on as long as hex digits follow. "\x9C" ends here only
    // because Q is not one; text starting with a to f would need a separate literal.
    EXPECT_EQ(value(feed->getItems().at(0)->getMetadata(), {10}), "\xE2\x80\x9CQuoted\xE2\x80\x9D");

    // A declared entity keeps its own value.
    FeedParser declared;
    // The repair leaves the declared name alone, so the reader expands it from the document's own
    // declaration.
    auto own = declared.parse("",
                              "<!DOCTYPE rss [<!ENTITY nbsp '(space)'>]><rss><channel><title>a&nbsp;b</title>"
                              "</channel></rss>");
    EXPECT_EQ(value(own->getMetadata(), {10}), "a(space)b");

    // A name HTML does not know either, and any entity without the repair,
    // still fail as undefined.
    FeedParser unknown;
    // Code 11 is expat's "undefined entity". The repair passes &bogus; through unchanged, so the
    // error names the real cause.
    EXPECT_NE(parseError(unknown, "<rss><channel><title>&bogus;</title></channel></rss>").find("XML parse failed (11:"),
              std::string::npos);
    FeedParser strict;
    strict.fixUnescapedAmpersands = false;
    // The same document that parsed above, so the repair alone makes the difference.
    EXPECT_NE(parseError(strict, doc).find("XML parse failed (11:"), std::string::npos);
}

TEST(FeedParser, CodePageDocuments) {
    // The expected title in UTF-8, whatever encoding a row's bytes are in.
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет"
    // Puts the title in the channel and in an item, so that conversion is checked beyond the start
    // of the document. An empty declaration leaves the encoding unstated.
    auto doc = [](const std::string& declaration, const std::string& title) {
        return "<?xml version='1.0'" + declaration + "?><rss><channel><title>" + title + "</title><item><title>" +
               title + "</title></item></channel></rss>";
    };
    // Rows are built so that a wrong choice of encoding shows. CF F0 E8 E2 E5 F2 spells the word
    // in windows-1251 and F0 D2 C9 D7 C5 D4 spells it in KOI8-R; reading one as the other gives
    // different letters. Where the declaration and the bytes disagree, the title comes out right
    // only if the override or the served charset was used.
    struct Case {
        const char* name;
        std::string doc;
        std::string encodingOverride;
        std::string title;  // or the error message
        std::string contentType = "";
    } cases[] = {
        {"KOI8-R through the converter", doc(" encoding='KOI8-R'", "\xF0\xD2\xC9\xD7\xC5\xD4"), "", privet},
        {"windows-1251 through the reader", doc(" encoding='windows-1251'", "\xCF\xF0\xE8\xE2\xE5\xF2"), "", privet},
        {"ISO-8859-1", doc(" encoding='ISO-8859-1'", "caf\xE9"), "", "caf\xC3\xA9"},
        {"UTF-8 declared", doc(" encoding='utf-8'", privet), "", privet},
        {"override wins over the declaration", doc(" encoding='KOI8-R'", "\xCF\xF0\xE8\xE2\xE5\xF2"), "windows-1251",
         privet},
        {"unknown encoding", doc(" encoding='x-no-such'", "x"), "",
         "Can't change the feed encoding: unknown encoding 'x-no-such': Invalid argument"},
        {"bytes that do not decode", doc(" encoding='EUC-JP'", "\xFF\xFF"), "",
         "Can't change the feed encoding: can't decode the bytes as 'EUC-JP': Invalid or incomplete multibyte or "
         "wide character"},
        // blanks around "=" hide the declaration from the converter; the
        // reader then reads the encoding itself
        {"declaration with blanks", doc(" encoding = 'KOI8-R'", "\xF0\xD2\xC9\xD7\xC5\xD4"), "", privet},
        // The charset the server names counts over the declaration, after
        // the channel's own setting.
        {"served KOI8-R, nothing declared", doc("", "\xF0\xD2\xC9\xD7\xC5\xD4"), "", privet,
         "application/rss+xml; charset=koi8-r"},
        {"served UTF-8 over a Latin-1 declaration", doc(" encoding='ISO-8859-1'", privet), "", privet,
         "text/xml; charset=utf-8"},
        {"served over a declaration the reader knows", doc(" encoding='KOI8-R'", "\xCF\xF0\xE8\xE2\xE5\xF2"), "",
         privet, "application/xml;Charset=\"Windows-1251\""},
        {"override wins over the served charset", doc("", "\xCF\xF0\xE8\xE2\xE5\xF2"), "windows-1251", privet,
         "text/xml; charset=koi8-r"},
        {"no charset", doc(" encoding='KOI8-R'", "\xF0\xD2\xC9\xD7\xC5\xD4"), "", privet, "application/rss+xml"},
        // A charset the bytes do not fit leaves the declaration to decide.
        {"served UTF-8 over Latin-1 bytes", doc(" encoding='ISO-8859-1'", "caf\xE9"), "", "caf\xC3\xA9",
         "text/xml; charset=UTF-8"},
        {"served ASCII over UTF-8 bytes", doc(" encoding='utf-8'", privet), "", privet, "text/xml; charset=us-ascii"},
        {"served UTF-16 over UTF-8 bytes", doc("", privet), "", privet, "text/xml; charset=utf-16"},
        {"served charset nobody knows", doc(" encoding='KOI8-R'", "\xF0\xD2\xC9\xD7\xC5\xD4"), "", privet,
         "text/xml; charset=x-no-such"},
        {"served EUC-JP over bytes it does not have", doc(" encoding='ISO-8859-1'", "caf\xE9"), "", "caf\xC3\xA9",
         "text/xml; charset=EUC-JP"},
        {"a byte-order mark over the served charset", "\xEF\xBB\xBF" + doc("", privet), "", privet,
         "text/xml; charset=koi8-r"},
    };
    for (const auto& c : cases) {
        FeedParser parser;
        parser.encodingOverride = c.encodingOverride;
        parser.contentType = c.contentType;
        // Both outcomes are compared with the same field, so no separate check for a missing
        // exception is needed: a row that expects an error but parses would compare its title with
        // the message and fail.
        try {
            auto feed = parser.parse("", c.doc);
            EXPECT_EQ(value(feed->getMetadata(), {10}), c.title) << c.name;
            EXPECT_EQ(value(feed->getItems().at(0)->getMetadata(), {10}), c.title) << c.name;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.title) << c.name;
        }
    }
    // Placed after the loop because rows above rely on the handler, such as windows-1251 read by
    // the reader itself.
    EncodingSwitch off(false);
    FeedParser parser;
    // Skips detection, so the failure comes from the format parser with expat's message. Column 30
    // is where the encoding's name begins inside the declaration.
    parser.feedTypeOverride = "RSS";
    EXPECT_EQ(parseError(parser, doc(" encoding='windows-1251'", "\xCF")),
              "XML parse failed (18:L1:C30): unknown encoding");
}

// The parameter's name matches in any case but only as a whole, so "charsets" is not taken. Quotes
// and surrounding blanks are dropped and the value keeps its case. A missing or empty value gives
// an empty string.
TEST(FeedParser, CharsetOfAContentType) {
    const struct {
        const char* contentType;
        const char* charset;
    } cases[] = {
        {"application/rss+xml; charset=koi8-r", "koi8-r"},
        {"text/xml;CHARSET=UTF-8", "UTF-8"},
        {"text/xml; q=1; charset = \"iso-8859-1\" ; x=y", "iso-8859-1"},
        {"text/xml; charset=\"\"", ""},
        {"text/xml; charsets=utf-8", ""},
        {"text/xml; charset", ""},
        {"text/xml", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rss::internal::charsetOf(c.contentType), c.charset) << c.contentType;
}

TEST(FeedParser, UrlResolution) {
    struct Case {
        const char* name;
        std::string baseUrl;
        // False leaves relative links exactly as written, in the item's URL and in its content.
        bool setBase;
        std::string doc;
        std::string itemUrl;
        std::string content;  // the first content of the first item
    } cases[] = {
        {"RSS: the site root", "http://h:8080/dir/feed.xml", true,
         "<rss><channel><item><link>p.html</link><description>&lt;a href=\"sub/x.html\"&gt;</description>"
         "</item></channel></rss>",
         "http://h:8080/p.html", "<a href=\"http://h:8080/sub/x.html\">"},
        {"RSS: no base", "http://h/dir/feed.xml", false,
         "<rss><channel><item><link>p.html</link><description>&lt;a href=\"x.html\"&gt;</description>"
         "</item></channel></rss>",
         "p.html", "<a href=\"x.html\">"},
        {"RSS: xml:base decides", "http://h/dir/feed.xml", true,
         "<rss><channel xml:base='http://other/base/'><item><link>p.html</link></item></channel></rss>",
         "http://other/base/p.html", ""},
        {"RSS: a local file", "file:///home/u/feeds/f.xml", true,
         "<rss><channel><item><link>p.html</link></item></channel></rss>", "file:///home/u/feeds/p.html", ""},
        {"RSS: absolute links stay", "http://h/dir/feed.xml", true,
         "<rss><channel><item><link>https://x/y</link><description>&lt;img src='http://i/j.png'&gt;"
         "</description></item></channel></rss>",
         "https://x/y", "<img src='http://i/j.png'>"},
        {"Atom: the feed's directory", "http://h/dir/feed.xml", true,
         "<feed xmlns='http://www.w3.org/2005/Atom'><entry><id>urn:1</id><link href='p.html'/></entry></feed>",
         "http://h/dir/p.html", ""},
    };
    for (const auto& c : cases) {
        FeedParser parser;
        parser.setBaseUrl = c.setBase;
        parser.feedUrl = net::Url(c.baseUrl);
        auto feed = parser.parse(c.baseUrl, c.doc);
        ASSERT_EQ(feed->getItems().size(), 1u) << c.name;
        const archive::Item& item = *feed->getItems().at(0);
        EXPECT_EQ(item.getUrl(), c.itemUrl) << c.name;
        // An empty expectation means the row says nothing about content, not that the item must
        // have none.
        if (!c.content.empty()) {
            ASSERT_GE(item.getContentCount(), 1u) << c.name;
            EXPECT_EQ(item.getContentAt(0).content, c.content) << c.name;
        }
    }
}

TEST(FeedParser, DisplayHelpers) {
    EXPECT_EQ(rss::showFeedItemsModeToString(-1), "Default");
    EXPECT_EQ(rss::showFeedItemsModeToString(2), "New");
    EXPECT_EQ(rss::showFeedItemsModeToString(3), "???");
    EXPECT_EQ(rss::feedItemDescriptionFormatToString(2), "PlainText");
    EXPECT_EQ(rss::feedItemDescriptionFormatToString(-2), "???");
    // Starts at a value none of the parses below gives, so the 1 checked next must have been
    // written by the call.
    int32_t v = 99;
    EXPECT_TRUE(rss::parseShowFeedItemsMode("unread", v));
    EXPECT_EQ(v, 1);
    // Case is ignored, but blanks are not trimmed.
    EXPECT_FALSE(rss::parseShowFeedItemsMode("Unread ", v));
    EXPECT_TRUE(rss::parseFeedItemDescriptionFormat("NONE", v));
    EXPECT_EQ(v, 3);
    // The modes run from -1, the default, to 2, and the description formats reach up to 3. The
    // checks sit on both sides of an upper limit, where an off-by-one would show.
    EXPECT_TRUE(rss::isValidShowFeedItemsMode(-1));
    EXPECT_FALSE(rss::isValidShowFeedItemsMode(3));
    EXPECT_TRUE(rss::isValidFeedItemDescriptionFormat(3));
    EXPECT_FALSE(rss::isValidFeedItemDescriptionFormat(4));
    EXPECT_EQ(rss::skipDaysToString(0), "Sunday");
    EXPECT_EQ(rss::skipDaysToString(6), "Saturday");
    EXPECT_EQ(rss::skipDaysToString(7), "<eSkipDay:7>");
    EXPECT_TRUE(rss::parseSkipDay("wednesday", v));
    EXPECT_EQ(v, 3);
    // Only full day names are accepted, though in any case. Days count from Sunday as 0, which
    // makes Wednesday 3.
    EXPECT_FALSE(rss::parseSkipDay("Wed", v));

    struct Param {
        std::vector<std::string> words;
        const std::vector<std::string>& args() const { return words; }
    };
    EXPECT_TRUE(rss::isFirstTemplateArgument("mode", Param{{"MODE", "x"}}));
    // Position matters: the word is compared with the first argument only, ignoring case. An empty
    // list gives false, so a caller need not check for one first.
    EXPECT_FALSE(rss::isFirstTemplateArgument("mode", Param{{"x", "mode"}}));
    EXPECT_FALSE(rss::isFirstTemplateArgument("mode", Param{}));
}
