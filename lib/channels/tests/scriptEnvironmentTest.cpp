/*
 * Checks what is prepared around a script run without starting a script: the argument vector
 * chosen by file type, the split of plug-in URLs, choice aliases, the store handed to the script,
 * and the activity counters and queue timing. The interpreter table, server URLs, API token and
 * clock belong to the whole process. A test therefore sets them before the calls that read them
 * and puts them back at its end.
 */
#include "channels/activityCounters.h"
#include "channels/exception.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "channels/searchChannel.h"
#include "channelObjectsTestSupport.h"
#include "config/iniFileStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

using namespace channels;
using channels_test::TestProfile;
using Argv = std::vector<std::string>;

namespace {
// Copies the table when it is made and restores it when it goes out of scope, also when an
// exception leaves the test. It has to be created before the table is replaced, or it would save
// the replacement.
struct InterpreterGuard {
    ScriptInterpreterMap saved = getScriptInterpreters();
    ~InterpreterGuard() { setScriptInterpreters(saved); }
};
}  // namespace

// The folders and the invocation file have blanks in their names, so a command line that was
// joined and split again would give too many arguments.
TEST(ScriptCommandLine, ArgumentVectors) {
    testing_support::TempDir dir;
    const std::string script = dir.write("my scripts/feed.py", "print('x')\n");
    const std::string upper = dir.write("my scripts/FEED.PY", "print('x')\n");
    const std::string invocation = dir.write("inv file.ini", "[System]\n");
    const std::string classFile = dir.write("java dir/Main.class", "");
    InterpreterGuard guard;
    // The templates differ in their placeholders. %1 and %L stand for the script and %* for the
    // arguments after it, while "perl -w" has none and gets both paths appended. "ruby %L"
    // mentions no arguments, so the invocation file is left out.
    setScriptInterpreters({{".py", "python3 \"%1\" %*"},
                           {".pl", "perl -w"},
                           {".rb", "ruby %L"},
                           {".class", "java %1 %2"},
                           {".sh", "sh -c \"%1 ; rm -rf ~\""}});
    // The quotes around %1 group the argument and do not reach it. For Main.class the single %1
    // becomes three arguments: -cp, the folder with its closing slash, and the class name without
    // its extension.
    struct Case {
        std::string script;
        Argv expected;
    } cases[] = {
        {script, {"python3", script, invocation}},
        {dir.write("a.pl", ""), {"perl", "-w", dir.file("a.pl"), invocation}},
        {dir.write("b.rb", ""), {"ruby", dir.file("b.rb")}},
        {classFile, {"java", "-cp", dir.path() + "/java dir/", "Main", invocation}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getScriptCommandLine(tools::FilePath(invocation), tools::FilePath(c.script)), c.expected) << c.script;

    // The table is case-sensitive: ".PY" is no ".py", and a file that may not
    // be executed has no other way to run.
    try {
        getScriptCommandLine(tools::FilePath(invocation), tools::FilePath(upper));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No application is registered for file type \".PY\".");
    }
    // An executable script without an entry runs by itself.
    const std::string own = dir.write("own.tool", "#!/bin/sh\n");
    ::chmod(own.c_str(), 0700);
    // The script itself takes the place of the program, followed by the invocation file.
    EXPECT_EQ(getScriptCommandLine(tools::FilePath(invocation), tools::FilePath(own)), (Argv{own, invocation}));
    // A script path is one argument, whatever it holds.
    const std::string tricky = dir.write("x; rm -rf ~ $(id).py", "");
    EXPECT_EQ(getScriptCommandLine(tools::FilePath(invocation), tools::FilePath(tricky)),
              (Argv{"python3", tricky, invocation}));
}

TEST(ScriptEnvironment, AppPluginUrls) {
    // The second URL is the prefix that plug-in URLs are measured against, so it has to be set
    // before the parsing.
    setAppServerUrls("http://127.0.0.1:2604/", "http://127.0.0.1:2604/plugins/");
    struct Case {
        // In the second case the prefix matches despite its capitals and the doubled slash is
        // skipped, which leaves "myplugin" as id, an empty path and "x" as query. The third uses
        // the placeholder host instead of the configured address.
        std::string url;
        bool ok;
        std::string id, path, query;
    } cases[] = {
        {"http://127.0.0.1:2604/plugins/myplugin/page/x?a=1", true, "myplugin", "page/x", "a=1"},
        {"HTTP://127.0.0.1:2604/PLUGINS//myplugin?x", true, "myplugin", "", "x"},
        {"http://{%APP-PLUGIN-SERVER%}/other", true, "other", "", ""},
        {"http://example.test/plugins/x", false, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        // The dashes tell "left alone" from "set to empty": a refused URL must not touch the three
        // outputs, while an accepted one without path or query must overwrite them with empty
        // strings.
        std::string id = "-", path = "-", query = "-";
        EXPECT_EQ(parseAppPluginUrl(c.url, id, path, query), c.ok) << c.url;
        EXPECT_EQ(id, c.id) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
    }
    setAppServerUrls("", "");
}

// Each choice is a pair of name and alias. Matching ignores case but the result has the stored
// spelling, so "S" gives "Small" and "LARGE" gives "l".
TEST(ScriptEnvironment, ChoiceAliases) {
    ParameterDefinition definition("Size", 3, "", "", false, false, false, "", false, "",
                                   {{"s", "Small"}, {"m", ""}, {"l", "Large"}}, true);
    EXPECT_EQ(lookupAlias(definition, "S"), "Small");
    // An empty alias falls back to the name, so "m" stands for itself in both directions. A text
    // that matches no choice is returned as it came.
    EXPECT_EQ(lookupAlias(definition, "m"), "m");
    EXPECT_EQ(lookupAlias(definition, "xl"), "xl");
    EXPECT_EQ(lookupName(definition, "LARGE"), "l");
    EXPECT_EQ(lookupName(definition, "M"), "m");
    EXPECT_EQ(lookupName(definition, "Huge"), "Huge");
}

TEST(ScriptEnvironment, InvocationStoreAndItsMaskedDump) {
    TestProfile profile;
    // Set before the store is created, because the store takes the token and the system values in
    // at that point.
    setApiToken("secret-token-123");
    ScriptingEngine::instance().setSystemValue("AppName", "Rivno");
    // No value is passed for Server or for Count, so both appear in the store with the defaults
    // given here.
    ParameterDefinitionList plugin{
        ParameterDefinition("Server", 3, "news.test", "", false, false, false, "", false, "", {}, false),
        ParameterDefinition("Password", 4, "", "", false, true, false, "", false, "", {}, false)};
    // "Download password" has the same type and flags as Server, whose value the dump shows in
    // clear. That pw2 is masked must therefore come from the name.
    ParameterDefinitionList channel{
        ParameterDefinition("Download password", 3, "", "", false, false, false, "", false, "", {}, false),
        ParameterDefinition("Count", 1, "5", "", false, false, false, "", false, "", {}, false)};
    RssChannel owner(profile.manager.get());
    auto store = createPluginChannelInvocationStore(channel, "ProcessRequest", plugin, {{"Password", "pw1"}},
                                                    {{"Download password", "pw2"}}, 1234, &owner);
    EXPECT_EQ(store->getString("System", "Command", ""), "ProcessRequest");
    EXPECT_EQ(store->getString("System", "InvocationTime", ""), "1234");
    EXPECT_EQ(store->getString("System", "ApiToken", ""), "secret-token-123");
    EXPECT_EQ(store->getString("System", "AppName", ""), "Rivno");
    EXPECT_TRUE(store->hasKey("System", "ChannelConfigFile"));
    EXPECT_EQ(store->getString("PluginParameters", "Server", ""), "news.test");
    EXPECT_EQ(store->getString("PluginParameters", "Password", ""), "pw1");
    EXPECT_EQ(store->getString("ChannelParameters", "Count", ""), "5");
    std::ostringstream dump;
    dumpInvocationStore(dump, *store, plugin, channel);
    // The store has to hold the real values for the script, as checked above, while the dump must
    // not contain them. Server is looked for as well, since an empty dump would pass the three
    // searches before it.
    EXPECT_EQ(dump.str().find("secret-token-123"), std::string::npos);
    EXPECT_EQ(dump.str().find("pw1"), std::string::npos);
    EXPECT_EQ(dump.str().find("pw2"), std::string::npos);
    EXPECT_NE(dump.str().find("Server=news.test"), std::string::npos);

    // Without an owning channel there is no configuration file to name, so the key is absent
    // rather than empty.
    auto bare = createScriptSystemStore(nullptr, 5);
    EXPECT_FALSE(bare->hasKey("System", "ChannelConfigFile"));
    setApiToken("");
}

TEST(ScriptEnvironment, ActivityCountersAndQueueCheckTime) {
    TestProfile profile;
    RssChannel rss(profile.manager.get());
    PluginChannel plugin(profile.manager.get());
    SearchChannel search(profile.manager.get());
    ActivityCounters counters;
    EXPECT_FALSE(counters.hasAny());
    counters.countChannel(search);
    EXPECT_TRUE(counters.hasAny());
    // A search channel is counted, but it does not make the counters active. With the plug-in and
    // RSS channels added, isActive() turns true.
    EXPECT_FALSE(counters.isActive());
    counters.countChannel(plugin);
    counters.countChannel(rss);
    counters.countChannel(rss);
    ActivityCounters copy(counters);
    std::ostringstream text;
    text << copy;
    EXPECT_EQ(text.str(), "[r=2;p=1;s=1]");
    EXPECT_TRUE(copy.isActive());
    counters.reset();
    EXPECT_FALSE(counters.hasAny());

    // A fixed clock makes the differences exact. With the last check at 1000000 the full default
    // of 60 seconds remains, or 30 with the setting. With the last check at 1 the time is long
    // past, and the result is 0, not negative.
    setClockForTesting([] { return int64_t{1000000}; });
    setLastChannelQueueCheckTime(1000000);
    EXPECT_EQ(getSecondsUntilChannelQueueCheck(nullptr), 60);
    profile.debug.setInt("Debug", "ChannelQueueCheckInterval", 30);
    EXPECT_EQ(getSecondsUntilChannelQueueCheck(&profile.debug), 30);
    setLastChannelQueueCheckTime(1);
    EXPECT_EQ(getSecondsUntilChannelQueueCheck(nullptr), 0);
    setClockForTesting(nullptr);

    UpdateTimingTable table;
    // The address of this variable serves as the key, and its value plays no part.
    int key = 0;
    startUpdateTiming(table, &key);
    EXPECT_EQ(table.watches.size(), 1u);
    stopUpdateTiming(table, &key, nullptr);
    stopUpdateTiming(table, &key, nullptr);  // absent: ignored
    EXPECT_TRUE(table.watches.empty());
}
