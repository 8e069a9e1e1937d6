#pragma once
// The URL value type and the URL text helpers of the network module.
//
// A Url keeps its text exactly as it was handed in (never normalised,
// escaped or decoded; two URLs are equal exactly when their texts are) and
// splits it into parts only when a part is first asked for. The split gives
// the parts a WinInet-style parser would: scheme number and name, host,
// port (the scheme's default when none is written), path with its leading
// "/", and "extra info" from the first "?" or "#".
//
// URLs that come from documents (feed links, enclosures, redirect
// documents, Location headers) may lead only to http or https; see
// isAllowedDocumentUrl.

#include "misc/runtimeError.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace net {

// Scheme numbers as the rest of the system stores and compares them.
enum UrlScheme : int32_t {
    SchemeUnknown = -1,
    SchemeFtp = 1,
    SchemeGopher = 2,
    SchemeHttp = 3,
    SchemeHttps = 4,
    SchemeFile = 5,
    SchemeNews = 6,
    SchemeMailto = 7,
    SchemeSocks = 8,
    SchemeJavascript = 9,
    SchemeVbscript = 10,
    SchemeRes = 11,
};

// A URL with a user name (and maybe a password) in front of the host: such
// URLs are refused. url() is the offending text with any password masked.
class EmbeddedAuthDetailsError : public RuntimeError {
public:
    explicit EmbeddedAuthDetailsError(std::string_view url);
    const std::string& url() const { return url_; }

private:
    std::string url_;
};

// A link or redirect from a document that leads anywhere but http or https.
class DisallowedDocumentUrlError : public RuntimeError {
public:
    explicit DisallowedDocumentUrlError(std::string_view url);
    const std::string& url() const { return url_; }

private:
    std::string url_;
};

// Prefixes of the program's own pages, compared byte for byte.
inline constexpr std::string_view kAppPluginServerPrefix = "http://{%APP-PLUGIN-SERVER%}/";
inline constexpr std::string_view kRivnoApiPrefix = "http://{%RIVNO-API%}/";

class Url {
public:
    struct Parts {
        int32_t scheme = SchemeUnknown;
        std::string schemeName;
        std::string hostName;  // an IPv6 address keeps its brackets
        int32_t port = 0;
        std::string urlPath;
        std::string extraInfo;
    };

    Url();
    explicit Url(std::string text, bool parse = false);
    // Copies take the text only; the copy parses again when asked.
    Url(const Url& other);
    Url(Url&& other) noexcept;
    Url& operator=(const Url& other);
    Url& operator=(Url&& other) noexcept;
    ~Url();

    // The text with white space removed from both ends.
    static Url makeTrimmed(std::string_view text, bool parse = false);

    // A new, unparsed URL from parts. The port is left out when it is 0 or
    // the scheme's default. Throws RuntimeError "Can't create URL: %1" for
    // a scheme without a name, a host a URL cannot hold, a port out of range,
    // or a web URL without a host.
    static Url fromComponents(int32_t scheme, const std::string& hostName, int32_t port, const std::string& urlPath,
                              const std::string& extraInfo);

    // Cuts the text at the last "#".
    void removeFragment();
    void clear();

    // Splits the text once. Throws EmbeddedAuthDetailsError for a web URL
    // with credentials (unless that check is switched off) and RuntimeError
    // "Can't parse URL: %1" for text that is no URL; a failed parse leaves
    // the URL unparsed, so the next query fails the same way.
    void parse() const;

    // Each parses on demand and throws what parse throws.
    int32_t scheme() const;
    const std::string& schemeName() const;
    const std::string& hostName() const;
    int32_t port() const;
    const std::string& urlPath() const;
    const std::string& extraInfo() const;

    bool isEmpty() const { return text_.empty(); }
    const std::string& toString() const { return text_; }
    // Hands the text over, leaving the URL empty.
    std::string takeText();

    bool operator==(const Url& other) const { return text_ == other.text_; }
    bool operator!=(const Url& other) const { return text_ != other.text_; }
    bool operator<(const Url& other) const { return text_ < other.text_; }

    // These never throw.
    // The scheme for deciding how to open the URL: 3 for the program's own
    // placeholder pages and for URLs with credentials (the opener meets the
    // refusal there), -1 for text that does not parse.
    int32_t safeScheme() const;
    // Both parse and the hosts are equal ignoring (ASCII) case.
    bool isSameHost(const Url& other) const;
    // net::getBaseDomain of the host; false (out untouched) when the URL
    // does not parse.
    bool getBaseDomain(std::string& out) const;

    // Whether a URL found in or reached from a document may be fetched: it
    // parses, its scheme is http or https, it has a host, and it is none of
    // the program's own placeholder pages. Relative links are resolved with
    // toAbsoluteLink first and checked afterwards.
    bool isAllowedDocumentUrl() const;
    // The same as a check: throws what parse throws, or
    // DisallowedDocumentUrlError.
    void checkAllowedDocumentUrl() const;

    // Turns a link found in content into a URL relative to the document it
    // was found in. Never throws and never parses its result.
    static Url toAbsoluteLink(std::string_view link, const Url& base);
    // The same link's text appended to out, for callers that only want the
    // text; nothing is appended when memory runs out.
    static void appendAbsoluteLink(std::string& out, std::string_view link, const Url& base);

    // The user-name and password spans of credentials written in front of
    // the host of an http or https URL (scheme in any case). True when there
    // are any, an empty user name included.
    static bool findEmbeddedAuthDetails(std::string_view text, std::string_view* userName, std::string_view* password);

private:
    const Parts& parts() const;

    std::string text_;
    mutable std::unique_ptr<Parts> parts_;
};

// Writes "<", the text and ">".
std::ostream& operator<<(std::ostream& os, const Url& url);

// Process-wide switches (default off), set once at start-up from the
// "Debug" keys DisableFixProtocolRelativeUrlsHack and
// DisableEmbeddedAuthDetailsCheck.
void setFixProtocolRelativeUrlsDisabled(bool disabled);
void setEmbeddedAuthDetailsCheckDisabled(bool disabled);
bool isFixProtocolRelativeUrlsDisabled();
bool isEmbeddedAuthDetailsCheckDisabled();

// Builds a trimmed URL from the text and parses it; fills every out-parameter
// given. On failure: scheme -1, empty host, port 0, empty path, and false.
bool crackUrl(std::string_view text, int32_t* scheme, std::string* hostName, int32_t* port, std::string* urlPath);

// Text helpers on plain strings.

// Up to (not including) the first "#" or "?".
std::string getUrlWithoutQuery(std::string_view text);
// The extension with its dot of the last segment before any query; empty
// when that segment has none.
std::string getUrlFileExtension(std::string_view text);
// The text after the last "/" or "\" before any query; the whole text when
// there is none.
std::string getUrlFileName(std::string_view text);
// For text starting with "file:/": the local path it names. A POSIX path
// keeps its leading "/"; a Windows drive path ("file:///C:/x") comes without
// one.
bool getFileUrlPath(std::string_view text, std::string_view* path);
// The same, replacing the text by the path.
bool fileUrlToPath(std::string& text);
// Letters and then "://" within the first 12 characters.
bool hasUrlScheme(std::string_view text);
bool hasNoUrlScheme(std::string_view text);
// Removes every trailing "/" and "\" from a text without "?" or "#".
bool removeTrailingSlashes(std::string& text);
// The registrable domain of a host name: a.b.c gives b.c, a.b.cc.dd gives
// b.cc.dd, b.cc.dd and hosts of one or two labels stay as they are.
std::string getBaseDomain(std::string_view hostName);
// The text with the password of any credentials in front of the host
// replaced by a placeholder, for logs and error texts.
std::string urlTextForLog(std::string_view text);

}  // namespace net
