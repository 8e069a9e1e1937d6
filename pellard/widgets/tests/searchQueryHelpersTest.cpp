/*
 * Checks the search helpers from the plain functions up to a whole query run. Address building,
 * port choice and list merging are compared by value, and the combo box fillers are read back as
 * label and data pairs. Saved queries go through real options objects over an in-test store. The
 * query runs use a fake host and fake documents that record what they are told, so window reuse,
 * call order and the final address can be checked without a real window.
 */
#include "pellard/widgets/searchQueryHelpers.h"

#include "config/iniFileStore.h"
#include "pellard/tests/guiTestSupport.h"
#include "options/globalOptions.h"
#include "rss/feedParser.h"
#include "search/searchAgent.h"
#include "tools/textUtils.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string rssFormatName(int32_t f) { return rss::feedItemDescriptionFormatToString(f); }

// Joins label and item data as "label=data", so that one comparison covers both and their order,
// for example "90%=90".
std::vector<std::string> items(const QComboBox& combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo.count(); ++i)
        out.push_back(combo.itemText(i).toStdString() + "=" + std::to_string(combo.itemData(i).toLongLong()));
    return out;
}

TEST(SearchQueryHelpersTest, PageAddress) {
    struct Case {
        const char* what;
        SearchQueryUrl parts;
        std::string expected;
    };
    SearchQueryUrl adHoc;
    adHoc.port = 2700;
    adHoc.queryNumber = 5;
    adHoc.descriptionFormat = 1;
    adHoc.token = "tok";
    SearchQueryUrl agent = adHoc;
    agent.sourceCode = 2;
    agent.withAgent = true;
    // The cut-off is a fraction here but a whole percentage in the address: 0.456 is 45.6 %,
    // rounded to minScore=46, where cutting off the decimals would give 45.
    agent.scoreCutoff = 0.456f;
    agent.resultsPerPage = 25;
    agent.localChannelId = 42;
    SearchQueryUrl noCutoff = agent;
    // A zero cut-off and an unset channel id drop their parameters from the address altogether,
    // but a zero page size is still written, as pageSize=0.
    noCutoff.scoreCutoff = 0;
    noCutoff.resultsPerPage = 0;
    noCutoff.localChannelId.reset();
    const Case cases[] = {
        {"ad hoc", adHoc,
         "http://127.0.0.1:2700/search/query?format=html&pQuery=5&sc=1&fidf=Excerpt&pageSize=0&token=tok&local=1"},
        {"agent", agent,
         "http://127.0.0.1:2700/search/query?format=html&pQuery=5&sc=2&minScore=46&lci=42&fidf=Excerpt&pageSize=25&"
         "token=tok&local=1"},
        {"agent without cut-off", noCutoff,
         "http://127.0.0.1:2700/search/query?format=html&pQuery=5&sc=2&fidf=Excerpt&pageSize=0&token=tok&local=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string url = buildSearchQueryUrl(c.parts);
        // The format's name is the parser module's; only its place is ours.
        const std::string name = rssFormatName(c.parts.descriptionFormat);
        // "Excerpt" in the table is a placeholder of seven characters, replaced by the name the
        // parser gives for this format. Each expected address has to contain it, since replace()
        // throws when find() reports npos.
        std::string expected = c.expected;
        expected.replace(expected.find("Excerpt"), 7, name);
        EXPECT_EQ(expected, url);
    }

    // A configured port such as 2700 wins. Both 2604 and 0 give way to the second argument, and
    // 2604 is the result when both are 0.
    EXPECT_EQ(2700, localInterfacePort(2700, 3000));
    EXPECT_EQ(3000, localInterfacePort(2604, 3000));
    EXPECT_EQ(3000, localInterfacePort(0, 3000));
    EXPECT_EQ(2604, localInterfacePort(0, 0));
}

TEST(SearchQueryHelpersTest, SavedQueryTexts) {
    const std::vector<std::string> saved{"one", "two", "three"};
    // The new text goes to the front, its older copy is removed, and the list is then cut to the
    // limit: with a limit of 2, "two" and "one" stay and "three" falls off. Matching is
    // case-sensitive, so "One" does not displace "one".
    EXPECT_EQ((std::vector<std::string>{"two", "one", "three"}), mergeSavedQueryStrings("two", saved, 10));
    EXPECT_EQ((std::vector<std::string>{"two", "one"}), mergeSavedQueryStrings("two", saved, 2));
    EXPECT_EQ((std::vector<std::string>{"One", "one", "two"}), mergeSavedQueryStrings("One", saved, 3));
    EXPECT_EQ((std::vector<std::string>{"new"}), mergeSavedQueryStrings("new", saved, 1));

    QComboBox combo;
    combo.addItem(QStringLiteral("stale"));
    tools::setNewlineMarker(tools::kDefaultNewlineMarkerSetting);
    // Filling replaces what the box held, so "stale" is gone and two entries remain. The marker
    // must be set before this call, because the line break in "a\nb" is turned into U+21B5 while
    // the entry is added.
    fillSavedQueriesComboBox(&combo, {"a\nb", "c"});
    tools::setNewlineMarker("");
    ASSERT_EQ(2, combo.count());
    EXPECT_EQ(QStringLiteral("a\u21b5b"), combo.itemText(0));
    EXPECT_EQ(QStringLiteral("c"), combo.itemText(1));
}

TEST(SearchQueryHelpersTest, AdHocQueriesAreKeptInTheGlobalOptions) {
    config::IniFileStore store;
    options::GlobalOptionsEnvironment environment;
    // The environment holds a plain pointer to the store, which is declared first and so outlives
    // the options objects using it.
    environment.userStore = &store;
    options::GlobalOptions globalOptions(environment);
    globalOptions.search().setSavedQueryStrings({"one", "two", "three"});
    saveQueryString(globalOptions, "two", false);
    EXPECT_EQ((std::vector<std::string>{"two", "one", "three"}), globalOptions.search().getSavedQueryStrings());

    storeAdHocQuery(globalOptions, search::Query("rivers", true, search::Query::kDefaultLocations));
    EXPECT_EQ((std::vector<std::string>{"rivers", "two", "one", "three"}),
              globalOptions.search().getSavedQueryStrings());
    search::Query last;
    globalOptions.search().getSavedQuery(last);
    EXPECT_EQ("rivers", last.getQueryString());
    EXPECT_TRUE(last.getEscapeSpecialChars());
    // Saved into the user's store.
    options::GlobalOptions reread(environment);
    // A second options object over the same store shows what was really written out, not what the
    // first one holds in memory. The four entries are "rivers", "two", "one" and "three".
    reread.search().load();
    EXPECT_EQ(4u, reread.search().getSavedQueryStrings().size());
}

TEST(SearchQueryHelpersTest, ScoreAndContentModeChoosers) {
    QComboBox scores;
    fillMinScoreComboBox(&scores);
    ASSERT_EQ(10, scores.count());
    EXPECT_EQ("None=0", items(scores).front());
    EXPECT_EQ("90%=90", items(scores).back());
    for (auto [score, shown] : std::vector<std::pair<double, const char*>>{
             {0.5, "50%"}, {0.456, ""}, {0.3, "30%"}, {1.0, "None"}, {0.0, "None"}, {-2, "None"}}) {
        // Each case starts from the same row, so a result cannot be carried over from the case
        // before. A score without a row of its own, such as 0.456, leaves the text blank, while
        // 1.0, 0 and negative scores select "None".
        scores.setCurrentIndex(5);
        selectMinScore(&scores, score);
        EXPECT_EQ(QString::fromUtf8(shown), scores.currentText()) << score;
    }
    EXPECT_EQ("", contentModeName(7));

    QComboBox modes;
    fillContentModeComboBox(&modes);
    EXPECT_EQ((std::vector<std::string>{"Excerpt=1", "Full content=0", "Plain text=2", "None=3"}), items(modes));
    QComboBox withDefault;
    fillContentModeComboBoxWithDefault(&withDefault, 1);
    // The extra first entry names the default mode in its label and carries -1 as data. Mode 9 has
    // no name, so its label is the bare "Default".
    EXPECT_EQ("Default ( excerpt)=-1", items(withDefault).front());
    EXPECT_EQ(5, withDefault.count());
    QComboBox unnamed;
    fillContentModeComboBoxWithDefault(&unnamed, 9);
    EXPECT_EQ("Default=-1", items(unnamed).front());
}

// Takes ownership of the query and keeps its number and address, so a test can compare all three
// after the run.
struct FakeDocument : ISearchResultsDocument {
    void setQuery(std::unique_ptr<search::Query> q, uint64_t n) override {
        query = std::move(q);
        number = n;
    }
    void navigateFirstView(const std::string& u) override { url = u; }
    std::unique_ptr<search::Query> query;
    uint64_t number = 0;
    std::string url;
};

// Logs window, find box and last-query calls in order; the plain getters leave no trace. The
// documents vector owns each document, and shared only points at one of them, which stays valid as
// the vector grows because the elements are unique_ptrs. With canMake off, a request for a
// document that does not exist yet yields null.
struct FakeHost : ISearchQueryHost {
    int configuredPort() override { return 2604; }
    int listenerPort() override { return 2999; }
    std::string apiToken() override { return "t0k"; }
    bool isControlDown() override { return control; }
    void windowOpening() override { calls.push_back("opening"); }
    void windowOpened(ISearchResultsDocument* d) override { calls.push_back(d ? "opened" : "opened none"); }
    ISearchResultsDocument* newResultsDocument() override {
        calls.push_back("new");
        if (!canMake) return nullptr;
        documents.push_back(std::make_unique<FakeDocument>());
        return documents.back().get();
    }
    ISearchResultsDocument* sharedResultsDocument() override {
        calls.push_back("shared");
        if (!shared) {
            if (!canMake) return nullptr;
            documents.push_back(std::make_unique<FakeDocument>());
            shared = documents.back().get();
        }
        return shared;
    }
    void setFindBoxText(const std::string& text) override { calls.push_back("find box " + text); }
    void storeLastQuery(const search::Query& q) override { calls.push_back("last " + q.getQueryString()); }

    bool control = false, canMake = true;
    FakeDocument* shared = nullptr;
    std::vector<std::unique_ptr<FakeDocument>> documents;
    std::vector<std::string> calls;
};

TEST(SearchQueryHelpersTest, ResultsWindowsAreReusedUnlessAskedOrControlIsDown) {
    FakeHost host;
    search::Query first("rivers", false, search::Query::kDefaultLocations);
    ISearchResultsDocument* a = runSearchQuery(host, nullptr, first, kSearchSourceAdHoc, 0, false, std::nullopt);
    ISearchResultsDocument* b = runSearchQuery(host, nullptr, first, kSearchSourceAdHoc, 0, false, std::nullopt);
    EXPECT_EQ(a, b);
    // Either the Control key or the sixth argument forces a new document; with neither, the shared
    // one is handed out again, as a and b show.
    host.control = true;
    ISearchResultsDocument* c = runSearchQuery(host, nullptr, first, kSearchSourceAdHoc, 0, false, std::nullopt);
    EXPECT_NE(a, c);
    host.control = false;
    ISearchResultsDocument* d = runSearchQuery(host, nullptr, first, kSearchSourceAdHoc, 0, true, std::nullopt);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    // Later runs append to the same log, so only its first five entries belong to the first run.
    EXPECT_EQ((std::vector<std::string>{"opening", "shared", "opened", "find box rivers", "last rivers"}),
              std::vector<std::string>(host.calls.begin(), host.calls.begin() + 5));

    auto* doc = static_cast<FakeDocument*>(d);
    ASSERT_NE(nullptr, doc->query);
    EXPECT_EQ("rivers", doc->query->getQueryString());
    EXPECT_NE(std::string::npos, doc->url.find("http://127.0.0.1:2999/"));
    // The number passed to setQuery must be the one in the address, as it ties the requested page
    // to the stored query.
    EXPECT_NE(std::string::npos, doc->url.find("&pQuery=" + std::to_string(doc->number) + "&"));
    EXPECT_NE(std::string::npos, doc->url.find("&token=t0k&local=1"));

    // An agent's query is not an ad-hoc one: no find box, no last query.
    search::SearchAgent agent(nullptr);
    agent.setQuery(search::Query("lakes", true, search::Query::kDefaultLocations));
    agent.setScoreCutoff(0.456f);
    agent.setFeedItemDescriptionFormat(-1);
    host.calls.clear();
    auto* e = static_cast<FakeDocument*>(runSearchAgentQuery(host, agent, 2, 7));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ((std::vector<std::string>{"opening", "shared", "opened"}), host.calls);
    // sc=2 and lci=7 are the last two arguments of the run, and minScore=46 is the agent's 0.456
    // rounded.
    EXPECT_NE(std::string::npos, e->url.find("&sc=2&minScore=46&lci=7&"));
    EXPECT_TRUE(search::Query::getDefaultEscapeSpecialChars());

    // No window: the opening ends and the query goes.
    FakeHost none;
    none.canMake = false;
    EXPECT_EQ(nullptr, runSearchQuery(none, nullptr, first, kSearchSourceAdHoc, 0, false, std::nullopt));
    // windowOpened is called even without a document, with null, so it still pairs with
    // windowOpening. The find box and the last query stay untouched.
    EXPECT_EQ((std::vector<std::string>{"opening", "shared", "opened none"}), none.calls);
    // The default is static state of search::Query and would otherwise carry over into tests that
    // run later.
    search::Query::setDefaultEscapeSpecialChars(false);
}

}  // namespace
