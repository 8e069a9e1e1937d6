// Rebuild index: the user's full-text index thrown away and built again
// from the archive, channel by channel, the latest revision of each item.

#include "admin/core/workers.h"

#include "adminCore/istring.h"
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

#include <sstream>

namespace admin {

using internal::istring;

namespace {

uint32_t indexedItems = 0;

// Items go to the index in batches of a channel: one engine transaction
// per batch instead of one per item, which makes the rebuild's cost that
// of the index itself. A batch the engine refuses is added again item by
// item, so that only the items that cannot be added are left out.
constexpr size_t kBatchSize = 1000;

struct IndexRun {
    ArchivePageState* page = nullptr;
    search::Index* index = nullptr;
    archive::ItemList batch{true};
    uint32_t parentId = 0;
};

void addOne(IndexRun& run, archive::Item* item) {
    try {
        run.index->addItems({item}, run.parentId, 0);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't update the search index (itemId=" << item->getItemId() << "): " << e.what()
                      << std::endl;
        --indexedItems;
    }
}

void flushBatch(IndexRun& run) {
    if (run.batch.empty()) return;
    try {
        run.index->addItems(run.batch.items(), run.parentId, 0);
    } catch (const std::exception&) {
        for (archive::Item* item : run.batch.items()) addOne(run, item);
    }
    run.batch.deleteItems();
}

std::string rateText(const ArchivePageState& page) {
    if (indexedItems == 0) return std::string();
    if (indexedItems == 1) return istring(15878, 1);
    std::ostringstream rate;
    rate << static_cast<double>(indexedItems) / static_cast<double>(secondsSinceStart(page));
    return istring(15878, 0).format(tools::formatWithThousands(indexedItems), rate.str());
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
    run.batch.add(item->clone());
    ++indexedItems;
    if (run.batch.size() >= kBatchSize) flushBatch(run);
    return true;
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
    page.revisionMap.clear();
    archive.getLatestItemRevisions(static_cast<uint32_t>(channelId), page.revisionMap);
    page.sink->subProgress(0, nullptr);
    run.parentId = static_cast<uint32_t>(channelId);
    bool ok = false;
    try {
        ok = archive.processEachItemForParent(run.parentId, indexItem, &run);
        flushBatch(run);
    } catch (...) {
        run.batch.deleteItems();
        throw;
    }
    run.index->optimize();
    if (!ok) return false;
    page.sink->subProgress(100, nullptr);
    return true;
}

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
    IndexRun run;
    run.page = &page;
    run.index = index.get();
    std::vector<tools::FilePath> files;
    user.getChannelConfigFiles(files);
    bool complete = true;
    for (size_t i = 0; i < files.size() && complete; ++i) complete = indexChannel(run, *archive, files[i], i, files.size());
    if (complete) index->optimize();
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
