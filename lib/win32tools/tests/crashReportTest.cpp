#include "win32tools/crashReport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "misc/runtimeError.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"
#include "xlog/messageGroup.h"

#ifndef RIVNO_CRASH_SENDER
#error "RIVNO_CRASH_SENDER names the crash sender program"
#endif

namespace {

using win32tools::CrashReportSettings;
using win32tools::CrashRptGuard;

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Unpacks the archive into the folder; true when tar succeeded.
bool unpack(const std::string& archive, const std::string& folder) {
    platform::ChildProcess tar;
    platform::SpawnOptions options;
    options.argv = {"tar", "-xzf", archive, "-C", folder};
    tar.spawn(options);
    return tar.collect(nullptr, nullptr, nullptr, platform::monotonicNanos() + 60'000'000'000, 0) ==
               platform::ChildProcess::Outcome::Exited &&
           tar.exitCode() == 0;
}

// Settings that keep everything inside the test's folder.
CrashReportSettings testSettings(const testing_support::TempDir& dir) {
    CrashReportSettings settings;
    settings.reportFolder = tools::DirPath(dir.path() + "/reports/");
    settings.senderPath = tools::FilePath(RIVNO_CRASH_SENDER);
    settings.buildInfoFile = tools::FilePath(dir.write("build.info", "build 42\n"));
    return settings;
}

class CrashReport : public ::testing::Test {
protected:
    CrashReport() {
        platform::Registry::setCurrentUserFile(
            dir_.write("registry.ini",
                       "[Software\\Rivno\\Rivno\\lang]\nDremix=sz:eng\nAccessToken=sz:abc123\n"
                       "[Software\\Rivno\\Window]\nBlob=binary:00ff10\n[Software\\Other]\nPassword=sz:hunter2\n"));
    }
    ~CrashReport() override { platform::Registry::setCurrentUserFile(""); }
    testing_support::TempDir dir_;
};

TEST(CrashReportRedaction, SecretsAreBlanked) {
    struct Case {
        const char *text, *redacted;
    };
    const Case cases[] = {
        {"GET http://joe:s3cret@example.com/feed", "GET http://joe:***@example.com/feed"},
        {"ftp://anon@ftp.example.com/x", "ftp://anon@ftp.example.com/x"},
        {"url=https://x/api?token=abc&page=2", "url=https://x/api?token=***&page=2"},
        {"SmtpPassword = 'p a s s' rest", "SmtpPassword = '***' rest"},
        {"Authorization: Basic am9lOnNlY3JldA==\nnext", "Authorization: ***\nnext"},
        {"Cookie: a=1; b=2\r\nHost: x", "Cookie: ***\r\nHost: x"},
        {"api_key:xyz, other", "api_key:***, other"},
        {"Channel updated: 12 new items", "Channel updated: 12 new items"},
        {"monkey=banana", "monkey=***"},
        {"password=", "password="},
        {R"({"user":"joe","password":"hunter2"})", R"({"user":"joe","password":"***"})"},
        {R"({"token": "abc", "n": 1})", R"({"token": "***", "n": 1})"},
        {R"({"client_secret" : "s p a c e"})", R"({"client_secret" : "***"})"},
        {R"({"password":"a\"b","next":1})", R"({"password":"***","next":1})"},
        {R"({"apiToken":12345})", R"({"apiToken":***})"},
        {R"({'secret': 'x'})", R"({'secret': '***'})"},
        {R"(body="{\"password\":\"hunter2\"}")", R"(body="{\"password\":\"***\"}")"},
        {R"({"title":"token economy","url":"x"})", R"({"title":"token economy","url":"x"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(win32tools::redactSecrets(c.text), c.redacted) << c.text;
}

TEST(CrashReportRedaction, RegistryKeepsOnlyTheProgramsKey) {
    const std::string registry =
        "[Software\\Rivno]\nInstallId=sz:7\n[Software\\Rivno\\Rivno\\lang]\nDremix=sz:eng\nUserPassword=sz:x\n"
        "[Software\\RivnoOther]\nLeak=sz:1\n[software\\rivno\\Window]\nPlacement=binary:00ff10aa\n"
        "[Software\\Other]\nPassword=sz:hunter2\n";
    EXPECT_EQ(win32tools::filterRegistryText(registry, "Software\\Rivno"),
              "[Software\\Rivno]\nInstallId=sz:7\n[Software\\Rivno\\Rivno\\lang]\nDremix=sz:eng\n"
              "UserPassword=<redacted>\n[software\\rivno\\Window]\nPlacement=binary:<4 bytes>\n");
}

TEST_F(CrashReport, GuardConfiguresAndLogs) {
    CrashReportSettings settings = testSettings(dir_);
    settings.smtpUserName = "mailer";  // without an SMTP server it is not kept
    settings.disableScreenshot = true;
    testing_support::LogCapture log("CrashRpt");
    {
        CrashRptGuard guard(tools::DirPath(dir_.path() + "/install/"), settings);
        ASSERT_TRUE(guard.isInstalled());
        EXPECT_EQ(guard.appName(), "Rivno");
        EXPECT_EQ(guard.settings().smtpUserName, "");
        EXPECT_EQ(win32tools::crashReporterErrorText(), "");

        win32tools::setCrashRptGuard(&guard);
        win32tools::addLogFilesToCrashReport(tools::DirPath(dir_.path() + "/logs/"));
        win32tools::setCrashRptGuard(nullptr);
        std::vector<std::string> added;
        for (const win32tools::CrashReportFile& f : guard.files())
            added.push_back(f.description + "|" + std::to_string(f.flags) + "|" + f.path.substr(dir_.path().size()));
        const std::vector<std::string> expected = {
            "Build information|2|/build.info", "Registry settings|2|/registry.ini", "Rivno log|6|/logs/Rivno.log",
            "Rivno activity log|6|/logs/RivnoActivity.log", "Rivno error log|6|/logs/RivnoError.log"};
        EXPECT_EQ(added, expected);
    }
    const std::string text = log.text();
    for (const char* line :
         {"Configuring crash reporting:", "- SMTP priority = -1", "- SMTP user name = \n",
          "- crashSender = {" RIVNO_CRASH_SENDER "}",
          "Adding registry key to crash report: HKEY_CURRENT_USER\\Software\\Rivno",
          "Adding file to crash report (Rivno log): {", "Crash report screenshot has been disabled."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("screenshot to crash report"), std::string::npos);
}

TEST_F(CrashReport, DefaultsWithoutSettings) {
    CrashReportSettings settings;
    settings.reportFolder = tools::DirPath(dir_.path() + "/reports/");
    CrashRptGuard guard(tools::DirPath("/opt/rivno/"), settings);
    EXPECT_EQ(guard.settings().senderPath.str(), "/opt/rivno/bin/crashSender");
    EXPECT_EQ(guard.settings().registryKey, "Rivno");
}

TEST_F(CrashReport, OnlyOneHandlerAndAFailedInstallIsFinal) {
    CrashRptGuard first(tools::DirPath(dir_.path() + "/"), testSettings(dir_));
    ASSERT_TRUE(first.isInstalled());
    testing_support::LogCapture log;
    CrashRptGuard second(tools::DirPath(dir_.path() + "/"), testSettings(dir_));
    EXPECT_FALSE(second.isInstalled());
    EXPECT_EQ(win32tools::crashReporterErrorText(), "another crash handler is installed");
    EXPECT_NE(log.text().find("Couldn't install crash handler: another crash handler is installed"), std::string::npos);
    EXPECT_TRUE(second.files().empty());

    win32tools::setCrashRptGuard(&second);
    win32tools::addLogFilesToCrashReport(tools::DirPath(dir_.path() + "/logs/"));
    second.addFile("Extra", nullptr, tools::Path("/x"), false);
    win32tools::setCrashRptGuard(nullptr);
    EXPECT_TRUE(second.files().empty());
    EXPECT_EQ(first.files().size(), 2u);
}

TEST_F(CrashReport, SenderCopiesRedactedFilesAndPacks) {
    const std::string folder = dir_.path() + "/crash-1-2";
    dir_.write("crash-1-2/crash.txt", "Signal: 11 (SIGSEGV)\n");
    const std::string log = dir_.write("Rivno.log", "fetching https://joe:pw@example.com/\n");
    dir_.write("crash-1-2/files.txt", "file\t6\t\tRivno log\t\t" + log + "\n" + "file\t2\t../escape.txt\tBad name\t\t" +
                                          log + "\n" + "file\t2\t\tMissing\t\t" + dir_.file("missing.log") + "\n" +
                                          "registry\t2\treg.ini\tRegistry\t" + "Software\\Rivno\t" +
                                          platform::Registry::currentUserFile() + "\n" + "garbage line\n");
    const std::string archive = win32tools::packCrashReport(tools::DirPath(folder));
    EXPECT_EQ(archive, folder + ".tar.gz");
    EXPECT_FALSE(tools::dirExists(tools::Path(folder)));

    const std::string out = dir_.path() + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    ASSERT_TRUE(unpack(archive, out));
    const std::string unpacked = out + "/crash-1-2/";
    EXPECT_EQ(testing_support::readFile(unpacked + "crash.txt"), "Signal: 11 (SIGSEGV)\n");
    EXPECT_EQ(testing_support::readFile(unpacked + "Rivno.log"), "fetching https://joe:***@example.com/\n");
    EXPECT_EQ(testing_support::readFile(unpacked + "escape.txt"), "fetching https://joe:***@example.com/\n");
    EXPECT_EQ(testing_support::readFile(unpacked + "reg.ini"),
              "[Software\\Rivno\\Rivno\\lang]\nDremix=sz:eng\nAccessToken=<redacted>\n"
              "[Software\\Rivno\\Window]\nBlob=binary:<3 bytes>\n");
    EXPECT_FALSE(tools::fileExists(tools::Path(dir_.path() + "/escape.txt")));

    EXPECT_THROW(win32tools::packCrashReport(tools::DirPath(dir_.path() + "/none/")), RuntimeError);
}

// A call through a pointer that holds no code, on a thread of its own, as
// a call through a destroyed object's function makes it.
void callThroughABadPointerOnAThread() {
    std::thread([] {
        volatile uintptr_t bad = 8;
        reinterpret_cast<void (*)()>(bad)();
    }).join();
}

TEST_F(CrashReport, CrashWritesAReportAndTheSenderPacksIt) {
    enum class Fault { Raise, Abort, BadCall };
    struct Case {
        Fault fault;
        int signal;
        std::vector<std::string> lines;
    };
    // The backtrace of the bad call goes on past the fault to the thread's
    // start in the C++ library; without the caller it ended at the fault.
    const Case cases[] = {
        {Fault::Raise, SIGSEGV, {"Signal: 11 (SIGSEGV)"}},
        {Fault::Abort, SIGABRT, {"Signal: 6 (SIGABRT)"}},
        {Fault::BadCall, SIGSEGV, {"Signal: 11 (SIGSEGV)", "Address: 0x8\n", "Called: 0x8 ", "libstdc++"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        testing_support::TempDir dir;
        const std::string logs = dir.path() + "/logs/";
        dir.write("logs/Rivno.log", "login password=hunter2 ok\n");
        EXPECT_EXIT(
            {
                CrashRptGuard guard(tools::DirPath(dir.path() + "/"), testSettings(dir));
                win32tools::setCrashRptGuard(&guard);
                win32tools::addLogFilesToCrashReport(tools::DirPath(logs));
                if (c.fault == Fault::Abort) std::abort();
                if (c.fault == Fault::BadCall) callThroughABadPointerOnAThread();
                ::raise(c.signal);
            },
            ::testing::KilledBySignal(c.signal), "");

        std::string archive;
        for (const std::string& name : filesIn(logs))
            if (name.rfind("crash-", 0) == 0) archive = name;
        ASSERT_NE(archive.find(".tar.gz"), std::string::npos) << "no packed report";
        ASSERT_TRUE(unpack(logs + archive, dir.path()));
        const std::string report = dir.path() + "/" + archive.substr(0, archive.size() - 7) + "/";
        const std::string crash = testing_support::readFile(report + "crash.txt");
        for (const std::string& line : c.lines) EXPECT_NE(crash.find(line), std::string::npos) << line << "\n" << crash;
        EXPECT_NE(crash.find("Rivno crash report\nProgram: "), std::string::npos) << crash;
        EXPECT_NE(crash.find("\nBacktrace:\n"), std::string::npos) << crash;
        EXPECT_EQ(testing_support::readFile(report + "Rivno.log"), "login password=*** ok\n");
        EXPECT_EQ(testing_support::readFile(report + "build.info"), "build 42\n");
        EXPECT_NE(testing_support::readFile(report + "reg.ini").find("AccessToken=<redacted>"), std::string::npos);
        EXPECT_FALSE(tools::fileExists(tools::Path(report + "registry.ini")));
    }
}

}  // namespace
