// Hostile and broken documents: each gets one of the feed parser's errors
// or a parsed feed; nothing crashes, reads outside its buffers, follows
// outside references or grows without bound.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "expat/parser.h"
#include "rss/feedParser.h"
#include "rssTestSupport.h"
#include "testing/tempDir.h"

using rss::FeedParser;
using rss_test::value;

namespace {

// "ok" when parsed, else the message.
std::string outcome(const std::string& doc, const std::string& typeOverride = std::string(),
                    std::unique_ptr<archive::Feed>* keep = nullptr) {
    FeedParser parser;
    // In the table below the same garbage bytes give a detection error with an empty override and
    // an XML error with "RSS", so the override decides whether the type is worked out from the
    // document at all.
    parser.feedTypeOverride = typeOverride;
    parser.feedUrl = net::Url("http://e/feed.xml");
    try {
        auto feed = parser.parse("http://e/feed.xml", doc);
        // Assigned on success only. After a failure the caller's pointer still holds whatever it
        // held before, so callers check for "ok" before they use the feed.
        if (keep) *keep = std::move(feed);
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Searching backwards from position 0 can match at the very start and nowhere else, so a long
// message is not scanned. An empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// On Linux ru_maxrss is the highest resident size the process has reached so far, in kilobytes. It
// does not go down when memory is freed, so a difference of two readings shows new peaks, not
// current use.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Puts a zero byte after each character, which is right for ASCII input only: "T" becomes 54 00.
// No byte-order mark is written, so the parser has to recognise the encoding from the zero bytes.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(FeedParserBadInput, MalformedAndHostileDocuments) {
    // The billion laughs row starts from a four-character entity and multiplies it by ten nine
    // times, so expanding it in full would give 4,000,000,000 characters. The parser has to stop
    // with an error long before that.
    struct Case {
        const char* name;
        std::string doc;
        std::string override;
        // Includes the number in brackets where the table gives one, so a document rejected for a
        // different reason still fails its case. The colon after the number keeps "(3:" from
        // matching a code such as 30. Rows that end at the open bracket accept whichever XML error
        // comes.
        std::string result;  // "ok" or the start of the message
    } cases[] = {
        {"truncated", "<rss><channel><title>x", "", "XML parse failed (3:"},
        {"truncated with override", "<rss><channel><title>x", "RSS", "XML parse failed (3:"},
        {"mismatched tag", "<rss><channel></item></rss>", "", "XML parse failed (7:"},
        {"garbage", "\x01\x02\x03garbage", "", "Can't determine the feed type."},
        {"garbage as RSS", "\x01\x02\x03garbage", "RSS", "XML parse failed (4:"},
        {"only white space", "   \n\t ", "", "Can't determine the feed type."},
        {"embedded NUL", std::string("<rss><channel><title>a\0b</title></channel></rss>", 47), "",
         "XML parse failed (4:"},
        {"invalid UTF-8", "<rss><channel><title>\xC3\x28\xFF</title></channel></rss>", "", "XML parse failed (4:"},
        {"undefined entity", "<rss><channel><title>&bogus;</title></channel></rss>", "", "XML parse failed (11:"},
        {"unbound prefix", "<rss><channel><foo:title>x</foo:title></channel></rss>", "", "XML parse failed (27:"},
        {"unbound prefix at the root", "<x:rss><channel/></x:rss>", "RSS", "XML parse failed (27:"},
        {"billion laughs",
         "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY a0 'haha'>"
         "<!ENTITY a1 '&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;'><!ENTITY a2 '&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;'>"
         "<!ENTITY a3 '&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;'><!ENTITY a4 '&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;'>"
         "<!ENTITY a5 '&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;'><!ENTITY a6 '&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;'>"
         "<!ENTITY a7 '&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;'><!ENTITY a8 '&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;'>"
         "<!ENTITY a9 '&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;'>]>"
         "<rss><channel><title>&a9;</title></channel></rss>",
         "RSS", "XML parse failed (43:"},
        {"ampersand repair meets a DTD", "<!DOCTYPE rss [<!ENTITY e 'x&y'>]><rss/>", "", "ok"},
        {"UTF-16 without a byte-order mark", utf16le("<rss><channel><title>T</title></channel></rss>"), "", "ok"},
        {"odd-length UTF-16", utf16le("<rss><channel><title>T</title></channel></rss>") + "x", "",
         "XML parse failed ("},
        {"UTF-8 declared, Latin-1 bytes", "<?xml version='1.0' encoding='utf-8'?><rss><channel><title>caf\xE9</title>"
                                          "</channel></rss>",
         "RSS", "XML parse failed (4:"},
        {"windows-1251 declared, UTF-8 bytes",
         "<?xml version='1.0' encoding='windows-1251'?><rss><channel><title>\xD0\x9F</title></channel></rss>", "",
         "ok"},
        {"UTF-16 declared, 8-bit bytes", "<?xml version='1.0' encoding='utf-16'?><rss/>", "RSS",
         "XML parse failed ("},
        {"EBCDIC declared", "<?xml version='1.0' encoding='IBM037'?><rss/>", "", "Can't determine the feed type."},
        {"unknown encoding", "<?xml version='1.0' encoding='x-klingon'?><rss/>", "",
         "Can't change the feed encoding: "},
        {"code page beyond two bytes", "<?xml version='1.0' encoding='windows-65001'?><rss/>", "RSS",
         "XML parse failed (18:"},
        {"empty redirect", "<redirect><newLocation/></redirect>", "", "XmlRedirectException: <>"},
        {"redirect to a local file", "<redirect><newLocation>file:///etc/passwd</newLocation></redirect>", "",
         "Invalid XML redirection."},
        {"Atom without entries", "<feed xmlns='http://www.w3.org/2005/Atom'/>", "", "ok"},
        {"Atom, unclosed", "<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>x", "", "XML parse failed ("},
        {"Atom 0.3 broken", "<feed version='0.3' xmlns='http://purl.org/atom/ns#'><entry><content mode='xml'><",
         "", "XML parse failed ("},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(c.doc, c.override);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
        // name and message tell which row it was.
        EXPECT_TRUE(startsWith(got, c.result)) << c.name << ": " << got;
    }
}

TEST(FeedParserBadInput, ExternalEntitiesAreNeverRead) {
    testing_support::TempDir dir;
    // A real, readable file is needed here: with a path that leads nowhere, a parser that does
    // follow references would find nothing and the test would pass for the wrong reason.
    const std::string secret = dir.write("secret.txt", "TOP-SECRET-CONTENT");
    // Tries both kinds of outside reference: the general entity ext, used in the title and the
    // description, and the parameter entity pe, which is used inside the DTD itself.
    const std::string doc = "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY ext SYSTEM 'file://" + secret +
                            "'><!ENTITY % pe SYSTEM 'file://" + secret + "'> %pe;]>"
                            "<rss><channel><title>[&ext;]</title><item><description>&ext;</description></item>"
                            "</channel></rss>";
    std::unique_ptr<archive::Feed> feed;
    const std::string got = outcome(doc, "", &feed);
    ASSERT_EQ(got, "ok");
    // The brackets around the reference show that the title was read and that the entity in it
    // expanded to nothing. An empty title alone could not tell that from a lost one.
    EXPECT_EQ(value(feed->getMetadata(), {10}), "[]");
    const archive::Item& item = *feed->getItems().at(0);
    // An item with no content passes too, since what matters here is that the file's text turns up
    // in none of it.
    for (size_t i = 0; i < item.getContentCount(); ++i)
        EXPECT_EQ(item.getContentAt(i).content.find("TOP-SECRET"), std::string::npos);
}

TEST(FeedParserBadInput, DeepNesting) {
    // Deep enough to put a strain on code that makes a nested call for every open element, while
    // the document itself stays small.
    const int depth = 10000;
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    // The second title sits below 10,000 unknown elements. It must not replace or extend the
    // channel's own title, which is why the check below expects exactly "Deep".
    std::string rss = "<rss><channel><title>Deep</title>" + open + "<title>inner</title>" + close + "</channel></rss>";
    std::unique_ptr<archive::Feed> feed;
    // ASSERT stops the test here on failure, because feed would still be null and the next line
    // dereferences it.
    ASSERT_EQ(outcome(rss, "", &feed), "ok");
    EXPECT_EQ(value(feed->getMetadata(), {10}), "Deep");

    std::string items;
    // The items are opened inside one another and closed only at the end, so 10,000 of them are
    // unfinished at once. The parser still has to deliver each one as an item of its own.
    for (int i = 0; i < depth; ++i) items += "<item><title>t</title>";
    for (int i = 0; i < depth; ++i) items += "</item>";
    ASSERT_EQ(outcome("<rss><channel>" + items + "</channel></rss>", "", &feed), "ok");
    EXPECT_EQ(feed->getItems().size(), static_cast<size_t>(depth));

    // Nests twice: once inside the XHTML content of the entry, and once as unknown elements
    // directly under the feed. Only a successful parse is asked for.
    std::string atom = "<feed xmlns='http://www.w3.org/2005/Atom'><entry><id>1</id><content type='xhtml'>"
                       "<div xmlns='http://www.w3.org/1999/xhtml'>" +
                       open + "x" + close + "</div></content></entry>" + open + close + "</feed>";
    EXPECT_EQ(outcome(atom, "", &feed), "ok");
}

TEST(FeedParserBadInput, HugeTextNode) {
    const size_t size = 100u * 1024 * 1024;
    std::string doc = "<rss><channel><title>";
    // The tags take well under 200 bytes, so the buffer is not reallocated while the text is
    // built. A second copy at this point would raise the peak before the baseline is taken and
    // hide memory used by the parser.
    doc.reserve(size + 200);
    doc.append(size, 'a');
    doc += "</title><item><title>x</title></item></channel></rss>";
    // Read after the document is built, so that its own 100 MiB do not count as growth.
    const long before = peakRssKb();
    std::unique_ptr<archive::Feed> feed;
    ASSERT_EQ(outcome(doc, "", &feed), "ok");
    const long after = peakRssKb();
    EXPECT_EQ(value(feed->getMetadata(), {10}).size(), size);
    EXPECT_EQ(feed->getItems().size(), 1u);
    // A handful of copies of the text at most, not a blow-up.
    EXPECT_LT(after - before, static_cast<long>(8 * size / 1024)) << "peak grew by " << (after - before) << " KB";
}
