#pragma once
// One feed item saved on a workpad: its link, texts, the user's notes and
// custom fields, and where it came from. Besides its rows in the per-user
// database it travels as a block of bytes (drag and drop and the clipboard,
// format "Rivno/WorkpadItem"):
//   URL, 0 | title type, title, 0 | description type, description, 0 |
//   notes type, notes, 0 | parent channel GUID, 0 | secondary item id, 0 |
//   L (32 bits, little-endian) | L bytes of custom fields
// The custom fields block is, per field in name order: name, 0, the value
// in the stored text-value form, 0.

#include "tools/textVal.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace archive2 {

class WorkpadConfig;

using CustomFields = std::map<std::string, tools::TextVal>;

// The name under which the user interface offers the block.
inline constexpr const char* kWorkpadItemClipboardFormat = "Rivno/WorkpadItem";

class WorkpadItem {
public:
    WorkpadItem();
    WorkpadItem(const std::string& url, const tools::TextVal& title, const tools::TextVal& description,
                const tools::TextVal& notes, const CustomFields& customFields, const std::string& parentChannelGuid,
                const std::string& secondaryItemId);
    WorkpadItem(const WorkpadItem&) = default;
    WorkpadItem& operator=(const WorkpadItem&) = default;
    WorkpadItem(WorkpadItem&&) noexcept = default;
    WorkpadItem& operator=(WorkpadItem&&) noexcept = default;
    virtual ~WorkpadItem();

    bool operator==(const WorkpadItem& other) const;
    bool operator!=(const WorkpadItem& other) const { return !(*this == other); }

    const std::string& getUrl() const { return url_; }
    const tools::TextVal& getTitle() const { return title_; }
    const tools::TextVal& getDescription() const { return description_; }
    const tools::TextVal& getNotes() const { return notes_; }
    const CustomFields& getCustomFields() const { return customFields_; }
    const std::string& getParentChannelGuid() const { return parentChannelGuid_; }
    const std::string& getSecondaryItemId() const { return secondaryItemId_; }
    void setUrl(const std::string& url) { url_ = url; }
    void setTitle(const tools::TextVal& title) { title_ = title; }
    void setDescription(const tools::TextVal& description) { description_ = description; }
    void setNotes(const tools::TextVal& notes) { notes_ = notes; }
    void setCustomFields(const CustomFields& fields) { customFields_ = fields; }
    void setParentChannelGuid(const std::string& guid) { parentChannelGuid_ = guid; }
    void setSecondaryItemId(const std::string& id) { secondaryItemId_ = id; }

    // The block's used bytes (what the system's global block held before
    // its undefined tail).
    std::vector<uint8_t> toGlobalMemory() const;
    // Replaces this item's fields from a block of size bytes, keeping only
    // the custom fields that the target workpad defines. A block whose
    // fields run past its end, or whose custom fields are malformed, raises
    // archive::Exception and leaves the item as it was. Bytes after the
    // used part are ignored.
    void fromGlobalMemory(const uint8_t* block, size_t size, const WorkpadConfig& target);

private:
    std::string url_;
    tools::TextVal title_{std::string(), tools::textValUnknown};
    tools::TextVal description_{std::string(), tools::textValUnknown};
    tools::TextVal notes_{std::string(), tools::textValUnknown};
    CustomFields customFields_;
    std::string parentChannelGuid_;
    std::string secondaryItemId_;
};

// Appends the custom fields block of the map.
void encodeUserMetadata(const CustomFields& fields, std::vector<uint8_t>& out);
// Sets out[name] for every field of the block (a repeated name keeps the
// last value). A name or value without its zero byte inside the block
// raises archive::Exception before out is touched.
void decodeUserMetadata(const uint8_t* bytes, size_t length, CustomFields& out);

}  // namespace archive2
