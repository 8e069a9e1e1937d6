/*
 * Checks how file locations, local paths and FTP addresses with an account, are stored under a key
 * prefix and made again from it. FileLocation::load picks the class by the number in the _Type key
 * and gives null when that number is not usable, so callers test the pointer before they cast it.
 * Local paths pass through the path macros when saved and loaded, while account data passes
 * through the secure string encoding. The macro list is global, and the fixture empties it around
 * each test.
 */
#include "config/pathMacros.h"
#include "config/secureString.h"
#include "config/store.h"
#include "tools/fileLocation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tools::FileLocation;
using tools::FtpFileLocation;
using tools::LocalFileLocation;

class FileLocationStore : public ::testing::Test {
protected:
    // Macros registered elsewhere in the process would change the stored paths, so a test starts
    // with none and leaves none behind.
    void SetUp() override { config::clearPathMacros(); }
    void TearDown() override { config::clearPathMacros(); }
};

TEST_F(FileLocationStore, OnlyTypesZeroAndOneMakeALocation) {
    struct Case {
        const char* type;  // null: no key
        int kind;          // -1: no location
    };
    // Text that is no number must not be read as 0, since 0 means a local file. So "abc", "" and a
    // missing key give no location, just like 2 or -5. A leading blank is skipped, which makes "
    // 1" an FTP location.
    const Case cases[] = {{"0", FileLocation::localType},
                          {"1", FileLocation::ftpType},
                          {"2", -1},
                          {"-5", -1},
                          {"-1", -1},
                          {"abc", -1},
                          {"", -1},
                          {nullptr, -1},
                          {" 1", FileLocation::ftpType}};
    for (const Case& c : cases) {
        config::MemoryStore store;
        // This makes the section exist, so a null result comes from the type key and not from a
        // missing section.
        store.setVal("Sync", "Unrelated", "x");
        if (c.type) store.setVal("Sync", "SyncDataFile_Type", c.type);
        std::unique_ptr<FileLocation> location = FileLocation::load(store, "Sync", "SyncDataFile");
        if (c.kind < 0) {
            EXPECT_EQ(location, nullptr) << (c.type ? c.type : "(none)");
        } else {
            ASSERT_NE(location, nullptr) << c.type;
            EXPECT_EQ(location->type(), c.kind);
            // With the type key alone a location is still made, and its text is empty.
            EXPECT_EQ(location->toString(), "");
        }
    }
    config::MemoryStore empty;
    EXPECT_EQ(FileLocation::load(empty, "Sync", "SyncDataFile"), nullptr);
    EXPECT_EQ(empty.findSection("Sync"), nullptr);
}

TEST_F(FileLocationStore, LocalPathsUseTheirMacroAndLoseTrailingSeparators) {
    // One folder lies inside the other, so both macros fit the path below and the preferred one
    // decides. USER-DATA leaves "/local/sync/data.xml" after the macro, USER-LOCALDATA leaves
    // "/sync/data.xml".
    config::registerPathMacro(tools::DirPath("/home/me/.config/rivno/"), "USER-DATA");
    config::registerPathMacro(tools::DirPath("/home/me/.config/rivno/local/"), "USER-LOCALDATA");

    LocalFileLocation location(tools::FilePath("/home/me/.config/rivno/local/sync/data.xml"));
    location.setPreferredMacro("USER-DATA");
    config::MemoryStore store;
    store.setAutoSave(true);
    location.save(store, "Sync", "SyncDataFile");
    // Type and path are two keys but count as one save.
    EXPECT_EQ(store.saveCount(), 1);
    EXPECT_EQ(store.getString("Sync", "SyncDataFile_Type", ""), "0");
    EXPECT_EQ(store.getString("Sync", "SyncDataFile_Path", ""), "{:USER-DATA:}/local/sync/data.xml");
    location.setPreferredMacro("USER-LOCALDATA");
    location.save(store, "Sync", "SyncDataFile");
    EXPECT_EQ(store.getString("Sync", "SyncDataFile_Path", ""), "{:USER-LOCALDATA:}/sync/data.xml");

    std::unique_ptr<FileLocation> loaded = FileLocation::load(store, "Sync", "SyncDataFile");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->toString(), "/home/me/.config/rivno/local/sync/data.xml");

    struct Case {
        const char* stored;
        const char* path;
    };
    // Slashes and backslashes at the end are both removed, however many there are: the second case
    // loses a backslash and two slashes. Macros are expanded as well, and an empty path is still a
    // location.
    const Case cases[] = {
        {"/data/sync/", "/data/sync"},
        {"/data/sync\\//", "/data/sync"},
        {"{:USER-DATA:}/x/", "/home/me/.config/rivno/x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        store.setVal("Sync", "SyncDataFile_Path", c.stored);
        loaded = FileLocation::load(store, "Sync", "SyncDataFile");
        ASSERT_NE(loaded, nullptr);
        // The cast to a reference throws if load made another class, so a wrong type fails the
        // test here.
        EXPECT_EQ(dynamic_cast<LocalFileLocation&>(*loaded).getPath().str(), c.path) << c.stored;
    }
}

TEST_F(FileLocationStore, FtpAccountsAreStoredOnlyEnciphered) {
    FtpFileLocation location = FtpFileLocation::create("ftp://upload.example.org/reports/", "uploader", "s3cret!");
    config::MemoryStore store;
    store.setAutoSave(true);
    location.save(store, "Channel Report 3", "Ftp");
    EXPECT_EQ(store.getString("Channel Report 3", "Ftp_Type", ""), "1");
    EXPECT_EQ(store.getString("Channel Report 3", "Ftp_Url", ""), "ftp://upload.example.org/reports/");
    const std::string stored = store.getString("Channel Report 3", "Ftp_AccountPassword", "");
    EXPECT_NE(stored, "s3cret!");
    EXPECT_EQ(config::decodeSecureString(stored), "s3cret!");
    // The whole saved text is searched, not just the password key. The host name contains "upload"
    // but not "uploader", so it can't cause a false match.
    EXPECT_EQ(store.savedText().find("s3cret"), std::string::npos);
    EXPECT_EQ(store.savedText().find("uploader"), std::string::npos);

    // Blanks around the stored address are dropped when it is loaded.
    store.setVal("Channel Report 3", "Ftp_Url", "  ftp://upload.example.org/reports/  ");
    std::unique_ptr<FileLocation> loaded = FileLocation::load(store, "Channel Report 3", "Ftp");
    ASSERT_NE(loaded, nullptr);
    auto& ftp = dynamic_cast<FtpFileLocation&>(*loaded);
    EXPECT_EQ(ftp.getUrl(), "ftp://upload.example.org/reports/");
    EXPECT_EQ(ftp.getAccountName(), "uploader");
    EXPECT_EQ(ftp.getAccountPassword(), "s3cret!");

    // The save above is not what puts a path key here, yet deleteFtpKeys has to remove it along
    // with the others. Title is no location key and stays.
    store.setVal("Channel Report 3", "Ftp_Path", "/left/over");
    store.setVal("Channel Report 3", "Title", "kept");
    FileLocation::deleteFtpKeys(store, "Channel Report 3");
    std::vector<std::string> keys;
    store.getKeyNames("Channel Report 3", keys);
    EXPECT_EQ(keys, std::vector<std::string>{"Title"});
    // The type key is gone too, so there is nothing left to make a location from.
    EXPECT_EQ(FileLocation::load(store, "Channel Report 3", "Ftp"), nullptr);
}

}  // namespace
