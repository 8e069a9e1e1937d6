#include "rss/summaryLinks.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "archive/item.h"
#include "htmlStripper/htmlStripper.h"
#include "i18n/iniFile.h"
#include "misc/stringHelpers.h"
#include "net/mimeTypes.h"
#include "rss/istring.h"
#include "tools/fileTests.h"
#include "tools/md5.h"
#include "tools/numberText.h"
#include "tools/shortenText.h"
#include "tools/textUtils.h"
#include "xpcre/compiledRe.h"

namespace rss {

namespace {

struct Access {
    std::mutex lock;
    DownloadedFileFinder finder;
    std::function<std::string()> baseUrl;
    std::function<std::string()> token;
};

Access& access() {
    static Access instance;
    return instance;
}

bool equalsNoCase(const std::string& a, const char* b) { return misc::compareNoCaseStr(a, b) == 0; }

// For an href between apostrophes: the apostrophe as "%27", and the other
// characters that could end the attribute or the tag escaped as well.
std::string replaceApostrophes(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\'':
                out += "%27";
                break;
            case '"':
                out += "%22";
                break;
            case '<':
                out += "%3C";
                break;
            case '>':
                out += "%3E";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string encodeImageUrl(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '%' || c == '\'' || c == '#') {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

void setDownloadedFileFinder(DownloadedFileFinder finder) {
    std::lock_guard<std::mutex> guard(access().lock);
    access().finder = std::move(finder);
}

void setLocalInterfaceAccess(std::function<std::string()> baseUrl, std::function<std::string()> token) {
    std::lock_guard<std::mutex> guard(access().lock);
    access().baseUrl = std::move(baseUrl);
    access().token = std::move(token);
}

std::string makeEnclosureOpenUrl(uint32_t downloadId, const std::string& enclosureUrl) {
    std::function<std::string()> baseUrl, token;
    {
        std::lock_guard<std::mutex> guard(access().lock);
        baseUrl = access().baseUrl;
        token = access().token;
    }
    return (baseUrl ? baseUrl() : std::string()) + "enclosures/open?id=" + std::to_string(downloadId) +
           "&key=" + tools::md5Hex(enclosureUrl) + "&token=" + (token ? token() : std::string()) + "&silent=1";
}

std::string formatRelatedLink(const std::string& downloadedFileImageUrl, const archive::Link& link) {
    std::string caption;
    if (!link.title.empty())
        caption = tools::truncateText(link.title, 1, 20);
    else if (!link.relType.empty())
        caption = link.relType;
    else if (!link.mediaType.empty())
        caption = net::getFileTypeDescription(tools::FilePath(link.uri), link.mediaType);
    else
        caption = link.uri;
    // The caption is feed text: it goes on the page encoded, and a link to a
    // script URL is shown as its caption only.
    caption = tools::escapeHtml(caption);
    if (!htmlStripper::isAllowedUrlValue(link.uri, "a")) return caption;
    const std::string quotedHref = replaceApostrophes(link.uri);

    DownloadedFileFinder finder;
    {
        std::lock_guard<std::mutex> guard(access().lock);
        finder = access().finder;
    }
    tools::FilePath path;
    uint32_t downloadId = 0;
    const bool downloaded = finder && finder(link.uri, path, downloadId) && tools::fileExists(path);

    std::string html;
    if (downloaded) {
        // The open URL goes between apostrophes: the digest and decimal id
        // hold none, and the base URL and token are the program's own.
        const std::string openUrl = replaceApostrophes(makeEnclosureOpenUrl(downloadId, link.uri));
        if (!downloadedFileImageUrl.empty())
            html += "<a href='" + openUrl + "' rivno='imageLink'><img src='" + encodeImageUrl(downloadedFileImageUrl) +
                    "' border='0'></a>";
        html += " <a href='" + openUrl + "'>" + caption + "</a>";
    } else {
        html += "<a href='" + quotedHref + "'>" + caption + "</a>";
    }
    if (link.size != 0)
        html += " (<span class='itemRelatedLinkDetails'>" + tools::formatByteSize(link.size) + "</span>)";
    if (downloaded) html += " <span class='itemRelatedLinkDetails'>[<a href='" + quotedHref + "'>url</a>]</span>";
    return html;
}

bool isHiddenRelatedLink(const archive::Item& item, const archive::Link& link) {
    if (link.uri == item.getUrl() && !equalsNoCase(link.relType, "enclosure")) return true;
    if (equalsNoCase(link.mediaType, "application/x.atom+xml") ||
        equalsNoCase(link.mediaType, "application/atom+xml")) {
        for (const char* rel :
             {"self", "alternate", "start", "next", "prev", "edit", "service.edit", "service.post", "service.feed"})
            if (equalsNoCase(link.relType, rel)) return true;
    }
    return false;
}

std::string formatRelatedLinks(archive::Item& item, bool dedupe, const std::string& downloadedFileImageUrl) {
    std::vector<std::string> entries;
    for (const archive::Link& link : item.getLinks(dedupe))
        if (!isHiddenRelatedLink(item, link)) entries.push_back(formatRelatedLink(downloadedFileImageUrl, link));
    if (entries.empty()) return std::string();
    if (entries.size() == 1) return internal::istring(12916).format(entries.front());
    std::string html = internal::istring(12915);
    html += "<ul>";
    for (const std::string& entry : entries) html += "<li>" + entry + "</li>";
    html += "</ul>";
    return html;
}

namespace {

// Eight bytes at a time: most descriptions are ASCII throughout.
bool isAscii(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

bool isNameNoCase(std::string_view name, std::string_view word) {
    return name.size() == word.size() && misc::startsWithNoCaseRef(name, word);
}

// White space as the tag pattern's \s reads it (ASCII only).
bool isPatternSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// A line end at text[at], which the pattern's '.' does not cross: LF, VT,
// FF, CR, and the Unicode ones NEL, LS and PS.
bool isLineEndAt(std::string_view text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) return true;
    if (c == 0xC2) return at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85;
    if (c == 0xE2)
        return at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9);
    return false;
}

// The first image tag at or after offset as the pattern
// "<\s*img\s+(.*?)>" (caseless, UTF-8, any line end) finds it: the whole
// tag and its attribute text in spans, as the expression's match gives
// them. Scanned by hand: the expression checked the rest of the text for
// valid UTF-8 at every tag, and a summary page looks for images in every
// description.
bool findImageTagFrom(std::string_view text, size_t offset, xpcre::Spans& spans) {
    const size_t n = text.size();
    for (size_t at = text.find('<', offset); at != std::string_view::npos; at = text.find('<', at + 1)) {
        size_t i = at + 1;
        while (i < n && isPatternSpace(static_cast<unsigned char>(text[i]))) ++i;
        if (n - i < 3 || misc::asciiLower(text[i]) != 'i' || misc::asciiLower(text[i + 1]) != 'm' ||
            misc::asciiLower(text[i + 2]) != 'g')
            continue;
        i += 3;
        size_t attributes = i;
        while (attributes < n && isPatternSpace(static_cast<unsigned char>(text[attributes]))) ++attributes;
        if (attributes == i) continue;
        // The shortest run to a '>' on the same line; a line end first
        // means no tag starts here (giving white space back to the run
        // meets the same line end).
        for (size_t k = attributes; k < n && !isLineEndAt(text, k); ++k) {
            if (text[k] != '>') continue;
            spans.clear();
            spans.emplace_back(static_cast<int32_t>(at), static_cast<int32_t>(k + 1));
            spans.emplace_back(static_cast<int32_t>(attributes), static_cast<int32_t>(k));
            return true;
        }
    }
    return false;
}

}  // namespace

void findImageTags(const std::string& text, std::vector<ImageTagPosition>& out) {
    // Text the expression would refuse (not UTF-8, or too long for its
    // offsets) still goes to it, so that it fails as it always did.
    const bool scan = text.size() <= static_cast<size_t>(INT32_MAX) && (isAscii(text) || i18n::isValidUtf8(text));
    const xpcre::CompiledRe* re = scan ? nullptr : xpcre::getCompiledRe("<\\s*img\\s+(.*?)>", xpcre::Caseless);
    int offset = 0;
    xpcre::Spans spans;
    while (offset <= static_cast<int>(text.size()) &&
           (scan ? findImageTagFrom(text, static_cast<size_t>(offset), spans) : re->match(text, &spans, 2, offset))) {
        if (spans.size() < 2 || spans[0].second <= offset) break;
        const int tagStart = spans[0].first;
        const int tagEnd = spans[0].second;
        ImageTagPosition position;
        position.tagStart = tagStart;
        position.tagLength = tagEnd - tagStart;
        // Attribute pairs: a name of letters, digits, '_' or '(', '=' and a
        // value that runs to its closing quote or, unquoted, to a blank.
        int pos = spans[1].first;
        const int end = spans[1].second;
        while (pos < end) {
            while (pos < end &&
                   !(std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_' || text[pos] == '('))
                ++pos;
            const int nameStart = pos;
            while (pos < end &&
                   (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_' || text[pos] == '('))
                ++pos;
            // Letters, digits, '_' and '(' only: no NUL ends it early.
            const std::string_view name(text.data() + nameStart, static_cast<size_t>(pos - nameStart));
            int look = pos;
            while (look < end && isBlank(text[look])) ++look;
            if (look >= end || text[look] != '=') {
                if (pos == nameStart) ++pos;
                continue;
            }
            ++look;
            while (look < end && isBlank(text[look])) ++look;
            int valueStart = look;
            int valueEnd;
            if (look < end && (text[look] == '"' || text[look] == '\'')) {
                const char quote = text[look];
                valueStart = look + 1;
                valueEnd = valueStart;
                while (valueEnd < end && text[valueEnd] != quote) ++valueEnd;
                pos = valueEnd < end ? valueEnd + 1 : end;
            } else {
                valueEnd = valueStart;
                while (valueEnd < end && !isBlank(text[valueEnd])) ++valueEnd;
                pos = valueEnd;
            }
            if (isNameNoCase(name, "src")) {
                position.srcStart = valueStart;
                position.srcLength = valueEnd - valueStart;
            } else if (isNameNoCase(name, "width")) {
                position.widthStart = valueStart;
                position.widthLength = valueEnd - valueStart;
            } else if (isNameNoCase(name, "height")) {
                position.heightStart = valueStart;
                position.heightLength = valueEnd - valueStart;
            }
        }
        if (position.srcLength > 0) out.push_back(position);
        offset = tagEnd;
    }
}

void replaceImageUrls(uint32_t itemId, tools::TextVal& value, const ReplacementImageUrls& map) {
    auto entry = map.find(itemId);
    const std::map<std::string, std::string>* replacements = entry == map.end() ? nullptr : &entry->second;
    const std::string& text = value.text();
    // Every tag the pattern finds holds "img"; most texts hold none.
    if (misc::findNoCase(text.data(), static_cast<std::ptrdiff_t>(text.size()), "img") == nullptr) return;
    std::vector<ImageTagPosition> tags;
    findImageTags(text, tags);
    if (tags.empty()) return;
    // Without replacements only sources with white space around them
    // change; a text with none stays as it is.
    if (!replacements) {
        bool changes = false;
        for (const ImageTagPosition& tag : tags) {
            const std::string_view src(text.data() + tag.srcStart, static_cast<size_t>(tag.srcLength));
            if (misc::trimmedRef(src).size() != src.size()) changes = true;
        }
        if (!changes) return;
    }
    std::string out;
    size_t copied = 0;
    for (const ImageTagPosition& tag : tags) {
        out.append(text, copied, static_cast<size_t>(tag.srcStart) - copied);
        std::string src = text.substr(static_cast<size_t>(tag.srcStart), static_cast<size_t>(tag.srcLength));
        misc::trim(src);
        if (replacements) {
            auto found = replacements->find(src);
            if (found != replacements->end()) src = found->second;
        }
        out += src;
        copied = static_cast<size_t>(tag.srcStart + tag.srcLength);
    }
    out.append(text, copied, std::string::npos);
    value = tools::TextVal(std::move(out), value.type());
}

}  // namespace rss
