#pragma once
// The user's channel folders: a tree of (GUID, name) pairs kept in section
// "Channel Folders" of the configuration, one key per folder: the root
// under "Node-0", the children of the folder under key K under K + "." + i
// (i = 0, 1, ... in child order), each value "GUID:name".

#include "tools/treeNode.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace tools {

// A channel folder's identity: first the folder's GUID (the text that
// createGuid makes), second its display name. The channels module knows it
// by this name too.
struct ChannelFolderInfo : std::pair<std::string, std::string> {
    using std::pair<std::string, std::string>::pair;
    ChannelFolderInfo() = default;
    ChannelFolderInfo(const std::pair<std::string, std::string>& pair) : std::pair<std::string, std::string>(pair) {}
};

// "[" + GUID + ":" + name + "]"
std::ostream& operator<<(std::ostream& out, const ChannelFolderInfo& info);
// The index key of a folder: its GUID.
inline const std::string& treeNodeKey(const ChannelFolderInfo& info) { return info.first; }

// first + ":" + second
std::string formatStringPair(const std::pair<std::string, std::string>& pair);
// Splits at the first ":": first is the part before, trimmed, or a new GUID
// when that is empty; second the part after, trimmed, or a copy of first
// when that is empty. A text without ":" gives the whole text, untrimmed,
// as both. So a name may hold ":", a GUID may not.
std::pair<std::string, std::string> parseStringPair(std::string_view text);

using ChannelFolderNode = TTreeNode<ChannelFolderInfo>;
using ChannelFolderIterator = TTreeNodeIterator<ChannelFolderInfo>;
using ChannelFolderIndex = TTreeNodeIndex<ChannelFolderInfo, ChannelFolderInfo>;

inline constexpr const char* kChannelFoldersSection = "Channel Folders";

// Empties section "Channel Folders" (so deleted folders leave no keys
// behind), then writes the tree depth first, under the store's exclusive
// lock with a save token held. A null root leaves the section empty.
void saveChannelFolderTree(config::Store& store, const ChannelFolderNode* root);
// The stored tree, owned by the caller, or null when the section, its key
// "Node-0" or that key's value is missing or empty. A node's children end at
// the first child key that is missing or empty; later keys are ignored.
std::unique_ptr<ChannelFolderNode> loadChannelFolderTree(config::Store& store);

}  // namespace tools
