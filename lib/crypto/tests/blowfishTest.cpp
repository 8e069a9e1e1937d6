/*
 * Checks the cipher in two ways: against fixed published vectors, and against OpenSSL's BF-CFB as
 * an independent second implementation. The hex helpers turn the vectors into bytes and results
 * back into text that can be compared. opensslCfb64 matches the crypt overload without an initial
 * vector, so both sides start from eight zero bytes. The last test covers the key length limit and
 * calling setKey again on a used object.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads two digits at a time, so "4EF9" gives 0x4E, 0xF9. The bound i + 1 < size drops an odd last
// digit and yields an empty vector for an empty string. std::stoul throws if a pair does not start
// with a number.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high nibble first and in upper case, because the expected strings are compared as
// text: 0x4E gives '4' and then digits[14], 'E'.
std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// OpenSSL 3 keeps Blowfish in its legacy provider.
struct OpenSslLegacy {
    OpenSslLegacy() {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself,
        // so it is loaded here too.
        builtin = OSSL_PROVIDER_load(nullptr, "default");
    }
    ~OpenSslLegacy() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (builtin) OSSL_PROVIDER_unload(builtin);
    }
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* builtin = nullptr;
};

// Blowfish CFB-64 with a zero initial vector, as an independent library
// computes it.
std::vector<uint8_t> opensslCfb64(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, bool encipher) {
    // Being static, the providers load on the first call and stay loaded until the program exits,
    // so later calls can fetch the cipher without loading them again.
    static OpenSslLegacy providers;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CFB", nullptr);
    EXPECT_NE(cipher, nullptr) << "OpenSSL's legacy provider is needed for Blowfish";
    std::vector<uint8_t> out(in.size() + 16);
    // EXPECT_NE records a failure but lets the function go on, so a null cipher has to leave here
    // before it is used.
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    int len = 0, total = 0;
    // The order matters: the first init selects only the cipher, then the key length is set, and
    // only then is the key passed. Given at once, the key would be read at the cipher's default
    // length of 16 bytes, past the end of a 5-byte key.
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encipher ? 1 : 0, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, encipher ? 1 : 0, nullptr), 1);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    total = len;
    // CFB works as a stream and adds no padding, so the final call contributes no bytes and the
    // resize below cuts out back to the input's length.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + total, &len), 1);
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(total));
    return out;
}

}  // namespace

TEST(Blowfish, PublishedBlockVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        // Schneier's own check: the key "abcdefghijklmnopqrstuvwxyz" and "BLOWFISH".
        {"6162636465666768696A6B6C6D6E6F707172737475767778797A", "424C4F5746495348", "324ED0FEF413A203"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = fromHex(c.key), plain = fromHex(c.plain);
        crypto::Blowfish bf(key.data(), key.size());
        // Packs the bytes big-endian: 01 23 45 67 becomes 0x01234567. The casts keep a byte of
        // 0x80 or more from being shifted into the sign bit of an int.
        uint32_t l = (uint32_t(plain[0]) << 24) | (uint32_t(plain[1]) << 16) | (uint32_t(plain[2]) << 8) | plain[3];
        uint32_t r = (uint32_t(plain[4]) << 24) | (uint32_t(plain[5]) << 16) | (uint32_t(plain[6]) << 8) | plain[7];
        bf.encipherBlock(l, r);
        // Sixteen hex digits and the terminating null. %08X keeps leading zeros, without which
        // 0x0ACEAB0F would print as seven digits and not match.
        char text[17];
        std::snprintf(text, sizeof text, "%08X%08X", l, r);
        EXPECT_EQ(std::string(text), c.cipher) << c.key;
        // l and r still hold the ciphertext, so this checks the round trip on the same key
        // schedule.
        bf.decipherBlock(l, r);
        std::snprintf(text, sizeof text, "%08X%08X", l, r);
        EXPECT_EQ(std::string(text), c.plain) << c.key;
    }
}

TEST(Blowfish, PublishedCfb64VectorWithInitialVector) {
    std::vector<uint8_t> key = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const uint8_t iv[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::string text = "7654321 Now is the time for ";
    std::vector<uint8_t> plain(text.begin(), text.end());
    // The vector includes the text's terminating zero, making 29 bytes: three whole blocks and a
    // partial one of 5, which must come out without padding.
    plain.push_back(0);
    crypto::Blowfish bf(key.data(), key.size());
    std::vector<uint8_t> out(plain.size());
    bf.crypt(plain.data(), plain.size(), out.data(), true, iv);
    EXPECT_EQ(toHex(out), "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3");
    // Deciphering feeds the ciphertext back, and here the output overwrites it, so this fails if
    // crypt reads a feedback byte from the input after writing over it.
    bf.crypt(out.data(), out.size(), out.data(), false, iv);  // in place
    EXPECT_EQ(out, plain);
}

TEST(Blowfish, Cfb64MatchesOpenSslForManyLengthsAndKeys) {
    // A fixed seed repeats the same keys and texts on each run with the same C library.
    std::srand(7);
    const size_t keyLengths[] = {1, 5, 8, 16, 56, 72};
    for (size_t keyLength : keyLengths) {
        std::vector<uint8_t> key(keyLength);
        for (auto& b : key) b = static_cast<uint8_t>(std::rand());
        crypto::Blowfish bf(key.data(), key.size());
        // The lengths sit on both sides of the 8-byte block edge, with the empty input and a long
        // run of blocks as extremes.
        for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(40), size_t(1000)}) {
            std::vector<uint8_t> plain(length);
            for (auto& b : plain) b = static_cast<uint8_t>(std::rand());
            std::vector<uint8_t> mine(length);
            bf.crypt(plain.data(), length, mine.data(), true);
            EXPECT_EQ(mine, opensslCfb64(key, plain, true)) << keyLength << "/" << length;
            std::vector<uint8_t> back(length);
            // The same object deciphers without a reset, which works because each call starts
            // again from the zero vector.
            bf.crypt(mine.data(), length, back.data(), false);
            EXPECT_EQ(back, plain);
            EXPECT_EQ(opensslCfb64(key, mine, false), plain);
        }
    }
}

TEST(Blowfish, KeysBeyondSeventyTwoBytesAreCut) {
    std::vector<uint8_t> key(100);
    // The values wrap at 256 but do not repeat within 100 bytes, so a cut at the wrong place
    // changes the key.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    crypto::Blowfish longKey(key.data(), key.size()), cutKey(key.data(), 72), shorter(key.data(), 71);
    // The other thirteen bytes are zero.
    const uint8_t plain[16] = {1, 2, 3};
    uint8_t a[16], b[16], c[16];
    longKey.crypt(plain, 16, a, true);
    cutKey.crypt(plain, 16, b, true);
    shorter.crypt(plain, 16, c, true);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16));
    // Shows that the 72nd byte still counts. The schedule takes 18 words of 4 bytes and repeats a
    // shorter key, so with 71 bytes the last position gets key[0], which is 1, where the full key
    // has key[71], which is 242.
    EXPECT_NE(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(c, c + 16));
    // setKey starts again from the initial tables: re-keying gives the same schedule.
    longKey.setKey(key.data(), 16);
    crypto::Blowfish fresh(key.data(), 16);
    longKey.crypt(plain, 16, a, true);
    fresh.crypt(plain, 16, b, true);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16));
}
