#include "users/allUsers.h"

#include "config/pathMacros.h"
#include "misc/runtimeError.h"
#include "platform/registry.h"
#include "testing/profileTestSupport.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

using users_test::TestMachine;

// Accounts the test makes up, with a record of what the scan asked.
class FakeAccounts : public users::IAccountSource {
public:
    struct Account {
        std::string home;  // empty: no home folder
        bool hasSid = true;
    };

    void enumHostUsers(const std::string& machineName, std::vector<std::string>& names) override {
        ++enumerations;
        EXPECT_TRUE(machineName.empty());
        if (failList) throw RuntimeError("Can't get the user list: rc=5");
        for (const auto& [name, account] : ordered) names.push_back(name);
    }
    bool getSessionUserName(std::string& name) override {
        if (sessionUser.empty()) return false;
        name = sessionUser;
        return true;
    }
    std::string getUserSidString(const std::string& name) override {
        auto it = accounts.find(name);
        if (it == accounts.end() || !it->second.hasSid) throw RuntimeError("Can't get the SID: no such account");
        return "S-1-5-21-unix-" + std::to_string(1000 + std::distance(accounts.begin(), it));
    }
    bool getProfileFolder(const std::string& name, tools::DirPath& folder) override {
        auto it = accounts.find(name);
        if (it == accounts.end() || it->second.home.empty()) return false;
        folder = tools::DirPath(it->second.home);
        return true;
    }
    void setPrivilege(const std::string& privilege, bool enable) override {
        privilegeCalls.push_back((enable ? "+" : "-") + privilege);
    }

    void add(const std::string& name, const std::string& home, bool hasSid = true) {
        accounts[name] = Account{home, hasSid};
        ordered.emplace_back(name, accounts[name]);
    }

    std::map<std::string, Account> accounts;
    std::vector<std::pair<std::string, Account>> ordered;  // the listing's order
    std::string sessionUser;
    bool failList = false;
    int enumerations = 0;
    std::vector<std::string> privilegeCalls;
};

// A user's data folder: a folder with a config.ini.
void makeUser(const TestMachine& machine, const std::string& relative) {
    machine.write(relative + "/config.ini", "[Global Options]\n");
}

std::vector<std::string> namesOf(const users::UserProfileSet& users) {
    std::vector<std::string> names;
    for (const auto& profile : users) names.push_back(profile->getUserName() + "=" + profile->getUserDataDir().str());
    return names;
}

class AllUsersTest : public ::testing::Test {
protected:
    users::UserProfileSet scan() {
        testing_support::LogCapture log("GetAllUsers");
        users::UserProfileSet found = users::getAllUsers(tools::DirPath(machine.install()), accounts);
        trace = log.text();
        return found;
    }
    bool traced(const std::string& line) const { return trace.find(machine.expand(line)) != std::string::npos; }

    TestMachine machine;
    FakeAccounts accounts;
    std::string trace;
};

TEST_F(AllUsersTest, UsersDirIsTheOnlyFolderLookedAt) {
    machine.write("install/debug.ini", machine.expand("[Debug]\nUsersDir=$ROOT/base\nUserHomeDir_kim=$ROOT/kim\n"));
    makeUser(machine, "base/ann");
    makeUser(machine, "base/bob.old");  // a folder name with a dot keeps the part before it
    machine.write("base/notauser/readme.txt", "");
    makeUser(machine, "kim");
    makeUser(machine, "install/Users/zed");
    const auto users = scan();
    EXPECT_EQ(namesOf(users), (std::vector<std::string>{"ann=" + machine.root() + "/base/ann/",
                                                        "bob=" + machine.root() + "/base/bob.old/"}));
    EXPECT_TRUE(traced("- Users base dir is set in the app debug config file: {$ROOT/base/}"));
    EXPECT_TRUE(traced("  - Found active Rivno user: {$ROOT/base/ann/}"));
    EXPECT_FALSE(traced("Found a home directory"));
    // Not portable: the accounts are still looked at.
    EXPECT_EQ(accounts.enumerations, 1);
}

TEST_F(AllUsersTest, HomeFolderKeysThenUsersFolder) {
    machine.write("install/debug.ini",
                  machine.expand("[Debug]\nuserhomedir_Kim=  $ROOT/kim  \nUserHomeDir_Nobody=$ROOT/empty\n"
                                 "UserHomeDir_Rel=relative/path\n"));
    makeUser(machine, "kim");
    TestMachine::mkdir(machine.root() + "/empty");
    makeUser(machine, "install/Users/zed");
    const auto users = scan();
    EXPECT_EQ(namesOf(users),
              (std::vector<std::string>{"Kim=" + machine.root() + "/kim/", "zed=" + machine.install() + "Users/zed/"}));
    EXPECT_TRUE(traced("  - Found a home directory for Kim: {$ROOT/kim/}"));
    EXPECT_TRUE(traced("  - Home directory is active - adding 'Kim' to the list."));
    // A home folder without config.ini adds nobody but is still reported.
    EXPECT_TRUE(traced("  - Found a home directory for Nobody: {$ROOT/empty/}"));
    EXPECT_FALSE(traced("adding 'Nobody'"));
    EXPECT_FALSE(traced("adding 'Rel'"));
    EXPECT_TRUE(traced("- Checking for users in the USERS sub-directory: {$ROOT/install/Users/}"));
    EXPECT_TRUE(traced("Found the following Rivno users:"));
    EXPECT_TRUE(traced("- zed: {$ROOT/install/Users/zed/}"));
}

TEST_F(AllUsersTest, HostAccountsWithTheirOwnDataFolders) {
    makeUser(machine, "homes/ann/.config/rivno");
    TestMachine::mkdir(machine.root() + "/homes/bob");  // no data
    makeUser(machine, "homes/cyd/.config/rivno");
    accounts.add("ann", machine.root() + "/homes/ann");
    accounts.add("bob", machine.root() + "/homes/bob");
    accounts.add("cyd", machine.root() + "/homes/cyd");
    accounts.add("daemon", "");                                     // no home: no hive
    accounts.add("ghost", machine.root() + "/homes/ghost", false);  // no account id
    accounts.add("gone", machine.root() + "/homes/gone");           // home does not exist
    const auto users = scan();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->getUserName(), "ann");
    EXPECT_EQ(users[0]->getUserDataDir().str(), machine.root() + "/homes/ann/.config/rivno/");
    EXPECT_EQ(users[0]->getUserLocalDataDir().str(), machine.root() + "/homes/ann/.local/share/rivno/");
    EXPECT_EQ(users[1]->getUserName(), "cyd");
    EXPECT_TRUE(traced("- Checking the next user: daemon"));
    EXPECT_TRUE(traced("  - No hive found."));
    EXPECT_TRUE(traced("  - Can't get SID for user."));
    EXPECT_TRUE(traced("  - Already mounted."));
    EXPECT_TRUE(traced("- Got user SID: S-1-5-21-unix-"));
    EXPECT_TRUE(traced("  - User is active (ann) - checking if we've seen them before..."));
    EXPECT_TRUE(traced("    - Nope - adding them to the list."));
    EXPECT_EQ(accounts.privilegeCalls, (std::vector<std::string>{"+SeRestorePrivilege", "+SeBackupPrivilege",
                                                                 "-SeRestorePrivilege", "-SeBackupPrivilege"}));
}

TEST_F(AllUsersTest, FoldersRecordedInTheAccountsRegistry) {
    const std::string home = machine.root() + "/homes/ann";
    TestMachine::mkdir(home + "/.config/rivno");
    platform::Registry hive(home + "/.config/rivno/registry.ini");
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    ASSERT_EQ(hive.setString(key, "AppData", machine.root() + "/elsewhere/cfg"), platform::kErrorSuccess);
    ASSERT_EQ(hive.setString(key, "Local AppData", "relative/is/ignored"), platform::kErrorSuccess);
    makeUser(machine, "elsewhere/cfg/rivno");
    accounts.add("ann", home);
    const auto users = scan();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]->getUserDataDir().str(), machine.root() + "/elsewhere/cfg/rivno/");
    EXPECT_EQ(users[0]->getUserLocalDataDir().str(), home + "/.local/share/rivno/");
    EXPECT_TRUE(traced("  - User's app data dir: {$ROOT/elsewhere/cfg/}"));

    users::RegistryKeyRef ref{&hive, key};
    EXPECT_EQ(users::readRegistryString("AppData", ref), machine.root() + "/elsewhere/cfg");
    ASSERT_EQ(hive.setDword(key, "Number", 7), platform::kErrorSuccess);
    EXPECT_EQ(users::readRegistryString("Number", ref), "");
    EXPECT_EQ(users::readRegistryString("Missing", ref), "");
    EXPECT_EQ(users::readRegistryString("AppData", users::RegistryKeyRef{}), "");
}

TEST_F(AllUsersTest, HostUserFoundTwiceIsReportedOnce) {
    // The account's registry records the install folder's Users folder as
    // its roaming base, so its data folder is Users/rivno, which the scan
    // of the Users folder has found already.
    makeUser(machine, "install/Users/rivno");
    const std::string home = machine.root() + "/homes/ann";
    TestMachine::mkdir(home + "/.config/rivno");
    platform::Registry hive(home + "/.config/rivno/registry.ini");
    ASSERT_EQ(hive.setString("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData",
                             machine.install() + "Users"),
              platform::kErrorSuccess);
    accounts.add("ann", home);
    accounts.add("ann2", home);  // the same home under a second name
    accounts.sessionUser = "ann";
    const auto users = scan();
    EXPECT_EQ(namesOf(users), (std::vector<std::string>{"rivno=" + machine.install() + "Users/rivno/"}));
    EXPECT_TRUE(traced("  - Got session user name = ann"));
    EXPECT_TRUE(traced("    - This user was already found."));
    EXPECT_FALSE(traced("Nope - adding them"));
}

TEST_F(AllUsersTest, PortableInstallationLooksAtNoAccount) {
    machine.write("install/.portable", "");
    makeUser(machine, "install/Users/portable");
    makeUser(machine, "homes/ann/.config/rivno");
    accounts.add("ann", machine.root() + "/homes/ann");
    const auto users = scan();
    EXPECT_EQ(namesOf(users), (std::vector<std::string>{"portable=" + machine.install() + "Users/portable/"}));
    EXPECT_EQ(accounts.enumerations, 0);
    EXPECT_TRUE(accounts.privilegeCalls.empty());
    EXPECT_TRUE(traced("- Running in portable mode - not checking for users on the host machine."));
}

TEST_F(AllUsersTest, PathMacrosAreTheProgramsOwnAfterTheScan) {
    TestMachine::mkdir(machine.documents());
    auto own = std::make_unique<users::UserProfile>();
    users::locateUserDataDir("me", tools::DirPath(machine.install()), *own,
                             tools::FilePath(machine.install() + "debug.ini"));
    makeUser(machine, "install/Users/zed");
    makeUser(machine, "homes/ann/.config/rivno");
    accounts.add("ann", machine.root() + "/homes/ann");
    const auto users = scan();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(config::getPathMacroFolder("USER-DATA").str(), own->getUserDataDir().str());
    EXPECT_EQ(config::getPathMacroFolder("USER-LOCALDATA").str(), own->getUserLocalDataDir().str());
    EXPECT_EQ(config::getPathMacroFolder("USER-OUTPUT").str(), machine.documents());
}

TEST_F(AllUsersTest, FailuresOfTheAccountLayer) {
    {
        // A failed account list ends the scan, and the privileges are
        // never taken.
        accounts.failList = true;
        EXPECT_THROW(scan(), RuntimeError);
        EXPECT_TRUE(accounts.privilegeCalls.empty());
    }
    {
        // Privileges that cannot be had are only traced.
        class NoPrivileges : public FakeAccounts {
            void setPrivilege(const std::string&, bool) override {
                throw RuntimeError("Can't adjust token privileges: EPERM");
            }
        } noPrivileges;
        makeUser(machine, "homes/ann/.config/rivno");
        noPrivileges.add("ann", machine.root() + "/homes/ann");
        testing_support::LogCapture log("GetAllUsers");
        const auto users = users::getAllUsers(tools::DirPath(machine.install()), noPrivileges);
        EXPECT_EQ(users.size(), 1u);
        EXPECT_NE(log.text().find("Can't adjust privileges: Can't adjust token privileges: EPERM"), std::string::npos);
        EXPECT_NE(log.text().find("Can't restore privileges: "), std::string::npos);
    }
}

TEST(AllUsersHiveCodes, MountRegistryHive) {
    TestMachine machine;
    FakeAccounts accounts;
    TestMachine::mkdir(machine.root() + "/homes/ann");
    accounts.add("ann", machine.root() + "/homes/ann");
    accounts.add("nohome", "");
    accounts.add("nosid", machine.root() + "/homes/ann", false);
    struct Case {
        const char* name;
        int code;
        bool home;
    };
    const Case cases[] = {{"ann", users::kHiveAlreadyMounted, true},
                          {"nohome", users::kHiveNotFound, false},
                          {"nosid", users::kHiveNoSid, false},
                          {"unknown", users::kHiveNoSid, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::DirPath home("/previous");
        EXPECT_EQ(users::MountRegistryHive(accounts, c.name, home), c.code);
        EXPECT_EQ(home.isEmpty(), !c.home);
    }
}

// The password database of the machine the tests run on.
TEST(SystemAccounts, ListsThisMachinesAccounts) {
    TestMachine machine;
    std::vector<std::string> names{"kept"};
    users::enumHostUsers("", names);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "kept");
    EXPECT_NE(std::find(names.begin(), names.end(), "root"), names.end());
    EXPECT_THROW(users::enumHostUsers("no-such-machine.invalid", names), RuntimeError);

    tools::DirPath home;
    EXPECT_TRUE(users::systemAccounts().getProfileFolder("root", home));
    EXPECT_FALSE(home.isEmpty());
    EXPECT_FALSE(users::systemAccounts().getProfileFolder("no-such-account-xyz", home));
    EXPECT_THROW(users::systemAccounts().getUserSidString("no-such-account-xyz"), RuntimeError);
    EXPECT_EQ(users::systemAccounts().getUserSidString("root"), "S-1-5-21-unix-0");
}

TEST(SystemAccounts, PrivilegesAreGivenBackAsTheyWere) {
    TestMachine machine;
    EXPECT_THROW(users::setPrivilege("SeShutdownPrivilege", true), RuntimeError);
    const bool adminBefore = users::isUserAdmin();
    users::setPrivilege("SeBackupPrivilege", true);
    users::setPrivilege("SeRestorePrivilege", true);
    users::setPrivilege("SeRestorePrivilege", false);
    users::setPrivilege("SeBackupPrivilege", false);
    // A program that had the rights before (running as root) keeps them.
    EXPECT_EQ(users::isUserAdmin(), adminBefore);
}

}  // namespace
