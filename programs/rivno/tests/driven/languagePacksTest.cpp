// An interface language installed beside the program, as a person meets
// it: the program is installed in a folder of the test's own (this test
// program linked into its bin/, the program's resources beside it) with one
// language pack in LanguagePacks/. Started from there, View > Language
// lists the pack and English; the person picks the pack, is told that it
// takes effect at the next start, and leaves. Started again on the same
// profile, the program lists the pack again and has it as the language.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/tempDir.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallVariable = "RIVNO_DRIVEN_LANGUAGE_INSTALL";

// The run from the test's own installation (started by the test below).
TEST(DISABLED_LanguagePackInstalled, ChosenFromTheLanguageMenu) {
    const char* install = std::getenv(kInstallVariable);
    if (!install || !*install) GTEST_SKIP() << "only the installed copy runs this";
    driven::DrivenProgram program;
    program.prepareProfile();
    driven::Person person;
    std::string treeLeft;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      QMainWindow* window = person.mainWindow();
                      return window && window->isVisible() && organise::myChannels(window);
                  })
        .does("opens the View menu", [&] { driven::openMenuTitled(person.mainWindow(), "View"); })
        .waitsFor("the View menu offers Language",
                  [] {
                      QAction* item = driven::menuAction(driven::poppedUpMenu(), "Language");
                      return item && item->isVisible();
                  })
        .does("opens Language", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Language"); })
        .waitsFor("Language lists the pack and English",
                  [] {
                      return driven::menuAction(driven::poppedUpMenu(), "Testisch (Test)") &&
                             driven::menuAction(driven::poppedUpMenu(), "English");
                  })
        .takesScreenshot([] { return driven::poppedUpMenu(); }, "languages", "language-menu")
        .does("chooses the pack", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Testisch (Test)"); })
        .waitsFor("the program says the language comes with the next start",
                  [] { return qobject_cast<QMessageBox*>(driven::modalWindow()) != nullptr; })
        .does("answers OK", [] { QTest::keyClick(driven::modalWindow(), Qt::Key_Return); })
        .waitsFor("the message is closed", [] { return driven::modalWindow() == nullptr; })
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(person.mainWindow())); })
        .leaves();
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person)));

    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, treeLeft));
    EXPECT_EQ(again.languages, "tst=Testisch (Test)\ncurrent=tst\n")
        << program.home().read("cfg/rivno/registry.ini") << again.output;
}

TEST(LanguagePacksAtStart, TheLanguageMenuListsTheInstalledPack) {
    if (std::getenv(kInstallVariable)) GTEST_SKIP() << "the installed copy runs the scenario itself";
    // Inside the build folder: the link needs the test program's file system.
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path install = self.parent_path() / ("language-install-" + std::to_string(::getpid()));
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{install};
    fs::create_directories(install / "bin");
    fs::create_directories(install / "LanguagePacks" / "tst");
    fs::create_hard_link(self, install / "bin" / self.filename());
    fs::create_directory_symlink(fs::canonical(self.parent_path().parent_path() / "Resources"), install / "Resources");
    const fs::path pack = install / "LanguagePacks" / "tst" / "rivno.tst.so";
    fs::copy_file(RIVNO_DRIVEN_LANGUAGE_PACK, pack);
    fs::permissions(pack, fs::perms(0644));

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.push_back(std::string(kInstallVariable) + "=" + install.string());
    const std::string output = (install / "output.txt").string();
    const pid_t pid = app_test::spawnProgram(
        (install / "bin" / self.filename()).string(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_LanguagePackInstalled.*"}, env, output);
    ASSERT_GT(pid, 0);
    const int exitCode = app_test::waitForExit(pid, 600);
    EXPECT_EQ(exitCode, 0) << testing_support::readFile(output);
}

}  // namespace
