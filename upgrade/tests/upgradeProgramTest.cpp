/*
 * Runs the upgrade program in two ways: in this process through runUpgradeProgram, with hooks for
 * the administrator check, the accounts and the log opener, and as the built program in a child
 * process. The tests judge a run by its exit code, the files left in a temporary install folder
 * and the messages shown. In-process messages collect in one global list. The fixture empties it
 * for each test, and tests whose cases show boxes must also clear it between runs.
 */
#include "upgrade/upgradeProgram.h"

#include "misc/runtimeError.h"
#include "platform/childProcess.h"
#include "platform/messageBox.h"
#include "rivno/version.h"
#include "testing/tempDir.h"
#include "upgrade/tests/goldenScripts.h"
#include "upgrade/versionTable.h"
#include "users/allUsers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using upgrade_test::golden;
using upgrade_test::linesOf;

struct Box {
    std::string caption, text;
    platform::MessageBoxIcon icon;
};
std::vector<Box> boxes;
// Installed by the fixture as the message box hook, so that the text, caption and icon meant for
// the user can be compared exactly.
void recordBox(const std::string& caption, const std::string& text, platform::MessageBoxIcon icon) {
    boxes.push_back({caption, text, icon});
}

// A machine without accounts of its own: the users are those of the
// install folder's Users sub-folder.
class NoAccounts : public users::IAccountSource {
public:
    // Adds no names, so the accounts of the machine running the tests cannot affect which users
    // are found.
    void enumHostUsers(const std::string&, std::vector<std::string>&) override {}
    bool getSessionUserName(std::string&) override { return false; }
    std::string getUserSidString(const std::string& name) override { throw RuntimeError("no account " + name); }
    bool getProfileFolder(const std::string&, tools::DirPath&) override { return false; }
    void setPrivilege(const std::string&, bool) override {}
};

// Collects names into a set because a directory is listed in no fixed order. Comparing the whole
// set also catches files that should not be there.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

class UpgradeProgramTest : public ::testing::Test {
protected:
    UpgradeProgramTest() {
        boxes.clear();
        platform::setMessageBoxHook(recordBox);
        // Reads the member when the program asks, not when the hook is set, so a test can change
        // admin between runs.
        hooks.isAdmin = [this] { return admin; };
        hooks.accounts = &accounts;
        // Notes the path instead of opening the log, which lets a test check both that it was
        // opened and which one.
        hooks.openLog = [this](const tools::Path& path) { openedLogs.push_back(path.str()); };
    }
    // The hook is global and would otherwise stay in place after the fixture is gone.
    ~UpgradeProgramTest() override { platform::setMessageBoxHook(nullptr); }

    int run(const std::vector<std::string>& arguments) { return upgrade::runUpgradeProgram(arguments, hooks); }
    int upgradeIn(const TempDir& folder, const std::string& from, const std::string& to) {
        return run({"BaseDir=" + folder.path(), "From=" + from, "To=" + to});
    }
    std::string script() const { return readFile(dir.file("Rivno.upgrade")); }
    std::string log() const { return readFile(dir.file("upgrade.log")); }
    void makeUser(const std::string& name, const std::string& config) {
        dir.write("Users/" + name + "/config.ini", config);
    }

    TempDir dir;
    // True by default, so tests that are not about the administrator check pass it without a
    // switch.
    bool admin = true;
    NoAccounts accounts;
    upgrade::ProgramHooks hooks;
    std::vector<std::string> openedLogs;
};

// Takes its cases from the program's own version table, so a version added there also needs a
// golden script here. Each version gets a fresh folder, since an earlier script or log would spoil
// the exact comparisons.
TEST_F(UpgradeProgramTest, WritesTheScriptOfEveryKnownVersionAndLogsIt) {
    for (const upgrade::VersionEntry& entry : upgrade::versionTable()) {
        SCOPED_TRACE(entry.from);
        TempDir folder;
        ASSERT_EQ(run({"BaseDir=" + folder.path(), std::string("From=") + entry.from, "To=3.4", "+NoADMIN"}), 0);
        const std::string expected = golden(entry.from);
        // With an empty expected text, an empty script would pass the comparison below.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(readFile(folder.file("Rivno.upgrade")), expected);

        // The log without its two time stamps.
        std::vector<std::string> lines = linesOf(readFile(folder.file("upgrade.log")));
        // Ten is the count with an empty script: one start line, five lines up to the script, two
        // after it and two at the end. It also keeps the indexing from the end within bounds.
        ASSERT_GE(lines.size(), 10u);
        EXPECT_EQ(lines.front().rfind("--- UPGRADE STARTED (", 0), 0u);
        EXPECT_EQ(lines.front().substr(lines.front().size() - 5), ") ---");
        EXPECT_EQ(lines[lines.size() - 2].rfind("Upgrade completed OK: ", 0), 0u);
        // Going from 3.4 to 3.4 is accepted and logged as a re-installation, with its own golden
        // script.
        const std::string start = std::string(entry.from) == "3.4"
                                      ? "Starting re-installation of 3.4."
                                      : std::string("Starting upgrade from ") + entry.from + " to 3.4.";
        std::vector<std::string> middle{"", start, "", ">>> BEGIN UPGRADE SCRIPT", ""};
        for (const std::string& line : linesOf(expected)) middle.push_back(line);
        middle.insert(middle.end(), {"<<< END UPGRADE SCRIPT", ""});
        // Leaves out the first line and the last two. The first and the second to last hold time
        // stamps and were checked by their fixed parts; the last must be empty.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 2), middle);
        EXPECT_EQ(lines.back(), "");

        // Only its owner may change what the administrator runs; nothing of
        // the writing is left beside it.
        struct stat info {};
        ASSERT_EQ(::stat(folder.file("Rivno.upgrade").c_str(), &info), 0);
        // The mask drops the file type bits. 0644 lets the owner write and all others only read.
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{"Rivno.upgrade", "upgrade.log"}));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UpgradeProgramTest, KeywordsInAnyCaseAndAnEarlierScriptReplaced) {
    // Different content from any golden script, so a run that appended to the file or left it
    // alone would be noticed.
    dir.write("Rivno.upgrade", "SELECT something_else() ;\n");
    // Mixes lower and upper case keywords. The added /? is accepted and changes neither the exit
    // code nor the script.
    ASSERT_EQ(run({"basedir=" + dir.path(), "FROM=3.0.4", "to=3.4", "/?"}), 0);
    EXPECT_EQ(script(), golden("3.0.4"));
    // A second run appends to the log.
    ASSERT_EQ(run({"BaseDir=  " + dir.path() + "\t ", "From=3.2", "To=3.4"}), 0);
    // The blanks and the tab around the folder had to be trimmed for the script to end up here.
    // The script of 3.2 has replaced that of 3.0.4.
    EXPECT_EQ(script(), golden("3.2"));
    const std::string text = log();
    // The first and last occurrence differ only if the heading appears at least twice, so the
    // second run kept the first run's log.
    EXPECT_NE(text.find("--- UPGRADE STARTED ("), text.rfind("--- UPGRADE STARTED ("));
}

TEST_F(UpgradeProgramTest, VersionsItCannotUpgradeAreRefused) {
    struct Case {
        std::vector<std::string> versions;
        std::string message;
    } cases[] = {
        {{"From=2.2.3", "To=3.4"},
         "2.2.3 is a beta release. Upgrades must be done manually. Please check the release notes on the web site "
         "for instructions."},
        {{"From=2.2", "To=3.4"}, "2.2 is not a known version."},
        {{"From=3.0.4", "To=3.5"}, "3.0.4 is not a known version."},
        {{"To=3.4"}, "No version to upgrade from was specified."},
        {{"From=", "To=3.4"}, "No version to upgrade from was specified."},
        {{"From=3.0.4"}, "No version to upgrade to was specified."},
        {{"From=\xff\xfe", "To=3.4"}, "\xff\xfe is not a known version."},
        {{"From=3.0.4\nSELECT 1 ;", "To=3.4"}, "3.0.4\nSELECT 1 ; is not a known version."},
    };
    // The last two cases hold bytes that are not valid UTF-8 and a line break with more text after
    // it. Both are treated as unknown versions and quoted unchanged in the log and the box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir folder;
        boxes.clear();
        // Cleared for each case, because exactly one opened log is expected at the end of the loop
        // body.
        openedLogs.clear();
        std::vector<std::string> arguments{"BaseDir=" + folder.path()};
        arguments.insert(arguments.end(), c.versions.begin(), c.versions.end());
        EXPECT_EQ(run(arguments), -1);
        // The log is the only file: a refusal leaves no script, not even a partial one.
        EXPECT_EQ(filesIn(folder.path()), std::set<std::string>{"upgrade.log"});
        const std::string text = readFile(folder.file("upgrade.log"));
        // The error stands on a line of its own with a blank line after it, and the text must be
        // the same as in the box below.
        EXPECT_NE(text.find("\nERROR: " + c.message + "\n\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Upgrade completed OK"), std::string::npos);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Rivno Upgrade");
        EXPECT_EQ(boxes[0].text, "An error has occurred:\n\n    " + c.message + "\n\nPlease check the log file.");
        EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Warning);
        // After a failure the program opens the log the message refers to, once.
        EXPECT_EQ(openedLogs, std::vector<std::string>{folder.file("upgrade.log")});
    }
}

// +NoADMIN and /noadmin switch the check off, while -NoADMIN leaves it on and so is refused just
// like a missing switch.
TEST_F(UpgradeProgramTest, AdministratorCheck) {
    struct Case {
        bool admin;
        const char* noAdmin;  // null: not given
        int exitCode;
    } cases[] = {
        {false, nullptr, -1}, {false, "-NoADMIN", -1}, {false, "+NoADMIN", 0},
        {false, "/noadmin", 0}, {true, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noAdmin ? c.noAdmin : "(none)");
        TempDir folder;
        boxes.clear();
        // The hook reads this member during the run below.
        admin = c.admin;
        std::vector<std::string> arguments{"BaseDir=" + folder.path(), "From=3.3", "To=3.4"};
        if (c.noAdmin) arguments.emplace_back(c.noAdmin);
        EXPECT_EQ(run(arguments), c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(readFile(folder.file("Rivno.upgrade")), golden("3.3"));
            EXPECT_TRUE(boxes.empty());
        } else {
            // Refused before anything is written.
            EXPECT_TRUE(filesIn(folder.path()).empty());
            // This refusal comes before the log exists, so the box is the only trace of it and has
            // the Error icon, where a refused version has Warning.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "This program must be run from an Administrator account.");
            EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Error);
        }
    }
}

TEST_F(UpgradeProgramTest, BadCommandLinesAndBaseFolders) {
    // All required arguments are present, yet one unknown keyword is enough to refuse the whole
    // line. The folder stays empty, so parsing comes before the log is opened.
    EXPECT_EQ(run({"BaseDir=" + dir.path(), "Bogus=1", "From=3.3", "To=3.4"}), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't parse the command line arguments.");
    EXPECT_TRUE(filesIn(dir.path()).empty());

    boxes.clear();
    EXPECT_EQ(run({"BaseDir=" + dir.file("missing"), "From=3.3", "To=3.4"}), -1);
    ASSERT_EQ(boxes.size(), 1u);
    // The message gives the full path, with the slash added between the folder and the file name.
    EXPECT_EQ(boxes[0].text, "Can't open the log file: " + dir.file("missing") + "/upgrade.log");

    // A folder others may write to is refused before the log opens there,
    // in both modes.
    for (mode_t mode : {0777, 0770, 0702}) {
        // 0777 lets the group and others write, 0770 just the group and 0702 just others. Any one
        // of these is enough for a refusal.
        for (bool sniff : {false, true}) {
            // The mode is printed in decimal, so a failure for 0777 is traced as 511, for 0770 as
            // 504 and for 0702 as 450.
            SCOPED_TRACE(std::to_string(mode) + (sniff ? " sniff" : ""));
            boxes.clear();
            TempDir folder;
            ASSERT_EQ(::chmod(folder.path().c_str(), mode), 0);
            std::vector<std::string> arguments{"BaseDir=" + folder.path(), "From=3.3", "To=3.4"};
            if (sniff) arguments.push_back("SniffForOldVersion=" + dir.file("none.txt"));
            EXPECT_EQ(run(arguments), -1);
            EXPECT_TRUE(filesIn(folder.path()).empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "The base directory can be changed by other users, so nothing is written there: " +
                                         folder.path() + "/");
            ::chmod(folder.path().c_str(), 0700);
        }
    }
}

// The users' versions have to agree: 3.1 twice gives 3.1, but 3.0.4 and 3.1 give an error. Without
// a version the AutoUpgrades keys decide: both of them mean 2.2, AutoUpgradeChannelGuids alone
// means 2.1. A user who gives no hint does not stand against another's 2.0. No users at all is a
// success with the result None.
TEST_F(UpgradeProgramTest, SniffsTheVersionTheUsersLastRan) {
    struct Case {
        std::vector<std::string> configs;
        std::string result;
        int exitCode;
    } cases[] = {
        {{"[System]\nVersion=3.1\n", "[System]\nVersion=3.1\n"}, "3.1", 0},
        {{"[System]\nVersion=3.0.4\n", "[System]\nVersion=3.1\n"},
         "Can't determine what version of Rivno was previously installed.", -1},
        {{"[System]\nVersion=\n[AutoUpgrades]\nDefineStandardMiddleMouseButtonActions=1\nAutoUpgradeChannelGuids=1\n"},
         "2.2", 0},
        {{"[AutoUpgrades]\nAutoUpgradeChannelGuids=1\n"}, "2.1", 0},
        {{"[Global Options]\n", "[System]\nVersion=2.0\n"}, "2.0", 0},
        {{}, "None", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        TempDir folder;
        boxes.clear();
        for (size_t i = 0; i < c.configs.size(); ++i)
            folder.write("Users/user" + std::to_string(i) + "/config.ini", c.configs[i]);
        // The old content is longer than a result such as 3.1, so any of it left over after the
        // write would show up in the comparison.
        const std::string resultFile = folder.write("result.txt", "old content that is longer\n");
        EXPECT_EQ(run({"BaseDir=" + folder.path(), "SniffForOldVersion=" + resultFile}), c.exitCode);
        // The file gets the error text when sniffing fails, so whoever reads it must look at the
        // exit code to tell a version from a message.
        EXPECT_EQ(readFile(resultFile), c.result + "\n");
        // With a result file in place a success shows nothing; only the failure brings up a box.
        EXPECT_EQ(boxes.size(), c.exitCode == 0 ? 0u : 1u);
        EXPECT_FALSE(std::filesystem::exists(folder.file("Rivno.upgrade")));

        const std::string text = readFile(folder.file("upgrade.log"));
        EXPECT_EQ(text.rfind("--- SNIFFING FOR AN OLD VERSION ---\nChecking for Rivno users:\n", 0), 0u) << text;
        if (c.configs.empty()) {
            EXPECT_NE(text.find("\n- None found.\n"), std::string::npos);
        } else {
            EXPECT_NE(text.find("\n- Checking user at {" + folder.path() + "/Users/user0/}\n  - Version = "),
                      std::string::npos)
                << text;
        }
        // None is also logged as a sniffed version, since finding no users is not an error.
        const std::string outcome = c.exitCode == 0 ? "\nSniffed an old version: " : "\nERROR: ";
        EXPECT_NE(text.find(outcome + c.result + "\n\n"), std::string::npos) << text;
    }
}

TEST_F(UpgradeProgramTest, SniffResultWithoutAFileIsShownAndALogIsFoundElsewhere) {
    makeUser("ann", "[System]\nVersion=3.2\n");
    // The result file is used only if it already exists. Here it does not, so the result goes to a
    // box and the file is not created.
    EXPECT_EQ(run({"BaseDir=" + dir.path(), "SniffForOldVersion=" + dir.file("absent.txt")}), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Sniffed for an old version of Rivno: 3.2");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::None);
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.txt")));

    // No log in a missing install folder: sniffing goes on with a
    // temporary one.
    boxes.clear();
    // Empty but present, which is enough for the result to be written there without a box.
    const std::string resultFile = dir.write("result.txt", "");
    EXPECT_EQ(run({"BaseDir=" + dir.file("missing"), "SniffForOldVersion=" + resultFile}), 0);
    // A missing install folder has no Users folder either, so the answer is None rather than an
    // error.
    EXPECT_EQ(readFile(resultFile), "None\n");
    EXPECT_TRUE(boxes.empty());
}

// Both cases use the same folder on purpose: the second must fail without touching the script
// written by the first.
TEST(UpgradeProgramBinary, WritesTheScriptAndRefusesABadCommandLine) {
    TempDir folder;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string errorText;
    } cases[] = {
        {{"BaseDir=" + folder.path(), "From=3.0.4", "To=3.4", "+NoADMIN"}, 0, ""},
        {{"BaseDir=" + folder.path(), "From=3.0.4", "To=3.4", "+NoADMIN", "Bogus"}, 255,
         "Unknown keyword: Bogus\n[Rivno Upgrade]\nCan't parse the command line arguments.\n"},
    };
    for (const Case& c : cases) {
        platform::SpawnOptions options;
        options.program = RIVNO_UPGRADE_PROGRAM;
        // This is argv[0], which main skips, so the arguments proper start after it.
        options.argv = {"upgrade"};
        options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
        options.captureStderr = true;
        platform::ChildProcess child;
        child.spawn(options);
        std::string errors;
        platform::StringCaptureSink sink(errors);
        // An exit code means something only if the program ended by itself, so this has to hold
        // before the code is compared.
        ASSERT_EQ(child.collect(nullptr, &sink, nullptr, -1, 1 << 20), platform::ChildProcess::Outcome::Exited);
        // The program returns -1 on failure, and an exit status keeps just the low eight bits,
        // which makes 255.
        EXPECT_EQ(child.exitCode(), c.exitCode);
        // An exact comparison: a successful run must print nothing to standard error. In the
        // failing case the box appears there as its caption in brackets and then its text.
        EXPECT_EQ(errors, c.errorText);
    }
    EXPECT_EQ(readFile(folder.file("Rivno.upgrade")), golden("3.0.4"));
}

namespace {

struct Ran {
    // Stays -1 if the program could not be started or was ended by a signal. Real exit codes run
    // from 0 to 255, so the two cannot be confused.
    int exitCode = -1;
    std::string errors;
};

// The built program with the environment given alone (no opener of files
// on a PATH that names no folder), its standard error in a file.
Ran runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const TempDir& outputFolder) {
    const std::string errors = outputFolder.file("errors.txt");
    std::vector<std::string> argvText = {"upgrade"};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    // posix_spawn takes arrays of writable char pointers closed by a null. The pointers lead into
    // argvText and env, so neither vector may change before the call.
    std::vector<char*> argv, envp;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Copied because the pointers must not be const, while the parameter is.
    std::vector<std::string> env = environment;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to a file instead of a pipe, so there is nothing to drain while waiting
    // for the child. Standard output is discarded.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Ran ran;
    // posix_spawn returns an error number directly, so 0 means the child was started and must be
    // waited for.
    if (posix_spawn(&pid, RIVNO_UPGRADE_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, when the child has finished writing.
    ran.errors = readFile(errors);
    return ran;
}

}  // namespace

// The program's own version is a version of its release (3.4.1 of 3.4);
// a failure on a desktop without a program that opens files says where the
// log is, not why the opener could not start.
TEST(UpgradeProgramBinary, TakesItsOwnVersionAndSaysWhereTheLogIs) {
    const std::string own = rivno::kVersion;
    struct Case {
        std::string from, to;
        int exitCode;
        std::string script;  // the golden script of this version, or none
    } cases[] = {
        {"3.3", own, 0, "3.3"},    {own, own, 0, "3.4"},  {"3.0.4", own, 0, "3.0.4"},
        {"3.3", "3.4.9", 255, ""}, {"2.2", own, 255, ""},
    };
    // The program's own version works on either side: from itself to itself gives the
    // re-installation script of 3.4. 3.4.9 is refused as a target although it begins with 3.4, and
    // 2.2 is refused as a source.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " to " + c.to);
        TempDir folder, output;
        // PATH names a folder that does not exist, so no program to open the log can be found.
        // HOME and the data folder lead into a second temporary folder, apart from the install
        // folder and the real home.
        const std::vector<std::string> env = {"HOME=" + output.path(), "PATH=" + output.file("no-such-folder"),
                                              "XDG_DATA_HOME=" + output.file("data")};
        // The child process has none of the fixture's hooks, so +NoADMIN has to switch off the
        // administrator check.
        const Ran ran =
            runProgram({"BaseDir=" + folder.path(), "From=" + c.from, "To=" + c.to, "+NoADMIN"}, env, output);
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.errors;
        if (c.exitCode == 0) {
            EXPECT_EQ(readFile(folder.file("Rivno.upgrade")), golden(c.script.c_str()));
            EXPECT_EQ(ran.errors, "");
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(folder.file("Rivno.upgrade")));
        EXPECT_NE(ran.errors.find("Please check the log file."), std::string::npos) << ran.errors;
        // As the log cannot be opened for the user, its full path must be printed.
        EXPECT_NE(ran.errors.find("The log file is " + folder.file("upgrade.log")), std::string::npos) << ran.errors;
        // The failure of the opener itself must not be reported, as it would distract from the
        // error that stopped the upgrade.
        EXPECT_EQ(ran.errors.find("Can't open file"), std::string::npos) << ran.errors;
    }
}

}  // namespace
