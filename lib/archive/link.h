#pragma once
// The links of a feed or feed item. They are not stored on their own: they
// live in the metadata tree (link groups, id 120) and are rebuilt from it
// on demand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class Store;
}

namespace archive {

class MetadataGroup;

class Link {
public:
    Link() = default;
    Link(std::string uriText, std::string relType, std::string title, std::string mediaType, std::string languageTag,
         uint32_t size)
        : uri(std::move(uriText)),
          relType(std::move(relType)),
          title(std::move(title)),
          mediaType(std::move(mediaType)),
          languageTag(std::move(languageTag)),
          size(size) {}
    Link(std::string uriText, std::string relType) : uri(std::move(uriText)), relType(std::move(relType)) {}
    Link(const Link&) = default;
    Link& operator=(const Link&) = default;
    Link(Link&&) noexcept = default;
    Link& operator=(Link&&) noexcept = default;
    virtual ~Link() = default;

    // Writes prefix + "Uri", "RelType", "Title", "MediaType", "LanguageTag"
    // and "Size" into the section (created when missing), under the store's
    // writer lock and one save token, so the store saves once at most.
    void save(config::Store& store, std::string_view section, const std::string& prefix) const;

    // The object and its texts.
    std::size_t memorySize() const {
        return sizeof(Link) + uri.size() + relType.size() + title.size() + mediaType.size() + languageTag.size();
    }

    bool operator==(const Link& other) const {
        return uri == other.uri && relType == other.relType && title == other.title && mediaType == other.mediaType &&
               languageTag == other.languageTag && size == other.size;
    }

    // The link target as its text, unparsed (the URL type lives above the
    // archive; its parts are parsed from this text where they are needed).
    std::string uri;
    std::string relType;  // "alternate", "enclosure", ...; empty when unknown
    std::string title;
    std::string mediaType;
    std::string languageTag;
    uint32_t size = 0;  // bytes; 0 = unknown
};

using LinkList = std::vector<Link>;

// A link read in place: views into the value texts of a metadata tree,
// valid while the tree stays as it is.
struct LinkRef {
    std::string_view uri;
    std::string_view relType;
    std::string_view title;
    std::string_view mediaType;
    std::string_view languageTag;
    uint32_t size = 0;
};

using LinkRefList = std::vector<LinkRef>;

std::size_t memorySize(const LinkList& links);

// Appends one Link per link node (id 120) of the group: a link group gives
// its URL (30, trimmed), relation (15), title (10), media type (16),
// language (14) and the leading decimal number of its size (92); a single
// value gives just the URL. With deduplicate a link equal in every field to
// one appended earlier in this call is skipped.
void loadLinksFromMetadata(LinkList& links, const MetadataGroup& group, bool deduplicate);
// The same links as views, repeats kept, without copying a text.
void viewLinksInMetadata(LinkRefList& links, const MetadataGroup& group);

// Adds a URL value (id 30, plain text) to the group; an empty text adds
// nothing.
void addMetadataTextValue(const std::string& text, MetadataGroup& group);

}  // namespace archive
