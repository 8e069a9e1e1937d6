// The channel organisation dialogs over the real engine on a profile of
// their own, with feeds served from 127.0.0.1, each opened the way the
// program opens it (the main window's commands and events): find, the
// favourites and filter organisers with the filter dialog, select
// channels, clean-up, delete folder, and the restore of changed feed URLs.

#include "../../app/tests/appBusSupport.h"
#include "../../app/tests/appTestSupport.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelTree/cleanupChannelsDlg.h"
#include "pellard/channelTree/deleteFolderAndChannelsDlg.h"
#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/channelTree/organizeChannelFavoritesDlg.h"
#include "pellard/channelTree/restoreChangedFeedUrlsDlg.h"
#include "pellard/channelTree/selectChannelsDlg.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/common/deleteChannelsDlg.h"
#include "pellard/common/engineChannelTreeSource.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/wizards/channelFilterDlg.h"
#include "pellard/wizards/organizeChannelFiltersDlg.h"
#include "shared/channelFilter.h"
#include "shared/channelFolders.h"
#include "testing/loopbackHttpServer.h"
#include "tools/dateTime.h"
#include "uiLib/messageBus.h"
#include "users/userProfile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <set>

using testing_support::LoopbackHttpServer;

namespace {

// A minimal RSS 2.0 feed with one item. The title goes in unescaped, so it must hold no markup
// characters.
std::string rss(const std::string& title) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://127.0.0.1/</link><description>d</description><item><title>One</title>"
           "<link>http://127.0.0.1/1</link><guid>g1</guid></item></channel></rss>";
}

// Waits for a condition while keeping the program running: each round delivers the message bus's
// pending messages and Qt's events before it looks at the condition. Work that is handed over
// through those queues would not arrive otherwise. Gives false when the cap in seconds runs out,
// so callers wrap it in an assertion.
bool settle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

// An empty variable counts as an unset one, and the directory is made before the picture is taken.
QImage shot(QWidget* w, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/channelTree"));
    return gui_test::screenshot(w, "channelTree/" + name);
}

template <class T>
T* modal() {
    // Null when no modal dialog is open or when it is of another type, which is why the tests
    // assert on the result before they use it.
    return dynamic_cast<T*>(QApplication::activeModalWidget());
}

// Finds the button by its object name, which is the control id in decimal. A failed ASSERT leaves
// only this helper, not the test that called it.
void setChecked(QWidget* dialog, int32_t id, bool on) {
    auto* box = dialog->findChild<QAbstractButton*>(QString::number(id));
    ASSERT_NE(box, nullptr) << id;
    box->setChecked(on);
}

// Runs f once the widget find() looks for is there (polled; a dialog an
// event opens appears after the call that starts it).
void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> f, int tries = 1200) {
    // Looks every 50 ms, so 1200 tries come to about 60 seconds. After that it gives up without a
    // word, and the caller needs a sign of its own that f has run. The functions are captured by
    // value, as the timer fires after this call has returned.
    QTimer::singleShot(50, [find, f, tries] {
        if (QWidget* w = find()) return f(w);
        if (tries > 0) whenShown(find, f, tries - 1);
    });
}

// The parts of the process's options that this suite's profile and tests
// change (the filters with the one applied, the favourites, the clean-up
// settings, the folders), as they were before its application loaded them:
// they go back at the end, so that the suites after it in the same process
// find the options as they would on their own.
class ProcessOptionsState {
public:
    // Takes the copies at construction, so it must be built before anything loads a profile into
    // the options.
    explicit ProcessOptionsState(options::GlobalOptions& options) : options_(options) {
        options::GlobalOptions::ChannelFilters2& filters = options_.channelFilters();
        // The qualified name calls the base class's save directly and sends the filters to the
        // store in memory.
        filters.shared::ChannelFilters::save(kept_, true);
        filters.getHotkeyTable().save(kept_, "filter hotkeys");
        // The hotkey table is loaded back with this count, which is therefore kept beside it.
        filterCount_ = filters.getFilters().size();
        currentFilter_ = filters.getCurrentChannelFilter();
        options_.channelFavorites().saveSection(kept_);
        options_.channelCleanup().saveSection(kept_);
        options_.channelFolders().shared::ChannelFolders::save(kept_, true);
        expandedFolders_ = options_.channelFolders().getExpandedFolders();
    }
    // The counterpart of the constructor, section by section. The current filter is set after the
    // filters have been loaded.
    void restore() {
        options::GlobalOptions::ChannelFilters2& filters = options_.channelFilters();
        filters.shared::ChannelFilters::load(kept_);
        filters.getHotkeyTable().load(kept_, "filter hotkeys", filterCount_);
        filters.setCurrentChannelFilter(currentFilter_);
        options_.channelFavorites().loadSection(kept_);
        options_.channelCleanup().loadSection(kept_);
        options_.channelFolders().shared::ChannelFolders::load(kept_);
        options_.channelFolders().setExpandedFolders(expandedFolders_);
    }

private:
    options::GlobalOptions& options_;
    // Held in memory, so the copies do not depend on the suite's temporary profile.
    config::MemoryStore kept_{"options before the suite"};
    size_t filterCount_ = 0;
    shared::ChannelFilter currentFilter_;
    std::set<std::string> expandedFolders_;
};

// The order of the members is part of the design: they are built from top to bottom, so options
// takes its copies before the home, the engine binding and the application exist. They are
// destroyed the other way round.
struct Env {
    ProcessOptionsState options{options::GlobalOptions::instance()};
    app_test::ScopedHome home;
    std::unique_ptr<LoopbackHttpServer> server;
    gui_test::RecordingSink sink;
    FeedEngineBinding engine;
    std::unique_ptr<CPellardApp> app;
    std::map<std::string, channels::Channel*> channels;
    // Atomic, as the server's handler adds to it while a test reads it.
    std::atomic<int> redirects{0};
};

// Made in SetUpTestSuite and deleted in TearDownTestSuite, so one application, server and set of
// channels serves all the tests of the suite.
Env* env = nullptr;

// Dereferences without a check, so it may be used only after SetUpTestSuite has waited for the
// manager.
channels::ChannelManager& manager() { return *feedEngine::FeedEngine::instance().getChannelManager(); }

// Creates a channel for a path on the suite's server, gives it a fixed name and description, and
// tells the user interface about it. The tests look it up in env->channels by that name, so names
// have to differ: a second channel of the same name would replace the first in the map. Gives
// null, and adds nothing to the map, when the channel can't be created.
channels::Channel* addChannel(const std::string& path, const std::string& name, const std::string& description = "") {
    channels::Channel* channel = channels::createChannelForUrl(manager(), env->server->url(path), nullptr, nullptr);
    if (!channel) return nullptr;
    // Starts from the existing display information, so that only the name and the description
    // change.
    channels::ChannelDisplayInfo info = channel->getConfig().getPreferredDisplayInfo();
    info.displayName = tools::TextVal(name, tools::textValText);
    info.description = tools::TextVal(description, tools::textValText);
    channel->getConfig().setPreferredInfo(info);
    BackendUiCallback::instance().onChannelAdded(channel);
    env->channels[name] = channel;
    return channel;
}

// The tests share the application and its options, so what one of them changes is still there for
// the next. Tests that need a certain state set it themselves at their start, as the filter and
// clean-up tests do.
class ChannelOrganisation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new Env;
        env->home.prepareProfile("", "[Debug]\nOpenChannelsDelay=0\n");
        // Paths that begin with /moved answer with a permanent redirect, others with a feed. The
        // first six characters are cut off: /moved3.xml becomes "3.xml" and is sent on to
        // /new3.xml, which then gets a feed.
        env->server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request& r) {
            if (r.target.rfind("/moved", 0) == 0) {
                // Counts answered redirects, so that a test can wait until its requests have
                // reached the server.
                ++env->redirects;
                return LoopbackHttpServer::reply(301, "Moved Permanently", "",
                                                 {{"Location", "/new" + r.target.substr(6)}});
            }
            return LoopbackHttpServer::reply(200, "OK", rss("Feed " + r.target),
                                             {{"Content-Type", "application/rss+xml"}});
        });
        AppEnvironment app;
        app.startResourceDownloads = false;  // no downloads from the maker's server
        app.engine = &env->engine;
        // The options as the program has them: the process's own.
        app.openLogFile = false;
        app.installCrashHandler = false;
        // The socket lies in the suite's own home, apart from that of a program running under the
        // user's real one.
        app.instanceSocketPath = env->home.socketPath();
        env->app = std::make_unique<CPellardApp>(std::move(app));
        ASSERT_TRUE(env->app->initInstance());
        feedEngine::FeedEngine& feeds = feedEngine::FeedEngine::instance();
        // The manager may not exist yet at the first rounds, so the pointer is tested before
        // isActive is asked.
        ASSERT_TRUE(settle([&] { return feeds.getChannelManager() && feeds.getChannelManager()->isActive(); }));
        // The names and paths are picked for the find test: a description with a word found
        // nowhere else, a name with brackets, a path with a word that is not in the name, and six
        // channels that one pattern matches.
        addChannel("/alpha.xml", "Alpha news", "Daily reports from the valley");
        addChannel("/beta.xml", "Beta (weekly)");
        addChannel("/gamma-special.xml", "Gamma");
        for (int i = 1; i <= 6; ++i) addChannel("/multi" + std::to_string(i) + ".xml", "Multi " + std::to_string(i));
        uiLib::MessageBus::instance().dispatchPending();
    }
    // The order counts: the application leaves and is destroyed first, then the message bus is
    // opened again, and only then do the old options go back, so that nothing the application did
    // to them on its way out remains. restore() has to run before env is deleted, since the copies
    // live in it.
    static void TearDownTestSuite() {
        channel_organisation::setChannelOpener(nullptr);
        env->app->exitInstance();
        env->app.reset();
        app_test::reopenMessageBus();
        env->options.restore();
        delete env;
        env = nullptr;
    }
    // Starts each test with no recorded messages, so that texts[0] is the first message of that
    // test.
    void SetUp() override { env->sink.texts.clear(); }
    CMainFrame& frame() { return *env->app->mainWindow(); }
};

// Takes the place of the openers while a test runs: channels opened singly go into channels, and
// for a group handed over together only its size goes into many. The functions capture this
// object, so the destructor has to take them out again before it is gone.
struct Opened {
    std::vector<channels::Channel*> channels;
    std::vector<size_t> many;
    Opened() {
        channel_organisation::setChannelOpener([this](channels::Channel* c, bool) {
            channels.push_back(c);
            return true;
        });
        CFindChannelDlg::setManyChannelsOpener(
            [this](const std::vector<channels::Channel*>& c, QWidget*) { many.push_back(c.size()); });
    }
    ~Opened() {
        channel_organisation::setChannelOpener(nullptr);
        CFindChannelDlg::setManyChannelsOpener(nullptr);
    }
};

}  // namespace

// Goes through the find dialog by way of the frame's command. The command returns only after the
// dialog has closed, so each whenModal is set up before the command runs, and what was opened is
// checked after it.
TEST_F(ChannelOrganisation, FindChannelPlainRegularOneHitAndTheThreshold) {
    Opened opened;
    gui_test::DebugSwitches debug;
    // Five selected channels are opened one by one and six go to the opener for many, which the
    // two runs below check on both sides of the limit.
    debug.set("OpenChannelsThreshold", "5");
    // One hit, in plain text with an unmatched "(": opened at once.
    gui_test::whenModal([&] {
        auto* dialog = modal<CFindChannelDlg>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->inResultsState());
        shot(dialog, "find-channel-search");
        auto* box = dialog->findChild<QLineEdit*>("1158");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->maxLength(), 100);
        // In another case than the name "Beta (weekly)", so the plain search has to ignore case as
        // well as take the bracket literally.
        box->setText("(WEEKLY");
        setChecked(dialog, CFindChannelDlg::kIdRegex, false);
        dialog->OnOK();
    });
    EXPECT_TRUE(frame().runCommand(33078));
    ASSERT_EQ(opened.channels.size(), 1u);
    EXPECT_EQ(opened.channels[0], env->channels["Beta (weekly)"]);
    // The query is kept for the next time.
    EXPECT_EQ(FindChannelQuery::last().searchText, "(WEEKLY");

    // The same "(" as a regular expression: refused; "Search again" finds
    // nothing.
    gui_test::whenModal([&] {
        auto* dialog = modal<CFindChannelDlg>();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("1158")->setText("(");
        setChecked(dialog, CFindChannelDlg::kIdRegex, true);
        dialog->OnOK();
        dialog->OnCommand(CFindChannelDlg::kIdSearchAgain);
        // Six matches: the list, and all six go through the worker dialog.
        setChecked(dialog, CFindChannelDlg::kIdRegex, true);
        // Matches "Multi 1" to "Multi 6" whatever their case and none of the other channels, which
        // gives one more than the threshold.
        dialog->findChild<QLineEdit*>("1158")->setText("^multi [1-6]$");
        dialog->OnOK();
        ASSERT_TRUE(dialog->inResultsState());
        ASSERT_EQ(dialog->list()->topLevelItemCount(), 6);
        shot(dialog, "find-channel-results");
        dialog->OnCommand(CFindChannelDlg::kIdSelectAll);
        // OK acts by focus: in the list it opens the selected channels, in the search box it
        // searches again.
        dialog->list()->setFocus();
        dialog->OnOK();
    });
    frame().runCommand(33078);
    // An assertion and not an expectation, as the lines below read the first two messages.
    ASSERT_GE(env->sink.texts.size(), 2u);
    EXPECT_EQ(env->sink.texts[0], "Please enter a valid regular expression.");
    EXPECT_EQ(env->sink.texts[1], "No matching channels were found.");
    // A single call with six channels, not six calls.
    EXPECT_EQ(opened.many, std::vector<size_t>{6});

    // Five selected open one by one.
    opened.channels.clear();
    gui_test::whenModal([&] {
        auto* dialog = modal<CFindChannelDlg>();
        ASSERT_NE(dialog, nullptr);
        // The dialog comes up with the last query, so OK at once finds the same six channels.
        dialog->OnOK();
        ASSERT_TRUE(dialog->inResultsState());
        dialog->OnCommand(CFindChannelDlg::kIdSelectAll);
        // Taking one of the six out of the selection leaves five, the largest number that is still
        // opened one by one.
        dialog->list()->topLevelItem(5)->setSelected(false);
        dialog->list()->setFocus();
        dialog->OnOK();
    });
    frame().runCommand(33078);
    EXPECT_EQ(opened.channels.size(), 5u);
    // Still the one entry from the run before: the opener for many was not called again.
    EXPECT_EQ(opened.many.size(), 1u);

    // Descriptions and URLs; a search channel-less field never matches.
    FindChannelQuery q;
    // From here the query is tested without the dialog. The word stands only in the description of
    // "Alpha news", so it must not match while neither names nor descriptions are searched, and
    // must match once descriptions are.
    q.searchText = "valley";
    q.searchNames = false;
    EXPECT_FALSE(q.matches(*env->channels["Alpha news"]));
    q.searchDescriptions = true;
    EXPECT_TRUE(q.matches(*env->channels["Alpha news"]));
    // A fresh query, so that the description search from above is off again.
    q = FindChannelQuery();
    q.searchNames = false;
    q.searchUrls = true;
    // The word is in Gamma's address, /gamma-special.xml, and not in its name; the case differs
    // here too.
    q.searchText = "SPECIAL.xml";
    EXPECT_TRUE(q.matches(*env->channels["Gamma"]));
    EXPECT_FALSE(q.matches(*env->channels["Alpha news"]));

    // With auto-open off a single hit is listed.
    debug.set("DisableFindChannelAutoOpen", "1");
    opened.channels.clear();
    gui_test::whenModal([&] {
        auto* dialog = modal<CFindChannelDlg>();
        ASSERT_NE(dialog, nullptr);
        // The kept query was a regular expression, so the box has to be cleared for a plain
        // search.
        setChecked(dialog, CFindChannelDlg::kIdRegex, false);
        dialog->findChild<QLineEdit*>("1158")->setText("gamma");
        dialog->OnOK();
        EXPECT_TRUE(dialog->inResultsState());
        EXPECT_EQ(dialog->list()->topLevelItemCount(), 1);
        // Enter in the search box searches again instead of opening.
        dialog->findChild<QLineEdit*>("1158")->setFocus();
        dialog->OnOK();
        EXPECT_TRUE(opened.channels.empty());
        // Closes the dialog, without which the command below would not return.
        dialog->OnCancel();
    });
    frame().runCommand(33078);
}

// Three parts that build on each other: the filter dialog's checks on the name, its question
// before changes are dropped, and the organiser, which has to write the new order to the options
// and to the profile's store.
TEST_F(ChannelOrganisation, FilterDialogLimitsAndTheOrganiserSavesInOrder) {
    options::GlobalOptions& options = options::GlobalOptions::instance();
    {
        shared::ChannelFilter first, second;
        first.setFilterName("First");
        second.setFilterName("Second");
        second.setFilterType(2);
        // The filters and their hotkeys are parallel lists, entry for entry, and are replaced
        // under one lock. The block ends before a dialog opens, so the lock is not held while the
        // dialogs work on the options.
        CThreadSafetyExLock lock(&options.channelFilters().getLock());
        options.channelFilters().getFilters() = {first, second};
        options.channelFilters().getHotkeyTable().clear();
        options.channelFilters().getHotkeyTable().append(win32tools::Hotkey());
        // Only the second filter has a hotkey, which later shows whether the key moved along with
        // its filter.
        options.channelFilters().getHotkeyTable().append(win32tools::Hotkey(0x42, 2));
    }
    // The filter dialog: the name's limit, duplicates, the search options.
    {
        shared::ChannelFilter edited;
        edited.setFilterName("First");
        // The second argument holds the names already in use. The filter's own name is among them
        // and must not count as a duplicate of itself.
        CChannelFilterDlg dialog(edited, {"First", "Second"}, nullptr);
        gui_test::whenModal([&] {
            auto* name = dialog.findChild<QLineEdit*>("1169");
            auto* search = dialog.findChild<QLineEdit*>("1158");
            ASSERT_TRUE(name && search);
            EXPECT_EQ(search->maxLength(), 50);
            // The choice of where to search is open only while there is a text to search for.
            EXPECT_FALSE(dialog.GetDlgItem(CChannelFilterDlg::kIdInUrl)->isEnabled());
            search->setText("x");
            EXPECT_TRUE(dialog.GetDlgItem(CChannelFilterDlg::kIdInUrl)->isEnabled());
            search->clear();
            shot(&dialog, "channel-filter");
            // One more than the 80 characters allowed, so the first OK is refused and the dialog
            // stays open.
            name->setText(QString(81, 'n'));
            dialog.OnOK();
            // Differs from "Second" in case only and is still refused as a duplicate.
            name->setText("second");
            dialog.OnOK();
            // The filter's own name in another case is accepted, so this third OK closes the
            // dialog.
            name->setText("FIRST");
            dialog.OnOK();
        });
        EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
        // Two messages for three OKs: the last one passed without any.
        ASSERT_EQ(env->sink.texts.size(), 2u);
        EXPECT_EQ(env->sink.texts[0], "The channel filter name is too long.\n\nPlease enter 80 characters or less.");
        EXPECT_EQ(env->sink.texts[1], "There is already a channel filter with this name.");
        EXPECT_EQ(dialog.filter().getFilterName(), "FIRST");
    }
    env->sink.texts.clear();
    {
        // Cancel right away asks nothing; a changed filter asks.
        CChannelFilterDlg dialog(shared::ChannelFilter(), {}, nullptr);
        gui_test::whenModal([&] {
            // Exactly the 80 characters allowed. The single message expected below shows that this
            // length brings no complaint.
            dialog.findChild<QLineEdit*>("1169")->setText(QString(80, 'n'));
            // The sink gives this answer to the question about discarding, so the dialog must stay
            // open with the changes in it. The answer is set back to OK before the dialog is
            // accepted.
            env->sink.answer = uiLib::IDCANCEL;
            dialog.OnCancel();
            env->sink.answer = uiLib::IDOK;
            dialog.OnOK();
        });
        EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
        ASSERT_EQ(env->sink.texts.size(), 1u);
        EXPECT_EQ(env->sink.texts[0], "This channel filter has been changed.\n\nDiscard the changes?");
    }

    // The organiser from the frame's command: "Second" to the top, saved.
    gui_test::whenModal([&] {
        auto* dialog = modal<COrganizeChannelFiltersDlg>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->rowCount(), 2);
        shot(dialog, "organize-filters");
        // The rows count from 0, so this is "Second"; moving it up makes it the first.
        dialog->selectRow(1);
        dialog->toolbarAction(CHotkeyTableDlg::kCmdMoveUp)->trigger();
        EXPECT_TRUE(dialog->isChanged());
        dialog->OnOK();
    });
    frame().runCommand(32962);
    {
        // Reads under the shared lock, in a block that releases it before the store is looked at.
        CThreadSafetyExSharedLock lock(&options.channelFilters().getLock());
        ASSERT_EQ(options.channelFilters().getFilters().size(), 2u);
        EXPECT_EQ(options.channelFilters().getFilters()[0].getFilterName(), "Second");
        // The key that belonged to "Second" is now at place 0, so the organiser moved filter and
        // hotkey together.
        EXPECT_EQ(options.channelFilters().getHotkeyTable().getEntry(0).getKey(), 0x42);
    }
    // Saved into the profile's configuration in the new order.
    config::IniFileStore* store = feedEngine::FeedEngine::instance().getUserProfile()->getUserConfigStore();
    ASSERT_NE(store, nullptr);
    // The sections in the store count from 1, while the list in memory counts from 0.
    EXPECT_EQ(store->getString("Channel Filter 1", "FilterName", std::string()), "Second");
    EXPECT_EQ(store->getString("Channel Filter 2", "FilterName", std::string()), "First");
}

// The organiser must leave out a favourite whose channel does not exist, take a new one from the
// real select dialog, and answer a second choice of the same channel by selecting its row.
TEST_F(ChannelOrganisation, FavouritesDropTheGoneAndAddThroughTheSelectDialog) {
    options::GlobalOptions::ChannelFavorites& favorites = options::GlobalOptions::instance().channelFavorites();
    for (const std::string& guid : favorites.getFavorites()) favorites.removeFavorite(guid);
    favorites.addFavorite(env->channels["Gamma"]->getChannelGuid());
    // No channel has this GUID. The organiser shows one row for the two favourites, and the entry
    // is gone from the list after saving.
    favorites.addFavorite("{no-such-channel}");
    // The select dialog's double click chooses.
    int asked = 0;
    // Puts a chooser in place that opens the real dialog and picks a channel by the number of the
    // call: "Alpha news" first, "Gamma" after that.
    COrganizeChannelFavoritesDlg::setChannelChooser([&](QWidget* parent) -> channels::Channel* {
        ++asked;
        CSelectChannelsDlg select("Add channel favorite", "Choose which channel to add to your favorites.", parent);
        channels::Channel* wanted = asked == 1 ? env->channels["Alpha news"] : env->channels["Gamma"];
        // Set up before DoModal below, and while the organiser's own callback is still running:
        // the select dialog opens on top of it.
        gui_test::whenModal([&] {
            QTreeWidget* rows = select.list();
            ASSERT_NE(rows, nullptr);
            EXPECT_EQ(rows->topLevelItemCount(), static_cast<int>(env->channels.size()));
            if (asked == 1) shot(&select, "select-channels");
            // Looks for the row by its shown name and sends the signal of a double click, which
            // has to end the dialog with OK. The dialog object lives until the chooser returns, so
            // the loop can go on reading rows after that.
            for (int i = 0; i < rows->topLevelItemCount(); ++i)
                if (rows->topLevelItem(i)->text(0).toStdString() == channel_organisation::plainName(*wanted)) {
                    rows->setCurrentItem(rows->topLevelItem(i));
                    emit rows->itemDoubleClicked(rows->topLevelItem(i), 0);
                }
        });
        // Null tells the organiser that nothing was chosen.
        if (select.DoModal() != uiLib::IDOK || select.chosen().empty()) return nullptr;
        return *select.chosen().begin();
    });
    gui_test::whenModal([&] {
        auto* dialog = modal<COrganizeChannelFavoritesDlg>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->rowCount(), 1);
        dialog->toolbarAction(CHotkeyTableDlg::kCmdNew)->trigger();
        EXPECT_EQ(dialog->rowCount(), 2);
        // Gamma again: its row is selected, none added.
        dialog->toolbarAction(CHotkeyTableDlg::kCmdNew)->trigger();
        EXPECT_EQ(dialog->rowCount(), 2);
        // Row 0 is Gamma, the favourite that was there from the start.
        EXPECT_EQ(dialog->selectedRow(), 0);
        shot(dialog, "organize-favorites");
        dialog->OnOK();
    });
    frame().runCommand(32960);
    // The chooser refers to the local variable asked, so it must not stay in place after the test.
    COrganizeChannelFavoritesDlg::setChannelChooser(nullptr);
    // Gamma keeps its place and "Alpha news" follows it: new favourites go to the end.
    EXPECT_EQ(favorites.getFavorites(), (std::vector<std::string>{env->channels["Gamma"]->getChannelGuid(),
                                                                  env->channels["Alpha news"]->getChannelGuid()}));
}

// Gives each of three channels a different reason for clean-up and keeps the others free of one,
// then checks the rows, the hints, the buttons and the extension of an expiry date.
TEST_F(ChannelOrganisation, CleanUpListsExtendsAndKeeps) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    options::GlobalOptions& options = options::GlobalOptions::instance();
    options.channelCleanup().setNoRecentContentInterval(30);
    // First removes what could put a channel on the list: no expiry date, no automatic update, no
    // update errors. Only the changes that follow then count.
    for (auto& [name, channel] : env->channels) {
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        desktop.setChannelExpiryTime(0);
        channel->getSettings().setAutoUpdateEnabled(false);
        channel->getState().setNConsecutiveUpdateErrors(0);
    }
    // An expiry one hour in the past.
    channels::getChannelDesktopSettings(*env->channels["Alpha news"]).setChannelExpiryTime(now - 3600);
    // Expired and in error mode: listed once, as expired.
    env->channels["Alpha news"]->getState().setNConsecutiveUpdateErrors(5);
    env->channels["Beta (weekly)"]->getState().setNConsecutiveUpdateErrors(5);
    // Gamma is the only channel with automatic updates on and it has no content, which gives the
    // third reason.
    env->channels["Gamma"]->getSettings().setAutoUpdateEnabled(true);
    gui_test::whenModal([&] {
        auto* dialog = modal<CCleanupChannelsDlg>();
        ASSERT_NE(dialog, nullptr);
        QTreeWidget* rows = dialog->list();
        ASSERT_EQ(rows->topLevelItemCount(), 3);
        EXPECT_EQ(rows->topLevelItem(0)->text(0).toStdString(), "Alpha news");
        // The row keeps the number of its picture under this role, and the picture tells why the
        // channel is listed. The rows come in the order expired, error mode, no recent content.
        EXPECT_EQ(rows->topLevelItem(0)->data(0, Qt::UserRole + 2).toInt(), CCleanupChannelsDlg::ExpiredImage);
        EXPECT_EQ(rows->topLevelItem(1)->data(0, Qt::UserRole + 2).toInt(), CCleanupChannelsDlg::ErrorModeImage);
        EXPECT_EQ(rows->topLevelItem(2)->data(0, Qt::UserRole + 2).toInt(), CCleanupChannelsDlg::NoRecentImage);
        EXPECT_NE(getDlgItemText(dialog, CCleanupChannelsDlg::kIdHint, false).find("This channel expired on"),
                  std::string::npos);
        shot(dialog, "cleanup-channels");
        // Gamma never brought an item.
        rows->clearSelection();
        // Selected alone after clearing, as the hint and the buttons follow the selection.
        rows->topLevelItem(2)->setSelected(true);
        EXPECT_EQ(getDlgItemText(dialog, CCleanupChannelsDlg::kIdHint, false),
                  "This channel has not received any feeds.");
        // The error-mode channel alone: Delete only.
        rows->clearSelection();
        rows->topLevelItem(1)->setSelected(true);
        EXPECT_FALSE(dialog->GetDlgItem(CCleanupChannelsDlg::kIdExtend)->isEnabled());
        EXPECT_TRUE(dialog->GetDlgItem(CCleanupChannelsDlg::kIdDelete)->isEnabled());
        // Extend with both selected extends only the expired one, to now
        // plus 28 days.
        rows->topLevelItem(0)->setSelected(true);
        // The answer to the question whether the expiry should be extended, set before the command
        // asks it.
        env->sink.answer = uiLib::IDOK;
        dialog->OnCommand(CCleanupChannelsDlg::kIdExtend);
        // Two rows are left; close.
        EXPECT_EQ(rows->topLevelItemCount(), 2);
        dialog->OnCancel();
    });
    frame().runCommand(33041);
    ASSERT_FALSE(env->sink.texts.empty());
    // 28 days are 28 * 86400 = 2,419,200 seconds, and the question names that day.
    EXPECT_NE(
        env->sink.texts.back().find("Do you want to extend Alpha news until " + tools::formatDate(now + 28 * 86400)),
        std::string::npos)
        << env->sink.texts.back();
    const int64_t expiry = channels::getChannelDesktopSettings(*env->channels["Alpha news"]).getChannelExpiryTime();
    EXPECT_GE(expiry, now + 28 * 86400);
    // The dialog takes the time itself, later than now was read, so the check leaves two minutes
    // for what ran in between.
    EXPECT_LE(expiry, now + 28 * 86400 + 120);
    // The boxes are kept.
    EXPECT_TRUE(options.channelCleanup().getShowExpiredChannels());

    // Nothing to clean up: only the message.
    for (auto& [name, channel] : env->channels) {
        channel->getState().setNConsecutiveUpdateErrors(0);
        channel->getSettings().setAutoUpdateEnabled(false);
        channels::getChannelDesktopSettings(*channel).setChannelExpiryTime(0);
    }
    env->sink.texts.clear();
    // No whenModal is set up here: the command has to return by itself, with the message as its
    // only result.
    frame().runCommand(33041);
    ASSERT_EQ(env->sink.texts.size(), 1u);
    EXPECT_EQ(env->sink.texts[0], "No suitable channels were found for clean up.");
}

// Builds the folders Tech with Sub inside it and Other beside it, then deletes Tech. Only a filter
// whose folders all lie within the deleted part is offered, and the channels are listed but left
// unticked.
TEST_F(ChannelOrganisation, DeletingAFolderOffersItsFiltersTickedAndItsChannelsNot) {
    options::GlobalOptions& options = options::GlobalOptions::instance();
    tools::ChannelFolderNode* tech = nullptr;
    tools::ChannelFolderNode* sub = nullptr;
    tools::ChannelFolderNode* other = nullptr;
    {
        CThreadSafetyExLock lock(&options.channelFolders().getLock());
        tools::ChannelFolderNode* root = options.channelFolders().getRootFolder();
        tech = options.channelFolders().createFolder(root, "Tech", nullptr);
        sub = options.channelFolders().createFolder(tech, "Sub", nullptr);
        other = options.channelFolders().createFolder(root, "Other", nullptr);
    }
    // The channel is in Sub and not in Tech itself, so it is listed only if the folders below the
    // deleted one are looked through too.
    env->channels["Multi 1"]->getSettings().addChannelFolder(sub->getData().first);
    {
        shared::ChannelFilter inside, across;
        inside.setFilterName("Inside");
        // "Inside" names Tech and Sub, which both go. "Across" also names Other, which stays, so
        // that filter must be left alone.
        inside.setChannelFolders({tech->getData().first, sub->getData().first}, 1, false);
        across.setFilterName("Across");
        across.setChannelFolders({tech->getData().first, other->getData().first}, 1, false);
        CThreadSafetyExLock lock(&options.channelFilters().getLock());
        options.channelFilters().getFilters() = {across, inside};
        options.channelFilters().getHotkeyTable().clear();
        options.channelFilters().getHotkeyTable().append(win32tools::Hotkey());
        options.channelFilters().getHotkeyTable().append(win32tools::Hotkey());
    }
    std::vector<tools::ChannelFolderNode*> deletedFolders;
    // Only records the folder and deletes nothing, so the pointer can still be compared after the
    // dialog has closed. The functions refer to local variables and are taken out again below.
    CDeleteFolderAndChannelsDlg::setFolderDeleter([&](tools::ChannelFolderNode* f) { deletedFolders.push_back(f); });
    size_t channelsDeleted = 0;
    CDeleteFolderAndChannelsDlg::setChannelsDeleter(
        [&](const std::vector<channels::Channel*>& c, QWidget*) { channelsDeleted += c.size(); });
    CDeleteFolderAndChannelsDlg dialog(tech, &frame());
    gui_test::whenModal([&] {
        ASSERT_EQ(dialog.filterList()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.filterList()->topLevelItem(0)->text(0).toStdString(), "Inside");
        EXPECT_EQ(dialog.filterList()->topLevelItem(0)->checkState(0), Qt::Checked);
        ASSERT_EQ(dialog.channelList()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.channelList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
        shot(&dialog, "delete-folder");
        env->sink.answer = uiLib::IDOK;
        dialog.OnOK();
    });
    EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
    CDeleteFolderAndChannelsDlg::setFolderDeleter(nullptr);
    CDeleteFolderAndChannelsDlg::setChannelsDeleter(nullptr);
    // One call for Tech alone; Sub is not passed to the deleter separately.
    EXPECT_EQ(deletedFolders, std::vector<tools::ChannelFolderNode*>{tech});
    // The unticked channel must not reach the deleter.
    EXPECT_EQ(channelsDeleted, 0u);
    CThreadSafetyExSharedLock lock(&options.channelFilters().getLock());
    ASSERT_EQ(options.channelFilters().getFilters().size(), 1u);
    EXPECT_EQ(options.channelFilters().getFilters()[0].getFilterName(), "Across");
}

// Runs the whole path from the server's redirect to the restored address: the engine takes over
// the new URL, the frame is told of it, and the third such change opens the dialog. A fourth has
// to show up in the dialog that is already open.
TEST_F(ChannelOrganisation, ThirdPermanentRedirectOpensTheRestoreDialogAndTheFourthJoinsIt) {
    // Channels made in this run are never listed; these count as older.
    CRestoreChangedFeedUrlsDlg::setProgramStartTime(static_cast<int64_t>(std::time(nullptr)) + 3600);
    std::vector<channels::Channel*> moved;
    for (int i = 1; i <= 4; ++i)
        moved.push_back(addChannel("/moved" + std::to_string(i) + ".xml", "Moved " + std::to_string(i)));
    uiLib::MessageBus::instance().dispatchPending();
    // The assertion inside leaves only this lambda, so a refused update is reported while the test
    // goes on.
    auto update = [&](int i) { ASSERT_TRUE(manager().requestUpdate(moved[i], channels::kUpdateUserRequested)); };
    update(0);
    update(1);
    // Says only that the server has answered twice. The engine may still be at work on the second
    // answer, so the next wait looks at the channel's address itself, which turns from /moved2.xml
    // into /new2.xml.
    ASSERT_TRUE(settle([&] { return env->redirects.load() >= 2; }));
    // Two changes show nothing.
    ASSERT_TRUE(settle([&] {
        return dynamic_cast<channels::RssChannelConfig&>(moved[1]->getConfig())
                   .getChannelUrl()
                   .toString()
                   .find("/new") != std::string::npos;
    }));
    EXPECT_EQ(CRestoreChangedFeedUrlsDlg::getOpenDialog(), nullptr);
    bool checked = false;
    // Set up before the third update, because the dialog then runs its own event loop inside the
    // event that opened it. The callback is called from that loop.
    whenShown([] { return static_cast<QWidget*>(CRestoreChangedFeedUrlsDlg::getOpenDialog()); },
              [&](QWidget*) {
                  CRestoreChangedFeedUrlsDlg* dialog = CRestoreChangedFeedUrlsDlg::getOpenDialog();
                  EXPECT_EQ(dialog->tree()->topLevelItemCount(), 3);
                  // Asked for while the dialog is open. The list must grow from three rows to
                  // four, with no second dialog.
                  update(3);
                  EXPECT_TRUE(settle([&] { return dialog->tree()->topLevelItemCount() == 4; }));
                  shot(dialog, "restore-changed-feed-urls");
                  // "More info" is a link that shows whole, level with the
                  // buttons (it showed its markup, cut at the bottom).
                  auto* more = qobject_cast<QLabel*>(dialog->GetDlgItem(CRestoreChangedFeedUrlsDlg::kIdMoreInfo));
                  ASSERT_NE(more, nullptr);
                  EXPECT_EQ(more->textFormat(), Qt::RichText);
                  EXPECT_TRUE(dialog->rect().contains(QRect(more->pos(), more->size())));
                  EXPECT_GE(more->height(), more->sizeHint().height());
                  EXPECT_GE(more->width(), more->sizeHint().width());
                  // OK with nothing ticked: the message, the dialog stays.
                  dialog->OnOK();
                  EXPECT_EQ(env->sink.texts.back(), "No channels were selected to be restored.");
                  // One tick among four rows, so exactly one channel may get its old address back.
                  dialog->tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
                  // Set only here: a failed assertion further up would leave the callback early,
                  // the flag would stay false and the wait below would fail.
                  checked = true;
                  dialog->OnOK();
              });
    // The third change opens the dialog (modally, from the frame's event).
    update(2);
    ASSERT_TRUE(settle([&] { return checked; }, 90));
    // The dialog takes itself off as the open one in its destructor, so this waits until the modal
    // call has come to its end.
    ASSERT_TRUE(settle([&] { return CRestoreChangedFeedUrlsDlg::getOpenDialog() == nullptr; }));
    // Counts the restored channels without naming one: the rows come from a set ordered by
    // pointer, so which channel is in row 0 can differ from run to run.
    int restored = 0;
    for (channels::Channel* c : moved)
        if (dynamic_cast<channels::RssChannelConfig&>(c->getConfig()).getChannelUrl().toString().find("/moved") !=
            std::string::npos)
            ++restored;
    EXPECT_EQ(restored, 1);
}

// A channel renamed in My Channels is told to its windows and the caption
// bar as a change of its configuration: the caption bar, which showed the
// old name until the window came forward again, takes the new one at once,
// and only while that channel's window is the one it names.
TEST_F(ChannelOrganisation, ARenameInMyChannelsReachesTheCaptionBarAtOnce) {
    channels::Channel* c = addChannel("/renamed.xml", "Before the rename");
    ASSERT_NE(c, nullptr);
    uiLib::MessageBus::instance().dispatchPending();
    // Tells the frame that this channel's window is now in front, which makes the caption bar show
    // its name.
    UiHandler::getCurrent()->fireChannelViewActivated(c, nullptr, false);
    EXPECT_EQ(frame().captionBarText(), "Before the rename");
    EngineChannelTreeSource source;
    source.renameChannel(c, "After the rename");
    // Read straight after the rename, without dispatching messages in between, as the bar must
    // change at once.
    EXPECT_EQ(frame().captionBarText(), "After the rename");
    QWidget page;
    page.setWindowTitle(QStringLiteral("Example page"));
    // Now a browser page is in front, so the next rename of the channel must leave the caption bar
    // with the page's title.
    UiHandler::getCurrent()->fireSimpleBrowserViewActivated(&page, false);
    source.renameChannel(c, "A third name");
    EXPECT_EQ(frame().captionBarText(), "Example page");
}

// Offers two channels and leaves only the second ticked. The deletion goes through the real
// manager, which is asked at the end which of the two it still knows.
TEST_F(ChannelOrganisation, DeleteChannelsDeletesTheTickedOnesOnly) {
    channels::Channel* keep = addChannel("/doomed1.xml", "Doomed 1");
    channels::Channel* gone = addChannel("/doomed2.xml", "Doomed 2");
    uiLib::MessageBus::instance().dispatchPending();
    // Nothing offered: nothing shown.
    EXPECT_EQ(CDeleteChannelsDlg({}, nullptr).DoModal(), uiLib::IDCANCEL);
    CDeleteChannelsDlg dialog({keep, gone}, &frame());
    gui_test::whenModal([&] {
        EXPECT_EQ(getDlgItemText(&dialog, CDeleteChannelsDlg::kIdPrompt, false),
                  "Do you want to delete these 2 channels?");
        QTreeWidget* rows = dialog.list();
        ASSERT_EQ(rows->topLevelItemCount(), 2);
        shot(&dialog, "delete-channels");
        // With both ticks gone there is nothing to delete: the button is off, and OK must leave
        // the dialog open.
        rows->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        rows->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_FALSE(dialog.GetDlgItem(CDeleteChannelsDlg::kIdDelete)->isEnabled());
        // Enter deletes nothing.
        dialog.OnOK();
        EXPECT_TRUE(dialog.isVisible());
        rows->topLevelItem(1)->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(dialog.GetDlgItem(CDeleteChannelsDlg::kIdDelete)->isEnabled());
        // Show gives the selected channel's feed in its page form.
        std::vector<std::pair<channels::Channel*, bool>> shown;
        // Puts a recorder in place of the shell's function and keeps the old one. It refers to the
        // local list shown, so the old function goes back before the callback ends.
        auto feedSource = std::exchange(
            sheets::shell().showFeedSource,
            [&shown](channels::Channel* c, const archive::Feed*, bool asText) { shown.emplace_back(c, asText); });
        rows->clearSelection();
        // No row is selected at this point, so the command must show nothing; the single entry
        // expected below comes from the second call.
        dialog.OnCommand(CDeleteChannelsDlg::kIdShow);
        rows->topLevelItem(0)->setSelected(true);
        dialog.OnCommand(CDeleteChannelsDlg::kIdShow);
        sheets::shell().showFeedSource = std::move(feedSource);
        EXPECT_EQ(shown, (std::vector<std::pair<channels::Channel*, bool>>{{keep, false}}));
        dialog.OnCommand(CDeleteChannelsDlg::kIdDelete);
    });
    EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
    EXPECT_TRUE(manager().isValidChannel(keep));
    // The channel is deleted, so its pointer serves only as a value to ask the manager about and
    // must not be followed.
    EXPECT_FALSE(manager().isValidChannel(gone));
}
