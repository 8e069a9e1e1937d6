/*
 * Turns numbers and byte counts into text for people, and writes and reads the short lists that
 * settings keep. formatNumber works on digit strings rather than on floating point, so its
 * rounding is exact in decimal. It takes its punctuation from userPunctuation, whose mutex-guarded
 * cache is the shared state here and is refilled when the environment names another locale. Both
 * the locale form and the fixed ',' form are grouped by groupDigits. The parsers of number lists
 * walk a position through the text with skipSpaces and readInt, and readInt moves that position
 * only on success.
 */
#include "tools/numberText.h"

#include "misc/stringHelpers.h"
#include "tools/istring.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <locale>
#include <mutex>
#include <system_error>
#include <vector>

namespace tools {

namespace {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How the user's locale writes numbers.
struct Punctuation {
    std::string decimalPoint = ".";
    std::string thousandsSeparator = ",";
    std::string grouping = "\3";  // group sizes from the right, the last repeating
};

// The name of the user's numeric locale, as the C library would take it
// from the environment: LC_ALL, else LC_NUMERIC, else LANG.
std::string numericLocaleName() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set, so the next one in the list decides.
        if (value && *value) return value;
    }
    return std::string();
}

// The user's numeric conventions, read from the locale's own data (never
// from the process's setlocale state, which the GUI changes). No locale, C
// or POSIX, or one that is not installed gives the English conventions.
Punctuation userPunctuation() {
    static std::mutex mutex;
    static std::string cachedKey = "\n";  // no real key
    // Starts as the English defaults, which also answer for an empty name without LOCPATH, whose
    // key is a lone line end.
    static Punctuation cached;
    const std::string name = numericLocaleName();
    const char* path = std::getenv("LOCPATH");
    // The GNU C library looks for locale data in LOCPATH, so the same name can stand for other
    // data once that variable changes.
    const std::string key = name + '\n' + (path ? path : "");
    // Held while the locale loads as well, so that cachedKey and cached always belong together.
    // Callers get a copy and need no lock.
    std::lock_guard<std::mutex> lock(mutex);
    if (key == cachedKey) return cached;
    Punctuation punctuation;
    if (!name.empty() && name != "C" && name != "POSIX" && name.compare(0, 2, "C.") != 0) {
        try {
            const std::locale locale(name.c_str());
            // The wide facet is read because a separator such as a no-break space takes several
            // bytes in UTF-8, which the one char of the narrow facet cannot hold.
            const auto& facet = std::use_facet<std::numpunct<wchar_t>>(locale);
            punctuation.decimalPoint = misc::wideToUtf8(std::wstring(1, facet.decimal_point()));
            punctuation.thousandsSeparator = misc::wideToUtf8(std::wstring(1, facet.thousands_sep()));
            punctuation.grouping = facet.grouping();
        } catch (const std::exception&) {
            // The constructor throws for a locale that is not installed. Starting over drops
            // fields that may already have been set.
            punctuation = Punctuation();
        }
    }
    cachedKey = key;
    cached = punctuation;
    return punctuation;
}

// Inserts the separator between the groups of an integer digit string.
std::string groupDigits(std::string_view digits, const std::string& separator, const std::string& grouping) {
    std::vector<std::size_t> cuts;  // positions from the right where a separator goes
    std::size_t at = 0;
    for (std::size_t g = 0;; g = std::min(g + 1, grouping.size() - 1)) {
        // An empty grouping has to leave here, before grouping.size() - 1 in the loop header could
        // wrap around.
        if (grouping.empty() || separator.empty()) break;
        const unsigned char size = static_cast<unsigned char>(grouping[g]);
        // By the C convention CHAR_MAX means no further grouping; the digits left of the last cut
        // then stay together.
        if (size == 0 || size >= CHAR_MAX) break;
        at += size;
        if (at >= digits.size()) break;
        cuts.push_back(at);
    }
    std::string out;
    out.reserve(digits.size() + cuts.size() * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t fromRight = digits.size() - i;
        if (i > 0 && std::find(cuts.begin(), cuts.end(), fromRight) != cuts.end()) out += separator;
        out += digits[i];
    }
    return out;
}

void skipSpaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && misc::isSpaceChar(text[pos])) ++pos;
}

// An integer at pos after optional white space and an optional sign; false
// (pos unchanged) when there is none or it does not fit an int.
bool readInt(std::string_view text, std::size_t& pos, int& value) {
    std::size_t i = pos;
    skipSpaces(text, i);
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::size_t digitsStart = i;
    long long number = 0;
    // The magnitude of INT_MIN is one more than INT_MAX: "-2147483648" is read and "2147483648" is
    // refused.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        number = number * 10 + (text[i] - '0');
        // Tested after each digit, so number stays far below the range of long long however many
        // digits follow.
        if (number > limit) return false;
    }
    if (i == digitsStart) return false;
    value = static_cast<int>(negative ? -number : number);
    pos = i;
    return true;
}

}  // namespace

std::string formatNumber(std::string_view number) {
    std::size_t i = 0;
    bool negative = false;
    if (i < number.size() && number[i] == '-') {
        negative = true;
        ++i;
    }
    std::size_t intStart = i;
    while (i < number.size() && isDigit(number[i])) ++i;
    std::string digits(number.substr(intStart, i - intStart));
    std::string fraction;
    if (i < number.size() && number[i] == '.') {
        std::size_t fracStart = ++i;
        while (i < number.size() && isDigit(number[i])) ++i;
        fraction = number.substr(fracStart, i - fracStart);
    }
    // "5." and ".5" pass, but a lone "-", a leading '+', blanks or anything after the digits do
    // not.
    if (i != number.size() || (digits.empty() && fraction.empty())) return "???";

    // Work on the digits of value * 100, rounded half away from zero.
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    // The last two digits of scaled are the decimals: "1234.5" has the fraction "500" here and
    // gives "123450".
    std::string scaled = digits + fraction.substr(0, 2);
    if (fraction[2] >= '5') {
        // Carries the rounding leftwards through the nines. "0.995" gives "099", which becomes
        // "100" and so 1.00; "9.995" gives "999", where the carry runs off the front and a '1' is
        // inserted for "1000".
        std::size_t k = scaled.size();
        while (k > 0 && scaled[k - 1] == '9') scaled[--k] = '0';
        if (k == 0)
            scaled.insert(scaled.begin(), '1');
        else
            ++scaled[k - 1];
    }
    std::size_t firstNonZero = scaled.find_first_not_of('0');
    // Judged after rounding, so "-0.004" loses its sign together with its digits.
    bool zero = firstNonZero == std::string::npos;
    // Empty for an input such as ".5", whose scaled is just "50"; the missing integer part is then
    // written as "0".
    std::string integerDigits = scaled.substr(0, scaled.size() - 2);
    std::size_t lead = integerDigits.find_first_not_of('0');
    integerDigits = lead == std::string::npos ? "0" : integerDigits.substr(lead);

    const Punctuation punctuation = userPunctuation();
    std::string out;
    if (negative && !zero) out += '-';
    out += groupDigits(integerDigits, punctuation.thousandsSeparator, punctuation.grouping);
    out += punctuation.decimalPoint;
    out += scaled.substr(scaled.size() - 2);
    // Only the literal ".00" goes: a locale with a decimal comma keeps ",00".
    if (out.size() > 2 && out.compare(out.size() - 3, 3, ".00") == 0) out.erase(out.size() - 3);
    return out;
}

std::string formatNumber(int number) { return formatNumber(std::to_string(number)); }

std::string formatWithThousands(unsigned int number) { return groupDigits(std::to_string(number), ",", "\3"); }

std::string formatByteSize(int64_t bytes, int precision) {
    // Negative counts come this way too, since the loop below compares only against positive
    // bounds.
    if (bytes < 1024) {
        auto count = static_cast<int32_t>(static_cast<uint64_t>(bytes) & 0xFFFFFFFFu);
        internal::istring text(14012, count);
        return text.format(static_cast<int>(count));
    }
    int unit = 14013;  // Kb
    double value = static_cast<double>(bytes) / 1024.0;
    // bound is the count at which the next unit starts. 5 Gb is 5368709120 bytes: it passes 2^20
    // and 2^30 but not 2^40, so value is divided twice more and unit ends at 14015. The limit on
    // unit also keeps bound from being shifted too far.
    for (int64_t bound = int64_t(1) << 20; bytes >= bound && unit < 14016; bound <<= 10) {
        value /= 1024.0;
        ++unit;
    }
    if (precision < 0) precision = 0;
    // With at most 30 decimals the longest result stays well inside buffer.
    if (precision > 30) precision = 30;
    char buffer[400];
    // std::to_chars ignores the locale, so the decimal point is '.' as the test for ".00" expects.
    // It writes no terminating NUL, hence the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    std::string number(buffer, result.ec == std::errc() ? result.ptr : buffer);
    // Can match only with a precision of 2; "5.000" stays as it is.
    if (number.size() > 3 && number.compare(number.size() - 3, 3, ".00") == 0) number.erase(number.size() - 3);
    return number + ' ' + internal::istring(unit);
}

std::string formatByteSizeText(std::string_view text) {
    std::size_t i = 0;
    skipSpaces(text, i);
    long long bytes = 0;
    const char* begin = text.data() + i;
    // Reads a leading '-' but no '+', and ignores what follows the digits: "2048 bytes" gives "2
    // Kb". A count too large for long long returns the text unchanged.
    auto result = std::from_chars(begin, text.data() + text.size(), bytes);
    if (result.ec != std::errc() || result.ptr == begin) return std::string(text);
    return formatByteSize(bytes, 2);
}

std::string writeIntList(const std::vector<int>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(numbers[i]);
    }
    return out;
}

bool parseIntList(std::vector<int>& out, std::string_view text) {
    out.clear();
    std::size_t pos = 0;
    skipSpaces(text, pos);
    while (pos < text.size()) {
        int value;
        if (!readInt(text, pos, value)) return false;
        out.push_back(value);
        skipSpaces(text, pos);
        if (pos == text.size()) break;
        // readInt has taken all adjoining digits, so a digit here means that white space separated
        // the two numbers and no ',' is needed.
        if (!isDigit(text[pos])) {
            if (text[pos] != ',') return false;
            ++pos;
        }
        // After a trailing ',' this reaches the end and the loop stops with success, while "1,,2"
        // fails in the next readInt.
        skipSpaces(text, pos);
    }
    return true;
}

std::string formatIntPairList(const std::vector<std::pair<int, int>>& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(pairs[i].first);
        out += '-';
        out += std::to_string(pairs[i].second);
    }
    return out;
}

bool parseIntPairList(std::vector<std::pair<int, int>>& out, std::string_view text) {
    out.clear();
    std::size_t pos = 0;
    int first;
    if (!readInt(text, pos, first)) return true;
    for (;;) {
        // The '-' has to follow the first number directly, as blanks are skipped only in front of
        // a number.
        if (pos >= text.size() || text[pos] != '-') return false;
        ++pos;
        int second;
        // readInt takes a sign of its own, so "5--3" reads as 5 and -3, the form formatIntPairList
        // writes for that pair.
        if (!readInt(text, pos, second)) return false;
        out.emplace_back(first, second);
        if (pos >= text.size() || text[pos] != ',') return true;
        ++pos;
        if (!readInt(text, pos, first)) return true;
    }
}

// Nothing is escaped: for parseNameValueList to read the same map back, names must hold no '=' or
// line end and values no line end.
std::string formatNameValueList(const std::map<std::string, std::string>& values) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : values) {
        if (!first) out += '\n';
        first = false;
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

void parseNameValueList(std::string_view text, std::map<std::string, std::string>& values) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t equals = text.find('=', pos);
        if (equals == std::string_view::npos) break;
        // Searched from behind the first '=', so later ones belong to the value: "a=b=c" gives the
        // name "a" and the value "b=c".
        std::size_t lineEnd = text.find('\n', equals + 1);
        std::size_t valueEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        // emplace leaves an existing entry alone, so the first of two lines with the same name
        // wins as well.
        values.emplace(std::string(text.substr(pos, equals - pos)),
                       std::string(text.substr(equals + 1, valueEnd - equals - 1)));
        if (lineEnd == std::string_view::npos) break;
        pos = lineEnd + 1;
    }
}

}  // namespace tools
