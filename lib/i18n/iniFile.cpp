/*
 * Turns INI text into maps of sections and keys and keeps the result for each path. loadIniFile()
 * compares the file's present state with the one recorded at the last parse and returns the kept
 * data or parses again; getProfileString() is one lookup on top of it. Callers share ownership of
 * constant data, so replacing or clearing a cache entry leaves what they hold intact. The mutex
 * guards only the map, not the reading and parsing.
 */
#include "i18n/iniFile.h"

#include <sys/stat.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace i18n {

namespace {

// A LANG file is a few hundred kilobytes; anything this big is not one.
constexpr off_t kMaxIniFileSize = off_t{64} * 1024 * 1024;

// LF is absent because the text is already split at it; CR is included, which is how CR LF endings
// disappear.
bool isIniSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimIni(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isIniSpace(s[b])) ++b;
    while (e > b && isIniSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The code points of 0x80..0x9F in Windows-1252; the five unassigned bytes
// keep their C1 values, as the system's converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The parsed data with the file state it belongs to. Device and inode reveal a file replaced by
// another one of the same size and an older time, which the time check alone would miss.
struct CachedFile {
    std::shared_ptr<const IniData> data;
    struct timespec mtime {};
    off_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, CachedFile> files;
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: static destructors may still look texts up
    return *c;
}

// One shared empty object, so that loadIniFile() can return "nothing" without a null pointer.
const std::shared_ptr<const IniData>& emptyData() {
    static const std::shared_ptr<const IniData>* empty =
        new std::shared_ptr<const IniData>(std::make_shared<const IniData>());
    return *empty;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF. Bytes
        // 80 to BF cannot start a character, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A character cut off at the end of the input is invalid, and the loop below must not read
        // past the end.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Two-byte forms need no check here, since a lead byte of C2 or more already gives at
        // least 0x80.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Below 0x80 and from 0xA0 up the byte value is the code point itself; only the range
        // between needs the table, where 0x80 becomes U+20AC.
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            misc::appendUtf8(out, kCp1252High[c - 0x80]);
        else
            misc::appendUtf8(out, c);
    }
    return out;
}

// The input is judged as a whole: a single invalid sequence makes all of it read as Windows-1252.
std::string asUtf8(std::string_view bytes) { return isValidUtf8(bytes) ? std::string(bytes) : cp1252ToUtf8(bytes); }

IniData IniData::parse(std::string_view raw) {
    // The views below point into this string, so keys and values are copied into the maps before
    // it goes away.
    const std::string text = asUtf8(raw);
    std::string_view rest = text;
    // With the byte order mark left in place, a header on the first line would not start with '['
    // and its section would be lost.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    IniData data;
    Section* current = nullptr;  // null: before the first section, or in a repeated one
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line counts even without a line end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = trimIni(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The last ']' ends the name, so "[a]b] x" opens the section "a]b" and the rest is
            // ignored.
            const size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                const std::string name(trimIni(line.substr(1, close - 1)));
                auto [it, added] = data.sections_.try_emplace(name);
                // Map elements do not move when others are added, so this pointer stays valid
                // while parsing goes on.
                current = added ? &it->second : nullptr;
                continue;
            }
            // A header without its ']' reads as an ordinary line.
        }
        if (!current) continue;
        // Only the first '=' separates: "a=b=c" gives the key "a" and the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trimIni(line.substr(0, eq));
        std::string_view value = trimIni(line.substr(eq + 1));
        // The length check keeps a lone quote from counting as both ends. Blanks were trimmed
        // before this, so those inside the quotes survive.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        current->try_emplace(std::string(key), std::string(value));
    }
    return data;
}

const std::string* IniData::find(std::string_view section, std::string_view key) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string IniData::get(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    const std::string* v = find(section, key);
    return v ? *v : std::string(defaultValue);
}

std::shared_ptr<const IniData> loadIniFile(const std::string& path) {
    Cache& c = cache();
    struct stat st {};
    // The entry is dropped as well, so a file that comes back later is parsed afresh.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniFileSize) {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.files.erase(path);
        return emptyData();
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.files.find(path);
        if (it != c.files.end() && !later(st.st_mtim, it->second.mtime) && st.st_size == it->second.size &&
            st.st_dev == it->second.dev && st.st_ino == it->second.ino)
            return it->second.data;
    }
    // Parsed outside the lock: other files stay readable meanwhile. Two
    // threads may both parse a changed file; either result is the same.
    std::ifstream in(path, std::ios::binary);
    // Nothing is stored on this path, so a failed open is not remembered as an empty file.
    if (!in) return emptyData();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    CachedFile entry;
    entry.data = std::make_shared<const IniData>(IniData::parse(bytes.str()));
    // This state was taken before the file was read. If a write in between moves the time or size,
    // the next call sees the difference and parses again.
    entry.mtime = st.st_mtim;
    entry.size = st.st_size;
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto& slot = c.files[path];
    slot = entry;
    return slot.data;
}

std::string getProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
    // The temporary pointer keeps the data alive until get() has copied the value out.
    return loadIniFile(path)->get(section, key, defaultValue);
}

void clearIniFileCache() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.files.clear();
}

}  // namespace i18n
