// Reading a channel as a person does: the program started on a profile
// with three channels served from 127.0.0.1; a double click on a channel in
// My Channels opens its window, whose summary page shows the feed's items
// in the real browser view; an item opened from the item pane shows its
// web page and is read in the archive and on the summary page; after a
// click in the item pane the arrow keys and Space read on from there; the
// summary tool bar's buttons show the summary, hide and show the item
// pane, step through the items and update the channel, whose new item
// then comes into the open window; its Format menu shows the unread items
// only, and all again, for this window alone. Through the channel's
// Properties the person opens the item filter dialog and cancels it, shows
// fewer items (the open window follows the sheet's OK by itself), and puts
// the item pane in each of the other three places: each takes effect in
// the window opened next (Enter on the channel in My Channels).

#include "archive/item.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/itemFilterDlg.h"
#include "pellard/common/itemFiltersMiniDlg.h"
#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/sheets/channelPropSheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QSplitter>

#include <atomic>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using P = CContentPresentationSubDialog;

// The item pane's places in the item pane pop-up, by window layout.
const char* const kPlaceNames[] = {"Top", "Left", "Bottom", "Right"};

TEST(ReadingAChannelAsAPerson, OpensReadsUpdatesAndArrangesAChannelWindow) {
    std::atomic<int> alphaItems{3};
    std::atomic<int> itemPageHits{0};
    std::string base;
    Server server([&](const Server::Request& request) {
        const std::string& target = request.target;
        if (target.size() > 4 && target.compare(target.size() - 4, 4, ".xml") == 0) {
            const std::string name = target.substr(1, target.size() - 5);
            return Server::reply(200, "OK", reading::feed(name, base, name == "Alpha" ? alphaItems.load() : 3),
                                 {{"Content-Type", "application/rss+xml"}});
        }
        const size_t slash = target.find('/', 1);
        if (slash == std::string::npos) return Server::reply(404, "Not Found", "no");
        ++itemPageHits;
        return Server::reply(200, "OK", reading::itemPage(target.substr(1, slash - 1), target.substr(slash + 1)),
                             {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    program.prepareProfile();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        program.addChannel(std::string(name) + ".channel", server.url(std::string("/") + name + ".xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    auto alpha = [&] { return reading::channelWindow(shown, "Alpha"); };
    auto items = [&]() -> QAbstractItemView* {
        CChannelMdiChildWnd* w = alpha();
        return w ? w->itemView()->list() : nullptr;
    };
    auto summary = [&]() -> QWidget* {
        CChannelMdiChildWnd* w = alpha();
        return w ? w->summaryView() : nullptr;
    };
    auto pageShows = [&](const std::vector<std::string>& parts) {
        const std::string text = driven::pageText(summary());
        for (const std::string& part : parts)
            if (text.find(part) == std::string::npos) return false;
        return true;
    };
    auto sheet = [] { return dynamic_cast<CChannelPropSheet*>(driven::modalWindow()); };
    auto selectedTitle = [&] {
        CChannelMdiChildWnd* w = alpha();
        archive::Item* item = w ? w->itemView()->getSelectedItem() : nullptr;
        return item ? item->getTitle(false).asText() : std::string();
    };

    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && reading::myChannels(shown);
                  })
        .waitsFor("My Channels lists the three channels", [&] {
            for (const char* name : {"Alpha", "Beta", "Gamma"})
                if (driven::rowCentre(reading::myChannels(shown), name).x() < 0) return false;
            return true;
        })
        // The name shows in the tree before the update has ended; a window
        // opened in between is in front when the items arrive, and an update
        // nobody asked for leaves the page in front as it is.
        .waitsFor("the start's update of Alpha is done",
                  [&] { return program.log().find("Updated \"Alpha\" OK") != std::string::npos; });
    reading::doubleClicksRow(
        person, "double-clicks Alpha in My Channels", [&] { return reading::myChannels(shown); }, "Alpha");
    person
        .waitsFor("the channel window shows the feed's items on its summary page",
                  [&] {
                      return pageShows({"Alpha item 1", "Alpha item 2", "Alpha item 3"});
                  })
        .waitsFor("the item pane lists the three items, new and unread",
                  [&] {
                      CChannelMdiChildWnd* w = alpha();
                      if (!w || w->itemView()->rowCount() != 3) return false;
                      std::vector<uint32_t> ids;
                      w->itemView()->getListedItemIds(ids);
                      for (uint32_t id : ids)
                          if (!w->isNewItem(id) || w->itemView()->isViewed(id)) return false;
                      return true;
                  })
        .waitsFor("the address box does not show the program's own page",
                  [&] { return alpha()->summaryView()->toolbar()->urlText().empty(); })
        .takesScreenshot([&] { return shown; }, "channelWindow", "main-window-with-the-channel")
        .takesScreenshot([&] { return alpha(); }, "channelWindow", "window-layout-0-top")
        .takesScreenshot(summary, "channelWindow", "summary-page-in-the-real-view")
        .takesScreenshot(items, "channelWindow", "item-view-new-and-unread");

    // An item opened from the item pane: its web page, read.
    reading::doubleClicksRow(person, "double-clicks Alpha item 2 in the item pane", items, "Alpha item 2");
    person
        .waitsFor("the item's web page is shown in the window, its address in the address box",
                  [&] {
                      return pageShows({"Alpha item page 2"}) &&
                             alpha()->summaryView()->toolbar()->urlText() == base + "/Alpha/2";
                  })
        .waitsFor("the item is read in the item pane",
                  [&] {
                      CChannelMdiChildWnd* w = alpha();
                      const uint32_t id = w ? w->itemView()->getSelectedItemId() : 0;
                      return id != 0 && w->itemView()->isViewed(id);
                  })
        .takesScreenshot(summary, "channelWindow", "item-page-in-the-real-view")
        .takesScreenshot(items, "channelWindow", "item-view-one-read")
        // ---- Reading on with the keys after a click in the item pane: the
        // click shows the item's page and the list keeps the keys; Down
        // moves to the next item and Space shows it (this channel's compact
        // summary), Up and Space go back.
        .does("clicks Alpha item 2 in the item pane",
              [&] {
                  QAbstractItemView* list = items();
                  const QPoint at = driven::rowCentre(list, "Alpha item 2");
                  driven_support::Mouse::press(list->viewport(), at);
                  driven_support::Mouse::release(list->viewport(), at);
              })
        .does("presses Down", [&] { QTest::keyClick(shown->windowHandle(), Qt::Key_Down); })
        .waitsFor("Alpha item 1 is selected", [&] { return selectedTitle() == "Alpha item 1"; })
        .does("presses Space", [&] { QTest::keyClick(shown->windowHandle(), Qt::Key_Space); })
        .waitsFor("Alpha item 1's page is shown, the item pane still holding the keys",
                  [&] { return pageShows({"Alpha item page 1"}) && QApplication::focusWidget() == items(); })
        .does("presses Up and Space",
              [&] {
                  QTest::keyClick(shown->windowHandle(), Qt::Key_Up);
                  QTest::keyClick(shown->windowHandle(), Qt::Key_Space);
              })
        .waitsFor("Alpha item 2 is selected and its page shown",
                  [&] { return selectedTitle() == "Alpha item 2" && pageShows({"Alpha item page 2"}); });
    // A double click on the channel in My Channels while its window is in
    // front: the window goes back to the channel's summary.
    reading::doubleClicksRow(
        person, "double-clicks Alpha in My Channels, its window in front", [&] { return reading::myChannels(shown); },
        "Alpha");
    person.waitsFor("the window shows the channel's summary again", [&] {
        return pageShows({"Alpha item 1", "Alpha item 3"}) && alpha()->summaryView()->toolbar()->urlText().empty();
    });
    // The summary tool bar: back to the summary, where the item is read.
    reading::clicksToolbarButton(person, "clicks Show summary on the summary tool bar", alpha, 33014)
        .waitsFor("the summary page marks the item read", [&] {
            const std::string html = reading::pageHtml(summary());
            const size_t title = html.find("Alpha item 2<");
            if (title == std::string::npos) return false;
            const size_t article = html.rfind("<article", title);
            if (article == std::string::npos) return false;
            const std::string head = html.substr(article, html.find('>', article) - article);
            return head.find("unread") == std::string::npos && head.find("read") != std::string::npos;
        });
    reading::clicksToolbarButton(person, "clicks Show or hide the item pane", alpha, 33016)
        .waitsFor("the item pane is hidden", [&] { return alpha() && alpha()->getItemPaneSize() == 0; });
    reading::clicksToolbarButton(person, "clicks Show or hide the item pane again", alpha, 33016)
        .waitsFor("the item pane is back", [&] { return alpha() && alpha()->getItemPaneSize() > 0; });
    reading::clicksToolbarButton(person, "clicks Next item", alpha, 33017).waitsFor("the next item is shown", [&] {
        return pageShows({"Alpha item page 1"});
    });
    reading::clicksToolbarButton(person, "clicks Previous item", alpha, 33018)
        .waitsFor("the item before it is shown again", [&] { return pageShows({"Alpha item page 2"}); })
        // One more item on the server; the tool bar's Update now.
        .does("the feed gets a fourth item on the server", [&] { alphaItems = 4; });
    reading::clicksToolbarButton(person, "clicks Update the channel now", alpha, 33015)
        .waitsFor("the new item is in the item pane",
                  [&] { return driven::rowCentre(items(), "Alpha item 4").x() >= 0; });
    reading::clicksToolbarButton(person, "clicks Show summary", alpha, 33014)
        .waitsFor("the summary page shows the new item",
                  [&] {
                      return pageShows({"Alpha item 4", "Alpha item 1"});
                  })
        .takesScreenshot(items, "channelWindow", "item-view-with-the-new-item");
    // The tool bar's Format menu: the window's own choice, not the channel's.
    reading::clicksToolbarButton(person, "clicks Format on the summary tool bar", alpha, 33053);
    reading::choosesMenuEntry(person, "chooses Unread only", "Unread only");
    reading::answersHint(person, "keeps it for this window only", "No");
    person.waitsFor("the window shows the two unread items", [&] {
        return reading::countOf(driven::pageText(summary()), "Text of Alpha item ") == 2 &&
               pageShows({"Alpha item 4", "Alpha item 3"}) && alpha()->itemView()->rowCount() == 2;
    });
    reading::clicksToolbarButton(person, "clicks Format again", alpha, 33053);
    reading::choosesMenuEntry(person, "chooses All items", "All items");
    reading::answersHint(person, "keeps it for this window only", "No");
    person.waitsFor("the window shows the four items again", [&] {
        return reading::countOf(driven::pageText(summary()), "Text of Alpha item ") == 4 &&
               alpha()->itemView()->rowCount() == 4;
    });

    // Properties: the item filter dialog, opened and cancelled; fewer items.
    reading::clicksToolbarButton(person, "clicks Edit properties", alpha, 33013)
        .waitsFor("the channel's property sheet is open", [&] { return sheet() != nullptr; })
        .clicks(
            "clicks Filters in the content presentation panel", [&]() -> QWidget* { return sheet(); }, P::kFilters)
        .waitsFor("the item filters pop-up is open",
                  [] { return driven::dialog(CItemFiltersMiniDlg::kTemplateId) != nullptr; })
        .clicksWidget("clicks New filter on its tool bar",
                      []() -> QWidget* {
                          QWidget* popup = driven::dialog(CItemFiltersMiniDlg::kTemplateId);
                          auto* mini = dynamic_cast<CItemFiltersMiniDlg*>(popup);
                          QToolBar* bar = mini ? mini->filtersPage().toolBar() : nullptr;
                          if (!bar) return nullptr;
                          for (QAction* action : bar->actions())
                              if (action->objectName() == "33165") return bar->widgetForAction(action);
                          return nullptr;
                      })
        .waitsFor("the item filter dialog is open",
                  [] { return driven::dialog(CItemFilterDlg::kTemplateId) != nullptr; })
        .takesScreenshot([] { return driven::dialog(CItemFilterDlg::kTemplateId); }, "channelWindow",
                         "item-filter-dialog")
        .clicks(
            "cancels the item filter dialog", [] { return driven::dialog(CItemFilterDlg::kTemplateId); },
            uiLib::kIdCancel)
        .waitsFor("the item filter dialog is closed",
                  [] { return driven::dialog(CItemFilterDlg::kTemplateId) == nullptr; })
        .clicks(
            "cancels the item filters pop-up", [] { return driven::dialog(CItemFiltersMiniDlg::kTemplateId); },
            uiLib::kIdCancel)
        .waitsFor("the item filters pop-up is closed",
                  [] { return driven::dialog(CItemFiltersMiniDlg::kTemplateId) == nullptr; })
        .types(
            "types 2 items into Show the last", [&] { return driven::control(sheet(), P::kShowLast); }, "2 items")
        .clicks(
            "clicks OK in the sheet", [&]() -> QWidget* { return sheet(); }, uiLib::kIdOk)
        .waitsFor("the sheet is closed", [&] { return driven::modalWindow() == nullptr; })
        .waitsFor("the open window shows the two newest items by itself", [&] {
            return reading::countOf(driven::pageText(summary()), "Text of Alpha item ") == 2 &&
                   alpha()->itemView()->rowCount() == 2;
        });

    // The item pane's other three places, each in the next window.
    for (int layout : {1, 2, 3}) {
        const std::string place = kPlaceNames[layout];
        reading::clicksToolbarButton(person, "clicks Edit properties", alpha, 33013)
            .waitsFor("the channel's property sheet is open", [&] { return sheet() != nullptr; })
            .clicks(
                "clicks Item pane in the content presentation panel", [&]() -> QWidget* { return sheet(); },
                P::kItemPane)
            .waitsFor("the item pane pop-up is open",
                      [] { return driven::dialog(CItemPaneConfigMiniDlg::kTemplateId) != nullptr; });
        reading::choosesEntry(
            person, "chooses " + place + " as the item pane's position",
            [] {
                auto* popup =
                    dynamic_cast<CItemPaneConfigMiniDlg*>(driven::dialog(CItemPaneConfigMiniDlg::kTemplateId));
                return popup ? popup->positionBox() : nullptr;
            },
            QString::fromStdString(place));
        person
            .waitsFor("the position box shows " + place,
                      [place] {
                          auto* popup = dynamic_cast<CItemPaneConfigMiniDlg*>(
                              driven::dialog(CItemPaneConfigMiniDlg::kTemplateId));
                          return popup && popup->positionBox()->currentText().toStdString() == place;
                      })
            .takesScreenshot([] { return driven::dialog(CItemPaneConfigMiniDlg::kTemplateId); }, "channelWindow",
                             "item-pane-position-" + place);
        // The first change of place tells that open windows keep theirs.
        if (layout == 1) reading::answersHint(person, "leaves the hint on the item pane's position");
        person
            .clicks(
                "clicks OK in the item pane pop-up", [] { return driven::dialog(CItemPaneConfigMiniDlg::kTemplateId); },
                uiLib::kIdOk)
            .waitsFor("the item pane pop-up is closed",
                      [] { return driven::dialog(CItemPaneConfigMiniDlg::kTemplateId) == nullptr; })
            .clicks(
                "clicks OK in the sheet", [&]() -> QWidget* { return sheet(); }, uiLib::kIdOk)
            .waitsFor("the sheet is closed", [&] { return driven::modalWindow() == nullptr; })
            .choosesCommand(32848)
            .waitsFor("the channel window is closed", [&] { return reading::channelWindowCount(shown) == 0; });
        reading::pressesEnterOnRow(
            person, "presses Enter on Alpha in My Channels", [&] { return reading::myChannels(shown); }, "Alpha");
        person
            .waitsFor("the window opens with the item pane at the " + place,
                      [&, layout] { return alpha() && alpha()->getLayout() == layout && pageShows({"Alpha item 4"}); })
            .takesScreenshot([&] { return alpha(); }, "channelWindow",
                             "window-layout-" + std::to_string(layout) + "-" + place);
    }
    person.leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_GE(itemPageHits.load(), 2);
    EXPECT_EQ(program.log().find("but nothing runs it"), std::string::npos) << program.log();

    // The archive holds the item read; the channel keeps what the sheet set.
    const std::string archive = program.archivePath();
    const std::string archive2 = archive.substr(0, archive.size() - 3) + "2.db";
    const std::string read = reading::commandOutput("sqlite3 '" + archive2 + "' \"ATTACH '" + archive +
                                                    "' AS a; SELECT i.item_url FROM viewed_items v JOIN a.item i "
                                                    "ON i.item_id = v.item_id ORDER BY i.item_url;\"");
    EXPECT_NE(read.find("/Alpha/2"), std::string::npos) << read;
    const std::string channelFile = program.home().read("cfg/rivno/Channels/Alpha.channel");
    EXPECT_NE(channelFile.find("ChannelWindowLayout=3"), std::string::npos) << channelFile;
    EXPECT_NE(channelFile.find("ShowFeedItemsWindow=-2"), std::string::npos) << channelFile;
    // The Format menu's choices stayed the window's.
    EXPECT_NE(channelFile.find("ShowFeedItemsMode=-1"), std::string::npos) << channelFile;
}

}  // namespace
