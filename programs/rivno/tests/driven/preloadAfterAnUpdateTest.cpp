// The preload after an update: with the feed item cache switched on
// (DisableFeedItemCache=0) and FeedPreloadType 2, the end of Alpha's update
// loads its items into the cache while no window shows Alpha, so that the
// window the person then opens finds them there. The program started again
// on the profile shows the channel in place.

#include "archive/feedItemCache.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

std::string cacheStats() {
    std::string text;
    archive::formatFeedItemCacheStats(text);
    return text;
}

TEST(APreloadAfterAnUpdate, FillsTheCacheBeforeTheChannelsWindowOpens) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", reading::feed("Alpha", "http://127.0.0.1:9", 3),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile("FeedPreloadType=2\n", "[Debug]\nDisableFeedItemCache=0\n");
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));

    driven::Person person;
    person
        .waitsFor("My Channels lists Alpha",
                  [&] { return driven::rowCentre(reading::myChannels(person.mainWindow()), "Alpha").x() >= 0; })
        .waitsFor("Alpha's three items are in the cache while no window shows Alpha", [&] {
            if (reading::channelWindowCount(person.mainWindow()) != 0)
                throw std::runtime_error("a channel window opened by itself");
            return cacheStats().find("- Items: #rows=1 ; #items=3 ") != std::string::npos;
        });
    reading::doubleClicksRow(
        person, "double-clicks Alpha in My Channels",
        [&]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); }, "Alpha");
    person
        .waitsFor("Alpha's window lists the three items",
                  [&] {
                      CChannelMdiChildWnd* w = reading::channelWindow(person.mainWindow(), "Alpha");
                      return w && w->itemView()->rowCount() == 3;
                  })
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << cacheStats();
    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
