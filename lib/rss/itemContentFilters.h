#pragma once
// Item content filters: named search-and-replace rules that change feed item
// descriptions before a channel summary page shows them. Lists come from the
// channel's settings, the user's global options and a shared list that a
// background job downloads; the two global lists live here, behind one
// reader/writer lock.
//
// One filter: when its target feed URL is set, the item's feed must match it
// (letter case ignored; a final "*" matches any rest); then every match of
// its regular expression (PCRE2, UTF-8) is replaced by its replacement text,
// taken literally, followed by the filtered-content indicator when one is
// set. Filters whose name is in the list's filterNames are switched off. An
// expression that does not compile, or a match that fails (a limit reached,
// invalid UTF-8), is logged and leaves the text alone: a bad filter never
// spoils a page. The replacement text goes into the page as HTML, so the
// page's value stripper must run after the filters.

#include <set>
#include <string>
#include <vector>

class CThreadSafetyEx;

namespace config {
class StoreSection;
}

namespace rss {

struct ItemContentFilter {
    std::string name;
    std::string id;
    std::string regExp;         // "Search for"
    std::string replaceText;    // "Replace with"
    std::string targetFeedUrl;  // empty: items of every feed

    bool operator==(const ItemContentFilter&) const = default;
};

// The item whose description is filtered: named in the log, and its feed's
// URL is what a filter's target feed URL is checked against.
struct ItemContentFilterTarget {
    std::string itemId;
    std::string title;
    std::string url;
    std::string feedUrl;
};

class ItemContentFilters {
public:
    std::vector<ItemContentFilter> filters;
    // Names of the filters that are switched off.
    std::set<std::string> filterNames;

    bool empty() const { return filters.empty(); }
    bool operator==(const ItemContentFilters&) const = default;

    // The stored form (sections "Global Item Content Filters" and a
    // channel's "Item Content Filters"): keys Name-<n>, Id-<n>, RegExp-<n>,
    // ReplaceText-<n> and TargetFeedUrl-<n> for n = 1, 2, … in list order,
    // and "Disabled" with the switched-off names joined by "|" ("\" escapes
    // a "|" or "\" inside a name). load replaces both members; keys of other
    // meaning in the section are left alone by save.
    void load(const config::StoreSection& section);
    void save(config::StoreSection& section) const;
};

// Replace the user's global list or the downloaded shared list with a copy,
// under the lock held exclusively. Passing the global list itself changes
// nothing.
void setItemContentFilters(const ItemContentFilters& list);
void setDownloadedItemContentFilters(const ItemContentFilters& list);
// Copies, under the lock held shared.
ItemContentFilters getItemContentFilters();
ItemContentFilters getDownloadedItemContentFilters();
// Guards both global lists.
CThreadSafetyEx& itemContentFiltersLock();

// Text put where a filter replaced content; empty puts nothing. Set by the
// main window from the option ShowFilteredContentIndicator.
void setFilteredContentIndicator(const std::string& text);
std::string filteredContentIndicator();

// Applies one filter to text; true when it changed the text.
bool applyItemContentFilter(const ItemContentFilter& filter, const ItemContentFilterTarget& item, std::string& text);

// Runs text through every filter of the list in order (logging each under
// "ItemContentFilterProcessing"); true when any changed it. The global lists
// are read by the caller under itemContentFiltersLock.
bool applyItemContentFilters(const ItemContentFilters& list, const ItemContentFilterTarget& item, std::string& text);

// Whether the pass below has anything to do: a filter in the channel's list
// (may be null) or in a global one, or the filters' log on. Without, it
// leaves every description as it is.
bool itemContentFiltersMayApply(const ItemContentFilters* channelFilters);

// The whole pass over a description: the channel's list (may be null), then
// the user's and the downloaded list with the lock held shared. The
// description is changed only when a filter changed it; true then.
bool filterItemDescription(const ItemContentFilters* channelFilters, const ItemContentFilterTarget& item,
                           std::string& description);

}  // namespace rss
