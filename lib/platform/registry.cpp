/*
 * Keeps a registry of keys and typed values in one text file, with key paths as bracketed sections
 * and values as name=type:data lines. Each public read parses the whole file afresh, so only the
 * override path is shared between calls. Each write goes through change(), which locks the folder,
 * loads the file, lets a lambda edit the parsed Document and writes the whole text back. Keys and
 * names compare without regard to ASCII case. Lines that do not parse as values are carried along
 * as text, so hand-made comments are written back too.
 */
#include "platform/registry.h"
#include "platform/replacementFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace platform {

namespace {

// Far beyond any settings file; a bigger one is not ours.
constexpr size_t kMaxFileSize = 16u << 20;

std::mutex overrideMutex;
// Callers hold overrideMutex for as long as they use the reference. The string is deliberately not
// freed, so it stays usable while other static objects are being destroyed.
std::string& overridePath() {
    static std::string* path = new std::string;
    return *path;
}

// ASCII only and independent of the locale: the bytes of a UTF-8 sequence pass unchanged, so names
// with other letters match only when those are spelled alike.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A line feed is not in the set because parseDocument() has already split the text on it.
std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// "a\\b\\\\c\\" -> "a\b\c"; false for an empty path or a name the file
// form cannot hold.
bool normaliseKey(std::string_view key, std::string& out) {
    // On false, out may hold the parts accepted so far, so a caller must not use it then.
    out.clear();
    size_t i = 0;
    while (i <= key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos) j = key.size();
        std::string_view part = key.substr(i, j - i);
        // Empty parts come from leading, trailing or doubled backslashes and are dropped. Blanks
        // inside a part are kept.
        if (!part.empty()) {
            for (char c : part)
                if (c == '[' || c == ']' || c == '\r' || c == '\n' || c == '\0') return false;
            if (!out.empty()) out += '\\';
            out.append(part);
        }
        i = j + 1;
    }
    return !out.empty();
}

// True when key is below parent (both normalised).
bool isBelow(std::string_view key, std::string_view parent) {
    // Strictly below: a key equal to its parent gives false. The test for the backslash keeps
    // "Software\X" from counting as below "Soft", since the character at index 4 is 'w'.
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           equalsNoCase(key.substr(0, parent.size()), parent);
}

const char hexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c) {
    // Two digits in every case, so unescapeText() knows where the escape ends even when a hex
    // digit follows as ordinary text.
    out += "\\x";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes what the line form cannot hold as it is: the backslash, line
// breaks and control characters, and blanks at either end (which reading
// trims). Names also escape '=' and characters that would start a comment
// or a section.
std::string escapeText(std::string_view text, bool isName) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not look like control characters below and
        // are written as they are.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only blanks at the ends need an escape: " a b " becomes "\x20a b\x20", with the inner
        // blank left readable.
        const bool atEdge = i == 0 || i + 1 == text.size();
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f || (c == ' ' && atEdge) ||
                 (isName && (c == '=' || (i == 0 && (c == ';' || c == '#' || c == '[')))))
            appendHexByte(out, c);
        else
            out += static_cast<char>(c);
    }
    // A bare "@" in the file stands for the value with the empty name, so a value really named "@"
    // is written in hex to keep the two apart.
    if (isName && out == "@") return "\\x40";
    return out;
}

std::string unescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char n = text[i + 1];
        if (n == '\\') {
            out += '\\';
            ++i;
        } else if (n == 'n') {
            out += '\n';
            ++i;
        } else if (n == 'r') {
            out += '\r';
            ++i;
        } else if (n == 't') {
            out += '\t';
            // Skips the letter just used; the loop's own step skips the backslash.
            ++i;
        } else if (n == 'x' && i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            // Only the backslash is added here, and the next pass copies the character after it:
            // "C:\dir" comes out unchanged, because \d is no escape. The same holds for \x without
            // two hex digits.
            out += '\\';  // not an escape: a hand-written backslash stays
        }
    }
    return out;
}

// One line of a section. For a value, formatLine() builds the text from name and value and ignores
// raw, so a rewrite also puts values written by hand into the standard form.
struct Line {
    bool isValue = false;
    std::string raw;  // lines that are no value of ours are kept as they are
    std::string name;
    RegistryValue value;
};

// A section whose name is not a key path keeps an empty key. The lookups skip it, but it is still
// written back with its lines.
struct Section {
    std::string name;  // as written
    std::string key;   // normalised; empty when the name is not a key path
    std::vector<Line> lines;
};

// The whole file in its order. Blank lines are not stored; formatDocument() puts one before a
// section instead.
struct Document {
    std::vector<std::string> header;  // lines before the first section
    std::vector<Section> sections;
};

// Reads "type:data" and leaves value as it was when the text does not fit, so that parseLine() can
// keep the line as plain text.
bool parseValue(std::string_view text, RegistryValue& value) {
    // Removes the tag from text only on a match, so after a miss the next tag is tried against the
    // full text.
    auto tagged = [&](std::string_view tag) {
        if (text.size() < tag.size() || !equalsNoCase(text.substr(0, tag.size()), tag)) return false;
        text.remove_prefix(tag.size());
        return true;
    };
    if (tagged("sz:")) {
        value.type = kRegSz;
        value.data = unescapeText(text);
        return true;
    }
    if (tagged("dword:")) {
        std::string digits(trimBlanks(text));
        int base = 10;
        // A lone "0x" fails this length test, stays decimal and is then refused at the 'x'.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.erase(0, 2);
        }
        // Ten digits are enough for 4294967295 and, even in hex, stay below 2^40, so the 64-bit
        // sum cannot overflow before the range check.
        if (digits.empty() || digits.size() > 10) return false;
        uint64_t v = 0;
        for (char c : digits) {
            const int d = hexValue(c);
            if (d < 0 || d >= base) return false;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (v > 0xffffffffu) return false;
        value.type = kRegDword;
        value.data.assign(4, '\0');
        // Lowest byte first whatever the machine's byte order: 258 is stored as 02 01 00 00.
        // formatLine() and setDword() use the same order.
        for (int i = 0; i < 4; ++i) value.data[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
        return true;
    }
    if (tagged("binary:")) {
        std::string bytes;
        // The first half of a byte while its second digit is awaited; -1 when none is pending.
        int high = -1;
        for (char c : text) {
            // Separators may stand anywhere, so "01,ff" and "01 FF" give the same two bytes.
            if (c == ' ' || c == ',' || c == '\t') continue;
            const int d = hexValue(c);
            if (d < 0) return false;
            if (high < 0) {
                high = d;
            } else {
                bytes += static_cast<char>(high * 16 + d);
                high = -1;
            }
        }
        // An odd number of digits leaves half a byte, and the whole line is then no value. No
        // digits at all is a valid empty value.
        if (high >= 0) return false;
        value.type = kRegBinary;
        value.data = std::move(bytes);
        return true;
    }
    return false;
}

Line parseLine(std::string_view rawLine) {
    Line line;
    line.raw = std::string(rawLine);
    std::string_view text = trimBlanks(rawLine);
    if (text.empty() || text[0] == ';' || text[0] == '#') return line;
    // The first '=' ends the name. This works because escapeText() writes an '=' within a name as
    // \x3d.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return line;
    std::string_view name = trimBlanks(text.substr(0, eq));
    RegistryValue value;
    // Trimmed before it is unescaped, so blanks written as \x20 at the ends survive.
    if (!parseValue(trimBlanks(text.substr(eq + 1)), value)) return line;
    line.isValue = true;
    // Compared before unescaping: "@" is the empty name, while "\x40" becomes a name that really
    // is "@".
    line.name = name == "@" ? std::string() : unescapeText(name);
    line.value = std::move(value);
    return line;
}

// The inverse of parseLine() for values: parsing the result gives the same name, type and data.
std::string formatLine(const Line& line) {
    if (!line.isValue) return line.raw;
    std::string out = line.name.empty() ? std::string("@") : escapeText(line.name, true);
    out += '=';
    const std::string& d = line.value.data;
    if (line.value.type == kRegSz) {
        out += "sz:";
        out += escapeText(d, false);
    } else if (line.value.type == kRegDword) {
        uint32_t v = 0;
        // Data shorter than four bytes leaves the missing high bytes zero.
        for (size_t i = 0; i < 4 && i < d.size(); ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(d[i])) << (8 * i);
        out += "dword:";
        out += std::to_string(v);
    } else {
        out += "binary:";
        for (unsigned char c : d) {
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

Document parseDocument(std::string_view text) {
    Document doc;
    // A UTF-8 byte order mark would hide the '[' of a section on the first line. It is not written
    // back.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // Files with CRLF line ends are read too; a rewrite ends the lines with a line feed alone.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view t = trimBlanks(raw);
        if (!t.empty() && t[0] == '[') {
            // The last ']' closes the name. Without one the line is no section and is kept below
            // like other text.
            const size_t close = t.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                Section s;
                s.name = std::string(trimBlanks(t.substr(1, close - 1)));
                // A failed call can leave part of a path behind, which must not match as a key.
                if (!normaliseKey(s.name, s.key)) s.key.clear();
                doc.sections.push_back(std::move(s));
                continue;
            }
        }
        // Before the first section there is no key for a value to belong to, so even a line that
        // looks like one is kept as header text.
        if (doc.sections.empty()) {
            if (!t.empty()) doc.header.emplace_back(raw);
        } else if (!t.empty()) {
            doc.sections.back().lines.push_back(parseLine(raw));
        }
    }
    return doc;
}

std::string formatDocument(const Document& doc) {
    std::string out;
    for (const std::string& h : doc.header) out += h + "\n";
    for (const Section& s : doc.sections) {
        if (!out.empty()) out += "\n";
        // The name as written, not the normalised key, so the spelling chosen by hand stays.
        out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) out += formatLine(l) + "\n";
    }
    return out;
}

int32_t errnoResult(int error, int32_t otherwise) {
    // ENOTDIR means that a folder in the path is a plain file, so the registry file cannot exist
    // either.
    if (error == ENOENT || error == ENOTDIR) return kErrorFileNotFound;
    if (error == EACCES || error == EPERM) return kErrorAccessDenied;
    return otherwise;
}

// Reads the file; a missing file is an empty registry. Bytes that no text
// file holds (a NUL) mean the file is not a registry.
int32_t loadDocument(const std::string& path, Document& doc) {
    // Emptied first, so doc holds nothing from earlier when the load fails or the file is missing.
    doc = Document();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int32_t r = errnoResult(errno, kErrorCantRead);
        return r == kErrorFileNotFound ? kErrorSuccess : r;
    }
    std::string bytes;
    struct stat st {};
    int32_t result = kErrorSuccess;
    if (::fstat(fd, &st) != 0) {
        // Tested before reading, so a folder or an oversized file is refused without loading it.
        result = kErrorCantRead;
    } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        result = kErrorBadDb;
    } else {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                result = kErrorCantRead;
                break;
            }
            if (n == 0) break;
            bytes.append(buf, static_cast<size_t>(n));
            // The size is tested again while reading because the file may have grown since
            // fstat().
            if (bytes.size() > kMaxFileSize) {
                result = kErrorBadDb;
                break;
            }
        }
    }
    ::close(fd);
    if (result != kErrorSuccess) return result;
    if (bytes.find('\0') != std::string::npos) return kErrorBadDb;
    doc = parseDocument(bytes);
    return kErrorSuccess;
}

// A bare file name gives ".", "/x" gives "/" and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder of the file, made when missing; the last level is private to
// the user, as the per-user data folder should be.
bool ensureFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    // Upper levels get the default permissions. An error here needs no check of its own, because
    // the mkdir below then fails as well.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // EEXIST is accepted because another process may have made the folder since the first stat;
    // the last stat confirms that it is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Serialises the read-modify-write of all processes of the user on the
// folder, which outlives the file's renames.
class FolderLock {
public:
    // Waits without a time limit. Each object opens the folder anew, and flock() treats separate
    // opens as rivals even within one process, so threads are serialised too. For the same reason
    // an edit passed to change() must not call change() on the same folder: it would wait for
    // itself.
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

int32_t writeDocument(const std::string& path, const Document& doc) {
    // Mode 0600: the values are the user's alone.
    ReplacementFile file(path, ".tmp", 0600);
    if (file.error()) return file.error() == EACCES || file.error() == EPERM ? kErrorAccessDenied : kErrorCantWrite;
    if (!file.write(formatDocument(doc)) || file.commit() != 0) return kErrorCantWrite;
    return kErrorSuccess;
}

// Returns the first match in file order; a later section with the same key is not looked at. The
// pointer goes stale when a section is added to or removed from doc.
Section* findSection(Document& doc, const std::string& key) {
    for (Section& s : doc.sections)
        if (!s.key.empty() && equalsNoCase(s.key, key)) return &s;
    return nullptr;
}

// A key without a section of its own still exists when one below it has a section: "[a\b]" alone
// makes "a" exist.
bool keyExists(const Document& doc, const std::string& key) {
    for (const Section& s : doc.sections)
        if (!s.key.empty() && (equalsNoCase(s.key, key) || isBelow(s.key, key))) return true;
    return false;
}

// Adds the sections of key and of every key above it that has none.
Section& makeKey(Document& doc, const std::string& key) {
    size_t pos = 0;
    for (;;) {
        const size_t slash = key.find('\\', pos);
        // For "a\b\c" the prefixes are "a", "a\b" and "a\b\c"; the last round has no backslash
        // left, and substr() then takes the whole key.
        const std::string prefix = key.substr(0, slash);
        if (!findSection(doc, prefix)) {
            Section s;
            s.name = prefix;
            s.key = prefix;
            doc.sections.push_back(std::move(s));
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    // Looked up only now, since each push_back above may move the sections in memory.
    return *findSection(doc, key);
}

// The first match wins when a value was entered twice by hand. The pointer is good only while the
// section's lines are unchanged.
const Line* findValue(const Section& s, std::string_view name) {
    for (const Line& l : s.lines)
        if (l.isValue && equalsNoCase(l.name, name)) return &l;
    return nullptr;
}

std::string defaultFile() {
    std::string base;
    // The environment is only read here, never changed by the program.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    // Only an absolute path is used; an empty or relative setting counts as unset.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            passwd entry{};
            passwd* found = nullptr;
            std::vector<char> buf(16384);
            // The found entry points into buf, so the folder is copied to h before buf goes out of
            // scope.
            if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
                h = found->pw_dir;
        }
        base = h + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/rivno/registry.ini";
}

// Runs edit on the current content and writes the result when edit
// succeeded and changed something.
template <class Edit>
int32_t change(const std::string& path, Edit edit) {
    const std::string folder = folderOf(path);
    if (!ensureFolder(folder)) return kErrorCantWrite;
    // Taken before the load and held until after the write. Loading first would let another
    // process write in between, and its change would be lost. The calls that only read do not take
    // this lock.
    FolderLock lock(folder);
    if (!lock.held()) return kErrorCantWrite;
    Document doc;
    if (const int32_t r = loadDocument(path, doc); r != kErrorSuccess) return r;
    bool changed = false;
    // An edit that fails may leave doc half changed; returning here discards it and the file stays
    // as it was.
    if (const int32_t r = edit(doc, changed); r != kErrorSuccess) return r;
    return changed ? writeDocument(path, doc) : kErrorSuccess;
}

}  // namespace

std::string registryErrorText(int32_t code) {
    switch (code) {
        case kErrorSuccess:
            return "The operation completed successfully.";
        case kErrorFileNotFound:
            return "The system cannot find the file specified.";
        case kErrorAccessDenied:
            return "Access is denied.";
        case kErrorInvalidParameter:
            return "The parameter is incorrect.";
        case kErrorMoreData:
            return "More data is available.";
        case kErrorBadDb:
            return "The configuration registry database is corrupt.";
        case kErrorCantRead:
            return "The configuration registry key could not be read.";
        case kErrorCantWrite:
            return "The configuration registry key could not be written.";
        default:
            return std::string("Unknown error ") + std::to_string(code) + ".";
    }
}

Registry::Registry(std::string filePath) : path_(std::move(filePath)) {}

Registry Registry::currentUser() { return Registry(currentUserFile()); }

// An override that is not empty wins over the default location. It is looked up on each call, but
// a Registry keeps the path it was made with.
std::string Registry::currentUserFile() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overridePath().empty()) return overridePath();
    }
    return defaultFile();
}

// Affects only Registry objects that currentUser() makes afterwards. An empty path brings back the
// default file.
void Registry::setCurrentUserFile(std::string path) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overridePath() = std::move(path);
}

// Only tests for the key; nothing stays open. A missing file counts as an empty registry, so the
// result is then kErrorFileNotFound.
int32_t Registry::openKey(std::string_view key) const {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    Document doc;
    if (const int32_t r = loadDocument(path_, doc); r != kErrorSuccess) return r;
    return keyExists(doc, k) ? kErrorSuccess : kErrorFileNotFound;
}

int32_t Registry::createKey(std::string_view key) {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    return change(path_, [&](Document& doc, bool& changed) {
        // Asks for a section and not for keyExists(): a key implied only by one below it gets its
        // own section. A key that already has one is a success without a write.
        if (!findSection(doc, k)) {
            makeKey(doc, k);
            changed = true;
        }
        return kErrorSuccess;
    });
}

int32_t Registry::deleteKey(std::string_view key) {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    return change(path_, [&](Document& doc, bool& changed) {
        if (!keyExists(doc, k)) return kErrorFileNotFound;
        // Takes every section of the key and of those below it, with the comments they hold. Keys
        // above stay, and so do sections whose name is no key path.
        std::erase_if(doc.sections, [&](const Section& s) {
            return !s.key.empty() && (equalsNoCase(s.key, k) || isBelow(s.key, k));
        });
        changed = true;
        return kErrorSuccess;
    });
}

int32_t Registry::queryValue(std::string_view key, std::string_view name, RegistryValue& value) const {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    Document doc;
    if (const int32_t r = loadDocument(path_, doc); r != kErrorSuccess) return r;
    const Section* s = findSection(doc, k);
    const Line* l = s ? findValue(*s, name) : nullptr;
    if (!l) return kErrorFileNotFound;
    value = l->value;
    // Strings are stored without a terminator and handed out with one, so "on" is returned as
    // three bytes. Other types are returned as stored.
    if (value.type == kRegSz) value.data.push_back('\0');
    return kErrorSuccess;
}

// The form for raw buffers. With data null it reports only the type and the size needed, so a
// caller can ask first, allocate and call again; the second call may still find a longer value, as
// no lock spans the two.
int32_t Registry::queryValue(std::string_view key, std::string_view name, uint32_t* type, void* data,
                             uint32_t* size) const {
    if (data && !size) return kErrorInvalidParameter;
    RegistryValue value;
    if (const int32_t r = queryValue(key, name, value); r != kErrorSuccess) return r;
    // Set before the size check, so the type is known after kErrorMoreData as well.
    if (type) *type = value.type;
    const uint32_t needed = static_cast<uint32_t>(value.data.size());
    if (!size) return kErrorSuccess;
    if (!data) {
        *size = needed;
        return kErrorSuccess;
    }
    // Nothing is copied in part: for "on" and a size of 2, size becomes 3 and data is left alone.
    if (*size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return kErrorSuccess;
}

// The arguments are checked and the new line is built before change() is called, so a bad call
// neither waits for the lock nor makes the folder.
int32_t Registry::setValue(std::string_view key, std::string_view name, uint32_t type, const void* data,
                           uint32_t size) {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    if (size && !data) return kErrorInvalidParameter;
    Line line;
    line.isValue = true;
    line.name = std::string(name);
    line.value.type = type;
    const char* bytes = static_cast<const char*>(data);
    if (type == kRegSz) {
        const std::string_view text(bytes ? bytes : "", size);
        // Cut at the first NUL, so it does not matter whether size counts the terminator. Without
        // a NUL, find() gives npos and the whole text is taken.
        line.value.data = std::string(text.substr(0, text.find('\0')));
    } else if (type == kRegDword) {
        // A size of 4 also means that data is not null, by the check above.
        if (size != 4) return kErrorInvalidParameter;
        line.value.data.assign(bytes, 4);
    } else if (type == kRegBinary) {
        line.value.data.assign(bytes ? bytes : "", size);
    } else {
        return kErrorInvalidParameter;
    }
    return change(path_, [&](Document& doc, bool& changed) {
        // Creates the key and those above it when missing. The reference stays valid because the
        // edit adds no section after this.
        Section& s = makeKey(doc, k);
        bool replaced = false;
        for (auto it = s.lines.begin(); it != s.lines.end();) {
            // The whole line is replaced, so the value keeps its place among the lines but takes
            // on the spelling of name given in this call.
            if (it->isValue && equalsNoCase(it->name, name)) {
                if (replaced) {
                    it = s.lines.erase(it);  // a hand-made duplicate
                    continue;
                }
                *it = line;
                replaced = true;
            }
            ++it;
        }
        if (!replaced) s.lines.push_back(line);
        changed = true;
        return kErrorSuccess;
    });
}

int32_t Registry::setString(std::string_view key, std::string_view name, std::string_view text) {
    return setValue(key, name, kRegSz, text.data(), static_cast<uint32_t>(text.size()));
}

int32_t Registry::setDword(std::string_view key, std::string_view name, uint32_t value) {
    unsigned char bytes[4];
    // Lowest byte first, as formatLine() expects, whatever the machine's own order.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
    return setValue(key, name, kRegDword, bytes, 4);
}

int32_t Registry::deleteValue(std::string_view key, std::string_view name) {
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    return change(path_, [&](Document& doc, bool& changed) {
        Section* s = findSection(doc, k);
        if (!s) return kErrorFileNotFound;
        const size_t before = s->lines.size();
        // Removes duplicates of the name too, so none of them shows up in its place. The section
        // stays, even when it is left empty.
        std::erase_if(s->lines, [&](const Line& l) { return l.isValue && equalsNoCase(l.name, name); });
        // An unchanged count means there was no such value; the error makes change() skip the
        // write.
        if (s->lines.size() == before) return kErrorFileNotFound;
        changed = true;
        return kErrorSuccess;
    });
}

int32_t Registry::valueNames(std::string_view key, std::vector<std::string>& names) const {
    names.clear();
    std::string k;
    if (!normaliseKey(key, k)) return kErrorInvalidParameter;
    Document doc;
    if (const int32_t r = loadDocument(path_, doc); r != kErrorSuccess) return r;
    if (!keyExists(doc, k)) return kErrorFileNotFound;
    // A key that exists only through one below it has no section and gives success with an empty
    // list. The value written as "@" is listed as an empty name.
    if (const Section* s = findSection(doc, k))
        for (const Line& l : s->lines)
            if (l.isValue) names.push_back(l.name);
    return kErrorSuccess;
}

}  // namespace platform
