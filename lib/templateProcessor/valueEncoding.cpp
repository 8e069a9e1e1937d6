// How a found value is encoded for the document being generated.

#include <cctype>
#include <cstdio>

#include "misc/stringHelpers.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/sgml.h"
#include "tools/textUtils.h"

namespace templateProcessor {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

std::string jsonBody(std::string_view text, std::string_view extraChars) {
    std::u16string units = misc::utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() + 8);
    for (char16_t u : units) {
        if (u == '\\' || u == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(u));
            continue;
        }
        bool extra = u < 0x80 && extraChars.find(static_cast<char>(u)) != std::string_view::npos;
        if (u < 0x20 || u > 0x7E || extra) {
            switch (u) {
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
            }
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
            out += buf;
            continue;
        }
        out.push_back(static_cast<char>(u));
    }
    return out;
}

}  // namespace

bool ValueStripper::isForbiddenUrl(std::string_view text) const {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
    if (text.empty()) return false;
    // The first character stands as it is unless it starts a reference or
    // is skipped: anything else but a 'j' settles it without decoding.
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first != '&' && first != 'j' && first != 'J' && first > 0x20 && first != 0x7F && !std::isspace(first))
        return false;
    std::string decoded = sgml::decodeEntities(text, true);
    std::string letters;
    for (char c : decoded) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isspace(u) || u < 0x20 || u == 0x7F) continue;
        letters.push_back(c);
        if (letters.size() >= 11) break;
    }
    return misc::startsWithNoCaseRef(letters, "javascript:");
}

std::string TemplateProcessor::encode(std::string_view text, EncodeMode mode, bool namedEntities, bool attribute,
                                      std::string_view extraChars) {
    switch (mode) {
    case tools::textEncodeSgml:
        return sgml::encodeEntities(text, namedEntities, attribute);
    case tools::textEncodePercent: {
        std::string extra(extraChars);
        return tools::urlEncode(text, extra.c_str(), false);
    }
    case tools::textEncodeJson:
        return jsonBody(text, extraChars);
    case tools::textEncodeJsonVal: {
        std::string body = jsonBody(text, extraChars);
        if (misc::isNumber(body)) return body;
        return '"' + body + '"';
    }
    case tools::textEncodeCsv: {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    }
    case tools::textEncodeNone:
    default:
        return std::string(text);
    }
}

void TemplateProcessor::PreparedArgs::read(const ParamArgs& from) {
    args = &from;
    chars = from.getValueOr("chars", {});
    hasDefault = from.getValue("default", &defaultText);
    std::string_view word;
    if (!from.getValue("encode", &word))
        encode = EncodeWord::none;
    else if (equalsNoCase(word, "json"))
        encode = EncodeWord::json;
    else if (equalsNoCase(word, "jsonval"))
        encode = EncodeWord::jsonval;
    else if (equalsNoCase(word, "sgml"))
        encode = EncodeWord::sgml;
    else if (equalsNoCase(word, "attr"))
        encode = EncodeWord::attr;
    else if (equalsNoCase(word, "percent"))
        encode = EncodeWord::percent;
    else if (equalsNoCase(word, "csv"))
        encode = EncodeWord::csv;
    else if (equalsNoCase(word, "none"))
        encode = EncodeWord::plain;
    else
        encode = EncodeWord::other;
}

void TemplateProcessor::substituteParameter(OutputStream& out, const tools::TextVal& value, const ParamArgs& args) {
    // The token's arguments as read when it was parsed, unless these are
    // other ones (a subclass may pass its own).
    PreparedArgs read;
    const PreparedArgs* prepared = preparedArgs_;
    if (!prepared || prepared->args != &args) {
        read.read(args);
        prepared = &read;
    }
    // A view of the token's own text: a copy was made for every value,
    // and only links of a page add to it.
    std::string_view extraChars = prepared->chars;
    std::string linkChars;
    EncodeMode mode = outputKind_->encoding(value.type());
    bool namedEntities = false;
    bool attribute = false;

    switch (prepared->encode) {
    case EncodeWord::json:
        mode = tools::textEncodeJson;
        break;
    case EncodeWord::jsonval:
        mode = tools::textEncodeJsonVal;
        break;
    case EncodeWord::sgml:
        mode = tools::textEncodeSgml;
        attribute = true;
        namedEntities = outputKind_ == tools::OutputFormat::html();
        break;
    case EncodeWord::attr:
        if (outputKind_ == tools::OutputFormat::html()) {
            mode = tools::textEncodePercent;
            linkChars = "\"'";
            if (misc::startsWithNoCaseRef(value.text(), "file://")) linkChars += '#';
            extraChars = linkChars;
        } else if (outputKind_ == tools::OutputFormat::xml()) {
            mode = tools::textEncodeSgml;
            attribute = true;
        } else {
            mode = tools::textEncodeNone;
        }
        break;
    case EncodeWord::percent:
        mode = tools::textEncodePercent;
        break;
    case EncodeWord::csv:
        mode = tools::textEncodeCsv;
        break;
    case EncodeWord::plain:
        mode = tools::textEncodeNone;
        break;
    case EncodeWord::none:
    case EncodeWord::other:
        break;
    }

    // A value's text is written as it is: feeds, reports and requests
    // supply most values, and a placeholder of the local interface in one
    // of them would hand its address and token to whoever wrote it. The
    // program's own links are resolved where they are made
    // (resolveOwnLocalApiUrl).
    const std::string& text = value.text();
    // Most values are plain words and addresses that their encoding gives
    // back as they are: those are written as they stand, without the
    // encoded copy (for a long one, an allocation and a copy more).
    if (!htmlStripper_ && (mode == tools::textEncodeNone ||
                           (mode == tools::textEncodeSgml && sgml::encodesToItself(text, namedEntities, attribute)))) {
        out.writeText(text);
        return;
    }
    std::string encoded = encode(text, mode, namedEntities, attribute, extraChars);

    if (htmlStripper_) {
        if (htmlStripper_->isForbiddenUrl(encoded)) return;
        encoded = htmlStripper_->stripHtml(encoded);
    }
    out.writeText(encoded);
}

}  // namespace templateProcessor
