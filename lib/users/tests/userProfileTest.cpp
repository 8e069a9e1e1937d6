/*
 * Checks how the folders of a user profile are chosen and what a filled profile then answers. Most
 * tests set up a TestMachine, write files below its root, call locate() and compare paths as whole
 * strings, trailing slash included. The order matters: the stores are loaded while the folders are
 * being located, so debug.ini files have to be on disk before that call. The current profile, the
 * path macros, the secure string key and the registry file are shared by the whole process, so
 * tests that need one of them set it themselves.
 */
#include "users/userProfile.h"

#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "config/secureString.h"
#include "i18n/language.h"
#include "misc/runtimeError.h"
#include "platform/registry.h"
#include "testing/profileTestSupport.h"
#include "users/systemFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using users_test::TestMachine;

// The folders are decided and the stores loaded inside this call; a debug.ini written afterwards
// is not seen by the returned profile. The profile is not made the current one, tests that need
// that call setCurrentProfile() themselves.
std::unique_ptr<users::UserProfile> locate(const TestMachine& machine, const std::string& userName = "joe") {
    auto profile = std::make_unique<users::UserProfile>();
    users::locateUserDataDir(userName, tools::DirPath(machine.install()), *profile,
                             tools::FilePath(machine.install() + "debug.ini"));
    return profile;
}

// Where the four folders go and whose they are. Folders name $INSTALL,
// $CONFIG, $DATA, $DOCS or $ROOT.
struct Placement {
    // Holds config.ini and the channels. It differs from localDataDir only in the desktop layout;
    // the one-folder layouts use the same folder for both.
    std::string dataDir;
    std::string localDataDir;
    // Compared with getReportsDir(), which is not always the output folder: without a documents
    // folder it is a sub-folder of the local data.
    std::string reportsDir;
    std::string downloadsDir;
    const char* userName;
    bool portable;
};

// The desktop's folders, with the output where the desktop puts documents.
Placement desktopFolders(const char* output = "$DOCS/") {
    // The program's own folder "rivno" is added below the config and data folders but not below
    // the documents folder, so the output is the plain documents folder, used for reports and
    // downloads alike.
    return {"$CONFIG/rivno/", "$DATA/rivno/", output, output, "joe", false};
}

// All in one folder, the output in its "Reports" and "Downloads".
Placement oneFolder(const std::string& folder, const char* userName = "joe", bool portable = false) {
    // The folder must end in a slash, because the names are simply appended: "$ROOT/all/joe/"
    // gives "$ROOT/all/joe/Reports/".
    return {folder, folder, folder + "Reports/", folder + "Downloads/", userName, portable};
}

// The user name is "portable" here although locate() passes "joe": without a UserName key,
// portable mode replaces the account's name.
Placement portableFolder() { return oneFolder("$INSTALL/Users/portable/", "portable", true); }

// Where the folders go, for the combinations of debug.ini keys, flag files,
// drive type and desktop folders that decide it.
TEST(UserProfilePlacement, DecisionTable) {
    struct Case {
        const char* what;
        const char* debugIni;  // the install folder's debug.ini; null for none
        // Paths below the install folder, written as empty files. Their existence is what counts,
        // so even an empty Users/joe/config.ini selects that folder.
        std::vector<const char*> installFiles;
        // Decides a case only if debug.ini has no PortableMode and neither flag file exists, as
        // the drive is asked last.
        bool removable;
        bool documents;  // the desktop's documents folder exists
        Placement expected;
    };
    // The rows follow the order of the rules in locateUserDataDir(). A refused setting must fall
    // through to the next rule instead of stopping the search: with the relative "homes/joe" and
    // UsersDir=$ROOT/all, the result is $ROOT/all/joe/. The blanks around the first home folder
    // show that the value is trimmed.
    const Case cases[] = {
        {"nothing set: the desktop's folders", nullptr, {}, false, true, desktopFolders()},
        {"no documents folder: reports and downloads in folders of their own beside the databases",
         nullptr,
         {},
         false,
         false,
         {"$CONFIG/rivno/", "$DATA/rivno/", "$DATA/rivno/Reports/", "$DATA/rivno/Downloads/", "joe", false}},
        {"home folder key wins over UsersDir",
         "[Debug]\nUserHomeDir_joe=  $ROOT/homes/joe  \nUsersDir=$ROOT/all\n",
         {},
         false,
         true,
         oneFolder("$ROOT/homes/joe/")},
        {"home folder key of another user is not ours",
         "[Debug]\nUserHomeDir_kim=$ROOT/homes/kim\n",
         {},
         false,
         true,
         desktopFolders()},
        {"UsersDir: a sub-folder per user",
         "[Debug]\nUsersDir=$ROOT/all\n",
         {},
         false,
         true,
         oneFolder("$ROOT/all/joe/")},
        {".portable: the folder 'portable' in Users", nullptr, {".portable"}, false, true, portableFolder()},
        {"portable with UserName keeps the name",
         "[Debug]\nUserName=kim\n",
         {"_portable"},
         false,
         true,
         oneFolder("$INSTALL/Users/kim/", "kim", true)},
        {"removable drive is portable", nullptr, {}, true, true, portableFolder()},
        {"PortableMode=0 beats _portable and a removable drive",
         "[Debug]\nPortableMode=0\n",
         {"_portable"},
         true,
         true,
         desktopFolders()},
        {"PortableMode=1 without flag files", "[Debug]\nPortableMode=1\n", {}, false, true, portableFolder()},
        {"config.ini in Users/<name> wins over the desktop's folders",
         nullptr,
         {"Users/joe/config.ini"},
         false,
         true,
         oneFolder("$INSTALL/Users/joe/")},
        {"UserName from the file: Users/<name> even without config.ini",
         "[Debug]\nUserName=kim\n",
         {},
         false,
         true,
         oneFolder("$INSTALL/Users/kim/", "kim")},
        // Settings that would reach outside their folders are left out.
        {"UserName with '..' is ignored", "[Debug]\nUserName=../../etc\n", {}, false, true, desktopFolders()},
        {"UserName with a separator is ignored", "[Debug]\nUserName=a/b\n", {}, false, true, desktopFolders()},
        {"relative home folder is ignored",
         "[Debug]\nUserHomeDir_joe=homes/joe\nUsersDir=$ROOT/all\n",
         {},
         false,
         true,
         oneFolder("$ROOT/all/joe/")},
        {"UsersDir with '..' is ignored", "[Debug]\nUsersDir=$ROOT/all/../x\n", {}, false, true, desktopFolders()},
        {"a debug.ini that is no INI text", "\x01\xff[[[=\n\x80garbage", {}, false, true, desktopFolders()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, since a flag file or documents folder from one row would change
        // the outcome of the next.
        TestMachine machine;
        // Expanded before writing, because folder settings are accepted only as absolute paths.
        if (c.debugIni) machine.write("install/debug.ini", machine.expand(c.debugIni));
        for (const char* file : c.installFiles) machine.write(std::string("install/") + file, "");
        // If it is not made, the output falls back to the local data folder.
        if (c.documents) TestMachine::mkdir(machine.documents());
        // Has to be set before locate(), which asks for the drive type while deciding on portable
        // mode.
        users_test::removableDrive() = c.removable;

        auto profile = locate(machine);
        // Turns an expected text into a real path. machine.expand() deals with $ROOT, the loop
        // with the other tokens.
        auto expected = [&](const std::string& text) {
            std::string out = machine.expand(text);
            // Each token includes its slash because the folders already end in one: "$DATA/rivno/"
            // becomes dataHome() + "rivno/".
            const std::pair<const char*, std::string> tokens[] = {{"$INSTALL/", machine.install()},
                                                                  {"$CONFIG/", machine.configHome()},
                                                                  {"$DATA/", machine.dataHome()},
                                                                  {"$DOCS/", machine.documents()}};
            // rfind() with position 0 matches only at the very start of the text, so a token
            // further inside would stay as it is.
            for (const auto& [token, folder] : tokens)
                if (out.rfind(token, 0) == 0) out = folder + out.substr(std::string(token).size());
            return out;
        };
        EXPECT_EQ(profile->getUserDataDir().str(), expected(c.expected.dataDir));
        EXPECT_EQ(profile->getUserLocalDataDir().str(), expected(c.expected.localDataDir));
        EXPECT_EQ(profile->getReportsDir().str(), expected(c.expected.reportsDir));
        EXPECT_EQ(profile->getDownloadsDir().str(), expected(c.expected.downloadsDir));
        EXPECT_EQ(profile->getUserName(), c.expected.userName);
        EXPECT_EQ(profile->isPortable(), c.expected.portable);
        // Portable data must not depend on this machine's account.
        EXPECT_EQ(config::getSecureStringKey().empty(), c.expected.portable);
        // The macros are registered as the last step of filling a profile, so they must show this
        // case's folders and not those of the case before.
        EXPECT_EQ(config::getPathMacroFolder("USER-DATA").str(), expected(c.expected.dataDir));
        EXPECT_EQ(config::getPathMacroFolder("USER-LOCALDATA").str(), expected(c.expected.localDataDir));
        EXPECT_EQ(config::getPathMacroFolder("INSTALL-DIR").str(), machine.install());
        // Compared with the profile, not with the table, because the output folder can differ from
        // the reports folder: without documents it is $DATA/rivno/ while the reports go to
        // $DATA/rivno/Reports/.
        EXPECT_EQ(config::getPathMacroFolder("USER-OUTPUT").str(), profile->getUserOutputDir().str());
        // Data inside the install folder needs its "Users" folder.
        if (profile->getUserDataDir().str().rfind(machine.install() + "Users/", 0) == 0) {
            // The folder exists either because the case put a config.ini into it or because
            // locateUserDataDir() made it for a portable or named user.
            EXPECT_TRUE(TestMachine::exists(machine.install() + "Users"));
        }
    }
}

// The desktop's folders when the XDG variables are unset, relative or
// point at nothing usable.
TEST(UserProfilePlacement, SystemFoldersFromTheEnvironment) {
    struct Case {
        const char* what;
        const char* configHome;  // null: unset
        const char* dataHome;
        // Value of the variable XDG_DOCUMENTS_DIR; the file in the next field can hold a key of
        // the same name.
        const char* documentsVar;
        // Written without expansion, so the $HOME in it has to be resolved by the code under test.
        const char* userDirsFile;  // <config home>/user-dirs.dirs
        // Relative to the machine's root and made before the lookup, because a documents folder
        // counts only if it exists.
        std::vector<const char*> folders;
        // An empty text means that no documents folder is reported.
        const char* expectDocuments;
        // The defaults below home, expected whenever the variables are unset or relative. Rows
        // that set absolute folders give their own values.
        const char* expectConfig = "$ROOT/home/.config/";
        const char* expectData = "$ROOT/home/.local/share/";
    };
    // The escaped quote in the third row tests unquoting: Pa\"pers in the file must name the
    // folder Pa"pers. In the last row the closing quote is missing, so the line does not count
    // even though home/Docs exists.
    const Case cases[] = {
        {"unset: below home", nullptr, nullptr, nullptr, nullptr, {"home/Documents"}, "$ROOT/home/Documents/"},
        {"relative values are ignored", "cfg", "data", "docs", nullptr, {}, ""},
        {"documents from user-dirs.dirs",
         "$ROOT/cfg",
         "$ROOT/data",
         nullptr,
         "# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Pa\\\"pers\"\n",
         {"home/Pa\"pers"},
         "$ROOT/home/Pa\"pers/",
         "$ROOT/cfg/",
         "$ROOT/data/"},
        {"documents set to home means none", nullptr, nullptr, nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", {}, ""},
        {"a documents folder that does not exist is none", nullptr, nullptr, "$ROOT/nowhere", nullptr, {}, ""},
        {"broken user-dirs.dirs line",
         nullptr,
         nullptr,
         nullptr,
         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\n",
         {"home/Docs"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        // Unsets explicitly instead of leaving the variable alone, so that a value already in the
        // environment cannot decide the case.
        auto setOrUnset = [&](const char* name, const char* value) {
            if (value)
                machine.env().set(name, machine.expand(value));
            else
                machine.env().unset(name);
        };
        // The variables come first because the config folder they give is where user-dirs.dirs is
        // put below.
        setOrUnset("XDG_CONFIG_HOME", c.configHome);
        setOrUnset("XDG_DATA_HOME", c.dataHome);
        setOrUnset("XDG_DOCUMENTS_DIR", c.documentsVar);
        for (const char* folder : c.folders) TestMachine::mkdir(machine.root() + "/" + folder);
        if (c.userDirsFile) {
            // Asked from the code under test, so the file lands where the lookup will search:
            // $ROOT/cfg/ if the variable is set to that, $ROOT/home/.config/ if it is unset.
            const std::string configHome = users::getSystemFolder(users::kFolderAppData).str();
            // A query without kFolderCreate does not make the folder, and the stream below cannot
            // make it either.
            TestMachine::mkdir(configHome);
            std::ofstream(configHome + "user-dirs.dirs") << c.userDirsFile;
        }
        EXPECT_EQ(users::getSystemFolder(users::kFolderAppData).str(), machine.expand(c.expectConfig));
        EXPECT_EQ(users::getSystemFolder(users::kFolderLocalAppData).str(), machine.expand(c.expectData));
        EXPECT_EQ(users::getSystemFolder(users::kFolderDocuments).str(), machine.expand(c.expectDocuments));
    }
}

// Asks twice for the same folder, first without and then with kFolderCreate. A plain query must
// not leave traces on disk; a created folder must be closed to other accounts.
TEST(UserProfilePlacement, BaseFoldersAreCreatedPrivateOnlyWhenAsked) {
    TestMachine machine;
    EXPECT_FALSE(TestMachine::exists(machine.configHome()));
    users::getSystemFolder(users::kFolderAppData);
    EXPECT_FALSE(TestMachine::exists(machine.configHome()));
    users::getSystemFolder(users::kFolderAppData | users::kFolderCreate);
    EXPECT_EQ(TestMachine::mode(machine.configHome()), 0700u);
    // The documents folder is never made by the program.
    EXPECT_TRUE(users::getSystemFolder(users::kFolderDocuments | users::kFolderCreate).isEmpty());
    // The empty answer above is what makes callers fall back to their default folder, so a
    // documents folder appearing as a side effect would change where reports go.
    EXPECT_FALSE(TestMachine::exists(machine.documents()));
}

// Two files named debug.ini are in play, one in the install folder and one in the local data
// folder. Each is reached through its own set of getters, and the two are never merged.
TEST(UserProfile, StoresTuningKeysAndPaths) {
    TestMachine machine;
    TestMachine::mkdir(machine.documents());
    machine.write("install/global.ini", "[Branding]\nBrandingKey=00\n");
    // Holds the blanks that must be trimmed from AppText and a macro whose value already ends in a
    // slash.
    machine.write("install/debug.ini",
                  "[Debug]\nAppSwitch=1\nAppNumber=42\nAppText=  hello  \nAppDir={:INSTALL-DIR:}/x\n");
    // "data/rivno/" below the root is the same folder as dataHome() + "rivno/", where the user's
    // debug.ini is looked for.
    machine.write("data/rivno/debug.ini",
                  "[Debug]\nUserSwitch=1\nUserNumber=-7\nUserText=abc\nUserDir={:USER-DATA:}/sub/file\n");
    auto profile = locate(machine);

    EXPECT_EQ(profile->getAppConfigFilePath().str(), machine.install() + "global.ini");
    EXPECT_EQ(profile->getAppDebugFilePath().str(), machine.install() + "debug.ini");
    // config.ini lies in the config folder while the user's debug.ini lies with the databases; in
    // the desktop layout these are two different folders.
    EXPECT_EQ(profile->getUserConfigFilePath().str(), machine.configHome() + "rivno/config.ini");
    EXPECT_EQ(profile->getUserDebugFilePath().str(), machine.dataHome() + "rivno/debug.ini");
    EXPECT_EQ(profile->getAppConfigStore()->getVal("Branding", "BrandingKey", false, ""), "00");

    EXPECT_TRUE(profile->getAppDebugBool("AppSwitch", false));
    EXPECT_EQ(profile->getAppDebugInt("AppNumber", 0), 42);
    // A key that is absent gives the caller's default, just as an absent file does.
    EXPECT_EQ(profile->getAppDebugInt("Missing", 5), 5);
    EXPECT_EQ(profile->getAppDebugString("AppText", ""), "hello");
    // The macro's folder ends in a slash and the text adds another, yet the result has one:
    // install() + "x".
    EXPECT_EQ(profile->getAppDebugPath("AppDir", tools::Path()).str(), machine.install() + "x");
    EXPECT_TRUE(profile->getUserDebugBool("UserSwitch", false));
    EXPECT_EQ(profile->getUserDebugInt("UserNumber", 0), -7);
    EXPECT_EQ(profile->getUserDebugString("UserText", ""), "abc");
    // AppText is set in the install folder's file. The user getters do not look there, so the
    // default comes back.
    EXPECT_EQ(profile->getUserDebugString("AppText", "none"), "none");
    // USER-DATA names the config folder, although the key itself is read from a file in the data
    // folder.
    EXPECT_EQ(profile->getUserDebugPath("UserDir", tools::Path()).str(), machine.configHome() + "rivno/sub/file");

    EXPECT_EQ(profile->getResourcesDir().str(), machine.install() + "Resources/");
    EXPECT_EQ(profile->getMetadataModulesDir().str(), machine.install() + "Resources/Metadata Modules/");
    EXPECT_EQ(profile->getApiResourcesDir().str(), machine.install() + "Resources/api/");
    EXPECT_EQ(profile->getChannelsDir().str(), machine.configHome() + "rivno/Channels/");
    EXPECT_EQ(profile->getArchiveDbPath().str(), machine.dataHome() + "rivno/archive.db");
    EXPECT_EQ(profile->getSearchIndexDir().str(), machine.dataHome() + "rivno/Index/");
    // An absolute path passes through unchanged; a relative one, as in the next check, is put
    // below the base folder.
    EXPECT_EQ(profile->getInstallPath("/abs/file").str(), "/abs/file");
    EXPECT_EQ(profile->getUserLocalDataPath("a/b").str(), machine.dataHome() + "rivno/a/b");

    // The user's options are saved with every change.
    profile->createKeyDirs();
    // There is no save call: the auto-save switched on by init() has to write the file.
    // createKeyDirs() comes before it because locating the folders does not make cfg/rivno.
    profile->getUserConfigStore()->setVal("Global Options", "Answer", "42");
    // Reads the file itself, as asking the store would prove nothing about the disk.
    EXPECT_NE(testing_support::readFile(machine.configHome() + "rivno/config.ini").find("Answer=42"),
              std::string::npos);
}

// Covers the ways a read can find nothing: no install folder, a folder in place of debug.ini, and
// a profile that was never filled. None of them may throw.
TEST(UserProfile, MissingAndUnreadableFilesGiveDefaults) {
    TestMachine machine;
    // An install folder that does not exist, and a debug.ini that is a folder.
    auto profile = std::make_unique<users::UserProfile>();
    // A folder with the file's name exists but cannot be read as a file.
    TestMachine::mkdir(machine.root() + "/odd/debug.ini");
    // The debug.ini passed here steers the choice of folders. The profile's own app store is
    // loaded from the install folder, in this case from a path that does not exist.
    users::locateUserDataDir("joe", tools::DirPath(machine.root() + "/missing/"), *profile,
                             tools::FilePath(machine.root() + "/odd/debug.ini"));
    EXPECT_EQ(profile->getUserDataDir().str(), machine.configHome() + "rivno/");
    EXPECT_EQ(profile->getAppDebugInt("Anything", 3), 3);
    EXPECT_EQ(profile->getUserDebugString("Anything", "d"), "d");
    // Not yet filled: every read gives the caller's default.
    users::UserProfile empty;
    // This profile has no stores at all, so the getter must test for null before reading.
    EXPECT_EQ(empty.getUserDebugInt("X", 9), 9);
    EXPECT_EQ(empty.getAppConfigStore(), nullptr);
    std::vector<tools::FilePath> files;
    // The channels folder is still an empty path, which must give an empty list rather than a
    // search in the working directory.
    empty.getChannelConfigFiles(files);
    EXPECT_TRUE(files.empty());
}

// Four layouts, each on a machine of its own: the desktop's folders, a home folder inside the
// documents, no documents folder, and a home folder whose parent does not exist.
TEST(UserProfile, CreateKeyDirsKeepsOutOfTheDocumentsFolder) {
    {
        TestMachine machine;
        TestMachine::mkdir(machine.documents());
        auto profile = locate(machine);
        profile->createKeyDirs();
        for (const char* folder :
             {"cfg/rivno", "cfg/rivno/Channels", "data/rivno", "data/rivno/Logs", "data/rivno/Resources"}) {
            SCOPED_TRACE(folder);
            // Also shows that the parents are made before their sub-folders, as each step makes
            // just one level.
            EXPECT_EQ(TestMachine::mode(machine.root() + "/" + folder), 0700u);
        }
        // Reports and downloads are the documents folder itself.
        EXPECT_FALSE(TestMachine::exists(machine.documents() + "Reports"));
        EXPECT_FALSE(TestMachine::exists(machine.dataHome() + "rivno/Reports"));
    }
    {
        TestMachine machine;
        TestMachine::mkdir(machine.documents());
        // The home folder $ROOT/docs/rivno/ begins with the documents folder $ROOT/docs/, so
        // everything below it is passed over.
        machine.write("install/debug.ini", machine.expand("[Debug]\nUserHomeDir_joe=$ROOT/docs/rivno\n"));
        auto profile = locate(machine);
        profile->createKeyDirs();
        // The call succeeds without making the folder: leaving it out is not an error.
        EXPECT_FALSE(TestMachine::exists(machine.documents() + "rivno"));
    }
    {
        // Without a documents folder the program's folders are made all the
        // same, and reports and downloads get folders of their own in the
        // local data folder, made with it.
        TestMachine machine;
        auto profile = locate(machine);
        profile->createKeyDirs();
        EXPECT_EQ(profile->getReportsDir().str(), machine.dataHome() + "rivno/Reports/");
        EXPECT_EQ(TestMachine::mode(machine.dataHome() + "rivno"), 0700u);
        EXPECT_EQ(TestMachine::mode(machine.dataHome() + "rivno/Downloads"), 0700u);
        EXPECT_EQ(TestMachine::mode(machine.configHome() + "rivno/Channels"), 0700u);
    }
    {
        // One level at a time: a missing parent is an error, not made.
        TestMachine machine;
        // Locating the folders does not touch $ROOT/no/such/joe/, so the error appears in
        // createKeyDirs() and not in locate().
        machine.write("install/debug.ini", machine.expand("[Debug]\nUserHomeDir_joe=$ROOT/no/such/joe\n"));
        auto profile = locate(machine);
        try {
            profile->createKeyDirs();
            // Reached if nothing was thrown; without it the test would pass silently.
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            // Searches for part of the text, so the message may say more around it.
            EXPECT_NE(std::string(e.what()).find("Can't create directory: " + machine.root() + "/no/such/joe/"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(UserProfile, DumpListsEveryFolderPadded) {
    TestMachine machine;
    TestMachine::mkdir(machine.documents());
    auto profile = locate(machine);
    std::ostringstream out;
    profile->dump(out, "  ");
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An ASSERT, because the checks below index into the vector. The number is 4 + 11 + 11: a
    // heading with 3 folders, then two headings with 10 entries each.
    ASSERT_EQ(lines.size(), 26u);
    // Builds a line as dump() prints it, the label filled up to 33 columns: "- Install dir:" has
    // 14 characters and gets 19 blanks. A label longer than 33 would make the unsigned subtraction
    // wrap round. The braces come from writing a path to a stream.
    auto entry = [](const std::string& label, const std::string& path) {
        return "  " + label + std::string(33 - label.size(), ' ') + "{" + path + "}";
    };
    EXPECT_EQ(lines[0], "  KEY DIRECTORIES:");
    EXPECT_EQ(lines[1], entry("- Install dir:", machine.install()));
    EXPECT_EQ(lines[4], "  APP FILES/DIRECTORIES:");
    EXPECT_EQ(lines[5], entry("- App config file:", machine.install() + "global.ini"));
    EXPECT_EQ(lines[14],
              entry("- Search channel feed templates:", machine.install() + "Resources/Search Channel Templates/"));
    EXPECT_EQ(lines[15], "  USER FILES/DIRECTORIES:");
    // The label has 12 characters. The name is plain text and not a path, so it has no braces.
    EXPECT_EQ(lines[16], "  - User name:" + std::string(33 - 12, ' ') + "joe");
    EXPECT_EQ(lines[24], entry("- Report output:", machine.documents()));
    EXPECT_EQ(lines[25], entry("- Default download save dir:", machine.documents()));

    std::ostringstream noPrefix;
    // A null prefix must act like an empty one, so the first heading starts in the first column.
    profile->dump(noPrefix, nullptr);
    EXPECT_EQ(noPrefix.str().rfind("KEY DIRECTORIES:\n", 0), 0u);

    std::ostringstream report;
    profile->writeFolderReport(report);
    // The folder report prints bare paths without braces, its labels filled up to 16 columns.
    EXPECT_NE(report.str().find("USER-DATA:      " + machine.configHome() + "rivno/\n"), std::string::npos);
    EXPECT_NE(report.str().find("INSTALL-DIR:    " + machine.install() + "\n"), std::string::npos);
}

// The channel files are written after locate(), which is enough because the folder is searched on
// every call.
TEST(UserProfile, ChannelFilesLeaveOutDeletedOnes) {
    TestMachine machine;
    auto profile = locate(machine);
    machine.write("cfg/rivno/Channels/a.channel", "[Config]\nRssChannelUrl=http://a/\n");
    // A readable file marked as deleted is left out.
    machine.write("cfg/rivno/Channels/b.channel", "[State]\nIsDeleted=1\n");
    // The pattern must match an extension in capitals, and IsDeleted=0 counts as not deleted.
    machine.write("cfg/rivno/Channels/c.CHANNEL", "[State]\nIsDeleted=0\n");
    // Garbage has no IsDeleted key, so the default false applies and the file stays in the list.
    machine.write("cfg/rivno/Channels/d.channel", "\xff\xfe\x01garbage");
    machine.write("cfg/rivno/Channels/notes.txt", "");
    // A folder whose name matches the pattern must not be taken for a channel.
    TestMachine::mkdir(machine.configHome() + "rivno/Channels/e.channel");
    std::vector<tools::FilePath> files;
    profile->getChannelConfigFiles(files);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.fileName());
    // The vectors are compared in order, so the listing has to come back sorted as given here.
    EXPECT_EQ(names, (std::vector<std::string>{"a.channel", "c.CHANNEL", "d.channel"}));
}

// The first row has the file in both places to show which one wins.
TEST(UserProfile, UpgradeFileInInstallThenLocalData) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        bool found;
        const char* path;
    };
    const Case cases[] = {
        {"install folder first",
         {"install/Rivno.upgrade", "data/rivno/Rivno.upgrade"},
         true,
         "$ROOT/install/Rivno.upgrade"},
        {"only in local data", {"data/rivno/Rivno.upgrade"}, true, "$ROOT/data/rivno/Rivno.upgrade"},
        {"absent: out keeps its value", {}, false, "/previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        for (const char* file : c.files) machine.write(file, "");
        // Given a value beforehand, so the last row can tell that a failed search leaves it
        // untouched.
        tools::FilePath out("/previous");
        EXPECT_EQ(users::findUpgradeFile(out, tools::DirPath(machine.install())), c.found);
        EXPECT_EQ(out.str(), machine.expand(c.path));
    }
}

// The number of saved queries is accepted from 1 to 100, and the rows sit on both edges: 1 and 100
// are taken, 0 and 101 fall back to 10.
TEST(UserProfile, TuningKeysOfTheCurrentProfile) {
    struct Case {
        const char* debugIni;
        int32_t maxQueries;
        const char* registryKey;
    };
    const Case cases[] = {
        {"", 10, "Rivno"},
        {"[Debug]\nMaxSavedQueryStrings=0\nRegistryKey=Other\n", 10, "Other"},
        {"[Debug]\nMaxSavedQueryStrings=101\n", 10, "Rivno"},
        {"[Debug]\nMaxSavedQueryStrings=100\n", 100, "Rivno"},
        {"[Debug]\nMaxSavedQueryStrings=1\n", 1, "Rivno"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debugIni);
        TestMachine machine;
        machine.write("data/rivno/debug.ini", c.debugIni);
        auto profile = locate(machine);
        EXPECT_EQ(users::UserProfile::getMaxSavedQueryStrings(), 10);  // no current profile yet
        // These functions read through the current profile, so filling one is not enough. The
        // check above still gets 10 even where the file says 100.
        users::setCurrentProfile(profile.get());
        EXPECT_EQ(users::UserProfile::getMaxSavedQueryStrings(), c.maxQueries);
        EXPECT_EQ(users::getRegistryKey(), c.registryKey);
    }
}

// English in any spelling of its id gives the plain name, another language adds its id, and a
// RegistryBase key replaces the whole result, language suffix included.
TEST(UserProfile, RegistryBaseFollowsTheLanguage) {
    struct Case {
        const char* languageId;
        const char* debugIni;
        const char* base;
    };
    const Case cases[] = {
        {"eng", "", "Settings"},
        {"ENG", "", "Settings"},
        {"Eng", "", "Settings"},
        {"deu", "", "Settings.deu"},
        {"deu", "[Debug]\nRegistryBase=Mine\n", "Mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageId);
        TestMachine machine;
        // The language id is read from the registry, so it is kept in a file below this machine's
        // root.
        platform::Registry::setCurrentUserFile(machine.root() + "/registry.ini");
        platform::Registry::currentUser().setString(i18n::kLanguageKey, "Dremix", c.languageId);
        // Reset after the id is written, so that a language found earlier does not carry over into
        // this case.
        i18n::internal::resetLanguageSettings();
        machine.write("data/rivno/debug.ini", c.debugIni);
        auto profile = locate(machine);
        users::setCurrentProfile(profile.get());
        EXPECT_EQ(users::getRegistryBase(), c.base);
        // Undoes the redirection, as the file belongs to this machine, and resets the language
        // once more so that later tests do not inherit it.
        platform::Registry::setCurrentUserFile(std::string());
        i18n::internal::resetLanguageSettings();
    }
}

// The profile has to be made current first: initGlobalUserProfile() fills the one it finds and
// does not create any.
TEST(UserProfile, InitGlobalUserProfileFillsTheCurrentProfile) {
    TestMachine machine;
    users::UserProfile profile;
    users::setCurrentProfile(&profile);
    users::initGlobalUserProfile(tools::DirPath(machine.install()));
    EXPECT_EQ(users::currentProfile(), &profile);
    EXPECT_EQ(profile.getInstallDir().str(), machine.install());
    EXPECT_EQ(profile.getUserDataDir().str(), machine.configHome() + "rivno/");
    // The name comes from the account running the test and cannot be predicted, so the check is
    // that it can serve as a folder name.
    EXPECT_TRUE(users::isSafeUserName(profile.getUserName()));
}

TEST(UserProfile, UserNamesAndFolderSettings) {
    struct NameCase {
        const char* name;
        bool safe;
        const char* made;
    };
    // Separators and control characters are replaced by '_', while the empty name, "." and ".."
    // leave nothing usable and become "Default". Three dots are an ordinary name.
    const NameCase names[] = {
        {"joe", true, "joe"},  {"", false, "Default"}, {".", false, "Default"}, {"..", false, "Default"},
        {"a/b", false, "a_b"}, {"a\\b", false, "a_b"}, {"x\ty", false, "x_y"},  {"...", true, "..."},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(users::isSafeUserName(c.name), c.safe);
        EXPECT_EQ(users::makeSafeUserName(c.name), c.made);
    }
    struct FolderCase {
        const char* text;
        bool accepted;
    };
    // A folder must be absolute and free of control characters, and ".." is refused as a whole
    // component: "/a/.." fails but "/a/..b" passes.
    const FolderCase folders[] = {
        {"/home/joe", true}, {"/home/joe/", true}, {"home/joe", false}, {"", false},
        {"/a/../b", false},  {"/a/..", false},     {"/a/..b", true},    {"/a\nb", false},
    };
    for (const FolderCase& c : folders) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(users::isAcceptableFolderSetting(c.text), c.accepted);
    }
}

}  // namespace
