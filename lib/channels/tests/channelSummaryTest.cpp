// Summary pages of a real channel rendered from the installed default
// template: corpus feeds and a hostile feed give valid HTML without script,
// event handlers or script URLs; the channel's switches reach the page.

#include "channels/channelSummary.h"

#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "channelObjectsTestSupport.h"
#include "channels/asyncItemContent.h"
#include "channels/channel.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "htmlAttributes.h"
#include "htmlStripper/tagTraits.h"
#include "net/url.h"
#include "rss/feedParser.h"
#include "shared/basicOptions.h"

namespace channels {
namespace {

using channels_test::TestProfile;

// Collects two independent findings about a page: parse errors, counted with the first message
// kept, and markup that could run or embed something, listed by walk. A page passes when errors is
// zero and unsafe is empty.
struct HtmlCheck {
    int errors = 0;
    std::string firstError;
    std::vector<std::string> unsafe;
};

// Called by libxml2 during the parse, with the HtmlCheck that checkHtml registered as context.
// Warnings and unknown tags are passed over.
void onError(void* context, const xmlError* error) {
    auto* check = static_cast<HtmlCheck*>(context);
    // The parser's HTML 4 tag list lacks the HTML 5 sectioning elements.
    if (error->code == XML_HTML_UNKNOWN_TAG || error->level < XML_ERR_ERROR) return;
    // The message belongs to the parser, so it is copied into a string. Only the first is kept,
    // since later errors often follow from it.
    if (check->errors++ == 0) check->firstError = error->message ? error->message : "?";
}

// Goes through siblings in the loop and children by recursion, so the call depth follows the
// nesting of the page and not its length. A null node ends it at once, which covers an element
// without children.
void walk(xmlNode* node, HtmlCheck& check) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(node->name);
            if (name == "script" || name == "iframe" || name == "object" || name == "embed")
                check.unsafe.push_back("<" + name + ">");
            // Looks at all attributes of the element, not just href and src, so a script URL in an
            // unexpected attribute is reported as well.
            for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
                const std::string attrName = reinterpret_cast<const char*>(attr->name);
                // Returns a newly allocated string with entities resolved, or null for an
                // attribute without a value. The loop below reads null as an empty string, and the
                // result must go back through xmlFree.
                xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
                // Blanks are dropped and letters lowered before the comparison, because browsers
                // tolerate both in a scheme: " JaVaScRiPt:alert(5)" becomes "javascript:alert(5)"
                // and is caught.
                std::string lower;
                for (const char* c = value ? reinterpret_cast<const char*>(value) : ""; *c; ++c)
                    if (!std::isspace(static_cast<unsigned char>(*c)))
                        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
                xmlFree(value);
                // Flags names that start with "on" in either case and have at least one more
                // character, such as onclick or onLoad, without needing a list of events.
                if (attrName.size() > 2 && std::tolower(attrName[0]) == 'o' && std::tolower(attrName[1]) == 'n')
                    check.unsafe.push_back(name + "@" + attrName);
                // rfind with position 0 can match only at the start, so an address that merely
                // mentions javascript: further on is not reported.
                if (lower.rfind("javascript:", 0) == 0 || lower.rfind("vbscript:", 0) == 0)
                    check.unsafe.push_back(name + "@" + attrName + "=" + lower);
            }
        }
        walk(node->children, check);
    }
}

// Parses the page as UTF-8 HTML without network access and returns the findings by value. The
// libxml2 handler is set only for the length of the parse.
HtmlCheck checkHtml(const std::string& page) {
    HtmlCheck check;
    htmlParserCtxtPtr context = htmlNewParserCtxt();
    // The cast lets one handler fit the callback type whether or not that type takes the error as
    // const.
    xmlSetStructuredErrorFunc(&check, reinterpret_cast<xmlStructuredErrorFunc>(&onError));
    htmlDocPtr doc =
        htmlCtxtReadMemory(context, page.data(), static_cast<int>(page.size()), nullptr, "UTF-8", HTML_PARSE_NONET);
    // libxml2 keeps the handler and its context after the call, and the context is a local
    // variable here, so both are cleared before the function returns.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // Counted as an error, so that a page which yields no document cannot pass for a valid one.
    if (!doc) {
        ++check.errors;
        check.firstError = "no document";
    } else {
        walk(xmlDocGetRootElement(doc), check);
        // The document does not belong to the parser context; freeing the context below would not
        // release it.
        xmlFreeDoc(doc);
    }
    htmlFreeParserCtxt(context);
    return check;
}

// Gives each test one loaded channel in a temporary profile, with the default template taken from
// the source tree. Tests hand in feed text through useFeed, which makes the items and sets the
// channel's last feed, and then render a page from a request that points at those items.
class ChannelSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(testing_support::sourceDir() + "/Resources/Channel Summary Templates/Vediz.template"));
        // Written before loadChannels, which picks the channel up from the profile. The preferred
        // name is there to be found on pages even when no feed was ever set.
        profile.writeChannel("c.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed.xml\n"
                             "PreferredDisplayName=Corpus channel\n");
        profile.manager->loadChannels();
        ASSERT_EQ(profile.manager->getChannels().size(), 1u);
        // Borrowed from the manager inside profile, so it is valid only while profile lives.
        channel = profile.manager->getChannels().front();
    }

    // The feed's items, numbered from 1; the feed's header becomes the
    // channel's last feed.
    std::vector<archive::Item*> useFeed(const std::string& url, const std::string& text) {
        rss::FeedParser parser;
        parser.feedUrl = net::Url(url);
        // The fixture's feed owns the items. A further call replaces it, and the pointers returned
        // by an earlier call must not be used after that.
        feed = parser.parse(url, text);
        // An expectation with an early return, because GoogleTest's ASSERT macros work only in
        // functions that return void. Callers notice the failure through the empty list.
        EXPECT_TRUE(feed);
        if (!feed) return {};
        // A clone, so the feed keeps its metadata while the state takes ownership of its own tree.
        std::unique_ptr<archive::MetadataNode> header = feed->getMetadata().clone();
        // clone returns the base node type; release and the cast turn it into the group pointer
        // that the state takes over, with no moment at which two owners hold it.
        channel->getState().setLastFeedInfo(
            std::unique_ptr<archive::MetadataGroup>(static_cast<archive::MetadataGroup*>(header.release())));
        std::vector<archive::Item*> items = feed->getItems().items();
        // Sets the numbers that appear in the page's markup: the first item becomes the article
        // with id item-1.
        uint32_t id = 1;
        for (archive::Item* item : items) item->setItemId(id++);
        return items;
    }

    TestProfile profile;
    Channel* channel = nullptr;
    std::unique_ptr<archive::Feed> feed;
};

// Real feeds of different makes go through parser, template and stripper. The result has to parse
// without errors and hold nothing that walk reports.
TEST_F(ChannelSummaryTest, CorpusPagesFromTheDefaultTemplateAreValidAndScriptFree) {
    const std::string root = testing_support::sourceDir() + "/../shared/corpus/feed-rs/";
    for (const char* file :
         {"rss2/rss_2.0_bbc.xml", "atom/atom_mediarss_youtube_1.xml", "rss2/rss_2.0_cloudflare.xml"}) {
        const std::string text = testing_support::readFile(root + file);
        // A missing feed file is recorded as a failure and the loop goes on, so the other feeds
        // are still tested in the same run.
        if (text.empty()) {
            ADD_FAILURE() << "missing corpus feed " << file;
            continue;
        }
        std::vector<archive::Item*> items = useFeed(std::string("http://corpus.example/") + file, text);
        ASSERT_FALSE(items.empty()) << file;
        ChannelSummaryRequest request;
        request.items = &items;
        request.maxItemCount = 50;
        const std::string page = generateChannelSummaryPage(*channel, request);
        // Shows that the template was really filled with items; an empty or error page could
        // otherwise pass the checks below.
        EXPECT_NE(page.find("<article class=\"item unread\" id=\"item-1\">"), std::string::npos) << file << page;
        const HtmlCheck check = checkHtml(page);
        EXPECT_EQ(check.errors, 0) << file << ": " << check.firstError;
        // front() on an empty vector would be undefined, but GoogleTest evaluates the streamed
        // message only when the expectation fails, and then the vector has an entry.
        EXPECT_TRUE(check.unsafe.empty()) << file << ": " << check.unsafe.front();
    }
}

// Puts script into the places a feed can reach: titles, links, the image address, the enclosure,
// event handlers, nested elements and a scheme in mixed case behind a blank.
TEST_F(ChannelSummaryTest, HostileFeedIsDisarmedOnTheChannelPage) {
    // The alert numbers help to trace a failure back to its source in the feed: 8 is the
    // enclosure, 9 the channel image, 5 the link with the disguised scheme.
    std::vector<archive::Item*> items = useFeed(
        "http://evil.test/feed",
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Evil &lt;script&gt;alert(0)&lt;/script&gt;</title>"
        "<link>javascript:alert(1)</link><description><![CDATA[<img src=x onerror=alert(1)>]]></description>"
        "<image><url>javascript:alert(9)</url><title>i</title><link>http://evil.test/</link></image>"
        "<item><title>One</title><link>javascript:alert(2)</link>"
        "<description><![CDATA[<p onmouseover=\"alert(3)\">Hi<script>alert(4)</script>"
        "<a href=\" JaVaScRiPt:alert(5)\">a</a><iframe src=\"http://evil.test/\"></iframe>"
        "<svg onload=alert(6)></svg></p>]]></description>"
        "<enclosure url=\"javascript:alert(8)\" type=\"audio/mpeg\" length=\"1\"/></item></channel></rss>");
    ASSERT_EQ(items.size(), 1u);
    ChannelSummaryRequest request;
    request.items = &items;
    const std::string page = generateChannelSummaryPage(*channel, request);
    // The harmless text must remain, so throwing the whole description away does not count as a
    // solution.
    EXPECT_NE(page.find("Hi"), std::string::npos) << page;
    const HtmlCheck check = checkHtml(page);
    EXPECT_EQ(check.errors, 0) << check.firstError << "\n" << page;
    EXPECT_TRUE(check.unsafe.empty()) << check.unsafe.front() << "\n" << page;
    // A search of the raw text as well, since the walk sees only what the parser turned into
    // elements.
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

TEST_F(ChannelSummaryTest, SwitchesSendToTemplatesAndErrors) {
    std::vector<archive::Item*> none;
    ChannelSummaryRequest request;
    request.items = &none;
    // The default= part is what a token prints when it has no value. So "on" in the second place
    // means that the send-to switch was not set, while "true" means that send-to is disabled.
    request.templateText =
        "{%?SHOW-CHANNEL-DESCRIPTION%}D{%ENDIF%}{%?SHOW-ITEM-DETAILS%}I{%ENDIF%}|"
        "{%DISABLE-SENDTO-IN-CHANNEL-SUMMARY-PAGES% default=on}|{%CHANNEL-METADATA% name}|"
        "{%ENABLE-EXTRA-HEAD-CONTENT-FOR-RIVNO-FEEDS% default=plain}";
    // The same list serves all three send-to fields; the request holds only pointers to it, so it
    // has to outlive the calls below.
    const rss::FeedSummaryGenerator::SendToTargets targets{{"Mail", "1"}};
    request.sendTo = &targets;
    request.userDefinedSendTo = &targets;
    EXPECT_EQ(generateChannelSummary(*channel, request), "DI|true|Corpus channel|plain")
        << "two send-to lists of three switch send-to off; a channel without a feed renders its preferred name";
    // With the third list present the switch has no value any more, and the output changes from
    // "true" to the default "on".
    request.workpadSendTo = &targets;
    EXPECT_EQ(generateChannelSummary(*channel, request), "DI|on|Corpus channel|plain");

    // The second argument switches the channel to compact pages, which the assertion below
    // confirms. The named file does not exist, yet the next page renders normally because the
    // request still carries its own template text.
    channel->getSettings().setChannelSummaryTemplateFilename(tools::Path(profile.dir.file("missing.template")), true);
    ASSERT_TRUE(channel->getSettings().getShowCompactChannelSummary());
    EXPECT_EQ(generateChannelSummary(*channel, request), "|on|Corpus channel|plain")
        << "a compact page drops the description and detail bits; the caller's text wins over the file";
    // With no text in the request the generator turns to the channel's template file. That one is
    // missing, and the resulting error text, which names the file, is returned as the page.
    request.templateText.clear();
    const std::string page = generateChannelSummary(*channel, request);
    EXPECT_NE(page.find("missing.template"), std::string::npos) << "the error is the page: " << page;
}

// Template files that are empty or broken give a page (possibly empty) and
// never the feed's script; a broken channel leaves the next one's page whole.
TEST_F(ChannelSummaryTest, EmptyAndMalformedTemplateFilesGiveSafePages) {
    std::vector<archive::Item*> items = useFeed(
        "http://evil.test/feed",
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>http://evil.test/</link>"
        "<item><title>One &lt;script&gt;alert(1)&lt;/script&gt;</title><link>http://evil.test/1</link>"
        "<description><![CDATA[<p onclick=\"alert(2)\">Body<script>alert(3)</script></p>]]></description></item>"
        "</channel></rss>");
    ASSERT_EQ(items.size(), 1u);
    struct Case {
        const char* name;
        const char* text;
        const char* expected;  // a part of the page, or null for an empty page
    };
    // The expected parts show how far rendering gets: a block or token left open still prints its
    // content, stray end tokens do not stop what follows, and an unknown block leaves the text
    // after it in place. Only the empty file gives an empty page.
    const Case cases[] = {
        {"empty file", "", nullptr},
        {"unterminated block", "<div>{%REPEAT% FeedItems}<p>{%ITEM-METADATA% description}</p>", "Body"},
        {"unterminated token", "<p>{%REPEAT% FeedItems}{%ITEM-METADATA% name!}{%/REPEAT%}</p>{%CHANNEL-METADATA name",
         "One"},
        {"stray end and else", "{%/REPEAT%}{%ELSE%}{%ENDIF%}<i>{%CHANNEL-METADATA% name}</i>", "<i>"},
        {"unknown block", "{%REPEAT% Nothing}x{%/REPEAT%}[{%ITEM-METADATA% name!}]", "["},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case a file of its own, bad0.template to bad4.template, so no
        // case can be answered with the template of another.
        const std::string file = profile.dir.write("bad" + std::to_string(n++) + ".template", c.text);
        channel->getSettings().setChannelSummaryTemplateFilename(tools::Path(file), false);
        ChannelSummaryRequest request;
        request.items = &items;
        const std::string page = generateChannelSummaryPage(*channel, request);
        if (c.expected)
            EXPECT_NE(page.find(c.expected), std::string::npos) << c.name << ": " << page;
        else
            EXPECT_TRUE(page.empty()) << c.name << ": " << page;
        EXPECT_EQ(page.find("<script"), std::string::npos) << c.name << ": " << page;
        EXPECT_EQ(page.find("onclick"), std::string::npos) << c.name << ": " << page;
    }
    // An empty path returns the channel to the default template. Rendering it after five broken
    // files shows that none of them left anything behind in the channel.
    channel->getSettings().setChannelSummaryTemplateFilename(tools::Path(), false);
    ChannelSummaryRequest request;
    request.items = &items;
    const std::string page = generateChannelSummaryPage(*channel, request);
    EXPECT_EQ(checkHtml(page).errors, 0) << "the default template again: " << page;
}

// Follows the way of an item whose body is rendered later: a request is created with copies of the
// items and the templates, started, asked for its content by id, and freed by id.
TEST_F(ChannelSummaryTest, DeferredItemBodiesRenderThroughTheChannel) {
    // Installs a renderer for the whole process; the last line of the test removes it again.
    installChannelItemsRenderer();
    std::vector<archive::Item*> items =
        useFeed("http://127.0.0.1:9/feed.xml",
                "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>http://x.test/</link>"
                "<item><title>First &amp; best "
                "&lt;script&gt;alert(1)&lt;/script&gt;</title><link>http://x.test/1</link><description>Body "
                "one</description></item>"
                "</channel></rss>");
    ASSERT_EQ(items.size(), 1u);
    auto list = std::make_unique<archive::ItemList>(true);
    // A clone goes into the request's list, because the original belongs to the feed, which is
    // dropped next.
    list->add(items[0]->clone());
    // Frees the feed and its items before anything is rendered, so the content can only come from
    // the request's own copy. The pointers in items must not be used from here on.
    feed.reset();
    auto templates = std::make_unique<AsyncItemTemplates>();
    (*templates)[1] = tools::FilePath(profile.dir.write("body.include", "<b>{%ITEM-METADATA% name!}</b>"));
    auto request = createAsyncItemContentRequest(channel, 0, 0, 0, std::move(list), 0, nullptr, std::move(templates));
    // The later calls find the request by this number, so it is read before the request is
    // started.
    const int32_t id = request->getId();
    startAsyncItemContentRequest(request);
    const std::string content = getAsyncItemContent(id, 1);
    // Compares only the beginning and stops at the ampersand, so the check does not depend on how
    // the ampersand itself is written.
    EXPECT_EQ(content.rfind("<b>First &", 0), 0u) << content;
    EXPECT_EQ(content.find("<script"), std::string::npos) << "the stripper removes a title's script: " << content;
    freeAsyncItemContentRequest(id);
    setAsyncItemContentRenderer(nullptr);
}

// Feed text with a bare "&" or a reference to a character HTML does not
// allow reaches the page as well-formed text; well-formed references stay
// as they are, without a second escape.
TEST_F(ChannelSummaryTest, AmpersandsAndCharacterReferencesOfFeedTextAreWellFormed) {
    struct Case {
        const char* title;        // the item title as it stands in the feed's XML
        const char* description;  // the item description's CDATA (HTML)
        const char* expected;     // a part of the page
        const char* absent;       // never on the page
    };
    // In "a&#1;b &#x7F; c &#13;" the three references vanish and the blanks around them stay,
    // which gives "ab  c " with two blanks in the middle. The row of five bad references leaves
    // five blanks before "end"; among them 1114112 is one past the last Unicode code point,
    // 0x10FFFF. A reference without its semicolon or digits is no reference, so only its ampersand
    // is escaped.
    const Case cases[] = {
        {"Tom &amp; Jerry", "Salt & pepper", "Salt &amp; pepper", "Salt & pepper"},
        {"Tom &amp; Jerry", "<b>x</b>", "Tom &amp; Jerry", "Tom & Jerry"},
        {"Fish &amp;amp; chips", "R&D &amp; more", "R&amp;D &amp; more", "&amp;amp;"},
        {"Bell &amp;#1; here", "a&#1;b &#x7F; c &#13;", "ab  c ", "&#1;"},
        {"ok", "&#169; &copy; &#x263A; &lt;b&gt; &#9;", "&#169; &copy; &#x263A; &lt;b&gt; &#9;", "&amp;copy;"},
        {"ok", "&#0; &#xD800; &#1114112; &#xFFFF; &#99999999999999999999; end", "     end", "&#"},
        {"ok", "&#12 &#; &#x; &copy &", "&amp;#12 &amp;#; &amp;#x; &amp;copy &amp;", nullptr},
        {"ok", "<a href=\"http://x.test/?a=1&b=2&amp;c=3\">link</a>", "?a=1&amp;b=2&amp;c=3\"", "?a=1&b"},
        {"ok", "&unknownname; AT&T;", "&amp;unknownname; AT&amp;T;", nullptr},
        {"ok", "<p>Salt & pepper</p>", "<div class=\"itemDescription\">Salt &amp; pepper</div>", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<archive::Item*> items =
            useFeed("http://127.0.0.1:9/feed.xml",
                    std::string("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
                                "<link>http://x.test/</link><item><title>") +
                        c.title + "</title><link>http://x.test/1</link><description><![CDATA[" + c.description +
                        "]]></description></item></channel></rss>");
        ASSERT_EQ(items.size(), 1u) << c.description;
        ChannelSummaryRequest request;
        request.items = &items;
        // The feed's markup as it is or through the stripper: the same.
        for (const bool safe : {true, false}) {
            // Both passes share the channel, so the setting is written each time and not left at
            // what the previous case used.
            channel->getSettings().setSafeFeedContentEnabled(safe);
            const std::string page = generateChannelSummaryPage(*channel, request);
            const HtmlCheck check = checkHtml(page);
            EXPECT_EQ(check.errors, 0) << safe << c.description << ": " << check.firstError << "\n" << page;
            // The same text is expected with the stripper on and off, so the repair of ampersands
            // cannot depend on the stripper.
            EXPECT_NE(page.find(c.expected), std::string::npos) << safe << c.description << "\n" << page;
            if (c.absent) {
                EXPECT_EQ(page.find(c.absent), std::string::npos) << safe << c.description << "\n" << page;
            }
        }
    }
}

// A link or image address reaches the page's attribute as the feed wrote
// it: escaped for the attribute, never percent-encoded a second time, and
// not cut at a raw angle bracket.
TEST_F(ChannelSummaryTest, LinksAndImagesKeepTheirAddressesOnThePage) {
    for (const std::string& link : channels_test::trickyAddresses()) {
        // Escaped for the feed's XML only; after parsing, the item holds the address exactly as in
        // link.
        const std::string escaped = channels_test::xmlEscaped(link);
        std::vector<archive::Item*> items = useFeed(
            "http://127.0.0.1:9/feed.xml",
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>" + escaped +
                "</link><description>D</description><image><url>" + escaped +
                "</url><title>i</title><link>http://x.test/</link></image><item><title>i</title><link>" + escaped +
                "</link><description>one two three four five six seven eight nine ten</description></item>"
                "</channel></rss>");
        ASSERT_EQ(items.size(), 1u) << link;
        ChannelSummaryRequest request;
        request.items = &items;
        // The description has ten words and the excerpt at most three, so it is certain to be cut
        // and to get its extra link.
        request.descriptionFormat = 1;  // an excerpt, so that "Read more" links the item too
        request.excerptMinWords = 2;
        request.excerptMaxWords = 3;
        const std::string page = generateChannelSummaryPage(*channel, request);
        EXPECT_EQ(checkHtml(page).errors, 0) << link << "\n" << page;
        // The attribute values are compared with the original address and not with its escaped
        // form, so an address encoded twice or cut short simply fails to match and lowers the
        // count.
        const std::vector<std::string> hrefs = channels_test::attributesOf(page, "href");
        const std::vector<std::string> srcs = channels_test::attributesOf(page, "src");
        // The channel's home, the item's title and its "Read more".
        EXPECT_EQ(std::count(hrefs.begin(), hrefs.end(), link), 3) << link << "\n" << page;
        EXPECT_EQ(std::count(srcs.begin(), srcs.end(), link), 1) << link << "\n" << page;
    }
}

// The item boxes at the top of the page's list, as a parser reads them.
int topLevelItemBoxes(const std::string& page) {
    // Parser messages are switched off, since broken item markup is what this is used on. Without
    // a document the result is -1, which no expected count can equal.
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc) return -1;
    int boxes = 0;
    // A stack of sibling lists in place of recursion, where an entry is the first node of a list.
    // A page without a root puts null here, and the result is then 0.
    std::vector<xmlNode*> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNode* first = pending.back();
        pending.pop_back();
        for (xmlNode* node = first; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            // Counts only articles directly below main and does not go deeper. An item swallowed
            // by the unclosed markup of the one before it becomes a deeper node and is missing
            // from the count.
            if (xmlStrEqual(node->name, BAD_CAST "main")) {
                for (xmlNode* child = node->children; child; child = child->next)
                    boxes += child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST "article");
            } else if (node->children) {
                pending.push_back(node->children);
            }
        }
    }
    xmlFreeDoc(doc);
    return boxes;
}

// A feed whose items leave elements open or close what they did not open:
// every item keeps its own box on the page, side by side, and the reader
// sees all 34.
TEST_F(ChannelSummaryTest, EveryItemOfAHostileFeedKeepsItsOwnBox) {
    // Each fragment leaves something open, closes something it did not open, or switches the
    // parser into a text mode, as textarea and title do; the plain paragraph at the end serves as
    // a control.
    const char* const fragments[] = {
        "<noscript><p>seen without scripts",
        "<table><tr><td>a cell that never ends",
        "<details><summary>more</summary>folded",
        "text</div></article></main></body>",
        "<select><option>one",
        "<textarea>typed",
        "<a href=\"http://x.test/\">a link that goes on",
        "<title>a title",
        "<ul><li>a list",
        "<div/>after an empty div",
        "<b><i>crossed</b></i>",
        "<blockquote><pre>quoted",
        "<noembed>no embed",
        "<noframes>no frames",
        "<table><tr><td><details><noscript><select>",
        "</td></tr></table></details></noscript></select>",
        "<p>plain",
    };
    std::string items;
    // Twice the 17 fragments, so each one appears in two places and the list also wraps from the
    // last fragment to the first.
    const int count = 34;
    for (int i = 0; i < count; ++i) {
        items += "<item><title>Item " + std::to_string(i + 1) + "</title><link>http://x.test/" + std::to_string(i) +
                 "</link><description><![CDATA[" + fragments[i % std::size(fragments)] + "]]></description></item>";
    }
    std::vector<archive::Item*> parsed =
        useFeed("http://127.0.0.1:9/feed.xml",
                "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>http://x.test/</link>" +
                    items + "</channel></rss>");
    ASSERT_EQ(parsed.size(), static_cast<size_t>(count));
    ChannelSummaryRequest request;
    request.items = &parsed;
    // The limit equals the number of items, so a box that is absent cannot be put down to the
    // page's item limit.
    request.maxItemCount = count;
    const std::string page = generateChannelSummaryPage(*channel, request);
    // The parser's view and the text search below complement each other: an article tag inside an
    // open textarea would still be found as text but would not count as a box.
    EXPECT_EQ(topLevelItemBoxes(page), count) << page;
    EXPECT_EQ(page.find("<noscript"), std::string::npos) << page;
    for (int i = 1; i <= count; ++i)
        EXPECT_NE(page.find("<article class=\"item unread\" id=\"item-" + std::to_string(i) + "\">"), std::string::npos)
            << i;
}

// The tag rules apply to the whole program. A change must show on the next page of a channel that
// has already rendered the same items, so no stripped text may be kept from before.
TEST_F(ChannelSummaryTest, ProgramWideSafeContentChangesReachTheNextPage) {
    std::vector<archive::Item*> items =
        useFeed("http://127.0.0.1:9/feed.xml",
                "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>http://x.test/</link>"
                "<item><title>i</title><link>http://x.test/1</link><description><![CDATA[<p>kept</p>"
                "<form>inside the form</form>]]></description></item></channel></rss>");
    ASSERT_EQ(items.size(), 1u);
    ChannelSummaryRequest request;
    request.items = &items;
    struct Step {
        const char* commands;
        bool formShown;
    } steps[] = {{"", false}, {"+form", true}, {"", false}};
    // Goes from the default rules to allowing form and back. In the first and last steps the text
    // inside the form disappears along with the tag, while the paragraph stays in all three.
    for (const Step& step : steps) {
        htmlStripper::setCustomTagTraits(step.commands, false, false);
        const std::string page = generateChannelSummaryPage(*channel, request);
        EXPECT_NE(page.find("kept"), std::string::npos) << step.commands << page;
        // The inner comparison turns the search result into true or false, so one expectation
        // covers both the shown and the hidden case.
        EXPECT_EQ(page.find("inside the form") != std::string::npos, step.formShown) << step.commands << page;
    }
    // Leaves the default rules in force for the tests that run after this one in the same process.
    htmlStripper::setCustomTagTraits("", false, false);
}

}  // namespace
}  // namespace channels
