/*
 * Writes text with entity references and reads it back, over one process-wide table that maps
 * names to code points and code points to names. Encoding copies runs of plain bytes and handles
 * the rest character by character; decoding jumps from one '&' to the next. Both ask the
 * configured set before the built-in one, through a lock object that takes the shared side at the
 * first lookup and keeps it until the call returns. Later additions check their input, take the
 * exclusive side and go through addUnlocked, which keeps both directions of a set in step.
 */
#include "tools/sgml.h"

#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"

#include <array>
#include <cstring>
#include <unordered_map>

namespace sgml {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The two directions are not mirror images: several names may decode to one character, but byChar
// keeps just the name the encoder writes for it.
struct EntityMaps {
    std::unordered_map<std::string_view, char32_t> byName;
    std::unordered_map<char32_t, std::string_view> byChar;
};

struct EntityTable {
    CThreadSafetyEx lock;
    misc::StringPool pool;  // owns every name held by the maps
    EntityMaps builtIn;
    EntityMaps overrides;
};

struct BuiltInEntity {
    const char* name;
    char32_t codePoint;
};

// In registration order: for characters with two names the later one is
// what the encoder writes.
constexpr BuiltInEntity kBuiltInEntities[] = {
    {"amp", 38},       {"lt", 60},        {"gt", 62},       {"quot", 34},      {"apos", 39},
    {"nbsp", 160},     {"ensp", 8194},    {"emsp", 8195},   {"thinsp", 8201},  {"tilde", 126},
    {"circ", 94},      {"copy", 169},     {"reg", 174},     {"trade", 8482},   {"cent", 162},
    {"pound", 163},    {"deg", 176},      {"plusmn", 177},  {"divide", 247},   {"sup1", 185},
    {"sup2", 178},     {"sup3", 179},     {"shy", 173},     {"ndash", 8211},   {"mdash", 8212},
    {"lsquo", 8216},   {"rsquo", 8217},   {"sbquo", 8218},  {"ldquo", 8220},   {"rdquo", 8221},
    {"bdquo", 8222},   {"Agrave", 192},   {"agrave", 224},  {"Aacute", 193},   {"aacute", 225},
    {"Acirc", 194},    {"acirc", 226},    {"Atilde", 195},  {"atilde", 227},   {"Auml", 196},
    {"auml", 228},     {"Aring", 197},    {"aring", 229},   {"AElig", 198},    {"aelig", 230},
    {"Ccedil", 199},   {"ccedil", 231},   {"Egrave", 200},  {"egrave", 232},   {"Eacute", 201},
    {"eacute", 233},   {"Ecirc", 202},    {"ecirc", 234},   {"Euml", 203},     {"euml", 235},
    {"Igrave", 204},   {"igrave", 236},   {"Iacute", 205},  {"iacute", 237},   {"Icirc", 206},
    {"icirc", 238},    {"Iuml", 207},     {"iuml", 239},    {"Ntilde", 209},   {"ntilde", 241},
    {"Ograve", 210},   {"ograve", 242},   {"Oacute", 211},  {"oacute", 243},   {"Ocirc", 212},
    {"ocirc", 244},    {"Otilde", 213},   {"otilde", 245},  {"Ouml", 214},     {"ouml", 246},
    {"Oslash", 216},   {"oslash", 248},   {"Ugrave", 217},  {"ugrave", 249},   {"Uacute", 218},
    {"uacute", 250},   {"Ucirc", 219},    {"ucirc", 251},   {"Uuml", 220},     {"uuml", 252},
    {"Yacute", 221},   {"yacute", 253},
};
static_assert(std::size(kBuiltInEntities) == 87);

constexpr bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isValidName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isAsciiAlnum(c)) return false;
    return true;
}

bool isValidCodePoint(char32_t cp) { return cp != 0 && cp <= kMaxCodePoint && (cp < 0xD800 || cp > 0xDFFF); }

// The caller holds the exclusive side, unless the table is still being built. Moving a name from
// 169 to 174 drops its byChar entry for 169 and makes it the name written for 174; an older name
// for 169 is not brought back, so the encoder then has no name for 169 in this set.
void addUnlocked(EntityTable& table, std::string_view name, char32_t codePoint, EntityMaps& maps) {
    // A redefined name no longer stands for its old character: the encoder
    // must not write it for that character any more.
    auto old = maps.byName.find(name);
    if (old != maps.byName.end()) {
        auto written = maps.byChar.find(old->second);
        if (written != maps.byChar.end() && written->second == name) maps.byChar.erase(written);
        maps.byName.erase(old);
    }
    // The maps hold views, so the key must point into the pool and not at the caller's text, which
    // may be gone after the call.
    std::string_view stored = table.pool.intern(name);
    maps.byName[stored] = codePoint;
    maps.byChar[codePoint] = stored;
}

// Created on first use and never destroyed, so that code running during
// static destruction can still decode.
EntityTable& entityTable() {
    // The language runs this initializer once even when several threads arrive together, so the
    // table is filled without its lock.
    static EntityTable* table = [] {
        auto* t = new EntityTable;
        for (const BuiltInEntity& e : kBuiltInEntities) addUnlocked(*t, e.name, e.codePoint, t->builtIn);
        return t;
    }();
    return *table;
}

// Takes the table's shared lock at the first lookup and holds it to the
// end of one encode or decode call; text without references never locks.
class LazySharedLock {
public:
    LazySharedLock() = default;
    LazySharedLock(const LazySharedLock&) = delete;
    LazySharedLock& operator=(const LazySharedLock&) = delete;
    ~LazySharedLock() {
        if (table_) table_->lock.unlockShared(__FILE__, __LINE__);
    }
    // One lock for the whole call means that a text with many references is handled against a
    // single state of the table.
    EntityTable& table() {
        if (!table_) {
            table_ = &entityTable();
            table_->lock.lockShared(__FILE__, __LINE__);
        }
        return *table_;
    }

private:
    EntityTable* table_ = nullptr;
};

bool findByName(EntityTable& table, std::string_view name, char32_t& codePoint) {
    if (!table.overrides.byName.empty()) {
        auto it = table.overrides.byName.find(name);
        if (it != table.overrides.byName.end()) {
            codePoint = it->second;
            return true;
        }
    }
    auto it = table.builtIn.byName.find(name);
    if (it == table.builtIn.byName.end()) return false;
    codePoint = it->second;
    return true;
}

bool findByChar(EntityTable& table, char32_t codePoint, std::string_view& name) {
    if (!table.overrides.byChar.empty()) {
        auto it = table.overrides.byChar.find(codePoint);
        if (it != table.overrides.byChar.end()) {
            name = it->second;
            return true;
        }
    }
    auto it = table.builtIn.byChar.find(codePoint);
    if (it == table.builtIn.byChar.end()) return false;
    // A built-in name that the configuration gave another character would
    // decode to that other character.
    if (!table.overrides.byName.empty()) {
        // With "copy" configured as 174, character 169 finds the built-in "copy" here and is
        // refused, so encodeEntities falls back to "&#xa9;".
        auto redefined = table.overrides.byName.find(it->second);
        if (redefined != table.overrides.byName.end() && redefined->second != codePoint) return false;
    }
    name = it->second;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a name or number from the text behind an '&'; codePoint and length are written only on
// success. "#x41;" gives 65 with length 5, and the built-in "amp;lt" gives 38 with length 4. A
// name is the whole run of letters and digits, with no shorter prefix tried, so "ampx" is looked
// up as it stands.
bool decodeEntityWith(LazySharedLock& lock, std::string_view text, char32_t& codePoint, std::size_t& length) {
    const std::size_t n = text.size();
    if (n == 0) return false;
    std::size_t i = 0;
    char32_t value = 0;
    if (text[0] == '#') {
        i = 1;
        int base = 10;
        if (i < n && (text[i] == 'x' || text[i] == 'X')) {
            base = 16;
            ++i;
        }
        std::size_t digitsStart = i;
        bool overflow = false;
        for (; i < n; ++i) {
            int digit = base == 16 ? hexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (digit < 0) break;
            // Stop accumulating once beyond the Unicode range: the reference
            // still uses all its digits but decodes to U+FFFD.
            if (!overflow) {
                // Cannot wrap: value is at most 0x10FFFF before this step, so it is at most
                // 0x10FFFFF after it.
                value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
                if (value > kMaxCodePoint) overflow = true;
            }
        }
        if (i == digitsStart) return false;
        if (overflow || !isValidCodePoint(value)) value = kReplacementChar;
    } else {
        while (i < n && isAsciiAlnum(text[i])) ++i;
        if (i == 0) return false;
        if (!findByName(lock.table(), text.substr(0, i), value)) return false;
    }
    if (i < n && text[i] == ';') ++i;
    codePoint = value;
    length = i;
    return true;
}

// The code point of the valid UTF-8 sequence at text[i] and its length, or
// 0 when the bytes there are not one (cut short, overlong, surrogate, out of
// range, stray continuation byte).
std::size_t decodeUtf8At(std::string_view text, std::size_t i, char32_t& cp) {
    // i must lie inside the text, since the lead byte is read unchecked. For the bytes C3 A9 the
    // lead leaves 3, and the next byte makes it 3 * 64 + 41 = 233. cp may hold a partial value
    // when 0 is returned, so test the length before using it.
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min is the smallest value that needs len bytes: C0 80 yields 0, below 0x80, and is refused
    // as overlong.
    if (cp < min || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Digits come out lowest first and are appended in reverse, so 233 gives "e9"; the loop runs at
// least once, so 0 gives "0". Eight places hold any 32-bit value.
void appendHexLower(std::string& out, uint32_t value) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    while (count) out += digits[--count];
}

// Bytes that the encoder must look at; all others are copied in runs.
struct EncodeClasses {
    std::array<bool, 256> special{};
    // A byte left unmarked is copied by encodeEntities without a further look, so each byte that
    // one of its branches may change has to be marked here. Marking one too many only costs time
    // there, but makes encodesToItself answer false.
    EncodeClasses(bool encodeAll, bool encodeQuotes) {
        for (int c = 0; c < 256; ++c) {
            bool printable = c >= 0x20 && c < 0x7F;
            special[c] = !printable || (encodeAll && encodeQuotes) || c == '&' || c == '<' ||
                         (encodeQuotes && (c == '"' || c == '\'' || c == '>'));
            // Replaces the mark set just above, which counts these five bytes as not printable:
            // without encodeAll they pass through in runs.
            if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') special[c] = encodeAll;
        }
    }
};

}  // namespace

CThreadSafetyEx& entityTableLock() { return entityTable().lock; }

bool addEntity(std::string_view name, char32_t codePoint, EntitySet set) {
    if (!isValidName(name) || !isValidCodePoint(codePoint)) return false;
    EntityTable& table = entityTable();
    CThreadSafetyExLock guard(&table.lock, __FILE__, __LINE__);
    addUnlocked(table, name, codePoint, set == EntitySet::builtIn ? table.builtIn : table.overrides);
    return true;
}

bool addEntityDefinition(std::string_view name, std::string_view value) {
    if (!isValidName(name)) {
        XLOG_ALWAYS() << "Ignoring SGML entity definition with an invalid name: " << name << std::endl;
        return false;
    }
    // The leading decimal number, read as atoi would but without overflow.
    std::size_t i = 0;
    while (i < value.size() && misc::isSpaceChar(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    uint64_t number = 0;
    bool digits = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        digits = true;
        // Once past the limit the number stops growing, so a digit string of any length cannot
        // wrap round and is refused below.
        if (number <= kMaxCodePoint) number = number * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    char32_t codePoint;
    // " +169x" gives 169. "0" and "-5" go to the other branch, where "0" is taken as the character
    // 48 and "-5" is refused for having two characters.
    if (digits && !negative && number >= 1) {
        if (number > kMaxCodePoint || !isValidCodePoint(static_cast<char32_t>(number))) {
            XLOG_ALWAYS() << "Ignoring SGML entity definition beyond the Unicode range: " << value << std::endl;
            return false;
        }
        codePoint = static_cast<char32_t>(number);
    } else {
        std::size_t length = value.empty() ? 0 : decodeUtf8At(value, 0, codePoint);
        if (length == 0 || length != value.size()) {
            XLOG_ALWAYS() << "Ignoring multi-character SGML entity definition: " << value << std::endl;
            return false;
        }
    }
    return addEntity(name, codePoint, EntitySet::overrides);
}

bool decodeEntity(std::string_view text, char32_t& codePoint, std::size_t& length) {
    LazySharedLock lock;
    return decodeEntityWith(lock, text, codePoint, length);
}

std::string decodeEntities(std::string_view text, bool keepBareAmpersands) {
    std::string out;
    out.reserve(text.size());
    LazySharedLock lock;
    const char* const begin = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const void* found = std::memchr(begin + i, '&', n - i);
        if (!found) {
            out.append(begin + i, n - i);
            break;
        }
        std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
        out.append(begin + i, amp - i);
        i = amp + 1;
        if (i == n || misc::isSpaceChar(text[i])) {
            if (keepBareAmpersands) out += '&';
            continue;
        }
        char32_t cp;
        std::size_t used;
        if (decodeEntityWith(lock, text.substr(i), cp, used)) {
            // The decoded character goes straight to the output and is not scanned again:
            // "&amp;lt;" becomes "&lt;" and not '<'.
            misc::appendUtf8(out, cp);
            i += used;
        } else {
            out += '&';
        }
    }
    return out;
}

namespace {

const std::array<bool, 256>& specialBytes(bool encodeAll, bool encodeQuotes) {
    static const EncodeClasses classes[2][2] = {{{false, false}, {false, true}}, {{true, false}, {true, true}}};
    return classes[encodeAll][encodeQuotes].special;
}

}  // namespace

// True is certain, false is cautious: with both flags set each byte is marked, so "abc" gives
// false although encodeEntities returns it unchanged when no entity is configured for its letters.
bool encodesToItself(std::string_view text, bool encodeAll, bool encodeQuotes) {
    const std::array<bool, 256>& special = specialBytes(encodeAll, encodeQuotes);
    for (const char c : text)
        if (special[static_cast<unsigned char>(c)]) return false;
    return true;
}

std::string encodeEntities(std::string_view text, bool encodeAll, bool encodeQuotes) {
    const std::array<bool, 256>& special = specialBytes(encodeAll, encodeQuotes);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    LazySharedLock lock;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && !special[static_cast<unsigned char>(text[run])]) ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == n) break;

        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t length = decodeUtf8At(text, i, cp);
        bool printable = c >= 0x20 && c < 0x7F;
        // Which characters ask for a name: '&' and '<' in each mode, quotes and '>' with
        // encodeQuotes, other printable ones with both flags, the rest with encodeAll. Asking is
        // no promise; without a name the branches below choose the form.
        bool wantEntity = c == '&' || c == '<' ||
                          ((c == '"' || c == '\'' || c == '>') ? encodeQuotes
                                                                : (printable ? encodeAll && encodeQuotes : encodeAll));
        std::string_view name;
        // length is 0 for bytes that are not valid UTF-8; cp means nothing then and must not be
        // looked up.
        if (wantEntity && length && findByChar(lock.table(), cp, name)) {
            out += '&';
            out.append(name);
            out += ';';
            i += length;
        } else if (printable && c != '&' && c != '<') {
            // '&' and '<' are kept out of this branch: if "amp" was given to another character and
            // '&' has no other name, it must still leave as "&#38;" from the last branch.
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x80) {
            if (length == 0) {
                out += "&#xfffd;";
                // One byte is used up and decoding starts afresh at the next, so E2 82 cut short
                // gives two replacement references.
                ++i;
            } else if (cp <= 0xFFFF) {
                out += "&#x";
                appendHexLower(out, cp);
                out += ';';
                i += length;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
        } else {
            out += "&#";
            out += std::to_string(static_cast<int>(c));
            out += ';';
            ++i;
        }
    }
    return out;
}

}  // namespace sgml
