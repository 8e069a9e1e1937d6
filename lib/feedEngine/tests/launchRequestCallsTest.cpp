// The channel, feed item, folder and filter calls through a real listener,
// rendered from the shipped templates.

#include "apiTestSupport.h"
#include "channels/asyncItemContent.h"
#include "channels/channelDesktop.h"
#include "channels/channelState.h"
#include "feedEngine/getChannelFoldersListTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"
#include "shared/basicOptions.h"
#include "shared/channelFilter.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

using api_test::Answer;
using api_test::ApiEngine;
using feedEngine::LaunchRequestHandler;

// The parse runs without libxml2's recovery option, so any well-formedness error, empty text
// included, yields a null document and false. NONET keeps the parser from fetching anything, and
// the other two flags only silence its messages, since the callers print the body themselves.
bool wellFormedXml(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

// The values of one attribute (or element text when attr is empty) of
// every element of that name, in document order.
std::vector<std::string> valuesOf(const std::string& xml, const std::string& element, const std::string& attr) {
    std::vector<std::string> out;
    // Both forms return the raw source text, with entities left as written, so expectations must
    // be spelled escaped: a folder named "B <&>" is expected as "B &lt;&amp;>". The text form
    // matches only elements without child elements, because the captured text may not contain "<".
    // In the attribute form the word boundary after the name keeps "channel" from matching
    // "<channels".
    const std::regex re(attr.empty() ? "<" + element + "[^>]*>([^<]*)</" + element + ">"
                                     : "<" + element + "\\b[^>]*\\b" + attr + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// An answer without an error element and one with an empty error both give the empty string, so
// callers compare with "" to say that the call succeeded.
std::string firstError(const std::string& xml) {
    const std::vector<std::string> errors = valuesOf(xml, "error", "");
    return errors.empty() ? std::string() : errors.front();
}

// Whether the HTML parser makes a document of the page with an element
// for each of its items' links.
int linkCount(const std::string& page, const std::string& prefix) {
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    // -1 keeps "no document" apart from "a document without matching links"; a check for more than
    // 0 fails on both.
    if (!doc) return -1;
    int count = 0;
    // An explicit stack replaces recursion. Each entry is the head of a sibling list: the inner
    // loop walks the siblings and pushes the children of each, so every node is visited once
    // however deep the page nests. A null root just ends the walk.
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST "a") == 0) {
                xmlChar* href = xmlGetProp(node, BAD_CAST "href");
                // The rfind with position 0 is a starts-with test that does not scan the rest of
                // the address.
                if (href && std::string(reinterpret_cast<const char*>(href)).rfind(prefix, 0) == 0) ++count;
                // xmlGetProp returns a copy that belongs to the caller, so it is freed for every
                // link, matching or not. For a link without href it is null, which xmlFree
                // accepts.
                xmlFree(href);
            }
            if (node->children) pending.push_back(node->children);
        }
    }
    xmlFreeDoc(doc);
    return count;
}

using api_test::kToken;

std::string hostileItems(int count, int from = 1) {
    std::string items;
    for (int i = from; i < from + count; ++i)
        items += "<item><title>Item " + std::to_string(i) +
                 " &lt;script&gt;alert(1)&lt;/script&gt; &amp; \"q\" ]]&gt;</title><link>http://example.org/" +
                 std::to_string(i) + "</link><guid>g" + std::to_string(i) +
                 "</guid><description><![CDATA[<p onclick=\"x()\">Body <script>alert(2)</script> <b>bold</b> "
                 "&#1; &lt;/description&gt;</p>]]></description><category>c&lt;1</category><category>c2</category>"
                 "</item>";
    return items;
}

// The summary template is a static setting and not part of an engine, so it is set before a test
// creates its ApiEngine and put back to an empty path afterwards; otherwise it would carry over
// into later tests of the same process.
struct CallsTest : ::testing::Test {
    void SetUp() override {
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(api_test::repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template"));
    }
    void TearDown() override { shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path()); }
};

// ---------------------------------------------------------------------------
// Channel calls

TEST_F(CallsTest, ChannelListsSelectAndRenderWellFormedAnswers) {
    // The map gives the feed body served under each path. The update is awaited before any request
    // because the statistics further down expect exactly these two items in channel 12.
    ApiEngine api("", true, {{"/12", api_test::rss("Tech &lt;b&gt;", hostileItems(2))}});
    ASSERT_TRUE(api.updateAndWait(12, 2));
    struct Case {
        std::string target;
        std::vector<std::string> ids;  // of the channels listed
        std::string error;
    };
    // The ids are expected in list order, not request order: id=12,1 answers 1, 12. With a
    // repeated parameter the last one counts, so id=1&id=7 gives only 7. The number 007 is not
    // read as 7 and selects nothing, while 99, -1 and a number too long for any integer are
    // reported as unknown with their text unchanged. An unknown filter selects nothing, yet is no
    // error.
    const std::vector<Case> cases = {
        {"/channels/list", {"1", "7", "12"}, ""},
        {"/channels/list?n=sport", {"1", "7"}, ""},
        {"/channels/list?n=SPORTS", {"7"}, ""},
        {"/channels/list?re=1&n=ech", {"12"}, ""},
        {"/channels/list?re=1&n=(", {}, "Invalid RE"},
        {"/channels/list?id=12,1", {"1", "12"}, ""},
        {"/channels/list?id=007", {}, "No channels were selected."},
        {"/channels/list?id=99", {}, "Unknown channel: 99"},
        {"/channels/list?id=99999999999999999999999", {}, "Unknown channel: 99999999999999999999999"},
        {"/channels/list?id=-1", {}, "Unknown channel: -1"},
        {"/channels/list?filter=nosuch", {}, ""},
        {"/channels/list?id=1&id=7", {"7"}, ""},
        {"/channels/list?v=1&id=12", {"12"}, ""},
        {"/channels/stats?id=1,7", {"1", "7"}, ""},
        {"/channels/errors?n=Tech", {"12"}, ""},
        {"/channels/list?n=%FF%FE", {}, "No channels were selected."},
        {"/channels/list?n=a%00b", {}, "No channels were selected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The token has to join the query correctly: "/channels/list" gets "?" before it,
        // "/channels/list?n=sport" gets "&".
        Answer a = api.get(c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + kToken);
        // Errors of a call travel in the XML body, so the HTTP status is 200 for the failing cases
        // too.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers["Content-Type"], "text/xml; charset=utf-8");
        EXPECT_TRUE(wellFormedXml(a.body)) << a.body;
        const std::string error = firstError(a.body);
        // Success must leave no error text at all, whereas an expected message is only searched
        // for, as the answer may say more around it.
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << a.body;
        // This also runs for the error cases, whose empty id list proves that a failed selection
        // lists no channels.
        EXPECT_EQ(valuesOf(a.body, "channel", "id"), c.ids) << a.body;
    }
    // The verbose list carries the nested lists and the feed's own name,
    // encoded.
    const Answer v = api.get("/channels/list?v=1&id=12&" + std::string(kToken));
    EXPECT_NE(v.body.find("<folders>"), std::string::npos) << v.body;
    EXPECT_NE(v.body.find("<summary "), std::string::npos);
    // The item count belongs to the statistics call: the verbose list must not contain it, and the
    // next request must.
    EXPECT_EQ(valuesOf(v.body, "itemCount", "").size(), 0u);
    const Answer stats = api.get("/channels/stats?id=12&" + std::string(kToken));
    EXPECT_EQ(valuesOf(stats.body, "itemCount", ""), std::vector<std::string>{"2"}) << stats.body;
    // A template by name, with the value forms of enumerations, booleans
    // and numbers; only its last component names the file.
    api.p->machine.write("install/Resources/api/types.xml",
                         "{%REPEAT% Channels}{%CHANNEL-ID%}:{%CHANNEL-TYPE%}/{%CHANNEL-TYPE% format=numeric}/"
                         "{%CHANNEL-TYPE% format=xyz}:{%IS-ERROR-MODE%}/{%IS-ERROR-MODE% format=numeric}:"
                         "{%CHANNEL-SUMMARY-FEED-ITEMS% format=numeric}:{%IMAGE-WIDTH% default=none};{%/REPEAT%}");
    // The second name decodes to ../../x/types and the third has a drive-like prefix; both must
    // end at the same types.xml as the plain name.
    for (const char* rt : {"types", "..%2F..%2Fx%2Ftypes", "c:types"}) {
        const Answer t = api.get("/channels/list?id=1,12&rt=" + std::string(rt) + "&" + kToken);
        EXPECT_EQ(t.body, "1:standard/0/???:false/0:Default:none;12:standard/0/???:false/0:Default:none;") << rt;
    }
    // JSON and other formats the call has no template for: an error, not a
    // fallback.
    const Answer json = api.get("/channels/list?format=json&" + std::string(kToken));
    EXPECT_NE(json.body.find("Can't open HTTP API template"), std::string::npos) << json.body;
}

TEST_F(CallsTest, ChannelActionsReachTheUserInterfaceOnce) {
    ApiEngine api("", true);
    struct Case {
        std::string target;
        std::string error;
        std::vector<std::string> uiCalls;
    };
    // The short and long parameter names are mixed on purpose: u stands for url, t for type. File
    // and script addresses are refused before the interface hears of them, and the import type is
    // accepted in capitals. Suspending and resuming updates involve no interface call, and an
    // unreadable time for suspending is no error.
    const std::vector<Case> cases = {
        {"/channels/open?id=1,7", "", {"openChannel 1", "openChannel 7"}},
        {"/channels/open?id=99", "Unknown channel: 99", {}},
        {"/channels/subscribe?url=http%3A%2F%2Fexample.org%2Ff", "", {"startNewChannelWizard 0 http://example.org/f"}},
        {"/channels/subscribe?u=file:///etc/passwd", "Invalid parameter: url", {}},
        {"/channels/subscribe?url=javascript:alert(1)", "Invalid parameter: url", {}},
        {"/channels/subscribe", "Missing parameter: url", {}},
        {"/channels/import?url=https://example.org/a.opml&type=OPML",
         "",
         {"startOpmlDialog https://example.org/a.opml"}},
        {"/channels/import?url=https://example.org/a.csv&t=csv", "Unknown channel import format: csv", {}},
        {"/channels/suspend-updates?t=abc", "", {}},
        {"/channels/resume-updates", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The stub's record of calls keeps growing over the whole test, so each case remembers the
        // length beforehand and compares only the tail. For refused requests the tail must be
        // empty, which shows that nothing was started before the error was noticed.
        const size_t before = api.p->ui.calls().size();
        Answer a = api.get(c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + kToken);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(wellFormedXml(a.body)) << a.body;
        EXPECT_EQ(firstError(a.body), c.error) << a.body;
        const std::vector<std::string> calls = api.p->ui.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
                  c.uiCalls);
    }
    // The open call answers what the interface said for each channel.
    const Answer open = api.get("/channels/open?id=12&" + std::string(kToken));
    // "no window" is the text the interface stub returned, passed on as the status of the
    // channel's row.
    EXPECT_EQ(valuesOf(open.body, "channel", "status"), std::vector<std::string>{"no window"}) << open.body;
    // Without the token nothing reaches the interface.
    const size_t before = api.p->ui.calls().size();
    EXPECT_EQ(firstError(api.get("/channels/open?id=1").body), "Missing HTTP API token.");
    EXPECT_EQ(api.p->ui.calls().size(), before);
}

TEST_F(CallsTest, CleanupListsTheCandidatesAskedFor) {
    ApiEngine api("", true);
    // Channel 7 is in error mode: its feed fails from now on.
    {
        // The feed bodies are shared with the code that serves them, hence the lock; it is
        // released before the request below is made.
        std::lock_guard<std::mutex> guard(api.feedMutex);
        api.feedBodies["/7"] = "not a feed";
    }
    // Without any criterion the answer has all three sections.
    const Answer all = api.get("/channels/cleanup?" + std::string(kToken));
    EXPECT_TRUE(wellFormedXml(all.body)) << all.body;
    EXPECT_NE(all.body.find("<expired>"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("<errorMode>"), std::string::npos);
    EXPECT_NE(all.body.find("<dormant>"), std::string::npos);
    // Naming one criterion limits the answer to its section: d=10 asks for dormant channels only.
    const Answer dormant = api.get("/channels/cleanup?d=10&" + std::string(kToken));
    EXPECT_EQ(dormant.body.find("<expired>"), std::string::npos) << dormant.body;
    EXPECT_EQ(dormant.body.find("<errorMode>"), std::string::npos);
    EXPECT_NE(dormant.body.find("<dormant>"), std::string::npos);
    // An unreadable number still asks for the dormant section; it does not turn the criterion off
    // or fail the call.
    const Answer bad = api.get("/channels/cleanup?d=abc&x=maybe&" + std::string(kToken));
    EXPECT_NE(bad.body.find("<dormant>"), std::string::npos) << "bad values keep the defaults: " << bad.body;
}

TEST_F(CallsTest, SummaryPageOfOneChannel) {
    ApiEngine api("", true, {{"/12", api_test::rss("Tech", hostileItems(3))}});
    ASSERT_TRUE(api.updateAndWait(12, 3));
    archive::ItemIdList ids;
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    // The cases below use ids[1], so a wrong count has to stop the test here.
    ASSERT_EQ(ids.size(), 3u);
    channels::Channel* tech = api.channel(12);
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*tech);
    // The update records its new items after the archive has them.
    ASSERT_TRUE(engine_test::waitUntil([&] { return desktop.getNewFeedItems().size() >= 3; }));

    struct Case {
        std::string target;
        std::string error;  // empty: a page
    };
    // Only the choice of channel can fail the call. Unknown mode or format names, a maximum of
    // 99999999999, which exceeds 32 bits, and an item id that does not exist must all still give a
    // page with links.
    const std::vector<Case> cases = {
        {"/channels/get?n=sport", "Can't get multiple channels."},
        {"/channels/get?filter=nosuch", "No channels were selected."},
        {"/channels/get?id=99", "Unknown channel: 99"},
        {"/channels/get?id=12&sfim=Nonsense&fidf=Bogus&sfiw=x", ""},
        {"/channels/get?id=12&sfim=all&fidf=PlainText&mi=99999999999", ""},
        {"/channels/get?id=12&iid=" + std::to_string(ids[1]), ""},
        {"/channels/get?id=12&iid=4000000000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = api.get(c.target + "&" + kToken);
        EXPECT_EQ(a.status, 200);
        // An error answer is no page, so the checks on content type, markup and links are skipped
        // for it.
        if (!c.error.empty()) {
            EXPECT_NE(a.body.find(c.error), std::string::npos) << a.body;
            continue;
        }
        EXPECT_EQ(a.headers["Content-Type"], "text/html; charset=utf-8");
        // The search is for the script text of the items themselves, so a script belonging to the
        // page template would not trip it.
        EXPECT_EQ(a.body.find("<script>alert"), std::string::npos) << a.body;
        EXPECT_EQ(a.body.find("onclick"), std::string::npos) << a.body;
        EXPECT_GT(linkCount(a.body, "http://example.org/"), 0) << a.body;
    }
    // One item only, whatever the mode.
    const Answer single = api.get("/channels/get?id=12&sfim=New&iid=" + std::to_string(ids[1]) + "&" + kToken);
    // The second archived id is taken to be the item with link 2, so that link must appear. In the
    // next check the closing quote ends the address, so that exactly link 1 is looked for and not
    // a longer address beginning with it.
    EXPECT_NE(single.body.find("http://example.org/2"), std::string::npos);
    EXPECT_EQ(single.body.find("http://example.org/1\""), std::string::npos);

    // The page clears the channel's new items.
    desktop.getNewFeedItems();
    api.get("/channels/get?id=12&" + std::string(kToken));
    EXPECT_TRUE(desktop.getNewFeedItems().empty());

    // A template in the body renders the page; with async it is refused,
    // and one that would read a file is refused too.
    EXPECT_EQ(api.post("/channels/get?id=12&" + std::string(kToken), "<p>{%CHANNEL-ID%}</p>").body, "<p>12</p>");
    EXPECT_NE(api.post("/channels/get?id=12&async=1&" + std::string(kToken), "<p>x</p>")
                  .body.find("must be generated synchronously"),
              std::string::npos);
    EXPECT_NE(api.post("/channels/get?id=12&" + std::string(kToken), "{%include% /etc/passwd}")
                  .body.find("Invalid parameter"),
              std::string::npos);

    // An asynchronous page leaves a request for its item contents, which
    // the page ends with id 0.
    const size_t requestsBefore = channels::internal::asyncItemContentRequestCount();
    Answer async = api.get("/channels/get?id=12&async=1&" + std::string(kToken));
    EXPECT_EQ(async.headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_EQ(channels::internal::asyncItemContentRequestCount(), requestsBefore + 1);
    int32_t requestId = 0;
    // The request's number is not read from the page but found by probing from 1 upwards until a
    // request of this channel turns up. If none is found the number stays 0, which the assertion
    // below catches.
    for (int32_t id = 1; id < 10000 && requestId == 0; ++id)
        if (auto request = channels::internal::findAsyncItemContentRequest(id);
            request && request->getChannel() == tech)
            requestId = id;
    ASSERT_GT(requestId, 0);
    // Item id 0 means the end of the page: the answer is empty and the request is freed, which the
    // count returning to its earlier value confirms.
    EXPECT_EQ(api.get("/channels/_getItem?req=" + std::to_string(requestId) + "&id=0&" + kToken).body, "");
    EXPECT_EQ(channels::internal::asyncItemContentRequestCount(), requestsBefore);

    // The last feed fetched, as it came.
    Answer last = api.get("/channels/getLastFeed?id=12&" + std::string(kToken));
    EXPECT_EQ(last.headers["Content-Type"], "text/xml; charset=utf-8");
    EXPECT_NE(last.body.find("<rss version=\"2.0\">"), std::string::npos) << last.body;
    EXPECT_NE(api.get("/channels/getLastFeed?n=sport&" + std::string(kToken)).body.find("Can't get multiple channels."),
              std::string::npos);
}

// The page's window is told which request holds the page's item contents
// (it lets the request go when the page goes); a page without one tells it
// nothing.
TEST_F(CallsTest, AnAsynchronousPageTellsItsWindowItsRequest) {
    // Records what the engine reports. The mutex is needed because the callback can run on another
    // thread than the test body that reads the list. The object is declared before the engine, so
    // it is destroyed after it, and the pointer handed over stays valid for the engine's whole
    // life.
    struct WindowUi : feedEngine::HeadlessUiCallback {
        std::mutex mutex;
        std::vector<std::pair<channels::Channel*, uint32_t>> told;
        void setItemContentRequest(channels::Channel* channel, uint32_t requestId) override {
            std::lock_guard<std::mutex> guard(mutex);
            told.emplace_back(channel, requestId);
        }
    } ui;
    ApiEngine::Interfaces interfaces;
    interfaces.uiCallback = &ui;
    ApiEngine api("", true, {{"/12", api_test::rss("Tech", hostileItems(3))}}, interfaces);
    ASSERT_TRUE(api.updateAndWait(12, 3));
    channels::Channel* tech = api.channel(12);

    // async=0 must behave just like leaving the parameter out: a page is made, but no request and
    // no call to the window.
    EXPECT_EQ(api.get("/channels/get?id=12&async=0&" + std::string(kToken)).status, 200);
    EXPECT_EQ(api.get("/channels/get?id=12&" + std::string(kToken)).status, 200);
    {
        std::lock_guard<std::mutex> guard(ui.mutex);
        EXPECT_TRUE(ui.told.empty());
    }
    for (int page = 0; page < 2; ++page)
        EXPECT_EQ(api.get("/channels/get?id=12&async=1&" + std::string(kToken)).status, 200);
    std::lock_guard<std::mutex> guard(ui.mutex);
    ASSERT_EQ(ui.told.size(), 2u);
    // Two pages of the same channel must not share a request, or ending one page would take the
    // contents away from the other.
    EXPECT_NE(ui.told[0].second, ui.told[1].second);
    for (const auto& [channel, requestId] : ui.told) {
        EXPECT_EQ(channel, tech);
        auto request = channels::internal::findAsyncItemContentRequest(static_cast<int32_t>(requestId));
        ASSERT_NE(request, nullptr) << requestId;
        EXPECT_EQ(request->getChannel(), tech);
        // No page will end these requests with item id 0, so the test frees them itself. The
        // callback passes the number as unsigned while the request functions take a signed one,
        // hence the casts.
        channels::freeAsyncItemContentRequest(static_cast<int32_t>(requestId));
    }
}

TEST_F(CallsTest, DeferredItemContentAndItsImages) {
    ApiEngine api("", true);
    // An unknown request: the page text says so; id 0 frees (and an
    // unknown request there is an error of the call).
    const Answer missing = api.get("/channels/_getItem?req=77&id=5&" + std::string(kToken));
    EXPECT_NE(missing.body.find("Item content unavailable: Unknown request: reqId=77"), std::string::npos)
        << missing.body;
    EXPECT_NE(api.get("/channels/_getItem?req=77&id=0&" + std::string(kToken)).body.find("Unknown request"),
              std::string::npos);
    // A number that cannot be a request, negative or beyond 32 bits as 99999999999 is, counts as
    // not given. That differs from 77 above, which is readable but unknown.
    EXPECT_NE(api.get("/channels/_getItem?req=-1&id=5&" + std::string(kToken)).body.find("Missing parameter: req"),
              std::string::npos);
    EXPECT_NE(
        api.get("/channels/_getItem?req=99999999999&id=5&" + std::string(kToken)).body.find("Missing parameter: req"),
        std::string::npos);

    // Images go through the proxy by their web address only.
    std::vector<std::string> registered;
    // Each registered address gets the next number, starting at 1, and that number must show up as
    // rivnoid in the rewritten tag. The list of addresses is kept for the check after the loop.
    const feedEngine::internal::ImageUrlRegistrar registrar = [&](const std::string& url) {
        registered.push_back(url);
        return static_cast<int64_t>(registered.size());
    };
    struct Case {
        std::string html, expected;
    };
    const std::vector<Case> cases = {
        {"<img src=\"http://example.test/a.png\">", "<img src=\"http://example.test/a.png\" rivnoid=\"1\" >"},
        {"<IMG alt='x' SRC='https://e.test/b'/>", "<IMG alt='x' SRC='https://e.test/b' rivnoid=\"2\" />"},
        {"<img src='http://localhost/x'><img src=\"http://127.0.0.1:9/y\"><img src=\"file:///etc/passwd\">",
         "<img src='http://localhost/x'><img src=\"http://127.0.0.1:9/y\"><img src=\"file:///etc/passwd\">"},
        {"<img src=\"HTTP://LOCALHOST/x\"><img src=\"http://[::1]:8/z\">",
         "<img src=\"HTTP://LOCALHOST/x\"><img src=\"http://[::1]:8/z\">"},
        {"<img src=\"HTTP://example.test/x\">", "<img src=\"HTTP://example.test/x\" rivnoid=\"3\" >"},
        {"<img src=\"FILE:///etc/passwd\"><img src=\"data:x\"><img src=x.png><img src=\"unclosed",
         "<img src=\"FILE:///etc/passwd\"><img src=\"data:x\"><img src=x.png><img src=\"unclosed"},
        {"<p>no images</p><img", "<p>no images</p><img"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feedEngine::internal::routeImagesThroughProxy(c.html, registrar), c.expected) << c.html;
    // Addresses are registered as written, with the capitals of HTTP kept, and only the three web
    // addresses are there.
    EXPECT_EQ(registered,
              (std::vector<std::string>{"http://example.test/a.png", "https://e.test/b", "HTTP://example.test/x"}));
    // Without a registrar there is no number to insert, so the text is returned as it came.
    EXPECT_EQ(feedEngine::internal::routeImagesThroughProxy("<img src=\"http://a/\">", nullptr),
              "<img src=\"http://a/\">");
}

// A page that never ends its request (its window closed first, a page
// without the script that ends it) must not keep the request and its item
// list for the program's life: the engine's idle clean-up frees finished
// requests once their time is up (at once here, every second).
TEST_F(CallsTest, AsynchronousPagesNeverEndedAreFreedByTheIdleCleanUp) {
    ApiEngine api("JobManagerSleepInterval=1\nAsyncItemContentTTL=0\nAsyncItemContentZombieRequestCheckInterval=0\n",
                  true, {{"/12", api_test::rss("Tech", hostileItems(3))}});
    ASSERT_TRUE(api.updateAndWait(12, 3));
    // The count covers more than this test's requests, so the wait below is for the earlier value
    // and not for zero.
    const size_t before = channels::internal::asyncItemContentRequestCount();
    // None of these pages is followed by the request with item id 0, so only the idle clean-up can
    // bring the count back.
    for (int i = 0; i < 3; ++i) {
        const Answer page = api.get("/channels/get?id=12&async=1&" + std::string(kToken));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("http://example.org/"), std::string::npos) << page.body;
    }
    // The clean-up runs in the background, so the count is polled; if it never returns, the
    // message gives the number of requests left over.
    EXPECT_TRUE(engine_test::waitUntil([&] { return channels::internal::asyncItemContentRequestCount() == before; }, 20))
        << channels::internal::asyncItemContentRequestCount() - before << " requests left";
}

TEST_F(CallsTest, DeletedChannelDuringSummaryAnswersCleanly) {
    ApiEngine api("", true, {{"/7", api_test::rss("Seven", hostileItems(30))}});
    ASSERT_TRUE(api.updateAndWait(7, 30));
    // The flag and the counters are atomic because the clients change or read them while the main
    // thread polls them.
    std::atomic<bool> stop{false};
    std::atomic<int> pages{0}, errors{0}, other{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&] {
            while (!stop) {
                const Answer a = api.get("/channels/get?id=7&" + std::string(kToken));
                // Both messages are proper answers for a deleted channel. Anything that is neither
                // one of them nor a complete page with status 200 goes to "other", which must stay
                // 0.
                if (a.body.find("Unknown channel") != std::string::npos ||
                    a.body.find("No channels") != std::string::npos)
                    ++errors;
                else if (a.status == 200 && a.body.find("<html") != std::string::npos)
                    ++pages;
                else
                    ++other;
            }
        });
    // The deletion waits for the first finished page, so that it falls while the clients are
    // already busy requesting.
    engine_test::waitUntil([&] { return pages > 0; });
    channels::Channel* seven = api.channel(7);
    ASSERT_NE(seven, nullptr);
    api.manager().deleteChannel(seven, &api.archive(), nullptr);
    // With three clients, a fourth error means that at least one of them was refused twice, so the
    // server kept answering after its first refusal.
    engine_test::waitUntil([&] { return errors > 3; });
    stop = true;
    // The clients use the engine and the counters by reference, so they must have ended before
    // these are read for good and before the engine is destroyed.
    for (std::thread& t : clients) t.join();
    EXPECT_GT(errors.load(), 0);
    EXPECT_EQ(other.load(), 0);
    // The server goes on.
    EXPECT_NE(api.get("/channels/list?" + std::string(kToken)).body.find("<channel id=\"12\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Feed item calls

TEST_F(CallsTest, FeedItemsGetMarkAndOpen) {
    // The item of channel 1 is numbered 10, so its link cannot be confused with links 1 to 3 of
    // channel 12.
    ApiEngine api("", true,
                  {{"/12", api_test::rss("Tech", hostileItems(3))}, {"/1", api_test::rss("One", hostileItems(1, 10))}});
    ASSERT_TRUE(api.updateAndWait(12, 3));
    ASSERT_TRUE(api.updateAndWait(1, 1));
    archive::ItemIdList ids, other;
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    api.archive().getFeedItemIdsForParent(1, 0, false, nullptr, nullptr, nullptr, other, true);
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_EQ(other.size(), 1u);
    // The ids are put in ascending order so that a, b and c stand for items 1, 2 and 3; the open
    // check below relies on b having link 2.
    std::sort(ids.begin(), ids.end());
    const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]), c = std::to_string(ids[2]);
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*api.channel(12));
    // The update records its new items after the archive has them.
    ASSERT_TRUE(engine_test::waitUntil([&] { return desktop.getNewFeedItems().size() >= 3; }));
    // Clearing comes after the wait, as items recorded later would otherwise turn up as new again.
    desktop.clearNewFeedItems(false);

    // Get: items in request order, unreadable ids skipped, states, the
    // metadata blocks of the item and of its channel.
    Answer got = api.get("/feedItems/get?id=" + c + ",abc," + a + "&" + kToken);
    EXPECT_TRUE(wellFormedXml(got.body)) << got.body;
    EXPECT_EQ(valuesOf(got.body, "feedItem", "id"), (std::vector<std::string>{c, a})) << got.body;
    EXPECT_EQ(valuesOf(got.body, "feedItem", "state"), (std::vector<std::string>{"unread", "unread"}));
    // Two items with two categories each make four.
    EXPECT_EQ(valuesOf(got.body, "category", "").size(), 4u) << got.body;
    EXPECT_EQ(got.body.find("<script>"), std::string::npos);
    // If every id is unreadable, skipping them leaves nothing selected, and that is an error.
    EXPECT_EQ(firstError(api.get("/feedItems/get?id=abc&" + std::string(kToken)).body), "No feed items were selected.");
    // A readable id without an item fails the whole get call, unlike the update call below, which
    // gives it a row of its own.
    EXPECT_NE(firstError(api.get("/feedItems/get?id=" + a + ",4000000000&" + kToken).body)
                  .find("Can't find feed item: 4000000000"),
              std::string::npos);
    got = api.get("/feedItems/get?id=" + a + "&ct=text/plain&" + kToken);
    EXPECT_EQ(got.headers["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_NE(firstError(api.get("/feedItems/get?id=" + a + "&r={nope}&" + kToken).body).find("Unknown channel report"),
              std::string::npos);

    // Update: one row per item, a missing item gets its own status, and a
    // repeated request leaves the same state.
    EXPECT_EQ(firstError(api.get("/feedItems/update?id=" + a + "&" + kToken).body), "Missing parameter: read");
    EXPECT_EQ(firstError(api.get("/feedItems/update?id=" + a + "&read=perhaps&" + kToken).body),
              "Missing parameter: read");
    for (int round = 0; round < 2; ++round) {
        const Answer u = api.get("/feedItems/update?id=" + a + ",4000000000," + b + "&read=1&" + kToken);
        EXPECT_EQ(valuesOf(u.body, "feedItem", ""),
                  (std::vector<std::string>{"OK", "Can't find feed item: 4000000000", "OK"}))
            << u.body;
    }
    // Reads the states back through the API itself, in the order of the ids asked for.
    const auto states = [&](const std::string& which) {
        return valuesOf(api.get("/feedItems/get?id=" + which + "&" + kToken).body, "feedItem", "state");
    };
    // The states are polled, so the test does not depend on the change being visible the moment
    // the update answers.
    EXPECT_TRUE(engine_test::waitUntil([&] {
        return states(a + "," + b + "," + c) == std::vector<std::string>{"read", "read", "unread"};
    }));
    // Here r is the short form of read, whereas in the get call above r names a channel report.
    api.get("/feedItems/update?id=" + a + "&r=0&" + kToken);
    EXPECT_TRUE(engine_test::waitUntil([&] { return states(a) == std::vector<std::string>{"unread"}; }));

    // Open: the first through the channel window, the others in browser
    // tabs; three rows.
    const size_t before = api.p->ui.calls().size();
    const Answer o =
        api.get("/feedItems/open?id=" + a + "," + b + "," + std::to_string(other[0]) + "&lci=12&" + kToken);
    EXPECT_EQ(valuesOf(o.body, "feedItem", ""), (std::vector<std::string>{"OK", "OK", "OK"})) << o.body;
    const std::vector<std::string> calls = api.p->ui.calls();
    // Only the first item goes to the channel window, together with the lci parameter. The other
    // two open by their links, 2 for item b and 10 for the item of channel 1, so one request can
    // span several channels.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (std::vector<std::string>{"openItem " + a + " lci=12&cs=1", "openInBrowserTab http://example.org/2",
                                        "openInBrowserTab http://example.org/10"}));

    // Enclosures: the key must be the address's digest.
    EXPECT_EQ(firstError(api.get("/enclosures/open?id=5&" + std::string(kToken)).body), "Missing parameter: key");
    // The id is judged on its own: with a key present, -5 is refused as an id and not as a wrong
    // key.
    EXPECT_EQ(firstError(api.get("/enclosures/open?id=-5&key=x&" + std::string(kToken)).body), "Invalid parameter: id");
}

// ---------------------------------------------------------------------------
// Folders and filters

TEST_F(CallsTest, FoldersAndFilters) {
    ApiEngine api("", true);
    shared::ChannelFolders& tree = *api.p->engine->getChannelFolders();
    // The root's id is copied now, to show at the end that deleting everything leaves the same
    // root in place.
    const std::string root = tree.getRootFolder()->getData().first;

    // Error answers pass through here too, so they must be well-formed as well.
    const auto create = [&](const std::string& query) {
        const Answer a = api.get("/channels/folders/create?" + query + "&" + kToken);
        EXPECT_TRUE(wellFormedXml(a.body)) << a.body;
        return a.body;
    };
    // An empty name counts as missing. None of these three failed calls may leave a folder behind,
    // since the search for A and B below depends on it.
    EXPECT_NE(create("name=").find("Missing parameter: name"), std::string::npos);
    EXPECT_NE(create("name=X&parent=nosuch").find("Invalid parameter: parent"), std::string::npos);
    EXPECT_NE(create("name=X&a=nosuch").find("Invalid parameter: after"), std::string::npos);
    const std::string createdA = create("name=A");
    // The name decodes to "B <&>", which needs encoding in every answer that shows it.
    create("n=B%20%3C%26%3E");
    std::string idA, idB;
    {
        // The requests work on this same tree from the server's side, so it is read under its
        // shared lock.
        CThreadSafetyExSharedLock guard(&tree.getLock());
        // A node's data is the pair of id and name. Whatever is not called A is taken as B, which
        // holds only while the root has exactly these two children.
        for (const tools::ChannelFolderNode* n : tree.getRootFolder()->getChildren())
            (n->getData().second == "A" ? idA : idB) = n->getData().first;
    }
    ASSERT_FALSE(idA.empty());
    ASSERT_FALSE(idB.empty());
    // The answer names the new folder, so a script need not list them.
    EXPECT_EQ(valuesOf(createdA, "id", ""), std::vector<std::string>{idA}) << createdA;
    const Answer createdC = api.get("/channels/folders/create?name=C&p=" + idA + "&format=json&" + kToken);
    std::smatch idC;
    // The match points into the body of createdC, so that answer has to stay alive as long as idC
    // is used.
    ASSERT_TRUE(std::regex_search(createdC.body, idC, std::regex("\"id\": \"([^\"]+)\""))) << createdC.body;
    {
        // The lock is held until the node's name has been read, not just for the lookup, because
        // the pointer leads into the shared tree.
        CThreadSafetyExSharedLock guard(&tree.getLock());
        const tools::ChannelFolderNode* c = tree.findFolder(idC[1].str());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getData().second, "C");
    }

    const Answer list = api.get("/channels/folders/list?" + std::string(kToken));
    EXPECT_TRUE(wellFormedXml(list.body)) << list.body;
    // The list goes level by level: C is a child of A but comes after B. Only "<" and "&" are
    // encoded, ">" stays as it is.
    EXPECT_EQ(valuesOf(list.body, "folder", ""),
              (std::vector<std::string>{shared::getRootFolderName(), "A", "B &lt;&amp;>", "C"}))
        << list.body;
    // The root comes first and has no parent, which is shown as an empty attribute.
    EXPECT_EQ(valuesOf(list.body, "folder", "parent").front(), "");

    const Answer nested = api.get("/channels/folders/tree?" + std::string(kToken));
    EXPECT_TRUE(wellFormedXml(nested.body)) << nested.body;
    // In the tree answer the child sits directly inside its parent's element, so A's tag is
    // followed at once by that of C, and C, having no children, is an empty element.
    EXPECT_NE(nested.body.find("name=\"A\"><folder id=\""), std::string::npos) << nested.body;
    EXPECT_NE(nested.body.find("name=\"C\"></folder>"), std::string::npos) << nested.body;

    // Deleting: every named folder must exist, unless the root is among
    // them; then an unknown one gets its own row.
    EXPECT_EQ(firstError(api.get("/channels/folders/delete?id=" + idA + ",nosuch&" + kToken).body),
              "Unknown channel folder: nosuch");
    // A was named together with an unknown folder, so the whole call was refused and both A and B
    // are still there.
    EXPECT_EQ(tree.getRootFolder()->getChildren().size(), 2u);
    Answer del = api.get("/channels/folders/delete?id=" + idB + "&" + kToken);
    EXPECT_EQ(valuesOf(del.body, "folder", ""), std::vector<std::string>{"OK"}) << del.body;
    del = api.get("/channels/folders/delete?id=" + idB + "&" + kToken);
    EXPECT_EQ(firstError(del.body), "Unknown channel folder: " + idB) << "a repeated delete deletes nothing more";
    // The asterisk names the root. Its deletion removes all folders below it but not the root
    // itself, and the unknown id then appears as a row instead of failing the call.
    del = api.get("/channels/folders/delete?id=*,nosuch&" + std::string(kToken));
    EXPECT_EQ(valuesOf(del.body, "folder", ""), (std::vector<std::string>{"OK", "Invalid parameter: nosuch"}))
        << del.body;
    EXPECT_TRUE(tree.getRootFolder()->getChildren().empty());
    EXPECT_EQ(tree.getRootFolder()->getData().first, root);

    // Filters with their folders; a deleted folder is skipped.
    {
        shared::ChannelFilters& filters = *api.p->engine->getChannelFilters();
        // The list of filters is replaced, not just read, so the exclusive lock is taken.
        CThreadSafetyExLock guard(&filters.getLock());
        shared::ChannelFilter plain;
        plain.setFilterName("Plain <one>");
        shared::ChannelFilter folders;
        folders.setFilterName("Folders");
        // The operation 1 and the flag true are expected below as operation "or" and exactly
        // "true".
        folders.setChannelFolders({"gone-folder"}, 1, true);
        filters.getFilters() = {plain, folders};
    }
    const Answer f = api.get("/channels/filters/list?" + std::string(kToken));
    EXPECT_TRUE(wellFormedXml(f.body)) << f.body;
    EXPECT_EQ(valuesOf(f.body, "name", ""), (std::vector<std::string>{"Plain &lt;one>", "Folders"})) << f.body;
    EXPECT_EQ(f.body.find("<search "), std::string::npos) << "no search text, no search values";
    // The folders element keeps its attributes but has no rows, since gone-folder is not in the
    // tree. The line break and spaces come from the template, so a change to its layout shows up
    // here.
    EXPECT_NE(f.body.find("<folders operation=\"or\" exactly=\"true\">\n      </folders>"), std::string::npos)
        << f.body;
}

}  // namespace
