/*
 * Finds name=value pairs in a string through a cached regular expression, recording where each
 * name and value lies, and reduces other text to ASCII letters, digits, dots, hyphens and
 * underscores.
 */
#include <cctype>

#include "xml/document.h"
#include "xpcre/compiledRe.h"

namespace xml {

// The entries point into text instead of copying it, so text must outlive out and stay unchanged.
void parseAttributes(const std::string& text, std::vector<AttributeEntry>& out) {
    const xpcre::CompiledRe* re = xpcre::getCompiledRe("([(a-z0-9_]+)\\s*=\\s*", xpcre::Caseless);
    const size_t size = text.size();
    size_t offset = 0;
    xpcre::Spans spans;
    while (offset < size && re->match(text, &spans, 2, static_cast<int>(offset))) {
        if (spans.size() < 2 || spans[1].first < 0) break;
        AttributeEntry entry{text.data() + spans[1].first, static_cast<size_t>(spans[1].second - spans[1].first),
                             nullptr, 0};
        size_t v = static_cast<size_t>(spans[0].second);
        if (v >= size) {
            entry.value = text.data() + size;
            out.push_back(entry);
            break;
        }
        char quote = text[v];
        size_t valueStart = (quote == '\'' || quote == '"') ? v + 1 : v;
        // An unquoted value ends only at a space; without an end mark the value runs to the end of
        // the text.
        size_t end = text.find((quote == '\'' || quote == '"') ? quote : ' ', valueStart);
        if (end == std::string::npos) end = size;
        entry.value = text.data() + valueStart;
        entry.valueLength = end - valueStart;
        out.push_back(entry);
        // The closing quote cannot start a name, so the next search moves on.
        offset = end > offset ? end : offset + 1;
    }
}

std::string toXmlName(const std::string& text, bool collapseSlashes) {
    std::string out;
    out.reserve(text.size());
    char previous = 0;
    for (char c : text) {
        bool separator = c == '/' || c == '\\';
        // previous is the input character, even a dropped one, so c:\x gives c_x with collapsing
        // and c__x without, and a run of slashes leaves one underscore.
        bool drop = collapseSlashes && separator && (previous == '/' || previous == '\\' || previous == ':');
        previous = c;
        if (drop) continue;
        unsigned char u = static_cast<unsigned char>(c);
        bool allowed = u < 128 && (std::isalnum(u) || c == '.' || c == '-' || c == '_');
        out += allowed ? c : '_';
    }
    return out;
}

}  // namespace xml
