/*
 * Keeps a text together with its type, converts it to and from two stored forms, and picks the
 * output format for a name, file extension or path. Constructors derive the type from a MIME type,
 * while the setters and the two readers take it from the caller or the stored data. The plain-text
 * rendering is made on demand and cached, so each change of text or type must also drop that
 * cache. Format lookups hand out pointers to constant tables that live as long as the program and
 * are not to be freed.
 */
#include "tools/textVal.h"

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "tools/istring.h"
#include "tools/path.h"

#include <cstring>

namespace tools {

namespace {

// The MIME type without parameters and surrounding blanks.
std::string_view bareMimeType(std::string_view mimeType) {
    std::size_t semicolon = mimeType.find(';');
    if (semicolon != std::string_view::npos) mimeType = mimeType.substr(0, semicolon);
    // Trimming after the cut also removes the blank before the semicolon in "text/html ;
    // charset=utf-8".
    return misc::trimmedRef(mimeType);
}

// Equal sizes turn the prefix test into a test of the whole text.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

constexpr OutputFormat kNullFormat{{textEncodeNone, textEncodeNone, textEncodeNone}};
constexpr OutputFormat kXmlFormat{{textEncodeSgml, textEncodeSgml, textEncodeSgml}};
// Unlike the other tables, this one mixes modes: only its middle entry encodes.
constexpr OutputFormat kHtmlFormat{{textEncodeNone, textEncodeSgml, textEncodeNone}};
constexpr OutputFormat kJsonFormat{{textEncodeJson, textEncodeJson, textEncodeJson}};
constexpr OutputFormat kCsvFormat{{textEncodeCsv, textEncodeCsv, textEncodeCsv}};

// The number put into the message counts all bytes left at the read position, header included.
[[noreturn]] void throwIncomplete(std::size_t available) {
    throw RuntimeError(internal::istring(14190).format(static_cast<unsigned long long>(available)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TextVal

TextVal::TextVal(const std::string& text, std::string_view mimeType)
    : text_(text), type_(textValTypeFromMimeType(mimeType)) {}

// An unrecognised MIME type is no error: it gives textValUnknown, which asText converts as if it
// were HTML.
TextVal::TextVal(std::string&& text, std::string_view mimeType)
    : text_(std::move(text)), type_(textValTypeFromMimeType(mimeType)) {}

void TextVal::setText(std::string_view text) {
    text_.assign(text);
    type_ = textValText;
    plainText_.reset();
}

void TextVal::set(std::string text, TextValType type) {
    text_ = std::move(text);
    type_ = type;
    plainText_.reset();
}

// Exchanges buffers instead of copying, so the caller's string holds the previous text afterwards.
void TextVal::assignSwap(std::string& text, TextValType type) {
    text_.swap(text);
    type_ = type;
    plainText_.reset();
}

void TextVal::clear() {
    text_.clear();
    type_ = textValUnknown;
    plainText_.reset();
}

// Every type but textValText goes through htmlToText, once until the next change. The reference
// points into this object, so a later setter or parse call can invalidate it.
const std::string& TextVal::asText() const {
    if (type_ == textValText) return text_;
    if (!plainText_) plainText_ = std::make_unique<std::string>(htmlToText(text_));
    return *plainText_;
}

std::string TextVal::serialise() const {
    std::string out;
    out.reserve(text_.size() + 4);
    out += text_;
    out += "\n*";
    out += std::to_string(type_);
    return out;
}

// Undoes serialise: "abc\n*2" has n = 6, so the last three characters are the suffix, leaving
// "abc" with type 2. Only a one-digit type is recognised; without such a suffix the whole input
// becomes the text.
void TextVal::parse(std::string_view stored) {
    plainText_.reset();
    const std::size_t n = stored.size();
    if (n >= 3 && stored[n - 1] >= '0' && stored[n - 1] <= '9' && stored[n - 3] == '\n' && stored[n - 2] == '*') {
        type_ = stored[n - 1] - '0';
        text_.assign(stored.substr(0, n - 3));
    } else {
        // also the empty text: empty, type 0
        type_ = textValUnknown;
        text_.assign(stored);
    }
}

// Appends the type's low byte, a zero byte, the text and a terminating NUL. The text must hold no
// NUL itself, because readBinary stops at the first one.
void TextVal::writeBinary(std::vector<uint8_t>& bytes) const {
    bytes.reserve(bytes.size() + text_.size() + 3);
    bytes.push_back(static_cast<uint8_t>(type_ & 0xFF));
    bytes.push_back(0);
    bytes.insert(bytes.end(), text_.begin(), text_.end());
    bytes.push_back(0);
}

// Reads one value and moves pos just past its terminator, so that consecutive values can be read
// in turn. Both pos and value are assigned only at the end; incomplete input throws and leaves
// them as they were. A null pos counts as no bytes.
void TextVal::readBinary(const uint8_t*& pos, const uint8_t* end, TextVal& value) {
    const std::size_t available = pos && end > pos ? static_cast<std::size_t>(end - pos) : 0;
    if (available < 2) throwIncomplete(available);
    // The second header byte is skipped unchecked.
    const uint8_t* text = pos + 2;
    const std::size_t textBytes = available - 2;
    std::string decoded;
    const uint8_t* next;
    // The flag must match the stored data, as nothing in the bytes tells the forms apart;
    // writeBinary always writes the narrow one.
    if (textValLegacyWideText) {
        // NUL-terminated UTF-16LE, two bytes a unit.
        std::u16string units;
        std::size_t k = 0;
        for (; k + 1 < textBytes; k += 2) {
            char16_t unit = static_cast<char16_t>(text[k] | (text[k + 1] << 8));
            if (unit == 0) break;
            units.push_back(unit);
        }
        // Tells a found terminator from exhausted input: the break leaves k + 1 below textBytes.
        // For the bytes 41 00 00 00 the loop stops at k = 2, and next becomes text + 4.
        if (k + 1 >= textBytes) throwIncomplete(available);
        decoded = misc::utf16ToUtf8(units.data(), units.size());
        next = text + k + 2;
    } else {
        const void* nul = std::memchr(text, 0, textBytes);
        if (!nul) throwIncomplete(available);
        const auto* terminator = static_cast<const uint8_t*>(nul);
        decoded.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(terminator - text));
        next = terminator + 1;
    }
    value.set(std::move(decoded), static_cast<TextValType>(pos[0]));
    pos = next;
}

// ---------------------------------------------------------------------------
// Text types

std::string textValTypeName(TextValType type) {
    switch (type) {
        case textValUnknown:
            return "unknown";
        case textValText:
            return "text";
        case textValHtml:
            return "html";
        default:
            return std::string("TextValType:") + std::to_string(type);
    }
}

// Leaves type unchanged when it returns false. The "TextValType:" form that textValTypeName gives
// for other values is not accepted.
bool parseTextValType(std::string_view name, TextValType& type) {
    if (equalsNoCase(name, "text")) {
        type = textValText;
    } else if (equalsNoCase(name, "html")) {
        type = textValHtml;
    } else if (equalsNoCase(name, "unknown")) {
        type = textValUnknown;
    } else {
        return false;
    }
    return true;
}

// Unknown types count as "html" too, in line with asText.
std::string textValFormatName(TextValType type) { return type == textValText ? "text" : "html"; }

// "text/html; charset=utf-8" gives HTML, "text/plain" gives text, and anything outside "text/",
// such as "application/xhtml+xml", gives unknown.
TextValType textValTypeFromMimeType(std::string_view mimeType) {
    std::string_view bare = bareMimeType(mimeType);
    if (!misc::startsWithNoCaseRef(bare, "text/")) return textValUnknown;
    std::string_view rest = bare.substr(5);
    return equalsNoCase(rest, "html") || equalsNoCase(rest, "xhtml") ? textValHtml : textValText;
}

// ---------------------------------------------------------------------------
// Output formats

const OutputFormat* OutputFormat::null() { return &kNullFormat; }
const OutputFormat* OutputFormat::xml() { return &kXmlFormat; }
const OutputFormat* OutputFormat::html() { return &kHtmlFormat; }
const OutputFormat* OutputFormat::json() { return &kJsonFormat; }

// Returns a null pointer for an unknown name, which includes "csv"; that format is reached by
// extension only.
const OutputFormat* outputFormatFromName(std::string_view name) {
    if (equalsNoCase(name, "xml")) return &kXmlFormat;
    if (equalsNoCase(name, "html")) return &kHtmlFormat;
    if (equalsNoCase(name, "json")) return &kJsonFormat;
    if (equalsNoCase(name, "null")) return &kNullFormat;
    return nullptr;
}

// Accepts the extension with or without its leading dot. Never returns a null pointer: an unlisted
// or empty extension gets the format that encodes nothing.
const OutputFormat* outputFormatFromExtension(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    for (const char* ext : {"xml", "rss", "rdf", "atom"})
        if (equalsNoCase(extension, ext)) return &kXmlFormat;
    if (equalsNoCase(extension, "htm") || equalsNoCase(extension, "html")) return &kHtmlFormat;
    if (equalsNoCase(extension, "json")) return &kJsonFormat;
    if (equalsNoCase(extension, "csv")) return &kCsvFormat;
    return &kNullFormat;
}

const OutputFormat* outputFormatOfPath(const Path& path) { return outputFormatFromExtension(path.ext()); }

}  // namespace tools
