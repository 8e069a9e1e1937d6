#pragma once
// File and folder names as values: UTF-8 text that is split into its parts
// (folder, file name, extension) only when a part is first asked for, since
// most paths are merely passed on, opened or compared.
//
// POSIX form: '/' is the only separator (a backslash is an ordinary name
// character), there are no drive letters and no network names, so `drive`
// is always empty and '//' is just the root. Names compare byte by byte,
// case-sensitively, as the file system does.

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>

namespace tools {

class FilePath;
class DirPath;

class Path {
public:
    // The split of the text; kept only while the text is unchanged.
    struct Parts {
        std::string drive;  // always empty on this system
        std::string dir;    // up to and including the last '/'
        std::string fname;  // file name without extension
        std::string ext;    // from the last '.' after dir, with the '.'
    };

    Path();
    Path(std::string text);
    Path(const char* text);  // null reads as empty
    Path(const std::string& drive, const std::string& dir, const std::string& fname,
         const std::string& ext);
    Path(const char* drive, const char* dir, const char* fname, const char* ext);
    Path(const Path& other);
    Path(Path&& other) noexcept;
    Path& operator=(const Path& other);
    Path& operator=(Path&& other) noexcept;
    virtual ~Path();

    const std::string& str() const { return str_; }
    bool isEmpty() const { return str_.empty(); }
    void clear();

    // Each splits the text on first use; the references stay valid until the
    // text changes.
    const std::string& drive() const;
    const std::string& dir() const;
    const std::string& fname() const;
    const std::string& ext() const;

    // The text decoded from UTF-8; malformed bytes become U+FFFD.
    std::wstring wide() const;

    // fname + ext; empty when the text ends with '/'.
    std::string fileName() const;
    // The last name, ignoring trailing '/', without its extension.
    std::string fileNameOnly() const;
    // The folder that holds the path.
    DirPath dirPath() const;
    // Same folder and name with another extension ("" drops it).
    Path withExtension(const std::string& ext) const;
    FilePath fileInSameDir(const std::string& name) const;
    DirPath subDir(const std::string& name) const;
    DirPath subDir(const char* name) const;
    // The path's own folder when it is (or looks like) one, else the folder
    // that holds it; looks at the file system.
    DirPath containingFolder() const;
    // Absolute, with '.' and '..' resolved against the current folder; does
    // not need the item to exist. The path unchanged when that fails.
    Path fullPath() const;
    // There are no short names here: the full path of an existing item, an
    // empty path when nothing exists there.
    Path shortPathName() const;

    bool isAbsolute() const;
    // Relative paths are put in base's folder; base counts as a file path, so
    // a base folder must end with '/'.
    Path makeAbsolute(const Path& base) const;
    // ASCII-case-insensitive, one leading '.' on either side ignored.
    bool hasExtension(const std::string& ext) const;
    bool hasTrailingSlash() const;

    // Both return true when they changed the text.
    bool addTrailingSlash();
    bool removeTrailingSlashes();

    friend void replacePathSeparators(Path& path, char c);

protected:
    // For the derived kinds: replaces the text and forgets the parts.
    void assignText(std::string text);

private:
    const Parts& parts() const;

    std::string str_;
    mutable std::unique_ptr<Parts> parts_;
};

// A file: made from another path it loses its trailing '/'.
class FilePath : public Path {
public:
    FilePath();
    FilePath(std::string text);  // kept as it is
    FilePath(const char* text);
    FilePath(const FilePath& other);
    FilePath(FilePath&& other) noexcept;
    FilePath(const Path& other);  // trailing '/' removed
    FilePath(const std::string& drive, const std::string& dir, const std::string& fname,
             const std::string& ext);
    FilePath(const char* drive, const char* dir, const char* fname, const char* ext);
    // The name in the folder of folderPath (its text up to the last '/').
    FilePath(const Path& folderPath, const std::string& name);
    ~FilePath() override;

    FilePath& operator=(const FilePath& other);
    FilePath& operator=(FilePath&& other) noexcept;
    FilePath& operator=(const Path& other);  // trailing '/' removed
    FilePath& operator=(std::string text);
    FilePath& operator=(const char* text);
};

// A folder: a non-empty text always ends with '/'.
class DirPath : public Path {
public:
    DirPath();
    DirPath(std::string text);
    DirPath(const char* text);
    DirPath(const DirPath& other);
    DirPath(DirPath&& other) noexcept;
    DirPath(const Path& other);
    DirPath(const std::string& drive, const std::string& dir, const std::string& fname,
            const std::string& ext);
    DirPath(const char* drive, const char* dir, const char* fname, const char* ext);
    ~DirPath() override;

    DirPath& operator=(const DirPath& other);
    DirPath& operator=(DirPath&& other) noexcept;
    DirPath& operator=(const Path& other);
    DirPath& operator=(std::string text);
    DirPath& operator=(const char* text);
};

// Replaces every '/' of the text by c.
void replacePathSeparators(Path& path, char c);

// Joins the parts: drive as it is, dir with a '/' appended when it lacks one,
// fname, and ext with a '.' put in front when it lacks one. Null parts add
// nothing.
std::string makePath(const char* drive, const char* dir, const char* fname, const char* ext);
std::string makePath(const std::string& drive, const std::string& dir, const std::string& fname,
                     const std::string& ext);

// -1, 0 or 1, byte by byte and case-sensitive; a path sorts before every
// longer path it begins ('a' < 'a/').
int comparePaths(const Path& a, const Path& b);

bool operator==(const Path& a, const Path& b);
bool operator!=(const Path& a, const Path& b);
bool operator<(const Path& a, const Path& b);

// Writes "{" + text + "}", so empty paths and blanks show in logs.
std::ostream& operator<<(std::ostream& out, const Path& path);

// Replaces by '_' every character that is not allowed in a file name on some
// common system ('\' '/' ':' '*' '?' '"' '<' '>' '|' and NUL), and every
// character of extra (may be null).
void sanitiseFileName(const char* extra, std::string& text);

// Open on the path with mode plus in (or out); the caller owns the stream and
// checks its state. A path with a NUL inside never opens.
std::unique_ptr<std::ifstream> newInputFileStream(const Path& path,
                                                  std::ios_base::openmode mode = std::ios_base::in);
std::unique_ptr<std::ofstream> newOutputFileStream(
    const Path& path, std::ios_base::openmode mode = std::ios_base::out);

}  // namespace tools

namespace misc {

// The first '/' of text, or null (also for a null text).
const char* findPathSeparator(const char* text);
char* findPathSeparator(char* text);

}  // namespace misc
