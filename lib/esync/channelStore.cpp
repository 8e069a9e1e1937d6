// The e-sync channel store.

#include "esync/channelStore.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "tools/guid.h"

#include <ostream>
#include <vector>

namespace esync {

// The root is the one folder with an empty id; addFolder gives the others a fresh GUID. In a dump
// it therefore shows as "[:name]".
ChannelStore::ChannelStore(const std::string& rootFolderName)
    : root_(std::make_unique<FolderNode>(tools::ChannelFolderInfo(std::string(), rootFolderName))) {}

ChannelStore::~ChannelStore() = default;

// A null parent means the root, so top-level folders need no access to the root node.
FolderNode* ChannelStore::addFolder(FolderNode* parent, const std::string& name) {
    if (!parent) parent = root_.get();
    return parent->appendChild(tools::ChannelFolderInfo(tools::createGuid(), name));
}

ChannelEntry* ChannelStore::addImportedChannel(FolderNode* folder, const std::string& name, const net::Url& feedUrl,
                                               const net::Url& homeUrl) {
    return addChannelEntry(folder, name, feedUrl, homeUrl);
}

ChannelEntry* ChannelStore::addChannel(FolderNode* folder, const channels::Channel& channel) {
    // The feed URL is asked for only when the channel has one; otherwise the entry is still added,
    // with a default Url.
    const net::Url feedUrl = channel.hasFeedUrl() ? channel.getFeedUrl() : net::Url();
    return addChannelEntry(folder, channel.getDisplayName(0, false, -1).asText(), feedUrl,
                           channel.getConfig().getHomeUrl());
}

// Both public add methods end here. A null folder means the root, and nothing checks for
// duplicates: adding one feed twice gives two entries and counts twice. The folder should belong
// to this store's tree, since dump finds entries only by walking it.
ChannelEntry* ChannelStore::addChannelEntry(FolderNode* folder, const std::string& name, const net::Url& feedUrl,
                                            const net::Url& homeUrl) {
    if (!folder) folder = root_.get();
    auto entry = std::make_unique<ChannelEntry>();
    entry->name = name;
    entry->feedUrl = feedUrl;
    entry->homeUrl = homeUrl;
    // Taken before the move empties the unique_ptr. The entry lives on the heap, so the pointer
    // stays good when the list grows.
    ChannelEntry* added = entry.get();
    channels_[folder].push_back(std::move(entry));
    ++channelCount_;
    return added;
}

// Returns null, not an empty list, for a folder that never received a channel, so callers must
// test the result.
const ChannelEntryList* ChannelStore::getFolderChannels(const FolderNode* folder) const {
    auto found = channels_.find(folder);
    return found == channels_.end() ? nullptr : &found->second;
}

// Climbs the parents until it meets this store's root: true for the root itself, false for null or
// for a node of another tree.
bool ChannelStore::ownsFolder(const FolderNode* folder) const {
    for (const FolderNode* n = folder; n; n = n->getParent())
        if (n == root_.get()) return true;
    return false;
}

std::string ChannelStore::formatChannelEntry(const ChannelEntry& entry) {
    return "[" + entry.name + "] <" + entry.feedUrl.toString() + "> <" + entry.homeUrl.toString() + ">";
}

std::string ChannelStore::formatItem(const ChannelItem& item) { return "<" + item.key + "> [" + item.title + "]"; }

void ChannelStore::dump(std::ostream& log, const std::string& prefix) const { dumpFolder(log, root_.get(), prefix); }

void ChannelStore::dumpFolder(std::ostream& log, const FolderNode* folder, const std::string& prefix) const {
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<std::pair<const FolderNode*, std::string>> pending{{folder, prefix}};
    while (!pending.empty()) {
        // Copied by value, because pop_back destroys the stack element that a reference would
        // point to.
        auto [node, indent] = pending.back();
        pending.pop_back();
        log << indent << "[" << node->getData().first << ":" << node->getData().second << "]\n";
        if (const ChannelEntryList* list = getFolderChannels(node))
            for (const auto& entry : *list) dumpChannel(log, *entry, indent + "  ");
        const auto& children = node->getChildren();
        // Pushed in reverse so that the first child is popped first. With children A and B, and A1
        // under A, the order is A, A1, B, the same as a recursive walk would print.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, indent + "  ");
    }
}

void ChannelStore::dumpChannel(std::ostream& log, const ChannelEntry& entry, const std::string& prefix) const {
    log << prefix << entry.name << " <" << entry.feedUrl.toString() << "> <" << entry.homeUrl.toString() << ">\n";
    // Items without a title get no parentheses, so such a line ends after the key.
    auto items = [&](const std::vector<ChannelItem>& list, const char* label) {
        for (const ChannelItem& item : list) {
            log << prefix << label << "<" << item.key << ">";
            if (!item.title.empty()) log << " (" << item.title << ")";
            log << "\n";
        }
    };
    items(entry.readItems, "- VIEWED: ");
    items(entry.unreadItems, "- UNVIEWED: ");
}

}  // namespace esync
