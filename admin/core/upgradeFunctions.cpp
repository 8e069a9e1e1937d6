// The SQL functions an upgrade script calls: the runner's own, those that
// rewrite archive data of the current user, and those that change the
// user's configuration and channel files. Each runs inside the script
// statement that calls it, on the runner's connection; an error ends that
// statement with the error's text.

#include "admin/core/upgradeScript.h"

#include "archive/archiveSupport.h"
#include "archive/metadataNode.h"
#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "platform/replacementFile.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textVal.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace admin {

namespace {

UpgradeRun& run() { return upgradeRun(); }
xsqlite::DatabaseConn& conn() {
    if (!run().conn) throw RuntimeError("No upgrade is running.");
    return *run().conn;
}
users::UserProfile& user() {
    if (!run().user) throw RuntimeError("No upgrade is running.");
    return *run().user;
}
IArchivePageSink& sink() { return *run().page->sink; }
config::IniFileStore& userConfig() {
    config::IniFileStore* store = user().getUserConfigStore();
    if (!store) throw RuntimeError("The user has no configuration.");
    return *store;
}

// Every function's body runs here: what it raises becomes the error of
// the calling statement.
template <class Body>
void guarded(sqlite3_context* context, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

// ---- The runner's own

void onDelete(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 0); }

void requestRebuildItemHashes(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] { run().itemHashesRequested = true; });
}

void snooze(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        int32_t seconds = 0;
        if (!getSqlIntArg(argv, seconds)) return;
        sink().showSubProgress(true);
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
        for (int32_t i = 0; i < seconds; ++i) {
            const std::string text = "Snoozing (" + std::to_string(i + 1) + "/" + std::to_string(seconds) + ")...";
            sink().progress(static_cast<int>(int64_t{i} * 100 / seconds), text.c_str());
            for (int p : {0, 25, 50, 75}) {
                sink().subProgress(p, "Zzzzz...");
                pause();
            }
            if (run().page->cancelRequest) {
                sink().progress(static_cast<int>(int64_t{i} * 100 / seconds), "Cancelling...");
                for (int p = 0; p < 100; p += 10) {
                    sink().subProgress(p, "");
                    pause();
                }
                break;
            }
        }
        sink().showSubProgress(false);
    });
}

// ---- Archive data

void bindText(xsqlite::Statement& s, int position, const std::string& text) { s.bindString(position, text); }

void createLinkMetadataFor(const std::string& idColumn, const std::string& metadataTable, const std::string& linkTable) {
    int64_t group = 0;
    {
        xsqlite::PooledStatement max(conn(), "SELECT max(metadata_group_id) FROM " + metadataTable);
        if (max->fetch()) group = max->getColumnTimeData(0);
    }
    xsqlite::PooledStatement links(conn(), "SELECT * FROM " + linkTable + " ORDER BY " + idColumn + ",seq_no");
    xsqlite::PooledStatement groupRow(conn(), "INSERT INTO " + metadataTable + " ( " + idColumn +
                                                  " , metadata_type_id , value ) VALUES ( ?1 , ?2 , ?3 )");
    xsqlite::PooledStatement member(conn(), "INSERT INTO " + metadataTable + " ( " + idColumn +
                                                " , metadata_type_id , metadata_group_id , value )" +
                                                " VALUES ( ?1 , ?2 , ?3 , ?4 )");
    while (links->fetch()) {
        const std::string uri = links->getColumnStringDataByName("uri");
        if (uri.empty()) continue;
        const uint32_t id = links->getColumnUnsignedLongDataByName(idColumn);
        const uint32_t size = links->getColumnUnsignedLongDataByName("size");
        ++group;
        groupRow->reset(true);
        groupRow->bindULong(1, id);
        groupRow->bindInt(2, -120);
        groupRow->bindTime(3, group);
        groupRow->exec();
        const std::pair<int, std::string> members[] = {
            {30, uri},
            {15, links->getColumnStringDataByName("link_rel_type")},
            {10, links->getColumnStringDataByName("link_title")},
            {16, links->getColumnStringDataByName("media_type")},
            {92, size != 0 ? std::to_string(size) : std::string()},
        };
        for (const auto& [node, value] : members) {
            if (value.empty()) continue;
            member->reset(true);
            member->bindULong(1, id);
            member->bindInt(2, node);
            member->bindTime(3, group);
            bindText(*member, 4, value);
            member->exec();
        }
    }
}

void createLinkMetadata(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        createLinkMetadataFor("feed_id", "feed_metadata", "feed_link");
        createLinkMetadataFor("item_id", "item_metadata", "item_link");
    });
}

// One metadata row of an id, as stored.
struct MetadataRow {
    int32_t type = 0;
    bool topLevel = true;
    int64_t group = 0;
    std::string value;
};

// Fills the node with the rows of the group (the top level when topLevel),
// in the rows' order; depth guards against groups that name each other.
void fillMetadataGroup(const std::string& table, uint32_t id, const std::vector<MetadataRow>& rows, bool topLevel,
                       int64_t groupNumber, archive::MetadataGroup& node, int depth) {
    if (depth > 32) throw RuntimeError("The metadata groups of " + table + " " + std::to_string(id) + " nest too deep.");
    for (const MetadataRow& row : rows) {
        if (topLevel ? !row.topLevel : (row.topLevel || row.group != groupNumber)) continue;
        if (row.type < 0) {
            const int64_t number = std::atoll(row.value.c_str());
            archive::MetadataGroup* child = node.addGroup(-row.type);
            // A group number of 0 (or none) would name the top level again:
            // such a group is kept, empty.
            if (number > 0) fillMetadataGroup(table, id, rows, false, number, *child, depth + 1);
        } else {
            tools::TextVal text;
            archive::decodeTextVal(row.value, text);
            node.addValue(row.type, text);
        }
    }
}

// The metadata blobs of a run of ids, made from their rows and compressed
// on threads of their own while the statement's thread reads the next run
// and stores the one before: building the trees and level-9 zlib are most
// of a merge, and they need neither the connection nor any order. What a
// thread raises waits beside its blob and is raised again when that blob
// would be stored, so the rows before it are stored as they would have
// been one by one.
class MetadataRun {
public:
    struct Entry {
        uint32_t id = 0;
        std::vector<MetadataRow> rows;
        std::vector<uint8_t> blob;
        std::exception_ptr failure;
    };

    explicit MetadataRun(const std::string& table) : table_(table) {}
    MetadataRun(const MetadataRun&) = delete;
    MetadataRun& operator=(const MetadataRun&) = delete;
    ~MetadataRun() { join(); }

    std::vector<Entry> entries;

    void startMaking() {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 3u) - 1;
        for (unsigned t = 0; t < threads; ++t) {
            workers_.emplace_back([this, t, threads] {
                for (size_t k = t; k < entries.size(); k += threads) make(entries[k]);
            });
        }
    }
    void join() {
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

private:
    void make(Entry& entry) const {
        try {
            archive::MetadataGroup root(0);
            fillMetadataGroup(table_, entry.id, entry.rows, true, 0, root, 0);
            std::vector<uint8_t> bytes;
            root.serialize(bytes);
            archive::compressBlob(bytes, entry.blob);
        } catch (...) {
            entry.failure = std::current_exception();
        }
        entry.rows.clear();
    }

    const std::string table_;
    std::vector<std::thread> workers_;
};

// Ids whose blobs are made and compressed together.
constexpr size_t kMetadataRunLength = 1000;

void mergeMetadata(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().showSubProgress(true);
        for (const std::string table : {"feed", "item"}) {
            std::vector<uint32_t> ids;
            {
                xsqlite::PooledStatement select(conn(), "SELECT " + table + "_id FROM " + table);
                while (select->fetch()) ids.push_back(select->getColumnUnsignedLongData(0));
            }
            std::sort(ids.begin(), ids.end());
            // The metadata rows are read once, alongside the ids, in the
            // order of the index by id and group (no sort): within a group
            // that is the stored order a lookup by id and group gives, and
            // a group's own rows are all a tree takes from it.
            xsqlite::PooledStatement rows(conn(), "SELECT " + table + "_id , metadata_type_id , metadata_group_id , value "
                                                  "FROM " + table + "_metadata ORDER BY " + table + "_id , "
                                                  "metadata_group_id , rowid");
            bool more = rows->fetch();
            // The id of the row the statement stands on, read once a row.
            uint32_t rowId = more ? rows->getColumnUnsignedLongData(0) : 0;
            const auto step = [&] {
                more = rows->fetch();
                if (more) rowId = rows->getColumnUnsignedLongData(0);
            };
            xsqlite::PooledStatement update(conn(), "UPDATE " + table + " SET metadata = ?1 WHERE " + table + "_id = ?2");
            const auto store = [&](MetadataRun& run) {
                run.join();
                for (MetadataRun::Entry& entry : run.entries) {
                    if (entry.failure) std::rethrow_exception(entry.failure);
                    update->reset(true);
                    update->bindBlob(1, entry.blob);
                    update->bindULong(2, entry.id);
                    update->exec();
                }
                run.entries.clear();
            };
            // Two runs: one being made while the other fills.
            MetadataRun runs[2] = {MetadataRun(table), MetadataRun(table)};
            size_t filling = 0;
            for (size_t k = 0; k < ids.size(); ++k) {
                if (sendsSubProgress(static_cast<int32_t>(k), static_cast<int32_t>(ids.size())))
                    sink().subProgress(static_cast<int>(k * 100 / ids.size()), nullptr);
                const uint32_t id = ids[k];
                while (more && rowId < id) step();
                MetadataRun& run = runs[filling];
                if (run.entries.empty()) run.entries.reserve(kMetadataRunLength);
                run.entries.emplace_back();
                MetadataRun::Entry& entry = run.entries.back();
                entry.id = id;
                while (more && rowId == id) {
                    MetadataRow row;
                    row.type = static_cast<int32_t>(static_cast<uint32_t>(rows->getColumnTimeData(1)));
                    bool isNull = false;
                    row.group = rows->getColumnTimeData(2, &isNull);
                    row.topLevel = isNull;
                    row.value = rows->getColumnStringData(3);
                    entry.rows.push_back(std::move(row));
                    step();
                }
                if (run.entries.size() == kMetadataRunLength) {
                    run.startMaking();
                    filling = 1 - filling;
                    store(runs[filling]);
                }
            }
            runs[filling].startMaking();
            store(runs[1 - filling]);
            store(runs[filling]);
        }
        sink().showSubProgress(false);
    });
}

void mergeFeedItemIds(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().showSubProgress(true);
        std::vector<uint32_t> feeds;
        {
            xsqlite::PooledStatement select(conn(), "SELECT feed_id FROM feed");
            while (select->fetch()) feeds.push_back(select->getColumnUnsignedLongData(0));
        }
        xsqlite::PooledStatement items(conn(), "SELECT item_id FROM feed_item WHERE feed_id=?1 ORDER BY seq_no");
        xsqlite::PooledStatement update(conn(), "UPDATE feed SET feed_items = ?1 WHERE feed_id = ?2");
        for (size_t k = 0; k < feeds.size(); ++k) {
            if (sendsSubProgress(static_cast<int32_t>(k), static_cast<int32_t>(feeds.size())))
                sink().subProgress(static_cast<int>(k * 100 / feeds.size()), nullptr);
            std::vector<uint8_t> bytes;
            items->reset(true);
            items->bindULong(1, feeds[k]);
            while (items->fetch()) {
                const uint32_t id = items->getColumnUnsignedLongData(0);
                for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(id >> shift));
            }
            update->reset(true);
            if (bytes.empty()) {
                update->bindNull(1);
            } else {
                update->bindBlob(1, bytes);
            }
            update->bindULong(2, feeds[k]);
            update->exec();
        }
        sink().showSubProgress(false);
    });
}

// The byte totals of every conversion since the program started.
struct ConversionTotals {
    uint64_t rawBefore = 0, rawAfter = 0, storedBefore = 0, storedAfter = 0;
} conversionTotals;

void convertRow(const std::string& table, uint32_t id) {
    std::vector<uint8_t> stored;
    {
        xsqlite::PooledStatement select(conn(), "SELECT metadata FROM " + table + " WHERE " + table + "_id = ?");
        select->bindULong(1, id);
        if (!select->fetch()) return;
        int length = 0;
        const void* data = nullptr;
        select->getColumnBlobData(0, length, data);
        if (data && length > 0) stored.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    }
    std::vector<uint8_t> raw;
    if (stored.empty() || !archive::decompressBlob(stored.data(), stored.size(), raw) || raw.empty()) return;
    std::unique_ptr<archive::MetadataNode> tree = archive::loadMetadataBlob(raw.data(), raw.size());
    if (!tree) {
        XLOG_ALWAYS() << "WARNING: No metadata loaded for " << table << " " << id << std::endl;
        return;
    }
    conversionTotals.storedBefore += stored.size();
    conversionTotals.rawBefore += raw.size();
    std::vector<uint8_t> bytes, blob;
    tree->serialize(bytes);
    archive::compressBlob(bytes, blob);
    xsqlite::PooledStatement update(conn(), "UPDATE " + table + " SET metadata = ? WHERE " + table + "_id = ?");
    update->bindBlob(1, blob);
    update->bindULong(2, id);
    update->exec();
    conversionTotals.rawAfter += bytes.size();
    conversionTotals.storedAfter += blob.size();
}

std::string joinedIds(const std::set<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::string totalLine(const char* label, uint64_t before, uint64_t after) {
    std::string line = std::string(label) + std::to_string(before) + " => " + std::to_string(after);
    if (before != 0) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.2f", static_cast<double>(after) / static_cast<double>(before) * 100.0);
        line += std::string(" (") + percent + "%)";
    }
    return line;
}

void convertMetadataTextvalsToUtf8(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        // This build's metadata reader reads UTF-8 texts only, and every
        // archive it wrote holds UTF-8: a conversion rewrites each blob as
        // the current writer writes it, which leaves its texts as they are
        // (so a second run does no harm).
        std::set<uint32_t> converted;
        forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t i, size_t n) {
            if (i == 0) converted.clear();
            config::IniFileStore channel;
            channel.load(path);
            const uint32_t id = channel.getULong("Config", "LocalChannelId", 0);
            if (id == 0) return true;
            if (!converted.insert(id).second) {
                XLOG_ALWAYS() << "WARNING: Already processed channel: id=" << id << std::endl;
                return true;
            }
            const std::string name = channels::getDisplayNameFromStore(channel, false);
            sink().progress(static_cast<int>((i + 1) * 100 / n), ("Updating metadata for " + name + "...").c_str());
            if (n > 1) sink().barText((std::to_string(i + 1) + " / " + std::to_string(n) + " channels").c_str());
            XLOG_ALWAYS() << "Processing channel " << id << std::endl;
            std::set<uint32_t> feeds, items;
            for (auto [table, into] : {std::pair<const char*, std::set<uint32_t>*>{"feed", &feeds}, {"item", &items}}) {
                xsqlite::PooledStatement select(conn(), std::string("SELECT ") + table + "_id FROM " + table +
                                                            " WHERE parent_id = ?");
                select->bindULong(1, id);
                while (select->fetch()) into->insert(select->getColumnUnsignedLongData(0));
            }
            XLOG_ALWAYS() << "- Found feeds: " << joinedIds(feeds) << std::endl;
            XLOG_ALWAYS() << "- Found items: " << joinedIds(items) << std::endl;
            const size_t total = feeds.size() + items.size();
            size_t k = 0;
            for (uint32_t feed : feeds) {
                convertRow("feed", feed);
                sink().subProgress(static_cast<int>(k++ * 100 / total), nullptr);
            }
            for (uint32_t item : items) {
                convertRow("item", item);
                sink().subProgress(static_cast<int>(k++ * 100 / total), nullptr);
            }
            return true;
        });
        XLOG_ALWAYS() << std::endl;
        XLOG_ALWAYS() << totalLine("Total raw bytes: ", conversionTotals.rawBefore, conversionTotals.rawAfter)
                      << std::endl;
        XLOG_ALWAYS() << totalLine("Total encoded bytes: ", conversionTotals.storedBefore,
                                   conversionTotals.storedAfter)
                      << std::endl;
    });
}

constexpr std::pair<const char*, const char*> kPurgeTargets[] = {
    {"item", "Purging inactive feed items..."},
    {"item_history", "Purging inactive item history..."},
    {"feed", "Purging inactive feeds..."},
    {"download_queue", "Purging inactive queued content..."},
    {"downloaded", "Purging inactive downloaded content..."},
    {"deferred_viewed_items", "Purging inactive deferred viewed items..."},
    {"new_items", "Purging inactive new items..."},
    {"offline_content", "Purging inactive offline content..."},
    {"offline_content_download_queue", "Purging inactive queued offline content..."},
};

void purgeInactiveContent(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().progress(0, "Loading channels...");
        sink().showSubProgress(true);
        std::vector<tools::FilePath> files;
        user().getChannelConfigFiles(files);
        std::set<uint32_t> active;
        std::vector<tools::FilePath> inactive;
        for (size_t c = 0; c < files.size(); ++c) {
            sink().progress(static_cast<int>((c + 1) * 100 / files.size()), "Purging inactive channels...");
            config::IniFileStore channel;
            channel.load(files[c]);
            const uint32_t id = channel.getULong("Config", "LocalChannelId", 0);
            if (id != 0) {
                active.insert(id);
            } else {
                inactive.push_back(files[c]);
            }
        }
        XLOG_ALWAYS() << "Purging content for '" << user().getUserName() << "'..." << std::endl;
        const std::string ids = joinedIds(active);
        if (active.empty()) {
            // No channel with an id is far more likely a folder that was not
            // read than a user without channels: purging would empty the
            // whole archive.
            for (const auto& [table, text] : kPurgeTargets) {
                int32_t rows = 0;
                conn().queryInt(std::string("SELECT count(*) FROM ") + table, rows);
                if (rows > 0)
                    throw RuntimeError("No channel of " + user().getUserName() +
                                       " has a channel id, but the archive holds content: nothing is purged.");
            }
        }
        for (size_t k = 0; k < std::size(kPurgeTargets); ++k) {
            const auto& [table, text] = kPurgeTargets[k];
            sink().progress(static_cast<int>((k + 1) * 100 / std::size(kPurgeTargets)), text);
            conn().exec(std::string("DELETE FROM ") + table + " WHERE parent_id NOT IN (" + ids + ")");
            XLOG_ALWAYS() << "- " << table << ": " << conn().getChanges() << std::endl;
        }
        sink().showSubProgress(false);
        // A channel file without an id is put aside, not deleted, and only
        // once the purge was committed.
        if (!inactive.empty()) {
            const tools::DirPath aside(user().getUserDataDir().str() + "Purged channels/");
            run().afterCommit.push_back([inactive, aside] {
                tools::createDirectories(aside, 0700);
                for (const tools::FilePath& file : inactive) {
                    XLOG_ALWAYS() << "Deleting inactive channel: {" << file.str() << "}" << std::endl;
                    try {
                        tools::moveFile(file, tools::Path(aside.str() + file.fileName()));
                    } catch (const std::exception& e) {
                        XLOG_ALWAYS() << "- ERROR: " << e.what() << std::endl;
                    }
                }
            });
        }
    });
}

void upgradeDownloadedFilesForAutoDeleteTime(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        std::set<int32_t> withFiles;
        {
            xsqlite::PooledStatement select(conn(), "SELECT DISTINCT parent_id FROM downloaded");
            while (select->fetch()) withFiles.insert(select->getColumnIntData(0));
        }
        const int32_t days = userConfig().getInt("Auto-download", "DefaultAutoDeleteAutoDownloadedFilesInterval", 0);
        xsqlite::PooledStatement update(conn(), "UPDATE downloaded SET delete_time=?1 WHERE parent_id=?2");
        forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t, size_t) {
            config::IniFileStore channel;
            channel.load(path);
            const int32_t id = channel.getInt("Config", "LocalChannelId", 0);
            if (id == 0 || !withFiles.count(id)) return true;
            const int64_t time = days >= 1 ? static_cast<int64_t>(std::time(nullptr)) + int64_t{days} * 86400 : 0;
            update->reset(true);
            update->bindTime(1, time);
            update->bindInt(2, id);
            update->exec();
            return true;
        });
    });
}

void upgradeUserDefinedMetadataNodes(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        std::vector<std::string> keys;
        store.getKeyNames("Metadata Modules", keys);
        std::map<int32_t, std::string> pairs;
        for (const std::string& key : keys) {
            const int32_t number = std::atoi(key.c_str());
            if (static_cast<uint32_t>(number) < 1000) continue;
            pairs.emplace(number, store.getString("Metadata Modules", key, std::string()));
        }
        xsqlite::PooledStatement insert(
            conn(), "INSERT INTO user_metadata_node ( metadata_node_id , metadata_node_name ) VALUES ( ?1 , ?2 )");
        for (const auto& [number, value] : pairs) {
            insert->reset(true);
            insert->bindInt(1, number);
            insert->bindString(2, value);
            insert->exec();
        }
        // The keys go only once the nodes are in the archive for good.
        run().afterCommit.push_back([&store, pairs] {
            config::ScopedDeferSave defer(store, true);
            for (const auto& [number, value] : pairs) store.deleteKey("Metadata Modules", std::to_string(number));
            defer.release();
        });
    });
}

// ---- Configuration and channel files

// Visits the channel files with a store of each, saved (forced) after the
// change.
template <class Change>
void changeEveryChannelFile(Change change) {
    forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t, size_t) {
        config::IniFileStore channel;
        channel.load(path);
        if (change(channel)) channel.save(true);
        return true;
    });
}

void forceUpdateAllChannels(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        changeEveryChannelFile([](config::IniFileStore& channel) {
            channel.setInt("Settings", "ForceUpdate", 0);
            return true;
        });
    });
}

void deleteChannelConfigSection(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section;
        if (!getSqlTextArg("delete_channel_config_section()", argv, 0, section)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            // A file without the section is left as it is.
            if (!channel.findSection(section)) return false;
            channel.deleteSection(section);
            return true;
        });
    });
}

void deleteChannelConfigKey(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section, key;
        if (!getSqlTextArg("delete_channel_config_key()", argv, 0, section)) return;
        if (!getSqlTextArg("delete_channel_config_key()", argv, 1, key)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            channel.deleteKey(section, key);
            return true;
        });
    });
}

void renameChannelConfigKey(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section, key, newKey;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 0, section)) return;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 1, key)) return;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 2, newKey)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            channel.lock().lockExclusive();
            try {
                if (config::StoreSection* found = channel.findSection(section)) found->renameKey(key, newKey);
            } catch (...) {
                channel.lock().unlockExclusive();
                throw;
            }
            channel.lock().unlockExclusive();
            return true;
        });
    });
}

void setVersionStrings(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string version;
        if (!getSqlTextArg("set_version_strings()", argv, 0, version)) return;
        // The version says the upgrade is done: it is written only when it is.
        config::IniFileStore& store = userConfig();
        run().afterCommit.push_back([&store, version] {
            store.setString("System", "Version", version);
            store.save(true);
        });
    });
}

// "scheme://host:port/path?query": the host, the port, and what follows
// the port; false when the text is not of that form.
bool splitLocalUrl(const std::string& url, std::string& host, int& port, std::string& rest) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = url.find_first_of(":/?#", hostStart);
    host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    port = 0;
    size_t next = hostEnd;
    if (next != std::string::npos && url[next] == ':') {
        size_t k = next + 1;
        while (k < url.size() && std::isdigit(static_cast<unsigned char>(url[k]))) port = port * 10 + (url[k++] - '0');
        next = k;
    }
    rest = next == std::string::npos ? std::string() : url.substr(next);
    return !host.empty();
}

void upgradeAppPluginChannelFeedUrls(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        changeEveryChannelFile([](config::IniFileStore& channel) {
            const std::string url = channel.getString("Config", "RssChannelUrl", std::string());
            std::string host, rest;
            int port = 0;
            if (!splitLocalUrl(url, host, port, rest)) return false;
            if ((host != "127.0.0.1" && host != "localhost") || port != 2605) return false;
            size_t slashes = 0;
            while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
            channel.setString("Config", "RssChannelUrl", "http://{%APP-PLUGIN-SERVER%}/" + rest.substr(slashes));
            return true;
        });
    });
}

constexpr const char* kOutputMacro = "{:USER-OUTPUT:}";
constexpr const char* kOutputMacroBelow = "{:USER-OUTPUT:}\\Rivno";

// The output macro moved one folder down in every value of the file. A
// value that already names the folder below is left, so that running the
// step again changes nothing.
void rewriteOutputPaths(const tools::FilePath& path) {
    config::IniFileStore store;
    store.load(path);
    struct Change {
        std::string section, key, value;
    };
    std::vector<Change> changes;
    store.getRootSection()->forEachKey(
        [](config::StoreSection* section, const std::string& key, const std::string& value, void* user) {
            const size_t at = value.find(kOutputMacro);
            if (at == std::string::npos || value.compare(at, std::strlen(kOutputMacroBelow), kOutputMacroBelow) == 0)
                return true;
            static_cast<std::vector<Change>*>(user)->push_back(
                {section->getFullName(), key,
                 value.substr(0, at) + kOutputMacroBelow + value.substr(at + std::strlen(kOutputMacro))});
            return true;
        },
        true, &changes);
    for (const Change& c : changes) store.setVal(c.section, c.key, c.value);
    if (!changes.empty()) store.save(true);
}

void upgradeUserOutputDir(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        store.save(true);
        const tools::FilePath path = store.getFilePath();
        rewriteOutputPaths(path);
        store.load(path);
        forEachChannelFileOfCurrentUser([](const tools::FilePath& file, size_t, size_t) {
            rewriteOutputPaths(file);
            return true;
        });
    });
}

// Writes the text to a new file beside the old one, on disk before it is
// renamed over it; the file keeps its mode.
void replaceFile(const tools::FilePath& path, const std::string& text) {
    if (const int error = platform::replaceFileContents(path.str(), text, ".upgrade-new-", 0600,
                                                        platform::ReplacementFile::Mode::KeepExisting))
        throw RuntimeError("Can't replace " + path.str() + ": " + std::strerror(error));
}

void upgradeForConfigStores(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        const tools::FilePath path = store.getFilePath();
        std::ifstream in(path.str(), std::ios::binary);
        if (!in) return;
        std::string text, line;
        bool changed = false;
        static const char* const prefixes[] = {"[App Plugin Global Settings: ", "[Channel Hook Global Settings: ",
                                               "[Channel Plugin Global Settings: "};
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t start = 0;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
            for (const char* prefix : prefixes) {
                const size_t length = std::strlen(prefix);
                if (line.size() - start >= length && misc::compareNoCaseStr(line.substr(start, length), prefix) == 0) {
                    for (char& c : line)
                        if (c == '/') c = '\\';
                    changed = true;
                    break;
                }
            }
            text += line + "\n";
        }
        in.close();
        if (!changed) return;
        replaceFile(path, text);
        if (store.isDirty()) throw RuntimeError("Can't reload the user config store.");
        store.load(path);
    });
}

void upgradeForSendto(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        // No former built-in template is known to this build: the step
        // renumbers the user tools and keeps every one.
        config::IniFileStore& store = userConfig();
        std::vector<config::KeyValueMap> kept;
        int seen = 0;
        for (int n = 1;; ++n) {
            const std::string name = "User Tool " + std::to_string(n);
            config::ReadLockedStoreSection section(store, name);
            if (!section || config::getIntOr(section.get(), "Type", -1) < 0) break;
            std::vector<std::string> keys;
            config::StoreSection::getKeyNames(section.get(), keys);
            config::KeyValueMap copy;
            for (const std::string& key : keys) copy[key] = config::getStringOr(section.get(), key, false, std::string());
            kept.push_back(std::move(copy));
            seen = n;
        }
        config::ScopedDeferSave defer(store, true);
        for (int n = 1; n <= seen; ++n) store.deleteSection("User Tool " + std::to_string(n));
        for (size_t k = 0; k < kept.size(); ++k)
            store.getSection("User Tool " + std::to_string(k + 1))->copyKeys(kept[k], false);
        defer.release();
    });
}

void upgradeSearchIndexUpdatesWindowType(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        if (store.getInt("Search", "SearchIndexUpdatesWindowType", 0) == 0) {
            store.setInt("Search", "SearchIndexUpdatesWindowType", 4);
            store.save(true);
        }
    });
}

void upgradeForRelativePaths(sqlite3_context* context, int, sqlite3_value**) {
    // The section names it would derive are written nowhere, so the step
    // has nothing to do.
    sqlite3_result_null(context);
}

struct FunctionEntry {
    const char* name;
    int argCount;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
    bool fromTriggers;
};

constexpr FunctionEntry kFunctions[] = {
    {"on_delete_feed", 1, onDelete, true},
    {"on_delete_item", 1, onDelete, true},
    {"request_rebuild_item_hashes", 0, requestRebuildItemHashes, false},
    {"force_update_all_channels", 0, forceUpdateAllChannels, false},
    {"create_link_metadata", 0, createLinkMetadata, false},
    {"merge_metadata", 0, mergeMetadata, false},
    {"merge_feed_item_ids", 0, mergeFeedItemIds, false},
    {"upgrade_for_relative_paths", 0, upgradeForRelativePaths, false},
    {"upgrade_for_config_stores", 0, upgradeForConfigStores, false},
    {"upgrade_for_sendto", 0, upgradeForSendto, false},
    {"delete_channel_config_section", 1, deleteChannelConfigSection, false},
    {"delete_channel_config_key", 2, deleteChannelConfigKey, false},
    {"rename_channel_config_key", 3, renameChannelConfigKey, false},
    {"set_version_strings", 1, setVersionStrings, false},
    {"upgrade_app_plugin_channel_feed_urls", 0, upgradeAppPluginChannelFeedUrls, false},
    {"upgrade_user_output_dir", 0, upgradeUserOutputDir, false},
    {"upgrade_user_defined_metadata_nodes", 0, upgradeUserDefinedMetadataNodes, false},
    {"upgrade_downloaded_files_for_auto_delete_time", 0, upgradeDownloadedFilesForAutoDeleteTime, false},
    {"upgrade_search_index_updates_window_type", 0, upgradeSearchIndexUpdatesWindowType, false},
    {"convert_metadata_textvals_to_utf8", 0, convertMetadataTextvalsToUtf8, false},
    {"purge_inactive_content", 0, purgeInactiveContent, false},
    {"snooze", 1, snooze, false},
};

}  // namespace

void installUpgradeFunctions(sqlite3* handle) {
    for (const FunctionEntry& entry : kFunctions) {
        const int flags = SQLITE_UTF8 | (entry.fromTriggers ? SQLITE_INNOCUOUS : SQLITE_DIRECTONLY);
        const int rc = sqlite3_create_function_v2(handle, entry.name, entry.argCount, flags, nullptr, entry.function,
                                                  nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw RuntimeError(std::string("Can't create the SQL function ") + entry.name + ": " + sqlite3_errstr(rc));
    }
}

std::vector<std::string> upgradeFunctionNames() {
    std::vector<std::string> names;
    for (const FunctionEntry& entry : kFunctions) names.push_back(entry.name);
    return names;
}

}  // namespace admin
