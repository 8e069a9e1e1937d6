/*
 * Splits narrow and wide text into words and joins words into one text. The splitting overloads
 * for containers wrap the container in a sink and pass it to a single shared loop, which finds the
 * word bounds, while the sink's flags decide on trimming and on dropping empty words. Null
 * separators mean white space. Containers of views point into the text that was split, so that
 * text must outlive them.
 */
#include "tools/words.h"

#include <cstring>
#include <cwchar>
#include <optional>

namespace tools {

namespace {

bool isSeparator(char c, const char* separators) {
    if (!separators) return misc::isSpaceChar(c);
    // strchr also finds the terminating NUL of the separator list, so without the first test a NUL
    // inside the text would split it.
    return c != '\0' && std::strchr(separators, c) != nullptr;
}

bool isSeparator(wchar_t c, const wchar_t* separators) {
    if (!separators) return misc::isSpaceCharWide(c);
    return c != L'\0' && std::wcschr(separators, c) != nullptr;
}

// Two overloads under one name let the template below trim either character type.
void trimView(std::string_view& word) { misc::trimRef(word); }
void trimView(std::wstring_view& word) { misc::trimRefWide(word); }

// Trimming comes before the empty test, so a word of blanks only is dropped when both flags are
// set. Quoted words do not pass through here.
template <class CharT>
void addByWordRule(IAddWord<CharT>& sink, std::basic_string_view<CharT> word) {
    if (sink.trimWords) trimView(word);
    if (word.empty() && sink.skipEmptyWords) return;
    sink.addWord(word);
}

// Outside quotes wordStart marks where the current word begins; inside them openQuote marks the
// opening quote and wordStart is unset. Splitting a "b c" d at white space with quotes honoured
// gives a, then b c, then d, besides empty words around the quotes that go to the word rule.
template <class CharT>
void splitWordsImpl(IAddWord<CharT>& sink, std::basic_string_view<CharT> text, const CharT* separators,
                    bool honourQuotes) {
    // The sink is cleared before the test for empty text, so an empty text gives no word at all,
    // not one empty word.
    sink.clear();
    if (text.empty()) return;
    std::optional<std::size_t> wordStart = 0;
    std::optional<std::size_t> openQuote;
    for (std::size_t i = 0; i < text.size(); ++i) {
        CharT c = text[i];
        if (honourQuotes && c == CharT('"')) {
            if (!openQuote) {
                openQuote = i;
                // A quote also ends the word before it: ab"cd" gives ab and cd.
                if (wordStart) addByWordRule(sink, text.substr(*wordStart, i - *wordStart));
                wordStart.reset();
            } else {
                // The quoted part goes straight to the sink, neither trimmed nor tested for being
                // empty. With quotes at 2 and 6, three characters from 3 on are taken.
                sink.addWord(text.substr(*openQuote + 1, i - *openQuote - 1));
                openQuote.reset();
                // The next word starts right after the closing quote, even without a separator
                // between them.
                wordStart = i + 1;
            }
        } else if (openQuote) {
            // inside quotes separators have no effect
        } else if (isSeparator(c, separators)) {
            // wordStart is always set outside quotes: a closing quote set it
            std::size_t start = wordStart.value_or(i);
            addByWordRule(sink, text.substr(start, i - start));
            wordStart = i + 1;
        }
    }
    // A quote that is never closed takes the rest of the text, separators included, as one word.
    if (openQuote) {
        sink.addWord(text.substr(*openQuote + 1));
    } else {
        // A text ending in a separator leaves an empty last word here: "a," split at the comma
        // gives "a" and "", the latter subject to the word rule.
        std::size_t start = wordStart.value_or(text.size());
        addByWordRule(sink, text.substr(start));
    }
}

// The separator is put before each word but the first, tracked by a flag since sets have no index.
// Empty words keep their separators: "a", "" and "b" joined with a comma give "a,,b".
template <class Container>
std::string joinRange(const Container& words, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& word : words) {
        if (!first) out.append(separator);
        out.append(word);
        first = false;
    }
    return out;
}

}  // namespace

void splitWords(IAddWord<char>& sink, std::string_view text, const char* separators, bool honourQuotes) {
    splitWordsImpl<char>(sink, text, separators, honourQuotes);
}

void splitWords(IAddWord<wchar_t>& sink, std::wstring_view text, const wchar_t* separators, bool honourQuotes) {
    splitWordsImpl<wchar_t>(sink, text, separators, honourQuotes);
}

// Neither trims nor drops, so positions are kept: "a, ,b" split at commas gives "a", " " and "b".
// The overload for strings below gives just "a" and "b" for the same text.
void splitWords(std::vector<std::string_view>& words, std::string_view text, const char* separators) {
    AddSplitWordToStringRefVector<char> sink(words, false, false);
    splitWords(sink, text, separators, false);
}

void splitWords(std::vector<std::wstring_view>& words, std::wstring_view text, const wchar_t* separators,
                bool trimWords, bool skipEmptyWords) {
    AddSplitWordToStringRefVector<wchar_t> sink(words, trimWords, skipEmptyWords);
    splitWords(sink, text, separators, false);
}

void splitWords(std::vector<std::string>& words, std::string_view text, const char* separators) {
    AddSplitWordToStringVector<char> sink(words, true, true);
    splitWords(sink, text, separators, false);
}

void splitWords(std::vector<std::wstring>& words, std::wstring_view text, const wchar_t* separators,
                bool trimWords, bool skipEmptyWords) {
    AddSplitWordToStringVector<wchar_t> sink(words, trimWords, skipEmptyWords);
    splitWords(sink, text, separators, false);
}

// Dropping empty words makes a run of blanks act as one separator.
void splitAtWhiteSpace(std::vector<std::string_view>& words, std::string_view text) {
    AddSplitWordToStringRefVector<char> sink(words, false, true);
    splitWords(sink, text, nullptr, false);
}

void splitAtWhiteSpace(std::vector<std::wstring_view>& words, std::wstring_view text, bool honourQuotes) {
    AddSplitWordToStringRefVector<wchar_t> sink(words, false, true);
    splitWords(sink, text, nullptr, honourQuotes);
}

void splitAtWhiteSpace(std::vector<std::string>& words, std::string_view text) {
    AddSplitWordToStringVector<char> sink(words, false, true);
    splitWords(sink, text, nullptr, false);
}

void splitAtWhiteSpace(std::vector<std::wstring>& words, std::wstring_view text, bool honourQuotes) {
    AddSplitWordToStringVector<wchar_t> sink(words, false, true);
    splitWords(sink, text, nullptr, honourQuotes);
}

// A set holds equal words once and in sorted order, so the order in the text is lost.
void splitAtWhiteSpace(std::set<std::string_view>& words, std::string_view text, bool honourQuotes) {
    AddSplitWordToStringRefSet<char> sink(words);
    splitWords(sink, text, nullptr, honourQuotes);
}

void splitAtWhiteSpace(std::set<std::wstring_view>& words, std::wstring_view text, bool honourQuotes) {
    AddSplitWordToStringRefSet<wchar_t> sink(words);
    splitWords(sink, text, nullptr, honourQuotes);
}

void splitAtWhiteSpace(std::set<std::string>& words, std::string_view text, bool honourQuotes) {
    AddSplitWordToStringSet<char> sink(words);
    splitWords(sink, text, nullptr, honourQuotes);
}

void splitAtWhiteSpace(std::set<std::wstring>& words, std::wstring_view text, bool honourQuotes) {
    AddSplitWordToStringSet<wchar_t> sink(words);
    splitWords(sink, text, nullptr, honourQuotes);
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    return joinRange(words, separator);
}
std::string join(const std::vector<std::string_view>& words, std::string_view separator) {
    return joinRange(words, separator);
}
// The view covers the parameter itself, which lives until the call returns; its length is
// explicit, so a NUL works as separator too.
std::string join(const std::vector<std::string>& words, char separator) {
    return joinRange(words, std::string_view(&separator, 1));
}
std::string join(const std::set<std::string>& words, std::string_view separator) {
    return joinRange(words, separator);
}
// Words come out in the order of the set's own comparison.
std::string join(const std::set<std::string, misc::LessNoCase>& words, std::string_view separator) {
    return joinRange(words, separator);
}
std::string joinChars(const std::set<std::string>& words, char separator) {
    return joinRange(words, std::string_view(&separator, 1));
}
std::string joinChars(const std::set<std::string, misc::LessNoCase>& words, char separator) {
    return joinRange(words, std::string_view(&separator, 1));
}

}  // namespace tools
