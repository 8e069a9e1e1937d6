/*
 * Builds complete items and feeds in memory and opens a fresh archive to save them to. makeFeed
 * calls makeItem for each position, so ids, bodies and times follow from the arguments and a test
 * can predict them. ArchiveFiles owns the folder and the open database.
 */
#pragma once
// Archives in a temporary folder and feeds made for the tests of saving
// and loading.

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <memory>
#include <string>
#include <vector>

namespace archive_test {

inline std::unique_ptr<archive::Item> makeItem(const std::string& secondaryId, const std::string& body,
                                               int64_t timeCreated = 1700000000) {
    auto item = std::make_unique<archive::Item>();
    item->setExternalItemId("ext-" + secondaryId);
    item->setSecondaryItemId(secondaryId);
    item->setUrl("http://example.org/" + secondaryId);
    item->setTimeCreated(timeCreated);
    item->getMetadata().addValue(archive::kMetadataName, tools::TextVal("Title " + secondaryId, tools::textValText));
    item->addContent(std::make_unique<archive::ItemContent>(std::string(body), "text/html", "en"));
    // Comes last, because the fingerprint is calculated from what the item holds by then.
    item->setFingerprint(item->calcFingerprint());
    return item;
}

// Items "<prefix>0".."<prefix>n-1", each with the body "body <id> <version>".
inline std::unique_ptr<archive::Feed> makeFeed(uint32_t parentId, int count, const std::string& prefix = "i",
                                               int version = 0, int64_t timeCreated = 1700000000) {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(parentId);
    feed->setExternalFeedId("feed-" + std::to_string(parentId));
    feed->setTimeCreated(timeCreated);
    for (int n = 0; n < count; ++n) {
        const std::string id = prefix + std::to_string(n);
        // With the defaults, item 2 has id "i2", body "body i2 0" and time 1700000002.
        feed->getItems().add(makeItem(id, "body " + id + " " + std::to_string(version), timeCreated + n));
    }
    return feed;
}

// Member order matters: path needs dir, db needs path, and destruction in reverse closes the
// database before its folder goes.
struct ArchiveFiles {
    testing_support::TempDir dir;
    tools::FilePath path{dir.file("archive.db")};
    std::unique_ptr<archive::DatabaseConn> db = archive::createArchiveDatabase(path);

    int64_t count(const std::string& sql) {
        uint32_t value = 0;
        db->getMainConn().queryULong(sql, value);
        return value;
    }
};

}  // namespace archive_test
