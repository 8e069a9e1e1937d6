/*
 * Turns bytes into Base64 text and back, in groups of three bytes and four characters. A coder
 * owns two growing buffers, one per side. Each operation prepares both and then appends group
 * after group, with encodedLength_ and decodedLength_ serving as write positions. Encoding first
 * copies the input to the binary side; decoding first copies the text, minus whitespace, to the
 * text side. An operation therefore overwrites the results of the one before. base64Encode and
 * base64Decode wrap a temporary coder, and base64Decode also removes the bytes that padding stands
 * for.
 */
#include "net/base64.h"

#include <array>
#include <cstring>

namespace net {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers lie above 63, so they cannot be mistaken for a 6-bit value.
constexpr uint8_t kNotBase64 = 0xFE;
constexpr uint8_t kPadding = 0xFF;
constexpr size_t kBufferStep = 4096;

// Built on first use; a function-local static, so that two threads decoding
// for the first time at once never see half a table.
const std::array<uint8_t, 256>& decodeTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(kNotBase64);
        for (uint8_t i = 0; i < 64; ++i) {
            const auto c = static_cast<uint8_t>(kAlphabet[i]);
            t[c] = i;
            // A character with its top bit set decodes like its 7-bit twin: 0xC1 gives 0, as 'A'
            // (0x41) does.
            t[c | 0x80] = i;
        }
        t['='] = kPadding;
        t['=' | 0x80] = kPadding;
        return t;
    }();
    return table;
}

// The result is strictly larger than size: 0 and 4095 give 4096, while 4096 gives 8192.
size_t roundedCapacity(size_t size) { return ((size / kBufferStep) + 1) * kBufferStep; }

}  // namespace

Base64Coder::Base64Coder() = default;
Base64Coder::~Base64Coder() = default;

const char* Base64Coder::encoded() const { return encodedBuffer_ ? encodedBuffer_.get() : ""; }

// Makes room for size characters and resets the write position. The buffer only grows, and a size
// of 0 leaves a missing buffer missing, which is why encoded() has to handle null.
void Base64Coder::allocEncoded(size_t size) {
    if (size > encodedCapacity_ || (size > 0 && !encodedBuffer_)) {
        encodedCapacity_ = roundedCapacity(size);
        encodedBuffer_ = std::make_unique<char[]>(encodedCapacity_);
    }
    // The whole capacity is cleared, not just size bytes, so nothing of a longer earlier text
    // remains behind a shorter new one.
    if (encodedBuffer_) std::memset(encodedBuffer_.get(), 0, encodedCapacity_);
    encodedLength_ = 0;
}

void Base64Coder::allocDecoded(size_t size) {
    if (size > decodedCapacity_ || (size > 0 && !decodedBuffer_)) {
        decodedCapacity_ = roundedCapacity(size);
        decodedBuffer_ = std::make_unique<uint8_t[]>(decodedCapacity_);
    }
    if (decodedBuffer_) std::memset(decodedBuffer_.get(), 0, decodedCapacity_);
    decodedLength_ = 0;
}

void Base64Coder::setEncoded(const char* text, size_t length) {
    allocEncoded(length);
    if (length > 0) std::memcpy(encodedBuffer_.get(), text, length);
    encodedLength_ = length;
}

// The bytes must not lie in this coder's own binary buffer, because allocDecoded clears or
// replaces it before the copy.
void Base64Coder::setDecoded(const uint8_t* bytes, size_t length) {
    allocDecoded(length);
    if (length > 0) std::memcpy(decodedBuffer_.get(), bytes, length);
    decodedLength_ = length;
}

void Base64Coder::encodeText(const char* text) {
    encode(reinterpret_cast<const uint8_t*>(text ? text : ""), text ? std::strlen(text) : 0);
}

void Base64Coder::decodeText(const char* text) { decode(text ? text : "", text ? std::strlen(text) : 0); }

// Cuts 24 bits into four 6-bit values, highest bits first. "Man" (77, 97, 110) gives 19, 22, 5 and
// 46, which the alphabet turns into "TWFu".
void Base64Coder::splitGroup(const uint8_t* b, Group& group) {
    group.values[0] = static_cast<uint8_t>(b[0] >> 2);
    group.values[1] = static_cast<uint8_t>(((b[0] & 3) << 4) | (b[1] >> 4));
    group.values[2] = static_cast<uint8_t>(((b[1] & 15) << 2) | (b[2] >> 6));
    group.values[3] = static_cast<uint8_t>(b[2] & 63);
}

void Base64Coder::encodeGroup(const Group& group, char* out) {
    // Bytes the group lacks count as 0, and their characters are then overwritten with "=". A lone
    // 'M' (77) splits into 19, 16, 0, 0, first written as "TQAA" and then turned into "TQ==".
    uint8_t bytes[3] = {0, 0, 0};
    for (int i = 0; i < group.count && i < 3; ++i) bytes[i] = group.values[i];
    Group split;
    splitGroup(bytes, split);
    for (int i = 0; i < 4; ++i) out[i] = kAlphabet[split.values[i]];
    if (group.count == 1) out[2] = '=';
    if (group.count <= 2) out[3] = '=';
}

void Base64Coder::encode(const uint8_t* bytes, size_t length) {
    setDecoded(bytes, length);
    // Four characters per started group of three, plus the terminating NUL,
    // which the zero-filled buffer provides (twice the input would not
    // suffice for one or two bytes).
    const size_t needed = (length + 2) / 3 * 4;
    allocEncoded(needed > length * 2 ? needed : length * 2);
    // The pointers are taken only after both allocations, since either one may have replaced its
    // buffer. With length 0 they can be null, but then the loop does not run.
    const uint8_t* in = decodedBuffer_.get();
    char* out = encodedBuffer_.get();
    for (size_t pos = 0; pos < length; pos += 3) {
        Group group;
        group.count = static_cast<int>(length - pos < 3 ? length - pos : 3);
        for (int i = 0; i < group.count; ++i) group.values[i] = in[pos + static_cast<size_t>(i)];
        encodeGroup(group, out + encodedLength_);
        encodedLength_ += 4;
    }
}

// The inverse of splitGroup; the casts drop the bits that belong to the byte before. For 19, 22,
// 5, 46 the second byte is (22 << 4) cut to 96, plus 5 >> 2 = 1, which makes 97.
void Base64Coder::joinGroup(const Group& g, uint8_t* out) {
    const uint8_t a = g.values[0], b = g.values[1], c = g.values[2], d = g.values[3];
    out[0] = static_cast<uint8_t>((a << 2) | ((b >> 4) & 3));
    out[1] = static_cast<uint8_t>((b << 4) | ((c >> 2) & 15));
    out[2] = static_cast<uint8_t>((c << 6) | (d & 63));
}

void Base64Coder::decodeGroup(const Group& group, uint8_t* out) {
    const auto& table = decodeTable();
    Group values;
    values.count = group.count;
    for (int i = 0; i < 4; ++i) {
        uint8_t v = table[group.values[i]];
        // Padding counts as 0; so does a character outside the alphabet,
        // whose table value would otherwise spill into the other bytes.
        if (v == kNotBase64) {
            invalidInput_ = true;
            v = 0;
        } else if (v == kPadding) {
            v = 0;
        }
        values.values[i] = v;
    }
    joinGroup(values, out);
}

bool Base64Coder::isWhitespace(uint8_t byte) const { return (byte >= 7 && byte <= 13) || byte == 32; }

void Base64Coder::decode(const char* text, size_t length) {
    invalidInput_ = false;
    allocEncoded(length);
    char* stripped = encodedBuffer_ ? encodedBuffer_.get() : nullptr;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (!isWhitespace(byte)) stripped[encodedLength_++] = static_cast<char>(byte);
    }
    // The unstripped length is ample, because four characters yield only three bytes.
    allocDecoded(length);
    if (encodedLength_ % 4 != 0) invalidInput_ = true;
    const size_t whole = encodedLength_ - encodedLength_ % 4;
    for (size_t pos = 0; pos < whole; pos += 4) {
        Group group;
        group.count = 4;
        for (int i = 0; i < 4; ++i) group.values[i] = static_cast<uint8_t>(stripped[pos + static_cast<size_t>(i)]);
        // A padded group also adds three bytes: "QQ==" yields 65, 0, 0 and a decodedLength_ of 3.
        // Dropping the two zero bytes is left to the caller, as base64Decode does.
        decodeGroup(group, decodedBuffer_.get() + decodedLength_);
        decodedLength_ += 3;
    }
}

std::string base64Encode(const void* bytes, size_t length) {
    if (length == 0) return std::string();
    Base64Coder coder;
    coder.encode(static_cast<const uint8_t*>(bytes), length);
    return std::string(coder.encoded(), coder.encodedLength());
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out, bool pad) {
    out.clear();
    // The padding is counted on the text as the coder sees it, without its
    // whitespace: "QQ==\r\n" has two padding characters too.
    std::string clean;
    // The three extra bytes leave room for the "=" characters that may be appended below.
    clean.reserve(text.size() + 3);
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        // This test must accept the same bytes as Base64Coder::isWhitespace; otherwise the length
        // and padding counted here would differ from what the coder decodes.
        if (!((byte >= 7 && byte <= 13) || byte == 32)) clean.push_back(c);
    }
    if (pad && clean.size() % 4 != 0) clean.append(4 - clean.size() % 4, '=');
    // Counted after completing the text, so that a text that brought part
    // of its padding ("QQ=") loses every padding byte, not only the added.
    size_t padding = 0;
    // Padding is counted only when the last group is complete. In "QUJDQQ=" without pad the coder
    // drops the tail "QQ=", so the three bytes of "QUJD" must all be kept.
    if (clean.size() % 4 == 0)
        for (size_t i = clean.size(); i > 0 && padding < 3 && clean[i - 1] == '='; --i) ++padding;
    Base64Coder coder;
    coder.decode(clean.data(), clean.size());
    const size_t length = coder.decodedLength();
    const size_t kept = length > padding ? length - padding : 0;
    // decoded() is null when nothing was ever allocated, as for an empty text; two null pointers
    // then form an empty range.
    out.assign(coder.decoded() ? coder.decoded() : nullptr, coder.decoded() ? coder.decoded() + kept : nullptr);
    return !coder.hadInvalidInput();
}

}  // namespace net
