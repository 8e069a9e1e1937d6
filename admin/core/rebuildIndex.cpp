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
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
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
constexpr size_t kBatchItems = 5000;
constexpr size_t kBatchBytes = 8u << 20;
// Batches waiting for the feeder at most: with the one it works on and
// the one being filled, what the rebuild holds of items read ahead.
constexpr size_t kQueuedBatches = 2;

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
    explicit IndexFeeder(search::Index& index) : index_(index), thread_([this] { feed(); }) {}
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

    void add(Batch batch, uint32_t parentId) { push({std::move(batch), parentId, false}); }
    void optimize() { push({Batch(), 0, true}); }
    // Waits until everything handed over is in the index.
    void finish() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return (tasks_.empty() && !busy_) || failure_; });
        raiseFailure();
    }

private:
    struct Task {
        Batch batch;
        uint32_t parentId = 0;
        bool optimize = false;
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

    void feed() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return !tasks_.empty() || closing_; });
            if (tasks_.empty()) return;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr failure;
            try {
                run(task);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (!task.batch.empty()) spent_.push_back(std::move(task.batch));
            busy_ = false;
            if (failure) {
                failure_ = failure;
                tasks_.clear();
            }
            changed_.notify_all();
        }
    }

    void run(const Task& task) {
        if (task.optimize) {
            index_.optimize();
            return;
        }
        try {
            index_.addPreparedItems(task.batch, task.parentId, 0);
        } catch (const std::exception&) {
            for (const search::Index::PreparedItem& item : task.batch) addOne(item, task.parentId);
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
    Batch batch;
    size_t batchBytes = 0;
    uint32_t parentId = 0;
};

void flushBatch(IndexRun& run) {
    if (run.batch.empty()) return;
    run.feeder->add(std::exchange(run.batch, Batch()), run.parentId);
    run.batchBytes = 0;
}

std::string rateText(const ArchivePageState& page) {
    const uint32_t count = indexedItems;
    if (count == 0) return std::string();
    if (count == 1) return istring(15878, 1);
    std::ostringstream rate;
    rate << static_cast<double>(count) / static_cast<double>(secondsSinceStart(page));
    return istring(15878, 0).format(tools::formatWithThousands(count), rate.str());
}

bool indexItem(archive::Item* item, uint32_t, int32_t i, int32_t n, void* context) {
    auto& run = *static_cast<IndexRun*>(context);
    ArchivePageState& page = *run.page;
    if (page.cancelRequest) return false;
    if (sendsSubProgress(i, n)) {
        const std::string text = rateText(page);
        page.sink->subProgress((i + 1) * 100 / n, text.empty() ? nullptr : text.c_str());
    }
    // Only the latest revision of an item is indexed.
    const std::string& secondaryId = item->getSecondaryItemId();
    if (!secondaryId.empty()) {
        auto latest = page.revisionMap.find(secondaryId);
        if (latest != page.revisionMap.end() && latest->second != item->getItemId()) return true;
    }
    run.batch.push_back(search::Index::prepareItem(*item));
    const search::Index::PreparedItem& prepared = run.batch.back();
    run.batchBytes += sizeof prepared + prepared.url.size() + prepared.title.size() + prepared.description.size();
    ++indexedItems;
    if (run.batch.size() >= kBatchItems || run.batchBytes >= kBatchBytes) flushBatch(run);
    return true;
}

// On the reader's helpers: what prepareItem reads from the item, made
// once and kept in the item's caches.
void makeTexts(archive::Item& item) {
    item.getPlainTextSummary();
    item.getTitle(false);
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
    // The channel's revisions and items from one snapshot, and one read
    // transaction for all of them instead of one for each item loaded.
    xsqlite::ReadTransaction snapshot(archive.getMainConn());
    page.revisionMap.clear();
    archive.getLatestItemRevisions(static_cast<uint32_t>(channelId), page.revisionMap);
    page.sink->subProgress(0, nullptr);
    run.parentId = static_cast<uint32_t>(channelId);
    bool ok = false;
    try {
        // The channel read whole, its items made and their texts' caches
        // filled on the reader's helpers: the reading thread is left with
        // the rows and the batches.
        ok = archive::processEachItemOfChannel(archive, run.parentId, indexItem, &run, makeTexts);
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
// administration program runs one action at a time, and the user's
// archive is open already.
class UnsyncedIndexFill {
public:
    explicit UnsyncedIndexFill(const tools::DirPath& folder) : folder_(folder), previous_(xsqlite::getSynchronousMode()) {
        xsqlite::setSynchronousMode(0);
    }
    ~UnsyncedIndexFill() {
        xsqlite::setSynchronousMode(previous_);
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder_.str(), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code kind;
            if (it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            ::fsync(fd);
            ::close(fd);
        }
        const int dir = ::open(folder_.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    UnsyncedIndexFill(const UnsyncedIndexFill&) = delete;
    UnsyncedIndexFill& operator=(const UnsyncedIndexFill&) = delete;

private:
    const tools::DirPath folder_;
    const int32_t previous_;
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
        IndexFeeder feeder(*index);
        IndexRun run;
        run.page = &page;
        run.feeder = &feeder;
        bool complete = true;
        for (size_t i = 0; i < files.size() && complete; ++i)
            complete = indexChannel(run, *archive, files[i], i, files.size());
        if (complete) feeder.optimize();
        feeder.finish();
    }
    page.revisionMap.clear();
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
