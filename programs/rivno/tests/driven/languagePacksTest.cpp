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
#include "programs/rivno/tests/driven/privateInstall.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <filesystem>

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
    const driven::PrivateInstall install("language-install");
    fs::create_directories(install.path() / "LanguagePacks" / "tst");
    const fs::path pack = install.path() / "LanguagePacks" / "tst" / "rivno.tst.so";
    fs::copy_file(RIVNO_DRIVEN_LANGUAGE_PACK, pack);
    fs::permissions(pack, fs::perms(0644));

    std::string output;
    EXPECT_EQ(install.runSuite("LanguagePackInstalled", kInstallVariable, output), 0) << output;
}

}  // namespace
