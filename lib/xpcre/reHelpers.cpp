// Validity test, escaping, span texts, list filtering and the match dump.

#include "misc/textRenderings.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"
#include "xpcre/pcre2Api.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string_view>

namespace xpcre {

namespace {

// The pattern is compiled only for its outcome: the code is released at once and the error number
// is dropped, so a caller learns that a pattern is bad but not why. PCRE2_UTF makes text that is
// not valid UTF invalid as a pattern too.
template <int Width>
bool compiles(const typename internal::Pcre2<Width>::Char* pattern, size_t length) {
    int errorCode = 0;
    auto* code = internal::compilePattern<Width>(pattern, length, PCRE2_UTF, false, errorCode);
    if (!code) return false;
    internal::Pcre2<Width>::codeFree(code);
    return true;
}

// A hyphen is not in the set, so inside a character class an escaped "a-z" would still read as a
// range.
constexpr std::string_view kSpecial = "()[]{}.^$*+?\\|";

// Not idempotent: "a.b" becomes "a\.b", and a second pass escapes the new backslash as well.
template <class Text>
void escapeSpecial(Text& text) {
    Text result;
    result.reserve(text.size() + text.size() / 4);
    for (auto c : text) {
        // The range test must come before the cast. U+012E cut to a char would be 0x2E, a dot, and
        // would wrongly get a backslash.
        if (c >= 0 && c < 128 && kSpecial.find(static_cast<char>(c)) != std::string_view::npos) result += '\\';
        result += c;
    }
    text.swap(result);
}

// Offsets count the text's own units, bytes or wide characters. A group that took no part,
// (-1,-1), gives the same empty result as a group that matched nothing.
template <class Text>
Text coveredText(const Text& text, const Span& span) {
    // With the first two tests passed, the end cannot be negative, so the cast to size_t is exact.
    // For "hello", (1,3) gives "el" and (3,9) gives nothing.
    if (span.first < 0 || span.second < span.first || static_cast<size_t>(span.second) > text.size()) return Text();
    return text.substr(static_cast<size_t>(span.first), static_cast<size_t>(span.second - span.first));
}

// Appends pointers into the list, in list order, so they hold only while the list is neither
// changed nor destroyed. If a match throws, the pointers added before it stay in the output.
template <class Re, class Text>
void filterList(std::vector<const Text*>& out, const Re& re, const std::vector<Text>& list) {
    for (const Text& item : list)
        if (re.match(item)) out.push_back(&item);
}

// The seven leading blanks equal the width of the "%5zu: " row label, which puts the 0 above the
// first character of a row.
constexpr const char* kRuler =
    "       0----+----1----+----2----+----3----+----4----+----5----+----6----+----7----+----8----+----9----+----";

// One unit takes one column, so row label plus column gives the offset used in spans. An empty
// subject writes just the two line ends.
template <class Text>
void writeSubject(std::ostream& os, const Text& subject, const char* prefix) {
    for (size_t i = 0; i < subject.size(); ++i) {
        if (i % 100 == 0) {
            if (i != 0) os << '\n';
            if (i % 1000 == 0) os << prefix << kRuler << '\n';
            char number[32];
            std::snprintf(number, sizeof number, "%5zu: ", i);
            os << prefix << number;
        }
        const auto c = subject[i];
        // Bytes above 126 become a dot whether char is signed or not: as negative values they fail
        // the first test, otherwise the second.
        os << (c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
    os << "\n\n";
}

std::string printable(const std::string& text) { return misc::printableString(text.data(), text.size()); }

// U+00E9 becomes <00E9>. A '<' in the text itself is copied unchanged, so the output cannot be
// turned back with certainty.
std::string printable(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
        } else {
            out += '<';
            out += misc::toHexUnsigned(4, static_cast<uint32_t>(c));
            out += '>';
        }
    }
    return out;
}

template <class Text>
void dump(std::ostream& log, const Text& subject, const Spans& spans, bool showSubject, const char* linePrefix) {
    xlog::LogLineBuffer buffer(log);
    std::ostream& os = buffer.stream();
    // Streaming a null char pointer is not allowed, so null counts as no prefix.
    const char* prefix = linePrefix ? linePrefix : "";
    if (showSubject) writeSubject(os, subject, prefix);
    if (spans.empty()) {
        os << prefix << "No matches." << '\n';
        return;
    }
    for (const Span& span : spans)
        os << prefix << '[' << span.first << ',' << span.second << ']' << " -> "
           << printable(coveredText(subject, span)) << '\n';
}

}  // namespace

// Null is reported as invalid before strlen could read it. The pointer form ends at the first NUL,
// while the string form passes its full size.
bool isValidRe(const char* pattern) { return pattern && compiles<8>(pattern, std::strlen(pattern)); }
bool isValidRe(const std::string& pattern) { return compiles<8>(pattern.data(), pattern.size()); }
bool isValidReW(const wchar_t* pattern) { return pattern && compiles<32>(pattern, std::wcslen(pattern)); }
bool isValidReW(const std::wstring& pattern) { return compiles<32>(pattern.data(), pattern.size()); }

void escapeRe(std::string& text) { escapeSpecial(text); }
void escapeReW(std::wstring& text) { escapeSpecial(text); }

std::string spanText(const std::string& text, const Span& span) { return coveredText(text, span); }
std::wstring spanText(const std::wstring& text, const Span& span) { return coveredText(text, span); }

void filterMatching(std::vector<const std::string*>& out, const CompiledRe& re, const std::vector<std::string>& list) {
    filterList(out, re, list);
}

void filterMatching(std::vector<const std::wstring*>& out, const CompiledReW& re,
                    const std::vector<std::wstring>& list) {
    filterList(out, re, list);
}

void dumpMatches(std::ostream& log, const std::string& subject, const Spans& spans, bool showSubject,
                 const char* linePrefix) {
    dump(log, subject, spans, showSubject, linePrefix);
}

void dumpMatchesW(std::ostream& log, const std::wstring& subject, const Spans& spans, bool showSubject,
                  const char* linePrefix) {
    dump(log, subject, spans, showSubject, linePrefix);
}

}  // namespace xpcre
