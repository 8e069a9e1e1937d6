/*
 * Tests how a channel's settings start, load from ini text, save back and own their hooks. Values
 * pass from a store through load() into the object and out through save(); getters supply limits
 * and defaults on the way. Settings built with a null channel act as plain defaults, while those
 * built with fakeChannel() take missing values from the installed general options and load hooks.
 * Those options are one pointer for the whole process, so the test that installs them must take
 * them out again. The hook tests share a fixture whose fake services record each hook event and
 * raised error, which shows who was told what and in which order.
 */
#include "channels/channelHook.h"
#include "channels/channelSettings.h"
#include "channels/generalOptionsSource.h"
#include "channels/tests/channelTestSupport.h"
#include "rss/itemContentFilters.h"
#include "shared/basicOptions.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace channels {
namespace {

using channels_test::fakeChannel;
using channels_test::FakeHook;
using channels_test::FakeHookFactory;
using channels_test::FakeServices;
using channels_test::savedText;
using channels_test::storeFrom;

TEST(ChannelSettingsTest, InitialValuesWithoutGeneralOptions) {
    ChannelSettings s(nullptr);
    EXPECT_TRUE(s.isAutoUpdateEnabled());
    EXPECT_EQ(s.getAutoUpdateInterval(), 86400);
    EXPECT_EQ(s.getForceUpdate(), -1);
    EXPECT_TRUE(s.allowEmptyFeeds());
    // The argument chooses between the stored value and the one in effect: -1 means that the
    // channel follows the default, and true resolves it.
    EXPECT_EQ(s.getArchiveTime(false), -1);
    EXPECT_EQ(s.getArchiveTime(true), ChannelSettings::getDefaultArchiveTime());
    EXPECT_TRUE(s.getAutoSetStrictItemUniqueness());
    EXPECT_TRUE(s.isAutoDownloadEnabled());
    EXPECT_EQ(s.getKeepOfflineFeedItemsInterval(), 7);
    EXPECT_EQ(s.getShowFeedItemsMode(false), -1);
    EXPECT_EQ(s.getShowFeedItemsWindow(true), 7);
    EXPECT_TRUE(s.isSafeFeedContentEnabled());
    EXPECT_EQ(s.getMinimumUpdateInterval(), 3600);
}

// Each stored value against what the getter gives after a load.
TEST(ChannelSettingsTest, StoredValuesOutsideTheirRangesKeepTheDefault) {
    using Getter = std::function<int64_t(const ChannelSettings&)>;
    // Each case loads a single key into a fresh object. An interval that is a number but too low
    // is raised, so 60 gives 3600, while text that isn't a usable number gives the default 86400.
    // Modes and formats outside their range fall back as well: mode 5 gives -1, and entity
    // decoding 6 gives 0 though 5 is accepted.
    struct Case {
        const char* key;
        const char* stored;
        Getter get;
        int64_t expected;
    };
    const Getter interval = [](const ChannelSettings& s) { return s.getAutoUpdateInterval(); };
    const Getter mode = [](const ChannelSettings& s) { return s.getShowFeedItemsMode(false); };
    const Getter format = [](const ChannelSettings& s) { return s.getFeedItemDescriptionFormat(false); };
    const Getter sgml = [](const ChannelSettings& s) { return s.getAdditionalSgmlEntityDecoding(); };
    const Getter archive = [](const ChannelSettings& s) { return s.getArchiveTime(false); };
    // 4102444800 doesn't fit a signed 32-bit integer, so this case fails if the time is narrowed
    // anywhere between the file and the getter.
    const Getter specific = [](const ChannelSettings& s) { return s.getSpecificUpdateTime(); };
    // 4294967295 is the largest unsigned 32-bit value and has to come back as that number, not as
    // -1.
    const Getter flags = [](const ChannelSettings& s) { return s.getOfflineFeedItemDownloadFlags(); };
    const Getter autoUpdate = [](const ChannelSettings& s) { return s.isAutoUpdateEnabled() ? 1 : 0; };
    const Case cases[] = {
        {"AutoUpdateInterval", "60", interval, 3600},
        {"AutoUpdateInterval", "7200", interval, 7200},
        {"AutoUpdateInterval", "abc", interval, 86400},
        {"AutoUpdateInterval", "99999999999999", interval, 86400},
        {"AutoUpdateInterval", "\xff\xfe\x80", interval, 86400},
        {"ShowFeedItemsMode", "5", mode, -1},
        {"ShowFeedItemsMode", "2", mode, 2},
        {"FeedItemDescriptionFormat", "9", format, -1},
        {"FeedItemDescriptionFormat", "3", format, 3},
        {"AdditionalSgmlEntityDecoding", "6", sgml, 0},
        {"AdditionalSgmlEntityDecoding", "5", sgml, 5},
        {"ArchiveTime", "-3", archive, -1},
        {"ArchiveTime", "-2", archive, -2},
        {"SpecificUpdateTime", "4102444800", specific, 4102444800},
        {"OfflineFeedItemDownloadFlags", "4294967295", flags, 4294967295},
        {"IsAutoUpdateEnabled", "0", autoUpdate, 0},
        {"IsAutoUpdateEnabled", "yes please", autoUpdate, 1},
    };
    for (const Case& c : cases) {
        auto store = storeFrom(std::string("[Settings]\n") + c.key + "=" + c.stored + "\n");
        ChannelSettings s(nullptr);
        ChannelErrorInfoList errors;
        s.load(*store, errors);
        EXPECT_EQ(c.get(s), c.expected) << c.key << "=" << c.stored;
        // Unusable values are replaced quietly; they add nothing to the error list.
        EXPECT_TRUE(errors.empty());
    }
}

TEST(ChannelSettingsTest, RaisedIntervalIsHeldAndSaved) {
    auto store = storeFrom("[Settings]\nAutoUpdateInterval=60\n");
    ChannelSettings s(nullptr);
    ChannelErrorInfoList errors;
    s.load(*store, errors);
    EXPECT_EQ(s.getAutoUpdateInterval(), 3600);
    // The raised value replaces the stored 60 instead of being applied just on reading, so saving
    // changes the file.
    s.save(*store);
    EXPECT_EQ(store->getString("Settings", "AutoUpdateInterval", ""), "3600");
}

TEST(ChannelSettingsTest, SaveLeavesReadOnlyKeysAndDropsNegativeForceUpdate) {
    auto store = storeFrom(
        "[Settings]\nForceUpdate=3\nBaseUrlOverride=http://base.example/\nFeedXmlParserOverride=rss\n"
        "DisableErrorMode=1\nChannelFolder-1=A\nChannelFolder-2=B\n");
    ChannelSettings s(nullptr);
    ChannelErrorInfoList errors;
    s.load(*store, errors);
    EXPECT_EQ(s.getForceUpdate(), 3);
    EXPECT_TRUE(s.isErrorModeDisabled());
    EXPECT_EQ(s.getBaseUrlOverride().toString(), "http://base.example/");
    EXPECT_TRUE(s.isInChannelFolder("A"));
    EXPECT_FALSE(s.isInFolderOrRoot(ChannelSettings::kRootFolderId));

    // A negative value means not set, so the save removes the key instead of writing -1.
    s.setForceUpdate(-1);
    // Changes the value in memory only. The key is read from the file but not written by a save,
    // so the store keeps the base address it had.
    s.setBaseUrlOverride(net::Url("http://changed.example/"));
    // Folders are numbered afresh on saving: B moves from number 2 to number 1, and the leftover
    // second key has to go, or the next load would find B twice.
    s.removeChannelFolder("A");
    s.save(*store);
    // The second save runs on the result of the first and must change nothing, which would show up
    // as keys lost or numbered wrongly.
    s.save(*store);
    EXPECT_FALSE(store->hasKey("Settings", "ForceUpdate"));
    EXPECT_EQ(store->getString("Settings", "BaseUrlOverride", ""), "http://base.example/");
    EXPECT_EQ(store->getString("Settings", "FeedXmlParserOverride", ""), "rss");
    EXPECT_EQ(store->getString("Settings", "DisableErrorMode", ""), "1");
    EXPECT_EQ(store->getString("Settings", "ChannelFolder-1", ""), "B");
    EXPECT_FALSE(store->hasKey("Settings", "ChannelFolder-2"));

    // A channel without any folder counts as being in the root folder. As long as it was in A or
    // B, it did not.
    s.setChannelFolders({});
    EXPECT_TRUE(s.isInFolderOrRoot(ChannelSettings::kRootFolderId));
    EXPECT_TRUE(isInAnyChannelFolder({"X", ChannelSettings::kRootFolderId}, s));
    EXPECT_FALSE(isInAnyChannelFolder({"X"}, s));
}

TEST(ChannelSettingsTest, DefaultChannelSettingsFillEveryMissingKey) {
    auto holder = std::make_unique<DefaultChannelSettings>();
    // The options object takes over the holder, so this plain pointer is valid just as long as
    // options lives.
    DefaultChannelSettings* defaults = holder.get();
    shared::BasicOptions options(std::move(holder));
    auto userConfig = storeFrom(
        "[Settings]\nAutoUpdateInterval=7200\nArchiveTime=14\nChannelFolder-1=Default folder\nAllowSVG=1\n");
    options.load(*userConfig);
    EXPECT_EQ(defaults->settings().getAutoUpdateInterval(), 7200);
    // Installs a pointer to a local object for the whole process. It must be set back to null
    // before options goes out of scope, so the checks in between use EXPECT, which doesn't leave
    // the test early.
    setGeneralOptions(&options);

    ChannelSettings fresh(fakeChannel());
    EXPECT_EQ(fresh.getAutoUpdateInterval(), 7200);  // a new channel starts as the defaults

    auto channelFile = storeFrom("[Settings]\nArchiveTime=3\n");
    ChannelSettings s(fakeChannel());
    ChannelErrorInfoList errors;
    // A value unlike both the file's and the default's, to show that a load does not simply leave
    // a missing key as it was.
    s.setAutoUpdateInterval(99999);
    s.load(*channelFile, errors);
    EXPECT_EQ(s.getAutoUpdateInterval(), 7200);  // the default's, not the value held before
    EXPECT_EQ(s.getArchiveTime(false), 3);
    // The channel file has no such key; the value comes from AllowSVG=1 in the user's defaults.
    EXPECT_TRUE(s.allowSvg());
    EXPECT_EQ(s.getChannelFolderCount(), 0u);  // folders come from the file alone

    // Loading again without the key must fall back to the default 14 and not hold on to the 3 from
    // the first load.
    channelFile->deleteKey("Settings", "ArchiveTime");
    s.load(*channelFile, errors);
    EXPECT_EQ(s.getArchiveTime(false), 14);

    auto saved = storeFrom("");
    options.save(*saved);
    EXPECT_EQ(saved->getString("Settings", "AutoUpdateInterval", ""), "7200");
    setGeneralOptions(nullptr);
}

class ChannelSettingsHookTest : public ::testing::Test {
protected:
    // Writes a small hook file and returns its full path. The file has to exist, since loading
    // reports a path without a file as missing.
    std::string hookFile(const std::string& name) { return dir_.write(name, "[Config]\nScriptFilename=x\n"); }
    testing_support::TempDir dir_;
    // Records the events sent to hooks and the errors raised. Being a fixture member, it outlives
    // the settings and hooks that the tests create as locals.
    FakeServices services_;
    FakeHookFactory factory_;
};

TEST_F(ChannelSettingsHookTest, HooksLoadUntilTheFirstGapAndReportMissingFiles) {
    const std::string one = hookFile("one.hook");
    const std::string three = hookFile("three.hook");
    const std::string broken = hookFile("broken.hook");
    // A gap in the numbering ends the list, so with keys 1 and 3 just the first hook loads and
    // nothing is reported. A hook that can't be loaded is no gap: the error is noted and the next
    // number is still read. A directory counts as a missing file, and an empty value ends the list
    // like an absent key.
    struct Case {
        std::string hooks;
        size_t loaded;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"ChannelHook1=" + one + "\nChannelHook3=" + three + "\n", 1, {}},
        {"ChannelHook1=" + dir_.file("missing.hook") + "\nChannelHook2=" + three + "\n", 1,
         {"Missing channel hook config file: " + dir_.file("missing.hook")}},
        {"ChannelHook1=" + dir_.path() + "\nChannelHook2=" + one + "\n", 1,
         {"Missing channel hook config file: " + dir_.path()}},
        {"ChannelHook1=" + broken + "\nChannelHook2=" + one + "\n", 1, {"Can't load channel hook: " + broken}},
        {"ChannelHook1=\n", 0, {}},
    };
    for (const Case& c : cases) {
        auto store = storeFrom("[Channel Hooks]\n" + c.hooks);
        ChannelSettings s(fakeChannel());
        ChannelErrorInfoList errors;
        s.load(*store, errors);
        EXPECT_EQ(s.getHookList().size(), c.loaded) << c.hooks;
        // ASSERT stops the test when the counts differ, because the loop below indexes both lists
        // by the same position.
        ASSERT_EQ(errors.size(), c.messages.size()) << c.hooks;
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].message, c.messages[i]);
        // Only the failed load has a reason to pass on in the detail.
        if (c.hooks.find("broken") != std::string::npos) {
            EXPECT_EQ(errors[0].detail, "hook file is broken");
        }
    }
    // The default settings drop hook problems silently.
    auto store = storeFrom("[Channel Hooks]\nChannelHook1=" + dir_.file("missing.hook") + "\n");
    ChannelSettings defaults(nullptr);
    ChannelErrorInfoList errors;
    defaults.load(*store, errors);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ChannelSettingsHookTest, FourHooksSaveAsThreeAndOldSectionsGo) {
    // The store is prepared with the remains of earlier hooks: sections for 1 and 2, none for 3,
    // and one for 4 that lies behind that gap.
    auto store = storeFrom(
        "[Channel Hooks]\nChannelHook1=a\n[ChannelHookConfig-1]\nk=v\n[ChannelHookSettings-1]\nk=v\n"
        "[ChannelHookConfig-2]\nk=v\n[ChannelHookSettings-2]\nk=v\n[ChannelHookConfig-4]\nk=v\n");
    ChannelSettings s(fakeChannel());
    ChannelHookList hooks;
    for (const char* name : {"h1.hook", "h2.hook", "h3.hook", "h4.hook"})
        hooks.push_back(std::make_unique<FakeHook>(hookFile(name)));
    s.setChannelHooks(std::move(hooks));
    // Four hooks with two events each make 8: all four are attached, though a save has room for
    // three.
    EXPECT_EQ(services_.hookEvents.size(), 8u);  // loaded and attached for each
    s.save(*store);
    EXPECT_EQ(store->getString("Channel Hooks", "ChannelHook3", ""), dir_.file("h3.hook"));
    EXPECT_FALSE(store->hasKey("Channel Hooks", "ChannelHook4"));
    EXPECT_EQ(store->getString("ChannelHookConfig-1", "_DisplayName", ""), dir_.file("h1.hook"));
    // The old section is removed before the hook writes its own, so the former key k doesn't
    // survive next to the new entries.
    EXPECT_FALSE(store->hasKey("ChannelHookConfig-1", "k"));
    EXPECT_EQ(store->getString("ChannelHookSettings-3", "Saved", ""), "1");
    // The clean-up stops at the first number without a section.
    EXPECT_NE(store->findSection("ChannelHookConfig-4"), nullptr);

    ChannelSettings reloaded(fakeChannel());
    ChannelErrorInfoList errors;
    reloaded.load(*store, errors);
    // The fourth hook is lost on the way through the file, without an error.
    EXPECT_EQ(reloaded.getHookList().size(), 3u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ChannelSettingsHookTest, ReplacingAndReleasingHooksTellsEachHookOnce) {
    ChannelSettings s(fakeChannel());
    ChannelHookList first;
    first.push_back(std::make_unique<FakeHook>(hookFile("keep.hook")));
    first.push_back(std::make_unique<FakeHook>(hookFile("drop.hook"), true));
    // Remembered so that the same object can be handed in again and recognised afterwards.
    ChannelHook* kept = first[0].get();
    s.setChannelHooks(std::move(first));
    // Drops the events from attaching the first two hooks, so the counts below belong to the
    // replacement alone.
    services_.hookEvents.clear();

    ChannelHookList second;
    // For a moment two owning pointers refer to the same hook, this one and the one inside s. It
    // works because setChannelHooks() recognises a hook it already holds and keeps it; destroying
    // both owners would delete the hook twice.
    second.push_back(std::unique_ptr<ChannelHook>(kept));
    second.push_back(std::make_unique<FakeHook>(hookFile("new.hook"), true));
    s.setChannelHooks(std::move(second));
    // The new hook brings loaded and attached, the dropped one detached, and the kept one nothing.
    // The new hook is attached before the old one is told to go.
    ASSERT_EQ(services_.hookEvents.size(), 3u);
    EXPECT_EQ(services_.hookEvents[0].kind, HookEventKind::loaded);
    EXPECT_EQ(services_.hookEvents[1].kind, HookEventKind::attached);
    EXPECT_EQ(services_.hookEvents[2].kind, HookEventKind::detached);
    EXPECT_EQ(services_.hookEvents[2].hookFile, dir_.file("drop.hook"));
    EXPECT_TRUE(services_.raisedErrors.empty());  // failures of these events are ignored
    ASSERT_EQ(s.getHookList().size(), 2u);
    EXPECT_EQ(s.getHookList()[0].get(), kept);

    services_.hookEvents.clear();
    s.releaseChannelHooks();
    // One event for each of the two hooks still held. The one that fails neither stops the other
    // from being told nor keeps the list from being emptied.
    EXPECT_EQ(services_.hookEvents.size(), 2u);
    EXPECT_TRUE(s.getHookList().empty());
    // On release a hook's failure is raised as an error, unlike during the replacement above,
    // where the dropped hook's failure was ignored.
    ASSERT_EQ(services_.raisedErrors.size(), 1u);
    EXPECT_EQ(services_.raisedErrors[0].message, "Can't clear channel hook: \"" + dir_.file("new.hook") + "\"");
    EXPECT_EQ(services_.raisedErrors[0].detail, "hook is gone");
}

// A caller hands the list it was given to a hook's events, which may
// replace or release the hooks meanwhile: the list it holds must stay a
// list (empty or the current one), never one that went.
TEST_F(ChannelSettingsHookTest, AListHandedOutStaysAListThroughReplacingAndReleasing) {
    ChannelSettings s(fakeChannel());
    // Before there are any hooks, the getter hands out an empty list that is not the object's own.
    // Comparing addresses shows which list a caller holds.
    const ChannelHookList& beforeAny = s.getHookList();
    EXPECT_TRUE(beforeAny.empty());
    s.setChannelHooks(ChannelHookList());  // none to none: still no list of its own
    EXPECT_EQ(&s.getHookList(), &beforeAny);

    ChannelHookList first;
    first.push_back(std::make_unique<FakeHook>(hookFile("a.hook")));
    s.setChannelHooks(std::move(first));
    const ChannelHookList& held = s.getHookList();
    ASSERT_EQ(held.size(), 1u);
    // Setting hooks must not fill the list handed out earlier: that reference stays empty while
    // the getter now returns another list.
    EXPECT_TRUE(beforeAny.empty());

    ChannelHookList second;
    second.push_back(std::make_unique<FakeHook>(hookFile("b.hook")));
    second.push_back(std::make_unique<FakeHook>(hookFile("c.hook")));
    ChannelHook* c = second[1].get();
    s.setChannelHooks(std::move(second));
    // The reference taken before the replacement sees the new hooks, so the content was exchanged
    // inside the same list object instead of a new list taking its place.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].get(), c);

    s.releaseChannelHooks();
    EXPECT_TRUE(held.empty());
    // Releasing empties the list but keeps the object. Freeing it here would leave a caller in the
    // middle of a hook event with a dangling reference.
    EXPECT_EQ(&s.getHookList(), &held);
    s.setChannelHooks(ChannelHookList());
    EXPECT_TRUE(held.empty());

    auto store = storeFrom("[Channel Hooks]\nChannelHook1=" + hookFile("d.hook") + "\n");
    ChannelErrorInfoList errors;
    s.load(*store, errors);
    // A load also puts its hooks into the list that is already there, so the old reference shows
    // the one from the file.
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST(ChannelSettingsTest, AssignmentCopiesValuesButNotHooks) {
    // Declared before the settings and hooks so that it is destroyed after them.
    FakeServices services;
    ChannelSettings source(nullptr);
    source.setAutoUpdateInterval(1234);
    source.setPendingUpdateTime(42);
    source.setAutoDownloadKeepForInterval(9);
    ChannelSettings target(fakeChannel());
    ChannelHookList hooks;
    hooks.push_back(std::make_unique<FakeHook>("/nowhere.hook"));
    target.setChannelHooks(std::move(hooks));
    services.hookEvents.clear();
    // The values come over, while the target keeps the channel it was built with and loses its
    // hooks. The source has neither a channel nor hooks.
    target = source;
    EXPECT_EQ(target.getPendingUpdateTime(), 42);
    EXPECT_EQ(target.getAutoDownloadKeepForInterval(), 9);
    EXPECT_EQ(target.getMinimumUpdateInterval(), 3600);
    EXPECT_TRUE(target.getHookList().empty());
    EXPECT_TRUE(services.hookEvents.empty());  // destroyed without events
    EXPECT_EQ(target.getChannel(), fakeChannel());
}

// The values few channels set, each alone: a fresh object holds the
// default, a set value reads back, goes with a copy and into the file (or,
// never stored, survives a load), and set back to the default it leaves
// the file as a fresh object writes it. A file holding the key gives the
// value, and an empty key read by a fresh object the default.
TEST(ChannelSettingsTest, RarelySetValuesReadCopySaveAndLoadAsBefore) {
    using Change = std::function<void(ChannelSettings&, bool set)>;
    using Get = std::function<std::string(const ChannelSettings&)>;
    struct Case {
        // Also decides which checks run: cases without a key have no ini text to read, so the loop
        // skips the part that loads from a file.
        const char* key;   // null: never stored
        // False with a key means that the value is read from the file but left alone by a save;
        // both override keys of that kind are in the table.
        bool saved;        // written by a save (else only read)
        const char* text;  // the key's text for the value
        // One function for both directions: true sets the case's value, false the default, which
        // every getter here reports as an empty string.
        Change change;
        Get get;
        std::string value;
    };
    // The filters have no text to compare, so the getter tells by the pointer whether this very
    // object is held, and a copy of the settings must share it.
    const auto filters = std::make_shared<const rss::ItemContentFilters>();
    const Case cases[] = {
        {"EncodingOverride", true, "ISO-8859-2",
         [](ChannelSettings& s, bool set) { s.setEncodingOverride(set ? "ISO-8859-2" : ""); },
         [](const ChannelSettings& s) { return s.getEncodingOverride(); }, "ISO-8859-2"},
        {"FeedXmlParserOverride", false, "rss",
         [](ChannelSettings& s, bool set) { s.setFeedXmlParserOverride(set ? "rss" : ""); },
         [](const ChannelSettings& s) { return s.getFeedXmlParserOverride(); }, "rss"},
        {"BaseUrlOverride", false, "http://base.example/",
         [](ChannelSettings& s, bool set) { s.setBaseUrlOverride(net::Url(set ? "http://base.example/" : "")); },
         [](const ChannelSettings& s) { return s.getBaseUrlOverride().toString(); }, "http://base.example/"},
        {"HtmlStripperAdjustmentCmds", true, "-script +b",
         [](ChannelSettings& s, bool set) { s.setHtmlStripperAdjustmentCmds(set ? "-script +b" : ""); },
         [](const ChannelSettings& s) { return s.getHtmlStripperAdjustmentCmds(); }, "-script +b"},
        {"ChannelSummaryTemplateFilename", true, "/templates/summary.html",
         [](ChannelSettings& s, bool set) {
             s.setChannelSummaryTemplateFilename(tools::Path(set ? "/templates/summary.html" : ""), false);
         },
         [](const ChannelSettings& s) { return s.getChannelSummaryTemplateFilename().str(); },
         "/templates/summary.html"},
        {nullptr, false, nullptr,
         [](ChannelSettings& s, bool set) {
             s.setAutoDownloadFileTypes(set ? std::vector<std::string>{"mp3", "audio/ogg"} : std::vector<std::string>());
         },
         [](const ChannelSettings& s) {
             std::string joined;
             for (const std::string& type : s.getAutoDownloadFileTypes()) joined += type + ";";
             return joined;
         },
         "mp3;audio/ogg;"},
        {nullptr, false, nullptr,
         [](ChannelSettings& s, bool set) { s.setAutoDownloadSaveDir(tools::DirPath(set ? "/downloads/" : "")); },
         [](const ChannelSettings& s) { return s.getAutoDownloadSaveDir().str(); }, "/downloads/"},
        {nullptr, false, nullptr,
         [filters](ChannelSettings& s, bool set) { s.setItemContentFilters(set ? filters : nullptr); },
         [filters](const ChannelSettings& s) {
             const auto held = s.getItemContentFilters();
             return held == nullptr ? std::string() : held == filters ? "ours" : "another";
         },
         "ours"},
    };
    const ChannelSettings fresh(nullptr);
    // What a save writes when nothing was set. Comparing with it later shows that a value set back
    // to its default leaves no trace in the file.
    const std::string pristine = savedText(fresh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ChannelSettings s(nullptr);
        EXPECT_EQ(c.get(s), "");
        c.change(s, true);
        EXPECT_EQ(c.get(s), c.value);
        ChannelSettings copy(nullptr);
        copy = s;
        EXPECT_EQ(c.get(copy), c.value);

        auto file = storeFrom("");
        s.save(*file);
        ChannelSettings loaded(nullptr);
        ChannelErrorInfoList errors;
        loaded.load(*file, errors);
        if (c.saved) {
            EXPECT_EQ(file->getString("Settings", c.key, ""), c.text);
            EXPECT_EQ(c.get(loaded), c.value);
        } else {
            // For a value that isn't saved, setting it must not change the written text at all,
            // and the reloaded object therefore holds the default.
            EXPECT_EQ(savedText(s), pristine);
            EXPECT_EQ(c.get(loaded), "");
        }
        if (c.key == nullptr) {
            // Loads text that has nothing to do with the value. A value without a key can't be
            // restored from a file, so a load has to leave it alone.
            s.load(*storeFrom("[Settings]\nAllowSVG=0\n"), errors);
            EXPECT_EQ(c.get(s), c.value);
        }

        c.change(s, false);
        EXPECT_EQ(c.get(s), "");
        EXPECT_EQ(savedText(s), pristine);
        // The copy was made while the value was set and still has it after s was reset, so it is
        // taken back on its own.
        c.change(copy, false);
        EXPECT_EQ(savedText(copy), pristine);

        if (c.key == nullptr) continue;
        auto holding = storeFrom(std::string("[Settings]\n") + c.key + "=" + c.text + "\n");
        ChannelSettings fromFile(nullptr);
        fromFile.load(*holding, errors);
        EXPECT_EQ(c.get(fromFile), c.value);
        // Saving over the store it was loaded from must keep the key in both kinds of case: a
        // saved value is written again, and a read-only one is left as it stands.
        fromFile.save(*holding);
        EXPECT_EQ(holding->getString("Settings", c.key, ""), c.text);
        ChannelSettings emptyKey(nullptr);
        // An empty key must behave like an absent one, both in the getter and in what a later save
        // writes.
        emptyKey.load(*storeFrom(std::string("[Settings]\n") + c.key + "=\n"), errors);
        EXPECT_EQ(c.get(emptyKey), "");
        EXPECT_EQ(savedText(emptyKey), pristine);
    }
}

}  // namespace
}  // namespace channels

namespace channels {
namespace {

// Readers that each find a low interval raise it without upgrading their
// shared hold, so concurrent readers cannot lock each other out.
TEST(ChannelSettingsTest, ConcurrentReadersRaiseTheIntervalSafely) {
    // The threads share this one object. Each sets 60 and reads it back 500 times, so a reader
    // often finds a low value that it or another thread has just put there.
    ChannelSettings s(nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                s.setAutoUpdateInterval(60);
                // Another thread may set 60 again between these two calls, and the getter must
                // still answer at least 3600. Misses are counted in an atomic, as several threads
                // may add to it at once.
                if (s.getAutoUpdateInterval() < 3600) ++wrong;
            }
        });
    // The threads use s and wrong by reference, so all must have ended before the count is read
    // and the locals go. If readers locked each other out, the test would hang here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace channels
