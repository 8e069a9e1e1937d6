#pragma once
// Numbers and byte counts for people ("1,234", "1.5 Mb") and the small list
// formats in which settings keep several numbers or name/value pairs on one
// line: "1,2,3", "0-3600,7200-9000" and "name=value" lines.
//
// Numbers for people (formatNumber) follow the user's locale, as the
// environment names it (LC_ALL, LC_NUMERIC, LANG): its decimal point,
// thousands separator and grouping; without a locale, or with C or POSIX,
// the English conventions. The other functions write fixed forms that no
// locale changes: formatWithThousands groups with ',', byte sizes use '.',
// and the list formats, which settings store and read back, hold plain
// decimal integers.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// A number text ('-', digits, optional '.' and digits) with grouped digits
// and two decimals (rounded half away from zero) in the user's locale, a
// trailing literal ".00" dropped: "1234" gives "1,234" and "1234.5"
// "1,234.50" in an English locale, "1.234,00" and "1.234,50" in a German
// one. Any other text gives "???".
std::string formatNumber(std::string_view number);
std::string formatNumber(int number);

// Decimal digits with ',' between groups of three.
std::string formatWithThousands(unsigned int number);

// Below 1024: "1 byte", "512 bytes"; otherwise the count in Kb, Mb, Gb or
// Tb with precision decimals, a trailing ".00" dropped: "1.50 Kb", "5 Gb".
std::string formatByteSize(int64_t bytes, int precision = 2);
// formatByteSize (precision 2) of a decimal count; the text itself when it
// does not start with a number.
std::string formatByteSizeText(std::string_view text);

// "1,2,3"; "" for no numbers.
std::string writeIntList(const std::vector<int>& numbers);
// Numbers separated by ',' or white space, blanks allowed around them, a
// trailing ',' accepted. False at the first bad character; the numbers read
// before it stay in out.
bool parseIntList(std::vector<int>& out, std::string_view text);

// "1-2,3-4".
std::string formatIntPairList(const std::vector<std::pair<int, int>>& pairs);
// Reads "first-second" pairs separated by ','. A text that starts with no
// number is an empty list; a first number without '-' or a '-' without a
// second number is an error; reading ends quietly at anything else.
bool parseIntPairList(std::vector<std::pair<int, int>>& out, std::string_view text);

// "name=value" lines joined by "\n", in map order, no line end after the
// last.
std::string formatNameValueList(const std::map<std::string, std::string>& values);
// Adds each "name=value" line to values; a name already present keeps its
// value. A rest without '=' ends the reading.
void parseNameValueList(std::string_view text, std::map<std::string, std::string>& values);

}  // namespace tools
