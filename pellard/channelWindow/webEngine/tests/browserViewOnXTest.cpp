// The browser view over the real engine, against the program's own local
// HTTP interface on 127.0.0.1 (a started engine on a temporary profile):
// summary and item pages, "app:" links, the offline redirect, the token in
// a header only, zoom, script dialogs, hostile feed content while working
// offline, site credentials, the Javascript check, printing, and bad input. One
// engine and one Chromium serve every case.

#include "feedEngine/tests/apiTestSupport.h"
#include "misc/runtimeError.h"
#include "net/connectivity.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "pellard/channelWindow/webEngine/webEngineSurface.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/tests/guiTestSupport.h"
#include "shared/basicOptions.h"
#include "shared/storedSettings.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "tools/path.h"

#include <QApplication>
#include <QEventLoop>
#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QScreen>
#include <QTreeWidget>
#include <QNetworkProxy>
#include <QPrinter>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using Server = testing_support::LoopbackHttpServer;

constexpr int kWaitMs = 30000;

// Runs the event loop until the condition holds (checked every few
// milliseconds) or the generous cap has passed. QTest::qWaitFor lets the
// engine's stream of events run on for long stretches before it looks again.
bool waitFor(const std::function<bool()>& condition, int capMs = kWaitMs) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(capMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// A loopback address of its own stands in for a remote site.
struct RemoteSite {
    std::atomic<int> hits{0};
    Server server{[this](const Server::Request&) {
                      ++hits;
                      return Server::reply(200, "OK", "GIF89a", {{"Content-Type", "image/gif"}});
                  },
                  "127.0.0.2"};
};

struct Shared {
    RemoteSite remote;
    testing_support::TempDir folder;
    std::string templatePath;
    std::unique_ptr<api_test::ApiEngine> api;
    uint32_t plainItem = 0;
    uint32_t hostileItem = 0;
};
Shared* env = nullptr;

std::string hostileContent() {
    const std::string image = env->remote.server.url("/remote.gif");
    return "<p>Before</p><script>window.scriptRan = 1; document.title = 'script';</script>"
           "<img src=\"" + image + "\" onerror=\"window.scriptRan = 2\">"
           "<a id=\"jsLink\" href=\"javascript:window.scriptRan = 3\">a link</a>"
           "<img src=\"x\" onerror=\"window.scriptRan = 4\"><p>After</p>";
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        env = new Shared;
        // The shipped summary page with one send-to link of the program's.
        std::ifstream in(api_test::repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template");
        std::stringstream text;
        text << in.rdbuf();
        std::string page = text.str();
        const size_t main = page.find("<main>");
        ASSERT_NE(main, std::string::npos);
        page.insert(main + 6, "<p><a id=\"appLink\" href=\"app:sendTo/clipboard\">Send to the clipboard</a></p>");
        env->templatePath = env->folder.path() + "/summary.template";
        std::ofstream(env->templatePath) << page;
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path(env->templatePath));
        const std::string items =
            "<item><title>Plain item</title><link>http://example.test/plain</link><guid>g1</guid>"
            "<description>Just words.</description></item>"
            "<item><title>Hostile item</title><link>http://example.test/hostile</link><guid>g2</guid><description>" +
            xmlEscaped(hostileContent()) + "</description></item>";
        env->api = std::make_unique<api_test::ApiEngine>("", true, std::map<std::string, std::string>{
                                                                          {"/12", api_test::rss("Tech", items)}});
        ASSERT_TRUE(env->api->updateAndWait(12, 2));
    }
    void TearDown() override {
        env->api.reset();
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path());
        delete env;
        env = nullptr;
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string local(const std::string& path) { return "http://127.0.0.1:" + std::to_string(env->api->port) + path; }

class TestView : public CAppHtmlView {
public:
    std::vector<std::string> appUrls;
    std::vector<std::string> authUrls;

protected:
    void handleAppUrl(const std::string& rest) override { appUrls.push_back(rest); }
    bool doGetAuthDetails(const std::string& url, std::string& user, std::string& password) override {
        authUrls.push_back(url);
        user = "reader";
        password = "siteSecret";
        return true;
    }
};

// A shown window with one view; each completed page counts.
struct Window {
    QWidget top;
    TestView* view = nullptr;
    int loads = 0;
    std::vector<std::string> titles;
    Window() {
        top.resize(900, 700);
        view = new TestView;
        view->setParent(&top);
        view->setGeometry(0, 0, 900, 700);
        EXPECT_TRUE(view->create());
        view->setTitleSink([this](const std::string& t) {
            titles.push_back(t);
            ++loads;
        });
        top.show();
    }
    // Navigates and waits for the page.
    bool open(const std::string& url) {
        const int before = loads;
        view->navigate(url);
        return waitFor([&] { return loads > before; });
    }
    // A script's answer, waited for.
    std::string eval(const std::string& script, bool pageWorld = false) {
        std::string answer;
        bool done = false;
        view->surface()->runScript(
            script,
            [&](const std::string& a) {
                answer = a;
                done = true;
            },
            pageWorld);
        EXPECT_TRUE(waitFor([&] { return done; })) << script;
        return answer;
    }
    QWebEngineView* engineView() const { return static_cast<QWebEngineView*>(view->surface()->widget()); }
};

// Waits until the widget shows a drawn page other than the one before,
// then keeps it as a screenshot.
QImage waitUntilDrawn(QWidget* widget, const std::string& name, const QImage& before = QImage()) {
    QImage image;
    const bool drawn = waitFor([&] {
        image = widget->grab().toImage();
        return gui_test::looksDrawn(image) && image != before;
    });
    EXPECT_TRUE(drawn) << name;
    gui_test::screenshot(widget, name);
    return image;
}

}  // namespace

// First of all: the engine takes the application's proxy when its profile
// starts. The program's own interface and the loopback sites of the other
// cases are never asked through a proxy.
TEST(BrowserViewOnX, TheConfiguredProxyGetsItsCredentialsAndTheLogNoPassword) {
    std::atomic<int> asked{0}, through{0};
    Server proxy([&](const Server::Request& request) {
        if (request.header("Proxy-Authorization") == "Basic cHJveHlVc2VyOnByMHh5U2VjcmV0") {
            ++through;
            return Server::reply(200, "OK", "<title>through</title>x", {{"Content-Type", "text/html"}});
        }
        ++asked;
        return Server::reply(407, "Proxy Authentication Required", "no",
                             {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
    });
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    auto& basic = options::GlobalOptions::instance().basic();
    const std::unique_ptr<shared::HttpAuthKeys> auth = shared::HttpAuthKeys::basic("proxyUser", "pr0xySecret");
    basic.setHttpAuth(auth.get());
    int prompts = 0;
    CAppHtmlView::setCredentialsPrompt([&](QWidget*, std::string&, std::string&) {
        ++prompts;
        return false;
    });
    testing_support::LogCapture log(&app_html_view::getAuthDetailsGroup);
    {
        Window w;
        ASSERT_TRUE(w.open("http://example.test/via-proxy"));
        EXPECT_EQ(w.titles.back(), "through");
    }
    EXPECT_GE(asked.load(), 1);
    EXPECT_GE(through.load(), 1);
    EXPECT_EQ(prompts, 0);
    EXPECT_NE(log.text().find("Returning proxy auth: proxyUser ; <\?\?\?>"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("pr0xySecret"), std::string::npos);
    CAppHtmlView::setCredentialsPrompt(nullptr);
    basic.setHttpAuth(nullptr);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

TEST(BrowserViewOnX, SummaryAndItemPagesLoadWithTheTokenInAHeaderOnly) {
    testing_support::LogCapture log(&app_html_view::autoDiscoveryGroup);
    // The listener logs every request it receives.
    MessageGroup* listenerGroup = MessageGroup::findByName("LocalPortListener");
    ASSERT_NE(listenerGroup, nullptr);
    MessageGroup::setEnabled(*listenerGroup, true);
    Window w;
    ASSERT_TRUE(w.open(local("/channels/get?id=12")));
    EXPECT_EQ(w.titles.back(), "Tech");
    const std::string items = w.eval(
        "Array.from(document.querySelectorAll('article.item')).map(a => a.id + '|' + "
        "a.querySelector('h2').innerText.trim()).join('\\n')");
    std::istringstream lines(items);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << items;
        const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(5, bar - 5)));
        if (line.substr(bar + 1) == "Plain item") env->plainItem = id;
        if (line.substr(bar + 1) == "Hostile item") env->hostileItem = id;
    }
    ASSERT_NE(env->plainItem, 0u) << items;
    ASSERT_NE(env->hostileItem, 0u) << items;
    const QImage summary = waitUntilDrawn(&w.top, "summaryPage");

    ASSERT_TRUE(w.open(local("/channels/get?id=12&iid=" + std::to_string(env->plainItem))));
    EXPECT_EQ(w.eval("document.querySelectorAll('article.item').length"), "1");
    EXPECT_NE(w.eval("document.body.innerText").find("Just words."), std::string::npos);
    waitUntilDrawn(&w.top, "itemPage", summary);

    // The pages were answered as the token's holder, yet no address, title,
    // history entry or log line holds either token.
    EXPECT_EQ(w.eval("document.body.innerText").find("Invalid HTTP API token"), std::string::npos);
    const std::string internalToken = env->api->p->general.getInternalApiToken();
    ASSERT_FALSE(internalToken.empty());
    std::vector<std::string> visible = w.view->surface()->historyUrls();
    visible.push_back(w.view->surface()->url());
    visible.push_back(w.view->surface()->title());
    visible.push_back(w.engineView()->url().toString().toStdString());
    visible.insert(visible.end(), w.titles.begin(), w.titles.end());
    EXPECT_GE(w.view->surface()->historyUrls().size(), 2u);
    for (const std::string& text : visible) {
        EXPECT_EQ(text.find(internalToken), std::string::npos) << text;
        EXPECT_EQ(text.find("token"), std::string::npos) << text;
    }
    const std::string logged = log.text();
    EXPECT_NE(logged.find("PAGE EVENT: document complete"), std::string::npos);
    EXPECT_NE(logged.find("channels/get id=12"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(internalToken), std::string::npos);
    EXPECT_EQ(logged.find("T0k3n"), std::string::npos);
    MessageGroup::setEnabled(*listenerGroup, false);

    // A link of the program's own page reaches the view and loads nothing.
    ASSERT_TRUE(w.open(local("/channels/get?id=12")));
    const std::string summaryUrl = w.view->surface()->url();
    w.eval("document.getElementById('appLink').click(); 1");
    EXPECT_TRUE(waitFor([&] { return !w.view->appUrls.empty(); }));
    EXPECT_EQ(w.view->appUrls, std::vector<std::string>{"sendTo/clipboard"});
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view->surface()->url(), summaryUrl);
}

TEST(BrowserViewOnX, HostileItemContentRunsNoScriptAndFetchesNothingRemoteOffline) {
    ASSERT_NE(env->hostileItem, 0u);
    Window w;
    const std::string itemPage = local("/channels/get?id=12&iid=" + std::to_string(env->hostileItem));
    const int hitsBefore = env->remote.hits.load();
    net::setWorkOffline(true);
    ASSERT_TRUE(w.open(itemPage));
    EXPECT_EQ(w.titles.back(), "Tech");
    // Every picture has been fetched or refused.
    EXPECT_TRUE(waitFor(
        [&] { return w.eval("Array.from(document.images).every(i => i.complete)") == "true"; }));
    EXPECT_EQ(w.eval("typeof window.scriptRan", true), "undefined");
    EXPECT_EQ(w.eval("document.querySelectorAll('article.item script').length"), "0");
    EXPECT_EQ(w.eval("document.querySelectorAll('[onerror]').length"), "0");
    EXPECT_EQ(w.eval("document.querySelectorAll('a[href^=\"javascript\" i]').length"), "0");
    EXPECT_NE(w.eval("document.body.innerText").find("After"), std::string::npos);
    w.eval("var a = document.getElementById('jsLink'); if (a) a.click(); 1");
    EXPECT_EQ(w.eval("typeof window.scriptRan", true), "undefined");
    EXPECT_EQ(env->remote.hits.load(), hitsBefore);

    // Online the same page does fetch the picture: the count above would
    // have seen it.
    net::setWorkOffline(false);
    ASSERT_TRUE(w.open(itemPage + "&again=1"));
    EXPECT_TRUE(waitFor([&] { return env->remote.hits.load() > hitsBefore; }));
    EXPECT_EQ(w.eval("typeof window.scriptRan", true), "undefined");
}

TEST(BrowserViewOnX, OfflineRedirectZoomAndScriptDialogs) {
    auto& basic = options::GlobalOptions::instance().basic();
    basic.setDefaultBrowserZoom(150);
    CAppHtmlView::OfflineServices services;
    services.isConnected = [] { return false; };
    services.hasOfflineCopy = [](uint32_t, const std::string& url) { return url == "https://example.test/a"; };
    services.offlineItemUrl = [](const std::string& url) {
        return feedEngine::LocalPortListener::makeOfflineItemUrl(url).toString();
    };
    CAppHtmlView::setOfflineServices(&services);
    Window w;
    ASSERT_TRUE(w.open("https://example.test/a"));
    const std::string offline = feedEngine::LocalPortListener::makeOfflineItemUrl("https://example.test/a").toString();
    EXPECT_EQ(w.view->surface()->url(), offline);
    EXPECT_EQ(w.view->getZoom(), 150);
    EXPECT_NEAR(w.engineView()->zoomFactor(), 1.5, 0.01);
    CAppHtmlView::setOfflineServices(nullptr);

    // The user's zoom stays on the next pages.
    w.view->onCommand(CAppHtmlView::ID_ZOOM_IN);
    EXPECT_EQ(w.view->getZoom(), 160);
    ASSERT_TRUE(w.open(local("/channels/get?id=12")));
    EXPECT_EQ(w.view->getZoom(), 160);
    basic.setDefaultBrowserZoom(100);

    // Script dialogs: none while the option says so (a confirm answers no
    // at once, and no box waits for the user).
    const std::string confirmPage =
        "data:text/html,<title>wait</title><script>setTimeout(function(){alert('a'); var p = prompt('p');"
        "document.title = (confirm('Go on') ? 'yes' : 'no') + (p === null ? '-none' : '-some');}, 0)</script>";
    basic.setDisableAppHtmlViewDialogBoxes(true);
    ASSERT_TRUE(w.open(confirmPage));
    EXPECT_TRUE(waitFor([&] { return w.view->surface()->title() == "no-none"; }))
        << w.view->surface()->title();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    basic.setDisableAppHtmlViewDialogBoxes(true);
}

TEST(BrowserViewOnX, SiteCredentialsGoToTheAskingSiteOnceAskedWithItsAddress) {
    testing_support::LogCapture log(&app_html_view::getAuthDetailsGroup);
    std::atomic<int> authorised{0};
    Server site([&](const Server::Request& request) {
        if (request.header("Authorization") == "Basic cmVhZGVyOnNpdGVTZWNyZXQ=") {
            ++authorised;
            return Server::reply(200, "OK", "<title>inside</title>in", {{"Content-Type", "text/html"}});
        }
        return Server::reply(401, "Unauthorized", "no", {{"WWW-Authenticate", "Basic realm=\"feeds\""}});
    });
    Window w;
    ASSERT_TRUE(w.open(site.url("/private")));
    EXPECT_EQ(w.titles.back(), "inside");
    EXPECT_GE(authorised.load(), 1);
    ASSERT_FALSE(w.view->authUrls.empty());
    EXPECT_EQ(w.view->authUrls.front(), site.url("/private"));
    EXPECT_NE(log.text().find("returning auth details: reader ; <\?\?\?>"), std::string::npos);
    EXPECT_EQ(log.text().find("siteSecret"), std::string::npos);
}

TEST(BrowserViewOnX, OnlyTheProgramAndTheInterfacesOwnPagesSendTheToken) {
    const QUrl api(QString::fromStdString(local("/channels/get?id=12")));
    const QUrl own(QString::fromStdString(local("/channels/get?id=1")));
    struct Row {
        QUrl request, initiator;
        bool mainFrame, carries;
    };
    const std::vector<Row> rows = {
        {api, QUrl(), true, true},
        {api, own, false, true},
        {api, QUrl(QStringLiteral("http://localhost:%1").arg(env->api->port)), false, true},
        {api, QUrl(), false, false},
        {api, QUrl(QStringLiteral("http://127.0.0.2:%1").arg(env->api->port)), true, false},
        {api, QUrl(QStringLiteral("https://evil.test")), false, false},
        {api, QUrl(QStringLiteral("http://127.0.0.1:1")), false, false},
        {QUrl(QStringLiteral("http://127.0.0.1:1/channels/get")), QUrl(), true, false},
        {QUrl(QStringLiteral("https://example.test/")), QUrl(), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request.toString().toStdString() + " from " + row.initiator.toString().toStdString());
        EXPECT_EQ(web_engine::carriesLocalToken(row.request, row.initiator, row.mainFrame), row.carries);
    }

    // A remote page that names a page of the interface asks for it without
    // the token, and the interface refuses; the program's own navigation
    // is answered.
    testing_support::LogCapture log("LaunchRequestHandlerResponse");
    Server remote([&](const Server::Request&) {
        return Server::reply(200, "OK", "<title>remote</title><img id=i src=\"" + local("/channels/get?id=12") + "\">",
                             {{"Content-Type", "text/html"}});
    }, "127.0.0.2");
    Window w;
    ASSERT_TRUE(w.open(remote.url("/page")));
    EXPECT_TRUE(waitFor([&] { return w.eval("document.getElementById('i').complete") == "true"; }));
    EXPECT_TRUE(waitFor([&] { return log.text().find("Missing HTTP API token.") != std::string::npos; }))
        << log.text();
    EXPECT_EQ(log.text().find("Hostile item"), std::string::npos);
    log.take();
    ASSERT_TRUE(w.open(local("/channels/get?id=12")));
    EXPECT_NE(log.text().find("Hostile item"), std::string::npos);
    EXPECT_EQ(log.text().find("HTTP API token."), std::string::npos);
}

TEST(BrowserViewOnX, TheJavascriptCheckFindsTheVariableOfTheListenersPageUnseenBeneathTheMainWindow) {
    // A main window as the program's: panes beside a central part that
    // paints all of its area, with the window's own separators between;
    // the check's page lies beneath.
    QMainWindow mainWindow;
    mainWindow.setCentralWidget(new QMdiArea);
    auto* pane = new QDockWidget(QStringLiteral("Pane"));
    pane->setWidget(new QTreeWidget);
    mainWindow.addDockWidget(Qt::LeftDockWidgetArea, pane);
    mainWindow.resize(640, 480);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    testing_support::LogCapture log("Startup");
    DetectJavascript::start(&mainWindow);
    ASSERT_NE(DetectJavascript::running(), nullptr);
    auto* check = mainWindow.findChild<QWebEngineView*>();
    ASSERT_NE(check, nullptr);
    // A click on the central part reaches it.
    const QPoint centre = mainWindow.centralWidget()->geometry().center();
    QWidget* clicked = mainWindow.childAt(centre);
    EXPECT_TRUE(clicked == mainWindow.centralWidget() || mainWindow.centralWidget()->isAncestorOf(clicked));
    // What the screen shows while the check's page is drawn.
    std::vector<QImage> during;
    QSignalSpy loaded(check, &QWebEngineView::loadFinished);
    EXPECT_TRUE(waitFor([&] {
        if (loaded.count() > 0 && DetectJavascript::running())
            during.push_back(mainWindow.screen()->grabWindow(mainWindow.winId()).toImage());
        return DetectJavascript::running() == nullptr;
    }));
    EXPECT_TRUE(DetectJavascript::isJavascriptAvailable()) << log.text();
    EXPECT_NE(log.text().find("- Javascript is available."), std::string::npos);
    EXPECT_EQ(log.text().find("token"), std::string::npos);
    // (These tests draw pages without OpenGL: what the check readies in
    // the window's composition shows in the channel window benchmark.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(mainWindow.findChild<QWebEngineView*>(), nullptr);
    // The person never saw it: the window looked as it looks without it.
    mainWindow.update();
    waitFor([] { return false; }, 300);
    const QImage after = mainWindow.screen()->grabWindow(mainWindow.winId()).toImage();
    EXPECT_FALSE(during.empty());
    EXPECT_EQ(std::count_if(during.begin(), during.end(), [&](const QImage& grab) { return grab != after; }), 0)
        << "of " << during.size() << " grabs";
}

TEST(BrowserViewOnX, AMainWindowThatGoesDuringTheJavascriptCheckTakesTheCheckAlong) {
    auto mainWindow = std::make_unique<QMainWindow>();
    mainWindow->setCentralWidget(new QWidget);
    mainWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
    DetectJavascript::start(mainWindow.get());
    ASSERT_NE(DetectJavascript::running(), nullptr);
    auto* check = mainWindow->findChild<QWebEngineView*>();
    ASSERT_NE(check, nullptr);
    // Its page engine is at work on the page when the window goes.
    QSignalSpy started(check, &QWebEngineView::loadStarted);
    EXPECT_TRUE(waitFor([&] { return started.count() > 0; }));
    mainWindow.reset();
    EXPECT_EQ(DetectJavascript::running(), nullptr);
    // The engine's late answers find nothing of it.
    waitFor([&] { return false; }, 300);
}

TEST(BrowserViewOnX, EventTasksWaitForTheTopLevelPageNotForItsFrames) {
    Window w;
    int runs = 0;
    struct Task : CAppHtmlView::EventTask {
        explicit Task(int& runs) : runs(runs) {}
        void run(CAppHtmlView&) override { ++runs; }
        int& runs;
    };
    w.view->addEventTask(std::make_unique<Task>(runs));
    ASSERT_TRUE(w.open("data:text/html,<title>outer</title><iframe onload='window.frames_ = (window.frames_ || 0) + 1'"
                       " src='data:text/html,<title>inner</title>x'></iframe>"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w.titles.back(), "outer");
    EXPECT_TRUE(waitFor([&] { return w.eval("String(window.frames_ || 0)", true) == "1"; }));
    // The frame loads again; the page does not.
    const int loads = w.loads;
    w.view->addEventTask(std::make_unique<Task>(runs));
    w.eval("document.querySelector('iframe').src = 'data:text/html,again'; 1", true);
    EXPECT_TRUE(waitFor([&] { return w.eval("String(window.frames_ || 0)", true) == "2"; }));
    EXPECT_EQ(w.loads, loads);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w.view->eventTaskCount(), 1u);
}

TEST(BrowserViewOnX, BadInputNeitherCrashesNorHoldsTheGuiThread) {
    Window w;
    // Every case ends in a page the view has completed, or in nothing at
    // all, while the GUI thread keeps running timers.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    for (const std::string& url : {std::string("http://[bad"), std::string("app:"), std::string("APP:"),
                                  std::string("not a url"), std::string("")}) {
        SCOPED_TRACE(url);
        w.view->navigate(url);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(w.open("data:text/html,<title>" + std::string(200000, 'T') + "</title>x"));
    EXPECT_EQ(w.titles.back(), std::string(CAppHtmlView::kMaxTitleLength, 'T'));
    ASSERT_TRUE(w.open("data:text/html,<p>A page without a title</p><a name=' Item7 '>x</a>"));
    EXPECT_EQ(w.titles.back(), "Untitled");
    EXPECT_TRUE(waitFor([&] {
        try {
            return w.view->hasNamedAnchor("item7");
        } catch (const RuntimeError&) {
            return false;
        }
    }));
    EXPECT_FALSE(w.view->hasNamedAnchor("item8"));

    // A page that never finishes: tasks wait, capped, and the next page
    // runs them.
    Server hanging([](const Server::Request&) { return Server::Script{Server::hang()}; });
    w.view->navigate(hanging.url("/never"));
    int runs = 0;
    struct Task : CAppHtmlView::EventTask {
        explicit Task(int& runs) : runs(runs) {}
        void run(CAppHtmlView&) override { ++runs; }
        int& runs;
    };
    for (size_t i = 0; i < CAppHtmlView::kMaxEventTasks + 10; ++i) w.view->addEventTask(std::make_unique<Task>(runs));
    const int before = ticks;
    EXPECT_TRUE(waitFor([&] { return ticks > before + 5; }));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(w.view->eventTaskCount(), CAppHtmlView::kMaxEventTasks);
    ASSERT_TRUE(w.open(local("/channels/get?id=12")));
    EXPECT_EQ(runs, static_cast<int>(CAppHtmlView::kMaxEventTasks));
    hanging.stop();

    // A listener that is gone: the engine's error page, no crash.
    int gonePort = 0;
    {
        Server gone([](const Server::Request&) { return Server::reply(200, "OK", "x"); });
        gonePort = gone.port();
    }
    ASSERT_TRUE(w.open("http://127.0.0.1:" + std::to_string(gonePort) + "/channels/get?id=12"));
    EXPECT_FALSE(w.titles.back().empty());
    ticker.stop();
}

// Auto-discovery in Chromium: the page's elements as the snapshot script
// reads them (a <base>, relative and protocol-relative links, anchors, the
// generator), the automatic run's indicator, and the manual command's
// dialog over what it found.
TEST(BrowserViewOnX, AutoDiscoveryReadsTheLoadedPagesFeeds) {
    gui_test::RecordingSink sink;
    Server site([](const Server::Request& r) {
        if (r.target != "/blog/post.html") return Server::reply(404, "Not Found", "");
        return Server::reply(200, "OK",
                             "<html><head><title>Post</title><base href=\"/feeds/\">"
                             "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Main\" href=\"main.rss\">"
                             "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"//cdn.test/a.atom\">"
                             "<meta name=\"generator\" content=\"WordPress 6\"></head>"
                             "<body><a href=\"x.rss\">x</a></body></html>",
                             {{"Content-Type", "text/html"}});
    });
    int dialogs = 0;
    size_t shown = 0;
    CAppHtmlView::AutoDiscoveryUi ui;
    ui.runDialog = [&](const FeedCandidateList& definite, const FeedCandidateList&, QWidget*) {
        ++dialogs;
        shown = definite.size();
        return true;
    };
    CAppHtmlView::setAutoDiscoveryUi(&ui);
    Window w;
    ASSERT_TRUE(w.open(site.url("/blog/post.html")));
    ASSERT_TRUE(waitFor([&] { return w.view->feedsFound(); }));
    ASSERT_EQ(w.view->definiteFeeds().size(), 2u);
    EXPECT_EQ(w.view->definiteFeeds()[0].url.toString(), site.url("/feeds/main.rss"));
    EXPECT_EQ(w.view->definiteFeeds()[0].title, "Main");
    EXPECT_EQ(w.view->definiteFeeds()[1].url.toString(), "http://cdn.test/a.atom");
    // Declared feeds leave no guesses.
    EXPECT_TRUE(w.view->possibleFeeds().empty());
    w.view->manualAutoDiscovery(false);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(shown, 2u);
    EXPECT_FALSE(w.view->feedsFound());
    CAppHtmlView::setAutoDiscoveryUi(nullptr);
}

// The print command prints the page through the engine: with a printer
// set up for a PDF file, the file holds the page.
TEST(BrowserViewOnX, PrintingALoopbackPageWritesItsPdf) {
    gui_test::RecordingSink sink;
    Server site([](const Server::Request&) {
        return Server::reply(200, "OK", "<html><head><title>Printable</title></head><body><h1>Printed words</h1>"
                                        "</body></html>",
                             {{"Content-Type", "text/html"}});
    });
    const std::string pdf = env->folder.path() + "/page.pdf";
    CAppHtmlView::PrintUi ui;
    ui.choosePrinter = [&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    };
    CAppHtmlView::setPrintUi(&ui);
    Window w;
    ASSERT_TRUE(w.open(site.url("/page.html")));
    QSignalSpy finished(w.view, &CAppHtmlView::printFinished);
    EXPECT_TRUE(w.view->onCommand(CAppHtmlView::ID_FILE_PRINT));
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_TRUE(sink.texts.empty());
    CAppHtmlView::setPrintUi(nullptr);
}
