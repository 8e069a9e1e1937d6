// The one-time conversions of older stored settings, as tables of old keys
// to new keys, each run once; and the main program's branding read from an
// enciphered branding file.

#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "options/upgradeKeys.h"

#include <gtest/gtest.h>

#include "config/iniFileStore.h"
#include "config/store.h"
#include "optionsTestSupport.h"
#include "platform/childProcess.h"
#include "shared/brandingConfig.h"
#include "testing/profileTestSupport.h"
#include "testing/tempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace options {
namespace {

// Runs the one-time conversions on throwaway profiles and compares stored keys and channel files
// with what each conversion should leave. A test fills the profile's store and files, then either
// loads the options in full or calls runStoreUpgradeSteps alone, where the sections' own load and
// save would blur the result. The store outlives the options object built over it, so a second
// start sees the marks of the first and shows that a step runs once. Questions and process
// launches are recorded through callbacks instead of reaching a desktop. The last test feeds an
// enciphered branding file to the options.
struct Profile {
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    bool newUser = false;
    std::vector<std::string> asked;
    bool answer = false;
    std::vector<std::string> launched;

    // The callbacks keep a pointer to this profile and the channel list is held by reference, so
    // the profile must outlive any options built from the result. newUser is copied here and has
    // to be set before the call; answer is read when the question comes.
    GlobalOptionsEnvironment environment() {
        GlobalOptionsEnvironment env = options_test::profileEnvironment(store, dir.path(), channelFiles);
        env.newUser = newUser;
        // The question is recorded before it is answered, so the size of asked counts questions
        // whatever the answer was.
        env.askYesNo = [this](const std::string& question) {
            asked.push_back(question);
            return answer;
        };
        // Starts nothing: the arguments are joined with single blanks into one line per launch, so
        // {"admin", "/x"} is kept as "admin /x".
        env.launchProcess = [this](const std::vector<std::string>& argv) {
            std::string line;
            for (const std::string& argument : argv) line += (line.empty() ? "" : " ") + argument;
            launched.push_back(line);
        };
        return env;
    }
    // One start of the program: a new object over the same store.
    void start() {
        // The object ends with this function, so the next start can know of this one only through
        // the store and the files on disk.
        GlobalOptions options(environment());
        options.load();
    }
    // The marker separates a key that is gone from one stored with an empty value, which getString
    // with an empty default would show alike.
    std::string get(const std::string& section, const std::string& key) {
        return store.hasKey(section, key) ? store.getString(section, key, "") : "<none>";
    }
    // Opens the file anew on each call, so the answer is what is on disk and not what a conversion
    // still holds in memory.
    std::string channel(const tools::FilePath& file, const std::string& section, const std::string& key) {
        config::IniFileStore ini;
        ini.load(file);
        return ini.hasKey(section, key) ? ini.getString(section, key, "") : "<none>";
    }
};

TEST(UpgradeSteps, StoreKeysMoveOnceFromTheirOldForm) {
    // The step text is just a label for failure messages; nothing looks it up. That is why two
    // cases can exercise the workpad conversion under different labels.
    struct Case {
        const char* step;
        std::vector<std::tuple<const char*, const char*, const char*>> old;       // section, key, value
        std::vector<std::tuple<const char*, const char*, const char*>> expected;  // "<none>": gone
    };
    // Some rows pin what a conversion leaves alone. EnableRasCheck stays beside the new
    // EnableConnectionCheck, search agent 3 keeps its 1 because it lies beyond the gap at 2, and a
    // profile that already has workpad 1 gets no Guid-2.
    const Case cases[] = {
        {"MaxNotificationQueueLength",
         {{"Global Options", "MaxNotificationQueueLength", "5"}},
         {{"Global Options", "MaxNotificationQueueLength", "200"}}},
        {"RasCheck",
         {{"Global Options", "EnableRasCheck", "1"}},
         {{"Global Options", "EnableConnectionCheck", "1"}, {"Global Options", "EnableRasCheck", "1"}}},
        {"MaxChannelUpdateAgents",
         {{"Global Options", "ChannelUpdateAgents", "7"}},
         {{"Global Options", "ChannelUpdateAgents", "-1"}}},
        {"EscapeSpecialQueryStringChars",
         {{"Search Agent 1", "Name", "a"},
          {"Search Agent 1", "EscapeSpecialChars", "1"},
          {"Search Agent 3", "Name", "c"},
          {"Search Agent 3", "EscapeSpecialChars", "1"}},
         {{"Search Agent 1", "EscapeSpecialChars", "0"}, {"Search Agent 3", "EscapeSpecialChars", "1"}}},
        {"FeedItemCacheTimeToLive",
         {{"Archiving", "FeedItemCacheTimeToLive", "99"}},
         {{"Archiving", "FeedItemCacheTimeToLive", "-1"}}},
        {"MultipleWorkpads",
         {{"Global Options", "AutoShowWorkPad", "1"},
          {"Global Options", "AutoRemoveReadmeItems", "1"},
          {"Global Options", "ReadMeListFontName", "Arial"},
          {"Channel Report Config 1", "ReportName", "R"},
          {"Channel Report Config 1", "DataSource", "1"},
          {"IE Context Menu Items", "IeAddToReadMe", "x"}},
         {{"Workpads", "AutoShowWorkPad", "1"},
          {"Workpads", "AutoRemoveWorkpadItems", "1"},
          {"Global Options", "AutoShowWorkPad", "<none>"},
          {"Global Options", "WorkpadFontName", "Arial"},
          {"Global Options", "ReadMeListFontName", "<none>"},
          {"Workpads", "Name-1", "Default workpad"},
          {"IE Context Menu Items", "IeAddToReadMe", "<none>"}}},
        {"MultipleWorkpads with a workpad 1 stored",
         {{"Workpads", "Guid-1", "{w}"},
          {"Workpads", "Name-1", "Mine"},
          {"Channel Report Config 1", "ReportName", "R"},
          {"Channel Report Config 1", "DataSource", "1"},
          {"Channel Report Config 1", "WorkpadGuid", "{w}"}},
         {{"Workpads", "Guid-1", "{w}"},
          {"Workpads", "Name-1", "Mine"},
          {"Workpads", "Guid-2", "<none>"},
          {"Channel Report Config 1", "WorkpadGuid", "{w}"}}},
        {"FtpFileLocations",
         {{"Sync", "SyncDataFile_Type", "1"},
          {"Sync", "SyncDataFile_ServerName", "ftp.test/"},
          {"Sync", "SyncDataFile_Url", "/sync.dat"}},
         {{"Sync", "SyncDataFile_Url", "ftp.test//sync.dat"}, {"Sync", "SyncDataFile_ServerName", "<none>"}}},
        {"AutoSaveSyncDataAtExit",
         {{"Sync", "AutoSaveSyncDataOnExit", "1"},
          {"Sync", "AutoSaveSyncDataTimeout", "30"},
          {"Sync", "AutoLoadSyncDataTimeout", "40"}},
         {{"Sync", "AutoSaveSyncDataMode", "1"},
          {"Sync", "AutoSaveSyncDataOnExit", "<none>"},
          {"Sync", "AutoSaveSyncDataAtExitTimeout", "30"},
          {"Sync", "AutoLoadSyncDataAtStartupTimeout", "40"}}},
    };
    for (const Case& c : cases) {
        // A fresh profile for each case, since the marks left by the first start would keep the
        // steps from running for the next case.
        Profile p;
        for (const auto& [section, key, value] : c.old) p.store.setVal(section, key, value);
        // This is a full load, so the values checked below have also passed through the sections
        // that read and write the same keys.
        p.start();
        for (const auto& [section, key, value] : c.expected)
            EXPECT_EQ(p.get(section, key), value) << c.step << ": " << section << "/" << key;
        // Run once: the old form written again stays as it is.
        for (const auto& [section, key, value] : c.old) p.store.setVal(section, key, value);
        // With MaxNotificationQueueLength back at 5, for example, a step that ran again would turn
        // it into 200 and fail the check below.
        p.start();
        for (const auto& [section, key, value] : c.old) EXPECT_EQ(p.get(section, key), value) << c.step << " again";
    }
    // The workpads' own save writes their current command ids, so the
    // step is looked at alone: the stale ids go.
    Profile p;
    // Two ids belong to workpad 1, which gets a GUID on the next line, and one to a workpad 2 that
    // has none. The step goes by the workpads present, so the last id survives.
    for (const char* key : {"BcgCtrlId-1", "ToolbarBcgCtrlId-1", "BcgCtrlId-2"}) p.store.setVal("Workpads", key, "5");
    p.store.setVal("Workpads", "Guid-1", "{w}");
    GlobalOptions(p.environment()).runStoreUpgradeSteps();
    EXPECT_EQ(p.get("Workpads", "BcgCtrlId-1"), "<none>");
    EXPECT_EQ(p.get("Workpads", "ToolbarBcgCtrlId-1"), "<none>");
    EXPECT_EQ(p.get("Workpads", "BcgCtrlId-2"), "5") << "no workpad 2";
}

// One slash is put in when neither part brings one: "srv" and "dir" give "srv/dir". Slashes
// already there are kept, even two of them, and an empty server name leaves the URL as it was,
// without a leading slash.
TEST(UpgradeSteps, FtpServerNameAndUrlJoin) {
    struct Case {
        const char* server;
        const char* url;
        const char* joined;
    };
    const Case cases[] = {
        {"srv/", "dir", "srv/dir"}, {"srv", "/dir", "srv/dir"}, {"srv/", "/dir", "srv//dir"},
        {"srv", "dir", "srv/dir"},  {"", "dir", "dir"},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        // Type 1 is what makes this an FTP location. The store at the end of the test has no type,
        // and its URL stays "dir".
        store.setVal("S", "Ftp_Type", "1");
        store.setVal("S", "Ftp_ServerName", c.server);
        store.setVal("S", "Ftp_Url", c.url);
        // The last argument is the prefix of the three keys, here Ftp_Type, Ftp_ServerName and
        // Ftp_Url. The joined text replaces the URL and the server name is removed.
        convertFtpFileLocation(store, "S", "Ftp");
        EXPECT_EQ(store.getString("S", "Ftp_Url", ""), c.joined) << c.server << " + " << c.url;
        EXPECT_FALSE(store.hasKey("S", "Ftp_ServerName"));
    }
    config::MemoryStore other;
    other.setVal("S", "Ftp_ServerName", "srv");
    other.setVal("S", "Ftp_Url", "dir");
    convertFtpFileLocation(other, "S", "Ftp");
    EXPECT_EQ(other.getString("S", "Ftp_Url", ""), "dir") << "not an FTP location";
}

TEST(UpgradeSteps, CategoriesBecomeFoldersInFiltersAndChannelFiles) {
    Profile p;
    // Lower case on purpose: the folder list still has to recognise the standard category and
    // store it as "News" under its fixed GUID, while the filter's "news" below finds no folder.
    p.store.setVal("Channel categories", "1", "news");
    p.store.setVal("Channel categories", "2", "Cooking");
    // Number 4 lies behind a gap at 3 and must not be read. If it were, "Never read" would sort
    // between "Cooking" and "News" and take Node-0.1, which the check on that node would catch.
    p.store.setVal("Channel categories", "4", "Never read");
    p.store.setVal("Channel Filter 1", "FilterName", "F");
    p.store.setVal("Channel Filter 1", "ChannelCategory1", "Cooking");
    p.store.setVal("Channel Filter 1", "ChannelCategory2", "news");
    p.store.setVal("Channel Filter 1", "ChannelCategory3", "Cooking");
    p.store.setVal("Channel Filter 1", "ChannelCategoriesOp", "1");
    p.channelFiles.push_back(
        tools::FilePath(p.dir.write("a.channel",
                                    "[Config]\nPreferredChannelDisplayName=A\n[Settings]\nChannelCategory-1=Cooking\n"
                                    "[Last Feed]\nId=1\n[Last Feed (1]\nId=2\n[Last Feed (2)]\nId=3\n"
                                    "[State]\nNewFeedItemId-1=5\nNewFeedItemId-2=6\n")));
    // The steps alone: the filter group's own load would then read the
    // folder keys only up to the gap.
    GlobalOptions(p.environment()).runStoreUpgradeSteps();
    EXPECT_EQ(p.get("Channel categories", "1"), "<none>");
    // The GUID of the user's own category is made during the conversion and can't be written into
    // the test. It is taken from the filter, and the folder list and the channel file must then
    // hold the same one.
    const std::string cooking = p.get("Channel Filter 1", "ChannelFolder-1");
    EXPECT_EQ(p.get("Channel Folders", "Node-0.0"), cooking + ":Cooking") << "byte order: upper case first";
    EXPECT_EQ(p.get("Channel Folders", "Node-0.1"), "68796f10-e6f8-43b0-a772-5f0f49fdc4d8:News");
    EXPECT_EQ(p.get("Channel Filter 1", "ChannelFolder-2"), "<none>") << "the variant name is not in the map";
    // The filter's numbers are kept rather than closed up: category 3 becomes folder 3 although
    // folder 2 is absent.
    EXPECT_EQ(p.get("Channel Filter 1", "ChannelFolder-3"), cooking);
    // The old key goes even though its name found no folder, so this criterion is dropped from the
    // filter.
    EXPECT_EQ(p.get("Channel Filter 1", "ChannelCategory2"), "<none>");
    EXPECT_EQ(p.get("Channel Filter 1", "ChannelFoldersOp"), "1");

    const tools::FilePath& file = p.channelFiles[0];
    // The steps have written the channel file by themselves, without a full load, as channel()
    // reads it back from disk.
    EXPECT_EQ(p.channel(file, "Settings", "ChannelFolder-1"), cooking);
    EXPECT_EQ(p.channel(file, "Config", "PreferredDisplayName"), "A");
    EXPECT_EQ(p.channel(file, "Last Feed", "Id"), "<none>");
    EXPECT_EQ(p.channel(file, "Last Feed (1", "Id"), "<none>");
    EXPECT_EQ(p.channel(file, "Last Feed (2)", "Id"), "3") << "a name ending in ')' is not touched";
    EXPECT_EQ(p.channel(file, "State", "NewFeedItemId-2"), "<none>");
}

// Yes stores SearchImpl 0 and changes the page size from 10 to 20; no stores 1 and leaves the 10.
// The administrator is launched and the program told to exit after either answer.
TEST(UpgradeSteps, SearchImplementationAsksOnceAndStartsTheAdministrator) {
    for (bool answer : {true, false}) {
        Profile p;
        p.answer = answer;
        p.store.setVal("Search", "SearchResultsPageSize", "10");
        GlobalOptions options(p.environment());
        options.load();
        EXPECT_EQ(p.asked.size(), 1u);
        EXPECT_EQ(p.get("Search", "SearchImpl"), answer ? "0" : "1");
        EXPECT_EQ(options.search().getSearchResultsPageSize(), answer ? 20 : 10);
        ASSERT_EQ(p.launched.size(), 1u);
        EXPECT_EQ(p.launched[0], p.dir.path() + "/install/admin /AutoRebuildIndex /StartRivnoOnExit");
        EXPECT_TRUE(options.exitAfterOptionsLoad());
        // A new options object over the same store: the count of questions stays at 1 because the
        // step is marked there, not in the object.
        p.start();
        EXPECT_EQ(p.asked.size(), 1u) << "once only";
    }
    // Nobody to ask: the stored choice stays, nothing starts, the start
    // goes on, and the step is done.
    Profile headless;
    headless.store.setVal("Search", "SearchImpl", "0");
    GlobalOptionsEnvironment env = headless.environment();
    // Without this callback the question can't be put, which the step has to tell apart from an
    // answer of no: no would have stored 1 in SearchImpl.
    env.askYesNo = nullptr;
    GlobalOptions unasked(env);
    unasked.load();
    EXPECT_EQ(headless.get("Search", "SearchImpl"), "0");
    EXPECT_TRUE(headless.launched.empty());
    EXPECT_FALSE(unasked.exitAfterOptionsLoad());
    // A 0 in this section marks a step as done, so a later start that does have someone to ask
    // won't raise the question.
    EXPECT_EQ(headless.get("AutoUpgrades", "AutoUpgradeSearchImpl"), "0");
    Profile fresh;
    fresh.newUser = true;
    // Runs the steps without loading the sections, so a key found afterwards was written by a step
    // and not by a section saving its defaults.
    GlobalOptions(fresh.environment()).runStoreUpgradeSteps();
    EXPECT_TRUE(fresh.asked.empty());
    EXPECT_EQ(fresh.get("Search", "SearchImpl"), "<none>") << "a new profile keeps the default";
    EXPECT_EQ(fresh.get("Last Search Query", "EscapeSpecialChars"), "0");
    EXPECT_EQ(fresh.get("Workpads", "Name-1"), "Default workpad");
}

// The conversions are for profiles of older releases: one whose config.ini
// names this release or a later one is not asked about the search engine
// and keeps the values it holds; a new profile's first start still runs
// them all, as its standard content comes with them.
TEST(UpgradeSteps, RunOnlyOnAProfileOlderThanTheirOwnVersion) {
    // The border is 3.4.1: "3.4" and "3.4.0" count as older and are converted, 3.4.1 itself is
    // not. A missing or unreadable version is treated as old, and newUser outweighs the version,
    // as the last row shows.
    struct Case {
        const char* version;  // nullptr: no version stored
        bool newUser;
        bool converted;
    } cases[] = {
        {nullptr, false, true}, {"3.0.3", false, true},         {"3.4", false, true},
        {"3.4.0", false, true}, {"3.4.1", false, false},        {"3.4.2", false, false},
        {"4.0", false, false},  {"not a version", false, true}, {"3.4.1", true, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.version ? c.version : "<none>") + (c.newUser ? " new" : "");
        Profile p;
        p.newUser = c.newUser;
        p.answer = true;
        if (c.version) p.store.setVal("System", "Version", c.version);
        // Two steps with plain store keys stand for the rest: 5 becomes -1, and the RAS setting is
        // carried to EnableConnectionCheck.
        p.store.setVal("Global Options", "ChannelUpdateAgents", "5");
        p.store.setVal("Global Options", "EnableRasCheck", "1");
        GlobalOptions options(p.environment());
        options.load();
        EXPECT_EQ(p.get("Global Options", "ChannelUpdateAgents"), c.converted ? "-1" : "5") << name;
        EXPECT_EQ(p.get("Global Options", "EnableConnectionCheck"), c.converted ? "1" : "0") << name;
        // Being converted and being asked are separate: the new user's row expects the -1 above
        // but no question, no launch and no early exit.
        EXPECT_EQ(p.asked.size(), c.converted && !c.newUser ? 1u : 0u) << name;
        EXPECT_EQ(options.exitAfterOptionsLoad(), c.converted && !c.newUser) << name;
        EXPECT_EQ(p.launched.size(), c.converted && !c.newUser ? 1u : 0u) << name;
    }
}

// An install folder without the administration program, started the way
// the program starts it: the spawn fails, and that costs neither the rest
// of the options' load nor the start, which nothing would begin again.
TEST(UpgradeSteps, AnAdministratorThatDoesNotStartLeavesTheLoadWhole) {
    Profile p;
    p.answer = true;
    p.store.setVal("Search", "SearchResultsPageSize", "10");
    p.store.setVal("Global Options", "MaxNotificationQueueLength", "5");
    GlobalOptionsEnvironment env = p.environment();
    // Replaces the recording callback by a real spawn. The temporary install folder holds no admin
    // program, so the start fails and p.launched plays no part in this test.
    env.launchProcess = [](const std::vector<std::string>& argv) { platform::startDetached(argv); };
    std::vector<std::pair<std::string, std::string>> errors;
    env.notifyError = [&](const std::string& title, const std::string& text) { errors.emplace_back(title, text); };
    GlobalOptions options(env);
    // The failed spawn must not leave load() as an exception; it is reported through notifyError,
    // and the load carries on.
    ASSERT_NO_THROW(options.load());

    ASSERT_EQ(errors.size(), 1u);
    // The reason goes into the title and the program's path, without its arguments, into the text.
    // The reason is the system's wording for a missing file.
    EXPECT_EQ(errors[0].first, "Can't launch process: No such file or directory");
    EXPECT_EQ(errors[0].second, p.dir.path() + "/install/admin");
    EXPECT_FALSE(options.exitAfterOptionsLoad()) << "nothing was handed the start";
    EXPECT_EQ(p.get("Search", "SearchImpl"), "0") << "the answer is kept";
    EXPECT_EQ(options.search().getSearchResultsPageSize(), 20) << "the sections were loaded";
    EXPECT_EQ(p.get("Global Options", "MaxNotificationQueueLength"), "200") << "the steps before it ran";
    EXPECT_EQ(p.get("AutoUpgrades", upgradeStepKey(UpgradeStep::CommonTemplateFiles)), "0")
        << "the step after the sections ran";
    // This start uses the recording callbacks again, so asked would grow to 2 if the failed launch
    // had left the step open.
    p.start();
    EXPECT_EQ(p.asked.size(), 1u) << "not asked again";
    EXPECT_EQ(p.get("Search", "SearchImpl"), "0");
}

TEST(UpgradeSteps, CommonTemplatesMoveToTheSharedFolders) {
    Profile p;
    // The user's former folder, made of the install folder and the user name "joe" that the
    // environment supplies. Paths below it are the ones the conversion compares against.
    const std::string oldUser = p.dir.path() + "/install/Users/joe/";
    p.store.setVal("Channel Report Config 1", "ReportName", "R");
    p.store.setVal("Channel Report Config 1", "TemplateFilename", oldUser + "Report Templates/Mine.template");
    // Both values name Vediz.template, so the folder decides: the one in /elsewhere/ moves to the
    // shared folder, the one below the user's old folder stays.
    p.channelFiles.push_back(
        tools::FilePath(p.dir.write("c.channel",
                                    "[Settings]\nChannelSummaryTemplateFilename=/elsewhere/Vediz.template\n"
                                    "ChannelSummaryBackgroundFilename=" +
                                        oldUser + "Channel Summary Templates/Vediz.template\n")));
    p.start();
    // A second load over the converted store, so the report's path is read back from what the
    // first start saved.
    GlobalOptions options(p.environment());
    options.load();
    EXPECT_EQ(options.channelReportConfigs().getReports()[0].getTemplateFilename().str(),
              p.dir.path() + "/profile/Report Templates/Mine.template")
        << "report templates move by folder, whatever their name";
    config::IniFileStore channel;
    channel.load(p.channelFiles[0]);
    EXPECT_EQ(channel.getPath("Settings", "ChannelSummaryTemplateFilename", tools::Path()).str(),
              p.dir.path() + "/profile/Channel Summary Templates/Vediz.template");
    EXPECT_EQ(channel.getString("Settings", "ChannelSummaryBackgroundFilename", ""),
              oldUser + "Channel Summary Templates/Vediz.template")
        << "a common template kept in the user's own old folder stays";

    // The path is changed in place and the result tells whether it was. Readme.template is not a
    // common template and is refused; VEDIZ.TEMPLATE matches regardless of case and keeps its
    // spelling in the new folder.
    tools::Path path("/a/Readme.template");
    EXPECT_FALSE(relocateCommonTemplateFile(tools::DirPath("/old/"), path, tools::DirPath("/new/")));
    path = tools::Path("/a/VEDIZ.TEMPLATE");
    EXPECT_TRUE(relocateCommonTemplateFile(tools::DirPath("/old/"), path, tools::DirPath("/new/")));
    EXPECT_EQ(path.str(), "/new/VEDIZ.TEMPLATE");
}

TEST(UpgradeSteps, ReadMeListGoesIntoTheFirstWorkpad) {
    Profile p;
    p.store.setVal("Read-me List", "ItemUrl-0", "http://x.test/0");
    p.store.setVal("Read-me List", "ItemTitle-0", "Zero");
    p.store.setVal("Read-me List", "ItemUrl-1", "http://x.test/1");
    // Number 2 is left out, so the import ends after items 0 and 1 and the workpad gets two items,
    // not three.
    p.store.setVal("Read-me List", "ItemUrl-3", "http://x.test/3");
    GlobalOptions options(p.environment());
    int saves = 0;
    // Before load() there is no workpad to receive the items. The import then returns false and
    // leaves the section in place, so it can be tried again later.
    EXPECT_FALSE(options.importReadMeList([&](archive2::WorkpadConfig&) { ++saves; })) << "no workpad yet";
    EXPECT_TRUE(p.store.findSection("Read-me List"));
    options.load();
    ASSERT_TRUE(options.importReadMeList([&](archive2::WorkpadConfig&) { ++saves; }));
    // One save covers both items, and the refused call above made none, since both calls count
    // into the same variable.
    EXPECT_EQ(saves, 1);
    ASSERT_EQ(options.workpads().getWorkpads()[0].getItems().size(), 2u);
    EXPECT_EQ(options.workpads().getWorkpads()[0].getItems()[0].getTitle().text(), "Zero");
    // The list is removed once its items are in the workpad; left behind, it would be there to
    // import a second time.
    EXPECT_FALSE(p.store.findSection("Read-me List"));
}

// ---- Branding --------------------------------------------------------------

TEST(AppBranding, OverridesFromAnEncipheredBrandingFile) {
    users_test::TestMachine machine;
    users_test::TestMachine::mkdir(machine.install());
    // The values carry traps for the reader: a backslash followed by n that must become a line
    // break, file names with one or two trailing slashes that must be dropped, and a gap in the
    // numbered tools that ends their list before "Four".
    const std::string text =
        "[Config]\nBrandedAppName=Acme Reader\nWelcomeUrl=http://acme.test/welcome\n"
        "AboutBoxMessage=Line one\\nLine two\nDefaultChannelSummaryTemplateFilename=Acme.template\n"
        "ChannelSummaryWatermarkFilename=mark.png/\nMainWindowIcon=logo.ico//\nClientBackgroundFillColor=255\n"
        "DisableNewVersionCheck=1\n"
        "[Auto-Create User Tool 1]\nType=1\nName=Search Acme\n"
        "[Permanent User Tool 1]\nType=2\nName=One\n[Permanent User Tool 2]\nType=2\nName=Two\n"
        "[Permanent User Tool 4]\nType=2\nName=Four\n"
        "[New User Config Settings]\nGlobal Options:StartMinimized=1\n";
    const std::vector<uint8_t> bytes = shared::encipherBrandingData(text, shared::defaultBrandingKey());
    // Built from a byte range, so a zero byte in the enciphered data doesn't cut the file short.
    machine.write("install/rivno.dat", std::string(bytes.begin(), bytes.end()));
    // loadBrandingFile is given this profile and no path of its own, so the profile has to be
    // located first.
    users::UserProfile profile;
    users::locateUserDataDir("joe", tools::DirPath(machine.install()), profile,
                             tools::FilePath(machine.install() + "debug.ini"));

    AppBrandingConfig branding;
    // Bare file names in the branding are resolved below these two folders: the template goes
    // directly into the first, the watermark into its images subfolder, the window icon into the
    // second.
    branding.setFolders(tools::DirPath("/t/Channel Summary Templates/"), tools::DirPath("/t/Images/"));
    branding.loadBrandingFile(profile);
    ASSERT_TRUE(branding.isLoaded());
    EXPECT_EQ(branding.getAppName(), "Acme Reader");
    EXPECT_EQ(branding.welcomeUrl, "http://acme.test/welcome");
    EXPECT_EQ(branding.aboutBoxMessage, "Line one\nLine two");
    EXPECT_EQ(branding.defaultChannelSummaryTemplateFile.str(), "/t/Channel Summary Templates/Acme.template");
    EXPECT_EQ(branding.channelSummaryWatermarkFile.str(), "/t/Channel Summary Templates/images/mark.png");
    EXPECT_EQ(branding.mainWindowIconFile.str(), "/t/Images/logo.ico");
    // The text names no tray icon and, further down, no image draw type: an absent file gives an
    // empty path and an absent number -1.
    EXPECT_TRUE(branding.systemTrayIconFile.isEmpty());
    EXPECT_EQ(branding.clientBackgroundFillColor, 255u);
    EXPECT_EQ(branding.clientBackgroundImageDrawType, -1);
    EXPECT_EQ(branding.autoCreateUserTools.size(), 1u);
    EXPECT_EQ(branding.permanentUserTools.size(), 2u) << "sections 1, 2 and 4 give two tools";

    // The options of a branded copy: no release notices; a new user gets
    // the branding's tools and preset settings, another user neither.
    for (bool newUser : {false, true}) {
        // Each pass has its own profile but shares the branding object, so a difference between
        // the passes comes from newUser alone.
        Profile p;
        // The user's stored wish for beta notices is there to be overruled: with the branding in
        // force the option must read false.
        p.store.setVal("Global Options", "NotifyOnNewBetaRelease", "1");
        p.newUser = newUser;
        GlobalOptionsEnvironment env = p.environment();
        env.branding = &branding;
        GlobalOptions options(env);
        options.load();
        EXPECT_FALSE(options.basic().getNotifyOnNewGeneralRelease());
        EXPECT_FALSE(options.basic().getNotifyOnNewBetaRelease());
        // The single tool is the auto-created one; the two permanent tools stay in the branding
        // and are not counted among the user's own.
        EXPECT_EQ(options.userTools().getUserTools().size(), newUser ? 1u : 0u);
        if (newUser) {
            EXPECT_EQ(p.get("User Tool 1", "Name"), "Search Acme");
            // The preset is stored as section, colon, key, so "Global Options:StartMinimized=1"
            // sets StartMinimized in "Global Options". The branding writes to the store it is
            // given here, so that must come before the apply call.
            branding.setUserStore(&p.store);
            branding.applyChannelConfigSettings();
            EXPECT_EQ(p.get("Global Options", "StartMinimized"), "1");
        }
    }

    AppBrandingConfig plain;
    EXPECT_FALSE(plain.isLoaded());
    EXPECT_TRUE(plain.welcomeUrl.empty());
    Profile unbranded;
    GlobalOptionsEnvironment env = unbranded.environment();
    // A branding object without a loaded file must act like no branding: the pointer is set, yet
    // the notice for general releases stays on, which the branded copies above turned off.
    env.branding = &plain;
    GlobalOptions options(env);
    options.load();
    EXPECT_TRUE(options.basic().getNotifyOnNewGeneralRelease());
}

}  // namespace
}  // namespace options
