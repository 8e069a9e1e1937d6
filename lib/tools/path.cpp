/*
 * Keeps a file system path as plain text and splits it into folder, name and extension when one of
 * them is first asked for. The split is cached beside the text, and every change of the text goes
 * through assignText or a move so that the two cannot disagree. FilePath and DirPath add a rule
 * about the final slash: a DirPath gets one whenever it is built from or assigned non-empty text,
 * and a FilePath loses it when converted from another Path. That slash decides what the split sees
 * as the folder, so the functions that join names depend on it. Most work on the text alone; a few
 * ask the file system.
 */
#include "tools/path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/fileTests.h"

namespace tools {

namespace {

constexpr char kSeparator = '/';

// Characters that some common file system refuses in a name; NUL is handled
// apart because it cannot sit in a C string.
constexpr const char kUnsafeNameChars[] = "\\/:*?\"<>|";

// Building a std::string from a null pointer is undefined, so null becomes empty text here.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Independent of the locale, and bytes of multi-byte UTF-8 characters pass unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// A path of slashes only, the root included, becomes empty.
std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == kSeparator) text.pop_back();
    return text;
}

// Empty text stays empty: a slash added to it would turn "no path" into the root.
std::string withTrailingSlash(std::string text) {
    if (!text.empty() && text.back() != kSeparator) text += kSeparator;
    return text;
}

// Joins the parts and supplies a slash after dir and a dot before ext only where they are missing:
// "/a", "b" and "txt" give "/a/b.txt", as do "/a/", "b" and ".txt". An empty dir adds no slash, so
// the result stays relative.
std::string compose(std::string_view drive, std::string_view dir, std::string_view fname,
                    std::string_view ext) {
    std::string out;
    out.reserve(drive.size() + dir.size() + fname.size() + ext.size() + 2);
    out.append(drive);
    if (!dir.empty()) {
        out.append(dir);
        if (dir.back() != kSeparator) out += kSeparator;
    }
    out.append(fname);
    if (!ext.empty()) {
        if (ext.front() != '.') out += '.';
        out.append(ext);
    }
    return out;
}

// The view borrows the caller's characters and must not outlive them.
std::string_view viewOrEmpty(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// UTF-8 to UTF-32 wide text. Ill-formed input still decodes: each broken
// sequence becomes one U+FFFD, so names from odd file systems stay visible.
void decodeUtf8Into(const std::string& in, std::wstring& out) {
    constexpr wchar_t kReplacement = 0xFFFD;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte rule out overlong
        // forms, surrogates and values above U+10FFFF in one place.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t value = 0;
        // C0 and C1 are left out because they could only begin overlong two-byte forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            // E0 A0 80 is U+0800, the first value that needs three bytes.
            if (lead == 0xE0) low = 0xA0;
            // ED 9F BF is U+D7FF, the last value before the surrogates.
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            // F0 90 80 80 is U+10000, the first value that needs four bytes.
            if (lead == 0xF0) low = 0x90;
            // F4 8F BF BF is U+10FFFF, the last value of Unicode.
            if (lead == 0xF4) high = 0x8F;
        } else {
            // A stray continuation byte or a byte that can begin no sequence is replaced on its
            // own.
            out += kReplacement;
            ++i;
            continue;
        }
        // A broken sequence costs one replacement for the bytes that were
        // valid so far; the offending byte starts afresh.
        std::size_t k = 1;
        for (; k < length; ++k) {
            if (i + k >= n) break;
            const unsigned char c = s[i + k];
            const unsigned char lo = (k == 1) ? low : 0x80;
            const unsigned char hi = (k == 1) ? high : 0xBF;
            if (c < lo || c > hi) break;
            // Each further byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to
            // 0x20AC, the euro sign.
            value = (value << 6) | (c & 0x3F);
        }
        if (k == length) {
            out += static_cast<wchar_t>(value);
        } else {
            out += kReplacement;
        }
        // k is at least 1, so the loop always moves on. E2 82 41 breaks at k = 2: one U+FFFD
        // stands for the first two bytes, and 41 is then read as 'A'.
        i += k;
    }
}

}  // namespace

// ---- Path ----

Path::Path() = default;

Path::Path(std::string text) : str_(std::move(text)) {}

Path::Path(const char* text) : str_(textOrEmpty(text)) {}

Path::Path(const std::string& drive, const std::string& dir, const std::string& fname,
           const std::string& ext)
    : str_(makePath(drive, dir, fname, ext)) {}

Path::Path(const char* drive, const char* dir, const char* fname, const char* ext)
    : str_(makePath(drive, dir, fname, ext)) {}

// A copy splits again on demand rather than sharing or duplicating parts.
Path::Path(const Path& other) : str_(other.str_) {}

// The cached parts describe exactly the text that moves, so they go along. A moved-from string has
// an unspecified value; clearing it leaves other as a proper empty path that matches its missing
// parts.
Path::Path(Path&& other) noexcept : str_(std::move(other.str_)), parts_(std::move(other.parts_)) {
    other.str_.clear();
}

Path& Path::operator=(const Path& other) {
    if (this != &other) assignText(other.str_);
    return *this;
}

Path& Path::operator=(Path&& other) noexcept {
    // Without this test a self-move would clear the path's own text.
    if (this != &other) {
        str_ = std::move(other.str_);
        parts_ = std::move(other.parts_);
        other.str_.clear();
    }
    return *this;
}

Path::~Path() = default;

// Text and cached split change together here. Code that wrote to str_ directly would leave parts()
// answering for the old text.
void Path::assignText(std::string text) {
    str_ = std::move(text);
    parts_.reset();
}

void Path::clear() { assignText(std::string()); }

// Splits at the last slash and then at the last dot: "/a/b.tar.gz" gives "/a/", "b.tar" and ".gz".
// The folder keeps its slash and the extension its dot, and drive is not filled in. The first call
// writes the cache although the method is const, so threads sharing one object need a lock of
// their own.
const Path::Parts& Path::parts() const {
    if (!parts_) {
        auto parts = std::make_unique<Parts>();
        const std::size_t slash = str_.rfind(kSeparator);
        const std::size_t nameStart = (slash == std::string::npos) ? 0 : slash + 1;
        parts->dir = str_.substr(0, nameStart);
        const std::size_t dot = str_.rfind('.');
        // A dot before the name belongs to a folder: "/a.d/file" has no extension. In ".profile"
        // the dot comes first, so the name is empty and all of it is the extension.
        if (dot != std::string::npos && dot >= nameStart) {
            parts->fname = str_.substr(nameStart, dot - nameStart);
            parts->ext = str_.substr(dot);
        } else {
            parts->fname = str_.substr(nameStart);
        }
        parts_ = std::move(parts);
    }
    return *parts_;
}

// This and the next three return references into the cached split, valid only until the path is
// changed or destroyed.
const std::string& Path::drive() const { return parts().drive; }
const std::string& Path::dir() const { return parts().dir; }
const std::string& Path::fname() const { return parts().fname; }
const std::string& Path::ext() const { return parts().ext; }

std::wstring Path::wide() const {
    std::wstring out;
    // Each wide character uses up at least one byte, so the byte count is always enough.
    out.reserve(str_.size());
    decodeUtf8Into(str_, out);
    return out;
}

// Empty for a path that ends in a slash; fileNameOnly looks past that slash.
std::string Path::fileName() const { return fname() + ext(); }

// The last component without its extension, for folders too: "/a/b.d/" gives "b".
std::string Path::fileNameOnly() const {
    const Path trimmed(withoutTrailingSlashes(str_));
    return trimmed.fname();
}

// "/a/b.txt" gives "/a/", and a bare name gives an empty DirPath.
DirPath Path::dirPath() const { return DirPath(makePath(drive(), dir(), "", "")); }

// Replaces only the last extension: "b.tar.gz" with "zip" gives "b.tar.zip". An empty ext removes
// it.
Path Path::withExtension(const std::string& ext) const {
    return Path(makePath(drive(), dir(), fname(), ext));
}

FilePath Path::fileInSameDir(const std::string& name) const {
    return FilePath(makePath(drive(), dir(), name, ""));
}

// Starts from the folder part, so the final slash matters: with "c", "/a/b/" gives "/a/b/c/" but
// "/a/b" gives "/a/c/".
DirPath Path::subDir(const std::string& name) const {
    return DirPath(makePath(drive(), dir(), name, ""));
}

DirPath Path::subDir(const char* name) const { return subDir(textOrEmpty(name)); }

DirPath Path::containingFolder() const {
    // The disk is asked before the name, so an existing folder called "site.old" is not taken for
    // a file because of its dot.
    if (fileExists(*this)) return dirPath();
    if (dirExists(*this)) return DirPath(*this);
    // Nothing there yet: guess from the name, 'report.html' is a file to be.
    if (!ext().empty()) return dirPath();
    return DirPath(*this);
}

Path Path::fullPath() const {
    // The library keeps a leading '//' as a name of its own; on Linux it is
    // just the root.
    std::string text = str_;
    const std::size_t leading = text.find_first_not_of(kSeparator);
    // Leaves one slash of several: "//a/b" has its first other character at 2, so one is erased.
    if (leading != std::string::npos && leading > 1) text.erase(0, leading - 1);
    if (leading == std::string::npos && text.size() > 1) text = "/";
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(text, ec);
    // Making a path absolute needs the current folder, which can fail; the caller then gets the
    // path unchanged.
    if (ec) return *this;
    // Works on the text only, so symbolic links are not followed: "link/.." gives the folder that
    // holds link, not the parent of its target.
    std::string full = absolute.lexically_normal().string();
    if (full.empty()) return *this;
    // Normalising turns 'a/..' into 'dir/'; only a text that named a folder
    // by its slash keeps one, apart from the root itself.
    if (!hasTrailingSlash()) {
        while (full.size() > 1 && full.back() == kSeparator) full.pop_back();
    } else {
        // withTrailingSlash adds nothing when the normalised text has kept its slash.
        full = withTrailingSlash(std::move(full));
    }
    return Path(std::move(full));
}

// An existing path gives its full form with nothing shortened; an empty result means that neither
// a file nor a folder is there.
Path Path::shortPathName() const {
    if (!fileExists(*this) && !dirExists(*this)) return Path();
    return fullPath();
}

bool Path::isAbsolute() const { return !str_.empty() && str_.front() == kSeparator; }

// Only the folder part of base counts, so a base folder needs its final slash. ".." parts stay in
// the text, and a relative base gives a relative result.
Path Path::makeAbsolute(const Path& base) const {
    if (isAbsolute()) return *this;
    return Path(makePath(base.drive(), base.dir(), str_, ""));
}

// The leading dot is optional on both sides, so "jpg" matches "photo.JPG". Only the last extension
// is compared, and an empty wanted matches a path without one.
bool Path::hasExtension(const std::string& wanted) const {
    std::string_view mine = ext();
    std::string_view theirs = wanted;
    if (!mine.empty() && mine.front() == '.') mine.remove_prefix(1);
    if (!theirs.empty() && theirs.front() == '.') theirs.remove_prefix(1);
    return equalsIgnoringAsciiCase(std::string(mine), std::string(theirs));
}

bool Path::hasTrailingSlash() const { return !str_.empty() && str_.back() == kSeparator; }

// True only when the text changed, so an empty path reports false and stays empty.
bool Path::addTrailingSlash() {
    if (str_.empty() || str_.back() == kSeparator) return false;
    assignText(str_ + kSeparator);
    return true;
}

bool Path::removeTrailingSlashes() {
    if (!hasTrailingSlash()) return false;
    assignText(withoutTrailingSlashes(str_));
    return true;
}

// ---- FilePath ----

FilePath::FilePath() = default;
// Text is taken as given, final slash included; only the conversions from Path strip it.
FilePath::FilePath(std::string text) : Path(std::move(text)) {}
FilePath::FilePath(const char* text) : Path(text) {}
FilePath::FilePath(const FilePath& other) : Path(other) {}
FilePath::FilePath(FilePath&& other) noexcept : Path(std::move(other)) {}
FilePath::FilePath(const Path& other) : Path(withoutTrailingSlashes(other.str())) {}
FilePath::FilePath(const std::string& drive, const std::string& dir, const std::string& fname,
                   const std::string& ext)
    : Path(drive, dir, fname, ext) {}
FilePath::FilePath(const char* drive, const char* dir, const char* fname, const char* ext)
    : Path(drive, dir, fname, ext) {}
// A folderPath that is a plain Path needs its final slash, or its last component is replaced by
// name. A DirPath already has it.
FilePath::FilePath(const Path& folderPath, const std::string& name)
    : Path(makePath(folderPath.drive(), folderPath.dir(), name, "")) {}
FilePath::~FilePath() = default;

FilePath& FilePath::operator=(const FilePath& other) {
    Path::operator=(other);
    return *this;
}

FilePath& FilePath::operator=(FilePath&& other) noexcept {
    Path::operator=(std::move(other));
    return *this;
}

FilePath& FilePath::operator=(const Path& other) {
    // other can be this same object seen as a Path. The slash rule still applies then, because a
    // FilePath made from text may end in a slash.
    if (this != &other) assignText(withoutTrailingSlashes(other.str()));
    else removeTrailingSlashes();
    return *this;
}

FilePath& FilePath::operator=(std::string text) {
    assignText(std::move(text));
    return *this;
}

FilePath& FilePath::operator=(const char* text) {
    assignText(textOrEmpty(text));
    return *this;
}

// ---- DirPath ----

DirPath::DirPath() = default;
// With the slash in place, dir() is the whole text and fname() and ext() are empty, even for a
// folder name with a dot.
DirPath::DirPath(std::string text) : Path(withTrailingSlash(std::move(text))) {}
DirPath::DirPath(const char* text) : Path(withTrailingSlash(textOrEmpty(text))) {}
// The other DirPath went through the slash rule already, so its text is copied as it stands.
DirPath::DirPath(const DirPath& other) : Path(other) {}
DirPath::DirPath(DirPath&& other) noexcept : Path(std::move(other)) {}
DirPath::DirPath(const Path& other) : Path(withTrailingSlash(other.str())) {}
DirPath::DirPath(const std::string& drive, const std::string& dir, const std::string& fname,
                 const std::string& ext)
    : Path(withTrailingSlash(makePath(drive, dir, fname, ext))) {}
DirPath::DirPath(const char* drive, const char* dir, const char* fname, const char* ext)
    : Path(withTrailingSlash(makePath(drive, dir, fname, ext))) {}
DirPath::~DirPath() = default;

DirPath& DirPath::operator=(const DirPath& other) {
    Path::operator=(other);
    return *this;
}

DirPath& DirPath::operator=(DirPath&& other) noexcept {
    Path::operator=(std::move(other));
    return *this;
}

DirPath& DirPath::operator=(const Path& other) {
    if (this != &other) assignText(withTrailingSlash(other.str()));
    else addTrailingSlash();
    return *this;
}

DirPath& DirPath::operator=(std::string text) {
    assignText(withTrailingSlash(std::move(text)));
    return *this;
}

DirPath& DirPath::operator=(const char* text) {
    assignText(withTrailingSlash(textOrEmpty(text)));
    return *this;
}

// ---- free functions ----

void replacePathSeparators(Path& path, char c) {
    // Leaving early also keeps the cached split, which is still right for unchanged text.
    if (path.str_.find(kSeparator) == std::string::npos) return;
    std::string text = path.str_;
    for (char& ch : text) {
        if (ch == kSeparator) ch = c;
    }
    // With another character in place of the slashes the path no longer has a folder part, so the
    // split must be dropped.
    path.assignText(std::move(text));
}

std::string makePath(const char* drive, const char* dir, const char* fname, const char* ext) {
    return compose(viewOrEmpty(drive), viewOrEmpty(dir), viewOrEmpty(fname), viewOrEmpty(ext));
}

std::string makePath(const std::string& drive, const std::string& dir, const std::string& fname,
                     const std::string& ext) {
    return compose(drive, dir, fname, ext);
}

// Orders by raw bytes, with case and without normalising, so "/a" and "/a/" differ and the shorter
// comes first. The bytes are compared unsigned, which puts non-ASCII UTF-8 after ASCII whether or
// not char is signed.
int comparePaths(const Path& a, const Path& b) {
    const std::string& x = a.str();
    const std::string& y = b.str();
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto cx = static_cast<unsigned char>(x[i]);
        const auto cy = static_cast<unsigned char>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

bool operator==(const Path& a, const Path& b) { return comparePaths(a, b) == 0; }
bool operator!=(const Path& a, const Path& b) { return comparePaths(a, b) != 0; }
bool operator<(const Path& a, const Path& b) { return comparePaths(a, b) < 0; }

// The braces are part of the output and an empty path prints as "{}"; str() gives the bare text.
std::ostream& operator<<(std::ostream& out, const Path& path) {
    return out << '{' << path.str() << '}';
}

// Meant for a single name, since slashes are replaced too: "a/b:c" becomes "a_b_c". The length
// stays the same, but different names can end up equal, as "a:b" and "a?b" do.
void sanitiseFileName(const char* extra, std::string& text) {
    const std::string_view unsafe(kUnsafeNameChars);
    const std::string_view more = viewOrEmpty(extra);
    for (char& c : text) {
        if (c == '\0' || unsafe.find(c) != std::string_view::npos ||
            more.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
}

namespace {

// The OS takes C strings: a NUL inside would silently open a shorter name.
bool fitsCString(const Path& path) { return path.str().find('\0') == std::string::npos; }

}  // namespace

// The pointer is never null; a file that could not be opened shows only in the state of the
// stream, which the caller has to test.
std::unique_ptr<std::ifstream> newInputFileStream(const Path& path,
                                                  std::ios_base::openmode mode) {
    auto stream = std::make_unique<std::ifstream>();
    if (fitsCString(path)) {
        stream->open(path.str(), mode | std::ios_base::in);
    } else {
        // Looks to the caller just like an open that failed.
        stream->setstate(std::ios_base::failbit);
    }
    return stream;
}

std::unique_ptr<std::ofstream> newOutputFileStream(const Path& path,
                                                   std::ios_base::openmode mode) {
    auto stream = std::make_unique<std::ofstream>();
    if (fitsCString(path)) {
        // Opening with out alone empties an existing file; mode needs app to keep its content.
        stream->open(path.str(), mode | std::ios_base::out);
    } else {
        stream->setstate(std::ios_base::failbit);
    }
    return stream;
}

}  // namespace tools

namespace misc {

// Finds the first slash, not the last, and gives null for null or for text without one. The
// overload for char* lets callers write through the result.
const char* findPathSeparator(const char* text) { return text ? std::strchr(text, '/') : nullptr; }

char* findPathSeparator(char* text) { return text ? std::strchr(text, '/') : nullptr; }

}  // namespace misc
