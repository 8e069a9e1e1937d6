#pragma once
// The common base of the feed-format parsers (RSS/RDF, Atom 1.0, Atom 0.3,
// redirect documents), the helpers their handlers share, and the step that
// gives every parsed item its URL, secondary id and fingerprint.
//
// Every format parser sees its document as UTF-8: a document in another
// encoding (declared, overridden, or UTF-16 by its byte order) is converted
// before expat reads it, so recorded raw XML text (expat::Recorder) comes
// out as UTF-8 too instead of the document's own bytes.

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "expat/parser.h"
#include "misc/runtimeError.h"
#include "net/url.h"
#include "tools/textVal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rss {

// The feed module's error; its texts come from the rss string block.
class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

// A redirect document named a new address for the feed. An empty location
// means that the document named none worth following.
class XmlRedirectException : public RuntimeError {
public:
    explicit XmlRedirectException(const net::Url& newLocation);
    const net::Url& newLocation() const { return newLocation_; }

private:
    net::Url newLocation_;
};

namespace internal {

// Optional values of the format parsers' records.
struct OptionalTime {
    bool set = false;
    int64_t time = 0;  // seconds since 1970-01-01 UTC
    void reset() { *this = OptionalTime(); }
};

struct OptionalInt {
    bool set = false;
    int32_t value = 0;
    void reset() { *this = OptionalInt(); }
};

struct OptionalUnsigned {
    bool set = false;
    uint32_t value = 0;
    void reset() { *this = OptionalUnsigned(); }
};

class FeedXmlParser : public expat::Parser {
public:
    explicit FeedXmlParser(const expat::HandlerTable* handlers);
    ~FeedXmlParser() override;

    // Parses one document into a new feed the caller owns.
    virtual std::unique_ptr<archive::Feed> parseFeed(const char* data, size_t length) = 0;
    virtual std::string feedElementXPath() const = 0;
    virtual std::string itemElementXPath() const = 0;

    // Converts a document that is not UTF-8 to UTF-8 first (see the top of
    // this file), then parses it. Format parsers call this from parseFeed.
    void parse(const char* data, size_t length) override;

    void setDocumentUrl(const std::string& url);
    // Keeps the directory part: the text up to and including its last "/"
    // (or "\"); a text without one is kept whole.
    void setBaseUrl(const std::string& url);
    void setEntityDecodePasses(int32_t passes) { entityDecodePasses_ = passes; }
    // The encoding that overrides the document's declaration (hides the
    // base's setter so the conversion to UTF-8 knows it).
    void setEncodingOverride(const std::string& encoding) { encodingOverride_ = encoding; }

    const net::Url& documentUrl() const { return documentUrl_; }
    const net::Url& baseUrl() const { return baseUrl_; }
    int32_t entityDecodePasses() const { return entityDecodePasses_; }
    const std::string& encodingOverride() const { return encodingOverride_; }

    // The base in force for the innermost element: the xml:base values
    // around it, then the base URL (expat::Parser::getBaseUrl of baseUrl()).
    // Only valid while a document is parsed, and until the next call.
    const net::Url& currentBaseUrl() const;
    // The base for relative links written in HTML content: currentBaseUrl()
    // when a link resolved against it may be kept (checkedLink), else an
    // empty URL, so that such links stay as written.
    const net::Url& contentBaseUrl() const;
    // A link resolved against currentBaseUrl(), when the document may lead
    // there (keepDocumentLink); a channel read from a local file also keeps
    // file URLs. Else the empty URL.
    net::Url checkedLink(net::Url resolved) const;

    // Decodes entities entity-decode-passes times, then appends a content
    // (summary) of (text, media type, language) to the item and drops its
    // cached texts. An empty text adds nothing.
    void setItemContent(const std::string& text, archive::Item& item, const std::string& mediaType,
                        const std::string& languageTag) const;
    void setItemSummary(const std::string& text, archive::Item& item, const std::string& mediaType,
                        const std::string& languageTag) const;
    // The same, taking the text over.
    void setItemContent(std::string&& text, archive::Item& item, const std::string& mediaType,
                        const std::string& languageTag) const;
    void setItemSummary(std::string&& text, archive::Item& item, const std::string& mediaType,
                        const std::string& languageTag) const;

    // The innermost element's text, a long one taken over instead of copied
    // (for end handlers, whose element closes right after them); empty when
    // blank text is empty and the text is blank. Only valid while parsing.
    std::string takeElementText();
    // The same with the text's links made absolute against the current
    // base (absolutiseLinks) when a base URL is set; a text with links is
    // rewritten straight from the element's buffer, without a copy first.
    std::string takeElementTextWithAbsoluteLinks();
    // The same text left in place, for handlers that only read it; valid
    // until the handler returns.
    std::string_view elementText();

    // The value of the current element's attribute whose full name equals
    // name ignoring case (so a plain name matches only an attribute in no
    // namespace); null when there is none or outside a start handler.
    const char* findAttribute(std::string_view name) const;

    // With this on, every item that has links gets its URL, secondary id
    // and fingerprint (as completeFeedItems gives them) when its format
    // parser hands it to finishItem, while its texts are still in the
    // processor's caches: done at the end, a big feed's items were all read
    // back from memory once more. Items without links take the feed's home
    // URL, known only once the whole document is read: completePendingItems
    // does those after parseFeed. Off by default.
    void setCompleteItemsEarly(bool on) { completeItemsEarly_ = on; }
    // Completes the items finishItem left for the end (all of them when
    // completing early is off) with the feed's home URL.
    void completePendingItems(archive::Feed& feed);

protected:
    // Format parsers call this with each item just before adding it to the
    // feed, once nothing more changes in it.
    void finishItem(archive::Item& item);

private:
    net::Url documentUrl_;
    net::Url baseUrl_;
    int32_t entityDecodePasses_ = 0;
    std::string encodingOverride_;
    bool completeItemsEarly_ = false;
    // The items of the current document finishItem could not complete.
    std::vector<archive::Item*> pendingItems_;
    archive::LinkRefList itemLinks_;
    // The last base contentBaseUrl checked, and whether it passed.
    mutable std::string checkedBase_;
    mutable bool checkedBaseKept_ = false;
};

// Reads a redirect document; parseFeed always throws: XmlRedirectException
// with the new location, or Exception "Invalid XML redirection." when the
// document names none, or names one that a document may not lead to (only
// http and https, relative ones resolved against the document URL).
class RedirectXmlParser : public FeedXmlParser {
public:
    RedirectXmlParser();
    ~RedirectXmlParser() override;

    std::unique_ptr<archive::Feed> parseFeed(const char* data, size_t length) override;
    std::string feedElementXPath() const override { return std::string(); }
    std::string itemElementXPath() const override { return std::string(); }

    // Null until a new-location element has ended.
    const net::Url* newLocation() const { return newLocation_.get(); }

private:
    static const expat::HandlerTable* handlerTable();
    void onNewLocationEnd();

    std::unique_ptr<net::Url> newLocation_;
};

// ---- Text helpers

// Equal ignoring ASCII case.
bool equalsNoCase(std::string_view a, std::string_view b);

// Trims white space at both ends, then turns every CR and LF into a blank.
void normaliseText(std::string& text);
std::string normalisedCopy(const std::string& text);
// Trimmed, CR and LF turned into blanks (the same as normaliseText).
void makeSingleLine(std::string& text);
std::string singleLineCopy(const std::string& text);
// a trimmed, or b trimmed when a is blank.
std::string firstNonBlank(const std::string& a, const std::string& b);
// Every "&apos;" becomes "'".
void replaceAposEntities(std::string& text);

// Rewrites the href and src attribute values of HTML text into absolute
// links against the base; nothing when the base is empty.
void absolutiseLinks(const net::Url& baseUrl, std::string& html);
// The same into result, leaving html as it is: false, result untouched,
// when no link was rewritten.
bool absolutisedLinks(const net::Url& baseUrl, const std::string& html, std::string& result);
// One pattern's pass of absolutiseLinks; the number of links rewritten.
int rewriteLinkAttribute(const std::string& pattern, std::string& html, const net::Url& baseUrl);

// Whether a link found in a document may be kept: a relative link, or an
// http or https URL. Other schemes (file:, javascript:, ftp: ...) are not
// followed from documents.
bool isAcceptableDocumentLink(std::string_view link);
// The link resolved against the base when acceptable, else an empty URL.
net::Url acceptableLink(std::string_view link, const net::Url& base);
// The resolved link of a document when the document may lead there: a
// relative link, or an http or https URL with a host; else the empty URL.
// A base of the document (xml:base) can turn a relative link into one of
// another scheme, so links are checked again once resolved.
net::Url keepDocumentLink(net::Url url);

// ---- Metadata helpers (each adds nothing for an empty or unset value)

void addTextMetadataValue(const tools::TextVal& value, archive::MetadataGroup& group, int32_t nodeId);
void addTextMetadataValue(tools::TextVal&& value, archive::MetadataGroup& group, int32_t nodeId);
void addTextMetadataValue(const std::string& text, archive::MetadataGroup& group, int32_t nodeId);
void addTextMetadataValue(std::string&& text, archive::MetadataGroup& group, int32_t nodeId);
void addUnsignedMetadataValue(const OptionalUnsigned& value, archive::MetadataGroup& group, int32_t nodeId);
void addTimeMetadataValue(const OptionalTime& value, archive::MetadataGroup& group, int32_t nodeId);
void addIntegerMetadataValue(const OptionalInt& value, archive::MetadataGroup& group, int32_t nodeId);
// The values of a group that is made whole once they are known
// (archive::MetadataGroup::withValues: one allocation for the group and its
// values). Empty texts are left out, as the helpers above do.
class GroupValues {
public:
    static constexpr std::size_t kCapacity = 6;
    // Throws std::length_error beyond kCapacity values.
    void add(int32_t id, tools::TextVal&& value);
    void add(int32_t id, std::string&& text, tools::TextValType type) {
        add(id, tools::TextVal(std::move(text), type));
    }
    bool empty() const { return count_ == 0; }
    // Adds the group with the values to target; nothing when there are none.
    void addGroupTo(archive::MetadataGroup& target, int32_t groupId);

private:
    std::pair<int32_t, tools::TextVal> values_[kCapacity];
    std::size_t count_ = 0;
};

// A Link group (120) with URL, Relation, Name, MediaType, Language and Size
// (when not 0); a link with no field set adds nothing.
void addLinkMetadataGroup(const archive::Link& link, archive::MetadataGroup& group);
// The same, taking the link's texts over.
void addLinkMetadataGroup(archive::Link&& link, archive::MetadataGroup& group);

// Gives every item of the feed its URL (its alternate or permanent link,
// else its source link, else its first link, else the feed's home URL,
// else the document URL), its secondary id and its fingerprint.
void completeFeedItems(archive::Feed& feed, const net::Url& documentUrl);

// ---- Documents and encodings

// The encoding name of the document's XML declaration (first 1024 bytes,
// "encoding=" written without blanks, quoted); false when there is none.
bool getDeclaredEncoding(const char* data, size_t length, std::string& name);

// The document as UTF-8 when it is not already: UTF-16 (by its byte-order
// mark, or NUL bytes in its first 16 bytes), or in the given encoding (an
// override or the declared one; "windows-" without digits is windows-1252).
// Returns false, leaving out alone, when the document is UTF-8 or ASCII
// already, or its bytes do not convert (expat then reports its own error).
bool convertDocumentToUtf8(const char* data, size_t length, const std::string& encoding, std::string& out);

// The charset parameter of a Content-Type value ("text/xml; charset=koi8-r"),
// its quotes taken off; empty when it has none.
std::string charsetOf(std::string_view contentType);

// The encoding the charset of the Content-Type a document was served with
// gives it, which counts over its declaration (RFC 7303); "utf-8" for the
// UTF-8 and ASCII names. Empty when there is no charset, when the document
// says its encoding with a byte-order mark or is UTF-16 by its bytes, when
// the charset names UTF-16 or UTF-32 (the bytes tell those), or when it
// names UTF-8 or ASCII and the bytes are not: a server's default charset
// over a document it knows nothing of must not refuse a feed its
// declaration reads.
std::string servedEncoding(const char* data, size_t length, std::string_view contentType);

}  // namespace internal
}  // namespace rss
