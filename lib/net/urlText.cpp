// URL helpers on plain text.

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "net/url.h"

#include <vector>

namespace net {

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

// Without a "#" or "?" the search gives npos and substr takes the whole text. The result is a view
// into the caller's text, so the public functions copy it before returning.
std::string_view withoutQuery(std::string_view text) { return text.substr(0, text.find_first_of("#?")); }

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string getUrlWithoutQuery(std::string_view text) { return std::string(withoutQuery(text)); }

std::string getUrlFileExtension(std::string_view text) {
    const std::string_view lead = withoutQuery(text);
    // Scanning backwards finds the last dot, and stopping at a slash keeps a dot in a folder name
    // from counting: "/a.b/c" has no extension, while "/a/b.tar.gz?x=1" gives ".gz".
    for (size_t i = lead.size(); i-- > 0;) {
        if (lead[i] == '.') return std::string(lead.substr(i));
        if (isSlash(lead[i])) break;
    }
    return std::string();
}

std::string getUrlFileName(std::string_view text) {
    const std::string_view lead = withoutQuery(text);
    const size_t slash = lead.find_last_of("/\\");
    // With no slash the text comes back whole, including its query or fragment, unlike the result
    // below.
    if (slash == std::string_view::npos) return std::string(text);
    return std::string(lead.substr(slash + 1));
}

bool getFileUrlPath(std::string_view text, std::string_view* path) {
    if (!text.starts_with("file:/")) return false;
    size_t p = 6;
    while (p < 8 && p < text.size() && isSlash(text[p])) ++p;
    std::string_view rest = text.substr(p);
    // A Windows drive path stands without a slash; a POSIX path keeps the
    // slash in front of it.
    const bool drive = rest.size() >= 2 && isAlpha(rest[0]) && rest[1] == ':' && (rest.size() == 2 || isSlash(rest[2]));
    if (!drive) rest = text.substr(p - 1);
    if (path) *path = rest;
    return true;
}

bool fileUrlToPath(std::string& text) {
    std::string_view path;
    if (!getFileUrlPath(text, &path)) return false;
    // The view points into text itself, so the path is copied to a separate string before text is
    // overwritten.
    text = std::string(path);
    return true;
}

bool hasUrlScheme(std::string_view text) {
    for (size_t i = 0; i < text.size() && i < 12; ++i) {
        // The colon may stand at index 11 at the latest. A drive path such as "C:/x" fails here
        // for want of a second slash, and then below because ":" is no letter.
        if (text[i] == ':' && i + 2 < text.size() && text[i + 1] == '/' && text[i + 2] == '/') return true;
        if (!isAlpha(text[i])) return false;
    }
    return false;
}

bool hasNoUrlScheme(std::string_view text) { return !hasUrlScheme(text); }

bool removeTrailingSlashes(std::string& text) {
    // False means the text was left alone. A text made up only of slashes ends up empty and still
    // returns true.
    if (text.empty() || !isSlash(text.back()) || text.find_first_of("?#") != std::string::npos) return false;
    while (!text.empty() && isSlash(text.back())) text.pop_back();
    return true;
}

std::string getBaseDomain(std::string_view hostName) {
    std::vector<std::string_view> labels;
    size_t start = 0;
    // At least one label is pushed, even for an empty host name, so labels.back() below is valid.
    for (;;) {
        const size_t dot = hostName.find('.', start);
        labels.push_back(hostName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const size_t n = labels.size();
    // A last label of two characters is taken for a country code and keeps one label more:
    // "a.b.co.uk" gives "b.co.uk", but "a.b.com" gives "b.com".
    const bool countryCode = labels.back().size() == 2;
    if (n < 3 || (n == 3 && countryCode)) return std::string(hostName);
    const size_t keep = countryCode ? 3 : 2;
    std::string result;
    for (size_t i = n - keep; i < n; ++i) {
        if (i != n - keep) result += '.';
        result.append(labels[i]);
    }
    return result;
}

std::string urlTextForLog(std::string_view text) {
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::string(text);
    const size_t start = schemeEnd + 3;
    const std::string_view rest = text.substr(start);
    // Cutting at the first separator keeps an "@" in the path or query from being taken for the
    // end of credentials.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // The last "@" counts, so a password that itself contains "@" is masked whole.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    std::string result(text.substr(0, start + colon + 1));
    result += misc::unknownValueText();
    result.append(text.substr(start + at));
    return result;
}

}  // namespace net
