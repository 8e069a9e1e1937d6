/*
 * These tests check how a ChannelManager turns a folder of channel files into live channels and
 * keeps the two in step. Most of them write files into a TestProfile, call loadChannels(), and
 * then check the manager's look-ups, the captured log, the recorded events or the text left on
 * disk. Files have to be written before the load, and several tests call shutDown() before they
 * read files back or start a second manager on the same folder. Later tests go on with the loaded
 * channels: deletion, update requests, download targets, folders and reload. The last test needs
 * no profile and checks the GUID value type alone.
 */
#include "channels/channelFiles.h"
#include "channels/channelUrlIndex.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channelObjectsTestSupport.h"
#include "testing/logCapture.h"
#include "tools/fileTests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

using namespace channels;
using channels_test::TestProfile;

namespace {

// An empty part counts as contained, because find() gives 0 for it.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The vector is the caller's own, but the Channel objects it points to are not copied.
std::vector<Channel*> loaded(ChannelManager& manager) { return manager.getChannels(); }

// What the first save of a channel whose file held only its address writes,
// without its GUID, local channel ID and address, and with its time of
// creation left out.
const char* const kAddressOnlyFileSaved =
    "[Config]\r\nPreferredDescription=\r\nPreferredDisplayName=\r\nPreferredHomeUrl=\r\n"
    "PreferredImageHeight=-1\r\nPreferredImageUrl=\r\nPreferredImageWidth=-1\r\nSmartSubscribeSettings=\r\n"
    "SoapRequestFilename=\r\n[Settings]\r\nAdditionalSgmlEntityDecoding=0\r\nAllowEmbeddedMultimedia=0\r\n"
    "AllowEmptyFeeds=1\r\nAllowSVG=0\r\nArchiveTime=-1\r\nAutoSetStrictItemUniqueness=1\r\n"
    "AutoUpdateInterval=86400\r\nChannelSummaryTemplateFilename=\r\nEnableOfflineFeedItems=0\r\n"
    "EnableSafeFeedContent=1\r\nEncodingOverride=\r\nExcludeFromSearch=0\r\nFeedItemDescriptionFormat=-1\r\n"
    "HtmlStripperAdjustmentCmds=\r\nIsAutoDownloadEnabled=1\r\nIsAutoUpdateEnabled=1\r\n"
    "KeepOfflineFeedItemsInterval=7\r\nOfflineFeedItemDownloadFlags=0\r\nShowCompactChannelSummary=0\r\n"
    "ShowFeedItemsMode=-1\r\nShowFeedItemsWindow=0\r\nSpecificUpdateTime=0\r\nStrictItemUniqueness=0\r\n"
    "TrackRevisedItems=0\r\n[State]\r\nCreationTime=\r\nHttpETag=\r\nHttpLastModified=\r\n"
    "LastFetchTime=0\r\nLastHouseKeepingTime=0\r\nLastSuccessfulUpdateTime=0\r\nLastUpdateWasUserRequested=0\r\n"
    "NConsecutiveUpdateErrors=0\r\nTotalChannelsUpdates=0\r\nTotalFeedItemsReceived=0\r\n";

}  // namespace

// Seven files go in and three channels come out: a.channel and both.channel as RSS, b.channel as a
// plug-in. both.channel also has a search section, but its feed address decides the type.
TEST(ChannelRegistry, LoadsOnlyRssAndPluginFilesAndRemovesEmptyAndDeletedOnes) {
    TestProfile profile;
    profile.writeChannel("empty.channel", "");
    // The address is a usable one, so only IsDeleted can account for this file not becoming a
    // channel.
    profile.writeChannel("dead.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/dead\n[State]\nIsDeleted=1\n");
    profile.writeChannel("a.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed\n");
    profile.writeChannel("b.channel", "[Config]\nScriptFilename=" + profile.dir.path() + "/s.py\n");
    profile.writeChannel("c.channel", "[Search Channel Config]\nQueryString=x\n");
    profile.writeChannel("d.channel", "[Config]\nSomethingElse=1\n");
    profile.writeChannel("both.channel",
                         "[Config]\nRssChannelUrl=http://127.0.0.1:9/both\n[Search Channel Config]\nQueryString=y\n");
    // Read before the load. No file here stores a local channel ID, so the load has to hand out
    // new ones, and none may lie below this value.
    const uint32_t firstFreeId = LocalChannelId::peek();

    // The capture is set up before the load, since the lines checked further down are logged
    // during it.
    testing_support::LogCapture log("ChannelManager");
    profile.manager->loadChannels();
    const std::string text = log.text();

    std::vector<Channel*> channels = loaded(*profile.manager);
    ASSERT_EQ(channels.size(), 3u);
    int rss = 0, plugin = 0;
    std::set<uint32_t> ids;
    for (Channel* channel : channels) {
        if (dynamic_cast<RssChannel*>(channel)) ++rss;
        if (dynamic_cast<PluginChannel*>(channel)) ++plugin;
        EXPECT_GE(channel->getLocalChannelId(), firstFreeId);
        ids.insert(channel->getLocalChannelId());
        EXPECT_FALSE(channel->getChannelGuid().empty());
    }
    EXPECT_EQ(rss, 2);
    EXPECT_EQ(plugin, 1);
    // A set drops duplicates, so three entries mean three different IDs.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(profile.recorder.count("ChannelLoaded"), 3u);
    // The plug-in file names a script that is not there.
    ASSERT_EQ(profile.recorder.errors.size(), 1u);
    // A missing script is reported but does not stop the load: the plug-in channel was still
    // counted above.
    EXPECT_TRUE(contains(profile.recorder.errors[0], "Missing channel plugin script: "));

    EXPECT_TRUE(contains(text, "Skipping search channel: c.channel"));
    EXPECT_TRUE(contains(text, "Can't determine the channel type: d.channel"));
    EXPECT_TRUE(contains(text, "- Loading channel: empty.channel"));
    EXPECT_FALSE(tools::fileExists(profile.channelFile("empty.channel")));
    EXPECT_FALSE(tools::fileExists(profile.channelFile("dead.channel")));
    // c.channel and d.channel gave no channel, yet their files must stay. Not being loadable is no
    // reason for removal; only the empty file and the deleted one go.
    for (const char* kept : {"a.channel", "b.channel", "c.channel", "d.channel", "both.channel"})
        EXPECT_TRUE(tools::fileExists(profile.channelFile(kept))) << kept;

    // The new ids are in the files at once.
    config::IniFileStore file;
    file.load(tools::FilePath(profile.channelFile("a.channel")));
    // The default of 0 stands for a missing key, so the next check fails if the load did not write
    // the ID back.
    const uint32_t idOfA = file.getULong("Config", "LocalChannelId", 0);
    EXPECT_NE(idOfA, 0u);
    Channel* a = profile.manager->findChannelByLocalChannelId(idOfA);
    // ASSERT ends the test here on a null pointer, before the next line would use it.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getFeedUrl().toString(), "http://127.0.0.1:9/feed");
    // ID and GUID from the file must both lead to the same object, which ties the saved identity
    // to the one in memory.
    EXPECT_EQ(profile.manager->findChannelByGuid(file.getString("Config", "ChannelGuid", "")), a);
}

// A first start on files that hold only their feed's address (as a script
// or an import leaves them): every name a folder can hold loads, in name
// order, each channel from its own file, and each file then holds the
// channel's identity and every setting, in the same bytes for every file.
TEST(ChannelRegistry, AddressOnlyFilesLoadInOrderAndAreWrittenWhole) {
    // Taken in whole seconds before any file is written, so that each file's CreationTime must lie
    // between this and the time of its check.
    const int64_t started = static_cast<int64_t>(std::time(nullptr));
    TestProfile profile;
    // The names cover a space, a second dot, a leading dot, bytes outside ASCII and a percent
    // sequence that must not be decoded. The literal is split before "ber" because b and e are hex
    // digits and would otherwise become part of the \xbc escape. The list is deliberately not in
    // sorted order.
    const std::vector<std::string> files = {"a b.channel", "x.y.channel", ".hidden.channel", "\xc3\xbc" "ber.channel",
                                            "c%41.channel", "z.channel"};
    for (size_t n = 0; n < files.size(); ++n)
        profile.writeChannel(files[n], "[Config]\nRssChannelUrl=http://127.0.0.1:9/f" + std::to_string(n) + "\n");
    testing_support::LogCapture log("ChannelManager");
    profile.manager->loadChannels();
    ASSERT_EQ(loaded(*profile.manager).size(), files.size());
    // Runs parallel to files: logged[n] is the offset in the log of the line for files[n], or npos
    // if there is none. A smaller offset means an earlier load.
    std::vector<size_t> logged;
    for (const std::string& name : files) logged.push_back(log.text().find("- Loading channel: " + name + "\n"));
    std::vector<std::string> byName(files);
    // The expected order comes from comparePaths(), not from a plain comparison of bytes.
    std::sort(byName.begin(), byName.end(),
              [](const std::string& a, const std::string& b) { return tools::comparePaths(tools::FilePath(a), tools::FilePath(b)) < 0; });
    for (size_t n = 1; n < byName.size(); ++n) {
        // Goes from a name back to its index in files, since byName has another order than logged.
        const auto at = [&](const std::string& name) {
            return logged[std::find(files.begin(), files.end(), name) - files.begin()];
        };
        // The loop starts at 1, so this never looks at byName[0] itself. If that one was not
        // logged, its npos is the largest size_t and the comparison below fails.
        ASSERT_NE(at(byName[n]), std::string::npos) << byName[n];
        EXPECT_LT(at(byName[n - 1]), at(byName[n])) << byName[n];
    }
    for (size_t n = 0; n < files.size(); ++n) {
        const std::string path = profile.channelFile(files[n]);
        // The channel is matched by its full path, which shows that it came from this very file
        // and not just that some channel has the address.
        Channel* channel = nullptr;
        for (Channel* c : loaded(*profile.manager))
            if (c->getChannelFilename().str() == path) channel = c;
        ASSERT_NE(channel, nullptr) << files[n];
        EXPECT_EQ(channel->getFeedUrl().toString(), "http://127.0.0.1:9/f" + std::to_string(n));
        // The identity the channel holds is the file's; the rest is the
        // same text for every one.
        std::string text = testing_support::readFile(path);
        const std::string guid = "ChannelGuid=" + channel->getChannelGuid() + "\r\n";
        const std::string id = "LocalChannelId=" + std::to_string(channel->getLocalChannelId()) + "\r\n";
        const std::string url = "RssChannelUrl=http://127.0.0.1:9/f" + std::to_string(n) + "\r\n";
        // Each part includes its line end, so erasing it removes the whole line and the rest can
        // be compared with the constant. A part that is not found ends the test, as it means the
        // file holds another identity than the channel.
        for (const std::string* part : {&guid, &id, &url}) {
            const size_t at = text.find(*part);
            ASSERT_NE(at, std::string::npos) << files[n] << ": " << *part;
            text.erase(at, part->size());
        }
        // And the time it was made, in the text without it.
        const size_t created = text.find("CreationTime=");
        ASSERT_NE(created, std::string::npos);
        // The value runs from behind the equals sign to the '\r'. Only these digits are erased
        // later, which leaves "CreationTime=\r\n" as the constant has it.
        const size_t from = created + std::strlen("CreationTime="), to = text.find('\r', from);
        const int64_t creationTime = std::stoll(text.substr(from, to - from));
        EXPECT_GE(creationTime, started);
        EXPECT_LE(creationTime, static_cast<int64_t>(std::time(nullptr)));
        text.erase(from, to - from);
        // The comparison is exact, so a setting that is added, renamed, reordered or given another
        // default needs the same change in kAddressOnlyFileSaved.
        EXPECT_EQ(text, kAddressOnlyFileSaved) << files[n];
    }
}

// When this test program began, as the kernel counts it (its start time
// in clock ticks after boot, and the boot's time).
std::filesystem::file_time_type programStart() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Field 2 is the program's name in parentheses, and it may itself hold blanks or a ')'.
    // Searching from the end finds the bracket that closes it, and the 2 skips that bracket and
    // the blank, so the stream starts at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Reads and drops 19 fields, so the next one read is field 22, the start time in ticks.
    for (int i = 3; i < 22 && fields >> field;) ++i;  // fields 3 to 21
    long long ticks = 0;
    fields >> ticks;
    std::ifstream bootFile("/proc/stat");
    long long boot = 0;
    // The line "btime N" gives the boot time in seconds since the epoch. "btime " is six
    // characters long, hence the substr(6).
    for (std::string line; std::getline(bootFile, line);)
        if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
    // Multiplying before dividing keeps the part below a second: at 100 ticks a second, 12345
    // ticks give 123450 ms, where dividing first would give 123 s.
    const auto sinceEpoch = std::chrono::seconds(boot) + std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
    // last_write_time() works in the file clock, whose epoch need not be that of the system clock,
    // so the time has to be converted before it can be used there.
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(sinceEpoch));
}

// What a save killed before its rename leaves beside a channel file goes at
// the next load: only names of that shape, only beside channel files, and
// only when it was written before this run began (a run killed and started
// again at once leaves young ones), never one a save of this run may still
// be writing.
TEST(ChannelRegistry, UnfinishedSavesBesideChannelFilesAreRemovedAtLoad) {
    TestProfile profile;
    profile.writeChannel("c7.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/a\n");
    // The address differs from that of c7.channel, so the last check would show if a leftover's
    // content had taken the place of the real file's.
    const std::string text = "[Config]\nRssChannelUrl=http://127.0.0.1:9/b\n";
    // One leftover: its name, how its age is set and whether the load must remove it. With old and
    // beforeThisRun both false the file keeps the time of its writing, which falls within this
    // run.
    struct Case {
        const char* name;
        bool old;
        bool removed;
        bool beforeThisRun = false;  // a second before the program began
    };
    // Names that must go have a leading dot, a channel name, ".channel." and exactly six letters
    // or digits. Each kept one breaks a single part of that shape, except .c9, which has the right
    // shape but is too young. Only c7 has a channel file of its own here, so removal does not
    // depend on one.
    const std::vector<Case> cases = {
        {".c7.channel.Ab3dE9", true, true},        {".News of the day.channel.000000", true, true},
        {".c6.channel.Kk5Kk5", false, true, true}, {".c9.channel.Zz9Zz9", false, false},  // written just now
        {".c8.channel.Ab3dE", true, false},                                               // five characters
        {".c8.channel.Ab3dE9x", true, false},                                             // seven
        {".c8.channel.Ab-dE9", true, false},       {"c8.channel.Ab3dE9", true, false},    // no leading dot
        {".channel.Ab3dE9", true, false},                                                 // no channel name
        {".c8.ini.Ab3dE9", true, false},           {".c8.channel.Ab3dE9.bak", true, false},
    };
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const Case& c : cases) {
        profile.writeChannel(c.name, text);
        // The time is set after the write, because writing gives the file the present time.
        if (c.old) std::filesystem::last_write_time(profile.channelFile(c.name), hourAgo);
        // Before this run (younger than a minute while the test program has
        // run less than that). A time past the start, which the later of the
        // two once was, is "this run" to the load, so the case failed in a
        // test program that had run half a minute before it.
        if (c.beforeThisRun)
            std::filesystem::last_write_time(profile.channelFile(c.name), programStart() - std::chrono::seconds(1));
    }
    profile.manager->loadChannels();
    for (const Case& c : cases) EXPECT_EQ(tools::fileExists(profile.channelFile(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(tools::fileExists(profile.channelFile("c7.channel")));
    // Leftovers that stay on disk must not be loaded as channels either, so c7.channel is the only
    // one.
    ASSERT_EQ(loaded(*profile.manager).size(), 1u);
    EXPECT_EQ(loaded(*profile.manager).front()->getFeedUrl().toString(), "http://127.0.0.1:9/a");
}

// Both files claim the same ID and GUID. The one loaded first keeps them, and the other gets new
// ones in memory and in its file.
TEST(ChannelRegistry, StoredIdsAreReservedAndDuplicateIdentitiesAreReplaced) {
    TestProfile profile;
    const std::string guid = "{11111111-2222-3333-4444-555555555555}";
    profile.writeChannel("first.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/one\nLocalChannelId=57000\n"
                                          "ChannelGuid=" + guid + "\n");
    profile.writeChannel("second.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/two\nLocalChannelId=57000\n"
                                           "ChannelGuid=" + guid + "\n");
    testing_support::LogCapture log;
    profile.manager->loadChannels();
    // The stored 57000 must also move the counter on, or a later new channel could be given an ID
    // that is in use.
    EXPECT_GE(LocalChannelId::peek(), 57001u);

    ASSERT_EQ(profile.manager->getChannelCount(), 2u);
    Channel* first = profile.manager->findChannelByLocalChannelId(57000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getChannelFilename().fileName(), "first.channel");
    EXPECT_EQ(first->getChannelGuid(), guid);
    // Only the file name counts in this look-up, and without regard to case: the folder is a
    // made-up one and the name is in capitals, yet second.channel is found.
    Channel* second = profile.manager->findChannelByFilename(tools::Path("/elsewhere/SECOND.channel"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->getLocalChannelId(), 57000u);
    EXPECT_NE(second->getLocalChannelId(), 0u);
    EXPECT_NE(second->getChannelGuid(), guid);
    // The look-ups by ID and by GUID must both know the replacement, not the identity that was
    // read from the file.
    EXPECT_EQ(profile.manager->findChannelByLocalChannelId(second->getLocalChannelId()), second);
    EXPECT_EQ(profile.manager->findChannelByGuid(second->getChannelGuid()), second);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "second.channel has the local channel ID [57000] of another channel"));
    EXPECT_TRUE(contains(text, "second.channel has the channel GUID " + guid + " of another channel"));

    // The replacement is in the file, so the next start sees two channels.
    profile.shutDown();
    config::IniFileStore file;
    file.load(tools::FilePath(profile.channelFile("second.channel")));
    EXPECT_NE(file.getULong("Config", "LocalChannelId", 0), 57000u);
    EXPECT_NE(file.getString("Config", "ChannelGuid", ""), guid);
}

TEST(ChannelRegistry, BadFilesAreSkippedAndTheOthersLoad) {
    TestProfile profile;
    // The fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    profile.writeChannel("garbage.channel", garbage);
    // The key is cut off in its middle, so the file has no RssChannelUrl and its type can't be
    // told.
    profile.writeChannel("truncated.channel", "[Config]\nRssChann");
    // Both values hold broken UTF-8, but the keys are whole, so this file must still give a
    // channel.
    profile.writeChannel("badutf8.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/\xff\xfe\xc3\n"
                                            "PreferredDisplayName=\xe2\x82\n");
    // Filled up to at least 10 MiB (10 << 20 = 10485760 bytes). Each key is named after the size
    // reached so far, which grows with every line, so no key occurs twice. The address comes
    // first, and size alone must not keep the channel from loading.
    std::string huge = "[Config]\nRssChannelUrl=http://127.0.0.1:9/huge\n[Junk]\n";
    while (huge.size() < 10u << 20) huge += "Key" + std::to_string(huge.size()) + "=" + std::string(200, 'x') + "\n";
    profile.writeChannel("huge.channel", huge);
    profile.writeChannel("good.channel", "[Config]\nRssChannelUrl=http://127.0.0.1:9/good\n");
    profile.writeChannel("folder.channel/inner", "x");  // a folder named like a channel file

    testing_support::LogCapture log("ChannelManager");
    profile.manager->loadChannels();
    ChannelSet found;
    EXPECT_TRUE(profile.manager->findChannelsByUrl("http://127.0.0.1:9/good", &found));
    // With nullptr for the set the look-up only answers whether there is a match.
    EXPECT_TRUE(profile.manager->findChannelsByUrl("http://127.0.0.1:9/huge", nullptr));
    EXPECT_TRUE(profile.manager->findChannelByFilename(tools::Path("badutf8.channel")) != nullptr);
    EXPECT_EQ(profile.manager->findChannelByFilename(tools::Path("garbage.channel")), nullptr);
    EXPECT_EQ(profile.manager->findChannelByFilename(tools::Path("truncated.channel")), nullptr);
    EXPECT_TRUE(contains(log.text(), "Can't determine the channel type: truncated.channel"));
}

TEST(ChannelRegistry, MissingChannelsFolderLoadsNothing) {
    TestProfile profile;
    // A second manager is pointed at a folder that was never made. The load must come back with no
    // channels rather than fail.
    ChannelManager manager(tools::DirPath(profile.dir.path() + "/nowhere/"), profile.logsDir, nullptr);
    manager.loadChannels();
    EXPECT_EQ(manager.getChannelCount(), 0u);
}

TEST(ChannelRegistry, LookUpsByUrlAndTheUrlIndex) {
    TestProfile profile;
    profile.writeChannel("x.channel", "[Config]\nRssChannelUrl=http://Example.test/a/feed\n");
    profile.writeChannel("y.channel", "[Config]\nRssChannelUrl=http://other.test/feed\n");
    profile.manager->loadChannels();

    ChannelSet out;
    // The manager's look-up ignores case in the whole address, path included, and takes a
    // backslash for a slash.
    EXPECT_TRUE(profile.manager->findChannelsByUrl("HTTP://example.test\\a/FEED", &out));
    ASSERT_EQ(out.size(), 1u);
    Channel* x = *out.begin();
    EXPECT_EQ(x->getChannelFilename().fileName(), "x.channel");
    EXPECT_TRUE(profile.manager->findChannelsByUrl("http://other.test/feed", nullptr));
    EXPECT_FALSE(profile.manager->findChannelsByUrl("http://third.test/feed", nullptr));

    ChannelUrlIndex index;
    index.build(*profile.manager);
    // The nullptr is a marker. A miss must leave it in the set, while a hit must replace the
    // content, so that afterwards only x is there.
    std::set<Channel*> hits{nullptr};
    EXPECT_FALSE(index.findChannels("HTTP://example.test/a/feed", hits));
    EXPECT_EQ(hits, std::set<Channel*>{nullptr});  // left alone
    EXPECT_TRUE(index.findChannels("  http://Example.test\\a/feed \t", hits));
    EXPECT_EQ(hits, std::set<Channel*>{x});
}

TEST(ChannelRegistry, DeletedChannelIsRetiredAndStaysUsable) {
    TestProfile profile;
    profile.writeChannel("x.channel", "[Config]\nRssChannelUrl=http://example.test/feed\n");
    profile.manager->loadChannels();
    Channel* x = profile.manager->findChannelByFilename(tools::Path("x.channel"));
    ASSERT_NE(x, nullptr);
    // Noted before the deletion, to try the look-ups with them afterwards.
    const uint32_t id = x->getLocalChannelId();
    const std::string guid = x->getChannelGuid();

    // Deletion takes the channel out of every look-up but does not free it, so code that still
    // holds the pointer can go on reading it, as the checks below do.
    profile.manager->deleteChannel(x, nullptr, nullptr);
    EXPECT_TRUE(x->isDeleted());
    EXPECT_FALSE(profile.manager->isValidChannel(x));
    EXPECT_EQ(profile.manager->findChannelByLocalChannelId(id), nullptr);
    EXPECT_EQ(profile.manager->findChannelByGuid(guid), nullptr);
    EXPECT_EQ(profile.manager->findChannelByFilename(tools::Path("x.channel")), nullptr);
    EXPECT_FALSE(profile.manager->findChannelsByUrl("http://example.test/feed", nullptr));
    EXPECT_FALSE(profile.manager->requestChannelUpdate(x, 8));
    EXPECT_EQ(x->getFeedUrl().toString(), "http://example.test/feed");  // still a valid object

    // The next load removes the file that was flagged.
    profile.shutDown();
    // Removal takes two steps: the deletion flags the file, and the load of a later manager on the
    // same folder takes it off the disk.
    ChannelManager again(profile.channelsDir, profile.logsDir, nullptr);
    again.loadChannels();
    EXPECT_EQ(again.getChannelCount(), 0u);
    EXPECT_FALSE(tools::fileExists(profile.channelFile("x.channel")));
}

namespace {
// Notes each update request instead of carrying it out, so updateAllChannels() can be tested
// without fetching anything. This relies on the base class making its requests through the virtual
// method.
class RecordingManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    bool requestChannelUpdate(Channel* channel, uint32_t flags) override {
        requests.emplace_back(channel, flags);
        return true;
    }
    // In the order of the calls, each with the flags it was given.
    std::vector<std::pair<Channel*, uint32_t>> requests;
};
}  // namespace

TEST(ChannelRegistry, UpdateAllChannelsSkipsErrorModeOnRequest) {
    TestProfile profile;
    profile.writeChannel("ok.channel", "[Config]\nRssChannelUrl=http://ok.test/\n");
    // Five errors in a row, as stored in the file, are enough to put the channel in error mode
    // from the start.
    profile.writeChannel("bad.channel", "[Config]\nRssChannelUrl=http://bad.test/\n[State]\nNConsecutiveUpdateErrors=5\n");
    // The profile's own manager is left unused, since only this one records the requests.
    RecordingManager manager(profile.channelsDir, profile.logsDir, nullptr);
    manager.loadChannels();
    // With false both channels are asked for, the failing one too; with true, further down,
    // bad.channel is left out.
    manager.updateAllChannels(false);
    EXPECT_EQ(manager.requests.size(), 2u);
    for (const auto& request : manager.requests) EXPECT_EQ(request.second, 8u);
    // Cleared so that the second count does not include the first pass.
    manager.requests.clear();
    manager.updateAllChannels(true);
    ASSERT_EQ(manager.requests.size(), 1u);
    EXPECT_EQ(manager.requests[0].first->getChannelFilename().fileName(), "ok.channel");
    // Nothing is checked after this; the test only needs the state changes and the stop to return.
    manager.setState(ChannelManager::STARTING);
    manager.setState(ChannelManager::ACTIVE);
    manager.stop(1, nullptr);
}

TEST(ChannelRegistry, AutoDownloadTargetsAndEvents) {
    TestProfile profile;
    // The ID is fixed in the file so that the calls below can name the channel by it.
    profile.writeChannel("x.channel", "[Config]\nRssChannelUrl=http://example.test/feed\nLocalChannelId=91000\n");
    profile.manager->loadChannels();
    profile.manager->setDownloadFolders(tools::DirPath("/downloads/"), tools::DirPath(), 0);

    // Marker values: for an ID that no channel has, the call must return false and leave both of
    // them as they are.
    tools::DirPath folder("/kept/");
    int64_t expiry = 77;
    EXPECT_FALSE(profile.manager->getAutoDownloadTarget(12345, &folder, &expiry));
    EXPECT_EQ(folder.str(), "/kept/");
    EXPECT_EQ(expiry, 77);
    folder = tools::DirPath();
    // The second folder is empty at this point, so the first one is used.
    EXPECT_TRUE(profile.manager->getAutoDownloadTarget(91000, &folder, &expiry));
    EXPECT_EQ(folder.str(), "/downloads/");
    EXPECT_EQ(expiry, 77);  // an interval of 0 keeps the caller's value
    // Now the second folder is set and goes before the first. The interval of -1 makes the expiry
    // 0, where the 0 used before left it alone.
    profile.manager->setDownloadFolders(tools::DirPath("/downloads/"), tools::DirPath("/mine/"), -1);
    folder = tools::DirPath();
    EXPECT_TRUE(profile.manager->getAutoDownloadTarget(91000, &folder, &expiry));
    EXPECT_EQ(folder.str(), "/mine/");
    EXPECT_EQ(expiry, 0);

    // The last value of each record is the local channel ID. An event is passed on only if a
    // channel with that ID is loaded.
    profile.manager->onAutoDownloadCompleted({"http://example.test/a.mp3", tools::FilePath("/mine/a.mp3"), 4, 91000});
    profile.manager->onAutoDownloadCleanup({"http://example.test/a.mp3", tools::FilePath("/mine/a.mp3"), 4, 5});
    EXPECT_EQ(profile.recorder.count("ChannelAutoDownloadCompleted"), 1u);
    EXPECT_EQ(profile.recorder.count("ChannelAutoDownloadCleanup"), 0u);  // no channel 5
}

TEST(ChannelRegistry, FolderMembershipIsKeptAndFound) {
    TestProfile profile;
    profile.writeChannel("in.channel", "[Config]\nRssChannelUrl=http://in.test/\n[Settings]\nChannelFolder-1=idb\n");
    profile.writeChannel("out.channel", "[Config]\nRssChannelUrl=http://out.test/\n[Settings]\nChannelFolder-1=other\n");
    profile.manager->loadChannels();
    // The tree is ROOT > ida > idb. in.channel belongs to idb, while out.channel names a folder
    // that is not in the tree. The pointer a refers to a node inside root and is not owned here.
    tools::ChannelFolderNode root(ChannelFolderInfo("ROOT", "My Channels"));
    tools::ChannelFolderNode* a = root.appendChild(ChannelFolderInfo("ida", "A"));
    a->appendChild(ChannelFolderInfo("idb", "B"));

    ChannelSet found;
    // Without subfolders only direct members count, and ida has none. The next call goes down into
    // idb and finds in.channel.
    getChannelsInFolder(*profile.manager, "ida", false, found, &root);
    EXPECT_TRUE(found.empty());
    getChannelsInFolder(*profile.manager, "ida", true, found, &root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ((*found.begin())->getChannelFilename().fileName(), "in.channel");

    // Saving and loading again keeps the folders.
    for (Channel* channel : profile.manager->getChannels()) channel->save(true);
    profile.shutDown();
    config::IniFileStore file;
    file.load(tools::FilePath(profile.channelFile("in.channel")));
    EXPECT_EQ(file.getString("Settings", "ChannelFolder-1", ""), "idb");
}

TEST(ChannelRegistry, ReloadReadsTheFileAgain) {
    TestProfile profile;
    const std::string path =
        profile.writeChannel("r.channel", "[Config]\nRssChannelUrl=http://r.test/\nPreferredDisplayName=Before\n");
    profile.manager->loadChannels();
    Channel* channel = profile.manager->findChannelByFilename(tools::Path("r.channel"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(shortChannelName(channel, false), "Before");
    const uint32_t id = channel->getLocalChannelId();
    {
        // The block ends the edit before the reload, so that the change is on disk and the store
        // is gone by then.
        config::IniFileStore edit;
        edit.load(tools::FilePath(path));
        edit.setVal("Config", "PreferredDisplayName", "After");
        edit.save(true);
    }
    EventList events;
    // The reload refreshes the same object: the pointer from before stays in use, and the local
    // channel ID must not change even though everything is read again.
    channel->reload(nullptr, &events);
    EXPECT_EQ(shortChannelName(channel, false), "After");
    EXPECT_EQ(channel->getLocalChannelId(), id);
}

// A channel's GUID is any text its file holds: the program's own form is
// kept as bytes, every other text as itself, and either way the channel
// answers, saves and is found by exactly that text (a text that differs in
// case or a bracket is another GUID). A second file with a GUID taken gets
// a new one; a deleted channel is found no more and the others still are.
TEST(ChannelRegistry, ChannelsAreFoundByExactlyTheGuidTheirFilesHold) {
    struct Case {
        const char* file;
        const char* guid;
    };
    // Near misses of one another: lower.channel differs from program.channel only in case,
    // separator.channel has an underscore for the first hyphen, and short.channel has 35
    // characters instead of 36. Each must still count as a GUID of its own.
    const Case cases[] = {
        {"program.channel", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"lower.channel", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"braced.channel", "{6F9619FF-8B86-D011-B42D-00C04FC964FE}"},
        {"zeros.channel", "00000000-0000-0000-0000-000000000000"},
        {"ones.channel", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
        {"text.channel", "not a guid at all"},
        {"separator.channel", "6F9619FF_8B86-D011-B42D-00C04FC964FF"},
        {"short.channel", "6F9619FF-8B86-D011-B42D-00C04FC964F"},
    };
    TestProfile profile;
    int n = 0;
    // Each file gets its own address, /0 to /7, so that only the GUIDs can clash.
    for (const Case& c : cases)
        profile.writeChannel(c.file, "[Config]\nRssChannelUrl=http://127.0.0.1:9/" + std::to_string(n++) +
                                         "\nChannelGuid=" + c.guid + "\n");
    // Sorts after program.channel, so it is the one whose GUID is taken.
    profile.writeChannel("zz-copy.channel",
                         "[Config]\nRssChannelUrl=http://127.0.0.1:9/copy\nChannelGuid=" + std::string(cases[0].guid) +
                             "\n");
    profile.manager->loadChannels();
    ASSERT_EQ(profile.manager->getChannelCount(), std::size(cases) + 1);

    for (const Case& c : cases) {
        Channel* channel = profile.manager->findChannelByFilename(tools::Path(c.file));
        ASSERT_NE(channel, nullptr) << c.file;
        EXPECT_EQ(channel->getChannelGuid(), c.guid) << c.file;
        EXPECT_EQ(profile.manager->findChannelByGuid(c.guid), channel) << c.guid;
    }
    Channel* copy = profile.manager->findChannelByFilename(tools::Path("zz-copy.channel"));
    ASSERT_NE(copy, nullptr);
    const std::string newGuid = copy->getChannelGuid();
    EXPECT_NE(newGuid, cases[0].guid);
    EXPECT_EQ(profile.manager->findChannelByGuid(newGuid), copy);
    // Each of these is close to a GUID that is held: another last digit, one letter in lower case,
    // brackets added, or the plain text in capitals. The empty text must find nothing either.
    for (const char* unknown : {"6F9619FF-8B86-D011-B42D-00C04FC964FD", "6F9619FF-8B86-D011-B42D-00C04FC964Ff",
                                "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "NOT A GUID AT ALL", ""})
        EXPECT_EQ(profile.manager->findChannelByGuid(unknown), nullptr) << unknown;

    Channel* gone = profile.manager->findChannelByFilename(tools::Path("program.channel"));
    profile.manager->deleteChannel(gone, nullptr, nullptr);
    EXPECT_EQ(profile.manager->findChannelByGuid(cases[0].guid), nullptr);
    // Dropping one GUID must not take with it the entry that differs from it only in case.
    EXPECT_EQ(profile.manager->findChannelByGuid(cases[1].guid),
              profile.manager->findChannelByFilename(tools::Path("lower.channel")));
    EXPECT_EQ(profile.manager->findChannelByGuid(newGuid), copy);

    profile.shutDown();
    for (const Case& c : cases) {
        // This channel was deleted above, so its file is left out of the check.
        if (std::string(c.file) == "program.channel") continue;
        config::IniFileStore file;
        file.load(tools::FilePath(profile.channelFile(c.file)));
        EXPECT_EQ(file.getString("Config", "ChannelGuid", ""), c.guid) << c.file;
    }
    config::IniFileStore copied;
    copied.load(tools::FilePath(profile.channelFile("zz-copy.channel")));
    // The replacement GUID must last beyond the session, or the copy would clash with
    // program.channel's GUID again at a later load.
    EXPECT_EQ(copied.getString("Config", "ChannelGuid", ""), newGuid);
}

// The GUID a channel holds: set, copied and compared as the text it was
// given, whatever its form.
TEST(ChannelGuid, HoldsExactlyTheTextItWasGiven) {
    // Besides well-formed GUIDs there are texts just off the form: brackets, a G that is no hex
    // digit, a blank at the end and a single letter. None may be trimmed, refused or changed in
    // case.
    const char* texts[] = {"",
                           "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                           "6f9619ff-8b86-d011-b42d-00c04fc964ff",
                           "00000000-0000-0000-0000-000000000000",
                           "00000000-0000-0000-0000-000000000001",
                           "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                           "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                           "6F9619FF-8B86-D011-B42D-00C04FC964FG",
                           "6F9619FF-8B86-D011-B42D-00C04FC964FF ",
                           "x"};
    for (const char* text : texts) {
        ChannelGuid guid;
        guid.assign(text);
        EXPECT_EQ(guid.text(), text);
        EXPECT_EQ(guid.empty(), std::string(text).empty()) << text;
        const ChannelGuid copy = guid;
        EXPECT_EQ(copy.text(), text);
        // Compares every pair, 10 by 10. The texts all differ, so each may equal only itself,
        // including the pair that differs only in case.
        for (const char* other : texts) EXPECT_EQ(guid == other, std::string(text) == other) << text << " / " << other;
    }
    // A GUID that was never assigned must behave like one that was given the empty text.
    ChannelGuid fresh;
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.text(), "");
    EXPECT_TRUE(fresh == "");
}
