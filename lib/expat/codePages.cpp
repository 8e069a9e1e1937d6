#include "expat/codePages.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "expat/parser.h"

namespace expat {

namespace {

std::atomic<bool> unknownEncodingHandlerOn{true};

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !misc::lessNoCaseRef(a, b) && !misc::lessNoCaseRef(b, a);
}

using Table = std::array<int, 256>;

// The "ANSI code page" of a system without one.
constexpr int kAnsiCodePage = 1252;

// Pages whose characters take more than two bytes, or that need shift
// states, cannot be described to expat.
bool isRefusedCodePage(int cp) {
    switch (cp) {
    case 1200: case 1201: case 12000: case 12001: case 54936: case 65000: case 65001:
        return true;
    default:
        return cp >= 50220 && cp <= 50229;
    }
}

// The names iconv may know an encoding by: a Windows code page under both
// of its spellings, any other name as it stands.
std::vector<std::string> iconvNames(int cp, std::string_view name) {
    if (cp < 0) return {std::string(name)};
    return {std::string("CP") + std::to_string(cp), std::string("WINDOWS-") + std::to_string(cp)};
}

iconv_t openEncoding(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        iconv_t cd = iconv_open("UTF-32LE", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
    return reinterpret_cast<iconv_t>(-1);
}

// One character from length bytes: its code point, -1 when the bytes are
// invalid or give other than one character, -2 when they are incomplete.
int convertSequence(iconv_t cd, const char* bytes, size_t length) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    for (size_t i = 0; i < length && i < sizeof in; ++i) in[i] = bytes[i];
    char* inPtr = in;
    size_t inLeft = length;
    unsigned char out[16];
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc == static_cast<size_t>(-1)) return errno == EINVAL ? -2 : -1;
    if (inLeft != 0 || sizeof out - outLeft != 4) return -1;
    uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    // Expat takes no character past U+FFFF from an encoding of its handler.
    return cp > 0xFFFF ? -1 : static_cast<int>(cp);
}

// The length of the sequences a lead byte starts (2 to 4), or -1 when no
// sequence of at most four bytes completes it. The shortest length that
// completes one wins: expat gives each lead byte one length. Longer
// sequences go on from the first incomplete one.
int sequenceLength(iconv_t cd, char lead) {
    char bytes[4] = {lead, 0, 0, 0};
    for (int length = 2; length <= 4; ++length) {
        int incompleteTrail = -1;
        for (int t = 0; t < 256; ++t) {
            bytes[length - 1] = static_cast<char>(t);
            const int value = convertSequence(cd, bytes, static_cast<size_t>(length));
            if (value >= 0) return length;
            if (value == -2 && incompleteTrail < 0) incompleteTrail = t;
        }
        if (incompleteTrail < 0) return -1;
        bytes[length - 1] = static_cast<char>(incompleteTrail);
    }
    return -1;
}

std::shared_ptr<const Table> buildTable(int cp, std::string_view name) {
    iconv_t cd = openEncoding(iconvNames(cp, name));
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto table = std::make_shared<Table>();
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        int value = convertSequence(cd, &byte, 1);
        // A lead byte only when some trail bytes complete it.
        if (value == -2) {
            const int length = sequenceLength(cd, byte);
            value = length < 0 ? -1 : -length;
        }
        (*table)[b] = value;
    }
    iconv_close(cd);
    // Expat reads the markup of such a document as ASCII: every character
    // XML needs, but for a few it can do without, must be its own single
    // byte. EBCDIC, UTF-16 and the like are refused here.
    static constexpr std::string_view kOptional = "$@\\^`{}~";
    for (int b = 0; b < 0x80; ++b) {
        const bool needed = (b >= 0x20 && b < 0x7F && kOptional.find(static_cast<char>(b)) == std::string_view::npos) ||
                            b == '\t' || b == '\n' || b == '\r';
        if (needed && (*table)[b] != b) return nullptr;
    }
    return table;
}

// One table per encoding and process: building one converts some
// thousands of sequences. Documents choose the names, so the cache stops
// growing after a few hundred.
std::shared_ptr<const Table> encodingTable(int cp, std::string_view name) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const Table>, std::less<>> cache;
    std::string key = cp < 0 ? std::string(name) : "CP" + std::to_string(cp);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard guard(lock);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto table = buildTable(cp, name);
    if (cache.size() < 256) cache.emplace(std::move(key), table);
    return table;
}

// Handed to expat for the two-byte sequences of one parse; expat releases it.
struct Conversion {
    std::shared_ptr<const Table> table;
    iconv_t cd;
};

// s starts a sequence whose length its lead byte's entry gives.
int XMLCALL convertSequenceOfTable(void* data, const char* s) {
    auto* c = static_cast<Conversion*>(data);
    const int length = -(*c->table)[static_cast<unsigned char>(s[0])];
    if (length < 2 || length > 4) return -1;
    int value = convertSequence(c->cd, s, static_cast<size_t>(length));
    return value < 0 ? -1 : value;
}

void XMLCALL releaseConversion(void* data) {
    auto* c = static_cast<Conversion*>(data);
    iconv_close(c->cd);
    delete c;
}

// "windows-" and decimal digits (none = the ANSI page); -1 for any other name.
int windowsCodePage(std::string_view name) {
    if (name.size() < 8 || !equalsNoCase(name.substr(0, 8), "windows-")) return -1;
    std::string_view digits = name.substr(8);
    if (digits.empty()) return kAnsiCodePage;
    if (digits.size() > 5) return -1;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return -1;
    return value == 0 ? kAnsiCodePage : value;
}

void fillIso885915(XML_Encoding* info) {
    for (int b = 0; b < 256; ++b) info->map[b] = b;
    static const std::pair<int, int> kChanges[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161},
                                                   {0xB4, 0x017D}, {0xB8, 0x017E}, {0xBC, 0x0152},
                                                   {0xBD, 0x0153}, {0xBE, 0x0178}};
    for (auto [b, u] : kChanges) info->map[b] = u;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
}

}  // namespace

void setUnknownEncodingHandlerEnabled(bool on) { unknownEncodingHandlerOn = on; }
bool isUnknownEncodingHandlerEnabled() { return unknownEncodingHandlerOn; }

bool isSupportedEncoding(std::string_view name) {
    for (const char* known : {"utf-8", "utf-16", "iso-8859-1", "us-ascii", "iso-8859-15"})
        if (equalsNoCase(name, known)) return true;
    return name.size() >= 8 && equalsNoCase(name.substr(0, 8), "windows-");
}

namespace internal {

int XMLCALL unknownEncodingHandler(void*, const XML_Char* name, XML_Encoding* info) {
    if (!name || !info) return XML_STATUS_ERROR;
    std::string_view text(name);
    if (equalsNoCase(text, "iso-8859-15")) {
        fillIso885915(info);
        return XML_STATUS_OK;
    }
    // A windows-NNNN name is a code page; any other name is looked up as
    // iconv knows it (KOI8-R, Shift_JIS, EUC-JP, ISO-8859-5 ...).
    const bool windowsName = text.size() >= 8 && equalsNoCase(text.substr(0, 8), "windows-");
    const int cp = windowsName ? windowsCodePage(text) : -1;
    if (windowsName && (cp < 0 || isRefusedCodePage(cp))) return XML_STATUS_ERROR;
    if (text.empty() || text.size() > 64) return XML_STATUS_ERROR;
    std::shared_ptr<const Table> table = encodingTable(cp, text);
    if (!table) return XML_STATUS_ERROR;
    bool multiByte = false;
    for (int b = 0; b < 256; ++b) {
        info->map[b] = (*table)[b];
        if ((*table)[b] < -1) multiByte = true;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    if (multiByte) {
        iconv_t cd = openEncoding(iconvNames(cp, text));
        if (cd == reinterpret_cast<iconv_t>(-1)) return XML_STATUS_ERROR;
        info->data = new Conversion{table, cd};
        info->convert = &convertSequenceOfTable;
        info->release = &releaseConversion;
    }
    return XML_STATUS_OK;
}

}  // namespace internal

}  // namespace expat
