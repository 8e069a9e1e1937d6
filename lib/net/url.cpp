#include "net/url.h"

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "net/istring.h"
#include "tools/fileTests.h"

#include <array>
#include <atomic>
#include <ostream>

namespace net {

using internal::istring;

namespace {

std::atomic<bool> fixProtocolRelativeUrlsDisabled{false};
std::atomic<bool> embeddedAuthDetailsCheckDisabled{false};

// The reasons given in "Can't parse URL: %1" and "Can't create URL: %1".
constexpr const char* kInvalidUrl = "The URL is invalid.";
constexpr const char* kUnrecognizedScheme = "The URL does not use a recognized protocol.";
constexpr const char* kInvalidPort = "The port number in the URL is invalid.";

struct SchemeInfo {
    int32_t number;
    std::string_view name;
    int32_t defaultPort;
};

constexpr std::array<SchemeInfo, 11> kSchemes = {{
    {SchemeFtp, "ftp", 21},
    {SchemeGopher, "gopher", 70},
    {SchemeHttp, "http", 80},
    {SchemeHttps, "https", 443},
    {SchemeFile, "file", 0},
    {SchemeNews, "news", 0},
    {SchemeMailto, "mailto", 0},
    {SchemeSocks, "socks", 1080},
    {SchemeJavascript, "javascript", 0},
    {SchemeVbscript, "vbscript", 0},
    {SchemeRes, "res", 0},
}};

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
    return true;
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

const SchemeInfo* schemeByName(std::string_view name) {
    for (const SchemeInfo& info : kSchemes)
        if (equalsNoCase(info.name, name)) return &info;
    return nullptr;
}

const SchemeInfo* schemeByNumber(int32_t number) {
    for (const SchemeInfo& info : kSchemes)
        if (info.number == number) return &info;
    return nullptr;
}

// Schemes whose URLs name a server: they cannot do without a host.
bool needsHost(int32_t scheme) {
    return scheme == SchemeFtp || scheme == SchemeGopher || scheme == SchemeHttp || scheme == SchemeHttps;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool hasControl(std::string_view text) {
    for (char c : text)
        if (isControl(c)) return true;
    return false;
}

// "C:" followed by nothing or a separator: a path written on Windows.
bool isDrivePath(std::string_view path) {
    return path.size() >= 2 && isAlpha(path[0]) && path[1] == ':' &&
           (path.size() == 2 || path[2] == '/' || path[2] == '\\');
}

// The local path of a file URL once its slashes are removed. A POSIX path
// is absolute: it keeps exactly one leading "/". Only a Windows drive path
// comes without one.
std::string localFilePath(std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::string();
    if (isDrivePath(rest)) return std::string(rest);
    std::string path;
    path.reserve(rest.size() + 1);
    path += '/';
    path.append(rest);
    return path;
}

[[noreturn]] void throwParseError(const char* reason) { throw RuntimeError(istring(11539).format(reason)); }
[[noreturn]] void throwCreateError(const char* reason) { throw RuntimeError(istring(11540).format(reason)); }

// "file://…" is split by hand: everything after the slashes (and an
// optional "localhost") is the path, "?" and "#" included.
void splitFileUrl(std::string_view text, Url::Parts& parts) {
    std::string_view rest = text.substr(7);
    if (startsNoCase(rest, "localhost/")) rest.remove_prefix(9);
    parts.scheme = SchemeFile;
    parts.schemeName = "file";
    parts.urlPath = localFilePath(rest);
}

// Host and port of an authority ("user:password@host:port"), as views of
// it: null when they are sound, else the reason.
const char* readAuthority(std::string_view authority, int32_t scheme, std::string_view& host, int32_t& port) {
    const size_t at = authority.rfind('@');
    const std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return kInvalidUrl;
        host = hostPort.substr(0, close + 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return kInvalidUrl;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const size_t colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = hostPort.substr(colon + 1);
            hasPort = true;
        }
        if (host.find_first_of("[] ") != std::string_view::npos) return kInvalidUrl;
    }
    if (needsHost(scheme) && host.empty()) return kInvalidUrl;
    port = 0;
    if (hasPort && !portText.empty()) {
        for (char c : portText) {
            if (!isDigit(c)) return kInvalidPort;
            port = port * 10 + (c - '0');
            if (port > 65535) return kInvalidPort;
        }
    } else if (const SchemeInfo* info = schemeByNumber(scheme)) {
        port = info->defaultPort;
    }
    return nullptr;
}

const char* splitAuthority(std::string_view authority, int32_t scheme, Url::Parts& parts) {
    std::string_view host;
    int32_t port = 0;
    if (const char* reason = readAuthority(authority, scheme, host, port)) return reason;
    parts.hostName = std::string(host);
    parts.port = port;
    return nullptr;
}

// The length of the scheme name before the text's first ":", or npos when
// the text does not start with one.
size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return std::string_view::npos;
    size_t i = 0;
    while (i < text.size() &&
           (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? i : std::string_view::npos;
}

// The authority after a scheme's ":": from behind "//" to the first "/",
// "?", "#" or "\\"; false when rest does not start with "//".
bool authorityOf(std::string_view rest, std::string_view& authority, size_t& end) {
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return false;
    end = rest.find_first_of("/?#\\", 2);
    authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    return true;
}

const char* crackText(std::string_view text, Url::Parts& parts) {
    // A NUL would cut the text short for every C interface it reaches, and
    // a line end could split a request line or header.
    if (hasControl(text)) return kInvalidUrl;
    const size_t i = schemeLength(text);
    if (i == std::string_view::npos) return kUnrecognizedScheme;
    const SchemeInfo* info = schemeByName(text.substr(0, i));
    parts.scheme = info ? info->number : SchemeUnknown;
    parts.schemeName = std::string(text.substr(0, i));
    std::string_view rest = text.substr(i + 1);

    if (parts.scheme == SchemeFile) {
        // "file:/C:/x", "file:/home/x", "file:localhost/x": the path is all
        // the rest.
        if (!rest.empty() && rest.front() == '/')
            parts.urlPath = localFilePath(rest);
        else if (rest.size() > 10 && startsNoCase(rest, "localhost/"))
            parts.urlPath = localFilePath(rest.substr(9));
        else
            parts.urlPath = std::string(rest);
        return nullptr;
    }

    std::string_view authority;
    size_t end = 0;
    if (authorityOf(rest, authority, end)) {
        if (const char* reason = splitAuthority(authority, parts.scheme, parts)) return reason;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (needsHost(parts.scheme)) {
        return kInvalidUrl;
    }
    const size_t query = rest.find_first_of("?#");
    parts.urlPath = std::string(rest.substr(0, query));
    if (query != std::string_view::npos) parts.extraInfo = std::string(rest.substr(query));
    return nullptr;
}

// Splits the text as parse does, the credentials check left aside: null on
// success, else the reason.
const char* splitText(std::string_view text, Url::Parts& parts) {
    if (startsNoCase(text, "file://")) {
        if (text.find('\0') != std::string_view::npos) return kInvalidUrl;
        splitFileUrl(text, parts);
        return nullptr;
    }
    return crackText(text, parts);
}

bool refusedForCredentials(std::string_view text) {
    return !embeddedAuthDetailsCheckDisabled && Url::findEmbeddedAuthDetails(text, nullptr, nullptr);
}

// parse without exceptions, for resolving many links in a row.
bool tryParse(std::string_view text, Url::Parts& parts) {
    return !refusedForCredentials(text) && splitText(text, parts) == nullptr;
}

// Trims the text appended to out since mark, as makeTrimmed would.
void trimAppended(std::string& out, size_t mark) {
    const std::string_view appended = std::string_view(out).substr(mark);
    const std::string_view trimmed = misc::trimmedRef(appended);
    if (trimmed.size() == appended.size()) return;
    const size_t begin = mark + static_cast<size_t>(trimmed.data() - appended.data());
    const size_t length = trimmed.size();
    out.erase(begin + length);
    out.erase(mark, begin - mark);
}

// Step 3b of resolving a link: the link behind the whole base text,
// appended to out.
void appendToBase(std::string& out, const std::string& base, std::string_view link) {
    const size_t mark = out.size();
    // Without a base there is nothing to be relative to; an empty link
    // names the document itself.
    if (base.empty() || link.empty()) {
        out.append(base.empty() ? link : std::string_view(base));
    } else {
        // One separator between the two, never two. The text is made in
        // place at its final size: a copy of the base, its growth and a
        // trimmed copy were three allocations for every relative link of
        // every feed.
        const bool separator = base.back() != '/' && link.front() != '/' && link.front() != '\\';
        out.reserve(mark + base.size() + separator + link.size());
        out.append(base);
        if (separator) out += '/';
        out.append(link);
    }
    trimAppended(out, mark);
}

bool isPlaceholderPage(std::string_view text) {
    return startsNoCase(text, kAppPluginServerPrefix) || startsNoCase(text, kRivnoApiPrefix);
}

// Whether the text parses as an http or https URL, as parse would decide,
// without making its parts: every link of every feed is asked this, and
// most are never parsed for anything else.
bool parsesAsWebUrl(std::string_view text) {
    if (refusedForCredentials(text) || hasControl(text)) return false;
    const size_t length = schemeLength(text);
    if (length == std::string_view::npos) return false;
    const SchemeInfo* info = schemeByName(text.substr(0, length));
    if (!info || (info->number != SchemeHttp && info->number != SchemeHttps)) return false;
    std::string_view authority;
    size_t end = 0;
    if (!authorityOf(text.substr(length + 1), authority, end)) return false;
    std::string_view host;
    int32_t port = 0;
    return readAuthority(authority, info->number, host, port) == nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

EmbeddedAuthDetailsError::EmbeddedAuthDetailsError(std::string_view url)
    : RuntimeError(istring(11556)), url_(urlTextForLog(url)) {}

DisallowedDocumentUrlError::DisallowedDocumentUrlError(std::string_view url)
    : RuntimeError(istring(11560).formatInAngleBrackets(urlTextForLog(url))), url_(urlTextForLog(url)) {}

void setFixProtocolRelativeUrlsDisabled(bool disabled) { fixProtocolRelativeUrlsDisabled = disabled; }
void setEmbeddedAuthDetailsCheckDisabled(bool disabled) { embeddedAuthDetailsCheckDisabled = disabled; }
bool isFixProtocolRelativeUrlsDisabled() { return fixProtocolRelativeUrlsDisabled; }
bool isEmbeddedAuthDetailsCheckDisabled() { return embeddedAuthDetailsCheckDisabled; }

// ---------------------------------------------------------------------------

Url::Url() = default;

Url::Url(std::string text, bool parse) : text_(std::move(text)) {
    if (parse) this->parse();
}

Url::Url(const Url& other) : text_(other.text_) {}

Url::Url(Url&& other) noexcept = default;

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        text_ = other.text_;
        parts_.reset();
    }
    return *this;
}

Url& Url::operator=(Url&& other) noexcept = default;

Url::~Url() = default;

Url Url::makeTrimmed(std::string_view text, bool parse) { return Url(std::string(misc::trimmedRef(text)), parse); }

void Url::removeFragment() {
    const size_t hash = text_.rfind('#');
    if (hash != std::string::npos) text_.erase(hash);
    parts_.reset();
}

std::string Url::takeText() {
    std::string text = std::move(text_);
    clear();
    return text;
}

void Url::clear() {
    text_.clear();
    parts_.reset();
}

void Url::parse() const {
    if (parts_) return;
    if (refusedForCredentials(text_)) throw EmbeddedAuthDetailsError(text_);
    auto parts = std::make_unique<Parts>();
    if (const char* reason = splitText(text_, *parts)) throwParseError(reason);
    parts_ = std::move(parts);
}

const Url::Parts& Url::parts() const {
    parse();
    return *parts_;
}

int32_t Url::scheme() const { return parts().scheme; }
const std::string& Url::schemeName() const { return parts().schemeName; }
const std::string& Url::hostName() const { return parts().hostName; }
int32_t Url::port() const { return parts().port; }
const std::string& Url::urlPath() const { return parts().urlPath; }
const std::string& Url::extraInfo() const { return parts().extraInfo; }

Url Url::fromComponents(int32_t scheme, const std::string& hostName, int32_t port, const std::string& urlPath,
                        const std::string& extraInfo) {
    const SchemeInfo* info = schemeByNumber(scheme);
    if (!info) throwCreateError(kUnrecognizedScheme);
    if (port < 0 || port > 65535) throwCreateError(kInvalidPort);
    // The host must stay one host: nothing that would end it or add
    // credentials to it.
    const bool bracketed = hostName.size() >= 2 && hostName.front() == '[' && hostName.back() == ']';
    const std::string_view hostCore =
        bracketed ? std::string_view(hostName).substr(1, hostName.size() - 2) : std::string_view(hostName);
    if (hasControl(hostName) || hostCore.find_first_of("/?#@\\ []") != std::string_view::npos ||
        (!bracketed && hostName.find(':') != std::string::npos))
        throwCreateError(kInvalidUrl);
    if (urlPath.find('\0') != std::string::npos || extraInfo.find('\0') != std::string::npos ||
        (scheme != SchemeFile && (hasControl(urlPath) || hasControl(extraInfo))))
        throwCreateError(kInvalidUrl);

    std::string text(info->name);
    switch (scheme) {
        case SchemeNews:
        case SchemeMailto:
        case SchemeJavascript:
        case SchemeVbscript:
            text += ':';
            text += urlPath;
            break;
        default:
            if (needsHost(scheme) && hostName.empty()) throwCreateError(kInvalidUrl);
            text += "://";
            text += hostName;
            if (port != 0 && port != info->defaultPort) {
                text += ':';
                text += std::to_string(port);
            }
            if ((!urlPath.empty() || scheme == SchemeFile) && (urlPath.empty() || urlPath.front() != '/')) text += '/';
            text += urlPath;
            break;
    }
    text += extraInfo;
    return Url(std::move(text));
}

int32_t Url::safeScheme() const {
    if (text_.starts_with(kAppPluginServerPrefix) || text_.starts_with(kRivnoApiPrefix)) return SchemeHttp;
    try {
        return scheme();
    } catch (const EmbeddedAuthDetailsError&) {
        return SchemeHttp;
    } catch (...) {
        return SchemeUnknown;
    }
}

bool Url::isSameHost(const Url& other) const {
    try {
        return equalsNoCase(hostName(), other.hostName());
    } catch (...) {
        return false;
    }
}

bool Url::getBaseDomain(std::string& out) const {
    try {
        std::string domain = net::getBaseDomain(hostName());
        out = std::move(domain);
        return true;
    } catch (...) {
        return false;
    }
}

bool Url::isAllowedDocumentUrl() const {
    if (isPlaceholderPage(text_)) return false;
    if (!parts_) return parsesAsWebUrl(text_);
    try {
        const int32_t number = scheme();
        return (number == SchemeHttp || number == SchemeHttps) && !hostName().empty();
    } catch (...) {
        return false;
    }
}

void Url::checkAllowedDocumentUrl() const {
    parse();
    if (!isAllowedDocumentUrl()) throw DisallowedDocumentUrlError(text_);
}

bool Url::findEmbeddedAuthDetails(std::string_view text, std::string_view* userName, std::string_view* password) {
    size_t start = 0;
    if (startsNoCase(text, "http://"))
        start = 7;
    else if (startsNoCase(text, "https://"))
        start = 8;
    else
        return false;
    // Credentials can only stand in the authority, which ends at the path,
    // the query or the fragment: an "@" in a query is no user name. A
    // backslash does not end it here: not every HTTP client reads it as a
    // path separator, and for one that does not, "h\@evil/" carries the user
    // name "h\".
    std::string_view authority = text.substr(start);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    if (userName) *userName = userInfo.substr(0, colon);
    if (password) *password = colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1);
    return true;
}

Url Url::toAbsoluteLink(std::string_view linkText, const Url& base) {
    try {
        std::string text;
        appendAbsoluteLink(text, linkText, base);
        return Url(std::move(text));
    } catch (...) {
        // Only a failed allocation gets here.
        return Url();
    }
}

void Url::appendAbsoluteLink(std::string& out, std::string_view linkText, const Url& base) {
    const std::string_view link = misc::trimmedRef(linkText);
    const size_t mark = out.size();
    try {
        if (link.empty()) {
            appendToBase(out, base.text_, link);
            return;
        }
        // A protocol-relative link keeps the base's https: a page fetched
        // securely does not fall back to plain http for its links.
        if (link.starts_with("//")) {
            if (!fixProtocolRelativeUrlsDisabled) out += startsNoCase(base.text_, "https:") ? "https:" : "http:";
            out.append(link);
            return;
        }
        if (startsNoCase(link, "data:")) {
            out.append(link);
            return;
        }
        if (link.front() == '/' || link.front() == '\\') {
            // Only a base without a scheme can be a local folder; a URL text
            // is never looked up on disk.
            const bool baseIsFolder =
                hasNoUrlScheme(base.text_) && !base.text_.empty() && tools::dirExists(tools::Path(base.text_));
            Parts parts;
            if (link.front() == '/' && !baseIsFolder && tryParse(base.text_, parts)) {
                try {
                    out += fromComponents(parts.scheme, parts.hostName, parts.port, std::string(link), std::string())
                               .toString();
                    return;
                } catch (const std::exception&) {
                    // appended below
                }
            }
            appendToBase(out, base.text_, link);
            return;
        }
        Parts parts;
        if (startsNoCase(link, "http://") || startsNoCase(link, "https://") || tryParse(link, parts)) {
            out.append(link);
            return;
        }
        appendToBase(out, base.text_, link);
    } catch (...) {
        // Only a failed allocation gets here: nothing is appended.
        out.resize(mark);
    }
}

std::ostream& operator<<(std::ostream& os, const Url& url) { return os << '<' << url.toString() << '>'; }

bool crackUrl(std::string_view text, int32_t* scheme, std::string* hostName, int32_t* port, std::string* urlPath) {
    try {
        const Url url = Url::makeTrimmed(text, true);
        if (scheme) *scheme = url.scheme();
        if (hostName) *hostName = url.hostName();
        if (port) *port = url.port();
        if (urlPath) *urlPath = url.urlPath();
        return true;
    } catch (...) {
        if (scheme) *scheme = SchemeUnknown;
        if (hostName) hostName->clear();
        if (port) *port = 0;
        if (urlPath) urlPath->clear();
        return false;
    }
}

}  // namespace net
