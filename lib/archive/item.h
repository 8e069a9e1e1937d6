#pragma once
// A feed item in memory: ids, URL, metadata tree, content and summary
// parts, and the texts derived from them (title, description, plain text,
// excerpt, date line), each computed on first request and kept. Items have
// no lock: one thread uses an item at a time.

#include "archive/itemContent.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "tools/textVal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class Store;
}

namespace archive {

// Description formats of the template argument "format".
enum DescriptionFormat : int32_t {
    kDescriptionFull = 0,
    kDescriptionExcerpt = 1,
    kDescriptionPlain = 2,
    kDescriptionNone = 3,
};

// Template arguments are any type with
//   bool getValue(std::string_view name, std::string& value) const
// (the template processor's argument words); a null pointer means none.

// The integer of a name=value argument; nullopt when it is missing or not
// a decimal number.
template <class Args>
std::optional<int32_t> readIntArgument(const Args* args, std::string_view name);
int32_t parseDecimalArgument(const std::string& text, bool& ok);

// truncateText of the text with the word limits of the arguments
// "minExcerptWords" and "maxExcerptWords" where they are above 0, else the
// defaults.
std::string excerptOf(const std::string& text, int32_t minWords, int32_t maxWords, bool& truncated);
template <class Args>
std::string readExcerptWordLimits(const Args* args, const std::string& text, int32_t defaultMinWords,
                                  int32_t defaultMaxWords, bool& truncated) {
    int32_t minWords = defaultMinWords;
    int32_t maxWords = defaultMaxWords;
    if (auto value = readIntArgument(args, "minExcerptWords"); value && *value > 0) minWords = *value;
    if (auto value = readIntArgument(args, "maxExcerptWords"); value && *value > 0) maxWords = *value;
    return excerptOf(text, minWords, maxWords, truncated);
}

// The argument "format": "full", "excerpt", "plain" or "none" in any case.
bool descriptionFormatFromName(std::string_view name, int32_t& format);
template <class Args>
bool parseDescriptionFormat(const Args* args, int32_t& format) {
    std::string value;
    if (!args || !args->getValue("format", value)) return false;
    return descriptionFormatFromName(value, format);
}

class Item {
public:
    Item();
    virtual ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Writes the item section (see the source) into the store.
    virtual void saveToStore(config::Store& store, std::string_view sectionName, bool withDescriptions);
    // Ids, URL, time, fingerprint, an independent copy of the metadata and
    // of every part; links and caches start empty.
    virtual std::unique_ptr<Item> clone() const;
    virtual void dump(std::ostream& out, int dumpMode, const char* prefix) const;

    uint32_t getItemId() const { return itemId_; }
    const std::string& getExternalItemId() const { return externalItemId_; }
    const std::string& getSecondaryItemId() const { return secondaryItemId_; }
    const std::string& getUrl() const { return url_; }
    int64_t getTimeCreated() const { return timeCreated_; }
    const std::string& getFingerprint() const { return fingerprint_; }
    const MetadataGroup& getMetadata() const { return *metadata_; }
    MetadataGroup& getMetadata() { return *metadata_; }

    void setItemId(uint32_t id) { itemId_ = id; }
    void setExternalItemId(const std::string& id) { externalItemId_ = id; }
    void setSecondaryItemId(const std::string& id) { secondaryItemId_ = id; }
    void setUrl(const std::string& url) { url_ = url; }
    // The same, taking the text over.
    void setUrl(std::string&& url) { url_ = std::move(url); }
    void setTimeCreated(int64_t time) { timeCreated_ = time; }
    void setFingerprint(const std::string& fingerprint) { fingerprint_ = fingerprint; }
    void setFingerprint(std::string&& fingerprint) { fingerprint_ = std::move(fingerprint); }
    // Takes the group over (a new empty root when none is given) and
    // forgets the date line.
    void setMetadata(std::unique_ptr<MetadataGroup> metadata);

    std::size_t getContentCount() const { return contents_.size(); }
    std::size_t getSummaryCount() const { return summaries_.size(); }
    // index below the count
    const ItemContent& getContentAt(std::size_t index) const { return *contents_[index]; }
    const ItemSummary& getSummaryAt(std::size_t index) const { return *summaries_[index]; }
    void addContent(std::unique_ptr<ItemContent> content);
    void addSummary(std::unique_ptr<ItemSummary> summary);

    void clearCachedTexts();
    void deleteContents();
    void deleteSummaries();

    // distinct: repeated links removed. Each list is filled from the
    // metadata while it is empty.
    const LinkList& getLinks(bool distinct);

    // The MD5 hex digest of the item's texts (see the source).
    std::string calcFingerprint();
    // The same over the given links, which must be the item's own
    // (loadLinksFromMetadata of its metadata, repeats kept); the item's
    // link lists stay as they are.
    std::string calcFingerprint(const LinkList& links);
    // The same over views of the item's links (viewLinksInMetadata).
    std::string calcFingerprint(const LinkRefList& links);
    // The bytes the item holds, for the feed item cache.
    int32_t getMemorySize() const;

    // ---- Derived texts

    // The chosen content's text and media type; with fallback the
    // summaries are tried when there is no content at all.
    bool getContent(const std::string& mediaType, bool fallBackToSummaries, std::string& text,
                    std::string& chosenMediaType) const;
    // The description as stored (HTML or text); cached.
    tools::TextVal getSummaryText();
    // The plain-text description; cached.
    std::string getPlainTextSummary();
    // Metadata node 10; with fall back, when that is empty, the start of the
    // plain text, else the URL, else "Untitled".
    tools::TextVal getTitle(bool fallBack);
    // getPlainTextSummary() and getTitle(false).asText() for a reader that
    // takes them once from an item freed right after (the search index):
    // what the caches hold already, else made without filling them, which
    // spared a copy into the cache and its free for every item indexed.
    std::string plainTextSummaryOnce() const;
    std::string plainTitleOnce() const;
    // Cached with the given limits on the first call.
    std::string getExcerpt(bool& truncated, int32_t minWords, int32_t maxWords);
    template <class Args>
    std::string getExcerpt(const Args* args, int32_t minWords, int32_t maxWords, bool& truncated) {
        return readExcerptWordLimits(args, getPlainTextSummary(), minWords, maxWords, truncated);
    }
    // The date line: Modified, else Published, else the time created; the
    // caption's string id comes with it.
    bool getDateText(std::string& text, int32_t& captionId);
    // The date text's leading decimal number; value unchanged without one.
    void getDate(int64_t& value);

    // Live items in the process (for the life-cycle log).
    static int32_t liveCount();

private:
    // The part that getContent chooses, or none.
    template <class Part>
    static const Part* choosePart(const std::vector<std::unique_ptr<Part>>& parts, const std::string& mediaType);
    bool findText(const std::string& mediaType, const std::string*& text, const std::string*& chosenMediaType) const;
    const tools::TextVal& cachedTitle();
    template <class Links>
    std::string fingerprintOf(const Links& links);

    uint32_t itemId_ = 0;
    std::string externalItemId_;
    std::string secondaryItemId_;
    std::string url_;
    int64_t timeCreated_ = 0;
    std::string fingerprint_;
    std::unique_ptr<MetadataGroup> metadata_;
    std::vector<std::unique_ptr<ItemContent>> contents_;
    std::vector<std::unique_ptr<ItemSummary>> summaries_;
    // The derived texts and link lists, kept apart and made on the first
    // request for one of them: the items of a big feed are parsed,
    // fingerprinted and stored without any, and in every item they made it
    // twice as large, tens of megabytes for a big feed.
    struct Caches {
        std::unique_ptr<tools::TextVal> title;
        std::unique_ptr<tools::TextVal> titleWithFallback;
        std::string plainText;
        tools::TextVal description{std::string(), tools::textValUnknown};
        std::string excerpt;
        bool excerptTruncated = false;
        LinkList links;
        LinkList distinctLinks;
        std::string dateText;
        int32_t dateTextId = -1;
    };
    Caches& caches() {
        if (!caches_) caches_ = std::make_unique<Caches>();
        return *caches_;
    }
    std::unique_ptr<Caches> caches_;
};

// A list of items that owns them or only refers to them.
class ItemList {
public:
    explicit ItemList(bool ownsItems) : ownsItems_(ownsItems) {}
    virtual ~ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Item* at(std::size_t index) const { return items_[index]; }
    // An owning list takes the item over.
    void add(Item* item) { items_.push_back(item); }
    void add(std::unique_ptr<Item> item) { items_.push_back(item.release()); }
    bool ownsItems() const { return ownsItems_; }
    const std::vector<Item*>& items() const { return items_; }

    // Deletes the items when the list owns them; empties the list.
    void deleteItems();
    // Takes the order of the ids when every item of the list is found among
    // them exactly once; otherwise leaves the list alone and returns false.
    bool sortByIdList(const std::vector<uint32_t>& itemIds);

private:
    std::vector<Item*> items_;
    bool ownsItems_;
};

// ---------------------------------------------------------------------------

template <class Args>
std::optional<int32_t> readIntArgument(const Args* args, std::string_view name) {
    std::string value;
    if (!args || !args->getValue(name, value)) return std::nullopt;
    bool ok = false;
    const int32_t number = parseDecimalArgument(value, ok);
    return ok ? std::optional<int32_t>(number) : std::nullopt;
}

}  // namespace archive
