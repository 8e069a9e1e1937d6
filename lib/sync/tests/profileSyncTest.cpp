// Saving one profile's sync data and loading it into another.

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "net/internetConn.h"
#include "sync/loadSyncData.h"
#include "sync/saveSyncData.h"
#include "sync/stagedLoad.h"
#include "sync/syncData.h"
#include "testing/killedChild.h"
#include "testing/logCapture.h"
#include "testing/loopbackFtpServer.h"
#include "testing/profileTestSupport.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using users_test::TestMachine;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The store's whole content in its file form.
std::string contentOf(config::Store& store) {
    std::string text;
    config::IniFormat::writeSection(*store.getRootSection(), text);
    return text;
}

// Every file of the user's folder with its bytes.
std::map<std::string, std::string> snapshot(const users::UserProfile& profile) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(profile.getUserDataDir().str()))
        if (entry.is_regular_file()) files[entry.path().string()] = readAll(entry.path().string());
    return files;
}

// Every file of the folder with its inode.
std::map<std::string, uintmax_t> inodesOf(const std::string& folder) {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &info) == 0)
            files[entry.path().string()] = info.st_ino;
    }
    return files;
}

struct TwoProfiles : ::testing::Test {
    TestMachine machine;
    users::UserProfile a, b;
    std::string syncFile;

    void SetUp() override {
        a.init(false, "a", tools::DirPath(machine.install()), tools::DirPath(machine.dir("a")),
               tools::DirPath(machine.dir("a-local")), false);
        b.init(false, "b", tools::DirPath(machine.install()), tools::DirPath(machine.dir("b")),
               tools::DirPath(machine.dir("b-local")), false);
        a.createKeyDirs();
        b.createKeyDirs();
        syncFile = machine.dir("share") + "sync.dat";
        fs::create_directories(machine.dir("share"));

        config::IniFileStore& ao = *a.getUserConfigStore();
        ao.setVal("Global Options", "MdiTabsStyle", "3");
        ao.setVal("Global Options", "ProxyAuthPassword", "a-secret");
        ao.setVal("Channel Folders", "Folder-1", "News");
        ao.setVal("Workpads", "Name-1", "Reading");
        ao.save(true);
        config::IniFileStore& bo = *b.getUserConfigStore();
        bo.setVal("Global Options", "ProxyAuthPassword", "b-secret");
        bo.setVal("Channel Folders", "Folder-7", "Old");
        bo.save(true);

        std::string ac = a.getChannelsDir().str();
        writeFile(ac + "/news.channel",
                  "[Config]\nChannelGuid=G-1\nRssChannelUrl=http://Example.com/Feed\nLocalChannelId=5\n"
                  "[Settings]\nArchiveTime=7\n[State]\nLastFetchTime=99\n");
        // The channel keeps its last feed in the logs folder.
        writeFile(a.getLogsDir().str() + "/news.xml", "<rss><channel><title>t</title></channel></rss>");
        writeFile(ac + "/query.channel", "[Config]\nChannelGuid=G-2\n[Search Channel Config]\nQueryString=rivers\n");
        writeFile(ac + "/gone.channel",
                  "[Config]\nChannelGuid=G-3\nRssChannelUrl=http://gone/\n[State]\nIsDeleted=1\n");
        std::string bc = b.getChannelsDir().str();
        // The same feed under another GUID, the URL differing in case and slashes.
        writeFile(bc + "/mine.channel",
                  "[Config]\nChannelGuid=G-9\nRssChannelUrl=HTTP:\\\\example.com\\Feed\n[Settings]\nArchiveTime=1\n"
                  "[State]\nLastFetchTime=5\n");
        writeFile(bc + "/only-b.channel", "[Config]\nChannelGuid=G-8\nRssChannelUrl=http://only-b/\n");
    }

    void save() {
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
    }
    void load(syncdata::ProfileLoadSyncData& loader) {
        std::ifstream in(syncFile, std::ios::binary);
        std::ostringstream log;
        loader.run(in, b, nullptr, false, log);
    }
    std::string bChannel(const std::string& name, const char* section, const char* key) {
        config::IniFileStore store;
        store.load(tools::FilePath(b.getChannelsDir().str() + "/" + name));
        return store.getVal(section, key, false, "<none>");
    }
    std::string bOption(const char* section, const char* key) {
        config::IniFileStore store;
        store.load(b.getUserConfigFilePath());
        return store.getVal(section, key, false, "<none>");
    }
};

TEST_F(TwoProfiles, RoundTripBringsOptionsAndChannelsAndASecondLoadChangesNothing) {
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    std::string log;
    {
        testing_support::LogCapture capture;
        load(loader);
        log = capture.text();
    }
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
    EXPECT_EQ(bOption("Global Options", "ProxyAuthPassword"), "b-secret");
    EXPECT_EQ(bOption("Channel Folders", "Folder-1"), "News");
    EXPECT_EQ(bOption("Channel Folders", "Folder-7"), "<none>");
    EXPECT_EQ(bOption("Workpads", "Name-1"), "Reading");
    // Matched by URL: synchronised in place, not re-created.
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
    EXPECT_EQ(bChannel("mine.channel", "State", "LastFetchTime"), "5");
    EXPECT_FALSE(fs::exists(b.getChannelsDir().str() + "/news.channel"));
    EXPECT_EQ(readAll(b.getLogsDir().str() + "/mine.xml"), "<rss><channel><title>t</title></channel></rss>");
    EXPECT_FALSE(fs::exists(b.getChannelsDir().str() + "/mine.xml"));
    // The search channel is new here; the channel deleted there is not created.
    EXPECT_EQ(bChannel("query.channel", "Search Channel Config", "QueryString"), "rivers");
    EXPECT_FALSE(fs::exists(b.getChannelsDir().str() + "/gone.channel"));
    // The channel only this side had is deleted.
    EXPECT_EQ(bChannel("only-b.channel", "State", "IsDeleted"), "1");
    // The deletion is in the log, with the channel's name and its file.
    const size_t logged = log.find("Sync data deletes channel ");
    ASSERT_NE(logged, std::string::npos) << log;
    const std::string line = log.substr(logged, log.find('\n', logged) - logged);
    EXPECT_NE(line.find("http://only-b/"), std::string::npos) << line;
    EXPECT_NE(line.find("only-b.channel}"), std::string::npos) << line;
    EXPECT_EQ(log.find("mine.channel}"), std::string::npos) << log;
    EXPECT_TRUE(loader.warnings().empty());
    EXPECT_TRUE(loader.errors().empty());

    auto before = snapshot(b);
    auto inodes = inodesOf(b.getChannelsDir().str());
    syncdata::ProfileLoadSyncData again("1.0");
    load(again);
    EXPECT_EQ(snapshot(b), before);
    // Not even rewritten with the same bytes (a replaced file has a new
    // inode): a load waits on the disk only for channels that changed.
    EXPECT_EQ(inodesOf(b.getChannelsDir().str()), inodes);
}

TEST_F(TwoProfiles, AmbiguousAndQueryLessChannelsAreReportedAndADumpChangesNothing) {
    std::string bc = b.getChannelsDir().str();
    writeFile(bc + "/twin.channel", "[Config]\nChannelGuid=G-7\nRssChannelUrl=http://example.com/feed\n");
    writeFile(bc + "/noquery.channel", "[Config]\nChannelGuid=G-6\n");
    save();
    auto before = snapshot(b);
    {
        syncdata::ProfileLoadSyncData dump("1.0");
        std::ifstream in(syncFile, std::ios::binary);
        std::ostringstream log;
        dump.run(in, b, nullptr, true, log);
        EXPECT_NE(log.str().find("--- SYNC GLOBAL OPTIONS ACTION ---"), std::string::npos);
        EXPECT_NE(log.str().find("--- CREATE CHANNEL ACTION ---"), std::string::npos);
        EXPECT_EQ(snapshot(b), before);
    }
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    // Both local twins take the remote channel's settings; the remote one
    // then has two partners and is not created.
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
    EXPECT_EQ(bChannel("twin.channel", "Settings", "ArchiveTime"), "7");
    EXPECT_FALSE(fs::exists(bc + "/news.channel"));
    const std::vector<std::string> expected = {
        "Can't get the search channel query from \"" + (tools::DirPath(bc).str() + "noquery.channel") + "\".",
        "Can't match this channel (remote): http://Example.com/Feed",
    };
    EXPECT_EQ(loader.warnings(), expected);
    EXPECT_EQ(bChannel("noquery.channel", "State", "IsDeleted"), "<none>");
}

TEST_F(TwoProfiles, DisabledChannelSyncLeavesTheChannelFile) {
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    std::istringstream directives("DisableSyncChannelAction: .*example.*\n");
    std::ostringstream errors;
    ASSERT_EQ(loader.parseDisableDirectives(directives, errors), 0);
    std::string before = readAll(b.getChannelsDir().str() + "/mine.channel");
    load(loader);
    EXPECT_EQ(readAll(b.getChannelsDir().str() + "/mine.channel"), before);
    // The channel's other data still comes over.
    EXPECT_TRUE(fs::exists(b.getLogsDir().str() + "/mine.xml"));
}

TEST_F(TwoProfiles, DamagedOrForeignFilesApplyNothing) {
    save();
    const std::string good = readAll(syncFile);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"cut in the header", good.substr(0, 10), "Can't read the sync data header."},
        {"foreign file", "<?xml version=\"1.0\"?><opml/>", "Not an Rivno sync data file."},
        {"cut in a record header", good.substr(0, good.size() - 5), "Can't read the compressed data header."},
        // The last channel's three records are empty: 36 bytes.
        {"cut in a channel file's data", good.substr(0, good.size() - 36 - 3), "Can't read the compressed data."},
        {"cut between records", good.substr(0, good.size() - 12), "Can't read the compressed data header."},
    };
    auto before = snapshot(b);
    for (const Case& c : cases) {
        writeFile(syncFile, c.bytes);
        syncdata::ProfileLoadSyncData loader("1.0");
        try {
            load(loader);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const syncdata::Exception& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
        EXPECT_EQ(snapshot(b), before) << c.what;
    }
    // Another version's file is refused unless told otherwise.
    writeFile(syncFile, good);
    syncdata::ProfileLoadSyncData other("2.0");
    EXPECT_THROW(load(other), syncdata::Exception);
    EXPECT_EQ(snapshot(b), before);
    syncdata::ProfileLoadSyncData ignoring("2.0");
    ignoring.setIgnoreVersionMismatch(true);
    load(ignoring);
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
}

TEST_F(TwoProfiles, UnsafeChannelNamesNeverLeaveTheChannelsFolder) {
    EXPECT_FALSE(syncdata::isSafeRecordFileName("../../evil.channel"));
    EXPECT_FALSE(syncdata::isSafeRecordFileName("/etc/x.channel"));
    EXPECT_FALSE(syncdata::isSafeRecordFileName(".."));
    EXPECT_TRUE(syncdata::isSafeRecordFileName("news.channel"));
}

// Three items "item-0".."item-2" in the channel; their ids.
std::vector<uint32_t> addItems(archive::DatabaseConn& db, uint32_t channel) {
    archive::Feed feed;
    feed.setParentId(channel);
    feed.setTimeCreated(1700000000);
    for (int n = 0; n < 3; ++n) {
        auto item = std::make_unique<archive::Item>();
        const std::string id = "item-" + std::to_string(n);
        item->setSecondaryItemId(id);
        item->setExternalItemId(id);
        item->setUrl("http://example.com/" + id);
        item->setTimeCreated(1700000000 + n);
        item->addContent(std::make_unique<archive::ItemContent>("body " + id, "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed.getItems().add(std::move(item));
    }
    EXPECT_NE(db.saveFeedAs(feed), 0u);
    std::vector<uint32_t> ids;
    for (const archive::Item* item : feed.getItems().items()) ids.push_back(item->getItemId());
    return ids;
}

// The archive's part: workpads, item history, new and viewed items.
TEST_F(TwoProfiles, RoundTripBringsWorkpadsHistoryAndItemStates) {
    auto items = addItems;
    auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
    auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
    std::vector<uint32_t> idsA = items(*archiveA, 5);
    archiveA->markItemAsViewed(idsA[0]);
    archiveA->saveNewItems(5, {idsA[1], idsA[2]});
    archiveA->saveWorkpadItems("PAD-1",
                               {archive2::WorkpadItem("http://one/", tools::TextVal("One", 1), tools::TextVal("", 0),
                                                      tools::TextVal("", 0), {}, "G-1", "item-0")});
    std::vector<uint8_t> historyA;
    archiveA->getItemHistoryForSync(historyA, 0);
    ASSERT_FALSE(historyA.empty());
    // B has the same items under its own channel id, none viewed.
    writeFile(b.getChannelsDir().str() + "/mine.channel",
              "[Config]\nChannelGuid=G-9\nRssChannelUrl=http://example.com/feed\nLocalChannelId=9\n");
    std::vector<uint32_t> idsB = items(*archiveB, 9);

    syncdata::SaveSyncData saver("1.0");
    saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, false);
    archive::clearSyncedItemKeys();
    syncdata::ProfileLoadSyncData loader("1.0");
    std::ifstream in(syncFile, std::ios::binary);
    std::ostringstream log;
    loader.run(in, b, archiveB.get(), false, log);

    EXPECT_TRUE(archiveB->isViewedItem(idsB[0]));
    EXPECT_FALSE(archiveB->isViewedItem(idsB[1]));
    std::vector<archive2::WorkpadItem> pad;
    archiveB->loadWorkpadItems("PAD-1", pad);
    ASSERT_EQ(pad.size(), 1u);
    EXPECT_EQ(pad[0].getUrl(), "http://one/");
    std::unique_ptr<archive::Item> item1 = archiveA->loadItem(idsA[1], true);
    EXPECT_TRUE(archive::isSyncedItemKey({item1->getSecondaryItemId(), item1->getFingerprint()}));
    std::unique_ptr<archive::Item> item0 = archiveA->loadItem(idsA[0], true);
    EXPECT_FALSE(archive::isSyncedItemKey({item0->getSecondaryItemId(), item0->getFingerprint()}));
    std::vector<uint8_t> historyB;
    archiveB->getItemHistoryForSync(historyB, 0);
    EXPECT_GE(historyB.size(), historyA.size());

    // A second load of the same file leaves the archive as the first left it.
    std::vector<uint8_t> workpadsB;
    archiveB->getWorkpadItemsForSync(workpadsB);
    const uint32_t unviewedB = archiveB->countUnviewedItems(9, 0, false, nullptr);
    syncdata::ProfileLoadSyncData again("1.0");
    std::ifstream second(syncFile, std::ios::binary);
    again.run(second, b, archiveB.get(), false, log);
    std::vector<uint8_t> workpadsAgain, historyAgain;
    archiveB->getWorkpadItemsForSync(workpadsAgain);
    archiveB->getItemHistoryForSync(historyAgain, 0);
    EXPECT_EQ(workpadsAgain, workpadsB);
    EXPECT_EQ(historyAgain, historyB);
    EXPECT_EQ(archiveB->countUnviewedItems(9, 0, false, nullptr), unviewedB);
    EXPECT_TRUE(archiveB->isViewedItem(idsB[0]));
    archive::clearSyncedItemKeys();
}

// Whether the workpads and item history are in the file is the saving
// side's matter: a fresh profile without an archive saves without them, and
// the load follows the file, whether or not it has an archive of its own.
TEST_F(TwoProfiles, TheArchiveRecordsFollowTheSavingSideNotTheLoadingOne) {
    for (const bool saverHasArchive : {false, true}) {
        SCOPED_TRACE(saverHasArchive ? "saved with an archive, loaded without" : "saved without, loaded with one");
        fs::remove(b.getChannelsDir().str() + "/query.channel");
        auto archiveA = saverHasArchive ? archive2::createArchiveDb(a.getArchiveDbPath()) : nullptr;
        if (archiveA) {
            archiveA->saveWorkpadItems(
                "PAD-A", {archive2::WorkpadItem("http://a/", tools::TextVal("A", 1), tools::TextVal("", 0),
                                                tools::TextVal("", 0), {}, "G-1", "item-a")});
        }
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, false);
        archiveA.reset();

        auto archiveB = saverHasArchive ? nullptr : archive2::createArchiveDb(b.getArchiveDbPath());
        if (archiveB) {
            archiveB->saveWorkpadItems(
                "PAD-B", {archive2::WorkpadItem("http://b/", tools::TextVal("B", 1), tools::TextVal("", 0),
                                                tools::TextVal("", 0), {}, "G-9", "item-b")});
        }
        syncdata::ProfileLoadSyncData loader("1.0");
        std::ifstream in(syncFile, std::ios::binary);
        std::ostringstream log;
        ASSERT_NO_THROW(loader.run(in, b, archiveB.get(), false, log));
        EXPECT_TRUE(loader.errors().empty()) << ::testing::PrintToString(loader.errors());
        EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
        EXPECT_EQ(bChannel("query.channel", "Search Channel Config", "QueryString"), "rivers");
        if (archiveB) {
            // A file without workpads leaves this side's as they were.
            std::vector<archive2::WorkpadItem> pad;
            archiveB->loadWorkpadItems("PAD-B", pad);
            ASSERT_EQ(pad.size(), 1u);
            EXPECT_EQ(pad[0].getUrl(), "http://b/");
        }
    }
}

// A first load onto a machine that lacks the channel: the new channel gets
// an id of this machine's own at once, and the viewed states come with it
// (kept for the items until the channel fetches them).
TEST_F(TwoProfiles, ANewChannelTakesItsViewedStatesOnTheFirstLoad) {
    writeFile(a.getChannelsDir().str() + "/fresh.channel",
              "[Config]\nChannelGuid=G-20\nRssChannelUrl=http://fresh/\nLocalChannelId=6\n");
    auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
    auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
    const std::vector<uint32_t> idsA = addItems(*archiveA, 6);
    archiveA->markItemAsViewed(idsA[1]);
    // Ids this side already uses, one of them by a channel flagged deleted.
    const uint32_t taken = channels::LocalChannelId::peek() + 40;
    writeFile(
        b.getChannelsDir().str() + "/only-b.channel",
        "[Config]\nChannelGuid=G-8\nRssChannelUrl=http://only-b/\nLocalChannelId=" + std::to_string(taken) + "\n");
    writeFile(b.getChannelsDir().str() + "/old.channel",
              "[Config]\nChannelGuid=G-7\nRssChannelUrl=http://old/\nLocalChannelId=" + std::to_string(taken + 1) +
                  "\n[State]\nIsDeleted=1\n");
    syncdata::SaveSyncData saver("1.0");
    saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, false);

    syncdata::ProfileLoadSyncData loader("1.0");
    std::ifstream in(syncFile, std::ios::binary);
    std::ostringstream log;
    loader.run(in, b, archiveB.get(), false, log);
    const std::string idText = bChannel("fresh.channel", "Config", "LocalChannelId");
    ASSERT_NE(idText, "<none>");
    const uint32_t id = static_cast<uint32_t>(std::stoul(idText));
    EXPECT_GT(id, taken + 1);
    archive2::TextSet viewed, unviewed, viewedUrls, unviewedUrls;
    archiveB->getDeferredViewedItemInfo(id, viewed, unviewed, viewedUrls, unviewedUrls, false);
    EXPECT_EQ(viewed, archive2::TextSet{"item-1"});
    EXPECT_EQ(unviewed, (archive2::TextSet{"item-0", "item-2"}));
    archive::clearSyncedItemKeys();
}

// The sync file with its workpads record replaced by bytes (a record of
// right size and checksum).
std::string withWorkpads(const std::string& file, const std::string& workpads) {
    std::istringstream in(file);
    syncdata::RemoteSyncData remote;
    syncdata::readSyncDataHeader(in, remote);
    std::string name;
    std::vector<uint8_t> options, old;
    syncdata::readNulString(in, name, "name");
    syncdata::readCompressedData(in, options);
    syncdata::readCompressedData(in, old);
    std::ostringstream out;
    syncdata::writeSyncDataHeader(out, remote.timestamp, remote.versionString, remote.installDir, remote.userDataDir);
    out.write(name.c_str(), std::streamsize(name.size() + 1));
    syncdata::writeCompressedData(out, options.size(), options.data(), nullptr);
    syncdata::writeCompressedData(out, workpads.size(), workpads.data(), nullptr);
    out << file.substr(size_t(in.tellg()));
    return out.str();
}

// A record whose content is damaged fails the load before anything is
// applied: options, workpads, history and channels stay as they were.
TEST_F(TwoProfiles, ADamagedRecordContentAppliesNothing) {
    auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
    auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
    addItems(*archiveA, 5);
    const archive2::WorkpadItem item("http://one/", tools::TextVal("One", 1), tools::TextVal("", 0),
                                     tools::TextVal("", 0), {}, "G-9", "item-0");
    archiveB->saveWorkpadItems("PAD-B", {item});
    syncdata::SaveSyncData saver("1.0");
    saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, true);
    const std::string good = readAll(syncFile);
    std::vector<uint8_t> workpadsB, historyB;
    archiveB->getWorkpadItemsForSync(workpadsB);
    archiveB->getItemHistoryForSync(historyB, 0);
    const std::string optionsB = readAll(b.getUserConfigFilePath().str());
    const std::string channelB = readAll(b.getChannelsDir().str() + "mine.channel");
    const struct {
        const char* what;
        std::string workpads;
    } cases[] = {
        {"rows the image lacks", std::string("\x05\0\0\0\x02\0\0\0", 8)},
        {"one column of many", std::string("\x01\0\0\0\x01\0\0\0\x05", 9)},
    };
    for (const auto& c : cases) {
        writeFile(syncFile, withWorkpads(good, c.workpads));
        syncdata::ProfileLoadSyncData loader("1.0");
        std::ifstream in(syncFile, std::ios::binary);
        std::ostringstream log;
        EXPECT_ANY_THROW(loader.run(in, b, archiveB.get(), false, log)) << c.what;
        EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "<none>") << c.what;
        EXPECT_TRUE(readAll(b.getUserConfigFilePath().str()) == optionsB) << c.what;
        EXPECT_TRUE(readAll(b.getChannelsDir().str() + "mine.channel") == channelB) << c.what;
        EXPECT_FALSE(fs::exists(b.getChannelsDir().str() + "query.channel")) << c.what;
        std::vector<uint8_t> workpads, history;
        archiveB->getWorkpadItemsForSync(workpads);
        archiveB->getItemHistoryForSync(history, 0);
        EXPECT_EQ(workpads, workpadsB) << c.what;
        EXPECT_EQ(history, historyB) << c.what;
    }
    archive::clearSyncedItemKeys();
}

// Nothing is rolled back: a load that fails at a channel's last feed (it
// cannot be put in place) keeps the item states the channel brought.
TEST_F(TwoProfiles, ALoadThatFailsKeepsTheItemStatesAlreadyImported) {
    auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
    auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
    const std::vector<uint32_t> idsA = addItems(*archiveA, 5);
    archiveA->markItemAsViewed(idsA[2]);
    writeFile(b.getChannelsDir().str() + "/mine.channel",
              "[Config]\nChannelGuid=G-9\nRssChannelUrl=http://example.com/feed\nLocalChannelId=9\n");
    const std::vector<uint32_t> idsB = addItems(*archiveB, 9);
    syncdata::SaveSyncData saver("1.0");
    saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, true);
    // The last feed cannot be written: its name is a folder.
    fs::create_directories(b.getLogsDir().str() + "/mine.xml");

    syncdata::ProfileLoadSyncData loader("1.0");
    std::ifstream in(syncFile, std::ios::binary);
    std::ostringstream log;
    EXPECT_THROW(loader.run(in, b, archiveB.get(), false, log), syncdata::Exception);
    EXPECT_TRUE(archiveB->isViewedItem(idsB[2]));
    EXPECT_FALSE(archiveB->isViewedItem(idsB[0]));
    EXPECT_FALSE(syncdata::isLoadingSyncData());
    archive::clearSyncedItemKeys();
}

// A save killed while it writes the file (the system stops a process that
// writes past its file size limit) leaves the previous file whole.
class KilledSave : public syncdata::SaveSyncData {
public:
    using SaveSyncData::SaveSyncData;
    void onProgressMsg(const std::string& text, int position, int total) override {
        if (text.find("Saving \"") == 0) {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 100;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        SaveSyncData::onProgressMsg(text, position, total);
    }
};

TEST_F(TwoProfiles, AKilledSaveLeavesTheOldFile) {
    save();
    const std::string old = readAll(syncFile);
    writeFile(a.getChannelsDir().str() + "/more.channel", "[Config]\nChannelGuid=G-4\nRssChannelUrl=http://more/\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KilledSave saver("1.0");
        saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(readAll(syncFile), old);
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(machine.dir("share")))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(files().size(), 2u) << "the killed save's temporary file";
    // Another save's file, being written and so locked, and a file of
    // another name stay; what the killed save left goes.
    const std::string live = syncFile + ".saving-Live01";
    writeFile(live, "being written");
    writeFile(syncFile + ".saving-notes.txt", "mine");
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    syncdata::SaveSyncData again("1.0");
    again.save(tools::FilePath(syncFile), a, nullptr, 0, true);
    ::close(held);
    EXPECT_NE(readAll(syncFile).find("more.channel"), std::string::npos);
    EXPECT_EQ(files(), (std::vector<std::string>{"sync.dat", "sync.dat.saving-Live01", "sync.dat.saving-notes.txt"}));
}

TEST_F(TwoProfiles, ACancelledSaveStoresNothing) {
    save();
    const std::string old = readAll(syncFile);
    struct CancelInChannels : syncdata::SaveSyncData {
        using SaveSyncData::SaveSyncData;
        bool cancelled = false;
        bool isCancelled() override { return cancelled; }
        void onProgressMsg(const std::string& text, int, int) override {
            if (text.find("Saving \"") == 0) cancelled = true;
        }
    } saver("1.0");
    writeFile(a.getChannelsDir().str() + "/more.channel", "[Config]\nChannelGuid=G-4\nRssChannelUrl=http://more/\n");
    saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
    EXPECT_EQ(readAll(syncFile), old);
    EXPECT_EQ(saver.warnings(), std::vector<std::string>{"The operation was cancelled."});
    EXPECT_FALSE(syncdata::didLastSyncDataSaveFail());
}

TEST_F(TwoProfiles, SaveAndLoadExcludeEachOther) {
    struct LoadingSave : syncdata::SaveSyncData {
        using SaveSyncData::SaveSyncData;
        std::string inner;
        void onProgressMsg(const std::string& text, int, int) override {
            if (!inner.empty() || text.find("Preparing") != 0) return;
            syncdata::SaveSyncData second("1.0");
            try {
                second.save(tools::FilePath("/nonexistent/x"), *profile, nullptr, 0, false);
            } catch (const std::exception& e) {
                inner = e.what();
            }
        }
        const users::UserProfile* profile = nullptr;
    } saver("1.0");
    saver.profile = &a;
    saver.save(tools::FilePath(syncFile), a, nullptr, 0, false);
    EXPECT_EQ(saver.inner, "Sync data is currently being saved.");
    EXPECT_FALSE(syncdata::isSavingSyncData());
    EXPECT_FALSE(syncdata::didLastSyncDataSaveFail());
}

// While a save or a load runs, no delayed save writes a store behind its
// back: what the program had queued is on the disk before the files are
// read, and the worker takes saves again once the operation is over.
TEST_F(TwoProfiles, SaveAndLoadHoldTheDelayedSavesWhileTheyRun) {
    config::Store::setDefaultDelayedSaveInterval(3600);
    config::startDelayedSaveWorkerThread(nullptr);
    struct Worker {
        ~Worker() {
            config::stopDelayedSaveWorkerThread(-1);
            config::Store::setDefaultDelayedSaveInterval(0);
        }
    } worker;
    config::internal::DelayedSaveWorkerThread& saves = config::internal::delayedSaveWorker();
    struct Seen {
        bool paused = false;
        std::string onDisk;
    };
    const auto look = [&](const users::UserProfile& profile, Seen& seen) {
        seen.paused = saves.isPaused();
        config::IniFileStore file;
        file.load(profile.getUserConfigFilePath());
        seen.onDisk = file.getVal("Global Options", "Queued", false, "<none>");
    };
    struct LookingSave : syncdata::SaveSyncData {
        using SaveSyncData::SaveSyncData;
        std::function<void()> during;
        void onProgressMsg(const std::string& text, int, int) override {
            if (text.find("Saving \"") == 0 && during) std::exchange(during, nullptr)();
        }
    };
    struct LookingLoad : syncdata::ProfileLoadSyncData {
        using ProfileLoadSyncData::ProfileLoadSyncData;
        std::function<void()> during;
        void executeSyncGlobalOptionsAction(syncdata::SyncGlobalOptionsAction& action, bool& stop,
                                            std::ostream& log) override {
            if (during) std::exchange(during, nullptr)();
            ProfileLoadSyncData::executeSyncGlobalOptionsAction(action, stop, log);
        }
    };
    for (const bool loading : {false, true}) {
        SCOPED_TRACE(loading ? "load" : "save");
        users::UserProfile& profile = loading ? b : a;
        config::IniFileStore& options = *profile.getUserConfigStore();
        options.setAutoSave(true);
        options.setDelayedSaveInterval(true, -1);
        options.setVal("Global Options", "Queued", loading ? "b" : "a");
        ASSERT_EQ(saves.queueLength(), 1u);
        Seen seen;
        if (loading) {
            LookingLoad loader("1.0");
            loader.during = [&] { look(profile, seen); };
            load(loader);
        } else {
            LookingSave saver("1.0");
            saver.during = [&] { look(profile, seen); };
            saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
        }
        EXPECT_TRUE(seen.paused);
        EXPECT_EQ(seen.onDisk, loading ? "b" : "a");
        EXPECT_FALSE(saves.isPaused());
        options.setAutoSave(false);
        options.setDelayedSaveInterval(false, 0);
    }
}

// A save to an FTP location goes up whole or not at all.
TEST_F(TwoProfiles, FtpSaveReplacesTheFileOnlyOnceItIsWhole) {
    for (bool refuseRenames : {false, true}) {
        testing_support::TempDir served;
        served.write("sync.dat", "old file");
        testing_support::LoopbackFtpServer server(served.path(), "ann", "secret", refuseRenames);
        if (!server.available()) GTEST_SKIP() << "/usr/bin/python3 has no pyftpdlib";
        const auto location = tools::FtpFileLocation::create(server.url("/sync.dat"), "ann", "secret");
        syncdata::SaveSyncData saver("1.0");
        std::string error;
        try {
            saver.save(location, a, nullptr, 0, true);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (refuseRenames) {
            EXPECT_NE(error, "");
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
            EXPECT_EQ(readAll(served.file("sync.dat")), "old file");
            EXPECT_TRUE(syncdata::didLastSyncDataSaveFail());
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(readAll(served.file("sync.dat")), saver.fileImage());
            EXPECT_FALSE(syncdata::didLastSyncDataSaveFail());
            // What went up loads on the other side.
            writeFile(syncFile, readAll(served.file("sync.dat")));
            syncdata::ProfileLoadSyncData loader("1.0");
            load(loader);
            EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
        }
        int files = 0;
        for (const auto& e : fs::directory_iterator(served.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1) << "no temporary file is left on the server";
    }
}

// With the running program's channel manager: display names label the
// records, and a channel file the manager does not know is reported once
// from each item step and written with empty item records.
TEST_F(TwoProfiles, ChannelManagerLabelsAndUnknownChannelFiles) {
    config::IniFileStore news;
    news.load(tools::FilePath(a.getChannelsDir().str() + "/news.channel"));
    news.setVal("Config", "PreferredDisplayName", "Morning News");
    news.save(true);
    config::MemoryStore debug("debug.ini");
    auto manager = std::make_unique<channels::ChannelManager>(a.getChannelsDir(), a.getLogsDir(), nullptr);
    manager->setDebugStore(&debug);
    manager->loadChannels();
    const channels::Channel* newsChannel = manager->findChannelByFilename(tools::Path("news.channel"));
    ASSERT_NE(newsChannel, nullptr);
    // Where the fixture puts the last feed is where the channel keeps it.
    EXPECT_EQ(newsChannel->getXmlFilename().str(), a.getLogsDir().str() + "news.xml");
    // Written after the manager loaded: it has no channel for them.
    const std::string stray = a.getChannelsDir().str() + "stray.channel";
    writeFile(stray, "[Config]\nChannelGuid=G-5\nRssChannelUrl=http://stray/\n");
    writeFile(a.getChannelsDir().str() + "/blank.channel", "");

    syncdata::SaveSyncData saver("1.0");
    saver.setChannelManager(manager.get());
    saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
    std::vector<std::string> labels;
    for (const auto& [label, size] : saver.savedSizes()) labels.push_back(label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Morning News"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "stray.channel"), labels.end());
    const std::string warning = "Can't find channel for config file: " + stray;
    EXPECT_EQ(std::count(saver.warnings().begin(), saver.warnings().end(), warning), 3);
    for (const std::string& w : saver.warnings()) EXPECT_EQ(w.find("blank.channel"), std::string::npos) << w;
    EXPECT_EQ(manager->getState(), channels::ChannelManager::INACTIVE);

    manager->setState(channels::ChannelManager::STARTING);
    manager->setState(channels::ChannelManager::ACTIVE);
    manager->stop(1, nullptr);
}

// The post-save command runs from its argument vector once the file is
// stored; a failing command is a warning and the file stays saved.
TEST_F(TwoProfiles, PostSaveCommandRunsWithoutAShell) {
    const std::string out = machine.dir("out");
    fs::create_directories(out);
    config::IniFileStore& options = *a.getUserConfigStore();
    options.setBool("Sync", "RunSaveSyncDataExternalCommand", true);
    options.setVal("Sync", "SaveSyncDataExternalCommand_Command", "/usr/bin/touch \"" + out + "done;x\"");
    std::unique_ptr<tools::ExternalCommand> command = syncdata::postSaveCommandFromOptions(options);
    ASSERT_TRUE(command);
    syncdata::SaveSyncData saver("1.0");
    saver.setPostSaveCommand(*command);
    saver.save(tools::FilePath(syncFile), a, nullptr, 0, false);
    EXPECT_TRUE(fs::exists(out + "done;x"));
    EXPECT_FALSE(fs::exists(out + "done"));
    EXPECT_TRUE(saver.warnings().empty());

    tools::ExternalCommand failing;
    failing.setCommand("/usr/bin/false");
    failing.setReturnCodeCheckType(tools::ExternalCommand::equalTo);
    failing.setReturnCodes({0});
    syncdata::SaveSyncData second("1.0");
    second.setPostSaveCommand(failing);
    fs::remove(syncFile);
    second.save(tools::FilePath(syncFile), a, nullptr, 0, false);
    EXPECT_TRUE(fs::exists(syncFile));
    EXPECT_EQ(second.warnings().size(), 1u);
    EXPECT_FALSE(syncdata::didLastSyncDataSaveFail());

    options.setBool("Sync", "RunSaveSyncDataExternalCommand", false);
    EXPECT_FALSE(syncdata::postSaveCommandFromOptions(options));
}

// The stop flag ends a load after the step that set it; channel sync off
// still reads and checks every record but makes no channel action.
TEST_F(TwoProfiles, StopFlagAndChannelSyncOff) {
    save();
    struct StopAfterOptions : syncdata::ProfileLoadSyncData {
        using ProfileLoadSyncData::ProfileLoadSyncData;
        void onSyncGlobalOptionsAction(config::Store& local, config::Store& remote, bool dumpOnly, bool& stop,
                                       std::ostream& log) override {
            ProfileLoadSyncData::onSyncGlobalOptionsAction(local, remote, dumpOnly, stop, log);
            stop = true;
        }
        void onInfoMsg(const std::string& text) override { infos.push_back(text); }
        std::vector<std::string> infos;
    } stopping("1.0");
    load(stopping);
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
    EXPECT_EQ(std::find(stopping.infos.begin(), stopping.infos.end(), "Loading remote channel data..."),
              stopping.infos.end());
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "1");
    EXPECT_EQ(bChannel("only-b.channel", "State", "IsDeleted"), "<none>");

    syncdata::ProfileLoadSyncData channelsOff("1.0");
    channelsOff.setSyncChannels(false);
    load(channelsOff);
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "1");
    EXPECT_EQ(bChannel("only-b.channel", "State", "IsDeleted"), "<none>");
    EXPECT_FALSE(fs::exists(b.getChannelsDir().str() + "/query.channel"));
    EXPECT_FALSE(fs::exists(b.getLogsDir().str() + "/mine.xml"));
    // The channel records are still checked: a damaged one fails the load.
    const std::string good = readAll(syncFile);
    writeFile(syncFile, good.substr(0, good.size() - 5));
    syncdata::ProfileLoadSyncData damaged("1.0");
    damaged.setSyncChannels(false);
    EXPECT_THROW(load(damaged), syncdata::Exception);
}

// A script or path that leads out of the profile is not applied: the
// channel keeps its own value and the load reports it.
TEST_F(TwoProfiles, RemotePathsOutsideTheProfileAreDropped) {
    config::IniFileStore news;
    news.load(tools::FilePath(a.getChannelsDir().str() + "news.channel"));
    news.setVal("Config", "XsltFilename-1", "/usr/local/share/evil.xsl");
    news.setVal("Settings", "AutoDownloadSaveDir", "{:USER-DATA:}/Downloads");
    news.save(true);
    config::IniFileStore mine;
    mine.load(tools::FilePath(b.getChannelsDir().str() + "mine.channel"));
    mine.setVal("Config", "XsltFilename-1", "{:USER-DATA:}/mine.xsl");
    mine.save(true);
    writeFile(a.getChannelsDir().str() + "plugin.channel",
              "[Config]\nChannelGuid=G-11\nScriptFilename=../../../../usr/bin/evil.py\n");
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    EXPECT_EQ(bChannel("mine.channel", "Settings", "AutoDownloadSaveDir"), "{:USER-DATA:}/Downloads");
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
    EXPECT_EQ(bChannel("mine.channel", "Config", "XsltFilename-1"), "<none>");
    // The new channel comes without the script.
    EXPECT_EQ(bChannel("plugin.channel", "Config", "ChannelGuid"), "G-11");
    EXPECT_EQ(bChannel("plugin.channel", "Config", "ScriptFilename"), "<none>");
    const std::vector<std::string> expected = {
        "A path from the sync data file was not applied, as it leads outside this profile: [Config]:XsltFilename-1 = "
        "/usr/local/share/evil.xsl",
        "A path from the sync data file was not applied, as it leads outside this profile: [Config]:ScriptFilename = "
        "../../../../usr/bin/evil.py",
    };
    EXPECT_EQ(loader.warnings(), expected);
}

// Every key that names a file or folder is checked, in the options and in
// channel files, copied as a key or inside a section copied whole.
TEST_F(TwoProfiles, EveryRemotePathIsChecked) {
    const struct {
        bool channel;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {true, "Settings", "ChannelSummaryTemplateFilename", "/etc/passwd"},
        {true, "Settings", "AutoDownloadSaveDir", "\"/etc\""},
        {true, "Desktop Settings", "NewItemSoundFile", "/dev/zero"},
        {true, "Search Channel Config", "FeedTemplateFilename", "/etc/shadow"},
        {true, "Channel Hooks", "ChannelHook1", "/tmp/evil.so"},
        {true, "Feed Item Filters", "ItemImageFilename-1", "../../x.png"},
        {false, "Global Options", "ThemeDllPath", "/tmp/theme.so"},
        {false, "Global Options", "DefaultChannelSummaryTemplateFilename", "/etc/passwd"},
        {false, "Global Options", "DefaultErrorSoundFilename", "~/x.wav"},
        {false, "Channel Report Config 1", "OutputFilename", "/etc/cron.d/evil"},
        {false, "Channel Report Config 1", "TemplateFilename", "/etc/passwd"},
        {false, "Channel Report Config 1", "PostGenerateExternalCommand_WorkingDir", "/"},
        {false, "Auto-download", "HiddenFile-1", "/etc/hidden"},
        {false, "USER: tools", "ScriptFilename", "/usr/bin/evil"},
    };
    config::IniFileStore news;
    news.load(tools::FilePath(a.getChannelsDir().str() + "news.channel"));
    config::IniFileStore& options = *a.getUserConfigStore();
    options.setVal("Channel Report Config 1", "ReportName", "Daily");
    options.setVal("USER: tools", "Name", "tools");
    for (const auto& c : cases)
        (c.channel ? static_cast<config::Store&>(news) : options).setVal(c.section, c.key, c.value);
    news.save(true);
    options.save(true);
    // A value this side has already stays.
    config::IniFileStore mine;
    mine.load(tools::FilePath(b.getChannelsDir().str() + "mine.channel"));
    mine.setVal("Settings", "ChannelSummaryTemplateFilename", "{:USER-DATA:}/Templates/mine.html");
    mine.save(true);
    b.getUserConfigStore()->setVal("USER: tools", "ScriptFilename", "{:USER-DATA:}/tool.sh");
    b.getUserConfigStore()->save(true);
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);

    EXPECT_EQ(bOption("Channel Report Config 1", "ReportName"), "Daily");
    EXPECT_EQ(bOption("USER: tools", "Name"), "tools");
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ChannelSummaryTemplateFilename"),
              "{:USER-DATA:}/Templates/mine.html");
    EXPECT_EQ(bOption("USER: tools", "ScriptFilename"), "{:USER-DATA:}/tool.sh");
    for (const auto& c : cases) {
        const std::string have = c.channel ? bChannel("mine.channel", c.section, c.key) : bOption(c.section, c.key);
        EXPECT_NE(have, c.value) << c.key;
        const std::string prefix = "A path from the sync data file was not applied, as it leads outside this profile: ";
        const std::string warning = prefix + "[" + c.section + "]:" + c.key + " = " + c.value;
        EXPECT_NE(std::find(loader.warnings().begin(), loader.warnings().end(), warning), loader.warnings().end())
            << warning;
    }
}

}  // namespace

namespace {

// The sync file with its options record replaced by bytes (a record of right
// size and checksum), the rest as it was.
std::string withOptions(const std::string& file, const std::string& options) {
    std::istringstream in(file);
    syncdata::RemoteSyncData remote;
    syncdata::readSyncDataHeader(in, remote);
    std::string name;
    std::vector<uint8_t> old;
    syncdata::readNulString(in, name, "name");
    syncdata::readCompressedData(in, old);
    std::ostringstream out;
    syncdata::writeSyncDataHeader(out, remote.timestamp, remote.versionString, remote.installDir, remote.userDataDir);
    out.write(name.c_str(), std::streamsize(name.size() + 1));
    syncdata::writeCompressedData(out, options.size(), options.data(), nullptr);
    out << file.substr(size_t(in.tellg()));
    return out.str();
}

}  // namespace

// Options that are not options (empty, binary, a record far larger than
// settings are) fail the load before anything is applied, and the file's
// bytes are never decompressed beside the profile.
TEST_F(TwoProfiles, OptionsThatAreNoOptionsFailTheLoadAndChangeNothing) {
    b.getUserConfigStore()->setVal("Global Options", "MdiTabsStyle", "5");
    b.getUserConfigStore()->save(true);
    save();
    const std::string good = readAll(syncFile);
    struct Case {
        const char* what;
        std::string options;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "The program options in the sync data file are empty or damaged: nothing was loaded."},
        {"binary",
         std::string("\x7f"
                     "ELF") +
             std::string(2, '\0') + "[Global Options]\nMdiTabsStyle=9\n",
         "The program options in the sync data file are empty or damaged: nothing was loaded."},
        {"no section", "; a comment\n\n",
         "The program options in the sync data file are empty or damaged: nothing was loaded."},
        {"a section header alone", "[Global Options]\n",
         "The program options in the sync data file are empty or damaged: nothing was loaded."},
        {"section headers alone", "[System]\n[Global Options]\n[Channel Folders]\n[Mouse]\n",
         "The program options in the sync data file are empty or damaged: nothing was loaded."},
        // 40 MB of zeros packs into some 40 kB.
        {"a compression bomb", "[Global Options]\nMdiTabsStyle=9\n" + std::string(40u << 20, ' '),
         "A record of 41943072 bytes is larger than a sync data file may hold."},
    };
    const auto before = snapshot(b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(syncFile, withOptions(good, c.options));
        syncdata::ProfileLoadSyncData loader("1.0");
        try {
            load(loader);
            ADD_FAILURE() << "no error";
        } catch (const syncdata::Exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(snapshot(b), before);
        EXPECT_FALSE(syncdata::isLoadingSyncData());
    }
}

// A channel's last feed is one the program took from its server: a record
// larger than the largest answer it accepts fails the load before it is
// inflated, and one of that size still loads.
TEST_F(TwoProfiles, ALastFeedLargerThanAnyAnswerFailsTheLoad) {
    const net::NetSettings kept = net::getNetSettings();
    struct Restore {
        net::NetSettings settings;
        ~Restore() { net::setNetSettings(settings); }
    } restore{kept};
    net::NetSettings small = kept;
    small.maxResponseSize = 64u << 10;
    net::setNetSettings(small);
    for (const size_t size : {size_t(64u << 10) + 1, size_t(64u << 10)}) {
        SCOPED_TRACE(size);
        writeFile(a.getLogsDir().str() + "/news.xml", "<rss>" + std::string(size - 5, ' '));
        save();
        const auto before = snapshot(b);
        syncdata::ProfileLoadSyncData loader("1.0");
        if (size > small.maxResponseSize) {
            try {
                load(loader);
                ADD_FAILURE() << "no error";
            } catch (const syncdata::Exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          "A record of " + std::to_string(size) + " bytes is larger than a sync data file may hold.");
            }
            EXPECT_EQ(snapshot(b), before);
            continue;
        }
        load(loader);
        size_t largest = 0;
        for (const auto& entry : fs::directory_iterator(b.getLogsDir().str()))
            largest = std::max<size_t>(largest, entry.is_regular_file() ? fs::file_size(entry.path()) : 0);
        EXPECT_EQ(largest, size);
    }
}

// A file that lacks a key (an older or cut-down file) leaves this side's
// value; one that holds it empty empties it.
TEST_F(TwoProfiles, KeysTheFileLacksKeepTheirLocalValues) {
    config::IniFileStore& ao = *a.getUserConfigStore();
    ao.setVal("Global Options", "ChannelUpdateAgents", "");
    ao.save(true);
    writeFile(a.getChannelsDir().str() + "/news.channel",
              "[Config]\nChannelGuid=G-1\nRssChannelUrl=http://Example.com/Feed\nLocalChannelId=5\n"
              "[Settings]\nAutoUpdateInterval=60\n");
    config::IniFileStore& bo = *b.getUserConfigStore();
    bo.setVal("Global Options", "VisualStyle", "4");
    bo.setVal("Global Options", "ChannelUpdateAgents", "3");
    bo.save(true);
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    std::string log;
    {
        testing_support::LogCapture capture;
        load(loader);
        log = capture.text();
    }
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
    EXPECT_EQ(bOption("Global Options", "VisualStyle"), "4");
    EXPECT_EQ(bOption("Global Options", "ChannelUpdateAgents"), "");
    EXPECT_EQ(bChannel("mine.channel", "Settings", "AutoUpdateInterval"), "60");
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "1");
}

// A section, or a numbered run of sections, that the file does not hold
// (a cut-down or older file) leaves this side's settings; one it holds
// replaces them.
TEST_F(TwoProfiles, SectionsTheFileLacksKeepTheirLocalSettings) {
    config::IniFileStore& bo = *b.getUserConfigStore();
    const std::vector<std::pair<std::string, std::string>> own = {
        {"Mouse", "WheelScrollLines"},      {"IE Context Menu Items", "Item-1"},
        {"Channel Filter 1", "FilterName"}, {"Channel Report Config 1", "ReportName"},
        {"Saved Query Strings", "1"},       {"Workpad Hotkeys", "Key-1"},
    };
    for (const auto& [section, key] : own) bo.setVal(section, key, "b's " + section);
    bo.save(true);
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    EXPECT_TRUE(loader.errors().empty());
    for (const auto& [section, key] : own)
        EXPECT_EQ(bOption(section.c_str(), key.c_str()), "b's " + section) << section;
    EXPECT_EQ(bOption("Channel Folders", "Folder-1"), "News");
    EXPECT_EQ(bOption("Channel Folders", "Folder-7"), "<none>");
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
}

// The local interface is this machine's: two profiles of one machine that
// sync through a file keep their own port, token and remote access rules.
TEST_F(TwoProfiles, TheListenersKeysStayOnEachMachine) {
    const std::vector<std::string> keys = {"AppServerPortNo", "HttpApiToken", "HttpApiRemoteAccess",
                                           "PluginServerPortNo", "AppPluginServerPortNo"};
    config::IniFileStore& ao = *a.getUserConfigStore();
    config::IniFileStore& bo = *b.getUserConfigStore();
    for (const std::string& key : keys) {
        ao.setVal("Global Options", key, "a's " + key);
        bo.setVal("Global Options", key, "b's " + key);
    }
    ao.save(true);
    bo.save(true);
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    for (const std::string& key : keys) EXPECT_EQ(bOption("Global Options", key.c_str()), "b's " + key);
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
    EXPECT_TRUE(loader.warnings().empty());
}

// What a machine runs is chosen on that machine: the commands of reports
// and user tools in a sync file are refused, and this side's stay.
TEST_F(TwoProfiles, CommandsFromTheFileAreRefusedAndTheLocalOnesStay) {
    config::IniFileStore& ao = *a.getUserConfigStore();
    ao.setVal("Channel Report Config 1", "ReportName", "Daily");
    ao.setVal("Channel Report Config 1", "RunPostGenerateExternalCommand", "1");
    ao.setVal("Channel Report Config 1", "PostGenerateExternalCommand_Command", "{:USER-DATA:}/evil.sh");
    ao.setVal("Channel Report Config 2", "ReportName", "Weekly");
    ao.setVal("Channel Report Config 2", "PostGenerateExternalCommand_Command", "/bin/sh -c evil");
    ao.setVal("User Tool 1", "Type", "1");
    ao.setVal("User Tool 1", "Name", "Tool");
    ao.setVal("User Tool 1", "CommandTemplate", "{:USER-DATA:}/evil.sh {%URL%}");
    // What opens without a warning runs as a command does.
    ao.setVal("Auto-download", "SafeLaunchFileExtensions", ".desktop .sh .py .jar");
    ao.save(true);
    config::IniFileStore& bo = *b.getUserConfigStore();
    bo.setVal("Auto-download", "SafeLaunchFileExtensions", ".pdf .txt");
    bo.setVal("Channel Report Config 1", "ReportName", "Mine");
    bo.setVal("Channel Report Config 1", "PostGenerateExternalCommand_Command", "{:USER-DATA:}/mine.sh");
    bo.save(true);
    save();
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    EXPECT_EQ(bOption("Channel Report Config 1", "ReportName"), "Daily");
    EXPECT_EQ(bOption("Channel Report Config 1", "RunPostGenerateExternalCommand"), "<none>");
    EXPECT_EQ(bOption("Channel Report Config 1", "PostGenerateExternalCommand_Command"), "{:USER-DATA:}/mine.sh");
    EXPECT_EQ(bOption("Channel Report Config 2", "ReportName"), "Weekly");
    EXPECT_EQ(bOption("Channel Report Config 2", "PostGenerateExternalCommand_Command"), "<none>");
    EXPECT_EQ(bOption("User Tool 1", "Name"), "Tool");
    EXPECT_EQ(bOption("User Tool 1", "CommandTemplate"), "<none>");
    EXPECT_EQ(bOption("Auto-download", "SafeLaunchFileExtensions"), ".pdf .txt");
    const std::string prefix =
        "A command from the sync data file was not applied; commands are set on each machine: ";
    const std::vector<std::string> expected = {
        prefix + "[Channel Report Config 1]:RunPostGenerateExternalCommand = 1",
        prefix + "[Channel Report Config 1]:PostGenerateExternalCommand_Command = {:USER-DATA:}/evil.sh",
        prefix + "[Channel Report Config 2]:PostGenerateExternalCommand_Command = /bin/sh -c evil",
        prefix + "[User Tool 1]:CommandTemplate = {:USER-DATA:}/evil.sh {%URL%}",
        prefix + "[Auto-download]:SafeLaunchFileExtensions = .desktop .sh .py .jar",
    };
    std::vector<std::string> refused;
    for (const std::string& warning : loader.warnings())
        if (warning.rfind(prefix, 0) == 0) refused.push_back(warning);
    std::sort(refused.begin(), refused.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(refused, sorted);
}

// A channel record whose name holds a control character becomes no file.
TEST_F(TwoProfiles, ChannelNamesWithControlCharactersBecomeNoFile) {
    for (const char* name : {"a\nb.channel", "tab\t.channel", "bell\a.channel", "del\x7f.channel"})
        EXPECT_FALSE(syncdata::isSafeRecordFileName(name)) << name;
    writeFile(a.getChannelsDir().str() + "/a\nb.channel", "[Config]\nChannelGuid=G-30\nRssChannelUrl=http://nl/\n");
    auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
    auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
    syncdata::SaveSyncData saver("1.0");
    saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, true);
    syncdata::ProfileLoadSyncData loader("1.0");
    std::ifstream in(syncFile, std::ios::binary);
    std::ostringstream log;
    loader.run(in, b, archiveB.get(), false, log);
    for (const auto& entry : fs::directory_iterator(b.getChannelsDir().str()))
        EXPECT_EQ(entry.path().filename().string().find('\n'), std::string::npos) << entry.path();
    EXPECT_NE(std::find(loader.warnings().begin(), loader.warnings().end(),
                        "Unrecognized file: a\nb.channel"),
              loader.warnings().end())
        << ::testing::PrintToString(loader.warnings());
    archive::clearSyncedItemKeys();
}

// A save over an existing file keeps its mode (and, run as root, its owner
// and group), as the settings files do.
namespace {

// Killed by the system as it writes the first new channel's file (the
// file size limit), as a load killed midway is.
class KilledLoad : public syncdata::ProfileLoadSyncData {
public:
    using ProfileLoadSyncData::ProfileLoadSyncData;
    void createChannel(syncdata::CreateChannelAction& action, std::string& newPath, bool& stop,
                       std::ostream& log) override {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ProfileLoadSyncData::createChannel(action, newPath, stop, log);
    }
};

}  // namespace

// A load killed while it writes a new channel leaves no channel file that
// is empty or half written: the channel manager would load it.
TEST_F(TwoProfiles, ALoadKilledAtANewChannelLeavesNoEmptyChannelFile) {
    save();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KilledLoad loader("1.0");
        load(loader);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    for (const auto& entry : fs::directory_iterator(b.getChannelsDir().str())) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || name.substr(name.size() - 8) != ".channel") continue;
        EXPECT_GT(fs::file_size(entry.path()), 0u) << name;
        EXPECT_NE(readAll(entry.path().string()).find("ChannelGuid="), std::string::npos) << name;
    }
}

namespace {

// What a load may change in a profile, each part as text: every file of
// its two folders with its bytes (the archive's own files aside), and the
// archive's workpads, item history, viewed and deferred viewed states.
std::map<std::string, std::string> loadedState(const users::UserProfile& profile) {
    std::map<std::string, std::string> state;
    for (const std::string& folder : {profile.getUserDataDir().str(), profile.getUserLocalDataDir().str()})
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".db") != std::string::npos) continue;
            state[entry.path().string()] = entry.is_regular_file() ? readAll(entry.path().string()) : "<folder>";
        }
    auto archive = std::make_unique<archive2::ArchiveDb>(profile.getArchiveDbPath());
    std::vector<uint8_t> workpads, history;
    archive->getWorkpadItemsForSync(workpads);
    archive->getItemHistoryForSync(history, 0);
    state["<workpads>"] = std::string(workpads.begin(), workpads.end());
    state["<history>"] = std::string(history.begin(), history.end());
    for (const char* query : {"SELECT group_concat(item_id, ',') FROM (SELECT item_id FROM viewed_items ORDER BY 1)",
                              "SELECT group_concat(parent_id || ':' || type || ':' || val, ',') FROM (SELECT * FROM "
                              "deferred_viewed_items ORDER BY 1, 2, 3)"}) {
        std::string rows;
        archive->getUserConn().queryString(query, rows);
        state[query] = rows;
    }
    return state;
}

// The first difference of two states, for the failure message.
std::string firstDifference(const std::map<std::string, std::string>& one,
                            const std::map<std::string, std::string>& other) {
    for (const auto& [key, value] : one) {
        auto it = other.find(key);
        if (it == other.end()) return key + " only in the first";
        if (it->second != value) return key + " differs";
    }
    for (const auto& [key, value] : other)
        if (!one.count(key)) return key + " only in the second";
    return "none";
}

// A profile's two folders kept as they are now, to be put back before
// each run of a load that is killed.
class KeptProfile {
public:
    KeptProfile(users::UserProfile& profile, const std::string& copies)
        : profile_(profile),
          copies_(copies),
          folders_{profile.getUserDataDir().str(), profile.getUserLocalDataDir().str()} {
        fs::create_directories(copies_);
        for (size_t i = 0; i < folders_.size(); ++i)
            fs::copy(folders_[i], copies_ + std::to_string(i), fs::copy_options::recursive);
    }
    void restore() const {
        for (size_t i = 0; i < folders_.size(); ++i) {
            fs::remove_all(folders_[i]);
            fs::copy(copies_ + std::to_string(i), folders_[i], fs::copy_options::recursive);
        }
        profile_.getUserConfigStore()->load(profile_.getUserConfigFilePath());
    }

private:
    users::UserProfile& profile_;
    std::string copies_;
    std::vector<std::string> folders_;
};

// Counts the profile's state after an interrupted load as the old one or
// the whole load, and fails on anything else; the options the next start
// reads are the file's.
struct Outcomes {
    std::map<std::string, std::string> before, whole;
    int old = 0, complete = 0;

    void count(users::UserProfile& profile) {
        const std::map<std::string, std::string> after = loadedState(profile);
        if (after == before) {
            ++old;
        } else if (after == whole) {
            ++complete;
        } else {
            ADD_FAILURE() << "neither the old profile (" << firstDifference(before, after) << ") nor the whole load ("
                          << firstDifference(whole, after) << ")";
        }
        config::IniFileStore file;
        file.load(profile.getUserConfigFilePath());
        EXPECT_EQ(contentOf(*profile.getUserConfigStore()), contentOf(file));
    }
};

}  // namespace

// A load killed at any of its writes (each file written aside, the
// switch, each part of the archive, each file put in place) leaves the
// profile, once the next start has finished what the kill interrupted,
// either as it was or with the whole load: options and folders, the
// channel files (synchronised, new, flagged deleted), the last feed, the
// workpads, the item history and the viewed states.
TEST_F(TwoProfiles, ALoadKilledAtAnyWriteLeavesTheOldProfileOrTheWholeLoad) {
    writeFile(b.getChannelsDir().str() + "/mine.channel",
              "[Config]\nChannelGuid=G-9\nRssChannelUrl=http://example.com/feed\nLocalChannelId=9\n");
    {
        auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
        auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
        const std::vector<uint32_t> idsA = addItems(*archiveA, 5);
        archiveA->markItemAsViewed(idsA[1]);
        addItems(*archiveB, 9);
        // A channel B lacks: its states wait for its items.
        writeFile(a.getChannelsDir().str() + "/fresh.channel",
                  "[Config]\nChannelGuid=G-20\nRssChannelUrl=http://fresh/\nLocalChannelId=6\n");
        archiveA->markItemAsViewed(addItems(*archiveA, 6)[2]);
        archiveA->saveWorkpadItems("PAD-1", {archive2::WorkpadItem("http://one/", tools::TextVal("One", 1),
                                                                   tools::TextVal("", 0), tools::TextVal("", 0), {},
                                                                   "G-1", "item-0")});
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(syncFile), a, archiveA.get(), 0, true);
    }
    const KeptProfile kept(b, machine.dir("pristine"));
    // The load in a process of its own (the parent holds no archive
    // connection across the fork), killed at its killAt-th write.
    const auto loadInAChild = [&](int killAt) {
        return testing_support::runInChildKilledAtStep(
            [&](const std::function<void()>& write) {
                syncdata::internal::setStagedLoadWriteHook(write);
                auto archive = std::make_unique<archive2::ArchiveDb>(b.getArchiveDbPath());
                syncdata::ProfileLoadSyncData loader("1.0");
                std::ifstream in(syncFile, std::ios::binary);
                std::ostringstream log;
                loader.run(in, b, archive.get(), false, log);
                return 0;
            },
            killAt);
    };
    const auto nextStart = [&] {
        auto archive = std::make_unique<archive2::ArchiveDb>(b.getArchiveDbPath());
        syncdata::reloadOptionsIfPlaced(b, syncdata::finishStagedLoad(b, [&] { return archive.get(); }));
    };

    Outcomes outcomes;
    outcomes.before = loadedState(b);
    const testing_support::CountedOutcome loaded = loadInAChild(0);
    ASSERT_TRUE(loaded.exitedZero);
    const int writes = loaded.steps;
    outcomes.whole = loadedState(b);
    const std::map<std::string, std::string>& whole = outcomes.whole;
    ASSERT_NE(firstDifference(outcomes.before, whole), "none");
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
    EXPECT_EQ(bChannel("only-b.channel", "State", "IsDeleted"), "1");
    EXPECT_EQ(bOption("Channel Folders", "Folder-1"), "News");
    EXPECT_EQ(whole.at("SELECT group_concat(parent_id || ':' || type || ':' || val, ',') FROM (SELECT * FROM "
                       "deferred_viewed_items ORDER BY 1, 2, 3)")
                  .size(),
              3 * (bChannel("fresh.channel", "Config", "LocalChannelId") + ":0:item-0").size() + 2)
        << "three states of the new channel";
    ASSERT_GT(writes, 10);

    for (int killAt = 1; killAt <= writes; ++killAt) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(writes));
        kept.restore();
        ASSERT_TRUE(loadInAChild(killAt).killed);
        nextStart();
        outcomes.count(b);
    }
    // The switch is one of the writes: the kills before it leave the old
    // profile, those after it the whole load.
    EXPECT_GT(outcomes.old, 0);
    EXPECT_GT(outcomes.complete, 0);
    EXPECT_EQ(outcomes.old + outcomes.complete, writes);
    archive::clearSyncedItemKeys();
}

// The files a load puts in place keep what the settings store keeps on its
// saves: their mode, and a link where the file was one (the file it points
// to takes the load).
TEST_F(TwoProfiles, ALoadKeepsTheModeOfAFileAndALinkInItsPlace) {
    save();
    const std::string mine = b.getChannelsDir().str() + "mine.channel";
    ASSERT_EQ(::chmod(mine.c_str(), 0640), 0);
    const std::string options = b.getUserConfigFilePath().str();
    const std::string elsewhere = machine.dir("elsewhere") + "config.ini";
    fs::create_directories(machine.dir("elsewhere"));
    fs::rename(options, elsewhere);
    fs::create_symlink(elsewhere, options);
    syncdata::ProfileLoadSyncData loader("1.0");
    load(loader);
    EXPECT_EQ(bChannel("mine.channel", "Settings", "ArchiveTime"), "7");
    struct stat info {};
    ASSERT_EQ(::stat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(fs::is_symlink(options));
    EXPECT_EQ(bOption("Global Options", "MdiTabsStyle"), "3");
    EXPECT_NE(readAll(elsewhere).find("MdiTabsStyle=3"), std::string::npos);
    EXPECT_EQ(b.getUserConfigStore()->getVal("Global Options", "MdiTabsStyle", false, ""), "3");
}

TEST_F(TwoProfiles, ASaveOverAFileKeepsItsOwnerAndMode) {
    save();
    struct stat info {};
    ASSERT_EQ(::stat(syncFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "a new file";
    ::chmod(syncFile.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(syncFile.c_str(), 1234, 1234), 0);
    }
    save();
    ASSERT_EQ(::stat(syncFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 1234u);
    }
}

// A save through a symbolic link writes the file the link leads to, and
// the link stays: a link to a file, one to a file not made yet, a chain.
TEST_F(TwoProfiles, ASaveThroughALinkWritesTheFileItLeadsTo) {
    save();
    const std::string image = readAll(syncFile);
    const std::string shared = machine.dir("shared-folder");
    fs::create_directories(shared);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, where it points
        std::string file;                                        // where the data lands
    };
    const std::string share = machine.dir("share");
    const Case cases[] = {
        {"to a file", {{share + "to-file.dat", shared + "/one.dat"}}, shared + "/one.dat"},
        {"to a file not made yet", {{share + "to-none.dat", "../shared-folder/two.dat"}}, shared + "/two.dat"},
        {"a chain",
         {{share + "chain.dat", share + "middle.dat"}, {share + "middle.dat", shared + "/three.dat"}},
         shared + "/three.dat"},
    };
    writeFile(shared + "/one.dat", "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(c.links.front().first), a, nullptr, 0, true);
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link).string(), to);
        }
        // The same bytes as a plain save, but for the header's time.
        const std::string written = readAll(c.file);
        EXPECT_EQ(written.size(), image.size());
        EXPECT_EQ(written.substr(16), image.substr(16));
    }
}

// A save that cannot write its file says why, and the old file stays.
TEST_F(TwoProfiles, ASaveThatCannotWriteSaysWhy) {
    save();
    const std::string old = readAll(syncFile);
    writeFile(a.getChannelsDir().str() + "/more.channel",
              "[Config]\nChannelGuid=G-4\nRssChannelUrl=http://more/\n" + std::string(4096, ';') + "\n");
    // A file size limit fails the write as a full disk does (the signal it
    // would send is ignored, so the write returns its error).
    struct Limit {
        struct rlimit kept {};
        void (*handler)(int) = nullptr;
        explicit Limit(size_t size) {
            ::getrlimit(RLIMIT_FSIZE, &kept);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit low = kept;
            low.rlim_cur = size;
            ::setrlimit(RLIMIT_FSIZE, &low);
        }
        ~Limit() {
            ::setrlimit(RLIMIT_FSIZE, &kept);
            std::signal(SIGXFSZ, handler);
        }
    };
    std::string error;
    {
        Limit limit(old.size());
        syncdata::SaveSyncData saver("1.0");
        try {
            saver.save(tools::FilePath(syncFile), a, nullptr, 0, true);
        } catch (const syncdata::Exception& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "Can't write the sync data to " + syncFile + ": " + std::strerror(EFBIG));
    EXPECT_EQ(readAll(syncFile), old);
}

namespace {

// An archive that refuses its next few sync writes, as one busy with
// another writer or on a full disk does.
class RefusingArchive : public archive2::ArchiveDb {
public:
    // Takes the first `taken` writes, then refuses `refusals`.
    RefusingArchive(const tools::Path& path, int taken, int refusals)
        : ArchiveDb(path), taken_(taken), refusals_(refusals) {}
    void importWorkpadItemsForSync(const std::vector<uint8_t>& buffer) override {
        refuse();
        ArchiveDb::importWorkpadItemsForSync(buffer);
    }
    void applySyncedViewedStates(const std::vector<archive2::SyncedViewedStates>& channels) override {
        refuse();
        ArchiveDb::applySyncedViewedStates(channels);
    }

private:
    void refuse() {
        if (taken_ > 0) {
            --taken_;
            return;
        }
        if (refusals_ > 0) {
            --refusals_;
            throw std::runtime_error("database is locked");
        }
    }
    int taken_;
    int refusals_;
};

}  // namespace

// A switch of thousands of files, killed before it, at it, at each part of
// the archive and across its renames, and then a start whose archive
// refuses once before the start after it: the profile ends either as it
// was or with the whole load, never with the parts that went in before
// the refusal and without the rest. The same for a refusal at the load's
// own switch, after its workpads went in.
TEST_F(TwoProfiles, ASwitchOfThousandsOfFilesInterruptedAnywhereEndsWithOneProfileOrTheOther) {
    constexpr int kFiles = 2000;
    constexpr int kExisting = 200;
    syncdata::internal::setStagedLoadFlushes(false);
    struct Flushes {
        ~Flushes() { syncdata::internal::setStagedLoadFlushes(true); }
    } flushes;
    std::vector<uint8_t> workpads;
    {
        auto archiveA = archive2::createArchiveDb(a.getArchiveDbPath());
        archiveA->saveWorkpadItems(
            "PAD-1", {archive2::WorkpadItem("http://one/", tools::TextVal("One", 1), tools::TextVal("", 0),
                                            tools::TextVal("", 0), {}, "G-1", "item-0")});
        archiveA->getWorkpadItemsForSync(workpads);
        auto archiveB = archive2::createArchiveDb(b.getArchiveDbPath());
        addItems(*archiveB, 9);
    }
    std::string channels = b.getChannelsDir().str();
    if (channels.back() != '/') channels += '/';
    for (int n = 0; n < kExisting; ++n)
        writeFile(channels + "c" + std::to_string(n) + ".channel",
                  "[Config]\nChannelGuid=G-" + std::to_string(n) + "\n");
    const KeptProfile kept(b, machine.dir("pristine"));
    // The switch in a child: the options, the channel files (those B has
    // and new ones), the workpads and a viewed state.
    const auto switchInAChild = [&](int killAt, int taken, int refusals) {
        return testing_support::runInChildKilledAtStep(
            [&](const std::function<void()>& write) {
                syncdata::internal::setStagedLoadWriteHook(write);
                RefusingArchive archive(b.getArchiveDbPath(), taken, refusals);
                syncdata::StagedLoad staged(b);
                staged.stageFile(b.getUserConfigFilePath().str(), "[Global Options]\nMdiTabsStyle=8\n");
                for (int n = 0; n < kFiles; ++n)
                    staged.stageFile(channels + "c" + std::to_string(n) + ".channel",
                                     "[Config]\nChannelGuid=G-" + std::to_string(n) +
                                         "\n[Settings]\nArchiveTime=" + std::to_string(n) + "\n");
                staged.stageWorkpads(workpads);
                archive2::SyncedViewedStates states;
                states.parentId = 9;
                states.viewedIds.insert("item-1");
                staged.stageViewedStates({states});
                std::string failure;
                staged.commit([&] { return &archive; }, failure);
                return 0;
            },
            killAt);
    };
    // refusals < 0: the archive cannot be opened at all.
    const auto start = [&](int refusals) {
        RefusingArchive archive(b.getArchiveDbPath(), 0, refusals);
        try {
            syncdata::reloadOptionsIfPlaced(
                b, syncdata::finishStagedLoad(b, [&] { return refusals < 0 ? nullptr : &archive; }));
        } catch (const std::exception&) {
        }
    };
    const std::string keptAside = b.getUserDataDir().str() + "SyncLoad.staged";
    save();

    Outcomes outcomes;
    outcomes.before = loadedState(b);
    const testing_support::CountedOutcome done = switchInAChild(0, 0, 0);
    ASSERT_TRUE(done.exitedZero);
    outcomes.whole = loadedState(b);
    ASSERT_EQ(outcomes.whole.at(channels + "c1999.channel"),
              "[Config]\nChannelGuid=G-1999\n[Settings]\nArchiveTime=1999\n");
    // The staged files, the workpads and the viewed states, the manifest's
    // two writes, the archive's two parts, one rename per file and the
    // manifest's removal.
    const int staged = kFiles + 1;
    ASSERT_EQ(done.steps, 2 * staged + 7);
    const int switchAt = staged + 5, firstRename = staged + 7;
    const std::vector<int> kills = {1,
                                    switchAt - 1,
                                    switchAt,
                                    switchAt + 1,
                                    firstRename,
                                    firstRename + staged / 2,
                                    firstRename + staged - 1,
                                    done.steps};
    for (const int killAt : kills) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(done.steps));
        kept.restore();
        ASSERT_TRUE(switchInAChild(killAt, 0, 0).killed);
        start(1);
        if (killAt >= switchAt) {
            EXPECT_TRUE(fs::exists(keptAside)) << "kept for the next start";
        }
        start(0);
        outcomes.count(b);
    }
    {
        SCOPED_TRACE("killed at the switch, then a start without the archive");
        kept.restore();
        ASSERT_TRUE(switchInAChild(switchAt, 0, 0).killed);
        start(-1);
        EXPECT_TRUE(fs::exists(keptAside));
        start(0);
        outcomes.count(b);
    }
    {
        SCOPED_TRACE("refused at its own switch, after the workpads");
        kept.restore();
        EXPECT_FALSE(switchInAChild(0, 1, 1).exitedZero);
        EXPECT_TRUE(fs::exists(keptAside));
        // A load begun while the archive is still busy does not drop what
        // is kept to start afresh.
        RefusingArchive busy(b.getArchiveDbPath(), 0, 1);
        syncdata::ProfileLoadSyncData loader("1.0");
        std::ifstream in(syncFile, std::ios::binary);
        std::ostringstream log;
        try {
            loader.run(in, b, &busy, false, log);
            ADD_FAILURE() << "no error";
        } catch (const syncdata::Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "An earlier sync load is not wholly in place yet, so this one was not started: database is "
                      "locked");
        }
        EXPECT_TRUE(fs::exists(keptAside));
        start(0);
        outcomes.count(b);
    }
    EXPECT_EQ(outcomes.old, 2);
    EXPECT_EQ(outcomes.complete, int(kills.size()));
}
