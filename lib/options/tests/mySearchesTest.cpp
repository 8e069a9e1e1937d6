// The search agents of the global options over a real search manager (not
// started): the agent sections loaded into it and saved from it in a
// stable order, and adding and deleting an agent of My Searches with the
// window calls, run requests and saves that go with it.

#include "options/globalOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/store.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "testing/logCapture.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records the run requests and passes them on.
class RecordingManager : public search::SearchManager {
public:
    RecordingManager() : search::SearchManager(false, 0, tools::FilePath(), tools::FilePath(), nullptr) {}
    void requestRunAgent(search::SearchAgent* agent) override {
        runs.push_back(agent->getName());
        search::SearchManager::requestRunAgent(agent);
    }
    void requestRunAllAgents() override {
        // The asterisk stands for a run of all agents, so one list keeps single and full runs in
        // the order they were asked for.
        runs.push_back("*");
        search::SearchManager::requestRunAllAgents();
    }
    std::vector<std::string> runs;
};

// Writes the view calls into one list, so a test checks their order as well as their number. The
// insert and delete entries read the agent's name during the call, so the agent must still be
// alive then.
class RecordingView : public options::IMySearchesView {
public:
    void showMySearchesTab() override { calls.push_back("tab"); }
    void refreshMySearchesTree() override { calls.push_back("refresh"); }
    void insertSearchAgentItem(search::SearchAgent* agent) override { calls.push_back("insert " + agent->getName()); }
    void deleteSearchAgentItem(search::SearchAgent* agent) override { calls.push_back("delete " + agent->getName()); }
    std::vector<std::string> calls;
};

// An agent whose sections cannot be written.
class UnsavableAgent : public search::SearchAgent {
public:
    using search::SearchAgent::SearchAgent;
    // Throws whatever store it is given, so a test can make a save fail while the memory store
    // itself keeps working.
    void save(config::Store&, const std::string&) override { throw std::runtime_error("disk full"); }
};

// The options get plain pointers to the store and the manager, and a test may hand them the view
// too. They are declared last so that they are destroyed first, while those three still exist.
struct Fixture {
    config::MemoryStore store{"config.ini"};
    RecordingManager manager;
    RecordingView view;
    std::unique_ptr<options::GlobalOptions> options;

    explicit Fixture(const std::vector<std::string>& storedNames = {}, bool withManager = true) {
        // Sections count from 1: the names Gamma and alpha become "Search Agent 1" and "Search
        // Agent 2". This has to come before the load below, which reads them.
        for (size_t i = 0; i < storedNames.size(); ++i) storeAgent(i + 1, storedNames[i]);
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        if (withManager) env.searchManager = &manager;
        options = std::make_unique<options::GlobalOptions>(env);
        options->searchAgents().load();
    }
    void storeAgent(size_t n, const std::string& name) {
        store.setVal("Search Agent " + std::to_string(n), "Name", name);
        // The query is derived from the name, so a test can tell whether a section's other values
        // stayed with their agent through a save.
        store.setVal("Search Agent " + std::to_string(n), "QueryString", name + " query");
    }
    // The agent is built on the fixture's manager but belongs to the caller until it is added.
    std::unique_ptr<search::SearchAgent> agent(const std::string& name) {
        auto made = std::make_unique<search::SearchAgent>(&manager);
        made->setName(name);
        return made;
    }
    // The names in "Search Agent 1", "2", ... up to the first missing one.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (int n = 1; store.findSection("Search Agent " + std::to_string(n)); ++n)
            names.push_back(store.getString("Search Agent " + std::to_string(n), "Name", ""));
        return names;
    }
};

TEST(SearchAgentsSection, LoadsIntoTheManagerAndSavesInTheStoredOrder) {
    Fixture f({"Gamma", "alpha", "Beta"});
    EXPECT_EQ(f.options->searchAgents().getSearchAgentCount(), 3u);
    // Added in the reverse of their allocation, so that the manager's
    // pointer order differs from the order they came in.
    auto later = f.agent("Later");
    auto first = f.agent("First");
    // With both flags false the add neither shows nor saves, so the sections stay as stored until
    // the explicit save below.
    f.options->addSearchAgentToMySearches(std::move(first), false, false);
    f.options->addSearchAgentToMySearches(std::move(later), false, false);
    // These two go straight to the manager, past the options, which therefore have no place for
    // them in their order. Adding b before a shows that the save sorts them by name.
    f.manager.addAgent(f.agent("Outside b"));
    f.manager.addAgent(f.agent("Outside a"));
    f.options->searchAgents().save(true);
    EXPECT_THAT(f.storedNames(), ElementsAre("Gamma", "alpha", "Beta", "First", "Later", "Outside a", "Outside b"))
        << "loaded and added in their order, the manager's others by name";
    EXPECT_EQ(f.store.getString("Search Agent 2", "QueryString", ""), "alpha query");

    // A gap ends the agents: section 3 stays in the file unread.
    for (int n = 2; n <= 7; ++n) f.store.deleteSection("Search Agent " + std::to_string(n));
    // Sections 1 and 3 now exist without a 2, so the load below yields one agent, and the save
    // after it must leave section 3 alone.
    f.store.setVal("Search Agent 3", "Name", "Beta changed");
    f.options->searchAgents().load();
    EXPECT_EQ(f.manager.getAgentCount(), 1u) << "reloading replaces the agents";
    f.options->searchAgents().save(true);
    EXPECT_EQ(f.store.getString("Search Agent 1", "Name", ""), "Gamma");
    EXPECT_FALSE(f.store.findSection("Search Agent 2"));
    EXPECT_EQ(f.store.getString("Search Agent 3", "Name", ""), "Beta changed");

    // Two stored agents of one name (ignoring case) end the load.
    f.storeAgent(2, "GAMMA");
    // GAMMA in section 2 closes the gap and clashes with Gamma from section 1.
    EXPECT_THAT(
        [&] { f.options->searchAgents().load(); },
        ::testing::ThrowsMessage<std::exception>(HasSubstr("There is already a search agent with the same name.")));
}

TEST(MySearches, AddAnAgent) {
    struct Case {
        const char* what;
        const char* name;
        // Showing covers both the view calls and the run request: the case without it expects
        // neither, even though a view is set.
        bool show;
        bool save;
        bool withView;
        bool refused;
        std::vector<std::string> calls;
        std::vector<std::string> runs;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"shown and saved",
         "Beta",
         true,
         true,
         true,
         false,
         {"tab", "refresh", "insert Beta"},
         {"Beta"},
         {"Alpha", "Beta"}},
        {"saved only", "Beta", false, true, true, false, {}, {}, {"Alpha", "Beta"}},
        {"shown only", "Beta", true, false, true, false, {"tab", "refresh", "insert Beta"}, {"Beta"}, {"Alpha"}},
        {"shown without a main window", "Beta", true, true, false, false, {}, {"Beta"}, {"Alpha", "Beta"}},
        {"a name in use, other case", "ALPHA", true, true, true, true, {}, {}, {"Alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f({"Alpha"});
        if (c.withView) f.options->setMySearchesView(&f.view);
        auto agent = f.agent(c.name);
        // Taken before the move, because a successful add leaves the unique_ptr empty. The raw
        // pointer then identifies the agent in the checks below.
        search::SearchAgent* const given = agent.get();
        if (c.refused) {
            EXPECT_THAT([&] { f.options->addSearchAgentToMySearches(std::move(agent), c.show, c.save); },
                        ::testing::ThrowsMessage<std::exception>(
                            HasSubstr("There is already a search agent with the same name.")));
            // std::move is only a cast, so the pointer stays here as long as the call throws
            // before moving from it. A parameter taken by value would already have emptied it.
            EXPECT_EQ(agent.get(), given) << "the caller keeps a refused agent";
        } else {
            EXPECT_EQ(f.options->addSearchAgentToMySearches(std::move(agent), c.show, c.save), given);
        }
        EXPECT_EQ(f.manager.isAgentActive(given), !c.refused);
        EXPECT_EQ(f.view.calls, c.calls);
        EXPECT_EQ(f.manager.runs, c.runs);
        EXPECT_EQ(f.storedNames(), c.stored);
    }
}

TEST(MySearches, DeleteAnAgent) {
    Fixture f({"Alpha", "Beta", "Gamma"});
    f.options->setMySearchesView(&f.view);
    search::SearchAgent* beta = f.manager.findAgent("Beta");
    ASSERT_NE(beta, nullptr);
    f.options->deleteSearchAgentFromMySearches(beta);
    // Nothing in this test keeps the agent alive after the delete, so beta serves as an address to
    // look up and must not be dereferenced here.
    EXPECT_FALSE(f.manager.isAgentActive(beta));
    EXPECT_THAT(f.view.calls, ElementsAre("delete Beta"));
    EXPECT_THAT(f.manager.runs, ElementsAre("*")) << "every remaining agent runs again";
    // Gamma moves from section 3 to section 2. If the old section 3 were left behind, the list
    // would read Alpha, Gamma, Gamma.
    EXPECT_THAT(f.storedNames(), ElementsAre("Alpha", "Gamma")) << "saved, the old last section gone";
}

TEST(MySearches, AFailingSaveIsLoggedNotThrown) {
    Fixture f({"Alpha"});
    auto bad = std::make_unique<UnsavableAgent>(&f.manager);
    bad->setName("Bad");
    testing_support::LogCapture log;
    search::SearchAgent* added = nullptr;
    // The argument converts to a temporary unique_ptr of the base class, which leaves bad empty
    // whatever the outcome, so the agent is followed through the returned pointer.
    EXPECT_NO_THROW(added = f.options->addSearchAgentToMySearches(std::move(bad), false, true));
    EXPECT_TRUE(f.manager.isAgentActive(added)) << "the agent stays in the manager";
    EXPECT_THAT(log.text(), HasSubstr("Couldn't save SearchAgents: disk full"));
    // Deleting saves as well, and the unsavable agent is still in the manager, so this save meets
    // the same exception and must not let it out either.
    EXPECT_NO_THROW(f.options->deleteSearchAgentFromMySearches(f.manager.findAgent("Alpha")));
    EXPECT_EQ(f.manager.getAgentCount(), 1u);
}

TEST(MySearches, WithoutASearchManager) {
    // The fixture's manager exists all the same and agents can be built on it, but the options are
    // not told of it.
    Fixture f({"Alpha"}, false);
    EXPECT_EQ(f.options->searchAgents().getSearchAgentCount(), 0u);
    auto agent = f.agent("Beta");
    EXPECT_ANY_THROW(f.options->addSearchAgentToMySearches(std::move(agent), true, true));
    EXPECT_NE(agent, nullptr) << "nothing took the agent";
    // With no manager there are no agents to write. Treating that as an empty list would delete
    // the user's stored sections, so the save must leave them untouched.
    f.options->searchAgents().save(true);
    EXPECT_THAT(f.storedNames(), ElementsAre("Alpha")) << "the stored agents stay as they are";
}

}  // namespace
