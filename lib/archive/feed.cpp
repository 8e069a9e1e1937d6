/*
 * Lets several threads work with one feed and prints it as text. Ids and times are copied under
 * the feed's lock; links and titles are derived from the metadata on first use and then kept,
 * under a second mutex taken after the lock. The display name falls back on the home URL, which is
 * picked from the link list. A process-wide set of deleted feed ids, with a lock of its own, can
 * be read out as one string.
 */
#include "archive/feed.h"

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "tools/dateTime.h"

namespace archive {

namespace {

// Lock calls name this pseudo source file.
constexpr const char* kLockFile = "feed";

std::string printable(const std::string& text) { return misc::printableString(text.data(), text.size()); }

}  // namespace

Feed::Feed() : metadata_(std::make_unique<MetadataGroup>(kMetadataRootId)) {}

// The exclusive lock waits for readers still inside a getter. It is released at the end of the
// body, before the remaining members, lock_ among them, are destroyed.
Feed::~Feed() {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    metadata_.reset();
    cachedTitle_.reset();
    cachedHomeUrlText_.reset();
}

uint32_t Feed::getFeedId() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    return feedId_;
}

uint32_t Feed::getParentId() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    return parentId_;
}

std::string Feed::getExternalFeedId() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    return externalFeedId_;
}

int64_t Feed::getTimeCreated() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    return timeCreated_;
}

void Feed::setFeedId(uint32_t id) {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    feedId_ = id;
}

void Feed::setParentId(uint32_t id) {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    parentId_ = id;
}

void Feed::setExternalFeedId(const std::string& id) {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    externalFeedId_ = id;
}

void Feed::setTimeCreated(int64_t time) {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    timeCreated_ = time;
    for (Item* item : items_.items()) item->setTimeCreated(time);
}

// Takes no lock itself. Of two items with the same id the first in the list is returned; null when
// none matches.
Item* Feed::findItem(uint32_t itemId) const {
    for (Item* item : items_.items())
        if (item->getItemId() == itemId) return item;
    return nullptr;
}

// The caller holds cacheMutex_, as this fills links_ and returns a reference to it. Empty also
// stands for not loaded yet, so a feed without links reads its metadata again at each call.
const LinkList& Feed::linksLocked() const {
    if (links_.empty()) loadLinksFromMetadata(links_, *metadata_, true);
    return links_;
}

LinkList Feed::getLinks() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    std::lock_guard<std::mutex> cache(cacheMutex_);
    return linksLocked();
}

std::string Feed::getHomeUrl() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    std::lock_guard<std::mutex> cache(cacheMutex_);
    const LinkList& links = linksLocked();
    if (links.empty()) return std::string();
    if (links.size() == 1) return links.front().uri;
    for (const Link& link : links)
        if (misc::compareNoCaseStr(link.relType, "alternate") == 0) return link.uri;
    return links.front().uri;
}

tools::TextVal Feed::getDisplayName() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    {
        std::lock_guard<std::mutex> cache(cacheMutex_);
        if (!cachedTitle_) cachedTitle_ = std::make_unique<tools::TextVal>(metadata_->getValueOrEmpty(kMetadataName));
        if (!cachedTitle_->isEmpty()) return *cachedTitle_;
        if (cachedHomeUrlText_) return *cachedHomeUrlText_;
    }
    // getHomeUrl takes the cache mutex itself.
    std::string homeUrl = getHomeUrl();
    // The mutex was free during getHomeUrl, so another reader may have stored the text meanwhile;
    // that one is then returned and this one dropped.
    std::lock_guard<std::mutex> cache(cacheMutex_);
    if (!cachedHomeUrlText_)
        cachedHomeUrlText_ = std::make_unique<tools::TextVal>(std::move(homeUrl), tools::textValText);
    return *cachedHomeUrlText_;
}

void Feed::dump(std::ostream& out, bool showItems, int dumpMode, const char* prefix) const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    const std::string p = prefix ? prefix : "";
    const std::string inner = p + "  ";
    out << p << "Feed ID:          " << feedId_ << '\n';
    out << p << "Parent ID:        " << parentId_ << '\n';
    out << p << "External feed ID: '" << printable(externalFeedId_) << "'\n";
    out << p << "Time created:     " << tools::formatRelativeDateTime(timeCreated_, true) << '\n';
    out << p << "--- FEED METADATA ---\n";
    if (metadata_->empty())
        out << p << "  None.\n";
    else
        metadata_->dump(out, true, inner);
    if (items_.empty()) {
        out << p << "--- FEED ITEMS ---\n" << p << "  None.\n";
    } else if (showItems) {
        for (std::size_t n = 0; n < items_.size(); ++n) {
            out << p << "--- FEED ITEM " << n + 1 << " ---\n";
            items_.at(n)->dump(out, dumpMode, inner.c_str());
        }
    } else {
        out << p << "--- FEED ITEMS ---\n" << p << "  ";
        // Ids 3 and 7 come out as "3 ; 7".
        for (std::size_t n = 0; n < items_.size(); ++n) out << (n ? " ; " : "") << items_.at(n)->getItemId();
        out << '\n';
    }
}

std::string joinIds(const std::set<int32_t>& ids) {
    std::string joined;
    // The set {-2, 7} gives "-2,7"; an empty set gives an empty string.
    for (int32_t id : ids) {
        if (!joined.empty()) joined += ',';
        joined += std::to_string(id);
    }
    return joined;
}

// Built on the first call, which C++ makes thread-safe; the caller must still take the set's lock
// before touching the ids.
DeletedIdSet& deletedFeedIds() {
    static DeletedIdSet set;
    return set;
}

std::string joinDeletedFeedIds() {
    DeletedIdSet& deleted = deletedFeedIds();
    // Held until the string is built, so that no id comes or goes during the walk.
    CThreadSafetyExSharedLock guard(&deleted.lock, kLockFile, __LINE__);
    return joinIds(deleted.ids);
}

}  // namespace archive
