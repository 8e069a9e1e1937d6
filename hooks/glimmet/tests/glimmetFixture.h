/*
 * Prepares what a monitor window reads, a channel file and an archive database, in a temporary
 * folder of its own. The constructor writes the one and creates the other; saveFeed then stores
 * feeds under the channel's id and returns the item ids that markViewed takes. fillRequest points
 * a caller's store at both files, and the caller hands that store to the hook or the window. A
 * feed has to be saved before the request that should list it is handled.
 */
#pragma once
// A channel for the monitor window's tests: its channel file, an archive
// holding its feeds, and a request store as the program writes one.

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "testing/tempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace glimmet_test {

// Written to the channel file and set as the parent of each saved feed; the two must agree, since
// the last feed is looked up by this id.
inline constexpr uint32_t kChannelId = 7;

class ChannelFixture {
public:
    ChannelFixture() {
        archive::DatabaseConn::registerSqlFunctions();
        db_ = archive2::createArchiveDb(tools::FilePath(archivePath()));
        config::IniFileStore channel;
        channel.setString("Config", "PreferredDisplayName", "Harbour news");
        channel.setInt("Config", "LocalChannelId", int32_t(kChannelId));
        channel.setInt64("State", "LastFetchTime", 1700000000);
        channel.saveAs(tools::FilePath(channelFile()), true);
    }

    std::string archivePath() const { return dir.file("archive.db"); }
    std::string channelFile() const { return dir.file("harbour.channel"); }

    // A new last feed of the channel with the given titles; returns the
    // items' ids in feed order.
    std::vector<uint32_t> saveFeed(const std::vector<std::string>& titles) {
        auto feed = std::make_unique<archive::Feed>();
        feed->setParentId(kChannelId);
        feed->setExternalFeedId("harbour");
        // Each feed is 100 seconds younger than the one before (1700000100, then 1700000200), so
        // the newest is the one saved last.
        feed->setTimeCreated(1700000000 + int64_t(++feeds_) * 100);
        for (const std::string& title : titles) {
            auto item = std::make_unique<archive::Item>();
            // The counter runs on across feeds, so ids do not repeat: after a feed of four items
            // the next one starts at item-5.
            const std::string id = "item-" + std::to_string(nextItem_++);
            item->setExternalItemId(id);
            item->setSecondaryItemId(id);
            item->setUrl("http://127.0.0.1/" + id);
            item->setTimeCreated(1700000000 + int64_t(nextItem_));
            item->getMetadata().addValue(archive::kMetadataName, tools::TextVal(title, tools::textValText));
            // Calculated once the other fields are set, as it is derived from the item.
            item->setFingerprint(item->calcFingerprint());
            feed->getItems().add(std::move(item));
        }
        archive::ItemRefList saved;
        db_->saveFeed(*feed, &saved, nullptr, nullptr, true);
        // The ids are read back from the archive after saving; if no feed is found the result is
        // empty.
        std::unique_ptr<archive::Feed> last = db_->loadLastFeedForParent(kChannelId, false);
        std::vector<uint32_t> ids;
        for (size_t n = 0; last && n < last->getItems().size(); ++n) ids.push_back(last->getItems().at(n)->getItemId());
        return ids;
    }
    void markViewed(const std::set<uint32_t>& ids) { db_->markItemsAsViewed(ids); }

    // The keys the program writes for a hook's event or command.
    void fillRequest(config::Store& request, const std::string& key, const std::string& name, int64_t hookCookie,
                     int64_t channelCookie = 41) const {
        request.setString("Config", key, name);
        request.setString("Config", "ChannelConfigFile", channelFile());
        request.setInt64("Config", "hChannelCookie", channelCookie);
        request.setInt64("Config", "hChannelHookCookie", hookCookie);
        request.setString("Config", "ArchiveDatabase", archivePath());
        // Both parameters are written as off on every call, even into a store used before. A test
        // that wants one on sets it after this call.
        request.setString("ChannelHookParameters", "Hide Read Items", "0");
        request.setString("ChannelHookParameters", "Always On Top", "0");
    }

    // Public so that tests can put their own files beside the channel's.
    testing_support::TempDir dir;

private:
    std::unique_ptr<archive2::ArchiveDb> db_;
    int feeds_ = 0;
    int nextItem_ = 1;
};

}  // namespace glimmet_test
