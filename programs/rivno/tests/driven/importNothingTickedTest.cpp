// An OPML import of a file that names two of the profile's channels: one
// named by the person in its sheet, one by its feed. File > Import reads
// the file, the person unticks everything with Select none and presses
// Import: nothing new is imported, and the person's name stays (the
// channel named by its feed takes the file's, as the import files the
// channels it already holds). Ticking the file's new channel alone imports
// it, and the person's name stays too. Both at the next start as well.

#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <gtest/gtest.h>

namespace import_nothing_ticked {

using Server = testing_support::LoopbackHttpServer;
using organise::rowOf;

QWidget* importPage(int templateId) {
    QWidget* modal = driven::modalWindow();
    return modal && modal->objectName() == QStringLiteral("dlg_%1").arg(templateId) ? modal : nullptr;
}

// The import with the new channel ticked or not; the tree it leaves.
void importsThePack(bool tickTheNewOne, const std::string& expected) {
    Server server([](const Server::Request& request) {
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        return Server::reply(200, "OK", driven::feedTitled(name + " feed", 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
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
    person
        .waitsFor("My Channels with both channels",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "My own name") && rowOf(pane, "beta feed");
                  })
        .choosesCommand(33159)
        .waitsFor("the import's first page", [] { return importPage(CESyncImportDlg1::kTemplateId); })
        .types(
            "the file's path", [] { return driven::control(driven::modalWindow(), CESyncImportDlg1::kSource); },
            QString::fromStdString(opml))
        .clicks("OK", [] { return driven::modalWindow(); }, uiLib::kIdOk)
        .waitsFor("the selection page",
                  [] {
                      QWidget* page = importPage(CESyncImportDlg2::kTemplateId);
                      auto* tree = page ? qobject_cast<QTreeWidget*>(driven::control(page, CESyncImportDlg2::kTree))
                                        : nullptr;
                      return tree && rowOf(tree, "Gamma from the pack");
                  })
        .clicks("Select none", [] { return driven::modalWindow(); }, CESyncImportDlg2::kSelectNone);
    if (tickTheNewOne)
        person.does("ticks Gamma from the pack with Space", [] {
            auto* tree = qobject_cast<QTreeWidget*>(driven::control(driven::modalWindow(), CESyncImportDlg2::kTree));
            organise::clickRow(tree, rowOf(tree, "Gamma from the pack"));
            QTest::keyClick(tree, Qt::Key_Space);
        });
    person.clicks("Import", [] { return driven::modalWindow(); }, CESyncImportDlg2::kImport)
        // The hint asks to go on (or the page says nothing is ticked):
        // answered with OK, and the import left.
        .waitsFor("the hint or the message, answered with OK",
                  [] {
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
                  })
        .waitsFor("the selection page again, or the import done",
                  [] { return importPage(CESyncImportDlg2::kTemplateId) || !driven::modalWindow(); })
        .does("leaves the import with Cancel",
              [] {
                  if (QWidget* page = importPage(CESyncImportDlg2::kTemplateId))
                      if (auto* cancel = qobject_cast<QAbstractButton*>(driven::control(page, uiLib::kIdCancel)))
                          QTimer::singleShot(0, cancel, &QAbstractButton::click);
              })
        .waitsFor("no window open", [] { return !driven::modalWindow(); })
        .pauses(std::chrono::milliseconds(1500))
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    EXPECT_EQ(left, expected);
    EXPECT_EQ(program.home().read("cfg/rivno/Channels/Mine.channel").find("from the pack"), std::string::npos);

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

TEST(AnImportWithNothingTicked, KeepsTheNameThePersonGave) {
    importsThePack(false, "My Channels\n  Beta from the pack\n  My own name\n");
}

TEST(AnImportWithANewChannelTicked, KeepsTheNameThePersonGave) {
    importsThePack(true, "My Channels\n  Beta from the pack\n  Gamma from the pack\n  My own name\n");
}

}  // namespace import_nothing_ticked
