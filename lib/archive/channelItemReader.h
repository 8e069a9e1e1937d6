#pragma once

// Reading every item of one channel, oldest first, for a caller that goes
// through a whole channel (the index rebuild): the items as
// DatabaseConn::processEachItemForParent gives them, without its three
// statement look-ups, read locks and timers for every item. The channel's
// ids are read on the caller's thread, inside whatever transaction it
// holds, and so are the runs' rows unless the helpers have connections of
// their own (ReaderConnections); inflating the blobs and making the items
// happens on helper threads a few runs ahead, in the caller's order.

#include "archive/databaseConn.h"
#include "tools/path.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace xsqlite {
class DatabaseConn;
}

namespace archive {

// Connections of their own to the archive's file, one for each of a
// reader's helpers, kept from one channel to the next: with them each
// helper steps its runs' rows itself, and the caller's thread is left with
// the channel's ids and the items' hand-over (stepping the rows there was
// half of its work). A helper reads in a transaction of its own, begun
// after the caller's: it sees what the caller's snapshot has as long as
// nothing writes to the archive meanwhile (an item gone since the ids
// were read is left out, as it is by a read on the caller's connection).
// Opened on first use; used by one reader at a time.
class ReaderConnections {
public:
    explicit ReaderConnections(tools::FilePath archivePath);
    ~ReaderConnections();
    ReaderConnections(const ReaderConnections&) = delete;
    ReaderConnections& operator=(const ReaderConnections&) = delete;

private:
    friend class ChannelItemReader;
    // Slots for so many helpers, made before they start.
    void reserve(size_t helpers);
    // Helper k's connection, made the calling thread's.
    xsqlite::DatabaseConn& forHelper(size_t k);

    const tools::FilePath path_;
    std::vector<std::unique_ptr<xsqlite::DatabaseConn>> conns_;
};

// What a finisher leaves beside an item for the caller (what it made of
// the item, say): handed out with the item, freed with it on the helper.
struct ItemNote {
    virtual ~ItemNote() = default;
};

class ChannelItemReader {
public:
    // Runs on a helper thread for each item once it is made, before the
    // caller gets it: work of the caller's that needs the item alone (its
    // texts' caches, say), and its note, if any. It must be safe to run
    // for several items at once; what it raises is raised again from
    // next() in the item's place.
    using Finisher = std::function<std::unique_ptr<ItemNote>(Item& item)>;

    // LatestOnly: of the items sharing a secondary id, only the newest (the
    // first of the newest time) is read; the older revisions keep their
    // places in the order, as entries without an item, and none of their
    // rows or blobs is read. An item without a secondary id is read.
    enum class Revisions { All, LatestOnly };

    // helpers 0: chosen from the machine's cores.
    // connections: the helpers read the rows themselves (see above).
    ChannelItemReader(DatabaseConn& archive, uint32_t parentId, Finisher finisher = nullptr, unsigned helpers = 0,
                      Revisions revisions = Revisions::All, ReaderConnections* connections = nullptr);
    ~ChannelItemReader();
    ChannelItemReader(const ChannelItemReader&) = delete;
    ChannelItemReader& operator=(const ChannelItemReader&) = delete;

    // The channel's item rows when reading began.
    int32_t total() const { return total_; }
    // The next item, null after the last. An item whose metadata is damaged
    // is left out (and logged), a damaged content or summary reads as
    // empty, as the single-item load does.
    std::unique_ptr<Item> next();
    // The same, the item kept by the reader until the caller is done with
    // its run (a later call): its memory is freed on a helper thread.
    Item* nextInPlace();
    // The same, an older revision passed over (LatestOnly) given as a null
    // item with olderRevision set; a null item without it is the end.
    Item* nextInPlace(bool& olderRevision);
    // The same with the item's note (null without one), kept as the item is.
    Item* nextInPlace(bool& olderRevision, ItemNote*& note);

private:
    struct Run;

    std::unique_ptr<Item>* advance(bool* olderRevision, ItemNote** note = nullptr);
    void readAhead();
    void planRun(Run& run);
    static void readRows(Run& run, xsqlite::DatabaseConn& conn);
    void help(size_t slot);

    DatabaseConn& archive_;
    const Finisher finisher_;
    ReaderConnections* const connections_;
    int32_t total_ = 0;
    std::vector<uint32_t> ids_;
    // By place in ids_ (LatestOnly): an older revision, not read.
    std::vector<uint8_t> older_;
    size_t nextId_ = 0;

    std::mutex lock_;
    // A run to make or the close, for the helpers; a run made, for the
    // caller (the only one waiting for that). One for both woke every
    // helper for each run made.
    std::condition_variable work_, made_;
    // Runs read, in the caller's order (the caller's alone; the front one
    // is being handed out), and those no helper has taken yet (under the
    // lock, as is each run's mark that its items are made).
    std::deque<std::shared_ptr<Run>> runs_;
    std::deque<std::shared_ptr<Run>> unclaimed_;
    // Runs handed out, by the helper that made them, which frees their
    // items with its next run or at the close.
    std::vector<std::vector<std::shared_ptr<Run>>> spent_;
    size_t nextInFront_ = 0;
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

// processEachItemForParent through a ChannelItemReader: the same callback,
// the same order and the same item index and count. With LatestOnly the
// callback is called with a null item in the place of an older revision,
// which keeps its index.
bool processEachItemOfChannel(DatabaseConn& archive, uint32_t parentId, ItemCallback callback, void* context,
                              ChannelItemReader::Finisher finisher = nullptr,
                              ChannelItemReader::Revisions revisions = ChannelItemReader::Revisions::All,
                              ReaderConnections* connections = nullptr);

}  // namespace archive
