// The channel's property sheets as a person reaches them in My Channels:
// Alt+Enter on a channel opens its sheet, each page is looked at, the
// update interval is set to two hours on the Configuration page and OK
// saves it into the channel file, and the scheduler queues the channel's
// next update by it; the context menu's Properties opens the sheet again
// with the new interval, and the Advanced page's hook list opens the
// channel hook's sheet with its pages.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelHookPropSheet.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/sheets/channelPropSheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "tools/dateTime.h"
#include "uiLib/dialogTemplate.h"

#include <QComboBox>
#include <QListWidget>
#include <QTabBar>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using organise::myChannels;
using organise::rowOf;

using sheets_driven::channelManager;
using sheets_driven::looksAtEveryPage;
using sheets_driven::pageTabs;
using sheets_driven::queuedTime;
using sheets_driven::shownSheet;

// Gives null until the manager exists and holds exactly one channel, so a polled condition can
// call it from the start of the run. With no channel, or with two, it also gives null instead of
// picking one, and the wait goes on.
channels::Channel* onlyChannel() {
    channels::ChannelManager* manager = channelManager();
    if (!manager) return nullptr;
    const std::vector<channels::Channel*> all = manager->getChannels();
    return all.size() == 1 ? all.front() : nullptr;
}

// Declares one global parameter and two for each channel. Count has the default 3 here while the
// channel file below gives it 5, so a stored 5 can't be mistaken for the default.
const char* kHook =
    "[Config]\nScriptFilename=notify.py\nAuthorName=Ann\nAuthorEmailAddress=ann@example.org\n"
    "Notes=Tells the harbour master\n"
    "[GlobalChannelHookParameterDefinition-1]\nName=Timeout\nType=int\nDefaultValue=10\n"
    "[ChannelHookParameterDefinition-1]\nName=Count\nType=int\nDefaultValue=3\n"
    "[ChannelHookParameterDefinition-2]\nName=Target\nType=string\nIsRequired=1\nDefaultValue=inbox\n";

// The calls on person only line the steps up; they run inside program.run near the end. The
// lambdas hold the local variables by reference, so those variables must stay alive until run
// returns, and a value set in one step is there for the later ones.
TEST(ChannelSheetsAsAPersonOpensThem, IntervalSavedAndScheduledHookSheetShown) {
    // Answers every request with the same feed, whatever the address, so repeated updates don't
    // change what the channel is called.
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Tides", 3), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    // The hook file goes first because the path that write returns is put into the channel file as
    // ChannelHook1.
    const std::string hookFile = program.home().write("data/rivno/Hooks/notify.hook", kHook);
    // The file starts without an AutoUpdateInterval line, so the one looked for at the end can
    // only come from the run. The hook's section has a display name of its own, which the hook
    // list is later expected to show.
    program.home().write("cfg/rivno/Channels/Tides.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/tides.xml") + "\n[Channel Hooks]\nChannelHook1=" +
                             hookFile + "\n[ChannelHookConfig-1]\n_DisplayName=Harbour master\nCount=5\n");

    driven::Person person;
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* pane = nullptr;
    channels::Channel* tides = nullptr;
    int64_t lastFetch = 0;
    int channelPages = 0;
    person
        .waitsFor("Tides in My Channels, updated and queued for its next update",
                  [&] {
                      shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      tides = onlyChannel();
                      // A queued time of 0 counts as not queued yet. The null checks come first
                      // because queuedTime and the row lookup need a channel and a pane.
                      if (!pane || !tides || !rowOf(pane, "Tides") || queuedTime(tides) == 0) return false;
                      // Kept as the base for the later check of the next update's time. A value of
                      // 0 means no fetch has been recorded, and the step keeps waiting.
                      lastFetch = tides->getState().getLastFetchTime();
                      return lastFetch > 0;
                  })
        .does("selects Tides and presses Alt+Enter",
              [&] {
                  organise::selectRow(pane, rowOf(pane, "Tides"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::AltModifier);
              })
        .waitsFor("the channel's sheet",
                  [&] {
                      // A visible sheet is not enough: it must belong to the channel found
                      // earlier. The page count is stored here and compared in a step of its own,
                      // so a wrong count fails under its own name; one second is enough there
                      // because the stored number no longer changes.
                      CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                      if (!sheet || &sheet->channel() != tides) return false;
                      channelPages = sheet->GetPageCount();
                      return true;
                  })
        // The pages of an RSS channel: Configuration, Details, Advanced and
        // Errors.
        .waitsFor(
            "four pages", [&] { return channelPages == 4; }, std::chrono::seconds(1));
    // This adds its steps to person at this point, so its place between the two chains is its
    // place in the run.
    looksAtEveryPage<CChannelPropSheet>(person, "channel-sheet-from-my-channels", 4);
    person
        .does("goes back to the Configuration page",
              [] {
                  // The interval box is on the Configuration page, taken here as the first tab, so
                  // the tour of the pages has to be followed by a click back to it.
                  QTabBar* tabs = pageTabs(shownSheet<CChannelPropSheet>());
                  QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(0).center());
              })
        .types(
            "2 hours as the update interval",
            [] {
                CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                return sheet ? sheet->configPage().GetDlgItem(CChannelConfigPropPage::kInterval) : nullptr;
            },
            QStringLiteral("2 hours"))
        .clicks(
            "OK", [] { return static_cast<QWidget*>(shownSheet<CChannelPropSheet>()); }, uiLib::kIdOk)
        .waitsFor("the sheet closed", [] { return CChannelPropSheet::current() == nullptr; })
        .waitsFor("the next update queued two hours after the last",
                  [&] {
                      // Two hours are 7200 seconds, and the scheduler may add a drift in percent.
                      // With a drift of 10, 7200 * 10 / 100 is 720, so the next update must lie
                      // from lastFetch + 7200 to lastFetch + 7920. Multiplying before dividing
                      // matters: drift / 100 alone would be 0 in whole numbers for a drift below
                      // 100.
                      const int64_t next = queuedTime(tides);
                      const int drift = channelManager()->getUpdateIntervalDriftPercentage();
                      return tides->getSettings().getAutoUpdateInterval() == 7200 && next >= lastFetch + 7200 &&
                             next <= lastFetch + 7200 + 7200 * drift / 100;
                  })
        .does("right-clicks Tides", [&] { organise::rightClickRow(pane, rowOf(pane, "Tides")); })
        .waitsFor("the context menu with Properties", [] { return organise::popupItem(32827) != nullptr; })
        .does("chooses Properties", [] { organise::clickPopupItem(32827); })
        .waitsFor("the sheet again, with two hours",
                  [&] {
                      CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                      auto* interval = sheet ? qobject_cast<QComboBox*>(
                                                   sheet->configPage().GetDlgItem(CChannelConfigPropPage::kInterval))
                                             : nullptr;
                      // Compared with the formatter's own text for 7200 seconds, not with the
                      // words typed before, so the check follows the formatter if its wording
                      // changes.
                      return interval && interval->currentText().toStdString() == tools::formatElapsedTime(7200, true);
                  })
        .waitsFor("the content presentation's choices read whole, the channel's Default among them",
                  [] {
                      QWidget* sheet = shownSheet<CChannelPropSheet>();
                      // Collects the text of each box narrower than its size hint, so one failure
                      // names them all: a box 100 wide with a hint of 120 is added. A box not yet
                      // visible makes the step wait and start the collection afresh.
                      std::string cut;
                      for (int32_t id :
                           {CContentPresentationSubDialog::kShowFeedItems, CContentPresentationSubDialog::kShowLast,
                            CContentPresentationSubDialog::kPresentation}) {
                          auto* box = qobject_cast<QComboBox*>(driven::control(sheet, id));
                          if (!box || !box->isVisible()) return false;
                          if (box->width() < box->sizeHint().width())
                              cut += " \"" + box->currentText().toStdString() + "\"";
                      }
                      // Throws instead of returning false, because a false would only prolong the
                      // wait and lose the names of the cut texts.
                      if (!cut.empty()) throw std::runtime_error("cut:" + cut);
                      return true;
                  })
        .does("clicks the Advanced page",
              [] {
                  CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                  QTabBar* tabs = pageTabs(sheet);
                  // Finds the tab by comparing page addresses, so the Advanced page may move among
                  // the tabs. It relies on tab i belonging to page i.
                  for (int i = 0; i < sheet->GetPageCount(); ++i)
                      if (sheet->GetPage(i) == &sheet->advancedPage())
                          QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
              })
        .waitsFor("the hook in the list",
                  [] {
                      CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                      // The list counts only while the Advanced page is visible, which shows that
                      // the click on its tab took effect.
                      auto* hooks = sheet && sheet->advancedPage().isVisible()
                                        ? qobject_cast<QListWidget*>(
                                              sheet->advancedPage().GetDlgItem(CChannelAdvancedPropPage::kHooks))
                                        : nullptr;
                      return hooks && hooks->count() == 1 &&
                             hooks->item(0)->text().contains(QStringLiteral("Harbour master"));
                  })
        .does("selects the hook",
              [] {
                  CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                  auto* hooks =
                      qobject_cast<QListWidget*>(sheet->advancedPage().GetDlgItem(CChannelAdvancedPropPage::kHooks));
                  // The click goes to the viewport because a list widget takes its mouse events
                  // there, and visualItemRect gives its rectangle in viewport coordinates. The
                  // wait before has already shown that item 0 exists.
                  QTest::mouseClick(hooks->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    hooks->visualItemRect(hooks->item(0)).center());
              })
        .clicks(
            "the hook's Properties",
            [] {
                // The button is looked up in the Advanced page, not in the whole sheet.
                CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                return sheet ? static_cast<QWidget*>(&sheet->advancedPage()) : nullptr;
            },
            CChannelAdvancedPropPage::kHookProperties)
        .waitsFor("the hook's sheet with its four pages", [] {
            CChannelHookPropSheet* sheet = shownSheet<CChannelHookPropSheet>();
            return sheet && sheet->GetPageCount() == 4;
        });
    looksAtEveryPage<CChannelHookPropSheet>(person, "hook-sheet-from-the-advanced-page", 4);
    // The hook's sheet was opened from the channel's sheet, so it is closed first and the
    // channel's sheet must be showing again before its own Cancel. Both are cancelled, which
    // leaves the earlier OK as the only save asked for in a sheet.
    person
        .clicks(
            "Cancel in the hook's sheet", [] { return static_cast<QWidget*>(shownSheet<CChannelHookPropSheet>()); },
            uiLib::kIdCancel)
        .waitsFor("back in the channel's sheet", [] { return shownSheet<CChannelPropSheet>() != nullptr; })
        .clicks(
            "Cancel", [] { return static_cast<QWidget*>(shownSheet<CChannelPropSheet>()); }, uiLib::kIdCancel)
        .waitsFor("the sheet closed", [] { return CChannelPropSheet::current() == nullptr; })
        .leaves();

    // The steps run here. The checks after it don't stop the test, so a failed step still reports
    // the exit code and the channel file.
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished()) << person.failure();
    EXPECT_EQ(exitCode, 0);
    // The interval is in the channel file; the hook's values are as they
    // were.
    const std::string file = program.home().read("cfg/rivno/Channels/Tides.channel");
    EXPECT_NE(file.find("AutoUpdateInterval=7200"), std::string::npos) << file;
    // Still 5 and not the default 3: saving the interval must rewrite the channel file without
    // dropping or resetting the hook's section.
    EXPECT_NE(file.find("Count=5"), std::string::npos) << file;
    EXPECT_NE(file.find("_DisplayName=Harbour master"), std::string::npos) << file;
}

}  // namespace
