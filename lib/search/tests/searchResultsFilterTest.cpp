/*
 * Checks the filter that works beside the search engine in two steps. parseCriteria takes
 * operators such as site:, state: and folder: out of the query text and turns them into criteria;
 * acceptItem then keeps or drops a hit by them. Facts about a channel come through a finder set
 * for the whole process, played here by a map of fake channels. The tests try the steps singly and
 * together, including a channel that does not exist and no finder at all.
 */
#include "search/searchResultsFilter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using search::FilterChannel;
using search::FilterChannelFinder;
using search::SearchCriteria;
using search::SearchResult;
using search::SearchResultsFilter;

struct FakeChannel {
    std::string name;
    std::set<uint32_t> viewed;
    std::string feedUrl;
    std::string homeUrl;
    // Folder ids and names the channel is filed in; parents count with
    // sub-folders.
    std::vector<std::pair<std::string, std::string>> folders;
    std::vector<std::pair<std::string, std::string>> parents;
};

class FakeView : public FilterChannel {
public:
    // Holds a reference, so the view is good only while its channel stays in the finder's map.
    explicit FakeView(const FakeChannel& c) : c_(c) {}
    std::string getShortName() const override { return c_.name; }
    bool isItemViewed(uint32_t id) const override { return c_.viewed.count(id) != 0; }
    std::string getFeedUrl() const override { return c_.feedUrl; }
    std::string getHomeUrl() const override { return c_.homeUrl; }
    // Direct folders match whatever sub says; the wider list is tried only when it is set.
    bool isInFolder(const std::string& id, bool sub) const override {
        for (const auto& f : c_.folders) {
            if (f.first == id) return true;
        }
        if (sub) {
            for (const auto& f : c_.parents) {
                if (f.first == id) return true;
            }
        }
        return false;
    }
    bool isInFolderNamed(const std::string& name, bool sub) const override {
        for (const auto& f : c_.folders) {
            if (f.second == name) return true;
        }
        if (sub) {
            for (const auto& f : c_.parents) {
                if (f.second == name) return true;
            }
        }
        return false;
    }

private:
    const FakeChannel& c_;
};

class FakeFinder : public FilterChannelFinder {
public:
    std::unique_ptr<FilterChannel> findChannel(int32_t id) override {
        auto found = channels.find(id);
        // Null stands for an unknown channel, such as 99 in the cases below.
        if (found == channels.end()) return nullptr;
        return std::make_unique<FakeView>(found->second);
    }
    std::map<int32_t, FakeChannel> channels;
};

class ResultsFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string guid = "12345678-1234-1234-1234-123456789012";
        // Item 10 is the viewed one. The channel is filed directly in My News, and Everything is
        // reached only with sub-folders.
        finder.channels[1] = {"News", {10}, "http://feeds.example.com/rss", "http://www.news.org/", {{guid, "My News"}},
                              {{"87654321-4321-4321-4321-210987654321", "Everything"}}};
        SearchResultsFilter::setChannelFinder(&finder);
    }
    // The finder dies with the fixture while the filter lives on, so the pointer is cleared after
    // each test.
    void TearDown() override { SearchResultsFilter::setChannelFinder(nullptr); }

    // The text the engine would get, and whether each (item id, channel,
    // URL) passes.
    std::string parse(const std::string& text, std::unique_ptr<SearchCriteria>& criteria) {
        std::string t = text;
        // parseCriteria edits the string in place, hence the copy, and hands back criteria the
        // caller owns; those of an earlier parse are deleted here.
        criteria.reset(filter.parseCriteria(t));
        return t;
    }
    bool accepts(const SearchCriteria& c, uint32_t item, int32_t channel, const std::string& url) {
        SearchResult r;
        r.itemId = item;
        r.localChannelId = channel;
        r.score = 0.5f;
        return filter.acceptItem(&c, r, url);
    }

    SearchResultsFilter& filter = SearchResultsFilter::instance();
    FakeFinder finder;
};

TEST_F(ResultsFilterTest, OperatorsLeaveTheTextAndFillTheCriteria) {
    struct Case {
        std::string in;
        std::string engineText;
    };
    // An operator is overwritten with as many blanks, and the ends are trimmed. folder:"My News"
    // has 16 characters, so with the blank on each side 18 remain between foo and bar. An
    // unterminated quote reaches just to the next blank: 20 characters and two blanks make 22.
    // Operator names are case-sensitive, so Site: stays in the text.
    const std::vector<Case> cases = {
        {"site:example.com foo", "foo"},
        {"foo folder:\"My News\" bar", "foo" + std::string(18, ' ') + "bar"},
        {"site:a.com !site:b.com state:READ smartsite:yes subfolders:no", ""},
        {"Site:example.com foo", "Site:example.com foo"},
        {"x site: folder:\"\" y", "x" + std::string(17, ' ') + "y"},
        {"foo folder:\"unterminated bar", "foo" + std::string(22, ' ') + "bar"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SearchCriteria> criteria;
        EXPECT_EQ(parse(c.in, criteria), c.engineText) << c.in;
    }
    std::unique_ptr<SearchCriteria> criteria;
    parse("site:a.com !site:b\\c.com state:READ smartsite:maybe smartsite:yes subfolders:no folder:\"My News\" "
          "!folder:Old folder:\"unterminated",
          criteria);
    EXPECT_EQ(criteria->sites, (std::set<std::string>{"a.com"}));
    // Backslashes in a site become slashes.
    EXPECT_EQ(criteria->excludedSites, (std::set<std::string>{"b/c.com"}));
    // State values are lowercased.
    EXPECT_EQ(criteria->itemStates, (std::set<std::string>{"read"}));
    EXPECT_TRUE(criteria->smartSite);
    EXPECT_FALSE(criteria->includeSubFolders);
    // Without its closing quote the value keeps the opening one as part of the name.
    EXPECT_EQ(criteria->folders, (std::set<std::string>{"\"unterminated", "My News"}));
    EXPECT_EQ(criteria->excludedFolders, (std::set<std::string>{"Old"}));
    parse("x site: folder:\"\"", criteria);
    // Operators without a value leave the text but add nothing to the criteria.
    EXPECT_TRUE(criteria->sites.empty());
    EXPECT_TRUE(criteria->folders.empty());
}

TEST_F(ResultsFilterTest, SitesMatchTheirHostOrAParentDomainAndTheirPath) {
    struct Case {
        const char* site;
        const char* url;
        bool match;
    };
    const Case cases[] = {
        {"example.com", "http://example.com/a", true},
        {"example.com", "http://www.example.com/a", true},
        {"example.com", "http://badexample.com/a", false},
        {"EXAMPLE.com", "https://www.Example.COM", true},
        {"example.com/path", "http://example.com/path/x", true},
        {"example.com/path", "http://example.com/other", false},
        {"example.com\\path", "http:\\\\example.com\\path\\x", true},
        {"www.example.com", "http://example.com/", false},
        {"example.com", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SearchResultsFilter::hostMatches(c.site, c.url), c.match) << c.site << " " << c.url;
}

TEST_F(ResultsFilterTest, ResultsAreKeptOrDroppedByStateSiteAndFolder) {
    struct Case {
        std::string query;
        uint32_t item;
        int32_t channel;
        std::string url;
        bool kept;
    };
    const std::string guid = "12345678-1234-1234-1234-123456789012";
    // Conditions must hold together, so read with unread drops both the viewed item 10 and the
    // unviewed 11. State and folder need the channel and drop a hit from the unknown 99, while a
    // site is checked on the URL. With smartsite the channel's feed or home address may match
    // instead: a hit at b.com passes site:news.org because that is channel 1's home. Sub-folders
    // are left out unless asked for.
    const std::vector<Case> cases = {
        {"state:read", 10, 1, "http://a.com/", true},
        {"state:read", 11, 1, "http://a.com/", false},
        {"state:unread", 10, 1, "http://a.com/", false},
        {"state:unread", 11, 1, "http://a.com/", true},
        {"state:read state:unread", 10, 1, "http://a.com/", false},
        {"state:read state:unread", 11, 1, "http://a.com/", false},
        {"state:unread", 11, 99, "http://a.com/", false},  // no such channel
        {"state:other", 11, 1, "http://a.com/", true},
        {"site:a.com", 11, 1, "http://www.a.com/x", true},
        {"site:a.com", 11, 1, "http://b.com/x", false},
        {"!site:a.com", 11, 1, "http://www.a.com/x", false},
        {"!site:a.com", 11, 1, "http://b.com/x", true},
        {"site:news.org", 11, 1, "http://b.com/x", false},
        {"site:news.org smartsite:1", 11, 1, "http://b.com/x", true},
        {"site:feeds.example.com smartsite:true", 11, 1, "http://b.com/x", true},
        {"site:news.org smartsite:1", 11, 99, "http://b.com/x", false},
        {"site:b.com smartsite:1", 11, 99, "http://b.com/x", true},
        {"folder:\"My News\"", 11, 1, "", true},
        {"folder:" + guid, 11, 1, "", true},
        {"folder:Other", 11, 1, "", false},
        {"folder:\"My News\"", 11, 99, "", false},
        {"!folder:\"My News\"", 11, 1, "", false},
        {"!folder:Other", 11, 1, "", true},
        {"folder:Everything", 11, 1, "", false},
        {"folder:Everything subfolders:yes", 11, 1, "", true},
        {"folder:87654321-4321-4321-4321-210987654321 subfolders:yes", 11, 1, "", true},
        {"foo", 11, 99, "", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SearchCriteria> criteria;
        parse(c.query + " word", criteria);
        EXPECT_EQ(accepts(*criteria, c.item, c.channel, c.url), c.kept) << c.query << " item " << c.item;
    }
}

TEST_F(ResultsFilterTest, WithoutAChannelFinderChannelChecksReject) {
    // Replaces the finder from SetUp: state and folder conditions now have nothing to ask and drop
    // the hit, while the site condition below needs just the URL.
    SearchResultsFilter::setChannelFinder(nullptr);
    std::unique_ptr<SearchCriteria> criteria;
    parse("state:unread folder:x", criteria);
    EXPECT_FALSE(accepts(*criteria, 1, 1, "http://a.com/"));
    parse("site:a.com", criteria);
    EXPECT_TRUE(accepts(*criteria, 1, 1, "http://a.com/"));
}

}  // namespace
