#pragma once
// A sync load written aside before it touches the profile, so that a kill
// or a power loss at any moment leaves either the profile as it was or the
// whole load. Every file the load writes (options, channel files, last
// feeds) and every part of the archive it changes (workpads, item history,
// viewed states) is first kept in a folder of the profile; a manifest,
// written last and made durable, is the switch: from then on the load is
// carried through, by the load itself or, after a kill, by the next load or
// the next start of the program.

#include "archive2/archiveDb.h"
#include "tools/path.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace users {
class UserProfile;
}

namespace syncdata {

class StagedLoad {
public:
    // An empty folder of the profile for this load; whatever an earlier
    // load left there must have been finished first (finishStagedLoad).
    explicit StagedLoad(const users::UserProfile& profile);
    // Not switched: the folder goes, and the profile never saw the load.
    ~StagedLoad();
    StagedLoad(const StagedLoad&) = delete;
    StagedLoad& operator=(const StagedLoad&) = delete;

    // The bytes the file at target is to hold; a second call for the same
    // target replaces the first.
    void stageFile(const std::string& target, std::string_view bytes);
    // The bytes staged for target, if any.
    bool stagedBytes(const std::string& target, std::string& bytes) const;
    bool isStaged(const std::string& target) const { return files_.count(target) != 0; }

    void stageWorkpads(const std::vector<uint8_t>& image);
    void stageItemHistory(const std::vector<uint8_t>& record);
    void stageViewedStates(const std::vector<archive2::SyncedViewedStates>& channels);

    bool empty() const { return files_.empty() && !workpads_ && !history_ && !viewed_; }

    // The switch and what follows it; returns the files put in place.
    // archive is asked for only when the load changes the archive. Throws
    // when the archive refuses its part (nothing of the load is then
    // applied); a file that cannot be put in place (the others are) leaves
    // its error in failure.
    std::vector<std::string> commit(const std::function<archive2::ArchiveDb*()>& archive, std::string& failure);

private:
    std::string folder_;
    std::map<std::string, std::string> files_;  // target -> staged name
    int next_ = 0;
    bool workpads_ = false, history_ = false, viewed_ = false;
    bool switched_ = false;
};

// What a load killed or failed before left in the profile: a load whose
// manifest was written is carried through, any other is removed. Returns
// the files put in place (empty when there was nothing to finish); throws
// as commit does, the load then dropped.
std::vector<std::string> finishStagedLoad(const users::UserProfile& profile,
                                          const std::function<archive2::ArchiveDb*()>& archive);
// The profile's options store reads its file again when the file is one of
// placed.
void reloadOptionsIfPlaced(const users::UserProfile& profile, const std::vector<std::string>& placed);

namespace internal {
// Where a file written at path lands: the file its chain of symbolic links
// ends at (a link to a file not made yet included), or path itself. A file
// replaced there keeps the links that lead to it.
std::string finalLinkTarget(const std::string& path);
// Called before every write of a staged load and of its switch (a staged
// file, an archive part, the manifest, each file put in place): tests end
// the process there to see what a kill at that moment leaves.
void setStagedLoadWriteHook(std::function<void()> hook);
// Off: nothing waits for the disk (a test that kills loads by the
// thousand needs what a kill leaves, which the system keeps anyway, not
// what a power loss would).
void setStagedLoadFlushes(bool on);
}  // namespace internal

}  // namespace syncdata
