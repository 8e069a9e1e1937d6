#pragma once
// Feed auto-discovery: the feeds a web page offers, in two lists. Definite
// feeds are the ones the page declares with <link> elements of a feed
// type; possible feeds are ordinary links that look like feeds (a feed
// file extension on the page's own host, a "feed:" link) and the standard
// feed address of a page that says WordPress made it.
//
// The scan reads a snapshot of the page's elements rather than the live
// document: the browser's document is only reachable asynchronously, so
// the view takes the snapshot with one script when the page has loaded,
// and pages downloaded without a browser (the new channel wizard's) are
// snapshotted from their HTML text with the HTML parser. The scan itself
// is therefore a plain function of the page URL and the snapshot.

#include "net/url.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace channels {
class ChannelManager;
}

// A feed found on a page. Lists keep discovery order and never hold two
// entries with the same URL text.
struct FeedCandidate {
    net::Url url;
    std::string title;
};
using FeedCandidateList = std::vector<FeedCandidate>;

// One element of a page: its tag in lower case ("link", "a", "meta") and
// its attributes as the page wrote them (names in lower case).
struct DomElement {
    std::string tag;
    std::map<std::string, std::string> attributes;
    // The attribute's text; "" when the element has none.
    const std::string& attribute(const std::string& name) const;
};

struct DomSnapshot {
    // The href of the page's <base> element as written, "" without one.
    std::string baseHref;
    // The page's link, a and meta elements in document order, at most
    // kMaxElements of them.
    std::vector<DomElement> elements;
    // Whether the page had more elements than the snapshot keeps.
    bool truncated = false;

    // A page with tens of thousands of links must not stall the GUI thread
    // or grow the lists without end: the first ones are kept, in order.
    static constexpr size_t kMaxElements = 5000;

    // The snapshot of an HTML text (the HTML parser, which never loads
    // anything); throws when the text cannot be parsed at all.
    static DomSnapshot fromHtml(std::string_view html);
    // The snapshot from the JSON the view's snapshot script returns;
    // anything unreadable gives an empty snapshot.
    static DomSnapshot fromJson(const std::string& json);
    // The script that makes that JSON in the browser.
    static const char* script();
};

namespace auto_discovery {

// The page scan. Throws when the page URL does not parse.
void collectFeeds(const std::string& pageUrl, FeedCandidateList& definite, const DomSnapshot& document,
                  FeedCandidateList& possible);

// The URL text a feed link stands for, made absolute against base; empty
// when it is not listed ("cid:" links, empty text, schemes other than http
// and https).
std::string feedUrlOf(std::string text, const net::Url& base);

// The product's own news feed, known by two fixed addresses.
inline constexpr std::string_view kProductNewsFeedUrl = "https://rivno.example.org/news/feed.atom";
inline constexpr std::string_view kProductNewsFeedSuffix = "org/news/feed.atom";
inline constexpr std::string_view kProductWeblogFeedUrl = "https://rivno.example.org/blog/atom.xml";
static_assert(kProductNewsFeedSuffix.size() == 18);
bool isProductNewsFeedUrl(const net::Url& url);

// Drops what the user has excluded, what a channel already has, and the
// product's news feed when it is subscribed. Without a channel manager
// only the exclusions apply.
void filterFeedUrls(FeedCandidateList& list, bool newsFeedSubscribed, channels::ChannelManager* manager);
// Whether some channel's feed is the product's news feed.
bool isNewsFeedSubscribed(channels::ChannelManager* manager);
// Both lists, as the view's removeUnwantedFeeds does.
void removeUnwantedFeeds(FeedCandidateList& definite, FeedCandidateList& possible, channels::ChannelManager* manager);

}  // namespace auto_discovery
