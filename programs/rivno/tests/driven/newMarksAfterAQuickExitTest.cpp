// The new-item marks a person clears by opening a channel stay cleared when
// the program ends right after: the person opens a channel whose items
// arrived new, sees them marked new in its window, and leaves through
// File > Exit at once. The channel left unopened keeps its marks; started
// again on the profile, the program shows both channels, and the marks are
// still only the unopened channel's.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

const std::string kOpenedAndKeptTree = "My Channels\n  Kept\n  Opened\n";

TEST(NewMarksAfterAQuickExit, StayClearedForTheChannelOpenedAndKeptForTheOther) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        for (const char* name : {"Opened", "Kept"})
            if (request.target == std::string("/") + name + ".xml")
                return Server::reply(200, "OK", reading::feed(name, base, 3),
                                     {{"Content-Type", "application/rss+xml"}});
        return Server::reply(404, "Not Found", "no");
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Opened.channel", server.url("/Opened.xml"));
    program.addChannel("Kept.channel", server.url("/Kept.xml"));
    std::string allNew, keptNew;
    for (const char* name : {"Kept", "Opened"})
        for (int n = 1; n <= 3; ++n) {
            const std::string line = base + "/" + name + "/" + std::to_string(n) + "\n";
            allNew += line;
            if (std::string(name) == "Kept") keptNew += line;
        }

    driven::Person person;
    QMainWindow* shown = nullptr;
    auto opened = [&] { return reading::channelWindow(shown, "Opened"); };
    person
        .waitsFor("the main window lists both channels",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() &&
                             driven::rowCentre(reading::myChannels(shown), "Opened").x() >= 0 &&
                             driven::rowCentre(reading::myChannels(shown), "Kept").x() >= 0;
                  })
        .waitsFor("both channels' items have arrived new",
                  [&] { return reading::newItemUrls(program.archivePath()) == allNew; });
    reading::doubleClicksRow(
        person, "double-clicks Opened in My Channels", [&] { return reading::myChannels(shown); }, "Opened");
    person
        .waitsFor("the window lists Opened's three items, new in it",
                  [&] {
                      CChannelMdiChildWnd* w = opened();
                      if (!w || w->itemView()->rowCount() != 3) return false;
                      std::vector<uint32_t> ids;
                      w->itemView()->getListedItemIds(ids);
                      for (uint32_t id : ids)
                          if (!w->isNewItem(id)) return false;
                      return true;
                  })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    EXPECT_EQ(reading::newItemUrls(program.archivePath()), keptNew);
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, kOpenedAndKeptTree), kOpenedAndKeptTree));
    EXPECT_EQ(reading::newItemUrls(program.archivePath()), keptNew) << "after the second start";
}

}  // namespace
