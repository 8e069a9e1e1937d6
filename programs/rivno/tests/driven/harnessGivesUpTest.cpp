// The harness itself: a step that gives up while a dialog is open whose
// Cancel asks a question (the query editor holding a changed text) must
// end the run at once with that step's failure, whatever boxes the
// program opens while it is being closed. The scenario that gives up runs
// in a second run of this test program, which must end well within the
// cap and report the step that gave up.

#include "pellard/app/tests/appTestSupport.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/searchChannelSupport.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace search_channel_settings {

namespace {

constexpr const char* kGivesUpVariable = "RIVNO_DRIVEN_GIVES_UP";
constexpr const char* kNeverSeen = "a window that never comes";

}  // namespace

TEST(DISABLED_GivesUp, InsideTheQueryEditorWithAChangedText) {
    if (!std::getenv(kGivesUpVariable)) GTEST_SKIP() << "only the harness check runs this";
    driven::DrivenProgram program;
    program.prepareProfile();
    driven::Person person;
    person.waitsFor("the main window", [&] { return person.mainWindow() && person.mainWindow()->isVisible(); });
    opensTheSearchDialogForTides(person)
        .clicks("the query editor's button", searchDialog, CSearchQuerySubDialog::kIdEditQuery)
        .waitsFor("the query editor in front, holding tides", editorHoldsTides)
        .types("a changed query", queryEditorText, QStringLiteral("changed"))
        .waitsFor(kNeverSeen, [] { return false; }, std::chrono::seconds(2));
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person)));
}

TEST(TheHarnessGivingUp, EndsTheRunAtOnceWhenCancelAsksAQuestion) {
    const app_test::ScopedHome scratch;
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.push_back(std::string(kGivesUpVariable) + "=1");
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string output = scratch.path() + "/gives-up.txt";
    const pid_t pid = app_test::spawnProgram(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_GivesUp.*"}, env, output);
    ASSERT_GT(pid, 0);
    // A clean-up stuck in the question's loop would run to the cap.
    const int exitCode = app_test::waitForExit(pid, 120);
    const std::string text = scratch.read("gives-up.txt");
    ASSERT_NE(exitCode, -1) << "the run that gave up did not end\n" << text;
    EXPECT_EQ(exitCode, 1) << text;
    // The step that gave up, with the editor it gave up in, and the steps
    // done before it.
    EXPECT_NE(text.find(std::string("gave up: ") + kNeverSeen + " (a modal window is open"), std::string::npos)
        << text;
    EXPECT_NE(text.find("dlg_" + std::to_string(CHtmlEditCtrlMiniDlg::kTemplateId)), std::string::npos) << text;
    EXPECT_NE(text.find("  a changed query"), std::string::npos) << text;
}

}  // namespace search_channel_settings
