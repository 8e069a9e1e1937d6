// Item queries of the archive: revisions, parents, counts, URLs, and the
// two lookups that the analysis of a new feed rests on (duplicates by
// fingerprint, item history). Also the list helpers the other clean-up and
// offline operations share.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "misc/stringHelpers.h"
#include "platform/event.h"
#include "sql/selectStatement.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace archive {

// ---------------------------------------------------------------------------
// Lists

std::string joinQuotedTexts(const std::set<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ',';
        out += sql::escapeString(text);
    }
    return out;
}

std::string joinQuotedIds(const std::set<uint32_t>& ids) {
    std::string out;
    for (uint32_t id : ids) {
        if (!out.empty()) out += ',';
        out += sql::escapeString(std::to_string(id));
    }
    return out;
}

namespace {

void appendJsonString(std::string& json, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    json += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;  // a quoted literal ends there too
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += kHex[byte >> 4];
            json += kHex[byte & 0xF];
        } else {
            json += c;
        }
    }
    json += '"';
}

template <class Texts>
std::string jsonTexts(const Texts& texts) {
    std::string json = "[";
    for (const std::string& text : texts) {
        if (json.size() > 1) json += ',';
        appendJsonString(json, text);
    }
    json += ']';
    return json;
}

// One text of every item of a feed as a JSON list, straight from the items
// (no copy of each text on the way).
// Each text goes in once: every element drives an index lookup, so a
// feed whose 20,000 items share one guid looked the guid's 20,000 history
// rows up 20,000 times. The lookups are set-like, so nothing is lost.
std::string jsonItemTexts(const std::vector<Item*>& items, const std::string& (Item::*text)() const) {
    std::string json;
    size_t size = 2;
    for (const Item* item : items) size += ((*item).*text)().size() + 3;
    json.reserve(size);
    json += '[';
    std::unordered_set<std::string_view> listed;
    listed.reserve(items.size());
    for (const Item* item : items) {
        // As written (a literal ends at a NUL).
        const std::string_view written(((*item).*text)().c_str());
        if (!listed.insert(written).second) continue;
        if (json.size() > 1) json += ',';
        appendJsonString(json, ((*item).*text)());
    }
    json += ']';
    return json;
}

using TextPair = std::pair<std::string_view, std::string_view>;

struct TextPairHash {
    size_t operator()(const TextPair& pair) const noexcept {
        const size_t first = std::hash<std::string_view>()(pair.first);
        return first ^
               (std::hash<std::string_view>()(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};

}  // namespace

std::string jsonTextArray(const std::vector<std::string>& texts) { return jsonTexts(texts); }
std::string jsonTextArray(const std::set<std::string>& texts) { return jsonTexts(texts); }

namespace internal {

int64_t columnInt64(const xsqlite::Statement& row, int column) {
    // The text of an INTEGER value is its exact decimal form.
    const std::string text = row.getColumnStringData(column);
    return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace internal

namespace {

std::string trimmed(std::string text) {
    misc::trim(text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

void DatabaseConn::getItemRevisions(uint32_t parentId, const std::string& secondaryItemId, ItemIdList& itemIds) {
    checkTestSwitch("ThrowGetItemRevisionsException", "getItemRevisions");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getItemRevisions");
    PerformanceLogger logger("Get item revisions");
    tools::ElapsedTimeStatTimer timer(&internal::getItemRevisionsStat, &internal::archiveStatsGroup);

    xsqlite::PooledStatement select(
        *mainConn_,
        "SELECT item_id FROM item WHERE secondary_item_id = ?1 AND parent_id = ?2 ORDER BY time_created DESC");
    select->bindString(1, secondaryItemId);
    select->bindULong(2, parentId);
    while (select->fetch()) itemIds.push_back(select->getColumnUnsignedLongData(0));
}

void DatabaseConn::getLatestItemRevisions(uint32_t parentId, std::map<std::string, uint32_t>& latest) {
    checkTestSwitch("ThrowGetLatestItemRevisionsException", "getLatestItemRevisions");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getLatestItemRevisions");
    PerformanceLogger logger("Get latest item revisions");
    tools::ElapsedTimeStatTimer timer(&internal::getLatestItemRevisionsStat, &internal::archiveStatsGroup);

    latest.clear();
    xsqlite::PooledStatement select(*mainConn_,
                                    "SELECT secondary_item_id, item_id, MAX(time_created) FROM item WHERE parent_id = "
                                    "?1 GROUP BY secondary_item_id");
    select->bindULong(1, parentId);
    while (select->fetch()) latest[select->getColumnStringData(0)] = select->getColumnUnsignedLongData(1);
}

bool DatabaseConn::getParentIdForItem(uint32_t itemId, uint32_t& parentId) {
    checkTestSwitch("ThrowGetParentIdForItemException", "getParentIdForItem");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getParentIdForItem");
    xsqlite::PooledStatement select(*mainConn_, "SELECT parent_id FROM item WHERE item_id = ?1");
    select->bindULong(1, itemId);
    if (!select->fetch()) return false;
    parentId = select->getColumnUnsignedLongData(0);
    return true;
}

bool DatabaseConn::getParentIdForItems(const ItemIdList& itemIds, std::map<uint32_t, uint32_t>& parentIds) {
    checkTestSwitch("ThrowGetParentIdForItemsException", "getParentIdForItems");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getParentIdForItems");
    xsqlite::PooledStatement select(
        *mainConn_, "SELECT item_id,parent_id FROM item WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
    select->bindString(1, jsonIdArray(itemIds));
    while (select->fetch()) parentIds[select->getColumnUnsignedLongData(0)] = select->getColumnUnsignedLongData(1);
    return true;
}

uint32_t DatabaseConn::getFeedItemCount(uint32_t parentId) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getFeedItemCount");
    xsqlite::PooledStatement select(
        *mainConn_, parentId ? "SELECT count(*) FROM item WHERE parent_id = ?1" : "SELECT count(*) FROM item");
    if (parentId) select->bindULong(1, parentId);
    if (!select->fetch()) return 0;
    return select->getColumnUnsignedLongData(0);
}

bool DatabaseConn::getItemUrlsAndSecondaryItemIds(const ItemIdSet& itemIds, std::map<uint32_t, std::string>& urls,
                                                  std::map<uint32_t, std::string>& secondaryItemIds,
                                                  platform::Event* stopEvent) {
    if (itemIds.empty()) return true;
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getItemUrlsAndSecondaryItemIds");
    xsqlite::PooledStatement select(*mainConn_,
                                    "SELECT item_id , item_url , secondary_item_id FROM item"
                                    " WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
    select->bindString(1, jsonIdArray(itemIds));
    while (select->fetch()) {
        if (stopEvent && stopEvent->isSet()) return false;
        const uint32_t itemId = select->getColumnUnsignedLongData(0);
        urls.emplace(itemId, trimmed(select->getColumnStringData(1)));
        secondaryItemIds.emplace(itemId, select->getColumnStringData(2));
    }
    return true;
}

bool DatabaseConn::getItemUrls(const std::vector<uint32_t>& itemIds,
                               std::vector<std::pair<uint32_t, std::string>>& urls, platform::Event* stopEvent,
                               std::vector<uint32_t>* parents) {
    urls.clear();
    if (parents) parents->clear();
    if (itemIds.empty()) return true;
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getItemUrls");
    // The list drives a lookup of each id, in its order; an IN over it
    // would first copy it into a temporary index.
    xsqlite::PooledStatement select(*mainConn_,
                                    "SELECT i.item_id , i.item_url , i.parent_id FROM json_each( ?1 ) AS j CROSS JOIN "
                                    "item AS i ON i.item_id = j.value");
    select->bindString(1, jsonIdArray(itemIds));
    urls.reserve(itemIds.size());
    for (size_t row = 0; select->fetch(); ++row) {
        if (stopEvent && row % 256 == 0 && stopEvent->isSet()) return false;
        urls.emplace_back(select->getColumnUnsignedLongData(0), trimmed(select->getColumnStringData(1)));
        if (parents) parents->push_back(select->getColumnUnsignedLongData(2));
    }
    // The lookups follow the list's order; should the plan ever differ,
    // the promised order still holds, the parents beside their items.
    if (!std::is_sorted(urls.begin(), urls.end())) {
        std::vector<size_t> order(urls.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&urls](size_t a, size_t b) { return urls[a] < urls[b]; });
        std::vector<std::pair<uint32_t, std::string>> sortedUrls;
        std::vector<uint32_t> sortedParents;
        sortedUrls.reserve(urls.size());
        for (size_t i : order) {
            sortedUrls.push_back(std::move(urls[i]));
            if (parents) sortedParents.push_back((*parents)[i]);
        }
        urls.swap(sortedUrls);
        if (parents) parents->swap(sortedParents);
    }
    return true;
}

bool DatabaseConn::hasItemAfter(uint32_t parentId, uint32_t itemId) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::hasItemAfter");
    xsqlite::PooledStatement select(*mainConn_, "SELECT 1 FROM item WHERE parent_id = ?1 AND item_id > ?2 LIMIT 1");
    select->bindULong(1, parentId);
    select->bindULong(2, itemId);
    return select->fetch();
}

void DatabaseConn::getDuplicateItems(const Feed& feed, DuplicateItemMap& duplicates) {
    checkTestSwitch("ThrowIsDuplicateItemException", "getDuplicateItems");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getDuplicateItems");
    PerformanceLogger logger("Get duplicate items");
    tools::ElapsedTimeStatTimer timer(&internal::getDuplicateItemsStat, &internal::archiveStatsGroup);

    // A channel with no stored item (its first save, as for every channel
    // of a new profile's first round) has no duplicate: one step into the
    // parent index says so, where the list below looked up every item.
    {
        xsqlite::PooledStatement any(*mainConn_, "SELECT 1 FROM item WHERE parent_id = ?1 LIMIT 1");
        any->bindULong(1, feed.getParentId());
        if (!any->fetch()) return;
    }
    // The fingerprints travel as one bound list: a feed's texts never
    // become SQL text, and the statement stays one pooled statement. The
    // list drives an index lookup per element; an IN over it would build
    // and free a temporary index at every save.
    xsqlite::PooledStatement select(*mainConn_,
                                    "SELECT i.item_fingerprint , i.item_id FROM json_each( ?2 ) AS j CROSS JOIN item "
                                    "AS i ON i.item_fingerprint = j.value AND i.parent_id = ?1");
    select->bindULong(1, feed.getParentId());
    select->bindString(2, jsonItemTexts(feed.getItems().items(), &Item::getFingerprint));
    while (select->fetch()) duplicates.emplace(select->getColumnStringData(0), select->getColumnUnsignedLongData(1));
}

void DatabaseConn::checkItemHistory(const Feed& feed, std::set<std::string>& secondaryItemIds,
                                    ItemHistoryMap& history) {
    checkItemHistoryOf(feed.getParentId(), feed.getItems().items(), secondaryItemIds, history);
}

void DatabaseConn::checkItemHistoryOf(uint32_t parentId, const std::vector<Item*>& items,
                                      std::set<std::string>& secondaryItemIds, ItemHistoryMap& history) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::checkItemHistory");
    PerformanceLogger logger("Check item history");
    tools::ElapsedTimeStatTimer timer(&internal::checkItemHistoryStat, &internal::archiveStatsGroup);

    // Imported rows (no channel) come only from a history import, and most
    // archives hold none: one step into the index says whether the second
    // half of the lookup, a probe per item, can find anything at all.
    bool imported = false;
    {
        xsqlite::PooledStatement any(*mainConn_, "SELECT 1 FROM item_history WHERE parent_id IS NULL LIMIT 1");
        imported = any->fetch();
    }
    // So does one step for the channel's own rows: a channel saved for the
    // first time has none, and without imported rows either there is
    // nothing for a probe per item to find.
    if (!imported) {
        xsqlite::PooledStatement own(*mainConn_, "SELECT 1 FROM item_history WHERE parent_id = ?1 LIMIT 1");
        own->bindULong(1, parentId);
        if (!own->fetch()) return;
    }
    // This channel's rows first, then the imported ones, so that a pair
    // with rows of both kinds ends with the imported flag set. As above,
    // the list drives the index lookups (no temporary index).
    static const std::string kChannelRows =
        "SELECT h.parent_id , h.item_fingerprint , h.secondary_item_id FROM json_each( ?1 ) AS j"
        " CROSS JOIN item_history AS h ON h.secondary_item_id = j.value AND h.parent_id = ?2";
    static const std::string kWithImported =
        kChannelRows +
        " UNION ALL"
        " SELECT h.parent_id , h.item_fingerprint , h.secondary_item_id FROM json_each( ?1 ) AS j"
        " CROSS JOIN item_history AS h ON h.secondary_item_id = j.value AND h.parent_id IS NULL";
    xsqlite::PooledStatement select(*mainConn_, imported ? kWithImported : kChannelRows);
    select->bindString(1, jsonItemTexts(items, &Item::getSecondaryItemId));
    select->bindULong(2, parentId);

    // The items' (fingerprint, secondary id) pairs, as views of their own
    // texts, made when the first row comes: new items find no row and need
    // none of them.
    std::unordered_set<TextPair, TextPairHash> feedPairs;
    while (select->fetch()) {
        if (feedPairs.empty()) {
            feedPairs.reserve(items.size());
            for (const Item* item : items) feedPairs.emplace(item->getFingerprint(), item->getSecondaryItemId());
        }
        bool parentIsNull = false;
        select->getColumnUnsignedLongData(0, &parentIsNull);
        ItemHistoryKey pair(select->getColumnStringData(1), select->getColumnStringData(2));
        secondaryItemIds.insert(pair.second);
        if (feedPairs.count(TextPair(pair.first, pair.second))) history[std::move(pair)] = parentIsNull;
    }
}

}  // namespace archive
