// An episode of a podcast reaches the person's disk: a channel whose
// enclosures are downloaded automatically is served from 127.0.0.1 with an
// item carrying an MP3 enclosure. Its update queues the enclosure, the
// Enclosures page of Options shows the queue and its mini dialog lists the
// file, the download queue fetches it from the server, and the Downloaded
// files pane (View menu) lists it under its channel; the file's Open channel
// shows its item in the podcast's window, and the session ends with SIGTERM.
// The file lies in the profile's downloads folder, beside nothing of the
// archive's, and the program starts again on the profile. The Tasks pane
// and the Downloaded files pane, side by side on the right, open wide
// enough for every entry's whole text, the episode's long file name too.

#include "archive/item.h"
#include "download/downloadManager.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/options/downloadedFilesQueueMiniDlg.h"
#include "pellard/options/enclosureOptionsPropPage.h"
#include "pellard/panes/downloadedFilesDockingControlBar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/panesSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

namespace {

using Server = testing_support::LoopbackHttpServer;

const std::string kEpisode(4096, 'e');
// Longer than a pane of the default width holds.
const std::string kEpisodeFile = "episode-one-of-the-morning-programme-with-its-guests.mp3";

std::string podcast(const std::string& enclosureUrl) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Podcast</title>"
           "<link>http://127.0.0.1/</link><description>d</description>"
           "<item><title>Episode one</title><link>http://127.0.0.1/1</link><guid>ep-1</guid>"
           "<description>The first episode.</description><enclosure url=\"" +
           enclosureUrl + "\" length=\"" + std::to_string(kEpisode.size()) +
           "\" type=\"audio/mpeg\"/></item></channel></rss>";
}

CDownloadedFilesDockingControlBar* downloadsPane(QMainWindow* window) {
    auto* pane = window ? window->findChild<CDownloadedFilesDockingControlBar*>() : nullptr;
    return pane && pane->isVisible() ? pane : nullptr;
}

QString buttonText(QWidget* button) {
    auto* b = qobject_cast<QAbstractButton*>(button);
    return b ? b->text() : QString();
}

TEST(DownloadingAnEnclosureAsAPerson, QueuedByTheUpdateDownloadedAndListed) {
    Server* self = nullptr;
    Server server([&](const Server::Request& request) {
        if (request.target == "/podcast.xml")
            return Server::reply(200, "OK", podcast(self->url("/media/" + kEpisodeFile)),
                                 {{"Content-Type", "application/rss+xml"}});
        if (request.target == "/media/" + kEpisodeFile)
            return Server::reply(200, "OK", kEpisode, {{"Content-Type", "audio/mpeg"}});
        return Server::reply(404, "Not Found", "");
    });
    self = &server;

    driven::DrivenProgram program;
    // The queue's worker waits three minutes after the start before its
    // first pass, so that downloads do not slow the start; shortened here
    // to keep the scenario short, long enough to see the file queued.
    program.prepareProfile("", "[Debug]\nDownloadManagerInitSleep=25\n");
    // The person turned on the channel's automatic downloads in an earlier
    // session (its Config page).
    program.home().write("cfg/rivno/Channels/Podcast.channel", "[Config]\nRssChannelUrl=" + server.url("/podcast.xml") +
                                                                   "\n[Settings]\nIsAutoDownloadEnabled=1\n");

    driven::Person person;
    QMainWindow* shown = nullptr;
    QWidget* sheet = nullptr;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::myChannels(shown);
                  })
        .waitsFor("My Channels lists the podcast",
                  [&] { return driven::rowCentre(driven::myChannels(shown), "Podcast").x() >= 0; })
        .waitsFor("the Tasks pane shows every task whole",
                  [] {
                      const std::string cut = panes::cutTask(CAppTasksPane::instance());
                      if (!cut.empty()) throw std::runtime_error("the Tasks pane cuts " + cut);
                      // Its Productivity page, with the longest texts, too.
                      if (!panes::tasksPagesWhole(CAppTasksPane::instance()))
                          throw std::runtime_error("the Tasks pane cuts a page not shown");
                      return true;
                  })
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open",
                  [&] {
                      sheet = driven::modalWindow();
                      return sheet && sheet->windowTitle() == "Options";
                  })
        .does("clicks the Enclosures tab", [&] { driven::clickTab(sheet, "Enclosures"); })
        .waitsFor("the Enclosures page counts the queued enclosure",
                  [&] {
                      return driven::shownTab(sheet) == "Enclosures" &&
                             buttonText(driven::control(sheet, CEnclosureOptionsPropPage::kQueue)) ==
                                 "Download queue (1)";
                  })
        .takesScreenshot([&] { return sheet; }, "downloads", "enclosures-page-one-queued")
        .clicks(
            "Download queue", [&] { return sheet; }, CEnclosureOptionsPropPage::kQueue)
        .waitsFor(
            "the download queue lists the episode",
            [] {
                QWidget* queue = driven::dialog(CDownloadedFilesQueueMiniDlg::kTemplateId);
                auto* tree = qobject_cast<QTreeWidget*>(driven::control(queue, CDownloadedFilesQueueMiniDlg::kTree));
                // Its controls wake once it has slid open.
                QWidget* close = driven::control(queue, uiLib::kIdCancel);
                return close && close->isEnabled() && driven::treeShows(tree, QString::fromStdString(kEpisodeFile)) &&
                       driven::treeShows(tree, "Podcast");
            })
        .takesScreenshot([] { return driven::dialog(CDownloadedFilesQueueMiniDlg::kTemplateId); }, "downloads",
                         "download-queue")
        .clicks(
            "Cancel in the queue", [] { return driven::dialog(CDownloadedFilesQueueMiniDlg::kTemplateId); },
            uiLib::kIdCancel)
        .waitsFor("the queue is closed",
                  [] { return driven::dialog(CDownloadedFilesQueueMiniDlg::kTemplateId) == nullptr; })
        .clicks(
            "Cancel", [&] { return sheet; }, uiLib::kIdCancel)
        .waitsFor("the options sheet is closed", [] { return driven::modalWindow() == nullptr; })
        // The pane opens on what has been downloaded so far: the person
        // opens it once the episode is there.
        .waitsFor("the episode is downloaded",
                  [] {
                      std::set<uint32_t> parents;
                      download::DownloadManager::getInstance().getDownloadParents(parents);
                      return !parents.empty();
                  })
        .choosesCommand(32806)
        .waitsFor("the Downloaded files pane lists the episode under the podcast",
                  [&] {
                      CDownloadedFilesDockingControlBar* pane = downloadsPane(shown);
                      return pane && driven::treeShows(pane->tree(), QString::fromStdString(kEpisodeFile)) &&
                             driven::treeShows(pane->tree(), "Podcast");
                  })
        .takesScreenshot([&] { return shown; }, "downloads", "downloaded-files-pane")
        .waitsFor("the two panes on the right show their entries whole",
                  [&] {
                      if (!panes::rowsWhole(downloadsPane(shown)->tree()))
                          throw std::runtime_error("the Downloaded files pane cuts the episode's name");
                      const std::string cut = panes::cutTask(CAppTasksPane::instance());
                      if (!cut.empty()) throw std::runtime_error("the Tasks pane cuts " + cut);
                      return true;
                  })
        // ---- The file's Open channel shows its item in a new window of the
        // podcast; the session's end (SIGTERM) then ends that window first.
        .does("right-clicks the episode in the pane",
              [&] {
                  QTreeWidget* tree = downloadsPane(shown)->tree();
                  organise::rightClickRow(tree, organise::rowOf(tree, QString::fromStdString(kEpisodeFile)));
              })
        .waitsFor("the file's menu",
                  [] { return organise::popupItem(CDownloadedFilesDockingControlBar::kCmdOpenChannel) != nullptr; })
        .does("chooses Open channel",
              [] { organise::clickPopupItem(CDownloadedFilesDockingControlBar::kCmdOpenChannel); })
        .waitsFor("the podcast's window shows the episode's item",
                  [&] {
                      CChannelMdiChildWnd* window = reading::channelWindow(shown, "Podcast");
                      archive::Item* item = window ? window->itemView()->getSelectedItem() : nullptr;
                      return item && item->getTitle(false).asText() == "Episode one";
                  })
        // To the program's thread: the test's server thread, started before
        // the program, does not block the signal as the program's threads do.
        .does("the session ends: SIGTERM", [] { ::raise(SIGTERM); });

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished()) << person.failure();
    EXPECT_EQ(exitCode, 0);

    int episodeRequests = 0;
    for (const Server::Request& request : server.requests())
        if (request.target == "/media/" + kEpisodeFile) ++episodeRequests;
    EXPECT_EQ(episodeRequests, 1);
    // The file is whole on disk, inside the test's home.
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program.home().path()))
        if (entry.is_regular_file() && entry.path().filename() == kEpisodeFile) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(saved[0]), kEpisode.size());
    // A home without a documents folder: the episode goes to the profile's
    // downloads folder, not among the databases.
    EXPECT_EQ(saved[0], program.home().path() + "/data/rivno/Downloads/" + kEpisodeFile);
    // And the program starts on the profile again with the podcast.
    const std::string tree = "My Channels\n  Podcast\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
