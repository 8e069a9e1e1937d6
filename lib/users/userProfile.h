#pragma once
// One user's folders, files and settings stores: the install folder with
// the shared resources, the user's roaming data folder ($XDG_CONFIG_HOME/
// rivno), local data folder ($XDG_DATA_HOME/rivno) and output folder (the
// documents folder), the four INI stores, and the folder macros through
// which stored paths survive a move of these folders.
//
// The program builds the profile of the user running it once at start-up
// (initGlobalUserProfile); every module then reads it through
// currentProfile() without a lock. The machine scan (allUsers.h) builds
// one for every user it finds.

#include "tools/path.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
class IniFileStore;
}  // namespace config

namespace users {

class UserProfile {
public:
    // Every path empty, no stores.
    UserProfile();
    virtual ~UserProfile();
    UserProfile(const UserProfile&) = delete;
    UserProfile& operator=(const UserProfile&) = delete;

    // Every folder and file, one per line (see the source for the form).
    virtual void dump(std::ostream& out, const char* prefix) const;
    // The system folder of the id with "rivno" appended (not for the
    // documents folder), or defaultDir when the system has none.
    virtual tools::DirPath getAppDataDir(int id, const tools::DirPath& defaultDir) const;
    // The system folder of the id, created when it is a missing base
    // folder; empty when there is none (systemFolders.h).
    virtual tools::DirPath getSpecialFolder(int id) const;
    // Creates this one folder (mode 0700) unless it lies in the documents
    // folder; throws 14036 when that fails.
    virtual void createKeyDir(const tools::DirPath& folder) const;

    // Sets every member, loads the four stores and registers the macros.
    // shellFolders: the two data folders came from the system's folders.
    void init(bool portable, const std::string& userName, const tools::DirPath& installDir,
              const tools::DirPath& userDataDir, const tools::DirPath& userLocalDataDir, bool shellFolders);
    // INSTALL-DIR, USER-DATA, USER-LOCALDATA, USER-OUTPUT.
    void registerPathMacros() const;
    // The user's data, local data, output, channels, log, resources,
    // reports and downloads folders; the first failure propagates.
    void createKeyDirs() const;

    // An absolute path unchanged; a relative one placed in the folder.
    tools::Path getInstallPath(const std::string& relative) const;
    tools::Path getUserDataPath(const std::string& relative) const;
    tools::Path getUserLocalDataPath(const std::string& relative) const;

    const tools::DirPath& getInstallDir() const { return installDir_; }
    const tools::DirPath& getUserDataDir() const { return userDataDir_; }
    const tools::DirPath& getUserLocalDataDir() const { return userLocalDataDir_; }
    const tools::DirPath& getUserOutputDir() const { return userOutputDir_; }
    const tools::DirPath& getAppPluginsDir() const { return appPluginsDir_; }
    const tools::DirPath& getResourcesDir() const { return resourcesDir_; }
    const tools::DirPath& getImagesDir() const { return imagesDir_; }
    const tools::DirPath& getMetadataModulesDir() const { return metadataModulesDir_; }
    const tools::DirPath& getChannelSummaryTemplatesDir() const { return channelSummaryTemplatesDir_; }
    const tools::DirPath& getReportTemplatesDir() const { return reportTemplatesDir_; }
    const tools::DirPath& getSearchResultTemplatesDir() const { return searchResultTemplatesDir_; }
    const tools::DirPath& getSearchChannelTemplatesDir() const { return searchChannelTemplatesDir_; }
    const tools::DirPath& getApiResourcesDir() const { return apiResourcesDir_; }
    bool isPortable() const { return portable_; }
    const std::string& getUserName() const { return userName_; }
    const tools::DirPath& getChannelsDir() const { return channelsDir_; }
    const tools::FilePath& getArchiveDbPath() const { return archiveDbPath_; }
    const tools::DirPath& getSearchIndexDir() const { return searchIndexDir_; }
    const tools::DirPath& getLogsDir() const { return logsDir_; }
    const tools::DirPath& getUserResourcesDir() const { return userResourcesDir_; }
    const tools::DirPath& getReportsDir() const { return reportsDir_; }
    const tools::DirPath& getDownloadsDir() const { return downloadsDir_; }

    // The stores stay owned by the profile; null before init.
    config::IniFileStore* getAppConfigStore() const { return appConfigStore_.get(); }
    config::IniFileStore* getAppDebugStore() const { return appDebugStore_.get(); }
    config::IniFileStore* getUserConfigStore() const { return userConfigStore_.get(); }
    config::IniFileStore* getUserDebugStore() const { return userDebugStore_.get(); }
    tools::FilePath getAppConfigFilePath() const;
    tools::FilePath getAppDebugFilePath() const;
    tools::FilePath getUserConfigFilePath() const;
    tools::FilePath getUserDebugFilePath() const;
    // The user's config.ini was read and holds settings (at least one
    // section): a file the user wrote by hand without "System"/"Version"
    // is such a file, while an empty, unreadable or garbled one is not.
    bool userConfigHoldsSettings() const;

    // Section "Debug" of the install folder's debug.ini; the caller's
    // default when the key is missing or unreadable (or before init).
    bool getAppDebugBool(const std::string& key, bool defaultValue) const;
    int32_t getAppDebugInt(const std::string& key, int32_t defaultValue) const;
    std::string getAppDebugString(const std::string& key, const std::string& defaultValue) const;
    tools::Path getAppDebugPath(const std::string& key, const tools::Path& defaultValue) const;
    // The same on the user's debug.ini.
    bool getUserDebugBool(const std::string& key, bool defaultValue) const;
    int32_t getUserDebugInt(const std::string& key, int32_t defaultValue) const;
    std::string getUserDebugString(const std::string& key, const std::string& defaultValue) const;
    tools::Path getUserDebugPath(const std::string& key, const tools::Path& defaultValue) const;
    // "MaxSavedQueryStrings" of the current profile's debug.ini: 1 to 100,
    // else 10.
    static int32_t getMaxSavedQueryStrings();

    // The channel files (*.channel) of the channels folder that are not
    // flagged "State" / "IsDeleted", appended in name order; only those
    // listChannelFiles takes.
    void getChannelConfigFiles(std::vector<tools::FilePath>& files) const;

    // The folders the program runs with, one "NAME: folder" line each, for
    // the program's report of its set-up.
    void writeFolderReport(std::ostream& out) const;

private:
    tools::DirPath installDir_;
    tools::DirPath userDataDir_;
    tools::DirPath userLocalDataDir_;
    tools::DirPath userOutputDir_;
    std::unique_ptr<config::IniFileStore> appConfigStore_;
    std::unique_ptr<config::IniFileStore> appDebugStore_;
    tools::DirPath appPluginsDir_;
    tools::DirPath resourcesDir_;
    tools::DirPath imagesDir_;
    tools::DirPath metadataModulesDir_;
    tools::DirPath channelSummaryTemplatesDir_;
    tools::DirPath reportTemplatesDir_;
    tools::DirPath searchResultTemplatesDir_;
    tools::DirPath searchChannelTemplatesDir_;
    tools::DirPath apiResourcesDir_;
    bool portable_ = false;
    std::string userName_;
    std::unique_ptr<config::IniFileStore> userConfigStore_;
    std::unique_ptr<config::IniFileStore> userDebugStore_;
    tools::DirPath channelsDir_;
    tools::FilePath archiveDbPath_;
    tools::DirPath searchIndexDir_;
    tools::DirPath logsDir_;
    tools::DirPath userResourcesDir_;
    tools::DirPath reportsDir_;
    tools::DirPath downloadsDir_;
};

// The profile of the user running the program: set once at start-up,
// before other threads exist, and read without a lock afterwards. Null
// until then. The caller keeps ownership.
UserProfile* currentProfile();
void setCurrentProfile(UserProfile* profile);

// Fills the current profile (which must be set): install folder from the
// executable (getInstallFolder), the account's name made safe for a folder
// name, then locateUserDataDir. The second form takes the install folder.
void initGlobalUserProfile();
void initGlobalUserProfile(const tools::DirPath& installDir);

// Decides portable mode and the user's folders from the install folder's
// debug.ini and the flag files, and calls profile.init.
void locateUserDataDir(const std::string& userName, const tools::DirPath& installDir, UserProfile& profile,
                       const tools::FilePath& installDebugFile);

// "PortableMode" of section "Debug" (0 or more decides; non-zero means
// portable), else the flag files ".portable" and "_portable" in the install
// folder, else a removable drive or RAM disk.
bool isPortableMode(config::Store& installDebugStore, const tools::DirPath& installDir);

// "Rivno.upgrade" in the folder, else in $XDG_DATA_HOME/rivno: true with
// its path; false leaves out unchanged.
bool findUpgradeFile(tools::FilePath& out, const tools::DirPath& folder);

// The channel files (*.channel) of a channels folder, in name order, that
// may be read and written with this account's rights on the folder owner's
// behalf: regular files, not symbolic links, owned by the folder's owner,
// that read as settings text. The others are logged with the reason and
// appended to skipped ("path: reason") when it is given. With
// leaveOutDeleted, files flagged "State" / "IsDeleted" are not listed.
void listChannelFiles(const tools::DirPath& folder, std::vector<tools::FilePath>& files,
                      std::vector<std::string>* skipped = nullptr, bool leaveOutDeleted = false);

// From the current profile's debug.ini: "RegistryKey" (default "Rivno")
// and "RegistryBase" (default "Settings", or "Settings." + the interface
// language id when that is set and not "eng").
std::string getRegistryKey();
std::string getRegistryBase();

}  // namespace users
