/*
 * Turns short title and link pairs into feed text, parses it, stores the items in a fresh archive
 * and then indexes them, noting each item's id under its title. A test adds agents to the manager,
 * waits on the listener for completed passes, and reads the outcome as text built by looking up
 * the noted ids in the manager's scores. The manager is handed plain pointers to the index,
 * listener and shutdown event that the fixture owns, so the order of set-up and tear-down matters.
 */
#pragma once
// A small archive of two channels with a full-text index over it, the
// search manager installed (which installs the SQLite engine and the
// results filter), and a listener that records the manager's events.

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "platform/event.h"
#include "rss/feedParser.h"
#include "search/index.h"
#include "search/searchManager.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace search_test {

inline std::string rssOf(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string text =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
        "<link>http://example.com/</link><description>D</description>";
    // Titles and links go into the XML as they are, so a title holding & or < must come already
    // escaped. The link doubles as the guid, so items meant to be distinct need distinct links.
    for (const auto& [title, link] : items) {
        text += "<item><title>" + title + "</title><link>" + link + "</link><description>" + title +
                " text</description><guid>" + link + "</guid></item>";
    }
    return text + "</channel></rss>";
}

class RecordingListener : public search::EventListener {
public:
    RecordingListener() : search::EventListener("test") {}
    void onError(const search::ErrorEvent& e) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back("error " + e.getMessage() + " | " + e.getDetails());
    }
    void onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent&) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back("complete");
        ++completed;
        changed.notify_all();
    }
    // Waits (without a time limit of its own: ctest has one) for n passes.
    void waitForPasses(int n) {
        // The count runs from the listener's construction, not from this call: after two passes,
        // waitForPasses(2) returns at once and the next one needs 3. Testing the count under the
        // mutex means a pass that ended before the wait is not missed.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return completed >= n; });
    }
    int passes() {
        std::lock_guard<std::mutex> lock(mutex);
        return completed;
    }
    std::vector<std::string> take() {
        // Hands out a copy and keeps the lines, so a later call returns the earlier ones again.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int completed = 0;
};

class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        archive::DatabaseConn::registerSqlFunctions();
        archivePath = tools::FilePath(dir.file("archive.db"));
        db = archive2::createArchiveDb(archivePath);
        manager = std::make_unique<search::SearchManager>(false, 0, tools::FilePath(), tools::FilePath(), &shutdown);
        // Opened after the manager is made, because that is what installs the engine the index
        // runs on.
        index = search::Index::openIndex(nullptr, tools::DirPath(dir.file("index") + "/"));
        search::Index::setArchivePath(archivePath);
        manager->setIndex(index.get());
        manager->addHandler(&listener);
        save(1, {{"Kernel release notes", "http://kernel.example.org/1"},
                 {"Kernel bug fixed", "http://www.example.com/2"},
                 {"Garden tips", "http://garden.example.net/3"}});
        save(2, {{"Kernel news today", "http://news.example.com/4"}});
    }
    void TearDown() override {
        // The manager is null here if SetUp threw before making it or a test has reset it. A
        // running manager is stopped before its listener and index are taken away.
        if (manager) {
            if (manager->isStarted()) manager->stop(-1);
            manager->removeHandler(&listener);
            // Detached before the reset below, so the manager is not left with a pointer to a
            // destroyed index.
            manager->setIndex(nullptr);
        }
        index.reset();
        manager.reset();
        // The path is static state of Index and would otherwise carry over into the next test.
        search::Index::setArchivePath(tools::FilePath());
        archive2::clearCachedArchiveDbs();
    }

    // Saves and indexes the items as a feed of the channel (received at
    // timeCreated when it is not 0); their ids by title.
    void save(uint32_t parent, const std::vector<std::pair<std::string, std::string>>& items, int64_t timeCreated = 0) {
        rss::FeedParser parser;
        auto feed = parser.parse("http://example.com/feed", rssOf(items));
        feed->setParentId(parent);
        if (timeCreated != 0) {
            feed->setTimeCreated(timeCreated);
            for (archive::Item* item : feed->getItems().items()) item->setTimeCreated(timeCreated);
        }
        archive::ItemRefList saved;
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
        std::vector<archive::Item*> added;
        for (archive::Item* item : saved) {
            // Only items that have an id after the save are noted and indexed.
            if (item->getItemId() == 0) continue;
            // Saving a second item with the same title replaces the id, so table() then reports
            // the later item only.
            ids[item->getTitle(false).asText()] = item->getItemId();
            added.push_back(item);
        }
        index->addItems(added, parent);
    }

    search::SearchAgent* addAgent(const std::string& name, const std::string& query) {
        auto agent = std::make_unique<search::SearchAgent>(manager.get());
        agent->setName(name);
        agent->setQuery(search::Query(query, false, search::Query::kDefaultLocations));
        // The manager takes ownership; the returned pointer is for use only while it keeps the
        // agent.
        return manager->addAgent(std::move(agent));
    }

    // "item title: agent score, agent score" lines of the item table.
    std::string table() {
        // Held to the end, since the score lists are read in place through the manager's pointers.
        CThreadSafetyExSharedLock guard(&manager->getLock());
        std::ostringstream out;
        for (const auto& [title, id] : ids) {
            const search::AgentScoreList* scores = manager->getAgentScoresForItem(id);
            if (!scores) continue;
            // Sorts the names so the text does not depend on score order, and keeps repeats.
            // Agents "b" and "a" on one item give "Garden tips: a b", with names only.
            std::multiset<std::string> names;
            for (const search::AgentScore& s : *scores) names.insert(s.agent->getName());
            out << title << ":";
            for (const std::string& name : names) out << " " << name;
            out << "\n";
        }
        return out.str();
    }

    // Declared first and so destroyed last, after the archive connection and index whose files lie
    // in it.
    testing_support::TempDir dir;
    tools::FilePath archivePath;
    std::unique_ptr<archive2::ArchiveDb> db;
    platform::Event shutdown{platform::Event::Reset::Manual};
    std::unique_ptr<search::SearchManager> manager;
    std::unique_ptr<search::Index> index;
    RecordingListener listener;
    std::map<std::string, uint32_t> ids;
};

}  // namespace search_test
