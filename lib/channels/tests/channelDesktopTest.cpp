/*
 * Runs channel filters and the desktop settings of single channels against a manager that has
 * loaded three channel files written by the fixture. A filter's matches are collected as channel
 * pointers and compared by display name. Desktop settings are made when first asked for, read from
 * the channel's file, and handed out again until the channel's GUID changes. The settings tests
 * drop them at the end with forgetChannelDesktopSettings, while the channels still exist.
 */
#include "channels/channelDesktop.h"

#include <gtest/gtest.h>

#include <functional>

#include "channels/channel.h"
#include "channelObjectsTestSupport.h"

namespace channels {
namespace {

using channels_test::TestProfile;

// Pointers differ from run to run, so the tests compare names. Channels with equal names would
// merge into one entry; the fixture gives its three channels different ones.
std::set<std::string> namesOf(const std::set<Channel*>& channels) {
    std::set<std::string> names;
    for (Channel* channel : channels) names.insert(channel->getDisplayName(1, false, -1).asText());
    return names;
}

// Each channel is set up to match for its own reason: Alpha by name, folder and desktop settings,
// Beta by its description and its five update errors in a row, Gamma by its URL alone.
class ChannelFilterOverManager : public ::testing::Test {
protected:
    void SetUp() override {
        profile.writeChannel("a.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/alpha.xml\nPreferredDisplayName=Alpha news\n"
                             "[Settings]\nChannelFolder-1={f1}\n"
                             "[Desktop Settings]\nNotifyOnNewItem=1\nAutoAddNewItemsToWorkpads=W1\n");
        profile.writeChannel("b.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/beta.xml\nPreferredDisplayName=Beta\n"
                             "PreferredDescription=All about ALPHA particles\n"
                             "[State]\nNConsecutiveUpdateErrors=5\n");
        profile.writeChannel("c.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/gamma.xml\nPreferredDisplayName=Gamma\n");
        profile.manager->loadChannels();
        // A fatal failure here keeps the test body from running, so the tests can count on all
        // three channels.
        ASSERT_EQ(profile.manager->getChannels().size(), 3u);
    }
    std::set<std::string> run(const shared::ChannelFilter& filter, bool errorModePasses = false) {
        std::set<Channel*> found;
        findMatchingChannels(filter, *profile.manager, found, errorModePasses);
        return namesOf(found);
    }
    TestProfile profile;
};

// One filter is changed step by step, so each expectation depends on the settings made before it.
// The text "alpha" also finds "ALPHA" in Beta's description, which shows that case is ignored.
TEST_F(ChannelFilterOverManager, TextFoldersErrorModeAndInversion) {
    shared::ChannelFilter filter;
    filter.setFilterName("f");
    filter.setSearchText("alpha");
    filter.setSearchTextInChannelName(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Alpha news"}));
    filter.setSearchTextInChannelDescription(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Alpha news", "Beta"})) << "the preferred description";
    filter.setSearchTextInChannelName(false);
    filter.setSearchTextInChannelDescription(false);
    EXPECT_TRUE(run(filter).empty()) << "a search text with no place to look fails";
    filter.setSearchTextInChannelUrl(true);
    // As a regular expression the escaped dot stands for itself and "$" ties the match to the end
    // of the URL, which leaves Gamma.
    filter.setSearchText("gamma\\.xml$");
    filter.setUseRegExps(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Gamma"}));
    EXPECT_EQ(run(filter, true), (std::set<std::string>{"Beta", "Gamma"})) << "Beta is in error mode";
    // Inversion gives the other two channels. This run leaves errorModePasses at false, so Beta is
    // here for failing the pattern, not for its errors.
    filter.setInvertFilter(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Alpha news", "Beta"}));

    shared::ChannelFilter folders;
    folders.setFilterName("folders");
    folders.setChannelFolders({"{f1}"}, 1, true);
    EXPECT_EQ(run(folders), (std::set<std::string>{"Alpha news"}));
    EXPECT_EQ(run(shared::AlwaysPassChannelFilter()).size(), 3u);
    EXPECT_TRUE(run(shared::AlwaysFailChannelFilter()).empty());
}

// Both lookups are checked, from channel to settings and back. Comparing addresses shows that the
// second request returns the same object, so a change made through one reference is seen through
// another.
TEST_F(ChannelFilterOverManager, DesktopSettingsComeFromTheChannelFile) {
    Channel* alpha = nullptr;
    for (Channel* channel : profile.manager->getChannels())
        if (channel->getDisplayName(1, false, -1).asText() == "Alpha news") alpha = channel;
    ASSERT_NE(alpha, nullptr);
    shared::ChannelDesktopSettings& settings = getChannelDesktopSettings(*alpha);
    EXPECT_TRUE(settings.getNotifyOnNewItem());
    std::vector<std::string> workpads;
    EXPECT_TRUE(settings.getAutoAddNewItemsToWorkpads(&workpads));
    EXPECT_EQ(workpads, std::vector<std::string>{"W1"});
    EXPECT_EQ(&getChannelDesktopSettings(*alpha), &settings) << "made once";
    EXPECT_EQ(getDesktopSettingsChannel(settings), alpha);
    EXPECT_TRUE(settings.isInChannelFolder("{f1}", false));
    EXPECT_FALSE(settings.isInChannelFolder("{f2}", true));
    forgetChannelDesktopSettings(alpha);
}

// The settings made for a channel serve it until its GUID changes: a new
// GUID reads them afresh from the channel's file, anything else keeps what
// the program holds (an unsaved value shows which).
TEST_F(ChannelFilterOverManager, DesktopSettingsLastUntilTheChannelsGuidChanges) {
    // The flag kept states two things at once: that the GUID is still the same, and that the
    // settings in memory outlived the change.
    struct Case {
        const char* name;
        std::function<void(Channel&)> change;
        bool kept;
    } cases[] = {
        {"nothing", [](Channel&) {}, true},
        {"a new local channel id", [](Channel& c) { c.replaceIdentity(true, false); }, true},
        {"the file read again", [](Channel& c) { c.reload(nullptr, nullptr); }, true},
        {"a GUID it has already", [](Channel& c) { c.ensureChannelGuid(false); }, true},
        {"a new GUID", [](Channel& c) { c.replaceIdentity(false, true); }, false},
        {"a new id and GUID", [](Channel& c) { c.replaceIdentity(true, true); }, false},
    };
    for (const Case& c : cases) {
        Channel* alpha = nullptr;
        for (Channel* channel : profile.manager->getChannels())
            if (channel->getDisplayName(1, false, -1).asText() == "Alpha news") alpha = channel;
        ASSERT_NE(alpha, nullptr);
        alpha->save(true);  // the file holds the GUID, for the case that reads it again
        // The file says 1 and this unsaved value says false, so the flag read after the change
        // tells where it came from. For "nothing" it stays false; for "a new GUID" the settings
        // are read again and it is true. Hence the comparison with !c.kept below.
        getChannelDesktopSettings(*alpha).setNotifyOnNewItem(false);
        const std::string guid = alpha->getChannelGuid();
        c.change(*alpha);
        EXPECT_EQ(alpha->getChannelGuid() == guid, c.kept) << c.name;
        EXPECT_EQ(getChannelDesktopSettings(*alpha).getNotifyOnNewItem(), !c.kept) << c.name;
        EXPECT_EQ(getDesktopSettingsChannel(getChannelDesktopSettings(*alpha)), alpha) << c.name;
    }
    for (Channel* channel : profile.manager->getChannels()) forgetChannelDesktopSettings(channel);
}

}  // namespace
}  // namespace channels
