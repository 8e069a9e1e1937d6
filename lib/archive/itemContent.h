#pragma once
// The content parts and summary parts of a feed item: a text with its
// media type and language. The archive stores them as rows of item_content
// and item_summary, in the order of their sequence numbers.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace config {
class Store;
}

namespace archive {

// Dump modes of the parts.
inline constexpr int kDumpTextWhole = 1;
inline constexpr int kDumpTextHex = 2;
// Any other mode writes the first 80 bytes.

namespace detail {

// Writes the dump lines of one part; label is "Content" or "Summary".
void dumpTextPart(std::ostream& out, const char* prefix, int mode, const char* label, const std::string& mediaType,
                  const std::string& languageTag, const std::string& text);
void saveTextPart(config::Store& store, std::string_view section, const std::string& prefix, const char* textKey,
                  const std::string& mediaType, const std::string& languageTag, const std::string& text);

}  // namespace detail

class ItemContent {
public:
    // Takes the text over by swapping: the caller's string is left empty,
    // so a large text is never copied.
    ItemContent(std::string& text, const std::string& mediaType, const std::string& languageTag)
        : mediaType(mediaType), languageTag(languageTag) {
        content.swap(text);
    }
    // Copies all three.
    ItemContent(const std::string& text, const std::string& mediaType, const std::string& languageTag)
        : mediaType(mediaType), languageTag(languageTag), content(text) {}
    ItemContent(const ItemContent&) = default;
    ItemContent& operator=(const ItemContent&) = default;
    virtual ~ItemContent() = default;

    std::unique_ptr<ItemContent> clone() const {
        return std::make_unique<ItemContent>(static_cast<const std::string&>(content), mediaType, languageTag);
    }
    // prefix + "MediaType", "LanguageTag", "Content", under the store's
    // writer lock and one save token.
    void save(config::Store& store, std::string_view section, const std::string& prefix) const {
        detail::saveTextPart(store, section, prefix, "Content", mediaType, languageTag, content);
    }
    void dump(std::ostream& out, const char* prefix, int mode) const {
        detail::dumpTextPart(out, prefix, mode, "Content", mediaType, languageTag, content);
    }
    std::size_t memorySize() const { return sizeof(*this) + mediaType.size() + languageTag.size() + content.size(); }

    std::string mediaType;
    std::string languageTag;
    std::string content;
};

class ItemSummary {
public:
    // Takes the text over by swapping, as ItemContent does.
    ItemSummary(std::string& text, const std::string& mediaType, const std::string& languageTag)
        : mediaType(mediaType), languageTag(languageTag) {
        summary.swap(text);
    }
    ItemSummary(const std::string& text, const std::string& mediaType, const std::string& languageTag)
        : mediaType(mediaType), languageTag(languageTag), summary(text) {}
    ItemSummary(const ItemSummary&) = default;
    ItemSummary& operator=(const ItemSummary&) = default;
    virtual ~ItemSummary() = default;

    std::unique_ptr<ItemSummary> clone() const {
        return std::make_unique<ItemSummary>(static_cast<const std::string&>(summary), mediaType, languageTag);
    }
    // prefix + "MediaType", "LanguageTag", "Summary".
    void save(config::Store& store, std::string_view section, const std::string& prefix) const {
        detail::saveTextPart(store, section, prefix, "Summary", mediaType, languageTag, summary);
    }
    void dump(std::ostream& out, const char* prefix, int mode) const {
        detail::dumpTextPart(out, prefix, mode, "Summary", mediaType, languageTag, summary);
    }
    std::size_t memorySize() const { return sizeof(*this) + mediaType.size() + languageTag.size() + summary.size(); }

    std::string mediaType;
    std::string languageTag;
    std::string summary;
};

}  // namespace archive
