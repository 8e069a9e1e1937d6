/*
 * Turns the link nodes of a metadata group into link lists, and writes single links to a
 * configuration store section. Both readers first count the link nodes to reserve space once, then
 * walk the children in order, taking a link's fields from a group node or just its address from a
 * value node. One reader copies the texts into Link objects and can drop repeats; the other yields
 * views that depend on the tree staying unchanged. Sizes pass through a number parser that clamps
 * instead of wrapping.
 */
#include "archive/link.h"

#include "archive/exception.h"
#include "archive/istring.h"
#include "archive/metadataNode.h"
#include "config/store.h"
#include "misc/stringHelpers.h"

#include <limits>
#include <unordered_set>

namespace archive {

namespace {

const std::string& textOrEmpty(const MetadataGroup& group, int32_t id) {
    // Static because callers keep the reference or views made from it: viewLinksInMetadata stores
    // them in the list it returns, where a temporary empty string would already be gone.
    static const std::string empty;
    const std::string* text = group.findText(id);
    return text ? *text : empty;
}

// The decimal number at the start of the text (after blanks); 0 when there
// is none, the largest value when it does not fit.
uint32_t leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && misc::isSpaceChar(text[i])) ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Testing after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow. "4294967296" exceeds the limit at its last digit and returns
        // 4294967295. A sign is not accepted, so "-5" gives 0.
        if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

// Item::saveToStore calls this with its own section still locked. Empty texts and a size of 0 are
// written as well, so values left from an earlier save under the same prefix are overwritten.
void Link::save(config::Store& store, std::string_view section, const std::string& prefix) const {
    config::WriteLockedStoreSection target(store, section);
    if (!target.get()) throw Exception(internal::istring(13290).format(std::string(section)));
    target->setVal(prefix + "Uri", uri);
    target->setVal(prefix + "RelType", relType);
    target->setVal(prefix + "Title", title);
    target->setVal(prefix + "MediaType", mediaType);
    target->setVal(prefix + "LanguageTag", languageTag);
    target->setULong(prefix + "Size", size);
}

// Counts the links and their texts; spare capacity of the vector is not included.
std::size_t memorySize(const LinkList& links) {
    std::size_t total = 0;
    for (const Link& link : links) total += link.memorySize();
    return total;
}

namespace {
// The link children, counted in insertion order, which among children of
// one id is also their order by id: the group needs no id index for it.
std::size_t linkCount(const MetadataGroup& group) {
    std::size_t count = 0;
    // The comparison adds 1 or 0.
    for (const MetadataNode* node : group.children()) count += node->getId() == kMetadataLink;
    return count;
}
}  // namespace

void loadLinksFromMetadata(LinkList& links, const MetadataGroup& group, bool deduplicate) {
    const std::size_t count = linkCount(group);
    if (count == 0) return;
    // New links go behind those already in the list. count is an upper bound, as repeats and nodes
    // that are neither group nor value are skipped below.
    if (links.capacity() < links.size() + count) links.reserve(links.size() + count);
    // Filled from this call alone: links that were in the list beforehand are not compared.
    std::unordered_set<std::string> seen;
    for (const MetadataNode* node : group.children()) {
        if (node->getId() != kMetadataLink) continue;
        Link link;
        if (const MetadataGroup* linkGroup = node->asGroup()) {
            // The address is the one text that gets trimmed; the others are copied as they stand.
            link.uri = std::string(misc::trimmedRef(textOrEmpty(*linkGroup, kMetadataUrl)));
            link.relType = textOrEmpty(*linkGroup, kMetadataRelation);
            link.title = textOrEmpty(*linkGroup, kMetadataName);
            link.mediaType = textOrEmpty(*linkGroup, kMetadataMediaType);
            link.languageTag = textOrEmpty(*linkGroup, kMetadataLanguage);
            link.size = leadingNumber(textOrEmpty(*linkGroup, kMetadataSize));
        } else if (const MetadataValue* value = node->asValue()) {
            link.uri = std::string(misc::trimmedRef(value->getValue().text()));
        } else {
            continue;
        }
        if (deduplicate) {
            std::string key;
            // Taking off sizeof(Link) leaves the summed text lengths. The 14 more cover the two
            // brackets and the size, which has at most ten digits.
            key.reserve(link.memorySize() - sizeof(Link) + 14);
            key += '<';
            key += link.uri;
            key += '>';
            key += link.relType;
            key += link.title;
            key += link.mediaType;
            key += link.languageTag;
            key += std::to_string(link.size);
            // insert reports false in second when the key is already there, so the first of
            // several equal links is kept, in its place.
            if (!seen.insert(std::move(key)).second) continue;
        }
        links.push_back(std::move(link));
    }
}

// Each view points into a value text of the tree or into the static empty string, so changing or
// freeing the tree invalidates the list.
void viewLinksInMetadata(LinkRefList& links, const MetadataGroup& group) {
    const std::size_t count = linkCount(group);
    if (count == 0) return;
    if (links.capacity() < links.size() + count) links.reserve(links.size() + count);
    for (const MetadataNode* node : group.children()) {
        if (node->getId() != kMetadataLink) continue;
        LinkRef link;
        if (const MetadataGroup* linkGroup = node->asGroup()) {
            link.uri = misc::trimmedRef(textOrEmpty(*linkGroup, kMetadataUrl));
            link.relType = textOrEmpty(*linkGroup, kMetadataRelation);
            link.title = textOrEmpty(*linkGroup, kMetadataName);
            link.mediaType = textOrEmpty(*linkGroup, kMetadataMediaType);
            link.languageTag = textOrEmpty(*linkGroup, kMetadataLanguage);
            link.size = leadingNumber(textOrEmpty(*linkGroup, kMetadataSize));
        } else if (const MetadataValue* value = node->asValue()) {
            link.uri = misc::trimmedRef(value->getValue().text());
        } else {
            continue;
        }
        links.push_back(link);
    }
}

void addMetadataTextValue(const std::string& text, MetadataGroup& group) {
    if (text.empty()) return;
    group.addValue(kMetadataUrl, tools::TextVal(text, tools::textValText));
}

}  // namespace archive
