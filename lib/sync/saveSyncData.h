#pragma once
// Saving the user's sync data file: program options, workpads, item
// history and every channel with its new items, viewed states and last
// feed. The file is built whole in memory, then written (or uploaded)
// beside its target under a temporary name and renamed over it, so a save
// that fails or is cut off leaves the previous file as it was.

#include "tools/path.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace users {
class UserProfile;
}
namespace tools {
class FileLocation;
}
namespace archive2 {
class ArchiveDb;
}
namespace channels {
class ChannelManager;
}
namespace config {
class Store;
}
namespace tools {
class ExternalCommand;
}

namespace syncdata {

bool isSavingSyncData();
bool didLastSyncDataSaveFail();

class SaveSyncData {
public:
    explicit SaveSyncData(std::string versionString);
    virtual ~SaveSyncData();
    SaveSyncData(const SaveSyncData&) = delete;
    SaveSyncData& operator=(const SaveSyncData&) = delete;

    // archive may be null (the file then has no workpads or history
    // records). Throws RuntimeError on failure, after logging it.
    void save(const tools::FilePath& location, const users::UserProfile& profile, archive2::ArchiveDb* archive,
              int64_t cutoffTime, bool includeLastFeeds);
    // A local file as above, or an FTP location: the file goes up under a
    // temporary name and is renamed over the old one once whole, on a
    // connection of its own.
    void save(const tools::FileLocation& location, const users::UserProfile& profile, archive2::ArchiveDb* archive,
              int64_t cutoffTime, bool includeLastFeeds);
    // The running program's channels: updates are suspended for the write,
    // labels are the channels' display names, and a channel file without a
    // channel is reported (13046) and written with empty item records.
    // Null (the default): no manager, labels are file names and the items
    // come from the archive by the file's channel id.
    void setChannelManager(channels::ChannelManager* manager) { channelManager_ = manager; }
    // Run once the file is stored (not after a cancelled or failed save),
    // from its argument vector, never through a shell. Its failure is a
    // warning: the file is saved.
    void setPostSaveCommand(const tools::ExternalCommand& command);
    // Writes the whole file into out.
    void writeSyncData(const users::UserProfile& profile, std::ostream& out, int64_t cutoffTime,
                       bool includeLastFeeds);

    size_t getFileImageSize() const { return fileImage_.size(); }
    const std::string& fileImage() const { return fileImage_; }
    const std::vector<std::pair<std::string, uint64_t>>& savedSizes() const { return savedSizes_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::vector<std::string>& errors() const { return errors_; }

    // ---- What a caller may override
    virtual bool isCancelled() { return false; }
    virtual void onInfoMsg(const std::string& text);
    virtual void onWarningMsg(const std::string& text);
    virtual void onErrorMsg(const std::string& text);
    virtual void onProgressMsg(const std::string& text, int position, int total);
    // The channel manager's part: updates are held for the whole write so
    // that no channel file changes under it. False refuses the save.
    virtual bool suspendChannelUpdates(int timeoutSeconds);
    virtual void resumeChannelUpdates();
    // The label of a channel file in messages and saved sizes: the
    // channel's display name, or the file name when it has no channel.
    virtual std::string channelLabel(const tools::FilePath& channelFile);

private:
    struct ChannelInfo {
        std::string displayName;
    };
    // Null when the file has no channel (reported unless the file is empty).
    const ChannelInfo* findChannelForFile(const tools::FilePath& path);
    void upload(const tools::FileLocation& location);
    void runPostSaveCommand();
    void saveAndUpload(const tools::FileLocation& location, const users::UserProfile& profile,
                       archive2::ArchiveDb* archive, int64_t cutoffTime, bool includeLastFeeds);
    void writeCompressedFile(std::ostream& out, uint64_t* runningCount, const tools::FilePath& path);
    void writeChannel(std::ostream& out, const tools::FilePath& path, int64_t cutoffTime, bool includeLastFeeds);
    void writeChannelNewItems(const tools::FilePath& path, std::string& bytes);
    void writeChannelViewedItems(const tools::FilePath& path, int64_t cutoffTime, std::string& bytes);
    void writeChannelLastFeed(const tools::FilePath& path, bool includeLastFeeds, std::string& bytes);

    std::string versionString_;
    archive2::ArchiveDb* archive_ = nullptr;
    tools::DirPath logsDir_;
    std::string fileImage_;
    std::vector<std::pair<std::string, uint64_t>> savedSizes_;
    std::vector<std::string> warnings_, errors_;
    int progressPosition_ = 0;
    int progressTotal_ = 0;
    channels::ChannelManager* channelManager_ = nullptr;
    bool suspendedManager_ = false;
    std::map<std::string, ChannelInfo> channelMap_;  // channel file name -> channel
    std::unique_ptr<tools::ExternalCommand> postSaveCommand_;
};

// The post-save command of the user's Sync options, or null when
// RunSaveSyncDataExternalCommand is off or the command is empty.
std::unique_ptr<tools::ExternalCommand> postSaveCommandFromOptions(config::Store& userStore);

// Where a channel keeps its last downloaded feed: the logs folder, under the
// channel file's name with the extension ".xml".
tools::FilePath lastFeedFile(const tools::DirPath& logsDir, const tools::FilePath& channelFile);

// Replaces path with bytes through a temporary file in the same folder and
// a rename; throws 13038 when the file cannot be written.
void writeFileReplacing(const tools::FilePath& path, const std::string& bytes);

}  // namespace syncdata
