#pragma once
// The single entry point that turns a downloaded feed document into a new
// archive::Feed: it repairs common defects (unescaped ampersands, white
// space before the XML declaration), converts documents in encodings the
// XML reader does not know to UTF-8, decides the document type (override or
// detection) and runs the matching format parser.
//
// Also the small display-setting helpers of channels and the skip-day
// names.

#include "archive/feed.h"
#include "net/url.h"
#include "rss/feedXmlParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace rss {

class FeedParser {
public:
    FeedParser();
    virtual ~FeedParser();
    FeedParser(const FeedParser&) = delete;
    FeedParser& operator=(const FeedParser&) = delete;

    // baseUrl: the channel's base URL override when set, else its feed URL.
    // Throws Exception, expat::ParseFailedException, XmlRedirectException
    // and what the format parsers throw.
    std::unique_ptr<archive::Feed> parse(const std::string& baseUrl, const std::string& document);
    std::unique_ptr<archive::Feed> parse(const std::string& baseUrl, const char* data, size_t length);

    // The channel update sets these directly.
    net::Url feedUrl;
    std::string encodingOverride;
    // The Content-Type the document was served with: its charset counts
    // after the channel's encoding and over the document's declaration.
    std::string contentType;
    // "RSS", "RDF", "ATOM-1.0", "ATOM-0.3", "REDIRECT" (any case) or empty.
    std::string feedTypeOverride;
    uint32_t entityDecodePasses = 0;
    bool fixUnescapedAmpersands;
    bool skipLeadingWhiteSpace;
    bool setBaseUrl = true;
    std::ostream* debugStream = nullptr;
};

// Process-wide defaults (Debug keys FixUnescapedAmpersands,
// SkipLeadingRssFeedWhiteSpace, DisableFeedParserChangeFeedEncoding,
// DisableFeedParserCollapseWhitespaceValues).
void setFixUnescapedAmpersandsDefault(bool on);
void setSkipLeadingWhiteSpaceDefault(bool on);
void setChangeFeedEncodingDisabled(bool disabled);
void setCollapseWhitespaceValuesDisabled(bool disabled);
bool fixUnescapedAmpersandsDefault();
bool skipLeadingWhiteSpaceDefault();
bool isChangeFeedEncodingDisabled();
bool isCollapseWhitespaceValuesDisabled();

// ---- Display settings of channels

enum ShowFeedItemsMode : int32_t {
    ShowFeedItemsDefault = -1,
    ShowFeedItemsAll = 0,
    ShowFeedItemsUnread = 1,
    ShowFeedItemsNew = 2,
};

enum FeedItemDescriptionFormat : int32_t {
    FeedItemDescriptionDefault = -1,
    FeedItemDescriptionFull = 0,
    FeedItemDescriptionExcerpt = 1,
    FeedItemDescriptionPlainText = 2,
    FeedItemDescriptionNone = 3,
};

// "???" for a value outside the table.
std::string showFeedItemsModeToString(int32_t mode);
std::string feedItemDescriptionFormatToString(int32_t format);
// Texts match ignoring case; false (value untouched) for other texts.
bool parseShowFeedItemsMode(std::string_view text, int32_t& mode);
bool parseFeedItemDescriptionFormat(std::string_view text, int32_t& format);
bool isValidShowFeedItemsMode(int32_t mode);
bool isValidFeedItemDescriptionFormat(int32_t format);

// "Sunday" .. "Saturday" for 0..6, else "<eSkipDay:" number ">".
std::string skipDaysToString(int32_t day);
// A whole day name in any case; false otherwise.
bool parseSkipDay(std::string_view text, int32_t& day);

// True when the parameter has an argument and the first equals name
// ignoring case. Param is any type with a method args() giving a container
// of strings (the template processor's argument words).
template <class Param>
bool isFirstTemplateArgument(std::string_view name, const Param& param) {
    const auto& args = param.args();
    if (args.empty()) return false;
    return internal::equalsNoCase(*args.begin(), name);
}

namespace internal {

// The type text the detector finds at the document's first elements; empty
// when none.
std::string detectFeedType(const char* data, size_t length);

// The document with every ampersand that starts no character or entity
// reference written as "&amp;", and every reference to an HTML named
// character (&nbsp;, &eacute; ...) that is neither one of XML's own five
// nor declared in the document's internal DTD subset written as numeric
// references (CDATA sections untouched); the input itself when nothing
// needed repair. Entity names may contain digits (&frac12;). A name that is
// no HTML name either stays as it is, for the XML reader to refuse.
std::string fixUnescapedAmpersands(const std::string& in);
// Whether the repair would change anything.
bool needsAmpersandRepair(std::string_view in);

// The built-in encoding conversion: when the XML declaration names an
// encoding, the bytes are converted from it to UTF-8 and the declaration
// says utf-8; otherwise out is the input. Throws std::runtime_error with
// the converter's message when the encoding is unknown or the bytes do not
// convert.
void changeFeedEncoding(std::string& out, const char* data, size_t length);

// The base an RSS document gets from a base URL: the site root (scheme,
// host and port with the path "/") for a web URL, the folder of a file URL;
// false when the URL does not parse or names no host.
bool rssBaseFor(const std::string& baseUrl, std::string& base);

}  // namespace internal
}  // namespace rss
