/*
 * Turns a workpad item into one flat block of bytes and back. Writing appends the fields in a
 * fixed order, and reading takes them in the same order through BlockReader, so both sides must
 * change together. The custom fields form an inner block with its own encoder and decoder; it
 * contains zero bytes itself, which is why a length precedes it instead of a terminator following
 * it. When reading, the decoded custom fields are filtered by the names the target workpad lists
 * before the item is changed.
 */
#include "archive2/workpadItem.h"

#include "archive/archiveSupport.h"
#include "archive/exception.h"
#include "archive2/istring.h"
#include "archive2/workpadConfig.h"
#include "misc/stringHelpers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace archive2 {

namespace {

// Reads fields from a block of known size; a field that does not end
// inside the block is an error, never a read past it.
class BlockReader {
public:
    // Null data gives an empty range, so the first field asked for is reported as missing and
    // nothing is dereferenced. messageId picks the message that wraps the reason for a failure.
    BlockReader(const uint8_t* data, size_t size, int messageId)
        : pos_(data), end_(data ? data + size : data), messageId_(messageId) {}

    // A lone zero byte is a valid empty string; "missing" means that no byte is left at all. The
    // returned view points into the block and lives no longer than it, so callers that keep the
    // text copy it.
    std::string_view string(const char* field) {
        if (pos_ == end_) fail(std::string(field) + " is missing");
        const auto* zero = static_cast<const uint8_t*>(std::memchr(pos_, 0, static_cast<size_t>(end_ - pos_)));
        if (!zero) fail(std::string(field) + " has no end");
        std::string_view text(reinterpret_cast<const char*>(pos_), static_cast<size_t>(zero - pos_));
        pos_ = zero + 1;
        return text;
    }
    tools::TextVal textVal(const char* field) {
        if (pos_ == end_) fail(std::string(field) + " is missing");
        // The type byte is consumed first, so a block that ends right after it fails in string()
        // as a missing field.
        const uint8_t type = *pos_++;
        return tools::TextVal(string(field), static_cast<tools::TextValType>(type));
    }
    uint32_t uint32le(const char* field) {
        if (end_ - pos_ < 4) fail(std::string(field) + " is missing");
        // Puts the number together byte by byte, lowest first, so neither the machine's byte order
        // nor the alignment of pos_ matters. The bytes 2C 01 00 00 give 44 + 256 = 300.
        const uint32_t value = static_cast<uint32_t>(pos_[0]) | static_cast<uint32_t>(pos_[1]) << 8 |
                               static_cast<uint32_t>(pos_[2]) << 16 | static_cast<uint32_t>(pos_[3]) << 24;
        pos_ += 4;
        return value;
    }
    const uint8_t* take(size_t length, const char* field) {
        // Compares the length with the bytes that remain instead of adding it to pos_, so a huge
        // length cannot push the pointer past the block. A length of zero is accepted, even at the
        // end.
        if (static_cast<size_t>(end_ - pos_) < length) fail(std::string(field) + " runs past the end");
        const uint8_t* start = pos_;
        pos_ += length;
        return start;
    }
    bool atEnd() const { return pos_ == end_; }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw archive::Exception(internal::istring(messageId_).format(why));
    }

    const uint8_t* pos_;
    const uint8_t* end_;
    int messageId_;
};

void appendString(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void appendTextVal(std::vector<uint8_t>& out, const tools::TextVal& value) {
    out.push_back(static_cast<uint8_t>(value.type() & 0xFF));
    appendString(out, value.text());
}

}  // namespace

WorkpadItem::WorkpadItem() = default;

WorkpadItem::WorkpadItem(const std::string& url, const tools::TextVal& title, const tools::TextVal& description,
                         const tools::TextVal& notes, const CustomFields& customFields,
                         const std::string& parentChannelGuid, const std::string& secondaryItemId)
    : url_(url),
      title_(title),
      description_(description),
      notes_(notes),
      customFields_(customFields),
      parentChannelGuid_(parentChannelGuid),
      secondaryItemId_(secondaryItemId) {}

WorkpadItem::~WorkpadItem() = default;

bool WorkpadItem::operator==(const WorkpadItem& other) const {
    return url_ == other.url_ && title_ == other.title_ && description_ == other.description_ &&
           notes_ == other.notes_ && customFields_ == other.customFields_ &&
           parentChannelGuid_ == other.parentChannelGuid_ && secondaryItemId_ == other.secondaryItemId_;
}

std::vector<uint8_t> WorkpadItem::toGlobalMemory() const {
    std::vector<uint8_t> fields;
    encodeUserMetadata(customFields_, fields);
    std::vector<uint8_t> block;
    // The 13 covers what the texts do not: six terminating zeros, three type bytes and four length
    // bytes. An item with all fields empty gives a block of exactly that size.
    block.reserve(url_.size() + title_.text().size() + description_.text().size() + notes_.text().size() +
                  parentChannelGuid_.size() + secondaryItemId_.size() + fields.size() + 13);
    appendString(block, url_);
    appendTextVal(block, title_);
    appendTextVal(block, description_);
    appendTextVal(block, notes_);
    appendString(block, parentChannelGuid_);
    appendString(block, secondaryItemId_);
    const uint32_t length = static_cast<uint32_t>(fields.size());
    // Writes the lowest byte first, as uint32le expects: 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>(length >> shift));
    block.insert(block.end(), fields.begin(), fields.end());
    return block;
}

void WorkpadItem::fromGlobalMemory(const uint8_t* block, size_t size, const WorkpadConfig& target) {
    // Everything is read and checked before the item changes.
    BlockReader reader(block, size, 12150);
    std::string url(reader.string("the URL"));
    misc::trim(url);
    tools::TextVal title = reader.textVal("the title");
    tools::TextVal description = reader.textVal("the description");
    tools::TextVal notes = reader.textVal("the notes");
    std::string parentChannelGuid(reader.string("the parent channel GUID"));
    std::string secondaryItemId(reader.string("the secondary item id"));
    // The length comes from the block and is not relied on until take() has checked it against the
    // remaining bytes. Zero is valid and leaves fields empty.
    const uint32_t length = reader.uint32le("the custom fields length");
    const uint8_t* fieldBytes = reader.take(length, "the custom fields block");
    CustomFields fields;
    decodeUserMetadata(fieldBytes, length, fields);

    CustomFields kept;
    {
        // getList() returns a reference to the target's own vector, so the target's lock is held
        // during the walk. If the target lists A and B and the block carries B and C, B alone is
        // kept: C is dropped and A gets no entry.
        CThreadSafetyExSharedLock guard(&target.getLock(), __FILE__, __LINE__);
        for (const std::string& name : target.getList()) {
            auto it = fields.find(name);
            if (it != fields.end()) kept.insert(*it);
        }
    }
    url_ = std::move(url);
    title_ = std::move(title);
    description_ = std::move(description);
    notes_ = std::move(notes);
    parentChannelGuid_ = std::move(parentChannelGuid);
    secondaryItemId_ = std::move(secondaryItemId);
    customFields_ = std::move(kept);
}

void encodeUserMetadata(const CustomFields& fields, std::vector<uint8_t>& out) {
    // Appends to whatever out already holds; an empty map adds nothing.
    for (const auto& [name, value] : fields) {
        appendString(out, name);
        appendString(out, archive::encodeTextVal(value));
    }
}

void decodeUserMetadata(const uint8_t* bytes, size_t length, CustomFields& out) {
    if (length == 0) return;
    BlockReader reader(bytes, length, 12151);
    // Fields are collected here first, so an error in a later field leaves out unchanged even
    // though earlier ones were already decoded.
    CustomFields decoded;
    while (!reader.atEnd()) {
        std::string name(reader.string("a field name"));
        tools::TextVal value;
        archive::decodeTextVal(std::string(reader.string("a field value")), value);
        decoded[std::move(name)] = std::move(value);
    }
    // Merges instead of replacing: with A and B in out and B and C in the block, A stays, B gets
    // the new value and C is added.
    for (auto& [name, value] : decoded) out[name] = std::move(value);
}

}  // namespace archive2
