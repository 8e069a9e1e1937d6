/*
 * Turns settings text into enciphered hexadecimal and back with one process-wide cipher. Encoding
 * takes the text through UTF-16, a padded record with a checksum, the cipher and then hex digits;
 * decoding undoes these steps in reverse and returns an empty string at the first check that
 * fails. Enciphering and deciphering hold the state's lock shared. The setters hold it exclusively
 * and rebuild the cipher in the same step, so the cipher matches the base and key string kept
 * beside it.
 */
#include "config/secureString.h"

#include "config/accountSid.h"
#include "crypto/blowfish.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/crc.h"

#include <cstdlib>
#include <cstring>

namespace config {

namespace {

// The program's own part of the key. Values already stored depend on it,
// so it only ever changes through setSecureStringKeyBase.
constexpr SecureStringKeyBase kDefaultKeyBase = {0x5A, 0x27, 0xC3, 0x91, 0x0E, 0x6B, 0xF4, 0x38,
                                                 0xA2, 0x1D, 0x7C, 0xE5, 0x49, 0xB0, 0x86, 0x13};

// The key string is folded over the 16 bytes: character 16 is XORed into byte 0 again, character
// 17 into byte 1. An empty string leaves the base as the whole key. The work is done on a copy, so
// a later key string starts from the unchanged base.
std::unique_ptr<crypto::Blowfish> buildCipher(const SecureStringKeyBase& base, const std::string& keyString) {
    SecureStringKeyBase key = base;
    // Up to the key string's first zero byte, as a C string would end.
    for (size_t i = 0; i < keyString.size() && keyString[i] != '\0'; ++i)
        key[i % key.size()] ^= static_cast<uint8_t>(keyString[i]);
    return std::make_unique<crypto::Blowfish>(key.data(), key.size());
}

struct CipherState {
    CThreadSafetyEx lock;
    std::string keyString;
    SecureStringKeyBase base = kDefaultKeyBase;
    std::unique_ptr<crypto::Blowfish> cipher;
};

CipherState& state() {
    // Built on first use and never destroyed, so values can be read at any
    // moment of start-up or exit.
    static CipherState* s = [] {
        auto* created = new CipherState;
        created->keyString = getCurrentUserSidString();
        created->cipher = buildCipher(created->base, created->keyString);
        return created;
    }();
    return *s;
}

// Before main, as the values may be read from the first moment.
const bool builtAtStart = (state(), true);

uint32_t crcOf(const uint8_t* data, size_t length) { return tools::crc32(length, data); }

// Written byte by byte, so the stored form does not depend on the host's byte order: 0x01020304
// gives 04 03 02 01.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(const uint8_t* p) {
    // Each byte is widened to unsigned first; as a plain int, p[3] shifted by 24 could run into
    // the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void encipherString(const std::string& text, std::vector<uint8_t>& out) {
    (void)builtAtStart;
    const std::u16string units = misc::utf8ToUtf16(text);
    const size_t n = units.size();
    // Rounds up to whole groups of 16 units: 3 units give m = 16 and a record of 8 + 32 = 40
    // bytes, 17 units give 32 and 72 bytes, and an empty text leaves just the 8-byte header.
    const size_t m = (n + 15) / 16 * 16;
    std::vector<uint8_t> record(8 + 2 * m, 0);
    putLe32(&record[4], static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        record[8 + 2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        record[9 + 2 * i] = static_cast<uint8_t>(units[i] >> 8);
    }
    for (size_t i = 8 + 2 * n; i < record.size(); ++i) record[i] = static_cast<uint8_t>(std::rand() & 0xFF);
    // Filled in last, because the checksum covers the count, the text and the filler.
    putLe32(&record[0], crcOf(record.data() + 4, record.size() - 4));
    out.assign(record.size(), 0);
    CipherState& s = state();
    CThreadSafetyExSharedLock guard(&s.lock, __FILE__, __LINE__);
    s.cipher->crypt(record.data(), record.size(), out.data(), true);
}

std::string decipherString(const std::vector<uint8_t>& bytes) {
    // Shorter than the fixed part: nothing that encipherString could make.
    if (bytes.size() < 8) return std::string();
    std::vector<uint8_t> plain(bytes.size());
    {
        CipherState& s = state();
        CThreadSafetyExSharedLock guard(&s.lock, __FILE__, __LINE__);
        s.cipher->crypt(bytes.data(), bytes.size(), plain.data(), false);
    }
    // Deciphering yields bytes whatever the key, so this comparison is what detects a wrong one. A
    // stored empty text also returns an empty string, so callers cannot tell it from a failure.
    if (crcOf(plain.data() + 4, plain.size() - 4) != getLe32(plain.data())) return std::string();
    const uint64_t n = getLe32(&plain[4]);
    // n is held in 64 bits so that 2 * n cannot wrap even for a count near 2^32. The test must
    // come before the string is sized and filled: a 40-byte record allows at most 16 units.
    if (8 + 2 * n > plain.size()) return std::string();
    std::u16string units(static_cast<size_t>(n), u'\0');
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(plain[8 + 2 * i] | (plain[9 + 2 * i] << 8));
    return misc::utf16ToUtf8(units.data(), units.size());
}

// Each byte gives two digits, high half first, so even an empty text is stored as 16 digits.
std::string encodeSecureString(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<uint8_t> bytes;
    encipherString(text, bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Digits of either letter case are accepted, "4F" giving 4 * 16 + 15 = 79; an odd length or a
// single other character rejects the whole value.
std::string decodeSecureString(const std::string& stored) {
    if (stored.empty() || stored.size() % 2 != 0) return std::string();
    std::vector<uint8_t> bytes(stored.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexValue(stored[2 * i]), low = hexValue(stored[2 * i + 1]);
        if (high < 0 || low < 0) return std::string();
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return decipherString(bytes);
}

void setSecureStringKey(const std::string& key) {
    CipherState& s = state();
    CThreadSafetyExLock guard(&s.lock, __FILE__, __LINE__);
    s.keyString = key;
    s.cipher = buildCipher(s.base, s.keyString);
}

std::string getSecureStringKey() {
    CipherState& s = state();
    CThreadSafetyExSharedLock guard(&s.lock, __FILE__, __LINE__);
    return s.keyString;
}

void setSecureStringKeyBase(const SecureStringKeyBase& base) {
    CipherState& s = state();
    CThreadSafetyExLock guard(&s.lock, __FILE__, __LINE__);
    s.base = base;
    // The current key string is applied again to the new base, so the two setters lead to the same
    // cipher in either order.
    s.cipher = buildCipher(s.base, s.keyString);
}

SecureStringKeyBase getSecureStringKeyBase() {
    CipherState& s = state();
    CThreadSafetyExSharedLock guard(&s.lock, __FILE__, __LINE__);
    return s.base;
}

const SecureStringKeyBase& defaultSecureStringKeyBase() { return kDefaultKeyBase; }

// The caller owns the result, and later changes of the base or key string do not reach it. The
// lock ensures that the two are read as a matching pair.
std::unique_ptr<crypto::Blowfish> makeValueCipher() {
    CipherState& s = state();
    CThreadSafetyExSharedLock guard(&s.lock, __FILE__, __LINE__);
    return buildCipher(s.base, s.keyString);
}

}  // namespace config
