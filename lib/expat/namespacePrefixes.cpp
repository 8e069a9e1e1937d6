/*
 * Maps namespace URIs to the prefixes that handler tables name, in one process-wide table.
 * Look-ups share the lock and registrations hold it exclusively. Each registration also raises a
 * counter, by which Parser::claimNames notices that the names it cached are stale. Built-in pairs
 * go in before the first look-up or registration, so later ones override them.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "config/store.h"
#include "expat/parser.h"

namespace expat {

namespace {

// Counts the registrations, for the parsers' per-thread caches of what
// names resolve to: a cache filled under another count is stale.
std::atomic<uint64_t> registrations{0};

struct PrefixTable {
    std::shared_mutex lock;
    // Registered texts are kept for the life of the process so that looked-up
    // views stay valid after a later registration replaces them.
    std::set<std::string> interned;
    std::map<std::string_view, std::string_view, misc::LessNoCase> prefixes;
    bool builtInsDone = false;

    // Set nodes never move, so a view outlives later insertions; a repeated text yields the view
    // already kept.
    std::string_view intern(const std::string& text) { return *interned.insert(text).first; }

    // The caller holds the lock exclusively. A URI registered again gets the new prefix, while
    // several URIs may share one.
    void registerLocked(const std::string& prefix, const std::string& uri) {
        registrations.fetch_add(1, std::memory_order_acq_rel);
        std::string_view u = intern(uri);
        std::string_view p = intern(prefix);
        auto it = prefixes.find(u);
        if (it != prefixes.end())
            it->second = p;
        else
            prefixes.emplace(u, p);
    }

    void registerBuiltInsLocked() {
        static const char* const kBuiltIns[][2] = {
            {"http://purl.org/dc/elements/1.1/", "dc"},
            {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
            {"http://purl.org/atom/ns#", "atom03"},
            {"http://www.w3.org/2005/Atom", "atom10"},
            {"http://www.w3.org/1999/xhtml", "xhtml"},
            {"http://purl.org/rss/1.0/modules/content/", "content"},
            {"http://purl.org/rss/1.0/modules/siam/", "siam"},
            {"http://purl.org/rss/1.0/", "?rss"},
            {"http://my.netscape.com/rdf/simple/0.9/", "?rss"},
            {"http://purl.org/rss/2.0/", "?rss"},
        };
        for (const auto& entry : kBuiltIns) registerLocked(entry[1], entry[0]);
        builtInsDone = true;
    }

    void ensureBuiltIns() {
        {
            std::shared_lock guard(lock);
            if (builtInsDone) return;
        }
        // A shared lock cannot be upgraded, so another thread may get in between; without the
        // second test its registrations could be overwritten.
        std::unique_lock guard(lock);
        if (!builtInsDone) registerBuiltInsLocked();
    }
};

PrefixTable& table() {
    static PrefixTable* instance = new PrefixTable;  // lives until exit, used by late parses
    return *instance;
}

}  // namespace

namespace internal {
uint64_t namespacePrefixRegistrations() {
    // Otherwise a cache stamped 0 would go stale at its first look-up, which adds the ten
    // built-ins.
    table().ensureBuiltIns();
    return registrations.load(std::memory_order_acquire);
}
}  // namespace internal

void registerNamespacePrefix(const std::string& prefix, const std::string& uri) {
    PrefixTable& t = table();
    // Must precede the guard, because it takes the same lock itself.
    t.ensureBuiltIns();
    std::unique_lock guard(t.lock);
    t.registerLocked(prefix, uri);
}

bool lookupNamespacePrefix(std::string_view uri, std::string_view& prefix) {
    PrefixTable& t = table();
    t.ensureBuiltIns();
    std::shared_lock guard(t.lock);
    auto it = t.prefixes.find(uri);
    if (it == t.prefixes.end()) return false;
    prefix = it->second;
    // "?rss" is handed out as "rss"; a URI not found leaves prefix untouched.
    if (!prefix.empty() && prefix.front() == '?') prefix.remove_prefix(1);
    return true;
}

void loadNamespacePrefixes(config::Store& store, const std::string& sectionName) {
    std::vector<std::pair<std::string, std::string>> aliases;
    if (config::StoreSection* section = store.findSection(sectionName)) {
        std::vector<std::string> keys;
        section->getKeyNames(keys);
        for (const std::string& key : keys) {
            std::string value = section->getVal(key, true, std::string());
            if (!value.empty()) aliases.emplace_back(key, value);
        }
    }
    PrefixTable& t = table();
    std::unique_lock guard(t.lock);
    // Runs even when the built-ins are present, putting their URIs back to the defaults before the
    // aliases apply. One lock spans both, so no look-up sees the state between.
    t.registerBuiltInsLocked();
    for (const auto& [uri, prefix] : aliases) t.registerLocked(prefix, uri);
}

}  // namespace expat
