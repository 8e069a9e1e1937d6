#pragma once
// A file that replaces another in one step: written beside it under a
// unique name, flushed to disk and renamed over it, so that a crash or a
// failed write never leaves a short file under the real name. Until
// commit() succeeds the new file is removed when the object goes.
//
// The new file is locked (flock) from its creation until it closes, which
// tells a file a running save is writing from one left by a save that died:
// removeUnfinished() takes away only the second kind.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class ReplacementFile {
public:
    // What mode the file gets: a fixed one, or the replaced file's own
    // mode, owner and group (the fixed mode when there is none yet; the
    // owner as far as the process may give it).
    enum class Mode { Fixed, KeepExisting };

    // Creates "<target><infix>XXXXXX" beside target; error() is non-zero
    // (an errno) when that fails, and then every other call fails too.
    ReplacementFile(std::string target, std::string_view infix, unsigned mode = 0644, Mode policy = Mode::Fixed);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Appends bytes; false (and error() set) on a failed write.
    bool write(std::string_view bytes);
    // Sets the mode, flushes to disk, closes and renames over the target,
    // then flushes the folder so the rename survives a crash too. Returns 0
    // or the errno of the first step that failed (the new file is gone then).
    int commit();

    int error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return temp_; }

    // Removes the temporary files that replacements of target with this
    // infix left behind when their process died midway: same name pattern,
    // a regular file, not empty, and not locked by a living writer. Returns
    // how many went.
    static size_t removeUnfinished(const std::string& target, std::string_view infix);

private:
    void discard();

    std::string target_;
    std::string temp_;
    unsigned mode_;
    Mode policy_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// The whole text replaces the file; 0 or an errno.
int replaceFileContents(const std::string& target, std::string_view bytes, std::string_view infix = ".new-",
                        unsigned mode = 0644, ReplacementFile::Mode policy = ReplacementFile::Mode::Fixed);

}  // namespace platform
