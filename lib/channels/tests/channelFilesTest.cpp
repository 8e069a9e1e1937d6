/*
 * Checks how channel files come into being, are named, and are marked as deleted, together with
 * folder paths and the walk over a machine's users. Most tests work on real files in a temporary
 * profile, and several read a file back from disk, because what counts is what a later start of
 * the program would find. The deletion tests put their own function in the archive's place to see
 * whether and when it is asked. That handler, the list of protected addresses and the delayed-save
 * settings are shared by the whole process, so the tests set them back.
 */
#include "channels/channelFiles.h"
#include "channels/rssChannel.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "channelObjectsTestSupport.h"
#include "misc/runtimeError.h"
#include "testing/profileTestSupport.h"
#include "users/allUsers.h"
#include "users/userProfile.h"
#include "tools/fileTests.h"

#include <gtest/gtest.h>

using namespace channels;
using channels_test::TestProfile;

TEST(ChannelFileNames, NewFilesAreNamedAfterTheirText) {
    TestProfile profile;
    const std::string existing = profile.dir.write("feeds/my.feed.xml", "<rss/>");
    // The cases depend on their order, because each file stays in the folder: the second a.b.c
    // address gets " (2)", and the second empty text becomes 2.channel. A text of blanks alone is
    // not treated as empty.
    struct Case {
        std::string text;
        int32_t localPort;
        // Names are cut to 200 characters before the extension is added, as the text of 300 shows.
        std::string expected;
    } cases[] = {
        {"http://a.b.c/feed", 2604, "a_b_c.channel"},
        {"https://a.b.c/other", 2604, "a_b_c (2).channel"},
        {"", 2604, "1.channel"},
        {"", 2604, "2.channel"},
        {"   ", 2604, "foobar.channel"},
        {"http://{%APP-PLUGIN-SERVER%}/plugins/myplug/x?y=1", 2604, "myplug.channel"},
        {"http://127.0.0.1:2610/plugins/p/x", 2610, "p.channel"},
        {"http://127.0.0.1:2610/plugins/p/x", 2604, "127_0_0_1.channel"},
        {"file://" + existing, 2604, "my_feed_xml.channel"},
        {existing, 2604, "my_feed_xml (2).channel"},
        {"../../no-such-dir/x", 2604, "______no-such-dir_x.channel"},
        {"a/b\\c:d*e?f\"g<h>i|j", 2604, "a_b_c_d_e_f_g_h_i_j.channel"},
        {std::string(300, 'x'), 2604, std::string(200, 'x') + ".channel"},
    };
    for (const Case& c : cases) {
        const tools::FilePath made = makeChannelFilename(c.text, profile.channelsDir, c.localPort);
        // No text may lead out of the channels folder: in "../../no-such-dir/x" each dot and slash
        // at the front becomes an underscore, six in all.
        EXPECT_EQ(made.dirPath().str(), profile.channelsDir.str()) << c.text;
        EXPECT_EQ(made.fileName(), c.expected) << c.text;
        // Making the name also creates the file, and that is what keeps the next call from
        // choosing the same name.
        EXPECT_TRUE(tools::fileExists(made)) << c.text;
    }
}

TEST(ChannelFileNames, ManyFilesForUrlsSkipTheKnownOnes) {
    TestProfile profile;
    profile.writeChannel("old.channel", "[Config]\nRssChannelUrl=http://known.test\\feed\n");
    std::vector<tools::FilePath> created;
    // Two of the four addresses get a file: the first is known already and the last repeats the
    // second. NEW.test differs from new.test in case only and counts as another address here.
    createChannelFilesForUrls(&created, profile.channelsDir,
                              {"http://known.test/feed", "http://new.test/feed", "http://NEW.test/feed", "http://new.test/feed"});
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].fileName(), "new_test.channel");
    EXPECT_EQ(created[1].fileName(), "NEW_test.channel");
    config::IniFileStore store;
    store.load(created[0]);
    EXPECT_EQ(store.getString("Config", "RssChannelUrl", ""), "http://new.test/feed");
}

TEST(ChannelFileNames, DisplayNameFromTheFile) {
    TestProfile profile;
    // The cases go down the order of choice: the preferred name, the feed's own name, the address,
    // the script's file name without its folder, the search text and, with none of these, the
    // channel file's name.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"[Config]\nPreferredDisplayName=Mine\nRssChannelUrl=http://x.test/\n[State]\nLastFeed_DisplayName=Feed\n", "Mine"},
        {"[Config]\nRssChannelUrl=http://x.test/\n[State]\nLastFeed_DisplayName=Feed\n", "Feed"},
        {"[Config]\nRssChannelUrl=http://x.test/\n", "http://x.test/"},
        {"[Config]\nScriptFilename=/scripts/weather.py\n", "weather.py"},
        {"[Search Channel Config]\nQueryString=cats\n", "Search channel: cats"},
        {"[Other]\nx=1\n", "plain.channel"},
    };
    for (const Case& c : cases) {
        const std::string path = profile.writeChannel("plain.channel", c.text);
        EXPECT_EQ(getDisplayNameFromFile(tools::FilePath(path), false), c.expected);
    }
    // A store without a file has no file name to fall back on either.
    config::MemoryStore memory("memory");
    EXPECT_EQ(getDisplayNameFromStore(memory).asText(), "???");
}

TEST(ChannelFolders, PathsAndNames) {
    tools::ChannelFolderNode root(ChannelFolderInfo(getRootChannelFolderName(), getMyChannelsFolderName()));
    tools::ChannelFolderNode* a = root.appendChild(ChannelFolderInfo("ida", "A"));
    tools::ChannelFolderNode* b = a->appendChild(ChannelFolderInfo("idb", "B"));
    // The first flag drops the leading slash, the second appends the folder's id in brackets. The
    // root's name is left out of paths below it.
    EXPECT_EQ(getChannelFolderPath(b, false, false), "/A/B");
    EXPECT_EQ(getChannelFolderPath(b, false, true), "/A/B (idb)");
    EXPECT_EQ(getChannelFolderPath(b, true, false), "A/B");
    EXPECT_EQ(getChannelFolderPath(a, false, false), "/A");
    // Asked for by itself, the root does give its name.
    EXPECT_EQ(getChannelFolderPath(&root, false, false), "/My Channels");
    EXPECT_EQ(parseStringPair("plain"), (std::pair<std::string, std::string>("plain", "plain")));
    // An empty part before the colon is replaced by something that isn't empty. A text without a
    // colon serves as both parts.
    EXPECT_FALSE(parseStringPair(":name").first.empty());
    EXPECT_EQ(parseStringPair(":name").second, "name");
}

TEST(ChannelDeletion, ProtectedChannelsStay) {
    TestProfile profile;
    const std::string path = profile.writeChannel("x.channel", "[Config]\nRssChannelUrl=http://Keep.test/feed\n");
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    RssChannel channel(profile.manager.get());
    EventList events;
    channel.load(std::move(store), nullptr, &events);
    // The host differs in case from the channel's address on purpose: protection must not depend
    // on case.
    setUndeletableFeedUrls({"http://keep.TEST/feed"});
    bool asked = false;
    setDeleteChannelArchiveHandler([&](Channel&, bool) { asked = true; });
    EXPECT_THROW(deleteChannel(channel, true), RuntimeError);
    EXPECT_FALSE(channel.isDeleted());
    // The refusal has to come before the archive is asked, or a protected channel would stay but
    // lose its items.
    EXPECT_FALSE(asked);
    // Lifts the protection for the second attempt and leaves none behind for other tests.
    setUndeletableFeedUrls({});
    deleteChannel(channel, true);
    EXPECT_TRUE(channel.isDeleted());
    EXPECT_TRUE(asked);
    // The handler refers to a local variable, so it must not stay installed after the test.
    setDeleteChannelArchiveHandler(nullptr);
    // Deletion marks the channel and leaves its file in place.
    EXPECT_TRUE(tools::fileExists(tools::FilePath(path)));
}

// The store saves late (its delayed save, a minute here): the flag must be
// in the file by the time the archive loses the channel's rows, or a
// program ended in between loads the channel back empty. A flag that
// cannot be written stops the deletion, the channel whole.
TEST(ChannelDeletion, TheFlagIsOnDiskBeforeTheArchiveIsAsked) {
    TestProfile profile;
    // With a minute's delay a flag found in the file can't come from the delayed save: the
    // deletion itself must have written it.
    config::Store::setDefaultDelayedSaveInterval(60);
    config::startDelayedSaveWorkerThread(nullptr);
    struct Case {
        const char* name;
        bool writable;
    };
    for (const Case& c : {Case{"a file that can be written", true}, Case{"a file that cannot", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = profile.writeChannel("d.channel", "[Config]\nRssChannelUrl=http://d.test/feed\n");
        auto store = std::make_unique<config::IniFileStore>();
        store->load(tools::FilePath(path));
        store->setAutoSave(true);
        store->setDelayedSaveInterval(true, -1);
        // The second case points the store at a folder that doesn't exist, so the save fails. The
        // handler would still read the original file.
        const std::string target = c.writable ? path : profile.dir.path() + "/no-such-folder/d.channel";
        store->setFilePath(tools::FilePath(target));
        RssChannel channel(profile.manager.get());
        EventList events;
        channel.load(std::move(store), nullptr, &events);
        std::string onDiskWhenAsked = "(not asked)";
        // Reads the file at the very moment the archive is asked; reading after deleteChannel
        // returns would not show the order.
        setDeleteChannelArchiveHandler([&](Channel&, bool) { onDiskWhenAsked = testing_support::readFile(path); });
        if (c.writable) {
            deleteChannel(channel, true);
            EXPECT_TRUE(channel.isDeleted());
            EXPECT_NE(onDiskWhenAsked.find("IsDeleted=1"), std::string::npos) << onDiskWhenAsked;
        } else {
            EXPECT_THROW(deleteChannel(channel, true), std::exception);
            EXPECT_FALSE(channel.isDeleted());
            EXPECT_EQ(onDiskWhenAsked, "(not asked)");
            // After the failed save the flag must not remain in memory either, or a later save
            // would delete the channel after all.
            EXPECT_FALSE(channel.getStore()->getBool("State", "IsDeleted", false));
        }
        setDeleteChannelArchiveHandler(nullptr);
    }
    config::stopDelayedSaveWorkerThread(-1);
    config::Store::setDefaultDelayedSaveInterval(0);
}

TEST(ChannelFiles, NewChannelForAUrl) {
    TestProfile profile;
    Channel* channel = createChannelForUrl(*profile.manager, "http://fresh.test/rss", nullptr, nullptr);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->getChannelFilename().fileName(), "fresh_test.channel");
    EXPECT_NE(channel->getLocalChannelId(), 0u);
    EXPECT_EQ(profile.manager->findChannelByLocalChannelId(channel->getLocalChannelId()), channel);
    config::IniFileStore file;
    // A fresh store reads the file, which proves that the id was saved and isn't only held by the
    // channel.
    file.load(channel->getChannelFilename());
    EXPECT_EQ(file.getULong("Config", "LocalChannelId", 0), channel->getLocalChannelId());
}

namespace {

// A machine whose account database lists nobody: the users come from the
// install folder's UsersDir alone.
class NoAccounts : public users::IAccountSource {
public:
    void enumHostUsers(const std::string&, std::vector<std::string>&) override {}
    bool getSessionUserName(std::string&) override { return false; }
    std::string getUserSidString(const std::string& name) override { throw RuntimeError("no account " + name); }
    bool getProfileFolder(const std::string&, tools::DirPath&) override { return false; }
    void setPrivilege(const std::string&, bool) override {}
};

}  // namespace

TEST(ChannelFiles, ForEachUserVisitsTheMachinesUsersUntilStopped) {
    users_test::TestMachine machine;
    NoAccounts accounts;
    std::vector<std::string> seen;
    // Returns whether to go on. The name is added before the comparison, so with a limit of 2 the
    // first visit gives 1 < 2, go on, and the second 2 < 2, stop.
    const UserCallback record = [&seen](users::UserProfile& user, size_t index, size_t count, void* data) {
        seen.push_back(user.getUserName() + " " + std::to_string(index) + "/" + std::to_string(count));
        return seen.size() < *static_cast<size_t*>(data);
    };
    size_t stopAfter = 99;
    // True means that the callback didn't stop the walk, which also holds when there is nobody to
    // visit.
    EXPECT_TRUE(forEachUser(record, &stopAfter, accounts)) << "no profile yet: nobody";
    EXPECT_TRUE(seen.empty());

    machine.write("install/debug.ini", machine.expand("[Debug]\nUsersDir=$ROOT/base\n"));
    // Three folders, each with a config.ini, are the users to be found. The current user "me" lies
    // outside base and isn't expected among them.
    for (const char* name : {"ann", "bob", "cy"}) machine.write(std::string("base/") + name + "/config.ini", "");
    users::UserProfile own;
    own.init(false, "me", tools::DirPath(machine.install()), tools::DirPath(machine.dir("me")),
             tools::DirPath(machine.dir("me-local")), false);
    users::setCurrentProfile(&own);

    struct Case {
        size_t stopAfter;
        bool result;
        std::vector<std::string> seen;
    };
    // The count stays 3 even when the walk stops after one user, so it is known before the first
    // call.
    const Case cases[] = {
        {99, true, {"ann 0/3", "bob 1/3", "cy 2/3"}},
        {2, false, {"ann 0/3", "bob 1/3"}},
        {1, false, {"ann 0/3"}},
    };
    for (const Case& c : cases) {
        // The callback measures its limit by the size of this list, so names left from the case
        // before would stop it too early.
        seen.clear();
        stopAfter = c.stopAfter;
        EXPECT_EQ(forEachUser(record, &stopAfter, accounts), c.result) << c.stopAfter;
        EXPECT_EQ(seen, c.seen) << c.stopAfter;
    }
}
