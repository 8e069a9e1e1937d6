/*
 * Checks how a channel folder tree is written to and rebuilt from the section "Channel Folders".
 * Each node becomes one key whose dotted suffix is its path of child positions, and whose value
 * joins GUID and name with a colon. The tests save trees and reload them, or write the keys by
 * hand to reach gaps, odd values and great depth, and compare the outcome by text or by node
 * count.
 */
#include "config/store.h"
#include "tools/channelFolderTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tools::ChannelFolderInfo;
using tools::ChannelFolderNode;

const char kFoldersSection[] = "Channel Folders";

// "name(child child(...))": the tree's names, children in order.
std::string shape(const ChannelFolderNode* node) {
    // A leaf is its bare name, so a root with children a and b gives "root(a b)"; GUIDs do not
    // show up here and need checks of their own.
    std::string text = node->getData().second;
    if (node->getChildren().empty()) return text;
    text += '(';
    bool first = true;
    for (const ChannelFolderNode* child : node->getChildren()) {
        if (!first) text += ' ';
        first = false;
        text += shape(child);
    }
    return text + ')';
}

std::vector<std::string> keys(config::MemoryStore& store) {
    std::vector<std::string> names;
    store.getKeyNames(kFoldersSection, names);
    return names;
}

TEST(ChannelFolderTreeStore, SaveThenLoadKeepsEveryNodeAndItsOrder) {
    ChannelFolderNode root(ChannelFolderInfo("R-GUID", "All channels"));
    ChannelFolderNode* news = root.appendChild(ChannelFolderInfo("N-GUID", "News: world"));
    root.appendChild(ChannelFolderInfo("T-GUID", "Tech"));
    // Prepending moves the earlier children up by one, so News is child 1 and Tech child 2 in the
    // saved keys.
    root.prependChild(ChannelFolderInfo("A-GUID", "Archive"));
    news->appendChild(ChannelFolderInfo("N2", "Zeta"));
    news->appendChild(ChannelFolderInfo("N1", "Alpha"));
    ChannelFolderNode* alpha = news->getChildren().back();
    alpha->appendChild(ChannelFolderInfo("N11", "Deep"));

    config::MemoryStore store;
    store.setAutoSave(true);
    tools::saveChannelFolderTree(store, &root);
    // Seven keys are written with auto-save on, yet they must lead to a single save.
    EXPECT_EQ(store.saveCount(), 1);
    EXPECT_EQ(store.getString(kFoldersSection, "Node-0", ""), "R-GUID:All channels");
    EXPECT_EQ(store.getString(kFoldersSection, "Node-0.1", ""), "N-GUID:News: world");
    // The path reads root, child 1 (News), its child 1 (Alpha), its child 0 (Deep).
    EXPECT_EQ(store.getString(kFoldersSection, "Node-0.1.1.0", ""), "N11:Deep");
    EXPECT_EQ(keys(store).size(), 7u);

    std::unique_ptr<ChannelFolderNode> loaded = tools::loadChannelFolderTree(store);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(shape(loaded.get()), "All channels(Archive News: world(Zeta Alpha(Deep)) Tech)");
    EXPECT_EQ(shape(loaded.get()), shape(&root));
    tools::ChannelFolderIndex index;
    index.rebuild(loaded.get());
    ASSERT_NE(index.find("N11"), nullptr);
    EXPECT_EQ(index.find("N11")->getParent()->getData().second, "Alpha");

    // Numbering restarts: a smaller tree leaves no stale keys behind.
    root.removeChildNode(news);
    // removeChildNode only unlinks the node, so the test takes ownership of it and its subtree
    // here.
    std::unique_ptr<ChannelFolderNode> removed(news);
    store.setVal(kFoldersSection, "Unrelated", "x");
    tools::saveChannelFolderTree(store, &root);
    // Saving replaces the whole section, so Unrelated goes too; Tech moves from Node-0.2 to
    // Node-0.1.
    EXPECT_EQ(keys(store), (std::vector<std::string>{"Node-0", "Node-0.0", "Node-0.1"}));
    EXPECT_EQ(shape(tools::loadChannelFolderTree(store).get()), "All channels(Archive Tech)");

    tools::saveChannelFolderTree(store, nullptr);
    EXPECT_TRUE(keys(store).empty());
    EXPECT_EQ(tools::loadChannelFolderTree(store), nullptr);
}

TEST(ChannelFolderTreeStore, AMissingOrEmptyChildKeyEndsTheChildren) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> values;
        const char* shape;  // null: no tree
    };
    // Child numbers are tried from 0 up, and the first missing or empty one ends that list: in the
    // first row Node-0.1 is absent, so Node-0.2 is not reached. The fourth row shows that a gap
    // below Node-0.0 does not stop its sibling Node-0.1.
    const Case cases[] = {
        {{{"Node-0", "R:root"}, {"Node-0.0", "A:a"}, {"Node-0.2", "C:c"}}, "root(a)"},
        {{{"Node-0", "R:root"}, {"Node-0.0", "A:a"}, {"Node-0.1", ""}, {"Node-0.2", "C:c"}}, "root(a)"},
        {{{"Node-0", "R:root"}, {"Node-0.1", "B:b"}, {"Node-0.1.0", "B0:b0"}}, "root"},
        {{{"Node-0", "R:root"}, {"Node-0.0", "A:a"}, {"Node-0.0.1", "x:x"}, {"Node-0.1", "B:b"}}, "root(a b)"},
        {{{"Node-0", ""}, {"Node-0.0", "A:a"}}, nullptr},
        {{{"Node-0.0", "A:a"}}, nullptr},
        {{{"Unrelated", "1"}}, nullptr},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        for (const auto& [key, value] : c.values) store.setVal(kFoldersSection, key, value);
        std::unique_ptr<ChannelFolderNode> tree = tools::loadChannelFolderTree(store);
        if (!c.shape) {
            EXPECT_EQ(tree, nullptr) << c.values.front().first;
            continue;
        }
        ASSERT_NE(tree, nullptr) << c.shape;
        EXPECT_EQ(shape(tree.get()), c.shape);
    }

    config::MemoryStore empty;
    EXPECT_EQ(tools::loadChannelFolderTree(empty), nullptr);
    // Loading from a store without the section must not create it.
    EXPECT_EQ(empty.findSection(kFoldersSection), nullptr);
}

TEST(ChannelFolderTreeStore, ValuesSplitIntoGuidAndName) {
    config::MemoryStore store;
    // The first colon splits the value. With no colon, or nothing after it, the GUID doubles as
    // the name; with nothing before it, a GUID is made up. Two children may share the GUID G.
    store.setVal(kFoldersSection, "Node-0", "X");
    store.setVal(kFoldersSection, "Node-0.0", ":Name");
    store.setVal(kFoldersSection, "Node-0.1", "G:");
    store.setVal(kFoldersSection, "Node-0.2", "G:a:b");
    std::unique_ptr<ChannelFolderNode> tree = tools::loadChannelFolderTree(store);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getData(), ChannelFolderInfo("X", "X"));
    std::vector<ChannelFolderInfo> children;
    for (const ChannelFolderNode* child : tree->getChildren()) children.push_back(child->getData());
    ASSERT_EQ(children.size(), 3u);
    // Only the length is checked: 36 is a GUID's 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(children[0].first.size(), 36u);
    EXPECT_EQ(children[0].second, "Name");
    EXPECT_EQ(children[1], ChannelFolderInfo("G", "G"));
    EXPECT_EQ(children[2], ChannelFolderInfo("G", "a:b"));

    // A made-up GUID is kept by the next save.
    tools::saveChannelFolderTree(store, tree.get());
    EXPECT_EQ(store.getString(kFoldersSection, "Node-0.0", ""), children[0].first + ":Name");
}

TEST(ChannelFolderTreeStore, DeepAndWideSectionsLoad) {
    // Nested far deeper than any real tree; the loader keeps no recursion.
    config::MemoryStore store;
    std::string key = "Node-0";
    const int depth = 1500;
    for (int i = 0; i < depth; ++i) {
        std::string value = "G";
        value += std::to_string(i);
        value += ":n";
        store.setVal(kFoldersSection, key, value);
        // Each level adds two characters, so the deepest of the 1500 keys has 6 + 2 * 1499 = 3004.
        key += ".0";
    }
    std::unique_ptr<ChannelFolderNode> tree = tools::loadChannelFolderTree(store);
    EXPECT_EQ(tools::countTreeNodes<ChannelFolderInfo>(tree.get()), static_cast<size_t>(depth));

    ChannelFolderNode root(ChannelFolderInfo("R", "root"));
    for (int i = 0; i < 40; ++i) {
        std::string folderGuid = "F";
        folderGuid += std::to_string(i);
        ChannelFolderNode* folder = root.appendChild(ChannelFolderInfo(folderGuid, "f"));
        for (int j = 0; j < 25; ++j) {
            std::string guid = folderGuid + '-';
            guid += std::to_string(j);
            folder->appendChild(ChannelFolderInfo(guid, "c"));
        }
    }
    config::MemoryStore wide;
    tools::saveChannelFolderTree(wide, &root);
    std::unique_ptr<ChannelFolderNode> loaded = tools::loadChannelFolderTree(wide);
    // 1 root + 40 folders + 40 * 25 children = 1041.
    EXPECT_EQ(tools::countTreeNodes<ChannelFolderInfo>(loaded.get()), 1041u);
    EXPECT_EQ(wide.getString(kFoldersSection, "Node-0.39.24", ""), "F39-24:c");
}

}  // namespace
