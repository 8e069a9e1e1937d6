// Feed auto-discovery: the page scan over snapshots of fixture pages
// (parsed from their HTML, and served from 127.0.0.1 the way real sites
// write them), the filtering of what was found, and the browser view's
// automatic and manual runs over a fake surface.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "net/internetConn.h"
#include "options/globalOptions.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/common/autoDiscovery.h"
#include "pellard/tests/guiTestSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using browser_test::FakeSurfaces;
using testing_support::LoopbackHttpServer;

namespace {

struct Found {
    std::vector<std::string> definite, possible;
};

// Runs the scan on HTML text and reduces the two lists to their URLs, in the order found; titles
// are dropped. Both lists have the same type and the snapshot stands between them in the call, so
// swapping them would compile and only turn the expectations round.
Found scan(const std::string& pageUrl, const std::string& html) {
    FeedCandidateList definite, possible;
    CAppHtmlView::collectAutoDiscoveryFeeds(pageUrl, definite, DomSnapshot::fromHtml(html), possible);
    Found f;
    for (const FeedCandidate& c : definite) f.definite.push_back(c.url.toString());
    for (const FeedCandidate& c : possible) f.possible.push_back(c.url.toString());
    return f;
}

using Urls = std::vector<std::string>;

// Clears the exclusion set around a test that sets it.
struct Exclusions {
    // The destructor empties the set instead of restoring what was there before, so two of these
    // cannot be nested. options() is static so that tests can reach the settings without creating
    // an instance.
    explicit Exclusions(const std::set<std::string>& urls) { options().setExcludedUrls(urls); }
    ~Exclusions() { options().setExcludedUrls({}); }
    static options::GlobalOptions::AutoDiscoveryOptions& options() {
        return options::GlobalOptions::instance().autoDiscovery();
    }
};

}  // namespace

TEST(FeedAutoDiscovery, ScanTable) {
    gui_test::DebugSwitches debug;
    const std::string page = "http://site.test/blog/post.html?p=3";
    struct Case {
        const char* name;
        std::string html;
        Urls definite, possible;
    };
    // Letter case counts for the link type, where "Application/RSS+XML" is refused, but not for an
    // anchor's extension, where "feed.XML" is accepted and keeps its spelling. A declared feed
    // empties the possible list, as the first case shows. The non-web case uses the x delimiter
    // because its text contains a parenthesis followed by a quote, which would end a plain raw
    // string early.
    const std::vector<Case> cases = {
        {"declared feed wins over guessed ones",
         R"(<link rel="alternate" type="application/rss+xml" href="/rss" title="News"><a href="/news.rss">x</a>)",
         {"http://site.test/rss"},
         {}},
        {"the type is compared with its case", R"(<link type="Application/RSS+XML" href="/rss">)", {}, {}},
        {"an empty href is no feed", R"(<link type="application/atom+xml" href="">)", {}, {}},
        {"atom links are definite too",
         R"(<link rel="alternate" type="application/atom+xml" href="atom.xml">)",
         {"http://site.test/blog/atom.xml"},
         {}},
        {"an .xml anchor on another host is not a feed", R"(<a href="http://other.test/feed.xml">x</a>)", {}, {}},
        {"an .xml anchor on the page's host is",
         R"(<a href="feed.XML">x</a><a href="/a.rdf"></a><a href="/b.atom">)",
         {},
         {"http://site.test/blog/feed.XML", "http://site.test/a.rdf", "http://site.test/b.atom"}},
        {"about:blank in front of a relative link",
         R"(<a href="about:blankfeed.rss">x</a>)",
         {},
         {"http://site.test/blog/feed.rss"}},
        {"feed: with an https URL",
         R"(<link type="application/rss+xml" href="feed:https://h.test/x.rss">)",
         {"https://h.test/x.rss"},
         {}},
        {"feed:// with a host",
         R"(<link type="application/rss+xml" href="feed://host.test/p">)",
         {"https://host.test/p"},
         {}},
        {"a feed: anchor is a possible feed", R"(<a href="feed://host.test/q">)", {}, {"https://host.test/q"}},
        {"cid: is never listed", R"(<link type="application/rss+xml" href="cid:part1@x">)", {}, {}},
        {"the same feed five times is listed once",
         std::string(5, ' ') +
             R"(<link type="application/rss+xml" href="/f"><link type="application/rss+xml" href="/f">)"
             R"(<link type="application/rss+xml" href="http://site.test/f"><link type="application/rss+xml" href=" /f ">)"
             R"(<link type="application/rss+xml" href="/f">)",
         {"http://site.test/f"},
         {}},
        {"WordPress: the page's folder, the fragment and the page's query",
         R"(<meta name="Generator" content="WordPress 6.4">)",
         {},
         {"http://site.test/blog//feed/atom?p=3"}},
        {"a generator that is not WordPress", R"(<meta name="generator" content="Hugo">)", {}, {}},
        {"protocol-relative and root-relative hrefs",
         R"(<link type="application/rss+xml" href="//cdn.test/a.rss"><link type="application/atom+xml" href="/b">)",
         {"http://cdn.test/a.rss", "http://site.test/b"},
         {}},
        {"a <base href> decides what relative links mean",
         R"(<head><base href="http://base.test/feeds/"></head><link type="application/rss+xml" href="main.rss">)",
         {"http://base.test/feeds/main.rss"},
         {}},
        {"several feeds on one page keep their order",
         R"(<link type="application/rss+xml" href="/2"><link type="application/atom+xml" href="/1">)"
         R"(<link type="application/rss+xml" href="/3">)",
         {"http://site.test/2", "http://site.test/1", "http://site.test/3"},
         {}},
        {"non-web schemes never reach the lists",
         R"x(<link type="application/rss+xml" href="feed:javascript:alert(1)"><a href="feed:file:///etc/passwd"></a>)x"
         R"x(<link type="application/rss+xml" href="file:///etc/x.rss"><a href="javascript:go('a.rss')"></a>)x",
         {},
         {}},
        {"malformed hrefs",
         R"(<a href="http://[::1"></a><a href="%%%.rss"></a><link type="application/rss+xml" href=" ">)",
         {},
         {"http://site.test/blog/%%%.rss"}},
    };
    // Each case is scanned afresh against the same page URL. EXPECT with the case's name lets the
    // loop go on after a failure, so one run reports each case that differs.
    for (const Case& c : cases) {
        const Found f = scan(page, c.html);
        EXPECT_EQ(f.definite, c.definite) << c.name;
        EXPECT_EQ(f.possible, c.possible) << c.name;
    }
    // The WordPress rule can be switched off.
    debug.set("DisableWordPressFeedAutoDetect", "1");
    EXPECT_TRUE(scan(page, R"(<meta name="generator" content="WordPress">)").possible.empty());
    // A page URL that is no URL ends the scan.
    FeedCandidateList d, p;
    // The snapshot has no elements, so the exception comes from the page URL alone. A malformed
    // href inside a page is different: the last table case shows that it is skipped without ending
    // the scan.
    EXPECT_THROW(CAppHtmlView::collectAutoDiscoveryFeeds("http://[", d, DomSnapshot(), p), std::exception);
}

// The number of links has to stay above kMaxElements, or nothing would be cut off. With a cap of N
// the scan must return f0.rss up to f(N-1).rss, which means that the first links in document order
// are kept and the later ones dropped.
TEST(FeedAutoDiscovery, ThousandsOfLinksAreCappedInOrder) {
    std::string html;
    for (int i = 0; i < 20000; ++i) html += "<a href=\"/f" + std::to_string(i) + ".rss\">x</a>";
    const DomSnapshot snapshot = DomSnapshot::fromHtml(html);
    EXPECT_TRUE(snapshot.truncated);
    EXPECT_EQ(snapshot.elements.size(), DomSnapshot::kMaxElements);
    const Found f = scan("http://site.test/", html);
    // An ASSERT because front() and back() below must not be called on an empty vector.
    ASSERT_EQ(f.possible.size(), DomSnapshot::kMaxElements);
    EXPECT_EQ(f.possible.front(), "http://site.test/f0.rss");
    EXPECT_EQ(f.possible.back(), "http://site.test/f" + std::to_string(DomSnapshot::kMaxElements - 1) + ".rss");
}

// The tag and attribute names arrive in upper case here and are still found by their lower-case
// names. Of the three elements the div is left out, which gives the two expected.
TEST(FeedAutoDiscovery, SnapshotFromTheBrowsersJson) {
    const DomSnapshot s = DomSnapshot::fromJson(
        R"({"base":"/x/","truncated":false,"elements":[{"tag":"LINK","attributes":{"TYPE":"application/rss+xml",)"
        R"("href":"f.rss"}},{"tag":"div","attributes":{}},{"tag":"a","attributes":{"href":"g.xml"}}]})");
    EXPECT_EQ(s.baseHref, "/x/");
    ASSERT_EQ(s.elements.size(), 2u);
    EXPECT_EQ(s.elements[0].attribute("type"), "application/rss+xml");
    FeedCandidateList d, p;
    CAppHtmlView::collectAutoDiscoveryFeeds("http://h.test/a/b", d, s, p);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].url.toString(), "http://h.test/x/f.rss");
    // Input that is not JSON, has the wrong root, or has elements of the wrong type gives a
    // snapshot without elements instead of an exception, so a bad answer from the browser reads as
    // a page without feeds.
    for (const char* bad : {"", "{not json", "[]", R"({"elements":7})", R"({"elements":[1,2,{"tag":5}]})"})
        EXPECT_TRUE(DomSnapshot::fromJson(bad).elements.empty()) << bad;
    // The script the view runs reads attributes as written.
    EXPECT_NE(std::string(DomSnapshot::script()).find("getAttribute"), std::string::npos);
}

TEST(FeedAutoDiscovery, PagesServedFromLoopbackAsRealSitesWriteThem) {
    // Declared before the server because the handler holds a reference to it; being destroyed in
    // reverse order, the server goes first. The keys are compared with the whole request target,
    // so a query in the URL would lead to the 404.
    const std::map<std::string, std::string> pages = {
        {"/news/index.html",
         R"(<!DOCTYPE html><html><head><title>News</title>
<link rel="alternate" type="application/rss+xml" title="All news" href="/news/feed.rss">
<link rel="alternate" type="application/atom+xml" title="Comments" href="comments.atom">
<link rel="alternate" type="application/rss+xml" title="Partner" href="//partner.test/rss">
<link rel="stylesheet" href="/style.css"></head><body>
<a href="/news/feed.rss">RSS</a> <a href="archive.xml">Archive</a></body></html>)"},
        {"/wp/2024/hello.html",
         R"(<html><head><meta name="generator" content="WordPress 6.5.2"></head>
<body><a href="/wp/feed.rss">feed</a><a href="http://elsewhere.test/x.rss">x</a></body></html>)"},
        {"/based.html",
         R"(<html><head><base href="/feeds/"></head><body><a href="one.rss">1</a><a href="one.rss">1</a>
<A HREF="TWO.ATOM">2</A></body></html>)"},
    };
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& r) {
        auto it = pages.find(r.target);
        if (it == pages.end()) return LoopbackHttpServer::reply(404, "Not Found", "");
        return LoopbackHttpServer::reply(200, "OK", it->second, {{"Content-Type", "text/html"}});
    });
    const std::string root = server.url("");
    // The URL that is downloaded is also the one the links are resolved against, as in a browser.
    // The string is built from the buffer's two ends, so the body needs no terminating zero.
    auto fetchAndScan = [&](const std::string& path) {
        net::InternetConn conn;
        conn.open(false);
        std::vector<char> body;
        conn.downloadToBuffer(server.url(path), body);
        return scan(server.url(path), std::string(body.begin(), body.end()));
    };
    Found f = fetchAndScan("/news/index.html");
    // "comments.atom" resolves within /news/, and the partner's link takes the page's http scheme.
    // The stylesheet is no feed, and the two anchors are not listed because the page declares
    // feeds of its own.
    EXPECT_EQ(f.definite, (Urls{root + "/news/feed.rss", root + "/news/comments.atom", "http://partner.test/rss"}));
    EXPECT_TRUE(f.possible.empty());
    f = fetchAndScan("/wp/2024/hello.html");
    EXPECT_TRUE(f.definite.empty());
    // The generator is in the head, before the body's anchor.
    EXPECT_EQ(f.possible, (Urls{root + "/wp/2024//feed/atom", root + "/wp/feed.rss"}));
    // The relative base "/feeds/" moves both links out of the root. "one.rss" is linked twice and
    // listed once, and the upper-case tag and extension of the last link are accepted with the
    // file name kept as written.
    f = fetchAndScan("/based.html");
    EXPECT_EQ(f.possible, (Urls{root + "/feeds/one.rss", root + "/feeds/TWO.ATOM"}));
}

// The filter edits the list it is given, so each call starts from a fresh copy. With false only
// the excluded URL goes, leaving three of four; with true both product feeds go as well, leaving
// one.
TEST(FeedAutoDiscovery, FilteringDropsExcludedAndTheProductsNewsFeed) {
    Exclusions excluded({"http://site.test/old.rss"});
    FeedCandidateList list = {{net::Url("http://site.test/old.rss"), ""},
                              {net::Url(std::string(auto_discovery::kProductNewsFeedUrl)), "News"},
                              {net::Url(std::string(auto_discovery::kProductWeblogFeedUrl)), "Blog"},
                              {net::Url("http://site.test/new.rss"), "New"}};
    FeedCandidateList kept = list;
    auto_discovery::filterFeedUrls(kept, false, nullptr);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].title, "News");
    kept = list;
    auto_discovery::filterFeedUrls(kept, true, nullptr);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].url.toString(), "http://site.test/new.rss");
    // The suffix rule: longer than the suffix, and ending in it.
    EXPECT_TRUE(auto_discovery::isProductNewsFeedUrl(net::Url("http://mirror.test/org/news/feed.atom")));
    EXPECT_FALSE(auto_discovery::isProductNewsFeedUrl(net::Url(std::string(auto_discovery::kProductNewsFeedSuffix))));
}

namespace {

// Takes the place of the wizard and the dialog, so the view's command can be tested without
// opening a modal window. The dialogs counter runs on through the whole test, while the two sizes
// hold the last call only. The callbacks capture this and a member's address is registered, so the
// object must stay where it was created.
struct DiscoveryUi {
    std::vector<std::string> wizardUrls;
    int dialogs = 0;
    size_t dialogDefinite = 0, dialogPossible = 0;
    bool wizardFinishes = true;
    CAppHtmlView::AutoDiscoveryUi ui;
    DiscoveryUi() {
        ui.runNewChannelWizard = [this](const std::string& url, QWidget*) {
            wizardUrls.push_back(url);
            return wizardFinishes;
        };
        ui.runDialog = [this](const FeedCandidateList& d, const FeedCandidateList& p, QWidget*) {
            ++dialogs;
            dialogDefinite = d.size();
            dialogPossible = p.size();
            return true;
        };
        CAppHtmlView::setAutoDiscoveryUi(&ui);
    }
    ~DiscoveryUi() { CAppHtmlView::setAutoDiscoveryUi(nullptr); }
};

}  // namespace

TEST(FeedAutoDiscovery, TheViewsAutomaticAndManualRuns) {
    gui_test::RecordingSink sink;
    gui_test::DebugSwitches debug;
    // Created before the view and so destroyed after it: the view never outlives the callbacks
    // registered here.
    DiscoveryUi ui;
    FakeSurfaces surfaces;
    CAppHtmlView view;
    ASSERT_TRUE(view.create());
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    std::string page;
    // Plays the browser's part: the current page goes through the HTML parser and is written out
    // as the JSON the scan script would return. The page is captured by reference, so the answer
    // follows the latest show(). Attribute values are copied in without escaping, which means the
    // pages in this test must not contain quotes or backslashes within them.
    surface->scriptAnswer = [&](const std::string& script) -> std::string {
        if (script != DomSnapshot::script()) return "";
        FeedCandidateList d, p;
        // The page as the browser would hand it over.
        const DomSnapshot s = DomSnapshot::fromHtml(page);
        std::string json = R"({"base":"","elements":[)";
        for (size_t i = 0; i < s.elements.size(); ++i) {
            json += std::string(i ? "," : "") + R"({"tag":")" + s.elements[i].tag + R"(","attributes":{)";
            bool first = true;
            for (const auto& [k, v] : s.elements[i].attributes) {
                json += std::string(first ? "" : ",") + "\"" + k + "\":\"" + v + "\"";
                first = false;
            }
            json += "}}";
        }
        return json + "]}";
    };
    // The page is set before the load finishes because the automatic scan runs as part of
    // finishing: feedsFound() is checked directly after show(), with no other call in between.
    auto show = [&](const std::string& html) {
        page = html;
        view.navigate("http://site.test/page.html");
        surface->finish("Page");
    };
    // Before any page: nothing to scan.
    EXPECT_THROW(view.runAutoDiscovery(false), std::exception);

    show(R"(<link type="application/rss+xml" href="/a.rss"><link type="application/rss+xml" href="/b.rss">)");
    EXPECT_TRUE(view.feedsFound());
    EXPECT_EQ(view.definiteFeeds().size(), 2u);
    // The hint of the first find in the run went to the sink as a hint.
    view.manualAutoDiscovery(false);
    EXPECT_EQ(ui.dialogs, 1);
    EXPECT_EQ(ui.dialogDefinite, 2u);
    // Running the command also takes the indicator away, even though the same page is still shown.
    EXPECT_FALSE(view.feedsFound());

    // One definite feed goes straight to the wizard.
    show(R"(<link type="application/rss+xml" href="/only.rss">)");
    view.manualAutoDiscovery(false);
    EXPECT_EQ(ui.wizardUrls, Urls{"http://site.test/only.rss"});

    // Excluded: no indicator; the command says so, and with Shift shows
    // them anyway.
    {
        // The exclusion has to be in place before show(), since the automatic run that decides on
        // the indicator happens in there. The block's end clears it again for the steps that
        // follow.
        Exclusions excluded({"http://site.test/only.rss"});
        show(R"(<link type="application/rss+xml" href="/only.rss">)");
        EXPECT_FALSE(view.feedsFound());
        sink.texts.clear();
        view.manualAutoDiscovery(false);
        ASSERT_EQ(sink.texts.size(), 1u);
        // The word "new" sets this apart from the message for a page without feeds: here one was
        // found, but it is excluded.
        EXPECT_EQ(sink.texts[0], "No new feeds were found on this page.");
        view.manualAutoDiscovery(true);
        // With true the excluded feed is listed in the dialog, although it is a single definite
        // feed of the kind that went straight to the wizard above. The counter goes from 1 to 2.
        EXPECT_EQ(ui.dialogs, 2);
    }
    // Only possible feeds with their notice off: no indicator, but the
    // command still lists them.
    Exclusions::options().setNotifyPossibleAutoDiscoveryFeeds(false);
    show(R"(<a href="/p.rss">p</a><a href="/q.xml">q</a>)");
    EXPECT_FALSE(view.feedsFound());
    view.manualAutoDiscovery(false);
    EXPECT_EQ(ui.dialogs, 3);
    EXPECT_EQ(ui.dialogPossible, 2u);
    Exclusions::options().setNotifyPossibleAutoDiscoveryFeeds(true);

    sink.texts.clear();
    show("<p>nothing here</p>");
    view.manualAutoDiscovery(false);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "No feeds were found on this page.");

    // While the page loads.
    sink.texts.clear();
    // There is no finish() this time, so the view stays in its loading state and the command
    // answers with a message instead of scanning.
    view.navigate("http://site.test/slow.html");
    view.onLoadStarted();
    view.manualAutoDiscovery(false);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "The page is still loading. Please wait.");
    // The switch lifts the refusal during loading, so the same command now gets as far as the scan
    // and fails there with an exception instead of a message.
    debug.set("AlwaysAllowManualAutoDiscovery", "1");
    sink.texts.clear();
    // No document yet for the page that loads: the error reaches the caller.
    EXPECT_THROW(view.manualAutoDiscovery(false), std::exception);
}
