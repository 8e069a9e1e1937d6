#include "archive/channelItemReader.h"

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "misc/stringHelpers.h"
#include "platform/threadId.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/ownerThreadConnection.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace archive {

using internal::blobDataDecodingGroup;

namespace {

// Items of a run: the unit a helper makes at once. Small enough that the
// first items reach the caller soon, large enough that the hand-over costs
// little beside the items' own work.
constexpr size_t kRunItems = 64;
// Runs read ahead of the caller at most: what the reader holds of a
// channel is a few hundred items, whatever the channel's size.
constexpr size_t kRunsAhead = 8;
// A run whose ids lie within so many of each other is read by a range of
// ids, the rows of other items in it stepped over: stepping a row costs a
// fraction of looking one up, and a channel's items of one time are
// mostly ids saved together.
constexpr uint32_t kRangeSpan = 2 * kRunItems;

struct RawPart {
    int32_t seqNo = 0;
    std::vector<uint8_t> blob;
    std::string mediaType, languageTag;
};

// One item's row and parts as stored, still compressed.
struct RawItem {
    uint32_t itemId = 0;
    bool found = false;
    std::string externalItemId, secondaryItemId, url, fingerprint;
    int64_t timeCreated = 0;
    std::vector<uint8_t> metadata;
    std::vector<RawPart> contents, summaries;
};

void copyBlob(sqlite3_stmt* row, int column, std::vector<uint8_t>& blob) {
    const void* data = sqlite3_column_blob(row, column);
    const int length = sqlite3_column_bytes(row, column);
    if (data && length > 0) blob.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

std::string columnText(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(row, column)))
                : std::string();
}

// The parts of a run's items, each item's in the order its own look-up
// gives (the index by item id, rows of one item by row id), to the item
// at its place in the run.
template <class Bind, class Place>
void readParts(xsqlite::Statement& query, Bind bind, Place place, std::vector<RawPart> RawItem::*parts) {
    query.reset(true);
    bind(query);
    sqlite3_stmt* row = query.getHandle();
    while (query.fetch()) {
        RawItem* item = place(static_cast<uint32_t>(sqlite3_column_int64(row, 0)));
        if (!item) continue;
        RawPart part;
        part.seqNo = sqlite3_column_int(row, 1);
        part.mediaType = columnText(row, 2);
        part.languageTag = columnText(row, 3);
        copyBlob(row, 4, part.blob);
        (item->*parts).push_back(std::move(part));
    }
    query.reset(true);
}

// The parts in sequence, inflated; as the single-item load puts them.
template <class Part>
void addParts(std::vector<RawPart>& parts, const char* column, const char* logLine, Item& item) {
    // Mostly one part, or parts in sequence already: the sort's buffer
    // was an allocation for every item.
    const auto bySequence = [](const RawPart& a, const RawPart& b) { return a.seqNo < b.seqNo; };
    if (!std::is_sorted(parts.begin(), parts.end(), bySequence))
        std::stable_sort(parts.begin(), parts.end(), bySequence);
    for (RawPart& raw : parts) {
        std::string text;
        if (!raw.blob.empty() && !decompressBlob(raw.blob.data(), raw.blob.size(), text)) {
            // A damaged part reads as empty rather than as garbage.
            XLOG_ALWAYS() << "Damaged " << column << " blob of feed item " << item.getItemId() << std::endl;
            text.clear();
        }
        XLOG(blobDataDecodingGroup) << logLine << raw.seqNo << std::endl;
        auto part = std::make_unique<Part>(text, raw.mediaType, raw.languageTag);
        if constexpr (std::is_same_v<Part, ItemContent>) {
            item.addContent(std::move(part));
        } else {
            item.addSummary(std::move(part));
        }
    }
}

std::unique_ptr<Item> makeItem(RawItem& raw) {
    auto item = std::make_unique<Item>();
    item->setItemId(raw.itemId);
    item->setExternalItemId(raw.externalItemId);
    item->setSecondaryItemId(raw.secondaryItemId);
    misc::trim(raw.url);
    item->setUrl(std::move(raw.url));
    item->setTimeCreated(raw.timeCreated);
    item->setFingerprint(std::move(raw.fingerprint));
    std::unique_ptr<MetadataGroup> group;
    if (!raw.metadata.empty()) {
        // Parsed into the item's nodes and let go: one buffer for each
        // helper's items.
        thread_local InflatedBlob data;
        std::unique_ptr<MetadataNode> node;
        const bool inflated = decompressBlob(raw.metadata.data(), raw.metadata.size(), data);
        if (inflated && !data.empty()) node = loadMetadataBlob(data.data(), data.size());
        if (!inflated || (!data.empty() && !node)) {
            XLOG_ALWAYS() << "Skipping feed item " << raw.itemId << ": its metadata is damaged." << std::endl;
            return nullptr;
        }
        if (node && node->isGroup()) group.reset(static_cast<MetadataGroup*>(node.release()));
    }
    item->setMetadata(std::move(group));
    addParts<ItemContent>(raw.contents, "content", "Loading next item content: seqNo=", *item);
    addParts<ItemSummary>(raw.summaries, "summary", "Loading next item summary: seqNo=", *item);
    return item;
}

}  // namespace

struct ChannelItemReader::Run {
    std::vector<RawItem> raw;
    // The run's places by id (an item id is one row, so once in a run),
    // and its ids as a list, until its rows are read.
    std::vector<std::pair<uint32_t, size_t>> places;
    std::string idList;
    // Its rows left to the helper that makes its items, and what reading
    // them raised (given in the place of the run's first item).
    bool rowsUnread = false;
    std::exception_ptr readFailure;
    // By place: an older revision, for which the run holds no item.
    std::vector<uint8_t> older;
    std::vector<std::unique_ptr<Item>> items;
    std::vector<std::unique_ptr<ItemNote>> notes;
    std::vector<std::exception_ptr> failures;
    bool made = false;
    // The helper that made it.
    size_t maker = 0;
};

ReaderConnections::ReaderConnections(tools::FilePath archivePath) : path_(std::move(archivePath)) {}

ReaderConnections::~ReaderConnections() {
    for (auto& conn : conns_)
        if (conn) conn->setOwnerThreadId(platform::currentThreadId());
}

void ReaderConnections::reserve(size_t helpers) {
    if (conns_.size() < helpers) conns_.resize(helpers);
}

xsqlite::DatabaseConn& ReaderConnections::forHelper(size_t k) {
    std::unique_ptr<xsqlite::DatabaseConn>& conn = conns_.at(k);
    // Without SQLite's mutex around each call: a step and a column read
    // are several calls a row. A connection is used by one helper at a
    // time, and goes to the next reader's helper only through the first
    // one's end and the next one's start.
    // The pages through a memory map, as the archive's own connection reads
    // them: each page a helper's small cache missed was a read into a page
    // it allocated, and a helper's runs are mostly pages it has not seen.
    if (!conn)
        conn = xsqlite::openOwnerThreadConnection(path_, [](xsqlite::DatabaseConn&, sqlite3* handle) {
            sqlite3_exec(handle, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
        });
    conn->setOwnerThreadId(platform::currentThreadId());
    return *conn;
}

ChannelItemReader::ChannelItemReader(DatabaseConn& archive, uint32_t parentId, Finisher finisher, unsigned helpers,
                                     Revisions revisions, ReaderConnections* connections)
    : archive_(archive), finisher_(std::move(finisher)), connections_(connections) {
    checkTestSwitch("ThrowLoadItemException", "loadItem");
    DbReadAccessLock reader(getDbAccessControl(), "archive::ChannelItemReader");
    xsqlite::DatabaseConn& conn = archive_.getMainConn();
    if (revisions == Revisions::All) {
        // The order of processEachItemForParent, through the same index;
        // the ids are the channel's rows, so their number is the count.
        xsqlite::PooledStatement query(
            conn, "SELECT item_id FROM item INDEXED BY item_index WHERE parent_id = ? ORDER BY time_created");
        query->bindULong(1, parentId);
        while (query->fetch()) ids_.push_back(query->getColumnUnsignedLongData(0));
    } else {
        // The newest of each secondary id from the same rows, stepped
        // anyway for the order: a GROUP BY of its own went through the
        // channel's rows again and sorted them by secondary id. In time
        // order a later row replaces the newest only when it is newer, so
        // of rows of the same time the first stays, as MAX() keeps it.
        xsqlite::PooledStatement query(conn,
                                       "SELECT item_id , secondary_item_id , time_created FROM item INDEXED BY "
                                       "item_index WHERE parent_id = ? ORDER BY time_created");
        query->bindULong(1, parentId);
        struct Newest {
            size_t place;
            int64_t time;
        };
        std::unordered_map<std::string, Newest> newest;
        sqlite3_stmt* row = query->getHandle();
        while (query->fetch()) {
            const size_t place = ids_.size();
            ids_.push_back(static_cast<uint32_t>(sqlite3_column_int64(row, 0)));
            older_.push_back(0);
            const unsigned char* text = sqlite3_column_text(row, 1);
            const int length = sqlite3_column_bytes(row, 1);
            if (!text || length <= 0) continue;
            const int64_t time = sqlite3_column_int64(row, 2);
            auto [found, added] = newest.try_emplace(
                std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)), Newest{place, time});
            if (added) continue;
            if (time > found->second.time) {
                older_[found->second.place] = 1;
                found->second = {place, time};
            } else {
                older_[place] = 1;
            }
        }
    }
    total_ = static_cast<int32_t>(ids_.size());
    if (ids_.empty()) return;
    if (helpers == 0) helpers = std::clamp(std::thread::hardware_concurrency(), 3u, 6u) - 2;
    const size_t runs = (ids_.size() + kRunItems - 1) / kRunItems;
    helpers = static_cast<unsigned>(std::min<size_t>(helpers, runs));
    // Before the helpers start: each then touches its own slot alone.
    if (connections_) connections_->reserve(helpers);
    spent_.resize(helpers);
    for (unsigned k = 0; k < helpers; ++k) helpers_.emplace_back([this, k] { help(k); });
}

ChannelItemReader::~ChannelItemReader() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void ChannelItemReader::planRun(Run& run) {
    const size_t end = std::min(ids_.size(), nextId_ + kRunItems);
    run.raw.resize(end - nextId_);
    run.older.assign(end - nextId_, 0);
    run.places.reserve(run.raw.size());
    run.idList = "[";
    for (size_t k = 0; nextId_ < end; ++k, ++nextId_) {
        run.raw[k].itemId = ids_[nextId_];
        if (!older_.empty() && older_[nextId_]) {
            run.older[k] = 1;
            continue;
        }
        if (!run.places.empty()) run.idList += ',';
        run.places.emplace_back(ids_[nextId_], k);
        run.idList += std::to_string(ids_[nextId_]);
    }
    run.idList += ']';
    std::sort(run.places.begin(), run.places.end());
}

void ChannelItemReader::readRows(Run& run, xsqlite::DatabaseConn& conn) {
    if (run.places.empty()) return;
    DbReadAccessLock reader(getDbAccessControl(), "archive::ChannelItemReader::readRows");
    const auto& places = run.places;
    const auto place = [&](uint32_t id) -> RawItem* {
        auto found = std::lower_bound(places.begin(), places.end(), std::pair<uint32_t, size_t>(id, 0));
        return found != places.end() && found->first == id ? &run.raw[found->second] : nullptr;
    };
    // A run's rows come from one statement per table: three statements for
    // every item were most of the reading. Its ids are a range, or a list
    // walked with each id looked up (not made into an IN list: that built
    // a temporary index of the ids for every statement of every run).
    // Either way the rows of one item come in the order of its own look-up.
    const uint32_t lowest = places.front().first, highest = places.back().first;
    const bool range = highest - lowest < kRangeSpan;
    const auto bind = [&](xsqlite::Statement& query) {
        if (range) {
            query.bindULong(1, lowest);
            query.bindULong(2, highest);
        } else {
            query.bindString(1, run.idList);
        }
    };
    xsqlite::PooledStatement item(
        conn, range ? "SELECT item_id , external_item_id , secondary_item_id , item_url , time_created , "
                      "item_fingerprint , metadata FROM item WHERE item_id BETWEEN ?1 AND ?2"
                    : "SELECT i.item_id , i.external_item_id , i.secondary_item_id , i.item_url , i.time_created , "
                      "i.item_fingerprint , i.metadata FROM json_each( ?1 ) AS r CROSS JOIN item AS i ON i.item_id = "
                      "r.value");
    xsqlite::PooledStatement contents(
        conn, range ? "SELECT item_id , seq_no , media_type , language_tag , content FROM item_content WHERE item_id "
                      "BETWEEN ?1 AND ?2"
                    : "SELECT p.item_id , p.seq_no , p.media_type , p.language_tag , p.content FROM json_each( ?1 ) "
                      "AS r CROSS JOIN item_content AS p ON p.item_id = r.value");
    xsqlite::PooledStatement summaries(
        conn, range ? "SELECT item_id , seq_no , media_type , language_tag , summary FROM item_summary WHERE item_id "
                      "BETWEEN ?1 AND ?2"
                    : "SELECT p.item_id , p.seq_no , p.media_type , p.language_tag , p.summary FROM json_each( ?1 ) "
                      "AS r CROSS JOIN item_summary AS p ON p.item_id = r.value");
    item->reset(true);
    bind(*item);
    sqlite3_stmt* row = item->getHandle();
    // An id without a row (gone since the ids were read) is left out, as a
    // load that finds no row.
    while (item->fetch()) {
        RawItem* raw = place(static_cast<uint32_t>(sqlite3_column_int64(row, 0)));
        if (!raw) continue;
        raw->found = true;
        raw->externalItemId = columnText(row, 1);
        raw->secondaryItemId = columnText(row, 2);
        raw->url = columnText(row, 3);
        raw->timeCreated = sqlite3_column_int64(row, 4);
        raw->fingerprint = columnText(row, 5);
        copyBlob(row, 6, raw->metadata);
    }
    item->reset(true);
    readParts(*contents, bind, place, &RawItem::contents);
    readParts(*summaries, bind, place, &RawItem::summaries);
    run.places = {};
    run.idList = {};
}

void ChannelItemReader::readAhead() {
    auto run = std::make_shared<Run>();
    planRun(*run);
    if (connections_ && !helpers_.empty()) {
        run->rowsUnread = true;
    } else {
        readRows(*run, archive_.getMainConn());
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        unclaimed_.push_back(run);
    }
    runs_.push_back(std::move(run));
    work_.notify_one();
}

void ChannelItemReader::help(size_t slot) {
    platform::nameThisThread("itemReader");
    // The helper's own connection and its snapshot, opened with its first
    // run; a failure to open is each run's failure.
    xsqlite::DatabaseConn* conn = nullptr;
    std::unique_ptr<xsqlite::ReadTransaction> snapshot;
    std::exception_ptr openFailure;
    const auto readOwnRows = [&](Run& run) {
        try {
            if (!conn && !openFailure) {
                conn = &connections_->forHelper(slot);
                snapshot = std::make_unique<xsqlite::ReadTransaction>(*conn);
            }
        } catch (...) {
            openFailure = std::current_exception();
        }
        if (openFailure) {
            run.readFailure = openFailure;
            return;
        }
        try {
            readRows(run, *conn);
        } catch (...) {
            run.readFailure = std::current_exception();
        }
    };
    // The runs the caller is done with that this helper made: their items
    // are freed here, on the thread that made them (freed by the caller or
    // another helper, each of their blocks took the lock of this helper's
    // allocation arena while it made the next items from it).
    std::vector<std::shared_ptr<Run>> spent;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        spent.swap(spent_[slot]);
        if (!spent.empty()) {
            guard.unlock();
            spent.clear();
            guard.lock();
            continue;
        }
        if (closing_) break;
        if (unclaimed_.empty()) {
            work_.wait(guard);
            continue;
        }
        std::shared_ptr<Run> run = std::move(unclaimed_.front());
        unclaimed_.pop_front();
        run->maker = slot;
        guard.unlock();
        if (run->rowsUnread) readOwnRows(*run);
        run->items.resize(run->raw.size());
        if (finisher_) run->notes.resize(run->raw.size());
        run->failures.resize(run->raw.size());
        if (run->readFailure && !run->raw.empty()) {
            run->failures[0] = run->readFailure;
            for (RawItem& raw : run->raw) raw.found = false;
        }
        for (size_t k = 0; k < run->raw.size(); ++k) {
            try {
                if (run->raw[k].found) run->items[k] = makeItem(run->raw[k]);
                if (run->items[k] && finisher_) run->notes[k] = finisher_(*run->items[k]);
            } catch (...) {
                run->items[k].reset();
                if (finisher_) run->notes[k].reset();
                run->failures[k] = std::current_exception();
            }
        }
        run->raw.clear();
        guard.lock();
        run->made = true;
        made_.notify_one();
    }
    guard.unlock();
    // The snapshot ends on the thread that began it, before the connection
    // goes to the next reader's helper.
    snapshot.reset();
}

std::unique_ptr<Item>* ChannelItemReader::advance(bool* olderRevision, ItemNote** note) {
    for (;;) {
        // The caller plans runs (and reads their rows, without helper
        // connections) while the helpers make: until enough runs are
        // ahead or the channel is read.
        while (nextId_ < ids_.size() && runs_.size() < kRunsAhead) readAhead();
        if (runs_.empty()) return nullptr;
        Run& front = *runs_.front();
        {
            std::unique_lock<std::mutex> guard(lock_);
            made_.wait(guard, [&] { return front.made; });
        }
        while (nextInFront_ < front.items.size()) {
            const size_t k = nextInFront_++;
            if (front.failures[k]) std::rethrow_exception(std::exchange(front.failures[k], nullptr));
            if (front.items[k]) {
                if (note) *note = front.notes.empty() ? nullptr : front.notes[k].get();
                return &front.items[k];
            }
            if (olderRevision && front.older[k]) {
                *olderRevision = true;
                return &front.items[k];
            }
        }
        nextInFront_ = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            spent_[runs_.front()->maker].push_back(std::move(runs_.front()));
        }
        runs_.pop_front();
    }
}

std::unique_ptr<Item> ChannelItemReader::next() {
    std::unique_ptr<Item>* item = advance(nullptr);
    return item ? std::move(*item) : nullptr;
}

Item* ChannelItemReader::nextInPlace() {
    std::unique_ptr<Item>* item = advance(nullptr);
    return item ? item->get() : nullptr;
}

Item* ChannelItemReader::nextInPlace(bool& olderRevision) {
    olderRevision = false;
    std::unique_ptr<Item>* item = advance(&olderRevision);
    return item ? item->get() : nullptr;
}

Item* ChannelItemReader::nextInPlace(bool& olderRevision, ItemNote*& note) {
    olderRevision = false;
    note = nullptr;
    std::unique_ptr<Item>* item = advance(&olderRevision, &note);
    return item ? item->get() : nullptr;
}

bool processEachItemOfChannel(DatabaseConn& archive, uint32_t parentId, ItemCallback callback, void* context,
                              ChannelItemReader::Finisher finisher, ChannelItemReader::Revisions revisions,
                              ReaderConnections* connections) {
    ChannelItemReader reader(archive, parentId, std::move(finisher), 0, revisions, connections);
    int32_t index = 0;
    for (;;) {
        bool older = false;
        Item* item = reader.nextInPlace(older);
        if (!item && !older) return true;
        if (!callback(item, parentId, index++, reader.total(), context)) return false;
    }
}

}  // namespace archive
