#pragma once
// The option group of the channel folder tree (section "Channel Folders"):
// the tree, rooted at the folder "ROOT", and an index of its folders by
// GUID kept in step with every change. The tree operations do not write
// the store; callers save afterwards.

#include "shared/optionsBase.h"
#include "tools/channelFolderTree.h"

#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

inline constexpr const char* kRootChannelFolderGuid = "ROOT";

// The display name of the root folder; the channels module puts its own
// localised text in place at start-up.
using RootFolderNameProvider = std::string (*)();
void setRootFolderNameProvider(RootFolderNameProvider provider);
std::string getRootFolderName();

class ChannelFolders : public OptionsBase {
public:
    ChannelFolders();
    ~ChannelFolders() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    // A new folder (with a new GUID) under parent, before the child before
    // or, when before is null or no child of parent, at the end.
    tools::ChannelFolderNode* createFolder(tools::ChannelFolderNode* parent, const std::string& name,
                                           tools::ChannelFolderNode* before);
    // The root is emptied, never deleted; null does nothing.
    void deleteFolder(tools::ChannelFolderNode* node);
    // False, with nothing changed, for the root, a null node or parent, or
    // a parent inside the node's own subtree.
    bool moveFolder(tools::ChannelFolderNode* node, tools::ChannelFolderNode* newParent,
                    tools::ChannelFolderNode* before);
    // Without the lock: callers racing with changes hold it themselves.
    tools::ChannelFolderNode* findFolder(const std::string& guid) const;
    // Depth first, names compared without regard to case.
    void findFoldersByName(const std::string& name, std::vector<tools::ChannelFolderNode*>& found) const;
    tools::ChannelFolderNode* getRootFolder() const { return root_.get(); }

    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::unique_ptr<tools::ChannelFolderNode> root_;
    tools::ChannelFolderIndex index_;
};

}  // namespace shared
