#include "rss/feedXmlParser.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

#include "i18n/iniFile.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "rss/istring.h"
#include "tools/sgml.h"
#include "xpcre/compiledRe.h"

namespace rss {

XmlRedirectException::XmlRedirectException(const net::Url& newLocation)
    : RuntimeError(std::string("XmlRedirectException: <") + newLocation.toString() + ">"), newLocation_(newLocation) {}

namespace internal {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The text up to and including its last "/" (ignoring any query or
// fragment); a text whose last separator belongs to "//" (a bare scheme
// and host) or that has none stays whole.
std::string directoryOf(std::string_view text) {
    std::string_view path = text.substr(0, text.find_first_of("?#"));
    const size_t pos = path.find_last_of("/\\");
    if (pos == std::string_view::npos) return std::string(text);
    if (path[pos] == '/' && pos > 0 && path[pos - 1] == '/') return std::string(text);
    return std::string(path.substr(0, pos + 1));
}

// The encoding named by an XML declaration at the start of the document,
// blanks around "=" allowed (expat allows them too); empty when none.
std::string lenientDeclaredEncoding(std::string_view doc) {
    doc = doc.substr(0, 1024);
    if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
    if (!doc.starts_with("<?xml")) return std::string();
    const size_t end = doc.find("?>");
    if (end == std::string_view::npos) return std::string();
    std::string_view decl = doc.substr(0, end);
    size_t pos = decl.find("encoding");
    if (pos == std::string_view::npos) return std::string();
    pos += 8;
    while (pos < decl.size() && isSpace(decl[pos])) ++pos;
    if (pos >= decl.size() || decl[pos] != '=') return std::string();
    ++pos;
    while (pos < decl.size() && isSpace(decl[pos])) ++pos;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return std::string();
    const char quote = decl[pos++];
    const size_t close = decl.find(quote, pos);
    if (close == std::string_view::npos) return std::string();
    return std::string(decl.substr(pos, close - pos));
}

// Replaces the encoding name of the XML declaration at the start of text
// by "utf-8", when there is one.
void declareUtf8(std::string& text) {
    if (!text.starts_with("<?xml")) return;
    const size_t end = text.find("?>");
    if (end == std::string::npos || end > 1024) return;
    size_t pos = text.find("encoding", 0);
    if (pos == std::string::npos || pos > end) return;
    pos += 8;
    while (pos < end && isSpace(text[pos])) ++pos;
    if (pos >= end || text[pos] != '=') return;
    ++pos;
    while (pos < end && isSpace(text[pos])) ++pos;
    if (pos >= end || (text[pos] != '"' && text[pos] != '\'')) return;
    const char quote = text[pos++];
    const size_t close = text.find(quote, pos);
    if (close == std::string::npos || close > end) return;
    text.replace(pos, close - pos, "utf-8");
}

// "LE", "BE" or "" for a UTF-16 document: its byte-order mark, or NUL bytes
// at every odd (little-endian) or every even (big-endian) position of its
// first 16 bytes. bomLength receives the mark's length.
std::string_view utf16Order(std::string_view doc, size_t& bomLength) {
    bomLength = 0;
    if (doc.starts_with("\xFF\xFE")) {
        bomLength = 2;
        return "LE";
    }
    if (doc.starts_with("\xFE\xFF")) {
        bomLength = 2;
        return "BE";
    }
    const size_t n = std::min<size_t>(doc.size(), 16) & ~size_t(1);
    if (n < 4) return std::string_view();
    bool oddNul = true;
    bool evenNul = true;
    bool anyNonNul = false;
    for (size_t i = 0; i < n; ++i) {
        const bool nul = doc[i] == '\0';
        if (!nul) anyNonNul = true;
        if (i % 2 == 0 && !nul) evenNul = false;
        if (i % 2 == 1 && !nul) oddNul = false;
    }
    if (!anyNonNul) return std::string_view();
    if (oddNul && !evenNul) return "LE";
    if (evenNul && !oddNul) return "BE";
    return std::string_view();
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // False when a byte sequence does not convert.
    bool convert(std::string_view in, std::string& out) {
        out.clear();
        out.resize(in.size() + in.size() / 2 + 16);
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        size_t used = 0;
        while (inLeft > 0) {
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            const size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return false;
            out.resize(out.size() * 2);
        }
        // Flush any shift state.
        for (;;) {
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            const size_t rc = iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return false;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return true;
    }

private:
    iconv_t cd_;
};

// The iconv names to try for an XML encoding name.
std::vector<std::string> iconvNames(const std::string& encoding) {
    std::vector<std::string> names;
    if (encoding.size() >= 8 && equalsNoCase(std::string_view(encoding).substr(0, 8), "windows-")) {
        std::string digits = encoding.substr(8);
        bool allDigits = !digits.empty() && digits.size() <= 5;
        for (char c : digits) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
        // This system has no ANSI code page; windows-1252 stands in for it.
        if (digits.empty())
            digits = "1252";
        else if (!allDigits)
            return names;
        names.push_back("WINDOWS-" + digits);
        names.push_back("CP" + digits);
        return names;
    }
    names.push_back(encoding);
    return names;
}

bool isUtf8Name(std::string_view name) {
    return equalsNoCase(name, "utf-8") || equalsNoCase(name, "utf8") || equalsNoCase(name, "us-ascii") ||
           equalsNoCase(name, "ascii");
}

// Encodings expat reads through its unknown-encoding handler (which its
// switch can turn off).
bool isHandlerEncoding(std::string_view name) {
    return equalsNoCase(name, "iso-8859-15") || (name.size() >= 8 && equalsNoCase(name.substr(0, 8), "windows-"));
}

}  // namespace

// ---------------------------------------------------------------------------
// FeedXmlParser

FeedXmlParser::FeedXmlParser(const expat::HandlerTable* handlers) : expat::Parser(handlers) {}

FeedXmlParser::~FeedXmlParser() = default;

void FeedXmlParser::parse(const char* data, size_t length) {
    pendingItems_.clear();
    std::string_view doc(data ? data : "", data ? length : 0);
    std::string encoding = encodingOverride_;
    size_t bom = 0;
    const bool utf16 = !utf16Order(doc, bom).empty();
    if (encoding.empty() && !utf16) encoding = lenientDeclaredEncoding(doc);

    // Expat reads these encodings itself, but recorded raw text would then
    // come out in the document's own bytes; converting first keeps every
    // text the format parsers see in UTF-8. Encodings expat does not know
    // are left to it, so it reports them as it always does.
    bool convert = false;
    if (utf16) {
        convert = encodingOverride_.empty() || misc::compareNoCaseStr(encodingOverride_, "utf-16") == 0;
    } else if (!encoding.empty() && !isUtf8Name(encoding) && expat::isSupportedEncoding(encoding) &&
               misc::compareNoCaseStr(encoding, "utf-16") != 0) {
        convert = !isHandlerEncoding(encoding) || expat::isUnknownEncodingHandlerEnabled();
    }
    std::string converted;
    if (convert && convertDocumentToUtf8(doc.data(), doc.size(), utf16 ? std::string() : encoding, converted)) {
        expat::Parser::setEncodingOverride("UTF-8");
        expat::Parser::parse(converted.data(), converted.size());
        return;
    }
    expat::Parser::setEncodingOverride(encodingOverride_);
    expat::Parser::parse(data, length);
}

void FeedXmlParser::setDocumentUrl(const std::string& url) { documentUrl_ = net::Url::makeTrimmed(url); }

void FeedXmlParser::setBaseUrl(const std::string& url) { baseUrl_ = net::Url::makeTrimmed(directoryOf(url)); }

const net::Url& FeedXmlParser::currentBaseUrl() const { return baseUrlRef(baseUrl_.toString()); }

net::Url FeedXmlParser::checkedLink(net::Url resolved) const {
    if (resolved.isEmpty()) return resolved;
    // The base of a channel read from a file is a file URL, and so are
    // its relative links; a base of the document alone never makes one.
    if (resolved.safeScheme() == net::SchemeFile && baseUrl_.safeScheme() == net::SchemeFile) return resolved;
    return keepDocumentLink(std::move(resolved));
}

const net::Url& FeedXmlParser::contentBaseUrl() const {
    static const net::Url kNone;
    const net::Url& base = currentBaseUrl();
    // A document's texts mostly share one base: it is checked when it
    // changes.
    if (base.toString() != checkedBase_) {
        checkedBase_ = base.toString();
        checkedBaseKept_ = base.isEmpty() || !checkedLink(base).isEmpty();
    }
    return checkedBaseKept_ ? base : kNone;
}

void FeedXmlParser::setItemContent(const std::string& text, archive::Item& item, const std::string& mediaType,
                                   const std::string& languageTag) const {
    if (!text.empty()) setItemContent(std::string(text), item, mediaType, languageTag);
}

void FeedXmlParser::setItemSummary(const std::string& text, archive::Item& item, const std::string& mediaType,
                                   const std::string& languageTag) const {
    if (!text.empty()) setItemSummary(std::string(text), item, mediaType, languageTag);
}

void FeedXmlParser::setItemContent(std::string&& text, archive::Item& item, const std::string& mediaType,
                                   const std::string& languageTag) const {
    if (text.empty()) return;
    std::string decoded = std::move(text);
    for (int32_t i = 0; i < entityDecodePasses_; ++i) decoded = sgml::decodeEntities(decoded, true);
    item.addContent(std::make_unique<archive::ItemContent>(decoded, mediaType, languageTag));
    item.clearCachedTexts();
}

void FeedXmlParser::setItemSummary(std::string&& text, archive::Item& item, const std::string& mediaType,
                                   const std::string& languageTag) const {
    if (text.empty()) return;
    std::string decoded = std::move(text);
    for (int32_t i = 0; i < entityDecodePasses_; ++i) decoded = sgml::decodeEntities(decoded, true);
    item.addSummary(std::make_unique<archive::ItemSummary>(decoded, mediaType, languageTag));
    item.clearCachedTexts();
}

std::string FeedXmlParser::takeElementText() {
    if (depth() == 0) return std::string();
    std::string& text = currentElement().text;
    if (blankTextIsEmpty() && misc::isBlank(text)) return std::string();
    // A text that fills little of its buffer is copied: the element record
    // keeps its reserved buffer for the next element, where taking it over
    // would cost a new one of that size for every element (too large for
    // the allocator's quick paths, which made them the largest cost of a
    // big feed), and the copy stored in the feed is no larger than its text.
    if (text.size() < text.capacity() / 2) return std::string(text);
    return std::move(text);
}

std::string FeedXmlParser::takeElementTextWithAbsoluteLinks() {
    if (depth() == 0) return std::string();
    const std::string& text = currentElement().text;
    if (blankTextIsEmpty() && misc::isBlank(text)) return std::string();
    // Most texts hold no link at all: the base is only worked out for
    // texts that may.
    if (!baseUrl().isEmpty() && text.find('=') != std::string::npos) {
        std::string rewritten;
        if (absolutisedLinks(contentBaseUrl(), text, rewritten)) return rewritten;
    }
    return takeElementText();
}

std::string_view FeedXmlParser::elementText() {
    if (depth() == 0) return {};
    const std::string& text = currentElement().text;
    if (blankTextIsEmpty() && misc::isBlank(text)) return {};
    return text;
}

namespace {
// equalsNoCase of a name from expat, without measuring it first: most
// differ from the wanted name in their first letters.
bool sameNameNoCase(const char* attribute, std::string_view name) {
    for (const char c : name) {
        if (*attribute == '\0' || misc::asciiUpper(*attribute) != misc::asciiUpper(c)) return false;
        ++attribute;
    }
    return *attribute == '\0';
}
}  // namespace

const char* FeedXmlParser::findAttribute(std::string_view name) const {
    for (const char** a = currentAttributes(); a && a[0] && a[1]; a += 2)
        if (sameNameNoCase(a[0], name)) return a[1];
    return nullptr;
}

// ---------------------------------------------------------------------------
// RedirectXmlParser

const expat::HandlerTable* RedirectXmlParser::handlerTable() {
    static const expat::HandlerEntry entries[] = {
        {1, expat::handler(&RedirectXmlParser::onNewLocationEnd), "NEWLOCATION", nullptr},
        {-1, nullptr, nullptr, nullptr},
    };
    static const expat::HandlerTable table(entries);
    return &table;
}

RedirectXmlParser::RedirectXmlParser() : FeedXmlParser(handlerTable()) {}

RedirectXmlParser::~RedirectXmlParser() = default;

void RedirectXmlParser::onNewLocationEnd() {
    if (!isParentElement("REDIRECT")) return;
    newLocation_ = std::make_unique<net::Url>(net::Url::makeTrimmed(getElementText()));
}

std::unique_ptr<archive::Feed> RedirectXmlParser::parseFeed(const char* data, size_t length) {
    newLocation_.reset();
    parse(data, length);
    if (!newLocation_) throw Exception(istring(12917));
    const std::string& text = newLocation_->toString();
    if (text.empty()) throw XmlRedirectException(*newLocation_);
    // A document may move its channel only to another web address; a
    // relative one is taken relative to the document.
    if (!isAcceptableDocumentLink(text)) throw Exception(istring(12917));
    net::Url target = *newLocation_;
    if (!net::hasUrlScheme(text) || text.starts_with("//"))
        target = net::Url::toAbsoluteLink(text, net::Url(directoryOf(documentUrl().toString())));
    if (!target.isAllowedDocumentUrl()) throw Exception(istring(12917));
    throw XmlRedirectException(target);
}

// ---------------------------------------------------------------------------
// Text helpers

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (misc::asciiUpper(a[i]) != misc::asciiUpper(b[i])) return false;
    return true;
}

void normaliseText(std::string& text) {
    misc::trim(text);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
}

std::string normalisedCopy(const std::string& text) {
    std::string copy = text;
    normaliseText(copy);
    return copy;
}

void makeSingleLine(std::string& text) { normaliseText(text); }

std::string singleLineCopy(const std::string& text) { return normalisedCopy(text); }

std::string firstNonBlank(const std::string& a, const std::string& b) {
    std::string_view t = misc::trimmedRef(a);
    if (t.empty()) t = misc::trimmedRef(b);
    return std::string(t);
}

void replaceAposEntities(std::string& text) {
    static constexpr std::string_view kApos = "&apos;";
    size_t pos = text.find(kApos);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; pos != std::string::npos; pos = text.find(kApos, from)) {
        out.append(text, from, pos - from);
        out += '\'';
        from = pos + kApos.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

namespace {
// What a text holds of the four passes' needs: the words "href" and "src"
// in any case, and the two quotes. One pass over the text, linear however
// it is made up.
struct LinkHints {
    bool href = false;
    bool src = false;
    bool doubleQuote = false;
    bool singleQuote = false;
};

// Adds what the text holds to the hints, a byte at a time.
void addLinkHintsBytewise(LinkHints& hints, std::string_view text) {
    // Only the quotes and the "r" both words have stop the scan.
    static const auto kStops = [] {
        std::array<bool, 256> stops{};
        for (unsigned char c : {'"', '\'', 'r', 'R'}) stops[c] = true;
        return stops;
    }();
    const size_t size = text.size();
    auto lower = [&text](size_t i) { return static_cast<char>(text[i] | 0x20); };
    for (size_t i = 0; i < size; ++i) {
        while (i < size && !kStops[static_cast<unsigned char>(text[i])]) ++i;
        if (i >= size) break;
        const char c = text[i];
        if (c == '"') {
            hints.doubleQuote = true;
        } else if (c == '\'') {
            hints.singleQuote = true;
        } else if (i > 0 && lower(i - 1) == 'h') {
            if (i + 2 < size && lower(i + 1) == 'e' && lower(i + 2) == 'f') hints.href = true;
        } else if (i > 0 && lower(i - 1) == 's') {
            if (i + 1 < size && lower(i + 1) == 'c') hints.src = true;
        }
        if (hints.href && hints.src && hints.doubleQuote && hints.singleQuote) break;
    }
}

// Sixteen bytes at a time (the compiler's vector types: SSE2 here, the
// same code elsewhere), with a byte-at-a-time tail: for each position, one
// vector compare per letter of the words and one per quote, where the byte
// loop stopped at every "r" and quote of the HTML (three to four times the
// time on feed-like text).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Bytes16 splat16(unsigned char c) {
    Bytes16 v;
    for (size_t i = 0; i < sizeof v; ++i) v[i] = c;
    return v;
}

bool anyByteSet(const Bytes16& v) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, &v, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + 8, 8);
    return (low | high) != 0;
}

// Adds what the text holds to the hints.
void addLinkHints(LinkHints& hints, std::string_view text) {
    static const Bytes16 kLower = splat16(0x20), kH = splat16('h'), kR = splat16('r'), kE = splat16('e'),
                         kF = splat16('f'), kS = splat16('s'), kC = splat16('c'), kDouble = splat16('"'),
                         kSingle = splat16('\'');
    const char* p = text.data();
    const size_t size = text.size();
    size_t at = 0;
    // Each block looks at the words starting at its sixteen positions, so
    // it needs the three bytes after it; the starts it leaves are the
    // tail's, whose words lie wholly in the tail.
    for (; at + 19 <= size; at += 16) {
        const Bytes16 raw = load16(p + at);
        const Bytes16 first = raw | kLower;
        const Bytes16 second = load16(p + at + 1) | kLower;
        const Bytes16 third = load16(p + at + 2) | kLower;
        const Bytes16 fourth = load16(p + at + 3) | kLower;
        const Bytes16 r = static_cast<Bytes16>(second == kR);
        if (anyByteSet(static_cast<Bytes16>(raw == kDouble))) hints.doubleQuote = true;
        if (anyByteSet(static_cast<Bytes16>(raw == kSingle))) hints.singleQuote = true;
        if (anyByteSet(static_cast<Bytes16>(first == kH) & r & static_cast<Bytes16>(third == kE) &
                       static_cast<Bytes16>(fourth == kF)))
            hints.href = true;
        if (anyByteSet(static_cast<Bytes16>(first == kS) & r & static_cast<Bytes16>(third == kC))) hints.src = true;
        if (hints.href && hints.src && hints.doubleQuote && hints.singleQuote) return;
    }
    addLinkHintsBytewise(hints, text.substr(at));
}

LinkHints linkHints(std::string_view text) {
    LinkHints hints;
    addLinkHints(hints, text);
    return hints;
}

// Whether text is UTF-8 as the matcher requires it (shortest forms, no
// surrogates, nothing past U+10FFFF). The matcher's own check reads a
// byte at a time and cost more than the link searches themselves; here
// ASCII, nearly all of a feed's markup, is passed over eight bytes at a
// time, and only the runs of other bytes go to the strict check (no
// sequence crosses an ASCII byte, so checking them one by one is checking
// the whole).
bool isValidUtf8Text(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
        }
        while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
        const size_t run = i;
        while (i < n && static_cast<unsigned char>(p[i]) >= 0x80) ++i;
        if (i > run && !i18n::isValidUtf8(text.substr(run, i - run))) return false;
    }
    return true;
}

// The links of html rewritten into result, which is left alone when there
// are none. With hints, what the rewritten links bring is added to them
// (see absolutiseLinks).
int rewriteLinks(const xpcre::CompiledRe* re, const std::string& html, std::string& result, const net::Url& baseUrl,
                 LinkHints* hints = nullptr) {
    // The links are found first and the text is built once at its final
    // size: the rewritten text is what the item keeps, and room left over
    // for links of unknown length stayed with it for its life.
    struct Found {
        size_t start;
        size_t end;
        // The absolute link: a span of links.
        size_t link;
        size_t linkLength;
    };
    // The match and link lists and the links' texts are the thread's, kept
    // from text to text: short-lived arrays and a string per link of every
    // item otherwise.
    thread_local xpcre::Spans spans;
    thread_local std::vector<Found> found;
    thread_local std::string links;
    found.clear();
    links.clear();
    struct Release {
        ~Release() {
            found.clear();
            links.clear();
            if (found.capacity() > 1024) std::vector<Found>().swap(found);
            if (links.capacity() > 64 * 1024) std::string().swap(links);
        }
    } release;
    size_t size = html.size();
    int offset = 0;
    const int length = static_cast<int>(html.size());
    // The text's UTF-8 is checked once, before the first search: a check
    // per link made texts with many links quadratic. Text that fails it is
    // left to the matcher's own check, which refuses it as before.
    bool checked = isValidUtf8Text(html);
    while (offset < length && re->match(html, &spans, 10, offset, checked)) {
        if (spans.size() < 2 || spans[1].first < 0) break;
        const auto [start, end] = spans[1];
        const std::string_view value(html.data() + start, static_cast<size_t>(end - start));
        const size_t link = links.size();
        net::Url::appendAbsoluteLink(links, misc::trimmedRef(value), baseUrl);
        const size_t linkLength = links.size() - link;
        if (hints) addLinkHints(*hints, std::string_view(links).substr(link));
        size = size - value.size() + linkLength;
        found.push_back(Found{static_cast<size_t>(start), static_cast<size_t>(end), link, linkLength});
        offset = end;
    }
    if (found.empty()) return 0;
    std::string out;
    out.reserve(size);
    size_t copied = 0;
    for (const Found& f : found) {
        out.append(html, copied, f.start - copied);
        out.append(links, f.link, f.linkLength);
        copied = f.end;
    }
    out.append(html, copied, std::string::npos);
    result.swap(out);
    return static_cast<int>(found.size());
}
}  // namespace

int rewriteLinkAttribute(const std::string& pattern, std::string& html, const net::Url& baseUrl) {
    std::string rewritten;
    const int count =
        rewriteLinks(xpcre::getCompiledRe(pattern, xpcre::Caseless | xpcre::Ungreedy), html, rewritten, baseUrl);
    if (count > 0) html.swap(rewritten);
    return count;
}

void absolutiseLinks(const net::Url& baseUrl, std::string& html) {
    std::string rewritten;
    if (absolutisedLinks(baseUrl, html, rewritten)) html.swap(rewritten);
}

bool absolutisedLinks(const net::Url& baseUrl, const std::string& html, std::string& result) {
    if (baseUrl.toString().empty() || html.empty()) return false;
    // Each pattern needs its word and its quote, and most texts lack one
    // of them; a pass that cannot match is not run.
    struct Pass {
        const char* pattern;
        const char* word;
        char quote;
    };
    static const Pass kPasses[] = {
        {R"re(href\s*=\s*"(.*)")re", "href", '"'},
        {R"re(href\s*=\s*'(.*)')re", "href", '\''},
        {R"re(src\s*=\s*"(.*)")re", "src", '"'},
        {R"re(src\s*=\s*'(.*)')re", "src", '\''},
    };
    LinkHints hints = linkHints(html);
    // Each pass reads what the one before it wrote, the first the text
    // itself.
    const std::string* current = &html;
    // Text too large or too odd for the matcher's limits keeps the links
    // it still has as they are: relative links are a nuisance, a lost feed
    // is worse. Each pass replaces the text only when it completes.
    try {
        // The cache keeps its objects for the life of the process, so they are
        // asked for once instead of under the cache's lock for every text.
        static const xpcre::CompiledRe* const kCompiled[] = {
            xpcre::getCompiledRe(kPasses[0].pattern, xpcre::Caseless | xpcre::Ungreedy),
            xpcre::getCompiledRe(kPasses[1].pattern, xpcre::Caseless | xpcre::Ungreedy),
            xpcre::getCompiledRe(kPasses[2].pattern, xpcre::Caseless | xpcre::Ungreedy),
            xpcre::getCompiledRe(kPasses[3].pattern, xpcre::Caseless | xpcre::Ungreedy),
        };
        for (size_t i = 0; i < std::size(kPasses); ++i) {
            const Pass& pass = kPasses[i];
            if (!(pass.word[0] == 'h' ? hints.href : hints.src)) continue;
            if (!(pass.quote == '"' ? hints.doubleQuote : hints.singleQuote)) continue;
            // Rewritten links bring text of their own, and only that can
            // add a word: each stands between the quotes of its attribute,
            // so no word runs across its ends, and what it replaced may
            // only make a pass run that then finds nothing.
            std::string next;
            if (rewriteLinks(kCompiled[i], *current, next, baseUrl, &hints) > 0) {
                result.swap(next);
                current = &result;
            }
        }
    } catch (const xpcre::Exception&) {
    }
    return current != &html;
}

bool isAcceptableDocumentLink(std::string_view link) {
    link = misc::trimmedRef(link);
    // Browsers drop tabs and line breaks inside URLs, so a scheme written
    // with them still counts as that scheme.
    std::string scheme;
    for (char c : link) {
        if (c == '\t' || c == '\r' || c == '\n') continue;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
            scheme += c;
            continue;
        }
        if (c == ':' && !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])))
            return equalsNoCase(scheme, "http") || equalsNoCase(scheme, "https");
        break;
    }
    return true;  // relative
}

net::Url keepDocumentLink(net::Url url) {
    // Web links must also name a host, must not be one of the program's
    // own placeholder pages and must not carry credentials.
    const std::string& text = url.toString();
    if (!isAcceptableDocumentLink(text)) return net::Url();
    const std::string_view trimmed = misc::trimmedRef(text);
    const bool web = misc::startsWithNoCase(trimmed, "http:") || misc::startsWithNoCase(trimmed, "https:");
    if (web && !url.isAllowedDocumentUrl()) return net::Url();
    return url;
}

net::Url acceptableLink(std::string_view link, const net::Url& base) {
    link = misc::trimmedRef(link);
    if (link.empty() || !isAcceptableDocumentLink(link)) return net::Url();
    return net::Url::toAbsoluteLink(link, base);
}

// ---------------------------------------------------------------------------
// Metadata helpers

void addTextMetadataValue(const tools::TextVal& value, archive::MetadataGroup& group, int32_t nodeId) {
    if (value.text().empty()) return;
    group.addNode(std::make_unique<archive::MetadataValue>(value, nodeId));
}

void addTextMetadataValue(tools::TextVal&& value, archive::MetadataGroup& group, int32_t nodeId) {
    if (value.text().empty()) return;
    group.addNode(std::make_unique<archive::MetadataValue>(std::move(value), nodeId));
}

void addTextMetadataValue(const std::string& text, archive::MetadataGroup& group, int32_t nodeId) {
    if (text.empty()) return;
    group.addNode(std::make_unique<archive::MetadataValue>(tools::TextVal(text, tools::textValUnknown), nodeId));
}

void addTextMetadataValue(std::string&& text, archive::MetadataGroup& group, int32_t nodeId) {
    if (text.empty()) return;
    group.addNode(
        std::make_unique<archive::MetadataValue>(tools::TextVal(std::move(text), tools::textValUnknown), nodeId));
}

void addUnsignedMetadataValue(const OptionalUnsigned& value, archive::MetadataGroup& group, int32_t nodeId) {
    if (!value.set) return;
    group.addNode(std::make_unique<archive::MetadataValue>(
        tools::TextVal(std::to_string(value.value), tools::textValText), nodeId));
}

void addTimeMetadataValue(const OptionalTime& value, archive::MetadataGroup& group, int32_t nodeId) {
    if (!value.set) return;
    group.addNode(std::make_unique<archive::MetadataValue>(
        tools::TextVal(std::to_string(value.time), tools::textValText), nodeId));
}

void addIntegerMetadataValue(const OptionalInt& value, archive::MetadataGroup& group, int32_t nodeId) {
    if (!value.set) return;
    group.addNode(std::make_unique<archive::MetadataValue>(
        tools::TextVal(std::to_string(value.value), tools::textValText), nodeId));
}

void GroupValues::add(int32_t id, tools::TextVal&& value) {
    if (value.text().empty()) return;
    if (count_ == kCapacity) throw std::length_error("GroupValues: too many values");
    values_[count_++] = {id, std::move(value)};
}

void GroupValues::addGroupTo(archive::MetadataGroup& target, int32_t groupId) {
    if (count_ == 0) return;
    target.addNode(archive::MetadataGroup::withValues(groupId, std::span(values_, count_)));
    count_ = 0;
}

void addLinkMetadataGroup(const archive::Link& link, archive::MetadataGroup& group) {
    addLinkMetadataGroup(archive::Link(link), group);
}

void addLinkMetadataGroup(archive::Link&& link, archive::MetadataGroup& group) {
    GroupValues values;
    values.add(archive::kMetadataUrl, std::move(link.uri), tools::textValText);
    values.add(archive::kMetadataRelation, std::move(link.relType), tools::textValText);
    values.add(archive::kMetadataName, std::move(link.title), tools::textValText);
    values.add(archive::kMetadataMediaType, std::move(link.mediaType), tools::textValText);
    values.add(archive::kMetadataLanguage, std::move(link.languageTag), tools::textValText);
    if (link.size != 0) values.add(archive::kMetadataSize, std::to_string(link.size), tools::textValText);
    values.addGroupTo(group, archive::kMetadataLink);
}

namespace {
// Gives one item its URL, secondary id and fingerprint; links are the views
// of its links (viewLinksInMetadata), homeUrl is used only when there are
// none.
void completeItem(archive::Item& item, std::string_view homeUrl, const net::Url& documentUrl,
                  const archive::LinkRefList& links) {
    std::string_view candidate = homeUrl;
    if (!links.empty()) {
        const archive::LinkRef* chosen = nullptr;
        for (const archive::LinkRef& link : links) {
            if (equalsNoCase(link.relType, "alternate") || equalsNoCase(link.relType, "_permalink")) {
                chosen = &link;
                break;
            }
        }
        if (!chosen || chosen->uri.empty()) {
            chosen = nullptr;
            for (const archive::LinkRef& link : links) {
                if (equalsNoCase(link.relType, "_source")) {
                    chosen = &link;
                    break;
                }
            }
        }
        if (!chosen || chosen->uri.empty()) chosen = &links.front();
        candidate = chosen->uri;
    }
    // Made once and handed over: a choice between the document URL and a
    // new text is a const text, which the item would have copied again.
    std::string url(candidate.empty() ? std::string_view(documentUrl.toString()) : candidate);
    item.setUrl(std::move(url));
    item.setSecondaryItemId(item.getExternalItemId().empty() ? item.getUrl() : item.getExternalItemId());
    item.setFingerprint(item.calcFingerprint(links));
}
}  // namespace

void completeFeedItems(archive::Feed& feed, const net::Url& documentUrl) {
    // The home URL takes the feed's lock itself.
    const std::string homeUrl = feed.getHomeUrl();
    CThreadSafetyExLock lock(&feed.lock());
    // The links are read once for the address and the fingerprint, in
    // place: a big feed held a list of them per item until it was freed,
    // and copying their texts cost allocations per item; whoever needs
    // them later reads them again.
    archive::LinkRefList links;
    for (archive::Item* item : feed.getItems().items()) {
        links.clear();
        archive::viewLinksInMetadata(links, item->getMetadata());
        completeItem(*item, homeUrl, documentUrl, links);
    }
}

void FeedXmlParser::finishItem(archive::Item& item) {
    if (!completeItemsEarly_) return;
    itemLinks_.clear();
    archive::viewLinksInMetadata(itemLinks_, item.getMetadata());
    if (itemLinks_.empty())
        pendingItems_.push_back(&item);
    else
        completeItem(item, std::string_view(), documentUrl_, itemLinks_);
    itemLinks_.clear();
}

void FeedXmlParser::completePendingItems(archive::Feed& feed) {
    if (!completeItemsEarly_) {
        completeFeedItems(feed, documentUrl_);
        return;
    }
    // Asked for even when no item waits, as completeFeedItems does: it
    // fills the feed's link cache.
    const std::string homeUrl = feed.getHomeUrl();
    CThreadSafetyExLock lock(&feed.lock());
    archive::LinkRefList none;
    for (archive::Item* item : pendingItems_) completeItem(*item, homeUrl, documentUrl_, none);
    pendingItems_.clear();
}

// ---------------------------------------------------------------------------
// Documents and encodings

bool getDeclaredEncoding(const char* data, size_t length, std::string& name) {
    if (!data) return false;
    std::string_view doc(data, std::min<size_t>(length, 1024));
    const size_t open = doc.find("<?xml");
    if (open == std::string_view::npos) return false;
    const size_t close = doc.find("?>", open + 5);
    if (close == std::string_view::npos) return false;
    std::string_view decl = doc.substr(open, close - open);
    size_t pos = decl.find("encoding=");
    if (pos == std::string_view::npos) return false;
    pos += 9;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return false;
    const char quote = decl[pos++];
    const size_t end = decl.find(quote, pos);
    if (end == std::string_view::npos) return false;
    name.assign(decl.substr(pos, end - pos));
    return true;
}

bool convertDocumentToUtf8(const char* data, size_t length, const std::string& encoding, std::string& out) {
    std::string_view doc(data ? data : "", data ? length : 0);
    if (doc.starts_with("\xEF\xBB\xBF")) return false;
    size_t bom = 0;
    const std::string_view order = utf16Order(doc, bom);
    std::string result;
    if (!order.empty()) {
        Iconv cd("UTF-8", order == "LE" ? "UTF-16LE" : "UTF-16BE");
        if (!cd.ok() || !cd.convert(doc.substr(bom), result)) return false;
    } else {
        if (encoding.empty() || isUtf8Name(encoding) || misc::compareNoCaseStr(encoding, "utf-16") == 0) return false;
        bool done = false;
        for (const std::string& name : iconvNames(encoding)) {
            Iconv cd("UTF-8", name.c_str());
            if (!cd.ok()) continue;
            if (!cd.convert(doc, result)) return false;
            done = true;
            break;
        }
        if (!done) return false;
    }
    declareUtf8(result);
    out.swap(result);
    return true;
}

std::string charsetOf(std::string_view contentType) {
    size_t pos = contentType.find(';');
    while (pos != std::string_view::npos) {
        const size_t end = contentType.find(';', pos + 1);
        const std::string_view parameter =
            contentType.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1);
        pos = end;
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equalsNoCase(misc::trimmedRef(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = misc::trimmedRef(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(misc::trimmedRef(value));
    }
    return std::string();
}

std::string servedEncoding(const char* data, size_t length, std::string_view contentType) {
    std::string charset = charsetOf(contentType);
    if (charset.empty()) return charset;
    const std::string_view doc(data ? data : "", data ? length : 0);
    size_t bom = 0;
    if (doc.starts_with("\xEF\xBB\xBF") || !utf16Order(doc, bom).empty()) return std::string();
    if (charset.size() >= 6 && (equalsNoCase(std::string_view(charset).substr(0, 6), "utf-16") ||
                                equalsNoCase(std::string_view(charset).substr(0, 6), "utf-32")))
        return std::string();
    if (isUtf8Name(charset)) {
        const bool asciiName = equalsNoCase(charset, "us-ascii") || equalsNoCase(charset, "ascii");
        const bool fits = asciiName ? std::all_of(doc.begin(), doc.end(), [](char c) { return (c & 0x80) == 0; })
                                    : i18n::isValidUtf8(doc);
        return fits ? "utf-8" : std::string();
    }
    return charset;
}

}  // namespace internal
}  // namespace rss
