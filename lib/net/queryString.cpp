/*
 * Supplies the parts of query handling that need no template: the exclusion test used by the
 * parser, the encoding builders and the decoder.
 */
#include "net/queryString.h"

#include "misc/stringHelpers.h"
#include "tools/textUtils.h"

#include <cstring>

namespace net {

bool isQueryNameExcluded(const char* exclusions, std::string_view name) {
    if (!exclusions) return false;
    // Each step skips a name and its NUL; the empty name ends the walk, so a list without one
    // would be read past its end.
    for (const char* entry = exclusions; *entry; entry += std::strlen(entry) + 1)
        if (misc::compareNoCase(name, entry, -1) == 0) return true;
    return false;
}

namespace {

template <class Pairs>
std::string buildPairs(const Pairs& pairs) {
    std::string text;
    for (const auto& [name, value] : pairs) {
        if (!text.empty()) text += '&';
        text += tools::urlEncodeQueryValue(name);
        text += '=';
        text += tools::urlEncodeQueryValue(value);
    }
    return text;
}

}  // namespace

std::string buildQueryString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return buildPairs(pairs);
}

std::string buildQueryString(const QueryStringMap& pairs) { return buildPairs(pairs); }

std::string decodeQueryValue(std::string_view text) {
    // Plus signs go first, so that an encoded one survives: "a+b%2Bc" becomes "a b+c".
    std::string plus(text);
    for (char& c : plus)
        if (c == '+') c = ' ';
    return tools::urlDecode(std::string_view(plus));
}

}  // namespace net
