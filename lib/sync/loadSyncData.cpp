// Loading sync data.

#include "sync/loadSyncData.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "sync/istring.h"
#include "sync/saveSyncData.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>

namespace syncdata {

using internal::istring;

namespace {

std::mutex operationMutex;
bool saving = false;
bool loading = false;

// The store's whole content in its file form.
std::string contentOf(config::Store& store) {
    std::string text;
    CThreadSafetyExSharedLock guard(&store.lock(), __FILE__, __LINE__);
    config::IniFormat::writeSection(*store.getRootSection(), text);
    return text;
}

// The store marks itself changed on every value it is given, the same or
// not: a file whose content came out as it was is not written again, so a
// load that brings nothing new touches no file (nor waits on the disk
// once per channel).
class SaveIfChanged {
public:
    explicit SaveIfChanged(config::Store& store)
        : store_(store), wasDirty_(store.isDirty()), before_(contentOf(store)) {}
    void save() {
        if (!store_.isDirty()) return;
        if (!wasDirty_ && contentOf(store_) == before_) return;
        store_.save(true);
    }

private:
    config::Store& store_;
    bool wasDirty_;
    std::string before_;
};

using internal::equalNoCase;
using internal::trimmed;

std::string quoted(const std::string& text) {
    char q = text.find('"') == std::string::npos ? '"' : '\'';
    return q + text + q;
}

bool hasChannelExtension(const std::string& name) {
    return name.size() > 8 && equalNoCase(name.substr(name.size() - 8), ".channel");
}

struct LoadingFlag {
    LoadingFlag() { internal::beginSyncOperation(false); }
    ~LoadingFlag() { internal::endSyncOperation(false); }
};

// A settings file of the load (the options, a channel): its saves are
// written aside until the load's switch. One that could not be read is
// never written, as any store of such a file.
class StagedStore : public config::IniFileStore {
public:
    explicit StagedStore(StagedLoad* staged) : staged_(staged) {}

protected:
    void commitSaveStream(std::ostringstream& stream) override {
        if (!staged_ || isUnreadable()) return IniFileStore::commitSaveStream(stream);
        staged_->stageFile(getFilePath().str(), std::move(stream).str());
    }

private:
    StagedLoad* staged_;
};

}  // namespace

namespace internal {

void beginSyncOperation(bool save) {
    std::lock_guard<std::mutex> guard(operationMutex);
    if (save) {
        if (saving) throw Exception(istring(13048));
        if (loading) throw Exception(istring(13049));
        saving = true;
    } else {
        if (loading) throw Exception(istring(13049));
        if (saving) throw Exception(istring(13048));
        loading = true;
    }
}

void endSyncOperation(bool save) {
    std::lock_guard<std::mutex> guard(operationMutex);
    (save ? saving : loading) = false;
}

PausedDelayedSaves::PausedDelayedSaves() { config::pauseDelayedSaveWorkerThread(60); }
PausedDelayedSaves::~PausedDelayedSaves() { config::resumeDelayedSaveWorkerThread(); }

bool isSaving() {
    std::lock_guard<std::mutex> guard(operationMutex);
    return saving;
}

}  // namespace internal

bool isLoadingSyncData() {
    std::lock_guard<std::mutex> guard(operationMutex);
    return loading;
}

bool isSafeRecordFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A line break or another control character in a file name breaks
    // every listing and log line that shows it.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return name.find_first_of("/\\") == std::string::npos && name.find(':') == std::string::npos;
}

namespace {

// The path's parts with "." dropped; false when one climbs ("..").
bool splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

bool startsWithParts(const std::vector<std::string>& path, const std::vector<std::string>& root) {
    return !root.empty() && path.size() >= root.size() && std::equal(root.begin(), root.end(), path.begin());
}

// The real path of an existing file or of its nearest existing folder, so
// that a symbolic link inside the profile cannot lead out of it.
std::string realPathOfExistingPart(const std::string& path) {
    std::string probe = path;
    while (!probe.empty()) {
        std::error_code error;
        if (std::filesystem::exists(probe, error)) {
            std::filesystem::path real = std::filesystem::canonical(probe, error);
            if (error) return std::string();
            std::filesystem::path rest = std::filesystem::path(path).lexically_relative(probe);
            return (rest.empty() || rest == "." ? real : real / rest).string();
        }
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        probe.resize(slash);
    }
    return path;
}

}  // namespace

bool isPathInsideProfile(const std::string& rawValue, const users::UserProfile* profile) {
    std::string value = rawValue;
    misc::trim(value);
    // Judged as the path it holds: a reader that takes quotes off a value
    // sees the text inside them.
    if (!value.empty() && value.front() == '"') {
        value.erase(0, 1);
        if (!value.empty() && value.back() == '"') value.pop_back();
        misc::trim(value);
    }
    if (value.empty()) return true;
    std::vector<std::string> parts;
    if (value.find('\\') != std::string::npos || value.find('\0') != std::string::npos) return false;
    if (value.rfind("{:", 0) == 0) {
        // A folder macro: the folders are this machine's own.
        const size_t close = value.find(":}");
        if (close == std::string::npos) return false;
        const std::string name = value.substr(2, close - 2);
        static const char* const kOwnFolders[] = {"USER-DATA", "USER-LOCALDATA", "USER-OUTPUT", "INSTALL-DIR"};
        bool known = false;
        for (const char* own : kOwnFolders) known = known || misc::compareNoCase(name, own, -1) == 0;
        return known && splitPath(value.substr(close + 2), parts);
    }
    if (value.front() == '~' || value.find(':') != std::string::npos) return false;
    if (!splitPath(value, parts)) return false;
    if (value.front() != '/') return true;
    if (!profile) return false;
    const std::string real = realPathOfExistingPart(value);
    std::vector<std::string> realParts;
    if (real.empty() || !splitPath(real, realParts)) return false;
    for (const tools::DirPath* root : {&profile->getUserDataDir(), &profile->getUserLocalDataDir(),
                                       &profile->getUserOutputDir(), &profile->getInstallDir()}) {
        if (root->str().empty()) continue;
        std::vector<std::string> rootParts, realRootParts;
        const std::string realRoot = realPathOfExistingPart(root->str());
        if (!splitPath(root->str(), rootParts) || !splitPath(realRoot, realRootParts)) continue;
        if (startsWithParts(parts, rootParts) && startsWithParts(realParts, realRootParts)) return true;
    }
    return false;
}

bool LoadSyncData::acceptRemotePath(const std::string& section, const std::string& key, const std::string& value) {
    if (isPathInsideProfile(value, profile_)) return true;
    const std::string text = istring(13055).format("[" + section + "]:" + key, value);
    XLOG_ALWAYS() << "WARNING: " << text << std::endl;
    onWarningMsg(text);
    return false;
}

void LoadSyncData::refuseRemoteCommand(config::Store& local, const std::string& section, const std::string& key,
                                       const std::string& value) {
    std::string have;
    const config::StoreSection* own = local.findSection(section);
    if (own) own->getKeyVal(key, &have);
    // Turning a command off, or one that is already this machine's, changes
    // nothing that runs.
    if (value == have || value.empty() || value == "0") return;
    const std::string text = istring(13057).format("[" + section + "]:" + key, value);
    XLOG_ALWAYS() << "WARNING: " << text << std::endl;
    onWarningMsg(text);
}

LoadSyncData::LoadSyncData(std::string versionString) : versionString_(std::move(versionString)) {}
LoadSyncData::~LoadSyncData() = default;

int LoadSyncData::parseDisableDirectives(std::istream& text, std::ostream& errors) {
    return syncdata::parseDisableDirectives(text, errors, directives_);
}

bool LoadSyncData::isActionDisabled(const Action& action) {
    for (const auto& directive : directives_) {
        XLOG(internal::disabledSyncActionsGroup) << "Checking for disabled action: action=" << action.dumpText()
                                                 << " ; disableAction=" << directive->dumpText() << std::endl;
        if (directive->matches(action)) {
            XLOG(internal::disabledSyncActionsGroup) << "- Action is disabled." << std::endl;
            return true;
        }
    }
    return false;
}

void LoadSyncData::onInfoMsg(const std::string& text) {
    XLOG(internal::syncLoadGroup) << "INFO: " << text << std::endl;
}
void LoadSyncData::onWarningMsg(const std::string& text) {
    XLOG(internal::syncLoadGroup) << "WARNING: " << text << std::endl;
    warnings_.push_back(text);
}
void LoadSyncData::onErrorMsg(const std::string& text) {
    XLOG(internal::syncLoadGroup) << "ERROR: " << text << std::endl;
    errors_.push_back(text);
}

void LoadSyncData::readNamedFile(std::istream& in, std::string& name, std::vector<uint8_t>& bytes) {
    readNulString(in, name, istring(13028));
    XLOG(internal::syncLoadGroup) << "Decompressing file: " << name << std::endl;
    // Every named record is a settings file (the options, a channel).
    readCompressedData(in, bytes, kMaxSettingsRecordSize);
}

void LoadSyncData::readNamedFile(std::istream& in, std::string& name, std::unique_ptr<tools::TempFile>& file) {
    std::vector<uint8_t> bytes;
    readNamedFile(in, name, bytes);
    file = std::make_unique<tools::TempFile>();
    file->open(std::ios::binary | std::ios::trunc);
    file->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file->close();
    if (file->fail()) throw Exception(istring(13032));
}

std::string LoadSyncData::remoteFileName(const config::Store& remote) const {
    auto it = remoteChannelFiles_.find(remote.getDescription());
    return it == remoteChannelFiles_.end() ? std::string() : it->second;
}

bool LoadSyncData::readWorkpads(std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!in_ || !hasArchiveRecords_) return false;
    readSkippedData(*in_, workpadsPlace_, bytes);
    return true;
}

namespace {

// Whether a record name (or the end of the file) starts here: a file
// name's characters, no control ones, up to a zero byte.
bool namedRecordOrEndFollows(std::istream& in) {
    constexpr size_t kLongestName = 4096;
    in.clear();
    if (in.peek() == std::char_traits<char>::eof()) return true;
    std::streambuf* buf = in.rdbuf();
    for (size_t length = 0; buf && length <= kLongestName; ++length) {
        const int c = buf->sbumpc();
        if (c == 0) return length > 0;
        if (c == std::char_traits<char>::eof() || c < 0x20 || c == 0x7f) return false;
    }
    return false;
}

}  // namespace

bool LoadSyncData::readArchiveRecordPlaces(std::istream& in, std::vector<uint8_t>& check) {
    // A save given no archive leaves the workpads and the item history
    // out, so the file itself, not whether this side has an archive, tells
    // whether they follow the options. Both are taken as present only when
    // they read and decode whole; a record name or the end of the file is
    // what a file without them has in their place.
    const std::streampos afterOptions = in.tellg();
    try {
        skipCompressedData(in, workpadsPlace_);
        skipCompressedData(in, historyPlace_);
        readSkippedData(in, workpadsPlace_, check);
        readSkippedData(in, historyPlace_, check);
        in.seekg(historyPlace_.position + std::streamoff(historyPlace_.header.compressedSize));
        return true;
    } catch (const std::exception&) {
        in.clear();
        in.seekg(afterOptions);
        const bool withoutThem = namedRecordOrEndFollows(in);
        in.clear();
        in.seekg(afterOptions);
        // Neither form: the records are damaged, and their error is the one
        // reported.
        if (!withoutThem) throw;
        XLOG(internal::syncLoadGroup) << "The sync data holds no workpads or item history." << std::endl;
        return false;
    }
}

std::unique_ptr<config::IniFileStore> LoadSyncData::openChannelFile(const std::string& path) const {
    auto store = std::make_unique<StagedStore>(staged_.get());
    std::string bytes;
    if (staged_ && staged_->stagedBytes(path, bytes)) {
        store->setFilePath(tools::FilePath(path));
        std::istringstream text(bytes);
        store->load(text);
    } else {
        store->load(tools::FilePath(path));
    }
    return store;
}

config::Store& LoadSyncData::loadedOptions() const {
    return loadedOptions_ ? *loadedOptions_ : *profile_->getUserConfigStore();
}

void LoadSyncData::switchStagedLoad() {
    if (!staged_) return;
    std::unique_ptr<StagedLoad> staged = std::move(staged_);
    std::string failure;
    const std::vector<std::string> placed = staged->commit([this] { return archive_; }, failure);
    reloadOptionsIfPlaced(*profile_, placed);
    onLoadSwitched(placed);
    if (!failure.empty()) throw Exception(failure);
}

void LoadSyncData::run(std::istream& in, const users::UserProfile& profile, archive2::ArchiveDb* archive, bool dumpOnly,
                       std::ostream& log) {
    LoadingFlag flag;
    // Changes the program still holds reach the files before the load
    // reads them.
    internal::PausedDelayedSaves paused;
    struct Done {
        LoadSyncData& load;
        ~Done() {
            load.staged_.reset();
            load.loadedOptions_.reset();
            load.in_ = nullptr;
        }
    } done{*this};
    if (!dumpOnly) {
        // A load killed before this one is finished first: carried through
        // when it had made its switch, dropped otherwise.
        try {
            const std::vector<std::string> placed = finishStagedLoad(profile, [&profile, archive] {
                return archive ? archive : archive2::getArchiveDb(profile.getArchiveDbPath());
            });
            reloadOptionsIfPlaced(profile, placed);
        } catch (const std::exception& e) {
            // Kept aside for the next try: a new load would drop it, and
            // with it the rest of a load already partly in place.
            throw Exception(istring(13061).format(e.what()));
        }
        staged_ = std::make_unique<StagedLoad>(profile);
    }
    try {
        load(in, profile, archive, dumpOnly, log);
    } catch (const std::exception& e) {
        // What the load applied before the failure goes in, as it would
        // had it been written at once; the failure is the one reported.
        try {
            finishChannelImports();
            switchStagedLoad();
        } catch (const std::exception& again) {
            onErrorMsg(again.what());
        }
        throw;
    }
    finishChannelImports();
    switchStagedLoad();
}

void LoadSyncData::load(std::istream& in, const users::UserProfile& profile, archive2::ArchiveDb* archive,
                        bool dumpOnly, std::ostream& log) {
    if (internal::syncLoadGroup.enabled()) {
        std::ostringstream dump;
        profile.dump(dump, "  ");
        XLOG(internal::syncLoadGroup) << "Loading sync data:" << std::endl << dump.str();
    }
    onInfoMsg(istring(13007));
    progressTotal_ = progressPosition_ = 0;
    bool stop = false;
    in_ = &in;
    dumpOnly_ = dumpOnly;
    profile_ = &profile;
    archive_ = archive;
    remoteFiles_.clear();
    remoteChannelFiles_.clear();
    places_.clear();

    // Everything is read and checked before anything is applied, so that a
    // damaged or cut-off file changes nothing.
    readSyncDataHeader(in, remote_);
    if (!equalNoCase(remote_.versionString, versionString_) && !ignoreVersionMismatch_)
        throw Exception(istring(13013).format(remote_.versionString));
    std::string name;
    std::vector<uint8_t> configBytes;
    readNamedFile(in, name, configBytes);
    if (!equalNoCase(name, "config.ini")) throw Exception(istring(13014).format(name));
    config::IniFileStore remoteOptions;
    readRemoteOptions(configBytes, remoteOptions);
    configBytes = std::vector<uint8_t>();
    std::vector<uint8_t> check;
    hasArchiveRecords_ = readArchiveRecordPlaces(in, check);
    std::vector<std::string> unrecognised;
    while (in.peek() != std::char_traits<char>::eof()) {
        std::unique_ptr<tools::TempFile> file;
        readNamedFile(in, name, file);
        std::string path = file->path().str();
        if (hasChannelExtension(name) && isSafeRecordFileName(name)) {
            config::IniFileStore probe;
            probe.load(file->path());
            if (probe.getInt("State", "IsDeleted", 0) == 0) remoteChannelFiles_[path] = name;
        } else {
            unrecognised.push_back(name);
        }
        Places& places = places_[path];
        for (CompressedDataPlace* place : {&places.newItems, &places.viewedItems, &places.lastFeed}) {
            skipCompressedData(in, *place);
            readSkippedData(in, *place, check, place == &places.lastFeed ? maxLastFeedRecordSize() : kMaxRecordSize);
            in.seekg(place->position + std::streamoff(place->header.compressedSize));
        }
        remoteFiles_[path] = std::move(file);
    }
    check.clear();
    check.shrink_to_fit();

    // Applying.
    if (syncGlobalOptions_) {
        // On a copy of the options: the running program's own store (which
        // saves itself when it likes) reads the file again once the load
        // has put it in place.
        config::IniFileStore& own = *profile.getUserConfigStore();
        auto options = std::make_unique<StagedStore>(staged_.get());
        options->setCommentFlags(own.getCommentFlags());
        options->setFilePath(own.getFilePath());
        std::istringstream text(contentOf(own));
        options->load(text);
        loadedOptions_ = std::move(options);
        onSyncGlobalOptionsAction(*loadedOptions_, remoteOptions, dumpOnly, stop, log);
        if (stop) return;
    }
    if (archive && hasArchiveRecords_) onLoadItemHistoryAction(in, archive, dumpOnly, stop, log);
    onInfoMsg(istring(13008));
    for (const std::string& n : unrecognised) onWarningMsg(istring(13015).format(n));
    if (syncChannels_ && !stop) analyseChannels(in, dumpOnly, stop, log);
}

void LoadSyncData::readRemoteOptions(const std::vector<uint8_t>& bytes, config::IniFileStore& remote) {
    // Read where it was decompressed: no copy on the disk. Options that are
    // not text, or hold no section at all, are no options: taken as they
    // are, every synchronised local setting would be emptied.
    // Section headers alone hold no setting either.
    const bool text = std::find(bytes.begin(), bytes.end(), uint8_t(0)) == bytes.end();
    std::vector<std::string> sections;
    bool anyValue = false;
    if (text) {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        remote.load(in);
        remote.getSectionNames(sections, true);
        for (const std::string& name : sections) {
            const config::StoreSection* section = remote.findSection(name);
            std::vector<std::string> keys;
            remote.getKeyNames(name, keys);
            anyValue = anyValue || !keys.empty() || (section && !section->getBlockData().empty());
        }
    }
    if (!anyValue) throw Exception(istring(13056));
}

void LoadSyncData::onSyncGlobalOptionsAction(config::Store& local, config::Store& remote, bool dumpOnly, bool& stop,
                                             std::ostream& log) {
    onInfoMsg(istring(13009));
    SyncGlobalOptionsAction action(local, remote);
    buildConfigFileActions(remote, local, globalOptionsSyncSpec, action.list());
    if (dumpOnly) {
        log << "--- SYNC GLOBAL OPTIONS ACTION ---" << '\n';
        action.dumpDetails(log, "");
    } else {
        action.execute(*this, stop, log);
    }
}

void LoadSyncData::onLoadItemHistoryAction(std::istream& in, archive2::ArchiveDb* archive, bool dumpOnly, bool& stop,
                                           std::ostream& log) {
    std::vector<uint8_t> bytes;
    readSkippedData(in, historyPlace_, bytes);
    onInfoMsg(istring(13010));
    LoadItemHistoryAction action(archive, bytes);
    historyRecord_ = std::move(bytes);
    if (dumpOnly) {
        log << "--- LOAD ITEM HISTORY ACTION ---" << '\n';
        action.dumpDetails(log, "");
    } else {
        action.execute(*this, stop, log);
    }
}

namespace {

// Runs the list on its destination store, held from saving meanwhile. The
// store is written only when something changed, so that a load that
// brings nothing new leaves the files as they were.
void executeOnStore(LoadSyncData& visitor, ActionList& list, config::Store& destination, bool& stop,
                    std::ostream& log) {
    SaveIfChanged file(destination);
    config::ScopedDeferSave defer(destination);
    list.execute(visitor, stop, log);
    file.save();
    defer.release();
}

}  // namespace

void LoadSyncData::executeSyncGlobalOptionsAction(SyncGlobalOptionsAction& action, bool& stop, std::ostream& log) {
    executeOnStore(*this, action.list(), action.destination(), stop, log);
}

void LoadSyncData::executeSyncChannelAction(SyncChannelAction& action, bool& stop, std::ostream& log) {
    executeOnStore(*this, action.list(), action.destination(), stop, log);
}

void LoadSyncData::importItemHistory(LoadItemHistoryAction& action) {
    if (staged_)
        staged_->stageItemHistory(historyRecord_);
    else if (archive_)
        archive_->importItemHistoryForSync(action.rows());
}

void LoadSyncData::createChannel(CreateChannelAction&, std::string& newPath, bool&, std::ostream&) { newPath.clear(); }
void LoadSyncData::deleteChannel(DeleteChannelAction&, bool&, std::ostream&) {}
void LoadSyncData::importChannelNewItems(config::Store&, const std::vector<uint8_t>&, bool&) {}
void LoadSyncData::importChannelViewedItems(config::Store&, const std::vector<uint8_t>&, bool&) {}
void LoadSyncData::importChannelLastFeed(config::Store&, const std::vector<uint8_t>&, bool&) {}

void LoadSyncData::buildChannelIndex(const std::vector<std::string>& files, ChannelIndex& index, const char* which) {
    XLOG(internal::syncLoadGroup) << "Building the " << which << " channel index." << std::endl;
    for (const std::string& path : files) {
        std::unique_ptr<config::IniFileStore> store = openChannelFile(path);
        std::string guid = store->getString("Config", "ChannelGuid", "", true);
        if (guid.empty()) {
            onWarningMsg(istring(13021).format(path));
            continue;
        }
        IndexEntry entry;
        std::string key = store->getString("Config", "RssChannelUrl", "");
        if (key.empty()) key = store->getString("Config", "ScriptFilename", "");
        if (!key.empty()) {
            std::replace(key.begin(), key.end(), '\\', '/');
            entry.url = trimmed(key);
            entry.matchKey = entry.url;
        } else {
            entry.matchKey = store->getString("Search Channel Config", "QueryString", "");
            if (entry.matchKey.empty()) {
                onWarningMsg(istring(13022).format(quoted(path)));
                continue;
            }
        }
        if (index.count(guid)) continue;
        XLOG(internal::syncLoadGroup) << entry.matchKey << " => {" << path << "}" << std::endl;
        entry.store = std::move(store);
        index.emplace(guid, std::move(entry));
    }
}

LoadSyncData::ChannelIndex::iterator LoadSyncData::findChannelByKey(ChannelIndex& index, const std::string& guid,
                                                                    const std::string& key, bool& ambiguous) {
    ambiguous = false;
    auto it = index.find(guid);
    if (it != index.end()) return it;
    auto found = index.end();
    for (auto e = index.begin(); e != index.end(); ++e) {
        if (!equalNoCase(e->second.matchKey, key)) continue;
        if (found != index.end()) {
            ambiguous = true;
            return index.end();
        }
        found = e;
    }
    return found;
}

void LoadSyncData::analyseChannels(std::istream& in, bool dumpOnly, bool& stop, std::ostream& log) {
    std::vector<tools::FilePath> localPaths;
    profile_->getChannelConfigFiles(localPaths);
    std::vector<std::string> localFiles, remoteFiles;
    for (const auto& p : localPaths) localFiles.push_back(p.str());
    for (const auto& [path, name] : remoteChannelFiles_) remoteFiles.push_back(path);
    ChannelIndex local, remote;
    onInfoMsg(istring(13011));
    buildChannelIndex(localFiles, local, "local");
    onInfoMsg(istring(13012));
    buildChannelIndex(remoteFiles, remote, "remote");
    progressTotal_ = int(local.size() + remote.size());
    progressPosition_ = 0;

    for (auto it = local.begin(); it != local.end();) {
        if (stop) return;
        auto partner = remote.find(it->first);
        if (partner == remote.end()) {
            ++it;
            continue;
        }
        loadChannelNewItems(in, *it->second.store, *partner->second.store, stop);
        onSyncChannelAction(it->second.url, *partner->second.store, *it->second.store, dumpOnly, stop, log);
        loadChannelLastFeed(in, *it->second.store, *partner->second.store, stop);
        progressPosition_ += 2;
        remote.erase(partner);
        it = local.erase(it);
    }
    for (auto& [guid, entry] : local) {
        if (stop) return;
        bool ambiguous = false;
        auto partner = findChannelByKey(remote, guid, entry.matchKey, ambiguous);
        if (ambiguous) {
            onWarningMsg(istring(13016).format(entry.matchKey));
            continue;
        }
        ++progressPosition_;
        if (partner == remote.end()) {
            onDeleteChannelAction(guid, *entry.store, dumpOnly, stop, log);
            continue;
        }
        loadChannelNewItems(in, *entry.store, *partner->second.store, stop);
        onSyncChannelAction(entry.url, *partner->second.store, *entry.store, dumpOnly, stop, log);
        loadChannelLastFeed(in, *entry.store, *partner->second.store, stop);
    }
    for (auto& [guid, entry] : remote) {
        if (stop) return;
        bool ambiguous = false;
        auto partner = findChannelByKey(local, guid, entry.matchKey, ambiguous);
        if (ambiguous) {
            onWarningMsg(istring(13017).format(entry.matchKey));
            continue;
        }
        ++progressPosition_;
        if (partner != local.end()) continue;
        std::string newPath;
        onCreateChannelAction(entry.url, *entry.store, newPath, dumpOnly, stop, log);
        if (newPath.empty()) continue;
        std::unique_ptr<config::IniFileStore> created = openChannelFile(newPath);
        loadChannelNewItems(in, *created, *entry.store, stop);
        loadChannelLastFeed(in, *created, *entry.store, stop);
    }
}

void LoadSyncData::loadChannelNewItems(std::istream& in, config::Store& local, config::Store& remote, bool& stop) {
    auto it = places_.find(remote.getDescription());
    if (it == places_.end()) {
        onErrorMsg(istring(13018).format(quoted(local.getDescription())));
        onErrorMsg(istring(13019).format(quoted(local.getDescription())));
        return;
    }
    // A dump only shows what a load would do.
    if (dumpOnly_) return;
    std::vector<uint8_t> bytes;
    readSkippedData(in, it->second.newItems, bytes);
    importChannelNewItems(local, bytes, stop);
    readSkippedData(in, it->second.viewedItems, bytes);
    importChannelViewedItems(local, bytes, stop);
}

void LoadSyncData::loadChannelLastFeed(std::istream& in, config::Store& local, config::Store& remote, bool& stop) {
    auto it = places_.find(remote.getDescription());
    if (it == places_.end()) {
        onErrorMsg(istring(13020).format(quoted(local.getDescription())));
        return;
    }
    if (dumpOnly_) return;
    std::vector<uint8_t> bytes;
    readSkippedData(in, it->second.lastFeed, bytes, maxLastFeedRecordSize());
    if (!bytes.empty()) importChannelLastFeed(local, bytes, stop);
}

void LoadSyncData::onSyncChannelAction(const std::string& url, config::Store& remote, config::Store& local,
                                       bool dumpOnly, bool& stop, std::ostream& log) {
    SyncChannelAction action(url, remote, local);
    buildConfigFileActions(remote, local, channelFileSyncSpec, action.list());
    if (dumpOnly) {
        log << "--- SYNC CHANNEL ACTION ---" << '\n';
        action.dumpDetails(log, "");
        return;
    }
    SaveIfChanged file(local);
    action.execute(*this, stop, log);
    file.save();
}

void LoadSyncData::onCreateChannelAction(const std::string& url, config::Store& remote, std::string& newPath,
                                         bool dumpOnly, bool& stop, std::ostream& log) {
    CreateChannelAction action(url, remote);
    if (dumpOnly) {
        log << "--- CREATE CHANNEL ACTION ---" << '\n';
        action.dumpDetails(log, "");
        return;
    }
    action.execute(*this, stop, log);
    newPath = action.newChannelFilePath();
}

void LoadSyncData::onDeleteChannelAction(const std::string& guid, config::IniFileStore& local, bool dumpOnly,
                                         bool& stop, std::ostream& log) {
    DeleteChannelAction action(guid, local.getFilePath().str());
    if (dumpOnly) {
        log << "--- DELETE CHANNEL ACTION ---" << '\n';
        action.dumpDetails(log, "");
        return;
    }
    action.execute(*this, stop, log);
}

// ---- ProfileLoadSyncData

namespace {
// Texts of viewed states held back before they are written: a bound on the
// memory they take and on the size of one transaction.
constexpr size_t kViewedStateTextsPerWrite = 100000;
}  // namespace

struct ProfileLoadSyncData::PendingViewedStates {
    std::vector<archive2::SyncedViewedStates> channels;
    size_t texts = 0;
};

ProfileLoadSyncData::ProfileLoadSyncData(std::string versionString)
    : LoadSyncData(std::move(versionString)), pendingViewed_(std::make_unique<PendingViewedStates>()) {}
ProfileLoadSyncData::~ProfileLoadSyncData() = default;

void ProfileLoadSyncData::writePendingViewedStates() {
    if (pendingViewed_->channels.empty()) return;
    // Taken out first: a write that fails is not tried again by the
    // clean-up of the failed load.
    std::vector<archive2::SyncedViewedStates> channels;
    channels.swap(pendingViewed_->channels);
    pendingViewed_->texts = 0;
    if (staged())
        staged()->stageViewedStates(channels);
    else if (archive())
        archive()->applySyncedViewedStates(channels);
}

void ProfileLoadSyncData::finishChannelImports() { writePendingViewedStates(); }

void ProfileLoadSyncData::executeSyncGlobalOptionsAction(SyncGlobalOptionsAction& action, bool& stop,
                                                         std::ostream& log) {
    // The workpads are the one record whose content is checked only by
    // its import (the archive checks the image whole and writes it in one
    // transaction); they go in first at the switch, so that a damaged one
    // fails the load before anything of it has changed.
    // A file saved without an archive holds no workpads: this side keeps
    // its own rather than taking an empty set.
    std::vector<uint8_t> workpads;
    if (archive() && readWorkpads(workpads)) {
        if (staged())
            staged()->stageWorkpads(workpads);
        else
            archive()->importWorkpadItemsForSync(workpads);
    }
    LoadSyncData::executeSyncGlobalOptionsAction(action, stop, log);
}

void ProfileLoadSyncData::createChannel(CreateChannelAction& action, std::string& newPath, bool& stop,
                                        std::ostream& log) {
    newPath.clear();
    std::string name = remoteFileName(action.remoteStore());
    if (!isSafeRecordFileName(name)) {
        onWarningMsg(istring(13053).format(name));
        return;
    }
    // A free name, not taken by creating the file: a load stopped before
    // the channel is written must not leave an empty channel file for the
    // channel manager to load. Loads exclude each other; a name another
    // new channel of this load has taken is not free either.
    const tools::FilePath wanted(profile()->getChannelsDir(), name);
    tools::FilePath target = wanted;
    for (int n = 2; tools::fileExists(target) || (staged() && staged()->isStaged(target.str())); ++n)
        target = tools::FilePath(wanted.drive(), wanted.dir(), wanted.fname() + " (" + std::to_string(n) + ")",
                                 wanted.ext());
    StagedStore store(staged());
    store.load(target);
    action.applyRemoteConfig(*this, store, stop, log);
    // The id is this machine's own (the remote one is never copied), and
    // the channel needs it now: its viewed states are imported under it
    // before the channel manager ever loads the file.
    reserveLocalChannelIds();
    channels::LocalChannelId::save(store, channels::LocalChannelId::allocate());
    store.saveAs(target, true);
    newPath = target.str();
}

void ProfileLoadSyncData::reserveLocalChannelIds() {
    if (localIdsReserved_) return;
    // Every channel file's id, those flagged deleted too (the manager
    // removes their archive rows by that id): a new channel never takes
    // one, even when the manager has not loaded the files yet.
    tools::FileListing listing;
    tools::findFiles(profile()->getChannelsDir(), "*.channel", listing);
    while (const tools::FilePath* file = listing.nextFile()) {
        config::IniFileStore channel;
        channel.load(*file);
        const uint32_t id = channels::LocalChannelId::load(channel);
        if (id != 0) channels::LocalChannelId::reserve(id);
    }
    localIdsReserved_ = true;
}

void ProfileLoadSyncData::deleteChannel(DeleteChannelAction& action, bool&, std::ostream&) {
    if (loadedOptions().getBool("Sync", "DisableChannelDeletes", false)) return;
    // Flagged rather than removed: the channel manager removes a flagged
    // channel's files and archive rows when it next loads.
    std::unique_ptr<config::IniFileStore> store = openChannelFile(action.localFile());
    store->setInt("State", "IsDeleted", 1);
    store->save(true);
    XLOG_ALWAYS() << "Sync data deletes channel " << channels::getDisplayNameFromStore(*store, true) << ": {"
                  << action.localFile() << "}" << std::endl;
}

void ProfileLoadSyncData::importChannelNewItems(config::Store&, const std::vector<uint8_t>& bytes, bool&) {
    archive::SyncedItemKeySet keys;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    while (p < end) {
        const char* z1 = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!z1) break;
        const char* z2 = static_cast<const char*>(std::memchr(z1 + 1, 0, end - z1 - 1));
        if (!z2) break;
        keys.emplace(std::string(p, z1), std::string(z1 + 1, z2));
        p = z2 + 1;
    }
    archive::addSyncedItemKeys(keys);
}

void ProfileLoadSyncData::importChannelViewedItems(config::Store& local, const std::vector<uint8_t>& bytes, bool&) {
    if (!archive()) return;
    uint32_t parentId = local.getULong("Config", "LocalChannelId", 0);
    archive2::TextSet viewedIds, unviewedIds, viewedUrls, unviewedUrls;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    while (p < end) {
        const char* z1 = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!z1) break;
        const char* z2 = static_cast<const char*>(std::memchr(z1 + 1, 0, end - z1 - 1));
        if (!z2 || z2 + 1 >= end) break;
        std::string url(p, z1), id(z1 + 1, z2);
        bool viewed = z2[1] != 0;
        if (!id.empty())
            (viewed ? viewedIds : unviewedIds).insert(id);
        else if (!url.empty())
            (viewed ? viewedUrls : unviewedUrls).insert(url);
        p = z2 + 2;
    }
    if (parentId == 0) return;
    const size_t texts = viewedIds.size() + unviewedIds.size() + viewedUrls.size() + unviewedUrls.size();
    if (texts == 0) return;
    // Items not fetched here yet take their state when they arrive (the
    // archive keeps what it cannot match as deferred states).
    archive2::SyncedViewedStates states;
    states.parentId = parentId;
    states.viewedIds.swap(viewedIds);
    states.unviewedIds.swap(unviewedIds);
    states.viewedUrls.swap(viewedUrls);
    states.unviewedUrls.swap(unviewedUrls);
    pendingViewed_->channels.push_back(std::move(states));
    pendingViewed_->texts += texts;
    if (pendingViewed_->texts >= kViewedStateTextsPerWrite) writePendingViewedStates();
}

void ProfileLoadSyncData::importChannelLastFeed(config::Store& local, const std::vector<uint8_t>& bytes, bool&) {
    const auto* ini = dynamic_cast<config::IniFileStore*>(&local);
    if (!ini) return;
    const tools::FilePath feed = lastFeedFile(profile()->getLogsDir(), ini->getFilePath());
    std::error_code noFile;
    if (std::filesystem::is_regular_file(feed.str(), noFile)) {
        // The same feed as here already: nothing to write.
        std::ifstream in(feed.str(), std::ios::binary);
        if (in) {
            std::string have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (have.size() == bytes.size() &&
                std::equal(have.begin(), have.end(), bytes.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
                return;
        }
    }
    tools::FilePath temp(feed.str() + ".part");
    try {
        tools::createDirectories(profile()->getLogsDir(), 0700);
    } catch (const std::exception&) {
        throw Exception(istring(13032));
    }
    if (staged()) {
        staged()->stageFile(feed.str(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return;
    }
    {
        std::ofstream out(temp.str(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            tools::deleteFile(temp, false);
            throw Exception(istring(13032));
        }
    }
    if (std::rename(temp.str().c_str(), feed.str().c_str()) != 0) {
        tools::deleteFile(temp, false);
        throw Exception(istring(13032));
    }
}

}  // namespace syncdata
