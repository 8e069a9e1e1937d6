// The program itself on a temporary profile: it updates a local channel,
// answers the listener, and stops in order on SIGTERM.

#include "config/secureString.h"
#include "databaseFilesTestSupport.h"
#include "engineTestSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

extern char** environ;

namespace {

using Server = testing_support::LoopbackHttpServer;

// The program on the temporary home, its output in out.txt (or the file
// given); 0 when it could not be started.
pid_t spawnRivno(testing_support::TempDir& home, const std::string& output = std::string()) {
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg",
                                    "XDG_DATA_HOME=" + home.path() + "/data", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = output.empty() ? home.file("out.txt") : output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = RIVNO_PROGRAM_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// A config.ini of the given version whose listener takes a free port.
void writeProfile(testing_support::TempDir& home, const std::string& version) {
    int port = 0;
    {
        engine_test::PortHolder free(0);
        port = free.port();
    }
    home.write("cfg/rivno/config.ini", engine_test::EngineProfile::withoutBlackout(
                                           "[System]\nVersion=" + version +
                                           "\n[Global Options]\nAppServerPortNo=" + std::to_string(port) + "\n"));
}

TEST(RivnoProgram, RunsHeadlessUntilSigterm) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK",
                             "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>"
                             "<link>http://example.org/</link><description>d</description>"
                             "<item><title>one</title><guid>g1</guid><description>b</description></item>"
                             "<item><title>two</title><guid>g2</guid><description>b</description></item>"
                             "</channel></rss>",
                             {{"Content-Type", "application/rss+xml"}});
    });
    int port = 0;
    {
        engine_test::PortHolder free(0);
        port = free.port();
    }
    testing_support::TempDir home;
    // The user's token of the interface, as the options store it.
    const std::string token = "scriptToken0123456789";
    home.write("cfg/rivno/config.ini",
               engine_test::EngineProfile::withoutBlackout("[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" +
                                                           std::to_string(port) + "\nHttpApiToken=" +
                                                           config::encodeSecureString(token) + "\n"));
    // The user's debug settings switch on thread ids and one message group.
    home.write("data/rivno/debug.ini",
               "[Debug]\nChannelQueueCheckInterval=1\n[MessageLog]\n_EnableThreadIds=1\nChannelUpdateAgent=1\n");
    home.write("cfg/rivno/Channels/local.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");

    const pid_t pid = spawnRivno(home);
    ASSERT_GT(pid, 0);

    // The test reads the archive without keeping it open: a connection of
    // its own would keep the journals beside the files after the program.
    const std::string archivePath = home.path() + "/data/rivno/archive.db";
    EXPECT_TRUE(engine_test::waitUntil(
        [&] {
            return std::filesystem::exists(archivePath) && server.requestCount() > 0 &&
                   engine_test::queryCount(archivePath, "SELECT count(*) FROM item") == 2;
        },
        60));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string answer = engine_test::httpGet(port, "/offline/image/abc", host);
    EXPECT_NE(answer.find("Invalid offline image ID: abc"), std::string::npos) << answer;
    // A thread of the listener opens the archive as well.
    EXPECT_FALSE(engine_test::httpGet(port, "/offline/image/1", host).empty());
    // The pages come from the templates the build put beside the program.
    const std::string refused = engine_test::httpGet(port, "/channels/list", host);
    EXPECT_NE(refused.find("Missing HTTP API token."), std::string::npos) << refused;
    const std::string list = engine_test::httpGet(port, "/channels/list?token=" + token, host);
    EXPECT_NE(list.find(" 200 "), std::string::npos) << list;
    EXPECT_NE(list.find(server.url("/feed")), std::string::npos) << list;
    const std::string page = engine_test::httpGet(port, "/channels/get?id=1&token=" + token, host);
    EXPECT_NE(page.find(" 200 "), std::string::npos) << page;
    EXPECT_NE(page.find("one"), std::string::npos) << page;

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(testing_support::readFile(home.file("out.txt")).find("Rivno shut down."), std::string::npos);
    const std::string log = testing_support::readFile(home.path() + "/data/rivno/Logs/rivno.log");
    EXPECT_NE(log.find("Feed Engine start-up completed."), std::string::npos);
    EXPECT_NE(log.find("Feed Engine shut-down completed."), std::string::npos);
    EXPECT_NE(log.find("ChannelUpdateAgent thread started."), std::string::npos);
    EXPECT_TRUE(
        std::regex_search(log, std::regex("\\d\\d:\\d\\d:\\d\\d <[0-9a-f]{8}> \\| Feed Engine shut-down completed")))
        << log.substr(0, 2000);

    // Every database was closed: no journal is left, and the .db files
    // alone hold the items.
    const std::string dataDir = home.path() + "/data/rivno";
    EXPECT_EQ(engine_test::journalFilesBelow(dataDir), std::vector<std::string>());
    testing_support::TempDir copy;
    ASSERT_GE(engine_test::copyDatabaseFiles(dataDir, copy.path()), 3u);
    EXPECT_EQ(engine_test::queryCount(copy.file("archive.db"), "SELECT count(*) FROM item"), 2);
}

// A second program on a profile that one already runs on would run a second
// engine on the same files: it says why and ends, and the first goes on.
TEST(RivnoProgram, ASecondProgramOnTheSameProfileSaysWhyAndEnds) {
    testing_support::TempDir home;
    writeProfile(home, "3.4.1");
    const pid_t first = spawnRivno(home);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(engine_test::waitUntil(
        [&] { return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos; }, 60))
        << testing_support::readFile(home.file("out.txt"));

    testing_support::TempDir secondOutput;
    const pid_t second = spawnRivno(home, secondOutput.file("out.txt"));
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    const std::string said = testing_support::readFile(secondOutput.file("out.txt"));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("Rivno is already running on this profile (process " + std::to_string(first) + ")"),
              std::string::npos)
        << said;

    siginfo_t ended{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(first), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, 0) << "the first program still runs";
    ::kill(first, SIGTERM);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Once it has ended the profile is free again.
    const pid_t third = spawnRivno(home, secondOutput.file("third.txt"));
    ASSERT_GT(third, 0);
    EXPECT_TRUE(engine_test::waitUntil(
        [&] { return testing_support::readFile(secondOutput.file("third.txt")).find("Log: ") != std::string::npos; },
        60))
        << testing_support::readFile(secondOutput.file("third.txt"));
    ::kill(third, SIGTERM);
    ASSERT_EQ(::waitpid(third, &status, 0), third);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user's very first start: no folders, no config.ini. The program makes
// them, and its global options reach the new config.ini with the standard
// content of a first start.
TEST(RivnoProgram, FirstStartOnAnEmptyHome) {
    testing_support::TempDir home;
    const pid_t pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    const std::string configIni = home.path() + "/cfg/rivno/config.ini";
    EXPECT_TRUE(engine_test::waitUntil(
        [&] { return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos; }, 60))
        << testing_support::readFile(home.file("out.txt"));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testing_support::readFile(home.file("out.txt"));
    config::IniFileStore stored;
    stored.load(tools::FilePath(configIni));
    EXPECT_FALSE(stored.getString("System", "Version", "").empty());
    EXPECT_EQ(stored.getString("AutoUpgrades", "DefineStandardChannelFolders", ""), "0");
    EXPECT_FALSE(stored.getString("Channel Folders", "Node-0.8", "").empty()) << "nine standard folders";
}

// A profile an older version wrote: the first start converts its settings
// and carries on, and so does the next one.
TEST(RivnoProgram, StartsOnAProfileOfAnOlderVersion) {
    testing_support::TempDir home;
    writeProfile(home, "2.9.0");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const pid_t pid = spawnRivno(home);
        ASSERT_GT(pid, 0);
        // Started, or ended by the failed start.
        EXPECT_TRUE(engine_test::waitUntil(
            [&] {
                siginfo_t ended{};
                return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos ||
                       (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        ended.si_pid == pid);
            },
            60));
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string out = testing_support::readFile(home.file("out.txt"));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out.find("Initialization failed"), std::string::npos) << out;
        config::IniFileStore stored;
        stored.load(tools::FilePath(home.path() + "/cfg/rivno/config.ini"));
        EXPECT_EQ(stored.getString("System", "Version", ""), "3.4.1");
    }
}

}  // namespace
