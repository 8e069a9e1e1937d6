// An OPML import of a file that names two of the profile's channels (one
// named by the person in its sheet, one by its feed), both already where
// the import would file them, and a new one. File > Import refuses an
// empty file box and a file that is not there, each with its reason, then
// reads the file. The page counts the two channels already there and
// shows them so; a click on a row's box ticks it and a second unticks it,
// with one-click mode on and off. The person unticks everything with
// Select none and presses Import: the page says nothing is selected (a
// screen reader's Press on the hidden first page's OK meanwhile does
// nothing), the person leaves it, and no channel file and no folder
// changed. Ticking the file's new channel alone imports it; the channels
// already there keep their names, the person's and the feed's. Both at the
// next start as well.

#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace import_nothing_ticked {

using Server = testing_support::LoopbackHttpServer;
using organise::rowOf;

QWidget* importPage(int templateId) {
    QWidget* modal = driven::modalWindow();
    return modal && modal->objectName() == QStringLiteral("dlg_%1").arg(templateId) ? modal : nullptr;
}

constexpr const char* kNewsFolder = "6f1d2c3b-9a8e-4b7c-8d6e-5f4a3b2c1d0e";

// A section of an INI text, its lines as they stand (without the program's
// carriage returns); empty without it.
std::string sectionOf(std::string text, const std::string& name) {
    std::erase(text, '\r');
    const std::string head = "[" + name + "]\n";
    const size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
    if (at == std::string::npos) return std::string();
    const size_t from = at == 0 ? head.size() : at + 1 + head.size();
    const size_t end = text.find("\n[", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// What the person chose of each channel, file by file: its feed, its name
// and its folders (the program writes the rest of a file, its defaults and
// its record of fetches, when it likes).
std::map<std::string, std::string> channelChoices(const driven::DrivenProgram& program) {
    std::map<std::string, std::string> choices;
    for (const auto& file : std::filesystem::directory_iterator(program.home().path() + "/cfg/rivno/Channels")) {
        const std::string name = file.path().filename().string();
        if (!name.ends_with(".channel")) continue;
        const std::string text = program.home().read("cfg/rivno/Channels/" + name);
        // In the order of the keys, not of the file: a save writes a
        // section's keys sorted, and whether the program has saved the file
        // yet when the person looks depends on the machine's load.
        std::set<std::string> chosen;
        for (const auto& [section, keys] : {std::pair<const char*, std::vector<std::string>>{
                                                "Config", {"RssChannelUrl=", "PreferredDisplayName="}},
                                            {"Settings", {"ChannelFolder-"}}}) {
            std::istringstream lines(sectionOf(text, section));
            for (std::string line; std::getline(lines, line);)
                for (const std::string& key : keys)
                    if (line.starts_with(key) && !line.ends_with("=")) chosen.insert(std::string(section) + ": " + line);
        }
        for (const std::string& line : chosen) choices[name] += line + "\n";
    }
    return choices;
}

// The accessibility interface's Press on the OK button of the import's
// first page, which is hidden while the selection page runs.
void pressHiddenFirstPageOk() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() || window->objectName() != QStringLiteral("dlg_%1").arg(CESyncImportDlg1::kTemplateId))
            continue;
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(driven::control(window, uiLib::kIdOk));
        QAccessibleActionInterface* actions = button ? button->actionInterface() : nullptr;
        if (!actions) throw std::runtime_error("the first page's OK has no accessible actions");
        actions->doAction(QAccessibleActionInterface::pressAction());
        return;
    }
    throw std::runtime_error("no hidden first page");
}

// The selection page as a person reads it: the count above the tree, then
// each channel's row with the picture of its box (27 unticked, 28 ticked,
// 29 already here).
std::string selectionShown() {
    QWidget* page = importPage(CESyncImportDlg2::kTemplateId);
    auto* tree = page ? qobject_cast<QTreeWidget*>(driven::control(page, CESyncImportDlg2::kTree)) : nullptr;
    QWidget* group = page ? driven::control(page, CESyncImportDlg2::kGroup) : nullptr;
    if (!tree || !group) return "no selection page";
    std::string shown = group->property("title").toString().toStdString() + "\n";
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->childCount() == 0)
            shown += (*it)->text(0).toStdString() + " " +
                     std::to_string((*it)->data(0, ChannelsTreeCtrlManager::kImageIndexRole).toInt()) + "\n";
    return shown;
}

// A click on the box at the left of the channel's row.
void clickBoxOf(const char* name) {
    auto* tree = qobject_cast<QTreeWidget*>(driven::control(driven::modalWindow(), CESyncImportDlg2::kTree));
    QTreeWidgetItem* row = rowOf(tree, name);
    if (!row) return;
    const QRect at = tree->visualItemRect(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at.left() + 10, at.center().y()));
}

// The import with the new channel ticked or not, in one-click mode or not;
// the tree it leaves.
void importsThePack(bool tickTheNewOne, bool oneClick, const std::string& expected) {
    Server server([](const Server::Request& request) {
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        return Server::reply(200, "OK", driven::feedTitled(name + " feed", 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(std::string(oneClick ? "" : "[Mouse]\nOneClickMode=0\n") +
                           "[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kNewsFolder + ":News\n");
    const auto url = [&](const char* name) { return server.url(std::string("/") + name + ".xml"); };
    program.home().write("cfg/rivno/Channels/Mine.channel",
                         "[Config]\nRssChannelUrl=" + url("alpha") + "\nPreferredDisplayName=My own name%0A*1\n");
    program.addChannel("Plain.channel", url("beta"));
    const std::string opml = program.home().write(
        "pack.opml", "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Pack</title></head><body>"
                     "<outline text=\"Alpha from the pack\" type=\"rss\" xmlUrl=\"" +
                         url("alpha") + "\"/><outline text=\"Beta from the pack\" type=\"rss\" xmlUrl=\"" +
                         url("beta") + "\"/><outline text=\"Gamma from the pack\" type=\"rss\" xmlUrl=\"" +
                         url("gamma") + "\"/></body></opml>");

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    std::map<std::string, std::string> choicesBefore, choicesAfter;
    std::string foldersBefore, foldersAfter;
    std::string shownOnOpening, shownAfterClicks, shownAfterSecondClick;
    const auto folders = [&] { return sectionOf(program.home().read("cfg/rivno/config.ini"), "Channel Folders"); };
    person
        .waitsFor("My Channels with both channels",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "My own name") && rowOf(pane, "beta feed") && rowOf(pane, "News");
                  })
        // config.ini is written late (by its delayed save): noted once it
        // holds the folders and they stay as they are.
        .waitsFor("the channels and the folders unchanged for longer than a delayed save",
                  [&, since = std::chrono::steady_clock::now()]() mutable {
                      const auto choices = channelChoices(program);
                      const std::string now = folders();
                      if (choices != choicesBefore || now != foldersBefore || now.empty()) {
                          choicesBefore = choices;
                          foldersBefore = now;
                          since = std::chrono::steady_clock::now();
                          return false;
                      }
                      return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(6500);
                  })
        .choosesCommand(33159)
        .waitsFor("the import's first page", [] { return importPage(CESyncImportDlg1::kTemplateId); });
    // Wrong entries first: the page says what is wrong with each and stays.
    std::vector<std::string> refusals;
    const std::pair<std::string, std::string> wrongEntries[] = {
        {"", "Please specify a OPML file or URL."},
        {program.home().path() + "/missing.opml", "Can't find the OPML file."},
    };
    const auto sourceBox = [] { return driven::control(driven::modalWindow(), CESyncImportDlg1::kSource); };
    for (const auto& [entry, message] : wrongEntries) {
        if (entry.empty())
            person.does("empties the file box", [sourceBox] {
                if (auto* box = qobject_cast<QLineEdit*>(sourceBox())) box->clear();
            });
        else
            person.types("a file that is not there", sourceBox, QString::fromStdString(entry));
        person.clicks("OK", [] { return driven::modalWindow(); }, uiLib::kIdOk)
            .waitsFor("the page's answer, read and answered with OK",
                      [&refusals] {
                          QMessageBox* box = organise::messageBox();
                          if (!box || !box->button(QMessageBox::Ok)) return false;
                          refusals.push_back(box->text().toStdString());
                          QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
                          return true;
                      })
            .waitsFor("the first page again", [] { return importPage(CESyncImportDlg1::kTemplateId); });
    }
    person
        .types(
            "the file's path", [] { return driven::control(driven::modalWindow(), CESyncImportDlg1::kSource); },
            QString::fromStdString(opml))
        .clicks(
            "OK", [] { return driven::modalWindow(); }, uiLib::kIdOk)
        .waitsFor("the selection page",
                  [] {
                      QWidget* page = importPage(CESyncImportDlg2::kTemplateId);
                      auto* tree = page ? qobject_cast<QTreeWidget*>(driven::control(page, CESyncImportDlg2::kTree))
                                        : nullptr;
                      return tree && rowOf(tree, "Gamma from the pack");
                  })
        // The two channels already here count and show so; a click on a
        // box ticks its row and a second unticks it, in either mouse mode;
        // the box of a channel already here stays as it is.
        .does("reads the page", [&] { shownOnOpening = selectionShown(); })
        .does("clicks the box of Gamma from the pack and of Alpha from the pack",
              [] {
                  clickBoxOf("Gamma from the pack");
                  clickBoxOf("Alpha from the pack");
              })
        .does("reads the page", [&] { shownAfterClicks = selectionShown(); })
        .does("clicks the box of Gamma from the pack again", [] { clickBoxOf("Gamma from the pack"); })
        .does("reads the page", [&] { shownAfterSecondClick = selectionShown(); })
        .clicks(
            "Select none", [] { return driven::modalWindow(); }, CESyncImportDlg2::kSelectNone);
    if (tickTheNewOne)
        // One-click mode (the standard): the click on the row ticks it;
        // Space takes the tick off and puts it back.
        person.does("ticks Gamma from the pack with a click, then Space twice", [] {
            auto* tree = qobject_cast<QTreeWidget*>(driven::control(driven::modalWindow(), CESyncImportDlg2::kTree));
            organise::clickRow(tree, rowOf(tree, "Gamma from the pack"));
            QTest::keyClick(tree, Qt::Key_Space);
            QTest::keyClick(tree, Qt::Key_Space);
        });
    // The open hint or message answered with its OK; false while there is
    // none to answer.
    const auto answerWithOk = [] {
        QWidget* modal = driven::modalWindow();
        if (!modal || importPage(CESyncImportDlg2::kTemplateId)) return false;
        QWidget* ok = driven::control(modal, 222);
        if (!ok && organise::messageBox()) ok = organise::messageBox()->button(QMessageBox::Ok);
        if (!ok) return false;
        QPointer<QWidget> target(ok);
        QTimer::singleShot(0, [target] {
            if (target) QTest::mouseClick(target.data(), Qt::LeftButton);
        });
        return true;
    };
    person.clicks(
        "Import", [] { return driven::modalWindow(); }, CESyncImportDlg2::kImport);
    if (!tickTheNewOne)
        // A screen reader reaches every button of the program's windows,
        // the hidden first page's too: its Press there does nothing.
        person
            .waitsFor("the page says nothing is selected",
                      [] {
                          QMessageBox* box = organise::messageBox();
                          return box && box->text().contains(QStringLiteral("No channels have been selected"));
                      })
            .does("a screen reader presses OK on the hidden first page", [] { pressHiddenFirstPageOk(); })
            .pauses(std::chrono::milliseconds(600))
            .waitsFor("the message is still there, the program running", [] {
                QMessageBox* box = organise::messageBox();
                return box && box->isVisible();
            });
    person
        // The hint asks to go on (or the page says nothing is ticked):
        // answered with OK, and the import left.
        .waitsFor("the hint or the message, answered with OK", answerWithOk)
        // On a loaded machine a click can come before the window takes it,
        // or the message follows the hint: while a window with OK stays,
        // the person answers it again, once a second.
        .waitsFor("the selection page again, or the import done",
                  [answerWithOk,
                   last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now())] {
                      if (importPage(CESyncImportDlg2::kTemplateId) || !driven::modalWindow()) return true;
                      const auto now = std::chrono::steady_clock::now();
                      if (now - *last >= std::chrono::seconds(1) && answerWithOk()) *last = now;
                      return false;
                  })
        .does("leaves the import with Cancel",
              [] {
                  if (QWidget* page = importPage(CESyncImportDlg2::kTemplateId))
                      if (auto* cancel = qobject_cast<QAbstractButton*>(driven::control(page, uiLib::kIdCancel)))
                          QTimer::singleShot(0, cancel, &QAbstractButton::click);
              })
        .waitsFor("no window open (a question whether to close answered with OK)",
                  [] {
                      if (QMessageBox* box = organise::messageBox())
                          if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                              QPointer<QAbstractButton> target(ok);
                              QTimer::singleShot(0, [target] {
                                  if (target) target->click();
                              });
                              return false;
                          }
                      return !driven::modalWindow();
                  })
        // Longer than a channel file's delayed save as shipped.
        .pauses(std::chrono::milliseconds(6500))
        .does("notes the tree, the channels and the folders",
              [&] {
                  left = driven::treeText(pane);
                  choicesAfter = channelChoices(program);
                  foldersAfter = folders();
              })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    std::vector<std::string> expectedRefusals;
    for (const auto& wrong : wrongEntries) expectedRefusals.push_back(wrong.second);
    EXPECT_EQ(refusals, expectedRefusals);
    EXPECT_EQ(shownOnOpening,
              "&Channels (2/3)\nAlpha from the pack 29\nBeta from the pack 29\nGamma from the pack 27\n");
    EXPECT_EQ(shownAfterClicks,
              "&Channels (3/3)\nAlpha from the pack 29\nBeta from the pack 29\nGamma from the pack 28\n");
    EXPECT_EQ(shownAfterSecondClick, shownOnOpening);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(program.home().read("cfg/rivno/Channels/Mine.channel").find("from the pack"), std::string::npos);
    EXPECT_FALSE(foldersBefore.empty());
    EXPECT_EQ(foldersAfter, foldersBefore);
    if (tickTheNewOne) {
        // The new channel's file is the one the import added.
        ASSERT_EQ(choicesAfter.size(), choicesBefore.size() + 1);
        for (const auto& [name, choice] : choicesBefore) EXPECT_EQ(choicesAfter[name], choice) << name;
    } else {
        EXPECT_EQ(choicesAfter, choicesBefore);
    }

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

TEST(AnImportWithNothingTicked, ChangesNoChannelAndNoFolder) {
    importsThePack(false, false, "My Channels\n  News\n  beta feed\n  My own name\n");
}

TEST(AnImportWithANewChannelTicked, ChangesOnlyThatChannel) {
    importsThePack(true, true, "My Channels\n  News\n  beta feed\n  Gamma from the pack\n  My own name\n");
}

}  // namespace import_nothing_ticked
