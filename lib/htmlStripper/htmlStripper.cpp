#include "htmlStripper/htmlStripper.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "htmlStripper/noCaseSet.h"
#include "htmlStripper/tagTraits.h"
#include "tools/sgml.h"
#include "tools/textUtils.h"

namespace htmlStripper {

namespace {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Does the input at pos start with the lower-case word, ignoring case?
inline bool startsWithAt(std::string_view in, std::size_t pos, std::string_view word) {
    if (pos > in.size() || in.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowerAscii(in[pos + i]) != word[i]) return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view lowerWord) {
    return startsWithAt(text, 0, lowerWord);
}

// The value as a browser would read it for a scheme test: entities decoded,
// white space and control characters removed wherever they stand, ASCII
// lower-cased; other characters become one byte that matches nothing.
void normaliseValue(std::string_view value, std::string& out) {
    std::string_view v = misc::trimmedRef(value);
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) v.remove_prefix(1);
    out.clear();
    out.reserve(v.size());
    // Printable ASCII without references, the common value, only folds.
    std::size_t plain = 0;
    while (plain < v.size()) {
        const char c = v[plain];
        if (c <= 0x20 || c >= 0x7F || c == '&') break;
        ++plain;
    }
    out.append(v.data(), plain);
    for (char& c : out) c = lowerAscii(c);
    for (std::size_t i = plain; i < v.size();) {
        char32_t cp = static_cast<unsigned char>(v[i]);
        std::size_t used = 1;
        if (v[i] == '&') {
            char32_t decoded = 0;
            std::size_t length = 0;
            if (sgml::decodeEntity(v.substr(i + 1), decoded, length) && length > 0) {
                cp = decoded;
                used = 1 + length;
            }
        }
        i += used;
        bool invisible = cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) ||
                         (cp >= 0x2028 && cp <= 0x202F) || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
        if (invisible) continue;
        out += cp < 0x80 ? lowerAscii(static_cast<char>(cp)) : '\x80';
    }
}

std::string normalisedValue(std::string_view value) {
    std::string out;
    normaliseValue(value, out);
    return out;
}

// Whether "javascript:", "vbscript:" or "livescript:" stands anywhere in
// it: each ':' is looked at once, most values having one or none.
bool hasScriptUrl(const std::string& normalised) {
    const std::string_view n = normalised;
    for (std::size_t colon = n.find(':'); colon != std::string_view::npos; colon = n.find(':', colon + 1)) {
        const std::string_view before = n.substr(0, colon);
        if (before.ends_with("javascript") || before.ends_with("vbscript") || before.ends_with("livescript"))
            return true;
    }
    return false;
}

bool isUrlAttribute(std::string_view name) {
    // By length first: most names are compared with one or two of the list.
    static constexpr std::string_view names[] = {"href",    "src",     "lowsrc",  "dynsrc",     "background", "action",
                                        "data",    "cite",    "longdesc", "usemap",    "poster",     "codebase",
                                        "classid", "archive", "profile", "formaction", "xlink:href", "ping",
                                        "code",    "manifest", "icon"};
    static constexpr std::size_t kLongest = 10;
    if (name.size() < 3 || name.size() > kLongest) return false;
    for (std::string_view n : names)
        if (n.size() == name.size() && equalsNoCase(name, n)) return true;
    return false;
}

// Whether any byte of the text is one that HTML escaping changes, tested
// eight bytes at a time: most attribute values hold none.
bool needsHtmlEscaping(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Non-zero exactly when some byte of x equals c.
    const auto hasByte = [](std::uint64_t x, unsigned char c) {
        const std::uint64_t y = x ^ (ones * c);
        return (y - ones) & ~y & highs;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        if (hasByte(x, '&') | hasByte(x, '<') | hasByte(x, '>') | hasByte(x, '"') | hasByte(x, '\''))
            return true;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return true;
    }
    return false;
}

bool isSafeStyle(const std::string& normalised) {
    for (const char* bad : {"expression", "javascript:", "vbscript:", "url(", "@import", "behavior", "-moz-binding",
                            "\\", "/*"})
        if (normalised.find(bad) != std::string::npos) return false;
    return true;
}

// The scheme test of a normalised URL whose script test has been passed.
bool schemePasses(const std::string& n, std::string_view tagName) {
    std::size_t colon = n.find(':');
    if (colon == std::string::npos) return true;
    // Relative: the ':' is in a path, query or fragment.
    for (std::size_t i = 0; i < colon; ++i)
        if (n[i] == '/' || n[i] == '?' || n[i] == '#') return true;
    std::string_view scheme(n.data(), colon);
    if (scheme == "http" || scheme == "https") return true;
    if (scheme == "mailto") return !equalsNoCase(tagName, "img");
    return false;
}

bool urlPassesSchemeTest(std::string_view url, std::string_view tagName) {
    const std::string n = normalisedValue(url);
    return !hasScriptUrl(n) && schemePasses(n, tagName);
}

bool isUnsafeNormalisedValue(const std::string& n, std::string_view tagName) {
    if (hasScriptUrl(n)) return true;
    if ((equalsNoCase(tagName, "img") || equalsNoCase(tagName, "a")) && startsWithNoCase(n, "data:")) return true;
    if (equalsNoCase(tagName, "img") && startsWithNoCase(n, "mailto:")) return true;
    return false;
}


// The attribute value without its quotes, entities decoded: written back
// re-escaped between double quotes, so the browser reads exactly what was
// checked.
std::string_view withoutQuotes(std::string_view raw) {
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
        char q = raw[0];
        raw.remove_prefix(1);
        if (!raw.empty() && raw.back() == q) raw.remove_suffix(1);
    }
    return raw;
}

std::string unquotedValue(std::string_view raw) { return sgml::decodeEntities(withoutQuotes(raw), true); }

// The same value escaped onto the output; one without a reference, the
// common one, needs no decoded copy.
void appendUnquotedValue(std::string& out, std::string_view raw) {
    const std::string_view value = withoutQuotes(raw);
    if (!needsHtmlEscaping(value))
        out.append(value);
    else if (value.find('&') == std::string_view::npos)
        tools::appendEscapedHtml(out, value);
    else
        tools::appendEscapedHtml(out, sgml::decodeEntities(value, true));
}

// Splits attribute text the way a browser does: names end at white space,
// "=" or "/"; a quoted value ends at its closing quote, an unquoted one at
// white space. Anything else would let an event handler hide inside a value
// that the browser later splits out again.
template <class Sink>
void parseAttributes(std::string_view text, Sink sink) {
    std::size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (isCSpace(text[i]) || text[i] == '/')) ++i;
        if (i >= n) break;
        std::size_t nameStart = i;
        ++i;  // the first byte belongs to the name, even an "="
        while (i < n && !isCSpace(text[i]) && text[i] != '=' && text[i] != '/') ++i;
        std::string_view name = text.substr(nameStart, i - nameStart);
        std::size_t j = i;
        while (j < n && isCSpace(text[j])) ++j;
        if (j < n && text[j] == '=') {
            ++j;
            while (j < n && isCSpace(text[j])) ++j;
            if (j >= n) break;  // "name=" with nothing after: nothing added
            std::size_t valueStart = j;
            if (text[j] == '"' || text[j] == '\'') {
                char q = text[j];
                const void* close = std::memchr(text.data() + j + 1, q, n - j - 1);
                j = close ? static_cast<std::size_t>(static_cast<const char*>(close) - text.data()) + 1 : n;
            } else {
                while (j < n && !isCSpace(text[j])) ++j;
            }
            sink(Attribute(name, text.substr(valueStart, j - valueStart)));
            i = j;
        } else {
            sink(Attribute(name, std::string_view()));
        }
    }
}

class Scan {
public:
    Scan(const HtmlStripper& stripper, std::string_view in, bool collapse, bool dropComments, bool raw)
        : s_(stripper), in_(in), n_(in.size()), collapse_(collapse), dropComments_(dropComments), raw_(raw) {
        out_.reserve(in.size() + in.size() / 8);
    }

    std::string run() {
        while (pos_ < n_) {
            if (suppressing_ && suppressing_->isRawText) {
                skipRawText();
                if (pos_ >= n_) break;
            }
            if (in_[pos_] == '<') {
                if (inScript_ && startsWithAt(in_, pos_ + 1, "/script")) inScript_ = false;
                if (inPre_ && startsWithAt(in_, pos_ + 1, "/pre")) inPre_ = false;
                if (!raw_ || (!inScript_ && !inPre_)) {
                    ++pos_;
                    if (pos_ < n_ && in_[pos_] == '!') {
                        copyDeclaration();
                        continue;
                    }
                    if (startsWithAt(in_, pos_, "script")) inScript_ = true;
                    if (startsWithAt(in_, pos_, "pre")) inPre_ = true;
                    handleTag();
                    continue;
                }
                textRun(pos_ + 1);  // a '<' inside a raw section is text
                continue;
            }
            const void* lt = std::memchr(in_.data() + pos_, '<', n_ - pos_);
            textRun(lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - in_.data()) : n_);
        }
        closeOpenElements(0);
        return std::move(out_);
    }

private:
    // A browser ends script and style text only at the element's own end
    // tag; any other "<" in it ("if (a < b)") is text. Skipping to that end
    // tag keeps such a "<" from swallowing the end tag and with it the rest
    // of the page.
    void skipRawText() {
        std::string_view name = suppressing_->name;
        while (pos_ < n_) {
            const void* lt = std::memchr(in_.data() + pos_, '<', n_ - pos_);
            if (!lt) {
                pos_ = n_;
                return;
            }
            pos_ = static_cast<std::size_t>(static_cast<const char*>(lt) - in_.data());
            if (pos_ + 1 < n_ && in_[pos_ + 1] == '/' && startsWithAt(in_, pos_ + 2, name)) return;
            ++pos_;
        }
    }

    void textRun(std::size_t end) {
        if (suppressing_) {
            pos_ = end;
            return;
        }
        if (!collapse_ || inScript_ || inPre_) {
            out_.append(in_.data() + pos_, end - pos_);
            lastWritten_ = in_[end - 1];
            hasLast_ = true;
            pos_ = end;
            return;
        }
        for (; pos_ < end; ++pos_) {
            char c = in_[pos_];
            if ((c == ' ' || c == '\t') && hasLast_ && isCSpace(lastWritten_)) continue;
            out_ += c;
            lastWritten_ = c;
            hasLast_ = true;
        }
    }

    // pos_ at the '!'. A "--" pair flips the dashes state; a '>' ends the
    // declaration only outside dashes.
    void copyDeclaration() {
        std::size_t start = pos_ - 1;  // the '<'
        bool inDashes = false;
        while (pos_ < n_) {
            char b = in_[pos_++];
            if (b == '>' && !inDashes) break;
            if (b == '-' && pos_ < n_ && in_[pos_] == '-') {
                ++pos_;
                inDashes = !inDashes;
            }
        }
        if (!dropComments_ && !suppressing_) out_.append(in_.data() + start, pos_ - start);
    }

    // The tag from just past its '<': the name, read in place, then the
    // attribute text up to the '>' outside quotes. False when the input
    // ends first.
    bool parseTag() {
        const char* const data = in_.data();
        attrStart_ = attrEnd_ = 0;
        while (pos_ < n_ && isCSpace(data[pos_])) ++pos_;
        std::size_t start = pos_;
        while (pos_ < n_ && data[pos_] != '>' && !isCSpace(data[pos_])) ++pos_;
        tagName_ = in_.substr(start, pos_ - start);
        if (tagName_ == "/") {
            // "</ p>": white space after a lone '/' does not end the name.
            while (pos_ < n_ && isCSpace(data[pos_])) ++pos_;
            start = pos_;
            while (pos_ < n_ && data[pos_] != '>' && !isCSpace(data[pos_])) ++pos_;
            if (pos_ > start) {
                name_.assign(1, '/');
                name_.append(data + start, pos_ - start);
                tagName_ = name_;
            }
        }
        while (pos_ < n_ && isCSpace(data[pos_])) ++pos_;
        if (pos_ >= n_) return false;
        bool closed = true;
        if (data[pos_] == '>') {
            ++pos_;
        } else {
            // The attribute text's first byte is taken as it is, a quote
            // too; the scan for the '>' starts after it.
            attrStart_ = pos_;
            attrEnd_ = ++pos_;
            closed = scanAttributes();
        }
        if (!closed) return false;
        attrs_ = in_.substr(attrStart_, attrEnd_ - attrStart_);
        selfClosing_ = false;
        // A "/" that ends an unquoted value belongs to it, as a browser reads
        // it: <a href=http://e.org/> keeps its link whole.
        if (!attrs_.empty() && attrs_.back() == '/' &&
            (attrs_.size() == 1 || isCSpace(attrs_[attrs_.size() - 2]) || attrs_[attrs_.size() - 2] == '"' ||
             attrs_[attrs_.size() - 2] == '\'')) {
            selfClosing_ = true;
            attrs_.remove_suffix(1);
        } else if (!tagName_.empty() && tagName_.back() == '/') {
            selfClosing_ = true;
            tagName_.remove_suffix(1);
        }
        return true;
    }

    // The rest of a tag's attribute text, from pos_ (attrEnd_ == pos_) to
    // its '>' outside quotes: the attribute text ends before that '>', or
    // with the input when there is none. Quotes are found by the library
    // rather than compared byte by byte. True when the '>' was found.
    bool scanAttributes() {
        const char* const data = in_.data();
        char quote = 0;
        while (pos_ < n_) {
            if (quote) {
                const void* close = std::memchr(data + pos_, quote, n_ - pos_);
                if (!close) break;
                pos_ = static_cast<std::size_t>(static_cast<const char*>(close) - data) + 1;
                attrEnd_ = pos_;
                quote = 0;
                continue;
            }
            std::size_t i = pos_;
            while (i < n_ && data[i] != '>' && data[i] != '"' && data[i] != '\'') ++i;
            if (i >= n_) break;
            if (data[i] == '>') {
                attrEnd_ = i;
                pos_ = i + 1;
                return true;
            }
            quote = data[i];
            pos_ = i + 1;
            attrEnd_ = pos_;
        }
        pos_ = n_;
        attrEnd_ = n_;
        return false;
    }

    void handleTag() {
        if (!parseTag()) {
            pos_ = n_;
            return;
        }
        std::string_view name(tagName_);
        if (suppressing_) {
            bool consumed = false;
            if (!closesSuppressedTag(name, *suppressing_, consumed)) return;
            suppressing_ = nullptr;
            if (consumed) return;
        }
        if (!name.empty() && name[0] == '/') {
            if (s_.isAllowedTag(name.substr(1), nullptr)) writeAllowedClosingTag(name.substr(1));
            return;
        }
        Marker marker;
        if (s_.isAllowedTag(name, &marker)) {
            // A browser that runs scripts reads everything after an
            // unclosed noscript as text: the element goes, its content
            // stays (in feeds mostly the image a lazy loader would show).
            if (!equalsNoCase(name, "noscript")) writeAllowedTag(name);
            return;
        }
        if (!selfClosing_ && s_.stripsDisallowedContent()) {
            if (const TagTraits* traits = findTagTraits(name)) {
                if (traits->stripContent == StripContent::always) {
                    suppressing_ = traits;
                } else if (traits->stripContent == StripContent::custom && traits->stripPredicate) {
                    NameSet names;
                    parseAttributes(attrs_, [&](const Attribute& a) { names.insert(a.first); });
                    if (traits->stripPredicate(names)) suppressing_ = traits;
                }
            }
        }
        if (!marker.first.empty() || !marker.second.empty()) {
            out_ += marker.first;
            tools::appendEscapedHtml(out_, name);
            out_ += marker.second;
        }
    }

    void writeAllowedTag(std::string_view name) {
        closeImpliedBy(name);
        out_ += '<';
        out_ += name;
        parseAttributes(attrs_, [&](const Attribute& a) {
            if (!s_.isAllowedAttribute(name, a) || !isWritableAttributeName(a.first)) return;
            if (a.second.empty()) {
                out_ += ' ';
                out_ += a.first;
                return;
            }
            // Every test but the style and URL list ones looks for a scheme:
            // a value with neither a ':' nor a reference that could make one
            // (width, alt, rel, a relative link) passes them all unread.
            const bool style = equalsNoCase(a.first, "style");
            const bool urlList = isUrlListAttribute(a.first);
            if (style || urlList || std::memchr(a.second.data(), ':', a.second.size()) != nullptr ||
                std::memchr(a.second.data(), '&', a.second.size()) != nullptr) {
                // The value as a browser reads it, made once for all the
                // tests (in a buffer the scan keeps for every attribute).
                normaliseValue(a.second, normalised_);
                const std::string& normalised = normalised_;
                if (isUnsafeNormalisedValue(normalised, name)) return;  // the script test among them
                if (isUrlAttribute(a.first) && !schemePasses(normalised, name)) return;
                if (urlList && !isAllowedUrlListValue(a.second, name)) return;
                if (style && !isSafeStyle(normalised)) return;
            }
            out_ += ' ';
            out_ += a.first;
            out_ += "=\"";
            appendUnquotedValue(out_, a.second);
            out_ += '"';
        });
        // Only void, SVG and MathML elements close themselves; a browser
        // keeps "<div/>" open, so it is written open and closed at once.
        if (selfClosing_ && (foreign_ > 0 || isVoidElement(name))) out_ += " /";
        out_ += '>';
        openElement(name);
    }

    // What the scan keeps is balanced: every element it writes open is
    // closed before the fragment ends, and a closing tag of an element it
    // did not open is dropped. A fragment is one item's text on a page of
    // many, and a browser carries what one leaves open, or closes what it
    // did not open, into every item after it: an unclosed table or details
    // took the rest of a channel's page in, a stray "</div>" closed the
    // item's own box.
    void openElement(std::string_view name) {
        if (isDocumentElement(name)) return;
        if (foreign_ == 0 && isVoidElement(name)) return;
        if (selfClosing_) {
            if (foreign_ == 0) writeClosingTag(name);
            return;
        }
        if (open_.size() >= kMaxOpen) {
            // Deeper than any page needs: the tag is written closed at
            // once, so that looking the open elements up stays cheap.
            writeClosingTag(name);
            return;
        }
        const std::size_t bucket = NoCaseSet::hash(name) % kBuckets;
        open_.push_back(OpenElement{name, getAltClosingTags(name), bucket});
        ++openInBucket_[bucket];
        if (isForeignRoot(name)) ++foreign_;
    }

    void writeAllowedClosingTag(std::string_view name) {
        if (equalsNoCase(name, "noscript")) return;
        const std::size_t bucket = NoCaseSet::hash(name) % kBuckets;
        if (openInBucket_[bucket] == 0) return;
        for (std::size_t i = open_.size(); i-- > 0;) {
            if (open_[i].bucket == bucket && equalsNoCase(open_[i].name, name)) {
                closeOpenElements(i);
                return;
            }
        }
    }

    // An opening tag that ends the open element before it, as a new "<li>"
    // ends the last one or "<tr>" the cell before it.
    void closeImpliedBy(std::string_view name) {
        while (!open_.empty() && open_.back().closedBy && open_.back().closedBy->count(name))
            closeOpenElements(open_.size() - 1);
        if (!open_.empty() && equalsNoCase(name, "p") && equalsNoCase(open_.back().name, "p"))
            closeOpenElements(open_.size() - 1);
    }

    // Closes the open elements from the innermost down to the one at
    // index first.
    void closeOpenElements(std::size_t first) {
        while (open_.size() > first) {
            const OpenElement& top = open_.back();
            writeClosingTag(top.name);
            --openInBucket_[top.bucket];
            if (isForeignRoot(top.name)) --foreign_;
            open_.pop_back();
        }
    }

    void writeClosingTag(std::string_view name) {
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    static bool isVoidElement(std::string_view name) {
        static constexpr std::string_view names[] = {
            "area", "base",  "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",    "image",
            "img",  "input", "isindex",  "keygen",  "link", "meta", "param", "source", "track", "wbr"};
        for (std::string_view n : names)
            if (equalsNoCase(name, n)) return true;
        return false;
    }
    // The page has these already: a fragment's own are written as they
    // come (a browser merges or drops them) and never closed.
    static bool isDocumentElement(std::string_view name) {
        return equalsNoCase(name, "html") || equalsNoCase(name, "head") || equalsNoCase(name, "body");
    }
    static bool isForeignRoot(std::string_view name) { return equalsNoCase(name, "svg") || equalsNoCase(name, "math"); }

    const HtmlStripper& s_;
    std::string_view in_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool collapse_, dropComments_, raw_;
    std::string out_;
    char lastWritten_ = 0;
    bool hasLast_ = false;
    const TagTraits* suppressing_ = nullptr;
    bool inScript_ = false, inPre_ = false;
    // The tag's name: a view of the input, or of name_ for the rare name
    // that the input does not hold in one piece.
    std::string_view tagName_;
    std::string name_;
    std::string normalised_;
    std::size_t attrStart_ = 0, attrEnd_ = 0;
    std::string_view attrs_;
    bool selfClosing_ = false;

    struct OpenElement {
        std::string_view name;    // a view of the input
        const NameSet* closedBy;  // the opening tags that end it, or null
        std::size_t bucket;
    };
    static constexpr std::size_t kMaxOpen = 256;
    static constexpr std::size_t kBuckets = 64;
    std::vector<OpenElement> open_;
    // How many open elements each bucket of names holds: a closing tag of
    // an element that is not open, the common stray, is known so without
    // a look through the open ones.
    std::array<std::uint32_t, kBuckets> openInBucket_{};
    int foreign_ = 0;  // open svg and math elements
};

}  // namespace

std::string HtmlStripper::stripHtml(std::string_view html) const {
    // Without a tag the scan copies the text as it is (only collapsing
    // white space would change it): most values of a page are such text.
    if (!collapseWhitespace && html.find('<') == std::string_view::npos) return std::string(html);
    return Scan(*this, html, collapseWhitespace, dropComments, rawSections).run();
}

bool isUnsafeAttributeValue(std::string_view value, std::string_view tagName) {
    return isUnsafeNormalisedValue(normalisedValue(value), tagName);
}

bool isAllowedUrlValue(std::string_view value, std::string_view tagName) {
    // One URL: a browser drops tabs and line breaks anywhere in it and
    // control characters at its start, so the whole normalised value is tested.
    return urlPassesSchemeTest(value, tagName);
}

bool isAllowedUrlListValue(std::string_view value, std::string_view tagName) {
    // srcset lists "url descriptors" items separated by commas; every url counts.
    std::string v = unquotedValue(value);
    std::size_t i = 0;
    while (i <= v.size()) {
        std::size_t comma = v.find(',', i);
        if (comma == std::string::npos) comma = v.size();
        std::string_view item = misc::trimmedRef(std::string_view(v).substr(i, comma - i));
        std::size_t space = item.find_first_of(" \t\n\r\f");
        if (!urlPassesSchemeTest(item.substr(0, space), tagName)) return false;
        i = comma + 1;
    }
    return true;
}

bool isUrlListAttribute(std::string_view name) {
    return equalsNoCase(name, "srcset") || equalsNoCase(name, "imagesrcset");
}

bool isWritableAttributeName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == ':' || c == '.' || c == '-';
        if (!ok) return false;
    }
    if (startsWithNoCase(name, "on")) return false;
    return !equalsNoCase(name, "srcdoc") && !equalsNoCase(name, "formaction");
}

void removeCommentsAndCData(std::string& text) {
    tools::removeBlocks(text, "<![CDATA[", "]]>");
    tools::removeBlocks(text, "<!--", "-->");
}

std::string stripToPlainText(std::string_view html) {
    static const PlainTextHtmlStripper stripper;
    return stripper.stripHtml(html);
}

}  // namespace htmlStripper
