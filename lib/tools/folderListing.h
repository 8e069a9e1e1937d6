#pragma once
// One folder's files and subfolders whose names match a wildcard pattern,
// each kind sorted, with a cursor over each.

#include <set>
#include <string>
#include <string_view>

#include "tools/path.h"

namespace tools {

// Orders paths by comparePaths, so the sets hold no two paths it calls equal.
struct PathLess {
    bool operator()(const Path& a, const Path& b) const { return comparePaths(a, b) < 0; }
};

class FileListing {
public:
    using FileSet = std::set<FilePath, PathLess>;
    using FolderSet = std::set<DirPath, PathLess>;

    FileListing();
    // The cursors point into the sets, so a listing is neither copied nor
    // moved.
    FileListing(const FileListing&) = delete;
    FileListing& operator=(const FileListing&) = delete;

    // The next path, or null after the last; each advances its own cursor.
    const FilePath* nextFile();
    const DirPath* nextFolder();

    const FileSet& files() const { return files_; }
    const FolderSet& folders() const { return folders_; }

    // Empties both sets and puts the cursors at their start.
    void clear();
    // Puts both cursors at the first element of their set.
    void rewind();

private:
    friend FileListing& findFiles(const DirPath& folder, const char* pattern, FileListing& listing);

    FileSet files_;
    FolderSet folders_;
    FileSet::const_iterator fileCursor_;
    FolderSet::const_iterator folderCursor_;
};

// Lists the folder's entries whose names match the pattern (null means
// "*.*"); "." and ".." are left out, hidden entries are listed. A folder
// that is missing or unreadable, and a pattern that holds a '/', give an
// empty listing. Returns the listing.
FileListing& findFiles(const DirPath& folder, const char* pattern, FileListing& listing);

// The wildcard rules of the stored patterns: '*' stands for any run of
// characters, '?' for exactly one character, letters match without regard
// to ASCII case, and a pattern ending in ".*" also matches the name without
// that ending, so "*.*" and "x.*" match names that have no dot.
bool matchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace tools
