/*
 * Search-and-replace rules for feed item descriptions: their stored form, the two process-wide
 * lists and the pass that runs them over a text. filterItemDescription takes a copy of the text
 * through the channel's, the user's and the downloaded list in turn, so a rule sees what the rules
 * before it left. The two global lists share one reader/writer lock, while the indicator text has
 * a mutex of its own. That mutex is taken while the list lock is held, so code that needs both
 * must take the list lock first.
 */
#include "rss/itemContentFilters.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace rss {

namespace {

MessageGroup processingGroup("ItemContentFilterProcessing", "");
MessageGroup matchesGroup("ItemContentFilterMatches", "");

// The global state is built on first use, so that other modules' static
// initialisers may already set lists.
struct GlobalFilters {
    // Guards user and downloaded, but not the indicator.
    CThreadSafetyEx lock;
    ItemContentFilters user;
    ItemContentFilters downloaded;
    // Separate from lock because applyItemContentFilter reads the indicator while
    // filterItemDescription already holds lock shared; with one lock for both, the same thread
    // would have to take it twice.
    std::mutex indicatorMutex;
    std::string indicator;
};

GlobalFilters& globals() {
    // A function-local static is initialised once even when several threads get here first
    // together: the others wait for it.
    static GlobalFilters instance;
    return instance;
}

const char* const kNamePrefix = "Name-";
const char* const kIdPrefix = "Id-";
const char* const kRegExpPrefix = "RegExp-";
const char* const kReplaceTextPrefix = "ReplaceText-";
const char* const kTargetFeedUrlPrefix = "TargetFeedUrl-";
const char* const kDisabledKey = "Disabled";

// The names "a|b" and "c" become "a\|b|c". The set is sorted, so equal sets give equal text.
std::string joinNames(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += '|';
        for (char c : name) {
            if (c == '|' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

// Reverses joinNames: "a\|b|c" gives "a|b" and "c". A backslash as the very last character stands
// for itself. Empty pieces are dropped, so "a||b" gives two names and an empty text gives none.
std::set<std::string> splitNames(const std::string& text) {
    std::set<std::string> names;
    std::string current;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            current += text[++i];
            any = true;
        } else if (c == '|') {
            if (!current.empty()) names.insert(current);
            current.clear();
        } else {
            current += c;
            any = true;
        }
    }
    if (any && !current.empty()) names.insert(current);
    return names;
}

// The number after one of the five prefixes, 0 when the key is none of them.
int filterKeyIndex(const std::string& key) {
    for (const char* prefix : {kNamePrefix, kIdPrefix, kRegExpPrefix, kReplaceTextPrefix, kTargetFeedUrlPrefix}) {
        size_t length = std::char_traits<char>::length(prefix);
        // A bare prefix without a number, such as "Name-", is not a filter key.
        if (key.size() <= length || !misc::startsWithNoCaseRef(key, prefix)) continue;
        long index = 0;
        for (size_t i = length; i < key.size(); ++i) {
            // The limit is tested before a further digit is added, so the result is at most
            // 10,000,009 and fits an int. A longer number, or anything but digits after the
            // prefix, makes the key a foreign one.
            if (key[i] < '0' || key[i] > '9' || index > 1'000'000) return 0;
            index = index * 10 + (key[i] - '0');
        }
        return static_cast<int>(index);
    }
    return 0;
}

// True the first time a pattern is passed in. Once 1000 patterns are remembered it is false for
// new ones too, which bounds both the set and the log.
bool firstReport(const std::string& pattern) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(mutex);
    return reported.size() < 1000 && reported.insert(pattern).second;
}

// With a final "*" the part before it is compared as a prefix. Without one the whole URL must be
// equal, so even an extra slash at the end makes the feed fail.
bool feedUrlMatches(const std::string& target, const std::string& feedUrl) {
    if (!target.empty() && target.back() == '*')
        return misc::startsWithNoCaseRef(feedUrl, std::string_view(target).substr(0, target.size() - 1));
    return misc::compareNoCaseStr(feedUrl, target) == 0;
}

}  // namespace

void ItemContentFilters::load(const config::StoreSection& section) {
    std::vector<std::string> keys;
    section.getKeyNames(keys);
    // Up to five keys carry the same number, and the set keeps it once. It also sorts by value: 2
    // comes before 10, which sorting the key names as text would reverse.
    std::set<int> indexes;
    for (const std::string& key : keys) {
        if (int index = filterKeyIndex(key); index > 0) indexes.insert(index);
    }
    // Gaps in the numbering (a hand-edited file) are closed up; the order
    // stays.
    filters.clear();
    for (int index : indexes) {
        std::string n = std::to_string(index);
        ItemContentFilter filter;
        filter.name = section.getVal(kNamePrefix + n, false, "");
        filter.id = section.getVal(kIdPrefix + n, false, "");
        filter.regExp = section.getVal(kRegExpPrefix + n, false, "");
        filter.replaceText = section.getVal(kReplaceTextPrefix + n, false, "");
        filter.targetFeedUrl = section.getVal(kTargetFeedUrlPrefix + n, true, "");
        filters.push_back(std::move(filter));
    }
    filterNames = splitNames(section.getVal(kDisabledKey, false, ""));
}

void ItemContentFilters::save(config::StoreSection& section) const {
    // The old numbered keys go first. If three filters were stored and two are left, "Name-3" and
    // its companions would otherwise come back as a third filter at the next load. The names are
    // collected before any key is deleted.
    std::vector<std::string> keys;
    section.getKeyNames(keys);
    for (const std::string& key : keys) {
        if (filterKeyIndex(key) > 0) section.deleteKey(key);
    }
    int index = 0;
    for (const ItemContentFilter& filter : filters) {
        std::string n = std::to_string(++index);
        section.setVal(kNamePrefix + n, filter.name);
        section.setVal(kIdPrefix + n, filter.id);
        section.setVal(kRegExpPrefix + n, filter.regExp);
        section.setVal(kReplaceTextPrefix + n, filter.replaceText);
        section.setVal(kTargetFeedUrlPrefix + n, filter.targetFeedUrl);
    }
    // An emptied set has to remove the key, or the names of an earlier save would be read back as
    // switched off.
    if (filterNames.empty())
        section.deleteKey(kDisabledKey);
    else
        section.setVal(kDisabledKey, joinNames(filterNames));
}

CThreadSafetyEx& itemContentFiltersLock() { return globals().lock; }

void setItemContentFilters(const ItemContentFilters& list) {
    GlobalFilters& g = globals();
    if (&list == &g.user) return;
    ItemContentFilters copy = list;  // copied before the lock: list may be read by others
    // Only the move is done under the exclusive lock, so threads that are filtering wait as
    // briefly as possible.
    CThreadSafetyExLock guard(&g.lock);
    g.user = std::move(copy);
}

void setDownloadedItemContentFilters(const ItemContentFilters& list) {
    GlobalFilters& g = globals();
    if (&list == &g.downloaded) return;
    ItemContentFilters copy = list;
    CThreadSafetyExLock guard(&g.lock);
    g.downloaded = std::move(copy);
}

ItemContentFilters getItemContentFilters() {
    GlobalFilters& g = globals();
    CThreadSafetyExSharedLock guard(&g.lock);
    return g.user;
}

ItemContentFilters getDownloadedItemContentFilters() {
    GlobalFilters& g = globals();
    CThreadSafetyExSharedLock guard(&g.lock);
    return g.downloaded;
}

void setFilteredContentIndicator(const std::string& text) {
    GlobalFilters& g = globals();
    std::lock_guard<std::mutex> guard(g.indicatorMutex);
    g.indicator = text;
}

std::string filteredContentIndicator() {
    GlobalFilters& g = globals();
    std::lock_guard<std::mutex> guard(g.indicatorMutex);
    return g.indicator;
}

bool applyItemContentFilter(const ItemContentFilter& filter, const ItemContentFilterTarget& item, std::string& text) {
    if (!filter.targetFeedUrl.empty() && !feedUrlMatches(filter.targetFeedUrl, item.feedUrl)) {
        XLOG(processingGroup) << "- ItemContentFilter failed the URL check: " << filter.targetFeedUrl << " (feed "
                              << item.feedUrl << ")" << std::endl;
        return false;
    }
    // An empty text is never filled in, even by an expression that would match it.
    if (filter.regExp.empty() || text.empty()) return false;
    xpcre::Spans spans;
    try {
        const xpcre::CompiledRe* re = xpcre::getCompiledRe(filter.regExp, 0);
        re->findAll(text, spans);
    } catch (const std::exception& e) {
        // A user's or a downloaded filter that does not compile or cannot run
        // on this text leaves it as it was. Said once per expression, or a
        // bad shared filter would fill the log with a line per item.
        if (firstReport(filter.regExp))
            XLOG_ALWAYS() << "Invalid ItemContentFilter regexp: " << filter.regExp << " (" << filter.name
                          << "): " << e.what() << std::endl;
        XLOG(processingGroup) << "Invalid ItemContentFilter regexp: " << filter.regExp << std::endl;
        return false;
    }
    if (spans.empty()) return false;

    // Read once per call, so all matches of this filter get the same indicator even if another
    // thread sets a new one meanwhile.
    const std::string replacement = filter.replaceText + filteredContentIndicator();
    std::string out;
    out.reserve(text.size());
    int32_t last = 0;
    for (const xpcre::Span& span : spans) {
        // Spans must run forward and lie inside the text, as the copying below relies on it;
        // others are skipped. For "aXbX" with the spans 1-2 and 3-4 and the replacement "-", the
        // loop appends "a-" and then "b-", leaving last at 4 and nothing for the tail.
        if (span.first < last || span.second < span.first || static_cast<size_t>(span.second) > text.size()) continue;
        out.append(text, static_cast<size_t>(last), static_cast<size_t>(span.first - last));
        out += replacement;
        last = span.second;
    }
    out.append(text, static_cast<size_t>(last), std::string::npos);
    // Matches replaced by the very text they matched count as no change.
    if (out == text) return false;
    XLOG(matchesGroup) << "- ItemContentFilter " << filter.name << " replaced " << spans.size() << " match"
                       << (spans.size() == 1 ? "" : "es") << std::endl;
    text = std::move(out);
    return true;
}

bool applyItemContentFilters(const ItemContentFilters& list, const ItemContentFilterTarget& item, std::string& text) {
    bool changed = false;
    for (const ItemContentFilter& filter : list.filters) {
        XLOG(processingGroup) << "Checking ItemContentFilter: " << filter.name << std::endl;
        // The check goes by name within this list: it stops each filter here that bears the name,
        // but no filter of the same name in another list.
        if (list.filterNames.count(filter.name)) {
            XLOG(processingGroup) << "- ItemContentFilter is switched off: " << filter.name << std::endl;
            continue;
        }
        if (applyItemContentFilter(filter, item, text)) changed = true;
    }
    return changed;
}

bool itemContentFiltersMayApply(const ItemContentFilters* channelFilters) {
    // With a log group on, the pass must run even without filters, as it writes a line for each
    // item.
    if (processingGroup.enabled() || matchesGroup.enabled()) return true;
    // Switched-off filters count here too, so true does not promise that a filter will run.
    if (channelFilters && !channelFilters->filters.empty()) return true;
    GlobalFilters& g = globals();
    CThreadSafetyExSharedLock guard(&g.lock);
    return !g.user.filters.empty() || !g.downloaded.filters.empty();
}

bool filterItemDescription(const ItemContentFilters* channelFilters, const ItemContentFilterTarget& item,
                           std::string& description) {
    if (processingGroup.enabled() || matchesGroup.enabled()) {
        XLOG_ALWAYS() << "Checking ItemContentFilter's for itemId=" << item.itemId << ": " << item.title << " ("
                      << item.url << ")" << std::endl;
    }
    // The filters work on a copy, so an exception that escapes them leaves the description as it
    // was.
    std::string copy = description;
    bool changed = false;
    if (channelFilters) changed = applyItemContentFilters(*channelFilters, item, copy);
    {
        GlobalFilters& g = globals();
        // Held for both lists, so a new list cannot replace one while its filters are being
        // walked.
        CThreadSafetyExSharedLock guard(&g.lock);
        if (applyItemContentFilters(g.user, item, copy)) changed = true;
        if (applyItemContentFilters(g.downloaded, item, copy)) changed = true;
    }
    // Changed stays set even if a later filter undoes an earlier one, so true can come with an
    // unchanged text.
    if (changed) description = std::move(copy);
    return changed;
}

}  // namespace rss
