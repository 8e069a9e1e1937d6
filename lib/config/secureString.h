#pragma once
// Enciphered settings: a text (UTF-8) becomes the upper-case hexadecimal
// form of a Blowfish CFB-64 record {CRC-32, count of UTF-16 units, the
// text in UTF-16 LE, filler up to a multiple of 16 units}, under a 16-byte
// key made of a base (a setting; the program's constant by default) with
// the key string (the account's identifier text by default) XORed in.
// A value written under another key, or damaged, reads as empty.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {
class Blowfish;
}

namespace config {

std::string encodeSecureString(const std::string& text);
std::string decodeSecureString(const std::string& stored);
void encipherString(const std::string& text, std::vector<uint8_t>& out);
std::string decipherString(const std::vector<uint8_t>& bytes);

// Replaces the key string and rebuilds the cipher (empty in portable mode).
void setSecureStringKey(const std::string& key);
std::string getSecureStringKey();

using SecureStringKeyBase = std::array<uint8_t, 16>;
// The base of the key, before the key string is XORed in. Changing it
// makes every value stored under the old base unreadable.
void setSecureStringKeyBase(const SecureStringKeyBase& base);
SecureStringKeyBase getSecureStringKeyBase();
const SecureStringKeyBase& defaultSecureStringKeyBase();

// A new cipher keyed from the current base and key string.
std::unique_ptr<crypto::Blowfish> makeValueCipher();

}  // namespace config
