// The program itself on a temporary profile: it updates a local channel,
// answers the listener, and stops in order on SIGTERM.

#include "apiXpath.h"
#include "config/secureString.h"
#include "databaseFilesTestSupport.h"
#include "engineTestSupport.h"
#include "rivno/version.h"
#include "rivnoProgramSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace {

using Server = testing_support::LoopbackHttpServer;
using program_test::call;
using program_test::everyMessageGroup;
using program_test::Reply;
using program_test::spawnRivno;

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
               engine_test::EngineProfile::withoutBlackout(
                   "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                   "\nHttpApiToken=" + config::encodeSecureString(token) + "\n"));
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

// A headless run of bin/rivno becomes the program without the desktop that
// lies beside it (the same process: the pid the caller holds, its signals),
// whose process maps none of the interface's libraries; without one there,
// bin/rivno runs headless itself. Either way it says and does the same.
TEST(RivnoProgram, RunsHeadlessAsTheProgramBesideItOrItself) {
    const std::filesystem::path built = RIVNO_PROGRAM_PATH;
    const std::filesystem::path beside = built.parent_path() / "rivnoHeadless";
    if (!std::filesystem::exists(beside)) GTEST_SKIP() << "this build's rivno has no window and no program beside it";
    // A link to the built rivno alone in a bin/ of its own (a copy where the
    // folders are on different file systems), the build's Resources beside.
    testing_support::TempDir install;
    std::filesystem::create_directories(install.path() + "/bin");
    const std::string alone = install.path() + "/bin/rivno";
    std::error_code linkError;
    std::filesystem::create_hard_link(built, alone, linkError);
    if (linkError) std::filesystem::copy_file(built, alone);
    std::filesystem::create_directory_symlink(built.parent_path().parent_path() / "Resources",
                                              install.path() + "/Resources");

    const std::string noDisplay = "Running headless: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).";
    const std::string asked = "Running headless (--headless): no window, the feed engine alone.";
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string runsAs;
        std::string why;
    };
    const Case cases[] = {
        {"beside", built.string(), {}, beside.string(), noDisplay},
        {"beside, asked", built.string(), {"--headless"}, beside.string(), asked},
        {"alone", alone, {}, alone, noDisplay},
        {"alone, asked", alone, {"--headless"}, alone, asked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir home;
        const int port = program_test::freePort();
        home.write("cfg/rivno/config.ini",
                   engine_test::EngineProfile::withoutBlackout(
                       "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                       "\nHttpApiToken=" + config::encodeSecureString("scriptToken0123456789") + "\n"));
        const pid_t pid = spawnRivno(home, std::string(), c.program, c.arguments);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(engine_test::waitUntil(
            [&] { return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos; }, 60))
            << testing_support::readFile(home.file("out.txt"));
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code procError;
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe", procError), std::filesystem::canonical(c.runsAs));
        const bool mapsQt = testing_support::readFile(proc + "/maps").find("libQt6Core") != std::string::npos;
        EXPECT_EQ(mapsQt, c.runsAs == alone);
        // The page comes from the templates of the install folder above the
        // bin/ that was started.
        Reply list;
        EXPECT_TRUE(engine_test::waitUntil(
            [&] { return (list = call(port, "/channels/list?token=scriptToken0123456789")).status == 200; }, 60))
            << list.body;

        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // A sanitizer build's leak check reports its suppressions after the
        // program's last line.
        std::string output = testing_support::readFile(home.file("out.txt"));
        output =
            output.substr(0, output.find("-----------------------------------------------------\nSuppressions used:"));
        EXPECT_EQ(output, std::string("Rivno ") + rivno::kVersion + "\n" + c.why +
                              "\nLocal port listener: http://127.0.0.1:" + std::to_string(port) +
                              "/\nLog: " + home.path() + "/data/rivno/Logs/rivno.log\nRivno shut down.\n");
    }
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

// The command line: --help shows it and ends, and an option the program
// does not take is refused with the same text (before, either started the
// aggregator headless, for ever, on the user's profile).
TEST(RivnoProgram, HelpShowsTheCommandLineAndAnUnknownOptionIsRefused) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* saysFirst;  // "": the usage alone
    };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--hepl"}, 2, "rivno: unknown option --hepl"},
        {{"-x", "feed://127.0.0.1:9/rss"}, 2, "rivno: unknown option -x"},
        {{"--headless", "--foldrs"}, 2, "rivno: unknown option --foldrs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments.back() : std::string()));
        testing_support::TempDir home;
        const pid_t pid = spawnRivno(home, std::string(), RIVNO_PROGRAM_PATH, c.arguments);
        ASSERT_GT(pid, 0);
        int status = 0;
        // Ends by itself, at once: a started program would wait for SIGTERM.
        ASSERT_TRUE(engine_test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60))
            << testing_support::readFile(home.file("out.txt"));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string said = testing_support::readFile(home.file("out.txt"));
        said = said.substr(0, said.find("-----------------------------------------------------\nSuppressions used:"));
        EXPECT_EQ(said.rfind(c.saysFirst, 0), 0u) << said;
        for (const char* line : {"Usage: rivno [--headless] [URL | feed file]", "--headless ", "--folders ",
                                 "URL | feed file ", "--help, -h, /? "})
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_EQ(said.find("Running headless"), std::string::npos) << said;
        // Nothing of a profile was made.
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/cfg/rivno/config.ini"));
    }
}

// A config.ini as the README has a user write it, with only the listener's
// port: the program keeps the port, writes its version and starts, and the
// next start finds the file as it left it. A file that reads as no settings
// at all is still refused.
TEST(RivnoProgram, StartsOnAHandWrittenConfigurationWithoutAVersion) {
    testing_support::TempDir home;
    const int port = program_test::freePort();
    home.write("cfg/rivno/config.ini", "[Global Options]\nAppServerPortNo=" + std::to_string(port) + "\n");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const pid_t pid = spawnRivno(home);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(engine_test::waitUntil(
            [&] { return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos; }, 60))
            << testing_support::readFile(home.file("out.txt"));
        const std::string out = testing_support::readFile(home.file("out.txt"));
        EXPECT_NE(out.find("Local port listener: http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
            << out;
        program_test::stopRivno(home, pid);
        config::IniFileStore stored;
        stored.load(tools::FilePath(home.path() + "/cfg/rivno/config.ini"));
        EXPECT_EQ(stored.getString("System", "Version", ""), rivno::kVersion);
        EXPECT_EQ(stored.getInt("Global Options", "AppServerPortNo", 0), port);
    }

    testing_support::TempDir damaged;
    damaged.write("cfg/rivno/config.ini", std::string("\x01\x02\xff garbled", 11));
    const pid_t pid = spawnRivno(damaged);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(engine_test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(testing_support::readFile(damaged.file("out.txt")).find("Missing data files version string."),
              std::string::npos);
}

// A brand-new profile whose config.ini a user wrote for this very version:
// nothing in it is an older release's, so the start converts none of its
// values (the number of update agents stays the user's) and asks nothing.
TEST(RivnoProgram, StartsOnAHandWrittenConfigurationOfThisVersionAndConvertsNothing) {
    testing_support::TempDir home;
    const int port = program_test::freePort();
    home.write("cfg/rivno/config.ini", std::string("[System]\nVersion=") + rivno::kVersion +
                                           "\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                                           "\nChannelUpdateAgents=5\nEnableRasCheck=1\nBlackoutTimes=\n");
    const pid_t pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(engine_test::waitUntil(
        [&] { return testing_support::readFile(home.file("out.txt")).find("Log: ") != std::string::npos; }, 60))
        << testing_support::readFile(home.file("out.txt"));
    program_test::stopRivno(home, pid);
    config::IniFileStore stored;
    stored.load(tools::FilePath(home.path() + "/cfg/rivno/config.ini"));
    EXPECT_EQ(stored.getInt("Global Options", "ChannelUpdateAgents", 0), 5);
    EXPECT_FALSE(stored.getBool("Global Options", "EnableConnectionCheck", false));
    EXPECT_EQ(stored.getString("System", "Version", ""), rivno::kVersion);
}

}  // namespace

namespace {

// The sound files below a folder, by name, as often as each is there.
// Under a file-size limit the program's writes fail where they would pass
// it: the program reports it as a full disk, goes on and stops in order,
// instead of ending by SIGXFSZ with no word of why.
TEST(RivnoProgram, AFileSizeLimitFailsWritesAndTheProgramGoesOn) {
    std::string items;
    for (int i = 0; i < 300; ++i) {
        std::string words;
        for (int w = 0; w < 600; ++w) words += "word" + std::to_string(i * 1000 + w) + " ";
        items += "<item><title>Item " + std::to_string(i) + "</title><guid>g" + std::to_string(i) +
                 "</guid><description>" + words + "</description></item>";
    }
    const std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big</title>"
                             "<link>http://example.org/</link><description>d</description>" +
                             items + "</channel></rss>";
    Server server([&](const Server::Request&) {
        return Server::reply(200, "OK", feed, {{"Content-Type", "application/rss+xml"}});
    });
    testing_support::TempDir home;
    writeProfile(home, "3.4.1");
    home.write("data/rivno/debug.ini", "[Debug]\nChannelQueueCheckInterval=1\n");
    home.write("cfg/rivno/Channels/big.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");
    // 1 MiB in the shell's blocks of 512 bytes: the start fits, the feed's
    // items do not.
    const pid_t pid = spawnRivno(home, std::string(), "/bin/sh",
                                 {"-c", std::string("ulimit -f 2048 && exec '") + RIVNO_PROGRAM_PATH + "'"});
    ASSERT_GT(pid, 0);
    const std::string logPath = home.path() + "/data/rivno/Logs/rivno.log";
    int status = 0;
    pid_t ended = 0;
    EXPECT_TRUE(engine_test::waitUntil(
        [&] {
            ended = ::waitpid(pid, &status, WNOHANG);
            return ended != 0 ||
                   testing_support::readFile(logPath).find("database or disk is full") != std::string::npos;
        },
        60))
        << testing_support::readFile(logPath);
    ASSERT_EQ(ended, 0) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                        << testing_support::readFile(home.file("out.txt"));
    program_test::stopRivno(home, pid);
    EXPECT_NE(testing_support::readFile(logPath).find("Feed Engine shut-down completed."), std::string::npos);
}

std::multiset<std::string> soundFilesBelow(const std::string& folder) {
    std::multiset<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".mp3") names.insert(it->path().filename().string());
    return names;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text of an attribute value as the page wrote it.
std::string htmlDecoded(std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}})
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size()))
            text.replace(at, entity.size(), c);
    return text;
}

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::string("-._~").find(c) != std::string::npos)
            out += c;
        else
            out += std::string("%") + hex[u >> 4] + hex[u & 15];
    }
    return out;
}

// A script's view of two update rounds of the program as the README starts
// it: a podcast channel and a plain one on a local server, a page, a mark,
// the downloads and the activity log through the interface, and a log with
// every message group on that never shows the token. The second round is
// the one a script can ask for: with the program stopped it sets the
// channels' ForceUpdate, and the next start updates them.
TEST(RivnoProgram, TwoUpdateRoundsAsAScriptSeesThem) {
    const std::string logo = "GIF89a-the-cast-logo";
    std::atomic<int> round{1};
    std::mutex servedMutex;
    std::multiset<std::string> served;
    Server server([&](const Server::Request& request) {
        {
            std::lock_guard<std::mutex> guard(servedMutex);
            served.insert(request.target);
        }
        const std::string base = "http://" + request.header("Host");
        const auto item = [](const std::string& id, const std::string& title, const std::string& extra) {
            return "<item><title>" + title + "</title><link>http://example.org/" + id + "</link><guid>" + id +
                   "</guid><description>About " + title + "</description>" + extra + "</item>";
        };
        const auto feed = [](const std::string& title, const std::string& extra, const std::string& items) {
            return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                   "</title><link>http://example.org/</link><description>d</description>" + extra + items +
                   "</channel></rss>";
        };
        const auto enclosure = [&](const std::string& file) {
            return "<enclosure url=\"" + base + "/" + file + "\" length=\"20\" type=\"audio/mpeg\"/>";
        };
        if (request.target == "/cast") {
            std::string items = item("e1", "Episode 1", enclosure("ep1.mp3")) + item("e2", "Episode 2", "");
            if (round == 2) items = item("e3", "Episode 3", enclosure("ep3.mp3")) + items;
            return Server::reply(200, "OK",
                                 feed("Cast",
                                      "<image><url>" + base +
                                          "/logo.gif</url><title>Cast</title><link>"
                                          "http://example.org/</link></image>",
                                      items),
                                 {{"Content-Type", "application/rss+xml"}});
        }
        if (request.target == "/news") {
            std::string items;
            for (int i = round == 2 ? 4 : 3; i >= 1; --i)
                items += item("n" + std::to_string(i), "News " + std::to_string(i), "");
            return Server::reply(200, "OK", feed("News", "", items), {{"Content-Type", "application/rss+xml"}});
        }
        if (request.target == "/logo.gif") return Server::reply(200, "OK", logo, {{"Content-Type", "image/gif"}});
        if (request.target.size() > 4 && request.target.substr(request.target.size() - 4) == ".mp3")
            return Server::reply(200, "OK", "ID3-audio-of" + request.target, {{"Content-Type", "audio/mpeg"}});
        return Server::reply(404, "Not Found", "no");
    });
    const auto servedCount = [&](const std::string& target) {
        std::lock_guard<std::mutex> guard(servedMutex);
        return served.count(target);
    };

    int port = 0;
    {
        engine_test::PortHolder free(0);
        port = free.port();
    }
    testing_support::TempDir home;
    // What a user sets: the listener's port and token, and a page template
    // of their own for the plain channel, whose items the page loads after
    // it.
    const std::string token = "scriptToken0123456789";
    home.write("cfg/rivno/config.ini",
               engine_test::EngineProfile::withoutBlackout(
                   "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                   "\nHttpApiToken=" + config::encodeSecureString(token) + "\n"));
    // The user's debug settings: every message group, and the download
    // manager's first look at its queue at once instead of three minutes
    // after the start.
    home.write("data/rivno/debug.ini",
               "[Debug]\nDownloadManagerInitSleep=0\nDownloadManagerIdleWakeUpInterval=1\n" + everyMessageGroup());
    const std::string templates = home.path() + "/cfg/rivno/Templates/Async/";
    home.write("cfg/rivno/Templates/Async/defaultItemBody.include", "<b>{%ITEM-METADATA% name!}</b>");
    home.write("cfg/rivno/Templates/Async/page.template",
               "<p>req={%ASYNC-ITEM_CONTENT-REQID%};</p><a href=\"/channels/list?token={%API-TOKEN%}\">all</a>"
               "{%REPEAT% FeedItems}<i>id={%ITEM-ID%};</i>{%INCLUDE% defaultItemBody.include}{%/REPEAT%}");
    home.write("cfg/rivno/Channels/cast.channel", "[Config]\nRssChannelUrl=" + server.url("/cast") + "\n");
    // A channel whose feed has gone: its error is a line of the log.
    home.write("cfg/rivno/Channels/gone.channel", "[Config]\nRssChannelUrl=" + server.url("/gone") + "\n");
    home.write("cfg/rivno/Channels/news.channel", "[Config]\nRssChannelUrl=" + server.url("/news") +
                                                      "\n[Settings]\nChannelSummaryTemplateFilename=" + templates +
                                                      "page.template\n");
    const std::string withToken = "token=" + token;
    const auto listed = [&](const std::string& name, const std::string& element) {
        const std::vector<std::string> values =
            api_test::xpath(call(port, "/channels/list?" + withToken).body,
                            "/rivnoApiResponse/channels/channel[name='" + name + "']/" + element);
        return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
    };
    const auto activityLog = [&] { return call(port, "/logs/activity?" + withToken).body; };
    const auto stop = [&](pid_t pid) { program_test::stopRivno(home, pid); };

    // Round one: the first start updates both new channels.
    pid_t pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return listed("Cast", "newItems") == "2"; }, 120))
        << listed("Cast", "newItems") << testing_support::readFile(home.file("out.txt"));
    ASSERT_TRUE(engine_test::waitUntil([&] { return listed("News", "newItems") == "3"; }, 120));
    const std::string castId = listed("Cast", "@id");
    const std::string newsId = listed("News", "@id");
    EXPECT_EQ(listed("News", "unreadItems"), "3");

    // The episode's enclosure arrives, and the channel's image is kept for
    // offline use: the program serves it without asking the server again.
    EXPECT_TRUE(engine_test::waitUntil([&] { return soundFilesBelow(home.path()).count("ep1.mp3") == 1; }, 120));
    EXPECT_TRUE(engine_test::waitUntil([&] { return call(port, "/offline/image/!" + castId).body == logo; }, 120));
    EXPECT_EQ(servedCount("/logo.gif"), 1u);

    // The activity log tells the run so far.
    const std::string episode1 = server.url("/ep1.mp3");
    const std::vector<std::string> roundOneLines = {
        "Rivno started OK: 3 channels loaded.",
        // A new channel is named by its address until its first feed names it.
        "Getting the latest feed for \"" + server.url("/cast") + "\".",
        "Updated \"Cast\" OK (received 2 new items).",
        "Updated \"News\" OK (received 3 new items).",
        "Auto-downloading <" + episode1 + ">.",
        "Auto-download complete: " + episode1 + " (saved as ",
        "\"" + server.url("/gone") + "\" error: ",
    };
    EXPECT_TRUE(engine_test::waitUntil(
        [&] {
            const std::string log = activityLog();
            for (const std::string& line : roundOneLines)
                if (log.find(line) == std::string::npos) return false;
            return true;
        },
        60))
        << activityLog();

    // The plain channel's page, whose items come one by one after it.
    const Reply page = call(port, "/channels/get?id=" + newsId + "&async=1&" + withToken);
    EXPECT_EQ(page.status, 200);
    std::smatch request;
    ASSERT_TRUE(std::regex_search(page.body, request, std::regex("req=([0-9]+);"))) << page.body;
    std::smatch internal;
    ASSERT_TRUE(std::regex_search(page.body, internal, std::regex("token=([^\"]+)\""))) << page.body;
    const std::string internalToken = htmlDecoded(internal[1].str());
    EXPECT_NE(internalToken, token);
    std::vector<std::string> itemIds;
    const std::regex idPattern("id=([0-9]+);");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), idPattern); it != std::sregex_iterator();
         ++it)
        itemIds.push_back((*it)[1].str());
    ASSERT_EQ(itemIds.size(), 3u) << page.body;
    std::set<std::string> contents;
    for (const std::string& id : itemIds)
        contents.insert(call(port, "/channels/_getItem?req=" + request[1].str() + "&id=" + id + "&" + withToken).body);
    EXPECT_EQ(contents, (std::set<std::string>{"<b>News 1</b>", "<b>News 2</b>", "<b>News 3</b>"}));
    EXPECT_EQ(call(port, "/channels/_getItem?req=" + request[1].str() + "&id=0&" + withToken).body, "");
    // The page has shown them: no longer new, still unread until marked.
    EXPECT_EQ(listed("News", "newItems"), "0");
    EXPECT_EQ(call(port, "/feedItems/update?id=" + itemIds.front() + "&read=1&" + withToken).status, 200);
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed("News", "unreadItems") == "2"; }, 60))
        << listed("News", "unreadItems");
    stop(pid);

    // Round two: a script asks for the update at the next start.
    program_test::forceUpdateAtNextStart(home, {"cast.channel", "news.channel"});
    round = 2;
    pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    // The new episode joins the two that no page has shown yet.
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed("Cast", "newItems") == "3"; }, 120))
        << listed("Cast", "newItems");
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed("News", "newItems") == "1"; }, 120))
        << listed("News", "newItems");
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed("News", "unreadItems") == "3"; }, 60))
        << listed("News", "unreadItems");
    EXPECT_TRUE(engine_test::waitUntil([&] { return soundFilesBelow(home.path()).count("ep3.mp3") == 1; }, 120));
    EXPECT_TRUE(engine_test::waitUntil(
        [&] {
            const std::string log = activityLog();
            return log.find("Updated \"Cast\" OK (received 1 new item).") != std::string::npos &&
                   log.find("Updated \"News\" OK (received 1 new item).") != std::string::npos &&
                   log.find("Auto-download complete: " + server.url("/ep3.mp3")) != std::string::npos;
        },
        60))
        << activityLog();
    stop(pid);

    // Each enclosure came once and is on disk once.
    EXPECT_EQ(soundFilesBelow(home.path()), (std::multiset<std::string>{"ep1.mp3", "ep3.mp3"}));
    EXPECT_EQ(servedCount("/ep1.mp3"), 1u);
    EXPECT_EQ(servedCount("/ep3.mp3"), 1u);

    // The log of both runs, every group on, names no token: neither the
    // user's nor the one the program hands its own pages.
    const std::string log = lowerCase(testing_support::readFile(home.path() + "/data/rivno/Logs/rivno.log"));
    EXPECT_NE(log.find("/channels/list"), std::string::npos);
    EXPECT_EQ(log.find(lowerCase(token)), std::string::npos);
    for (const std::string& secret : {internalToken, percentEncoded(internalToken)}) {
        EXPECT_EQ(log.find(lowerCase(secret)), std::string::npos) << secret;
    }
    // The install folder holds all the program reads at start.
    EXPECT_EQ(log.find("can't install the stopwords"), std::string::npos);
}

// A stop while an enclosure comes down: the transfer ends, the program
// exits 0 with no crash report, no temporary file and every database
// closed. The episode it cut off waits its retry interval (an hour); the
// episodes queued after it were never tried, and the next start fetches
// them whole at once.
TEST(RivnoProgram, SigtermDuringAnEnclosureDownloadEndsItAndTheNextStartFetchesTheRest) {
    const std::string episode(64 * 1024, 'a');
    std::atomic<bool> slow{true};
    std::atomic<int> episodeGets{0};
    Server server([&](const Server::Request& request) -> Server::Script {
        const std::string base = "http://" + request.header("Host");
        if (request.target == "/cast") {
            std::string items;
            for (const char* n : {"1", "2", "3"})
                items += std::string("<item><title>Episode ") + n + "</title><link>http://example.org/e" + n +
                         "</link><guid>e" + n + "</guid><description>One</description><enclosure url=\"" + base +
                         "/ep" + n + ".mp3\" length=\"" + std::to_string(episode.size()) +
                         "\" type=\"audio/mpeg\"/></item>";
            return Server::reply(200, "OK",
                                 "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Cast</title>"
                                 "<link>http://example.org/</link><description>d</description>" +
                                     items + "</channel></rss>",
                                 {{"Content-Type", "application/rss+xml"}});
        }
        if (request.target.rfind("/ep", 0) == 0) {
            ++episodeGets;
            if (!slow) return Server::reply(200, "OK", episode, {{"Content-Type", "audio/mpeg"}});
            // The headers and the first bytes, then a server that stalls.
            return Server::Script{Server::send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                                               std::to_string(episode.size()) + "\r\n\r\n" + episode.substr(0, 1024)),
                                  Server::drip(episode.substr(1024, 64), 200), Server::hang()};
        }
        return Server::reply(404, "Not Found", "no");
    });
    int port = 0;
    {
        engine_test::PortHolder free(0);
        port = free.port();
    }
    testing_support::TempDir home;
    home.write("cfg/rivno/config.ini",
               engine_test::EngineProfile::withoutBlackout(
                   "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) + "\n"));
    home.write("data/rivno/debug.ini", "[Debug]\nDownloadManagerInitSleep=0\nDownloadManagerIdleWakeUpInterval=1\n");
    home.write("cfg/rivno/Channels/cast.channel",
               "[Config]\nRssChannelUrl=" + server.url("/cast") + "\n[Settings]\nIsAutoDownloadEnabled=1\n");
    const auto filesNamed = [&](const std::string& prefix, const std::string& extension) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && entry.path().extension() == extension) found.push_back(name);
        }
        return found;
    };

    pid_t pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::waitUntil([&] { return episodeGets.load() > 0; }, 120))
        << testing_support::readFile(home.file("out.txt"));
    // The transfer is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string output = testing_support::readFile(home.file("out.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "") << "\n"
        << output;
    EXPECT_NE(output.find("Rivno shut down."), std::string::npos) << output;
    EXPECT_EQ(engine_test::journalFilesBelow(home.path() + "/data/rivno"), std::vector<std::string>());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        EXPECT_NE(entry.path().filename().string().rfind("crash-", 0), 0u) << entry.path();
    EXPECT_EQ(filesNamed("download", ".tmp"), std::vector<std::string>());
    EXPECT_EQ(soundFilesBelow(home.path()).size(), 0u);
    // The stop ended the pass: the episodes after the one it cut off were
    // not asked for.
    EXPECT_EQ(episodeGets.load(), 1);

    // Started again, with the server quick: the two episodes the stop left
    // due arrive whole; the one it cut off waits for its retry time.
    slow = false;
    pid = spawnRivno(home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(engine_test::waitUntil([&] { return soundFilesBelow(home.path()).size() == 2; }, 120))
        << testing_support::readFile(home.file("out.txt"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    program_test::stopRivno(home, pid);
    const std::multiset<std::string> episodes = soundFilesBelow(home.path());
    EXPECT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes.count("ep1.mp3"), 0u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (entry.path().extension() == ".mp3") {
            EXPECT_EQ(testing_support::readFile(entry.path().string()), episode) << entry.path();
        }
    }
}

}  // namespace
