// The browser tool bar: commands to the owner, the internal-URL rule, the
// URL box's completion and keys, and the URL box's minimum width. The find
// tool bar: Enter runs the search with the saved settings.

#include "channels/scriptEnvironment.h"
#include "config/iniFileStore.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// Writes down each call as text in the order it arrives, so comparing the whole list also catches
// extra, missing or swapped calls. isInternalUrl is not overridden, so the tests that call it on
// this owner exercise the inherited rule.
struct ToolbarOwner : CBrowserToolbarParent {
    void goBack() override { calls.push_back("back"); }
    void goForward() override { calls.push_back("forward"); }
    void stop() override { calls.push_back("stop"); }
    void reload() override { calls.push_back("reload"); }
    void zoomOut() override { calls.push_back("zoomOut"); }
    void restoreZoom() override { calls.push_back("restoreZoom"); }
    void zoomIn() override { calls.push_back("zoomIn"); }
    void navigate(const std::string& url) override { calls.push_back("navigate " + url); }
    void onEscape() override { calls.push_back("escape"); }
    std::vector<std::string> calls;
};

// Installs its store for the whole process and removes it in the destructor body, which runs
// before the store member is destroyed. Tests declare it ahead of the tool bar: locals are
// destroyed in reverse order, so the store is still in place while the bar goes away.
struct Settings {
    Settings() { frameSettings::setStore(&store); }
    ~Settings() { frameSettings::setStore(nullptr); }
    config::IniFileStore store;
};

TEST(BrowserToolbar, InternalUrlsAreNotShown) {
    Settings s;
    ToolbarOwner owner;
    CBrowserToolbar bar(&owner, 330, 497);
    ASSERT_TRUE(bar.create());
    // The base address is static and so shared by all the bars, not a property of this one. It is
    // set back to an empty string further down.
    CBrowserToolbar::setLocalHttpBaseUrl("http://127.0.0.1:8900/");
    struct Case {
        std::string url, shown;
    } cases[] = {
        {"http://example.org/page#top", "http://example.org/page#top"},
        {"http://127.0.0.1:8900/channels/get?id=3", ""},
        {"HTTP://127.0.0.1:8900/x", ""},
        {"http://127.0.0.1:8901/x", "http://127.0.0.1:8901/x"},
        {"Rivno:welcome", ""},
    };
    for (const Case& c : cases) {
        // Old text is put in first, so that an empty box afterwards proves updateUrl cleared it.
        // Port 8900 is hidden and 8901 shown, and the case of the scheme makes no difference.
        bar.setUrlText("stale");
        bar.updateUrl(c.url);
        EXPECT_EQ(bar.urlText(), c.shown) << c.url;
    }
    // A page the program wrote into the temporary folder.
    std::filesystem::path page = std::filesystem::temp_directory_path() / "rivno-browser-toolbar-test.html";
    // The unnamed stream is destroyed at the end of the statement, so the page is written and
    // closed before the bar is asked about it. It is tried both as a file URL and as a bare path.
    std::ofstream(page) << "<p>x</p>";
    bar.updateUrl("file://" + page.string());
    EXPECT_EQ(bar.urlText(), "");
    bar.updateUrl(page.string());
    EXPECT_EQ(bar.urlText(), "");
    {
        gui_test::DebugSwitches debug;
        // The switch overrides the rule: an address of the kind blanked above now appears in full.
        debug.set("AlwaysShowUrlInBrowserToolbar", "1");
        bar.updateUrl("rivno:welcome");
        EXPECT_EQ(bar.urlText(), "rivno:welcome");
    }
    std::filesystem::remove(page);
    // Without a running interface only rivno: pages are internal.
    CBrowserToolbar::setLocalHttpBaseUrl("");
    EXPECT_FALSE(owner.isInternalUrl("http://example.org/"));
    EXPECT_TRUE(owner.isInternalUrl("rivno:x"));
    // The interface once it listens, by either name: a channel summary's
    // address (with the program's token in it) is never shown.
    const std::string listening = channels::getAppServerUrl(), plugins = channels::getAppPluginServerUrl();
    channels::setAppServerUrls("http://127.0.0.1:8902/", "http://127.0.0.1:8902/plugins/");
    for (const char* url : {"http://127.0.0.1:8902/channels/get?id=1&token=T0k", "http://LOCALHOST:8902/x"}) {
        bar.setUrlText("stale");
        bar.updateUrl(url);
        EXPECT_EQ(bar.urlText(), "") << url;
    }
    EXPECT_FALSE(owner.isInternalUrl("http://localhost:8903/x"));
    // 89021 begins with 8902, so comparing only the leading characters would take this for the
    // program's own address. The port has to match as a whole.
    EXPECT_FALSE(owner.isInternalUrl("http://127.0.0.1:89021/x"));
    channels::setAppServerUrls(listening, plugins);
}

TEST(BrowserToolbar, CtrlEnterCompletesTypedNames) {
    struct Case {
        std::string typed, completed;
    } cases[] = {
        {"example", "https://www.example.com"},
        {"www.example.org", "https://www.example.org"},
        {"abc", "https://www.abc"},
        {"http://example.org", "http://example.org"},
        {"FTP://host/x", "FTP://host/x"},
        {"localhost:8080", "https://www.localhost:8080.com"},
    };
    for (const Case& c : cases) EXPECT_EQ(CBrowserToolbar::completeTypedUrl(c.typed), c.completed) << c.typed;

    Settings s;
    ToolbarOwner owner;
    CBrowserToolbar bar(&owner, 333, 498);
    ASSERT_TRUE(bar.create());
    bar.show();
    // The blanks are trimmed before the name is completed. Only Ctrl+Enter completes: the plain
    // Enter after it passes example.org/feed on as typed.
    bar.setUrlText("  example  ");
    QTest::keyClick(bar.urlBox(), Qt::Key_Return, Qt::ControlModifier);
    bar.setUrlText("example.org/feed");
    QTest::keyClick(bar.urlBox(), Qt::Key_Return);
    bar.setUrlText("   ");
    QTest::keyClick(bar.urlBox(), Qt::Key_Return);  // blank: nothing
    QTest::keyClick(bar.urlBox(), Qt::Key_Escape);
    // One comparison covers all four key presses. The blank text shows up as the absence of an
    // entry between the second address and the escape.
    EXPECT_EQ(owner.calls,
              (std::vector<std::string>{"navigate https://www.example.com", "navigate example.org/feed", "escape"}));
}

TEST(BrowserToolbar, CommandsReachTheOwner) {
    Settings s;
    ToolbarOwner owner;
    CBrowserToolbar bar(&owner, 329, 495);
    ASSERT_TRUE(bar.create());
    EXPECT_EQ(bar.windowTitle().toStdString(), "Browser");
    ASSERT_NE(bar.findButton(CBrowserToolbar::ID_BACK), nullptr);
    EXPECT_FALSE(bar.findButton(CBrowserToolbar::ID_BACK)->isEnabled());
    // A command sent directly obeys the disabled state of its button too. The single "back" in the
    // list below therefore comes from the trigger after setCanGoBack.
    bar.onCommand(CBrowserToolbar::ID_BACK);  // disabled: nothing
    bar.setCanGoBack(true);
    EXPECT_TRUE(bar.findButton(CBrowserToolbar::ID_BACK)->isEnabled());
    bar.findButton(CBrowserToolbar::ID_BACK)->trigger();
    bar.findButton(CBrowserToolbar::ID_STOP)->trigger();
    bar.findButton(CBrowserToolbar::ID_RELOAD)->trigger();
    // Fourth call in the list below, so this button is the one that reaches the owner as zoomOut.
    bar.findButton(33200)->trigger();
    bar.onCommand(CBrowserToolbar::ID_RESTORE_ZOOM);
    bar.onCommand(CBrowserToolbar::ID_ZOOM_IN);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"back", "stop", "reload", "zoomOut", "restoreZoom", "zoomIn"}));
    std::vector<int> passed;
    // A command with no method of its own in the owner's interface leaves the bar as this signal,
    // carrying the id.
    QObject::connect(&bar, &CBrowserToolbar::ownerCommand, [&](int id) { passed.push_back(id); });
    bar.findButton(33014)->trigger();
    EXPECT_EQ(passed, std::vector<int>{33014});
    // An image id the bar does not know makes create fail and return false.
    EXPECT_EQ(CBrowserToolbar(&owner, 12345, 0).create(), false);
    // SimpleNavbars gives every owner the simple bar.
    s.store.setVal("Global Options", "SimpleNavbars", "1");
    // Built from the same ids as the first bar, but after the setting is stored: the image becomes
    // 333, and button 33014, which the first bar had, is absent.
    CBrowserToolbar simple(&owner, 329, 495);
    ASSERT_TRUE(simple.create());
    EXPECT_EQ(simple.imageId(), 333);
    EXPECT_EQ(simple.findButton(33014), nullptr);
}

TEST(BrowserToolbar, UrlBoxKeepsItsMinimumWidth) {
    Settings s;
    gui_test::DebugSwitches debug;
    debug.set("MinUrlEditBoxWidth", "150");
    ToolbarOwner owner;
    CBrowserToolbar bar(&owner, 330, 497);
    ASSERT_TRUE(bar.create());
    // The bar is made narrower than the 150 asked of the box, so the box must hold its width
    // instead of shrinking with the bar.
    bar.resize(120, 30);
    bar.show();
    EXPECT_GE(bar.urlBox()->width(), 150);
    bar.resize(900, 30);
    // Lets the layout act on the new size before the width is read.
    QApplication::processEvents();
    EXPECT_GT(bar.urlBox()->width(), 300);  // stretched over the free width
}

using gui_test::gBeeps;

TEST(FindToolbar, EnterRunsTheSearchWithTheSavedSettings) {
    Settings s;
    // The counter is a global shared through the test support code, so it is zeroed before beeps
    // are counted.
    gBeeps = 0;
    frameSettings::setBeepHook([] { ++gBeeps; });
    std::vector<FindToolbarQuery> ran;
    // The saved query provides the settings and the description format, but not the text: "old
    // saved text" must give way to what is typed in the box.
    CFindToolbar::setSavedQuerySource([] {
        FindToolbarQuery q;
        q.text = "old saved text";
        q.settings = {{"SearchIn", "2"}, {"MatchAll", "1"}};
        q.descriptionFormat = 3;
        return q;
    });
    // The runner is static and holds a reference to the local list, so it has to be removed before
    // the test returns.
    CFindToolbar::setSearchRunner([&](const FindToolbarQuery& q) { ran.push_back(q); });
    CFindToolbar bar;
    ASSERT_TRUE(bar.create());
    EXPECT_EQ(bar.windowTitle().toStdString(), "Search");
    EXPECT_EQ(bar.objectName(), QStringLiteral("54"));
    // Tool bar 296 with the search box in the place of its first button.
    const QList<QAction*> actions = bar.actions();
    // Ends the test if the count is off, since the checks below index into the list.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(bar.widgetForAction(actions[0]), bar.findSearchBox());
    EXPECT_EQ(actions[1]->objectName(), QStringLiteral("32977"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[4]->toolTip(), QStringLiteral("Quickly find a channel"));
    bar.show();
    // A blank search beeps once and never reaches the runner.
    bar.setSearchText("   ");
    QTest::keyClick(bar.findSearchBox(), Qt::Key_Return);
    EXPECT_EQ(gBeeps, 1);
    EXPECT_TRUE(ran.empty());
    bar.setSearchText("  rust async ");
    // Shift+Enter asks for a new window, seen in newWindow below. The text is trimmed for the
    // query and also written back trimmed to the box.
    QTest::keyClick(bar.findSearchBox(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].text, "rust async");
    EXPECT_EQ(ran[0].settings.at("SearchIn"), "2");
    EXPECT_EQ(ran[0].descriptionFormat, 3);
    EXPECT_TRUE(ran[0].fromSearchBox);
    EXPECT_TRUE(ran[0].newWindow);
    EXPECT_EQ(bar.getSearchText(), "rust async");
    CFindToolbar::setSavedQuerySource({});
    CFindToolbar::setSearchRunner({});
    frameSettings::setBeepHook(nullptr);
}

TEST(FindToolbar, FirstClickSelectsTheWholeText) {
    CFindToolbar bar;
    ASSERT_TRUE(bar.create());
    // Takes the focus away from the search box, because the behaviour tested depends on the box
    // not having it when the click arrives.
    auto* other = new QLineEdit(&bar);
    bar.addWidget(other);
    bar.show();
    QApplication::setActiveWindow(&bar);
    other->setFocus();
    bar.setSearchText("selected whole");
    ASSERT_FALSE(bar.findSearchBox()->hasFocus());
    // Press and release share one position, so they make a click and not a drag that would select
    // text itself. sendEvent delivers at once and does not take ownership, which lets both events
    // live on the stack and be sent again below.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar.findSearchBox(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bar.findSearchBox(), &release);
    // Runs whatever the click has queued before the selection is read.
    QApplication::processEvents();
    EXPECT_EQ(bar.findSearchBox()->selectedText().toStdString(), "selected whole");
    // Once the box has the focus, a click places the caret as usual.
    bar.findSearchBox()->setFocus();
    // Some platforms do not let a test window become active, and then the box cannot gain the
    // focus. The second half is skipped in that case.
    if (bar.findSearchBox()->hasFocus()) {
        // Drops the selection left by the first click, so that selected text at the end could come
        // only from the second.
        bar.findSearchBox()->deselect();
        QApplication::sendEvent(bar.findSearchBox(), &press);
        QApplication::sendEvent(bar.findSearchBox(), &release);
        QApplication::processEvents();
        EXPECT_EQ(bar.findSearchBox()->selectedText().toStdString(), "");
    }
}

}  // namespace
