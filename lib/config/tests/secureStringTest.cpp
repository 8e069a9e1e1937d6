/*
 * Checks the stored form of secure strings against a second implementation: OpenSSL's Blowfish and
 * a separate CRC-32 take apart the records the config code makes, and also build records for it to
 * read. Both sides must derive the same key from the key string and the key base. These two are
 * process-wide, so the fixture resets them after each of its tests. Further tests cover damaged
 * input, key changes during use and the text form of account ids.
 */
#include "config/accountSid.h"
#include "config/secureString.h"
#include "crypto/blowfish.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

// A CRC-32 of its own (bit by bit), so the record is checked against more
// than the code that made it.
uint32_t referenceCrc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Folds the key string into the base by XOR, wrapping every 16 bytes, so character 16 lands on
// key[0] again. An empty string returns the base unchanged.
std::vector<uint8_t> keyFor(const std::string& keyString) {
    config::SecureStringKeyBase key = config::getSecureStringKeyBase();
    for (size_t i = 0; i < keyString.size(); ++i) key[i % 16] ^= static_cast<uint8_t>(keyString[i]);
    return std::vector<uint8_t>(key.begin(), key.end());
}

// Blowfish CFB-64 with a zero initial vector, as OpenSSL computes it.
std::vector<uint8_t> opensslCfb64(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, bool encipher) {
    // Blowfish lives in OpenSSL's legacy provider. Loading any provider explicitly turns off the
    // automatic loading of the default one, so both are loaded, once per process.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* builtin = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)builtin;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CFB", nullptr);
    EXPECT_NE(cipher, nullptr);
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    std::vector<uint8_t> out(in.size() + 16);
    int len = 0, total = 0;
    // The cipher is set first without a key, because the key length has to be fixed before the key
    // bytes are handed over in the second call.
    EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encipher ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, encipher ? 1 : 0, nullptr);
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    total = len;
    EVP_CipherFinal_ex(ctx, out.data() + total, &len);
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    // CFB gives as many bytes as it takes in, so this drops the 16 spare ones.
    out.resize(static_cast<size_t>(total));
    return out;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Digits are taken in pairs; a single one left at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Puts the process's key string back after each test.
class SecureString : public ::testing::Test {
protected:
    void SetUp() override { saved_ = config::getSecureStringKey(); }
    void TearDown() override {
        config::setSecureStringKey(saved_);
        // The base is put back to its default, not to a saved value, so each test of this fixture
        // leaves the default base behind.
        config::setSecureStringKeyBase(config::defaultSecureStringKeyBase());
    }

private:
    std::string saved_;
};

}  // namespace

TEST_F(SecureString, TheDefaultKeyStringIsTheAccountsIdText) {
    EXPECT_EQ(config::getSecureStringKey(), std::string("S-1-5-21-unix-") + std::to_string(::geteuid()));
    EXPECT_EQ(config::getSecureStringKeyBase(), config::defaultSecureStringKeyBase());
}

TEST_F(SecureString, RecordsMatchAnIndependentCipherByteForByte) {
    const std::string keyString = config::getSecureStringKey();
    const std::vector<uint8_t> key = keyFor(keyString);
    // units counts UTF-16 code units, not bytes: the text with the euro sign has 9 bytes but 6
    // units, and the emoji alone takes 2.
    struct Case {
        std::string text;
        size_t units;
    } cases[] = {
        {"", 0}, {"a", 1}, {"password", 8}, {"sixteen chars!!!", 16}, {"seventeen chars!!", 17},
        {"caf\xC3\xA9 \xE2\x82\xAC", 6},          // two-byte and three-byte UTF-8
        {"\xF0\x9F\x98\x80 smile", 8},            // beyond U+FFFF: a surrogate pair
    };
    for (const Case& c : cases) {
        const std::string stored = config::encodeSecureString(c.text);
        // Text is filled up to a multiple of 16 units, so 17 units give m = 32. A unit is four hex
        // digits and the eight-byte header is 16, which makes 144 digits; an empty text has the
        // header alone.
        const size_t m = (c.units + 15) / 16 * 16;
        ASSERT_EQ(stored.size(), 16 + 4 * m) << c.text;
        for (char digit : stored) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(digit)) && !std::islower(digit));

        // Deciphered by OpenSSL, the record has the documented layout.
        const std::vector<uint8_t> plain = opensslCfb64(key, fromHex(stored), false);
        ASSERT_EQ(plain.size(), 8 + 2 * m);
        // Bytes 0 to 3 hold the checksum and bytes 4 to 7 the unit count, both low byte first. The
        // top byte is widened before the shift because 24 places could overflow an int.
        const uint32_t crc = plain[0] | (plain[1] << 8) | (plain[2] << 16) | (uint32_t(plain[3]) << 24);
        // The checksum covers the count, the text and the filler, but not its own four bytes.
        EXPECT_EQ(crc, referenceCrc32(plain.data() + 4, plain.size() - 4)) << c.text;
        const uint32_t n = plain[4] | (plain[5] << 8) | (plain[6] << 16) | (uint32_t(plain[7]) << 24);
        EXPECT_EQ(n, c.units);
        const std::u16string expected = misc::utf8ToUtf16(c.text);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(plain[8 + 2 * i] | (plain[9 + 2 * i] << 8), expected[i]) << c.text << " unit " << i;
        }
        EXPECT_EQ(config::decodeSecureString(stored), c.text);

        // And the other way: a record enciphered by OpenSSL reads back.
        const std::vector<uint8_t> mine = fromHex(stored);
        // plain still contains the original filler, so enciphering it again must give the very
        // same bytes.
        EXPECT_EQ(opensslCfb64(key, plain, true), mine);
    }
}

TEST_F(SecureString, FillerMakesEachStoredFormDifferentUnlessThereIsNone) {
    // Lengths 0, 16 and 32 need no filler, and the initial vector is constant, so equal texts give
    // equal records.
    for (const std::string& text : {std::string(), std::string(16, 'x'), std::string(32, 'y')})
        EXPECT_EQ(config::encodeSecureString(text), config::encodeSecureString(text)) << text.size();
    std::set<std::string> forms;
    for (int i = 0; i < 10; ++i) {
        std::string stored = config::encodeSecureString("short");
        EXPECT_EQ(config::decodeSecureString(stored), "short");
        forms.insert(stored);
    }
    // "short" leaves 11 units of filler. Only one difference among ten records is required, so a
    // chance repeat does no harm.
    EXPECT_GT(forms.size(), 1u);
}

TEST_F(SecureString, ValuesAreBoundToTheKey) {
    config::setSecureStringKey(config::sidStringForUid(1000));
    const std::string mine = config::encodeSecureString("hunter2");
    config::setSecureStringKey(config::sidStringForUid(1001));
    EXPECT_EQ(config::decodeSecureString(mine), "");  // another account
    config::setSecureStringKey("");                    // portable mode
    EXPECT_EQ(config::decodeSecureString(mine), "");
    const std::string portable = config::encodeSecureString("travels");
    EXPECT_EQ(config::decodeSecureString(portable), "travels");

    // The empty key string leaves the base alone as the key.
    const std::vector<uint8_t> plain = opensslCfb64(keyFor(""), fromHex(portable), false);
    // Byte 4 is the low byte of the count, and "travels" has seven units.
    EXPECT_EQ(plain[4], 7);

    // A key string ends at its first zero byte.
    config::setSecureStringKey(std::string("ab\0cd", 5));
    const std::string cut = config::encodeSecureString("x");
    config::setSecureStringKey("ab");
    EXPECT_EQ(config::decodeSecureString(cut), "x");

    // The base is a setting: another base, other keys.
    config::SecureStringKeyBase base = config::defaultSecureStringKeyBase();
    base[0] ^= 1;
    config::setSecureStringKeyBase(base);
    EXPECT_EQ(config::decodeSecureString(cut), "");
    config::setSecureStringKeyBase(config::defaultSecureStringKeyBase());
    EXPECT_EQ(config::decodeSecureString(cut), "x");
    std::unique_ptr<crypto::Blowfish> cipher = config::makeValueCipher();
    std::vector<uint8_t> bytes = fromHex(cut), out(bytes.size());
    cipher->crypt(bytes.data(), bytes.size(), out.data(), false);
    // The key string is still "ab" and the base is the default again, so this cipher matches the
    // one that made cut. Offset 8 is the low byte of the first unit.
    EXPECT_EQ(out[8], 'x');
}

TEST_F(SecureString, DamagedValuesReadAsEmpty) {
    const std::string good = config::encodeSecureString("value");
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(config::decodeSecureString(lower), "value");  // either case of digits

    std::string flipped = good;
    // Digit 40 belongs to byte 20, which is unit 6 and so lies in the filler after the five units
    // of "value". Damage there must be noticed too, since the checksum includes the filler.
    flipped[40] = flipped[40] == '0' ? '1' : '0';
    // Some cases have a valid length and must fail on other grounds: 16 digits is the size of an
    // empty text's record, and 80 that of a text of 1 to 16 units.
    const std::string cases[] = {
        "",                                  // empty
        good.substr(0, good.size() - 1),     // odd number of digits
        good.substr(0, good.size() - 2),     // truncated record
        good.substr(0, 14),                  // shorter than the fixed part
        std::string("G") + good.substr(1),                // not a hex digit
        good.substr(0, 20) + std::string(" ") + good.substr(21),
        flipped,                             // damaged byte
        std::string(16, '0'),                // a record of zeros
        std::string(80, 'F'),
    };
    for (const std::string& stored : cases) EXPECT_EQ(config::decodeSecureString(stored), "") << stored;
    EXPECT_EQ(config::decipherString({}), "");
    EXPECT_EQ(config::decipherString({1, 2, 3}), "");

    // A record whose checksum is right but whose count runs past its end.
    std::vector<uint8_t> record(8 + 32, 0);
    // The 32 bytes after the header hold only 16 units, far fewer than the 200 claimed.
    record[4] = 200;
    // Computed after the count is set, because the count is part of the checksummed bytes.
    const uint32_t crc = referenceCrc32(record.data() + 4, record.size() - 4);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(crc >> (8 * i));
    const std::vector<uint8_t> enciphered = opensslCfb64(keyFor(config::getSecureStringKey()), record, true);
    EXPECT_EQ(config::decodeSecureString(toHex(enciphered)), "");
}

TEST_F(SecureString, ManyThreadsEncipherWhileTheKeyChanges) {
    std::vector<std::thread> threads;
    // The workers only count mismatches; the single assertion runs after the joins, when the total
    // is final.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = std::string("thread ") + std::to_string(t) + std::string(" value ") + std::to_string(i);
                std::vector<uint8_t> bytes;
                config::encipherString(text, bytes);
                const std::string back = config::decipherString(bytes);
                // Under a key changed in between it reads as empty, never as garbage.
                if (!back.empty() && back != text) ++wrong;
            }
        });
    // Changes the key while the workers run, so a change can fall between a worker's two calls.
    for (int i = 0; i < 50; ++i) config::setSecureStringKey(i % 2 ? "one" : "two");
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AccountSid, TextFormsAndLookups) {
    config::Sid administrators;
    // The authority is six bytes with the highest first, so index 5 alone gives the plain value 5.
    administrators.authority[5] = 5;
    administrators.subAuthorities = {32, 544};
    EXPECT_EQ(config::sidToString(administrators), "S-1-5-32-544");
    config::Sid wide;
    // A value using the top two bytes is written in hex with all six bytes shown, hence
    // 0x1200000000ab.
    wide.authority[0] = 0x12;
    wide.authority[5] = 0xAB;
    wide.subAuthorities = {4294967295u};
    EXPECT_EQ(config::sidToString(wide), "S-1-0x1200000000ab-4294967295");
    config::Sid large;
    // Index 2 is worth 2 to the power 24, or 16777216, and is still written in decimal. With no
    // sub-authorities the text ends there.
    large.authority[2] = 1;
    EXPECT_EQ(config::sidToString(large), "S-1-16777216");

    EXPECT_EQ(config::getUserSidString("root"), "S-1-5-21-unix-0");
    EXPECT_EQ(config::getCurrentUserSidString(), std::string("S-1-5-21-unix-") + std::to_string(::geteuid()));
    try {
        config::getUserSidString("no-such-account-here");
        FAIL() << "an unknown account was found";
    } catch (const RuntimeError& e) {
        // rfind with position 0 tests for a prefix, so the rest of the message is free to vary.
        EXPECT_EQ(std::string(e.what()).rfind("Can't get the buffer sizes: ", 0), 0u) << e.what();
    }
}
