#include "rss/feedParser.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "expat/parser.h"
#include "misc/stringHelpers.h"
#include "rss/atom03XmlParser.h"
#include "rss/atom10XmlParser.h"
#include "rss/html5Entities.h"
#include "rss/istring.h"
#include "rss/rssXmlParser.h"

namespace rss {

namespace internal {
extern std::atomic<bool> fixUnescapedAmpersandsDefault;
extern std::atomic<bool> skipLeadingWhiteSpaceDefault;
extern std::atomic<bool> changeFeedEncodingDisabled;
extern std::atomic<bool> collapseWhitespaceValuesDisabled;
}  // namespace internal

void setFixUnescapedAmpersandsDefault(bool on) { internal::fixUnescapedAmpersandsDefault = on; }
void setSkipLeadingWhiteSpaceDefault(bool on) { internal::skipLeadingWhiteSpaceDefault = on; }
void setChangeFeedEncodingDisabled(bool disabled) { internal::changeFeedEncodingDisabled = disabled; }
void setCollapseWhitespaceValuesDisabled(bool disabled) { internal::collapseWhitespaceValuesDisabled = disabled; }
bool fixUnescapedAmpersandsDefault() { return internal::fixUnescapedAmpersandsDefault; }
bool skipLeadingWhiteSpaceDefault() { return internal::skipLeadingWhiteSpaceDefault; }
bool isChangeFeedEncodingDisabled() { return internal::changeFeedEncodingDisabled; }
bool isCollapseWhitespaceValuesDisabled() { return internal::collapseWhitespaceValuesDisabled; }

namespace internal {

namespace {

// Finds the document's type at its first elements and stops at the first
// end tag, so a large document is never read whole just to be typed.
class AutoDetectFeedTypeParser : public expat::Parser {
public:
    AutoDetectFeedTypeParser() : expat::Parser(handlerTable()) { setQuietFailure(true); }

    const std::string& detectedType() const { return detected_; }
    // Whether the last parse reached the first end tag.
    bool reachedEndTag() const { return reachedEndTag_; }

protected:
    void onEndElement(const char*) override {
        reachedEndTag_ = true;
        stopParsing();
    }

private:
    static const expat::HandlerTable* handlerTable() {
        using P = AutoDetectFeedTypeParser;
        static const expat::HandlerEntry entries[] = {
            {0, expat::handler(&P::onRss), "RSS", "?rss"},
            {0, expat::handler(&P::onRdf), "RDF", "rdf"},
            {0, expat::handler(&P::onAtom03), "FEED", "atom03"},
            {0, expat::handler(&P::onAtom10), "FEED", "atom10"},
            {0, expat::handler(&P::onRedirect), "REDIRECT", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable table(entries);
        return &table;
    }

    void onRss() { detected_ = "RSS"; }
    void onRdf() { detected_ = "RDF"; }
    void onAtom03() {
        for (const char** a = currentAttributes(); a && a[0] && a[1]; a += 2)
            if (equalsNoCase(a[0], "version")) {
                detected_ = std::string("ATOM-") + a[1];
                return;
            }
    }
    void onAtom10() { detected_ = "ATOM-1.0"; }
    void onRedirect() { detected_ = "REDIRECT"; }

    std::string detected_;
    bool reachedEndTag_ = false;
};

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiHex(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the well-formed reference starting at text[pos] == '&',
// or 0 when it is none.
size_t referenceLength(std::string_view text, size_t pos) {
    size_t i = pos + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        bool hex = false;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            hex = true;
            ++i;
        }
        const size_t digitsStart = i;
        while (i < text.size() && (hex ? isAsciiHex(text[i]) : isAsciiDigit(text[i]))) ++i;
        if (i == digitsStart || i >= text.size() || text[i] != ';') return 0;
        return i + 1 - pos;
    }
    if (i >= text.size() || !isAsciiAlpha(text[i])) return 0;
    // Entity names may carry digits after their first letter (&frac12;).
    while (i < text.size() && (isAsciiAlpha(text[i]) || isAsciiDigit(text[i]))) ++i;
    if (i >= text.size() || text[i] != ';') return 0;
    return i + 1 - pos;
}

bool startsAt(std::string_view text, size_t pos, std::string_view what) {
    return pos <= text.size() && text.substr(pos).starts_with(what);
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position after the declaration or comment that starts at pos, past
// quoted strings inside it; the text's size when it does not end.
size_t skipMarkup(std::string_view text, size_t pos) {
    if (startsAt(text, pos, "<!--")) {
        const size_t end = text.find("-->", pos + 4);
        return end == std::string_view::npos ? text.size() : end + 3;
    }
    if (startsAt(text, pos, "<?")) {
        const size_t end = text.find("?>", pos + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    char quote = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return pos + 1;
        }
    }
    return text.size();
}

// The names of the general entities declared in the document's internal
// DTD subset: the document defines those itself, so they stay references.
std::unordered_set<std::string_view> declaredEntities(std::string_view doc) {
    std::unordered_set<std::string_view> names;
    size_t pos = startsAt(doc, 0, "\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (pos < doc.size() && isXmlSpace(doc[pos])) ++pos;
        if (startsAt(doc, pos, "<?") || startsAt(doc, pos, "<!--")) {
            pos = skipMarkup(doc, pos);
            continue;
        }
        if (!startsAt(doc, pos, "<!DOCTYPE")) return names;
        break;
    }
    // Past the root name and the external identifier to the subset.
    char quote = 0;
    for (pos += 9; pos < doc.size(); ++pos) {
        const char c = doc[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return names;
        } else if (c == '[') {
            break;
        }
    }
    ++pos;
    while (pos < doc.size() && doc[pos] != ']') {
        if (doc[pos] != '<') {
            ++pos;
            continue;
        }
        if (startsAt(doc, pos, "<!ENTITY")) {
            size_t p = pos + 8;
            while (p < doc.size() && isXmlSpace(doc[p])) ++p;
            const size_t nameStart = p;
            while (p < doc.size() && !isXmlSpace(doc[p]) && doc[p] != '"' && doc[p] != '\'' && doc[p] != '>') ++p;
            // "%" starts a parameter entity, which references in text never name.
            if (p > nameStart && doc[nameStart] != '%') names.insert(doc.substr(nameStart, p - nameStart));
        }
        pos = skipMarkup(doc, pos);
    }
    return names;
}

bool isXmlPredefinedEntity(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// The length of a reference to an XML entity starting at text[amp] == '&',
// or 0 when it is none: the references nearly every ampersand of escaped
// HTML starts, passed over without measuring and looking up their names.
size_t xmlEntityReferenceLength(std::string_view text, size_t amp) {
    const std::string_view rest = text.substr(amp + 1, 5);
    if (rest.starts_with("lt;") || rest.starts_with("gt;")) return 4;
    if (rest.starts_with("amp;")) return 5;
    if (rest.starts_with("quot;") || rest.starts_with("apos;")) return 6;
    return 0;
}

// Calls onRepair(position, length, entity) for every ampersand that needs
// repair: a bare one (length 1, entity null), or a reference of that length
// to an HTML entity the document does not define. Stops when it returns
// false.
template <class F>
void scanAmpersands(std::string_view in, F&& onRepair) {
    static constexpr std::string_view kOpen = "<![CDATA[";
    static constexpr std::string_view kClose = "]]>";
    // An ampersand found is kept until the scan has passed it: searched for
    // again after every CDATA section, it cost a read of the rest of the
    // document per section.
    auto ampersandFrom = [&in](size_t from) {
        const void* hit = std::memchr(in.data() + from, '&', in.size() - from);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - in.data()) : in.size();
    };
    size_t nextSection = in.find(kOpen);
    size_t amp = ampersandFrom(0);
    bool declaredKnown = false;
    std::unordered_set<std::string_view> declared;
    while (amp < in.size()) {
        if (nextSection < amp) {
            // Ampersands inside a CDATA section are text.
            const size_t close = in.find(kClose, nextSection + kOpen.size());
            if (close == std::string_view::npos) return;
            const size_t pos = close + kClose.size();
            nextSection = in.find(kOpen, pos);
            if (amp < pos) amp = ampersandFrom(pos);
            continue;
        }
        const size_t at = amp;
        if (const size_t known = xmlEntityReferenceLength(in, at)) {
            amp = ampersandFrom(at + known);
            continue;
        }
        const size_t length = referenceLength(in, at);
        if (length == 0) {
            if (!onRepair(at, size_t{1}, static_cast<const Html5Entity*>(nullptr))) return;
            amp = ampersandFrom(at + 1);
            continue;
        }
        amp = ampersandFrom(at + length);
        if (in[at + 1] == '#') continue;
        const std::string_view name = in.substr(at + 1, length - 2);
        if (isXmlPredefinedEntity(name)) continue;
        const Html5Entity* entity = findHtml5Entity(name);
        if (!entity) continue;
        if (!declaredKnown) {
            declared = declaredEntities(in);
            declaredKnown = true;
        }
        if (declared.count(name)) continue;
        if (!onRepair(at, length, entity)) return;
    }
}

std::string iconvError(const std::string& what, const std::string& encoding, int error) {
    return what + " '" + encoding + "': " + std::strerror(error);
}

}  // namespace

// The base RSS documents get from the channel's base URL: the site root
// for a web URL, the folder for a file URL.
bool rssBaseFor(const std::string& baseUrl, std::string& base) {
    try {
        net::Url url = net::Url::makeTrimmed(baseUrl, true);
        if (url.scheme() == net::SchemeFile) {
            const std::string& text = url.toString();
            const size_t end = text.find_first_of("?#");
            const size_t slash = text.substr(0, end).find_last_of('/');
            if (slash == std::string::npos) return false;
            base = text.substr(0, slash + 1);
            return true;
        }
        if (url.hostName().empty()) return false;
        base = net::Url::fromComponents(url.scheme(), url.hostName(), url.port(), "/", std::string()).toString();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string detectFeedType(const char* data, size_t length) {
    // The reader copies all it is given before it reads, and documents
    // reach their first end tag within a few kilobytes: it gets a prefix
    // first, and the whole document only when the prefix did not reach
    // that tag (the events before it are the same either way).
    constexpr size_t kPrefix = 4096;
    // The reader stops at that tag: no exception crosses expat for it.
    if (data && length > kPrefix) {
        AutoDetectFeedTypeParser detector;
        detector.parse(data, kPrefix);
        if (detector.reachedEndTag()) return detector.detectedType();
    }
    AutoDetectFeedTypeParser detector;
    detector.parse(data, length);
    return detector.detectedType();
}

const Html5Entity* findHtml5Entity(std::string_view name) {
    const Html5Entity* end = kHtml5Entities + kHtml5EntityCount;
    const Html5Entity* it = std::lower_bound(kHtml5Entities, end, name, [](const Html5Entity& e, std::string_view n) {
        return std::string_view(e.name) < n;
    });
    return it != end && std::string_view(it->name) == name ? it : nullptr;
}

bool needsAmpersandRepair(std::string_view in) {
    bool found = false;
    scanAmpersands(in, [&found](size_t, size_t, const Html5Entity*) {
        found = true;
        return false;
    });
    return found;
}

std::string fixUnescapedAmpersands(const std::string& in) {
    std::string out;
    size_t copied = 0;
    scanAmpersands(in, [&](size_t pos, size_t length, const Html5Entity* entity) {
        if (out.empty()) out.reserve(in.size() + in.size() / 16 + 16);
        out.append(in, copied, pos - copied);
        if (entity) {
            for (char32_t c : {entity->first, entity->second})
                if (c != 0) out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
        } else {
            out += "&amp;";
        }
        copied = pos + length;
        return true;
    });
    if (copied == 0 && out.empty()) return in;
    out.append(in, copied, std::string::npos);
    return out;
}

void changeFeedEncoding(std::string& out, const char* data, size_t length) {
    std::string encoding;
    if (!getDeclaredEncoding(data, length, encoding)) {
        out.assign(data ? data : "", data ? length : 0);
        return;
    }
    const iconv_t probe = iconv_open("UTF-8", encoding.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(iconvError("unknown encoding", encoding, errno));
    iconv_close(probe);
    std::string converted;
    if (!convertDocumentToUtf8(data, length, encoding, converted))
        throw std::runtime_error(iconvError("can't decode the bytes as", encoding, EILSEQ));
    out.swap(converted);
}

}  // namespace internal

// ---------------------------------------------------------------------------
// FeedParser

FeedParser::FeedParser()
    : fixUnescapedAmpersands(fixUnescapedAmpersandsDefault()), skipLeadingWhiteSpace(skipLeadingWhiteSpaceDefault()) {}

FeedParser::~FeedParser() = default;

std::unique_ptr<archive::Feed> FeedParser::parse(const std::string& baseUrl, const std::string& document) {
    return parse(baseUrl, document.data(), document.size());
}

std::unique_ptr<archive::Feed> FeedParser::parse(const std::string& baseUrl, const char* data, size_t length) {
    if (!data || length == 0) throw Exception(internal::istring(12904));
    std::string_view doc(data, length);
    std::string storage;
    bool isUtf8 = false;

    // The channel's own encoding setting decides first, then the charset
    // the server named, then the declaration.
    std::string encoding = encodingOverride;
    const bool served = encoding.empty();
    if (served) encoding = internal::servedEncoding(doc.data(), doc.size(), contentType);

    // UTF-16 documents, and documents in the channel's own encoding or the
    // served one, become UTF-8 before anything looks at their bytes: the
    // ampersand repair would otherwise write 8-bit text into UTF-16, and
    // the type detector knows nothing of either encoding.
    {
        std::string converted;
        if (internal::convertDocumentToUtf8(doc.data(), doc.size(), encoding, converted)) {
            storage.swap(converted);
            doc = storage;
            isUtf8 = true;
        } else if (served && encoding != "utf-8") {
            // Bytes the served charset does not have, or a charset nobody
            // knows: the declaration decides, as when none was named.
            encoding.clear();
        }
    }

    if (fixUnescapedAmpersands && internal::needsAmpersandRepair(doc)) {
        std::string repaired = internal::fixUnescapedAmpersands(std::string(doc));
        storage.swap(repaired);
        doc = storage;
    }

    if (skipLeadingWhiteSpace)
        while (!doc.empty() && std::isspace(static_cast<unsigned char>(doc.front()))) doc.remove_prefix(1);

    // The declaration only drives a conversion when nothing above decided.
    std::string declared;
    if (!isUtf8 && encoding.empty() && !isChangeFeedEncodingDisabled() &&
        internal::getDeclaredEncoding(doc.data(), doc.size(), declared) && !expat::isSupportedEncoding(declared)) {
        std::string converted;
        try {
            internal::changeFeedEncoding(converted, doc.data(), doc.size());
        } catch (const std::exception& e) {
            throw Exception(internal::istring(12921).format(e.what()));
        }
        if (!converted.empty()) {
            storage.swap(converted);
            doc = storage;
            isUtf8 = true;
        }
    }

    const std::string type =
        feedTypeOverride.empty() ? internal::detectFeedType(doc.data(), doc.size()) : feedTypeOverride;

    std::unique_ptr<internal::FeedXmlParser> parser;
    bool redirect = false;
    if (internal::equalsNoCase(type, "RSS") || internal::equalsNoCase(type, "RDF")) {
        parser = std::make_unique<internal::RssXmlParser>();
        std::string base;
        if (setBaseUrl && !baseUrl.empty() && internal::rssBaseFor(baseUrl, base)) parser->setBaseUrl(base);
    } else if (internal::equalsNoCase(type, "ATOM-1.0")) {
        parser = std::make_unique<internal::Atom10XmlParser>();
        if (setBaseUrl) parser->setBaseUrl(baseUrl);
    } else if (internal::equalsNoCase(type, "ATOM-0.3")) {
        parser = std::make_unique<internal::Atom03XmlParser>();
        if (setBaseUrl) parser->setBaseUrl(baseUrl);
    } else if (internal::equalsNoCase(type, "REDIRECT")) {
        parser = std::make_unique<internal::RedirectXmlParser>();
        redirect = true;
    } else {
        throw Exception(internal::istring(12919));
    }

    parser->setDocumentUrl(feedUrl.toString());
    parser->setEntityDecodePasses(static_cast<int32_t>(entityDecodePasses));
    if (!encoding.empty() && !isUtf8) parser->setEncodingOverride(encoding);
    parser->setBlankTextIsEmpty(!isCollapseWhitespaceValuesDisabled());
    parser->setDebugStream(debugStream);
    parser->setCompleteItemsEarly(!redirect);

    std::unique_ptr<archive::Feed> feed = parser->parseFeed(doc.data(), doc.size());
    feed->setTimeCreated(static_cast<int64_t>(std::time(nullptr)));
    if (!redirect) parser->completePendingItems(*feed);
    return feed;
}

// ---------------------------------------------------------------------------
// Display settings and skip days

namespace {

struct NamedValue {
    int32_t value;
    const char* name;
};

constexpr NamedValue kShowFeedItemsModes[] = {{-1, "Default"}, {0, "All"}, {1, "Unread"}, {2, "New"}};
constexpr NamedValue kDescriptionFormats[] = {
    {-1, "Default"}, {0, "Full"}, {1, "Excerpt"}, {2, "PlainText"}, {3, "None"}};
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

template <size_t N>
std::string nameOf(const NamedValue (&table)[N], int32_t value) {
    for (const NamedValue& entry : table)
        if (entry.value == value) return entry.name;
    return "???";
}

template <size_t N>
bool valueOf(const NamedValue (&table)[N], std::string_view text, int32_t& value) {
    for (const NamedValue& entry : table)
        if (internal::equalsNoCase(text, entry.name)) {
            value = entry.value;
            return true;
        }
    return false;
}

}  // namespace

std::string showFeedItemsModeToString(int32_t mode) { return nameOf(kShowFeedItemsModes, mode); }
std::string feedItemDescriptionFormatToString(int32_t format) { return nameOf(kDescriptionFormats, format); }
bool parseShowFeedItemsMode(std::string_view text, int32_t& mode) { return valueOf(kShowFeedItemsModes, text, mode); }
bool parseFeedItemDescriptionFormat(std::string_view text, int32_t& format) {
    return valueOf(kDescriptionFormats, text, format);
}
bool isValidShowFeedItemsMode(int32_t mode) { return mode >= -1 && mode <= 2; }
bool isValidFeedItemDescriptionFormat(int32_t format) { return format >= -1 && format <= 3; }

std::string skipDaysToString(int32_t day) {
    if (day >= 0 && day <= 6) return kDayNames[day];
    return std::string("<eSkipDay:") + std::to_string(day) + ">";
}

bool parseSkipDay(std::string_view text, int32_t& day) {
    for (int32_t i = 0; i < 7; ++i)
        if (internal::equalsNoCase(text, kDayNames[i])) {
            day = i;
            return true;
        }
    return false;
}

}  // namespace rss
