#include "tools/folderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace tools {

namespace {

// The one owner of an open folder stream.
class FolderStream {
public:
    explicit FolderStream(const std::string& path) : dir_(path.find('\0') == std::string::npos ? ::opendir(path.c_str()) : nullptr) {}
    ~FolderStream() {
        if (dir_) ::closedir(dir_);
    }
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;

    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The index after the UTF-8 character that starts at i; a stray byte counts
// as one character.
size_t nextChar(std::string_view text, size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

bool matchPlain(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = nextChar(name, n);
        } else if (p < pattern.size() && lowerAscii(pattern[p]) == lowerAscii(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // Let the last '*' take one more character and try again.
            p = starP;
            starN = nextChar(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Whether the entry is a folder; a link counts as what it points to, as
// the file manager shows it.
bool isFolderEntry(const std::string& folder, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    const std::string full = folder + entry.d_name;
    return ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    if (matchPlain(name, pattern)) return true;
    // "x.*" also takes 'x' itself: names without an extension match "*.*".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return matchPlain(name, pattern.substr(0, pattern.size() - 2));
    }
    return false;
}

FileListing::FileListing() { rewind(); }

const FilePath* FileListing::nextFile() {
    if (fileCursor_ == files_.end()) return nullptr;
    return &*fileCursor_++;
}

const DirPath* FileListing::nextFolder() {
    if (folderCursor_ == folders_.end()) return nullptr;
    return &*folderCursor_++;
}

void FileListing::clear() {
    files_.clear();
    folders_.clear();
    rewind();
}

void FileListing::rewind() {
    fileCursor_ = files_.begin();
    folderCursor_ = folders_.begin();
}

FileListing& findFiles(const DirPath& folder, const char* pattern, FileListing& listing) {
    listing.clear();
    const std::string wanted = pattern ? pattern : "*.*";
    // A pattern names entries of this folder only; one with a folder part
    // could reach elsewhere ("../*").
    if (wanted.empty() || wanted.find('/') != std::string::npos) return listing;
    const std::string dirText = folder.isEmpty() ? std::string("./") : folder.str();
    FolderStream stream(dirText);
    if (!stream.get()) return listing;
    while (const dirent* entry = ::readdir(stream.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!matchesWildcard(name, wanted)) continue;
        if (isFolderEntry(dirText, *entry)) {
            listing.folders_.insert(folder.subDir(name));
        } else {
            listing.files_.insert(FilePath(folder, name));
        }
    }
    listing.rewind();
    return listing;
}

}  // namespace tools
