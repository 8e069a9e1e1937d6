#include "admin/kywdmap/keywordMap.h"

#include "kywdmap/istring.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iostream>

using kywdmap::internal::istring;

namespace {

// The block's first string, checked with the others at start-up.
i18n::IstringGuard moduleNameGuard(kywdmap::internal::stringChain(), 10500);

bool isQuote(char c) { return c == '"' || c == '\''; }
// The cast matters: std::isspace is undefined for a negative char, which a byte above 127 can be.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A ' or " outside a quoted run opens one, the same character closes it;
// both are dropped. The other quote character inside a run is kept.
std::string withoutQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Holds the quote character of the run being read, 0 outside one. A run that is not closed
    // goes on to the end, so it's becomes its.
    char open = 0;
    for (char c : text) {
        if (open) {
            if (c == open) {
                open = 0;
                continue;
            }
        } else if (isQuote(c)) {
            open = c;
            continue;
        }
        out += c;
    }
    return out;
}

bool equalsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// ---- holders -------------------------------------------------------------------

void CAssignmentArg::reset() {
    CArg::reset();
    setValue(nullptr, false);
}

// The pointer belongs to the holder and is good only until the next setValue or reset.
const char* CAssignmentArg::getItem(int index) const {
    if (index < 0 || index >= getItemCount()) return nullptr;
    return items_[static_cast<size_t>(index)].c_str();
}

// A null text means no value, an empty one a value without items, so getValue gives null for the
// first and "" for the second. The text must not point into this holder's own value or items,
// which are cleared before it is copied.
void CAssignmentArg::setValue(const char* text, bool stripQuotes) {
    value_.clear();
    items_.clear();
    hasValue_ = false;
    if (!text) return;
    hasValue_ = true;
    const std::string s(text);
    value_ = stripQuotes ? withoutQuotes(s) : s;
    if (s.empty()) return;
    size_t i = 0;
    // Items are cut from the raw text because its quotes decide which separators count. With
    // quotes stripped, the value a, 'b;c',d gives a then b;c then d. White space before an item is
    // skipped, white space after it is kept.
    for (;;) {
        while (i < s.size() && isSpace(s[i])) ++i;
        std::string item;
        char open = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (open) {
                if (c == open) open = 0;
            } else if (isQuote(c)) {
                open = c;
            } else if (c == ',' || c == ';') {
                break;
            }
            item += c;
        }
        items_.push_back(stripQuotes ? withoutQuotes(item) : item);
        // Tested before the separator is stepped over, so a separator at the very end starts one
        // more, empty item: "a," gives "a" and "".
        if (i >= s.size()) break;
        ++i;  // the separator
    }
}

// ---- matching ------------------------------------------------------------------

bool keywordMatches(const char* keyword, const std::string& text) {
    if (!keyword) return false;
    const size_t m = std::strlen(keyword);
    const size_t n = text.size();
    // Every character of the text stands for one of the keyword.
    if (n > m) return false;
    // A text that spells the keyword's first words whole names those words
    // alone: its last letter is not read again as the next word's capital
    // ("Auto" is the start of every Auto switch, not AutoOptimize's "AO").
    if (n < m && !std::islower(static_cast<unsigned char>(keyword[n]))) {
        bool prefix = true;
        for (size_t i = 0; i < n && prefix; ++i)
            prefix = std::toupper(static_cast<unsigned char>(text[i])) ==
                     std::toupper(static_cast<unsigned char>(keyword[i]));
        if (prefix) return false;
    }
    // can[j]: the rest of the keyword from the current position matches the
    // text from j on; filled from the keyword's end backwards.
    std::vector<char> can(n + 1, 0), next(n + 1, 0);
    next[n] = 1;
    for (size_t i = m; i-- > 0;) {
        const unsigned char k = static_cast<unsigned char>(keyword[i]);
        const bool skippable = std::islower(k) != 0;
        for (size_t j = 0; j <= n; ++j) {
            bool ok = skippable && next[j];
            if (!ok && j < n)
                ok = std::toupper(static_cast<unsigned char>(text[j])) == std::toupper(k) && next[j + 1];
            can[j] = ok ? 1 : 0;
        }
        std::swap(can, next);
    }
    return next[0] != 0;
}

// Writes the number only on success. The base comes from the prefix: 0x1F gives 31, 017 gives 15,
// and 08 is refused because 8 is no octal digit.
bool parseKeywordNumber(const std::string& text, int& number) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        base = 8;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        const char* found = c ? std::strchr(kDigits, c) : nullptr;
        if (!found) return false;
        const unsigned digit = static_cast<unsigned>(found - kDigits);
        if (digit >= base) return false;
        // The limit is tested after every digit, so the 64-bit value cannot overflow before the
        // test catches it.
        value = value * base + digit;
        // Thirty-two bits, as the holders keep them.
        if (value > UINT32_MAX) return false;
    }
    // The sign is applied to the 32-bit pattern in unsigned arithmetic, where wrapping is defined.
    // So -1 and 4294967295 both end up as -1.
    const uint32_t bits = static_cast<uint32_t>(value);
    number = static_cast<int>(negative ? 0u - bits : bits);
    return true;
}

// ---- the map -------------------------------------------------------------------

CKeywordMap::CKeywordMap(const KeywordEntry* table) : table_(table) {}

bool CKeywordMap::parseCommandLine(const char* text) {
    helpRequested = false;
    unknownTokens.clear();
    if (!text) return true;
    const std::string line(text);
    bool ok = true;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && !isSpace(line[i])) {
            if (isQuote(line[i])) {
                // Jumps over the whole quoted run so that its white space does not end the token:
                // Path="a b" stays one token. Without a closing quote the token takes the rest of
                // the line.
                const size_t close = line.find(line[i], i + 1);
                i = close == std::string::npos ? line.size() : close + 1;
            } else {
                ++i;
            }
        }
        if (!processToken(line.substr(start, i - start), true)) ok = false;
    }
    return ok;
}

bool CKeywordMap::parseArguments(const std::vector<std::string>& arguments) {
    helpRequested = false;
    unknownTokens.clear();
    bool ok = true;
    for (const std::string& argument : arguments)
        if (!processToken(argument, false)) ok = false;
    return ok;
}

std::string CKeywordMap::errorText(int code, const std::string& text) {
    switch (code) {
    case kUnknownKeyword:
        return "Unknown keyword: " + text;
    case kUnknownKeywordType:
        return "Unknown keyword type: " + text;
    case kKeywordUsedIncorrectly:
        return "Keyword is being used incorrectly: " + text;
    case kKeywordTypeMismatch:
        return "Keyword type error in keyword map for keyword: " + text;
    case kInvalidNumber:
        return "Invalid numeric value: " + text;
    default:
        return "Unknown CKeywordMap error code: " + std::to_string(code);
    }
}

void CKeywordMap::reportError(int code, const std::string& text) {
    // Tested here and not by the callers, so an override still receives the errors when quiet is
    // set.
    if (quiet) return;
    std::cerr << errorText(code, text) << std::endl;
}

bool CKeywordMap::processToken(const std::string& token, bool stripQuotes) {
    // The prefix is tested before "=", so -Name=5 is looked up as a switch called Name=5.
    if (!token.empty() && (token[0] == '+' || token[0] == '-' || token[0] == '/')) {
        // When unknown tokens are collected, a help request such as -h that no switch entry
        // matches is put with them, and helpRequested stays false.
        if (collectUnknown && !findEntry(kKeywordSwitch, token.substr(1), false)) {
            unknownTokens.push_back(token);
            return true;
        }
        return processSwitch(token);
    }
    // An assignment with an unknown name is an error even when unknown tokens are collected.
    if (token.find('=') != std::string::npos) return processAssignment(token, stripQuotes);
    if (const KeywordEntry* entry = findEntry(kKeywordBare, token, true)) {
        entry->argument->present = true;
        return true;
    }
    if (collectUnknown) {
        unknownTokens.push_back(token);
        return true;
    }
    reportError(kUnknownKeyword, token);
    return false;
}

bool CKeywordMap::processSwitch(const std::string& token) {
    const std::string name = token.substr(1);
    if (const KeywordEntry* entry = findEntry(kKeywordSwitch, name, true)) {
        auto* holder = static_cast<CSwitchArg*>(entry->argument);
        holder->present = true;
        holder->on = token[0] != '-';
        return true;
    }
    // "--help" too, as every other program of the system takes it.
    if (equalsNoCase(name, "H") || equalsNoCase(name, "HELP") || name == "?" || equalsNoCase(token, "--help")) {
        helpRequested = true;
        return true;
    }
    reportError(kUnknownKeyword, token);
    return false;
}

bool CKeywordMap::processAssignment(const std::string& token, bool stripQuotes) {
    // Only the first "=" divides, so Name=a=b gives the value a=b.
    const size_t equals = token.find('=');
    const std::string name = token.substr(0, equals);
    const std::string value = token.substr(equals + 1);
    // This first search stays silent because the name may still belong to a number entry; the
    // second one reports.
    const KeywordEntry* entry = findEntry(kKeywordAssignment, name, false);
    if (!entry) entry = findEntry(kKeywordNumber, name, true);
    if (!entry) {
        reportError(kUnknownKeyword, token);
        return false;
    }
    if (entry->type == kKeywordAssignment) {
        auto* holder = static_cast<CAssignmentArg*>(entry->argument);
        holder->present = true;
        holder->setValue(value.c_str(), stripQuotes);
        return true;
    }
    int number = 0;
    if (!parseKeywordNumber(value, number)) {
        reportError(kInvalidNumber, value);
        return false;
    }
    auto* holder = static_cast<CNumberArg*>(entry->argument);
    holder->number = number;
    holder->present = true;
    return true;
}

// Table order decides when a short form fits several entries of the type: AS picks whichever of
// AutoStart and AutoStop comes first. Matches of other types are passed over, so one keyword may
// serve as both a switch and an assignment.
const KeywordEntry* CKeywordMap::findEntry(int type, const std::string& text, bool report) {
    bool otherTypeMatched = false;
    for (const KeywordEntry* entry = table_; entry && entry->keyword; ++entry) {
        if (!keywordMatches(entry->keyword, text)) continue;
        // A holder of another kind than its entry is a fault of the table:
        // storing into it would write the wrong object. It is always said.
        if (!entry->argument || entry->argument->getType() != entry->type) {
            reportError(kKeywordTypeMismatch, entry->keyword);
            return nullptr;
        }
        if (entry->type == type) return entry;
        otherTypeMatched = true;
    }
    if (report && otherTypeMatched) reportError(kKeywordUsedIncorrectly, text);
    return nullptr;
}

void CKeywordMap::listArguments(std::ostream& out, const char* prefix, bool usageMode) const {
    size_t width = 0;
    for (const KeywordEntry* entry = table_; entry && entry->keyword; ++entry) {
        size_t length = std::strlen(entry->keyword);
        if (usageMode && entry->type >= kKeywordSwitch && entry->type <= kKeywordNumber) ++length;
        width = std::max(width, length);
    }
    const size_t column = width + 2;
    for (const KeywordEntry* entry = table_; entry && entry->keyword; ++entry) {
        const CArg* holder = entry->argument;
        std::string head;
        // The usage shows the form that switches the keyword on: a switch
        // that is off would be listed as "-", which keeps it off.
        if (usageMode && entry->type == kKeywordSwitch) head += "/";
        head += entry->keyword;
        if (usageMode && (entry->type == kKeywordAssignment || entry->type == kKeywordNumber)) head += "=";
        out << (prefix ? prefix : "") << head << std::string(column + 1 - std::min(head.size(), column), ' ');
        if (usageMode) {
            out << (entry->help ? entry->help : "");
        } else if (entry->type == kKeywordBare) {
            out << istring(holder && holder->present ? 10501 : 10502);
        } else if (const auto* sw = dynamic_cast<const CSwitchArg*>(holder)) {
            out << istring(sw->on ? 10503 : 10504);
        } else if (const auto* assignment = dynamic_cast<const CAssignmentArg*>(holder)) {
            for (int i = 0; i < assignment->getItemCount(); ++i)
                out << openQuote << assignment->getItem(i) << closeQuote << ' ';
        } else if (const auto* number = dynamic_cast<const CNumberArg*>(holder)) {
            out << number->number;
        }
        out << "\n";
    }
}
