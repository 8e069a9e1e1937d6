/*
 * Builds account id text in two ways: from the parts of a security identifier, or from a Unix user
 * number. A name lookup and the current process both end in sidStringForUid, so one account gets
 * the same text by either route.
 */
#include "config/accountSid.h"

#include "config/istring.h"
#include "misc/runtimeError.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace config {

// Authority bytes 0,0,0,0,0,5 with sub-authorities 21 and 7 give "S-1-5-21-7"; with a first byte
// of 1 the authority becomes "0x010000000005".
std::string sidToString(const Sid& sid) {
    (void)sid.revision;  // always written as 1
    std::string out = "S-1-";
    const uint8_t* a = sid.authority;
    if (a[0] != 0 || a[1] != 0) {
        char text[20];
        std::snprintf(text, sizeof text, "0x%02hx%02hx%02hx%02hx%02hx%02hx", static_cast<unsigned short>(a[0]),
                      static_cast<unsigned short>(a[1]), static_cast<unsigned short>(a[2]),
                      static_cast<unsigned short>(a[3]), static_cast<unsigned short>(a[4]),
                      static_cast<unsigned short>(a[5]));
        out += text;
    } else {
        // The bytes are big-endian, and with the top two zero the rest fits 32 bits. Widening
        // before the shift keeps a high byte of 0x80 or more out of the sign bit of int.
        const uint32_t value = (uint32_t(a[2]) << 24) | (uint32_t(a[3]) << 16) | (uint32_t(a[4]) << 8) | a[5];
        out += std::to_string(value);
    }
    for (uint32_t sub : sid.subAuthorities) {
        out += '-';
        out += std::to_string(sub);
    }
    return out;
}

std::string sidStringForUid(uint32_t uid) { return std::string("S-1-5-21-unix-") + std::to_string(uid); }

std::string getUserSidString(const std::string& accountName) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means the entry did not fit: the buffer doubles and the lookup repeats, until it has
    // reached 1 MiB.
    while ((rc = ::getpwnam_r(accountName.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // An unknown name can come back with rc 0 and a null result, so both are tested.
    if (rc != 0 || !found)
        throw RuntimeError(internal::istring(11214).format(rc != 0 ? std::string(std::strerror(rc))
                                                                   : "No such account: " + accountName));
    return sidStringForUid(static_cast<uint32_t>(found->pw_uid));
}

// Uses the effective user, which differs from the real one in a set-uid process.
std::string getCurrentUserSidString() { return sidStringForUid(static_cast<uint32_t>(::geteuid())); }

}  // namespace config
