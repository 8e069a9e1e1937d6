// Rebuild index: the user's full-text index thrown away and built again
// from the archive, channel by channel, the latest revision of each item.

#include "admin/core/workers.h"

#include "adminCore/istring.h"
#include "archive/channelItemReader.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "search/index.h"
#include "search/searchManager.h"
#include "tools/fileSystem.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace admin {

using internal::istring;

namespace {

// Counted when an item is handed to the index, taken back when the index
// refuses it; the feeder's thread does the latter.
std::atomic<uint32_t> indexedItems{0};

// Items go to the index in batches of a channel: one engine transaction
// per batch instead of one per item (each commit writes out the index's
// pending terms). A batch ends at so many items or so many bytes of
// items, whichever comes first. A batch the engine refuses is added again
// item by item, so that only the items that cannot be added are left out.
constexpr size_t kBatchItems = 1000;
constexpr size_t kBatchBytes = 2u << 20;
// Batches waiting for the feeder at most: with those it works on and the
// one being filled, what the rebuild holds of items read ahead.
constexpr size_t kQueuedBatches = 24;
// The feeder adds the batches waiting for it together, up to so many
// items or bytes: one engine transaction for them, and FTS5 writes its
// pending terms once per transaction. Small batches start the feeder
// soon after the reading; when the index is the slower side, the batches
// pile up and go in as larger ones.
constexpr size_t kMergedItems = 25000;
constexpr size_t kMergedBytes = 32u << 20;
// The feeder's adds share a transaction, committed after so many items:
// what a rebuild killed in its middle leaves in the index.
constexpr size_t kCommitItems = 25000;

// The documents of a batch, their texts made on the reading thread: a
// batch holds only what the index takes, not the items.
using Batch = std::vector<search::Index::PreparedItem>;

// Fills the index on a thread of its own, in the order the batches and
// optimisations come. Reading the items out of the archive and indexing
// them take about as long as each other; side by side a rebuild takes the
// longer of the two instead of their sum. The first failure of the index
// (an optimisation that throws) ends the feeding and is raised again on
// the caller's thread by its next call.
class IndexFeeder {
public:
    // mergeChannels: batches of different channels may go in together, an
    // optimisation between them coming after them (the built-in engine's
    // optimisation does nothing; the library's keeps its place).
    IndexFeeder(search::Index& index, bool mergeChannels)
        : index_(index), mergeChannels_(mergeChannels), thread_([this] { feed(); }) {}
    ~IndexFeeder() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    IndexFeeder(const IndexFeeder&) = delete;
    IndexFeeder& operator=(const IndexFeeder&) = delete;

    void add(Batch batch, uint32_t parentId, size_t bytes) { push({std::move(batch), parentId, bytes, Kind::Add}); }
    void optimize() { push({Batch(), 0, 0, Kind::Optimize}); }
    // Waits until everything handed over is in the index, committed.
    void finish() {
        push({Batch(), 0, 0, Kind::Commit});
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return (tasks_.empty() && !busy_) || failure_; });
        raiseFailure();
    }

private:
    enum class Kind { Add, Optimize, Commit };
    struct Task {
        Batch batch;
        uint32_t parentId = 0;
        size_t bytes = 0;
        Kind kind = Kind::Add;
    };

    void push(Task task) {
        std::vector<Batch> spent;
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return tasks_.size() < kQueuedBatches || failure_; });
        spent.swap(spent_);
        raiseFailure();
        tasks_.push_back(std::move(task));
        changed_.notify_all();
        lock.unlock();
        // The texts of the batches the index is done with are freed here,
        // on the thread that made them: freed on the feeder's thread, each
        // string took the lock of the reader's allocation arena while the
        // reader made the next batch's strings from it.
        spent.clear();
    }
    void raiseFailure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    // The tasks that go in at once from the front of the queue: one
    // optimisation or commit, or adds (with optimisations between them when
    // channels merge) up to the merged size.
    std::vector<Task> takeTasks() {
        std::vector<Task> taken;
        size_t items = 0, bytes = 0;
        while (!tasks_.empty()) {
            Task& next = tasks_.front();
            if (!taken.empty()) {
                if (taken.front().kind != Kind::Add || next.kind == Kind::Commit) break;
                if (next.kind == Kind::Optimize
                        ? !mergeChannels_
                        : items + next.batch.size() > kMergedItems || bytes + next.bytes > kMergedBytes)
                    break;
            }
            items += next.batch.size();
            bytes += next.bytes;
            taken.push_back(std::move(next));
            tasks_.pop_front();
        }
        return taken;
    }

    void feed() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return !tasks_.empty() || closing_; });
            if (tasks_.empty()) break;
            std::vector<Task> taken = takeTasks();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::vector<Task> done;
            std::exception_ptr failure;
            try {
                done = run(std::move(taken));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            for (Task& task : done)
                if (!task.batch.empty()) spent_.push_back(std::move(task.batch));
            busy_ = false;
            if (failure) {
                failure_ = failure;
                tasks_.clear();
            }
            changed_.notify_all();
        }
        lock.unlock();
        // Left by a failure or a cancel: what was added goes in.
        endFill();
    }

    // The tasks' batches, once the index is done with them.
    std::vector<Task> run(std::vector<Task> tasks) {
        std::vector<search::Index::PreparedBatch> batches;
        bool optimize = false, commit = false;
        for (const Task& task : tasks) {
            if (task.kind == Kind::Optimize) optimize = true;
            if (task.kind == Kind::Commit) commit = true;
            if (task.kind == Kind::Add) batches.push_back({task.parentId, &task.batch});
        }
        std::vector<Task> done;
        if (!batches.empty()) {
            if (filling_ == Fill::NotYet) {
                index_.setBulkFill(true);
                filling_ = Fill::On;
            }
            try {
                index_.addPreparedBatches(batches, 0);
            } catch (const std::exception&) {
                // From here on every add is a transaction of its own, as
                // the batches the fill still holds become by its end; if
                // the failure took those with it, they go in again.
                const bool intact = filling_ != Fill::On || index_.bulkFillKept();
                const bool kept = endFill() && intact;
                if (!kept) addAgain(uncommitted_);
                for (const search::Index::PreparedBatch& batch : batches)
                    for (const search::Index::PreparedItem& item : *batch.items) addOne(item, batch.parentId);
            }
            for (Task& task : tasks) {
                if (task.kind != Kind::Add) continue;
                uncommittedItems_ += task.batch.size();
                uncommitted_.push_back(std::move(task));
            }
            if (filling_ != Fill::On || uncommittedItems_ >= kCommitItems) commit = true;
        }
        if (optimize) index_.optimize();
        if (commit) {
            if (filling_ == Fill::On) index_.commitBulkFill();
            uncommittedItems_ = 0;
            done = std::exchange(uncommitted_, {});
        }
        return done;
    }

    // Ends the fill; false when its last commit failed.
    bool endFill() {
        if (filling_ != Fill::On) return true;
        filling_ = Fill::Ended;
        try {
            index_.setBulkFill(false);
            return true;
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Couldn't commit the search index's fill: " << e.what() << std::endl;
            return false;
        }
    }

    void addAgain(const std::vector<Task>& tasks) {
        for (const Task& task : tasks) {
            try {
                index_.addPreparedItems(task.batch, task.parentId, 0);
            } catch (const std::exception&) {
                for (const search::Index::PreparedItem& item : task.batch) addOne(item, task.parentId);
            }
        }
    }

    void addOne(const search::Index::PreparedItem& item, uint32_t parentId) {
        try {
            index_.addPreparedItems({item}, parentId, 0);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Couldn't update the search index (itemId=" << item.itemId << "): " << e.what()
                          << std::endl;
            --indexedItems;
        }
    }

    search::Index& index_;
    const bool mergeChannels_;
    // The fill's transaction: the feeder's adds go into it until its first
    // failure, and it is committed every so many items and at the end.
    enum class Fill { NotYet, On, Ended } filling_ = Fill::NotYet;
    std::vector<Task> uncommitted_;
    size_t uncommittedItems_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    // Batches added, to be freed by the reading thread.
    std::vector<Batch> spent_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    // Last: the thread starts once the rest is in place.
    std::thread thread_;
};

struct IndexRun {
    ArchivePageState* page = nullptr;
    IndexFeeder* feeder = nullptr;
    archive::ReaderConnections* connections = nullptr;
    Batch batch;
    size_t batchBytes = 0;
    uint32_t parentId = 0;
};

// An item's document, made on the reader's helpers (the texts are most of
// the reading thread's work otherwise) and handed out with the item: the
// reading thread moves it into the batch.
struct PreparedNote : archive::ItemNote {
    search::Index::PreparedItem prepared;
};

void flushBatch(IndexRun& run) {
    if (run.batch.empty()) return;
    run.feeder->add(std::exchange(run.batch, Batch()), run.parentId, std::exchange(run.batchBytes, 0));
}

std::string rateText(const ArchivePageState& page) {
    const uint32_t count = indexedItems;
    if (count == 0) return std::string();
    if (count == 1) return istring(15878, 1);
    // The stream's default form (six significant digits, as %g) without a
    // stream: one made for each message, with its locale, was a twentieth
    // of the reading thread's work.
    char rate[32];
    const auto written = std::to_chars(rate, rate + sizeof rate,
                                       static_cast<double>(count) / static_cast<double>(secondsSinceStart(page)),
                                       std::chars_format::general, 6);
    return istring(15878, 0).format(tools::formatWithThousands(count), std::string(rate, written.ptr));
}

// A null note: an older revision, counted in the progress and not read.
bool indexItem(IndexRun& run, PreparedNote* note, int32_t i, int32_t n) {
    ArchivePageState& page = *run.page;
    if (page.cancelRequest) return false;
    if (sendsSubProgress(i, n)) {
        const std::string text = rateText(page);
        page.sink->subProgress((i + 1) * 100 / n, text.empty() ? nullptr : text.c_str());
    }
    if (!note) return true;
    run.batch.push_back(std::move(note->prepared));
    const search::Index::PreparedItem& prepared = run.batch.back();
    run.batchBytes += sizeof prepared + prepared.url.size() + prepared.title.size() + prepared.description.size();
    ++indexedItems;
    if (run.batch.size() >= kBatchItems || run.batchBytes >= kBatchBytes) flushBatch(run);
    return true;
}

// On the reader's helpers, for several items at once: the item's document
// (the reader gives only the latest revision of each secondary id, the
// only one indexed).
std::unique_ptr<archive::ItemNote> prepareItem(archive::Item& item) {
    auto note = std::make_unique<PreparedNote>();
    note->prepared = search::Index::prepareItem(item);
    return note;
}

// The channel's items in order, their documents into the batches; false
// when a cancel stopped it.
bool indexItems(IndexRun& run, archive2::ArchiveDb& archive) {
    archive::ChannelItemReader reader(archive, run.parentId, prepareItem, 0,
                                      archive::ChannelItemReader::Revisions::LatestOnly, run.connections);
    for (int32_t i = 0;; ++i) {
        bool older = false;
        archive::ItemNote* note = nullptr;
        archive::Item* item = reader.nextInPlace(older, note);
        if (!item && !older) return true;
        if (!indexItem(run, item ? static_cast<PreparedNote*>(note) : nullptr, i, reader.total())) return false;
    }
}

bool indexChannel(IndexRun& run, archive2::ArchiveDb& archive, const tools::FilePath& path, size_t i, size_t n) {
    ArchivePageState& page = *run.page;
    if (page.cancelRequest) return false;
    config::IniFileStore store;
    store.load(path);
    if (store.getBool("Settings", "ExcludeFromSearch", false)) return true;
    const int32_t channelId = store.getInt("Config", "LocalChannelId", 0);
    const std::string name = channels::getDisplayNameFromStore(store).asText();
    page.sink->progress(static_cast<int>((i + 1) * 100 / n), istring(15871).format(name).c_str());
    if (n > 1) page.sink->barText(istring(15872).format(std::to_string(i + 1), std::to_string(n)).c_str());
    // The channel's items from one snapshot, and one read transaction for
    // all of them instead of one for each item loaded.
    xsqlite::ReadTransaction snapshot(archive.getMainConn());
    page.sink->subProgress(0, nullptr);
    run.parentId = static_cast<uint32_t>(channelId);
    bool ok = false;
    try {
        // The channel read whole, its rows read, its items made and their
        // documents made on the reader's helpers: the reading thread is
        // left with the ids and the batches. Older revisions are passed
        // over unread.
        ok = indexItems(run, archive);
    } catch (...) {
        run.batch.clear();
        run.batchBytes = 0;
        throw;
    }
    flushBatch(run);
    run.feeder->optimize();
    if (!ok) return false;
    page.sink->subProgress(100, nullptr);
    return true;
}

// The new index is filled without SQLite's syncs: every commit of a
// batch waited for the disk (a channel's batch is at least one commit),
// and on a busy disk those waits were most of the rebuild. A process that
// dies half-way leaves what it wrote intact all the same, and an index cut
// short by the machine going down is what a killed rebuild leaves: a
// damaged or partial index, made again by the next rebuild. Once the
// index and its engine are closed, its files and folder are synced here,
// so a finished rebuild is on disk before the action reports it.
// The mode is the process's for connections opened from now on; the
// administration program runs one action at a time, the user's archive
// is open already, and the reader's helpers open it again only to read.
class UnsyncedIndexFill {
public:
    explicit UnsyncedIndexFill(const tools::DirPath& folder)
        : folder_(folder), previous_(xsqlite::getSynchronousMode()) {
        xsqlite::setSynchronousMode(0);
    }
    ~UnsyncedIndexFill() {
        stopWriteBehind();
        xsqlite::setSynchronousMode(previous_);
        forEachFile([](int fd) { ::fsync(fd); });
        const int dir = ::open(folder_.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    UnsyncedIndexFill(const UnsyncedIndexFill&) = delete;
    UnsyncedIndexFill& operator=(const UnsyncedIndexFill&) = delete;

    // From the new index's creation on, what the fill has written is
    // started on its way to the disk every so often, without waiting for
    // it: the syncs at the end, which wrote out the whole index (23 MB for
    // 100,000 items, 35-50 ms of a rebuild of under a second), are left
    // with the writes since the last round (7-30 ms). Without a thread for
    // it the syncs at the end do it all.
    void startWriteBehind() {
        if (writeBehind_.joinable()) return;
        try {
            writeBehind_ = std::thread([this] { writeBehind(); });
        } catch (const std::system_error&) {
        }
    }

private:
    static constexpr std::chrono::milliseconds kWriteBehindPeriod{100};

    void writeBehind() {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stop_.wait_for(lock, kWriteBehindPeriod, [this] { return stopping_; })) {
            lock.unlock();
            forEachFile([](int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
            lock.lock();
        }
    }

    void stopWriteBehind() {
        if (!writeBehind_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        stop_.notify_all();
        writeBehind_.join();
    }

    // The index folder's regular files, each opened for the call.
    template <class Call>
    void forEachFile(Call call) const {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder_.str(), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code kind;
            if (it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            call(fd);
            ::close(fd);
        }
    }

    const tools::DirPath folder_;
    const int32_t previous_;
    std::mutex lock_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread writeBehind_;
};

}  // namespace

void rebuildIndexForUser(ArchivePageState& page, users::UserProfile& user, size_t, size_t) {
    const std::string quotedName = tools::quoteString(user.getUserName());
    page.sink->caption(istring(15853).format(quotedName).c_str());
    std::unique_ptr<archive2::ArchiveDb> archive = openArchiveDatabaseForUser(page, user);
    config::Store& userConfig = *user.getUserConfigStore();
    const bool stemming = userConfig.getBool("Search", "EnableStemming", true);
    int32_t engine = userConfig.getInt("Search", "SearchImpl", 0);
    if (engine < 0 || engine > 1) engine = 0;
    tools::FilePath libraryPath, libraryConfig;
    if (engine == 1) {
        const std::string dll = adminDebugString(page, "SearchDll");
        libraryPath = tools::FilePath(dll.empty() ? user.getInstallDir().str() + "search/search.dll" : dll);
        libraryConfig = tools::FilePath(adminDebugString(page, "SearchDllConfigFile"));
    }
    // Declared before the engine and the index: it ends after both.
    UnsyncedIndexFill unsynced(user.getSearchIndexDir());
    std::unique_ptr<search::SearchManager> manager;
    try {
        manager = std::make_unique<search::SearchManager>(stemming, engine, libraryPath, libraryConfig, nullptr);
    } catch (const std::exception& e) {
        throw RuntimeError(istring(15804).format(std::string(e.what())));
    }
    page.sink->progress(0, istring(15870).c_str());
    const tools::DirPath& folder = user.getSearchIndexDir();
    try {
        tools::createDirectories(folder, 0700);
        tools::deleteFiles(folder, "*.*", true);
        // What "*.*" does not reach: files without an extension.
        search::Index::deleteIndexFiles(folder);
    } catch (const std::exception& e) {
        throw ProcessingException(istring(15810).format(quotedName, std::string(e.what())));
    }
    std::unique_ptr<search::Index> index;
    try {
        search::Index::createIndex(folder, user.getUserDebugStore());
        unsynced.startWriteBehind();
        index = std::make_unique<search::Index>(folder, user.getUserDebugStore());
    } catch (const std::exception& e) {
        throw ProcessingException(istring(15811).format(quotedName, std::string(e.what())));
    }
    std::vector<tools::FilePath> files;
    user.getChannelConfigFiles(files);
    {
        // The feeder ends before the index does; what it still holds when
        // a failure leaves here goes into the index first, as it would
        // have without the thread.
        IndexFeeder feeder(*index, engine == 0);
        auto connections = std::make_unique<archive::ReaderConnections>(archive->getMainConn().getPath());
        IndexRun run;
        run.page = &page;
        run.feeder = &feeder;
        run.connections = connections.get();
        bool complete = true;
        for (size_t i = 0; i < files.size() && complete; ++i)
            complete = indexChannel(run, *archive, files[i], i, files.size());
        if (complete) feeder.optimize();
        // The archive is read: it is closed while the feeder adds what it
        // still holds, rather than after it.
        run.connections = nullptr;
        connections.reset();
        archive.reset();
        feeder.finish();
    }
}

int rebuildIndexWorkerThread(ArchivePageState& page) {
    indexedItems = 0;
    const int errors = processAction(page, rebuildIndexForUser);
    const size_t count = page.selectedUsers.size();
    page.sink->finished(textForSelection(errors == 0 ? 15864 : 15865, count).c_str());
    xsqlite::cleanUpCachedConns();
    return errors;
}

}  // namespace admin
