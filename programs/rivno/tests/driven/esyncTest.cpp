// Channels in and out through e-sync as a person moves them: File > Import
// reads an OPML file with folders, the person picks the target folder in
// the options panel, ticks all and imports, confirms the hint, and My
// Channels shows the file's folders below the target with the new
// channels in them; then File > Export writes the channels the person left
// ticked (one unticked with Space; a click on a box unticks and ticks
// again) to a file chosen in the save dialog,
// which Python's xml.etree reads with one outline per ticked channel in
// its folder.

#include "pellard/syncDialogs/eSyncExportDlg.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "pellard/syncDialogs/eSyncImportOptionsMiniDlg.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QGroupBox>
#include <QMainWindow>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

using Server = testing_support::LoopbackHttpServer;
using driven_support::Mouse;

// Names the Imported folder's node in the profile written below; the test itself later finds that
// folder by its label, not by this value.
const std::string kImportedGuid = "{7B3E55D0-0000-4000-8000-00000000E001}";

// Both strings go into the attributes unescaped, so they must hold no quotes, ampersands or angle
// brackets.
std::string outline(const std::string& text, const std::string& url) {
    return "<outline text=\"" + text + "\" type=\"rss\" xmlUrl=\"" + url + "\"/>";
}

// What xml.etree makes of the file: "folder path|feed URL" per channel
// outline, sorted, one a line; "ERROR" when it does not parse.
std::string readWithPython(const std::string& path) {
    // An outline with an xmlUrl counts as a channel and is not searched further; one without is a
    // folder, whose text is added to the path before its children are walked. A feed in News below
    // Imported gives "/Imported/News|" and its URL, while a feed directly in the body gives an
    // empty path, so its line begins with "|".
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "def walk(node, path):\n"
        "    for o in node.findall('outline'):\n"
        "        if o.get('xmlUrl'): out.append(path + '|' + o.get('xmlUrl'))\n"
        "        else: walk(o, path + '/' + (o.get('text') or ''))\n"
        "out = []\n"
        "walk(E.parse(sys.argv[1]).getroot().find('body'), '')\n"
        "print('\\n'.join(sorted(out)))\n";
    // The script lies beside the exported file, in the test's own home. If it cannot be written,
    // python3 finds nothing to run and the result is the error text.
    const std::string scriptPath = path + ".py";
    if (FILE* file = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(script.c_str(), file);
        std::fclose(file);
    }
    // The shell prints ERROR when python3 is missing or exits with a failure, such as for a file
    // that is absent or not well formed. Python's own message is dropped, so it cannot mix with
    // the result. The paths are not quoted and must hold no spaces or shell characters.
    FILE* pipe = ::popen(("python3 " + scriptPath + " " + path + " 2>/dev/null || echo ERROR").c_str(), "r");
    if (!pipe) return "ERROR";
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    // The text keeps the newline that print adds after the last line, so an expected value has to
    // end with one as well.
    return out;
}

// Gives the modal window only if its object name carries the wanted template, for example
// "dlg_217" for 217. Null means that no modal window is open or that another one is, which lets a
// wait simply ask again.
QWidget* modalMadeFrom(int templateId) {
    QWidget* modal = driven::modalWindow();
    return modal && modal->objectName() == QStringLiteral("dlg_%1").arg(templateId) ? modal : nullptr;
}

// The import's selection page, its options panel and the export dialog all hold their tree under
// this same control id, so one lookup serves the three. The cast gives null when the control is
// not a tree.
QTreeWidget* treeOf(QWidget* window) { return qobject_cast<QTreeWidget*>(driven::control(window, 1131)); }

// A row inside a closed folder has no place on the screen, so the tree is expanded before the rows
// are looked up; a negative x means the row was not found. The expansion stays, and later steps
// that click rows inside folders depend on it.
bool listsAll(QTreeWidget* tree, std::initializer_list<const char*> names) {
    if (!tree) return false;
    tree->expandAll();
    for (const char* name : names)
        if (driven::rowCentre(tree, QString::fromLatin1(name)).x() < 0) return false;
    return true;
}

// The selection page's counts of ticked and all channels, "(n/m)".
std::string importCounts() {
    // The counts are cut from the group box's title, from its first bracket to its end, so a title
    // ending in "(2/4)" gives "(2/4)". The result is empty while another window is the modal one,
    // and the whole title when it has no bracket; neither equals the counts a step waits for.
    auto* group = qobject_cast<QGroupBox*>(driven::control(modalMadeFrom(CESyncImportDlg2::kTemplateId), 1696));
    if (!group) return {};
    const std::string title = group->title().toStdString();
    const size_t open = title.find('(');
    return open == std::string::npos ? title : title.substr(open);
}

// The labels of the item's folders from the top down, "/" between them.
std::string placeOf(QTreeWidget* tree, const std::string& name) {
    // The name may be just part of a label, but it must occur in exactly one. With none or several
    // the answer is a text such as "(2 items)", which can match no expected place.
    const auto found = tree->findItems(QString::fromStdString(name), Qt::MatchContains | Qt::MatchRecursive);
    if (found.size() != 1) return "(" + std::to_string(found.size()) + " items)";
    std::string place;
    // Walks from the item up to the root and puts each folder in front of what is there. For Gamma
    // the place grows from "Linux" to "Tech/Linux" and ends as "My Channels/Imported/Tech/Linux".
    // An item at the top level gives an empty place.
    for (QTreeWidgetItem* folder = found.front()->parent(); folder; folder = folder->parent())
        place = folder->text(0).toStdString() + (place.empty() ? "" : "/") + place;
    return place;
}

// Selects the row by a click on its label.
void clickRow(QTreeWidget* tree, const char* text) {
    // The position is in the viewport's coordinates and the viewport is what takes an item view's
    // mouse events, so both halves of the click go there. The tree must exist and show the row,
    // which the steps make sure of by waiting for listsAll first.
    const QPoint at = driven::rowCentre(tree, QString::fromLatin1(text));
    Mouse::press(tree->viewport(), at);
    Mouse::release(tree->viewport(), at);
}

// A click on the box at the left of the channel's row.
void clickBox(QTreeWidget* tree, const char* text) {
    // Without a tree or a matching row nothing is clicked, and the wait that follows the click is
    // what notices it.
    const QList<QTreeWidgetItem*> rows =
        tree ? tree->findItems(QString::fromLatin1(text), Qt::MatchContains | Qt::MatchRecursive)
             : QList<QTreeWidgetItem*>();
    if (rows.isEmpty()) return;
    const QRect row = tree->visualItemRect(rows.front());
    // The item's rectangle begins after the indentation, so ten pixels from its left edge falls on
    // the box at any folder depth.
    const QPoint at(row.left() + 10, row.center().y());
    Mouse::press(tree->viewport(), at);
    Mouse::release(tree->viewport(), at);
}

// Whether the export dialog has the channel's row ticked.
bool exportTicks(const char* text) {
    // The answer is also false when the dialog or the row is not there. The dialog is used only
    // after a row has been found in its tree.
    auto* dialog = dynamic_cast<CESyncExportDlg*>(modalMadeFrom(CESyncExportDlg::kTemplateId));
    QTreeWidget* tree = treeOf(dialog);
    const QList<QTreeWidgetItem*> rows =
        tree ? tree->findItems(QString::fromLatin1(text), Qt::MatchContains | Qt::MatchRecursive)
             : QList<QTreeWidgetItem*>();
    return !rows.isEmpty() && dialog->manager().isChannelItemChecked(rows.front());
}

TEST(ImportingAndExportingChannelsAsAPerson, ImportsAnOpmlFileIntoAFolderAndExportsTheTickedChannels) {
    // The feed is titled after the requested file: for "/Alpha.xml" the dot is at 6, so five
    // characters from 1 on give "Alpha". Feed title and outline text therefore agree, and a row
    // can be found by one name throughout.
    Server server([](const Server::Request& request) {
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        return Server::reply(200, "OK", driven::feedTitled(name, 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // One folder below My Channels is enough to tell an import into the chosen target from one
    // into the root.
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kImportedGuid + ":Imported\n");
    const auto url = [&](const char* name) { return server.url(std::string("/") + name + ".xml"); };
    // The file covers three depths: Alpha and Beta in one folder, Gamma in a folder within a
    // folder, and Delta in none.
    const std::string opmlFile = program.home().write(
        "subscriptions.opml",
        "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Mine</title></head><body>"
        "<outline text=\"News\">" +
            outline("Alpha", url("Alpha")) + outline("Beta", url("Beta")) +
            "</outline><outline text=\"Tech\"><outline text=\"Linux\">" + outline("Gamma", url("Gamma")) +
            "</outline></outline>" + outline("Delta", url("Delta")) + "</body></opml>");
    const std::string exported = program.home().path() + "/exported.opml";

    // The chain below only describes the steps; program.run carries them out. What the steps
    // capture by reference, such as the window pointer, must live until then, and the pointer is
    // set by the first wait.
    driven::Person person;
    QMainWindow* shown = nullptr;
    person
        .waitsFor("the main window shows My Channels",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven_support::myChannels(shown);
                  })
        .choosesCommand(33159)
        .waitsFor("the import's first page is open", [] { return modalMadeFrom(CESyncImportDlg1::kTemplateId); })
        .types(
            "the OPML file's path", [] { return driven::control(driven::modalWindow(), CESyncImportDlg1::kSource); },
            QString::fromStdString(opmlFile))
        .takesScreenshot([] { return driven::modalWindow(); }, "esync", "import-1-source")
        .clicks(
            "OK", [] { return driven::modalWindow(); }, uiLib::kIdOk)
        .waitsFor("the channel selection page lists the file's folders and channels",
                  [] {
                      return listsAll(treeOf(modalMadeFrom(CESyncImportDlg2::kTemplateId)),
                                      {"News", "Tech", "Linux", "Alpha", "Beta", "Gamma", "Delta"});
                  })
        .clicks(
            "the options button", [] { return driven::modalWindow(); }, CESyncImportDlg2::kOptions)
        .waitsFor("the options panel is open and lists the folders",
                  [] {
                      QWidget* panel = driven::dialog(CESyncImportOptionsMiniDlg::kTemplateId);
                      // It slides out of its button and takes input once
                      // it is out.
                      return panel && panel == QApplication::activeModalWidget() && treeOf(panel) &&
                             treeOf(panel)->isEnabled() && listsAll(treeOf(panel), {"Imported"});
                  })
        .does("selects the Imported folder",
              [] { clickRow(treeOf(driven::dialog(CESyncImportOptionsMiniDlg::kTemplateId)), "Imported"); })
        .takesScreenshot([] { return driven::dialog(CESyncImportOptionsMiniDlg::kTemplateId); }, "esync",
                         "import-2-target-folder")
        .clicks(
            "OK in the options panel", [] { return driven::dialog(CESyncImportOptionsMiniDlg::kTemplateId); },
            uiLib::kIdOk)
        .waitsFor("the options panel is closed",
                  [] { return driven::dialog(CESyncImportOptionsMiniDlg::kTemplateId) == nullptr; })
        .clicks(
            "Select all", [] { return driven::modalWindow(); }, CESyncImportDlg2::kSelectAll)
        .waitsFor("all four channels are ticked", [] { return importCounts() == "(4/4)"; })
        .does("opens the News folder's context menu",
              [] {
                  // The command covers just this folder's channels, so unticking Alpha and Beta
                  // takes the counts from (4/4) to (2/4).
                  QTreeWidget* tree = treeOf(driven::modalWindow());
                  Mouse::rightClick(tree->viewport(), driven::rowCentre(tree, "News"));
              })
        .waitsFor("the menu offers to untick the folder's channels and it is chosen",
                  [] { return driven_support::clickMenuCommand(CESyncImportDlg2::kCmdUnselectFolder); })
        .waitsFor("the News channels are unticked", [] { return importCounts() == "(2/4)"; })
        .takesScreenshot([] { return driven::modalWindow(); }, "esync", "import-3-news-unticked")
        .clicks(
            "Select all again", [] { return driven::modalWindow(); }, CESyncImportDlg2::kSelectAll)
        .waitsFor("all four channels are ticked again", [] { return importCounts() == "(4/4)"; })
        .takesScreenshot([] { return driven::modalWindow(); }, "esync", "import-4-channels-ticked")
        .clicks(
            "Import", [] { return driven::modalWindow(); }, CESyncImportDlg2::kImport)
        .waitsFor("the import's hint asks to go on",
                  [] { return modalMadeFrom(217) && driven::control(driven::modalWindow(), 222); })
        .takesScreenshot([] { return driven::modalWindow(); }, "esync", "import-5-hint")
        .clicks(
            "OK in the hint", [] { return driven::modalWindow(); }, 222)
        .waitsFor("My Channels shows the file's folders below the target with the new channels",
                  [&] {
                      // While a dialog is still open the import is not taken as finished, and the
                      // tree is left alone.
                      if (driven::modalWindow() != nullptr) return false;
                      QTreeWidget* tree = driven_support::myChannels(shown);
                      if (!listsAll(tree, {"Imported", "News", "Tech", "Linux", "Alpha", "Beta", "Gamma", "Delta"}))
                          return false;
                      // A place is the path to the target followed by the channel's folders in the
                      // file. Delta has no folder there, so it lands directly in Imported.
                      const std::map<std::string, std::string> places = {{"Alpha", "My Channels/Imported/News"},
                                                                         {"Beta", "My Channels/Imported/News"},
                                                                         {"Gamma", "My Channels/Imported/Tech/Linux"},
                                                                         {"Delta", "My Channels/Imported"}};
                      // A channel in the wrong place does not fail at once; the wait asks again,
                      // so channels may still be settling in.
                      for (const auto& [name, place] : places)
                          if (placeOf(tree, name) != place) return false;
                      return true;
                  })
        .takesScreenshot([&] { return shown; }, "esync", "my-channels-after-the-import")
        .choosesCommand(33160)
        .waitsFor("the export dialog lists the channels",
                  [] {
                      return listsAll(treeOf(modalMadeFrom(CESyncExportDlg::kTemplateId)),
                                      {"Alpha", "Beta", "Gamma", "Delta"});
                  })
        .clicks(
            "Select all", [] { return driven::modalWindow(); }, CESyncExportDlg::kSelectAll)
        // A click on a row's box unticks it, a second ticks it again.
        .waitsFor("Gamma ticked", [] { return exportTicks("Gamma"); })
        .does("clicks Gamma's box", [] { clickBox(treeOf(driven::modalWindow()), "Gamma"); })
        .waitsFor("Gamma unticked", [] { return !exportTicks("Gamma"); })
        .does("clicks Gamma's box again", [] { clickBox(treeOf(driven::modalWindow()), "Gamma"); })
        .waitsFor("Gamma ticked again", [] { return exportTicks("Gamma"); })
        // One-click mode (the standard): the click on the row unticks it;
        // Space puts the tick back and takes it off again.
        .does("unticks Delta with a click, then presses Space twice",
              [] {
                  // Select all left Delta ticked, so the click unticks it, the first Space ticks
                  // it and the second unticks it. The click also makes the row current, which is
                  // why the keys act on Delta.
                  QTreeWidget* tree = treeOf(driven::modalWindow());
                  clickRow(tree, "Delta");
                  QTest::keyClick(tree, Qt::Key_Space);
                  QTest::keyClick(tree, Qt::Key_Space);
              })
        .waitsFor("Delta is unticked, the others ticked",
                  [] {
                      auto* dialog = dynamic_cast<CESyncExportDlg*>(modalMadeFrom(CESyncExportDlg::kTemplateId));
                      QTreeWidget* tree = treeOf(dialog);
                      if (!tree) return false;
                      int ticked = 0, unticked = 0;
                      for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                          // Rows without channel information are folders and do not count.
                          if (!dialog->manager().getChannelItemInfo(*it)) continue;
                          const bool checked = dialog->manager().isChannelItemChecked(*it);
                          const bool delta = (*it)->text(0).contains(QLatin1String("Delta"));
                          // The two flags are equal in just the wrong cases: Delta ticked, or
                          // another channel unticked.
                          if (checked == delta) return false;
                          ++(checked ? ticked : unticked);
                      }
                      // The totals rule out a tree that lacks some channels, which the check of
                      // single rows would let through.
                      return ticked == 3 && unticked == 1;
                  })
        .takesScreenshot([] { return driven::modalWindow(); }, "esync", "export-1-channels-ticked")
        .clicks(
            "Export", [] { return driven::modalWindow(); }, CESyncExportDlg::kExport);
    driven::savesInTheFileDialog(person, exported, "the export file's path", "esync", "export-2-save-as").leaves();

    // A failed step ends the test here with its own message, as the exported file may then not
    // exist.
    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // Delta is absent because it was left unticked, and the paths begin at Imported because the
    // root, My Channels, is not written as an outline. The lines stand in the script's sorted
    // order.
    EXPECT_EQ(readWithPython(exported), "/Imported/News|" + url("Alpha") + "\n/Imported/News|" + url("Beta") +
                                            "\n/Imported/Tech/Linux|" + url("Gamma") + "\n");
}

}  // namespace
