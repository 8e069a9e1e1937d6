#pragma once
// A text together with its text type (unknown, plain text or HTML) and a
// cached plain-text form, with the two persistent forms every configuration
// value and binary record holding typed text uses; and the output formats
// that say how each text type is escaped by default in a rendered document.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/htmlToText.h"

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace tools {

class Path;

using TextValType = int32_t;
inline constexpr TextValType textValUnknown = 0;  // converted to plain text as HTML
inline constexpr TextValType textValText = 1;
inline constexpr TextValType textValHtml = 2;

// While set, readBinary reads each text as NUL-terminated UTF-16LE. Only the
// re-encoding of old stored metadata sets it, for its duration.
inline bool textValLegacyWideText = false;

class TextVal {
public:
    TextVal() = default;
    TextVal(const std::string& text, TextValType type) : text_(text), type_(type) {}
    TextVal(std::string_view text, TextValType type) : text_(text), type_(type) {}
    TextVal(const char* text, TextValType type) : text_(text ? text : ""), type_(type) {}
    // Takes the string's contents over.
    TextVal(std::string&& text, TextValType type) : text_(std::move(text)), type_(type) {}
    // The type from a MIME type (textValTypeFromMimeType).
    TextVal(const std::string& text, std::string_view mimeType);
    TextVal(std::string&& text, std::string_view mimeType);
    // Copying does not copy the cache; assigning does.
    TextVal(const TextVal& other) : text_(other.text_), type_(other.type_) {}
    TextVal(TextVal&& other) noexcept = default;
    TextVal& operator=(const TextVal& other) {
        if (this != &other) {
            text_ = other.text_;
            type_ = other.type_;
            plainText_ = other.plainText_ ? std::make_unique<std::string>(*other.plainText_) : nullptr;
        }
        return *this;
    }
    TextVal& operator=(TextVal&& other) noexcept = default;
    ~TextVal() = default;

    const std::string& text() const { return text_; }
    TextValType type() const { return type_; }
    bool isEmpty() const { return text_.empty(); }

    // Sets the text with type 1 ("text").
    void setText(std::string_view text);
    void set(std::string text, TextValType type);
    // Swaps the text with the given string: the caller receives the old text.
    void assignSwap(std::string& text, TextValType type);
    // Empty text of type 0.
    void clear();

    // The text itself for type 1; otherwise its plain-text form, computed
    // once and kept (reading it therefore changes the cache).
    const std::string& asText() const;

    // The stored text form: the text, '\n', '*', the type in decimal.
    std::string serialise() const;
    // Reads a stored text form; without a valid one-digit suffix the whole
    // text is taken, with type 0.
    void parse(std::string_view stored);

    // The configuration forms; defined in the config module.
    void save(config::Store& store, std::string_view section, std::string_view key) const;
    void load(config::Store& store, std::string_view section, std::string_view key);

    // Appends the byte form: the type's low byte, a 0 byte, the UTF-8 text
    // and a NUL (n + 3 bytes for n text bytes).
    void writeBinary(std::vector<uint8_t>& bytes) const;
    // Reads one byte form from [pos, end) into value and moves pos past it.
    // Throws RuntimeError, leaving pos and value alone, when the bytes end
    // before the header or the terminating NUL.
    static void readBinary(const uint8_t*& pos, const uint8_t* end, TextVal& value);

    // The bytes held: both texts plus the object itself.
    std::size_t memorySize() const { return text_.size() + (plainText_ ? plainText_->size() : 0) + sizeof(*this); }

    bool operator==(const TextVal& other) const {
        return this == &other || (type_ == other.type_ && text_ == other.text_);
    }
    bool operator!=(const TextVal& other) const { return !(*this == other); }

private:
    std::string text_;
    TextValType type_ = textValText;
    // Null until asked for. Most texts never are, and a feed holds
    // millions of them: an empty string kept in each made every metadata
    // value half as large again.
    mutable std::unique_ptr<std::string> plainText_;
};

// "unknown", "text", "html", or "TextValType:" and the number.
std::string textValTypeName(TextValType type);
// "text", "html", "unknown" in any case; false, type unchanged, otherwise.
bool parseTextValType(std::string_view name, TextValType& type);
// "text" for 1, "html" for any other type.
std::string textValFormatName(TextValType type);
// "text/html" and "text/xhtml" give 2, other "text/..." 1, anything else 0;
// any case, parameters after ';' ignored.
TextValType textValTypeFromMimeType(std::string_view mimeType);

// The escaping numbers of the template language's encode= argument.
enum TextValEncoding : int32_t {
    textEncodeNone = 0,
    textEncodeSgml = 1,
    textEncodePercent = 2,
    textEncodeJson = 3,
    textEncodeJsonVal = 4,
    textEncodeCsv = 5,
};

// The default escaping per text type of one kind of document. The five
// formats are constants passed and compared by address.
struct OutputFormat {
    TextValEncoding encodings[3];  // indexed by text type 0, 1, 2

    // The escaping of a value of the type; any type beyond 2 is treated as
    // unknown.
    TextValEncoding encoding(TextValType type) const { return encodings[type >= 0 && type <= 2 ? type : 0]; }

    static const OutputFormat* null();
    static const OutputFormat* xml();
    static const OutputFormat* html();
    static const OutputFormat* json();
};

// "xml", "html", "json", "null" in any case; null pointer for anything else.
const OutputFormat* outputFormatFromName(std::string_view name);
// One leading '.' skipped; xml for xml/rss/rdf/atom, html for htm/html, json,
// csv; the null format for any other extension.
const OutputFormat* outputFormatFromExtension(std::string_view extension);
const OutputFormat* outputFormatOfPath(const Path& path);

}  // namespace tools
