// The channel's summary page in the order its window's item pane keeps: a
// channel whose file stores a sort of the item pane (its Title column,
// descending) and whose items come in an order that is neither the titles'
// nor the dates'. Its folder opens at every start; the person brings the
// window to the front from My Channels, opens an item and goes back to the
// summary with the tool bar's button: the item pane and the page list the
// items by title, descending. The second start on the same profile shows
// the page in that order again, and the stored sort is still in the file.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

namespace summary_order {

using Server = testing_support::LoopbackHttpServer;

constexpr const char* kFolder = "0b8e2f4c-5a17-4d3b-9c61-7e2a4f9d1c35";
constexpr int kCmdShowSummary = 33014;

// Feed order Buoy, Cobble, Anchor; newest first Anchor, Cobble, Buoy.
std::string harbourFeed() {
    struct Item {
        const char* title;
        const char* date;
    };
    const Item items[] = {{"Buoy", "Mon, 01 Dec 2025 08:00:00 GMT"},
                          {"Cobble", "Wed, 03 Dec 2025 08:00:00 GMT"},
                          {"Anchor", "Fri, 05 Dec 2025 08:00:00 GMT"}};
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Harbour</title>"
                       "<link>http://127.0.0.1:9/</link><description>d</description>";
    for (const Item& item : items)
        body += std::string("<item><title>") + item.title + "</title><link>http://127.0.0.1:9/" + item.title +
                "</link><guid>" + item.title + "</guid><pubDate>" + item.date +
                "</pubDate><description>one of three</description></item>";
    return body + "</channel></rss>";
}

// The three titles appear in the text in the order given.
bool inOrder(const std::string& text, const std::vector<std::string>& titles) {
    size_t from = 0;
    for (const std::string& title : titles) {
        const size_t at = text.find(title, from);
        if (at == std::string::npos) return false;
        from = at + title.size();
    }
    return true;
}

const std::vector<std::string> kDescendingTitles = {"Cobble", "Buoy", "Anchor"};

TEST(TheSummaryPageOfASortedItemPane, ListsTheItemsInTheStoredOrderAtEveryStart) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", harbourFeed(), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(std::string("AutoOpenChannelFoldersAtStartup=") + kFolder +
                           "\n[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kFolder + ":Moorings\n");
    program.home().write("cfg/rivno/Channels/Harbour.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/harbour.xml") + "\n[Settings]\nChannelFolder-1=" +
                             kFolder + "\n[Item Pane Columns]\nSortColumn=-1\n");
    const std::string tree = "My Channels\n  Moorings\n    Harbour\n";

    driven::Person person;
    const auto harbour = [&person] { return reading::channelWindow(person.mainWindow(), "Harbour"); };
    std::string paneOrder, pageText;
    person
        .waitsFor("Harbour's window, opened with its folder, lists the three items",
                  [&] { return harbour() && harbour()->itemView()->rowCount() == 3; },
                  std::chrono::seconds(120))
        .waitsFor("Harbour in My Channels", [&] {
            return driven::rowCentre(reading::myChannels(person.mainWindow()), QStringLiteral("Harbour")).x() >= 0;
        });
    reading::doubleClicksRow(
        person, "double-clicks Harbour in My Channels",
        [&person]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); },
        QStringLiteral("Harbour"));
    person.waitsFor("the page lists the items by title, descending",
                    [&] { return inOrder(driven::pageText(harbour()->summaryView()), kDescendingTitles); });
    reading::doubleClicksRow(
        person, "double-clicks Anchor in the item pane",
        [&]() -> QAbstractItemView* { return harbour() ? harbour()->itemView()->list() : nullptr; },
        QStringLiteral("Anchor"));
    person.waitsFor("Anchor's page is shown", [&] {
        return reading::pageUrl(harbour()->summaryView()).find("/Anchor") != std::string::npos;
    });
    reading::clicksToolbarButton(person, "clicks Show summary", harbour, kCmdShowSummary)
        .waitsFor("the summary again, by title, descending",
                  [&] {
                      pageText = driven::pageText(harbour()->summaryView());
                      return inOrder(pageText, kDescendingTitles);
                  })
        .does("reads the item pane's rows",
              [&] {
                  const AppListModel& rows = harbour()->itemView()->list()->rows();
                  for (int i = 0; i < rows.count(); ++i) paneOrder += rows.text(i, 0).toStdString() + "\n";
              })
        .takesScreenshot(harbour, "channelWindow", "summary-in-the-item-panes-order")
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    EXPECT_EQ(paneOrder, "Cobble\nBuoy\nAnchor\n");

    const driven::StartedAgain again = driven::startAgain(program, tree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, tree));
    EXPECT_EQ(again.channelWindows, "Harbour\n") << again.output;
    EXPECT_TRUE(inOrder(again.pages, kDescendingTitles)) << again.pages << again.output;
    EXPECT_NE(program.home().read("cfg/rivno/Channels/Harbour.channel").find("SortColumn=-1"), std::string::npos)
        << program.home().read("cfg/rivno/Channels/Harbour.channel");
}

}  // namespace summary_order
