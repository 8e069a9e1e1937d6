// The upgrade to the new search engine as a person meets it: the desktop
// program asks whether to upgrade, the person says Yes, the program ends and
// hands over to the administration program (bin/admin /AutoRebuildIndex
// /StartRivnoOnExit), which rebuilds the search index and starts the
// program again. The next day's start asks nothing more.

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "rivno/version.h"
#include "search/searchSqlite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Answers the program's question about the search engine with the button
// given, as often as it is asked.
struct SearchQuestion {
    int asked = 0;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::function<void()> watch() {
        return [this] {
            auto* timer = new QTimer(qApp);
            QObject::connect(timer, &QTimer::timeout, [this] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->text().contains(QStringLiteral("FTS5"))) return;
                ++asked;
                if (QAbstractButton* button = box->button(answer)) button->click();
            });
            timer->start(50);
        };
    }
};

// The processes (of the program file given, or any but this one) whose
// environment names the home.
std::vector<pid_t> programsOn(const std::string& program, const std::string& home) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stol(name) == ::getpid()) continue;
        std::error_code linkError;
        if (!program.empty() && std::filesystem::read_symlink(entry.path() / "exe", linkError) != program) continue;
        const std::string environment = testing_support::readFile(entry.path().string() + "/environ");
        if (environment.find("HOME=" + home + std::string(1, '\0')) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(UpgradingTheSearchEngine, TheProgramHandsOverToAdminWhichRebuildsAndStartsItAgain) {
    driven::DrivenProgram program;
    // A profile of the release before, whose search step has not run: the
    // administration program's upgrade has named 3.4 in it.
    program.prepareProfile("[AutoUpgrades]\nAutoUpgradeSearchImpl=1\n");
    {
        std::string config = program.home().read("cfg/rivno/config.ini");
        const std::string version = std::string("\nVersion=") + rivno::kVersion;
        const size_t at = config.find(version);
        ASSERT_NE(at, std::string::npos) << config;
        config.replace(at, version.size(), "\nVersion=3.4");
        const std::string done = "AutoUpgradeSearchImpl=0";
        for (size_t at = config.find(done); at != std::string::npos; at = config.find(done))
            config.replace(at, done.size(), "AutoUpgradeSearchImpl=1");
        program.home().write("cfg/rivno/config.ini", config);
    }
    archive::DatabaseConn::registerSqlFunctions();
    archive2::createArchiveDb(tools::FilePath(program.archivePath())).reset();
    // The programs of the build's bin/ where the program looks for them,
    // beside the test program as the resources are.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::filesystem::path builtBin = self.parent_path() / "bin";
    std::error_code ignored;
    if (!std::filesystem::exists(self / "bin"))
        std::filesystem::create_directory_symlink(builtBin, self / "bin", ignored);
    // The programs' lock of this home alone; the administration program,
    // started without a person at hand, answers its own question.
    std::filesystem::create_directories(program.home().path() + "/lock");
    ::setenv("RIVNO_LOCK_DIR", (program.home().path() + "/lock").c_str(), 1);
    ::setenv("RIVNO_NONINTERACTIVE", "1", 1);
    ::setenv("RIVNO_ADMIN_ANSWERS", "ok", 1);

    SearchQuestion question;
    driven::Person nobody;
    const int exitCode = program.run(nobody, {}, question.watch());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(question.asked, 1);
    const std::string log = program.log();
    EXPECT_NE(log.find("Started " + self.string() + "/bin/admin"), std::string::npos) << log;

    // The administration program rebuilds the index and starts the program
    // again; that one is ended as a person's session ends.
    const std::string rivno = (builtBin / "rivno").string();
    std::vector<pid_t> again;
    EXPECT_TRUE(waitUntil([&] { return !(again = programsOn(rivno, program.home().path())).empty(); },
                          std::chrono::seconds(120)))
        << program.home().read("data/rivno/admin.log");
    const std::string adminLog = program.home().read("data/rivno/admin.log");
    EXPECT_TRUE(std::filesystem::exists(program.home().path() + "/data/rivno/Index/" + search::internal::kSearchDbName))
        << adminLog;
    for (pid_t pid : again) {
        // Up: its listener answers.
        waitUntil([&] { return !driven::localGet(program.interfacePort(), "/").empty(); }, std::chrono::seconds(60));
        ::kill(pid, SIGTERM);
    }
    // Gone with every process it started (the page views' engine).
    EXPECT_TRUE(
        waitUntil([&] { return programsOn(std::string(), program.home().path()).empty(); }, std::chrono::seconds(60)));
    ::unsetenv("RIVNO_NONINTERACTIVE");
    ::unsetenv("RIVNO_ADMIN_ANSWERS");

    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(config.find("\nSearchImpl=0"), std::string::npos) << config;
    EXPECT_NE(config.find("AutoUpgradeSearchImpl=0"), std::string::npos) << config;

    // The next day: the program starts, asks nothing, and the choice holds.
    SearchQuestion nextDay;
    driven::Person person;
    person.leaves();
    EXPECT_EQ(program.run(person, {}, nextDay.watch()), 0);
    EXPECT_FALSE(person.failed()) << person.failure() << program.log();
    EXPECT_TRUE(person.finished()) << person.failure() << program.log();
    EXPECT_EQ(nextDay.asked, 0);
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("\nSearchImpl=0"), std::string::npos);
    ::unsetenv("RIVNO_LOCK_DIR");
}

}  // namespace
