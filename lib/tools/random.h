#pragma once
// Random integers, bytes and text.
//
// randomInt and randomBytes draw from a pseudo-random generator seeded once
// per process; they are for uses where guessing the values gains nothing.
// randomString makes secrets (the local HTTP interface's access token), so
// it draws every value from the kernel's random source instead.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// The values the distributions below are taken from: 0 to 32767.
inline constexpr int32_t kRandomValueMax = 32767;

// minimum + (random value modulo (maximum - minimum + 1)); minimum when
// maximum is below it.
int32_t randomInt(int32_t minimum, int32_t maximum);

// Each byte the low 8 bits of one random value.
void randomBytes(size_t count, void* buffer);

// The characters of randomString: consonants without l (y before x), then
// the digits 1 to 9.
inline constexpr char kRandomStringAlphabet[] = "bcdfghjkmnpqrstvwyxz123456789";

// minimumLength to maximumLength characters (maximumLength below
// minimumLength counts as minimumLength). Each character is one of the
// alphabet, upper-cased half of the time when it is a letter, or, about one
// time in ten when extra is given and not empty, one of the extra
// characters.
std::string randomString(size_t maximumLength, const char* extra, size_t minimumLength);

// Reseeds the generator of randomInt and randomBytes, so tests can repeat a
// sequence.
void seedRandom(uint32_t seed);

}  // namespace tools
