#pragma once
// ImportChannelsBackgroundTask applies the channel store of an e-sync
// import to the local channels on a thread of its own: it makes the
// folders the store needs below the base folder, creates a channel for
// every feed not subscribed yet, files the known ones into their target
// folder and takes over the read and unread states of their items. An
// import that synchronises (every service but the channel pack service)
// also takes the local channels of the target tree that the store no
// longer lists out of it, and offers those left in no folder for deletion,
// unticked: only the user's tick deletes a channel.
//
// Windows (the delete channels dialog, My Channels) are reached on the GUI
// thread; message boxes go through the message sink from the task's
// thread.

#include "pellard/syncDialogs/eSyncImportOptions.h"
#include "tools/channelFolderTree.h"
#include "uiLib/backgroundTask.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace channels {
class Channel;
class ChannelManager;
class ChannelUrlIndex;
}  // namespace channels
namespace archive2 {
class ArchiveDb;
}
namespace esync {
class ChannelStore;
class ESyncService;
struct ChannelEntry;
}  // namespace esync
namespace shared {
class ChannelFolders;
}

// Folder GUID -> the local channels of the target tree filed there that the
// import has not listed (yet).
using LocalChannelTable = std::map<std::string, std::set<channels::Channel*>>;

class ImportChannelsBackgroundTask : public uiLib::BackgroundTask {
public:
    // The program's parts the task works on; null members are the engine's.
    struct Context {
        channels::ChannelManager* manager = nullptr;
        archive2::ArchiveDb* archive = nullptr;
        shared::ChannelFolders* folders = nullptr;
    };

    ImportChannelsBackgroundTask(const esync::ESyncService& service, std::unique_ptr<esync::ChannelStore> store,
                                 std::unique_ptr<channels::ChannelUrlIndex> urlIndex,
                                 std::unique_ptr<ESyncImportOptions> options, Context context);
    ~ImportChannelsBackgroundTask() override;

    // Whether the service only adds channels (the channel pack service).
    static bool addsOnly(const esync::ESyncService& service);
    // The table of the local channels below the base folder (GUID; empty
    // or unknown: an empty table); sets targetIsRoot.
    static void buildLocalChannelTable(const std::string& baseFolderGuid, const Context& context);
    static LocalChannelTable& localChannelTable();
    static bool targetIsRoot();
    static std::string dumpLocalChannelTable();
    // Whether a task runs now; a second import waits for it to end.
    static bool isRunning();
    // How many tasks have ended (tests wait on it).
    static int finishedCount();

    bool start() override;

protected:
    void run() override;
    void onError(const std::exception* error) noexcept override;

private:
    using FolderNode = tools::ChannelFolderNode;
    bool processFolder(const FolderNode* folder);
    bool importChannel(const esync::ChannelEntry& entry, const FolderNode* storeFolder);
    void importViewedItems(const esync::ChannelEntry& entry, channels::Channel& channel, int mode);
    FolderNode* findTargetFolder(const FolderNode* storeFolder);
    void finish();

    const esync::ESyncService& service_;
    std::unique_ptr<esync::ChannelStore> store_;
    std::unique_ptr<channels::ChannelUrlIndex> urlIndex_;
    std::unique_ptr<ESyncImportOptions> options_;
    Context context_;
    bool foldersChanged_ = false;
    bool treeChanged_ = false;
    bool synchronising_ = false;
    std::set<channels::Channel*> created_;
    std::map<std::string, channels::Channel*> createdByUrl_;
};
