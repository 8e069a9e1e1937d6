/*
 * Holds the channel folder tree together with an index by GUID, and changes both under one lock.
 * load puts a new tree in place and indexes it; creating, deleting and moving folders then update
 * the index along with the tree, so that findFolder does not return a deleted node. Folder
 * pointers handed out belong to the tree and die with a reload or a deletion. Loading and saving
 * lock the store before the tree, and new code has to keep that order.
 */
#include "shared/channelFolders.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "shared/istring.h"
#include "tools/guid.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>

namespace shared {

namespace internal {
extern MessageGroup channelFoldersGroup;
}  // namespace internal

namespace {

std::string defaultRootFolderName() { return internal::istring(13880); }
// Atomic, because one thread may replace the provider while another asks for the name.
std::atomic<RootFolderNameProvider> rootFolderNameProvider{defaultRootFolderName};

}  // namespace

void setRootFolderNameProvider(RootFolderNameProvider provider) {
    // Null puts the default back, so getRootFolderName has a function to call at any time.
    rootFolderNameProvider = provider ? provider : defaultRootFolderName;
}

std::string getRootFolderName() { return rootFolderNameProvider.load()(); }

ChannelFolders::ChannelFolders() = default;
ChannelFolders::~ChannelFolders() = default;

void ChannelFolders::load(config::Store& store) {
    MessageGroup& group = internal::channelFoldersGroup;
    {
        CThreadSafetyExSharedLock storeGuard(&store.lock(), __FILE__, __LINE__);
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // Read before the old tree is touched: if this throws, tree and index are still the old
        // pair.
        std::unique_ptr<tools::ChannelFolderNode> tree = tools::loadChannelFolderTree(store);
        if (!tree) {
            XLOG(group) << "Creating an empty channel folders tree." << std::endl;
            tree = std::make_unique<tools::ChannelFolderNode>(
                tools::ChannelFolderInfo(kRootChannelFolderGuid, getRootFolderName()));
        }
        // The index points into the old tree: it goes first.
        index_.rebuild(nullptr);
        root_ = std::move(tree);
        if (group.enabled()) {
            xlog::Statement statement(&group, __FILE__, __LINE__);
            statement.stream() << "Loaded channel folders:" << std::endl;
            root_->dump(statement.stream(), "  ");
        }
        index_.rebuild(root_.get());
    }
    setLoaded();
}

void ChannelFolders::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "ChannelFolders", [&] { doSave(store); });
}

void ChannelFolders::doSave(config::Store& store) {
    MessageGroup& group = internal::channelFoldersGroup;
    // Held for its write lock while the tree is written below; taken before the tree's lock, as in
    // load.
    config::WriteLockedStoreSection section(store, tools::kChannelFoldersSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // root_ is null until the first load, so there may be nothing to dump.
    if (group.enabled() && root_) {
        xlog::Statement statement(&group, __FILE__, __LINE__);
        statement.stream() << "Saving channel folders:" << std::endl;
        root_->dump(statement.stream(), "  ");
    }
    tools::saveChannelFolderTree(store, root_.get());
}

tools::ChannelFolderNode* ChannelFolders::createFolder(tools::ChannelFolderNode* parent, const std::string& name,
                                                       tools::ChannelFolderNode* before) {
    if (!parent) return nullptr;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    tools::ChannelFolderInfo info(tools::createGuid(), name);
    tools::ChannelFolderNode* node = nullptr;
    // The check covers a sibling that belongs to another parent; the new folder then goes to the
    // end.
    if (before && parent->isChild(before))
        node = parent->insertChild(info, before);
    else
        node = parent->appendChild(info);
    index_.addSubtree(node);
    return node;
}

void ChannelFolders::deleteFolder(tools::ChannelFolderNode* node) {
    if (!node) return;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (node == root_.get()) {
        // A copy, because each deleted child takes itself off the parent's own list, which would
        // upset a loop over that list.
        const tools::ChannelFolderNode::Children children = node->getChildren();
        for (tools::ChannelFolderNode* child : children) {
            index_.removeSubtree(child);
            delete child;  // leaves its parent's list itself
        }
        return;
    }
    // The index lets go first, while the nodes of the subtree still exist; then the parent's list,
    // and the delete comes last.
    index_.removeSubtree(node);
    if (tools::ChannelFolderNode* parent = node->getParent()) parent->removeChildNode(node);
    delete node;
}

bool ChannelFolders::moveFolder(tools::ChannelFolderNode* node, tools::ChannelFolderNode* newParent,
                                tools::ChannelFolderNode* before) {
    if (!node || !newParent || node == root_.get()) return false;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // A folder cannot go below itself: that would cut its subtree off the
    // tree.
    if (tools::isInSubtree<tools::ChannelFolderInfo>(newParent, node)) return false;
    index_.removeSubtree(node);
    if (tools::ChannelFolderNode* parent = node->getParent()) parent->removeChildNode(node);
    // The node is detached at this point, so each way through has to attach it again: if before is
    // unusable or the insert fails, it is appended. With children X, Y, Z, moving Z before X gives
    // Z, X, Y.
    if (!(before && before != node && newParent->isChild(before) && newParent->insertChildNode(node, before)))
        newParent->appendChildNode(node);
    index_.addSubtree(node);
    return true;
}

tools::ChannelFolderNode* ChannelFolders::findFolder(const std::string& guid) const { return index_.find(guid); }

// Takes no lock itself. Matches are added to found, which is not cleared first, and the root is
// compared too.
void ChannelFolders::findFoldersByName(const std::string& name, std::vector<tools::ChannelFolderNode*>& found) const {
    if (!root_) return;
    // Depth first without recursion: a stack of nodes still to visit, the
    // next sibling on top.
    std::vector<tools::ChannelFolderNode*> pending{root_.get()};
    while (!pending.empty()) {
        tools::ChannelFolderNode* node = pending.back();
        pending.pop_back();
        if (misc::compareNoCaseStr(node->getData().second, name) == 0) found.push_back(node);
        const auto& children = node->getChildren();
        // Pushed in reverse so that the first child is popped first: a root with A, holding A1,
        // and B is visited as root, A, A1, B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}

}  // namespace shared
