// My Channels at every start: a profile with channels from .channel files,
// one filed in a folder; the person subscribes a fourth through the new
// channel wizard and updates one by hand, notes the tree and leaves. Started
// again on the same profile, where no channel is due for an update, the
// tree is the same from the start (it used to show the folders alone until
// an update touched each channel, with the default interval a day later).

#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace every_start {

using Server = testing_support::LoopbackHttpServer;
using organise::rowOf;

constexpr const char* kWorldFolder = "5d0c8a3e-7b41-4f0e-a2c6-91e3f4b7d102";

CNewChannelWizard* wizard() {
    CNewChannelWizard* w = CNewChannelWizard::getCurrent();
    return w && w->isVisible() ? w : nullptr;
}

// The wizard shows the page of the index, and the button can be pressed.
bool wizardOn(int index, int32_t button) {
    CNewChannelWizard* w = wizard();
    return w && w->GetActiveIndex() == index && w->button(button) && w->button(button)->isEnabled();
}

TEST(MyChannelsAtEveryStart, FileWizardAndUpdatedChannelsAreThereAtTheNextStart) {
    std::atomic<int> betaAsked{0};
    Server server([&](const Server::Request& request) {
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        if (name == "beta") ++betaAsked;
        const int items = name == "beta" ? 2 + betaAsked.load() : 2;
        std::string title = name;
        if (!title.empty()) title[0] = static_cast<char>(title[0] - 'a' + 'A');
        return Server::reply(200, "OK", driven::feedTitled(title + " News", items),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + std::string(kWorldFolder) +
                           ":World\n");
    program.home().write("cfg/rivno/Channels/Alpha.channel", "[Config]\nRssChannelUrl=" + server.url("/alpha.xml") +
                                                                 "\n[Settings]\nChannelFolder-1=" + kWorldFolder +
                                                                 "\n");
    program.addChannel("Beta.channel", server.url("/beta.xml"));
    program.addChannel("Gamma.channel", server.url("/gamma.xml"));

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    person
        .waitsFor("the main window with My Channels",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane != nullptr;
                  })
        .waitsFor("the three channels of the files, Alpha in World",
                  [&] {
                      QTreeWidgetItem* alpha = rowOf(pane, "Alpha News");
                      return alpha && alpha->parent() && alpha->parent()->text(0).startsWith("World") &&
                             rowOf(pane, "Beta News") && rowOf(pane, "Gamma News");
                  })
        .choosesCommand(CMainFrame::kCmdNewChannel)
        .waitsFor("the new channel wizard", [] { return wizardOn(0, kIdWizNext); })
        .types(
            "the feed's address",
            [] {
                return wizard() ? wizard()->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdUrl) : nullptr;
            },
            QString::fromStdString(server.url("/delta.xml")));
    // The address page fetches the feed; Details, Configuration and
    // Advanced are left as they are.
    for (int page = 0; page < 4; ++page) {
        if (page > 0)
            person.waitsFor("wizard page " + std::to_string(page + 1), [page] { return wizardOn(page, kIdWizNext); });
        person.clicksWidget("Next", [] { return wizard() ? static_cast<QWidget*>(wizard()->button(kIdWizNext)) : nullptr; });
    }
    person.waitsFor("the confirmation page", [] { return wizardOn(4, kIdWizFinish); })
        .clicksWidget("Finish",
                      [] { return wizard() ? static_cast<QWidget*>(wizard()->button(kIdWizFinish)) : nullptr; })
        .waitsFor("Delta News in My Channels", [&] { return wizard() == nullptr && rowOf(pane, "Delta News"); })
        .does("updates Beta News with Ctrl+Shift+Enter",
              [&] {
                  organise::selectRow(pane, rowOf(pane, "Beta News"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
              })
        .waitsFor("the second fetch of Beta's feed", [&] { return betaAsked.load() >= 2; })
        .pauses(std::chrono::milliseconds(1500))
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    EXPECT_EQ(left,
              "My Channels\n"
              "  World\n"
              "    Alpha News\n"
              "  Beta News\n"
              "  Delta News\n"
              "  Gamma News\n");

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

}  // namespace every_start
