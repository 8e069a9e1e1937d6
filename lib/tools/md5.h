#pragma once
// MD5 digests (RFC 1321) for item fingerprints, cache keys and generated
// URLs. Not for anything that must resist an attacker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

using Md5Digest = std::array<uint8_t, 16>;

// Incremental digest: any number of update calls, then finish once.
class Md5 {
public:
    Md5();
    void update(const void* bytes, std::size_t length);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    Md5Digest finish();

private:
    void transform(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_ = 0;  // bytes hashed so far
    uint8_t buffer_[64];
};

Md5Digest md5Digest(const void* bytes, std::size_t length);
Md5Digest md5Digest(const std::vector<uint8_t>& bytes);
Md5Digest md5Digest(const std::string& bytes);

// 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);
std::string md5Hex(const void* bytes, std::size_t length);
std::string md5Hex(const std::vector<uint8_t>& bytes);

}  // namespace tools
