// A channel page that one item must not spoil for the others: a feed of 34
// items, three early ones of which leave a noscript, a table and a details
// element open in their descriptions. The browser reads everything after
// an open noscript as raw text when scripts run, and pulls every later
// item's box into the cell of an open table, so the later items vanished
// from the window, or sat inside another item's box, while the item pane
// still listed them all. The channel's folder opens at every start; the
// person brings its window to the front from My Channels and reads the
// title of every item on the page, the last ones above all, and finds
// each item's box beside the others in the page the browser built; the
// second start on the same profile shows them all again.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace hostile_items_page {

using Server = testing_support::LoopbackHttpServer;

constexpr const char* kFolder = "5d3a9c1e-7b24-4f86-a0e3-2c9b6f1d8e47";
constexpr int kItems = 34;

// "Stone 07": two digits, so that no title is a part of another.
std::string titleOf(int n) { return std::string("Stone ") + (n < 10 ? "0" : "") + std::to_string(n); }

// Items newest first, so the page lists them in the feed's order and the
// open elements come before nearly all of the rest.
std::string breakwaterFeed() {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Breakwater</title>"
        "<link>http://127.0.0.1:9/</link><description>d</description>";
    for (int n = 1; n <= kItems; ++n) {
        std::string description = "Plain words of " + titleOf(n);
        if (n == 2) description = "<noscript><p>seen without scripts";
        if (n == 4) description = "<table><tr><td>a cell that never ends";
        if (n == 6) description = "<details><summary>more</summary>folded away";
        char date[64];
        std::snprintf(date, sizeof date, "%02d Dec 2025 %02d:00:00 GMT", 30 - n / 24, 23 - n % 24);
        body += "<item><title>" + titleOf(n) + "</title><link>http://127.0.0.1:9/stone/" + std::to_string(n) +
                "</link><guid>stone-" + std::to_string(n) + "</guid><pubDate>" + date +
                "</pubDate><description><![CDATA[" + description + "]]></description></item>";
    }
    return body + "</channel></rss>";
}

// The titles the text lacks, a line each.
std::string missingTitles(const std::string& text) {
    std::string missing;
    for (int n = 1; n <= kItems; ++n)
        if (text.find(titleOf(n)) == std::string::npos) missing += titleOf(n) + "\n";
    return missing;
}

// The item boxes of the page as the browser built it, and how many of them
// it put inside another one (an open table pulls every later box into its
// cell).
struct Boxes {
    int all = 0, nested = 0;
};
Boxes boxesOf(const std::string& html) {
    Boxes boxes;
    int depth = 0;
    for (size_t at = html.find("article"); at != std::string::npos; at = html.find("article", at + 7)) {
        if (at >= 1 && html[at - 1] == '<') {
            ++boxes.all;
            boxes.nested += depth > 0;
            ++depth;
        } else if (at >= 2 && html.compare(at - 2, 2, "</") == 0) {
            --depth;
        }
    }
    return boxes;
}

TEST(AChannelPageWithItemsThatLeaveElementsOpen, ShowsEveryItemAtEveryStart) {
    // The first answer comes late, so that the window opened with its folder
    // is surely the one in front when the channel's first items arrive.
    std::atomic<int> answers{0};
    Server server([&answers](const Server::Request&) {
        if (answers++ == 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        return Server::reply(200, "OK", breakwaterFeed(), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(std::string("AutoOpenChannelFoldersAtStartup=") + kFolder +
                           "\n[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kFolder + ":Jetty\n");
    program.home().write(
        "cfg/rivno/Channels/Breakwater.channel",
        "[Config]\nRssChannelUrl=" + server.url("/breakwater.xml") + "\n[Settings]\nChannelFolder-1=" + kFolder + "\n");
    const std::string tree = "My Channels\n  Jetty\n    Breakwater\n";

    driven::Person person;
    const auto breakwater = [&person] { return reading::channelWindow(person.mainWindow(), "Breakwater"); };
    std::string pageText;
    Boxes boxes;
    int paneRows = 0;
    person
        .waitsFor("the start's update of Breakwater is done",
                  [&] { return program.log().find("Updated \"Breakwater\" OK") != std::string::npos; },
                  std::chrono::seconds(120))
        .waitsFor("Breakwater's window, opened with its folder",
                  [&] { return reading::channelWindowCount(person.mainWindow()) == 1; })
        .waitsFor("Breakwater in My Channels", [&] {
            return driven::rowCentre(reading::myChannels(person.mainWindow()), QStringLiteral("Breakwater")).x() >= 0;
        });
    reading::doubleClicksRow(
        person, "double-clicks Breakwater in My Channels",
        [&person]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); },
        QStringLiteral("Breakwater"));
    // An update nobody asked for waits while its window is the one in front
    // (the page being read stays as it is, and so do the list and the
    // window's title, which named the feed's address before its first
    // fetch); whether the window was in front when the start's update ended
    // depends on when the window system gave the program its focus. The
    // person asks for the update themselves, which the window shows whether
    // it is in front or not.
    person.choosesCommand(32828)  // Channel > Update now
        .waitsFor("Breakwater's window lists the 34 items",
                  [&] { return breakwater() && breakwater()->itemView()->rowCount() == kItems; })
        .waitsFor("the page shows the first item",
                  [&] {
                      pageText = driven::pageText(breakwater()->summaryView());
                      return pageText.find("Plain words of " + titleOf(1)) != std::string::npos;
                  })
        // The page is whole once its first items are shown; a later item
        // that is missing a few seconds on is one the page hides.
        .waitsFor(
            "the page shows the title of every item",
            [&] {
                pageText = driven::pageText(breakwater()->summaryView());
                return missingTitles(pageText).empty();
            },
            std::chrono::seconds(15))
        .waitsFor("the page as the browser built it holds 34 item boxes",
                  [&] {
                      boxes = boxesOf(reading::pageHtml(breakwater()->summaryView()));
                      return boxes.all == kItems;
                  })
        .does("counts the item pane's rows", [&] { paneRows = breakwater()->itemView()->rowCount(); })
        .takesScreenshot(breakwater, "channelWindow", "items-that-leave-elements-open")
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << "missing from the page:\n"
                                                                  << missingTitles(pageText) << program.log();
    EXPECT_EQ(paneRows, kItems);
    EXPECT_EQ(boxes.nested, 0) << "item boxes inside another one";

    const driven::StartedAgain again = driven::startAgain(program, tree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, tree));
    EXPECT_EQ(again.channelWindows, "Breakwater\n") << again.output;
    EXPECT_EQ(missingTitles(again.pages), "") << again.pages << again.output;
    EXPECT_NE(again.pages.find("Plain words of " + titleOf(kItems)), std::string::npos) << again.pages;
}

}  // namespace hostile_items_page
