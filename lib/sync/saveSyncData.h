#pragma once
// Saving the user's sync data file: program options, workpads, item
// history and every channel with its new items, viewed states and last
// feed. The file is built whole in memory, then written beside its target
// under a temporary name and renamed over it, so a save that fails or is
// cut off leaves the previous file as it was.

#include "tools/path.h"

#include <cstdint>
#include <iosfwd>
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
    // A local location as above; an FTP location is refused (13054) until
    // the FTP client can rename an upload into place, as a half-uploaded
    // file must never stand under the real name.
    void save(const tools::FileLocation& location, const users::UserProfile& profile, archive2::ArchiveDb* archive,
              int64_t cutoffTime, bool includeLastFeeds);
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
    virtual void resumeChannelUpdates() {}
    // The label of a channel file in messages and saved sizes; the base
    // answers the file name.
    virtual std::string channelLabel(const tools::FilePath& channelFile);

private:
    void saveAndUpload(const tools::FilePath& location, const users::UserProfile& profile,
                       archive2::ArchiveDb* archive, int64_t cutoffTime, bool includeLastFeeds);
    void writeCompressedFile(std::ostream& out, uint64_t* runningCount, const tools::FilePath& path);
    void writeChannel(std::ostream& out, const tools::FilePath& path, int64_t cutoffTime, bool includeLastFeeds);
    void writeChannelNewItems(const tools::FilePath& path, std::string& bytes);
    void writeChannelViewedItems(const tools::FilePath& path, int64_t cutoffTime, std::string& bytes);
    void writeChannelLastFeed(const tools::FilePath& path, bool includeLastFeeds, std::string& bytes);

    std::string versionString_;
    archive2::ArchiveDb* archive_ = nullptr;
    std::string fileImage_;
    std::vector<std::pair<std::string, uint64_t>> savedSizes_;
    std::vector<std::string> warnings_, errors_;
    int progressPosition_ = 0;
    int progressTotal_ = 0;
};

// Replaces path with bytes through a temporary file in the same folder and
// a rename; throws 13038 when the file cannot be written.
void writeFileReplacing(const tools::FilePath& path, const std::string& bytes);

}  // namespace syncdata
