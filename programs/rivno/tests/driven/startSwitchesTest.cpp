// The debug switches the start reads, as a person meets them: with
// DisableOpenBrowser on, Shift+Enter on an item of the item pane (open in
// the default browser) starts no browser: the program says why in its log
// and the item is read all the same; with GuiThreadPriority -1 the
// program's GUI thread runs five nice steps lower than the process began.
// The program started again on the profile shows the channel in place.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

using Server = testing_support::LoopbackHttpServer;

int guiThreadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST(TheStartsDebugSwitches, NoBrowserWhileItIsSwitchedOffAndALowerGuiThread) {
    std::string base;
    Server server([&](const Server::Request& request) {
        if (request.target == "/alpha.xml")
            return Server::reply(200, "OK", reading::feed("Alpha", base, 3), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(200, "OK", reading::itemPage("Alpha", "2"), {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();
    driven::DrivenProgram program;
    program.prepareProfile("", "[Debug]\nDisableOpenBrowser=1\nGuiThreadPriority=-1\n");
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));

    driven::Person person;
    int niceBefore = 0, niceRunning = 0;
    uint32_t itemId = 0;
    auto alpha = [&] { return reading::channelWindow(person.mainWindow(), "Alpha"); };
    auto items = [&]() -> QAbstractItemView* {
        CChannelMdiChildWnd* w = alpha();
        return w ? w->itemView()->list() : nullptr;
    };
    person.waitsFor("My Channels lists Alpha",
                    [&] { return driven::rowCentre(reading::myChannels(person.mainWindow()), "Alpha").x() >= 0; });
    reading::doubleClicksRow(
        person, "double-clicks Alpha in My Channels",
        [&]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); }, "Alpha");
    person
        .waitsFor("the item pane lists Alpha item 2",
                  [&] { return items() && driven::rowCentre(items(), "Alpha item 2").x() >= 0; })
        .does("clicks Alpha item 2 and presses Shift+Enter",
              [&] {
                  QAbstractItemView* list = items();
                  const QPoint at = driven::rowCentre(list, "Alpha item 2");
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                  itemId = alpha()->itemView()->getSelectedItemId();
                  list->setFocus(Qt::MouseFocusReason);
                  QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
              })
        .waitsFor("the program says it opens no browser",
                  [&] {
                      return program.log().find(
                                 "Can't open the item in the browser: Opening an external browser "
                                 "has been disabled.") != std::string::npos;
                  })
        .waitsFor("the item is read", [&] { return itemId != 0 && alpha()->itemView()->isViewed(itemId); })
        .does("notes the GUI thread's nice value", [&] { niceRunning = guiThreadNice(); })
        .leaves();
    const int exitCode = program.run(person, {}, [&] { niceBefore = guiThreadNice(); });
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    EXPECT_EQ(niceRunning, std::min(niceBefore + 5, 19));

    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
