// libFuzzer target: the smart HTML stripper must never let feed HTML carry
// script into our pages. Whatever the input, the output has no script
// element, no event-handler attribute ("on…") and no URL attribute with a
// scheme other than http, https, ftp or mailto.
//
// The output is read back the way a browser tokenises it (attribute names
// end at white space, "/", "=" or ">"; values quoted or not; character
// references decoded; white space and control characters inside a URL
// ignored), so a value that only looks safe to a naive reader still fails.
//
// The first input byte picks the stripper's configuration (the default
// set, with embedded multimedia, with SVG, or both).

#include "misc/stringHelpers.h"
#include "htmlStripper/smartHtmlStripper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string printable(std::string_view s) {
    std::string out;
    char hex[8];
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            std::snprintf(hex, sizeof(hex), "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] void violation(const char* what, std::string_view detail, const std::string& output) {
    std::fprintf(stderr, "SAFETY VIOLATION: %s: [%s]\nOUTPUT: [%s]\n", what, printable(detail).c_str(),
                 printable(output).c_str());
    std::abort();
}

void appendUtf8(std::string& out, uint32_t cp) {
    misc::appendUtf8(out, static_cast<char32_t>(cp));
}

// Character references as a browser decodes them in an attribute value
// (numeric ones, with or without ";", and the named ones that matter for a
// scheme test).
std::string decodeReferences(std::string_view v) {
    // (A raw NUL in a value is read as U+FFFD by the tokenizer.)
    static const struct {
        const char* name;
        uint32_t cp;
    } named[] = {{"amp", '&'},   {"lt", '<'},   {"gt", '>'},       {"quot", '"'},  {"apos", '\''},
                 {"colon", ':'}, {"tab", '\t'}, {"newline", '\n'}, {"nbsp", 0xA0}, {"sol", '/'},
                 {"lpar", '('},  {"rpar", ')'}, {"period", '.'}};
    std::string out;
    for (size_t i = 0; i < v.size();) {
        if (v[i] == '\0') {
            appendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < v.size() && v[j] == '#') {
            ++j;
            bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
            if (hex) ++j;
            uint32_t cp = 0;
            size_t digits = 0;
            while (j < v.size()) {
                char c = v[j];
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
                    d = lower(c) - 'a' + 10;
                if (d < 0) break;
                if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
                ++j;
                ++digits;
            }
            if (digits > 0) {
                if (j < v.size() && v[j] == ';') ++j;
                appendUtf8(out, cp == 0 ? 0xFFFD : cp);
                i = j;
                continue;
            }
        } else {
            size_t k = j;
            while (k < v.size() && isAsciiAlpha(v[k])) ++k;
            std::string name = lowered(v.substr(j, k - j));
            bool found = false;
            for (const auto& n : named) {
                if (name == n.name) {
                    appendUtf8(out, n.cp);
                    i = k < v.size() && v[k] == ';' ? k + 1 : k;
                    found = true;
                    break;
                }
            }
            if (found) continue;
        }
        out += v[i++];
    }
    return out;
}

// The value as the URL parser reads it: leading and trailing C0 controls
// and spaces stripped, tabs and line breaks removed anywhere, the scheme's
// letters lower-cased (done on the whole text, which is enough for a scheme
// test).
std::string schemeView(const std::string& decoded) {
    size_t begin = 0, end = decoded.size();
    while (begin < end && static_cast<unsigned char>(decoded[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(decoded[end - 1]) <= 0x20) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        char c = decoded[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out += lower(c);
    }
    return out;
}

bool isUrlAttribute(const std::string& name) {
    static const char* const names[] = {
        "href",   "src",      "lowsrc",   "dynsrc",  "background", "action",  "data",       "cite",       "longdesc",
        "usemap", "poster",   "codebase", "classid", "archive",    "profile", "formaction", "xlink:href", "ping",
        "code",   "manifest", "icon",     "srcset",  "to",         "values",  "from",       "by"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

void checkUrl(const std::string& url, const std::string& output) {
    std::string s = schemeView(url);
    size_t colon = s.find(':');
    if (colon == std::string::npos) return;
    // A scheme is a letter followed by letters, digits, "+", "-" or ".";
    // anything else before the first ":" makes the URL relative.
    std::string scheme = s.substr(0, colon);
    if (scheme.empty() || !isAsciiAlpha(scheme[0])) return;
    for (char c : scheme)
        if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return;
    if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto") return;
    violation("URL with a scheme that is not allowed", url, output);
}

void checkAttribute(const std::string& tag, const std::string& name, const std::string& rawValue,
                    const std::string& output) {
    if (name.size() >= 2 && name[0] == 'o' && name[1] == 'n') violation("event handler attribute", name, output);
    if (name == "srcdoc") violation("srcdoc attribute", name, output);
    std::string value = decodeReferences(rawValue);
    if (isUrlAttribute(name)) {
        if (name == "srcset") {
            size_t i = 0;
            while (i <= value.size()) {
                size_t comma = value.find(',', i);
                if (comma == std::string::npos) comma = value.size();
                std::string item = value.substr(i, comma - i);
                size_t b = item.find_first_not_of(" \t\n\r\f");
                if (b != std::string::npos) {
                    item = item.substr(b);
                    checkUrl(item.substr(0, item.find_first_of(" \t\n\r\f")), output);
                }
                i = comma + 1;
            }
        } else if (name == "values") {
            // An animated value list: every entry may become a URL.
            size_t i = 0;
            while (i <= value.size()) {
                size_t semi = value.find(';', i);
                if (semi == std::string::npos) semi = value.size();
                checkUrl(value.substr(i, semi - i), output);
                i = semi + 1;
            }
        } else {
            checkUrl(value, output);
        }
    }
    if (name == "style") {
        std::string s;
        for (char c : value)
            if (static_cast<unsigned char>(c) > 0x20) s += lower(c);
        if (s.find("javascript:") != std::string::npos || s.find("expression(") != std::string::npos)
            violation("script in a style attribute", value, output);
    }
    (void)tag;
}

// Walks the output like the HTML tokenizer's data and tag states.
void checkOutput(const std::string& out) {
    const size_t n = out.size();
    size_t i = 0;
    while (i < n) {
        if (out[i] != '<') {
            ++i;
            continue;
        }
        if (out.compare(i, 4, "<!--") == 0) {
            size_t end = out.find("-->", i + 4);
            if (end == std::string::npos) return;  // the rest is a comment
            i = end + 3;
            continue;
        }
        size_t j = i + 1;
        bool endTag = j < n && out[j] == '/';
        if (endTag) ++j;
        if (j >= n || !isAsciiAlpha(out[j])) {
            i = j;
            continue;
        }
        size_t nameStart = j;
        while (j < n && !isHtmlSpace(out[j]) && out[j] != '/' && out[j] != '>') ++j;
        std::string tag = lowered(std::string_view(out).substr(nameStart, j - nameStart));
        if (!endTag && tag == "script") violation("script element", tag, out);
        // Attributes, up to the closing ">".
        for (;;) {
            while (j < n && (isHtmlSpace(out[j]) || out[j] == '/')) ++j;
            if (j >= n) return;
            if (out[j] == '>') {
                ++j;
                break;
            }
            size_t an = j;
            ++j;  // the first character belongs to the name even when it is "="
            while (j < n && !isHtmlSpace(out[j]) && out[j] != '/' && out[j] != '>' && out[j] != '=') ++j;
            std::string name = lowered(std::string_view(out).substr(an, j - an));
            while (j < n && isHtmlSpace(out[j])) ++j;
            std::string value;
            if (j < n && out[j] == '=') {
                ++j;
                while (j < n && isHtmlSpace(out[j])) ++j;
                if (j < n && (out[j] == '"' || out[j] == '\'')) {
                    char q = out[j++];
                    size_t end = out.find(q, j);
                    if (end == std::string::npos) end = n;
                    value = out.substr(j, end - j);
                    j = end < n ? end + 1 : n;
                } else {
                    size_t vs = j;
                    while (j < n && !isHtmlSpace(out[j]) && out[j] != '>') ++j;
                    value = out.substr(vs, j - vs);
                }
            }
            if (!endTag) checkAttribute(tag, name, value, out);
        }
        i = j;
    }
}

const htmlStripper::SmartHtmlStripper& stripper(int which) {
    static htmlStripper::SmartHtmlStripper variants[4];
    static bool ready = false;
    if (!ready) {
        variants[1].applyAdjustmentCommands("", true, false);
        variants[2].applyAdjustmentCommands("", false, true);
        variants[3].applyAdjustmentCommands("", true, true);
        ready = true;
    }
    return variants[which & 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const htmlStripper::SmartHtmlStripper& s = stripper(data[0]);
    std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
    checkOutput(s.stripHtml(html));
    return 0;
}
