// A script tool run with no window open, as a person makes and runs it:
// Tools > Organize User Tools, a new entry whose command is a javascript:
// URL; OK puts it in the Tools menu. Chosen there while no window is open,
// it gets a program browser window named after it and its script writes
// into that window's page. The tool is kept with the user's options, and the
// program starts again on the profile as it was left.

#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "uiLib/dialogTemplate.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>

#include <gtest/gtest.h>

namespace script_tool {
namespace {

constexpr int kOrganizeDialog = 376, kNewEntry = 1901, kMenuText = 1341, kCommand = 1338;

QWidget* scriptToolWindow() {
    return getDocumentFrame(CSimpleBrowserDoc::findOrCreate("Page writer", false, false, false));
}

TEST(ScriptToolWithoutAWindow, RunsInAProgramWindowOfItsOwn) {
    driven::DrivenProgram program;
    program.prepareProfile();
    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string treeLeft;
    const auto organize = [] { return driven::dialog(kOrganizeDialog); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && organise::myChannels(shown);
                  })
        .waitsFor("no window is open",
                  [&] {
                      QMdiArea* area = shown->findChild<QMdiArea*>();
                      return area && area->subWindowList().isEmpty();
                  })
        .choosesCommand(CMainFrame::kCmdOrganizeUserTools)
        .waitsFor("the organise dialog is open", [&] { return organize() != nullptr; })
        .clicks("New", organize, kNewEntry)
        .waitsFor("the new entry's name is being edited",
                  [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; })
        .types(
            "the name", [] { return QApplication::focusWidget(); }, "Page writer")
        .does("presses Enter", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); })
        .waitsFor("the entry is named",
                  [&] {
                      auto* field = qobject_cast<QLineEdit*>(driven::control(organize(), kMenuText));
                      return field && field->isEnabled();
                  })
        .types(
            "the menu text", [&] { return driven::control(organize(), kMenuText); }, "Page writer")
        .types(
            "the command", [&] { return driven::control(organize(), kCommand); },
            "javascript:document.body.innerHTML='<p>Written by the tool.</p>'")
        .clicks("OK", organize, uiLib::kIdOk)
        .waitsFor("the organise dialog is closed", [&] { return organize() == nullptr; })
        .does("opens the Tools menu", [&] { driven::openMenuTitled(shown, "Tools"); })
        .waitsFor("the Tools menu lists the tool",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Page writer") != nullptr; })
        .does("runs the tool", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Page writer"); })
        .waitsFor("a window named after the tool shows what its script wrote",
                  [] {
                      QWidget* window = scriptToolWindow();
                      return window && window->windowTitle().contains("Page writer") &&
                             driven::pageText(window).find("Written by the tool.") != std::string::npos;
                  })
        .takesScreenshot([&] { return shown; }, "userTools", "script-tool-window")
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(shown)); })
        .leaves();

    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("Page writer"), std::string::npos);
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, treeLeft), treeLeft));
}

}  // namespace
}  // namespace script_tool
