#pragma once
// The common form of a channel list moving in or out through e-sync: a
// folder tree with the channels filed under each folder. The store owns
// its folder nodes and channel entries.

#include "net/url.h"
#include "tools/channelFolderTree.h"

#include <cstddef>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace channels {
class Channel;
}

namespace esync {

using FolderNode = tools::ChannelFolderNode;

struct ChannelItem {
    std::string key;
    std::string title;  // may be empty
};

struct ChannelEntry {
    std::string name;  // UTF-8
    net::Url feedUrl;
    net::Url homeUrl;
    std::vector<ChannelItem> readItems;
    std::vector<ChannelItem> unreadItems;
};

using ChannelEntryList = std::list<std::unique_ptr<ChannelEntry>>;

class ChannelStore {
public:
    explicit ChannelStore(const std::string& rootFolderName);
    virtual ~ChannelStore();
    ChannelStore(const ChannelStore&) = delete;
    ChannelStore& operator=(const ChannelStore&) = delete;

    // Appended as the parent's last child, with a new GUID.
    virtual FolderNode* addFolder(FolderNode* parent, const std::string& name);
    virtual ChannelEntry* addImportedChannel(FolderNode* folder, const std::string& name, const net::Url& feedUrl,
                                             const net::Url& homeUrl);
    // From a live channel: its display name, its feed URL when it has one,
    // its configuration's home URL.
    virtual ChannelEntry* addChannel(FolderNode* folder, const channels::Channel& channel);
    virtual void dump(std::ostream& log, const std::string& prefix) const;
    virtual ChannelEntry* addChannelEntry(FolderNode* folder, const std::string& name, const net::Url& feedUrl,
                                          const net::Url& homeUrl);
    virtual void dumpFolder(std::ostream& log, const FolderNode* folder, const std::string& prefix) const;
    virtual void dumpChannel(std::ostream& log, const ChannelEntry& entry, const std::string& prefix) const;

    FolderNode* getRootFolder() const { return root_.get(); }
    // Null for a folder that received no channel.
    const ChannelEntryList* getFolderChannels(const FolderNode* folder) const;
    size_t getChannelCount() const { return channelCount_; }
    // Whether the node is this store's: walking up its parents reaches the root.
    bool ownsFolder(const FolderNode* folder) const;

    // "[name] <feed URL> <home URL>", for the import log.
    static std::string formatChannelEntry(const ChannelEntry& entry);
    // "<key> [title]"
    static std::string formatItem(const ChannelItem& item);

private:
    std::unique_ptr<FolderNode> root_;
    std::map<const FolderNode*, ChannelEntryList> channels_;
    size_t channelCount_ = 0;
};

}  // namespace esync
