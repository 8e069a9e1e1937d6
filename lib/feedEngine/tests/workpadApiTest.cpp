// The workpad calls through a real listener, rendered from the shipped
// templates and read back with an XML parser.

#include "apiTestSupport.h"
#include "apiXpath.h"
#include "archive2/workpadConfig.h"
#include "archive2/workpadItem.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/listWorkpadsTemplateProcessor.h"
#include "misc/threadSafety.h"
#include "shared/workpadOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>

namespace {

using api_test::Answer;
using api_test::ApiEngine;

using api_test::kToken;
// The braces go into the request targets unescaped, while the unknown id in the refusal cases is
// sent as %7Bnope%7D and has to come back decoded as {nope}.
const std::string kPadA = "{A1B2-pad-A}";
const std::string kPadB = "{C3D4-pad-B}";

using api_test::errorOf;
using api_test::xpath;

using Strings = std::vector<std::string>;

// Queued after the saves a call asked for, it runs once they are done (one
// priority, first in, first out).
struct Marker : feedEngine::ArchiveDbWorkerThreadRequest {
    explicit Marker(std::atomic<bool>& done) : ArchiveDbWorkerThreadRequest("[Marker]", 0), done_(done) {}
    void execute(archive2::ArchiveDb&) override { done_ = true; }
    // Refers to the flag of the waiting function; it is atomic because the archive worker sets it
    // while the test thread polls it.
    std::atomic<bool>& done_;
};

// Queues a marker behind the saves already requested and waits for its turn. Call it after addItem
// or clear and before stored(), which would otherwise race with the saves. The result is that of
// the wait, so callers assert it before they read the archive.
bool archiveWorkerDone() {
    std::atomic<bool> done{false};
    feedEngine::ArchiveDbWorkerThread::instance().queueRequest(std::make_unique<Marker>(done));
    return engine_test::waitUntil([&] { return done.load(); });
}

archive2::WorkpadItem workpadItem(const std::string& url, const tools::TextVal& title,
                                  const tools::TextVal& description, const tools::TextVal& notes,
                                  const archive2::CustomFields& fields, const std::string& secondaryId) {
    return archive2::WorkpadItem(url, title, description, notes, fields, "", secondaryId);
}

// Two workpads: A (the default one) with custom fields and two items whose
// texts hold what XML cannot carry as it stands, B empty and without
// fields.
struct WorkpadApiTest : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so this engine is set up anew each
    // time.
    ApiEngine api{"", true};

    void SetUp() override {
        shared::WorkpadOptions& options = api.p->options.workpads();
        // Held until SetUp returns, so that no other user of this lock sees a half-filled list.
        CThreadSafetyExLock guard(&options.getLock());
        std::vector<archive2::WorkpadConfig>& list = options.getWorkpads();
        // The order of insertion matters: no call below marks a default, yet the tests expect pad
        // A, put in first, to answer to id=@ and to carry default="true".
        list.clear();
        list.emplace_back();
        list.back().setGuid(kPadA);
        list.back().setName("Reading <list> & \"more\"");
        list.back().setDescription("Things ]]> to read");
        // The first item sets only Extra and the second sets neither, so the answers must supply
        // empty values for the gaps.
        list.back().setList({"Extra", "Rating"});
        // \x01 is a control character that XML 1.0 forbids and \xFF can't occur in UTF-8; each is
        // expected back as U+FFFD. The "]]>" would end a CDATA section early. The blank after each
        // hex escape also ends the escape, which would otherwise take in any hex digits that
        // follow.
        list.back().insertItem(
            workpadItem("http://example.org/1?a=1&b=2", tools::TextVal("One \x01 ]]> \xFF <b>", tools::textValText),
                        tools::TextVal("<p>Body &amp; <script>x()</script></p>", tools::textValHtml),
                        tools::TextVal("my note", tools::textValText),
                        {{"Extra", tools::TextVal("e1", tools::textValText)}}, "sid-1"),
            -1);
        // Everything optional is left empty here, to show which elements still appear and which
        // are dropped. The tests read the items in the order of these two calls, so -1 has to
        // append.
        list.back().insertItem(workpadItem("http://example.org/2", tools::TextVal("Two", tools::textValText),
                                           tools::TextVal(), tools::TextVal(), {}, ""),
                               -1);
        list.emplace_back();
        list.back().setGuid(kPadB);
        list.back().setName("Backlog");
    }

    // Adds the token with the separator the target needs: "/workpads/list" gets "?" before it,
    // "/workpads/list?n=back" gets "&".
    Answer get(const std::string& target) const {
        return api.get(target + (target.find('?') == std::string::npos ? "?" : "&") + kToken);
    }
    // Reads the archive itself and not the workpads in memory, so it shows what was really saved.
    std::vector<archive2::WorkpadItem> stored(const std::string& guid) const {
        std::vector<archive2::WorkpadItem> items;
        api.archive().loadWorkpadItems(guid, items);
        return items;
    }
    // Counts the items in memory, which may be ahead of the archive. The list's lock is taken
    // before the workpad's own and both are held until the size is read. The guid must be that of
    // a workpad in the list.
    size_t itemCount(const std::string& guid) {
        shared::WorkpadOptions& options = api.p->options.workpads();
        CThreadSafetyExSharedLock guard(&options.getLock());
        archive2::WorkpadConfig* workpad = options.findWorkpadByGuid(guid);
        CThreadSafetyExSharedLock padGuard(&workpad->getLock());
        return workpad->getItems().size();
    }
};

TEST_F(WorkpadApiTest, SelectionAndRefusals) {
    struct Case {
        std::string target;
        Strings ids;  // of the workpads answered
        // Start of the expected error text; empty when the call has to succeed.
        std::string error;
    };
    const std::string selectOne = "Only one workpad may be selected.";
    // Names match on a part, ignoring case: n=back finds "Backlog". With re=1 the name is a
    // regular expression, so "(" is refused. One unknown id refuses the whole call, even beside a
    // valid one. For list, i=0 is refused as items=yes is, but i=maybe is ignored. The get calls
    // accept one workpad only, however the selection was written.
    const std::vector<Case> cases = {
        {"/workpads/list", {kPadA, kPadB}, ""},
        {"/workpads/list?n=back", {kPadB}, ""},
        {"/workpads/list?re=1&n=%3Clist", {kPadA}, ""},
        {"/workpads/list?re=1&n=(", {}, "Invalid RE"},
        {"/workpads/list?id=@", {kPadA}, ""},
        {"/workpads/list?i=maybe", {kPadA, kPadB}, ""},
        {"/workpads/list?i=0", {}, "Please use $/workpads/get to retrieve workpad items."},
        {"/workpads/list?items=yes", {}, "Please use $/workpads/get to retrieve workpad items."},
        {"/workpads/list?id=" + kPadB + ",%7Bnope%7D", {}, "Unknown workpad: {nope}"},
        {"/workpads/get?id=@", {kPadA}, ""},
        {"/workpads/get?id=" + kPadB, {kPadB}, ""},
        {"/workpads/get?n=back", {kPadB}, ""},
        {"/workpads/get?id=*", {}, selectOne},
        {"/workpads/get?n=*", {}, selectOne},
        {"/workpads/get?id=@," + kPadB, {}, selectOne},
        {"/workpads/get", {}, "No workpad was selected."},
        {"/workpads/get?n=zzz", {}, "No workpads were selected."},
        {"/workpads/get?id=%3Cscript%3E%26%00", {}, "Unknown workpad: <script>&"},
        {"/workpads/get?id=%27%20OR%201=1%20--", {}, "Unknown workpad: ' OR 1=1 --"},
        {"/workpads/clear?n=zzz", {}, "No workpads were selected."},
        {"/workpads/addItem?id=@", {}, "Missing parameter: url"},
        {"/workpads/addItem?id=@&u=", {}, "Missing parameter: url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = get(c.target);
        // Refusals are answered with 200 as well; only the body tells them apart.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers["Content-Type"], "text/xml; charset=utf-8");
        const std::string error = errorOf(a.body);
        // Success needs its own exact test, since a prefix of length zero would match any error.
        // Otherwise only the start is compared, which leaves room for details after "Invalid RE"
        // or for what follows the decoded %00.
        if (c.error.empty())
            EXPECT_EQ(error, "") << a.body;
        else
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << a.body;
        // A list answer is searched at any depth, the others only for workpads directly below the
        // root. Refused calls must give no ids at all.
        const Strings ids = c.target.rfind("/workpads/list", 0) == 0 ? xpath(a.body, "//workpad/@id")
                                                                     : xpath(a.body, "/rivnoApiResponse/workpad/@id");
        EXPECT_EQ(ids, c.ids) << a.body;
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(itemCount(kPadA), 2u);
}

TEST_F(WorkpadApiTest, ListAndGetShowWorkpadsItemsAndCustomFields) {
    const Answer list = get("/workpads/list");
    EXPECT_EQ(xpath(list.body, "//workpad/@default"), (Strings{"true", "false"})) << list.body;
    EXPECT_EQ(xpath(list.body, "//workpad/name"), (Strings{"Reading <list> & \"more\"", "Backlog"}));
    // B was given no description, but its element is still written, hence the second, empty
    // string.
    EXPECT_EQ(xpath(list.body, "//workpad/description"), (Strings{"Things ]]> to read", ""}));
    // B has no fields: its block is empty.
    EXPECT_EQ(xpath(list.body, "//workpad/customFields/customField/@name"), (Strings{"Extra", "Rating"}));
    EXPECT_EQ(xpath(list.body, "//workpad[2]/customFields/customField").size(), 0u);

    // The item texts come through whatever they held; notes only on demand.
    Answer got = get("/workpads/get?id=@");
    EXPECT_EQ(xpath(got.body, "//item/url"), (Strings{"http://example.org/1?a=1&b=2", "http://example.org/2"}))
        << got.body;
    EXPECT_EQ(xpath(got.body, "//item/title"), (Strings{"One \xEF\xBF\xBD ]]> \xEF\xBF\xBD <b>", "Two"}));
    EXPECT_EQ(xpath(got.body, "//item/title/@type"), (Strings{"text", "text"}));
    EXPECT_EQ(xpath(got.body, "//item/description"), (Strings{"<p>Body &amp; <script>x()</script></p>", ""}));
    // The second item's description was default-constructed and is still reported as type text.
    EXPECT_EQ(xpath(got.body, "//item/description/@type"), (Strings{"html", "text"}));
    EXPECT_EQ(xpath(got.body, "//item/secondaryId"), (Strings{"sid-1", ""}));
    EXPECT_EQ(xpath(got.body, "//item/notes").size(), 0u);
    // Items by fields: a value never set is empty.
    EXPECT_EQ(xpath(got.body, "//item/customFields/customField/@name"),
              (Strings{"Extra", "Rating", "Extra", "Rating"}));
    // Two items by two fields: the first item gives "e1" and an empty Rating, the second gives two
    // empty values.
    EXPECT_EQ(xpath(got.body, "//item/customFields/customField"), (Strings{"e1", "", "", ""}));
    got = get("/workpads/get?id=" + kPadA + "&notes=1");
    // Once asked for, notes appear for both items, empty for the one that has none.
    EXPECT_EQ(xpath(got.body, "//item/notes"), (Strings{"my note", ""})) << got.body;

    // The same workpad as a feed.
    Answer feed = get("/workpads/feed?id=@&notes=true");
    EXPECT_EQ(feed.headers["Content-Type"], "application/rss+xml; charset=utf-8");
    EXPECT_EQ(xpath(feed.body, "/rss/channel/title"), (Strings{"Reading <list> & \"more\""})) << feed.body;
    EXPECT_EQ(xpath(feed.body, "/rss/channel/item/link"),
              (Strings{"http://example.org/1?a=1&b=2", "http://example.org/2"}));
    // Notes are joined to the description after an <hr/>; the second item has neither, so no stray
    // rule may appear.
    EXPECT_EQ(xpath(feed.body, "/rss/channel/item/description"),
              (Strings{"<p>Body &amp; <script>x()</script></p><hr/>my note", ""}));
    // One guid for two items: an item with an empty secondaryId gets no guid element, not an empty
    // one.
    EXPECT_EQ(xpath(feed.body, "/rss/channel/item/guid"), (Strings{"sid-1"}));
    const Answer empty = get("/workpads/feed?id=" + kPadB);
    EXPECT_EQ(xpath(empty.body, "/rss/channel/title"), (Strings{"Backlog"})) << empty.body;
    EXPECT_EQ(xpath(empty.body, "/rss/channel/item").size(), 0u);
}

TEST_F(WorkpadApiTest, AddItemAndClearChangeTheWorkpadsAndTheArchive) {
    // One new item for every workpad, its description from the body, the
    // custom field as sent.
    const Answer added =
        api.post("/workpads/addItem?id=*&url=http://example.org/new&t=New+%26+%3Cshiny%3E&extra=%41+b&rating=&" +
                     std::string(kToken),
                 "Posted <b>body</b>");
    EXPECT_EQ(errorOf(added.body), "") << added.body;
    EXPECT_EQ(xpath(added.body, "//workpad/@id"), (Strings{kPadA, kPadB})) << added.body;
    EXPECT_EQ(xpath(added.body, "//workpad"), (Strings{"OK", "OK"}));
    EXPECT_EQ(xpath(added.body, "//workpad/@name"), (Strings{"Reading <list> & \"more\"", "Backlog"}));
    // The answer can arrive before the save is done, so the archive is read only after this wait.
    ASSERT_TRUE(archiveWorkerDone());
    ASSERT_EQ(stored(kPadA).size(), 3u);
    ASSERT_EQ(stored(kPadB).size(), 1u);
    // A copy, because the vector that stored() returns is gone at the end of this statement.
    const archive2::WorkpadItem last = stored(kPadA).back();
    EXPECT_EQ(last.getUrl(), "http://example.org/new");
    // The title is form-decoded: "+" became a blank, %26 "&" and %3C "<".
    EXPECT_EQ(last.getTitle().text(), "New & <shiny>");
    EXPECT_EQ(last.getDescription().text(), "Posted <b>body</b>");
    // Sent as "extra" and "rating", the values are filed under the workpad's own spelling. The
    // size is asserted first because at() throws for a missing key.
    ASSERT_EQ(last.getCustomFields().size(), 2u);
    // Unlike the title, a custom field keeps its raw query text: %41 doesn't become "A" and "+"
    // stays.
    EXPECT_EQ(last.getCustomFields().at("Extra").text(), "%41+b");
    EXPECT_EQ(last.getCustomFields().at("Rating").text(), "");
    // B defines no custom fields, so the same parameters leave nothing there.
    EXPECT_TRUE(stored(kPadB).front().getCustomFields().empty());
    const Answer shown = get("/workpads/get?id=@");
    EXPECT_EQ(xpath(shown.body, "//item[3]/customFields/customField"), (Strings{"%41+b", ""})) << shown.body;

    // Clearing both: two rows, both emptied in the archive, and the user
    // interface hears of each once the call is done.
    const size_t before = api.p->ui.calls().size();
    const Answer cleared = get("/workpads/clear?id=" + kPadB + "&n=reading");
    // The id and the name add up to one selection, answered in list order: A comes first although
    // the request names B first.
    EXPECT_EQ(xpath(cleared.body, "//workpad/@id"), (Strings{kPadA, kPadB})) << cleared.body;
    EXPECT_EQ(xpath(cleared.body, "//workpad"), (Strings{"OK", "OK"}));
    // Checked before the wait: memory has to be empty as soon as the call is answered, the archive
    // only later.
    EXPECT_EQ(itemCount(kPadA), 0u);
    EXPECT_EQ(itemCount(kPadB), 0u);
    ASSERT_TRUE(archiveWorkerDone());
    EXPECT_TRUE(stored(kPadA).empty());
    EXPECT_TRUE(stored(kPadB).empty());
    const Strings calls = api.p->ui.calls();
    // Guards the iterator arithmetic below, which would be undefined if the log had become
    // shorter.
    ASSERT_GE(calls.size(), before);
    EXPECT_EQ(Strings(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (Strings{"onWorkpadChanged " + kPadA, "onWorkpadChanged " + kPadB}));
    EXPECT_EQ(xpath(get("/workpads/get?id=@").body, "//item").size(), 0u);
}

// A status row has to take the workpad's name when it is added. The workpad is renamed between
// adding and rendering, so a row that kept only a reference would print "Renamed=OK".
TEST_F(WorkpadApiTest, StatusLinesKeepTheWorkpadAsItWas) {
    feedEngine::internal::WorkpadsStatusTemplateProcessor processor;
    shared::WorkpadOptions& options = api.p->options.workpads();
    archive2::WorkpadConfig* workpad = options.findWorkpadByGuid(kPadB);
    processor.addWorkpadStatus(*workpad, "OK");
    workpad->setName("Renamed");
    std::ostringstream text;
    // The block repeats once for each added status; with one row the output is a single
    // name=status pair without a separator.
    processor.run("{%REPEAT% Workpads}{%WORKPAD-NAME%}={%WORKPAD-STATUS%}{%/REPEAT%}", tools::OutputFormat::null(),
                  text);
    EXPECT_EQ(text.str(), "Backlog=OK");
}

}  // namespace
