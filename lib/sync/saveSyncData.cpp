// Saving sync data.

#include "sync/saveSyncData.h"

#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "platform/replacementFile.h"
#include "sync/istring.h"
#include "sync/loadSyncData.h"
#include "sync/syncData.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace syncdata {

namespace {
// 32u << 20 is 33,554,432 bytes, or 32 MiB. This is a starting capacity and not a limit: a longer
// history still fits, and the vector then grows past it.
constexpr size_t kHistoryBufferReserve = 32u << 20;
}  // namespace

using internal::istring;

namespace {

// Outcome of the last save in this process. It starts false, so nothing counts as failed before
// the first save, and it is atomic so that another thread can read it while a save runs.
std::atomic<bool> lastSaveFailed{false};

// Nothing is escaped, so the result is for people to read and not to parse: a name such as News
// "A" comes out as 'News "A"', and a name with both kinds of quote still gets single quotes around
// it.
std::string quotedLabel(const std::string& text) {
    char q = text.find('"') == std::string::npos ? '"' : '\'';
    return q + text + q;
}

// Held as a local object, so that the exclusion against other saves and loads ends on every way
// out, a thrown exception included.
struct SavingFlag {
    SavingFlag() { internal::beginSyncOperation(true); }
    ~SavingFlag() { internal::endSyncOperation(true); }
};

}  // namespace

namespace internal {
bool isSaving();
}

bool isSavingSyncData() { return internal::isSaving(); }
bool didLastSyncDataSaveFail() { return lastSaveFailed.load(); }

// Only builds the path and does not look at the disk; the caller has to check that a feed exists
// there.
tools::FilePath lastFeedFile(const tools::DirPath& logsDir, const tools::FilePath& channelFile) {
    return tools::FilePath(logsDir, channelFile.fileNameOnly() + ".xml");
}

namespace {

// The clean-up and the write must use the same suffix, or the temporary files of killed saves
// would no longer be found and would pile up.
constexpr const char* kTemporarySuffix = ".saving-";

}  // namespace

void writeFileReplacing(const tools::FilePath& path, const std::string& bytes) {
    // Saved through a link, the file it leads to takes the data and the
    // link stays: a sync file linked into a shared folder stays shared.
    const std::string target = internal::finalLinkTarget(path.str());
    // A save killed midway leaves its temporary file; the next save takes
    // it away (a running save's file is locked and stays).
    if (const size_t removed = platform::ReplacementFile::removeUnfinished(target, kTemporarySuffix)) {
        XLOG(internal::syncSaveGroup) << "Removed " << removed << " temporary file(s) of unfinished saves beside {"
                                      << target << "}" << std::endl;
    }
    // Mode 0600 for a new file: the sync data holds the user's channels and
    // settings. A file that exists keeps its owner and mode, as the
    // settings files do (a shared folder's group may read it).
    if (const int error = platform::replaceFileContents(target, bytes, kTemporarySuffix, 0600,
                                                        platform::ReplacementFile::Mode::KeepExisting))
        throw Exception(istring(13060).format(path.str(), std::strerror(error)));
}

SaveSyncData::SaveSyncData(std::string versionString) : versionString_(std::move(versionString)) {}
SaveSyncData::~SaveSyncData() = default;

// Keeps a copy, so the caller's object may go away before the save runs. A second call replaces
// the command set by the first.
void SaveSyncData::setPostSaveCommand(const tools::ExternalCommand& command) {
    postSaveCommand_ = std::make_unique<tools::ExternalCommand>(command);
}

// Null means that there is nothing to run: either the option is off, which is also its default, or
// the command is empty or holds just spaces and tabs.
std::unique_ptr<tools::ExternalCommand> postSaveCommandFromOptions(config::Store& userStore) {
    if (!userStore.getBool("Sync", "RunSaveSyncDataExternalCommand", false)) return nullptr;
    auto command = std::make_unique<tools::ExternalCommand>();
    tools::ExternalCommand::loadFromSyncSection(userStore, *command, "SaveSyncDataExternalCommand_");
    if (command->getCommand().find_first_not_of(" \t") == std::string::npos) return nullptr;
    return command;
}

void SaveSyncData::onInfoMsg(const std::string& text) {
    XLOG(internal::syncSaveGroup) << "INFO: " << text << std::endl;
}
void SaveSyncData::onWarningMsg(const std::string& text) {
    XLOG(internal::syncSaveGroup) << "WARNING: " << text << std::endl;
    warnings_.push_back(text);
}
void SaveSyncData::onErrorMsg(const std::string& text) {
    XLOG(internal::syncSaveGroup) << "ERROR: " << text << std::endl;
    errors_.push_back(text);
}
void SaveSyncData::onProgressMsg(const std::string& text, int, int) {
    if (!text.empty()) {
        XLOG(internal::syncSaveGroup) << text << std::endl;
    }
}
// True means that the save may go on, either because nothing was updating or because this call
// suspended the manager. False makes writeSyncData give up with message 13047 before it has
// written a byte.
bool SaveSyncData::suspendChannelUpdates(int timeoutSeconds) {
    if (!channelManager_) return true;
    // A manager that is not running updates nothing; one the user has
    // suspended stays so after the save.
    if (channelManager_->getState() != channels::ChannelManager::ACTIVE &&
        channelManager_->getState() != channels::ChannelManager::SUSPENDING)
        return true;
    // An exception from suspend counts the same as its returning false, so the caller has one kind
    // of failure to handle.
    try {
        if (!channelManager_->suspend(timeoutSeconds, true)) return false;
    } catch (const std::exception&) {
        return false;
    }
    // Set only after a suspend made by this save. resumeChannelUpdates relies on it, so that it
    // does not wake a manager that was already idle when the save began.
    suspendedManager_ = true;
    return true;
}

// May be called without an earlier suspend, or twice in a row: the flag is cleared here, so the
// manager is resumed at most once for each suspend.
void SaveSyncData::resumeChannelUpdates() {
    if (suspendedManager_ && channelManager_) channelManager_->resume();
    suspendedManager_ = false;
}

// The map is empty when there is no channel manager; the label is then the plain file name.
std::string SaveSyncData::channelLabel(const tools::FilePath& channelFile) {
    auto found = channelMap_.find(channelFile.fileName());
    return found == channelMap_.end() ? channelFile.fileName() : found->second.displayName;
}

const SaveSyncData::ChannelInfo* SaveSyncData::findChannelForFile(const tools::FilePath& path) {
    auto found = channelMap_.find(path.fileName());
    if (found != channelMap_.end()) return &found->second;
    // -1 stands for a missing file or an unreadable size, as file_size returns the largest
    // unsigned value on an error and the cast turns that into -1. Both cases warn, as does a file
    // with content; just an existing file of 0 bytes is passed over quietly.
    int64_t size = -1;
    std::error_code error;
    if (tools::fileExists(path)) size = static_cast<int64_t>(std::filesystem::file_size(path.str(), error));
    if (size != 0) onWarningMsg(istring(13046).format(path.str()));
    return nullptr;
}

void SaveSyncData::save(const tools::FilePath& location, const users::UserProfile& profile,
                        archive2::ArchiveDb* archive, int64_t cutoffTime, bool includeLastFeeds) {
    save(tools::LocalFileLocation(location), profile, archive, cutoffTime, includeLastFeeds);
}

void SaveSyncData::save(const tools::FileLocation& location, const users::UserProfile& profile,
                        archive2::ArchiveDb* archive, int64_t cutoffTime, bool includeLastFeeds) {
    // Taken before the work starts and held until the upload and the post-save command are over,
    // so no load can begin while that command still runs.
    SavingFlag flag;
    try {
        saveAndUpload(location, profile, archive, cutoffTime, includeLastFeeds);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Save sync data failed:" << std::endl << "- " << e.what() << std::endl;
        lastSaveFailed = true;
        throw;
    }
    // Also reached after a cancelled save, which returns normally: cancelling does not count as a
    // failure.
    lastSaveFailed = false;
}

void SaveSyncData::saveAndUpload(const tools::FileLocation& location, const users::UserProfile& profile,
                                 archive2::ArchiveDb* archive, int64_t cutoffTime, bool includeLastFeeds) {
    archive_ = archive;
    // The whole image is built in memory before the target is touched, so an error or a cancel
    // while reading leaves the previous sync file as it was.
    std::ostringstream out;
    writeSyncData(profile, out, cutoffTime, includeLastFeeds);
    // writeSyncData returns normally when it is cancelled, with a partial image in the stream.
    // This test has to come before the write, or that partial image would replace a complete file.
    // The post-save command is skipped as well.
    if (isCancelled()) {
        warnings_.push_back(istring(13039));
        return;
    }
    fileImage_ = out.str();
    if (const auto* local = dynamic_cast<const tools::LocalFileLocation*>(&location))
        writeFileReplacing(local->getPath(), fileImage_);
    else
        upload(location);
    // Runs once the data is in place; a failed write or upload throws before this point, so the
    // command does not see an old or absent file as new.
    runPostSaveCommand();
}

void SaveSyncData::upload(const tools::FileLocation& location) {
    const auto* ftp = dynamic_cast<const tools::FtpFileLocation*>(&location);
    // Local paths were handled by the caller, so FTP is the one kind left that can be written; any
    // other location fails with its name in the message.
    if (!ftp) throw Exception(istring(13038).format(location.toString()));
    XLOG_ALWAYS() << "Uploading sync data to " << location.toString() << std::endl;
    try {
        net::FtpPutRequest request(ftp->getUrl(), ftp->getAccountName(), ftp->getAccountPassword(),
                                   std::vector<char>(fileImage_.begin(), fileImage_.end()));
        request.setRenameIntoPlace(true);
        net::InternetConn connection;
        connection.open(false);
        connection.ftpPut(request);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't upload sync data to " << location.toString() << std::endl
                      << "- " << e.what() << std::endl;
        throw;
    }
}

void SaveSyncData::runPostSaveCommand() {
    if (!postSaveCommand_) return;
    XLOG(internal::syncSaveGroup) << "Running the post-save command: " << *postSaveCommand_ << std::endl;
    try {
        std::string errors, output;
        tools::ExternalCommand::runCapture(&errors, &output, *postSaveCommand_, tools::NORMAL_PRIORITY_CLASS);
    } catch (const std::exception& e) {
        // The sync data has already been delivered, so a command that can't be run leaves a
        // warning and the save still counts as successful.
        onWarningMsg(e.what());
    }
}

void SaveSyncData::writeSyncData(const users::UserProfile& profile, std::ostream& out, int64_t cutoffTime,
                                 bool includeLastFeeds) {
    if (internal::syncSaveGroup.enabled()) {
        std::ostringstream dump;
        profile.dump(dump, "  ");
        XLOG(internal::syncSaveGroup) << "Saving sync data:" << std::endl << dump.str();
    }
    savedSizes_.clear();
    onProgressMsg(istring(13041), 0, 0);
    config::IniFileStore* options = profile.getUserConfigStore();
    if (!options) throw Exception(istring(13038).format(profile.getUserConfigFilePath().str()));
    // Pending changes of the options reach the file first, as the record
    // is the file's bytes.
    internal::PausedDelayedSaves paused;
    options->save(true);
    if (isCancelled()) return;
    int timeout = options->getDebugInt("SaveSyncDataSuspendChannelManagerTimeout", 60);
    if (!suspendChannelUpdates(timeout)) throw Exception(istring(13047));
    struct Resume {
        SaveSyncData* self;
        ~Resume() { self->resumeChannelUpdates(); }
    } resume{this};

    progressPosition_ = progressTotal_ = 0;
    logsDir_ = profile.getLogsDir();
    writeSyncDataHeader(out, static_cast<int64_t>(std::time(nullptr)), versionString_, profile.getInstallDir().str(),
                        profile.getUserDataDir().str());
    if (isCancelled()) return;
    onProgressMsg(istring(13042), 0, 0);
    uint64_t count = 0;
    writeCompressedFile(out, &count, options->getFilePath());
    savedSizes_.emplace_back(istring(13050), count);
    if (archive_) {
        onProgressMsg(istring(13043), 0, 0);
        std::vector<uint8_t> workpads;
        archive_->getWorkpadItemsForSync(workpads);
        count = 0;
        writeCompressedData(out, workpads.size(), workpads.data(), &count);
        savedSizes_.emplace_back(istring(13051), count);
        if (isCancelled()) return;
        XLOG(internal::syncSaveGroup) << "Saving the item history: cutoffTime=" << cutoffTime << std::endl;
        onProgressMsg(istring(13044), 0, 0);
        std::vector<uint8_t> history;
        // The archive grows the buffer by exactly each row it appends, which
        // copies the whole buffer per row; room given up front (only what is
        // used is ever touched) keeps a large history from taking minutes.
        history.reserve(kHistoryBufferReserve);
        archive_->getItemHistoryForSync(history, cutoffTime);
        count = 0;
        writeCompressedData(out, history.size(), history.data(), &count);
        savedSizes_.emplace_back(istring(13052), count);
        if (isCancelled()) return;
    }
    std::vector<tools::FilePath> channels;
    profile.getChannelConfigFiles(channels);
    progressTotal_ = int(channels.size());
    channelMap_.clear();
    if (channelManager_) {
        // Copied under the manager's lock; updates are suspended, so the
        // channels stay as they are while the records are written.
        for (channels::Channel* channel : channelManager_->getChannels())
            channelMap_[channel->getChannelFilename().fileName()] = {channel->getDisplayName(0, false, -1).asText()};
    }
    for (const tools::FilePath& path : channels) {
        writeChannel(out, path, cutoffTime, includeLastFeeds);
        ++progressPosition_;
        if (isCancelled()) return;
    }
    if (!out) throw Exception(istring(13038).format("sync data"));
}

// A record is the file's name, a zero byte that ends it, and the compressed contents. For a file
// named "a.ini" the name part adds 5 + 1 = 6 to the count. The name goes out before the file is
// read, so a read error has to abandon the whole save, which the exception does.
void SaveSyncData::writeCompressedFile(std::ostream& out, uint64_t* runningCount, const tools::FilePath& path) {
    XLOG(internal::syncSaveGroup) << "Compressing file: {" << path.str() << "}" << std::endl;
    std::string name = path.fileName();
    out.write(name.c_str(), std::streamsize(name.size() + 1));
    std::vector<uint8_t> bytes;
    try {
        tools::readFile(bytes, path, path.str());
    } catch (const std::exception&) {
        throw Exception(istring(13038).format(path.str()));
    }
    XLOG(internal::syncSaveGroup) << "Read " << bytes.size() << " bytes of file data." << std::endl;
    if (runningCount) *runningCount += name.size() + 1;
    writeCompressedData(out, bytes.size(), bytes.data(), runningCount);
}

// Writes four parts in a fixed order: the channel file, new items, viewed states and last feed. A
// part with nothing to save is still written, with no bytes, so that the later ones keep their
// position.
void SaveSyncData::writeChannel(std::ostream& out, const tools::FilePath& path, int64_t cutoffTime,
                                bool includeLastFeeds) {
    if (isCancelled()) return;
    std::string label = channelLabel(path);
    onProgressMsg(istring(13045).format(quotedLabel(label)), progressPosition_, progressTotal_);
    uint64_t count = 0;
    writeCompressedFile(out, &count, path);
    std::string bytes;
    if (!isCancelled()) writeChannelNewItems(path, bytes);
    writeCompressedData(out, bytes.size(), bytes.data(), &count);
    // The writers of new items and viewed states append to the buffer, so without this the new
    // items would be saved again as part of the viewed states.
    bytes.clear();
    writeChannelViewedItems(path, cutoffTime, bytes);
    writeCompressedData(out, bytes.size(), bytes.data(), &count);
    bytes.clear();
    writeChannelLastFeed(path, includeLastFeeds, bytes);
    writeCompressedData(out, bytes.size(), bytes.data(), &count);
    savedSizes_.emplace_back(label, count);
}

void SaveSyncData::writeChannelNewItems(const tools::FilePath& path, std::string& bytes) {
    if (channelManager_ && !findChannelForFile(path)) return;
    if (!archive_) return;
    config::IniFileStore channel;
    channel.load(path);
    uint32_t parentId = channel.getULong("Config", "LocalChannelId", 0);
    // 0 is also the default for a missing key: a channel without a local id has no items to look
    // up in the archive, and its part stays empty.
    if (parentId == 0) return;
    archive2::ItemIdSet ids;
    archive_->getNewItems(parentId, ids);
    XLOG(internal::syncNewFeedItemsGroup) << "Saving new feed items for " << path.fileName() << ":" << std::endl;
    // The two keys of every new item in one query, in ascending id order;
    // items that are gone are left out.
    std::vector<archive::DatabaseConn::ItemSyncKey> keys;
    archive_->getItemSyncKeys(ids, keys);
    for (const auto& key : keys) {
        XLOG(internal::syncNewFeedItemsGroup)
            << "- secondaryItemId=" << key.secondaryItemId << " ; itemFingerprint=" << key.itemFingerprint << std::endl;
        // Each item is two zero-terminated strings, the id first. An id "12" with the fingerprint
        // "ab" gives the six bytes 31 32 00 61 62 00 in hexadecimal.
        bytes += key.secondaryItemId;
        bytes.push_back('\0');
        bytes += key.itemFingerprint;
        bytes.push_back('\0');
    }
}

void SaveSyncData::writeChannelViewedItems(const tools::FilePath& path, int64_t cutoffTime, std::string& bytes) {
    if (isCancelled()) return;
    if (channelManager_ && !findChannelForFile(path)) return;
    if (!archive_) return;
    config::IniFileStore channel;
    channel.load(path);
    uint32_t parentId = channel.getULong("Config", "LocalChannelId", 0);
    if (parentId == 0) return;
    std::vector<archive2::ViewedItemInfo> rows;
    archive_->getViewedItemInfo(parentId, path.fileNameOnly(), cutoffTime, false, rows);
    for (const auto& row : rows) {
        bytes += row.url;
        bytes.push_back('\0');
        bytes += row.externalItemId;
        bytes.push_back('\0');
        // The state is a single byte with no terminator, and it may be zero itself, so a reader
        // must take it by position after the second string. The url "u" with the id "7", viewed,
        // gives 75 00 37 00 01 in hexadecimal.
        bytes.push_back(row.isViewed ? 1 : 0);
    }
}

// Needs no archive, unlike the two writers above: the feed is a plain file, so it is saved with a
// null archive too.
void SaveSyncData::writeChannelLastFeed(const tools::FilePath& path, bool includeLastFeeds, std::string& bytes) {
    if (isCancelled()) return;
    if (channelManager_ && !findChannelForFile(path)) return;
    if (!includeLastFeeds) return;
    // The channel keeps its last feed in the logs folder, named after its
    // channel file.
    const tools::FilePath feed = lastFeedFile(logsDir_, path);
    if (!tools::fileExists(feed)) return;
    try {
        tools::readFile(bytes, feed, "channel feed");
    } catch (const std::exception& e) {
        // Drops whatever was read before the error, so that the part is saved empty and not as a
        // cut-off feed. The save itself goes on.
        bytes.clear();
        XLOG(internal::syncLastFeedsGroup) << "Can't read last feed for " << path.fileNameOnly() << ":" << std::endl
                                           << "- " << e.what() << std::endl;
    }
}

}  // namespace syncdata
