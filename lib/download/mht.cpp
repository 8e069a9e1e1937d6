// The MHTML writer: the page is fetched through the HTTP client, its
// resources are found by a small tag scanner (images, style sheets and the
// url() references inside them, frames, objects and scripts, background
// sounds), fetched one by one within fixed limits, and written as one
// multipart/related document with a Content-Location per part.

#include "download/mht.h"

#include "download/istring.h"
#include "misc/runtimeError.h"
#include "net/asyncHttp.h"
#include "net/base64.h"
#include "net/httpAuth.h"
#include "net/internetConn.h"
#include "net/url.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace net {

namespace {

// Atomic because the setters may run on another thread while an archive is being made.
std::atomic<bool> mhtDisabled{false};
std::atomic<bool> useHttp10{false};

// A page may reference any number of resources; an archive holds at most
// this many, and stops taking more once the total would pass the size.
constexpr size_t kMaxResources = 200;
// 64 << 20 is 67,108,864 bytes. The total compared with it counts the fetched resource bodies
// before encoding; the page itself is not counted.
constexpr size_t kMaxArchiveBytes = 64u << 20;

// The cast matters: tolower is undefined for a negative char, which bytes above 0x7f can be. The
// result has the same length as the input, and scanCss relies on that to use positions found in
// the lowered text on the original.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Tag {
    std::string name;  // lower case
    std::map<std::string, std::string> attributes;  // names in lower case
};

// Reads the tags of an HTML text; the text of style elements goes to styles.
void scanTags(const std::string& html, std::vector<Tag>& tags, std::vector<std::string>& styles) {
    size_t i = 0;
    const size_t n = html.size();
    // A forgiving scan in one pass: markup that is never closed runs to the end of the text
    // instead of failing. A '<' not followed by a letter is skipped, which covers both plain text
    // such as "a < b" and end tags such as "</p>".
    while (i < n) {
        size_t open = html.find('<', i);
        if (open == std::string::npos) break;
        // Comments are skipped whole, so tags commented out in the page are not collected as
        // resources.
        if (html.compare(open, 4, "<!--") == 0) {
            size_t end = html.find("-->", open + 4);
            i = end == std::string::npos ? n : end + 3;
            continue;
        }
        size_t p = open + 1;
        if (p >= n || !std::isalpha(static_cast<unsigned char>(html[p]))) {
            i = p;
            continue;
        }
        Tag tag;
        while (p < n && (std::isalnum(static_cast<unsigned char>(html[p])) || html[p] == '-')) tag.name += html[p++];
        tag.name = lower(tag.name);
        // Each round consumes at least one character or leaves the loop. A stray '=' without a
        // name is consumed along with its value, and the pair is dropped below because the name is
        // empty.
        for (;;) {
            while (p < n && (std::isspace(static_cast<unsigned char>(html[p])) || html[p] == '/')) ++p;
            if (p >= n || html[p] == '>') break;
            std::string name;
            while (p < n && !std::isspace(static_cast<unsigned char>(html[p])) && html[p] != '=' && html[p] != '>' &&
                   html[p] != '/')
                name += html[p++];
            while (p < n && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
            std::string value;
            if (p < n && html[p] == '=') {
                ++p;
                while (p < n && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
                if (p < n && (html[p] == '"' || html[p] == '\'')) {
                    const char quote = html[p++];
                    size_t end = html.find(quote, p);
                    if (end == std::string::npos) end = n;
                    value = html.substr(p, end - p);
                    p = end + 1;
                } else {
                    // An unquoted value ends at white space or '>' but not at '/', so that
                    // src=img/a.png keeps its whole path.
                    while (p < n && !std::isspace(static_cast<unsigned char>(html[p])) && html[p] != '>')
                        value += html[p++];
                }
            }
            // emplace keeps the first of two attributes with the same name, as browsers do.
            if (!name.empty()) tag.attributes.emplace(lower(name), value);
        }
        i = p + 1;
        // The content of these elements is not markup.
        if (tag.name == "style" || tag.name == "script") {
            const std::string closing = "</" + tag.name;
            // The closing tag is searched in a lowered copy so that "</STYLE>" is found too, while
            // the style text itself is taken from the original with its case intact, since URLs in
            // it may depend on case.
            size_t end = lower(html.substr(i)).find(closing);
            size_t stop = end == std::string::npos ? n : i + end;
            if (tag.name == "style") styles.push_back(html.substr(i, stop - i));
            // Scanning resumes at the closing tag itself, which the test for a letter after '<'
            // then skips.
            i = stop;
        }
        tags.push_back(std::move(tag));
    }
}

// The url(...) and @import "..." references of a style sheet.
void scanCss(const std::string& css, std::vector<std::string>& urls, std::vector<std::string>& imports) {
    // Keywords are searched in the lowered copy, values are cut from css at the same positions, so
    // "URL(Pic.PNG)" gives "Pic.PNG".
    const std::string text = lower(css);
    size_t p = 0;
    while ((p = text.find("url(", p)) != std::string::npos) {
        size_t start = p + 4;
        size_t end = css.find(')', start);
        if (end == std::string::npos) break;
        std::string value = css.substr(start, end - start);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // url() right after @import names a style sheet, not an image.
        size_t before = text.rfind("@import", p);
        // For "@import url(a.css)" the keyword is at 0, the first character that is not white
        // space after it is at 8, and that is where "url(" was found, so a.css goes to imports. In
        // "@import 'a.css'; b{background:url(c.png)}" a quote comes first, so c.png goes to urls.
        bool isImport = before != std::string::npos && text.find_first_not_of(" \t\r\n", before + 7) == p;
        (isImport ? imports : urls).push_back(value);
        p = end + 1;
    }
    // The second pass takes the quoted form of @import only. The url() form was collected above
    // and is skipped here because no quote follows the keyword.
    p = 0;
    while ((p = text.find("@import", p)) != std::string::npos) {
        size_t q = text.find_first_not_of(" \t\r\n", p + 7);
        p += 7;
        if (q == std::string::npos || (css[q] != '"' && css[q] != '\'')) continue;
        size_t end = css.find(css[q], q + 1);
        if (end == std::string::npos) break;
        imports.push_back(css.substr(q + 1, end - q - 1));
    }
}

// Decides the transfer encoding in writePart: text stays readable as quoted-printable, everything
// else becomes base64. The test looks for parts of the name, so image/svg+xml counts as text
// through its "xml".
bool isTextType(const std::string& contentType) {
    const std::string type = lower(contentType);
    return type.rfind("text/", 0) == 0 || type.find("javascript") != std::string::npos ||
           type.find("xml") != std::string::npos || type.find("json") != std::string::npos;
}

// Quoted-printable (RFC 2045 6.7) with CRLF line ends; lines stay within 76
// characters by soft breaks.
std::string quotedPrintable(const std::string& data) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    size_t lineLength = 0;
    // Adds a piece that must not be split, one character or a whole "=XX" escape. The limit is 75
    // and not 76 because a soft break puts its own '=' at the end of the line.
    auto put = [&](const std::string& piece) {
        if (lineLength + piece.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // The CR of a CRLF pair is dropped and the LF then writes both, so LF and CRLF input give
        // the same line ends. A CR standing alone is escaped as "=0D".
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        if (c == '\n') {
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        // White space at the end of a line must be escaped, since mail transport may strip it: "a
        // \n" becomes "a=20" and a line end.
        const bool lineEndFollows = i + 1 == data.size() || data[i + 1] == '\n' || data[i + 1] == '\r';
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndFollows)) {
            put(std::string(1, static_cast<char>(c)));
        } else {
            put(std::string{'=', hex[c >> 4], hex[c & 15]});
        }
    }
    return out;
}

// MIME limits base64 lines to 76 characters: an encoding of 136 characters gives one line of 76
// and one of 60. Empty data gives an empty text.
std::string base64Lines(const std::string& data) {
    const std::string encoded = base64Encode(data.data(), data.size());
    std::string out;
    for (size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out;
}

// The date is in UTC, hence the fixed +0000. The names come from tables because the header needs
// English ones whatever the locale is. Weekdays count from 0 for Sunday, months from 1, so only
// the month index is shifted.
std::string rfc822Now() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{now - day};
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %d %02ld:%02ld:%02ld +0000",
                  weekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return buf;
}

// A link of a document against the document's own URL, the way browsers
// read it: relative paths start from the document's folder, and "." and
// ".." segments are taken out.
Url resolveLink(const std::string& linkText, const Url& document) {
    std::string link = linkText;
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.erase(0, 1);
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.pop_back();
    const std::string lowered = lower(link);
    const size_t colon = lowered.find(':');
    // A colon marks a scheme only when it comes before any '/', '?' or '#': "data:x" has one,
    // "a/b:c" does not. When none of these characters occurs, find_first_of gives npos, which is
    // greater than any position.
    const bool hasScheme = colon != std::string::npos && colon < lowered.find_first_of("/?#");
    if (link.empty() || link.rfind("//", 0) == 0 || hasScheme)
        return Url::toAbsoluteLink(link, document);
    const std::string& text = document.toString();
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return Url::toAbsoluteLink(link, document);
    const size_t pathStart = text.find_first_of("/?#", scheme + 3);
    const std::string origin = text.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : text.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.front() != '/') path = "/" + path;
    std::string suffix;
    const size_t query = link.find_first_of("?#");
    if (query != std::string::npos) {
        suffix = link.substr(query);
        link.resize(query);
    }
    std::string joined = link.empty() ? path : link.front() == '/' ? link : path.substr(0, path.rfind('/') + 1) + link;
    std::vector<std::string> segments;
    size_t p = 1;
    // The bound is <= so that a trailing slash yields a last, empty segment, which puts the slash
    // back when the segments are joined.
    while (p <= joined.size()) {
        size_t end = joined.find('/', p);
        if (end == std::string::npos) end = joined.size();
        std::string segment = joined.substr(p, end - p);
        const bool last = end == joined.size();
        if (segment == "..") {
            // A ".." above the root is ignored. As the last segment it names a folder, so an empty
            // segment is added: "/a/b/.." becomes "/a/".
            if (!segments.empty()) segments.pop_back();
            if (last) segments.push_back("");
        } else if (segment == ".") {
            if (last) segments.push_back("");
        } else {
            segments.push_back(segment);
        }
        p = end + 1;
    }
    std::string out = origin;
    for (const std::string& segment : segments) out += "/" + segment;
    if (segments.empty()) out += "/";
    return Url(out + suffix);
}

// One document of the archive. The url is the absolute address it was requested by; it is written
// as Content-Location and is also the base for links found in the body.
struct Part {
    std::string url;
    std::string contentType;
    std::string body;
};

// A header value taken from outside never carries a line break into ours.
std::string headerSafe(const std::string& text) {
    std::string out;
    // The cast keeps bytes of 0x80 and above, which would compare as negative where char is
    // signed. Tabs are removed along with the other control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

// Builds one archive, in the order fetchPage, collect, write. collect fills parts_ through add,
// which is where the limits, the suppress flags and the check for repeats apply; write only
// formats what was gathered. Make a new object for each page, as nothing resets parts_, seen_ or
// total_.
class Archiver {
public:
    // An empty user name means no authentication, and the password is then ignored.
    Archiver(const std::string& userName, const std::string& password, int flags)
        : flags_(flags), auth_(userName.empty() ? nullptr : std::make_unique<HttpBasicAuth>(userName, password)) {
        conn_.open(false);
    }

    // Without the page there is no archive, so a failure here throws with the reason. A resource
    // that cannot be fetched is just left out by add.
    Part fetchPage(const std::string& url) {
        Part page;
        std::string error;
        if (!fetch(url, page, &error)) throw RuntimeError(download::internal::istring(12517).format(error));
        return page;
    }

    void collect(const Part& page) {
        std::vector<Tag> tags;
        std::vector<std::string> styles;
        scanTags(page.body, tags, styles);
        Url base(page.url);
        for (const Tag& tag : tags) {
            // An empty attribute counts as absent, so src="" causes no fetch. The pointer leads
            // into the tag's map and holds while the tag is being handled.
            auto attr = [&](const char* name) -> const std::string* {
                auto it = tag.attributes.find(name);
                return it == tag.attributes.end() || it->second.empty() ? nullptr : &it->second;
            };
            // A base tag affects only the tags after it, and its href is resolved against the
            // page's URL, not against an earlier base.
            if (tag.name == "base") {
                if (const std::string* href = attr("href")) base = resolveLink(*href, Url(page.url));
                continue;
            }
            if (const std::string* background = attr("background")) add(*background, base, kMhtSuppressImages);
            if (const std::string* style = attr("style")) addCss(*style, base);
            const std::string* src = attr("src");
            if (tag.name == "img" && src) add(*src, base, kMhtSuppressImages);
            if (tag.name == "input" && src && attr("type") && lower(*attr("type")) == "image")
                add(*src, base, kMhtSuppressImages);
            if (tag.name == "bgsound" && src) add(*src, base, kMhtSuppressBackgroundSounds);
            if ((tag.name == "frame" || tag.name == "iframe") && src) add(*src, base, kMhtSuppressFrames);
            if ((tag.name == "embed" || tag.name == "script") && src) add(*src, base, kMhtSuppressObjects);
            if (tag.name == "object") {
                if (const std::string* data = attr("data")) add(*data, base, kMhtSuppressObjects);
            }
            if (tag.name == "link") {
                const std::string* rel = attr("rel");
                const std::string* href = attr("href");
                if (rel && href && lower(*rel).find("stylesheet") != std::string::npos)
                    add(*href, base, kMhtSuppressStyleSheets);
            }
        }
        // The text of style elements is handled after all tags, so it is resolved against the last
        // base the page set, wherever the element stood.
        for (const std::string& style : styles) addCss(style, base);
        // Style sheets bring their own references, resolved against the
        // sheet; the list grows while it is walked.
        for (size_t i = 0; i < parts_.size(); ++i)
            if (lower(parts_[i].contentType).find("text/css") != std::string::npos)
                addCss(parts_[i].body, Url(parts_[i].url));
    }

    std::string write(const Part& page) {
        // The "=_" keeps the boundary from occurring in a body: quoted-printable writes '=' only
        // before two hex digits or a line break, and base64 only as padding at the end. The '=' is
        // also why the boundary parameter is quoted in the header.
        const std::string boundary = "----=_NextPart_000_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        std::string out;
        out += "From: <Saved by Rivno>\r\n";
        out += "Subject: " + headerSafe(page.url) + "\r\n";
        out += "Date: " + rfc822Now() + "\r\n";
        out += "MIME-Version: 1.0\r\n";
        out += "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + boundary + "\"\r\n";
        out += "\r\nThis is a multi-part message in MIME format.\r\n";
        // The page must be written first, because a reader of multipart/related takes the first
        // part as the root document when no start parameter is given.
        writePart(out, boundary, page);
        for (const Part& part : parts_) writePart(out, boundary, part);
        out += "\r\n--" + boundary + "--\r\n";
        return out;
    }

private:
    // Reports every failure, whether an exception or a status other than 200, as false. The text
    // goes to error only if the caller passed one; add passes null.
    bool fetch(const std::string& url, Part& part, std::string* error) {
        try {
            HttpGetRequest request(url);
            request.addResponseHeaderQuery(kQueryContentType, "Content-Type");
            if (auth_) request.setAuth(auth_.get());
            std::unique_ptr<HttpResponse> response = conn_.sendHttpRequest(request);
            if (response->statusCode() != 200) {
                if (error)
                    *error = download::internal::istring(12518).format(std::to_string(response->statusCode()),
                                                                       response->statusText());
                return false;
            }
            part.url = url;
            // A response without a type is stored as binary: it is written in base64 and not
            // searched as a style sheet.
            if (!response->getHeader("Content-Type", part.contentType) || part.contentType.empty())
                part.contentType = "application/octet-stream";
            part.body.assign(response->data().begin(), response->data().end());
            return true;
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return false;
        }
    }

    void addCss(const std::string& css, const Url& base) {
        std::vector<std::string> urls, imports;
        // All references are copied out before the first add. css may be the body of an element of
        // parts_, and add can reallocate that vector, after which css must not be read. Sheets
        // added here land in parts_ and are searched in turn by the loop in collect, which ends
        // because seen_ refuses repeats and the number of parts is limited.
        scanCss(css, urls, imports);
        for (const std::string& url : urls) add(url, base, kMhtSuppressImages);
        for (const std::string& url : imports) add(url, base, kMhtSuppressStyleSheets);
    }

    void add(const std::string& link, const Url& base, int kind) {
        // kind is the suppress flag of this sort of resource; when the caller set it, nothing is
        // requested.
        if (flags_ & kind) return;
        if (parts_.size() >= kMaxResources) return;
        Url url = resolveLink(link, base);
        // The fragment goes before the check for repeats, so that a.svg#x and a.svg#y are fetched
        // and stored once.
        url.removeFragment();
        const std::string& text = url.toString();
        for (char c : text)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return;
        // The page's content chooses these links, so each one passes the same check as the page's
        // own address.
        if (!download::isFetchableResourceUrl(url)) return;
        // Recorded before the fetch, so a URL that fails or proves too large is not requested
        // again when the page repeats it.
        if (!seen_.insert(text).second) return;
        Part part;
        if (!fetch(text, part, nullptr)) return;
        // Only the part that does not fit is dropped, and smaller ones may still follow: with 60
        // MiB held, a part of 5 MiB is left out but a later one of 3 MiB is taken.
        if (total_ + part.body.size() > kMaxArchiveBytes) return;
        total_ += part.body.size();
        parts_.push_back(std::move(part));
    }

    static void writePart(std::string& out, const std::string& boundary, const Part& part) {
        const bool text = isTextType(part.contentType);
        // The CRLF before the dashes belongs to the delimiter, not to the preceding body.
        out += "\r\n--" + boundary + "\r\n";
        out += "Content-Type: " + headerSafe(part.contentType) + "\r\n";
        out += std::string("Content-Transfer-Encoding: ") + (text ? "quoted-printable" : "base64") + "\r\n";
        out += "Content-Location: " + headerSafe(part.url) + "\r\n\r\n";
        out += text ? quotedPrintable(part.body) : base64Lines(part.body);
    }

    int flags_;
    std::unique_ptr<HttpBasicAuth> auth_;
    InternetConn conn_;
    std::vector<Part> parts_;
    std::set<std::string> seen_;
    size_t total_ = 0;
};

}  // namespace

// Tested once at the start of saveUrlAsMht, so an archive already under way is completed.
void setMhtDownloadsDisabled(bool disabled) { mhtDisabled = disabled; }
void setUseHttp10ForMhtDownloads(bool use) { useHttp10 = use; }
bool areMhtDownloadsDisabled() { return mhtDisabled; }
bool isUseHttp10ForMhtDownloads() { return useHttp10; }

void saveUrlAsMht(const std::string& url, int flags, std::vector<uint8_t>& out) {
    saveUrlAsMht(url, "", "", flags, out);
}

void saveUrlAsMht(const std::string& url, const std::string& userName, const std::string& password, int flags,
                  std::vector<uint8_t>& out) {
    // Checked before any network work. out is assigned only in the last step, so it keeps its
    // former content whenever something here throws.
    if (mhtDisabled) throw RuntimeError(download::internal::istring(12516));
    if (useHttp10) {
        InternetConn conn;
        if (conn.setHttpVersion(1, 0, true))
            XLOG_ALWAYS() << "Set MHT downloads to use HTTP 1.0." << std::endl;
        else
            XLOG_ALWAYS() << "WARNING: Can't set MHT downloads to use HTTP 1.0: unsupported version" << std::endl;
    }
    const Url pageUrl(url);
    if (!download::isFetchableResourceUrl(pageUrl))
        throw RuntimeError(download::internal::istring(12517).format("<" + url + ">"));
    Archiver archiver(userName, password, flags);
    const Part page = archiver.fetchPage(url);
    archiver.collect(page);
    const std::string text = archiver.write(page);
    out.assign(text.begin(), text.end());
}

}  // namespace net

namespace download {

namespace {
// Guards the address below, which may be set while downloads on other threads read it.
std::mutex localInterfaceMutex;
std::string localInterfaceAddress;
}  // namespace

void setLocalInterfaceAddress(const std::string& hostAndPort) {
    std::lock_guard<std::mutex> guard(localInterfaceMutex);
    // Stored as "host:port" in lower case, since host names ignore case. An empty text turns the
    // comparison in isFetchableResourceUrl off.
    localInterfaceAddress = net::lower(hostAndPort);
}

// True when the URL is an allowed document URL and does not lead to the program's own local
// interface.
bool isFetchableResourceUrl(const net::Url& url) {
    if (!url.isAllowedDocumentUrl()) return false;
    std::string own;
    {
        // The address is copied under the lock and compared outside it, which keeps the lock
        // short.
        std::lock_guard<std::mutex> guard(localInterfaceMutex);
        own = localInterfaceAddress;
    }
    if (own.empty()) return true;
    const std::string hostPort = net::lower(url.hostName()) + ":" + std::to_string(url.port());
    if (hostPort == own) return false;
    // "localhost" and the loopback address name the same listener.
    const size_t colon = own.rfind(':');
    const std::string ownPort = colon == std::string::npos ? "" : own.substr(colon + 1);
    const bool loopback = net::internal::checkLoopback(url.hostName());
    return !(loopback && std::to_string(url.port()) == ownPort);
}

}  // namespace download
