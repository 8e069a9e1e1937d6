#pragma once
// Loading a sync data file written on another machine: it is read and
// checked whole first, then its program options, workpads, item history
// and channels are applied through sync actions, each write kept aside
// (StagedLoad) until the load switches them in together. The class decides what
// has to happen; creating and deleting channels and importing each
// channel's items are left to a subclass (ProfileLoadSyncData does it on
// the files of a profile).

#include "config/iniFileStore.h"
#include "config/store.h"
#include "sync/stagedLoad.h"
#include "sync/syncActions.h"
#include "sync/syncData.h"
#include "tools/tempFile.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace users {
class UserProfile;
}
namespace archive2 {
class ArchiveDb;
}

namespace syncdata {

bool isLoadingSyncData();

class LoadSyncData {
public:
    explicit LoadSyncData(std::string versionString);
    virtual ~LoadSyncData();
    LoadSyncData(const LoadSyncData&) = delete;
    LoadSyncData& operator=(const LoadSyncData&) = delete;

    void setSyncGlobalOptions(bool on) { syncGlobalOptions_ = on; }
    void setSyncChannels(bool on) { syncChannels_ = on; }
    void setIgnoreVersionMismatch(bool on) { ignoreVersionMismatch_ = on; }
    void getProgress(int& position, int& total) const {
        position = progressPosition_;
        total = progressTotal_;
    }
    const RemoteSyncData& remote() const { return remote_; }

    // The stream must support seeking. Throws RuntimeError on a fatal
    // error; every format error is found before anything is applied.
    virtual void run(std::istream& in, const users::UserProfile& profile, archive2::ArchiveDb* archive, bool dumpOnly,
                     std::ostream& log);
    // Returns the number of faulty lines (each written to errors).
    virtual int parseDisableDirectives(std::istream& text, std::ostream& errors);
    bool isActionDisabled(const Action& action);
    const DisableActionList& directives() const { return directives_; }

    // ---- What the actions call back
    virtual void onActionSkipped(const Action&) {}
    virtual void executeSyncGlobalOptionsAction(SyncGlobalOptionsAction& action, bool& stop, std::ostream& log);
    virtual void executeSyncChannelAction(SyncChannelAction& action, bool& stop, std::ostream& log);
    // Reports the new channel file's path, or leaves it empty.
    virtual void createChannel(CreateChannelAction& action, std::string& newPath, bool& stop, std::ostream& log);
    virtual void deleteChannel(DeleteChannelAction& action, bool& stop, std::ostream& log);
    // The item history's rows go to the archive with the rest of the load.
    virtual void importItemHistory(LoadItemHistoryAction& action);
    // Whether a script or path value from the other machine may be applied
    // here. The base accepts an empty value, a relative path that does not
    // climb ("..") and a path inside the profile's own folders (user data,
    // local data, output, install folder; as a folder macro or absolute,
    // symbolic links followed); anything else is dropped with a warning
    // (13055) and the local value stays.
    virtual bool acceptRemotePath(const std::string& section, const std::string& key, const std::string& value);
    // A command key (isCommandKey) of the other machine is never applied:
    // a sync file would choose what runs here. The local value stays; one
    // that would change is reported (13057).
    virtual void refuseRemoteCommand(config::Store& local, const std::string& section, const std::string& key,
                                     const std::string& value);

    // ---- Messages (the base logs them and keeps warnings and errors)
    virtual void onInfoMsg(const std::string& text);
    virtual void onWarningMsg(const std::string& text);
    virtual void onErrorMsg(const std::string& text);
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::vector<std::string>& errors() const { return errors_; }

protected:
    virtual void onSyncGlobalOptionsAction(config::Store& local, config::Store& remote, bool dumpOnly, bool& stop,
                                           std::ostream& log);
    virtual void onLoadItemHistoryAction(std::istream& in, archive2::ArchiveDb* archive, bool dumpOnly, bool& stop,
                                         std::ostream& log);
    virtual void importChannelNewItems(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop);
    virtual void importChannelViewedItems(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop);
    virtual void importChannelLastFeed(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop);
    // Called once the channels are done, also when the load stops early or
    // fails, while the load still counts as running: a subclass that holds
    // imports back to write them together writes what it holds here.
    virtual void finishChannelImports() {}
    // Once what the load wrote aside is in the profile (placed: the files
    // put in place), also after a load that stopped early or failed while
    // it applied: the running program may read the files again now, not
    // before.
    virtual void onLoadSwitched(const std::vector<std::string>& placed) { (void)placed; }
    // Where the load's writes go until its switch; null for a dump.
    StagedLoad* staged() const { return staged_.get(); }
    // The options as the load has left them so far (the profile's own
    // until it has applied the file's).
    config::Store& loadedOptions() const;
    // Opens a channel file as the load left it so far (written aside or
    // still the profile's own); its saves are written aside as well.
    std::unique_ptr<config::IniFileStore> openChannelFile(const std::string& path) const;
    // The workpads record of the file being loaded; false (and no bytes)
    // when the file holds none.
    bool readWorkpads(std::vector<uint8_t>& bytes);
    // The record name of a remote channel file's temporary copy.
    std::string remoteFileName(const config::Store& remote) const;
    archive2::ArchiveDb* archive() const { return archive_; }
    const users::UserProfile* profile() const { return profile_; }

private:
    struct IndexEntry {
        std::unique_ptr<config::IniFileStore> store;
        std::string url;
        std::string matchKey;
    };
    using ChannelIndex = std::map<std::string, IndexEntry, config::NameLess>;
    struct Places {
        CompressedDataPlace newItems, viewedItems, lastFeed;
    };

    void load(std::istream& in, const users::UserProfile& profile, archive2::ArchiveDb* archive, bool dumpOnly,
              std::ostream& log);
    void readNamedFile(std::istream& in, std::string& name, std::vector<uint8_t>& bytes);
    void readNamedFile(std::istream& in, std::string& name, std::unique_ptr<tools::TempFile>& file);
    // Throws 13056 when the options record is empty or damaged.
    void readRemoteOptions(const std::vector<uint8_t>& bytes, config::IniFileStore& remote);
    void buildChannelIndex(const std::vector<std::string>& files, ChannelIndex& index, const char* which);
    // null: none; sets ambiguous when more than one entry has the key.
    ChannelIndex::iterator findChannelByKey(ChannelIndex& index, const std::string& guid, const std::string& key,
                                            bool& ambiguous);
    void analyseChannels(std::istream& in, bool dumpOnly, bool& stop, std::ostream& log);
    void loadChannelNewItems(std::istream& in, config::Store& local, config::Store& remote, bool& stop);
    void loadChannelLastFeed(std::istream& in, config::Store& local, config::Store& remote, bool& stop);
    void onSyncChannelAction(const std::string& url, config::Store& remote, config::Store& local, bool dumpOnly,
                             bool& stop, std::ostream& log);
    void onCreateChannelAction(const std::string& url, config::Store& remote, std::string& newPath, bool dumpOnly,
                               bool& stop, std::ostream& log);
    void onDeleteChannelAction(const std::string& guid, config::IniFileStore& local, bool dumpOnly, bool& stop,
                               std::ostream& log);

    std::string versionString_;
    DisableActionList directives_;
    bool syncGlobalOptions_ = true;
    bool syncChannels_ = true;
    bool ignoreVersionMismatch_ = false;
    int progressPosition_ = 0;
    int progressTotal_ = 0;
    RemoteSyncData remote_;
    std::vector<std::string> warnings_, errors_;

    // Per run.
    std::istream* in_ = nullptr;
    bool dumpOnly_ = false;
    const users::UserProfile* profile_ = nullptr;
    archive2::ArchiveDb* archive_ = nullptr;
    std::map<std::string, std::unique_ptr<tools::TempFile>> remoteFiles_;  // temporary path -> file
    std::map<std::string, std::string> remoteChannelFiles_;                // temporary path -> record name
    std::map<std::string, Places> places_;                                 // temporary path -> its records
    CompressedDataPlace workpadsPlace_, historyPlace_;
    bool hasArchiveRecords_ = false;  // the file holds the workpads and item history
    bool readArchiveRecordPlaces(std::istream& in, std::vector<uint8_t>& check);
    // The switch of the load's staged writes, then onLoadSwitched.
    void switchStagedLoad();
    std::vector<uint8_t> historyRecord_;
    std::unique_ptr<StagedLoad> staged_;
    std::unique_ptr<config::IniFileStore> loadedOptions_;
};

// A load onto one profile's own files: new channels become channel files
// in the profile's channels folder, each with a local channel id of this
// machine's own (the channel manager picks them up when it loads), deleted
// ones are flagged "State" / "IsDeleted", and items go to the archive.
//
// The viewed states of the channels are held back and written aside a
// batch of channels at a time (a bound on the memory they take); at the
// load's switch they go into the archive in one transaction: one commit
// (and one wait on the disk) per channel made the states the slowest part
// of a large load.
class ProfileLoadSyncData : public LoadSyncData {
public:
    explicit ProfileLoadSyncData(std::string versionString);
    ~ProfileLoadSyncData() override;

    void executeSyncGlobalOptionsAction(SyncGlobalOptionsAction& action, bool& stop, std::ostream& log) override;
    void createChannel(CreateChannelAction& action, std::string& newPath, bool& stop, std::ostream& log) override;
    void deleteChannel(DeleteChannelAction& action, bool& stop, std::ostream& log) override;

protected:
    void importChannelNewItems(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop) override;
    void importChannelViewedItems(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop) override;
    void importChannelLastFeed(config::Store& local, const std::vector<uint8_t>& bytes, bool& stop) override;
    void finishChannelImports() override;

private:
    struct PendingViewedStates;
    void writePendingViewedStates();
    // Once per load, before the first new channel takes an id.
    void reserveLocalChannelIds();
    std::unique_ptr<PendingViewedStates> pendingViewed_;
    bool localIdsReserved_ = false;
};

// Whether a record name can become a file of the channels folder: a plain
// name, no folder part, no parent reference.
bool isSafeRecordFileName(const std::string& name);
// The check of LoadSyncData::acceptRemotePath; profile may be null (then
// only empty values and relative paths that do not climb pass).
bool isPathInsideProfile(const std::string& value, const users::UserProfile* profile);

namespace internal {
// The process-wide exclusion of saves and loads.
void beginSyncOperation(bool saving);
void endSyncOperation(bool saving);
// No delayed save writes a store while a save reads the files or a load
// reads and replaces them: what was queued is written first, and later
// saves go straight to their files until the end of the operation.
class PausedDelayedSaves {
public:
    PausedDelayedSaves();
    ~PausedDelayedSaves();
    PausedDelayedSaves(const PausedDelayedSaves&) = delete;
    PausedDelayedSaves& operator=(const PausedDelayedSaves&) = delete;
};
}  // namespace internal

}  // namespace syncdata
