// The built program, run on temporary users in non-interactive mode.

#include "adminTestSupport.h"

#include "config/secureString.h"
#include "options/upgradeKeys.h"
#include "rivno/version.h"
#include "search/searchSqlite.h"
#include "testing/loopbackGet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace admin_test;

namespace {

struct ProgramRun {
    int rc = -1;
    std::string out, err;
};

// A running program with its standard input writable and its output going
// to files.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outDir)
        : outPath_(outDir + "/out.txt"), errPath_(outDir + "/err.txt") {
        int in[2];
        if (pipe(in) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& mine : env)
                replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& e : env) environment.push_back(e);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            close(in[1]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }
    ~Child() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void write(const std::string& text) {
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
    }
    std::string out() const { return testing_support::readFile(outPath_); }
    std::string err() const { return testing_support::readFile(errPath_); }
    void signal(int number) const { ::kill(pid_, number); }
    // Until standard error holds the text; false after a minute.
    bool waitForErr(const std::string& text) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (err().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The end within the time, else the child is killed and false.
    bool endsWithin(std::chrono::seconds limit, ProgramRun& run) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        waited_ = true;
        run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = testing_support::readFile(outPath_);
        run.err = err();
        return true;
    }
    ProgramRun wait() {
        close(stdin_);
        stdin_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        ProgramRun run;
        run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = testing_support::readFile(outPath_);
        run.err = err();
        return run;
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool waited_ = false;
};

// A temporary machine: a users folder, the program's configuration, its
// own lock folder and data home.
struct Machine {
    Machine() {
        std::filesystem::create_directories(dir.file("users"));
        std::filesystem::create_directories(dir.file("lock"));
        std::filesystem::create_directories(dir.file("home/.local/share"));
        config("");
    }
    void config(const std::string& more) {
        TestUser::writeFile(dir.file("admin.ini"), "[Debug]\nAutoRebuildIndexDelay=0\nLockDir=" + dir.file("lock") +
                                                       "\nUsersRoot=" + dir.file("users") + "\n" + more);
    }
    std::vector<std::string> env(const std::string& answers) const {
        return {"RIVNO_NONINTERACTIVE=1", "RIVNO_ADMIN_ANSWERS=" + answers, "HOME=" + dir.file("home"),
                "XDG_DATA_HOME=" + dir.file("home/.local/share"), "XDG_CONFIG_HOME=" + dir.file("home/.config")};
    }
    ProgramRun run(std::vector<std::string> args, const std::string& answers = "") {
        args.insert(args.begin(), RIVNO_ADMIN_PROGRAM);
        std::filesystem::create_directories(dir.file("run"));
        Child child(args, env(answers), dir.file("run"));
        return child.wait();
    }
    std::string configArg() const { return "ConfigFilename=" + dir.file("admin.ini"); }
    std::string logPath() const { return dir.file("home/.local/share/rivno/admin.log"); }
    testing_support::TempDir dir;
};

}  // namespace

TEST(AdminProgram, HelpPrintsTheUsageAndMakesNoLog) {
    for (const char* token : {"/?", "-h", "+HELP", "--help"}) {
        Machine m;
        const ProgramRun run = m.run({token});
        EXPECT_EQ(run.rc, 0) << token;
        EXPECT_EQ(run.out.rfind("Command line arguments:\n\n    ConfigFilename=         Configuration file.\n", 0), 0u)
            << run.out;
        // Each switch in the form that switches it on.
        EXPECT_NE(run.out.find("\n    /AutoRunUpgradeScript   Automatically run the upgrade script.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\n    /StartRivnoOnExit       Start Rivno after exiting the program.\n"),
                  std::string::npos);
        EXPECT_EQ(run.err, "") << token;
        EXPECT_FALSE(std::filesystem::exists(m.logPath()));
    }
}

TEST(AdminProgram, BadCommandLineAndConfigurationFolderAreRefused) {
    Machine m;
    ProgramRun run = m.run({"/HELPME"});
    EXPECT_EQ(run.rc, 2);
    EXPECT_NE(run.err.find("Unknown keyword: /HELPME"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Command line arguments:"), std::string::npos);

    run = m.run({"ConfigFilename=" + m.dir.path()});
    EXPECT_EQ(run.rc, 2);
    EXPECT_NE(run.err.find("is a folder."), std::string::npos) << run.err;

    // An empty name, alone or after a right one, names no file: neither the
    // default nor the earlier one is taken.
    TestUser user(m.dir.file("users"), "reader", {{1, 3}});
    const std::vector<std::vector<std::string>> emptyNames = {{"ConfigFilename="},
                                                              {m.configArg(), "ConfigFilename=", "+AutoOptimize"}};
    for (const std::vector<std::string>& args : emptyNames) {
        run = m.run(args, "ok");
        EXPECT_EQ(run.rc, 2) << run.err;
        EXPECT_NE(run.err.find("The configuration file name is empty."), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("Command line arguments:"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(m.logPath()));
    }

    // "/Auto" begins every Auto switch and is none of them: nothing runs.
    run = m.run({m.configArg(), "/Auto"}, "ok");
    EXPECT_EQ(run.rc, 2);
    EXPECT_NE(run.err.find("Unknown keyword: /Auto"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(user.folder() + "/OptimizeResults.html"));
}

TEST(AdminProgram, AutoRebuildIndexRebuildsTheUsersIndex) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 30, 10}, {2, 20, 0, true}});
    const ProgramRun run = m.run({m.configArg(), "+AutoRebuildIndex", "-StartRivnoOnExit"}, "ok");
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_NE(run.err.find("[message box] Do you want to rebuild the search index?"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Rebuilding search index for \"reader\"...\nThe search index was rebuilt successfully.\n"),
              std::string::npos)
        << run.out;
    const std::string index = user.folder() + "/Index/" + search::internal::kSearchDbName;
    EXPECT_EQ(queryRows(index, "SELECT item_id FROM searchable ORDER BY CAST(item_id AS INTEGER)"),
              queryRows(user.archivePath(), "SELECT item_id FROM ( SELECT item_id, MAX(time_created) FROM item WHERE "
                                            "parent_id = 1 GROUP BY secondary_item_id ) ORDER BY item_id"));
    EXPECT_TRUE(std::filesystem::exists(m.logPath()));

    // Declined: nothing runs.
    std::filesystem::remove_all(user.folder() + "/Index");
    const ProgramRun declined = m.run({m.configArg(), "/ARI"}, "cancel");
    EXPECT_EQ(declined.rc, 0);
    EXPECT_FALSE(std::filesystem::exists(index));
}

TEST(AdminProgram, AutoOptimizeReportsAndStampsTheUser) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 20, 5}});
    const ProgramRun run = m.run({m.configArg(), "+AutoOptimize"}, "ok");
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_NE(run.err.find("[message box] Optimize the archive database?"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("The archive database was optimized successfully."), std::string::npos) << run.out;
    EXPECT_NE(testing_support::readFile(user.folder() + "/OptimizeResults.html").find("</html>"), std::string::npos);
    EXPECT_NE(testing_support::readFile(user.folder() + "/config.ini").find("LastOptimizeTime="), std::string::npos);
    EXPECT_EQ(queryOne(user.archivePath(), "PRAGMA integrity_check"), "ok");
}

TEST(AdminProgram, FailedUserGivesExitCodeOneAndTheOthersAreProcessed) {
    Machine m;
    TestUser broken(m.dir.file("users"), "broken", {{1, 3}}), good(m.dir.file("users"), "good", {{1, 3}});
    TestUser::writeFile(broken.archivePath(), std::string(4096, 'x'));
    m.config("DisableRebuildIndexConfirmation=1\n");
    const ProgramRun run = m.run({m.configArg(), "+AutoRebuildIndex"});
    EXPECT_EQ(run.rc, 1);
    EXPECT_NE(run.err.find("[message box] Can't open the archive database for \"broken\"."), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Errors occurred while rebuilding the search indexes."), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(good.folder() + "/Index/" + search::internal::kSearchDbName));
}

TEST(AdminProgram, LinkedUserFolderIsNotListed) {
    Machine m;
    TestUser real(m.dir.file("elsewhere"), "real", {});
    std::filesystem::create_directory_symlink(real.folder(), m.dir.file("users/linked"));
    TestUser plain(m.dir.file("users"), "plain", {});
    const ProgramRun run = m.run({m.configArg()});
    EXPECT_EQ(run.rc, 0);
    EXPECT_NE(run.out.find("- plain\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("linked"), std::string::npos) << run.out;
    EXPECT_NE(testing_support::readFile(m.logPath()).find("it is a symbolic link"), std::string::npos);
}

TEST(AdminProgram, DeleteAllUsersWithTheDeletionSwitchedOffTouchesNoFolder) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 3}});
    m.config("DisableDeleteUser=1\n");
    ProgramRun run = m.run({m.configArg(), "+DeleteAllUsers"}, "yes");
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(user.archivePath()));
    EXPECT_NE(testing_support::readFile(m.logPath()).find("Disabled delete directory: {" + user.folder() + "/}"),
              std::string::npos);
    // No: nothing at all.
    run = m.run({m.configArg(), "+DeleteAllUsers"}, "no");
    EXPECT_EQ(testing_support::readFile(m.logPath()).find("Disabled delete directory"), std::string::npos);
}

// Every user's folder goes, the settings registry kept inside it too: none
// is left behind, not even empty.
TEST(AdminProgram, DeleteAllUsersLeavesNoFolderOfThem) {
    Machine m;
    TestUser first(m.dir.file("users"), "first", {{1, 3}});
    TestUser second(m.dir.file("users"), "second", {});
    const ProgramRun run = m.run({m.configArg(), "+DeleteAllUsers"}, "yes");
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(m.dir.file("users")))
        << std::filesystem::directory_iterator(m.dir.file("users"))->path();
}

TEST(AdminProgram, OneAdministrationProgramAtATime) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 3}});
    std::filesystem::create_directories(m.dir.file("first"));
    // The first one waits in its confirmation box, holding the lock.
    Child first({RIVNO_ADMIN_PROGRAM, m.configArg(), "+AutoRebuildIndex"}, m.env("stdin"), m.dir.file("first"));
    ASSERT_TRUE(first.waitForErr("[message box]")) << first.err();
    const ProgramRun second = m.run({m.configArg(), "+AutoRebuildIndex"});
    EXPECT_EQ(second.rc, 2);
    EXPECT_NE(second.err.find("[message box] Can't run Rivno Administration now.\n\n"), std::string::npos) << second.err;
    first.write("cancel\n");
    EXPECT_EQ(first.wait().rc, 0);
    // Once it has gone, the next one starts.
    EXPECT_EQ(m.run({m.configArg()}).rc, 0);
}

TEST(AdminProgram, MainProgramRefusesToStartWhileAdministrationRuns) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 3}});
    // The machine's own lock folder: the one the main program uses.
    TestUser::writeFile(m.dir.file("admin.ini"), "[Debug]\nAutoRebuildIndexDelay=0\nUsersRoot=" + m.dir.file("users") + "\n");
    std::filesystem::create_directories(m.dir.file("first"));
    Child admin({RIVNO_ADMIN_PROGRAM, m.configArg(), "+AutoRebuildIndex"}, m.env("stdin"), m.dir.file("first"));
    ASSERT_TRUE(admin.waitForErr("[message box]")) << admin.err();
    if (admin.err().find("Can't run Rivno Administration now.") != std::string::npos) {
        GTEST_SKIP() << "a main program of this machine holds the application lock";
    }
    std::filesystem::create_directories(m.dir.file("main"));
    Child rivno({RIVNO_MAIN_PROGRAM}, m.env(""), m.dir.file("main"));
    ProgramRun run;
    const bool ended = rivno.endsWithin(std::chrono::seconds(60), run);
    admin.write("cancel\n");
    ASSERT_TRUE(ended) << "the main program started";
    EXPECT_EQ(run.rc, 1);
    EXPECT_NE(run.err.find("Can't run Rivno now."), std::string::npos) << run.err;
    EXPECT_EQ(admin.wait().rc, 0);
}

TEST(AdminProgram, TheUpgradeProgramsScriptRunsOnceForEveryUser) {
    Machine m;
    TestUser first(m.dir.file("users"), "first", {{1, 5}});
    TestUser second(m.dir.file("users"), "second", {{1, 3}});
    for (const TestUser* user : {&first, &second})
        TestUser::writeFile(user->folder() + "/config.ini", "[System]\nVersion=3.0.4\n");
    std::filesystem::create_directories(m.dir.file("install"));
    std::filesystem::create_directories(m.dir.file("upgrade-run"));
    Child writer({RIVNO_UPGRADE_PROGRAM, "BaseDir=" + m.dir.file("install"), "From=3.0.4", "To=3.4", "+NoADMIN"},
                 m.env(""), m.dir.file("upgrade-run"));
    const ProgramRun written = writer.wait();
    ASSERT_EQ(written.rc, 0) << written.err;
    const std::string script = m.dir.file("install/Rivno.upgrade");
    ASSERT_TRUE(std::filesystem::exists(script));

    // The script waits: the page selects every user and runs it by itself.
    m.config("UpgradeScriptFilename=" + script + "\nIsAdmin=1\n");
    const ProgramRun run = m.run({m.configArg()});
    EXPECT_EQ(run.rc, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Upgrading Rivno for \"first\"...\nUpgrading Rivno for \"second\"...\n"
                           "Rivno has been upgraded successfully.\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(script));
    for (const TestUser* user : {&first, &second}) {
        config::IniFileStore config;
        config.load(tools::FilePath(user->folder() + "/config.ini"));
        EXPECT_EQ(config.getString("System", "Version", std::string()), "3.4") << user->folder();
        EXPECT_EQ(config.getInt("Search", "SearchIndexUpdatesWindowType", 0), 4);
        EXPECT_EQ(queryOne(user->archivePath(), "SELECT from_version FROM upgrade_log"), "3.0.4");
    }
    // Nothing waits any more: a second start has no upgrade to run.
    const ProgramRun again = m.run({m.configArg()});
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(again.out.find("Upgrading Rivno"), std::string::npos) << again.out;
}

namespace {

// A port of 127.0.0.1 that nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The whole answer of the listener on 127.0.0.1 to a GET; empty when
// nothing answered.
std::string httpGet(int port, const std::string& target) { return testing_support::loopbackGet(port, target); }

}  // namespace

// The whole road of an upgrade on the profile of an older release: the
// upgrade program writes the script, the administration program runs it,
// and the main program starts on the upgraded profile and shows its items.
// The profile is one folder: the main program's configuration and data
// folders of the account (both XDG homes alike) and a user of the
// administration program's users folder, which it takes whether it runs
// as root or not, and which reaches no real account.
TEST(AdminProgram, AnOlderReleasesProfileUpgradedOpensInTheMainProgram) {
    Machine m;
    const std::string xdg = m.dir.file("home/xdg");
    const std::string profile = xdg + "/rivno";
    {
        // Channel 1 with revised items, and the rows of a channel 7 whose
        // file is gone.
        TestUser made(xdg, "rivno", {{1, 5, 2}, {7, 2}});
        std::filesystem::remove(made.folder() + "/Channels/ch7.channel");
    }
    // A channel of the main program has its address; nothing answers there.
    {
        config::IniFileStore channel;
        const tools::FilePath path(profile + "/Channels/ch1.channel");
        channel.load(path);
        channel.setString("Config", "RssChannelUrl", "http://127.0.0.1:" + std::to_string(freePort()) + "/c1");
        channel.saveAs(path, true);
    }
    // The tables of release 3.0.3 that this one no longer has.
    {
        xsqlite::DatabaseConn conn{tools::FilePath(profile + "/archive.db")};
        conn.exec("CREATE TABLE downloaded ( parent_id INTEGER , item_id INTEGER , path TEXT , delete_time DATETIME )");
        conn.exec("CREATE TABLE download_queue ( parent_id INTEGER , item_id INTEGER , url TEXT )");
        conn.exec("INSERT INTO download_queue VALUES ( 7 , 1 , 'http://127.0.0.1/x' )");
    }
    TestUser::writeFile(profile + "/Channels/lost.channel", "[Config]\nPreferredDisplayName=Lost\n");
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string token = "roadToken0123456789";
    const std::string configIni = profile + "/config.ini";
    TestUser::writeFile(configIni, "[System]\nVersion=3.0.3\n[Global Options]\nBlackoutTimes=\nAppServerPortNo=" +
                                       std::to_string(port) + "\nHttpApiToken=" + config::encodeSecureString(token) +
                                       "\n");
    // The main program's own conversions of older settings have run on this
    // profile: its start adds no standard channels to update.
    options::markAutoUpgradesDone(tools::FilePath(configIni), true);
    const std::vector<std::string> env = {"RIVNO_NONINTERACTIVE=1",
                                          "RIVNO_ADMIN_ANSWERS=", "HOME=" + m.dir.file("home"), "XDG_DATA_HOME=" + xdg,
                                          "XDG_CONFIG_HOME=" + xdg,
                                          // Headless: the machine's display, if any, is not the test's.
                                          "DISPLAY=", "WAYLAND_DISPLAY="};

    std::filesystem::create_directories(m.dir.file("install"));
    std::filesystem::create_directories(m.dir.file("upgrade-run"));
    Child writer({RIVNO_UPGRADE_PROGRAM, "BaseDir=" + m.dir.file("install"), "From=3.0.3", "To=3.4", "+NoADMIN"}, env,
                 m.dir.file("upgrade-run"));
    const ProgramRun written = writer.wait();
    ASSERT_EQ(written.rc, 0) << written.err;
    const std::string script = m.dir.file("install/Rivno.upgrade");
    ASSERT_TRUE(std::filesystem::exists(script));

    TestUser::writeFile(m.dir.file("admin.ini"), "[Debug]\nLockDir=" + m.dir.file("lock") + "\nUsersRoot=" + xdg +
                                                     "\nUpgradeScriptFilename=" + script + "\nIsAdmin=1\n");
    std::filesystem::create_directories(m.dir.file("admin-run"));
    Child admin({RIVNO_ADMIN_PROGRAM, m.configArg()}, env, m.dir.file("admin-run"));
    const ProgramRun upgraded = admin.wait();
    EXPECT_EQ(upgraded.rc, 0) << upgraded.out << upgraded.err;
    EXPECT_NE(upgraded.out.find("Upgrading Rivno for \"rivno\"...\nRivno has been upgraded successfully.\n"),
              std::string::npos)
        << upgraded.out << upgraded.err;
    EXPECT_FALSE(std::filesystem::exists(script));
    EXPECT_EQ(queryOne(profile + "/archive.db", "SELECT count(*) FROM item WHERE parent_id = 7"), "0");
    EXPECT_EQ(queryOne(profile + "/archive.db", "SELECT count(*) FROM download_queue"), "0");
    EXPECT_TRUE(std::filesystem::exists(profile + "/Purged channels/lost.channel"));

    std::filesystem::create_directories(m.dir.file("main"));
    Child rivno({RIVNO_MAIN_PROGRAM}, env, m.dir.file("main"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The listener answers before the channels have loaded.
    std::string page;
    while ((page = httpGet(port, "/channels/get?id=1&token=" + token)).find("quokka") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(page.find(" 200 "), std::string::npos) << page << rivno.out();
    // Every item of channel 1, in its latest revision.
    for (int k = 0; k < 5; ++k)
        EXPECT_NE(page.find("Item " + std::to_string(k) + " of c1 quokka" + std::to_string(k)), std::string::npos)
            << k << page;
    // Items 0 and 1 were revised.
    for (const char* text : {"Text of item 0 revision 2", "Text of item 1 revision 2", "Text of item 2 revision 1"})
        EXPECT_NE(page.find(text), std::string::npos) << text << page;
    EXPECT_EQ(page.find("Text of item 0 revision 1"), std::string::npos) << page;
    rivno.signal(SIGTERM);
    ProgramRun ran;
    ASSERT_TRUE(rivno.endsWithin(std::chrono::seconds(60), ran));
    EXPECT_EQ(ran.rc, 0) << ran.out;
    EXPECT_NE(ran.out.find("Rivno shut down."), std::string::npos) << ran.out;
    // The main program took the upgraded files as its own version's.
    config::IniFileStore stored;
    stored.load(tools::FilePath(configIni));
    EXPECT_EQ(stored.getString("System", "Version", std::string()), rivno::kVersion);
}

namespace {

// The built rivno, with the program without the desktop beside it when the
// build has one, alone in a bin/ of an install folder of the test's, so
// that the install folder's upgrade script is that folder's and no other
// test's. Hard links, or copies across file systems.
std::string installMainProgram(const std::string& install) {
    std::filesystem::create_directories(install + "/bin");
    const std::filesystem::path built = RIVNO_MAIN_PROGRAM;
    for (const char* name : {"rivno", "rivnoHeadless"}) {
        const std::filesystem::path from = built.parent_path() / name;
        if (!std::filesystem::exists(from)) continue;
        std::error_code linkError;
        std::filesystem::create_hard_link(from, install + "/bin/" + name, linkError);
        if (linkError) std::filesystem::copy_file(from, install + "/bin/" + name);
    }
    std::filesystem::create_directory_symlink(built.parent_path().parent_path() / "Resources", install + "/Resources");
    return install + "/bin/rivno";
}

}  // namespace

// Once the upgrade program has written its script, no start of the engine
// runs on the profile before admin has applied it: the headless start, asked
// for or for want of a display, refuses as the desktop start does, and
// leaves the profile as it was.
TEST(AdminProgram, TheMainProgramRefusesEveryStartWhileAnUpgradeScriptWaits) {
    Machine m;
    const std::string rivno = installMainProgram(m.dir.file("install"));
    const std::string xdg = m.dir.file("home/xdg");
    const int port = freePort();
    std::vector<std::string> env = {"HOME=" + m.dir.file("home"), "XDG_DATA_HOME=" + xdg, "XDG_CONFIG_HOME=" + xdg,
                                    "DISPLAY=", "WAYLAND_DISPLAY="};
    // The profile is the program's own: a first start made it (on a port
    // of the test's).
    std::filesystem::create_directories(xdg + "/rivno");
    TestUser::writeFile(xdg + "/rivno/config.ini",
                        "[System]\nVersion=" + std::string(rivno::kVersion) +
                            "\n[Global Options]\nBlackoutTimes=\nAppServerPortNo=" + std::to_string(port) + "\n");
    {
        std::filesystem::create_directories(m.dir.file("made"));
        Child first({rivno, "--headless"}, env, m.dir.file("made"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (first.out().find("Log: ") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first.signal(SIGTERM);
        ProgramRun made;
        ASSERT_TRUE(first.endsWithin(std::chrono::seconds(60), made));
        ASSERT_EQ(made.rc, 0) << made.out << made.err;
    }
    const std::string archive = xdg + "/rivno/archive.db";
    ASSERT_TRUE(std::filesystem::exists(archive));
    const std::string configBefore = testing_support::readFile(xdg + "/rivno/config.ini");
    const auto archiveTime = std::filesystem::last_write_time(archive);

    std::filesystem::create_directories(m.dir.file("upgrade-run"));
    Child writer({RIVNO_UPGRADE_PROGRAM, "BaseDir=" + m.dir.file("install"), "From=3.3", "To=3.4", "+NoADMIN"}, env,
                 m.dir.file("upgrade-run"));
    ASSERT_EQ(writer.wait().rc, 0);
    ASSERT_TRUE(std::filesystem::exists(m.dir.file("install/Rivno.upgrade")));

    const std::vector<std::vector<std::string>> starts = {{rivno, "--headless"}, {rivno}};
    for (const std::vector<std::string>& start : starts) {
        SCOPED_TRACE(start.size() == 2 ? "--headless" : "no display");
        std::filesystem::remove_all(m.dir.file("refused"));
        std::filesystem::create_directories(m.dir.file("refused"));
        Child refused(start, env, m.dir.file("refused"));
        ProgramRun run;
        ASSERT_TRUE(refused.endsWithin(std::chrono::seconds(60), run)) << "the program started";
        EXPECT_EQ(run.rc, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("Please run Rivno Administration (admin) to upgrade your installation.\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Local port listener"), std::string::npos) << run.out;
        EXPECT_TRUE(httpGet(port, "/").empty()) << "the listener answered";
        EXPECT_EQ(testing_support::readFile(xdg + "/rivno/config.ini"), configBefore);
        EXPECT_EQ(std::filesystem::last_write_time(archive), archiveTime);
    }
}

namespace {

// The environment that preloads the counting file system into the program:
// it dies just before its killAt-th change to a file through SQLite, or,
// with 0, writes how many changes it made to countFile. The sanitizers'
// runtime then no longer comes first among the libraries, which they let
// pass when told to.
std::vector<std::string> killedAtChange(std::vector<std::string> env, int64_t killAt, const std::string& countFile) {
    env.push_back(std::string("LD_PRELOAD=") + RIVNO_KILL_AT_CHANGE_PRELOAD);
    env.push_back("RIVNO_KILL_AT_CHANGE=" + std::to_string(killAt));
    env.push_back("RIVNO_CHANGE_COUNT_FILE=" + countFile);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                  "verify_asan_link_order=0");
    return env;
}

}  // namespace

// A script that asks for the item hashes to be rebuilt is applied only once
// the rebuild has run too: killed at any counted change to the archive,
// during the script's transaction or the rebuild after it, the run that
// follows finishes the rebuild before it reports success and deletes the
// script, and every fingerprint is right again.
TEST(AdminProgram, AnUpgradeKilledDuringTheRehashItAskedForIsFinishedByTheNextRun) {
    const std::vector<ChannelSpec> channels = {{1, 150}, {2, 100}, {3, 57}};
    struct Profile {
        Machine m;
        std::unique_ptr<TestUser> user;
        std::string script;
        std::vector<std::string> right;
        Profile(const std::vector<ChannelSpec>& channels) {
            user = std::make_unique<TestUser>(m.dir.file("users"), "reader", channels);
            right = queryRows(user->archivePath(), "SELECT item_fingerprint FROM item ORDER BY item_id");
            {
                xsqlite::DatabaseConn conn{tools::FilePath(user->archivePath())};
                conn.exec("UPDATE item SET item_fingerprint = 'old-' || item_id");
            }
            script = m.dir.file("Rivno.upgrade");
            TestUser::writeFile(script, "-- @FROM_VERSION = 3.3\nSELECT request_rebuild_item_hashes();\n");
            ::chmod(script.c_str(), 0600);
            m.config("UpgradeScriptFilename=" + script + "\nIsAdmin=1\n");
        }
        int wrong() const {
            return std::stoi(
                queryOne(user->archivePath(), "SELECT count(*) FROM item WHERE item_fingerprint LIKE 'old-%'"));
        }
        ProgramRun run(const std::vector<std::string>& env, const std::string& outDir) {
            std::filesystem::create_directories(outDir);
            Child child({RIVNO_ADMIN_PROGRAM, m.configArg()}, env, outDir);
            return child.wait();
        }
    };

    // The whole run once, to count its changes.
    int64_t changes = 0;
    {
        Profile whole(channels);
        ASSERT_EQ(whole.wrong(), 307);
        const std::string countFile = whole.m.dir.file("changes.txt");
        const ProgramRun run = whole.run(killedAtChange(whole.m.env(""), 0, countFile), whole.m.dir.file("run"));
        ASSERT_EQ(run.rc, 0) << run.out << run.err;
        EXPECT_EQ(whole.wrong(), 0);
        changes = std::stoll(testing_support::readFile(countFile));
        ASSERT_GT(changes, 10);
    }

    int killedWithTheRehashOwed = 0;
    constexpr int kKills = 12;
    for (int k = 1; k <= kKills; ++k) {
        const int64_t killAt = changes * k / (kKills + 1);
        SCOPED_TRACE("killed at change " + std::to_string(killAt) + " of " + std::to_string(changes));
        Profile p(channels);
        const ProgramRun killed =
            p.run(killedAtChange(p.m.env(""), killAt, p.m.dir.file("changes.txt")), p.m.dir.file("killed"));
        ASSERT_EQ(killed.rc, -1) << "not killed: " << killed.out << killed.err;
        ASSERT_TRUE(std::filesystem::exists(p.script));
        const bool applied =
            queryOne(p.user->archivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'upgrade_log'") == "1";
        if (applied && p.wrong() > 0) ++killedWithTheRehashOwed;

        const ProgramRun again = p.run(p.m.env(""), p.m.dir.file("again"));
        EXPECT_EQ(again.rc, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("Rivno has been upgraded successfully."), std::string::npos) << again.out;
        EXPECT_FALSE(std::filesystem::exists(p.script));
        EXPECT_EQ(p.wrong(), 0);
        EXPECT_TRUE(queryRows(p.user->archivePath(), "SELECT item_fingerprint FROM item ORDER BY item_id") == p.right);
        EXPECT_EQ(
            queryOne(p.user->archivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'tmp_item_history_index'"),
            "0");
        EXPECT_EQ(queryOne(p.user->archivePath(), "PRAGMA integrity_check"), "ok");
    }
    // The case of the fault: the script's transaction was committed and the
    // rehash had not finished.
    EXPECT_GT(killedWithTheRehashOwed, 0);
}

// The channel-file steps of an upgrade script run with the administrator's
// rights over a user's files: a link in the user's Channels folder, and a
// file there that is no channel file, are left as they are and named in
// the log; the user's real channel files get the change.
TEST(AdminProgram, AnUpgradeWritesNoChannelFileThroughALinkNorOverOneThatIsNone) {
    Machine m;
    TestUser user(m.dir.file("users"), "reader", {{1, 3}, {2, 2}});
    const std::string channels = user.folder() + "/Channels/";
    const std::string outside = m.dir.file("outside.txt");
    const std::string outsideText = "not the user's to change\n";
    TestUser::writeFile(outside, outsideText);
    std::filesystem::create_symlink(outside, channels + "zz-link.channel");
    std::string noise(100 * 1024, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    TestUser::writeFile(channels + "noise.channel", noise);
    const std::string script = m.dir.file("Rivno.upgrade");
    TestUser::writeFile(script, "-- @FROM_VERSION = 3.3\nSELECT force_update_all_channels();\n");
    ::chmod(script.c_str(), 0600);
    m.config("UpgradeScriptFilename=" + script + "\nIsAdmin=1\n");

    const ProgramRun run = m.run({m.configArg()});
    EXPECT_EQ(run.rc, 0) << run.out << run.err;
    EXPECT_EQ(testing_support::readFile(outside), outsideText);
    EXPECT_TRUE(std::filesystem::is_symlink(channels + "zz-link.channel"));
    EXPECT_EQ(testing_support::readFile(channels + "noise.channel"), noise);
    for (const char* file : {"ch1.channel", "ch2.channel"}) {
        config::IniFileStore channel;
        channel.load(tools::FilePath(channels + file));
        EXPECT_EQ(channel.getString("Settings", "ForceUpdate", "<none>"), "0") << file;
    }
    const std::string log = testing_support::readFile(m.logPath());
    EXPECT_NE(log.find("Skipped the channel file " + channels + "zz-link.channel: it is a symbolic link."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Skipped the channel file " + channels + "noise.channel: it does not read as a channel file."),
              std::string::npos)
        << log;
}

// As root over the machine's users (the users folder stands for their
// homes), the upgrade also takes the profile of the running account where
// its XDG folders put it, which is the profile the main program refused
// on: the script goes only once that profile has run it too.
TEST(AdminProgram, AnUpgradeAlsoTakesTheRunningAccountsOwnProfile) {
    Machine m;
    const std::string xdg = m.dir.file("home/xdg");
    TestUser other(m.dir.file("users"), "other", {{1, 3}});
    TestUser own(xdg, "rivno", {{1, 2}});
    for (const TestUser* user : {&other, &own})
        TestUser::writeFile(user->folder() + "/config.ini", "[System]\nVersion=3.3\n");
    const std::string script = m.dir.file("Rivno.upgrade");
    TestUser::writeFile(script, "-- @FROM_VERSION = 3.3\nSELECT set_version_strings('3.4');\n");
    ::chmod(script.c_str(), 0600);
    m.config("UpgradeScriptFilename=" + script + "\nIsAdmin=1\n");
    const std::vector<std::string> env = {"RIVNO_NONINTERACTIVE=1",
                                          "RIVNO_ADMIN_ANSWERS=", "HOME=" + m.dir.file("home"), "XDG_DATA_HOME=" + xdg,
                                          "XDG_CONFIG_HOME=" + xdg};
    std::filesystem::create_directories(m.dir.file("run"));
    Child admin({RIVNO_ADMIN_PROGRAM, m.configArg()}, env, m.dir.file("run"));
    const ProgramRun run = admin.wait();
    EXPECT_EQ(run.rc, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Upgrading Rivno for \"other\"..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Rivno has been upgraded successfully."), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(script));
    for (const TestUser* user : {&other, &own}) {
        ASSERT_EQ(queryOne(user->archivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'upgrade_log'"), "1")
            << user->folder() << "\n"
            << run.out << testing_support::readFile(xdg + "/rivno/admin.log");
        EXPECT_EQ(queryOne(user->archivePath(), "SELECT from_version FROM upgrade_log"), "3.3") << user->folder();
        EXPECT_NE(testing_support::readFile(user->folder() + "/config.ini").find("Version=3.4"), std::string::npos)
            << user->folder();
    }
}

// An upgrade changes a user's settings with root's rights: a config.ini or
// Channels folder that is a link, and a config.ini that reads as no
// settings, leave that user as it was, named in the log; a pipe among the
// channel files is left out of the backup and named; and no user's fault
// keeps the users after it from their upgrade.
TEST(AdminProgram, AnUpgradeFollowsNoLinkOfAUserAndOneUsersFaultStopsNoOther) {
    Machine m;
    const std::string users = m.dir.file("users");
    TestUser linkedConfig(users, "a-linked-config", {{1, 2}});
    TestUser linkedChannels(users, "b-linked-channels", {{1, 2}});
    TestUser noSettings(users, "c-no-settings", {{1, 2}});
    TestUser pipe(users, "d-pipe", {{1, 2}});
    TestUser plain(users, "e-plain", {{1, 2}});
    for (const TestUser* user : {&linkedConfig, &linkedChannels, &pipe, &plain})
        TestUser::writeFile(user->folder() + "/config.ini", "[System]\nVersion=3.3\n");

    const std::string outsideText = "first line of someone else's file\nsecond line\n";
    TestUser::writeFile(m.dir.file("outside.txt"), outsideText);
    std::filesystem::remove(linkedConfig.folder() + "/config.ini");
    std::filesystem::create_symlink(m.dir.file("outside.txt"), linkedConfig.folder() + "/config.ini");

    std::filesystem::create_directories(m.dir.file("outside-channels"));
    const std::string outsideChannel = "[Config]\nLocalChannelId=1\nPreferredDisplayName=Not yours\n";
    TestUser::writeFile(m.dir.file("outside-channels/x.channel"), outsideChannel);
    std::filesystem::remove_all(linkedChannels.folder() + "/Channels");
    std::filesystem::create_directory_symlink(m.dir.file("outside-channels"), linkedChannels.folder() + "/Channels");

    const std::string prose = "This is a note, not settings.\nIt has no sections.\n";
    TestUser::writeFile(noSettings.folder() + "/config.ini", prose);

    const std::string fifo = pipe.folder() + "/Channels/pipe.channel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string script = m.dir.file("Rivno.upgrade");
    TestUser::writeFile(script,
                        "-- @FROM_VERSION = 3.3\nSELECT force_update_all_channels();\n"
                        "SELECT set_version_strings('3.4');\n");
    ::chmod(script.c_str(), 0600);
    m.config("UpgradeScriptFilename=" + script + "\nIsAdmin=1\n");

    ProgramRun run;
    {
        std::filesystem::create_directories(m.dir.file("run"));
        Child admin({RIVNO_ADMIN_PROGRAM, m.configArg()}, m.env(""), m.dir.file("run"));
        ASSERT_TRUE(admin.endsWithin(std::chrono::seconds(120), run)) << "the upgrade hung";
    }
    EXPECT_EQ(run.rc, 1) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(script)) << "stays for the users left as they were";
    EXPECT_EQ(testing_support::readFile(m.dir.file("outside.txt")), outsideText);
    EXPECT_TRUE(std::filesystem::is_symlink(linkedConfig.folder() + "/config.ini"));
    EXPECT_EQ(testing_support::readFile(m.dir.file("outside-channels/x.channel")), outsideChannel);
    EXPECT_EQ(testing_support::readFile(noSettings.folder() + "/config.ini"), prose);
    const std::string log = testing_support::readFile(m.logPath());
    for (const TestUser* refused : {&linkedConfig, &linkedChannels, &noSettings}) {
        EXPECT_EQ(queryOne(refused->archivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'upgrade_log'"),
                  "0")
            << refused->folder();
        EXPECT_NE(log.find("are not upgraded: " + refused->folder()), std::string::npos) << refused->folder() << log;
    }
    EXPECT_NE(log.find(linkedConfig.folder() + "/config.ini is a symbolic link"), std::string::npos) << log;
    EXPECT_NE(log.find(linkedChannels.folder() + "/Channels is a symbolic link"), std::string::npos) << log;
    EXPECT_NE(log.find(noSettings.folder() + "/config.ini does not read as settings"), std::string::npos) << log;
    EXPECT_NE(log.find("Not copied to the backup: " + fifo + " is not a regular file."), std::string::npos) << log;
    for (const TestUser* upgraded : {&pipe, &plain}) {
        EXPECT_EQ(queryOne(upgraded->archivePath(), "SELECT from_version FROM upgrade_log"), "3.3")
            << upgraded->folder();
        config::IniFileStore config;
        config.load(tools::FilePath(upgraded->folder() + "/config.ini"));
        EXPECT_EQ(config.getString("System", "Version", std::string()), "3.4") << upgraded->folder();
        config::IniFileStore channel;
        channel.load(tools::FilePath(upgraded->folder() + "/Channels/ch1.channel"));
        EXPECT_EQ(channel.getString("Settings", "ForceUpdate", "<none>"), "0") << upgraded->folder();
    }
}
