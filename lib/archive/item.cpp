/*
 * Holds one feed item: its ids, metadata tree, contents and summaries. It can be cloned, hashed
 * into a fingerprint, measured and printed. Texts and links derived from these parts sit in a
 * separate cache block that may be absent, so code that merely looks at it tests the pointer
 * first. The count of live items is shared by all threads and therefore atomic. ItemList keeps
 * plain item pointers, deletes them if it owns them, and can reorder them to follow a list of ids.
 */
#include "archive/item.h"

#include "misc/textRenderings.h"
#include "tools/dateTime.h"
#include "tools/md5.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <charconv>
#include <system_error>
#include <unordered_map>

namespace archive {

namespace {

MessageGroup lifeCycleGroup("FeedItemLifeCycle", "Creation, cloning and destruction of feed items");

// Items are made and destroyed on many threads.
std::atomic<int32_t> liveItems{0};

std::string printable(const std::string& text) { return misc::printableString(text.data(), text.size()); }

// The bytes a cached text value holds beyond its object.
std::size_t textBytes(const tools::TextVal& value) { return value.memorySize() - sizeof(tools::TextVal); }

// Adds up what the parts report about themselves; the vector's own array is not included.
template <class Part>
std::size_t partsSize(const std::vector<std::unique_ptr<Part>>& parts) {
    std::size_t total = 0;
    for (const auto& part : parts) total += part->memorySize();
    return total;
}

}  // namespace

// Starts with an empty root group, because the other methods use metadata_ without testing it for
// null.
Item::Item() : metadata_(std::make_unique<MetadataGroup>(kMetadataRootId)) {
    // The result of the increment is logged, not a second read, which could already include
    // another thread's change.
    const int32_t count = ++liveItems;
    XLOG(lifeCycleGroup) << "Item created (#=" << count << "): " << static_cast<const void*>(this) << std::endl;
}

Item::~Item() {
    const int32_t count = --liveItems;
    XLOG(lifeCycleGroup) << "Item destroyed: " << static_cast<const void*>(this) << " (#=" << count << ")" << std::endl;
}

int32_t Item::liveCount() { return liveItems.load(); }

// A deep copy: metadata, contents and summaries are cloned, so changing or destroying either item
// leaves the other alone. The cache block is not copied, and the clone works out its texts and
// links anew. A field added to Item must be added here by hand. The clone counts as a live item
// through its constructor.
std::unique_ptr<Item> Item::clone() const {
    XLOG(lifeCycleGroup) << "Cloning item: " << static_cast<const void*>(this) << std::endl;
    auto copy = std::make_unique<Item>();
    copy->itemId_ = itemId_;
    copy->externalItemId_ = externalItemId_;
    copy->secondaryItemId_ = secondaryItemId_;
    copy->url_ = url_;
    copy->timeCreated_ = timeCreated_;
    copy->fingerprint_ = fingerprint_;
    copy->metadata_ = metadata_->cloneGroup();
    copy->contents_.reserve(contents_.size());
    for (const auto& content : contents_) copy->contents_.push_back(content->clone());
    copy->summaries_.reserve(summaries_.size());
    for (const auto& summary : summaries_) copy->summaries_.push_back(summary->clone());
    return copy;
}

void Item::setMetadata(std::unique_ptr<MetadataGroup> metadata) {
    // Null stands for no metadata and becomes an empty root group, which keeps metadata_ usable.
    metadata_ = metadata ? std::move(metadata) : std::make_unique<MetadataGroup>(kMetadataRootId);
    if (caches_) {
        caches_->dateText.clear();
        caches_->dateTextId = -1;
    }
}

void Item::addContent(std::unique_ptr<ItemContent> content) {
    if (!content) return;
    // Feeds commonly give an item a description and a full text: room for
    // both at once instead of a second array for the second.
    if (contents_.capacity() == 0) contents_.reserve(2);
    contents_.push_back(std::move(content));
}

void Item::addSummary(std::unique_ptr<ItemSummary> summary) {
    if (summary) summaries_.push_back(std::move(summary));
}

// Drops the texts but keeps the link lists, which come from the metadata and do not change when
// contents or summaries are deleted.
void Item::clearCachedTexts() {
    if (!caches_) return;
    Caches& c = *caches_;
    c.title.reset();
    c.titleWithFallback.reset();
    c.plainText.clear();
    c.description = tools::TextVal(std::string(), tools::textValUnknown);
    c.excerpt.clear();
    c.excerptTruncated = false;
}

void Item::deleteContents() {
    contents_.clear();
    clearCachedTexts();
}

void Item::deleteSummaries() {
    summaries_.clear();
    clearCachedTexts();
}

// The full and the distinct list are cached apart. An empty list counts as not loaded, so an item
// without links searches its metadata at each call. The reference points into the item's cache.
const LinkList& Item::getLinks(bool distinct) {
    LinkList& links = distinct ? caches().distinctLinks : caches().links;
    if (links.empty()) loadLinksFromMetadata(links, *metadata_, distinct);
    return links;
}

// Takes the full list, so a repeated link counts in the fingerprint.
std::string Item::calcFingerprint() { return calcFingerprint(getLinks(false)); }

std::string Item::calcFingerprint(const LinkList& links) { return fingerprintOf(links); }

std::string Item::calcFingerprint(const LinkRefList& links) { return fingerprintOf(links); }

// The order of the updates, the angle brackets around the URL and the set of fields all shape the
// result: changing any of them gives unchanged items a new fingerprint, which no longer matches
// one computed earlier.
template <class Links>
std::string Item::fingerprintOf(const Links& links) {
    // The digest of the texts one after another; they are hashed as they
    // come rather than joined first, which for a big feed cost an
    // allocation of the item's size per item. Only the metadata print is
    // put together, in a buffer each thread keeps.
    tools::Md5 md5;
    md5.update(externalItemId_);
    md5.update(secondaryItemId_);
    // The title as cachedTitle() gives it, without keeping a copy in the
    // item: a group where the title belongs throws as it does there.
    static const std::string kNoTitle;
    // Points at text owned by the cache or the metadata, so nothing may change either before the
    // title is hashed.
    const std::string* title =
        caches_ && caches_->title ? &caches_->title->text() : metadata_->findText(kMetadataName);
    if (!title) {
        // Called for the exception it may throw; its value is dropped. Without a title node, an
        // empty title is hashed.
        if (metadata_->findNode(kMetadataName)) (void)metadata_->getValueOrEmpty(kMetadataName);
        title = &kNoTitle;
    }
    md5.update(*title);
    md5.update("<", 1);
    md5.update(url_);
    md5.update(">", 1);
    {
        thread_local std::string print;
        // Keeps the capacity, so the next item on this thread can often reuse the buffer.
        print.clear();
        metadata_->appendPrint(print);
        md5.update(print);
        // A rare huge tree does not stay with the thread.
        if (print.capacity() > 64 * 1024) std::string().swap(print);
    }
    for (const auto& link : links) {
        md5.update(link.uri);
        md5.update(link.relType);
        md5.update(link.title);
        md5.update(link.mediaType);
        md5.update(link.languageTag);
        char digits[16];
        // Writes decimal digits without a terminator, so the length comes from the end pointer:
        // 1234 adds four bytes. If the digits did not fit, nothing is added.
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, link.size);
        md5.update(digits, ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
    }
    for (const auto& content : contents_) {
        md5.update(content->mediaType);
        md5.update(content->languageTag);
        md5.update(content->content);
    }
    for (const auto& summary : summaries_) {
        md5.update(summary->mediaType);
        md5.update(summary->languageTag);
        md5.update(summary->summary);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const tools::Md5Digest digest = md5.finish();
    std::string hex(32, '0');
    // Each of the 16 digest bytes becomes two digits, high half first: 0xA7 gives "a7".
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return hex;
}

// An estimate built on a fixed base. Strings count with their length, not their capacity, and
// cached texts and links count once present, so the result can grow as the item is used.
int32_t Item::getMemorySize() const {
    std::size_t size = 472;
    size += externalItemId_.size() + secondaryItemId_.size() + url_.size() + fingerprint_.size();
    size += partsSize(contents_) + partsSize(summaries_);
    if (const Caches* c = caches_.get()) {
        size += c->plainText.size() + textBytes(c->description) + c->excerpt.size() + c->dateText.size();
        size += memorySize(c->links) + memorySize(c->distinctLinks);
        if (c->title) size += 64 + textBytes(*c->title);
        if (c->titleWithFallback) size += 64 + textBytes(*c->titleWithFallback);
    }
    // Capped, as a sum such as 3000000000 would not fit the return type.
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

// A null prefix means none. Nested parts are indented two spaces further, and dumpMode is just
// passed on to summaries and contents.
void Item::dump(std::ostream& out, int dumpMode, const char* prefix) const {
    const std::string p = prefix ? prefix : "";
    const std::string inner = p + "  ";
    out << p << "Item ID:           " << itemId_ << '\n';
    out << p << "External item ID:  '" << printable(externalItemId_) << "'\n";
    out << p << "Secondary item ID: '" << printable(secondaryItemId_) << "'\n";
    out << p << "Item URL:          <" << printable(url_) << ">\n";
    out << p << "Time created:      " << tools::formatRelativeDateTime(timeCreated_, true) << '\n';
    out << p << "Item fingerprint:  '" << printable(fingerprint_) << "'\n";
    out << p << "--- ITEM METADATA ---\n";
    if (metadata_->empty())
        out << p << "  None.\n";
    else
        metadata_->dump(out, true, inner);
    if (summaries_.empty()) {
        out << p << "--- ITEM SUMMARIES ---\n" << p << "  None.\n";
    } else {
        for (std::size_t n = 0; n < summaries_.size(); ++n) {
            out << p << "--- ITEM SUMMARY " << n + 1 << " ---\n";
            summaries_[n]->dump(out, inner.c_str(), dumpMode);
        }
    }
    if (contents_.empty()) {
        out << p << "--- ITEM CONTENT ---\n" << p << "  None.\n";
    } else {
        for (std::size_t n = 0; n < contents_.size(); ++n) {
            out << p << "--- ITEM CONTENT " << n + 1 << " ---\n";
            contents_[n]->dump(out, inner.c_str(), dumpMode);
        }
    }
}

// ---------------------------------------------------------------------------
// ItemList

ItemList::~ItemList() { deleteItems(); }

// A list that does not own its items merely forgets them. Either way it is empty afterwards and
// can be filled again.
void ItemList::deleteItems() {
    if (ownsItems_)
        for (Item* item : items_) delete item;
    items_.clear();
}

// Reorders all items or none. Items 1, 2, 3 with the ids 3, 9, 1, 2 become 3, 1, 2, the unknown 9
// being skipped. With the ids 3, 1 item 2 has no place, so false is returned and the old order
// stays.
bool ItemList::sortByIdList(const std::vector<uint32_t>& itemIds) {
    std::unordered_map<uint32_t, Item*> byId;
    byId.reserve(items_.size());
    // Of two items with the same id emplace keeps the first; the second finds no place, and the
    // sort is refused.
    for (Item* item : items_) byId.emplace(item->getItemId(), item);
    std::vector<Item*> sorted;
    sorted.reserve(items_.size());
    for (uint32_t id : itemIds) {
        // Each item is taken once: an id listed twice must not put one item
        // in two places (and have an owning list delete it twice).
        auto it = byId.find(id);
        if (it == byId.end()) continue;
        sorted.push_back(it->second);
        byId.erase(it);
    }
    // Swapping in a shorter list would lose items, and an owning list would then not delete them.
    if (sorted.size() != items_.size()) return false;
    items_.swap(sorted);
    return true;
}

}  // namespace archive
