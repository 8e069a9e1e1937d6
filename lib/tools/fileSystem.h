#pragma once
// The system's interface to files and folders apart from streams: sizes,
// whole-file reading, copying, moving and deleting, folder chains, keeping
// a log below a size limit and free file names. Temporary files are in
// tools/tempFile.h.
//
// Each function reports failure in one fixed way: a bool result, a
// RuntimeError with a message of the tools string block, or a RuntimeError
// holding the system's error text alone. Sizes are 64-bit throughout.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/path.h"

namespace tools {

// ---- Existence and size ----

// False when stat fails; a folder gives true and size 0.
bool getFileSize(const Path& path, uint64_t& size);
// Seconds since 1970-01-01 UTC; false when stat fails.
bool getFileModifiedTime(const Path& path, int64_t& time);
// The same for a regular file only: false for a folder or anything else.
bool getRegularFileModifiedTime(const Path& path, int64_t& time);
// The sizes of the files directly in the folder (not in its subfolders).
uint64_t getFolderSize(const DirPath& folder);
// True when the path lies in the folder or below it. Both are resolved on
// disk (links followed), the folder must exist, and a path with a ".."
// component is refused outright: the local HTTP interface relies on this
// to serve nothing outside its resources folder.
bool isPathUnder(const DirPath& folder, const Path& path);

// ---- Reading ----
// The description names the kind of file in the messages (a localised word
// such as "template"): 14033 when the file cannot be opened, 14034 when its
// size cannot be read, 14035 when fewer bytes than its size could be read.

void readFile(std::vector<uint8_t>& out, const Path& path, const std::string& description);
void readFile(std::string& out, const Path& path, const std::string& description);
inline void readFileInto(const std::string& description, const Path& path, std::vector<uint8_t>& out) {
    readFile(out, path, description);
}
inline void readFileInto(const std::string& description, const Path& path, std::string& out) {
    readFile(out, path, description);
}
// readFile, then a leading UTF-8 signature EF BB BF is dropped.
void readTextFile(const Path& path, std::string& out, const std::string& description);
// The last lineCount lines (0 counts as 1) with their line ends; the whole
// file when it has fewer. Reads backwards from the end, so a large log
// costs only its tail. A file that cannot be opened throws 14033.
void readFileTail(unsigned lineCount, const Path& path, std::string& out);

// ---- Copying, moving, deleting ----

// Overwrites an existing target; throws the system's error text.
void copyFile(const Path& from, const Path& to);
void copyFileBetweenFolders(const DirPath& toFolder, const std::string& fileName, const DirPath& fromFolder);
// Every file of the from folder that matches the pattern; the first failure
// throws and ends the loop.
void copyFiles(const DirPath& fromFolder, const char* pattern, const DirPath& toFolder);
// Moves or renames, and never replaces an existing target (even one that
// appears while the move runs); throws the system's error text.
void moveFile(const Path& from, const Path& to);
void moveFileBetweenFolders(const DirPath& toFolder, const std::string& fileName, const DirPath& fromFolder);
// True when deleted; otherwise false, or 14005 when throwOnError is set.
bool deleteFile(const Path& path, bool throwOnError);
void deleteFiles(const DirPath& folder, const char* pattern, bool throwOnError);
// Deletes the file when the lower-case MD5 hex digest of its content equals
// md5Hex; false when it differs or the file cannot be read.
bool deleteFileIfDigestMatches(const std::string& md5Hex, const Path& path, bool throwOnError);
// Removes an empty folder: true, or 14006 with the folder's path.
bool removeDirectory(const DirPath& folder);
// Deletes the folder with everything in it; links inside are removed, never
// followed. Nothing happens when the folder does not exist. Refused with
// 14006 and the reason after the path, before anything is deleted: an empty
// or relative path; the root, every top-level folder and the standard
// folders below them (/usr/share/doc, /var/lib, /etc/ssl...); the home
// folder, the XDG base folders and every account's home; any folder holding
// one of them (also when the path reaches it through "..", "." or links);
// and, run as root, a folder of another account unless it lies below a
// non-system folder of root's own. A failure on the way throws 14006 too.
void deleteDirectory(const DirPath& folder);

// ---- Creating folders ----

// Nothing when the folder exists; else creates it with the mode (less the
// umask), or throws 14036. Per-user data folders pass 0700.
void createDirectory(const DirPath& folder, unsigned mode = 0755);
// Creates every missing folder of the chain, outermost first.
void createDirectories(const DirPath& folder, unsigned mode = 0755);

// ---- Logs and names ----

// When the log has reached maxSize bytes, keeps its last maxSize bytes from
// the first whole line on. The tail is written to a new file beside the log
// and renamed over it, so the log is never emptied or half copied: on any
// failure it stays as it was and a warning goes to the process log. A log
// reached through a link is truncated where the link points, and the link
// stays; the log keeps its owner and mode. With report set, the sizes
// before and after are logged.
void truncateLogFile(const Path& logPath, uint64_t maxSize, bool report);
// The file that truncateLogFile writes its progress to; empty (the start
// state) writes none.
void setLogTruncationTraceFile(const Path& path);
// The size in decimal, or "???".
std::string fileSizeText(const Path& path);
// The wanted path when nothing of that name exists, else the first free
// variant 'name (2).ext', 'name (3).ext', ... The file is created empty
// with exclusive creation, so no other caller or process can be handed the
// same name; only when the folder refuses new files is the name returned
// uncreated, and opening it then gives the caller the real error.
FilePath getUniqueFilePath(const FilePath& wanted);

// Deletes the file at scope exit unless disarmed; a deletion error is
// swallowed unless passErrorsOn is set.
class DeleteFileGuard {
public:
    explicit DeleteFileGuard(const FilePath& path) : path_(path) {}
    ~DeleteFileGuard() noexcept(false);
    DeleteFileGuard(const DeleteFileGuard&) = delete;
    DeleteFileGuard& operator=(const DeleteFileGuard&) = delete;

    void disarm() { armed_ = false; }
    void setPassErrorsOn(bool on) { passErrorsOn_ = on; }
    const FilePath& path() const { return path_; }

private:
    FilePath path_;
    bool passErrorsOn_ = false;
    bool armed_ = true;
};

namespace detail {
// strerror_r text of an errno value.
std::string errnoText(int error);
// realpath of an existing item; empty when it cannot be resolved.
std::string resolvedPath(const std::string& text);
// Why deleteDirectory refuses the folder, or empty when it may go; it
// deletes nothing, so any path can be put to it.
std::string deletionRefusal(const DirPath& folder);
}  // namespace detail

}  // namespace tools
