#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks). The
// coder keeps both sides of one coding operation in zero-filled buffers
// that grow in steps of 4096 bytes, so the text side is always
// NUL-terminated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <memory>

namespace net {

class Base64Coder {
public:
    // Four 6-bit values or 3 bytes, and how many of them count.
    struct Group {
        uint8_t values[4] = {0, 0, 0, 0};
        int count = 0;
    };

    Base64Coder();
    virtual ~Base64Coder();
    Base64Coder(const Base64Coder&) = delete;
    Base64Coder& operator=(const Base64Coder&) = delete;

    virtual void encodeText(const char* text);
    virtual void encode(const uint8_t* bytes, size_t length);
    virtual void decodeText(const char* text);
    // Whitespace is skipped; only whole groups of 4 characters are decoded
    // (a shorter tail is dropped), each adding 3 bytes, padding or not.
    virtual void decode(const char* text, size_t length);

    // The NUL-terminated text (never null) and the binary side.
    const char* encoded() const;
    size_t encodedLength() const { return encodedLength_; }
    const uint8_t* decoded() const { return decodedBuffer_.get(); }
    size_t decodedLength() const { return decodedLength_; }
    // True when the last decode met characters outside the alphabet (they
    // count as 0) or a tail shorter than a group.
    bool hadInvalidInput() const { return invalidInput_; }

protected:
    virtual void allocEncoded(size_t size);
    virtual void allocDecoded(size_t size);
    virtual void setEncoded(const char* text, size_t length);
    virtual void setDecoded(const uint8_t* bytes, size_t length);
    virtual void encodeGroup(const Group& group, char* out);
    virtual void decodeGroup(const Group& group, uint8_t* out);
    virtual void splitGroup(const uint8_t* bytes, Group& group);
    virtual void joinGroup(const Group& group, uint8_t* out);
    virtual bool isWhitespace(uint8_t byte) const;

private:
    std::unique_ptr<uint8_t[]> decodedBuffer_;
    size_t decodedCapacity_ = 0;
    std::unique_ptr<char[]> encodedBuffer_;
    size_t encodedCapacity_ = 0;
    size_t decodedLength_ = 0;
    size_t encodedLength_ = 0;
    bool invalidInput_ = false;
};

// Empty for no bytes.
std::string base64Encode(const void* bytes, size_t length);
inline std::string base64Encode(std::string_view text) { return base64Encode(text.data(), text.size()); }

// Decodes into out (replacing its content), dropping the bytes that stand
// for padding. With pad a text whose length (whitespace aside) is not a
// multiple of 4 is completed with "="; without it such a tail is dropped.
// False when the text held characters outside the alphabet or a dropped
// tail; out then holds what could be decoded.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out, bool pad);

}  // namespace net
