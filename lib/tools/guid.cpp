/*
 * Draws sixteen bytes from the kernel's random source and turns them into GUID text, keeping no
 * state between calls.
 */
#include "tools/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "misc/runtimeError.h"
#include "tools/istring.h"

namespace tools {

namespace {

void fillRandom(uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::getrandom(out + got, count - got, 0);
        // May deliver fewer bytes than asked, so the next round continues at out + got.
        if (n < 0) {
            // A signal arrived before any byte was delivered, so the same request is repeated.
            if (errno == EINTR) continue;
            throw RuntimeError(internal::istring(14007).format(-errno));
        }
        got += static_cast<size_t>(n);
    }
}

}  // namespace

std::string createGuid() {
    uint8_t bytes[16];
    fillRandom(bytes, sizeof bytes);
    // RFC 4122: version 4 in the high nibble of byte 6, variant 10 in the
    // two high bits of byte 8.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // 0xFF becomes 0xBF, so this byte's first digit is 8, 9, A or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);

    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Each byte gives two digits, so a hyphen before byte 4 follows digit 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace tools
