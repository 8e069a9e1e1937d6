/*
 * Implements the metadata tree, in which groups own ordered children and values hold one typed
 * text, and its print, XML, dump and binary forms. Children keep insertion order, while lookups by
 * id may use a separate sorted index, built on first need and dropped when a child is added.
 * serialize writes each node's id and then its body; loadMetadataBlob reads that layout back
 * through BlobReader. Names for output come from the process-wide info table under its lock.
 * Concurrent const readers may race to build an index, but changing a group needs exclusive
 * access.
 */
#include "archive/metadataNode.h"

#include "archive/exception.h"
#include "archive/istring.h"
#include "archive/metadataInfoTable.h"
#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "tools/sgml.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

namespace archive {

namespace {

// Written where a group has its child count, so the sign of a node's second integer tells a value
// from a group.
constexpr int32_t kValueTag = -1;

// Writes the low byte first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00 00.
void appendInt32(std::vector<uint8_t>& bytes, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t le[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                           static_cast<uint8_t>(u >> 24)};
    bytes.insert(bytes.end(), le, le + 4);
}

// Does not check the length: the caller makes sure that four bytes are left. The bytes are widened
// to unsigned first so that the shift by 24 cannot overflow an int.
int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Fills the buffer from its end. The magnitude is computed in unsigned arithmetic, so -2147483648
// works without overflow; its 11 characters fit in the 16. The do loop makes 0 print as one digit.
void appendDecimal(std::string& out, int32_t value) {
    char digits[16];
    auto u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (value < 0) *--p = '-';
    out.append(p, static_cast<std::size_t>(digits + sizeof digits - p));
}

// The name of an id for the XML form (escaped for a quoted attribute) or
// empty when the info table does not know it. The caller holds the table's
// lock.
const MetadataInfo* lookUp(int32_t id) { return getMetadataInfoTable().findById(id); }

void appendXmlStart(std::string& out, const char* element, int32_t id) {
    out += '<';
    out += element;
    out += " typeId='";
    appendDecimal(out, id);
    out += '\'';
    const MetadataInfo* info;
    {
        // Stays locked until the name has been copied into out, because info and its name belong
        // to the table. An id the table does not know gets no name attribute.
        CThreadSafetyExSharedLock guard(&getMetadataInfoTable().lock(), "metadataInfo", __LINE__);
        info = lookUp(id);
        if (info) {
            out += " name='";
            // Module names come from files; a quote in one must not end the
            // attribute.
            out += sgml::encodeEntities(info->name, false, true);
            out += '\'';
        }
    }
    out += '>';
}

// getName takes the table's lock itself, unlike lookUp. Both dump methods replace an empty result
// with the number.
std::string nameOrNull(int32_t id) {
    std::string name;
    return getMetadataInfoTable().getName(id, name) ? name : std::string();
}

// Reading the binary form, with the nesting level of the node read.
class BlobReader {
public:
    BlobReader(const uint8_t* begin, const uint8_t* end) : pos_(begin), end_(end) {}

    // Reads the 8-byte header, then a value or, by recursion, a group's children. A failure at any
    // level returns null all the way up and the unique_ptrs free what was built, so no partial
    // tree gets out. The depth limit bounds the recursion; it refuses groups only, since a value
    // at that depth goes no deeper.
    std::unique_ptr<MetadataNode> readNode(int depth) {
        if (remaining() < 8) return nullptr;
        const int32_t id = readInt32(pos_);
        const int32_t second = readInt32(pos_ + 4);
        pos_ += 8;
        if (second < 0) return readValue(id);
        if (depth >= kMaxMetadataDepth) return nullptr;
        auto group = std::make_unique<MetadataGroup>(id);
        // Every child takes at least 8 bytes: a damaged count cannot make
        // us reserve more than the bytes left could hold.
        const auto count = static_cast<std::size_t>(second);
        group->reserve(std::min(count, remaining() / 8));
        for (std::size_t i = 0; i < count; ++i) {
            std::unique_ptr<MetadataNode> child = readNode(depth + 1);
            if (!child) return nullptr;
            group->addNode(std::move(child));
        }
        return group;
    }

    const uint8_t* position() const { return pos_; }

private:
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

    std::unique_ptr<MetadataNode> readValue(int32_t id) {
        if (tools::textValLegacyWideText) {
            // Old stored metadata with UTF-16 texts, read by the text value
            // itself while such rows are re-encoded.
            tools::TextVal value;
            try {
                tools::TextVal::readBinary(pos_, end_, value);
            } catch (const std::exception&) {
                // Turns the exception into the null that this reader uses for bad input.
                return nullptr;
            }
            return std::make_unique<MetadataValue>(std::move(value), id);
        }
        // The shortest value is a type byte, a second byte that is skipped here, and the
        // terminator of an empty text. The text "abc" takes 2 + 3 + 1 = 6 bytes after the header.
        if (remaining() < 3) return nullptr;
        const auto type = static_cast<tools::TextValType>(pos_[0]);
        const uint8_t* text = pos_ + 2;
        const void* nul = std::memchr(text, 0, static_cast<std::size_t>(end_ - text));
        if (!nul) return nullptr;
        const auto* terminator = static_cast<const uint8_t*>(nul);
        auto node = std::make_unique<MetadataValue>(
            tools::TextVal(
                std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(terminator - text)),
                type),
            id);
        // Moves past the terminator, to where the next sibling starts.
        pos_ = terminator + 1;
        return node;
    }

    const uint8_t* pos_;
    const uint8_t* end_;
};

}  // namespace

// ---------------------------------------------------------------------------
// MetadataNode

const MetadataGroup* MetadataNode::asGroup() const {
    // The cast relies on group_ matching the real class of the node; a value gives null, which
    // callers use as the test.
    return group_ ? static_cast<const MetadataGroup*>(this) : nullptr;
}

MetadataGroup* MetadataNode::asGroup() { return group_ ? static_cast<MetadataGroup*>(this) : nullptr; }

const MetadataValue* MetadataNode::asValue() const {
    return group_ ? nullptr : static_cast<const MetadataValue*>(this);
}

void MetadataNode::print(std::ostream& out) const { out << printText(); }

// One string is handed down the whole tree, so nested nodes append to it instead of returning
// strings of their own.
std::string MetadataNode::printText() const {
    std::string text;
    appendPrint(text);
    return text;
}

// The id is common to both kinds; serializeBody follows with the value tag or the child count,
// which readNode expects as the second integer.
void MetadataNode::serialize(std::vector<uint8_t>& bytes) const {
    appendInt32(bytes, id_);
    serializeBody(bytes);
}

// ---------------------------------------------------------------------------
// MetadataValue

MetadataValue::MetadataValue(const MetadataValue& other) : MetadataNode(other) {
    value_ = other.value_;  // assignment also copies the plain-text form
}

MetadataValue& MetadataValue::operator=(const MetadataValue& other) {
    if (this != &other) {
        MetadataNode::operator=(other);
        value_ = other.value_;
    }
    return *this;
}

// No separator goes between id and text: id 5 with text "abc" prints as 5abc.
void MetadataValue::appendPrint(std::string& out) const {
    appendDecimal(out, getId());
    out += value_.text();
}

void MetadataValue::printShort(std::ostream& out) const { out << getId() << "='" << value_.text() << "'"; }

std::unique_ptr<MetadataNode> MetadataValue::clone() const { return std::make_unique<MetadataValue>(*this); }

void MetadataValue::serializeBody(std::vector<uint8_t>& bytes) const {
    appendInt32(bytes, kValueTag);
    value_.writeBinary(bytes);
}

// The unnamed flag matters to groups only. The type is added in brackets unless it is unknown.
void MetadataValue::dump(std::ostream& out, bool, const std::string& prefix) const {
    std::string name = nameOrNull(getId());
    if (name.empty()) name = std::to_string(getId());
    out << prefix << name << " = '" << misc::printableString(value_.text().data(), value_.text().size()) << "'";
    if (value_.type() != tools::textValUnknown) out << " [" << tools::textValTypeName(value_.type()) << "]";
    out << '\n';
}

void MetadataValue::toXml(std::string& out, bool) const {
    appendXmlStart(out, "value", getId());
    out += sgml::encodeEntities(value_.text(), false, false);
    out += "</value>";
}

// ---------------------------------------------------------------------------
// MetadataGroup

MetadataGroup::MetadataGroup(const MetadataGroup& other) : MetadataNode(other) { copyChildren(other); }

MetadataGroup& MetadataGroup::operator=(const MetadataGroup& other) {
    // Without this test a self-assignment would delete the children it is about to copy. For the
    // same reason, other must not be a node below this group.
    if (this != &other) {
        deleteChildren();
        MetadataNode::operator=(other);
        copyChildren(other);
    }
    return *this;
}

MetadataGroup::~MetadataGroup() { deleteChildren(); }

// Puts the group and all its values into one allocation, the group first and the value slots right
// behind it. The texts are moved out of the caller's span. Children added later through addNode
// are separate allocations, so both sorts can occur in one group.
std::unique_ptr<MetadataGroup> MetadataGroup::withValues(int32_t id,
                                                         std::span<std::pair<int32_t, tools::TextVal>> values) {
    // Slots start sizeof(MetadataGroup) bytes into the block, so that size must be a multiple of
    // the value's alignment.
    static_assert(sizeof(MetadataGroup) % alignof(MetadataValue) == 0);
    const std::size_t count = values.size();
    void* block = ::operator new(sizeof(MetadataGroup) + count * sizeof(MetadataValue));
    // From here on the group owns the block: it is freed through the
    // group's pointer, which is the block's start.
    std::unique_ptr<MetadataGroup> group(::new (block) MetadataGroup(id));
    group->reserve(count);
    auto* slot = reinterpret_cast<MetadataValue*>(static_cast<char*>(block) + sizeof(MetadataGroup));
    for (auto& [valueId, value] : values) {
        MetadataValue* node = ::new (slot++) MetadataValue(std::move(value), valueId);
        // Set before the node is attached, so that deleteChildren never passes an address inside
        // the block to delete. If a later constructor throws, the group's destructor cleans up the
        // values attached so far.
        node->inGroupBlock_ = true;
        // Room was reserved: this does not allocate.
        group->attach(node);
    }
    return group;
}

namespace {
// The state of an out-of-order group whose id index nobody asked for yet.
MetadataNode* idIndexPending[1];
// Used only as an address to compare with, never read through or deleted. byId_ thus has three
// states: null while the children are in id order, this marker when they are not and no index
// exists, otherwise an array the group owns.
MetadataNode** const kIdIndexPending = idIndexPending;
}  // namespace

// Values inside the group's block are only destroyed, as their memory goes with the group. Setting
// byId_ back to null is right because an empty group counts as ordered, which lets operator=
// refill it.
void MetadataGroup::deleteChildren() {
    for (MetadataNode* child : children_) {
        if (child->inGroupBlock_)
            child->~MetadataNode();
        else
            delete child;
    }
    children_.clear();
    MetadataNode** index = byId_.exchange(nullptr, std::memory_order_relaxed);
    if (index && index != kIdIndexPending) delete[] index;
}

// Goes back to the pending marker, not to null: the children are still out of order. Relaxed
// access is enough, since no reader may run during a change.
void MetadataGroup::dropIdIndex() {
    MetadataNode** index = byId_.load(std::memory_order_relaxed);
    if (index && index != kIdIndexPending) {
        delete[] index;
        byId_.store(kIdIndexPending, std::memory_order_relaxed);
    }
}

// Gives the children in id order without copying when they were added that way. The acquire load
// makes an array built by another thread visible with its contents. The list points into the
// group's storage, so adding a child can invalidate it.
MetadataNodeList MetadataGroup::byId() const {
    MetadataNode** index = byId_.load(std::memory_order_acquire);
    if (!index) return children();
    if (index == kIdIndexPending) index = buildIdIndex();
    return MetadataNodeList(index, children_.size());
}

MetadataNode** MetadataGroup::buildIdIndex() const {
    const std::size_t count = children_.size();
    auto* index = new MetadataNode*[count];
    std::copy(children_.begin(), children_.end(), index);
    // Stability keeps children with equal ids in insertion order, so ids 7, 3, 7 become 3, 7, 7
    // with the earlier 7 first. findNode depends on this to give the same node with and without
    // the index.
    std::stable_sort(index, index + count,
                     [](const MetadataNode* a, const MetadataNode* b) { return a->getId() < b->getId(); });
    MetadataNode** expected = kIdIndexPending;
    // The release half publishes the filled array to readers that load with acquire. On failure,
    // expected receives the pointer the other reader stored, and that one is returned.
    if (byId_.compare_exchange_strong(expected, index, std::memory_order_acq_rel, std::memory_order_acquire))
        return index;
    // Another reader was first: its index is the same.
    delete[] index;
    return expected;
}

// Expects an empty group with byId_ null. Adding the clones in the same sequence lets attach work
// out the order state again, so the index itself is not copied.
void MetadataGroup::copyChildren(const MetadataGroup& other) {
    reserve(other.children_.size());
    for (const MetadataNode* child : other.children_) addNode(child->clone());
}

void MetadataGroup::reserve(std::size_t count) { children_.reserve(count); }

// Takes ownership; the returned pointer is for use only and stays owned by the group. A null node
// is ignored and gives null.
MetadataNode* MetadataGroup::addNode(std::unique_ptr<MetadataNode> node) {
    if (!node) return nullptr;
    // The room first: once released the node must not be lost to a throw.
    if (children_.size() == children_.capacity()) children_.reserve(2 * children_.capacity());
    MetadataNode* added = node.release();
    attach(added);
    return added;
}

// The common last step of addNode and withValues: it stores the owned pointer and keeps byId_ true
// to the order of the children.
void MetadataGroup::attach(MetadataNode* node) {
    children_.push_back(node);
    if (byId_.load(std::memory_order_relaxed)) {
        // Out of order already; an index made before is out of date.
        dropIdIndex();
        return;
    }
    // While the children are in id order the last one has the largest id.
    const std::size_t n = children_.size();
    // Comparing with the previous child is enough. After 1, 3 a new 3 keeps the order, while a 2
    // sets the marker because 3 > 2. With one child there is nothing to compare.
    if (n >= 2 && children_[n - 2]->getId() > node->getId()) byId_.store(kIdIndexPending, std::memory_order_relaxed);
}

// The cast holds because addNode returns the very node made here; the same goes for addGroup.
MetadataValue* MetadataGroup::addValue(int32_t id, const tools::TextVal& value) {
    return static_cast<MetadataValue*>(addNode(std::make_unique<MetadataValue>(value, id)));
}

MetadataGroup* MetadataGroup::addGroup(int32_t id) {
    return static_cast<MetadataGroup*>(addNode(std::make_unique<MetadataGroup>(id)));
}

const MetadataNode* MetadataGroup::findNode(int32_t id) const {
    // Small groups are scanned: the first child with the id in insertion
    // order is also the first in id order.
    if (children_.size() <= 16) {
        for (const MetadataNode* child : children_)
            if (child->getId() == id) return child;
        return nullptr;
    }
    // Above 16 children the sorted index pays off; the front of the run is the earliest child
    // added with this id.
    const MetadataNodeList list = findNodeRef(id);
    return list.empty() ? nullptr : list.front();
}

// Finds all children with the id as one run: for ordered ids 3, 7, 7, 9 and id 7, first is 1, last
// is 3 and the list has two nodes. An id that is missing gives an empty list.
MetadataNodeList MetadataGroup::findNodeRef(int32_t id) const {
    const MetadataNodeList ordered = byId();
    auto first = std::lower_bound(ordered.begin(), ordered.end(), id,
                                  [](const MetadataNode* n, int32_t key) { return n->getId() < key; });
    auto last = first;
    while (last != ordered.end() && (*last)->getId() == id) ++last;
    // Computed from data() and an offset, since first may be the end iterator and must not be
    // dereferenced.
    return MetadataNodeList(ordered.data() + (first - ordered.begin()), static_cast<std::size_t>(last - first));
}

// Follows only the first child with id1. If that is a value the result is null, even when a later
// child with id1 is a group.
const MetadataNode* MetadataGroup::findChildNode(int32_t id1, int32_t id2) const {
    const MetadataNode* child = findNode(id1);
    const MetadataGroup* group = child ? child->asGroup() : nullptr;
    return group ? group->findNode(id2) : nullptr;
}

// A missing id returns false and leaves value untouched, while a group found under the id raises
// an exception. Callers that must not throw can use findText, which gives null in both cases.
bool MetadataGroup::getValue(int32_t id, tools::TextVal& value) const {
    const MetadataNode* node = findNode(id);
    if (!node) return false;
    const MetadataValue* leaf = node->asValue();
    if (!leaf) throw Exception(internal::istring(13208).format(id));
    value = leaf->getValue();
    return true;
}

// A value under id1 just gives false, but a group under id2 still throws through getValue.
bool MetadataGroup::getChildValue(int32_t id1, int32_t id2, tools::TextVal& value) const {
    const MetadataNode* child = findNode(id1);
    const MetadataGroup* group = child ? child->asGroup() : nullptr;
    return group && group->getValue(id2, value);
}

tools::TextVal MetadataGroup::getValueOrEmpty(int32_t id) const {
    tools::TextVal value;
    // The result can be ignored because value stays default-constructed when nothing is found.
    getValue(id, value);
    return value;
}

tools::TextVal MetadataGroup::getChildValueOrEmpty(int32_t id1, int32_t id2) const {
    tools::TextVal value;
    getChildValue(id1, id2, value);
    return value;
}

// Points at the text inside the node, without a copy, so it must not be used after the node is
// changed or deleted.
const std::string* MetadataGroup::findText(int32_t id) const {
    const MetadataNode* node = findNode(id);
    const MetadataValue* leaf = node ? node->asValue() : nullptr;
    return leaf ? &leaf->getValue().text() : nullptr;
}

// Prints the id and then the children's forms sorted, so groups that differ only in child order
// print alike. Group 10 with values 2 "b" and 1 "a" first appends 2b1a and ends as 101a2b.
void MetadataGroup::appendPrint(std::string& out) const {
    appendDecimal(out, getId());
    const std::size_t count = children_.size();
    if (count == 0) return;
    // The children print straight into out; then their forms are put in
    // byte order (as unsigned char, as std::string compares) in place,
    // with no string of their own.
    const std::size_t start = out.size();
    struct Form {
        std::size_t begin;
        std::size_t length;
    };
    Form local[16];
    std::vector<Form> many;
    Form* forms = local;
    if (count > std::size(local)) {
        many.resize(count);
        forms = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = out.size();
        children_[i]->appendPrint(out);
        // Kept as offsets, not pointers, because out may reallocate while later children print.
        forms[i] = {begin - start, out.size() - begin};
    }
    if (count == 1) return;
    const char* printed = out.data() + start;
    // Captures printed by reference, so once printed is switched to the copy the same offsets
    // resolve there.
    auto view = [&printed](const Form& f) { return std::string_view(printed + f.begin, f.length); };
    auto less = [&view](const Form& a, const Form& b) { return view(a) < view(b); };
    // Forms already in order are left where they are, which saves the copy and the rewrite.
    if (std::is_sorted(forms, forms + count, less)) return;
    // Small prints (nearly all) are copied aside on the stack.
    const std::size_t length = out.size() - start;
    char small[512];
    std::string large;
    if (length <= sizeof small) {
        std::memcpy(small, printed, length);
        printed = small;
    } else {
        large.assign(printed, length);
        printed = large.data();
    }
    std::sort(forms, forms + count, less);
    // The sorted forms are written over the old ones, which is why they are read from the copy.
    // The total length is unchanged, so the capacity suffices.
    out.resize(start);
    for (std::size_t i = 0; i < count; ++i) out += view(forms[i]);
}

void MetadataGroup::printShort(std::ostream& out) const { out << "{" << getId() << "}"; }

std::unique_ptr<MetadataNode> MetadataGroup::clone() const { return std::make_unique<MetadataGroup>(*this); }

std::unique_ptr<MetadataGroup> MetadataGroup::cloneGroup() const { return std::make_unique<MetadataGroup>(*this); }

// Children are written in insertion order, not id order, so reading them back restores the same
// sequence. A group without children is just its id and a zero, 8 bytes.
void MetadataGroup::serializeBody(std::vector<uint8_t>& bytes) const {
    appendInt32(bytes, static_cast<int32_t>(children_.size()));
    for (const MetadataNode* child : children_) child->serialize(bytes);
}

std::vector<uint8_t> MetadataGroup::serializeTree() const {
    std::vector<uint8_t> bytes;
    serialize(bytes);
    return bytes;
}

// With asChildList the group leaves out its own heading and indentation; its children get false,
// so nested groups still print theirs.
void MetadataGroup::dump(std::ostream& out, bool asChildList, const std::string& prefix) const {
    if (asChildList) {
        for (const MetadataNode* child : children_) child->dump(out, false, prefix);
        return;
    }
    std::string name = nameOrNull(getId());
    if (name.empty()) name = "MetadataGroup " + std::to_string(getId());
    out << prefix << name << ":\n";
    const std::string inner = prefix + "  ";
    for (const MetadataNode* child : children_) child->dump(out, false, inner);
}

// The flag affects this level only; nested groups are written with their element.
void MetadataGroup::toXml(std::string& out, bool omitOuterElement) const {
    if (!omitOuterElement) appendXmlStart(out, "group", getId());
    for (const MetadataNode* child : children_) child->toXml(out, false);
    if (!omitOuterElement) out += "</group>";
}

// rootElement goes out unescaped in both tags, so it must be a valid element name without
// attributes.
void MetadataGroup::toXmlDocument(std::string& out, const std::string& rootElement) const {
    out += '<';
    out += rootElement;
    out += '>';
    toXml(out, true);
    out += "</";
    out += rootElement;
    out += '>';
}

void MetadataGroup::logDump(CMessageLog& log, const std::string& prefix) const {
    // Held over the whole dump so that output of other threads using this lock cannot fall between
    // its lines. The dump locks the info table for each name, so the order is log first, then
    // table.
    CThreadSafetyExLock guard(log.getLock());
    dump(log, true, prefix);
    log.flush();
}

// ---------------------------------------------------------------------------
// Primary nodes

const MetadataNode* getPrimaryNode(const MetadataGroup& group) {
    MetadataInfoTable& table = getMetadataInfoTable();
    // Covers the walk over primaryIds as well, since info belongs to the table.
    CThreadSafetyExSharedLock guard(&table.lock(), "metadataInfo", __LINE__);
    const MetadataInfo* info = table.findById(group.getId());
    if (!info) return nullptr;
    if (info->primaryIds) {
        // The table's order decides, not the children's: with primary ids 5, 8 and children 3, 8,
        // the 5 is not found and 8 is returned.
        for (const int32_t* id = info->primaryIds; *id != 0; ++id) {
            if (const MetadataNode* node = group.findNode(*id)) return node;
        }
    }
    // No primary child is present, so the first child stands in. A group whose id is unknown never
    // gets here and gives null even when it has children.
    return group.empty() ? nullptr : group.at(0);
}

// Goes down one level per round until it meets a value, taking the table's lock anew each time. An
// empty group or an unknown id on the way gives null.
const MetadataValue* getPrimaryValue(const MetadataGroup& group) {
    const MetadataGroup* current = &group;
    for (;;) {
        const MetadataNode* node = getPrimaryNode(*current);
        if (!node) return nullptr;
        if (const MetadataValue* value = node->asValue()) return value;
        current = node->asGroup();
    }
}

// ---------------------------------------------------------------------------
// Reading the binary form

std::unique_ptr<MetadataNode> loadMetadataBlob(const uint8_t*& cursor, const uint8_t* last) {
    // last is the final readable byte, not one past it, hence the last + 1 below; last equal to
    // cursor means one byte.
    if (!cursor || !last || last < cursor) return nullptr;
    BlobReader reader(cursor, last + 1);
    std::unique_ptr<MetadataNode> node = reader.readNode(0);
    // Moved only on success, so a caller can read nodes stored back to back and keeps its place
    // when one fails.
    if (node) cursor = reader.position();
    return node;
}

// Bytes after the node are not an error: used tells how many were consumed, and stays 0 on
// failure.
std::unique_ptr<MetadataNode> loadMetadataBlob(const void* data, std::size_t length, std::size_t* used) {
    if (used) *used = 0;
    if (!data || length == 0) return nullptr;
    const auto* begin = static_cast<const uint8_t*>(data);
    BlobReader reader(begin, begin + length);
    std::unique_ptr<MetadataNode> node = reader.readNode(0);
    if (node && used) *used = static_cast<std::size_t>(reader.position() - begin);
    return node;
}

}  // namespace archive
