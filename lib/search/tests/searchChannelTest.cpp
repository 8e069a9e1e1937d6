#include "agentTestSupport.h"
#include "channels/channelManager.h"
#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/searchChannel.h"
#include "channels/searchResultsTemplateProcessor.h"
#include "config/iniFileStore.h"
#include "testing/loopbackHttpServer.h"
#include "tools/fileSystem.h"
#include "xml/document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using channels::SearchChannel;
using channels::SearchResultsTemplateProcessor;

bool waitUntil(const std::function<bool()>& condition, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string defaultTemplate() {
    return testing_support::sourceDir() + "/Resources/Search Channel Templates/DefaultSearchChannelFeed.template";
}

// The archive's channels 1 and 2 as channels of a channel manager, and a
// search channel among them.
class SearchChannelTest : public search_test::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        tools::createDirectory(tools::DirPath(dir.file("Channels") + "/"));
        tools::createDirectory(tools::DirPath(dir.file("Logs") + "/"));
        channelManager = std::make_unique<channels::ChannelManager>(
            tools::DirPath(dir.file("Channels") + "/"), tools::DirPath(dir.file("Logs") + "/"), index.get());
        channelManager->setDebugStore(&debug);
        channelManager->setArchiveDatabasePath(archivePath);
        for (int id : {1, 2}) {
            // Outside the manager's folder, so that its start loads them
            // no second time.
            const std::string path = dir.write("c" + std::to_string(id) + ".channel",
                                               "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed" + std::to_string(id) +
                                                   "\nLocalChannelId=" + std::to_string(id) + "\n");
            auto store = std::make_unique<config::IniFileStore>();
            store->load(tools::FilePath(path));
            channelManager->addChannel(channelManager->createChannel(std::move(store), nullptr, nullptr), false);
        }
        searchChannel = new SearchChannel(channelManager.get());
        channelManager->addChannel(searchChannel, true);
        channels::SearchChannel::setDefaultFeedTemplate(tools::FilePath(defaultTemplate()));
    }
    void TearDown() override {
        channels::setShutdownEvent(nullptr);
        if (channelManager->getState() == channels::ChannelManager::INACTIVE) {
            channelManager->setState(channels::ChannelManager::STARTING);
            channelManager->setState(channels::ChannelManager::ACTIVE);
        }
        channelManager->stop(10, nullptr);
        channelManager.reset();
        channels::SearchChannel::setDefaultFeedTemplate(tools::FilePath());
        AgentFixture::TearDown();
    }

    // The search channel's feed for the query, through the channel's own
    // processing of fetched feeds; the rendered document in lastFeedText.
    std::unique_ptr<archive::Feed> feedFor(const std::string& text, uint32_t maxResults = 50) {
        search::Query query(text, false, search::Query::kDefaultLocations);
        searchChannel->getSearchChannelConfig().setQuery(query);
        searchChannel->getSearchChannelConfig().setMaxResults(maxResults);
        std::vector<char> data;
        lastFeedText.clear();
        try {
            auto feed = searchChannel->update(nullptr, nullptr, nullptr, nullptr, &data);
            lastFeedText.assign(data.begin(), data.end());
            return feed;
        } catch (...) {
            lastFeedText.assign(data.begin(), data.end());
            throw;
        }
    }

    std::string render(const search::SearchResultList& results, const std::string& templateText, uint32_t first = 0,
                       int32_t max = -1) {
        const std::string path = dir.write("t.template", templateText);
        search::Query query("kernel", false, search::Query::kDefaultLocations);
        SearchResultsTemplateProcessor processor(query, results, 0, nullptr, 0, channelManager.get(),
                                                 archive2::getArchiveDb(archivePath));
        processor.setSearchChannel(searchChannel);
        processor.setPaging(first, max);
        std::ostringstream out;
        processor.render(tools::Path(path), out);
        return out.str();
    }

    config::MemoryStore debug{"debug.ini"};
    std::unique_ptr<channels::ChannelManager> channelManager;
    SearchChannel* searchChannel = nullptr;
    std::string lastFeedText;
};

// Whether the text is a well-formed XML document; the parser's reason
// when it is not.
::testing::AssertionResult isWellFormedXml(const std::string& text) {
    try {
        xml::Document document(text.data(), text.size());
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what() << "\n" << text;
    }
}

TEST_F(SearchChannelTest, TheDefaultTemplateMakesAWellFormedFeedOfTheResultsWithTheirScores) {
    // Markup, entities and a CDATA end in an item's title and text.
    save(1,
         {{"Kernel &amp; friends &lt;b&gt;bold&lt;/b&gt; kernel&gt; x ]]&gt; \"q\"", "http://kernel.example.org/9"}});
    std::set<std::string> archived;
    for (const auto& [title, id] : ids)
        if (title.find("Kernel") == 0) archived.insert(title);
    ASSERT_EQ(archived.size(), 4u);

    // Every description format gives a document that a parser takes.
    for (int32_t format : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(format);
        searchChannel->getSearchChannelConfig().setDescriptionFormat(format);
        auto feed = feedFor("kernel");
        EXPECT_TRUE(isWellFormedXml(lastFeedText));
        ASSERT_NE(feed, nullptr);
        EXPECT_EQ(feed->getItems().size(), 4u);
        if (format != 0) continue;
        // Full descriptions: the titles as the archive has them.
        std::set<std::string> titles;
        for (archive::Item* item : feed->getItems().items()) titles.insert(item->getTitle(false).asText());
        EXPECT_EQ(titles, archived);
        EXPECT_NE(lastFeedText.find("<title>Search results: kernel</title>"), std::string::npos) << lastFeedText;
        EXPECT_TRUE(std::regex_search(lastFeedText, std::regex("\\(\\d{1,3}%\\)"))) << lastFeedText;
        EXPECT_NE(lastFeedText.find("<guid isPermaLink=\"false\">1:http://kernel.example.org/1</guid>"),
                  std::string::npos)
            << lastFeedText;
    }

    // Excerpts (the default format): titles with the search terms marked.
    searchChannel->getSearchChannelConfig().setDescriptionFormat(-1);
    feedFor("kernel");
    EXPECT_NE(lastFeedText.find("<title>[[[Kernel]]] bug fixed</title>"), std::string::npos) << lastFeedText;

    // The maximum limits the query.
    EXPECT_EQ(feedFor("kernel", 2)->getItems().size(), 2u);
    // Markup in the query reaches the feed as text.
    feedFor("<b>&amp;</b> ]]> kernel");
    EXPECT_TRUE(isWellFormedXml(lastFeedText));

    // Nothing found: a feed without items, which the channel takes as
    // it takes any empty feed.
    auto none = feedFor("zebra");
    EXPECT_TRUE(isWellFormedXml(lastFeedText));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getItems().size(), 0u);
    searchChannel->getSettings().setAllowEmptyFeeds(false);
    try {
        feedFor("zebra");
        FAIL() << "an empty feed was taken";
    } catch (const channels::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "The channel returned no items.");
    }
}

TEST_F(SearchChannelTest, PagingItemTokensAndTheErrorsOfARendering) {
    search::SearchResultList results;
    for (const char* title : {"Kernel release notes", "Kernel bug fixed", "Garden tips", "Kernel news today"})
        results.addResult({ids[title], 0.5f, 0});
    const std::string text = "{%REPEAT% SearchResults}{%ITEM-ID%},{%/REPEAT%}|{%ITEM-ID%}|";
    const std::string all = render(results, text);
    EXPECT_EQ(all.substr(0, all.find('|')),
              std::to_string(ids["Kernel release notes"]) + "," + std::to_string(ids["Kernel bug fixed"]) + "," +
                  std::to_string(ids["Garden tips"]) + "," + std::to_string(ids["Kernel news today"]) + ",");
    const std::string page = render(results, text, 1, 2);
    EXPECT_EQ(page.substr(0, page.find('|')),
              std::to_string(ids["Kernel bug fixed"]) + "," + std::to_string(ids["Garden tips"]) + ",");
    // Outside the block the item tokens are unset.
    EXPECT_EQ(page.find(std::to_string(ids["Kernel news today"])), std::string::npos) << page;

    // A result whose channel is gone (no channel has the id, not even the
    // search channel, whose id is given out by the process).
    save(77, {{"Orphan item", "http://orphan.example.com/9"}});
    ASSERT_EQ(channelManager->findChannelByLocalChannelId(77), nullptr);
    search::SearchResultList orphan;
    orphan.addResult({ids["Orphan item"], 0.5f, 77});
    try {
        render(orphan, text);
        FAIL() << "rendered";
    } catch (const channels::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Can't find parent channel for item: " + std::to_string(ids["Orphan item"]));
    }
    EXPECT_THROW(feedFor("orphan"), channels::Exception);

    // Shut-down while rendering.
    platform::Event shuttingDown(platform::Event::Reset::Manual, true);
    channels::setShutdownEvent(&shuttingDown);
    try {
        render(results, text);
        FAIL() << "rendered";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Shutting down.");
    }
}

TEST(SearchResultsTemplate, ScoresShowAsPercentAtMostOneHundred) {
    struct Case {
        float score;
        bool raw;
        const char* text;
    };
    const Case cases[] = {{0.996f, false, "100%"}, {0.004f, false, "0%"}, {0.5f, false, "50%"},
                          {1.7f, false, "100%"},   {-1.0f, false, "0%"},  {0.25f, true, "0.25"}};
    for (const Case& c : cases) EXPECT_EQ(SearchResultsTemplateProcessor::formatScore(c.score, c.raw), c.text);
    // Raw scores read as a stream writes them.
    for (float score : {0.01f, 1.0f, 1.0f / 3, 0.123456789f, 2.5e-7f, 0.999999f, 1234567.0f, 0.0f, -0.5f}) {
        std::ostringstream streamed;
        streamed << score;
        EXPECT_EQ(SearchResultsTemplateProcessor::formatScore(score, true), streamed.str()) << score;
    }
}

// Agents whose hits belong to a channel that is gone, and the channel
// manager's index hooks that take such items out of the index.
TEST_F(SearchChannelTest, DeletedChannelsLeaveTheIndexAndTheAgentsThatFoundThemRunOn) {
    manager->setChannelManager(channelManager.get(), nullptr);
    addAgent("Kernel", "kernel");
    addAgent("Unread kernel", "state:unread kernel");
    manager->start();
    int passes = 0;
    auto pass = [&] {
        manager->requestRunAllAgents();
        listener.waitForPasses(++passes);
    };
    // The titles the index itself holds for the query, without the
    // archive's check.
    auto indexed = [&](const std::string& text) {
        search::Index::setArchivePath(tools::FilePath());
        auto found = index->executeQuery(search::Query(text, false, 0x600), 0, 0, 0, 0, "", "");
        search::Index::setArchivePath(archivePath);
        std::set<std::string> titles;
        for (size_t i = 0; i < found->getCount(); ++i)
            for (const auto& [title, id] : ids)
                if (id == found->getResult(i).itemId) titles.insert(title);
        return titles;
    };
    pass();
    EXPECT_EQ(table(),
              "Kernel bug fixed: Kernel Unread kernel\n"
              "Kernel news today: Kernel Unread kernel\n"
              "Kernel release notes: Kernel Unread kernel\n");

    // Channel 2 leaves the manager while its items are still archived and
    // indexed: the state operator needs the channel and drops the hit, the
    // plain query keeps it, and a search channel can't render it.
    channels::Channel* two = channelManager->findChannelByLocalChannelId(2);
    ASSERT_NE(two, nullptr);
    channelManager->deleteChannel(two, nullptr, nullptr);
    pass();
    EXPECT_EQ(table(),
              "Kernel bug fixed: Kernel Unread kernel\n"
              "Kernel news today: Kernel\n"
              "Kernel release notes: Kernel Unread kernel\n");
    try {
        feedFor("news");
        FAIL() << "rendered";
    } catch (const channels::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't find parent channel for item: " + std::to_string(ids["Kernel news today"]));
    }

    // Purging the channel's data takes its items out of the index.
    channelManager->purgeChannelData(two, db.get(), index.get());
    EXPECT_EQ(indexed("kernel"), (std::set<std::string>{"Kernel bug fixed", "Kernel release notes"}));
    pass();
    EXPECT_EQ(table(),
              "Kernel bug fixed: Kernel Unread kernel\n"
              "Kernel release notes: Kernel Unread kernel\n");
    {
        CThreadSafetyExSharedLock guard(&manager->getLock());
        EXPECT_EQ(manager->getChannelsWithResults(), (std::set<int32_t>{1}));
    }

    // Old content of channel 1 (all but its newest feed) leaves the index
    // with the archive.
    const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 3600;
    save(1, {{"Kernel tomorrow", "http://kernel.example.org/10"}}, later);
    channelManager->deleteOldContent(channelManager->findChannelByLocalChannelId(1), db.get(), index.get(), later - 60,
                                     false);
    EXPECT_EQ(indexed("kernel"), (std::set<std::string>{"Kernel tomorrow"}));
    EXPECT_EQ(indexed("garden"), (std::set<std::string>{}));
    pass();
    EXPECT_EQ(table(), "Kernel tomorrow: Kernel Unread kernel\n");
    for (const std::string& line : listener.take()) EXPECT_EQ(line, "complete");
}

// From a feed on a local server to a search agent's result: the update
// agent hands the new items to the index, the idle channel manager asks
// for a run of the agents, and the pass finds them.
TEST_F(SearchChannelTest, NewItemsOfAnUpdateReachTheSearchAgents) {
    testing_support::LoopbackHttpServer server([](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(
            200, "OK", search_test::rssOf({{"Volcano erupts", "http://volcano.example.com/1"}}));
    });
    dir.write("Channels/live.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");
    addAgent("Volcanoes", "volcano");
    manager->start();
    channelManager->start(1, 1, false);
    ASSERT_TRUE(waitUntil([&] { return channelManager->getState() == channels::ChannelManager::ACTIVE; }));
    // The item the update archived and indexed.
    uint32_t volcano = 0;
    ASSERT_TRUE(waitUntil([&] {
        auto found = index->executeQuery(search::Query("volcano", false, 0x600), 0, 0, 0, 0, "", "");
        if (found->getCount() == 1) volcano = found->getResult(0).itemId;
        return volcano != 0;
    }));
    ASSERT_TRUE(waitUntil([&] {
        channelManager->signalManagerThread(false);
        CThreadSafetyExSharedLock guard(&manager->getLock());
        return manager->getAgentScoresForItem(volcano) != nullptr;
    }));
    CThreadSafetyExSharedLock guard(&manager->getLock());
    EXPECT_EQ(manager->getAgentScoresForItem(volcano)->front().agent->getName(), "Volcanoes");
    EXPECT_EQ(manager->getChannelsWithResults().size(), 1u);
}

}  // namespace
