#pragma once
// Account identifiers in the text form of security identifiers. This
// system has no SIDs; an account's stable id text "S-1-5-21-unix-<uid>"
// stands in for one, so values enciphered under it stay bound to the
// account that wrote them.

#include <cstdint>
#include <string>
#include <vector>

namespace config {

// The parts of a security identifier.
struct Sid {
    uint8_t revision = 1;
    uint8_t authority[6] = {};
    std::vector<uint32_t> subAuthorities;
};

// "S-1-" + the authority (decimal, or "0x" and twelve hex digits when one
// of its first two bytes is set) + "-" and each sub-authority.
std::string sidToString(const Sid& sid);

// The id text of the named account; raises RuntimeError 11214 with the
// system's text when there is no such account.
std::string getUserSidString(const std::string& accountName);
// The id text of the account running the program.
std::string getCurrentUserSidString();
// The id text of an account number.
std::string sidStringForUid(uint32_t uid);

}  // namespace config
