// Rehash: the fingerprint of every archived item computed again, the item
// history following it, one transaction per channel.

#include "admin/core/workers.h"

#include "admin/core/upgradeScript.h"

#include "adminCore/istring.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <cstdio>

namespace admin {

using internal::istring;

namespace {

// The run's values, read by the callbacks on the worker's thread.
struct RehashRun {
    // The page and archive are borrowed. The worker keeps both alive until the last channel is
    // done.
    ArchivePageState* page = nullptr;
    archive2::ArchiveDb* archive = nullptr;
    bool logNewHashes = false;
    // Item ids with their new fingerprints for one channel. rehashChannel fills the list
    // completely before the first update, so no row is changed while the archive is still being
    // walked.
    std::vector<std::pair<uint32_t, std::string>> pending;
};

// Counts across all channels and users of a run, because only rebuildItemHashesWorkerThread sets
// it back to 0. Items of a channel that is rolled back stay counted.
uint32_t rebuiltHashes = 0;
bool logNewItemHashes = false;

// Without IF EXISTS the statement fails when the index is absent, so the two calls that may meet
// that case pass true.
constexpr const char* kDropTempIndex = "DROP INDEX tmp_item_history_index";

bool collectItemFingerprint(archive::Item* item, uint32_t, int32_t, int32_t, void* context) {
    auto& run = *static_cast<RehashRun*>(context);
    // Returning false ends the walk, and rehashChannel then leaves before it opens a transaction.
    if (run.page->cancelRequest) return false;
    run.pending.emplace_back(item->getItemId(), item->calcFingerprint());
    return true;
}

std::string rateText(const ArchivePageState& page) {
    // An empty text makes the caller send a null pointer, as for the first item of a run.
    if (rebuiltHashes == 0) return std::string();
    if (rebuiltHashes == 1) return istring(15879, 1);
    char rate[32];
    // The rate is an average over the whole run: 1234 hashes after 10 seconds give "123.4".
    std::snprintf(rate, sizeof rate, "%.1f",
                  static_cast<double>(rebuiltHashes) / static_cast<double>(secondsSinceStart(page)));
    return istring(15879, 0).format(tools::formatWithThousands(rebuiltHashes), std::string(rate));
}

bool updateItemFingerprint(RehashRun& run, xsqlite::DatabaseConn& conn, size_t k) {
    ArchivePageState& page = *run.page;
    if (page.cancelRequest) return false;
    const int32_t m = static_cast<int32_t>(run.pending.size());
    const int32_t index = static_cast<int32_t>(k);
    if (sendsSubProgress(index, m)) {
        const std::string text = rateText(page);
        page.sink->subProgress((index + 1) * 100 / m, text.empty() ? nullptr : text.c_str());
    }
    const auto& [itemId, newFingerprint] = run.pending[k];
    std::string oldFingerprint;
    {
        // The old fingerprint must be read before the item's row is overwritten, since it is the
        // only key to the matching history rows. The inner scope ends the select before the
        // updates start.
        xsqlite::PooledStatement select(conn, "SELECT item_fingerprint FROM item WHERE item_id = ?1");
        select->bindULong(1, itemId);
        if (select->fetch()) oldFingerprint = select->getColumnStringData(0);
    }
    if (logNewItemHashes) {
        XLOG_ALWAYS() << itemId << ": " << oldFingerprint << " => " << newFingerprint << std::endl;
    }
    {
        xsqlite::PooledStatement update(conn, "UPDATE item SET item_fingerprint = ?1 WHERE item_id = ?2");
        update->bindString(1, newFingerprint);
        update->bindULong(2, itemId);
        update->exec();
    }
    {
        // Runs once per item, which is why rebuildItemHashesForUser builds an index on this column
        // first; without one, every item would cost a scan of the history.
        xsqlite::PooledStatement update(conn,
                                        "UPDATE item_history SET item_fingerprint = ?1 WHERE item_fingerprint = ?2");
        update->bindString(1, newFingerprint);
        update->bindString(2, oldFingerprint);
        update->exec();
    }
    ++rebuiltHashes;
    return true;
}

// Returns false when the run was cancelled or the walk stopped early, and true only after the
// channel's commit.
bool rehashChannel(RehashRun& run, const tools::FilePath& path, size_t i, size_t n) {
    ArchivePageState& page = *run.page;
    if (page.cancelRequest) return false;
    config::IniFileStore store;
    store.load(path);
    const int32_t channelId = store.getInt("Config", "LocalChannelId", 0);
    const std::string name = channels::getDisplayNameFromStore(store).asText();
    // Counts the channel being started as done: the first of three shows 33, the last 100.
    page.sink->progress(static_cast<int>((i + 1) * 100 / n), istring(15874).format(name).c_str());
    if (n > 1) {
        page.sink->barText(istring(15872)
                               .format(std::to_string(i + 1), std::to_string(n))
                               .c_str());
    }
    page.sink->subProgress(0, nullptr);
    // The run is shared by all channels, so items left from the previous one would be rehashed
    // again.
    run.pending.clear();
    if (!run.archive->processEachItemForParent(static_cast<uint32_t>(channelId), collectItemFingerprint, &run)) {
        return false;
    }
    xsqlite::DatabaseConn& conn = run.archive->getMainConn();
    xsqlite::ScopedTransaction transaction(conn);
    for (size_t k = 0; k < run.pending.size(); ++k) {
        // The scope's end rolls the channel back.
        if (!updateItemFingerprint(run, conn, k)) return false;
    }
    transaction.commit();
    // A channel without items never enters the loop, so this line completes its bar.
    page.sink->subProgress(100, nullptr);
    return true;
}

}  // namespace

void rebuildItemHashesForUser(ArchivePageState& page, users::UserProfile& user, size_t, size_t) {
    page.sink->caption(istring(15856).format(tools::quoteString(user.getUserName())).c_str());
    if (logNewItemHashes) XLOG_ALWAYS() << "--- Rebuilding hashes for " << user.getUserName() << " ---" << std::endl;
    page.sink->progress(0, istring(15873).c_str());
    page.sink->subProgress(0, nullptr);
    // The user's own archive first: the index below must not make an empty
    // file where the archive is missing.
    std::unique_ptr<archive2::ArchiveDb> archive = openArchiveDatabaseForUser(page, user);
    // Taken outside the try block so that the handler can still drop the index through it.
    xsqlite::DatabaseConn& conn = archive->getMainConn();
    try {
        // An interrupted run may have left the index behind.
        conn.exec(kDropTempIndex, true);
        // The history's rows are found by their old fingerprint.
        conn.exec("CREATE INDEX tmp_item_history_index ON item_history ( item_fingerprint )");
        RehashRun run;
        run.page = &page;
        run.archive = archive.get();
        std::vector<tools::FilePath> files;
        user.getChannelConfigFiles(files);
        bool whole = true;
        // Stops at the first channel that was not finished; channels committed before it keep
        // their new hashes.
        for (size_t i = 0; i < files.size() && whole; ++i) whole = rehashChannel(run, files[i], i, files.size());
        conn.exec(kDropTempIndex);
        // After a cancelled run the pending mark stays, so the rehash still counts as due. A user
        // without channel files counts as complete.
        if (whole) clearPendingRehash(conn);
    } catch (...) {
        conn.exec(kDropTempIndex, true);
        throw;
    }
}

int rebuildItemHashesWorkerThread(ArchivePageState& page) {
    // Both file-level values must be set before processAction, whose callbacks read them.
    rebuiltHashes = 0;
    logNewItemHashes = adminDebugBool(page, "LogNewItemHashes");
    const int errors = processAction(page, rebuildItemHashesForUser);
    page.sink->finished(istring(errors == 0 ? 15868 : 15869).c_str());
    return errors;
}

}  // namespace admin
