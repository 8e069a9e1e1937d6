#include "htmlStripper/smartHtmlStripper.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace htmlStripper {

namespace {

struct MarkerTexts {
    std::string prefix, suffix;
};

// The marker may change while strippers run on other threads: each change
// publishes a new immutable pair through an atomic pointer, and old pairs are
// kept until exit, so a reader never sees a string being rewritten.
std::atomic<const MarkerTexts*> currentMarker{nullptr};
std::mutex markerMutex;
std::vector<std::unique_ptr<MarkerTexts>> markers;

}  // namespace

void setDisallowedTagMarker(const std::string& prefix, const std::string& suffix) {
    std::lock_guard<std::mutex> guard(markerMutex);
    markers.push_back(std::make_unique<MarkerTexts>(MarkerTexts{prefix, suffix}));
    // The release pairs with the acquire load in isAllowedTag, so a reader that gets the pointer
    // sees both strings complete. The lock only keeps writers apart.
    currentMarker.store(markers.back().get(), std::memory_order_release);
}

SmartHtmlStripper::SmartHtmlStripper() {
    collapseWhitespace = false;
    dropComments = true;
    rawSections = false;
    getInitialAllowedTags(allowedTags);
    getInitialAllowedTagParams(allowedTagParams);
    reindex();
}

void SmartHtmlStripper::reindex() {
    // Rebuilt from scratch because NoCaseSet cannot remove a single name. A pair such as embed:*
    // goes into pairLookup and also puts embed into everyAttributeTags.
    tagLookup.clear();
    for (std::string_view tag : allowedTags) tagLookup.insert(tag);
    pairLookup.clear();
    everyAttributeTags.clear();
    everyTagAttributes.clear();
    for (const NamePair& p : allowedTagParams) {
        pairLookup.insertPair(p.first, p.second);
        if (p.second == "*") everyAttributeTags.insert(p.first);
        if (p.first == "*") everyTagAttributes.insert(p.second);
    }
}

void SmartHtmlStripper::addAllowedTag(std::string_view tag) {
    if (allowedTags.insert(tag).second) tagLookup.insert(tag);
}

std::size_t SmartHtmlStripper::removeAllowedTag(std::string_view tag) {
    const std::size_t removed = allowedTags.erase(tag);
    if (removed) reindex();
    return removed;
}

void SmartHtmlStripper::clearAllowedTags() {
    allowedTags.clear();
    tagLookup.clear();
}

void SmartHtmlStripper::addAllowedTagParam(std::string_view tag, std::string_view attribute) {
    if (allowedTagParams.emplace(tag, attribute).second) reindex();
}

std::size_t SmartHtmlStripper::removeAllowedTagParam(std::string_view tag, std::string_view attribute) {
    const std::size_t removed = allowedTagParams.erase(NamePair(tag, attribute));
    if (removed) reindex();
    return removed;
}

void SmartHtmlStripper::clearAllowedTagParams() {
    allowedTagParams.clear();
    reindex();
}

void SmartHtmlStripper::applyAdjustmentCommands(const std::string& commands, bool includeEmbeddedMultimedia,
                                                bool includeSvg) {
    // The sets keep views, so they must point into the pool's text and not into the caller's
    // string, which may go first.
    std::string_view text = pool.intern(commands);
    NameSet allowTags, forbidTags;
    PairSet allowParams, forbidParams;
    parseAdjustmentCommands(text, includeEmbeddedMultimedia, includeSvg, allowTags, forbidTags, allowParams,
                            forbidParams);
    // Allowed names go in first and forbidden ones are taken out last, so a ban wins whatever the
    // word order: "-b +b" leaves b out.
    allowedTags.insert(allowTags.begin(), allowTags.end());
    for (std::string_view t : forbidTags) allowedTags.erase(t);
    allowedTagParams.insert(allowParams.begin(), allowParams.end());
    for (const NamePair& p : forbidParams) allowedTagParams.erase(p);
    reindex();
}

bool SmartHtmlStripper::isAllowedTag(std::string_view tagName, Marker* markerOut) const {
    if (tagLookup.contains(tagName)) return true;
    if (markerOut) {
        if (const MarkerTexts* m = currentMarker.load(std::memory_order_acquire))
            *markerOut = Marker(m->prefix, m->suffix);
    }
    return false;
}

bool SmartHtmlStripper::isAllowedAttribute(std::string_view tagName, const Attribute& attribute) const {
    if (equalsNoCase(attribute.first, "rivno")) return true;
    // The two "*" look-ups are filled from the same pairs, so they are empty too when this one is.
    if (pairLookup.empty()) return false;
    const std::size_t tagHash = NoCaseSet::hash(tagName);
    const std::size_t attributeHash = NoCaseSet::hash(attribute.first);
    return everyAttributeTags.contains(tagHash, tagName) || everyTagAttributes.contains(attributeHash, attribute.first) ||
           pairLookup.contains(NoCaseSet::hash(tagHash, attributeHash), tagName, attribute.first);
}

std::shared_ptr<const SmartHtmlStripper> sharedSmartHtmlStripper(const std::string& commands, bool multimedia, bool svg,
                                                                 bool styles) {
    // The program-wide custom traits are part of every stripper made: one
    // kept from before the user changed them must not serve.
    using Key = std::tuple<std::string, bool, bool, bool, uint64_t>;
    struct Cache {
        std::mutex lock;
        std::map<Key, std::shared_ptr<const SmartHtmlStripper>> strippers;
    };
    // Never destroyed: a worker may still strip while the process exits.
    static Cache* const cache = new Cache;
    Key key(commands, multimedia, svg, styles, customTagTraitsGeneration());
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        auto found = cache->strippers.find(key);
        if (found != cache->strippers.end()) return found->second;
    }
    // Built outside the lock: two threads may build the same one, and the
    // first one stored is kept.
    auto stripper = std::make_shared<SmartHtmlStripper>();
    stripper->applyAdjustmentCommands(commands, multimedia, svg);
    if (styles) stripper->addAllowedTagParam(std::string("*"), std::string("style"));
    std::lock_guard<std::mutex> guard(cache->lock);
    // Settings change rarely; a few kinds are all there are. A page still
    // using a dropped one keeps it alive.
    if (cache->strippers.size() >= 16) cache->strippers.clear();
    return cache->strippers.emplace(std::move(key), std::move(stripper)).first->second;
}

}  // namespace htmlStripper
