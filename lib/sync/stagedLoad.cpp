// A sync load written aside, then switched in.
//
// The order is what makes a kill harmless:
// 1. every file and every archive part of the load is written into the
//    folder, and the file system is flushed;
// 2. the manifest is written beside them, flushed, and renamed into place
//    (its folder flushed): this rename is the switch. Before it the profile
//    and the archive are untouched, and the next start removes the folder;
// 3. the archive's part goes in: the workpads, then the item history, then
//    the viewed states with the deferred ones, each in one transaction of
//    its own. Each of them sets the archive to what the file holds (the
//    workpad items and the synchronised history are replaced, a viewed
//    state is set), so doing one again gives the archive it gave the first
//    time;
// 4. the files are renamed over their targets, one by one;
// 5. the manifest goes, then the folder.
// A kill after step 2 leaves the manifest: the next start (or load) does
// steps 3 to 5 again: the archive parts again, the files not yet in place.
// Both sides then hold the whole load. The workpad image is the one part
// whose content the archive can refuse; it goes first, so a refusal comes
// before anything of the load is applied, and the load is then dropped
// whole. Any other failure of step 3 (the archive busy or its disk full),
// and any failure of a try after a kill, keeps the load aside as it is:
// the next start (or load) tries again, so a part in place is never left
// without the rest.

#include "sync/stagedLoad.h"

#include "config/iniFileStore.h"
#include "sync/istring.h"
#include "sync/syncActions.h"
#include "sync/syncData.h"
#include "tools/fileDescriptor.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace syncdata {

using internal::istring;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "SyncLoad.staged";
constexpr const char* kManifest = "manifest";
constexpr const char* kManifestPart = "manifest.part";
constexpr const char* kWorkpads = "workpads";
constexpr const char* kHistory = "history";
constexpr const char* kViewed = "viewed";
const std::string kMagic("RivnoStagedLoad1", 16);

std::mutex hookMutex;
std::function<void()> writeHook;
std::atomic<bool> flushes{true};

void beforeWrite() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(hookMutex);
        hook = writeHook;
    }
    if (hook) hook();
}

std::string folderOf(const users::UserProfile& profile) {
    return (fs::path(profile.getUserDataDir().str()) / kFolderName).string();
}

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw Exception(istring(13058).format(path + ": " + std::strerror(error)));
}

int writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Mode 0600: options and channel files may hold passwords.
void writeFile(const std::string& path, std::string_view bytes, bool append, bool sync) {
    beforeWrite();
    tools::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600));
    if (fd.get() < 0) cannotWrite(path, errno);
    int error = writeAll(fd.get(), bytes);
    if (!error && sync && flushes && ::fsync(fd.get()) != 0) error = errno;
    if (const int closed = fd.close(); !error) error = closed;
    if (error) cannotWrite(path, error);
}

bool readFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    tools::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void syncFolder(const std::string& folder) {
    if (!flushes) return;
    tools::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Everything written into the folder so far reaches the disk: one flush of
// its file system rather than one per file.
void flushFileSystemOf(const std::string& folder) {
    if (!flushes) return;
    tools::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::syncfs(dir.get()) != 0) cannotWrite(folder, errno);
}

void removeFolder(const std::string& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) XLOG_ALWAYS() << "WARNING: Can't remove " << folder << ": " << error.message() << std::endl;
}

// ---- The viewed states' own file: per channel its id, then the four sets,
// each a count and its texts, every number 32 bits little-endian.

void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool getU32(std::string_view& in, uint32_t& value) {
    if (in.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

std::string encodeViewed(const std::vector<archive2::SyncedViewedStates>& channels) {
    std::string out;
    for (const archive2::SyncedViewedStates& states : channels) {
        putU32(out, states.parentId);
        for (const archive2::TextSet* set :
             {&states.viewedIds, &states.unviewedIds, &states.viewedUrls, &states.unviewedUrls}) {
            putU32(out, static_cast<uint32_t>(set->size()));
            for (const std::string& text : *set) {
                putU32(out, static_cast<uint32_t>(text.size()));
                out += text;
            }
        }
    }
    return out;
}

bool decodeViewed(std::string_view in, std::vector<archive2::SyncedViewedStates>& channels) {
    while (!in.empty()) {
        archive2::SyncedViewedStates states;
        if (!getU32(in, states.parentId)) return false;
        for (archive2::TextSet* set :
             {&states.viewedIds, &states.unviewedIds, &states.viewedUrls, &states.unviewedUrls}) {
            uint32_t count = 0;
            if (!getU32(in, count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t length = 0;
                if (!getU32(in, length) || in.size() < length) return false;
                set->insert(std::string(in.substr(0, length)));
                in.remove_prefix(length);
            }
        }
        channels.push_back(std::move(states));
    }
    return true;
}

// ---- The manifest: the magic, then per entry its kind ('F' a file, 'W',
// 'H', 'V' the archive's parts), the staged name and the target, each
// ended by a zero byte, and last an 'E' entry. A manifest without its end
// entry is none.

struct Entry {
    char kind;
    std::string staged, target;
};

std::string encodeManifest(const std::vector<Entry>& entries) {
    std::string out = kMagic;
    for (const Entry& e : entries) {
        out += e.kind;
        out += e.staged;
        out += '\0';
        out += e.target;
        out += '\0';
    }
    out += "E";
    out += '\0';
    out += '\0';
    return out;
}

bool decodeManifest(const std::string& text, std::vector<Entry>& entries) {
    if (text.compare(0, kMagic.size(), kMagic) != 0) return false;
    size_t at = kMagic.size();
    while (at < text.size()) {
        const char kind = text[at++];
        const size_t z1 = text.find('\0', at);
        if (z1 == std::string::npos) return false;
        const size_t z2 = text.find('\0', z1 + 1);
        if (z2 == std::string::npos) return false;
        Entry entry{kind, text.substr(at, z1 - at), text.substr(z1 + 1, z2 - z1 - 1)};
        at = z2 + 1;
        if (kind == 'E') return at == text.size();
        if (std::string("FWHV").find(kind) == std::string::npos || entry.staged.empty() ||
            entry.staged.find('/') != std::string::npos || (kind == 'F' && entry.target.empty()))
            return false;
        entries.push_back(std::move(entry));
    }
    return false;
}

// Puts the staged file over the target; the new file takes the old one's
// owner, group and mode, as the settings files do, and a target that is a
// symbolic link keeps its link (the file it points to is replaced). Staged
// beside the profile's other folders, the file may be on another file
// system than its target: it is then copied beside the target first.
int putInPlace(const std::string& staged, const std::string& linkOrTarget) {
    beforeWrite();
    const std::string target = internal::finalLinkTarget(linkOrTarget);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    std::string source = staged;
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        if (errno != EXDEV) return errno;
        std::string bytes;
        if (!readFile(staged, bytes)) return errno ? errno : EIO;
        source = target + ".sync-part";
        try {
            writeFile(source, bytes, false, true);
        } catch (const std::exception&) {
            ::unlink(source.c_str());
            return EIO;
        }
        if (existed) {
            if (::chown(source.c_str(), old.st_uid, old.st_gid) != 0) {
                // Another account's file that this one may not hand over.
            }
            ::chmod(source.c_str(), old.st_mode & 07777);
        }
        if (::rename(source.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(source.c_str());
            return error;
        }
        ::unlink(staged.c_str());
        return 0;
    }
    if (existed) {
        if (::chown(target.c_str(), old.st_uid, old.st_gid) != 0) {
            // As above: the file stays this account's.
        }
        ::chmod(target.c_str(), old.st_mode & 07777);
    }
    return 0;
}

// Steps 3 to 5 of the order above, for a manifest in place. firstTry: the
// load's own switch, with nothing of it applied yet (not the next start's
// try after a kill).
std::vector<std::string> carryThrough(const std::string& folder, const std::vector<Entry>& entries,
                                      const std::function<archive2::ArchiveDb*()>& getArchive, bool firstTry,
                                      std::string& failure) {
    archive2::ArchiveDb* archive = nullptr;
    bool applied = !firstTry;
    try {
        for (const char kind : {'W', 'H', 'V'}) {
            for (const Entry& entry : entries) {
                if (entry.kind != kind) continue;
                if (!archive && getArchive) archive = getArchive();
                // The files without the archive's part would be neither
                // profile.
                if (!archive) throw Exception(istring(13062));
                std::string bytes;
                if (!readFile((fs::path(folder) / entry.staged).string(), bytes))
                    throw Exception(istring(13032));
                beforeWrite();
                if (kind == 'W') {
                    archive->importWorkpadItemsForSync(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                } else if (kind == 'H') {
                    const LoadItemHistoryAction rows(archive, std::vector<uint8_t>(bytes.begin(), bytes.end()));
                    archive->importItemHistoryForSync(rows.rows());
                } else {
                    std::vector<archive2::SyncedViewedStates> channels;
                    if (!decodeViewed(bytes, channels)) throw Exception(istring(13032));
                    archive->applySyncedViewedStates(channels);
                }
                applied = true;
            }
        }
    } catch (const std::exception& e) {
        // Refused before any part went in (the workpads, which go first,
        // are the one part refused for what it holds): the load is dropped
        // whole. Once a part is in, here or before a kill, dropping the
        // rest would leave neither profile: the load stays kept aside and
        // the next start (or load) tries again.
        if (!applied) {
            XLOG_ALWAYS() << "ERROR: The sync data being loaded was not applied: " << e.what() << std::endl;
            removeFolder(folder);
        } else {
            XLOG_ALWAYS() << "ERROR: The sync data being loaded is not wholly in place; the next start carries it "
                             "through: "
                          << e.what() << std::endl;
        }
        throw;
    }
    std::vector<std::string> placed;
    std::set<std::string> folders;
    std::string& firstError = failure;
    for (const Entry& entry : entries) {
        if (entry.kind != 'F') continue;
        const std::string staged = (fs::path(folder) / entry.staged).string();
        struct stat info {};
        // Put in place before the kill that brought us here.
        if (::lstat(staged.c_str(), &info) != 0) {
            placed.push_back(entry.target);
            continue;
        }
        if (const int error = putInPlace(staged, entry.target)) {
            const std::string text = istring(13059).format(entry.target, std::strerror(error));
            XLOG_ALWAYS() << "ERROR: " << text << std::endl;
            if (firstError.empty()) firstError = text;
            continue;
        }
        placed.push_back(entry.target);
        folders.insert(fs::path(entry.target).parent_path().string());
    }
    for (const std::string& f : folders) syncFolder(f);
    beforeWrite();
    ::unlink((fs::path(folder) / kManifest).c_str());
    syncFolder(folder);
    removeFolder(folder);
    // A file that could not be put in place (its target a folder, the disk
    // full) is not tried again: the rest of the load is in place.
    return placed;
}

}  // namespace

namespace internal {
std::string finalLinkTarget(const std::string& path) {
    fs::path at = path;
    // As many links as the system itself follows; a loop ends at its
    // last link, which then is replaced as any file.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(at, error)) break;
        const fs::path next = fs::read_symlink(at, error);
        if (error) break;
        at = (next.is_absolute() ? next : at.parent_path() / next).lexically_normal();
    }
    return at.string();
}

void setStagedLoadFlushes(bool on) { flushes = on; }

void setStagedLoadWriteHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookMutex);
    writeHook = std::move(hook);
}
}  // namespace internal

StagedLoad::StagedLoad(const users::UserProfile& profile) : folder_(folderOf(profile)) {
    removeFolder(folder_);
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) cannotWrite(folder_, error.value());
    ::chmod(folder_.c_str(), 0700);
}

StagedLoad::~StagedLoad() {
    if (!switched_) removeFolder(folder_);
}

void StagedLoad::stageFile(const std::string& target, std::string_view bytes) {
    auto it = files_.find(target);
    if (it == files_.end()) it = files_.emplace(target, "f" + std::to_string(++next_)).first;
    writeFile((fs::path(folder_) / it->second).string(), bytes, false, false);
}

bool StagedLoad::stagedBytes(const std::string& target, std::string& bytes) const {
    auto it = files_.find(target);
    return it != files_.end() && readFile((fs::path(folder_) / it->second).string(), bytes);
}

void StagedLoad::stageWorkpads(const std::vector<uint8_t>& image) {
    writeFile((fs::path(folder_) / kWorkpads).string(),
              std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), false, false);
    workpads_ = true;
}

void StagedLoad::stageItemHistory(const std::vector<uint8_t>& record) {
    writeFile((fs::path(folder_) / kHistory).string(),
              std::string_view(reinterpret_cast<const char*>(record.data()), record.size()), false, false);
    history_ = true;
}

void StagedLoad::stageViewedStates(const std::vector<archive2::SyncedViewedStates>& channels) {
    if (channels.empty()) return;
    writeFile((fs::path(folder_) / kViewed).string(), encodeViewed(channels), true, false);
    viewed_ = true;
}

std::vector<std::string> StagedLoad::commit(const std::function<archive2::ArchiveDb*()>& archive,
                                            std::string& failure) {
    if (empty()) return {};
    std::vector<Entry> entries;
    if (workpads_) entries.push_back({'W', kWorkpads, ""});
    if (history_) entries.push_back({'H', kHistory, ""});
    if (viewed_) entries.push_back({'V', kViewed, ""});
    for (const auto& [target, staged] : files_) entries.push_back({'F', staged, target});
    flushFileSystemOf(folder_);
    const std::string part = (fs::path(folder_) / kManifestPart).string();
    writeFile(part, encodeManifest(entries), false, true);
    beforeWrite();
    if (::rename(part.c_str(), (fs::path(folder_) / kManifest).c_str()) != 0) cannotWrite(part, errno);
    syncFolder(folder_);
    // From here on the load is carried through, now or at the next start.
    switched_ = true;
    return carryThrough(folder_, entries, archive, true, failure);
}

std::vector<std::string> finishStagedLoad(const users::UserProfile& profile,
                                          const std::function<archive2::ArchiveDb*()>& archive) {
    const std::string folder = folderOf(profile);
    std::error_code error;
    if (!fs::exists(folder, error)) return {};
    std::string text;
    std::vector<Entry> entries;
    if (!readFile((fs::path(folder) / kManifest).string(), text) || !decodeManifest(text, entries)) {
        XLOG_ALWAYS() << "A sync load stopped before it was complete was dropped; the profile is as it was before it."
                      << std::endl;
        removeFolder(folder);
        return {};
    }
    XLOG_ALWAYS() << "A sync load stopped after it was complete is being put in place." << std::endl;
    std::string failure;
    return carryThrough(folder, entries, archive, false, failure);
}

void reloadOptionsIfPlaced(const users::UserProfile& profile, const std::vector<std::string>& placed) {
    config::IniFileStore* options = profile.getUserConfigStore();
    if (!options) return;
    const tools::FilePath path = options->getFilePath();
    if (std::find(placed.begin(), placed.end(), path.str()) != placed.end()) options->load(path);
}

}  // namespace syncdata
