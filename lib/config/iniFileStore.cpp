#include "config/iniFileStore.h"

#include "config/exception.h"
#include "config/istring.h"
#include "platform/messageBox.h"
#include "xlog/messageLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace config {

namespace {

std::atomic<int> defaultCommentFlags{kCommentSlashes | kCommentHash | kCommentQuote | kCommentSemicolon};
std::atomic<bool> autoVerifyOn{false};
std::atomic<IniFileStore::VerifyReportHandler> verifyReportHandler{nullptr};

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsComment(std::string_view rest, int flags) {
    if ((flags & kCommentSlashes) && rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return true;
    if (rest.empty()) return false;
    return ((flags & kCommentHash) && rest[0] == '#') || ((flags & kCommentQuote) && rest[0] == '\'') ||
           ((flags & kCommentSemicolon) && rest[0] == ';');
}

// Writes text the way a text-mode stream of the system the format comes
// from does: every line feed goes to the file as CR LF.
void appendTextMode(std::string& out, std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.append(text.substr(start));
            return;
        }
        out.append(text.substr(start, nl - start));
        out.append("\r\n");
        start = nl + 1;
    }
}

// Owns a file descriptor of this file's own POSIX calls.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // 0 or the errno value of close.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Writes all of text into fd; 0 or an errno value.
int writeAllTo(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Rewrites the existing file itself, for a file whose owner a new file could
// not be given. Not crash-safe, but the file keeps its owner, group and mode.
int rewriteInPlace(const std::string& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int error = writeAllTo(fd.get(), text);
    if (!error && ::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) error = errno;
    if (!error && ::fsync(fd.get()) != 0) error = errno;
    if (int closed = fd.close(); !error) error = closed;
    return error;
}

// A new file written beside the file it is to replace.
struct Replacement {
    std::string temp;
    std::string target;
    std::string folder;
    bool rewrittenInPlace = false;  // no new file: the old one was rewritten
};

// Writes text into a new file in the folder of path, ready to be renamed
// over it, and flushes it to the disk when sync is set. The new file gets
// the old one's owner, group and mode first: the administration program
// runs as root and writes other accounts' files, which must stay theirs.
// When that owner cannot be given (an account that may write the file but
// not hand files to its owner), the file is rewritten in place instead, as
// it stands. Returns 0 or an errno value.
int writeReplacement(const std::string& path, std::string_view text, bool sync, Replacement& out,
                     bool noLinks = false) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    if (noLinks && fs::is_symlink(target, ec)) return ELOOP;
    // Write beside what a link points to, so the link itself survives.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string tempName = ".";
    tempName += target.filename().string();
    tempName += ".XXXXXX";
    std::string temp = (folder / tempName).string();
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkstemp(name.data()));  // mode 0600: settings may hold passwords
    if (fd.get() < 0) return errno;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        struct stat made {};
        const bool sameOwner = ::fstat(fd.get(), &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid;
        // The owner before the mode: a change of owner clears set-id bits.
        if (!sameOwner && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            fd.close();
            ::unlink(name.data());
            out.rewrittenInPlace = true;
            return rewriteInPlace(target.string(), text);
        }
        ::fchmod(fd.get(), old.st_mode & 07777);
    }
    int error = writeAllTo(fd.get(), text);
    if (!error && sync && ::fsync(fd.get()) != 0) error = errno;
    if (int closed = fd.close(); !error) error = closed;
    if (error) {
        ::unlink(name.data());
        return error;
    }
    out.temp = name.data();
    out.target = target.string();
    out.folder = folder.string();
    return 0;
}

}  // namespace

std::string_view replacementTargetName(std::string_view fileName) {
    // mkstemp's six characters, as writeReplacement asks for them.
    constexpr std::size_t kRandom = 6;
    if (fileName.size() < 1 + 1 + 1 + kRandom || fileName.front() != '.') return {};
    const std::size_t dot = fileName.size() - kRandom - 1;
    if (fileName[dot] != '.') return {};
    for (char c : fileName.substr(dot + 1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
    return fileName.substr(1, dot - 1);
}

namespace {

// Renames the new file over the old one; on failure the new file goes.
int putInPlace(const std::string& temp, const std::string& target) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
}

// A rename reaches the disk with its folder.
void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Replaces the file with text so that a crash, a kill or a full disk at
// any moment leaves either the old file or the new one, whole: the text
// goes to a new file in the same folder, reaches the disk, and is then
// renamed over the old name. Returns 0 or an errno value.
int replaceFile(const std::string& path, std::string_view text, bool noLinks) {
    Replacement replacement;
    if (int error = writeReplacement(path, text, true, replacement, noLinks); error || replacement.rewrittenInPlace)
        return error;
    if (int error = putInPlace(replacement.temp, replacement.target)) return error;
    syncFolder(replacement.folder);
    return 0;
}

// Brings the new files of a batch to the disk: one flush of each file
// system they are on when there are several, rather than one per file.
// Returns, per file, 0 or an errno value.
std::vector<int> syncNewFiles(const std::vector<std::string>& temps, const std::vector<std::string>& folders) {
    std::vector<int> errors(temps.size(), 0);
    // For a file or two a flush of the whole file system (with whatever
    // else waits to be written on it) costs more than flushing them.
    constexpr size_t kFlushEachUpTo = 2;
    bool flushed = false;
    if (temps.size() > kFlushEachUpTo) {
        flushed = true;
        std::map<dev_t, std::string> devices;
        for (const std::string& folder : folders) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0)
                devices.emplace(info.st_dev, folder);
            else
                flushed = false;
        }
        for (const auto& [device, folder] : devices) {
            (void)device;
            Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() < 0 || ::syncfs(dir.get()) != 0) flushed = false;
        }
    }
    if (flushed) return errors;
    for (size_t i = 0; i < temps.size(); ++i) {
        Fd fd(::open(temps[i].c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0) errors[i] = errno;
    }
    return errors;
}

thread_local IniFileSaveBatch* currentBatch = nullptr;

enum class ReadResult { Ok, Missing, Unreadable };

// Settings text: a NUL byte is found only in UTF-16, which the parser takes
// by its byte-order mark. Read as settings, anything else (an image, random
// bytes) comes back as garbage, which a save would write over the file.
bool holdsText(std::string_view text) {
    const bool utf16 = text.size() >= 2 &&
                       ((static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) ||
                        (static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF));
    return utf16 || text.find('\0') == std::string_view::npos;
}

// Reads a whole file; a missing file is not an error, any other failure is.
// One open, one fstat and the reads: a stream per file, with its look-up
// of the path before the open, its buffer and its seeks, was most of what
// loading a thousand channel files cost.
ReadResult readWholeFile(const std::string& path, std::string& text, bool plainFileOnly = false) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (plainFileOnly ? O_NOFOLLOW | O_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // A folder, and a pipe or socket (which has no size to read to), is no
    // store to load.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return ReadResult::Unreadable;
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > IniFileStore::kMaxFileSize)
        return ReadResult::Unreadable;
    if (plainFileOnly && !S_ISREG(info.st_mode)) return ReadResult::Unreadable;
    const size_t size = static_cast<size_t>(info.st_size);
    text.resize(size);
    // Shorter than its size (it changed under us): what is there is taken;
    // longer: only the size it had.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, text.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::Unreadable;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    if (plainFileOnly && !holdsText(text)) return ReadResult::Unreadable;
    return ReadResult::Ok;
}

void showReportBox(const std::string& path, const std::string& report) {
    // A thread of its own: the caller may hold the store's lock, and the box
    // waits for a person.
    std::string text = path + "\n\n" + report;
    std::thread([text] {
        platform::showMessageBox("IniFileStore auto-verify error", text, platform::MessageBoxIcon::Warning);
    }).detach();
}

}  // namespace

// ---- the file format -------------------------------------------------------------

void IniFormat::appendEscaped(std::string& out, std::string_view value) {
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == '%') {
            out.append(value.substr(start, i - start));
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
            start = i + 1;
        }
    }
    out.append(value.substr(start));
}

std::string IniFormat::unescape(std::string_view value) {
    std::string out;
    size_t percent = value.find('%');
    if (percent == std::string_view::npos) return std::string(value);
    out.reserve(value.size());
    size_t start = 0;
    while (percent != std::string_view::npos) {
        out.append(value.substr(start, percent - start));
        int high = percent + 2 < value.size() ? hexValue(value[percent + 1]) : -1;
        int low = high >= 0 ? hexValue(value[percent + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            start = percent + 3;
        } else {
            out += '%';
            start = percent + 1;
        }
        percent = value.find('%', start);
    }
    out.append(value.substr(start));
    return out;
}

bool IniFormat::canHoldKey(std::string_view key, int commentFlags) {
    if (key.empty() || misc::isSpaceChar(key.front()) || misc::isSpaceChar(key.back())) return false;
    if (key.front() == '[' || key.substr(0, 3) == "\xEF\xBB\xBF" || startsComment(key, commentFlags)) return false;
    return key.find_first_of("=\n") == std::string_view::npos;
}

void IniFormat::checkKey(std::string_view key, int commentFlags) {
    if (canHoldKey(key, commentFlags)) return;
    std::string shown;
    appendEscaped(shown, key);
    throw Exception(internal::istring(13412).format(shown));
}

bool IniFormat::canHoldSectionName(std::string_view name) { return name.find('\n') == std::string_view::npos; }

void IniFormat::checkSectionName(std::string_view name) {
    if (canHoldSectionName(name)) return;
    std::string shown;
    appendEscaped(shown, name);
    throw Exception(internal::istring(13414).format(shown));
}

namespace {

// A section's key lines as the parser reads them, kept until the section
// ends so that its block is made once at its final size. One per thread
// that loads, kept from load to load: a buffer made for each file would
// itself be a block among the ones that stay.
struct PendingKeys {
    struct Key {
        std::string_view key;
        std::string_view raw;  // the value as the file holds it, when it held no escape
        size_t unescapedAt;    // else its text in unescaped
        size_t unescapedSize;
        bool escaped;
    };
    std::vector<Key> keys;
    std::string unescaped;

    std::string_view valueOf(const Key& key) const {
        return key.escaped ? std::string_view(unescaped).substr(key.unescapedAt, key.unescapedSize) : key.raw;
    }
    void clear() {
        keys.clear();
        unescaped.clear();
    }
    // What a file of unusual sections grew is not kept for the next.
    void trim() {
        if (keys.capacity() > 1024) std::vector<Key>().swap(keys);
        if (unescaped.capacity() > 64 * 1024) std::string().swap(unescaped);
    }
};

PendingKeys& pendingKeys() {
    thread_local PendingKeys pending;
    return pending;
}

}  // namespace

uint64_t IniFormat::parse(Store& store, std::string_view input, int commentFlags) {
    std::string converted;
    if (input.size() >= 2 && ((static_cast<unsigned char>(input[0]) == 0xFF && static_cast<unsigned char>(input[1]) == 0xFE) ||
                              (static_cast<unsigned char>(input[0]) == 0xFE && static_cast<unsigned char>(input[1]) == 0xFF))) {
        // A file saved as UTF-16 by an editor: read as bytes it would come
        // back as nonsense and be written over with it.
        converted = misc::utf16BytesToUtf8(input.substr(2), static_cast<unsigned char>(input[0]) == 0xFE);
    }
    std::string_view text = converted.empty() ? input : std::string_view(converted);

    StoreSection* root = store.getRootSection();
    StoreSection* current = root;
    StoreSection* block = nullptr;
    std::string blockText;
    uint64_t chars = 0;
    bool first = true;
    detail::KeyNameCache names;
    // The sections whose keys the file holds out of order.
    std::vector<StoreSection*> unsorted;

    auto endBlock = [&] {
        if (block) block->setBlockData(blockText);
        block = nullptr;
        blockText.clear();
    };
    PendingKeys& pending = pendingKeys();
    pending.clear();
    // The current section's keys go in, in the order the file holds them.
    auto endKeys = [&] {
        if (pending.keys.empty()) return;
        size_t recordBytes = 0;
        for (const PendingKeys::Key& k : pending.keys) recordBytes += detail::FlatKeys::roomOf(pending.valueOf(k));
        current->keys_.reserve(current->name_, pending.keys.size(), recordBytes);
        for (const PendingKeys::Key& k : pending.keys) {
            const std::string_view value = pending.valueOf(k);
            if (!current->keys_.follow(current->name_, k.key, value) &&
                !current->keys_.append(names.get(k.key), value) && (unsorted.empty() || unsorted.back() != current))
                unsorted.push_back(current);
        }
        pending.clear();
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        chars += line.size();
        // CR LF reads as one line end, as a text-mode stream gives it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            if (line.size() > 2 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        }
        size_t begin = 0;
        while (begin < line.size() && misc::isSpaceChar(line[begin])) ++begin;
        const std::string_view rest = line.substr(begin);
        if (!block && (rest.empty() || startsComment(rest, commentFlags))) continue;
        if (!rest.empty() && rest[0] == '[') {
            size_t last = rest.size();
            while (last > 0 && misc::isSpaceChar(rest[last - 1])) --last;
            if (last >= 3 && rest[last - 1] == ']') {
                endBlock();
                endKeys();
                // A section's names shared as soon as its keys are read,
                // so that the next section of its name follows them; keys
                // out of order are shared once they are put in order.
                if (current && std::find(unsorted.begin(), unsorted.end(), current) == unsorted.end())
                    current->keys_.compact(&current->name_);
                // A header that names no section (only blanks and "/"): its
                // lines are dropped until the next header.
                current = root->getSection(rest.substr(1, last - 2), true);
                if (current && current->isBlockDataSection()) block = current;
            }
            continue;  // not a header: dropped, inside a block too
        }
        if (block) {
            blockText.append(line);
            blockText += '\n';
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !current) continue;
        const std::string_view key = misc::trimmedRef(line.substr(0, equals));
        if (key.empty()) continue;
        // Most values hold no escape: their bytes go to the store as they are.
        const std::string_view raw = line.substr(equals + 1);
        PendingKeys::Key& k = pending.keys.emplace_back(PendingKeys::Key{key, raw, 0, 0, false});
        if (raw.find('%') != std::string_view::npos) {
            k.unescapedAt = pending.unescaped.size();
            pending.unescaped += unescape(raw);
            k.unescapedSize = pending.unescaped.size() - k.unescapedAt;
            k.escaped = k.unescapedSize != 0;
        }
    }
    endBlock();
    endKeys();
    pending.trim();
    for (StoreSection* section : unsorted) section->keys_.settle();
    root->compact();
    return chars;
}

void IniFormat::writeSection(const StoreSection& section, std::string& out) {
    if (!section.isRoot()) {
        out += '[';
        out += section.getFullName();
        out += "]\r\n";
    }
    if (section.isBlockDataSection()) {
        appendTextMode(out, section.blockDataText());
    } else {
        for (const auto& [key, value] : section.keys_) {
            out += key.str();
            out += '=';
            appendEscaped(out, value);
            out += "\r\n";
        }
    }
    for (const auto& child : section.sections_) writeSection(*child, out);
}

// ---- reading the file back -----------------------------------------------------

// A reader of its own for checking written files, in the manner of the
// classic profile functions: sections by their trimmed header text, keys
// and values trimmed, a value's surrounding double quotes dropped, no
// escapes undone, first occurrence wins. It shares no code with the parser.
class IniFileStore::ProfileReader {
public:
    explicit ProfileReader(const std::string& text) {
        std::map<std::string, std::string, NameLess>* keys = nullptr;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(pos, nl - pos);
            pos = nl + 1;
            trim(line);
            if (line.empty()) continue;
            if (line.front() == '[') {
                size_t close = line.find(']');
                if (close == std::string::npos) continue;
                std::string name = line.substr(1, close - 1);
                trim(name);
                keys = &sections_[name];
                continue;
            }
            size_t equals = line.find('=');
            if (!keys || equals == std::string::npos) continue;
            std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            trim(key);
            trim(value);
            if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            keys->emplace(key, value);
        }
    }

    void sectionNames(NoCaseStringSet& out) const {
        for (const auto& entry : sections_) out.insert(entry.first);
    }
    void keyNames(const std::string& section, NoCaseStringSet& out) const {
        auto it = sections_.find(section);
        if (it == sections_.end()) return;
        for (const auto& entry : it->second) out.insert(entry.first);
    }
    std::string value(const std::string& section, const std::string& key) const {
        auto it = sections_.find(section);
        if (it == sections_.end()) return std::string();
        auto k = it->second.find(key);
        return k == it->second.end() ? std::string() : k->second;
    }

private:
    static void trim(std::string& s) {
        size_t b = 0, e = s.size();
        while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
        while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
        s = s.substr(b, e - b);
    }

    std::map<std::string, std::map<std::string, std::string, NameLess>, NameLess> sections_;
};

// ---- IniFileStore ----------------------------------------------------------------

IniFileStore::IniFileStore(const char* const* blockDataSections)
    : Store(blockDataSections), commentFlags_(defaultCommentFlags.load()) {}

IniFileStore::~IniFileStore() {
    for (IniFileSaveBatch* batch = currentBatch; batch; batch = batch->outer_) batch->settle(this);
    detachFromDelayedSave();
    reset();
}

// Shared by the stores, a few to a mutex: a mutex in each of thousands of
// channel stores would cost more than its path. Nothing is locked under
// it, so stores that share one never wait on each other for long.
std::mutex& IniFileStore::pathMutex() const {
    static std::mutex mutexes[16];
    return mutexes[(reinterpret_cast<uintptr_t>(this) / alignof(IniFileStore)) % std::size(mutexes)];
}

void IniFileStore::setFilePath(const tools::FilePath& path) {
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    if (path.isEmpty()) throw Exception(internal::istring(13401));
    // Kept only for the same path: a file that could not be read is the
    // path's, and another path may be written.
    if (unreadable_ && tools::FilePath(path_.str()) != path) unreadable_ = false;
    {
        std::lock_guard<std::mutex> held(pathMutex());
        path_.assign(path.str());
    }
    markDirty();
}

tools::FilePath IniFileStore::getFilePath() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return tools::FilePath(path_.str());
}

// Without the store's lock: log lines name stores while other locks are
// held (the delayed-save worker's), and the store's lock must never be
// taken after those.
std::string IniFileStore::getDescription() const {
    std::lock_guard<std::mutex> held(pathMutex());
    return path_.str();
}

int IniFileStore::getCommentFlags() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return commentFlags_;
}

void IniFileStore::setCommentFlags(int flags) {
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    commentFlags_ = flags;
}

bool IniFileStore::isUnreadable() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return unreadable_;
}

void IniFileStore::setPlainFileOnly(bool on) {
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    plainFileOnly_ = on;
}

void IniFileStore::setDefaultFlags(int flags) { defaultCommentFlags = flags; }
int IniFileStore::getDefaultFlags() { return defaultCommentFlags; }
void IniFileStore::setAutoVerify(bool on) { autoVerifyOn = on; }
bool IniFileStore::isAutoVerify() { return autoVerifyOn; }
void IniFileStore::setVerifyReportHandler(VerifyReportHandler handler) { verifyReportHandler = handler; }

void IniFileStore::load(const tools::FilePath& path) {
    {
        CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
        setFilePath(path);
        std::string text;
        const ReadResult result = readWholeFile(path.str(), text, plainFileOnly_);
        if (result == ReadResult::Unreadable) {
            // Loading it empty is what callers expect; writing that empty
            // store over the file would lose everything in it.
            unreadable_ = true;
            XLOG_ALWAYS() << internal::istring(13411).format(path.str()) << std::endl;
            text.clear();
        } else {
            unreadable_ = false;
        }
        const int flags = commentFlags_;
        loadWith([&] { return IniFormat::parse(*this, text, flags); });
    }
    autoVerify();
}

void IniFileStore::saveAs(const tools::FilePath& path, bool force) {
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    setFilePath(path);
    save(force);
}

uint64_t IniFileStore::parse(std::istream& in) {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return IniFormat::parse(*this, text, commentFlags_);
}

void IniFileStore::writeSection(const StoreSection& section, std::ostream& out) {
    std::string text;
    if (section.isRoot()) text.reserve(lastSaveSize_ + lastSaveSize_ / 8 + 4096);
    {
        CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
        IniFormat::writeSection(section, text);
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (section.isRoot()) lastSaveSize_ = text.size();
}

// Called with the store's lock held by the change that adds the key.
void IniFileStore::checkKeyName(std::string_view key) const { IniFormat::checkKey(key, commentFlags_); }

uint64_t IniFileStore::writeAll(std::ostream& out) {
    const std::streamoff before = out.tellp();
    writeSection(*getRootSection(), out);
    const std::streamoff after = out.tellp();
    return before >= 0 && after >= before ? static_cast<uint64_t>(after - before) : 0;
}

std::unique_ptr<std::ostringstream> IniFileStore::openSaveStream() {
    if (path_.empty()) return nullptr;
    return std::make_unique<std::ostringstream>();
}

void IniFileStore::commitSaveStream(std::ostringstream& stream) {
    if (unreadable_) throw Exception(internal::istring(13411).format(path_.str()));
    const std::string text = std::move(stream).str();
    ++saveGeneration_;
    if (IniFileSaveBatch* batch = IniFileSaveBatch::current()) {
        Replacement replacement;
        if (writeReplacement(path_.str(), text, false, replacement, plainFileOnly_) != 0)
            throw Exception(internal::istring(13402).format(path_.str()));
        if (!replacement.rewrittenInPlace) {
            batch->add({this, saveGeneration_, path_.str(), std::move(replacement.temp), std::move(replacement.target),
                        std::move(replacement.folder)});
            return;
        }
    } else if (replaceFile(path_.str(), text, plainFileOnly_) != 0) {
        throw Exception(internal::istring(13402).format(path_.str()));
    }
    autoVerify();
}

bool IniFileStore::placeBatchedFile(const IniFileSaveBatch::Pending& pending) {
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    if (pending.generation != saveGeneration_) {
        ::unlink(pending.temp.c_str());
        return true;
    }
    // A store given another path since then writes there at its next save.
    if (path_.view() != pending.path || putInPlace(pending.temp, pending.target) != 0) {
        if (path_.view() != pending.path) ::unlink(pending.temp.c_str());
        markDirty();
        return false;
    }
    return true;
}

// ---- IniFileSaveBatch ---------------------------------------------------------

IniFileSaveBatch::IniFileSaveBatch() : outer_(currentBatch) { currentBatch = this; }

IniFileSaveBatch::~IniFileSaveBatch() {
    currentBatch = outer_;
    try {
        for (Store* store : commit()) XLOG_ALWAYS() << "Can't save store: " << store->getDescription() << std::endl;
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save stores: " << e.what() << std::endl;
    }
}

IniFileSaveBatch* IniFileSaveBatch::current() { return currentBatch; }

void IniFileSaveBatch::add(Pending pending) { pending_.push_back(std::move(pending)); }

void IniFileSaveBatch::settle(IniFileStore* store) {
    std::vector<Pending> own;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->store == store) {
            own.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (own.empty()) return;
    std::swap(own, pending_);
    commit();
    std::swap(own, pending_);
}

std::vector<Store*> IniFileSaveBatch::commit() {
    std::vector<Pending> pending = std::exchange(pending_, {});
    std::vector<Store*> failed;
    if (pending.empty()) return failed;
    std::vector<std::string> temps, folders;
    for (const Pending& p : pending) {
        temps.push_back(p.temp);
        if (std::find(folders.begin(), folders.end(), p.folder) == folders.end()) folders.push_back(p.folder);
    }
    const std::vector<int> errors = syncNewFiles(temps, folders);
    std::vector<IniFileStore*> placed;
    for (size_t i = 0; i < pending.size(); ++i) {
        IniFileStore* store = pending[i].store;
        bool ok;
        if (errors[i] != 0) {
            ::unlink(pending[i].temp.c_str());
            store->markDirty();
            ok = false;
        } else {
            ok = store->placeBatchedFile(pending[i]);
        }
        if (!ok && std::find(failed.begin(), failed.end(), store) == failed.end()) failed.push_back(store);
        if (ok && std::find(placed.begin(), placed.end(), store) == placed.end()) placed.push_back(store);
    }
    for (const std::string& folder : folders) syncFolder(folder);
    for (IniFileStore* store : placed) store->autoVerify();
    return failed;
}

void IniFileStore::autoVerify() {
    if (!autoVerifyOn) return;
    std::ostringstream report;
    std::string path;
    {
        CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
        if (path_.empty()) return;
        path = path_.str();
        verifySections(report);
        if (report.str().empty()) return;
        CMessageLog& log = logStreamNoSource();
        LogIndentGuard indent(log);
        std::ostringstream dumped;
        dump(dumped, kDumpMaskSecrets, std::string());  // passwords never reach the log
        XLOG_ALWAYS() << report.str() << dumped.str() << std::flush;
    }
    VerifyReportHandler handler = verifyReportHandler.load();
    (handler ? handler : showReportBox)(path, report.str());
}

void IniFileStore::verifySections(std::ostream& out) {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    if (path_.empty()) throw Exception(internal::istring(13401));
    std::string text;
    readWholeFile(path_.str(), text);
    ProfileReader file(text);
    NoCaseStringSet fileSections;
    file.sectionNames(fileSections);
    verifyKeys(*getRootSection(), fileSections, file, out);
    for (const std::string& name : fileSections) out << "Found extra section in INI file: [" << name << "]\n";
}

void IniFileStore::verifyKeys(const StoreSection& section, NoCaseStringSet& fileSections, const ProfileReader& file,
                              std::ostream& out) {
    for (const auto& entry : section.sections_) {
        const StoreSection& child = *entry;
        const std::string& name = child.getFullName();
        auto found = fileSections.find(name);
        if (found == fileSections.end()) {
            out << "Can't find section in INI file: [" << name << "]\n";
            continue;
        }
        fileSections.erase(found);
        if (child.isBlockDataSection()) continue;
        NoCaseStringSet fileKeys;
        file.keyNames(name, fileKeys);
        std::vector<std::string> notes;
        for (const auto& [keyName, value] : child.keys_) {
            const std::string& key = keyName.str();
            auto k = fileKeys.find(key);
            if (k == fileKeys.end()) {
                notes.push_back("Can't find key in INI file: " + key);
                continue;
            }
            fileKeys.erase(k);
            std::string got = IniFormat::unescape(file.value(name, key));
            misc::trim(got);
            std::string expected = value.str();
            misc::trim(expected);
            if (expected.size() > 1 && expected.front() == '"' && expected.back() == '"')
                expected = expected.substr(1, expected.size() - 2);
            if (got != expected)
                notes.push_back("Key value mismatch: " + key + " (got \"" + got + "\", expected \"" + expected + "\")");
        }
        for (const std::string& key : fileKeys)
            if (key.front() != '\'' && key.front() != ';') notes.push_back("Found extra key in INI file: " + key);
        if (!notes.empty()) {
            out << "[" << name << "]\n";
            for (const std::string& note : notes) out << "- " << note << "\n";
        }
        verifyKeys(child, fileSections, file, out);
    }
}

}  // namespace config
