#pragma once
// Metadata trees: everything a feed or feed item says about itself beyond
// its ids, URL and texts, as groups of nodes tagged with metadata ids (the
// metadata info table knows their names). The binary form is what the
// archive stores in its metadata columns; the print form feeds the item
// fingerprint; the XML form travels in item sections.

#include "tools/textVal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CMessageLog;

namespace archive {

class MetadataGroup;
class MetadataValue;

// Ids that the model itself relies on.
inline constexpr int32_t kMetadataRootId = 0;
inline constexpr int32_t kMetadataId = 1;
inline constexpr int32_t kMetadataName = 10;
inline constexpr int32_t kMetadataLanguage = 14;
inline constexpr int32_t kMetadataRelation = 15;
inline constexpr int32_t kMetadataMediaType = 16;
inline constexpr int32_t kMetadataPublished = 20;
inline constexpr int32_t kMetadataModified = 22;
inline constexpr int32_t kMetadataUrl = 30;
inline constexpr int32_t kMetadataSize = 92;
inline constexpr int32_t kMetadataLink = 120;

// A stored tree nested deeper than this is refused as damaged: real trees
// are a few levels deep, and the reader must not recurse without bound on
// a crafted blob.
inline constexpr int kMaxMetadataDepth = 64;

class MetadataNode {
public:
    virtual ~MetadataNode() = default;

    int32_t getId() const { return id_; }
    bool isGroup() const { return group_; }
    // Null when the node is of the other kind.
    const MetadataGroup* asGroup() const;
    MetadataGroup* asGroup();
    const MetadataValue* asValue() const;

    // The canonical print form: a value is its id in decimal followed by
    // its text; a group is its id followed by its children's print forms
    // sorted in byte order, so sibling order never shows.
    void print(std::ostream& out) const;
    std::string printText() const;
    virtual void appendPrint(std::string& out) const = 0;

    // Appends the binary form: the id as 32-bit little-endian, then the body.
    void serialize(std::vector<uint8_t>& bytes) const;
    // "id='text'" for a value, "{id}" for a group.
    virtual void printShort(std::ostream& out) const = 0;
    virtual std::unique_ptr<MetadataNode> clone() const = 0;
    virtual void serializeBody(std::vector<uint8_t>& bytes) const = 0;
    // Diagnostic lines, each after prefix. A group dumped as a child list
    // writes no line of its own and its children at the same prefix.
    virtual void dump(std::ostream& out, bool asChildList, const std::string& prefix) const = 0;
    // Appends the XML form; a group may leave out its own element.
    virtual void toXml(std::string& out, bool omitOuterElement) const = 0;

    // Nodes are freed unsized: a group made with its values
    // (MetadataGroup::withValues) is one allocation larger than the group.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* node) { ::operator delete(node); }

protected:
    MetadataNode(int32_t id, bool group) : id_(id), group_(group) {}
    // A copy is a node of its own, wherever the original lives.
    MetadataNode(const MetadataNode& other) : id_(other.id_), group_(other.group_) {}
    // Copies the id; the kind of a node never changes.
    MetadataNode& operator=(const MetadataNode& other) {
        id_ = other.id_;
        return *this;
    }

private:
    friend class MetadataGroup;

    int32_t id_;
    bool group_;
    // Made inside its group's allocation: the group destroys it in place
    // instead of deleting it.
    bool inGroupBlock_ = false;
};

class MetadataValue : public MetadataNode {
public:
    MetadataValue(const tools::TextVal& value, int32_t id) : MetadataNode(id, false), value_(value) {}
    MetadataValue(tools::TextVal&& value, int32_t id) : MetadataNode(id, false), value_(std::move(value)) {}
    MetadataValue(const MetadataValue& other);
    MetadataValue& operator=(const MetadataValue& other);

    const tools::TextVal& getValue() const { return value_; }

    void appendPrint(std::string& out) const override;
    void printShort(std::ostream& out) const override;
    std::unique_ptr<MetadataNode> clone() const override;
    void serializeBody(std::vector<uint8_t>& bytes) const override;
    void dump(std::ostream& out, bool asChildList, const std::string& prefix) const override;
    void toXml(std::string& out, bool omitOuterElement) const override;

private:
    tools::TextVal value_;
};

// The children of one id, in insertion order: a view into the group that
// stays valid until a child is added to it or the group is gone.
using MetadataNodeList = std::span<MetadataNode* const>;

class MetadataGroup : public MetadataNode {
public:
    explicit MetadataGroup(int32_t id = kMetadataRootId) : MetadataNode(id, true) {}
    // A group with these values as its children, in this order, made in
    // one allocation with them (the texts are taken over). Link, person and
    // category groups are made whole, and a node each was most of a big
    // feed's allocations. More children may be added later as usual.
    static std::unique_ptr<MetadataGroup> withValues(int32_t id, std::span<std::pair<int32_t, tools::TextVal>> values);
    MetadataGroup(const MetadataGroup& other);
    MetadataGroup& operator=(const MetadataGroup& other);
    ~MetadataGroup() override;

    std::size_t size() const { return children_.size(); }
    bool empty() const { return children_.empty(); }
    // index < size()
    const MetadataNode* at(std::size_t index) const { return children_[index]; }
    MetadataNode* at(std::size_t index) { return children_[index]; }
    MetadataNodeList children() const { return MetadataNodeList(children_.data(), children_.size()); }

    // Takes the node over; returns it. A null node is ignored.
    MetadataNode* addNode(std::unique_ptr<MetadataNode> node);
    MetadataValue* addValue(int32_t id, const tools::TextVal& value);
    MetadataGroup* addGroup(int32_t id);
    // Reserves room for a number of children.
    void reserve(std::size_t count);

    const MetadataNode* findNode(int32_t id) const;
    // Empty when no child has the id.
    MetadataNodeList findNodeRef(int32_t id) const;
    // findNode(id2) in the child group id1; none when that child is
    // missing or is a value.
    const MetadataNode* findChildNode(int32_t id1, int32_t id2) const;

    // False when no child has the id. Copies text, type and plain form.
    // Throws Exception (13208) when the first such child is a group.
    bool getValue(int32_t id, tools::TextVal& value) const;
    bool getChildValue(int32_t id1, int32_t id2, tools::TextVal& value) const;
    // An empty value of type 1 when there is none.
    tools::TextVal getValueOrEmpty(int32_t id) const;
    tools::TextVal getChildValueOrEmpty(int32_t id1, int32_t id2) const;
    // The text of the first child with the id when it is a value; null
    // otherwise (a group there counts as no value).
    const std::string* findText(int32_t id) const;

    void appendPrint(std::string& out) const override;
    void printShort(std::ostream& out) const override;
    std::unique_ptr<MetadataNode> clone() const override;
    std::unique_ptr<MetadataGroup> cloneGroup() const;
    void serializeBody(std::vector<uint8_t>& bytes) const override;
    void dump(std::ostream& out, bool asChildList, const std::string& prefix) const override;
    void toXml(std::string& out, bool omitOuterElement) const override;

    // "<root>", the children's XML, "</root>".
    void toXmlDocument(std::string& out, const std::string& rootElement) const;
    // Dumps the children into the log under its writers' lock.
    void logDump(CMessageLog& log, const std::string& prefix) const;

    // The binary form of the whole tree.
    std::vector<uint8_t> serializeTree() const;

private:
    void deleteChildren();
    // Appends a child the group now owns; the room must be there.
    void attach(MetadataNode* node);
    void copyChildren(const MetadataGroup& other);
    // The children ordered by id, equal ids in insertion order.
    MetadataNodeList byId() const;
    MetadataNode** buildIdIndex() const;
    void dropIdIndex();

    // The child pointers, the first few inside the group itself: most
    // groups (links, people, categories) have one to four children, and a
    // separate array for each was one allocation more per group, millions
    // of them for a big feed.
    class Children {
    public:
        Children() = default;
        Children(const Children&) = delete;
        Children& operator=(const Children&) = delete;
        ~Children() {
            if (data_ != inline_) delete[] data_;
        }

        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        std::size_t capacity() const { return capacity_; }
        MetadataNode* const* data() const { return data_; }
        MetadataNode* operator[](std::size_t i) const { return data_[i]; }
        MetadataNode* back() const { return data_[size_ - 1]; }
        MetadataNode* const* begin() const { return data_; }
        MetadataNode* const* end() const { return data_ + size_; }
        void clear() { size_ = 0; }
        void reserve(std::size_t count) {
            if (count > capacity_) grow(count);
        }
        void push_back(MetadataNode* node) {
            if (size_ == capacity_) grow(2 * static_cast<std::size_t>(capacity_));
            data_[size_++] = node;
        }

    private:
        static constexpr uint32_t kInline = 4;
        void grow(std::size_t count) {
            auto* bigger = new MetadataNode*[count];
            std::copy(data_, data_ + size_, bigger);
            if (data_ != inline_) delete[] data_;
            data_ = bigger;
            capacity_ = static_cast<uint32_t>(count);
        }

        MetadataNode** data_ = inline_;
        uint32_t size_ = 0;
        uint32_t capacity_ = kInline;
        MetadataNode* inline_[kInline];
    };

    Children children_;
    // The children in id order (as many as children_), for the look-ups
    // that need the children of one id side by side. Null while children_
    // is itself in id order, as most groups are built; kIdIndexPending once
    // a child came out of order, until a look-up asks for the index. A
    // tree is built once and then read, mostly in insertion order (prints,
    // links, saves): an index kept up to date while building cost an array
    // and a sorted insert per out-of-order group, that is per feed item.
    // Readers share a feed's trees, so the first one to need the index
    // publishes it atomically; writers have the group to themselves.
    mutable std::atomic<MetadataNode**> byId_{nullptr};
};

// The child that represents a group: the first child with the first of the
// group's primary ids (metadata info table) that is present, else the first
// child. None for a group whose id the table does not know, or that has no
// children.
const MetadataNode* getPrimaryNode(const MetadataGroup& group);
// getPrimaryNode, repeated down through groups until a value turns up.
const MetadataValue* getPrimaryValue(const MetadataGroup& group);

// Rebuilds a tree from its binary form in [cursor, last] (last is the
// range's last byte) and leaves cursor after the node. None, with cursor
// unchanged, for a damaged or truncated form: nothing is read outside the
// range, nesting beyond kMaxMetadataDepth is refused, and child counts only
// reserve what the remaining bytes can hold.
std::unique_ptr<MetadataNode> loadMetadataBlob(const uint8_t*& cursor, const uint8_t* last);
// The same over a whole buffer; bytes after the node are ignored.
std::unique_ptr<MetadataNode> loadMetadataBlob(const void* data, std::size_t length, std::size_t* used = nullptr);

}  // namespace archive
