// The e-sync services after a sync load that brought the other profile's
// options: the other profile titles its OPML exports its own way, saves its
// sync file; the person loads it from the File menu and then exports the
// channels through File > Export. The file carries the loaded title, not
// the one the program had read at its start. Started again on the same
// profile, the program shows the channels as they were left.

#include "pellard/syncDialogs/eSyncExportDlg.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Server = testing_support::LoopbackHttpServer;

QWidget* esyncReloadModal(int templateId) {
    QWidget* modal = driven::modalWindow();
    return modal && modal->objectName() == QStringLiteral("dlg_%1").arg(templateId) ? modal : nullptr;
}

TEST(ESyncServicesAfterASyncLoad, TheExportTakesTheLoadedOptions) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Shared", 1), {{"Content-Type", "application/rss+xml"}});
    });
    testing_support::TempDir share;
    const std::string syncFile = share.path() + "/rivno.sync";
    {
        app_test::ScopedHome other;
        other.prepareProfile("[Global Options]\nBlackoutTimes=0-86400\n[Config]\n" + driven::closedResourceAddresses() +
                             "[Sync]\nAutoSaveSyncDataMode=2\nSyncDataFile_Type=0\nSyncDataFile_Path=" + syncFile +
                             "\n[ESyncService: OPML]\nOPML title=Loaded export title\n");
        other.write("cfg/rivno/Channels/Shared.channel",
                    "[Config]\nRssChannelUrl=" + server.url("/shared.xml") + "\nChannelGuid=G-SHARED\n");
        ASSERT_TRUE(driven_support::saveSyncFileElsewhere(other, syncFile)) << other.read("out.txt");
    }

    driven::DrivenProgram program;
    program.prepareProfile("[ESyncService: OPML]\nOPML title=Own export title\n");
    program.addChannel("Shared.channel", server.url("/shared.xml"));
    const std::string exported = program.home().path() + "/exported.opml";

    driven::Person person;
    std::string treeLeft;
    const auto loadDialog = [] { return driven::modalWindow(); };
    person
        .waitsFor("My Channels lists the channel",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      auto* pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane && organise::channelOf(server.url("/shared.xml"));
                  })
        .choosesCommand(32994)  // File > Load Rivno sync data...
        .waitsFor("the load dialog",
                  [] { return dynamic_cast<CLoadSyncDataDlg*>(QApplication::activeModalWidget()) != nullptr; })
        .types(
            "the sync file's name",
            [&] { return driven::control(loadDialog(), CSyncDataFileOptionsSubDialog::kFileName); },
            QString::fromStdString(syncFile))
        .clicks("OK", loadDialog, uiLib::kIdOk)
        .waitsFor("the load is done", [] { return QApplication::activeModalWidget() == nullptr; }, std::chrono::seconds(120))
        .choosesCommand(33160)  // File > Export
        .waitsFor("the export dialog", [] { return esyncReloadModal(CESyncExportDlg::kTemplateId) != nullptr; })
        .clicks(
            "Select all", [] { return driven::modalWindow(); }, CESyncExportDlg::kSelectAll)
        .clicks(
            "Export", [] { return driven::modalWindow(); }, CESyncExportDlg::kExport);
    driven::savesInTheFileDialog(person, exported, "the export file's path")
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(person.mainWindow())); })
        .leaves();

    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    const std::string opml = testing_support::readFile(exported);
    EXPECT_NE(opml.find("<title>Loaded export title</title>"), std::string::npos) << opml;
    EXPECT_EQ(opml.find("Own export title"), std::string::npos) << opml;
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, treeLeft), treeLeft));
}

}  // namespace
