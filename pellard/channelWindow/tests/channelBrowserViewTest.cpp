// The channel summary view over a fake browser surface: the summary page
// address from the window's presentation, the test of summary page URLs,
// the page loaded on the document's updates, the read markers rewritten
// only on the summary page, the "app:sendTo" links run on the document's
// items, and the channel's credentials given once, to its own sites.

#include "channelWindowTestSupport.h"
#include "fakeBrowserSurface.h"

#include "archive/item.h"
#include "channels/channelConfig.h"
#include "channels/channelFiles.h"
#include "net/httpAuth.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "rss/feedSummaryGenerator.h"
#include "shared/channelDesktopSettings.h"
#include "testing/logCapture.h"
#include "tools/path.h"

#include <gtest/gtest.h>

namespace {

using browser_test::FakeBrowserSurface;
using browser_test::FakeSurfaces;
using Parts = CChannelBrowserView::SummaryUrlParts;

// Each case starts from a window whose presentation equals the channel's and changes a field or
// two, so a parameter in the result can be traced to that change. With the channel at 14 items,
// setting windowItems to -25 adds "&sfiw=-25", while the untouched case adds nothing but
// "&async=0".
TEST(ChannelBrowserViewTest, SummaryUrlCarriesOnlyWhatDiffersFromTheChannel) {
    struct Case {
        const char* what;
        // Runs on freshly filled parts, so no case inherits a change from the one before it.
        std::function<void(Parts&)> change;
        // The expected text after the base address. The whole URL is compared, which also fixes
        // the order of the parameters: async follows the presentation and item ids, then come the
        // token and the anchor after "#".
        const char* url;
    };
    const std::string base = "http://127.0.0.1:2605/channels/get?id=7";
    const Case cases[] = {
        {"as stored", [](Parts&) {}, "&async=0"},
        {"window mode", [](Parts& p) { p.windowMode = 1; }, "&sfim=Unread&async=0"},
        {"unknown mode", [](Parts& p) { p.windowMode = 9; }, "&sfim=???&async=0"},
        {"format", [](Parts& p) { p.windowFormat = 2; }, "&fidf=PlainText&async=0"},
        {"items window", [](Parts& p) { p.windowItems = -25; }, "&sfiw=-25&async=0"},
        {"listed item", [](Parts& p) { p.listedItemId = 42; }, "&iid=42&async=0"},
        {"river of news", [](Parts& p) { p.listedItemId = 42, p.riverOfNews = true; }, "&async=0"},
        {"compact, scripts",
         [](Parts& p) { p.listedItemId = 42, p.compactSummary = true, p.javascriptAvailable = true; }, "&async=0"},
        {"scripts", [](Parts& p) { p.javascriptAvailable = true; }, "&async=1"},
        {"async off", [](Parts& p) { p.javascriptAvailable = true, p.disableAsyncItemContent = true; }, "&async=0"},
        {"other browser", [](Parts& p) { p.javascriptAvailable = true, p.embeddedBrowserType = 1; }, "&async=0"},
        {"target", [](Parts& p) { p.targetItemId = 5; }, "&tid=5&async=0"},
        {"token and anchor", [](Parts& p) { p.token = "t0k", p.anchor = "5"; }, "&async=0&token=t0k#5"},
    };
    for (const Case& c : cases) {
        Parts p;
        p.port = 2605;
        p.channelId = 7;
        // Window and channel values are set in equal pairs here, because a difference within a
        // pair is what puts sfim, fidf or sfiw into the query.
        p.windowMode = p.channelMode = 0;
        p.windowFormat = p.channelFormat = 0;
        p.windowItems = p.channelItems = 14;
        c.change(p);
        EXPECT_EQ(CChannelBrowserView::buildSummaryUrl(p), base + c.url) << c.what;
    }
    // The option's port unless it is unset or the default one.
    EXPECT_EQ(CChannelBrowserView::summaryPort(2604, 2605), 2605);
    // Zero and -1 both count as unset, so the second argument is used. When that is 0 too, the
    // result falls back to 2604. A value such as 3000 is neither unset nor the default and wins
    // over 2605.
    EXPECT_EQ(CChannelBrowserView::summaryPort(0, 2605), 2605);
    EXPECT_EQ(CChannelBrowserView::summaryPort(-1, 0), 2604);
    EXPECT_EQ(CChannelBrowserView::summaryPort(3000, 2605), 3000);

    struct UrlCase {
        const char* url;
        bool summary;
    };
    // The scheme may be missing and letter case does not matter, but the host must be the local
    // machine, the port must match, and the path must be the summary page's with a query behind
    // it. Changing the port to 2606, the path to "list" or the host to example.org is enough to
    // make the answer false, and so is dropping "?id=7".
    const UrlCase urls[] = {
        {"http://127.0.0.1:2605/channels/get?id=7", true},
        {"HTTP://LOCALHOST:2605/CHANNELS/GET?id=1", true},
        {"127.0.0.1:2605/channels/get?id=7", true},
        {"http://127.0.0.1:2606/channels/get?id=7", false},
        {"http://127.0.0.1:2605/channels/list?id=7", false},
        {"http://127.0.0.1:2605/channels/get", false},
        {"http://example.org:2605/channels/get?id=7", false},
        {"", false},
        {"http://", false},
    };
    for (const UrlCase& u : urls) EXPECT_EQ(CChannelBrowserView::isSummaryPageUrl(u.url, 2605), u.summary) << u.url;
}

// The window as the summary view sees it.
struct FakeSummaryFrame : IChannelSummaryFrame {
    CChannelDoc* document = nullptr;
    // The presentation the view compares with the channel's own. The fixture copies the channel's
    // settings in here, so a test gets an override in the URL by changing one of these after
    // construction.
    int32_t mode = 0, items = 0, format = 0;
    uint32_t listed = 0;
    // The calls in the order they came. Tests compare the whole list or its last entry, so the
    // wording of each entry is part of the expectations.
    std::vector<std::string> calls;
    int32_t getShowFeedItemsMode() const override { return mode; }
    int32_t getShowFeedItemsWindow() const override { return items; }
    int32_t getFeedItemDescriptionFormat() const override { return format; }
    uint32_t getListedItemId() const override { return listed; }
    // Reports success for any id. The trailing " select" appears when the flag is set, so an entry
    // like "select 5 select" tells a real selection from a plain "select 5".
    bool selectListItem(uint32_t id, bool select) override {
        calls.push_back("select " + std::to_string(id) + (select ? " select" : ""));
        return true;
    }
    void hideItemPane() override { calls.push_back("hide"); }
    void toggleItemPane() override { calls.push_back("toggle"); }
    void showSummary() override { calls.push_back("summary"); }
    void showNextItem() override { calls.push_back("next"); }
    void showPreviousItem() override { calls.push_back("previous"); }
    CChannelDoc* getChannelDocument() const override { return document; }
};

// The engine with channel 7's three items loaded into its document, and a
// summary view over a fake surface for that document.
struct SummaryFixture {
    // Declared first and therefore destroyed last, after the view and the frame that work on its
    // channel and document.
    chwin_test::ChannelRun run{{{"/7", api_test::rss("sports daily", chwin_test::rssItems(1, 3))}}};
    FakeSurfaces surfaces;
    FakeSummaryFrame frame;
    std::unique_ptr<CChannelBrowserView> view;
    // Points at the surface made for the view. It is null until create() has run in the
    // constructor.
    FakeBrowserSurface* surface = nullptr;
    channels::Channel* channel = nullptr;
    std::vector<uint32_t> ids;

    SummaryFixture() {
        // EXPECT is used here because Google Test's ASSERT macros return from the function, which
        // a constructor does not allow. Tests that depend on the three items check the size of ids
        // themselves.
        EXPECT_TRUE(run.api->updateAndWait(7, 3));
        channel = run.channel(7);
        frame.document = CChannelDoc::openChannel(channel, true);
        // Mode 0 lists all items, so the load on the next line gives all three ids whatever the
        // channel's own setting is.
        chwin_test::ChannelRun::frameOf(frame.document)->mode = 0;
        frame.document->loadItems(0, nullptr);
        ids = frame.document->getItemIds();
        // The frame takes over the channel's own mode, item window and format, so the first
        // summary address carries no sfim, sfiw or fidf.
        const channels::ChannelSettings& settings = channel->getSettings();
        frame.mode = settings.getShowFeedItemsMode(true);
        frame.items = settings.getShowFeedItemsWindow(true);
        frame.format = settings.getFeedItemDescriptionFormat(true);
        view = std::make_unique<CChannelBrowserView>(&frame);
        // The toolbar test relies on this size: with the toolbar hidden it expects the page to
        // fill exactly 500 by 400.
        view->resize(500, 400);
        EXPECT_TRUE(view->create());
        // Must follow create(), since last() returns the newest surface and the view has none
        // before that.
        surface = surfaces.last();
        view->setChannel(channel);
    }
    // The port is asked for on each call and not written out, so the expected address matches the
    // server of the current run.
    std::string summaryBase() const {
        return "http://127.0.0.1:" + std::to_string(channels::getLocalPortNo()) + "/channels/get?id=7";
    }
};

TEST(ChannelBrowserViewTest, TheDocumentsUpdatesLoadOrRefreshTheSummaryPage) {
    SummaryFixture f;
    ASSERT_EQ(f.ids.size(), 3u);
    f.frame.listed = f.ids[1];
    // The services are shared by the whole program, so a copy is kept and put back at the end of
    // the test.
    const shared::ChannelDesktopServices saved = shared::getChannelDesktopServices();
    shared::ChannelDesktopServices services = saved;
    services.enableRiverOfNews = false;  // river of news lists no selected item
    shared::setChannelDesktopServices(services);
    // The first update loads the page wherever the view was.
    f.view->onDocumentUpdate(kChannelDocRefresh, nullptr);
    // The load need not happen inside the update call, so the test runs the event loop until it
    // arrives, for at most ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.surface->loads.empty(); }, 10000));
    ASSERT_FALSE(f.channel->getSettings().getShowCompactChannelSummary());
    // Only the start of the address is compared, which leaves async and whatever follows it out of
    // this check.
    const std::string expected = f.summaryBase() + "&iid=" + std::to_string(f.ids[1]);
    EXPECT_EQ(f.surface->loads.back().substr(0, expected.size()), expected);
    EXPECT_EQ(f.surface->loads.back().find("sfim"), std::string::npos) << "the window shows the channel's own way";
    // Completes the pending load. The question on the next line is about the page being shown, not
    // about the address that was requested.
    f.surface->finish("Sports daily");
    EXPECT_TRUE(f.view->isSummaryPageShown());

    // A window mode of its own goes into the query.
    f.frame.mode = 1;
    // The frame's mode now differs from the channel's, so the same page is asked for again with
    // the override. No waiting is needed here because refresh() starts the load directly.
    f.view->refresh();
    EXPECT_NE(f.surface->loads.back().find("&sfim=Unread"), std::string::npos) << f.surface->loads.back();
    f.surface->finish("Sports daily");

    // Showing an item: the page with the item as its target, the row selected.
    const uint32_t target = f.ids[2];
    // One call has two effects, checked in turn: the page is loaded with the item as "tid", and
    // the frame is told to select the row.
    f.view->showItem("", &target, true);
    EXPECT_NE(f.surface->loads.back().find("&tid=" + std::to_string(target)), std::string::npos);
    EXPECT_EQ(f.frame.calls.back(), "select " + std::to_string(target) + " select");
    f.surface->finish("Sports daily");

    // An item's own page: refreshes leave it, a reload hint brings the page back.
    f.surface->click("http://example.org/1");
    f.surface->finish("Item 1");
    EXPECT_FALSE(f.view->isSummaryPageShown());
    // The count is the reference for the three updates below: the refresh and the item hint must
    // leave it alone, the reload must raise it by exactly one.
    const size_t loads = f.surface->loads.size();
    f.view->onDocumentUpdate(kChannelDocRefresh, nullptr);
    // Gives queued work its chance to run. Without it an unchanged count could merely mean that
    // the load was still waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.surface->loads.size(), loads);
    f.view->onDocumentUpdate(kChannelDocShowItem, &target);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.surface->loads.size(), loads) << "the item hint is the item list's";
    f.view->onDocumentUpdate(kChannelDocReload, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.surface->loads.size() == loads + 1; }, 10000));
    EXPECT_TRUE(CChannelBrowserView::isSummaryPageUrl(f.surface->loads.back(), channels::getLocalPortNo()));
    shared::setChannelDesktopServices(saved);
}

// Reads the images in the same order in which setItemStateImages takes them: new, unread, read,
// downloaded, offline. The result can therefore be passed straight back to restore them.
std::vector<tools::FilePath> stateImages() {
    using G = rss::FeedSummaryGenerator;
    std::vector<tools::FilePath> images;
    for (G::ItemStateImage which :
         {G::NewItemImage, G::UnreadItemImage, G::ReadItemImage, G::DownloadedFileImage, G::OfflineItemImage})
        images.push_back(G::getItemStateImage(which));
    return images;
}

// A summary view asks for offline copies among its own channel's items; a
// view without a channel (and any other page view) among all channels'.
TEST(ChannelBrowserViewTest, OfflineCopiesAreLookedUpInTheViewsChannel) {
    SummaryFixture f;
    std::vector<uint32_t> parents;
    CAppHtmlView::OfflineServices services;
    services.isConnected = [] { return false; };
    services.preferOfflineItems = [] { return false; };
    // Answers yes to every lookup and notes the parent id it was asked for, so the redirect goes
    // ahead and the test sees where the view looked.
    services.hasOfflineCopy = [&](uint32_t parent, const std::string&) {
        parents.push_back(parent);
        return true;
    };
    services.offlineItemUrl = [](const std::string& url) { return "http://127.0.0.1:1/offline/item/" + url; };
    // The services are a local object handed over by address. The call with null further down
    // withdraws them before the object goes out of scope.
    CAppHtmlView::setOfflineServices(&services);
    EXPECT_EQ(f.view->offlineRedirect("http://example.test/story"),
              "http://127.0.0.1:1/offline/item/http://example.test/story");
    // Without a channel the next lookup is made with parent 0, which stands for all channels.
    f.view->setChannel(nullptr);
    f.view->offlineRedirect("http://example.test/story");
    CAppHtmlView::setOfflineServices(nullptr);
    EXPECT_EQ(parents, (std::vector<uint32_t>{f.channel->getLocalChannelId(), 0u}));
    // Keeps the comparison above meaningful: if the channel's id were 0, the two lookups would
    // look the same.
    EXPECT_NE(f.channel->getLocalChannelId(), 0u);
}

TEST(ChannelBrowserViewTest, ReadMarkersAreRewrittenOnlyOnTheSummaryPage) {
    SummaryFixture f;
    // A null target loads the plain summary page, and finishing it makes that the page shown,
    // which the marker update requires.
    f.view->showItem("", nullptr, false);
    f.surface->finish("Sports daily");
    const std::vector<tools::FilePath> savedImages = stateImages();
    rss::FeedSummaryGenerator::setItemStateImages(
        {tools::FilePath("/res/newFeedItem.gif"), tools::FilePath("/res/unreadFeedItem.gif"),
         tools::FilePath("/res/readFeedItem.gif"), tools::FilePath("/res/file.gif"), tools::FilePath("/res/off.gif")});
    f.surface->scriptAnswer = [](const std::string&) { return std::string("ok"); };
    const size_t before = f.surface->scripts.size();  // the view's own reading of the page
    // Both ids travel in one script as the list "[5,9]", hence exactly one more script than
    // before.
    f.view->updateViewedItemIndicators({5, 9}, true);
    ASSERT_EQ(f.surface->scripts.size(), before + 1);
    const std::string script = f.surface->scripts.back();
    EXPECT_NE(script.find("[5,9]"), std::string::npos);
    EXPECT_NE(script.find("\"read\""), std::string::npos);
    EXPECT_NE(script.find("readFeedItem.gif"), std::string::npos) << script;
    EXPECT_NE(script.find("itemDescriptionState-"), std::string::npos);
    EXPECT_FALSE(f.surface->scriptWorlds.back()) << "the program's own world";

    // A page without the item markers: said in the log, nothing else.
    {
        testing_support::LogCapture log;
        // The answer of the script decides: "ok" passes quietly, while "missing" leads to the log
        // line checked below.
        f.surface->scriptAnswer = [](const std::string&) { return std::string("missing"); };
        f.view->updateViewedItemIndicators({5}, false);
        EXPECT_NE(log.text().find("Can't update viewed item indicators: "), std::string::npos);
    }
    EXPECT_NE(f.surface->scripts.back().find("\"file:////res/unreadFeedItem.gif\""), std::string::npos);
    rss::FeedSummaryGenerator::setItemStateImages(savedImages);

    // An item's own page is not touched.
    f.surface->click("http://example.org/1");
    f.surface->finish("Item 1");
    // The item's own page is showing now, so the count must stay as it is: the update may not run
    // a script there at all.
    const size_t scripts = f.surface->scripts.size();
    f.view->updateViewedItemIndicators({5}, true);
    EXPECT_EQ(f.surface->scripts.size(), scripts);
}

TEST(ChannelBrowserViewTest, SendToLinksActOnTheDocumentsItems) {
    SummaryFixture f;
    ASSERT_EQ(f.ids.size(), 3u);
    std::vector<std::string> done;
    CChannelBrowserView::SendToActions actions;
    // Builds an action that notes its label and the item's address. The label is captured by value
    // because the returned function outlives this call, while the list is captured by reference so
    // that the test sees the entries.
    auto record = [&](const char* what) {
        return [&done, what](archive::Item& item) { done.push_back(std::string(what) + " " + item.getUrl()); };
    };
    actions.copyLink = record("link");
    actions.copyUrl = record("url");
    actions.copyText = record("text");
    actions.email = record("email");
    actions.addToWorkpad = [&](archive::Item& item, const std::string& pad, channels::Channel*) {
        done.push_back("workpad " + pad + " " + item.getUrl());
    };
    // Covers the three ways a tool can end: an exception, false for a tool that is not known, and
    // true. Since false also comes back for a wrong channel, the "Notes" case shows that the view
    // passes on its own channel.
    actions.runUserTool = [&](archive::Item& item, const std::string& tool, channels::Channel* channel) {
        if (tool == "broken") throw std::runtime_error("the tool failed");
        if (tool != "Notes" || channel != f.channel) return false;
        done.push_back("tool " + tool + " " + item.getUrl());
        return true;
    };
    CChannelBrowserView::setSendToActions(&actions);

    std::string url;
    {
        // The lock is held while the item is found and read. Only a copy of the address leaves the
        // block, not the item pointer.
        CThreadSafetyExSharedLock guard(&f.frame.document->itemLock());
        url = f.frame.document->findItem(f.ids[0])->getUrl();
    }
    const std::string iid = "?iid=" + std::to_string(f.ids[0]);
    struct Case {
        std::string link;
        std::string action;   // empty: none
        std::string message;  // empty: none
    };
    // A leading slash and letter case make no difference, and an unknown type such as "other"
    // falls back to copying the link. A missing or non-numeric iid ends up as 0, so it gives the
    // same message as iid=0, whereas 999999 is a proper number and is named in its message.
    const Case cases[] = {
        {"sendTo/clipboard" + iid, "link " + url, ""},
        {"/sendTo/clipboard" + iid + "&type=URL", "url " + url, ""},
        {"SENDTO/Clipboard" + iid + "&type=text", "text " + url, ""},
        {"sendTo/clipboard" + iid + "&type=other", "link " + url, ""},
        {"sendTo/email" + iid, "email " + url, ""},
        {"sendTo/workpad/Reading list" + iid, "workpad Reading list " + url, ""},
        {"sendTo/Notes" + iid, "tool Notes " + url, ""},
        {"sendTo/nothing" + iid, "", "Can't find send-to tool: nothing"},
        {"sendTo/broken" + iid, "", "the tool failed"},
        {"sendTo/clipboard", "", "Can't find item: itemId=0"},
        {"sendTo/clipboard?iid=abc", "", "Can't find item: itemId=0"},
        {"sendTo/clipboard?iid=0", "", "Can't find item: itemId=0"},
        {"sendTo/clipboard?iid=999999", "", "Can't find item: itemId=999999"},
        {"open/clipboard" + iid, "", "Invalid command."},
        {"", "", "Invalid command."},
    };
    for (const Case& c : cases) {
        // A new sink for each link, so a message from the previous case cannot be taken for this
        // one's.
        gui_test::RecordingSink sink;
        done.clear();
        // The exception of the "broken" tool must not leave this call; its text is expected as the
        // message instead.
        f.view->handleAppUrl(c.link);
        EXPECT_EQ(done.empty() ? std::string() : done.front(), c.action) << c.link;
        EXPECT_EQ(sink.texts.empty() ? std::string() : sink.texts.front(), c.message) << c.link;
    }
    CChannelBrowserView::setSendToActions(nullptr);
}

TEST(ChannelBrowserViewTest, TheChannelsCredentialsGoOnceToItsOwnSites) {
    SummaryFixture f;
    f.channel->getConfig().setAuthDetails(std::make_unique<net::HttpBasicAuth>("reader", "s3cret"));
    const std::string feedHost = f.channel->getFeedUrl().toString();  // http://127.0.0.1:<port>/7
    struct Case {
        const char* what;
        std::string url;
        // The value of the AllowMultipleHttpAuth switch: with "0" the credentials are given one
        // time, with "1" repeatedly.
        const char* allowMultiple;
        bool given;
    };
    // The order matters, as all cases share one view. The first uses up the single answer, so the
    // second is refused under "0", and the third gets it again under "1". The rest run with "1",
    // so a refusal there is due to the address. Cutting "/7" off the feed address and adding
    // "/other" shows that the host counts, not the exact path.
    const Case cases[] = {
        {"the feed's host", feedHost.substr(0, feedHost.rfind('/')) + "/other", "0", true},
        {"again", feedHost, "0", false},
        {"again, allowed", feedHost, "1", true},
        {"the summary page", f.summaryBase(), "1", true},
        {"no URL", "", "1", true},
        {"another host", "http://example.org/x", "1", false},
        {"not a URL", "http://[bad", "1", false},
    };
    for (const Case& c : cases) {
        gui_test::DebugSwitches debug;
        debug.set("AllowMultipleHttpAuth", c.allowMultiple);
        std::string user, password;
        EXPECT_EQ(f.view->doGetAuthDetails(c.url, user, password), c.given) << c.what;
        if (c.given) {
            EXPECT_EQ(user + ":" + password, "reader:s3cret") << c.what;
        }
    }
    gui_test::DebugSwitches debug;
    debug.set("AllowMultipleHttpAuth", "1");
    // This switch wins over the other one: an empty address was answered under "1" in the table,
    // and is refused now.
    debug.set("DisableChannelAutoHttpAuth", "1");
    std::string user, password;
    EXPECT_FALSE(f.view->doGetAuthDetails("", user, password));
}

TEST(ChannelBrowserViewTest, TheToolbarsCommandsReachTheWindow) {
    SummaryFixture f;
    // The ids are sent in the order in which the next line expects the frame's calls, so each id
    // is matched with its own action.
    for (int32_t id : {33014, 33016, 33017, 33018}) EXPECT_TRUE(f.view->onCommand(id)) << id;
    EXPECT_EQ(f.frame.calls, (std::vector<std::string>{"summary", "toggle", "next", "previous"}));
    EXPECT_FALSE(f.view->onCommand(33013)) << "the window runs the property sheet";
    ASSERT_NE(f.view->toolbar()->findButton(33014), nullptr);
    // A zoom step is 10 and the range ends at 400 and 50. From 385 the first step gives 395 and
    // the second would give 405, so it stops at 400; from 55 one step down would give 45, so it
    // stops at 50 and stays there.
    f.view->setZoom(385);
    f.view->zoomIn();
    EXPECT_EQ(f.view->getZoom(), 395);
    f.view->zoomIn();
    EXPECT_EQ(f.view->getZoom(), 400);
    f.view->setZoom(55);
    f.view->zoomOut();
    EXPECT_EQ(f.view->getZoom(), 50);
    f.view->zoomOut();
    EXPECT_EQ(f.view->getZoom(), 50);
    // The toolbar on top, the page below it; without it, the page alone.
    f.view->layoutToolbar();
    // The page starts at 25, just below the toolbar. Once the toolbar is hidden the page takes the
    // whole area from the top again.
    EXPECT_EQ(f.surface->widget()->geometry().top(), 25);
    f.view->setToolbarVisible(false);
    EXPECT_EQ(f.surface->widget()->geometry(), QRect(0, 0, 500, 400));
}

}  // namespace
