/*
 * Splits the arguments of a template token into words, and sorts these into bare words and
 * name=value pairs that can be looked up without regard to case. parse() takes one word at a time
 * from readWord(), and the character the cursor then stands on decides: an '=' makes the word a
 * name, anything else a bare word. The results are views into the text, except that a word with a
 * backslash lives in the cursor's pool. The list therefore holds on to that pool, which lets its
 * views outlast the cursor.
 */
#include "templateProcessor/paramArgs.h"

#include <cctype>

namespace templateProcessor {

namespace {

// The end value -1 is ruled out first, as the cast would turn it into the character 255.
bool isSpace(int c) { return c != TextCursor::end && std::isspace(static_cast<unsigned char>(c)); }

// Matters for quoted words, which may hold white space at their ends: parse() trims names and bare
// words with this, but not values.
std::string_view trimView(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view TextCursor::keep(std::string text) {
    if (!pool_) pool_ = std::make_shared<misc::StringPool>();
    return pool_->intern(text);
}

ParamArgs::ParamArgs(std::string_view text) { parseText(text); }

void ParamArgs::parseText(std::string_view text) {
    TextCursor cursor(text);
    parse(cursor);
}

// The new text is parsed into a list of its own, then the held entries are added behind it. With
// "x=2 y=3" held, prepending "x=1" gives x=1 and y=3. The pools of the temporary list must be
// taken over before it goes, since the moved views may point into them.
void ParamArgs::prependText(std::string_view text) {
    ParamArgs front(text);
    front.words.insert(front.words.end(), words.begin(), words.end());
    front.bareWords.insert(front.bareWords.end(), bareWords.begin(), bareWords.end());
    for (const auto& [name, value] : values) front.values.emplace(name, value);  // keeps front's own
    words = std::move(front.words);
    bareWords = std::move(front.bareWords);
    values = std::move(front.values);
    for (const auto& pool : front.pools_) keepPool(pool);
}

void ParamArgs::keepPool(const std::shared_ptr<misc::StringPool>& pool) {
    if (!pool) return;
    for (const auto& p : pools_)
        if (p == pool) return;
    pools_.push_back(pool);
}

// An unquoted word ends before white space, '}' or, if asked, '=', and that character stays unread
// for parse() to judge. A quoted word ends at its closing quote, which is consumed, or at the end
// of the text.
std::string_view ParamArgs::readWord(TextCursor& cursor, bool stopAtEquals) {
    bool quoted = false;
    if (cursor.peek() == '"') {
        cursor.advance();
        quoted = true;
    }
    const std::size_t start = cursor.position();
    std::size_t stop = start;
    std::string unescaped;
    bool escaped = false;
    for (;;) {
        int c = cursor.peek();
        if (c == TextCursor::end) {
            stop = cursor.position();
            break;
        }
        if (c == '\\') {
            if (!escaped) {
                // The first backslash ends the use of a plain view: what was read so far is copied
                // and the rest added to it, so a\=b becomes "a=b". A backslash at the very end is
                // dropped.
                unescaped.assign(cursor.text().substr(start, cursor.position() - start));
                escaped = true;
            }
            cursor.advance();
            int next = cursor.peek();
            if (next == TextCursor::end) {
                stop = cursor.position();
                break;
            }
            unescaped.push_back(static_cast<char>(next));
            cursor.advance();
            continue;
        }
        if (quoted) {
            if (c == '"') {
                stop = cursor.position();
                cursor.advance();
                break;
            }
        } else if (isSpace(c) || c == '}' || (stopAtEquals && c == '=')) {
            stop = cursor.position();
            break;
        }
        if (escaped) unescaped.push_back(static_cast<char>(c));
        cursor.advance();
    }
    if (escaped) return cursor.keep(std::move(unescaped));
    return cursor.text().substr(start, stop - start);
}

void ParamArgs::parse(TextCursor& cursor) {
    for (;;) {
        while (isSpace(cursor.peek())) cursor.advance();
        int c = cursor.peek();
        if (c == TextCursor::end) {
            // A 0xFF ends the arguments; what follows it is plain text again.
            cursor.advance();
            break;
        }
        if (c == '}') {
            cursor.advance();
            break;
        }
        const std::size_t before = cursor.position();
        std::string_view word = trimView(readWord(cursor, true));
        if (!word.empty()) {
            words.push_back(word);
            // The '=' must follow the name directly: "a =b" gives two bare words. A repeated name
            // keeps its last value, and "x= y" gives x an empty value and a bare word y.
            if (cursor.peek() == '=') {
                cursor.advance();
                values[word] = readWord(cursor, false);
            } else {
                bareWords.push_back(word);
            }
        } else if (cursor.peek() == '=') {
            // Steps over an '=' with no name before it, which readWord() would otherwise stop at
            // again and again.
            cursor.advance();
        } else if (cursor.position() == before) {
            cursor.advance();  // cannot happen with the rules above; never loop forever
        }
    }
    keepPool(cursor.pool());
}

bool ParamArgs::hasFlag(std::string_view word) const {
    // Equal lengths turn the prefix test into a comparison of whole words.
    for (std::string_view w : bareWords)
        if (w.size() == word.size() && misc::startsWithNoCaseRef(w, word)) return true;
    return false;
}

namespace {

// Past this many values a name is looked up in the tree.
constexpr std::size_t kValuesScanned = 8;

// Most tokens carry a value or two, and most names a lookup asks for are
// not among them: their lengths alone settle most, where the tree's walk
// compared letters at each step.
ParamArgs::ValueMap::const_iterator findValue(const ParamArgs::ValueMap& values, std::string_view name) {
    if (values.size() > kValuesScanned) return values.find(name);
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it->first.size() == name.size() && misc::startsWithNoCaseRef(it->first, name)) return it;
    return values.end();
}

}  // namespace

bool ParamArgs::getValue(std::string_view name, std::string_view* value) const {
    auto it = findValue(values, name);
    if (it == values.end()) return false;
    if (value) *value = it->second;
    return true;
}

// An empty value still counts as found. The result may be a view of the caller's default, so that
// text must outlive its use.
std::string_view ParamArgs::getValueOr(std::string_view name, std::string_view defaultValue) const {
    auto it = findValue(values, name);
    return it == values.end() ? defaultValue : it->second;
}

bool ParamArgs::isValue(std::string_view name, std::string_view text) const {
    auto it = findValue(values, name);
    if (it == values.end()) return false;
    return it->second.size() == text.size() && misc::startsWithNoCaseRef(it->second, text);
}

// Goes into both lists, as parse() does for a bare word, but without splitting or unescaping.
void ParamArgs::addBareWord(std::string_view word) {
    words.push_back(word);
    bareWords.push_back(word);
}

}  // namespace templateProcessor
