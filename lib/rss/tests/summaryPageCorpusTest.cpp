// Summary pages of real feeds from the shared corpus: each page parses as
// HTML without errors and holds no script element, no event handler
// attribute and no script URL, whatever the feed's markup.

#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/feed.h"
#include "archive/item.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "rss/feedParser.h"
#include "rss/feedSummaryGenerator.h"
#include "testing/tempDir.h"

namespace {

// Puts the real SmartHtmlStripper behind the interface the generator calls, so the pages under
// test hold what that stripper lets through and not the output of a mock.
class SafeStripper : public templateProcessor::ValueStripper {
public:
    std::string stripHtml(std::string_view html) const override { return stripper.stripHtml(html); }
    htmlStripper::SmartHtmlStripper stripper;
};

// The corpus test searches the page for id="item-1", which the ITEM-ID marker makes here, so a
// change to that div must be made there too.
constexpr const char* kPageTemplate =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{%CHANNEL-METADATA% name!}</title></head>\n"
    "<body>{%?SHOW-CHANNEL-DESCRIPTION%}<div class=\"channel\">{%CHANNEL-METADATA% description}</div>{%ENDIF%}\n"
    "<p class=\"info\">{%FEED-ITEM-COUNT-INFO% default=}</p>\n"
    "{%REPEAT% FeedItems}<div class=\"item\" id=\"item-{%ITEM-ID%}\">"
    "<h2><a href=\"{%ITEM-METADATA% url encode=attr}\">{%ITEM-METADATA% name!}</a></h2>"
    "<div class=\"body\">{%ITEM-METADATA% description}</div>"
    "<div class=\"links\">{%ITEM-RELATED-LINKS-INFO%}</div></div>\n{%/REPEAT%}"
    "</body></html>\n";

// What one page check found. Each error adds one message, so errors equals messages.size(); unsafe
// is filled apart from them by walk, and a page can parse without errors and still have entries
// there.
struct HtmlCheck {
    int errors = 0;
    std::vector<std::string> messages;
    std::vector<std::string> unsafe;
};

// Called by libxml2 during the parse with the HtmlCheck as its context. Warnings and unknown tags
// are let go; the rest count as errors.
void onError(void* context, const xmlError* error) {
    auto* check = static_cast<HtmlCheck*>(context);
    // The HTML 4 tag list of the parser does not know every HTML 5 tag.
    if (error->code == XML_HTML_UNKNOWN_TAG || error->level < XML_ERR_ERROR) return;
    ++check->errors;
    check->messages.push_back(error->message ? error->message : "?");
}

// Goes along the siblings in the loop and down to the children by recursion, so a null node ends
// it at once and the stack grows with the nesting depth alone.
void walk(xmlNode* node, HtmlCheck& check) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(node->name);
            if (name == "script" || name == "iframe" || name == "object" || name == "embed")
                check.unsafe.push_back("<" + name + ">");
            for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
                const std::string attrName = reinterpret_cast<const char*>(attr->name);
                // libxml2 allocates this string and the caller frees it. It is null for an
                // attribute without a value, which then counts as empty text.
                xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
                std::string text = value ? reinterpret_cast<const char*>(value) : "";
                xmlFree(value);
                // Case and white space are taken out before the scheme test, as a link may hide
                // its scheme with them: " JaVaScRiPt:alert(5)" becomes "javascript:alert(5)".
                std::string lower;
                for (char c : text)
                    if (!std::isspace(static_cast<unsigned char>(c))) lower += static_cast<char>(std::tolower(c));
                // Any name longer than two letters that starts with "on" counts as a handler, so
                // no list of event names has to be kept.
                if (attrName.size() > 2 && (attrName[0] == 'o' || attrName[0] == 'O') &&
                    (attrName[1] == 'n' || attrName[1] == 'N'))
                    check.unsafe.push_back(name + "@" + attrName);
                // rfind with position 0 matches at the start only, so a text that merely mentions
                // such a scheme further on does not count.
                if (lower.rfind("javascript:", 0) == 0 || lower.rfind("vbscript:", 0) == 0)
                    check.unsafe.push_back(name + "@" + attrName + "=" + text);
            }
        }
        walk(node->children, check);
    }
}

HtmlCheck checkHtml(const std::string& page) {
    HtmlCheck check;
    htmlParserCtxtPtr context = htmlNewParserCtxt();
    // The cast fits the handler to the library's callback type whether or not that type has const
    // on the error.
    xmlSetStructuredErrorFunc(&check, reinterpret_cast<xmlStructuredErrorFunc>(&onError));
    htmlDocPtr doc = htmlCtxtReadMemory(context, page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                        HTML_PARSE_NONET);
    // The handler is not tied to this parser and points at a local variable, so it is taken off
    // before the function returns; a later parse would write into a dead object.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) {
        ++check.errors;
        check.messages.push_back("no document");
    } else {
        walk(xmlDocGetRootElement(doc), check);
        xmlFreeDoc(doc);
    }
    htmlFreeParserCtxt(context);
    return check;
}

TEST(SummaryPageCorpusTest, PagesOfRealFeedsAreValidAndScriptFree) {
    const std::string root = testing_support::sourceDir() + "/../shared/corpus/feed-rs/";
    const char* files[] = {"rss2/rss_2.0_bbc.xml", "rss2/rss_2.0_cloudflare.xml", "rss2/rss_2.0_anchorfm.xml"};
    SafeStripper stripper;
    for (const char* file : files) {
        const std::string doc = testing_support::readFile(root + file);
        // A missing feed fails the test but leaves the loop running, so that the other feeds are
        // still checked.
        if (doc.empty()) {
            ADD_FAILURE() << "missing corpus feed " << file;
            continue;
        }
        rss::FeedParser parser;
        const std::string url = std::string("http://corpus.example/") + file;
        parser.feedUrl = net::Url(url);
        std::unique_ptr<archive::Feed> feed = parser.parse(url, doc);
        ASSERT_TRUE(feed) << file;
        std::vector<archive::Item*> items = feed->getItems().items();
        uint32_t id = 1;
        // The ids are given by hand, counting from 1 in each feed, so that every page with items
        // can be searched for item-1.
        for (archive::Item* item : items) item->setItemId(id++);
        archive::ChannelDisplayInfo info;
        rss::FeedSummaryGenerator generator(&feed->getMetadata(), info, &items,
                                            rss::FeedSummaryGenerator::ShowChannelDescription |
                                                rss::FeedSummaryGenerator::ShowItemDescription |
                                                rss::FeedSummaryGenerator::ShowItemRelatedLinks);
        generator.setMaxItemCount(50);
        generator.setUpdateInfo(0, 0, 0, 0, nullptr);
        const std::string page = generator.generate(nullptr, kPageTemplate, &stripper);
        ASSERT_FALSE(items.empty()) << file;
        EXPECT_NE(page.find("id=\"item-1\""), std::string::npos) << file;
        const HtmlCheck check = checkHtml(page);
        EXPECT_EQ(check.errors, 0) << file << ": " << (check.messages.empty() ? "" : check.messages.front());
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(check.unsafe.empty()) << file << ": " << check.unsafe.front();
    }
}

// A hostile feed: every trick ends up removed or inert on the page.
TEST(SummaryPageCorpusTest, HostileFeedMarkupIsDisarmed) {
    // The alerts are numbered 1 to 8, one for each trick: image handler, item link, mouse handler,
    // script element, mixed case link, svg handler, data URL and enclosure. When the test fails,
    // the number left in the printed page tells which one got through.
    const std::string doc =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Evil &lt;script&gt;</title>"
        "<link>http://evil.test/</link><description><![CDATA[<img src=x onerror=alert(1)>]]></description>"
        "<item><title>One</title><link>javascript:alert(2)</link>"
        "<description><![CDATA[<p style=\"x\" onmouseover=\"alert(3)\">Hi<script>alert(4)</script>"
        "<a href=\" JaVaScRiPt:alert(5)\">a</a><iframe src=\"http://evil.test/\"></iframe>"
        "<svg onload=alert(6)></svg><img src=\"data:text/html,<script>alert(7)</script>\"></p>]]></description>"
        "<enclosure url=\"javascript:alert(8)\" type=\"audio/mpeg\" length=\"1\"/></item></channel></rss>";
    rss::FeedParser parser;
    parser.feedUrl = net::Url("http://evil.test/feed");
    std::unique_ptr<archive::Feed> feed = parser.parse("http://evil.test/feed", doc);
    ASSERT_TRUE(feed);
    std::vector<archive::Item*> items = feed->getItems().items();
    // The code below uses items[0], so another count has to end the test here.
    ASSERT_EQ(items.size(), 1u);
    items[0]->setItemId(1);
    SafeStripper stripper;
    rss::FeedSummaryGenerator generator(&feed->getMetadata(), archive::ChannelDisplayInfo(), &items,
                                        rss::FeedSummaryGenerator::ShowChannelDescription |
                                            rss::FeedSummaryGenerator::ShowItemDescription |
                                            rss::FeedSummaryGenerator::ShowItemRelatedLinks);
    const std::string page = generator.generate(nullptr, kPageTemplate, &stripper);
    // The harmless text has to survive, or a stripper that returns nothing would pass the whole
    // test.
    EXPECT_NE(page.find("Hi"), std::string::npos) << page;
    // The check itself sees what the stripper removed.
    EXPECT_EQ(checkHtml("<p onmouseover='x()'>a<a href=' javascript:y()'>b</a></p><script>z()</script>").unsafe.size(),
              3u);
    const HtmlCheck check = checkHtml(page);
    EXPECT_EQ(check.errors, 0) << (check.messages.empty() ? "" : check.messages.front()) << "\n" << page;
    EXPECT_TRUE(check.unsafe.empty()) << check.unsafe.front() << "\n" << page;
    // The text search also covers what walk does not look for, such as the script inside the data:
    // URL of the image.
    EXPECT_EQ(page.find("alert("), std::string::npos) << page;
}

}  // namespace
