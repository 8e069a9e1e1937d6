// The e-sync channel store.

#include "esync/channelStore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using esync::ChannelStore;

// Builds a small tree in one store and checks its count, channel order, text forms, folder
// ownership and complete dump. The later expectations rest on the earlier additions, through the
// folder and entry pointers that the add calls return. A second store supplies a folder that the
// first must disown.
TEST(ChannelStore, FoldersChannelsAndDump) {
    ChannelStore store("Root");
    EXPECT_EQ(store.getChannelCount(), 0u);
    EXPECT_EQ(store.getFolderChannels(store.getRootFolder()), nullptr);
    EXPECT_EQ(store.getRootFolder()->getData().first, "");

    esync::FolderNode* news = store.addFolder(store.getRootFolder(), "News");
    esync::FolderNode* local = store.addFolder(news, "Local");
    EXPECT_NE(news->getData().first, "");
    EXPECT_NE(news->getData().first, local->getData().first);
    store.addImportedChannel(news, "B", net::Url("http://b/"), net::Url());
    esync::ChannelEntry* a = store.addChannelEntry(news, "A", net::Url("http://a/"), net::Url("http://a/home"));
    a->readItems.push_back({"k1", "Title"});
    // An item with an empty title is dumped as its key alone, without parentheses: "<k2>", against
    // "<k1> (Title)".
    a->unreadItems.push_back({"k2", ""});
    store.addChannelEntry(local, "C", net::Url("http://c/"), net::Url());
    EXPECT_EQ(store.getChannelCount(), 3u);
    ASSERT_NE(store.getFolderChannels(news), nullptr);
    EXPECT_EQ(store.getFolderChannels(news)->front()->name, "B");
    EXPECT_EQ(store.getFolderChannels(news)->back()->name, "A");
    EXPECT_EQ(ChannelStore::formatChannelEntry(*a), "[A] <http://a/> <http://a/home>");
    EXPECT_EQ(ChannelStore::formatItem(a->readItems[0]), "<k1> [Title]");

    ChannelStore other("Other");
    EXPECT_TRUE(store.ownsFolder(local));
    EXPECT_FALSE(store.ownsFolder(other.getRootFolder()));

    std::ostringstream dump;
    store.dump(dump, "> ");
    // The ids are read back from the folders, since the test knows no more of them than that they
    // are filled in and differ. In the dump a folder's channels come before its subfolders.
    const std::string n = news->getData().first, l = local->getData().first;
    EXPECT_EQ(dump.str(), "> [:Root]\n"
                          ">   [" + n + ":News]\n"
                          ">     B <http://b/> <>\n"
                          ">     A <http://a/> <http://a/home>\n"
                          ">     - VIEWED: <k1> (Title)\n"
                          ">     - UNVIEWED: <k2>\n"
                          ">     [" + l + ":Local]\n"
                          ">       C <http://c/> <>\n");
}

}  // namespace
