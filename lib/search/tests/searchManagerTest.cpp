/*
 * Exercises a search manager and its agents: adding, requesting, running in passes, stopping, and
 * clearing up what the manager installs for the whole process. A request only queues an agent; a
 * pass then runs the queued agents, replaces the table of items and the agents that found them,
 * and ends with a "complete" event. Passes run on the manager's own thread after start(), where
 * tests must wait for the listener, or on the test's thread through a direct runAgents(). Probe
 * agents block inside a run to fix the order of the two threads. Later tests cover loading from a
 * store, deferred index updates, revised feed items and the event classes.
 */
#include "agentTestSupport.h"
#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "search/searchEvents.h"
#include "tools/fileSystem.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <sstream>

namespace {

using search::SearchAgent;
using search_test::AgentFixture;

// Counts its runs; optionally blocks in them until released.
class ProbeAgent : public SearchAgent {
public:
    ProbeAgent(search::SearchManager* owner, std::string name, bool block) : SearchAgent(owner), block_(block) {
        setName(name);
    }
    // Counts first and signals second, so a test woken by "entered" already sees this run in
    // "runs". Only then does it block, holding the manager's thread inside the pass until the test
    // sets "release".
    void run(search::Index*) override {
        ++runs;
        entered.set();
        if (block_) release.wait();
    }
    std::atomic<int> runs{0};
    // Resets itself, so one wait uses up one run's signal and a second wait really waits for the
    // second run.
    platform::Event entered{platform::Event::Reset::Auto};
    // Stays set once set: later runs pass straight through until a test resets it, which must
    // happen before the run is requested.
    platform::Event release{platform::Event::Reset::Manual};

private:
    bool block_;
};

class SearchManagerTest : public AgentFixture {};

TEST_F(SearchManagerTest, APassTablesTheResultsOfEveryAgentAndReportsTheOneThatFailed) {
    addAgent("Kernel", "kernel");
    addAgent("Kernel release", "kernel release");
    addAgent("Garden", "garden");
    // Only exclusions: the query parser refuses it at every run.
    addAgent("Broken", "NOT kernel");
    manager->start();
    manager->requestRunAllAgents();
    // The pass runs on the manager's thread, so the table and the events may be looked at only
    // after this wait.
    listener.waitForPasses(1);

    EXPECT_EQ(table(),
              "Garden tips: Garden\n"
              "Kernel bug fixed: Kernel\n"
              "Kernel news today: Kernel\n"
              "Kernel release notes: Kernel Kernel release\n");
    {
        // The score list belongs to the manager, so it is read under the manager's lock. The block
        // gives the lock back before the next pass is requested.
        CThreadSafetyExSharedLock guard(&manager->getLock());
        const search::AgentScoreList* both = manager->getAgentScoresForItem(ids["Kernel release notes"]);
        ASSERT_NE(both, nullptr);
        // Both "Kernel" and "Kernel release" found this item; the list is ordered with the best
        // score first.
        EXPECT_GE((*both)[0].score, (*both)[1].score);
        EXPECT_EQ(manager->getChannelsWithResults(), (std::set<int32_t>{1, 2}));
        EXPECT_EQ(manager->getAgentScoresForItem(999999), nullptr);
    }
    std::vector<std::string> lines = listener.take();
    ASSERT_EQ(lines.size(), 2u);
    // A match of rfind at position 0 means "starts with", which leaves the detail after the bar
    // open. The failure is reported ahead of "complete", so one bad agent does not end the pass
    // for the others.
    EXPECT_EQ(lines[0].rfind("error Can't run search agent \"Broken\". | ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "complete");

    // Another pass with nothing new finds each item once per agent again.
    const std::string first = table();
    manager->requestRunAllAgents();
    // The listener counts passes from the start of the test, so 2 here means one more than before,
    // and the later waits go on to 3 and 4.
    listener.waitForPasses(2);
    EXPECT_EQ(table(), first);

    // A pass of one agent leaves that agent's results alone.
    manager->requestRunAgent(manager->findAgent("GARDEN"));
    listener.waitForPasses(3);
    // Each pass builds the table anew: the Kernel results of the pass before are gone because only
    // Garden ran.
    EXPECT_EQ(table(), "Garden tips: Garden\n");

    // New items reach the next pass.
    save(2, {{"Kernel news today", "http://news.example.com/4"}, {"Garden party", "http://garden.example.net/5"}});
    manager->requestRunAgent(manager->findAgent("Garden"));
    listener.waitForPasses(4);
    EXPECT_EQ(table(), "Garden party: Garden\nGarden tips: Garden\n");

    std::ostringstream dump;
    manager->dumpAgentResults(dump, "> ");
    EXPECT_NE(dump.str().find("> - itemId = " + std::to_string(ids["Garden tips"]) + ":\n>   - "), std::string::npos);

    EXPECT_TRUE(manager->stop(-1));
    EXPECT_FALSE(manager->isStarted());
    // A successful stop also removes the agents, so a restart has to add them again.
    EXPECT_EQ(manager->getAgentCount(), 0u);
}

TEST_F(SearchManagerTest, AgentsAreHeldByNameRetiredAndSkipped) {
    SearchAgent* kernel = addAgent("Kernel", "kernel");
    EXPECT_THROW(addAgent("KERNEL", "x"), search::Exception);
    auto duplicate = std::make_unique<SearchAgent>(manager.get());
    duplicate->setName("kernel");
    // std::move only offers the pointer. The name is refused before ownership is taken, so the
    // throw leaves the agent with the caller, even though the names differ in case.
    EXPECT_THROW(manager->addAgent(std::move(duplicate)), search::Exception);
    EXPECT_NE(duplicate, nullptr);  // the caller keeps it
    EXPECT_EQ(manager->findAgent("kERNEL"), kernel);
    EXPECT_EQ(manager->findAgent("Kerne"), nullptr);

    // Before any pass: no table and an empty dump.
    std::ostringstream dump;
    manager->dumpAgentResults(dump, nullptr);
    EXPECT_EQ(dump.str(), "");
    EXPECT_EQ(manager->getAgentScoresForItem(ids["Kernel bug fixed"]), nullptr);

    // Run on the test's thread: a removed agent that waits for its run is
    // skipped and adds nothing.
    SearchAgent* garden = addAgent("Garden", "garden");
    manager->requestRunAllAgents();
    // The request is already queued when the agent goes, so the pass itself has to notice that the
    // agent is no longer active.
    manager->removeAgent(kernel);
    EXPECT_FALSE(manager->isAgentActive(kernel));
    manager->runAgents();
    EXPECT_EQ(table(), "Garden tips: Garden\n");
    EXPECT_EQ(listener.take(), std::vector<std::string>{"complete"});

    // Disabled agents leave the requests for later and raise nothing.
    config::MemoryStore store;
    store.setBool("Debug", "DisableSearchAgents", true);
    manager->setConfigStore(&store);
    manager->requestRunAgent(garden);
    manager->runAgents();
    // take() hands out the lines without clearing them: the one line is still the "complete" of
    // the earlier pass. With agents enabled again the waiting request runs and makes it two.
    EXPECT_EQ(listener.take().size(), 1u);
    store.setBool("Debug", "DisableSearchAgents", false);
    manager->runAgents();
    EXPECT_EQ(listener.take().size(), 2u);
    // The store is local to this test and is destroyed before the fixture's manager, so the
    // manager must let go of it here.
    manager->setConfigStore(nullptr);

    manager->removeAllAgents();
    EXPECT_EQ(manager->getAgentCount(), 0u);
}

TEST_F(SearchManagerTest, RequestsMergeIntoOnePassAndOnesDuringAPassGetAnother) {
    auto* counting =
        static_cast<ProbeAgent*>(manager->addAgent(std::make_unique<ProbeAgent>(manager.get(), "Counting", false)));
    auto* blocking =
        static_cast<ProbeAgent*>(manager->addAgent(std::make_unique<ProbeAgent>(manager.get(), "Blocking", true)));
    // Before start there is no thread to wake: the requests wait.
    manager->requestRunAgent(counting);
    manager->requestRunAgent(counting);
    manager->requestRunAgent(counting);
    manager->start();
    // Starting a started manager is allowed; the run counts below show that it causes no extra
    // run.
    manager->start();
    manager->requestRunAgent(blocking);
    // Makes sure that Blocking is inside its run, so that the next request arrives during a pass
    // and not before it.
    blocking->entered.wait();
    manager->requestRunAgent(counting);
    blocking->release.set();
    listener.waitForPasses(2);
    // The three requests made before start merge into one run, and the one made while Blocking
    // held the thread gives the second.
    EXPECT_EQ(counting->runs.load(), 2);
    EXPECT_EQ(blocking->runs.load(), 1);

    // Busy: a stop that does not wait fails and leaves everything.
    blocking->release.reset();
    manager->requestRunAgent(blocking);
    blocking->entered.wait();
    // The thread is held in Blocking's run. A wait of 0 gives up at once and both agents stay;
    // once the run is released, the wait of -1 lasts until the thread has ended.
    EXPECT_FALSE(manager->stop(0));
    EXPECT_EQ(manager->getAgentCount(), 2u);
    blocking->release.set();
    EXPECT_TRUE(manager->stop(-1));
}

TEST_F(SearchManagerTest, TheShutdownEventEndsTheThreadAndAPassBetweenTwoAgents) {
    EXPECT_FALSE(manager->stop(0));  // never started
    auto* blocking =
        static_cast<ProbeAgent*>(manager->addAgent(std::make_unique<ProbeAgent>(manager.get(), "Blocking", true)));
    addAgent("Kernel", "kernel");
    manager->start();
    manager->requestRunAllAgents();
    blocking->entered.wait();
    // Set before the release, so the manager finds the event set as soon as Blocking returns.
    // Kernel is then not run and the pass ends without "complete", which is why the listener has
    // no lines.
    shutdown.set();
    blocking->release.set();
    // The thread ends on its own; stop then finds it gone.
    EXPECT_TRUE(manager->stop(-1));
    EXPECT_EQ(listener.take(), std::vector<std::string>{});
    // Left set, the event would end the new thread as it ended the first.
    shutdown.reset();
    // It may start again.
    addAgent("Kernel", "kernel");
    manager->start();
    manager->requestRunAllAgents();
    listener.waitForPasses(1);
    EXPECT_TRUE(manager->stop(-1));
}

// Agents as the application loads them from its store ("Search Agent "
// and a number, up to the first section that yields none), some of them
// stored badly: those fail their runs with their errors, the others run.
TEST_F(SearchManagerTest, BadlyStoredAgentsFailTheirRunsAndTheOthersRun) {
    config::MemoryStore store;
    const char* const sections[][2] = {
        {"Name", "Kernel"},        {"QueryString", "kernel"},
        {"Name", "Nowhere"},       {"SearchLocations", "0"},
        {"Name", "Odd numbers"},   {"QueryString", "garden"},
        {"Name", "Only excluded"}, {"QueryString", "NOT kernel NOT garden"},
        {"Name", "Unbalanced"},    {"QueryString", "\"kernel (release"},
        {"Name", "Empty"},         {"QueryString", ""},
        {"QueryString", "kernel"}, {"MaxResults", "1"},  // no name: loading ends here
        {"Name", "Never loaded"},  {"QueryString", "kernel"},
    };
    // Section i takes rows 2i and 2i+1, so the 16 rows make "Search Agent 1" to "Search Agent 8";
    // i = 2, for example, writes rows 4 and 5 to "Search Agent 3".
    for (size_t i = 0; i < std::size(sections) / 2; ++i) {
        const std::string section = "Search Agent " + std::to_string(i + 1);
        for (size_t k = 0; k < 2; ++k) store.setString(section, sections[2 * i + k][0], sections[2 * i + k][1]);
    }
    // Gives "Nowhere" a usable query, so that its run can fail only for its search locations of 0.
    store.setString("Search Agent 2", "QueryString", "kernel");
    // Numbers that are not numbers, or out of every range.
    for (const char* key : {"SearchWindowType", "SearchWindowVal2", "MaxResults", "ScoreCutoff", "ItemHighlightColour"})
        store.setString("Search Agent 3", key, "junk-77");
    // Too big for 32 bits (at most 2147483647) though not for 64. The agent must still load and
    // find "Garden tips", so bad numbers may not make its run fail.
    store.setString("Search Agent 3", "SearchWindowVal1", "99999999999999");

    manager->removeAllAgents();
    for (int n = 1;; ++n) {
        std::unique_ptr<SearchAgent> agent = manager->createAgent(store, "Search Agent " + std::to_string(n));
        // The seventh section has no name and yields no agent. That ends the loop with six agents
        // loaded and the eighth section unread.
        if (!agent) break;
        manager->addAgent(std::move(agent));
    }
    EXPECT_EQ(manager->getAgentCount(), 6u);
    EXPECT_EQ(manager->findAgent("Never loaded"), nullptr);

    manager->requestRunAllAgents();
    manager->runAgents();
    std::vector<std::string> lines = listener.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "complete");
    std::set<std::string> failed;
    // The last line is "complete" and the ones before it must be errors. Comparing i + 1 with the
    // size avoids subtracting from an unsigned number.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(line.rfind("error Can't run search agent \"", 0), 0u) << line;
        // The prefix up to and including the opening quote is 30 characters long. For "Nowhere"
        // the closing quote is at 37, which gives 37 - 30 = 7 characters of name.
        failed.insert(line.substr(30, line.find('"', 30) - 30));
    }
    EXPECT_TRUE(failed.count("Nowhere")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(failed.count("Only excluded")) << ::testing::PrintToString(lines);
    // An unbalanced or empty text may fail or find nothing; the others run.
    for (const std::string& name : failed)
        EXPECT_TRUE(name == "Nowhere" || name == "Only excluded" || name == "Unbalanced" || name == "Empty") << name;
    for (const std::string& line : lines) {
        if (line.find("\"Nowhere\"") != std::string::npos) {
            EXPECT_NE(line.find("No search locations were specified."), std::string::npos) << line;
        }
    }
    const std::string found = table();
    EXPECT_NE(found.find("Kernel news today: Kernel"), std::string::npos) << found;
    EXPECT_NE(found.find("Garden tips: Odd numbers"), std::string::npos) << found;
}

// Deferred index updates: once the queue has run something, the agents
// run and the channel manager is asked to update its search channels.
TEST_F(SearchManagerTest, ADeferredRunAsksForTheAgentsAndTheSearchChannels) {
    class CountingChannels : public channels::ChannelManager {
    public:
        using channels::ChannelManager::ChannelManager;
        // Takes the place of the real update, so the test sees the request itself and no search
        // channel has to exist.
        void updateSearchChannels() override { ++updates; }
        std::atomic<int> updates{0};
    };
    tools::createDirectory(tools::DirPath(dir.file("Channels") + "/"));
    CountingChannels channelManager(tools::DirPath(dir.file("Channels") + "/"), tools::DirPath(dir.path() + "/"),
                                    index.get());
    manager->setChannelManager(&channelManager, nullptr);
    addAgent("Volcano", "volcano");
    manager->start();

    index->setUpdatesWindow(search::Index::UpdatesDeferred, nullptr);
    save(2, {{"Volcano erupts", "http://volcano.example.com/1"}});
    // Saving has only queued the index update. Until the queue is run, neither the agents nor the
    // search channels are asked for anything.
    EXPECT_EQ(index->countDeferredUpdates(), 1);
    EXPECT_EQ(listener.passes(), 0);
    EXPECT_EQ(channelManager.updates.load(), 0);

    EXPECT_EQ(index->executeDeferredUpdates(db.get(), nullptr, nullptr), 1);
    listener.waitForPasses(1);
    EXPECT_EQ(channelManager.updates.load(), 1);
    EXPECT_EQ(table(), "Volcano erupts: Volcano\n");

    // A run with nothing queued asks for nothing.
    EXPECT_EQ(index->executeDeferredUpdates(db.get(), nullptr, nullptr), 0);
    EXPECT_EQ(channelManager.updates.load(), 1);
    // The channel manager is local and goes at the end of this test, before the fixture's manager.
    // The thread is stopped first, so that nothing uses the pointer while it is cleared.
    manager->stop(-1);
    manager->setChannelManager(nullptr, nullptr);
}

// SQLite calls a progress handler after about every so many virtual machine instructions, here
// 100, so the counter holds hundreds of steps. Returning 0 lets the statement go on; another value
// would interrupt it.
int countSteps(void* counter) {
    ++*static_cast<int64_t*>(counter);
    return 0;
}

// A feed whose items all share one guid, fetched a second time with every
// item changed: the revised items' older revisions leave the index, the
// new ones stay, and the archive's work grows with the feed, not with its
// square (SQLite's steps counted, the feed of n against the feed of 4n).
TEST_F(SearchManagerTest, RevisedItemsOfOneGuidLeaveOnlyTheNewOnesIndexedInWorkThatGrowsWithTheFeed) {
    tools::createDirectory(tools::DirPath(dir.file("Channels") + "/"));
    channels::ChannelManager channelManager(tools::DirPath(dir.file("Channels") + "/"),
                                            tools::DirPath(dir.path() + "/"), index.get());
    channelManager.setArchiveDatabasePath(archivePath);
    std::vector<int64_t> steps;
    uint32_t parent = 10;
    for (int n : {100, 400}) {
        // Each size gets a channel of its own, 11 for 100 items and 12 for 400, apart from the
        // archive's channels 1 and 2.
        ++parent;
        const std::string path = dir.write(
            "c" + std::to_string(parent) + ".channel",
            "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed\nLocalChannelId=" + std::to_string(parent) + "\n");
        auto store = std::make_unique<config::IniFileStore>();
        store->load(tools::FilePath(path));
        std::unique_ptr<channels::Channel> owned(channelManager.createChannel(std::move(store), nullptr, nullptr));
        channels::Channel* channel = owned.get();
        ASSERT_EQ(channel->getLocalChannelId(), parent);

        std::vector<std::unique_ptr<archive::Feed>> rounds;
        std::vector<archive::Item*> revised;
        std::set<uint32_t> firstIds, secondIds;
        // Both rounds share guid and link and differ in title and text, so a search for one word
        // tells the first revision from the second.
        for (const std::string word : {"walrus", "narwhal"}) {
            std::string text =
                "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
                "<link>http://example.com/</link><description>D</description>";
            for (int i = 0; i < n; ++i) {
                text += "<item><title>" + word + " " + std::to_string(i) +
                        "</title><link>http://example.com/a</link><description>" + word + " " + std::to_string(i) +
                        "</description><guid>http://example.com/one</guid></item>";
            }
            rss::FeedParser parser;
            rounds.push_back(parser.parse("http://example.com/feed", text + "</channel></rss>"));
            rounds.back()->setParentId(parent);
            archive::ItemRefList saved;
            archive::ItemRefList newItems;
            revised.clear();
            db->saveFeed(*rounds.back(), &saved, &newItems, &revised, true);
            std::vector<archive::Item*> added(saved.begin(), saved.end());
            for (archive::Item* item : added) (rounds.size() == 1 ? firstIds : secondIds).insert(item->getItemId());
            if (rounds.size() == 2) {
                // As an update does it: the event, then the saved items'
                // add to the index.
                ASSERT_EQ(revised.size(), static_cast<size_t>(n));
                channels::RevisedFeedItemsEvent event(1, channel, revised);
                xsqlite::DatabaseConn& conn = archive2::getArchiveDb(archivePath)->getMainConn();
                int64_t counted = 0;
                // Set only around the event, so saving the feed and adding to the index do not
                // count. It is taken off again before "counted" goes out of scope.
                conn.setProgressHandler(100, &countSteps, &counted);
                manager->onRevisedFeedItems(event);
                conn.setProgressHandler(0, nullptr, nullptr);
                steps.push_back(counted);
            }
            // The first round comes here without an event, so the walrus items are indexed when
            // the second round has to remove them.
            index->addItems(added, parent);
        }
        ASSERT_EQ(firstIds.size(), static_cast<size_t>(n));
        ASSERT_EQ(secondIds.size(), static_cast<size_t>(n));

        const auto found = [&](const std::string& word) {
            // Limited to this channel: in the second turn the 100 narwhal items of channel 11 are
            // still indexed and must not mix with the 400 of channel 12.
            auto results = index->executeQuery(search::Query(word, false, search::Query::kDefaultLocations), parent, 0,
                                               0, 0, "", "");
            std::set<uint32_t> ids;
            for (size_t i = 0; i < results->getCount(); ++i) ids.insert(results->getResult(i).itemId);
            return ids;
        };
        EXPECT_TRUE(found("walrus").empty()) << n;
        EXPECT_EQ(found("narwhal"), secondIds) << n;
    }
    // Linear work gives 4; one look-up per revised item gave 16.
    EXPECT_LT(steps[1], steps[0] * 8) << steps[0] << " then " << steps[1];
}

TEST_F(SearchManagerTest, ItsEngineAndFilterAreTheProcesssUntilItGoes) {
    EXPECT_EQ(search::internal::installedEngine(), manager->getEngine());
    EXPECT_EQ(search::Index::getResultsFilter(), &search::SearchResultsFilter::instance());
    // The filter's operators are taken out before the engine, and hits
    // whose URL is not of the site are dropped.
    auto results = index->executeQuery(search::Query("site:example.com kernel", false, 0x600), 0, 0, 0, 0, "", "");
    std::set<uint32_t> found;
    for (size_t i = 0; i < results->getCount(); ++i) found.insert(results->getResult(i).itemId);
    // Three archived items match "kernel"; "Kernel release notes" is the one left out, for its
    // site.
    EXPECT_EQ(found, (std::set<uint32_t>{ids["Kernel bug fixed"], ids["Kernel news today"]}));

    // Taken down in this order so that the manager keeps no pointer to a freed index, and the
    // index goes while the manager's engine is still installed.
    manager->setIndex(nullptr);
    index.reset();
    manager.reset();
    EXPECT_EQ(search::internal::installedEngine(), nullptr);
    EXPECT_EQ(search::Index::getResultsFilter(), nullptr);
}

TEST_F(SearchManagerTest, TheOutsideLibraryThatIsNotThereFailsConstruction) {
    try {
        // Names a file that was not created in the test's own folder. Should the constructor
        // succeed, FAIL() records it and returns without throwing, so the catch below can't hide
        // it.
        search::SearchManager other(false, 1, tools::FilePath(dir.file("missing.so")), tools::FilePath(), nullptr);
        FAIL() << "constructed";
    } catch (const search::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Can't load the search DLL"), std::string::npos) << e.what();
    }
}

TEST(SearchEvents, DescribeCloneAndDispatch) {
    // Overrides one handler only; an error sent to it must pass without a trace.
    struct Listener : search::EventListener {
        void onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent& e) override {
            seen += "complete@" + std::to_string(e.getTime());
        }
        std::string seen;
    };
    struct Errors : search::EventListener {
        void onError(const search::ErrorEvent& e) override { seen += e.getMessage() + "/" + e.getDetails(); }
        void onInfoMsg(const search::InfoMsgEvent& e) override { seen += "info " + e.getMessage(); }
        std::string seen;
    };
    const search::ErrorEvent error("Bad things.", 5, "the details");
    const search::InfoMsgEvent info("Note.", 6, "more");
    const search::SearchAgentsRunCompleteEvent complete(7);
    struct Case {
        const search::Event* event;
        const char* description;
    };
    for (const Case& c : {Case{&error, "[Error:Bad things.]"}, Case{&info, "[InfoMsg:Note.]"},
                          Case{&complete, "[SearchAgentsRunComplete]"}}) {
        std::ostringstream out;
        out << *c.event;
        EXPECT_EQ(out.str(), c.description);
        // The copy is compared through the base class in text, time and kind, which shows that
        // clone() keeps the derived type.
        auto copy = c.event->clone();
        std::ostringstream copied;
        copy->describe(copied);
        EXPECT_EQ(copied.str(), c.description);
        EXPECT_EQ(copy->getTime(), c.event->getTime());
        EXPECT_STREQ(copy->getKind(), c.event->getKind());
    }
    Listener onlyComplete;
    onlyComplete.onEvent(error);
    // The temporary clone lives until the end of the full expression, so it outlasts the call that
    // uses it.
    onlyComplete.onEvent(*complete.clone());
    EXPECT_EQ(onlyComplete.seen, "complete@7");
    Errors errors;
    errors.onEvent(*error.clone());
    errors.onEvent(info);
    errors.onEvent(complete);
    // The error adds "Bad things./the details" and the message "info Note.", joined without a
    // separator; the completed run has no handler here and adds nothing.
    EXPECT_EQ(errors.seen, "Bad things./the detailsinfo Note.");
}

}  // namespace
