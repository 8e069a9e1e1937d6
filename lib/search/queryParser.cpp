/*
 * Turns the text a user typed into one FTS5 MATCH expression. translateQuery passes the text
 * through sanitise, which leaves well-formed UTF-8 without control characters, then through
 * tokenise, which cuts it into terms, parentheses, operators and field names, and lets Parser
 * build the result. Parser is a recursive descent over a shared cursor: parseAll calls parseOr,
 * which calls parseAnd, which calls parseUnary, and that goes back to parseOr for a group. Each
 * level returns finished expression text; an empty string means that nothing searchable was found,
 * and the callers drop it instead of joining it.
 */
#include "search/queryParser.h"

#include "search/exception.h"
#include "search/istring.h"

#include <memory>
#include <vector>

namespace search::internal {

namespace {

// Replaces control characters and every byte that does not belong to a
// well-formed UTF-8 sequence by a blank.
std::string sanitise(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        // A length still 0 after the three ranges marks a byte that cannot start a sequence: a
        // stray continuation byte, 0xC0, 0xC1 or anything above 0xF4.
        size_t length = 0;
        uint32_t minimum = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, cp = c & 0x07, minimum = 0x10000;
        }
        // The length is checked before the loop reads ahead, so a sequence cut off by the end of
        // the text is rejected without reading past it.
        bool ok = length != 0 && i + length <= text.size();
        // Each continuation byte adds six bits. For C3 A9 the lead gives 3, and (3 << 6) | 0x29
        // makes 0xE9.
        for (size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects values written in more bytes than they need (E0 80 80 gives 0, below the minimum
        // 0x800), values beyond Unicode's range and UTF-16 surrogates.
        if (ok && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += ' ';
            // Only the offending byte is skipped, so what follows is examined afresh: C3 61
            // becomes a blank and the letter a.
            ++i;
            continue;
        }
        // C1 controls count as blanks too.
        if (cp >= 0x80 && cp <= 0x9F) {
            out += ' ';
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// One comparison is enough because sanitise has already turned tabs, line breaks and other control
// characters into spaces.
bool isBlank(char c) { return c == ' '; }

// True when the term can yield a token: any letter or digit, or any
// non-ASCII character (left to the tokenizer).
bool hasTokenCharacters(std::string_view term) {
    for (char ch : term) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

enum class TokenKind { Term, Open, Close, And, Or, Not, Field };

struct Token {
    TokenKind kind;
    std::string text;  // the term, or the column of a field restriction
    bool prefix = false;
};

// Expects sanitised text. Malformed input is never an error here: an open quote, a lone colon or a
// stray parenthesis still gives tokens, and Parser decides what they are worth.
std::vector<Token> tokenise(const std::string& text) {
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '(') {
            tokens.push_back({TokenKind::Open, {}});
            ++i;
        } else if (c == ')') {
            tokens.push_back({TokenKind::Close, {}});
            ++i;
        } else if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {  // a doubled quote is no phrase
                i += 2;
                continue;
            }
            const size_t end = text.find('"', i + 1);
            Token token{TokenKind::Term,
                        text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1)};
            i = end == std::string::npos ? n : end + 1;
            // Stars count only directly after the closing quote, and several mean the same as one.
            while (i < n && text[i] == '*') {
                token.prefix = true;
                ++i;
            }
            tokens.push_back(std::move(token));
        } else {
            size_t end = i;
            while (end < n && !isBlank(text[end]) && text[end] != '(' && text[end] != ')' && text[end] != '"') ++end;
            std::string word = text.substr(i, end - i);
            // A field restriction: the name, a colon and what follows at once.
            const size_t colon = word.find(':');
            if (colon != std::string::npos && colon > 0) {
                const char* column = columnOfField(std::string_view(word).substr(0, colon));
                const bool followed = colon + 1 < word.size() || (end < n && (text[end] == '(' || text[end] == '"'));
                if (column && followed) {
                    tokens.push_back({TokenKind::Field, column});
                    // Moves just past the colon, not past the word, so the operand is scanned like
                    // any other text. With title:cat the step is 6 and the next round starts at
                    // "cat"; this is also how title:"two words" and title:(a b) work.
                    i += colon + 1;
                    continue;
                }
            }
            i = end;
            // Operators are compared before stars are stripped, so AND* is a prefix term. A quoted
            // "AND" never gets here and is a term too.
            if (word == "AND") {
                tokens.push_back({TokenKind::And, {}});
            } else if (word == "OR") {
                tokens.push_back({TokenKind::Or, {}});
            } else if (word == "NOT") {
                tokens.push_back({TokenKind::Not, {}});
            } else {
                Token token{TokenKind::Term, {}};
                // A word made only of stars ends up with empty text; parseUnary drops it later.
                while (!word.empty() && word.back() == '*') {
                    token.prefix = true;
                    word.pop_back();
                }
                token.text = std::move(word);
                tokens.push_back(std::move(token));
            }
        }
    }
    return tokens;
}

// Groups nest at most this deep; deeper parentheses only group nothing.
constexpr int kMaxDepth = 32;

// Serves a single translation. The token list is not changed after construction, so the pointers
// peek hands out stay valid while the cursor moves on.
class Parser {
public:
    Parser(std::vector<Token> tokens, const TokenCheck& givesToken)
        : tokens_(std::move(tokens)), givesToken_(givesToken) {}

    // parseOr stops only at the end or at a ")" that no group claimed. Stepping over that token
    // guarantees progress, and the pieces on both sides are joined: a ) b gives ("a" AND "b").
    std::string parseAll() {
        std::vector<std::string> parts;
        while (pos_ < tokens_.size()) {
            std::string part = parseOr();
            if (!part.empty()) parts.push_back(std::move(part));
            if (pos_ < tokens_.size()) ++pos_;  // a stray ")" (or an operator parseOr left)
        }
        return join(parts, " AND ");
    }

private:
    const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }

    // Two or more parts are wrapped in parentheses, so the result can be put into a larger
    // expression without FTS5's operator precedence regrouping it. A single part is returned bare.
    static std::string join(const std::vector<std::string>& parts, const char* op) {
        if (parts.empty()) return {};
        if (parts.size() == 1) return parts[0];
        std::string out = "(";
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) out += op;
            out += parts[i];
        }
        return out + ")";
    }

    std::string parseOr() {
        std::vector<std::string> parts;
        std::string first = parseAnd();
        if (!first.empty()) parts.push_back(std::move(first));
        while (const Token* t = peek()) {
            if (t->kind != TokenKind::Or) break;
            ++pos_;
            std::string next = parseAnd();
            if (!next.empty()) parts.push_back(std::move(next));
        }
        return join(parts, " OR ");
    }

    // Collects terms until a ")", an OR or the end, which it leaves for the caller. Neighbouring
    // terms are joined by AND whether or not the word was typed, so an AND token is merely
    // skipped.
    std::string parseAnd() {
        std::vector<std::string> parts;
        // The group's exclusions, joined into one NOT at the end: a NOT per
        // exclusion nested once more each, and FTS5 refuses expressions
        // nested deeper than a few hundred.
        std::vector<std::string> exclusions;
        while (const Token* t = peek()) {
            if (t->kind == TokenKind::Close || t->kind == TokenKind::Or) break;
            if (t->kind == TokenKind::And) {
                ++pos_;
                continue;
            }
            if (t->kind == TokenKind::Not) {
                ++pos_;
                const Token* after = peek();
                // The token after a dangling NOT is left in place, so in a NOT OR b the OR still
                // reaches parseOr.
                if (!after || after->kind == TokenKind::Close || after->kind == TokenKind::Or ||
                    after->kind == TokenKind::And || after->kind == TokenKind::Not) {
                    continue;  // dangling
                }
                std::string excluded = parseUnary();
                if (excluded.empty()) continue;
                // FTS5's NOT takes two operands, so a term to subtract from must already stand in
                // the same AND group. For that reason a OR NOT b is refused as well, and parts is
                // never empty once an exclusion has been stored.
                if (parts.empty()) throw Exception(istring(12250));
                exclusions.push_back(std::move(excluded));
                continue;
            }
            std::string part = parseUnary();
            if (!part.empty()) parts.push_back(std::move(part));
        }
        if (exclusions.empty()) return join(parts, " AND ");
        // Appended piece by piece: g++ 12 at -O3 warns about the concatenation.
        std::string grouped = "(";
        // Excluding b and then c equals excluding either: a NOT b NOT c becomes ("a" NOT ("b" OR
        // "c")).
        grouped += join(parts, " AND ");
        grouped += " NOT ";
        grouped += join(exclusions, " OR ");
        grouped += ')';
        return grouped;
    }

    std::string parseUnary() {
        const Token* t = peek();
        if (!t) return {};
        switch (t->kind) {
            case TokenKind::Open: {
                ++pos_;
                // The depth limit bounds the recursion, and so the stack a long run of "(" can
                // use. The parenthesis is already consumed here, so its contents are read as part
                // of the enclosing group.
                if (depth_ >= kMaxDepth) return {};
                ++depth_;
                std::string inner = parseOr();
                --depth_;
                if (const Token* close = peek(); close && close->kind == TokenKind::Close) ++pos_;
                return inner;
            }
            // The column text comes from columnOfField, never from the user. Field names count
            // towards the same depth limit, because title:title:x recurses too. An operand that
            // yields nothing takes the restriction with it.
            case TokenKind::Field: {
                const std::string column = t->text;
                ++pos_;
                if (depth_ >= kMaxDepth) return {};
                ++depth_;
                std::string operand = parseUnary();
                --depth_;
                if (operand.empty()) return {};
                return column + " : (" + operand + ")";
            }
            case TokenKind::Term: {
                ++pos_;
                // The cheap character test runs first; the tokenizer check, if one was given, is
                // asked only about terms that pass it.
                if (!hasTokenCharacters(t->text) || (givesToken_ && !givesToken_(t->text))) return {};
                std::string quoted = "\"";
                // FTS5 writes a quote inside a string as two. tokenise ends terms at a quote, so
                // the doubling keeps the string closed independently of that.
                for (char c : t->text) {
                    quoted += c;
                    if (c == '"') quoted += '"';
                }
                quoted += '"';
                // The star must stand outside the quotes to act as FTS5's prefix operator: cat*
                // becomes "cat" *.
                if (t->prefix) quoted += " *";
                return quoted;
            }
            default:
                // An operator where a term belongs (after a field name): skip it.
                ++pos_;
                return {};
        }
    }

    std::vector<Token> tokens_;
    // Only a reference, so the check must outlive the parser. An empty function means that no
    // check is made.
    const TokenCheck& givesToken_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// The comparison is exact, so Title:x is no field restriction. Null tells tokenise to keep the
// word as a term.
const char* columnOfField(std::string_view field) {
    if (field == "title") return "item_title";
    if (field == "description" || field == "content") return "item_description";
    return nullptr;
}

TranslatedQuery translateQuery(std::string_view text, const TokenCheck& givesToken) {
    // The limit applies to the raw bytes, before any other work: 65536 bytes pass, 65537 throw.
    if (text.size() > kMaxQueryLength) throw Exception(istring(12251).format(std::to_string(kMaxQueryLength)));
    Parser parser(tokenise(sanitise(text)), givesToken);
    return TranslatedQuery{parser.parseAll()};
}

}  // namespace search::internal
