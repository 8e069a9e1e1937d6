/*
 * Checks an owning tree of folders, its level-by-level iterator, an index from GUID to node, and
 * the text form of a folder. A parent deletes its children, and nodes are attached, moved and
 * removed through the parent, which keeps the child list and the parent pointer in step. The index
 * holds plain pointers gathered by walking the tree; it is filled and updated by explicit calls
 * and does not follow changes in the tree by itself.
 */
#include "tools/channelFolderTree.h"
#include "tools/treeNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tools::ChannelFolderIndex;
using tools::ChannelFolderInfo;
using tools::ChannelFolderIterator;
using tools::ChannelFolderNode;

// The GUID becomes the pair's first member and the name its second; the index looks nodes up by
// the first.
ChannelFolderInfo folder(const char* guid, const char* name) { return ChannelFolderInfo(guid, name); }

std::vector<std::string> childNames(const ChannelFolderNode& node) {
    std::vector<std::string> names;
    for (const ChannelFolderNode* child : node.getChildren()) names.push_back(child->getData().second);
    return names;
}

// root -> A (-> A1), B
struct SmallTree {
    // Members are initialised in the order they are declared, so root must come first and a before
    // a1. Only root owns anything; the other pointers refer to nodes inside the tree and die with
    // it.
    std::unique_ptr<ChannelFolderNode> root = std::make_unique<ChannelFolderNode>(folder("R", "root"));
    ChannelFolderNode* b = root->appendChild(folder("GB", "B"));
    // Put in front of B, which is already there, so the children end up as A, B.
    ChannelFolderNode* a = root->prependChild(folder("GA", "A"));
    ChannelFolderNode* a1 = a->appendChild(folder("GA1", "A1"));
};

TEST(TreeNode, ChildrenKeepTheirPlaceAndParent) {
    SmallTree t;
    ChannelFolderNode* c = t.root->insertChild(folder("GC", "C"), t.b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(c->getParent(), t.root.get());
    // Counts the start node too: root, A, A1, C and B.
    EXPECT_EQ(tools::countTreeNodes<ChannelFolderInfo>(t.root.get()), 5u);
    EXPECT_EQ(tools::countTreeNodes<ChannelFolderInfo>(nullptr), 0u);

    EXPECT_TRUE(tools::isInSubtree<ChannelFolderInfo>(t.a1, t.root.get()));
    // A node belongs to its own subtree. The order of arguments matters: the node comes first, the
    // top of the subtree second.
    EXPECT_TRUE(tools::isInSubtree<ChannelFolderInfo>(t.a1, t.a1));
    EXPECT_FALSE(tools::isInSubtree<ChannelFolderInfo>(t.a1, t.b));
    EXPECT_FALSE(tools::isInSubtree<ChannelFolderInfo>(t.root.get(), t.a));
}

TEST(TreeNode, InsertBeforeANodeThatIsNoChildAttachesNothing) {
    SmallTree t;
    // A grandchild, a foreign node and null are no children of the root.
    ChannelFolderNode foreign(folder("GF", "F"));
    const ChannelFolderNode* noChildren[] = {t.a1, &foreign, nullptr};
    for (const ChannelFolderNode* before : noChildren) {
        // The new node is destroyed at once (the leak checker sees to it).
        EXPECT_EQ(t.root->insertChild(folder("GX", "X"), before), nullptr);

        ChannelFolderNode loose(folder("GY", "Y"));
        // On failure the caller still owns the node it passed in, here one on the stack.
        // insertChild above makes its own node and so has to destroy it.
        EXPECT_FALSE(t.root->insertChildNode(&loose, before));
        EXPECT_EQ(loose.getParent(), nullptr);
    }
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"A", "B"}));
}

TEST(TreeNode, RemovingAndReattachingNodesKeepsOneOwner) {
    SmallTree t;
    // A node of another parent is ignored.
    t.root->removeChildNode(t.a1);
    EXPECT_EQ(t.a1->getParent(), t.a);
    EXPECT_EQ(childNames(*t.a), (std::vector<std::string>{"A1"}));

    // A removed node is a root again, owned by the caller.
    t.root->removeChildNode(t.b);
    // removeChildNode detaches without deleting, so the node needs an owner or it would leak.
    std::unique_ptr<ChannelFolderNode> b(t.b);
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_FALSE(tools::isInSubtree<ChannelFolderInfo>(b.get(), t.root.get()));
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"A"}));
    // release() hands ownership back to the tree; t.b still points to the same living node.
    t.root->appendChildNode(b.release());

    // Attaching a node that hangs elsewhere moves it.
    t.root->appendChildNode(t.a1);
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"A", "B", "A1"}));
    EXPECT_TRUE(t.a->getChildren().empty());
    // Appending a child again moves it to the end instead of listing it twice.
    t.root->appendChildNode(t.a);
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"B", "A1", "A"}));

    // Deleting a child takes it out of its parent's list.
    delete t.a1;
    EXPECT_EQ(childNames(*t.root), (std::vector<std::string>{"B", "A"}));
}

// Attaching a node below itself or one of its descendants would make a loop cut off from the root,
// which nobody owns and a walk up the parents never leaves. The call throws before anything is
// changed, so the tree is intact afterwards.
TEST(TreeNode, ANodeCannotGoBelowItself) {
    SmallTree t;
    EXPECT_THROW(t.a1->appendChildNode(t.a), std::invalid_argument);
    EXPECT_THROW(t.a->prependChildNode(t.a), std::invalid_argument);
    EXPECT_THROW(t.root->appendChildNode(nullptr), std::invalid_argument);
    EXPECT_EQ(t.a->getParent(), t.root.get());
    EXPECT_EQ(childNames(*t.a), (std::vector<std::string>{"A1"}));
}

TEST(TreeNode, IteratorWalksLevelByLevel) {
    SmallTree t;
    ChannelFolderIterator walk(t.root.get());
    std::vector<std::string> names;
    std::vector<int> depths;
    int depth = -1;
    // next() returns null at the end, which stops the loop. A1 comes after B because a level is
    // finished before the next one starts; the root has depth 0.
    while (ChannelFolderNode* n = walk.next(&depth)) {
        names.push_back(n->getData().second);
        depths.push_back(depth);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"root", "A", "B", "A1"}));
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 1, 2}));

    ChannelFolderIterator empty(nullptr);
    EXPECT_EQ(empty.next(), nullptr);
}

TEST(TreeNode, IndexKeepsTheFirstNodeOfAKey) {
    SmallTree t;
    // B and A1 share a GUID; B comes first in walking order.
    t.a1->getData().first = "GB";
    ChannelFolderIndex index;
    index.rebuild(t.root.get());
    // Four nodes but three keys: R, GA and GB. Lookup is case-sensitive.
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.find("GB"), t.b);
    EXPECT_EQ(index.find("GA"), t.a);
    EXPECT_EQ(index.find("gb"), nullptr);
    EXPECT_EQ(index.find("nothing"), nullptr);

    // Removing either node's subtree removes the shared key.
    index.removeSubtree(t.a);
    EXPECT_EQ(index.find("GB"), nullptr);
    EXPECT_EQ(index.find("GA"), nullptr);
    EXPECT_EQ(index.find("R"), t.root.get());

    index.addSubtree(t.a);
    // The key was free, so A1 takes it now. B is still in the tree but is not considered until it
    // is added again.
    EXPECT_EQ(index.find("GB"), t.a1);
}

// The prefix starts each line and two spaces follow per level. Unlike the iterator, dump() goes
// depth first, so A1 is printed before B. The stream operator writes the single node, without
// prefix, children or newline.
TEST(TreeNode, DumpIndentsEveryLevel) {
    SmallTree t;
    std::ostringstream out;
    t.root->dump(out, "> ");
    EXPECT_EQ(out.str(), "> [R:root]\n>   [GA:A]\n>     [GA1:A1]\n>   [GB:B]\n");

    std::ostringstream node;
    node << *t.a1;
    EXPECT_EQ(node.str(), "[GA1:A1]");
}

TEST(TreeNode, AVeryDeepTreeIsDestroyedWithoutRecursion) {
    auto root = std::make_unique<ChannelFolderNode>(folder("0", "0"));
    ChannelFolderNode* deepest = root.get();
    // Builds one chain of 200000 nodes, counting the root. A destructor that called itself once
    // per level could exhaust the stack here.
    for (int i = 1; i < 200000; ++i) deepest = deepest->appendChild(folder("g", "n"));
    EXPECT_EQ(tools::countTreeNodes<ChannelFolderInfo>(root.get()), 200000u);
    root.reset();
}

// With a colon, both halves are trimmed; an empty GUID is replaced by a new one and an empty name
// by the GUID, so ":" gives the same new GUID twice. Without a colon the text serves as both,
// spaces included, and an empty string stays empty.
TEST(ChannelFolderInfo, StringPairsSplitAtTheFirstColon) {
    struct Case {
        const char* text;
        const char* guid;  // null: a new GUID
        const char* name;  // null: the same as the GUID
    };
    const Case cases[] = {
        {"X", "X", "X"},         {" X ", " X ", " X "},  // no colon: untrimmed
        {"G:", "G", "G"},        {"G:a:b", "G", "a:b"}, {"  G  :  Name  ", "G", "Name"}, {":Name", nullptr, "Name"},
        {":", nullptr, nullptr}, {"", "", ""},
    };
    for (const Case& c : cases) {
        auto [guid, name] = tools::parseStringPair(c.text);
        if (c.guid) {
            EXPECT_EQ(guid, c.guid) << c.text;
        } else {
            // A new GUID differs from run to run, so its length is checked: 32 hex digits and 4
            // hyphens.
            EXPECT_EQ(guid.size(), 36u) << c.text;
        }
        EXPECT_EQ(name, c.name ? std::string(c.name) : guid) << c.text;
    }
    // The colon in the name needs no escaping, because reading splits at the first one. A GUID
    // containing a colon would not survive the round trip.
    EXPECT_EQ(tools::formatStringPair({"G", "a:b"}), "G:a:b");
    std::ostringstream out;
    out << folder("G", "Name");
    EXPECT_EQ(out.str(), "[G:Name]");
}

}  // namespace
