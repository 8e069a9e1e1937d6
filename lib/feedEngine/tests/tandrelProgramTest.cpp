// The program with the e-mail hook library attached to channels the way a
// user attaches it: the shipped hook file and library in a folder of the
// user's, the hook's settings in the channel files, the SMTP account in
// the global options, and mail to an SMTP server on 127.0.0.1.

#include "config/iniFileStore.h"
#include "config/secureString.h"
#include "engineTestSupport.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "rivnoProgramSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/loopbackSmtpServer.h"
#include "testing/tempDir.h"
#include "tools/emailSettings.h"
#include "tools/path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Server = testing_support::LoopbackHttpServer;
using SmtpSink = testing_support::LoopbackSmtpServer;

const char* const kPassword = "sm7p-Pa55word-of-the-user";

// A mail as a reader's mail program sees it.
struct ReadMail {
    std::string subject, from, to, body;
    std::vector<std::string> recipients;  // the envelope's, as the server heard them
};

ReadMail readMail(const SmtpSink::Mail& mail) {
    testing_support::TempDir dir;
    const std::string script = dir.write("read.py",
                                         "import email, sys\n"
                                         "from email.header import decode_header, make_header\n"
                                         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                                         "for name in ('Subject', 'From', 'To'):\n"
                                         "    print(str(make_header(decode_header(m[name] or ''))))\n"
                                         "part = [p for p in m.walk() if not p.is_multipart()][0]\n"
                                         "sys.stdout.write(part.get_payload(decode=True).decode('utf-8'))\n");
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = {"python3", script, dir.write("mail.eml", mail.data)};
    options.captureStdout = options.captureStderr = true;
    child.spawn(options);
    std::string out, err;
    platform::StringCaptureSink outSink(out), errSink(err);
    const int64_t deadline = platform::monotonicNanos() + int64_t(60) * 1000000000;
    const bool exited =
        child.collect(&outSink, &errSink, nullptr, deadline, 16u << 20) == platform::ChildProcess::Outcome::Exited;
    EXPECT_TRUE(exited && child.exitCode() == 0) << err << mail.data;
    if (!exited) child.killGroup(0);

    ReadMail read;
    std::istringstream lines(out);
    std::getline(lines, read.subject);
    std::getline(lines, read.from);
    std::getline(lines, read.to);
    read.body.assign(std::istreambuf_iterator<char>(lines), {});
    std::istringstream commands(mail.commands);
    for (std::string line; std::getline(commands, line);)
        if (line.rfind("RCPT TO:", 0) == 0) read.recipients.push_back(line.substr(8));
    return read;
}

// Two channels with the hook: "News" mails each update's new items in one
// mail, "Quiet" mails item by item. The first start updates both, with new
// items in each; at the second, asked for as a script asks for it, only
// News has a new item. So the server hears one mail per channel and round
// that brought items, with the subject and recipients of that channel's
// settings, and nothing for Quiet's empty round. The user's SMTP password
// (without one the sender sends nothing) is in no log, with every message
// group of the program on and the library's own dump of each mail.
TEST(TandrelProgram, MailsEachUpdateWithNewItemsOfItsChannel) {
    std::atomic<int> round{1};
    Server server([&](const Server::Request& request) {
        const auto item = [](const std::string& id, const std::string& title) {
            return "<item><title>" + title + "</title><link>http://example.org/" + id + "</link><guid>" + id +
                   "</guid><description>About " + title + "</description></item>";
        };
        const auto feed = [](const std::string& title, const std::string& items) {
            return Server::reply(200, "OK",
                                 "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                                     "</title><link>http://example.org/</link><description>d</description>" + items +
                                     "</channel></rss>",
                                 {{"Content-Type", "application/rss+xml"}});
        };
        if (request.target == "/news") {
            std::string items;
            for (int i = round == 2 ? 4 : 3; i >= 1; --i)
                items += item("n" + std::to_string(i), "News " + std::to_string(i));
            return feed("News", items);
        }
        if (request.target == "/quiet") return feed("Quiet", item("q1", "Only story"));
        return Server::reply(404, "Not Found", "no");
    });
    SmtpSink sink;

    testing_support::TempDir home;
    const int port = program_test::freePort();
    // The listener's port and token, and the user's mail account, its
    // secrets enciphered as the options keep them.
    const std::string token = "scriptToken0123456789";
    const std::string configIni =
        home.write("cfg/rivno/config.ini",
                   engine_test::EngineProfile::withoutBlackout(
                       "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                       "\nHttpApiToken=" + config::encodeSecureString(token) + "\n"));
    {
        config::IniFileStore options;
        options.load(tools::FilePath(configIni));
        tools::SmtpServerConfig smtp;
        smtp.setAddress(sink.address());
        smtp.setUserName("reader");
        smtp.setPassword(kPassword);
        smtp.setFromAddress("rivno@example.test");
        tools::SmtpServerConfig::save(options, smtp);
        options.saveAs(tools::FilePath(configIni), true);
    }
    home.write("data/rivno/debug.ini", "[Debug]\nChannelQueueCheckInterval=1\n" + program_test::everyMessageGroup());

    // The shipped hook file and library, copied where the user keeps
    // them, with the library's own log and its dump of each mail on.
    const std::string hooks = home.path() + "/data/rivno/Hooks/";
    std::filesystem::create_directories(hooks);
    std::filesystem::create_directories(home.path() + "/cfg/rivno/Channels");
    std::filesystem::copy_file(testing_support::sourceDir() + "/hooks/tandrel/Tandrel.hook", hooks + "Tandrel.hook");
    std::filesystem::copy_file(TANDREL_LIBRARY, hooks + "libTandrel.so");
    const std::string libraryLog = home.file("tandrel.log");
    home.write("data/rivno/Hooks/libTandrel.ini",
               "[Debug]\nLogFile=+" + libraryLog + "\nDumpEmails=1\n[MessageLog]\nTandrel=1\nTandrelProgress=1\n");
    // The hook's settings as the channel's dialog saves them; News keeps
    // the hook file's default subject.
    const auto writeChannel = [&](const std::string& name, const std::string& feed,
                                  const std::vector<std::pair<std::string, std::string>>& settings) {
        config::IniFileStore channel;
        channel.setString("Config", "RssChannelUrl", server.url(feed));
        channel.setString("Channel Hooks", "ChannelHook1", hooks + "Tandrel.hook");
        for (const auto& [key, value] : settings) channel.setString("ChannelHookConfig-1", key, value);
        channel.saveAs(tools::FilePath(home.path() + "/cfg/rivno/Channels/" + name), true);
    };
    writeChannel(
        "news.channel", "/news",
        {{"Send-To Email Address", "editor@example.test; desk@example.test,,"}, {"Consolidate New Feed Items", "1"}});
    writeChannel("quiet.channel", "/quiet",
                 {{"Send-To Email Address", "quiet@example.test"},
                  {"From Email Address", "quiet-feeds@example.test"},
                  {"Email Subject Line", "{%CHANNEL-NAME%} mail: {%DEFAULT-SUBJECT-LINE%}"}});

    const auto activityLog = [&] { return program_test::call(port, "/logs/activity?token=" + token).body; };
    // A round ends with its lines in the activity log and its mails at the
    // server, or at once when a channel could not load its hook.
    const auto roundEnds = [&](const std::vector<std::string>& lines, size_t mails) {
        return engine_test::waitUntil(
            [&] {
                const std::string log = activityLog();
                if (log.find("Can't load channel hook") != std::string::npos) return true;
                for (const std::string& line : lines)
                    if (log.find(line) == std::string::npos) return false;
                return sink.mails().size() >= mails;
            },
            120);
    };
    // The round's activity log, and the program stopped. A round without
    // the hook says nothing of what follows: the test ends there.
    const auto endRound = [&](pid_t pid) {
        const std::string log = activityLog();
        program_test::stopRivno(home, pid);
        return log;
    };

    // Round one: both channels are new and bring items.
    pid_t pid = program_test::spawnRivno(home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        roundEnds({"Updated \"News\" OK (received 3 new items).", "Updated \"Quiet\" OK (received 1 new item)."}, 2))
        << activityLog() << testing_support::readFile(home.file("out.txt"));
    {
        const std::string log = endRound(pid);
        ASSERT_EQ(log.find("Can't load channel hook"), std::string::npos) << log;
    }
    const size_t afterRoundOne = sink.mails().size();
    EXPECT_EQ(afterRoundOne, 2u);

    // Round two: News has one new item, Quiet none.
    program_test::forceUpdateAtNextStart(home, {"news.channel", "quiet.channel"});
    round = 2;
    pid = program_test::spawnRivno(home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(roundEnds({"Updated \"News\" OK (received 1 new item).", "Updated \"Quiet\" OK."}, afterRoundOne + 1))
        << activityLog() << testing_support::readFile(home.file("out.txt"));
    {
        const std::string log = endRound(pid);
        ASSERT_EQ(log.find("Can't load channel hook"), std::string::npos) << log;
    }

    std::vector<ReadMail> news, quiet;
    for (const SmtpSink::Mail& mail : sink.mails()) {
        ReadMail read = readMail(mail);
        (read.to.find("quiet@") != std::string::npos ? quiet : news).push_back(read);
    }
    ASSERT_EQ(news.size(), 2u);
    ASSERT_EQ(quiet.size(), 1u);
    const std::vector<std::string> newsDesk = {"<editor@example.test>", "<desk@example.test>"};
    EXPECT_EQ(news[0].subject, "Rivno: News - 3 new items");
    EXPECT_EQ(news[0].recipients, newsDesk);
    EXPECT_EQ(news[0].from, "rivno@example.test");
    EXPECT_EQ(news[0].body, "http://example.org/n3\nhttp://example.org/n2\nhttp://example.org/n1\n\n");
    EXPECT_EQ(news[1].subject, "Rivno: News - News 4");
    EXPECT_EQ(news[1].recipients, newsDesk);
    EXPECT_EQ(news[1].body, "http://example.org/n4\n\n");
    EXPECT_EQ(quiet[0].subject, "Quiet mail: Rivno: Quiet - Only story");
    EXPECT_EQ(quiet[0].recipients, std::vector<std::string>{"<quiet@example.test>"});
    EXPECT_EQ(quiet[0].from, "quiet-feeds@example.test");
    EXPECT_EQ(quiet[0].body, "http://example.org/q1\n");

    const std::string programLog = testing_support::readFile(home.path() + "/data/rivno/Logs/rivno.log");
    // The request files went to the log, and the library logged its mails.
    EXPECT_NE(programLog.find("ChannelHookParameters"), std::string::npos);
    EXPECT_NE(testing_support::readFile(libraryLog).find("Email dump:"), std::string::npos);
    for (const std::string& file :
         {programLog, testing_support::readFile(home.file("out.txt")), testing_support::readFile(libraryLog)})
        EXPECT_EQ(file.find(kPassword), std::string::npos);
}

// A channel given the hook without a recipient: the hook says why it sends
// nothing, and the headless program's log, which is all its user has, says
// it too with the hook's name.
TEST(TandrelProgram, AHookWithoutARecipientSaysWhyInTheProgramsLog) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK",
                             "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Unsent</title>"
                             "<link>http://example.org/</link><description>d</description><item><title>One</title>"
                             "<guid>u1</guid><description>d</description></item></channel></rss>",
                             {{"Content-Type", "application/rss+xml"}});
    });
    testing_support::TempDir home;
    const int port = program_test::freePort();
    const std::string token = "scriptToken0123456789";
    home.write("cfg/rivno/config.ini",
               engine_test::EngineProfile::withoutBlackout(
                   "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" + std::to_string(port) +
                   "\nHttpApiToken=" + config::encodeSecureString(token) + "\n"));
    home.write("data/rivno/debug.ini", "[Debug]\nChannelQueueCheckInterval=1\n");
    const std::string hooks = home.path() + "/data/rivno/Hooks/";
    std::filesystem::create_directories(hooks);
    std::filesystem::copy_file(testing_support::sourceDir() + "/hooks/tandrel/Tandrel.hook", hooks + "Tandrel.hook");
    std::filesystem::copy_file(TANDREL_LIBRARY, hooks + "libTandrel.so");
    config::IniFileStore channel;
    channel.setString("Config", "RssChannelUrl", server.url("/unsent"));
    channel.setString("Channel Hooks", "ChannelHook1", hooks + "Tandrel.hook");
    std::filesystem::create_directories(home.path() + "/cfg/rivno/Channels");
    channel.saveAs(tools::FilePath(home.path() + "/cfg/rivno/Channels/unsent.channel"), true);

    const std::string logFile = home.path() + "/data/rivno/Logs/rivno.log";
    const std::string said = "You must configure an email address to send to.";
    const pid_t pid = program_test::spawnRivno(home);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        engine_test::waitUntil([&] { return testing_support::readFile(logFile).find(said) != std::string::npos; }, 120))
        << program_test::call(port, "/logs/activity?token=" + token).body << testing_support::readFile(logFile);
    program_test::stopRivno(home, pid);
    const std::string log = testing_support::readFile(logFile);
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', at) + 1;
    EXPECT_NE(log.substr(lineStart, at - lineStart).find("Channel hook "), std::string::npos)
        << log.substr(lineStart, at - lineStart + said.size());
}

}  // namespace
