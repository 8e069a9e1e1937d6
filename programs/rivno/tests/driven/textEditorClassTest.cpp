// The text editor the TextEditorClass switch names, as a person reaches
// it: with the channel's internal details shown, the channel's property
// sheet carries the "LCI = n" label, whose click opens the channel's file
// in the user's program for the switch's file class. The desktop's tools
// are stand-ins on PATH that keep what they were given: xdg-mime knows an
// editor for the switch's MIME type only, gtk-launch starts it. The file's
// name holds a blank, a ";" and a "$": the editor gets it as one argument,
// as no shell would leave it. The second start shows the same tree and the
// channel file as it was.

#include "pellard/common/channelConfigPropPage.h"
#include "pellard/sheets/channelPropSheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/profileTestSupport.h"
#include "uiLib/dialogTemplate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace text_editor_class {

using Server = testing_support::LoopbackHttpServer;
using organise::myChannels;
using organise::rowOf;
using sheets_driven::shownSheet;

constexpr const char* kMimeType = "text/x-rivno-notes";
constexpr const char* kEditor = "rivno-notes.desktop";

// A stand-in tool: appends its arguments, one a line, to <name>.txt in
// the folder, then runs the rest of its script.
void standIn(const app_test::ScopedHome& home, const std::string& name, const std::string& rest) {
    const std::string file = home.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + home.path() +
                                                           "/" + name + ".txt\"\n" + rest);
    ::chmod(file.c_str(), 0755);
}

TEST(TheTextEditorOfTheSwitchsClass, OpensTheChannelFileFromItsSheet) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Tides", 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile("", std::string("[Debug]\nTextEditorClass=") + kMimeType +
                                   "\nShowChannelInternalDetails=1\n");
    const std::string fileName = "Tides; at $HOME.channel";
    const std::string channelText = "[Config]\nRssChannelUrl=" + server.url("/tides.xml") + "\n";
    const std::string channelFile = program.home().write("cfg/rivno/Channels/" + fileName, channelText);
    const app_test::ScopedHome& home = program.home();
    standIn(home, "xdg-mime",
            std::string("[ \"$1 $2 $3\" = \"query default ") + kMimeType + "\" ] && echo " + kEditor + "\nexit 0\n");
    standIn(home, "gtk-launch", "exit 0\n");
    standIn(home, "xdg-open", "exit 0\n");
    users_test::ScopedEnv path;
    path.set("PATH", home.path() + "/bin:" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    const std::string tree = "My Channels\n  Tides\n";

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    const auto sheet = [] { return static_cast<QWidget*>(shownSheet<CChannelPropSheet>()); };
    person
        .waitsFor("Tides in My Channels, named by its feed",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      return pane && driven::treeText(pane) == tree;
                  })
        .does("selects Tides and presses Alt+Enter",
              [&] {
                  organise::selectRow(pane, rowOf(pane, "Tides"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::AltModifier);
              })
        .waitsFor("the channel's sheet with its file label",
                  [&] {
                      QWidget* label = driven::control(sheet(), CChannelConfigPropPage::kFileLabel);
                      return label && label->isVisible();
                  })
        .takesScreenshot(sheet, "sheets", "channel-sheet-with-its-file-label")
        .clicks("the file label", sheet, CChannelConfigPropPage::kFileLabel)
        .waitsFor("the editor is started", [&] { return std::filesystem::exists(home.path() + "/gtk-launch.txt"); })
        .clicks("Cancel", sheet, uiLib::kIdCancel)
        .waitsFor("the sheet closed", [] { return CChannelPropSheet::current() == nullptr; })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();

    // The class asked about is the switch's; its editor got the file alone.
    EXPECT_NE(("\n" + home.read("xdg-mime.txt")).find(std::string("\nquery\ndefault\n") + kMimeType + "\n"),
              std::string::npos)
        << home.read("xdg-mime.txt");
    EXPECT_EQ(home.read("gtk-launch.txt"),
              std::string(kEditor) + "\n" + channelFile + "\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/xdg-open.txt")) << home.read("xdg-open.txt");
    EXPECT_EQ(left, tree);

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    EXPECT_NE(home.read("cfg/rivno/Channels/" + fileName).find(server.url("/tides.xml")), std::string::npos);
}

}  // namespace text_editor_class
