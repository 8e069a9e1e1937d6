#pragma once
// The query language of the SQLite engine, translated into an FTS5 MATCH
// expression. Every term leaves here as a double-quoted FTS5 string, so no
// character the user typed can act as FTS5 syntax; only the parser's own
// operators reach FTS5 as operators. The expression is bound to the
// statement, never written into SQL.
//
//   word            the word (its tokens as a phrase: e-mail finds "e mail")
//   "two words"     the phrase; a quote left open runs to the end
//   word*  "ph"*    words beginning with it
//   a b, a AND b    both
//   a OR b          either (AND binds tighter)
//   a NOT b         a without b; a query of exclusions alone is refused
//   ( ... )         grouping; a missing ")" is supplied, a stray one ignored
//   title:x         x in the title; content:x and description:x in the text
//
// Operators are the upper-case words only; a dangling operator is ignored.
// Control characters and bytes that are not UTF-8 count as blanks.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace search::internal {

// Longest query text accepted, in bytes.
inline constexpr size_t kMaxQueryLength = 65536;

struct TranslatedQuery {
    std::string expression;  // empty when the text holds nothing to search for
};

// Whether a term gives at least one token under the index's tokenizer.
using TokenCheck = std::function<bool(std::string_view term)>;

// Throws search::Exception for a text that cannot be searched (exclusions
// alone, too long). Terms without a letter or digit are dropped, and with
// a check so are those that give no token (punctuation and symbols beyond
// ASCII): FTS5 reads such a term as an empty phrase, which no row matches.
TranslatedQuery translateQuery(std::string_view text, const TokenCheck& givesToken = {});

// The engine's columns of the field names "title" and "description".
const char* columnOfField(std::string_view field);

}  // namespace search::internal
