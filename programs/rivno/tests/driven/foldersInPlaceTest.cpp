// Folders made and named in My Channels itself: with My Channels selected
// the person chooses Edit > New folder, types a name over the one the row's
// editor opens with and presses Enter; then presses F2 on a folder, types
// its new name and presses Enter. Both folders are in the tree and in the
// profile's folder tree at once, and there again at the next start of the
// profile.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace folders_in_place {

using organise::rowOf;

constexpr const char* kNewsFolder = "8a61f0d2-4c37-4e95-b1a8-0d7e2c9f5a13";
constexpr int kNewFolderCommand = 33068;

// The open editor of a row of the tree, or null.
QLineEdit* rowEditor(QTreeWidget* tree) {
    if (!tree) return nullptr;
    for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

// The folder lines of config.ini's folder tree.
std::string folderLines(const driven::DrivenProgram& program) {
    const std::string config = program.home().read("cfg/rivno/config.ini");
    const size_t section = config.find("[Channel Folders]");
    if (section == std::string::npos) return std::string();
    const size_t end = config.find("\n[", section + 1);
    return config.substr(section, end == std::string::npos ? std::string::npos : end + 1 - section);
}

TEST(FoldersInPlace, ANewFolderAndARenamedOneStay) {
    driven::DrivenProgram program;
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + std::string(kNewsFolder) +
                           ":News\n");
    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    const auto editor = [&] { return static_cast<QWidget*>(rowEditor(pane)); };
    person
        .waitsFor("My Channels with the News folder",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "News");
                  })
        .does("selects My Channels", [&] { organise::selectRow(pane, pane->topLevelItem(0)); })
        .choosesCommand(kNewFolderCommand)
        .waitsFor("a row in edit mode with the name New folder selected",
                  [&] {
                      return rowEditor(pane) && rowEditor(pane)->text() == "New folder" &&
                             rowEditor(pane)->selectedText() == "New folder";
                  })
        .does("types the folder's name over it", [&] { QTest::keyClicks(rowEditor(pane), QStringLiteral("Sport")); })
        .does("presses Enter", [&] { organise::pressKey(rowEditor(pane), Qt::Key_Return); })
        .waitsFor("Sport in the tree",
                  [&] { return !rowEditor(pane) && rowOf(pane, "Sport") && !rowOf(pane, "New folder"); })
        .does("selects News and presses F2",
              [&] {
                  organise::selectRow(pane, rowOf(pane, "News"));
                  organise::pressKey(pane, Qt::Key_F2);
              })
        .waitsFor("News in edit mode", [&] { return rowEditor(pane) && rowEditor(pane)->text() == "News"; })
        .types("the new name", editor, QStringLiteral("World"))
        .does("presses Enter", [&] { organise::pressKey(rowEditor(pane), Qt::Key_Return); })
        .waitsFor("World in the tree, News gone",
                  [&] { return !rowEditor(pane) && rowOf(pane, "World") && !rowOf(pane, "News"); })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    EXPECT_EQ(left, "My Channels\n  World\n  Sport\n");
    // The profile's folder tree holds both, the renamed one under its own id.
    const std::string lines = folderLines(program);
    EXPECT_NE(lines.find(std::string(kNewsFolder) + ":World"), std::string::npos) << lines;
    EXPECT_NE(lines.find(":Sport"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(":News"), std::string::npos) << lines;

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

}  // namespace folders_in_place
