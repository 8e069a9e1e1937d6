// The particulars of the search, archiving, auto-download, metadata module
// and sync option groups.

#include "config/secureString.h"
#include "optionsTestSupport.h"
#include "shared/options.h"

#include <gtest/gtest.h>

namespace {

using shared_test::TempProfile;

// Adds nothing to TempProfile but a suite name of its own. The base supplies the store, a way to
// open it again from the file, and helpers for raw values and paths.
class GroupOptions : public TempProfile {};

// Lists every key of a section, which shows leftover keys that looking up single names would miss.
std::vector<std::string> keysOf(config::Store& store, const std::string& section) {
    std::vector<std::string> keys;
    config::StoreSection::getKeyNames(store.findSection(section), keys);
    return keys;
}

TEST_F(GroupOptions, StoresWithoutTheSectionsGiveTheDefaults) {
    shared::SearchOptions search;
    search.load(*store);
    EXPECT_EQ(search.getSearchImpl(), 0);
    EXPECT_TRUE(search.getEnableStemming());
    EXPECT_EQ(search.getSearchIndexUpdatesWindowTimeIntervals().getCount(), 0u);
    EXPECT_EQ(search.getDefaultSearchResultsFeedItemDescriptionFormat(), 1);
    EXPECT_EQ(search.getDefaultSearchChannelFeedItemDescriptionFormat(), 1);
    EXPECT_EQ(search.getDefaultSearchAgentFeedItemDescriptionFormat(), 1);

    shared::ArchivingOptions archiving;
    archiving.load(*store);
    EXPECT_EQ(archiving.getDefaultArchiveTime(), 28);
    EXPECT_EQ(archiving.getMaxArchiveItemHistory(), 180);
    EXPECT_EQ(archiving.getKeepOfflineFeedItemImagesInterval(), 14);
    EXPECT_EQ(archiving.getFeedItemCacheTimeToLive(), -1);

    shared::AutoDownloadOptions autoDownload;
    autoDownload.load(*store);
    EXPECT_EQ(autoDownload.getDefaultAutoDownloadFileTypes(), ".MP3 .MPG .MPEG .AVI .WMV");
    EXPECT_TRUE(autoDownload.getDefaultAutoDownloadSaveDir().isEmpty());
    EXPECT_EQ(autoDownload.getDefaultAutoDeleteAutoDownloadedFilesInterval(), -1);
    EXPECT_EQ(autoDownload.getAutoDownloadWindowType(), 1);
    EXPECT_EQ(autoDownload.getMaxNewAutoDownloadsPerChannelUpdate(), 20);

    shared::SyncOptions sync;
    sync.load(*store);
    EXPECT_EQ(sync.getSyncHistorySize(), 30);
    EXPECT_EQ(sync.getAutoSaveSyncDataInterval(), -1);
    // An unset location is a null pointer, so callers must test it before use. The external
    // command below is always an object, with an empty text when nothing is set.
    EXPECT_EQ(sync.getSyncDataFileLocation(), nullptr);
    EXPECT_EQ(sync.getSaveSyncDataExternalCommand().getCommand(), "");
}

TEST_F(GroupOptions, TimeIntervalsRoundTrip) {
    // The spaces around the list are dropped, as the saved text at the end shows. The second
    // interval ends at 0, below its start, and is still kept and written back unchanged.
    store->setVal("Search", "SearchIndexUpdatesWindowTimeIntervals", " 0-3600,82800-0 ");
    store->setVal("Auto-download", "AutoDownloadTimeIntervals", "7200-10800");
    shared::SearchOptions search;
    search.load(*store);
    shared::AutoDownloadOptions autoDownload;
    autoDownload.load(*store);
    EXPECT_EQ(search.getSearchIndexUpdatesWindowTimeIntervals().getCount(), 2u);
    EXPECT_EQ(autoDownload.getAutoDownloadTimeIntervals().getStart(0), 7200);

    // The Empty tag starts the list without any interval, so the one added next is all that gets
    // saved.
    tools::TimeIntervals nights(tools::TimeIntervals::Empty{});
    nights.addInterval(0, 18000);
    autoDownload.setAutoDownloadTimeIntervals(nights);
    autoDownload.save(*store, true);
    search.save(*store, true);
    EXPECT_EQ(raw("Auto-download", "AutoDownloadTimeIntervals"), "0-18000");
    EXPECT_EQ(raw("Search", "SearchIndexUpdatesWindowTimeIntervals"), "0-3600,82800-0");
}

TEST_F(GroupOptions, AllowedImageDomainsAreKeptWhenTheSectionIsMissing) {
    config::MemoryStore memory;
    memory.setVal("Archiving", "AllowedOfflineFeedItemImageDomains-1", "img.example.org");
    memory.setVal("Archiving", "AllowedOfflineFeedItemImageDomains-2", " cdn.example.net ");
    // Number 3 is missing, so reading stops after number 2 and this value is not loaded. The
    // spaces around the second domain are trimmed.
    memory.setVal("Archiving", "AllowedOfflineFeedItemImageDomains-4", "after a gap");
    shared::ArchivingOptions options;
    options.load(memory);
    const std::set<std::string> domains{"cdn.example.net", "img.example.org"};
    EXPECT_EQ(options.getAllowedOfflineFeedItemImageDomains(), domains);

    // A store without the section leaves the domains already held as they are; load does not clear
    // them.
    config::MemoryStore empty;
    options.load(empty);
    EXPECT_EQ(options.getAllowedOfflineFeedItemImageDomains(), domains);

    // Written in the set's order.
    options.save(memory, true);
    // The set sorts "cdn" before "img", so the two domains swap numbers compared with the store
    // they came from.
    EXPECT_EQ(memory.getVal("Archiving", "AllowedOfflineFeedItemImageDomains-1", false, ""), "cdn.example.net");
    EXPECT_EQ(memory.getVal("Archiving", "AllowedOfflineFeedItemImageDomains-2", false, ""), "img.example.org");

    // An empty value ends the list at once, so number 2, which is still stored, is not read.
    // Unlike a missing section, an empty list in an existing section does clear the domains.
    memory.setVal("Archiving", "AllowedOfflineFeedItemImageDomains-1", "");
    options.load(memory);
    EXPECT_TRUE(options.getAllowedOfflineFeedItemImageDomains().empty());
}

TEST_F(GroupOptions, TheDownloadFolderIsAFolderUnderTheLocalDataMacro) {
    // The path is stored without a closing slash. Loading it as a folder adds one, and saving
    // replaces the local data part with its macro.
    store->setVal("Auto-download", "DefaultAutoDownloadSaveDir", localPath("Downloads"));
    shared::AutoDownloadOptions options;
    options.load(*store);
    EXPECT_EQ(options.getDefaultAutoDownloadSaveDir().str(), localPath("Downloads/"));
    options.save(*store, true);
    EXPECT_EQ(raw("Auto-download", "DefaultAutoDownloadSaveDir"), "{:USER-LOCALDATA:}/Downloads/");

    // This folder lies outside the local data folder, so it has to survive the round trip without
    // the macro's help.
    options.setDefaultAutoDownloadSaveDir(tools::DirPath("/media/podcasts"));
    options.save(*store, true);
    shared::AutoDownloadOptions reloaded;
    // Opening the store again takes the value from the file, which shows that save really wrote it
    // there.
    reloaded.load(*openStore());
    EXPECT_EQ(reloaded.getDefaultAutoDownloadSaveDir().str(), "/media/podcasts/");
}

TEST_F(GroupOptions, MetadataModulesAreNumberedPathsUnderTheDataMacro) {
    store->setVal("Metadata Modules", "MetadataModule-1", "{:USER-DATA:}/modules/dc.xml");
    store->setVal("Metadata Modules", "MetadataModule-2", "/usr/share/rivno/itunes.xml");
    // An empty value ends the numbered list, so number 4 is not read.
    store->setVal("Metadata Modules", "MetadataModule-3", "");
    store->setVal("Metadata Modules", "MetadataModule-4", "/unreachable.xml");
    shared::MetadataModuleOptions options;
    options.load(*store);
    const std::vector<tools::Path> modules{tools::Path(dataPath("modules/dc.xml")),
                                           tools::Path("/usr/share/rivno/itunes.xml")};
    EXPECT_EQ(options.getMetadataModules(), modules);

    config::MemoryStore empty;
    options.load(empty);
    EXPECT_EQ(options.getMetadataModules(), modules);

    // Save rewrites the whole section: this key and the old numbers 3 and 4 must be gone, leaving
    // just the two modules held.
    store->setVal("Metadata Modules", "Stray", "x");
    options.save(*store, true);
    EXPECT_EQ(keysOf(*store, "Metadata Modules"), (std::vector<std::string>{"MetadataModule-1", "MetadataModule-2"}));
    EXPECT_EQ(raw("Metadata Modules", "MetadataModule-1"), "{:USER-DATA:}/modules/dc.xml");

    options.setMetadataModules({});
    options.save(*store, true);
    // With no modules the section must still be there, only empty. Load takes a missing section to
    // mean "keep what you hold", so removing it would not record that the list was cleared.
    ASSERT_NE(store->findSection("Metadata Modules"), nullptr);
    EXPECT_TRUE(keysOf(*store, "Metadata Modules").empty());
}

TEST_F(GroupOptions, TheAutoSaveIntervalIsHeldInSecondsAndStoredInMinutes) {
    // Division drops the remainder: 90 seconds is written as 1 minute and comes back as 60, while
    // 300 becomes 5 and returns intact. Only whole minutes survive a save.
    struct Case {
        int32_t held;
        const char* written;
        int32_t reloaded;
    };
    // Zero and "not set" are written unchanged: divided, -1 would come back
    // as 0.
    const Case cases[] = {{300, "5", 300}, {90, "1", 60}, {-1, "-1", -1}, {0, "0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        config::MemoryStore memory;
        shared::SyncOptions options;
        options.load(memory);
        options.setAutoSaveSyncDataInterval(c.held);
        options.save(memory, true);
        EXPECT_EQ(memory.getVal("Sync", "AutoSaveSyncDataInterval", false, ""), c.written);
        shared::SyncOptions reloaded;
        reloaded.load(memory);
        EXPECT_EQ(reloaded.getAutoSaveSyncDataInterval(), c.reloaded);
    }
}

TEST_F(GroupOptions, ALocalSyncDataFileIsWrittenUnderTheLocalDataMacro) {
    // Type 0 is a local file. Its macro is expanded on loading, so the location reports the full
    // path.
    store->setVal("Sync", "SyncDataFile_Type", "0");
    store->setVal("Sync", "SyncDataFile_Path", "{:USER-DATA:}/sync/rivno.sync");
    shared::SyncOptions options;
    options.load(*store);
    auto location = options.getSyncDataFileLocation();
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->toString(), dataPath("sync/rivno.sync"));

    // Moved under the local data folder: written with that folder's macro
    // although it was read with another one.
    options.setSyncDataFileLocation(tools::LocalFileLocation(tools::FilePath(localPath("rivno.sync"))).clone().get());
    auto held = options.getSyncDataFileLocation();
    // The location was just set as a local file, so the cast holds. Its preferred macro now names
    // the user data folder although the path lies under the local data folder; save must go by the
    // path and write the local data macro.
    static_cast<tools::LocalFileLocation&>(*held).setPreferredMacro(config::kUserDataMacro);
    options.setSyncDataFileLocation(held.get());
    options.save(*store, true);
    EXPECT_EQ(raw("Sync", "SyncDataFile_Type"), "0");
    EXPECT_EQ(raw("Sync", "SyncDataFile_Path"), "{:USER-LOCALDATA:}/rivno.sync");
}

TEST_F(GroupOptions, AnFtpSyncDataFileKeepsItsAccountEnciphered) {
    shared::SyncOptions options;
    options.load(*store);
    auto ftp = tools::FtpFileLocation::create("ftp://files.example.org/rivno.sync", "syncuser", "ftp-secret");
    options.setSyncDataFileLocation(&ftp);
    options.save(*store, true);
    // The file is searched as plain text, and neither the password nor the account name may appear
    // in it.
    const std::string file = testing_support::readFile(configPath());
    EXPECT_EQ(file.find("ftp-secret"), std::string::npos);
    EXPECT_EQ(file.find("syncuser"), std::string::npos);

    shared::SyncOptions reloaded;
    // Loading from the reopened file shows that the enciphered account can be read back in full.
    reloaded.load(*openStore());
    auto location = reloaded.getSyncDataFileLocation();
    ASSERT_NE(location, nullptr);
    // The type is asserted before the cast below, because a static_cast to the wrong class would
    // be undefined behaviour.
    ASSERT_EQ(location->type(), tools::FileLocation::ftpType);
    const auto& loaded = static_cast<const tools::FtpFileLocation&>(*location);
    EXPECT_EQ(loaded.getUrl(), "ftp://files.example.org/rivno.sync");
    EXPECT_EQ(loaded.getAccountName(), "syncuser");
    EXPECT_EQ(loaded.getAccountPassword(), "ftp-secret");

    // Cleared, the location stays cleared, and its account leaves the file.
    reloaded.setSyncDataFileLocation(nullptr);
    reloaded.save(*store, true);
    shared::SyncOptions cleared;
    cleared.load(*openStore());
    EXPECT_EQ(cleared.getSyncDataFileLocation(), nullptr);
    // The search is for the key's name, so the entry itself must be gone and not merely its value.
    EXPECT_EQ(testing_support::readFile(configPath()).find("SyncDataFile_AccountPassword"), std::string::npos);
}

TEST_F(GroupOptions, SyncValuesSurviveASaveAndALoadFromTheFile) {
    shared::SyncOptions options;
    options.load(*store);
    options.setSyncHistorySize(12);
    options.setIncludeLastFeedsInSyncData(true);
    options.setRunSaveSyncDataExternalCommand(true);
    tools::ExternalCommand command;
    command.setCommand("/usr/bin/rsync -a sync host:");
    command.setTimeout(30);
    options.setSaveSyncDataExternalCommand(command);
    options.setAutoSaveSyncDataMode(2);
    // 5 shifted left by 32 is 21474836480, whose lower 32 bits are all zero. Cut to 32 bits
    // anywhere on the way, it would come back as 0.
    options.setLastSyncDataTimestamp(int64_t(5) << 32);
    options.setLastAutoSaveSyncDataTimestamp(1700000000);
    options.save(*store, true);

    shared::SyncOptions loaded;
    // A second object and a reopened store make sure that the values come from the file and not
    // from memory.
    loaded.load(*openStore());
    EXPECT_EQ(loaded.getSyncHistorySize(), 12);
    EXPECT_TRUE(loaded.getIncludeLastFeedsInSyncData());
    EXPECT_TRUE(loaded.getRunSaveSyncDataExternalCommand());
    EXPECT_EQ(loaded.getSaveSyncDataExternalCommand().getCommand(), "/usr/bin/rsync -a sync host:");
    EXPECT_EQ(loaded.getSaveSyncDataExternalCommand().getTimeout(), 30);
    EXPECT_EQ(loaded.getAutoSaveSyncDataMode(), 2);
    EXPECT_EQ(loaded.getLastSyncDataTimestamp(), int64_t(5) << 32);
    EXPECT_EQ(loaded.getLastAutoSaveSyncDataTimestamp(), 1700000000);
}

}  // namespace
