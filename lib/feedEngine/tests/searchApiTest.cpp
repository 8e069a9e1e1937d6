// search/query through a real listener on an indexed archive: paging and
// its links, the results cache, locations, time windows, the failures of
// bad arguments and hostile query texts; the answers are rendered from the
// shipped templates and read back with an XML or HTML parser.

#include "apiTestSupport.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/getSearchResultsTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "shared/basicOptions.h"
#include "shared/searchOptions.h"

#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>

namespace {

using api_test::Answer;
using api_test::ApiEngine;
using feedEngine::ApiArgMap;

using api_test::kToken;
constexpr int64_t kJan2020 = 1577836800;  // 2020-01-01 00:00:00 UTC

std::string rfc822(int64_t t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

std::string searchItem(const std::string& guid, const std::string& title, const std::string& description,
                       int64_t time) {
    return "<item><title>" + title + "</title><link>http://example.org/" + guid + "</link><guid>" + guid +
           "</guid><pubDate>" + rfc822(time) + "</pubDate><description><![CDATA[" + description +
           "]]></description></item>";
}

// Channel 12: more gnus than a first page ranks for the pages after it,
// each ranking apart from the others (its own number of words and of
// gnus), so that every ranking of them gives one order.
constexpr int kGnus = 450;
std::string herd(const std::string& word, const std::string& title, int count) {
    std::string items;
    for (int n = 1; n <= count; ++n) {
        std::string body = "<p>";
        for (int k = 0; k <= n % 5; ++k) body += word + " ";
        for (int k = 0; k < n; ++k) body += "grass ";
        items += searchItem(word.substr(0, 1) + std::to_string(n), title + " " + std::to_string(n), body + "</p>",
                            kJan2020 + n * 3600);
    }
    return items;
}
std::string gnus() { return herd("gnu", "Gnu herd", kGnus); }

// Channel 1: 25 zebra items. Channel 7: a word only in a title, the same
// word only in a body (with a script), a single okapi, and two tapirs, one
// without a title and one without a description.
std::map<std::string, std::string> feeds() {
    std::string zebras;
    for (int n = 1; n <= 25; ++n)
        zebras += searchItem("z" + std::to_string(n), "Zebra item " + std::to_string(n),
                             "<p>Striped body number " + std::to_string(n) + "</p>", kJan2020 + (n - 1) * 86400);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const std::string others =
        searchItem("q1", "Quagga in the title", "<p>plain words</p>", kJan2020 - 400 * 86400) +
        searchItem("q2", "Plain heading", "<p>a quagga in the body <script>alert(3)</script></p>", now - 3600) +
        searchItem("o1", "Lonely okapi", "<p>one of a kind</p>", kJan2020 - 400 * 86400) +
        searchItem("t1", "", "<p>Tapir under no heading, <b>marked</b> up</p>", kJan2020 - 300 * 86400) +
        searchItem("t2", "Lone tapir", "", kJan2020 - 300 * 86400);
    // Channel 12: emoji of several Unicode versions, one an item, beside
    // the gnus.
    const std::string faces = searchItem("e1", "Grin \xF0\x9F\x98\x80 face", "<p>first &#128512;</p>", now - 60) +
                              searchItem("e2", "Smile \xF0\x9F\x99\x82 face", "<p>second &#128578;</p>", now - 60) +
                              searchItem("e3", "Think &#x1F914; face", "<p>third \xF0\x9F\xA4\x94</p>", now - 60);
    return {{"/1", api_test::rss("Zebras", zebras)},
            {"/7", api_test::rss("Others", others)},
            {"/12", api_test::rss("Gnus and faces", faces + gnus())}};
}

// What an answer of the shipped XML template says.
struct Page {
    bool wellFormed = false;
    std::string error;
    std::map<std::string, std::string> search;  // attributes of <search>
    std::map<std::string, std::string> texts;   // message, pageMessage, prevPage, nextPage, noResults
    std::vector<std::string> ids;               // of the results, in order
    std::vector<std::string> titles;
    std::vector<std::string> descriptions;
    std::vector<std::string> channels;  // the name of each result's channel
};

std::string textOf(xmlNodePtr node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

void walk(xmlNodePtr node, Page& page) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "error") page.error = textOf(node);
        if (name == "search")
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                page.search[reinterpret_cast<const char*>(a->name)] = textOf(a->children);
        if (name == "message" || name == "pageMessage" || name == "prevPage" || name == "nextPage" ||
            name == "noResults")
            page.texts[name] = textOf(node);
        if (name == "result") {
            xmlChar* id = xmlGetProp(node, BAD_CAST "id");
            page.ids.push_back(id ? reinterpret_cast<const char*>(id) : "");
            xmlFree(id);
            for (xmlNodePtr c = node->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "title")) {
                    page.titles.push_back(textOf(c));
                } else if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "description")) {
                    page.descriptions.push_back(textOf(c));
                } else if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "channel")) {
                    for (xmlNodePtr n = c->children; n; n = n->next)
                        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "name"))
                            page.channels.push_back(textOf(n));
                }
            continue;
        }
        walk(node->children, page);
    }
}

Page parse(const std::string& body) {
    Page page;
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return page;
    page.wellFormed = true;
    walk(xmlDocGetRootElement(doc), page);
    xmlFreeDoc(doc);
    return page;
}

// One engine for the whole suite: starting one and indexing its feeds is
// the slow part.
struct SearchApiTest : ::testing::Test {
    static ApiEngine* api;
    static int64_t suiteStart;

    static void SetUpTestSuite() {
        suiteStart = static_cast<int64_t>(std::time(nullptr)) - 60;
        api = new ApiEngine("", true, feeds());
        ASSERT_TRUE(api->updateAndWait(1, 25));
        ASSERT_TRUE(api->updateAndWait(7, 5));
        ASSERT_TRUE(api->updateAndWait(12, 3));
        // The index takes the items after the archive does.
        ASSERT_TRUE(engine_test::waitUntil([] {
            return get("q=zebra").search["resultCount"] == "25" && get("q=okapi").search["resultCount"] == "1" &&
                   get("q=quagga").search["resultCount"] == "2";
        }));
    }
    static void TearDownTestSuite() {
        delete api;
        api = nullptr;
    }

    static Answer raw(const std::string& query) {
        return api->get("/search/query?" + query + (query.empty() ? "" : "&") + kToken);
    }
    static Page get(const std::string& query) {
        Answer a = raw(query);
        Page page = parse(a.body);
        if (a.status != 200) page.error = "status " + std::to_string(a.status);
        return page;
    }
};
ApiEngine* SearchApiTest::api = nullptr;
int64_t SearchApiTest::suiteStart = 0;

TEST_F(SearchApiTest, PagesCutTheResultsAndNameTheirNeighbours) {
    struct Case {
        std::string query;
        std::string error;  // part of the error text; empty: none
        size_t shown;
        std::string message, pageMessage, pageCount;
        bool prev, next;
    };
    const std::vector<Case> cases = {
        {"q=zebra", "", 25, "Found 25 results", "", "", false, false},
        {"q=zebra&ps=-7", "", 25, "Found 25 results", "", "", false, false},
        {"q=zebra&ps=10", "", 10, "Showing results 1-10 (of 25)", "Page 1 (of 3)", "3", false, true},
        {"q=zebra&ps=10&p=2", "", 10, "Showing results 11-20 (of 25)", "Page 2 (of 3)", "3", true, true},
        {"q=zebra&pageSize=10&page=3", "", 5, "Showing results 21-25 (of 25)", "Page 3 (of 3)", "3", true, false},
        {"q=zebra&ps=10&p=0", "", 10, "Showing results 1-10 (of 25)", "Page 1 (of 3)", "3", false, true},
        {"q=zebra&ps=10&p=-5", "", 10, "Showing results 1-10 (of 25)", "Page 1 (of 3)", "3", false, true},
        // 0: the page size of the global options (20 as shipped).
        {"q=zebra&ps=0&p=2", "", 5, "Showing results 21-25 (of 25)", "Page 2 (of 2)", "2", true, false},
        {"q=zebra&ps=0&p=3", "Invalid parameter: page", 0, "", "", "", false, false},
        {"q=zebra&ps=2147483647", "", 25, "Showing results 1-25 (of 25)", "Page 1 (of 1)", "1", false, false},
        {"q=zebra&ps=10&p=4", "Invalid parameter: page", 0, "", "", "", false, false},
        {"q=zebra&ps=1&p=2147483647", "Invalid parameter: page", 0, "", "", "", false, false},
        {"q=zebra&ps=10&p=99999999999999999999", "", 10, "Showing results 1-10 (of 25)", "Page 1 (of 3)", "3", false,
         true},
        {"q=okapi&ps=10", "", 1, "Found 1 result", "Page 1 (of 1)", "1", false, false},
        {"q=okapi", "", 1, "Found 1 result", "", "", false, false},
        {"q=nosuchwordanywhere&ps=10", "", 0, "", "", "", false, false},
        {"q=&ps=10", "", 0, "", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Page page = get(c.query);
        ASSERT_TRUE(page.wellFormed);
        if (!c.error.empty()) {
            EXPECT_NE(page.error.find(c.error), std::string::npos) << page.error;
            continue;
        }
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(page.ids.size(), c.shown);
        EXPECT_EQ(page.texts.count("message") ? page.texts.at("message") : "", c.message);
        EXPECT_EQ(page.texts.count("pageMessage") ? page.texts.at("pageMessage") : "", c.pageMessage);
        EXPECT_EQ(page.search.count("pageCount") ? page.search.at("pageCount") : "", c.pageCount);
        EXPECT_EQ(page.texts.count("prevPage") == 1, c.prev);
        EXPECT_EQ(page.texts.count("nextPage") == 1, c.next);
    }
    // No results object for an empty text; an empty one for a text that
    // finds nothing.
    EXPECT_EQ(get("q=nosuchwordanywhere").texts.count("noResults"), 1u);
    EXPECT_EQ(get("q=").texts.count("noResults"), 0u);
    EXPECT_EQ(get("q=").search["resultCount"], "0");
    // Pages do not overlap and together hold every result once.
    std::set<std::string> seen;
    for (int p = 1; p <= 3; ++p)
        for (const std::string& id : get("q=zebra&ps=10&p=" + std::to_string(p)).ids)
            EXPECT_TRUE(seen.insert(id).second);
    EXPECT_EQ(seen.size(), 25u);
}

// A search for an emoji finds what FTS5 itself finds in the same index with
// the same tokenizer, whether the feed wrote the emoji as characters or as
// references (the tokenizer's tables know no emoji past Unicode 6.1 as
// symbols: those are words to it, older ones are not).
TEST_F(SearchApiTest, EmojiFindWhatTheIndexHolds) {
    const std::string indexPath = api->p->machine.dataHome() + "rivno/Index/search.db";
    for (const char* face : {"\xF0\x9F\x98\x80", "\xF0\x9F\x99\x82", "\xF0\x9F\xA4\x94"}) {
        std::string encoded;
        for (unsigned char c : std::string(face)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
        const Page page = get("q=" + encoded);
        std::string bare;
        {
            xsqlite::DatabaseConn conn{tools::FilePath(indexPath)};
            conn.queryString("SELECT count(*) FROM searchable WHERE searchable MATCH '\"" + std::string(face) + "\"'",
                             bare);
        }
        EXPECT_EQ(page.search.at("resultCount"), bare) << face;
    }
}

TEST_F(SearchApiTest, PageLinksCarryTheArgumentsAndComeFromTheCache) {
    Page first = get("q=zebra&ps=10&fidf=Full");
    ASSERT_EQ(first.texts.count("nextPage"), 1u);
    const std::string next = first.texts.at("nextPage");
    // Arguments in the map's order (names without regard to case), the new
    // page number, then cache=1.
    EXPECT_EQ(next, "/search/query?fidf=Full&ps=10&q=zebra&token=T0k3n&page=2&cache=1");
    Page second = parse(api->get(next).body);
    EXPECT_EQ(second.texts.at("message"), "Showing results 11-20 (of 25)");
    EXPECT_EQ(second.texts.at("prevPage"), "/search/query?cache=1&fidf=Full&page=1&ps=10&q=zebra&token=T0k3n&cache=1");

    // The first run put the list into the cache under the query's key; a
    // request with cache=1 takes whatever the cache holds for that key
    // instead of asking the index again.
    const search::Query query = feedEngine::internal::buildSearchQuery({{"q", "zebra"}});
    const std::string key = search::Query::makeCacheKey(query);
    search::SearchResultsCache& cache = search::SearchResultsCache::instance();
    std::unique_ptr<search::SearchResultList> cached = cache.find(key, query);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->getCount(), 25u);
    auto planted = std::make_unique<search::SearchResultList>();
    planted->addResult(cached->getResult(3));
    planted->addResult(cached->getResult(7));
    cache.add(std::move(planted), key, query);
    Page fromCache = get("q=zebra&ps=10&cache=1");
    EXPECT_EQ(fromCache.ids, (std::vector<std::string>{std::to_string(cached->getResult(3).itemId),
                                                       std::to_string(cached->getResult(7).itemId)}));
    EXPECT_EQ(fromCache.search["resultCount"], "2");
    // Without cache=1 the index answers and the cache holds its list again.
    EXPECT_EQ(get("q=zebra&ps=10").search["resultCount"], "25");
    EXPECT_EQ(cache.find(key, query)->getCount(), 25u);
    // A channel restriction is a key of its own.
    EXPECT_EQ(get("q=zebra&lci=7&cache=1").search["resultCount"], "0");
    EXPECT_EQ(get("q=quagga&lci=7").search["resultCount"], "2");
    EXPECT_EQ(get("q=quagga&lci=7").search["localChannelId"], "7");
}

// A first page ranks every hit and reads the best ones only: what it and
// the pages after it show (within the ranked rows, from the cache, and
// past them) is what the whole ranking shows, highlights and the count of
// all hits included.
TEST_F(SearchApiTest, PagesOfALongListAreThoseOfTheWholeRanking) {
    ASSERT_TRUE(api->updateAndWait(12, kGnus));
    const std::string all = "q=gnu&ps=-1&bh=[[&eh=]]";
    ASSERT_TRUE(engine_test::waitUntil([&] { return get(all).ids.size() == static_cast<size_t>(kGnus); }));
    Page whole = get(all);
    ASSERT_EQ(whole.search["resultCount"], std::to_string(kGnus));
    ASSERT_EQ(whole.titles.size(), whole.ids.size());

    search::SearchResultsCache::instance().invalidate();
    std::set<std::string> seen;
    const int pages = (kGnus + 19) / 20;
    // First the page a link asks for before any ranking (page 3), then
    // every page in turn from the cache, and one past the ranked rows
    // asked for again.
    std::vector<int> order = {3};
    for (int p = 1; p <= pages; ++p) order.push_back(p);
    order.push_back(14);
    for (int p : order) {
        SCOPED_TRACE("page " + std::to_string(p));
        Page page = get("q=gnu&ps=20&bh=[[&eh=]]&page=" + std::to_string(p) + (p == 3 ? "" : "&cache=1"));
        ASSERT_EQ(page.error, "");
        const size_t from = static_cast<size_t>(p - 1) * 20;
        const size_t to = std::min<size_t>(from + 20, kGnus);
        EXPECT_EQ(page.search["resultCount"], std::to_string(kGnus));
        EXPECT_EQ(page.texts["message"], "Showing results " + std::to_string(from + 1) + "-" + std::to_string(to) +
                                             " (of " + std::to_string(kGnus) + ")");
        EXPECT_EQ(page.ids, std::vector<std::string>(whole.ids.begin() + static_cast<std::ptrdiff_t>(from),
                                                     whole.ids.begin() + static_cast<std::ptrdiff_t>(to)));
        EXPECT_EQ(page.titles, std::vector<std::string>(whole.titles.begin() + static_cast<std::ptrdiff_t>(from),
                                                        whole.titles.begin() + static_cast<std::ptrdiff_t>(to)));
        for (const std::string& title : page.titles) EXPECT_NE(title.find("[[Gnu]]"), std::string::npos) << title;
        EXPECT_EQ(page.texts.count("nextPage") == 1, p < pages);
        for (const std::string& id : page.ids) seen.insert(id);
        if (p == 3) {
            // What the first page kept for the pages after it: the best
            // hits, not every one.
            const search::Query query = feedEngine::internal::buildSearchQuery({{"q", "gnu"}});
            std::unique_ptr<search::SearchResultList> kept =
                search::SearchResultsCache::instance().find(search::Query::makeCacheKey(query), query);
            ASSERT_TRUE(kept);
            EXPECT_LT(kept->getCount(), static_cast<size_t>(kGnus));
            EXPECT_EQ(kept->getTotal(), static_cast<uint64_t>(kGnus));
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kGnus));
}

// A first page ranks the ids alone and learns the channels of the rows it
// shows afterwards, as do the pages after it from the cache: each row, as
// shown and as kept, has the channel the whole list has for it.
TEST_F(SearchApiTest, RankedPagesNameTheChannelsOfTheirRows) {
    // Twenty-five zebra bodies in one channel, one quagga body in another.
    const Page whole = get("q=body&ps=-1");
    ASSERT_EQ(whole.ids.size(), 26u);
    ASSERT_EQ(whole.channels.size(), whole.ids.size());
    EXPECT_EQ(std::set<std::string>(whole.channels.begin(), whole.channels.end()).size(), 2u);
    search::SearchResultsCache& cache = search::SearchResultsCache::instance();
    const search::Query query = feedEngine::internal::buildSearchQuery({{"q", "body"}});
    const std::string key = search::Query::makeCacheKey(query);
    const std::unique_ptr<search::SearchResultList> wholeList = cache.find(key, query);
    ASSERT_TRUE(wholeList);
    ASSERT_EQ(wholeList->getCount(), 26u);
    cache.invalidate();
    for (int p : {1, 2}) {
        SCOPED_TRACE("page " + std::to_string(p));
        const Page page = get("q=body&ps=20&page=" + std::to_string(p) + (p == 1 ? "" : "&cache=1"));
        const size_t from = static_cast<size_t>(p - 1) * 20;
        const size_t to = std::min<size_t>(from + 20, whole.ids.size());
        EXPECT_EQ(page.ids, std::vector<std::string>(whole.ids.begin() + static_cast<std::ptrdiff_t>(from),
                                                     whole.ids.begin() + static_cast<std::ptrdiff_t>(to)));
        EXPECT_EQ(page.channels, std::vector<std::string>(whole.channels.begin() + static_cast<std::ptrdiff_t>(from),
                                                          whole.channels.begin() + static_cast<std::ptrdiff_t>(to)));
        const std::unique_ptr<search::SearchResultList> kept = cache.find(key, query);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->getCheckedCount(), to);
        for (size_t i = 0; i < kept->getCheckedCount(); ++i) {
            ASSERT_EQ(kept->getResult(i).itemId, wholeList->getResult(i).itemId) << i;
            EXPECT_EQ(kept->getResult(i).localChannelId, wholeList->getResult(i).localChannelId) << i;
        }
    }
}

// A page that shows the index's highlights reads its items without their
// texts and reads them after all for a value they make: each row shows
// what the whole item shows, where its highlights stand in and where the
// list holds none for it (the tapirs and the okapi do not match the query,
// and a tapir's title comes from its description), and in every view of
// the description.
TEST_F(SearchApiTest, RowsShowWhatTheWholeItemShowsWhereNoHighlightStandsIn) {
    const Page tapirs = get("q=tapir&ps=-1");
    ASSERT_EQ(tapirs.ids.size(), 2u);
    const std::string okapi = get("q=okapi").ids.at(0);
    const std::string zebra = get("q=zebra&ps=1").ids.at(0);
    const std::vector<std::string> ids = {zebra, tapirs.ids[0], okapi, tapirs.ids[1]};

    const search::Query query = feedEngine::internal::buildSearchQuery({{"q", "zebra"}});
    const std::string key = search::Query::makeCacheKey(query);
    search::SearchResultsCache& cache = search::SearchResultsCache::instance();
    const std::unique_ptr<search::SearchResultList> zebras = cache.find(key, query);
    ASSERT_TRUE(zebras);
    const auto plant = [&](const std::vector<std::string>& rows) {
        auto planted = std::make_unique<search::SearchResultList>();
        for (const std::string& id : rows) {
            search::SearchResult row = zebras->getResult(0);
            row.itemId = static_cast<uint32_t>(std::stoul(id));
            row.localChannelId = id == zebra ? 1 : 7;
            planted->addResult(row);
        }
        cache.add(std::move(planted), key, query);
    };

    shared::BasicOptions* general = feedEngine::FeedEngine::instance().getGeneralOptions();
    ASSERT_TRUE(general);
    const auto whole = [&](const std::string& id, const char* field, int32_t format) {
        std::unique_ptr<archive::Item> item = api->archive().loadItem(static_cast<uint32_t>(std::stoul(id)), true);
        archive::ExcerptSettings settings;
        settings.defaultFormat = format;
        settings.minWords = general->getFeedItemDescriptionExcerptMinWords();
        settings.maxWords = general->getFeedItemDescriptionExcerptMaxWords();
        tools::TextVal value;
        archive::evalItemTemplateParam(nullptr, *item, field, &settings, value);
        return value.text();
    };
    struct Case {
        std::string view;  // the fidf argument
        int32_t format;
        bool highlighted;  // the matching row shows its highlights
    };
    const std::vector<Case> cases = {
        {"Excerpt", archive::kDescriptionExcerpt, true},
        {"Full", archive::kDescriptionFull, false},
        {"PlainText", archive::kDescriptionPlain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        plant(ids);
        const Page page = get("q=zebra&ps=10&cache=1&fidf=" + c.view);
        ASSERT_EQ(page.error, "");
        ASSERT_EQ(page.ids, ids);
        ASSERT_EQ(page.titles.size(), ids.size());
        ASSERT_EQ(page.descriptions.size(), ids.size());
        for (size_t i = c.highlighted ? 1 : 0; i < ids.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ(page.titles[i], whole(ids[i], "name!", c.format));
            EXPECT_EQ(page.descriptions[i], whole(ids[i], "description", c.format));
        }
        if (c.highlighted) {
            EXPECT_NE(page.titles[0].find("Zebra"), std::string::npos);
            EXPECT_NE(page.titles[0], whole(zebra, "name!", c.format));
        }
        // A row of the list whose item the archive no longer holds fails
        // the page as a single item's read fails, read with its parts or
        // without.
        plant({zebra, "987654"});
        EXPECT_EQ(get("q=zebra&ps=10&cache=1&fidf=" + c.view).error, "No such item: itemId=987654");
    }
    // What the rows show without highlights, as the whole item has it.
    EXPECT_TRUE(std::any_of(tapirs.ids.begin(), tapirs.ids.end(), [&](const std::string& id) {
        return whole(id, "name!", archive::kDescriptionExcerpt).find("Tapir under no heading") != std::string::npos;
    }));
    for (const std::string& id : tapirs.ids) {
        const std::string full = whole(id, "description", archive::kDescriptionFull);
        const std::string excerpt = whole(id, "description", archive::kDescriptionExcerpt);
        EXPECT_EQ(full.empty(), excerpt.empty());
        if (!full.empty()) {
            EXPECT_NE(full, excerpt);
        }
    }
    cache.invalidate();
}

TEST_F(SearchApiTest, TheQueryTakesLocationsAndTimeWindowsFromTheArguments) {
    struct Case {
        ApiArgMap args;
        uint32_t locations;
        int32_t windowType;
        uint32_t val1, val2;
        bool escaped;
    };
    const std::vector<Case> cases = {
        {{{"q", "a"}}, 0x600, 0, 0, 0, true},
        {{{"q", "a"}, {"advsyn", "1"}}, 0x600, 0, 0, 0, false},
        {{{"l", "title,title"}}, 0x200, 0, 0, 0, true},
        {{{"locations", " Content , bogus,,"}}, 0x400, 0, 0, 0, true},
        {{{"l", "bogus"}}, 0x600, 0, 0, 0, true},
        {{{"slT", "yes"}}, 0x200, 0, 0, 0, true},
        {{{"slD", "1"}, {"l", "title"}}, 0x600, 0, 0, 0, true},
        {{{"slD", "0"}}, 0x600, 0, 0, 0, true},
        {{{"age", "7"}, {"stime", "100"}, {"etime", "200"}}, 0x600, 2, 604800, 0, true},
        {{{"age", "0"}, {"stime", "100"}, {"etime", "200"}}, 0x600, 1, 100, 200, true},
        {{{"startTimestamp", "300"}, {"endTimestamp", "200"}}, 0x600, 1, 200, 300, true},
        {{{"stime", "300"}, {"etime", "0"}}, 0x600, 1, 300, 0, true},
        {{{"etime", "300"}}, 0x600, 1, 0, 300, true},
        {{{"stime", "-5"}}, 0x600, 0, 0, 0, true},
        {{{"age", "2147483647"}}, 0x600, 2, 0xFFFFFFFEu, 0, true},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [k, v] : c.args) trace += k + "=" + v + " ";
        SCOPED_TRACE(trace);
        const search::Query q = feedEngine::internal::buildSearchQuery(c.args);
        EXPECT_EQ(q.getSearchLocations(), c.locations);
        EXPECT_EQ(q.getWindowType(), c.windowType);
        EXPECT_EQ(q.getWindowVal1(), c.val1);
        EXPECT_EQ(q.getWindowVal2(), c.val2);
        EXPECT_EQ(q.getEscapeSpecialChars(), c.escaped);
    }

    // The same through the index: where the word stands, and when.
    const auto at = [](int64_t offset) { return std::to_string(suiteStart + offset); };
    struct Search {
        std::string query;
        std::string count;
    };
    const std::vector<Search> searches = {
        {"q=quagga", "2"},
        {"q=quagga&l=title", "1"},
        {"q=quagga&l=content", "1"},
        {"q=quagga&slT=1&slD=1", "2"},
        // The index keeps the time an item reached the archive.
        {"q=quagga&age=7", "2"},
        {"q=zebra&stime=" + at(2 * 86400), "0"},
        {"q=zebra&stime=" + at(0) + "&etime=0", "25"},
        {"q=zebra&stime=" + at(-86400) + "&etime=" + at(-3600), "0"},
        {"q=zebra&etime=" + at(0) + "&stime=" + at(2 * 86400), "25"},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.query);
        Page page = get(s.query);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(page.search["resultCount"], s.count);
    }
}

TEST_F(SearchApiTest, BadArgumentsGetTheirMessagesAndTheServerGoesOn) {
    struct Case {
        std::string query;
        std::string error;  // empty: an answer with results (or none)
    };
    const std::vector<Case> cases = {
        {"q=zebra&minScore=0", "Invalid parameter: minScore"},
        {"q=zebra&ms=101", "Invalid parameter: minScore"},
        {"q=zebra&ms=-1", "Invalid parameter: minScore"},
        {"q=zebra&ms=1", ""},
        {"q=zebra&ms=abc", ""},
        {"q=zebra&pQuery=3", "Invalid parameter: pQuery"},
        {"q=zebra&pQuery=0", ""},
        {"q=zebra&pQuery=-3", ""},
        {"q=zebra&fidf=Bogus", ""},
        {"q=zebra&sc=-99999", ""},
        {"q=zebra&max=4294967295", ""},
        {"q=zebra&lci=4294967295", ""},
        {"q=zebra&bh=%3Cb%3E&eh=%3C/b%3E", ""},
        // Hostile texts: the engine's syntax, quotes, NUL, markup, a long one.
        {"q=%22zebra", ""},
        {"q=zebra%20OR", ""},
        {"q=NEAR(zebra", ""},
        {"q=*", ""},
        {"q=title:zebra", ""},
        {"q=)(%22%27", ""},
        {"q=zeb%00ra", ""},
        {"q=%3Cscript%3Ealert(1)%3C/script%3E", ""},
        {"q=%22zebra&advsyn=1", ""},
        {"q=zebra%20AND%20(&advsyn=1", ""},
        {"q=%FF%FE&advsyn=1", ""},
        {"q=^-+!|&advsyn=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 80));
        Answer a = raw(c.query);
        EXPECT_EQ(a.status, 200);
        Page page = parse(a.body);
        ASSERT_TRUE(page.wellFormed) << a.body.substr(0, 400);
        if (!c.error.empty()) {
            EXPECT_EQ(page.error, c.error);
            continue;
        }
        // An engine that refuses a text says so in its own words.
        if (!page.error.empty()) {
            EXPECT_EQ(page.error.rfind("There was a problem with the search engine.\n\n", 0), 0u) << page.error;
        }
    }
    // A text longer than a request line may be: in the body.
    const Answer longText =
        api->post("/search/query?" + std::string(kToken), "<apiArgs q='" + std::string(200000, 'z') + " zebra'/>");
    EXPECT_EQ(longText.status, 200);
    EXPECT_TRUE(parse(longText.body).wellFormed);
    EXPECT_EQ(get("q=zebra").search["resultCount"], "25");

    // Highlight markers belong to the SQLite engine only.
    shared::SearchOptions& options = api->p->options.search();
    options.setSearchImpl(1);
    Page begin = get("q=zebra&bh=%3Cb%3E");
    Page end = get("q=zebra&endHilite=x");
    options.setSearchImpl(0);
    EXPECT_EQ(begin.error, "The \"beginHilite\" parameter is only available with the FTS5 search engine.");
    EXPECT_EQ(end.error, "The \"endHilite\" parameter is only available with the FTS5 search engine.");
}

TEST_F(SearchApiTest, WindowsOfTheUserInterfaceLendTheirQuery) {
    struct Windows : feedEngine::HeadlessUiCallback {
        bool getSearchQuery(uint32_t number, search::Query& out) override {
            if (number != 42) return false;
            out = search::Query("okapi", true, search::Query::kLocationTitle);
            return true;
        }
    } windows;
    api->p->engine->bindApplication(&api->p->profile, nullptr, &api->p->notify, &windows);
    Page page = get("pQuery=42&q=zebra");
    Page missing = get("pQuery=41&q=zebra");
    api->p->engine->bindApplication(&api->p->profile, nullptr, &api->p->notify, &api->p->ui);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.search["query"], "okapi");
    EXPECT_EQ(page.search["resultCount"], "1");
    EXPECT_EQ(missing.error, "Invalid parameter: pQuery");
}

TEST_F(SearchApiTest, TheHtmlPageParsesAndKeepsFeedScriptsOut) {
    Answer a = raw("q=quagga&format=html&fidf=Full&local=1&ps=1&p=2");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.headers["Content-Type"].find("text/html"), std::string::npos);
    htmlDocPtr doc = htmlReadMemory(a.body.data(), static_cast<int>(a.body.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_TRUE(doc);
    int items = 0, prev = 0, next = 0, scripts = 0;
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            if (xmlStrcasecmp(node->name, BAD_CAST "script") == 0) ++scripts;
            if (xmlStrcasecmp(node->name, BAD_CAST "a") == 0) {
                xmlChar* cls = xmlGetProp(node, BAD_CAST "class");
                const std::string c = cls ? reinterpret_cast<const char*>(cls) : "";
                xmlFree(cls);
                items += c == "item";
                prev += c == "prev";
                next += c == "next";
            }
            if (node->children) pending.push_back(node->children);
        }
    }
    xmlFreeDoc(doc);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(prev, 1);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(scripts, 0) << a.body;
    EXPECT_EQ(a.body.find("alert(3)"), std::string::npos) << a.body;
    // Local links open the item in the program.
    EXPECT_NE(a.body.find("/feedItems/open?id="), std::string::npos) << a.body;
}

// The values of one attribute of the page's elements of one class.
std::vector<std::string> attributesOfClass(const std::string& page, const char* cls, const char* attribute) {
    std::vector<std::string> values;
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    std::vector<xmlNodePtr> pending{doc ? xmlDocGetRootElement(doc) : nullptr};
    while (!pending.empty()) {
        xmlNodePtr first = pending.back();
        pending.pop_back();
        for (xmlNodePtr node = first; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            xmlChar* c = xmlGetProp(node, BAD_CAST "class");
            xmlChar* value = xmlGetProp(node, BAD_CAST attribute);
            if (c && value && xmlStrEqual(c, BAD_CAST cls)) values.emplace_back(reinterpret_cast<const char*>(value));
            xmlFree(c);
            xmlFree(value);
            if (node->children) pending.push_back(node->children);
        }
    }
    xmlFreeDoc(doc);
    return values;
}

// The page's links to its neighbours, followed as a click does, give the
// same query: an escape in the query is not percent-encoded a second time
// on the way into the link.
TEST_F(SearchApiTest, TheHtmlPageLinksItsNeighboursWithTheSameQuery) {
    for (const char* query : {"striped%26body", "striped%20body%2Bnumber", "striped+body", "%22striped%20body%22"}) {
        Answer a = raw(std::string("q=") + query + "&format=html&ps=5&p=2");
        ASSERT_EQ(a.status, 200) << query;
        const std::vector<std::string> prev = attributesOfClass(a.body, "prev", "href");
        const std::vector<std::string> next = attributesOfClass(a.body, "next", "href");
        ASSERT_EQ(prev.size(), 1u) << query << a.body;
        ASSERT_EQ(next.size(), 1u) << query << a.body;
        for (const auto& [link, page] : {std::pair{prev[0], "1"}, std::pair{next[0], "3"}}) {
            // The same query asked for its answer as XML.
            const size_t format = link.find("format=html");
            ASSERT_NE(format, std::string::npos) << link;
            std::string xmlLink;
            // As a browser sends it.
            for (const char c : link.substr(0, format) + "format=xml" + link.substr(format + 11)) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte <= ' ' || byte >= 0x7F || c == '"' || c == '<' || c == '>') {
                    char escape[4];
                    std::snprintf(escape, sizeof escape, "%%%02X", byte);
                    xmlLink += escape;
                } else {
                    xmlLink += c;
                }
            }
            Page shown = parse(api->get(xmlLink).body);
            Page asked = get(std::string("q=") + query + "&ps=5&p=" + page);
            EXPECT_EQ(shown.search["query"], asked.search["query"]) << query << " " << link;
            EXPECT_EQ(shown.search["page"], page) << query << " " << link;
            EXPECT_EQ(shown.ids, asked.ids) << query << " " << link;
        }
    }
}

// The processor alone, over a template of the test's own.
TEST_F(SearchApiTest, TheProcessorAddsTheQueryAndLetsItsParametersWin) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/t.txt";
    std::ofstream(path) << "[{%QUERY-STRING%}|{%QUERY-STRING-QUOTED%}|{%RESULT-COUNT%}|{%PAGE-SIZE%}|"
                           "{%REPEAT% SearchResults}{%ITEM-ID%},{%/REPEAT%}]";
    const auto render = [&](const std::map<std::string, std::string>& params, const search::Query& q,
                            const search::SearchResultList* results, uint32_t first, int32_t count) {
        feedEngine::internal::GetSearchResultsTemplateProcessor p(params, {}, q, results, first, count, std::nullopt,
                                                                  10, true);
        std::ostringstream out;
        p.runFile(tools::FilePath(path), out, tools::OutputFormat::null());
        return out.str();
    };
    EXPECT_EQ(render({}, search::Query("two\nlines", true, 0x600), nullptr, 0, 0), "[two lines|\"two lines\"|0|10|]");
    EXPECT_EQ(render({{"PAGE-SIZE", "mine"}}, search::Query("say \"x\"", true, 0x600), nullptr, 0, 0),
              "[say \"x\"|'say \"x\"'|0|mine|]");

    const search::Query query = feedEngine::internal::buildSearchQuery({{"q", "zebra"}});
    std::unique_ptr<search::SearchResultList> all =
        search::SearchResultsCache::instance().find(search::Query::makeCacheKey(query), query);
    if (!all) {
        get("q=zebra");
        all = search::SearchResultsCache::instance().find(search::Query::makeCacheKey(query), query);
    }
    ASSERT_TRUE(all);
    ASSERT_EQ(all->getCount(), 25u);
    const std::string shown = render({}, query, all.get(), 23, 5);
    EXPECT_EQ(shown, "[zebra|\"zebra\"|25|10|" + std::to_string(all->getResult(23).itemId) + "," +
                         std::to_string(all->getResult(24).itemId) + ",]");
}

// Items that leave the archive while the index still holds them (its
// updates deferred): a later page of a cached list leaves them out and
// counts the others, as the whole ranking of what is left shows them. Its
// own engine, since the items go for good.
struct SearchApiDeletesTest : ::testing::Test {
    static constexpr int kElands = 250;
    static ApiEngine* api;

    static void SetUpTestSuite() {
        api = new ApiEngine("", true, {{"/1", api_test::rss("Elands", herd("eland", "Eland herd", kElands))}});
        ASSERT_TRUE(api->updateAndWait(1, kElands));
        ASSERT_TRUE(engine_test::waitUntil(
            [] { return get("q=eland&ps=-1").ids.size() == static_cast<size_t>(kElands); }));
    }
    static void TearDownTestSuite() {
        delete api;
        api = nullptr;
    }
    static Page get(const std::string& query) {
        Answer a = api->get("/search/query?" + query + "&" + kToken);
        Page page = parse(a.body);
        if (a.status != 200) page.error = "status " + std::to_string(a.status);
        return page;
    }
};
ApiEngine* SearchApiDeletesTest::api = nullptr;

TEST_F(SearchApiDeletesTest, LaterPagesLeaveOutItemsThatLeftTheArchiveSinceTheFirst) {
    std::vector<std::string> left = get("q=eland&ps=-1").ids;
    ASSERT_EQ(left.size(), static_cast<size_t>(kElands));
    struct Case {
        std::string what;
        std::vector<int> ranks;  // 1-based, in what is left before the case
        int page;                // asked for from the cache after the deletes
    };
    const std::vector<Case> cases = {
        {"some among the rows the first page ranked but did not show", {21, 25, 30, 199}, 2},
        {"a whole later page", {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60}, 3},
        {"two on the page itself", {170, 175}, 9},
        {"some past the ranked rows, then the last page", {205, 215, 220}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        search::SearchResultsCache::instance().invalidate();
        // The first page ranks them anew (and counts what the index holds).
        ASSERT_EQ(get("q=eland&ps=20").error, "");
        std::vector<std::string> ids;
        for (int rank : c.ranks) ids.push_back(left[static_cast<size_t>(rank - 1)]);
        for (const std::string& id : ids) {
            api->archive().getMainConn().exec("DELETE FROM item WHERE item_id = " + id);
            left.erase(std::find(left.begin(), left.end(), id));
        }
        Page page = get("q=eland&ps=20&cache=1&page=" + std::to_string(c.page));
        ASSERT_EQ(page.error, "");
        const size_t from = static_cast<size_t>(c.page - 1) * 20;
        const size_t to = std::min(from + 20, left.size());
        const size_t pages = (left.size() + 19) / 20;
        EXPECT_EQ(page.ids, std::vector<std::string>(left.begin() + static_cast<std::ptrdiff_t>(from),
                                                     left.begin() + static_cast<std::ptrdiff_t>(to)));
        EXPECT_EQ(page.search["resultCount"], std::to_string(left.size()));
        EXPECT_EQ(page.texts["message"], "Showing results " + std::to_string(from + 1) + "-" + std::to_string(to) +
                                             " (of " + std::to_string(left.size()) + ")");
        EXPECT_EQ(page.texts["pageMessage"],
                  "Page " + std::to_string(c.page) + " (of " + std::to_string(pages) + ")");
        EXPECT_EQ(page.texts.count("nextPage") == 1, static_cast<size_t>(c.page) < pages);
    }
    // Every page after that, from the cache, is the whole ranking's.
    const std::vector<std::string> whole = get("q=eland&ps=-1").ids;
    EXPECT_EQ(whole, left);
    std::vector<std::string> paged;
    for (size_t p = 1; p <= (left.size() + 19) / 20; ++p)
        for (const std::string& id : get("q=eland&ps=20&cache=1&page=" + std::to_string(p)).ids) paged.push_back(id);
    EXPECT_EQ(paged, left);
}

// An item whose stored metadata no longer reads: its page fails with the
// item's id instead of taking the server down, and shows again once the
// row reads.
TEST_F(SearchApiDeletesTest, AnItemWhoseMetadataIsDamagedFailsItsPage) {
    search::SearchResultsCache::instance().invalidate();
    const Page before = get("q=eland&ps=20");
    ASSERT_EQ(before.error, "");
    ASSERT_GE(before.ids.size(), 3u);
    const std::string id = before.ids[2];
    xsqlite::DatabaseConn& conn = api->archive().getMainConn();
    std::string stored;
    conn.queryString("SELECT hex(metadata) FROM item WHERE item_id = " + id, stored);
    ASSERT_FALSE(stored.empty());
    conn.exec("UPDATE item SET metadata = x'0badf00d' WHERE item_id = " + id);
    search::SearchResultsCache::instance().invalidate();
    const Page damaged = get("q=eland&ps=20");
    EXPECT_NE(damaged.error.find("itemId=" + id), std::string::npos) << damaged.error;
    EXPECT_TRUE(damaged.ids.empty());

    conn.exec("UPDATE item SET metadata = x'" + stored + "' WHERE item_id = " + id);
    search::SearchResultsCache::instance().invalidate();
    const Page after = get("q=eland&ps=20");
    EXPECT_EQ(after.error, "");
    EXPECT_EQ(after.ids, before.ids);
}

}  // namespace
