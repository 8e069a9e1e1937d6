/*
 * Splits filter operators off a query text and later judges each hit by them. parseCriteria blanks
 * the operators out of the text through extract and returns them as criteria, which the caller
 * passes to acceptItem for each hit and finally to destroy. acceptItem checks item state, then
 * site, then folder, and the first failed check rejects the hit. The filter object has no state of
 * its own; the channel finder is a process-wide pointer, and without one every check that depends
 * on a channel fails.
 */
#include "search/searchResultsFilter.h"

#include "misc/stringHelpers.h"
#include "search/registries.h"
#include "search/searchImpl.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace search {

namespace {

// The atomic covers the pointer only, not the object behind it: a finder must outlive every
// acceptItem call that has already loaded it.
std::atomic<FilterChannelFinder*> channelFinder{nullptr};

// The cast matters for bytes above 127, such as those of UTF-8 text: isspace is undefined for
// negative values.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void slashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

// Takes every use of the key out of the text: first the quoted ones
// (whitespace, key, a value in double quotes that may hold blanks), then
// the plain ones (the rest of the word after the key). A use is
// overwritten with blanks, all but its leading whitespace, so the rest of
// the text keeps its place. Empty values are dropped.
void extract(std::string& text, const std::string& key, std::set<std::string>& values) {
    // The whitespace required before the key keeps "site:" from matching inside "!site:" or
    // "smartsite:". The comparison is case-sensitive, so "Site:" stays in the text as an ordinary
    // word.
    const size_t k = key.size();
    for (size_t i = 0; i + k + 1 < text.size(); ++i) {
        if (!isSpace(text[i]) || text.compare(i + 1, k, key) != 0 || text[i + 1 + k] != '"') continue;
        const size_t open = i + 1 + k;
        const size_t close = text.find('"', open + 1);
        // No quote follows, so no later quoted use can exist either. The plain pass then takes the
        // value up to the next blank, with its opening quote.
        if (close == std::string::npos) break;
        std::string value = text.substr(open + 1, close - open - 1);
        if (!value.empty()) values.insert(std::move(value));
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(i + 1), text.begin() + static_cast<std::ptrdiff_t>(close + 1),
                  ' ');
        i = close;
    }
    // The bound keeps i + 1 within the text, as compare throws for a start beyond the end. A key
    // that ends the text passes it and gives an empty value, which is blanked but not stored.
    for (size_t i = 0; i + k < text.size(); ++i) {
        if (!isSpace(text[i]) || text.compare(i + 1, k, key) != 0) continue;
        size_t end = i + 1 + k;
        while (end < text.size() && !isSpace(text[end])) ++end;
        std::string value = text.substr(i + 1 + k, end - i - 1 - k);
        if (!value.empty()) values.insert(std::move(value));
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(i + 1), text.begin() + static_cast<std::ptrdiff_t>(end),
                  ' ');
        // The loop's increment then lands on the whitespace after the word, which may introduce
        // the next use of the key.
        i = end - 1;
    }
}

// The first value, in sorted order, that reads as a bool.
bool firstBool(const std::set<std::string>& values) {
    for (const std::string& value : values) {
        bool b = false;
        if (tools::parseBool(value, b)) return b;
    }
    return false;
}

void logSet(CMessageLog& log, const char* name, const std::set<std::string>& values) {
    if (values.empty()) return;
    log << "- Search criteria: " << name << "\n";
    for (const std::string& value : values) log << "  - " << value << "\n";
}

bool looksLikeGuid(const std::string& value) {
    // Tests the 8-4-4-4-12 shape only, not whether the other characters are hex digits. The size
    // comes first, so that the indexes are valid.
    return value.size() == 36 && value[8] == '-' && value[13] == '-' && value[18] == '-' && value[23] == '-';
}

bool inFolder(const FilterChannel& channel, const std::string& folder, bool subFolders) {
    // A folder may really be named like an id, so a failed id lookup still falls through to the
    // name.
    if (looksLikeGuid(folder) && channel.isInFolder(folder, subFolders)) return true;
    return channel.isInFolderNamed(folder, subFolders);
}

}  // namespace

bool isSearchStopRequested() { return internal::isSearchStopping(); }

SearchResultsFilter& SearchResultsFilter::instance() {
    static SearchResultsFilter filter;
    return filter;
}

void SearchResultsFilter::setChannelFinder(FilterChannelFinder* finder) { channelFinder = finder; }
FilterChannelFinder* SearchResultsFilter::getChannelFinder() { return channelFinder.load(); }

SearchCriteria* SearchResultsFilter::parseCriteria(std::string& text) {
    // extract finds a key only after whitespace, so an operator at the very start needs this
    // blank. "site:a.com cats" becomes " site:a.com cats", then blanks followed by "cats", and the
    // final trim leaves "cats".
    if (text.empty() || !isSpace(text[0])) text.insert(text.begin(), ' ');
    XLOG(internal::searchResultsFilterGroup) << "Original query string: " << text << std::endl;
    auto criteria = std::make_unique<SearchCriteria>();
    std::set<std::string> states;
    extract(text, "state:", states);
    // Elements of a set are const, so each state is lower-cased as a copy; acceptItem compares
    // with lower-case words only.
    for (std::string state : states) {
        misc::toLower(state);
        criteria->itemStates.insert(std::move(state));
    }
    extract(text, "!site:", criteria->excludedSites);
    extract(text, "site:", criteria->sites);
    std::set<std::string> smart;
    extract(text, "smartsite:", smart);
    criteria->smartSite = firstBool(smart);
    extract(text, "!folder:", criteria->excludedFolders);
    extract(text, "folder:", criteria->folders);
    std::set<std::string> sub;
    extract(text, "subfolders:", sub);
    criteria->includeSubFolders = firstBool(sub);
    // The sets are rebuilt because their elements cannot be changed in place; sites that differ
    // only in the kind of slash become one.
    for (auto* sites : {&criteria->sites, &criteria->excludedSites}) {
        std::set<std::string> fixed;
        for (std::string site : *sites) {
            slashes(site);
            fixed.insert(std::move(site));
        }
        sites->swap(fixed);
    }
    misc::trim(text);
    if (internal::searchResultsFilterGroup.enabled()) {
        xlog::Statement statement(&internal::searchResultsFilterGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "Modified query string: " << text << "\n";
        logSet(log, "- itemStates = ", criteria->itemStates);
        logSet(log, "site", criteria->sites);
        logSet(log, "!site", criteria->excludedSites);
        logSet(log, "folder", criteria->folders);
        logSet(log, "!folder", criteria->excludedFolders);
        log << "- smartSite = " << (criteria->smartSite ? 1 : 0) << "\n";
        log << "- subFolders = " << (criteria->includeSubFolders ? 1 : 0) << std::endl;
    }
    // Until here the unique_ptr frees the criteria if a step throws; from here the caller owns
    // them and must give them back to destroy.
    return criteria.release();
}

void SearchResultsFilter::destroy(SearchCriteria* criteria) { delete criteria; }

bool SearchResultsFilter::hostMatches(const std::string& siteIn, const std::string& urlIn) {
    std::string site = siteIn;
    slashes(site);
    std::string url = urlIn;
    slashes(url);
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 1;
        while (start < url.size() && url[start] == '/') ++start;
        url.erase(0, start);
    }
    const size_t siteHost = std::min(site.find('/'), site.size());
    const size_t urlHostEnd = std::min(url.find('/'), url.size());
    // Both length checks come before the subtraction or comparison that relies on them: without
    // this one d would wrap around, and the next makes sure the URL is long enough to hold the
    // whole site.
    if (urlHostEnd < siteHost) return false;
    const size_t d = urlHostEnd - siteHost;
    if (url.size() - d < site.size()) return false;
    if (misc::compareNoCase(std::string_view(url).substr(d, site.size()), site.c_str(),
                            static_cast<std::ptrdiff_t>(site.size())) != 0) {
        return false;
    }
    // The dot keeps "notexample.com" from matching "example.com": there d is 3 and the character
    // before the match is "t".
    return d == 0 || url[d - 1] == '.';
}

bool SearchResultsFilter::acceptItem(const SearchCriteria* criteria, const SearchResult& result,
                                     const std::string& itemUrl) {
    if (!criteria) return true;
    const bool logIt = internal::searchResultsFilterGroup.enabled();
    auto log = [&](const std::string& line) {
        if (logIt) {
            XLOG(internal::searchResultsFilterGroup) << line << std::endl;
        }
    };
    if (logIt) log("Search result filtering: <" + itemUrl + ">");
    FilterChannelFinder* finder = channelFinder.load();
    // Looked up only when a check needs the channel, and anew for each such check. No finder gives
    // the same null as an unknown channel.
    auto find = [&]() -> std::unique_ptr<FilterChannel> {
        return finder ? finder->findChannel(result.localChannelId) : nullptr;
    };

    if (!criteria->itemStates.empty()) {
        auto channel = find();
        // Without its channel the state of an item cannot be told, so the hit is rejected,
        // whatever state word was given.
        if (!channel) return false;
        const bool viewed = channel->isItemViewed(result.itemId);
        log("- Checking item state: itemId=" + std::to_string(result.itemId) + " ; isViewed=" + (viewed ? "1" : "0"));
        // States are requirements, not alternatives: asking for both "read" and "unread" rejects
        // every item. Other words match neither test and let the item pass.
        if (criteria->itemStates.count("read") && !viewed) {
            log("    - Item is not viewed - rejecting the item.");
            return false;
        }
        if (criteria->itemStates.count("unread") && viewed) {
            log("    - Item is viewed - rejecting the item.");
            return false;
        }
    }

    if (!criteria->sites.empty() || !criteria->excludedSites.empty()) {
        log("- Checking item URL: <" + itemUrl + ">");
        std::vector<std::string> urls{itemUrl};
        if (criteria->smartSite) {
            // Unlike the state and folder checks, a missing channel does not reject here; the
            // item's own URL is still judged. The added URLs count for excluded sites too, so an
            // item can be rejected for its feed's host.
            if (auto channel = find()) {
                urls.push_back(channel->getFeedUrl());
                urls.push_back(channel->getHomeUrl());
            }
        }
        auto matches = [&](const std::string& site) {
            for (const std::string& url : urls) {
                if (!url.empty() && hostMatches(site, url)) return true;
            }
            return false;
        };
        if (!criteria->sites.empty()) {
            bool any = false;
            for (const std::string& site : criteria->sites) {
                log("  - Checking site criteria: " + site);
                if (matches(site)) {
                    log("    - Matched!");
                    any = true;
                    break;
                }
            }
            if (!any) {
                log("  - No sites matched - rejecting the item.");
                return false;
            }
        }
        // Exclusions run last and win: with "site:example.com !site:blog.example.com" an item on
        // blog.example.com passes the first list and is rejected here.
        for (const std::string& site : criteria->excludedSites) {
            log("  - Checking !site criteria: " + site);
            if (matches(site)) {
                log("    - Matched - rejecting the item");
                return false;
            }
        }
    }

    if (!criteria->folders.empty() || !criteria->excludedFolders.empty()) {
        auto channel = find();
        // Applies even when only excluded folders were given: a hit whose channel is unknown is
        // rejected, not let through.
        if (!channel) return false;
        log("- Checking channel: " + channel->getShortName());
        const bool sub = criteria->includeSubFolders;
        if (!criteria->folders.empty()) {
            bool any = false;
            for (const std::string& folder : criteria->folders) {
                log("  - Checking folder criteria: " + folder);
                if (inFolder(*channel, folder, sub)) {
                    log("    - Matched!");
                    any = true;
                    break;
                }
            }
            if (!any) {
                log("  - No folders matched - rejecting the item.");
                return false;
            }
        }
        // One matching folder was enough above, while one match here rejects, with the same
        // sub-folder rule: with it on, excluding a parent folder also excludes channels filed
        // below it.
        for (const std::string& folder : criteria->excludedFolders) {
            log("  - Checking !folder criteria: " + folder);
            if (inFolder(*channel, folder, sub)) {
                log("    - Matched - rejecting the item.");
                return false;
            }
        }
    }
    return true;
}

}  // namespace search
