/*
 * Turns a web page into two lists of feed candidates, definite and possible. A DomSnapshot comes
 * first, made by fromHtml from downloaded HTML or by fromJson from what script() returns in a
 * loaded page. collectFeeds then passes its elements to a Scan, which resolves links against the
 * page's folder or declared base and sends each candidate through feedUrlOf, the filter for what
 * may be listed. removeUnwantedFeeds is a separate later step that drops feeds the user excluded
 * or already has, so a caller can keep the full lists by leaving it out.
 */
#include "pellard/common/autoDiscovery.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/appHtmlView.h"
#include "uiLib/debugSettings.h"
#include "win32tools/htmlElementWalk.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <set>

using app_html_view::autoDiscoveryGroup;

// An absent attribute yields a reference to one shared empty string, so callers can hold the
// result by reference and cannot tell absent from empty. The lookup is case-sensitive; names are
// stored in lower case.
const std::string& DomElement::attribute(const std::string& name) const {
    static const std::string none;
    auto it = attributes.find(name);
    return it == attributes.end() ? none : it->second;
}

namespace {

std::string autoDiscoveryTrimmedText(const std::string& text) { return std::string(misc::trimmedRef(text)); }

// Without a debug store the default applies.
std::string debugString(const std::string& key, const std::string& defaultValue) {
    config::Store* store = uiLib::debugStore();
    return store ? store->getString("Debug", key, defaultValue) : defaultValue;
}

// The attributes the scan reads, per tag.
const char* const kLinkAttributes[] = {"type", "href", "title", "rel"};
const char* const kAnchorAttributes[] = {"href"};
const char* const kMetaAttributes[] = {"name", "content"};

// Taking the array by reference lets N be deduced, so a name added to one of the tables above is
// picked up without a count to maintain. Attributes that getAttribute does not report are left out
// of the map.
template <size_t N>
void copyAttributes(const win32tools::HtmlElement* element, const char* const (&names)[N], DomElement& out) {
    for (const char* name : names) {
        std::string value;
        if (win32tools::HtmlDocumentIterator::getAttribute(element, name, value)) out.attributes[name] = value;
    }
}

// Fills a snapshot from HTML text. Tag names arrive here in upper case and are stored in lower
// case, the form collectFeeds compares with.
class SnapshotWalk : public win32tools::HtmlDocumentIterator {
public:
    explicit SnapshotWalk(DomSnapshot& out) : HtmlDocumentIterator(0), out_(out) {}
    bool onElement(const win32tools::HtmlElement* element, const std::string& tagName, int32_t) override {
        if (tagName == "BASE") {
            std::string href;
            // The first base with a non-empty href wins; later ones are ignored.
            if (out_.baseHref.empty() && getAttribute(element, "href", href)) out_.baseHref = href;
            return true;
        }
        DomElement e;
        if (tagName == "LINK") {
            e.tag = "link";
            copyAttributes(element, kLinkAttributes, e);
        } else if (tagName == "A") {
            e.tag = "a";
            copyAttributes(element, kAnchorAttributes, e);
        } else if (tagName == "META") {
            e.tag = "meta";
            copyAttributes(element, kMetaAttributes, e);
        } else {
            return true;
        }
        // Only kept elements count towards the cap. A page with exactly kMaxElements of them is
        // not marked truncated; the next one sets the flag and is not stored.
        if (out_.elements.size() >= DomSnapshot::kMaxElements) {
            out_.truncated = true;
            return false;
        }
        out_.elements.push_back(std::move(e));
        return true;
    }

private:
    DomSnapshot& out_;
};

// The folder of a URL path: everything up to and including its last "/".
std::string folderOf(const std::string& path) {
    // "/news/today.html" gives "/news/", "/news/" stays as it is, and a path without any slash,
    // the empty one included, gives "/".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

// The extension of a path's last segment, from its last ".".
std::string autoDiscoveryExtensionOf(const std::string& path) {
    // The folders are cut off first so that a dot in one of them does not count: "/v1.2/feed" has
    // no extension, while "/v1.2/feed.xml" gives ".xml".
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

bool hasScheme(std::string_view text) {
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// One pass over one page. It writes straight into the caller's lists, which must outlive it, and
// keeps a record per list of the URLs already there.
class Scan {
public:
    Scan(const std::string& pageUrl, const DomSnapshot& document, FeedCandidateList& definite,
         FeedCandidateList& possible)
        : page_(pageUrl, true), definite_(definite), possible_(possible) {
        // Throws for a page URL that is no URL.
        page_.parse();
        // Only the folder of the page is kept as base: for a page at "/news/today.html" a link
        // "feed.xml" resolves against "/news/". The query is left out.
        base_ = net::Url::fromComponents(page_.scheme(), page_.hostName(), page_.port(), folderOf(page_.urlPath()),
                                         std::string());
        // A page that names its own base resolves its links against it, as
        // the browser does.
        if (!document.baseHref.empty()) {
            // The declared base may itself be relative, so it is resolved against the page's
            // folder first.
            const net::Url declared = net::Url::toAbsoluteLink(autoDiscoveryTrimmedText(document.baseHref), base_);
            try {
                declared.parse();
                // A base that is no allowed document URL is passed over and the page's folder
                // stays in force. From an accepted one only the folder is used, so "/a/b" counts
                // as "/a/".
                if (declared.isAllowedDocumentUrl())
                    base_ = net::Url::fromComponents(declared.scheme(), declared.hostName(), declared.port(),
                                                     folderOf(declared.urlPath()), std::string());
            } catch (const std::exception&) {
                // an unusable <base> is ignored
            }
        }
        XLOG(autoDiscoveryGroup) << "URL base dir: " << base_ << std::endl;
    }

    // A matching type is enough to make the feed definite, on whatever host it lies; the extension
    // and host tests apply only to anchors.
    void onLink(const DomElement& link) {
        const std::string& type = link.attribute("type");
        XLOG(autoDiscoveryGroup) << "Found a <link> element: linkType=" << type << std::endl;
        // The type decides, exactly as written; rel is not looked at.
        if (type != "application/rss+xml" && type != "application/atom+xml") return;
        const std::string& href = link.attribute("href");
        if (href.empty()) return;
        XLOG(autoDiscoveryGroup) << "- Found a definite feed URL: " << href << std::endl;
        addFeedUrl(link.attribute("title"), definite_, autoDiscoveryTrimmedText(href));
    }

    void onAnchor(const DomElement& anchor) {
        std::string href = anchor.attribute("href");
        // Links of a blank base come back prefixed with the blank page.
        if (href.starts_with("about:blank")) href.erase(0, 11);
        const net::Url link = net::Url::toAbsoluteLink(autoDiscoveryTrimmedText(href), base_);
        XLOG(autoDiscoveryGroup) << "Found an <a> element: href=" << link.toString() << std::endl;
        std::string host, path;
        net::crackUrl(link.toString(), nullptr, &host, nullptr, &path);
        const std::string ext = autoDiscoveryExtensionOf(path);
        // The extension is compared in any case but must be on the page's own host: "/all.RSS"
        // there is listed, while the same path on another host is not. A "feed:" link needs
        // neither test.
        const bool feedExtension =
            misc::compareNoCaseStr(ext, ".rdf") == 0 || misc::compareNoCaseStr(ext, ".xml") == 0 ||
            misc::compareNoCaseStr(ext, ".rss") == 0 || misc::compareNoCaseStr(ext, ".atom") == 0;
        const bool feedLink = misc::startsWithNoCase(autoDiscoveryTrimmedText(href), "feed:");
        if ((feedExtension && host == page_.hostName()) || feedLink) {
            XLOG(autoDiscoveryGroup) << "- Found a possible feed URL: " << link.toString() << std::endl;
            // A "feed:" link is passed on as written, because feedUrlOf has to see the prefix to
            // remove it; the others go in already resolved.
            addFeedUrl(std::string(), possible_, feedLink ? autoDiscoveryTrimmedText(href) : link.toString());
        }
    }

    // Guesses a feed address for a page whose generator meta tag mentions WordPress. The guess
    // goes to the possible list, so it is dropped as soon as the page has a definite feed.
    void onMeta(const DomElement& meta) {
        if (uiLib::getDebugBool("DisableWordPressFeedAutoDetect", false)) return;
        if (misc::compareNoCaseStr(meta.attribute("name"), "generator") != 0) return;
        std::string content = meta.attribute("content");
        std::transform(content.begin(), content.end(), content.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (content.find("wordpress") == std::string::npos) return;
        // No slash is added or taken away: a folder ending in "/" gives a
        // double slash, which WordPress accepts.
        const std::string path = folderOf(page_.urlPath()) + debugString("WordPressFeedUrlFragment", "/feed/atom");
        // A guess that cannot be built is only logged, so the elements after it are still scanned.
        try {
            const net::Url url =
                net::Url::fromComponents(page_.scheme(), page_.hostName(), page_.port(), path, page_.extraInfo());
            addFeedUrl(std::string(), possible_, url.toString());
        } catch (const std::exception& e) {
            XLOG(autoDiscoveryGroup) << "Can't build the WordPress feed URL: " << e.what() << std::endl;
        }
    }

    // Shared end of the three handlers. Duplicates are judged by the final URL text, so two
    // spellings that resolve to the same text give one entry, and the first title is kept. The
    // record is per list, so a URL may stand in both.
    void addFeedUrl(const std::string& title, FeedCandidateList& list, std::string text) {
        const std::string url = auto_discovery::feedUrlOf(std::move(text), base_);
        if (url.empty()) return;
        // A set per list: a page of thousands of links stays linear.
        std::set<std::string>& seen = seen_[&list];
        // Entries the caller already had in the list are taken into the record, so scanning into a
        // filled list does not repeat them.
        if (seen.empty())
            for (const FeedCandidate& c : list) seen.insert(c.url.toString());
        if (!seen.insert(url).second) return;
        list.push_back({net::Url(url), autoDiscoveryTrimmedText(title)});
    }

private:
    net::Url page_;
    net::Url base_;
    FeedCandidateList& definite_;
    FeedCandidateList& possible_;
    std::map<const FeedCandidateList*, std::set<std::string>> seen_;
};

}  // namespace

DomSnapshot DomSnapshot::fromHtml(std::string_view html) {
    DomSnapshot snapshot;
    SnapshotWalk walk(snapshot);
    walk.run(html);
    return snapshot;
}

// The result is a JSON string whose field names are those fromJson reads, and the attribute lists
// repeat the tables used by SnapshotWalk. A change to either has to be made on both sides, or
// loaded and downloaded pages will be scanned differently.
const char* DomSnapshot::script() {
    // Attributes as written (getAttribute), not the resolved properties:
    // the scan resolves them itself, the same way for downloaded pages.
    return R"JS((function() {
  var max = 5000, out = {base: '', elements: [], truncated: false};
  var b = document.querySelector('base[href]');
  if (b) out.base = b.getAttribute('href');
  var names = {link: ['type', 'href', 'title', 'rel'], a: ['href'], meta: ['name', 'content']};
  var all = document.querySelectorAll('link, a, meta');
  for (var i = 0; i < all.length; ++i) {
    if (out.elements.length >= max) { out.truncated = true; break; }
    var e = all[i], tag = e.tagName.toLowerCase(), a = {};
    var wanted = names[tag];
    if (!wanted) continue;
    for (var j = 0; j < wanted.length; ++j) {
      var v = e.getAttribute(wanted[j]);
      if (v !== null) a[wanted[j]] = String(v);
    }
    out.elements.push({tag: tag, attributes: a});
  }
  return JSON.stringify(out);
})())JS";
}

// Text that is not a JSON object gives an empty snapshot rather than an exception. Qt's
// conversions turn missing or wrongly typed values into empty strings, false or empty arrays, so
// no field needs its own check.
DomSnapshot DomSnapshot::fromJson(const std::string& json) {
    DomSnapshot snapshot;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!document.isObject()) return snapshot;
    const QJsonObject root = document.object();
    snapshot.baseHref = root.value("base").toString().toStdString();
    snapshot.truncated = root.value("truncated").toBool();
    for (const QJsonValue& value : root.value("elements").toArray()) {
        // The cap is applied again here, independently of the limit inside the script, so the size
        // of the snapshot does not depend on what the JSON holds.
        if (snapshot.elements.size() >= kMaxElements) {
            snapshot.truncated = true;
            break;
        }
        const QJsonObject object = value.toObject();
        DomElement e;
        e.tag = object.value("tag").toString().toLower().toStdString();
        if (e.tag != "link" && e.tag != "a" && e.tag != "meta") continue;
        const QJsonObject attributes = object.value("attributes").toObject();
        // Keys are lowered because DomElement::attribute looks them up case-sensitively.
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            e.attributes[it.key().toLower().toStdString()] = it.value().toString().toStdString();
        snapshot.elements.push_back(std::move(e));
    }
    return snapshot;
}

namespace auto_discovery {

// Returns the absolute URL to list, or an empty string for a link that must not be listed.
// Whatever the source, candidates pass through here before they enter a list.
std::string feedUrlOf(std::string text, const net::Url& base) {
    misc::trim(text);
    if (text.empty()) return std::string();
    if (text.size() > 3 && misc::startsWithNoCase(text, "cid:")) return std::string();
    if (text.size() > 4 && misc::startsWithNoCase(text, "feed:")) {
        size_t from = 5;
        while (from < text.size() && text[from] == '/') ++from;
        text.erase(0, from);
        if (!hasScheme(text)) text.insert(0, "https://");
    }
    misc::trim(text);
    if (text.empty()) return std::string();
    const net::Url url = net::Url::toAbsoluteLink(text, base);
    // A page decides what the program later downloads from these lists: a
    // file:, javascript: or other non-web link is never listed.
    if (!url.isAllowedDocumentUrl()) {
        XLOG(autoDiscoveryGroup) << "- Not a web URL, ignored: " << url << std::endl;
        return std::string();
    }
    return url.toString();
}

// A page URL that cannot be parsed makes the Scan constructor throw before either list is changed.
// Elements are handled in document order, which is also the order of the lists.
void collectFeeds(const std::string& pageUrl, FeedCandidateList& definite, const DomSnapshot& document,
                  FeedCandidateList& possible) {
    Scan scan(autoDiscoveryTrimmedText(pageUrl), document, definite, possible);
    for (const DomElement& e : document.elements) {
        if (e.tag == "link")
            scan.onLink(e);
        else if (e.tag == "a")
            scan.onAnchor(e);
        else if (e.tag == "meta")
            scan.onMeta(e);
    }
    // Possible feeds are guesses and matter only when nothing definite was found. Since this
    // happens before any filtering, a page whose one definite feed is later removed as already
    // subscribed ends with both lists empty, even if it had possible feeds.
    if (!definite.empty() && !possible.empty()) {
        XLOG(autoDiscoveryGroup) << "Found definite feeds; clearing the possible feeds list." << std::endl;
        possible.clear();
    }
}

// The same feed can be reached at several addresses, so a match on the ending is enough; the
// suffix alone, with nothing before it, does not count. The weblog address must match in full.
bool isProductNewsFeedUrl(const net::Url& url) {
    const std::string& text = url.toString();
    if (text.size() > kProductNewsFeedSuffix.size() &&
        std::string_view(text).substr(text.size() - kProductNewsFeedSuffix.size()) == kProductNewsFeedSuffix)
        return true;
    return text == kProductWeblogFeedUrl;
}

bool isNewsFeedSubscribed(channels::ChannelManager* manager) {
    if (!manager) return false;
    // Held while the channel list is walked, and released on return, so filterFeedUrls does its
    // own lookups without this lock.
    CThreadSafetyExSharedLock lock(&manager->getChannelsLock());
    for (channels::Channel* channel : manager->getChannels())
        if (channel->hasFeedUrl() && isProductNewsFeedUrl(channel->getFeedUrl())) return true;
    return false;
}

// Survivors are moved into a new list in their old order, which then replaces the old one. A null
// manager skips the subscription lookup, but exclusions still apply.
void filterFeedUrls(FeedCandidateList& list, bool newsFeedSubscribed, channels::ChannelManager* manager) {
    XLOG(autoDiscoveryGroup) << "Removing unwanted URL's..." << std::endl;
    // Fetched once for the whole list; an excluded URL must equal the candidate's text exactly.
    const std::set<std::string> excluded = options::GlobalOptions::instance().autoDiscovery().getExcludedUrls();
    FeedCandidateList kept;
    for (FeedCandidate& c : list) {
        if (excluded.count(c.url.toString())) {
            XLOG(autoDiscoveryGroup) << "- Ignoring URL: " << c.url << std::endl;
        } else if (manager && manager->findChannelsByUrl(c.url.toString(), nullptr)) {
            XLOG(autoDiscoveryGroup) << "- Already subscribed: " << c.url.toString() << std::endl;
        } else if (newsFeedSubscribed && isProductNewsFeedUrl(c.url)) {
            XLOG(autoDiscoveryGroup) << "- Already subscribed (Rivno News): " << c.url.toString() << std::endl;
        } else {
            XLOG(autoDiscoveryGroup) << "- Saving URL: " << c.url.toString() << std::endl;
            kept.push_back(std::move(c));
        }
    }
    list = std::move(kept);
}

// The news check walks the channels, so it is made once and its answer used for both lists.
void removeUnwantedFeeds(FeedCandidateList& definite, FeedCandidateList& possible, channels::ChannelManager* manager) {
    const bool news = isNewsFeedSubscribed(manager);
    filterFeedUrls(definite, news, manager);
    filterFeedUrls(possible, news, manager);
}

}  // namespace auto_discovery
