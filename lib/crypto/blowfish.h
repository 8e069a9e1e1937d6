#pragma once
// The Blowfish block cipher (16 rounds, 64-bit blocks) with 64-bit cipher
// feedback. Enciphered settings depend on these exact bytes, so the cipher
// follows the published algorithm and tables to the bit.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace crypto {

class Blowfish {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kMaxKeyLength = 72;  // longer keys are cut

    // Only allocates the key schedule; call setKey before crypt.
    Blowfish();
    Blowfish(const uint8_t* key, size_t length);
    virtual ~Blowfish();
    Blowfish(const Blowfish&) = delete;
    Blowfish& operator=(const Blowfish&) = delete;

    // Computes the key schedule from the key's bytes (an empty key leaves
    // the initial tables in their state after the schedule's encipherings).
    virtual void setKey(const uint8_t* key, size_t length);

    // CFB-64 over length bytes with an all-zero initial vector at every
    // call; out may be in. The output has exactly the input's length.
    virtual void crypt(const uint8_t* in, size_t length, uint8_t* out, bool encipher);

    // The same from a given 8-byte initial vector.
    void crypt(const uint8_t* in, size_t length, uint8_t* out, bool encipher, const uint8_t (&iv)[kBlockSize]);

    // One block, as two big-endian 32-bit halves.
    void encipherBlock(uint32_t& left, uint32_t& right) const;
    void decipherBlock(uint32_t& left, uint32_t& right) const;

private:
    struct Schedule {
        uint32_t p[18];
        uint32_t s[4][256];
    };
    uint32_t f(uint32_t x) const;

    std::unique_ptr<Schedule> schedule_;
};

}  // namespace crypto
