#include "channels/channelDesktop.h"

#include <gtest/gtest.h>

#include "channels/channel.h"
#include "channelObjectsTestSupport.h"

namespace channels {
namespace {

using channels_test::TestProfile;

std::set<std::string> namesOf(const std::set<Channel*>& channels) {
    std::set<std::string> names;
    for (Channel* channel : channels) names.insert(channel->getDisplayName(1, false, -1).asText());
    return names;
}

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
        ASSERT_EQ(profile.manager->getChannels().size(), 3u);
    }
    std::set<std::string> run(const shared::ChannelFilter& filter, bool errorModePasses = false) {
        std::set<Channel*> found;
        findMatchingChannels(filter, *profile.manager, found, errorModePasses);
        return namesOf(found);
    }
    TestProfile profile;
};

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
    filter.setSearchText("gamma\\.xml$");
    filter.setUseRegExps(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Gamma"}));
    EXPECT_EQ(run(filter, true), (std::set<std::string>{"Beta", "Gamma"})) << "Beta is in error mode";
    filter.setInvertFilter(true);
    EXPECT_EQ(run(filter), (std::set<std::string>{"Alpha news", "Beta"}));

    shared::ChannelFilter folders;
    folders.setFilterName("folders");
    folders.setChannelFolders({"{f1}"}, 1, true);
    EXPECT_EQ(run(folders), (std::set<std::string>{"Alpha news"}));
    EXPECT_EQ(run(shared::AlwaysPassChannelFilter()).size(), 3u);
    EXPECT_TRUE(run(shared::AlwaysFailChannelFilter()).empty());
}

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

}  // namespace
}  // namespace channels
