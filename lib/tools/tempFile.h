#pragma once
// Temporary files that delete themselves, and the folder they go to.
//
// Files are made with mkstemps (exclusive creation, mode 0600) with the
// prefix "rivno". The folder is, in this order: a private "rivno-<uid>"
// folder inside $TMPDIR (or $TMP) when that names an existing folder; the
// folder set by setTempFileDir; a private folder of the user's own,
// $XDG_RUNTIME_DIR/rivno/tmp, or /tmp/rivno-<uid> without a runtime folder.
// Private folders are made with mode 0700 and must belong to the user.

#include <fstream>
#include <ios>
#include <thread>

#include "tools/path.h"

namespace tools {

// The folder given by setTempFileDir; empty until then. Set at start-up,
// before threads make temporary files.
extern DirPath tempFileDir;
// Filled by callers of isInTempFileFolder, when empty, with the folder of a
// newly made temporary file.
extern DirPath cachedTempFileFolder;

// Logs a note when $TMPDIR (or $TMP) names another folder, which then wins;
// sets tempFileDir when the folder exists, else leaves it.
void setTempFileDir(const DirPath& folder);

// Start-up set-up of the configured temporary folder: the files go to the
// sub-folder "rivno-tmp" of base, made private (0700) when missing, and of
// what is in it only the program's own leftovers (regular files whose names
// begin with "rivno") are deleted, so a mis-set folder loses nothing of the
// user's. Calls setTempFileDir with the sub-folder and returns it; an empty
// path when it cannot be made.
DirPath initTempFileDir(const DirPath& base);

// The folder new temporary files go to now (see above); made when missing.
// Throws 14032 when no usable folder can be had.
DirPath temporaryFolder();

// True when the path's folder is cachedTempFileFolder itself (not below
// it), both resolved on disk; false when either does not exist.
bool isInTempFileFolder(const Path& path);

namespace detail {
// Creates a new empty temporary file, closed, and returns its path; the
// extension (may be null or empty) is added with its '.'. Throws 14032.
FilePath createTempFile(const char* extension);
// Unlinks; false when that fails.
bool removeTempFile(const FilePath& path) noexcept;
}  // namespace detail

// An output stream on a new, uniquely named temporary file, deleted when the
// object goes unless keepFile was called.
template <class Stream>
class TTempFile : public Stream {
public:
    // The file exists, empty and closed; the stream is not open yet.
    explicit TTempFile(const char* extension = nullptr) : path_(detail::createTempFile(extension)) {}
    ~TTempFile() override {
        if (this->is_open()) this->close();
        if (!deleteOnDestruction_) return;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (detail::removeTempFile(path_)) return;
            std::this_thread::yield();
        }
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    void open(std::ios_base::openmode mode) { Stream::open(path_.str(), mode | std::ios_base::out); }
    const FilePath& path() const { return path_; }
    void keepFile() { deleteOnDestruction_ = false; }
    bool deletesOnDestruction() const { return deleteOnDestruction_; }

private:
    FilePath path_;
    bool deleteOnDestruction_ = true;
};

using TempFile = TTempFile<std::ofstream>;

}  // namespace tools
