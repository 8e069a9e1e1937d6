#pragma once
// URL query strings: name=value pairs joined by "&".
//
// The parser takes the text as it is (percent escapes and "+" stay), so
// that a name such as "token" cannot slip past the exclusion list in an
// encoded spelling; callers decode the values they use with
// decodeQueryValue. The builder percent-encodes every name and value.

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
// ("token\0"), or null.
void parseQueryString(QueryStringMap& out, const char* exclusions, std::string_view query, bool allowSpaces);

// name=value pairs in the given order, each part percent-encoded (only the
// unreserved characters are kept), joined by "&"; no leading "?".
std::string buildQueryString(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string buildQueryString(const QueryStringMap& pairs);

// A name or value of a query as text: "+" is a blank, "%XX" that byte.
std::string decodeQueryValue(std::string_view text);

}  // namespace net
