// The browser view's rules over a fake surface: "app:" links, the offline
// redirect, zoom, the tasks that wait for a page, titles, credentials and
// script dialogs.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "feedEngine/localPortListener.h"
#include "misc/runtimeError.h"
#include "options/globalOptions.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/storedSettings.h"
#include "testing/logCapture.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QPrinter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using browser_test::FakeBrowserSurface;
using browser_test::FakeSurfaces;

namespace {

// Uses the port the program's own listener reports, which makes the view take the page for one of
// the program's own; the same path on port 1 is treated as foreign further down.
std::string localPage(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(feedEngine::LocalPortListener::getPortNo()) + path;
}

// Records what the view hands to its subclass hooks. With siteCredentials false the subclass
// declines, so a request for credentials goes on to the prompt.
class RecordingView : public CAppHtmlView {
public:
    std::vector<std::string> appUrls;
    std::vector<std::string> authUrls;
    bool siteCredentials = false;

protected:
    void handleAppUrl(const std::string& rest) override { appUrls.push_back(rest); }
    bool doGetAuthDetails(const std::string& url, std::string& user, std::string& password) override {
        authUrls.push_back(url);
        if (!siteCredentials) return false;
        user = "site";
        password = "sitePass";
        return true;
    }
};

// A created view over a fake surface. The surfaces member is declared before the view, so it
// exists when create() asks for a surface and is destroyed after the view.
struct ViewFixture {
    FakeSurfaces surfaces;
    RecordingView view;
    FakeBrowserSurface* surface = nullptr;
    std::vector<std::string> titles;
    ViewFixture() {
        view.resize(400, 300);
        EXPECT_TRUE(view.create());
        // Can be fetched only after create(), which is the call that makes the surface.
        surface = surfaces.last();
        view.setTitleSink([this](const std::string& t) { titles.push_back(t); });
    }
    // Loads a page and lets it finish.
    void show(const std::string& url, const std::string& title = "Page") {
        view.navigate(url);
        surface->finish(title);
    }
};

// Counts through a reference to a counter of the test, because the view owns the task and deletes
// it before the test looks at the count. The optional callback lets a task act on the view while
// the queue is running.
struct CountingTask : CAppHtmlView::EventTask {
    explicit CountingTask(int& runs, std::function<void(CAppHtmlView&)> also = nullptr)
        : runs(runs), also(std::move(also)) {}
    void run(CAppHtmlView& view) override {
        ++runs;
        if (also) also(view);
    }
    // This text is what the message about a full queue shows for the task.
    std::string describe() const override { return "counting task"; }
    int& runs;
    std::function<void(CAppHtmlView&)> also;
};

}  // namespace

// No FakeSurfaces object exists in this test, so create() has nothing to give the view. The zoom
// of 150 is then dropped and still reads as 100.
TEST(AppHtmlView, WithoutASurfaceTheViewIsNotCreatedAndIgnoresCalls) {
    CAppHtmlView view;
    EXPECT_FALSE(view.create());
    view.navigate("http://example.test/");
    view.setZoom(150);
    EXPECT_EQ(view.getZoom(), 100);
    EXPECT_FALSE(view.isCommandEnabled(CAppHtmlView::ID_ZOOM_IN));
    EXPECT_EQ(view.getDocumentTitle(), "");
}

// The subclass gets the text after the scheme, which is recognised in any letter case, and an
// empty rest is handed over too. The table runs on one of the program's own pages, the loop after
// it on foreign ones.
TEST(AppHtmlView, AppLinksReachTheSubclassOnlyFromTheProgramsOwnPagesAndNeverLoad) {
    ViewFixture f;
    f.show(localPage("/channels/get?id=1"));
    struct Row {
        std::string url;
        bool mainFrame;
        bool linkClicked;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"app:sendTo/x", true, true, {"sendTo/x"}},
        {"APP:x", true, true, {"x"}},
        {"App:sendTo/clipboard?iid=5&type=URL", true, true, {"sendTo/clipboard?iid=5&type=URL"}},
        {"app:", true, true, {""}},
        // A script's navigation or one of a frame is not the user's click.
        {"app:sendTo/x", true, false, {}},
        {"app:sendTo/x", false, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        f.view.appUrls.clear();
        // False in each row means the link is not to be loaded, whether or not the subclass hears
        // of it.
        EXPECT_FALSE(f.view.onNavigationRequest(row.url, row.mainFrame, row.linkClicked));
        // Lets a queued hand-over arrive. Without it an empty list would not prove that the link
        // was refused.
        QApplication::processEvents();
        EXPECT_EQ(f.view.appUrls, row.expected);
        EXPECT_EQ(f.surface->url(), localPage("/channels/get?id=1"));
        EXPECT_EQ(f.view.navigationUrl(), "");
    }
    // A remote page, or the interface on another port, cannot use them.
    for (const std::string& page : {std::string("http://example.test/item"),
                                    std::string("http://127.0.0.1:1/channels/get?id=1"), std::string("about:blank")}) {
        SCOPED_TRACE(page);
        f.show(page);
        f.view.appUrls.clear();
        EXPECT_FALSE(f.surface->click("app:sendTo/x"));
        QApplication::processEvents();
        EXPECT_TRUE(f.view.appUrls.empty());
    }
}

// Checks first the decision alone, through offlineRedirect, and then what navigate does with it.
// The service lambdas read the test's locals by reference, so each row changes the answers without
// installing the services again.
TEST(AppHtmlView, OfflineRedirectTable) {
    ViewFixture f;
    bool connected = false, prefer = false, checkThrows = false;
    std::vector<std::pair<uint32_t, std::string>> checks;
    CAppHtmlView::OfflineServices services;
    services.isConnected = [&] { return connected; };
    services.preferOfflineItems = [&] { return prefer; };
    services.hasOfflineCopy = [&](uint32_t parent, const std::string& url) {
        checks.emplace_back(parent, url);
        if (checkThrows) throw std::runtime_error("archive closed");
        return url == "https://example.test/a" || url == "http://localhost/a" || url == "http://127.0.0.1/a";
    };
    services.offlineItemUrl = [](const std::string& url) { return "http://127.0.0.1:2604/offline/item/" + url; };
    CAppHtmlView::setOfflineServices(&services);
    struct Row {
        bool connected, prefer;
        std::string url, expected;
    };
    const std::vector<Row> rows = {
        {false, false, "https://example.test/a", "http://127.0.0.1:2604/offline/item/https://example.test/a"},
        {false, false, "  https://example.test/a \n", "http://127.0.0.1:2604/offline/item/https://example.test/a"},
        {true, true, "https://example.test/a", "http://127.0.0.1:2604/offline/item/https://example.test/a"},
        {true, false, "https://example.test/a", ""},
        {false, false, "https://example.test/b", ""},
        {false, false, "http://localhost/a", ""},
        {false, false, "http://LOCALHOST/a", ""},
        {false, false, "http://127.0.0.1/a", ""},
        {false, false, "ftp://example.test/a", ""},
        {false, false, "http://[bad", ""},
        {false, false, "not a url at all", ""},
        {false, false, "", ""},
    };
    // An empty result means no redirect. A copy is used when there is no connection or when
    // offline items are preferred: connected with prefer set gives the copy, connected without it
    // gives nothing. Blanks around the address are cut before the lookup.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        connected = row.connected;
        prefer = row.prefer;
        EXPECT_EQ(f.view.offlineRedirect(row.url), row.expected);
    }
    // The first entry belongs to the first row, and shows that the copy is looked up with a parent
    // of 0.
    EXPECT_EQ(checks.front(), std::make_pair(0u, std::string("https://example.test/a")));

    // The view goes to the offline copy instead, once the request is over.
    connected = false;
    f.view.navigate("https://example.test/a");
    // The original request is stopped at once and the new one is issued from the event loop, so
    // between the two nothing is pending. After the events have run, the offline address is both
    // the last load and the pending one.
    EXPECT_TRUE(f.surface->pending.empty());
    EXPECT_EQ(f.surface->stops, 1);
    QApplication::processEvents();
    EXPECT_EQ(f.surface->loads.back(), "http://127.0.0.1:2604/offline/item/https://example.test/a");
    EXPECT_EQ(f.surface->pending, f.surface->loads.back());

    // A failing check is logged and the page loads as asked.
    checkThrows = true;
    testing_support::LogCapture log;
    f.view.navigate("https://example.test/a");
    // The address is one that has a copy and there is still no connection, so only the exception
    // keeps the redirect from happening.
    EXPECT_EQ(f.surface->pending, "https://example.test/a");
    EXPECT_NE(log.text().find("Can't check for offline feed item: https://example.test/a\n- archive closed"),
              std::string::npos);
    // The services are shared by all views and their lambdas refer to locals of this test, so they
    // must be taken out before it returns.
    CAppHtmlView::setOfflineServices(nullptr);
}

TEST(AppHtmlView, ZoomDefaultOnTheFirstPageLimitsAndTheUsersChoiceKept) {
    // The options are one instance for the whole process. The default is set before the first page
    // loads, and put back to 100 at the end for the tests that follow.
    options::GlobalOptions::instance().basic().setDefaultBrowserZoom(150);
    ViewFixture f;
    f.show("http://example.test/1");
    EXPECT_EQ(f.view.getZoom(), 150);
    // The view counts in percent and the surface in factors, so 150 arrives as 1.5.
    EXPECT_DOUBLE_EQ(f.surface->zoom, 1.5);
    EXPECT_EQ(std::count(f.surface->scripts.begin(), f.surface->scripts.end(), "window.scrollTo(0, 0);"), 1);
    // The user's zoom stays on later pages, even where the engine forgets it.
    f.view.setZoom(120);
    // Resets the factor behind the view's back, so the 120 read after the next page shows that the
    // view applied it again.
    f.surface->zoom = 1.0;
    f.show("http://example.test/2");
    EXPECT_EQ(f.view.getZoom(), 120);

    struct Row {
        int from, command, to;
        bool enabledBefore;
    };
    // A step is 10 and the result is held between 50 and 400: 395 + 10 = 405 becomes 400, and 55 -
    // 10 = 45 becomes 50. 61 goes to 51, so steps are not rounded to tens. The default command
    // goes to the 150 set in the options, not to 100.
    const std::vector<Row> rows = {
        {395, CAppHtmlView::ID_ZOOM_IN, 400, true},  {390, CAppHtmlView::ID_ZOOM_IN, 400, true},
        {380, CAppHtmlView::ID_ZOOM_IN, 390, true},  {400, CAppHtmlView::ID_ZOOM_IN, 400, false},
        {55, CAppHtmlView::ID_ZOOM_OUT, 50, true},   {61, CAppHtmlView::ID_ZOOM_OUT, 51, true},
        {50, CAppHtmlView::ID_ZOOM_OUT, 50, false},  {100, CAppHtmlView::ID_ZOOM_75, 75, true},
        {100, CAppHtmlView::ID_ZOOM_400, 400, true}, {100, CAppHtmlView::ID_ZOOM_DEFAULT, 150, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " " + std::to_string(row.command));
        f.view.setZoom(row.from);
        EXPECT_EQ(f.view.isCommandEnabled(row.command), row.enabledBefore);
        // At a limit the command is disabled, yet onCommand still counts it as handled and leaves
        // the zoom where it is.
        EXPECT_TRUE(f.view.onCommand(row.command));
        EXPECT_EQ(f.view.getZoom(), row.to);
    }
    // A command the view does not handle gives false.
    EXPECT_FALSE(f.view.onCommand(57602));
    // An engine that reports no zoom reads as 100.
    f.surface->zoom = 0;
    EXPECT_EQ(f.view.getZoom(), 100);
    options::GlobalOptions::instance().basic().setDefaultBrowserZoom(100);
}

TEST(AppHtmlView, EventTasksRunOnceAfterTheNextPageCappedAndCleanedUp) {
    // Declared outside the inner block, so it is still capturing when the fixture is destroyed and
    // the view cleans up its queue.
    testing_support::LogCapture log(&app_html_view::eventTasksGroup);
    int runs = 0, late = 0;
    {
        ViewFixture f;
        f.view.addEventTask(std::make_unique<CountingTask>(runs, [&late](CAppHtmlView& view) {
            // Queued while the queue runs: waits for the next page.
            view.addEventTask(std::make_unique<CountingTask>(late));
        }));
        // Sits between two counting tasks, so the second of them shows that an exception ends one
        // task and not the whole queue.
        struct Throwing : CAppHtmlView::EventTask {
            void run(CAppHtmlView&) override { throw std::runtime_error("task broke"); }
        };
        f.view.addEventTask(std::make_unique<Throwing>());
        f.view.addEventTask(std::make_unique<CountingTask>(runs));
        EXPECT_EQ(runs, 0);
        f.show("http://example.test/1");
        // Both counting tasks ran and the one between them threw. The task added during the run is
        // the one still queued, which gives the count of 1 below.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(late, 0);
        EXPECT_EQ(f.view.eventTaskCount(), 1u);
        EXPECT_NE(log.text().find("Event task "), std::string::npos);
        EXPECT_NE(log.text().find("failed: task broke"), std::string::npos);
        f.show("http://example.test/2");
        // The earlier tasks did not run again on the second page; only the late one did, which
        // leaves the queue empty for the check of the limit.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(late, 1);

        // A page that never finishes: the queue stops growing and says so.
        f.view.navigate("http://example.test/never");
        int never = 0;
        // Offers five tasks more than the queue holds: of 261, 256 stay and the rest are dropped.
        for (size_t i = 0; i < CAppHtmlView::kMaxEventTasks + 5; ++i)
            f.view.addEventTask(std::make_unique<CountingTask>(never));
        EXPECT_EQ(f.view.eventTaskCount(), CAppHtmlView::kMaxEventTasks);
        EXPECT_NE(log.text().find("is full (256): dropping event task counting task"), std::string::npos);
        log.take();
    }
    // Destroyed with tasks queued: each is logged and deleted unrun.
    const std::string text = log.text();
    size_t cleaned = 0;
    // Moving on by one character after a match keeps find from returning the same place again. The
    // count then equals the number of tasks that were still queued.
    for (size_t at = 0; (at = text.find("Cleaning up event task for ", at)) != std::string::npos; ++at) ++cleaned;
    EXPECT_EQ(cleaned, CAppHtmlView::kMaxEventTasks);
}

TEST(AppHtmlView, TitlesUrlBarAndHistoryState) {
    ViewFixture f;
    CBrowserToolbar::setLocalHttpBaseUrl(localPage("/"));
    // The toolbar needs a parent to call. The test looks at the other direction, from the view to
    // the toolbar, so these methods do nothing.
    struct Owner : CBrowserToolbarParent {
        void goBack() override {}
        void goForward() override {}
        void stop() override {}
        void reload() override {}
        void zoomOut() override {}
        void restoreZoom() override {}
        void zoomIn() override {}
        void navigate(const std::string&) override {}
    } owner;
    CBrowserToolbar toolbar(&owner, 330, 497);
    ASSERT_TRUE(toolbar.create());
    f.view.setBrowserToolbar(&toolbar);
    f.show("http://example.test/page", "");
    f.show("http://example.test/other", "http://example.test/other");
    f.show("http://example.test/long", std::string(100000, 'T'));
    f.show("http://example.test/named", "Named page");
    // There is one title for each page shown. An empty title and one that merely repeats the
    // address both become "Untitled", and the title of 100000 characters is cut to
    // kMaxTitleLength.
    ASSERT_EQ(f.titles.size(), 4u);
    EXPECT_EQ(f.titles[0], "Untitled");
    EXPECT_EQ(f.titles[1], "Untitled");
    EXPECT_EQ(f.titles[2], std::string(CAppHtmlView::kMaxTitleLength, 'T'));
    EXPECT_EQ(f.titles[3], "Named page");
    EXPECT_EQ(toolbar.urlText(), "http://example.test/named");
    // Back is possible and forward is not, and the two buttons must follow separately.
    f.view.onHistoryChanged(true, false);
    EXPECT_TRUE(toolbar.findButton(CBrowserToolbar::ID_BACK)->isEnabled());
    EXPECT_FALSE(toolbar.findButton(CBrowserToolbar::ID_FORWARD)->isEnabled());
    // The toolbar is declared after the fixture and so is destroyed before the view. Detaching it
    // keeps the view from holding a pointer to a toolbar that is gone.
    f.view.setBrowserToolbar(nullptr);
}

TEST(AppHtmlView, PageAddressesInTheLogShowNoToken) {
    testing_support::LogCapture log(&app_html_view::autoDiscoveryGroup);
    ViewFixture f;
    f.show("http://127.0.0.1:2604/welcome?port=2604&token=S3cr3tT0k");
    // Makes sure first that the page event was logged at all, since the missing token would
    // otherwise prove nothing.
    EXPECT_NE(log.text().find("PAGE EVENT: document complete"), std::string::npos);
    EXPECT_EQ(log.text().find("S3cr3tT0k"), std::string::npos) << log.text();
}

TEST(AppHtmlView, NamedAnchorsOfTheLoadedPage) {
    ViewFixture f;
    // No page yet: no document to ask.
    EXPECT_THROW(f.view.hasNamedAnchor("top"), RuntimeError);
    // Answers just the script that looks for named anchors. The list holds a padded name and two
    // blank ones to show how the view treats them.
    f.surface->scriptAnswer = [](const std::string& script) -> std::string {
        return script.find("a[name]") != std::string::npos ? R"(["top", " Item5 ", "", "  "])" : "";
    };
    f.show("http://example.test/page");
    // The page's names are trimmed and compared without regard to case, while the name asked for
    // is taken as it stands: " Item5 " on the page matches "item5" but not "Item5 ". An empty name
    // is not found although the page lists one.
    for (const auto& [name, found] : std::vector<std::pair<std::string, bool>>{
             {"top", true}, {"TOP", true}, {"item5", true}, {"Item5 ", false}, {"", false}, {"other", false}})
        EXPECT_EQ(f.view.hasNamedAnchor(name), found) << name;
    // While the next page loads the old names are gone.
    f.view.onLoadStarted();
    // An exception says there is no page to ask; false, as below, says the page was asked and has
    // no such name.
    EXPECT_THROW(f.view.hasNamedAnchor("top"), RuntimeError);
    // An answer that is no list of names gives none.
    f.surface->scriptAnswer = [](const std::string&) -> std::string { return "{not json"; };
    f.show("http://example.test/other");
    EXPECT_FALSE(f.view.hasNamedAnchor("top"));
}

// Follows one view through its sources of credentials: the stored proxy user, the subclass and the
// prompt. The counts of prompts and of recorded site addresses tell which source was asked.
TEST(AppHtmlView, ProxyCredentialsOnceAndOnlyForTheConfiguredProxyPasswordsNeverLogged) {
    gui_test::DebugSwitches debug;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128));
    auto& basic = options::GlobalOptions::instance().basic();
    const std::unique_ptr<shared::HttpAuthKeys> proxyAuth = shared::HttpAuthKeys::basic("proxyUser", "pr0xySecret");
    basic.setHttpAuth(proxyAuth.get());
    std::vector<std::string> prompts;
    bool promptAnswers = false;
    // Counts each request and, until promptAnswers is set, behaves like a user who cancels.
    CAppHtmlView::setCredentialsPrompt([&](QWidget*, std::string& user, std::string& password) {
        prompts.push_back("prompt");
        if (!promptAnswers) return false;
        user = "typed";
        password = "typedSecret";
        return true;
    });
    testing_support::LogCapture log(&app_html_view::getAuthDetailsGroup);
    ViewFixture f;
    std::string user, password;
    EXPECT_EQ(CAppHtmlView::configuredProxyHost(), "proxy.test");
    // Another proxy that asks gets nothing of the configured one's.
    EXPECT_FALSE(f.view.onProxyAuthenticationRequired("evil.test", user, password));
    EXPECT_EQ(user, "");
    // The foreign proxy's request reached the prompt, which was cancelled, so user stays empty.
    EXPECT_EQ(prompts.size(), 1u);
    // The host is compared without regard to case. The refused request from the other proxy has
    // not used up the one time the stored credentials are given.
    EXPECT_TRUE(f.view.onProxyAuthenticationRequired("PROXY.test", user, password));
    EXPECT_EQ(user, "proxyUser");
    EXPECT_EQ(password, "pr0xySecret");
    // Given once: the second request goes to the prompt, which is cancelled.
    user.clear();
    EXPECT_FALSE(f.view.onProxyAuthenticationRequired("proxy.test", user, password));
    EXPECT_EQ(user, "");
    EXPECT_EQ(prompts.size(), 2u);
    // A new view starts again.
    {
        ViewFixture other;
        EXPECT_TRUE(other.view.onProxyAuthenticationRequired("proxy.test", user, password));
        EXPECT_EQ(user, "proxyUser");
    }
    // This view has already given the stored credentials once; the switch lifts that limit, so it
    // gives them again.
    debug.set("AllowMultipleProxyAuth", "1");
    EXPECT_TRUE(f.view.onProxyAuthenticationRequired("proxy.test", user, password));
    debug.set("AllowMultipleProxyAuth", "0");

    // Sites: the subclass's own, asked with the site's URL, else the prompt;
    // never the proxy's.
    user.clear();
    EXPECT_FALSE(f.view.onAuthenticationRequired("http://site.test/feed", user, password));
    // The subclass was asked and declined, and the cancelled prompt then left the request without
    // an answer.
    EXPECT_EQ(f.view.authUrls, std::vector<std::string>{"http://site.test/feed"});
    EXPECT_EQ(user, "");
    f.view.siteCredentials = true;
    EXPECT_TRUE(f.view.onAuthenticationRequired("http://site.test/feed", user, password));
    EXPECT_EQ(user, "site");
    promptAnswers = true;
    // With no address the subclass is not asked: it would still answer "site", yet the typed user
    // comes back and the number of recorded addresses stays at 2.
    EXPECT_TRUE(f.view.onAuthenticationRequired("", user, password));
    EXPECT_EQ(user, "typed");
    EXPECT_EQ(f.view.authUrls.size(), 2u);

    // This switch turns both kinds of request down before the prompt, so the number of prompts
    // does not change.
    debug.set("DisableGetAuthDetails", "1");
    const size_t promptsBefore = prompts.size();
    EXPECT_FALSE(f.view.onAuthenticationRequired("http://site.test/feed", user, password));
    EXPECT_FALSE(f.view.onProxyAuthenticationRequired("proxy.test", user, password));
    EXPECT_EQ(prompts.size(), promptsBefore);

    const std::string text = log.text();
    EXPECT_NE(text.find("Returning proxy auth: proxyUser ; <\?\?\?>"), std::string::npos);
    EXPECT_NE(text.find("returnProxyAuthDetails=0"), std::string::npos);
    // One password from each source: the stored proxy credentials, the subclass and the prompt.
    for (const char* secret : {"pr0xySecret", "sitePass", "typedSecret"})
        EXPECT_EQ(text.find(secret), std::string::npos);

    // The prompt, the stored credentials and the application proxy outlast the test, and the
    // prompt also refers to its locals, so each is reset here.
    CAppHtmlView::setCredentialsPrompt(nullptr);
    basic.setHttpAuth(nullptr);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

// The view reads the option at the time of the call: the same view changes its answer when the
// option changes.
TEST(AppHtmlView, ScriptDialogsFollowTheOption) {
    ViewFixture f;
    auto& basic = options::GlobalOptions::instance().basic();
    basic.setDisableAppHtmlViewDialogBoxes(true);
    EXPECT_FALSE(f.view.allowsScriptDialogs());
    basic.setDisableAppHtmlViewDialogBoxes(false);
    EXPECT_TRUE(f.view.allowsScriptDialogs());
    basic.setDisableAppHtmlViewDialogBoxes(true);
}

namespace {

// Kept outside the fake because the beep hook captures nothing; each new PrintUiFake sets it back
// to zero.
int gPrintBeeps = 0;

// The print dialog, preview window and default printer as a test plays
// them: what was asked, and the user's answers.
struct PrintUiFake {
    // Hands out a pointer to its own member and lambdas that hold this, so the object must stay
    // where it is for as long as the view class may print. The destructor takes both hooks out
    // again.
    PrintUiFake() {
        ui.choosePrinter = [this](QPrinter& printer, QWidget*) {
            ++dialogs;
            // Marks the printer, so the test can tell that the one set up in the dialog is the one
            // the surface gets.
            printer.setDocName(QStringLiteral("chosen"));
            return choose;
        };
        ui.preview = [this](QPrinter& printer, const std::function<bool(QPrinter*)>& paint, QWidget*) {
            ++previews;
            // As the preview window does: the pages asked for, twice (on
            // opening and after a change of page set-up).
            for (int i = 0; i < 2; ++i) paintAnswers.push_back(paint(&printer));
        };
        ui.useDefaultPrinter = [this](QPrinter&) { return hasPrinter; };
        CAppHtmlView::setPrintUi(&ui);
        gPrintBeeps = 0;
        frameSettings::setBeepHook([] { ++gPrintBeeps; });
    }
    ~PrintUiFake() {
        CAppHtmlView::setPrintUi(nullptr);
        frameSettings::setBeepHook(nullptr);
    }
    CAppHtmlView::PrintUi ui;
    int dialogs = 0, previews = 0;
    bool choose = true, hasPrinter = true;
    std::vector<bool> paintAnswers;
};

}  // namespace

// Print (with the dialog, or straight to the default printer) and print
// preview hand the page to the surface; what the user refuses prints
// nothing, and a failure is said in a message.
TEST(AppHtmlView, PrintAndPreviewGoThroughTheSurface) {
    ViewFixture f;
    PrintUiFake print;
    // Collects the messages shown. Its size tells after each step whether a new one appeared.
    gui_test::RecordingSink sink;
    f.show("http://127.0.0.1:9/page");
    QSignalSpy finished(&f.view, &CAppHtmlView::printFinished);
    for (int32_t id :
         {CAppHtmlView::ID_FILE_PRINT, CAppHtmlView::ID_FILE_PRINT_DIRECT, CAppHtmlView::ID_FILE_PRINT_PREVIEW})
        EXPECT_TRUE(f.view.isCommandEnabled(id)) << id;

    // With the dialog: the printer the user set up gets the page.
    EXPECT_TRUE(f.view.onCommand(CAppHtmlView::ID_FILE_PRINT));
    EXPECT_EQ(print.dialogs, 1);
    ASSERT_EQ(f.surface->printers.size(), 1u);
    EXPECT_EQ(f.surface->printers[0]->docName(), QStringLiteral("chosen"));
    // The spy's wait sees just signals emitted after it is called, so this also requires the print
    // to finish through the event loop and not inside onCommand.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(f.view.isPrinting());

    // Cancelled in the dialog: nothing printed.
    print.choose = false;
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT);
    EXPECT_EQ(print.dialogs, 2);
    // Still the single printer of the first print: the refusal ended the command before the
    // surface was asked.
    EXPECT_EQ(f.surface->printers.size(), 1u);

    // Straight to the default printer: no dialog; without a printer, a
    // message and nothing printed.
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT_DIRECT);
    EXPECT_EQ(print.dialogs, 2);
    EXPECT_EQ(f.surface->printers.size(), 2u);
    ASSERT_TRUE(finished.wait(5000));
    print.hasPrinter = false;
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT_DIRECT);
    EXPECT_EQ(f.surface->printers.size(), 2u);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "No printer is installed.");

    // The engine could not print: said, and the view is free again.
    print.hasPrinter = true;
    f.surface->printOk = false;
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT_DIRECT);
    ASSERT_TRUE(finished.wait(5000));
    // The signal is sent after a failed print too, with false as its argument.
    EXPECT_FALSE(finished.last().at(0).toBool());
    ASSERT_EQ(sink.texts.size(), 2u);
    EXPECT_EQ(sink.texts[1], "The page could not be printed.");
    EXPECT_FALSE(f.view.isPrinting());

    // The preview draws through the surface each time it asks; a failure
    // is said once the preview has closed.
    f.surface->printOk = true;
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT_PREVIEW);
    EXPECT_EQ(print.previews, 1);
    EXPECT_EQ(print.paintAnswers, (std::vector<bool>{true, true}));
    // One print through the dialog, two direct ones of which the second failed, and two passes of
    // the preview make 5. The cancelled print and the one without a printer never reached the
    // surface.
    EXPECT_EQ(f.surface->printers.size(), 5u);
    EXPECT_EQ(sink.texts.size(), 2u);
    f.surface->printOk = false;
    f.view.onCommand(CAppHtmlView::ID_FILE_PRINT_PREVIEW);
    // The preview asks for its pages twice and both passes fail, yet just one message is added.
    ASSERT_EQ(sink.texts.size(), 3u);
    EXPECT_EQ(sink.texts[2], "Print preview failed: hr=-2147467259");
    // Cancelling, a missing printer and a failed print are not answered with a beep as long as
    // there is a page.
    EXPECT_EQ(gPrintBeeps, 0);
}

// Without a surface every print command beeps and asks nothing.
TEST(AppHtmlView, PrintingWithoutAPageBeeps) {
    PrintUiFake print;
    CAppHtmlView view;
    // With no fake surfaces installed the view has no page, which is the state the print commands
    // have to cope with here.
    EXPECT_FALSE(view.create());
    for (int32_t id :
         {CAppHtmlView::ID_FILE_PRINT, CAppHtmlView::ID_FILE_PRINT_DIRECT, CAppHtmlView::ID_FILE_PRINT_PREVIEW})
        EXPECT_TRUE(view.onCommand(id));
    // One beep for each of the three commands, although onCommand reports each as handled.
    EXPECT_EQ(gPrintBeeps, 3);
    EXPECT_EQ(print.dialogs + print.previews, 0);
}
