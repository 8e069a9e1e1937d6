/*
 * Runs a whole engine on a temporary machine and checks what configure, start, a running engine
 * and stop leave behind in files, log, archive, index and the process. A test writes its settings
 * and channel files through EngineProfile first, because configure and start read them, and then
 * takes one of two routes: configureAll with the engine's own start and stop, or startAll with
 * stopEngine. Work done on the engine's threads is awaited with waitUntil, and inOrder checks the
 * sequence of steps from the captured log. Many services are singletons or static settings that
 * outlive a profile, so tests that change them put them back, and only one EngineProfile may be
 * alive at a time.
 */
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/appPluginManager.h"
#include "channels/autoSaveSyncDataJob.h"
#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSummary.h"
#include "channels/scriptingEngine.h"
#include "channels/searchChannel.h"
#include "download/mht.h"
#include "engineTestSupport.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/exception.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "net/asyncHttp.h"
#include "net/url.h"
#include "python/interpreter.h"
#include "search/index.h"
#include "search/indexSettings.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/displayNames.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <ctime>
#include <filesystem>
#include <fstream>

// The engine loads the system's Python, which keeps its interpreter's
// memory until the process ends (it is never finalised).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

namespace {

using engine_test::EngineProfile;
using engine_test::waitUntil;
using Server = testing_support::LoopbackHttpServer;

// Builds a feed whose links and guids start with the title, so feeds with different titles share
// no item: rssFeed("c7", 2) yields the guids c7-0 and c7-1. The title goes into the XML as it is,
// so it must hold no characters that XML reserves.
std::string rssFeed(const std::string& title, int items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

// Lines of the log in the order given, each after the one before.
bool inOrder(const std::string& log, const std::vector<std::string>& lines) {
    // The search position moves past each match, so a line listed twice must occur twice in the
    // log. Other text may stand between the lines, and a line matches as a substring, which lets a
    // caller leave off a varying end. An empty list is in order.
    size_t at = 0;
    for (const std::string& line : lines) {
        at = log.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
    }
    return true;
}

// The check belongs to start, not to configure: configureAll goes through for every case and the
// exception comes out of start. The engine must then still accept a stop and run its shut-down to
// the last line.
TEST(FeedEngineStart, DataFilesVersionMustMatch) {
    struct Case {
        std::string configIni;
        std::string error;  // empty: accepted
    };
    // A missing version, a newer one and one that is no number are each refused, and the text from
    // the file is repeated as it stands in the last two messages. The first case still has a
    // config.ini with content, since the fixture adds its blackout section, but no version.
    const std::vector<Case> cases = {
        {"", "Missing data files version string."},
        {"[System]\nVersion=3.5\n", "You are running Rivno 3.4.1 but your data files are from version 3.5."},
        {"[System]\nVersion=3.x\n", "You are running Rivno 3.4.1 but your data files are from version 3.x."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configIni);
        EngineProfile p(c.configIni);
        testing_support::LogCapture log("FeedEngineShutdown");
        p.configureAll();
        try {
            p.engine->start(nullptr, false);
            // Reached only when start returns normally. The failure is recorded without leaving
            // the test, so the checks and the stop below still run and the next case begins with a
            // stopped engine.
            ADD_FAILURE() << "start did not fail";
        } catch (const feedEngine::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A refused start must not leave half of its work behind: there is no channel manager and
        // the job manager's threads were not started.
        EXPECT_EQ(p.engine->getChannelManager(), nullptr);
        EXPECT_FALSE(jobs::JobManager::getInstance().isStarted());
        p.engine->stop();
        // Job manager, archive worker and download manager are each told to stop even though start
        // ended before it got to them, so every one of these steps has to cope with a service that
        // is not running.
        EXPECT_TRUE(
            inOrder(log.text(), {"Stopping the Job Manager: timeout=300", "Stopping the ArchiveDb worker thread",
                                 "Stopping the Download Manager.", "Feed Engine shut-down completed."}));
    }
}

// A profile of an older version starts once its settings are upgraded, and
// its files then carry the running version, which every later start finds.
TEST(FeedEngineStart, AnOlderProfileStartsAndKeepsTheRunningVersion) {
    // Its conversions not done yet: they run and are stored first.
    EngineProfile p("[System]\nVersion=2.9.0\n[AutoUpgrades]\n");
    // The empty [AutoUpgrades] section keeps the fixture from marking the conversions as done.
    // startAll is needed here because it goes through the loading of the global options, where the
    // conversions run, before the engine compares versions.
    p.startAll();
    EXPECT_NE(p.engine->getChannelManager(), nullptr);
    config::IniFileStore stored;
    // A fresh store reads the file itself rather than the profile's store in memory. There is no
    // wait before it, so both values must have reached the disk by the time startAll returns and
    // may not depend on a delayed save.
    stored.load(p.profile.getUserConfigFilePath());
    EXPECT_EQ(stored.getString("AutoUpgrades", "AutoUpgradeForArchiving", std::string()), "0");
    EXPECT_EQ(stored.getString("System", "Version", std::string()), "3.4.1");
    feedEngine::stopEngine(*p.engine, &p.options);
}

// Separates what configure does from what start does. Build info, user agent, search index and
// search manager are there after configure, while the archive file appears only with start.
TEST(FeedEngineConfigure, WritesBuildInfoAndCreatesTheArchive) {
    EngineProfile p;
    p.configureAll();
    const tools::FilePath info = p.engine->getBuildInfoFile();
    ASSERT_TRUE(tools::fileExists(info));
    const std::string text = testing_support::readFile(info.str());
    EXPECT_NE(text.find("Version=3.4.1"), std::string::npos);
    // The user agent is available from the engine but is kept out of the build info file, so a
    // change that writes more keys there must leave this one out.
    EXPECT_EQ(text.find("HttpUserAgent"), std::string::npos) << text;
    EXPECT_NE(text.find("BuildDateTime="), std::string::npos);
    EXPECT_EQ(p.engine->getUserAgent(), "Rivno/3.4.1");
    // The search index and its manager exist; the archive comes with start.
    EXPECT_NE(p.engine->getSearchIndex(), nullptr);
    EXPECT_FALSE(tools::fileExists(p.profile.getArchiveDbPath()));
    p.engine->start(nullptr, false);
    EXPECT_TRUE(p.engine->isArchiveDbCreated());
    EXPECT_TRUE(tools::fileExists(p.profile.getArchiveDbPath()));
    p.engine->stop();
    // After the stop the getters return null instead of pointers to freed objects, so callers that
    // may run late have to check them.
    EXPECT_EQ(p.engine->getSearchIndex(), nullptr);
    EXPECT_EQ(p.engine->getSearchManager(), nullptr);
}

TEST(FeedEngineConfigure, PublishesScriptValuesLockTimeOutAndTempFolder) {
    {
        EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nThreadSafetyDebuggingTimeout=30\n");
        // Without TMP the engine falls back to a temp folder of its own below the data folder. The
        // two files put there beforehand show that its clean-up picks by name: rivno-old.tmp goes
        // and keep.txt stays.
        p.machine.env().unset("TMP");
        p.machine.write("data/rivno/temp/rivno-old.tmp", "x");
        p.machine.write("data/rivno/temp/keep.txt", "mine");
        p.configureAll();
        EXPECT_FLOAT_EQ(CThreadSafety::timeout(), 30.0f);
        // The lock time-out is static and would outlive this profile. Set back to 0, it no longer
        // affects the locks taken below, and the second block can tell that a configure without
        // the setting leaves 0.
        CThreadSafety::setTimeout(0);
        const std::map<std::string, std::string> values = channels::ScriptingEngine::instance().getSystemValues();
        EXPECT_EQ(values.at("AppName"), "Rivno");
        EXPECT_EQ(values.at("VersionString"), "3.4.1");
        EXPECT_EQ(values.at("ArchiveDatabase"), p.profile.getArchiveDbPath().str());
        EXPECT_EQ(values.at("HttpApiToken"), p.general.getInternalApiToken());
        // The system's Python, loaded by name when nothing else is set.
        if (python::isPythonLoaded())
            EXPECT_EQ(values.at("PythonDll"), python::getPythonDllPath().str());
        else
            EXPECT_EQ(values.count("PythonDll"), 0u);
        EXPECT_FALSE(tools::fileExists(tools::FilePath(p.machine.dataHome() + "rivno/temp/rivno-old.tmp")));
        EXPECT_TRUE(tools::fileExists(tools::FilePath(p.machine.dataHome() + "rivno/temp/keep.txt")));
    }
    {
        // A usable TMP is left as the temporary folder.
        EngineProfile p;
        // Writing a file is what brings the folder into being. TMP has to name an existing folder
        // before configureAll looks at it, otherwise this block would exercise the fallback of the
        // first one.
        p.machine.write("tmp/x", "");
        p.machine.env().set("TMP", p.machine.root() + "/tmp");
        p.configureAll();
        EXPECT_FALSE(tools::dirExists(tools::DirPath(p.machine.dataHome() + "rivno/temp/")));
        EXPECT_EQ(CThreadSafety::timeout(), 0.0f);
    }
}

// Each damaged value is of another kind: a word, control bytes, a number too large for 32 bits and
// letters in place of a count. None may make configure, start or stop fail. The one default read
// back is the job manager's time-out, which turns from the two control bytes into 300.
TEST(FeedEngineConfigure, DamagedDebugValuesFallBackToDefaults) {
    EngineProfile p("[System]\nVersion=3.4.1\n",
                    "[Debug]\nDefaultStoreDelayedSaveInterval=garbage\nStopJobManagerTimeout=\x01\x02\n"
                    "nHttpServerThreads=-99999999999999\nMaxLocalPortListenerAutoAssignAttempts=zz\n");
    testing_support::LogCapture log("FeedEngineShutdown");
    p.configureAll();
    p.engine->start(nullptr, false);
    p.engine->stop();
    EXPECT_NE(log.text().find("Stopping the Job Manager: timeout=300"), std::string::npos);
    EXPECT_NE(log.text().find("Feed Engine shut-down completed."), std::string::npos);
}

// Each line runs through two engines in turn, first with the setting and then without it. The
// targets are process-wide, so the second run shows that configure writes the default back, and
// does not just leave alone what the engine before it had set.
TEST(FeedEngineConfigure, HandsTheDebugSwitchesToTheServices) {
    struct Case {
        std::string line;                      // in debug.ini
        std::function<bool()> configured;      // the value the line asks for
        std::function<bool()> shippedDefault;  // the value without the line
    };
    // A value out of range counts as none: MaxReportDisplayNameLength=-7777777 gives 80, the same
    // as no line at all, whereas 12 for the workpad length is taken as it is. Both lambdas read
    // the live service, so they mean something only right after a configure.
    const std::vector<Case> cases = {
        {"MaxChannelDisplayNameLength=40", [] { return tools::maxChannelDisplayNameLength() == 40; },
         [] { return tools::maxChannelDisplayNameLength() == 80; }},
        {"MaxWorkpadDisplayNameLength=12", [] { return tools::maxWorkpadDisplayNameLength() == 12; },
         [] { return tools::maxWorkpadDisplayNameLength() == 80; }},
        {"MaxReportDisplayNameLength=-7777777", [] { return tools::maxReportDisplayNameLength() == 80; },
         [] { return tools::maxReportDisplayNameLength() == 80; }},
        {"LfReplacementVal=|", [] { return tools::newlineMarker() == "|"; },
         [] { return tools::newlineMarker() == "\xE2\x86\xB5"; }},
        {"SearchTitleWeight=7", [] { return search::indexSettings().searchTitleWeight == 7; },
         [] { return search::indexSettings().searchTitleWeight == 3; }},
        {"SearchHiliteBeginMarker=<b>", [] { return search::indexSettings().searchHiliteBeginMarker == "<b>"; },
         [] { return search::indexSettings().searchHiliteBeginMarker == "<span class='hilite'>"; }},
        {"DisableLockSearchIndexForDeferredUpdateOperations=1",
         [] { return !search::indexSettings().lockForDeferredUpdates; },
         [] { return search::indexSettings().lockForDeferredUpdates; }},
        {"DisableExtraHeadContentForRivnoFeeds=1", [] { return !channels::isExtraHeadContentEnabled(); },
         [] { return channels::isExtraHeadContentEnabled(); }},
        {"DisableChannelHookEvents=1", [] { return !channels::areChannelHookEventsEnabled(); },
         [] { return channels::areChannelHookEventsEnabled(); }},
        {"DisableFixProtocolRelativeUrlsHack=1", [] { return net::isFixProtocolRelativeUrlsDisabled(); },
         [] { return !net::isFixProtocolRelativeUrlsDisabled(); }},
        {"SearchResultsCacheSize=2", [] { return search::SearchResultsCache::instance().getCacheSize() == 2; },
         [] { return search::SearchResultsCache::instance().getCacheSize() == 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        {
            EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\n" + c.line + "\n");
            p.configureAll();
            EXPECT_TRUE(c.configured());
        }
        // The first profile sits in a scope of its own and must be gone by now. Its destructor
        // sets the current engine and the current profile to null, which would wipe out the
        // registration of a second one built while it was still alive.
        EngineProfile p;
        p.configureAll();
        EXPECT_TRUE(c.shippedDefault());
    }
    // A missing retry count keeps the client's own; 0 switches retries off.
    {
        // Here 0 is a real choice and not the sign of a missing setting. Unlike the values above,
        // a missing retry count makes configure leave the static alone, so the 0 would stay for
        // every later engine. That is why 2 is put back by hand; without that step the last check
        // below would find 0.
        EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nDefaultMaxAsyncHttpAutoRetries=0\n");
        p.configureAll();
        EXPECT_EQ(net::AsyncHttp::getDefaultMaxAutoRetries(), 0);
        net::AsyncHttp::setDefaultMaxAutoRetries(2);
    }
    EngineProfile p;
    p.configureAll();
    EXPECT_EQ(net::AsyncHttp::getDefaultMaxAutoRetries(), 2);
}

TEST(FeedEngineConfigure, OutsideLibrariesAreCheckedAndTheirFailureOnlyWarns) {
    // A library of the system without the entry point.
    Dl_info info{};
    // Gives the path of the loaded object that holds this SQLite function. That is a file which
    // can be opened as a library but has none of the memory manager's entry points, which the
    // third case needs, and it spares the test a path that differs between systems.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info), 0);
    struct Case {
        std::string library;  // empty: a file others may write
        std::string warning;
    };
    // The cases fail at three successive stages: the file is not there, its permissions are
    // refused, and it loads but lacks the functions. Each stage has a warning of its own, so the
    // text shows how far the loading got.
    const std::vector<Case> cases = {
        {"/nonexistent/mm.so", "WARNING: Can't load memory manager: No such file or directory"},
        {"", "WARNING: Can't load memory manager: the file may be changed by other users"},
        {info.dli_fname, "WARNING: Can't load memory manager entry points."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        EngineProfile p;
        std::string library = c.library;
        // The file holds plain text and could not be loaded anyway. That the warning speaks of
        // other users and not of a bad format shows that the permissions are checked before the
        // file is opened as a library.
        if (library.empty()) {
            library = p.machine.write("open/mm.so", "not a library");
            std::filesystem::permissions(library, std::filesystem::perms::all);
        }
        // The paths go straight into the stores of a profile already loaded, which works because
        // configureAll has yet to read them. The memory manager is looked up in the user's debug
        // settings and Python in the application's.
        p.profile.getUserDebugStore()->setString("Debug", "LoadMemoryManager", library);
        p.profile.getAppDebugStore()->setString("Debug", "PythonDLL", p.machine.root() + "/no/libpython.so");
        testing_support::LogCapture log("FeedEngineShutdown");
        // Python stays with the process once an earlier engine loaded it.
        const bool hadPython = python::isPythonLoaded();
        p.configureAll();
        p.engine->start(nullptr, false);
        p.engine->stop();
        const std::string text = log.text();
        EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        // Only a process without Python attempts the load and warns. If an earlier test has loaded
        // it, the bad path has no effect and the script values may well name a library, so neither
        // check would hold.
        if (!hadPython) {
            EXPECT_NE(text.find("- WARNING: Can't load Python - "), std::string::npos);
            EXPECT_EQ(channels::ScriptingEngine::instance().getSystemValues().count("PythonDll"), 0u);
        }
        EXPECT_NE(text.find("Feed Engine shut-down completed."), std::string::npos);
    }
}

TEST(FeedEngineStart, SavesTheSyncDataWhenABlackoutBegins) {
    // The scheduler's memory of its last save is process-wide. As it saves once per blackout, a
    // state left by another test could suppress the save awaited here, and the state of this test
    // could do the same to a later one; hence the second reset at the end.
    channels::internal::resetAutoSaveSchedulerState();
    testing_support::TempDir out;
    const std::string target = out.path() + "/rivno.sync";
    // 0-86400 covers all the seconds of a day (24 * 3600), so the blackout has begun whenever the
    // test happens to run. Because the text names BlackoutTimes itself, the fixture does not blank
    // it.
    EngineProfile p(
        "[System]\nVersion=3.4.1\n[Global Options]\nBlackoutTimes=0-86400\n"
        "[Sync]\nAutoSaveSyncDataMode=2\nSyncDataFile_Type=0\nSyncDataFile_Path=" +
            target + "\n",
        "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    p.configureAll();
    // Pages and feeds may not make us fetch from our own interface.
    const int port = feedEngine::LocalPortListener::getActualPort();
    // The listener already has its port after configure, before start, and the two URL checks rely
    // on that. They differ only in the port, so what is refused is the engine's own port and not
    // the loopback address as a whole.
    ASSERT_GT(port, 0);
    EXPECT_FALSE(download::isFetchableResourceUrl(
        net::Url::makeTrimmed("http://127.0.0.1:" + std::to_string(port) + "/x", true)));
    EXPECT_TRUE(download::isFetchableResourceUrl(
        net::Url::makeTrimmed("http://127.0.0.1:" + std::to_string(port + 1) + "/x", true)));

    p.engine->start(nullptr, false);
    // The time stamp is what the test waits for, and the file and the failure flag are checked at
    // once after it. The save must therefore set the stamp last, when the file has been written
    // and the outcome is known.
    EXPECT_TRUE(waitUntil([&] { return p.options.sync().getLastAutoSaveSyncDataTimestamp() > 0; }, 60));
    EXPECT_TRUE(tools::fileExists(tools::FilePath(target)));
    EXPECT_FALSE(channels::internal::lastAutoSaveSyncDataFailed.load());
    p.engine->stop();
    // Saved once per blackout, and the outcome is in the user's options.
    EXPECT_GT(p.profile.getUserConfigStore()->getInt64("Sync", "LastAutoSaveSyncDataTimestamp", 0), 0);
    channels::internal::resetAutoSaveSchedulerState();
}

TEST(FeedEngineStop, IsBoundedWithAStuckHookScript) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", rssFeed("stuck", 1), {{"Content-Type", "application/rss+xml"}});
    });
    EngineProfile p("[System]\nVersion=3.4.1\n",
                    "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    // The script writes both process numbers to a .tmp file and then renames it. A rename within a
    // folder is atomic, so as soon as the pid file exists it is complete, and the test cannot read
    // just one of the numbers.
    const std::string pidFile = p.machine.root() + "/hook.pid";
    // A script that never ends and leaves a child of its own behind.
    const std::string script =
        p.machine.write("hooks/stuck.run", "#!/bin/sh\nsleep 1000 &\necho $$ $! > " + pidFile + ".tmp\nmv " + pidFile +
                                               ".tmp " + pidFile + "\nwait\n");
    // A hook is run as a program, and a file just written has no execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string hook = p.machine.write(
        "hooks/stuck.hook", "[Config]\nScriptFilename=" + script + "\n[Events]\nBeginChannelUpdate=1\n");
    p.machine.write("cfg/rivno/Channels/stuck.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") +
                                                            "\n[Channel Hooks]\nChannelHook1=" + hook + "\n");
    testing_support::LogCapture log("FeedEngineShutdown");
    p.configureAll();
    p.engine->start(nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return tools::fileExists(tools::FilePath(pidFile)); }, 60));
    // Both numbers are probed after the stop with signal 0, which sends nothing and only asks
    // whether the process exists. A process that has ended but was not yet reaped still counts as
    // existing, so the probe also waits for the reaping.
    pid_t script_pid = 0, child_pid = 0;
    std::ifstream(pidFile) >> script_pid >> child_pid;
    ASSERT_GT(script_pid, 0);

    // At this point an update is held up inside a script that would sleep for 1000 seconds. The
    // stop has to end the script itself, since waiting for the update to finish would use up its
    // time-outs and raise the events looked for below.
    p.engine->stop();
    EXPECT_NE(log.text().find("Feed Engine shut-down completed."), std::string::npos);
    for (const std::string& event : p.events.events())
        EXPECT_EQ(event.find("not shutdown cleanly"), std::string::npos) << event;
    // The script and what it started are gone with the stop.
    for (pid_t pid : {script_pid, child_pid})
        EXPECT_TRUE(waitUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10)) << pid;
}

TEST(FeedEngineStart, LoadsTheAppPluginsThatAreNotDisabled) {
    // The list is split at commas and the blanks around it are dropped. Its entries are names of
    // plugin files without the extension, not plugin IDs: "skipped" keeps out the plugin whose ID
    // is EngineSkipId. A name without a file, such as "other", is logged and does no harm.
    EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nDisabledAppPlugins= skipped,other \n");
    p.machine.write("install/AppPlugins/tool/tool.plugin", "[Config]\nPlugin=tool.py\nAppPluginId=EngineToolId\n");
    p.machine.write("install/AppPlugins/skipped.plugin", "[Config]\nPlugin=skipped.py\nAppPluginId=EngineSkipId\n");
    testing_support::LogCapture log("FeedEngineStartup");
    p.configureAll();
    p.engine->start(nullptr, false);
    channels::AppPluginManager& plugins = channels::AppPluginManager::instance();
    // The ID is looked up without regard to case, as the file spells it EngineToolId. The plugin
    // also lies in a subfolder of its own, so the search for plugins goes below the top folder.
    EXPECT_NE(plugins.findAppPlugin("enginetoolid"), nullptr);
    EXPECT_EQ(plugins.findAppPlugin("EngineSkipId"), nullptr);
    // Plugins are disabled before the folder is searched and loaded before the channel manager is
    // initialized, so a disabled plugin is never loaded at all, and channels find the others
    // already in place.
    EXPECT_TRUE(inOrder(log.text(), {"Disabling app plugin: skipped", "Disabling app plugin: other",
                                     "Setting AppPlugin directory: {" + p.machine.install() + "AppPlugins/}",
                                     "Loading app plugins.", "Initializing the Channel Manager."}))
        << log.text();
    p.engine->stop();
}

TEST(FeedEngineChannels, CleanupCandidatesByExpiryErrorModeAndDormancy) {
    // Blacked out all day: nothing updates, so the files decide.
    EngineProfile p("[System]\nVersion=3.4.1\n[Global Options]\nBlackoutTimes=0-86400\n");
    const std::string now = std::to_string(std::time(nullptr));
    const std::string feed = "[Config]\nRssChannelUrl=http://127.0.0.1:9/";
    // This channel fits all three groups: its last new item is decades old, past its expiry time
    // of 1000, and it has 5 errors in a row. The others fit one group each, and fresh.channel,
    // with an item from now and no errors, fits none.
    p.machine.write("cfg/rivno/Channels/expired.channel",
                    feed +
                        "e\n[Desktop Settings]\nChannelExpiryTime=1000\nLastNewItemTime=1\n"
                        "[State]\nNConsecutiveUpdateErrors=5\n");
    p.machine.write("cfg/rivno/Channels/failing.channel",
                    feed + "f\n[Desktop Settings]\nLastNewItemTime=" + now + "\n[State]\nNConsecutiveUpdateErrors=5\n");
    p.machine.write("cfg/rivno/Channels/dormant.channel",
                    feed + "d\n[Desktop Settings]\nLastNewItemTime=1\n[Settings]\nIsAutoUpdateEnabled=1\n");
    p.machine.write("cfg/rivno/Channels/fresh.channel", feed + "n\n[Desktop Settings]\nLastNewItemTime=" + now + "\n");
    p.configureAll();
    p.engine->start(nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return p.engine->getChannelManager()->getChannelCount() == 4; }));

    // The sets hold pointers and are ordered by address, which changes from run to run. File names
    // make them comparable with the expected sets.
    const auto names = [](const std::set<channels::Channel*>& set) {
        std::set<std::string> out;
        for (channels::Channel* channel : set) out.insert(channel->getChannelFilename().fileName());
        return out;
    };
    struct Case {
        bool allowSeveral;
        std::set<std::string> expired, errorMode, dormant;
    };
    // With allowSeveral off, a channel goes to the first group that fits, in the order expired,
    // error mode, dormant, so expired.channel appears once. With it on, the same channel turns up
    // in all three sets.
    const std::vector<Case> cases = {
        {false, {"expired.channel"}, {"failing.channel"}, {"dormant.channel"}},
        {true, {"expired.channel"}, {"expired.channel", "failing.channel"}, {"dormant.channel", "expired.channel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowSeveral);
        std::set<channels::Channel*> expired, errorMode, dormant;
        p.engine->findCleanupCandidates(&expired, &errorMode, 30, &dormant, c.allowSeveral);
        EXPECT_EQ(names(expired), c.expired);
        EXPECT_EQ(names(errorMode), c.errorMode);
        EXPECT_EQ(names(dormant), c.dormant);
    }
    // A set not asked for is skipped, and the next one still gets the
    // channel.
    std::set<channels::Channel*> dormant;
    p.engine->findCleanupCandidates(nullptr, nullptr, 30, &dormant, false);
    EXPECT_EQ(names(dormant), (std::set<std::string>{"dormant.channel", "expired.channel"}));

    // The event resets only by hand, so it stays set for the call below and for the stop. The
    // search for candidates gives up with an exception instead of returning a set that is only
    // partly filled.
    p.shutdown.set();
    EXPECT_THROW(p.engine->findCleanupCandidates(nullptr, nullptr, 30, &dormant, false), RuntimeError);
    p.engine->stop();
}

// A channel the user deletes leaves the manager, its archive rows and its
// index entries go, and the user interface hears of it: queued on the
// archive worker, or at once when asked; the other channels keep theirs.
TEST(FeedEngineChannels, ADeletedChannelLeavesTheManagerTheArchiveAndTheIndex) {
    constexpr int kItems = 3;
    // The request path becomes the feed's title, so "/kept" is answered with items whose guids
    // start with "kept-". Each channel thus has items of its own, and deleting one channel cannot
    // seem to remove another's.
    Server server([](const Server::Request& request) {
        return Server::reply(200, "OK", rssFeed(request.target.substr(1), kItems),
                             {{"Content-Type", "application/rss+xml"}});
    });
    EngineProfile p;
    for (const char* name : {"queued", "atOnce", "kept"})
        p.machine.write(std::string("cfg/rivno/Channels/") + name + ".channel",
                        "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name) + "\n");
    p.startAll();
    channels::ChannelManager* manager = p.engine->getChannelManager();
    ASSERT_NE(manager, nullptr);
    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    // Channel ID 0 asks for the count over all channels, here 3 * 3 = 9. The index is awaited
    // separately below, because a row in the archive does not yet mean an entry in the index.
    ASSERT_TRUE(waitUntil([&] { return archive->getFeedItemCount(0) == 3 * kItems; }, 60))
        << archive->getFeedItemCount(0);
    search::Index* index = p.engine->getSearchIndex();
    ASSERT_NE(index, nullptr);
    std::map<std::string, channels::Channel*> byName;
    for (channels::Channel* channel : manager->getChannels())
        byName[channel->getChannelFilename().fileName()] = channel;
    ASSERT_EQ(byName.size(), 3u);
    // The highest item id the index holds of the channel; 0 for none.
    const auto indexed = [&](uint32_t channelId) {
        uint32_t highest = 0;
        return index->getHighestItemId(channelId, highest) ? highest : 0u;
    };
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [name, channel] : byName)
            if (indexed(channel->getLocalChannelId()) == 0) return false;
        return true;
    }));

    for (const bool runNow : {false, true}) {
        SCOPED_TRACE(runNow);
        channels::Channel* channel = byName[runNow ? "atOnce.channel" : "queued.channel"];
        // ID and guid are read before the deletion, since the checks afterwards search manager,
        // archive and index by them.
        const uint32_t id = channel->getLocalChannelId();
        const std::string guid = channel->getChannelGuid();
        channels::deleteChannel(*channel, runNow);
        // The deleted flag and the call to the user interface are checked without a wait in both
        // modes, so they happen inside deleteChannel itself. Only the removal from manager and
        // archive is left to the worker when the deletion is queued.
        EXPECT_TRUE(channel->isDeleted());
        const auto calls = p.ui.calls();
        EXPECT_NE(
            std::find(calls.begin(), calls.end(), "onChannelDeleted " + channels::getShortChannelName(channel, false)),
            calls.end());
        // With runNow the manager and the archive must be done when the call returns. The index is
        // awaited in either mode, so no caller may count on its entries being gone at once.
        if (runNow) {
            EXPECT_EQ(manager->findChannelByGuid(guid), nullptr);
            EXPECT_EQ(archive->getFeedItemCount(id), 0u);
        }
        EXPECT_TRUE(waitUntil([&] { return manager->findChannelByGuid(guid) == nullptr; }));
        EXPECT_FALSE(manager->isValidChannel(channel));
        EXPECT_TRUE(waitUntil([&] { return archive->getFeedItemCount(id) == 0; }, 15)) << archive->getFeedItemCount(id);
        EXPECT_TRUE(waitUntil([&] { return indexed(id) == 0; }, 15)) << indexed(id);
    }
    EXPECT_EQ(manager->getChannelCount(), 1u);
    EXPECT_EQ(archive->getFeedItemCount(byName["kept.channel"]->getLocalChannelId()), static_cast<uint32_t>(kItems));
    EXPECT_NE(indexed(byName["kept.channel"]->getLocalChannelId()), 0u);
    feedEngine::stopEngine(*p.engine);

    // The files stay, flagged, until the next load removes them.
    for (const char* name : {"queued.channel", "atOnce.channel"}) {
        config::IniFileStore stored;
        stored.load(tools::FilePath(p.channelsDir() + name));
        EXPECT_TRUE(stored.getBool("State", "IsDeleted", false)) << name;
    }
}

// The search manager has the inner lifetime: it starts once the engine's start-up is complete and
// has stopped before the job manager begins to. The engine frees it later, in its own shut-down,
// after the jobs that could still use it.
TEST(FeedEngineSearch, ManagerStartsAfterTheEngineAndStopsBeforeIt) {
    // The outside library this installation does not have: the built-in
    // index takes its place, with a warning.
    EngineProfile p(
        "[System]\nVersion=3.4.1\n[Global Options]\nDefaultSearchChannelFeedItemDescriptionFormat=3\n"
        "[Search]\nSearchImpl=1\n");
    testing_support::LogCapture log("FeedEngineStartup");
    // The capture turns on one message group only, and the order below also needs the shut-down
    // lines. The switch is process-wide, so it is turned off again after the stop.
    MessageGroup::setEnabledByName("FeedEngineShutdown", true);
    p.startAll();
    // Search channels render through the installation's feed template.
    EXPECT_EQ(channels::SearchChannel::getDefaultFeedTemplate().str(),
              p.profile.getSearchChannelTemplatesDir().str() + "DefaultSearchChannelFeed.template");
    EXPECT_EQ(channels::SearchChannel::getDefaultDescriptionFormat(), 3);
    search::SearchManager* manager = p.engine->getSearchManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isStarted());
    EXPECT_EQ(manager->getIndex(), p.engine->getSearchIndex());
    // One warning names the library; the others are the installation's
    // (this one has no stop-words file either).
    const std::vector<std::string> events = p.events.events();
    std::string all;
    for (const std::string& event : events) all += event + "\n";
    // Counts only the events that name the library, because others may be reported as well.
    // Exactly one means the missing library is neither passed over in silence nor reported again
    // when the built-in index takes over.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("search.so") != std::string::npos; }),
              1)
        << all;

    feedEngine::stopEngine(*p.engine);
    MessageGroup::setEnabledByName("FeedEngineShutdown", false);
    EXPECT_TRUE(inOrder(
        log.text(),
        {"Loading the search DLL: {" + p.machine.install() + "Search/search.so}", "Feed Engine start-up completed.",
         "Starting the search manager.", "Shutting down the search manager: timeout=300", "Search Manager stopped OK.",
         "Stopping the Job Manager", "Cleaning up the Search Manager.", "Feed Engine shut-down completed."}))
        << log.text();
    EXPECT_EQ(p.engine->getSearchManager(), nullptr);
}

// A profile of an older version at its first start with this one: the
// start-up loads the global options with their conversions and standard
// content, the engine reads its groups from the options' own sections, and
// the stored search agents live in the engine's search manager.
TEST(FeedEngineOptions, TheStartLoadsTheGlobalOptionsAndTheEngineReadsTheirSections) {
    EngineProfile p(
        "[System]\nVersion=3.4\n[AutoUpgrades]\n[Global Options]\nChannelUpdateAgents=7\n"
        "[Search]\nSearchResultsPageSize=15\n[Search Agent 1]\nName=Zebras\n");
    testing_support::LogCapture log("FeedEngineStartup");
    // Stays false unless the callback runs with the test's own options object while the engine has
    // no option groups yet. It marks the point between loading the options and binding them to the
    // engine, the last one at which a caller can change them unseen.
    bool loadedFirst = false;
    feedEngine::EngineStartup startup = p.startup();
    startup.optionsLoaded = [&](options::GlobalOptions& o) {
        loadedFirst = &o == &p.options && !p.engine->hasOptionGroups();
    };
    ASSERT_TRUE(feedEngine::startEngine(*p.engine, startup));
    EXPECT_TRUE(loadedFirst);
    EXPECT_TRUE(inOrder(log.text(), {"Loading the Search Manager", "Loading the global options.",
                                     "Configuring the template processor."}))
        << log.text();

    options::GlobalOptions& o = p.options;
    feedEngine::FeedEngine& e = *p.engine;
    // Compares addresses and not values: the engine must hold pointers into the options object, so
    // that a later change there is seen without copying. The pairs are void pointers because each
    // group has a type of its own.
    const std::vector<std::pair<const void*, const void*>> groups = {
        {e.getGeneralOptions(), &o.basic()},
        {e.getSearchOptions(), &o.search()},
        {e.getAutoDownloadOptions(), &o.autoDownload()},
        {e.getArchivingOptions(), &o.archiving()},
        {e.getMetadataModuleOptions(), &o.metadataModules()},
        {e.getChannelFolders(), &o.channelFolders()},
        {e.getChannelFilters(), &o.channelFilters()},
        {e.getChannelReportConfigs(), &o.channelReportConfigs()},
        {e.getWorkpadOptions(), &o.workpads()},
        {e.getTemplateSettings(), &o.templateSettings()},
        {e.getSyncOptions(), &o.sync()},
    };
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i].first, groups[i].second) << "group " << i;

    // The conversions ran before the sections read, and the first start's
    // standard content is there.
    EXPECT_EQ(e.getGeneralOptions()->getChannelUpdateAgents(), -1);
    EXPECT_EQ(e.getChannelFolders()->getRootFolder()->getChildren().size(), 9u);
    EXPECT_EQ(e.getWorkpadOptions()->getWorkpadCount(), 1u);
    // Nobody was asked about the search implementation: the start went on
    // with the stored one.
    config::Store& store = *p.profile.getUserConfigStore();
    EXPECT_EQ(store.getInt("Search", "SearchImpl", -1), 0);
    EXPECT_EQ(store.getString("AutoUpgrades", "AutoUpgradeSearchImpl", ""), "0");
    EXPECT_EQ(feedEngine::FeedEngine::getSearchResultsPageSize(), 15);

    search::SearchManager* manager = e.getSearchManager();
    ASSERT_NE(manager, nullptr);
    // The options reach the search manager through this pointer but do not own it. That is how the
    // one agent stored in the file comes to be counted by both the manager and the options.
    EXPECT_EQ(o.environment().searchManager, manager);
    EXPECT_EQ(manager->getAgentCount(), 1u);
    EXPECT_EQ(o.searchAgents().getSearchAgentCount(), 1u);

    // The stop takes the manager out of the options before the engine
    // frees it; a later save keeps the stored agent.
    feedEngine::stopEngine(e, &o);
    EXPECT_EQ(o.environment().searchManager, nullptr);
    o.save(true);
    EXPECT_EQ(store.getString("Search Agent 1", "Name", ""), "Zebras");
}

// Options that fail to load end the start before anything reads them.
TEST(FeedEngineOptions, AFailedLoadEndsTheStart) {
    // Two agents with the same name make the load fail. The exception passes through startAll to
    // the caller, and neither the option groups nor the listener have been set up by then.
    EngineProfile p("[System]\nVersion=3.4.1\n[Search Agent 1]\nName=Twice\n[Search Agent 2]\nName=Twice\n");
    EXPECT_THROW(p.startAll(), std::exception);
    EXPECT_FALSE(p.engine->hasOptionGroups());
    EXPECT_FALSE(feedEngine::LocalPortListener::instance().isRunning());
    // A stop must also cope with a start that ended this early, since a caller may not know how
    // far it came.
    feedEngine::stopEngine(*p.engine, &p.options);
}

// The search implementation step of an older version's profile hands over:
// nothing after the load runs.
TEST(FeedEngineOptions, AStartHandedOverByTheOptionsEndsAfterTheLoad) {
    EngineProfile p("[System]\nVersion=3.4\n[AutoUpgrades]\n");
    // The environment has to be in place before configureEngine loads the options, as the question
    // is asked during the load. Answering yes makes the step launch a process, and configureEngine
    // then returns false instead of throwing, which tells the caller to end.
    options::GlobalOptionsEnvironment env;
    std::vector<std::string> launched;
    env.askYesNo = [](const std::string&) { return true; };
    env.launchProcess = [&](const std::vector<std::string>& argv) { launched.push_back(argv.at(0)); };
    p.options.setEnvironment(env);
    bool called = false;
    feedEngine::EngineStartup startup = p.startup();
    startup.optionsLoaded = [&](options::GlobalOptions&) { called = true; };
    EXPECT_FALSE(feedEngine::configureEngine(*p.engine, startup));
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_FALSE(called);
    EXPECT_FALSE(p.engine->hasOptionGroups());
    EXPECT_FALSE(feedEngine::LocalPortListener::instance().isRunning());
    // The choice is in the store before the other process takes over, so that process does not
    // depend on anything this one would still do.
    EXPECT_EQ(p.profile.getUserConfigStore()->getString("Search", "SearchImpl", ""), "0");
    feedEngine::stopEngine(*p.engine, &p.options);
}

TEST(FeedEngineRun, UpdatesEveryChannelServesTheListenerAndStopsInOrder) {
    // 50 channels with 5 items each make the 250 rows awaited below. With far more channels than
    // the concurrency of 4, the updates must queue up and take turns.
    constexpr int kChannels = 50;
    constexpr int kItems = 5;
    Server server([](const Server::Request& request) {
        return Server::reply(200, "OK", rssFeed("c" + request.target.substr(1), kItems),
                             {{"Content-Type", "application/rss+xml"}});
    });
    // A port number of 0 makes the fixture put in a free port of the system's choice. No attempts
    // at finding another are allowed, so the listener has to get exactly that port.
    EngineProfile p("[System]\nVersion=3.4.1\n[Global Options]\nChannelUpdateAgentConcurrency=4\nAppServerPortNo=0\n",
                    "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n"
                    "MaxLocalPortListenerAutoAssignAttempts=0\n");
    for (int i = 0; i < kChannels; ++i)
        p.machine.write("cfg/rivno/Channels/c" + std::to_string(i) + ".channel",
                        "[Config]\nRssChannelUrl=" + server.url("/" + std::to_string(i)) + "\n");

    testing_support::LogCapture log("FeedEngineStartup");
    MessageGroup::setEnabledByName("FeedEngineShutdown LocalPortListener", true);
    p.configureAll();
    p.engine->start(nullptr, false);
    EXPECT_TRUE(inOrder(log.text(), {"Configuring the database.", "Initializing the Channel Manager.",
                                     "Starting the Channel Manager.", "Starting the Job Manager.",
                                     "Starting the ArchiveDb worker thread.", "Feed Engine start-up completed."}));
    ASSERT_NE(p.engine->getChannelManager(), nullptr);
    // Awaited rather than checked at once, since this line may come after start has returned. It
    // is also missing from the ordered list above for that reason.
    EXPECT_TRUE(waitUntil([&] { return log.text().find("Initializing the Download Manager.") != std::string::npos; }));

    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    EXPECT_TRUE(waitUntil([&] { return archive->getFeedItemCount(0) == kChannels * kItems; }, 60))
        << archive->getFeedItemCount(0);
    std::map<std::string, std::string> stats;
    feedEngine::collectStats(stats);
    EXPECT_EQ(stats["nFeedItems"], std::to_string(kChannels * kItems));
    EXPECT_EQ(stats["nChannels"], std::to_string(kChannels));
    EXPECT_EQ(stats["nChannelFavorites"], "0");

    // The listener, with the run's token, through the request handler.
    const int port = feedEngine::LocalPortListener::getActualPort();
    ASSERT_GT(port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // The token belongs to this run and is read from the options, so the requests below can carry
    // the right one and the log can be searched for it afterwards.
    const std::string token = p.general.getInternalApiToken();
    ASSERT_GE(token.size(), 15u);
    // Written while the engine is already running but before the first request that needs it. The
    // page shows the error text inside <r>, which lets the checks below read the handler's message
    // from the answer.
    p.machine.write("install/Resources/api/generic.xml", "{%SET-CONTENT-TYPE% text/xml}<r>{%ERROR-MSG%}</r>");
    // A call of no known name is answered by the generic page.
    std::string answer = engine_test::httpGet(port, "/no/such/call?token=" + token, host);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("<r>Unknown request: no/such/call</r>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(answer.find("Content-Type: text/xml; charset=utf-8"), std::string::npos) << answer;
    // A silent call with a valid token is answered with 204, which has no body, while the same
    // call without a token gets the error page. That page must not give away the token it asks
    // for, hence the search for it in the answer.
    answer = engine_test::httpGet(port, "/channels/get?silent=1&token=" + token, host);
    EXPECT_NE(answer.find(" 204 "), std::string::npos) << answer;
    answer = engine_test::httpGet(port, "/channels/get?id=1", host);
    EXPECT_NE(answer.find("<r>Missing HTTP API token.</r>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(token), std::string::npos);
    // The token is right here and only the Host header names another machine. The request is
    // refused all the same, so the token alone does not open the interface.
    answer = engine_test::httpGet(port, "/channels/get?token=" + token, "evil.example:" + std::to_string(port));
    EXPECT_NE(answer.find(" 500 "), std::string::npos) << answer;

    std::vector<channels::Channel*> channelList = p.engine->getChannelManager()->getChannels();
    EXPECT_EQ(channelList.size(), static_cast<size_t>(kChannels));
    p.engine->stop();
    MessageGroup::setEnabledByName("FeedEngineShutdown LocalPortListener", false);
    const std::string text = log.text();
    // The log keeps the path and replaces the token's value with ***. The search over the whole
    // text that follows covers start-up and shut-down lines as well, not just those of the
    // listener.
    EXPECT_NE(text.find("Received request: /no/such/call token=***"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    // Delayed saves come first and the download manager last, with the jobs stopped before the
    // archive worker, and the channel manager and the index only after both. Jobs still at work
    // could otherwise meet a worker, a channel or an index that is already gone.
    EXPECT_TRUE(inOrder(text, {"Stopping the delayed-save worker thread.", "Stopping the Job Manager: timeout=300",
                               "Stopping the ArchiveDb worker thread: timeout=300", "Stopping the Channel Manager.",
                               "Cleaning up the search index.", "Cleaning up the Search Manager.",
                               "Stopping the Download Manager.", "Feed Engine shut-down completed."}));
    for (const std::string& event : p.events.events())
        EXPECT_EQ(event.find("not shutdown cleanly"), std::string::npos) << event;
    EXPECT_EQ(p.engine->getChannelManager(), nullptr);
    EXPECT_FALSE(jobs::JobManager::getInstance().isStarted());
    EXPECT_FALSE(feedEngine::ArchiveDbWorkerThread::instance().isRunning());
}

}  // namespace
