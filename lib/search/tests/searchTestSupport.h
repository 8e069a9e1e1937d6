#pragma once
// A temporary index folder with the SQLite engine installed, and an archive
// filled from the real feeds of the corpus.

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "rss/feedParser.h"
#include "search/index.h"
#include "search/searchSqlite.h"
#include "testing/tempDir.h"
#include "tools/folderListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace search_test {

// Installs a fresh SQLite engine for the test's lifetime.
class EngineScope {
public:
    EngineScope() : engine(std::make_unique<search::internal::SearchSqlite>(false, nullptr)) {
        search::Index::setSearchImpl(engine.get());
    }
    ~EngineScope() { search::Index::setSearchImpl(nullptr); }
    std::unique_ptr<search::internal::SearchSqlite> engine;
};

inline tools::DirPath folderOf(const testing_support::TempDir& dir, const std::string& name) {
    return tools::DirPath(dir.file(name) + "/");
}

// Every corpus feed the parser reads, saved as channel 1, 2, ... of a new
// archive; the items in the order saved.
struct CorpusArchive {
    explicit CorpusArchive(const testing_support::TempDir& dir) {
        archive::DatabaseConn::registerSqlFunctions();
        db = archive2::createArchiveDb(tools::FilePath(dir.file("archive.db")));
        std::vector<std::string> files;
        const std::string root = testing_support::sourceDir() + "/../shared/corpus/feed-rs";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        uint32_t parent = 0;
        for (const std::string& file : files) {
            std::unique_ptr<archive::Feed> feed;
            try {
                rss::FeedParser parser;
                feed = parser.parse("http://example.com/feed", testing_support::readFile(file));
            } catch (const std::exception&) {
                continue;
            }
            if (!feed || feed->getItems().empty()) continue;
            feed->setParentId(++parent);
            archive::ItemRefList saved;
            db->saveFeed(*feed, &saved, nullptr, nullptr, true);
            for (archive::Item* item : saved) {
                if (item->getItemId() != 0) itemsByParent[parent].push_back(item->getItemId());
            }
        }
    }
    // Loads and indexes every saved item, one add per channel.
    void indexAll(search::Index& index) {
        for (const auto& [parent, ids] : itemsByParent) {
            archive::ItemList items(true);
            for (uint32_t id : ids) {
                if (auto item = db->loadItem(id, false)) items.add(std::move(item));
            }
            index.addItemsNow(items.items(), parent, 1);
        }
    }
    std::unique_ptr<archive2::ArchiveDb> db;
    std::map<uint32_t, std::vector<uint32_t>> itemsByParent;
};

}  // namespace search_test
