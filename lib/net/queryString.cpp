#include "net/queryString.h"

#include "misc/stringHelpers.h"
#include "tools/textUtils.h"

#include <cstring>

namespace net {

namespace {

bool isExcluded(const char* exclusions, std::string_view name) {
    if (!exclusions) return false;
    for (const char* entry = exclusions; *entry; entry += std::strlen(entry) + 1)
        if (misc::compareNoCase(name, entry, -1) == 0) return true;
    return false;
}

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

void parseQueryString(QueryStringMap& out, const char* exclusions, std::string_view query, bool allowSpaces) {
    size_t pos = 0;
    const auto endsPart = [&](char c, bool inName) {
        return c == '&' || (inName && c == '=') || (c == ' ' && !allowSpaces);
    };
    while (true) {
        const size_t nameStart = pos;
        while (pos < query.size() && !endsPart(query[pos], true)) ++pos;
        const std::string_view name = query.substr(nameStart, pos - nameStart);
        if (name.empty()) return;
        if (isExcluded(exclusions, name)) return;
        if (pos >= query.size() || query[pos] == ' ') {
            out[std::string(name)] = std::string();
            return;
        }
        if (query[pos] == '&') {
            // A pair without "=": an empty value, and the next pair after it.
            out[std::string(name)] = std::string();
            ++pos;
            continue;
        }
        ++pos;  // the "="
        const size_t valueStart = pos;
        while (pos < query.size() && !endsPart(query[pos], false)) ++pos;
        out[std::string(name)] = std::string(query.substr(valueStart, pos - valueStart));
        if (pos >= query.size() || query[pos] == ' ') return;
        ++pos;  // the "&"
    }
}

std::string buildQueryString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return buildPairs(pairs);
}

std::string buildQueryString(const QueryStringMap& pairs) { return buildPairs(pairs); }

std::string decodeQueryValue(std::string_view text) {
    std::string plus(text);
    for (char& c : plus)
        if (c == '+') c = ' ';
    return tools::urlDecode(std::string_view(plus));
}

}  // namespace net
