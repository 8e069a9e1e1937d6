// A channel window closed while its summary page is still being filled:
// the person opens a channel of many items whose item content comes slowly
// (a fifth of a second an item, through the program's debug setting for
// it), closes the window with its tab's close button before the content is
// done, and goes on: another channel opens, shows its items, and one of
// them is read. The page's content request went with the window: out of
// the program's table, its worker stopped instead of rendering the rest for
// nobody. Started again on the profile, the program shows both channels,
// and the items read are still the only ones read.

#include "channels/asyncItemContent.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QMdiArea>
#include <QTabBar>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

const std::string kTree = "My Channels\n  Quick\n  Slow\n";
// Long enough that the content of every item would still be coming when
// the steps after the close have long given up waiting.
constexpr int kSlowItems = 60;

TEST(AChannelWindowClosedWhileItsPageFills, LetsThePagesRequestGoAndTheProgramGoesOn) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        const std::string& target = request.target;
        if (target == "/slow.xml")
            return Server::reply(200, "OK", reading::feed("Slow", base, kSlowItems),
                                 {{"Content-Type", "application/rss+xml"}});
        if (target == "/quick.xml")
            return Server::reply(200, "OK", reading::feed("Quick", base, 3), {{"Content-Type", "application/rss+xml"}});
        const size_t slash = target.find('/', 1);
        if (slash == std::string::npos) return Server::reply(404, "Not Found", "no");
        return Server::reply(200, "OK", reading::itemPage(target.substr(1, slash - 1), target.substr(slash + 1)),
                             {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    program.prepareProfile("", "[Debug]\nAsyncItemContentDelay=200\n");
    program.addChannel("Slow.channel", server.url("/slow.xml"));
    program.addChannel("Quick.channel", server.url("/quick.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    auto tree = [&]() -> QAbstractItemView* { return reading::myChannels(shown); };
    auto quick = [&] { return reading::channelWindow(shown, "Quick"); };
    int32_t requestId = 0;
    channels::internal::AsyncItemContentRequestPtr request;

    person
        .waitsFor("the main window lists both channels",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::rowCentre(tree(), "Slow").x() >= 0 &&
                             driven::rowCentre(tree(), "Quick").x() >= 0;
                  })
        // Pages fill their items' content from a script; the program asks
        // for it once it has seen that scripts run.
        .waitsFor("the program has seen that its pages run scripts",
                  [] { return DetectJavascript::running() == nullptr && DetectJavascript::isJavascriptAvailable(); });
    reading::doubleClicksRow(person, "double-clicks Slow in My Channels", tree, "Slow");
    person
        .waitsFor("Slow's window opens and its page's item content is still coming",
                  [&] {
                      CChannelMdiChildWnd* slow = reading::channelWindow(shown, "Slow");
                      requestId = slow ? static_cast<int32_t>(slow->summaryView()->asyncItemContentRequestId()) : 0;
                      request = requestId != 0 ? channels::internal::findAsyncItemContentRequest(requestId) : nullptr;
                      return request && request->isRunning();
                  })
        .clicksWidget("clicks the close button on Slow's tab", [&] { return reading::tabCloseButton(shown, "Slow"); })
        .waitsFor("Slow's window is closed", [&] { return reading::channelWindowCount(shown) == 0; })
        .waitsFor(
            "the page's request is gone from the program and its worker has stopped",
            [&] {
                return channels::internal::findAsyncItemContentRequest(requestId) == nullptr &&
                       request->isCancelled() && !request->isRunning();
            },
            std::chrono::seconds(5));
    reading::doubleClicksRow(person, "double-clicks Quick in My Channels", tree, "Quick");
    person.waitsFor("Quick's window shows its three items", [&] {
        CChannelMdiChildWnd* w = quick();
        return w && w->itemView()->rowCount() == 3 &&
               driven::pageText(w->summaryView()).find("Quick item 3") != std::string::npos;
    });
    reading::doubleClicksRow(
        person, "double-clicks Quick item 2 in the item pane",
        [&]() -> QAbstractItemView* { return quick() ? quick()->itemView()->list() : nullptr; }, "Quick item 2");
    person
        .waitsFor("the item's page is shown and the item is read",
                  [&] {
                      CChannelMdiChildWnd* w = quick();
                      const uint32_t id = w ? w->itemView()->getSelectedItemId() : 0;
                      return id != 0 && w->itemView()->isViewed(id) &&
                             driven::pageText(w->summaryView()).find("Quick item page 2") != std::string::npos;
                  })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    // Beside the item read, Slow's newest: selected when its window opened,
    // and read as the window closed, as a window's close leaves the item
    // selected in it.
    const std::string read = base + "/Quick/2\n" + base + "/Slow/" + std::to_string(kSlowItems) + "\n";
    EXPECT_EQ(reading::readItemUrls(program.archivePath()), read);
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, kTree), kTree));
    EXPECT_EQ(reading::readItemUrls(program.archivePath()), read) << "after the second start";
}

}  // namespace
