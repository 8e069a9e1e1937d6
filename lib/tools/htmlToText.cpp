#include "tools/htmlToText.h"

#include "misc/stringHelpers.h"
#include "tools/sgml.h"

#include <atomic>
#include <cstring>

namespace tools {

namespace {

std::atomic<HtmlStripperFunction> installedStripper{nullptr};

constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// True when the tag text after '<' names the element (not its closing tag).
bool opensElement(std::string_view afterLt, std::string_view name) {
    if (afterLt.size() < name.size() || !misc::startsWithNoCaseRef(afterLt, name)) return false;
    return afterLt.size() == name.size() || !isAsciiAlnum(afterLt[name.size()]);
}

// Position of the next "</name" (any case) at or after from, or npos.
std::size_t findClosingTag(std::string_view html, std::size_t from, std::string_view name) {
    std::string needle = "</";
    needle += name;
    const char* found = misc::findNoCase(html.data() + from, static_cast<std::ptrdiff_t>(html.size() - from),
                                         needle.c_str());
    return found ? static_cast<std::size_t>(found - html.data()) : std::string_view::npos;
}

}  // namespace

void setHtmlStripper(HtmlStripperFunction stripper) { installedStripper.store(stripper); }

HtmlStripperFunction htmlStripper() {
    HtmlStripperFunction stripper = installedStripper.load();
    return stripper ? stripper : &stripAllTags;
}

std::string stripAllTags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    const std::size_t n = html.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, lt - i));
        if (html.compare(lt, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", lt + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        char next = lt + 1 < n ? html[lt + 1] : '\0';
        if (!isAsciiLetter(next) && next != '/' && next != '!' && next != '?') {
            out += '<';
            i = lt + 1;
            continue;
        }
        // Find the '>' that ends the tag; attribute values in quotes may
        // hold '>' themselves. A quote opens a value only right after '=',
        // so that an apostrophe in an unquoted value (title=O'Neil) does not
        // swallow the text after the tag.
        std::size_t q = lt + 1;
        char quote = '\0';
        char lastNonSpace = '\0';
        for (; q < n; ++q) {
            char ch = html[q];
            if (quote) {
                if (ch == quote) quote = '\0';
            } else if ((ch == '"' || ch == '\'') && lastNonSpace == '=') {
                quote = ch;
            } else if (ch == '>') {
                break;
            }
            if (!misc::isSpaceChar(ch)) lastNonSpace = ch;
        }
        if (q >= n) break;  // unterminated tag
        std::string_view afterLt = html.substr(lt + 1, q - lt - 1);
        i = q + 1;
        for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
            if (opensElement(afterLt, raw) && (afterLt.empty() || afterLt.back() != '/')) {
                std::size_t close = findClosingTag(html, i, raw);
                i = close == std::string_view::npos ? n : close;
                break;
            }
        }
    }
    return out;
}

std::string htmlToText(const std::string& html) {
    return sgml::decodeEntities(htmlStripper()(html), true);
}

}  // namespace tools
