#pragma once
// URL query strings: name=value pairs joined by "&".
//
// The parser takes the text as it is (percent escapes and "+" stay), so
// that a name such as "token" cannot slip past the exclusion list in an
// encoded spelling; callers decode the values they use with
// decodeQueryValue. The builder percent-encodes every name and value.

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using QueryStringMap = std::map<std::string, std::string>;

// Reads pairs into out (a repeated name takes the later value). Parsing
// stops at an empty name, at a name of the exclusion list (compared
// ignoring case; neither it nor anything after it is stored), at the end,
// or at a blank unless allowSpaces. A name without "=" gets an empty value.
// exclusions: NUL-terminated names ending with an empty name
// ("token\0"), or null. Map: any map of names to texts (the local HTTP
// interface keeps its arguments in one that ignores the case of names).
template <class Map>
void parseQueryString(Map& out, const char* exclusions, std::string_view query, bool allowSpaces);
// The pairs parseQueryString stores, in their order, each handed to
// visit(name, value) as views of the query (a later one of a name is to
// replace the earlier).
template <class Visit>
void forEachQueryPair(std::string_view query, const char* exclusions, bool allowSpaces, Visit&& visit);

// Whether name is on the exclusion list, ignoring case.
bool isQueryNameExcluded(const char* exclusions, std::string_view name);

// name=value pairs in the given order, each part percent-encoded (only the
// unreserved characters are kept), joined by "&"; no leading "?".
std::string buildQueryString(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string buildQueryString(const QueryStringMap& pairs);

// A name or value of a query as text: "+" is a blank, "%XX" that byte.
std::string decodeQueryValue(std::string_view text);

template <class Visit>
void forEachQueryPair(std::string_view query, const char* exclusions, bool allowSpaces, Visit&& visit) {
    size_t pos = 0;
    const auto endsPart = [&](char c, bool inName) {
        return c == '&' || (inName && c == '=') || (c == ' ' && !allowSpaces);
    };
    while (true) {
        const size_t nameStart = pos;
        while (pos < query.size() && !endsPart(query[pos], true)) ++pos;
        const std::string_view name = query.substr(nameStart, pos - nameStart);
        if (name.empty()) return;
        if (isQueryNameExcluded(exclusions, name)) return;
        if (pos >= query.size() || query[pos] == ' ') {
            visit(name, std::string_view());
            return;
        }
        if (query[pos] == '&') {
            // A pair without "=": an empty value, and the next pair after it.
            visit(name, std::string_view());
            ++pos;
            continue;
        }
        ++pos;  // the "="
        const size_t valueStart = pos;
        if (allowSpaces) {
            // Only the '&' ends a value: the library's search goes some
            // words at a step through a value as long as a token.
            const void* amp = std::memchr(query.data() + pos, '&', query.size() - pos);
            pos = amp ? static_cast<size_t>(static_cast<const char*>(amp) - query.data()) : query.size();
        }
        while (pos < query.size() && !endsPart(query[pos], false)) ++pos;
        visit(name, query.substr(valueStart, pos - valueStart));
        if (pos >= query.size() || query[pos] == ' ') return;
        ++pos;  // the "&"
    }
}

template <class Map>
void parseQueryString(Map& out, const char* exclusions, std::string_view query, bool allowSpaces) {
    forEachQueryPair(query, exclusions, allowSpaces,
                     [&](std::string_view name, std::string_view value) { out[std::string(name)] = std::string(value); });
}

}  // namespace net
