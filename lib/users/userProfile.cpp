/*
 * Decides where a user's data lives and fills a UserProfile with the resulting paths and
 * configuration stores. locateUserDataDir() reads the install folder's debug.ini, settles the
 * name, portable mode and folders in that order, and hands them to init(), which loads the stores,
 * derives the other paths and registers the path macros. Most folders are not made until
 * createKeyDirs() is called. A process-wide pointer names the current profile; it must be set
 * before initGlobalUserProfile(), and the registry names and the query limit are read through it.
 * The rest lists channel files and prints the folders for people to read.
 */
#include "users/userProfile.h"

#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "config/secureString.h"
#include "config/store.h"
#include "i18n/language.h"
#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "tools/userInfo.h"
#include "users/systemFolders.h"
#include "xlog/messageLog.h"

#include <sys/stat.h>

#include <iomanip>
#include <ostream>

namespace users {

namespace {

constexpr const char* kDebugSection = "Debug";
constexpr const char* kUpgradeFileName = "Rivno.upgrade";
// The program's own folder inside the system's data folders.
constexpr const char* kAppFolderName = "rivno";

// Not owned: nothing here deletes it, so whoever sets it must keep the profile alive while it is
// current. It is read and written without a lock.
UserProfile* current = nullptr;

// A profile that was not filled has no stores; the path is then empty.
tools::FilePath storePath(const config::IniFileStore* store) {
    return store ? store->getFilePath() : tools::FilePath();
}

// The result is never null. A file that does not exist leaves a store whose reads give the
// caller's defaults.
std::unique_ptr<config::IniFileStore> loadStore(const tools::Path& path) {
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    return store;
}

// The raw text of a key of section "Debug", trimmed: these keys hold
// folders and names, which the path check of the typed reads would refuse.
std::string debugText(config::Store& store, const std::string& key) {
    // An absent key gives an empty text, which the callers treat as not set.
    return store.getVal(kDebugSection, key, true, std::string());
}

// A folder setting that may escape where it is meant to point is left out,
// with a note in the log for whoever wrote it.
std::string acceptedFolderSetting(const std::string& key, const std::string& text) {
    // An empty text is returned without a note, as an unset key is the normal case.
    if (text.empty() || isAcceptableFolderSetting(text)) return text;
    XLOG_ALWAYS() << "Ignoring \"" << key
                  << "\" in debug.ini: not an absolute folder: " << misc::printableString(text.data(), text.size())
                  << std::endl;
    // A refused setting looks like an unset one to the caller, so the next rule decides: a
    // relative home folder such as "homes/joe" leads on to UsersDir.
    return std::string();
}

void writeEntry(std::ostream& out, const std::string& prefix, const char* label, const tools::Path& path) {
    // The width of 33 applies to the label alone and is set back to 0, so the path is not padded.
    out << prefix << std::left << std::setw(33) << label << std::setw(0) << path << std::endl;
}

}  // namespace

UserProfile::UserProfile() = default;
UserProfile::~UserProfile() = default;

// With kFolderCreate, merely asking makes a base folder that does not exist yet. The documents
// folder is the exception: it is reported as empty instead.
tools::DirPath UserProfile::getSpecialFolder(int id) const { return getSystemFolder(id | kFolderCreate); }

// The config base "/home/joe/.config/" becomes "/home/joe/.config/rivno/", while the documents
// folder is returned as it is. Without a base folder the default is returned, with nothing added.
// The id must come without flags, as it is compared with kFolderDocuments.
tools::DirPath UserProfile::getAppDataDir(int id, const tools::DirPath& defaultDir) const {
    tools::DirPath folder = getSpecialFolder(id);
    if (folder.isEmpty()) return defaultDir;
    if (id != kFolderDocuments) folder = folder.subDir(kAppFolderName);
    return folder;
}

// Makes a single level. If the parent does not exist, the error is thrown on to the caller.
void UserProfile::createKeyDir(const tools::DirPath& folder) const {
    // Folders in the documents folder are the user's to make. Without a
    // documents folder there is nothing to keep clear of, so the program's
    // own folders are made all the same.
    const tools::DirPath documents = getSpecialFolder(kFolderDocuments);
    // Comparing the start of the text works on whole folder names because both end in a slash:
    // "/home/joe/Documents/" covers "/home/joe/Documents/rivno/" but not "/home/joe/Documents2/".
    if (!documents.isEmpty() && folder.str().compare(0, documents.str().size(), documents.str()) == 0) return;
    // The user's data is nobody else's to read.
    tools::createDirectory(folder, 0700);
}

void UserProfile::init(bool portable, const std::string& userName, const tools::DirPath& installDir,
                       const tools::DirPath& userDataDir, const tools::DirPath& userLocalDataDir, bool shellFolders) {
    // The three folders come first because the get...Path() calls below resolve against them;
    // moved further down, those calls would work with empty bases.
    installDir_ = installDir;
    userDataDir_ = userDataDir;
    userLocalDataDir_ = userLocalDataDir;
    // The documents folder if there is one, otherwise the local data folder. The choice between
    // reports folders below relies on that equality.
    userOutputDir_ = getAppDataDir(kFolderDocuments, userLocalDataDir_);

    appConfigStore_ = loadStore(getInstallPath("global.ini"));
    appDebugStore_ = loadStore(getInstallPath("debug.ini"));

    appPluginsDir_ = getInstallPath("AppPlugins");
    resourcesDir_ = getInstallPath("Resources");
    imagesDir_ = getInstallPath("Resources/Images");
    metadataModulesDir_ = getInstallPath("Resources/Metadata Modules");
    channelSummaryTemplatesDir_ = getInstallPath("Resources/Channel Summary Templates");
    reportTemplatesDir_ = getInstallPath("Resources/Report Templates");
    searchResultTemplatesDir_ = getInstallPath("Resources/Search Result Templates");
    searchChannelTemplatesDir_ = getInstallPath("Resources/Search Channel Templates");
    apiResourcesDir_ = getInstallPath("Resources/api");

    portable_ = portable;
    userName_ = userName;

    userConfigStore_ = loadStore(getUserDataPath("config.ini"));
    // Every change of an option is saved without an explicit save.
    userConfigStore_->setAutoSave(true);
    userConfigStore_->setDelayedSaveInterval(true, -1);
    // Taken from the local data folder, unlike config.ini above. In the desktop layout these are
    // different folders.
    userDebugStore_ = loadStore(getUserLocalDataPath("debug.ini"));

    channelsDir_ = getUserDataPath("Channels");
    archiveDbPath_ = getUserLocalDataPath("archive.db");
    searchIndexDir_ = getUserLocalDataPath("Index");
    logsDir_ = getUserLocalDataPath("Logs");
    userResourcesDir_ = getUserLocalDataPath("Resources");
    // Without a documents folder the output folder is the folder of the
    // databases: reports and downloaded enclosures saved there would lie
    // loose beside archive.db, so they get folders of their own.
    if (shellFolders && tools::comparePaths(userOutputDir_, userLocalDataDir_) != 0) {
        // Desktop layout with a documents folder: both point at the same place, without
        // sub-folders.
        reportsDir_ = userOutputDir_;
        downloadsDir_ = userOutputDir_;
    } else {
        // Also taken when all data is in one folder, even if a documents folder exists: a portable
        // installation keeps its reports in Users/portable/Reports on its own drive.
        reportsDir_ = getUserLocalDataPath("Reports");
        downloadsDir_ = getUserLocalDataPath("Downloads");
    }
    // Done last, when the four folders are final. The macros belong to the process, so the profile
    // filled last determines them.
    registerPathMacros();
}

void UserProfile::registerPathMacros() const {
    config::registerPathMacro(installDir_, config::kInstallDirMacro);
    config::registerPathMacro(userDataDir_, config::kUserDataMacro);
    config::registerPathMacro(userLocalDataDir_, config::kUserLocalDataMacro);
    // The output folder itself, which is not the reports folder when reports have a folder of
    // their own.
    config::registerPathMacro(userOutputDir_, config::kUserOutputMacro);
}

void UserProfile::createKeyDirs() const {
    // The order matters: createKeyDir() makes one level, so the data folders must come before
    // Channels, Logs and the others inside them. The same folder can occur twice, for example when
    // user data and local data are one, so making an existing folder again must not fail.
    for (const tools::DirPath* folder : {&userDataDir_, &userLocalDataDir_, &userOutputDir_, &channelsDir_, &logsDir_,
                                         &userResourcesDir_, &reportsDir_, &downloadsDir_})
        createKeyDir(*folder);
}

// A relative path is put below the install folder; an absolute one is returned unchanged.
tools::Path UserProfile::getInstallPath(const std::string& relative) const {
    return tools::Path(relative).makeAbsolute(installDir_);
}

tools::Path UserProfile::getUserDataPath(const std::string& relative) const {
    return tools::Path(relative).makeAbsolute(userDataDir_);
}

tools::Path UserProfile::getUserLocalDataPath(const std::string& relative) const {
    return tools::Path(relative).makeAbsolute(userLocalDataDir_);
}

tools::FilePath UserProfile::getAppConfigFilePath() const { return storePath(appConfigStore_.get()); }
tools::FilePath UserProfile::getAppDebugFilePath() const { return storePath(appDebugStore_.get()); }
tools::FilePath UserProfile::getUserConfigFilePath() const { return storePath(userConfigStore_.get()); }

// True if the user's config.ini was readable and has at least one section. A profile not yet
// filled and an unreadable file both give false.
bool UserProfile::userConfigHoldsSettings() const {
    config::IniFileStore* store = userConfigStore_.get();
    if (!store || store->isUnreadable()) return false;
    // Held while the section names are collected, because the root section is used directly here
    // and another thread may be changing the store.
    CThreadSafetyExSharedLock guard(&store->lock());
    std::vector<std::string> names;
    store->getRootSection()->getSectionNames(names, false);
    return !names.empty();
}
tools::FilePath UserProfile::getUserDebugFilePath() const { return storePath(userDebugStore_.get()); }

// Before init() there is no store, and the caller's default is returned. The other debug getters
// below follow the same pattern, each with its own store.
bool UserProfile::getAppDebugBool(const std::string& key, bool defaultValue) const {
    return appDebugStore_ ? appDebugStore_->getDebugBool(key, defaultValue) : defaultValue;
}

int32_t UserProfile::getAppDebugInt(const std::string& key, int32_t defaultValue) const {
    return appDebugStore_ ? appDebugStore_->getDebugInt(key, defaultValue) : defaultValue;
}

std::string UserProfile::getAppDebugString(const std::string& key, const std::string& defaultValue) const {
    return appDebugStore_ ? appDebugStore_->getDebugStringOr(key, defaultValue) : defaultValue;
}

tools::Path UserProfile::getAppDebugPath(const std::string& key, const tools::Path& defaultValue) const {
    return appDebugStore_ ? appDebugStore_->getDebugPath(key, defaultValue) : defaultValue;
}

bool UserProfile::getUserDebugBool(const std::string& key, bool defaultValue) const {
    return userDebugStore_ ? userDebugStore_->getDebugBool(key, defaultValue) : defaultValue;
}

int32_t UserProfile::getUserDebugInt(const std::string& key, int32_t defaultValue) const {
    return userDebugStore_ ? userDebugStore_->getDebugInt(key, defaultValue) : defaultValue;
}

std::string UserProfile::getUserDebugString(const std::string& key, const std::string& defaultValue) const {
    return userDebugStore_ ? userDebugStore_->getDebugStringOr(key, defaultValue) : defaultValue;
}

tools::Path UserProfile::getUserDebugPath(const std::string& key, const tools::Path& defaultValue) const {
    return userDebugStore_ ? userDebugStore_->getDebugPath(key, defaultValue) : defaultValue;
}

int32_t UserProfile::getMaxSavedQueryStrings() {
    const UserProfile* profile = currentProfile();
    // The limit is 10 both without a current profile and with one that was not filled. Otherwise
    // the store reads the key and also gives 10 for values outside 1 to 100.
    return profile && profile->userDebugStore_ ? profile->userDebugStore_->getMaxSavedQueryStrings() : 10;
}

void UserProfile::getChannelConfigFiles(std::vector<tools::FilePath>& files) const {
    // Deleted channels are left out, and the reasons for skipped files go to the log without being
    // returned.
    listChannelFiles(channelsDir_, files, nullptr, true);
}

// Appends to both vectors without clearing them. skipped may be null; otherwise it gets one "path:
// reason" text for each refused file.
void listChannelFiles(const tools::DirPath& folder, std::vector<tools::FilePath>& files,
                      std::vector<std::string>* skipped, bool leaveOutDeleted) {
    if (folder.isEmpty()) return;
    struct stat folderInfo {};
    // The folder's owner is needed for the comparison below. A folder that does not exist yet
    // simply has no channels.
    if (::stat(folder.str().c_str(), &folderInfo) != 0) return;
    tools::FileListing listing;
    tools::findFiles(folder, "*.channel", listing);
    while (const tools::FilePath* file = listing.nextFile()) {
        // The programs that walk every user's channels run as root or as
        // an administrator: a link would make them read or write whatever
        // the user pointed it at, another user's file would be written on
        // this user's behalf.
        struct stat info {};
        const char* reason = nullptr;
        // lstat() looks at the link itself; stat() would follow it and report the target as a
        // regular file.
        if (::lstat(file->str().c_str(), &info) != 0)
            reason = "it can't be read";
        else if (S_ISLNK(info.st_mode))
            reason = "it is a symbolic link";
        else if (!S_ISREG(info.st_mode))
            reason = "it is not a regular file";
        else if (info.st_uid != folderInfo.st_uid)
            reason = "it belongs to another account than its folder";
        // The file is opened only after the checks on its type and owner, so a link or another
        // account's file is not even read.
        if (!reason) {
            config::IniFileStore channel;
            // Must be set before load(), as that is the call that opens the file.
            channel.setPlainFileOnly(true);
            channel.load(*file);
            // An unreadable file is reported as skipped. A deleted one is no fault and is passed
            // over without a note; with leaveOutDeleted false it is listed like the others.
            if (channel.isUnreadable())
                reason = "it does not read as a channel file";
            else if (leaveOutDeleted && channel.getBool("State", "IsDeleted", false))
                continue;
        }
        if (!reason) {
            files.push_back(*file);
            continue;
        }
        XLOG_ALWAYS() << "Skipped the channel file " << file->str() << ": " << reason << "." << std::endl;
        // The same reason as in the log, for callers that want to show it.
        if (skipped) skipped->push_back(file->str() + ": " + reason);
    }
}

// Each line starts with the prefix; null counts as an empty one. Before init() the paths are
// printed empty.
void UserProfile::dump(std::ostream& out, const char* prefixText) const {
    const std::string prefix = prefixText ? prefixText : "";
    out << prefix << "KEY DIRECTORIES:" << std::endl;
    writeEntry(out, prefix, "- Install dir:", installDir_);
    writeEntry(out, prefix, "- User data:", userDataDir_);
    writeEntry(out, prefix, "- User local data:", userLocalDataDir_);
    out << prefix << "APP FILES/DIRECTORIES:" << std::endl;
    writeEntry(out, prefix, "- App config file:", getAppConfigFilePath());
    writeEntry(out, prefix, "- App debug config file:", getAppDebugFilePath());
    writeEntry(out, prefix, "- Application plugins:", appPluginsDir_);
    writeEntry(out, prefix, "- Resources:", resourcesDir_);
    writeEntry(out, prefix, "- Images:", imagesDir_);
    writeEntry(out, prefix, "- Metadata modules:", metadataModulesDir_);
    writeEntry(out, prefix, "- Channel summary templates:", channelSummaryTemplatesDir_);
    writeEntry(out, prefix, "- Report templates:", reportTemplatesDir_);
    writeEntry(out, prefix, "- Search result templates:", searchResultTemplatesDir_);
    writeEntry(out, prefix, "- Search channel feed templates:", searchChannelTemplatesDir_);
    out << prefix << "USER FILES/DIRECTORIES:" << std::endl;
    // Written out by hand because the name is text: writeEntry() would take it as a path and print
    // it in braces.
    out << prefix << std::left << std::setw(33) << "- User name:" << std::setw(0) << userName_ << std::endl;
    writeEntry(out, prefix, "- User config file:", getUserConfigFilePath());
    writeEntry(out, prefix, "- User debug config file:", getUserDebugFilePath());
    writeEntry(out, prefix, "- Channels config dir:", channelsDir_);
    writeEntry(out, prefix, "- Archive database:", archiveDbPath_);
    writeEntry(out, prefix, "- Search index:", searchIndexDir_);
    writeEntry(out, prefix, "- Log files:", logsDir_);
    writeEntry(out, prefix, "- User resources dir:", userResourcesDir_);
    writeEntry(out, prefix, "- Report output:", reportsDir_);
    writeEntry(out, prefix, "- Default download save dir:", downloadsDir_);
}

// Prints the paths bare, without the braces of dump(), and marks a portable profile after the user
// name.
void UserProfile::writeFolderReport(std::ostream& out) const {
    out << "INSTALL-DIR:    " << installDir_.str() << "\n"
        << "USER-DATA:      " << userDataDir_.str() << "\n"
        << "USER-LOCALDATA: " << userLocalDataDir_.str() << "\n"
        << "USER-OUTPUT:    " << userOutputDir_.str() << "\n"
        << "User name:      " << userName_ << (portable_ ? " (portable)" : "") << "\n";
}

UserProfile* currentProfile() { return current; }
void setCurrentProfile(UserProfile* profile) { current = profile; }

void initGlobalUserProfile() { initGlobalUserProfile(getInstallFolder()); }

// Fills the current profile and does nothing if none is set, so setCurrentProfile() has to come
// first.
void initGlobalUserProfile(const tools::DirPath& installDir) {
    UserProfile* profile = currentProfile();
    if (!profile) return;
    const tools::FilePath installDebugFile(tools::Path("debug.ini").makeAbsolute(installDir));
    // The account name is turned into a usable folder name first: "a/b" becomes "a_b".
    locateUserDataDir(makeSafeUserName(tools::getWindowsUserName(true)), installDir, *profile, installDebugFile);
}

// The first rule that applies decides: UserHomeDir_<name>, then UsersDir/<name>, then Users/<name>
// in the install folder if it has a config.ini, then the same folder if the name came from
// debug.ini or the mode is portable, and finally the desktop's folders.
void locateUserDataDir(const std::string& userName, const tools::DirPath& installDir, UserProfile& profile,
                       const tools::FilePath& installDebugFile) {
    // A store just for this decision. The profile loads its own copy of debug.ini from the install
    // folder in init().
    config::IniFileStore debug;
    debug.load(installDebugFile);

    std::string name = makeSafeUserName(userName);
    bool nameFromFile = false;
    const std::string fileName = debugText(debug, "UserName");
    // A name from the file is taken as written or not at all: "a/b" is ignored here, whereas the
    // same text as an account name is changed to "a_b". An absent key is empty, hence not safe,
    // and passes without a note.
    if (isSafeUserName(fileName)) {
        name = fileName;
        nameFromFile = true;
    } else if (!fileName.empty()) {
        // The name becomes a folder name below Users/.
        XLOG_ALWAYS() << "Ignoring \"UserName\" in debug.ini: not usable as a folder name: "
                      << misc::printableString(fileName.data(), fileName.size()) << std::endl;
    }

    // Settled before the folders because it can change the name, and the name is part of the key
    // read below: in portable mode that is UserHomeDir_portable.
    const bool portable = isPortableMode(debug, installDir);
    if (portable) {
        // A name given in debug.ini is kept even in portable mode, so one installation can hold
        // several users.
        if (!nameFromFile) name = "portable";
        // Enciphered settings must travel with the installation, not stay
        // bound to this machine's account.
        config::setSecureStringKey(std::string());
    }

    tools::DirPath dataDir;
    tools::DirPath localDataDir;
    bool shellFolders = false;
    const std::string homeKey = "UserHomeDir_" + name;
    const std::string home = acceptedFolderSetting(homeKey, debugText(debug, homeKey));
    // With a home folder set, UsersDir is not looked at, so a bad value there is not logged
    // either.
    const std::string usersDir = home.empty() ? acceptedFolderSetting("UsersDir", debugText(debug, "UsersDir")) : "";
    if (!home.empty()) {
        dataDir = localDataDir = tools::DirPath(home);
    } else if (!usersDir.empty()) {
        dataDir = localDataDir = tools::DirPath(usersDir).subDir(name);
    } else {
        const tools::DirPath usersFolder = installDir.subDir("Users");
        const tools::DirPath candidate = usersFolder.subDir(name);
        // It is enough that the file exists; an empty config.ini moves all data into this folder.
        if (tools::fileExists(candidate.fileInSameDir("config.ini"))) {
            dataDir = localDataDir = candidate;
        } else if (nameFromFile || portable) {
            dataDir = localDataDir = candidate;
            // Makes just "Users". The user's own folder inside it is left to createKeyDirs(),
            // which makes one level at a time and would fail without this parent.
            profile.createKeyDir(usersFolder);
        } else {
            // The candidate in the install folder serves as the fallback if the system names no
            // base folder. The two calls decide separately.
            dataDir = profile.getAppDataDir(kFolderAppData, candidate);
            localDataDir = profile.getAppDataDir(kFolderLocalAppData, candidate);
            // Tells init() that this is the desktop layout, where reports may go to the documents
            // folder.
            shellFolders = true;
        }
    }
    profile.init(portable, name, installDir, dataDir, localDataDir, shellFolders);
}

// An explicit PortableMode wins over everything: 0 turns the mode off even with a flag file on a
// removable drive. If the key is absent, the default -1 lets the flag files decide, and after them
// the drive.
bool isPortableMode(config::Store& installDebugStore, const tools::DirPath& installDir) {
    const int32_t mode = installDebugStore.getInt(kDebugSection, "PortableMode", -1);
    if (mode >= 0) return mode != 0;
    if (tools::fileExists(installDir.fileInSameDir(".portable")) ||
        tools::fileExists(installDir.fileInSameDir("_portable")))
        return true;
    // Without an install folder there is no drive to ask about, and the answer is false.
    return !installDir.isEmpty() && queryRemovableOrRamDisk(installDir);
}

// Looks in the given folder first and then in the program's local data folder. If neither has the
// file, out keeps its value.
bool findUpgradeFile(tools::FilePath& out, const tools::DirPath& folder) {
    tools::FilePath path = folder.fileInSameDir(kUpgradeFileName);
    // An empty folder is ruled out here, as the bare file name would otherwise be looked up in the
    // working directory.
    if (!folder.isEmpty() && tools::fileExists(path)) {
        out = path;
        return true;
    }
    const tools::DirPath localData = getSystemFolder(kFolderLocalAppData | kFolderCreate);
    if (localData.isEmpty()) return false;
    path = localData.subDir(kAppFolderName).fileInSameDir(kUpgradeFileName);
    if (!tools::fileExists(path)) return false;
    out = path;
    return true;
}

std::string getRegistryKey() {
    const UserProfile* profile = currentProfile();
    const std::string fallback = "Rivno";
    // Read from the user's debug.ini, not from the one in the install folder.
    return profile ? profile->getUserDebugString("RegistryKey", fallback) : fallback;
}

std::string getRegistryBase() {
    std::string fallback = "Settings";
    const std::string language = i18n::getLanguageId();
    // English, in any mix of capitals, and an unknown language keep the plain name; "deu" gives
    // "Settings.deu".
    if (!language.empty() && misc::compareNoCaseStr(language, "eng") != 0) fallback += "." + language;
    const UserProfile* profile = currentProfile();
    // A RegistryBase key replaces the whole name, so no language id is added to it.
    return profile ? profile->getUserDebugString("RegistryBase", fallback) : fallback;
}

}  // namespace users
