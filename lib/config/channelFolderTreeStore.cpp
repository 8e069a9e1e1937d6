// The configuration side of the channel folder tree: section
// "Channel Folders", one "Node-..." key per folder. Both directions walk the
// tree with a work list instead of recursion, so a deeply nested section
// (the file may come from anywhere) cannot exhaust the stack.

#include "config/store.h"
#include "tools/channelFolderTree.h"

#include <string>
#include <utility>
#include <vector>

namespace tools {

namespace {

const char kRootKey[] = "Node-0";

std::string childKey(const std::string& parentKey, size_t index) { return parentKey + '.' + std::to_string(index); }

}  // namespace

void saveChannelFolderTree(config::Store& store, const ChannelFolderNode* root) {
    config::WriteLockedStoreSection section(store, kChannelFoldersSection);
    section->clear();
    if (!root) return;
    // Depth first: a node's value, then its children's subtrees in order.
    std::vector<std::pair<const ChannelFolderNode*, std::string>> pending;
    pending.emplace_back(root, kRootKey);
    while (!pending.empty()) {
        auto [node, key] = std::move(pending.back());
        pending.pop_back();
        section->setVal(key, formatStringPair(node->getData()));
        const auto& children = node->getChildren();
        size_t index = children.size();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back(*it, childKey(key, --index));
    }
}

std::unique_ptr<ChannelFolderNode> loadChannelFolderTree(config::Store& store) {
    config::ReadLockedStoreSection section(store, kChannelFoldersSection);
    if (!section) return nullptr;
    std::string value = config::getStringOr(section.get(), kRootKey, false, std::string());
    if (value.empty()) return nullptr;
    auto root = std::make_unique<ChannelFolderNode>(ChannelFolderInfo(parseStringPair(value)));
    std::vector<std::pair<ChannelFolderNode*, std::string>> pending;
    pending.emplace_back(root.get(), kRootKey);
    while (!pending.empty()) {
        auto [node, key] = std::move(pending.back());
        pending.pop_back();
        for (size_t i = 0;; ++i) {
            std::string keyOfChild = childKey(key, i);
            value = config::getStringOr(section.get(), keyOfChild, false, std::string());
            if (value.empty()) break;
            auto child = std::make_unique<ChannelFolderNode>(ChannelFolderInfo(parseStringPair(value)));
            node->appendChildNode(child.get());
            pending.emplace_back(child.release(), std::move(keyOfChild));
        }
    }
    return root;
}

}  // namespace tools
